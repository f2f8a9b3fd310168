// Node management: adding nodes of every class with type checks and instantiation, references,
// deletion, node contexts and type lifecycles; the NodeManagement services.
#include "server/server_internal.hpp"

#include <cstring>
#include <set>

using namespace ua::server;

extern "C" {

// Builds and changes the address space: it adds nodes in two phases, links and unlinks them, and
// deletes them. addNodeBegin checks the request and inserts a bare node with its references;
// addNodeFinish checks its value, copies the mandatory children of its type through
// instantiateFrom and copyChild, and runs the constructors. When a step of the second phase fails,
// deleteNode takes the node out again. The public functions take the server's lock and act as the
// admin session, while the service handlers go through a client's items with an access check for
// each. Both work on the shared store server->nodes.
const UA_VariableAttributes UA_VariableAttributes_default = {
    0, {}, {}, 0, 0, {}, {0, UA_NODEIDTYPE_NUMERIC, {UA_NS0ID_BASEDATATYPE}}, -1, 0, nullptr, 0x61, 0x61, 0.0, false};
// The leading 0 in these defaults is specifiedAttributes, an unused mask. There is no value here
// either, so a variable type made from it has nothing to check and nothing to hand on to its
// variables.
const UA_VariableTypeAttributes UA_VariableTypeAttributes_default = {
    0, {}, {}, 0, 0, {}, {0, UA_NODEIDTYPE_NUMERIC, {UA_NS0ID_BASEDATATYPE}}, -1, 0, nullptr, false};
const UA_MethodAttributes UA_MethodAttributes_default = {0, {}, {}, 0, 0, true, true};
const UA_ObjectAttributes UA_ObjectAttributes_default = {0, {}, {}, 0, 0, 0};
const UA_ObjectTypeAttributes UA_ObjectTypeAttributes_default = {0, {}, {}, 0, 0, false};
const UA_ReferenceTypeAttributes UA_ReferenceTypeAttributes_default = {0, {}, {}, 0, 0, false, false, {}};
const UA_DataTypeAttributes UA_DataTypeAttributes_default = {0, {}, {}, 0, 0, false};
const UA_ViewAttributes UA_ViewAttributes_default = {0, {}, {}, 0, 0, false, 0};

} // extern "C"

namespace {

// Numeric ids own no memory, so these constants can be passed around and copied by assignment
// without a clear.
const UA_NodeId hasSubtype = UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE);
const UA_NodeId hasTypeDefinition = UA_NODEID_NUMERIC(0, UA_NS0ID_HASTYPEDEFINITION);
const UA_NodeId hasModellingRule = UA_NODEID_NUMERIC(0, UA_NS0ID_HASMODELLINGRULE);
const UA_NodeId hierarchical = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
const UA_NodeId hasProperty = UA_NODEID_NUMERIC(0, UA_NS0ID_HASPROPERTY);
const UA_NodeId aggregates = UA_NODEID_NUMERIC(0, UA_NS0ID_AGGREGATES);

bool isNs0(const UA_NodeId &id, UA_UInt32 num) {
    return id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && id.identifier.numeric == num;
}

// The supertype of a type node (its inverse HasSubtype target), or null.
const UA_NodeId *superTypeOf(const Node *n) {
    // Only inverse HasSubtype references are of interest, since forward ones lead to the subtypes.
    // The first target found is taken, so a type has one supertype here. The returned pointer
    // leads into the node's own reference list and holds only until that list changes.
    for (auto &k : n->references)
        if (k.isInverse && isNs0(k.referenceTypeId, UA_NS0ID_HASSUBTYPE) && !k.targets.empty())
            return &k.targets[0].nodeId;
    return nullptr;
}

// Null means that the declaration carries no rule, and instantiateFrom then leaves it out.
const UA_NodeId *modellingRuleOf(const Node *n) {
    const ReferenceKind *k = n->findKind(hasModellingRule, false);
    return k && !k->targets.empty() ? &k->targets[0].nodeId : nullptr;
}

// Copies an attribute struct into a fresh node. attr is untyped, so the comparison of attrType
// with the node class is what makes each cast valid. After a failed copy the later deep copies are
// skipped while plain fields are still written, so the caller must drop the node on a bad status.
// A deep copy that fails is reported as out of memory, whatever its own status was.
UA_StatusCode copyAttributes(Node *node, const void *attr, const UA_DataType *attrType, UA_NodeClass nc) {
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    // The attribute structs share these members by name but have no common base, so a generic
    // lambda serves them all.
    auto common = [&](const auto *a) {
        if (res == UA_STATUSCODE_GOOD) res = UA_LocalizedText_copy(&a->displayName, &node->displayName);
        if (res == UA_STATUSCODE_GOOD && (a->description.text.data || a->description.locale.data)) {
            // The rare part is asked for only when there is text to store. Null means that it
            // could not be allocated.
            Node::Rare *rare = node->rareForWrite();
            res = rare ? UA_LocalizedText_copy(&a->description, &rare->description) : UA_STATUSCODE_BADOUTOFMEMORY;
        }
        node->writeMask = a->writeMask;
    };
    switch (nc) {
    case UA_NODECLASS_OBJECT: {
        if (attrType != &UA_TYPES[UA_TYPES_OBJECTATTRIBUTES]) return UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
        auto *a = static_cast<const UA_ObjectAttributes *>(attr);
        common(a);
        node->eventNotifier = a->eventNotifier;
        break;
    }
    case UA_NODECLASS_VARIABLE: {
        if (attrType != &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES]) return UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
        auto *a = static_cast<const UA_VariableAttributes *>(attr);
        common(a);
        if (res == UA_STATUSCODE_GOOD) res = UA_Variant_copy(&a->value, &node->value.value);
        // An empty variant leaves hasValue false, which addNodeFinish takes as having no value of
        // its own and may fill from the variable type.
        node->value.hasValue = !UA_Variant_isEmpty(&a->value);
        if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&a->dataType, &node->dataType);
        node->valueRank = a->valueRank;
        node->arrayDimensions.assign(a->arrayDimensions, a->arrayDimensions + a->arrayDimensionsSize);
        node->hasArrayDimensions = a->arrayDimensionsSize > 0;
        node->accessLevel = a->accessLevel;
        node->accessLevelEx = a->accessLevel;
        node->minimumSamplingInterval = a->minimumSamplingInterval;
        node->historizing = a->historizing;
        // A mask of 0 means that the caller did not use it, and accessLevel is taken as given. If
        // the mask is used but lacks the access level bit, the field was not chosen by the caller
        // and the node becomes readable only.
        if ((a->specifiedAttributes & UA_NODEATTRIBUTESMASK_ACCESSLEVEL) == 0 && a->specifiedAttributes != 0)
            node->accessLevel = node->accessLevelEx = UA_ACCESSLEVELMASK_CURRENTREAD;
        break;
    }
    case UA_NODECLASS_METHOD: {
        if (attrType != &UA_TYPES[UA_TYPES_METHODATTRIBUTES]) return UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
        auto *a = static_cast<const UA_MethodAttributes *>(attr);
        common(a);
        node->executable = a->executable;
        break;
    }
    case UA_NODECLASS_OBJECTTYPE: {
        if (attrType != &UA_TYPES[UA_TYPES_OBJECTTYPEATTRIBUTES]) return UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
        auto *a = static_cast<const UA_ObjectTypeAttributes *>(attr);
        common(a);
        node->isAbstract = a->isAbstract;
        break;
    }
    case UA_NODECLASS_VARIABLETYPE: {
        if (attrType != &UA_TYPES[UA_TYPES_VARIABLETYPEATTRIBUTES]) return UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
        auto *a = static_cast<const UA_VariableTypeAttributes *>(attr);
        common(a);
        if (res == UA_STATUSCODE_GOOD) res = UA_Variant_copy(&a->value, &node->value.value);
        node->value.hasValue = !UA_Variant_isEmpty(&a->value);
        if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&a->dataType, &node->dataType);
        node->valueRank = a->valueRank;
        node->arrayDimensions.assign(a->arrayDimensions, a->arrayDimensions + a->arrayDimensionsSize);
        node->hasArrayDimensions = a->arrayDimensionsSize > 0;
        node->isAbstract = a->isAbstract;
        break;
    }
    case UA_NODECLASS_REFERENCETYPE: {
        if (attrType != &UA_TYPES[UA_TYPES_REFERENCETYPEATTRIBUTES]) return UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
        auto *a = static_cast<const UA_ReferenceTypeAttributes *>(attr);
        common(a);
        node->isAbstract = a->isAbstract;
        node->symmetric = a->symmetric;
        if (res == UA_STATUSCODE_GOOD && (a->inverseName.text.data || a->inverseName.locale.data)) {
            Node::Rare *rare = node->rareForWrite();
            res = rare ? UA_LocalizedText_copy(&a->inverseName, &rare->inverseName) : UA_STATUSCODE_BADOUTOFMEMORY;
        }
        break;
    }
    case UA_NODECLASS_DATATYPE: {
        if (attrType != &UA_TYPES[UA_TYPES_DATATYPEATTRIBUTES]) return UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
        auto *a = static_cast<const UA_DataTypeAttributes *>(attr);
        common(a);
        node->isAbstract = a->isAbstract;
        break;
    }
    case UA_NODECLASS_VIEW: {
        if (attrType != &UA_TYPES[UA_TYPES_VIEWATTRIBUTES]) return UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
        auto *a = static_cast<const UA_ViewAttributes *>(attr);
        common(a);
        node->containsNoLoops = a->containsNoLoops;
        node->eventNotifier = a->eventNotifier;
        break;
    }
    default: return UA_STATUSCODE_BADNODECLASSINVALID;
    }
    // A null id is not in the store, so isSubtypeOf would find no match for it. BaseDataType is
    // the root of the data types and accepts them all.
    if (UA_NodeId_isNull(&node->dataType) && (nc == UA_NODECLASS_VARIABLE || nc == UA_NODECLASS_VARIABLETYPE))
        node->dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
    return res == UA_STATUSCODE_GOOD ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
}

