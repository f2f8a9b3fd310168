// The MCP service's run (start, stop, status, token, LAN URLs), the hand-over of operations to the UI thread,
// tool execution under the access policy, and the access audit.
#include "zenk/orvel/mcp_service/McpService.hpp"

#include <mcp/server.hpp>
#include <zenk/status.hpp>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "zenk/orvel/json/JsonDocument.hpp"

namespace zenk::orvel {

namespace {

using Json = McpService::Json;
using mcp_contract::compact;
using mcp_contract::ToolError;

// The doubled backslash is a C++ escape, so the string given to config.name holds a single one.
constexpr const char *serverName = "Zenk\\Orvel OPC UA";
constexpr const char *serverVersion = "1.0.0-beta";
// Both limits go into the config of each listener. With IPv4 and IPv6 up, that is two sets of 4
// worker threads and two limits of 8 sessions, not one shared pool.
constexpr std::uint32_t serverWorkerThreads = 4;
constexpr std::uint32_t serverMaxSessions = 8;
constexpr const char *stoppedMessage = "MCP server is stopped";
constexpr const char *listenFailure = "Could not listen on the selected IPv4 and IPv6 port";
// The node runTool exempts from the read rule, and then for the default attribute alone. It is
// compared in this spelling and with the "ns=0;" prefix.
constexpr const char *namespaceArrayId = "i=2255";
// The OPC UA code written to the audit for a policy refusal that has no status of its own; no
// server returned it.
constexpr std::uint32_t badUserAccessDenied = 0x801F0000;
// This and the id below are compared after canonicalNodeId has been applied to both sides, so
// their spelling need not match that of incoming ids.
constexpr const char *baseDataTypeId = "ns=0;i=24";
constexpr const char *structureDataTypeId = "ns=0;i=22";
// The deepest DataType hierarchy walked to judge an ExtensionObject's type.
constexpr std::size_t maxTypeDepth = 16;

// The MCP session outlives the monitoring lease an agent is told: an agent that reads the monitoring resource
// within the lease keeps both its monitors and its session (never shorter than the library's default).
std::uint32_t sessionTimeoutSeconds(std::chrono::milliseconds monitoringLease) {
    // Rounds up, so that the session is not shorter than the lease: 1500 ms gives (1500 + 999) /
    // 1000 = 2 seconds, while 1000 ms stays 1.
    const auto seconds = static_cast<std::uint32_t>((monitoringLease.count() + 999) / 1000);
    return std::max(seconds, mcp::server_config{}.session_timeout);
}

// True when an IPv6 socket can be bound on the loopback at all; false when IPv6 is off on this machine.
bool ipv6LoopbackAvailable() {
    const int sock = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (sock < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Port 0 lets the system pick a free port, so a failed bind says something about IPv6 itself
    // and not about a port in use.
    address.sin6_port = 0;
    const bool bound = ::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(sock);
    return bound;
}

// Adds one adapter address, as text, to the set of its family. The sets drop duplicates and fix
// the order. Families other than IPv4 and IPv6 are ignored, as are addresses another machine could
// not normally use to reach this one.
void addAdapterAddress(const sockaddr *address, std::set<std::string> &ipv4, std::set<std::string> &ipv6) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        // Host byte order puts the first octet in the top byte, which the range tests below rely
        // on: for an address starting with 192, host >> 24 is 192.
        const std::uint32_t host = ntohl(v4->sin_addr.s_addr);
        const std::uint32_t first = host >> 24;
        // Drops the "this network" range, loopback, link-local (0xA9FE is the prefix 169.254), and
        // multicast with everything above it (224 and up).
        if (first == 0 || first == 127 || (host >> 16) == 0xA9FE || first >= 224) return;
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) ipv4.emplace(text);
    } else if (address->sa_family == AF_INET6) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(address);
        const std::uint8_t first = v6->sin6_addr.s6_addr[0];
        // A first byte of 0x20 to 0x3F is the global unicast range, and 0xFC or 0xFD is the unique
        // local one. Link-local addresses begin with 0xFE and are dropped by this test; they would
        // need an interface zone in the URL.
        const bool global = first >= 0x20 && first <= 0x3F;
        const bool uniqueLocal = first == 0xFC || first == 0xFD;
        if (!global && !uniqueLocal) return;
        if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) {
            // A URL needs brackets around an IPv6 address, or its colons would run into the one
            // before the port.
            ipv6.emplace(std::string("[") + text + "]");
        }
    }
}

// The operation as JSON, refused unless it is a kind that MCP tools submit; monitoring kinds may address only the
// monitoring subscription and its items, never the page's.
Json checkedOperation(Json operation) {
    const std::string name = operation.value("operation", std::string());
    const McpAccessLevel level = mcpOperationLevel(name);
    bool permitted = level != McpAccessLevel::none;
    if (level == McpAccessLevel::monitoring) {
        // A missing subscription becomes null, which does not equal the monitoring handle, so the
        // operation is refused. A missing monitoredItem takes the first monitor handle and passes,
        // which lets through operations that address the subscription alone.
        const Json subscription = operation.value("subscription", Json());
        const Json item = operation.value("monitoredItem", Json(McpMonitoringManager::firstMonitorHandle));
        // The unsigned subtraction tests both ends of the handle range at once. If the range began
        // at 1000 with a span of 100, handle 999 would wrap to a huge number and 1100 would give
        // 100, and both would fail the comparison.
        permitted =
            subscription == Json(MonitorSettings::subscriptionHandle) && item.is_number_unsigned() &&
            item.get<std::uint64_t>() - McpMonitoringManager::firstMonitorHandle < McpMonitoringManager::handleSpan;
    }
    if (!permitted) throw ToolError("mcp_policy", "Operation not permitted through MCP: " + name, Json::object());
    return operation;
}

// The "access" member of the status: the three rules as the page shows them.
std::string accessText(const McpAccessRule &read, const McpAccessRule &write, const McpAccessRule &methods) {
    // The text is built when the rules are set and kept in accessText_. statusText inserts it as
    // raw JSON, so it must stay a complete JSON object.
    return compact(Json{{"read", mcpRuleJson(read)}, {"write", mcpRuleJson(write)}, {"methods", mcpRuleJson(methods)}});
}

