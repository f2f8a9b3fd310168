// The server's node store: nodes, their references and the hash map that holds them.
#include "server/nodestore.hpp"

#include <algorithm>
#include <cstdlib>

namespace ua::server {

Node::~Node() {
    UA_NodeId_clear(&nodeId);
    UA_QualifiedName_clear(&browseName);
    UA_LocalizedText_clear(&displayName);
    UA_LocalizedText_clear(&description);
    clearReferences();
    UA_Array_delete(rolePermissions, rolePermissionsSize, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
    UA_DataValue_clear(&value);
    UA_NodeId_clear(&dataType);
    UA_LocalizedText_clear(&inverseName);
    UA_Variant_clear(&dataTypeDefinition);
}

std::unique_ptr<Node> Node::clone() const {
    auto n = std::make_unique<Node>();
    UA_StatusCode res = UA_NodeId_copy(&nodeId, &n->nodeId);
    n->nodeClass = nodeClass;
    if (res == UA_STATUSCODE_GOOD) res = UA_QualifiedName_copy(&browseName, &n->browseName);
    if (res == UA_STATUSCODE_GOOD) res = UA_LocalizedText_copy(&displayName, &n->displayName);
    if (res == UA_STATUSCODE_GOOD) res = UA_LocalizedText_copy(&description, &n->description);
    n->writeMask = writeMask;
    n->references.reserve(references.size());
    for (auto &k : references) {
        ReferenceKind c;
        c.isInverse = k.isInverse;
        c.seq = k.seq;
        if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&k.referenceTypeId, &c.referenceTypeId);
        try {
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
    n->method = method;
    n->eventNotifier = eventNotifier;
    n->containsNoLoops = containsNoLoops;
    n->isAbstract = isAbstract;
    n->symmetric = symmetric;
    if (res == UA_STATUSCODE_GOOD) res = UA_LocalizedText_copy(&inverseName, &n->inverseName);
    if (res == UA_STATUSCODE_GOOD) res = UA_Variant_copy(&dataTypeDefinition, &n->dataTypeDefinition);
    n->lifecycle = lifecycle;
    if (res != UA_STATUSCODE_GOOD) return nullptr;
    return n;
}

const ReferenceKind *Node::findKind(const UA_NodeId &refType, bool isInverse) const {
    NodeIdEq eq;
    for (auto &k : references)
        if (k.isInverse == isInverse && eq(k.referenceTypeId, refType)) return &k;
    return nullptr;
}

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
        kind = &references.back();
    }
    if (!kind->targets.add(target, nextSeq)) return false;
    nextSeq++;
    return true;
}

bool Node::removeReference(const UA_NodeId &refType, bool isInverse, const UA_ExpandedNodeId &target) {
    NodeIdEq eq;
    for (size_t i = 0; i < references.size(); i++) {
        auto &k = references[i];
        if (k.isInverse != isInverse || !eq(k.referenceTypeId, refType)) continue;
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
    for (auto &k : references) UA_NodeId_clear(&k.referenceTypeId);
    references.clear();
}

TargetList::TargetList(TargetList &&o) noexcept
    : entries_(std::move(o.entries_)), live_(o.live_), first_(o.first_), index_(std::move(o.index_)) {
    o.entries_.clear();
    o.live_ = 0;
    o.first_ = 0;
}

TargetList &TargetList::operator=(TargetList &&o) noexcept {
    if (this != &o) {
        clear();
        entries_ = std::move(o.entries_);
        index_ = std::move(o.index_);
        live_ = o.live_;
        first_ = o.first_;
        o.entries_.clear();
        o.live_ = 0;
        o.first_ = 0;
    }
    return *this;
}

const UA_ExpandedNodeId &TargetList::operator[](size_t i) const {
    if (live_ + first_ == entries_.size()) return entries_[first_ + i].target;
    auto it = begin();
    while (i--) ++it;
    return *it;
}

size_t TargetList::lowerBound(uint64_t seq) const {
    auto it =
        std::lower_bound(entries_.begin(), entries_.end(), seq, [](const Entry &e, uint64_t s) { return e.seq < s; });
    return static_cast<size_t>(it - entries_.begin());
}

size_t TargetList::find(const UA_ExpandedNodeId &target) const {
    if (index_) {
        auto it = index_->find(target);
        return it == index_->end() ? entries_.size() : lowerBound(it->second);
    }
    ExpandedNodeIdEq eq;
    for (size_t i = first_; i < entries_.size(); i++)
        if (entries_[i].live && eq(entries_[i].target, target)) return i;
    return entries_.size();
}

bool TargetList::contains(const UA_ExpandedNodeId &target) const { return find(target) != entries_.size(); }

bool TargetList::add(const UA_ExpandedNodeId &target, uint64_t seq) {
    if (!index_ && contains(target)) return false;
    Entry e;
    if (UA_ExpandedNodeId_copy(&target, &e.target) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    e.seq = seq;
    e.live = true;
    try {
        if (index_) {
            // One lookup: the insertion tells whether the target is present.
            if (!index_->try_emplace(e.target, seq).second) {
                UA_ExpandedNodeId_clear(&e.target);
                return false;
            }
            try {
                entries_.push_back(e);
            } catch (...) {
                index_->erase(e.target);
                throw;
            }
        } else {
            entries_.push_back(e);
            if (live_ + 1 > kIndexThreshold) {
                try {
                    auto index = std::make_unique<Index>();
                    index->reserve(entries_.size() * 2);
                    for (auto &x : entries_)
                        if (x.live) index->emplace(x.target, uint64_t{x.seq});
                    index_ = std::move(index);
                } catch (...) {
                    entries_.pop_back();
                    throw;
                }
            }
        }
    } catch (...) {
        UA_ExpandedNodeId_clear(&e.target);
        throw;
    }
    if (live_ == 0) first_ = entries_.size() - 1;
    live_++;
    return true;
}

bool TargetList::remove(const UA_ExpandedNodeId &target) {
    size_t i = find(target);
    if (i == entries_.size()) return false;
    Entry &e = entries_[i];
    if (index_) index_->erase(e.target);
    UA_ExpandedNodeId_clear(&e.target);
    e.live = false;
    live_--;
    if (i == first_)
        while (first_ < entries_.size() && !entries_[first_].live) first_++;
    if (entries_.size() - live_ > kIndexThreshold && entries_.size() - live_ > live_) compact();
    return true;
}

void TargetList::compact() {
    std::erase_if(entries_, [](const Entry &e) { return !e.live; });
    first_ = 0;
}

void TargetList::clear() {
    index_.reset();
    for (auto &e : entries_)
        if (e.live) UA_ExpandedNodeId_clear(&e.target);
    entries_.clear();
    live_ = 0;
    first_ = 0;
}

Nodestore::~Nodestore() {
    for (auto &kv : map_) delete kv.second;
}

bool Nodestore::insert(std::unique_ptr<Node> node) {
    auto [it, inserted] = map_.emplace(node->nodeId, node.get());
    if (!inserted) return false;
    node.release();
    return true;
}

void Nodestore::remove(const UA_NodeId &id) {
    auto it = map_.find(id);
    if (it == map_.end()) return;
    Node *n = it->second;
    map_.erase(it);
    delete n;
}

UA_NodeId Nodestore::freeId(UA_UInt16 ns) {
    for (;;) {
        UA_NodeId id = UA_NODEID_NUMERIC(ns, nextId_++);
        if (nextId_ == 0) nextId_ = 1;
        if (!get(id)) return id;
    }
}

} // namespace ua::server