// Stores the reference on both nodes, forward at the source and inverse at the target, because
// walks such as superTypeOf and the parent count in deleteNode read the inverse half. If the
// target is not in the store, only the forward half is written.
void addBoth(UA_Server *server, Node *source, const UA_NodeId &refType, const UA_NodeId &target) {
    source->addReference(refType, false, UA_EXPANDEDNODEID_NODEID(target));
    if (Node *t = server->nodes.get(target)) t->addReference(refType, true, UA_EXPANDEDNODEID_NODEID(source->nodeId));
}

// The type and its supertypes, most derived first.
std::vector<Node *> typeHierarchy(UA_Server *server, const UA_NodeId &typeId) {
    std::vector<Node *> out;
    const UA_NodeId *id = &typeId;
    // The cap of 64 ends the walk if supertypes ever form a circle. For a type Pump below Device
    // the result is Pump, Device, BaseObjectType. A missing node ends the list early without an
    // error.
    while (id && out.size() < 64) {
        Node *t = server->nodes.get(*id);
        if (!t) break;
        out.push_back(t);
        id = superTypeOf(t);
    }
    return out;
}

// Compares the whole qualified name, so 1:Status and 2:Status are different children. The kind of
// hierarchical reference does not matter: a child held by HasComponent also blocks one that would
// come by HasProperty.
bool hasChildNamed(UA_Server *server, const Node *parent, const UA_QualifiedName &name) {
    for (auto &k : parent->references) {
        if (k.isInverse || !isSubtypeOf(server, k.referenceTypeId, hierarchical)) continue;
        for (auto &t : k.targets) {
            Node *c = server->nodes.get(t.nodeId);
            if (c && UA_QualifiedName_equal(&c->browseName, &name)) return true;
        }
    }
    return false;
}

UA_StatusCode runConstructors(UA_Server *server, Session *session, Node *node);
UA_StatusCode instantiateFrom(UA_Server *server, Session *session, Node *instance, const Node *declarationParent,
                              int depth);

// Makes one child of an instance from its declaration decl. It calls instantiateFrom for the level
// below, which calls copyChild again, so depth grows by one per level. On failure the part already
// built stays in the store, and the error travels up to addNodeFinish, which deletes the instance.
UA_StatusCode copyChild(UA_Server *server, Session *session, Node *parent, const UA_NodeId &refType, const Node *decl,
                        int depth) {
    // Stops a type that has a mandatory child of its own type, which would otherwise be copied
    // without end. Counting starts at 0 in addNodeFinish, so the copy at depth 33 fails.
    if (depth > 32) return UA_STATUSCODE_BADINTERNALERROR;
    // Unless copies are configured, the instance only gets a reference to the declaration's method
    // node. That one node then has several parents, which is a reason why deleteNode counts
    // parents before it takes a child along.
    if (decl->nodeClass == UA_NODECLASS_METHOD && !server->config.copyMethodsOnInstances) {
        addBoth(server, parent, refType, decl->nodeId);
        return UA_STATUSCODE_GOOD;
    }
    std::unique_ptr<Node> n = decl->clone();
    if (!n) return UA_STATUSCODE_BADOUTOFMEMORY;
    // The clone still has the identity of the declaration. Its references lead to the type side,
    // and its context and constructed flag speak of another node; a flag left set would keep
    // runConstructors from doing anything.
    n->clearReferences();
    UA_NodeId_clear(&n->nodeId);
    // The new id is taken from the namespace of the parent instance, not from that of the
    // declaration.
    n->nodeId = server->nodes.freeId(parent->nodeId.namespaceIndex);
    n->context = nullptr;
    n->constructed = false;
    if (n->rare().lifecycle.constructor || n->rare().lifecycle.destructor || n->rare().lifecycle.postConstructor)
        n->rareForWrite()->lifecycle = {};
    // Fetched before the move. The store takes over the pointer, while the node object stays where
    // it is.
    Node *child = n.get();
    server->nodes.insert(std::move(n));
    addBoth(server, parent, refType, child->nodeId);
    // clearReferences removed the type definition too, so it is put back from the declaration. The
    // modelling rule comes back only if the configuration asks for it.
    if (const ReferenceKind *td = decl->findKind(hasTypeDefinition, false); td && !td->targets.empty())
        addBoth(server, child, hasTypeDefinition, td->targets[0].nodeId);
    if (server->config.modellingRulesOnInstances)
        if (const UA_NodeId *rule = modellingRuleOf(decl)) addBoth(server, child, hasModellingRule, *rule);
    // The declaration's own mandatory children, then those of the child's type.
    UA_StatusCode res = instantiateFrom(server, session, child, decl, depth + 1);
    if (res != UA_STATUSCODE_GOOD) return res;
    // The declaration's own children were copied first, and instantiateFrom skips a browse name
    // that exists. A child refined in the declaration therefore wins over the version in the type.
    // The list of types is complete before the loop starts, so td is not read while the child's
    // references grow.
    if (const UA_NodeId *td = typeDefinitionOf(child)) {
        for (Node *t : typeHierarchy(server, *td)) {
            res = instantiateFrom(server, session, child, t, depth + 1);
            if (res != UA_STATUSCODE_GOOD) return res;
        }
    }
    // Children are constructed before their parent, whose constructors run only after its children
    // have been copied. A parent's constructor can therefore count on finding them in place.
    return runConstructors(server, session, child);
}

