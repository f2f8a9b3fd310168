// Generic operations over values described by UA_DataType: init, new, copy, clear, delete,
// order, equal, hash and the array functions.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "types/blocks.hpp"
#include "types/layout.hpp"

namespace {

using ua::detail::allocBlock;
using ua::detail::allocZeroedBlock;
using ua::detail::freeBlock;
using ua::detail::isArrayData;

// ---- clear ------------------------------------------------------------------------------------
// The release functions free what a value owns and leave its own memory as it is; clearValue zeroes the
// value once after releasing it, and array elements that are freed with their array are not zeroed at all.

void releaseValue(void *p, const UA_DataType *type);
// Releasing is mutually recursive: a variant can hold a structure whose members hold further
// variants. These two declarations let the helpers below call back into the dispatcher.
void releaseVariant(const UA_Variant *v);

// Null and the empty-array sentinel both fail this comparison, so only a real heap block reaches
// freeBlock. The string header itself is left pointing at freed memory until the caller zeroes or
// frees it.
inline void releaseString(const UA_String *s) {
    if (s->data > UA_EMPTY_ARRAY_SENTINEL) freeBlock(s->data);
}

// The identifier is a union, so its string view may be read only for the two string-like types.
// For a numeric or GUID identifier the same bytes are plain data, and treating them as a pointer
// would free a bogus address.
inline void releaseNodeId(const UA_NodeId *id) {
    if (id->identifierType == UA_NODEIDTYPE_STRING || id->identifierType == UA_NODEIDTYPE_BYTESTRING)
        releaseString(&id->identifier.string);
}

// Releases what each element owns and then the array block itself. Null and the sentinel return at
// once, whatever size says. The elements are not zeroed, so the caller must drop or overwrite its
// pointer.
void deleteArrayElements(void *data, size_t size, const UA_DataType *type) {
    if (!isArrayData(data)) return;
    if (type->typeKind == UA_DATATYPEKIND_DATAVALUE) {
        // The results of a Read, many a message.
        auto *dv = static_cast<const UA_DataValue *>(data);
        // The variant is the one part of a DataValue that releaseValue frees, so calling
        // releaseVariant directly gives the same result without a dispatch through the type kind
        // for each element.
        for (size_t i = 0; i < size; ++i) releaseVariant(&dv[i].value);
    } else if (!type->pointerFree) {
        // Elements lie back to back with a stride of memSize. Arrays of pointer-free types skip
        // this walk, because their elements own nothing and freeing the block is enough.
        auto *ptr = static_cast<unsigned char *>(data);
        for (size_t i = 0; i < size; ++i, ptr += type->memSize) releaseValue(ptr, type);
    }
    // This has to come last, since the loops above still read the elements out of the block.
    freeBlock(data);
}

// Frees the payload and the dimensions of a variant that owns them. A variant without a type
// counts as empty, so its data pointer is not looked at, but its dimensions are still freed.
void releaseVariant(const UA_Variant *v) {
    if (v->storageType != UA_VARIANT_DATA) return; // borrowed: neither data nor dimensions are ours
    if (v->type) {
        // A length of 0 with a real data pointer marks a scalar. An empty array also has length 0
        // but carries the sentinel, so it takes the other branch, where deleteArrayElements does
        // nothing.
        if (v->arrayLength == 0 && isArrayData(v->data)) {
            if (!v->type->pointerFree) releaseValue(v->data, v->type);
            freeBlock(v->data);
        } else {
            deleteArrayElements(v->data, v->arrayLength, v->type);
        }
    }
    if (isArrayData(v->arrayDimensions)) freeBlock(v->arrayDimensions);
}

// Which half of the content union is valid depends on the encoding, so the encoding is tested
// before any pointer is read. UA_EXTENSIONOBJECT_DECODED_NODELETE lands in the default case: its
// data is borrowed and stays with its owner.
void releaseExtensionObject(const UA_ExtensionObject *eo) {
    switch (eo->encoding) {
    case UA_EXTENSIONOBJECT_ENCODED_NOBODY:
    case UA_EXTENSIONOBJECT_ENCODED_BYTESTRING:
    case UA_EXTENSIONOBJECT_ENCODED_XML:
        releaseNodeId(&eo->content.encoded.typeId);
        releaseString(&eo->content.encoded.body);
        break;
    case UA_EXTENSIONOBJECT_DECODED:
        // Both pointers are needed: without the type there is no way to tell what the data owns.
        // The decoded value is released first and its block freed after, as the value lives inside
        // that block.
        if (eo->content.decoded.data && eo->content.decoded.type) {
            releaseValue(eo->content.decoded.data, eo->content.decoded.type);
            freeBlock(eo->content.decoded.data);
        }
        break;
    default: break;
    }
}

// The outermost info belongs to whatever holds it, so just its string is released here. The inner
// links are separate heap blocks and are freed one by one.
void releaseDiagnosticInfo(const UA_DiagnosticInfo *di) {
    // Inner infos form a chain: free it iteratively so long chains cannot exhaust the stack.
    releaseString(&di->additionalInfo);
    UA_DiagnosticInfo *inner = di->innerDiagnosticInfo;
    while (inner) {
        // The next link must be read before freeBlock, because the pointer is stored inside the
        // block being freed.
        UA_DiagnosticInfo *next = inner->innerDiagnosticInfo;
        releaseString(&inner->additionalInfo);
        freeBlock(inner);
        inner = next;
    }
}

// Walks the members by layout alone. Padding is the gap after the previous member, so the cursor
// must move past each member even when nothing is freed. On a 64-bit platform a UInt32 (padding 0,
// 4 bytes) followed by an array with padding 4 puts the length at offset 8 and the data pointer at
// 16, and leaves the cursor at 24.
void releaseStructure(void *p, const UA_DataType *type) {
    auto *ptr = static_cast<unsigned char *>(p);
    for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
        const UA_DataTypeMember &m = type->members[i];
        ptr += m.padding;
        if (m.isArray) {
            // An array member takes two slots in the structure: a size_t length directly followed
            // by the data pointer. The copy, order and hash walks rely on the same layout.
            auto *size = reinterpret_cast<size_t *>(ptr);
            auto **data = reinterpret_cast<void **>(ptr + sizeof(size_t));
            deleteArrayElements(*data, *size, m.memberType);
            ptr += sizeof(size_t) + sizeof(void *);
        } else if (m.isOptional) {
            // An optional member is stored as a pointer to a separately allocated value, and null
            // means absent. The block belongs to the structure, so it is freed after its content.
            auto **data = reinterpret_cast<void **>(ptr);
            if (*data) {
                releaseValue(*data, m.memberType);
                freeBlock(*data);
            }
            ptr += sizeof(void *);
        } else {
            if (!m.memberType->pointerFree) releaseValue(ptr, m.memberType);
            ptr += m.memberType->memSize;
        }
    }
}

// A union starts with a UInt32 switch field that counts members from 1, so a value of 2 selects
// members[1]. 0 means no member is set, and a value above membersSize is treated the same way,
// which keeps the index in range.
void releaseUnion(void *p, const UA_DataType *type) {
    UA_UInt32 sw = *static_cast<UA_UInt32 *>(p);
    if (sw == 0 || sw > type->membersSize) return;
    const UA_DataTypeMember &m = type->members[sw - 1];
    // In a union, padding is the member's offset from the start of the whole value, switch field
    // included. In a structure it is just the gap after the previous member.
    auto *ptr = static_cast<unsigned char *>(p) + m.padding;
    if (m.isArray)
        deleteArrayElements(*reinterpret_cast<void **>(ptr + sizeof(size_t)), *reinterpret_cast<size_t *>(ptr),
                            m.memberType);
    else
        releaseValue(ptr, m.memberType);
}

