/* The OPC UA type layer: built-in types, type descriptors, generic operations on values.
 *
 * Every value of an OPC UA type is a plain C structure. Its UA_DataType descriptor (UA_TYPES for
 * namespace 0, UA_DataTypeArray chains for other namespaces) describes the layout, and the generic
 * operations (UA_new, UA_copy, UA_clear, UA_equal, UA_order, the encodings) walk it. */
#ifndef UA_TYPES_H_
#define UA_TYPES_H_

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define UA_STATIC_ASSERT(cond, msg) static_assert(cond, #msg)
extern "C" {
#else
#define UA_STATIC_ASSERT(cond, msg) _Static_assert(cond, #msg)
#endif

/* ------------------------------------------------------------------------------------------ */
/* Numbers                                                                                     */

typedef bool UA_Boolean;
#define UA_TRUE true
#define UA_FALSE false

typedef int8_t UA_SByte;
#define UA_SBYTE_MIN (-128)
#define UA_SBYTE_MAX 127
typedef uint8_t UA_Byte;
#define UA_BYTE_MIN 0
#define UA_BYTE_MAX 255
typedef int16_t UA_Int16;
#define UA_INT16_MIN (-32768)
#define UA_INT16_MAX 32767
typedef uint16_t UA_UInt16;
#define UA_UINT16_MIN 0
#define UA_UINT16_MAX 65535
typedef int32_t UA_Int32;
#define UA_INT32_MIN ((int32_t)-2147483648LL)
#define UA_INT32_MAX 2147483647L
typedef uint32_t UA_UInt32;
#define UA_UINT32_MIN 0
#define UA_UINT32_MAX 4294967295UL
typedef int64_t UA_Int64;
#define UA_INT64_MIN ((int64_t)-9223372036854775807LL - 1)
#define UA_INT64_MAX (int64_t)9223372036854775807LL
typedef uint64_t UA_UInt64;
#define UA_UINT64_MIN 0
#define UA_UINT64_MAX (uint64_t)18446744073709551615ULL
typedef float UA_Float;
typedef double UA_Double;

/* ------------------------------------------------------------------------------------------ */
/* Status codes                                                                                */

typedef uint32_t UA_StatusCode;
#include <ua/statuscodes.h>

/* The symbolic name of a code ("BadTimeout"). The info bits (the low 16 bits) are ignored when
 * the exact code is not in the table; an unknown code gives "Unknown StatusCode". */
const char *UA_StatusCode_name(UA_StatusCode code);

static inline UA_Boolean UA_StatusCode_isBad(UA_StatusCode code) { return (code >> 30) >= 0x02; }
static inline UA_Boolean UA_StatusCode_isUncertain(UA_StatusCode code) { return (code >> 30) == 0x01; }
static inline UA_Boolean UA_StatusCode_isGood(UA_StatusCode code) { return (code >> 30) == 0x00; }
static inline UA_Boolean UA_StatusCode_isEqualTop(UA_StatusCode a, UA_StatusCode b) {
    return (a & 0xFFFF0000) == (b & 0xFFFF0000);
}

/* The marker of an array with zero elements (distinct from no array at all). */
#define UA_EMPTY_ARRAY_SENTINEL ((void *)0x01)

/* ------------------------------------------------------------------------------------------ */
/* String, ByteString, XmlElement                                                              */

/* UTF-8 text of length bytes, no terminator. data is NULL for the null string. */
typedef struct {
    size_t length;
    UA_Byte *data;
} UA_String;

extern const UA_String UA_STRING_NULL;

/* A new string with a copy of the characters (NULL gives the null string). */
UA_String UA_String_fromChars(const char *src);
UA_Boolean UA_String_isEmpty(const UA_String *s);

/* printf-style formatting into a string. An empty target gets a new buffer; a target with a
 * buffer is written in place and its length set (BadEncodingLimitsExceeded when the text does not
 * fit: the buffer then holds the truncated text). */
UA_StatusCode UA_String_format(UA_String *str, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
UA_StatusCode UA_String_vformat(UA_String *str, const char *format, va_list args);

/* A string that points at the characters without copying them. */
static inline UA_String UA_STRING(char *chars) {
    UA_String s;
    s.length = chars ? strlen(chars) : 0;
    s.data = s.length > 0 ? (UA_Byte *)chars : NULL;
    return s;
}
#define UA_STRING_ALLOC(CHARS) UA_String_fromChars(CHARS)
#define UA_STRING_STATIC(CHARS)                                                                                        \
    { sizeof(CHARS) - 1, (UA_Byte *)CHARS }

typedef UA_String UA_ByteString;
extern const UA_ByteString UA_BYTESTRING_NULL;

/* A zero-filled buffer of the given length (0 gives the null byte string). */
UA_StatusCode UA_ByteString_allocBuffer(UA_ByteString *bs, size_t length);
/* Base64 (RFC 4648, with padding). Decoding is strict: characters outside the alphabet, a
 * length that is not a multiple of four or misplaced padding give BadDecodingError and leave the
 * output empty. */
UA_StatusCode UA_ByteString_toBase64(const UA_ByteString *bs, UA_String *output);
UA_StatusCode UA_ByteString_fromBase64(UA_ByteString *bs, const UA_String *input);

static inline UA_ByteString UA_BYTESTRING(char *chars) { return UA_STRING(chars); }
#define UA_BYTESTRING_ALLOC(CHARS) UA_String_fromChars(CHARS)

typedef UA_String UA_XmlElement;

/* ------------------------------------------------------------------------------------------ */
/* DateTime: 100 ns ticks since 1601-01-01 00:00 UTC                                          */

typedef int64_t UA_DateTime;

#define UA_DATETIME_USEC 10LL
#define UA_DATETIME_MSEC (UA_DATETIME_USEC * 1000LL)
#define UA_DATETIME_SEC (UA_DATETIME_MSEC * 1000LL)
/* Ticks from 1601-01-01 to 1970-01-01. */
#define UA_DATETIME_UNIX_EPOCH (11644473600LL * UA_DATETIME_SEC)
#define UA_DATETIME_MIN UA_INT64_MIN
#define UA_DATETIME_MAX UA_INT64_MAX

/* The system clock (UTC). */
UA_DateTime UA_DateTime_now(void);
/* A clock that never goes backwards, on the DateTime scale (steady clock + the Unix epoch). */
UA_DateTime UA_DateTime_nowMonotonic(void);
/* Offset of local time from UTC now, in ticks. */
UA_Int64 UA_DateTime_localTimeUtcOffset(void);

typedef struct {
    UA_UInt16 nanoSec;
    UA_UInt16 microSec;
    UA_UInt16 milliSec;
    UA_UInt16 sec;
    UA_UInt16 min;
    UA_UInt16 hour;
    UA_UInt16 day;
    UA_UInt16 month;
    UA_Int16 year;
} UA_DateTimeStruct;

/* Calendar fields (UTC, proleptic Gregorian); nanoSec is in 100 ns steps times 100. */
UA_DateTimeStruct UA_DateTime_toStruct(UA_DateTime t);
UA_DateTime UA_DateTime_fromStruct(UA_DateTimeStruct ts);

static inline UA_Int64 UA_DateTime_toUnixTime(UA_DateTime t) { return (t - UA_DATETIME_UNIX_EPOCH) / UA_DATETIME_SEC; }
static inline UA_DateTime UA_DateTime_fromUnixTime(UA_Int64 unixSeconds) {
    return unixSeconds * UA_DATETIME_SEC + UA_DATETIME_UNIX_EPOCH;
}

/* ------------------------------------------------------------------------------------------ */
/* Guid                                                                                        */

typedef struct {
    UA_UInt32 data1;
    UA_UInt16 data2;
    UA_UInt16 data3;
    UA_Byte data4[8];
} UA_Guid;

extern const UA_Guid UA_GUID_NULL;
/* A random (version 4) GUID from the system's random source. */
UA_Guid UA_Guid_random(void);

/* ------------------------------------------------------------------------------------------ */
/* NodeId                                                                                      */

typedef enum {
    UA_NODEIDTYPE_NUMERIC = 0,
    UA_NODEIDTYPE_STRING = 3,
    UA_NODEIDTYPE_GUID = 4,
    UA_NODEIDTYPE_BYTESTRING = 5,
    __UA_NODEIDTYPE_FORCE32BIT = 0x7fffffff
} UA_NodeIdType;

typedef struct {
    UA_UInt16 namespaceIndex;
    UA_NodeIdType identifierType;
    union {
        UA_UInt32 numeric;
        UA_String string;
        UA_Guid guid;
        UA_ByteString byteString;
    } identifier;
} UA_NodeId;

extern const UA_NodeId UA_NODEID_NULL;

UA_Boolean UA_NodeId_isNull(const UA_NodeId *p);
/* A 32-bit hash; equal node ids have equal hashes. */
UA_UInt32 UA_NodeId_hash(const UA_NodeId *n);

static inline UA_NodeId UA_NODEID_NUMERIC(UA_UInt16 nsIndex, UA_UInt32 identifier) {
    UA_NodeId id;
    memset(&id, 0, sizeof(id));
    id.namespaceIndex = nsIndex;
    id.identifierType = UA_NODEIDTYPE_NUMERIC;
    id.identifier.numeric = identifier;
    return id;
}
/* Points at the characters without copying them. */
static inline UA_NodeId UA_NODEID_STRING(UA_UInt16 nsIndex, char *chars) {
    UA_NodeId id;
    memset(&id, 0, sizeof(id));
    id.namespaceIndex = nsIndex;
    id.identifierType = UA_NODEIDTYPE_STRING;
    id.identifier.string = UA_STRING(chars);
    return id;
}
static inline UA_NodeId UA_NODEID_STRING_ALLOC(UA_UInt16 nsIndex, const char *chars) {
    UA_NodeId id;
    memset(&id, 0, sizeof(id));
    id.namespaceIndex = nsIndex;
    id.identifierType = UA_NODEIDTYPE_STRING;
    id.identifier.string = UA_String_fromChars(chars);
    return id;
}
static inline UA_NodeId UA_NODEID_GUID(UA_UInt16 nsIndex, UA_Guid guid) {
    UA_NodeId id;
    memset(&id, 0, sizeof(id));
    id.namespaceIndex = nsIndex;
    id.identifierType = UA_NODEIDTYPE_GUID;
    id.identifier.guid = guid;
    return id;
}
static inline UA_NodeId UA_NODEID_BYTESTRING(UA_UInt16 nsIndex, char *chars) {
    UA_NodeId id;
    memset(&id, 0, sizeof(id));
    id.namespaceIndex = nsIndex;
    id.identifierType = UA_NODEIDTYPE_BYTESTRING;
    id.identifier.byteString = UA_BYTESTRING(chars);
    return id;
}
static inline UA_NodeId UA_NODEID_BYTESTRING_ALLOC(UA_UInt16 nsIndex, const char *chars) {
    UA_NodeId id;
    memset(&id, 0, sizeof(id));
    id.namespaceIndex = nsIndex;
    id.identifierType = UA_NODEIDTYPE_BYTESTRING;
    id.identifier.byteString = UA_String_fromChars(chars);
    return id;
}

/* ------------------------------------------------------------------------------------------ */
/* ExpandedNodeId                                                                              */

typedef struct {
    UA_NodeId nodeId;
    UA_String namespaceUri;
    UA_UInt32 serverIndex;
} UA_ExpandedNodeId;

extern const UA_ExpandedNodeId UA_EXPANDEDNODEID_NULL;

/* No namespace URI and server index 0. */
UA_Boolean UA_ExpandedNodeId_isLocal(const UA_ExpandedNodeId *n);
UA_UInt32 UA_ExpandedNodeId_hash(const UA_ExpandedNodeId *n);

static inline UA_ExpandedNodeId UA_EXPANDEDNODEID_NUMERIC(UA_UInt16 nsIndex, UA_UInt32 identifier) {
    UA_ExpandedNodeId id;
    memset(&id, 0, sizeof(id));
    id.nodeId = UA_NODEID_NUMERIC(nsIndex, identifier);
    return id;
}
static inline UA_ExpandedNodeId UA_EXPANDEDNODEID_NODEID(UA_NodeId nodeId) {
    UA_ExpandedNodeId id;
    memset(&id, 0, sizeof(id));
    id.nodeId = nodeId;
    return id;
}
static inline UA_ExpandedNodeId UA_EXPANDEDNODEID_STRING(UA_UInt16 nsIndex, char *chars) {
    return UA_EXPANDEDNODEID_NODEID(UA_NODEID_STRING(nsIndex, chars));
}
static inline UA_ExpandedNodeId UA_EXPANDEDNODEID_STRING_ALLOC(UA_UInt16 nsIndex, const char *chars) {
    return UA_EXPANDEDNODEID_NODEID(UA_NODEID_STRING_ALLOC(nsIndex, chars));
}

/* ------------------------------------------------------------------------------------------ */
/* QualifiedName, LocalizedText                                                                */

typedef struct {
    UA_UInt16 namespaceIndex;
    UA_String name;
} UA_QualifiedName;

UA_Boolean UA_QualifiedName_isNull(const UA_QualifiedName *q);
UA_UInt32 UA_QualifiedName_hash(const UA_QualifiedName *q);

static inline UA_QualifiedName UA_QUALIFIEDNAME(UA_UInt16 nsIndex, char *chars) {
    UA_QualifiedName q;
    q.namespaceIndex = nsIndex;
    q.name = UA_STRING(chars);
    return q;
}
static inline UA_QualifiedName UA_QUALIFIEDNAME_ALLOC(UA_UInt16 nsIndex, const char *chars) {
    UA_QualifiedName q;
    q.namespaceIndex = nsIndex;
    q.name = UA_String_fromChars(chars);
    return q;
}

typedef struct {
    UA_String locale;
    UA_String text;
} UA_LocalizedText;

static inline UA_LocalizedText UA_LOCALIZEDTEXT(char *locale, char *text) {
    UA_LocalizedText t;
    t.locale = UA_STRING(locale);
    t.text = UA_STRING(text);
    return t;
}
static inline UA_LocalizedText UA_LOCALIZEDTEXT_ALLOC(const char *locale, const char *text) {
    UA_LocalizedText t;
    t.locale = UA_String_fromChars(locale);
    t.text = UA_String_fromChars(text);
    return t;
}

/* ------------------------------------------------------------------------------------------ */
/* NumericRange: index ranges such as "1:3,0:1"                                                */

typedef struct {
    UA_UInt32 min;
    UA_UInt32 max;
} UA_NumericRangeDimension;

typedef struct {
    size_t dimensionsSize;
    UA_NumericRangeDimension *dimensions;
} UA_NumericRange;

/* ------------------------------------------------------------------------------------------ */
/* Type descriptors                                                                            */

struct UA_DataType;
typedef struct UA_DataType UA_DataType;

typedef enum {
    UA_DATATYPEKIND_BOOLEAN = 0,
    UA_DATATYPEKIND_SBYTE = 1,
    UA_DATATYPEKIND_BYTE = 2,
    UA_DATATYPEKIND_INT16 = 3,
    UA_DATATYPEKIND_UINT16 = 4,
    UA_DATATYPEKIND_INT32 = 5,
    UA_DATATYPEKIND_UINT32 = 6,
    UA_DATATYPEKIND_INT64 = 7,
    UA_DATATYPEKIND_UINT64 = 8,
    UA_DATATYPEKIND_FLOAT = 9,
    UA_DATATYPEKIND_DOUBLE = 10,
    UA_DATATYPEKIND_STRING = 11,
    UA_DATATYPEKIND_DATETIME = 12,
    UA_DATATYPEKIND_GUID = 13,
    UA_DATATYPEKIND_BYTESTRING = 14,
    UA_DATATYPEKIND_XMLELEMENT = 15,
    UA_DATATYPEKIND_NODEID = 16,
    UA_DATATYPEKIND_EXPANDEDNODEID = 17,
    UA_DATATYPEKIND_STATUSCODE = 18,
    UA_DATATYPEKIND_QUALIFIEDNAME = 19,
    UA_DATATYPEKIND_LOCALIZEDTEXT = 20,
    UA_DATATYPEKIND_EXTENSIONOBJECT = 21,
    UA_DATATYPEKIND_DATAVALUE = 22,
    UA_DATATYPEKIND_VARIANT = 23,
    UA_DATATYPEKIND_DIAGNOSTICINFO = 24,
    UA_DATATYPEKIND_DECIMAL = 25,
    UA_DATATYPEKIND_ENUM = 26,
    UA_DATATYPEKIND_STRUCTURE = 27,
    UA_DATATYPEKIND_OPTSTRUCT = 28,
    UA_DATATYPEKIND_UNION = 29,
    UA_DATATYPEKIND_BITFIELDCLUSTER = 30
} UA_DataTypeKind;

/* One field of a structure or union, or one value of an enumeration.
 *
 * Structures: members lie in order; padding is the number of bytes between the end of the previous
 * member and this one. An array member is a size_t count followed by a pointer (padding is the gap
 * before the count); an optional scalar member is a pointer (NULL when absent); an optional array
 * is an array member whose pointer is NULL when absent.
 * Unions: a UA_UInt32 switch field comes first (0 = no field, i = member i - 1); padding is the
 * offset of the member from the start of the union value.
 * Enumerations: memberName and value name one enumerated value; memberType is Int32. */
typedef struct {
    const char *memberName;
    const UA_DataType *memberType;
    UA_UInt16 padding;
    UA_Boolean isArray;
    UA_Boolean isOptional;
    UA_Int32 value;
} UA_DataTypeMember;

struct UA_DataType {
    const char *typeName;
    UA_NodeId typeId;
    UA_NodeId binaryEncodingId;
    UA_NodeId xmlEncodingId;
    UA_UInt32 memSize;      /* size of one value in memory */
    UA_Byte typeKind;       /* UA_DataTypeKind */
    UA_Boolean pointerFree; /* no heap memory: a value is copied and compared bytewise */
    UA_Boolean overlayable; /* the binary encoding is the memory image (little endian) */
    UA_UInt32 membersSize;
    UA_DataTypeMember *members;
};

/* A chain of descriptor arrays for types outside namespace 0. */
typedef struct UA_DataTypeArray {
    const struct UA_DataTypeArray *next;
    size_t typesSize;
    UA_DataType *types;
} UA_DataTypeArray;

/* The descriptor with this type id among UA_TYPES (NULL when unknown). */
const UA_DataType *UA_findDataType(const UA_NodeId *typeId);
/* The same, searching the custom chain first. */
const UA_DataType *UA_findDataTypeWithCustom(const UA_NodeId *typeId, const UA_DataTypeArray *customTypes);
/* The descriptor whose binary encoding id is this one, custom chain first. */
const UA_DataType *UA_findDataTypeByBinaryEncodingId(const UA_NodeId *encodingId, const UA_DataTypeArray *customTypes);

/* Whether the type is one of the 25 built-in types or a simple subtype of one (kind <= 24). */
static inline UA_Boolean UA_DataType_isBuiltin(const UA_DataType *type) {
    return type->typeKind <= UA_DATATYPEKIND_DIAGNOSTICINFO;
}
/* Frees what UA_DataType_fromDescription allocated and zeroes the descriptor. */
void UA_DataType_clear(UA_DataType *type);

/* ------------------------------------------------------------------------------------------ */
/* Generic operations                                                                          */

typedef enum { UA_ORDER_LESS = -1, UA_ORDER_EQ = 0, UA_ORDER_MORE = 1 } UA_Order;

/* Zero the value (the empty value of every type). */
void UA_init(void *p, const UA_DataType *type);
/* A new zeroed value on the heap (NULL when out of memory). */
void *UA_new(const UA_DataType *type);
/* Deep copy into dst (whose old content is overwritten, not freed). On failure dst is cleared. */
UA_StatusCode UA_copy(const void *src, void *dst, const UA_DataType *type);
/* Free the heap memory of the value and zero it. */
void UA_clear(void *p, const UA_DataType *type);
/* UA_clear, then free the value itself. */
void UA_delete(void *p, const UA_DataType *type);
/* A total order of values: numbers by value (NaN equal to NaN and before every number), texts and
 * byte strings by length first, then bytes; structures member by member. */
UA_Order UA_order(const void *p1, const void *p2, const UA_DataType *type);
UA_Boolean UA_equal(const void *p1, const void *p2, const UA_DataType *type);
/* A 32-bit hash consistent with UA_equal. */
UA_UInt32 UA_hash(const void *p, const UA_DataType *type);

/* ------------------------------------------------------------------------------------------ */
/* Arrays: a count and a pointer; zero elements are NULL (no array) or UA_EMPTY_ARRAY_SENTINEL.  */

/* An array of size zeroed elements; size 0 gives the sentinel. NULL when out of memory. */
void *UA_Array_new(size_t size, const UA_DataType *type);
/* Deep copy; on failure *dst is NULL. */
UA_StatusCode UA_Array_copy(const void *src, size_t size, void **dst, const UA_DataType *type);
/* Clear every element, then free the array (NULL and the sentinel are accepted). */
void UA_Array_delete(void *p, size_t size, const UA_DataType *type);
/* Append by moving: the element's bytes are taken over and the element is zeroed. On failure
 * nothing changes. */
UA_StatusCode UA_Array_append(void **p, size_t *size, void *newElem, const UA_DataType *type);
/* Append a deep copy. On failure nothing changes. */
UA_StatusCode UA_Array_appendCopy(void **p, size_t *size, const void *newElem, const UA_DataType *type);

/* ------------------------------------------------------------------------------------------ */
/* Variant                                                                                     */

/* What a variant owns. A borrowed variant (NODELETE) owns nothing: its data and its arrayDimensions both
 * belong to someone else, and clearing or deleting it frees neither; a copy of it owns both again. */
typedef enum {
    UA_VARIANT_DATA = 0,         /* the variant owns its data and its array dimensions */
    UA_VARIANT_DATA_NODELETE = 1 /* data and array dimensions are borrowed; clearing frees neither */
} UA_VariantStorageType;

typedef struct {
    const UA_DataType *type; /* NULL: empty variant */
    UA_VariantStorageType storageType;
    size_t arrayLength;
    void *data;
    size_t arrayDimensionsSize;
    UA_UInt32 *arrayDimensions;
} UA_Variant;

static inline UA_Boolean UA_Variant_isEmpty(const UA_Variant *v) { return v->type == NULL; }
/* A scalar: a type, no array length and data that is neither NULL nor the sentinel. */
static inline UA_Boolean UA_Variant_isScalar(const UA_Variant *v) {
    return v->type != NULL && v->arrayLength == 0 && v->data > UA_EMPTY_ARRAY_SENTINEL;
}
static inline UA_Boolean UA_Variant_hasScalarType(const UA_Variant *v, const UA_DataType *type) {
    return UA_Variant_isScalar(v) && v->type == type;
}
static inline UA_Boolean UA_Variant_hasArrayType(const UA_Variant *v, const UA_DataType *type) {
    return !UA_Variant_isScalar(v) && v->type == type;
}

/* These set the variant without freeing its earlier content. */
/* Take the value without copying; the variant owns it afterwards. */
void UA_Variant_setScalar(UA_Variant *v, void *p, const UA_DataType *type);
UA_StatusCode UA_Variant_setScalarCopy(UA_Variant *v, const void *p, const UA_DataType *type);
void UA_Variant_setArray(UA_Variant *v, void *array, size_t arraySize, const UA_DataType *type);
UA_StatusCode UA_Variant_setArrayCopy(UA_Variant *v, const void *array, size_t arraySize, const UA_DataType *type);

/* ------------------------------------------------------------------------------------------ */
/* ExtensionObject                                                                             */

typedef enum {
    UA_EXTENSIONOBJECT_ENCODED_NOBODY = 0,
    UA_EXTENSIONOBJECT_ENCODED_BYTESTRING = 1,
    UA_EXTENSIONOBJECT_ENCODED_XML = 2,
    UA_EXTENSIONOBJECT_DECODED = 3,
    UA_EXTENSIONOBJECT_DECODED_NODELETE = 4 /* the decoded value is not freed with the object */
} UA_ExtensionObjectEncoding;

typedef struct {
    UA_ExtensionObjectEncoding encoding;
    union {
        struct {
            UA_NodeId typeId; /* the encoding id of the body */
            UA_ByteString body;
        } encoded;
        struct {
            const UA_DataType *type;
            void *data;
        } decoded;
    } content;
} UA_ExtensionObject;

/* These set the object without freeing its earlier content. */
/* Take the value; the object frees it when cleared. */
void UA_ExtensionObject_setValue(UA_ExtensionObject *eo, void *p, const UA_DataType *type);
/* Point at the value; the object never frees it. */
void UA_ExtensionObject_setValueNoDelete(UA_ExtensionObject *eo, void *p, const UA_DataType *type);
/* Hold a deep copy of the value. */
UA_StatusCode UA_ExtensionObject_setValueCopy(UA_ExtensionObject *eo, void *p, const UA_DataType *type);

/* ------------------------------------------------------------------------------------------ */
/* DataValue, DiagnosticInfo                                                                   */

typedef struct {
    UA_Variant value;
    UA_DateTime sourceTimestamp;
    UA_DateTime serverTimestamp;
    UA_UInt16 sourcePicoseconds;
    UA_UInt16 serverPicoseconds;
    UA_StatusCode status;
    UA_Boolean hasValue : 1;
    UA_Boolean hasStatus : 1;
    UA_Boolean hasSourceTimestamp : 1;
    UA_Boolean hasServerTimestamp : 1;
    UA_Boolean hasSourcePicoseconds : 1;
    UA_Boolean hasServerPicoseconds : 1;
} UA_DataValue;

typedef struct UA_DiagnosticInfo {
    UA_Boolean hasSymbolicId : 1;
    UA_Boolean hasNamespaceUri : 1;
    UA_Boolean hasLocalizedText : 1;
    UA_Boolean hasLocale : 1;
    UA_Boolean hasAdditionalInfo : 1;
    UA_Boolean hasInnerStatusCode : 1;
    UA_Boolean hasInnerDiagnosticInfo : 1;
    UA_Int32 symbolicId;
    UA_Int32 namespaceUri;
    UA_Int32 localizedText;
    UA_Int32 locale;
    UA_String additionalInfo;
    UA_StatusCode innerStatusCode;
    struct UA_DiagnosticInfo *innerDiagnosticInfo;
} UA_DiagnosticInfo;

#ifdef __cplusplus
}
#endif

/* The namespace-0 structures and enumerations, UA_TYPES and the per-type helpers. */
#include <ua/types_generated.h>
#include <ua/types_generated_handling.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* KeyValueMap: a list of KeyValuePairs keyed by QualifiedName                                 */

typedef struct {
    size_t mapSize;
    UA_KeyValuePair *map;
} UA_KeyValueMap;

extern const UA_KeyValueMap UA_KEYVALUEMAP_NULL;

UA_KeyValueMap *UA_KeyValueMap_new(void);
void UA_KeyValueMap_clear(UA_KeyValueMap *map);
void UA_KeyValueMap_delete(UA_KeyValueMap *map);
/* NULL and a map without pairs are empty. */
UA_Boolean UA_KeyValueMap_isEmpty(const UA_KeyValueMap *map);
/* Replace the value of the first pair with the key (a copy of value), or append a pair. */
UA_StatusCode UA_KeyValueMap_set(UA_KeyValueMap *map, const UA_QualifiedName key, const UA_Variant *value);
UA_StatusCode UA_KeyValueMap_setScalar(UA_KeyValueMap *map, const UA_QualifiedName key, void *p,
                                       const UA_DataType *type);
/* The value of the first pair with the key, or NULL. */
const UA_Variant *UA_KeyValueMap_get(const UA_KeyValueMap *map, const UA_QualifiedName key);
/* The scalar of the key when it has exactly this type, else NULL. */
const void *UA_KeyValueMap_getScalar(const UA_KeyValueMap *map, const UA_QualifiedName key, const UA_DataType *type);

/* ------------------------------------------------------------------------------------------ */
/* TrustListDataType                                                                           */

/* Append the lists of src that src->specifiedLists selects to dst, skipping certificates and
 * CRLs dst already holds; dst->specifiedLists gains those bits. */
UA_StatusCode UA_TrustListDataType_add(const UA_TrustListDataType *src, UA_TrustListDataType *dst);
/* Remove from dst every entry that src's selected lists hold. */
UA_StatusCode UA_TrustListDataType_remove(const UA_TrustListDataType *src, UA_TrustListDataType *dst);
/* Total byte length of every certificate and CRL in the four lists. */
UA_UInt32 UA_TrustListDataType_getSize(const UA_TrustListDataType *trustList);

/* ------------------------------------------------------------------------------------------ */
/* Text forms                                                                                  */
/* The parsers read the whole text (BadDecodingError otherwise; the output is then empty). The
 * printers follow UA_String_format's output rule: an empty output gets a new buffer, a given
 * buffer is filled and its length set (BadEncodingLimitsExceeded when it is too small). */

/* "i=85", "ns=2;s=Pump", "ns=3;g=72962b91-fa75-4ae6-8d28-b404dc7daf63", "b=AQID" (Base64); the
 * namespace is left out for 0. */
UA_StatusCode UA_NodeId_parse(UA_NodeId *id, const UA_String str);
UA_StatusCode UA_NodeId_print(const UA_NodeId *id, UA_String *output);
/* The NodeId form with "svr=<index>;" in front and "nsu=<uri>;" in place of "ns=" (';' and '%'
 * in the URI written as %3B and %25). */
UA_StatusCode UA_ExpandedNodeId_parse(UA_ExpandedNodeId *id, const UA_String str);
UA_StatusCode UA_ExpandedNodeId_print(const UA_ExpandedNodeId *id, UA_String *output);
/* "2:Temperature"; namespace 0 is written without the prefix. */
UA_StatusCode UA_QualifiedName_parse(UA_QualifiedName *qn, const UA_String str);
UA_StatusCode UA_QualifiedName_print(const UA_QualifiedName *qn, UA_String *output);
/* The 36-character form; printed in lower case, parsed in either case. */
UA_StatusCode UA_Guid_parse(UA_Guid *guid, const UA_String str);
UA_StatusCode UA_Guid_print(const UA_Guid *guid, UA_String *output);
/* "1", "2:5", "0:1,3:4": ranges separated by commas, each an index or two growing indices joined
 * by a colon. The dimensions are allocated (free them with free). BadIndexRangeInvalid when the
 * text is no index range. */
UA_StatusCode UA_NumericRange_parse(UA_NumericRange *range, const UA_String str);
/* The text form that parses back to the same range: "min" for a single index, else "min:max". */
UA_StatusCode UA_NumericRange_print(const UA_NumericRange *range, UA_String *output);
/* ISO 8601 as the JSON encoding writes it: "2024-05-06T07:08:09.123Z" (up to seven fraction
 * digits, trailing zeros left out). Printing: 0 and earlier give "0001-01-01T00:00:00Z", dates
 * after year 9999 "9999-12-31T23:59:59.9999999Z". Parsing: a "+hh:mm"/"-hh:mm" offset or none
 * (UTC) may stand in place of "Z"; dates before 1601 give 0. */
UA_StatusCode UA_DateTime_parse(UA_DateTime *dt, const UA_String str);
UA_StatusCode UA_DateTime_print(UA_DateTime dt, UA_String *output);

/* ------------------------------------------------------------------------------------------ */
/* Attribute ids                                                                               */

typedef enum {
    UA_ATTRIBUTEID_INVALID = 0,
    UA_ATTRIBUTEID_NODEID = 1,
    UA_ATTRIBUTEID_NODECLASS = 2,
    UA_ATTRIBUTEID_BROWSENAME = 3,
    UA_ATTRIBUTEID_DISPLAYNAME = 4,
    UA_ATTRIBUTEID_DESCRIPTION = 5,
    UA_ATTRIBUTEID_WRITEMASK = 6,
    UA_ATTRIBUTEID_USERWRITEMASK = 7,
    UA_ATTRIBUTEID_ISABSTRACT = 8,
    UA_ATTRIBUTEID_SYMMETRIC = 9,
    UA_ATTRIBUTEID_INVERSENAME = 10,
    UA_ATTRIBUTEID_CONTAINSNOLOOPS = 11,
    UA_ATTRIBUTEID_EVENTNOTIFIER = 12,
    UA_ATTRIBUTEID_VALUE = 13,
    UA_ATTRIBUTEID_DATATYPE = 14,
    UA_ATTRIBUTEID_VALUERANK = 15,
    UA_ATTRIBUTEID_ARRAYDIMENSIONS = 16,
    UA_ATTRIBUTEID_ACCESSLEVEL = 17,
    UA_ATTRIBUTEID_USERACCESSLEVEL = 18,
    UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL = 19,
    UA_ATTRIBUTEID_HISTORIZING = 20,
    UA_ATTRIBUTEID_EXECUTABLE = 21,
    UA_ATTRIBUTEID_USEREXECUTABLE = 22,
    UA_ATTRIBUTEID_DATATYPEDEFINITION = 23,
    UA_ATTRIBUTEID_ROLEPERMISSIONS = 24,
    UA_ATTRIBUTEID_USERROLEPERMISSIONS = 25,
    UA_ATTRIBUTEID_ACCESSRESTRICTIONS = 26,
    UA_ATTRIBUTEID_ACCESSLEVELEX = 27
} UA_AttributeId;

/* The attribute's standard name ("BrowseName"); "Invalid" for an unknown id. */
const char *UA_AttributeId_name(UA_AttributeId attrId);

#ifdef __cplusplus
}
#endif

#endif /* UA_TYPES_H_ */