// Copies the mandatory children declared under declarationParent (a type or an instance
// declaration) into the instance, skipping browse names the instance has.
UA_StatusCode instantiateFrom(UA_Server *server, Session *session, Node *instance, const Node *declarationParent,
                              int depth) {
    // Collect first: copying adds references to the nodes being walked.
    std::vector<std::pair<UA_NodeId, const Node *>> decls;
    for (auto &k : declarationParent->references) {
        // HasSubtype is hierarchical too, but its targets are other types and not parts of this
        // one. Without the test the subtypes would be examined as children.
        if (k.isInverse || isNs0(k.referenceTypeId, UA_NS0ID_HASSUBTYPE) ||
            !isSubtypeOf(server, k.referenceTypeId, hierarchical))
            continue;
        for (auto &t : k.targets) {
            const Node *decl = server->nodes.get(t.nodeId);
            if (!decl) continue;
            const UA_NodeId *rule = modellingRuleOf(decl);
            // Declarations with another rule, such as an optional one, are not created; the
            // application can add them itself.
            if (!rule || !isNs0(*rule, UA_NS0ID_MODELLINGRULE_MANDATORY)) continue;
            decls.emplace_back(k.referenceTypeId, decl);
        }
    }
    for (auto &d : decls) {
        // Tested at copy time rather than while collecting, so two declarations with the same
        // browse name give one child, made from the first.
        if (hasChildNamed(server, instance, d.second->browseName)) continue;
        UA_StatusCode res = copyChild(server, session, instance, d.first, d.second, depth);
        if (res != UA_STATUSCODE_GOOD) return res;
    }
    return UA_STATUSCODE_GOOD;
}

// Runs the constructors of the whole type chain, base type first, and after them the
// postConstructors in the same order. typeHierarchy gives Pump, Device, BaseObjectType, and the
// reverse iterators turn that into BaseObjectType, Device, Pump. The first bad status ends both
// loops and leaves the constructed flag unset. A node that is already constructed is left alone,
// and classes other than objects and variables are only marked.
UA_StatusCode runConstructors(UA_Server *server, Session *session, Node *node) {
    if (node->constructed) return UA_STATUSCODE_GOOD;
    if (node->nodeClass == UA_NODECLASS_OBJECT || node->nodeClass == UA_NODECLASS_VARIABLE) {
        if (const UA_NodeId *td = typeDefinitionOf(node)) {
            UA_NodeId nodeId;
            if (UA_NodeId_copy(&node->nodeId, &nodeId) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
            std::vector<Node *> types = typeHierarchy(server, *td);
            UA_StatusCode res = UA_STATUSCODE_GOOD;
            for (auto it = types.rbegin(); it != types.rend() && res == UA_STATUSCODE_GOOD; ++it) {
                Node *t = *it;
                if (!t->rare().lifecycle.constructor) continue;
                // A shallow copy that borrows the identifier of the type node, so it must not be
                // cleared.
                UA_NodeId typeId = t->nodeId;
                Node *n = server->nodes.get(nodeId);
                if (!n) break;
                res = t->rare().lifecycle.constructor(server, &session->sessionId, session->context, &typeId,
                                                      t->context, &nodeId, &n->context);
            }
            // A separate loop, so the first postConstructor runs only when every constructor in
            // the chain has succeeded.
            for (auto it = types.rbegin(); it != types.rend() && res == UA_STATUSCODE_GOOD; ++it) {
                Node *t = *it;
                if (!t->rare().lifecycle.postConstructor) continue;
                Node *n = server->nodes.get(nodeId);
                if (!n) break;
                UA_NodeId typeId = t->nodeId;
                res = t->rare().lifecycle.postConstructor(server, &session->sessionId, session->context, &typeId,
                                                          t->context, &nodeId, &n->context);
            }
            UA_NodeId_clear(&nodeId);
            if (res != UA_STATUSCODE_GOOD) return res;
        }
    }
    node->constructed = true;
    return UA_STATUSCODE_GOOD;
}

void runDestructors(UA_Server *server, Session *session, Node *node) {
    if (!node->constructed) return;
    // Cleared before the first callback, so a destructor that deletes the same node again does not
    // start a second round.
    node->constructed = false;
    if (node->nodeClass != UA_NODECLASS_OBJECT && node->nodeClass != UA_NODECLASS_VARIABLE) return;
    const UA_NodeId *td = typeDefinitionOf(node);
    if (!td) return;
    UA_NodeId nodeId;
    if (UA_NodeId_copy(&node->nodeId, &nodeId) != UA_STATUSCODE_GOOD) return;
    // Most derived type first, the reverse of construction. The lifecycle is read from the types
    // now, so one that was replaced after the node was built is the one that runs.
    for (Node *t : typeHierarchy(server, *td)) {
        if (!t->rare().lifecycle.destructor) continue;
        // A destructor can remove the node, so it is looked up before each callback and the walk
        // ends once it is gone. nodeId is a copy for the same reason: it has to outlive the node.
        Node *n = server->nodes.get(nodeId);
        if (!n) break;
        UA_NodeId typeId = t->nodeId;
        t->rare().lifecycle.destructor(server, &session->sessionId, session->context, &typeId, t->context, &nodeId,
                                       &n->context);
    }
    UA_NodeId_clear(&nodeId);
}

bool isTypeClass(UA_NodeClass nc) {
    return nc == UA_NODECLASS_OBJECTTYPE || nc == UA_NODECLASS_VARIABLETYPE || nc == UA_NODECLASS_REFERENCETYPE ||
           nc == UA_NODECLASS_DATATYPE;
}

} // namespace

