// Benchmark (prints figures; not a test): 1,000 page Read operations (page JSON in, result JSON text out)
// through a workbench session to a node-opcua fixture server, against node-opcua's own client doing the same
// reads with JSON.stringify, in the same run, both warmed up, rounds interleaved, the same number of
// operations in flight on both sides: operations per second, each client process's CPU time per operation,
// and the server's CPU time per operation (what tells whether the server or the client set the figure).
// The headline is 1 in flight, one single-node Read per operation on both sides. With more in flight the
// session merges the concurrent operations into one Read of many nodes, so node-opcua's client is given the
// same batching there (one Read of K nodes at a time), and the figure is labelled batched.
//   build/tests/services/zo_page_read_bench [--count N] [--rounds R] [--in-flight K] [--wait input|tick|spin]
// --wait: how the session waits for the server: input (default, as the host) polls when one of its client
// descriptors is readable or after 4 ms; tick polls every 4 ms only (the host before it watched descriptors);
// spin polls after 20 us pauses.
#include "BenchmarkSupport.hpp"
#include "ServicesTestSupport.hpp"

#include <algorithm>
#include <poll.h>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace zo_core_test;
using namespace zo_core_bench;
using Json = nlohmann::ordered_json;

namespace {

constexpr int defaultCount = 1000;
constexpr int defaultRounds = 3;
// Each client's warm-up reads; node-opcua's client is a new process each round.
constexpr int warmUpReads = 2000;
// node-opcua's server compiles its Read path over the first thousands of requests: with fewer, the first rounds
// measure its start rather than either client.
constexpr int serverWarmUpReads = 10000;
constexpr std::chrono::microseconds idlePause{20};
constexpr std::chrono::milliseconds hostTick{4};

enum class Wait { input, tick, spin };
Wait waitMode = Wait::input;

// Waits as the chosen host would until the session should be polled again.
void waitForServer(const LiveSession &s) {
    if (waitMode == Wait::spin) return std::this_thread::sleep_for(idlePause);
    if (waitMode == Wait::tick) return std::this_thread::sleep_for(hostTick);
    std::vector<int> fds;
    s.session->appendPollDescriptors(fds);
    std::vector<pollfd> watched;
    for (int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
    const timespec timeout{0, std::chrono::duration_cast<std::chrono::nanoseconds>(hostTick).count()};
    ::ppoll(watched.data(), watched.size(), &timeout, nullptr);
}

struct Figures {
    double opsPerSecond = 0;
    double cpuUsPerOp = 0;       // the client process's CPU time per operation
    double serverCpuUsPerOp = 0; // the server's, over the timed part
    std::uint64_t requests = 0;  // Read requests node-opcua's client sent (the session's are not counted)
    std::uint64_t failures = 0;
    std::string note;
};

// Runs one side and adds the server's CPU time per operation meanwhile.
template <typename Side>
Figures withServerCpu(pid_t server, int count, Side side) {
    const double before = processCpuSeconds(server);
    Figures f = side();
    f.serverCpuUsPerOp = (processCpuSeconds(server) - before) * 1e6 / count;
    return f;
}

// count Read operations through the session, at most inFlight at a time; every result serialised as the bridge
// does.
Figures runSession(LiveSession &s, const std::string &nodeId, int count, int inFlight) {
    const std::string page = Json{{"operation", "Read"},
                                  {"handle", 1},
                                  {"maxAge", 0},
                                  {"timestampsToReturn", 2},
                                  {"nodeToRead", {{"nodeId", nodeId}, {"attributeId", 13}}}}
                                 .dump();
    int submitted = 0;
    int answered = 0;
    Figures f;
    std::size_t bytes = 0;
    auto submit = [&] {
        ++submitted;
        const Json arguments = Json::parse(page);
        s.session->submit(OperationRequest::fromJson(arguments), [&](OperationResult r) {
            ++answered;
            if (r.statusCode != 0) ++f.failures;
            bytes += r.result.dump().size();
        });
    };
    const double cpuStart = selfCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    while (answered < count) {
        while (submitted < count && submitted - answered < inFlight) submit();
        const int before = answered;
        s.session->poll();
        s.drain();
        if (answered == before) waitForServer(s);
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
            f.note = "timed out";
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.opsPerSecond = answered / seconds;
    f.cpuUsPerOp = answered ? (selfCpuSeconds() - cpuStart) * 1e6 / answered : 0;
    if (bytes == 0) f.note = "no result text";
    return f;
}

// node-opcua's client in a process of its own; the server's CPU time is taken over its timed part alone.
Figures runNode(pid_t server, const std::string &url, const std::string &nodeId, int count, int inFlight) {
    Figures f;
    const SyncDirectory sync;
    if (!sync.valid()) {
        f.note = "no sync directory";
        return f;
    }
    zo::interop::ProcessResult result;
    std::thread process([&] {
        zo::interop::NodeRunOptions options;
        options.timeout = std::chrono::seconds(180);
        result = zo::interop::runNodeScript(std::string(ZO_BENCH_DIR) + "/bench_reads_node.mjs",
                                            {zo::interop::interopDir().string(), url, nodeId, std::to_string(count),
                                             std::to_string(inFlight), std::to_string(warmUpReads),
                                             inFlight > 1 ? "batched" : "single", sync.path()},
                                            options);
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(170);
    sync.waitFor("ready", {""}, giveUp);
    const double serverCpu = processCpuSeconds(server);
    sync.go();
    sync.waitFor("done", {""}, giveUp);
    f.serverCpuUsPerOp = (processCpuSeconds(server) - serverCpu) * 1e6 / count;
    process.join();
    try {
        const auto j = result.json();
        f.opsPerSecond = j["reads"].get<double>() / j["seconds"].get<double>();
        f.failures = j["failures"];
        f.requests = j["requests"];
        f.cpuUsPerOp = j["cpuSeconds"].get<double>() * 1e6 / j["reads"].get<double>();
    } catch (const std::exception &e) {
        f.note = std::string("node-opcua run failed: ") + e.what();
    }
    return f;
}

} // namespace

int main(int argc, char **argv) {
    int count = defaultCount;
    int rounds = defaultRounds;
    std::vector<int> inFlights{1, 16};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--count"))
            count = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--in-flight"))
            inFlights = {std::max(1, std::atoi(argv[i + 1]))};
        else if (!std::strcmp(argv[i], "--wait"))
            waitMode = !std::strcmp(argv[i + 1], "tick")   ? Wait::tick
                       : !std::strcmp(argv[i + 1], "spin") ? Wait::spin
                                                           : Wait::input;
    }
    zo::interop::PrivateServer server;
    const auto &info = server.start();
    const std::string nodeId = info.variable("Scalar.Double")["nodeId"];
    LiveSession s;
    if (!s.connect(info.endpointUrl)) {
        std::fprintf(stderr, "not connected to %s\n", info.endpointUrl.c_str());
        return 1;
    }
    runSession(s, nodeId, warmUpReads, 16);
    runSession(s, nodeId, serverWarmUpReads, 1);
    std::printf("Page Read operations: %d per round, %d rounds interleaved (order alternating), node-opcua fixture "
                "server on loopback, load average %.2f\n",
                count, rounds, loadAverage());
    for (const int inFlight : inFlights) {
        std::vector<double> ours, theirs, oursCpu, theirsCpu, oursServer, theirsServer;
        if (inFlight == 1)
            std::printf("in flight 1 on both sides, one single-node Read per operation (the headline):\n");
        else
            std::printf("in flight %d on both sides, batched on both: the session merges the concurrent operations "
                        "into one Read, node-opcua's client sends one Read of %d nodes at a time:\n",
                        inFlight, inFlight);
        for (int r = 0; r < rounds; ++r) {
            Figures a, b;
            auto runA = [&] {
                a = withServerCpu(server.pid(), count, [&] { return runSession(s, nodeId, count, inFlight); });
            };
            auto runB = [&] { b = runNode(server.pid(), info.endpointUrl, nodeId, count, inFlight); };
            if (r % 2 == 0) {
                runA();
                runB();
            } else {
                runB();
                runA();
            }
            std::printf("  round %d (load %.1f)  session %7.0f ops/s %6.1f us CPU/op, server %6.1f us/op (failures "
                        "%llu) %s | node-opcua client %7.0f ops/s in %llu Reads %6.1f us CPU/op, server %6.1f us/op "
                        "(failures %llu) %s\n",
                        r + 1, loadAverage(), a.opsPerSecond, a.cpuUsPerOp, a.serverCpuUsPerOp,
                        static_cast<unsigned long long>(a.failures), a.note.c_str(), b.opsPerSecond,
                        static_cast<unsigned long long>(b.requests), b.cpuUsPerOp, b.serverCpuUsPerOp,
                        static_cast<unsigned long long>(b.failures), b.note.c_str());
            ours.push_back(a.opsPerSecond);
            theirs.push_back(b.opsPerSecond);
            oursCpu.push_back(a.cpuUsPerOp);
            theirsCpu.push_back(b.cpuUsPerOp);
            oursServer.push_back(a.serverCpuUsPerOp);
            theirsServer.push_back(b.serverCpuUsPerOp);
        }
        const double m = median(ours), n = median(theirs);
        std::printf("  median   %d operations per side: session %7.0f ops/s | node-opcua client %7.0f ops/s | ratio "
                    "%.2f%s\n",
                    count, m, n, n > 0 ? m / n : 0, inFlight == 1 ? " (headline)" : " (both batched)");
        const double mc = median(oursCpu), nc = median(theirsCpu);
        std::printf("  median   client CPU per operation: session %.1f us | node-opcua client %.1f us | ratio %.2f\n",
                    mc, nc, mc > 0 ? nc / mc : 0);
        // What set each figure: a side whose wall time per operation is close to the server's CPU time per
        // operation waits for the server; one whose client CPU time per operation is close to it is busy itself.
        auto limit = [&](double opsPerSecond, double clientUs, double serverUs) {
            const double wallUs = opsPerSecond > 0 ? 1e6 / opsPerSecond : 0;
            const bool crowded = loadAverage() >= std::thread::hardware_concurrency();
            const char *what = serverUs >= 0.7 * wallUs   ? "the server (busy for most of each operation)"
                               : clientUs >= 0.7 * wallUs ? "the client's own CPU time"
                               : crowded ? "the machine's other work (load average above the core count)"
                                         : "round-trip latency (neither side busy all the time)";
            std::printf("%.0f us per operation, server CPU %.0f us, client CPU %.0f us: limited by %s", wallUs,
                        serverUs, clientUs, what);
        };
        std::printf("  limits   session: ");
        limit(m, mc, median(oursServer));
        std::printf("\n           node-opcua client: ");
        limit(n, nc, median(theirsServer));
        std::printf("\n");
    }
    const char *waiting = waitMode == Wait::input
                              ? "when its client's descriptor is readable or after 4 ms, as the host does"
                          : waitMode == Wait::tick ? "every 4 ms only (a host tick without descriptor watches)"
                                                   : "after 20 us pauses (a busy host)";
    std::printf("Notes: one node-opcua server process (single-threaded JavaScript) answers both sides.\n"
                "While it waits, the session is polled %s.\n"
                "Server CPU per operation is taken over each side's timed part alone (both clients warmed up).\n",
                waiting);
    return 0;
}
