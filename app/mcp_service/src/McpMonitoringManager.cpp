// The monitoring manager: sessions, monitors on the shared subscription, the monitoring log and resource, sample
// delivery, invalidation and the worker's idle expiry.
#include "zenk/orvel/mcp_service/McpMonitoringManager.hpp"

#include "zenk/orvel/mcp_service/McpContract.hpp"

#include <mcp/server.hpp>

#include <openssl/rand.h>
#include <ua/types.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <tuple>

namespace zenk::orvel {

namespace {

using Json = McpMonitoringManager::Json;
using mcp_contract::compact;
using mcp_contract::ToolError;

// Sixteen random bytes become 32 hexadecimal digits in allocateMonitorId, so a monitor id is 36
// characters long with its "mon_" prefix.
constexpr std::size_t monitorIdBytes = 16;
// The longest sleep between worker rounds. Idle expiry and the grace after a subscription loss are
// noticed only in a round, so either can come up to about this much late.
constexpr auto workerPeriod = std::chrono::seconds(1);
// handleToolCall and the audit in invokeTool compare against these same spellings, so a renamed or
// added tool needs a change there too.
constexpr const char *monitorToolNames[] = {"monitor_attribute", "monitor_events", "update_monitoring",
                                            "remove_monitoring"};
constexpr const char *queueOverflowEventType = "i=3035";
constexpr std::uint32_t badUserAccessDenied = 0x801F0000;
constexpr std::uint32_t eventNotifierAttribute = 12;
constexpr std::uint32_t badAttributeIdInvalid = 0x80350000;
// Bit 0 of the EventNotifier attribute. A value of 1 or 5 has it set and passes
// checkEventNotifier; 0 or 4 does not.
constexpr std::uint64_t subscribeToEventsBit = 1;

// The limits on records, batches and sessions are measured on this compact text, in bytes. Each
// call serializes the whole value again, so callers keep the result where they need it twice.
std::uint64_t sizeOf(const Json &value) { return compact(value).size(); }

// One unsigned comparison covers both ends of the range. The subscription handle itself gives 0
// and is accepted, while the handle just below it wraps round to the largest 64-bit value and is
// refused.
bool isMonitoringHandle(std::uint64_t handle) {
    return handle - MonitorSettings::subscriptionHandle <= McpMonitoringManager::handleSpan;
}

// A gap is an ordinary record in the agent's log that says data is missing. An empty monitorId
// means the gap concerns the whole session and not one monitor.
Json gapRecord(const char *source, const char *reason, const std::string &monitorId) {
    Json gap = Json::object();
    gap["type"] = "gap";
    gap["source"] = source;
    gap["reason"] = reason;
    gap["monitorId"] = monitorId;
    return gap;
}

// The "Value" text of one event field's value JSON ("" when it is none).
std::string fieldValueText(const Json &field) {
    // The field holds its value as JSON text, not as a nested object, because deliverSample stores
    // it that way; hence the second parse. A "Value" that is not a string also gives "", which
    // deliverSample takes as an event without a source.
    const Json value = Json::parse(field.at("valueJson").get<std::string>());
    if (!value.is_object()) return std::string();
    const auto found = value.find("Value");
    return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// True when a field's path names this top-level field ("/EventType"); the subscription service may hand the
// names without their leading slash ("EventType").
bool isField(const Json &field, const char *path) {
    const Json &name = field.at("path");
    // The expression path + 1 skips the leading slash, so path must begin with one: "/EventType"
    // is also compared as "EventType".
    return name == path || name == path + 1;
}

// The pointer leads into the given array and is valid only while that array is unchanged.
// deliverSample therefore takes the source text out before it erases a field.
const Json *findField(const Json &fields, const char *path) {
    for (const Json &field : fields) {
        if (isField(field, path)) return &field;
    }
    return nullptr;
}

// The node id as the stack reads it, printed back: the text that both the read rule and the server see, so two
// spellings of one node ("ns=0;i=85", "i=85") are judged alike. Text the stack cannot read is refused here, with the
// forms that are taken.
std::string canonicalNodeId(const Json &settings) {
    return mcp_contract::canonicalNodeId(mcp_contract::readNodeIdArgument(settings, "nodeId"));
}

// The client picks the subscription handle itself, and it is one fixed value, so one subscription
// at a time carries the monitors of all sessions. With the requested 500 ms interval, a keep-alive
// count of 10 means about 5 s of silence and a lifetime count of 10000 about 5000 s. A
// maxNotificationsPerPublish of 0 sets no limit.
Json subscriptionCreation() {
    Json operation = Json::object();
    operation["operation"] = "CreateSubscription";
    operation["subscription"] = MonitorSettings::subscriptionHandle;
    operation["requestedPublishingInterval"] = 500;
    operation["requestedLifetimeCount"] = 10000;
    operation["requestedMaxKeepAliveCount"] = 10;
    operation["maxNotificationsPerPublish"] = 0;
    operation["publishingEnabled"] = true;
    operation["priority"] = 0;
    return operation;
}

// Used both by deleteSubscription, which waits for the answer, and by stop, which only posts it.
Json subscriptionDeletion() {
    Json operation = Json::object();
    operation["operation"] = "DeleteSubscriptions";
    operation["subscription"] = MonitorSettings::subscriptionHandle;
    return operation;
}

} // namespace

// The worker thread uses the manager's members, and destroying a std::thread that is still
// joinable ends the process, so stop has to join it before the delete.
void McpMonitoringManager::Deleter::operator()(McpMonitoringManager *manager) const {
    manager->stop();
    delete manager;
}

McpMonitoringManager::Owner McpMonitoringManager::create(OperationCallback submitOperation,
                                                         OperationCallback postOperation, ReadCheck isReadAllowed,
                                                         std::function<void()> statusChanged,
                                                         std::int64_t inactivityLimitMs, bool sourceCheck) {
    // The result is held by Owner, whose deleter stops the manager. If the constructor throws, no
    // Owner exists yet and stop is not run on a half-built object.
    return Owner(new McpMonitoringManager(std::move(submitOperation), std::move(postOperation),
                                          std::move(isReadAllowed), std::move(statusChanged), inactivityLimitMs,
                                          sourceCheck));
}

McpMonitoringManager::McpMonitoringManager(OperationCallback submitOperation, OperationCallback postOperation,
                                           ReadCheck isReadAllowed, std::function<void()> statusChanged,
                                           std::int64_t inactivityLimitMs, bool sourceCheck)
    : submitOperation_(std::move(submitOperation)), postOperation_(std::move(postOperation)),
      isReadAllowed_(std::move(isReadAllowed)), statusChanged_(std::move(statusChanged)),
      inactivityLimitMs_(inactivityLimitMs), sourceCheck_(sourceCheck) {
    try {
        // The thread starts in the constructor body, after the initializer list, so the callbacks
        // and limits it reads are already in place.
        worker_ = std::thread([this] { runWorker(); });
    } catch (const std::system_error &) {
        // Whatever the system reported, the caller sees one error code for a thread that could not
        // be started.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

void McpMonitoringManager::registerTools(mcp::server &server, bool readEnabled) {
    // Without read access nothing is registered: neither the tools nor the monitoring resource,
    // the capabilities or the session handlers.
    if (!readEnabled) return;
    server.set_capabilities(Json{{"tools", Json::object()},
                                 {"resources", Json{{"subscribe", true}}},
                                 {"experimental", Json{{"opcuaMonitoring", Json{{"version", 1}}}}}});
    for (const char *name : monitorToolNames) {
        // The handlers capture this manager and the server by reference, so both must outlive the
        // registration. The tool name is copied into the handler.
        server.register_tool(MonitorSettings::toolDefinitions(name),
                             [this, &server, tool = std::string(name)](const Json &arguments, const std::string &id) {
                                 return invokeTool(server, id, tool, arguments);
                             });
    }
    server.register_method_handler("resources/list",
                                   [](const Json &, const std::string &) { return resourceDescriptor(); });
    // One handler serves three methods; readResource tells them apart by the name captured here.
    for (const char *method : {"resources/read", "resources/subscribe", "resources/unsubscribe"}) {
        server.register_method_handler(
            method, [this, &server, name = std::string(method)](const Json &params, const std::string &id) {
                return readResource(server, name, params, id);
            });
    }
    // Resources are announced, so their template list is served too: there are none.
    server.register_method_handler("resources/templates/list", [](const Json &, const std::string &) {
        return Json{{"resourceTemplates", Json::array()}};
    });
    // The handler only notes the id and wakes the worker. Deleting the monitored items and
    // forgetting the session happen in runWorkerRound, under operationMutex_, so a tool call in
    // progress is not disturbed halfway.
    server.register_session_closed_handler("monitoring", [this](const std::string &sessionId) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        closedSessions_.insert(sessionId);
        workerWake_.notify_all();
    });
    // The server asks for the lease through leaseEnd, which takes stateMutex_ itself. A call of
    // this check by a thread that already holds stateMutex_ would deadlock.
    server.set_session_lease_check([this](const std::string &sessionId) { return leaseEnd(sessionId); });
}

std::chrono::steady_clock::time_point McpMonitoringManager::leaseEnd(const std::string &sessionId) {
    std::lock_guard<std::mutex> state(stateMutex_);
    return leaseEndLocked(sessionId);
}

// A session has a lease only while it owns at least one monitor. The lease ends inactivityLimitMs_
// after the last activity: with 60000 and activity at second 100 it ends at second 160. The
// default time point means no lease. The caller must hold stateMutex_.
std::chrono::steady_clock::time_point McpMonitoringManager::leaseEndLocked(const std::string &sessionId) const {
    const auto session = sessions_.find(sessionId);
    if (session == sessions_.end()) return {};
    for (const auto &[id, monitor] : monitors_) {
        if (monitor.sessionId == sessionId)
            return session->second.lastActivity + std::chrono::milliseconds(inactivityLimitMs_);
    }
    return {};
}

// ---- Tool entry ----

Json McpMonitoringManager::invokeTool(mcp::server &server, const std::string &sessionId, const std::string &toolName,
                                      const Json &arguments) {
    const auto started = std::chrono::steady_clock::now();
    // A refused or failed creation is audited as the core tools' calls are.
    const auto audit = [&](const Json &content) {
        // Only the two creating tools are audited, and only when they fail, since a successful
        // call returns before audit is reached.
        if (!audit_ || (toolName != "monitor_attribute" && toolName != "monitor_events")) return;
        const Json error = content.value("structuredContent", Json::object()).value("error", Json::object());
        const bool denied = error.value("category", std::string()) == "mcp_policy";
        const Json code = error.value("statusCode", Json(0));
        // The default Json(0) is a signed number, so a missing code fails the unsigned test and
        // gives 0, as does a code of another type.
        std::uint32_t status = code.is_number_unsigned() ? code.get<std::uint32_t>() : 0;
        // A refusal by the read rule happens before the server is asked and so has no status of
        // its own. It is audited with the access-denied status instead of 0, which would read as
        // success.
        if (denied && status == 0) status = badUserAccessDenied;
        const Json nodeId = arguments.is_object() ? arguments.value("nodeId", Json()) : Json();
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        audit_(toolName, nodeId.is_string() ? nodeId.get<std::string>() : std::string(),
               static_cast<std::uint64_t>(elapsed.count()), status, denied);
    };
    Json content;
    try {
        Json result;
        handleToolCall(result, server, sessionId, toolName, arguments);
        // The result is converted inside the try, so a failure while building the answer also
        // becomes a tool error.
        return mcp_contract::toolResultContent(result, false);
    } catch (const ToolError &error) {
        content = mcp_contract::toolErrorContent(error, toolName, arguments);
    } catch (const std::exception &error) {
        content = mcp_contract::toolErrorContent(error, toolName, arguments);
    }
    audit(content);
    return content;
}

void McpMonitoringManager::handleToolCall(Json &result, mcp::server &server, const std::string &sessionId,
                                          const std::string &toolName, const Json &arguments) {
    if (!arguments.is_object()) throw std::invalid_argument("Expected arguments object");
    // Held for the whole call, including the waits for the server, so tool calls and worker rounds
    // run one after another. Where both mutexes are needed, operationMutex_ is taken first and
    // stateMutex_ second; the reverse order could deadlock.
    std::lock_guard<std::mutex> operation(operationMutex_);
    bool opened = false;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        if (stopping_) throw std::runtime_error("Monitoring stopped");
        // Looked up before openSession, which adds the session; afterwards a new session could not
        // be told from an old one.
        const bool known = sessions_.count(sessionId) != 0;
        openSession(server, sessionId);
        opened = !known;
    }
    // Called after stateMutex_ is released, because a callback that asks for statusMembers would
    // otherwise wait for a mutex its own thread holds. The same holds for the other calls of
    // statusChanged_.
    if (opened && statusChanged_) statusChanged_();
    if (toolName == "monitor_attribute" || toolName == "monitor_events") {
        createMonitor(result, sessionId, arguments, toolName == "monitor_events");
        return;
    }
    const std::string monitorId = MonitorSettings::requireText(arguments, "monitorId");
    const bool update = toolName == "update_monitoring";
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        // Only update_monitoring takes "changes". For remove_monitoring the same key is refused as
        // unknown instead of being ignored.
        if (it.key() != "monitorId" && !(update && it.key() == "changes"))
            throw std::invalid_argument("Unknown argument");
    }
    McpMonitor copy;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        const auto found = monitors_.find(monitorId);
        // A monitor of another session is answered exactly like one that does not exist, so an
        // agent cannot find out about the others' ids.
        if (found == monitors_.end() || found->second.sessionId != sessionId) {
            if (!update) {
                // Removing an unknown monitor is no error, so an agent can repeat a removal or
                // remove a monitor that has expired meanwhile. An update of one does fail, as
                // there is nothing to apply it to.
                result = Json{{"monitorId", monitorId}, {"removed", false}};
                return;
            }
            throw ToolError("not_found", "Monitor not found", Json::object());
        }
        // The work goes on with a copy, because stateMutex_ is released during the server call and
        // the entry in monitors_ may be erased in that time.
        copy = found->second;
    }
    if (update) {
        updateMonitor(result, sessionId, std::move(copy), arguments);
    } else {
        removeMonitor(result, std::move(copy));
    }
}

