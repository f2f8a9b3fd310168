// Read throughput and latency of the stack's client against a node-opcua server, side by side with
// node-opcua's own client doing the same reads in the same run (rate x: our reads per second over
// theirs; cpu x: their client CPU time per read over ours; writes: the writes to the socket per read, sendmsg
// calls for ours, socket writes and writevs for node-opcua's), and the client's memory over a long run.
// Each client reads for the same warm-up time before its timed window.
//
//   stack_bench_client [--endpoint URL] [--node NODEID] [--seconds S] [--levels 1,16,256]
//                      [--memory-seconds S]
//
// Without --endpoint a private node-opcua fixture server is started for the run.
#include <ua/client.h>

#include "interop_support.hpp"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {
// Grows for the whole life of the process; runOurs takes the difference between two loads, so the
// absolute value never matters.
std::atomic<size_t> sendCalls{0};
} // namespace

// Every sendmsg of the process (the client's writes) is counted on its way to the C library's.
extern "C" ssize_t sendmsg(int fd, const struct msghdr *message, int flags) {
    using Real = ssize_t (*)(int, const struct msghdr *, int);
    // RTLD_NEXT finds the next definition after this one in the search order; calling sendmsg by
    // name here would recurse into this wrapper. The static makes the lookup happen once.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendmsg"));
    sendCalls.fetch_add(1, std::memory_order_relaxed);
    return real(fd, message, flags);
}

namespace {

using Clock = std::chrono::steady_clock;
// 262144 samples. The cap bounds the memory that latencies take, so that a long run does not grow
// by its own bookkeeping.
constexpr size_t kLatencyRing = 1 << 18;
// Reads at the level before each client's timed window: node-opcua's JIT compiles its read path here.
constexpr double kWarmUpSeconds = 1.0;

// User plus system time of this process, all threads included. Child processes are not part of
// RUSAGE_SELF, so the node-opcua client's work does not land on our side.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// State of one window, shared by all its slots. It lives on the stack of runOurs while pending
// requests point to it through their Slot, so it must outlive the last response.
struct Run {
    UA_Client *client = nullptr;
    UA_ReadRequest request;
    UA_ReadValueId rvi;
    // Requests the client accepted whose callback has not run yet; the drain at the end of runOurs
    // waits for this to reach 0.
    size_t inFlight = 0;
    bool stopping = false;
    size_t reads = 0;
    size_t failures = 0;
    std::vector<double> latenciesMs; // a ring of the most recent latencies
    // Stays 0 until the ring is full, then selects the oldest entry modulo the ring size: sample
    // 262145 overwrites index 0, the next one index 1.
    size_t latencyNext = 0;
    std::vector<Clock::time_point> started; // by slot
};

// One chain of reads, each issued when the previous one is answered. A slot has at most one read
// outstanding, so a single start time per slot is enough.
struct Slot {
    Run *run;
    size_t index;
};

void issue(Run &run, Slot *slot);

// Runs inside UA_Client_run_iterate and keeps the load constant: each answer, good or bad,
// triggers the slot's next read until the window is stopping.
void onResponse(UA_Client *, void *userdata, UA_UInt32, void *response) {
    auto *slot = static_cast<Slot *>(userdata);
    Run &run = *slot->run;
    auto *r = static_cast<UA_ReadResponse *>(response);
    // The size is checked before results[0] is touched. A read counts only if both the service and
    // the single value are good; failed reads add no latency.
    if (r->responseHeader.serviceResult == UA_STATUSCODE_GOOD && r->resultsSize == 1 &&
        r->results[0].status == UA_STATUSCODE_GOOD) {
        run.reads++;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - run.started[slot->index]).count();
        if (run.latenciesMs.size() < kLatencyRing)
            run.latenciesMs.push_back(ms);
        else
            run.latenciesMs[run.latencyNext++ % kLatencyRing] = ms;
    } else {
        run.failures++;
    }
    run.inFlight--;
    if (!run.stopping)
        issue(run, slot);
}

