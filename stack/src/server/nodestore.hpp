// The server's node store: nodes of every class with their references, kept in one hash map.
#pragma once

#include <ua/server.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace ua::server {

struct NodeIdHash {
    size_t operator()(const UA_NodeId &id) const noexcept { return UA_NodeId_hash(&id); }
};
struct NodeIdEq {
    bool operator()(const UA_NodeId &a, const UA_NodeId &b) const noexcept {
        if (a.namespaceIndex != b.namespaceIndex || a.identifierType != b.identifierType) return false;
        if (a.identifierType == UA_NODEIDTYPE_NUMERIC) return a.identifier.numeric == b.identifier.numeric;
        return UA_NodeId_equal(&a, &b);
    }
};

// All references of one type and direction.
struct ReferenceKind {
    UA_NodeId referenceTypeId{};
    bool isInverse = false;
    std::vector<UA_ExpandedNodeId> targets;
};

// One node. The class-specific members are meaningful only for their classes.
struct Node {
    UA_NodeId nodeId{};
    UA_NodeClass nodeClass = UA_NODECLASS_UNSPECIFIED;
    UA_QualifiedName browseName{};
    UA_LocalizedText displayName{};
    UA_LocalizedText description{};
    UA_UInt32 writeMask = 0;
    std::vector<ReferenceKind> references;
    size_t rolePermissionsSize = 0;
    UA_RolePermissionType *rolePermissions = nullptr; // NULL: not restricted
    UA_UInt16 accessRestrictions = 0;
    bool hasAccessRestrictions = false;
    void *context = nullptr;
    bool constructed = false;

    // Variable, VariableType
    UA_DataValue value{};
    UA_NodeId dataType{};
    UA_Int32 valueRank = -1;
    std::vector<UA_UInt32> arrayDimensions;
    bool hasArrayDimensions = false;
    UA_Byte accessLevel = 0;
    UA_UInt32 accessLevelEx = 0;
    UA_Double minimumSamplingInterval = 0.0;
    bool historizing = false;
    bool isDynamic = false;
    bool hasDataSource = false;
    UA_DataSource dataSource{};
    UA_ValueCallback valueCallback{};

    // Method
    bool executable = false;
    UA_MethodCallback method = nullptr;

    // Object, View
    UA_Byte eventNotifier = 0;
    // View
    bool containsNoLoops = false;

    // ObjectType, VariableType, ReferenceType, DataType
    bool isAbstract = false;
    // ReferenceType
    bool symmetric = false;
    UA_LocalizedText inverseName{};
    // DataType: a StructureDefinition or EnumDefinition (empty when none)
    UA_Variant dataTypeDefinition{};

    // ObjectType, VariableType
    UA_NodeTypeLifecycle lifecycle{};

    Node() = default;
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    ~Node();

    // A deep copy (references included); nullptr when out of memory.
    std::unique_ptr<Node> clone() const;

    const ReferenceKind *findKind(const UA_NodeId &refType, bool isInverse) const;
    // Adds the target unless the node holds the same reference. Returns false when it did.
    bool addReference(const UA_NodeId &refType, bool isInverse, const UA_ExpandedNodeId &target);
    bool removeReference(const UA_NodeId &refType, bool isInverse, const UA_ExpandedNodeId &target);
};

class Nodestore {
public:
    Nodestore() = default;
    Nodestore(const Nodestore &) = delete;
    ~Nodestore();

    Node *get(const UA_NodeId &id) const {
        auto it = map_.find(id);
        return it == map_.end() ? nullptr : it->second;
    }
    // Takes the node; false when its id is taken (the node is then freed).
    bool insert(std::unique_ptr<Node> node);
    // Removes and frees the node.
    void remove(const UA_NodeId &id);
    size_t size() const { return map_.size(); }
    // A numeric id in the namespace that no node has.
    UA_NodeId freeId(UA_UInt16 ns);

    template <typename F>
    void forEach(F &&f) const {
        for (auto &kv : map_) f(kv.second);
    }

private:
    std::unordered_map<UA_NodeId, Node *, NodeIdHash, NodeIdEq> map_;
    UA_UInt32 nextId_ = 50000;
};

} // namespace ua::server
