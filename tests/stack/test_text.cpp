// Text forms: node ids, names, GUIDs, index ranges, dates, Base64 and formatting.
#include <gtest/gtest.h>

#include <string>

#include <ua/ua.h>

namespace {

// Wraps the text without copying it. The characters must outlive the result, and the result must
// not be cleared, since it owns no memory. The const_cast only satisfies the parameter type of
// UA_STRING.
UA_String S(const char *s) { return UA_STRING(const_cast<char *>(s)); }

// An empty string may have no usable data pointer, so the length is tested first.
std::string text(const UA_String &s) { return s.length ? std::string(reinterpret_cast<char *>(s.data), s.length) : ""; }

// Starts from a null string, which makes the print function allocate the text. It is copied and
// released here, so callers have nothing to clear.
template <typename T, typename Print>
std::string printed(const T *value, Print print) {
    UA_String out = UA_STRING_NULL;
    EXPECT_EQ(print(value, &out), UA_STATUSCODE_GOOD);
    std::string s = text(out);
    UA_String_clear(&out);
    return s;
}

TEST(Text, NodeIdsParseAndPrint) {
    struct Case {
        const char *in;
        const char *printed; // nullptr: prints as it was written
    };
    // The rows cover the edges: the largest namespace index and numeric id, an empty string
    // identifier, a string that itself contains a semicolon, and forms that print differently, as
    // ns=0 is dropped and GUID digits become lower case.
    const Case ok[] = {{"i=85", nullptr},
                       {"ns=2;s=Pump.Speed", nullptr},
                       {"ns=0;i=85", "i=85"},
                       {"ns=1;s=a;b=c", nullptr},
                       {"s=", nullptr},
                       {"ns=3;g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", "ns=3;g=72962b91-fa75-4ae6-8d28-b404dc7daf63"},
                       {"ns=65535;i=4294967295", nullptr},
                       {"b=AQID", nullptr}};
    for (const auto &c : ok) {
        SCOPED_TRACE(c.in);
        UA_NodeId id;
        ASSERT_EQ(UA_NodeId_parse(&id, S(c.in)), UA_STATUSCODE_GOOD);
        std::string p = printed(&id, UA_NodeId_print);
        EXPECT_EQ(p, c.printed ? c.printed : c.in);
        UA_NodeId again;
        // Reading the printed text back checks the value and not just its spelling, which matters
        // for the rows that print in another form.
        ASSERT_EQ(UA_NodeId_parse(&again, S(p.c_str())), UA_STATUSCODE_GOOD);
        EXPECT_TRUE(UA_NodeId_equal(&id, &again));
        UA_NodeId_clear(&again);
        UA_NodeId_clear(&id);
    }
    UA_NodeId id;
    ASSERT_EQ(UA_NodeId_parse(&id, S("b=AQID")), UA_STATUSCODE_GOOD);
    EXPECT_EQ(id.identifierType, UA_NODEIDTYPE_BYTESTRING);
    // The four Base64 characters carry the values 0, 16, 8 and 3, six bits each, which regroup
    // into the bytes 1, 2 and 3.
    EXPECT_EQ(text(id.identifier.byteString), std::string("\x01\x02\x03"));
    UA_NodeId_clear(&id);

    // Among these are the first values past 32 and 16 bits, stray spaces, Base64 without its
    // padding, and the nsu prefix, which only expanded node ids accept.
    const char *bad[] = {"", "85", "x=1", "i=", "i=-1", "i=4294967296", "ns=65536;i=1", "ns=;i=1", "ns=1",
                         "i=1 ", " i=1", "g=72962B91", "b=AQI", "nsu=urn:x;i=1"};
    for (const char *b : bad) {
        EXPECT_EQ(UA_NodeId_parse(&id, S(b)), UA_STATUSCODE_BADDECODINGERROR) << b;
        // A failed parse leaves a null id, so nothing has to be cleared and the same variable can
        // be used again.
        EXPECT_TRUE(UA_NodeId_isNull(&id)) << b;
    }
}

TEST(Text, ExpandedNodeIdsCarryServerAndNamespaceUri) {
    UA_ExpandedNodeId e;
    // A semicolon ends the URI, so one inside it is written as %3B. Parsing turns it back into the
    // character and printing escapes it again.
    ASSERT_EQ(UA_ExpandedNodeId_parse(&e, S("svr=3;nsu=urn:a%3Bb;s=tag")), UA_STATUSCODE_GOOD);
    EXPECT_EQ(e.serverIndex, 3u);
    EXPECT_EQ(text(e.namespaceUri), "urn:a;b");
    EXPECT_EQ(text(e.nodeId.identifier.string), "tag");
    EXPECT_EQ(printed(&e, UA_ExpandedNodeId_print), "svr=3;nsu=urn:a%3Bb;s=tag");
    EXPECT_FALSE(UA_ExpandedNodeId_isLocal(&e));
    UA_ExpandedNodeId_clear(&e);

    ASSERT_EQ(UA_ExpandedNodeId_parse(&e, S("ns=4;i=7")), UA_STATUSCODE_GOOD);
    EXPECT_EQ(e.nodeId.namespaceIndex, 4);
    EXPECT_TRUE(UA_ExpandedNodeId_isLocal(&e));
    EXPECT_EQ(printed(&e, UA_ExpandedNodeId_print), "ns=4;i=7");
    UA_ExpandedNodeId_clear(&e);

    ASSERT_EQ(UA_ExpandedNodeId_parse(&e, S("nsu=http://opcfoundation.org/UA/;i=85")), UA_STATUSCODE_GOOD);
    EXPECT_EQ(printed(&e, UA_ExpandedNodeId_print), "nsu=http://opcfoundation.org/UA/;i=85");
    UA_ExpandedNodeId_clear(&e);

    for (const char *b : {"nsu=urn:x", "svr=;i=1", "svr=1;", "svr=4294967296;i=1"})
        EXPECT_EQ(UA_ExpandedNodeId_parse(&e, S(b)), UA_STATUSCODE_BADDECODINGERROR) << b;
}

TEST(Text, QualifiedNamesAndGuids) {
    struct Case {
        const char *in;
        UA_UInt16 ns;
        const char *name;
    };
    // A prefix counts only if it is a number that fits the 16-bit index: 70000:x stays a plain
    // name in namespace 0. Only the first colon separates, so 0:7:x is the name 7:x, and printing
    // must keep its 0: or it would read back as namespace 7.
    const Case cases[] = {{"2:Temperature", 2, "Temperature"}, {"Temperature", 0, "Temperature"},
                          {"a:b", 0, "a:b"},                   {"3:", 3, ""},
                          {"70000:x", 0, "70000:x"},           {"0:Objects", 0, "Objects"},
                          {"0:0:0", 0, "0:0"},                 {"0:7:x", 0, "7:x"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        UA_QualifiedName q;
        ASSERT_EQ(UA_QualifiedName_parse(&q, S(c.in)), UA_STATUSCODE_GOOD);
        EXPECT_EQ(q.namespaceIndex, c.ns);
        EXPECT_EQ(text(q.name), c.name);
        // The printed text reads back as the same name: a namespace-0 name that looks prefixed keeps "0:".
        UA_QualifiedName back;
        ASSERT_EQ(UA_QualifiedName_parse(&back, S(printed(&q, UA_QualifiedName_print).c_str())), UA_STATUSCODE_GOOD);
        EXPECT_EQ(back.namespaceIndex, c.ns);
        EXPECT_EQ(text(back.name), c.name);
        UA_QualifiedName_clear(&back);
        UA_QualifiedName_clear(&q);
    }
    UA_QualifiedName q = UA_QUALIFIEDNAME(5, const_cast<char *>("Pump"));
    EXPECT_EQ(printed(&q, UA_QualifiedName_print), "5:Pump");
    q.namespaceIndex = 0;
    EXPECT_EQ(printed(&q, UA_QualifiedName_print), "Pump");

    UA_Guid g;
    ASSERT_EQ(UA_Guid_parse(&g, S("72962b91-FA75-4ae6-8D28-B404DC7DAF63")), UA_STATUSCODE_GOOD);
    EXPECT_EQ(g.data1, 0x72962B91u);
    EXPECT_EQ(g.data2, 0xFA75);
    EXPECT_EQ(g.data4[7], 0x63);
    EXPECT_EQ(printed(&g, UA_Guid_print), "72962b91-fa75-4ae6-8d28-b404dc7daf63");
    // Rejected in turn: no hyphens, surrounding braces, a character that is no hex digit, and a
    // hyphen in the wrong place.
    for (const char *b : {"72962b91fa754ae68d28b404dc7daf63", "{72962b91-fa75-4ae6-8d28-b404dc7daf63}",
                          "72962b91-fa75-4ae6-8d28-b404dc7daf6g", "72962b91-fa75-4ae6-8d28b-404dc7daf63"})
        EXPECT_EQ(UA_Guid_parse(&g, S(b)), UA_STATUSCODE_BADDECODINGERROR) << b;
}

TEST(Text, NumericRanges) {
    UA_NumericRange r;
    ASSERT_EQ(UA_NumericRange_parse(&r, S("2:5,0:1,7")), UA_STATUSCODE_GOOD);
    ASSERT_EQ(r.dimensionsSize, 3u);
    EXPECT_EQ(r.dimensions[0].min, 2u);
    EXPECT_EQ(r.dimensions[0].max, 5u);
    EXPECT_EQ(r.dimensions[1].max, 1u);
    // A single index is stored as a range whose two ends are equal, and it prints as one number
    // again.
    EXPECT_EQ(r.dimensions[2].min, 7u);
    EXPECT_EQ(r.dimensions[2].max, 7u);
    UA_String printed = UA_STRING_NULL;
    ASSERT_EQ(UA_NumericRange_print(&r, &printed), UA_STATUSCODE_GOOD);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(printed.data), printed.length), "2:5,0:1,7");
    UA_String_clear(&printed);
    // Parsing allocated the array of dimensions, and the caller releases it with free.
    free(r.dimensions);
    // The two ends must rise, so 2:2 is refused although the single index 2 means the same
    // element. Failure leaves dimensions null, so there is nothing to release.
    for (const char *b : {"", "2:2", "3:1", "a", "1,", ",1", "1:2:3", "4294967296", "1 ", "-1"}) {
        EXPECT_EQ(UA_NumericRange_parse(&r, S(b)), UA_STATUSCODE_BADINDEXRANGEINVALID) << b;
        EXPECT_EQ(r.dimensions, nullptr);
    }
}