// The request of an operation an agent's tool built. Every typed value carries the schemas of the 25 built-in
// types for the page's value editors; an agent knows their JSON forms from the instructions, so its reads ask for
// the schemas of the value's own types and the server's types only.
OperationRequest agentRequest(Json operation) {
    OperationRequest request = OperationRequest::fromJson(checkedOperation(std::move(operation)));
    // The position of ReadTypedValue in the variant. The assertion below stops the build if the
    // alternatives are reordered, because the index would then select another operation.
    constexpr std::size_t readTypedValue = 16;
    static_assert(std::is_same_v<std::variant_alternative_t<readTypedValue, requests::OperationVariant>,
                                 requests::ReadTypedValue>);
    if (request.index() != readTypedValue) return request;
    // Works on a copy of the record and wraps it in a new request under the same index, leaving
    // the other members of the read as the agent's tool set them.
    requests::ReadTypedValue record = request.get<readTypedValue>();
    record.schemaScope = SchemaScope::ownTypes;
    return OperationRequest::fromRecord(
        requests::OperationVariant(std::in_place_index<readTypedValue>, std::move(record)));
}

} // namespace

// Nothing listens until start is called. accessText_ is computed from the three rules, and C++
// initialises members in declaration order, so the class must declare the rules ahead of it.
McpService::McpService(PostTask postTask, DispatchOperation dispatchOperation, PublishNotification publishNotification,
                       Limits limits)
    : postTask_(std::move(postTask)), dispatchOperation_(std::move(dispatchOperation)),
      publishNotification_(std::move(publishNotification)), limits_(limits),
      accessText_(accessText(readRule_, writeRule_, methodsRule_)) {}

// Tasks already posted hold the alive flag through a shared_ptr, so they can still test it after
// this object is gone. Clearing it turns those left in the queue into no-ops, including the final
// status that stop posts.
McpService::~McpService() {
    stop();
    aliveFlag_->store(false);
}

// The pointer is null until the first start. Later starts make a new flag instead of setting the
// old one again, so tasks left over from an earlier run keep seeing false.
bool McpService::runFlagSet() const { return runFlag_ && runFlag_->load(); }

// Opens the listeners for one run and returns true once they are up. If servers already exist it
// returns false and changes nothing. On other failures it undoes what it opened, stores the reason
// in lastError_ and publishes the status. The steps are ordered so that the state, the monitoring
// manager and the tools exist before the first listener accepts a request.
bool McpService::start(std::int32_t port, McpAccessPolicy access, bool allowRemote, bool requireToken) {
    if (!servers_.empty()) return false;
    // The cast makes a negative port a huge number, so the upper bound catches it: -1 becomes
    // 4294967295.
    if (static_cast<std::uint32_t>(port) < minPort || static_cast<std::uint32_t>(port) > maxPort) {
        {
            // The block ends the lock before statusJson runs, because statusText locks mutex_
            // again and a std::mutex is not recursive.
            std::lock_guard<std::mutex> lock(mutex_);
            lastError_ = "Choose a port between 1024 and 65535";
        }
        statusJson();
        return false;
    }
    // Declared outside the try so that a server that did not start is destroyed in the clean-up
    // below, after the run flag is off and monitoring has stopped.
    std::unique_ptr<mcp::server> failed;
    std::string error;
    try {
        // A listener beyond the loopback always requires a token; one is made when the settings ask for none.
        const bool tokenInForce = requireToken || allowRemote;
        const std::string token = tokenInForce ? generateAccessToken() : std::string();
        std::vector<std::string> urls = allowRemote ? listenUrls(port) : std::vector<std::string>();

        mcp::server_config config;
        config.port = port;
        config.name = serverName;
        config.version = serverVersion;
        config.threads = serverWorkerThreads;
        config.max_sessions = serverMaxSessions;
        // A session timeout of zero or less in the limits means "derive it from the monitoring
        // lease".
        config.session_timeout = limits_.sessionTimeout.count() > 0
                                     ? static_cast<std::uint32_t>(limits_.sessionTimeout.count())
                                     : sessionTimeoutSeconds(limits_.monitoringInactivity);
        config.session_sweep_interval = static_cast<std::uint32_t>(limits_.sessionSweepInterval.count());
        config.session_reclaim_idle = static_cast<std::uint32_t>(limits_.sessionReclaimIdle.count());
        config.session_reclaim_idle_returning = static_cast<std::uint32_t>(limits_.sessionReclaimIdleReturning.count());
        {
            // The state of the new run is set in one lock hold, so a status made meanwhile does
            // not mix two runs. Resetting requestCount_ also makes the audit ids start again from
            // 1.
            std::lock_guard<std::mutex> lock(mutex_);
            port_ = port;
            allowRemote_ = allowRemote;
            requireToken_ = tokenInForce;
            remoteUrls_ = std::move(urls);
            readRule_ = std::move(access.read);
            writeRule_ = std::move(access.write);
            methodsRule_ = std::move(access.methods);
            accessText_ = accessText(readRule_, writeRule_, methodsRule_);
            accessToken_ = token;
            lastError_.clear();
            requestCount_ = 0;
            failureCount_ = 0;
            history_.clear();
            // awaitOperation copies runFlag_ under mutex_ and queueStatus copies it under
            // statusMutex_, so replacing the pointer needs both. Code that takes both has to keep
            // this order, mutex_ first, to avoid a deadlock.
            std::lock_guard<std::mutex> status(statusMutex_);
            runFlag_ = std::make_shared<std::atomic<bool>>(true);
        }
        // The first callback blocks until the operation is answered; the second posts it and
        // returns at once. The callbacks capture this, which holds because stop destroys the
        // manager before the service goes away.
        monitoring_ = McpMonitoringManager::create(
            [this](const std::string &operation) { return submitOperation(operation); },
            [this](const std::string &operation) { return postOperation(operation); },
            [this](const std::string &nodeId) { return isNodeAllowed(readRule_, nodeId); }, [this] { statusJson(); },
            limits_.monitoringInactivity.count(), readRule_.mode == McpAccessMode::whitelist);
        monitoring_->setAuditHook([this](const std::string &tool, const std::string &nodeId, std::uint64_t durationMs,
                                         std::uint32_t statusCode, bool denied) {
            // ok is passed as false, so whatever the manager reports through this hook counts as a
            // failure in the status.
            recordAccess(tool, nodeId, false, durationMs, statusCode, denied);
        });

        // The row selects loopback or all interfaces, the column IPv4 or IPv6. Each family gets
        // its own server object on the same port.
        const char *hosts[2][2] = {{"127.0.0.1", "::1"}, {"0.0.0.0", "::"}};
        for (int family = 0; family < 2; ++family) {
            config.host = hosts[allowRemote ? 1 : 0][family];
            auto server = std::make_unique<mcp::server>(config);
            // The token validator and the tools are set before start, so the first request a
            // listener accepts already meets both.
            if (tokenInForce) server->set_token_validator(mcp::make_bearer_token_validator(token));
            registerTools(*server);
            // The false argument makes start return while the server runs on its own threads,
            // which is what lets the loop go on to the second family.
            if (!server->start(false)) {
                // IPv6 switched off on this machine: serve IPv4 alone rather than not at all.
                if (family == 1 && !ipv6LoopbackAvailable()) break;
                // Any other failure undoes the whole start, even when IPv4 is already listening: a
                // port that is free for IPv4 but taken for IPv6 ends in the error below.
                failed = std::move(server);
                error = listenFailure;
                break;
            }
            servers_.push_back(std::move(server));
        }
    } catch (const std::exception &e) {
        error = e.what();
    }
    if (error.empty()) {
        // running_ is what the status shows. Tool calls are gated by runFlag_, which was set
        // before the listeners opened so that an early request is not refused.
        running_ = true;
        statusJson();
        return true;
    }
    // The flag goes off first so that new tool calls are refused while the rest is taken down. It
    // is tested for null because a token failure on the first start throws before a flag is made.
    if (runFlag_) runFlag_->store(false);
    if (monitoring_) monitoring_->stop();
    for (auto &server : servers_) server->stop();
    servers_.clear();
    failed.reset();
    monitoring_.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accessToken_.clear();
        remoteUrls_.clear();
        lastError_ = error;
    }
    statusJson();
    return false;
}

