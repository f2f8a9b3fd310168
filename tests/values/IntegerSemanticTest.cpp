// Attribute value descriptors and the display texts of integers.
#include <gtest/gtest.h>
#include "zenk/orvel/values/IntegerSemantic.hpp"

namespace zenk::orvel {
namespace {

TEST(IntegerSemantic, DisplayTexts) {
    struct Case {
        const IntegerSemantic *descriptor;
        // The raw bits are passed unsigned even for signed attributes, and the descriptor decides
        // how they are read: 0xFFFFFFFF with the value rank descriptor is -1.
        std::uint64_t bits;
        const char *text;
    };
    // Masks list the names of the set bits, then the unnamed rest, then the hex value: 0x83 is
    // 0x01 + 0x02 with 0x80 left over, and 0x2101 is 0x01 + 0x100 + 0x2000. The hex padding
    // depends on the descriptor, from none to eight digits. Node classes are single values, so 3
    // is unknown and not a mix of 1 and 2. \xC2\xB7 is the middle dot in UTF-8, and the space
    // after it ends the hex escape.
    const Case cases[] = {
        {accessLevelTypeDescriptor(), 3, "CurrentRead, CurrentWrite \xC2\xB7 0x03"},
        {accessLevelTypeDescriptor(), 0, "None \xC2\xB7 0x00"},
        {accessLevelTypeDescriptor(), 0x83, "CurrentRead, CurrentWrite + unknown 0x80 \xC2\xB7 0x83"},
        {eventNotifierTypeDescriptor(), 0, "None \xC2\xB7 0x00"},
        {eventNotifierTypeDescriptor(), 2, "None + unknown 0x2 \xC2\xB7 0x02"},
        {optionSetDescriptor(), 5, "None + unknown 0x5 \xC2\xB7 0x5"},
        {accessLevelExTypeDescriptor(), 0x2101, "CurrentRead, NonatomicRead, Constant \xC2\xB7 0x00002101"},
        {valueRankDescriptor(), 0xFFFFFFFFu, "Scalar (-1)"},
        {valueRankDescriptor(), 0xFFFFFFFDu, "Scalar or one dimension (-3)"},
        {nodeClassDescriptor(), 2, "Variable (2)"},
        {nodeClassDescriptor(), 3, "Unknown (3)"},
        {nodeClassDescriptor(), 128, "View (128)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describeAttributeValue(c.bits, *c.descriptor), c.text);
    }
}

TEST(IntegerSemantic, AttributeLookup) {
    // Descriptors are compared by address, so each accessor must return the same object on every
    // call. Attributes 6 and 7 share one descriptor, as do 17 and 18.
    const std::pair<std::uint32_t, const IntegerSemantic *> cases[] = {
        {2, nodeClassDescriptor()},
        {6, attributeWriteMaskDescriptor()},
        {7, attributeWriteMaskDescriptor()},
        {12, eventNotifierTypeDescriptor()},
        {15, valueRankDescriptor()},
        {17, accessLevelTypeDescriptor()},
        {18, accessLevelTypeDescriptor()},
        {26, accessRestrictionTypeDescriptor()},
        {27, accessLevelExTypeDescriptor()},
        {1, nullptr},
        {3, nullptr},
        {13, nullptr},
    };
    for (const auto &[id, descriptor] : cases) EXPECT_EQ(attributeValueDescriptor(id), descriptor) << id;
}

TEST(IntegerSemantic, DataTypeAndFieldLookup) {
    EXPECT_EQ(integerSemanticForDataType(UA_NODEID_NUMERIC(0, 257)), nodeClassDescriptor());
    EXPECT_EQ(integerSemanticForDataType(UA_NODEID_NUMERIC(0, 12755)), optionSetDescriptor());
    // The numeric id alone is not enough: 257 in namespace 1 is another type.
    EXPECT_EQ(integerSemanticForDataType(UA_NODEID_NUMERIC(1, 257)), nullptr);
    // The text "257" is a string identifier, so it does not match the numeric 257.
    EXPECT_EQ(integerSemanticForDataType(UA_NODEID_STRING(0, const_cast<char *>("257"))), nullptr);
    const UA_NodeId variableAttributes = UA_NODEID_NUMERIC(0, 355);
    // The first letter of a field name may have either case, but the rest must match exactly, so
    // "Writemask" finds nothing.
    EXPECT_EQ(integerSemanticForField(variableAttributes, "writeMask"), attributeWriteMaskDescriptor());
    EXPECT_EQ(integerSemanticForField(variableAttributes, "WriteMask"), attributeWriteMaskDescriptor());
    EXPECT_EQ(integerSemanticForField(variableAttributes, "Writemask"), nullptr);
    EXPECT_EQ(integerSemanticForField(variableAttributes, "accessLevel"), accessLevelTypeDescriptor());
    EXPECT_EQ(integerSemanticForField(variableAttributes, "valueRank"), valueRankDescriptor());
    // The containing type matters as well as the name: accessLevel is found for 355 but not for
    // 352.
    EXPECT_EQ(integerSemanticForField(UA_NODEID_NUMERIC(0, 352), "eventNotifier"), eventNotifierTypeDescriptor());
    EXPECT_EQ(integerSemanticForField(UA_NODEID_NUMERIC(0, 352), "accessLevel"), nullptr);
    EXPECT_EQ(integerSemanticForField(UA_NODEID_NUMERIC(0, 96), "Permissions"), permissionTypeDescriptor());
    EXPECT_EQ(integerSemanticForField(UA_NODEID_NUMERIC(1, 96), "Permissions"), nullptr);
}

} // namespace
} // namespace zenk::orvel
