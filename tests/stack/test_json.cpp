// JSON encoding: the forms of every built-in type, composite forms, custom types, round trips and
// bounded decoding of malformed text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include <ua/encoding_json.h>
#include <ua/nodeids.h>

#include "codec_test_util.hpp"

namespace {

using codectest::str;
using codectest::type;


using Text = codectest::Text<codectest::Json>;


TEST(Json, BuiltinForms) {
    UA_Boolean b = true;
    EXPECT_EQ(Text::roundTrip(&b, type(UA_TYPES_BOOLEAN)), "true");
    UA_SByte sb = -128;
    EXPECT_EQ(Text::roundTrip(&sb, type(UA_TYPES_SBYTE)), "-128");
    UA_Byte by = 255;
    EXPECT_EQ(Text::roundTrip(&by, type(UA_TYPES_BYTE)), "255");
    UA_UInt32 u32 = 4294967295u;
    EXPECT_EQ(Text::roundTrip(&u32, type(UA_TYPES_UINT32)), "4294967295");
    // 64-bit integers are written as strings, since many JSON readers hold numbers as doubles,
    // which are exact only up to 2^53. The 32-bit value above stays a bare number.
    UA_Int64 i64 = UA_INT64_MIN;
    EXPECT_EQ(Text::roundTrip(&i64, type(UA_TYPES_INT64)), "\"-9223372036854775808\"");
    UA_UInt64 u64 = 0;
    EXPECT_EQ(Text::roundTrip(&u64, type(UA_TYPES_UINT64)), "\"0\"");
    UA_Double d = 1.5;
    EXPECT_EQ(Text::roundTrip(&d, type(UA_TYPES_DOUBLE)), "1.5");
    d = -0.0;
    EXPECT_EQ(Text::encode(&d, type(UA_TYPES_DOUBLE)), "-0.0");
    // JSON has no literal for infinity or NaN, so these values travel as quoted names.
    d = std::numeric_limits<double>::infinity();
    EXPECT_EQ(Text::roundTrip(&d, type(UA_TYPES_DOUBLE)), "\"Infinity\"");
    d = -d;
    EXPECT_EQ(Text::roundTrip(&d, type(UA_TYPES_DOUBLE)), "\"-Infinity\"");
    UA_Float f = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Text::roundTrip(&f, type(UA_TYPES_FLOAT)), "\"NaN\"");
    // As a double, 0.1f is about 0.10000000149. The text has to be the short form that still reads
    // back as the same float, not the digits of the widened value.
    f = 0.1f;
    EXPECT_EQ(Text::roundTrip(&f, type(UA_TYPES_FLOAT)), "0.1");

    UA_String s = str("a\"b\\\n\x01");
    EXPECT_EQ(Text::roundTrip(&s, type(UA_TYPES_STRING)), "\"a\\\"b\\\\\\n\\u0001\"");
    UA_String nullString = UA_STRING_NULL;
    EXPECT_EQ(Text::roundTrip(&nullString, type(UA_TYPES_STRING)), "null");
    // Byte 0xFF never occurs in valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. This is
    // checked with encode alone because the text no longer yields the original bytes.
    UA_String badUtf8 = str("x\xff");
    EXPECT_EQ(Text::encode(&badUtf8, type(UA_TYPES_STRING)), "\"x\xEF\xBF\xBD\"") << "invalid UTF-8 is replaced";

    UA_DateTime dt = UA_DATETIME_UNIX_EPOCH;
    EXPECT_EQ(Text::roundTrip(&dt, type(UA_TYPES_DATETIME)), "\"1970-01-01T00:00:00Z\"");
    // A DateTime counts 100 ns ticks from 1601, yet tick 0 is written as year 1, not as
    // 1601-01-01. The largest value likewise has a fixed text, with seven fraction digits for the
    // 100 ns resolution.
    dt = 0;
    EXPECT_EQ(Text::encode(&dt, type(UA_TYPES_DATETIME)), "\"0001-01-01T00:00:00Z\"");
    dt = UA_DATETIME_MAX;
    EXPECT_EQ(Text::encode(&dt, type(UA_TYPES_DATETIME)), "\"9999-12-31T23:59:59.9999999Z\"");

