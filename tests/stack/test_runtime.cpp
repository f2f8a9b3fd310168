// Descriptors built at run time from data-type descriptions: layouts that match C structures,
// self-references, enumerations, simple types, bounds and refusals.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include <ua/encoding_binary.h>
#include <ua/encoding_json.h>
#include <ua/runtime_types.h>

namespace {

// Builds UA_DataType descriptors from structure, enumeration and simple type descriptions, and
// holds them against C types declared here. Structure tests go through buildStructure, which wraps
// a field list in an ExtensionObject for UA_DataType_fromDescription; the others fill their
// descriptions by hand. Sizes, paddings and member types are compared first, then values pass
// through the binary or JSON encoding to show that the descriptor works on real memory.
// Descriptors can point at each other or at themselves, so values are cleared before their
// descriptor, and a descriptor before the custom types it uses.
const UA_DataType *type(size_t index) { return &UA_TYPES[index]; }

struct Field {
    const char *name;
    UA_NodeId dataType;
    // -1 is a scalar and 1 a one-dimensional array.
    UA_Int32 valueRank = -1;
    // Sent as isOptional. In the structure kinds with subtyped values the same flag means that
    // subtypes are allowed.
    bool optional = false;
};

// Builds a descriptor from a StructureDescription of the given fields.
UA_StatusCode buildStructure(UA_DataType *out, UA_NodeId id, const char *name, UA_StructureType kind,
                             const std::vector<Field> &fields, const UA_DataTypeArray *custom = nullptr) {
    // The description borrows everything: names point into the caller's strings and the fields
    // into a local vector. Nothing in it is cleared, and the finished descriptor can't rely on it
    // after the return.
    UA_StructureDescription d;
    UA_StructureDescription_init(&d);
    d.dataTypeId = id;
    d.name = UA_QUALIFIEDNAME(2, const_cast<char *>(name));
    // The binary encoding's id is by convention here the type's id plus one, such as 101 for type
    // 100, which the layout test checks.
    d.structureDefinition.defaultEncodingId = UA_NODEID_NUMERIC(id.namespaceIndex, id.identifier.numeric + 1);
    d.structureDefinition.structureType = kind;
    std::vector<UA_StructureField> f(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        UA_StructureField_init(&f[i]);
        f[i].name = UA_STRING(const_cast<char *>(fields[i].name));
        f[i].dataType = fields[i].dataType;
        f[i].valueRank = fields[i].valueRank;
        f[i].isOptional = fields[i].optional;
    }
    d.structureDefinition.fieldsSize = f.size();
    d.structureDefinition.fields = f.empty() ? nullptr : f.data();
    UA_ExtensionObject eo;
    // The object only refers to d, so it needs no clearing, and d must stay in place until the
    // build below is done.
    UA_ExtensionObject_setValueNoDelete(&eo, &d, type(UA_TYPES_STRUCTUREDESCRIPTION));
    return UA_DataType_fromDescription(out, &eo, custom);
}

// Ids in the standard namespace, for example 6 for Int32, 11 for Double and 12 for String.
UA_NodeId ns0(UA_UInt32 id) { return UA_NODEID_NUMERIC(0, id); }

// The C structures the descriptors must describe.
struct Mixed {
    // A single byte before a Double forces a gap, so a descriptor that merely added up member
    // sizes would fail.
    UA_Byte flag;
    UA_Double value;
    UA_Int16 small;
    UA_String text;
    // An array member takes two slots, the length and then the pointer, in this order.
    size_t samplesSize;
    UA_Int32 *samples;
    UA_Guid guid;
    // A byte at the end makes the compiler pad the tail, which memSize has to include.
    UA_Boolean last;
};
struct WithOptional {
    UA_Int32 a;
    // An optional scalar is held by pointer, with null for an absent value.
    UA_Double *b;
    UA_ReadValueId rv;
};
struct Tree {
    UA_Int32 value;
    size_t childrenSize;
    Tree *children;
};
struct Choice {
    // 0 means that no member is set; 1 is the first member of the union, 2 the second.
    UA_UInt32 switchField;
    union {
        UA_Byte b;
        UA_Double d;
        struct {
            size_t n;
            UA_String *texts;
        } list;
    } fields;
};

TEST(RuntimeTypes, StructureLayoutsMatchCStructures) {
    UA_DataType t;
    ASSERT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 100), "Mixed", UA_STRUCTURETYPE_STRUCTURE,
                             {{"Flag", ns0(3)},
                              {"Value", ns0(11)},
                              {"Small", ns0(4)},
                              {"Text", ns0(12)},
                              {"Samples", ns0(6), 1},
                              {"Guid", ns0(14)},
                              {"Last", ns0(1)}}),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(t.memSize, sizeof(Mixed));
    EXPECT_EQ(t.typeKind, UA_DATATYPEKIND_STRUCTURE);
    EXPECT_STREQ(t.typeName, "Mixed");
    EXPECT_FALSE(t.pointerFree);
    UA_NodeId encodingId = UA_NODEID_NUMERIC(2, 101);
    EXPECT_TRUE(UA_NodeId_equal(&t.binaryEncodingId, &encodingId));
    // In a structure, padding is the gap after the end of the previous member. With 8-byte
    // alignment, value lies at 8 and flag ends at 1, so it is 7.
    EXPECT_EQ(t.members[1].padding, offsetof(Mixed, value) - sizeof(UA_Byte));
    EXPECT_EQ(t.members[4].padding, offsetof(Mixed, samplesSize) - offsetof(Mixed, text) - sizeof(UA_String));
    EXPECT_TRUE(t.members[4].isArray);

    // A value built in C decodes and encodes through the descriptor.
    UA_Int32 samples[2] = {4, 5};
    // Text and samples are borrowed from a literal and the stack, so m is never cleared, unlike
    // the decoded copy.
    Mixed m{1, 2.5, -3, UA_STRING(const_cast<char *>("x")), 2, samples, UA_GUID_NULL, true};
    UA_ByteString bin = UA_BYTESTRING_NULL;
    ASSERT_EQ(UA_encodeBinary(&m, &t, &bin), UA_STATUSCODE_GOOD);
    Mixed back;
    ASSERT_EQ(UA_decodeBinary(&bin, &back, &t, nullptr), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(UA_equal(&m, &back, &t));
    EXPECT_EQ(back.samples[1], 5);
    // The decoded string and array are on the heap and are found through t, so this has to come
    // before t is cleared.
    UA_clear(&back, &t);
    UA_ByteString_clear(&bin);
    UA_DataType_clear(&t);
    EXPECT_EQ(t.members, nullptr);

    ASSERT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 110), "WithOptional",
                             UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS,
                             {{"A", ns0(6)}, {"B", ns0(11), -1, true}, {"Rv", ns0(626)}}),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(t.memSize, sizeof(WithOptional));
    EXPECT_EQ(t.typeKind, UA_DATATYPEKIND_OPTSTRUCT);
    EXPECT_TRUE(t.members[1].isOptional);
    UA_DataType_clear(&t);

    ASSERT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 120), "Choice", UA_STRUCTURETYPE_UNION,
                             {{"B", ns0(3)}, {"D", ns0(11)}, {"Texts", ns0(12), 1}}),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(t.memSize, sizeof(Choice));
    // In a union, padding counts from the start of the whole value, since all members begin at the
    // same place behind the switch field.
    EXPECT_EQ(t.members[1].padding, offsetof(Choice, fields));
    Choice c{};
    // Selects the second member, D. The JSON then names just that member and leaves out the switch
    // field.
    c.switchField = 2;
    c.fields.d = 0.25;
    std::string json;
    UA_ByteString out = UA_BYTESTRING_NULL;
    ASSERT_EQ(UA_encodeJson(&c, &t, &out, nullptr), UA_STATUSCODE_GOOD);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data), out.length), "{\"D\":0.25}");
    UA_ByteString_clear(&out);
    UA_DataType_clear(&t);
}