McpMonitoringManager::Session &McpMonitoringManager::openSession(mcp::server &server, const std::string &sessionId) {
    // Asked on each call, also for a session already known here, before anything is stored. The
    // caller must hold stateMutex_; readResource holds only that one, so this method must not rely
    // on operationMutex_.
    const Json capabilities = server.require_stateful_session(sessionId);
    const auto found = sessions_.find(sessionId);
    if (found != sessions_.end()) return found->second;
    // Makes room before the new session is added, so the map does not grow past maxSessions. When
    // nothing can be reclaimed this throws and no session is stored.
    if (sessions_.size() >= maxSessions) reclaimSession();
    Session session;
    session.sessionId = sessionId;
    session.server = &server;
    session.lastActivity = std::chrono::steady_clock::now();
    if (capabilities.is_object()) {
        const auto experimental = capabilities.find("experimental");
        if (experimental != capabilities.end() && experimental->is_object()) {
            const Json extension = experimental->value("opcuaMonitoring", Json::object());
            // Only version 1 of the extension turns on batches inside the notifications. A missing
            // entry, one that is no object or another version leaves the plain notification that
            // carries just the URI.
            if (extension.is_object()) session.monitoringExtension = extension.value("version", Json(0)) == Json(1);
        }
    }
    return sessions_.emplace(sessionId, std::move(session)).first->second;
}