// Ends the run and may be called when nothing is running; it then only publishes the status. The
// order matters: the flag goes off so that no new operation is accepted, the waiting callers are
// released, and only then are the manager and the servers stopped.
void McpService::stop() {
    if (runFlag_) runFlag_->store(false);
    running_ = false;
    std::map<std::uint64_t, std::shared_ptr<std::promise<OperationResult>>> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the whole map under the lock gives this thread sole charge of the slots. A
        // completion that arrives later finds no entry, so no promise is set twice.
        waiting.swap(pendingRequests_);
    }
    // The waiting tool threads wake here with an exception. Without this a handler could sit in
    // awaitOperation for up to the operation timeout while its server is being stopped.
    for (auto &[id, slot] : waiting) {
        slot->set_exception(std::make_exception_ptr(std::runtime_error("MCP server stopped")));
    }
    // The manager is stopped before the servers but destroyed after them, so the object still
    // exists while requests in progress wind down.
    if (monitoring_) monitoring_->stop();
    for (auto &server : servers_) server->stop();
    servers_.clear();
    monitoring_.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        accessToken_.clear();
        remoteUrls_.clear();
    }
    statusJson();
}

// The text is made now, on the calling thread, and published later by the posted task, so it shows
// the state at the time of the call. The task captures copies and not this, so it can run after
// the service is gone.
void McpService::statusJson() {
    postTask_([alive = aliveFlag_, publish = publishNotification_, text = statusText()] {
        if (alive->load()) publish(text);
    });
}

// Gathers access events so that a burst of tool calls costs one UI task. Three calls recorded
// before the task runs give three access events in order, followed by a single status.
void McpService::queueStatus(std::string accessEvent) {
    const bool running = runFlagSet();
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        // The event is stored with the flag of the run it belongs to. The task drops events whose
        // run has ended, so they do not appear after the stopped status or within the next run.
        queuedAccess_.emplace_back(runFlag_, std::move(accessEvent));
        statusQueued_ = statusQueued_ || running;
        if (statusTaskQueued_) return;
        statusTaskQueued_ = true;
    }
    // One task takes the access events to the UI thread and makes the status there, after them. The service is
    // destroyed on the UI thread, so a live flag there means `this` is still valid.
    postTask_([this, alive = aliveFlag_] {
        if (!alive->load()) return;
        std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, std::string>> events;
        bool status = false;
        {
            std::lock_guard<std::mutex> lock(statusMutex_);
            events.swap(queuedAccess_);
            std::swap(status, statusQueued_);
            // Cleared in the same lock hold that takes the events. An event added afterwards then
            // posts a new task; otherwise it would wait in the queue with nothing to publish it.
            statusTaskQueued_ = false;
        }
        // Publishing happens without the lock, so worker threads that record an access need not
        // wait for it.
        for (const auto &[run, event] : events) {
            if (run && run->load()) publishNotification_(event);
        }
        // A stop in between has published the stopped status itself.
        if (status && runFlagSet()) publishNotification_(statusText());
    });
}

// Builds the status message by hand as one JSON object. It locks mutex_ itself, so callers must
// not hold it.
std::string McpService::statusText() {
    // The manager's members first: its lock is never taken under `mutex`.
    const std::string counters =
        monitoring_ ? monitoring_->statusMembers()
                    : std::string(R"("uaSubscriptions":0,"uaMonitoredItems":0,"monitoringSessions":0,)"
                                  R"("monitoringStreams":0,"monitoringGaps":0,"monitoringBatchesSent":0)");
    const auto appendText = [](std::string &out, const std::string &text) {
        json::appendQuotedUtf8(out, text.data(), text.size());
    };
    std::string out = R"({"type":"mcpState","running":)";
    out.reserve(512);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out += running_.load() ? "true" : "false";
        out += R"(,"port":)" + std::to_string(port_);
        out += allowRemote_ ? R"(,"allowRemote":true)" : R"(,"allowRemote":false)";
        out += requireToken_ ? R"(,"requireToken":true)" : R"(,"requireToken":false)";
        out += R"(,"remoteUrls":[)";
        for (std::size_t i = 0; i < remoteUrls_.size(); ++i) {
            if (i > 0) out += ',';
            appendText(out, remoteUrls_[i]);
        }
        out += R"(],"access":)";
        out += accessText_;
        out += R"(,"token":)";
        appendText(out, accessToken_);
        out += R"(,"requests":)" + std::to_string(requestCount_);
        out += R"(,"failures":)" + std::to_string(failureCount_);
        out += R"(,"error":)";
        appendText(out, lastError_);
    }
    out += ',';
    out += counters;
    out += '}';
    return out;
}

