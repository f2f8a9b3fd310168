/*
 * Builds, on first use, one static set of tables that describes five custom types to the stack,
 * and hands out pointers into it. The constructor fills the member lists first, define() then ties
 * each list to a type descriptor with its ids, size and kind, and the closing array record points
 * at the finished descriptors. Descriptors and members refer to each other by address inside the
 * same object, so that object has to stay where it was built.
 */
#include "TestTypes.hpp"
#include <array>

namespace zenk::orvel::test {

namespace {

// Padding is the distance from the end of the previous member to the start of this one: where y
// lies at offset 8 after a 4-byte x, the result is 4.
constexpr UA_UInt16 gap(std::size_t offset, std::size_t previousEnd) {
    return static_cast<UA_UInt16>(offset - previousEnd);
}

struct Tables {
    std::array<UA_DataType, kTestTypeCount> types{};
    UA_DataTypeMember point[4]{};
    UA_DataTypeMember options[3]{};
    UA_DataTypeMember choice[2]{};
    UA_DataTypeMember colour[2]{};
    UA_DataTypeMember nesting[2]{};
    UA_DataTypeArray array{};

    Tables() {
        const UA_DataType *int32 = &UA_TYPES[UA_TYPES_INT32];
        const UA_DataType *string = &UA_TYPES[UA_TYPES_STRING];
        point[0] = {"X", int32, 0, false, false, 0};
        point[1] = {"Y", &UA_TYPES[UA_TYPES_DOUBLE], gap(offsetof(Point, y), sizeof(UA_Int32)), false, false, 0};
        point[2] = {"Tags", string, gap(offsetof(Point, tagsSize), offsetof(Point, y) + sizeof(UA_Double)),
                    true,   false,  0};
        point[3] = {"Label", &UA_TYPES[UA_TYPES_LOCALIZEDTEXT], 0, false, false, 0};
        options[0] = {"Required", int32, 0, false, false, 0};
        options[1] = {"Note", string, gap(offsetof(Options, note), sizeof(UA_Int32)), false, true, 0};
        options[2] = {"Counts", int32, 0, true, true, 0};
        // Both alternatives share one storage area, so the padding of each is measured from the
        // start of Choice and not from the member listed before it.
        choice[0] = {"Number", int32, static_cast<UA_UInt16>(offsetof(Choice, fields)), false, false, 0};
        choice[1] = {"Text", string, static_cast<UA_UInt16>(offsetof(Choice, fields)), false, false, 0};
        // For an enumeration the last initialiser holds the enumerator's number, 1 or 2 here,
        // which the schema tests expect back as the value text.
        colour[0] = {"Red", int32, 0, false, false, Red};
        colour[1] = {"Green", int32, 0, false, false, Green};
        nesting[0] = {"Point", &types[kPoint], 0, false, false, 0};
        nesting[1] = {"Colours", &types[kColour], 0, true, false, 0};
        define(kPoint, "Point", 5001, sizeof(Point), UA_DATATYPEKIND_STRUCTURE, point, 4);
        define(kOptions, "Options", 5003, sizeof(Options), UA_DATATYPEKIND_OPTSTRUCT, options, 3);
        define(kChoice, "Choice", 5005, sizeof(Choice), UA_DATATYPEKIND_UNION, choice, 2);
        define(kColour, "Colour", 5007, sizeof(UA_Int32), UA_DATATYPEKIND_ENUM, colour, 2);
        types[kColour].pointerFree = true;
        types[kColour].overlayable = true;
        define(kNesting, "Nesting", 5009, sizeof(Nesting), UA_DATATYPEKIND_STRUCTURE, nesting, 2);
        array = {nullptr, types.size(), types.data()};
    }

    void define(TestType index, const char *name, UA_UInt32 id, std::size_t size, UA_Byte kind,
                UA_DataTypeMember *members, UA_UInt32 count) {
        UA_DataType &type = types[index];
        type.typeName = name;
        type.typeId = UA_NODEID_NUMERIC(1, id);
        // Both encoding ids are derived from the type id, so 5001 also takes 6001 and 7001; a new
        // type id must not collide with these.
        type.binaryEncodingId = UA_NODEID_NUMERIC(1, id + 1000);
        type.xmlEncodingId = UA_NODEID_NUMERIC(1, id + 2000);
        type.memSize = static_cast<UA_UInt32>(size);
        type.typeKind = kind;
        type.membersSize = count;
        type.members = members;
    }
};

Tables &tables() {
    static Tables instance;
    return instance;
}

} // namespace

const UA_DataTypeArray *customTypes() { return &tables().array; }
const UA_DataType *types() { return tables().types.data(); }

} // namespace zenk::orvel::test
