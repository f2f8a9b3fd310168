// Names of the bits or values of integers: attribute values (AccessLevel, WriteMask, NodeClass,
// ...), namespace-0 data types and fields, and their display texts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <ua/types.h>

namespace zenk::orvel {

struct IntegerSemanticOption {
    std::string name;
    std::string value; // decimal text: 2^n for a bit, or the enumeration value
    std::string description;
};

struct IntegerSemantic {
    enum Kind : std::int32_t { Enumeration = 0, OptionSet = 1 };
    Kind kind = Enumeration;
    std::string name;
    std::uint32_t bitWidth = 0;
    bool isSigned = false;
    std::vector<IntegerSemanticOption> options;
    bool byteStringStorage = false;
};

IntegerSemantic makeBitMaskSemantic(std::string name, std::uint32_t bitWidth,
                                    std::vector<IntegerSemanticOption> options);

// Process-wide constants, never null.
const IntegerSemantic *accessLevelTypeDescriptor();
const IntegerSemantic *accessLevelExTypeDescriptor();
const IntegerSemantic *accessRestrictionTypeDescriptor();
const IntegerSemantic *eventNotifierTypeDescriptor();
const IntegerSemantic *permissionTypeDescriptor();
const IntegerSemantic *nodeAttributesMaskDescriptor();
const IntegerSemantic *attributeWriteMaskDescriptor();
const IntegerSemantic *nodeClassDescriptor();
const IntegerSemantic *valueRankDescriptor();
const IntegerSemantic *optionSetDescriptor();

// Null when the attribute, data type or field has no named bits or values.
const IntegerSemantic *attributeValueDescriptor(std::uint32_t attributeId);
const IntegerSemantic *integerSemanticForDataType(const UA_NodeId &dataTypeId);
const IntegerSemantic *integerSemanticForField(const UA_NodeId &structureTypeId, const std::string &fieldName);

// The display text of the integer's bits (zero-extended to 64 bits).
std::string describeAttributeValue(std::uint64_t bits, const IntegerSemantic &descriptor);

} // namespace zenk::orvel
