// The read benchmark's workers, counters and statistics.
#include "zenk/orvel/services/PerformanceRun.hpp"

#include "zenk/orvel/services/ClientSecurity.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"

#include <zenk/client.hpp>

#include <ua/encoding_binary.h>
#include <ua/types.h>

#include <bit>
#include <cstdio>
#include <stdexcept>

namespace zenk::orvel {
namespace {

constexpr std::size_t maxNodeIds = 1024;
constexpr std::size_t maxNodeIdBytes = 4096;
constexpr std::uint32_t maxReadsPerRequest = 1000;
constexpr std::uint32_t maxClients = 16;
constexpr std::uint32_t maxOutstanding = 10000;
constexpr std::uint64_t maxValuesInFlight = 64000;
constexpr std::uint32_t seedBase = 402753;
constexpr UA_UInt32 attributeValue = 13;
constexpr const char *sessionName = "Zenk\\Orvel Performance";

struct QuietLogger final : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

[[noreturn]] void outOfBounds() { throw std::invalid_argument("Performance workload exceeds its bounds"); }

std::size_t valueBytes(const UA_DataValue &value) {
    const UA_Variant &v = value.value;
    if (!value.hasValue || v.type == nullptr || v.data == nullptr) return 0;
    if (UA_Variant_isScalar(&v)) return UA_calcSizeBinary(v.data, v.type);
    std::size_t sum = 0;
    auto *element = static_cast<const std::uint8_t *>(v.data);
    for (std::size_t i = 0; i < v.arrayLength; ++i, element += v.type->memSize)
        sum += UA_calcSizeBinary(element, v.type);
    return sum;
}

std::vector<ReadRequest> buildTemplates(const PerformanceWorkload &workload, std::uint32_t index) {
    std::uint32_t count = PerformanceRun::templateBudget / (workload.clients * workload.readsPerRequest);
    count = std::clamp<std::uint32_t>(count, 1, PerformanceRun::maxTemplates);
    std::uint32_t x = index + seedBase;
    std::vector<ReadRequest> templates(count);
    for (ReadRequest &request : templates) {
        request.maxAge = 0;
        request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
        request.nodesToRead =
            static_cast<UA_ReadValueId *>(UA_Array_new(workload.readsPerRequest, &UA_TYPES[UA_TYPES_READVALUEID]));
        if (request.nodesToRead == nullptr) throw StatusCodeException(badOutOfMemory, "Out of memory");
        request.nodesToReadSize = workload.readsPerRequest;
        for (std::uint32_t e = 0; e < workload.readsPerRequest; ++e) {
            x = x * 1664525u + 1013904223u;
            NodeId node = NodeId::parse(workload.nodeIds[x % workload.nodeIds.size()]);
            UA_NodeId_copy(&node, &request.nodesToRead[e].nodeId);
            request.nodesToRead[e].attributeId = attributeValue;
        }
    }
    return templates;
}

// What one worker counted since its last flush: the shared counters take it once per loop turn, so the workers
// do not contend for their cache lines on every request.
struct WorkerCounts {
    std::uint32_t inFlight = 0; // this worker's own; never flushed
    std::uint64_t completed = 0;
    std::uint64_t bytes = 0;
    std::int64_t outstanding = 0; // issued minus completed
    std::array<std::uint64_t, PerformanceRun::latencyBuckets> latency{};
    std::size_t latencyLow = PerformanceRun::latencyBuckets; // the touched buckets: [latencyLow, latencyHigh)
    std::size_t latencyHigh = 0;

    void flushTo(PerformanceRun::State &state) {
        if (outstanding > 0) state.outstanding += static_cast<std::uint64_t>(outstanding);
        if (outstanding < 0) state.outstanding -= static_cast<std::uint64_t>(-outstanding);
        if (completed != 0) state.completed += completed;
        if (bytes != 0) state.bytes += bytes;
        for (std::size_t i = latencyLow; i < latencyHigh; ++i)
            if (latency[i] != 0) {
                state.latency[i] += latency[i];
                latency[i] = 0;
            }
        completed = bytes = 0;
        outstanding = 0;
        latencyLow = PerformanceRun::latencyBuckets;
        latencyHigh = 0;
    }

