// ReadTypedValue and WriteTypedValue: values with their declared type, schemas and constraint, and
// typed writes checked against the attribute's data type.
#include "zenk/orvel/services/ValueService.hpp"

#include "zenk/orvel/values/EncodedTypedValue.hpp"
#include "zenk/orvel/values/IntegerSemantic.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"
#include "zenk/orvel/values/TypeSchemaSet.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"

namespace zenk::orvel {
namespace {

// Attribute ids follow the OPC UA numbering. Value is what a request without an attributeId means,
// and it is the one attribute here whose type is looked up on the node before a read.
constexpr std::uint32_t valueAttribute = 13;
constexpr std::uint32_t maxAttributeId = 27;
// Bit 11 of the AccessLevelEx mask: 0x801 has it set, 0x401 does not.
constexpr std::uint32_t noSubDataTypesBit = 0x800;

enum : std::uint32_t {
    attrNodeClass = 2,
    attrDataType = 14,
    attrValueRank = 15,
    attrArrayDimensions = 16,
    attrRolePermissions = 24,
    attrUserRolePermissions = 25,
    attrAccessLevelEx = 27,
};

// A value without a status counts as good. Uncertain codes (0x40000000 and up) and Bad codes
// (0x80000000 and up) do not, so this is stricter than asking whether the status is Bad.
bool goodStatus(const DataValue &value) { return !value.hasStatus || value.status.code() < 0x40000000u; }

ReadValueId readValueId(const NodeId &node, std::uint32_t attributeId) {
    ReadValueId id;
    // A deep copy, so a string identifier gets memory of its own and the request does not depend
    // on how long the caller's node lives.
    UA_NodeId_copy(&node, &id.nodeId);
    id.attributeId = attributeId;
    return id;
}

// Abstract namespace-0 types whose values the codec still encodes: BaseDataType, Number, Integer, UInteger,
// Enumeration.
bool isAbstractEncodable(const std::string &typeId) {
    NodeId id(typeId);
    // The numbers below have this meaning in namespace 0 alone: ns=0;i=26 passes, ns=2;i=26 does
    // not. The identifier type has to be checked before the numeric identifier is taken.
    if (id.namespaceIndex != 0 || id.identifierType() != UA_NODEIDTYPE_NUMERIC) return false;
    const UA_UInt32 n = id.numericIdentifier();
    return n == 24 || n == 26 || n == 27 || n == 28 || n == 29;
}

} // namespace

void ValueService::handleReadTypedValue(std::uint64_t handle, const requests::ReadTypedValue &request) {
    const std::uint64_t attributeId = request.attributeId.value_or(valueAttribute);
    // The range is checked on the 64-bit number, before the cast below narrows it. Otherwise
    // 4294967309 (2^32 + 13) would turn into 13 and read the Value attribute.
    if (!request.nodeId || attributeId < 1 || attributeId > maxAttributeId) {
        fail(handle, badDecodingError);
        return;
    }
    readTypedValue(handle, *request.nodeId, static_cast<std::uint32_t>(attributeId), request.schemaScope);
}

// Value goes through two reads: the node's type attributes first, then the value itself in
// readValueWithType. Other attributes go straight to the second read, as no type attributes have
// to be fetched for them.
void ValueService::readTypedValue(std::uint64_t handle, const std::string &nodeId, std::uint32_t attributeId,
                                  SchemaScope scope) {
    if (!connection_->isReady()) {
        fail(handle, badNotConnected);
        return;
    }
    const OperationLease bound = lease(handle);
    if (attributeId != valueAttribute) {
        const UA_DataType *type = nullptr;
        std::string typeId;
        // ValueRank as OPC UA counts it: -1 is a scalar, 1 an array of one dimension. An attribute
        // matched by no branch below keeps a null type and an empty typeId, which tells
        // readValueWithType to take the type from the value it receives.
        std::int32_t valueRank = -1;
        if (attributeId == attrNodeClass) {
            type = &UA_TYPES[UA_TYPES_NODECLASS];
            typeId = "ns=0;i=257";
        } else if (attributeId == attrArrayDimensions) {
            type = &UA_TYPES[UA_TYPES_UINT32];
            typeId = "ns=0;i=7";
            valueRank = 1;
        } else if (attributeId == attrRolePermissions || attributeId == attrUserRolePermissions) {
            type = &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE];
            typeId = "ns=0;i=96";
            valueRank = 1;
        }
        readValueWithType(handle, nodeId, attributeId, type, typeId, valueRank, {}, true, scope);
        return;
    }
    std::uint32_t status = 0;
    try {
        const NodeId node(nodeId);
        // The order matters: onTypeAttributesRead picks the results by position, 0 for DataType, 1
        // for ValueRank, 2 for ArrayDimensions and 3 for AccessLevelEx.
        const std::vector<ReadValueId> ids{readValueId(node, attrDataType), readValueId(node, attrValueRank),
                                           readValueId(node, attrArrayDimensions),
                                           readValueId(node, attrAccessLevelEx)};
        reads_.read(ids, UA_TIMESTAMPSTORETURN_NEITHER, bound,
                    [this, bound, handle, nodeId, scope](Result<array<DataValue>> result) {
                        // The operation may have ended while the read was under way. The lease is
                        // asked before any member is used, and a dead one means that no answer is
                        // sent.
                        if (!bound.isAlive()) return;
                        onTypeAttributesRead(handle, bound, nodeId, scope, std::move(result));
                    });
        return;
    } catch (const StatusCodeException &e) {
        status = e.statusCode().code();
    } catch (...) {
        status = badUnexpectedError;
    }
    // Reached only from a catch. When the read was started, the return above leaves the answer to
    // the callback, so the handle is not answered from both places.
    fail(handle, status);
}

