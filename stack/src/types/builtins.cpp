// Built-in type helpers: constants, strings, node ids, descriptor lookup, status-code names,
// attribute names, GUIDs and clocks.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "types/blocks.hpp"
#include "types/layout.hpp"
#include "types/statuscode_table.h"
#include "types/type_index.h"

extern "C" {

const UA_String UA_STRING_NULL = {0, nullptr};
const UA_ByteString UA_BYTESTRING_NULL = {0, nullptr};
const UA_Guid UA_GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const UA_NodeId UA_NODEID_NULL = {0, UA_NODEIDTYPE_NUMERIC, {0}};
const UA_ExpandedNodeId UA_EXPANDEDNODEID_NULL = {{0, UA_NODEIDTYPE_NUMERIC, {0}}, {0, nullptr}, 0};
const UA_KeyValueMap UA_KEYVALUEMAP_NULL = {0, nullptr};

// ---- strings ----------------------------------------------------------------------------------

UA_String UA_String_fromChars(const char *src) {
    UA_String s = {0, nullptr};
    if (!src) return s;
    size_t n = std::strlen(src);
    if (n == 0) {
        s.data = static_cast<UA_Byte *>(UA_EMPTY_ARRAY_SENTINEL);
        return s;
    }
    s.data = static_cast<UA_Byte *>(ua::detail::allocBlock(n));
    if (!s.data) return s;
    std::memcpy(s.data, src, n);
    s.length = n;
    return s;
}

UA_Boolean UA_String_isEmpty(const UA_String *s) { return s->length == 0 || s->data == nullptr; }

UA_StatusCode UA_ByteString_allocBuffer(UA_ByteString *bs, size_t length) {
    bs->length = 0;
    bs->data = nullptr;
    if (length == 0) return UA_STATUSCODE_GOOD;
    bs->data = static_cast<UA_Byte *>(ua::detail::allocZeroedBlock(length));
    if (!bs->data) return UA_STATUSCODE_BADOUTOFMEMORY;
    bs->length = length;
    return UA_STATUSCODE_GOOD;
}

// ---- node ids and names -----------------------------------------------------------------------

UA_Boolean UA_NodeId_isNull(const UA_NodeId *p) {
    if (p->namespaceIndex != 0) return false;
    switch (p->identifierType) {
    case UA_NODEIDTYPE_NUMERIC: return p->identifier.numeric == 0;
    case UA_NODEIDTYPE_GUID: return std::memcmp(&p->identifier.guid, &UA_GUID_NULL, sizeof(UA_Guid)) == 0;
    default: return p->identifier.string.length == 0;
    }
}

UA_Boolean UA_ExpandedNodeId_isLocal(const UA_ExpandedNodeId *n) {
    return n->namespaceUri.length == 0 && n->serverIndex == 0;
}

UA_Boolean UA_QualifiedName_isNull(const UA_QualifiedName *q) { return q->namespaceIndex == 0 && q->name.length == 0; }

// ---- descriptor lookup ------------------------------------------------------------------------

static const UA_DataType *lookupNs0(const UA_TypeIndexEntry *table, size_t size, UA_UInt32 id) {
    const UA_TypeIndexEntry *end = table + size;
    const UA_TypeIndexEntry *it =
        std::lower_bound(table, end, id, [](const UA_TypeIndexEntry &e, UA_UInt32 v) { return e.id < v; });
    if (it == end || it->id != id) return nullptr;
    return &UA_TYPES[it->index];
}

static const UA_DataType *findCustom(const UA_NodeId *id, const UA_DataTypeArray *custom, bool byEncoding) {
    for (; custom; custom = custom->next) {
        for (size_t i = 0; i < custom->typesSize; ++i) {
            const UA_DataType *t = &custom->types[i];
            const UA_NodeId *candidate = byEncoding ? &t->binaryEncodingId : &t->typeId;
            if (UA_NodeId_equal(candidate, id)) return t;
        }
    }
    return nullptr;
}

const UA_DataType *UA_findDataType(const UA_NodeId *typeId) {
    if (typeId->namespaceIndex != 0 || typeId->identifierType != UA_NODEIDTYPE_NUMERIC) return nullptr;
    return lookupNs0(UA_typesByTypeId, UA_typesByTypeIdSize, typeId->identifier.numeric);
}

const UA_DataType *UA_findDataTypeWithCustom(const UA_NodeId *typeId, const UA_DataTypeArray *customTypes) {
    if (const UA_DataType *t = findCustom(typeId, customTypes, false)) return t;
    return UA_findDataType(typeId);
}

const UA_DataType *UA_findDataTypeByBinaryEncodingId(const UA_NodeId *encodingId, const UA_DataTypeArray *customTypes) {
    if (const UA_DataType *t = findCustom(encodingId, customTypes, true)) return t;
    if (encodingId->namespaceIndex != 0 || encodingId->identifierType != UA_NODEIDTYPE_NUMERIC) return nullptr;
    return lookupNs0(UA_typesByBinaryEncodingId, UA_typesByBinaryEncodingIdSize, encodingId->identifier.numeric);
}

// ---- status codes and attribute names ---------------------------------------------------------

static const char *statusCodeLookup(UA_StatusCode code) {
    const UA_StatusCodeEntry *end = UA_statusCodeTable + UA_statusCodeTableSize;
    const UA_StatusCodeEntry *it = std::lower_bound(
        UA_statusCodeTable, end, code, [](const UA_StatusCodeEntry &e, UA_StatusCode c) { return e.code < c; });
    return it != end && it->code == code ? it->name : nullptr;
}

const char *UA_StatusCode_name(UA_StatusCode code) {
    const char *name = statusCodeLookup(code);
    if (!name) name = statusCodeLookup(code & 0xFFFF0000u);
    return name ? name : "Unknown StatusCode";
}

const char *UA_AttributeId_name(UA_AttributeId attrId) {
    static const char *const names[] = {"Invalid",
                                        "NodeId",
                                        "NodeClass",
                                        "BrowseName",
                                        "DisplayName",
                                        "Description",
                                        "WriteMask",
                                        "UserWriteMask",
                                        "IsAbstract",
                                        "Symmetric",
                                        "InverseName",
                                        "ContainsNoLoops",
                                        "EventNotifier",
                                        "Value",
                                        "DataType",
                                        "ValueRank",
                                        "ArrayDimensions",
                                        "AccessLevel",
                                        "UserAccessLevel",
                                        "MinimumSamplingInterval",
                                        "Historizing",
                                        "Executable",
                                        "UserExecutable",
                                        "DataTypeDefinition",
                                        "RolePermissions",
                                        "UserRolePermissions",
                                        "AccessRestrictions",
                                        "AccessLevelEx"};
    auto i = static_cast<unsigned>(attrId);
    return i < sizeof(names) / sizeof(names[0]) ? names[i] : "Invalid";
}

// ---- GUID -------------------------------------------------------------------------------------

UA_Guid UA_Guid_random(void) {
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // No kernel source: fall back to the library's generator.
            static thread_local std::mt19937_64 gen{std::random_device{}()};
            for (; got < sizeof b; ++got) b[got] = static_cast<unsigned char>(gen());
            break;
        }
        got += static_cast<size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // variant 1
    UA_Guid g;
    g.data1 = static_cast<UA_UInt32>(b[0]) << 24 | static_cast<UA_UInt32>(b[1]) << 16 |
              static_cast<UA_UInt32>(b[2]) << 8 | b[3];
    g.data2 = static_cast<UA_UInt16>(b[4] << 8 | b[5]);
    g.data3 = static_cast<UA_UInt16>(b[6] << 8 | b[7]);
    std::memcpy(g.data4, b + 8, 8);
    return g;
}

