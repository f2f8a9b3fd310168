// fork/exec of the simulation child, non-blocking reads of its output, its stop and its end.
#include <zenk/orvel/simulation/ChildProcessHandles.hpp>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zenk::orvel {

namespace {

constexpr const char *kSelfExecutable = "/proc/self/exe";

void closeFd(int &fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

std::string formatSpeed(double speed) {
    char text[400];
    const auto [end, error] = std::to_chars(text, text + sizeof text, speed, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(text, end) : std::string("1.000000");
}

std::vector<std::string> simulationChildArguments(const SimulationSettings &settings) {
    std::vector<std::string> args{
        "--simulation-server",      "--sim", "--quiet", "--port", std::to_string(settings.port), "--sim-speed",
        formatSpeed(settings.speed)};
    // The child listens on localhost unless told otherwise; remote access is passed on explicitly.
    args.emplace_back(settings.allowRemote ? "--allow-remote" : "--localhost-only");
    return args;
}

void ChildProcessHandles::launch(const SimulationSettings &settings, const std::string &executable) {
    int input[2], output[2], execError[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("Could not create server input pipe");
    inputWrite_ = input[1];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        throw std::runtime_error("Could not create server output pipe");
    }
    outputRead_ = output[0];
    ::fcntl(outputRead_, F_SETFL, ::fcntl(outputRead_, F_GETFL) | O_NONBLOCK);
    // Reports a failed exec: closed unread by a successful one (CLOEXEC).
    if (::pipe2(execError, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(output[1]);
        throw std::runtime_error("Could not launch simulation server");
    }

    // Everything the child needs is built before fork: after it only async-signal-safe calls are made.
    const std::string path = executable.empty() ? std::string(kSelfExecutable) : executable;
    std::vector<std::string> args = simulationChildArguments(settings);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // Ends the child with the thread that launched it, also when the application is killed.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
        // A fresh signal state: the application may block signals for its event loop (signalfd) or ignore
        // SIGPIPE, and both would pass through exec and keep the child from reacting to SIGINT and SIGTERM.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal : {SIGPIPE, SIGINT, SIGTERM}) ::signal(signal, SIG_DFL);
        if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 ||
            ::dup2(output[1], STDERR_FILENO) < 0)
            ::_exit(127);
        // Nothing else of the application (sockets, files) passes into the child: every other descriptor closes
        // on exec, the error pipe's end included, which a failed exec still needs.
        ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execv(path.c_str(), argv.data());
        const int error = errno;
        [[maybe_unused]] ssize_t written = ::write(execError[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(execError[1]);
    if (pid < 0) {
        ::close(execError[0]);
        throw std::runtime_error("Could not launch simulation server");
    }
    pid_ = pid;
    ::setpgid(pid, pid); // also here, so the group exists whichever process runs first

    int childError = 0;
    ssize_t got;
    do {
        got = ::read(execError[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    ::close(execError[0]);
    if (got > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        exitCode_ = kTerminatedExitCode;
        throw std::runtime_error("Could not launch simulation server");
    }
}

std::string ChildProcessHandles::readAvailable() {
    if (outputRead_ < 0) return {};
    char buffer[kReadChunk];
    ssize_t got;
    do {
        got = ::read(outputRead_, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(got));
}

bool ChildProcessHandles::pollExit(int &exitCode) {
    if (pid_ < 0) return false;
    if (!reaped_) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return false;
        reaped_ = true;
        exitCode_ = (r == pid_ && WIFEXITED(status)) ? WEXITSTATUS(status) : kTerminatedExitCode;
    }
    exitCode = exitCode_;
    return true;
}

void ChildProcessHandles::closeInput() { closeFd(inputWrite_); }

void ChildProcessHandles::terminate() {
    if (pid_ > 0 && !reaped_) ::kill(-pid_, SIGKILL);
}

void ChildProcessHandles::closeAll() {
    closeFd(inputWrite_);
    closeFd(outputRead_);
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
        reaped_ = true;
        exitCode_ = kTerminatedExitCode;
    }
}

} // namespace zenk::orvel