// Turns tokenBytes random bytes into twice as many lowercase hex digits, which need no escaping in
// a header or in JSON.
std::string McpService::generateAccessToken() {
    unsigned char bytes[tokenBytes];
    // RAND_bytes returns 1 on success. On failure start must not go on with a predictable token,
    // so the exception ends it.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("Could not generate an MCP access token");
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * tokenBytes);
    for (unsigned char byte : bytes) {
        // The high half of the byte comes first: 0xA7 becomes "a7".
        token += digits[byte >> 4];
        token += digits[byte & 0x0F];
    }
    // OPENSSL_cleanse is used because an ordinary memset of a buffer that is not read again may be
    // optimised away.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return token;
}

// IPv4 URLs come first, then IPv6, each group without duplicates and sorted as text. Text order is
// not numeric: a host ending in .10 comes before one ending in .9.
std::vector<std::string> McpService::lanUrls(const std::vector<const sockaddr *> &addresses, std::int32_t port) {
    std::set<std::string> ipv4;
    std::set<std::string> ipv6;
    for (const sockaddr *address : addresses) addAdapterAddress(address, ipv4, ipv6);
    std::vector<std::string> urls;
    for (const auto *set : {&ipv4, &ipv6}) {
        for (const std::string &address : *set)
            urls.push_back("http://" + address + ":" + std::to_string(port) + "/mcp");
    }
    return urls;
}

// If the adapters cannot be listed, the result is empty and start goes on without URLs to show,
// since they are information and not needed for listening.
std::vector<std::string> McpService::listenUrls(std::int32_t port) {
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::vector<const sockaddr *> addresses;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may return entries with no address, so the pointer is tested before it is
        // used.
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        addresses.push_back(entry->ifa_addr);
    }
    // The collected pointers point into the list, so it may be freed only after lanUrls has turned
    // them into strings.
    std::vector<std::string> urls = lanUrls(addresses, port);
    ::freeifaddrs(list);
    return urls;
}

// Sends an operation without waiting for its answer, and returns an empty string because there is
// none to report. The request is checked on the calling thread, so a refused or malformed
// operation throws here and is not posted.
std::string McpService::postOperation(const std::string &operationJson) {
    OperationRequest request = OperationRequest::fromJson(checkedOperation(Json::parse(operationJson)));
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The id comes from the same counter as awaited requests but is not entered in
        // pendingRequests_. Its completion therefore finds no entry, and completeOperation still
        // accepts it as an id that was issued.
        id = nextRequestId_++;
    }
    // Bound to the service, not the run: the deletions that a stop posts still reach the session.
    postTask_([alive = aliveFlag_, dispatch = dispatchOperation_, id, request = std::move(request)] {
        if (alive->load()) dispatch(id, request);
    });
    return std::string();
}

// Blocks for the answer and wraps it as {"serviceResult": code, "result": ...}. A bad service
// status is returned in the envelope and not thrown; exceptions come from a refusal, a full queue,
// a timeout or a stop.
std::string McpService::submitOperation(const std::string &operationJson) {
    OperationResult result = awaitOperation(Json::parse(operationJson));
    Json reply = Json::object();
    reply["serviceResult"] = result.statusCode;
    reply["result"] = std::move(result.result);
    return compact(reply);
}

// Carries an operation from a worker thread to the UI thread and back. The caller sleeps on a
// future, the posted task dispatches the request under its id, and completeOperation fills the
// slot found by that id. It must not be called on the thread that runs the posted tasks, which
// would then be waiting for a task queued behind itself, nor with mutex_ held.
OperationResult McpService::awaitOperation(Json operation) {
    OperationRequest request = agentRequest(std::move(operation));
    auto slot = std::make_shared<std::promise<OperationResult>>();
    std::future<OperationResult> result = slot->get_future();
    std::uint64_t id = 0;
    std::shared_ptr<std::atomic<bool>> run;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is tested and the slot inserted in one lock hold. stop clears the flag before
        // it takes the lock, so a request either is in the map that stop empties or is refused
        // here; none is left waiting.
        if (!runFlagSet()) throw ToolError("connection", stoppedMessage, Json::object());
        // At the limit the request is refused at once and not queued, so the agent gets a clear
        // error and not a timeout.
        if (pendingRequests_.size() >= limits_.maxInFlight) {
            throw ToolError("capacity", "Too many concurrent OPC UA requests", Json::object());
        }
        id = nextRequestId_++;
        pendingRequests_.emplace(id, slot);
        run = runFlag_;
    }
    // Bound to the run's flag, unlike postOperation: once the service stops, a request still in
    // the queue is dropped, because its caller has already been woken with an error.
    postTask_([run = std::move(run), dispatch = dispatchOperation_, id, request = std::move(request)] {
        if (run->load()) dispatch(id, request);
    });
    if (result.wait_for(limits_.operationTimeout) != std::future_status::ready) {
        bool removed = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Erasing the entry decides who settles the request when a timeout and an answer meet.
            // If it was still there, this thread reports the timeout and a late answer finds
            // nothing. If it was gone, the other side owns the slot and get below receives what it
            // sets.
            removed = pendingRequests_.erase(id) > 0;
        }
        // A completion or a stop that took the entry first has already filled the slot.
        if (removed) {
            throw ToolError("timeout", "OPC UA request timed out; the outcome of a write or method call may be unknown",
                            Json::object());
        }
    }
    // get also rethrows an exception stored in the slot, such as the one set by stop.
    return result.get();
}

// Delivers the answer for a request id and wakes its caller. The return value tells whether the id
// was issued by this service, not whether somebody was still waiting.
bool McpService::completeOperation(std::uint64_t requestId, OperationResult result) {
    std::shared_ptr<std::promise<OperationResult>> slot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = pendingRequests_.find(requestId);
        // No entry means the request was posted without waiting, timed out or was stopped. With
        // nextRequestId_ at 8, id 7 gives true, while 0 and 8 give false.
        if (found == pendingRequests_.end()) return requestId != 0 && requestId < nextRequestId_;
        // The slot leaves the map under the lock, so a second completion of the same id cannot set
        // the promise again. The value is set after the lock is released.
        slot = std::move(found->second);
        pendingRequests_.erase(found);
    }
    // The result is handed over as it is; one that could not be serialised (invalid UTF-8 from the server) wakes
    // the caller with a failure instead.
    if (mcp_contract::holdsValidUtf8(result.result)) {
        slot->set_value(std::move(result));
    } else {
        slot->set_exception(
            std::make_exception_ptr(std::runtime_error("Invalid operation result: a string is not valid UTF-8")));
    }
    return true;
}

