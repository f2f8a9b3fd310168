// Typed values of Variants and DataValues for the page.
#include "zenk/orvel/values/EncodedTypedValue.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/values/TypeSchemaSet.hpp"

namespace zenk::orvel {

// Packs a Variant or DataValue with its JSON, the id of its runtime type and the schemas for both
// the runtime and the declared type. The Variant path first unwraps ExtensionObjects and works on
// the unwrapped copy if there was one; the DataValue path encodes its input as it is. An empty
// Variant returns early with no type id and incomplete schemas.
EncodedTypedValue typedValueFromVariant(const Variant &value, const UA_DataType *declaredType,
                                        const RemoteTypeMetadata *metadata, SchemaScope scope) {
    EncodedTypedValue result;
    if (value.type() == nullptr) {
        result.valueJson = "{}";
        result.schemas = "[]";
        result.schemaComplete = false;
        return result;
    }
    Variant unwrapped;
    const Variant &v = unwrapExtensionObjects(value, unwrapped) ? unwrapped : value;
    result.valueJson = encodeJsonText(static_cast<const UA_Variant *>(&v), &UA_TYPES[UA_TYPES_VARIANT]);
    const UA_DataType *runtimeType = v.type();
    // An empty ExtensionObject array has no element to show its concrete type, so a declared
    // structure type gives the runtime id instead. The schemas below still use the Variant's own
    // type.
    if (runtimeType == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] && v.isArray() && v.arrayLength() == 0 &&
        declaredType != nullptr && builtinTypeIdOf(declaredType) == 22)
        runtimeType = declaredType;
    result.runtimeDataTypeId = nodeIdText(runtimeType->typeId);
    TypeSchemaSet set = typeSchemas({v.type(), declaredType}, metadata, scope);
    result.schemas = std::move(set.schemas);
    result.schemaComplete = set.complete;
    return result;
}

EncodedTypedValue typedValueFromDataValue(const DataValue &value, const UA_DataType *declaredType,
                                          const RemoteTypeMetadata *metadata, SchemaScope scope) {
    EncodedTypedValue result;
    const UA_DataType *valueType = value.hasValue ? value.value.type() : nullptr;
    result.valueJson = dataValueToJson(value);
    if (valueType != nullptr)
        result.runtimeDataTypeId = nodeIdText(valueType->typeId);
    else if (declaredType != nullptr)
        result.runtimeDataTypeId = nodeIdText(declaredType->typeId);
    TypeSchemaSet set = typeSchemas({valueType, declaredType}, metadata, scope);
    result.schemas = std::move(set.schemas);
    result.schemaComplete = set.complete;
    return result;
}

} // namespace zenk::orvel
