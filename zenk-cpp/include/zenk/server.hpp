// zenk::Server: owner of one stack server, its lifecycle and everything the stack calls back into.
#pragma once

#include <zenk/array.hpp>
#include <zenk/async_result.hpp>
#include <zenk/browse_path.hpp>
#include <zenk/client.hpp>
#include <zenk/node_attributes.hpp>
#include <zenk/server_config.hpp>
#include <zenk/server_monitoring.hpp>
#include <zenk/services.hpp>
#include <zenk/status.hpp>
#include <zenk/types.hpp>

#include <ua/server.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace zenk {

class Server;

using Argument = detail::StackValue<UA_Argument, UA_TYPES_ARGUMENT>;

// Constructor, destructor and auxiliary (post-constructor) callbacks of an object or variable type.
struct NodeTypeLifecycle {
    using Constructor =
        std::function<StatusCode(Server &, const NodeId &sessionId, void *sessionContext, const NodeId &typeId,
                                 void *typeContext, const NodeId &nodeId, void **nodeContext)>;
    using Destructor = std::function<void(Server &, const NodeId &sessionId, void *sessionContext, const NodeId &typeId,
                                          void *typeContext, const NodeId &nodeId, void **nodeContext)>;
    Constructor constructor;
    Destructor destructor;
    Constructor auxiliary;
};

// The optional part of addMethod.
struct MethodNodeOptions {
    NodeId requestedNodeId;
    void *nodeContext = nullptr;
    NodeId inputArgumentsRequestedNodeId;
    NodeId *inputArgumentsNodeId = nullptr;
    NodeId outputArgumentsRequestedNodeId;
    NodeId *outputArgumentsNodeId = nullptr;
    MethodNodeOptions() = default;
    MethodNodeOptions(NodeId requested, void *context = nullptr)
        : requestedNodeId(std::move(requested)), nodeContext(context) {}
};

// Threading: no thread of its own. Stack callbacks run on the thread that drives the server, with the service
// lock held; MethodCall::complete and the asynchronous results may come from any thread.
// Lifetime: move-only; the implementation keeps its address, so callbacks follow the object when it moves.
class Server {
public:
    struct Impl;
    class MethodCall;
    using MethodCallback = std::function<void(Server &, MethodCall, span<const Variant>)>;

    explicit Server(ServerConfig &&config);
    Server();
    explicit Server(const ByteString &jsonConfig);
    explicit Server(UA_Server *adopted); // takes ownership of a stack server
    Server(Server &&other) noexcept;
    Server &operator=(Server &&other) noexcept;
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    ~Server();

    // ---- lifecycle ----
    void startup();
    void run(const volatile bool &running);
    UA_UInt16 runIterate(bool waitInternal);
    void runUntilInterrupt();
    void shutdown();
    // Puts the stopped server on a standalone Asio event loop of the borrowed I/O context. Throws
    // std::logic_error once started, std::runtime_error when moved from, and what the install throws.
    void configureAsioEventLoop(::asio::io_context &ioContext, const AsioEventLoopOptions &options);
    UA_Server *handle() const noexcept;
    UA_LifecycleState lifecycleState() const;
    void lock();
    void unlock();
    ServerConfig &config();

    // ---- timed callbacks, namespaces, asynchronous results ----
    UA_UInt64 addRepeatedCallback(std::function<void()> callback, UA_Double intervalMs);
    UA_UInt64 addTimedCallback(std::function<void()> callback, DateTime date);
    void changeRepeatedCallbackInterval(UA_UInt64 id, UA_Double intervalMs);
    void removeCallback(UA_UInt64 id) noexcept;
    String namespaceByIndex(std::size_t index);
    std::size_t namespaceByName(const String &uri);
    UA_UInt16 addNamespace(const char *uri);
    const UA_DataType *findDataType(const NodeId &typeId);
    void registerHistorizingNode(const NodeId &nodeId, const HistorizingNodeSettings &settings);
    void setAsyncReadResult(void *context, const DataValue &result);
    void setAsyncWriteResult(void *context, StatusCode result);
    void setAsyncOperationCancellation(void *context, std::function<void()> handler);

