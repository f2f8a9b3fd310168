// zenk::ClientConfig: the stack's client configuration, owned or viewed, with logger, policies and state routing.
#pragma once

#include <zenk/asio_event_loop.hpp>
#include <zenk/logger.hpp>
#include <zenk/security_policy.hpp>
#include <zenk/types.hpp>

#include <ua/client.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The loop objects of the event-loop back ends this library is built without.
struct dispatch_queue_s;
struct _GMainContext;
struct uv_loop_s;
class QEventLoop;
class wxEventLoopBase;

namespace zenk {

enum class SecureChannelState : std::int32_t {
    Closed = 0,
    ReverseListening = 1,
    Connecting = 2,
    Connected = 3,
    ReverseConnected = 4,
    RheSent = 5,
    HelSent = 6,
    HelReceived = 7,
    AckSent = 8,
    AckReceived = 9,
    OpnSent = 10,
    Open = 11,
    Closing = 12,
};

enum class SessionState : std::int32_t {
    Closed = 0,
    CreateRequested = 1,
    Created = 2,
    ActivateRequested = 3,
    Activated = 4,
    Closing = 5,
};

// Called on the thread that delivers the client's notifications, without the client lock (see Client).
using StateCallback = std::function<void(SecureChannelState, SessionState, StatusCode)>;

class ClientConfig;

// The options record of the Asio event loop, under the client configuration's name.
using AsioOptions = AsioEventLoopOptions;

namespace detail {
extern std::mutex stateCallbackRegistryMutex;
// Called by the stack on every state change of a client whose configuration has a callback.
void routeClientStateCallback(UA_Client *client, UA_SecureChannelState channelState, UA_SessionState sessionState,
                              UA_StatusCode connectStatus) noexcept;
struct ClientConfigAccess;
} // namespace detail

// Threading: a configuration is changed by one thread at a time; a viewing configuration only by the thread
// that runs its client. The state routing is process-wide and locked; callbacks run without the lock.
class ClientConfig {
public:
    // Owning: the stack's defaults. Throws StatusCodeException "UA_ClientConfig_setDefault failed".
    ClientConfig();
    // Owning: the stack's defaults with an Asio event loop on the borrowed I/O context. Throws
    // std::invalid_argument for a requested manager without buffer, std::bad_alloc when no loop is made.
    ClientConfig(::asio::io_context &ioContext, const AsioOptions &options);
    ClientConfig(::boost::asio::io_context &ioContext, const AsioOptions &options);
    // Back ends this build does not have: each throws std::logic_error naming the missing build option.
    explicit ClientConfig(::dispatch_queue_s *queue);
    explicit ClientConfig(::_GMainContext *context);
    explicit ClientConfig(::uv_loop_s *loop);
    explicit ClientConfig(::QEventLoop *loop);
    explicit ClientConfig(::wxEventLoopBase *loop);
    // Viewing: looks at a configuration the stack client owns.
    explicit ClientConfig(UA_ClientConfig *existing) noexcept;
    ClientConfig(ClientConfig &&other) noexcept;
    ClientConfig &operator=(ClientConfig &&other) noexcept;
    ClientConfig(const ClientConfig &) = delete;
    ClientConfig &operator=(const ClientConfig &) = delete;
    ~ClientConfig();

    UA_ClientConfig *handle() const { return active_; }

