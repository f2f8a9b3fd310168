// Bare value JSON and the Variant form of a value.
#include "zenk/orvel/values/BareValue.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"
#include "ValueLayout.hpp"
#include <limits>
#include <vector>

namespace zenk::orvel {

// Converts Variants to value JSON and back, with a page form around it that adds the type id and
// dimensions. The codec calls take one value of one described type, so arrays travel as the
// Elements member of a throwaway structure built here. readPageVariantJson leaves the decoding to
// variantFromValueJson and sets dimensions only afterwards, when the elements exist. The wrapper's
// type points at its own member record, so the wrapper must stay in place while its type is in
// use.
ArrayWrapperType::ArrayWrapperType(const UA_DataType *elementType) {
    member_.memberName = "Elements";
    member_.memberType = elementType;
    member_.padding = 0;
    member_.isArray = true;
    type_.typeName = "Array";
    type_.memSize = sizeof(Value);
    type_.typeKind = UA_DATATYPEKIND_STRUCTURE;
    type_.membersSize = 1;
    type_.members = &member_;
}

std::string valueJsonOfVariant(const Variant &value) {
    if (value.type() == nullptr) return "null";
    if (value.isScalar()) return encodeJsonText(value.data(), value.type());
    const ArrayWrapperType wrapper(value.type());
    ArrayWrapperType::Value array{value.UA_Variant::arrayLength, value.UA_Variant::data};
    const json::Document document(encodeJsonText(&array, wrapper.type()));
    return document.root().member("Elements").toJsonText();
}

Variant variantFromValueJson(const std::string &text, const UA_DataType *type, const UA_DataTypeArray *customTypes,
                             bool forceArray) {
    const json::Document document(text);
    if (!document.isValid()) throwStatus(badDecodingError);
    // An array without data is written with Dimensions [0] and a Value that need not be a JSON
    // array, so forceArray sends it down this path as well.
    if (document.root().isArray() || forceArray) {
        const ArrayWrapperType wrapper(type);
        ArrayWrapperType::Value array;
        // The text was parsed on its own above, so it is one complete JSON value and cannot close
        // the wrapper object early.
        decodeJsonText("{\"Elements\":" + text + "}", &array, wrapper.type(), customTypes);
        Variant value;
        // UA_Variant_setArray stores the pointer without copying, so the decoded elements belong
        // to the Variant from here on.
        UA_Variant_setArray(&value, array.data, array.length, type);
        return value;
    }
    if (type == DataValue::dataType()) {
        const DataValue decoded = dataValueFromJson(text, customTypes);
        Variant value;
        value.setScalarCopy(decoded.raw(), type);
        return value;
    }
    Variant value(type);
    decodeJsonText(text, value.data(), type, customTypes); // a failure leaves the scalar cleared
    return value;
}

void applyTemplateDimensions(Variant &value, const DataValue &templateValue) {
    if (!value.isArray()) return;
    // A template of 2 by 3 gives the value dimensions [2,3]; with a template of fewer than two
    // dimensions, five elements give [5].
    if (templateValue.hasValue && templateValue.value.type() != nullptr && templateValue.value.dimensionCount() > 1) {
        std::vector<UInt32> dimensions;
        for (std::size_t i = 0; i < templateValue.value.dimensionCount(); ++i)
            dimensions.push_back(templateValue.value.dimension(i));
        value.setArrayDimensions(dimensions);
        return;
    }
    const auto length = static_cast<UInt32>(value.arrayLength());
    value.setArrayDimensions(&length, 1);
}

NormalizedValue writePageVariantJson(const Variant &value) {
    if (value.type() == nullptr) throwStatus(badNoData);
    std::string text =
        "{\"UaType\":" + std::to_string(builtinTypeIdOf(value.type())) + ",\"Value\":" + valueJsonOfVariant(value);
    // One-dimensional arrays with data carry no Dimensions, because the length follows from Value
    // itself.
    if (value.isArray() && value.arrayDimensionsSize >= 2) {
        text += ",\"Dimensions\":[";
        for (std::size_t i = 0; i < value.arrayDimensionsSize; ++i) {
            if (i > 0) text += ',';
            text += std::to_string(value.arrayDimensions[i]);
        }
        text += ']';
    } else if (value.isArray() && value.UA_Variant::data == nullptr) {
        text += ",\"Dimensions\":[0]";
    }
    text += '}';
    return {std::move(text), nodeIdText(value.type()->typeId)};
}

Variant readPageVariantJson(const std::string &text, const UA_DataType *type, const UA_DataTypeArray *customTypes) {
    const json::Document document(text);
    const json::Value valueNode = document.root().member("Value");
    if (!document.isValid() || !valueNode.exists()) throwStatus(badDecodingError);
    const json::Value dimensionsNode = document.root().member("Dimensions");
    Variant value = variantFromValueJson(detail::nodeJsonText(valueNode), type, customTypes, dimensionsNode.isArray());
    if (value.isArray() && dimensionsNode.isArray()) {
        std::vector<UInt32> dimensions;
        for (const json::Value &element : dimensionsNode.elements()) {
            std::uint64_t length = 0;
            if (!element.getUnsigned(length) || length > std::numeric_limits<UInt32>::max())
                throwStatus(badDecodingError);
            dimensions.push_back(static_cast<UInt32>(length));
        }
        // An empty Dimensions list still forced the array path above but leaves the Variant's
        // dimensions unset.
        if (!dimensions.empty()) value.setArrayDimensions(dimensions);
    }
    return value;
}

} // namespace zenk::orvel