    // ---- attribute access ----
    // Start one local read or write; the result is ready at return when the stack finishes at once, otherwise
    // it completes from the server's event loop. Cancelling abandons the operation (BadOperationAbandoned) while
    // the server lives. A read's own outcome travels inside its DataValue.
    AsyncResult<DataValue> readAsync(const ReadValueId &item, UA_TimestampsToReturn timestamps, UInt32 timeoutMs);
    AsyncResult<void> writeAsync(const WriteValue &item, UInt32 timeoutMs);
    Result<DataValue> tryRead(const ReadValueId &item, UA_TimestampsToReturn timestamps);
    DataValue read(const ReadValueId &item, UA_TimestampsToReturn timestamps);
    Result<void> tryWrite(const WriteValue &item);
    void write(const WriteValue &item);
    Result<array<DataValue>> tryReadService(span<const ReadValueId> items, UA_TimestampsToReturn timestamps);
    array<DataValue> readService(span<const ReadValueId> items, UA_TimestampsToReturn timestamps);
    Result<array<StatusCode>> tryWriteService(span<const WriteValue> items);
    array<StatusCode> writeService(span<const WriteValue> items);
    Result<Variant> tryReadValue(const NodeId &id);
    Variant readValue(const NodeId &id);
    Result<DataValue> tryReadDataValue(const NodeId &id, UA_TimestampsToReturn timestamps);
    DataValue readDataValue(const NodeId &id, UA_TimestampsToReturn timestamps);
    Result<void> tryWriteValue(const NodeId &id, const Variant &value);
    void writeValue(const NodeId &id, const Variant &value);
    Result<void> tryWriteDataValue(const NodeId &id, const DataValue &value);
    void writeDataValue(const NodeId &id, const DataValue &value);

    NodeId readNodeId(const NodeId &id);
    UA_NodeClass readNodeClass(const NodeId &id);
    QualifiedName readBrowseName(const NodeId &id);
    LocalizedText readDisplayName(const NodeId &id);
    LocalizedText readDescription(const NodeId &id);
    UA_UInt32 readWriteMask(const NodeId &id);
    bool readIsAbstract(const NodeId &id);
    bool readSymmetric(const NodeId &id);
    LocalizedText readInverseName(const NodeId &id);
    bool readContainsNoLoops(const NodeId &id);
    UA_Byte readEventNotifier(const NodeId &id);
    NodeId readDataType(const NodeId &id);
    UA_Int32 readValueRank(const NodeId &id);
    array<UA_UInt32> readArrayDimensions(const NodeId &id);
    UA_Byte readAccessLevel(const NodeId &id);
    UA_Double readMinimumSamplingInterval(const NodeId &id);
    bool readHistorizing(const NodeId &id);
    bool readExecutable(const NodeId &id);
    UA_UInt32 readAccessLevelEx(const NodeId &id);
    void writeBrowseName(const NodeId &id, const QualifiedName &value);
    void writeDisplayName(const NodeId &id, const LocalizedText &value);
    void writeDescription(const NodeId &id, const LocalizedText &value);
    void writeWriteMask(const NodeId &id, UA_UInt32 value);
    void writeIsAbstract(const NodeId &id, bool value);
    void writeInverseName(const NodeId &id, const LocalizedText &value);
    void writeEventNotifier(const NodeId &id, UA_Byte value);
    void writeDataType(const NodeId &id, const NodeId &value);
    void writeValueRank(const NodeId &id, UA_Int32 value);
    void writeArrayDimensions(const NodeId &id, span<const UA_UInt32> value);
    void writeAccessLevel(const NodeId &id, UA_Byte value);
    void writeMinimumSamplingInterval(const NodeId &id, UA_Double value);
    void writeHistorizing(const NodeId &id, bool value);
    void writeExecutable(const NodeId &id, bool value);
    void writeAccessLevelEx(const NodeId &id, UA_UInt32 value);

