// Descriptors built at run time from StructureDescription, EnumDescription and SimpleTypeDescription.
#include <ua/runtime_types.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "types/text.hpp"

namespace {

// Turns a decoded type description into a UA_DataType that can be used like a built-in descriptor.
// The entry point at the end zeroes the target, recognises the description by its type pointer,
// fills the name and type id, and hands over to the structure, enumeration or simple-type builder.
// The structure builder checks the fields before laying them out with C alignment rules, since
// code walking the members adds each padding and size to a byte pointer. The builders return early
// on errors and leave partial allocations in the target, which the entry point then clears.
constexpr UA_StatusCode kGood = UA_STATUSCODE_GOOD;

// Returns a malloc'ed, zero-terminated copy that the descriptor owns, or null when memory runs
// out. A null or empty string gives "", so a null result means only a failed allocation.
char *dupName(const UA_String &s) {
    std::string_view v = ua::detail::view(s);
    auto *p = static_cast<char *>(std::malloc(v.size() + 1));
    if (!p) return nullptr;
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    p[v.size()] = '\0';
    return p;
}

// Alignment of a value of the type in memory (the C rules of the descriptors' structures).
size_t alignmentOf(const UA_DataType *t, int depth = 0) {
    switch (t->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN:
    case UA_DATATYPEKIND_SBYTE:
    case UA_DATATYPEKIND_BYTE: return 1;
    case UA_DATATYPEKIND_INT16:
    case UA_DATATYPEKIND_UINT16: return 2;
    case UA_DATATYPEKIND_INT32:
    case UA_DATATYPEKIND_UINT32:
    case UA_DATATYPEKIND_FLOAT:
    case UA_DATATYPEKIND_STATUSCODE:
    case UA_DATATYPEKIND_ENUM:
    case UA_DATATYPEKIND_GUID: return 4;
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT:
    case UA_DATATYPEKIND_UNION: {
        // Stops the recursion through deeply nested structures. 8 is the largest alignment this
        // function returns, so the cut-off can only err towards more padding.
        if (depth > 32) return 8;
        // A union starts with its UInt32 switch field, so it is aligned to at least 4 even if its
        // members are all bytes.
        size_t a = t->typeKind == UA_DATATYPEKIND_UNION ? 4 : 1;
        for (UA_UInt32 i = 0; i < t->membersSize; ++i) {
            const UA_DataTypeMember &m = t->members[i];
            // Array and optional members are held through a pointer, so the alignment of their own
            // type doesn't matter. Not descending into them also ends the recursion for a type
            // that contains itself through an array or an optional field.
            size_t ma = (m.isArray || m.isOptional) ? alignof(void *) : alignmentOf(m.memberType, depth + 1);
            if (ma > a) a = ma;
        }
        return a;
    }
    default: return 8; // everything else holds a pointer, a size_t or a 64-bit number
    }
}

// Rounds v up to a multiple of a, which must not be 0: alignUp(5, 4) is 8 / 4 * 4 = 8, and
// alignUp(8, 4) stays 8.
size_t alignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

bool isNs0(const UA_NodeId &id, UA_UInt32 numeric) {
    return id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && id.identifier.numeric == numeric;
}

// The descriptor a field of this data type uses. Abstract namespace-0 types travel as Variants
// (BaseDataType, Number, Integer, UInteger) or as Int32 (Enumeration).
const UA_DataType *memberTypeOf(const UA_NodeId &id, const UA_DataTypeArray *custom) {
    // The lookup comes first, so the abstract fallbacks below apply only to ids that have no
    // descriptor of their own.
    if (const UA_DataType *t = UA_findDataTypeWithCustom(&id, custom)) return t;
    if (isNs0(id, 24) || isNs0(id, 26) || isNs0(id, 27) || isNs0(id, 28)) return &UA_TYPES[UA_TYPES_VARIANT];
    if (isNs0(id, 29)) return &UA_TYPES[UA_TYPES_INT32];
    return nullptr;
}

// Sets the parts shared by the three kinds of description. After a failure the name may already be
// allocated; the caller clears the descriptor.
UA_StatusCode fillCommon(UA_DataType *type, const UA_NodeId &typeId, const UA_QualifiedName &name) {
    type->typeName = dupName(name.name);
    if (!type->typeName) return UA_STATUSCODE_BADOUTOFMEMORY;
    return UA_NodeId_copy(&typeId, &type->typeId);
}

// ExtensionObject counts as a structure here, unlike in isStructuredKind of the walking helpers,
// because a field declared with it already has the form used for subtyped values.
bool isStructureKind(const UA_DataType *t) {
    return t->typeKind == UA_DATATYPEKIND_STRUCTURE || t->typeKind == UA_DATATYPEKIND_OPTSTRUCT ||
           t->typeKind == UA_DATATYPEKIND_UNION || t->typeKind == UA_DATATYPEKIND_EXTENSIONOBJECT;
}

// The descriptor of a field. A field of a structure with subtyped values whose IsOptional flag says it allows
// subtypes, and whose type is a structure (or one unknown here, an abstract structure), holds its value in an
// ExtensionObject that names the value's own type; a field of another type that allows subtypes is encoded as
// its type is (an enumeration as Int32, an abstract number as a Variant).
const UA_DataType *fieldTypeOf(const UA_StructureField &f, bool allowsSubtypes, bool self,
                               const UA_DataTypeArray *custom) {
    if (allowsSubtypes && f.isOptional) {
        // The type being built can't be looked up yet, but it is known to be a structure, so the
        // answer needs no lookup.
        if (self) return &UA_TYPES[UA_TYPES_EXTENSIONOBJECT];
        const UA_DataType *t = memberTypeOf(f.dataType, custom);
        return !t || isStructureKind(t) ? &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] : t;
    }
    return memberTypeOf(f.dataType, custom);
}