// A refused request counts as a failure and leaves inFlight alone, so the drain does not wait for
// it. The clock is read before the call, so encoding and sending are part of the latency.
void issue(Run &run, Slot *slot) {
    run.started[slot->index] = Clock::now();
    if (__UA_Client_AsyncService(run.client, &run.request, &UA_TYPES[UA_TYPES_READREQUEST], onResponse,
                                 &UA_TYPES[UA_TYPES_READRESPONSE], slot, nullptr) == UA_STATUSCODE_GOOD)
        run.inFlight++;
    else
        run.failures++;
}

// Resident size from the kernel's status file, or -1 without a VmRSS line. std::stol skips the
// blanks after the colon and stops at the unit: "VmRSS:   5120 kB" gives 5120.
long rssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Takes a copy because it sorts; the caller's order is untouched. The index is p times the size,
// rounded down and clamped to the last element: 4 values at 0.5 give index 2, the third smallest.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Result {
    double perSecond = 0, p50 = 0, p99 = 0, cpuUsPerRead = 0, writesPerRead = 0;
    size_t failures = 0;
};

// What our client did in one or more windows, summed.
struct Tally {
    // Raw sums and samples are kept instead of finished figures, because percentiles of two
    // windows cannot be combined afterwards.
    size_t reads = 0, failures = 0, writes = 0;
    double seconds = 0, cpu = 0;
    std::vector<double> latenciesMs;

    // Zero reads or zero seconds yield 0 instead of a division by zero. For example, 0.5 s of CPU
    // over 10000 reads is 50 us per read.
    Result result() const {
        Result r;
        r.perSecond = seconds > 0 ? static_cast<double>(reads) / seconds : 0;
        r.p50 = percentile(latenciesMs, 0.5);
        r.p99 = percentile(latenciesMs, 0.99);
        r.failures = failures;
        r.cpuUsPerRead = reads ? cpu * 1e6 / static_cast<double>(reads) : 0;
        r.writesPerRead = reads ? static_cast<double>(writes) / static_cast<double>(reads) : 0;
        return r;
    }
};

// Keeps `level` reads in flight for `seconds` and adds the window to the tally; memory samples every 5 s when
// sampleMemory.
void runOurs(UA_Client *client, const UA_NodeId &node, size_t level, double seconds, bool sampleMemory,
             Tally &tally) {
    Run run;
    run.client = client;
    UA_ReadValueId_init(&run.rvi);
    // A plain struct copy: a string identifier stays owned by the caller, so the request is never
    // cleared here and the node must outlive the call.
    run.rvi.nodeId = node;
    run.rvi.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_ReadRequest_init(&run.request);
    run.request.nodesToRead = &run.rvi;
    run.request.nodesToReadSize = 1;
    run.started.resize(level);
    run.latenciesMs.reserve(kLatencyRing);
    // Sized once and never resized, since the addresses of its elements are handed out as callback
    // userdata.
    std::vector<Slot> slots(level);
    const size_t writesStart = sendCalls.load();
    const double cpuStart = cpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (size_t i = 0; i < level; ++i) {
        slots[i] = Slot{&run, i};
        issue(run, &slots[i]);
    }
    auto nextSample = start;
    // The 1 ms wait in each iteration keeps the end of the window and the sample times checked
    // often, even when no answer arrives.
    while (Clock::now() < end) {
        UA_Client_run_iterate(client, 1);
        if (sampleMemory && Clock::now() >= nextSample) {
            std::printf("  memory after %5.1f s: %ld KiB resident, %zu reads\n",
                        std::chrono::duration<double>(Clock::now() - start).count(), rssKiB(), run.reads);
            std::fflush(stdout);
            // Advances from the planned time, not from now, so that late samples do not shift the
            // later ones.
            nextSample += std::chrono::seconds(5);
        }
    }
    // Time, CPU and writes are taken before the drain, so waiting for the last answers does not
    // count.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuStart;
    const size_t writes = sendCalls.load() - writesStart;
    // Must be set before the drain, or every answer would issue a new read and inFlight would
    // never reach 0. Returning earlier would leave callbacks with pointers into this dead stack
    // frame.
    run.stopping = true;
    while (run.inFlight > 0)
        UA_Client_run_iterate(client, 10);
    tally.reads += run.reads;
    tally.failures += run.failures;
    tally.seconds += elapsed;
    tally.cpu += cpu;
    tally.writes += writes;
    tally.latenciesMs.insert(tally.latenciesMs.end(), run.latenciesMs.begin(), run.latenciesMs.end());
}

