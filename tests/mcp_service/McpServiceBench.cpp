// MCP service benchmark: tools/call "read_node" round trips per second from MCP SDK clients over Streamable HTTP,
// through the workbench's MCP service and its session to a node-opcua fixture server, beside the same clients
// calling an equivalent "read_node" tool of an MCP SDK server that reads through one node-opcua client session,
// in one run, in rounds taken in turns after one unmeasured round per server.
//   zo_mcp_service_bench [--clients N (16)] [--seconds S (3)] [--rounds R (3)] [--processes P (4)] [--log]
// Both servers read the same Int32 variable of the same fixture server, whose CPU time counts for neither. The
// service holds at most 8 MCP sessions per listener, so its clients are split over its IPv4 and IPv6 listeners.
// The headline is the CPU each server spends per call, one process each: ours the whole workbench process (MCP
// threads, the UI thread, the OPC UA client), the SDK's its node process. Calls per second are printed too, but
// both sides are capped by the same SDK clients, whose CPU per call is several times either server's.
// Exits 1 when a call through the service fails or times out.
#include "McpServiceHarness.hpp"
#include "sdk_load_rounds.hpp"

#include "interop_support.hpp"

#include "zenk/orvel/host/GtkHost.hpp"
#include "zenk/orvel/session/WorkbenchSession.hpp"
#include "zenk/orvel/storage/ConnectionProfileStore.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <iostream>
#include <pthread.h>
#include <vector>

namespace {

using namespace mcp_service_test;
using namespace mcp_bench;
using namespace zenk::orvel;

constexpr auto connectTimeout = 30s;
// After a round, the service notices the closed event streams of its clients within one heartbeat (2 s); until
// then their sessions count against the 8 a listener holds.
constexpr auto sessionDrain = 3s;

// The CPU one thread's sleep and wake-up costs on this machine: two threads hand a turn back and forth through a
// condition variable, each sleeping until the other wakes it.
double cpuPerSwitchUs() {
    constexpr int trips = 20000;
    std::mutex mutex;
    std::condition_variable turned;
    int turn = 0;
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (int i = 0; i < trips; ++i) {
            turned.wait(lock, [&] { return turn == 1; });
            turn = 0;
            turned.notify_one();
        }
    });
    const double before = process_cpu_seconds(0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (int i = 0; i < trips; ++i) {
            turn = 1;
            turned.notify_one();
            turned.wait(lock, [&] { return turn == 0; });
        }
    }
    const double cpu = process_cpu_seconds(0) - before;
    other.join();
    return cpu / (2.0 * trips) * 1e6;
}

