// Normalising value JSON typed by the user, and decoding value texts in the three encodings.
#include "zenk/orvel/values/ValueNormalization.hpp"
#include <cstring>
#include <ua/encoding_binary.h>
#include <ua/encoding_json.h>
#include <ua/encoding_xml.h>
#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/values/BareValue.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

namespace zenk::orvel {

namespace {

// Borrows the text's memory without copying, so the text must outlive the result and the result
// must not be cleared. The const_cast is only there because UA_ByteString has no const form; the
// view serves as decoder input alone.
UA_ByteString bytesOf(const std::string &text) {
    return UA_ByteString{text.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(text.data()))};
}

bool isStructureLike(const UA_DataType *type) {
    switch (type->typeKind) {
    case UA_DATATYPEKIND_DECIMAL:
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION:
    case UA_DATATYPEKIND_BITFIELDCLUSTER: return true;
    default: return false;
    }
}

// Such an array has no element that could name a concrete structure type, so callers fall back on
// the declared type.
bool isEmptyExtensionObjectArray(const Variant &value) {
    return value.type() == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] && value.isArray() && value.arrayLength() == 0;
}

// A scalar Variant of the type decoded from the text.
Variant decodeScalar(const std::string &text, const UA_DataType *type, const std::string &encoding,
                     const UA_DataTypeArray *customTypes) {
    Variant value(type);
    decodeInEncoding(text, value.data(), type, encoding, customTypes);
    return value;
}

Variant decodeVariant(const std::string &text, const std::string &encoding, const UA_DataTypeArray *customTypes) {
    Variant value;
    decodeInEncoding(text, static_cast<UA_Variant *>(&value), &UA_TYPES[UA_TYPES_VARIANT], encoding, customTypes);
    return value;
}

// An array of the type from its binary wrapper encoding or its XML list element.
Variant decodeArray(const std::string &text, const UA_DataType *type, const std::string &encoding,
                    const UA_DataTypeArray *customTypes) {
    // Binary has no Variant around the elements, so the length and elements are read as the one
    // member of a wrapper type built for this element type.
    if (encoding == "binary") {
        const ArrayWrapperType wrapper(type);
        ArrayWrapperType::Value array;
        decodeInEncoding(text, &array, wrapper.type(), encoding, customTypes);
        Variant value;
        // UA_Variant_setArray does not copy: the Variant takes over the decoded elements and
        // releases them with itself.
        UA_Variant_setArray(&value, array.data, array.length, type);
        return value;
    }
    // Here the element name inside the text decides the type and the type argument plays no part.
    // The 34 characters of wrapping count towards the text limit in decodeInEncoding.
    return decodeVariant("<Variant><Value>" + text + "</Value></Variant>", encoding, customTypes);
}

// Swaps only the value, so the target keeps its status and timestamps. A Variant without a type
// turns hasValue off.
void replaceValue(DataValue &target, Variant &&value) {
    target.value = std::move(value);
    target.hasValue = target.value.type() != nullptr;
}

bool isJsonArray(const json::Value &node) { return node.isArray(); }

} // namespace

// Never returns null: an id found neither among the built-in nor the custom types throws. The
// result points into those type tables, so the caller must not free it and customTypes must
// outlive it.
const UA_DataType *findDataTypeById(const std::string &dataTypeId, const UA_DataTypeArray *customTypes) {
    const NodeId id(dataTypeId);
    const UA_DataType *type = UA_findDataTypeWithCustom(&id, customTypes);
    if (type == nullptr) throwStatus(badDataTypeIdUnknown);
    return type;
}

