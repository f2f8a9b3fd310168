// Custom data types of the server: descriptors built from DataTypeDefinitions and registered in the
// server's chain of custom types.
#include "server/server_internal.hpp"

#include <cstdlib>
#include <cstring>

using namespace ua::server;

namespace {

// A definition with 1000 fields passes, one with 1001 ends in BadEncodingLimitsExceeded before a
// field is resolved or memory is taken. Enum definitions have their own bound in buildDataType.
constexpr size_t kMaxStructureFields = 1000; // fields of one structure definition

// Turns a length-counted UA_String, which carries no terminator, into a malloc'ed C string. An
// empty string yields a one-byte "" rather than null, so null means that malloc failed. The length
// test keeps memcpy away from the data pointer of an empty string, which may be null.
char *dupString(const UA_String &s) {
    auto *p = static_cast<char *>(std::malloc(s.length + 1));
    if (!p) return nullptr;
    if (s.length) std::memcpy(p, s.data, s.length);
    p[s.length] = 0;
    return p;
}

// For the scalar kinds listed, size and alignment are the same number, so memSize serves as both:
// 2 for Int16, 8 for Double. Other kinds, strings and nested structures included, go on a pointer
// boundary.
size_t alignOf(const UA_DataType *t) {
    if (t->typeKind <= UA_DATATYPEKIND_DOUBLE || t->typeKind == UA_DATATYPEKIND_STATUSCODE ||
        t->typeKind == UA_DATATYPEKIND_DATETIME || t->typeKind == UA_DATATYPEKIND_ENUM)
        return t->memSize;
    return alignof(void *);
}

// Rounds v up to a multiple of a, which must not be zero: alignUp(5, 4) is (5 + 3) / 4 * 4 = 8,
// while alignUp(8, 4) stays 8.
size_t alignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

bool isNs0(const UA_NodeId &id, UA_UInt32 num) {
    return id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && id.identifier.numeric == num;
}

// The descriptor that holds a field of the data type: a known type, else the nearest known
// supertype's form (an abstract structure travels as ExtensionObject, BaseDataType as Variant).
const UA_DataType *memberTypeOf(UA_Server *server, const UA_NodeId &dataType, bool *missing) {
    // The walk goes from the type to its supertype until a test yields a descriptor. A null result
    // with *missing set means the type may resolve later, without it that no form was found.
    // *missing is never reset here, so the caller has to start it at false.
    const UA_NodeId *id = &dataType;
    // The depth limit ends the walk even if HasSubtype references form a loop.
    for (int depth = 0; id && depth < 32; depth++) {
        if (isNs0(*id, UA_NS0ID_BASEDATATYPE) || isNs0(*id, UA_NS0ID_NUMBER) || isNs0(*id, UA_NS0ID_INTEGER) ||
            isNs0(*id, UA_NS0ID_UINTEGER))
            return &UA_TYPES[UA_TYPES_VARIANT];
        if (isNs0(*id, UA_NS0ID_STRUCTURE) || isNs0(*id, UA_NS0ID_UNION)) return &UA_TYPES[UA_TYPES_EXTENSIONOBJECT];
        // An enumeration without a descriptor of its own arrives here through its supertype and is
        // held as a plain Int32, the size buildDataType also gives to enums.
        if (isNs0(*id, UA_NS0ID_ENUMERATION)) return &UA_TYPES[UA_TYPES_INT32];
        if (const UA_DataType *t = findType(server, *id)) return t;
        Node *n = server->nodes.get(*id);
        if (!n) break;
        // A structure not registered yet: wait for it.
        if (n->nodeClass == UA_NODECLASS_DATATYPE && !UA_Variant_isEmpty(&n->rare().dataTypeDefinition) &&
            !n->isAbstract && n->rare().dataTypeDefinition.type == &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]) {
            *missing = true;
            return nullptr;
        }
        // An inverse HasSubtype reference leads from a type to its supertype. If a node has
        // several, the last one in the list is followed; if it has none, super stays null and the
        // loop ends without a result.
        const UA_NodeId *super = nullptr;
        for (auto &k : n->references)
            if (k.isInverse && isNs0(k.referenceTypeId, UA_NS0ID_HASSUBTYPE) && !k.targets.empty())
                super = &k.targets[0].nodeId;
        id = super;
    }
    return nullptr;
}

} // namespace

