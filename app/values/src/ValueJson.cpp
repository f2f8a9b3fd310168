// Page value JSON: the stack's JSON completed with the members it leaves out, and page JSON
// rewritten along the data type before the stack decodes it.
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"
#include <array>
#include <optional>
#include <cstring>
#include <ua/encoding_json.h>
#include "ValueJsonFast.hpp"
#include "ValueLayout.hpp"

namespace zenk::orvel {

namespace {

// Converts values to page JSON and back. Encoding tries a single-pass writer first; otherwise
// completeValueJson takes the stack's JSON, walks it side by side with the value in memory and
// adds missing members. Decoding tries a fast reader for Variants; otherwise pageJsonToCanonical
// rewrites the text, the stack decodes it, and completeValueJson walks the result again to remove
// placeholder values. That shared recursion is steered by JsonDirection: encoding builds text,
// decoding changes the value. Both recursions count their depth against one limit, and failures
// are thrown as status codes.
constexpr std::size_t typicalValueJsonBytes = 160; // a scalar DataValue with both timestamps

using json::Document;
using json::Value;

// Called on entry by both recursions. A depth equal to the limit still passes.
void checkDepth(int depth) {
    if (depth > kMaxValueJsonDepth) throwStatus(badEncodingLimitsExceeded);
}

// Owner of a stack-allocated byte string.
struct OwnedBytes {
    UA_ByteString bytes{};
    ~OwnedBytes() { UA_ByteString_clear(&bytes); }
    std::string text() const {
        // An empty string is answered without reading data, which may be null in that case.
        return bytes.length == 0 ? std::string()
                                 : std::string(reinterpret_cast<const char *>(bytes.data), bytes.length);
    }
};

// In the decoding direction the elements are only visited: the text is not kept.
std::string joinElements(JsonDirection direction, std::size_t count,
                         const std::function<std::string(std::size_t)> &element) {
    if (direction == JsonDirection::decoding) {
        // The calls are made for their effect on the value in memory; the returned strings are
        // dropped.
        for (std::size_t j = 0; j < count; ++j) element(j);
        return {};
    }
    std::string out = "[";
    // Three elements 1, 2 and 3 give [1,2,3]; a count of 0 gives [].
    for (std::size_t j = 0; j < count; ++j) {
        if (j > 0) out += ',';
        out += element(j);
    }
    out += ']';
    return out;
}

// The member's bytes exactly as written (a string with its quotes).
std::string writtenText(Value node) {
    const json::Token *token = node.token();
    if (token == nullptr) return {};
    // rawText leaves out the quotes of a string, so they are put back to make the result
    // comparable with raw JSON.
    return token->type == json::TokenType::string ? "\"" + node.rawText() + "\"" : node.rawText();
}

// setJsonMember, skipped when the member already holds exactly these bytes.
std::string setMemberIfChanged(const std::string &text, Value current, const char *name, const std::string &rawJson) {
    // Saves setJsonMember from parsing the whole object again. The comparison is by bytes, so 5
    // and 5.0 count as different, and a missing member is set in any case.
    if (current.exists() && writtenText(current) == rawJson) return text;
    return setJsonMember(text, name, rawJson);
}

// The same in the encoding direction; the decoding direction keeps no text.
std::string setMemberIfChanged(JsonDirection direction, const std::string &text, Value current, const char *name,
                               const std::string &rawJson) {
    if (direction == JsonDirection::decoding) return text;
    return setMemberIfChanged(text, current, name, rawJson);
}

// Must list the kinds that the switch in completeValueJson handles: a kind left out here returns
// before that switch is reached.
bool isCompletedKind(const UA_DataType *type) {
    switch (type->typeKind) {
    case UA_DATATYPEKIND_LOCALIZEDTEXT:
    case UA_DATATYPEKIND_EXTENSIONOBJECT:
    case UA_DATATYPEKIND_DATAVALUE:
    case UA_DATATYPEKIND_VARIANT:
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION: return true;
    default: return false;
    }
}

// An index past the end gives an empty node, which makes completeValueJson start from the stack's
// own text for that element.
Value elementAt(const std::vector<Value> &elements, std::size_t j) {
    return j < elements.size() ? elements[j] : Value();
}

std::string completedVariantValue(UA_Variant *variant, Value node, JsonDirection direction, int depth) {
    // An empty Variant has no data to walk, so the written text stands.
    if (variant->type == nullptr) return direction == JsonDirection::encoding ? node.toJsonText() : std::string();
    if (detail::isScalarVariant(*variant))
        return completeValueJson(node, variant->data, variant->type, direction, depth + 1);
    // The sentinel marks an empty array and is not an address that can be read.
    if (variant->data == nullptr || variant->data == UA_EMPTY_ARRAY_SENTINEL)
        return direction == JsonDirection::encoding ? node.toJsonText() : std::string();
    const std::vector<Value> elements = node.isArray() ? node.elements() : std::vector<Value>();
    auto *base = static_cast<std::uint8_t *>(variant->data);
    // The element count comes from memory and not from the JSON, so with three elements in memory
    // and two in the JSON the third is still visited.
    return joinElements(direction, variant->arrayLength, [&](std::size_t j) {
        return completeValueJson(elementAt(elements, j), base + j * variant->type->memSize, variant->type, direction,
                                 depth + 1);
    });
}

// Returns the object text with this field completed, or the text unchanged if there is nothing to
// do. The caller feeds the result into the next field, so the changes add up.
std::string completeField(const detail::FieldView &field, Value node, JsonDirection direction, int depth,
                          const std::string &text, const char *name) {
    const UA_DataType *type = field.member->memberType;
    if (field.member->isArray) {
        // A null array leaves the member as it is, whereas an empty array goes on and is written
        // as [].
        if (field.arrayData == nullptr || type == nullptr) return text;
        if (direction == JsonDirection::decoding && !node.exists()) return text;
        const std::vector<Value> elements = node.isArray() ? node.elements() : std::vector<Value>();
        // The sentinel becomes a null base and then a count of 0, so no element address is ever
        // computed from it.
        auto *base =
            static_cast<std::uint8_t *>(field.arrayData == UA_EMPTY_ARRAY_SENTINEL ? nullptr : field.arrayData);
        const std::size_t count = base == nullptr ? 0 : field.arrayLength;
        return setMemberIfChanged(direction, text, node, name, joinElements(direction, count, [&](std::size_t j) {
                                      return completeValueJson(elementAt(elements, j), base + j * type->memSize, type,
                                                               direction, depth + 1);
                                  }));
    }
    // An optional field that is not set has a null scalar and adds no member.
    if (field.scalar == nullptr || type == nullptr) return text;
    if (direction == JsonDirection::decoding && !node.exists()) return text;
    return setMemberIfChanged(direction, text, node, name,
                              completeValueJson(node, field.scalar, type, direction, depth + 1));
}

} // namespace

// Throws a plain std::uint32_t, so a handler for std::exception does not catch it.
void throwStatus(UA_StatusCode status) { throw static_cast<std::uint32_t>(status); }

// Plain stack JSON without any completion. The buffer is owned by a local, so it is also freed
// when the status is thrown.
std::string stackJsonText(const void *value, const UA_DataType *type) {
    OwnedBytes out;
    const UA_StatusCode status = UA_encodeJson(value, type, &out.bytes, nullptr);
    if (status != UA_STATUSCODE_GOOD) throwStatus(status);
    return out.text();
}

// Parses the whole object at each call, so the cost grows with the text as well as with the number
// of members set.
std::string setJsonMember(const std::string &objectJson, const char *name, const std::string &rawJson) {
    const Document document(objectJson);
    return document.root().withMember(name, rawJson);
}

// An existing node supplies the starting text; an empty one means starting from the stack's JSON
// of the value. When encoding, the returned text is the result. When decoding, the result is what
// has been changed in value, and the text is of no use to the caller.
std::string completeValueJson(Value node, void *value, const UA_DataType *type, JsonDirection direction, int depth) {
    checkDepth(depth);
    // Kinds without members to complete keep their start text.
    if (!isCompletedKind(type)) return node.exists() ? detail::nodeJsonText(node) : stackJsonText(value, type);
    // An existing node is read in place; only the stack's own text needs parsing.
    std::string text = node.exists() ? node.toJsonText() : stackJsonText(value, type);
    std::optional<Document> parsed;
    if (!node.exists()) parsed.emplace(text);
    const Value root = node.exists() ? node : parsed->root();
    switch (type->typeKind) {
    case UA_DATATYPEKIND_LOCALIZEDTEXT: {
        if (direction != JsonDirection::encoding) break;
        const auto *lt = static_cast<const UA_LocalizedText *>(value);
        // Non-null data marks a string that is present, even if empty. An empty locale therefore
        // gets "Locale":"", while a null one stays left out.
        if (lt->locale.data != nullptr && !root.member("Locale").exists())
            text = setJsonMember(text, "Locale", stackJsonText(&lt->locale, &UA_TYPES[UA_TYPES_STRING]));
        if (lt->text.data != nullptr && !root.member("Text").exists())
            text = setJsonMember(text, "Text", stackJsonText(&lt->text, &UA_TYPES[UA_TYPES_STRING]));
        break;
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT: {
        auto *eo = static_cast<UA_ExtensionObject *>(value);
        // The encodings below DECODED hold no body or one still in encoded form, so there is no
        // typed data to walk.
        if (eo->encoding < UA_EXTENSIONOBJECT_DECODED || eo->content.decoded.type == nullptr ||
            eo->content.decoded.data == nullptr)
            break;
        // The body sits either under UaBody or with its fields directly in this object. In the
        // second case the completed text replaces the whole object, as it was built from the same
        // root.
        const Value body = root.member("UaBody");
        const std::string completed = completeValueJson(body.exists() ? body : root, eo->content.decoded.data,
                                                        eo->content.decoded.type, direction, depth + 1);
        if (direction == JsonDirection::encoding)
            text = body.exists() ? setMemberIfChanged(text, body, "UaBody", completed) : completed;
        break;
    }
    case UA_DATATYPEKIND_DATAVALUE: {
        auto *dv = static_cast<UA_DataValue *>(value);
        if (direction == JsonDirection::decoding) {
            // node comes from the page's original text, so a missing UaType means that the decoded
            // value is the placeholder set by pageJsonToCanonical. Clearing hasValue also keeps
            // the step below from walking it.
            if (!root.member("UaType").exists()) {
                UA_clear(&dv->value, &UA_TYPES[UA_TYPES_VARIANT]);
                dv->hasValue = false;
            }
        } else {
            // One row for each metadata member. typeIndex must match the type of the field behind
            // the untyped pointer, because the stack reads the memory by it.
            struct Meta {
                const char *name;
                bool has;
                const void *field;
                int typeIndex;
            };
            const std::array<Meta, 5> metas{{
                {"Status", dv->hasStatus, &dv->status, UA_TYPES_STATUSCODE},
                {"SourceTimestamp", dv->hasSourceTimestamp, &dv->sourceTimestamp, UA_TYPES_DATETIME},
                {"ServerTimestamp", dv->hasServerTimestamp, &dv->serverTimestamp, UA_TYPES_DATETIME},
                {"SourcePicoseconds", dv->hasSourcePicoseconds, &dv->sourcePicoseconds, UA_TYPES_UINT16},
                {"ServerPicoseconds", dv->hasServerPicoseconds, &dv->serverPicoseconds, UA_TYPES_UINT16},
            }};
            // A member is added if its flag is set and the text lacks it; one that is already
            // there is not touched.
            for (const Meta &meta : metas)
                if (meta.has && !root.member(meta.name).exists())
                    text = setJsonMember(text, meta.name, stackJsonText(meta.field, &UA_TYPES[meta.typeIndex]));
        }
        if (dv->hasValue)
            text = setMemberIfChanged(direction, text, root.member("Value"), "Value",
                                      completedVariantValue(&dv->value, root.member("Value"), direction, depth));
        break;
    }
    case UA_DATATYPEKIND_VARIANT: {
        auto *variant = static_cast<UA_Variant *>(value);
        if (variant->type != nullptr)
            text = setMemberIfChanged(direction, text, root.member("Value"), "Value",
                                      completedVariantValue(variant, root.member("Value"), direction, depth));
        break;
    }
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION: {
        // For a union this holds at most the selected member, so the other members are not read
        // from memory.
        const std::vector<detail::FieldView> fields = detail::visitedFields(value, type);
        for (const detail::FieldView &field : fields) {
            const char *name = field.member->memberName;
            // Without a name there is no JSON member to look up.
            if (name == nullptr) continue;
            text = completeField(field, root.member(name), direction, depth, text, name);
        }
        break;
    }
    default: break;
    }
    return text;
}

namespace {

// Appends the value's page JSON (the single pass, else the general path); true when the appended text is valid
// UTF-8 (checked only where text not written here is copied). On a throw, out is as it was.
bool appendValueJson(const void *value, const UA_DataType *type, std::string &out) {
    // out may already hold other text, so the limit is measured from here and a resize to this
    // length undoes this value alone.
    const std::size_t start = out.size();
    bool valid = true;
    // When this returns false, the general path appends to the same string, so the writer must
    // have left nothing behind.
    if (detail::writeValueJsonFast(value, type, out, &valid)) {
        if (out.size() - start <= kMaxValueJsonBytes) return valid;
        out.resize(start);
        throwStatus(badEncodingLimitsExceeded);
    }
    const std::string text = completeValueJson(Value(), const_cast<void *>(value), type, JsonDirection::encoding, 0);
    // Tested before the append, which keeps out unchanged if the limit is exceeded.
    if (text.size() > kMaxValueJsonBytes) throwStatus(badEncodingLimitsExceeded);
    out += text;
    return json::isValidUtf8(text.data(), text.size());
}

} // namespace

// Drops the UTF-8 result of appendValueJson, so the text is returned whether or not it is valid.
// Callers who need that answer can use appendDataValueJson.
std::string encodeJsonText(const void *value, const UA_DataType *type) {
    std::string text;
    text.reserve(typicalValueJsonBytes); // one allocation for a scalar with its timestamps
    appendValueJson(value, type, text);
    return text;
}

std::string dataValueToJson(const DataValue &value) { return encodeJsonText(value.raw(), DataValue::dataType()); }

// A false result does not undo the append: the text is in out either way, and the caller decides
// what to do with it.
bool appendDataValueJson(const UA_DataValue &value, std::string &out) {
    return appendValueJson(&value, &UA_TYPES[UA_TYPES_DATAVALUE], out);
}

// Gives the stack's JSON as it is, without the members that completeValueJson would add. The
// buffer passes to the returned ByteString, or is freed if encoding fails.
ByteString encodeVariantJson(const Variant &value, const UA_EncodeJsonOptions *options) {
    UA_ByteString out{};
    const UA_StatusCode status =
        UA_encodeJson(static_cast<const UA_Variant *>(&value), &UA_TYPES[UA_TYPES_VARIANT], &out, options);
    if (status != UA_STATUSCODE_GOOD) {
        UA_ByteString_clear(&out);
        throwStatus(status);
    }
    return ByteString(std::move(out));
}

// Walks page JSON along the data type and returns text for the stack's decoder. Where the type or
// shape does not fit, the text mostly stays as written, and judging it is left to the stack.
std::string pageJsonToCanonical(Value node, const UA_DataType *type, const UA_DataTypeArray *customTypes, int depth) {
    checkDepth(depth);
    if (!node.isObject()) return detail::nodeJsonText(node);
    std::string text = node.rawText();
    switch (type->typeKind) {
    case UA_DATATYPEKIND_VARIANT:
    case UA_DATATYPEKIND_DATAVALUE: {
        const Value uaType = node.member("UaType");
        const Value value = node.member("Value");
        if (type->typeKind == UA_DATATYPEKIND_DATAVALUE && !uaType.exists()) {
            // A value or dimensions without a type cannot be read, so this is an error and not a
            // DataValue with metadata alone.
            if (value.exists() || node.member("Dimensions").exists()) throwStatus(badDecodingError);
            // A placeholder value lets the stack decode the metadata; the completion removes it.
            text = setJsonMember(text, "UaType", "1");
            // Type 1 is Boolean, the first built-in type, so false is a fitting value. An object
            // holding just a Status then decodes as a DataValue with that status and a false that
            // is cleared afterwards.
            return setJsonMember(text, "Value", "false");
        }
        std::uint64_t id = 0;
        // A UaType that is missing, not an unsigned number or outside 1 to 25 gives null, and the
        // text goes on unchanged.
        const UA_DataType *valueType = uaType.getUnsigned(id) ? builtinType(id) : nullptr;
        if (valueType == nullptr || !value.exists()) return text;
        std::string rewritten;
        if (value.isArray()) {
            const std::vector<Value> elements = value.elements();
            // The encoding direction is passed although this serves decoding, because joinElements
            // returns no text otherwise.
            rewritten = joinElements(JsonDirection::encoding, elements.size(), [&](std::size_t j) {
                return pageJsonToCanonical(elements[j], valueType, customTypes, depth + 1);
            });
        } else {
            rewritten = pageJsonToCanonical(value, valueType, customTypes, depth + 1);
        }
        return setMemberIfChanged(text, value, "Value", rewritten);
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT: {
        std::string typeIdText;
        // With UaEncoding present the body is already in encoded form and has no members to
        // rewrite.
        if (!node.member("UaTypeId").getString(typeIdText) || node.member("UaEncoding").exists()) return text;
        const NodeId typeId(typeIdText);
        const UA_DataType *bodyType = UA_findDataTypeWithCustom(&typeId, customTypes);
        if (bodyType == nullptr) return text;
        const Value body = node.member("UaBody");
        if (body.exists())
            return setMemberIfChanged(text, body, "UaBody",
                                      pageJsonToCanonical(body, bodyType, customTypes, depth + 1));
        // Without UaBody the fields stand beside UaTypeId, so the same node is walked again as the
        // body type. A type id naming ExtensionObject itself would keep returning to this node;
        // the rising depth ends that.
        return pageJsonToCanonical(node, bodyType, customTypes, depth + 1);
    }
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION: {
        // Goes by the type's members and not by the JSON's, so unknown members stay in the text as
        // they are and absent ones are not added.
        for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
            const UA_DataTypeMember &member = type->members[i];
            if (member.memberName == nullptr || member.memberType == nullptr) continue;
            const Value field = node.member(member.memberName);
            if (!field.exists()) continue;
            if (member.isArray) {
                // Something other than an array, such as null, is left for the stack to accept or
                // refuse.
                if (!field.isArray()) continue;
                const std::vector<Value> elements = field.elements();
                text = setMemberIfChanged(text, field, member.memberName,
                                          joinElements(JsonDirection::encoding, elements.size(), [&](std::size_t j) {
                                              return pageJsonToCanonical(elements[j], member.memberType, customTypes,
                                                                         depth + 1);
                                          }));
            } else {
                text = setMemberIfChanged(text, field, member.memberName,
                                          pageJsonToCanonical(field, member.memberType, customTypes, depth + 1));
            }
        }
        return text;
    }
    default: return text;
    }
}

void decodeJsonText(const std::string &text, void *out, const UA_DataType *type, const UA_DataTypeArray *customTypes) {
    if (text.empty() || text.size() > kMaxValueJsonBytes) throwStatus(badDecodingError);
    // The type is compared by address, so this applies to the stack's own Variant entry. If the
    // fast reader gives up, the general path decodes into the same out, which must then still be
    // empty.
    if (type == &UA_TYPES[UA_TYPES_VARIANT] && detail::readVariantJsonFast(text, static_cast<UA_Variant *>(out)))
        return;
    detail::decodeJsonTextGeneral(text, out, type, customTypes);
}

namespace detail {

// Takes the general path directly, without trying the single-pass writer, under the same size
// limit.
std::string encodeJsonTextGeneral(const void *value, const UA_DataType *type) {
    std::string text = completeValueJson(Value(), const_cast<void *>(value), type, JsonDirection::encoding, 0);
    if (text.size() > kMaxValueJsonBytes) throwStatus(badEncodingLimitsExceeded);
    return text;
}

void decodeJsonTextGeneral(const std::string &text, void *out, const UA_DataType *type,
                           const UA_DataTypeArray *customTypes) {
    if (text.empty() || text.size() > kMaxValueJsonBytes) throwStatus(badDecodingError);
    // Read twice: first to build the canonical text, then as the original for the completion after
    // decoding.
    const Document document(text);
    if (!document.isValid()) throwStatus(badDecodingError);
    const std::string canonical = pageJsonToCanonical(document.root(), type, customTypes, 0);
    // Borrows the buffer of canonical, so it must not be cleared and canonical has to live until
    // decoding is done.
    UA_ByteString bytes{canonical.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(canonical.data()))};
    UA_DecodeJsonOptions options{};
    options.customTypes = customTypes;
    const UA_StatusCode status = UA_decodeJson(&bytes, out, type, &options);
    if (status != UA_STATUSCODE_GOOD) throwStatus(status);
    try {
        // Gets the original document and not the canonical one, because only the original shows
        // where UaType was missing and a placeholder went in.
        completeValueJson(document.root(), out, type, JsonDirection::decoding, 0);
    } catch (...) {
        // The value is already decoded when the completion throws, for example at the depth limit.
        // It is freed here so that the caller gets no half-completed content.
        UA_clear(out, type);
        throw;
    }
}

} // namespace detail

Variant variantFromJson(const std::string &text, const UA_DataTypeArray *customTypes) {
    Variant value;
    decodeJsonText(text, static_cast<UA_Variant *>(&value), &UA_TYPES[UA_TYPES_VARIANT], customTypes);
    return value;
}

DataValue dataValueFromJson(const std::string &text, const UA_DataTypeArray *customTypes) {
    DataValue value;
    decodeJsonText(text, value.raw(), DataValue::dataType(), customTypes);
    return value;
}

std::string nodeIdText(const UA_NodeId &id) {
    UA_String printed{};
    const UA_StatusCode status = UA_NodeId_print(&id, &printed);
    if (status != UA_STATUSCODE_GOOD) {
        UA_String_clear(&printed);
        throwStatus(status);
    }
    std::string text(reinterpret_cast<const char *>(printed.data), printed.length);
    UA_String_clear(&printed);
    // The stack prints namespace 0 without a prefix, so i=85 becomes ns=0;i=85, while ns=2;i=85
    // stays as it is.
    if (id.namespaceIndex == 0 && text.rfind("ns=", 0) != 0) text.insert(0, "ns=0;");
    return text;
}

std::string dataTypeName(const UA_DataType *type) {
    // An empty name counts as missing, and the node id is shown instead.
    if (type->typeName != nullptr && type->typeName[0] != '\0') return type->typeName;
    return nodeIdText(type->typeId);
}

const UA_DataType *builtinType(std::uint64_t id) {
    // Ids start at 1 and the table at 0: id 1 is entry 0 and id 25 is entry 24. Anything outside
    // gives null, which callers must test.
    if (id < 1 || id > 25) return nullptr;
    return &UA_TYPES[id - 1];
}

std::uint32_t builtinTypeIdOf(const UA_DataType *type) {
    // An exact type id match goes first; the type kind below decides for types derived from a
    // built-in one.
    for (std::uint32_t id = 1; id <= 25; ++id)
        if (UA_NodeId_equal(&type->typeId, &UA_TYPES[id - 1].typeId)) return id;
    switch (type->typeKind) {
    // 6 is Int32, the form in which enum values are carried.
    case UA_DATATYPEKIND_ENUM: return 6;
    case UA_DATATYPEKIND_DECIMAL: // no built-in type of its own: carried as an ExtensionObject
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION:
    case UA_DATATYPEKIND_BITFIELDCLUSTER: return 22;
    // Kinds count from 0 and ids from 1, so a type of kind Double, 10, gives id 11. Kinds beyond
    // the built-in range are carried as ExtensionObject, 22.
    default: return type->typeKind <= UA_DATATYPEKIND_DIAGNOSTICINFO ? type->typeKind + 1u : 22u;
    }
}

// Returns true and replaces out if everything could be unwrapped; on false out is untouched and
// the caller keeps the original value.
bool unwrapExtensionObjects(const Variant &value, Variant &out) {
    if (value.type() != &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) return false;
    auto decodedType = [](const UA_ExtensionObject &eo) -> const UA_DataType * {
        if (eo.encoding < UA_EXTENSIONOBJECT_DECODED || eo.content.decoded.data == nullptr) return nullptr;
        return eo.content.decoded.type;
    };
    if (value.isScalar()) {
        const auto &eo = *static_cast<const UA_ExtensionObject *>(value.data());
        const UA_DataType *type = decodedType(eo);
        if (type == nullptr) return false;
        Variant result;
        result.setScalarCopy(eo.content.decoded.data, type);
        out = std::move(result);
        return true;
    }
    // An empty array has no first element to take the type from, so it stays an array of
    // ExtensionObjects.
    if (!value.isArray() || value.arrayLength() == 0 || value.data() == nullptr) return false;
    const auto *elements = static_cast<const UA_ExtensionObject *>(value.data());
    const UA_DataType *type = decodedType(elements[0]);
    if (type == nullptr) return false;
    // A Variant array has a single element type, so one element that is not decoded or has another
    // type stops the unwrapping.
    for (std::size_t i = 1; i < value.arrayLength(); ++i)
        if (decodedType(elements[i]) != type) return false;
    Variant result(type, value.arrayLength());
    auto *target = static_cast<std::uint8_t *>(result.data());
    for (std::size_t i = 0; i < value.arrayLength(); ++i) {
        // Each body is copied deeply, so the result does not depend on the source's memory.
        const UA_StatusCode status = UA_copy(elements[i].content.decoded.data, target + i * type->memSize, type);
        if (status != UA_STATUSCODE_GOOD) throwStatus(status);
    }
    // A single dimension would just repeat the array length, so dimensions are carried over from
    // two upwards.
    if (value.arrayDimensionsSize > 1) result.setArrayDimensions(value.arrayDimensions, value.arrayDimensionsSize);
    out = std::move(result);
    return true;
}

} // namespace zenk::orvel