// A workbench session with the MCP service beside it, on a UI thread that runs the program's own host loop
// (GtkHost over a GLib context of its own): posted tasks, the 4 ms tick and the tick at once when the OPC UA
// client's socket has input, as in the program.
class Workbench {
public:
    Workbench() {
        std::promise<void> ready;
        thread_ = std::thread([this, &ready] {
            GMainContext *context = g_main_context_new();
            g_main_context_push_thread_default(context);
            {
                GtkHost host(context);
                host_ = &host;
                settings_->serverTrustMode = "acceptAll";
                session_ = std::make_unique<WorkbenchSession>(
                    [](const SessionOutput &) {}, [&host](std::function<void()> task) { host.post(std::move(task)); },
                    nullptr, profiles_, settings_, nullptr, nullptr);
                service_ =
                    std::make_unique<McpService>([&host](std::function<void()> task) { host.post(std::move(task)); },
                                                 [this](std::uint64_t id, const OperationRequest &request) {
                                                     session_->submit(request, [this, id](OperationResult result) {
                                                         if (service_)
                                                             service_->completeOperation(id, std::move(result));
                                                     });
                                                 },
                                                 [](const std::string &) {});
                host.setTickHandler([this] {
                    session_->poll();
                    return session_->hasPendingWork();
                });
                host.setTickDescriptors([this] {
                    std::vector<int> fds;
                    session_->appendPollDescriptors(fds);
                    return fds;
                });
                ready.set_value();
                (void)host.run();
                service_.reset();
                session_.reset();
                host_ = nullptr;
            }
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        ready.get_future().wait();
    }
    ~Workbench() {
        host_->quit();
        thread_.join();
    }
    // Runs the function on the UI thread and waits for its value.
    template <typename F>
    auto call(F function) {
        std::packaged_task<decltype(function())()> task(std::move(function));
        auto result = task.get_future();
        host_->post([&task] { task(); });
        return result.get();
    }
    bool connect(const std::string &endpointUrl) {
        call([&] {
            session_->configuration().endpointUrl = endpointUrl;
            session_->configuration().security.trustMode = "acceptAll";
            session_->connection().connect(1);
            host_->requestTicks();
            return 0;
        });
        const auto end = std::chrono::steady_clock::now() + connectTimeout;
        while (std::chrono::steady_clock::now() < end) {
            if (call([this] { return session_->connection().isSessionActivated(); })) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool start(int port) {
        return call([&] { return service_->start(port, McpAccessPolicy{}, false, false); });
    }
    // The CPU clock of the UI thread, which every tool call passes through.
    std::optional<clockid_t> uiThreadClock() {
        return call([] {
            clockid_t clock;
            return ::pthread_getcpuclockid(::pthread_self(), &clock) == 0 ? std::optional<clockid_t>(clock)
                                                                          : std::nullopt;
        });
    }

private:
    MemoryPasswordStore passwords_;
    std::shared_ptr<ConnectionProfileStore> profiles_ = std::make_shared<ConnectionProfileStore>(passwords_, "", "");
    std::shared_ptr<SettingsStore> settings_ = std::make_shared<SettingsStore>("");
    GtkHost *host_ = nullptr;
    std::unique_ptr<WorkbenchSession> session_;
    std::unique_ptr<McpService> service_;
    std::thread thread_;
};

} // namespace

int main(int argc, char **argv) {
    int clients = 16;
    double seconds = 3;
    int rounds = 3;
    int processes = 4;
    bool keepLog = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--log") {
            keepLog = true;
            --i;
        } else if (i + 1 >= argc) {
            std::cerr
                << "usage: zo_mcp_service_bench [--clients N] [--seconds S] [--rounds R] [--processes P] [--log]\n";
            return 2;
        } else if (option == "--clients")
            clients = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--seconds")
            seconds = std::max(0.5, std::atof(argv[i + 1]));
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--processes")
            processes = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::cerr << "usage: zo_mcp_service_bench [--clients N] [--seconds S] [--rounds R] [--processes P]\n";
            return 2;
        }
    }
    // The MCP server's log lines would drown the figures.
    std::fflush(stderr);
    const int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int savedStderr = ::dup(STDERR_FILENO);
    if (nullFd >= 0 && !keepLog) ::dup2(nullFd, STDERR_FILENO);

    zo::interop::PrivateServer fixture;
    const zo::interop::ServerInfo &info = fixture.start();
    const std::string nodeId = info.variable("Scalar.Int32").at("nodeId");
    Workbench workbench;
    const int port = freePort();
    if (!workbench.connect(info.endpointUrl) || !workbench.start(port)) {
        std::cout << "The workbench did not connect or its MCP service did not start\n";
        return 1;
    }
    node_child peer({ZO_NODE_EXECUTABLE, ZO_MCP_LOAD_SCRIPT, "opcua-server", "--modules", ZO_INTEROP_NODE_MODULES,
                     "--endpoint", info.endpointUrl});
    const nlohmann::json announced = nlohmann::json::parse(peer.read_line(60), nullptr, false);
    if (!announced.is_object() || !announced.contains("port")) {
        std::cout << "The SDK server over node-opcua did not start\n";
        return 1;
    }
    const std::vector<target> targets{
        {"Zenk\\Orvel MCP", "http://127.0.0.1:" + std::to_string(port) + "/mcp", 0, usable_cores(),
         "http://[::1]:" + std::to_string(port) + "/mcp", workbench.uiThreadClock()},
        {"SDK+node-opcua", "http://127.0.0.1:" + std::to_string(announced.at("port").get<int>()) + "/mcp", peer.pid(),
         1}};
    const std::vector<std::string> toolArgs{"--tool", "read_node", "--arguments",
                                            nlohmann::json{{"nodeId", nodeId}}.dump()};

