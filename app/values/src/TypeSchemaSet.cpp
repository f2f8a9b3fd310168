// Type schemas of data types for the page's value editors.
#include "zenk/orvel/values/TypeSchemaSet.hpp"
#include <algorithm>
#include <sstream>
#include <unordered_set>
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"

namespace zenk::orvel {

namespace {

// Looks up what the server's metadata records for the member at position i of a type. The result
// points into the metadata's own map, so it holds only while that map is unchanged. Null means
// nothing is recorded: no metadata, no entry for the type, or an entry with too few fields (with
// two recorded, i = 2 gives null).
const FieldMetadata *fieldRecord(const RemoteTypeMetadata *metadata, const UA_NodeId &typeId, std::size_t i) {
    if (metadata == nullptr) return nullptr;
    const auto found = metadata->fieldsByType.find(metadata->keyOf(typeId));
    if (found == metadata->fieldsByType.end() || found->second.size() <= i) return nullptr;
    return &found->second[i];
}

// The range test relies on the structure, optional structure, union and bitfield cluster kinds
// being consecutive in the UA_DATATYPEKIND list; enum lies outside it.
bool isStructured(int kind) { return kind >= UA_DATATYPEKIND_STRUCTURE && kind <= UA_DATATYPEKIND_BITFIELDCLUSTER; }

} // namespace

// Integer, floating-point and decimal kinds all collapse to "number", so a reader who needs the
// exact width must use the numeric typeKind that writeTypeSchema puts beside this name. A kind not
// listed gives "unknown" rather than an error.
const char *valueKindName(int typeKind) {
    switch (typeKind) {
    case UA_DATATYPEKIND_BOOLEAN: return "boolean";
    case UA_DATATYPEKIND_SBYTE:
    case UA_DATATYPEKIND_BYTE:
    case UA_DATATYPEKIND_INT16:
    case UA_DATATYPEKIND_UINT16:
    case UA_DATATYPEKIND_INT32:
    case UA_DATATYPEKIND_UINT32:
    case UA_DATATYPEKIND_INT64:
    case UA_DATATYPEKIND_UINT64:
    case UA_DATATYPEKIND_FLOAT:
    case UA_DATATYPEKIND_DOUBLE:
    case UA_DATATYPEKIND_DECIMAL: return "number";
    case UA_DATATYPEKIND_STRING: return "string";
    case UA_DATATYPEKIND_DATETIME: return "dateTime";
    case UA_DATATYPEKIND_GUID: return "guid";
    case UA_DATATYPEKIND_BYTESTRING: return "byteString";
    case UA_DATATYPEKIND_XMLELEMENT: return "xmlElement";
    case UA_DATATYPEKIND_NODEID: return "nodeId";
    case UA_DATATYPEKIND_EXPANDEDNODEID: return "expandedNodeId";
    case UA_DATATYPEKIND_STATUSCODE: return "statusCode";
    case UA_DATATYPEKIND_QUALIFIEDNAME: return "qualifiedName";
    case UA_DATATYPEKIND_LOCALIZEDTEXT: return "localizedText";
    case UA_DATATYPEKIND_EXTENSIONOBJECT: return "extensionObject";
    case UA_DATATYPEKIND_DATAVALUE: return "dataValue";
    case UA_DATATYPEKIND_VARIANT: return "variant";
    case UA_DATATYPEKIND_DIAGNOSTICINFO: return "diagnosticInfo";
    case UA_DATATYPEKIND_ENUM: return "enum";
    case UA_DATATYPEKIND_STRUCTURE: return "structure";
    case UA_DATATYPEKIND_OPTSTRUCT: return "optionalStructure";
    case UA_DATATYPEKIND_UNION: return "union";
    case UA_DATATYPEKIND_BITFIELDCLUSTER: return "bitfieldCluster";
    default: return "unknown";
    }
}

// Builds one JSON object by hand, so each text taken from the semantic has to go through
// json::quote. Option values are written as JSON strings too: an option On with value 1 becomes
// {"name":"On","value":"1"}. A semantic without options still gets an empty array.
std::string writeEnumerationSchema(const IntegerSemantic &semantic) {
    std::string out = "{\"kind\":";
    out += semantic.kind == IntegerSemantic::OptionSet ? "\"optionSet\"" : "\"enumeration\"";
    out += ",\"name\":" + json::quote(semantic.name);
    out += ",\"bitWidth\":" + std::to_string(semantic.bitWidth);
    out += ",\"signed\":";
    out += semantic.isSigned ? "true" : "false";
    out += ",\"storage\":";
    out += semantic.byteStringStorage ? "\"byteString\"" : "\"integer\"";
    out += ",\"options\":[";
    for (std::size_t i = 0; i < semantic.options.size(); ++i) {
        const IntegerSemanticOption &option = semantic.options[i];
        if (i > 0) out += ',';
        out += "{\"name\":" + json::quote(option.name) + ",\"value\":" + json::quote(option.value);
        // An empty description is left out altogether, so readers must treat the key as optional.
        if (!option.description.empty()) out += ",\"description\":" + json::quote(option.description);
        out += '}';
    }
    out += "]}";
    return out;
}

// Writes one type only, without descending: members refer to their types by id, and
// typeSchemasJson is what brings those types into the same array. The type must not be null, as it
// is dereferenced at once.
void writeTypeSchema(std::ostream &out, const UA_DataType *type, const RemoteTypeMetadata *metadata) {
    const std::string idText = nodeIdText(type->typeId);
    out << "{\"id\":" << json::quote(idText) << ",\"name\":" << json::quote(dataTypeName(type))
        << ",\"kind\":" << json::quote(valueKindName(type->typeKind)) << ",\"typeKind\":" << int{type->typeKind}
        << ",\"variantType\":" << builtinTypeIdOf(type) << ",\"complete\":true";
    // The server's own semantic for the type wins; integerSemanticForDataType is asked only when
    // the metadata has none.
    const IntegerSemantic *semantic = nullptr;
    if (metadata != nullptr) {
        const auto found = metadata->integerSemantics.find(metadata->keyOf(type->typeId));
        if (found != metadata->integerSemantics.end()) semantic = &found->second;
    }
    if (semantic == nullptr) semantic = integerSemanticForDataType(type->typeId);
    if (semantic != nullptr) out << ",\"integerSemantic\":" << writeEnumerationSchema(*semantic);
    if (type->typeKind == UA_DATATYPEKIND_ENUM) {
        out << ",\"enumValues\":[";
        for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
            const UA_DataTypeMember &member = type->members[i];
            const std::string value = std::to_string(member.value);
            if (i > 0) out << ',';
            // A nameless enum member is shown by its number, so value 3 gives both name "3" and
            // value "3".
            out << "{\"name\":" << json::quote(member.memberName != nullptr ? member.memberName : value)
                << ",\"value\":" << json::quote(value) << '}';
        }
        out << ']';
    } else if (isStructured(type->typeKind)) {
        out << ",\"fields\":[";
        for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
            const UA_DataTypeMember &member = type->members[i];
            // This fallback name, such as "field2" for the third member, is also what the integer
            // semantic lookup further down receives.
            const std::string name = member.memberName != nullptr ? member.memberName : "field" + std::to_string(i);
            if (i > 0) out << ',';
            // An unresolved member type is written as an empty id; typeSchemasJson reports the
            // same gap by clearing its complete flag.
            out << "{\"name\":" << json::quote(name) << ",\"dataTypeId\":"
                << json::quote(member.memberType != nullptr ? nodeIdText(member.memberType->typeId) : std::string())
                << ",\"isArray\":" << (member.isArray ? "true" : "false")
                << ",\"isOptional\":" << (member.isOptional ? "true" : "false");
            // Union switch values count from 1, because 0 in OPC UA means that no member is
            // selected. The member at i = 0 therefore gets 1.
            if (type->typeKind == UA_DATATYPEKIND_UNION) out << ",\"unionSwitchValue\":" << i + 1;
            const FieldMetadata *record = fieldRecord(metadata, type->typeId, i);
            // A recorded rank takes precedence, since isArray can only tell one dimension (1) from
            // a scalar (-1).
            out << ",\"valueRank\":" << (record != nullptr ? record->valueRank : (member.isArray ? 1 : -1));
            // The array is written even when nothing is recorded, so the key is present for every
            // field.
            out << ",\"arrayDimensions\":[";
            if (record != nullptr)
                for (std::size_t d = 0; d < record->arrayDimensions.size(); ++d)
                    out << (d > 0 ? "," : "") << record->arrayDimensions[d];
            out << ']';
            // Zero counts as no limit given, and the key is then omitted.
            if (record != nullptr && record->maxStringLength != 0)
                out << ",\"maxStringLength\":" << record->maxStringLength;
            if (const IntegerSemantic *field = integerSemanticForField(type->typeId, name))
                out << ",\"integerSemantic\":" << writeEnumerationSchema(*field);
            out << '}';
        }
        out << ']';
    }
    out << '}';
}

