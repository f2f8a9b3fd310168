// zenk::Server: attribute access and node management of the server's own address space.
#include "server_impl.hpp"

#include <cstring>
#include <new>

namespace zenk {

namespace {

std::string idText(const UA_NodeId &id) { return NodeId(id).toString().toStdString(); }

// Takes over a DataValue the stack returned.
DataValue adoptDataValue(UA_DataValue &value) {
    DataValue out;
    std::memcpy(static_cast<void *>(out.raw()), &value, sizeof(UA_DataValue));
    std::memset(&value, 0, sizeof(UA_DataValue));
    return out;
}

} // namespace

// ---- single items and value shortcuts ----

Result<DataValue> Server::tryRead(const ReadValueId &item, UA_TimestampsToReturn timestamps) {
    UA_DataValue raw = UA_Server_read(impl().stack, &item, timestamps);
    DataValue value = adoptDataValue(raw);
    if (value.hasStatus && value.status.isBad()) return Error(value.status, "Read failed", "Read", idText(item.nodeId));
    return value;
}

DataValue Server::read(const ReadValueId &item, UA_TimestampsToReturn timestamps) {
    return tryRead(item, timestamps).value();
}

Result<void> Server::tryWrite(const WriteValue &item) {
    UA_StatusCode status = UA_Server_write(impl().stack, &item);
    if (UA_StatusCode_isBad(status)) return Error(status, "Write failed", "Write", idText(item.nodeId));
    return Result<void>();
}

void Server::write(const WriteValue &item) { tryWrite(item).value(); }

Result<DataValue> Server::tryReadDataValue(const NodeId &id, UA_TimestampsToReturn timestamps) {
    ReadValueId item;
    UA_NodeId_copy(&id, &item.nodeId);
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    return tryRead(item, timestamps);
}

DataValue Server::readDataValue(const NodeId &id, UA_TimestampsToReturn timestamps) {
    return tryReadDataValue(id, timestamps).value();
}

Result<Variant> Server::tryReadValue(const NodeId &id) {
    Variant value;
    UA_StatusCode status = UA_Server_readValue(impl().stack, id, &value);
    if (UA_StatusCode_isBad(status)) return Error(status, "Value read failed", "ReadValue", idText(id));
    return value;
}

Variant Server::readValue(const NodeId &id) { return tryReadValue(id).value(); }

Result<void> Server::tryWriteValue(const NodeId &id, const Variant &value) {
    UA_StatusCode status = UA_Server_writeValue(impl().stack, id, value);
    if (UA_StatusCode_isBad(status)) return Error(status, "Value write failed", "WriteValue", idText(id));
    return Result<void>();
}

void Server::writeValue(const NodeId &id, const Variant &value) { tryWriteValue(id, value).value(); }

Result<void> Server::tryWriteDataValue(const NodeId &id, const DataValue &value) {
    UA_StatusCode status = UA_Server_writeDataValue(impl().stack, id, *value.raw());
    if (UA_StatusCode_isBad(status)) return Error(status, "DataValue write failed", "WriteDataValue", idText(id));
    return Result<void>();
}

void Server::writeDataValue(const NodeId &id, const DataValue &value) { tryWriteDataValue(id, value).value(); }

// ---- services over lists ----

Result<array<DataValue>> Server::tryReadService(span<const ReadValueId> items, UA_TimestampsToReturn timestamps) {
    ReadRequest request;
    request.maxAge = 0.0;
    request.timestampsToReturn = timestamps;
    request.nodesToRead = detail::copyArray<ReadValueId>(items.data(), items.size());
    request.nodesToReadSize = items.size();
    UA_ReadResponse response;
    UA_ReadResponse_init(&response);
    {
        detail::ServerLockGuard guard(this);
        UA_Server_processServiceRequest(impl().stack, &UA_TYPES[UA_TYPES_READREQUEST], &request,
                                        &UA_TYPES[UA_TYPES_READRESPONSE], &response);
    }
    UA_StatusCode service = response.responseHeader.serviceResult;
    array<DataValue> results(reinterpret_cast<DataValue *>(response.results), response.resultsSize);
    response.results = nullptr;
    response.resultsSize = 0;
    UA_ReadResponse_clear(&response);
    if (UA_StatusCode_isBad(service)) return Error(service, "Read service failed", "Read", "");
    return results;
}

array<DataValue> Server::readService(span<const ReadValueId> items, UA_TimestampsToReturn timestamps) {
    return tryReadService(items, timestamps).value();
}

Result<array<StatusCode>> Server::tryWriteService(span<const WriteValue> items) {
    WriteRequest request;
    request.nodesToWrite = detail::copyArray<WriteValue>(items.data(), items.size());
    request.nodesToWriteSize = items.size();
    UA_WriteResponse response;
    UA_WriteResponse_init(&response);
    {
        detail::ServerLockGuard guard(this);
        UA_Server_processServiceRequest(impl().stack, &UA_TYPES[UA_TYPES_WRITEREQUEST], &request,
                                        &UA_TYPES[UA_TYPES_WRITERESPONSE], &response);
    }
    UA_StatusCode service = response.responseHeader.serviceResult;
    array<StatusCode> results(reinterpret_cast<StatusCode *>(response.results), response.resultsSize);
    response.results = nullptr;
    response.resultsSize = 0;
    UA_WriteResponse_clear(&response);
    if (UA_StatusCode_isBad(service)) return Error(service, "Write service failed", "Write", "");
    return results;
}

array<StatusCode> Server::writeService(span<const WriteValue> items) { return tryWriteService(items).value(); }

// ---- typed attributes ----

#define ZENK_READ_OWNED(Name, Attr, Cpp, S, Index)                                                                     \
    Cpp Server::read##Name(const NodeId &id) {                                                                         \
        S raw;                                                                                                         \
        std::memset(&raw, 0, sizeof(raw));                                                                             \
        throwIfBad(__UA_Server_read(impl().stack, &id, Attr, &raw), "read" #Name " failed");                           \
        Cpp out(raw);                                                                                                  \
        UA_clear(&raw, &UA_TYPES[Index]);                                                                              \
        return out;                                                                                                    \
    }
#define ZENK_READ_PLAIN(Name, Attr, Cpp, S)                                                                            \
    Cpp Server::read##Name(const NodeId &id) {                                                                         \
        S raw{};                                                                                                       \
        throwIfBad(__UA_Server_read(impl().stack, &id, Attr, &raw), "read" #Name " failed");                           \
        return static_cast<Cpp>(raw);                                                                                  \
    }
#define ZENK_WRITE(Name, Attr, Cpp, S, Index)                                                                          \
    void Server::write##Name(const NodeId &id, Cpp value) {                                                            \
        const S raw = static_cast<S>(value);                                                                           \
        throwIfBad(__UA_Server_write(impl().stack, &id, Attr, &UA_TYPES[Index], &raw), "write" #Name " failed");       \
    }
#define ZENK_WRITE_REF(Name, Attr, Cpp, Index)                                                                         \
    void Server::write##Name(const NodeId &id, const Cpp &value) {                                                     \
        throwIfBad(__UA_Server_write(impl().stack, &id, Attr, &UA_TYPES[Index], value.raw()),                          \
                   "write" #Name " failed");                                                                           \
    }

ZENK_READ_OWNED(NodeId, UA_ATTRIBUTEID_NODEID, NodeId, UA_NodeId, UA_TYPES_NODEID)
ZENK_READ_PLAIN(NodeClass, UA_ATTRIBUTEID_NODECLASS, UA_NodeClass, UA_NodeClass)
ZENK_READ_OWNED(BrowseName, UA_ATTRIBUTEID_BROWSENAME, QualifiedName, UA_QualifiedName, UA_TYPES_QUALIFIEDNAME)
ZENK_READ_OWNED(DisplayName, UA_ATTRIBUTEID_DISPLAYNAME, LocalizedText, UA_LocalizedText, UA_TYPES_LOCALIZEDTEXT)
ZENK_READ_OWNED(Description, UA_ATTRIBUTEID_DESCRIPTION, LocalizedText, UA_LocalizedText, UA_TYPES_LOCALIZEDTEXT)
ZENK_READ_PLAIN(WriteMask, UA_ATTRIBUTEID_WRITEMASK, UA_UInt32, UA_UInt32)
ZENK_READ_PLAIN(IsAbstract, UA_ATTRIBUTEID_ISABSTRACT, bool, UA_Boolean)
ZENK_READ_PLAIN(Symmetric, UA_ATTRIBUTEID_SYMMETRIC, bool, UA_Boolean)
ZENK_READ_OWNED(InverseName, UA_ATTRIBUTEID_INVERSENAME, LocalizedText, UA_LocalizedText, UA_TYPES_LOCALIZEDTEXT)
ZENK_READ_PLAIN(ContainsNoLoops, UA_ATTRIBUTEID_CONTAINSNOLOOPS, bool, UA_Boolean)
ZENK_READ_PLAIN(EventNotifier, UA_ATTRIBUTEID_EVENTNOTIFIER, UA_Byte, UA_Byte)
ZENK_READ_OWNED(DataType, UA_ATTRIBUTEID_DATATYPE, NodeId, UA_NodeId, UA_TYPES_NODEID)
ZENK_READ_PLAIN(ValueRank, UA_ATTRIBUTEID_VALUERANK, UA_Int32, UA_Int32)
ZENK_READ_PLAIN(AccessLevel, UA_ATTRIBUTEID_ACCESSLEVEL, UA_Byte, UA_Byte)
ZENK_READ_PLAIN(MinimumSamplingInterval, UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL, UA_Double, UA_Double)
ZENK_READ_PLAIN(Historizing, UA_ATTRIBUTEID_HISTORIZING, bool, UA_Boolean)
ZENK_READ_PLAIN(Executable, UA_ATTRIBUTEID_EXECUTABLE, bool, UA_Boolean)
ZENK_READ_PLAIN(AccessLevelEx, UA_ATTRIBUTEID_ACCESSLEVELEX, UA_UInt32, UA_UInt32)

ZENK_WRITE_REF(BrowseName, UA_ATTRIBUTEID_BROWSENAME, QualifiedName, UA_TYPES_QUALIFIEDNAME)
ZENK_WRITE_REF(DisplayName, UA_ATTRIBUTEID_DISPLAYNAME, LocalizedText, UA_TYPES_LOCALIZEDTEXT)
ZENK_WRITE_REF(Description, UA_ATTRIBUTEID_DESCRIPTION, LocalizedText, UA_TYPES_LOCALIZEDTEXT)
ZENK_WRITE(WriteMask, UA_ATTRIBUTEID_WRITEMASK, UA_UInt32, UA_UInt32, UA_TYPES_UINT32)
ZENK_WRITE(IsAbstract, UA_ATTRIBUTEID_ISABSTRACT, bool, UA_Boolean, UA_TYPES_BOOLEAN)
ZENK_WRITE_REF(InverseName, UA_ATTRIBUTEID_INVERSENAME, LocalizedText, UA_TYPES_LOCALIZEDTEXT)
ZENK_WRITE(EventNotifier, UA_ATTRIBUTEID_EVENTNOTIFIER, UA_Byte, UA_Byte, UA_TYPES_BYTE)
ZENK_WRITE(ValueRank, UA_ATTRIBUTEID_VALUERANK, UA_Int32, UA_Int32, UA_TYPES_INT32)
ZENK_WRITE(AccessLevel, UA_ATTRIBUTEID_ACCESSLEVEL, UA_Byte, UA_Byte, UA_TYPES_BYTE)
ZENK_WRITE(MinimumSamplingInterval, UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL, UA_Double, UA_Double, UA_TYPES_DOUBLE)
ZENK_WRITE(Historizing, UA_ATTRIBUTEID_HISTORIZING, bool, UA_Boolean, UA_TYPES_BOOLEAN)
ZENK_WRITE(Executable, UA_ATTRIBUTEID_EXECUTABLE, bool, UA_Boolean, UA_TYPES_BOOLEAN)
ZENK_WRITE(AccessLevelEx, UA_ATTRIBUTEID_ACCESSLEVELEX, UA_UInt32, UA_UInt32, UA_TYPES_UINT32)

void Server::writeDataType(const NodeId &id, const NodeId &value) {
    throwIfBad(__UA_Server_write(impl().stack, &id, UA_ATTRIBUTEID_DATATYPE, &UA_TYPES[UA_TYPES_NODEID], &value),
               "writeDataType failed");
}

array<UA_UInt32> Server::readArrayDimensions(const NodeId &id) {
    Variant raw;
    throwIfBad(__UA_Server_read(impl().stack, &id, UA_ATTRIBUTEID_ARRAYDIMENSIONS, &raw), "readArrayDimensions failed");
    if (raw.isEmpty()) return array<UA_UInt32>();
    if (!raw.isArray() || raw.type() != &UA_TYPES[UA_TYPES_UINT32]) throw std::bad_cast();
    return array<UA_UInt32>(span<const UA_UInt32>(static_cast<const UA_UInt32 *>(raw.data()), raw.arrayLength()));
}

void Server::writeArrayDimensions(const NodeId &id, span<const UA_UInt32> value) {
    Variant raw;
    raw.setArrayCopy(value.data(), value.size(), &UA_TYPES[UA_TYPES_UINT32]);
    throwIfBad(__UA_Server_write(impl().stack, &id, UA_ATTRIBUTEID_ARRAYDIMENSIONS, &UA_TYPES[UA_TYPES_VARIANT], &raw),
               "writeArrayDimensions failed");
}

// ---- node management ----

static NodeId addNode(UA_Server *server, UA_NodeClass nodeClass, const NodeId &requested, const NodeId &parent,
                      const NodeId &referenceType, const QualifiedName &browseName, const NodeId &typeDefinition,
                      const void *attributes, const UA_DataType *attributeType, UA_StatusCode &status) {
    NodeId out;
    status = __UA_Server_addNode(server, nodeClass, &requested, &parent, &referenceType, *browseName.raw(),
                                 &typeDefinition, attributes, attributeType, nullptr, &out);
    return out;
}

#define ZENK_ADD_NODE(Method, Class, Attributes, Index, Failure)                                                       \
    NodeId Server::Method(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,          \
                          const Attributes &attributes, const NodeId &requested) {                                     \
        UA_StatusCode status = UA_STATUSCODE_GOOD;                                                                     \
        Attributes complete = detail::to##Attributes(attributes, browseName);                                          \
        NodeId out = addNode(impl().stack, Class, requested, parent, referenceType, browseName, NodeId(), &complete,   \
                             &UA_TYPES[Index], status);                                                                \
        throwIfBad(status, Failure);                                                                                   \
        return out;                                                                                                    \
    }
ZENK_ADD_NODE(addObjectTypeNode, UA_NODECLASS_OBJECTTYPE, ObjectTypeAttributes, UA_TYPES_OBJECTTYPEATTRIBUTES,
              "AddObjectTypeNode failed")
ZENK_ADD_NODE(addReferenceTypeNode, UA_NODECLASS_REFERENCETYPE, ReferenceTypeAttributes,
              UA_TYPES_REFERENCETYPEATTRIBUTES, "AddReferenceTypeNode failed")
ZENK_ADD_NODE(addDataTypeNode, UA_NODECLASS_DATATYPE, DataTypeAttributes, UA_TYPES_DATATYPEATTRIBUTES,
              "AddDataTypeNode failed")
ZENK_ADD_NODE(addViewNode, UA_NODECLASS_VIEW, ViewAttributes, UA_TYPES_VIEWATTRIBUTES, "AddViewNode failed")
#undef ZENK_ADD_NODE

NodeId Server::addObjectNode(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                             const ObjectAttributes &attributes, const NodeId &typeDefinition,
                             const NodeId &requested) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    ObjectAttributes complete = detail::toObjectAttributes(attributes, browseName);
    NodeId out = addNode(impl().stack, UA_NODECLASS_OBJECT, requested, parent, referenceType, browseName,
                         typeDefinition, &complete, &UA_TYPES[UA_TYPES_OBJECTATTRIBUTES], status);
    throwIfBad(status, "AddObjectNode failed");
    return out;
}