// The monitoring sessions are shared by every listener of the service: at the limit the one that holds no monitors
// and was least recently active makes room (an unsubscribed one first), as the MCP servers close sessions without a
// lease; its agent's next read opens a new one. With every session holding monitors under its lease, the refusal
// says what to release and when the first lease ends.
void McpMonitoringManager::reclaimSession() {
    const auto now = std::chrono::steady_clock::now();
    std::set<std::string> holders;
    // Sessions that own monitors are gathered first, so that the loop below can skip them with one
    // lookup each.
    for (const auto &[id, monitor] : monitors_) holders.insert(monitor.sessionId);
    Session *victim = nullptr;
    std::chrono::steady_clock::time_point firstLeaseEnd = std::chrono::steady_clock::time_point::max();
    for (auto &[id, session] : sessions_) {
        if (holders.count(id) != 0) {
            firstLeaseEnd = std::min(firstLeaseEnd, leaseEndLocked(id));
            continue;
        }
        // The pair compares the subscribed flag first, and false sorts before true. An
        // unsubscribed session active a second ago is therefore taken before a subscribed one that
        // has been quiet for an hour.
        if (victim == nullptr ||
            std::tie(session.subscribed, session.lastActivity) < std::tie(victim->subscribed, victim->lastActivity))
            victim = &session;
    }
    if (victim != nullptr) {
        // The session's retained log goes with it. A later session of the same id starts again
        // with an empty log and its own sequence numbers.
        sessions_.erase(victim->sessionId);
        return;
    }
    // A lease that has ended leaves with the worker's next round.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(firstLeaseEnd - now);
    // The wait is rounded up, so 12.3 s is told as 13 s and the agent does not retry too early. A
    // lease already past gives a zero or negative wait, which becomes 1.
    const long long seconds = std::max<long long>(1, wait.count());
    throw ToolError("capacity",
                    "Monitoring session limit reached: " + std::to_string(maxSessions) +
                        " MCP sessions hold monitors. Remove monitors you no longer need with remove_monitoring, or "
                        "end a session you no longer use (DELETE); the first lease ends in " +
                        std::to_string(seconds) + " s unless its agent reads opcua://monitoring",
                    Json{{"limit", maxSessions}, {"retryAfterSeconds", seconds}});
}

// ---- Monitors ----

std::string McpMonitoringManager::allocateMonitorId() {
    unsigned char bytes[monitorIdBytes];
    // A failed random source ends the creation, because a predictable or repeated id could
    // overwrite another entry in monitors_.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("Cannot allocate monitor ID");
    static constexpr char digits[] = "0123456789abcdef";
    std::string id = "mon_";
    for (unsigned char byte : bytes) {
        // High half first: the byte 0xA7 adds "a7".
        id += digits[byte >> 4];
        id += digits[byte & 0x0F];
    }
    return id;
}

// Submits one operation, waits for its answer and returns its "result", or throws a tool error for
// a non-zero service result. Callers hold operationMutex_ but not stateMutex_: deliverSample needs
// the latter, so holding it during the wait would stall all deliveries.
Json McpMonitoringManager::checkOperationResult(const Json &operation, const std::string &nodeIdText) {
    const Json reply = Json::parse(submitOperation_(compact(operation)));
    const std::uint32_t status = reply.value("serviceResult", Json(0)).get<std::uint32_t>();
    if (status != 0) {
        throw mcp_contract::toolErrorFromStatus(status, operation.value("operation", std::string()), nodeIdText,
                                                reply.value("result", Json::object()));
    }
    return reply.value("result", Json::object());
}

void McpMonitoringManager::createMonitor(Json &result, const std::string &sessionId, const Json &arguments,
                                         bool events) {
    Json settings = MonitorSettings::parse(arguments, events);
    const std::string nodeId = canonicalNodeId(settings);
    // The canonical text replaces the agent's spelling in the settings, so the server operation,
    // later updates and the read rule all work on the same text.
    settings["nodeId"] = nodeId;
    if (!isReadAllowed_(nodeId)) throw ToolError("mcp_policy", "Read access denied", Json::object());
    // Under a read whitelist every event is judged by its source: the source is selected even when the agent
    // did not ask for it, and taken out again before the agent sees the event.
    bool sourceAdded = false;
    if (events && sourceCheck_) {
        const Json &fields = settings.at("selectFields");
        // Only "/SourceNode" with its slash counts as selected by the agent. The flag goes with
        // the monitor, because deliverSample must know whether to take the field out again.
        sourceAdded = std::find(fields.begin(), fields.end(), Json("/SourceNode")) == fields.end();
        // The added field takes one of the maxSelectFields places, so a full selection without
        // "/SourceNode" is refused. The 63 in the message is written out and does not follow the
        // constant.
        if (sourceAdded && fields.size() >= MonitorSettings::maxSelectFields)
            throw std::invalid_argument("Events are judged by their /SourceNode under the read whitelist: select "
                                        "/SourceNode or at most 63 fields");
    }
    std::uint64_t epoch = 0;
    bool subscriptionExists = false;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        // Entries are added to monitors_ only further down in this method, under operationMutex_,
        // so the room found here is still there when the monitor is stored, although stateMutex_
        // is released in between.
        if (monitors_.size() >= maxMonitors) {
            std::size_t own = 0;
            for (const auto &[id, existing] : monitors_) own += existing.sessionId == sessionId ? 1 : 0;
            throw ToolError("capacity",
                            "MonitoredItem limit reached: " + std::to_string(maxMonitors) + " monitors exist (" +
                                std::to_string(own) +
                                " of this session). Remove monitors you no longer need with remove_monitoring",
                            Json{{"limit", maxMonitors}, {"sessionMonitors", own}});
        }
        // The epoch rises with each loss that is handled. Comparing it after the server calls
        // shows whether they went to a connection or subscription that is gone by now.
        epoch = connectionEpoch_;
        subscriptionExists = subscriptionCreated_;
    }
    // Checked before the subscription is created, so an unsuitable node does not leave an empty
    // subscription on the server.
    if (events) checkEventNotifier(nodeId);
    if (!subscriptionExists) {
        checkOperationResult(subscriptionCreation(), std::string());
        bool abandoned = false;
        bool release = false;
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            // The subscription just made belongs to what was lost, so subscriptionCreated_ stays
            // false and the next creation makes a new one.
            if (connectionEpoch_ != epoch) throw ToolError("connection", "UA connection changed", Json::object());
            subscriptionCreated_ = true;
            // A stop deletes the subscription itself once this call is over.
            abandoned = stopping_ || closedSessions_.count(sessionId) != 0;
            // releaseSubscription clears the flag as a side effect, so the order of the conditions
            // matters. While stopping, it must not run: stop relies on the flag still being set to
            // know that it has a subscription to delete.
            release = abandoned && !stopping_ && releaseSubscription();
        }
        // Runs after stateMutex_ is released, since it waits for the server.
        if (release) deleteSubscription();
        if (abandoned) throw std::runtime_error("Monitoring session stopped");
    }
    McpMonitor monitor;
    monitor.sessionId = sessionId;
    monitor.monitorId = allocateMonitorId();
    monitor.events = events;
    monitor.settings = settings;
    monitor.requested = settings;
    monitor.sourceAdded = sourceAdded;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        // Each monitor gets a fresh handle, and a removed monitor's handle is not given out again.
        // A late sample of an old monitor therefore finds no entry and cannot be taken for one of
        // a new monitor.
        monitor.clientHandle = nextClientHandle_++;
        // A session's first monitor starts its lease anew. The session may have been open without
        // monitors for longer than the limit, and the worker would then expire the new monitor in
        // its next round. Further monitors do not extend the lease.
        bool first = true;
        for (const auto &[id, existing] : monitors_) first = first && existing.sessionId != sessionId;
        if (first) {
            const auto session = sessions_.find(sessionId);
            if (session != sessions_.end()) session->second.lastActivity = std::chrono::steady_clock::now();
        }
        // Entered before the server creates the item, because the first sample can arrive before
        // the creation's answer, and deliverSample drops samples whose handle it does not know.
        monitors_[monitor.monitorId] = monitor;
        monitorIdsByHandle_[monitor.clientHandle] = monitor.monitorId;
    }
    try {
        MonitorSettings::applyRevised(
            monitor, checkOperationResult(MonitorSettings::toOperations(monitor, MonitorSettings::create), nodeId));
        std::lock_guard<std::mutex> state(stateMutex_);
        // While the server worked, a stop, the end of the session or a loss may have come in. Only
        // when none did is the entry replaced by the one with the server's revised settings;
        // otherwise the throw leads to the cleanup below.
        if (!stopping_ && closedSessions_.count(sessionId) == 0 && connectionEpoch_ == epoch &&
            monitors_.count(monitor.monitorId) != 0) {
            monitors_[monitor.monitorId] = monitor;
            result = MonitorSettings::resultJson(monitor);
            return;
        }
        throw ToolError("connection", "Monitor invalidated during creation", Json::object());
    } catch (...) {
        // The lock taken inside the try has been released by the unwinding, so stateMutex_ can be
        // taken again here.
        bool release = false;
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            monitors_.erase(monitor.monitorId);
            monitorIdsByHandle_.erase(monitor.clientHandle);
            try {
                // The deletion is posted without waiting, since stateMutex_ is held here. It is
                // also sent when the creation failed without a clear answer, because the item may
                // exist on the server all the same.
                postOperation_(compact(MonitorSettings::deleteOperation(monitor)));
            } catch (...) {
                // The item may not exist at all; the error that matters is the one rethrown below.
            }
            // If this was the only monitor, the subscription is now empty and is given up too.
            // During a stop that is left to stop itself.
            release = !stopping_ && releaseSubscription();
        }
        if (release) deleteSubscription();
        throw;
    }
}