namespace ua::server {

// A type counts as its own subtype. For HasComponent against Aggregates the first step compares
// HasComponent, the second finds Aggregates and returns true. Equality is tested before the
// lookup, so two equal ids match even if no such node exists, while an id that is missing further
// up ends in false. The 64 steps bound the walk on circular supertypes.
bool isSubtypeOf(UA_Server *server, const UA_NodeId &type, const UA_NodeId &super) {
    NodeIdEq eq;
    const UA_NodeId *id = &type;
    for (int i = 0; id && i < 64; i++) {
        if (eq(*id, super)) return true;
        Node *n = server->nodes.get(*id);
        if (!n) return false;
        id = superTypeOf(n);
    }
    return false;
}

// The result points into the node's reference list. Finish with it, or copy it, before adding
// references to that node.
const UA_NodeId *typeDefinitionOf(const Node *node) {
    const ReferenceKind *k = node->findKind(hasTypeDefinition, false);
    return k && !k->targets.empty() ? &k->targets[0].nodeId : nullptr;
}

// First phase of adding a node. On success it is in the store and linked to its parent and type,
// but its value is unchecked, the children of its type are missing and no constructor has run, so
// addNodeFinish must follow. On failure nothing is stored. outId receives a copy that the caller
// has to clear. With checkParent false a missing parent or reference type is accepted, and the
// parent link is made only if both exist.
UA_StatusCode addNodeBegin(UA_Server *server, Session *session, UA_NodeClass nodeClass, const UA_NodeId &requestedId,
                           const UA_NodeId &parentId, const UA_NodeId &refTypeId, const UA_QualifiedName &browseName,
                           const UA_NodeId &typeDefinition, const void *attr, const UA_DataType *attrType,
                           void *nodeContext, UA_NodeId *outId, bool checkParent) {
    (void)session;
    if (!attr || !attrType) return UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
    if (browseName.name.length == 0) return UA_STATUSCODE_BADBROWSENAMEINVALID;
    // The index must name a registered namespace: with two of them, 0 and 1 pass and 2 is refused.
    if (browseName.namespaceIndex >= server->namespaces.size()) return UA_STATUSCODE_BADBROWSENAMEINVALID;
    UA_NodeId newId;
    // A null id lets the server choose one. Namespace 0 in the request becomes 1, so generated ids
    // stay out of namespace 0; another index is kept if it is in range.
    if (UA_NodeId_isNull(&requestedId)) {
        UA_UInt16 ns = requestedId.namespaceIndex ? requestedId.namespaceIndex : 1;
        if (ns >= server->namespaces.size()) return UA_STATUSCODE_BADNODEIDREJECTED;
        newId = server->nodes.freeId(ns);
    } else {
        if (requestedId.namespaceIndex >= server->namespaces.size()) return UA_STATUSCODE_BADNODEIDREJECTED;
        if (server->nodes.get(requestedId)) return UA_STATUSCODE_BADNODEIDEXISTS;
        if (UA_NodeId_copy(&requestedId, &newId) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
    }

    Node *parent = server->nodes.get(parentId);
    Node *refType = server->nodes.get(refTypeId);
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    if (checkParent) {
        if (!parent)
            res = UA_STATUSCODE_BADPARENTNODEIDINVALID;
        else if (!refType || refType->nodeClass != UA_NODECLASS_REFERENCETYPE)
            res = UA_STATUSCODE_BADREFERENCETYPEIDINVALID;
        else if (refType->isAbstract)
            res = UA_STATUSCODE_BADREFERENCENOTALLOWED;
        else if (isTypeClass(nodeClass)) {
            // Types are stricter than other nodes. They must hang by HasSubtype itself under a
            // type of the same class, so an ObjectType cannot be put below a VariableType. Other
            // nodes may use whichever concrete hierarchical reference type fits.
            if (!isNs0(refTypeId, UA_NS0ID_HASSUBTYPE))
                res = UA_STATUSCODE_BADREFERENCENOTALLOWED;
            else if (parent->nodeClass != nodeClass)
                res = UA_STATUSCODE_BADPARENTNODEIDINVALID;
        } else if (!isSubtypeOf(server, refTypeId, hierarchical)) {
            res = UA_STATUSCODE_BADREFERENCENOTALLOWED;
        }
    }
    // A shallow copy that borrows the caller's identifier or holds a numeric constant, so it is
    // never cleared here.
    UA_NodeId typeDef = typeDefinition;
    if (res == UA_STATUSCODE_GOOD && (nodeClass == UA_NODECLASS_OBJECT || nodeClass == UA_NODECLASS_VARIABLE)) {
        // Objects default to BaseObjectType. A variable defaults to PropertyType under HasProperty
        // and to BaseDataVariableType elsewhere; without that distinction a property given no type
        // would fail the property check below.
        if (UA_NodeId_isNull(&typeDef)) {
            if (nodeClass == UA_NODECLASS_OBJECT)
                typeDef = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE);
            else if (isNs0(refTypeId, UA_NS0ID_HASPROPERTY))
                typeDef = UA_NODEID_NUMERIC(0, UA_NS0ID_PROPERTYTYPE);
            else
                typeDef = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE);
        }
        Node *t = server->nodes.get(typeDef);
        // The type definition must match the class of the node and must not be abstract, since an
        // abstract type has no direct instances.
        UA_NodeClass want = nodeClass == UA_NODECLASS_OBJECT ? UA_NODECLASS_OBJECTTYPE : UA_NODECLASS_VARIABLETYPE;
        if (!t || t->nodeClass != want || t->isAbstract) res = UA_STATUSCODE_BADTYPEDEFINITIONINVALID;
        // Properties are of PropertyType and have no children of their own.
        if (res == UA_STATUSCODE_GOOD && isNs0(refTypeId, UA_NS0ID_HASPROPERTY) &&
            (nodeClass != UA_NODECLASS_VARIABLE || !isNs0(typeDef, UA_NS0ID_PROPERTYTYPE)))
            res = UA_STATUSCODE_BADREFERENCENOTALLOWED;
    }
    auto node = res == UA_STATUSCODE_GOOD ? std::make_unique<Node>() : nullptr;
    if (node) {
        node->nodeClass = nodeClass;
        // The id now belongs to the node, and newId is nulled so that the cleanup below does not
        // free it a second time. If a check failed earlier there is no node, newId still owns the
        // id, and the cleanup frees it.
        node->nodeId = newId;
        newId = UA_NODEID_NULL;
        res = UA_QualifiedName_copy(&browseName, &node->browseName);
        if (res == UA_STATUSCODE_GOOD) res = copyAttributes(node.get(), attr, attrType, nodeClass);
        // Without a display name the text of the browse name is used. A display name that has only
        // a locale counts as given.
        if (res == UA_STATUSCODE_GOOD && node->displayName.text.length == 0 && node->displayName.locale.length == 0)
            res = UA_String_copy(&browseName.name, &node->displayName.text);
        node->context = nodeContext;
    }
    if (res != UA_STATUSCODE_GOOD) {
        UA_NodeId_clear(&newId);
        return res;
    }
    Node *n = node.get();
    UA_NodeId id;
    // Copied before the insert, so running out of memory here leaves the store untouched.
    if (UA_NodeId_copy(&n->nodeId, &id) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
    server->nodes.insert(std::move(node));
    if (parent && refType) {
        parent->addReference(refTypeId, false, UA_EXPANDEDNODEID_NODEID(n->nodeId));
        n->addReference(refTypeId, true, UA_EXPANDEDNODEID_NODEID(parent->nodeId));
    }
    if (nodeClass == UA_NODECLASS_OBJECT || nodeClass == UA_NODECLASS_VARIABLE)
        addBoth(server, n, hasTypeDefinition, typeDef);
    if (outId)
        *outId = id;
    else
        UA_NodeId_clear(&id);
    return UA_STATUSCODE_GOOD;
}

// Second phase, for an id that came from addNodeBegin. The order matters: first the value is
// inherited and checked, then children are copied, and last the constructors run, so they see a
// node that is complete. On an error the node is deleted here, and the caller only has its own
// copy of the id to clear.
UA_StatusCode addNodeFinish(UA_Server *server, Session *session, const UA_NodeId &nodeId) {
    Node *node = server->nodes.get(nodeId);
    if (!node) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    if (node->nodeClass == UA_NODECLASS_VARIABLE || node->nodeClass == UA_NODECLASS_VARIABLETYPE) {
        // A variable type has no type definition to be compared with, so only its own value is
        // checked against its own data type and dimensions.
        const UA_NodeId *td = node->nodeClass == UA_NODECLASS_VARIABLE ? typeDefinitionOf(node) : nullptr;
        Node *vt = td ? server->nodes.get(*td) : nullptr;
        if (vt) {
            // The data type must fit the variable type's.
            if (!isSubtypeOf(server, node->dataType, vt->dataType) && !isNs0(vt->dataType, UA_NS0ID_BASEDATATYPE))
                res = UA_STATUSCODE_BADTYPEMISMATCH;
            // The value of the type is taken over only if the variable has none and does not read
            // from a data source. This comes before the check below, so an inherited value must
            // also fit the variable's own data type and rank.
            if (res == UA_STATUSCODE_GOOD && !node->value.hasValue && !node->hasDataSource && vt->value.hasValue) {
                res = UA_Variant_copy(&vt->value.value, &node->value.value);
                node->value.hasValue = res == UA_STATUSCODE_GOOD;
                node->inlineValue();
            }
        }
        if (res == UA_STATUSCODE_GOOD && node->value.hasValue && !UA_Variant_isEmpty(&node->value.value))
            res = checkValueType(server, node->dataType, node->valueRank, node->arrayDimensions,
                                 node->hasArrayDimensions, node->value.value);
    }
    if (res == UA_STATUSCODE_GOOD &&
        (node->nodeClass == UA_NODECLASS_OBJECT || node->nodeClass == UA_NODECLASS_VARIABLE)) {
        if (const UA_NodeId *td = typeDefinitionOf(node)) {
            // td points into the node's reference list, which instantiateFrom extends.
            UA_NodeId typeId;
            UA_NodeId_copy(td, &typeId);
            // Most derived type first: a child redeclared in the derived type is made from there,
            // and the base type's child of the same browse name is then skipped.
            for (Node *t : typeHierarchy(server, typeId)) {
                // Constructors of children copied in an earlier round may have changed the store,
                // so the node is fetched again.
                node = server->nodes.get(nodeId);
                if (!node) break;
                res = instantiateFrom(server, session, node, t, 0);
                if (res != UA_STATUSCODE_GOOD) break;
            }
            UA_NodeId_clear(&typeId);
        }
        node = server->nodes.get(nodeId);
        if (res == UA_STATUSCODE_GOOD && node) res = runConstructors(server, session, node);
    } else if (node) {
        node->constructed = true;
    }
    if (res != UA_STATUSCODE_GOOD) deleteNode(server, session, nodeId, true);
    return res;
}

// Destructors run first, while children and references are still there. Then the children held
// only here go, then the neighbours' references, and last the node itself. An unknown id is an
// error, but a node that vanishes on the way, for instance through its own destructor, counts as
// deleted.
UA_StatusCode deleteNode(UA_Server *server, Session *session, const UA_NodeId &nodeId, bool deleteReferences) {
    Node *node = server->nodes.get(nodeId);
    if (!node) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    runDestructors(server, session, node);
    node = server->nodes.get(nodeId);
    if (!node) return UA_STATUSCODE_GOOD;
    // Children held only through this node go with it.
    std::vector<UA_NodeId> children;
    for (auto &k : node->references) {
        // Aggregates covers HasComponent and HasProperty but not Organizes, so nodes filed under a
        // folder remain when the folder is deleted.
        if (k.isInverse || !isSubtypeOf(server, k.referenceTypeId, aggregates)) continue;
        for (auto &t : k.targets) {
            Node *c = server->nodes.get(t.nodeId);
            if (!c || c == node) continue;
            // Counts inverse hierarchical references of every kind, also those outside Aggregates.
            // A method node shared by its type and one instance has 2 parents and outlives the
            // instance; a property copied for the instance has 1 and goes with it.
            size_t parents = 0;
            for (auto &ck : c->references)
                if (ck.isInverse && isSubtypeOf(server, ck.referenceTypeId, hierarchical)) parents += ck.targets.size();
            if (parents <= 1) {
                // The ids are copied and the deletions wait until the walk is over, because each
                // one takes references off this node and destroys the child that owns the original
                // id.
                UA_NodeId copy;
                UA_NodeId_copy(&c->nodeId, &copy);
                children.push_back(copy);
            }
        }
    }
    for (auto &c : children) {
        // Children lose the references that other nodes hold to them, whatever the caller chose
        // for the node itself.
        deleteNode(server, session, c, true);
        UA_NodeId_clear(&c);
    }
    node = server->nodes.get(nodeId);
    if (!node) return UA_STATUSCODE_GOOD;
    if (deleteReferences) {
        // Removes the other half at each neighbour: a forward reference here is an inverse one
        // there, hence the negation. References of the node to itself are skipped, because
        // removing them would change the list being walked. When deleteReferences is false, the
        // neighbours keep references to an id that is no longer in the store.
        for (auto &k : node->references)
            for (auto &t : k.targets)
                if (Node *other = server->nodes.get(t.nodeId); other && other != node)
                    other->removeReference(k.referenceTypeId, !k.isInverse, UA_EXPANDEDNODEID_NODEID(node->nodeId));
    }
    server->nodes.remove(nodeId);
    return UA_STATUSCODE_GOOD;
}

// isForward is the direction as seen from source, while nodes store the opposite flag. It is
// therefore negated for the source and passed unchanged for the target: a forward reference is
// stored with isInverse false at the source and true at the target.
UA_StatusCode addReference(UA_Server *server, const UA_NodeId &source, const UA_NodeId &refType,
                           const UA_ExpandedNodeId &target, bool isForward) {
    Node *src = server->nodes.get(source);
    if (!src) return UA_STATUSCODE_BADSOURCENODEIDINVALID;
    Node *rt = server->nodes.get(refType);
    if (!rt || rt->nodeClass != UA_NODECLASS_REFERENCETYPE) return UA_STATUSCODE_BADREFERENCETYPEIDINVALID;
    if (rt->isAbstract) return UA_STATUSCODE_BADREFERENCENOTALLOWED;
    Node *dst = nullptr;
    // A local target must exist. One on another server cannot be looked up, so dst stays null and
    // only the source half is stored.
    if (UA_ExpandedNodeId_isLocal(&target)) {
        dst = server->nodes.get(target.nodeId);
        if (!dst) return UA_STATUSCODE_BADTARGETNODEIDINVALID;
    }
    // The source half alone decides whether the reference is a duplicate. If the target already
    // has its half, for example after a deletion that was not bidirectional, that is not an error.
    if (!src->addReference(refType, !isForward, target)) return UA_STATUSCODE_BADDUPLICATEREFERENCENOTALLOWED;
    if (dst) dst->addReference(refType, isForward, UA_EXPANDEDNODEID_NODEID(source));
    return UA_STATUSCODE_GOOD;
}

// Removes the half at source, and the half at the target only on request. If source does not have
// the reference the call ends with BADNOTFOUND before the target is touched; a target node that is
// gone already is no error.
UA_StatusCode deleteReference(UA_Server *server, const UA_NodeId &source, const UA_NodeId &refType, bool isForward,
                              const UA_ExpandedNodeId &target, bool bidirectional) {
    Node *src = server->nodes.get(source);
    if (!src) return UA_STATUSCODE_BADSOURCENODEIDINVALID;
    if (!server->nodes.get(refType)) return UA_STATUSCODE_BADREFERENCETYPEIDINVALID;
    if (!src->removeReference(refType, !isForward, target)) return UA_STATUSCODE_BADNOTFOUND;
    if (bidirectional && UA_ExpandedNodeId_isLocal(&target))
        if (Node *dst = server->nodes.get(target.nodeId))
            dst->removeReference(refType, isForward, UA_EXPANDEDNODEID_NODEID(source));
    return UA_STATUSCODE_GOOD;
}

} // namespace ua::server

