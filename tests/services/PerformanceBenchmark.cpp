// The workbench's read benchmark beside node-opcua's clients under the same load, in one run: N sessions, each
// keeping K Reads of one Double in flight, against the stack's server running in a process of its own. The
// workbench runs one thread per session, node-opcua one process per session. Each round runs both sides one
// after the other (order alternating), each warmed up first. Prints, for every round and as medians, the Reads
// done, requests/s, exact latency percentiles (every Read's latency, sorted), the client and the server CPU time
// per Read, and what limited each side. The headline is client CPU per Read: the single-threaded server bounds
// both rates once it saturates.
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
    std::uint64_t requests = 0; // completed over the timed window
    double windowSeconds = 0;
    std::vector<double> latenciesUs; // every completed Read's
    std::uint64_t failures = 0;
    double clientCpuSeconds = 0; // every client thread or process over the window
    double serverCpuSeconds = 0;
    double machineCpuSeconds = 0; // every process's on the machine, these sides' included
    std::string note;

    double percentile(double p) { return exactPercentile(latenciesUs, p); }
    double clientUsPerRequest() const { return requests ? clientCpuSeconds * 1e6 / static_cast<double>(requests) : 0; }
    double serverUsPerRequest() const { return requests ? serverCpuSeconds * 1e6 / static_cast<double>(requests) : 0; }
    double serverBusy() const { return windowSeconds > 0 ? serverCpuSeconds / windowSeconds : 0; }
    double clientCores() const { return windowSeconds > 0 ? clientCpuSeconds / windowSeconds : 0; }
    double otherCores() const {
        return windowSeconds > 0
                   ? std::max(0.0, machineCpuSeconds - clientCpuSeconds - serverCpuSeconds) / windowSeconds
                   : 0;
    }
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

// The workbench's benchmark (one thread and one session per client) in this process; the window runs from all
// sessions connected to the run's deadline, so connecting and closing are left out of every figure.
Figures runOurs(const std::string &url, pid_t server, std::uint32_t sessions, std::uint32_t inFlight, int seconds) {
    PerformanceWorkload workload{{nodeId}, 1, sessions, inFlight};
    auto once = [&](int runSeconds, Figures *f) {
        std::vector<std::unique_ptr<zenk::ClientConfig>> configs;
        for (std::uint32_t i = 0; i < sessions; ++i) configs.push_back(std::make_unique<zenk::ClientConfig>());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(runSeconds);
        PerformanceRun run(url, workload, std::move(configs), static_cast<std::uint64_t>(runSeconds) * 1000,
                           f != nullptr);
        while (run.statistics().running && run.statistics().connectedClients < sessions)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const PerformanceStatistics first = run.statistics();
        const auto start = std::chrono::steady_clock::now();
        const double client = selfCpuSeconds(), serverCpu = processCpuSeconds(server),
                     machine = machineBusyCpuSeconds();
        std::this_thread::sleep_until(deadline);
        const PerformanceStatistics last = run.statistics();
        const double clientEnd = selfCpuSeconds(), serverEnd = processCpuSeconds(server),
                     machineEnd = machineBusyCpuSeconds();
        const auto end = std::chrono::steady_clock::now();
        while (run.statistics().running) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!f) return;
        const PerformanceStatistics s = run.statistics();
        f->windowSeconds = std::chrono::duration<double>(end - start).count();
        f->requests = last.completed - first.completed;
        f->requestsPerSecond = f->windowSeconds > 0 ? static_cast<double>(f->requests) / f->windowSeconds : 0;
        f->clientCpuSeconds = clientEnd - client;
        f->serverCpuSeconds = serverEnd - serverCpu;
        f->machineCpuSeconds = machineEnd - machine;
        f->latenciesUs = run.latenciesUs();
        f->failures = s.failedRequests;
        if (s.errors != 0) f->note = "stopped by status " + std::to_string(s.statusCode);
        if (first.connectedClients < sessions) f->note += " not every session connected";
    };
    once(1, nullptr); // warm-up
    Figures f;
    once(seconds, &f);
    return f;
}

// node-opcua's client as one process per session (as many processes as the workbench uses threads), each with
// the same Reads in flight. The processes warm up, wait for each other and run their timed parts together; the
// server's CPU time is taken over that window.
Figures runNode(const std::string &url, pid_t server, std::uint32_t sessions, std::uint32_t inFlight, int seconds) {
    Figures f;
    const SyncDirectory sync;
    if (!sync.valid()) {
        f.note = "no sync directory";
        return f;
    }
    std::vector<zo::interop::ProcessResult> results(sessions);
    std::vector<std::string> suffixes;
    std::vector<std::thread> processes;
    for (std::uint32_t i = 0; i < sessions; ++i) {
        suffixes.push_back(std::to_string(i).insert(0, 1, '-'));
        processes.emplace_back([&, i] {
            zo::interop::NodeRunOptions options;
            options.timeout = std::chrono::seconds(seconds + 120);
            results[i] = zo::interop::runNodeScript(std::string(ZO_BENCH_DIR) + "/bench_sessions_node.mjs",
                                                    {zo::interop::interopDir().string(), url, nodeId, "1",
                                                     std::to_string(inFlight), std::to_string(seconds), "1",
                                                     sync.path(), std::to_string(i)},
                                                    options);
        });
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 110);
    sync.waitFor("ready", suffixes, giveUp);
    const double serverCpu = processCpuSeconds(server), machine = machineBusyCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    sync.go();
    sync.waitFor("done", suffixes, giveUp);
    f.serverCpuSeconds = processCpuSeconds(server) - serverCpu;
    f.machineCpuSeconds = machineBusyCpuSeconds() - machine;
    f.windowSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto &p : processes) p.join();
    for (auto &result : results) {
        try {
            auto j = result.json();
            f.requests += j["reads"].get<std::uint64_t>();
            f.requestsPerSecond += j["reads"].get<double>() / j["seconds"].get<double>();
            f.clientCpuSeconds += j["cpuSeconds"].get<double>();
            f.failures += j["failures"].get<std::uint64_t>();
            for (const auto &us : j["latenciesUs"]) f.latenciesUs.push_back(us.get<double>());
        } catch (const std::exception &e) {
            f.note = std::string("a node-opcua process failed: ") + e.what();
        }
    }
    return f;
}