    void *clientContext() const { return active_->clientContext; }
    void setClientContext(void *context) { active_->clientContext = context; }
    const UA_Logger *logger() const { return active_->logging; }
    UInt32 timeout() const { return active_->timeout; }
    void setTimeout(UInt32 ms) { active_->timeout = ms; }
    const UA_ApplicationDescription &clientDescription() const { return active_->clientDescription; }
    void setClientDescription(const UA_ApplicationDescription &d) {
        copyInto(&active_->clientDescription, &d, &UA_TYPES[UA_TYPES_APPLICATIONDESCRIPTION]);
    }
    const String &endpointUrl() const { return *reinterpret_cast<const String *>(&active_->endpointUrl); }
    void setEndpointUrl(const String &url) { copyInto(&active_->endpointUrl, &url, &UA_TYPES[UA_TYPES_STRING]); }
    const ExtensionObject &userIdentityToken() const {
        return *reinterpret_cast<const ExtensionObject *>(&active_->userIdentityToken);
    }
    void setUserIdentityToken(const ExtensionObject &token) {
        copyInto(&active_->userIdentityToken, &token, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    }
    const String &sessionName() const { return *reinterpret_cast<const String *>(&active_->sessionName); }
    void setSessionName(const String &name) { copyInto(&active_->sessionName, &name, &UA_TYPES[UA_TYPES_STRING]); }
    span<const String> sessionLocaleIds() const {
        return span<const String>(reinterpret_cast<const String *>(active_->sessionLocaleIds),
                                  active_->sessionLocaleIdsSize);
    }
    void setSessionLocaleIds(array<String> &&ids);
    void setSessionLocaleIds(span<const String> ids) { setSessionLocaleIds(array<String>(ids)); }
    bool noSession() const { return active_->noSession; }
    void setNoSession(bool v) { active_->noSession = v; }
    bool noReconnect() const { return active_->noReconnect; }
    void setNoReconnect(bool v) { active_->noReconnect = v; }
    bool noNewSession() const { return active_->noNewSession; }
    void setNoNewSession(bool v) { active_->noNewSession = v; }
    UInt32 secureChannelLifeTime() const { return active_->secureChannelLifeTime; }
    void setSecureChannelLifeTime(UInt32 ms) { active_->secureChannelLifeTime = ms; }
    UInt32 requestedSessionTimeout() const { return active_->requestedSessionTimeout; }
    void setRequestedSessionTimeout(UInt32 ms) { active_->requestedSessionTimeout = ms; }
    UA_ConnectionConfig &localConnectionConfig() const { return active_->localConnectionConfig; }
    void setLocalConnectionConfig(const UA_ConnectionConfig &c) { active_->localConnectionConfig = c; }
    UInt32 connectivityCheckInterval() const { return active_->connectivityCheckInterval; }
    void setConnectivityCheckInterval(UInt32 ms) { active_->connectivityCheckInterval = ms; }
    bool tcpReuseAddr() const { return active_->tcpReuseAddr; }
    void setTcpReuseAddr(bool v) { active_->tcpReuseAddr = v; }
    bool httpAllowUnencrypted() const { return active_->httpAllowUnencrypted; }
    void setHttpAllowUnencrypted(bool v) { active_->httpAllowUnencrypted = v; }
    UA_UInt16 httpTimeout() const { return active_->httpTimeout; }
    void setHttpTimeout(UA_UInt16 v) { active_->httpTimeout = v; }
    UInt32 httpMaxMsgSize() const { return active_->httpMaxMsgSize; }
    void setHttpMaxMsgSize(UInt32 v) { active_->httpMaxMsgSize = v; }
    UInt32 httpMaxDecompressedMsgSize() const { return active_->httpMaxDecompressedMsgSize; }
    void setHttpMaxDecompressedMsgSize(UInt32 v) { active_->httpMaxDecompressedMsgSize = v; }
    const UA_EndpointDescription &endpoint() const { return active_->endpoint; }
    void setEndpoint(const UA_EndpointDescription &e) {
        copyInto(&active_->endpoint, &e, &UA_TYPES[UA_TYPES_ENDPOINTDESCRIPTION]);
    }
    const UA_UserTokenPolicy &userTokenPolicy() const { return active_->userTokenPolicy; }
    void setUserTokenPolicy(const UA_UserTokenPolicy &p) {
        copyInto(&active_->userTokenPolicy, &p, &UA_TYPES[UA_TYPES_USERTOKENPOLICY]);
    }
    const String &applicationUri() const { return *reinterpret_cast<const String *>(&active_->applicationUri); }
    void setApplicationUri(const String &uri) { copyInto(&active_->applicationUri, &uri, &UA_TYPES[UA_TYPES_STRING]); }
    UA_MessageSecurityMode securityMode() const { return active_->securityMode; }
    void setSecurityMode(UA_MessageSecurityMode mode) { active_->securityMode = mode; }
    const String &securityPolicyUri() const { return *reinterpret_cast<const String *>(&active_->securityPolicyUri); }
    void setSecurityPolicyUri(const String &uri) {
        copyInto(&active_->securityPolicyUri, &uri, &UA_TYPES[UA_TYPES_STRING]);
    }
    const String &authSecurityPolicyUri() const {
        return *reinterpret_cast<const String *>(&active_->authSecurityPolicyUri);
    }
    void setAuthSecurityPolicyUri(const String &uri) {
        copyInto(&active_->authSecurityPolicyUri, &uri, &UA_TYPES[UA_TYPES_STRING]);
    }
    span<UA_SecurityPolicy> securityPolicies() const {
        return span<UA_SecurityPolicy>(active_->securityPolicies, active_->securityPoliciesSize);
    }
    span<UA_SecurityPolicy> authSecurityPolicies() const {
        return span<UA_SecurityPolicy>(active_->authSecurityPolicies, active_->authSecurityPoliciesSize);
    }
    UA_CertificateGroup &certificateVerification() const { return active_->certificateVerification; }
    UInt32 certificateEkuRule() const { return active_->certificateEkuRule; }
    void setCertificateEkuRule(UInt32 v) { active_->certificateEkuRule = v; }
    bool allowNonePolicyPassword() const { return active_->allowNonePolicyPassword; }
    void setAllowNonePolicyPassword(bool v) { active_->allowNonePolicyPassword = v; }
    UInt32 maxTrustListSize() const { return active_->maxTrustListSize; }
    void setMaxTrustListSize(UInt32 v) { active_->maxTrustListSize = v; }
    UInt32 maxRejectedListSize() const { return active_->maxRejectedListSize; }
    void setMaxRejectedListSize(UInt32 v) { active_->maxRejectedListSize = v; }
    const UA_DataTypeArray *customDataTypes() const { return active_->customDataTypes; }
    void setCustomDataTypes(const UA_DataTypeArray *types) { active_->customDataTypes = types; }
    span<const String> namespaces() const {
        return span<const String>(reinterpret_cast<const String *>(active_->namespaces), active_->namespacesSize);
    }
    void setNamespaces(array<String> &&ns);
    void setNamespaces(span<const String> ns) { setNamespaces(array<String>(ns)); }
    // The stack's notification and inactivity callbacks run as the state callback does: without the client lock.
    using NotificationCallback = void (*)(UA_Client *, UA_ApplicationNotificationType, const UA_KeyValueMap);
    NotificationCallback notificationCallback() const { return active_->globalNotificationCallback; }
    void setNotificationCallback(NotificationCallback cb) { active_->globalNotificationCallback = cb; }
    using InactivityCallback = void (*)(UA_Client *);
    InactivityCallback inactivityCallback() const { return active_->inactivityCallback; }
    void setInactivityCallback(InactivityCallback cb) { active_->inactivityCallback = cb; }
    using SubscriptionInactivityCallback = void (*)(UA_Client *, UA_UInt32, void *);
    SubscriptionInactivityCallback subscriptionInactivityCallback() const {
        return active_->subscriptionInactivityCallback;
    }
    void setSubscriptionInactivityCallback(SubscriptionInactivityCallback cb) {
        active_->subscriptionInactivityCallback = cb;
    }
    UA_UInt16 outStandingPublishRequests() const { return active_->outStandingPublishRequests; }
    void setOutStandingPublishRequests(UA_UInt16 v) { active_->outStandingPublishRequests = v; }
    UA_EventLoop *eventLoop() const { return active_->eventLoop; }
    // Only stores the pointer; setEventLoop below also stops and frees the previous loop.
    void setEventLoopPointer(UA_EventLoop *loop) { active_->eventLoop = loop; }
    bool externalEventLoop() const { return active_->externalEventLoop; }
    void setExternalEventLoop(bool v) { active_->externalEventLoop = v; }

    // Installs the logger (normally a bridged LoggerBase). Throws std::logic_error while the event loop runs.
    void setLogger(UA_Logger logger);
    // Replaces the event loop, stopping and freeing an owned previous one.
    void setEventLoop(UA_EventLoop *loop);
    void setStateCallback(StateCallback callback);
    void setInternalStateCallback(StateCallback callback);
    StateCallback takeStateCallback() noexcept;
    const StateCallback &stateCallback() const;
    void setCertificateVerification(const CertificateGroupConfig &group, const UA_Logger *logger = nullptr);
    void setSecurityPolicies(span<const String> names, const ByteString &certificate = {},
                             const ByteString &privateKey = {});
    void setSecurityPolicies(const std::vector<String> &names, const ByteString &certificate = {},
                             const ByteString &privateKey = {}) {
        setSecurityPolicies(span<const String>(names), certificate, privateKey);
    }
    void setSecurityPolicies(span<const SecurityPolicy> values, const ByteString &certificate = {},
                             const ByteString &privateKey = {});
    void setAuthSecurityPolicies(span<const String> names, const ByteString &certificate = {},
                                 const ByteString &privateKey = {});
    void setAuthSecurityPolicies(const std::vector<String> &names, const ByteString &certificate = {},
                                 const ByteString &privateKey = {}) {
        setAuthSecurityPolicies(span<const String>(names), certificate, privateKey);
    }
    void setAuthSecurityPolicies(span<const SecurityPolicy> values, const ByteString &certificate = {},
                                 const ByteString &privateKey = {});
    void updateStateCallbackRouting();

private:
    friend struct detail::ClientConfigAccess;
    friend void detail::routeClientStateCallback(UA_Client *, UA_SecureChannelState, UA_SessionState,
                                                 UA_StatusCode) noexcept;

    static void copyInto(void *dst, const void *src, const UA_DataType *type);
    void releaseOwned() noexcept;
    void takeRecord(ClientConfig &other) noexcept;
    void repointLogger(const UA_Logger *old, const UA_Logger *fresh) noexcept;

    UA_ClientConfig config_{};
    UA_ClientConfig *active_ = &config_;
    bool ownsConfig_ = true;
    UA_Logger *logger_ = nullptr;
    std::vector<UA_Logger *> retiredLoggers_;
    StateCallback stateCallback_;
    StateCallback internalStateCallback_;
};

} // namespace zenk