NodeId Server::addVariableTypeNode(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                                   const VariableTypeAttributes &attributes, const NodeId &typeDefinition,
                                   const NodeId &requested) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    VariableTypeAttributes complete = detail::toVariableTypeAttributes(attributes, browseName);
    NodeId out = addNode(impl().stack, UA_NODECLASS_VARIABLETYPE, requested, parent, referenceType, browseName,
                         typeDefinition, &complete, &UA_TYPES[UA_TYPES_VARIABLETYPEATTRIBUTES], status);
    throwIfBad(status, "AddVariableTypeNode failed");
    return out;
}

Result<NodeId> Server::tryAddVariableNode(const NodeId &parent, const NodeId &referenceType,
                                          const QualifiedName &browseName, const VariableAttributes &attributes,
                                          const NodeId &typeDefinition, const NodeId &requested) {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    VariableAttributes complete = detail::toVariableAttributes(attributes, browseName);
    NodeId out = addNode(impl().stack, UA_NODECLASS_VARIABLE, requested, parent, referenceType, browseName,
                         typeDefinition, &complete, &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES], status);
    if (UA_StatusCode_isBad(status)) return Error(status, "Variable creation failed", "AddVariable", idText(parent));
    return out;
}

NodeId Server::addVariableNode(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                               const VariableAttributes &attributes, const NodeId &typeDefinition,
                               const NodeId &requested) {
    return tryAddVariableNode(parent, referenceType, browseName, attributes, typeDefinition, requested).value();
}

