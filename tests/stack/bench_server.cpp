// Server benchmark (prints figures; not a test). Our server and node-opcua's server run as processes of
// their own with the same address space (ns=1;s=Double, and the folder ns=1;s=Big organizing N Double
// variables ns=1;s=V<i>), measured in turns: each round runs both, the order alternating.
//  - start-up: from spawn until the port accepts a TCP connection, with namespace 0 and the Double only,
//    and with the folder of N variables (loading namespace 0 and building the nodes included);
//  - paging through that folder with Browse and BrowseNext from node-opcua's client (the same client for
//    both servers; one untimed pass to warm up, then a timed one);
//  - Read throughput under the same node-opcua client processes (server-check.mjs readloop): of one
//    variable, and across the N variables in the folder and directly below Objects.
//  - memory per variable: the resident set once listening with the folder, less the one with namespace 0
//    and the Double only, divided by N (node-opcua's heap as its garbage collector left it then); and the
//    same with the N variables directly below Objects.
// A first start of each server is not counted (node-opcua makes its certificate; file caches fill).
//
//   build/tests/stack/stack_server_bench [seconds per read run, default 5] [client processes, default 4]
//                                        [variables, default 100000] [references per page, default 100]
//                                        [rounds, default 2]
//   stack_server_bench --serve <port> <variables> [objects]   our server's process (started by the benchmark;
//                                                             "objects": the variables below Objects)
#include <ua/server.h>

#include "interop_support.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartTimeout = std::chrono::seconds(600); // node-opcua with 100,000 variables: tens of seconds
constexpr auto kProbeInterval = std::chrono::milliseconds(1);
constexpr auto kStopGrace = std::chrono::seconds(10); // after SIGTERM, before SIGKILL

// ---- our server's process ----------------------------------------------------------------------

volatile sig_atomic_t stopRequested = 0;

void addDouble(UA_Server *server, const std::string &id, const UA_NodeId &parent, double value) {
    UA_VariableAttributes a = UA_VariableAttributes_default;
    UA_Variant_setScalar(&a.value, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
    a.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    UA_StatusCode res = UA_Server_addVariableNode(
        server, UA_NODEID_STRING(1, const_cast<char *>(id.c_str())), parent, UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
        UA_QUALIFIEDNAME(1, const_cast<char *>(id.c_str())), UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a,
        nullptr, nullptr);
    if (res != UA_STATUSCODE_GOOD) std::fprintf(stderr, "adding %s: %s\n", id.c_str(), UA_StatusCode_name(res));
}

// belowObjects: the variables sit directly below Objects (the folder stays empty).
int serve(UA_UInt16 port, long variables, bool belowObjects) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { stopRequested = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    UA_ServerConfig config;
    std::memset(&config, 0, sizeof(config));
    UA_ServerConfig_setMinimal(&config, port, nullptr);
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    UA_String_clear(&config.serverUrls[0]);
    config.serverUrls[0] = UA_String_fromChars(url.c_str());
    UA_Server *server = UA_Server_newWithConfig(&config);
    if (!server) return 1;
    const UA_NodeId objects = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    addDouble(server, "Double", objects, 42.0);
    UA_ObjectAttributes fa = UA_ObjectAttributes_default;
    const UA_NodeId big = UA_NODEID_STRING(1, const_cast<char *>("Big"));
    UA_Server_addObjectNode(server, big, objects, UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                            UA_QUALIFIEDNAME(1, const_cast<char *>("Big")), UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE),
                            fa, nullptr, nullptr);
    for (long i = 0; i < variables; i++)
        addDouble(server, "V" + std::to_string(i), belowObjects ? objects : big, static_cast<double>(i));
    if (UA_Server_run_startup(server) != UA_STATUSCODE_GOOD) return 1;
    while (!stopRequested) UA_Server_run_iterate(server, true);
    UA_Server_run_shutdown(server);
    UA_Server_delete(server);
    return 0;
}

// ---- the benchmark -----------------------------------------------------------------------------

UA_UInt16 freePort() { return zo::interop::freeLoopbackTcpPort(); }

// The resident set of the process in bytes (VmRSS), 0 when unknown.
double residentBytes(pid_t pid) {
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (!f) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof(line), f))
        if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
    std::fclose(f);
    return kib * 1024.0;
}