TEST(Text, DateTimesInTheIsoForm) {
    struct Print {
        UA_DateTime t;
        const char *text;
    };
    // One unit is 100 nanoseconds, so 1230000 units are 0.123 s, printed without trailing zeros.
    // Zero and negative values print as the earliest date and the largest value as the latest, so
    // the year keeps four digits.
    const Print prints[] = {
        {UA_DATETIME_UNIX_EPOCH, "1970-01-01T00:00:00Z"},
        {UA_DateTime_fromUnixTime(1714979289) + 1230000, "2024-05-06T07:08:09.123Z"},
        {UA_DateTime_fromUnixTime(1714979289) + 1, "2024-05-06T07:08:09.0000001Z"},
        {0, "0001-01-01T00:00:00Z"},
        {-5, "0001-01-01T00:00:00Z"},
        {UA_INT64_MAX, "9999-12-31T23:59:59.9999999Z"},
    };
    for (const auto &p : prints) {
        UA_String out = UA_STRING_NULL;
        ASSERT_EQ(UA_DateTime_print(p.t, &out), UA_STATUSCODE_GOOD);
        EXPECT_EQ(text(out), p.text);
        UA_String_clear(&out);
    }
    struct Parse {
        const char *text;
        UA_DateTime t;
    };
    // Offsets are converted to UTC: 09:08:09 at +02:00 and 06:38:09 at -0030 are both 07:08:09.
    // Without a zone the time counts as UTC. An eighth decimal is cut off, so .12345678 gives
    // 1234567 units.
    const Parse parses[] = {
        {"1970-01-01T00:00:00Z", UA_DATETIME_UNIX_EPOCH},
        {"2024-05-06T07:08:09.123Z", UA_DateTime_fromUnixTime(1714979289) + 1230000},
        {"2024-05-06T09:08:09.123+02:00", UA_DateTime_fromUnixTime(1714979289) + 1230000},
        {"2024-05-06T06:38:09.123-0030", UA_DateTime_fromUnixTime(1714979289) + 1230000},
        {"2024-05-06t07:08:09.12345678z", UA_DateTime_fromUnixTime(1714979289) + 1234567},
        {"2024-05-06T07:08:09", UA_DateTime_fromUnixTime(1714979289)},
        {"2000-02-29T00:00:00Z", UA_DateTime_fromUnixTime(951782400)},
        {"0001-01-01T00:00:00Z", 0},
    };
    for (const auto &p : parses) {
        // Starts at a value no row expects, so the row whose result is 0 shows that the parser
        // really wrote it.
        UA_DateTime t = -1;
        EXPECT_EQ(UA_DateTime_parse(&t, S(p.text)), UA_STATUSCODE_GOOD) << p.text;
        EXPECT_EQ(t, p.t) << p.text;
    }
    // 2023 is no leap year, and neither hour 24 nor second 60 is accepted. A dot needs digits
    // after it, and an offset needs more than one digit.
    for (const char *b : {"", "2024-05-06", "2024-05-06 07:08:09Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                          "2024-05-06T24:00:00Z", "2024-05-06T07:08:60Z", "2024-05-06T07:08:09.Z",
                          "2024-05-06T07:08:09ZZ", "2024-05-06T07:08:09+2"}) {
        UA_DateTime t;
        EXPECT_EQ(UA_DateTime_parse(&t, S(b)), UA_STATUSCODE_BADDECODINGERROR) << b;
    }
}