// Central dispatch for releasing: it maps the type kind to the function that knows which pointers
// such a value owns. It frees neither p nor zeroes it, so p must not be used as a value afterwards
// unless it is zeroed.
void releaseValue(void *p, const UA_DataType *type) {
    switch (type->typeKind) {
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_BYTESTRING:
    case UA_DATATYPEKIND_XMLELEMENT: releaseString(static_cast<UA_String *>(p)); break;
    case UA_DATATYPEKIND_NODEID: releaseNodeId(static_cast<UA_NodeId *>(p)); break;
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        auto *e = static_cast<UA_ExpandedNodeId *>(p);
        releaseNodeId(&e->nodeId);
        releaseString(&e->namespaceUri);
        break;
    }
    case UA_DATATYPEKIND_QUALIFIEDNAME: releaseString(&static_cast<UA_QualifiedName *>(p)->name); break;
    case UA_DATATYPEKIND_LOCALIZEDTEXT:
        releaseString(&static_cast<UA_LocalizedText *>(p)->locale);
        releaseString(&static_cast<UA_LocalizedText *>(p)->text);
        break;
    case UA_DATATYPEKIND_EXTENSIONOBJECT: releaseExtensionObject(static_cast<UA_ExtensionObject *>(p)); break;
    case UA_DATATYPEKIND_DATAVALUE: releaseVariant(&static_cast<UA_DataValue *>(p)->value); break;
    case UA_DATATYPEKIND_VARIANT: releaseVariant(static_cast<UA_Variant *>(p)); break;
    case UA_DATATYPEKIND_DIAGNOSTICINFO: releaseDiagnosticInfo(static_cast<UA_DiagnosticInfo *>(p)); break;
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT: releaseStructure(p, type); break;
    case UA_DATATYPEKIND_UNION: releaseUnion(p, type); break;
    // The remaining kinds, such as numbers, GUIDs and enums, own no memory.
    default: break;
    }
}

// The zeroing makes the value reusable and a second clear harmless: every pointer in it is null by
// then, so nothing is freed twice.
void clearValue(void *p, const UA_DataType *type) {
    releaseValue(p, type);
    std::memset(p, 0, type->memSize);
}

// ---- copy -------------------------------------------------------------------------------------
// Each copy function fills a zeroed target and may leave it partly filled on failure; the caller
// clears it then.

UA_StatusCode copyValue(const void *src, void *dst, const UA_DataType *type);

// Makes a deep copy of the bytes. No terminator is added, so the length is the sole record of
// where the data ends.
UA_StatusCode copyString(const UA_String *src, UA_String *dst) {
    // Both conditions lead to a result of length 0. A source with a length but no real data is
    // never read, and a real block with length 0 becomes the sentinel, so no allocation of zero
    // bytes is made.
    if (src->length == 0 || !isArrayData(src->data)) {
        // The null string stays null; an empty string keeps the sentinel.
        dst->length = 0;
        dst->data = src->data == nullptr ? nullptr : static_cast<UA_Byte *>(UA_EMPTY_ARRAY_SENTINEL);
        return UA_STATUSCODE_GOOD;
    }
    dst->data = static_cast<UA_Byte *>(allocBlock(src->length));
    if (!dst->data) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::memcpy(dst->data, src->data, src->length);
    // Set after the allocation has succeeded, so a failed copy stays a null string in the zeroed
    // target instead of a length without data.
    dst->length = src->length;
    return UA_STATUSCODE_GOOD;
}

// The identifier type is written before the identifier, because releaseNodeId uses it to decide
// whether a string has to be freed. If the string copy fails, the target's data pointer is null
// and clearing it frees nothing.
UA_StatusCode copyNodeId(const UA_NodeId *src, UA_NodeId *dst) {
    dst->namespaceIndex = src->namespaceIndex;
    dst->identifierType = src->identifierType;
    switch (src->identifierType) {
    case UA_NODEIDTYPE_STRING:
    case UA_NODEIDTYPE_BYTESTRING: return copyString(&src->identifier.string, &dst->identifier.string);
    case UA_NODEIDTYPE_GUID: dst->identifier.guid = src->identifier.guid; return UA_STATUSCODE_GOOD;
    default: dst->identifier.numeric = src->identifier.numeric; return UA_STATUSCODE_GOOD;
    }
}

// Deep copy of an array into *dst, shared by array members, variants and UA_Array_copy. The length
// is not stored here: callers write it themselves once this has succeeded, so that a failed copy
// does not leave a length beside a null pointer.
UA_StatusCode copyArrayInto(const void *src, size_t size, void **dst, const UA_DataType *type) {
    if (!isArrayData(src)) {
        *dst = const_cast<void *>(src); // NULL or the sentinel
        return UA_STATUSCODE_GOOD;
    }
    // A real block with no elements is normalised to the sentinel, so the copy is still an empty
    // array and not a missing one.
    if (size == 0) {
        *dst = UA_EMPTY_ARRAY_SENTINEL;
        return UA_STATUSCODE_GOOD;
    }
    // Dividing avoids the overflow that the product could have. With a 64-bit size_t and a memSize
    // of 16 the limit is 2^60 - 1; 2^60 elements would need 2^64 bytes, which wraps to 0. On this
    // return *dst is left as it was.
    if (size > SIZE_MAX / type->memSize) return UA_STATUSCODE_BADOUTOFMEMORY;
    if (type->pointerFree) {
        *dst = allocBlock(size * type->memSize);
        if (!*dst) return UA_STATUSCODE_BADOUTOFMEMORY;
        // Elements without pointers can be copied as one block of bytes. The block need not be
        // zeroed first, as it is overwritten in full.
        std::memcpy(*dst, src, size * type->memSize);
        return UA_STATUSCODE_GOOD;
    }
    *dst = allocZeroedBlock(size * type->memSize);
    if (!*dst) return UA_STATUSCODE_BADOUTOFMEMORY;
    auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(*dst);
    // The block was allocated zeroed because copyValue expects a zeroed target; a partly filled
    // element then holds either null or pointers that it owns.
    for (size_t i = 0; i < size; ++i, s += type->memSize, d += type->memSize) {
        UA_StatusCode res = copyValue(s, d, type);
        // Element i may be half filled, so i + 1 elements are released. If element 2 of 5
        // (counting from 0) fails, elements 0 to 2 are released; 3 and 4 are still zero and own
        // nothing. The null written afterwards keeps the caller from freeing the block again.
        if (res != UA_STATUSCODE_GOOD) {
            // Clear what was copied so far, including the failed element.
            deleteArrayElements(*dst, i + 1, type);
            *dst = nullptr;
            return res;
        }
    }
    return UA_STATUSCODE_GOOD;
}

// The copy owns its data even if the source only borrows it, which is why the storage type is set
// to UA_VARIANT_DATA instead of being copied. Type and storage type are written first, so that
// clearing a partly filled copy can find and release its data.
UA_StatusCode copyVariant(const UA_Variant *src, UA_Variant *dst) {
    dst->type = src->type;
    dst->storageType = UA_VARIANT_DATA;
    if (!src->type) return UA_STATUSCODE_GOOD;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    // The same scalar test as in releaseVariant. The scalar gets its own zeroed block, attached to
    // dst before it is filled, so a failure inside copyValue leaves it reachable for the caller's
    // clear.
    if (src->arrayLength == 0 && isArrayData(src->data)) {
        dst->data = allocZeroedBlock(src->type->memSize);
        if (!dst->data) return UA_STATUSCODE_BADOUTOFMEMORY;
        res = copyValue(src->data, dst->data, src->type);
        if (res != UA_STATUSCODE_GOOD) return res;
    } else {
        res = copyArrayInto(src->data, src->arrayLength, &dst->data, src->type);
        if (res != UA_STATUSCODE_GOOD) return res;
        // Until this line the length is 0. That is harmless on failure, because copyArrayInto
        // leaves the data pointer null and the variant is not mistaken for a scalar.
        dst->arrayLength = src->arrayLength;
    }
    res = copyArrayInto(src->arrayDimensions, src->arrayDimensionsSize,
                        reinterpret_cast<void **>(&dst->arrayDimensions), &UA_TYPES[UA_TYPES_UINT32]);
    if (res != UA_STATUSCODE_GOOD) return res;
    // Written after the dimensions themselves, for the same reason as the array length above.
    dst->arrayDimensionsSize = src->arrayDimensionsSize;
    return UA_STATUSCODE_GOOD;
}

