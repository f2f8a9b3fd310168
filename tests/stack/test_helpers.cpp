// Variant, ExtensionObject, KeyValueMap and TrustListDataType helpers, clocks and calendar.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <ua/ua.h>

namespace {

// The tests call the library's value helpers directly, without a server, and check both the result
// and who owns the memory afterwards. type() turns an index into the descriptor pointer the
// helpers expect. Strings made with UA_STRING, UA_QUALIFIEDNAME or bs() only point at literals, so
// they are never cleared; what a helper has copied or taken over is released through its
// container. No state passes from one test to the next.
const UA_DataType *type(size_t index) { return &UA_TYPES[index]; }

// An array without elements keeps its type and points data at the sentinel. That separates it from
// an empty variant, which has no type, and from a scalar, which has a real address.
TEST(Variant, ShapeOfScalarsAndArrays) {
    UA_Variant v;
    UA_Variant_init(&v);
    EXPECT_TRUE(UA_Variant_isEmpty(&v));
    EXPECT_FALSE(UA_Variant_isScalar(&v));

    UA_Int32 i = 7;
    ASSERT_EQ(UA_Variant_setScalarCopy(&v, &i, type(UA_TYPES_INT32)), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(UA_Variant_isScalar(&v));
    EXPECT_TRUE(UA_Variant_hasScalarType(&v, type(UA_TYPES_INT32)));
    EXPECT_FALSE(UA_Variant_hasArrayType(&v, type(UA_TYPES_INT32)));
    // v owns the copied Int32, so it is released before v is filled again.
    UA_Variant_clear(&v);

    ASSERT_EQ(UA_Variant_setArrayCopy(&v, nullptr, 0, type(UA_TYPES_INT32)), UA_STATUSCODE_GOOD);
    EXPECT_FALSE(UA_Variant_isScalar(&v)) << "a typed variant without elements is an array";
    EXPECT_TRUE(UA_Variant_hasArrayType(&v, type(UA_TYPES_INT32)));
    EXPECT_EQ(v.data, UA_EMPTY_ARRAY_SENTINEL);
    UA_Variant_clear(&v);
}

TEST(ExtensionObject, DecodedContentIsOwnedUnlessNoDelete) {
    UA_String *s = UA_String_new();
    *s = UA_STRING_ALLOC("owned");
    UA_ExtensionObject eo;
    UA_ExtensionObject_setValue(&eo, s, type(UA_TYPES_STRING));
    EXPECT_EQ(eo.encoding, UA_EXTENSIONOBJECT_DECODED);
    UA_ExtensionObject_clear(&eo); // frees s
    // The encoding is reset too, so the object no longer claims decoded content after that content
    // is freed.
    EXPECT_EQ(eo.encoding, UA_EXTENSIONOBJECT_ENCODED_NOBODY);

    UA_String local = UA_STRING(const_cast<char *>("borrowed"));
    UA_ExtensionObject copy;
    ASSERT_EQ(UA_ExtensionObject_setValueCopy(&copy, &local, type(UA_TYPES_STRING)), UA_STATUSCODE_GOOD);
    // Different data pointers show a deep copy. Clearing copy therefore frees only its own bytes
    // and leaves the literal behind local alone.
    EXPECT_NE(static_cast<UA_String *>(copy.content.decoded.data)->data, local.data);
    UA_ExtensionObject_clear(&copy);
}

// The entry count tells replacing from appending: two keys give 2, setting the first again leaves
// 2, and a new key gives 3.
TEST(KeyValueMap, SetReplacesOrAppendsAndLookupsCheckTheType) {
    UA_KeyValueMap *map = UA_KeyValueMap_new();
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(UA_KeyValueMap_isEmpty(map));
    // A null map counts as empty, so callers need no check of their own.
    EXPECT_TRUE(UA_KeyValueMap_isEmpty(nullptr));

    UA_UInt16 days = 365;
    ASSERT_EQ(UA_KeyValueMap_setScalar(map, UA_QUALIFIEDNAME(0, const_cast<char *>("expires-in-days")), &days,
                                       type(UA_TYPES_UINT16)),
              UA_STATUSCODE_GOOD);
    UA_String addr = UA_STRING(const_cast<char *>("localhost"));
    ASSERT_EQ(UA_KeyValueMap_setScalar(map, UA_QUALIFIEDNAME(0, const_cast<char *>("address")), &addr,
                                       type(UA_TYPES_STRING)),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(map->mapSize, 2u);
    EXPECT_FALSE(UA_KeyValueMap_isEmpty(map));

    // The result points into the map and is not the caller's to free.
    auto *got = static_cast<const UA_UInt16 *>(
        UA_KeyValueMap_getScalar(map, UA_QUALIFIEDNAME(0, const_cast<char *>("expires-in-days")), type(UA_TYPES_UINT16)));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, 365);
    EXPECT_NE(got, &days) << "the value is copied";
    // The type must match exactly: 365 would fit a UInt32, but no conversion is tried.
    EXPECT_EQ(UA_KeyValueMap_getScalar(map, UA_QUALIFIEDNAME(0, const_cast<char *>("expires-in-days")),
                                       type(UA_TYPES_UINT32)),
              nullptr)
        << "another type counts as absent";
    EXPECT_EQ(UA_KeyValueMap_get(map, UA_QUALIFIEDNAME(1, const_cast<char *>("address"))), nullptr)
        << "the namespace index is part of the key";

    UA_UInt16 later = 30;
    ASSERT_EQ(UA_KeyValueMap_setScalar(map, UA_QUALIFIEDNAME(0, const_cast<char *>("expires-in-days")), &later,
                                       type(UA_TYPES_UINT16)),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(map->mapSize, 2u);
    // The value is looked up again instead of read through got, because replacing it may have
    // released the storage got points to.
    EXPECT_EQ(*static_cast<const UA_UInt16 *>(UA_KeyValueMap_getScalar(
                  map, UA_QUALIFIEDNAME(0, const_cast<char *>("expires-in-days")), type(UA_TYPES_UINT16))),
              30);

    // A variant without a type is still a legal value, so the key is added and the size grows from
    // 2 to 3.
    UA_Variant empty;
    UA_Variant_init(&empty);
    ASSERT_EQ(UA_KeyValueMap_set(map, UA_QUALIFIEDNAME(0, const_cast<char *>("new")), &empty), UA_STATUSCODE_GOOD);
    EXPECT_EQ(map->mapSize, 3u);
    // Clearing drops the entries but keeps the map object itself, which still has to be deleted.
    UA_KeyValueMap_clear(map);
    EXPECT_EQ(map->mapSize, 0u);
    EXPECT_EQ(map->map, nullptr);
    UA_KeyValueMap_delete(map);
}

// Wraps the literal without copying, so the result must not be cleared.
UA_ByteString bs(const char *s) { return UA_BYTESTRING(const_cast<char *>(s)); }

TEST(TrustList, AddSkipsPresentEntriesAndRemoveDropsThem) {
    UA_TrustListDataType target;
    UA_TrustListDataType_init(&target);
    UA_ByteString certA = bs("certA");
    // The entry is copied because target is cleared at the end, and that must free heap memory,
    // not a literal.
    UA_Array_appendCopy(reinterpret_cast<void **>(&target.trustedCertificates), &target.trustedCertificatesSize,
                        &certA, type(UA_TYPES_BYTESTRING));
    target.specifiedLists = UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES;

    UA_ByteString trusted[2] = {bs("certA"), bs("certB")};
    UA_ByteString crls[1] = {bs("crl1")};
    // src borrows stack arrays and literals, so unlike target it is never cleared.
    UA_TrustListDataType src;
    UA_TrustListDataType_init(&src);
    src.specifiedLists = UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES | UA_TRUSTLISTMASKS_ISSUERCRLS;
    src.trustedCertificates = trusted;
    src.trustedCertificatesSize = 2;
    src.issuerCrls = crls;
    src.issuerCrlsSize = 1;
    src.trustedCrls = crls; // not selected by specifiedLists
    src.trustedCrlsSize = 1;

    ASSERT_EQ(UA_TrustListDataType_add(&src, &target), UA_STATUSCODE_GOOD);
    // certA is already there and only certB is added: 1 + 1 = 2.
    EXPECT_EQ(target.trustedCertificatesSize, 2u);
    EXPECT_EQ(target.issuerCrlsSize, 1u);
    EXPECT_EQ(target.trustedCrlsSize, 0u);
    // The mask of target gains the bit of the list that was added and keeps the one it had.
    EXPECT_EQ(target.specifiedLists, UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES | UA_TRUSTLISTMASKS_ISSUERCRLS);
    // The size is the sum of the entry lengths in bytes: certA, certB and crl1.
    EXPECT_EQ(UA_TrustListDataType_getSize(&target), 5u + 5u + 4u);

    UA_TrustListDataType rm;
    UA_TrustListDataType_init(&rm);
    rm.specifiedLists = UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES;
    rm.trustedCertificates = &trusted[0];
    rm.trustedCertificatesSize = 1;
    ASSERT_EQ(UA_TrustListDataType_remove(&rm, &target), UA_STATUSCODE_GOOD);
    ASSERT_EQ(target.trustedCertificatesSize, 1u);
    EXPECT_TRUE(UA_ByteString_equal(&target.trustedCertificates[0], &trusted[1]));
    // Lists that rm does not select stay as they were.
    EXPECT_EQ(target.issuerCrlsSize, 1u);
    UA_TrustListDataType_clear(&target);
}

TEST(Strings, FromCharsAndAttributeNames) {
    UA_String s = UA_String_fromChars("abc");
    EXPECT_EQ(s.length, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s.data), s.length), "abc");
    UA_String_clear(&s);
    // A null pointer gives a null string, while "" below gives a string of length 0 whose data is
    // the sentinel.
    UA_String n = UA_String_fromChars(nullptr);
    EXPECT_EQ(n.data, nullptr);
    UA_String e = UA_String_fromChars("");
    EXPECT_EQ(e.length, 0u);
    EXPECT_EQ(e.data, UA_EMPTY_ARRAY_SENTINEL) << "empty, not null";
    EXPECT_STREQ(UA_AttributeId_name(UA_ATTRIBUTEID_BROWSENAME), "BrowseName");
    EXPECT_STREQ(UA_AttributeId_name(UA_ATTRIBUTEID_ACCESSLEVELEX), "AccessLevelEx");
    // 28 is one past AccessLevelEx, the highest attribute id, so this checks the upper edge and
    // the next line the lower one.
    EXPECT_STREQ(UA_AttributeId_name(static_cast<UA_AttributeId>(28)), "Invalid");
    EXPECT_STREQ(UA_AttributeId_name(UA_ATTRIBUTEID_INVALID), "Invalid");
}

TEST(Guid, RandomGuidsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        UA_Guid g = UA_Guid_random();
        // The top four bits of data3 hold the version, and the top two bits of data4[0] hold the
        // variant, binary 10, so bytes 0x80 to 0xBF give 2.
        EXPECT_EQ(g.data3 >> 12, 4);
        EXPECT_EQ(g.data4[0] >> 6, 2);
        // The fields fill all 16 bytes without padding, so comparing raw bytes compares the GUIDs.
        seen.insert(std::string(reinterpret_cast<char *>(&g), sizeof g));
    }
    EXPECT_EQ(seen.size(), 100u);
}