// Either fills out or throws. The text is checked before the encoding name, so an empty text with
// an unknown encoding reports badDecodingError, not badInvalidArgument.
void decodeInEncoding(const std::string &text, void *out, const UA_DataType *type, const std::string &encoding,
                      const UA_DataTypeArray *customTypes) {
    if (text.empty() || text.size() > kMaxEncodedTextBytes) throwStatus(badDecodingError);
    if (encoding == "binary") {
        std::string bytes;
        // Base64 spends four characters on three bytes, so the decoded bytes have a limit of their
        // own beside the one on the text.
        if (!base64Decode(text, bytes) || bytes.size() > kMaxValueJsonBytes) throwStatus(badDecodingError);
        const UA_ByteString input = bytesOf(bytes);
        UA_DecodeBinaryOptions options{};
        options.customTypes = customTypes;
        // The stack refuses bytes left over after the value (BadDecodingError) and leaves out cleared.
        const UA_StatusCode status = UA_decodeBinary(&input, out, type, &options);
        if (status != UA_STATUSCODE_GOOD) throwStatus(status);
        return;
    }
    if (encoding == "json") {
        decodeJsonText(text, out, type, customTypes);
        return;
    }
    if (encoding == "xml") {
        const UA_ByteString input = bytesOf(text);
        UA_DecodeXmlOptions options{};
        options.customTypes = customTypes;
        const UA_StatusCode status = UA_decodeXml(&input, out, type, &options);
        if (status != UA_STATUSCODE_GOOD) throwStatus(status);
        return;
    }
    throwStatus(badInvalidArgument);
}

// Looks only at the start of the text, past blanks and an XML declaration; true does not mean that
// the rest is well formed.
bool sniffXmlValue(const std::string &text) {
    auto skipBlanks = [&](std::size_t at) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
        return at;
    };
    std::size_t at = skipBlanks(0);
    if (at == text.size()) return false;
    if (text.compare(at, 5, "<?xml") == 0 && text.size() - at > 4) {
        // A declaration that is never closed cannot be followed by an element, so the answer is
        // false.
        const std::size_t end = text.find("?>", at + 5);
        if (end == std::string::npos) return false;
        at = skipBlanks(end + 2);
    }
    static constexpr char kElement[] = "<ExtensionObject";
    // sizeof counts the terminating zero, hence the minus one: 16 characters are compared.
    constexpr std::size_t kLength = sizeof kElement - 1;
    // At least one character must follow the name, because the next line reads it.
    if (text.compare(at, kLength, kElement) != 0 || at + kLength >= text.size()) return false;
    const char next = text[at + kLength];
    // The character after the name rules out longer names: "<ExtensionObject>" passes,
    // "<ExtensionObjects>" does not.
    return next == '>' || next == ' ' || next == '\n' || next == '\t';
}

// Last step of the paths that work on a DataValue. It may change the value passed in, since
// unwrapping comes first so that both the JSON and the type id describe the inner structure, not
// the ExtensionObject around it.
NormalizedValue normalizedFromDataValue(DataValue &&value, const UA_DataType *declaredType) {
    if (value.hasValue) {
        Variant unwrapped;
        if (unwrapExtensionObjects(value.value, unwrapped)) value.value = std::move(unwrapped);
    }
    const UA_DataType *valueType = value.hasValue ? value.value.type() : nullptr;
    const UA_DataType *runtimeType = valueType != nullptr ? valueType : declaredType;
    // 22 is the built-in id of ExtensionObject. An empty array of them says nothing about the
    // structure, so a declared type encoded that way is reported instead.
    if (valueType != nullptr && isEmptyExtensionObjectArray(value.value) && declaredType != nullptr &&
        builtinTypeIdOf(declaredType) == 22)
        runtimeType = declaredType;
    NormalizedValue result;
    result.valueJson = dataValueToJson(value);
    if (runtimeType != nullptr) result.runtimeDataTypeId = nodeIdText(runtimeType->typeId);
    // A simple value keeps the more specific declared id when both share a built-in type: a Double
    // stored for a declared Duration reports Duration. isStructureLike is needed beside the range
    // check because the Decimal kind sorts below the enum kind.
    if (valueType != nullptr && declaredType != nullptr && !isStructureLike(valueType) &&
        valueType->typeKind <= UA_DATATYPEKIND_ENUM && builtinTypeIdOf(valueType) == builtinTypeIdOf(declaredType))
        result.runtimeDataTypeId = nodeIdText(declaredType->typeId);
    return result;
}