// The rule may need to browse the server to judge a node, so this can block, throw or time out
// like an operation. It must not be called with mutex_ held, because the browse locks it.
bool McpService::isNodeAllowed(const McpAccessRule &rule, const std::string &nodeId) {
    return mcpRuleAllows(
        rule, nodeId, [this](const std::string &operation) { return runBrowseForPolicy(operation); }, limits_.walk);
}

// A bad browse status becomes an exception, so the policy walk ends with an error that names the
// node and does not take a failed browse for one that found nothing.
std::string McpService::runBrowseForPolicy(const std::string &operationJson) {
    std::string reply = submitOperation(operationJson);
    const Json parsed = Json::parse(reply);
    const std::uint32_t status = parsed.at("serviceResult").get<std::uint32_t>();
    if (status != 0) {
        const Json request = Json::parse(operationJson);
        throw mcp_contract::toolErrorFromStatus(
            status, "Browse", request.at("nodeToBrowse").at("nodeId").get<std::string>(), Json::object());
    }
    return reply;
}

// Answers from the rules of the current run without an OPC UA operation, so it is recorded with no
// node, no duration and status 0. The agent's form of the rules is made by a different function
// from the one used for the page.
std::string McpService::getAccessPolicy() {
    if (!runFlagSet()) throw ToolError("connection", stoppedMessage, Json::object());
    Json policy = Json::object();
    policy["read"] = mcpAgentRuleJson(readRule_);
    policy["write"] = mcpAgentRuleJson(writeRule_);
    policy["methods"] = mcpAgentRuleJson(methodsRule_);
    recordAccess("get_access_policy", "", true, 0, 0, false);
    return compact(policy);
}

std::string McpService::executeTool(const std::string &operationJson, const std::string &toolName,
                                    const std::string &nodeId, const std::string &objectId) {
    return runTool(operationJson, toolName, nodeId, objectId).text;
}

// Runs one tool call in a fixed order: running check, operation kind, node policy, argument
// checks, the operation itself, and shaping of the result. Success and failure each record one
// access before leaving, so an early exit added here should stay inside the try.
mcp_contract::ToolValue McpService::runTool(const std::string &operationJson, const std::string &toolName,
                                            const std::string &nodeId, const std::string &objectId) {
    const auto started = std::chrono::steady_clock::now();
    bool denied = false;
    std::uint32_t status = 0;
    const auto elapsedMs = [&] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    };
    try {
        if (!runFlagSet()) throw ToolError("connection", stoppedMessage, Json::object());
        const McpAccessLevel level = mcpToolLevel(toolName);
        // Levels other than write and methods, monitoring included, are judged by the read rule.
        const McpAccessRule &rule = level == McpAccessLevel::write     ? writeRule_
                                    : level == McpAccessLevel::methods ? methodsRule_
                                                                       : readRule_;
        Json operation = Json::parse(operationJson);
        const std::string kind = operation.at("operation").get<std::string>();
        // The operation kind must belong to the tool's own access level: a read tool never writes or calls.
        if (mcpOperationLevel(kind) != level) {
            denied = true;
            throw ToolError("mcp_policy", "MCP access denied by the " + toolName + " policy", Json{{"nodeId", nodeId}});
        }
        // The namespace array stays readable under a restrictive read rule. A missing attributeId
        // counts as the default attribute; any other attribute of the node goes through the policy
        // as usual.
        bool exempt = false;
        if ((toolName == "read_node" || toolName == "read_nodes") &&
            (nodeId == namespaceArrayId || nodeId == std::string("ns=0;") + namespaceArrayId)) {
            exempt = operation.value("attributeId", Json(mcp_contract::defaultAttributeId)) ==
                     Json(mcp_contract::defaultAttributeId);
        }
        // resolve_node is not judged here because the nodes it leads to are not known yet; its
        // targets are filtered after the answer.
        if (toolName != "resolve_node" && toolName != "get_connection_info" && !exempt) {
            // A method is judged together with the object it is called on; the denial names the one refused.
            const bool nodeAllowed = isNodeAllowed(rule, nodeId);
            // The object is judged only when the method has passed, which saves a browse. So
            // nodeAllowed tells which of the two was refused: false means the method, true the
            // object.
            if (!nodeAllowed || (!objectId.empty() && !isNodeAllowed(rule, objectId))) {
                denied = true;
                std::string message = "MCP access denied by the " + toolName + " policy";
                if (!objectId.empty()) {
                    message += nodeAllowed ? ": objectId " + objectId : ": methodId " + nodeId;
                    message += " is not allowed by the methods rule (a call needs both objectId and methodId "
                               "allowed)";
                }
                throw ToolError("mcp_policy", message, Json{{"nodeId", nodeAllowed ? objectId : nodeId}});
            }
        }
        // These checks come after the policy, so the extra reads they make concern only nodes the
        // agent may use. They throw before the real operation is sent.
        if (toolName == "write_node") checkWriteAgainstNode(operation, nodeId);
        if (toolName == "call_method") checkCallAgainstSignature(operation, nodeId);
        if (toolName == "read_method_signature") checkIsMethod(nodeId);
        OperationResult response = awaitOperation(std::move(operation));
        status = response.statusCode;
        if (status != 0) throw mcp_contract::toolErrorFromStatus(status, toolName, nodeId, std::move(response.result));
        Json result = std::move(response.result);
        // A call has two statuses: the service's, already found to be 0, and the method's own
        // inside the result. Without this second test a failed method would be reported as a
        // success.
        if (toolName == "call_method" && result.is_object() && result.contains("statusCode")) {
            status = result.at("statusCode").get<std::uint32_t>();
            if (!zenk::StatusCode(status).isGood())
                throw mcp_contract::toolErrorFromStatus(status, toolName, nodeId, result);
        }
        // Rebuilds the answer from the targets the agent may see. Remote targets are skipped,
        // targets refused by the read rule are left out, and repeated ids are kept once.
        if (toolName == "resolve_node") {
            Json kept = Json::array();
            std::set<std::string> seen;
            bool remoteSeen = false;
            for (const Json &target : result.at("targets")) {
                if (target.value("isRemote", false)) {
                    remoteSeen = true;
                    continue;
                }
                const std::string id = target.at("nodeId").get<std::string>();
                if (isNodeAllowed(readRule_, id) && seen.insert(id).second) kept.push_back(Json{{"nodeId", id}});
            }
            // Empty after filtering is an error, while an answer that had no targets to begin with
            // passes as an empty list.
            if (kept.empty() && !result.at("targets").empty()) {
                // It counts as denied only when no remote target was among them. With one remote
                // and one refused target the agent gets "remote_target", and the audit says
                // "error" and not "denied".
                denied = !remoteSeen;
                if (remoteSeen) {
                    throw ToolError("remote_target",
                                    "No permitted local target; remote targets require another OPC UA connection",
                                    Json::object());
                }
                throw ToolError("mcp_policy", "Resolved targets are denied by the MCP read policy", Json::object());
            }
            // Counted before kept is moved into the result, which leaves it without its elements.
            const bool ambiguous = kept.size() > 1;
            result = Json::object();
            result["targets"] = std::move(kept);
            result["ambiguous"] = ambiguous;
        }
        // A write can answer with a bare status number; it is wrapped so that the agent receives
        // an object.
        if (toolName == "write_node" && result.is_number()) result = Json{{"statusCode", result}};
        // The text is made before result is moved into the return value.
        std::string out = compact(result);
        recordAccess(toolName, nodeId, true, elapsedMs(), 0, false);
        return {std::move(result), std::move(out)};
    } catch (const ToolError &error) {
        // The status the failure came with (of the policy's browse, say), else the operation's.
        const auto code = error.details.find("statusCode");
        if (status == 0 && code != error.details.end() && code->is_number_unsigned())
            status = code->get<std::uint32_t>();
        // A policy refusal is the agent's access being denied: it never reads as Good in the audit.
        if (denied && status == 0) status = badUserAccessDenied;
        recordAccess(toolName, nodeId, false, elapsedMs(), status, denied);
        throw;
    } catch (...) {
        // Reached by failures other than ToolError, such as a missing JSON member or the exception
        // set by stop. They have no details to take a status from, so the operation's status
        // stands.
        if (denied && status == 0) status = badUserAccessDenied;
        recordAccess(toolName, nodeId, false, elapsedMs(), status, denied);
        throw;
    }
}

