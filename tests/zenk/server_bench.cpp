// Benchmark (prints figures; not a test): method calls and Value reads per second that node-opcua's client gets
// from a zenk::Server and from the bare stack server with the same nodes, in interleaved rounds.
//   build/tests/zenk/zenk_server_bench [--seconds S] [--rounds N] [--inflight N]
#include "server_test_util.hpp"

#include "interop_support.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace zenk;
using namespace zenk_server_test;

// Reads both inputs as doubles without a check of its own, so it depends on the stack having
// matched the arguments to the two Double inputs that populateBare declares. The result is a heap
// copy, since sum ends with the call.
UA_StatusCode bareAdd(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *, void *,
                      size_t, const UA_Variant *input, size_t, UA_Variant *output) {
    UA_Double sum = *static_cast<UA_Double *>(input[0].data) + *static_cast<UA_Double *>(input[1].data);
    return UA_Variant_setScalarCopy(&output[0], &sum, &UA_TYPES[UA_TYPES_DOUBLE]);
}

// Plain assignment of the type id is enough because Double's id is numeric and owns no memory.
// Value rank -1 declares a scalar.
std::vector<Argument> doubles(std::size_t n) {
    std::vector<Argument> out(n);
    for (auto &a : out) {
        static_cast<UA_Argument &>(a).dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        a.valueRank = -1;
    }
    return out;
}

VariableAttributes doubleVariable() {
    VariableAttributes attributes;
    Variant value = doubleValue(42);
    UA_Variant_copy(&value, &attributes.value);
    return attributes;
}

// One server of either kind, iterated by its own thread.
struct Running {
    // Atomic because main clears it while the loop thread reads it between two iterations.
    std::atomic<bool> running{true};
    std::thread loop;
    std::string url;
    // The flag must fall before the join, or the loop would never end. After main's own join the
    // thread is no longer joinable and this does nothing more.
    ~Running() {
        running = false;
        if (loop.joinable()) loop.join();
    }
};

// The bare server starts from the stack's default records, as a program on the stack alone would.
void populateBare(UA_Server *server) {
    VariableAttributes attributes(UA_VariableAttributes_default);
    Variant value = doubleValue(42);
    UA_Variant_copy(&value, &attributes.value);
    static_cast<UA_VariableAttributes &>(attributes).dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    UA_Server_addVariableNode(server, UA_NODEID_STRING(1, const_cast<char *>("Double")),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                              UA_QUALIFIEDNAME(1, const_cast<char *>("Double")),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr, nullptr);
    // The counts must match bareAdd, which reads input[0] and input[1] and writes output[0].
    auto in = doubles(2);
    auto out = doubles(1);
    MethodAttributes method(UA_MethodAttributes_default);
    UA_Server_addMethodNode(server, UA_NODEID_STRING(1, const_cast<char *>("Add")),
                            UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                            UA_QUALIFIEDNAME(1, const_cast<char *>("Add")), method, bareAdd, 2, in.data(), 1,
                            out.data(), nullptr, nullptr);
}

// Uses the same string node ids, ns=1;s=Double and ns=1;s=Add, as populateBare, because load runs
// one script against both servers.
void populateZenk(Server &server) {
    server.addVariableNode(NodeId(0, UA_NS0ID_OBJECTSFOLDER), NodeId(0, UA_NS0ID_ORGANIZES), QualifiedName(1, "Double"),
                           doubleVariable(), NodeId(0, UA_NS0ID_BASEDATAVARIABLETYPE), NodeId(1, String("Double")));
    auto in = doubles(2);
    auto out = doubles(1);
    server.addMethod(
        NodeId(0, UA_NS0ID_OBJECTSFOLDER), NodeId(0, UA_NS0ID_HASCOMPONENT), QualifiedName(1, "Add"),
        MethodAttributes(),
        [](Server &, Server::MethodCall call, span<const Variant> inputs) {
            array<Variant> outputs;
            outputs.append(doubleValue(inputs[0].scalar<double>() + inputs[1].scalar<double>()));
            call.complete(std::move(outputs), UA_STATUSCODE_GOOD);
        },
        in, out, MethodNodeOptions(NodeId(1, String("Add"))));
}

// Runs the node script once and returns its perSecond figure. The process gets 60 s more than the
// measured time, so 3 s of load may take 63 s. A failed run is printed to stderr and returns 0,
// which then enters the median like another sample.
double load(const std::string &url, const char *mode, int seconds, int inflight) {
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(seconds + 60);
    auto r = zo::interop::runNodeScript("zenk-server-load.mjs",
                                        {"--endpoint", url, "--mode", mode, "--seconds", std::to_string(seconds),
                                         "--inflight", std::to_string(inflight)},
                                        options);
    auto j = r.json();
    if (!j.value("ok", false)) {
        std::fprintf(stderr, "%s\n", r.describe().c_str());
        return 0;
    }
    return j["result"]["perSecond"].get<double>();
}

