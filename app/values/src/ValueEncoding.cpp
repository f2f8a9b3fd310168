// Encoding value JSON into the binary and XML encodings, with the XML round-trip check.
#include "zenk/orvel/values/ValueEncoding.hpp"
#include <new>
#include <ua/encoding_binary.h>
#include <ua/encoding_xml.h>
#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/values/BareValue.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/values/ValueNormalization.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

namespace zenk::orvel {

namespace {

// Turns a value given as JSON into JSON, base64 binary or XML text. convertValueEncoding ties the
// steps together: it picks the standalone or the DataValue path, and each path parses the JSON,
// reshapes the value for the wanted encoding and hands binary and XML work to encodeInEncoding,
// where size limits are checked. XML results are then decoded again and compared with a reference,
// so text that does not read back to the same value JSON is refused. Failures leave as thrown
// status codes, and stack memory is held by owners that free it during unwinding.
constexpr char kVariantOpen[] = "<Variant><Value>";
constexpr char kVariantClose[] = "</Value></Variant>";
// 16 characters of kVariantOpen plus 18 of kVariantClose.
constexpr std::size_t kMinVariantXml = 34; // both wrappers around an empty list

// Frees the encoder's buffer on return and on a throw alike. Keep it a local that is not copied,
// because a copy would share the pointer and free it twice.
struct OwnedBytes {
    UA_ByteString bytes{};
    ~OwnedBytes() { UA_ByteString_clear(&bytes); }
};

// Picks the kinds that prepareVariantForXml may have to convert. A kind missing here reaches the
// XML encoder in its own type.
bool isXmlPrepared(const UA_DataType *type) {
    switch (type->typeKind) {
    case UA_DATATYPEKIND_DECIMAL:
    case UA_DATATYPEKIND_ENUM:
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION:
    case UA_DATATYPEKIND_BITFIELDCLUSTER: return true;
    default: return false;
    }
}

// The list element inside an XML Variant.
std::string innerVariantXml(const std::string &xml) {
    // sizeof counts the closing zero of the literal, hence the minus one.
    constexpr std::size_t open = sizeof kVariantOpen - 1;
    constexpr std::size_t close = sizeof kVariantClose - 1;
    // The length test comes first: it keeps xml.size() - close from wrapping below zero and the
    // two wrappers from sharing characters.
    if (xml.size() < kMinVariantXml || xml.compare(0, open, kVariantOpen) != 0 ||
        xml.compare(xml.size() - close, close, kVariantClose) != 0)
        throwStatus(badEncodingError);
    // For 50 characters this takes 16 characters from position 16; for exactly 34 it gives an
    // empty string.
    return xml.substr(open, xml.size() - open - close);
}

const UA_DataType *variantType() { return &UA_TYPES[UA_TYPES_VARIANT]; }

// "raw" of a Variant: a scalar alone, an array as the binary wrapper or the XML list element.
std::string encodeRaw(const Variant &value, const UA_DataType *arrayType, const std::string &encoding) {
    if (value.isScalar()) return encodeInEncoding(value.data(), value.type(), encoding);
    if (encoding == "binary") {
        const ArrayWrapperType wrapper(arrayType);
        // The qualified names reach the fields of the base UA_Variant, since Variant has methods
        // called arrayLength and data that hide them.
        ArrayWrapperType::Value array{value.UA_Variant::arrayLength, value.UA_Variant::data};
        return encodeInEncoding(&array, wrapper.type(), encoding);
    }
    // Raw XML is a flat list, so a 2 by 3 array is written as six elements. The dimensions are
    // cleared on a copy because the caller's value is const.
    Variant flat = value;
    flat.clearArrayDimensions();
    return innerVariantXml(encodeInEncoding(static_cast<const UA_Variant *>(&flat), variantType(), encoding));
}

} // namespace

// Knows "binary" and "xml" and throws on any other name, "json" included, so callers must deal
// with JSON before they get here.
std::string encodeInEncoding(const void *value, const UA_DataType *type, const std::string &encoding) {
    std::size_t size = 0;
    if (encoding == "binary")
        size = UA_calcSizeBinary(value, type);
    else if (encoding == "xml")
        size = UA_calcSizeXml(value, type, nullptr);
    else
        throwStatus(badEncodingError);
    // The stack's size functions report a value they cannot encode as size 0.
    if (size == 0) throwStatus(badEncodingError);
    // The limit applies to the encoded bytes before base64, which makes the returned text about a
    // third longer. Testing it here avoids allocating a buffer for an oversized value.
    if (size > kMaxValueJsonBytes) throwStatus(badEncodingLimitsExceeded);
    OwnedBytes out;
    // out.bytes is still empty, which makes the stack allocate the buffer itself.
    const UA_StatusCode status = encoding == "binary" ? UA_encodeBinary(value, type, &out.bytes)
                                                      : UA_encodeXml(value, type, &out.bytes, nullptr);
    if (status != UA_STATUSCODE_GOOD) throwStatus(status);
    if (encoding == "binary") return base64Encode(out.bytes.data, out.bytes.length);
    return std::string(reinterpret_cast<const char *>(out.bytes.data), out.bytes.length);
}

// out must own nothing on entry, because its old content is overwritten without being freed. The
// XML size calculation serves as a probe: 0 means that the value has no XML form, and the binary
// body is used instead.
void wrapInExtensionObject(UA_ExtensionObject &out, const void *value, const UA_DataType *type) {
    if (UA_calcSizeXml(value, type, nullptr) != 0) {
        const UA_StatusCode status = UA_ExtensionObject_setValueCopy(&out, const_cast<void *>(value), type);
        if (status != UA_STATUSCODE_GOOD) throwStatus(status);
        return;
    }
    // The stack cannot write it as XML: a binary body under the data type's own NodeId.
    UA_ExtensionObject wrapped{};
    wrapped.encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
    UA_StatusCode status = UA_NodeId_copy(&type->typeId, &wrapped.content.encoded.typeId);
    if (status == UA_STATUSCODE_GOOD) status = UA_encodeBinary(value, type, &wrapped.content.encoded.body);
    if (status != UA_STATUSCODE_GOOD) {
        // The node id may already be copied when the body fails, so both are freed before the
        // throw.
        UA_ExtensionObject_clear(&wrapped);
        throwStatus(status);
    }
    // A plain struct assignment passes ownership on; wrapped has no destructor, so the body is not
    // freed here.
    out = wrapped;
}

// Returns a new Variant and leaves the input alone. Scalars and arrays of structured kinds become
// ExtensionObjects, enum arrays become Int32 arrays, and everything else, an empty Variant
// included, comes back as a copy.
Variant prepareVariantForXml(const Variant &value) {
    if (value.type() == nullptr || !isXmlPrepared(value.type())) return value;
    const UA_DataType *type = value.type();
    if (value.isScalar()) {
        if (type->typeKind == UA_DATATYPEKIND_ENUM) return value;
        UA_ExtensionObject eo{};
        wrapInExtensionObject(eo, value.data(), type);
        Variant result;
        result.setScalarMove(&eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
        return result;
    }
    Variant result;
    const std::size_t length = value.arrayLength();
    if (type->typeKind == UA_DATATYPEKIND_ENUM) {
        // The stack stores enum values as 32-bit integers, so the same memory can be copied as
        // Int32 elements.
        const UA_StatusCode status =
            UA_Variant_setArrayCopy(&result, value.UA_Variant::data, length, &UA_TYPES[UA_TYPES_INT32]);
        if (status != UA_STATUSCODE_GOOD) throwStatus(status);
    } else {
        // Turns the C++ exception into a status code, the form in which the other failures here
        // are thrown.
        try {
            result = Variant(&UA_TYPES[UA_TYPES_EXTENSIONOBJECT], length);
        } catch (const std::bad_alloc &) {
            throwStatus(badOutOfMemory);
        }
        const auto *source = static_cast<const std::uint8_t *>(value.data());
        auto *target = static_cast<UA_ExtensionObject *>(result.data());
        // Elements lie memSize bytes apart: with a memSize of 24, element 2 starts at byte 48.
        for (std::size_t i = 0; i < length; ++i) wrapInExtensionObject(target[i], source + i * type->memSize, type);
    }
    // The element count has not changed, so the source's dimensions still fit the new array.
    if (value.arrayDimensionsSize > 0) result.setArrayDimensions(value.arrayDimensions, value.arrayDimensionsSize);
    return result;
}

std::string encodeValueText(const std::string &dataValueJson, const std::string &format, const std::string &encoding,
                            const std::string &dataTypeId, const UA_DataTypeArray *customTypes) {
    findDataTypeById(dataTypeId, customTypes);
    DataValue dv = dataValueFromJson(dataValueJson, customTypes);
    // Decoded bodies are lifted out of their ExtensionObjects, so JSON and binary show the real
    // data type. For XML, prepareVariantForXml wraps them again further down.
    if (dv.hasValue) {
        Variant unwrapped;
        if (unwrapExtensionObjects(dv.value, unwrapped)) dv.value = std::move(unwrapped);
    }
    if (encoding == "json") {
        if (format == "dataValue") return dataValueToJson(dv);
        if (format != "raw" && format != "variant") throwStatus(badInvalidArgument);
        if (!dv.hasValue) throwStatus(badNoData);
        if (format == "raw") return valueJsonOfVariant(dv.value);
        // A fresh DataValue around the value alone drops the status and timestamps.
        return dataValueToJson(DataValue(Variant(dv.value)));
    }
    if (encoding == "xml" && dv.hasValue) dv.value = prepareVariantForXml(dv.value);
    // Comes before the badNoData test, since a DataValue with nothing but metadata can still be
    // encoded.
    if (format == "dataValue") return encodeInEncoding(dv.raw(), DataValue::dataType(), encoding);
    if (format != "raw" && format != "variant") throwStatus(badInvalidArgument);
    if (!dv.hasValue) throwStatus(badNoData);
    if (format == "variant")
        return encodeInEncoding(static_cast<const UA_Variant *>(&dv.value), variantType(), encoding);
    return encodeRaw(dv.value, dv.value.type(), encoding);
}

std::string encodeStandaloneValue(const std::string &variantFormJson, const std::string &format,
                                  const std::string &encoding, const std::string &dataTypeId,
                                  const UA_DataTypeArray *customTypes) {
    const UA_DataType *type = findDataTypeById(dataTypeId, customTypes);
    Variant value = readPageVariantJson(variantFormJson, type, customTypes);
    if (format == "raw") {
        if (encoding == "json") return valueJsonOfVariant(value);
        if (encoding == "xml") value = prepareVariantForXml(value);
        return encodeRaw(value, type, encoding);
    }
    // The value is itself a Variant, so it is written directly and not nested in a second one. The
    // next branch does the same for a DataValue.
    if (format == "variant" && value.isScalar() && type == variantType()) {
        if (encoding == "json") return valueJsonOfVariant(value);
        return encodeInEncoding(value.data(), variantType(), encoding);
    }
    if (format == "dataValue" && value.isScalar() && type == DataValue::dataType()) {
        if (encoding == "json") return valueJsonOfVariant(value);
        return encodeInEncoding(value.data(), DataValue::dataType(), encoding);
    }
    if (type == &UA_TYPES[UA_TYPES_DIAGNOSTICINFO]) throwStatus(badTypeMismatch);
    // Lifts the content out of the Variant so that the DataValue does not hold a Variant within a
    // Variant. The deep copy is needed because value, which owns the source, is replaced.
    if (format == "dataValue" && value.isScalar() && type == variantType()) {
        Variant inner;
        const UA_StatusCode status = UA_Variant_copy(static_cast<const UA_Variant *>(value.data()), &inner);
        if (status != UA_STATUSCODE_GOOD) throwStatus(status);
        value = std::move(inner);
    }
    // Has to follow the unwrapping above, so that the type inside the Variant decides the
    // preparation.
    if (encoding == "xml") value = prepareVariantForXml(value);
    if (format == "variant") {
        if (encoding == "json") {
            const ByteString json = encodeVariantJson(value);
            return std::string(reinterpret_cast<const char *>(json.data), json.length);
        }
        return encodeInEncoding(static_cast<const UA_Variant *>(&value), variantType(), encoding);
    }
    if (format != "dataValue" || value.type() == DataValue::dataType()) throwStatus(badTypeMismatch);
    DataValue holder(std::move(value));
    if (encoding == "json") return dataValueToJson(holder);
    return encodeInEncoding(holder.raw(), DataValue::dataType(), encoding);
}

std::string convertValueEncoding(const std::string &valueJson, const std::string &format, const std::string &encoding,
                                 const std::string &dataTypeId, const UA_DataTypeArray *customTypes, bool standalone) {
    if (standalone) {
        std::string result = encodeStandaloneValue(valueJson, format, encoding, dataTypeId, customTypes);
        if (encoding != "xml") return result;
        // The reference goes through binary so that both sides have passed a decoder; comparing
        // with the input text would fail on mere differences in spelling.
        const std::string binary = encodeStandaloneValue(valueJson, format, "binary", dataTypeId, customTypes);
        const NormalizedValue reference =
            decodeStandaloneValue(binary, format, "binary", dataTypeId, valueJson, customTypes);
        const NormalizedValue back = decodeStandaloneValue(result, format, "xml", dataTypeId, valueJson, customTypes);
        if (reference.valueJson != back.valueJson || reference.runtimeDataTypeId != back.runtimeDataTypeId)
            throwStatus(badNotSupported);
        return result;
    }
    std::string result = encodeValueText(valueJson, format, encoding, dataTypeId, customTypes);
    if (encoding != "xml") return result;
    // Here the input JSON, parsed and normalized, is the reference, and the runtime data type is
    // not compared.
    const NormalizedValue reference =
        normalizedFromDataValue(dataValueFromJson(valueJson, customTypes), findDataTypeById(dataTypeId, customTypes));
    const NormalizedValue back = decodeValueText(result, format, "xml", dataTypeId, valueJson, customTypes, false);
    if (reference.valueJson != back.valueJson) throwStatus(badNotSupported);
    return result;
}

} // namespace zenk::orvel