// Reads the node's class before a signature read, so that an agent that passed an object or a
// variable is told what it is and what to do. Returning without an exception means "a Method, or
// not known".
void McpService::checkIsMethod(const std::string &methodId) {
    constexpr std::uint32_t nodeClassAttribute = 2;
    constexpr std::int64_t methodClass = 4;
    Json read = Json::object();
    read["operation"] = "ReadTypedValue";
    read["nodeId"] = methodId;
    read["attributeId"] = nodeClassAttribute;
    OperationResult node = awaitOperation(std::move(read));
    if (node.statusCode != 0)
        throw mcp_contract::toolErrorFromStatus(node.statusCode, "Read", methodId, std::move(node.result));
    std::int64_t nodeClass = 0;
    try {
        // valueJson is JSON text inside a JSON string, so it is parsed a second time to reach its
        // Value member.
        const Json value = Json::parse(node.result.at("valueJson").get<std::string>()).at("Value");
        if (!value.is_number_integer()) return;
        nodeClass = value.get<std::int64_t>();
    } catch (const Json::exception &) {
        return; // an answer of an unknown form: the signature read decides
    }
    if (nodeClass == methodClass) return;
    // OPC UA node classes are single bits. 4 is left out because a Method has already returned
    // above. A listed value such as 2 reads "a Variable (NodeClass 2)", an unlisted one "a node of
    // NodeClass" and its number.
    static const std::pair<std::int64_t, const char *> names[] = {
        {1, "an Object"},        {2, "a Variable"},  {8, "an ObjectType"}, {16, "a VariableType"},
        {32, "a ReferenceType"}, {64, "a DataType"}, {128, "a View"}};
    std::string what = "a node of NodeClass " + std::to_string(nodeClass);
    for (const auto &[value, name] : names) {
        if (value == nodeClass) what = std::string(name) + " (NodeClass " + std::to_string(nodeClass) + ")";
    }
    throw ToolError("invalid_arguments",
                    "methodId " + methodId + " is " + what +
                        ", not a Method: browse its object with browse_node and take a reference whose nodeClass is "
                        "4 (Method)",
                    Json{{"nodeId", methodId}, {"nodeClass", nodeClass}});
}

// Reads the node first and compares the new value with its declared type and shape, so that a
// misfit is explained before anything is written. Whenever the node gives too little to judge by,
// it returns quietly and the write goes ahead to get the server's own answer.
void McpService::checkWriteAgainstNode(const Json &operation, const std::string &nodeId) {
    // The declared data type and rank describe the default attribute only, so writes to other
    // attributes are not compared with them.
    if (operation.value("attributeId", Json(mcp_contract::defaultAttributeId)) !=
        Json(mcp_contract::defaultAttributeId))
        return;
    Json read = Json::object();
    read["operation"] = "ReadTypedValue";
    read["nodeId"] = nodeId;
    read["attributeId"] = mcp_contract::defaultAttributeId;
    const OperationResult node = awaitOperation(std::move(read));
    // A node whose value cannot be read (write-only, say) is the write's to find out about.
    if (node.statusCode != 0 || !node.result.is_object() || !node.result.contains("constraint")) return;
    const std::string declared = node.result.value("dataTypeId", std::string());
    const std::string requested = operation.value("dataTypeId", std::string());
    // The session refuses a dataTypeId other than the node's without writing.
    if (declared.empty() || mcp_contract::canonicalNodeId(requested) != mcp_contract::canonicalNodeId(declared)) return;
    const Json &constraint = node.result.at("constraint");
    // -2 is the OPC UA ValueRank for "any", so a rank that is missing or not an integer does not
    // restrict the shape.
    const Json rank = constraint.value("valueRank", Json(-2));
    const mcp_contract::NodeValueShape shape = mcp_contract::valueShapeOf(
        nodeId, declared, node.result.value("runtimeDataTypeId", std::string()),
        rank.is_number_integer() ? rank.get<std::int32_t>() : -2, node.result.value("schemas", Json()));
    const std::string valueJson = operation.value("valueJson", std::string());
    mcp_contract::checkValueFitsNode(valueJson, "valueJson", shape);
    checkStructureTypes(valueJson, "valueJson", shape);
}