// t counts ticks of 100 ns. The last three fields each run from 0 to 999, and nsec moves in steps
// of 100.
struct CalendarCase {
    UA_DateTime t;
    int year, month, day, hour, min, sec, msec, usec, nsec;
};

TEST(DateTime, CalendarFieldsBothWays) {
    // 1234567 ticks split into 123 ms, 456 us and 700 ns. 29 February 2000 tests the leap day of a
    // century year. Tick -1 lies just before the epoch of 1601, so the conversion must round down,
    // not towards zero, to reach the last tick of 1600.
    const CalendarCase cases[] = {
        {0, 1601, 1, 1, 0, 0, 0, 0, 0, 0},
        {UA_DATETIME_UNIX_EPOCH, 1970, 1, 1, 0, 0, 0, 0, 0, 0},
        {UA_DateTime_fromUnixTime(951782400) + 1234567, 2000, 2, 29, 0, 0, 0, 123, 456, 700},
        {UA_DateTime_fromUnixTime(1735689599) + 9999999, 2024, 12, 31, 23, 59, 59, 999, 999, 900},
        {-1, 1600, 12, 31, 23, 59, 59, 999, 999, 900},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        UA_DateTimeStruct s = UA_DateTime_toStruct(c.t);
        EXPECT_EQ(s.year, c.year);
        EXPECT_EQ(s.month, c.month);
        EXPECT_EQ(s.day, c.day);
        EXPECT_EQ(s.hour, c.hour);
        EXPECT_EQ(s.min, c.min);
        EXPECT_EQ(s.sec, c.sec);
        EXPECT_EQ(s.milliSec, c.msec);
        EXPECT_EQ(s.microSec, c.usec);
        EXPECT_EQ(s.nanoSec, c.nsec);
        EXPECT_EQ(UA_DateTime_fromStruct(s), c.t);
    }
    // The gap between 1601 and 1970 is 11644473600 seconds, times 10000000 ticks.
    EXPECT_EQ(UA_DateTime_fromUnixTime(0), 116444736000000000LL);
}

TEST(DateTime, ClocksAreOnTheDateTimeScale) {
    UA_DateTime now = UA_DateTime_now();
    // A time still counted from 1970 would show up here as a year in the 1600s.
    EXPECT_GT(UA_DateTime_toStruct(now).year, 2020);
    UA_DateTime m1 = UA_DateTime_nowMonotonic();
    UA_DateTime m2 = UA_DateTime_nowMonotonic();
    EXPECT_GE(m1, UA_DATETIME_UNIX_EPOCH);
    // Two readings may fall on the same tick, so equality is allowed.
    EXPECT_GE(m2, m1);
    UA_Int64 offset = UA_DateTime_localTimeUtcOffset();
    // Real offsets run from -12 to +14 hours, so 15 hours bounds either sign, and a wrong unit
    // would break it.
    EXPECT_LE(offset < 0 ? -offset : offset, 15 * 3600 * UA_DATETIME_SEC);
}

} // namespace