    void countLatency(std::size_t bucket) {
        ++latency[bucket];
        latencyLow = std::min(latencyLow, bucket);
        latencyHigh = std::max(latencyHigh, bucket + 1);
    }
};

// Issues the Reads of one worker. Besides the main loop, each completion issues the next Read: it runs inside
// the client's receive, so the new requests leave in the same write as the others answered there.
struct Issuer {
    using Clock = std::chrono::steady_clock;

    PerformanceRun::State *shared = nullptr;
    const PerformanceWorkload *workload = nullptr;
    const std::vector<ReadRequest> *templates = nullptr;
    WorkerCounts counts;
    Client *client = nullptr; // null while no client may be called (before its start, during its destruction)
    std::uint64_t issued = 0;
    std::vector<double> kept; // latencies in microseconds, when the run keeps them

    bool stopNow() const { return shared->stopRequested.load() || Clock::now() >= shared->deadline; }

    // Sends Reads until limit or the in-flight bound; throws what sending throws, with the counts undone.
    void issue(std::uint32_t limit) {
        for (std::uint32_t n = 0; n < limit && client && counts.inFlight < workload->outstandingPerClient; ++n) {
            if (stopNow()) break;
            ++counts.inFlight;
            ++counts.outstanding;
            const auto sent = Clock::now();
            try {
                // A completion is counted once, even if the library called it twice.
                client->readAsync((*templates)[issued++ % templates->size()])
                    .then([this, sent, done = false](Result<ReadResponse> result) mutable {
                        if (done) return;
                        done = true;
                        complete(result, sent);
                    });
            } catch (...) {
                --counts.inFlight;
                --counts.outstanding;
                throw;
            }
        }
    }

    // A Read is either completed (every value Good or Uncertain) or failed, never both, also after the stop.
    // Requests the client's destruction ends are neither.
    void complete(Result<ReadResponse> &result, Clock::time_point sent) {
        --counts.inFlight;
        --counts.outstanding;
        if (!client) return;
        if (!result.hasValue()) {
            shared->recordError(errorStatusOrGood(result));
            return;
        }
        const ReadResponse &response = result.value();
        if (response.responseHeader.serviceResult.isBad()) {
            shared->recordError(response.responseHeader.serviceResult.code());
            return;
        }
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < response.results.size(); ++i) {
            const auto &value = reinterpret_cast<const UA_DataValue &>(response.results[i]);
            if (value.hasStatus && value.status >= 0x80000000u) {
                shared->recordError(value.status);
                return;
            }
            sum += valueBytes(value);
        }
        // Answered after the stop or not, a Read counts as what it is; only a completed one adds its bytes.
        counts.bytes += sum;
        ++counts.completed;
        const auto latency = Clock::now() - sent;
        counts.countLatency(performanceLatencyBucket(latency));
        if (shared->keepLatencies && kept.size() < PerformanceRun::maxKeptLatencies)
            kept.push_back(std::chrono::duration<double, std::micro>(latency).count());
        // Inside the client's callback: a failure to send is recorded here, it must not leave.
        try {
            issue(1);
        } catch (const StatusCodeException &e) {
            shared->recordError(e.statusCode().code());
        } catch (...) {
            shared->recordError(badUnexpectedError);
        }
    }
};

// Clears the issuer's client when destroyed: declared after the client, so before the client goes away.
struct ClientSlot {
    Issuer &issuer;
    ClientSlot(Issuer &i, Client &client) : issuer(i) { issuer.client = &client; }
    ~ClientSlot() { issuer.client = nullptr; }
    ClientSlot(const ClientSlot &) = delete;
    ClientSlot &operator=(const ClientSlot &) = delete;
};

// One benchmark client from connect to close; never throws.
void runClient(std::shared_ptr<PerformanceRun::State> state, std::string endpointUrl, PerformanceWorkload workload,
               std::uint32_t index, std::unique_ptr<ClientConfig> config) {
    using Clock = std::chrono::steady_clock;
    bool connected = false;
    // Outlives the client: completions run inside runIterate and while the client is destroyed.
    Issuer issuer;
    issuer.shared = state.get();
    issuer.workload = &workload;
    PerformanceRun::State *shared = state.get();
    try {
        std::vector<ReadRequest> templates = buildTemplates(workload, index);
        issuer.templates = &templates;
        Client client(endpointUrl.c_str(), std::move(*config));
        configureUrlTransport(client, endpointUrl);
        AsyncResult<void> connecting = client.connectAsync();
        while (!issuer.stopNow() && !connecting.isReady()) client.runIterate(PerformanceRun::waitingIterateMs);
        if (connecting.isReady()) {
            Result<void> result = connecting.get();
            if (result.hasError()) throw StatusCodeException(result.error());
            connected = true;
            ++shared->connectedClients;
        }
        const ClientSlot slot(issuer, client);
        while (connected && !issuer.stopNow()) {
            issuer.issue(PerformanceRun::maxIssuePerTurn);
            client.runIterate(
                issuer.counts.inFlight < workload.outstandingPerClient ? 0 : PerformanceRun::waitingIterateMs);
            issuer.counts.flushTo(*shared);
        }
        shared->stopRequested = true;
    } catch (const StatusCodeException &e) {
        shared->recordError(e.statusCode().code());
    } catch (...) {
        shared->recordError(badUnexpectedError);
    }
    issuer.counts.flushTo(*shared); // the last turn and the completions of the client's destruction
    if (!issuer.kept.empty()) {
        const std::lock_guard lock(shared->latenciesMutex);
        shared->latenciesUs.insert(shared->latenciesUs.end(), issuer.kept.begin(), issuer.kept.end());
    }
    if (connected) --shared->connectedClients;
    shared->elapsedSeconds = std::chrono::duration<double>(Clock::now() - shared->startTime).count();
    --shared->activeClients;
}

} // namespace