NodeId Server::addNodeRawBegin(UA_NodeClass nodeClass, const NodeId &parent, const NodeId &referenceType,
                               const QualifiedName &browseName, const NodeId &typeDefinition, const void *attributes,
                               const UA_DataType *attributeType, void *nodeContext, const NodeId &requested) {
    NodeId out;
    throwIfBad(UA_Server_addNode_begin(impl().stack, nodeClass, requested, parent, referenceType, *browseName.raw(),
                                       typeDefinition, attributes, attributeType, nodeContext, &out),
               "addNodeRawBegin failed");
    return out;
}

void Server::addNodeRawFinish(const NodeId &id) {
    throwIfBad(UA_Server_addNode_finish(impl().stack, id), "addNodeRawFinish failed");
}

void Server::addDataType(const NodeId &typeId, const UA_DataType *type) {
    throwIfBad(UA_Server_addDataType(impl().stack, typeId, type), "addDataType failed");
}

void Server::addDataTypeFromDescription(const ExtensionObject &description) {
    throwIfBad(UA_Server_addDataTypeFromDescription(impl().stack, &description), "addDataTypeFromDescription failed");
}

const UA_DataTypeArray *Server::customDataTypes() {
    detail::ServerLockGuard guard(this);
    return UA_Server_getCustomDataTypes(impl().stack);
}

