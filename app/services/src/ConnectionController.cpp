// The connection state machine: attempts, loss handling, reconnect back-off, disconnects and teardown.
#include "zenk/orvel/services/ConnectionController.hpp"

#include "zenk/orvel/services/ApplicationLogger.hpp"
#include "zenk/orvel/services/ClientSecurity.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"

#include <ua/client.h>
#include <ua/nodeids.h>
#include <ua/types.h>

#include <stdexcept>

namespace zenk::orvel {
namespace {

constexpr std::int32_t channelOpen = 11;
constexpr std::int32_t sessionActivated = 4;
constexpr std::int32_t levelWarning = 400;
constexpr std::int32_t levelError = 500;
constexpr std::int32_t categoryApplication = 5;

// The server idle this long is asked whether it still answers; a request that times out with nothing received
// since it went out asks at once. No answer within the client's timeout is a lost connection.
constexpr UInt32 connectivityCheckIntervalMs = 5000;

// The connection failed, not the configuration: a new channel and session may well succeed. The three channel
// codes mean the server or the client no longer knows the channel or its token (a token that expired under a
// message in flight, a server that restarted), which a new channel mends. The last five come in a server's ERR,
// after which it closes the socket; a new channel is the cure for them too.
constexpr std::uint32_t reconnectableStatuses[] = {
    badCommunicationError,
    badTimeout,
    badShutdown,
    badServerNotConnected,
    badServerHalted,
    badSecureChannelIdInvalid,
    badSessionIdInvalid,
    badSessionClosed,
    badTcpServerTooBusy,
    badTcpSecureChannelUnknown,
    badRequestTimeout,
    badSecureChannelClosed,
    badSecureChannelTokenUnknown,
    badNotConnected,
    badConnectionRejected,
    badConnectionClosed,
    badServerTooBusy,
    badTcpInternalError,
    badInternalError,
    badTcpNotEnoughResources,
    badRequestInterrupted,
    badSecurityChecksFailed,
};

// The server's state (Shutdown is 4), the seconds it announced and why.
constexpr UInt32 serverStateNode = UA_NS0ID_SERVER_SERVERSTATUS_STATE;
constexpr UInt32 secondsTillShutdownNode = UA_NS0ID_SERVER_SERVERSTATUS_SECONDSTILLSHUTDOWN;
constexpr UInt32 shutdownReasonNode = UA_NS0ID_SERVER_SERVERSTATUS_SHUTDOWNREASON;
constexpr std::int32_t serverStateShutdown = 4;

ConnectionController *controllerOf(UA_Client *client) {
    UA_ClientConfig *config = client ? UA_Client_getConfig(client) : nullptr;
    return config ? static_cast<ConnectionController *>(config->clientContext) : nullptr;
}

std::string uaText(const UA_String &s) { return std::string(reinterpret_cast<const char *>(s.data), s.length); }

} // namespace

const char *connectionStateName(ConnectionPhase phase) {
    switch (phase) {
    case ConnectionPhase::Connecting: return "connecting";
    case ConnectionPhase::Reconnecting:
    case ConnectionPhase::WaitingToReconnect: return "reconnecting";
    case ConnectionPhase::Connected:
    case ConnectionPhase::Disconnecting: return "connected";
    case ConnectionPhase::Failed: return "error";
    default: return "disconnected";
    }
}

bool isReconnectableStatus(std::uint32_t status) {
    for (std::uint32_t code : reconnectableStatuses)
        if (code == status) return true;
    return false;
}

Client &ConnectionAccess::connectedClient() const {
    if (!ready()) throw std::logic_error("Connection is not ready");
    return **client;
}

ConnectionController::ConnectionController(Post post, PostDelayed postDelayed,
                                           std::function<void(ClientConfig &)> configureClient,
                                           std::shared_ptr<LogSink> logSink, SessionConfiguration *sessionConfiguration,
                                           KnownEndpoints knownEndpoints, ConnectionCallbacks callbacks, Clock clock)
    : post_(std::move(post)), postDelayed_(std::move(postDelayed)), configureClient_(std::move(configureClient)),
      logSink_(std::move(logSink)), sessionConfiguration_(sessionConfiguration),
      knownEndpoints_(std::move(knownEndpoints)), callbacks_(std::move(callbacks)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

void ConnectionController::renewAttemptToken() {
    ++attemptCounter_;
    attemptToken_ = std::make_shared<int>(0);
    serverSilent_ = false;
}

void ConnectionController::publishState(bool resourcesInvalidated, std::uint32_t status, std::uint64_t handle,
                                        bool notResponding, std::string reason) {
    callbacks_.stateChanged(ClientStateChanged{connectionStateName(phase_),
                                               resourcesInvalidated,
                                               status,
                                               handle,
                                               false,
                                               notResponding,
                                               {},
                                               std::move(reason)});
}

void ConnectionController::publishSnapshot() { callbacks_.snapshotChanged(snapshot()); }

void ConnectionController::log(std::int32_t level, const std::string &text) {
    if (logSink_) logSink_->write(level, categoryApplication, text);
}

const UA_EndpointDescription *ConnectionController::knownEndpoint(const std::string &url,
                                                                  const ConnectionSecurity &security) const {
    if (!knownEndpoints_) return nullptr;
    for (const UA_EndpointDescription &endpoint : knownEndpoints_()) {
        if (endpoint.endpointUrl.length == 0) continue;
        if (uaText(endpoint.endpointUrl) == url &&
            messageSecurityModeName(endpoint.securityMode) == security.messageSecurityMode &&
            uaText(endpoint.securityPolicyUri) == security.securityPolicyUri)
            return &endpoint;
    }
    return nullptr;
}

void ConnectionController::buildClient() {
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<ApplicationLogger>(logSink_)));
    config.setSessionName(String(sessionName));
    config.setNoReconnect(true);
    config.setClientContext(this);
    config.setNotificationCallback(&ConnectionController::clientNotificationCallback);
    config.setConnectivityCheckInterval(connectivityCheckIntervalMs);
    config.setInactivityCallback(&ConnectionController::inactivityCallback);
    config.setSubscriptionInactivityCallback(&ConnectionController::subscriptionInactivityCallback);
    const std::string url = sessionConfiguration_->endpointUrl;
    if (configureClient_ && !isWebTransportUrl(url)) configureClient_(config);
    setClientApplicationDescription(config, sessionConfiguration_->settings->clientDescriptionJson.empty()
                                                ? defaultClientDescriptionJson()
                                                : sessionConfiguration_->settings->clientDescriptionJson);
    const ConnectionSecurity &security = sessionConfiguration_->security;
    const UA_EndpointDescription *match = knownEndpoint(url, security);
    applyConnectionSecurity(config, sessionConfiguration_->resolveSecurity(security), sessionConfiguration_->password,
                            match, url);
    std::weak_ptr<int> lifetime = lifetimeToken_;
    const std::uint64_t attempt = attemptCounter_;
    config.setStateCallback(
        [this, lifetime, attempt](SecureChannelState channel, SessionState session, StatusCode status) {
            if (lifetime.expired()) return;
            post_([this, lifetime, attempt, channel, session, status] {
                if (lifetime.expired()) return;
                onClientStateChanged(attempt, static_cast<std::int32_t>(channel), static_cast<std::int32_t>(session),
                                     status.code());
            });
        });
    client_ = std::make_unique<Client>(url.c_str(), std::move(config));
    configureUrlTransport(*client_, url);
}

