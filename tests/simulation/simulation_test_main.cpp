// Test main that is also the simulation child: the supervisor starts this very program with
// "--simulation-server", as it starts the application in production.
#include <zenk/orvel/simulation/SimulationChild.hpp>

#include "supervisor_helper.hpp"
#include "thread_failure_probe.hpp"

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--simulation-server") == 0)
        return zenk::orvel::runSimulationChild(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], zenk::orvel::kSupervisorHelperFlag) == 0)
        return zenk::orvel::runSupervisorHelper(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], zenk::orvel::kThreadFailureProbeFlag) == 0)
        return zenk::orvel::runThreadFailureProbe(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
