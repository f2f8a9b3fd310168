// Loads ahead what reading the later items of a Read request touches, while the earlier ones are read.
#pragma once

#include "server/nodestore.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace ua::server {

// An item's index slot is fetched kSlotAhead items ahead, its node kNodeAhead items ahead (the slot has come
// by then) and what the node points to kDataAhead items ahead, so that memory latencies overlap the reading
// instead of adding up. The stages hand on hashes only: each looks its node up in the index as it is then, so
// that user code run by an item in between (a data source or a hook that adds or deletes nodes, or grows the
// index) leaves nothing stale behind. Not thread-safe; the server lock is held throughout.
class ReadAhead {
public:
    ReadAhead(const Nodestore &nodes, const UA_ReadValueId *items, size_t count)
        : nodes_(nodes), items_(items), count_(count) {
        for (size_t j = 0; j < std::min(count, kSlotAhead); j++) slot(j);
        for (size_t j = 0; j < std::min(count, kNodeAhead); j++) node(Slot{j});
        for (size_t j = 0; j < std::min(count, kDataAhead); j++) data(Lines{j});
    }
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // Item i's hash (Nodestore::hashOf), after starting the loads of the items ahead of it. For i = 0, 1, ...
    uint64_t next(size_t i) {
        if (i + kSlotAhead < count_) slot(i + kSlotAhead);
        if (i + kNodeAhead < count_) node(Slot{i + kNodeAhead});
        if (i + kDataAhead < count_) data(Lines{i + kDataAhead});
        return hashes_[i % kRing];
    }

private:
    static constexpr size_t kSlotAhead = 16, kNodeAhead = 8, kDataAhead = 4;
    static constexpr size_t kRing = 32; // more than kSlotAhead: an item's hash outlives its stages
    struct Slot {                       // item whose index slot is on its way
        size_t item;
    };
    struct Lines { // item whose node lines are on their way
        size_t item;
    };

    Slot slot(size_t j) {
        hashes_[j % kRing] = Nodestore::hashOf(items_[j].nodeId);
        nodes_.prefetchSlot(hashes_[j % kRing]);
        return Slot{j};
    }
    Lines node(Slot s) {
        nodes_.prefetchNode(hashes_[s.item % kRing]);
        return Lines{s.item};
    }
    void data(Lines l) { nodes_.prefetchData(hashes_[l.item % kRing]); }

    const Nodestore &nodes_;
    const UA_ReadValueId *items_;
    size_t count_;
    uint64_t hashes_[kRing];
};

} // namespace ua::server
