// zenk::Client: the facade over one stack client: connection, generic services, utilities, attributes, browsing.
#pragma once

#include <zenk/async_result.hpp>
#include <zenk/attributes.hpp>
#include <zenk/client_config.hpp>
#include <zenk/services.hpp>
#include <zenk/types.hpp>

#include <ua/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace zenk {

class Client;
class Subscription;
class MonitoredItem;
class DataChangeMonitoredItem;
class EventMonitoredItem;
struct SubscriptionParameters;
struct DataChangeSettings;
struct EventFilter;
struct EventFilterException;
enum class HandleState : std::int32_t;
enum class MonitoringMode : std::int32_t;
class BrowseCursor;
class ClientBrowseOperation;
struct BrowseOptions;
struct BrowsePath;
template <typename Owner>
class Node;

namespace detail {
class BrowseCursorState;

// A reference to a client's published address; yields null once the client is gone or detached.
class ClientSelfRef {
public:
    ClientSelfRef() = default;
    explicit ClientSelfRef(Client *client);
    Client *load() const;
    void detach() { detached_ = true; }

private:
    std::shared_ptr<std::atomic<Client *>> self_;
    bool detached_ = false;
};

class ClientLockGuard {
public:
    explicit ClientLockGuard(Client *client);
    ~ClientLockGuard();
    ClientLockGuard(const ClientLockGuard &) = delete;
    ClientLockGuard &operator=(const ClientLockGuard &) = delete;

private:
    Client *client_;
};
} // namespace detail

struct SecureChannelInfo {
    SecureChannelState state = SecureChannelState::Closed;
    UA_MessageSecurityMode securityMode = UA_MESSAGESECURITYMODE_INVALID;
    String endpointUrl;
    String securityPolicyUri;
    ByteString serverCertificate;
    UInt32 channelId = 0;
    UInt32 tokenId = 0;
    DateTime createdAt;
    UInt32 revisedLifetime = 0;
    DateTime nextRenewal;
};

// A snapshot of the session. The authentication token is a secret of the session: never log or show it.
struct SessionInfo {
    SessionState state = SessionState::Closed;
    NodeId sessionId;
    NodeId authenticationToken;
    ByteString serverNonce;
    String sessionName;
    UInt32 requestedSessionTimeout = 0;
    String userTokenPolicyId;
    String authSecurityPolicyUri;
    String identity;
};

struct OperationLimits {
    UInt32 maxNodesPerRead = 0;
    UInt32 maxNodesPerHistoryReadData = 0;
    UInt32 maxNodesPerHistoryReadEvents = 0;
    UInt32 maxNodesPerWrite = 0;
    UInt32 maxNodesPerHistoryUpdateData = 0;
    UInt32 maxNodesPerHistoryUpdateEvents = 0;
    UInt32 maxNodesPerMethodCall = 0;
    UInt32 maxNodesPerBrowse = 0;
    UInt32 maxNodesPerRegisterNodes = 0;
    UInt32 maxNodesPerTranslateBrowsePathsToNodeIds = 0;
    UInt32 maxNodesPerNodeManagement = 0;
    UInt32 maxMonitoredItemsPerCall = 0;
};

// The result of one method call: its status and output arguments.
struct CallResult {
    StatusCode statusCode;
    std::vector<StatusCode> inputArgumentResults;
    std::vector<Variant> outputArguments;
};

#define ZENK_SERVICE_MEMBERS(name, Name)                                                                               \
    Name##Response name(const Name##Request &request);                                                                 \
    AsyncResult<Name##Response> name##Async(const Name##Request &request);

// Threading: no thread of its own. Completions, state notifications (the state callback), timed callbacks and
// continuations run without the client lock (and without any other lock of the library), one at a time in the
// order they happened: on the stack's own loop inside runIterate or a synchronous call, on the calling thread;
// on a loop that application threads run (an Asio loop, or externalEventLoop) on one of those threads; during
// destruction on the destroying thread. They may call the client and take application locks that other threads
// hold while calling it. A client and its moves are used by one thread at a time, except through the lock.
// Lifetime: movable, not copyable; node handles and browse cursors follow it when it moves.
class Client {
public:
    struct Impl;

    explicit Client(ClientConfig &&config);
    Client(const char *endpointUrl, ClientConfig &&config);
    explicit Client(const char *endpointUrl);
    Client(Client &&other) noexcept;
    Client &operator=(Client &&other) noexcept;
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
    ~Client();