void ConnectionController::connect(std::uint64_t handle) {
    if (!lifetimeToken_ || client_ || (phase_ != ConnectionPhase::Disconnected && phase_ != ConnectionPhase::Failed)) {
        callbacks_.commandCompleted(handle, badInvalidState, false);
        return;
    }
    if (handle != 0) {
        autoReconnect_ = true;
        retryCount_ = 0;
    }
    pendingConnect_ = handle;
    renewAttemptToken();
    const std::uint64_t attempt = attemptCounter_;
    try {
        buildClient();
        phase_ = handle != 0 ? ConnectionPhase::Connecting : ConnectionPhase::Reconnecting;
        pendingConnect_ = handle;
        publishState(false, good, 0);
        std::weak_ptr<int> lifetime = lifetimeToken_;
        client_->connectAsync().then([this, lifetime, attempt, handle](Result<void> result) {
            if (lifetime.expired()) return;
            const bool ok = result.hasValue();
            const std::uint32_t status = errorStatusOrGood(result);
            post_([this, lifetime, attempt, handle, ok, status] {
                if (!lifetime.expired()) onConnectCompleted(attempt, handle, ok, status);
            });
        });
    } catch (const StatusCodeException &e) {
        handleConnectionLost(e.statusCode().code());
    } catch (UA_StatusCode code) {
        handleConnectionLost(code);
    } catch (const std::exception &e) {
        log(levelError, e.what());
        handleConnectionLost(badConfigurationError);
    } catch (...) {
        handleConnectionLost(badUnexpectedError);
    }
}

