// Node handle navigation beyond children: browse-path targets, asynchronous lookups, type and structure
// definitions, and asynchronous method calls, for client and server owners.
#include <zenk/browse.hpp>
#include <zenk/node.hpp>
#include <zenk/server.hpp>

#include "client_impl.hpp"

#include <ua/grammar.h>

namespace zenk {

namespace {
// Lets a node handle look past its direct children: it turns browse names or path text into target
// ids, finds a node's type, unpacks a structure definition and starts method calls. The overloads
// funnel into a few forms that check the node is local and then hand the work to the owner. Where
// Client and Server offer different calls, a pair of helper overloads hides the difference, so the
// templates are written once. Refusals raised here are thrown from the call itself, not stored in
// the AsyncResult. The macro at the end instantiates the templates for both owners.
constexpr UA_StatusCode badNodeClassInvalid = 0x805F0000;
constexpr UA_StatusCode badNotFound = 0x803E0000;
constexpr UA_StatusCode badServerIndexInvalid = 0x806A0000;
// These two are numeric identifiers in namespace 0 and mean nothing without that namespace index,
// which typeReference supplies.
constexpr UInt32 hasTypeDefinition = 40;
constexpr UInt32 hasSubtype = 45;

// Turns path text into a RelativePath through the stack's own parser, so the accepted syntax is
// whatever UA_RelativePath_parse takes. Text it refuses leaves as a StatusCodeException carrying
// the parser's status.
RelativePath parseRelativePath(const String &text) {
    UA_RelativePath parsed;
    UA_RelativePath_init(&parsed);
    UA_StatusCode status = UA_RelativePath_parse(&parsed, text);
    if (status != UA_STATUSCODE_GOOD) {
        // A failed parse may leave elements behind, so they are released before the throw.
        UA_RelativePath_clear(&parsed);
        throw StatusCodeException(status, "RelativePath parsing failed");
    }
    RelativePath out(reinterpret_cast<RelativePathElement *>(parsed.elements), parsed.elementsSize);
    return out;
}

// Overload resolution on the owner type picks this or the Server form at compile time, which lets
// callAsync stay free of owner checks.
AsyncResult<CallResult> ownerCallAsync(Client &owner, const NodeId &object, const NodeId &method,
                                       span<const Variant> inputs) {
    return owner.callMethodAsync(object, method, inputs);
}

// The server takes a whole CallMethodRequest, so the ids and inputs are copied into one that owns
// them; the caller's objects are not referenced by the request.
AsyncResult<CallResult> ownerCallAsync(Server &owner, const NodeId &object, const NodeId &method,
                                       span<const Variant> inputs) {
    CallMethodRequest request;
    detail::copyStackInto(&request.objectId, static_cast<const UA_NodeId *>(&object), NodeId::dataType());
    detail::copyStackInto(&request.methodId, static_cast<const UA_NodeId *>(&method), NodeId::dataType());
    // With no inputs the array pointer and size keep the request's initial state, so nothing is
    // allocated for an empty argument list.
    if (inputs.size() > 0) {
        request.inputArguments = reinterpret_cast<UA_Variant *>(detail::copyArray(inputs.data(), inputs.size()));
        request.inputArgumentsSize = inputs.size();
    }
    return owner.callMethodAsync(request, 0);
}

// Decides the direction of the type lookup: these four classes have a supertype, while instances
// such as Object and Variable point to a type definition.
bool isTypeClass(NodeClass c) {
    return c == NodeClass::ObjectType || c == NodeClass::VariableType || c == NodeClass::ReferenceType ||
           c == NodeClass::DataType;
}

// Type nodes lead to their supertype (inverse HasSubtype), all others to their HasTypeDefinition target.
BrowseDescription typeReference(const NodeId &node, NodeClass nodeClass) {
    BrowseDescription description;
    // The id may hold a string or other heap data, so the description gets its own copy rather
    // than sharing the caller's.
    detail::copyStackInto(&description.nodeId, static_cast<const UA_NodeId *>(&node), NodeId::dataType());
    bool type = isTypeClass(nodeClass);
    description.browseDirection = type ? UA_BROWSEDIRECTION_INVERSE : UA_BROWSEDIRECTION_FORWARD;
    // A numeric NodeId owns no heap memory, so plain assignment is enough here. For a Variable
    // this gives a forward browse of reference type 40; for an ObjectType, an inverse browse of
    // 45.
    description.referenceTypeId = UA_NODEID_NUMERIC(0, type ? hasSubtype : hasTypeDefinition);
    // Matches exactly the one reference type; references of a type derived from it do not count as
    // an answer.
    description.includeSubtypes = false;
    description.resultMask = UA_BROWSERESULTMASK_ALL;
    return description;
}

// Browses through a cursor and takes the first reference it yields; later ones are not looked at.
NodeId lookupTypeDefinition(Client &owner, const NodeId &node, NodeClass nodeClass) {
    BrowseCursor cursor = owner.browseCursor(typeReference(node, nodeClass), BrowseOptions{});
    auto it = cursor.begin();
    // An empty result is reported as BadNotFound. A type at the top of its hierarchy, such as
    // BaseObjectType, has no supertype and ends here.
    if (it == cursor.end()) throw StatusCodeException(badNotFound, "Node type was not found");
    const UA_ExpandedNodeId &target = it->nodeId;
    // A plain NodeId cannot express another server or a namespace given by URI, so such a target
    // is refused instead of losing that part.
    if (target.serverIndex != 0 || target.namespaceUri.length > 0)
        throw StatusCodeException(badServerIndexInvalid, "Node type is remote");
    // The result is built while the cursor is still alive, because target refers to the entry the
    // iterator stands on.
    return NodeId(target.nodeId);
}

// Same question as the Client form, asked directly of the stack's server with a limit of one
// reference.
NodeId lookupTypeDefinition(Server &owner, const NodeId &node, NodeClass nodeClass) {
    BrowseDescription description = typeReference(node, nodeClass);
    UA_BrowseResult raw;
    {
        // The inner scope keeps the lock for the browse alone; it is released before browseNext is
        // called on the owner below.
        detail::ServerLockGuard guard(&owner);
        raw = UA_Server_browse(owner.handle(), 1, description.raw());
    }
    BrowseResult result = BrowseResult::take(raw);
    // With the limit of 1, a node with two matching references returns the first and leaves a
    // continuation point for the second. Passing true releases that point instead of fetching
    // more, and a status exception from the release must not spoil the answer already held.
    if (result.continuationPoint.length > 0) {
        try {
            (void)owner.browseNext(true, *reinterpret_cast<const ByteString *>(&result.continuationPoint));
        } catch (const StatusCodeException &) {}
    }
    UA_StatusCode status = result.statusCode;
    // A browse that succeeded but found nothing becomes BadNotFound, while a bad status from the
    // stack is kept as it is. Past the next check the result therefore holds at least one
    // reference, which the indexing of element 0 relies on.
    if (!StatusCode(status).isBad() && result.referencesSize == 0) status = badNotFound;
    if (StatusCode(status).isBad()) throw StatusCodeException(status, "Node type lookup failed");
    return NodeId(result.references[0].nodeId.nodeId);
}
} // namespace

// Chains a lookup onto the asynchronous translation: chainNodeLookup gets the pending targets,
// this handle and the name searched for.
template <typename Owner>
AsyncResult<Node<Owner>> Node<Owner>::browseChildAsync(const QualifiedName &browseName) {
    return detail::chainNodeLookup(translateBrowsePathAsync(browseName), *this, browseName);
}

// Like the browse-name form, but hands the chain its own copy of the path.
template <typename Owner>
AsyncResult<Node<Owner>> Node<Owner>::browseChildAsync(const RelativePath &path) {
    return detail::chainNodeLookup(translateBrowsePathAsync(path), *this, RelativePath(path));
}

// Treats the single name as a one-element span over the argument, so a one-step path and a longer
// one share the same route.
template <typename Owner>
array<ExpandedNodeId> Node<Owner>::translateBrowsePath(const QualifiedName &browseName) {
    return translateBrowsePath(span<const QualifiedName>(&browseName, 1));
}

template <typename Owner>
array<ExpandedNodeId> Node<Owner>::translateBrowsePath(const std::vector<QualifiedName> &names) {
    return translateBrowsePath(span<const QualifiedName>(names));
}

template <typename Owner>
array<ExpandedNodeId> Node<Owner>::translateBrowsePath(span<const QualifiedName> names) {
    detail::requireLocalNode(*this);
    return owner().translateBrowsePath(id_.nodeId, names);
}

// Builds a BrowsePath that starts at this node; the path is copied since BrowsePath is given a
// RelativePath of its own.
template <typename Owner>
array<ExpandedNodeId> Node<Owner>::translateBrowsePath(const RelativePath &path) {
    detail::requireLocalNode(*this);
    Owner &o = owner();
    return o.translateBrowsePath(BrowsePath(id_.nodeId, RelativePath(path)));
}

// Checks locality before parsing, so a remote node is reported ahead of a syntax error in the
// text.
template <typename Owner>
array<ExpandedNodeId> Node<Owner>::translateBrowsePath(const String &text) {
    detail::requireLocalNode(*this);
    return translateBrowsePath(parseRelativePath(text));
}

template <typename Owner>
AsyncResult<array<ExpandedNodeId>> Node<Owner>::translateBrowsePathAsync(const QualifiedName &browseName) {
    return translateBrowsePathAsync(span<const QualifiedName>(&browseName, 1));
}

template <typename Owner>
AsyncResult<array<ExpandedNodeId>> Node<Owner>::translateBrowsePathAsync(const std::vector<QualifiedName> &names) {
    return translateBrowsePathAsync(span<const QualifiedName>(names));
}

// Same funnel as the blocking form: the check runs in the calling thread before the owner is asked
// to send anything.
template <typename Owner>
AsyncResult<array<ExpandedNodeId>> Node<Owner>::translateBrowsePathAsync(span<const QualifiedName> names) {
    detail::requireLocalNode(*this);
    return owner().translateBrowsePathAsync(id_.nodeId, names);
}

template <typename Owner>
AsyncResult<array<ExpandedNodeId>> Node<Owner>::translateBrowsePathAsync(const RelativePath &path) {
    detail::requireLocalNode(*this);
    Owner &o = owner();
    return o.translateBrowsePathAsync(BrowsePath(id_.nodeId, RelativePath(path)));
}

// Parsing happens before the request is made, so bad path text throws here and yields no
// AsyncResult.
template <typename Owner>
AsyncResult<array<ExpandedNodeId>> Node<Owner>::translateBrowsePathAsync(const String &text) {
    detail::requireLocalNode(*this);
    return translateBrowsePathAsync(parseRelativePath(text));
}

// For an instance this is its type definition; for a type node it is the supertype, so calling it
// on FolderType gives BaseObjectType.
template <typename Owner>
NodeId Node<Owner>::typeDefinition() {
    detail::requireLocalNode(*this);
    // The class is read first because it both rules out Method and View, which have no type
    // definition, and selects which reference lookupTypeDefinition follows.
    NodeClass c = readNodeClass();
    if (c == NodeClass::Method || c == NodeClass::View)
        throw StatusCodeException(badNodeClassInvalid, "NodeClass has no type definition");
    return lookupTypeDefinition(owner(), id_.nodeId, c);
}

// Accepts the definition in two shapes, as a bare StructureDefinition or inside an
// ExtensionObject, and returns it by value because the Variant holding it is local.
template <typename Owner>
StructureDefinition Node<Owner>::structureDefinition() {
    Variant definition = readDataTypeDefinition();
    // The stack hands a decoded definition over unwrapped; an ExtensionObject may still hold it.
    if (definition.isScalar() && definition.isType<StructureDefinition>())
        return definition.scalar<StructureDefinition>();
    // A bare EnumDefinition is refused before the access below, which expects an ExtensionObject.
    if (definition.isScalar() && definition.type() == &UA_TYPES[UA_TYPES_ENUMDEFINITION])
        throw StatusCodeException(detail::badTypeMismatch, "DataTypeDefinition is not a StructureDefinition");
    const ExtensionObject &object = definition.scalar<ExtensionObject>();
    // An object that is still encoded, or that decoded to another type, fails this test and is
    // refused with the same error as an enumeration.
    if (!object.isDecoded<StructureDefinition>())
        throw StatusCodeException(detail::badTypeMismatch, "DataTypeDefinition is not a StructureDefinition");
    return object.decoded<StructureDefinition>();
}

// The overloads of callAsync end here. This handle is the method and the argument is the object it
// is called on; both must be local.
template <typename Owner>
AsyncResult<CallResult> Node<Owner>::callAsync(const Node &object, span<const Variant> inputs) {
    detail::requireLocalNode(*this);
    detail::requireLocalNode(object);
    // Owners are compared by address: two handles from separate connections to the same server
    // still count as different, since a request goes out through one owner.
    Owner &methodOwner = owner();
    Owner &objectOwner = object.owner();
    if (&methodOwner != &objectOwner)
        throw StatusCodeException(detail::badInvalidArgument, "Method and object belong to different owners");
    return ownerCallAsync(methodOwner, object.id_.nodeId, id_.nodeId, inputs);
}

template <typename Owner>
AsyncResult<CallResult> Node<Owner>::callAsync(const Node &object) {
    return callAsync(object, span<const Variant>());
}

template <typename Owner>
AsyncResult<CallResult> Node<Owner>::callAsync(const Node &object, const std::vector<Variant> &inputs) {
    return callAsync(object, span<const Variant>(inputs));
}

// Without an explicit object, resolveMethodObject supplies one before the call is started.
template <typename Owner>
AsyncResult<CallResult> Node<Owner>::callAsync(span<const Variant> inputs) {
    return callAsync(resolveMethodObject(), inputs);
}

template <typename Owner>
AsyncResult<CallResult> Node<Owner>::callAsync() {
    return callAsync(span<const Variant>());
}

template <typename Owner>
AsyncResult<CallResult> Node<Owner>::callAsync(const std::vector<Variant> &inputs) {
    return callAsync(span<const Variant>(inputs));
}

// The member templates are defined in this source file, so other translation units can link only
// to the instantiations listed here. A new member or overload needs its own line, with a signature
// that matches the definition.
#define ZENK_NODE_NAVIGATION(Owner)                                                                                    \
    template AsyncResult<Node<Owner>> Node<Owner>::browseChildAsync(const QualifiedName &);                            \
    template AsyncResult<Node<Owner>> Node<Owner>::browseChildAsync(const RelativePath &);                             \
    template array<ExpandedNodeId> Node<Owner>::translateBrowsePath(const QualifiedName &);                            \
    template array<ExpandedNodeId> Node<Owner>::translateBrowsePath(const std::vector<QualifiedName> &);               \
    template array<ExpandedNodeId> Node<Owner>::translateBrowsePath(span<const QualifiedName>);                        \
    template array<ExpandedNodeId> Node<Owner>::translateBrowsePath(const RelativePath &);                             \
    template array<ExpandedNodeId> Node<Owner>::translateBrowsePath(const String &);                                   \
    template AsyncResult<array<ExpandedNodeId>> Node<Owner>::translateBrowsePathAsync(const QualifiedName &);          \
    template AsyncResult<array<ExpandedNodeId>> Node<Owner>::translateBrowsePathAsync(                                 \
        const std::vector<QualifiedName> &);                                                                           \
    template AsyncResult<array<ExpandedNodeId>> Node<Owner>::translateBrowsePathAsync(span<const QualifiedName>);      \
    template AsyncResult<array<ExpandedNodeId>> Node<Owner>::translateBrowsePathAsync(const RelativePath &);           \
    template AsyncResult<array<ExpandedNodeId>> Node<Owner>::translateBrowsePathAsync(const String &);                 \
    template NodeId Node<Owner>::typeDefinition();                                                                     \
    template StructureDefinition Node<Owner>::structureDefinition();                                                   \
    template AsyncResult<CallResult> Node<Owner>::callAsync(const Node &);                                             \
    template AsyncResult<CallResult> Node<Owner>::callAsync(const Node &, const std::vector<Variant> &);               \
    template AsyncResult<CallResult> Node<Owner>::callAsync(const Node &, span<const Variant>);                        \
    template AsyncResult<CallResult> Node<Owner>::callAsync();                                                         \
    template AsyncResult<CallResult> Node<Owner>::callAsync(const std::vector<Variant> &);                             \
    template AsyncResult<CallResult> Node<Owner>::callAsync(span<const Variant>);
ZENK_NODE_NAVIGATION(Client)
ZENK_NODE_NAVIGATION(Server)
#undef ZENK_NODE_NAVIGATION

} // namespace zenk