    UA_Guid g = UA_GUID_NULL;
    EXPECT_EQ(Text::roundTrip(&g, type(UA_TYPES_GUID)), "\"00000000-0000-0000-0000-000000000000\"");
    UA_ByteString bs = str("\x01\x02\x03");
    EXPECT_EQ(Text::roundTrip(&bs, type(UA_TYPES_BYTESTRING)), "\"AQID\"");
    UA_ByteString nullBytes = UA_BYTESTRING_NULL;
    EXPECT_EQ(Text::roundTrip(&nullBytes, type(UA_TYPES_BYTESTRING)), "null");

    UA_NodeId id = UA_NODEID_NUMERIC(0, 0);
    EXPECT_EQ(Text::roundTrip(&id, type(UA_TYPES_NODEID)), "\"i=0\"");
    id = UA_NODEID_STRING(2, const_cast<char *>("A"));
    EXPECT_EQ(Text::roundTrip(&id, type(UA_TYPES_NODEID)), "\"ns=2;s=A\"");
    UA_ExpandedNodeId eid = UA_EXPANDEDNODEID_NUMERIC(1, 7);
    // The server index comes first in the text, ahead of the namespace and the identifier.
    eid.serverIndex = 3;
    EXPECT_EQ(Text::roundTrip(&eid, type(UA_TYPES_EXPANDEDNODEID)), "\"svr=3;ns=1;i=7\"");

    // Good is written as an empty object, with neither code nor symbol. A bad code carries both:
    // 2148139008 is 0x800A0000, BadTimeout.
    UA_StatusCode sc = UA_STATUSCODE_GOOD;
    EXPECT_EQ(Text::roundTrip(&sc, type(UA_TYPES_STATUSCODE)), "{}");
    sc = UA_STATUSCODE_BADTIMEOUT;
    EXPECT_EQ(Text::roundTrip(&sc, type(UA_TYPES_STATUSCODE)), "{\"Code\":2148139008,\"Symbol\":\"BadTimeout\"}");

    // A null name in namespace 0 is null. Otherwise the namespace index is put before the name, as
    // in "2:Temp", and left out when it is 0, as in "Name".
    UA_QualifiedName qn = {0, UA_STRING_NULL};
    EXPECT_EQ(Text::roundTrip(&qn, type(UA_TYPES_QUALIFIEDNAME)), "null");
    qn = UA_QUALIFIEDNAME(2, const_cast<char *>("Temp"));
    EXPECT_EQ(Text::roundTrip(&qn, type(UA_TYPES_QUALIFIEDNAME)), "\"2:Temp\"");
    qn = UA_QUALIFIEDNAME(0, const_cast<char *>("Name"));
    EXPECT_EQ(Text::roundTrip(&qn, type(UA_TYPES_QUALIFIEDNAME)), "\"Name\"");

    UA_LocalizedText lt = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>("Hi"));
    EXPECT_EQ(Text::roundTrip(&lt, type(UA_TYPES_LOCALIZEDTEXT)), "{\"Locale\":\"en\",\"Text\":\"Hi\"}");
    lt.locale = str("");
    EXPECT_EQ(Text::encode(&lt, type(UA_TYPES_LOCALIZEDTEXT)), "{\"Text\":\"Hi\"}") << "an empty locale is left out";

    UA_NodeClass nc = UA_NODECLASS_OBJECT;
    EXPECT_EQ(Text::roundTrip(&nc, type(UA_TYPES_NODECLASS)), "\"Object_1\"");
    // Node class values are single bits (1, 2, 4 and so on), so 3 matches no name and loses the
    // "Name_" part of the form.
    nc = static_cast<UA_NodeClass>(3);
    EXPECT_EQ(Text::roundTrip(&nc, type(UA_TYPES_NODECLASS)), "\"3\"") << "an unnamed value is the number alone";
}

