// Custom data types for the codec tests: a structure, a structure with optional fields, a union
// and an enumeration in namespace 1, laid out as the stack expects.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ua/types.h>

namespace zenk::orvel::test {

struct Point {
    UA_Int32 x;
    UA_Double y;
    std::size_t tagsSize;
    UA_String *tags;
    UA_LocalizedText label;
};

struct Options {
    UA_Int32 required;
    UA_String *note; // optional scalar
    std::size_t countsSize;
    UA_Int32 *counts; // optional array
};

struct Choice {
    UA_UInt32 switchField; // 0 none, 1 number, 2 text
    union {
        UA_Int32 number;
        UA_String text;
    } fields;
};

enum Colour : UA_Int32 { Red = 1, Green = 2 };

enum TestType { kPoint = 0, kOptions = 1, kChoice = 2, kColour = 3, kNesting = 4, kTestTypeCount = 5 };

// Nesting: a Point and an array of Colours.
struct Nesting {
    Point point;
    std::size_t coloursSize;
    UA_Int32 *colours;
};

// The custom type array (built once); types()[kPoint] ... types()[kNesting].
const UA_DataTypeArray *customTypes();
const UA_DataType *types();

} // namespace zenk::orvel::test