std::size_t performanceLatencyBucket(std::chrono::nanoseconds latency) {
    constexpr std::uint64_t sub = PerformanceRun::latencySubBuckets;
    constexpr int subBits = std::countr_zero(sub);
    const auto us = static_cast<std::uint64_t>(std::max<std::int64_t>(0, latency.count() / 1000));
    if (us < sub) return static_cast<std::size_t>(us);
    // [m << shift, (m + 1) << shift) with m from sub to 2 sub - 1: sub buckets per power of two.
    const int shift = std::bit_width(us) - 1 - subBits;
    const std::uint64_t bucket = (static_cast<std::uint64_t>(shift) + 1) * sub + ((us >> shift) - sub);
    return static_cast<std::size_t>(std::min<std::uint64_t>(bucket, PerformanceRun::latencyBuckets - 1));
}

double performanceLatencyBucketBoundUs(std::size_t bucket) {
    constexpr std::size_t sub = PerformanceRun::latencySubBuckets;
    if (bucket < sub) return static_cast<double>(bucket + 1);
    const std::size_t shift = bucket / sub - 1;
    return static_cast<double>((std::uint64_t{sub + bucket % sub} + 1) << shift);
}

void validatePerformanceWorkload(const PerformanceWorkload &w) {
    if (w.nodeIds.empty() || w.nodeIds.size() > maxNodeIds) outOfBounds();
    if (w.readsPerRequest < 1 || w.readsPerRequest > maxReadsPerRequest) outOfBounds();
    if (w.clients < 1 || w.clients > maxClients) outOfBounds();
    if (w.outstandingPerClient < 1 || w.outstandingPerClient > maxOutstanding) outOfBounds();
    if (std::uint64_t{w.clients} * w.outstandingPerClient > maxOutstanding) outOfBounds();
    if (std::uint64_t{w.clients} * w.outstandingPerClient * w.readsPerRequest > maxValuesInFlight) outOfBounds();
    for (const auto &id : w.nodeIds) {
        if (id.empty() || id.size() > maxNodeIdBytes) throw std::invalid_argument("Invalid node id");
        (void)NodeId::parse(id);
    }
}

void PerformanceRun::State::recordError(std::uint32_t status) {
    ++failedRequests;
    bool expected = false;
    if (stopRequested.compare_exchange_strong(expected, true)) {
        ++errors;
        statusCode = status;
    }
}

