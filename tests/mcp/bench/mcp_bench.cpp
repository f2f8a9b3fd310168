// MCP benchmark: tools/call round trips per second over Streamable HTTP, with concurrent clients, each in a
// session of its own, against the test server on the loopback interface.
//   zo_mcp_bench [--clients N (16)] [--seconds S (5)] [--log]
// The server's log lines go to /dev/null unless --log is given.
#include "test_server.hpp"

#include <httplib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using mcp::json;
using clock_type = std::chrono::steady_clock;

struct client_figures {
    long calls = 0;
    long failures = 0;
    std::vector<double> latencies_us;
};

void run_client(int port, int index, const std::atomic<bool>& go, const std::atomic<bool>& halt,
                client_figures& figures) {
    httplib::Client http("127.0.0.1", port);
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true);
    http.set_read_timeout(30, 0);
    const httplib::Headers accept{{"Accept", "application/json, text/event-stream"}};
    json init{{"jsonrpc", "2.0"},
              {"id", 0},
              {"method", "initialize"},
              {"params",
               {{"protocolVersion", "2025-03-26"},
                {"capabilities", json::object()},
                {"clientInfo", {{"name", "zo-mcp-bench"}, {"version", "1"}}}}}};
    auto answer = http.Post("/mcp", accept, init.dump(), "application/json");
    if (!answer || answer->status != 200) {
        ++figures.failures;
        return;
    }
    httplib::Headers session = accept;
    session.emplace("Mcp-Session-Id", answer->get_header_value("Mcp-Session-Id"));
    http.Post("/mcp", session, json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump(),
              "application/json");
    while (!go.load()) {
        std::this_thread::yield();
    }
    const std::string text = "client " + std::to_string(index);
    for (long id = 1; !halt.load(); ++id) {
        json call{{"jsonrpc", "2.0"},
                  {"id", id},
                  {"method", "tools/call"},
                  {"params", {{"name", "echo"}, {"arguments", {{"text", text}}}}}};
        const auto started = clock_type::now();
        auto result = http.Post("/mcp", session, call.dump(), "application/json");
        const auto took = std::chrono::duration<double, std::micro>(clock_type::now() - started).count();
        bool good = false;
        if (result && result->status == 200) {
            const json body = json::parse(result->body, nullptr, false);
            good = body.is_object() && body.contains("result") &&
                   body["result"].value("isError", true) == false;
        }
        if (good) {
            ++figures.calls;
            figures.latencies_us.push_back(took);
        } else {
            ++figures.failures;
        }
    }
    http.Delete("/mcp", session);
}

double percentile(std::vector<double>& values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 16;
    double seconds = 5;
    bool keep_log = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--clients" && i + 1 < argc) {
            clients = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--seconds" && i + 1 < argc) {
            seconds = std::max(0.5, std::atof(argv[++i]));
        } else if (option == "--log") {
            keep_log = true;
        } else {
            std::cerr << "usage: zo_mcp_bench [--clients N] [--seconds S] [--log]\n";
            return 2;
        }
    }
    int saved_stderr = -1;
    if (!keep_log) {
        std::fflush(stderr);
        saved_stderr = ::dup(STDERR_FILENO);
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDERR_FILENO);
            ::close(null_fd);
        }
    }

    mcp::server_config config;
    config.host = "127.0.0.1";
    config.port = 0;
    config.threads = 4;
    config.max_sessions = 0;
    auto server = mcp_test::make_test_server(config);
    if (!server->start(false)) {
        if (saved_stderr >= 0) {
            ::dup2(saved_stderr, STDERR_FILENO);
        }
        std::cerr << "The test server did not start\n";
        return 1;
    }

    std::atomic<bool> go{false};
    std::atomic<bool> halt{false};
    std::vector<client_figures> figures(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back(run_client, server->port(), i, std::cref(go), std::cref(halt),
                             std::ref(figures[static_cast<std::size_t>(i)]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = clock_type::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    halt = true;
    for (auto& thread : threads) {
        thread.join();
    }
    const double elapsed = std::chrono::duration<double>(clock_type::now() - started).count();
    server->stop();
    server.reset();
    if (saved_stderr >= 0) {
        std::fflush(stderr);
        ::dup2(saved_stderr, STDERR_FILENO);
        ::close(saved_stderr);
    }

    long calls = 0;
    long failures = 0;
    std::vector<double> latencies;
    for (auto& figure : figures) {
        calls += figure.calls;
        failures += figure.failures;
        latencies.insert(latencies.end(), figure.latencies_us.begin(), figure.latencies_us.end());
    }
    std::printf("MCP tools/call over Streamable HTTP (loopback), %d concurrent clients, %.1f s\n", clients, elapsed);
    std::printf("round trips: %ld, failures: %ld\n", calls, failures);
    std::printf("tools/call round trips per second: %.0f\n", static_cast<double>(calls) / elapsed);
    std::printf("latency: median %.0f us, 99th percentile %.0f us\n", percentile(latencies, 0.5),
                percentile(latencies, 0.99));
    return failures == 0 ? 0 : 1;
}
