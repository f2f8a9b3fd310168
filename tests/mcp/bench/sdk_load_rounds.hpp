// The load rounds of the MCP benchmarks: node processes of MCP SDK clients (mcp-sdk-load.mjs) against one
// server at a time, measured in a common window, with the CPU time of both sides and what limits the figure.
// Needs ZO_NODE_EXECUTABLE, ZO_INTEROP_NODE_MODULES and ZO_MCP_LOAD_SCRIPT defined.
#pragma once

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace mcp_bench {

using steady = std::chrono::steady_clock;

// Longest a load round may take beyond its measured seconds (connecting, warm-up, closing).
inline constexpr int round_overhead_seconds = 60;
inline constexpr double warmup_seconds = 1;
// A side whose CPU use reaches this share of what it can use is taken as the limit of the figure.
inline constexpr double saturated_share = 0.85;

// CPU seconds a process has used so far (0 when it cannot be read).
inline double process_cpu_seconds(pid_t pid) {
    clockid_t clock;
    if (pid == 0) {
        clock = CLOCK_PROCESS_CPUTIME_ID;
    } else if (::clock_getcpuclockid(pid, &clock) != 0) {
        return 0;
    }
    timespec now{};
    return ::clock_gettime(clock, &now) == 0 ? static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9 : 0;
}

// CPU seconds a process has spent in the kernel so far: this process's from getrusage, another's from its stat
// file (in clock ticks).
inline double process_system_seconds(pid_t pid) {
    if (pid == 0) {
        rusage usage{};
        return ::getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6 : 0;
    }
    std::FILE *stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) {
        return 0;
    }
    char text[1024];
    const std::size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[length] = '\0';
    // Fields after the command name, which ends with the last ')': state is the 3rd field, stime the 15th.
    const char *rest = std::strrchr(text, ')');
    unsigned long utime = 0;
    unsigned long stime = 0;
    if (rest == nullptr || std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                                       &stime) != 2) {
        return 0;
    }
    return static_cast<double>(stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Context switches (voluntary and not) a process's threads have made so far: this process's from getrusage,
// which keeps those of ended threads, another's summed over its threads' status files.
inline double process_switches(pid_t pid) {
    if (pid == 0) {
        rusage usage{};
        return ::getrusage(RUSAGE_SELF, &usage) == 0 ? static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw) : 0;
    }
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *dir = ::opendir(tasks.c_str())) {
        while (const dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::FILE *status = std::fopen((tasks + "/" + entry->d_name + "/status").c_str(), "r");
            if (status == nullptr) {
                continue;
            }
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                unsigned long count = 0;
                if (std::sscanf(line, "voluntary_ctxt_switches: %lu", &count) == 1 ||
                    std::sscanf(line, "nonvoluntary_ctxt_switches: %lu", &count) == 1) {
                    total += static_cast<double>(count);
                }
            }
            std::fclose(status);
        }
        ::closedir(dir);
    }
    return total;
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

// Cores this process may run on (its affinity), at least 1.
inline double usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return std::max(1U, std::thread::hardware_concurrency());
    }
    return std::max(1, CPU_COUNT(&set));
}

// CPU seconds a thread's clock has counted so far (0 when it cannot be read).
inline double clock_seconds(clockid_t clock) {
    timespec now{};
    return ::clock_gettime(clock, &now) == 0 ? static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9 : 0;
}

// One measured window of one server under P client processes.
struct round_figures {
    double calls = 0;
    double seconds = 0;           // the longest window of its processes
    double server_cpu = 0;        // seconds over the window
    double serial_cpu = 0;        // seconds over the window in the server's one serial thread, when it has one
    double server_switches = 0;   // context switches of the server's threads over the window
    double server_system_cpu = 0; // seconds of server_cpu spent in the kernel
    double client_cpu = 0;        // seconds over the window, all processes
    int processes = 0;            // client processes that measured
    double rate() const { return seconds > 0 ? calls / seconds : 0; }
};

struct figures {
    std::vector<round_figures> rounds;
    long failures = 0;
    long timeouts = 0;
    long connect_failures = 0;
    std::string first_failure; // the first failed call's text, when one failed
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
    std::string second_url; // when set, every other client process uses it (a second listener of the server)
    // The CPU clock of the one thread every call passes through, when the server has one beside other threads.
    std::optional<clockid_t> serial_clock;
};

