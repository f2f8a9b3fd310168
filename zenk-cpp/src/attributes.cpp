// Typed attribute reads and writes of zenk::Client and the attribute request machinery behind the async forms.
#include "client_impl.hpp"

namespace zenk {

namespace {
constexpr UA_StatusCode badNotFound = 0x803E0000;
constexpr UA_StatusCode badNoData = 0x809B0000;

const UA_DataType *T_(std::size_t index) { return &UA_TYPES[index]; }

std::string nodeText(const UA_NodeId &id) { return NodeId(id).toString().toStdString(); }

ReadValueId makeReadValueId(const NodeId &node, AttributeId attribute) {
    ReadValueId id;
    detail::copyStackInto(&id.nodeId, static_cast<const UA_NodeId *>(&node), NodeId::dataType());
    id.attributeId = static_cast<UInt32>(attribute);
    return id;
}

WriteValue makeWriteValue(const NodeId &node, UInt32 attribute, DataValue &&value) {
    WriteValue wv;
    detail::copyStackInto(&wv.nodeId, static_cast<const UA_NodeId *>(&node), NodeId::dataType());
    wv.attributeId = attribute;
    std::memcpy(&wv.value, value.raw(), sizeof(UA_DataValue));
    std::memset(static_cast<void *>(value.raw()), 0, sizeof(UA_DataValue));
    return wv;
}

DataValue valueOnly(Variant &&v) {
    DataValue dv;
    dv.value = std::move(v);
    dv.hasValue = true;
    return dv;
}
} // namespace

namespace detail {

// ---- Getters ----
std::uint8_t toByte(const Variant &v) { return v.scalar<UA_Byte>(); }
std::uint16_t toUInt16(const Variant &v) { return v.scalar<UA_UInt16>(); }
std::int32_t toInt32(const Variant &v) { return v.scalar<UA_Int32>(); }
std::uint32_t toUInt32(const Variant &v) { return v.scalar<UA_UInt32>(); }
double toDouble(const Variant &v) { return v.scalar<UA_Double>(); }
bool toBoolean(const Variant &v) { return v.scalar<UA_Boolean>(); }
LocalizedText toLocalizedText(const Variant &v) { return v.scalar<LocalizedText>(); }
NodeId toNodeId(const Variant &v) { return v.scalar<NodeId>(); }
QualifiedName toQualifiedName(const Variant &v) { return v.scalar<QualifiedName>(); }
ExtensionObject toExtensionObject(const Variant &v) { return v.scalar<ExtensionObject>(); }
array<UInt32> toUInt32Array(const Variant &v) {
    const UInt32 *data = v.arrayData<UA_UInt32>();
    return array<UInt32>(span<const UInt32>(data, v.arrayLength()));
}
span<const ExtensionObject> toExtensionObjectSpan(const Variant &v) {
    const ExtensionObject *data = v.arrayData<ExtensionObject>();
    return span<const ExtensionObject>(data, v.arrayLength());
}

// ---- Conversions ----

// Steps shared by the single-value families: service result, a result, Bad status, a value.
static Result<DataValue> firstValue(ReadResponse &&response, bool needValue) {
    if (response.responseHeader.serviceResult.isBad()) return Result<DataValue>(response.responseHeader.serviceResult);
    if (response.results.empty()) return Result<DataValue>(StatusCode(badNotFound));
    DataValue dv = std::move(response.results[0]);
    if (!needValue) return Result<DataValue>(std::move(dv));
    if (dv.hasStatus && dv.status.isBad()) return Result<DataValue>(dv.status);
    if (!dv.hasValue) return Result<DataValue>(StatusCode(badNoData));
    return Result<DataValue>(std::move(dv));
}

template <typename T>
struct Family;
#define ZENK_FAMILY(T, Index, Getter, Cast)                                                                            \
    template <>                                                                                                        \
    struct Family<T> {                                                                                                 \
        static const UA_DataType *type() { return &UA_TYPES[Index]; }                                                  \
        static T get(const Variant &v) { return Cast(Getter(v)); }                                                     \
    };
ZENK_FAMILY(std::uint8_t, UA_TYPES_BYTE, toByte, )
ZENK_FAMILY(std::uint16_t, UA_TYPES_UINT16, toUInt16, )
ZENK_FAMILY(std::uint32_t, UA_TYPES_UINT32, toUInt32, )
ZENK_FAMILY(double, UA_TYPES_DOUBLE, toDouble, )
ZENK_FAMILY(bool, UA_TYPES_BOOLEAN, toBoolean, )
ZENK_FAMILY(AccessLevelMask, UA_TYPES_BYTE, toByte, static_cast<AccessLevelMask>)
ZENK_FAMILY(AttributeWriteMask, UA_TYPES_UINT32, toUInt32, static_cast<AttributeWriteMask>)
ZENK_FAMILY(NodeClass, UA_TYPES_INT32, toInt32, static_cast<NodeClass>)
ZENK_FAMILY(ValueRank, UA_TYPES_INT32, toInt32, static_cast<ValueRank>)
ZENK_FAMILY(LocalizedText, UA_TYPES_LOCALIZEDTEXT, toLocalizedText, )
ZENK_FAMILY(NodeId, UA_TYPES_NODEID, toNodeId, )
ZENK_FAMILY(QualifiedName, UA_TYPES_QUALIFIEDNAME, toQualifiedName, )
#undef ZENK_FAMILY

template <typename T>
Result<T> convertAttributeRead(ReadResponse &&response) {
    auto first = firstValue(std::move(response), true);
    if (first.hasError()) return Result<T>(std::move(first.error()));
    DataValue &dv = first.value();
    if (dv.value.type() != Family<T>::type() || !dv.value.isScalar()) return Result<T>(StatusCode(badTypeMismatch));
    return Result<T>(Family<T>::get(dv.value));
}

template <>
Result<array<UInt32>> convertAttributeRead<array<UInt32>>(ReadResponse &&response) {
    auto first = firstValue(std::move(response), true);
    if (first.hasError()) return Result<array<UInt32>>(std::move(first.error()));
    DataValue &dv = first.value();
    if (dv.value.type() != T_(UA_TYPES_UINT32) || !dv.value.isArray())
        return Result<array<UInt32>>(StatusCode(badTypeMismatch));
    return Result<array<UInt32>>(toUInt32Array(dv.value));
}

template <>
Result<Variant> convertAttributeRead<Variant>(ReadResponse &&response) {
    auto first = firstValue(std::move(response), true);
    if (first.hasError()) return Result<Variant>(std::move(first.error()));
    return Result<Variant>(std::move(first.value().value));
}

template <>
Result<DataValue> convertAttributeRead<DataValue>(ReadResponse &&response) {
    return firstValue(std::move(response), false);
}

template <>
Result<StructureDefinition> convertAttributeRead<StructureDefinition>(ReadResponse &&response) {
    auto first = firstValue(std::move(response), true);
    if (first.hasError()) return Result<StructureDefinition>(std::move(first.error()));
    const Variant &v = first.value().value;
    if (v.isScalar() && v.type() == T_(UA_TYPES_STRUCTUREDEFINITION))
        return Result<StructureDefinition>(StructureDefinition(*static_cast<const UA_StructureDefinition *>(v.data())));
    if (v.isScalar() && v.type() == T_(UA_TYPES_EXTENSIONOBJECT)) {
        const auto &eo = *static_cast<const ExtensionObject *>(v.data());
        if (eo.isDecoded() && eo.decodedType() == T_(UA_TYPES_STRUCTUREDEFINITION))
            return Result<StructureDefinition>(
                StructureDefinition(*static_cast<const UA_StructureDefinition *>(eo.decodedData())));
    }
    return Result<StructureDefinition>(StatusCode(badTypeMismatch));
}

Result<array<RolePermissionType>> convertRolePermissions(DataValue &&dv) {
    using R = Result<array<RolePermissionType>>;
    DataValue value = std::move(dv);
    if (value.hasStatus && value.status.isBad()) return R(value.status);
    if (!value.hasValue) return R(StatusCode(badNoData));
    if (!value.value.isArray() || value.value.type() != T_(UA_TYPES_EXTENSIONOBJECT))
        return R(StatusCode(badTypeMismatch));
    array<RolePermissionType> out;
    for (const ExtensionObject &eo : toExtensionObjectSpan(value.value)) {
        if (!eo.isDecoded() || eo.decodedType() != T_(UA_TYPES_ROLEPERMISSIONTYPE))
            return R(StatusCode(badTypeMismatch));
        out.append(*static_cast<const RolePermissionType *>(eo.decodedData()));
    }
    return R(std::move(out));
}

template <>
Result<array<RolePermissionType>> convertAttributeRead<array<RolePermissionType>>(ReadResponse &&response) {
    auto first = firstValue(std::move(response), false);
    if (first.hasError()) return Result<array<RolePermissionType>>(std::move(first.error()));
    return convertRolePermissions(std::move(first.value()));
}

Result<array<DataValue>> convertReadResults(ReadResponse &&response) {
    if (response.responseHeader.serviceResult.isBad())
        return Result<array<DataValue>>(response.responseHeader.serviceResult);
    return Result<array<DataValue>>(std::move(response.results));
}

Result<array<StatusCode>> convertWriteResults(WriteResponse &&response) {
    if (response.responseHeader.serviceResult.isBad())
        return Result<array<StatusCode>>(response.responseHeader.serviceResult);
    return Result<array<StatusCode>>(std::move(response.results));
}

Result<void> convertAttributeWrite(WriteResponse &&response) {
    if (response.responseHeader.serviceResult.isBad()) return Result<void>(response.responseHeader.serviceResult);
    if (response.results.empty()) return Result<void>(StatusCode(badNotFound));
    if (response.results[0].isBad()) return Result<void>(response.results[0]);
    return Result<void>();
}

template <typename T>
struct ReadConverter {
    Result<T> operator()(ReadResponse &&r) const { return convertAttributeRead<T>(std::move(r)); }
};
struct ReadListConverter {
    Result<array<DataValue>> operator()(ReadResponse &&r) const { return convertReadResults(std::move(r)); }
};
struct WriteConverter {
    Result<void> operator()(WriteResponse &&r) const { return convertAttributeWrite(std::move(r)); }
};
struct WriteListConverter {
    Result<array<StatusCode>> operator()(WriteResponse &&r) const { return convertWriteResults(std::move(r)); }
};

template <typename T>
AsyncResult<T> readAttributeAsync(Client &client, ReadValueId &&id, TimestampsToReturn timestamps) {
    ReadRequest request;
    request.timestampsToReturn = timestamps;
    void *items = request.nodesToRead;
    size_t count = request.nodesToReadSize;
    if (UA_Array_append(&items, &count, static_cast<UA_ReadValueId *>(&id), ReadValueId::dataType()) !=
        UA_STATUSCODE_GOOD)
        throw std::bad_alloc();
    request.nodesToRead = static_cast<UA_ReadValueId *>(items);
    request.nodesToReadSize = count;
    return launchAsyncService<ReadResponse, T>(client, &request, ReadRequest::dataType(), ReadConverter<T>{});
}

template <typename T>
AsyncResult<T> readAttributeAsync(Client &client, const NodeId &node, AttributeId attribute) {
    return readAttributeAsync<T>(client, makeReadValueId(node, attribute), UA_TIMESTAMPSTORETURN_NEITHER);
}

AsyncResult<void> writeDataValueAsync(Client &client, const NodeId &node, AttributeId attribute, DataValue value) {
    WriteValue wv = makeWriteValue(node, static_cast<UInt32>(attribute), std::move(value));
    WriteRequest request;
    void *items = nullptr;
    size_t count = 0;
    if (UA_Array_append(&items, &count, static_cast<UA_WriteValue *>(&wv), WriteValue::dataType()) !=
        UA_STATUSCODE_GOOD)
        throw std::bad_alloc();
    request.nodesToWrite = static_cast<UA_WriteValue *>(items);
    request.nodesToWriteSize = count;
    return launchAsyncService<WriteResponse, void>(client, &request, WriteRequest::dataType(), WriteConverter{});
}

AsyncResult<void> writeAttributeAsync(Client &client, const NodeId &node, AttributeId attribute, Variant value) {
    return writeDataValueAsync(client, node, attribute, valueOnly(std::move(value)));
}

// ---- Synchronous reads and writes ----

DataValue readAttribute(UA_Client *client, const NodeId &node, AttributeId attribute) {
    ReadValueId id = makeReadValueId(node, attribute);
    UA_DataValue raw = UA_Client_read(client, &id);
    DataValue dv;
    std::memcpy(static_cast<void *>(dv.raw()), &raw, sizeof raw);
    if (!dv.status.isGood()) {
        UA_StatusCode connect = 0;
        UA_Client_getState(client, nullptr, nullptr, &connect);
        if (connect != 0) throw StatusCodeException(connect, "Client connection error");
        throw StatusCodeException(dv.status, "Attribute read failed");
    }
    return dv;
}

void writeAttribute(UA_Client *client, const NodeId &node, AttributeId attribute, const Variant &value) {
    WriteValue wv = makeWriteValue(node, static_cast<UInt32>(attribute), valueOnly(Variant(value)));
    UA_StatusCode rc = UA_Client_write(client, &wv);
    if (StatusCode(rc).isBad()) throw StatusCodeException(rc, "Attribute write failed");
}

void stackWrite(UA_Client *client, const NodeId &node, AttributeId attribute, const void *value,
                const UA_DataType *type, const char *message) {
    UA_StatusCode rc = __UA_Client_writeAttribute(client, &node, static_cast<UA_AttributeId>(attribute), value, type);
    if (StatusCode(rc).isBad()) throw StatusCodeException(rc, message);
}

array<RolePermissionType> decodeRolePermissions(Variant value) {
    auto result = convertRolePermissions(valueOnly(std::move(value)));
    if (result.hasError()) throw StatusCodeException(result.error().status(), "Invalid RolePermissions attribute");
    return std::move(result).value();
}

Variant encodeRolePermissions(span<const RolePermissionType> items) {
    array<ExtensionObject> objects;
    for (const RolePermissionType &item : items)
        objects.append(ExtensionObject(static_cast<const void *>(&item), T_(UA_TYPES_ROLEPERMISSIONTYPE)));
    Variant out;
    out.setArrayCopy(objects.data(), objects.size(), T_(UA_TYPES_EXTENSIONOBJECT));
    return out;
}

UA_WriteValue *copyWriteValues(const UA_WriteValue *values, std::size_t count) {
    return reinterpret_cast<UA_WriteValue *>(copyArray(reinterpret_cast<const WriteValue *>(values), count));
}

} // namespace detail

using namespace detail;

// ---- Generic reads ----

Result<DataValue> Client::tryRead(const ReadValueId &id, TimestampsToReturn timestamps) {
    ReadRequest request;
    request.timestampsToReturn = timestamps;
    request.nodesToRead = reinterpret_cast<UA_ReadValueId *>(copyArray(&id, 1));
    request.nodesToReadSize = 1;
    ReadResponse response = read(request);
    if (response.responseHeader.serviceResult.isBad())
        return Result<DataValue>(
            Error(response.responseHeader.serviceResult, "Read service failed", "Read", nodeText(id.nodeId)));
    if (response.results.empty())
        return Result<DataValue>(Error(badNotFound, "No DataValue returned", "Read", nodeText(id.nodeId)));
    return Result<DataValue>(std::move(response.results[0]));
}

Result<array<DataValue>> Client::tryReadService(span<const ReadValueId> ids, TimestampsToReturn timestamps) {
    ReadRequest request;
    request.timestampsToReturn = timestamps;
    request.nodesToRead = reinterpret_cast<UA_ReadValueId *>(copyArray(ids.data(), ids.size()));
    request.nodesToReadSize = ids.size();
    ReadResponse response = read(request);
    if (response.responseHeader.serviceResult.isBad())
        return Result<array<DataValue>>(Error(response.responseHeader.serviceResult, "Read service failed", "Read"));
    return Result<array<DataValue>>(std::move(response.results));
}

Result<DataValue> Client::tryReadDataValue(const NodeId &node, TimestampsToReturn timestamps) {
    return tryRead(makeReadValueId(node, AttributeId::Value), timestamps);
}

Result<Variant> detail::valueOfDataValue(DataValue &&value, const NodeId &node) {
    if (value.hasStatus && value.status.isBad())
        return Result<Variant>(Error(value.status, "No value in DataValue", "ReadValue", nodeText(node)));
    return Result<Variant>(std::move(value.value));
}

Result<Variant> Client::tryReadValue(const NodeId &node) {
    Result<DataValue> dv = tryReadDataValue(node, UA_TIMESTAMPSTORETURN_BOTH);
    if (dv.hasError()) return Result<Variant>(std::move(dv.error()));
    return detail::valueOfDataValue(std::move(dv.value()), node);
}

DataValue Client::readValueId(const ReadValueId &id, TimestampsToReturn t) { return tryRead(id, t).value(); }
array<DataValue> Client::readService(span<const ReadValueId> ids, TimestampsToReturn t) {
    return tryReadService(ids, t).value();
}
DataValue Client::readDataValue(const NodeId &node, TimestampsToReturn t) { return tryReadDataValue(node, t).value(); }
Variant Client::readValue(const NodeId &node) { return tryReadValue(node).value(); }

AsyncResult<DataValue> Client::readAttributeAsync(const ReadValueId &id, TimestampsToReturn timestamps) {
    return detail::readAttributeAsync<DataValue>(*this, ReadValueId(id), timestamps);
}

AsyncResult<array<DataValue>> Client::readAttributeAsync(span<const ReadValueId> ids, TimestampsToReturn timestamps) {
    return readAttributeAsync(ids, timestamps, 0);
}

AsyncResult<array<DataValue>> Client::readAttributeAsync(span<const ReadValueId> ids, TimestampsToReturn timestamps,
                                                         UInt32 timeoutMs) {
    ReadRequest request;
    request.timestampsToReturn = timestamps;
    request.nodesToRead = reinterpret_cast<UA_ReadValueId *>(copyArray(ids.data(), ids.size()));
    request.nodesToReadSize = ids.size();
    return launchAsyncService<ReadResponse, array<DataValue>>(*this, &request, ReadRequest::dataType(),
                                                              ReadListConverter{}, timeoutMs);
}

AsyncResult<DataValue> Client::readDataValueAsync(const NodeId &node, TimestampsToReturn timestamps) {
    return readAttributeAsync(makeReadValueId(node, AttributeId::Value), timestamps);
}

AsyncResult<Variant> Client::readValueAsync(const NodeId &node) {
    return detail::readAttributeAsync<Variant>(*this, node, AttributeId::Value);
}

// ---- Generic writes ----

Result<void> Client::tryWrite(const WriteValue &value) {
    UA_StatusCode rc = UA_Client_write(handle(), &value);
    if (StatusCode(rc).isBad()) return Result<void>(Error(rc, "Write failed", "Write", nodeText(value.nodeId)));
    return Result<void>();
}

Result<array<StatusCode>> Client::tryWriteService(span<const WriteValue> values) {
    WriteRequest request;
    request.nodesToWrite = copyWriteValues(values.data(), values.size());
    request.nodesToWriteSize = values.size();
    WriteResponse response = write(request);
    if (response.responseHeader.serviceResult.isBad())
        return Result<array<StatusCode>>(Error(response.responseHeader.serviceResult, "Write service failed", "Write"));
    return Result<array<StatusCode>>(std::move(response.results));
}

Result<void> Client::tryWriteDataValue(const NodeId &node, const DataValue &value) {
    UA_StatusCode rc =
        __UA_Client_writeAttribute(handle(), &node, UA_ATTRIBUTEID_VALUE, value.raw(), T_(UA_TYPES_DATAVALUE));
    if (StatusCode(rc).isBad())
        return Result<void>(Error(rc, "DataValue write failed", "WriteDataValue", nodeText(node)));
    return Result<void>();
}

Result<void> Client::tryWriteValue(const NodeId &node, const Variant &value) {
    return tryWrite(makeWriteValue(node, UA_ATTRIBUTEID_VALUE, valueOnly(Variant(value))));
}

void Client::write(const WriteValue &value) { tryWrite(value).value(); }
array<StatusCode> Client::writeService(span<const WriteValue> values) { return tryWriteService(values).value(); }
void Client::writeDataValue(const NodeId &node, const DataValue &value) { tryWriteDataValue(node, value).value(); }
void Client::writeValue(const NodeId &node, const Variant &value) { tryWriteValue(node, value).value(); }

AsyncResult<void> Client::writeAsync(const WriteValue &value) {
    WriteRequest request;
    request.nodesToWrite = copyWriteValues(&value, 1);
    request.nodesToWriteSize = 1;
    return launchAsyncService<WriteResponse, void>(*this, &request, WriteRequest::dataType(), WriteConverter{});
}

AsyncResult<array<StatusCode>> Client::writeAsync(span<const WriteValue> values) {
    WriteRequest request;
    request.nodesToWrite = copyWriteValues(values.data(), values.size());
    request.nodesToWriteSize = values.size();
    return launchAsyncService<WriteResponse, array<StatusCode>>(*this, &request, WriteRequest::dataType(),
                                                                WriteListConverter{});
}

AsyncResult<void> Client::writeDataValueAsync(const NodeId &node, const DataValue &value) {
    return detail::writeDataValueAsync(*this, node, AttributeId::Value, DataValue(value));
}

AsyncResult<void> Client::writeValueAsync(const NodeId &node, const Variant &value) {
    return writeAttributeAsync(*this, node, AttributeId::Value, Variant(value));
}

// ---- Typed attributes ----

#define ZENK_GENERIC_READ(Name, T, Convert)                                                                            \
    T Client::read##Name(const NodeId &node) {                                                                         \
        DataValue dv = readAttribute(handle(), node, AttributeId::Name);                                               \
        return Convert;                                                                                                \
    }                                                                                                                  \
    AsyncResult<T> Client::read##Name##Async(const NodeId &node) {                                                     \
        return detail::readAttributeAsync<T>(*this, node, AttributeId::Name);                                          \
    }
