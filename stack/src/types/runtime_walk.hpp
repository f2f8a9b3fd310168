// Walking the members of structures and unions by their descriptors (shared by the text encodings).
#pragma once

#include <cstddef>
#include <cstdint>

#include <ua/types.h>

namespace ua::detail {

// Where one member of a structure lies. For an array member `at` points at the size_t count and
// the data pointer follows it; for an optional scalar `at` points at the pointer slot; otherwise
// `at` is the value itself.
struct MemberAt {
    const UA_DataTypeMember *member;
    void *at;
};

inline bool isStructuredKind(const UA_DataType *t) {
    return t->typeKind == UA_DATATYPEKIND_STRUCTURE || t->typeKind == UA_DATATYPEKIND_OPTSTRUCT ||
           t->typeKind == UA_DATATYPEKIND_UNION;
}

// The built-in type id under which a value of this type travels in a Variant: enumerations as
// Int32, structures as ExtensionObjects. 0: it cannot travel in one.
inline unsigned variantTypeId(const UA_DataType *t) {
    if (t->typeKind <= UA_DATATYPEKIND_DIAGNOSTICINFO) return t->typeKind + 1u;
    if (t->typeKind == UA_DATATYPEKIND_ENUM) return UA_TYPES_INT32 + 1u;
    if (isStructuredKind(t)) return UA_TYPES_EXTENSIONOBJECT + 1u;
    return 0;
}

inline size_t *arrayCount(void *at) { return static_cast<size_t *>(at); }
inline void **arrayData(void *at) {
    return reinterpret_cast<void **>(static_cast<unsigned char *>(at) + sizeof(size_t));
}

// Calls f(MemberAt) for each member of a structure (kinds Structure and OptStruct) in order;
// stops early when f returns a non-Good status and returns it.
template <class F>
UA_StatusCode forEachStructMember(const UA_DataType *t, const void *value, F &&f) {
    auto *ptr = static_cast<unsigned char *>(const_cast<void *>(value));
    for (UA_UInt32 i = 0; i < t->membersSize; ++i) {
        const UA_DataTypeMember *m = &t->members[i];
        ptr += m->padding;
        UA_StatusCode res = f(MemberAt{m, ptr});
        if (res != UA_STATUSCODE_GOOD) return res;
        if (m->isArray)
            ptr += sizeof(size_t) + sizeof(void *);
        else if (m->isOptional)
            ptr += sizeof(void *);
        else
            ptr += m->memberType->memSize;
    }
    return UA_STATUSCODE_GOOD;
}

// The switch field of a union value and the place of its member i (0-based).
inline UA_UInt32 *unionSwitch(const void *value) { return static_cast<UA_UInt32 *>(const_cast<void *>(value)); }
inline void *unionMember(const UA_DataType *t, const void *value, UA_UInt32 i) {
    return static_cast<unsigned char *>(const_cast<void *>(value)) + t->members[i].padding;
}

} // namespace ua::detail
