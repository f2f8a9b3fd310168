// The thread-failure probe: caps the address space just above its current size, so a thread stack cannot be
// mapped, then tries what the test asks for.
#include "thread_failure_probe.hpp"

#include <zenk/orvel/simulation/DistilleryModel.hpp>
#include <zenk/orvel/simulation/SimulationChild.hpp>

#include <cstring>
#include <fstream>
#include <system_error>

#include <sys/resource.h>
#include <unistd.h>

namespace zenk::orvel {

namespace {
constexpr rlim_t kHeadroomBytes = 2u << 20; // less than a thread stack
}

int runThreadFailureProbe(int argc, char **argv) {
    if (argc < 3) return kProbeCannotCap;
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    if (!(statm >> pages)) return kProbeCannotCap;
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + kHeadroomBytes;
    const rlimit limit{cap, cap};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return kProbeCannotCap;
    if (std::strcmp(argv[2], "model") == 0) {
        DistilleryModel model;
        try {
            startSimulationThread(model, 1.0, false);
            ::_exit(kProbeCannotCap); // the thread started after all: the probe proves nothing
        } catch (const std::system_error &) {
            ::_exit(model.isRunning() ? 11 : 0);
        } catch (...) {
            ::_exit(12);
        }
    }
    char mode[] = "--simulation-server", quiet[] = "--quiet";
    char *args[] = {argv[0], mode, quiet, nullptr};
    return runSimulationChild(3, args);
}

} // namespace zenk::orvel