// An event monitor on a node that is no event notifier would never deliver: the node's EventNotifier attribute
// must have SubscribeToEvents set.
void McpMonitoringManager::checkEventNotifier(const std::string &nodeId) {
    Json read = Json::object();
    read["operation"] = "ReadTypedValue";
    read["nodeId"] = nodeId;
    read["attributeId"] = eventNotifierAttribute;
    // Submitted directly and not through checkOperationResult, because a missing attribute needs
    // its own explanation here instead of the general status error.
    const Json reply = Json::parse(submitOperation_(compact(read)));
    const std::uint32_t status = reply.value("serviceResult", Json(0)).get<std::uint32_t>();
    const std::string advice =
        "; monitor the Server object (i=2253) or an Object whose EventNotifier has SubscribeToEvents (bit 0) set";
    if (status == badAttributeIdInvalid) {
        throw ToolError("invalid_arguments",
                        "nodeId " + nodeId +
                            " is no event notifier: it has no EventNotifier attribute (it is no "
                            "Object or View)" +
                            advice,
                        Json{{"nodeId", nodeId}});
    }
    if (status != 0)
        throw mcp_contract::toolErrorFromStatus(status, "Read", nodeId, reply.value("result", Json::object()));
    std::uint64_t notifier = 0;
    try {
        // The value is JSON text inside the reply: "valueJson" is parsed first and its "Value"
        // read after. A missing key or unreadable text throws a Json exception, which skips the
        // check.
        const Json value = Json::parse(reply.at("result").at("valueJson").get<std::string>()).at("Value");
        // A "Value" that is present but no unsigned number counts as 0, so the node is refused.
        notifier = value.is_number_unsigned() ? value.get<std::uint64_t>() : 0;
    } catch (const Json::exception &) {
        return; // an answer of an unknown form: the server decides
    }
    if ((notifier & subscribeToEventsBit) == 0) {
        throw ToolError("invalid_arguments",
                        "nodeId " + nodeId + " is no event notifier: its EventNotifier attribute (" +
                            std::to_string(notifier) + ") lacks SubscribeToEvents" + advice,
                        Json{{"nodeId", nodeId}});
    }
}

void McpMonitoringManager::updateMonitor(Json &result, const std::string &sessionId, McpMonitor monitor,
                                         const Json &arguments) {
    const Json changes = arguments.value("changes", Json());
    // The changes are checked as a whole before anything is sent. The returned kind tells
    // toOperations which operations to build.
    const int kind = MonitorSettings::validateChanges(monitor, changes);
    const std::string nodeId = monitor.settings.at("nodeId").get<std::string>();
    // The read rule is asked again for each update, not only at creation.
    if (!isReadAllowed_(nodeId)) throw ToolError("mcp_policy", "Read access denied", Json::object());
    // The revised values go into this method's copy. If the server refuses, the throw leaves the
    // stored monitor as it was.
    MonitorSettings::applyRevised(monitor, checkOperationResult(MonitorSettings::toOperations(monitor, kind), nodeId));
    std::lock_guard<std::mutex> state(stateMutex_);
    // A loss may have removed the monitor while the server was working. Writing the copy back then
    // would bring a dead monitor to life again, without an entry in monitorIdsByHandle_.
    if (stopping_ || closedSessions_.count(sessionId) != 0 || monitors_.count(monitor.monitorId) == 0)
        throw ToolError("connection", "Monitor invalidated during update", Json::object());
    monitors_[monitor.monitorId] = monitor;
    // Each mode other than "Reporting" is told to the agent as "disabled".
    const bool reporting = monitor.settings.at("monitoringMode") == "Reporting";
    const auto session = sessions_.find(monitor.sessionId);
    if (session != sessions_.end()) {
        appendToStream(session->second,
                       monitorStatusJson(monitor, reporting ? "reporting" : "disabled", "settingsChanged"));
    }
    // Samples still waiting in the session go out with the status record and before it, so the log
    // keeps the order of arrival.
    flushPendingUpdates();
    result = MonitorSettings::resultJson(monitor);
}

void McpMonitoringManager::removeMonitor(Json &result, McpMonitor monitor) {
    const std::string nodeId = monitor.settings.at("nodeId").get<std::string>();
    // The server deletes first. If that fails, the throw leaves the monitor registered, and the
    // agent can try again.
    checkOperationResult(MonitorSettings::deleteOperation(monitor), nodeId);
    bool release = false;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        // Does nothing if a loss has removed the monitor in the meantime; the agent still gets
        // "removed": true.
        invalidateMonitor(monitor, "removed", "removedByClient");
        release = releaseSubscription();
    }
    if (release) deleteSubscription();
    result = Json{{"monitorId", monitor.monitorId}, {"removed", true}};
}

// Gives the subscription up once the last monitor is gone. It returns true only once per
// subscription, and the caller who gets true must delete it on the server. Needs stateMutex_,
// while the deletion itself has to follow after its release.
bool McpMonitoringManager::releaseSubscription() {
    if (!monitors_.empty() || !subscriptionCreated_) return false;
    subscriptionCreated_ = false;
    return true;
}

