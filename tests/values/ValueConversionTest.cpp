// Normalisation of typed input, decoding of value texts and encoding into JSON, binary and XML,
// with round trips of every built-in type through every encoding.
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>
#include "TestTypes.hpp"
#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/values/BareValue.hpp"
#include "zenk/orvel/values/ValueEncoding.hpp"
#include "zenk/orvel/values/ValueNormalization.hpp"

namespace zenk::orvel {
namespace {

// Only a thrown status code is turned into its name. Other exceptions pass through, which is why
// the tests that expect a std::logic_error or std::runtime_error use EXPECT_THROW instead.
std::string statusOf(const std::function<void()> &call) {
    try {
        call();
    } catch (std::uint32_t status) {
        return UA_StatusCode_name(status);
    }
    return "no failure";
}

const UA_DataTypeArray *custom() { return test::customTypes(); }

// Template for the raw format: a 2 by 3 matrix of Int32 with a status and a source timestamp,
// which a new raw value is expected to take over.
const char *kMatrixWithStatus =
    R"({"UaType":6,"Value":[0,0,0,0,0,0],"Dimensions":[2,3],"Status":{"Code":1083310080},"SourceTimestamp":"2024-01-02T03:04:05Z"})";

TEST(Normalize, ScalarIsTheStacksFormWithoutCompletion) {
    // A 64-bit integer is a JSON string, because a JSON number read as a double is exact only up
    // to 2^53. The short id "i=8" comes back in its full form with the namespace.
    const NormalizedValue n = normalizeValueJson(R"("-5")", "scalar", "i=8", "{}", nullptr);
    EXPECT_EQ(n.valueJson, R"("-5")");
    EXPECT_EQ(n.runtimeDataTypeId, "ns=0;i=8");
    // The missing Locale is not filled in: the scalar format keeps the text as the stack writes
    // it.
    EXPECT_EQ(normalizeValueJson(R"({"Text":"x"})", "scalar", "i=21", "", nullptr).valueJson, R"({"Text":"x"})");
}

TEST(Normalize, RawTakesTheTemplatesShapeAndMetadata) {
    // The six flat elements carry no shape of their own; they become a 2 by 3 matrix only through
    // the template's Dimensions. Decoding the result again shows that shape and metadata really
    // are in the JSON.
    const NormalizedValue n = normalizeValueJson("[1,2,3,4,5,6]", "raw", "i=6", kMatrixWithStatus, nullptr);
    const DataValue back = dataValueFromJson(n.valueJson, nullptr);
    EXPECT_EQ(back.value.dimensionCount(), 2u);
    EXPECT_EQ(back.value.dimension(1), 3u);
    EXPECT_TRUE(back.hasStatus);
    EXPECT_EQ(back.status, 1083310080u);
    EXPECT_TRUE(back.hasSourceTimestamp);
    EXPECT_EQ(n.runtimeDataTypeId, "ns=0;i=6");
    // Three elements cannot fill 2 times 3 places. This failure is a std::logic_error and not a
    // status code.
    EXPECT_THROW(normalizeValueJson("[1,2,3]", "raw", "i=6", kMatrixWithStatus, nullptr), std::logic_error);
    // A scalar template gives a scalar; "{}" is a template without value, an empty text none at all.
    EXPECT_EQ(normalizeValueJson("7", "raw", "i=6", "{}", nullptr).valueJson, R"({"UaType":6,"Value":7})");
    EXPECT_EQ(statusOf([] { normalizeValueJson("7", "raw", "i=6", "", nullptr); }), "BadDecodingError");
    EXPECT_EQ(statusOf([] { normalizeValueJson("7", "variant", "i=6", "", nullptr); }), "BadDecodingError");
}

TEST(Normalize, RawStructureWithAndWithoutTypeTag) {
    // The declared type is only the general structure type i=22, so the UaTypeId inside the value
    // decides the concrete type.
    const NormalizedValue tagged =
        normalizeValueJson(R"({"UaTypeId":"ns=1;i=5003","Required":4})", "raw", "i=22", "{}", custom());
    EXPECT_EQ(tagged.runtimeDataTypeId, "ns=1;i=5003");
    EXPECT_EQ(tagged.valueJson, R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=5003","Required":4}})");
    // Without a tag the declared type decides, and the result gains the tag, written before the
    // fields, so that it can be read without the declaration.
    const NormalizedValue plain =
        normalizeValueJson(R"({"Required":4,"Note":"n"})", "raw", "ns=1;i=5003", "{}", custom());
    EXPECT_EQ(plain.runtimeDataTypeId, "ns=1;i=5003");
    EXPECT_EQ(plain.valueJson, R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=5003","Required":4,"Note":"n"}})");
}

TEST(Normalize, DeclaredTypeNamesTheRuntimeTypeOfSimpleValues) {
    // The enumeration keeps its own id although its value is a plain Int32. In the next case i=24
    // accepts any type, so the id of the value's own type is reported; in the last one the
    // declared i=295 is kept for a String value.
    EXPECT_EQ(normalizeValueJson("2", "raw", "ns=1;i=5007", "{}", custom()).runtimeDataTypeId, "ns=1;i=5007");
    EXPECT_EQ(normalizeValueJson(R"({"UaType":6,"Value":2})", "variant", "i=24", "{}", nullptr).runtimeDataTypeId,
              "ns=0;i=6");
    EXPECT_EQ(normalizeValueJson(R"({"UaType":12,"Value":"en"})", "variant", "i=295", "{}", nullptr).runtimeDataTypeId,
              "ns=0;i=295");
}

TEST(Normalize, Failures) {
    struct Case {
        const char *name;
        std::function<void()> call;
        const char *status;
    };
    // The decoding failures differ in where they arise. "AQAAAAE=" is eight characters with one of
    // padding, so five bytes, one more than an Int32 takes. "AQAAA" has five characters, which is
    // not a multiple of four and so not complete Base64.
    const Case cases[] = {
        {"unknown type", [] { normalizeValueJson("1", "raw", "ns=1;i=1", "{}", nullptr); }, "BadDataTypeIdUnknown"},
        {"unknown format", [] { normalizeValueJson("1", "bare", "i=6", "{}", nullptr); }, "BadInvalidArgument"},
        {"empty value", [] { normalizeValueJson("", "raw", "i=6", "{}", nullptr); }, "BadDecodingError"},
        {"json scalar accepted", [] { decodeValueText("1", "scalar", "json", "i=6", "{}", nullptr, false); },
         "no failure"},
        {"binary scalar refused", [] { decodeValueText("AQAAAA==", "scalar", "binary", "i=6", "{}", nullptr, false); },
         "BadInvalidArgument"},
        {"unknown encoding", [] { decodeValueText("1", "raw", "yaml", "i=6", "{}", nullptr, false); },
         "BadInvalidArgument"},
        {"byte left over", [] { decodeValueText("AQAAAAE=", "raw", "binary", "i=6", "{}", nullptr, false); },
         "BadDecodingError"},
        {"invalid Base64", [] { decodeValueText("AQAAA", "raw", "binary", "i=6", "{}", nullptr, false); },
         "BadDecodingError"},
        {"standalone type mismatch",
         [] {
             // The XML is well formed but lists Int32, while both the declared type and the
             // template say Double. The last argument selects the standalone form.
             decodeValueText("<ListOfInt32><Int32>1</Int32></ListOfInt32>", "raw", "xml", "i=11",
                             R"({"UaType":11,"Value":[0]})", nullptr, true);
         },
         "BadTypeMismatch"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusOf(c.call), c.status);
    }
    // An id that cannot be parsed throws std::runtime_error, which statusOf does not catch, so
    // this case stands outside the table.
    EXPECT_THROW(normalizeValueJson("1", "raw", "not an id", "{}", nullptr), std::runtime_error);
}

TEST(Normalize, SniffXmlExtensionObject) {
    // The element name has to end in a listed way: a space or ">" is accepted, while a further
    // letter, a carriage return or the end of the text is not. Leading white space and a closed
    // XML declaration are skipped; an unclosed declaration is refused.
    const std::pair<const char *, bool> cases[] = {
        {"<ExtensionObject>", true},
        {" \t\r\n<ExtensionObject xmlns=\"x\">", true},
        {"<?xml version=\"1.0\"?>\n<ExtensionObject>", true},
        {"<ExtensionObjectX>", false},
        {"<?xml version=\"1.0\"\n<ExtensionObject>", false},
        {"<ExtensionObject\r>", false},
        {"<ExtensionObject", false},
        {"   ", false},
    };
    for (const auto &[text, expected] : cases) EXPECT_EQ(sniffXmlValue(text), expected) << text;
}

TEST(Encode, RawAndVariantForms) {
    struct Case {
        const char *name;
        const char *input;
        const char *dataType;
        const char *format;
        const char *encoding;
        bool standalone;
        const char *output;
    };
    // A raw binary array is a 4-byte length followed by its elements: two Int32 values make 12
    // bytes, or 16 Base64 characters. That layout has no place for dimensions, so the 1 by 2
    // matrix gives the same text as the plain array. The two LocalizedText cases differ only in
    // the standalone flag, which decides whether an empty Locale is written.
    const Case cases[] = {
        {"binary Int32", R"({"UaType":6,"Value":1})", "i=6", "raw", "binary", false, "AQAAAA=="},
        {"binary Int32 array", R"({"UaType":6,"Value":[1,2]})", "i=6", "raw", "binary", false, "AgAAAAEAAAACAAAA"},
        {"binary matrix loses dimensions", R"({"UaType":6,"Value":[1,2],"Dimensions":[1,2]})", "i=6", "raw", "binary",
         false, "AgAAAAEAAAACAAAA"},
        {"json raw", R"({"UaType":6,"Value":[1,2]})", "i=6", "raw", "json", false, "[1,2]"},
        {"json variant completed", R"({"UaType":21,"Value":{"Locale":"","Text":"x"}})", "i=21", "variant", "json",
         false, R"({"UaType":21,"Value":{"Text":"x","Locale":""}})"},
        {"standalone json variant not completed", R"({"UaType":21,"Value":{"Locale":"","Text":"x"}})", "i=21",
         "variant", "json", true, R"({"UaType":21,"Value":{"Text":"x"}})"},
        {"standalone binary raw", R"({"UaType":6,"Value":[1,2]})", "i=6", "raw", "binary", true, "AgAAAAEAAAACAAAA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convertValueEncoding(c.input, c.format, c.encoding, c.dataType, nullptr, c.standalone), c.output);
    }
    // An empty object is a value without content. It reads without error, and the failure comes
    // from having nothing to encode, in both formats.
    EXPECT_EQ(statusOf([] { encodeValueText("{}", "variant", "json", "i=6", nullptr); }), "BadNoData");
    EXPECT_EQ(statusOf([] { encodeValueText("{}", "raw", "binary", "i=6", nullptr); }), "BadNoData");
    EXPECT_EQ(statusOf([] { encodeValueText(R"({"UaType":6,"Value":1})", "bare", "json", "i=6", nullptr); }),
              "BadInvalidArgument");
    // An unknown encoding gives BadEncodingError when writing but BadInvalidArgument when
    // decoding, as the failure table above shows.
    EXPECT_EQ(statusOf([] { encodeValueText(R"({"UaType":6,"Value":1})", "raw", "yaml", "i=6", nullptr); }),
              "BadEncodingError");
    // The input has no UaType, so its type has to come from the declared id. The raw format
    // accepts this, whereas the variant format ends in a type mismatch.
    EXPECT_EQ(statusOf([] { encodeStandaloneValue(R"({"Value":{}})", "raw", "binary", "i=25", nullptr); }),
              "no failure");
    EXPECT_EQ(statusOf([] { encodeStandaloneValue(R"({"Value":{}})", "variant", "binary", "i=25", nullptr); }),
              "BadTypeMismatch");
}

TEST(Encode, XmlForms) {
    const std::string list = convertValueEncoding(R"({"UaType":6,"Value":[1,2]})", "raw", "xml", "i=6", nullptr, false);
    // Testing only the start of the text leaves room for attributes such as namespace declarations
    // after the element name.
    EXPECT_EQ(list.rfind("<ListOfInt32", 0), 0u) << list;
    // Enumeration values travel as Int32, so the list element is named after Int32 and not after
    // Colour.
    const std::string enums =
        encodeStandaloneValue(R"({"UaType":6,"Value":[1,2]})", "raw", "xml", "ns=1;i=5007", custom());
    EXPECT_EQ(enums.rfind("<ListOfInt32", 0), 0u) << enums;
    // The value names no structure type; the declared id supplies it for the ExtensionObject
    // around the fields.
    const std::string structure =
        encodeStandaloneValue(R"({"UaType":22,"Value":{"Required":1}})", "raw", "xml", "ns=1;i=5003", custom());
    EXPECT_EQ(structure.rfind("<ExtensionObject", 0), 0u) << structure;
}

// Every built-in type in the Variant form, through binary and XML and back.
TEST(Encode, RoundTripsThroughEveryEncoding) {
    struct Case {
        const char *dataType;
        const char *form;
    };
    // The values sit at the limits of their types where a narrower or signed step would change
    // them. Strings contain quotes and markup characters, which JSON and XML each have to escape
    // in their own way, and NaN and infinity appear as strings because JSON has no number for
    // them.
    const Case cases[] = {
        {"i=1", R"({"UaType":1,"Value":true})"},
        {"i=2", R"({"UaType":2,"Value":-5})"},
        {"i=3", R"({"UaType":3,"Value":[0,255]})"},
        {"i=4", R"({"UaType":4,"Value":-32768})"},
        {"i=5", R"({"UaType":5,"Value":65535})"},
        {"i=6", R"({"UaType":6,"Value":[1,2,3,4,5,6],"Dimensions":[2,3]})"},
        {"i=7", R"({"UaType":7,"Value":4294967295})"},
        {"i=8", R"({"UaType":8,"Value":"-9223372036854775808"})"},
        {"i=9", R"({"UaType":9,"Value":"18446744073709551615"})"},
        {"i=10", R"({"UaType":10,"Value":1.5})"},
        {"i=11", R"({"UaType":11,"Value":["NaN","-Infinity",-0.0,0.1]})"},
        {"i=12", R"({"UaType":12,"Value":["a\"<&>b",""]})"},
        {"i=13", R"({"UaType":13,"Value":"2024-01-02T03:04:05.1234567Z"})"},
        {"i=14", R"({"UaType":14,"Value":"72962B91-FA75-4AE6-8D28-B404DC7DAF63"})"},
        {"i=15", R"({"UaType":15,"Value":"AAEC"})"},
        {"i=16", R"({"UaType":16,"Value":"<a>b</a>"})"},
        {"i=17", R"({"UaType":17,"Value":"ns=2;s=A"})"},
        {"i=18", R"({"UaType":18,"Value":"nsu=urn:x;i=5"})"},
        {"i=19", R"({"UaType":19,"Value":{"Code":2148139008,"Symbol":"BadTimeout"}})"},
        {"i=20", R"({"UaType":20,"Value":"1:n"})"},
        {"i=21", R"({"UaType":21,"Value":{"Locale":"en","Text":"x"}})"},
        {"ns=1;i=5001", R"({"UaType":22,"Value":{"X":1,"Y":2,"Tags":["t"],"Label":{"Text":"p"}}})"},
        {"ns=1;i=5003", R"({"UaType":22,"Value":{"Required":1}})"},
        {"ns=1;i=5005", R"({"UaType":22,"Value":{"Text":"hi"}})"},
        {"ns=1;i=5007", R"({"UaType":6,"Value":2})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.form);
        const UA_DataType *type = findDataTypeById(c.dataType, custom());
        // The expected text is the input after one read and write, not the literal itself, so
        // differences in notation such as omitted fields do not count as failures.
        const NormalizedValue original = writePageVariantJson(readPageVariantJson(c.form, type, custom()));
        for (const char *encoding : {"json", "binary", "xml"}) {
            SCOPED_TRACE(encoding);
            std::string text;
            // ASSERT ends the test here, since decoding the empty text left by a failed conversion
            // would only add misleading failures.
            ASSERT_EQ(
                statusOf([&] { text = convertValueEncoding(c.form, "raw", encoding, c.dataType, custom(), true); }),
                "no failure");
            // The original form serves as the template. Raw text drops what the form says beyond
            // the value, such as the matrix dimensions in binary, and the template restores them.
            const NormalizedValue back = decodeStandaloneValue(text, "raw", encoding, c.dataType, c.form, custom());
            EXPECT_EQ(back.valueJson, original.valueJson);
            EXPECT_EQ(back.runtimeDataTypeId, original.runtimeDataTypeId);
        }
    }
}

} // namespace
} // namespace zenk::orvel