    std::printf("MCP tools/call read_node over Streamable HTTP (loopback) to one node-opcua fixture server: %d SDK "
                "clients in %d node processes, %.1f s windows after %.0f s warm-up, %d rounds in turns after one "
                "unmeasured round per server\n",
                clients, processes, seconds, warmup_seconds, rounds);
    std::printf("the workbench's UI thread runs the program's host loop: posted tasks, the 4 ms tick and the tick at "
                "once when the OPC UA client's socket has input\n");
    std::printf("machine: %u cores, %.0f usable by this run, load average %s (shared with other work, which lowers "
                "every figure)\n",
                std::thread::hardware_concurrency(), usable_cores(), load_average().c_str());
    for (const target &t : targets) run_round(t, clients, processes, seconds, nullptr, toolArgs);
    std::this_thread::sleep_for(sessionDrain);
    std::vector<figures> results(targets.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < targets.size(); ++k) {
            const std::size_t i = (static_cast<std::size_t>(round) + k) % targets.size();
            run_round(targets[i], clients, processes, seconds, &results[i], toolArgs);
            if (i == 0) std::this_thread::sleep_for(sessionDrain);
        }
    }
    print_header();
    for (std::size_t i = 0; i < targets.size(); ++i) print_row(clients, targets[i].name.c_str(), results[i]);
    print_limit(clients, targets, results);
    const auto perCall = [](const round_figures &mid, double cpu) {
        return mid.calls > 0 ? cpu / mid.calls * 1e6 : 0.0;
    };
    const round_figures &ours = results[0].typical();
    const round_figures &theirs = results[1].typical();
    const double ourCpu = perCall(ours, ours.server_cpu);
    const double theirCpu = perCall(theirs, theirs.server_cpu);
    std::printf(
        "HEADLINE server CPU per read_node call, one process each: Zenk\\Orvel MCP %.0f us (the whole process: "
        "MCP threads, the UI thread %.0f us of it, the OPC UA client), SDK+node-opcua %.0f us (its node process)"
        ": %.2fx of the SDK's (target: at most 0.33x)\n",
        ourCpu, perCall(ours, ours.serial_cpu), theirCpu, theirCpu > 0 ? ourCpu / theirCpu : 0.0);
    const double switchUs = cpuPerSwitchUs();
    const double ourSwitches = ours.calls > 0 ? ours.server_switches / ours.calls : 0;
    std::printf("what limits ours: %.0f of its %.0f us per call are spent in the kernel (the SDK's: %.0f of %.0f): "
                "the sockets of the HTTP and OPC UA exchanges, and %.1f context switches per call (the SDK's %.1f) at "
                "%.0f us of CPU each on this machine (two threads waking each other, measured now). A tool call waits "
                "on its connection's thread while the UI thread runs its operation, and the thread then waits for the "
                "client's next request: two switches per call at least, beside the UI thread's own; the SDK's server is "
                "one thread that, saturated, never sleeps\n",
                perCall(ours, ours.server_system_cpu), ourCpu, perCall(theirs, theirs.server_system_cpu), theirCpu,
                ourSwitches, theirs.calls > 0 ? theirs.server_switches / theirs.calls : 0.0, switchUs);
    const double floorUs = perCall(theirs, theirs.server_system_cpu) + 2 * switchUs;
    std::printf("a floor for ours in this threading model: the socket work both servers do for the same exchanges "
                "(the SDK's kernel time, %.0f us) and the two switches every call needs (%.0f us), before any work "
                "of its own: %.0f us, %.2fx of the SDK's\n",
                perCall(theirs, theirs.server_system_cpu), 2 * switchUs, floorUs,
                theirCpu > 0 ? floorUs / theirCpu : 0.0);
    std::printf("calls/s (%.0f against %.0f) is not the headline: both sides are capped by the same SDK clients, "
                "which spend %.0f and %.0f us of CPU per call, more than either server; the fixture server's own CPU "
                "counts for neither\n",
                ours.rate(), theirs.rate(), perCall(ours, ours.client_cpu), perCall(theirs, theirs.client_cpu));
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!results[i].first_failure.empty())
            std::printf("first failure of %s: %s\n", targets[i].name.c_str(), results[i].first_failure.c_str());
    }
    std::printf("machine load average at the end: %s\n", load_average().c_str());
    std::fflush(stdout);
    if (savedStderr >= 0) ::dup2(savedStderr, STDERR_FILENO);
    const figures &service = results[0];
    return service.failures + service.connect_failures + service.timeouts == 0 ? 0 : 1;
}
