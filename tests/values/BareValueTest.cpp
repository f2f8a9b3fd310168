// Bare value JSON and the Variant form {"UaType","Value","Dimensions"}.
#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>
#include "TestTypes.hpp"
#include "zenk/orvel/values/BareValue.hpp"

namespace zenk::orvel {
namespace {

// Checks the conversion between JSON and Variant values in both directions. A table drives the
// writer: each value is written in bare form and in Variant form, and the latter is read back and
// written again. The other tests cover the reader's handling of dimensions and malformed input,
// structures, and the copying of dimensions from a template value. Failures arrive in two ways, as
// a thrown status code, which statusOf turns into its name, or as std::logic_error, which it lets
// through.
const UA_DataType *int32Type() { return &UA_TYPES[UA_TYPES_INT32]; }

std::string statusOf(const std::function<void()> &call) {
    try {
        call();
    } catch (std::uint32_t status) {
        return UA_StatusCode_name(status);
    }
    // Not the name of any status code, so a call that unexpectedly succeeds fails the comparison
    // with a readable message.
    return "no failure";
}

// Six elements stored flat, with dimensions whose product, 2 * 3, matches that length.
Variant matrix2x3() {
    Variant v(std::vector<UA_Int32>{1, 2, 3, 4, 5, 6});
    v.setArrayDimensions(std::vector<UInt32>{2, 3});
    return v;
}

TEST(BareValue, WriterForms) {
    struct Case {
        const char *name;
        std::function<Variant()> make;
        const char *bare;
        const char *variantForm;
    };
    // The bare form loses the shape: the matrix becomes a flat list, and only the Variant form
    // adds Dimensions. An empty array and a null array stay distinct, the first as [] without
    // Dimensions, the second as null with [0].
    const Case cases[] = {
        {"Int32 scalar", [] { return Variant(UA_Int32{5}); }, "5", R"({"UaType":6,"Value":5})"},
        {"Int32 array",
         [] {
             return Variant(std::vector<UA_Int32>{1, 2});
         },
         "[1,2]", R"({"UaType":6,"Value":[1,2]})"},
        {"matrix", matrix2x3, "[1,2,3,4,5,6]", R"({"UaType":6,"Value":[1,2,3,4,5,6],"Dimensions":[2,3]})"},
        {"empty array", [] { return variantFromValueJson("[]", int32Type(), nullptr, false); }, "[]",
         R"({"UaType":6,"Value":[]})"},
        {"null array", [] { return variantFromValueJson("null", int32Type(), nullptr, true); }, "null",
         R"({"UaType":6,"Value":null,"Dimensions":[0]})"},
        {"LocalizedText array",
         [] {
             UA_LocalizedText items[1] = {{UA_String{}, UA_STRING(const_cast<char *>("x"))}};
             Variant v;
             // The copy is needed because items lives on this lambda's stack and is gone once it
             // returns.
             v.setArrayCopy(items, 1, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
             return v;
         },
         R"([{"Text":"x"}])", R"({"UaType":21,"Value":[{"Text":"x"}]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Variant v = c.make();
        EXPECT_EQ(valueJsonOfVariant(v), c.bare);
        const NormalizedValue form = writePageVariantJson(v);
        EXPECT_EQ(form.valueJson, c.variantForm);
        // The type id is expected as node id text; for Int32, whose numeric id is 6, that is
        // "ns=0;i=6".
        EXPECT_EQ(form.runtimeDataTypeId, "ns=0;i=" + std::to_string(v.type()->typeId.identifier.numeric));
        // The form reads back into the same value.
        const Variant back = readPageVariantJson(form.valueJson, v.type(), nullptr);
        // Compares the rewritten text, which covers type, elements and dimensions in one check.
        EXPECT_EQ(writePageVariantJson(back).valueJson, c.variantForm);
    }
    // A Variant without a value has no type to write, so it is refused.
    EXPECT_EQ(statusOf([] { writePageVariantJson(Variant()); }), "BadNoData");
}

TEST(BareValue, ReaderDimensions) {
    // The form has no UaType here; the element type comes from the argument.
    const Variant m = readPageVariantJson(R"({"Value":[1,2,3,4,5,6],"Dimensions":[2,3]})", int32Type(), nullptr);
    // An assertion, so that the test stops before asking for dimensions that do not exist.
    ASSERT_EQ(m.dimensionCount(), 2u);
    EXPECT_EQ(m.dimension(0), 2u);
    EXPECT_EQ(m.dimension(1), 3u);
    // Five elements cannot fill 2 * 3 = 6 places. This surfaces as std::logic_error, which
    // statusOf would not catch, hence the separate try block.
    try {
        readPageVariantJson(R"({"Value":[1,2,3,4,5],"Dimensions":[2,3]})", int32Type(), nullptr);
        ADD_FAILURE() << "no failure";
    } catch (const std::logic_error &error) {
        EXPECT_STREQ(error.what(), "Variant: dimensions product does not match array length");
    }
    // 4294967296 is 2^32, one more than a UInt32 dimension can hold; it must be rejected and not
    // wrap to 0.
    EXPECT_EQ(statusOf([] { readPageVariantJson(R"({"Value":[1],"Dimensions":[4294967296]})", int32Type(), nullptr); }),
              "BadDecodingError");
    EXPECT_EQ(statusOf([] { readPageVariantJson(R"({"Value":[1],"Dimensions":[-1]})", int32Type(), nullptr); }),
              "BadDecodingError");
    // An empty Dimensions list is accepted and leaves an ordinary one-dimensional array.
    EXPECT_EQ(readPageVariantJson(R"({"Value":[1,2],"Dimensions":[]})", int32Type(), nullptr).dimensionCount(), 1u);
    // Value is mandatory, even when the type is named.
    EXPECT_EQ(statusOf([] { readPageVariantJson(R"({"UaType":6})", int32Type(), nullptr); }), "BadDecodingError");
    EXPECT_EQ(statusOf([] { readPageVariantJson("{", int32Type(), nullptr); }), "BadDecodingError");
    EXPECT_EQ(statusOf([] { variantFromValueJson("[1,", int32Type(), nullptr, false); }), "BadDecodingError");
}

TEST(BareValue, ScalarOfStructureAndDataValue) {
    const Variant point = variantFromValueJson(R"({"X":1,"Y":2,"Tags":[],"Label":{}})", &test::types()[test::kPoint],
                                               test::customTypes(), false);
    // Empty members such as Tags and Label survive the round trip instead of being dropped.
    EXPECT_EQ(valueJsonOfVariant(point), R"({"X":1,"Y":2,"Tags":[],"Label":{}})");
    const Variant dv = variantFromValueJson(R"({"Status":{}})", &UA_TYPES[UA_TYPES_DATAVALUE], nullptr, false);
    EXPECT_EQ(valueJsonOfVariant(dv), R"({"Status":{}})");
}

TEST(BareValue, TemplateDimensions) {
    Variant decoded(std::vector<UA_Int32>{1, 2, 3, 4, 5, 6});
    DataValue matrix(matrix2x3());
    applyTemplateDimensions(decoded, matrix);
    EXPECT_EQ(decoded.dimensionCount(), 2u);

    Variant flat(std::vector<UA_Int32>{1, 2, 3, 4, 5, 6});
    // A one-dimensional template imposes nothing, not even its length: one element there, six
    // here, and no exception.
    applyTemplateDimensions(flat, DataValue(Variant(std::vector<UA_Int32>{9})));
    EXPECT_EQ(flat.dimensionCount(), 1u);
    EXPECT_EQ(flat.dimension(0), 6u);

    Variant shorter(std::vector<UA_Int32>{1, 2, 3});
    // Three elements do not fit the template's 2 * 3, so the call throws.
    EXPECT_THROW(applyTemplateDimensions(shorter, matrix), std::logic_error);

    Variant scalar(UA_Int32{1});
    // A scalar stays a scalar, even under a matrix template.
    applyTemplateDimensions(scalar, matrix);
    EXPECT_TRUE(scalar.isScalar());
}

} // namespace
} // namespace zenk::orvel