TEST(RuntimeTypes, SelfReferenceThroughArraysOnly) {
    UA_DataType t;
    ASSERT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 200), "Tree", UA_STRUCTURETYPE_STRUCTURE,
                             {{"Value", ns0(6)}, {"Children", UA_NODEID_NUMERIC(2, 200), 1}}),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(t.memSize, sizeof(Tree));
    // The descriptor holds its own address, so it can't be copied or moved elsewhere while it is
    // in use.
    EXPECT_EQ(t.members[1].memberType, &t);
    Tree leaf{2, 0, nullptr};
    Tree root{1, 1, &leaf};
    UA_ByteString bin = UA_BYTESTRING_NULL;
    ASSERT_EQ(UA_encodeBinary(&root, &t, &bin), UA_STATUSCODE_GOOD);
    Tree back;
    ASSERT_EQ(UA_decodeBinary(&bin, &back, &t, nullptr), UA_STATUSCODE_GOOD);
    // Stops the test here on a wrong count, before children[0] is read.
    ASSERT_EQ(back.childrenSize, 1u);
    EXPECT_EQ(back.children[0].value, 2);
    UA_clear(&back, &t);
    UA_ByteString_clear(&bin);
    UA_DataType_clear(&t);

    EXPECT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 201), "Loop", UA_STRUCTURETYPE_STRUCTURE,
                             {{"Self", UA_NODEID_NUMERIC(2, 201)}}),
              UA_STATUSCODE_BADNOTSUPPORTED)
        << "an inline member of the type itself has no finite size";
    // As nothing is left behind, the tests don't clear a descriptor after a refused build.
    EXPECT_EQ(t.typeName, nullptr) << "a failed build leaves the descriptor empty";
}

