// Checks of server definitions before they are built, and the helpers of the option-set reader.
#include <gtest/gtest.h>
#include "TestTypes.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"

namespace zenk::orvel {
namespace {

// Builds a definition with fields f0, f1 and so on, each of the same type and rank, inside a
// Variant that owns it. The default rank -1 makes the fields scalars, and 1 makes them
// one-dimensional arrays.
Variant structureWithFields(std::size_t count, const UA_NodeId &fieldType, UA_Int32 valueRank = -1) {
    UA_StructureDefinition definition{};
    definition.structureType = UA_STRUCTURETYPE_STRUCTURE;
    // UA_Array_new zeroes the elements, so members the loop does not set stay empty and can be
    // cleared later.
    definition.fields = static_cast<UA_StructureField *>(UA_Array_new(count, &UA_TYPES[UA_TYPES_STRUCTUREFIELD]));
    definition.fieldsSize = count;
    for (std::size_t i = 0; i < count; ++i) {
        // UA_String_fromChars allocates a copy, which is needed because the temporary std::string
        // is gone after this statement.
        definition.fields[i].name = UA_String_fromChars(("f" + std::to_string(i)).c_str());
        // Each field gets its own copy of the id, since clearing the definition frees the id of
        // every field.
        UA_NodeId_copy(&fieldType, &definition.fields[i].dataType);
        definition.fields[i].valueRank = valueRank;
    }
    Variant value;
    // The move hands the allocated fields to the Variant, so the local definition must not be
    // cleared as well.
    value.setScalarMove(&definition, &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION]);
    return value;
}

TEST(RemoteDefinitionCheck, BoundsAndSelfContainment) {
    RemoteTypeMetadata metadata;
    // UA_NODEID_STRING points at the literal without copying it, so these ids must not be cleared.
    const UA_NodeId self = UA_NODEID_STRING(2, const_cast<char *>("Hostile"));
    const UA_NodeId other = UA_NODEID_STRING(2, const_cast<char *>("Other"));
    const UA_NodeId int32 = UA_NODEID_NUMERIC(0, 6);
    const std::string key = metadata.keyOf(self);
    const std::unordered_set<std::string> none;
    // Holds the keys of types whose construction has begun but not ended. A scalar field of such a
    // type closes a cycle.
    const std::unordered_set<std::string> otherInProgress{metadata.keyOf(other)};

    // The check returns the error text, and an empty string means that the definition is accepted.
    EXPECT_EQ(checkRemoteDefinition(self, key, structureWithFields(100000, int32), none, metadata),
              "Data type ns=2;s=Hostile has 100000 fields (limit 1024)");
    // The limit is inclusive: 1024 fields pass.
    EXPECT_EQ(checkRemoteDefinition(self, key, structureWithFields(kMaxRemoteTypeFields, int32), none, metadata), "");
    // The set is empty here, so direct self-containment must be found by comparing the field's
    // type with the type being checked.
    EXPECT_EQ(checkRemoteDefinition(self, key, structureWithFields(1, self), none, metadata),
              "Data type ns=2;s=Hostile contains itself through field f0");
    // Through a cycle: the field's type is being built around this one.
    EXPECT_EQ(checkRemoteDefinition(self, key, structureWithFields(1, other), otherInProgress, metadata),
              "Data type ns=2;s=Hostile contains itself through field f0");
    // An array of itself is a finite value.
    EXPECT_EQ(checkRemoteDefinition(self, key, structureWithFields(1, self, 1), none, metadata), "");

    // Only the count matters for this check, so the values stay zeroed. One more than the limit of
    // 65535 gives the 65536 in the message.
    UA_EnumDefinition enumeration{};
    enumeration.fields =
        static_cast<UA_EnumField *>(UA_Array_new(kMaxRemoteEnumValues + 1, &UA_TYPES[UA_TYPES_ENUMFIELD]));
    enumeration.fieldsSize = kMaxRemoteEnumValues + 1;
    Variant enumValue;
    enumValue.setScalarMove(&enumeration, &UA_TYPES[UA_TYPES_ENUMDEFINITION]);
    EXPECT_EQ(checkRemoteDefinition(self, key, enumValue, none, metadata),
              "Data type ns=2;s=Hostile has 65536 enumeration values (limit 65535)");
}

TEST(RemoteTypeMetadata, KeysNameTheNamespaceUri) {
    RemoteTypeMetadata metadata;
    // The position in this list is the namespace index, so index 2 stands for urn:server.
    metadata.namespaceUris = {"http://opcfoundation.org/UA/", "urn:local", "urn:server"};
    EXPECT_EQ(metadata.keyOf(UA_NODEID_NUMERIC(2, 5)), "nsu=urn:server;i=5");
    EXPECT_EQ(metadata.keyOf(UA_NODEID_STRING(1, const_cast<char *>("A"))), "nsu=urn:local;s=A");
    // Namespace 0 keeps its index form although its URI is in the table.
    EXPECT_EQ(metadata.keyOf(UA_NODEID_NUMERIC(0, 85)), "ns=0;i=85");
    EXPECT_EQ(metadata.keyOf(UA_NODEID_NUMERIC(7, 5)), "ns=7;i=5"); // not in the table
    // After a renumbering the same type keeps its key under its new index.
    RemoteTypeMetadata renumbered;
    // urn:server moves from index 2 to 1. A key built from the index would change with it and lose
    // what was stored under the old one.
    renumbered.namespaceUris = {"http://opcfoundation.org/UA/", "urn:server", "urn:local"};
    EXPECT_EQ(renumbered.keyOf(UA_NODEID_NUMERIC(1, 5)), metadata.keyOf(UA_NODEID_NUMERIC(2, 5)));
}

TEST(RemoteTypeMetadata, OptionSetHelpers) {
    // The carry may lengthen the text, as in 8 to 16 and 99 to 198.
    const std::pair<const char *, const char *> doublings[] = {{"1", "2"}, {"8", "16"}, {"512", "1024"}, {"99", "198"}};
    for (const auto &[in, out] : doublings) EXPECT_EQ(doubleDecimalText(in), out);
    std::string power = "1";
    // After 64 doublings the value is 2^64, one more than an unsigned 64-bit integer can hold, so
    // the sum has to be done on the digits.
    for (int i = 0; i < 64; ++i) power = doubleDecimalText(power);
    EXPECT_EQ(power, "18446744073709551616");

    struct WidthCase {
        const UA_DataType *type;
        bool integer;
        std::int32_t width;
        bool isSigned;
    };
    // The enumeration kColour counts as a signed 32-bit integer. Double and a null type are not
    // integers and leave a width of 0.
    const WidthCase widths[] = {
        {&UA_TYPES[UA_TYPES_SBYTE], true, 8, true},      {&UA_TYPES[UA_TYPES_UINT16], true, 16, false},
        {&test::types()[test::kColour], true, 32, true}, {&UA_TYPES[UA_TYPES_UINT64], true, 64, false},
        {&UA_TYPES[UA_TYPES_DOUBLE], false, 0, false},   {nullptr, false, 0, false},
    };
    for (const WidthCase &c : widths) {
        std::int32_t width = 0;
        bool isSigned = false;
        EXPECT_EQ(integerWidthOf(c.type, width, isSigned), c.integer);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(isSigned, c.isSigned);
    }

    // This is a shallow copy. Pointing its members at the local array leaves the shared test type
    // unchanged.
    UA_DataType optionSet = test::types()[test::kPoint];
    UA_DataTypeMember members[2] = {{"Value", &UA_TYPES[UA_TYPES_BYTESTRING], 0, false, false, 0},
                                    {"ValidBits", &UA_TYPES[UA_TYPES_BYTESTRING], 0, false, false, 0}};
    optionSet.members = members;
    optionSet.membersSize = 2;
    EXPECT_TRUE(isOptionSetStructure(&optionSet));
    // The member name decides: with the same member types, "Valid" in place of "ValidBits" is
    // refused.
    members[1].memberName = "Valid";
    EXPECT_FALSE(isOptionSetStructure(&optionSet));
    members[1].memberName = "ValidBits";
    // The right members are not enough: a structure with optional fields is not taken for an
    // option set.
    optionSet.typeKind = UA_DATATYPEKIND_OPTSTRUCT;
    EXPECT_FALSE(isOptionSetStructure(&optionSet));
    EXPECT_FALSE(isOptionSetStructure(nullptr));
}

// Types registered under one namespace table follow their URIs when a reconnect renumbers it.
TEST(RemoteTypeNamespaces, RegisteredTypesFollowTheirNamespaceUris) {
    const std::vector<std::string> before = {"http://opcfoundation.org/UA/", "urn:a", "urn:b", "urn:gone"};
    const std::vector<std::string> after = {"http://opcfoundation.org/UA/", "urn:b", "urn:new", "urn:a"};
    struct Case {
        UA_UInt16 namespaceBefore;
        UA_UInt16 namespaceAfter;
    };
    // urn:a moves from 1 to 3 and urn:b from 2 to 1, so indices must be mapped in one step and not
    // one after another. urn:gone has no new index and gets kVanishedNamespace. Namespace 0 stays,
    // and so does 9, which is outside the old table.
    const std::vector<Case> cases = {{1, 3}, {2, 1}, {3, kVanishedNamespace}, {0, 0}, {9, 9}};
    // The Int32 entry serves as a template for the other members. The vector must not grow later,
    // because the arrays below point into it.
    std::vector<UA_DataType> types(cases.size(), UA_TYPES[UA_TYPES_INT32]);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        types[i].typeId = UA_NODEID_NUMERIC(cases[i].namespaceBefore, static_cast<UA_UInt32>(5000 + i));
        types[i].binaryEncodingId = UA_NODEID_NUMERIC(cases[i].namespaceBefore, static_cast<UA_UInt32>(6000 + i));
        types[i].xmlEncodingId = UA_NODEID_NUMERIC(cases[i].namespaceBefore, static_cast<UA_UInt32>(7000 + i));
    }
    // The five types are split over two linked arrays, three in the first and two in the second,
    // so the remapping has to follow the next pointer to reach the last two.
    UA_DataTypeArray second{nullptr, 2, types.data() + 3};
    UA_DataTypeArray first{&second, 3, types.data()};
    remapNamespaceIndices(&first, before, after);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(types[i].typeId.namespaceIndex, cases[i].namespaceAfter);
        EXPECT_EQ(types[i].binaryEncodingId.namespaceIndex, cases[i].namespaceAfter);
        EXPECT_EQ(types[i].xmlEncodingId.namespaceIndex, cases[i].namespaceAfter);
    }
    // Lookups by the server's new ids find the types; the old ids no longer do.
    const UA_NodeId renumbered = UA_NODEID_NUMERIC(3, 5000);
    // After the remapping namespace 1 belongs to urn:b, whose type here has the id 5001, so 5000
    // is not found there.
    const UA_NodeId stale = UA_NODEID_NUMERIC(1, 5000);
    EXPECT_EQ(UA_findDataTypeWithCustom(&renumbered, &first), &types[0]);
    EXPECT_EQ(UA_findDataTypeWithCustom(&stale, &first), nullptr);
}

} // namespace
} // namespace zenk::orvel
