// The child side of the supervisor's contract: the ready line, the stop on end of input, the hand-over.
#include <zenk/orvel/simulation/CompanionModels.hpp>
#include <zenk/orvel/simulation/DistilleryServer.hpp>
#include <zenk/orvel/simulation/SimulationChild.hpp>

#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zenk::orvel {

// Runs the distillery server as a child whose life depends on standard input. A detached watcher
// reads and discards input until it ends, then sets a flag that the server's run loop polls. The
// flag is shared because the watcher may still be blocked in its read after runSimulationChild has
// returned.
void watchStdinForEof(std::shared_ptr<std::atomic<bool>> stopFlag) {
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {}
    stopFlag->store(true);
}

int runSimulationChild(int argc, char **argv) {
    auto stopFlag = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread(watchStdinForEof, stopFlag).detach();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        std::fflush(stderr);
        return kWatchdogFailedExit;
    }

    std::vector<char *> args;
    args.reserve(static_cast<std::size_t>(argc));
    args.push_back(argv[0]);
    // Drops argv[1] and keeps the rest: four arguments become three plus the closing null,
    // matching argc - 1.
    for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);

    auto ready = [] {
        std::fputs(kSimulationReadyLine, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    auto stop = [stopFlag] { return stopFlag->load(); };
    return runDistilleryServer(argc - 1, args.data(), ready, stop, loadCompanionModels, addCompanionInstruments);
}

} // namespace zenk::orvel
