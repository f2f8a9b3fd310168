// The page value JSON of typed values: the stack's JSON completed with every member it leaves
// out, the rewrite of page JSON along a data type before the stack decodes it, and the texts of
// data type ids and names. Failures are thrown as the bare status code (UA_StatusCode).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <ua/types.h>
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/types.hpp"

#include <ua/encoding_json.h>

namespace zenk::orvel {

// A value JSON text to decode has at most this many bytes; an encoded one as well.
inline constexpr std::size_t kMaxValueJsonBytes = 4u * 1024u * 1024u;
// Nesting bound of the rewrite and the completion (the top value has depth 0).
inline constexpr int kMaxValueJsonDepth = 64;

// A value's JSON and the NodeId text of the data type it really has.
struct NormalizedValue {
    std::string valueJson;
    std::string runtimeDataTypeId;
};

enum class JsonDirection { encoding, decoding };

// Throws the status code as the codec's failure.
[[noreturn]] void throwStatus(UA_StatusCode status);

std::string stackJsonText(const void *value, const UA_DataType *type);
std::string setJsonMember(const std::string &objectJson, const char *name, const std::string &rawJson);
std::string completeValueJson(json::Value node, void *value, const UA_DataType *type, JsonDirection direction,
                              int depth);
std::string encodeJsonText(const void *value, const UA_DataType *type);
std::string dataValueToJson(const DataValue &value);
// Appends the text dataValueToJson gives for the value; true when the appended text is valid UTF-8 (checked
// only where it copies text it did not write). On a throw, out is as it was.
bool appendDataValueJson(const UA_DataValue &value, std::string &out);
ByteString encodeVariantJson(const Variant &value, const UA_EncodeJsonOptions *options = nullptr);

std::string pageJsonToCanonical(json::Value node, const UA_DataType *type, const UA_DataTypeArray *customTypes,
                                int depth);
// out holds a zeroed value of the type; a failure leaves it cleared.
void decodeJsonText(const std::string &text, void *out, const UA_DataType *type, const UA_DataTypeArray *customTypes);
Variant variantFromJson(const std::string &text, const UA_DataTypeArray *customTypes);
DataValue dataValueFromJson(const std::string &text, const UA_DataTypeArray *customTypes);

// The NodeId's text, always with its namespace ("ns=0;i=85").
std::string nodeIdText(const UA_NodeId &id);
std::string dataTypeName(const UA_DataType *type);
// The built-in type id (1 to 25) under which a value of the type travels in a Variant.
std::uint32_t builtinTypeIdOf(const UA_DataType *type);
// The stack's description of built-in type id 1 to 25; null otherwise.
const UA_DataType *builtinType(std::uint64_t id);

// True with the Variant of the structure type in out when every element of the ExtensionObject
// Variant holds a decoded body of one type; out is untouched otherwise.
bool unwrapExtensionObjects(const Variant &value, Variant &out);

} // namespace zenk::orvel
