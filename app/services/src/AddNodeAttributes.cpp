// PrepareAddNodeAttributes: the editable default attributes of a node class, as a typed value.
#include "zenk/orvel/status/ResultStatus.hpp"
#include "zenk/orvel/services/AddressSpaceService.hpp"
#include "zenk/orvel/services/TypedValueResult.hpp"

#include "zenk/orvel/values/EncodedTypedValue.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

namespace zenk::orvel {
namespace {

// Answers a request for a new node's starting attributes without asking the server. The handler
// checks the node class and browse name, a template structure for that class is filled and wrapped
// in a Variant, and the Variant is encoded to JSON together with its type schemas. Success and
// failure both leave through fail(), where status 0 means success. The numbers in the switch are
// the OPC UA NodeClass values, so they must agree with isValidNodeClass.
constexpr std::uint64_t maxUInt32 = 0xFFFFFFFFu;
constexpr UA_UInt32 displayNameBit = 0x40;
// 0x61 is 0x01 + 0x20 + 0x40; the CurrentWrite bit 0x02 is not in it, so a variable made from the
// unedited template has a read-only value.
constexpr UA_Byte defaultVariableAccessLevel = 0x61; // CurrentRead, StatusWrite, TimestampWrite
constexpr UA_UInt32 baseDataType = 24;

// Expects a zero-initialised structure. The mask is assigned, not or-ed, so a class that needs
// further bits must add them after this call. The text is copied deeply, because the structure
// outlives the caller's name once it sits in the Variant.
void setCommon(UA_UInt32 &specified, UA_LocalizedText &displayName, const LocalizedText &name) {
    specified = displayNameBit;
    UA_LocalizedText_copy(name.raw(), &displayName);
}

// The class's template as a scalar Variant of its attributes structure; false for an unknown class.
bool templateOf(std::uint32_t nodeClass, const LocalizedText &name, Variant &out) {
    switch (nodeClass) {
    case 1: {
        UA_ObjectAttributes a{};
        setCommon(a.specifiedAttributes, a.displayName, name);
        out.setScalarMove(&a, &UA_TYPES[UA_TYPES_OBJECTATTRIBUTES]);
        return true;
    }
    case 2: {
        UA_VariableAttributes a{};
        setCommon(a.specifiedAttributes, a.displayName, name);
        a.dataType = UA_NODEID_NUMERIC(0, baseDataType);
        // Rank -1 is Scalar in OPC UA; the 0 left by the zero initialisation would mean an array
        // of one or more dimensions.
        a.valueRank = -1;
        a.accessLevel = defaultVariableAccessLevel;
        // The contents go over to the Variant, text included, so the local structure is not
        // cleared afterwards.
        out.setScalarMove(&a, &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES]);
        return true;
    }
    case 4: {
        UA_MethodAttributes a{};
        setCommon(a.specifiedAttributes, a.displayName, name);
        a.executable = true;
        a.userExecutable = true;
        out.setScalarMove(&a, &UA_TYPES[UA_TYPES_METHODATTRIBUTES]);
        return true;
    }
    case 8: {
        UA_ObjectTypeAttributes a{};
        setCommon(a.specifiedAttributes, a.displayName, name);
        out.setScalarMove(&a, &UA_TYPES[UA_TYPES_OBJECTTYPEATTRIBUTES]);
        return true;
    }
    case 16: {
        UA_VariableTypeAttributes a{};
        setCommon(a.specifiedAttributes, a.displayName, name);
        // Same type and rank as for a variable, but no access level, since the
        // VariableTypeAttributes structure has no such field.
        a.dataType = UA_NODEID_NUMERIC(0, baseDataType);
        a.valueRank = -1;
        out.setScalarMove(&a, &UA_TYPES[UA_TYPES_VARIABLETYPEATTRIBUTES]);
        return true;
    }
    case 32: {
        UA_ReferenceTypeAttributes a{};
        setCommon(a.specifiedAttributes, a.displayName, name);
        out.setScalarMove(&a, &UA_TYPES[UA_TYPES_REFERENCETYPEATTRIBUTES]);
        return true;
    }
    case 64: {
        UA_DataTypeAttributes a{};
        setCommon(a.specifiedAttributes, a.displayName, name);
        out.setScalarMove(&a, &UA_TYPES[UA_TYPES_DATATYPEATTRIBUTES]);
        return true;
    }
    case 128: {
        UA_ViewAttributes a{};
        setCommon(a.specifiedAttributes, a.displayName, name);
        out.setScalarMove(&a, &UA_TYPES[UA_TYPES_VIEWATTRIBUTES]);
        return true;
    }
    default: return false;
    }
}

} // namespace

// The class arrives as 64 bits and is narrowed only after the checks, so the cast loses nothing. A
// combination such as 3 is refused here with badDecodingError and never reaches the
// badNodeClassInvalid branch below.
void AddressSpaceService::handlePrepareAddNodeAttributes(std::uint64_t handle,
                                                         const requests::PrepareAddNodeAttributes &request) {
    if (!request.nodeClass || *request.nodeClass > maxUInt32 || !isValidNodeClass(*request.nodeClass) ||
        !request.browseName) {
        fail(handle, badDecodingError);
        return;
    }
    prepareAddNodeAttributes(handle, static_cast<std::uint32_t>(*request.nodeClass), *request.browseName);
}

void AddressSpaceService::prepareAddNodeAttributes(std::uint64_t handle, std::uint32_t nodeClass,
                                                   const std::string &browseName) {
    std::uint32_t status = 0;
    try {
        const QualifiedName name(browseName);
        // Just the name part is shown, without its namespace index, and with an empty locale.
        const LocalizedText displayName(String(), name.name);
        Variant value;
        if (!templateOf(nodeClass, displayName, value)) {
            fail(handle, badNodeClassInvalid);
            return;
        }
        // No connection check precedes this: the encoder gets whatever type metadata is current at
        // this moment.
        const EncodedTypedValue encoded = typedValueFromVariant(value, value.type(), typeMetadata_->get());
        TypedValueResult record;
        record.valueJson = encoded.valueJson;
        // The declared and the runtime type are the same here, as the value is the attributes
        // structure itself and not the value of some node.
        record.dataTypeId = encoded.runtimeDataTypeId;
        record.runtimeDataTypeId = encoded.runtimeDataTypeId;
        record.schemas = encoded.schemas;
        record.schemaComplete = encoded.schemaComplete;
        record.writable = true;
        record.valueKind = false;
        record.valueRank = -1;
        record.noSubDataTypes = true;
        fail(handle, 0, typedValueJson(0, &record));
        return;
    } catch (...) {
        // Text or encoding errors thrown above end here, so the handle is still completed;
        // badDecodingError is handed over as the fallback status.
        status = currentExceptionStatus(badDecodingError);
    }
    fail(handle, status);
}

} // namespace zenk::orvel