// Turns the attribute results into plain values first, then posts the next step with copies of
// them. DataType and ValueRank are required; ArrayDimensions and AccessLevelEx are optional and
// fall back to no dimensions and false.
void ValueService::onTypeAttributesRead(std::uint64_t handle, const OperationLease &bound, const std::string &nodeId,
                                        SchemaScope scope, Result<array<DataValue>> result) {
    const bool ok = result.hasValue();
    const std::uint32_t status = errorStatusOrGood(result);
    // Reported when the read succeeded but gave no usable type, for instance for fewer than three
    // results. An Uncertain DataType also ends here: it is not Bad for the loop below, yet
    // goodStatus refuses it.
    std::uint32_t missingType = badNoData;
    bool known = false;
    auto declared = std::make_shared<NodeId>();
    std::int32_t valueRank = -1;
    std::vector<std::uint32_t> dimensions;
    bool noSubDataTypes = false;
    if (ok) {
        const array<DataValue> &values = result.value();
        // Looks at DataType and ValueRank alone. The first Bad status wins, so when both failed
        // the caller gets the one of DataType. A Bad status on the optional attributes does not
        // fail the read.
        for (std::size_t i = 0; i < values.size() && i < 2; ++i) {
            if (values[i].hasStatus && UA_StatusCode_isBad(values[i].status.code())) {
                missingType = values[i].status.code();
                break;
            }
        }
        if (values.size() >= 3) {
            const DataValue &type = values[0];
            const DataValue &rank = values[1];
            // The checks for a scalar of exactly NodeId must hold before data() is cast to
            // UA_NodeId below.
            const bool typeUsable = type.hasValue && goodStatus(type) && type.value.isScalar() &&
                                    type.value.type() == &UA_TYPES[UA_TYPES_NODEID];
            const bool rankUsable = rank.hasValue && goodStatus(rank);
            if (typeUsable && rankUsable) {
                const Variant &r = rank.value;
                // An enumeration is accepted beside Int32 because it is stored as one. The size
                // check keeps the cast below from reading past the value.
                if (r.isScalar() && r.type() && r.type()->memSize == sizeof(UA_Int32) &&
                    (r.type() == &UA_TYPES[UA_TYPES_INT32] || r.type()->typeKind == UA_DATATYPEKIND_ENUM)) {
                    known = true;
                    *declared = NodeId(*static_cast<const UA_NodeId *>(type.value.data()));
                    valueRank = *static_cast<const UA_Int32 *>(r.data());
                } else {
                    missingType = badTypeMismatch; // a ValueRank that is not an Int32
                }
                const DataValue &dims = values[2];
                // The elements are copied out of the result, since the posted task runs after the
                // result may be gone. A null or scalar ArrayDimensions leaves the list empty.
                if (known && dims.hasValue && goodStatus(dims) && dims.value.isArray() &&
                    dims.value.type() == &UA_TYPES[UA_TYPES_UINT32]) {
                    const auto *data = static_cast<const UA_UInt32 *>(dims.value.data());
                    dimensions.assign(data, data + dims.value.arrayLength());
                }
                if (known && values.size() >= 4) {
                    const DataValue &ex = values[3];
                    if (ex.hasValue && goodStatus(ex) && ex.value.isScalar() &&
                        ex.value.type() == &UA_TYPES[UA_TYPES_UINT32])
                        noSubDataTypes = (*static_cast<const UA_UInt32 *>(ex.value.data()) & noSubDataTypesBit) != 0;
                }
            }
        }
    }
    // The status of the read itself counts when the whole read failed; missingType counts when it
    // worked but the type could not be used. The lambda is mutable so that dimensions can be moved
    // onwards.
    postIfAlive(bound, [this, bound, handle, nodeId, ok, known, status, missingType, declared, valueRank,
                        dimensions = std::move(dimensions), noSubDataTypes, scope]() mutable {
        if (!ok || !known) {
            fail(handle, ok ? missingType : status);
            return;
        }
        auto withType = [this, handle, nodeId, declared, valueRank, dimensions = std::move(dimensions), noSubDataTypes,
                         scope](const UA_DataType *type) mutable {
            readValueWithType(handle, nodeId, valueAttribute, type, nodeIdText(*declared), valueRank,
                              std::move(dimensions), noSubDataTypes, scope);
        };
        try {
            // withType is passed without a move, so the last catch can still call it with a null
            // type when the lookup throws.
            connection_->resolveRemoteDataType(*declared, *typeMetadata_, bound, post_, withType);
        } catch (const std::logic_error &) {
            fail(handle, badNotConnected); // the connection went away before this step
        } catch (...) {
            withType(nullptr); // read on without the type, as for one the server does not describe
        }
    });
}

