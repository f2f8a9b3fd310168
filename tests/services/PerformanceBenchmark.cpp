// The workbench's read benchmark beside node-opcua's client under the same load, in one run: N sessions, each
// keeping K Reads of one Double in flight, against the stack's server running in a process of its own. Each
// round runs both sides one after the other (order alternating), each warmed up first. Prints, for every round
// and as medians, requests/s, the latency percentiles, the failures of each side and how busy the server was
// (its CPU time over the timed run: near 100 % of one core means the server, not the client, set the figure).
//
//   zo_performance_bench [--seconds S] [--rounds R] [--sessions N] [--in-flight K]
#include "zenk/orvel/services/PerformanceRun.hpp"

#include "BenchmarkSupport.hpp"
#include "interop_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace zenk::orvel;
using namespace zo_core_bench;

namespace {

constexpr const char *nodeId = "ns=1;s=Double";
constexpr int maxRounds = 10;
constexpr int maxSeconds = 60;

struct Figures {
    double requestsPerSecond = 0;
    double p50Us = 0, p90Us = 0, p99Us = 0;
    std::uint64_t failures = 0;
    double serverBusy = 0;      // the server's CPU seconds per second of wall time
    bool busyTimedOnly = false; // measured over the timed part alone, else over the whole side
    std::string note;
};

// Runs node-opcua's side and adds how busy the server process was meanwhile (its start-up and warm-up included,
// so a lower bound for the timed part).
template <typename Side>
Figures measured(pid_t server, Side side) {
    const double cpu = processCpuSeconds(server);
    const auto start = std::chrono::steady_clock::now();
    Figures f = side();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.serverBusy = wall > 0 ? (processCpuSeconds(server) - cpu) / wall : 0;
    return f;
}

bool portAccepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The stack's server in its own process (the stack server benchmark's serving mode).
struct ServerProcess {
    pid_t pid = 0;
    explicit ServerProcess(std::uint16_t port) {
        std::string portText = std::to_string(port);
        pid = ::fork();
        if (pid == 0) {
            const char *argv[] = {ZO_STACK_SERVER, "--serve", portText.c_str(), "0", nullptr};
            ::execv(argv[0], const_cast<char **>(argv));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && !portAccepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~ServerProcess() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

Figures runOurs(const std::string &url, pid_t server, std::uint32_t sessions, std::uint32_t inFlight, int seconds) {
    PerformanceWorkload workload{{nodeId}, 1, sessions, inFlight};
    auto once = [&](int runSeconds) {
        std::vector<std::unique_ptr<zenk::ClientConfig>> configs;
        for (std::uint32_t i = 0; i < sessions; ++i) configs.push_back(std::make_unique<zenk::ClientConfig>());
        PerformanceRun run(url, workload, std::move(configs), static_cast<std::uint64_t>(runSeconds) * 1000);
        while (run.statistics().running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return run.statistics();
    };
    (void)once(1); // warm-up
    const double cpu = processCpuSeconds(server);
    const auto start = std::chrono::steady_clock::now();
    PerformanceStatistics s = once(seconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Figures f;
    f.serverBusy = wall > 0 ? (processCpuSeconds(server) - cpu) / wall : 0;
    f.busyTimedOnly = true;
    f.requestsPerSecond = s.elapsedSeconds > 0 ? static_cast<double>(s.completed) / s.elapsedSeconds : 0;
    f.p50Us = s.latencyP50Us;
    f.p90Us = s.latencyP90Us;
    f.p99Us = s.latencyP99Us;
    f.failures = s.failedRequests;
    if (s.errors != 0) f.note = "stopped by status " + std::to_string(s.statusCode);
    return f;
}

Figures runNode(const std::string &url, std::uint32_t sessions, std::uint32_t inFlight, int seconds) {
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(seconds + 60);
    auto result = zo::interop::runNodeScript(std::string(ZO_BENCH_DIR) + "/bench_sessions_node.mjs",
                                             {zo::interop::interopDir().string(), url, nodeId, std::to_string(sessions),
                                              std::to_string(inFlight), std::to_string(seconds), "1"},
                                             options);
    Figures f;
    try {
        auto j = result.json();
        f.requestsPerSecond = j["reads"].get<double>() / j["seconds"].get<double>();
        f.p50Us = j["latenciesUs"][0];
        f.p90Us = j["latenciesUs"][1];
        f.p99Us = j["latenciesUs"][2];
        f.failures = j["failures"];
    } catch (const std::exception &e) {
        f.note = std::string("node-opcua run failed: ") + e.what();
    }
    return f;
}

void print(const char *side, const Figures &f) {
    std::printf("  %-20s %9.0f req/s  p50 %7.0f us  p90 %7.0f us  p99 %7.0f us  failures %llu  server busy %3.0f %% "
                "of a core (%s) %s\n",
                side, f.requestsPerSecond, f.p50Us, f.p90Us, f.p99Us, static_cast<unsigned long long>(f.failures),
                f.serverBusy * 100, f.busyTimedOnly ? "timed part" : "whole run, start-up included", f.note.c_str());
}

} // namespace

int main(int argc, char **argv) {
    int seconds = 3, rounds = 3;
    std::uint32_t sessions = 16, inFlight = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::clamp(std::atoi(argv[i + 1]), 1, maxSeconds);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::clamp(std::atoi(argv[i + 1]), 1, maxRounds);
        if (!std::strcmp(argv[i], "--sessions")) sessions = std::clamp(std::atoi(argv[i + 1]), 1, 16);
        if (!std::strcmp(argv[i], "--in-flight")) inFlight = std::clamp(std::atoi(argv[i + 1]), 1, 625);
    }
    const std::uint16_t port = freePort();
    ServerProcess server(port);
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    double load[3] = {0, 0, 0};
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("Read benchmark: %u sessions x %u Reads in flight, %d s per run, %d rounds, server: the stack's "
                "server in its own process (single-threaded; it is what limits both figures when it saturates)\n"
                "machine load average %.2f %.2f %.2f (%u cores shared with other work)\n",
                sessions, inFlight, seconds, rounds, load[0], load[1], load[2], std::thread::hardware_concurrency());
    std::vector<double> ours, theirs, ratios, oursBusy, theirsBusy;
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d (load average %.2f)\n", round + 1, loadAverage());
        Figures a, b;
        auto runA = [&] { a = runOurs(url, server.pid, sessions, inFlight, seconds); };
        auto runB = [&] { b = measured(server.pid, [&] { return runNode(url, sessions, inFlight, seconds); }); };
        if (round % 2 == 0) {
            runA();
            runB();
        } else {
            runB();
            runA();
        }
        print("workbench benchmark", a);
        print("node-opcua client", b);
        ours.push_back(a.requestsPerSecond);
        theirs.push_back(b.requestsPerSecond);
        oursBusy.push_back(a.serverBusy);
        theirsBusy.push_back(b.serverBusy);
        if (b.requestsPerSecond > 0) ratios.push_back(a.requestsPerSecond / b.requestsPerSecond);
    }
    std::printf("median over %d rounds: workbench %.0f req/s (server busy %.0f %%), node-opcua %.0f req/s (server busy "
                "%.0f %%), ratio %.2f x node-opcua (median of the rounds' ratios)\n",
                rounds, median(ours), median(oursBusy) * 100, median(theirs), median(theirsBusy) * 100, median(ratios));
    std::printf("Limits: the server is single-threaded, so a side whose server-busy share is near 100 %% is bound by\n"
                "the server; below that, by its own client (node-opcua's client runs on one JavaScript thread, the\n"
                "workbench's on one thread per session). The machine's other load changes both figures between\n"
                "rounds; the rounds interleave the two sides so that both see it.\n");
    return 0;
}