void ConnectionController::onConnectCompleted(std::uint64_t attempt, std::uint64_t handle, bool ok,
                                              std::uint32_t status) {
    if (attempt != attemptCounter_ ||
        (phase_ != ConnectionPhase::Connecting && phase_ != ConnectionPhase::Reconnecting))
        return;
    if (!ok) {
        handleConnectionLost(status);
        return;
    }
    // Node ids mean something only with the server's namespace table, which a restart may have reordered: it is
    // read on every connection before the services and the page may use it.
    try {
        std::weak_ptr<int> lifetime = lifetimeToken_;
        client_->readNamespaceArrayAsync().then([this, lifetime, attempt, handle](Result<array<String>> result) {
            if (lifetime.expired()) return;
            std::vector<std::string> namespaces;
            std::uint32_t failure = good;
            if (result.hasValue())
                for (const String &uri : result.value()) namespaces.push_back(uri.toStdString());
            else
                failure = errorStatusOrGood(result);
            post_([this, lifetime, attempt, handle, namespaces = std::move(namespaces), failure]() mutable {
                if (!lifetime.expired()) onNamespacesRead(attempt, handle, std::move(namespaces), failure);
            });
        });
    } catch (const StatusCodeException &e) {
        handleConnectionLost(e.statusCode().code());
    } catch (...) {
        handleConnectionLost(badUnexpectedError);
    }
}

void ConnectionController::onNamespacesRead(std::uint64_t attempt, std::uint64_t handle,
                                            std::vector<std::string> namespaces, std::uint32_t failure) {
    if (attempt != attemptCounter_ ||
        (phase_ != ConnectionPhase::Connecting && phase_ != ConnectionPhase::Reconnecting))
        return;
    if (failure != good) {
        // A connection that cannot carry the read is lost; a server that refuses it is used without the table.
        if (isReconnectableStatus(failure)) {
            handleConnectionLost(failure);
            return;
        }
        log(levelWarning, "The server's NamespaceArray could not be read: " + statusCodeText(failure));
    }
    pendingConnect_ = 0;
    retryCount_ = 0;
    if (handle != 0) callbacks_.commandCompleted(handle, good, false);
    phase_ = ConnectionPhase::Connected;
    shutdownAnnounced_.clear();
    serverStateReadPending_ = false;
    nextServerStateRead_ = clock_() + std::chrono::milliseconds(connectivityCheckIntervalMs);
    bool saved = sessionConfiguration_->recordConnectedProfile();
    if (saved)
        callbacks_.profilesChanged();
    else
        log(levelWarning, "Could not save the recent connection profile");
    callbacks_.stateChanged(ClientStateChanged{"connected", false, good, 0, !saved, false, std::move(namespaces)});
    publishSnapshot();
}

void ConnectionController::readServerState() {
    serverStateReadPending_ = true;
    std::vector<ReadValueId> ids(3);
    const UInt32 nodes[] = {serverStateNode, secondsTillShutdownNode, shutdownReasonNode};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ids[i].nodeId = UA_NODEID_NUMERIC(0, nodes[i]);
        ids[i].attributeId = UA_ATTRIBUTEID_VALUE;
    }
    std::weak_ptr<int> lifetime = lifetimeToken_;
    const std::uint64_t attempt = attemptCounter_;
    client_->readAttributeAsync(span<const ReadValueId>(ids), UA_TIMESTAMPSTORETURN_NEITHER)
        .then([this, lifetime, attempt](Result<array<DataValue>> result) {
            if (lifetime.expired()) return;
            std::string announcement;
            if (result.hasValue() && result.value().size() == 3) {
                const array<DataValue> &values = result.value();
                const UA_Variant &state = values[0].value;
                if (UA_Variant_hasScalarType(&state, &UA_TYPES[UA_TYPES_INT32]) &&
                    *static_cast<const UA_Int32 *>(state.data) == serverStateShutdown) {
                    announcement = "The server announced its shutdown";
                    const UA_Variant &seconds = values[1].value;
                    if (UA_Variant_hasScalarType(&seconds, &UA_TYPES[UA_TYPES_UINT32]))
                        announcement +=
                            " (" + std::to_string(*static_cast<const UA_UInt32 *>(seconds.data)) + " s before)";
                    const UA_Variant &why = values[2].value;
                    if (UA_Variant_hasScalarType(&why, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]) &&
                        static_cast<const UA_LocalizedText *>(why.data)->text.length > 0)
                        announcement += ": " + uaText(static_cast<const UA_LocalizedText *>(why.data)->text);
                }
            }
            post_([this, lifetime, attempt, announcement = std::move(announcement)]() mutable {
                if (!lifetime.expired()) onServerStateRead(attempt, std::move(announcement));
            });
        });
}