// Copies in the form the source has: a decoded value stays decoded and an encoded body stays
// encoded. A borrowed decoded value becomes an owned one, so the copy outlives the source's data.
UA_StatusCode copyExtensionObject(const UA_ExtensionObject *src, UA_ExtensionObject *dst) {
    switch (src->encoding) {
    case UA_EXTENSIONOBJECT_DECODED:
    case UA_EXTENSIONOBJECT_DECODED_NODELETE: {
        const UA_DataType *t = src->content.decoded.type;
        if (!t || !src->content.decoded.data) return UA_STATUSCODE_GOOD; // nothing to copy: the copy has no body
        // Encoding, type and data are all in place before copyValue runs. If that fails,
        // releaseExtensionObject sees a decoded object and frees the partial value and its block.
        dst->encoding = UA_EXTENSIONOBJECT_DECODED;
        dst->content.decoded.type = t;
        dst->content.decoded.data = allocZeroedBlock(t->memSize);
        if (!dst->content.decoded.data) return UA_STATUSCODE_BADOUTOFMEMORY;
        return copyValue(src->content.decoded.data, dst->content.decoded.data, t);
    }
    default: {
        dst->encoding = src->encoding;
        UA_StatusCode res = copyNodeId(&src->content.encoded.typeId, &dst->content.encoded.typeId);
        if (res != UA_STATUSCODE_GOOD) return res;
        return copyString(&src->content.encoded.body, &dst->content.encoded.body);
    }
    }
}

UA_StatusCode copyDiagnosticInfo(const UA_DiagnosticInfo *src, UA_DiagnosticInfo *dst) {
    // Copy the chain iteratively: each link is allocated, filled and linked in turn.
    while (true) {
        // The plain copy takes over the flags and the scalar fields, but also two pointers into
        // the source. Both are reset before anything can fail; otherwise clearing a failed copy
        // would free the source's string and inner info.
        std::memcpy(dst, src, sizeof(UA_DiagnosticInfo));
        dst->additionalInfo = UA_STRING_NULL;
        dst->innerDiagnosticInfo = nullptr;
        UA_StatusCode res = copyString(&src->additionalInfo, &dst->additionalInfo);
        if (res != UA_STATUSCODE_GOOD) return res;
        if (!src->innerDiagnosticInfo) return UA_STATUSCODE_GOOD;
        // The new link is hooked into the chain before it is filled, so a failure further down
        // leaves all links reachable from the head and the caller's clear frees them.
        dst->innerDiagnosticInfo = static_cast<UA_DiagnosticInfo *>(allocZeroedBlock(sizeof(UA_DiagnosticInfo)));
        if (!dst->innerDiagnosticInfo) return UA_STATUSCODE_BADOUTOFMEMORY;
        // Source and target step down together, and the next round overwrites the new link
        // completely.
        src = src->innerDiagnosticInfo;
        dst = dst->innerDiagnosticInfo;
    }
}

// Source and target share one layout, so two cursors advance in step. The loop stops at the first
// member that fails; the members after it are still zero in the target, so the whole structure can
// be cleared.
UA_StatusCode copyStructure(const void *src, void *dst, const UA_DataType *type) {
    auto *s = static_cast<const unsigned char *>(src);
    auto *d = static_cast<unsigned char *>(dst);
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    for (UA_UInt32 i = 0; i < type->membersSize && res == UA_STATUSCODE_GOOD; ++i) {
        const UA_DataTypeMember &m = type->members[i];
        s += m.padding;
        d += m.padding;
        if (m.isArray) {
            size_t size = *reinterpret_cast<const size_t *>(s);
            res = copyArrayInto(*reinterpret_cast<void *const *>(s + sizeof(size_t)), size,
                                reinterpret_cast<void **>(d + sizeof(size_t)), m.memberType);
            // The length goes in only once the data is there. A failed array member therefore
            // stays at length 0 with a null pointer.
            if (res == UA_STATUSCODE_GOOD) *reinterpret_cast<size_t *>(d) = size;
            s += sizeof(size_t) + sizeof(void *);
            d += sizeof(size_t) + sizeof(void *);
        } else if (m.isOptional) {
            const void *opt = *reinterpret_cast<void *const *>(s);
            // An absent optional member needs no action, because the zeroed target already has
            // null there.
            if (opt) {
                void *copy = allocZeroedBlock(m.memberType->memSize);
                if (!copy) {
                    res = UA_STATUSCODE_BADOUTOFMEMORY;
                } else {
                    *reinterpret_cast<void **>(d) = copy;
                    // By now the target points at the block, so a partial copy is found and freed
                    // when the structure is cleared.
                    res = copyValue(opt, copy, m.memberType);
                }
            }
            s += sizeof(void *);
            d += sizeof(void *);
        } else {
            res = copyValue(s, d, m.memberType);
            s += m.memberType->memSize;
            d += m.memberType->memSize;
        }
    }
    return res;
}

UA_StatusCode copyUnion(const void *src, void *dst, const UA_DataType *type) {
    UA_UInt32 sw = *static_cast<const UA_UInt32 *>(src);
    // No valid member is selected, so the target stays all zero. A switch value above membersSize
    // is thus turned into 0 in the copy; orderUnion regards the two as equal. For valid values the
    // switch is written before the member, so that releaseUnion can find a partly copied one.
    if (sw == 0 || sw > type->membersSize) return UA_STATUSCODE_GOOD;
    *static_cast<UA_UInt32 *>(dst) = sw;
    const UA_DataTypeMember &m = type->members[sw - 1];
    auto *s = static_cast<const unsigned char *>(src) + m.padding;
    auto *d = static_cast<unsigned char *>(dst) + m.padding;
    if (!m.isArray) return copyValue(s, d, m.memberType);
    size_t size = *reinterpret_cast<const size_t *>(s);
    UA_StatusCode res = copyArrayInto(*reinterpret_cast<void *const *>(s + sizeof(size_t)), size,
                                      reinterpret_cast<void **>(d + sizeof(size_t)), m.memberType);
    if (res == UA_STATUSCODE_GOOD) *reinterpret_cast<size_t *>(d) = size;
    return res;
}