// Waits for the deletion: the next creation reuses the subscription's handle, which the session refuses while
// the old subscription still holds it.
void McpMonitoringManager::deleteSubscription() {
    try {
        // Callers hold operationMutex_ here, so no creation can start until the deletion is
        // answered.
        submitOperation_(compact(subscriptionDeletion()));
    } catch (...) {
        // A failed deletion leaves the subscription to the connection's end; the server's answer changes nothing.
    }
}

// Takes a monitor out and tells its session why. The argument must be a copy and not a reference
// into monitors_: the erase would destroy it while its handle and session id are still needed.
// Callers must hold stateMutex_.
void McpMonitoringManager::invalidateMonitor(const McpMonitor &monitor, const std::string &state,
                                             const std::string &reason) {
    // A monitor already gone is passed over, so each one gets at most one final status record.
    if (monitors_.erase(monitor.monitorId) == 0) return;
    monitorIdsByHandle_.erase(monitor.clientHandle);
    const auto session = sessions_.find(monitor.sessionId);
    if (session != sessions_.end()) appendToStream(session->second, monitorStatusJson(monitor, state, reason));
    flushPendingUpdates();
}

Json McpMonitoringManager::monitorStatusJson(const McpMonitor &monitor, const std::string &state,
                                             const std::string &reason) {
    Json record = Json::object();
    record["type"] = "status";
    record["monitorId"] = monitor.monitorId;
    record["state"] = state;
    record["reason"] = reason;
    if (reason == "settingsChanged") {
        const Json result = MonitorSettings::resultJson(monitor);
        // After a change of settings the record also carries the monitor's current settings, in
        // the form the tool result has, so a reader of the log alone learns them.
        for (auto &[key, value] : result.items()) record[key] = value;
    }
    return record;
}

// ---- Worker, stop, status ----

void McpMonitoringManager::runWorker() {
    for (;;) {
        {
            std::unique_lock<std::mutex> state(stateMutex_);
            // The condition lets the worker start at once for a stop, a closed session or a held
            // event, also when the signal came while a round was running. Without such work it
            // wakes once per period to look for idle sessions.
            workerWake_.wait_for(state, workerPeriod,
                                 [this] { return stopping_ || !closedSessions_.empty() || heldPending_; });
            if (stopping_) return;
        }
        // A failed round is logged and told to every agent; the next round runs as usual.
        try {
            if (!runWorkerRound()) return;
        } catch (const std::exception &error) {
            // Reported after the round has unwound and released its mutexes, since
            // reportWorkerFailure takes stateMutex_ itself.
            reportWorkerFailure(error.what());
        } catch (...) {
            reportWorkerFailure("unknown exception");
        }
    }
}

void McpMonitoringManager::reportWorkerFailure(const char *what) {
    std::fprintf(stderr, "MCP monitoring: worker round failed: %s\n", what);
    std::lock_guard<std::mutex> state(stateMutex_);
    // The failure cannot be tied to one monitor, so each session gets a gap with an empty
    // monitorId.
    for (auto &[id, session] : sessions_) appendGap(session, "stream", "monitoringFailure", std::string());
    flushPendingUpdates();
}

bool McpMonitoringManager::runWorkerRound() {
    {
        std::lock_guard<std::mutex> operation(operationMutex_);
        std::unique_lock<std::mutex> state(stateMutex_);
        // Checked again, because a stop may have come between the wait and these locks.
        if (stopping_) return false;
        // Runs before the expiry and may release stateMutex_ for a while, so nothing read from the
        // state before this call may be kept across it.
        if (heldPending_ || !heldEvents_.empty()) resolveHeldEvents(state);
        // Taken after the held events, whose read checks can take long; an earlier time would be
        // out of date for the expiry.
        const auto now = std::chrono::steady_clock::now();
        resolvePendingLoss(now);
        const auto limit = std::chrono::milliseconds(inactivityLimitMs_);
        std::vector<McpMonitor> expired;
        for (auto &[id, session] : sessions_) {
            // A subscribed session with an open stream counts as active in each round, so its
            // agent need not read. Once the stream is gone the lease runs from the last round that
            // saw it.
            if (session.subscribed && session.server->has_attached_stream(id)) session.lastActivity = now;
            // An idle session loses its monitors but stays in sessions_, so its agent can still
            // read why they ended. A closed session is removed further down.
            if (closedSessions_.count(id) != 0 || now - session.lastActivity >= limit) {
                for (const auto &[monitorId, monitor] : monitors_) {
                    // Copies are collected first, because invalidateMonitor erases from the map
                    // that is being walked here.
                    if (monitor.sessionId == id) expired.push_back(monitor);
                }
            }
        }
        for (const McpMonitor &monitor : expired) {
            try {
                // Posted, not submitted: stateMutex_ is held, and the worker needs no answer to
                // forget the monitor.
                postOperation_(compact(MonitorSettings::deleteOperation(monitor)));
            } catch (...) {
                // Stopped service: the item goes with the subscription or the connection.
            }
            invalidateMonitor(monitor, "invalidated", "monitoringTimeout");
        }
        const bool release = releaseSubscription();
        // The monitors go before their session, since deliverSample looks up a monitor's session
        // with at(), which throws when it is missing.
        for (const std::string &id : closedSessions_) sessions_.erase(id);
        closedSessions_.clear();
        // stateMutex_ is given back for the wait in deleteSubscription, while operationMutex_
        // stays held so that no tool call creates a subscription in between.
        state.unlock();
        if (release) deleteSubscription();
    }
    // Both mutexes are free here. The call comes after each completed round, whether or not
    // anything changed.
    if (statusChanged_) statusChanged_();
    return true;
}

// Decides the sources of the held events (the read check may browse, so without `stateMutex`), then stores the
// events whose source the agent may read. Called by the worker with both mutexes held; returns with them held.
void McpMonitoringManager::resolveHeldEvents(std::unique_lock<std::mutex> &state) {
    // Cleared before the check, so an event held while stateMutex_ is released sets it again and
    // brings on another round.
    heldPending_ = false;
    std::set<std::string> undecided;
    for (const HeldEvent &held : heldEvents_) {
        // Each source is asked once, however many events wait for it. The names are copied,
        // because heldEvents_ can grow or be emptied while the mutex is released.
        if (sourceDecisions_.count(held.sourceNode) == 0) undecided.insert(held.sourceNode);
    }
    std::map<std::string, bool> decided;
    std::set<std::string> failed; // the check itself failed: those events are withheld, the source asked again later
    if (!undecided.empty()) {
        state.unlock();
        for (const std::string &source : undecided) {
            try {
                decided[source] = isReadAllowed_(source);
            } catch (...) {
                failed.insert(source);
            }
        }
        state.lock();
        // The remembered decisions are dropped as a whole when the new ones would not fit. A held
        // event whose earlier decision is lost this way stops the loop below and is asked again in
        // the next round.
        if (sourceDecisions_.size() + decided.size() > maxSourceDecisions) sourceDecisions_.clear();
        sourceDecisions_.insert(decided.begin(), decided.end());
    }
    // In arrival order; an event that came in while the check ran waits, with all after it, for the next round.
    while (!heldEvents_.empty()) {
        HeldEvent &event = heldEvents_.front();
        const auto decision = sourceDecisions_.find(event.sourceNode);
        if (decision == sourceDecisions_.end() && failed.count(event.sourceNode) == 0) {
            // The worker's wait returns at once while this is set, so the remaining events do not
            // sit for a full period.
            heldPending_ = true;
            break;
        }
        const auto handle = monitorIdsByHandle_.find(event.clientHandle);
        // An event is stored only when its source may be read and its handle still belongs to the
        // same monitor. Events of a monitor removed meanwhile, of a refused source or of a failed
        // check are taken out without a gap.
        if (decision != sourceDecisions_.end() && decision->second && handle != monitorIdsByHandle_.end() &&
            handle->second == event.monitorId) {
            const McpMonitor &monitor = monitors_.at(event.monitorId);
            storeSample(sessions_.at(monitor.sessionId), monitor, std::move(event.sample));
        }
        heldEvents_.pop_front();
    }
}

