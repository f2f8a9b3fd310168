// The crawl's node tables: the nodes the walk found, the node records, the exported nodes and the indexes over
// them; internal to the export library.
#pragma once

#include "zenk/orvel/export/Crawler.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zenk::orvel::model_export::crawl {

// Short reference lists are searched; longer ones get an index of positions by hash.
constexpr std::size_t linearReferenceSearchLimit = 16;

struct ReferenceIndex {
    std::unordered_multimap<std::size_t, std::uint32_t> positionsByHash;
};
using ReferenceIndexes = std::unordered_map<const std::vector<ModelReference> *, std::unique_ptr<ReferenceIndex>>;

// Appends `r` to `items` unless an equal reference is there; keeps the first-seen order.
bool appendUniqueReference(std::vector<ModelReference> &items, ModelReference r, ReferenceIndexes &indexes);
// The same for the reference of these parts, which is only built when it is appended; the parts may lie in
// `items`.
bool appendUniqueReference(std::vector<ModelReference> &items, const ModelNodeId &referenceType,
                           const ModelNodeId &target, bool isForward, ReferenceIndexes &indexes);

using ModelIdSet = std::unordered_set<ModelNodeId, ModelNodeIdHash>;

// Lookups by a borrowed id, so that no id is copied to be found.
struct ModelNodeIdPtrHash {
    std::size_t operator()(const ModelNodeId *id) const { return hashModelNodeId(*id); }
};
struct ModelNodeIdPtrEqual {
    bool operator()(const ModelNodeId *a, const ModelNodeId *b) const { return *a == *b; }
};

// Throws std::logic_error naming the rule when a rule of the crawl's tables does not hold; the crawl's guarded
// steps report it as BadUnexpectedError.
inline void checkTableRule(bool holds, const char *rule) {
    if (!holds) throw std::logic_error(rule);
}

// A position in one of the crawl's tables; the tag keeps the positions of different tables apart.
template <class Tag>
struct Position {
    std::uint32_t value = 0;
    friend bool operator==(Position, Position) = default;
};
using DiscoveredPosition = Position<struct DiscoveredTag>;
using ExportedPosition = Position<struct ExportedTag>;

// The nodes the walk found, in the order found, with what the walk knows of each. A deque: entries stay in
// place while the walk appends.
class DiscoveredNodes {
public:
    struct Entry {
        ModelNodeId id;                         // moved into the exported list once the attributes are read
        const zenk::NodeId *serverId = nullptr; // the entry in serverNodeIds
        std::uint32_t nodeClass = 0;
        std::vector<ModelReference> references; // recorded for a node outside the standard namespace
    };

    std::size_t size() const { return entries_.size(); }
    bool contains(DiscoveredPosition p) const { return p.value < entries_.size(); }
    DiscoveredPosition push(Entry entry) {
        checkTableRule(entries_.size() < maxPositions, "too many discovered nodes for their positions");
        const DiscoveredPosition p{static_cast<std::uint32_t>(entries_.size())};
        entries_.push_back(std::move(entry));
        return p;
    }
    Entry &operator[](DiscoveredPosition p) {
        checkTableRule(contains(p), "discovered position out of range");
        return entries_[p.value];
    }
    const Entry &operator[](DiscoveredPosition p) const {
        checkTableRule(contains(p), "discovered position out of range");
        return entries_[p.value];
    }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    static constexpr std::size_t maxPositions = 0xFFFFFFFF;
    std::deque<Entry> entries_;
};

// The node records in the order they were made, found by id. Records stay in place until reserveMore says they
// moved: making one beyond the room reserved throws. The hand-over moves them out without copying when their
// order is the exported order.
class RecordTable {
public:
    // Room for `extra` more records; true when the records moved (pointers to them are then stale).
    [[nodiscard]] bool reserveMore(std::size_t extra) {
        const std::size_t n = records_.size() + extra;
        const bool moves = n > records_.capacity() && !records_.empty();
        records_.reserve(n);
        live_.reserve(n);
        positions_.reserve(positions_.size() + extra);
        return moves;
    }
    std::size_t size() const { return positions_.size(); }
    // The record of `id`, made empty when new; true when new. A new record needs room reserved, so that the
    // records already handed out stay in place.
    std::pair<ModelNode *, bool> tryEmplace(const ModelNodeId &id) {
        auto [it, fresh] = positions_.try_emplace(id, static_cast<std::uint32_t>(records_.size()));
        if (fresh) {
            if (records_.size() == records_.capacity()) {
                positions_.erase(it);
                throw std::logic_error("a node record was made beyond the room reserved");
            }
            records_.emplace_back();
            live_.push_back(1);
        }
        return {&records_[it->second], fresh};
    }
    ModelNode &at(const ModelNodeId &id) { return records_[positions_.at(id)]; }
    const ModelNode &at(const ModelNodeId &id) const { return records_[positions_.at(id)]; }
    ModelNode *find(const ModelNodeId &id) {
        auto it = positions_.find(id);
        return it == positions_.end() ? nullptr : &records_[it->second];
    }
    const ModelNode *find(const ModelNodeId &id) const {
        auto it = positions_.find(id);
        return it == positions_.end() ? nullptr : &records_[it->second];
    }
    bool contains(const ModelNodeId &id) const { return positions_.count(id) > 0; }
    void erase(const ModelNodeId &id) {
        auto it = positions_.find(id);
        if (it == positions_.end()) return;
        live_[it->second] = 0;
        records_[it->second] = ModelNode(); // released now
        positions_.erase(it);
    }
    // All records in the order of `order` (the ids of every record); the table is empty afterwards.
    std::vector<ModelNode> take(const std::vector<ModelNodeId> &order) {
        std::vector<ModelNode> out;
        std::size_t next = 0;
        bool sameOrder = order.size() == positions_.size();
        for (std::size_t i = 0; i < records_.size() && sameOrder; ++i)
            if (live_[i]) sameOrder = records_[i].id == order[next++];
        if (sameOrder) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < records_.size(); ++i) {
                if (!live_[i]) continue;
                if (kept != i) records_[kept] = std::move(records_[i]);
                ++kept;
            }
            records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(kept), records_.end());
            out = std::move(records_);
        } else {
            out.reserve(order.size());
            for (const auto &id : order) out.push_back(std::move(at(id)));
        }
        clear();
        return out;
    }
    void clear() {
        positions_.clear();
        records_.clear();
        live_.clear();
    }

