// The workbench's MCP service: one run of the MCP endpoint (an IPv4 and an IPv6 server with the core tools),
// the access policy it enforces, the hand-over of tool operations to the UI thread, and the access audit.
#pragma once

#include "zenk/orvel/services/OperationRequest.hpp"
#include "zenk/orvel/services/PendingOperations.hpp"
#include "zenk/orvel/mcp_service/McpAccessPolicy.hpp"
#include "zenk/orvel/mcp_service/McpContract.hpp"
#include "zenk/orvel/mcp_service/McpMonitoringManager.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sockaddr;

namespace mcp {
class server;
}

namespace zenk::orvel {

// Bounds of one service: operations in flight, the wait for one operation, audit history, the policy walk, the
// idle time after which a monitoring session's monitors expire, the times without a request after which an MCP
// session without monitors may be closed to make room for a new one when all sessions are taken (after at most one
// request, and after several), and the MCP sessions' inactivity time-out (zero: the monitoring lease rounded up to
// seconds, at least the library's default) with the period of its sweep.
struct McpServiceLimits {
    std::size_t maxInFlight = 32;
    std::chrono::milliseconds operationTimeout{20000};
    std::size_t historySize = 1000;
    McpAccessWalkLimits walk;
    std::chrono::milliseconds monitoringInactivity{60000};
    std::chrono::seconds sessionReclaimIdle{5};
    std::chrono::seconds sessionReclaimIdleReturning{30};
    std::chrono::seconds sessionTimeout{};
    std::chrono::seconds sessionSweepInterval{10};
};

// Threading: construction, start, stop, destruction, completeOperation, historyJson and every posted task run
// on the UI thread. Tool calls run on the MCP servers' threads: they build an operation, post it to the UI
// thread through `postTask` and wait for its completion (at most `maxInFlight` at once, each for at most
// `operationTimeout`); they never touch the OPC UA client. `mutex` guards the run's settings, the in-flight
// table, the counters and the history; it is never held while calling a server, a callback or a promise.
// Everything sent to the page is posted, so no thread ever blocks on the UI thread.
class McpService {
public:
    using PostTask = std::function<void(std::function<void()>)>;
    using DispatchOperation = std::function<void(std::uint64_t requestId, const OperationRequest &)>;
    using PublishNotification = std::function<void(const std::string &)>;
    using Json = nlohmann::ordered_json;

    using Limits = McpServiceLimits;

    static constexpr std::uint32_t minPort = 1024;
    static constexpr std::uint32_t maxPort = 65535;
    static constexpr std::size_t tokenBytes = 32;

    McpService(PostTask postTask, DispatchOperation dispatchOperation, PublishNotification publishNotification,
               Limits limits = {});
    ~McpService();
    McpService(const McpService &) = delete;
    McpService &operator=(const McpService &) = delete;

    // Starts a run; true when it listens. With remote access and no token asked for, a token is still made:
    // a listener on all interfaces always requires one. When IPv6 is off on this machine the run listens on
    // IPv4 alone. Failures set the status "error" and return false.
    bool start(std::int32_t port, McpAccessPolicy access, bool allowRemote, bool requireToken);
    // Ends the run (waiting tool calls fail with "MCP server stopped"); always publishes the status.
    void stop();
    bool running() const { return running_.load(); }

    // Posts the "mcpState" object to the page; callable from any thread, never blocks.
    void statusJson();
    // Posts the "mcpHistory" message to the page.
    void historyJson();

    // Completion of a dispatched operation (UI thread): true when a call waited for it, else whether the id
    // was handed out by this service.
    bool completeOperation(std::uint64_t requestId, OperationResult result);

    // Runs one operation on the UI thread and waits: the reply text {"serviceResult","result"}. Throws ToolError
    // (connection, capacity, timeout, mcp_policy for a kind no MCP level admits), the runtime error of a stop,
    // and the decoder's exceptions. Never call on the UI thread.
    std::string submitOperation(const std::string &operationJson);
    // Dispatches one operation without waiting; returns "". Throws the decoder's exceptions.
    std::string postOperation(const std::string &operationJson);
    // Checks the policy, runs the tool's operation and records the audit entry. `nodeId` is judged by the tool's
    // rule; `objectId` (call_method) must be allowed by the same rule.
    std::string executeTool(const std::string &operationJson, const std::string &toolName, const std::string &nodeId,
                            const std::string &objectId = {});
    bool isNodeAllowed(const McpAccessRule &rule, const std::string &nodeId);
    // The agent's view of the policy; ToolError "connection" while stopped.
    std::string getAccessPolicy();
    void recordAccess(const std::string &toolName, const std::string &nodeId, bool ok, std::uint64_t durationMs,
                      std::uint32_t statusCode, bool denied);

    // Registers the instructions and the core tools that the policy admits on one server, and the monitoring
    // tools and resource when reading is allowed.
    void registerTools(mcp::server &server);

    // Monitoring hooks of the workbench session (UI thread): a sample of an MCP monitoring item (false when the
    // handle is not one, or no run has a manager), a flush of the pending records, a lost connection or
    // monitoring subscription ("uaDisconnected", "subscriptionLost").
    bool deliverMonitoringSample(std::uint64_t clientHandle, const std::string &sampleText);
    void flushMonitoringUpdates();
    void handleResourceLost(const std::string &lossName);
    // Notification messages of the monitoring subscription could not be had from the server.
    void handleNotificationsLost();