// Second half of a typed read, shared by Value and the other attributes. An empty declaredTypeId
// means the type is not known beforehand and comes from the received value; a null type with a
// non-empty id means the declared type could not be resolved.
void ValueService::readValueWithType(std::uint64_t handle, const std::string &nodeId, std::uint32_t attributeId,
                                     const UA_DataType *type, const std::string &declaredTypeId, std::int32_t valueRank,
                                     std::vector<std::uint32_t> arrayDimensions, bool noSubDataTypes,
                                     SchemaScope scope) {
    const OperationLease bound = lease(handle);
    std::uint32_t status = 0;
    try {
        // Timestamps are asked for with Value alone, because there the whole DataValue is encoded.
        // For other attributes just the inner variant is.
        const UA_TimestampsToReturn timestamps =
            attributeId == valueAttribute ? UA_TIMESTAMPSTORETURN_BOTH : UA_TIMESTAMPSTORETURN_NEITHER;
        reads_.read({readValueId(NodeId(nodeId), attributeId)}, timestamps, bound,
                    [this, bound, handle, type, attributeId, declaredTypeId, valueRank,
                     arrayDimensions = std::move(arrayDimensions), noSubDataTypes,
                     scope](Result<array<DataValue>> results) mutable {
                        if (!bound.isAlive()) return;
                        Result<DataValue> result = ReadCoalescer::single(std::move(results));
                        std::uint32_t status = 0;
                        std::shared_ptr<TypedValueResult> record;
                        if (!result.hasValue()) {
                            status = errorStatusOrGood(result);
                        } else {
                            try {
                                const DataValue &value = result.value();
                                const bool isValue = attributeId == valueAttribute;
                                // A Bad status on another attribute fails the request. On Value it
                                // does not: the status is part of the DataValue handed to the
                                // encoder, and the request still succeeds. The code is thrown as a
                                // plain uint32_t to reach the first catch below.
                                if (!isValue && value.hasStatus && UA_StatusCode_isBad(value.status.code()))
                                    throw static_cast<std::uint32_t>(value.status.code());
                                const bool hasType = value.hasValue && value.value.type() != nullptr;
                                if (!isValue && !hasType) throw badNoData;
                                const bool declaredEmpty = declaredTypeId.empty();
                                std::string declaredId = declaredTypeId;
                                if (declaredEmpty) {
                                    if (!hasType) throw badNoData;
                                    type = value.value.type();
                                    declaredId = nodeIdText(type->typeId);
                                }
                                const EncodedTypedValue encoded =
                                    isValue ? typedValueFromDataValue(value, type, typeMetadata_->get(), scope)
                                            : typedValueFromVariant(value.value, type, typeMetadata_->get(), scope);
                                // With no declared type, the encoder's runtime type id takes
                                // precedence over the type id the variant carried. If the
                                // connection does not know that id, type keeps pointing to the
                                // variant's type, so it does not become null here.
                                if (declaredEmpty && !isValue && encoded.runtimeDataTypeId != declaredId) {
                                    declaredId = encoded.runtimeDataTypeId;
                                    if (const UA_DataType *found = connection_->findDataType(NodeId(declaredId)))
                                        type = found;
                                }
                                const bool abstractEncodable = isValue && isAbstractEncodable(declaredId);
                                record = std::make_shared<TypedValueResult>();
                                record->valueJson = encoded.valueJson;
                                record->dataTypeId = declaredId;
                                record->runtimeDataTypeId = encoded.runtimeDataTypeId;
                                record->schemas = encoded.schemas;
                                // Writable says that a type is at hand to encode with, not that
                                // the server grants write access. A Value declared as Number
                                // (i=26) with no resolved type is still writable through
                                // abstractEncodable; one declared with an unresolved custom type
                                // is not, and its schema then counts as incomplete too.
                                record->writable = type != nullptr || abstractEncodable;
                                record->schemaComplete = encoded.schemaComplete && record->writable;
                                record->valueKind = isValue;
                                record->valueRank = valueRank;
                                record->arrayDimensions = std::move(arrayDimensions);
                                record->noSubDataTypes = noSubDataTypes;
                                // Attributes without a descriptor leave the text empty, and
                                // typedValueJson then omits the integerSemantic member.
                                if (const IntegerSemantic *descriptor = attributeValueDescriptor(attributeId))
                                    record->integerSemantic = writeEnumerationSchema(*descriptor);
                            } catch (std::uint32_t code) {
                                status = code;
                                record.reset();
                            } catch (const StatusCodeException &e) {
                                status = e.statusCode().code();
                                record.reset();
                            } catch (...) {
                                status = badEncodingError;
                                record.reset();
                            }
                        }
                        postIfAlive(bound, [this, handle, status, record] {
                            // fail also delivers success: with status 0 the payload is the
                            // record's JSON, with another status it is an empty object, as the
                            // record was reset or never made.
                            fail(handle, status, typedValueJson(status, record.get()));
                        });
                    });
        return;
    } catch (const StatusCodeException &e) {
        status = e.statusCode().code();
    } catch (...) {
        status = badUnexpectedError;
    }
    fail(handle, status);
}

