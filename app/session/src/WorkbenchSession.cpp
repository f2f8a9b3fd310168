// Operation registration and routing, the session's own operations and the wiring of the connection.
#include "zenk/orvel/session/WorkbenchSession.hpp"

#include "zenk/orvel/mcp_service/McpService.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/services/ClientSecurity.hpp"
#include "zenk/orvel/services/DiscoveryService.hpp"
#include "zenk/orvel/services/SubscriptionService.hpp"
#include "zenk/orvel/storage/PkiStore.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <array>
#include <stdexcept>

namespace zenk::orvel {
namespace {

constexpr std::uint64_t route(std::uint32_t index, std::uint32_t service) {
    return (static_cast<std::uint64_t>(service) << 32) | index;
}

// Operation index in the low 32 bits, service in the high 32 bits: 0 the session, 1 discovery,
// 2 address space, 3 values, 4 methods, 5 subscriptions.
constexpr std::array<std::uint64_t, requests::operationCount> routingTable{
    route(0, 0),  route(1, 0),  route(2, 0),  route(3, 0),  route(46, 0), route(38, 0), route(39, 0), route(40, 0),
    route(41, 0), route(42, 0), route(44, 0), route(45, 0), route(4, 1),  route(5, 1),  route(6, 1),  route(7, 1),
    route(8, 1),  route(9, 2),  route(10, 2), route(11, 2), route(12, 2), route(13, 2), route(14, 2), route(25, 2),
    route(15, 3), route(16, 3), route(17, 3), route(18, 3), route(19, 3), route(22, 3), route(43, 3), route(23, 4),
    route(24, 4), route(21, 5), route(20, 5), route(26, 5), route(27, 5), route(28, 5), route(29, 5), route(30, 5),
    route(31, 5), route(33, 5), route(32, 5), route(34, 5), route(35, 5), route(36, 5), route(37, 5),
};

// Page handles of MCP monitoring's subscription and items.
constexpr std::uint64_t mcpHandleFirst = 0x0001000000000000ULL;
constexpr std::uint64_t mcpHandleSpan = 0x0000FFFFFFFFFFFFULL;

constexpr const char *settingsNotLoaded =
    R"({"error":"Settings could not be loaded. The existing file has been preserved."})";

std::string compact(const nlohmann::ordered_json &value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

} // namespace

WorkbenchSession::WorkbenchSession(Output output, Post post, std::function<void(ClientConfig &)> configureClient,
                                   std::shared_ptr<ConnectionProfileStore> profiles,
                                   std::shared_ptr<SettingsStore> settings, PostDelayed postDelayed,
                                   std::shared_ptr<LogSink> logSink, ConnectionController::Clock clock)
    : output_(std::move(output)), post_(std::move(post)), postDelayed_(std::move(postDelayed)),
      logSink_(logSink ? std::move(logSink) : std::make_shared<NullLogSink>()),
      configuration_(std::move(profiles), std::move(settings)), pending_(post_),
      configureClient_(std::move(configureClient)) {
    ConnectionCallbacks callbacks;
    callbacks.commandCompleted = [this](std::uint64_t handle, std::uint32_t status, bool retrying) {
        postOutput(CommandCompletion{handle, status, retrying});
    };
    callbacks.stateChanged = [this](ClientStateChanged change) {
        postOutput(NotificationBatch{SessionNotification{std::move(change)}});
    };
    callbacks.connectionReset = [this](std::uint32_t status) {
        pending_.failBound(status);
        typeMetadata_ = std::make_shared<RemoteTypeMetadata>();
        if (subscriptions_) subscriptions_->connectionEnded(status);
        if (McpService *mcp = commands_ ? commands_->mcpService() : nullptr) mcp->handleResourceLost("uaDisconnected");
    };
    callbacks.disconnectRequested = [this] { commands_->stopBackgroundWork(); };
    callbacks.connectionEnded = [this](bool reconnecting) { commands_->onConnectionEnded(reconnecting); };
    callbacks.profilesChanged = [this] { publishProfiles(false); };
    callbacks.serviceProcessed = [] {};
    callbacks.snapshotChanged = [this](ConnectionSnapshot snapshot) { postOutput(std::move(snapshot)); };
    discovery_ = std::make_unique<DiscoveryService>(post_, configureClient_, logSink_, &configuration_, &pending_);
    connection_ = std::make_unique<ConnectionController>(
        post_, postDelayed_, configureClient_, logSink_, &configuration_,
        [this] { return discovery_->cachedEndpoints(); }, std::move(callbacks), std::move(clock));
    const ConnectionAccess *access = &connection_->access();
    addressSpace_ = std::make_unique<AddressSpaceService>(access, &pending_, &typeMetadata_, post_, logSink_);
    values_ = std::make_unique<ValueService>(access, &pending_, &typeMetadata_, post_, postDelayed_);
    methods_ = std::make_unique<MethodService>(access, &pending_, &typeMetadata_, post_);
    SubscriptionService::Callbacks monitoring;
    monitoring.isMonitoringItem = [](std::uint64_t handle) { return handle - mcpHandleFirst <= mcpHandleSpan; };
    // Samples of one pass of the loop close into one batch of the agent's log: the first posts the flush.
    monitoring.monitoringSample = [this](std::uint64_t handle, const std::string &sample) {
        McpService *mcp = commands_ ? commands_->mcpService() : nullptr;
        if (mcp == nullptr || !mcp->deliverMonitoringSample(handle, sample) || mcpFlushScheduled_) return;
        mcpFlushScheduled_ = true;
        std::weak_ptr<int> anchor = anchor_;
        post_([this, anchor] {
            if (anchor.expired()) return;
            mcpFlushScheduled_ = false;
            if (McpService *service = commands_->mcpService()) service->flushMonitoringUpdates();
        });
    };
    monitoring.resourceLost = [this](std::uint64_t handle) {
        McpService *mcp = commands_ ? commands_->mcpService() : nullptr;
        // A subscription that goes with its channel or session is a lost connection, as the agent is told.
        if (mcp != nullptr && handle == mcpHandleFirst)
            mcp->handleResourceLost(connection_->isSessionActivated() ? "subscriptionLost" : "uaDisconnected");
    };
    monitoring.notificationsLost = [this](std::uint64_t handle) {
        McpService *mcp = commands_ ? commands_->mcpService() : nullptr;
        if (mcp != nullptr && handle == mcpHandleFirst) mcp->handleNotificationsLost();
    };
    subscriptions_ = std::make_unique<SubscriptionService>(
        connection_->access(), pending_, post_, [this](NotificationBatch batch) { postOutput(std::move(batch)); },
        logSink_, std::move(monitoring));
    commands_ = std::make_unique<SessionCommands>(
        *connection_, configuration_, [this](SessionOutput output) { postOutput(std::move(output)); },
        [this](bool preserveSelection) { publishProfiles(preserveSelection); }, post_);
    commands_->setMcpHost(post_, [this](OperationRequest request, std::function<void(OperationResult)> reply) {
        submit(std::move(request), std::move(reply));
    });
}

void WorkbenchSession::executeCommand(std::uint64_t handle, const CommandParams *params) {
    std::uint32_t status = 0;
    try {
        commands_->execute(handle, params);
        return;
    } catch (const CommandDecodeError &e) {
        status = e.statusCode;
    } catch (const StatusCodeException &e) {
        status = e.statusCode().code();
    } catch (...) {
        status = badUnexpectedError;
    }
    postOutput(CommandCompletion{handle, status, false});
}

void WorkbenchSession::submit(OperationRequest request, std::function<void(OperationResult)> reply) {
    const std::uint64_t handle = pending_.begin(std::move(reply));
    if (handle == 0) return;
    try {
        dispatch(handle, request);
    } catch (...) {
        completeOperation(handle, badDecodingError, "");
    }
}

void WorkbenchSession::dispatch(std::uint64_t handle, const OperationRequest &request) {
    const auto &variant = request.variant();
    if (variant.valueless_by_exception()) throw std::invalid_argument("Unregistered operation");
    const std::uint32_t index = static_cast<std::uint32_t>(variant.index());
    std::uint32_t service = 0;
    bool found = false;
    for (std::uint64_t entry : routingTable) {
        if (static_cast<std::uint32_t>(entry) == index) {
            service = static_cast<std::uint32_t>(entry >> 32);
            found = true;
            break;
        }
    }
    if (!found) throw std::invalid_argument("Unregistered operation");
    switch (service) {
    case 0: break;
    case 1: discovery_->dispatch(handle, request); return;
    case 2: addressSpace_->dispatch(handle, request); return;
    case 3: values_->dispatch(handle, request); return;
    case 4: methods_->dispatch(handle, request); return;
    case 5:
        // Bound to the connection, so that a reset answers what is still in flight.
        pending_.acquireLease(handle, connection_->access().makeLease(anchor_));
        subscriptions_->dispatch(handle, request);
        return;
    default: completeOperation(handle, badServiceUnsupported, ""); return;
    }
    switch (index) {
    case 0: getApplicationSettings(handle, request.get<0>()); break;
    case 1: completeOperation(handle, 0, configuration_.profiles->compactJson()); break;
    case 2: deleteConnectionProfile(handle, request.get<2>()); break;
    case 3: completeOperation(handle, 0, commands_->performanceStatisticsJson()); break;
    case 44: beginApplicationStartup(handle); break;
    case 46: getConnectionInfo(handle); break;
    case 38: inspectPkiStore(handle, request.get<38>()); break;
    case 39: trustPkiCertificate(handle, request.get<39>()); break;
    case 40: choosePkiFolder(handle); break;
    case 41: createPkiCertificate(handle, request.get<41>()); break;
    case 42: selectPkiCertificate(handle, request.get<42>()); break;
    case 45: validatePkiConfiguration(handle, request.get<45>()); break;
    default: completeOperation(handle, badServiceUnsupported, ""); break;
    }
}

void WorkbenchSession::completeOperation(std::uint64_t handle, std::uint32_t status, const std::string &resultText) {
    OperationResult result{status, nlohmann::ordered_json::object()};
    if (!resultText.empty()) result.result = nlohmann::ordered_json::parse(resultText);
    pending_.complete(handle, std::move(result));
}

void WorkbenchSession::postOutput(SessionOutput output) {
    std::weak_ptr<int> anchor = anchor_;
    post_([this, anchor, output = std::move(output)]() mutable {
        if (!anchor.expired()) output_(std::move(output));
    });
}

void WorkbenchSession::publishProfiles(bool preserveSelection) {
    ProfilesChanged change{nlohmann::ordered_json::parse(configuration_.profiles->compactJson()), preserveSelection};
    postOutput(NotificationBatch{SessionNotification{std::move(change)}});
}

WorkbenchSession::~WorkbenchSession() { shutdown(); }

void WorkbenchSession::poll() {
    discovery_->poll();
    connection_->poll();
    addressSpace_->poll();
}

bool WorkbenchSession::hasPendingWork() const {
    return connection_->hasClient() || discovery_->clientCount() > 0 ||
           connection_->phase() == ConnectionPhase::WaitingToReconnect;
}

void WorkbenchSession::appendPollDescriptors(std::vector<int> &out) const {
    discovery_->appendPollDescriptors(out);
    if (const int fd = connection_->pollDescriptor(); fd >= 0) out.push_back(fd);
}

void WorkbenchSession::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    anchor_.reset(); // outputs and certificate results still on their way are dropped
    if (certificateWorker_.joinable()) certificateWorker_.join();
    commands_->shutdown();
    pending_.close();
    connection_->shutdown();
    discovery_->cancelAll();
}

std::string WorkbenchSession::applicationSettingsJson() const { return configuration_.applicationSettingsJson(); }

void WorkbenchSession::getApplicationSettings(std::uint64_t handle, const requests::GetApplicationSettings &request) {
    if (request.legacy) {
        nlohmann::ordered_json legacy = nlohmann::ordered_json::object();
        if (request.legacy->appearance) legacy["appearance"] = *request.legacy->appearance;
        if (request.legacy->historyLimit) legacy["historyLimit"] = *request.legacy->historyLimit;
        json::Document document(compact(legacy));
        if (!configuration_.settings->mergeLegacySettings(document.root())) {
            completeOperation(handle, badNotWritable, "");
            return;
        }
    }
    if (!configuration_.settings->writable) {
        completeOperation(handle, badNotWritable, "");
        return;
    }
    completeOperation(handle, 0, applicationSettingsJson());
}

void WorkbenchSession::deleteConnectionProfile(std::uint64_t handle, const requests::DeleteConnectionProfile &request) {
    const std::string id = request.profileId.value_or("");
    if (id.empty()) {
        completeOperation(handle, badDecodingError, "");
        return;
    }
    if (!configuration_.profiles->remove(id)) {
        completeOperation(handle, badNotFound, "");
        return;
    }
    completeOperation(handle, 0, configuration_.profiles->compactJson());
    publishProfiles(false);
}

void WorkbenchSession::beginApplicationStartup(std::uint64_t handle) {
    SettingsStore &settings = *configuration_.settings;
    if (!settings.writable) {
        completeOperation(handle, badNotWritable, settingsNotLoaded);
        return;
    }
    const bool primary = !settings.primaryClaimed;
    settings.primaryClaimed = true;
    nlohmann::ordered_json result{{"primary", primary}, {"defaultPkiFolder", defaultPkiFolder()}};
    completeOperation(handle, 0, compact(result));
}

void WorkbenchSession::getConnectionInfo(std::uint64_t handle) {
    // Strict serialisation: a reported text that is not UTF-8 ends the operation with BadDecodingError.
    completeOperation(handle, 0, compact(connectionInfoJson(connection_->snapshot())));
}

} // namespace zenk::orvel
