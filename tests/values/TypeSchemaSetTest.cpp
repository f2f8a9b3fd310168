// Type schemas: single schemas, the schema array's order, de-duplication, completeness and bound.
#include <gtest/gtest.h>
#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>
#include "TestTypes.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/values/TypeSchemaSet.hpp"

namespace zenk::orvel {
namespace {

std::string schemaOf(const UA_DataType *type, const RemoteTypeMetadata *metadata = nullptr) {
    std::ostringstream out;
    writeTypeSchema(out, type, metadata);
    return out.str();
}

// Parsing throws on malformed text, so a caller that only compares ids also checks that the array
// is valid JSON. The order of the array is kept.
std::vector<std::string> idsOf(const std::string &schemas) {
    std::vector<std::string> ids;
    for (const auto &schema : nlohmann::json::parse(schemas)) ids.push_back(schema["id"]);
    return ids;
}

TEST(TypeSchema, SingleSchemas) {
    const UA_DataType *types = test::types();
    EXPECT_EQ(schemaOf(&UA_TYPES[UA_TYPES_INT32]),
              R"({"id":"ns=0;i=6","name":"Int32","kind":"number","typeKind":5,"variantType":6,"complete":true})");
    EXPECT_EQ(schemaOf(&types[test::kColour]),
              R"({"id":"ns=1;i=5007","name":"Colour","kind":"enum","typeKind":26,"variantType":6,"complete":true,)"
              R"("enumValues":[{"name":"Red","value":"1"},{"name":"Green","value":"2"}]})");
    // The switch value of a union field is its position counted from 1, because 0 in switchField
    // means that no alternative is set: Number gets 1 and Text gets 2.
    EXPECT_EQ(schemaOf(&types[test::kChoice]),
              R"({"id":"ns=1;i=5005","name":"Choice","kind":"union","typeKind":29,"variantType":22,"complete":true,)"
              R"("fields":[{"name":"Number","dataTypeId":"ns=0;i=6","isArray":false,"isOptional":false,)"
              R"("unionSwitchValue":1,"valueRank":-1,"arrayDimensions":[]},)"
              R"({"name":"Text","dataTypeId":"ns=0;i=12","isArray":false,"isOptional":false,)"
              R"("unionSwitchValue":2,"valueRank":-1,"arrayDimensions":[]}]})");
}

TEST(TypeSchema, NodeClassCarriesItsSemantic) {
    const nlohmann::json schema = nlohmann::json::parse(schemaOf(&UA_TYPES[UA_TYPES_NODECLASS]));
    EXPECT_EQ(schema["kind"], "enum");
    EXPECT_EQ(schema["typeKind"], 26);
    EXPECT_EQ(schema["variantType"], 6);
    EXPECT_EQ(schema["integerSemantic"]["kind"], "enumeration");
    EXPECT_EQ(schema["integerSemantic"]["name"], "NodeClass");
    EXPECT_EQ(schema["integerSemantic"]["bitWidth"], 32);
    EXPECT_EQ(schema["integerSemantic"]["signed"], true);
    EXPECT_EQ(schema["integerSemantic"]["storage"], "integer");
    // Nine options are the zero value and the eight single bits from 1 to 128, so the last one, at
    // index 8, is View with 128.
    ASSERT_EQ(schema["integerSemantic"]["options"].size(), 9u);
    ASSERT_EQ(schema["enumValues"].size(), 9u);
    EXPECT_EQ(schema["enumValues"][8], (nlohmann::json{{"name", "View"}, {"value", "128"}}));
}

TEST(TypeSchema, FieldMetadataAndUnnamedMembers) {
    // The descriptor is copied, but its members pointer still leads to the shared table. The
    // members therefore get their own local array before two of them are changed; writing through
    // the original pointer would alter the type for the other tests.
    UA_DataType point = test::types()[test::kPoint];
    UA_DataTypeMember members[4];
    std::copy(point.members, point.members + 4, members);
    // A member without a name is written under its position, here "field0"; a member without a
    // type gets an empty dataTypeId below.
    members[0].memberName = nullptr;
    members[2].memberType = nullptr;
    point.members = members;
    RemoteTypeMetadata metadata;
    // Only the first two fields have a metadata row. Tags and Label show the fallback: an array
    // member gets value rank 1, and no maxStringLength is written.
    metadata.fieldsByType["ns=1;i=5001"] = {{"X", -1, {}, 0}, {"Y", 2, {3, 4}, 16}};
    const nlohmann::json schema = nlohmann::json::parse(schemaOf(&point, &metadata));
    EXPECT_EQ(schema["fields"][0]["name"], "field0");
    EXPECT_EQ(schema["fields"][1]["valueRank"], 2);
    EXPECT_EQ(schema["fields"][1]["arrayDimensions"], (nlohmann::json{3, 4}));
    EXPECT_EQ(schema["fields"][1]["maxStringLength"], 16);
    EXPECT_EQ(schema["fields"][2]["dataTypeId"], "");
    EXPECT_EQ(schema["fields"][2]["valueRank"], 1);
    EXPECT_FALSE(schema["fields"][3].contains("maxStringLength"));

    bool complete = true;
    // The member without a type is what makes the result incomplete. The flag starts as true, so
    // the call itself has to clear it.
    typeSchemasJson({&point}, complete, nullptr);
    EXPECT_FALSE(complete);
}

TEST(TypeSchemaSet, OrderDeduplicationAndCompleteness) {
    const TypeSchemaSet empty = typeSchemas({}, nullptr);
    EXPECT_TRUE(empty.complete);
    const std::vector<std::string> builtins = idsOf(empty.schemas);
    // Even with no types given, the 25 built-in types are written, from the highest id down to 1.
    // The other tests rely on this fixed head of 25 entries.
    ASSERT_EQ(builtins.size(), 25u);
    EXPECT_EQ(builtins.front(), "ns=0;i=25");
    EXPECT_EQ(builtins.back(), "ns=0;i=1");

    const UA_DataType *types = test::types();
    const TypeSchemaSet set =
        typeSchemas({&types[test::kNesting], &types[test::kPoint], &types[test::kNesting]}, nullptr);
    EXPECT_TRUE(set.complete);
    const std::vector<std::string> ids = idsOf(set.schemas);
    // Given types from last to first, each followed depth first by its field types not yet written
    // (the last field's type first); every type once.
    const std::vector<std::string> tail(ids.begin() + 25, ids.end());
    // Traced: the last given type, Nesting, comes first (5009), then the type of its last field,
    // Colour (5007), then Point (5001). The Point and the other Nesting in the list add nothing,
    // as both are already written.
    EXPECT_EQ(tail, (std::vector<std::string>{"ns=1;i=5009", "ns=1;i=5007", "ns=1;i=5001"}));

    // A null entry is tolerated, but it costs the set its completeness, even though Point is still
    // a usable type.
    EXPECT_FALSE(typeSchemas({nullptr, &types[test::kPoint]}, nullptr).complete);
}

// An agent's array is the page's array less the built-in types that are not among the given ones, in the same
// order and with the same completeness.
TEST(TypeSchemaSet, OwnTypesAreThePagesArrayLessOtherBuiltins) {
    const UA_DataType *types = test::types();
    const std::vector<std::vector<const UA_DataType *>> cases = {
        {&UA_TYPES[UA_TYPES_INT32], &UA_TYPES[UA_TYPES_INT32]},
        {&UA_TYPES[UA_TYPES_DOUBLE], &UA_TYPES[UA_TYPES_VARIANT]}, // a Double in a BaseDataType variable
        {&types[test::kNesting], &types[test::kPoint]},            // structures whose fields are built-in types
        {&types[test::kChoice], nullptr},
        {},
    };
    for (const auto &given : cases) {
        const TypeSchemaSet page = typeSchemas(given, nullptr);
        const TypeSchemaSet agent = typeSchemas(given, nullptr, SchemaScope::ownTypes);
        nlohmann::json expected = nlohmann::json::array();
        for (const auto &schema : nlohmann::json::parse(page.schemas)) {
            const std::string id = schema["id"];
            // rfind with position 0 is a prefix test, and the number starts after the seven
            // characters of the prefix: "ns=0;i=6" yields 6 and counts as built-in. An id above 25
            // in namespace 0 does not.
            const bool builtin = id.rfind("ns=0;i=", 0) == 0 && std::stoi(id.substr(7)) <= 25;
            const bool own = std::any_of(given.begin(), given.end(), [&](const UA_DataType *type) {
                return type != nullptr && nodeIdText(type->typeId) == id;
            });
            // Filtering the page's array in place of building a list by hand keeps its order, so
            // the comparison below covers order as well as content.
            if (!builtin || own) expected.push_back(schema);
        }
        EXPECT_EQ(nlohmann::json::parse(agent.schemas), expected) << page.schemas;
        EXPECT_EQ(agent.complete, page.complete) << page.schemas;
    }
    EXPECT_EQ(idsOf(typeSchemas({&types[test::kNesting]}, nullptr, SchemaScope::ownTypes).schemas),
              (std::vector<std::string>{"ns=1;i=5009", "ns=1;i=5007", "ns=1;i=5001"}));
}

TEST(TypeSchemaSet, BoundedToMaxSchemas) {
    // The list keeps pointers to the elements, and a deque leaves them valid while it grows at the
    // end. A vector would move its elements on reallocation and leave the pointers dangling.
    std::deque<UA_DataType> many;
    std::vector<const UA_DataType *> list;
    for (UA_UInt32 i = 0; i < kMaxTypeSchemas; ++i) {
        UA_DataType type = UA_TYPES[UA_TYPES_STRING];
        // Each copy needs an id of its own, or de-duplication would fold them into one schema and
        // the bound would not be reached.
        type.typeId = UA_NODEID_NUMERIC(3, i);
        many.push_back(type);
        list.push_back(&many.back());
    }
    // The built-in types count towards the bound, so kMaxTypeSchemas further types exceed it by
    // 25. The array is cut at the bound and reported as incomplete.
    const TypeSchemaSet set = typeSchemas(list, nullptr);
    EXPECT_FALSE(set.complete);
    EXPECT_EQ(idsOf(set.schemas).size(), kMaxTypeSchemas);
    // With 25 places left for the built-in types the total meets the bound exactly, which still
    // counts as complete.
    list.resize(kMaxTypeSchemas - 25);
    EXPECT_TRUE(typeSchemas(list, nullptr).complete);
}

TEST(TypeSchemaSet, BuiltinSchemasAreOneValidArray) {
    const TypeSchemaSet &set = builtinTypeSchemas();
    // Equal addresses show that repeated calls hand out the same object and not a new one each
    // time.
    EXPECT_EQ(&set, &builtinTypeSchemas());
    EXPECT_TRUE(set.complete);
    EXPECT_EQ(nlohmann::json::parse(set.schemas).size(), UA_TYPES_COUNT);
}

TEST(TypeSchema, EnumerationSchemaWritesDescriptionsOnlyWhenGiven) {
    // A has an empty description and so gets no "description" key, while B keeps its own.
    IntegerSemantic semantic = makeBitMaskSemantic("Flags", 8, {{"A", "1", ""}, {"B", "2", "second"}});
    EXPECT_EQ(writeEnumerationSchema(semantic),
              R"({"kind":"optionSet","name":"Flags","bitWidth":8,"signed":false,"storage":"integer",)"
              R"("options":[{"name":"A","value":"1"},{"name":"B","value":"2","description":"second"}]})");
}

} // namespace
} // namespace zenk::orvel