TEST(Json, VariantForms) {
    UA_Variant v;
    UA_Variant_init(&v);
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)), "{}");

    UA_Int32 five = 5;
    // UaType holds the number of the built-in type, 6 for Int32. The Variant merely points at the
    // local value, so nothing here is cleared.
    UA_Variant_setScalar(&v, &five, type(UA_TYPES_INT32));
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)), "{\"UaType\":6,\"Value\":5}");

    UA_String nullString = UA_STRING_NULL;
    UA_Variant_setScalar(&v, &nullString, type(UA_TYPES_STRING));
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)), "{\"UaType\":12}") << "a zero String scalar has no Value";
    UA_NodeId nullId = UA_NODEID_NULL;
    UA_Variant_setScalar(&v, &nullId, type(UA_TYPES_NODEID));
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)), "{\"UaType\":17}");
    // Unlike the null String and null NodeId above, a Good status does not drop its Value: the
    // empty object is written.
    UA_StatusCode good = UA_STATUSCODE_GOOD;
    UA_Variant_setScalar(&v, &good, type(UA_TYPES_STATUSCODE));
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)), "{\"UaType\":19,\"Value\":{}}");

    UA_Int32 matrix[4] = {1, 2, 3, 4};
    // The dimensions have to multiply to the array length, here 2 * 2 = 4; the elements themselves
    // are written as one flat list.
    UA_UInt32 dims[2] = {2, 2};
    UA_Variant_setArray(&v, matrix, 4, type(UA_TYPES_INT32));
    v.arrayDimensions = dims;
    v.arrayDimensionsSize = 2;
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)), "{\"UaType\":6,\"Value\":[1,2,3,4],\"Dimensions\":[2,2]}");
    // A single dimension says no more than the length of the list, so Dimensions is left out. That
    // information is lost in the text, hence encode and not a round trip.
    v.arrayDimensionsSize = 1;
    EXPECT_EQ(Text::encode(&v, type(UA_TYPES_VARIANT)), "{\"UaType\":6,\"Value\":[1,2,3,4]}");
    v.arrayDimensions = nullptr;
    v.arrayDimensionsSize = 0;

    // Inside a Variant the enumeration is the bare number 2, without the name that the standalone
    // form has. The text says Int32, so the enumeration type cannot be recovered from it.
    UA_NodeClass nc = UA_NODECLASS_VARIABLE;
    UA_Variant_setScalar(&v, &nc, type(UA_TYPES_NODECLASS));
    EXPECT_EQ(Text::encode(&v, type(UA_TYPES_VARIANT)), "{\"UaType\":6,\"Value\":2}") << "an enumeration travels as Int32";

    // A Variant in a Variant.
    UA_Variant inner;
    UA_Variant_setScalar(&inner, &five, type(UA_TYPES_INT32));
    // The outer UaType 24 stands for Variant, and the inner one is written as a complete object
    // with its own UaType.
    UA_Variant_setScalar(&v, &inner, type(UA_TYPES_VARIANT));
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)), "{\"UaType\":24,\"Value\":{\"UaType\":6,\"Value\":5}}");

    // A structure travels as an ExtensionObject with its members inline.
    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    rv.nodeId = UA_NODEID_NUMERIC(0, 85);
    rv.attributeId = 13;
    // ReadValueId is not a built-in type, so UaType is 22, ExtensionObject, and UaTypeId i=626
    // names the structure. Its null members are still written as null, unlike the zero scalars
    // above, which drop their Value.
    UA_Variant_setScalar(&v, &rv, type(UA_TYPES_READVALUEID));
    EXPECT_EQ(Text::roundTrip(&v, type(UA_TYPES_VARIANT)),
              "{\"UaType\":22,\"Value\":{\"UaTypeId\":\"i=626\",\"NodeId\":\"i=85\",\"AttributeId\":13,"
              "\"IndexRange\":null,\"DataEncoding\":null}}");
}