void ConnectionController::onServerStateRead(std::uint64_t attempt, std::string announcement) {
    if (attempt != attemptCounter_ || phase_ != ConnectionPhase::Connected) return;
    serverStateReadPending_ = false;
    nextServerStateRead_ = clock_() + std::chrono::milliseconds(connectivityCheckIntervalMs);
    if (announcement.empty() || !shutdownAnnounced_.empty()) return;
    shutdownAnnounced_ = std::move(announcement);
    log(levelWarning, shutdownAnnounced_ + ".");
}

std::string ConnectionController::lossReason() const {
    if (client_) {
        UA_String reason;
        UA_String_init(&reason);
        const UA_QualifiedName key = UA_QUALIFIEDNAME(0, const_cast<char *>("errorReason"));
        if (UA_Client_getConnectionAttribute_scalar(client_->handle(), key, &UA_TYPES[UA_TYPES_STRING], &reason) ==
            UA_STATUSCODE_GOOD) {
            std::string text = uaText(reason);
            UA_String_clear(&reason);
            if (!text.empty()) return text;
        }
    }
    return shutdownAnnounced_;
}

void ConnectionController::onClientStateChanged(std::uint64_t attempt, std::int32_t channel, std::int32_t session,
                                                std::uint32_t status) {
    if (attempt != attemptCounter_ || !client_) return;
    channelState_ = channel;
    sessionState_ = session;
    lastStatus_ = status;
    if (phase_ != ConnectionPhase::Connected ||
        (channel == channelOpen && session == sessionActivated && status < 0x40000000)) {
        publishSnapshot();
        return;
    }
    handleConnectionLost(status >= 0x40000000 ? status : badConnectionClosed);
}

void ConnectionController::onServerSilent(std::uint64_t attempt) {
    if (attempt != attemptCounter_ || phase_ != ConnectionPhase::Connected || !client_) return;
    log(levelWarning, "The server stopped responding: the connectivity check got no answer in time.");
    handleConnectionLost(badTimeout, true);
}

void ConnectionController::handleConnectionLost(std::uint32_t status, bool notResponding) {
    // However the client reports the close that followed, the server went silent.
    if (serverSilent_) {
        notResponding = true;
        status = badTimeout;
    }
    const bool reconnecting =
        autoReconnect_ && phase_ != ConnectionPhase::Disconnecting && isReconnectableStatus(status);
    callbacks_.connectionEnded(reconnecting);
    renewAttemptToken();
    std::uint64_t stateHandle = pendingDisconnect_;
    if (pendingConnect_ != 0) {
        callbacks_.commandCompleted(pendingConnect_, status, reconnecting);
        stateHandle = pendingConnect_;
    }
    if (pendingDisconnect_ != 0) callbacks_.commandCompleted(pendingDisconnect_, status, false);
    callbacks_.connectionReset(status);
    pendingConnect_ = pendingDisconnect_ = 0;
    if (phase_ != ConnectionPhase::Closed)
        phase_ = reconnecting ? ConnectionPhase::WaitingToReconnect : ConnectionPhase::Failed;
    const std::string reason = lossReason();
    shutdownAnnounced_.clear();
    client_.reset();
    autoReconnect_ = reconnecting;
    publishState(true, status, stateHandle, notResponding, reason);
    lastStatus_ = status;
    channelState_ = sessionState_ = 0;
    publishSnapshot();
    if (reconnecting) scheduleReconnect();
}

