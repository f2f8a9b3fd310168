// MCP benchmark: tools/call round trips per second over Streamable HTTP on the loopback interface, from MCP SDK
// clients with their default options (each holds its GET event stream open), against the test server built on
// the library and against the SDK's own server with the same tool, in one run and in alternating rounds.
//   zo_mcp_bench [--clients N,N,... (16,256)] [--seconds S (3)] [--rounds R (2)] [--processes P (4)] [--log]
// The clients run in P node processes (mcp-sdk-load.mjs beside this file), split evenly. The library server's log
// lines go to /dev/null unless --log is given. Exits 1 when a client fails or times out.
#include "test_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

using mcp::json;

// Longest a load round may take beyond its measured seconds (connecting, warm-up, closing).
constexpr int round_overhead_seconds = 60;
constexpr double warmup_seconds = 1;

// A node child with its standard input and output as pipes; killed and reaped by the destructor.
class node_child {
public:
    explicit node_child(const std::vector<std::string> &args) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char *> argv;
        for (const auto &arg : args) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~node_child() {
        if (stdin_ >= 0) {
            ::close(stdin_);
        }
        if (stdout_ >= 0) {
            ::close(stdout_);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    node_child(const node_child &) = delete;
    node_child &operator=(const node_child &) = delete;

    // The first line of output, or empty after timeout_s or at its end.
    std::string read_line(int timeout_s) {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        char c;
        while (std::chrono::steady_clock::now() < until) {
            pollfd entry{stdout_, POLLIN, 0};
            if (::poll(&entry, 1, 200) <= 0) {
                continue;
            }
            if (::read(stdout_, &c, 1) != 1) {
                break;
            }
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

struct figures {
    double calls = 0;
    double seconds = 0;
    long failures = 0;
    long timeouts = 0;
    long connect_failures = 0;
    std::vector<double> medians;
    std::vector<double> p99s;
};

// One round: clients split over processes, all against url.
void run_round(const std::string &url, int clients, int processes, double seconds, figures &out) {
    std::vector<std::unique_ptr<node_child>> children;
    for (int p = 0; p < processes; ++p) {
        const int share = clients / processes + (p < clients % processes ? 1 : 0);
        if (share == 0) {
            continue;
        }
        children.push_back(std::make_unique<node_child>(std::vector<std::string>{
            ZO_NODE_EXECUTABLE, ZO_MCP_LOAD_SCRIPT, "clients", "--modules", ZO_INTEROP_NODE_MODULES, "--url", url,
            "--clients", std::to_string(share), "--seconds", std::to_string(seconds), "--warmup",
            std::to_string(warmup_seconds)}));
    }
    double round_seconds = 0;
    for (auto &child : children) {
        const std::string line = child->read_line(static_cast<int>(seconds) + round_overhead_seconds);
        const json result = json::parse(line, nullptr, false);
        if (!result.is_object()) {
            out.connect_failures += 1;
            continue;
        }
        out.calls += result.value("calls", 0.0);
        round_seconds = std::max(round_seconds, result.value("seconds", 0.0));
        out.failures += result.value("failures", 0L);
        out.timeouts += result.value("timeouts", 0L);
        out.connect_failures += result.value("connectFailures", 0L);
        out.medians.push_back(result.value("medianMs", 0.0));
        out.p99s.push_back(result.value("p99Ms", 0.0));
    }
    out.seconds += round_seconds;
}

std::vector<int> parse_counts(const std::string &text) {
    std::vector<int> counts;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        counts.push_back(std::max(1, std::atoi(item.c_str())));
    }
    return counts;
}

double largest(const std::vector<double> &values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

} // namespace

int main(int argc, char **argv) {
    std::vector<int> client_counts{16, 256};
    double seconds = 3;
    int rounds = 2;
    int processes = 4;
    bool keep_log = false;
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
        } else if (option == "--log") {
            keep_log = true;
        } else {
            std::cerr << "usage: zo_mcp_bench [--clients N,N,...] [--seconds S] [--rounds R] [--processes P] [--log]\n";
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
    node_child peer({ZO_NODE_EXECUTABLE, ZO_MCP_LOAD_SCRIPT, "server", "--modules", ZO_INTEROP_NODE_MODULES});
    const json announced = json::parse(peer.read_line(30), nullptr, false);
    if (!announced.is_object() || !announced.contains("port")) {
        std::cout << "The SDK's server did not start\n";
        return 1;
    }
    const std::string ours = "http://127.0.0.1:" + std::to_string(server->port()) + "/mcp";
    const std::string theirs = "http://127.0.0.1:" + std::to_string(announced.at("port").get<int>()) + "/mcp";

    std::printf("MCP tools/call over Streamable HTTP (loopback): SDK clients with default options (GET streams "
                "open), in %d node processes, %.1f s per round after %.0f s warm-up, %d alternating rounds\n",
                processes, seconds, warmup_seconds, rounds);
    std::printf("%-8s %-16s %12s %9s %9s %10s %10s\n", "clients", "server", "calls/s", "failures", "timeouts",
                "median ms", "p99 ms");
    bool clean = true;
    for (const int clients : client_counts) {
        figures library;
        figures sdk;
        for (int round = 0; round < rounds; ++round) {
            // Alternating order, so neither server always runs on a warmer machine.
            if (round % 2 == 0) {
                run_round(ours, clients, processes, seconds, library);
                run_round(theirs, clients, processes, seconds, sdk);
            } else {
                run_round(theirs, clients, processes, seconds, sdk);
                run_round(ours, clients, processes, seconds, library);
            }
        }
        for (const auto &[name, f] : {std::pair<const char *, const figures &>{"zo mcp library", library},
                                      std::pair<const char *, const figures &>{"MCP SDK server", sdk}}) {
            const double rate = f.seconds > 0 ? f.calls / f.seconds : 0;
            std::printf("%-8d %-16s %12.0f %9ld %9ld %10.1f %10.1f\n", clients, name, rate,
                        f.failures + f.connect_failures, f.timeouts, largest(f.medians), largest(f.p99s));
        }
        clean = clean && library.failures + library.connect_failures + library.timeouts == 0;
    }
    std::printf("calls/s: each process's calls over its measured time, summed over processes and rounds; the node "
                "client processes share the machine's cores with both servers and usually limit the figure\n");
    server->stop();
    return clean ? 0 : 1;
}