PerformanceRun::PerformanceRun(std::string endpointUrl, PerformanceWorkload workload,
                               std::vector<std::unique_ptr<ClientConfig>> configurations,
                               std::uint64_t durationMilliseconds, bool keepLatencies)
    : state_(std::make_shared<State>()) {
    state_->keepLatencies = keepLatencies;
    validatePerformanceWorkload(workload);
    if (durationMilliseconds > maxDurationMs) throw std::invalid_argument("Invalid benchmark duration");
    state_->durationSeconds = static_cast<double>(durationMilliseconds) / 1000.0;
    state_->readsPerRequest = workload.readsPerRequest;
    state_->nodeIds = static_cast<std::uint32_t>(workload.nodeIds.size());
    if (durationMilliseconds != 0)
        state_->deadline = state_->startTime + std::chrono::milliseconds(durationMilliseconds);
    if (configurations.size() != workload.clients)
        throw std::invalid_argument("One configuration is required per client");
    for (auto &config : configurations) {
        if (!config) throw std::invalid_argument("Missing configuration");
        config->setTimeout(requestTimeoutMs);
        config->setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
        config->setSessionName(String(sessionName));
    }
    workers_.reserve(workload.clients);
    try {
        for (std::uint32_t i = 0; i < workload.clients; ++i) {
            ++state_->activeClients;
            try {
                workers_.emplace_back(runClient, state_, endpointUrl, workload, i, std::move(configurations[i]));
            } catch (...) {
                --state_->activeClients;
                throw;
            }
        }
    } catch (...) {
        requestStop();
        for (auto &worker : workers_)
            if (worker.joinable()) worker.join();
        throw;
    }
}

PerformanceRun::~PerformanceRun() {
    requestStop();
    for (auto &worker : workers_)
        if (worker.joinable()) worker.join();
}

std::vector<double> PerformanceRun::latenciesUs() const {
    const std::lock_guard lock(state_->latenciesMutex);
    return state_->latenciesUs;
}

PerformanceStatistics PerformanceRun::statistics() const {
    const State &s = *state_;
    PerformanceStatistics out;
    out.activeClients = s.activeClients;
    out.running = out.activeClients != 0;
    out.stopping = out.running && s.stopRequested;
    out.connectedClients = s.connectedClients;
    out.completed = s.completed;
    out.bytes = s.bytes;
    out.errors = s.errors;
    out.failedRequests = s.failedRequests;
    out.outstanding = s.outstanding;
    out.statusCode = s.statusCode;
    out.durationSeconds = s.durationSeconds;
    out.elapsedSeconds = out.running
                             ? std::chrono::duration<double>(std::chrono::steady_clock::now() - s.startTime).count()
                             : s.elapsedSeconds.load();
    std::uint64_t total = 0;
    std::array<std::uint64_t, latencyBuckets> counts{};
    for (std::size_t i = 0; i < latencyBuckets; ++i) total += counts[i] = s.latency[i];
    auto percentile = [&](double p) {
        if (total == 0) return 0.0;
        const auto rank = static_cast<std::uint64_t>(p * static_cast<double>(total - 1)) + 1;
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < latencyBuckets; ++i) {
            seen += counts[i];
            if (seen >= rank) return performanceLatencyBucketBoundUs(i);
        }
        return 0.0;
    };
    out.latencyP50Us = percentile(0.50);
    out.latencyP90Us = percentile(0.90);
    out.latencyP99Us = percentile(0.99);
    out.readsPerRequest = s.readsPerRequest;
    out.nodeIds = s.nodeIds;
    return out;
}

std::string performanceStatisticsJson(const PerformanceStatistics &s) {
    auto number = [](double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return std::string(text);
    };
    auto flag = [](bool value) { return value ? "true" : "false"; };
    std::string out = "{\"running\":";
    out += flag(s.running);
    out += ",\"stopping\":";
    out += flag(s.stopping);
    out += ",\"activeClients\":" + std::to_string(s.activeClients);
    out += ",\"connectedClients\":" + std::to_string(s.connectedClients);
    out += ",\"completed\":" + std::to_string(s.completed);
    out += ",\"bytes\":" + std::to_string(s.bytes);
    out += ",\"errors\":" + std::to_string(s.errors);
    out += ",\"outstanding\":" + std::to_string(s.outstanding);
    out += ",\"statusCode\":" + std::to_string(s.statusCode);
    out += ",\"durationSeconds\":" + number(s.durationSeconds);
    out += ",\"elapsedSeconds\":" + number(s.elapsedSeconds);
    // Beside the rate: every failed request, and the latency percentiles of the completed ones.
    out += ",\"failedRequests\":" + std::to_string(s.failedRequests);
    out += ",\"latencyP50Us\":" + number(s.latencyP50Us);
    out += ",\"latencyP90Us\":" + number(s.latencyP90Us);
    out += ",\"latencyP99Us\":" + number(s.latencyP99Us);
    out += ",\"readsPerRequest\":" + std::to_string(s.readsPerRequest);
    out += ",\"nodeIds\":" + std::to_string(s.nodeIds);
    out += '}';
    return out;
}

} // namespace zenk::orvel
