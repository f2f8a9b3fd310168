// Bare value JSON (a scalar's JSON or a list of elements, without type tag) and the Variant form
// {"UaType","Value","Dimensions"} of a value; the array wrapper type that carries a bare array
// through the stack's single-value codecs.
#pragma once
#include <cstddef>
#include <string>
#include <ua/types.h>
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/types.hpp"

namespace zenk::orvel {

// A local one-field structure type {"Elements": array of the element type}; registered nowhere.
class ArrayWrapperType {
public:
    struct Value {
        std::size_t length = 0;
        void *data = nullptr;
    };
    explicit ArrayWrapperType(const UA_DataType *elementType);
    ArrayWrapperType(const ArrayWrapperType &) = delete;
    ArrayWrapperType &operator=(const ArrayWrapperType &) = delete;
    const UA_DataType *type() const { return &type_; }

private:
    UA_DataTypeMember member_{};
    UA_DataType type_{};
};

std::string valueJsonOfVariant(const Variant &value);
Variant variantFromValueJson(const std::string &text, const UA_DataType *type, const UA_DataTypeArray *customTypes,
                             bool forceArray);
void applyTemplateDimensions(Variant &value, const DataValue &templateValue);
NormalizedValue writePageVariantJson(const Variant &value);
Variant readPageVariantJson(const std::string &text, const UA_DataType *type, const UA_DataTypeArray *customTypes);

} // namespace zenk::orvel