// ---- public functions -------------------------------------------------------------------------

extern "C" {

// Runs both phases under one lock, so no other caller that takes the lock sees the node without
// its children. On success the id passes to outNewNodeId if there is one; in the other cases it is
// freed here.
UA_StatusCode __UA_Server_addNode(UA_Server *server, const UA_NodeClass nodeClass, const UA_NodeId *requestedNewNodeId,
                                  const UA_NodeId *parentNodeId, const UA_NodeId *referenceTypeId,
                                  const UA_QualifiedName browseName, const UA_NodeId *typeDefinition, const void *attr,
                                  const UA_DataType *attributeType, void *nodeContext, UA_NodeId *outNewNodeId) {
    if (!server || !requestedNewNodeId || !parentNodeId || !referenceTypeId) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    UA_NodeId id;
    UA_StatusCode res = addNodeBegin(server, &server->adminSession, nodeClass, *requestedNewNodeId, *parentNodeId,
                                     *referenceTypeId, browseName, typeDefinition ? *typeDefinition : UA_NODEID_NULL,
                                     attr, attributeType, nodeContext, &id, true);
    if (res != UA_STATUSCODE_GOOD) return res;
    res = addNodeFinish(server, &server->adminSession, id);
    if (res == UA_STATUSCODE_GOOD && outNewNodeId)
        *outNewNodeId = id;
    else
        UA_NodeId_clear(&id);
    return res;
}

// Leaves the node unfinished when it returns and the lock is released. The application can add
// children of its own before the finish call, and those are kept, because instantiateFrom skips
// browse names that exist. The id in outNewNodeId is the caller's to clear.
UA_StatusCode UA_Server_addNode_begin(UA_Server *server, const UA_NodeClass nodeClass,
                                      const UA_NodeId requestedNewNodeId, const UA_NodeId parentNodeId,
                                      const UA_NodeId referenceTypeId, const UA_QualifiedName browseName,
                                      const UA_NodeId typeDefinition, const void *attr,
                                      const UA_DataType *attributeType, void *nodeContext, UA_NodeId *outNewNodeId) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    return addNodeBegin(server, &server->adminSession, nodeClass, requestedNewNodeId, parentNodeId, referenceTypeId,
                        browseName, typeDefinition, attr, attributeType, nodeContext, outNewNodeId, true);
}