void McpMonitoringManager::stop() {
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        // Set under stateMutex_ alone. Taking operationMutex_ here would make the stop wait for a
        // running call before that call could see the flag.
        stopping_ = true;
        workerWake_.notify_all();
    }
    // Joined before operationMutex_ is taken: a worker waiting for that mutex could not end while
    // this thread held it. The joinable test lets stop be called more than once.
    if (worker_.joinable()) worker_.join();
    // Waits for a tool call in progress. Later calls find stopping_ set and are refused before
    // they touch the state.
    std::lock_guard<std::mutex> operation(operationMutex_);
    std::lock_guard<std::mutex> state(stateMutex_);
    // The monitors are dropped without status records. They must be gone before
    // releaseSubscription, which gives nothing up while one is left.
    monitors_.clear();
    monitorIdsByHandle_.clear();
    heldEvents_.clear();
    heldPending_ = false;
    // The service no longer waits for answers: the deletion is posted.
    if (releaseSubscription()) {
        try {
            postOperation_(compact(subscriptionDeletion()));
        } catch (...) {
            // A stopped service drops it; the connection's end removes the subscription on the server.
        }
    }
    sessions_.clear();
}

// Returns the members of a JSON object without its braces, such as
// "uaSubscriptions":1,"uaMonitoredItems":3, for the caller to set into a larger object. It takes
// stateMutex_, so it must not be called with that mutex held.
std::string McpMonitoringManager::statusMembers() {
    std::lock_guard<std::mutex> state(stateMutex_);
    std::uint64_t streams = 0;
    for (const auto &[id, session] : sessions_) {
        // Counts streams that are open now; a subscription to the resource without an attached
        // stream is left out.
        if (session.subscribed && session.server->has_attached_stream(id)) ++streams;
    }
    return "\"uaSubscriptions\":" + std::to_string(subscriptionCreated_ ? 1 : 0) +
           ",\"uaMonitoredItems\":" + std::to_string(monitors_.size()) +
           ",\"monitoringSessions\":" + std::to_string(sessions_.size()) +
           ",\"monitoringStreams\":" + std::to_string(streams) + ",\"monitoringGaps\":" + std::to_string(gapCount_) +
           ",\"monitoringBatchesSent\":" + std::to_string(batchesSent_);
}

// ---- Samples and losses ----

bool McpMonitoringManager::deliverSample(std::uint64_t clientHandle, const std::string &sampleText) {
    // False means the handle is not one of the monitoring range and the sample is left to the
    // caller. True means it was dealt with here, even when it was dropped.
    if (!isMonitoringHandle(clientHandle)) return false;
    std::lock_guard<std::mutex> state(stateMutex_);
    const auto handle = monitorIdsByHandle_.find(clientHandle);
    // A sample in the range without a monitor is a late one of a monitor that has been removed. It
    // is swallowed.
    if (handle == monitorIdsByHandle_.end()) return true;
    const McpMonitor &monitor = monitors_.at(handle->second);
    Session &session = sessions_.at(monitor.sessionId);
    // Any failure from here on ends as a gap in the session's log, so the agent learns that a
    // sample is missing and the caller sees no exception.
    try {
        Json sample = Json::parse(sampleText);
        if (!sample.is_object() || !sample.contains("type") ||
            (sample.at("type") != "attribute" && sample.at("type") != "event") ||
            (sample.at("type") == "attribute" && !sample.contains("dataValue"))) {
            throw std::invalid_argument("Malformed monitoring sample");
        }
        sample["monitorId"] = monitor.monitorId;
        if (sample.at("type") == "event") {
            const Json &values = sample.at("fields");
            // Names sent along with the sample take precedence over the selection in the settings.
            Json names = sample.contains("fieldNames") ? sample.at("fieldNames")
                                                       : monitor.settings.value("selectFields", Json::array());
            // The added source is the last field. With "/EventType" and "/Message" selected by the
            // agent, three values arrive and three names stand against them; the third is taken
            // out below and the agent sees two.
            if (monitor.sourceAdded && !sample.contains("fieldNames")) names.push_back("/SourceNode");
            // Values are matched to names by position alone, so differing counts would put values
            // under wrong names. The throw turns such an event into a gap.
            if (!values.is_array() || !names.is_array() || values.size() != names.size())
                throw std::runtime_error("Event field count mismatch");
            Json fields = Json::array();
            for (std::size_t i = 0; i < values.size(); ++i) {
                Json field = Json::object();
                field["path"] = names.at(i);
                field["valueJson"] = compact(values.at(i));
                fields.push_back(std::move(field));
            }
            const Json *source = sourceCheck_ ? findField(fields, "/SourceNode") : nullptr;
            std::string sourceNode = source ? fieldValueText(*source) : std::string();
            if (monitor.sourceAdded && !fields.empty()) fields.erase(fields.size() - 1); // selected for the check
            sample["fields"] = std::move(fields);
            sample.erase("fieldNames");
            if (sourceCheck_) {
                HeldEvent held{clientHandle, monitor.monitorId, std::move(sourceNode), std::move(sample)};
                // An event whose source cannot be read as text is dropped without a gap, as it
                // cannot be judged.
                if (held.sourceNode.empty()) return true; // no source to judge: not delivered
                const auto decision = sourceDecisions_.find(held.sourceNode);
                // The known decision is used at once only when no event is waiting. Otherwise this
                // event would overtake earlier ones, so it joins the queue although its source is
                // decided.
                if (heldEvents_.empty() && decision != sourceDecisions_.end()) {
                    if (decision->second) storeSample(session, monitor, std::move(held.sample));
                    return true;
                }
                // The queue is shared by all monitors and bounded, so a slow read check cannot
                // fill the memory. The event that does not fit is replaced by a gap in its own
                // session.
                if (heldEvents_.size() >= maxHeldEvents) {
                    appendGap(session, "stream", "deliveryBufferOverflow", monitor.monitorId);
                    return true;
                }
                heldEvents_.push_back(std::move(held));
                heldPending_ = true;
                workerWake_.notify_all();
                return true;
            }
        }
        // The record goes into the session's pending list. It reaches the log and the agent with
        // the next flush, or earlier when appendToStream finds the list full.
        storeSample(session, monitor, std::move(sample));
    } catch (...) {
        appendGap(session, "stream", "deliveryBufferOverflow", monitor.monitorId);
    }
    return true;
}