#define ZENK_GENERIC_WRITE(Name, WT, MakeVariant)                                                                      \
    void Client::write##Name(const NodeId &node, WT value) {                                                           \
        writeAttribute(handle(), node, AttributeId::Name, MakeVariant);                                                \
    }
#define ZENK_ASYNC_WRITE(Name, WT, MakeVariant)                                                                        \
    AsyncResult<void> Client::write##Name##Async(const NodeId &node, WT value) {                                       \
        return writeAttributeAsync(*this, node, AttributeId::Name, MakeVariant);                                       \
    }

Variant typedScalar(const void *value, std::size_t typeIndex) {
    Variant v;
    v.setScalarCopy(value, T_(typeIndex));
    return v;
}

NodeId Client::readNodeId(const NodeId &node) {
    NodeId out;
    UA_StatusCode rc = __UA_Client_readAttribute(handle(), &node, UA_ATTRIBUTEID_NODEID, &out, NodeId::dataType());
    if (StatusCode(rc).isBad()) throw StatusCodeException(rc, "readNodeId failed");
    return out;
}
AsyncResult<NodeId> Client::readNodeIdAsync(const NodeId &node) {
    return detail::readAttributeAsync<NodeId>(*this, node, AttributeId::NodeId);
}
void Client::writeNodeId(const NodeId &node, const NodeId &value) {
    stackWrite(handle(), node, AttributeId::NodeId, &value, NodeId::dataType(), "writeNodeId failed");
}
ZENK_ASYNC_WRITE(NodeId, const NodeId &, Variant(value))