Result<void> Server::tryLoadNodeset(const ByteString &document) {
    UA_StatusCode status;
    {
        detail::ServerLockGuard guard(this);
        status = UA_Server_loadNodeset(impl().stack, &document);
    }
    if (UA_StatusCode_isBad(status)) return Error(status, "NodeSet document loading failed", "loadNodeset", "");
    return Result<void>();
}

void Server::loadNodeset(const ByteString &document) { tryLoadNodeset(document).value(); }

void *Server::nodeContext(const NodeId &id) {
    void *context = nullptr;
    throwIfBad(UA_Server_getNodeContext(impl().stack, id, &context), "nodeContext failed");
    return context;
}

void Server::setNodeContext(const NodeId &id, void *context) {
    throwIfBad(UA_Server_setNodeContext(impl().stack, id, context), "setNodeContext failed");
}

void Server::setVariableNodeDynamic(const NodeId &id, bool dynamic) {
    throwIfBad(UA_Server_setVariableNodeDynamic(impl().stack, id, dynamic), "setVariableNodeDynamic failed");
}

// ---- type lifecycles ----

namespace {

enum class LifecycleSlot { Constructor, Destructor, Auxiliary };

UA_StatusCode lifecycleEntry(LifecycleSlot slot, UA_Server *server, const UA_NodeId *sessionId, void *sessionContext,
                             const UA_NodeId *typeId, void *typeContext, const UA_NodeId *nodeId,
                             void **nodeContext) noexcept {
    try {
        auto impl = detail::findServerInstance(server);
        if (!impl || !impl->owner || !typeId || !nodeId) return UA_STATUSCODE_BADINTERNALERROR;
        Server &owner = *impl->owner;
        detail::ServerLockGuard guard(&owner);
        auto it = impl->lifecycles.find(NodeId(*typeId));
        if (it == impl->lifecycles.end()) return UA_STATUSCODE_BADINTERNALERROR;
        NodeId session = sessionId ? NodeId(*sessionId) : NodeId();
        NodeId type(*typeId);
        NodeId node(*nodeId);
        if (slot == LifecycleSlot::Destructor) {
            auto callback = it->second->destructor;
            if (callback) callback(owner, session, sessionContext, type, typeContext, node, nodeContext);
            return UA_STATUSCODE_GOOD;
        }
        auto callback = slot == LifecycleSlot::Constructor ? it->second->constructor : it->second->auxiliary;
        if (!callback) return UA_STATUSCODE_BADINTERNALERROR;
        return callback(owner, session, sessionContext, type, typeContext, node, nodeContext).code();
    } catch (...) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

UA_StatusCode constructorEntry(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext,
                               const UA_NodeId *typeId, void *typeContext, const UA_NodeId *nodeId, void **context) {
    return lifecycleEntry(LifecycleSlot::Constructor, server, sessionId, sessionContext, typeId, typeContext, nodeId,
                          context);
}

void destructorEntry(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext, const UA_NodeId *typeId,
                     void *typeContext, const UA_NodeId *nodeId, void **context) {
    lifecycleEntry(LifecycleSlot::Destructor, server, sessionId, sessionContext, typeId, typeContext, nodeId, context);
}

UA_StatusCode auxiliaryEntry(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext,
                             const UA_NodeId *typeId, void *typeContext, const UA_NodeId *nodeId, void **context) {
    return lifecycleEntry(LifecycleSlot::Auxiliary, server, sessionId, sessionContext, typeId, typeContext, nodeId,
                          context);
}

} // namespace

void Server::setNodeTypeLifecycle(const NodeId &typeId, NodeTypeLifecycle lifecycle) {
    Impl &i = impl();
    detail::ServerLockGuard guard(this);
    auto record = std::make_unique<NodeTypeLifecycle>(std::move(lifecycle));
    UA_NodeTypeLifecycle stack{};
    stack.constructor = record->constructor ? constructorEntry : nullptr;
    stack.destructor = record->destructor ? destructorEntry : nullptr;
    stack.postConstructor = record->auxiliary ? auxiliaryEntry : nullptr;
    throwIfBad(UA_Server_setNodeTypeLifecycle(i.stack, typeId, stack), "setNodeTypeLifecycle failed");
    i.lifecycles[typeId] = std::move(record);
}

} // namespace zenk