bool accepts(UA_UInt16 port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

enum class Side { Ours, NodeOpcua };
const char *sideName(Side s) { return s == Side::Ours ? "our server" : "node-opcua server"; }

// One server process: spawned, timed until its port accepts, stopped with SIGTERM.
struct ServerProcess {
    pid_t pid = -1;
    UA_UInt16 port = 0;
    std::filesystem::path logFile;

    // Spawn-to-listening in ms; negative when the server failed to start.
    double start(Side side, long variables, const std::filesystem::path &work, bool belowObjects = false) {
        port = freePort();
        logFile = work / (std::string(side == Side::Ours ? "ours" : "node-opcua") + ".log");
        std::vector<std::string> args;
        if (side == Side::Ours) {
            args = {"/proc/self/exe", "--serve", std::to_string(port), std::to_string(variables)};
            if (belowObjects) args.push_back("objects");
        } else {
            args = {zo::interop::nodeExecutable().string(),
                    std::string(ZO_BENCH_SOURCE_DIR) + "/bench_server_node.mjs",
                    zo::interop::interopDir().string(),
                    "serve",
                    std::to_string(port),
                    std::to_string(variables),
                    (work / "node-opcua-pki").string()};
            if (belowObjects) args.push_back("objects");
        }
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        auto t0 = Clock::now();
        pid = ::fork();
        if (pid == 0) {
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        if (log >= 0) ::close(log);
        if (pid < 0) return -1;
        while (Clock::now() - t0 < kStartTimeout) {
            if (accepts(port)) return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(kProbeInterval);
        }
        std::fprintf(stderr, "%s did not start; its log is %s\n", sideName(side), logFile.c_str());
        stop();
        return -1;
    }
    std::string endpoint() const { return "opc.tcp://127.0.0.1:" + std::to_string(port); }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (auto t0 = Clock::now(); Clock::now() - t0 < kStopGrace;) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(kProbeInterval);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~ServerProcess() { stop(); }
};

// CPU seconds (user and system) the process has used so far; negative when it cannot be read.
double cpuSeconds(pid_t pid) {
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return -1;
    char buf[1024];
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char *p = std::strrchr(buf, ')'); // the command name may hold spaces
    unsigned long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct ClientRun {
    double values = 0;
    double perSecond = 0;
};

ClientRun readOnce(const std::string &endpoint, int seconds, long spread) {
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(seconds + 120);
    std::vector<std::string> args = {
        "--endpoint", endpoint, "--check",    "readloop", "--seconds", std::to_string(seconds),
        "--batch",    "100",    "--inflight", "8"};
    if (spread > 0) {
        args.push_back("--spread");
        args.push_back(std::to_string(spread));
    } else {
        args.push_back("--node");
        args.push_back("ns=1;s=Double");
    }
    auto r = zo::interop::runNodeScript("server-check.mjs", args, options);
    auto j = r.json();
    if (!j.value("ok", false)) {
        std::fprintf(stderr, "%s\n", r.describe().c_str());
        return {};
    }
    // A run of 0 s has no rate.
    const auto number = [](const nlohmann::json &v) { return v.is_number() ? v.get<double>() : 0.0; };
    return {number(j["result"]["values"]), number(j["result"]["perSecond"])};
}

struct ReadFigures {
    double valuesPerSecond = -1;
    double cpuPerMillion = -1;        // the server's CPU seconds per million values read, over the clients' window
    double readingCpuPerMillion = -1; // the same less the server's CPU for the clients' session set-up
};

// The clients at once, each reading for the seconds given; the server's CPU over their whole window (spawn to exit),
// and their runs.
double clientWindow(pid_t server, const std::string &endpoint, int seconds, int clients, long spread,
                    std::vector<ClientRun> &runs) {
    runs.assign(static_cast<size_t>(clients), ClientRun{});
    std::vector<std::thread> threads;
    const double cpu0 = cpuSeconds(server);
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&, i] { runs[static_cast<size_t>(i)] = readOnce(endpoint, seconds, spread); });
    for (auto &t : threads) t.join();
    const double cpu1 = cpuSeconds(server);
    return cpu0 >= 0 && cpu1 >= 0 ? cpu1 - cpu0 : -1;
}

// Several client processes at once, so that the client side is not what limits the figure. The server's CPU is
// taken over the clients' whole window, which holds each client's connect, CreateSession, ActivateSession and close
// besides its reads; the same clients reading for 0 s give that set-up's share, which the second figure leaves out.
ReadFigures readThroughput(pid_t server, const std::string &endpoint, int seconds, int clients, long spread) {
    std::vector<ClientRun> runs;
    const double setUp = clientWindow(server, endpoint, 0, clients, spread, runs);
    const double cpu = clientWindow(server, endpoint, seconds, clients, spread, runs);
    double rate = 0, values = 0;
    for (const ClientRun &r : runs) {
        rate += r.perSecond;
        values += r.values;
    }
    ReadFigures f;
    if (rate <= 0) return f;
    f.valuesPerSecond = rate;
    if (cpu >= 0 && values > 0) f.cpuPerMillion = cpu / values * 1e6;
    if (cpu >= 0 && setUp >= 0 && values > 0) f.readingCpuPerMillion = std::max(cpu - setUp, 0.0) / values * 1e6;
    return f;
}

// Seconds of the timed pass through the folder; negative on failure.
double pageThrough(const std::string &endpoint, long expected, int perPage) {
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::minutes(10);
    auto r = zo::interop::runNodeScript(
        std::string(ZO_BENCH_SOURCE_DIR) + "/bench_server_node.mjs",
        {zo::interop::interopDir().string(), "page", endpoint, "ns=1;s=Big", std::to_string(perPage)}, options);
    if (r.exitCode != 0) {
        std::fprintf(stderr, "paging failed: %s\n", r.describe().c_str());
        return -1;
    }
    auto j = r.json();
    if (j["references"].get<long>() != expected) {
        std::fprintf(stderr, "paging returned %ld references, expected %ld\n", j["references"].get<long>(), expected);
        return -1;
    }
    return j["seconds"].get<double>();
}

struct Figures {
    std::vector<double> values;
    void add(double v) {
        if (v >= 0) values.push_back(v);
    }
    double mean() const {
        double s = 0;
        for (double v : values) s += v;
        return values.empty() ? 0 : s / static_cast<double>(values.size());
    }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
};

void printPair(const char *what, const char *unit, const Figures &ours, const Figures &theirs, bool lowerIsBetter,
               int digits = 1) {
    std::printf("%s\n", what);
    std::printf("  our server:        %12.*f %s (min %.*f, %zu runs)\n", digits, ours.mean(), unit, digits, ours.min(),
                ours.values.size());
    std::printf("  node-opcua server: %12.*f %s (min %.*f, %zu runs)\n", digits, theirs.mean(), unit, digits,
                theirs.min(), theirs.values.size());
    if (ours.mean() > 0 && theirs.mean() > 0)
        std::printf("  %s:  %12.2fx\n", lowerIsBetter ? "ours lower by" : "ours higher by",
                    lowerIsBetter ? theirs.mean() / ours.mean() : ours.mean() / theirs.mean());
}

} // namespace

