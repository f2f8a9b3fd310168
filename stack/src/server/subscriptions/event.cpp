// Event records for filter evaluation.
#include "event.hpp"

#include <ua/nodeids.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

namespace ua::subscriptions {

// Stores deep copies of an event's field values in a map keyed by a flattened browse path, and
// answers filter operands from it. Both setters end in the path overload, and resolving builds its
// key with the same function, so a field is found only under the same names and namespace indexes.
// An operand that matches nothing yields Good with an empty variant; a bad status from resolving
// means that a copy failed.
EventRecord::EventRecord(const UA_NodeId &eventType, SubtypeCheck isSubtype) : isSubtype_(std::move(isSubtype)) {
    UA_NodeId_init(&node_);
    if (UA_NodeId_copy(&eventType, &type_) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
}

EventRecord::~EventRecord() {
    for (auto &[k, v] : fields_) UA_Variant_clear(&v);
    UA_NodeId_clear(&type_);
    UA_NodeId_clear(&node_);
}

// Namespace 0 gets no prefix, so get() can look up a plain name directly. For example, 2:Sensor
// followed by 0:Id becomes "2:Sensor/Id".
std::string EventRecord::key(const UA_QualifiedName *path, size_t n) {
    std::string k;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) k += '/';
        if (path[i].namespaceIndex != 0) k += std::to_string(path[i].namespaceIndex) + ':';
        k.append(reinterpret_cast<const char *>(path[i].name.data), path[i].name.length);
    }
    return k;
}

UA_StatusCode EventRecord::set(const UA_QualifiedName *path, size_t pathSize, const UA_Variant &value) {
    UA_Variant copy;
    // Copying before the map is touched keeps the old value if the copy fails.
    UA_StatusCode rc = UA_Variant_copy(&value, &copy);
    if (rc != UA_STATUSCODE_GOOD) return rc;
    try {
        UA_Variant &slot = fields_[key(path, pathSize)];
        UA_Variant_clear(&slot);
        // The slot takes over the copy's memory here, so the copy must not be cleared afterwards.
        slot = copy;
    } catch (...) {
        UA_Variant_clear(&copy);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode EventRecord::set(const char *name, const void *value, const UA_DataType *type) {
    UA_QualifiedName qn = UA_QUALIFIEDNAME(0, const_cast<char *>(name));
    UA_Variant v;
    UA_Variant_setScalar(&v, const_cast<void *>(value), type);
    // The variant only borrows the caller's value; the path overload makes the copy that is kept.
    v.storageType = UA_VARIANT_DATA_NODELETE;
    return set(&qn, 1, v);
}

const UA_Variant *EventRecord::get(const char *name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : &it->second;
}

void EventRecord::setEventNode(const UA_NodeId &node) {
    UA_NodeId_clear(&node_);
    if (UA_NodeId_copy(&node, &node_) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
}

UA_StatusCode EventRecord::resolve(const UA_SimpleAttributeOperand &op, UA_Variant &out) {
    UA_Variant_init(&out);
    // An operand for a type the event is not of selects nothing.
    const UA_NodeId base = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
    // A null type or BaseEventType fits every event, so neither needs the subtype check.
    if (!UA_NodeId_isNull(&op.typeDefinitionId) && !UA_NodeId_equal(&op.typeDefinitionId, &base) &&
        !isOfType(op.typeDefinitionId))
        return UA_STATUSCODE_GOOD;
    if (op.browsePathSize == 0) {
        if (op.attributeId == UA_ATTRIBUTEID_NODEID && !UA_NodeId_isNull(&node_))
            return UA_Variant_setScalarCopy(&out, &node_, &UA_TYPES[UA_TYPES_NODEID]);
        return UA_STATUSCODE_GOOD;
    }
    if (op.attributeId != UA_ATTRIBUTEID_VALUE) return UA_STATUSCODE_GOOD;
    auto it = fields_.find(key(op.browsePath, op.browsePathSize));
    if (it == fields_.end()) return UA_STATUSCODE_GOOD;
    if (op.indexRange.length == 0) return UA_Variant_copy(&it->second, &out);
    // One-dimensional ranges of array fields.
    UA_NumericRange range{};
    if (UA_NumericRange_parse(&range, op.indexRange) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_GOOD;
    const UA_Variant &v = it->second;
    UA_StatusCode rc = UA_STATUSCODE_GOOD;
    if (range.dimensionsSize == 1 && !UA_Variant_isScalar(&v) && v.type && range.dimensions[0].min < v.arrayLength) {
        size_t lo = range.dimensions[0].min;
        // The end is clamped to the array: range 3:9 on five elements gives lo 3, hi 4 and copies
        // two. A start past the end leaves the result empty.
        size_t hi = std::min<size_t>(range.dimensions[0].max, v.arrayLength - 1);
        rc = UA_Variant_setArrayCopy(&out, static_cast<char *>(v.data) + lo * v.type->memSize, hi - lo + 1, v.type);
    }
    std::free(range.dimensions);
    return rc;
}

bool EventRecord::isOfType(const UA_NodeId &typeId) {
    if (UA_NodeId_equal(&type_, &typeId)) return true;
    // Without a subtype callback only the exact type matches.
    return isSubtype_ && isSubtype_(type_, typeId);
}

UA_StatusCode makeEventId(UA_ByteString &out) {
    UA_ByteString_init(&out);
    if (UA_ByteString_allocBuffer(&out, 16) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
    if (RAND_bytes(out.data, 16) != 1) {
        // On failure the caller gets an empty string and has nothing to free.
        UA_ByteString_clear(&out);
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    return UA_STATUSCODE_GOOD;
}

} // namespace ua::subscriptions