void print(const char *side, Figures &f) {
    std::printf(
        "  %-20s %8.0f req/s (%llu in %.2f s)  p50 %6.0f us  p90 %6.0f us  p99 %6.0f us  client CPU %5.1f us/req "
        "(%.2f cores)  server CPU %5.1f us/req (busy %3.0f %% of a core)  failures %llu %s\n",
        side, f.requestsPerSecond, static_cast<unsigned long long>(f.requests), f.windowSeconds, f.percentile(0.5),
        f.percentile(0.9), f.percentile(0.99), f.clientUsPerRequest(), f.clientCores(), f.serverUsPerRequest(),
        f.serverBusy() * 100, static_cast<unsigned long long>(f.failures), f.note.c_str());
}

// What set a side's rate: the single-threaded server when it was busy nearly all the time, else the machine's
// cores when the clients, the server and the machine's other work kept them busy, else the round trips.
std::string limit(const Figures &f, unsigned cores) {
    const char *what = "round trips and scheduling (cores left idle)";
    if (f.serverBusy() >= 0.85)
        what = "the server (busy nearly all the time)";
    else if (f.clientCores() + f.serverBusy() + f.otherCores() >= 0.85 * cores)
        what = f.otherCores() >= f.clientCores() ? "the machine's other work took the cores"
                                                 : "the clients used the cores";
    char text[256];
    std::snprintf(text, sizeof text, "clients %.2f, server %.2f, other work %.2f of %u cores: %s", f.clientCores(),
                  f.serverBusy(), f.otherCores(), cores, what);
    return text;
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
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<double> ours, theirs, oursClient, theirsClient, oursServer, theirsServer, oursBusy, theirsBusy;
    std::vector<double> oursLatencies, theirsLatencies;
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d (load average %.2f)\n", round + 1, loadAverage());
        Figures a, b;
        auto runA = [&] { a = runOurs(url, server.pid, sessions, inFlight, seconds); };
        auto runB = [&] { b = runNode(url, server.pid, sessions, inFlight, seconds); };
        if (round % 2 == 0) {
            runA();
            runB();
        } else {
            runB();
            runA();
        }
        print("workbench benchmark", a);
        print("node-opcua clients", b);
        ours.push_back(a.requestsPerSecond);
        theirs.push_back(b.requestsPerSecond);
        oursClient.push_back(a.clientUsPerRequest());
        theirsClient.push_back(b.clientUsPerRequest());
        oursServer.push_back(a.serverUsPerRequest());
        theirsServer.push_back(b.serverUsPerRequest());
        oursBusy.push_back(a.serverBusy());
        theirsBusy.push_back(b.serverBusy());
        oursLatencies.insert(oursLatencies.end(), a.latenciesUs.begin(), a.latenciesUs.end());
        theirsLatencies.insert(theirsLatencies.end(), b.latenciesUs.begin(), b.latenciesUs.end());
        std::printf("  limits: workbench (%s)\n          node-opcua (%s)\n", limit(a, cores).c_str(),
                    limit(b, cores).c_str());
    }
    const double oc = median(oursClient), tc = median(theirsClient);
    std::printf("median over %d rounds, the same %u sessions x %u Reads in flight on both sides:\n", rounds, sessions,
                inFlight);
    std::printf("  client CPU per Read (the headline): workbench %.1f us, node-opcua %.1f us, %.2f x less CPU\n", oc,
                tc, oc > 0 ? tc / oc : 0);
    std::printf("  server CPU per Read: with the workbench %.1f us, with node-opcua %.1f us\n", median(oursServer),
                median(theirsServer));
    std::printf("  rate: workbench %.0f req/s (server busy %.0f %%), node-opcua %.0f req/s (server busy %.0f %%), "
                "ratio %.2f\n",
                median(ours), median(oursBusy) * 100, median(theirs), median(theirsBusy) * 100,
                median(theirs) > 0 ? median(ours) / median(theirs) : 0);
    std::printf("  latency over all rounds (each Read's, sorted): workbench p50 %.0f p90 %.0f p99 %.0f us, node-opcua "
                "p50 %.0f p90 %.0f p99 %.0f us\n",
                exactPercentile(oursLatencies, 0.5), exactPercentile(oursLatencies, 0.9),
                exactPercentile(oursLatencies, 0.99), exactPercentile(theirsLatencies, 0.5),
                exactPercentile(theirsLatencies, 0.9), exactPercentile(theirsLatencies, 0.99));
    std::printf("Limits: the server is single-threaded: a side whose server is busy near 100 %% of a core is bound by\n"
                "it, and its rate says little about its client; CPU per Read does not depend on that, which is why it\n"
                "is the headline. The workbench's clients are %u threads in this process, node-opcua's %u processes\n"
                "of one session each; both sides' client CPU counts every thread or process over the timed window.\n"
                "The machine's other load changes both figures between rounds; the rounds interleave the two sides.\n",
                sessions, sessions);
    return 0;
}
