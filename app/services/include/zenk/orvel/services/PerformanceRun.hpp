// The read benchmark: one worker thread and one client session per benchmark client, each keeping a bounded
// number of Read requests in flight against the endpoint, with counters the UI thread reads at any time.
#pragma once

#include "zenk/orvel/services/PerformanceWorkload.hpp"

#include <zenk/client_config.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zenk::orvel {

// Throws std::invalid_argument "Performance workload exceeds its bounds" or "Invalid node id", or the parser's
// std::runtime_error "Failed to parse NodeId".
void validatePerformanceWorkload(const PerformanceWorkload &workload);

struct PerformanceStatistics {
    bool running = false;
    bool stopping = false;
    std::uint32_t activeClients = 0;
    std::uint32_t connectedClients = 0;
    std::uint64_t completed = 0; // Reads answered without a Bad service result or value, also after the stop
    std::uint64_t bytes = 0;
    std::uint64_t errors = 0;         // 1 once the run stopped on its first error
    std::uint64_t failedRequests = 0; // every failed Read or client, also those after the first
    std::uint64_t outstanding = 0;
    std::uint32_t statusCode = 0;
    double elapsedSeconds = 0;
    double durationSeconds = 0;
    // Round-trip latency percentiles of the completed Reads, in microseconds: the upper bound of the histogram
    // bucket that holds the percentile, at most 1/latencySubBuckets (about 3 %) above the latency itself.
    double latencyP50Us = 0;
    double latencyP90Us = 0;
    double latencyP99Us = 0;
    // What one Read request holds: its values, read from this many node ids in turn.
    std::uint32_t readsPerRequest = 0;
    std::uint32_t nodeIds = 0;
};

// Threading: constructed, read, stopped and destroyed on one thread; the workers share only State (atomics).
// Destruction requests the stop and joins every worker (each closes its session first).
class PerformanceRun {
public:
    static constexpr std::uint64_t maxDurationMs = 86'400'000;
    static constexpr std::uint32_t requestTimeoutMs = 2000;
    static constexpr std::uint32_t maxIssuePerTurn = 64;
    static constexpr std::uint32_t waitingIterateMs = 20;
    static constexpr std::uint32_t templateBudget = 4096;
    static constexpr std::uint32_t maxTemplates = 32;
    // Latency histogram in microseconds: one bucket per microsecond below latencySubBuckets, then
    // latencySubBuckets buckets per power of two up to 2^31 us.
    static constexpr std::size_t latencySubBuckets = 32;
    static constexpr std::size_t latencyBuckets = latencySubBuckets * 27;
    static constexpr std::size_t maxKeptLatencies = 4'000'000; // per client

    struct State {
        std::atomic<bool> stopRequested{false};
        std::atomic<std::uint32_t> activeClients{0};
        std::atomic<std::uint32_t> connectedClients{0};
        std::atomic<std::uint64_t> completed{0};
        std::atomic<std::uint64_t> bytes{0};
        std::atomic<std::uint64_t> errors{0};
        std::atomic<std::uint64_t> failedRequests{0};
        std::atomic<std::uint64_t> outstanding{0};
        std::atomic<std::uint32_t> statusCode{0};
        std::atomic<double> elapsedSeconds{0};
        std::array<std::atomic<std::uint64_t>, latencyBuckets> latency{};
        std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
        double durationSeconds = 0;
        std::uint32_t readsPerRequest = 0;
        std::uint32_t nodeIds = 0;
        bool keepLatencies = false;
        std::mutex latenciesMutex;
        std::vector<double> latenciesUs; // every worker's, appended as it ends

        // Counts every failure; the first one before the stop also records its status and stops the run.
        void recordError(std::uint32_t status);
    };

    // Throws std::invalid_argument for a bad workload, duration or configuration list (nothing started).
    // keepLatencies: also keep each completed Read's latency (up to maxKeptLatencies per client) for latenciesUs().
    PerformanceRun(std::string endpointUrl, PerformanceWorkload workload,
                   std::vector<std::unique_ptr<ClientConfig>> configurations, std::uint64_t durationMilliseconds,
                   bool keepLatencies = false);
    ~PerformanceRun();
    PerformanceRun(const PerformanceRun &) = delete;
    PerformanceRun &operator=(const PerformanceRun &) = delete;

    void requestStop() { state_->stopRequested = true; }
    PerformanceStatistics statistics() const;
    // The kept latencies in microseconds, unsorted; complete once the run has ended (statistics().running false).
    std::vector<double> latenciesUs() const;

private:
    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

// The histogram bucket of a latency, and the exclusive upper bound of a bucket in microseconds.
std::size_t performanceLatencyBucket(std::chrono::nanoseconds latency);
double performanceLatencyBucketBoundUs(std::size_t bucket);

// The statistics object for the page ("running" ... "statusCode", then "failedRequests", the latencies and what a
// request holds).
std::string performanceStatisticsJson(const PerformanceStatistics &statistics);

} // namespace zenk::orvel