void ValueService::handleWriteTypedValue(std::uint64_t handle, const requests::WriteTypedValue &request) {
    const std::uint64_t attributeId = request.attributeId.value_or(valueAttribute);
    if (!request.nodeId || !request.dataTypeId || !request.valueJson || attributeId < 1 ||
        attributeId > maxAttributeId) {
        completeStatus(handle, badDecodingError);
        return;
    }
    writeTypedValue(handle, *request.nodeId, static_cast<std::uint32_t>(attributeId), *request.dataTypeId,
                    *request.valueJson);
}

// Finds the node's type first and writes afterwards in writeEncodedValue. For Value the type is
// the DataType attribute; for another attribute it is the type of the value it holds now, so an
// attribute without a value cannot be written this way.
void ValueService::writeTypedValue(std::uint64_t handle, const std::string &nodeId, std::uint32_t attributeId,
                                   const std::string &dataTypeId, const std::string &valueJson) {
    if (!connection_->isReady()) {
        completeStatus(handle, badNotConnected);
        return;
    }
    const OperationLease bound = lease(handle);
    std::uint32_t status = 0;
    try {
        const NodeId node(nodeId);
        auto requested = std::make_shared<NodeId>(dataTypeId);
        Client &client = connection_->connectedClient();
        // Runs writeEncodedValue from a posted task with what the type read found.
        auto proceed = [this, bound, handle, nodeId, attributeId, valueJson,
                        requested](bool known, std::uint32_t failure, std::shared_ptr<NodeId> nodeType) {
            // The task copies the captures, shared pointers included, so both node ids are still
            // there when it runs, after the callback that called proceed has returned.
            postIfAlive(bound, [=, this] {
                writeEncodedValue(handle, nodeId, attributeId, valueJson, known, failure, *nodeType, *requested);
            });
        };
        if (attributeId == valueAttribute) {
            client.readDataTypeAsync(node).then([bound, proceed](Result<NodeId> result) {
                if (!bound.isAlive()) return;
                const bool ok = result.hasValue();
                const std::uint32_t failure = errorStatusOrGood(result);
                proceed(ok, failure, std::make_shared<NodeId>(ok ? result.value() : NodeId()));
            });
        } else {
            client.readAttributeAsync(readValueId(node, attributeId), UA_TIMESTAMPSTORETURN_NEITHER)
                .then([bound, proceed](Result<DataValue> result) {
                    if (!bound.isAlive()) return;
                    if (!result.hasValue()) {
                        proceed(false, errorStatusOrGood(result), std::make_shared<NodeId>());
                        return;
                    }
                    const DataValue &value = result.value();
                    if (!value.hasValue || !value.value.type()) {
                        proceed(false, badNoData, std::make_shared<NodeId>());
                        return;
                    }
                    // Going through the text gives a NodeId of its own, which does not point into
                    // the value's type.
                    proceed(true, 0, std::make_shared<NodeId>(nodeIdText(value.value.type()->typeId)));
                });
        }
        return;
    } catch (const StatusCodeException &e) {
        status = e.statusCode().code();
    } catch (...) {
        status = badUnexpectedError;
    }
    completeStatus(handle, status);
}