    UA_Client *handle() const;
    ClientConfig &config();
    void lock();
    void unlock();
    // Throws BadShutdown "client is stopping and cannot accept asynchronous operations" once stopping.
    void checkAcceptsAsync() const;

    // ---- Connection ----
    Result<void> tryConnect();
    void connect() { tryConnect().value(); }
    AsyncResult<void> connectAsync();
    Result<void> tryConnectSecureChannel();
    void connectSecureChannel() { tryConnectSecureChannel().value(); }
    AsyncResult<void> connectSecureChannelAsync();
    Result<void> tryConnectUsername(const char *userName, const char *password);
    void connectUsername(const char *userName, const char *password) { tryConnectUsername(userName, password).value(); }
    Result<void> tryDisconnect();
    void disconnect() { tryDisconnect().value(); }
    AsyncResult<void> disconnectAsync();
    Result<void> tryDisconnectSecureChannel();
    void disconnectSecureChannel() { tryDisconnectSecureChannel().value(); }
    AsyncResult<void> disconnectSecureChannelAsync();
    Result<void> tryActivateCurrentSession();
    void activateCurrentSession() { tryActivateCurrentSession().value(); }
    AsyncResult<void> activateCurrentSessionAsync();
    Result<void> tryActivateSession(const NodeId &authenticationToken, const ByteString &serverNonce);
    void activateSession(const NodeId &authenticationToken, const ByteString &serverNonce) {
        tryActivateSession(authenticationToken, serverNonce).value();
    }
    AsyncResult<void> activateSessionAsync(const NodeId &authenticationToken, const ByteString &serverNonce);
    Result<void> tryRenewSecureChannel();
    void renewSecureChannel() { tryRenewSecureChannel().value(); }

    bool isConnectionReady();
    SecureChannelInfo secureChannelInfo();
    SessionInfo sessionInfo();
    void sessionAuthenticationToken(NodeId &token, ByteString &nonce);
    void connectionAttributeScalar(const QualifiedName &key, const UA_DataType *type, void *out);
    void writeValueScalar(const NodeId &node, const void *value, const UA_DataType *type);
    void startListeningForReverseConnect(const array<String> &hostNames, UA_UInt16 port);
    void resetWithConfig(ClientConfig &&config);

    // ---- Generic services ----
    ZENK_SERVICE_MEMBERS(addNodes, AddNodes)
    ZENK_SERVICE_MEMBERS(addReferences, AddReferences)
    ZENK_SERVICE_MEMBERS(browse, Browse)
    ZENK_SERVICE_MEMBERS(browseNext, BrowseNext)
    ZENK_SERVICE_MEMBERS(call, Call)
    ZENK_SERVICE_MEMBERS(deleteNodes, DeleteNodes)
    ZENK_SERVICE_MEMBERS(deleteReferences, DeleteReferences)
    ZENK_SERVICE_MEMBERS(findServers, FindServers)
    ZENK_SERVICE_MEMBERS(findServersOnNetwork, FindServersOnNetwork)
    ZENK_SERVICE_MEMBERS(getEndpoints, GetEndpoints)
    ZENK_SERVICE_MEMBERS(historyRead, HistoryRead)
    ZENK_SERVICE_MEMBERS(historyUpdate, HistoryUpdate)
    ZENK_SERVICE_MEMBERS(read, Read)
    ZENK_SERVICE_MEMBERS(registerNodes, RegisterNodes)
    ZENK_SERVICE_MEMBERS(registerServer, RegisterServer)
    ZENK_SERVICE_MEMBERS(registerServer2, RegisterServer2)
    ZENK_SERVICE_MEMBERS(setPublishingMode, SetPublishingMode)
    ZENK_SERVICE_MEMBERS(translateBrowsePathsToNodeIds, TranslateBrowsePathsToNodeIds)
    ZENK_SERVICE_MEMBERS(unregisterNodes, UnregisterNodes)
    ZENK_SERVICE_MEMBERS(write, Write)

    // The cancel handler of an asynchronous request: false once the client is gone.
    std::function<bool()> makeCancelHandler(UInt32 requestId);
    // Logs what a continuation of one of this client's results threw, through the client's logger while it lives.
    std::function<void(const std::string &)> makeContinuationErrorReporter();
    // Sends Cancel for an outstanding request; false when unknown or not connected.
    bool cancelAsyncRequest(UInt32 requestId);