ZENK_GENERIC_READ(NodeClass, NodeClass, dv.value.scalar<NodeClass>())
ZENK_GENERIC_WRITE(NodeClass, NodeClass, Variant(value))
ZENK_ASYNC_WRITE(NodeClass, NodeClass, Variant(value))
ZENK_GENERIC_READ(BrowseName, QualifiedName, toQualifiedName(dv.value))
ZENK_GENERIC_WRITE(BrowseName, const QualifiedName &, Variant(value))
ZENK_ASYNC_WRITE(BrowseName, const QualifiedName &, Variant(value))
ZENK_GENERIC_READ(DisplayName, LocalizedText, toLocalizedText(dv.value))
void Client::writeDisplayName(const NodeId &node, const LocalizedText &value) {
    stackWrite(handle(), node, AttributeId::DisplayName, value.raw(), LocalizedText::dataType(),
               "writeDisplayName failed");
}
ZENK_ASYNC_WRITE(DisplayName, const LocalizedText &, Variant(value))
ZENK_GENERIC_READ(Description, LocalizedText, toLocalizedText(dv.value))
ZENK_GENERIC_WRITE(Description, const LocalizedText &, Variant(value))
ZENK_ASYNC_WRITE(Description, const LocalizedText &, Variant(value))
ZENK_GENERIC_READ(WriteMask, AttributeWriteMask, static_cast<AttributeWriteMask>(toUInt32(dv.value)))
ZENK_GENERIC_WRITE(WriteMask, AttributeWriteMask, Variant(static_cast<UInt32>(value)))
ZENK_ASYNC_WRITE(WriteMask, AttributeWriteMask, Variant(value))
ZENK_GENERIC_READ(UserWriteMask, AttributeWriteMask, static_cast<AttributeWriteMask>(toUInt32(dv.value)))
void Client::writeUserWriteMask(const NodeId &node, AttributeWriteMask value) {
    UInt32 v = static_cast<UInt32>(value);
    stackWrite(handle(), node, AttributeId::UserWriteMask, &v, T_(UA_TYPES_UINT32), "writeUserWriteMask failed");
}
ZENK_ASYNC_WRITE(UserWriteMask, AttributeWriteMask, Variant(value))
ZENK_GENERIC_READ(IsAbstract, bool, toBoolean(dv.value))
ZENK_GENERIC_WRITE(IsAbstract, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_ASYNC_WRITE(IsAbstract, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_GENERIC_READ(Symmetric, bool, toBoolean(dv.value))
ZENK_GENERIC_WRITE(Symmetric, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_ASYNC_WRITE(Symmetric, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_GENERIC_READ(InverseName, LocalizedText, toLocalizedText(dv.value))
ZENK_GENERIC_WRITE(InverseName, const LocalizedText &, Variant(value))
ZENK_ASYNC_WRITE(InverseName, const LocalizedText &, Variant(value))
ZENK_GENERIC_READ(ContainsNoLoops, bool, toBoolean(dv.value))
ZENK_GENERIC_WRITE(ContainsNoLoops, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_ASYNC_WRITE(ContainsNoLoops, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_GENERIC_READ(EventNotifier, std::uint8_t, toByte(dv.value))
ZENK_GENERIC_WRITE(EventNotifier, std::uint8_t, Variant(static_cast<UA_Byte>(value)))
ZENK_ASYNC_WRITE(EventNotifier, std::uint8_t, Variant(static_cast<UA_Byte>(value)))
ZENK_GENERIC_READ(DataType, NodeId, toNodeId(dv.value))
ZENK_GENERIC_WRITE(DataType, const NodeId &, Variant(value))
ZENK_ASYNC_WRITE(DataType, const NodeId &, Variant(value))
ZENK_GENERIC_READ(ValueRank, ValueRank, static_cast<ValueRank>(toInt32(dv.value)))
ZENK_GENERIC_WRITE(ValueRank, ValueRank, Variant(static_cast<UA_Int32>(value)))
ZENK_ASYNC_WRITE(ValueRank, ValueRank, Variant(static_cast<UA_Int32>(value)))
ZENK_GENERIC_READ(ArrayDimensions, array<UInt32>, toUInt32Array(dv.value))
void Client::writeArrayDimensions(const NodeId &node, span<const UInt32> value) {
    UA_StatusCode rc = UA_Client_writeArrayDimensionsAttribute(handle(), node, value.size(), value.data());
    if (StatusCode(rc).isBad()) throw StatusCodeException(rc, "writeArrayDimensions failed");
}
ZENK_ASYNC_WRITE(ArrayDimensions, span<const UInt32>, Variant(value))
ZENK_GENERIC_READ(AccessLevel, AccessLevelMask, static_cast<AccessLevelMask>(toByte(dv.value)))
ZENK_GENERIC_WRITE(AccessLevel, AccessLevelMask, Variant(static_cast<UA_Byte>(value)))
ZENK_ASYNC_WRITE(AccessLevel, AccessLevelMask, Variant(static_cast<UA_Byte>(value)))
ZENK_GENERIC_READ(UserAccessLevel, AccessLevelMask, static_cast<AccessLevelMask>(toByte(dv.value)))
void Client::writeUserAccessLevel(const NodeId &node, AccessLevelMask value) {
    UA_Byte v = static_cast<UA_Byte>(value);
    stackWrite(handle(), node, AttributeId::UserAccessLevel, &v, T_(UA_TYPES_BYTE), "writeUserAccessLevel failed");
}
ZENK_ASYNC_WRITE(UserAccessLevel, AccessLevelMask, Variant(static_cast<UA_Byte>(value)))
ZENK_GENERIC_READ(MinimumSamplingInterval, double, toDouble(dv.value))
ZENK_GENERIC_WRITE(MinimumSamplingInterval, double, Variant(static_cast<UA_Double>(value)))
ZENK_ASYNC_WRITE(MinimumSamplingInterval, double, Variant(static_cast<UA_Double>(value)))
ZENK_GENERIC_READ(Historizing, bool, toBoolean(dv.value))
ZENK_GENERIC_WRITE(Historizing, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_ASYNC_WRITE(Historizing, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_GENERIC_READ(Executable, bool, toBoolean(dv.value))
ZENK_GENERIC_WRITE(Executable, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_ASYNC_WRITE(Executable, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_GENERIC_READ(UserExecutable, bool, toBoolean(dv.value))
void Client::writeUserExecutable(const NodeId &node, bool value) {
    UA_Boolean v = value;
    stackWrite(handle(), node, AttributeId::UserExecutable, &v, T_(UA_TYPES_BOOLEAN), "writeUserExecutable failed");
}
ZENK_ASYNC_WRITE(UserExecutable, bool, Variant(static_cast<UA_Boolean>(value)))
ZENK_GENERIC_READ(DataTypeDefinition, Variant, std::move(dv.value))
StructureDefinition Client::readStructureDefinition(const NodeId &node) {
    StructureDefinition out;
    UA_StatusCode rc = __UA_Client_readAttribute(handle(), &node, UA_ATTRIBUTEID_DATATYPEDEFINITION, &out,
                                                 StructureDefinition::dataType());
    if (StatusCode(rc).isBad()) {
        UA_clear(&out, StructureDefinition::dataType());
        throw StatusCodeException(rc, "readStructureDefinition failed");
    }
    return out;
}
AsyncResult<StructureDefinition> Client::readStructureDefinitionAsync(const NodeId &node) {
    return detail::readAttributeAsync<StructureDefinition>(*this, node, AttributeId::DataTypeDefinition);
}
ZENK_GENERIC_READ(RolePermissions, array<RolePermissionType>, decodeRolePermissions(std::move(dv.value)))
ZENK_GENERIC_WRITE(RolePermissions, span<const RolePermissionType>, encodeRolePermissions(value))
ZENK_ASYNC_WRITE(RolePermissions, span<const RolePermissionType>, encodeRolePermissions(value))
ZENK_GENERIC_READ(UserRolePermissions, array<RolePermissionType>, decodeRolePermissions(std::move(dv.value)))
ZENK_GENERIC_READ(AccessRestrictions, std::uint16_t, toUInt16(dv.value))
ZENK_GENERIC_WRITE(AccessRestrictions, std::uint16_t, Variant(static_cast<UA_UInt16>(value)))
ZENK_ASYNC_WRITE(AccessRestrictions, std::uint16_t, Variant(static_cast<UA_UInt16>(value)))
ZENK_GENERIC_READ(AccessLevelEx, std::uint32_t, toUInt32(dv.value))
void Client::writeAccessLevelEx(const NodeId &node, std::uint32_t value) {
    UInt32 v = value;
    stackWrite(handle(), node, AttributeId::AccessLevelEx, &v, T_(UA_TYPES_UINT32), "writeAccessLevelEx failed");
}
ZENK_ASYNC_WRITE(AccessLevelEx, std::uint32_t, Variant(static_cast<UInt32>(value)))

} // namespace zenk
