// The simulation child at the operating-system level: fork/exec with pipes, its own process group, and a
// parent-death signal so that it never outlives the application.
#pragma once

#include <zenk/orvel/storage/SettingsStore.hpp>

#include <string>
#include <vector>

#include <sys/types.h>

namespace zenk::orvel {

/// The child's arguments after the program path: the mode switch, the run's options and the network scope.
std::vector<std::string> simulationChildArguments(const SimulationSettings &settings);
/// The speed as printf "%f" writes it in the C locale (six decimals, a point), whatever the process locale.
std::string formatSpeed(double speed);

// Threading: one supervisor thread owns an instance for one run. The child is killed (SIGKILL) when the thread
// that launched it ends, so that thread must outlive the child: closeAll ends and reaps it before returning.
class ChildProcessHandles {
public:
    static constexpr std::size_t kReadChunk = 8192;
    static constexpr int kTerminatedExitCode = 1;

    ChildProcessHandles() = default;
    ~ChildProcessHandles() { closeAll(); }
    ChildProcessHandles(const ChildProcessHandles &) = delete;
    ChildProcessHandles &operator=(const ChildProcessHandles &) = delete;

    /// Starts executable (default: this program) in the simulation mode with stdin and stdout/stderr on pipes.
    /// Throws std::runtime_error "Could not create server input pipe", "Could not create server output pipe",
    /// "Could not launch simulation server" (fork or exec failed) or "Could not supervise simulation server".
    void launch(const SimulationSettings &settings, const std::string &executable = {});
    /// At most kReadChunk bytes that can be read without waiting; empty when none or the pipe is closed.
    std::string readAvailable();
    /// True once the child has ended, with its exit code (1 when it ended by a signal). Never waits.
    bool pollExit(int &exitCode);
    void closeInput();
    /// SIGKILL to the child's process group.
    void terminate();
    /// Closes both pipe ends; a child still running is killed with its group and reaped.
    void closeAll();

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int exitCode_ = 0;
    int inputWrite_ = -1;
    int outputRead_ = -1;
};

} // namespace zenk::orvel