    // ---- Utilities ----
    void runIterate(UInt32 timeoutMs);
    // A descriptor that becomes readable when runIterate has network input to process (the stack's own event
    // loop); -1 with another loop. It belongs to the loop and may change when the loop is replaced.
    int pollDescriptor() const;
    void runUntilInterrupt();
    UA_UInt16 addNamespace(const String &uri);
    UA_UInt16 namespaceIndex(const String &uri);
    String namespaceUri(UA_UInt16 index);
    Variant connectionAttribute(const QualifiedName &key);
    const UA_DataType *findDataType(const NodeId &typeId);
    UA_DataTypeArray *remoteDataTypes(span<const NodeId> typeIds);
    std::shared_ptr<std::vector<std::shared_ptr<UA_DataTypeArray>>>
    addCustomDataTypes(std::shared_ptr<UA_DataTypeArray> types);
    // The callback runs on the calling thread, once per child of the Browse answer, without the client lock.
    void forEachChildNodeCall(const NodeId &parent, std::function<StatusCode(NodeId, bool, NodeId)> callback);
    // Timed and repeated callbacks run as the other notifications (see above), without the client lock; a repeated
    // callback may remove itself.
    UA_UInt64 addTimedCallback(std::function<void()> callback, UA_DateTime due);
    UA_UInt64 addRepeatedCallback(std::function<void()> callback, double intervalMs);
    void changeRepeatedCallbackInterval(UA_UInt64 id, double intervalMs);
    void removeCallback(UA_UInt64 id);
    UInt32 cancelByRequestHandle(UInt32 requestHandle);
    AsyncResult<array<String>> readNamespaceArrayAsync();
    Result<array<String>> readNamespaceArray();
    array<String> namespaceArray() { return readNamespaceArray().value(); }
    AsyncResult<OperationLimits> readOperationLimitsAsync();
    Result<OperationLimits> readOperationLimits();
    OperationLimits operationLimits() { return readOperationLimits().value(); }

    // ---- Browsing ----
    BrowseCursor browseCursor(BrowseDescription description, BrowseOptions options);
    ClientBrowseOperation browseOperation(BrowseDescription description, BrowseOptions options);
    void registerBrowseCursor(const std::shared_ptr<detail::BrowseCursorState> &state);
    void unregisterBrowseCursor(const detail::BrowseCursorState *state);

    // ---- Browse paths ----
    array<ExpandedNodeId> translateBrowsePath(const BrowsePath &path);
    array<ExpandedNodeId> translateBrowsePath(const NodeId &start, span<const QualifiedName> names);
    array<ExpandedNodeId> translateBrowsePath(const NodeId &start, const std::vector<QualifiedName> &names);
    array<ExpandedNodeId> translateBrowsePath(const String &text);
    BrowsePathResult translateBrowsePathResult(const BrowsePath &path);
    Result<BrowsePathResult> tryTranslateBrowsePath(const BrowsePath &path);
    array<BrowsePathResult> translateBrowsePaths(span<const BrowsePath> paths);
    Result<array<BrowsePathResult>> tryTranslateBrowsePaths(span<const BrowsePath> paths);
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(const BrowsePath &path);
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(const NodeId &start, span<const QualifiedName> names);
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(const String &text);
    AsyncResult<array<BrowsePathResult>> translateBrowsePathsAsync(span<const BrowsePath> paths);