// One round: clients split over processes, all against the target; every process warms up, then all measure
// the same window. Without out, the round only warms up the server.
// `client_args` go to every client process (--tool and --arguments, for a tool other than echo).
inline void run_round(const target &server, int clients, int processes, double seconds, figures *out,
                      const std::vector<std::string> &client_args = {}) {
    std::vector<std::unique_ptr<node_child>> children;
    for (int p = 0; p < processes; ++p) {
        const int share = clients / processes + (p < clients % processes ? 1 : 0);
        if (share == 0) {
            continue;
        }
        std::vector<std::string> args{ZO_NODE_EXECUTABLE,
                                      ZO_MCP_LOAD_SCRIPT,
                                      "clients",
                                      "--modules",
                                      ZO_INTEROP_NODE_MODULES,
                                      "--url",
                                      p % 2 == 1 && !server.second_url.empty() ? server.second_url : server.url,
                                      "--clients",
                                      std::to_string(share),
                                      "--seconds",
                                      std::to_string(seconds),
                                      "--warmup",
                                      std::to_string(warmup_seconds),
                                      "--sync"};
        args.insert(args.end(), client_args.begin(), client_args.end());
        children.push_back(std::make_unique<node_child>(args));
    }
    std::vector<bool> ready(children.size(), false);
    for (std::size_t i = 0; i < children.size(); ++i) {
        const nlohmann::json line =
            nlohmann::json::parse(children[i]->read_line(round_overhead_seconds), nullptr, false);
        ready[i] = line.is_object() && line.value("ready", false);
    }
    const double server_before = process_cpu_seconds(server.pid);
    const double switches_before = process_switches(server.pid);
    const double system_before = process_system_seconds(server.pid);
    const double serial_before = server.serial_clock ? clock_seconds(*server.serial_clock) : 0;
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
    round.server_switches = process_switches(server.pid) - switches_before;
    round.server_system_cpu = process_system_seconds(server.pid) - system_before;
    round.serial_cpu = server.serial_clock ? clock_seconds(*server.serial_clock) - serial_before : 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const nlohmann::json result =
            ready[i] ? nlohmann::json::parse(children[i]->read_line(static_cast<int>(seconds) + round_overhead_seconds),
                                             nullptr, false)
                     : nlohmann::json();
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
        if (result.contains("firstFailure") && out->first_failure.empty())
            out->first_failure = result["firstFailure"].get<std::string>();
        out->timeouts += result.value("timeouts", 0L);
        out->connect_failures += result.value("connectFailures", 0L);
        out->medians.push_back(result.value("medianMs", 0.0));
        out->p99s.push_back(result.value("p99Ms", 0.0));
    }
    if (out != nullptr) {
        out->rounds.push_back(round);
    }
}

inline double largest(const std::vector<double> &values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

inline std::string load_average() {
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", load[0], load[1], load[2]);
    return text;
}

// The column heads of print_row.
inline void print_header() {
    std::printf("%-7s %-15s %8s  %-20s %5s %5s %8s %8s %8s %7s %8s %7s %7s\n", "clients", "server", "calls/s",
                "each round", "fail", "t/o", "med ms", "p99 ms", "srv us", "srv sw", "cli us", "srv cpu", "cli cpu");
}

inline void print_row(int clients, const char *name, const figures &f) {
    const round_figures &mid = f.typical();
    std::string each;
    for (const auto &round : f.rounds) {
        each += (each.empty() ? "" : " ") + std::to_string(static_cast<long>(round.rate() + 0.5));
    }
    const double calls = std::max(1.0, mid.calls);
    std::printf("%-7d %-15s %8.0f  %-20s %5ld %5ld %8.1f %8.1f %8.0f %7.1f %8.0f %7.2f %7.2f\n", clients, name,
                mid.rate(), each.c_str(), f.failures + f.connect_failures, f.timeouts, largest(f.medians),
                largest(f.p99s), mid.server_cpu / calls * 1e6, mid.server_switches / calls,
                mid.client_cpu / calls * 1e6, mid.seconds > 0 ? mid.server_cpu / mid.seconds : 0,
                mid.seconds > 0 ? mid.client_cpu / mid.seconds : 0);
}

// What limits the figures of one client count, from the median rounds.
inline void print_limit(int clients, const std::vector<target> &targets, const std::vector<figures> &results) {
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
        // Servers, clients and the OPC UA server share the usable cores; on a small machine they run out first.
        const double machine_share = (mid.server_cpu + mid.client_cpu) / mid.seconds / usable_cores();
        if (server_share >= saturated_share) {
            text += " (server-bound)";
        } else if (client_share >= saturated_share) {
            text += " (client-bound)";
        } else if (machine_share >= saturated_share * 0.85) {
            std::snprintf(line, sizeof line, " (core-bound: server and clients keep %.0f%% of the usable cores busy)",
                          machine_share * 100);
            text += line;
        } else {
            text += " (neither saturated: round-trip latency, or waiting for a core on a busy machine)";
        }
    }
    std::printf("  %d clients, what limits: %s\n", clients, text.c_str());
}

// What each server alone could serve at the CPU per call of its median round, if clients and the rest of the
// machine cost nothing: its cores over its CPU per call, and no more than its serial thread allows.
inline void print_capacity(const std::vector<target> &targets, const std::vector<figures> &results) {
    std::vector<double> capacities;
    std::string text;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const round_figures &mid = results[i].typical();
        if (mid.calls <= 0 || mid.server_cpu <= 0) {
            capacities.push_back(0);
            continue;
        }
        const double per_call = mid.server_cpu / mid.calls;
        double capacity = targets[i].cores / per_call;
        char line[256];
        if (targets[i].serial_clock && mid.serial_cpu > 0) {
            const double serial_per_call = mid.serial_cpu / mid.calls;
            capacity = std::min(capacity, 1 / serial_per_call);
            std::snprintf(line, sizeof line, "%s%s: %.0f us per call on %.0f cores, %.0f us of it in its serial thread",
                          text.empty() ? "" : "; ", targets[i].name.c_str(), per_call * 1e6, targets[i].cores,
                          serial_per_call * 1e6);
        } else {
            std::snprintf(line, sizeof line, "%s%s: %.0f us per call on %s", text.empty() ? "" : "; ",
                          targets[i].name.c_str(), per_call * 1e6,
                          targets[i].cores == 1.0 ? "its one thread" : "its cores");
        }
        text += line;
        std::snprintf(line, sizeof line, " -> %.0f calls/s", capacity);
        text += line;
        capacities.push_back(capacity);
    }
    std::printf("server-side capacity (CPU per call alone; clients and the OPC UA server not counted): %s\n",
                text.c_str());
    if (capacities.size() >= 2 && capacities[1] > 0) {
        std::printf("capacity ratio %s / %s: %.2fx\n", targets[0].name.c_str(), targets[1].name.c_str(),
                    capacities[0] / capacities[1]);
    }
}

} // namespace mcp_bench
