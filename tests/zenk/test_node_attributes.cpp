// The node attribute builders: what they take, derive and record in the specifiedAttributes mask.
#include <gtest/gtest.h>

#include <zenk/node_attributes.hpp>

#include <cmath>

using namespace zenk;
namespace mask = zenk::attributes_mask;

namespace {
const QualifiedName browseName(1, "Pump");

// UA strings carry a length and no terminating zero, so the length has to bound the copy.
std::string text(const UA_LocalizedText &t) {
    return std::string(reinterpret_cast<char *>(t.text.data), t.text.length);
}
} // namespace

TEST(NodeAttributeBuilders, VariableValueDerivesTypeRankAndDimensions) {
    struct Case {
        const char *name;
        std::function<void(VariableAttributes &)> fill;
        // Compared for equality, so a bit too many fails the case just as a missing one does.
        UInt32 expectedMask;
        UInt32 dataType;
        Int32 valueRank;
        std::vector<UInt32> dimensions;
    };
    // The bits expected whenever a value is given. No case sets them itself: the display name
    // comes from the browse name, and type and rank from the value unless the caller gave them.
    const UInt32 common = mask::DisplayName | mask::Value | mask::DataType | mask::ValueRank;
    std::vector<Case> cases{
        {"double scalar",
         [](VariableAttributes &a) {
             // The variant takes its own copy, so the local may go out of scope when the lambda
             // returns.
             UA_Double d = 2.5;
             UA_Variant_setScalarCopy(&a.value, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
         },
         common,
         UA_TYPES[UA_TYPES_DOUBLE].typeId.identifier.numeric,
         -1,
         {}},
        {"one-dimensional array",
         [](VariableAttributes &a) {
             UA_Int32 v[3] = {1, 2, 3};
             // A flat array has rank 1 but no dimensions, so the ArrayDimensions bit stays clear.
             UA_Variant_setArrayCopy(&a.value, v, 3, &UA_TYPES[UA_TYPES_INT32]);
         },
         common,
         UA_TYPES[UA_TYPES_INT32].typeId.identifier.numeric,
         1,
         {}},
        {"2 x 3 matrix",
         [](VariableAttributes &a) {
             // The matrix is stored flat, and its dimensions must multiply to the element count: 2
             // x 3 = 6. The rank expected below, 2, is the number of dimensions.
             UA_Int32 v[6] = {1, 2, 3, 4, 5, 6};
             UA_Variant_setArrayCopy(&a.value, v, 6, &UA_TYPES[UA_TYPES_INT32]);
             UA_UInt32 dims[2] = {2, 3};
             // The variant frees its dimensions along with its data, so they must be a heap copy
             // and not a pointer to the local array.
             UA_Array_copy(dims, 2, reinterpret_cast<void **>(&a.value.arrayDimensions), &UA_TYPES[UA_TYPES_UINT32]);
             a.value.arrayDimensionsSize = 2;
         },
         common | mask::ArrayDimensions,
         UA_TYPES[UA_TYPES_INT32].typeId.identifier.numeric,
         2,
         {2, 3}},
        {"given type and rank win over the value",
         [](VariableAttributes &a) {
             UA_Double d = 1;
             UA_Variant_setScalarCopy(&a.value, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
             // A numeric id owns no memory, so plain assignment is enough. The DataType bit is not
             // set here, yet the given id must survive and appear in the mask, although the value
             // is a Double.
             a.raw()->dataType = UA_NODEID_NUMERIC(0, 26); // Number
             a.valueRank = -2;
         },
         common,
         26,
         -2,
         {}},
        {"valueRank 0 without its bit is unset",
         [](VariableAttributes &a) { a.valueRank = 0; },
         mask::DisplayName,
         24,
         -1,
         {}},
        {"sampling interval and historizing set their bits",
         [](VariableAttributes &a) {
             // The caller sets just the fields, and the builder has to add both bits.
             a.minimumSamplingInterval = 250.0;
             a.historizing = true;
         },
         mask::DisplayName | mask::MinimumSamplingInterval | mask::Historizing,
         24,
         -1,
         {}},
        {"NaN sampling interval counts as given",
         [](VariableAttributes &a) { a.minimumSamplingInterval = NAN; },
         mask::DisplayName | mask::MinimumSamplingInterval,
         24,
         -1,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VariableAttributes given;
        c.fill(given);
        VariableAttributes out = detail::toVariableAttributes(given, browseName);
        EXPECT_EQ(out.specifiedAttributes, c.expectedMask);
        // Reads the numeric member of the identifier, which fits because the expected types here
        // all have numeric ids.
        EXPECT_EQ(out.raw()->dataType.identifier.numeric, c.dataType);
        EXPECT_EQ(out.valueRank, c.valueRank);
        // With no dimensions this is an empty range, equal to the empty vector of the scalar and
        // flat array cases.
        EXPECT_EQ(std::vector<UInt32>(out.arrayDimensions, out.arrayDimensions + out.arrayDimensionsSize),
                  c.dimensions);
        // No case sets the access level, so this is the default passing through, and its bit
        // appears in none of the expected masks.
        EXPECT_EQ(out.accessLevel, 0x61);
        EXPECT_EQ(text(out.displayName), "Pump");
    }
}

TEST(NodeAttributeBuilders, DisplayNameAndMethodFlags) {
    ObjectAttributes emptyNamed;
    // Sets the bit but leaves the text empty, which separates "no name given" from "an empty name
    // wanted".
    emptyNamed.specifiedAttributes = mask::DisplayName;
    ObjectAttributes out = detail::toObjectAttributes(emptyNamed, browseName);
    EXPECT_EQ(text(out.displayName), ""); // the bit asks for the empty name, not the browse name
    EXPECT_EQ(out.specifiedAttributes, mask::DisplayName);

    MethodAttributes none;
    // The callback is never run here. That one is present is enough to switch on both executable
    // flags and their bits.
    MethodAttributes withCallback = detail::toMethodAttributes(none, browseName, [] {});
    EXPECT_TRUE(withCallback.executable && withCallback.userExecutable);
    EXPECT_EQ(withCallback.specifiedAttributes, mask::DisplayName | mask::Executable | mask::UserExecutable);
    MethodAttributes disabled;
    // With the bit set, the untouched false is a deliberate choice and is kept. The bit for
    // userExecutable is not set, so that flag still becomes true: the two are decided separately.
    disabled.specifiedAttributes = mask::Executable;
    MethodAttributes off = detail::toMethodAttributes(disabled, browseName, [] {});
    EXPECT_FALSE(off.executable);
    EXPECT_TRUE(off.userExecutable);
    // With no callback neither flag is reported, and the display name is the one bit left.
    MethodAttributes noCallback = detail::toMethodAttributes(none, browseName, nullptr);
    EXPECT_EQ(noCallback.specifiedAttributes, mask::DisplayName);

    ReferenceTypeAttributes ref;
    // As with the variable fields, a non-default value is enough to set the bit, here for the
    // reference type and below for the view.
    ref.symmetric = true;
    ReferenceTypeAttributes r = detail::toReferenceTypeAttributes(ref, browseName);
    EXPECT_EQ(r.specifiedAttributes, mask::DisplayName | mask::Symmetric);
    ViewAttributes view;
    view.eventNotifier = 1;
    EXPECT_EQ(detail::toViewAttributes(view, browseName).specifiedAttributes, mask::DisplayName | mask::EventNotifier);
}
