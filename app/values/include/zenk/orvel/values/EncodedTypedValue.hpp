// A value for the page: its value JSON, the data type it really has and the type schemas to edit
// it with.
#pragma once
#include <string>
#include <ua/types.h>
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"
#include "zenk/orvel/values/TypeSchemaSet.hpp"
#include "zenk/types.hpp"

namespace zenk::orvel {

struct EncodedTypedValue {
    std::string valueJson;
    std::string runtimeDataTypeId;
    std::string schemas;
    bool schemaComplete = false;
};

// declaredType and metadata may be null.
EncodedTypedValue typedValueFromVariant(const Variant &value, const UA_DataType *declaredType,
                                        const RemoteTypeMetadata *metadata,
                                        SchemaScope scope = SchemaScope::withBuiltins);
EncodedTypedValue typedValueFromDataValue(const DataValue &value, const UA_DataType *declaredType,
                                          const RemoteTypeMetadata *metadata,
                                          SchemaScope scope = SchemaScope::withBuiltins);

} // namespace zenk::orvel