// Expects dst to be zeroed, except for pointer-free types, where all bytes are overwritten. On
// failure dst may hold partial content that the caller must clear, as UA_copy and copyArrayInto
// do.
UA_StatusCode copyValue(const void *src, void *dst, const UA_DataType *type) {
    if (type->pointerFree) {
        std::memcpy(dst, src, type->memSize);
        return UA_STATUSCODE_GOOD;
    }
    switch (type->typeKind) {
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_BYTESTRING:
    case UA_DATATYPEKIND_XMLELEMENT:
        return copyString(static_cast<const UA_String *>(src), static_cast<UA_String *>(dst));
    case UA_DATATYPEKIND_NODEID: return copyNodeId(static_cast<const UA_NodeId *>(src), static_cast<UA_NodeId *>(dst));
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        auto *s = static_cast<const UA_ExpandedNodeId *>(src);
        auto *d = static_cast<UA_ExpandedNodeId *>(dst);
        // The server index is a plain number and cannot fail. If the second of the two deep copies
        // fails, the first stays in place for the caller's clear.
        d->serverIndex = s->serverIndex;
        UA_StatusCode res = copyNodeId(&s->nodeId, &d->nodeId);
        if (res == UA_STATUSCODE_GOOD) res = copyString(&s->namespaceUri, &d->namespaceUri);
        return res;
    }
    case UA_DATATYPEKIND_QUALIFIEDNAME: {
        auto *s = static_cast<const UA_QualifiedName *>(src);
        auto *d = static_cast<UA_QualifiedName *>(dst);
        d->namespaceIndex = s->namespaceIndex;
        return copyString(&s->name, &d->name);
    }
    case UA_DATATYPEKIND_LOCALIZEDTEXT: {
        auto *s = static_cast<const UA_LocalizedText *>(src);
        auto *d = static_cast<UA_LocalizedText *>(dst);
        UA_StatusCode res = copyString(&s->locale, &d->locale);
        if (res == UA_STATUSCODE_GOOD) res = copyString(&s->text, &d->text);
        return res;
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT:
        return copyExtensionObject(static_cast<const UA_ExtensionObject *>(src),
                                   static_cast<UA_ExtensionObject *>(dst));
    case UA_DATATYPEKIND_DATAVALUE: {
        auto *s = static_cast<const UA_DataValue *>(src);
        auto *d = static_cast<UA_DataValue *>(dst);
        // The byte copy brings over status, timestamps and flags in one go, together with the
        // source's variant pointers. Zeroing the variant straight away keeps the target from ever
        // owning the source's data, and gives copyVariant the zeroed target it needs.
        std::memcpy(d, s, sizeof(UA_DataValue));
        std::memset(&d->value, 0, sizeof(UA_Variant));
        return copyVariant(&s->value, &d->value);
    }
    case UA_DATATYPEKIND_VARIANT:
        return copyVariant(static_cast<const UA_Variant *>(src), static_cast<UA_Variant *>(dst));
    case UA_DATATYPEKIND_DIAGNOSTICINFO:
        return copyDiagnosticInfo(static_cast<const UA_DiagnosticInfo *>(src), static_cast<UA_DiagnosticInfo *>(dst));
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT: return copyStructure(src, dst, type);
    case UA_DATATYPEKIND_UNION: return copyUnion(src, dst, type);
    default: std::memcpy(dst, src, type->memSize); return UA_STATUSCODE_GOOD;
    }
}

// ---- order ------------------------------------------------------------------------------------

UA_Order orderValue(const void *a, const void *b, const UA_DataType *type);

// Uses just the less-than operator and avoids subtraction, which could overflow: for Int32, the
// difference between -2147483648 and 1 does not fit.
template <typename T>
inline UA_Order orderNumber(T a, T b) {
    if (a < b) return UA_ORDER_LESS;
    if (b < a) return UA_ORDER_MORE;
    return UA_ORDER_EQ;
}

template <typename T>
inline UA_Order orderFloat(T a, T b) {
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? UA_ORDER_EQ : (na ? UA_ORDER_LESS : UA_ORDER_MORE);
    return orderNumber(a, b);
}

// Compares bytes first and lengths second, as in a dictionary: "ab" comes before "abc" because the
// two shared bytes match and 2 < 3, while "b" comes after "abc" because its first byte is larger.
UA_Order orderString(const UA_String *a, const UA_String *b) {
    size_t n = a->length < b->length ? a->length : b->length;
    // With nothing to compare, the data pointers may be null or the sentinel and must not be
    // handed to memcmp.
    if (n > 0) {
        int c = std::memcmp(a->data, b->data, n);
        if (c != 0) return c < 0 ? UA_ORDER_LESS : UA_ORDER_MORE;
    }
    if (a->length != b->length) return a->length < b->length ? UA_ORDER_LESS : UA_ORDER_MORE;
    if (a->length == 0) {
        // The null string (no data) orders before the empty string.
        bool an = a->data == nullptr, bn = b->data == nullptr;
        if (an != bn) return an ? UA_ORDER_LESS : UA_ORDER_MORE;
    }
    return UA_ORDER_EQ;
}

// The first three fields are compared as numbers and not as raw memory, so the order does not
// depend on the byte order of the machine. The last eight are single bytes, where memcmp gives the
// same result everywhere.
UA_Order orderGuid(const UA_Guid *a, const UA_Guid *b) {
    if (a->data1 != b->data1) return a->data1 < b->data1 ? UA_ORDER_LESS : UA_ORDER_MORE;
    if (a->data2 != b->data2) return a->data2 < b->data2 ? UA_ORDER_LESS : UA_ORDER_MORE;
    if (a->data3 != b->data3) return a->data3 < b->data3 ? UA_ORDER_LESS : UA_ORDER_MORE;
    int c = std::memcmp(a->data4, b->data4, 8);
    return c == 0 ? UA_ORDER_EQ : (c < 0 ? UA_ORDER_LESS : UA_ORDER_MORE);
}

// Namespace index first, then identifier type, then the identifier. The types must be known to
// match before the union is read, otherwise one side would be read through the wrong member.
UA_Order orderNodeId(const UA_NodeId *a, const UA_NodeId *b) {
    if (a->namespaceIndex != b->namespaceIndex)
        return a->namespaceIndex < b->namespaceIndex ? UA_ORDER_LESS : UA_ORDER_MORE;
    if (a->identifierType != b->identifierType)
        return a->identifierType < b->identifierType ? UA_ORDER_LESS : UA_ORDER_MORE;
    switch (a->identifierType) {
    case UA_NODEIDTYPE_NUMERIC: return orderNumber(a->identifier.numeric, b->identifier.numeric);
    case UA_NODEIDTYPE_GUID: return orderGuid(&a->identifier.guid, &b->identifier.guid);
    default: return orderString(&a->identifier.string, &b->identifier.string);
    }
}

// Two distinct descriptions with the same type id count as the same type. A missing type comes
// before any present one.
UA_Order orderType(const UA_DataType *a, const UA_DataType *b) {
    if (a == b) return UA_ORDER_EQ;
    if (!a || !b) return a ? UA_ORDER_MORE : UA_ORDER_LESS;
    return orderNodeId(&a->typeId, &b->typeId);
}

// Unlike strings, arrays are ordered by length before content: {9} comes before {1, 2}. Elements
// are compared only when the lengths match, and the first difference decides.
UA_Order orderArray(const void *a, size_t na, const void *b, size_t nb, const UA_DataType *type) {
    // No array orders before an empty array, which orders before a longer one.
    bool aa = isArrayData(a) || a == UA_EMPTY_ARRAY_SENTINEL, ba = isArrayData(b) || b == UA_EMPTY_ARRAY_SENTINEL;
    // Past this check either both sides are missing or both are present. The lengths are then
    // forced to 0 where there is no real data, so a stray length can never lead to reading through
    // null or the sentinel.
    if (aa != ba) return aa ? UA_ORDER_MORE : UA_ORDER_LESS;
    if (!isArrayData(a)) na = 0;
    if (!isArrayData(b)) nb = 0;
    if (na != nb) return na < nb ? UA_ORDER_LESS : UA_ORDER_MORE;
    auto *pa = static_cast<const unsigned char *>(a);
    auto *pb = static_cast<const unsigned char *>(b);
    for (size_t i = 0; i < na; ++i, pa += type->memSize, pb += type->memSize) {
        UA_Order o = orderValue(pa, pb, type);
        if (o != UA_ORDER_EQ) return o;
    }
    return UA_ORDER_EQ;
}

