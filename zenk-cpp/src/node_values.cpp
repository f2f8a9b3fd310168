// Node handle values (Result and throwing forms), asynchronous attribute access, and zenk::NodeRef.
#include <zenk/node.hpp>
#include <zenk/server.hpp>

#include "client_impl.hpp"

#include <optional>

namespace zenk {

namespace {
// Implements value access for node handles and the lighter NodeRef, which holds an owner pointer
// and an id. Node's blocking calls check the node first and then go through a temporary NodeRef,
// which wraps the id in a stack request and passes it to the owner. Node's asynchronous calls
// check locality and node class, build the same requests and launch them through owner-specific
// helpers. NodeRef makes no such checks, so a wrong node class shows up there only as the answer
// to the request.
constexpr UA_StatusCode badServerIndexInvalid = 0x806A0000;
constexpr UA_StatusCode badNodeClassInvalid = 0x805F0000;
constexpr UA_StatusCode badNoData = 0x809B0000;
constexpr const char *readValueOperation = "ReadValue";
constexpr const char *writeValueOperation = "WriteValue";

std::string nodeText(const NodeId &id) { return id.toString().toStdString(); }

// Builds a read request with its own copy of the node id; fields other than the id and the
// attribute keep their initial state.
ReadValueId makeReadValueId(const NodeId &node, UInt32 attributeId) {
    ReadValueId id;
    detail::copyStackInto(&id.nodeId, static_cast<const UA_NodeId *>(&node), NodeId::dataType());
    id.attributeId = attributeId;
    return id;
}

// A WriteValue of a copy of the DataValue: value, status, timestamps, picoseconds and has-flags as given.
WriteValue makeWriteValue(const NodeId &node, UInt32 attributeId, const DataValue &value) {
    WriteValue wv;
    detail::copyStackInto(&wv.nodeId, static_cast<const UA_NodeId *>(&node), NodeId::dataType());
    wv.attributeId = attributeId;
    // The whole DataValue is copied, so the request does not depend on the caller's object.
    detail::copyStackInto(&wv.value, value.raw(), DataValue::dataType());
    return wv;
}

// The two owners name and shape their asynchronous calls differently; these overloads give the
// templates one spelling for both.
AsyncResult<DataValue> ownerReadAsync(Client &owner, const ReadValueId &id, TimestampsToReturn timestamps) {
    return owner.readAttributeAsync(id, timestamps);
}
AsyncResult<DataValue> ownerReadAsync(Server &owner, const ReadValueId &id, TimestampsToReturn timestamps) {
    return owner.readAsync(id, timestamps, 0);
}
AsyncResult<void> ownerWriteAsync(Client &owner, const WriteValue &value) { return owner.writeAsync(value); }
AsyncResult<void> ownerWriteAsync(Server &owner, const WriteValue &value) { return owner.writeAsync(value, 0); }

// Wraps a copy of the Variant with no status or timestamps supplied, so a value write does not ask
// to set them.
DataValue valueOnly(const Variant &value) { return DataValue(Variant(value)); }

// The checks of the value members that come back as Errors; the node-class read itself throws.
template <typename Owner>
std::optional<Error> valueRefusal(Node<Owner> &node, const char *operation) {
    const NodeId &id = node.id().nodeId;
    // Locality is tested before the class read, which would otherwise be tried on a node this
    // owner cannot reach.
    if (!node.isLocal())
        return Error(badServerIndexInvalid, "Remote node is not accessible through this owner", operation,
                     nodeText(id));
    NodeClass c = node.readNodeClass();
    if (c != NodeClass::Variable && c != NodeClass::VariableType)
        return Error(badNodeClassInvalid, "Attribute requires a Variable or VariableType", operation, nodeText(id));
    // An empty optional means the operation may go ahead.
    return std::nullopt;
}
} // namespace

// ---- NodeRef ----

template <typename Owner>
Result<DataValue> NodeRef<Owner>::tryRead(UInt32 attributeId, TimestampsToReturn timestamps) {
    return owner_->tryRead(makeReadValueId(id_, attributeId), timestamps);
}

// Reduces a DataValue to its Variant, testing in order for a failed read, a bad status in the
// answer and a missing value. A bad status wins even when a value came with it. An uncertain
// status passes, but the caller does not see it, because just the Variant is returned.
template <typename Owner>
Result<Variant> NodeRef<Owner>::readValue() {
    Result<DataValue> read = tryRead(UA_ATTRIBUTEID_VALUE, UA_TIMESTAMPSTORETURN_NEITHER);
    if (read.hasError()) return Result<Variant>(std::move(read.error()));
    DataValue &dv = read.value();
    if (dv.hasStatus && dv.status.isBad())
        return Result<Variant>(Error(dv.status, "NodeRef value read failed", readValueOperation, nodeText(id_)));
    if (!dv.hasValue)
        return Result<Variant>(Error(badNoData, "Value attribute has no value", readValueOperation, nodeText(id_)));
    // The DataValue belongs to the local result, so its Variant can be moved out without a copy.
    return Result<Variant>(std::move(dv.value));
}

// Sends the DataValue as given, including any status and timestamps; writeValue is the form that
// strips it down to the value.
template <typename Owner>
Result<void> NodeRef<Owner>::tryWrite(UInt32 attributeId, const DataValue &value) {
    return owner_->tryWrite(makeWriteValue(id_, attributeId, value));
}

template <typename Owner>
Result<void> NodeRef<Owner>::writeValue(const Variant &value) {
    return tryWrite(UA_ATTRIBUTEID_VALUE, valueOnly(value));
}

template <typename Owner>
AsyncResult<DataValue> NodeRef<Owner>::readAsync(UInt32 attributeId, TimestampsToReturn timestamps) {
    return ownerReadAsync(*owner_, makeReadValueId(id_, attributeId), timestamps);
}

template <typename Owner>
AsyncResult<void> NodeRef<Owner>::writeAsync(UInt32 attributeId, const DataValue &value) {
    return ownerWriteAsync(*owner_, makeWriteValue(id_, attributeId, value));
}

// Builds a full handle around the same owner with a fresh Impl. No node class is supplied, and the
// id is wrapped as an ExpandedNodeId from a plain local NodeId.
template <typename Owner>
Node<Owner> NodeRef<Owner>::toNode() const {
    return Node<Owner>(std::make_shared<typename Node<Owner>::Impl>(owner_), ExpandedNodeId(id_),
                       std::unique_ptr<NodeClass>(), nullptr, nullptr);
}

// ---- Node values ----

template <typename Owner>
Result<Variant> Node<Owner>::readValue() {
    // A refusal is returned as an Error, but valueRefusal reads the node class first and that read
    // can throw, so callers must be ready for both.
    if (auto refusal = valueRefusal(*this, readValueOperation)) return Result<Variant>(std::move(*refusal));
    return NodeRef<Owner>(owner(), id_.nodeId).readValue();
}

// Takes the same route as readValue, with the operation name changed so that a refusal tells which
// call was turned down.
template <typename Owner>
Result<void> Node<Owner>::writeValue(const Variant &value) {
    if (auto refusal = valueRefusal(*this, writeValueOperation)) return Result<void>(std::move(*refusal));
    return NodeRef<Owner>(owner(), id_.nodeId).writeValue(value);
}

// Both checks run before the request is built, so a refused read launches nothing. The pending
// result then passes through chainNodeRead.
template <typename Owner>
AsyncResult<DataValue> Node<Owner>::readAttributeAsync(UInt32 attributeId) {
    detail::requireLocalNode(*this);
    detail::requireAttributeNodeClass(*this, attributeId);
    ReadValueId id = makeReadValueId(id_.nodeId, attributeId);
    return detail::chainNodeRead(ownerReadAsync(owner(), id, UA_TIMESTAMPSTORETURN_NEITHER));
}

// Reuses the attribute read with its checks, then chains the step from DataValue to Variant.
template <typename Owner>
AsyncResult<Variant> Node<Owner>::readValueAsync() {
    return detail::chainNodeValue(readAttributeAsync(UA_ATTRIBUTEID_VALUE));
}

// The owner's result is returned directly, with no chained step as in the read.
template <typename Owner>
AsyncResult<void> Node<Owner>::writeAttributeAsync(UInt32 attributeId, const DataValue &value) {
    detail::requireLocalNode(*this);
    detail::requireAttributeNodeClass(*this, attributeId);
    WriteValue wv = makeWriteValue(id_.nodeId, attributeId, value);
    return ownerWriteAsync(owner(), wv);
}

template <typename Owner>
AsyncResult<void> Node<Owner>::writeValueAsync(const Variant &value) {
    return writeAttributeAsync(UA_ATTRIBUTEID_VALUE, valueOnly(value));
}

// NodeRef is instantiated as a whole because its members are defined above. Node is listed member
// by member, since this file defines just a part of it; a new Node member here needs a line of its
// own.
#define ZENK_NODE_VALUES(Owner)                                                                                        \
    template class NodeRef<Owner>;                                                                                     \
    template Result<Variant> Node<Owner>::readValue();                                                                 \
    template Result<void> Node<Owner>::writeValue(const Variant &);                                                    \
    template AsyncResult<DataValue> Node<Owner>::readAttributeAsync(UInt32);                                           \
    template AsyncResult<Variant> Node<Owner>::readValueAsync();                                                       \
    template AsyncResult<void> Node<Owner>::writeAttributeAsync(UInt32, const DataValue &);                            \
    template AsyncResult<void> Node<Owner>::writeValueAsync(const Variant &);
ZENK_NODE_VALUES(Client)
ZENK_NODE_VALUES(Server)
#undef ZENK_NODE_VALUES

} // namespace zenk