namespace ua::server {

// Fills *out with a descriptor that owns its names, member array and node ids, while the member
// types are borrowed pointers that must outlive it. GoodNoData is not a success: a field uses a
// structure that is not registered yet, *out holds nothing to free, and the same call can work
// once that structure is known.
UA_StatusCode buildDataType(UA_Server *server, const UA_NodeId &typeId, const UA_QualifiedName &name,
                            const UA_Variant &definition, const UA_NodeId &binaryEncodingId,
                            const UA_NodeId &xmlEncodingId, UA_DataType *out) {
    // Zeroing first lets UA_DataType_clear run on a half-filled descriptor in the failure path at
    // the end.
    std::memset(out, 0, sizeof(*out));
    if (UA_Variant_hasScalarType(&definition, &UA_TYPES[UA_TYPES_ENUMDEFINITION])) {
        if (!isSubtypeOf(server, typeId, UA_NODEID_NUMERIC(0, UA_NS0ID_ENUMERATION)))
            return UA_STATUSCODE_BADNOTSUPPORTED;
        auto *ed = static_cast<const UA_EnumDefinition *>(definition.data);
        if (ed->fieldsSize > 100000) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        out->typeKind = UA_DATATYPEKIND_ENUM;
        out->memSize = sizeof(UA_Int32);
        out->pointerFree = true;
        out->overlayable = false;
        // At least one element is requested because calloc may return null for zero elements,
        // which the next check would take for lack of memory.
        out->members = static_cast<UA_DataTypeMember *>(
            std::calloc(ed->fieldsSize ? ed->fieldsSize : 1, sizeof(UA_DataTypeMember)));
        if (!out->members) return UA_STATUSCODE_BADOUTOFMEMORY;
        out->membersSize = static_cast<UA_UInt32>(ed->fieldsSize);
        for (size_t i = 0; i < ed->fieldsSize; i++) {
            out->members[i].memberName = dupString(ed->fields[i].name);
            out->members[i].memberType = &UA_TYPES[UA_TYPES_INT32];
            out->members[i].value = static_cast<UA_Int32>(ed->fields[i].value);
        }
    } else if (UA_Variant_hasScalarType(&definition, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION])) {
        auto *sd = static_cast<const UA_StructureDefinition *>(definition.data);
        if (sd->fieldsSize > kMaxStructureFields) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        bool isUnion = sd->structureType == UA_STRUCTURETYPE_UNION ||
                       sd->structureType == UA_STRUCTURETYPE_UNIONWITHSUBTYPEDVALUES;
        bool optional = sd->structureType == UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS;
        std::vector<const UA_DataType *> types(sd->fieldsSize);
        // Field types are resolved before anything is allocated, so both early returns in this
        // loop leave nothing to release.
        for (size_t i = 0; i < sd->fieldsSize; i++) {
            bool missing = false;
            types[i] = memberTypeOf(server, sd->fields[i].dataType, &missing);
            if (missing) return UA_STATUSCODE_GOODNODATA;
            if (!types[i]) return UA_STATUSCODE_BADNOTSUPPORTED;
        }
        out->typeKind = isUnion    ? UA_DATATYPEKIND_UNION
                        : optional ? UA_DATATYPEKIND_OPTSTRUCT
                                   : UA_DATATYPEKIND_STRUCTURE;
        out->members = static_cast<UA_DataTypeMember *>(
            std::calloc(sd->fieldsSize ? sd->fieldsSize : 1, sizeof(UA_DataTypeMember)));
        if (!out->members) return UA_STATUSCODE_BADOUTOFMEMORY;
        out->membersSize = static_cast<UA_UInt32>(sd->fieldsSize);
        // A union begins with its UInt32 switch field, so even one without fields covers 4 bytes.
        // maxEnd is the furthest byte reached by a member and later gives memSize.
        size_t offset = isUnion ? sizeof(UA_UInt32) : 0, maxEnd = offset;
        bool pointerFree = true;
        // Lays the members out in order. With 8-byte pointers, the fields Byte, Double, Int32
        // array give: Byte at 0, end 1; Double at 8 with padding 7, end 16; the array at 16 with
        // padding 0, end 32. memSize is then 32.
        for (size_t i = 0; i < sd->fieldsSize; i++) {
            const UA_StructureField &f = sd->fields[i];
            UA_DataTypeMember &m = out->members[i];
            m.memberName = dupString(f.name);
            m.memberType = types[i];
            // Negative ranks, -1 for a scalar among them, are laid out as a single value; 0 and
            // above as an array.
            m.isArray = f.valueRank >= 0;
            m.isOptional = optional && f.isOptional;
            size_t align, size;
            // An array takes a length followed by a pointer. This test precedes the optional one,
            // so an optional array keeps the array form instead of becoming a pointer to a single
            // value.
            if (m.isArray) {
                align = alignof(size_t);
                size = sizeof(size_t) + sizeof(void *);
            } else if (m.isOptional) {
                align = alignof(void *);
                size = sizeof(void *);
            } else {
                align = alignOf(types[i]);
                size = types[i]->memSize;
            }
            pointerFree = pointerFree && !m.isArray && !m.isOptional && types[i]->pointerFree;
            if (isUnion) {
                // In a union, padding counts from the start of the union, not from the previous
                // member, because the members overlap. A Byte goes to 4 and ends at 5, a Double
                // goes to 8 and ends at 16, so maxEnd becomes 16.
                size_t at = alignUp(sizeof(UA_UInt32), align);
                m.padding = static_cast<UA_UInt16>(at);
                maxEnd = std::max(maxEnd, at + size);
            } else {
                size_t at = alignUp(offset, align);
                m.padding = static_cast<UA_UInt16>(at - offset);
                offset = at + size;
                maxEnd = offset;
            }
        }
        // Rounding to the pointer size keeps the elements aligned when values of this type lie
        // side by side in an array. A structure without fields still gets one pointer's size,
        // never 0.
        out->memSize = static_cast<UA_UInt32>(alignUp(maxEnd ? maxEnd : 1, alignof(void *)));
        out->pointerFree = pointerFree && !isUnion;
        out->overlayable = false;
    } else {
        return UA_STATUSCODE_BADNOTSUPPORTED;
    }
    out->typeName = dupString(name.name);
    UA_StatusCode res = UA_NodeId_copy(&typeId, &out->typeId);
    if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&binaryEncodingId, &out->binaryEncodingId);
    if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&xmlEncodingId, &out->xmlEncodingId);
    if (res != UA_STATUSCODE_GOOD || !out->typeName) {
        UA_DataType_clear(out);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

// Adds a type to the server's chain. With takeOver the contents of *type pass to this function on
// success and on a duplicate id alike, and *type must be writable; without it, *type is
// deep-copied and stays with the caller.
UA_StatusCode registerDataType(UA_Server *server, const UA_DataType *type, bool takeOver) {
    if (findType(server, type->typeId)) {
        if (takeOver) UA_DataType_clear(const_cast<UA_DataType *>(type));
        return UA_STATUSCODE_BADNODEIDEXISTS;
    }
    // The block lives on the heap because the chain and self-referring members keep addresses into
    // it. Growth of the customTypes vector moves the owning pointers, not the blocks.
    auto block = std::make_unique<TypeBlock>();
    if (takeOver) {
        block->type = *type;
        // The block now owns the strings, members and ids. Zeroing the source prevents a later
        // clear by the caller from freeing them a second time.
        std::memset(const_cast<UA_DataType *>(type), 0, sizeof(UA_DataType));
    } else {
        UA_DataType &t = block->type;
        t = *type;
        // After the plain assignment these fields still point into the caller's type. They are
        // reset before the first step that can fail, otherwise UA_DataType_clear(&t) would free
        // memory the caller owns.
        t.typeName = nullptr;
        t.members = nullptr;
        t.typeId = t.binaryEncodingId = t.xmlEncodingId = UA_NODEID_NULL;
        UA_String tn = UA_STRING(const_cast<char *>(type->typeName ? type->typeName : ""));
        t.typeName = dupString(tn);
        UA_StatusCode res = UA_NodeId_copy(&type->typeId, &t.typeId);
        if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&type->binaryEncodingId, &t.binaryEncodingId);
        if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&type->xmlEncodingId, &t.xmlEncodingId);
        t.members = static_cast<UA_DataTypeMember *>(
            std::calloc(type->membersSize ? type->membersSize : 1, sizeof(UA_DataTypeMember)));
        if (!t.members || !t.typeName || res != UA_STATUSCODE_GOOD) {
            // The new member array is still unfilled or null here, so the count copied from the
            // source must not lead the clear through it.
            t.membersSize = 0;
            UA_DataType_clear(&t);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        t.membersSize = type->membersSize;
        for (UA_UInt32 i = 0; i < type->membersSize; i++) {
            t.members[i] = type->members[i];
            UA_String mn =
                UA_STRING(const_cast<char *>(type->members[i].memberName ? type->members[i].memberName : ""));
            t.members[i].memberName = dupString(mn);
            // A member of the type's own kind refers to the registered copy.
            if (type->members[i].memberType == type) t.members[i].memberType = &t;
        }
    }
    block->array.typesSize = 1;
    block->array.types = &block->type;
    // The new block goes in front of the earlier ones. The first block registered links to the
    // configured custom types, so these stay reachable at the tail of the chain.
    block->array.next = server->customTypesHead ? server->customTypesHead : server->config.customDataTypes;
    server->customTypesHead = &block->array;
    server->customTypes.push_back(std::move(block));
    return UA_STATUSCODE_GOOD;
}

} // namespace ua::server

