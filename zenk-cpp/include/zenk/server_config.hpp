// zenk::ServerConfig: owner or view of one stack server configuration record; move-only.
#pragma once

#include <zenk/array.hpp>
#include <zenk/asio_event_loop.hpp>
#include <zenk/logger.hpp>
#include <zenk/server_history.hpp>
#include <zenk/services.hpp>
#include <zenk/status.hpp>
#include <zenk/types.hpp>

#include <ua/server_config.h>

#include <functional>
#include <memory>
#include <vector>

namespace zenk {

class Server;

enum class PubSubSecurityPolicy : std::int32_t { Aes128Ctr = 0, Aes256Ctr = 1, All = 2 };

// The PubSub part of a configuration record: hooks as callables on the zenk::Server, flags, security policies.
class PubSubConfiguration {
public:
    using ComponentLifecycle = std::function<StatusCode(Server &, const NodeId &, UA_PubSubComponentType, bool remove)>;
    using BeforeStateChange = std::function<void(Server &, const NodeId &, UA_PubSubState &)>;
    using StateChange = std::function<void(Server &, const NodeId &, UA_PubSubState, StatusCode)>;

    explicit PubSubConfiguration(UA_ServerConfig *record) noexcept : record_(record) {}
    PubSubConfiguration(const PubSubConfiguration &) = delete;
    PubSubConfiguration &operator=(const PubSubConfiguration &) = delete;
    ~PubSubConfiguration(); // removes the hooks and the security policies from the record

    void setComponentLifecycleCallback(ComponentLifecycle callback);
    void setBeforeStateChangeCallback(BeforeStateChange callback);
    void setStateChangeCallback(StateChange callback);
    bool enableDeltaFrames() const noexcept { return record_->pubSubConfig.enableDeltaFrames; }
    void setEnableDeltaFrames(bool on) noexcept { record_->pubSubConfig.enableDeltaFrames = on; }
    bool enableInformationModelMethods() const noexcept { return record_->pubSubConfig.enableInformationModelMethods; }
    void setEnableInformationModelMethods(bool on) noexcept {
        record_->pubSubConfig.enableInformationModelMethods = on;
    }
    UA_PubSubConfiguration &raw() noexcept { return record_->pubSubConfig; }
    const UA_PubSubConfiguration &raw() const noexcept { return record_->pubSubConfig; }
    span<UA_PubSubSecurityPolicy> securityPolicies() noexcept {
        return {record_->pubSubConfig.securityPolicies, record_->pubSubConfig.securityPoliciesSize};
    }
    // Unknown and empty names are logged and skipped; the old policies stay when building the new ones fails.
    void setSecurityPolicies(span<const String> names);
    void setSecurityPolicies(span<const PubSubSecurityPolicy> kinds);
    void applySecurityPolicies(const std::vector<PubSubSecurityPolicy> &kinds, const UA_Logger *logger);
    void rebind(UA_ServerConfig *record) noexcept { record_ = record; }