private:
    std::unordered_map<ModelNodeId, std::uint32_t, ModelNodeIdHash> positions_;
    std::vector<ModelNode> records_;
    std::vector<char> live_;
};

// The exported nodes in export order and, once indexed, their records at the same positions. Removal keeps both
// in step; the records are found again when the record table moves them.
class ExportedNodes {
public:
    std::size_t size() const { return ids_.size(); }
    const std::vector<ModelNodeId> &ids() const { return ids_; }
    const ModelNodeId &id(std::size_t i) const { return ids_[i]; }
    void reserve(std::size_t n) { ids_.reserve(n); }
    // Before indexing only.
    void add(ModelNodeId id) {
        checkTableRule(!indexed_, "an exported node was added without its record");
        ids_.push_back(std::move(id));
    }
    // Finds the record of every node; each must have one.
    void index(RecordTable &table) {
        records_.clear();
        records_.reserve(ids_.size());
        for (const auto &id : ids_) records_.push_back(&table.at(id));
        indexed_ = true;
    }
    const std::vector<ModelNode *> &records() const {
        checkIndexed();
        return records_;
    }
    ModelNode &record(std::size_t i) const {
        checkIndexed();
        return *records_[i];
    }
    // Room for `extra` more records in `table`; the records are found again when they moved.
    void reserveRecords(RecordTable &table, std::size_t extra) {
        if (table.reserveMore(extra) && indexed_) index(table);
    }
    // Appends a node with a new record, made in the room reserved.
    ModelNode &addWithRecord(RecordTable &table, const ModelNodeId &id) {
        checkIndexed();
        auto [record, fresh] = table.tryEmplace(id);
        checkTableRule(fresh, "an exported node was added twice");
        ids_.push_back(id);
        records_.push_back(record);
        return *record;
    }
    // Drops the nodes flagged by position, with their records in `table`.
    void remove(const std::vector<char> &drop, RecordTable &table) {
        checkTableRule(drop.size() == ids_.size(), "removal flags do not match the exported nodes");
        std::size_t kept = 0;
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            if (drop[i]) {
                table.erase(ids_[i]);
                continue;
            }
            if (kept != i) {
                ids_[kept] = std::move(ids_[i]);
                if (indexed_) records_[kept] = records_[i];
            }
            ++kept;
        }
        ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(kept), ids_.end());
        if (indexed_) records_.resize(kept);
    }
    // The records of the nodes in their order, taken out of `table`; both are empty afterwards.
    std::vector<ModelNode> takeRecords(RecordTable &table) {
        records_.clear();
        indexed_ = false;
        std::vector<ModelNode> out = table.take(ids_);
        ids_.clear();
        return out;
    }

private:
    void checkIndexed() const { checkTableRule(indexed_, "the exported nodes' records were used before indexing"); }

    std::vector<ModelNodeId> ids_;
    std::vector<ModelNode *> records_;
    bool indexed_ = false;
};

// Positions of the exported nodes. Keys borrow the ids of the list, which must not change meanwhile: a lookup
// checks that the list was neither resized nor moved.
class ExportedPositions {
public:
    explicit ExportedPositions(const ExportedNodes &nodes)
        : nodes_(nodes.ids()), data_(nodes_.data()), size_(nodes_.size()) {
        positions_.reserve(size_);
        for (std::size_t i = 0; i < size_; ++i)
            positions_.emplace(&nodes_[i], ExportedPosition{static_cast<std::uint32_t>(i)});
    }
    std::optional<ExportedPosition> find(const ModelNodeId &id) const {
        checkTableRule(nodes_.data() == data_ && nodes_.size() == size_,
                       "the exported nodes changed under their positions");
        auto it = positions_.find(&id);
        if (it == positions_.end()) return std::nullopt;
        return it->second;
    }

private:
    const std::vector<ModelNodeId> &nodes_;
    const ModelNodeId *data_;
    std::size_t size_;
    std::unordered_map<const ModelNodeId *, ExportedPosition, ModelNodeIdPtrHash, ModelNodeIdPtrEqual> positions_;
};

// Whether reference types are hierarchical, remembered per type.
class HierarchyCache {
public:
    explicit HierarchyCache(const TypeIndex &index) : index_(index) {}
    bool isHierarchical(const ModelNodeId &type) {
        auto it = known_.find(type);
        if (it == known_.end())
            it = known_.emplace(type, isSubtypeOf(index_, type, standardNodeId(ids::hierarchicalReferences))).first;
        return it->second;
    }

private:
    const TypeIndex &index_;
    std::unordered_map<ModelNodeId, bool, ModelNodeIdHash> known_;
};

} // namespace zenk::orvel::model_export::crawl
