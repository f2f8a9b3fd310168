// The server's node store: nodes, their references and the hash map that holds them.
#include "server/nodestore.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace ua::server {

namespace {

// Holds an address space in an open-addressed hash table of node pointers, keyed by node id.
// Inserting a node grows the table if needed, moves a short id and a small value into the node
// itself, and hands ownership to the table; removing one shifts later slots back and deletes it.
// Each node groups its references by type and direction, and each group keeps its targets in
// insertion order, with a hash index once they are many. Nodes take their memory from shared
// blocks guarded by a mutex, while the table and target lists take no lock here, so callers must
// serialise changes to them.
constexpr size_t kHugePage = size_t{2} << 20;

// bytes (a multiple of kHugePage) aligned to kHugePage and advised onto huge pages; null when out of memory.
void *mapHuge(size_t bytes) {
    // More than asked, then the unaligned ends unmapped.
    void *m = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(m);
    // Rounds up to the next multiple. With at = 0x301000, aligned is 0x400000: 0xff000 bytes go
    // from the front and 0x101000 from the back, together the extra 0x200000.
    const uintptr_t aligned = (at + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (aligned > at) ::munmap(m, aligned - at);
    if (aligned + bytes < at + bytes + kHugePage)
        ::munmap(reinterpret_cast<void *>(aligned + bytes), at + kHugePage - aligned);
    void *p = reinterpret_cast<void *>(aligned);
    ::madvise(p, bytes, MADV_HUGEPAGE); // a hint: without huge pages the memory works the same
    return p;
}

// The memory of nodes: blocks of kBlockBytes aligned to their size, so that a node's address gives its
// block. A block's first slot holds its header; a block is advised onto huge pages, so that the nodes a
// Read visits across a large address space cost fewer address translations. A block whose nodes are all
// gone is given back, but one is kept for the next node.
class NodeBlocks {
public:
    static NodeBlocks &instance() {
        static NodeBlocks *blocks = new NodeBlocks; // never destroyed: static servers free nodes at exit
        return *blocks;
    }

    // Hands out one slot, or null when no block can be mapped. Freed slots are reused before fresh
    // ones, and a block leaves the open list as soon as its last slot is taken, so open_ is either
    // null or has room.
    void *take() {
        std::lock_guard<std::mutex> g(mutex_);
        Block *b = open_;
        if (!b) {
            b = spare_ ? std::exchange(spare_, nullptr) : newBlock();
            if (!b) return nullptr;
            link(b);
        }
        void *p;
        // The list of freed slots lives in the slots themselves: the first bytes of a free slot
        // hold the address of the next one.
        if (b->free) {
            p = b->free;
            b->free = *static_cast<void **>(p);
        } else {
            p = reinterpret_cast<char *>(b) + b->fresh * kSlot;
            b->fresh++;
        }
        b->live++;
        if (!b->free && b->fresh == kSlots) unlink(b); // full
        return p;
    }

    // Takes back a slot that came from take(). The node must already be destroyed, because its
    // first bytes are overwritten with the free-list link.
    void give(void *p) {
        std::lock_guard<std::mutex> g(mutex_);
        // Blocks are aligned to their own size, so clearing the low bits of a slot's address
        // yields the header.
        auto *b = reinterpret_cast<Block *>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t{kBlockBytes} - 1));
        // Read before anything changes: an unlinked block that still has nodes was full, and must
        // rejoin the open list now that it has a free slot.
        const bool full = !b->linked;
        *static_cast<void **>(p) = b->free;
        b->free = p;
        b->live--;
        if (b->live == 0) {
            // The block must leave the list before it is unmapped or kept as the spare, or open_
            // would lead to memory no longer in use as an open block.
            if (b->linked) unlink(b);
            if (spare_) {
                ::munmap(b, kBlockBytes);
                return;
            }
            *b = Block{};
            // The header was reset, so the old free list is forgotten and slots are handed out
            // from slot 1 again.
            spare_ = b;
            return;
        }
        if (full) link(b);
    }

private:
    static constexpr size_t kBlockBytes = kHugePage;
    static constexpr size_t kSlot = sizeof(Node);
    static constexpr size_t kSlots = kBlockBytes / kSlot;
    struct Block {
        Block *prev = nullptr, *next = nullptr; // among the blocks with room
        void *free = nullptr;                   // freed slots, linked through their first bytes
        size_t fresh = 1;                       // slots from here on were never used (0 is the header)
        size_t live = 0;
        bool linked = false;
    };
    // The header must fit in slot 0, and since blocks are aligned, slots in multiples of 64 bytes
    // put every node on a 64-byte boundary.
    static_assert(sizeof(Block) <= kSlot && kSlot % 64 == 0);