namespace zenk::orvel::detail {

std::string nodeJsonText(json::Value node) {
    const json::Token *token = node.token();
    if (token != nullptr && token->type == json::TokenType::string) {
        std::string decoded;
        // The decoded string is not used; decoding is the test. If it fails, the string is
        // returned exactly as written, quotes included.
        if (!node.getString(decoded)) return "\"" + node.rawText() + "\"";
    }
    return node.toJsonText();
}

// The views point into the value and copy no field content, so they hold as long as the value
// does, and changes made through them change it.
std::vector<FieldView> visitedFields(void *value, const UA_DataType *type) {
    std::vector<FieldView> fields;
    auto *base = static_cast<std::uint8_t *>(value);
    auto readArray = [](std::uint8_t *at, FieldView &field) {
        // An array field is a length followed by a data pointer. memcpy reads both without
        // assuming a type for the memory.
        std::memcpy(&field.arrayLength, at, sizeof(std::size_t));
        std::memcpy(&field.arrayData, at + sizeof(std::size_t), sizeof(void *));
    };
    if (type->typeKind == UA_DATATYPEKIND_UNION) {
        UA_UInt32 selector = 0;
        std::memcpy(&selector, base, sizeof(selector));
        // Selector 0 means that no member is chosen; the members count from 1, so selector 2 is
        // members[1].
        if (selector == 0) return fields;
        if (selector > type->membersSize) throwStatus(badDecodingError);
        const UA_DataTypeMember &member = type->members[selector - 1];
        FieldView field;
        field.member = &member;
        if (member.isArray)
            readArray(base + member.padding, field);
        else
            field.scalar = base + member.padding;
        fields.push_back(field);
        return fields;
    }
    std::uint8_t *at = base;
    for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
        const UA_DataTypeMember &member = type->members[i];
        FieldView field;
        field.member = &member;
        // Padding comes before the member, and each branch must then advance by exactly the bytes
        // that the field takes up. After a 4-byte member at 0, a padding of 4 puts the next one at
        // 8.
        at += member.padding;
        if (member.isArray) {
            readArray(at, field);
            at += sizeof(std::size_t) + sizeof(void *);
        } else if (member.isOptional) {
            std::memcpy(&field.scalar, at, sizeof(void *));
            at += sizeof(void *);
        } else {
            field.scalar = at;
            at += member.memberType != nullptr ? member.memberType->memSize : 0;
        }
        fields.push_back(field);
    }
    return fields;
}

} // namespace zenk::orvel::detail
