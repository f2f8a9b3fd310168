// An emitted event as the filters see it: field values by browse path, and its type.
#pragma once

#include "filter.hpp"

#include <functional>
#include <map>
#include <string>

namespace ua::subscriptions {

class EventRecord : public OperandResolver {
public:
    using SubtypeCheck = std::function<bool(const UA_NodeId &type, const UA_NodeId &superType)>;

    EventRecord(const UA_NodeId &eventType, SubtypeCheck isSubtype);
    ~EventRecord() override;
    EventRecord(const EventRecord &) = delete;
    EventRecord &operator=(const EventRecord &) = delete;

    // Sets a field by its browse path ("Severity", "2:Sensor/2:Value" as path of names).
    UA_StatusCode set(const UA_QualifiedName *path, size_t pathSize, const UA_Variant &value);
    UA_StatusCode set(const char *name, const void *value, const UA_DataType *type);
    const UA_Variant *get(const char *name) const;
    const UA_NodeId &eventType() const { return type_; }
    // The node that holds the event's fields (ConditionId of a SimpleAttributeOperand with the
    // NodeId attribute and an empty path).
    void setEventNode(const UA_NodeId &node);

    UA_StatusCode resolve(const UA_SimpleAttributeOperand &op, UA_Variant &out) override;
    bool isOfType(const UA_NodeId &typeId) override;

    // The fields as a key-value map with the same keys local event items use.
    template <typename F>
    void forEachField(F &&f) const {
        for (auto &[k, v] : fields_) f(k, v);
    }

private:
    static std::string key(const UA_QualifiedName *path, size_t n);
    UA_NodeId type_;
    UA_NodeId node_;
    SubtypeCheck isSubtype_;
    std::map<std::string, UA_Variant> fields_;
};

// A new EventId: 16 random bytes.
UA_StatusCode makeEventId(UA_ByteString &out);

} // namespace ua::subscriptions