// Appends one decoded sample with the queue-overflow gaps it reports.
void McpMonitoringManager::storeSample(Session &session, const McpMonitor &monitor, Json sample) {
    if (sample.at("type") == "event") {
        for (const Json &field : sample.at("fields")) {
            // The overflow shows only in the event's type, so an agent that did not select
            // "/EventType" gets the event without the gap. The type may be written with or without
            // "ns=0;".
            if (!isField(field, "/EventType")) continue;
            const std::string type = fieldValueText(field);
            if (type == queueOverflowEventType || type == std::string("ns=0;") + queueOverflowEventType)
                appendGap(session, "opcua", "uaQueueOverflow", monitor.monitorId);
        }
        appendToStream(session, std::move(sample));
        return;
    }
    // Read before the sample is moved into the stream below. A data value without a status keeps
    // 0, which is the Good status in OPC UA.
    std::uint32_t code = 0;
    const Json &dataValue = sample.at("dataValue");
    if (dataValue.is_object() && dataValue.contains("Status") && dataValue.at("Status").is_object())
        code = dataValue.at("Status").value("Code", Json(0)).get<std::uint32_t>();
    appendToStream(session, std::move(sample));
    if ((code & 0x80u) != 0) appendGap(session, "opcua", "uaQueueOverflow", monitor.monitorId);
}

void McpMonitoringManager::handleResourceLost(const std::string &lossName) {
    std::lock_guard<std::mutex> state(stateMutex_);
    const bool subscriptionLoss = lossName == "subscriptionLost";
    // Ignored when nothing is lost for an agent. This also covers the manager's own deletion,
    // because releaseSubscription clears the flag before the subscription is deleted.
    if (subscriptionLoss && !(subscriptionCreated_ && !monitors_.empty())) return;
    // Makes a creation that is waiting for the server fail its epoch check instead of storing a
    // monitor on a lost subscription.
    ++connectionEpoch_;
    heldEvents_.clear();
    heldPending_ = false;
    // Another connection may be another address space: every source is judged again.
    sourceDecisions_.clear();
    subscriptionCreated_ = false;
    if (subscriptionLoss) {
        // The subscription may go with its connection, and the session may see it go first: the monitors are told
        // once the grace has passed without a connection loss (runWorkerRound).
        if (!pendingLoss_) pendingLoss_ = PendingLoss{std::chrono::steady_clock::now(), {}};
        // The ids are noted now, so that monitors created on a new subscription during the grace
        // are not ended with the old ones. A second loss adds its ids but keeps the first time.
        for (const auto &[id, monitor] : monitors_) pendingLoss_->monitorIds.insert(id);
        return;
    }
    // A connection loss within the grace takes the place of the noted subscription loss, so each
    // monitor is told once and with the wider reason.
    pendingLoss_.reset();
    std::vector<McpMonitor> all;
    // Copied because invalidateMonitor erases from monitors_.
    for (const auto &[id, monitor] : monitors_) all.push_back(monitor);
    invalidateForLoss(all, "uaConnectionLost", lossName);
}

void McpMonitoringManager::handleNotificationsLost() {
    std::lock_guard<std::mutex> state(stateMutex_);
    if (!subscriptionCreated_) return;
    // The report does not say whose notifications were lost, so each monitor on the subscription
    // gets a gap. The monitors themselves go on.
    for (const auto &[id, monitor] : monitors_) {
        const auto session = sessions_.find(monitor.sessionId);
        if (session != sessions_.end()) appendGap(session->second, "opcua", "uaNotificationsLost", monitor.monitorId);
    }
    flushPendingUpdates();
}

void McpMonitoringManager::invalidateForLoss(const std::vector<McpMonitor> &lost, const char *gapReason,
                                             const std::string &lossName) {
    for (const McpMonitor &monitor : lost) {
        const auto session = sessions_.find(monitor.sessionId);
        // The gap comes before the final status record, and the flush in invalidateMonitor sends
        // both. An agent reading in order thus learns of the missing data before the monitor's
        // end.
        if (session != sessions_.end()) appendGap(session->second, "opcua", gapReason, monitor.monitorId);
        invalidateMonitor(monitor, "invalidated", lossName);
    }
}

void McpMonitoringManager::resolvePendingLoss(std::chrono::steady_clock::time_point now) {
    // Until the grace has passed, a connection loss can still take over in handleResourceLost.
    if (!pendingLoss_ || now - pendingLoss_->at < subscriptionLossGrace) return;
    std::vector<McpMonitor> lost;
    for (const std::string &id : pendingLoss_->monitorIds) {
        const auto found = monitors_.find(id);
        // A monitor removed by its agent during the grace is passed over.
        if (found != monitors_.end()) lost.push_back(found->second);
    }
    pendingLoss_.reset();
    invalidateForLoss(lost, "uaSubscriptionLost", "subscriptionLost");
}

// ---- The log ----

void McpMonitoringManager::appendGap(Session &session, const char *source, const char *reason,
                                     const std::string &monitorId) {
    appendToStream(session, gapRecord(source, reason, monitorId));
    // One count for all sessions; statusMembers reports it.
    ++gapCount_;
}

// Collects a record in the session's pending list, which later becomes one numbered batch. Callers
// hold stateMutex_.
void McpMonitoringManager::appendToStream(Session &session, Json record) {
    const std::uint64_t size = sizeOf(record);
    if (size > maxRecordBytes) {
        const Json id = record.value("monitorId", Json(""));
        // A record too large for the stream is replaced by a gap that keeps its monitor id, so the
        // loss shows in the log at the record's place.
        record = gapRecord("stream", "deliveryBufferOverflow", id.is_string() ? id.get<std::string>() : "");
        ++gapCount_;
    }
    // The full list is sent before the record is added, so the records of a batch stay within both
    // limits. For a replaced record, size is still the old large one, so the gap always starts a
    // new batch.
    if (session.pending.size() >= maxPendingRecords || size + session.pendingBytes > maxRecordBytes) {
        Json taken = Json::array();
        // The list is emptied by the swap before it is sent, so no record can go into two batches.
        taken.swap(session.pending);
        session.pendingBytes = 0;
        notifyResourceUpdated(session, std::move(taken));
    }
    session.pendingBytes += size > maxRecordBytes ? sizeOf(record) : size;
    session.pending.push_back(std::move(record));
}

void McpMonitoringManager::notifyResourceUpdated(Session &session, Json updates) {
    // An empty flush uses up no sequence number, so consecutive batches of a session differ by
    // exactly one.
    if (updates.is_null() || ((updates.is_array() || updates.is_object()) && updates.empty())) return;
    ++session.latestSequence;
    Json batch = Json::object();
    batch["sequence"] = session.latestSequence;
    batch["receivedAt"] = mcp_contract::utcTimestamp();
    batch["updates"] = std::move(updates);
    const std::uint64_t bytes = sizeOf(batch);
    ++batchCounter_;
    session.retainedBytes += bytes;
    // The batch is logged before any notification goes out, so an agent that reads on the
    // notification can find it. globalOrder numbers the batches over all sessions, which the
    // shared limit in enforceRetention needs.
    session.batches.push_back(RetainedBatch{batch, bytes, batchCounter_});
    enforceRetention();
    // Without a subscription the batch just waits in the log for the next read.
    if (!session.subscribed) return;
    mcp::json_rpc_request notification;
    notification.jsonrpc = "2.0";
    notification.id = nullptr;
    notification.method = "notifications/resources/updated";
    Json params = Json::object();
    params["uri"] = resourceUri;
    if (session.monitoringExtension) {
        // The batch can be moved here because the log holds its own copy. The version is added
        // only to this inline form; in the log it stands once, beside the batches.
        Json inline_ = std::move(batch);
        inline_["version"] = 1;
        params["_meta"] = Json{{"opcuaMonitoring", std::move(inline_)}};
    }
    notification.params = std::move(params);
    session.server->send_notification(session.sessionId, notification);
    ++batchesSent_;
}

// Turns what has gathered in each session into one batch per session. Callers must already hold
// stateMutex_; others use flushPendingUpdatesLocked.
void McpMonitoringManager::flushPendingUpdates() {
    for (auto &[id, session] : sessions_) {
        Json taken = Json::array();
        taken.swap(session.pending);
        session.pendingBytes = 0;
        notifyResourceUpdated(session, std::move(taken));
    }
}

