// Typed views of attribute values: attribute ids, masks, node classes, value ranks.
#pragma once

#include <zenk/services.hpp>
#include <zenk/types.hpp>

namespace zenk {

enum class AttributeId : std::uint32_t {
    NodeId = 1,
    NodeClass = 2,
    BrowseName = 3,
    DisplayName = 4,
    Description = 5,
    WriteMask = 6,
    UserWriteMask = 7,
    IsAbstract = 8,
    Symmetric = 9,
    InverseName = 10,
    ContainsNoLoops = 11,
    EventNotifier = 12,
    Value = 13,
    DataType = 14,
    ValueRank = 15,
    ArrayDimensions = 16,
    AccessLevel = 17,
    UserAccessLevel = 18,
    MinimumSamplingInterval = 19,
    Historizing = 20,
    Executable = 21,
    UserExecutable = 22,
    DataTypeDefinition = 23,
    RolePermissions = 24,
    UserRolePermissions = 25,
    AccessRestrictions = 26,
    AccessLevelEx = 27,
};

enum class AccessLevelMask : std::uint8_t {
    None = 0,
    CurrentRead = 1,
    CurrentWrite = 2,
    HistoryRead = 4,
    HistoryWrite = 8,
    SemanticChange = 16,
    StatusWrite = 32,
    TimestampWrite = 64,
};

enum class AttributeWriteMask : std::uint32_t { None = 0 };

enum class NodeClass : std::int32_t {
    Unspecified = 0,
    Object = 1,
    Variable = 2,
    Method = 4,
    ObjectType = 8,
    VariableType = 16,
    ReferenceType = 32,
    DataType = 64,
    View = 128,
};

enum class ValueRank : std::int32_t {
    ScalarOrOneDimension = -3,
    Any = -2,
    Scalar = -1,
    OneOrMoreDimensions = 0,
    OneDimension = 1,
    TwoDimensions = 2,
};

using TimestampsToReturn = UA_TimestampsToReturn;

namespace detail {
// The value of a read DataValue: only a Bad status is an error ("No value in DataValue", operation
// "ReadValue", the node as detail); a Good or Uncertain status that comes with the value lets it through.
Result<Variant> valueOfDataValue(DataValue &&value, const NodeId &node);
} // namespace detail

ZENK_STACK_TYPE(NodeClass, UA_TYPES_NODECLASS)
ZENK_STACK_TYPE(AttributeWriteMask, UA_TYPES_ATTRIBUTEWRITEMASK)

} // namespace zenk