    const ComponentLifecycle &componentLifecycle() const noexcept { return componentLifecycle_; }
    const BeforeStateChange &beforeStateChange() const noexcept { return beforeStateChange_; }
    const StateChange &stateChange() const noexcept { return stateChange_; }

private:
    UA_ServerConfig *record_;
    ComponentLifecycle componentLifecycle_;
    BeforeStateChange beforeStateChange_;
    StateChange stateChange_;
};

namespace detail {
std::vector<PubSubSecurityPolicy> parsePubSubSecurityPolicies(span<const String> names, const UA_Logger *logger);
std::vector<PubSubSecurityPolicy> expandPubSubSecurityPolicies(span<const PubSubSecurityPolicy> kinds);
} // namespace detail

// One role in value form, with the stack's member order; owns its members.
struct Role : UA_Role {
    Role() noexcept;
    Role(const UA_Role &other);
    Role(const Role &other) : Role(static_cast<const UA_Role &>(other)) {}
    Role(Role &&other) noexcept;
    Role &operator=(const Role &other);
    Role &operator=(Role &&other) noexcept;
    ~Role();
};

using RolePermissionPreset = array<RolePermissionType>;

// Secure channel, session and reverse-connect limits, read and written together.
struct SessionLimits {
    UA_UInt16 maxSecureChannels = 0;
    UA_UInt32 maxSecurityTokenLifetime = 0;
    UA_UInt16 maxSessions = 0;
    UA_Double maxSessionTimeout = 0;
    UA_UInt32 reverseReconnectInterval = 0;
};

// Per-call node limits of the services and the reference limit per node (0: no limit).
struct ServiceLimits {
    UA_UInt32 maxNodesPerRead = 0;
    UA_UInt32 maxNodesPerWrite = 0;
    UA_UInt32 maxNodesPerMethodCall = 0;
    UA_UInt32 maxNodesPerBrowse = 0;
    UA_UInt32 maxNodesPerRegisterNodes = 0;
    UA_UInt32 maxNodesPerTranslateBrowsePathsToNodeIds = 0;
    UA_UInt32 maxNodesPerNodeManagement = 0;
    UA_UInt32 maxMonitoredItemsPerCall = 0;
    UA_UInt32 maxReferencesPerNode = 0;
};

struct AsyncOperationLimits {
    UA_Double asyncOperationTimeout = 0;
    std::size_t maxAsyncOperationQueueSize = 0;
};

// The library's version, announced as the BuildInfo softwareVersion where the stack's default stands.
inline constexpr const char *libraryVersion = "1.6.0";

class ServerConfig {
public:
    ServerConfig();                                        // stack defaults on port 4840
    explicit ServerConfig(UA_UInt16 port);                 // stack minimal configuration on the port
    explicit ServerConfig(UA_ServerConfig *view) noexcept; // a view; nothing of the stack is called
    // Stack defaults, then the Asio event loop on the I/O context (see useStandaloneAsioEventLoop).
    ServerConfig(::asio::io_context &ioContext, const AsioEventLoopOptions &options);
    ServerConfig(::boost::asio::io_context &ioContext, const AsioEventLoopOptions &options);
    ServerConfig(ServerConfig &&other) noexcept;
    ServerConfig &operator=(ServerConfig &&other) noexcept;
    ServerConfig(const ServerConfig &) = delete;
    ServerConfig &operator=(const ServerConfig &) = delete;
    ~ServerConfig();

    UA_ServerConfig *raw() noexcept { return active_; }
    const UA_ServerConfig *raw() const noexcept { return active_; }
    bool ownsRecord() const noexcept { return owns_; }
    void attach(UA_ServerConfig *record) noexcept;
    void detach() noexcept;

    // Ownership of the loop passes to the configuration; the previous internal loop is stopped and freed.
    void setEventLoop(UA_EventLoop *loop);
    // Installs a new Asio event loop on the borrowed I/O context; without TCP the TCP transport is switched off.
    // Throws std::invalid_argument for a requested manager without buffer, std::bad_alloc when no loop is made.
    void useStandaloneAsioEventLoop(::asio::io_context &ioContext, const AsioEventLoopOptions &options);
    void useBoostAsioEventLoop(::boost::asio::io_context &ioContext, const AsioEventLoopOptions &options);
    void useDispatchEventLoop(void *);
    void useGtkEventLoop(void *);
    void useLibuvEventLoop(void *);
    void useQtEventLoop(void *);
    void useWxEventLoop(void *);

    // Installs the logger everywhere the record's components held the previous one; the argument is consumed.
    void setLogger(UA_Logger logger);
    UA_Logger *logger() const noexcept { return active_->logging; }
    bool hasLoggerBridge(const UA_Logger *logger) const noexcept { return logger && logger == loggerBridge_; }

    span<String> serverUrls();
    span<const String> serverUrls() const;
    void setServerUrls(array<String> urls);

    UA_ApplicationDescription &applicationDescription() noexcept { return active_->applicationDescription; }
    const UA_ApplicationDescription &applicationDescription() const noexcept { return active_->applicationDescription; }
    void setApplicationDescription(const ApplicationDescription &description);
    UA_BuildInfo &buildInfo() noexcept { return active_->buildInfo; }
    const UA_BuildInfo &buildInfo() const noexcept { return active_->buildInfo; }
    void setBuildInfo(const UA_BuildInfo &info);

    PubSubConfiguration *pubSub() noexcept { return pubSub_.get(); }
    const PubSubConfiguration *pubSub() const noexcept { return pubSub_.get(); }

    UA_HistoryDatabase &historyDatabase() noexcept { return active_->historyDatabase; }
    // Clears the installed block, releases its runtime, then installs the new block and keeps its runtime.
    void setHistoryDatabase(HistoryDatabase database);
    const std::shared_ptr<HistoryDatabaseRuntime> &historyRuntime() const noexcept { return historyRuntime_; }

