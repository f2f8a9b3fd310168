// Page value JSON: the completed form of every built-in type, arrays, matrices, structures,
// unions and enumerations, decoding with the rewrite and the clean-up, limits and round trips.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <ua/encoding_binary.h>
#include <ua/encoding_json.h>
#include "TestTypes.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"

namespace zenk::orvel {
namespace {

using test::Choice;
using test::Nesting;
using test::Options;
using test::Point;

// Compares the exact JSON text of page values with what the codec writes, then feeds that text
// back through the decoder to see that the form survives. A table of built-in values and a table
// of custom structures both pass through scalarOf, variantJson and binaryRoundTrip, so a change in
// member order or number spelling shows up as a plain text difference. The later tests call the
// decoder directly for bad input, limits and absent members, reading failures through statusOf,
// which turns a thrown status code into its name. Types outside the built-in table come from the
// test namespace and must be handed to the decoder as custom types.
const UA_DataType *variantType() { return &UA_TYPES[UA_TYPES_VARIANT]; }

// Runs the call and reports how it ended as text, so a failed expectation prints a readable status
// name. The handler takes only a thrown 32-bit status; an exception of another type leaves this
// function and fails the test by itself.
std::string statusOf(const std::function<void()> &call) {
    try {
        call();
    } catch (std::uint32_t status) {
        return UA_StatusCode_name(status);
    }
    return "no failure";
}

// The value is copied into the Variant, so callers may pass the address of a local or of borrowed
// string data that ends before the Variant does.
Variant scalarOf(const void *value, const UA_DataType *type) {
    Variant v;
    v.setScalarCopy(value, type);
    return v;
}

// The index must name the type whose memory layout is T, because the address is passed on as an
// untyped pointer and nothing here compares the two. An int as second argument selects this
// overload, a type pointer the one above.
template <typename T>
Variant scalarOf(T value, int typeIndex) {
    return scalarOf(&value, &UA_TYPES[typeIndex]);
}

std::string variantJson(const Variant &v) { return encodeJsonText(static_cast<const UA_Variant *>(&v), variantType()); }

// Binary round trip of a Variant: encode, decode, compare.
bool binaryRoundTrip(const Variant &v) {
    // A zeroed byte string makes the encoder allocate the buffer itself, which is why it is
    // cleared after decoding, whether or not the decoding succeeded.
    UA_ByteString bytes{};
    if (UA_encodeBinary(static_cast<const UA_Variant *>(&v), variantType(), &bytes) != UA_STATUSCODE_GOOD) return false;
    UA_DecodeBinaryOptions options{};
    // Without the custom types the decoder could not resolve the test structures, and their
    // ExtensionObjects would come back as encoded bytes instead of members.
    options.customTypes = test::customTypes();
    Variant back;
    const UA_StatusCode status = UA_decodeBinary(&bytes, static_cast<UA_Variant *>(&back), variantType(), &options);
    UA_ByteString_clear(&bytes);
    // Equality is judged on the JSON form, so two Variants count as equal when they write the same
    // text. The status is tested first, and a failed decode never reaches the comparison.
    return status == UA_STATUSCODE_GOOD && variantJson(back) == variantJson(v);
}

// One row of the form table. The value is built by a function, not stored, so it is made inside
// the test's trace scope; json is the complete text expected, byte for byte.
struct FormCase {
    const char *name;
    std::function<Variant()> make;
    const char *json;
};

// Borrows the characters without copying them. The cast only satisfies the stack's signature: the
// result points at the caller's text and must be copied, never cleared or written to.
UA_String ua(const char *text) { return UA_STRING(const_cast<char *>(text)); }

const std::vector<FormCase> &formCases() {
    static const std::vector<FormCase> cases = {
        {"Boolean", [] { return scalarOf<UA_Boolean>(true, UA_TYPES_BOOLEAN); }, R"({"UaType":1,"Value":true})"},
        {"SByte", [] { return scalarOf<UA_SByte>(-5, UA_TYPES_SBYTE); }, R"({"UaType":2,"Value":-5})"},
        {"Byte", [] { return scalarOf<UA_Byte>(255, UA_TYPES_BYTE); }, R"({"UaType":3,"Value":255})"},
        {"Int16", [] { return scalarOf<UA_Int16>(-32768, UA_TYPES_INT16); }, R"({"UaType":4,"Value":-32768})"},
        {"UInt16", [] { return scalarOf<UA_UInt16>(65535, UA_TYPES_UINT16); }, R"({"UaType":5,"Value":65535})"},
        {"Int32", [] { return scalarOf<UA_Int32>(-7, UA_TYPES_INT32); }, R"({"UaType":6,"Value":-7})"},
        {"UInt32", [] { return scalarOf<UA_UInt32>(4294967295u, UA_TYPES_UINT32); },
         R"({"UaType":7,"Value":4294967295})"},
        {"Int64", [] { return scalarOf<UA_Int64>(std::numeric_limits<UA_Int64>::min(), UA_TYPES_INT64); },
         R"({"UaType":8,"Value":"-9223372036854775808"})"},
        {"UInt64", [] { return scalarOf<UA_UInt64>(18446744073709551615ull, UA_TYPES_UINT64); },
         R"({"UaType":9,"Value":"18446744073709551615"})"},
        {"Float", [] { return scalarOf<UA_Float>(1.5f, UA_TYPES_FLOAT); }, R"({"UaType":10,"Value":1.5})"},
        {"Double", [] { return scalarOf<UA_Double>(0.1, UA_TYPES_DOUBLE); }, R"({"UaType":11,"Value":0.1})"},
        {"Double NaN", [] { return scalarOf<UA_Double>(std::nan(""), UA_TYPES_DOUBLE); },
         R"({"UaType":11,"Value":"NaN"})"},
        {"Double +inf", [] { return scalarOf<UA_Double>(INFINITY, UA_TYPES_DOUBLE); },
         R"({"UaType":11,"Value":"Infinity"})"},
        {"Float -inf", [] { return scalarOf<UA_Float>(-INFINITY, UA_TYPES_FLOAT); },
         R"({"UaType":10,"Value":"-Infinity"})"},
        {"Double -0", [] { return scalarOf<UA_Double>(-0.0, UA_TYPES_DOUBLE); }, R"({"UaType":11,"Value":-0.0})"},
        {"String", [] { return scalarOf(ua("a\"b"), UA_TYPES_STRING); }, R"({"UaType":12,"Value":"a\"b"})"},
        {"String null", [] { return scalarOf(UA_String{}, UA_TYPES_STRING); }, R"({"UaType":12,"Value":null})"},
        {"DateTime epoch", [] { return scalarOf<UA_DateTime>(UA_DATETIME_UNIX_EPOCH, UA_TYPES_DATETIME); },
         R"({"UaType":13,"Value":"1970-01-01T00:00:00Z"})"},
        {"DateTime 0", [] { return scalarOf<UA_DateTime>(0, UA_TYPES_DATETIME); },
         R"({"UaType":13,"Value":"0001-01-01T00:00:00Z"})"},
        {"DateTime max",
         [] { return scalarOf<UA_DateTime>(std::numeric_limits<UA_DateTime>::max(), UA_TYPES_DATETIME); },
         R"({"UaType":13,"Value":"9999-12-31T23:59:59.9999999Z"})"},
        {"Guid", [] { return scalarOf(UA_Guid{}, UA_TYPES_GUID); },
         R"({"UaType":14,"Value":"00000000-0000-0000-0000-000000000000"})"},
        {"ByteString", [] { return scalarOf(ua("abc"), UA_TYPES_BYTESTRING); }, R"({"UaType":15,"Value":"YWJj"})"},
        {"ByteString null", [] { return scalarOf(UA_ByteString{}, UA_TYPES_BYTESTRING); },
         R"({"UaType":15,"Value":null})"},
        {"XmlElement", [] { return scalarOf(ua("<a/>"), UA_TYPES_XMLELEMENT); }, R"({"UaType":16,"Value":"<a/>"})"},
        {"NodeId", [] { return scalarOf(UA_NODEID_STRING(2, const_cast<char *>("A")), UA_TYPES_NODEID); },
         R"({"UaType":17,"Value":"ns=2;s=A"})"},
        {"NodeId null", [] { return scalarOf(UA_NodeId{}, UA_TYPES_NODEID); }, R"({"UaType":17,"Value":"i=0"})"},
        {"ExpandedNodeId", [] { return scalarOf(UA_EXPANDEDNODEID_NUMERIC(0, 85), UA_TYPES_EXPANDEDNODEID); },
         R"({"UaType":18,"Value":"i=85"})"},
        {"StatusCode Good", [] { return scalarOf<UA_StatusCode>(UA_STATUSCODE_GOOD, UA_TYPES_STATUSCODE); },
         R"({"UaType":19,"Value":{}})"},
        {"StatusCode Bad", [] { return scalarOf<UA_StatusCode>(UA_STATUSCODE_BADTIMEOUT, UA_TYPES_STATUSCODE); },
         R"({"UaType":19,"Value":{"Code":2148139008,"Symbol":"BadTimeout"}})"},
        {"QualifiedName", [] { return scalarOf(UA_QUALIFIEDNAME(1, const_cast<char *>("n")), UA_TYPES_QUALIFIEDNAME); },
         R"({"UaType":20,"Value":"1:n"})"},
        {"QualifiedName null", [] { return scalarOf(UA_QualifiedName{}, UA_TYPES_QUALIFIEDNAME); },
         R"({"UaType":20,"Value":null})"},
        {"LocalizedText empty locale",
         [] {
             UA_LocalizedText lt{UA_STRING(const_cast<char *>("")), ua("x")};
             // The sentinel is a non-null pointer with no storage behind it, which the stack reads
             // as present but empty. The next case has a null locale instead, and there the Locale
             // member is left out.
             lt.locale.data = static_cast<UA_Byte *>(UA_EMPTY_ARRAY_SENTINEL);
             return scalarOf(lt, UA_TYPES_LOCALIZEDTEXT);
         },
         R"({"UaType":21,"Value":{"Text":"x","Locale":""}})"}, // the completion appends what the stack left out
        {"LocalizedText null locale",
         [] {
             return scalarOf(UA_LocalizedText{UA_String{}, ua("x")}, UA_TYPES_LOCALIZEDTEXT);
         },
         R"({"UaType":21,"Value":{"Text":"x"}})"},
        {"ExtensionObject empty", [] { return scalarOf(UA_ExtensionObject{}, UA_TYPES_EXTENSIONOBJECT); },
         R"({"UaType":22,"Value":{}})"},
        {"DataValue",
         [] {
             UA_DataValue dv{};
             // Only the flag is set and the status stays zero, which is Good. It is still written,
             // as an empty object, because presence is decided by the flag and not by the value.
             dv.hasStatus = true;
             return scalarOf(dv, UA_TYPES_DATAVALUE);
         },
         R"({"UaType":23,"Value":{"Status":{}}})"},
        {"Variant in Variant",
         [] {
             const Variant inner = scalarOf<UA_Int32>(3, UA_TYPES_INT32);
             // The cast and the explicit type wrap the inner Variant as a value of its own. The
             // copy is deep, so inner may end when the function returns.
             return scalarOf(static_cast<const UA_Variant *>(&inner), &UA_TYPES[UA_TYPES_VARIANT]);
         },
         R"({"UaType":24,"Value":{"UaType":6,"Value":3}})"},
        {"Int32 array",
         [] {
             return Variant(std::vector<UA_Int32>{1, 2, 3});
         },
         R"({"UaType":6,"Value":[1,2,3]})"},
        {"String array with null",
         [] {
             UA_String items[2] = {ua("a"), UA_String{}};
             Variant v;
             v.setArrayCopy(items, 2, &UA_TYPES[UA_TYPES_STRING]);
             return v;
         },
         R"({"UaType":12,"Value":["a",null]})"},
        {"Empty array",
         [] {
             Variant v;
             // Length zero with the sentinel means an empty array; with a null pointer it would
             // not count as one. This call takes the pointer over without copying, and the stack
             // does not free the sentinel.
             UA_Variant_setArray(&v, UA_EMPTY_ARRAY_SENTINEL, 0, &UA_TYPES[UA_TYPES_DOUBLE]);
             return v;
         },
         R"({"UaType":11,"Value":[]})"},
        {"Matrix 2x3",
         [] {
             Variant v(std::vector<UA_Int32>{1, 2, 3, 4, 5, 6});
             // The dimensions must multiply to the element count, here 2 x 3 = 6. The JSON keeps
             // the elements flat and states the shape separately.
             v.setArrayDimensions(std::vector<UInt32>{2, 3});
             return v;
         },
         R"({"UaType":6,"Value":[1,2,3,4,5,6],"Dimensions":[2,3]})"},
        {"Empty Variant", [] { return Variant(); }, R"({})"},
    };
    return cases;
}

TEST(ValueJsonForms, EveryBuiltinTypeArrayAndMatrix) {
    for (const FormCase &c : formCases()) {
        SCOPED_TRACE(c.name);
        const Variant v = c.make();
        EXPECT_EQ(variantJson(v), c.json);
        EXPECT_TRUE(binaryRoundTrip(v));
        // An empty Variant has no type, so its row ends after the encode and binary checks and
        // skips the JSON decoding.
        if (v.type() == nullptr) continue;
        // Page JSON decodes back to a value with the same form.
        const Variant back = variantFromJson(c.json, test::customTypes());
        EXPECT_EQ(variantJson(back), c.json);
    }
}

TEST(ValueJsonForms, StructureOptionalUnionAndEnumeration) {
    const UA_DataType *types = test::types();
    UA_String tags[2] = {ua("t1"), ua("t2")};
    // The structure points at the local tags array and owns nothing. Nesting later receives a copy
    // of this struct that shares the same pointer, so tags has to outlive both.
    Point point{3, 0.5, 2, tags, UA_LocalizedText{UA_String{}, ua("p")}};
    UA_String note = ua("n");
    // An optional field is a pointer, and null means absent. Thus withNote writes Required and
    // Note, while bare writes Required alone, even though its value is 0.
    Options withNote{7, &note, 0, nullptr};
    Options bare{0, nullptr, 0, nullptr};
    Choice none{};
    Choice text{};
    // The switch counts the union's members from 1, with 0 for none selected. It has to agree with
    // the member filled in below, since the encoder follows the switch.
    text.switchField = 2;
    text.fields.text = ua("hi");
    // The value 9 has no name in the enumeration, so the array covers both spellings: Red becomes
    // "Red_1" and 9 becomes the bare number as text, "9".
    UA_Int32 colours[2] = {test::Red, 9};
    Nesting nesting{point, 2, colours};
    Point zero{};

    struct Case {
        const char *name;
        const void *value;
        const UA_DataType *type;
        const char *json;
    };
    const Case cases[] = {
        {"structure", &point, &types[test::kPoint],
         R"({"UaTypeId":"ns=1;i=5001","X":3,"Y":0.5,"Tags":["t1","t2"],"Label":{"Text":"p"}})"},
        {"structure of defaults", &zero, &types[test::kPoint],
         R"({"UaTypeId":"ns=1;i=5001","X":0,"Y":0,"Tags":null,"Label":{}})"},
        {"optional present", &withNote, &types[test::kOptions],
         R"({"UaTypeId":"ns=1;i=5003","Required":7,"Note":"n"})"},
        {"optional absent", &bare, &types[test::kOptions], R"({"UaTypeId":"ns=1;i=5003","Required":0})"},
        {"union none", &none, &types[test::kChoice], R"({"UaTypeId":"ns=1;i=5005"})"},
        {"union text", &text, &types[test::kChoice], R"({"UaTypeId":"ns=1;i=5005","Text":"hi"})"},
        {"enumeration fields", &nesting, &types[test::kNesting],
         R"({"UaTypeId":"ns=1;i=5009","Point":{"X":3,"Y":0.5,"Tags":["t1","t2"],"Label":{"Text":"p"}},"Colours":["Red_1","9"]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UA_ExtensionObject eo{};
        // NODELETE marks the content as borrowed, so clearing this object would not try to free
        // the locals it points at. The Variant made below holds its own copy.
        eo.encoding = UA_EXTENSIONOBJECT_DECODED_NODELETE;
        eo.content.decoded.type = c.type;
        eo.content.decoded.data = const_cast<void *>(c.value);
        const std::string expected = std::string(R"({"UaType":22,"Value":)") + c.json + "}";
        Variant v = scalarOf(eo, UA_TYPES_EXTENSIONOBJECT);
        EXPECT_EQ(variantJson(v), expected);
        EXPECT_TRUE(binaryRoundTrip(v));
        const Variant back = variantFromJson(expected, test::customTypes());
        EXPECT_EQ(variantJson(back), expected);
        // The members may also stand inside "UaBody".
        const std::string json = c.json;
        // The first comma ends the UaTypeId member, as the id text holds none. For the union text
        // case the pieces join to
        // {"UaType":22,"Value":{"UaTypeId":"ns=1;i=5005","UaBody":{"Text":"hi"}}}: the closing
        // brace of the original object now closes UaBody. An empty union has no comma and no
        // members to move, so it is skipped.
        const std::size_t typeEnd = json.find(',');
        if (typeEnd != std::string::npos) {
            const std::string inBody = R"({"UaType":22,"Value":)" + json.substr(0, typeEnd) + R"(,"UaBody":{)" +
                                       json.substr(typeEnd + 1) + "}}";
            EXPECT_EQ(variantJson(variantFromJson(inBody, test::customTypes())), expected);
        }
    }
}

// As a scalar an enumeration loses its own type and is written as a plain number under UaType 6,
// unlike the structure fields above, which carry name and number as text.
TEST(ValueJsonForms, EnumerationScalarTravelsAsInt32) {
    const UA_Int32 green = test::Green;
    const Variant v = scalarOf(&green, &test::types()[test::kColour]);
    EXPECT_EQ(variantJson(v), R"({"UaType":6,"Value":2})");
}

TEST(ValueJsonDataValue, MetadataMembersAreWrittenWhenPresent) {
    DataValue dv(scalarOf<UA_Int32>(1, UA_TYPES_INT32));
    dv.hasStatus = true;
    // The picoseconds stay zero and the status is Good, so only the flags say that they are
    // present. Both follow the timestamp in the expected text, and the comparison fixes that
    // order.
    dv.hasSourcePicoseconds = true;
    dv.hasServerTimestamp = true;
    dv.serverTimestamp = DateTime(UA_DATETIME_UNIX_EPOCH);
    EXPECT_EQ(dataValueToJson(dv),
              R"({"UaType":6,"Value":1,"ServerTimestamp":"1970-01-01T00:00:00Z","Status":{},"SourcePicoseconds":0})");
    EXPECT_EQ(dataValueToJson(DataValue()), "{}");
}

TEST(ValueJsonDecode, DataValueWithoutValueKeepsNoPlaceholder) {
    // The text has a status but no UaType, so there is no value to decode. Neither the flag nor
    // the inner Variant may then hint at one.
    const DataValue onlyStatus = dataValueFromJson(R"({"Status":{"Code":2148139008}})", nullptr);
    EXPECT_FALSE(onlyStatus.hasValue);
    EXPECT_EQ(onlyStatus.value.type(), nullptr);
    EXPECT_TRUE(onlyStatus.hasStatus);
    EXPECT_EQ(onlyStatus.status, UA_STATUSCODE_BADTIMEOUT);

    // The same rule holds for DataValues inside an array, including an entirely empty one, which
    // still counts as an element.
    const Variant nested = variantFromJson(R"({"UaType":23,"Value":[{"Status":{}},{}]})", nullptr);
    ASSERT_EQ(nested.arrayLength(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto &element = static_cast<const UA_DataValue *>(nested.data())[i];
        EXPECT_FALSE(element.hasValue);
        EXPECT_EQ(element.value.type, nullptr);
    }
}

TEST(ValueJsonDecode, Failures) {
    struct Case {
        const char *name;
        std::string text;
        const char *status;
    };
    const Case cases[] = {
        {"empty text", "", "BadDecodingError"},
        {"invalid JSON", "{\"UaType\":", "BadDecodingError"},
        {"too long", std::string(kMaxValueJsonBytes + 1, ' '), "BadDecodingError"},
        {"DataValue with Dimensions but no UaType", R"({"UaType":23,"Value":{"Dimensions":[1]}})", "BadDecodingError"},
        {"DataValue with Value but no UaType", R"({"UaType":23,"Value":{"Value":1}})", "BadDecodingError"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusOf([&] { variantFromJson(c.text, test::customTypes()); }), c.status);
    }
    // An unreadable type id raises a standard exception instead of a status code, so statusOf
    // cannot report it and the type is checked directly.
    EXPECT_THROW(variantFromJson(R"({"UaType":22,"Value":{"UaTypeId":"not a node id","X":1}})", nullptr),
                 std::runtime_error);
}

TEST(ValueJsonForms, UnionSwitchPastItsFieldsFails) {
    Choice broken{};
    // The text member is number 2 and the last one, so 3 is the first switch value that selects
    // nothing.
    broken.switchField = 3;
    // The stack refuses to write it; the completion of a decoded text refuses to walk it.
    EXPECT_EQ(statusOf([&] { encodeJsonText(&broken, &test::types()[test::kChoice]); }), "BadEncodingError");
    const json::Document text(R"({"Text":"x"})");
    EXPECT_EQ(statusOf([&] {
                  completeValueJson(text.root(), &broken, &test::types()[test::kChoice], JsonDirection::decoding, 0);
              }),
              "BadDecodingError");
}

TEST(ValueJsonDecode, LimitOfFourMebibytesIsInclusive) {
    std::string text = R"({"UaType":12,"Value":")";
    // The opening part is 22 bytes and the closing quote and brace take 2, so the filler is the
    // limit less 24. The assertion below guards this sum if the prefix changes.
    text += std::string(kMaxValueJsonBytes - text.size() - 2, 'a');
    text += "\"}";
    ASSERT_EQ(text.size(), kMaxValueJsonBytes);
    EXPECT_EQ(variantFromJson(text, nullptr).type(), &UA_TYPES[UA_TYPES_STRING]);
}

TEST(ValueJsonDecode, NestingDepthIsBounded) {
    // The innermost "1" lies at the depth given; the top value at depth 0.
    auto innermostAt = [](int depth) {
        std::string text = R"({"UaType":6,"Value":1})";
        for (int i = 1; i < depth; ++i) text = R"({"UaType":24,"Value":)" + text + "}";
        return text;
    };
    EXPECT_EQ(statusOf([&] { variantFromJson(innermostAt(64), nullptr); }), "no failure");
    EXPECT_EQ(statusOf([&] { variantFromJson(innermostAt(65), nullptr); }), "BadEncodingLimitsExceeded");
}

TEST(ValueJsonDecode, TypeOutsideBuiltinRangePassesUntouched) {
    // Any status code satisfies this check; the exact one is not fixed.
    EXPECT_NE(statusOf([] { variantFromJson(R"({"UaType":26,"Value":1})", nullptr); }), "no failure");
}

TEST(ValueJsonDecode, EncodedExtensionObjectBodyIsPassedAsWritten) {
    const Variant v = variantFromJson(
        R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=6001","UaEncoding":1,"UaBody":"AQAAAA=="}})", test::customTypes());
    // The reference points into v and is valid only while v lives.
    const auto &eo = *static_cast<const UA_ExtensionObject *>(v.data());
    EXPECT_EQ(eo.encoding, UA_EXTENSIONOBJECT_ENCODED_BYTESTRING);
}

// Here namespace 0 is spelled out, giving "ns=0;i=85", whereas the JSON form of the same id is
// just "i=85".
TEST(ValueJsonText, NodeIdTextAlwaysNamesTheNamespace) {
    EXPECT_EQ(nodeIdText(UA_NODEID_NUMERIC(0, 85)), "ns=0;i=85");
    EXPECT_EQ(nodeIdText(UA_NODEID_STRING(2, const_cast<char *>("A"))), "ns=2;s=A");
    EXPECT_EQ(dataTypeName(&UA_TYPES[UA_TYPES_INT32]), "Int32");
    // A copy of the description is changed, so the shared type table keeps its name for the other
    // tests.
    UA_DataType unnamed = test::types()[test::kPoint];
    unnamed.typeName = "";
    EXPECT_EQ(dataTypeName(&unnamed), "ns=1;i=5001");
}

// Structures and unions map to 22 because they travel inside an ExtensionObject, and an
// enumeration maps to 6 as an Int32. These numbers are what the page form writes as UaType.
TEST(ValueJsonText, BuiltinTypeIdOfKinds) {
    const UA_DataType *types = test::types();
    EXPECT_EQ(builtinTypeIdOf(&UA_TYPES[UA_TYPES_BOOLEAN]), 1u);
    EXPECT_EQ(builtinTypeIdOf(&UA_TYPES[UA_TYPES_DIAGNOSTICINFO]), 25u);
    EXPECT_EQ(builtinTypeIdOf(&types[test::kColour]), 6u);
    EXPECT_EQ(builtinTypeIdOf(&types[test::kPoint]), 22u);
    EXPECT_EQ(builtinTypeIdOf(&types[test::kChoice]), 22u);
    EXPECT_EQ(builtinTypeIdOf(&UA_TYPES[UA_TYPES_LOCALEID]), 12u); // a subtype of String
}

} // namespace
} // namespace zenk::orvel