TEST(Text, Base64IsStrict) {
    const char *vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (auto &v : vectors) {
        UA_ByteString raw = UA_BYTESTRING(const_cast<char *>(v[0]));
        UA_String b64 = UA_STRING_NULL;
        ASSERT_EQ(UA_ByteString_toBase64(&raw, &b64), UA_STATUSCODE_GOOD);
        EXPECT_EQ(text(b64), v[1]);
        UA_ByteString back;
        ASSERT_EQ(UA_ByteString_fromBase64(&back, &b64), UA_STATUSCODE_GOOD);
        EXPECT_EQ(text(back), v[0]);
        UA_ByteString_clear(&back);
        UA_String_clear(&b64);
    }
    // In Zh== and Zm9= the length and alphabet are right, but the last character has bits set that
    // belong to no byte. For one byte its low four bits must be zero: g is 100000 and passes, h is
    // 100001 and fails.
    for (const char *b : {"Zg=", "Zg==Zg==", "Z===", "Zh==", "Zm9=", "Zm9v\n", "Zm 9", "Zm9v!A==", "=Zg="}) {
        UA_String in = S(b);
        UA_ByteString out;
        EXPECT_EQ(UA_ByteString_fromBase64(&out, &in), UA_STATUSCODE_BADDECODINGERROR) << b;
        EXPECT_EQ(out.data, nullptr);
    }
}

TEST(Text, FormattingAndGivenBuffers) {
    UA_String s = UA_STRING_NULL;
    UA_String name = S("pump-7");
    // A UA_String has no terminating zero, so its length is passed as the precision of %.*s, which
    // must be an int.
    ASSERT_EQ(UA_String_format(&s, "%s #%d: %.*s", "node", 42, static_cast<int>(name.length),
                               reinterpret_cast<char *>(name.data)),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(text(s), "node #42: pump-7");
    UA_String_clear(&s);

    char buf[8];
    // A string that already has a length is used as the target: the text goes into buf and the
    // length shrinks to the 4 characters written. The memory is on the stack, so it is never
    // cleared.
    UA_String given = {sizeof buf, reinterpret_cast<UA_Byte *>(buf)};
    UA_NodeId id = UA_NODEID_NUMERIC(0, 85);
    ASSERT_EQ(UA_NodeId_print(&id, &given), UA_STATUSCODE_GOOD);
    EXPECT_EQ(text(given), "i=85");
    given.length = 3;
    // The text needs 8 characters and only 3 are offered, which gives an error and not a shortened
    // text.
    EXPECT_EQ(UA_String_format(&given, "%s", "too long"), UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
}

} // namespace