    std::size_t setRoles(span<const Role> roles);
    std::vector<Role> roles() const;
    std::size_t setRolePermissions(span<const RolePermissionPreset> presets);
    std::vector<RolePermissionPreset> rolePermissions() const;

#define ZENK_CONFIG_FIELD(Type, name, Name)                                                                            \
    Type name() const noexcept { return active_->name; }                                                               \
    void set##Name(Type value) noexcept { active_->name = value; }
    ZENK_CONFIG_FIELD(void *, context, Context)
    ZENK_CONFIG_FIELD(UA_Double, shutdownDelay, ShutdownDelay)
    ZENK_CONFIG_FIELD(decltype(UA_ServerConfig::lifecycleCallback), lifecycleCallback, LifecycleCallback)
    ZENK_CONFIG_FIELD(UA_RuleHandling, verifyRequestTimestamp, VerifyRequestTimestamp)
    ZENK_CONFIG_FIELD(UA_RuleHandling, allowEmptyVariables, AllowEmptyVariables)
    ZENK_CONFIG_FIELD(UA_RuleHandling, clientApplicationUriRule, ClientApplicationUriRule)
    ZENK_CONFIG_FIELD(UA_RuleHandling, certificateEkuRule, CertificateEkuRule)
    ZENK_CONFIG_FIELD(const UA_DataTypeArray *, customDataTypes, CustomDataTypes)
    UA_EventLoop *eventLoop() const noexcept { return active_->eventLoop; }
    // Plain pointer store: the previous loop is neither stopped nor freed (contrast setEventLoop).
    void setEventLoopPointer(UA_EventLoop *loop) noexcept { active_->eventLoop = loop; }
    ZENK_CONFIG_FIELD(UA_Boolean, externalEventLoop, ExternalEventLoop)
    ZENK_CONFIG_FIELD(UA_ServerNotificationCallback, globalNotificationCallback, GlobalNotificationCallback)
    ZENK_CONFIG_FIELD(UA_ServerNotificationCallback, lifecycleNotificationCallback, LifecycleNotificationCallback)
    ZENK_CONFIG_FIELD(UA_ServerNotificationCallback, secureChannelNotificationCallback,
                      SecureChannelNotificationCallback)
    ZENK_CONFIG_FIELD(UA_ServerNotificationCallback, sessionNotificationCallback, SessionNotificationCallback)
    ZENK_CONFIG_FIELD(UA_ServerNotificationCallback, serviceNotificationCallback, ServiceNotificationCallback)
    ZENK_CONFIG_FIELD(UA_ServerNotificationCallback, subscriptionNotificationCallback, SubscriptionNotificationCallback)
    ZENK_CONFIG_FIELD(UA_ServerNotificationCallback, auditNotificationCallback, AuditNotificationCallback)
    ZENK_CONFIG_FIELD(UA_Boolean, tcpEnabled, TcpEnabled)
    ZENK_CONFIG_FIELD(UA_UInt32, tcpBufSize, TcpBufSize)
    ZENK_CONFIG_FIELD(UA_UInt32, tcpMaxMsgSize, TcpMaxMsgSize)
    ZENK_CONFIG_FIELD(UA_UInt32, tcpMaxChunks, TcpMaxChunks)
    ZENK_CONFIG_FIELD(UA_Boolean, tcpReuseAddr, TcpReuseAddr)
    ZENK_CONFIG_FIELD(UA_Boolean, pubsubEnabled, PubsubEnabled)
    ZENK_CONFIG_FIELD(UA_Boolean, historizingEnabled, HistorizingEnabled)
    ZENK_CONFIG_FIELD(UA_Boolean, accessHistoryDataCapability, AccessHistoryDataCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, accessHistoryEventsCapability, AccessHistoryEventsCapability)
    ZENK_CONFIG_FIELD(UA_UInt32, maxReturnDataValues, MaxReturnDataValues)
    ZENK_CONFIG_FIELD(UA_UInt32, maxReturnEventValues, MaxReturnEventValues)
    ZENK_CONFIG_FIELD(UA_Boolean, insertDataCapability, InsertDataCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, insertEventCapability, InsertEventCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, insertAnnotationsCapability, InsertAnnotationsCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, replaceDataCapability, ReplaceDataCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, replaceEventCapability, ReplaceEventCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, updateDataCapability, UpdateDataCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, updateEventCapability, UpdateEventCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, deleteRawCapability, DeleteRawCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, deleteEventCapability, DeleteEventCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, deleteAtTimeDataCapability, DeleteAtTimeDataCapability)
    ZENK_CONFIG_FIELD(UA_Boolean, allPermissionsForAnonymous, AllPermissionsForAnonymous)
    ZENK_CONFIG_FIELD(UA_UInt32, maxNodesPerRead, MaxNodesPerRead)
    ZENK_CONFIG_FIELD(UA_UInt32, maxNodesPerWrite, MaxNodesPerWrite)
    ZENK_CONFIG_FIELD(UA_UInt32, maxNodesPerMethodCall, MaxNodesPerMethodCall)
    ZENK_CONFIG_FIELD(UA_UInt32, maxNodesPerBrowse, MaxNodesPerBrowse)
    ZENK_CONFIG_FIELD(UA_UInt32, maxNodesPerNodeManagement, MaxNodesPerNodeManagement)
    ZENK_CONFIG_FIELD(UA_UInt32, maxMonitoredItemsPerCall, MaxMonitoredItemsPerCall)
    ZENK_CONFIG_FIELD(UA_UInt16, maxSessions, MaxSessions)
    ZENK_CONFIG_FIELD(UA_UInt16, maxSecureChannels, MaxSecureChannels)
    ZENK_CONFIG_FIELD(UA_UInt32, maxSubscriptions, MaxSubscriptions)
    ZENK_CONFIG_FIELD(UA_UInt32, maxMonitoredItems, MaxMonitoredItems)
    ZENK_CONFIG_FIELD(UA_Double, asyncOperationTimeout, AsyncOperationTimeout)
    ZENK_CONFIG_FIELD(UA_Boolean, copyMethodsOnInstances, CopyMethodsOnInstances)
    ZENK_CONFIG_FIELD(UA_Boolean, modellingRulesOnInstances, ModellingRulesOnInstances)
    ZENK_CONFIG_FIELD(UA_UInt32, registeredServerCleanupTimeout, RegisteredServerCleanupTimeout)
    ZENK_CONFIG_FIELD(UA_Boolean, subscriptionsEnabled, SubscriptionsEnabled)
    ZENK_CONFIG_FIELD(UA_UInt32, maxSubscriptionsPerSession, MaxSubscriptionsPerSession)
    ZENK_CONFIG_FIELD(UA_UInt32, maxNotificationsPerPublish, MaxNotificationsPerPublish)
    ZENK_CONFIG_FIELD(UA_Boolean, enableRetransmissionQueue, EnableRetransmissionQueue)
    ZENK_CONFIG_FIELD(UA_UInt32, maxRetransmissionQueueSize, MaxRetransmissionQueueSize)
    ZENK_CONFIG_FIELD(UA_UInt32, maxEventsPerNode, MaxEventsPerNode)
    ZENK_CONFIG_FIELD(UA_UInt32, maxMonitoredItemsPerSubscription, MaxMonitoredItemsPerSubscription)
    ZENK_CONFIG_FIELD(UA_UInt32, maxPublishReqPerSession, MaxPublishReqPerSession)
    ZENK_CONFIG_FIELD(void *, nodestore, Nodestore)
#undef ZENK_CONFIG_FIELD

#define ZENK_CONFIG_RANGE(Type, name, Name)                                                                            \
    Type &name() noexcept { return active_->name; }                                                                    \
    const Type &name() const noexcept { return active_->name; }                                                        \
    void set##Name(const Type &value) noexcept { active_->name = value; }
    ZENK_CONFIG_RANGE(UA_DurationRange, publishingIntervalLimits, PublishingIntervalLimits)
    ZENK_CONFIG_RANGE(UA_UInt32Range, lifeTimeCountLimits, LifeTimeCountLimits)
    ZENK_CONFIG_RANGE(UA_UInt32Range, keepAliveCountLimits, KeepAliveCountLimits)
    ZENK_CONFIG_RANGE(UA_DurationRange, samplingIntervalLimits, SamplingIntervalLimits)
    ZENK_CONFIG_RANGE(UA_UInt32Range, queueSizeLimits, QueueSizeLimits)
#undef ZENK_CONFIG_RANGE

    SessionLimits sessionLimits() const noexcept;
    void setSessionLimits(const SessionLimits &limits) noexcept;
    ServiceLimits serviceLimits() const noexcept;
    void setServiceLimits(const ServiceLimits &limits) noexcept;
    AsyncOperationLimits asyncOperationLimits() const noexcept;
    void setAsyncOperationLimits(const AsyncOperationLimits &limits) noexcept;

private:
    void releaseOwned() noexcept;
    void takeFrom(ServerConfig &other) noexcept;

    UA_ServerConfig record_;
    UA_ServerConfig *active_;
    bool owns_ = true;
    UA_Logger *loggerBridge_ = nullptr;
    std::vector<UA_Logger *> retiredLoggers_;
    std::unique_ptr<PubSubConfiguration> pubSub_;
    std::shared_ptr<HistoryDatabaseRuntime> historyRuntime_;
};

namespace detail {
// Replaces the stack's default software version in the record by the library's; another value stays.
void stampSoftwareVersion(UA_ServerConfig &config);
} // namespace detail

} // namespace zenk