namespace {

// The schema of a built-in type, made once: it is the same on every call unless the server's metadata gives the
// type an integer semantic of its own (null then, and for any other type).
const std::string *builtinSchemaText(const UA_DataType *type, const RemoteTypeMetadata *metadata) {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        for (std::uint64_t id = 1; id <= 25; ++id) {
            // Passing no metadata keeps the cached texts independent of any server, which is what
            // lets calls with different metadata share them.
            std::ostringstream text;
            writeTypeSchema(text, builtinType(id), nullptr);
            made.push_back(text.str());
        }
        return made;
    }();
    for (std::uint64_t id = 1; id <= 25; ++id) {
        // Compares addresses, not ids: a separate type object carrying a built-in id matches
        // nothing here, and the caller writes its schema afresh.
        if (type != builtinType(id)) continue;
        if (metadata != nullptr && !metadata->integerSemantics.empty() &&
            metadata->integerSemantics.count(metadata->keyOf(type->typeId)) != 0)
            return nullptr;
        // Ids start at 1 and the vector at 0, so id 12 is found at index 11.
        return &texts[id - 1];
    }
    return nullptr;
}

// Whether the id is that of one of the 25 built-in types (ns=0;i=1 to 25).
bool isBuiltinTypeId(const UA_NodeId &id) {
    // The identifier is a union, so its kind has to be checked before the numeric part is read.
    return id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && id.identifier.numeric >= 1 &&
           id.identifier.numeric <= 25;
}

