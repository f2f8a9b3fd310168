// Where the fields of a structure or union value lie in memory, by the stack's member layout.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>
#include <ua/types.h>
#include "zenk/orvel/json/JsonDocument.hpp"

namespace zenk::orvel::detail {

struct FieldView {
    const UA_DataTypeMember *member = nullptr;
    void *scalar = nullptr; // the field's value; null for an absent optional field
    std::size_t arrayLength = 0;
    void *arrayData = nullptr; // array members only
};

inline bool isScalarVariant(const UA_Variant &variant) {
    return variant.type != nullptr && variant.arrayLength == 0 && variant.data != nullptr &&
           variant.data != UA_EMPTY_ARRAY_SENTINEL;
}

// The fields of a structure in member order, or the chosen field of a union. A union switch
// above the member count throws BadDecodingError.
std::vector<FieldView> visitedFields(void *value, const UA_DataType *type);

// The node's JSON text; a string the decoder refuses (a raw DEL, which JSON allows) keeps the text as
// written instead of turning into null.
std::string nodeJsonText(json::Value node);

} // namespace zenk::orvel::detail