UA_StatusCode fromStructure(UA_DataType *type, const UA_StructureDescription *d, const UA_DataTypeArray *custom) {
    const UA_StructureDefinition &def = d->structureDefinition;
    UA_Byte kind;
    bool subtyped = false;
    switch (def.structureType) {
    case UA_STRUCTURETYPE_STRUCTURE: kind = UA_DATATYPEKIND_STRUCTURE; break;
    case UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS: kind = UA_DATATYPEKIND_OPTSTRUCT; break;
    case UA_STRUCTURETYPE_UNION: kind = UA_DATATYPEKIND_UNION; break;
    case UA_STRUCTURETYPE_STRUCTUREWITHSUBTYPEDVALUES:
        kind = UA_DATATYPEKIND_STRUCTURE;
        subtyped = true;
        break;
    case UA_STRUCTURETYPE_UNIONWITHSUBTYPEDVALUES:
        kind = UA_DATATYPEKIND_UNION;
        subtyped = true;
        break;
    default: return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    size_t n = def.fieldsSize;
    // The member count is bounded before it is used as an allocation size and narrowed to UInt32.
    if (n > UA_DATATYPE_MAXMEMBERS || (n > 0 && !def.fields)) return UA_STATUSCODE_BADINVALIDARGUMENT;

    // Resolve the member types and check the shapes first; nothing is allocated on failure.
    for (size_t i = 0; i < n; ++i) {
        const UA_StructureField &f = def.fields[i];
        if (f.valueRank < -1) return UA_STATUSCODE_BADINVALIDARGUMENT;
        bool self = UA_NodeId_equal(&f.dataType, &d->dataTypeId);
        // True when the value lies behind a pointer: an array, an optional field, or a subtyped
        // value inside an ExtensionObject. In a plain structure or union without subtyped values
        // IsOptional has no effect.
        bool indirect = f.valueRank >= 0 || (f.isOptional && (kind == UA_DATATYPEKIND_OPTSTRUCT || subtyped));
        if (self) {
            // A structure holding itself by value would have no finite size. Through a pointer the
            // recursion is fine, and the lookup is skipped because the type isn't registered yet.
            if (!indirect) return UA_STATUSCODE_BADNOTSUPPORTED;
            continue;
        }
        if (!fieldTypeOf(f, subtyped, false, custom)) return UA_STATUSCODE_BADNOTFOUND;
    }

    type->typeKind = kind;
    type->membersSize = static_cast<UA_UInt32>(n);
    if (n > 0) {
        type->members = static_cast<UA_DataTypeMember *>(std::calloc(n, sizeof(UA_DataTypeMember)));
        if (!type->members) return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    bool pointerFree = true;
    size_t structAlign = kind == UA_DATATYPEKIND_UNION ? 4 : 1;
    // For a structure, end is the offset just past the last member placed. For a union it stays at
    // the size of the switch field, while unionSize grows to the furthest end of a member.
    size_t end = kind == UA_DATATYPEKIND_UNION ? sizeof(UA_UInt32) : 0;
    size_t unionSize = end;
    for (size_t i = 0; i < n; ++i) {
        const UA_StructureField &f = def.fields[i];
        UA_DataTypeMember &m = type->members[i];
        m.memberName = dupName(f.name);
        if (!m.memberName) return UA_STATUSCODE_BADOUTOFMEMORY;
        bool self = UA_NodeId_equal(&f.dataType, &d->dataTypeId);
        // A recursive member points at the descriptor being filled, so the descriptor must stay at
        // this address; a bytewise copy would still refer to the old one. Members of other types
        // keep the pointer that the lookup returned, so those descriptors must outlive this one.
        m.memberType = self && !(subtyped && f.isOptional) ? type : fieldTypeOf(f, subtyped, self, custom);
        m.isArray = f.valueRank >= 0;
        // In a structure with subtyped values the flag means "allows subtypes", so the member
        // isn't marked optional and gets no pointer slot.
        m.isOptional = kind == UA_DATATYPEKIND_OPTSTRUCT && f.isOptional;
        size_t align, size;
        // An array takes a size_t count followed by the data pointer, whatever its element type.
        // This and the optional case don't read memSize, which is still 0 for a recursive member.
        if (m.isArray) {
            align = alignof(size_t);
            size = sizeof(size_t) + sizeof(void *);
        } else if (m.isOptional) {
            align = alignof(void *);
            size = sizeof(void *);
        } else {
            align = alignmentOf(m.memberType);
            size = m.memberType->memSize;
        }
        if (m.isArray || m.isOptional || !m.memberType->pointerFree) pointerFree = false;
        if (align > structAlign) structAlign = align;
        if (kind == UA_DATATYPEKIND_UNION) {
            // Union members all start after the switch field, and padding holds the offset from
            // the start of the union, not a gap. A Double gets offset alignUp(4, 8) = 8 and raises
            // unionSize to 16.
            size_t offset = alignUp(sizeof(UA_UInt32), align);
            m.padding = static_cast<UA_UInt16>(offset);
            if (offset + size > unionSize) unionSize = offset + size;
        } else {
            // Here padding is the gap after the previous member. For Byte, Int32, Byte the
            // paddings are 0, 3 and 0, and end goes 1, 8, 9.
            size_t offset = alignUp(end, align);
            if (offset - end > UA_UINT16_MAX) return UA_STATUSCODE_BADINVALIDARGUMENT;
            m.padding = static_cast<UA_UInt16>(offset - end);
            end = offset + size;
        }
        // Checking after each member keeps the running sizes small enough that the next addition
        // can't wrap.
        if (end > UA_DATATYPE_MAXMEMSIZE || unionSize > UA_DATATYPE_MAXMEMSIZE) return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    // Tail padding keeps the elements of an array of this type aligned: the Byte, Int32, Byte
    // structure ends at 9 and, with alignment 4, gets size 12.
    size_t total = alignUp(kind == UA_DATATYPEKIND_UNION ? unionSize : end, structAlign);
    if (total == 0) total = 1; // an empty structure still has an address
    type->memSize = static_cast<UA_UInt32>(total);
    // A union is marked as not pointer-free even when its members hold no pointers.
    type->pointerFree = pointerFree && kind != UA_DATATYPEKIND_UNION;
    type->overlayable = false;
    return UA_NodeId_copy(&def.defaultEncodingId, &type->binaryEncodingId);
}

UA_StatusCode fromEnum(UA_DataType *type, const UA_EnumDescription *d) {
    const UA_EnumDefinition &def = d->enumDefinition;
    size_t n = def.fieldsSize;
    if (n > UA_DATATYPE_MAXENUMVALUES || (n > 0 && !def.fields)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const UA_DataType *layout;
    // Built-in type ids are one higher than the index in UA_TYPES. Without an id, or with that of
    // Int32, this is an ordinary enumeration.
    if (d->builtInType == 0 || d->builtInType == UA_TYPES_INT32 + 1) {
        layout = nullptr;
    } else if (d->builtInType >= UA_TYPES_SBYTE + 1 && d->builtInType <= UA_TYPES_UINT64 + 1) {
        layout = &UA_TYPES[d->builtInType - 1]; // an OptionSet over an integer type
    } else {
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    // Member values are stored as Int32, so a wider value is refused before anything is allocated
    // for the members, rather than cut off later.
    for (size_t i = 0; i < n; ++i)
        if (def.fields[i].value < UA_INT32_MIN || def.fields[i].value > UA_INT32_MAX)
            return UA_STATUSCODE_BADINVALIDARGUMENT;
    // An OptionSet takes kind and size from its integer: id 7 selects UA_TYPES[6], UInt32, so its
    // values are handled as plain UInt32 and not as an enumeration.
    if (layout) {
        type->typeKind = layout->typeKind;
        type->memSize = layout->memSize;
    } else {
        type->typeKind = UA_DATATYPEKIND_ENUM;
        type->memSize = sizeof(UA_Int32);
    }
    type->pointerFree = true;
    type->overlayable = true;
    type->membersSize = static_cast<UA_UInt32>(n);
    if (n > 0) {
        type->members = static_cast<UA_DataTypeMember *>(std::calloc(n, sizeof(UA_DataTypeMember)));
        if (!type->members) return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    for (size_t i = 0; i < n; ++i) {
        UA_DataTypeMember &m = type->members[i];
        m.memberName = dupName(def.fields[i].name);
        if (!m.memberName) return UA_STATUSCODE_BADOUTOFMEMORY;
        // Enumeration members describe named values, not storage: value carries the number, and
        // the padding stays 0 from calloc.
        m.memberType = &UA_TYPES[UA_TYPES_INT32];
        m.value = static_cast<UA_Int32>(def.fields[i].value);
    }
    return kGood;
}

UA_StatusCode fromSimple(UA_DataType *type, const UA_SimpleTypeDescription *d, const UA_DataTypeArray *custom) {
    const UA_DataType *base;
    // A built-in type id takes precedence; baseDataType is looked up only when the id is 0.
    if (d->builtInType != 0) {
        if (d->builtInType > 25) return UA_STATUSCODE_BADINVALIDARGUMENT;
        base = &UA_TYPES[d->builtInType - 1];
    } else {
        base = UA_findDataTypeWithCustom(&d->baseDataType, custom);
        if (!base) return UA_STATUSCODE_BADNOTFOUND;
        // Only a base of a built-in kind is accepted. An enumeration or structure would need its
        // members, which a simple type doesn't copy.
        if (base->typeKind > UA_DATATYPEKIND_DIAGNOSTICINFO) return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    type->typeKind = base->typeKind;
    type->memSize = base->memSize;
    type->pointerFree = base->pointerFree;
    type->overlayable = base->overlayable;
    return kGood;
}

} // namespace

// Builds *type from a decoded description. Previous contents of *type are overwritten without
// being freed, so pass a fresh or cleared descriptor. On success the caller owns the result and
// releases it with UA_DataType_clear.
extern "C" UA_StatusCode UA_DataType_fromDescription(UA_DataType *type, const UA_ExtensionObject *description,
                                                     const UA_DataTypeArray *customTypes) {
    if (!type || !description) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Zeroing first lets UA_DataType_clear run on a half-built descriptor, and leaves an empty one
    // when the description is refused below.
    std::memset(type, 0, sizeof(UA_DataType));
    // The encoding is tested before content.decoded is read, because that part of the content is
    // meaningful only for a decoded object.
    if ((description->encoding != UA_EXTENSIONOBJECT_DECODED &&
         description->encoding != UA_EXTENSIONOBJECT_DECODED_NODELETE) ||
        !description->content.decoded.data)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    const UA_DataType *dt = description->content.decoded.type;
    const void *data = description->content.decoded.data;
    UA_StatusCode res;
    // The descriptor is compared by address, so the description must have been decoded with the
    // entry in UA_TYPES itself.
    if (dt == &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]) {
        auto *d = static_cast<const UA_StructureDescription *>(data);
        res = fillCommon(type, d->dataTypeId, d->name);
        if (res == kGood) res = fromStructure(type, d, customTypes);
    } else if (dt == &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]) {
        auto *d = static_cast<const UA_EnumDescription *>(data);
        res = fillCommon(type, d->dataTypeId, d->name);
        if (res == kGood) res = fromEnum(type, d);
    } else if (dt == &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]) {
        auto *d = static_cast<const UA_SimpleTypeDescription *>(data);
        res = fillCommon(type, d->dataTypeId, d->name);
        if (res == kGood) res = fromSimple(type, d, customTypes);
    } else {
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    if (res != kGood) UA_DataType_clear(type);
    return res;
}
