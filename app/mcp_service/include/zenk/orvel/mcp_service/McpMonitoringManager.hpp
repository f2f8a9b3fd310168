// MCP monitoring: per-session monitors on one shared OPC UA subscription, the per-session log of numbered
// batches published as the resource "opcua://monitoring", sample delivery, invalidation and idle expiry.
#pragma once

#include "zenk/orvel/mcp_service/MonitorSettings.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mcp {
class server;
}

namespace zenk::orvel {

// Threading: tool calls and resource requests arrive on the MCP server's threads, samples, losses and flushes on
// the UI thread, and the worker thread expires idle sessions once a second. Lock order: `operationMutex` (a whole
// tool call with its OPC UA round trips, a worker round, stop), then `stateMutex` (every map and log), then the
// MCP server's own mutex. The UI-thread entry points take only `stateMutex` and never wait for an operation.
class McpMonitoringManager {
public:
    using Json = nlohmann::ordered_json;
    using OperationCallback = std::function<std::string(const std::string &)>;
    using ReadCheck = std::function<bool(const std::string &nodeId)>;

    struct Deleter {
        void operator()(McpMonitoringManager *manager) const;
    };
    using Owner = std::unique_ptr<McpMonitoringManager, Deleter>;

    static constexpr std::uint64_t firstMonitorHandle = MonitorSettings::subscriptionHandle + 1;
    static constexpr std::uint64_t handleSpan = MonitorSettings::subscriptionHandle - 1;
    static constexpr std::size_t maxSessions = 8;
    static constexpr std::size_t maxMonitors = 256;
    static constexpr std::size_t maxPendingRecords = 256;
    static constexpr std::uint64_t maxRecordBytes = 1047552;
    static constexpr std::size_t maxRetainedBatches = 4096;
    static constexpr std::uint64_t maxSessionBytes = 8388608;
    static constexpr std::uint64_t maxTotalBytes = 16777216;
    static constexpr std::size_t maxHeldEvents = 1024;
    static constexpr std::size_t maxSourceDecisions = 4096;
    static constexpr const char *resourceUri = "opcua://monitoring";
    // A lost subscription waits this long for a lost connection that explains it before its monitors are told.
    static constexpr std::chrono::seconds subscriptionLossGrace{2};

    // `sourceCheck` set: every event's "/SourceNode" must pass `isReadAllowed` before the agent sees the event
    // (the worker decides, since the check may browse); events without a readable source are not delivered.
    static Owner create(OperationCallback submitOperation, OperationCallback postOperation, ReadCheck isReadAllowed,
                        std::function<void()> statusChanged, std::int64_t inactivityLimitMs, bool sourceCheck = false);

    // Told of every failed monitor_attribute and monitor_events call: tool, nodeId, duration, OPC UA status (0 when
    // none) and whether the access policy refused it. Set before registerTools.
    using AuditHook = std::function<void(const std::string &tool, const std::string &nodeId, std::uint64_t durationMs,
                                         std::uint32_t statusCode, bool denied)>;
    void setAuditHook(AuditHook hook) { audit_ = std::move(hook); }
    // Also tells the server which sessions hold monitors under their lease (see leaseEnd).
    void registerTools(mcp::server &server, bool readEnabled);
    void stop();
    // While the session owns monitors, the end of its lease (its last activity plus the inactivity limit), before
    // which the server must not close it to make room for another; the clock's epoch when it owns none.
    std::chrono::steady_clock::time_point leaseEnd(const std::string &sessionId);
    // The manager's members of the "mcpState" object, as compact JSON members without braces.
    std::string statusMembers();
    void handleResourceLost(const std::string &lossName);
    // Notification messages of the shared subscription could not be had: a gap for every monitor, flushed.
    void handleNotificationsLost();
    void flushPendingUpdatesLocked();
    bool deliverSample(std::uint64_t clientHandle, const std::string &sampleText);

