// Server benchmark (prints figures; not a test): start-up time with namespace 0, and Read service
// throughput of our server and of node-opcua's server under the same load from the same node-opcua
// clients (server-check.mjs readloop: 8 requests in flight, 100 values per request, per process).
//
//   build/tests/stack/stack_server_bench [seconds per run, default 5] [client processes, default 4]
#include <ua/server.h>

#include "interop_support.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

UA_UInt16 freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

double readOnce(const std::string &endpoint, const std::string &node, int seconds) {
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(seconds + 120);
    auto r = zo::interop::runNodeScript("server-check.mjs",
                                        {"--endpoint", endpoint, "--check", "readloop", "--seconds",
                                         std::to_string(seconds), "--batch", "100", "--inflight", "8", "--node", node},
                                        options);
    auto j = r.json();
    if (!j.value("ok", false)) {
        std::fprintf(stderr, "%s\n", r.describe().c_str());
        return 0;
    }
    return j["result"]["perSecond"].get<double>();
}

// Several client processes at once, so that the client side is not what limits the figure.
double readThroughput(const std::string &endpoint, const std::string &node, int seconds, int clients) {
    std::vector<double> rates(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; i++)
        threads.emplace_back([&, i] { rates[static_cast<size_t>(i)] = readOnce(endpoint, node, seconds); });
    for (auto &t : threads) t.join();
    double sum = 0;
    for (double r : rates) sum += r;
    return sum;
}

} // namespace

int main(int argc, char **argv) {
    int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    int clients = argc > 2 ? std::atoi(argv[2]) : 4;

    // Start-up: creating a server loads namespace 0 from the embedded NodeSet2 document.
    const int runs = 5;
    double wall = 0, cpu = 0;
    for (int i = 0; i < runs; i++) {
        double c0 = cpuMs();
        auto t0 = std::chrono::steady_clock::now();
        UA_Server *s = UA_Server_new();
        auto t1 = std::chrono::steady_clock::now();
        double c1 = cpuMs();
        UA_Server_delete(s);
        wall += std::chrono::duration<double, std::milli>(t1 - t0).count();
        cpu += c1 - c0;
    }
    std::printf("start-up with namespace 0: %.1f ms wall, %.1f ms CPU (mean of %d)\n", wall / runs, cpu / runs, runs);

    // Our server, on its own thread.
    UA_UInt16 port = freePort();
    UA_ServerConfig config;
    std::memset(&config, 0, sizeof(config));
    UA_ServerConfig_setMinimal(&config, port, nullptr);
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    UA_String_clear(&config.serverUrls[0]);
    config.serverUrls[0] = UA_String_fromChars(url.c_str());
    UA_Server *server = UA_Server_newWithConfig(&config);
    UA_VariableAttributes a = UA_VariableAttributes_default;
    UA_Double d = 42.0;
    UA_Variant_setScalar(&a.value, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
    a.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    UA_Server_addVariableNode(server, UA_NODEID_STRING(1, const_cast<char *>("Double")),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER), UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                              UA_QUALIFIEDNAME(1, const_cast<char *>("Double")),
                              UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr);
    UA_Server_run_startup(server);
    std::atomic<bool> running{true};
    std::thread loop([&] {
        while (running) UA_Server_run_iterate(server, true);
    });
    double ours = readThroughput(url, "ns=1;s=Double", seconds, clients);
    running = false;
    loop.join();
    UA_Server_run_shutdown(server);
    UA_Server_delete(server);

    // node-opcua's server with the same kind of variable.
    zo::interop::PrivateServer peer;
    const auto &info = peer.start();
    double theirs = readThroughput(info.endpointUrl, info.variable("Scalar.Double")["nodeId"].get<std::string>(), seconds, clients);
    peer.stop();

    std::printf("Read throughput, %d client processes, each 8 requests of 100 values in flight, %d s:\n", clients, seconds);
    std::printf("  our server:       %10.0f values/s\n", ours);
    std::printf("  node-opcua server: %10.0f values/s\n", theirs);
    if (theirs > 0) std::printf("  ratio:            %10.2f\n", ours / theirs);
    return 0;
}