    static Block *newBlock() {
        void *block = mapHuge(kBlockBytes);
        return block ? new (block) Block : nullptr;
    }
    // Pushes at the front, so the block that most recently gained room serves the next take().
    void link(Block *b) {
        b->prev = nullptr;
        b->next = open_;
        if (open_) open_->prev = b;
        open_ = b;
        b->linked = true;
    }
    void unlink(Block *b) {
        if (b->prev)
            b->prev->next = b->next;
        else
            open_ = b->next;
        if (b->next) b->next->prev = b->prev;
        b->prev = b->next = nullptr;
        b->linked = false;
    }

    std::mutex mutex_;
    Block *open_ = nullptr;  // blocks with room
    Block *spare_ = nullptr; // an empty block kept
};

} // namespace

const Node::Rare Node::kNoRare{};

// Tables from a huge page on are whole huge pages (the table doubles: little is left unused).
void *allocateIndex(size_t bytes) {
    // freeIndex picks the matching release by the same size test, so it must be given the same
    // byte count as was asked for here.
    if (bytes < kHugePage) return ::operator new(bytes);
    // Rounds up to whole huge pages: 3 MiB becomes a 4 MiB mapping. freeIndex repeats the rounding
    // to unmap all of it.
    void *p = mapHuge((bytes + kHugePage - 1) & ~(kHugePage - 1));
    if (!p) throw std::bad_alloc();
    return p;
}

void freeIndex(void *p, size_t bytes) noexcept {
    if (bytes < kHugePage)
        ::operator delete(p);
    else
        ::munmap(p, (bytes + kHugePage - 1) & ~(kHugePage - 1));
}

void *Node::operator new(size_t size) {
    void *p = size == sizeof(Node) ? NodeBlocks::instance().take() : nullptr; // no class derives from Node
    if (!p) throw std::bad_alloc();
    return p;
}

void Node::operator delete(void *p) noexcept {
    if (p) NodeBlocks::instance().give(p);
}