Result runOurs(UA_Client *client, const UA_NodeId &node, size_t level, double seconds, bool sampleMemory) {
    Tally tally;
    runOurs(client, node, level, seconds, sampleMemory, tally);
    return tally.result();
}

Result runNode(const std::string &endpoint, const std::string &node, size_t level, double seconds, double warmUp) {
    zo::interop::NodeRunOptions options;
    // The window and the warm-up plus a minute of slack: 5 s and 1 s give 66000 ms.
    options.timeout = std::chrono::milliseconds(static_cast<long>((seconds + warmUp) * 1000) + 60000);
    const std::string script = std::string(ZO_BENCH_SOURCE_DIR) + "/bench_client_node.mjs";
    auto res = zo::interop::runNodeScript(script,
                                          {zo::interop::interopDir().string(), endpoint, node, std::to_string(level),
                                           std::to_string(seconds), std::to_string(warmUp)},
                                          options);
    Result r;
    // A failed script does not end the benchmark: the row shows zeros and one failure, and main
    // prints 0.00 for both ratios.
    if (res.exitCode != 0) {
        std::fprintf(stderr, "node-opcua client failed: %s\n", res.describe().c_str());
        r.failures = 1;
        return r;
    }
    auto doc = nlohmann::json::parse(res.out);
    r.perSecond = doc["reads"].get<double>() / doc["seconds"].get<double>();
    // In the script's JSON this array holds two finished percentiles, p50 and then p99, not raw
    // samples.
    r.p50 = doc["latenciesMs"][0].get<double>();
    r.p99 = doc["latenciesMs"][1].get<double>();
    r.cpuUsPerRead = doc["cpuUsPerRead"].get<double>();
    r.writesPerRead = doc["writesPerRead"].get<double>();
    return r;
}

} // namespace

