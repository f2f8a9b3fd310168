// Asio event-loop benchmark (prints figures; not a test): the stack's server on its own epoll loop
// and on the Asio loop of each back end, each as a process of its own with the same address space,
// under the same node-opcua Read load (server-check.mjs readloop, several client processes). Each
// round runs the three in turn, the order rotating; a first unmeasured run warms each up.
//
//   build/tests/zenk/zenk_asio_server_bench [seconds per run, default 5] [client processes, default 4]
//                                           [rounds, default 3]
//   zenk_asio_server_bench --serve <epoll|standalone|boost> <port>   a server process (started by the benchmark)
#include <zenk/asio_event_loop.hpp>

#include <ua/server.h>

#include "interop_support.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

// bench_asio_loop_*.cpp: a new loop of each back end on an I/O context of its own (the two Asio
// libraries cannot share a source file).
UA_EventLoop *newStandaloneBenchLoop(const zenk::AsioEventLoopOptions &options);
UA_EventLoop *newBoostBenchLoop(const zenk::AsioEventLoopOptions &options);

namespace {

using Clock = std::chrono::steady_clock;
// Limit for one server process to accept its first connection; past it the run yields no figure.
constexpr auto kStartTimeout = std::chrono::seconds(60);
// Time a server has to shut down after SIGTERM before it is killed.
constexpr auto kStopGrace = std::chrono::seconds(10);
// Each name is used three ways: as the --serve argument, as the key of the results map and as the
// printed label. The first entry is also the baseline that the others are compared with.
const char *const kLoops[] = {"epoll", "standalone", "boost"};

// A signal handler may only write an object of this kind portably; the loop in serve() reads it
// between two iterations.
volatile sig_atomic_t stopRequested = 0;

// Body of the child process. Returns 2 for an unknown loop name, 1 when the server cannot be set
// up, and 0 after a signal ended the loop.
int serve(const std::string &loop, UA_UInt16 port) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { stopRequested = 1; };
    // The handlers are in place before any setup, so a signal that arrives during startup is
    // remembered and the iteration loop is not entered.
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    zenk::AsioEventLoopOptions options;
    options.interrupts = true;
    UA_ServerConfig config;
    // A zeroed config has no event loop. For "epoll" it stays that way and
    // UA_ServerConfig_setMinimal creates the stack's own; an Asio loop must therefore be stored
    // before that call, which keeps a loop it finds.
    std::memset(&config, 0, sizeof(config));
    if (loop == "standalone")
        config.eventLoop = newStandaloneBenchLoop(options);
    else if (loop == "boost")
        config.eventLoop = newBoostBenchLoop(options);
    else if (loop != "epoll")
        return 2;
    if (loop != "epoll" && !config.eventLoop) return 1;
    UA_ServerConfig_setMinimal(&config, port, nullptr);
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    // The default URL is freed before it is replaced by the loopback one. UA_String_fromChars
    // copies the text, so the config owns its string and does not depend on the local url.
    UA_String_clear(&config.serverUrls[0]);
    config.serverUrls[0] = UA_String_fromChars(url.c_str());
    UA_Server *server = UA_Server_newWithConfig(&config);
    if (!server) return 1;
    UA_VariableAttributes a = UA_VariableAttributes_default;
    double value = 42.0;
    // The variant only points at the local value, which has to live until the node is added; the
    // server then keeps its own copy.
    UA_Variant_setScalar(&a.value, &value, &UA_TYPES[UA_TYPES_DOUBLE]);
    a.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    // The node id must stay equal to the "ns=1;s=Double" that readOnce() passes to the client
    // script.
    UA_Server_addVariableNode(server, UA_NODEID_STRING(1, const_cast<char *>("Double")),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                              UA_QUALIFIEDNAME(1, const_cast<char *>("Double")),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr);
    if (UA_Server_run_startup(server) != UA_STATUSCODE_GOOD) return 1;
    while (!stopRequested) UA_Server_run_iterate(server, true);
    UA_Server_run_shutdown(server);
    UA_Server_delete(server);
    return 0;
}

UA_UInt16 freePort() { return zo::interop::freeLoopbackTcpPort(); }