    // ---- Attributes ----
#define ZENK_ATTRIBUTE_RW(Name, T, WT)                                                                                 \
    T read##Name(const NodeId &node);                                                                                  \
    AsyncResult<T> read##Name##Async(const NodeId &node);                                                              \
    void write##Name(const NodeId &node, WT value);                                                                    \
    AsyncResult<void> write##Name##Async(const NodeId &node, WT value);
#define ZENK_ATTRIBUTE_R(Name, T)                                                                                      \
    T read##Name(const NodeId &node);                                                                                  \
    AsyncResult<T> read##Name##Async(const NodeId &node);
    ZENK_ATTRIBUTE_RW(NodeId, NodeId, const NodeId &)
    ZENK_ATTRIBUTE_RW(NodeClass, NodeClass, NodeClass)
    ZENK_ATTRIBUTE_RW(BrowseName, QualifiedName, const QualifiedName &)
    ZENK_ATTRIBUTE_RW(DisplayName, LocalizedText, const LocalizedText &)
    ZENK_ATTRIBUTE_RW(Description, LocalizedText, const LocalizedText &)
    ZENK_ATTRIBUTE_RW(WriteMask, AttributeWriteMask, AttributeWriteMask)
    ZENK_ATTRIBUTE_RW(UserWriteMask, AttributeWriteMask, AttributeWriteMask)
    ZENK_ATTRIBUTE_RW(IsAbstract, bool, bool)
    ZENK_ATTRIBUTE_RW(Symmetric, bool, bool)
    ZENK_ATTRIBUTE_RW(InverseName, LocalizedText, const LocalizedText &)
    ZENK_ATTRIBUTE_RW(ContainsNoLoops, bool, bool)
    ZENK_ATTRIBUTE_RW(EventNotifier, std::uint8_t, std::uint8_t)
    ZENK_ATTRIBUTE_RW(DataType, NodeId, const NodeId &)
    ZENK_ATTRIBUTE_RW(ValueRank, ValueRank, ValueRank)
    ZENK_ATTRIBUTE_RW(ArrayDimensions, array<UInt32>, span<const UInt32>)
    ZENK_ATTRIBUTE_RW(AccessLevel, AccessLevelMask, AccessLevelMask)
    ZENK_ATTRIBUTE_RW(UserAccessLevel, AccessLevelMask, AccessLevelMask)
    ZENK_ATTRIBUTE_RW(MinimumSamplingInterval, double, double)
    ZENK_ATTRIBUTE_RW(Historizing, bool, bool)
    ZENK_ATTRIBUTE_RW(Executable, bool, bool)
    ZENK_ATTRIBUTE_RW(UserExecutable, bool, bool)
    ZENK_ATTRIBUTE_R(DataTypeDefinition, Variant)
    ZENK_ATTRIBUTE_R(StructureDefinition, StructureDefinition)
    ZENK_ATTRIBUTE_RW(RolePermissions, array<RolePermissionType>, span<const RolePermissionType>)
    ZENK_ATTRIBUTE_R(UserRolePermissions, array<RolePermissionType>)
    ZENK_ATTRIBUTE_RW(AccessRestrictions, std::uint16_t, std::uint16_t)
    ZENK_ATTRIBUTE_RW(AccessLevelEx, std::uint32_t, std::uint32_t)
#undef ZENK_ATTRIBUTE_RW
#undef ZENK_ATTRIBUTE_R
    Variant readValue(const NodeId &node);
    void writeValue(const NodeId &node, const Variant &value);
    AsyncResult<Variant> readValueAsync(const NodeId &node);
    AsyncResult<void> writeValueAsync(const NodeId &node, const Variant &value);

    DataValue readValueId(const ReadValueId &id, TimestampsToReturn timestamps);
    array<DataValue> readService(span<const ReadValueId> ids, TimestampsToReturn timestamps);
    DataValue readDataValue(const NodeId &node, TimestampsToReturn timestamps);
    Result<DataValue> tryRead(const ReadValueId &id, TimestampsToReturn timestamps);
    Result<array<DataValue>> tryReadService(span<const ReadValueId> ids, TimestampsToReturn timestamps);
    Result<DataValue> tryReadDataValue(const NodeId &node, TimestampsToReturn timestamps);
    Result<Variant> tryReadValue(const NodeId &node);
    AsyncResult<DataValue> readAttributeAsync(const ReadValueId &id, TimestampsToReturn timestamps);
    AsyncResult<array<DataValue>> readAttributeAsync(span<const ReadValueId> ids, TimestampsToReturn timestamps);
    // The same with a time-out of its own (ms; 0: the configured one).
    AsyncResult<array<DataValue>> readAttributeAsync(span<const ReadValueId> ids, TimestampsToReturn timestamps,
                                                     UInt32 timeoutMs);
    AsyncResult<DataValue> readDataValueAsync(const NodeId &node, TimestampsToReturn timestamps);
    void write(const WriteValue &value);
    array<StatusCode> writeService(span<const WriteValue> values);
    void writeDataValue(const NodeId &node, const DataValue &value);
    Result<void> tryWrite(const WriteValue &value);
    Result<array<StatusCode>> tryWriteService(span<const WriteValue> values);
    Result<void> tryWriteDataValue(const NodeId &node, const DataValue &value);
    Result<void> tryWriteValue(const NodeId &node, const Variant &value);
    AsyncResult<void> writeAsync(const WriteValue &value);
    AsyncResult<array<StatusCode>> writeAsync(span<const WriteValue> values);
    AsyncResult<void> writeDataValueAsync(const NodeId &node, const DataValue &value);

