// Values typed by the user, checked and normalised against their data type, and value texts in
// the JSON, binary (Base64) and XML encodings decoded into value JSON.
#pragma once
#include <cstddef>
#include <string>
#include <ua/types.h>
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/types.hpp"

namespace zenk::orvel {

// An encoded text has at most this many bytes; a Base64 text at most kMaxValueJsonBytes once decoded.
inline constexpr std::size_t kMaxEncodedTextBytes = 8u * 1024u * 1024u;

const UA_DataType *findDataTypeById(const std::string &dataTypeId, const UA_DataTypeArray *customTypes);
// out holds a zeroed value of the type. Encodings: "json", "binary" (Base64), "xml".
void decodeInEncoding(const std::string &text, void *out, const UA_DataType *type, const std::string &encoding,
                      const UA_DataTypeArray *customTypes);
// True when the text is an XML ExtensionObject element (after an optional XML declaration).
bool sniffXmlValue(const std::string &text);
NormalizedValue normalizedFromDataValue(DataValue &&value, const UA_DataType *declaredType);
NormalizedValue normalizeValueJson(const std::string &valueJson, const std::string &format,
                                   const std::string &dataTypeId, const std::string &currentValueJson,
                                   const UA_DataTypeArray *customTypes);
NormalizedValue decodeValueText(const std::string &text, const std::string &format, const std::string &encoding,
                                const std::string &dataTypeId, const std::string &currentValueJson,
                                const UA_DataTypeArray *customTypes, bool standalone);
NormalizedValue decodeStandaloneValue(const std::string &text, const std::string &format, const std::string &encoding,
                                      const std::string &dataTypeId, const std::string &currentValueJson,
                                      const UA_DataTypeArray *customTypes);

} // namespace zenk::orvel