    // A new 64-character lower-case hexadecimal token; throws std::runtime_error when the random source fails.
    static std::string generateAccessToken();
    // LAN URLs of the endpoint on this port: up, non-loopback interfaces, IPv4 before bracketed IPv6.
    static std::vector<std::string> listenUrls(std::int32_t port);
    // The URLs of these interface addresses: IPv4 without 0/8, 127/8, 169.254/16 and 224/3 upwards, then IPv6
    // global (2000::/3) and unique-local (fc00::/7) in brackets; each list sorted and free of duplicates.
    static std::vector<std::string> lanUrls(const std::vector<const sockaddr *> &addresses, std::int32_t port);

private:
    template <typename Body>
    Json invokeTool(const std::string &toolName, const Json &arguments, Body &&body);
    Json readNodesTool(const Json &arguments);
    mcp_contract::ToolValue readNodesEntry(const Json &entry);
    // submitOperation of a parsed operation, without the reply text: its status and result as the UI thread gave
    // them.
    OperationResult awaitOperation(Json operation);
    // executeTool's work: the result and its compact text.
    mcp_contract::ToolValue runTool(const std::string &operationJson, const std::string &toolName,
                                    const std::string &nodeId, const std::string &objectId);
    // Before a write of the Value attribute: reads the node's DataType and ValueRank and throws invalid_arguments
    // for a value that contradicts them, so that such a write never reaches the server.
    void checkWriteAgainstNode(const Json &operation, const std::string &nodeId);
    // Before call_method: reads the method's signature and throws invalid_arguments for inputs whose count, type,
    // rank or enumeration value contradicts it, so that such a call never reaches the server.
    void checkCallAgainstSignature(const Json &operation, const std::string &methodId);
    // Throws invalid_arguments for an ExtensionObject in the value whose type is neither the shape's DataType nor,
    // by the server's type hierarchy, a subtype of it; a type the hierarchy does not place is the server's to judge.
    void checkStructureTypes(const std::string &valueJson, const char *name, const mcp_contract::NodeValueShape &shape);
    // Whether a DataType (or the DataType of an encoding id) is dataTypeId or one of its subtypes, by the server's
    // HasEncoding and HasSubtype references; nullopt when the server's answers cannot tell.
    std::optional<bool> isTypeOrSubtype(const std::string &typeOrEncodingId, const std::string &dataTypeId);
    // The local targets of a node's inverse references of one type (no subtypes); nullopt when the Browse fails.
    std::optional<std::vector<std::string>> inverseTargets(const std::string &nodeId, const char *referenceTypeId);
    // Answers of the OPC UA session that call_method's checks ask again and again (method signatures, inverse
    // references of types), kept until the session goes: cachedAnswer looks one up; cacheAnswer keeps one asked for
    // at answerCacheEpoch `epoch` unless the session went meanwhile; forgetSessionAnswers empties the cache.
    std::optional<Json> cachedAnswer(const std::string &key);
    std::uint64_t answerCacheEpoch();
    void cacheAnswer(std::uint64_t epoch, const std::string &key, Json answer);
    void forgetSessionAnswers();
    // Before read_method_signature: reads the node's NodeClass; a node that is no Method is invalid arguments.
    void checkIsMethod(const std::string &methodId);
    // The "mcpState" object as compact text.
    std::string statusText();
    // Queues the access event and has the UI thread publish the queued events, then the status as it is then:
    // one task and one status for a burst of audited calls.
    void queueStatus(std::string accessEvent);
    std::string runBrowseForPolicy(const std::string &operationJson);
    bool runFlagSet() const;

    // Made by start and destroyed by stop, both on the UI thread while no server thread runs; in between it is
    // only read.
    McpMonitoringManager::Owner monitoring_;
    PostTask postTask_;
    DispatchOperation dispatchOperation_;
    PublishNotification publishNotification_;
    Limits limits_;
    std::vector<std::unique_ptr<mcp::server>> servers_;
    std::shared_ptr<std::atomic<bool>> aliveFlag_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> runFlag_;
    std::atomic<bool> running_{false};
    // The access events of queueStatus (each with the flag of its run), whether one was recorded while its run
    // was running (so the status follows them), and whether their task is queued.
    std::mutex statusMutex_;
    std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, std::string>> queuedAccess_;
    bool statusQueued_ = false;
    bool statusTaskQueued_ = false;

    // The session's answers (see cachedAnswer), at most maxCachedAnswers, and the count of sessions gone; read by
    // the tool calls' threads and emptied on the UI thread, all under answerCacheMutex_.
    static constexpr std::size_t maxCachedAnswers = 1024;
    std::mutex answerCacheMutex_;
    std::map<std::string, Json> answerCache_;
    std::uint64_t answerCacheEpoch_ = 0;

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<std::promise<OperationResult>>> pendingRequests_;
    std::uint64_t nextRequestId_ = 1;
    std::uint64_t requestCount_ = 0;
    std::uint64_t failureCount_ = 0;
    std::deque<std::string> history_;
    std::int32_t port_ = 8765;
    bool allowRemote_ = false;
    bool requireToken_ = false;
    std::vector<std::string> remoteUrls_;
    McpAccessRule readRule_{McpAccessMode::everywhere, {}};
    McpAccessRule writeRule_{McpAccessMode::deny, {}};
    McpAccessRule methodsRule_{McpAccessMode::deny, {}};
    std::string accessText_; // the three rules as the status's "access" member, made when they are set
    std::string accessToken_;
    std::string lastError_;
};

} // namespace zenk::orvel