void ConnectionController::scheduleReconnect() {
    std::chrono::seconds delay = maxBackoffDelay;
    if (retryCount_ < maxBackoffExponent) {
        delay = std::chrono::seconds(1LL << retryCount_);
        ++retryCount_;
    }
    phase_ = ConnectionPhase::WaitingToReconnect;
    nextAttemptAt_ = clock_() + delay;
    log(levelWarning, "OPC UA connection unavailable: " + statusCodeText(lastStatus_) + ". Retrying in " +
                          std::to_string(delay.count()) + " seconds.");
    if (postDelayed_) {
        std::weak_ptr<int> lifetime = lifetimeToken_;
        const std::uint64_t attempt = attemptCounter_;
        postDelayed_(std::chrono::duration_cast<std::chrono::milliseconds>(delay), [this, lifetime, attempt] {
            if (!lifetime.expired()) onReconnectDue(attempt);
        });
    }
}

void ConnectionController::onReconnectDue(std::uint64_t attempt) {
    if (attempt != attemptCounter_ || phase_ != ConnectionPhase::WaitingToReconnect) return;
    phase_ = ConnectionPhase::Disconnected;
    connect(0);
}

void ConnectionController::disconnect(std::uint64_t handle) {
    autoReconnect_ = false;
    if (phase_ == ConnectionPhase::WaitingToReconnect) {
        phase_ = ConnectionPhase::Disconnected;
        renewAttemptToken();
        callbacks_.disconnectRequested();
        callbacks_.commandCompleted(handle, good, false);
        publishState(true, good, 0);
        publishSnapshot();
        return;
    }
    callbacks_.disconnectRequested();
    if ((phase_ == ConnectionPhase::Connecting || phase_ == ConnectionPhase::Reconnecting) && client_) {
        renewAttemptToken();
        const std::uint64_t cancelled = pendingConnect_;
        phase_ = ConnectionPhase::Disconnected;
        pendingConnect_ = 0;
        client_.reset();
        if (cancelled != 0) callbacks_.commandCompleted(cancelled, badRequestCancelledByClient, false);
        callbacks_.commandCompleted(handle, good, false);
        publishState(true, good, 0);
        publishSnapshot();
        return;
    }
    if (!client_ || phase_ == ConnectionPhase::Disconnecting || phase_ != ConnectionPhase::Connected) {
        callbacks_.commandCompleted(handle, badInvalidState, false);
        return;
    }
    renewAttemptToken();
    std::weak_ptr<int> lifetime = lifetimeToken_;
    const std::uint64_t attempt = attemptCounter_;
    try {
        callbacks_.connectionReset(badRequestCancelledByClient);
        phase_ = ConnectionPhase::Disconnecting;
        pendingDisconnect_ = handle;
        client_->disconnectAsync().then([this, lifetime, attempt, handle](Result<void> result) {
            if (lifetime.expired()) return;
            const bool ok = result.hasValue();
            const std::uint32_t status = errorStatusOrGood(result);
            post_([this, lifetime, attempt, handle, ok, status] {
                if (!lifetime.expired()) onDisconnectCompleted(attempt, handle, ok, status);
            });
        });
    } catch (const StatusCodeException &e) {
        phase_ = ConnectionPhase::Disconnecting;
        pendingDisconnect_ = handle;
        handleConnectionLost(e.statusCode().code());
    } catch (...) {
        // The client is dropped all the same: the controller never stays in Disconnecting.
        phase_ = ConnectionPhase::Disconnecting;
        onDisconnectCompleted(attempt, handle, false, currentExceptionStatus(badUnexpectedError));
    }
}

void ConnectionController::onDisconnectCompleted(std::uint64_t attempt, std::uint64_t handle, bool ok,
                                                 std::uint32_t status) {
    if (attempt != attemptCounter_ || phase_ != ConnectionPhase::Disconnecting) return;
    phase_ = ConnectionPhase::Disconnected;
    pendingDisconnect_ = 0;
    callbacks_.commandCompleted(handle, ok ? good : status, false);
    client_.reset();
    publishState(true, ok ? good : status, 0);
    publishSnapshot();
}

void ConnectionController::finishCleanDisconnect() {
    const std::uint64_t handle = pendingDisconnect_;
    renewAttemptToken();
    phase_ = ConnectionPhase::Disconnected;
    pendingDisconnect_ = 0;
    client_.reset();
    if (handle != 0) callbacks_.commandCompleted(handle, good, false);
    publishState(true, good, 0);
    publishSnapshot();
}

