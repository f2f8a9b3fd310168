// zenk::Client: construction and hand-over of the configuration, connection operations, state waiters, shutdown.
#include "client_impl.hpp"

#include <zenk/browse.hpp>
#include <zenk/node.hpp>

namespace zenk {

namespace {
constexpr UA_StatusCode badShutdown = 0x800C0000;
constexpr UA_StatusCode badOutOfMemory = 0x80030000;

[[noreturn]] void throwStopping() {
    throw StatusCodeException(badShutdown, "client is stopping and cannot accept asynchronous operations");
}

Result<void> statusResult(UA_StatusCode rc, const char *message, const char *operation, std::string detail = {}) {
    if (StatusCode(rc).isBad()) return Result<void>(Error(rc, message, operation, std::move(detail)));
    return Result<void>();
}
} // namespace

namespace detail {
ClientSelfRef::ClientSelfRef(Client *client) {
    if (client && client->impl_) self_ = client->impl_->self;
}
Client *ClientSelfRef::load() const {
    if (!self_ || detached_) return nullptr;
    return self_->load();
}
ClientLockGuard::ClientLockGuard(Client *client) : client_(client) { client_->lock(); }
ClientLockGuard::~ClientLockGuard() { client_->unlock(); }
} // namespace detail

// ---- Implementation record ----

void Client::Impl::onStateChanged(SecureChannelState channel, SessionState session, StatusCode status) noexcept {
    std::vector<ConnectionWaiter> done, keep;
    std::vector<StatusCode> outcomes;
    // The stack delivers notifications without its lock; the waiters are the launchers' too.
    struct Locked {
        UA_Client *c;
        explicit Locked(UA_Client *client) : c(client) {
            if (c) UA_Client_lock(c);
        }
        ~Locked() {
            if (c) UA_Client_unlock(c);
        }
    };
    {
        Locked locked{client};
        for (auto &w : waiters) {
            bool reached = false;
            switch (w.target) {
            case SecureChannelOpen: reached = channel == SecureChannelState::Open; break;
            case SessionActivated: reached = session == SessionState::Activated; break;
            case SecureChannelClosed: reached = channel == SecureChannelState::Closed; break;
            case Disconnected:
                reached = channel == SecureChannelState::Closed && session == SessionState::Closed;
                break;
            }
            if (reached) {
                outcomes.push_back(StatusCode(0));
                done.push_back(std::move(w));
            } else if (status.isBad() && (w.target == SecureChannelOpen || w.target == SessionActivated)) {
                outcomes.push_back(status);
                done.push_back(std::move(w));
            } else {
                keep.push_back(std::move(w));
            }
        }
        waiters = std::move(keep);
    }
    for (std::size_t i = 0; i < done.size(); ++i) {
        try {
            auto &slot = done[i].control->slot<void>();
            slot = outcomes[i].isGood() ? Result<void>() : Result<void>(outcomes[i]);
        } catch (...) {}
        done[i].control->complete();
    }
}

void Client::Impl::shutdown() noexcept {
    if (!client) return;
    for (auto &entry : browseCursors)
        if (auto state = entry.second.lock()) state->detach();
    browseCursors.clear();
    callbacks.clear();
    UA_ClientConfig *stackConfig = UA_Client_getConfig(client);
    if (detail::ClientConfigAccess::ownsLogger(config, stackConfig->logging)) stackConfig->logging = nullptr;
    UA_Client_delete(client);
    client = nullptr;
    auto remaining = std::move(waiters);
    waiters.clear();
    for (auto &w : remaining) {
        try {
            w.control->slot<void>() = Result<void>(StatusCode(badShutdown));
        } catch (...) {}
        w.control->complete();
    }
    config = ClientConfig(static_cast<UA_ClientConfig *>(nullptr));
    self->store(nullptr);
}

// ---- Construction, moves, destruction ----

namespace {
UA_Client *newStackClient(ClientConfig &config, const char *failure) {
    UA_Client *c = UA_Client_newWithConfig(config.handle());
    if (!c) throw StatusCodeException(badOutOfMemory, failure);
    return c;
}

std::unique_ptr<Client::Impl> takeOver(UA_Client *stackClient, ClientConfig &config) {
    detail::ClientConfigAccess::HandedOver taken;
    detail::ClientConfigAccess::handOver(config, taken);
    auto impl = std::make_unique<Client::Impl>();
    impl->client = stackClient;
    impl->config = ClientConfig(UA_Client_getConfig(stackClient));
    detail::ClientConfigAccess::adopt(impl->config, std::move(taken));
    return impl;
}
} // namespace

Client::Client(ClientConfig &&config) {
    UA_Client *c = newStackClient(config, "UA_Client_newWithConfig failed");
    try {
        impl_ = takeOver(c, config);
    } catch (...) {
        UA_Client_delete(c);
        throw;
    }
    attach();
}

Client::Client(const char *endpointUrl, ClientConfig &&config) : Client(std::move(config)) {
    if (endpointUrl) impl_->config.setEndpointUrl(String(endpointUrl));
}

Client::Client(const char *endpointUrl) {
    UA_Client *c = UA_Client_new();
    if (!c) throw std::bad_alloc();
    impl_ = std::make_unique<Impl>();
    impl_->client = c;
    impl_->config = ClientConfig(UA_Client_getConfig(c));
    if (endpointUrl) impl_->config.setEndpointUrl(String(endpointUrl));
    attach();
}

void Client::attach() noexcept {
    impl_->self->exchange(this);
    Impl *impl = impl_.get();
    try {
        impl_->config.setInternalStateCallback(
            [impl](SecureChannelState cs, SessionState ss, StatusCode st) { impl->onStateChanged(cs, ss, st); });
    } catch (...) {}
}

Client::Client(Client &&other) noexcept : impl_(std::move(other.impl_)) {
    if (impl_) impl_->self->exchange(this);
    detail::transferNodeOwner(&other, this);
    if (impl_)
        for (auto &entry : impl_->browseCursors)
            if (auto state = entry.second.lock()) state->setClient(this);
}

Client &Client::operator=(Client &&other) noexcept {
    if (this == &other) return *this;
    if (impl_) {
        impl_->stopping.exchange(true);
        impl_->shutdown();
    }
    detail::detachNodeOwner(this);
    impl_ = std::move(other.impl_);
    if (impl_) impl_->self->exchange(this);
    detail::transferNodeOwner(&other, this);
    if (impl_)
        for (auto &entry : impl_->browseCursors)
            if (auto state = entry.second.lock()) state->setClient(this);
    return *this;
}

Client::~Client() {
    detail::detachNodeOwner(this);
    if (impl_) {
        impl_->stopping.exchange(true);
        impl_->shutdown();
        impl_.reset();
    }
}

UA_Client *Client::handle() const { return impl_ ? impl_->client : nullptr; }
ClientConfig &Client::config() { return impl_->config; }
void Client::lock() { UA_Client_lock(handle()); }
void Client::unlock() { UA_Client_unlock(handle()); }

void Client::checkAcceptsAsync() const {
    if (!impl_ || impl_->stopping.load() || !impl_->client) throwStopping();
}

void Client::resetWithConfig(ClientConfig &&config) {
    String remembered = impl_ ? impl_->config.endpointUrl() : String();
    UA_Client *c = newStackClient(config, "resetWithConfig failed");
    std::unique_ptr<Impl> fresh;
    try {
        fresh = takeOver(c, config);
    } catch (...) {
        UA_Client_delete(c);
        throw;
    }
    if (impl_) {
        impl_->stopping.exchange(true);
        impl_->shutdown();
        impl_.reset();
    }
    impl_ = std::move(fresh);
    if (impl_->config.endpointUrl().empty() && !remembered.empty()) impl_->config.setEndpointUrl(remembered);
    attach();
}

// ---- Connection operations ----

AsyncResult<void> Client::startConnectionOperation(std::int32_t target, const std::function<UA_StatusCode()> &call) {
    checkAcceptsAsync();
    detail::ClientLockGuard guard(this);
    auto control = detail::makeAsyncResultControl<void>(detail::badWaitingForResponse);
    AsyncResult<void> result = control->asyncResult<void>();
    impl_->waiters.push_back({static_cast<Impl::WaitTarget>(target), control});
    UA_StatusCode rc = call();
    if (StatusCode(rc).isBad()) {
        auto &w = impl_->waiters;
        for (auto it = w.begin(); it != w.end(); ++it) {
            if (it->control == control) {
                w.erase(it);
                control->slot<void>() = Result<void>(StatusCode(rc));
                control->complete();
                break;
            }
        }
    }
    return result;
}

Result<void> Client::tryConnect() {
    return statusResult(UA_Client_connect(handle(), nullptr), "Failed to connect to endpoint", "Connect");
}
AsyncResult<void> Client::connectAsync() {
    return startConnectionOperation(Impl::SessionActivated,
                                    [this] { return UA_Client_connectAsync(handle(), nullptr); });
}
Result<void> Client::tryConnectSecureChannel() {
    return statusResult(UA_Client_connectSecureChannel(handle(), nullptr), "SecureChannel connection failed",
                        "ConnectSecureChannel");
}
AsyncResult<void> Client::connectSecureChannelAsync() {
    return startConnectionOperation(Impl::SecureChannelOpen,
                                    [this] { return UA_Client_connectSecureChannelAsync(handle(), nullptr); });
}
Result<void> Client::tryConnectUsername(const char *userName, const char *password) {
    // The password never becomes part of any text.
    return statusResult(UA_Client_connectUsername(handle(), nullptr, userName, password), "Username connection failed",
                        "ConnectUsername", userName ? userName : "");
}
Result<void> Client::tryDisconnect() {
    return statusResult(UA_Client_disconnect(handle()), "Failed to disconnect", "Disconnect");
}
AsyncResult<void> Client::disconnectAsync() {
    return startConnectionOperation(Impl::Disconnected, [this] { return UA_Client_disconnectAsync(handle()); });
}
Result<void> Client::tryDisconnectSecureChannel() {
    return statusResult(UA_Client_disconnectSecureChannel(handle()), "SecureChannel disconnect failed",
                        "DisconnectSecureChannel");
}
AsyncResult<void> Client::disconnectSecureChannelAsync() {
    return startConnectionOperation(Impl::SecureChannelClosed,
                                    [this] { return UA_Client_disconnectSecureChannelAsync(handle()); });
}
Result<void> Client::tryActivateCurrentSession() {
    return statusResult(UA_Client_activateCurrentSession(handle()), "Session activation failed",
                        "ActivateCurrentSession");
}
AsyncResult<void> Client::activateCurrentSessionAsync() {
    return startConnectionOperation(Impl::SessionActivated,
                                    [this] { return UA_Client_activateCurrentSessionAsync(handle()); });
}
Result<void> Client::tryActivateSession(const NodeId &token, const ByteString &nonce) {
    return statusResult(UA_Client_activateSession(handle(), token, nonce), "Session activation failed",
                        "ActivateSession");
}
AsyncResult<void> Client::activateSessionAsync(const NodeId &token, const ByteString &nonce) {
    return startConnectionOperation(Impl::SessionActivated, [this, &token, &nonce] {
        return UA_Client_activateSessionAsync(handle(), token, nonce);
    });
}
Result<void> Client::tryRenewSecureChannel() {
    if (!impl_ || impl_->stopping.load() || !impl_->client)
        return Result<void>(Error(badShutdown, "Client cannot accept operations while stopping", "RenewSecureChannel"));
    detail::ClientLockGuard guard(this);
    return statusResult(UA_Client_renewSecureChannel(handle()), "SecureChannel renewal failed", "RenewSecureChannel");
}

bool Client::isConnectionReady() {
    detail::ClientLockGuard guard(this);
    return UA_Client_isConnectionReady(handle());
}

SecureChannelInfo Client::secureChannelInfo() {
    detail::ClientLockGuard guard(this);
    SecureChannelInfo out;
    UA_ClientChannelInfo info{};
    if (UA_Client_getChannelInfo(handle(), &info) == UA_STATUSCODE_GOOD) {
        out.state = static_cast<SecureChannelState>(info.state);
        out.securityMode = info.securityMode;
        out.endpointUrl = String(info.endpointUrl);
        out.securityPolicyUri = String(info.securityPolicyUri);
        out.serverCertificate = ByteString(info.serverCertificate.data, info.serverCertificate.length);
        out.channelId = info.securityToken.channelId;
        out.tokenId = info.securityToken.tokenId;
        out.createdAt = info.securityToken.createdAt;
        out.revisedLifetime = info.securityToken.revisedLifetime;
        out.nextRenewal = info.nextRenewal;
    }
    UA_ClientChannelInfo_clear(&info);
    return out;
}

SessionInfo Client::sessionInfo() {
    detail::ClientLockGuard guard(this);
    SessionInfo out;
    UA_ClientSessionInfo info{};
    if (UA_Client_getSessionInfo(handle(), &info) == UA_STATUSCODE_GOOD) {
        out.state = static_cast<SessionState>(info.state);
        out.sessionId = NodeId(info.sessionId);
        out.authenticationToken = NodeId(info.authenticationToken);
        out.serverNonce = ByteString(info.serverNonce.data, info.serverNonce.length);
        out.userTokenPolicyId = String(info.userTokenPolicyId);
        out.authSecurityPolicyUri = String(info.authSecurityPolicyUri);
    }
    UA_ClientSessionInfo_clear(&info);
    const ClientConfig &cfg = impl_->config;
    out.sessionName = cfg.sessionName();
    out.requestedSessionTimeout = cfg.requestedSessionTimeout();
    // The policies the session uses; the configured ones when the stack has none yet.
    if (out.userTokenPolicyId.empty()) out.userTokenPolicyId = String(cfg.userTokenPolicy().policyId);
    if (out.authSecurityPolicyUri.empty()) out.authSecurityPolicyUri = cfg.authSecurityPolicyUri();
    const ExtensionObject &token = cfg.userIdentityToken();
    const char *identity = "Anonymous";
    if (token.isDecoded()) {
        const UA_DataType *t = token.decodedType();
        if (t == &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN])
            identity = "Username/password";
        else if (t == &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN])
            identity = "Certificate";
        else if (t == &UA_TYPES[UA_TYPES_ISSUEDIDENTITYTOKEN])
            identity = "Issued token";
    }
    out.identity = String(identity);
    return out;
}

