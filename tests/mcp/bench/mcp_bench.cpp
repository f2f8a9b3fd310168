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

extern char **environ;

namespace {

using mcp::json;
using steady = std::chrono::steady_clock;

// Longest a load round may take beyond its measured seconds (connecting, warm-up, closing).
constexpr int round_overhead_seconds = 60;
constexpr double warmup_seconds = 1;
// A side whose CPU use reaches this share of what it can use is taken as the limit of the figure.
constexpr double saturated_share = 0.85;

// CPU seconds a process has used so far (0 when it cannot be read).
double process_cpu_seconds(pid_t pid) {
    clockid_t clock;
    if (pid == 0) {
        clock = CLOCK_PROCESS_CPUTIME_ID;
    } else if (::clock_getcpuclockid(pid, &clock) != 0) {
        return 0;
    }
    timespec now{};
    return ::clock_gettime(clock, &now) == 0 ? static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9 : 0;
}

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

    pid_t pid() const { return pid_; }

    // The first line of output, or empty after timeout_s or at its end.
    std::string read_line(int timeout_s) {
        std::string line;
        const auto until = steady::now() + std::chrono::seconds(timeout_s);
        char c;
        while (steady::now() < until) {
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

    void write_line(const std::string &text) {
        const std::string line = text + "\n";
        if (stdin_ >= 0 && ::write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::perror("write to a node child");
        }
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// One measured window of one server under P client processes.
struct round_figures {
    double calls = 0;
    double seconds = 0;    // the longest window of its processes
    double server_cpu = 0; // seconds over the window
    double client_cpu = 0; // seconds over the window, all processes
    int processes = 0;     // client processes that measured
    double rate() const { return seconds > 0 ? calls / seconds : 0; }
};

struct figures {
    std::vector<round_figures> rounds;
    long failures = 0;
    long timeouts = 0;
    long connect_failures = 0;
    std::vector<double> medians;
    std::vector<double> p99s;

    // The median round by rate.
    const round_figures &typical() const {
        static const round_figures none;
        if (rounds.empty()) {
            return none;
        }
        std::vector<const round_figures *> sorted;
        for (const auto &round : rounds) {
            sorted.push_back(&round);
        }
        std::sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) { return a->rate() < b->rate(); });
        return *sorted[sorted.size() / 2];
    }
};

// A server under test: its URL and the process whose CPU time is its own (0: this process), with the cores it
// can use.
struct target {
    std::string name;
    std::string url;
    pid_t pid = 0;
    double cores = 1;
};

// One round: clients split over processes, all against the target; every process warms up, then all measure
// the same window. Without out, the round only warms up the server.
void run_round(const target &server, int clients, int processes, double seconds, figures *out) {
    std::vector<std::unique_ptr<node_child>> children;
    for (int p = 0; p < processes; ++p) {
        const int share = clients / processes + (p < clients % processes ? 1 : 0);
        if (share == 0) {
            continue;
        }
        children.push_back(std::make_unique<node_child>(std::vector<std::string>{
            ZO_NODE_EXECUTABLE, ZO_MCP_LOAD_SCRIPT, "clients", "--modules", ZO_INTEROP_NODE_MODULES, "--url",
            server.url, "--clients", std::to_string(share), "--seconds", std::to_string(seconds), "--warmup",
            std::to_string(warmup_seconds), "--sync"}));
    }
    std::vector<bool> ready(children.size(), false);
    for (std::size_t i = 0; i < children.size(); ++i) {
        const json line = json::parse(children[i]->read_line(round_overhead_seconds), nullptr, false);
        ready[i] = line.is_object() && line.value("ready", false);
    }
    const double server_before = process_cpu_seconds(server.pid);
    const auto started = steady::now();
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (ready[i]) {
            children[i]->write_line("go");
        }
    }
    std::this_thread::sleep_until(started + std::chrono::duration<double>(seconds));
    const double server_cpu = process_cpu_seconds(server.pid) - server_before;
    round_figures round;
    round.server_cpu = server_cpu;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const json result =
            ready[i] ? json::parse(children[i]->read_line(static_cast<int>(seconds) + round_overhead_seconds), nullptr,
                                   false)
                     : json();
        if (out == nullptr) {
            continue;
        }
        if (!result.is_object()) {
            out->connect_failures += 1;
            continue;
        }
        round.calls += result.value("calls", 0.0);
        round.seconds = std::max(round.seconds, result.value("seconds", 0.0));
        round.client_cpu += result.value("cpuMs", 0.0) / 1000;
        round.processes += 1;
        out->failures += result.value("failures", 0L);
        out->timeouts += result.value("timeouts", 0L);
        out->connect_failures += result.value("connectFailures", 0L);
        out->medians.push_back(result.value("medianMs", 0.0));
        out->p99s.push_back(result.value("p99Ms", 0.0));
    }
    if (out != nullptr) {
        out->rounds.push_back(round);
    }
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

std::string load_average() {
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

void print_row(int clients, const char *name, const figures &f) {
    const round_figures &mid = f.typical();
    std::string each;
    for (const auto &round : f.rounds) {
        each += (each.empty() ? "" : " ") + std::to_string(static_cast<long>(round.rate() + 0.5));
    }
    const double calls = std::max(1.0, mid.calls);
    std::printf("%-7d %-15s %8.0f  %-20s %5ld %5ld %8.1f %8.1f %8.0f %8.0f %7.2f %7.2f\n", clients, name, mid.rate(),
                each.c_str(), f.failures + f.connect_failures, f.timeouts, largest(f.medians), largest(f.p99s),
                mid.server_cpu / calls * 1e6, mid.client_cpu / calls * 1e6,
                mid.seconds > 0 ? mid.server_cpu / mid.seconds : 0, mid.seconds > 0 ? mid.client_cpu / mid.seconds : 0);
}

// What limits the figures of one client count, from the median rounds.
void print_limit(int clients, const std::vector<target> &targets, const std::vector<figures> &results) {
    std::string text;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const round_figures &mid = results[i].typical();
        if (mid.seconds <= 0 || mid.processes == 0) {
            continue;
        }
        const double client_share = mid.client_cpu / mid.seconds / mid.processes;
        const double server_share = mid.server_cpu / mid.seconds / targets[i].cores;
        char line[256];
        std::snprintf(line, sizeof line, "%s%s: client processes %.0f%% busy, server %.0f%% of %s",
                      text.empty() ? "" : "; ", targets[i].name.c_str(), client_share * 100, server_share * 100,
                      targets[i].cores == 1.0 ? "its one thread" : "the cores");
        text += line;
        if (server_share >= saturated_share) {
            text += " (server-bound)";
        } else if (client_share >= saturated_share) {
            text += " (client-bound)";
        } else {
            text += " (neither saturated: round-trip latency, or waiting for a core on a busy machine)";
        }
    }
    std::printf("  %d clients, what limits: %s\n", clients, text.c_str());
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

    std::printf("%-7s %-15s %8s  %-20s %5s %5s %8s %8s %8s %8s %7s %7s\n", "clients", "server", "calls/s", "each round",
                "fail", "t/o", "med ms", "p99 ms", "srv us", "cli us", "srv cpu", "cli cpu");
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
                "all client processes together; srv cpu, cli cpu: cores kept busy. The SDK's server runs on one "
                "thread; the client processes share the machine's cores with the servers.\n");
    std::printf("machine load average at the end: %s\n", load_average().c_str());
    server->stop();
    return clean ? 0 : 1;
}
