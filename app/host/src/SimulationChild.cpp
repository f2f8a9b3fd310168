// The simulation-server mode's entry until the simulation server is part of the build.
#include <zenk/orvel/host/Application.hpp>

#include <cstdio>

namespace zenk::orvel {

int runSimulationChild(int, char **) {
    std::fputs("Zenk\\Orvel: the simulation server is not part of this build.\n", stderr);
    return kSimulationNotBuiltExit;
}

} // namespace zenk::orvel