    // ---- Node handles and methods ----
    Node<Client> node(const ExpandedNodeId &id);
    Node<Client> node(const NodeId &id);
    Node<Client> node(const ExpandedNodeId &id, std::unique_ptr<NodeClass> nodeClass,
                      std::unique_ptr<QualifiedName> browseName);
    // Calls a method on an object through the Call service; a Bad service result or a reply that does not hold
    // exactly one result throws. The method's own Bad status is the CallResult's, not an exception.
    CallResult callMethod(const NodeId &object, const NodeId &method, span<const Variant> inputs);
    // One CallResult per result of the reply, in its order; a Bad service result throws.
    std::vector<CallResult> tryCallService(span<const CallMethodRequest> requests);
    AsyncResult<CallResult> callMethodAsync(const NodeId &object, const NodeId &method, span<const Variant> inputs);
    AsyncResult<std::vector<CallResult>> callMethodAsync(span<const CallMethodRequest> requests);

    // ---- Subscriptions and monitored items ----
    using SubscriptionStatusCallback = std::function<void(std::shared_ptr<Subscription>, HandleState)>;
    using ItemStatusCallback = std::function<void(std::shared_ptr<MonitoredItem>, HandleState, MonitoringMode)>;
    using DataChangeCallback = std::function<void(std::shared_ptr<DataChangeMonitoredItem>, const DataValue &)>;
    using EventCallback = std::function<void(std::shared_ptr<EventMonitoredItem>, const KeyValueMap &)>;
    std::shared_ptr<Subscription> createSubscription(const SubscriptionParameters &parameters, bool publishingEnabled,
                                                     SubscriptionStatusCallback statusCallback);
    std::shared_ptr<Subscription> createSubscription(double publishingInterval,
                                                     SubscriptionStatusCallback statusCallback);
    AsyncResult<std::shared_ptr<Subscription>> createSubscriptionAsync(const SubscriptionParameters &parameters,
                                                                       bool publishingEnabled,
                                                                       SubscriptionStatusCallback statusCallback);
    void registerSubscription(const std::shared_ptr<Subscription> &subscription);
    std::shared_ptr<Subscription> findSubscription(UInt32 subscriptionId);
    std::vector<std::shared_ptr<Subscription>> subscriptions();
    void unregisterSubscription(UInt32 subscriptionId);
    // An empty subscription uses (or creates) the client's default subscription at 500 ms.
    std::shared_ptr<DataChangeMonitoredItem> monitorDataChange(const ReadValueId &itemToMonitor,
                                                               const DataChangeSettings &settings,
                                                               TimestampsToReturn timestamps,
                                                               DataChangeCallback callback,
                                                               std::shared_ptr<Subscription> subscription,
                                                               MonitoringMode mode, ItemStatusCallback statusCallback);
    std::shared_ptr<DataChangeMonitoredItem> monitorDataChange(const NodeId &node, DataChangeCallback callback,
                                                               std::shared_ptr<Subscription> subscription,
                                                               const DataChangeSettings &settings,
                                                               ItemStatusCallback statusCallback);
    std::shared_ptr<EventMonitoredItem> monitorEvents(const ReadValueId &itemToMonitor, const EventFilter &filter,
                                                      EventCallback callback,
                                                      std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                                                      ItemStatusCallback statusCallback);
    std::shared_ptr<EventMonitoredItem> monitorEvents(const NodeId &node, EventCallback callback,
                                                      const EventFilter &filter,
                                                      std::shared_ptr<Subscription> subscription,
                                                      ItemStatusCallback statusCallback);
    // batchKey: the key the subscription's data-change batch callback reports the item's changes under.
    AsyncResult<std::shared_ptr<DataChangeMonitoredItem>>
    monitorDataChangeAsync(const ReadValueId &itemToMonitor, const DataChangeSettings &settings,
                           TimestampsToReturn timestamps, DataChangeCallback callback,
                           std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                           ItemStatusCallback statusCallback, UInt64 batchKey = 0);
    // Errors arrive as EventMonitoredItem::EventFilterException with the server's filter result.
    AsyncResult<std::shared_ptr<EventMonitoredItem>, EventFilterException>
    monitorEventsAsync(const ReadValueId &itemToMonitor, const EventFilter &filter, EventCallback callback,
                       std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                       ItemStatusCallback statusCallback);

private:
    friend struct Impl;
    friend class detail::ClientSelfRef;
    void attach() noexcept;
    AsyncResult<void> startConnectionOperation(std::int32_t target, const std::function<UA_StatusCode()> &call);
    void shutdownImpl() noexcept;

    std::unique_ptr<Impl> impl_;
};

#undef ZENK_SERVICE_MEMBERS

namespace detail {
// The CallResult of a single call's reply: a Bad service result, no result or more than one result throws.
CallResult singleCallResult(CallResponse &&response);
} // namespace detail

} // namespace zenk
