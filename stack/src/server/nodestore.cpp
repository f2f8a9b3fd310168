#include "server/nodestore.hpp"

#include <cstdlib>

namespace ua::server {

Node::~Node() {
    UA_NodeId_clear(&nodeId);
    UA_QualifiedName_clear(&browseName);
    UA_LocalizedText_clear(&displayName);
    UA_LocalizedText_clear(&description);
    for (auto &k : references) {
        UA_NodeId_clear(&k.referenceTypeId);
        for (auto &t : k.targets) UA_ExpandedNodeId_clear(&t);
    }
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
    res |= UA_QualifiedName_copy(&browseName, &n->browseName);
    res |= UA_LocalizedText_copy(&displayName, &n->displayName);
    res |= UA_LocalizedText_copy(&description, &n->description);
    n->writeMask = writeMask;
    n->references.reserve(references.size());
    for (auto &k : references) {
        ReferenceKind c;
        c.isInverse = k.isInverse;
        res |= UA_NodeId_copy(&k.referenceTypeId, &c.referenceTypeId);
        c.targets.resize(k.targets.size());
        for (size_t i = 0; i < k.targets.size(); i++) res |= UA_ExpandedNodeId_copy(&k.targets[i], &c.targets[i]);
        n->references.push_back(std::move(c));
    }
    if (rolePermissions) {
        void *rp = nullptr;
        res |= UA_Array_copy(rolePermissions, rolePermissionsSize, &rp, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
        n->rolePermissions = static_cast<UA_RolePermissionType *>(rp);
        n->rolePermissionsSize = rp ? rolePermissionsSize : 0;
    }
    n->accessRestrictions = accessRestrictions;
    n->hasAccessRestrictions = hasAccessRestrictions;
    n->context = context;
    n->constructed = constructed;
    res |= UA_DataValue_copy(&value, &n->value);
    res |= UA_NodeId_copy(&dataType, &n->dataType);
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
    res |= UA_LocalizedText_copy(&inverseName, &n->inverseName);
    res |= UA_Variant_copy(&dataTypeDefinition, &n->dataTypeDefinition);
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

static bool sameTarget(const UA_ExpandedNodeId &a, const UA_ExpandedNodeId &b) {
    return a.serverIndex == b.serverIndex && NodeIdEq()(a.nodeId, b.nodeId) &&
           UA_String_equal(&a.namespaceUri, &b.namespaceUri);
}

bool Node::addReference(const UA_NodeId &refType, bool isInverse, const UA_ExpandedNodeId &target) {
    NodeIdEq eq;
    ReferenceKind *kind = nullptr;
    for (auto &k : references)
        if (k.isInverse == isInverse && eq(k.referenceTypeId, refType)) kind = &k;
    if (!kind) {
        ReferenceKind k;
        k.isInverse = isInverse;
        if (UA_NodeId_copy(&refType, &k.referenceTypeId) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        references.push_back(std::move(k));
        kind = &references.back();
    } else {
        for (auto &t : kind->targets)
            if (sameTarget(t, target)) return false;
    }
    UA_ExpandedNodeId copy;
    if (UA_ExpandedNodeId_copy(&target, &copy) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    kind->targets.push_back(copy);
    return true;
}

bool Node::removeReference(const UA_NodeId &refType, bool isInverse, const UA_ExpandedNodeId &target) {
    NodeIdEq eq;
    for (size_t i = 0; i < references.size(); i++) {
        auto &k = references[i];
        if (k.isInverse != isInverse || !eq(k.referenceTypeId, refType)) continue;
        for (size_t j = 0; j < k.targets.size(); j++) {
            if (!sameTarget(k.targets[j], target)) continue;
            UA_ExpandedNodeId_clear(&k.targets[j]);
            k.targets.erase(k.targets.begin() + static_cast<long>(j));
            if (k.targets.empty()) {
                UA_NodeId_clear(&k.referenceTypeId);
                references.erase(references.begin() + static_cast<long>(i));
            }
            return true;
        }
    }
    return false;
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