// Probes for a listening server by connecting and closing at once. On loopback a port without a
// listener refuses immediately, so a short polling interval is enough.
bool accepts(UA_UInt16 port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// One server process, stopped with SIGTERM.
struct ServerProcess {
    pid_t pid = -1;
    UA_UInt16 port = freePort();
    bool start(const char *loop) {
        std::string portText = std::to_string(port);
        // The strings and the pointer array are complete before fork, so the child only has to
        // redirect its output and exec. The pointers refer into args, which must not change after
        // this.
        std::vector<std::string> args = {"/proc/self/exe", "--serve", loop, portText};
        std::vector<char *> argv;
        for (auto &s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            // The server's own output is dropped so that it does not mix with the benchmark's
            // table.
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            // Reached only if execv fails. _exit leaves without flushing the stdio buffers
            // inherited from the parent, which would print their contents twice.
            _exit(127);
        }
        // A failed fork leaves pid at -1, which skips the loop and goes straight to the message.
        for (auto t0 = Clock::now(); pid > 0 && Clock::now() - t0 < kStartTimeout;) {
            if (accepts(port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::fprintf(stderr, "the server on the %s loop did not start\n", loop);
        return false;
    }
    ~ServerProcess() {
        // Without a child there is nothing to stop, and kill() with 0 or -1 would signal a whole
        // process group or every process it may reach.
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (auto t0 = Clock::now(); Clock::now() - t0 < kStopGrace;) {
            // WNOHANG polls for the exit and also reaps the child, so no zombie is left between
            // runs.
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::string endpoint() const { return "opc.tcp://127.0.0.1:" + std::to_string(port); }
};

// Runs one client process and returns its rate, or 0 after printing the reason when the script
// does not report success.
double readOnce(const std::string &endpoint, int seconds) {
    zo::interop::NodeRunOptions options;
    // Two minutes beyond the measured time cover the script's start and connection: a 5 s run may
    // take 125 s.
    options.timeout = std::chrono::seconds(seconds + 120);
    auto r =
        zo::interop::runNodeScript("server-check.mjs",
                                   {"--endpoint", endpoint, "--check", "readloop", "--seconds", std::to_string(seconds),
                                    "--batch", "100", "--inflight", "8", "--node", "ns=1;s=Double"},
                                   options);
    auto j = r.json();
    if (!j.value("ok", false)) {
        std::fprintf(stderr, "%s\n", r.describe().c_str());
        return 0;
    }
    return j["result"]["perSecond"].get<double>();
}

// Several client processes at once, so that one client is not what limits the figure.
double readThroughput(const char *loop, int seconds, int clients) {
    // Returning from here stops the server through its destructor. A server that did not start
    // gives -1, which differs from the 0 of clients that failed.
    ServerProcess p;
    if (!p.start(loop)) return -1;
    // The slots exist before the threads start and each thread writes only its own, so no lock is
    // needed; the joins come before the sum is read.
    std::vector<double> rates(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&, i] { rates[static_cast<size_t>(i)] = readOnce(p.endpoint(), seconds); });
    for (auto &t : threads) t.join();
    double sum = 0;
    for (double r : rates) sum += r;
    return sum;
}

} // namespace

int main(int argc, char **argv) {
    // The benchmark with all three numbers also has an argc of 4, so the first argument decides.
    if (argc == 4 && std::strcmp(argv[1], "--serve") == 0)
        return serve(argv[2], static_cast<UA_UInt16>(std::atoi(argv[3])));
    int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    int clients = argc > 2 ? std::atoi(argv[2]) : 4;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    // Sampled before the warm-up, so the printed load does not include the benchmark's own.
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);

    for (const char *loop : kLoops) readThroughput(loop, 1, 1); // warm-up, not counted
    std::map<std::string, std::vector<double>> rates;
    for (int round = 0; round < rounds; round++) {
        for (int k = 0; k < 3; k++) {
            // Round 0 runs epoll, standalone, boost; round 1 runs standalone, boost, epoll. Over
            // three rounds each loop takes each position once.
            const char *loop = kLoops[(round + k) % 3];
            double r = readThroughput(loop, seconds, clients);
            // A server that did not start is left out of the mean and shows as a lower run count.
            if (r >= 0) rates[loop].push_back(r);
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }
    auto mean = [](const std::vector<double> &v) {
        double s = 0;
        for (double x : v) s += x;
        return v.empty() ? 0.0 : s / static_cast<double>(v.size());
    };
    std::printf("The stack's server as a process on each event loop, %d rounds in rotating order; loopback, "
                "Security None.\n",
                rounds);
    std::printf("Read throughput, %d node-opcua client processes, 8 requests of 100 values in flight each, %d s a "
                "run.\n",
                clients, seconds);
    std::printf("Load average of the machine before the runs: %.1f on %u cores; the clients' CPU may limit the "
                "figures.\n\n",
                load[0], std::thread::hardware_concurrency());
    // With no epoll run the mean is 0, and the comparison below is left out instead of dividing by
    // it.
    const double base = mean(rates["epoll"]);
    for (const char *loop : kLoops) {
        const auto &v = rates[loop];
        double m = mean(v);
        std::printf("  %-11s %12.1f values/s (%zu runs)", loop, m, v.size());
        if (base > 0 && std::strcmp(loop, "epoll") != 0)
            std::printf("  %+6.1f%% of epoll (target: within 15%%)", (m / base - 1.0) * 100.0);
        std::printf("\n");
    }
    return 0;
}