    // ---- browsing and browse paths: synchronous; a Bad status throws "<operation> failed" ----
    BrowseResult browse(const BrowseDescription &description, UInt32 maxReferences);
    BrowseResult browseNext(bool releaseContinuationPoint, const ByteString &continuationPoint);
    array<ExpandedNodeId> browseRecursive(const BrowseDescription &description);
    BrowsePathResult browseSimplifiedBrowsePath(const NodeId &origin, span<const QualifiedName> browsePath);
    // Sends nothing; pages come from browse and browseNext as the cursor is iterated. The server detaches the
    // cursor when it goes away; destroying the cursor releases a continuation point it still holds.
    BrowseCursor browseCursor(BrowseDescription description, BrowseOptions options);
    // Both directions, local targets only; a Bad status of the callback stops with "child-node iteration aborted".
    void forEachChildNodeCall(const NodeId &parentId, std::function<StatusCode(NodeId, bool, NodeId)> callback);
    BrowsePathResult translateBrowsePathToNodeIds(const BrowsePath &browsePath);
    array<ExpandedNodeId> translateBrowsePath(const BrowsePath &browsePath);
    array<ExpandedNodeId> translateBrowsePath(const NodeId &start, span<const QualifiedName> names);
    array<ExpandedNodeId> translateBrowsePath(const NodeId &start, const std::vector<QualifiedName> &names);
    array<ExpandedNodeId> translateBrowsePath(const String &text);
    // Translated at once: a ready result holding the targets or the translation's Error. Building or parsing
    // the path throws from the call.
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(const BrowsePath &browsePath);
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(const NodeId &start, span<const QualifiedName> names);
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(const String &text);
    // One result per path, each with its own status; a Bad service result throws.
    array<BrowsePathResult> translateBrowsePathsToNodeIds(span<const BrowsePath> browsePaths);

    // ---- node handles ----
    Node<Server> node(const NodeId &id);
    Node<Server> node(const ExpandedNodeId &id);

    // ---- node management ----
    NodeId addObjectNode(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                         const ObjectAttributes &attributes, const NodeId &typeDefinition,
                         const NodeId &requested = NodeId());
    Result<NodeId> tryAddVariableNode(const NodeId &parent, const NodeId &referenceType,
                                      const QualifiedName &browseName, const VariableAttributes &attributes,
                                      const NodeId &typeDefinition, const NodeId &requested = NodeId());
    NodeId addVariableNode(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                           const VariableAttributes &attributes, const NodeId &typeDefinition,
                           const NodeId &requested = NodeId());
    NodeId addVariableTypeNode(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                               const VariableTypeAttributes &attributes, const NodeId &typeDefinition,
                               const NodeId &requested = NodeId());
    NodeId addObjectTypeNode(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                             const ObjectTypeAttributes &attributes, const NodeId &requested = NodeId());
    NodeId addReferenceTypeNode(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                                const ReferenceTypeAttributes &attributes, const NodeId &requested = NodeId());
    NodeId addDataTypeNode(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                           const DataTypeAttributes &attributes, const NodeId &requested = NodeId());
    NodeId addViewNode(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                       const ViewAttributes &attributes, const NodeId &requested = NodeId());
    NodeId addNodeRawBegin(UA_NodeClass nodeClass, const NodeId &parent, const NodeId &referenceType,
                           const QualifiedName &browseName, const NodeId &typeDefinition, const void *attributes,
                           const UA_DataType *attributeType, void *nodeContext, const NodeId &requested = NodeId());
    void addNodeRawFinish(const NodeId &id);
    void addDataType(const NodeId &typeId, const UA_DataType *type);
    void addDataTypeFromDescription(const ExtensionObject &description);
    const UA_DataTypeArray *customDataTypes();
    Result<void> tryLoadNodeset(const ByteString &document);
    void loadNodeset(const ByteString &document);
    void *nodeContext(const NodeId &id);
    void setNodeContext(const NodeId &id, void *context);
    void setVariableNodeDynamic(const NodeId &id, bool dynamic);
    void setNodeTypeLifecycle(const NodeId &typeId, NodeTypeLifecycle lifecycle);

    // ---- methods ----
    NodeId addMethod(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                     const MethodAttributes &attributes, MethodCallback callback, span<const Argument> inputs,
                     span<const Argument> outputs, MethodNodeOptions options = MethodNodeOptions());
    MethodCallback methodNodeCallback(const NodeId &methodId);
    void setMethodNodeCallback(const NodeId &methodId, MethodCallback callback);

    // ---- calls of the server's own methods ----
    CallResult call(const CallMethodRequest &request);
    CallResult callMethod(const NodeId &objectId, const NodeId &methodId, span<const Variant> inputs);
    std::vector<CallResult> callService(const array<CallMethodRequest> &requests);
    AsyncResult<CallResult> callMethodAsync(const CallMethodRequest &request, UA_UInt32 timeoutMs);