    // The tool entry (arguments checked, session opened, operation run); fills `result` or throws.
    void handleToolCall(Json &result, mcp::server &server, const std::string &sessionId, const std::string &toolName,
                        const Json &arguments);
    Json invokeTool(mcp::server &server, const std::string &sessionId, const std::string &toolName,
                    const Json &arguments);
    Json readResource(mcp::server &server, const std::string &method, const Json &params, const std::string &sessionId);
    static Json resourceDescriptor();
    static std::string resourceDescription();
    static Json resourceExample();
    static Json monitorStatusJson(const McpMonitor &monitor, const std::string &state, const std::string &reason);

private:
    struct RetainedBatch {
        Json batch;
        std::uint64_t bytes = 0;
        std::uint64_t globalOrder = 0;
    };
    struct Session {
        std::string sessionId;
        mcp::server *server = nullptr;
        bool subscribed = false;
        bool monitoringExtension = false;
        std::chrono::steady_clock::time_point lastActivity;
        std::deque<RetainedBatch> batches;
        Json pending = Json::array();
        std::uint64_t pendingBytes = 0;
        std::uint64_t retainedBytes = 0;
        std::uint64_t latestSequence = 0;
        std::uint64_t evictedThroughSequence = 0;
    };
    // An event whose source waits for the worker's policy decision.
    struct HeldEvent {
        std::uint64_t clientHandle = 0;
        std::string monitorId;
        std::string sourceNode;
        Json sample;
    };

    McpMonitoringManager(OperationCallback submitOperation, OperationCallback postOperation, ReadCheck isReadAllowed,
                         std::function<void()> statusChanged, std::int64_t inactivityLimitMs, bool sourceCheck);

    Session &openSession(mcp::server &server, const std::string &sessionId);
    // Under `stateMutex`: drops a session without monitors to make room, or throws the capacity refusal.
    void reclaimSession();
    std::chrono::steady_clock::time_point leaseEndLocked(const std::string &sessionId) const;
    void runWorker();
    bool runWorkerRound(); // false when stopping
    void reportWorkerFailure(const char *what);
    // Under `stateMutex`: the loss gap and the invalidation of each monitor.
    void invalidateForLoss(const std::vector<McpMonitor> &lost, const char *gapReason, const std::string &lossName);
    // Under `stateMutex`: tells the monitors of a subscription loss whose grace has passed.
    void resolvePendingLoss(std::chrono::steady_clock::time_point now);
    void resolveHeldEvents(std::unique_lock<std::mutex> &state);
    void createMonitor(Json &result, const std::string &sessionId, const Json &arguments, bool events);
    void checkEventNotifier(const std::string &nodeId);
    void updateMonitor(Json &result, const std::string &sessionId, McpMonitor monitor, const Json &arguments);
    void removeMonitor(Json &result, McpMonitor monitor);
    bool releaseSubscription(); // under `stateMutex`: true when the subscription is to be deleted now
    void deleteSubscription();  // without `stateMutex`
    std::string allocateMonitorId();
    Json checkOperationResult(const Json &operation, const std::string &nodeIdText);
    void invalidateMonitor(const McpMonitor &monitor, const std::string &state, const std::string &reason);
    void appendToStream(Session &session, Json record);
    void appendGap(Session &session, const char *source, const char *reason, const std::string &monitorId);
    void notifyResourceUpdated(Session &session, Json updates);
    void flushPendingUpdates();
    void enforceRetention();
    void storeSample(Session &session, const McpMonitor &monitor, Json sample);

    OperationCallback submitOperation_;
    OperationCallback postOperation_;
    ReadCheck isReadAllowed_;
    std::function<void()> statusChanged_;
    AuditHook audit_;
    std::int64_t inactivityLimitMs_;
    bool sourceCheck_;
    std::mutex operationMutex_;
    std::mutex stateMutex_;
    std::condition_variable workerWake_;
    bool stopping_ = false;
    bool subscriptionCreated_ = false;
    std::uint64_t nextClientHandle_ = firstMonitorHandle;
    std::uint64_t connectionEpoch_ = 0;
    std::uint64_t batchCounter_ = 0;
    std::uint64_t gapCount_ = 0;
    std::uint64_t batchesSent_ = 0;
    std::map<std::string, McpMonitor> monitors_;
    std::map<std::uint64_t, std::string> monitorIdsByHandle_;
    std::map<std::string, Session> sessions_;
    std::set<std::string> closedSessions_;
    // A subscription loss not yet told: when it came and the monitors it concerns.
    struct PendingLoss {
        std::chrono::steady_clock::time_point at;
        std::set<std::string> monitorIds;
    };
    std::optional<PendingLoss> pendingLoss_;
    std::deque<HeldEvent> heldEvents_;
    bool heldPending_ = false; // held events wait for the worker
    std::map<std::string, bool> sourceDecisions_;
    std::thread worker_;
};

} // namespace zenk::orvel