// Accepts a structure, enum or simple type description in decoded form, builds a descriptor in the
// local type and hands it to registerDataType. Ids that are already known are refused before
// anything is built.
extern "C" UA_StatusCode UA_Server_addDataTypeFromDescription(UA_Server *server,
                                                              const UA_ExtensionObject *description) {
    if (!server || !description) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (description->encoding != UA_EXTENSIONOBJECT_DECODED &&
        description->encoding != UA_EXTENSIONOBJECT_DECODED_NODELETE)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    const UA_DataType *dt = description->content.decoded.type;
    const void *data = description->content.decoded.data;
    UA_Variant def{};
    UA_DataType type{};
    UA_StatusCode res;
    if (dt == &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]) {
        auto *sd = static_cast<const UA_StructureDescription *>(data);
        if (findType(server, sd->dataTypeId)) return UA_STATUSCODE_BADNODEIDEXISTS;
        // The variant only borrows the definition inside the caller's description, hence the
        // const_cast and the absence of a clear for def.
        UA_Variant_setScalar(&def, const_cast<UA_StructureDefinition *>(&sd->structureDefinition),
                             &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]);
        res = buildDataType(server, sd->dataTypeId, sd->name, def, sd->structureDefinition.defaultEncodingId,
                            UA_NODEID_NULL, &type);
    } else if (dt == &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]) {
        auto *ed = static_cast<const UA_EnumDescription *>(data);
        if (findType(server, ed->dataTypeId)) return UA_STATUSCODE_BADNODEIDEXISTS;
        // Without an Enumeration node for the id, the definition alone decides.
        type.typeKind = UA_DATATYPEKIND_ENUM;
        type.memSize = sizeof(UA_Int32);
        type.pointerFree = true;
        type.membersSize = static_cast<UA_UInt32>(ed->enumDefinition.fieldsSize);
        type.members = static_cast<UA_DataTypeMember *>(
            std::calloc(type.membersSize ? type.membersSize : 1, sizeof(UA_DataTypeMember)));
        if (!type.members) return UA_STATUSCODE_BADOUTOFMEMORY;
        for (UA_UInt32 i = 0; i < type.membersSize; i++) {
            type.members[i].memberName = dupString(ed->enumDefinition.fields[i].name);
            type.members[i].memberType = &UA_TYPES[UA_TYPES_INT32];
            type.members[i].value = static_cast<UA_Int32>(ed->enumDefinition.fields[i].value);
        }
        type.typeName = dupString(ed->name.name);
        res = UA_NodeId_copy(&ed->dataTypeId, &type.typeId);
        if (res != UA_STATUSCODE_GOOD || !type.typeName) {
            UA_DataType_clear(&type);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
    } else if (dt == &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]) {
        auto *st = static_cast<const UA_SimpleTypeDescription *>(data);
        if (findType(server, st->dataTypeId)) return UA_STATUSCODE_BADNODEIDEXISTS;
        const UA_DataType *base = findType(server, st->baseDataType);
        if (!base || !UA_DataType_isBuiltin(base)) return UA_STATUSCODE_BADINVALIDARGUMENT;
        // The copy inherits kind, size and flags of the built-in base. Name, members and ids still
        // belong to the base, so they are replaced or reset before the clear below could release
        // them.
        type = *base;
        type.typeName = dupString(st->name.name);
        type.members = nullptr;
        type.membersSize = 0;
        type.typeId = type.binaryEncodingId = type.xmlEncodingId = UA_NODEID_NULL;
        res = UA_NodeId_copy(&st->dataTypeId, &type.typeId);
        if (res != UA_STATUSCODE_GOOD || !type.typeName) {
            UA_DataType_clear(&type);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
    } else {
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    // GoodNoData has Good severity, so passing it on could look like success although nothing was
    // registered. Here it means that a field's structure has to be added first.
    if (res == UA_STATUSCODE_GOODNODATA) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (res != UA_STATUSCODE_GOOD) return res;
    // With takeOver set, registerDataType disposes of the contents of type in both outcomes, so no
    // clear follows.
    return registerDataType(server, &type, true);
}
