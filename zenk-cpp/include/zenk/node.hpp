// zenk::Node<Owner>: a value handle naming one node of a client's server or of a hosted server, that never keeps
// its owner alive; zenk::NodeRef, a plain reference of an owner and a node id.
#pragma once

#include <zenk/attributes.hpp>
#include <zenk/browse_path.hpp>
#include <zenk/client.hpp>
#include <zenk/types.hpp>

#include <memory>
#include <vector>

namespace zenk {

class Server;

namespace detail {
template <typename Owner>
struct NodeOwnerContext {
    Owner *owner = nullptr;
};

template <typename Owner>
std::shared_ptr<NodeOwnerContext<Owner>> acquireNodeOwnerContext(Owner *owner);
// The owner is going away: every handle of it reports it gone from now on.
void detachNodeOwner(Client *owner);
void detachNodeOwner(Server *owner);
// The owner object moved: its handles follow it to the new address.
void transferNodeOwner(Client *from, Client *to) noexcept;
void transferNodeOwner(Server *from, Server *to) noexcept;
} // namespace detail

// Threading: handles are used on the thread that uses, moves and destroys their owner.
template <typename Owner>
class Node {
public:
    struct Impl {
        explicit Impl(Owner *owner) : context(detail::acquireNodeOwnerContext(owner)) {}
        std::shared_ptr<detail::NodeOwnerContext<Owner>> context;
    };
    struct MethodContextLookup {
        ExpandedNodeId start;
        array<RelativePathElement> path;
    };

    // Core constructor: std::invalid_argument "Node requires an owner" without an Impl; BadShutdown when gone.
    Node(std::shared_ptr<Impl> impl, ExpandedNodeId id, std::unique_ptr<NodeClass> nodeClass,
         std::unique_ptr<QualifiedName> browseName, std::unique_ptr<ExpandedNodeId> objectContext);
    // Lookup constructor: a handle found from another one, with its browse name and method context.
    Node(std::shared_ptr<Impl> impl, const ExpandedNodeId &id, const std::unique_ptr<QualifiedName> &browseName,
         std::unique_ptr<ExpandedNodeId> objectContext, std::shared_ptr<const MethodContextLookup> lookup);
    Node(const Node &other);
    Node(Node &&other) noexcept = default;
    Node &operator=(const Node &other);
    Node &operator=(Node &&other) noexcept = default;
    ~Node() = default;

    const ExpandedNodeId &id() const { return id_; }
    bool isLocal() const noexcept { return id_.isLocal(); }
    const NodeClass *cachedNodeClass() const { return cachedNodeClass_.get(); }
    const QualifiedName *cachedBrowseName() const { return cachedBrowseName_.get(); }
    const ExpandedNodeId *objectContext() const { return objectContext_.get(); }
    const std::shared_ptr<const MethodContextLookup> &methodContextLookup() const { return methodContextLookup_; }
    const std::shared_ptr<Impl> &impl() const { return impl_; }

    // Throws BadShutdown "Node owner no longer exists" when the owner is gone.
    Owner &owner() const;
    NodeClass readNodeClass();
    // ---- Attribute accessors: blocking; a failed read or write throws StatusCodeException ----
    QualifiedName readBrowseName();
    void writeBrowseName(const QualifiedName &name);
    LocalizedText readDisplayName();
    void writeDisplayName(const LocalizedText &text);
    LocalizedText readDescription();
    void writeDescription(const LocalizedText &text);
    UInt32 readWriteMask();
    void writeWriteMask(UInt32 mask);
    UInt32 readUserWriteMask();
    void writeUserWriteMask(UInt32 mask);
    bool readIsAbstract();
    void writeIsAbstract(bool value);
    bool readSymmetric();
    void writeSymmetric(bool value);
    LocalizedText readInverseName();
    void writeInverseName(const LocalizedText &text);
    bool readContainsNoLoops();
    void writeContainsNoLoops(bool value);
    UA_Byte readEventNotifier();
    void writeEventNotifier(UA_Byte value);
    DataValue readDataValue();
    void writeDataValue(const DataValue &value);
    NodeId readDataType();
    void writeDataType(const NodeId &type);
    Int32 readValueRank();
    void writeValueRank(Int32 rank);
    array<UInt32> readArrayDimensions();
    void writeArrayDimensions(span<const UInt32> dimensions);
    UA_Byte readAccessLevel();
    void writeAccessLevel(UA_Byte level);
    UA_Byte readUserAccessLevel();
    void writeUserAccessLevel(UA_Byte level);
    double readMinimumSamplingInterval();
    void writeMinimumSamplingInterval(double interval);
    bool readHistorizing();
    void writeHistorizing(bool value);
    bool readExecutable();
    void writeExecutable(bool value);
    bool readUserExecutable();
    void writeUserExecutable(bool value);
    // DataTypeDefinition as read, unconverted.
    Variant readDataTypeDefinition();
    // Entries must be decoded RolePermissionType objects: BadTypeMismatch "<Attribute> entry has wrong type".
    array<RolePermissionType> readRolePermissions();
    void writeRolePermissions(span<const RolePermissionType> permissions);
    array<RolePermissionType> readUserRolePermissions();
    UInt16 readAccessRestrictions();
    void writeAccessRestrictions(UInt16 restrictions);
    UInt32 readAccessLevelEx();
    void writeAccessLevelEx(UInt32 level);