int main(int argc, char **argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--serve") == 0)
        return serve(static_cast<UA_UInt16>(std::atoi(argv[2])), std::atol(argv[3]),
                     argc == 5 && std::strcmp(argv[4], "objects") == 0);
    int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    long variables = argc > 3 ? std::atol(argv[3]) : 100000;
    int perPage = argc > 4 ? std::atoi(argv[4]) : 100;
    int rounds = argc > 5 ? std::atoi(argv[5]) : 2;

    // Other load on the machine shows in every figure; print it beside them.
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    char tmpl[] = "/tmp/stack_server_bench.XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::filesystem::path work = tmpl;
    const Side sides[2] = {Side::Ours, Side::NodeOpcua};
    std::map<Side, Figures> startPlain, startBig, paging, reads, readCpu, readingCpu, readsBig, readBigCpu,
        readsObjects, readObjectsCpu, bytesPerVariable, bytesPerVariableBelowObjects;
    std::map<Side, double> rssPlain; // of the side's last start without the folder

    for (Side s : sides) { // not counted
        ServerProcess p;
        if (p.start(s, 0, work) < 0) return 1;
    }
    for (int round = 0; round < rounds; round++) {
        for (int k = 0; k < 2; k++) {
            Side s = sides[(round + k) % 2];
            ServerProcess p;
            double ms = p.start(s, 0, work);
            startPlain[s].add(ms);
            if (ms >= 0) rssPlain[s] = residentBytes(p.pid);
            if (ms >= 0) {
                ReadFigures f = readThroughput(p.pid, p.endpoint(), seconds, clients, 0);
                reads[s].add(f.valuesPerSecond);
                readCpu[s].add(f.cpuPerMillion);
                readingCpu[s].add(f.readingCpuPerMillion);
            }
        }
        for (int k = 0; k < 2; k++) {
            Side s = sides[(round + k) % 2];
            ServerProcess p;
            double ms = p.start(s, variables, work);
            startBig[s].add(ms);
            if (ms >= 0 && rssPlain[s] > 0 && variables > 0)
                bytesPerVariable[s].add((residentBytes(p.pid) - rssPlain[s]) / static_cast<double>(variables));
            if (ms >= 0) {
                double secs = pageThrough(p.endpoint(), variables, perPage);
                paging[s].add(secs >= 0 ? secs * 1e3 : -1);
                ReadFigures f = readThroughput(p.pid, p.endpoint(), seconds, clients, variables);
                readsBig[s].add(f.valuesPerSecond);
                readBigCpu[s].add(f.cpuPerMillion);
            }
        }
        for (int k = 0; k < 2; k++) {
            Side s = sides[(round + k) % 2];
            ServerProcess p;
            double ms = p.start(s, variables, work, true);
            if (ms >= 0 && rssPlain[s] > 0 && variables > 0)
                bytesPerVariableBelowObjects[s].add((residentBytes(p.pid) - rssPlain[s]) /
                                                    static_cast<double>(variables));
            if (ms >= 0) {
                ReadFigures f = readThroughput(p.pid, p.endpoint(), seconds, clients, variables);
                readsObjects[s].add(f.valuesPerSecond);
                readObjectsCpu[s].add(f.cpuPerMillion);
            }
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }
    std::filesystem::remove_all(work);

    std::printf("Both servers as processes, measured in turns over %d rounds (order alternating); "
                "loopback, Security None.\n",
                rounds);
    std::printf("Load average of the machine before the runs: %.1f on %u cores.\n", load[0],
                std::thread::hardware_concurrency());
    std::printf("Start-up is spawn until the port accepts a TCP connection; node-opcua's includes Node.js "
                "start-up and module loading.\n\n");
    printPair("start-up, namespace 0 and one variable:", "ms", startPlain[Side::Ours], startPlain[Side::NodeOpcua],
              true);
    std::string what = "start-up, with a folder of " + std::to_string(variables) + " variables:";
    printPair(what.c_str(), "ms", startBig[Side::Ours], startBig[Side::NodeOpcua], true);
    what = "memory per variable: resident set once listening with the folder less the one with namespace 0 and "
           "one variable, over " +
           std::to_string(variables) + ":";
    printPair(what.c_str(), "bytes", bytesPerVariable[Side::Ours], bytesPerVariable[Side::NodeOpcua], true);
    printPair("  the same with the variables directly below Objects:", "bytes",
              bytesPerVariableBelowObjects[Side::Ours], bytesPerVariableBelowObjects[Side::NodeOpcua], true);
    what = "paging through the folder, " + std::to_string(perPage) +
           " references a request, node-opcua's client (its decoding is in both figures):";
    printPair(what.c_str(), "ms", paging[Side::Ours], paging[Side::NodeOpcua], true);
    what = "Read throughput, namespace 0 and one variable, " + std::to_string(clients) +
           " node-opcua client processes, 8 requests of 100 values "
           "in flight each, " +
           std::to_string(seconds) + " s a run (the clients' CPU may limit it):";
    printPair(what.c_str(), "values/s", reads[Side::Ours], reads[Side::NodeOpcua], false);
    printPair("  the server's CPU over the clients' window (user and system; their session set-up included), per "
              "million values read:",
              "CPU s", readCpu[Side::Ours], readCpu[Side::NodeOpcua], true, 3);
    printPair("  the same less the session set-up (the server's CPU for the same clients reading for 0 s):", "CPU s",
              readingCpu[Side::Ours], readingCpu[Side::NodeOpcua], true, 3);
    what = "Read throughput with the folder of " + std::to_string(variables) +
           " variables, each request the next 100 of them, same clients:";
    printPair(what.c_str(), "values/s", readsBig[Side::Ours], readsBig[Side::NodeOpcua], false);
    printPair("  the server's CPU over that window, per million values read:", "CPU s", readBigCpu[Side::Ours],
              readBigCpu[Side::NodeOpcua], true, 3);
    what = "Read throughput with the " + std::to_string(variables) +
           " variables directly below Objects, each request the next 100 of them, same clients:";
    printPair(what.c_str(), "values/s", readsObjects[Side::Ours], readsObjects[Side::NodeOpcua], false);
    printPair("  the server's CPU over that window, per million values read:", "CPU s", readObjectsCpu[Side::Ours],
              readObjectsCpu[Side::NodeOpcua], true, 3);
    std::printf("\nThe client processes cap the rate (each a single-threaded Node.js process); the CPU per value is "
                "the figure that compares the servers.\n");
    return 0;
}