Node::~Node() {
    // An inline id points into idBytes, which was never allocated by itself. Emptying the string
    // first keeps UA_NodeId_clear from freeing it.
    if (idInline) nodeId.identifier.string = UA_STRING_NULL;
    UA_NodeId_clear(&nodeId);
    UA_QualifiedName_clear(&browseName);
    UA_LocalizedText_clear(&displayName);
    if (rare_) {
        UA_LocalizedText_clear(&rare_->description);
        UA_LocalizedText_clear(&rare_->inverseName);
        UA_Variant_clear(&rare_->dataTypeDefinition);
    }
    clearReferences();
    UA_Array_delete(rolePermissions, rolePermissionsSize, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
    // A value moved inline is marked UA_VARIANT_DATA_NODELETE, so this leaves valueBytes alone.
    UA_DataValue_clear(&value);
    UA_NodeId_clear(&dataType);
}

// Makes a deep copy, or returns null if a copy fails. The first error stays in res and skips later
// deep copies; the half-filled node is then destroyed like any other. Copied ids and values get
// storage of their own rather than pointers into this node, and insert() moves them inline again.
std::unique_ptr<Node> Node::clone() const {
    auto n = std::make_unique<Node>();
    UA_StatusCode res = UA_NodeId_copy(&nodeId, &n->nodeId);
    n->nodeClass = nodeClass;
    if (res == UA_STATUSCODE_GOOD) res = UA_QualifiedName_copy(&browseName, &n->browseName);
    if (res == UA_STATUSCODE_GOOD) res = UA_LocalizedText_copy(&displayName, &n->displayName);
    n->writeMask = writeMask;
    // Room for all kinds up front, so the push_back in the loop does not reallocate.
    n->references.reserve(references.size());
    for (auto &k : references) {
        ReferenceKind c;
        c.isInverse = k.isInverse;
        c.seq = k.seq;
        if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&k.referenceTypeId, &c.referenceTypeId);
        try {
            // Only live slots are copied, so the clone starts without gaps. Each entry keeps its
            // sequence number, and nextSeq is copied too, so later additions continue the same
            // order.
            for (auto &e : k.targets.slots())
                if (e.live) c.targets.add(e.target, e.seq);
        } catch (const std::bad_alloc &) {
            if (res == UA_STATUSCODE_GOOD) res = UA_STATUSCODE_BADOUTOFMEMORY;
        }
        n->references.push_back(std::move(c));
    }
    n->nextSeq = nextSeq;
    if (rolePermissions) {
        void *rp = nullptr;
        if (res == UA_STATUSCODE_GOOD)
            res = UA_Array_copy(rolePermissions, rolePermissionsSize, &rp, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
        n->rolePermissions = static_cast<UA_RolePermissionType *>(rp);
        // Pointer and size are set together, so that the destructor never sees a size without its
        // array.
        n->rolePermissionsSize = rp ? rolePermissionsSize : 0;
    }
    n->accessRestrictions = accessRestrictions;
    n->hasAccessRestrictions = hasAccessRestrictions;
    n->context = context;
    n->constructed = constructed;
    if (res == UA_STATUSCODE_GOOD) res = UA_DataValue_copy(&value, &n->value);
    if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&dataType, &n->dataType);
    n->valueRank = valueRank;
    n->arrayDimensions = arrayDimensions;
    n->hasArrayDimensions = hasArrayDimensions;
    n->accessLevel = accessLevel;
    n->accessLevelEx = accessLevelEx;
    n->minimumSamplingInterval = minimumSamplingInterval;
    n->historizing = historizing;
    n->isDynamic = isDynamic;
    n->hasDataSource = hasDataSource;
    n->dataSource = dataSource;
    n->valueCallback = valueCallback;
    n->executable = executable;
    n->eventNotifier = eventNotifier;
    n->containsNoLoops = containsNoLoops;
    n->isAbstract = isAbstract;
    n->symmetric = symmetric;
    if (rare_) {
        if (Rare *r = n->rareForWrite()) {
            r->lifecycle = rare_->lifecycle;
            r->method = rare_->method;
            if (res == UA_STATUSCODE_GOOD) res = UA_LocalizedText_copy(&rare_->description, &r->description);
            if (res == UA_STATUSCODE_GOOD) res = UA_LocalizedText_copy(&rare_->inverseName, &r->inverseName);
            if (res == UA_STATUSCODE_GOOD) res = UA_Variant_copy(&rare_->dataTypeDefinition, &r->dataTypeDefinition);
        } else {
            res = UA_STATUSCODE_BADOUTOFMEMORY;
        }
    }
    if (res != UA_STATUSCODE_GOOD) return nullptr;
    return n;
}

// Moves a small scalar from the heap into the node. Only pointer-free types qualify, as a byte
// copy is then the whole value. The node must not be moved in memory afterwards, because value
// points into it. A second call does nothing: the storage type is no longer UA_VARIANT_DATA.
void Node::inlineValue() {
    UA_Variant &v = value.value;
    if (v.storageType != UA_VARIANT_DATA || !v.type || !v.type->pointerFree || v.type->memSize > kInlineValue ||
        !UA_Variant_isScalar(&v) || v.arrayDimensionsSize != 0)
        return;
    std::memcpy(valueBytes, v.data, v.type->memSize);
    std::free(v.data);
    v.data = valueBytes;
    v.storageType = UA_VARIANT_DATA_NODELETE;
}

// Does for short string and byte string ids what inlineValue does for values; the two kinds share
// one layout, so identifier.string serves both. Other ids and longer strings stay as they are.
void Node::inlineId() {
    if (idInline ||
        (nodeId.identifierType != UA_NODEIDTYPE_STRING && nodeId.identifierType != UA_NODEIDTYPE_BYTESTRING))
        return;
    UA_String &s = nodeId.identifier.string;
    if (s.length == 0 || s.length > kInlineId) return;
    std::memcpy(idBytes, s.data, s.length);
    std::free(s.data);
    s.data = idBytes;
    idInline = true;
}

const ReferenceKind *Node::findKind(const UA_NodeId &refType, bool isInverse) const {
    NodeIdEq eq;
    for (auto &k : references)
        if (k.isInverse == isInverse && eq(k.referenceTypeId, refType)) return &k;
    return nullptr;
}