// ---- clocks and calendar ----------------------------------------------------------------------

UA_DateTime UA_DateTime_now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<UA_DateTime>(ts.tv_sec) * UA_DATETIME_SEC + ts.tv_nsec / 100 + UA_DATETIME_UNIX_EPOCH;
}

UA_DateTime UA_DateTime_nowMonotonic(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<UA_DateTime>(ts.tv_sec) * UA_DATETIME_SEC + ts.tv_nsec / 100 + UA_DATETIME_UNIX_EPOCH;
}

UA_Int64 UA_DateTime_localTimeUtcOffset(void) {
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return 0;
    return static_cast<UA_Int64>(local.tm_gmtoff) * UA_DATETIME_SEC;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (valid for any Int64 tick count).
static UA_Int64 daysFromCivil(UA_Int64 y, unsigned m, unsigned d) {
    y -= m <= 2;
    const UA_Int64 era = (y >= 0 ? y : y - 399) / 400;
    const UA_Int64 yoe = y - era * 400;
    const UA_Int64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const UA_Int64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

static void civilFromDays(UA_Int64 z, UA_Int64 *y, unsigned *m, unsigned *d) {
    z += 719468;
    const UA_Int64 era = (z >= 0 ? z : z - 146096) / 146097;
    const UA_Int64 doe = z - era * 146097;
    const UA_Int64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const UA_Int64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const UA_Int64 mp = (5 * doy + 2) / 153;
    *d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

UA_DateTimeStruct UA_DateTime_toStruct(UA_DateTime t) {
    // Split into whole seconds since the Unix epoch and the 100 ns remainder (floor division).
    UA_Int64 rel = t - UA_DATETIME_UNIX_EPOCH;
    if (t < UA_INT64_MIN + UA_DATETIME_UNIX_EPOCH) rel = UA_INT64_MIN; // clamp: t is near the bottom of the range
    UA_Int64 secs = rel / UA_DATETIME_SEC;
    UA_Int64 frac = rel % UA_DATETIME_SEC;
    if (frac < 0) {
        frac += UA_DATETIME_SEC;
        secs -= 1;
    }
    UA_Int64 days = secs / 86400;
    UA_Int64 sod = secs % 86400;
    if (sod < 0) {
        sod += 86400;
        days -= 1;
    }
    UA_Int64 y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    UA_DateTimeStruct ds;
    ds.nanoSec = static_cast<UA_UInt16>((frac % 10) * 100);
    ds.microSec = static_cast<UA_UInt16>((frac / 10) % 1000);
    ds.milliSec = static_cast<UA_UInt16>((frac / UA_DATETIME_MSEC) % 1000);
    ds.sec = static_cast<UA_UInt16>(sod % 60);
    ds.min = static_cast<UA_UInt16>((sod / 60) % 60);
    ds.hour = static_cast<UA_UInt16>(sod / 3600);
    ds.day = static_cast<UA_UInt16>(d);
    ds.month = static_cast<UA_UInt16>(m);
    ds.year = static_cast<UA_Int16>(y);
    return ds;
}

UA_DateTime UA_DateTime_fromStruct(UA_DateTimeStruct ts) {
    UA_Int64 days = daysFromCivil(ts.year, ts.month, ts.day);
    UA_Int64 secs = days * 86400 + static_cast<UA_Int64>(ts.hour) * 3600 + static_cast<UA_Int64>(ts.min) * 60 + ts.sec;
    return secs * UA_DATETIME_SEC + UA_DATETIME_UNIX_EPOCH + static_cast<UA_Int64>(ts.milliSec) * UA_DATETIME_MSEC +
           static_cast<UA_Int64>(ts.microSec) * UA_DATETIME_USEC + ts.nanoSec / 100;
}

} // extern "C"
