// The stand-in application of the kill test.
#include "supervisor_helper.hpp"

#include <zenk/orvel/simulation/SimulationServerProcess.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace zenk::orvel {

namespace {
// The pid of a process whose parent is this one, from /proc.
long childOfThisProcess() {
    const std::string self = std::to_string(::getpid());
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state, ppid;
        // Entries of /proc that are not processes fail the extraction and are passed over. The
        // parent pid is the fourth field and is compared as text.
        if (stat >> pid >> comm >> state >> ppid && ppid == self) return std::stol(pid);
    }
    return 0;
}
} // namespace

int runSupervisorHelper(int argc, char **argv) {
    if (argc < 3) return 2;
    SimulationServerProcess process([] {});
    if (argc >= 4) process.setExecutable(argv[3]);
    SimulationSettings settings;
    settings.port = std::atoi(argv[2]);
    if (!process.start(settings)) return 2;
    // 600 rounds of 25 ms give at least 15 s, longer than the supervisor's 10 s limit for the
    // ready line, so a timed-out run is printed with its final state.
    for (int i = 0; i < 600; ++i) {
        if (process.stateJson().find("\"status\":\"running\"") != std::string::npos) {
            std::printf("RUNNING %ld\n", childOfThisProcess());
            // Standard output is a pipe in the kill test and therefore buffered; without the flush
            // the reader would wait for this line forever.
            std::fflush(stdout);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::printf("NOT RUNNING %s\n", process.stateJson().c_str());
    return 1;
}

} // namespace zenk::orvel
