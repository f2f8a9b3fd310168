// Support of the interop tests: paths of node and the interop folder, and running peer processes.
#include "interop_support.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace zo::interop {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// These four paths are compiled in through macros, so a moved checkout or Node.js needs a rebuild;
// no environment variable overrides them.
fs::path nodeExecutable() { return ZO_NODE_EXECUTABLE; }
fs::path interopDir() { return ZO_INTEROP_DIR; }
fs::path nodeModulesDir() { return ZO_INTEROP_NODE_MODULES; }
fs::path workDir() { return ZO_INTEROP_WORK_DIR; }

namespace {

// Empty when this Node.js does RSA PKCS#1 v1.5 decryption without it (Node 22).
constexpr std::string_view kSecurityRevertFlag = ZO_NODE_LEGACY_RSA_FLAG;
// Matched as a prefix of a script's stdout in runNodeScript, so it must equal the start of the
// line that Node.js prints.
constexpr std::string_view kSecurityRevertWarning = "SECURITY WARNING: Reverting CVE-2023-46809";

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

void requireNodeModules() {
    if (!fs::is_directory(nodeModulesDir() / "node-opcua")) {
        throw InteropError("node-opcua is not installed in " + nodeModulesDir().string() +
                           ": run 'npm ci' in tests/interop (scripts/bootstrap test does it)");
    }
}

// A file that cannot be opened reads as an empty string, not an error, so the log functions work
// before a process has written anything.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Keeps the end of the text, where a failing process usually says why: 10000 bytes become "..."
// plus the last 8000.
std::string tail(const std::string& text, std::size_t maxBytes = 8000) {
    return text.size() <= maxBytes ? text : "..." + text.substr(text.size() - maxBytes);
}

// argv/envp for execve, built before fork (the child may only make async-signal-safe calls).
struct ExecArgs {
    // The string vectors own the bytes, and argv and envp hold pointers into them. After any
    // change to a string vector its pointer vector must be rebuilt, and the object must outlive
    // the fork.
    std::vector<std::string> argStrings;
    std::vector<std::string> envStrings;
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit ExecArgs(std::vector<std::string> args) : argStrings(std::move(args)) {
        const std::string nodePath = "NODE_PATH=" + nodeModulesDir().string();
        for (char** e = environ; e && *e; ++e) {
            // The "=" belongs to the compared prefix, so NODE_PATH=x is dropped while NODE_PATHS=x
            // is kept. Dropping the inherited entry leaves the one added below as the sole
            // NODE_PATH.
            if (std::strncmp(*e, "NODE_PATH=", 10) != 0 && std::strncmp(*e, "NODE_OPTIONS=", 13) != 0) {
                envStrings.emplace_back(*e);
            }
        }
        envStrings.push_back(nodePath);
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    // Sets the variable `name` (removes it without a value).
    void setEnv(const std::string& name, const std::optional<std::string>& value) {
        // Erasing first keeps one entry per name, since with duplicates it is up to the reader of
        // the environment which one counts.
        std::erase_if(envStrings, [&](const std::string& e) { return e.starts_with(name + "="); });
        if (value) envStrings.push_back(name + "=" + *value);
        // All pointers are renewed, not just the changed one: erasing shifts the strings and
        // push_back can move them to new storage, which leaves the old pointers dangling.
        envp.clear();
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// The PKI folders of the node scripts runNodeScript starts, in the build tree under this process's own folder:
// a run takes a folder of its script that no other run holds, so runs at the same time never share one, and
// gives it back for later runs, which reuse the certificate made there. Removed when the process exits.
class ScriptPkiFolders {
public:
    static ScriptPkiFolders& instance() {
        // Built on the first call, with initialisation that is thread-safe by the language, and
        // destroyed at normal process exit, which is when the folders are removed.
        static ScriptPkiFolders folders;
        return folders;
    }

    fs::path take(const std::string& script) {
        const std::lock_guard lock(mutex_);
        // The first use of a script name creates an empty list here, so the call falls through to
        // making a folder. Later calls take the folder given back last.
        auto& free = free_[script];
        if (!free.empty()) {
            fs::path folder = std::move(free.back());
            free.pop_back();
            return folder;
        }
        // The counter runs across all scripts, so the names are unique but not consecutive per
        // script: "a-1", then "b-2", then "a-3". The mutex covers the increment too.
        fs::path folder = base_ / (script + "-" + std::to_string(++made_));
        fs::create_directories(folder);
        return folder;
    }

    void giveBack(const std::string& script, fs::path folder) {
        // The script name must be the one passed to take, otherwise the folder lands in the list
        // of another script.
        const std::lock_guard lock(mutex_);
        free_[script].push_back(std::move(folder));
    }

    ~ScriptPkiFolders() {
        // The error_code overload reports failure without throwing a filesystem_error, which would
        // end the process if it left a destructor.
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

private:
    ScriptPkiFolders() : base_(workDir() / "script-pki" / std::to_string(getpid())) {
        std::error_code ec;
        fs::remove_all(base_, ec); // left by an earlier process with the same id that was killed
    }

    std::mutex mutex_;
    fs::path base_;
    int made_ = 0;
    std::map<std::string, std::vector<fs::path>> free_;
};

// A PKI folder of ScriptPkiFolders for the length of one run.
class ScriptPkiLease {
public:
    // Only the stem is the key: "opcua-client.mjs" gives "opcua-client". Scripts with equal stems
    // in different folders therefore draw on the same list.
    explicit ScriptPkiLease(const std::string& script)
        : script_(fs::path(script).stem().string()), folder_(ScriptPkiFolders::instance().take(script_)) {}
    ~ScriptPkiLease() { ScriptPkiFolders::instance().giveBack(script_, std::move(folder_)); }
    ScriptPkiLease(const ScriptPkiLease&) = delete;
    ScriptPkiLease& operator=(const ScriptPkiLease&) = delete;
    const fs::path& folder() const { return folder_; }

private:
    // Must stay declared before folder_, whose initialiser reads it; members are initialised in
    // declaration order.
    std::string script_;
    fs::path folder_;
};

// Child side after fork: own process group, killed with the parent, fds in place, then exec.
[[noreturn]] void execChild(const ExecArgs& exec, int in, int out, int err, pid_t parent) {
    // With a group of its own, the child and the processes it starts can be killed together
    // through the negative process id, without hitting the test itself.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is not sent for a parent that died before prctl ran. In that case the child
    // already has another parent, which this comparison detects.
    if (getppid() != parent) _exit(127);
    // The descriptors passed in are close-on-exec, but the copies dup2 makes at 0, 1 and 2 are
    // not, so exec leaves the program with just its standard streams from here.
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
}

// A process ended by a signal has no exit code and gives -1, so exit(3) yields 3 and a SIGKILL
// after a timeout yields -1.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Owns both descriptors, with -1 marking an end already closed, so closing twice does nothing. It
// must not be copied, since both copies would close the same numbers.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        // Close-on-exec matters for the ends the child does not use: if it kept the write end of
        // its own stdin, it would never see end of file there.
        if (pipe2(fd, O_CLOEXEC) != 0) throw InteropError(errnoText("pipe2"));
    }
    ~Pipe() { closeBoth(); }
    void closeEnd(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    void closeBoth() {
        closeEnd(0);
        closeEnd(1);
    }
};

std::string currentTestName() {
    // Null outside a running test, for example in code that runs before the first test; such
    // callers share the name "default".
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return "default";
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        // The name becomes a folder name, so the slashes of parameterised tests must go:
        // "All/Read.Works/0" becomes "All_Read.Works_0". The cast is needed because isalnum is
        // undefined for negative char values.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    }
    return name;
}

} // namespace

// ---------------------------------------------------------------------------------------------

ServerInfo ServerInfo::load(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw InteropError("cannot open the server info file " + file.string());
    ServerInfo info;
    info.file = file;
    // Malformed JSON, a missing key and a value of the wrong type all raise exceptions derived
    // from this one type, so callers see a single InteropError that names the file.
    try {
        // The whole document is kept beside the extracted fields, because nodeId and variable look
        // up their entries in it later.
        info.document = nlohmann::json::parse(in);
        const auto& d = info.document;
        info.endpointUrl = d.at("endpointUrl").get<std::string>();
        info.host = d.at("host").get<std::string>();
        info.port = d.at("port").get<std::uint16_t>();
        info.pid = d.at("pid").get<pid_t>();
        info.namespaceUri = d.at("namespaceUri").get<std::string>();
        info.namespaceIndex = d.at("namespaceIndex").get<int>();
        info.applicationUri = d.at("applicationUri").get<std::string>();
        info.pkiFolder = d.at("pkiFolder").get<std::string>();
        info.serverCertificate = d.at("serverCertificate").get<std::string>();
        info.x509UserCertificate = d.at("x509User").at("certificate").get<std::string>();
        info.x509UserPrivateKey = d.at("x509User").at("privateKey").get<std::string>();
        for (const auto& u : d.at("users")) {
            info.users.push_back({u.at("userName").get<std::string>(), u.at("password").get<std::string>()});
        }
        for (const auto& p : d.at("securityPolicies")) info.securityPolicies.push_back(p.at("name").get<std::string>());
    } catch (const nlohmann::json::exception& e) {
        throw InteropError("bad server info file " + file.string() + ": " + e.what());
    }
    return info;
}

ServerInfo ServerInfo::shared() {
    const char* path = std::getenv("ZO_OPCUA_SERVER_INFO");
    // An empty value counts as unset. The file is read anew on each call, and the result is an
    // independent copy.
    if (!path || !*path) {
        throw InteropError("ZO_OPCUA_SERVER_INFO is not set: run this test through ctest, which starts "
                           "the shared node-opcua server (fixture opcua_server)");
    }
    return load(path);
}

std::string ServerInfo::nodeId(std::string_view name) const {
    const auto& nodes = document.at("nodes");
    auto it = nodes.find(std::string(name));
    if (it == nodes.end()) throw InteropError("the server info has no node named " + std::string(name));
    return it->get<std::string>();
}

// The reference points into document, so it is valid only while this ServerInfo lives and is not
// reassigned.
const nlohmann::json& ServerInfo::variable(std::string_view name) const {
    const auto& vars = document.at("variables");
    auto it = vars.find(std::string(name));
    if (it == vars.end()) throw InteropError("the server info has no variable named " + std::string(name));
    return *it;
}

// Returns a reference into users. As shared() returns by value, keep its result in a variable
// before calling this; a reference taken from the temporary would dangle.
const Account& ServerInfo::account(std::string_view userName) const {
    for (const auto& a : users) {
        if (a.userName == userName) return a;
    }
    throw InteropError("the server info has no account " + std::string(userName));
}

// ---------------------------------------------------------------------------------------------

nlohmann::json ProcessResult::json() const {
    // Does not look at the exit code: a script that failed but printed valid JSON still gives its
    // document, so check exitCode separately where it matters.
    try {
        return nlohmann::json::parse(out);
    } catch (const nlohmann::json::exception& e) {
        throw InteropError(std::string("the script's output is not JSON (") + e.what() + ")\n" + describe());
    }
}

std::string ProcessResult::describe() const {
    std::ostringstream s;
    s << "exit code " << exitCode << (timedOut ? " (timed out)" : "") << "\n--- stdout:\n"
      << tail(out) << "\n--- stderr:\n"
      << tail(err);
    return s.str();
}

// Runs the script to its end and collects its output through one poll loop over three pipes. A
// non-zero exit or a timeout is reported in the result; exceptions are for failures to set up or
// supervise the run.
ProcessResult runNodeScript(const std::string& script, const std::vector<std::string>& args,
                            const NodeRunOptions& options) {
    requireNodeModules();
    std::vector<std::string> argv{nodeExecutable().string()};
    // Node.js takes options as its own only ahead of the script path; placed after it, the flag
    // would reach the script as an argument.
    if (options.legacyRsa && !kSecurityRevertFlag.empty()) argv.emplace_back(kSecurityRevertFlag);
    argv.push_back((interopDir() / script).string());
    argv.insert(argv.end(), args.begin(), args.end());
    // Held until the function returns, hence past waitpid, so no other run gets the folder while
    // this child may still use it.
    const ScriptPkiLease pki(script);
    ExecArgs exec(std::move(argv));
    exec.setEnv("ZO_FIXTURE_PKI", pki.folder().string());
    // Applied last, so the caller's entries win over everything set before, including NODE_PATH
    // and ZO_FIXTURE_PKI.
    for (const auto& [name, value] : options.environment) exec.setEnv(name, value);

    Pipe in, out, err;
    // Read before the fork, because the child compares it with getppid to notice a parent that is
    // already gone.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) throw InteropError(errnoText("fork"));
    if (pid == 0) execChild(exec, in.fd[0], out.fd[1], err.fd[1], parent);
    // The parent must drop the child's ends: while it held a write end of stdout or stderr itself,
    // reading there would never reach end of file and the loop below would not finish.
    in.closeEnd(0);
    out.closeEnd(1);
    err.closeEnd(1);
    // Poll reports the pipe writable as soon as some space is free, but a blocking write of a
    // larger input would wait for all of it. If the child were then waiting for its full stdout to
    // be drained, both would hang.
    fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    ProcessResult result;
    std::size_t written = 0;
    // Closing at once gives a script that reads stdin an immediate end of file instead of a wait.
    if (options.input.empty()) in.closeEnd(1);
    const auto deadline = Clock::now() + options.timeout;
    std::array<char, 65536> buffer{};
    // The loop ends when both output pipes are closed, not when the script exits, so output still
    // buffered in the pipes is collected. A descendant that inherited them keeps the loop going up
    // to the timeout.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        std::vector<pollfd> fds;
        if (out.fd[0] >= 0) fds.push_back({out.fd[0], POLLIN, 0});
        if (err.fd[0] >= 0) fds.push_back({err.fd[0], POLLIN, 0});
        if (in.fd[1] >= 0) fds.push_back({in.fd[1], POLLOUT, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The kill is sent once; the loop then goes on to drain what was written before it. The
        // group is signalled first, then the process itself, which also covers a child that has
        // not yet reached setpgid.
        if (left <= 0ms && !result.timedOut) {
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        // After the timeout the remaining time is no longer positive, so a fixed one-second wait
        // is used while the pipes close.
        const int n = poll(fds.data(), fds.size(), result.timedOut ? 1000 : static_cast<int>(std::max<long long>(left.count(), 1)));
        // An interrupted poll is no error: the entries were created with revents 0, so the loop
        // below skips them and the next pass polls again.
        if (n < 0 && errno != EINTR) throw InteropError(errnoText("poll"));
        for (const auto& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == in.fd[1]) {
                const ssize_t w = ::write(p.fd, options.input.data() + written, options.input.size() - written);
                // A write may take part of the input: of 100000 bytes perhaps 65536, after which
                // the next pass continues at that offset. stdin is closed once everything is
                // written, which tells the script that its input is complete.
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
                if (written >= options.input.size()) in.closeEnd(1);
                continue;
            }
            // A hang-up also leads here. Read first returns the bytes left in the pipe and gives 0
            // only afterwards, so nothing is lost at the end.
            const ssize_t r = ::read(p.fd, buffer.data(), buffer.size());
            if (r > 0) {
                (p.fd == out.fd[0] ? result.out : result.err).append(buffer.data(), static_cast<std::size_t>(r));
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                out.fd[0] == p.fd ? out.closeEnd(0) : err.closeEnd(0);
            }
        }
    }
    in.closeEnd(1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = exitCodeOf(status);
    // The warning would make the output invalid JSON. Just the first line goes, so the warning
    // followed by a newline and "{}" leaves "{}".
    if (options.legacyRsa && result.out.rfind(kSecurityRevertWarning, 0) == 0) {
        const auto eol = result.out.find('\n');
        result.out.erase(0, eol == std::string::npos ? result.out.size() : eol + 1);
    }
    return result;
}

ProcessResult runOpcuaClient(const std::string& endpointUrl, const nlohmann::json& actions,
                             const ClientOptions& options) {
    // By default calls within one test share a PKI folder while differently named tests have their
    // own; calls outside a test share "default".
    fs::path pki = options.pki.empty() ? workDir() / "client-pki" / currentTestName() : options.pki;
    std::vector<std::string> args{"--endpoint", endpointUrl, "--mode", options.mode, "--policy", options.policy,
                                  "--pki", pki.string(), "--timeout", std::to_string(options.timeout.count()),
                                  "--actions-file", "-"};
    if (options.user) {
        args.insert(args.end(), {"--user", options.user->userName, "--password", options.user->password});
    }
    if (options.x509User) {
        args.insert(args.end(), {"--user-cert", options.x509User->first.string(), "--user-key",
                                 options.x509User->second.string()});
    }
    NodeRunOptions run;
    run.legacyRsa = true;
    // The actions travel over stdin, matching the "-" given to --actions-file, so their size is
    // not bound by the limits on command-line arguments.
    run.input = actions.dump();
    run.timeout = options.timeout + 30s; // the script enforces its own timeout first
    return runNodeScript("opcua-client.mjs", args, run);
}

// ---------------------------------------------------------------------------------------------

PrivateServer::PrivateServer() : PrivateServer(Options{}) {}

PrivateServer::PrivateServer(Options options) : options_(std::move(options)), port_(options_.port) {
    // mkdtemp replaces the six X characters in place, which is why this is a mutable string and
    // dir_ is assigned from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "zo-opcua-server-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw InteropError(errnoText("mkdtemp"));
    dir_ = pattern;
}

PrivateServer::~PrivateServer() {
    // The server is stopped before its folder is removed, since it has its log open there. An
    // exception must not leave a destructor, so the fallback is a plain SIGKILL.
    try {
        stop();
    } catch (...) {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

const ServerInfo& PrivateServer::start() {
    if (running()) throw InteropError("the private server is already running");
    requireNodeModules();
    const fs::path infoFile = dir_ / "info.json";
    // The wait loop below takes the presence of this file as the sign of readiness. One left from
    // an earlier run would end the wait at once and load outdated data.
    fs::remove(infoFile);
    std::vector<std::string> argv{nodeExecutable().string()};
    if (!kSecurityRevertFlag.empty()) argv.emplace_back(kSecurityRevertFlag);
    argv.insert(argv.end(), {(interopDir() / "opcua-server.mjs").string(), "--port", std::to_string(port_), "--host",
                             options_.host, "--info", infoFile.string(), "--pki", (dir_ / "pki").string(),
                             "--event-interval", std::to_string(options_.eventIntervalMs), "--watch-pid",
                             std::to_string(getpid())});
    if (options_.logRequests) argv.emplace_back("--log-requests");
    const ExecArgs exec(std::move(argv));
    // Append mode keeps the output of earlier starts, so after a restart log() returns both runs
    // in order.
    const int logFd = ::open((dir_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (logFd < 0 || nullFd < 0) throw InteropError(errnoText("open server log"));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) execChild(exec, nullFd, logFd, logFd, parent);
    ::close(logFd);
    ::close(nullFd);
    if (pid < 0) throw InteropError(errnoText("fork"));
    pid_ = pid;

    const auto deadline = Clock::now() + options_.startTimeout;
    // The file is loaded as soon as it is seen, so the server must make it appear with complete
    // content.
    while (!fs::exists(infoFile)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its id may be reused; clearing it keeps later calls
            // from signalling an unrelated process.
            pid_ = 0;
            throw InteropError("the private node-opcua server exited (code " + std::to_string(exitCodeOf(status)) +
                               ") before it was ready; its log:\n" + tail(log()));
        }
        if (Clock::now() > deadline) {
            reap(0ms);
            throw InteropError("the private node-opcua server was not ready after " +
                               std::to_string(options_.startTimeout.count()) + " ms; its log:\n" + tail(log()));
        }
        std::this_thread::sleep_for(50ms);
    }
    info_ = ServerInfo::load(infoFile);
    // Remembered for the next start. With port_ 0 and a file that reports 51234, a restart passes
    // --port 51234, so clients can reconnect to the same endpoint.
    port_ = info_->port;
    return *info_;
}

// Polls for the exit every 20 ms during the grace period, then kills and waits. With 0 ms the loop
// is skipped and the kill comes at once. pid_ is 0 afterwards in every case.
void PrivateServer::reap(std::chrono::milliseconds grace) {
    if (pid_ <= 0) return;
    const auto deadline = Clock::now() + grace;
    int status = 0;
    while (grace > 0ms && Clock::now() < deadline) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        // ECHILD means there is no such child to wait for any more, which counts as ended.
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = 0;
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
}

void PrivateServer::stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    // The server has ten seconds to shut down by itself before it is killed. info_ is left as it
    // was, so info() keeps returning the data of the last start.
    reap(10s);
    std::error_code ec;
    fs::remove(dir_ / "info.json", ec);
}

void PrivateServer::kill() {
    if (!running()) return;
    // No SIGTERM is sent, so the server cannot run any shutdown code and its clients see the
    // connection break off.
    reap(0ms);
    std::error_code ec;
    fs::remove(dir_ / "info.json", ec); // a killed server leaves its info file behind
}

// dir_ and port_ survive the stop, so the new process gets the same PKI folder and port and adds
// to the same log.
const ServerInfo& PrivateServer::restart() {
    stop();
    return start();
}

bool PrivateServer::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    // More than a query: this also reaps a server that ended by itself. Until then it would remain
    // a zombie whose id still exists, so testing the id with a signal would call it alive.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = 0;
        return false;
    }
    return true;
}

const ServerInfo& PrivateServer::info() const {
    if (!info_) throw InteropError("the private server has not been started");
    return *info_;
}

std::string PrivateServer::log() const { return readFile(dir_ / "server.log"); }

namespace {

// Binds a loopback TCP socket to the port (0: any) and gives the port it got, or 0 when it is taken.
std::uint16_t bindLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw InteropError("socket: " + std::string(std::strerror(errno)));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof(a);
    // getsockname overwrites the address with the actual one, which is how a request for port 0
    // learns the number the kernel chose.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    ::close(fd);
    // The socket is already closed here, so the port was free a moment ago but is not reserved;
    // the caller should bind it soon.
    return ok ? ntohs(a.sin_port) : 0;
}

} // namespace

// Picked below the kernel's ephemeral range: a port from that range can go to any outgoing connection (of the
// tests running beside this one) between the pick and the server's own bind.
std::uint16_t freeLoopbackTcpPort() {
    constexpr unsigned first = 10000;
    // Stands in when the proc file cannot be opened. Only the first number of the file, the lower
    // bound of the range, is read.
    unsigned ephemeral = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> ephemeral;
    // Requires more than 1000 candidates. A lower bound of 32768 gives picks from 10000 to 32767;
    // one of 1024 leaves no room and goes straight to the kernel's choice below.
    if (ephemeral > first + 1000) {
        static std::mutex mutex;
        // Mixing in the process id helps parallel test processes to draw different sequences. The
        // engine is shared by all threads and has no locking of its own, hence the mutex around
        // each draw.
        static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
        std::uniform_int_distribution<unsigned> pick(first, std::min(ephemeral, 65536u) - 1);
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned port = 0;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                port = pick(random);
            }
            if (bindLoopback(static_cast<std::uint16_t>(port)) != 0) return static_cast<std::uint16_t>(port);
        }
    }
    // Reached when the lower range is too small or a hundred picks were all taken.
    if (const std::uint16_t port = bindLoopback(0); port != 0) return port;
    throw InteropError("no free loopback port");
}

ReadyLineProcess::ReadyLineProcess(const std::filesystem::path& script, const std::vector<std::string>& args)
    : ReadyLineProcess(script, args, Options{}) {}

// Starts the script and blocks until its stdout holds a complete line that is a JSON object, which
// becomes ready_. Output goes to files instead of pipes, so the process cannot stall on a full
// pipe while nobody reads.
ReadyLineProcess::ReadyLineProcess(const std::filesystem::path& script, const std::vector<std::string>& args,
                                   Options options) {
    requireNodeModules();
    // A folder per process: tests that run at the same time never share one, nor a PKI.
    static std::atomic<int> started = 0;
    // The counter separates several processes started by one test, as in "Suite.Case-1234-1" and
    // "Suite.Case-1234-2".
    dir_ =
        workDir() / "fixtures" / (currentTestName() + "-" + std::to_string(getpid()) + "-" + std::to_string(++started));
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_ / "pki");
    std::vector<std::string> argv{nodeExecutable().string(), script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ExecArgs exec(std::move(argv));
    exec.setEnv("ZO_FIXTURE_PKI", (dir_ / "pki").string());

    const fs::path outFile = dir_ / "stdout.log";
    const int outFd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int errFd = ::open((dir_ / "stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (outFd < 0 || errFd < 0 || nullFd < 0)
        throw InteropError(errnoText("open the fixture's logs in " + dir_.string()));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) execChild(exec, nullFd, outFd, errFd, parent);
    ::close(outFd);
    ::close(errFd);
    ::close(nullFd);
    if (pid < 0) throw InteropError(errnoText("fork"));
    pid_ = pid;

    const std::string what = script.filename().string();
    const auto deadline = Clock::now() + options.startTimeout;
    std::size_t scanned = 0; // whole lines of stdout already looked at
    for (;;) {
        const std::string out = readFile(outFile);
        // Only lines that end in a newline are parsed, so a half-written ready line waits for the
        // next pass. After "starting\n" scanned is 9, and the next search begins there.
        for (std::size_t eol; (eol = out.find('\n', scanned)) != std::string::npos; scanned = eol + 1) {
            // With exceptions off, text that is not JSON gives a discarded value, for which
            // is_object is false, so ordinary log lines are passed over.
            nlohmann::json line = nlohmann::json::parse(out.substr(scanned, eol - scanned), nullptr, false);
            if (line.is_object()) {
                ready_ = std::move(line);
                return;
            }
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = 0;
            throw InteropError(what + " exited (code " + std::to_string(exitCodeOf(status)) +
                               ") before its ready line; " + log());
        }
        if (Clock::now() > deadline) {
            const std::string text = log();
            ::kill(pid_, SIGKILL);
            // The destructor does not run for an object whose constructor throws, so the child has
            // to be killed and reaped here. The folder with the logs stays.
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            pid_ = 0;
            throw InteropError(what + " printed no ready line within " + std::to_string(options.startTimeout.count()) +
                               " ms; " + text);
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::string ReadyLineProcess::log() const {
    auto lastLines = [](const std::string& text) {
        // Walks back from the end, one newline per step, for up to 30 steps. A newline that ends
        // the text uses up one of them, so such a log shows 29 lines.
        std::size_t at = text.size();
        for (int n = 0; n < 30 && at > 0; ++n) {
            const std::size_t eol = text.rfind('\n', at - 1);
            at = eol == std::string::npos ? 0 : eol;
        }
        return tail(text.substr(at == 0 ? 0 : at + 1));
    };
    return "its last lines in " + dir_.string() + "\n--- stdout:\n" + lastLines(readFile(dir_ / "stdout.log")) +
           "\n--- stderr:\n" + lastLines(readFile(dir_ / "stderr.log"));
}

ReadyLineProcess::~ReadyLineProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        // Waits without a time limit, so a script used here has to end on SIGTERM. The wait comes
        // before the folder is removed, as the process still writes its logs there.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    // The folder stays for a test that failed, with the fixture's logs.
    if (::testing::Test::HasFailure()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

FaultRelay::FaultRelay(std::uint16_t serverPort)
    : process_(interopDir() / "fault-relay.mjs", {"--port", "0", "--to", std::to_string(serverPort)}) {}

std::string FaultRelay::endpointUrl() const { return process_.ready().at("endpointUrl").get<std::string>(); }

// Opens a connection for each command, sends one line and reads the answer up to a newline;
// anything but "ok" is an error.
void FaultRelay::command(const std::string& line) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw InteropError("no socket for the relay's control port");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(process_.ready().at("controlPort").get<std::uint16_t>());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays empty when connecting or sending fails, so these cases end in the same exception as a
    // refusal by the relay.
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string text = line + "\n";
        // MSG_NOSIGNAL turns a connection closed by the relay into an error return; a SIGPIPE
        // would by default end the whole test process.
        if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
            char c = 0;
            while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply += c;
        }
    }
    ::close(fd);
    if (reply != "ok") throw InteropError("the relay did not take \"" + line + "\" (" + reply + "): " + log());
}

} // namespace zo::interop