// Compares the number, types and shapes of the arguments with the method's signature before the
// call. The signature is cached, so repeated calls of a method do not read it again.
void McpService::checkCallAgainstSignature(const Json &operation, const std::string &methodId) {
    // The word before the line break keeps signatures apart from the inverse browses that share
    // the same cache.
    const std::string key = "signature\n" + mcp_contract::canonicalNodeId(methodId);
    std::optional<Json> cached = cachedAnswer(key);
    if (!cached) {
        // Taken before the question is sent. If the session is lost while the answer is under way,
        // the epoch no longer matches and cacheAnswer discards it.
        const std::uint64_t epoch = answerCacheEpoch();
        Json read = Json::object();
        read["operation"] = "ReadMethodSignature";
        read["methodId"] = methodId;
        OperationResult signature = awaitOperation(std::move(read));
        // A method whose signature cannot be read is the call's to find out about.
        if (signature.statusCode != 0 || !signature.result.is_object() ||
            !signature.result.value("inputArguments", Json()).is_array())
            return;
        cacheAnswer(epoch, key, signature.result);
        cached = std::move(signature.result);
    }
    const Json signature = std::move(*cached);
    const Json &expected = signature.at("inputArguments");
    const Json &given = operation.at("inputArguments");
    std::size_t required = 0;
    for (const Json &argument : expected) {
        if (!argument.value("optional", false)) ++required;
    }
    // Optional arguments may be left out. With three arguments of which one is optional, two or
    // three values pass, and the message says "takes 2 to 3".
    if (given.size() < required || given.size() > expected.size()) {
        std::string takes = required == expected.size()
                                ? std::to_string(expected.size())
                                : std::to_string(required) + " to " + std::to_string(expected.size());
        std::string list;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Json constraint = expected[i].value("constraint", Json::object());
            list += (i > 0 ? ", " : "") + expected[i].value("name", std::string()) + " (DataType " +
                    constraint.value("dataTypeId", std::string()) + ", ValueRank " +
                    constraint.value("valueRank", Json(-1)).dump() + ")";
        }
        throw ToolError("invalid_arguments",
                        "inputArguments holds " + std::to_string(given.size()) + " value" +
                            (given.size() == 1 ? "" : "s") + " where method " + methodId + " takes " + takes +
                            (expected.empty() ? "" : ": " + list) + "; read_method_signature lists them",
                        Json{{"nodeId", methodId}, {"inputArgumentCount", expected.size()}});
    }
    const Json schemas = signature.value("schemas", Json());
    for (std::size_t i = 0; i < given.size(); ++i) {
        const std::string &text = given[i].get_ref<const std::string &>();
        if (text.empty()) continue; // an empty argument is the server's to judge
        const Json constraint = expected[i].value("constraint", Json::object());
        const std::string dataTypeId = constraint.value("dataTypeId", std::string());
        // A missing rank is read as -1, a scalar; one that is present but not an integer becomes
        // -2, any, further down.
        const Json rank = constraint.value("valueRank", Json(-1));
        if (dataTypeId.empty()) continue;
        const std::string name = expected[i].value("name", std::string());
        mcp_contract::NodeValueShape shape = mcp_contract::valueShapeOf(
            methodId, dataTypeId, std::string(), rank.is_number_integer() ? rank.get<std::int32_t>() : -2, schemas);
        // Replaces the subject so that errors speak of the argument and its method. The index
        // counts from 0, like the field name below.
        shape.subject =
            "input argument " + std::to_string(i) + (name.empty() ? "" : " (" + name + ")") + " of method " + methodId;
        const std::string field = "inputArguments[" + std::to_string(i) + "]";
        // A Variant argument holds its value without the DataValue members.
        mcp_contract::checkValueFitsNode(text, field.c_str(), shape);
        checkStructureTypes(text, field.c_str(), shape);
    }
}

// Browses backwards along one reference type and returns the local nodes found. nullopt means the
// server gave no usable answer, and an empty list means it answered with none; isTypeOrSubtype
// depends on the difference. Failures are not cached, so they are asked again next time.
std::optional<std::vector<std::string>> McpService::inverseTargets(const std::string &nodeId,
                                                                   const char *referenceTypeId) {
    const std::string key = std::string("inverse\n") + referenceTypeId + '\n' + nodeId;
    if (std::optional<Json> cached = cachedAnswer(key)) return cached->get<std::vector<std::string>>();
    const std::uint64_t epoch = answerCacheEpoch();
    const OperationResult result = awaitOperation(mcpInverseBrowseOperation(nodeId, referenceTypeId, false));
    if (result.statusCode != 0 || !result.result.is_object() || !result.result.value("references", Json()).is_array())
        return std::nullopt;
    std::vector<std::string> targets;
    for (const Json &reference : result.result.at("references")) {
        if (reference.value("isRemote", false) || !reference.value("nodeId", Json()).is_string()) continue;
        // Stored in canonical form because callers compare the ids as plain strings.
        targets.push_back(mcp_contract::canonicalNodeId(reference.at("nodeId").get<std::string>()));
    }
    cacheAnswer(epoch, key, Json(targets));
    return targets;
}

// Returns a copy, so the caller can go on using the answer after the lock is released and the
// cache has been emptied.
std::optional<McpService::Json> McpService::cachedAnswer(const std::string &key) {
    std::lock_guard<std::mutex> lock(answerCacheMutex_);
    const auto found = answerCache_.find(key);
    if (found == answerCache_.end()) return std::nullopt;
    return found->second;
}

std::uint64_t McpService::answerCacheEpoch() {
    std::lock_guard<std::mutex> lock(answerCacheMutex_);
    return answerCacheEpoch_;
}

