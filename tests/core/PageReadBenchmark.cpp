// Benchmark (prints figures; not a test): 1,000 page Read operations (page JSON in, result JSON text out)
// through a workbench session to a node-opcua fixture server, against node-opcua's own client doing the same
// reads with JSON.stringify, in the same run, both warmed up, rounds interleaved: operations per second and
// each client process's CPU time per operation.
//   build/tests/core/zo_page_read_bench [--count N] [--rounds R] [--in-flight K]
#include "ServicesTestSupport.hpp"

#include <algorithm>
#include <sys/resource.h>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace zo_core_test;
using Json = nlohmann::ordered_json;

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int defaultCount = 1000;
constexpr int defaultRounds = 3;
constexpr int warmUpReads = 200;
constexpr std::chrono::microseconds idlePause{20};

struct Figures {
    double opsPerSecond = 0;
    double cpuUsPerOp = 0; // the client process's CPU time per operation
    std::uint64_t failures = 0;
    std::string note;
};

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
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    while (answered < count) {
        while (submitted < count && submitted - answered < inFlight) submit();
        const int before = answered;
        s.session->poll();
        s.drain();
        if (answered == before) std::this_thread::sleep_for(idlePause); // waiting for the server
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(120)) {
            f.note = "timed out";
            break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.opsPerSecond = answered / seconds;
    f.cpuUsPerOp = answered ? (processCpuSeconds() - cpuStart) * 1e6 / answered : 0;
    if (bytes == 0) f.note = "no result text";
    return f;
}

Figures runNode(const std::string &url, const std::string &nodeId, int count, int inFlight) {
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(180);
    auto result = zo::interop::runNodeScript(std::string(ZO_BENCH_DIR) + "/bench_reads_node.mjs",
                                             {zo::interop::interopDir().string(), url, nodeId, std::to_string(count),
                                              std::to_string(inFlight), std::to_string(warmUpReads)},
                                             options);
    Figures f;
    try {
        const auto j = result.json();
        f.opsPerSecond = j["reads"].get<double>() / j["seconds"].get<double>();
        f.failures = j["failures"];
        f.cpuUsPerOp = j["cpuSeconds"].get<double>() * 1e6 / j["reads"].get<double>();
    } catch (const std::exception &e) {
        f.note = std::string("node-opcua run failed: ") + e.what();
    }
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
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
    std::printf("Page Read operations: %d per round, %d rounds interleaved, node-opcua fixture server on loopback\n",
                count, rounds);
    for (const int inFlight : inFlights) {
        std::vector<double> ours, theirs, oursCpu, theirsCpu;
        std::printf("in flight %d:\n", inFlight);
        for (int r = 0; r < rounds; ++r) {
            const Figures a = runSession(s, nodeId, count, inFlight);
            const Figures b = runNode(info.endpointUrl, nodeId, count, inFlight);
            std::printf("  round %d  session %9.0f ops/s %6.1f us CPU/op (failures %llu) %s | node-opcua client %9.0f "
                        "ops/s %6.1f us CPU/op (failures %llu) %s\n",
                        r + 1, a.opsPerSecond, a.cpuUsPerOp, static_cast<unsigned long long>(a.failures),
                        a.note.c_str(), b.opsPerSecond, b.cpuUsPerOp, static_cast<unsigned long long>(b.failures),
                        b.note.c_str());
            oursCpu.push_back(a.cpuUsPerOp);
            theirsCpu.push_back(b.cpuUsPerOp);
            ours.push_back(a.opsPerSecond);
            theirs.push_back(b.opsPerSecond);
        }
        const double m = median(ours), n = median(theirs);
        std::printf("  median   session %9.0f ops/s | node-opcua client %9.0f ops/s | ratio %.2f\n", m, n,
                    n > 0 ? m / n : 0);
        const double mc = median(oursCpu), nc = median(theirsCpu);
        std::printf("  median   client CPU per operation: session %.1f us | node-opcua client %.1f us | ratio %.2f\n",
                    mc, nc, mc > 0 ? nc / mc : 0);
    }
    std::printf("Limits: both sides share one node-opcua server process (single-threaded JavaScript), which answers\n"
                "every Read, so operations per second are bound by that server on both sides; the client CPU time per\n"
                "operation shows each client's own cost. The session is polled here with %d us pauses while it waits;\n"
                "the program polls on its ~4 ms host tick, so with one operation in flight it would be tick-bound.\n",
                static_cast<int>(idlePause.count()));
    return 0;
}
