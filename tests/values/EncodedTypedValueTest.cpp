// Typed values of Variants and DataValues.
#include <gtest/gtest.h>
#include "TestTypes.hpp"
#include "zenk/orvel/values/EncodedTypedValue.hpp"

namespace zenk::orvel {
namespace {

// The NODELETE encoding leaves the point with the caller: clearing the extension object does not
// free it, so the point must outlive the returned object. The copies made by setScalarCopy and
// setArrayCopy below do not depend on it.
UA_ExtensionObject decodedPoint(test::Point *point) {
    UA_ExtensionObject eo{};
    eo.encoding = UA_EXTENSIONOBJECT_DECODED_NODELETE;
    eo.content.decoded.type = &test::types()[test::kPoint];
    eo.content.decoded.data = point;
    return eo;
}

TEST(EncodedTypedValue, EmptyVariant) {
    // The declared Int32 does not stand in for a value here: an empty Variant has no runtime type
    // even when a declared type is given.
    const EncodedTypedValue typed = typedValueFromVariant(Variant(), &UA_TYPES[UA_TYPES_INT32], nullptr);
    EXPECT_EQ(typed.valueJson, "{}");
    EXPECT_EQ(typed.runtimeDataTypeId, "");
    EXPECT_EQ(typed.schemas, "[]");
    EXPECT_FALSE(typed.schemaComplete);
}

TEST(EncodedTypedValue, RuntimeTypes) {
    test::Point point{1, 2, 0, nullptr, {}};
    const UA_DataType *pointType = &test::types()[test::kPoint];
    Variant scalar;
    const UA_ExtensionObject eo = decodedPoint(&point);
    scalar.setScalarCopy(&eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    const EncodedTypedValue typed = typedValueFromVariant(scalar, pointType, nullptr);
    EXPECT_EQ(typed.runtimeDataTypeId, "ns=1;i=5001");
    // 22 is the built-in type number of ExtensionObject. The body's fields sit beside UaTypeId,
    // and the null Tags pointer becomes null.
    EXPECT_EQ(typed.valueJson,
              R"({"UaType":22,"Value":{"UaTypeId":"ns=1;i=5001","X":1,"Y":2,"Tags":null,"Label":{}}})");
    EXPECT_NE(typed.schemas.find(R"("id":"ns=1;i=5001")"), std::string::npos);
    EXPECT_TRUE(typed.schemaComplete);
    EXPECT_FALSE(typedValueFromVariant(scalar, nullptr, nullptr).schemaComplete); // no declared type

    // With no element to inspect, the declared type decides. Without one, ExtensionObject's own
    // id, i=22, is left.
    const Variant emptyArray(&UA_TYPES[UA_TYPES_EXTENSIONOBJECT], 0);
    EXPECT_EQ(typedValueFromVariant(emptyArray, pointType, nullptr).runtimeDataTypeId, "ns=1;i=5001");
    EXPECT_EQ(typedValueFromVariant(emptyArray, nullptr, nullptr).runtimeDataTypeId, "ns=0;i=22");

    Variant array;
    const UA_ExtensionObject items[2] = {decodedPoint(&point), decodedPoint(&point)};
    array.setArrayCopy(items, 2, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    EXPECT_EQ(typedValueFromVariant(array, nullptr, nullptr).runtimeDataTypeId, "ns=1;i=5001");
    // The same array wrapped in a DataValue reports ExtensionObject's id instead of its elements'
    // type.
    EXPECT_EQ(typedValueFromDataValue(DataValue(Variant(array)), nullptr, nullptr).runtimeDataTypeId, "ns=0;i=22");

    // A DataValue without a value takes the declared type's id, unlike the empty Variant above.
    EXPECT_EQ(typedValueFromDataValue(DataValue(), pointType, nullptr).runtimeDataTypeId, "ns=1;i=5001");
    const EncodedTypedValue nothing = typedValueFromDataValue(DataValue(), nullptr, nullptr);
    EXPECT_EQ(nothing.runtimeDataTypeId, "");
    EXPECT_EQ(nothing.valueJson, "{}");
}

} // namespace
} // namespace zenk::orvel