// Takes its own copy to sort. An odd count gives the middle value; an even one the upper of the
// two middle values: {1, 2, 3, 4} picks index 2, so 3. No samples give 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

} // namespace

int main(int argc, char **argv) {
    int seconds = 3, rounds = 3, inflight = 8;
    // Arguments are read in pairs. A last key without a value is ignored, as is an unknown key
    // together with its value; text that is no number becomes 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string key = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (key == "--seconds")
            seconds = value;
        else if (key == "--rounds")
            rounds = value;
        else if (key == "--inflight")
            inflight = value;
    }

    // The bare stack server.
    UA_UInt16 barePort = freePort();
    UA_ServerConfig bareConfig;
    std::memset(&bareConfig, 0, sizeof(bareConfig));
    // The same quiet logger as the zenk server's, installed before the defaults so that every component uses it.
    bareConfig.logging = new UA_Logger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    UA_ServerConfig_setMinimal(&bareConfig, barePort, nullptr);
    // The default URL is freed before its slot takes the loopback one; the configuration owns the
    // new string.
    UA_String_clear(&bareConfig.serverUrls[0]);
    std::string bareUrl = "opc.tcp://127.0.0.1:" + std::to_string(barePort);
    bareConfig.serverUrls[0] = UA_String_fromChars(bareUrl.c_str());
    // The server takes over the contents of bareConfig, which is why it is not cleared here.
    UA_Server *bare = UA_Server_newWithConfig(&bareConfig);
    populateBare(bare);
    UA_Server_run_startup(bare);
    Running bareLoop;
    bareLoop.url = bareUrl;
    bareLoop.loop = std::thread([&] {
        while (bareLoop.running) UA_Server_run_iterate(bare, true);
    });

    // The zenk server with the same nodes.
    UA_UInt16 zenkPort = 0;
    Server zenkServer(loopbackConfig(zenkPort));
    populateZenk(zenkServer);
    zenkServer.startup();
    Running zenkLoop;
    zenkLoop.url = "opc.tcp://127.0.0.1:" + std::to_string(zenkPort);
    zenkLoop.loop = std::thread([&] {
        while (zenkLoop.running) zenkServer.runIterate(true);
    });

    std::vector<double> bareReads, zenkReads, bareCalls, zenkCalls;
    // The returned figures are dropped, so start-up cost stays out of the medians.
    load(bareLoop.url, "read", 1, inflight); // warm-up of both servers and of node
    load(zenkLoop.url, "read", 1, inflight);
    for (int r = 0; r < rounds; ++r) {
        bool zenkFirst = r % 2 == 1; // interleaved, alternating order
        for (int k = 0; k < 2; ++k) {
            // In round 0 zenkFirst is false: k = 0 gives true == false, the bare server, and k = 1
            // the zenk one. Round 1 swaps them, so neither server keeps the first place.
            bool zenk = (k == 0) == zenkFirst;
            const std::string &url = zenk ? zenkLoop.url : bareLoop.url;
            (zenk ? zenkReads : bareReads).push_back(load(url, "read", seconds, inflight));
            (zenk ? zenkCalls : bareCalls).push_back(load(url, "call", seconds, inflight));
        }
    }
    // Both loop threads end before the shutdown, so nothing iterates a server that is being taken
    // down. zenkServer is left to its destructor.
    bareLoop.running = false;
    bareLoop.loop.join();
    zenkLoop.running = false;
    zenkLoop.loop.join();
    UA_Server_run_shutdown(bare);
    UA_Server_delete(bare);

    double br = median(bareReads), zr = median(zenkReads), bc = median(bareCalls), zc = median(zenkCalls);
    std::printf(
        "zenk server benchmark: node-opcua client, %d in flight, %d s per run, %d interleaved rounds (median)\n",
        inflight, seconds, rounds);
    // A bare median of 0 prints the ratio 0 instead of dividing by it.
    std::printf("  Read values/s   bare stack %10.0f   zenk::Server %10.0f   zenk/bare %.3f\n", br, zr,
                br ? zr / br : 0);
    std::printf("  method calls/s  bare stack %10.0f   zenk::Server %10.0f   zenk/bare %.3f\n", bc, zc,
                bc ? zc / bc : 0);
    std::printf("  limits: one node-opcua client process (its own CPU use bounds the figures), shared machine, "
                "load average %s\n",
                loadAverage().c_str());
    return 0;
}