// Runs once the type read has ended, well or not. failureStatus has a meaning only when typeKnown
// is false.
void ValueService::writeEncodedValue(std::uint64_t handle, const std::string &nodeId, std::uint32_t attributeId,
                                     const std::string &valueJson, bool typeKnown, std::uint32_t failureStatus,
                                     const NodeId &nodeTypeId, const NodeId &requestedTypeId) {
    if (!typeKnown) {
        completeStatus(handle, failureStatus);
        return;
    }
    // The ids must be equal; a subtype is not accepted. For a Value declared as Number (i=26), a
    // request naming Double (i=11) ends in badTypeMismatch. The id to send for Value is the
    // dataTypeId that a typed read reports.
    if (nodeTypeId != requestedTypeId) {
        completeStatus(handle, badTypeMismatch);
        return;
    }
    const OperationLease bound = lease(handle);
    std::uint32_t status = 0;
    try {
        WriteValue write;
        NodeId node(nodeId);
        UA_NodeId_copy(&node, &write.nodeId);
        write.attributeId = attributeId;
        const UA_DataTypeArray *custom = connection_->customDataTypes();
        DataValue value;
        // The JSON has the same shape as in a read: a whole DataValue for Value, a bare variant
        // for the rest. For the variant hasValue is set by hand, since a DataValue without that
        // flag counts as empty.
        if (attributeId == valueAttribute) {
            value = dataValueFromJson(valueJson, custom);
        } else {
            value.value = variantFromJson(valueJson, custom);
            value.hasValue = true;
        }
        // A deep copy: value releases its own content at the end of this block, and write must not
        // share it.
        UA_DataValue_copy(value.raw(), &write.value);
        connection_->connectedClient().writeAsync(write).then([this, bound, handle](Result<void> result) {
            if (!bound.isAlive()) return;
            const std::uint32_t status = errorStatusOrGood(result);
            postIfAlive(bound, [this, handle, status] { completeStatus(handle, status); });
        });
        return;
    } catch (...) {
        status = currentExceptionStatus(badDecodingError);
    }
    completeStatus(handle, status);
}

void ValueService::completeStatus(std::uint64_t handle, std::uint32_t status) {
    // A successful write answers with the number 0 as payload, a failed one with an empty object
    // beside its status.
    fail(handle, status, status == 0 ? nlohmann::ordered_json(0) : nlohmann::ordered_json::object());
}

} // namespace zenk::orvel