UA_Order orderVariant(const UA_Variant *a, const UA_Variant *b) {
    UA_Order o = orderType(a->type, b->type);
    // With equal types, a null type on one side means null on both: two empty variants are equal,
    // and there is no data to look at.
    if (o != UA_ORDER_EQ || !a->type) return o;
    bool sa = UA_Variant_isScalar(a), sb = UA_Variant_isScalar(b);
    // A scalar comes before an array of the same type, so 5 and {5} are different values.
    if (sa != sb) return sa ? UA_ORDER_LESS : UA_ORDER_MORE;
    if (sa)
        o = orderValue(a->data, b->data, a->type);
    else
        o = orderArray(a->data, a->arrayLength, b->data, b->arrayLength, a->type);
    if (o != UA_ORDER_EQ) return o;
    // The dimensions are compared last, so a 2x3 and a 3x2 matrix with the same six elements are
    // still told apart.
    return orderArray(a->arrayDimensions, a->arrayDimensionsSize, b->arrayDimensions, b->arrayDimensionsSize,
                      &UA_TYPES[UA_TYPES_UINT32]);
}

UA_Order orderExtensionObject(const UA_ExtensionObject *a, const UA_ExtensionObject *b) {
    // Owned and borrowed decoded values get the same rank, since ownership is not part of the
    // content. This keeps a copy equal to a source marked UA_EXTENSIONOBJECT_DECODED_NODELETE.
    auto rank = [](const UA_ExtensionObject *e) {
        return e->encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE ? int(UA_EXTENSIONOBJECT_DECODED) : int(e->encoding);
    };
    int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? UA_ORDER_LESS : UA_ORDER_MORE;
    if (ra == UA_EXTENSIONOBJECT_DECODED) {
        UA_Order o = orderType(a->content.decoded.type, b->content.decoded.type);
        if (o != UA_ORDER_EQ || !a->content.decoded.type) return o;
        // If either side has no data, presence alone decides: missing comes before present, and
        // two missing ones are equal. This also guards orderValue from a null pointer.
        if (!a->content.decoded.data || !b->content.decoded.data)
            return orderNumber(a->content.decoded.data != nullptr, b->content.decoded.data != nullptr);
        return orderValue(a->content.decoded.data, b->content.decoded.data, a->content.decoded.type);
    }
    UA_Order o = orderNodeId(&a->content.encoded.typeId, &b->content.encoded.typeId);
    if (o != UA_ORDER_EQ) return o;
    return orderString(&a->content.encoded.body, &b->content.encoded.body);
}

UA_Order orderDataValue(const UA_DataValue *a, const UA_DataValue *b) {
    UA_Order o;
    // Each field is handled in two steps: the flags are compared, with absent before present, and
    // then the values. Once the flags match, testing a's flag speaks for both sides. A field whose
    // flag is off is never compared, so leftover content in it has no effect.
    if ((o = orderNumber<int>(a->hasValue, b->hasValue)) != UA_ORDER_EQ) return o;
    if (a->hasValue && (o = orderVariant(&a->value, &b->value)) != UA_ORDER_EQ) return o;
    if ((o = orderNumber<int>(a->hasStatus, b->hasStatus)) != UA_ORDER_EQ) return o;
    if (a->hasStatus && (o = orderNumber(a->status, b->status)) != UA_ORDER_EQ) return o;
    if ((o = orderNumber<int>(a->hasSourceTimestamp, b->hasSourceTimestamp)) != UA_ORDER_EQ) return o;
    if (a->hasSourceTimestamp && (o = orderNumber(a->sourceTimestamp, b->sourceTimestamp)) != UA_ORDER_EQ) return o;
    if ((o = orderNumber<int>(a->hasServerTimestamp, b->hasServerTimestamp)) != UA_ORDER_EQ) return o;
    if (a->hasServerTimestamp && (o = orderNumber(a->serverTimestamp, b->serverTimestamp)) != UA_ORDER_EQ) return o;
    if ((o = orderNumber<int>(a->hasSourcePicoseconds, b->hasSourcePicoseconds)) != UA_ORDER_EQ) return o;
    if (a->hasSourcePicoseconds && (o = orderNumber(a->sourcePicoseconds, b->sourcePicoseconds)) != UA_ORDER_EQ)
        return o;
    if ((o = orderNumber<int>(a->hasServerPicoseconds, b->hasServerPicoseconds)) != UA_ORDER_EQ) return o;
    if (a->hasServerPicoseconds && (o = orderNumber(a->serverPicoseconds, b->serverPicoseconds)) != UA_ORDER_EQ)
        return o;
    return UA_ORDER_EQ;
}

// Compares the two chains link by link in a loop, so the depth of the chain does not use up stack.
// The first link that differs decides.
UA_Order orderDiagnosticInfo(const UA_DiagnosticInfo *a, const UA_DiagnosticInfo *b) {
    while (a && b) {
        UA_Order o;
// The return statements inside the macro leave the whole function, and it relies on the local
// names a, b and o.
#define UA_ORDER_FIELD(flag, field)                                                                                    \
    if ((o = orderNumber<int>(a->flag, b->flag)) != UA_ORDER_EQ) return o;                                             \
    if (a->flag && (o = orderNumber(a->field, b->field)) != UA_ORDER_EQ) return o;
        UA_ORDER_FIELD(hasSymbolicId, symbolicId)
        UA_ORDER_FIELD(hasNamespaceUri, namespaceUri)
        UA_ORDER_FIELD(hasLocalizedText, localizedText)
        UA_ORDER_FIELD(hasLocale, locale)
        UA_ORDER_FIELD(hasInnerStatusCode, innerStatusCode)
#undef UA_ORDER_FIELD
        if ((o = orderNumber<int>(a->hasAdditionalInfo, b->hasAdditionalInfo)) != UA_ORDER_EQ) return o;
        if (a->hasAdditionalInfo && (o = orderString(&a->additionalInfo, &b->additionalInfo)) != UA_ORDER_EQ) return o;
        // An inner info counts only when both the flag and the pointer are set, so a flag with a
        // null pointer equals no inner info. When neither side has one, both pointers become null
        // and the loop ends with the chains equal.
        bool ia = a->hasInnerDiagnosticInfo && a->innerDiagnosticInfo;
        bool ib = b->hasInnerDiagnosticInfo && b->innerDiagnosticInfo;
        if (ia != ib) return ia ? UA_ORDER_MORE : UA_ORDER_LESS;
        a = ia ? a->innerDiagnosticInfo : nullptr;
        b = ib ? b->innerDiagnosticInfo : nullptr;
    }
    return UA_ORDER_EQ;
}

// Members are compared in the order of the type description, and the first that differs decides.
// Padding bytes are skipped instead of being compared, so their content cannot make equal
// structures differ.
UA_Order orderStructure(const void *a, const void *b, const UA_DataType *type) {
    auto *pa = static_cast<const unsigned char *>(a);
    auto *pb = static_cast<const unsigned char *>(b);
    for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
        const UA_DataTypeMember &m = type->members[i];
        pa += m.padding;
        pb += m.padding;
        UA_Order o;
        if (m.isArray) {
            o = orderArray(*reinterpret_cast<void *const *>(pa + sizeof(size_t)), *reinterpret_cast<const size_t *>(pa),
                           *reinterpret_cast<void *const *>(pb + sizeof(size_t)), *reinterpret_cast<const size_t *>(pb),
                           m.memberType);
            pa += sizeof(size_t) + sizeof(void *);
            pb += sizeof(size_t) + sizeof(void *);
        } else if (m.isOptional) {
            const void *oa = *reinterpret_cast<void *const *>(pa);
            const void *ob = *reinterpret_cast<void *const *>(pb);
            // Absent comes before present, and two absent members are equal. The values are
            // dereferenced only when both pointers are set.
            if (!oa || !ob)
                o = orderNumber(oa != nullptr, ob != nullptr);
            else
                o = orderValue(oa, ob, m.memberType);
            pa += sizeof(void *);
            pb += sizeof(void *);
        } else {
            o = orderValue(pa, pb, m.memberType);
            pa += m.memberType->memSize;
            pb += m.memberType->memSize;
        }
        if (o != UA_ORDER_EQ) return o;
    }
    return UA_ORDER_EQ;
}