void Client::sessionAuthenticationToken(NodeId &token, ByteString &nonce) {
    NodeId t;
    ByteString n;
    throwIfBad(UA_Client_getSessionAuthenticationToken(handle(), &t, &n), "sessionAuthenticationToken failed");
    token = std::move(t);
    nonce = std::move(n);
}

void Client::connectionAttributeScalar(const QualifiedName &key, const UA_DataType *type, void *out) {
    UA_StatusCode rc = UA_Client_getConnectionAttribute_scalar(handle(), *key.raw(), type, out);
    if (rc != UA_STATUSCODE_GOOD) throwStatus(rc, "connectionAttributeScalar failed");
}

void Client::writeValueScalar(const NodeId &node, const void *value, const UA_DataType *type) {
    UA_StatusCode rc = UA_Client_writeValueAttribute_scalar(handle(), node, value, type);
    throwIfBad(rc, "writeValue scalar failed");
}

void Client::startListeningForReverseConnect(const array<String> &hostNames, UA_UInt16 port) {
    throwIfBad(UA_Client_startListeningForReverseConnect(handle(), hostNames.data(), hostNames.size(), port),
               "startListeningForReverseConnect failed");
}

// ---- Generic services ----

#define ZENK_SERVICE_DEFINITIONS(name, Name)                                                                           \
    Name##Response Client::name(const Name##Request &request) {                                                        \
        return detail::serviceCall<Name##Response>(*this, request);                                                    \
    }                                                                                                                  \
    AsyncResult<Name##Response> Client::name##Async(const Name##Request &request) {                                    \
        return detail::launchAsyncService<Name##Response, Name##Response>(*this, &request, Name##Request::dataType(),  \
                                                                          detail::PassResponse<Name##Response>{});     \
    }