    // ---- local monitored items and events ----
    std::shared_ptr<LocalDataChangeMonitoredItem>
    createLocalDataChangeMonitoredItem(const ReadValueId &item, DataChangeSettings settings,
                                       UA_TimestampsToReturn timestamps,
                                       LocalDataChangeMonitoredItem::Callback callback, MonitoringMode mode,
                                       LocalMonitoredItem::StatusCallback statusCallback = nullptr);
    // The Value of the node, both timestamps, reporting.
    std::shared_ptr<LocalDataChangeMonitoredItem>
    createLocalDataChangeMonitoredItem(NodeId nodeId, LocalDataChangeMonitoredItem::Callback callback,
                                       DataChangeSettings settings = DataChangeSettings(),
                                       LocalMonitoredItem::StatusCallback statusCallback = nullptr);
    std::shared_ptr<LocalEventMonitoredItem>
    createLocalEventMonitoredItem(const ReadValueId &item, const EventFilter &filter,
                                  LocalEventMonitoredItem::Callback callback, MonitoringMode mode,
                                  LocalMonitoredItem::StatusCallback statusCallback = nullptr);
    // The EventNotifier of the node, reporting.
    std::shared_ptr<LocalEventMonitoredItem>
    createLocalEventMonitoredItem(NodeId nodeId, LocalEventMonitoredItem::Callback callback, const EventFilter &filter,
                                  LocalMonitoredItem::StatusCallback statusCallback = nullptr);
    void deleteLocalMonitoredItem(UA_UInt32 monitoredItemId);
    std::shared_ptr<LocalMonitoredItem> findLocalMonitoredItem(UA_UInt32 monitoredItemId);
    std::vector<std::shared_ptr<LocalMonitoredItem>> localMonitoredItems();
    void createEvent(const EventDescription &description, ByteString *eventId = nullptr);
    void createEvent(const NodeId &sourceNode, const NodeId &eventType, UA_UInt16 severity,
                     const LocalizedText &message, const UA_KeyValueMap *eventFields = nullptr,
                     const NodeId *eventInstance = nullptr, ByteString *eventId = nullptr);

private:
    friend class LocalMonitoredItem;
    friend struct LocalMonitoringAccess;
    void eraseLocalMonitoredItem(UA_UInt32 monitoredItemId) noexcept;
    Impl &impl() const;
    static void attachStackServer(Impl &impl);
    std::shared_ptr<Impl> impl_;
};

// One invocation of a method callback; copies share it. The call ends with exactly one result.
class Server::MethodCall {
public:
    struct State;
    MethodCall() = default;
    explicit MethodCall(std::shared_ptr<State> state) noexcept;
    MethodCall(const MethodCall &other) noexcept;
    MethodCall(MethodCall &&other) noexcept;
    MethodCall &operator=(const MethodCall &other) noexcept;
    MethodCall &operator=(MethodCall &&other) noexcept;
    ~MethodCall();

    bool complete(array<Variant> outputs, StatusCode status);
    bool complete(StatusCode status) { return complete(array<Variant>(), status); }
    bool isPending() const;
    bool isCancelled() const;
    const NodeId &sessionId() const;
    void *sessionContext() const;
    const NodeId &methodId() const;
    void *methodContext() const;
    const NodeId &objectId() const;
    void *objectContext() const;

private:
    void release() noexcept;
    const State &state() const;
    std::shared_ptr<State> state_;
};

// Holds the service lock for a scope.
namespace detail {
class ServerLockGuard {
public:
    explicit ServerLockGuard(Server *server) : server_(server) { server_->lock(); }
    ~ServerLockGuard() { server_->unlock(); }
    ServerLockGuard(const ServerLockGuard &) = delete;
    ServerLockGuard &operator=(const ServerLockGuard &) = delete;

private:
    Server *server_;
};

// The registry of live stack servers. A lookup keeps the implementation alive while the caller uses it.
void registerServerInstance(const std::shared_ptr<Server::Impl> &impl);
void unregisterServerInstance(const Server::Impl &impl) noexcept;
std::shared_ptr<Server::Impl> findServerInstance(UA_Server *server);
Server *serverFromHandle(UA_Server *server) noexcept;
} // namespace detail

} // namespace zenk