void McpService::cacheAnswer(std::uint64_t epoch, const std::string &key, Json answer) {
    std::lock_guard<std::mutex> lock(answerCacheMutex_);
    // An answer asked for before the session changed is of the session before.
    if (epoch != answerCacheEpoch_) return;
    // A full cache is emptied as a whole, so no record of use is needed; the entries are answers
    // that can be asked for again.
    if (answerCache_.size() >= maxCachedAnswers) answerCache_.clear();
    answerCache_.insert_or_assign(key, std::move(answer));
}

// Raising the epoch and clearing the map belong in one lock hold. A question asked in epoch 3
// whose answer arrives in epoch 4 is then not stored.
void McpService::forgetSessionAnswers() {
    std::lock_guard<std::mutex> lock(answerCacheMutex_);
    ++answerCacheEpoch_;
    answerCache_.clear();
}

// Has three answers: true, false only when the walk reached the root without meeting the type, and
// nullopt when the server did not show enough to decide. The cheap comparisons come first, so many
// values need no browse.
std::optional<bool> McpService::isTypeOrSubtype(const std::string &typeOrEncodingId, const std::string &dataTypeId) {
    constexpr const char *hasEncoding = "i=38";
    constexpr const char *hasSubtype = "i=45";
    const std::string target = mcp_contract::canonicalNodeId(dataTypeId);
    std::string current = mcp_contract::canonicalNodeId(typeOrEncodingId);
    if (current == target) return true;
    // Every type is a BaseDataType, and what an ExtensionObject holds is a Structure.
    if (target == mcp_contract::canonicalNodeId(baseDataTypeId) ||
        target == mcp_contract::canonicalNodeId(structureDataTypeId))
        return true;
    // An encoding id stands for the DataType it encodes.
    const std::string encoded = mcp_contract::dataTypeOfEncoding(current);
    if (!encoded.empty()) {
        current = encoded;
    } else {
        const auto types = inverseTargets(current, hasEncoding);
        if (!types) return std::nullopt;
        // When nothing refers to the id as an encoding, it is taken to be a DataType itself and
        // the walk starts from it.
        if (!types->empty()) current = types->front();
    }
    // The passes compare the starting type and up to fifteen ancestors. The limit also ends the
    // walk if the server's hierarchy runs in a circle.
    for (std::size_t depth = 0; depth < maxTypeDepth; ++depth) {
        if (current == target) return true;
        if (current == mcp_contract::canonicalNodeId(baseDataTypeId))
            return false; // the root, passed without meeting the node's type
        const auto supertypes = inverseTargets(current, hasSubtype);
        // A type without a supertype below the root: a hierarchy the server does not show in full.
        if (!supertypes || supertypes->empty()) return std::nullopt;
        current = supertypes->front();
    }
    return std::nullopt;
}

// Checks each ExtensionObject type found in the value, nested in text form, against the type the
// node or argument declares, and throws for the first that certainly does not fit.
void McpService::checkStructureTypes(const std::string &valueJson, const char *name,
                                     const mcp_contract::NodeValueShape &shape) {
    const std::vector<std::string> ids = mcp_contract::extensionObjectTypeIds(valueJson);
    for (const std::string &id : ids) {
        // Comparing the optional with false is deliberate: nullopt is not equal to false, so a
        // type that could not be judged passes and is left to the server.
        if (isTypeOrSubtype(id, shape.dataTypeId) != false) continue;
        Json details = Json::object();
        details["nodeId"] = shape.nodeId;
        details["dataTypeId"] = shape.dataTypeId;
        details["uaTypeId"] = id;
        throw ToolError("invalid_arguments",
                        std::string(name) + " holds an ExtensionObject of UaTypeId " + id + " where " +
                            mcp_contract::shapeSubject(shape) + " takes DataType " + shape.dataTypeId +
                            " or a subtype of it; encode the value as read_node returned it (its UaTypeId)",
                        details);
    }
}

// Counts the access, adds it to the history and queues it for the page. The count and the history
// entry are made in one lock hold, so the ids in the history rise without gaps. It locks mutex_,
// so callers must not hold it.
void McpService::recordAccess(const std::string &toolName, const std::string &nodeId, bool ok, std::uint64_t durationMs,
                              std::uint32_t statusCode, bool denied) {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++requestCount_;
        if (!ok) ++failureCount_;
        text = R"({"type":"mcpAccess","id":)" + std::to_string(requestCount_) + R"(,"timestamp":")" +
               mcp_contract::utcTimestamp() + R"(","tool":)";
        json::appendQuotedUtf8(text, toolName.data(), toolName.size());
        text += R"(,"nodeId":)";
        json::appendQuotedUtf8(text, nodeId.data(), nodeId.size());
        // denied is tested first, so a refusal is shown as such whatever ok says.
        text += denied ? R"(,"outcome":"denied")" : ok ? R"(,"outcome":"ok")" : R"(,"outcome":"error")";
        text +=
            R"(,"durationMs":)" + std::to_string(durationMs) + R"(,"statusCode":)" + std::to_string(statusCode) + '}';
        // The oldest entry makes room before the new one is added, which keeps the history at the
        // configured size.
        if (history_.size() >= limits_.historySize) history_.pop_front();
        history_.push_back(text);
    }
    queueStatus(std::move(text));
}

// The entries are stored as finished JSON objects, oldest first, so they are joined with commas
// and not quoted again.
void McpService::historyJson() {
    std::string message = R"({"type":"mcpHistory","entries":[)";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool first = true;
        for (const std::string &entry : history_) {
            if (!first) message += ',';
            message += entry;
            first = false;
        }
    }
    message += "]}";
    postTask_([alive = aliveFlag_, publish = publishNotification_, message = std::move(message)] {
        if (alive->load()) publish(message);
    });
}

// Without a manager the sample is not taken, and false tells the caller so.
bool McpService::deliverMonitoringSample(std::uint64_t clientHandle, const std::string &sampleText) {
    return monitoring_ ? monitoring_->deliverSample(clientHandle, sampleText) : false;
}

void McpService::flushMonitoringUpdates() {
    if (monitoring_) monitoring_->flushPendingUpdatesLocked();
}

void McpService::handleResourceLost(const std::string &lossName) {
    // Another session may be another server, or the same with its namespaces renumbered.
    if (lossName == "uaDisconnected") forgetSessionAnswers();
    if (monitoring_) monitoring_->handleResourceLost(lossName);
}

void McpService::handleNotificationsLost() {
    if (monitoring_) monitoring_->handleNotificationsLost();
}

} // namespace zenk::orvel