ZENK_SERVICE_DEFINITIONS(addNodes, AddNodes)
ZENK_SERVICE_DEFINITIONS(addReferences, AddReferences)
ZENK_SERVICE_DEFINITIONS(browse, Browse)
ZENK_SERVICE_DEFINITIONS(browseNext, BrowseNext)
ZENK_SERVICE_DEFINITIONS(call, Call)
ZENK_SERVICE_DEFINITIONS(deleteNodes, DeleteNodes)
ZENK_SERVICE_DEFINITIONS(deleteReferences, DeleteReferences)
ZENK_SERVICE_DEFINITIONS(findServers, FindServers)
ZENK_SERVICE_DEFINITIONS(findServersOnNetwork, FindServersOnNetwork)
ZENK_SERVICE_DEFINITIONS(getEndpoints, GetEndpoints)
ZENK_SERVICE_DEFINITIONS(historyRead, HistoryRead)
ZENK_SERVICE_DEFINITIONS(historyUpdate, HistoryUpdate)
ZENK_SERVICE_DEFINITIONS(read, Read)
ZENK_SERVICE_DEFINITIONS(registerNodes, RegisterNodes)
ZENK_SERVICE_DEFINITIONS(registerServer, RegisterServer)
ZENK_SERVICE_DEFINITIONS(registerServer2, RegisterServer2)
ZENK_SERVICE_DEFINITIONS(setPublishingMode, SetPublishingMode)
ZENK_SERVICE_DEFINITIONS(translateBrowsePathsToNodeIds, TranslateBrowsePathsToNodeIds)
ZENK_SERVICE_DEFINITIONS(unregisterNodes, UnregisterNodes)
ZENK_SERVICE_DEFINITIONS(write, Write)

