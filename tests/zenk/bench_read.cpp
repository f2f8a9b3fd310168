// Read round trips per second through zenk::Client beside the stack's client and node-opcua's client, against
// one node-opcua server in one run. Each round runs the three clients one after the other on the same work
// (a fixed number of Reads in flight for a fixed time), after a warm-up of each; the rounds interleave them.
//
//   zenk_bench_read [--seconds S] [--rounds N] [--levels 1,16]
//
// The server is a private node-opcua fixture on loopback; node-opcua's single-threaded server is what limits
// the absolute figures, and on a loaded machine the rates vary from run to run: the client CPU time per read
// (this process only) is the steadier measure of what the zenk layer adds, split into user and kernel time (the
// kernel's share, mostly the socket calls, is the same work for both clients), with the heap allocations per read.
#include <zenk/client.hpp>

#include "interop_support.hpp"

#include <ua/nodeids.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Every heap block this process allocates is counted (operator new goes through malloc).
namespace {
// Initialized at compile time, so allocations made before main, during static construction, find
// it ready. Relaxed order is enough because only the total matters.
std::atomic<unsigned long> heapAllocations{0};
}
extern "C" {
// glibc's own entry points to its allocator. The replacements below call them because calling
// malloc there would recurse; free needs no replacement, since the blocks still come from glibc.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *block, std::size_t size);
void *malloc(std::size_t size) {
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void *calloc(std::size_t count, std::size_t size) {
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void *realloc(void *block, std::size_t size) {
    // A realloc counts as one allocation, even when the block grows in place.
    heapAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace zenk;

// A snapshot of running totals; only the difference of two snapshots has a meaning.
struct Usage {
    double user = 0, system = 0;
    unsigned long allocations = 0;
};

Usage usageNow() {
    rusage ru{};
    // RUSAGE_SELF covers all threads of this process but not its child processes, which keeps
    // node-opcua's work out of the figure.
    getrusage(RUSAGE_SELF, &ru);
    return {static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) / 1e6,
            static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) / 1e6,
            heapAllocations.load(std::memory_order_relaxed)};
}

// Reads per second and this process's cost per read (the server runs in another process).
struct Figure {
    double perSecond = 0;
    double userUsPerRead = 0, systemUsPerRead = 0, allocationsPerRead = 0;
    double cpuUsPerRead() const { return userUsPerRead + systemUsPerRead; }
};

// Takes its argument by value because it sorts it. An even count averages the two middle values:
// 10, 20, 30, 40 gives 25. An empty list gives 0.
double medianOf(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Each field's median over the rounds: one slow round on a busy machine does not move it.
Figure median(const std::vector<Figure> &rounds) {
    // The member pointer picks the field, so each median is found on its own and the fields of the
    // result can come from different rounds. cpuUsPerRead() of the result is then the sum of two
    // medians.
    auto field = [&](double Figure::*f) {
        std::vector<double> v;
        for (const Figure &r : rounds) v.push_back(r.*f);
        return medianOf(v);
    };
    return {field(&Figure::perSecond), field(&Figure::userUsPerRead), field(&Figure::systemUsPerRead),
            field(&Figure::allocationsPerRead)};
}

// Turns totals into a rate and costs per read: 20000 reads in 2 s with 0.5 s of user time give
// 10000 reads/s and 25 us of user time per read.
Figure figure(std::size_t reads, double elapsed, const Usage &before, const Usage &after) {
    // No reads means all figures are 0, which avoids dividing by zero.
    if (reads == 0) return {};
    double n = static_cast<double>(reads);
    return {n / elapsed, (after.user - before.user) * 1e6 / n, (after.system - before.system) * 1e6 / n,
            static_cast<double>(after.allocations - before.allocations) / n};
}

// Discards every message, so that writing log lines does not add to the measured cost.
struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

ReadRequest readRequest(const NodeId &node) {
    ReadRequest request;
    // The array comes from the stack's allocator and the node id is a deep copy, so the request
    // does not refer to the caller's node. One request is built once and reused for every read by
    // both clients in this process.
    request.nodesToRead = static_cast<UA_ReadValueId *>(UA_new(&UA_TYPES[UA_TYPES_READVALUEID]));
    request.nodesToReadSize = 1;
    UA_copy(&node, &request.nodesToRead[0].nodeId, &UA_TYPES[UA_TYPES_NODEID]);
    request.nodesToRead[0].attributeId = UA_ATTRIBUTEID_VALUE;
    return request;
}

// ---- the stack's client ----
struct StackRun {
    // State of one run, reached by the callbacks through a pointer or reference. It must stay at
    // its address until inFlight is back to 0.
    UA_Client *client;
    const ReadRequest *request;
    std::size_t reads = 0, inFlight = 0, failures = 0;
    bool stopping = false;
};

void stackIssue(StackRun &run);
// Completion callback. Each finished read issues the next one, so the number in flight stays at
// the level the run started with until stopping is set.
void stackDone(UA_Client *, void *userdata, UA_UInt32, void *response) {
    auto &run = *static_cast<StackRun *>(userdata);
    auto *r = static_cast<UA_ReadResponse *>(response);
    // A read counts only with a response, a good service result and exactly one value result.
    if (r && r->responseHeader.serviceResult == 0 && r->resultsSize == 1)
        run.reads++;
    else
        run.failures++;
    run.inFlight--;
    if (!run.stopping) stackIssue(run);
}
void stackIssue(StackRun &run) {
    // inFlight grows only when the stack accepted the request. Counting a refused one would leave
    // the final drain waiting for a callback that never comes.
    if (__UA_Client_AsyncService(run.client, run.request, ReadRequest::dataType(), stackDone, ReadResponse::dataType(),
                                 &run, nullptr) == UA_STATUSCODE_GOOD)
        run.inFlight++;
    else
        run.failures++;
}

Figure runStack(UA_Client *client, const ReadRequest &request, std::size_t level, double seconds) {
    StackRun run{client, &request};
    // Taken before the first requests go out, so the cost of issuing them is included.
    Usage before = usageNow();
    for (std::size_t i = 0; i < level; ++i) stackIssue(run);
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) UA_Client_run_iterate(client, 1);
    // The real duration is used instead of the requested one, because the last iteration can run
    // past the deadline.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Usage after = usageNow();
    // Set before draining, otherwise each callback would issue another read and the loop would not
    // end. The drain itself is required because the callbacks use the local run.
    run.stopping = true;
    while (run.inFlight > 0) UA_Client_run_iterate(client, 10);
    return figure(run.reads, elapsed, before, after);
}

// ---- zenk::Client ----
struct ZenkRun {
    Client *client;
    const ReadRequest *request;
    std::size_t reads = 0, inFlight = 0, failures = 0;
    bool stopping = false;
};

void zenkIssue(ZenkRun &run) {
    // Raised before the call, so the count is already right when the continuation lowers it,
    // however soon that runs.
    run.inFlight++;
    // The continuation holds a reference to the caller's run and does the same job as stackDone:
    // count, lower inFlight, then issue the next read unless the run is stopping.
    run.client->readAsync(*run.request).then([&run](Result<ReadResponse> r) {
        if (r.hasValue() && r.value().responseHeader.serviceResult.isGood())
            run.reads++;
        else
            run.failures++;
        run.inFlight--;
        if (!run.stopping) zenkIssue(run);
    });
}

Figure runZenk(Client &client, const ReadRequest &request, std::size_t level, double seconds) {
    // The steps and the iteration timeouts match runStack, so that the two figures differ by the
    // client and not by the way it is driven. A change to one function belongs in the other too.
    ZenkRun run{&client, &request};
    Usage before = usageNow();
    for (std::size_t i = 0; i < level; ++i) zenkIssue(run);
    auto start = Clock::now();
    auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) client.runIterate(1);
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    Usage after = usageNow();
    // As in runStack, stopping comes first and the drain keeps run alive until the last
    // continuation has finished.
    run.stopping = true;
    while (run.inFlight > 0) client.runIterate(10);
    return figure(run.reads, elapsed, before, after);
}

// ---- node-opcua's client ----
double runNode(const std::string &endpoint, const std::string &node, std::size_t level, double seconds) {
    zo::interop::NodeRunOptions options;
    // In milliseconds, with a minute beyond the run for starting the process and connecting: 0.5 s
    // gives 60500.
    options.timeout = std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 60000);
    auto result = zo::interop::runNodeScript(
        std::string(ZO_NODE_BENCH_CLIENT),
        {zo::interop::interopDir().string(), endpoint, node, std::to_string(level), std::to_string(seconds)}, options);
    // A failed client reports 0, which enters the median as a round of its own.
    if (result.exitCode != 0) {
        std::fprintf(stderr, "node-opcua client failed: %s\n", result.describe().c_str());
        return 0;
    }
    // The script's standard output has to be one JSON document; other text in it makes the parse
    // throw. The rate uses the duration the script measured, not the requested one.
    auto doc = nlohmann::json::parse(result.out);
    return doc.at("reads").get<double>() / doc.at("seconds").get<double>();
}

} // namespace

