// Single-pass page value JSON for the common built-in types, Variants and DataValues. Each returns
// false for a value or text outside what it handles; the caller then takes the general path, which
// gives the same result.
#pragma once
#include <string>
#include <string_view>
#include <ua/types.h>

namespace zenk::orvel::detail {

// Appends the page value JSON of the value to out; validUtf8 (when given) tells whether the appended text is
// valid UTF-8.
bool writeValueJsonFast(const void *value, const UA_DataType *type, std::string &out, bool *validUtf8 = nullptr);

// Decodes page value JSON into the empty Variant; on false the Variant is left empty.
bool readVariantJsonFast(std::string_view text, UA_Variant *out);

// The general paths (stack JSON with completion, rewrite and stack decoding), without the fast ones.
std::string encodeJsonTextGeneral(const void *value, const UA_DataType *type);
void decodeJsonTextGeneral(const std::string &text, void *out, const UA_DataType *type,
                           const UA_DataTypeArray *customTypes);

} // namespace zenk::orvel::detail
