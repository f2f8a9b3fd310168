// The simulation process mode: the distillery server as a child of the application, stopped by closing stdin.
#pragma once

#include <atomic>
#include <memory>

namespace zenk::orvel {

inline constexpr const char *kSimulationReadyLine = "ZENK_SIMULATION_READY";
/// Exit code when the standard-input watchdog cannot be started (before the server starts).
inline constexpr int kWatchdogFailedExit = 3;

/// argv[1] is "--simulation-server"; the arguments after it go to the distillery main. Returns the exit code.
int runSimulationChild(int argc, char **argv);
/// Reads fd 0 until end of input or an error, then sets the flag.
void watchStdinForEof(std::shared_ptr<std::atomic<bool>> stopFlag);

} // namespace zenk::orvel