TEST(Json, DataValueAndExtensionObjectForms) {
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    EXPECT_EQ(Text::roundTrip(&dv, type(UA_TYPES_DATAVALUE)), "{}");
    UA_Int32 five = 5;
    // The value is set in place inside the DataValue. Its UaType and Value then stand directly
    // beside Status and the timestamps, not in a nested object.
    UA_Variant_setScalar(&dv.value, &five, type(UA_TYPES_INT32));
    // The flags decide what is written: a field without its flag stays out of the text, whatever
    // it holds.
    dv.hasValue = true;
    dv.status = UA_STATUSCODE_BADTIMEOUT;
    dv.hasStatus = true;
    dv.sourceTimestamp = UA_DATETIME_UNIX_EPOCH + UA_DATETIME_SEC;
    dv.hasSourceTimestamp = true;
    dv.serverPicoseconds = 7;
    dv.hasServerPicoseconds = true;
    EXPECT_EQ(Text::roundTrip(&dv, type(UA_TYPES_DATAVALUE)),
              "{\"UaType\":6,\"Value\":5,\"Status\":{\"Code\":2148139008,\"Symbol\":\"BadTimeout\"},"
              "\"SourceTimestamp\":\"1970-01-01T00:00:01Z\",\"ServerPicoseconds\":7}");
    dv.status = UA_STATUSCODE_GOOD;
    // Clearing the flags is enough; the old timestamp and picoseconds remain in the struct but are
    // no longer written. hasStatus is still set, so the missing Status comes from its value being
    // Good.
    dv.hasSourceTimestamp = false;
    dv.hasServerPicoseconds = false;
    EXPECT_EQ(Text::encode(&dv, type(UA_TYPES_DATAVALUE)), "{\"UaType\":6,\"Value\":5}") << "Good status left out";

    UA_ExtensionObject eo;
    UA_ExtensionObject_init(&eo);
    EXPECT_EQ(Text::roundTrip(&eo, type(UA_TYPES_EXTENSIONOBJECT)), "{}");
    // A body that is still encoded is passed through as Base64, with UaEncoding 1 marking it as a
    // byte string. Two bytes give "AQI=", where the = pads the last group.
    eo.encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
    eo.content.encoded.typeId = UA_NODEID_NUMERIC(2, 5001);
    eo.content.encoded.body = str("\x01\x02");
    EXPECT_EQ(Text::roundTrip(&eo, type(UA_TYPES_EXTENSIONOBJECT)), "{\"UaTypeId\":\"ns=2;i=5001\",\"UaEncoding\":1,\"UaBody\":\"AQI=\"}");
    UA_Int32 body = 9;
    // An Int32 has no members to place beside UaTypeId, so its value goes under UaBody. The object
    // does not own the local variable, so it must not be cleared as an owner would.
    UA_ExtensionObject_setValueNoDelete(&eo, &body, type(UA_TYPES_INT32));
    EXPECT_EQ(Text::roundTrip(&eo, type(UA_TYPES_EXTENSIONOBJECT)), "{\"UaTypeId\":\"i=6\",\"UaBody\":9}");
    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    // A structure, in contrast, has its members written inline after UaTypeId, without UaBody.
    UA_ExtensionObject_setValueNoDelete(&eo, &rv, type(UA_TYPES_READVALUEID));
    std::string text = Text::encode(&eo, type(UA_TYPES_EXTENSIONOBJECT));
    EXPECT_EQ(text, "{\"UaTypeId\":\"i=626\",\"NodeId\":\"i=0\",\"AttributeId\":0,\"IndexRange\":null,\"DataEncoding\":null}");
    // The members may also stand inside "UaBody", and the type may be named by its encoding id.
    UA_ExtensionObject back;
    // 628 is the id of the binary encoding of ReadValueId, while 626 is the data type itself. Both
    // must lead to the same type, and members missing from the text keep their zero values.
    ASSERT_EQ(Text::decode("{\"UaTypeId\":\"i=628\",\"UaBody\":{\"AttributeId\":13}}", &back, type(UA_TYPES_EXTENSIONOBJECT)),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(back.encoding, UA_EXTENSIONOBJECT_DECODED);
    ASSERT_EQ(back.content.decoded.type, type(UA_TYPES_READVALUEID));
    EXPECT_EQ(static_cast<UA_ReadValueId *>(back.content.decoded.data)->attributeId, 13u);
    // Decoding allocated the structure inside this object, so it has to be cleared, unlike the
    // ones above that point at locals.
    UA_ExtensionObject_clear(&back);

    UA_DiagnosticInfo inner;
    UA_DiagnosticInfo_init(&inner);
    inner.hasInnerStatusCode = true;
    inner.innerStatusCode = UA_STATUSCODE_BADTIMEOUT;
    UA_DiagnosticInfo di = codectest::symbolicDiagnostic(3, "more");
    di.hasInnerDiagnosticInfo = true;
    // The inner diagnostic is linked by pointer to a local, which must stay alive while the outer
    // one is in use. It has just one flag set, so it writes just one member.
    di.innerDiagnosticInfo = &inner;
    EXPECT_EQ(Text::roundTrip(&di, type(UA_TYPES_DIAGNOSTICINFO)),
              "{\"SymbolicId\":3,\"AdditionalInfo\":\"more\",\"InnerDiagnosticInfo\":{\"InnerStatusCode\":"
              "{\"Code\":2148139008,\"Symbol\":\"BadTimeout\"}}}");
}

// Runtime-described types: a structure with an optional member and an array, and a union.
struct Sample {
    UA_Int32 count;
    // An optional member is held through a pointer: null means absent, which differs from a
    // present but null string.
    UA_String *note; // optional
    // An array is a length followed by a pointer, in this order, and the type description counts
    // the pair as one member.
    size_t valuesSize;
    UA_Double *values;
};
using codectest::Choice;

// Descriptions of the two types as they would be set up at run time. The type entries point at the
// member arrays in this same object, so it must stay in place for as long as a type is used; a
// copy would still point into the first object.
struct CustomTypes {
    UA_DataTypeMember sampleMembers[3];
    UA_DataTypeMember choiceMembers[2];
    UA_DataType types[2];
    UA_DataTypeArray array;

    CustomTypes() {
        sampleMembers[0] = {"Count", &UA_TYPES[UA_TYPES_INT32], 0, false, false, 0};
        // The third field is the padding between the end of the previous member and this one, not
        // an offset. With 8-byte pointers, note lies at offset 8 and Count ends at 4, which gives
        // 4.
        sampleMembers[1] = {"Note", &UA_TYPES[UA_TYPES_STRING],
                            static_cast<UA_UInt16>(offsetof(Sample, note) - sizeof(UA_Int32)), false, true, 0};
        // No padding: the length directly follows the pointer before it.
        sampleMembers[2] = {"Values", &UA_TYPES[UA_TYPES_DOUBLE], 0, true, false, 0};
        // In a union the padding is counted from the start of the whole struct, past the switch
        // field. Both members therefore carry the same value instead of one building on the other.
        choiceMembers[0] = {"Number", &UA_TYPES[UA_TYPES_INT32], static_cast<UA_UInt16>(offsetof(Choice, fields)), false,
                            false, 0};
        choiceMembers[1] = {"Text", &UA_TYPES[UA_TYPES_STRING], static_cast<UA_UInt16>(offsetof(Choice, fields)), false,
                            false, 0};
        // The OPTSTRUCT kind is what makes the encoder honour the optional flag of Note; the 3
        // must match the number of members described above.
        types[0] = {"Sample", UA_NODEID_NUMERIC(2, 3001), UA_NODEID_NUMERIC(2, 3002), UA_NODEID_NULL,
                    sizeof(Sample), UA_DATATYPEKIND_OPTSTRUCT, false, false, 3, sampleMembers};
        types[1] = {"Choice", UA_NODEID_NUMERIC(2, 3011), UA_NODEID_NUMERIC(2, 3012), UA_NODEID_NULL,
                    sizeof(Choice), UA_DATATYPEKIND_UNION, false, false, 2, choiceMembers};
        array = {nullptr, 2, types};
    }
};

TEST(Json, CustomStructuresAndUnions) {
    CustomTypes c;
    // A whole double is written without a fraction, so 1 appears as "1" and not "1.0".
    UA_Double values[2] = {1, 2.5};
    Sample s{3, nullptr, 2, values};
    EXPECT_EQ(Text::roundTrip(&s, &c.types[0], &c.array), "{\"Count\":3,\"Values\":[1,2.5]}") << "absent optional left out";
    UA_String note = str("n");
    s.note = &note;
    // An empty array with a null pointer is still written, as null, whereas the absent optional
    // member above vanished from the text altogether.
    s.valuesSize = 0;
    s.values = nullptr;
    EXPECT_EQ(Text::roundTrip(&s, &c.types[0], &c.array), "{\"Count\":3,\"Note\":\"n\",\"Values\":null}");

    // Zero initialisation leaves the switch field at 0, meaning that no member is chosen, so the
    // object is empty.
    Choice ch{};
    EXPECT_EQ(Text::roundTrip(&ch, &c.types[1], &c.array), "{}");
    // The switch field counts members from 1, so 2 selects Text. The text has no separate switch:
    // the member name alone tells the decoder which one was chosen.
    ch.switchField = 2;
    ch.fields.text = str("t");
    EXPECT_EQ(Text::roundTrip(&ch, &c.types[1], &c.array), "{\"Text\":\"t\"}");

    // In a Variant: decoded only with the custom types.
    UA_Variant v;
    UA_Variant_setScalar(&v, &ch, &c.types[1]);
    // The custom type array is needed here for decoding, where ns=2;i=3011 has to be turned back
    // into the Choice description.
    std::string text = Text::roundTrip(&v, &UA_TYPES[UA_TYPES_VARIANT], &c.array);
    EXPECT_EQ(text, "{\"UaType\":22,\"Value\":{\"UaTypeId\":\"ns=2;i=3011\",\"Text\":\"t\"}}");
    UA_Variant back;
    EXPECT_EQ(Text::decode(text, &back, &UA_TYPES[UA_TYPES_VARIANT]), UA_STATUSCODE_BADDECODINGERROR)
        << "an unknown UaTypeId without UaEncoding cannot be decoded";
}

TEST(Json, MalformedAndUnboundedInputIsRefused) {
    Text::expectRefused({
        {"", UA_TYPES_INT32},
        {"1 2", UA_TYPES_INT32},
        {"2147483648", UA_TYPES_INT32},
        {"1.5", UA_TYPES_INT32},
        {"\"x\"", UA_TYPES_INT32},
        {"256", UA_TYPES_BYTE},
        {"\"18446744073709551616\"", UA_TYPES_UINT64},
        {"true", UA_TYPES_STRING},
        {"\"a", UA_TYPES_STRING},
        {"\"\\ud800\"", UA_TYPES_STRING},
        {"\"not base64!\"", UA_TYPES_BYTESTRING},
        {"\"x=1\"", UA_TYPES_NODEID},
        {"\"2024-13-01T00:00:00Z\"", UA_TYPES_DATETIME},
        {"{\"UaType\":26,\"Value\":1}", UA_TYPES_VARIANT},
        {"{\"Value\":1}", UA_TYPES_VARIANT},
        {"{\"UaType\":6,\"Value\":[1,2,3],\"Dimensions\":[2,2]}", UA_TYPES_VARIANT},
        {"{\"UaType\":6,\"Value\":[1,2],\"Dimensions\":[4294967295,4294967295,4294967295]}", UA_TYPES_VARIANT},
        {"{\"UaType\":6,\"Value\":1,\"Dimensions\":[1]}", UA_TYPES_VARIANT},
        {"{\"UaTypeId\":\"i=626\",\"UaEncoding\":3}", UA_TYPES_EXTENSIONOBJECT},
        {"{\"UaTypeId\":\"ns=9;i=1\"}", UA_TYPES_EXTENSIONOBJECT},
        {"{\"NodeId\":\"i=1\"}", UA_TYPES_EXTENSIONOBJECT},
        {"{\"Value\":5}", UA_TYPES_DATAVALUE},
        {"{\"AttributeId\":-1}", UA_TYPES_READVALUEID},
    });

    // Deep nesting ends in an error, not in a stack overflow.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "{\"UaType\":24,\"Value\":";
    // The empty innermost Variant and the matching braces below keep the text well formed, so its
    // depth is the one reason left to refuse it.
    deep += "{}";
    for (int i = 0; i < 5000; ++i)
        deep += "}";
    UA_Variant v;
    EXPECT_EQ(Text::decode(deep, &v, type(UA_TYPES_VARIANT)), UA_STATUSCODE_BADDECODINGERROR);
    // Unclosed brackets test the same limit at the text level, before there is any Variant to
    // build.
    std::string brackets(100000, '[');
    EXPECT_EQ(Text::decode(brackets, &v, type(UA_TYPES_VARIANT)), UA_STATUSCODE_BADDECODINGERROR);

    // The allocation bound: many small members cannot make a huge value.
    std::string many = "{\"UaType\":23,\"Value\":[";
    // Each element takes two or three characters of text but becomes a whole DataValue in memory,
    // so the size of the input says little about the memory needed. The first one gets no comma.
    for (int i = 0; i < 2000; ++i)
        many += i ? ",{}" : "{}";
    many += "]}";
    // Points straight into the string's buffer, so the string must not change until both decodes
    // are done.
    UA_ByteString in = {many.size(), reinterpret_cast<UA_Byte *>(many.data())};
    UA_DecodeJsonOptions opts = {};
    // With 2000 elements the limit of 1000 is passed even at one byte each, so the test does not
    // depend on the size of a DataValue.
    opts.maxAllocation = 1000;
    EXPECT_EQ(UA_decodeJson(&in, &v, type(UA_TYPES_VARIANT), &opts), UA_STATUSCODE_BADDECODINGERROR);
    // Zero does not forbid allocation: the same text now decodes, which also shows that the limit
    // alone caused the refusal above.
    opts.maxAllocation = 0;
    EXPECT_EQ(UA_decodeJson(&in, &v, type(UA_TYPES_VARIANT), &opts), UA_STATUSCODE_GOOD);
    UA_Variant_clear(&v);
}

TEST(Json, LenientInputForms) {
    // Numbers written with an exact fraction or exponent, enumerations by name or number.
    UA_Int32 i = 0;
    // 1e2 is exactly 100 and fits an integer. The 1.5 refused above has a fraction left over, so
    // it is the value that counts and not the notation.
    EXPECT_EQ(Text::decode("1e2", &i, type(UA_TYPES_INT32)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(i, 100);
    UA_Int64 big = 0;
    // The encoder quotes 64-bit integers, but the decoder also takes a bare number, with blanks
    // around it.
    EXPECT_EQ(Text::decode(" 12 ", &big, type(UA_TYPES_INT64)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(big, 12);
    UA_NodeClass nc{};
    // The name is enough without the "_2" suffix that the encoder adds, and a bare number works as
    // well.
    EXPECT_EQ(Text::decode("\"Variable\"", &nc, type(UA_TYPES_NODECLASS)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(nc, UA_NODECLASS_VARIABLE);
    EXPECT_EQ(Text::decode("4", &nc, type(UA_TYPES_NODECLASS)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(nc, UA_NODECLASS_METHOD);
    // A Variant whose scalar Value is left out holds the zero value.
    UA_Variant v;
    // The counterpart of the encoder leaving out a null String. The result must be a scalar of
    // type String, not an empty Variant, or the type would be lost on a round trip.
    ASSERT_EQ(Text::decode("{\"UaType\":12}", &v, type(UA_TYPES_VARIANT)), UA_STATUSCODE_GOOD);
    EXPECT_EQ(v.type, type(UA_TYPES_STRING));
    EXPECT_TRUE(UA_Variant_isScalar(&v));
    UA_Variant_clear(&v);
}

} // namespace

namespace {

// Decodes text as the type and encodes it; that text decodes and encodes to itself, and its value decodes the
// same each time (the first decoding may hold fields the encoder leaves out, such as an explicit Good status).
void expectStableRoundTrip(const std::string &text, const UA_DataType *t) {
    SCOPED_TRACE(text);
    // Raw storage of the type's in-memory size lets one helper serve every type; the decoder fills
    // it in.
    std::vector<unsigned char> first(t->memSize), second(t->memSize), third(t->memSize);
    // A failed ASSERT leaves this helper but not its caller, so the remaining texts are still
    // tried and SCOPED_TRACE tells which one failed.
    ASSERT_EQ(Text::decode(text.c_str(), first.data(), t), UA_STATUSCODE_GOOD);
    const std::string once = Text::encode(first.data(), t);
    ASSERT_EQ(Text::decode(once.c_str(), second.data(), t), UA_STATUSCODE_GOOD) << once;
    const std::string twice = Text::encode(second.data(), t);
    EXPECT_EQ(twice, once);
    ASSERT_EQ(Text::decode(twice.c_str(), third.data(), t), UA_STATUSCODE_GOOD) << twice;
    EXPECT_TRUE(UA_equal(second.data(), third.data(), t)) << once;
    // Releases what the decoded values point to; the vectors free the outer storage themselves.
    UA_clear(first.data(), t);
    UA_clear(second.data(), t);
    UA_clear(third.data(), t);
}

} // namespace

// A DataValue holding only fields the encoder leaves out (a Good status, a zero timestamp or picoseconds) writes
// no Value inside a Variant, as the default one does, so such a Variant encodes the same after a round trip.
TEST(Json, DataValuesWhoseTextIsEmptyRoundTripInAVariant) {
    // Adjacent raw literals join into one string, so the first three lines form a single entry. It
    // also holds names that DataValue does not have, and these must not make decoding fail.
    const char *const dataValues[] = {
        // Found by fuzz_json_decode: a DataValue in a DataValue, with a timestamp before 1601.
        R"({"UaType":23,"Value":{"LoStatus":{"Code":2148139008},"ServerTimestamp":"1012-01-01T00:00:00Z",)"
        R"("Servericoseccale":""},"Status":{"Code":2148139008},"ServerTimestamp":"1012-01-01T00:00:00Z",)"
        R"("Servericoseconds":3})",
        R"({"UaType":23,"Value":{"Status":{"Code":0}}})",
        R"({"UaType":23,"Value":{"Status":{}}})",
        R"({"UaType":23,"Value":{"SourceTimestamp":"1601-01-01T00:00:00Z"}})",
        R"({"UaType":23,"Value":{"SourcePicoseconds":0,"ServerPicoseconds":0}})",
        R"({"UaType":23,"Value":{"UaType":6,"Value":1,"Status":{"Code":0}}})",
    };
    for (const char *text : dataValues) {
        // DataValue and Variant share the UaType and Value keys, so the same text can be read as
        // either. The two paths meet the inner DataValue from different outer types.
        expectStableRoundTrip(text, type(UA_TYPES_DATAVALUE));
        expectStableRoundTrip(text, type(UA_TYPES_VARIANT));
    }
    // The fields keep their flags as decoded (callers tell an explicit Good status from none); in a Variant such
    // a DataValue writes no Value, as the default one does.
    UA_DataValue dv;
    // Tick 0 is given here as 1601-01-01, so all three fields are present in the text yet hold
    // zero values.
    ASSERT_EQ(Text::decode(R"({"Status":{"Code":0},"ServerTimestamp":"1601-01-01T00:00:00Z","SourcePicoseconds":0})",
                           &dv, type(UA_TYPES_DATAVALUE)),
              UA_STATUSCODE_GOOD);
    EXPECT_TRUE(dv.hasStatus && dv.hasServerTimestamp && dv.hasSourcePicoseconds);
    UA_Variant v;
    // The Variant borrows dv, so clearing dv afterwards is all the cleanup needed.
    UA_Variant_setScalar(&v, &dv, type(UA_TYPES_DATAVALUE));
    EXPECT_EQ(Text::encode(&v, type(UA_TYPES_VARIANT)), R"({"UaType":23})");
    UA_DataValue_clear(&dv);
}