// After a bad status from the second phase the node is no longer in the store, so there is nothing
// left to finish again.
UA_StatusCode UA_Server_addNode_finish(UA_Server *server, const UA_NodeId nodeId) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    return addNodeFinish(server, &server->adminSession, nodeId);
}

UA_StatusCode UA_Server_addDataSourceVariableNode(UA_Server *server, const UA_NodeId requestedNewNodeId,
                                                  const UA_NodeId parentNodeId, const UA_NodeId referenceTypeId,
                                                  const UA_QualifiedName browseName, const UA_NodeId typeDefinition,
                                                  const UA_VariableAttributes attr, const UA_DataSource dataSource,
                                                  void *nodeContext, UA_NodeId *outNewNodeId) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    UA_NodeId id;
    UA_StatusCode res = addNodeBegin(server, &server->adminSession, UA_NODECLASS_VARIABLE, requestedNewNodeId,
                                     parentNodeId, referenceTypeId, browseName, typeDefinition, &attr,
                                     &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES], nodeContext, &id, true);
    if (res != UA_STATUSCODE_GOOD) return res;
    Node *n = server->nodes.get(id);
    // Set between the two phases: addNodeFinish sees the data source and does not copy the type's
    // value into the node. With the stored value cleared there is also nothing to check against
    // the data type.
    n->hasDataSource = true;
    n->dataSource = dataSource;
    UA_DataValue_clear(&n->value);
    res = addNodeFinish(server, &server->adminSession, id);
    if (res == UA_STATUSCODE_GOOD && outNewNodeId)
        *outNewNodeId = id;
    else
        UA_NodeId_clear(&id);
    return res;
}

// Adds a method together with its argument properties under one lock. The properties are added and
// finished before addNodeFinish runs on the method itself.
UA_StatusCode
UA_Server_addMethodNodeEx(UA_Server *server, const UA_NodeId requestedNewNodeId, const UA_NodeId parentNodeId,
                          const UA_NodeId referenceTypeId, const UA_QualifiedName browseName,
                          const UA_MethodAttributes attr, UA_MethodCallback method, size_t inputArgumentsSize,
                          const UA_Argument *inputArguments, const UA_NodeId inputArgumentsRequestedNewNodeId,
                          UA_NodeId *inputArgumentsOutNewNodeId, size_t outputArgumentsSize,
                          const UA_Argument *outputArguments, const UA_NodeId outputArgumentsRequestedNewNodeId,
                          UA_NodeId *outputArgumentsOutNewNodeId, void *nodeContext, UA_NodeId *outNewNodeId) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    UA_NodeId id;
    UA_StatusCode res = addNodeBegin(server, &server->adminSession, UA_NODECLASS_METHOD, requestedNewNodeId,
                                     parentNodeId, referenceTypeId, browseName, UA_NODEID_NULL, &attr,
                                     &UA_TYPES[UA_TYPES_METHODATTRIBUTES], nodeContext, &id, true);
    if (res != UA_STATUSCODE_GOOD) return res;
    if (method) {
        Node::Rare *rare = server->nodes.get(id)->rareForWrite();
        if (!rare) return UA_STATUSCODE_BADOUTOFMEMORY;
        rare->method = method;
    }
    auto addArgs = [&](const char *name, size_t size, const UA_Argument *args, const UA_NodeId &requested,
                       UA_NodeId *out) -> UA_StatusCode {
        // With no arguments, no place for the id and no requested id, the property is left out.
        // Asking for the id, or requesting one, creates the property even with an empty list.
        if (size == 0 && !out && UA_NodeId_isNull(&requested)) return UA_STATUSCODE_GOOD;
        UA_VariableAttributes va = UA_VariableAttributes_default;
        va.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_ARGUMENT);
        va.valueRank = 1;
        // The property is a one-dimensional array whose length is fixed to the number of
        // arguments, so two arguments give the dimensions {2}. dim and args are only borrowed
        // here; addNodeBegin copies them into the node.
        UA_UInt32 dim = static_cast<UA_UInt32>(size);
        va.arrayDimensions = &dim;
        va.arrayDimensionsSize = 1;
        va.accessLevel = UA_ACCESSLEVELMASK_CURRENTREAD;
        va.userAccessLevel = UA_ACCESSLEVELMASK_CURRENTREAD;
        UA_Variant_setArray(&va.value, const_cast<UA_Argument *>(args), size, &UA_TYPES[UA_TYPES_ARGUMENT]);
        // The sentinel marks an array of length 0. With a plain null pointer the variant could not
        // be told from one that has no array data.
        if (size == 0) va.value.data = UA_EMPTY_ARRAY_SENTINEL;
        va.displayName = UA_LOCALIZEDTEXT(const_cast<char *>(""), const_cast<char *>(name));
        UA_NodeId propId;
        UA_StatusCode r =
            addNodeBegin(server, &server->adminSession, UA_NODECLASS_VARIABLE, requested, id,
                         UA_NODEID_NUMERIC(0, UA_NS0ID_HASPROPERTY), UA_QUALIFIEDNAME(0, const_cast<char *>(name)),
                         UA_NODEID_NUMERIC(0, UA_NS0ID_PROPERTYTYPE), &va, &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES],
                         nullptr, &propId, true);
        if (r != UA_STATUSCODE_GOOD) return r;
        // Each argument property goes through both phases by itself. If this one fails, the
        // property is already deleted and only propId is left to clear.
        r = addNodeFinish(server, &server->adminSession, propId);
        if (r == UA_STATUSCODE_GOOD && out)
            *out = propId;
        else
            UA_NodeId_clear(&propId);
        return r;
    };
    res = addArgs("InputArguments", inputArgumentsSize, inputArguments, inputArgumentsRequestedNewNodeId,
                  inputArgumentsOutNewNodeId);
    if (res == UA_STATUSCODE_GOOD)
        res = addArgs("OutputArguments", outputArgumentsSize, outputArguments, outputArgumentsRequestedNewNodeId,
                      outputArgumentsOutNewNodeId);
    // If an argument property failed, the method has not been through addNodeFinish and is deleted
    // here; deleteNode also takes along an argument property made before, since HasProperty is an
    // aggregate. If addNodeFinish fails, it has deleted the method itself.
    if (res == UA_STATUSCODE_GOOD)
        res = addNodeFinish(server, &server->adminSession, id);
    else
        deleteNode(server, &server->adminSession, id, true);
    if (res == UA_STATUSCODE_GOOD && outNewNodeId)
        *outNewNodeId = id;
    else
        UA_NodeId_clear(&id);
    return res;
}

