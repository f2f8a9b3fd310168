// Value JSON converted into the JSON, binary (Base64) or XML encoding; XML results are checked to
// decode back to the same value before they are handed out.
#pragma once
#include <string>
#include <ua/types.h>
#include "zenk/types.hpp"

namespace zenk::orvel {

// "binary" (Base64 of the bytes) or "xml"; anything else throws BadEncodingError.
std::string encodeInEncoding(const void *value, const UA_DataType *type, const std::string &encoding);
void wrapInExtensionObject(UA_ExtensionObject &out, const void *value, const UA_DataType *type);
Variant prepareVariantForXml(const Variant &value);
std::string encodeValueText(const std::string &dataValueJson, const std::string &format, const std::string &encoding,
                            const std::string &dataTypeId, const UA_DataTypeArray *customTypes);
std::string encodeStandaloneValue(const std::string &variantFormJson, const std::string &format,
                                  const std::string &encoding, const std::string &dataTypeId,
                                  const UA_DataTypeArray *customTypes);
std::string convertValueEncoding(const std::string &valueJson, const std::string &format, const std::string &encoding,
                                 const std::string &dataTypeId, const UA_DataTypeArray *customTypes, bool standalone);

} // namespace zenk::orvel