void McpMonitoringManager::flushPendingUpdatesLocked() {
    std::lock_guard<std::mutex> state(stateMutex_);
    flushPendingUpdates();
}

void McpMonitoringManager::enforceRetention() {
    const auto evict = [](Session &session) {
        const RetainedBatch &oldest = session.batches.front();
        // Tells the agent up to where the log was cut. If batch 4 is evicted, this becomes 4 and
        // the oldest one left is 5; an agent that had processed only up to 3 can see that it
        // missed one.
        session.evictedThroughSequence = oldest.batch.at("sequence").get<std::uint64_t>();
        session.retainedBytes -= oldest.bytes;
        session.batches.pop_front();
    };
    std::uint64_t total = 0;
    for (auto &[id, session] : sessions_) {
        // Each session is first cut to its own limits, so one busy session does not push out the
        // batches of others while it is over its own share.
        while (!session.batches.empty() &&
               (session.batches.size() > maxRetainedBatches || session.retainedBytes > maxSessionBytes)) {
            evict(session);
        }
        total += session.retainedBytes;
    }
    // If the sum is still too large, the oldest batch of all sessions goes, again and again. A
    // quiet session can lose its old batches this way.
    while (total > maxTotalBytes) {
        Session *oldest = nullptr;
        for (auto &[id, session] : sessions_) {
            if (!session.batches.empty() &&
                (oldest == nullptr || session.batches.front().globalOrder < oldest->batches.front().globalOrder)) {
                oldest = &session;
            }
        }
        if (oldest == nullptr) break;
        total -= oldest->batches.front().bytes;
        evict(*oldest);
    }
}

// ---- The resource ----

Json McpMonitoringManager::readResource(mcp::server &server, const std::string &method, const Json &params,
                                        const std::string &sessionId) {
    // As the library's own resource methods answer: invalid params, not an internal error.
    if (!params.is_object() || !params.contains("uri"))
        throw mcp::mcp_exception(mcp::error_code::invalid_params, "Missing 'uri' parameter");
    if (!params.at("uri").is_string())
        throw mcp::mcp_exception(mcp::error_code::invalid_params, "Resource URI must be a string");
    const std::string uri = params.at("uri").get<std::string>();
    // There is a single resource, so any other URI is refused, before a session is opened for it.
    if (uri != resourceUri) throw mcp::mcp_exception(mcp::error_code::invalid_params, "Resource not found: " + uri);
    // The status follows the sessions that reads open, once the lock is released.
    bool opened = false;
    // Declared before the lock below, so it is destroyed after it: the callback runs when
    // stateMutex_ is free, on each way out. It holds opened by reference, as the value is set only
    // later.
    struct StatusAfter {
        McpMonitoringManager &manager;
        const bool &opened;
        ~StatusAfter() {
            if (opened && manager.statusChanged_) manager.statusChanged_();
        }
    } statusAfter{*this, opened};
    std::lock_guard<std::mutex> state(stateMutex_);
    const bool known = sessions_.count(sessionId) != 0;
    Session *found = nullptr;
    try {
        found = &openSession(server, sessionId);
    } catch (const ToolError &error) {
        // Method handlers answer with protocol errors and not with tool results, so a full session
        // table is translated here. The message about what to release is kept.
        throw mcp::mcp_exception(mcp::error_code::too_many_sessions, error.what());
    }
    opened = !known;
    Session &session = *found;
    if (method == "resources/subscribe") {
        // Subscribing does not renew the lease by itself; the worker does that while a stream is
        // attached.
        session.subscribed = true;
        return Json::object();
    }
    if (method == "resources/unsubscribe") {
        // The lease now depends on reads alone and gets its full length from this moment. A
        // repeated unsubscribe does not renew it, so it cannot stand in for reading.
        if (session.subscribed) session.lastActivity = std::chrono::steady_clock::now();
        session.subscribed = false;
        // Update messages still in the queue would reach the agent after it has unsubscribed.
        session.server->discard_queued_messages(sessionId, resourceUri);
        return Json::object();
    }
    // Reading is what keeps the monitors of an agent without a stream alive.
    session.lastActivity = std::chrono::steady_clock::now();
    Json log = Json::object();
    log["version"] = 1;
    // An empty log has no oldest batch and gives null, while latestSequence still tells how many
    // batches there have been.
    log["oldestSequence"] = session.batches.empty() ? Json() : session.batches.front().batch.at("sequence");
    log["latestSequence"] = session.latestSequence;
    log["evictedThroughSequence"] = session.evictedThroughSequence;
    Json batches = Json::array();
    // Reading leaves the batches in place, so two reads can return the same ones and the agent has
    // to skip those it knows by their sequence.
    for (const RetainedBatch &retained : session.batches) batches.push_back(retained.batch);
    log["batches"] = std::move(batches);
    Json content = Json::object();
    content["uri"] = resourceUri;
    content["mimeType"] = "application/json";
    content["text"] = compact(log);
    return Json{{"contents", Json::array({std::move(content)})}};
}

Json McpMonitoringManager::resourceDescriptor() {
    Json resource = Json::object();
    resource["uri"] = resourceUri;
    resource["name"] = "monitoring";
    resource["title"] = "OPC UA monitoring";
    resource["mimeType"] = "application/json";
    resource["description"] = resourceDescription();
    return Json{{"resources", Json::array({std::move(resource)})}};
}

std::string McpMonitoringManager::resourceDescription() {
    // This text is the agent's instruction for the log. The 60 seconds is fixed wording and does
    // not follow inactivityLimitMs_, which the constructor receives.
    return std::string("Session monitoring log of retained batches. Subscribe once on the existing SSE connection, "
                       "then read on updates; deduplicate by sequence. If your processed sequence is below "
                       "evictedThroughSequence, report a gap. receivedAt is application receipt time; DataValues "
                       "preserve UA quality and source/server timestamps. Without active subscribed SSE, read within "
                       "60 seconds to keep monitors active. UA connection loss invalidates monitor IDs. Standard "
                       "notifications carry the resource URI, not measurements. resources/read returns "
                       "contents[].text; parse that string as JSON. Example decoded log: ") +
           compact(resourceExample()) +
           "\nWith cursor=0, process batch 1 and advance to 1. Reading the same log again produces no new updates. "
           "With cursor=0 and evictedThroughSequence=1, report a gap before processing any retained batches above 1.";
}

// A hand-built log shown in the description. Its members must match what readResource and
// notifyResourceUpdated produce, or agents learn a wrong form. With one batch and nothing evicted,
// the oldest and latest sequence are both 1.
Json McpMonitoringManager::resourceExample() {
    Json dataValue = Json::object();
    dataValue["Value"] = Json{{"UaType", 11}, {"Value", 42}};
    dataValue["Status"] = Json{{"Code", 0}};
    dataValue["SourceTimestamp"] = "2026-01-01T11:59:59Z";
    Json update = Json::object();
    update["type"] = "attribute";
    update["monitorId"] = "monitor-example";
    update["dataValue"] = std::move(dataValue);
    Json batch = Json::object();
    batch["sequence"] = 1;
    batch["receivedAt"] = "2026-01-01T12:00:00Z";
    batch["updates"] = Json::array({std::move(update)});
    Json log = Json::object();
    log["version"] = 1;
    log["oldestSequence"] = 1;
    log["latestSequence"] = 1;
    log["evictedThroughSequence"] = 0;
    log["batches"] = Json::array({std::move(batch)});
    return log;
}

} // namespace zenk::orvel