std::function<bool()> Client::makeCancelHandler(UInt32 requestId) {
    std::weak_ptr<std::atomic<Client *>> weak = impl_ ? impl_->self : nullptr;
    return [weak, requestId]() -> bool {
        auto self = weak.lock();
        if (!self) return false;
        Client *client = self->load();
        if (!client) return false;
        return client->cancelAsyncRequest(requestId);
    };
}

std::function<void(const std::string &)> Client::makeContinuationErrorReporter() {
    std::weak_ptr<std::atomic<Client *>> weak = impl_ ? impl_->self : nullptr;
    return [weak](const std::string &error) {
        auto self = weak.lock();
        Client *client = self ? self->load() : nullptr;
        if (!client || !client->handle()) return;
        const UA_ClientConfig *config = UA_Client_getConfig(client->handle());
        detail::logContinuationError(config ? config->logging : nullptr, error);
    };
}

namespace {
void ignoreCancelResponse(UA_Client *, void *, UA_UInt32, void *) {}
} // namespace

bool Client::cancelAsyncRequest(UInt32 requestId) {
    if (!handle()) return false;
    detail::ClientLockGuard guard(this);
    UInt32 requestHandle = 0;
    if (UA_Client_getAsyncRequestHandle(handle(), requestId, &requestHandle) != UA_STATUSCODE_GOOD ||
        requestHandle == 0)
        return false;
    UA_CancelRequest request{};
    request.requestHandle = requestHandle;
    UA_StatusCode rc =
        __UA_Client_AsyncService(handle(), &request, &UA_TYPES[UA_TYPES_CANCELREQUEST], ignoreCancelResponse,
                                 &UA_TYPES[UA_TYPES_CANCELRESPONSE], nullptr, nullptr);
    if (rc == UA_STATUSCODE_BADSERVERNOTCONNECTED) return false;
    if (StatusCode(rc).isBad()) throwStatus(rc, "asynchronous cancellation failed");
    return true;
}

} // namespace zenk
