// What the benchmark programs of the core share: a process's CPU time from /proc, the load average, medians,
// exact percentiles, and the directory through which the node-opcua sides start their timed parts on a signal.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

namespace zo_core_bench {

// The process's user + system CPU time in seconds; 0 when /proc cannot tell.
inline double processCpuSeconds(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char *end = read ? std::strrchr(line, ')') : nullptr; // the command name may hold blanks
    unsigned long utime = 0, stime = 0;
    if (!end || std::sscanf(end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The 1-minute load average; -1 when unreadable.
inline double loadAverage() {
    double load = -1;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// CPU time in seconds every core of the machine spent busy (not idle, not waiting for I/O) since boot; 0 when
// /proc cannot tell.
inline double machineBusyCpuSeconds() {
    FILE *f = std::fopen("/proc/stat", "r");
    if (!f) return 0;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait,
                              &irq, &softirq, &steal);
    std::fclose(f);
    if (n < 7) return 0;
    return static_cast<double>(user + nice + system + irq + softirq + steal) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// This process's user + system CPU time in seconds, all threads.
inline double selfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The p-th fraction of the recorded values (sorted in place): the value at index floor(p * n), as node-opcua's
// side computes it; 0 when none.
inline double exactPercentile(std::vector<double> &values, double p) {
    if (values.empty()) return 0;
    if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

// A temporary directory shared with node-opcua client processes: each writes ready<suffix> after its warm-up,
// starts its timed part once go exists and writes done<suffix> when that part ends.
class SyncDirectory {
public:
    SyncDirectory() {
        char name[] = "/tmp/zo-bench-XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    ~SyncDirectory() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    SyncDirectory(const SyncDirectory &) = delete;
    SyncDirectory &operator=(const SyncDirectory &) = delete;

    bool valid() const { return !path_.empty(); }
    std::string path() const { return path_.string(); }
    // Waits until every one of the files prefix + suffix exists, or the deadline passes; false then.
    bool waitFor(const std::string &prefix, const std::vector<std::string> &suffixes,
                 std::chrono::steady_clock::time_point deadline) const {
        for (;;) {
            bool all = true;
            for (const auto &suffix : suffixes) all = all && std::filesystem::exists(path_ / (prefix + suffix));
            if (all) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void go() const { std::ofstream(path_ / "go").put('\n'); }

private:
    std::filesystem::path path_;
};

} // namespace zo_core_bench