UA_Order orderUnion(const void *a, const void *b, const UA_DataType *type) {
    UA_UInt32 sa = *static_cast<const UA_UInt32 *>(a), sb = *static_cast<const UA_UInt32 *>(b);
    // Invalid switch values are folded into 0. In a union with 3 members, a switch of 7 therefore
    // equals a switch of 0, and the member index below stays in range.
    if (sa > type->membersSize) sa = 0;
    if (sb > type->membersSize) sb = 0;
    if (sa != sb) return sa < sb ? UA_ORDER_LESS : UA_ORDER_MORE;
    if (sa == 0) return UA_ORDER_EQ;
    const UA_DataTypeMember &m = type->members[sa - 1];
    auto *pa = static_cast<const unsigned char *>(a) + m.padding;
    auto *pb = static_cast<const unsigned char *>(b) + m.padding;
    if (!m.isArray) return orderValue(pa, pb, m.memberType);
    return orderArray(*reinterpret_cast<void *const *>(pa + sizeof(size_t)), *reinterpret_cast<const size_t *>(pa),
                      *reinterpret_cast<void *const *>(pb + sizeof(size_t)), *reinterpret_cast<const size_t *>(pb),
                      m.memberType);
}

// Both values are read through the one type, so they must really be of that type. Equal content
// gives UA_ORDER_EQ even when the values live in different blocks, and UA_equal is built on that.
UA_Order orderValue(const void *a, const void *b, const UA_DataType *type) {
    // A value always equals itself, NaN included, so a shared address saves the whole walk.
    if (a == b) return UA_ORDER_EQ;
    switch (type->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN:
        return orderNumber<int>(*static_cast<const UA_Boolean *>(a), *static_cast<const UA_Boolean *>(b));
    case UA_DATATYPEKIND_SBYTE:
        return orderNumber(*static_cast<const UA_SByte *>(a), *static_cast<const UA_SByte *>(b));
    case UA_DATATYPEKIND_BYTE: return orderNumber(*static_cast<const UA_Byte *>(a), *static_cast<const UA_Byte *>(b));
    case UA_DATATYPEKIND_INT16:
        return orderNumber(*static_cast<const UA_Int16 *>(a), *static_cast<const UA_Int16 *>(b));
    case UA_DATATYPEKIND_UINT16:
        return orderNumber(*static_cast<const UA_UInt16 *>(a), *static_cast<const UA_UInt16 *>(b));
    case UA_DATATYPEKIND_INT32:
    case UA_DATATYPEKIND_ENUM: return orderNumber(*static_cast<const UA_Int32 *>(a), *static_cast<const UA_Int32 *>(b));
    case UA_DATATYPEKIND_UINT32:
    case UA_DATATYPEKIND_STATUSCODE:
        return orderNumber(*static_cast<const UA_UInt32 *>(a), *static_cast<const UA_UInt32 *>(b));
    case UA_DATATYPEKIND_INT64:
    case UA_DATATYPEKIND_DATETIME:
        return orderNumber(*static_cast<const UA_Int64 *>(a), *static_cast<const UA_Int64 *>(b));
    case UA_DATATYPEKIND_UINT64:
        return orderNumber(*static_cast<const UA_UInt64 *>(a), *static_cast<const UA_UInt64 *>(b));
    case UA_DATATYPEKIND_FLOAT: return orderFloat(*static_cast<const UA_Float *>(a), *static_cast<const UA_Float *>(b));
    case UA_DATATYPEKIND_DOUBLE:
        return orderFloat(*static_cast<const UA_Double *>(a), *static_cast<const UA_Double *>(b));
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_BYTESTRING:
    case UA_DATATYPEKIND_XMLELEMENT:
        return orderString(static_cast<const UA_String *>(a), static_cast<const UA_String *>(b));
    case UA_DATATYPEKIND_GUID: return orderGuid(static_cast<const UA_Guid *>(a), static_cast<const UA_Guid *>(b));
    case UA_DATATYPEKIND_NODEID:
        return orderNodeId(static_cast<const UA_NodeId *>(a), static_cast<const UA_NodeId *>(b));
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        auto *ea = static_cast<const UA_ExpandedNodeId *>(a);
        auto *eb = static_cast<const UA_ExpandedNodeId *>(b);
        // The cheap number comes first, then the namespace URI, and the node id last. Changing
        // this sequence would change the sort order of existing collections.
        UA_Order o = orderNumber(ea->serverIndex, eb->serverIndex);
        if (o == UA_ORDER_EQ) o = orderString(&ea->namespaceUri, &eb->namespaceUri);
        if (o == UA_ORDER_EQ) o = orderNodeId(&ea->nodeId, &eb->nodeId);
        return o;
    }
    case UA_DATATYPEKIND_QUALIFIEDNAME: {
        auto *qa = static_cast<const UA_QualifiedName *>(a);
        auto *qb = static_cast<const UA_QualifiedName *>(b);
        UA_Order o = orderNumber(qa->namespaceIndex, qb->namespaceIndex);
        return o != UA_ORDER_EQ ? o : orderString(&qa->name, &qb->name);
    }
    case UA_DATATYPEKIND_LOCALIZEDTEXT: {
        auto *la = static_cast<const UA_LocalizedText *>(a);
        auto *lb = static_cast<const UA_LocalizedText *>(b);
        UA_Order o = orderString(&la->locale, &lb->locale);
        return o != UA_ORDER_EQ ? o : orderString(&la->text, &lb->text);
    }
    case UA_DATATYPEKIND_EXTENSIONOBJECT:
        return orderExtensionObject(static_cast<const UA_ExtensionObject *>(a),
                                    static_cast<const UA_ExtensionObject *>(b));
    case UA_DATATYPEKIND_DATAVALUE:
        return orderDataValue(static_cast<const UA_DataValue *>(a), static_cast<const UA_DataValue *>(b));
    case UA_DATATYPEKIND_VARIANT:
        return orderVariant(static_cast<const UA_Variant *>(a), static_cast<const UA_Variant *>(b));
    case UA_DATATYPEKIND_DIAGNOSTICINFO:
        return orderDiagnosticInfo(static_cast<const UA_DiagnosticInfo *>(a),
                                   static_cast<const UA_DiagnosticInfo *>(b));
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT: return orderStructure(a, b, type);
    case UA_DATATYPEKIND_UNION: return orderUnion(a, b, type);
    // Kinds without a case of their own are compared as raw bytes. For a multi-byte number that
    // would give an order that depends on the byte order of the machine, which is why the numeric
    // kinds are listed above.
    default: {
        int c = std::memcmp(a, b, type->memSize);
        return c == 0 ? UA_ORDER_EQ : (c < 0 ? UA_ORDER_LESS : UA_ORDER_MORE);
    }
    }
}

// ---- hash -------------------------------------------------------------------------------------
// FNV-1a over the content that UA_equal compares.