// Returns false if the reference exists already. Kinds and targets draw on one counter: with
// nextSeq at 7, a new kind gets 7, its first target 8, and the next addition starts at 9. A
// duplicate uses up no number.
bool Node::addReference(const UA_NodeId &refType, bool isInverse, const UA_ExpandedNodeId &target) {
    NodeIdEq eq;
    ReferenceKind *kind = nullptr;
    for (auto &k : references)
        if (k.isInverse == isInverse && eq(k.referenceTypeId, refType)) kind = &k;
    if (!kind) {
        ReferenceKind k;
        k.isInverse = isInverse;
        k.seq = nextSeq++;
        if (UA_NodeId_copy(&refType, &k.referenceTypeId) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        if (references.empty()) references.reserve(kInitialKinds);
        references.push_back(std::move(k));
        // Taken after the push, which may have moved the elements.
        kind = &references.back();
    }
    if (!kind->targets.add(target, nextSeq)) return false;
    nextSeq++;
    return true;
}

// Returns false when there is no such reference. Removing the last target also removes its kind,
// which can invalidate pointers obtained from findKind.
bool Node::removeReference(const UA_NodeId &refType, bool isInverse, const UA_ExpandedNodeId &target) {
    NodeIdEq eq;
    for (size_t i = 0; i < references.size(); i++) {
        auto &k = references[i];
        if (k.isInverse != isInverse || !eq(k.referenceTypeId, refType)) continue;
        // addReference keeps one entry per type and direction, so a miss here settles the search.
        if (!k.targets.remove(target)) return false;
        if (k.targets.empty()) {
            UA_NodeId_clear(&k.referenceTypeId);
            references.erase(references.begin() + static_cast<long>(i));
        }
        return true;
    }
    return false;
}

void Node::clearReferences() {
    // The type ids are released by hand before the kinds go.
    for (auto &k : references) UA_NodeId_clear(&k.referenceTypeId);
    references.clear();
}

// The target ids change owner without being copied. The source is emptied, counters included, so
// that it neither frees them nor reports them as its own.
TargetList::TargetList(TargetList &&o) noexcept
    : entries_(std::move(o.entries_)), live_(o.live_), first_(o.first_), index_(std::move(o.index_)) {
    o.entries_.clear();
    o.index_.clear();
    o.live_ = 0;
    o.first_ = 0;
}

TargetList &TargetList::operator=(TargetList &&o) noexcept {
    if (this != &o) {
        // Frees the ids this list owns before its entries are overwritten.
        clear();
        entries_ = std::move(o.entries_);
        index_ = std::move(o.index_);
        live_ = o.live_;
        first_ = o.first_;
        o.entries_.clear();
        o.index_.clear();
        o.live_ = 0;
        o.first_ = 0;
    }
    return *this;
}

const UA_ExpandedNodeId &TargetList::operator[](size_t i) const {
    // Holds when no removed slot lies after first_, so the position can be computed. With 5 slots,
    // first_ 2 and 3 live, [1] is slot 3; with slot 3 removed, 2 + 2 is not 5 and the live entries
    // are walked instead. i must be below the live count.
    if (live_ + first_ == entries_.size()) return entries_[first_ + i].target;
    auto it = begin();
    while (i--) ++it;
    return *it;
}

// Gives the first slot whose sequence number is at least seq, or the slot count if none. It needs
// ascending numbers; removed slots keep theirs, so the search still works across them, but the
// slot found may be a removed one.
size_t TargetList::lowerBound(uint64_t seq) const {
    auto it =
        std::lower_bound(entries_.begin(), entries_.end(), seq, [](const Entry &e, uint64_t s) { return e.seq < s; });
    return static_cast<size_t>(it - entries_.begin());
}

namespace {
uint32_t hashOf(const UA_ExpandedNodeId &target) { return static_cast<uint32_t>(ExpandedNodeIdHash()(target)); }
} // namespace

// Returns the bucket holding target or, if it is absent, the free bucket where it belongs. The
// index must not be empty and must have a free bucket, or the loop would not end; add() sees to
// that by keeping it at most half full.
size_t TargetList::probe(const UA_ExpandedNodeId &target, uint32_t hash) const {
    const size_t mask = index_.size() - 1;
    ExpandedNodeIdEq eq;
    for (size_t b = hash & mask;; b = (b + 1) & mask) {
        const Bucket &k = index_[b];
        // Comparing the stored hash first spares most full id comparisons.
        if (k.slot == kNoSlot || (k.hash == hash && eq(entries_[k.slot].target, target))) return b;
    }
}

// Builds the index afresh from the live entries. It works on a separate table, so a throw leaves
// the old index untouched.
void TargetList::rebuildIndex() {
    // Slot numbers must stay below kNoSlot, which marks a free bucket.
    if (entries_.size() >= kNoSlot) throw std::bad_alloc();
    // A power of two, so that the mask works, and at most a quarter full. Above the minimum size,
    // 100 live targets give 512 buckets, which last until the 257th.
    std::vector<Bucket> table(std::bit_ceil(std::max<size_t>(size_t{live_} * 4, kIndexThreshold * 4)));
    const size_t mask = table.size() - 1;
    for (size_t i = 0; i < entries_.size(); i++) {
        if (!entries_[i].live) continue;
        uint32_t h = hashOf(entries_[i].target);
        size_t b = h & mask;
        while (table[b].slot != kNoSlot) b = (b + 1) & mask;
        table[b] = {static_cast<uint32_t>(i), h};
    }
    index_ = std::move(table);
}

// Backward-shift deletion: later buckets of the probe sequence move into the hole, so that no probe
// ends early at it.
void TargetList::eraseBucket(size_t bucket) {
    const size_t mask = index_.size() - 1;
    size_t hole = bucket;
    for (size_t j = (hole + 1) & mask; index_[j].slot != kNoSlot; j = (j + 1) & mask) {
        size_t home = index_[j].hash & mask;
        // Moves an entry only if its home is at or before the hole. With 8 buckets and the hole at
        // 2, an entry at 3 with home 3 stays, since 0 < 1; one at 4 with home 2 moves, since 2 >=
        // 2, and 4 becomes the hole. Masking the distances makes this hold across the end of the
        // table.
        if (((j - home) & mask) >= ((j - hole) & mask)) {
            index_[hole] = index_[j];
            hole = j;
        }
    }
    index_[hole] = Bucket{};
}

// Gives the target's slot, or entries_.size() when it is absent. Without an index the slots are
// scanned, starting past the leading removed ones.
size_t TargetList::find(const UA_ExpandedNodeId &target) const {
    if (!index_.empty()) {
        const Bucket &k = index_[probe(target, hashOf(target))];
        return k.slot == kNoSlot ? entries_.size() : k.slot;
    }
    ExpandedNodeIdEq eq;
    for (size_t i = first_; i < entries_.size(); i++)
        if (entries_[i].live && eq(entries_[i].target, target)) return i;
    return entries_.size();
}

bool TargetList::contains(const UA_ExpandedNodeId &target) const { return find(target) != entries_.size(); }

bool TargetList::add(const UA_ExpandedNodeId &target, uint64_t seq) {
    // One probe: it tells whether the target is present and where it goes.
    uint32_t hash = 0;
    size_t bucket = 0;
    if (!index_.empty()) {
        hash = hashOf(target);
        bucket = probe(target, hash);
        if (index_[bucket].slot != kNoSlot) return false;
    } else if (contains(target)) {
        return false;
    }
    Entry e;
    if (UA_ExpandedNodeId_copy(&target, &e.target) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    e.seq = seq;
    e.live = true;
    // Until the entry is in the list, the copied id belongs to this call and must be freed if the
    // push fails.
    try {
        entries_.push_back(e);
    } catch (...) {
        UA_ExpandedNodeId_clear(&e.target);
        throw;
    }
    const size_t slot = entries_.size() - 1;
    live_++;
    // The only live entry is the new one, so whatever lies before it has been removed.
    if (live_ == 1) first_ = static_cast<uint32_t>(slot);
    try {
        // The entry is already in place, so a rebuild picks it up and the bucket probed earlier no
        // longer matters. This also restores an index that compact() had to drop.
        if (index_.empty() ? live_ > kIndexThreshold : live_ * 2 > index_.size())
            rebuildIndex();
        else if (!index_.empty())
            index_[bucket] = {static_cast<uint32_t>(slot), hash};
    } catch (...) {
        // Undoes the addition. The old index never learned of this slot, so it needs no repair.
        live_--;
        UA_ExpandedNodeId_clear(&entries_.back().target);
        entries_.pop_back();
        if (live_ == 0) first_ = static_cast<uint32_t>(entries_.size());
        throw;
    }
    return true;
}

// Leaves an empty slot behind instead of moving entries, so the other slot numbers stay valid
// unless compact() runs. Returns false if target is absent.
bool TargetList::remove(const UA_ExpandedNodeId &target) {
    size_t i;
    if (!index_.empty()) {
        size_t bucket = probe(target, hashOf(target));
        if (index_[bucket].slot == kNoSlot) return false;
        i = index_[bucket].slot;
        // The bucket goes before the id is cleared, so that no later probe compares against an
        // emptied entry.
        eraseBucket(bucket);
    } else {
        i = find(target);
        if (i == entries_.size()) return false;
    }
    Entry &e = entries_[i];
    UA_ExpandedNodeId_clear(&e.target);
    e.live = false;
    live_--;
    if (i == first_)
        while (first_ < entries_.size() && !entries_[first_].live) first_++;
    // Compacts only when removed slots outnumber live ones, which spreads the cost over many
    // removals: of 1000 slots, not before the 501st is removed.
    if (entries_.size() - live_ > kIndexThreshold && entries_.size() - live_ > live_) compact();
    return true;
}

void TargetList::compact() {
    entries_.keepIf([](const Entry &e) { return e.live != 0; });
    first_ = 0;
    // The slots moved. Without memory for a new index the slots are scanned until the next addition.
    if (index_.empty()) return;
    try {
        rebuildIndex();
    } catch (const std::bad_alloc &) {
        // The old index still names the slots from before the move, so it must go. The removal
        // itself still succeeds.
        index_.clear();
    }
}

void TargetList::clear() {
    index_ = {};
    // remove() already released the ids of the slots that are not live.
    for (auto &e : entries_)
        if (e.live) UA_ExpandedNodeId_clear(&e.target);
    entries_.clear();
    live_ = 0;
    first_ = 0;
}

Nodestore::~Nodestore() {
    for (Slot &s : slots_) delete s.node;
}

// Puts the node in the first free slot from its home on. It does not look for duplicates and needs
// a free slot, so insert() checks and grows first.
void Nodestore::place(uint64_t hash, Node *node) {
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].node) i = (i + 1) & mask;
    slots_[i] = Slot{hash, node};
}