NormalizedValue normalizeValueJson(const std::string &valueJson, const std::string &format,
                                   const std::string &dataTypeId, const std::string &currentValueJson,
                                   const UA_DataTypeArray *customTypes) {
    if (valueJson.empty() || valueJson.size() > kMaxValueJsonBytes) throwStatus(badDecodingError);
    const UA_DataType *type = findDataTypeById(dataTypeId, customTypes);
    // This form skips the DataValue steps: the text is decoded as the declared type and encoded
    // again, which gives the stack's own spelling of the value.
    if (format == "scalar") {
        Variant scalar(type);
        const UA_ByteString input = bytesOf(valueJson);
        UA_DecodeJsonOptions options{};
        options.customTypes = customTypes;
        UA_StatusCode status = UA_decodeJson(&input, scalar.data(), type, &options);
        if (status != UA_STATUSCODE_GOOD) throwStatus(status);
        std::string text = stackJsonText(scalar.data(), type);
        // The encoded text can be longer than the input, so the limit is checked again.
        if (text.size() > kMaxValueJsonBytes) throwStatus(badEncodingLimitsExceeded);
        return {std::move(text), nodeIdText(type->typeId)};
    }
    if (format == "dataValue") return normalizedFromDataValue(dataValueFromJson(valueJson, customTypes), type);
    if (format != "raw" && format != "variant") throwStatus(badInvalidArgument);
    // The current value supplies what the typed text lacks: status, timestamps and, for arrays,
    // dimensions.
    DataValue templateValue = dataValueFromJson(currentValueJson, customTypes);
    Variant value;
    if (format == "variant") {
        value = variantFromJson(valueJson, customTypes);
    } else {
        const json::Document document(valueJson);
        const json::Value root = document.root();
        // One tagged element is enough to treat a whole array as tagged.
        bool typeTag = root.member("UaTypeId").exists();
        if (!typeTag && root.isArray())
            for (const json::Value &element : root.elements())
                if (element.member("UaTypeId").exists()) typeTag = true;
        if (builtinTypeIdOf(type) == 22 && typeTag) {
            // Tagged structures name their own types, so the text is read as ExtensionObjects:
            // {"UaTypeId":…} becomes {"UaType":22,"Value":{"UaTypeId":…}}.
            value = variantFromJson("{\"UaType\":22,\"Value\":" + valueJson + "}", customTypes);
        } else {
            const bool templateIsArray = templateValue.hasValue && templateValue.value.isArray();
            value = variantFromValueJson(valueJson, type, customTypes, templateIsArray);
        }
        if (value.isArray()) applyTemplateDimensions(value, templateValue);
    }
    // Must come after applyTemplateDimensions, which still reads the old value from the template.
    replaceValue(templateValue, std::move(value));
    return normalizedFromDataValue(std::move(templateValue), type);
}

// Sends standalone values and JSON to their own functions; the rest handles binary and XML. The
// "scalar" format exists only for JSON, so here it ends in badInvalidArgument.
NormalizedValue decodeValueText(const std::string &text, const std::string &format, const std::string &encoding,
                                const std::string &dataTypeId, const std::string &currentValueJson,
                                const UA_DataTypeArray *customTypes, bool standalone) {
    if (standalone) return decodeStandaloneValue(text, format, encoding, dataTypeId, currentValueJson, customTypes);
    if (encoding == "json") return normalizeValueJson(text, format, dataTypeId, currentValueJson, customTypes);
    const UA_DataType *type = findDataTypeById(dataTypeId, customTypes);
    if (format == "dataValue") {
        DataValue decoded;
        decodeInEncoding(text, decoded.raw(), DataValue::dataType(), encoding, customTypes);
        return normalizedFromDataValue(std::move(decoded), type);
    }
    DataValue templateValue = dataValueFromJson(currentValueJson, customTypes);
    Variant value;
    if (format == "variant") {
        value = decodeVariant(text, encoding, customTypes);
    } else if (format != "raw") {
        throwStatus(badInvalidArgument);
    } else if (templateValue.hasValue && templateValue.value.isArray()) {
        value = decodeArray(text, type, encoding, customTypes);
        applyTemplateDimensions(value, templateValue);
    } else if (encoding == "xml" && isStructureLike(type) && sniffXmlValue(text)) {
        value = decodeScalar(text, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT], encoding, customTypes);
    } else {
        value = decodeScalar(text, type, encoding, customTypes);
    }
    replaceValue(templateValue, std::move(value));
    return normalizedFromDataValue(std::move(templateValue), type);
}

