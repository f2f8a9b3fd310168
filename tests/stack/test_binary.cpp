// The binary encoding: round trips, the standard's byte forms, ExtensionObject handling, custom
// types and the decoder's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include <ua/ua.h>

#include "encoding/binary_common.hpp"
#include "test_util.hpp"

namespace {

// Entries are handed out by address. The tests compare types as pointers, for example `back.type`
// with `&pointType`, so this must point into the table itself and not at a copy.
const UA_DataType *type(size_t index) { return &UA_TYPES[index]; }

// Taking ints lets hex literals and characters such as 'p' stand in one list without narrowing
// errors; the cast keeps the low eight bits of each.
std::vector<UA_Byte> bytes(std::initializer_list<int> b) {
    std::vector<UA_Byte> v;
    for (int x : b)
        v.push_back(static_cast<UA_Byte>(x));
    return v;
}

// The output starts as a null ByteString, which makes the encoder allocate it; a ByteString that
// already has room is filled instead, as StreamingFormsAndGivenBuffers does. The bytes move to a
// vector so that callers have nothing to free. A failed encoding is recorded with the type's name
// and the helper goes on.
std::vector<UA_Byte> encode(const void *p, const UA_DataType *t) {
    UA_ByteString out = UA_BYTESTRING_NULL;
    UA_StatusCode res = UA_encodeBinary(p, t, &out);
    EXPECT_EQ(res, UA_STATUSCODE_GOOD) << t->typeName;
    std::vector<UA_Byte> v(out.data, out.data + out.length);
    UA_ByteString_clear(&out);
    return v;
}

// The ByteString only borrows the vector's bytes, so it is not cleared here and the vector stays
// the owner. The const_cast is needed because a ByteString's data pointer is not const. The whole
// vector has to be one value: a byte left over makes the decoding fail, as the "trailing byte"
// case shows.
UA_StatusCode decode(const std::vector<UA_Byte> &in, void *p, const UA_DataType *t,
                     const UA_DecodeBinaryOptions *options = nullptr) {
    UA_ByteString bs = {in.size(), const_cast<UA_Byte *>(in.data())};
    return UA_decodeBinary(&bs, p, t, options);
}

// Encodes, checks the computed size, decodes and compares; returns the encoding.
std::vector<UA_Byte> roundTrip(const void *p, const UA_DataType *t) {
    // The value is checked three ways: the size pass against the real length, the decoded value
    // against the original, and the second encoding against the first. The last one would show a
    // difference that UA_equal does not see. The returned bytes let callers check the length or
    // the leading byte as well.
    std::vector<UA_Byte> enc = encode(p, t);
    EXPECT_EQ(UA_calcSizeBinary(p, t), enc.size()) << t->typeName;
    // The type is known only at run time, so the target comes from UA_new, and UA_delete later
    // frees its members and the block together.
    void *back = UA_new(t);
    EXPECT_EQ(decode(enc, back, t), UA_STATUSCODE_GOOD) << t->typeName;
    EXPECT_TRUE(UA_equal(p, back, t)) << t->typeName;
    EXPECT_EQ(encode(back, t), enc) << t->typeName;
    UA_delete(back, t);
    return enc;
}

// A fresh value from UA_new has nothing set, so for every entry of the type table this covers null
// strings, absent arrays and optional fields left out. The trace names the type, as the loop index
// alone would say little in a failure.
TEST(Binary, EveryTypeRoundTripsItsEmptyValue) {
    for (size_t i = 0; i < UA_TYPES_COUNT; ++i) {
        SCOPED_TRACE(UA_TYPES[i].typeName);
        void *v = UA_new(&UA_TYPES[i]);
        roundTrip(v, &UA_TYPES[i]);
        UA_delete(v, &UA_TYPES[i]);
    }
}

// One encoding serves as the input and as the expected output, so just those forms that the
// encoder itself would write belong in a table of these.
struct ByteCase {
    const char *what;
    size_t typeIndex;
    std::vector<UA_Byte> encoding;
};

// The byte forms of the standard's encoding rules, each decoded and encoded again.
TEST(Binary, StandardByteForms) {
    // Fixed bytes catch what a round trip cannot: an encoder and a decoder that share the same
    // mistake agree with each other but not with these rows. The null and empty rows for strings
    // and arrays also show that the two stay distinct through a decode and an encode.
    const ByteCase cases[] = {
        {"Boolean", UA_TYPES_BOOLEAN, bytes({0x01})},
        {"Int32", UA_TYPES_INT32, bytes({0xC0, 0x1D, 0xFE, 0xFF})},
        {"Double", UA_TYPES_DOUBLE, bytes({0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0xBF})},
        {"null String", UA_TYPES_STRING, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"empty String", UA_TYPES_STRING, bytes({0, 0, 0, 0})},
        {"Guid", UA_TYPES_GUID,
         bytes({0x91, 0x2B, 0x96, 0x72, 0x75, 0xFA, 0xE6, 0x4A, 0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63})},
        {"two-byte NodeId", UA_TYPES_NODEID, bytes({0x00, 0x48})},
        {"four-byte NodeId", UA_TYPES_NODEID, bytes({0x01, 0x05, 0x01, 0x04})},
        {"string NodeId", UA_TYPES_NODEID, bytes({0x03, 0x01, 0x00, 0x06, 0, 0, 0, 0x48, 0x6F, 0x74, 0xE6, 0xB0, 0xB4})},
        {"ExpandedNodeId with server index", UA_TYPES_EXPANDEDNODEID, bytes({0x40, 0x05, 0x02, 0, 0, 0})},
        {"LocalizedText text only", UA_TYPES_LOCALIZEDTEXT, bytes({0x02, 0x01, 0, 0, 0, 0x41})},
        {"empty Variant", UA_TYPES_VARIANT, bytes({0x00})},
        {"Variant null array", UA_TYPES_VARIANT, bytes({0x86, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"Variant empty array", UA_TYPES_VARIANT, bytes({0x86, 0, 0, 0, 0})},
        {"Variant empty 0x3 matrix", UA_TYPES_VARIANT, bytes({0xC6, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0})},
        {"Variant in Variant", UA_TYPES_VARIANT, bytes({0x18, 0x01, 0x01})},
        {"Variant of DataValues", UA_TYPES_VARIANT, bytes({0x97, 0x02, 0, 0, 0, 0x00, 0x02, 0x00, 0x00, 0x0A, 0x80})},
        {"ExtensionObject without body", UA_TYPES_EXTENSIONOBJECT, bytes({0x01, 0x02, 0x10, 0x27, 0x00})},
        {"ExtensionObject unknown body", UA_TYPES_EXTENSIONOBJECT,
         bytes({0x01, 0x02, 0x10, 0x27, 0x01, 0x02, 0, 0, 0, 0xAB, 0xCD})},
        {"ExtensionObject XML body", UA_TYPES_EXTENSIONOBJECT, bytes({0x00, 0x00, 0x02, 0x03, 0, 0, 0, '<', 'a', '>'})},
        {"DataValue all fields", UA_TYPES_DATAVALUE,
         bytes({0x3F, 0x06, 1, 0, 0, 0, 0, 0, 0, 0x80, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4, 0})},
        {"DiagnosticInfo chain", UA_TYPES_DIAGNOSTICINFO, bytes({0x41, 0x07, 0, 0, 0, 0x20, 0x00, 0x00, 0x0A, 0x80})},
        {"LogRecord with optional fields", UA_TYPES_LOGRECORD,
         bytes({0x14, 0, 0, 0,                                        // mask: SourceName, AdditionalData
                0, 0, 0, 0, 0, 0, 0, 0,                              // Time
                0x05, 0,                                             // Severity
                0x01, 0, 0, 0, 'p',                                  // SourceName
                0x02, 0x02, 0, 0, 0, 'o', 'k',                       // Message (text only)
                0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00})}, // AdditionalData: one NameValuePair
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const UA_DataType *t = type(c.typeIndex);
        void *v = UA_new(t);
        // ASSERT ends the test here, since re-encoding a value that did not decode would only add
        // misleading failures.
        ASSERT_EQ(decode(c.encoding, v, t), UA_STATUSCODE_GOOD);
        EXPECT_EQ(encode(v, t), c.encoding);
        EXPECT_EQ(UA_calcSizeBinary(v, t), c.encoding.size());
        UA_delete(v, t);
    }
}

// Unlike a ByteCase, input and output differ here, so each row needs both.
struct LenientCase {
    const char *what;
    std::vector<UA_Byte> received;
    std::vector<UA_Byte> encoded; // what the decoded value encodes to
};

// Forms some servers send that are decoded as the value they mean and encoded in the standard form.
TEST(Binary, LenientVariantFormsEncodeInTheStandardForm) {
    // In each row the encoder drops the 0x40 bit of the first byte and the four bytes of the
    // dimension count: 0xC6 becomes 0x86 and nine bytes become five. The array length is kept, so
    // a null array stays null and an empty one stays empty. With elements present the same missing
    // dimensions are refused, see MalformedInputIsRefused.
    const LenientCase cases[] = {
        // A matrix variable without a value: no elements and no dimensions.
        {"empty array with empty dimensions", bytes({0xC6, 0, 0, 0, 0, 0, 0, 0, 0}), bytes({0x86, 0, 0, 0, 0})},
        {"empty array with null dimensions", bytes({0xC6, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
         bytes({0x86, 0, 0, 0, 0})},
        {"null array with empty dimensions", bytes({0xC6, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
         bytes({0x86, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"empty String array with empty dimensions", bytes({0xCC, 0, 0, 0, 0, 0, 0, 0, 0}), bytes({0x8C, 0, 0, 0, 0})},
        {"empty structure array with empty dimensions", bytes({0xD6, 0, 0, 0, 0, 0, 0, 0, 0}),
         bytes({0x96, 0, 0, 0, 0})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Counted after SCOPED_TRACE, so that memory the trace may hold is in both counts and does
        // not look like a leak.
        long before = heapBlocksInUse();
        UA_Variant v;
        UA_Variant_init(&v);
        ASSERT_EQ(decode(c.received, &v, type(UA_TYPES_VARIANT)), UA_STATUSCODE_GOOD);
        // The value must stay an array of a known type. If the decoder gave up the type, the
        // encoder would write an empty Variant of one byte instead of the expected five.
        EXPECT_FALSE(UA_Variant_isScalar(&v));
        EXPECT_NE(v.type, nullptr);
        EXPECT_EQ(v.arrayLength, 0u);
        // With no dimensions stored, the encoder has none to announce, which is what brings the
        // output to the standard form.
        EXPECT_EQ(v.arrayDimensionsSize, 0u);
        EXPECT_EQ(encode(&v, type(UA_TYPES_VARIANT)), c.encoded);
        EXPECT_EQ(UA_calcSizeBinary(&v, type(UA_TYPES_VARIANT)), c.encoded.size());
        UA_Variant_clear(&v);
        EXPECT_EQ(heapBlocksInUse(), before) << "nothing leaks";
    }

    // The same value in a read result: the response decodes and keeps its other results.
    UA_ResponseHeader header;
    // A ReadResponse begins with its ResponseHeader, so an encoded empty header followed by
    // hand-written results makes a whole response without spelling out the header's bytes.
    UA_ResponseHeader_init(&header);
    std::vector<UA_Byte> response = encode(&header, type(UA_TYPES_RESPONSEHEADER));
    // Two results, the empty matrix and an Int32 7, then no diagnostics.
    const std::vector<UA_Byte> results =
        bytes({2, 0, 0, 0, 0x01, 0xC6, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x06, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    response.insert(response.end(), results.begin(), results.end());
    UA_ReadResponse rr;
    UA_ReadResponse_init(&rr);
    ASSERT_EQ(decode(response, &rr, type(UA_TYPES_READRESPONSE)), UA_STATUSCODE_GOOD);
    ASSERT_EQ(rr.resultsSize, 2u);
    EXPECT_TRUE(rr.results[0].hasValue);
    EXPECT_TRUE(UA_Variant_hasArrayType(&rr.results[0].value, type(UA_TYPES_INT32)));
    EXPECT_EQ(rr.results[0].value.arrayLength, 0u);
    // The second result is the real check on the first: had the decoder taken too few or too many
    // bytes for the empty matrix, this value would not come out as an Int32 of 7.
    ASSERT_TRUE(UA_Variant_hasScalarType(&rr.results[1].value, type(UA_TYPES_INT32)));
    EXPECT_EQ(*static_cast<UA_Int32 *>(rr.results[1].value.data), 7);
    UA_ReadResponse_clear(&rr);
}

TEST(Binary, BuiltinValuesRoundTrip) {
    // Numbers at their limits.
    UA_Int64 i64[] = {UA_INT64_MIN, -1, 0, UA_INT64_MAX};
    for (UA_Int64 v : i64)
        roundTrip(&v, type(UA_TYPES_INT64));
    UA_UInt16 u16 = 65535;
    roundTrip(&u16, type(UA_TYPES_UINT16));
    UA_Float inf = std::numeric_limits<float>::infinity();
    roundTrip(&inf, type(UA_TYPES_FLOAT));
    // NaN is unequal to itself under ==, so this round trip passes only if UA_equal treats two
    // NaNs as the same value.
    UA_Double nan = std::numeric_limits<double>::quiet_NaN();
    roundTrip(&nan, type(UA_TYPES_DOUBLE));

    // The numeric ids sit on both sides of each limit between the NodeId forms. Namespace 0 with
    // id 255 is the last that fits two bytes, and namespace 255 with id 65535 the last that fits
    // four. One step beyond in either part needs the full numeric form.
    UA_NodeId ids[] = {UA_NODEID_NUMERIC(0, 255), UA_NODEID_NUMERIC(0, 256),   UA_NODEID_NUMERIC(255, 65535),
                       UA_NODEID_NUMERIC(256, 1), UA_NODEID_NUMERIC(1, 65536), UA_NODEID_GUID(9, UA_Guid_random()),
                       UA_NODEID_STRING(0, const_cast<char *>("")), UA_NODEID_BYTESTRING(7, const_cast<char *>("x"))};
    // Expected lengths, in the order of `ids`. The full forms take one encoding byte and two
    // namespace bytes, then the identifier: 1+2+4 = 7 for a number, 1+2+16 = 19 for a Guid, and
    // 1+2+4 plus the text for strings, so 7 for the empty one and 8 for "x".
    size_t sizes[] = {2, 4, 4, 7, 7, 19, 7, 8};
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i)
        EXPECT_EQ(roundTrip(&ids[i], type(UA_TYPES_NODEID)).size(), sizes[i]) << i;

    // Namespace URI and server index are both set, so both optional parts are written at once. The
    // strings point at literals, so this value must not be cleared.
    UA_ExpandedNodeId e = UA_EXPANDEDNODEID_STRING(3, const_cast<char *>("tag"));
    e.namespaceUri = UA_STRING(const_cast<char *>("urn:a"));
    e.serverIndex = 1;
    roundTrip(&e, type(UA_TYPES_EXPANDEDNODEID));

    // Neither part, then the locale alone; the form with only a text is among the standard byte
    // forms above.
    UA_LocalizedText lt[] = {UA_LOCALIZEDTEXT(nullptr, nullptr), UA_LOCALIZEDTEXT(const_cast<char *>("en"), nullptr)};
    for (auto &t : lt)
        roundTrip(&t, type(UA_TYPES_LOCALIZEDTEXT));

    // A Variant of every built-in type, as a scalar and as an array.
    for (size_t i = 0; i < 25; ++i) {
        SCOPED_TRACE(UA_TYPES[i].typeName);
        void *v = UA_new(&UA_TYPES[i]);
        UA_Variant var;
        // Here a Variant is tried only as an array element; a scalar Variant within a Variant is
        // covered by the standard byte forms and the nesting test.
        if (i != UA_TYPES_VARIANT) {
            UA_Variant_setScalarCopy(&var, v, &UA_TYPES[i]);
            roundTrip(&var, type(UA_TYPES_VARIANT));
            UA_Variant_clear(&var);
        }
        void *arr = UA_Array_new(3, &UA_TYPES[i]);
        // The Variant takes the array over, so clearing it frees `arr` as well. The scalar above
        // was a copy, which is why `v` still needs its own UA_delete.
        UA_Variant_setArray(&var, arr, 3, &UA_TYPES[i]);
        roundTrip(&var, type(UA_TYPES_VARIANT));
        UA_Variant_clear(&var);
        UA_delete(v, &UA_TYPES[i]);
    }

    // Matrices: 2x3 and the empty 0x3.
    for (UA_UInt32 rows : {2u, 0u}) {
        UA_Variant m;
        UA_Variant_init(&m);
        // The element count has to equal the product of the dimensions set below, 2 x 3 = 6 or 0 x
        // 3 = 0, or the decoder would refuse the encoding.
        UA_Variant_setArray(&m, UA_Array_new(rows * 3, type(UA_TYPES_INT16)), rows * 3, type(UA_TYPES_INT16));
        // The dimensions come from the library's allocator because UA_Variant_clear frees them
        // together with the elements.
        m.arrayDimensions = static_cast<UA_UInt32 *>(UA_Array_new(2, type(UA_TYPES_UINT32)));
        m.arrayDimensionsSize = 2;
        m.arrayDimensions[0] = rows;
        m.arrayDimensions[1] = 3;
        roundTrip(&m, type(UA_TYPES_VARIANT));
        UA_Variant_clear(&m);
    }
}

TEST(Binary, StructuresRoundTrip) {
    UA_CreateSessionRequest req;
    UA_CreateSessionRequest_init(&req);
    // The allocating string forms are needed here, as UA_CreateSessionRequest_clear frees the
    // members; a plain UA_STRING would have it free a literal.
    req.clientDescription.applicationUri = UA_STRING_ALLOC("urn:zenk-orvel");
    req.clientDescription.applicationType = UA_APPLICATIONTYPE_CLIENT;
    req.clientDescription.applicationName = UA_LOCALIZEDTEXT_ALLOC("en", "Zenk Orvel");
    req.endpointUrl = UA_STRING_ALLOC("opc.tcp://localhost:4840");
    req.requestedSessionTimeout = 1200000;
    req.maxResponseMessageSize = 1 << 24;
    roundTrip(&req, type(UA_TYPES_CREATESESSIONREQUEST));
    UA_CreateSessionRequest_clear(&req);

    UA_BrowseRequest br;
    UA_BrowseRequest_init(&br);
    // A single heap object serves as an array of one element, and clearing the request frees it as
    // such.
    br.nodesToBrowse = UA_BrowseDescription_new();
    br.nodesToBrowseSize = 1;
    br.nodesToBrowse[0].nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    br.nodesToBrowse[0].browseDirection = UA_BROWSEDIRECTION_BOTH;
    br.nodesToBrowse[0].resultMask = 63;
    roundTrip(&br, type(UA_TYPES_BROWSEREQUEST));
    UA_BrowseRequest_clear(&br);

    // A ServerStatus value held in a Variant travels as an ExtensionObject and comes back typed.
    UA_ServerStatusDataType st;
    UA_ServerStatusDataType_init(&st);
    st.state = UA_SERVERSTATE_RUNNING;
    st.buildInfo.productName = UA_STRING_ALLOC("server");
    st.startTime = UA_DateTime_now();
    UA_Variant v;
    UA_Variant_setScalar(&v, &st, type(UA_TYPES_SERVERSTATUSDATATYPE));
    // `st` lives on the stack and is cleared on its own below, so the Variant must not count
    // itself as the owner of the data.
    v.storageType = UA_VARIANT_DATA_NODELETE;
    std::vector<UA_Byte> enc = roundTrip(&v, type(UA_TYPES_VARIANT));
    // The first byte carries the built-in type's number, and as the value is a scalar no array or
    // dimension bit is added to it.
    EXPECT_EQ(enc[0], 22) << "a structure travels as an ExtensionObject";
    UA_ServerStatusDataType_clear(&st);
}

TEST(Binary, ExtensionObjectsOfKnownTypesAreDecoded) {
    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    rv.nodeId = UA_NODEID_NUMERIC(1, 1000);
    rv.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_ExtensionObject eo;
    // The ExtensionObject only refers to `rv`, and so do its copies further down. `rv` therefore
    // has to outlive them all and is cleared once, at the end of the test, while `eo` is not
    // cleared at all.
    UA_ExtensionObject_setValueNoDelete(&eo, &rv, type(UA_TYPES_READVALUEID));
    std::vector<UA_Byte> enc = encode(&eo, type(UA_TYPES_EXTENSIONOBJECT));

    UA_ExtensionObject back;
    ASSERT_EQ(decode(enc, &back, type(UA_TYPES_EXTENSIONOBJECT)), UA_STATUSCODE_GOOD);
    // DECODED means that the type id on the wire was matched to a table entry and the body became
    // a typed value, not raw bytes.
    EXPECT_EQ(back.encoding, UA_EXTENSIONOBJECT_DECODED);
    EXPECT_EQ(back.content.decoded.type, type(UA_TYPES_READVALUEID));
    EXPECT_TRUE(UA_ReadValueId_equal(static_cast<UA_ReadValueId *>(back.content.decoded.data), &rv));
    UA_ExtensionObject_clear(&back);

    // A body longer than its type is kept as it came.
    std::vector<UA_Byte> longer = enc;
    // An extra byte is put after the body and the body length raised to cover it, so the
    // ExtensionObject as a whole stays well formed. Only the type's own decoder ends early. Here
    // the body grows from 18 to 19 bytes, so changing the lowest byte of the length is enough and
    // no carry is needed.
    longer.push_back(0xEE);
    longer[5] = static_cast<UA_Byte>(longer[5] + 1); // body length (after the four-byte type id and 0x01)
    ASSERT_EQ(decode(longer, &back, type(UA_TYPES_EXTENSIONOBJECT)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(back.encoding, UA_EXTENSIONOBJECT_ENCODED_BYTESTRING);
    // Nine bytes come before the body: four of type id, one encoding byte and four of length. With
    // 27 bytes in `enc` this gives 27 - 9 + 1 = 19.
    EXPECT_EQ(back.content.encoded.body.length, enc.size() - 9 + 1);
    // Keeping the body as raw bytes means nothing of it is lost, not even the byte the type does
    // not know.
    EXPECT_EQ(encode(&back, type(UA_TYPES_EXTENSIONOBJECT)), longer);
    UA_ExtensionObject_clear(&back);

    // In a Variant: a scalar becomes the typed value, an array stays ExtensionObjects.
    UA_Variant v;
    UA_Variant_setScalar(&v, &eo, type(UA_TYPES_EXTENSIONOBJECT));
    v.storageType = UA_VARIANT_DATA_NODELETE;
    UA_Variant back2;
    ASSERT_EQ(decode(encode(&v, type(UA_TYPES_VARIANT)), &back2, type(UA_TYPES_VARIANT)), UA_STATUSCODE_GOOD);
    // The decoder unwraps the single ExtensionObject, so the Variant's type is that of the body
    // and callers need not look inside a wrapper.
    EXPECT_EQ(back2.type, type(UA_TYPES_READVALUEID));
    UA_Variant_clear(&back2);
    // Both elements are shallow copies that refer to the same `rv`, which works because neither is
    // ever cleared.
    UA_ExtensionObject two[2] = {eo, eo};
    UA_Variant_setArray(&v, two, 2, type(UA_TYPES_EXTENSIONOBJECT));
    v.storageType = UA_VARIANT_DATA_NODELETE;
    ASSERT_EQ(decode(encode(&v, type(UA_TYPES_VARIANT)), &back2, type(UA_TYPES_VARIANT)), UA_STATUSCODE_GOOD);
    // Elements of such an array could each hold a different type, while a Variant names one type
    // for all. The wrappers therefore stay, though each body is still decoded.
    ASSERT_EQ(back2.type, type(UA_TYPES_EXTENSIONOBJECT));
    ASSERT_EQ(back2.arrayLength, 2u);
    auto *elems = static_cast<UA_ExtensionObject *>(back2.data);
    EXPECT_EQ(elems[1].encoding, UA_EXTENSIONOBJECT_DECODED);
    EXPECT_EQ(elems[1].content.decoded.type, type(UA_TYPES_READVALUEID));
    UA_Variant_clear(&back2);
    UA_ReadValueId_clear(&rv);
}

// A structure of a server's namespace, described at run time.
struct Point {
    // The order of these fields must match the member table in the test below, since the
    // description steps through the struct member by member.
    UA_Int32 x;
    UA_String label;
};

TEST(Binary, CustomTypesAreFoundThroughTheChain) {
    // The third value of a member is the padding between the end of the previous member and its
    // own start. Where UA_String is aligned to eight bytes, `label` starts at offset 8 and the
    // Int32 ends at 4, so the padding is 4. Deriving it from offsetof keeps the table right on
    // platforms with another alignment.
    UA_DataTypeMember members[2] = {
        {"X", type(UA_TYPES_INT32), 0, false, false, 0},
        {"Label", type(UA_TYPES_STRING),
         static_cast<UA_UInt16>(offsetof(Point, label) - sizeof(UA_Int32)), false, false, 0}};
    UA_DataType pointType = {"Point", UA_NODEID_NUMERIC(2, 3001), UA_NODEID_STRING(2, const_cast<char *>("Point.Bin")),
                             UA_NODEID_NULL, sizeof(Point), UA_DATATYPEKIND_STRUCTURE, false, false, 2, members};
    // A chain of one link: no next array, and one type in this one.
    UA_DataTypeArray custom = {nullptr, 1, &pointType};

    Point p{-7, UA_STRING(const_cast<char *>("origin"))};
    UA_Variant v;
    UA_Variant_setScalar(&v, &p, &pointType);
    v.storageType = UA_VARIANT_DATA_NODELETE;
    std::vector<UA_Byte> enc = encode(&v, type(UA_TYPES_VARIANT));

    UA_Variant back;
    // An unknown type is no error: the decoding succeeds and leaves the value as an
    // ExtensionObject that a caller could still pass on.
    ASSERT_EQ(decode(enc, &back, type(UA_TYPES_VARIANT)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(back.type, type(UA_TYPES_EXTENSIONOBJECT)) << "unknown without the custom types";
    UA_Variant_clear(&back);

    UA_DecodeBinaryOptions opts = {};
    opts.customTypes = &custom;
    ASSERT_EQ(decode(enc, &back, type(UA_TYPES_VARIANT), &opts), UA_STATUSCODE_GOOD);
    // The decoded value points at the caller's own description rather than at a copy. `pointType`
    // and `members` therefore have to live until `back` has been cleared, because the clearing
    // walks them too.
    ASSERT_EQ(back.type, &pointType);
    EXPECT_EQ(static_cast<Point *>(back.data)->x, -7);
    EXPECT_TRUE(UA_equal(back.data, &p, &pointType));
    UA_Variant_clear(&back);

    // A type without a binary encoding id cannot travel in an ExtensionObject.
    pointType.binaryEncodingId = UA_NODEID_NULL;
    // Zero is how the size pass reports that a value cannot be encoded. The encoder reports the
    // same with a status and leaves the output null, so there is nothing to free.
    EXPECT_EQ(UA_calcSizeBinary(&v, type(UA_TYPES_VARIANT)), 0u);
    UA_ByteString out = UA_BYTESTRING_NULL;
    EXPECT_EQ(UA_encodeBinary(&v, type(UA_TYPES_VARIANT), &out), UA_STATUSCODE_BADENCODINGERROR);
    EXPECT_EQ(out.data, nullptr);
}

struct BadInput {
    const char *what;
    size_t typeIndex;
    std::vector<UA_Byte> input;
};

TEST(Binary, MalformedInputIsRefused) {
    // Each row breaks one rule, and most use a type that also has a valid row above, so the
    // refusal comes from that rule and not from the type. The dimension rows all hold two Int32
    // elements; only a dimension list with product 2 would fit them.
    const BadInput cases[] = {
        {"empty input", UA_TYPES_BOOLEAN, {}},
        {"trailing byte", UA_TYPES_INT32, bytes({1, 0, 0, 0, 0})},
        {"string length below -1", UA_TYPES_STRING, bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        {"string longer than the input", UA_TYPES_STRING, bytes({0x05, 0, 0, 0, 'a'})},
        {"NodeId encoding 6", UA_TYPES_NODEID, bytes({0x06, 0, 0})},
        {"NodeId with ExpandedNodeId flags", UA_TYPES_NODEID, bytes({0x40, 0x01, 0, 0, 0, 0})},
        {"Variant type 26", UA_TYPES_VARIANT, bytes({0x1A, 0})},
        {"Variant array of nothing", UA_TYPES_VARIANT, bytes({0x80, 0, 0, 0, 0})},
        {"Variant dimensions on a scalar", UA_TYPES_VARIANT, bytes({0x46, 0, 0, 0, 0})},
        {"array longer than the input", UA_TYPES_VARIANT, bytes({0x86, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0})},
        {"array length below -1", UA_TYPES_VARIANT, bytes({0x8C, 0xFE, 0xFF, 0xFF, 0xFF})},
        // Dimensions must be given and multiply to the array length (two Int32 elements here).
        {"empty dimensions", UA_TYPES_VARIANT, bytes({0xC6, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0})},
        {"null dimensions", UA_TYPES_VARIANT, bytes({0xC6, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"dimensions 2x2 for two elements", UA_TYPES_VARIANT,
         bytes({0xC6, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0})},
        {"dimensions 1x0 for two elements", UA_TYPES_VARIANT,
         bytes({0xC6, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0})},
        {"dimensions whose product overflows", UA_TYPES_VARIANT,
         bytes({0xC6, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 2, 0, 0, 0})},
        {"ExtensionObject encoding 3", UA_TYPES_EXTENSIONOBJECT, bytes({0x00, 0x00, 0x03})},
        {"known body longer than the input", UA_TYPES_EXTENSIONOBJECT, bytes({0x01, 0x00, 0x74, 0x02, 0x01, 0x40, 0, 0, 0, 0})},
        {"known body that is too short", UA_TYPES_EXTENSIONOBJECT, bytes({0x01, 0x00, 0x74, 0x02, 0x01, 0x01, 0, 0, 0, 0})},
        {"LocalizedText without its text", UA_TYPES_LOCALIZEDTEXT, bytes({0x02})},
        {"DataValue without its status", UA_TYPES_DATAVALUE, bytes({0x02, 0x00})},
        {"truncated structure", UA_TYPES_READREQUEST, bytes({0x00})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const UA_DataType *t = type(c.typeIndex);
        // The count is taken before the target is allocated and again after it is deleted, so that
        // the target itself drops out and only blocks left by the failed decoding would remain.
        long before = heapBlocksInUse();
        void *v = UA_new(t);
        UA_StatusCode res = decode(c.input, v, t);
        // One flag gathers the result for the whole value, so a failure is reported once and not
        // for each byte. The loop covers the full memSize, so padding inside the struct must be
        // zero as well.
        bool cleared = true;
        for (size_t i = 0; i < t->memSize; ++i)
            cleared = cleared && static_cast<const UA_Byte *>(v)[i] == 0;
        UA_delete(v, t);
        // Read before the checks below, since a failing EXPECT may allocate for its message and
        // spoil the count.
        long after = heapBlocksInUse();
        EXPECT_EQ(res, UA_STATUSCODE_BADDECODINGERROR);
        EXPECT_TRUE(cleared) << "the output is cleared";
        EXPECT_EQ(after, before) << "nothing leaks";
    }
}

// Puts `levels` copies of the wrapper byte before the innermost value: nested(2, 0x18, {0x00})
// gives 18 18 00, two Variants around an empty one. `levels` must not be negative, as it is cast
// to an unsigned size.
std::vector<UA_Byte> nested(int levels, UA_Byte wrapper, std::vector<UA_Byte> inner) {
    std::vector<UA_Byte> v(static_cast<size_t>(levels), wrapper);
    v.insert(v.end(), inner.begin(), inner.end());
    return v;
}

TEST(Binary, NestingAndAllocationAreBounded) {
    UA_Variant v;
    // Variants in Variants: within the bound, then one level too deep.
    ASSERT_EQ(decode(nested(UA_DECODEBINARY_MAXDEPTH - 1, 0x18, bytes({0x00})), &v, type(UA_TYPES_VARIANT)),
              UA_STATUSCODE_GOOD);
    UA_Variant_clear(&v);
    EXPECT_EQ(decode(nested(UA_DECODEBINARY_MAXDEPTH, 0x18, bytes({0x00})), &v, type(UA_TYPES_VARIANT)),
              UA_STATUSCODE_BADDECODINGERROR);
    // A decoder that recursed once for each byte here could use up its stack, so the refusal has
    // to come at the depth limit and not at the end of the input.
    EXPECT_EQ(decode(nested(100000, 0x18, bytes({0x00})), &v, type(UA_TYPES_VARIANT)), UA_STATUSCODE_BADDECODINGERROR);
    UA_DiagnosticInfo d;
    // DiagnosticInfo nests by a member of its own type and not through Variants, so its depth
    // needs a check of its own.
    EXPECT_EQ(decode(nested(100000, 0x40, bytes({0x00})), &d, type(UA_TYPES_DIAGNOSTICINFO)),
              UA_STATUSCODE_BADDECODINGERROR);
    UA_DecodeBinaryOptions shallow = {};
    // Three wrappers and the inner value make four levels, one more than the caller's limit of 3,
    // so the limit counts in the same way as the built-in one.
    shallow.maxDepth = 3;
    EXPECT_EQ(decode(nested(3, 0x18, bytes({0x00})), &v, type(UA_TYPES_VARIANT), &shallow),
              UA_STATUSCODE_BADDECODINGERROR);

    // A million empty Variants announced in five bytes are refused before anything is allocated.
    long before = heapBlocksInUse();
    // After the announced count only one byte is left, while even an empty Variant takes a byte of
    // its own. Comparing the count with the bytes left is therefore enough to refuse it.
    EXPECT_EQ(decode(bytes({0x98, 0x40, 0x42, 0x0F, 0x00, 0x00}), &v, type(UA_TYPES_VARIANT)),
              UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(heapBlocksInUse(), before);

    // The allocation bound counts every block of the value.
    std::vector<UA_Byte> big = bytes({0x8C, 0x10, 0, 0, 0});
    for (int i = 0; i < 16; ++i) {
        std::vector<UA_Byte> s = bytes({0x40, 0, 0, 0});
        // Each string is its four-byte length, 0x40 = 64, followed by 64 characters, so resizing
        // to 4 + 64 fills in exactly the announced text.
        s.resize(4 + 64, 'x');
        big.insert(big.end(), s.begin(), s.end());
    }
    UA_DecodeBinaryOptions tight = {};
    // Room for the 16 texts alone, 1024 bytes. It fails because the array of UA_String that refers
    // to them is charged as well.
    tight.maxAllocation = 16 * 64;
    EXPECT_EQ(decode(big, &v, type(UA_TYPES_VARIANT), &tight), UA_STATUSCODE_BADDECODINGERROR);
    // Exactly what the value needs: with a UA_String of 16 bytes that is 1024 + 256 = 1280.
    // Success at this number shows that the bound is inclusive and that nothing beyond these
    // blocks is charged.
    tight.maxAllocation = 16 * 64 + 16 * sizeof(UA_String);
    ASSERT_EQ(decode(big, &v, type(UA_TYPES_VARIANT), &tight), UA_STATUSCODE_GOOD);
    EXPECT_EQ(v.arrayLength, 16u);
    UA_Variant_clear(&v);
}

// The response mixes what a decoder allocates for: a string, a structure with a string inside, an
// array of numbers, and text in the header. It is returned by value with its pointers, so the
// caller owns the blocks and has to clear it.
UA_ReadResponse sampleResponse() {
    UA_ReadResponse r;
    UA_ReadResponse_init(&r);
    r.responseHeader.timestamp = UA_DateTime_now();
    r.results = static_cast<UA_DataValue *>(UA_Array_new(3, type(UA_TYPES_DATAVALUE)));
    r.resultsSize = 3;
    UA_String s = UA_STRING(const_cast<char *>("text"));
    // Copied because `s` points at a literal and lives only in this function, while the response
    // has to own what its clearing frees.
    UA_Variant_setScalarCopy(&r.results[0].value, &s, type(UA_TYPES_STRING));
    r.results[0].hasValue = true;
    UA_BuildInfo bi;
    UA_BuildInfo_init(&bi);
    bi.productUri = UA_STRING(const_cast<char *>("urn:p"));
    UA_Variant_setScalarCopy(&r.results[1].value, &bi, type(UA_TYPES_BUILDINFO));
    r.results[1].hasValue = true;
    r.results[1].hasSourceTimestamp = true;
    UA_Double d[4] = {1, 2, 3, 4};
    UA_Variant_setArrayCopy(&r.results[2].value, d, 4, type(UA_TYPES_DOUBLE));
    r.results[2].hasValue = true;
    // This text comes before the results on the wire, so a decoding that fails in the results
    // already has a block to give back.
    r.responseHeader.serviceDiagnostics.hasAdditionalInfo = true;
    r.responseHeader.serviceDiagnostics.additionalInfo = UA_STRING_ALLOC("why");
    return r;
}

TEST(Binary, TruncatedInputAndFailedAllocationsLeakNothing) {
    UA_ReadResponse r = sampleResponse();
    std::vector<UA_Byte> enc = encode(&r, type(UA_TYPES_READRESPONSE));
    UA_ReadResponse_clear(&r);
    long before = heapBlocksInUse();
    // Every proper prefix is tried, from no bytes to all but the last. `out` is not cleared
    // afterwards, because a failed decoding leaves a value that owns nothing.
    for (size_t n = 0; n < enc.size(); ++n) {
        std::vector<UA_Byte> prefix(enc.begin(), enc.begin() + static_cast<long>(n));
        UA_ReadResponse out;
        EXPECT_EQ(decode(prefix, &out, type(UA_TYPES_READRESPONSE)), UA_STATUSCODE_BADDECODINGERROR) << n;
    }
    EXPECT_EQ(heapBlocksInUse(), before);

    bool succeeded = false;
    // The point of failure moves one allocation further each round until the decoding gets
    // through, so every allocation on the way is made to fail in turn. The limit of 200 only keeps
    // the loop from running on if it never succeeds.
    for (long n = 0; !succeeded && n < 200; ++n) {
        UA_ReadResponse out;
        failAllocationsAfter(n);
        UA_StatusCode res = decode(enc, &out, type(UA_TYPES_READRESPONSE));
        // Switched off before anything else runs, as the checks below may need memory themselves.
        stopFailingAllocations();
        if (res == UA_STATUSCODE_GOOD) {
            succeeded = true;
            UA_ReadResponse_clear(&out);
        } else {
            // The status has to say out of memory: the input is valid, so a decoding error would
            // blame the wrong thing.
            EXPECT_EQ(res, UA_STATUSCODE_BADOUTOFMEMORY) << n;
        }
        EXPECT_EQ(heapBlocksInUse(), before) << n;
    }
    // Without this the loop could end at its limit with later allocations untried and still look
    // like a pass.
    EXPECT_TRUE(succeeded);
}

// A publish response whose data changes carry scalars of fixed-size types (into the arena) and of other
// kinds (heap blocks as always), with an event's Double field beside them.
UA_PublishResponse arenaSample() {
    UA_PublishResponse r;
    UA_PublishResponse_init(&r);
    r.subscriptionId = 7;
    r.notificationMessage.sequenceNumber = 3;
    // Built apart and handed to the first ExtensionObject at the end, so clearing the response
    // frees it. The event list is handled likewise.
    auto *dcn = UA_DataChangeNotification_new();
    const UA_Double d = 1.5, arr[2] = {1, 2};
    const UA_Boolean b = true;
    const UA_Int64 i64 = -5;
    const UA_Guid g = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const UA_StatusCode sc = UA_STATUSCODE_BADTIMEOUT;
    const UA_Byte by = 7;
    const UA_String s = UA_STRING_STATIC("s");
    struct Scalar {
        const void *p;
        size_t type;
    };
    // Byte before Int64 and Guid: the arena pads them to their alignment.
    const Scalar scalars[] = {{&d, UA_TYPES_DOUBLE},  {&b, UA_TYPES_BOOLEAN}, {&by, UA_TYPES_BYTE},
                              {&i64, UA_TYPES_INT64}, {&g, UA_TYPES_GUID},    {&sc, UA_TYPES_STATUSCODE},
                              {&s, UA_TYPES_STRING}};
    // One item more than the scalars: the last data change holds an array, which stays on the heap
    // even though its elements are of a fixed size. That makes eight items, of which the first six
    // may go to the arena.
    const size_t n = std::size(scalars) + 1;
    dcn->monitoredItems =
        static_cast<UA_MonitoredItemNotification *>(UA_Array_new(n, type(UA_TYPES_MONITOREDITEMNOTIFICATION)));
    dcn->monitoredItemsSize = n;
    for (size_t i = 0; i < n; ++i) {
        UA_MonitoredItemNotification &m = dcn->monitoredItems[i];
        m.clientHandle = static_cast<UA_UInt32>(i + 1);
        m.value.hasValue = true;
        m.value.hasSourceTimestamp = true;
        // A different timestamp and handle for each item make swapped or shifted items show up as
        // unequal.
        m.value.sourceTimestamp = 1000 + static_cast<UA_DateTime>(i);
        if (i < std::size(scalars))
            UA_Variant_setScalarCopy(&m.value.value, scalars[i].p, type(scalars[i].type));
        else
            UA_Variant_setArrayCopy(&m.value.value, arr, 2, type(UA_TYPES_DOUBLE));
    }
    auto *enl = UA_EventNotificationList_new();
    enl->events = static_cast<UA_EventFieldList *>(UA_Array_new(1, type(UA_TYPES_EVENTFIELDLIST)));
    enl->eventsSize = 1;
    enl->events[0].eventFields = static_cast<UA_Variant *>(UA_Array_new(1, type(UA_TYPES_VARIANT)));
    enl->events[0].eventFieldsSize = 1;
    UA_Variant_setScalarCopy(&enl->events[0].eventFields[0], &d, type(UA_TYPES_DOUBLE));
    r.notificationMessage.notificationData =
        static_cast<UA_ExtensionObject *>(UA_Array_new(2, type(UA_TYPES_EXTENSIONOBJECT)));
    r.notificationMessage.notificationDataSize = 2;
    UA_ExtensionObject *eo = r.notificationMessage.notificationData;
    eo[0].encoding = UA_EXTENSIONOBJECT_DECODED;
    // Type and data pointer are set by hand, which gives the block to the ExtensionObject; neither
    // `dcn` nor `enl` may be freed on its own after this.
    eo[0].content.decoded = {type(UA_TYPES_DATACHANGENOTIFICATION), dcn};
    eo[1].encoding = UA_EXTENSIONOBJECT_DECODED;
    eo[1].content.decoded = {type(UA_TYPES_EVENTNOTIFICATIONLIST), enl};
    return r;
}

// Has to follow the scalar list in arenaSample: a fixed-size type added there, or one placed after
// the String, changes the expected numbers in the test below.
constexpr size_t kArenaScalars = 6; // the sample's data changes of fixed-size scalar types, first in order

TEST(Binary, PublishResponseScalarsGoToTheArena) {
    UA_PublishResponse r = arenaSample();
    const std::vector<UA_Byte> enc = encode(&r, type(UA_TYPES_PUBLISHRESPONSE));
    const long before = heapBlocksInUse();

    // Without an arena: every scalar its own block.
    UA_PublishResponse plain;
    ASSERT_EQ(decode(enc, &plain, type(UA_TYPES_PUBLISHRESPONSE)), UA_STATUSCODE_GOOD);
    // The number of heap blocks one decoded response holds. The cases below are measured against
    // it, one block fewer for each scalar the arena takes.
    const long plainBlocks = heapBlocksInUse() - before;
    UA_PublishResponse_clear(&plain);

    struct Case {
        const char *name;
        size_t arenaBytes;
        size_t inArena; // leading fixed-size scalars that fit
    };
    // Ten bytes are 8 + 1 + 1, used up by the Double, Boolean and Byte. The Int64 that follows
    // would start at the aligned offset 16 and end at 24, so it goes to the heap, and so do the
    // later ones. All six need 44 bytes with the padding, well within the size of the encoding.
    const Case cases[] = {
        {"room for all", enc.size(), kArenaScalars},
        {"room for the Double, Boolean and Byte", 10, 3},
        {"no room", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // At least one byte is allocated so that the block has a real address even in the case
        // without room; the arena is still told its size is 0.
        std::vector<UA_Byte> block(std::max<size_t>(c.arenaBytes, 1));
        // Taken after the block exists, so the block itself is not counted as part of the decoded
        // value.
        const long base = heapBlocksInUse();
        UA_DecodeArena arena{block.data(), c.arenaBytes, 0};
        UA_DecodeBinaryOptions opts{};
        opts.arena = &arena;
        UA_PublishResponse out;
        ASSERT_EQ(decode(enc, &out, type(UA_TYPES_PUBLISHRESPONSE), &opts), UA_STATUSCODE_GOOD);
        EXPECT_TRUE(UA_equal(&out, &r, type(UA_TYPES_PUBLISHRESPONSE)));
        EXPECT_EQ(heapBlocksInUse() - base, plainBlocks - static_cast<long>(c.inArena));
        EXPECT_LE(arena.used, c.arenaBytes);
        auto *dcn =
            static_cast<UA_DataChangeNotification *>(out.notificationMessage.notificationData[0].content.decoded.data);
        for (size_t i = 0; i < dcn->monitoredItemsSize; ++i) {
            const UA_Variant &v = dcn->monitoredItems[i].value.value;
            const auto *p = static_cast<const UA_Byte *>(v.data);
            const bool inBlock = p >= block.data() && p < block.data() + block.size();
            // Checks both directions: the leading scalars that fit must lie in the block, and
            // everything else, the String and the array included, must not.
            EXPECT_EQ(inBlock, i < c.inArena) << i;
            // Data within the arena is marked as not to be freed, because clearing the Variant
            // would otherwise pass an address inside the block to free.
            EXPECT_EQ(v.storageType, i < c.inArena ? UA_VARIANT_DATA_NODELETE : UA_VARIANT_DATA) << i;
            if (inBlock) {
                // A scalar is aligned to its own size, at most 8: a StatusCode to 4, an Int64 to
                // 8, and a Guid of 16 bytes also to 8.
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % std::min<size_t>(v.type->memSize, 8), 0u) << i;
            }
        }
        // The event's field is not a data change: its own block.
        auto *enl =
            static_cast<UA_EventNotificationList *>(out.notificationMessage.notificationData[1].content.decoded.data);
        EXPECT_EQ(enl->events[0].eventFields[0].storageType, UA_VARIANT_DATA);
        // A copy owns its data and outlives the block.
        UA_PublishResponse copy;
        ASSERT_EQ(UA_PublishResponse_copy(&out, &copy), UA_STATUSCODE_GOOD);
        UA_PublishResponse_clear(&out);
        // The copy puts the arena's scalars into heap blocks of their own, so it holds as many
        // blocks as the decoding without an arena, whatever had fitted into the block.
        EXPECT_EQ(heapBlocksInUse() - base, plainBlocks) << "the copy's blocks only";
        // Overwriting the block makes any pointer that the copy might still have into it show up
        // as a difference in the comparison.
        std::fill(block.begin(), block.end(), 0xEE);
        EXPECT_TRUE(UA_equal(&copy, &r, type(UA_TYPES_PUBLISHRESPONSE)));
        UA_PublishResponse_clear(&copy);
        EXPECT_EQ(heapBlocksInUse(), base);
    }

    // The allocation bound charges arena bytes as it does heap blocks: the least bound that decodes is the same.
    auto leastBound = [&](UA_DecodeArena *arena) {
        // Tries each bound in turn and returns the first that lets the decoding through, or 0 if
        // none below 4096 does. It starts at 1 because 0 is what the options hold when a test sets
        // no bound.
        for (size_t bound = 1; bound < 4096; ++bound) {
            UA_DecodeBinaryOptions opts{};
            opts.maxAllocation = bound;
            opts.arena = arena;
            // Earlier tries have used up part of the arena, and without the reset later scalars
            // would move to the heap and the two searches would no longer compare like with like.
            if (arena) arena->used = 0;
            UA_PublishResponse out;
            if (decode(enc, &out, type(UA_TYPES_PUBLISHRESPONSE), &opts) == UA_STATUSCODE_GOOD) {
                UA_PublishResponse_clear(&out);
                return bound;
            }
        }
        return size_t{0};
    };
    std::vector<UA_Byte> block(enc.size());
    UA_DecodeArena arena{block.data(), block.size(), 0};
    const long start = heapBlocksInUse();
    const size_t bound = leastBound(nullptr);
    // Rules out the 0 that means no bound was found, as two failed searches would also be equal.
    EXPECT_GT(bound, 0u);
    EXPECT_EQ(leastBound(&arena), bound);
    EXPECT_EQ(heapBlocksInUse(), start);

    // Failed allocations and truncated input part way through leave nothing behind.
    bool succeeded = false;
    for (long n = 0; !succeeded && n < 200; ++n) {
        // Each round starts with an empty arena, so the same scalars land in it every time and
        // only the failing heap allocation changes.
        arena.used = 0;
        UA_DecodeBinaryOptions opts{};
        opts.arena = &arena;
        UA_PublishResponse out;
        failAllocationsAfter(n);
        const UA_StatusCode res = decode(enc, &out, type(UA_TYPES_PUBLISHRESPONSE), &opts);
        stopFailingAllocations();
        if (res == UA_STATUSCODE_GOOD) {
            succeeded = true;
            UA_PublishResponse_clear(&out);
        } else {
            EXPECT_EQ(res, UA_STATUSCODE_BADOUTOFMEMORY) << n;
        }
        EXPECT_EQ(heapBlocksInUse(), start) << n;
    }
    EXPECT_TRUE(succeeded);
    for (size_t n = 0; n < enc.size(); ++n) {
        // The prefixes cut the input before, inside and after the scalars bound for the arena;
        // rewinding makes each one start from the same state.
        arena.used = 0;
        UA_DecodeBinaryOptions opts{};
        opts.arena = &arena;
        std::vector<UA_Byte> prefix(enc.begin(), enc.begin() + static_cast<long>(n));
        UA_PublishResponse out;
        EXPECT_EQ(decode(prefix, &out, type(UA_TYPES_PUBLISHRESPONSE), &opts), UA_STATUSCODE_BADDECODINGERROR) << n;
    }
    EXPECT_EQ(heapBlocksInUse(), start);
    UA_PublishResponse_clear(&r);
}

// `buf` is the window the encoder writes to and `all` collects what has passed through it. Five
// bytes are fewer than a Double or a timestamp takes, so such values have to be split between
// chunks.
struct Chunks {
    std::vector<UA_Byte> all;
    UA_Byte buf[5];
};

// Called by the encoder when it needs more room. It saves what was written, from the start of the
// buffer to `*pos`, and then hands the same buffer back as empty. Going by `*pos` and not by the
// buffer's size keeps the result right if a chunk is left partly filled.
UA_StatusCode nextChunk(void *handle, UA_Byte **pos, const UA_Byte **end) {
    auto *c = static_cast<Chunks *>(handle);
    c->all.insert(c->all.end(), c->buf, *pos);
    *pos = c->buf;
    *end = c->buf + sizeof c->buf;
    return UA_STATUSCODE_GOOD;
}

TEST(Binary, StreamingFormsAndGivenBuffers) {
    UA_ReadResponse r = sampleResponse();
    std::vector<UA_Byte> whole = encode(&r, type(UA_TYPES_READRESPONSE));

    // Chunks of five bytes through the exchange callback give the same bytes.
    Chunks c;
    UA_Byte *pos = c.buf;
    const UA_Byte *end = c.buf + sizeof c.buf;
    ASSERT_EQ(UA_encodeBinaryInternal(&r, type(UA_TYPES_READRESPONSE), &pos, &end, nextChunk, &c), UA_STATUSCODE_GOOD);
    // The callback runs only when room is needed, so the bytes of the last chunk are still in the
    // buffer and have to be added by hand.
    c.all.insert(c.all.end(), c.buf, pos);
    EXPECT_EQ(c.all, whole);

    // A given buffer: filled and its length set, or refused when too small.
    std::vector<UA_Byte> room(whole.size() + 10);
    UA_ByteString given = {room.size(), room.data()};
    ASSERT_EQ(UA_encodeBinary(&r, type(UA_TYPES_READRESPONSE), &given), UA_STATUSCODE_GOOD);
    EXPECT_EQ(given.length, whole.size());
    EXPECT_EQ(std::vector<UA_Byte>(room.begin(), room.begin() + static_cast<long>(whole.size())), whole);
    // One byte short is the tightest buffer that has to be refused.
    UA_ByteString small = {whole.size() - 1, room.data()};
    EXPECT_EQ(UA_encodeBinary(&r, type(UA_TYPES_READRESPONSE), &small), UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);

    // Offsets: decode one value after another from a stream.
    std::vector<UA_Byte> two = whole;
    two.insert(two.end(), whole.begin(), whole.end());
    UA_ByteString in = {two.size(), two.data()};
    size_t offset = 0;
    for (int i = 0; i < 2; ++i) {
        UA_ReadResponse out;
        // This form accepts bytes after the value and moves `offset` past what it has read, which
        // UA_decodeBinary would refuse as left over. The second round starts where the first one
        // ended.
        ASSERT_EQ(UA_decodeBinaryInternal(&in, &offset, &out, type(UA_TYPES_READRESPONSE), nullptr), UA_STATUSCODE_GOOD);
        EXPECT_TRUE(UA_ReadResponse_equal(&out, &r));
        UA_ReadResponse_clear(&out);
    }
    EXPECT_EQ(offset, two.size());
    UA_ReadResponse_clear(&r);
}

// The one-pass encoding into a growing buffer gives the bytes of the encoding into a buffer of the size the
// size pass computes, also where the buffer grows inside an ExtensionObject whose length is written last.
TEST(Binary, OnePassEncodingMatchesTheSizedEncoding) {
    UA_ReadResponse r;
    UA_ReadResponse_init(&r);
    constexpr size_t kValues = 1000;
    r.results = static_cast<UA_DataValue *>(UA_Array_new(kValues, type(UA_TYPES_DATAVALUE)));
    r.resultsSize = kValues;
    for (size_t i = 0; i < kValues; i++) {
        UA_DataValue &dv = r.results[i];
        dv.hasValue = true;
        // Lengths run from 0 to 36 and the letter changes with the index, for instance "ooo" for
        // 40. The uneven sizes spread the points where a growing buffer could run out over
        // different fields.
        const std::string text(i % 37, static_cast<char>('a' + i % 26));
        // Every third value is a structure in an ExtensionObject, whose length stands before a
        // body of varying size; these are the places where growing in mid-body matters.
        if (i % 3 == 0) {
            UA_EUInformation eu;
            UA_EUInformation_init(&eu);
            eu.namespaceUri = UA_String_fromChars(text.c_str());
            eu.unitId = static_cast<UA_Int32>(i);
            eu.displayName = UA_LOCALIZEDTEXT_ALLOC("en", text.c_str());
            UA_ExtensionObject eo;
            UA_ExtensionObject_init(&eo);
            UA_ExtensionObject_setValueCopy(&eo, &eu, type(UA_TYPES_EUINFORMATION));
            UA_Variant_setScalarCopy(&dv.value, &eo, type(UA_TYPES_EXTENSIONOBJECT));
            // The response received deep copies, so the two sources are freed here in each round.
            UA_ExtensionObject_clear(&eo);
            UA_EUInformation_clear(&eu);
        } else {
            UA_String str = UA_String_fromChars(text.c_str());
            UA_Variant_setScalarCopy(&dv.value, &str, type(UA_TYPES_STRING));
            UA_String_clear(&str);
        }
    }
    const size_t size = UA_calcSizeBinary(&r, type(UA_TYPES_READRESPONSE));
    // Guards the sample itself: if it became small, the growing buffer might not have to grow and
    // the comparison would prove little.
    ASSERT_GT(size, 16u * 1024);
    std::vector<UA_Byte> sized(size);
    UA_ByteString given = {sized.size(), sized.data()};
    ASSERT_EQ(UA_encodeBinary(&r, type(UA_TYPES_READRESPONSE), &given), UA_STATUSCODE_GOOD);
    ASSERT_EQ(given.length, size);
    // `encode` passes a null output and so takes the growing path, while the call above was given
    // a buffer of the computed size.
    EXPECT_EQ(encode(&r, type(UA_TYPES_READRESPONSE)), sized);
    UA_ReadResponse_clear(&r);
}

} // namespace

// Decoding into a bump arena gives the value the heap decoding gives, with every block in the arena (no
// heap block outlives the decode), for every built-in type and the messages a server and a client decode.
TEST(Binary, ArenaDecodingMatchesTheHeapDecodingWithoutHeapBlocks) {
    struct Case {
        std::string name;
        std::vector<UA_Byte> bytes;
        const UA_DataType *type;
    };
    std::vector<Case> cases;
    // The value is encoded at once and only the bytes are kept, so the caller may clear it right
    // after the call.
    auto add = [&](std::string name, const void *p, const UA_DataType *t) {
        cases.push_back({std::move(name), encode(p, t), t});
    };
    // A Variant of every built-in type, as a scalar and as an array, with content where the type has any.
    for (size_t i = 0; i < 25; ++i) {
        void *v = UA_new(&UA_TYPES[i]);
        // These three types share the layout of UA_String, so one assignment serves them all.
        if (i == UA_TYPES_STRING || i == UA_TYPES_BYTESTRING || i == UA_TYPES_XMLELEMENT)
            *static_cast<UA_String *>(v) = UA_STRING_ALLOC("content");
        if (i == UA_TYPES_NODEID) *static_cast<UA_NodeId *>(v) = UA_NODEID_STRING_ALLOC(2, "id");
        if (i == UA_TYPES_EXPANDEDNODEID) {
            auto *e = static_cast<UA_ExpandedNodeId *>(v);
            e->nodeId = UA_NODEID_STRING_ALLOC(2, "id");
            e->namespaceUri = UA_STRING_ALLOC("urn:x");
        }
        if (i == UA_TYPES_QUALIFIEDNAME) *static_cast<UA_QualifiedName *>(v) = UA_QUALIFIEDNAME_ALLOC(1, "q");
        if (i == UA_TYPES_LOCALIZEDTEXT) *static_cast<UA_LocalizedText *>(v) = UA_LOCALIZEDTEXT_ALLOC("en", "t");
        if (i == UA_TYPES_DIAGNOSTICINFO) {
            auto *d = static_cast<UA_DiagnosticInfo *>(v);
            d->hasAdditionalInfo = true;
            d->additionalInfo = UA_STRING_ALLOC("info");
            d->hasInnerDiagnosticInfo = true;
            // One inner level is enough to make the decoder allocate a nested DiagnosticInfo.
            d->innerDiagnosticInfo = UA_DiagnosticInfo_new();
            d->innerDiagnosticInfo->hasSymbolicId = true;
        }
        UA_Variant var;
        if (i != UA_TYPES_VARIANT) {
            UA_Variant_setScalarCopy(&var, v, &UA_TYPES[i]);
            add(std::string("scalar ") + UA_TYPES[i].typeName, &var, type(UA_TYPES_VARIANT));
            UA_Variant_clear(&var);
        }
        void *arr = nullptr;
        // Copies the value as an array of one element, which the Variant then takes over and
        // frees.
        UA_Array_copy(v, 1, &arr, &UA_TYPES[i]);
        UA_Variant_setArray(&var, arr, 1, &UA_TYPES[i]);
        add(std::string("array ") + UA_TYPES[i].typeName, &var, type(UA_TYPES_VARIANT));
        UA_Variant_clear(&var);
        UA_delete(v, &UA_TYPES[i]);
    }
    // A Read request over every kind of NodeId, with an index range and a data encoding.
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    req.requestHeader.authenticationToken = UA_NODEID_GUID(0, UA_Guid_random());
    req.nodesToRead = static_cast<UA_ReadValueId *>(UA_Array_new(4, type(UA_TYPES_READVALUEID)));
    req.nodesToReadSize = 4;
    // An id above 65535 does not fit the short forms, so with the string, Guid and ByteString ids
    // below every full form is present.
    req.nodesToRead[0].nodeId = UA_NODEID_NUMERIC(3, 70000);
    req.nodesToRead[1].nodeId = UA_NODEID_STRING_ALLOC(1, "V12345");
    req.nodesToRead[1].indexRange = UA_STRING_ALLOC("1:2");
    req.nodesToRead[2].nodeId = UA_NODEID_GUID(2, UA_Guid_random());
    req.nodesToRead[2].dataEncoding = UA_QUALIFIEDNAME_ALLOC(0, "Default Binary");
    req.nodesToRead[3].nodeId = UA_NODEID_BYTESTRING_ALLOC(4, "raw");
    for (size_t i = 0; i < 4; ++i) req.nodesToRead[i].attributeId = UA_ATTRIBUTEID_VALUE;
    add("ReadRequest", &req, type(UA_TYPES_READREQUEST));
    UA_ReadRequest_clear(&req);
    UA_ReadResponse resp = sampleResponse(); // a structure in an ExtensionObject, a string, an array
    add("ReadResponse", &resp, type(UA_TYPES_READRESPONSE));
    UA_ReadResponse_clear(&resp);

    // One arena serves all cases, so each use has to end with a reset. What was decoded into it is
    // invalid from then on, and the values are not cleared, because the arena owns their blocks.
    ua::binary_detail::BumpArena arena;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *heap = UA_new(c.type);
        ASSERT_EQ(decode(c.bytes, heap, c.type), UA_STATUSCODE_GOOD);
        UA_ByteString bs = {c.bytes.size(), const_cast<UA_Byte *>(c.bytes.data())};
        // Raw bytes stand in for a value whose type is known only at run time. As they have no
        // cleanup of their own, nothing is freed twice when the arena is reset.
        std::vector<std::byte> out(c.type->memSize);
        const std::vector<std::byte> zero(c.type->memSize);
        // Once to give the arena its first chunk, then counted.
        ASSERT_EQ(ua::binary_detail::decodeBinaryInArena(&bs, out.data(), c.type, nullptr, arena), UA_STATUSCODE_GOOD);
        // The reset keeps the first chunk, and this is what lets the second decoding run without a
        // change in the heap count.
        arena.reset();
        const long before = heapBlocksInUse();
        ASSERT_EQ(ua::binary_detail::decodeBinaryInArena(&bs, out.data(), c.type, nullptr, arena), UA_STATUSCODE_GOOD);
        EXPECT_EQ(heapBlocksInUse(), before);
        EXPECT_TRUE(UA_equal(heap, out.data(), c.type));
        EXPECT_EQ(encode(out.data(), c.type), c.bytes);
        arena.reset();
        // Every truncation fails, leaves the target zeroed and holds no heap block.
        for (size_t n = 0; n < c.bytes.size(); ++n) {
            UA_ByteString prefix = {n, const_cast<UA_Byte *>(c.bytes.data())};
            EXPECT_NE(ua::binary_detail::decodeBinaryInArena(&prefix, out.data(), c.type, nullptr, arena),
                      UA_STATUSCODE_GOOD)
                << n;
            // Compares all memSize bytes with zero, so no pointer into the arena may remain after
            // a failure, even though the next reset reclaims the blocks.
            EXPECT_EQ(out, zero) << n;
            arena.reset();
        }
        EXPECT_EQ(heapBlocksInUse(), before);
        // Bytes left over are refused.
        std::vector<UA_Byte> longer = c.bytes;
        longer.push_back(0);
        UA_ByteString lb = {longer.size(), longer.data()};
        EXPECT_EQ(ua::binary_detail::decodeBinaryInArena(&lb, out.data(), c.type, nullptr, arena),
                  UA_STATUSCODE_BADDECODINGERROR);
        arena.reset();
        UA_delete(heap, c.type);
    }
}

// Values larger than the arena's first chunk go to further chunks and decode all the same.
TEST(Binary, ArenaDecodingGrowsPastItsFirstChunk) {
    std::vector<UA_String> strings;
    for (int i = 0; i < 3000; ++i) strings.push_back(UA_STRING_ALLOC(("string number " + std::to_string(i)).c_str()));
    UA_Variant v;
    // The Variant borrows the vector's storage, so it is not cleared; the strings are freed one by
    // one at the end.
    UA_Variant_setArray(&v, strings.data(), strings.size(), type(UA_TYPES_STRING));
    std::vector<UA_Byte> enc = encode(&v, type(UA_TYPES_VARIANT));
    ua::binary_detail::BumpArena arena;
    // The second round decodes into an arena that has already grown and been reset, so the reuse
    // of several chunks is tried as well.
    for (int round = 0; round < 2; ++round) {
        UA_Variant out;
        UA_ByteString bs = {enc.size(), enc.data()};
        ASSERT_EQ(ua::binary_detail::decodeBinaryInArena(&bs, &out, type(UA_TYPES_VARIANT), nullptr, arena),
                  UA_STATUSCODE_GOOD);
        EXPECT_TRUE(UA_equal(&v, &out, type(UA_TYPES_VARIANT)));
        arena.reset();
    }
    for (UA_String &s : strings) UA_String_clear(&s);
}

// Scalars of the fixed-size types are read in place in a Read's results: a Boolean's byte other than 0 and
// 1 still comes out as true, and a cut scalar fails, on the heap and in an arena alike.
TEST(Binary, FixedSizeScalarsOfReadResultsDecodeAlikeOnTheHeapAndInAnArena) {
    UA_ReadResponse r;
    UA_ReadResponse_init(&r);
    r.results = static_cast<UA_DataValue *>(UA_Array_new(2, type(UA_TYPES_DATAVALUE)));
    r.resultsSize = 2;
    UA_Boolean b = true;
    UA_Variant_setScalarCopy(&r.results[0].value, &b, type(UA_TYPES_BOOLEAN));
    r.results[0].hasValue = true;
    UA_Guid g = UA_Guid_random();
    UA_Variant_setScalarCopy(&r.results[1].value, &g, type(UA_TYPES_GUID));
    r.results[1].hasValue = true;
    std::vector<UA_Byte> enc = encode(&r, type(UA_TYPES_READRESPONSE));
    // The Boolean's byte: before the second result (mask, encoding byte, Guid) and the diagnostics length.
    const size_t at = enc.size() - 4 - 18 - 1;
    // Confirms the computed position before changing it: the Variant's type byte for a Boolean,
    // then its value true. If the layout changed, the test would stop here and not damage some
    // other byte.
    ASSERT_EQ(enc[at - 1], 0x01);
    ASSERT_EQ(enc[at], 0x01);
    enc[at] = 0x07;

    ua::binary_detail::BumpArena arena;
    UA_ByteString bs = {enc.size(), enc.data()};
    for (bool inArena : {false, true}) {
        SCOPED_TRACE(inArena ? "arena" : "heap");
        UA_ReadResponse out;
        const UA_StatusCode res =
            inArena ? ua::binary_detail::decodeBinaryInArena(&bs, &out, type(UA_TYPES_READRESPONSE), nullptr, arena)
                    : decode(enc, &out, type(UA_TYPES_READRESPONSE));
        ASSERT_EQ(res, UA_STATUSCODE_GOOD);
        ASSERT_EQ(out.resultsSize, 2u);
        UA_Byte stored = 0xFF;
        // Read as a raw byte because a bool holding anything but 0 or 1 must not be read as a
        // bool. The decoder has to store exactly 1, not the 7 it was sent.
        std::memcpy(&stored, out.results[0].value.data, 1);
        EXPECT_EQ(stored, 1);
        EXPECT_TRUE(UA_equal(&out.results[1].value, &r.results[1].value, type(UA_TYPES_VARIANT)));
        // Only the heap value is cleared; in the other pass the reset below takes all the blocks
        // back.
        if (!inArena) UA_ReadResponse_clear(&out);
        arena.reset();
        // Cut inside the Guid.
        UA_ByteString cut = {enc.size() - 4 - 8, enc.data()};
        const UA_StatusCode cutRes =
            inArena ? ua::binary_detail::decodeBinaryInArena(&cut, &out, type(UA_TYPES_READRESPONSE), nullptr, arena)
                    : UA_decodeBinary(&cut, &out, type(UA_TYPES_READRESPONSE), nullptr);
        EXPECT_EQ(cutRes, UA_STATUSCODE_BADDECODINGERROR);
        arena.reset();
    }
    UA_ReadResponse_clear(&r);
}

// The decoder reuses the small blocks that values freed through the stack: a block is never handed out for
// more bytes than it holds, also when it came from the caller's own malloc of an odd size, and a thread's kept
// blocks are freed when it ends.
TEST(Binary, ReusedBlocksHoldWhatTheyAreGivenForAndGoWithTheirThread) {
    const long before = heapBlocksInUse();
    // Each block is as large as asked for and no larger, then goes to the library through
    // UA_String_clear. From there the decoder may take it up again in the loop below.
    for (size_t size = 1; size <= 300; ++size) {
        UA_String s{size, static_cast<UA_Byte *>(std::malloc(size))};
        ASSERT_NE(s.data, nullptr);
        std::memset(s.data, 'x', size);
        UA_String_clear(&s);
    }
    for (size_t length = 1; length <= 300; ++length) {
        std::string text(length, 'y');
        UA_String s{length, reinterpret_cast<UA_Byte *>(text.data())};
        std::vector<UA_Byte> enc = encode(&s, type(UA_TYPES_STRING));
        UA_String out;
        ASSERT_EQ(decode(enc, &out, type(UA_TYPES_STRING)), UA_STATUSCODE_GOOD);
        // A block reused for a longer text than it can hold would show here, even where the copied
        // bytes still happened to compare equal.
        EXPECT_GE(malloc_usable_size(out.data), length) << length;
        EXPECT_EQ(std::memcmp(out.data, text.data(), length), 0) << length;
        UA_String_clear(&out);
    }
    EXPECT_EQ(heapBlocksInUse(), before);

    UA_ReadResponse r = sampleResponse();
    const std::vector<UA_Byte> enc = encode(&r, type(UA_TYPES_READRESPONSE));
    UA_ReadResponse_clear(&r);
    auto decodeAndFree = [&enc] {
        // From the second round on, the decoder can draw on blocks that the earlier rounds freed
        // in the same thread.
        for (int i = 0; i < 10; ++i) {
            UA_ReadResponse out;
            EXPECT_EQ(decode(enc, &out, type(UA_TYPES_READRESPONSE)), UA_STATUSCODE_GOOD);
            UA_ReadResponse_clear(&out);
        }
    };
    std::thread(decodeAndFree).join(); // whatever a first thread allocates once
    const long withThreads = heapBlocksInUse();
    std::thread(decodeAndFree).join();
    // Blocks kept by the second thread and not freed at its end would push the count above what
    // the first thread left behind.
    EXPECT_EQ(heapBlocksInUse(), withThreads);
}
