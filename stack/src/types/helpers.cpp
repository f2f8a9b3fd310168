// Helpers of Variant, ExtensionObject, KeyValueMap and TrustListDataType.
#include <cstdlib>
#include <cstring>

#include "types/layout.hpp"

using ua::detail::isArrayData;

extern "C" {

// ---- Variant ----------------------------------------------------------------------------------

void UA_Variant_setScalar(UA_Variant *v, void *p, const UA_DataType *type) {
    // The old content of v is overwritten, not freed, so a variant that still owns data must be
    // cleared before this call. The zeroed arrayLength next to a real data pointer is what marks a
    // scalar, and the zeroed storageType makes the variant the owner of p.
    std::memset(v, 0, sizeof(UA_Variant));
    v->type = type;
    v->data = p;
}

// The deep copy is finished before v is touched, so a failed allocation or copy leaves the variant
// as it was. The caller keeps ownership of p.
UA_StatusCode UA_Variant_setScalarCopy(UA_Variant *v, const void *p, const UA_DataType *type) {
    void *copy = UA_new(type);
    if (!copy) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_StatusCode res = UA_copy(p, copy, type);
    if (res != UA_STATUSCODE_GOOD) {
        std::free(copy);
        return res;
    }
    UA_Variant_setScalar(v, copy, type);
    return UA_STATUSCODE_GOOD;
}

void UA_Variant_setArray(UA_Variant *v, void *array, size_t arraySize, const UA_DataType *type) {
    std::memset(v, 0, sizeof(UA_Variant));
    v->type = type;
    v->arrayLength = arraySize;
    v->data = array;
}

UA_StatusCode UA_Variant_setArrayCopy(UA_Variant *v, const void *array, size_t arraySize, const UA_DataType *type) {
    // Unlike the scalar version, v is reset before the copy is tried, so a failure leaves an empty
    // variant rather than the previous content.
    std::memset(v, 0, sizeof(UA_Variant));
    void *copy = nullptr;
    // An array without elements keeps the sentinel, so the variant stays an (empty) array.
    UA_StatusCode res =
        UA_Array_copy(arraySize == 0 && !array ? UA_EMPTY_ARRAY_SENTINEL : array, arraySize, &copy, type);
    if (res != UA_STATUSCODE_GOOD) return res;
    v->type = type;
    v->arrayLength = arraySize;
    v->data = copy;
    return UA_STATUSCODE_GOOD;
}

// ---- ExtensionObject --------------------------------------------------------------------------

void UA_ExtensionObject_setValue(UA_ExtensionObject *eo, void *p, const UA_DataType *type) {
    std::memset(eo, 0, sizeof(UA_ExtensionObject));
    eo->encoding = UA_EXTENSIONOBJECT_DECODED;
    eo->content.decoded.type = type;
    eo->content.decoded.data = p;
}

// The NODELETE encoding marks p as borrowed: clearing the object leaves p alone, so p must outlive
// each use of the object. With plain setValue, ownership of p passes to the object.
void UA_ExtensionObject_setValueNoDelete(UA_ExtensionObject *eo, void *p, const UA_DataType *type) {
    std::memset(eo, 0, sizeof(UA_ExtensionObject));
    eo->encoding = UA_EXTENSIONOBJECT_DECODED_NODELETE;
    eo->content.decoded.type = type;
    eo->content.decoded.data = p;
}

UA_StatusCode UA_ExtensionObject_setValueCopy(UA_ExtensionObject *eo, void *p, const UA_DataType *type) {
    void *copy = UA_new(type);
    if (!copy) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_StatusCode res = UA_copy(p, copy, type);
    if (res != UA_STATUSCODE_GOOD) {
        std::free(copy);
        return res;
    }
    UA_ExtensionObject_setValue(eo, copy, type);
    return UA_STATUSCODE_GOOD;
}

// ---- KeyValueMap ------------------------------------------------------------------------------

UA_KeyValueMap *UA_KeyValueMap_new(void) {
    return static_cast<UA_KeyValueMap *>(std::calloc(1, sizeof(UA_KeyValueMap)));
}

// The map structure itself stays allocated and can be filled again, because both the pointer and
// the size are reset. Freeing the structure as well is left to the delete function, which accepts
// null since this function returns early and std::free ignores null.
void UA_KeyValueMap_clear(UA_KeyValueMap *map) {
    if (!map) return;
    UA_Array_delete(map->map, map->mapSize, &UA_TYPES[UA_TYPES_KEYVALUEPAIR]);
    map->map = nullptr;
    map->mapSize = 0;
}

void UA_KeyValueMap_delete(UA_KeyValueMap *map) {
    UA_KeyValueMap_clear(map);
    std::free(map);
}

// The sentinel counts as empty too, so a false result means map->map can be indexed up to mapSize.
// The lookup below relies on that.
UA_Boolean UA_KeyValueMap_isEmpty(const UA_KeyValueMap *map) {
    return !map || map->mapSize == 0 || !isArrayData(map->map);
}

// Linear search that returns the first match, or null for a null or empty map. The result points
// into the map's own array, so it holds only until that array is changed.
static UA_KeyValuePair *findPair(const UA_KeyValueMap *map, const UA_QualifiedName *key) {
    if (UA_KeyValueMap_isEmpty(map)) return nullptr;
    for (size_t i = 0; i < map->mapSize; ++i) {
        if (UA_QualifiedName_equal(&map->map[i].key, key)) return &map->map[i];
    }
    return nullptr;
}

UA_StatusCode UA_KeyValueMap_set(UA_KeyValueMap *map, const UA_QualifiedName key, const UA_Variant *value) {
    if (!map || !value) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // An existing key has its value replaced in place, so a key set twice still occupies one entry
    // and keeps its position.
    if (UA_KeyValuePair *pair = findPair(map, &key)) {
        UA_Variant copy;
        UA_StatusCode res = UA_Variant_copy(value, &copy);
        if (res != UA_STATUSCODE_GOOD) return res;
        // The old value is released only after the copy has succeeded. A failed copy therefore
        // keeps the old entry, and value may even point at the variant being replaced, as obtained
        // from UA_KeyValueMap_get.
        UA_Variant_clear(&pair->value);
        pair->value = copy;
        return UA_STATUSCODE_GOOD;
    }
    UA_KeyValuePair pair;
    UA_StatusCode res = UA_QualifiedName_copy(&key, &pair.key);
    if (res != UA_STATUSCODE_GOOD) return res;
    res = UA_Variant_copy(value, &pair.value);
    if (res != UA_STATUSCODE_GOOD) {
        // The key was already copied and is not yet part of the map, so it has to be released
        // here.
        UA_QualifiedName_clear(&pair.key);
        return res;
    }
    res = UA_Array_append(reinterpret_cast<void **>(&map->map), &map->mapSize, &pair, &UA_TYPES[UA_TYPES_KEYVALUEPAIR]);
    // On success the array has taken over the contents of pair, and clearing it would free memory
    // the map now uses. On failure the copies still belong to this function.
    if (res != UA_STATUSCODE_GOOD) UA_KeyValuePair_clear(&pair);
    return res;
}

UA_StatusCode UA_KeyValueMap_setScalar(UA_KeyValueMap *map, const UA_QualifiedName key, void *p,
                                       const UA_DataType *type) {
    if (!p || !type) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_Variant v;
    UA_Variant_setScalar(&v, p, type);
    // The local variant only borrows p. The map stores a copy made by UA_KeyValueMap_set, so the
    // caller still owns p afterwards.
    v.storageType = UA_VARIANT_DATA_NODELETE;
    return UA_KeyValueMap_set(map, key, &v);
}

// The returned variant belongs to the map. Setting the same key releases its content, and adding a
// key may move the array, so do not hold the pointer across changes.
const UA_Variant *UA_KeyValueMap_get(const UA_KeyValueMap *map, const UA_QualifiedName key) {
    const UA_KeyValuePair *pair = findPair(map, &key);
    return pair ? &pair->value : nullptr;
}

const void *UA_KeyValueMap_getScalar(const UA_KeyValueMap *map, const UA_QualifiedName key, const UA_DataType *type) {
    const UA_Variant *v = UA_KeyValueMap_get(map, key);
    if (!v || !UA_Variant_hasScalarType(v, type)) return nullptr;
    return v->data;
}

// ---- TrustListDataType ------------------------------------------------------------------------

namespace {

// Points at the size and data fields of one list inside a trust list, so writing through it
// changes the structure itself. This lets add, remove and getSize treat the four lists in one
// loop.
struct ListRef {
    UA_UInt32 mask;
    size_t *size;
    UA_ByteString **data;
};

// The order is fixed, so the same index names the same kind of list in two different trust lists.
// Add and remove pair from[l] with to[l] on that basis.
void lists(UA_TrustListDataType *t, ListRef out[4]) {
    out[0] = {UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES, &t->trustedCertificatesSize, &t->trustedCertificates};
    out[1] = {UA_TRUSTLISTMASKS_TRUSTEDCRLS, &t->trustedCrlsSize, &t->trustedCrls};
    out[2] = {UA_TRUSTLISTMASKS_ISSUERCERTIFICATES, &t->issuerCertificatesSize, &t->issuerCertificates};
    out[3] = {UA_TRUSTLISTMASKS_ISSUERCRLS, &t->issuerCrlsSize, &t->issuerCrls};
}

bool listHolds(const ListRef &l, const UA_ByteString *entry) {
    if (!isArrayData(*l.data)) return false;
    for (size_t i = 0; i < *l.size; ++i) {
        if (UA_ByteString_equal(&(*l.data)[i], entry)) return true;
    }
    return false;
}

} // namespace

UA_StatusCode UA_TrustListDataType_add(const UA_TrustListDataType *src, UA_TrustListDataType *dst) {
    if (!src || !dst) return UA_STATUSCODE_BADINVALIDARGUMENT;
    ListRef from[4], to[4];
    lists(const_cast<UA_TrustListDataType *>(src), from);
    lists(dst, to);
    for (int l = 0; l < 4; ++l) {
        // A list that is flagged but has no elements is skipped before its mask bit is merged, so
        // it does not become specified in dst.
        if (!(src->specifiedLists & from[l].mask) || !isArrayData(*from[l].data)) continue;
        for (size_t i = 0; i < *from[l].size; ++i) {
            const UA_ByteString *entry = &(*from[l].data)[i];
            // The size is read through the pointer each time, so entries appended a moment ago are
            // seen as well. A source list A, A, B added to an empty target yields A, B.
            if (listHolds(to[l], entry)) continue;
            UA_StatusCode res = UA_Array_appendCopy(reinterpret_cast<void **>(to[l].data), to[l].size, entry,
                                                    &UA_TYPES[UA_TYPES_BYTESTRING]);
            if (res != UA_STATUSCODE_GOOD) return res;
        }
        dst->specifiedLists |= from[l].mask;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_TrustListDataType_remove(const UA_TrustListDataType *src, UA_TrustListDataType *dst) {
    if (!src || !dst) return UA_STATUSCODE_BADINVALIDARGUMENT;
    ListRef from[4], to[4];
    lists(const_cast<UA_TrustListDataType *>(src), from);
    lists(dst, to);
    for (int l = 0; l < 4; ++l) {
        // The mask of src selects the lists to work on. The specifiedLists of dst is neither
        // consulted nor changed, even when a list ends up empty.
        if (!(src->specifiedLists & from[l].mask) || !isArrayData(*to[l].data)) continue;
        // Compact the target list in place, dropping every entry the source holds.
        size_t kept = 0;
        // With A, B, C in the target and B in the source, B is cleared, C moves to index 1 and the
        // size becomes 2. Entries move as plain structures without copying their bytes; the
        // leftover slot lies beyond the new size and must not be cleared.
        for (size_t i = 0; i < *to[l].size; ++i) {
            UA_ByteString *entry = &(*to[l].data)[i];
            if (listHolds(from[l], entry)) {
                UA_ByteString_clear(entry);
                continue;
            }
            (*to[l].data)[kept++] = *entry;
        }
        // An emptied list gives up its array and becomes null with size 0. Otherwise the array
        // keeps its allocation and only the size shrinks.
        if (kept == 0) {
            std::free(*to[l].data);
            *to[l].data = nullptr;
        }
        *to[l].size = kept;
    }
    return UA_STATUSCODE_GOOD;
}

// Sums the byte lengths of the entries, not their number: two entries of 1000 and 500 bytes give
// 1500. Lists are counted whether or not specifiedLists names them.
UA_UInt32 UA_TrustListDataType_getSize(const UA_TrustListDataType *trustList) {
    ListRef l[4];
    lists(const_cast<UA_TrustListDataType *>(trustList), l);
    size_t total = 0;
    for (int i = 0; i < 4; ++i) {
        if (!isArrayData(*l[i].data)) continue;
        for (size_t j = 0; j < *l[i].size; ++j) total += (*l[i].data)[j].length;
    }
    // The sum is kept in size_t and capped, so a total beyond 32 bits reports the maximum instead
    // of wrapping to a small number.
    return total > UA_UINT32_MAX ? UA_UINT32_MAX : static_cast<UA_UInt32>(total);
}

// ---- DataType ---------------------------------------------------------------------------------

void UA_DataType_clear(UA_DataType *type) {
    if (!type) return;
    std::free(const_cast<char *>(type->typeName));
    if (type->members) {
        // Each member name is its own allocation and must go before the member array that points
        // to it. This means the function suits heap-built descriptors, not ones whose names are
        // string literals.
        for (UA_UInt32 i = 0; i < type->membersSize; ++i) std::free(const_cast<char *>(type->members[i].memberName));
        std::free(type->members);
    }
    UA_NodeId_clear(&type->typeId);
    UA_NodeId_clear(&type->binaryEncodingId);
    UA_NodeId_clear(&type->xmlEncodingId);
    // Zeroing removes the dangling pointers, so clearing the same descriptor again does nothing.
    // The descriptor's own storage is not freed.
    std::memset(type, 0, sizeof(UA_DataType));
}

} // extern "C"