int main(int argc, char **argv) {
    std::string endpoint, node;
    double seconds = 5, memorySeconds = 60;
    std::vector<size_t> levels{1, 16, 256};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument by advancing the loop's own i, so the value is not
        // parsed as an option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value after %s\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--endpoint")
            endpoint = next();
        else if (a == "--node")
            node = next();
        else if (a == "--seconds")
            seconds = std::stod(next());
        else if (a == "--memory-seconds")
            memorySeconds = std::stod(next());
        else if (a == "--levels") {
            // The given list replaces the default one. Its last entry also sets the load of the
            // memory run.
            levels.clear();
            std::stringstream ss(next());
            std::string item;
            while (std::getline(ss, item, ','))
                levels.push_back(std::stoul(item));
        } else {
            std::fprintf(stderr, "usage: %s [--endpoint URL] [--node NODEID] [--seconds S] [--levels 1,16,256] "
                                 "[--memory-seconds S]\n",
                         argv[0]);
            return 2;
        }
    }
    // Declared outside the if so that the private server lives until main returns, after the
    // client has disconnected.
    std::unique_ptr<zo::interop::PrivateServer> server;
    if (endpoint.empty()) {
        server = std::make_unique<zo::interop::PrivateServer>();
        const auto &info = server->start();
        endpoint = info.endpointUrl;
        if (node.empty())
            node = info.variable("Writable")["nodeId"].get<std::string>();
    }
    // Reached only with --endpoint and no --node; the standard server status node needs no
    // knowledge of that server's own address space.
    if (node.empty())
        node = "i=2258"; // Server_ServerStatus_CurrentTime

    UA_ClientConfig cfg;
    // UA_ClientConfig_setDefault must not find indeterminate fields in the struct.
    std::memset(&cfg, 0, sizeof cfg);
    UA_ClientConfig_setDefault(&cfg);
    // The context carries the log level itself as an integer, not an address. The logger exists
    // only once the defaults are set.
    cfg.logging->context = reinterpret_cast<void *>(static_cast<uintptr_t>(UA_LOGLEVEL_ERROR));
    cfg.timeout = 20000;
    UA_Client *client = UA_Client_newWithConfig(&cfg);
    if (UA_Client_connect(client, endpoint.c_str()) != UA_STATUSCODE_GOOD) {
        std::fprintf(stderr, "cannot connect to %s\n", endpoint.c_str());
        UA_Client_delete(client);
        return 1;
    }
    UA_NodeId nodeId;
    if (UA_NodeId_parse(&nodeId, UA_STRING(const_cast<char *>(node.c_str()))) != UA_STATUSCODE_GOOD) {
        std::fprintf(stderr, "bad node id %s\n", node.c_str());
        return 2;
    }
    std::printf("Read of %s at %s, %.0f s per client and level (ours in two halves around node-opcua's); each client\n"
                "warmed up %.1f s at the level first\n",
                node.c_str(), endpoint.c_str(), seconds, std::min(kWarmUpSeconds, seconds));
    std::printf("%9s | %13s %8s %8s %8s %7s | %13s %8s %8s %8s %7s | %6s %6s\n", "in flight", "stack reads/s", "p50 ms",
                "p99 ms", "cpu us", "writes", "node-opcua/s", "p50 ms", "p99 ms", "cpu us", "writes", "rate x",
                "cpu x");
    for (size_t level : levels) {
        // Both clients are warmed up alike at this level before their window. Ours reads half its time before
        // node-opcua's window and half after it, so that a drift of the machine or the server hits both sides.
        const double warmUp = std::min(kWarmUpSeconds, seconds);
        (void)runOurs(client, nodeId, level, warmUp, false);
        // Both halves go into this one tally, so our measured time adds up to the same seconds as
        // node-opcua's; the warm-up run's figures are dropped.
        Tally tally;
        runOurs(client, nodeId, level, seconds / 2, false, tally);
        const Result theirs = runNode(endpoint, node, level, seconds, warmUp);
        runOurs(client, nodeId, level, seconds / 2, false, tally);
        const Result ours = tally.result();
        // The ratios are inverted to each other so that above 1 favours the stack in both: 20000
        // against 10000 reads/s and 50 against 100 us each print 2.00.
        std::printf("%9zu | %13.0f %8.3f %8.3f %8.1f %7.3f | %13.0f %8.3f %8.3f %8.1f %7.3f | %6.2f %6.2f\n", level,
                    ours.perSecond, ours.p50, ours.p99, ours.cpuUsPerRead, ours.writesPerRead, theirs.perSecond,
                    theirs.p50, theirs.p99, theirs.cpuUsPerRead, theirs.writesPerRead,
                    theirs.perSecond > 0 ? ours.perSecond / theirs.perSecond : 0.0,
                    ours.cpuUsPerRead > 0 ? theirs.cpuUsPerRead / ours.cpuUsPerRead : 0.0);
        if (ours.failures || theirs.failures)
            std::printf("          failures: stack %zu, node-opcua %zu\n", ours.failures, theirs.failures);
        std::fflush(stdout);
    }
    // --memory-seconds 0 skips this part.
    if (memorySeconds > 0) {
        std::printf("Memory over %.0f s at %zu in flight:\n", memorySeconds, levels.back());
        const Result r = runOurs(client, nodeId, levels.back(), memorySeconds, true);
        std::printf("  %.0f reads/s, final %ld KiB resident\n", r.perSecond, rssKiB());
    }
    // Only after the last run, as the requests borrow this id.
    UA_NodeId_clear(&nodeId);
    UA_Client_disconnect(client);
    UA_Client_delete(client);
    return 0;
}