void Nodestore::grow() {
    // The larger table first: when it cannot be had, the index stays as it was.
    std::vector<Slot, IndexAllocator<Slot>> larger(slots_.empty() ? kInitialSlots : slots_.size() * 2, Slot{});
    // The old slots are now in larger, and place() fills the new table. The stored hashes spare
    // hashing each id again, and the nodes themselves stay where they are.
    larger.swap(slots_);
    for (const Slot &s : larger)
        if (s.node) place(s.hash, s.node);
}

// Takes the node over; if its id is already present, returns false and the node is destroyed. With
// 1024 slots the 513th node doubles the table. If growing throws, the table is unchanged and the
// node is still freed by its unique_ptr.
bool Nodestore::insert(std::unique_ptr<Node> node) {
    if (get(node->nodeId)) return false;
    // At most half full: probes stay short.
    if ((count_ + 1) * 2 > slots_.size()) grow();
    node->inlineId();
    node->inlineValue();
    const uint64_t h = hashOf(node->nodeId);
    // Ownership passes to the table only here, after the steps that can throw.
    place(h, node.release());
    count_++;
    return true;
}

// Does nothing if the id is unknown. Otherwise the run is closed up instead of leaving a marker,
// because lookups stop at the first empty slot.
void Nodestore::remove(const UA_NodeId &id) {
    if (slots_.empty()) return;
    const size_t mask = slots_.size() - 1;
    const uint64_t h = hashOf(id);
    size_t i = h & mask;
    for (;; i = (i + 1) & mask) {
        if (!slots_[i].node) return;
        if (slots_[i].hash == h && NodeIdEq()(slots_[i].node->nodeId, id)) break;
    }
    Node *n = slots_[i].node;
    slots_[i] = Slot{};
    count_--;
    // Shift back every later slot of the run whose home lies at or before the hole.
    for (size_t j = (i + 1) & mask; slots_[j].node; j = (j + 1) & mask) {
        const size_t home = slots_[j].hash & mask;
        // The second case is a run that wrapped around the end. With 8 slots, the hole at 6 and j
        // at 0, a node with home 6 moves back, but one with home 7 stays, as slot 6 lies before
        // its home.
        const bool movable = (j > i) ? (home <= i || home > j) : (home <= i && home > j);
        if (!movable) continue;
        slots_[i] = slots_[j];
        slots_[j] = Slot{};
        i = j;
    }
    // Deleted last, since id may refer to this node's own nodeId.
    delete n;
}

// Finds a numeric id not in use in the namespace. It reserves nothing, but the counter moves on,
// so the next call tries a later number. One counter serves all namespaces, and after wrapping to
// 0 it restarts at 1. If every number were taken, the loop would not end.
UA_NodeId Nodestore::freeId(UA_UInt16 ns) {
    for (;;) {
        UA_NodeId id = UA_NODEID_NUMERIC(ns, nextId_++);
        if (nextId_ == 0) nextId_ = 1;
        if (!get(id)) return id;
    }
}

} // namespace ua::server
