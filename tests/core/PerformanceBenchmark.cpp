// The workbench's read benchmark beside node-opcua's client under the same load, in one run: N sessions, each
// keeping K Reads of one Double in flight, against the stack's server running in a process of its own. Each
// round runs both sides one after the other (order alternating), each warmed up first. Prints requests/s, the
// latency percentiles and the failures of each side.
//
//   zo_performance_bench [--seconds S] [--rounds R] [--sessions N] [--in-flight K]
#include "zenk/orvel/core/PerformanceRun.hpp"

#include "interop_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace zenk::orvel;

namespace {

constexpr const char *nodeId = "ns=1;s=Double";
constexpr int maxRounds = 10;
constexpr int maxSeconds = 60;

struct Figures {
    double requestsPerSecond = 0;
    double p50Us = 0, p90Us = 0, p99Us = 0;
    std::uint64_t failures = 0;
    std::string note;
};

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

Figures runOurs(const std::string &url, std::uint32_t sessions, std::uint32_t inFlight, int seconds) {
    PerformanceWorkload workload{{nodeId}, 1, sessions, inFlight};
    auto once = [&](int runSeconds) {
        std::vector<std::unique_ptr<zenk::ClientConfig>> configs;
        for (std::uint32_t i = 0; i < sessions; ++i) configs.push_back(std::make_unique<zenk::ClientConfig>());
        PerformanceRun run(url, workload, std::move(configs), static_cast<std::uint64_t>(runSeconds) * 1000);
        while (run.statistics().running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return run.statistics();
    };
    (void)once(1); // warm-up
    PerformanceStatistics s = once(seconds);
    Figures f;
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
    std::printf("  %-22s %10.0f req/s   p50 %8.0f us   p90 %8.0f us   p99 %8.0f us   failures %llu %s\n", side,
                f.requestsPerSecond, f.p50Us, f.p90Us, f.p99Us, static_cast<unsigned long long>(f.failures),
                f.note.c_str());
}

} // namespace

int main(int argc, char **argv) {
    int seconds = 3, rounds = 2;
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
    double ours = 0, theirs = 0;
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d\n", round + 1);
        Figures a, b;
        if (round % 2 == 0) {
            a = runOurs(url, sessions, inFlight, seconds);
            b = runNode(url, sessions, inFlight, seconds);
        } else {
            b = runNode(url, sessions, inFlight, seconds);
            a = runOurs(url, sessions, inFlight, seconds);
        }
        print("workbench benchmark", a);
        print("node-opcua client", b);
        ours += a.requestsPerSecond;
        theirs += b.requestsPerSecond;
    }
    if (theirs > 0) std::printf("ratio (mean over rounds): %.2f x node-opcua\n", ours / theirs);
    return 0;
}