    // ---- Values: failures come back as Errors, except those of the node-class read and the owner lookup ----
    Result<Variant> readValue();
    Result<void> writeValue(const Variant &value);
    Variant value() { return readValue().value(); }
    void setValue(const Variant &value) { writeValue(value).value(); }
    // ---- Asynchronous attribute access: the checks throw at the call; what follows arrives in the result ----
    // A DataValue with a Bad status becomes its Error; one without a value is passed on.
    AsyncResult<DataValue> readAttributeAsync(UInt32 attributeId);
    // As readAttributeAsync of Value, and a DataValue without a value becomes BadNoData.
    AsyncResult<Variant> readValueAsync();
    AsyncResult<void> writeAttributeAsync(UInt32 attributeId, const DataValue &value);
    AsyncResult<void> writeValueAsync(const Variant &value);

    // ---- Navigation: the locality check and the owner lookup throw from the call ----
    // The one child or path target: BadNoMatch "Node lookup returned no match", BadTooManyMatches for several.
    Node browseChild(const QualifiedName &browseName) { return child(browseName); }
    Node browseChild(const RelativePath &path) {
        return child(span<const RelativePathElement>(path.data(), path.size()));
    }
    AsyncResult<Node> browseChildAsync(const QualifiedName &browseName);
    AsyncResult<Node> browseChildAsync(const RelativePath &path);
    array<ExpandedNodeId> translateBrowsePath(const QualifiedName &browseName);
    array<ExpandedNodeId> translateBrowsePath(const std::vector<QualifiedName> &names);
    array<ExpandedNodeId> translateBrowsePath(span<const QualifiedName> names);
    array<ExpandedNodeId> translateBrowsePath(const RelativePath &path);
    // The relative-path text notation; a text that does not parse throws "RelativePath parsing failed".
    array<ExpandedNodeId> translateBrowsePath(const String &text);
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(const QualifiedName &browseName);
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(const std::vector<QualifiedName> &names);
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(span<const QualifiedName> names);
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(const RelativePath &path);
    AsyncResult<array<ExpandedNodeId>> translateBrowsePathAsync(const String &text);
    // The type definition (the supertype of a type node); a Method or View has none.
    NodeId typeDefinition();
    // A DataType's structure definition: BadTypeMismatch "DataTypeDefinition is not a StructureDefinition".
    StructureDefinition structureDefinition();

    std::vector<Node> children(const QualifiedName &browseName);
    std::vector<Node> children(span<const RelativePathElement> path);
    Node child(const QualifiedName &browseName);
    Node child(span<const RelativePathElement> path);

    CallResult call(const Node &object);
    CallResult call(const Node &object, const std::vector<Variant> &inputs);
    CallResult call(const Node &object, span<const Variant> inputs);
    CallResult call();
    CallResult call(const std::vector<Variant> &inputs);
    CallResult call(span<const Variant> inputs);
    // The object resolution blocks as in call; the call's own outcome arrives in the result.
    AsyncResult<CallResult> callAsync(const Node &object);
    AsyncResult<CallResult> callAsync(const Node &object, const std::vector<Variant> &inputs);
    AsyncResult<CallResult> callAsync(const Node &object, span<const Variant> inputs);
    AsyncResult<CallResult> callAsync();
    AsyncResult<CallResult> callAsync(const std::vector<Variant> &inputs);
    AsyncResult<CallResult> callAsync(span<const Variant> inputs);

private:
    // The object a method handle was reached under: its object context, or the path one step short.
    Node resolveMethodObject();