void ConnectionController::poll() {
    if (phase_ == ConnectionPhase::WaitingToReconnect && !postDelayed_ && clock_() >= nextAttemptAt_) {
        phase_ = ConnectionPhase::Disconnected;
        connect(0);
    }
    if (!client_) return;
    try {
        if (phase_ == ConnectionPhase::Connected && !serverStateReadPending_ && clock_() >= nextServerStateRead_)
            readServerState();
        client_->runIterate(0);
    } catch (const StatusCodeException &e) {
        if (phase_ == ConnectionPhase::Disconnecting && e.statusCode().code() == badConnectionClosed)
            finishCleanDisconnect();
        else
            handleConnectionLost(e.statusCode().code());
    } catch (...) {
        handleConnectionLost(badUnexpectedError);
    }
}

void ConnectionController::shutdown() {
    if (!lifetimeToken_) return;
    autoReconnect_ = false;
    phase_ = ConnectionPhase::Closed;
    lifetimeToken_.reset();
    ++attemptCounter_;
    attemptToken_.reset();
    pendingDisconnect_ = pendingConnect_ = 0;
    callbacks_.connectionReset(badRequestCancelledByClient);
    client_.reset();
}

void ConnectionController::close() {
    autoReconnect_ = false;
    phase_ = ConnectionPhase::Closed;
    lifetimeToken_.reset();
    attemptToken_.reset();
    ++attemptCounter_;
    pendingConnect_ = pendingDisconnect_ = 0;
    client_.reset();
}

void ConnectionController::clientNotificationCallback(UA_Client *client, UA_ApplicationNotificationType type,
                                                      const UA_KeyValueMap) {
    if (type != UA_APPLICATIONNOTIFICATIONTYPE_CLIENT_SERVICE_PROCESSED) return;
    try {
        ConnectionController *self = controllerOf(client);
        if (self != nullptr && self->lifetimeToken_ && self->callbacks_.serviceProcessed)
            self->callbacks_.serviceProcessed();
    } catch (...) {}
}

void ConnectionController::inactivityCallback(UA_Client *client) {
    try {
        ConnectionController *self = controllerOf(client);
        if (self == nullptr || !self->lifetimeToken_) return;
        // The client closes the channel right after this: the loss it reports next carries the cause.
        self->serverSilent_ = true;
        std::weak_ptr<int> lifetime = self->lifetimeToken_;
        const std::uint64_t attempt = self->attemptCounter_;
        self->post_([self, lifetime, attempt] {
            if (!lifetime.expired()) self->onServerSilent(attempt);
        });
    } catch (...) {}
}

void ConnectionController::subscriptionInactivityCallback(UA_Client *client, UA_UInt32 subscriptionId, void *) {
    try {
        ConnectionController *self = controllerOf(client);
        if (self != nullptr && self->lifetimeToken_)
            self->log(levelWarning, "Subscription " + std::to_string(subscriptionId) +
                                        " sent no keep-alive in time; the connection is checked.");
    } catch (...) {}
}

bool ConnectionController::isSessionActivated() const {
    if (!access_.ready()) return false;
    UA_SecureChannelState channel;
    UA_SessionState session;
    UA_StatusCode status;
    UA_Client_getState(client_->handle(), &channel, &session, &status);
    return channel == UA_SECURECHANNELSTATE_OPEN && session == UA_SESSIONSTATE_ACTIVATED &&
           status == UA_STATUSCODE_GOOD;
}

ConnectionSnapshot ConnectionController::snapshot() const {
    ConnectionSnapshot s;
    s.state = connectionStateName(phase_);
    s.lastStatus = lastStatus_;
    s.channelState = channelState_;
    s.sessionState = sessionState_;
    s.observedAt = UA_DateTime_now();
    if (sessionConfiguration_ != nullptr) {
        s.endpointUrl = sessionConfiguration_->endpointUrl;
        s.configured = true;
        const ConnectionSecurity &security = sessionConfiguration_->security;
        s.securityMode = security.messageSecurityMode;
        s.securityPolicyUri = security.securityPolicyUri;
        s.identityType = security.userIdentityType;
        s.userTokenPolicyId = security.userTokenPolicyId;
    }
    if (client_) {
        ClientConfig &config = client_->config();
        s.requestedLifetimeMs = config.secureChannelLifeTime();
        s.requestedSessionTimeoutMs = static_cast<double>(config.requestedSessionTimeout());
        s.sessionName = config.sessionName().toStdString();
        s.secureChannel = client_->secureChannelInfo();
        s.session = client_->sessionInfo();
    }
    return s;
}

} // namespace zenk::orvel
