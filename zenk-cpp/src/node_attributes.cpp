// The node attribute builders.
#include <zenk/node_attributes.hpp>

#include <cmath>

namespace zenk::detail {

namespace {
namespace mask = attributes_mask;

void copyInto(void *dst, const void *src, const UA_DataType *type) {
    UA_clear(dst, type);
    if (UA_copy(src, dst, type) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
}

bool isEmpty(const UA_LocalizedText &t) { return t.locale.length == 0 && t.text.length == 0; }

// Steps common to every class: mask, display name, description and write masks.
template <typename R>
void applyCommon(R &out, const R &given, const QualifiedName &browseName) {
    if (given.specifiedAttributes != 0) out.specifiedAttributes = given.specifiedAttributes;
    if ((given.specifiedAttributes & mask::DisplayName) || !isEmpty(given.displayName)) {
        copyInto(&out.displayName, &given.displayName, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        out.specifiedAttributes |= mask::DisplayName;
    } else if (isEmpty(out.displayName) && browseName.name.length > 0) {
        UA_LocalizedText name;
        name.locale = UA_STRING_NULL;
        name.text = browseName.name;
        copyInto(&out.displayName, &name, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        out.specifiedAttributes |= mask::DisplayName;
    }
    if ((given.specifiedAttributes & mask::Description) || !isEmpty(given.description)) {
        copyInto(&out.description, &given.description, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        out.specifiedAttributes |= mask::Description;
    }
    if (given.writeMask != 0) out.writeMask = given.writeMask;
    if (given.userWriteMask != 0) out.userWriteMask = given.userWriteMask;
}

// A scalar attribute: taken when its bit is given or the value is not the unset one.
template <typename T>
void takeScalar(UInt32 &outMask, T &out, UInt32 givenMask, const T &given, UInt32 bit) {
    if ((givenMask & bit) || given != T{}) {
        out = given;
        outMask |= bit;
    }
}

// Value, data type, value rank and array dimensions of variables and variable types.
template <typename R>
void applyValue(R &out, const R &given) {
    const UA_Variant &value = given.value;
    const bool hasValue = value.type != nullptr;
    if (hasValue) {
        copyInto(&out.value, &value, &UA_TYPES[UA_TYPES_VARIANT]);
        out.specifiedAttributes |= mask::Value;
    }
    if ((given.specifiedAttributes & mask::DataType) || !UA_NodeId_isNull(&given.dataType)) {
        copyInto(&out.dataType, &given.dataType, &UA_TYPES[UA_TYPES_NODEID]);
        out.specifiedAttributes |= mask::DataType;
    } else if (hasValue) {
        copyInto(&out.dataType, &value.type->typeId, &UA_TYPES[UA_TYPES_NODEID]);
        out.specifiedAttributes |= mask::DataType;
    }
    const bool isArray = hasValue && !UA_Variant_isScalar(&value);
    if ((given.specifiedAttributes & mask::ValueRank) || given.valueRank != 0) {
        out.valueRank = given.valueRank;
        out.specifiedAttributes |= mask::ValueRank;
    } else if (hasValue) {
        out.valueRank = !isArray                        ? -1
                        : value.arrayDimensionsSize > 0 ? static_cast<Int32>(value.arrayDimensionsSize)
                                                        : 1;
        out.specifiedAttributes |= mask::ValueRank;
    }
    if ((given.specifiedAttributes & mask::ArrayDimensions) || given.arrayDimensionsSize > 0) {
        UA_Array_delete(out.arrayDimensions, out.arrayDimensionsSize, &UA_TYPES[UA_TYPES_UINT32]);
        out.arrayDimensions = nullptr;
        out.arrayDimensionsSize = 0;
        if (given.arrayDimensionsSize > 0 && UA_Array_copy(given.arrayDimensions, given.arrayDimensionsSize,
                                                           reinterpret_cast<void **>(&out.arrayDimensions),
                                                           &UA_TYPES[UA_TYPES_UINT32]) != UA_STATUSCODE_GOOD)
            throw std::bad_alloc();
        out.arrayDimensionsSize = given.arrayDimensionsSize;
        out.specifiedAttributes |= mask::ArrayDimensions;
    } else if (isArray && value.arrayDimensionsSize > 1) {
        UA_Array_delete(out.arrayDimensions, out.arrayDimensionsSize, &UA_TYPES[UA_TYPES_UINT32]);
        out.arrayDimensions = nullptr;
        out.arrayDimensionsSize = 0;
        if (UA_Array_copy(value.arrayDimensions, value.arrayDimensionsSize,
                          reinterpret_cast<void **>(&out.arrayDimensions),
                          &UA_TYPES[UA_TYPES_UINT32]) != UA_STATUSCODE_GOOD)
            throw std::bad_alloc();
        out.arrayDimensionsSize = value.arrayDimensionsSize;
        out.specifiedAttributes |= mask::ArrayDimensions;
    }
}
} // namespace

DataTypeAttributes toDataTypeAttributes(const DataTypeAttributes &given, const QualifiedName &browseName) {
    DataTypeAttributes out(UA_DataTypeAttributes_default);
    applyCommon(*out.raw(), *given.raw(), browseName);
    takeScalar(out.specifiedAttributes, out.isAbstract, given.specifiedAttributes, given.isAbstract, mask::IsAbstract);
    return out;
}

MethodAttributes toMethodAttributes(const MethodAttributes &given, const QualifiedName &browseName,
                                    const std::function<void()> &callback) {
    MethodAttributes out(UA_MethodAttributes_default);
    applyCommon(*out.raw(), *given.raw(), browseName);
    const std::pair<UA_Boolean MethodAttributes::*, UInt32> flags[] = {
        {&UA_MethodAttributes::executable, mask::Executable},
        {&UA_MethodAttributes::userExecutable, mask::UserExecutable}};
    for (auto [field, bit] : flags) {
        if ((given.specifiedAttributes & bit) || given.*field) {
            out.*field = given.*field;
            out.specifiedAttributes |= bit;
        } else if (callback) {
            out.*field = true;
            out.specifiedAttributes |= bit;
        }
    }
    return out;
}

ObjectAttributes toObjectAttributes(const ObjectAttributes &given, const QualifiedName &browseName) {
    ObjectAttributes out(UA_ObjectAttributes_default);
    applyCommon(*out.raw(), *given.raw(), browseName);
    takeScalar(out.specifiedAttributes, out.eventNotifier, given.specifiedAttributes, given.eventNotifier,
               mask::EventNotifier);
    return out;
}

ObjectTypeAttributes toObjectTypeAttributes(const ObjectTypeAttributes &given, const QualifiedName &browseName) {
    ObjectTypeAttributes out(UA_ObjectTypeAttributes_default);
    applyCommon(*out.raw(), *given.raw(), browseName);
    takeScalar(out.specifiedAttributes, out.isAbstract, given.specifiedAttributes, given.isAbstract, mask::IsAbstract);
    return out;
}

ReferenceTypeAttributes toReferenceTypeAttributes(const ReferenceTypeAttributes &given,
                                                  const QualifiedName &browseName) {
    ReferenceTypeAttributes out(UA_ReferenceTypeAttributes_default);
    applyCommon(*out.raw(), *given.raw(), browseName);
    takeScalar(out.specifiedAttributes, out.isAbstract, given.specifiedAttributes, given.isAbstract, mask::IsAbstract);
    takeScalar(out.specifiedAttributes, out.symmetric, given.specifiedAttributes, given.symmetric, mask::Symmetric);
    if ((given.specifiedAttributes & mask::InverseName) || !isEmpty(given.inverseName)) {
        copyInto(&out.inverseName, &given.inverseName, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        out.specifiedAttributes |= mask::InverseName;
    }
    return out;
}

VariableAttributes toVariableAttributes(const VariableAttributes &given, const QualifiedName &browseName) {
    VariableAttributes out(UA_VariableAttributes_default);
    applyCommon(*out.raw(), *given.raw(), browseName);
    applyValue(*out.raw(), *given.raw());
    takeScalar(out.specifiedAttributes, out.accessLevel, given.specifiedAttributes, given.accessLevel,
               mask::AccessLevel);
    takeScalar(out.specifiedAttributes, out.userAccessLevel, given.specifiedAttributes, given.userAccessLevel,
               mask::UserAccessLevel);
    // NaN compares unequal to everything, so it counts as given.
    if ((given.specifiedAttributes & mask::MinimumSamplingInterval) || given.minimumSamplingInterval != 0.0) {
        out.minimumSamplingInterval = given.minimumSamplingInterval;
        out.specifiedAttributes |= mask::MinimumSamplingInterval;
    }
    takeScalar(out.specifiedAttributes, out.historizing, given.specifiedAttributes, given.historizing,
               mask::Historizing);
    return out;
}

VariableTypeAttributes toVariableTypeAttributes(const VariableTypeAttributes &given, const QualifiedName &browseName) {
    VariableTypeAttributes out(UA_VariableTypeAttributes_default);
    applyCommon(*out.raw(), *given.raw(), browseName);
    applyValue(*out.raw(), *given.raw());
    takeScalar(out.specifiedAttributes, out.isAbstract, given.specifiedAttributes, given.isAbstract, mask::IsAbstract);
    return out;
}

ViewAttributes toViewAttributes(const ViewAttributes &given, const QualifiedName &browseName) {
    ViewAttributes out(UA_ViewAttributes_default);
    applyCommon(*out.raw(), *given.raw(), browseName);
    takeScalar(out.specifiedAttributes, out.containsNoLoops, given.specifiedAttributes, given.containsNoLoops,
               mask::ContainsNoLoops);
    takeScalar(out.specifiedAttributes, out.eventNotifier, given.specifiedAttributes, given.eventNotifier,
               mask::EventNotifier);
    return out;
}

} // namespace zenk::detail
