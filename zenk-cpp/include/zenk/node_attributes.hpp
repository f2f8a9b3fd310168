// Node attribute records and their builders: a partial record completed from the class's defaults.
#pragma once

#include <zenk/services.hpp>

#include <ua/server.h>

#include <functional>

namespace zenk {

ZENK_STACK_VALUE(DataTypeAttributes, UA_DataTypeAttributes, UA_TYPES_DATATYPEATTRIBUTES)
ZENK_STACK_VALUE(MethodAttributes, UA_MethodAttributes, UA_TYPES_METHODATTRIBUTES)
ZENK_STACK_VALUE(ObjectAttributes, UA_ObjectAttributes, UA_TYPES_OBJECTATTRIBUTES)
ZENK_STACK_VALUE(ObjectTypeAttributes, UA_ObjectTypeAttributes, UA_TYPES_OBJECTTYPEATTRIBUTES)
ZENK_STACK_VALUE(ReferenceTypeAttributes, UA_ReferenceTypeAttributes, UA_TYPES_REFERENCETYPEATTRIBUTES)
ZENK_STACK_VALUE(VariableAttributes, UA_VariableAttributes, UA_TYPES_VARIABLEATTRIBUTES)
ZENK_STACK_VALUE(VariableTypeAttributes, UA_VariableTypeAttributes, UA_TYPES_VARIABLETYPEATTRIBUTES)
ZENK_STACK_VALUE(ViewAttributes, UA_ViewAttributes, UA_TYPES_VIEWATTRIBUTES)

// The NodeAttributesMask bits of the specifiedAttributes field.
namespace attributes_mask {
inline constexpr UInt32 AccessLevel = 0x1;
inline constexpr UInt32 ArrayDimensions = 0x2;
inline constexpr UInt32 ContainsNoLoops = 0x8;
inline constexpr UInt32 DataType = 0x10;
inline constexpr UInt32 Description = 0x20;
inline constexpr UInt32 DisplayName = 0x40;
inline constexpr UInt32 EventNotifier = 0x80;
inline constexpr UInt32 Executable = 0x100;
inline constexpr UInt32 Historizing = 0x200;
inline constexpr UInt32 InverseName = 0x400;
inline constexpr UInt32 IsAbstract = 0x800;
inline constexpr UInt32 MinimumSamplingInterval = 0x1000;
inline constexpr UInt32 Symmetric = 0x8000;
inline constexpr UInt32 UserAccessLevel = 0x10000;
inline constexpr UInt32 UserExecutable = 0x20000;
inline constexpr UInt32 ValueRank = 0x80000;
inline constexpr UInt32 Value = 0x200000;
} // namespace attributes_mask

namespace detail {
// Each builder starts from the class's default record, takes what the given record sets (its mask bit, or a
// value other than zero, false or empty), derives display name, data type, value rank and dimensions, and sets
// the mask bit of every attribute it took or derived. Throws std::bad_alloc only.
DataTypeAttributes toDataTypeAttributes(const DataTypeAttributes &given, const QualifiedName &browseName);
MethodAttributes toMethodAttributes(const MethodAttributes &given, const QualifiedName &browseName,
                                    const std::function<void()> &callback);
ObjectAttributes toObjectAttributes(const ObjectAttributes &given, const QualifiedName &browseName);
ObjectTypeAttributes toObjectTypeAttributes(const ObjectTypeAttributes &given, const QualifiedName &browseName);
ReferenceTypeAttributes toReferenceTypeAttributes(const ReferenceTypeAttributes &given,
                                                  const QualifiedName &browseName);
VariableAttributes toVariableAttributes(const VariableAttributes &given, const QualifiedName &browseName);
VariableTypeAttributes toVariableTypeAttributes(const VariableTypeAttributes &given, const QualifiedName &browseName);
ViewAttributes toViewAttributes(const ViewAttributes &given, const QualifiedName &browseName);
} // namespace detail

} // namespace zenk
