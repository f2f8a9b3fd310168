// Small owning helpers shared by the history back ends, gatherings and the database.
#pragma once

#include <ua/history.h>
#include <ua/types.h>

#include <cstddef>
#include <functional>

namespace ua::history {

// An owned copy of a NodeId usable as a hash-map key.
class NodeKey {
public:
    NodeKey() { UA_NodeId_init(&id_); }
    explicit NodeKey(const UA_NodeId &id) {
        UA_NodeId_init(&id_);
        if (UA_NodeId_copy(&id, &id_) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    }
    NodeKey(const NodeKey &o) : NodeKey(o.id_) {}
    NodeKey(NodeKey &&o) noexcept : id_(o.id_) { UA_NodeId_init(&o.id_); }
    NodeKey &operator=(NodeKey o) noexcept {
        std::swap(id_, o.id_);
        return *this;
    }
    ~NodeKey() { UA_NodeId_clear(&id_); }
    const UA_NodeId &get() const { return id_; }
    bool operator==(const NodeKey &o) const { return UA_NodeId_equal(&id_, &o.id_); }

private:
    UA_NodeId id_;
};

struct NodeKeyHash {
    size_t operator()(const NodeKey &k) const { return UA_NodeId_hash(&k.get()); }
};

// The time a stored value is ordered by: its source timestamp, else its server timestamp.
inline UA_DateTime valueTime(const UA_DataValue &v) {
    if (v.hasSourceTimestamp) return v.sourceTimestamp;
    if (v.hasServerTimestamp) return v.serverTimestamp;
    return 0;
}

} // namespace ua::history