// Destructors that run because of this call receive the id and context of the admin session, not
// those of a client.
UA_StatusCode UA_Server_deleteNode(UA_Server *server, const UA_NodeId nodeId, UA_Boolean deleteReferences) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    return deleteNode(server, &server->adminSession, nodeId, deleteReferences);
}

UA_StatusCode UA_Server_addReference(UA_Server *server, const UA_NodeId sourceId, const UA_NodeId refTypeId,
                                     const UA_ExpandedNodeId targetId, UA_Boolean isForward) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    return addReference(server, sourceId, refTypeId, targetId, isForward);
}

UA_StatusCode UA_Server_deleteReference(UA_Server *server, const UA_NodeId sourceNodeId,
                                        const UA_NodeId referenceTypeId, UA_Boolean isForward,
                                        const UA_ExpandedNodeId targetNodeId, UA_Boolean deleteBidirectional) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    return deleteReference(server, sourceNodeId, referenceTypeId, isForward, targetNodeId, deleteBidirectional);
}

// An unknown id leaves *nodeContext untouched. The lock covers only the reading of the pointer,
// not what the application does with it afterwards.
UA_StatusCode UA_Server_getNodeContext(UA_Server *server, UA_NodeId nodeId, void **nodeContext) {
    Lock lock(server);
    Node *n = server->nodes.get(nodeId);
    if (!n) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (nodeContext) *nodeContext = n->context;
    return UA_STATUSCODE_GOOD;
}

// The old pointer is overwritten and not freed, so an application that owns what it points to
// should fetch it first.
UA_StatusCode UA_Server_setNodeContext(UA_Server *server, UA_NodeId nodeId, void *nodeContext) {
    Lock lock(server);
    Node *n = server->nodes.get(nodeId);
    if (!n) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    n->context = nodeContext;
    return UA_STATUSCODE_GOOD;
}

