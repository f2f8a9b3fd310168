// The server's node store: nodes of every class with their references, indexed by one flat hash table.
#pragma once

#include <ua/server.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <unordered_map>
#include <vector>

namespace ua::server {

// The 1 to 7 bytes at p as a little-endian word, read in at most two overlapping loads (bytes copied one by
// one into a word would stall the load of that word).
inline uint64_t shortBytes(const UA_Byte *p, size_t n) noexcept {
    if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        return lo | static_cast<uint64_t>(hi) << (8 * (n - 4));
    }
    if (n >= 2) {
        uint16_t lo, hi;
        std::memcpy(&lo, p, 2);
        std::memcpy(&hi, p + n - 2, 2);
        return lo | static_cast<uint64_t>(hi) << (8 * (n - 2));
    }
    return n ? p[0] : 0;
}

// Whether the n bytes at a and b are equal; ids of up to 16 bytes (nearly all string ids) without a call.
inline bool sameBytes(const UA_Byte *a, const UA_Byte *b, size_t n) noexcept {
    if (n > 16) return std::memcmp(a, b, n) == 0;
    if (n >= 8) {
        uint64_t a0, b0, a1, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    return shortBytes(a, n) == shortBytes(b, n);
}

struct NodeIdHash {
    size_t operator()(const UA_NodeId &id) const noexcept { return UA_NodeId_hash(&id); }
};
struct NodeIdEq {
    bool operator()(const UA_NodeId &a, const UA_NodeId &b) const noexcept {
        if (a.namespaceIndex != b.namespaceIndex || a.identifierType != b.identifierType) return false;
        switch (a.identifierType) {
        case UA_NODEIDTYPE_NUMERIC: return a.identifier.numeric == b.identifier.numeric;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            if (a.identifier.string.length != b.identifier.string.length) return false;
            if (a.identifier.string.length == 0) // the null id string is not the empty one
                return (a.identifier.string.data == nullptr) == (b.identifier.string.data == nullptr);
            return sameBytes(a.identifier.string.data, b.identifier.string.data, a.identifier.string.length);
        default: return UA_NodeId_equal(&a, &b);
        }
    }
};

struct ExpandedNodeIdHash {
    size_t operator()(const UA_ExpandedNodeId &id) const noexcept { return UA_ExpandedNodeId_hash(&id); }
};
struct ExpandedNodeIdEq {
    bool operator()(const UA_ExpandedNodeId &a, const UA_ExpandedNodeId &b) const noexcept {
        return a.serverIndex == b.serverIndex && NodeIdEq()(a.nodeId, b.nodeId) &&
               UA_String_equal(&a.namespaceUri, &b.namespaceUri);
    }
};

// The targets of one reference kind in the order they were added. Each target carries a sequence number
// that grows with every addition to the node, so a position (a sequence number) stays valid while targets
// come and go. Removal leaves a gap that compaction closes later; past kIndexThreshold targets a hash index
// of slot numbers makes the duplicate check and removal independent of the count.
class TargetList {
public:
    static constexpr size_t kIndexThreshold = 16;

    // A target or, after its removal, a gap holding its sequence number (the slots stay ordered by it).
    struct Entry {
        UA_ExpandedNodeId target{};
        uint64_t seq : 63 = 0;
        uint64_t live : 1 = 0;
    };

    class const_iterator {
    public:
        using value_type = UA_ExpandedNodeId;
        using reference = const UA_ExpandedNodeId &;
        using pointer = const UA_ExpandedNodeId *;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        const_iterator(const Entry *p, const Entry *end) : p_(p), end_(end) { skip(); }
        reference operator*() const { return p_->target; }
        pointer operator->() const { return &p_->target; }
        const_iterator &operator++() {
            ++p_;
            skip();
            return *this;
        }
        bool operator==(const const_iterator &o) const { return p_ == o.p_; }
        bool operator!=(const const_iterator &o) const { return p_ != o.p_; }

    private:
        void skip() {
            while (p_ != end_ && !p_->live) ++p_;
        }
        const Entry *p_;
        const Entry *end_;
    };

    TargetList() = default;
    TargetList(const TargetList &) = delete;
    TargetList &operator=(const TargetList &) = delete;
    TargetList(TargetList &&o) noexcept;
    TargetList &operator=(TargetList &&o) noexcept;
    ~TargetList() { clear(); }

    size_t size() const { return live_; }
    bool empty() const { return live_ == 0; }
    const_iterator begin() const { return {entries_.data() + first_, entries_.data() + entries_.size()}; }
    const_iterator end() const { return {entries_.data() + entries_.size(), entries_.data() + entries_.size()}; }
    const UA_ExpandedNodeId &front() const { return entries_[first_].target; }
    // The i-th target; O(1) until a target is removed.
    const UA_ExpandedNodeId &operator[](size_t i) const;

    bool contains(const UA_ExpandedNodeId &target) const;
    // Adds a copy of the target unless present; false when it was. Throws std::bad_alloc.
    bool add(const UA_ExpandedNodeId &target, uint64_t seq);
    bool remove(const UA_ExpandedNodeId &target);
    void clear();

    // Raw slots, gaps included, in sequence order: for resuming at a position.
    std::span<const Entry> slots() const { return {entries_.data(), entries_.size()}; }
    // The first slot whose sequence number is at least seq.
    size_t lowerBound(uint64_t seq) const;

private:
    // The slots: the first in place (most lists of a node hold one target), more in a heap array that
    // doubles. Entries are plain data: they move by their bytes, their targets are freed by the list.
    class Slots {
    public:
        Slots() : heap_(nullptr) {}
        Slots(const Slots &) = delete;
        Slots &operator=(const Slots &) = delete;
        Slots(Slots &&o) noexcept { take(o); }
        Slots &operator=(Slots &&o) noexcept {
            if (this != &o) {
                release();
                take(o);
            }
            return *this;
        }
        ~Slots() { release(); }

        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Entry *data() { return cap_ <= 1 ? reinterpret_cast<Entry *>(one_) : heap_; }
        const Entry *data() const { return cap_ <= 1 ? reinterpret_cast<const Entry *>(one_) : heap_; }
        Entry *begin() { return data(); }
        Entry *end() { return data() + size_; }
        const Entry *begin() const { return data(); }
        const Entry *end() const { return data() + size_; }
        Entry &operator[](size_t i) { return data()[i]; }
        const Entry &operator[](size_t i) const { return data()[i]; }
        Entry &back() { return data()[size_ - 1]; }
        // Throws std::bad_alloc (the slots unchanged).
        void push_back(const Entry &e) {
            if (size_ == cap_) grow();
            std::memcpy(static_cast<void *>(data() + size_), &e, sizeof(Entry));
            size_++;
        }
        void pop_back() { size_--; }
        // Keeps the slots for which keep is true, in order.
        template <typename P>
        void keepIf(P keep) {
            Entry *d = data();
            uint32_t n = 0;
            for (uint32_t i = 0; i < size_; i++)
                if (keep(d[i])) std::memmove(static_cast<void *>(d + n++), d + i, sizeof(Entry));
            size_ = n;
        }
        void clear() {
            release();
            heap_ = nullptr;
            size_ = 0;
            cap_ = 1;
        }

    private:
        void grow() {
            if (cap_ >= UINT32_MAX / 2) throw std::bad_alloc();
            const uint32_t cap = cap_ * 2;
            auto *p = static_cast<Entry *>(std::malloc(sizeof(Entry) * cap));
            if (!p) throw std::bad_alloc();
            std::memcpy(static_cast<void *>(p), data(), sizeof(Entry) * size_);
            release();
            heap_ = p;
            cap_ = cap;
        }
        void release() {
            if (cap_ > 1) std::free(heap_);
        }
        void take(Slots &o) {
            std::memcpy(one_, o.one_, sizeof(one_));
            size_ = o.size_;
            cap_ = o.cap_;
            o.heap_ = nullptr;
            o.size_ = 0;
            o.cap_ = 1;
        }
        union {
            alignas(Entry) unsigned char one_[sizeof(Entry)];
            Entry *heap_;
        };
        uint32_t size_ = 0;
        uint32_t cap_ = 1; // 1: the slot in place
    };

    // One bucket of the index: a live slot and its target's hash, or empty.
    struct Bucket {
        uint32_t slot = kNoSlot;
        uint32_t hash = 0;
    };
    static constexpr uint32_t kNoSlot = UINT32_MAX;

    size_t find(const UA_ExpandedNodeId &target) const; // slot index, or entries_.size()
    void compact();
    // The bucket holding the target, or the empty bucket where its probe ends.
    size_t probe(const UA_ExpandedNodeId &target, uint32_t hash) const;
    // Indexes every live slot in a table at most a quarter full. Throws std::bad_alloc (index unchanged).
    void rebuildIndex();
    void eraseBucket(size_t bucket);

    Slots entries_;
    uint32_t live_ = 0;
    uint32_t first_ = 0; // first live slot (entries_.size() when none)
    // Past kIndexThreshold targets: every live slot by its target's hash, with linear probing in a
    // power-of-two table at most half full (8 bytes a bucket). Empty: no index, the slots are scanned.
    std::vector<Bucket> index_;
};

// All references of one type and direction. seq orders the kinds of a node like the vector does.
struct ReferenceKind {
    UA_NodeId referenceTypeId{};
    uint64_t seq : 63 = 0;
    uint64_t isInverse : 1 = 0;
    TargetList targets;
};

// One node. The class-specific members are meaningful only for their classes. What a Read of a variable's
// value touches comes first (the id, the small members, the permissions, the value with a small scalar's
// bytes and the read hook: the first three cache lines, the node being line-aligned); the small members
// sit together, so that little padding sits between members (a node per variable).
struct alignas(64) Node {
    // Room for the reference kinds of a variable (parent, type definition); a third kind reallocates.
    static constexpr size_t kInitialKinds = 2;

    UA_NodeId nodeId{};
    // Once the node is in a store, the bytes of a string id of up to kInlineId bytes (see inlineId).
    static constexpr size_t kInlineId = 16;
    UA_Byte idBytes[kInlineId];
    // All classes
    UA_NodeClass nodeClass = UA_NODECLASS_UNSPECIFIED;
    UA_UInt32 writeMask = 0;
    UA_UInt16 accessRestrictions = 0;
    bool hasAccessRestrictions = false;
    bool constructed = false;
    // Variable, VariableType
    UA_Int32 valueRank = -1;
    UA_UInt32 accessLevelEx = 0;
    UA_Byte accessLevel = 0;
    bool hasArrayDimensions = false;
    bool historizing = false;
    bool isDynamic = false;
    bool hasDataSource = false;
    // Method
    bool executable = false;
    // Object, View
    UA_Byte eventNotifier = 0;
    // View
    bool containsNoLoops = false;
    // ObjectType, VariableType, ReferenceType, DataType
    bool isAbstract = false;
    // ReferenceType
    bool symmetric = false;
    // The id's bytes are in idBytes (the id is then not freed on its own).
    bool idInline = false;

    size_t rolePermissionsSize = 0;
    UA_RolePermissionType *rolePermissions = nullptr; // NULL: not restricted
    // Variable, VariableType. A scalar of a pointer-free type of up to kInlineValue bytes may sit in
    // valueBytes (see inlineValue): value.value.data then points there and the variant does not own it.
    UA_DataValue value{};
    static constexpr size_t kInlineValue = 16;
    alignas(8) UA_Byte valueBytes[kInlineValue];
    UA_ValueCallback valueCallback{};
    UA_DataSource dataSource{};
    void *context = nullptr;

    UA_QualifiedName browseName{};
    UA_LocalizedText displayName{};
    std::vector<ReferenceKind> references;

    // Variable, VariableType
    UA_NodeId dataType{};
    std::vector<UA_UInt32> arrayDimensions;
    UA_Double minimumSamplingInterval = 0.0;

    // What most nodes (the variables among them) leave empty, in a block of its own.
    struct Rare {
        UA_LocalizedText description{};
        // ReferenceType
        UA_LocalizedText inverseName{};
        // DataType: a StructureDefinition or EnumDefinition (empty when none)
        UA_Variant dataTypeDefinition{};
        // ObjectType, VariableType
        UA_NodeTypeLifecycle lifecycle{};
        // Method
        UA_MethodCallback method = nullptr;
    };
    // The rare members, empty ones when the node has none.
    const Rare &rare() const { return rare_ ? *rare_ : kNoRare; }
    // The rare members for a change, given a block first when the node has none; null when out of memory.
    Rare *rareForWrite() {
        if (!rare_) rare_.reset(new (std::nothrow) Rare);
        return rare_.get();
    }

    Node() = default;
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    ~Node();

    // A deep copy (references included); nullptr when out of memory.
    std::unique_ptr<Node> clone() const;
    // Moves a short string or ByteString id into idBytes, so that a lookup finds its bytes beside the
    // node. The store does it on insertion; the id must not be replaced afterwards.
    void inlineId();
    // Moves a small scalar value the variant owns into valueBytes, so that a Read finds it in the node.
    // Safe after any change of the value (the store does it on insertion, writers after they set one); a
    // value left on the heap reads the same.
    void inlineValue();
    bool valueInline() const { return value.value.data == valueBytes; }

    // Nodes come from blocks of their own (line-aligned, on huge pages where the system gives them).
    static void *operator new(size_t size);
    static void operator delete(void *p) noexcept;

    const ReferenceKind *findKind(const UA_NodeId &refType, bool isInverse) const;
    // Adds the target unless the node holds the same reference. Returns false when it did.
    bool addReference(const UA_NodeId &refType, bool isInverse, const UA_ExpandedNodeId &target);
    bool removeReference(const UA_NodeId &refType, bool isInverse, const UA_ExpandedNodeId &target);
    // Clears every reference.
    void clearReferences();

    // The next sequence number for a reference kind or target of this node.
    uint64_t nextSeq = 1;

private:
    static const Rare kNoRare;
    std::unique_ptr<Rare> rare_;
};

// Memory of the node index: large tables on huge pages where the system gives them (see Nodestore).
void *allocateIndex(size_t bytes);
void freeIndex(void *p, size_t bytes) noexcept;
template <typename T>
struct IndexAllocator {
    using value_type = T;
    IndexAllocator() = default;
    template <typename U>
    IndexAllocator(const IndexAllocator<U> &) {}
    T *allocate(size_t n) { return static_cast<T *>(allocateIndex(n * sizeof(T))); }
    void deallocate(T *p, size_t n) noexcept { freeIndex(p, n * sizeof(T)); }
    bool operator==(const IndexAllocator &) const { return true; }
};

// Starts loading the cache line at p; a prefetch never faults. GCC 12 drops __builtin_prefetch in the Read
// loop (no instruction is emitted there), which costs a Read across a large address space about half its speed,
// so x86-64 issues the instruction itself.
inline void prefetchLine(const void *p) {
#if defined(__x86_64__) && defined(__GNUC__)
    asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
    __builtin_prefetch(p);
#endif
}

// The node index: open addressing with linear probing, each slot holding the id's hash and the node, so a
// lookup touches one slot array line and then the node itself. Deletion shifts later slots back (no
// tombstones). Not thread-safe: the server's thread owns it.
class Nodestore {
public:
    Nodestore() = default;
    Nodestore(const Nodestore &) = delete;
    Nodestore &operator=(const Nodestore &) = delete;
    ~Nodestore();

    Node *get(const UA_NodeId &id) const { return get(id, hashOf(id)); }
    // With the id's hash (hashOf) already taken.
    Node *get(const UA_NodeId &id, uint64_t h) const {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot &s = slots_[i];
            if (!s.node) return nullptr;
            if (s.hash == h && NodeIdEq()(s.node->nodeId, id)) return s.node;
        }
    }
    // Lookups of many ids overlap their cache misses in stages (ReadAhead): prefetchSlot for every id, then
    // prefetchNode, then prefetchData, then get. Each takes the hash alone and finds its node in the index as
    // it is, so a stage never follows a pointer to a node removed since the stage before.
    // Starts loading the hash's home slot.
    void prefetchSlot(uint64_t h) const {
        if (!slots_.empty()) prefetchLine(&slots_[h & (slots_.size() - 1)]);
    }
    // Starts loading the lines a Read touches of the node in the first slot holding the hash (without
    // comparing ids, which would wait for the node).
    void prefetchNode(uint64_t h) const {
        if (const Node *n = firstWithHash(h)) {
            const char *p = reinterpret_cast<const char *>(n);
            prefetchLine(p);
            prefetchLine(p + 64);
            prefetchLine(p + 128);
        }
    }
    // Starts loading what that node points to that a lookup and a Read follow: a string id's bytes and the
    // value's data (the node's lines, loaded by prefetchNode, are read).
    void prefetchData(uint64_t h) const {
        const Node *n = firstWithHash(h);
        if (!n) return;
        if (n->nodeId.identifierType == UA_NODEIDTYPE_STRING || n->nodeId.identifierType == UA_NODEIDTYPE_BYTESTRING)
            prefetchLine(n->nodeId.identifier.string.data);
        if (n->value.value.data && !n->valueInline()) prefetchLine(n->value.value.data);
    }
    // Numeric ids (nearly all) are mixed directly; strings and GUIDs eight bytes at a time.
    static uint64_t hashOf(const UA_NodeId &id) noexcept {
        uint64_t x = static_cast<uint64_t>(id.namespaceIndex) << 32;
        switch (id.identifierType) {
        case UA_NODEIDTYPE_NUMERIC: x |= id.identifier.numeric; break;
        case UA_NODEIDTYPE_GUID:
            x = bytesHash(reinterpret_cast<const UA_Byte *>(&id.identifier.guid), 16, x ^ 1);
            break;
        default:
            x = bytesHash(id.identifier.string.data, id.identifier.string.length,
                          x ^ static_cast<uint64_t>(id.identifierType));
        }
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        x ^= x >> 33;
        return x;
    }
    // Takes the node; false when its id is taken (the node is then freed).
    bool insert(std::unique_ptr<Node> node);
    // Removes and frees the node.
    void remove(const UA_NodeId &id);
    size_t size() const { return count_; }
    // A numeric id in the namespace that no node has.
    UA_NodeId freeId(UA_UInt16 ns);

    // Visits every node; f must not insert or remove nodes.
    template <typename F>
    void forEach(F &&f) const {
        for (const Slot &s : slots_)
            if (s.node) f(s.node);
    }

private:
    struct Slot {
        uint64_t hash = 0;
        Node *node = nullptr;
    };
    static uint64_t bytesHash(const UA_Byte *p, size_t n, uint64_t seed) noexcept {
        uint64_t h = (seed ^ n) * 0x9e3779b97f4a7c15ull;
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            h = (h ^ w) * 0xff51afd7ed558ccdull;
            h ^= h >> 32;
        }
        if (n > 0) {
            h = (h ^ shortBytes(p, n)) * 0xc4ceb9fe1a85ec53ull;
            h ^= h >> 29;
        }
        return h;
    }
    // The node in the first slot holding the hash (its id not compared), or null.
    const Node *firstWithHash(uint64_t h) const {
        if (slots_.empty()) return nullptr;
        const size_t mask = slots_.size() - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot &s = slots_[i];
            if (!s.node) return nullptr;
            if (s.hash == h) return s.node;
        }
    }
    void grow();
    void place(uint64_t hash, Node *node);

    static constexpr size_t kInitialSlots = 64; // a power of two
    std::vector<Slot, IndexAllocator<Slot>> slots_;
    size_t count_ = 0;
    UA_UInt32 nextId_ = 50000;
};

} // namespace ua::server