struct Hasher {
    // The running state, which is also the result once all content has been fed in. Values that
    // are equal must feed in the same bytes in the same sequence. Leaving out something that
    // UA_equal compares merely causes collisions; adding something it ignores would break hash
    // lookups.
    UA_UInt32 h = 2166136261u;
    void bytes(const void *p, size_t n) {
        auto *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; ++i) {
            // The byte is mixed in before the multiplication, so its influence spreads through the
            // later steps. The product wraps modulo 2^32, which is well defined for unsigned
            // numbers.
            h ^= b[i];
            h *= 16777619u;
        }
    }
    // Feeds in the memory of the number, so both its width and the byte order of the machine
    // affect the result. T must be a type without padding bytes, whose content would be arbitrary.
    template <typename T>
    void number(T v) {
        bytes(&v, sizeof v);
    }
    void string(const UA_String *s) {
        // The length goes in first to separate neighbouring strings: "a" followed by "bc" and "ab"
        // followed by "c" hold the same bytes in a row, but differ in their lengths. A null string
        // and an empty one hash alike although they are not equal, which is permitted.
        number<UA_UInt64>(s->length);
        if (s->length > 0) bytes(s->data, s->length);
    }
    void nodeId(const UA_NodeId *n) {
        number(n->namespaceIndex);
        // Narrowed to one byte, so the hash does not depend on how wide the enum is.
        number<UA_Byte>(static_cast<UA_Byte>(n->identifierType));
        switch (n->identifierType) {
        case UA_NODEIDTYPE_NUMERIC: number(n->identifier.numeric); break;
        case UA_NODEIDTYPE_GUID:
            number(n->identifier.guid.data1);
            number(n->identifier.guid.data2);
            number(n->identifier.guid.data3);
            bytes(n->identifier.guid.data4, 8);
            break;
        default: string(&n->identifier.string); break;
        }
    }
    void value(const void *p, const UA_DataType *type);
    void array(const void *p, size_t n, const UA_DataType *type) {
        // Null and the sentinel count as zero elements, as in orderArray. The element count is
        // hashed ahead of the elements to keep adjacent arrays apart.
        if (!isArrayData(p)) n = 0;
        number<UA_UInt64>(n);
        auto *b = static_cast<const unsigned char *>(p);
        for (size_t i = 0; i < n; ++i, b += type->memSize) value(b, type);
    }
};

// Mirrors orderValue kind by kind. When the comparison of a kind changes, this has to change with
// it, so that equal values keep equal hashes.
void Hasher::value(const void *p, const UA_DataType *type) {
    switch (type->typeKind) {
    case UA_DATATYPEKIND_BOOLEAN: number<UA_Byte>(*static_cast<const UA_Boolean *>(p) ? 1 : 0); return;
    case UA_DATATYPEKIND_FLOAT: {
        UA_Double d = *static_cast<const UA_Float *>(p);
        // orderFloat regards all NaNs as equal, and likewise -0.0 and 0.0, although their bytes
        // differ. Each group is therefore replaced by one fixed value. NaN shares its hash with
        // the real number 0.5, which is just a collision.
        if (std::isnan(d) || d == 0) d = std::isnan(d) ? 0.5 : 0.0;
        number(d);
        return;
    }
    case UA_DATATYPEKIND_DOUBLE: {
        UA_Double d = *static_cast<const UA_Double *>(p);
        if (std::isnan(d) || d == 0) d = std::isnan(d) ? 0.5 : 0.0;
        number(d);
        return;
    }
    case UA_DATATYPEKIND_GUID: {
        auto *g = static_cast<const UA_Guid *>(p);
        number(g->data1);
        number(g->data2);
        number(g->data3);
        bytes(g->data4, 8);
        return;
    }
    case UA_DATATYPEKIND_STRING:
    case UA_DATATYPEKIND_BYTESTRING:
    case UA_DATATYPEKIND_XMLELEMENT: string(static_cast<const UA_String *>(p)); return;
    case UA_DATATYPEKIND_NODEID: nodeId(static_cast<const UA_NodeId *>(p)); return;
    case UA_DATATYPEKIND_EXPANDEDNODEID: {
        auto *e = static_cast<const UA_ExpandedNodeId *>(p);
        nodeId(&e->nodeId);
        string(&e->namespaceUri);
        number(e->serverIndex);
        return;
    }
    case UA_DATATYPEKIND_QUALIFIEDNAME: {
        auto *q = static_cast<const UA_QualifiedName *>(p);
        number(q->namespaceIndex);
        string(&q->name);
        return;
    }
    case UA_DATATYPEKIND_LOCALIZEDTEXT:
        string(&static_cast<const UA_LocalizedText *>(p)->locale);
        string(&static_cast<const UA_LocalizedText *>(p)->text);
        return;
    case UA_DATATYPEKIND_EXTENSIONOBJECT: {
        auto *e = static_cast<const UA_ExtensionObject *>(p);
        // This relies on the decoded encodings being numbered from UA_EXTENSIONOBJECT_DECODED
        // upwards. The encoding itself is not hashed for them, because orderExtensionObject treats
        // owned and borrowed values as equal.
        if (e->encoding >= UA_EXTENSIONOBJECT_DECODED) {
            if (e->content.decoded.type) {
                // The type id is hashed and not the address of the description, since orderType
                // accepts two descriptions with the same id as equal.
                nodeId(&e->content.decoded.type->typeId);
                if (e->content.decoded.data) value(e->content.decoded.data, e->content.decoded.type);
            }
        } else {
            number<UA_Byte>(static_cast<UA_Byte>(e->encoding));
            nodeId(&e->content.encoded.typeId);
            string(&e->content.encoded.body);
        }
        return;
    }
    case UA_DATATYPEKIND_DATAVALUE: {
        auto *d = static_cast<const UA_DataValue *>(p);
        // Fields that are switched off are skipped, because orderDataValue ignores their content
        // too. The picoseconds are not included, so values that differ just there share a hash.
        if (d->hasValue) value(&d->value, &UA_TYPES[UA_TYPES_VARIANT]);
        if (d->hasStatus) number(d->status);
        if (d->hasSourceTimestamp) number(d->sourceTimestamp);
        if (d->hasServerTimestamp) number(d->serverTimestamp);
        return;
    }
    case UA_DATATYPEKIND_VARIANT: {
        auto *v = static_cast<const UA_Variant *>(p);
        // An empty variant adds nothing to the hash.
        if (!v->type) return;
        nodeId(&v->type->typeId);
        // The array path adds the element count, the scalar path does not. Array dimensions are
        // left out, so a 2x3 and a 3x2 matrix with the same elements collide but remain unequal.
        if (UA_Variant_isScalar(v))
            value(v->data, v->type);
        else
            array(v->data, v->arrayLength, v->type);
        return;
    }
    case UA_DATATYPEKIND_DIAGNOSTICINFO: {
        auto *d = static_cast<const UA_DiagnosticInfo *>(p);
        // Follows the chain in a loop and stops when the flag is off or the pointer is null, the
        // same condition that orderDiagnosticInfo uses. Some compared fields, such as the locale,
        // are not hashed.
        for (; d; d = d->hasInnerDiagnosticInfo ? d->innerDiagnosticInfo : nullptr) {
            if (d->hasSymbolicId) number(d->symbolicId);
            if (d->hasInnerStatusCode) number(d->innerStatusCode);
            if (d->hasAdditionalInfo) string(&d->additionalInfo);
        }
        return;
    }
    case UA_DATATYPEKIND_STRUCTURE:
    case UA_DATATYPEKIND_OPTSTRUCT: {
        auto *b = static_cast<const unsigned char *>(p);
        for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
            const UA_DataTypeMember &m = type->members[i];
            // Padding is stepped over and never hashed, since its bytes may differ between equal
            // structures.
            b += m.padding;
            if (m.isArray) {
                array(*reinterpret_cast<void *const *>(b + sizeof(size_t)), *reinterpret_cast<const size_t *>(b),
                      m.memberType);
                b += sizeof(size_t) + sizeof(void *);
            } else if (m.isOptional) {
                const void *o = *reinterpret_cast<void *const *>(b);
                // The presence byte separates an absent member from a present one, and keeps the
                // members that follow from being confused with it.
                number<UA_Byte>(o ? 1 : 0);
                if (o) value(o, m.memberType);
                b += sizeof(void *);
            } else {
                value(b, m.memberType);
                b += m.memberType->memSize;
            }
        }
        return;
    }
    case UA_DATATYPEKIND_UNION: {
        UA_UInt32 sw = *static_cast<const UA_UInt32 *>(p);
        // Unset and out-of-range switches both add nothing, in line with orderUnion, which treats
        // them as equal.
        if (sw == 0 || sw > type->membersSize) return;
        number(sw);
        const UA_DataTypeMember &m = type->members[sw - 1];
        auto *b = static_cast<const unsigned char *>(p) + m.padding;
        if (m.isArray)
            array(*reinterpret_cast<void *const *>(b + sizeof(size_t)), *reinterpret_cast<const size_t *>(b),
                  m.memberType);
        else
            value(b, m.memberType);
        return;
    }
    default: bytes(p, type->memSize); return;
    }
}

} // namespace