int main(int argc, char **argv) {
    double seconds = 2;
    int rounds = 3;
    std::vector<std::size_t> levels{1, 16};
    // Options come in pairs of name and value. An unknown name is skipped together with its value,
    // and a last name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--seconds")
            seconds = std::stod(argv[i + 1]);
        else if (a == "--rounds")
            rounds = std::stoi(argv[i + 1]);
        else if (a == "--levels") {
            levels.clear();
            std::string list = argv[i + 1];
            // For "1,16" the first pass finds the comma at 1, reads 1 and moves p to 2; the second
            // finds no comma, reads 16 up to the end and sets p to the length, which ends the
            // loop.
            for (std::size_t p = 0; p < list.size();) {
                std::size_t q = list.find(',', p);
                levels.push_back(std::stoul(list.substr(p, q - p)));
                p = q == std::string::npos ? list.size() : q + 1;
            }
        }
    }
    // Declared before the zenk client and so destroyed after it; the server outlives both clients.
    zo::interop::PrivateServer server;
    const auto &info = server.start();
    NodeId node(info.nodeId("ReadOnly"));
    ReadRequest request = readRequest(node);

    UA_ClientConfig raw;
    // The default setup looks at fields that are already set, so the config has to start from
    // zeros.
    std::memset(&raw, 0, sizeof raw);
    UA_ClientConfig_setDefault(&raw);
    // The stack's default logger keeps its minimum level in the context pointer, so this silences
    // all messages below fatal. It has to follow UA_ClientConfig_setDefault, which creates the
    // logger.
    raw.logging->context = reinterpret_cast<void *>(static_cast<uintptr_t>(UA_LOGLEVEL_FATAL));
    // The client takes over the contents of raw, which is not cleared separately; UA_Client_delete
    // releases them.
    UA_Client *stack = UA_Client_newWithConfig(&raw);
    if (UA_Client_connect(stack, info.endpointUrl.c_str()) != UA_STATUSCODE_GOOD) return 1;
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    Client zenkClient(info.endpointUrl.c_str(), std::move(config));
    zenkClient.connect();

    std::printf("Read round trips per second against node-opcua %s (ReadOnly, %g s per run, %d rounds, medians)\n",
                info.endpointUrl.c_str(), seconds, rounds);
    for (std::size_t level : levels) {
        // Warm-up is repeated for each level and its figures are dropped, so no measured round
        // starts cold.
        runStack(stack, request, level, 0.5); // warm-up
        runZenk(zenkClient, request, level, 0.5);
        runNode(info.endpointUrl, info.nodeId("ReadOnly"), level, 0.5);
        std::vector<Figure> stackRounds, zenkRounds;
        std::vector<double> nodeRounds;
        for (int r = 0; r < rounds; ++r) {
            stackRounds.push_back(runStack(stack, request, level, seconds));
            zenkRounds.push_back(runZenk(zenkClient, request, level, seconds));
            nodeRounds.push_back(runNode(info.endpointUrl, info.nodeId("ReadOnly"), level, seconds));
        }
        Figure s = median(stackRounds), z = median(zenkRounds);
        double n = medianOf(nodeRounds);
        // With 10000 reads/s for the stack and 9000 for zenk this prints 90.0%. A stack rate of 0
        // prints 0.0 instead of dividing by it.
        std::printf("  %3zu in flight: stack %8.0f/s  zenk %8.0f/s (%.1f%% of stack)  node-opcua %8.0f/s\n", level,
                    s.perSecond, z.perSecond, s.perSecond > 0 ? 100.0 * z.perSecond / s.perSecond : 0.0, n);
        // Here the percentage is a difference: 22 us against 20 us prints +10.0%, so a positive
        // number means zenk costs more.
        std::printf("                 client CPU per read: stack %.2f us (user %.2f, kernel %.2f), zenk %.2f us (user "
                    "%.2f, kernel %.2f): zenk %+.1f%%\n",
                    s.cpuUsPerRead(), s.userUsPerRead, s.systemUsPerRead, z.cpuUsPerRead(), z.userUsPerRead,
                    z.systemUsPerRead, s.cpuUsPerRead() > 0 ? 100.0 * (z.cpuUsPerRead() / s.cpuUsPerRead() - 1) : 0.0);
        std::printf("                 heap allocations per read: stack %.1f, zenk %.1f\n", s.allocationsPerRead,
                    z.allocationsPerRead);
        // Shows each level as soon as it is done, even when the output goes to a pipe or file and
        // is fully buffered.
        std::fflush(stdout);
    }
    zenkClient.disconnect();
    UA_Client_disconnect(stack);
    UA_Client_delete(stack);
    return 0;
}
