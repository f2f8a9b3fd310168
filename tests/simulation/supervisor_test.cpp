// The supervisor with real children: this test program in the simulation mode, and small scripts that play a
// misbehaving child. Also the endpoint-URL filter and the child's command line.
#include <zenk/orvel/simulation/ChildProcessHandles.hpp>
#include <zenk/orvel/simulation/SimulationChild.hpp>
#include <zenk/orvel/simulation/SimulationServerProcess.hpp>

#include "interop_support.hpp"
#include "supervisor_helper.hpp"
#include "thread_failure_probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

namespace zenk::orvel {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A supervisor with a counter of its change callbacks. The counter is atomic because callbacks may
// come from another thread, and it is declared before the process so that it still exists while
// the process is being destroyed.
struct Supervisor {
    std::atomic<int> changes{0};
    SimulationServerProcess process{[this] { ++changes; }};

    Json state() const { return Json::parse(process.stateJson()); }
    // Waits until the status is the given one; false after the time-out.
    bool waitFor(const std::string &status, std::chrono::milliseconds timeout = 15s) {
        // Polls every 20 ms, so a status that lasts for less than that can be missed. Callers wait
        // for one that stays, such as running, stopped or failed.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (state()["status"] == status) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

SimulationSettings settingsOn(int port, bool allowRemote = false, double speed = 1.0) {
    SimulationSettings s;
    s.port = port;
    s.allowRemote = allowRemote;
    s.speed = speed;
    return s;
}

// The folder of the test's child scripts, removed when the test program ends.
struct ScriptFolder {
    // The pid in the name keeps test programs that run at the same time apart.
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("zo-sim-" + std::to_string(::getpid()));
    ~ScriptFolder() {
        // Errors are taken as a code and dropped, because an exception from a destructor at
        // program end would terminate the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A shell script child that ignores its arguments.
std::string script(const std::string &name, const std::string &body) {
    // Created on the first call and destroyed at program end, so the scripts outlive the tests
    // that launch them.
    static ScriptFolder folder;
    std::filesystem::create_directories(folder.path);
    const auto path = folder.path / name;
    // The stream is a temporary and closes at the end of the statement. Linux refuses to execute a
    // file that is still open for writing, so it must be closed before a child starts it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

TEST(SimulationSupervisor, NewObjectReportsTheDefaults) {
    Supervisor s;
    // Compared as text, not as parsed JSON, so the order of the members and the six decimals of
    // the speed are fixed as well.
    EXPECT_EQ(s.process.stateJson(),
              "{\"type\":\"simulationState\",\"status\":\"stopped\",\"port\":4840,\"speed\":1.000000,"
              "\"allowRemote\":false,\"endpointUrl\":\"opc.tcp://localhost:4840\",\"remoteUrls\":[],\"error\":\"\","
              "\"logSequence\":0,\"logs\":[]}");
    // Stopping an object that never ran changes nothing and so must not call back.
    s.process.stop();
    EXPECT_EQ(s.changes, 0);
}

TEST(SimulationSupervisor, StartRefusesBadSettingsWithoutACallback) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Ports 1023 and 65536 and speeds 0.09 and 100.5 lie just beyond the accepted ranges; infinity
    // and NaN cover speeds that are not finite numbers.
    const SimulationSettings bad[] = {settingsOn(1023),
                                      settingsOn(65536),
                                      settingsOn(4840, false, 0.09),
                                      settingsOn(4840, false, 100.5),
                                      settingsOn(4840, false, inf),
                                      settingsOn(4840, false, nan)};
    for (const SimulationSettings &settings : bad) {
        Supervisor s;
        EXPECT_FALSE(s.process.start(settings));
        EXPECT_EQ(s.changes, 0);
        EXPECT_EQ(s.state()["status"], "stopped");
    }
}

TEST(SimulationSupervisor, ChildCommandLineCarriesTheRunsOptions) {
    using Args = std::vector<std::string>;
    // The remote setting selects one of two opposite flags, so one of them is present in either
    // case. Speeds are written with six decimals: 0.1 becomes 0.100000.
    EXPECT_EQ(simulationChildArguments(settingsOn(4840)),
              (Args{"--simulation-server", "--sim", "--quiet", "--port", "4840", "--sim-speed", "1.000000",
                    "--localhost-only"}));
    EXPECT_EQ(simulationChildArguments(settingsOn(1024, true, 0.1)),
              (Args{"--simulation-server", "--sim", "--quiet", "--port", "1024", "--sim-speed", "0.100000",
                    "--allow-remote"}));
    EXPECT_EQ(formatSpeed(100), "100.000000");
}

// A blocking TCP connection to 127.0.0.1:port; -1 when refused.
int connectLoopback(int port) {
    // Close-on-exec keeps this socket out of child processes started while it is open; an
    // inherited copy would hold the connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(SimulationSupervisor, RunsStopsAndRestartsTheRealChild) {
    Supervisor s;
    const int port = zo::interop::freeLoopbackTcpPort();
    ASSERT_TRUE(s.process.start(settingsOn(port)));
    // start returns before the child is ready, and stop below returns before it has ended. The
    // result of each has to be awaited through the status.
    EXPECT_EQ(s.state()["status"], "starting");
    EXPECT_FALSE(s.process.start(settingsOn(port))); // a run is active
    ASSERT_TRUE(s.waitFor("running")) << s.process.stateJson();
    Json state = s.state();
    EXPECT_EQ(state["endpointUrl"], "opc.tcp://localhost:" + std::to_string(port));
    EXPECT_EQ(state["remoteUrls"], Json::array());
    // The ready line is a signal to the supervisor and is taken out of the log that users see.
    for (const auto &line : state["logs"])
        EXPECT_EQ(line.get<std::string>().find("ZENK_SIMULATION_READY"), std::string::npos);
    // A quiet child still logs: the server's listening line is there while it runs.
    const std::string listening = "listening on opc.tcp://localhost:" + std::to_string(port);
    EXPECT_TRUE(std::any_of(state["logs"].begin(), state["logs"].end(), [&](const Json &line) {
        return line.get<std::string>().find(listening) != std::string::npos;
    })) << state.dump();
    // A client connection that the server closes on the way down leaves the server's side in TIME_WAIT.
    const int client = connectLoopback(port);
    ASSERT_GE(client, 0);

    s.process.stop();
    EXPECT_EQ(s.state()["status"], "stopping");
    ASSERT_TRUE(s.waitFor("stopped", 10s)) << s.process.stateJson();
    ::close(client);
    state = s.state();
    EXPECT_EQ(state["error"], "");
    // Closing stdin stopped the child in order: its last line is the server's own.
    ASSERT_FALSE(state["logs"].empty());
    EXPECT_EQ(state["logs"].back(), "Server stopped.");
    const std::uint64_t sequence = state["logSequence"];

    // Started again at once on the same port, it serves on IPv4 loopback again.
    ASSERT_TRUE(s.process.start(settingsOn(port, false, 100)));
    // The closed connection may still be in TIME_WAIT on this port, so the new server can bind
    // here at once only with address reuse.
    ASSERT_TRUE(s.waitFor("running")) << s.process.stateJson();
    EXPECT_EQ(s.state()["speed"], 100.0);
    const int again = connectLoopback(port);
    EXPECT_GE(again, 0) << "the restarted server does not listen on 127.0.0.1";
    if (again >= 0) ::close(again);
    // The sequence number carries on across runs and does not start again at 0, so a reader can
    // still tell new lines from those already seen.
    EXPECT_GE(s.state()["logSequence"].get<std::uint64_t>(), sequence);
    s.process.stop();
    ASSERT_TRUE(s.waitFor("stopped", 10s));
}

// The pid of this process's child running the simulation mode, from /proc; 0 when there is none.
pid_t simulationChildOfThisProcess() {
    const std::string self = std::to_string(::getpid());
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string pid, comm, state, ppid;
        // Other children of the test program may exist, so the parent pid alone is not enough and
        // the command line is checked too.
        if (!(stat >> pid >> comm >> state >> ppid) || ppid != self) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        // The kernel separates the arguments with zero bytes, so the file is read through
        // iterators as raw bytes and searched as one string. Callers wait for running first, when
        // the child has surely replaced its program image.
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find("--simulation-server") != std::string::npos) return static_cast<pid_t>(std::stol(pid));
    }
    return 0;
}

// The application's event loop blocks SIGTERM for its signalfd; the child must still end on SIGTERM.
TEST(SimulationSupervisor, ChildReactsToSignalsThatTheApplicationBlocks) {
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // A new process inherits the signal mask of the thread that creates it, and exec keeps it.
    // Blocking SIGTERM around start therefore reproduces the application's situation.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
    {
        Supervisor s;
        const bool started = s.process.start(settingsOn(zo::interop::freeLoopbackTcpPort()));
        // The mask is restored before the first assertion, since a failed assertion returns and
        // would leave SIGTERM blocked for the tests that follow.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ASSERT_TRUE(started);
        ASSERT_TRUE(s.waitFor("running")) << s.process.stateJson();
        const pid_t child = simulationChildOfThisProcess();
        ASSERT_GT(child, 0);
        ::kill(child, SIGTERM);
        ASSERT_TRUE(s.waitFor("stopped", 5s)) << s.process.stateJson();
        // This line shows that the child handled the signal and shut down in order; death by the
        // signal's default action would print nothing.
        EXPECT_NE(s.state()["logs"].dump().find("Shutting down..."), std::string::npos) << s.process.stateJson();
    }
}

// A descriptor the application left inheritable (no close-on-exec) does not reach the child.
TEST(SimulationSupervisor, ChildInheritsNoDescriptorsOfTheApplication) {
    const auto marker = std::filesystem::temp_directory_path() / ("zo-sim-inherit-" + std::to_string(::getpid()));
    // Opened without O_CLOEXEC on purpose, so plain fork and exec would pass the descriptor on to
    // the child.
    const int fd = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    {
        Supervisor s;
        ASSERT_TRUE(s.process.start(settingsOn(zo::interop::freeLoopbackTcpPort())));
        ASSERT_TRUE(s.waitFor("running")) << s.process.stateJson();
        const pid_t child = simulationChildOfThisProcess();
        ASSERT_GT(child, 0);
        // Each entry in the child's fd directory is a link to what the descriptor refers to. An
        // entry that vanishes during the loop gives an empty path, which differs from the marker.
        for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
            std::error_code ignored;
            EXPECT_NE(std::filesystem::read_symlink(entry.path(), ignored), marker) << entry.path();
        }
    }
    ::close(fd);
    std::filesystem::remove(marker);
}

TEST(SimulationSupervisor, ChildFailuresEndTheRunFailedWithTheirText) {
    // The port is taken on both loopback addresses by listeners of this process: the child's server cannot start.
    const int port = zo::interop::freeLoopbackTcpPort();
    std::vector<int> blockers;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    v6.sin6_addr = in6addr_loopback;
    // Both families are blocked because localhost can mean either address, and a server that finds
    // one of them free could still start. A machine without IPv6 leaves one blocker, which the
    // assertion below accepts.
    for (auto [address, size] : {std::pair<sockaddr *, socklen_t>{reinterpret_cast<sockaddr *>(&v4), sizeof v4},
                                 {reinterpret_cast<sockaddr *>(&v6), sizeof v6}}) {
        const int fd = ::socket(address->sa_family, SOCK_STREAM, 0);
        if (fd >= 0 && ::bind(fd, address, size) == 0 && ::listen(fd, 1) == 0) blockers.push_back(fd);
    }
    ASSERT_FALSE(blockers.empty());
    {
        Supervisor s;
        ASSERT_TRUE(s.process.start(settingsOn(port)));
        ASSERT_TRUE(s.waitFor("failed")) << s.process.stateJson();
        EXPECT_EQ(s.state()["error"], "Server startup failed: BadInternalError") << s.process.stateJson();
    }
    for (int fd : blockers) ::close(fd);

    // The text after "Error: " becomes the error of the run. "Error:no blank" lacks the blank, so
    // it does not replace boom. Without an error line the exit code is reported, even if the ready
    // line came first.
    const struct {
        const char *name, *body, *error;
    } cases[] = {
        {"exit3", "exit 3", "Simulation server exited with code 3"},
        {"error-line", "echo 'Error: boom'; echo 'Error:no blank'; exit 1", "boom"},
        {"ready-then-exit-1", "echo ZENK_SIMULATION_READY; exit 1", "Simulation server exited with code 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Supervisor s;
        s.process.setExecutable(script(c.name, c.body));
        // The scripts never open a socket, so the fixed port cannot collide with anything.
        ASSERT_TRUE(s.process.start(settingsOn(4840)));
        ASSERT_TRUE(s.waitFor("failed")) << s.process.stateJson();
        EXPECT_EQ(s.state()["error"], c.error);
    }
}

TEST(SimulationSupervisor, OutputIsCutCleanedAndBounded) {
    Supervisor s;
    // The script prints 250 short lines, a coloured line, an overlong line, a line with nothing
    // but an escape sequence, the ready marker with trailing text, a long run without a line end
    // and, after a pause, a last piece without one.
    s.process.setExecutable(script("chatty", "i=0; while [ $i -lt 250 ]; do echo \"line $i\"; i=$((i+1)); done\n"
                                             "printf '\\033[1;31mred\\033[0m and \\033[unfinished\\n'\n"
                                             "head -c 5000 /dev/zero | tr '\\0' x; echo\n"
                                             "printf '\\033[0m\\n'\n"
                                             "echo ZENK_SIMULATION_READY here\n"
                                             "head -c 9000 /dev/zero | tr '\\0' y; sleep 0.3\n"
                                             "printf tail; exit 0"));
    ASSERT_TRUE(s.process.start(settingsOn(4840)));
    ASSERT_TRUE(s.waitFor("stopped")) << s.process.stateJson();
    const Json state = s.state();
    const auto &logs = state["logs"];
    ASSERT_EQ(logs.size(), 200u);
    EXPECT_EQ(state["logSequence"], 250 + 1 + 1 + 1 + 1);
    const std::size_t n = logs.size();
    // Complete colour sequences are removed, while an escape character that does not begin one
    // stays in the text.
    EXPECT_EQ(logs[n - 4], "red and \x1b[unfinished");
    EXPECT_EQ(logs[n - 3], std::string(2048, 'x'));
    // The 9,000 bytes without a line end still form an entry, cut to 2,048 like the 5,000 before.
    // The text after the pause is a separate entry, taken although the output ends without a
    // newline.
    EXPECT_EQ(logs[n - 2], std::string(2048, 'y'));
    EXPECT_EQ(logs[n - 1], "tail");
    EXPECT_EQ(state["error"], "");
}

// Bytes that are not UTF-8 and a character that straddles the line limit leave the state valid JSON.
TEST(SimulationSupervisor, OutputBecomesUtf8CutOnACharacterBoundary) {
    Supervisor s;
    s.process.setExecutable(
        script("bytes", "echo ZENK_SIMULATION_READY\n"
                        "printf a; i=0; while [ $i -lt 1024 ]; do printf '\\303\\251'; i=$((i+1)); done; echo\n"
                        "printf 'bad \\377 byte\\n'; exit 0"));
    ASSERT_TRUE(s.process.start(settingsOn(4840)));
    ASSERT_TRUE(s.waitFor("stopped")) << s.process.stateJson();
    // Parsing is a check in itself: the JSON library throws on text that is not valid UTF-8.
    const Json state = s.state();
    const auto &logs = state["logs"];
    ASSERT_EQ(logs.size(), 2u) << state.dump();
    std::string accents = "a";
    for (int i = 0; i < 1023; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(logs[0], accents); // 2,047 bytes: the 1,024th character would end past the limit
    // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, which takes three bytes.
    EXPECT_EQ(logs[1], "bad \xEF\xBF\xBD byte");
}

TEST(SimulationSupervisor, StopWhileStartingTerminatesAStubbornChildAfterTheGrace) {
    Supervisor s;
    // Ignored signals stay ignored across exec, so sleep is deaf to SIGTERM and SIGINT too, and it
    // does not read its input. That leaves SIGKILL as the way to end it.
    s.process.setExecutable(script("stubborn", "trap '' TERM INT; exec sleep 30"));
    ASSERT_TRUE(s.process.start(settingsOn(4840)));
    // Gives the shell time to set its trap; a signal that came earlier would end it at once and
    // the grace period would not be seen.
    std::this_thread::sleep_for(100ms);
    const auto stopAt = std::chrono::steady_clock::now();
    s.process.stop();
    ASSERT_TRUE(s.waitFor("stopped", 8s)) << s.process.stateJson();
    // The child must get at least 3 s before it is killed. The run still ends as stopped, not
    // failed, because the end was asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - stopAt, 3s);
}

// No ready line within 10 s: the child is asked to stop; a marker it prints during the grace period does not
// save the run.
TEST(SimulationSupervisor, ReadyTimeoutFailsTheRunEvenWhenTheMarkerComesLate) {
    Supervisor s;
    // read blocks until the supervisor closes the child's input, which happens after the time-out,
    // so the marker falls within the grace period. Exit code 0 does not turn the failure into a
    // success either.
    s.process.setExecutable(script("late", "read line; echo ZENK_SIMULATION_READY; exit 0"));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.process.start(settingsOn(4840)));
    ASSERT_TRUE(s.waitFor("failed", 20s)) << s.process.stateJson();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(s.state()["error"], "Simulation server did not become ready within 10 seconds");
}

TEST(SimulationSupervisor, LaunchFailureEndsTheRunFailed) {
    Supervisor s;
    s.process.setExecutable("/nonexistent/zenk-orvel");
    // start accepts the settings and returns true; that the program cannot be launched shows up
    // afterwards in the status.
    ASSERT_TRUE(s.process.start(settingsOn(4840)));
    ASSERT_TRUE(s.waitFor("failed"));
    EXPECT_EQ(s.state()["error"], "Could not launch simulation server");
}

// A process that supervises a child and is then killed outright: the child must not survive it, neither the
// real one (which also sees its input end) nor one that ignores its input and signals.
TEST(SimulationSupervisor, KillingTheApplicationLeavesNoChild) {
    const std::string stubborn =
        script("ready-and-deaf", "trap '' TERM INT HUP; echo ZENK_SIMULATION_READY; exec sleep 30");
    // The empty string stands for the real child: the helper then gets no program argument and
    // keeps its default executable.
    for (const std::string &program : {std::string(), stubborn}) {
        SCOPED_TRACE(program.empty() ? "real child" : program);
        const std::string port = std::to_string(zo::interop::freeLoopbackTcpPort());
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        // The new process becomes the helper. If exec fails, _exit leaves without running static
        // destructors, which would remove the script folder that this process still uses.
        const pid_t app = ::fork();
        if (app == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(self.c_str(), self.c_str(), kSupervisorHelperFlag, port.c_str(),
                    program.empty() ? static_cast<char *>(nullptr) : program.c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Read byte by byte up to the line end, not to the end of the output, because the helper
        // stays alive and keeps its output open.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ASSERT_EQ(line.rfind("RUNNING ", 0), 0u) << line;
        // Skips the eight characters of "RUNNING ". Signal 0 below sends nothing and checks that
        // the process exists, so that its later absence means something.
        const pid_t child = static_cast<pid_t>(std::stol(line.substr(8)));
        ASSERT_GT(child, 0);
        ASSERT_EQ(::kill(child, 0), 0);

        ::kill(app, SIGKILL);
        ::waitpid(app, nullptr, 0);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        bool gone = false;
        while (!gone && std::chrono::steady_clock::now() < deadline) {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string pidText, comm, stateText;
            // The child belongs to the helper, so this process cannot wait for it and looks in
            // /proc instead. A zombie counts as gone, because it runs no code and just waits for
            // its new parent to collect it.
            gone = !(stat >> pidText >> comm >> stateText) || stateText == "Z" || stateText == "X";
            if (!gone) std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(gone) << "child " << child << " outlived the application";
        if (!gone) ::kill(child, SIGKILL);
    }
}

// Runs this program with the arguments and stdin from /dev/null; returns its exit code and its output.
std::pair<int, std::string> runSelf(const std::vector<std::string> &arguments) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command = "'" + self + "'";
    // Single quotes keep the shell from interpreting the arguments, so an argument must not
    // contain a single quote itself.
    for (const std::string &a : arguments) command += " '" + a + "'";
    command += " </dev/null 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, {}};
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = ::pclose(pipe);
    // The result is -1 if the shell could not be started or did not end by a normal exit, which no
    // expected exit code matches.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(SimulationChildMode, StandardInputAtEndStopsTheServerRightAfterItsReadyLine) {
    const auto [code, output] = runSelf(
        {"--simulation-server", "--quiet", "--sim", "--port", std::to_string(zo::interop::freeLoopbackTcpPort())});
    EXPECT_EQ(code, 0) << output;
    // The two lines must follow each other directly: end of input before the start does not
    // suppress the ready line, and the stop comes right after it.
    EXPECT_NE(output.find("ZENK_SIMULATION_READY\nServer stopped.\n"), std::string::npos) << output;
}

TEST(SimulationChildMode, FailedThreadCreationIsReportedNotIgnored) {
    const auto [modelCode, modelOutput] = runSelf({kThreadFailureProbeFlag, "model"});
    // The probe limits thread creation first. Where the limit has no effect the failure cannot be
    // produced, so the test is skipped instead of failing.
    if (modelCode == kProbeCannotCap) GTEST_SKIP() << "threads could still be created under the cap";
    EXPECT_EQ(modelCode, 0) << "the model must not claim to run without its thread " << modelOutput;
    const auto [childCode, childOutput] = runSelf({kThreadFailureProbeFlag, "child"});
    EXPECT_EQ(childCode, kWatchdogFailedExit) << childOutput;
    EXPECT_EQ(childOutput.rfind("Error: ", 0), 0u) << childOutput;
    // A ready line would make the supervisor report a running server, so the child must fail
    // before it prints one.
    EXPECT_EQ(childOutput.find("ZENK_SIMULATION_READY"), std::string::npos) << childOutput;
}

// The addresses on which something listens on the TCP port, from the kernel's tables (hex text as written there).
std::set<std::string> listeningAddresses(int port) {
    std::set<std::string> found;
    char portHex[8];
    // The kernel writes ports as four upper-case hex digits, so 4840 is looked up as 12E8. The
    // buffer has room for these and the terminating zero.
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const auto colon = local.find(':');
            // State 0A is a listening socket. The local address reads like 0100007F:12E8 and is
            // split at the colon into address and port.
            if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == portHex)
                found.insert(local.substr(0, colon));
        }
    }
    return found;
}

// Runs this program as the simulation child with the options; returns once it has printed the ready line.
struct DirectChild {
    pid_t pid = -1;
    int input = -1;
    explicit DirectChild(std::vector<std::string> options) {
        int in[2], out[2];
        // The copies made by dup2 lose the close-on-exec flag, so the child keeps just its
        // standard streams. If it also inherited the write end of its own input, closing it here
        // would never give it an end of input.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        options.insert(options.begin(), {self, "--simulation-server"});
        // The pointers are collected after the last insertion, which could have moved the strings,
        // and before the fork, so that the new process merely redirects its streams and calls
        // exec.
        std::vector<char *> argv;
        for (std::string &o : options) argv.push_back(o.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execv(self.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        // Collects characters and starts afresh at each line end until the marker is complete. If
        // the child dies first, the read ends and the constructor returns without it.
        std::string line;
        char c;
        while (line != "ZENK_SIMULATION_READY" && ::read(out[0], &c, 1) == 1) line = c == '\n' ? "" : line + c;
        ::close(out[0]);
    }
    ~DirectChild() {
        ::close(input); // the stop request
        int status = 0;
        // Waits until the child has really ended, so the port is free again when the test starts
        // its second child on it. The pid stays -1 if the pipes could not be made, and there is
        // nothing to wait for.
        if (pid > 0) ::waitpid(pid, &status, 0);
    }
};

TEST(SimulationChildMode, ListensOnLoopbackUnlessRemoteAccessIsSwitchedOn) {
    const int port = zo::interop::freeLoopbackTcpPort();
    const std::set<std::string> loopback{"0100007F", "00000000000000000000000001000000"};
    {
        // Neither --localhost-only nor --allow-remote is given, so this checks the default.
        DirectChild child({"--quiet", "--port", std::to_string(port)});
        const auto addresses = listeningAddresses(port);
        ASSERT_FALSE(addresses.empty());
        for (const std::string &a : addresses) EXPECT_TRUE(loopback.count(a)) << a;
    }
    {
        DirectChild child({"--quiet", "--allow-remote", "--port", std::to_string(port)});
        const auto addresses = listeningAddresses(port);
        EXPECT_TRUE(addresses.count("00000000") || addresses.count("00000000000000000000000000000000"))
            << "remote access on: the wildcard address";
    }
}

TEST(EndpointUrls, UsableAddressesInTextOrderIpv4First) {
    auto v4 = [](const char *text, bool up = true, bool loopback = false) {
        InterfaceAddress a;
        a.family = AF_INET;
        ::inet_pton(AF_INET, text, a.bytes);
        a.up = up;
        a.loopback = loopback;
        return a;
    };
    auto v6 = [](const char *text, bool preferred = true) {
        InterfaceAddress a;
        a.family = AF_INET6;
        ::inet_pton(AF_INET6, text, a.bytes);
        a.up = true;
        a.preferred = preferred;
        return a;
    };
    // Dropped are a duplicate, loopback, link-local, 0.x and multicast addresses, one whose
    // interface is down and one that is not preferred. The entry ::1 carries no loopback flag, so
    // it has to be recognised by its value.
    const std::vector<InterfaceAddress> addresses = {
        v4("192.0.2.20"),  v4("192.0.2.100"), v4("192.0.2.100"), v4("127.0.0.1", true, true),
        v4("169.254.1.1"), v4("0.1.2.3"),     v4("224.0.0.1"),   v4("198.51.100.7", false),
        v6("2001:db8::1"), v6("fd00::5"),     v6("fe80::1"),     v6("2001:db8::2", false),
        v6("::1"),
    };
    EXPECT_EQ(endpointUrlsFor(addresses, 4840),
              (std::vector<std::string>{"opc.tcp://192.0.2.100:4840", "opc.tcp://192.0.2.20:4840",
                                        "opc.tcp://[2001:db8::1]:4840", "opc.tcp://[fd00::5]:4840"}));
    EXPECT_TRUE(endpointUrlsFor({v4("127.0.0.1", true, true)}, 4840).empty());
    // The machine's own list never holds a loopback URL.
    for (const std::string &url : SimulationServerProcess::remoteEndpointUrls(4840))
        EXPECT_EQ(url.find("127."), std::string::npos) << url;
}

} // namespace
} // namespace zenk::orvel