namespace ua::detail {
// The leading :: selects the functions of the unnamed namespace above. Without it, the call would
// find the wrapper itself and recurse without end.
void clearValue(void *p, const UA_DataType *type) { ::clearValue(p, type); }
UA_StatusCode copyValue(const void *src, void *dst, const UA_DataType *type) { return ::copyValue(src, dst, type); }
UA_Order orderNodeIds(const UA_NodeId *a, const UA_NodeId *b) { return ::orderNodeId(a, b); }
} // namespace ua::detail

extern "C" {

// Does not release anything, so it is meant for memory that holds no live value; pointers already
// in there would be lost.
void UA_init(void *p, const UA_DataType *type) { std::memset(p, 0, type->memSize); }

// The zeroed block is already a valid initial value, so no separate UA_init is needed. The result
// is released with UA_delete.
void *UA_new(const UA_DataType *type) { return allocZeroedBlock(type->memSize); }

// Overwrites dst without releasing it, so a value that still owns memory must be cleared first.
// src and dst must be different objects, as the memset would otherwise wipe the source before it
// is read.
UA_StatusCode UA_copy(const void *src, void *dst, const UA_DataType *type) {
    std::memset(dst, 0, type->memSize);
    UA_StatusCode res = copyValue(src, dst, type);
    // Partial content is released here, so after a failure dst is all zero and the caller has
    // nothing to clean up.
    if (res != UA_STATUSCODE_GOOD) clearValue(dst, type);
    return res;
}

// Leaves a zeroed value that can be used again; the memory at p itself is kept. Pointer-free types
// skip the dispatch, having nothing to release.
void UA_clear(void *p, const UA_DataType *type) {
    if (type->pointerFree)
        std::memset(p, 0, type->memSize);
    else
        clearValue(p, type);
}

// For values in a heap block of their own, such as those from UA_new. A value on the stack or
// inside another structure takes UA_clear instead, because p itself is freed here.
void UA_delete(void *p, const UA_DataType *type) {
    if (!p) return;
    UA_clear(p, type);
    freeBlock(p);
}

UA_Order UA_order(const void *p1, const void *p2, const UA_DataType *type) { return orderValue(p1, p2, type); }

UA_Boolean UA_equal(const void *p1, const void *p2, const UA_DataType *type) {
    return orderValue(p1, p2, type) == UA_ORDER_EQ;
}

UA_UInt32 UA_hash(const void *p, const UA_DataType *type) {
    Hasher h;
    h.value(p, type);
    return h.h;
}

// Goes straight to the node id step without the type dispatch. The result is the same as UA_hash
// gives for the node id type, so the two can be mixed.
UA_UInt32 UA_NodeId_hash(const UA_NodeId *n) {
    Hasher h;
    h.nodeId(n);
    return h.h;
}

UA_UInt32 UA_ExpandedNodeId_hash(const UA_ExpandedNodeId *n) { return UA_hash(n, &UA_TYPES[UA_TYPES_EXPANDEDNODEID]); }

UA_UInt32 UA_QualifiedName_hash(const UA_QualifiedName *q) { return UA_hash(q, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]); }

void *UA_Array_new(size_t size, const UA_DataType *type) {
    // An empty array is the sentinel and not null, so null is left to mean failure. The sentinel
    // must not be dereferenced; UA_Array_delete accepts it.
    if (size == 0) return UA_EMPTY_ARRAY_SENTINEL;
    // Rejects sizes whose byte count would wrap around and yield a block that is far too small.
    if (size > SIZE_MAX / type->memSize) return nullptr;
    return allocZeroedBlock(size * type->memSize);
}

// With size 0, null stays null and anything else becomes the sentinel, which keeps a missing array
// distinct from an empty one.
UA_StatusCode UA_Array_copy(const void *src, size_t size, void **dst, const UA_DataType *type) {
    if (size == 0) {
        *dst = src == nullptr ? nullptr : UA_EMPTY_ARRAY_SENTINEL;
        return UA_STATUSCODE_GOOD;
    }
    // A nonzero size without real data is reported as an error here, while copyArrayInto would
    // pass the pointer through and report success.
    if (!isArrayData(src)) {
        *dst = nullptr;
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    UA_StatusCode res = copyArrayInto(src, size, dst, type);
    // Needed for the size check in copyArrayInto, which returns without touching *dst. The caller
    // can thus count on null after any failure.
    if (res != UA_STATUSCODE_GOOD) *dst = nullptr;
    return res;
}

void UA_Array_delete(void *p, size_t size, const UA_DataType *type) { deleteArrayElements(p, size, type); }

// Moves newElem into the array: its bytes are taken over and the original is zeroed, so the array
// becomes the owner of what it points to. On failure the array, its size and newElem are all
// unchanged. newElem must not lie inside the array, because realloc may move the block.
UA_StatusCode UA_Array_append(void **p, size_t *size, void *newElem, const UA_DataType *type) {
    // For null and the sentinel the stored size is ignored and counting starts at 0.
    size_t n = isArrayData(*p) ? *size : 0;
    // Ensures that (n + 1) * memSize cannot overflow. With a 64-bit size_t and a memSize of 16 the
    // largest accepted n is 2^60 - 3, which is slightly stricter than necessary.
    if (n >= SIZE_MAX / type->memSize - 1) return UA_STATUSCODE_BADOUTOFMEMORY;
    // The sentinel is no heap block and must not reach realloc; with a null pointer realloc
    // allocates afresh. The result goes into a separate variable, because on failure the old block
    // is still valid and *p must keep pointing to it.
    void *grown = std::realloc(isArrayData(*p) ? *p : nullptr, (n + 1) * type->memSize);
    if (!grown) return UA_STATUSCODE_BADOUTOFMEMORY;
    std::memcpy(static_cast<unsigned char *>(grown) + n * type->memSize, newElem, type->memSize);
    // Without this, both the array and newElem would own the same memory, and clearing both would
    // free it twice.
    std::memset(newElem, 0, type->memSize);
    *p = grown;
    *size = n + 1;
    return UA_STATUSCODE_GOOD;
}

// Appends a deep copy and leaves newElem alone. The copy is finished before the array is resized,
// so newElem may even be an element of that same array.
UA_StatusCode UA_Array_appendCopy(void **p, size_t *size, const void *newElem, const UA_DataType *type) {
    void *copy = allocBlock(type->memSize);
    if (!copy) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_StatusCode res = UA_copy(newElem, copy, type);
    if (res == UA_STATUSCODE_GOOD) {
        res = UA_Array_append(p, size, copy, type);
        // A failed append has not taken over the content, so it is released here. After a
        // successful one the temporary is zeroed and owns nothing.
        if (res != UA_STATUSCODE_GOOD) UA_clear(copy, type);
    }
    // Frees just the temporary block. Its content has by now either moved into the array or been
    // cleared, by UA_copy or by the line above.
    freeBlock(copy);
    return res;
}

} // extern "C"