    std::shared_ptr<Impl> impl_;
    ExpandedNodeId id_;
    std::unique_ptr<NodeClass> cachedNodeClass_;
    std::unique_ptr<QualifiedName> cachedBrowseName_;
    std::unique_ptr<ExpandedNodeId> objectContext_;
    std::shared_ptr<const MethodContextLookup> methodContextLookup_;
};

namespace detail {
template <typename Owner>
void requireLocalNode(const Node<Owner> &node);
template <typename Owner>
void requireAttributeNodeClass(Node<Owner> &node, UInt32 attributeId);
template <typename Owner>
Node<Owner> requireSingleNode(std::vector<Node<Owner>> &&nodes);
DataValue readNodeAttribute(Client &owner, const NodeId &node, UInt32 attributeId);
DataValue readNodeAttribute(Server &owner, const NodeId &node, UInt32 attributeId);
template <typename T, typename Owner>
T readNodeAttributeAs(Owner &owner, const NodeId &node, UInt32 attributeId);
void writeNodeAttribute(Client &owner, const NodeId &node, UInt32 attributeId, Variant &&value);
void writeNodeAttribute(Server &owner, const NodeId &node, UInt32 attributeId, Variant &&value);
AsyncResult<DataValue> chainNodeRead(AsyncResult<DataValue> &&source);
AsyncResult<Variant> chainNodeValue(AsyncResult<DataValue> &&source);
template <typename Owner>
AsyncResult<Node<Owner>> chainNodeLookup(AsyncResult<array<ExpandedNodeId>> &&source, const Node<Owner> &start,
                                         const QualifiedName &browseName);
template <typename Owner>
AsyncResult<Node<Owner>> chainNodeLookup(AsyncResult<array<ExpandedNodeId>> &&source, const Node<Owner> &start,
                                         array<RelativePathElement> &&path);
} // namespace detail

// A lightweight reference of an owner and a node id for reads and writes. It neither checks nor extends the
// owner's life: use it only while the owner lives (a Node is the form that survives its owner).
template <typename Owner>
class NodeRef {
public:
    NodeRef(Owner &owner, NodeId id) : owner_(&owner), id_(std::move(id)) {}

    Owner &owner() const { return *owner_; }
    const NodeId &id() const { return id_; }

    // A DataValue with a Bad status is a value here; only the read's own failure is an Error.
    Result<DataValue> tryRead(UInt32 attributeId, TimestampsToReturn timestamps);
    DataValue read(UInt32 attributeId, TimestampsToReturn timestamps) {
        return tryRead(attributeId, timestamps).value();
    }
    // The Value: a Bad DataValue status is "NodeRef value read failed", a missing value BadNoData.
    Result<Variant> readValue();
    Variant value() { return readValue().value(); }
    // Sends the DataValue with its status, timestamps and has-flags exactly as given.
    Result<void> tryWrite(UInt32 attributeId, const DataValue &value);
    void write(UInt32 attributeId, const DataValue &value) { tryWrite(attributeId, value).value(); }
    // Sends a DataValue that holds only the value.
    Result<void> writeValue(const Variant &value);
    void setValue(const Variant &value) { writeValue(value).value(); }
    // The owner's asynchronous read and write, unchanged: no checks and no status conversion.
    AsyncResult<DataValue> readAsync(UInt32 attributeId, TimestampsToReturn timestamps);
    AsyncResult<void> writeAsync(UInt32 attributeId, const DataValue &value);
    // A registered handle of the same owner and node id, without hints.
    Node<Owner> toNode() const;

private:
    Owner *owner_;
    NodeId id_;
};

extern template class Node<Client>;
extern template class Node<Server>;
extern template class NodeRef<Client>;
extern template class NodeRef<Server>;

} // namespace zenk