// Builds a bare Variant, so no status or timestamps of a current value are carried over. A
// "dataValue" text becomes a Variant whose content is the DataValue.
NormalizedValue decodeStandaloneValue(const std::string &text, const std::string &format, const std::string &encoding,
                                      const std::string &dataTypeId, const std::string &currentValueJson,
                                      const UA_DataTypeArray *customTypes) {
    const UA_DataType *type = findDataTypeById(dataTypeId, customTypes);
    const json::Document current(currentValueJson);
    // Read from the JSON members alone, without decoding the current value.
    const bool currentIsArray =
        isJsonArray(current.root().member("Value")) || isJsonArray(current.root().member("Dimensions"));
    Variant value;
    if (format == "dataValue") {
        DataValue decoded;
        if (encoding == "json")
            decoded = dataValueFromJson(text, customTypes);
        else
            decodeInEncoding(text, decoded.raw(), DataValue::dataType(), encoding, customTypes);
        value.setScalarCopy(decoded.raw(), DataValue::dataType());
    } else if (format == "variant") {
        Variant decoded = decodeVariant(text, encoding, customTypes);
        // When the declared type is itself Variant, the decoded one is nested as the content.
        // Otherwise a level would be lost: Variant(Variant(5)) would turn into Variant(5).
        if (type == &UA_TYPES[UA_TYPES_VARIANT] && !currentIsArray)
            value.setScalarCopy(static_cast<const UA_Variant *>(&decoded), type);
        else
            value = std::move(decoded);
    } else if (format == "raw") {
        if (!currentIsArray) {
            if (encoding == "json")
                value = variantFromValueJson(text, type, customTypes, false);
            else if (encoding == "xml" && isStructureLike(type) && sniffXmlValue(text))
                value = decodeScalar(text, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT], encoding, customTypes);
            else
                value = decodeScalar(text, type, encoding, customTypes);
        } else {
            if (encoding == "json")
                value = variantFromValueJson(text, type, customTypes, true);
            else
                value = decodeArray(text, type, encoding, customTypes);
            const Variant currentValue = readPageVariantJson(currentValueJson, type, customTypes);
            applyTemplateDimensions(value, DataValue(Variant(currentValue)));
        }
    } else {
        throwStatus(badInvalidArgument);
    }
    // A declared ExtensionObject or Variant keeps its wrapper, as there the wrapper is the value
    // itself.
    const bool unwrap = (format == "raw" && type != &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) ||
                        (format == "variant" && type != &UA_TYPES[UA_TYPES_VARIANT]);
    if (unwrap) {
        Variant unwrapped;
        if (unwrapExtensionObjects(value, unwrapped)) value = std::move(unwrapped);
    }
    // A raw value must end up with exactly the declared type, compared by descriptor address. The
    // one exception is an empty ExtensionObject array, replaced by an empty array of the declared
    // type.
    if (format == "raw" && value.type() != type) {
        if (!isEmptyExtensionObjectArray(value)) throwStatus(badTypeMismatch);
        Variant empty;
        // The sentinel marks an array of length 0; a null pointer would not be told apart from a
        // missing value. It is no allocated memory.
        UA_Variant_setArray(&empty, UA_EMPTY_ARRAY_SENTINEL, 0, type);
        const Variant currentValue = readPageVariantJson(currentValueJson, type, customTypes);
        applyTemplateDimensions(empty, DataValue(Variant(currentValue)));
        value = std::move(empty);
    }
    return writePageVariantJson(value);
}

} // namespace zenk::orvel