TEST(RuntimeTypes, EnumerationsAndSimpleTypes) {
    UA_EnumField fields[3];
    const char *names[3] = {"Off", "Low", "High"};
    const UA_Int64 values[3] = {0, 1, 5};
    for (int i = 0; i < 3; ++i) {
        UA_EnumField_init(&fields[i]);
        fields[i].name = UA_STRING(const_cast<char *>(names[i]));
        fields[i].value = values[i];
    }
    UA_EnumDescription ed;
    UA_EnumDescription_init(&ed);
    ed.dataTypeId = UA_NODEID_NUMERIC(2, 300);
    ed.name = UA_QUALIFIEDNAME(2, const_cast<char *>("Level"));
    ed.enumDefinition.fieldsSize = 3;
    ed.enumDefinition.fields = fields;
    // 6 is Int32, the layout an enumeration value has in memory.
    ed.builtInType = 6;
    UA_ExtensionObject eo;
    UA_ExtensionObject_setValueNoDelete(&eo, &ed, type(UA_TYPES_ENUMDESCRIPTION));
    UA_DataType level;
    ASSERT_EQ(UA_DataType_fromDescription(&level, &eo, nullptr), UA_STATUSCODE_GOOD);
    EXPECT_EQ(level.typeKind, UA_DATATYPEKIND_ENUM);
    EXPECT_EQ(level.memSize, sizeof(UA_Int32));
    UA_Int32 v = 5;
    UA_ByteString out = UA_BYTESTRING_NULL;
    ASSERT_EQ(UA_encodeJson(&v, &level, &out, nullptr), UA_STATUSCODE_GOOD);
    // The encoder joins the name and the number with an underscore, so value 5 finds its name in
    // the descriptor's members.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data), out.length), "\"High_5\"");
    UA_ByteString_clear(&out);

    // A structure whose member is the enumeration finds it through the custom types.
    UA_DataTypeArray custom = {nullptr, 1, &level};
    UA_DataType holder;
    ASSERT_EQ(buildStructure(&holder, UA_NODEID_NUMERIC(2, 310), "Holder", UA_STRUCTURETYPE_STRUCTURE,
                             {{"Level", UA_NODEID_NUMERIC(2, 300)}}, &custom),
              UA_STATUSCODE_GOOD);
    // The member points at level itself, so level must outlive holder and is cleared after it.
    EXPECT_EQ(holder.members[0].memberType, &level);
    UA_DataType_clear(&holder);
    // The same description without the custom types: the id of the enumeration can't be resolved.
    EXPECT_EQ(buildStructure(&holder, UA_NODEID_NUMERIC(2, 310), "Holder", UA_STRUCTURETYPE_STRUCTURE,
                             {{"Level", UA_NODEID_NUMERIC(2, 300)}}),
              UA_STATUSCODE_BADNOTFOUND);

    // eo still refers to ed, and ed to this array, so changes made here reach the next build
    // without wrapping the description again. 1 << 40 doesn't fit an Int32.
    fields[2].value = 1LL << 40;
    UA_DataType bad;
    EXPECT_EQ(UA_DataType_fromDescription(&bad, &eo, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    // Put back to a valid value, so that the next refusal can come only from the built-in type, 12
    // being String and no integer.
    fields[2].value = 5;
    ed.builtInType = 12;
    EXPECT_EQ(UA_DataType_fromDescription(&bad, &eo, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    ed.builtInType = 7; // an OptionSet over UInt32 keeps the integer layout and the names
    ASSERT_EQ(UA_DataType_fromDescription(&bad, &eo, nullptr), UA_STATUSCODE_GOOD);
    EXPECT_EQ(bad.typeKind, UA_DATATYPEKIND_UINT32);
    EXPECT_EQ(bad.membersSize, 3u);
    UA_DataType_clear(&bad);
    UA_DataType_clear(&level);

    UA_SimpleTypeDescription sd;
    UA_SimpleTypeDescription_init(&sd);
    sd.dataTypeId = UA_NODEID_NUMERIC(2, 400);
    sd.name = UA_QUALIFIEDNAME(2, const_cast<char *>("Text"));
    sd.baseDataType = ns0(12);
    sd.builtInType = 12;
    // eo can be overwritten without clearing, because it only borrowed the enumeration
    // description.
    UA_ExtensionObject_setValueNoDelete(&eo, &sd, type(UA_TYPES_SIMPLETYPEDESCRIPTION));
    UA_DataType text;
    ASSERT_EQ(UA_DataType_fromDescription(&text, &eo, nullptr), UA_STATUSCODE_GOOD);
    EXPECT_EQ(text.typeKind, UA_DATATYPEKIND_STRING);
    EXPECT_EQ(text.memSize, sizeof(UA_String));
    UA_DataType_clear(&text);
    // Built-in types are numbered 1 to 25, so 26 is just past the end.
    sd.builtInType = 26;
    EXPECT_EQ(UA_DataType_fromDescription(&text, &eo, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    sd.builtInType = 0;         // taken from the base type
    sd.baseDataType = ns0(290); // Duration, a Double
    ASSERT_EQ(UA_DataType_fromDescription(&text, &eo, nullptr), UA_STATUSCODE_GOOD);
    EXPECT_EQ(text.typeKind, UA_DATATYPEKIND_DOUBLE);
    UA_DataType_clear(&text);
}

// Fields that allow subtypes: a structure field holds an ExtensionObject naming the value's own type (scalar or
// array), a field of another type keeps its encoding, a field without the flag stays inline; both kinds, and a
// type that holds itself through such a field.
TEST(RuntimeTypes, FieldsThatAllowSubtypesHoldExtensionObjects) {
    const UA_NodeId range = ns0(884);
    const UA_NodeId structure = ns0(22);
    // No custom types are passed to the build, so this id can't be resolved. With subtypes allowed
    // the build must still succeed, since the field's layout doesn't depend on the declared
    // structure.
    const UA_NodeId unknownStructure = UA_NODEID_NUMERIC(2, 999);
    struct Case {
        const char *name;
        UA_StructureType kind;
        std::vector<Field> fields;
        std::vector<const UA_DataType *> memberTypes; // null: the type itself
    } const cases[] = {
        {"structure",
         UA_STRUCTURETYPE_STRUCTUREWITHSUBTYPEDVALUES,
         {{"Any", range, -1, true},
          {"Many", range, 1, true},
          {"Level", ns0(6), -1, true},
          {"Plain", range},
          {"Abstract", unknownStructure, -1, true},
          {"Base", structure, -1, true},
          {"Next", UA_NODEID_NUMERIC(2, 600), -1, true}},
         {type(UA_TYPES_EXTENSIONOBJECT), type(UA_TYPES_EXTENSIONOBJECT), type(UA_TYPES_INT32), type(UA_TYPES_RANGE),
          type(UA_TYPES_EXTENSIONOBJECT), type(UA_TYPES_EXTENSIONOBJECT), type(UA_TYPES_EXTENSIONOBJECT)}},
        {"union",
         UA_STRUCTURETYPE_UNIONWITHSUBTYPEDVALUES,
         {{"Any", range, -1, true}, {"Plain", range}},
         {type(UA_TYPES_EXTENSIONOBJECT), type(UA_TYPES_RANGE)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UA_DataType t;
        // The id 600 is also that of the field Next. Inline this would be refused as in the Loop
        // case above, but an ExtensionObject has a fixed size whatever it holds.
        ASSERT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 600), "Subtyped", c.kind, c.fields), UA_STATUSCODE_GOOD);
        // Checked with ASSERT because the loop below indexes members by the expected count.
        ASSERT_EQ(t.membersSize, c.memberTypes.size());
        for (size_t i = 0; i < c.memberTypes.size(); ++i) {
            EXPECT_EQ(t.members[i].memberType, c.memberTypes[i]) << t.members[i].memberName;
            EXPECT_FALSE(t.members[i].isOptional) << "the flag says subtypes, not optional";
        }
        // A value whose field holds a structure of another type than declared goes through the binary encoding.
        void *value = UA_new(&t);
        ASSERT_NE(value, nullptr);
        UA_EUInformation unit;
        UA_EUInformation_init(&unit);
        unit.unitId = 4408652;
        unit.displayName = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>("degC"));
        // Selects Any, the first member. With the switch field left at 0 the union would count as
        // empty and the value set below would not be encoded.
        if (t.typeKind == UA_DATATYPEKIND_UNION) *static_cast<UA_UInt32 *>(value) = 1;
        // The first member's padding is its offset in both kinds.
        auto *any = reinterpret_cast<UA_ExtensionObject *>(static_cast<char *>(value) + t.members[0].padding);
        // A deep copy, so value owns its contents and can be deleted as a whole, while unit keeps
        // borrowing its literals.
        ASSERT_EQ(UA_ExtensionObject_setValueCopy(any, &unit, type(UA_TYPES_EUINFORMATION)), UA_STATUSCODE_GOOD);
        UA_ByteString bin = UA_BYTESTRING_NULL;
        ASSERT_EQ(UA_encodeBinary(value, &t, &bin), UA_STATUSCODE_GOOD);
        void *back = UA_new(&t);
        ASSERT_EQ(UA_decodeBinary(&bin, back, &t, nullptr), UA_STATUSCODE_GOOD);
        const auto *got =
            reinterpret_cast<const UA_ExtensionObject *>(static_cast<const char *>(back) + t.members[0].padding);
        // The content is a C union: decoded may be read only once the encoding says that the body
        // was decoded.
        ASSERT_EQ(got->encoding, UA_EXTENSIONOBJECT_DECODED);
        ASSERT_EQ(got->content.decoded.type, type(UA_TYPES_EUINFORMATION));
        EXPECT_EQ(static_cast<const UA_EUInformation *>(got->content.decoded.data)->unitId, 4408652);
        UA_ByteString_clear(&bin);
        // Both values are released through t, which is why t is cleared last.
        UA_delete(back, &t);
        UA_delete(value, &t);
        UA_DataType_clear(&t);
    }
}

TEST(RuntimeTypes, UntrustedDescriptionsAreBounded) {
    UA_DataType t;
    // One field over the limit is refused; the exact limit, tried next, is accepted.
    std::vector<Field> many(UA_DATATYPE_MAXMEMBERS + 1, Field{"F", ns0(6)});
    EXPECT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 500), "Many", UA_STRUCTURETYPE_STRUCTURE, many),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    many.resize(UA_DATATYPE_MAXMEMBERS);
    ASSERT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 500), "Many", UA_STRUCTURETYPE_STRUCTURE, many),
              UA_STATUSCODE_GOOD);
    UA_DataType_clear(&t);
    // Big inline members add up to more than the size bound.
    UA_DataType big;
    // 1000 Guids of 16 bytes make 16000 bytes, still accepted.
    ASSERT_EQ(buildStructure(&big, UA_NODEID_NUMERIC(2, 510), "Big", UA_STRUCTURETYPE_STRUCTURE,
                             std::vector<Field>(1000, Field{"G", ns0(14)})),
              UA_STATUSCODE_GOOD);
    UA_DataTypeArray custom = {nullptr, 1, &big};
    // 100 inline members of 16000 bytes make 1600000 bytes. The member count is far below what
    // passed above, so it is the size that gets refused.
    EXPECT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 520), "Bigger", UA_STRUCTURETYPE_STRUCTURE,
                             std::vector<Field>(100, Field{"B", UA_NODEID_NUMERIC(2, 510)}), &custom),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    UA_DataType_clear(&big);

    // Rank -3 means a scalar or a one-dimensional array, which leaves no single C layout to
    // choose.
    EXPECT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 540), "Rank", UA_STRUCTURETYPE_STRUCTURE, {{"A", ns0(6), -3}}),
              UA_STATUSCODE_BADINVALIDARGUMENT);
    // Abstract field types travel as Variants.
    ASSERT_EQ(buildStructure(&t, UA_NODEID_NUMERIC(2, 550), "Any", UA_STRUCTURETYPE_STRUCTURE, {{"A", ns0(24)}}),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(t.members[0].memberType, type(UA_TYPES_VARIANT));
    UA_DataType_clear(&t);

    UA_ExtensionObject eo;
    UA_Int32 notADescription = 1;
    // A decoded value of a type that describes nothing; the empty object after it has no content
    // at all. Both get an error code rather than a descriptor.
    UA_ExtensionObject_setValueNoDelete(&eo, &notADescription, type(UA_TYPES_INT32));
    EXPECT_EQ(UA_DataType_fromDescription(&t, &eo, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    UA_ExtensionObject_init(&eo);
    EXPECT_EQ(UA_DataType_fromDescription(&t, &eo, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
}

} // namespace