// Whether a type with the id of `type` is among the given ones.
bool isGiven(const std::vector<const UA_DataType *> &types, const UA_DataType *type) {
    // Null entries may occur in the list and are skipped; matching is by id, so a different object
    // for the same type counts as given.
    return std::any_of(types.begin(), types.end(), [type](const UA_DataType *given) {
        return given != nullptr && UA_NodeId_equal(&given->typeId, &type->typeId);
    });
}

} // namespace

// Walks the member types from an explicit stack instead of by recursion, writing each distinct id
// at most once. The complete flag turns false when a null type is met, a member's type is
// unresolved or the limit cuts the walk short; the text remains a closed JSON array in each case.
std::string typeSchemasJson(const std::vector<const UA_DataType *> &types, bool &complete,
                            const RemoteTypeMetadata *metadata, SchemaScope scope) {
    complete = true;
    std::vector<const UA_DataType *> work(types.begin(), types.end());
    // Pushed last, the built-in types are popped first, from 25 down to 1, so they are counted
    // before the given types.
    for (std::uint64_t id = 1; id <= 25; ++id) work.push_back(builtinType(id));
    std::uint32_t builtinsSeen = 0;       // bit n: ns=0;i=n
    std::unordered_set<std::string> seen; // the ids of the other types
    std::size_t count = 0;
    std::string out = "[";
    while (!work.empty()) {
        const UA_DataType *type = work.back();
        work.pop_back();
        if (type == nullptr) {
            complete = false;
            continue;
        }
        if (isBuiltinTypeId(type->typeId)) {
            // Ids 1 to 25 fit in the 32 bits, which spares building an id text for each of the
            // many members of built-in type.
            const std::uint32_t bit = 1u << type->typeId.identifier.numeric;
            if ((builtinsSeen & bit) != 0) continue;
            builtinsSeen |= bit;
        } else if (!seen.insert(nodeIdText(type->typeId)).second) {
            continue;
        }
        // Exactly kMaxTypeSchemas distinct types get through; the next one ends the walk. Built-in
        // types count even when the scope keeps them out of the output.
        if (++count > kMaxTypeSchemas) {
            complete = false;
            break;
        }
        if (scope == SchemaScope::withBuiltins || !isBuiltinTypeId(type->typeId) || isGiven(types, type)) {
            // Tests the text, not count, because count also includes types that were left out; a
            // length of 1 means only the opening bracket is there.
            if (out.size() > 1) out += ',';
            if (const std::string *text = builtinSchemaText(type, metadata)) {
                out += *text;
            } else {
                std::ostringstream schema;
                writeTypeSchema(schema, type, metadata);
                out += schema.str();
            }
        }
        if (isStructured(type->typeKind)) {
            // Pushed in member order, so the first member's type is taken last.
            for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
                // The remaining members are still followed, so one unresolved type costs only its
                // own schema.
                if (type->members[i].memberType == nullptr)
                    complete = false;
                else
                    work.push_back(type->members[i].memberType);
            }
        }
    }
    out += ']';
    return out;
}

TypeSchemaSet typeSchemas(const std::vector<const UA_DataType *> &types, const RemoteTypeMetadata *metadata,
                          SchemaScope scope) {
    TypeSchemaSet set;
    // The flag is filled through the reference during the same call that returns the text.
    set.schemas = typeSchemasJson(types, set.complete, metadata, scope);
    return set;
}

// Built on the first call from the whole UA_TYPES table, without server metadata, and then shared;
// the reference stays valid until the program's static objects are destroyed.
const TypeSchemaSet &builtinTypeSchemas() {
    static const TypeSchemaSet set = [] {
        std::vector<const UA_DataType *> all;
        for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i) all.push_back(&UA_TYPES[i]);
        return typeSchemas(all, nullptr);
    }();
    return set;
}

} // namespace zenk::orvel