// Existing instances do not get the new constructor, but its destructor is used when they are
// deleted, because runDestructors reads the type at that time. Instances of subtypes are affected
// as well, since the callbacks of the whole type chain are run.
UA_StatusCode UA_Server_setNodeTypeLifecycle(UA_Server *server, UA_NodeId nodeId, UA_NodeTypeLifecycle lifecycle) {
    Lock lock(server);
    Node *n = server->nodes.get(nodeId);
    if (!n) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (n->nodeClass != UA_NODECLASS_OBJECTTYPE && n->nodeClass != UA_NODECLASS_VARIABLETYPE)
        return UA_STATUSCODE_BADNODECLASSINVALID;
    Node::Rare *rare = n->rareForWrite();
    if (!rare) return UA_STATUSCODE_BADOUTOFMEMORY;
    rare->lifecycle = lifecycle;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Server_setVariableNode_dataSource(UA_Server *server, const UA_NodeId nodeId,
                                                   const UA_DataSource dataSource) {
    Lock lock(server);
    Node *n = server->nodes.get(nodeId);
    if (!n) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (n->nodeClass != UA_NODECLASS_VARIABLE) return UA_STATUSCODE_BADNODECLASSINVALID;
    // From here on the node is marked as fed by the source, and the value it stored until now is
    // released. The data type and rank of the node stay as they were.
    n->hasDataSource = true;
    n->dataSource = dataSource;
    UA_DataValue_clear(&n->value);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Server_setVariableNode_valueCallback(UA_Server *server, const UA_NodeId nodeId,
                                                      const UA_ValueCallback callback) {
    Lock lock(server);
    Node *n = server->nodes.get(nodeId);
    if (!n) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (n->nodeClass != UA_NODECLASS_VARIABLE) return UA_STATUSCODE_BADNODECLASSINVALID;
    n->valueCallback = callback;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Server_setVariableNodeDynamic(UA_Server *server, const UA_NodeId nodeId, UA_Boolean isDynamic) {
    Lock lock(server);
    Node *n = server->nodes.get(nodeId);
    if (!n) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (n->nodeClass != UA_NODECLASS_VARIABLE) return UA_STATUSCODE_BADNODECLASSINVALID;
    n->isDynamic = isDynamic;
    return UA_STATUSCODE_GOOD;
}

// Instances that share the method node of their type get the new callback at once. Where
// copyMethodsOnInstances made copies, each is a node of its own and has to be set separately.
UA_StatusCode UA_Server_setMethodNodeCallback(UA_Server *server, const UA_NodeId methodNodeId,
                                              UA_MethodCallback methodCallback) {
    Lock lock(server);
    Node *n = server->nodes.get(methodNodeId);
    if (!n) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (n->nodeClass != UA_NODECLASS_METHOD) return UA_STATUSCODE_BADNODECLASSINVALID;
    Node::Rare *rare = n->rareForWrite();
    if (!rare) return UA_STATUSCODE_BADOUTOFMEMORY;
    rare->method = methodCallback;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Server_getMethodNodeCallback(UA_Server *server, const UA_NodeId methodNodeId,
                                              UA_MethodCallback *outMethodCallback) {
    Lock lock(server);
    Node *n = server->nodes.get(methodNodeId);
    if (!n) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    if (n->nodeClass != UA_NODECLASS_METHOD) return UA_STATUSCODE_BADNODECLASSINVALID;
    if (outMethodCallback) *outMethodCallback = n->rare().method;
    return UA_STATUSCODE_GOOD;
}

} // extern "C"

// ---- NodeManagement services ---------------------------------------------------------------------

namespace {

template <typename Req, typename Item, typename Res>
bool checkCount(UA_Server *server, size_t count, UA_ResponseHeader &rh) {
    (void)sizeof(Req), (void)sizeof(Item), (void)sizeof(Res);
    // Rejecting the whole request is reported in the response header, and the handler then returns
    // without a results array.
    if (count == 0) {
        rh.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return false;
    }
    // A limit of 0 means no limit. With a limit of 100, a request of 100 items passes and one of
    // 101 is refused before its first item is handled.
    if (server->config.maxNodesPerNodeManagement && count > server->config.maxNodesPerNodeManagement) {
        rh.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return false;
    }
    return true;
}

// Items are handled in order and each has its own result at the same index. A bad item does not
// stop the others or undo earlier ones, and a later item can name as its parent a node that an
// earlier item created, if its id was requested.
void serviceAddNodes(UA_Server *server, Session *session, const void *req, void *resp) {
    auto *request = static_cast<const UA_AddNodesRequest *>(req);
    auto *response = static_cast<UA_AddNodesResponse *>(resp);
    if (!checkCount<int, int, int>(server, request->nodesToAddSize, response->responseHeader)) return;
    response->results =
        static_cast<UA_AddNodesResult *>(UA_Array_new(request->nodesToAddSize, &UA_TYPES[UA_TYPES_ADDNODESRESULT]));
    if (!response->results) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    response->resultsSize = request->nodesToAddSize;
    UA_AccessControl &ac = server->config.accessControl;
    for (size_t i = 0; i < request->nodesToAddSize; i++) {
        const UA_AddNodesItem &item = request->nodesToAdd[i];
        UA_AddNodesResult &r = response->results[i];
        // The hook is asked for sessions other than the admin session, and an item goes on if no
        // hook is set. It runs before the item is checked, so it must expect ids that do not
        // exist.
        if (!session->admin && ac.allowAddNode &&
            !ac.allowAddNode(server, &ac, &session->sessionId, session->context, &item)) {
            r.statusCode = UA_STATUSCODE_BADUSERACCESSDENIED;
            continue;
        }
        // Both ids must belong to this server, because from here on only their plain NodeId part
        // is used.
        if (!UA_ExpandedNodeId_isLocal(&item.parentNodeId) || !UA_ExpandedNodeId_isLocal(&item.requestedNewNodeId)) {
            r.statusCode = UA_STATUSCODE_BADNODEIDREJECTED;
            continue;
        }
        // Lower encodings mean that the attributes are absent or still raw bytes, and
        // content.decoded would then be the wrong member of the union to read.
        if (item.nodeAttributes.encoding < UA_EXTENSIONOBJECT_DECODED) {
            r.statusCode = UA_STATUSCODE_BADNODEATTRIBUTESINVALID;
            continue;
        }
        UA_NodeId id;
        r.statusCode = addNodeBegin(server, session, item.nodeClass, item.requestedNewNodeId.nodeId,
                                    item.parentNodeId.nodeId, item.referenceTypeId, item.browseName,
                                    item.typeDefinition.nodeId, item.nodeAttributes.content.decoded.data,
                                    item.nodeAttributes.content.decoded.type, nullptr, &id, true);
        if (r.statusCode != UA_STATUSCODE_GOOD) continue;
        r.statusCode = addNodeFinish(server, session, id);
        // On success the response takes over id and frees it with the results; no second copy is
        // made.
        if (r.statusCode == UA_STATUSCODE_GOOD)
            r.addedNodeId = id;
        else
            UA_NodeId_clear(&id);
    }
}

void serviceAddReferences(UA_Server *server, Session *session, const void *req, void *resp) {
    auto *request = static_cast<const UA_AddReferencesRequest *>(req);
    auto *response = static_cast<UA_AddReferencesResponse *>(resp);
    if (!checkCount<int, int, int>(server, request->referencesToAddSize, response->responseHeader)) return;
    response->results =
        static_cast<UA_StatusCode *>(UA_Array_new(request->referencesToAddSize, &UA_TYPES[UA_TYPES_STATUSCODE]));
    if (!response->results) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    response->resultsSize = request->referencesToAddSize;
    UA_AccessControl &ac = server->config.accessControl;
    for (size_t i = 0; i < request->referencesToAddSize; i++) {
        const UA_AddReferencesItem &item = request->referencesToAdd[i];
        if (!session->admin && ac.allowAddReference &&
            !ac.allowAddReference(server, &ac, &session->sessionId, session->context, &item)) {
            response->results[i] = UA_STATUSCODE_BADUSERACCESSDENIED;
            continue;
        }
        // An item that names its target server by URI is refused. A remote target given inside
        // targetNodeId still reaches addReference, which stores the source half only.
        if (!UA_String_isEmpty(&item.targetServerUri)) {
            response->results[i] = UA_STATUSCODE_BADSERVERURIINVALID;
            continue;
        }
        response->results[i] =
            addReference(server, item.sourceNodeId, item.referenceTypeId, item.targetNodeId, item.isForward);
    }
}

// Deletions take effect one after the other. An id listed twice, or a child that already went with
// its parent, gets BADNODEIDUNKNOWN when its turn comes.
void serviceDeleteNodes(UA_Server *server, Session *session, const void *req, void *resp) {
    auto *request = static_cast<const UA_DeleteNodesRequest *>(req);
    auto *response = static_cast<UA_DeleteNodesResponse *>(resp);
    if (!checkCount<int, int, int>(server, request->nodesToDeleteSize, response->responseHeader)) return;
    response->results =
        static_cast<UA_StatusCode *>(UA_Array_new(request->nodesToDeleteSize, &UA_TYPES[UA_TYPES_STATUSCODE]));
    if (!response->results) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    response->resultsSize = request->nodesToDeleteSize;
    UA_AccessControl &ac = server->config.accessControl;
    for (size_t i = 0; i < request->nodesToDeleteSize; i++) {
        const UA_DeleteNodesItem &item = request->nodesToDelete[i];
        if (!session->admin && ac.allowDeleteNode &&
            !ac.allowDeleteNode(server, &ac, &session->sessionId, session->context, &item)) {
            response->results[i] = UA_STATUSCODE_BADUSERACCESSDENIED;
            continue;
        }
        // Namespace 0 belongs to the server.
        if (item.nodeId.namespaceIndex == 0 && !session->admin) {
            response->results[i] = UA_STATUSCODE_BADUSERACCESSDENIED;
            continue;
        }
        response->results[i] = deleteNode(server, session, item.nodeId, item.deleteTargetReferences);
    }
}

void serviceDeleteReferences(UA_Server *server, Session *session, const void *req, void *resp) {
    auto *request = static_cast<const UA_DeleteReferencesRequest *>(req);
    auto *response = static_cast<UA_DeleteReferencesResponse *>(resp);
    if (!checkCount<int, int, int>(server, request->referencesToDeleteSize, response->responseHeader)) return;
    response->results =
        static_cast<UA_StatusCode *>(UA_Array_new(request->referencesToDeleteSize, &UA_TYPES[UA_TYPES_STATUSCODE]));
    if (!response->results) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    response->resultsSize = request->referencesToDeleteSize;
    UA_AccessControl &ac = server->config.accessControl;
    for (size_t i = 0; i < request->referencesToDeleteSize; i++) {
        const UA_DeleteReferencesItem &item = request->referencesToDelete[i];
        if (!session->admin && ac.allowDeleteReference &&
            !ac.allowDeleteReference(server, &ac, &session->sessionId, session->context, &item)) {
            response->results[i] = UA_STATUSCODE_BADUSERACCESSDENIED;
            continue;
        }
        // isForward comes before the target here, while addReference takes it last.
        response->results[i] = deleteReference(server, item.sourceNodeId, item.referenceTypeId, item.isForward,
                                               item.targetNodeId, item.deleteBidirectional);
    }
}

} // namespace

namespace ua::server {

// Ties each request type to its response type and handler. handleMessage decodes the request and
// allocates the response by these types, and the handlers cast the void pointers without a check,
// so the three parts of an entry must belong together.
void registerNodeManagementServices(UA_Server *server) {
    registerService(server,
                    {&UA_TYPES[UA_TYPES_ADDNODESREQUEST], &UA_TYPES[UA_TYPES_ADDNODESRESPONSE], serviceAddNodes});
    registerService(server, {&UA_TYPES[UA_TYPES_ADDREFERENCESREQUEST], &UA_TYPES[UA_TYPES_ADDREFERENCESRESPONSE],
                             serviceAddReferences});
    registerService(
        server, {&UA_TYPES[UA_TYPES_DELETENODESREQUEST], &UA_TYPES[UA_TYPES_DELETENODESRESPONSE], serviceDeleteNodes});
    registerService(server, {&UA_TYPES[UA_TYPES_DELETEREFERENCESREQUEST], &UA_TYPES[UA_TYPES_DELETEREFERENCESRESPONSE],
                             serviceDeleteReferences});
}

} // namespace ua::server
