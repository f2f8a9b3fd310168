// MCP benchmark: tools/call round trips per second over Streamable HTTP on the loopback interface, from MCP SDK
// clients with their default options (each holds its GET event stream open), against the test server built on
// the library and against the SDK's own server with the same tool, in one run and in rounds taken in turns.
//   zo_mcp_bench [--clients N,N,... (16,256)] [--seconds S (3)] [--rounds R (3)] [--processes P (4)] [--sdk-json]
//                [--log]
// The clients run in P node processes (mcp-sdk-load.mjs beside this file), split evenly; every process of a round
// warms up, then all measure the same window. Before the measured rounds each server serves one unmeasured round.
// Beside the rates it prints the CPU time per call of the server and of the clients, and how busy each side was,
// which tells what limits the figure. The SDK's server answers each POST with an event stream, its default; with
// --sdk-json a second SDK server that answers with JSON bodies, as the library does, joins the rounds. The library
// server's log lines go to /dev/null unless --log is given.
// Exits 1 when a client of the library's server fails or times out.
#include "sdk_load_rounds.hpp"
#include "test_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace mcp_bench;
using mcp::json;

std::vector<int> parse_counts(const std::string &text) {
    std::vector<int> counts;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        counts.push_back(std::max(1, std::atoi(item.c_str())));
    }
    return counts;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<int> client_counts{16, 256};
    double seconds = 3;
    int rounds = 3;
    int processes = 4;
    bool keep_log = false;
    bool sdk_json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--clients" && i + 1 < argc) {
            client_counts = parse_counts(argv[++i]);
        } else if (option == "--seconds" && i + 1 < argc) {
            seconds = std::max(0.5, std::atof(argv[++i]));
        } else if (option == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--processes" && i + 1 < argc) {
            processes = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--sdk-json") {
            sdk_json = true;
        } else if (option == "--log") {
            keep_log = true;
        } else {
            std::cerr << "usage: zo_mcp_bench [--clients N,N,...] [--seconds S] [--rounds R] [--processes P] "
                         "[--sdk-json] [--log]\n";
            return 2;
        }
    }
    if (!keep_log) {
        std::fflush(stderr);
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
        std::cout << "The test server did not start\n";
        return 1;
    }
    std::vector<target> targets{{"zo mcp library", "http://127.0.0.1:" + std::to_string(server->port()) + "/mcp", 0,
                                 static_cast<double>(std::max(1U, std::thread::hardware_concurrency()))}};
    std::vector<std::unique_ptr<node_child>> peers;
    for (const bool json_answers : {false, true}) {
        if (json_answers && !sdk_json) {
            continue;
        }
        std::vector<std::string> args{ZO_NODE_EXECUTABLE, ZO_MCP_LOAD_SCRIPT, "server", "--modules",
                                      ZO_INTEROP_NODE_MODULES};
        if (json_answers) {
            args.push_back("--json-response");
        }
        peers.push_back(std::make_unique<node_child>(args));
        const json announced = json::parse(peers.back()->read_line(30), nullptr, false);
        if (!announced.is_object() || !announced.contains("port")) {
            std::cout << "The SDK's server did not start\n";
            return 1;
        }
        targets.push_back({json_answers ? "SDK server JSON" : "MCP SDK server",
                           "http://127.0.0.1:" + std::to_string(announced.at("port").get<int>()) + "/mcp",
                           peers.back()->pid(), 1});
    }

    std::printf("MCP tools/call over Streamable HTTP (loopback): SDK clients with default options (GET streams "
                "open), in %d node processes, %.1f s windows after %.0f s warm-up, %d rounds in turns after one "
                "unmeasured round per server\n",
                processes, seconds, warmup_seconds, rounds);
    std::printf("machine: %u cores, load average %s (other work on the machine lowers every server's figures)\n",
                std::thread::hardware_concurrency(), load_average().c_str());
    for (const auto &t : targets) {
        run_round(t, client_counts.front(), processes, seconds, nullptr);
    }

    print_header();
    bool clean = true;
    for (const int clients : client_counts) {
        std::vector<figures> results(targets.size());
        for (int round = 0; round < rounds; ++round) {
            // Each round starts with the next server, so none always runs on a warmer machine.
            for (std::size_t k = 0; k < targets.size(); ++k) {
                const std::size_t i = (static_cast<std::size_t>(round) + k) % targets.size();
                run_round(targets[i], clients, processes, seconds, &results[i]);
            }
        }
        for (std::size_t i = 0; i < targets.size(); ++i) {
            print_row(clients, targets[i].name.c_str(), results[i]);
        }
        print_limit(clients, targets, results);
        std::fflush(stdout);
        const figures &library = results.front();
        clean = clean && library.failures + library.connect_failures + library.timeouts == 0;
    }
    std::printf("calls/s: the median round (calls over the common window of its processes, summed over processes); "
                "each round in run order. fail, t/o: failed and timed-out calls over all rounds; med, p99: the "
                "largest per-process latency figures. srv us, cli us: CPU time per call of the server process and of "
                "all client processes together; srv sw: context switches of the server's threads per call; srv cpu, "
                "cli cpu: cores kept busy. The SDK's server runs on one "
                "thread; the client processes share the machine's cores with the servers.\n");
    std::printf("machine load average at the end: %s\n", load_average().c_str());
    server->stop();
    return clean ? 0 : 1;
}
