// Node handles: the owner registry, construction, checks, synchronous attribute access, lookups and adapters.
#include <zenk/browse.hpp>
#include <zenk/browse_path.hpp>
#include <zenk/node.hpp>
#include <zenk/server.hpp>

#include "client_impl.hpp"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace zenk {

namespace {
constexpr UA_StatusCode badShutdown = 0x800C0000;
constexpr UA_StatusCode badServerIndexInvalid = 0x806A0000;
constexpr UA_StatusCode badNodeClassInvalid = 0x805F0000;
constexpr UA_StatusCode badNoMatch = 0x806F0000;
constexpr UA_StatusCode badTooManyMatches = 0x806D0000;
constexpr UA_StatusCode badMethodInvalid = 0x80750000;
constexpr UA_StatusCode badNoData = 0x809B0000;
// Used by children() as a namespace 0 reference type, where together with includeSubtypes it lets
// any kind of parent-child reference match.
constexpr UInt32 hierarchicalReferences = 33;
// Sets the six low bits of the browse result mask. children() needs at least the browse name, to
// filter on, and the node class, to fill its cache, in each returned reference.
constexpr UInt32 browseAllResults = 63;
constexpr std::size_t registryBuckets = 8;

// One mutex serves both the Client and the Server registry. Acquiring, detaching and transferring
// hold it while they touch a map or change the owner pointer of a registered context.
std::mutex nodeOwnerRegistryMutex;

// Yields one map per Owner type, built on first use. The weak pointers keep the registry from
// prolonging a context's life: only handles do that. The key is the owner's address, so an entry
// has to be removed or moved whenever the owner dies or moves. Callers hold nodeOwnerRegistryMutex
// while they use the returned reference.
template <typename Owner>
std::unordered_map<Owner *, std::weak_ptr<detail::NodeOwnerContext<Owner>>> &nodeOwnerRegistry() {
    static std::unordered_map<Owner *, std::weak_ptr<detail::NodeOwnerContext<Owner>>> registry = [] {
        std::unordered_map<Owner *, std::weak_ptr<detail::NodeOwnerContext<Owner>>> r(registryBuckets);
        r.max_load_factor(1.0f);
        return r;
    }();
    return registry;
}

// Resolves a handle to its owner at the moment of use. The pointer is read from the shared context
// instead of being kept in the handle, so a transferred owner is found at its new address, and a
// detached one gives badShutdown instead of a dangling reference. A null impl or context is
// treated the same way.
template <typename Owner>
Owner &ownerOf(const std::shared_ptr<typename Node<Owner>::Impl> &impl) {
    Owner *owner = impl && impl->context ? impl->context->owner : nullptr;
    if (!owner) throw StatusCodeException(badShutdown, "Node owner no longer exists");
    return *owner;
}

// Deep copy for the optional cached values of a node; an empty pointer stays empty, meaning the
// value is still unknown.
template <typename P>
std::unique_ptr<P> copyOf(const std::unique_ptr<P> &p) {
    return p ? std::make_unique<P>(*p) : nullptr;
}

} // namespace

namespace detail {

// Gives all callers with the same owner address one shared context, so that a single write to its
// owner pointer reaches them all. The first call for an address finds a fresh, empty weak pointer
// in the map and creates the context; later calls return that one as long as someone still holds
// it.
template <typename Owner>
std::shared_ptr<NodeOwnerContext<Owner>> acquireNodeOwnerContext(Owner *owner) {
    std::lock_guard<std::mutex> lock(nodeOwnerRegistryMutex);
    auto &entry = nodeOwnerRegistry<Owner>()[owner];
    if (auto live = entry.lock()) return live;
    auto context = std::make_shared<NodeOwnerContext<Owner>>();
    context->owner = owner;
    // Only the weak pointer is stored, so the returned shared pointer is the sole strong reference
    // at this point. An expired entry is simply overwritten here under the same key.
    entry = context;
    return context;
}

namespace {
// Cuts the remaining handles off from an owner that is going away: with the pointer cleared,
// ownerOf() throws badShutdown for them. Erasing the entry also matters, because a later owner
// could be allocated at the same address and must start with a new context. An address that was
// never registered is ignored.
template <typename Owner>
void detachOwner(Owner *owner) noexcept {
    std::lock_guard<std::mutex> lock(nodeOwnerRegistryMutex);
    auto &registry = nodeOwnerRegistry<Owner>();
    auto it = registry.find(owner);
    if (it == registry.end()) return;
    if (auto live = it->second.lock()) live->owner = nullptr;
    registry.erase(it);
}

// Redirects existing handles when an owner object moves to another address. The handles keep their
// context and only its pointer changes, so they need no update of their own. If no entry exists
// there is nothing to redirect, and an expired entry is just dropped.
template <typename Owner>
void transferOwner(Owner *from, Owner *to) noexcept {
    try {
        std::lock_guard<std::mutex> lock(nodeOwnerRegistryMutex);
        auto &registry = nodeOwnerRegistry<Owner>();
        auto it = registry.find(from);
        if (it == registry.end()) return;
        // The context is locked before the erase, which destroys the weak pointer, and the erase
        // comes before the insertion under the new key, which may rehash the map and invalidate
        // the iterator.
        auto live = it->second.lock();
        registry.erase(it);
        if (live) {
            live->owner = to;
            registry[to] = live;
        }
    } catch (...) {}
}
} // namespace

void detachNodeOwner(Client *owner) { detachOwner(owner); }
void detachNodeOwner(Server *owner) { detachOwner(owner); }
void transferNodeOwner(Client *from, Client *to) noexcept { transferOwner(from, to); }
void transferNodeOwner(Server *from, Server *to) noexcept { transferOwner(from, to); }

// Guards operations that go on to pass only the plain node id to the owner. The server index of
// the expanded id is lost at that point, so without this check a remote id would be looked up in
// the local address space.
template <typename Owner>
void requireLocalNode(const Node<Owner> &node) {
    if (!node.id().isLocal())
        throw StatusCodeException(badServerIndexInvalid, "Remote node is not accessible through this owner");
}

namespace {
// Returns at the first accepted class that matches; the message only reaches the caller if none
// does.
void requireClass(NodeClass actual, std::initializer_list<NodeClass> accepted, const char *message) {
    for (NodeClass c : accepted)
        if (c == actual) return;
    throw StatusCodeException(badNodeClassInvalid, message);
}
} // namespace

// Rejects an attribute that the node's class does not have before any request for it is sent. The
// class comes from readNodeClass(), so the first check on a node may cost one extra read, and
// later ones use the cached class. The case labels are OPC UA attribute ids: 13, the value, is
// accepted on a Variable or VariableType, while 17, the access level, needs a Variable.
template <typename Owner>
void requireAttributeNodeClass(Node<Owner> &node, UInt32 attributeId) {
    using C = NodeClass;
    switch (attributeId) {
    case 8:
        requireClass(node.readNodeClass(), {C::ObjectType, C::VariableType, C::ReferenceType, C::DataType},
                     "Attribute requires a type node");
        break;
    case 9:
    case 10: requireClass(node.readNodeClass(), {C::ReferenceType}, "Attribute requires a ReferenceType"); break;
    case 11: requireClass(node.readNodeClass(), {C::View}, "Attribute requires a View"); break;
    case 12: requireClass(node.readNodeClass(), {C::Object, C::View}, "Attribute requires an Object or View"); break;
    case 13:
    case 14:
    case 15:
    case 16:
        requireClass(node.readNodeClass(), {C::Variable, C::VariableType},
                     "Attribute requires a Variable or VariableType");
        break;
    case 17:
    case 18:
    case 19:
    case 20:
    case 27: requireClass(node.readNodeClass(), {C::Variable}, "Attribute requires a Variable"); break;
    case 21:
    case 22: requireClass(node.readNodeClass(), {C::Method}, "Attribute requires a Method"); break;
    case 23: requireClass(node.readNodeClass(), {C::DataType}, "Attribute requires a DataType"); break;
    // Ids not listed above, such as the display name, write mask or role permissions, pass without
    // the class being read.
    default: break;
    }
}

// Turns a list of matches into exactly one node or an error. Only the size counts, so two entries
// that name the same node are still reported as multiple matches.
template <typename Owner>
Node<Owner> requireSingleNode(std::vector<Node<Owner>> &&nodes) {
    if (nodes.empty()) throw StatusCodeException(badNoMatch, "Node lookup returned no match");
    if (nodes.size() > 1) throw StatusCodeException(badTooManyMatches, "Node lookup returned multiple matches");
    return std::move(nodes.front());
}

namespace {
// The overloads hide the different read calls of the two owners. No timestamps are requested, so
// DataValues read through node handles come without them.
DataValue ownerRead(Client &owner, const ReadValueId &id) {
    return owner.readValueId(id, UA_TIMESTAMPSTORETURN_NEITHER);
}
DataValue ownerRead(Server &owner, const ReadValueId &id) { return owner.read(id, UA_TIMESTAMPSTORETURN_NEITHER); }

// Common path for synchronous reads. A bad status is thrown, and so is a result without a value,
// so callers can use dv.value directly. A status that is present but not bad, for example an
// uncertain one, does not throw and stays in the returned DataValue.
template <typename Owner>
DataValue readAttribute(Owner &owner, const NodeId &node, UInt32 attributeId) {
    ReadValueId id;
    copyStackInto(&id.nodeId, static_cast<const UA_NodeId *>(&node), NodeId::dataType());
    id.attributeId = attributeId;
    DataValue dv = ownerRead(owner, id);
    if (dv.hasStatus && dv.status.isBad()) throw StatusCodeException(dv.status, "Node attribute read failed");
    if (!dv.hasValue) throw StatusCodeException(badNoData, "Node attribute has no value");
    return dv;
}

template <typename T>
T convertAttribute(DataValue &&dv) {
    return dv.value.scalar<T>();
}
// Array attributes have no scalar to extract, so this specialization builds the result from the
// data pointer and length. readArrayDimensions() depends on it.
template <>
array<UInt32> convertAttribute<array<UInt32>>(DataValue &&dv) {
    const UInt32 *data = dv.value.arrayData<UA_UInt32>();
    return array<UInt32>(span<const UInt32>(data, dv.value.arrayLength()));
}
} // namespace

DataValue readNodeAttribute(Client &owner, const NodeId &node, UInt32 attributeId) {
    return readAttribute(owner, node, attributeId);
}
DataValue readNodeAttribute(Server &owner, const NodeId &node, UInt32 attributeId) {
    return readAttribute(owner, node, attributeId);
}

template <typename T, typename Owner>
T readNodeAttributeAs(Owner &owner, const NodeId &node, UInt32 attributeId) {
    return convertAttribute<T>(readNodeAttribute(owner, node, attributeId));
}

namespace {
// Packs the value into a WriteValue for the owner. The variant is moved all the way through, so a
// large value is not duplicated on its way to the write.
template <typename Owner>
void writeAttribute(Owner &owner, const NodeId &node, UInt32 attributeId, Variant &&value) {
    WriteValue wv;
    copyStackInto(&wv.nodeId, static_cast<const UA_NodeId *>(&node), NodeId::dataType());
    wv.attributeId = attributeId;
    DataValue dv(std::move(value));
    // Transfers the contents bit by bit, including pointers to heap data. The source must be
    // zeroed straight afterwards; otherwise dv and wv would both own the same memory and free it
    // twice.
    std::memcpy(&wv.value, dv.raw(), sizeof(UA_DataValue));
    std::memset(static_cast<void *>(dv.raw()), 0, sizeof(UA_DataValue));
    owner.write(wv);
}
} // namespace

void writeNodeAttribute(Client &owner, const NodeId &node, UInt32 attributeId, Variant &&value) {
    writeAttribute(owner, node, attributeId, std::move(value));
}
void writeNodeAttribute(Server &owner, const NodeId &node, UInt32 attributeId, Variant &&value) {
    writeAttribute(owner, node, attributeId, std::move(value));
}

namespace {
// Chains a source result into a new one by a rule; cancelling the new one cancels the source.
template <typename S, typename T, typename Rule>
AsyncResult<T> chain(AsyncResult<S> &&source, Rule rule) {
    // The result starts out as waiting for a response, and the continuation below replaces that
    // with the final outcome.
    auto control = makeAsyncResultControl<T>(badWaitingForResponse);
    AsyncResult<T> out = control->template asyncResult<T>();
    auto holder = std::make_shared<AsyncResult<S>>(std::move(source));
    auto sourceControl = holder->sharedControl();
    // Installed before the continuation is attached, so cancelling is already wired up if the
    // source completes at once. Without a source control the handler reports false.
    control->setCancelHandler([sourceControl] { return sourceControl ? sourceControl->tryCancel() : false; });
    // The continuation holds the control by value, which keeps the result slot alive until the
    // source has finished, even if the caller has dropped its AsyncResult by then.
    holder->then([control, rule](Result<S> result) {
        Result<T> &slot = control->template slot<T>();
        try {
            // A source error is passed on and the rule is not run. An exception from the rule
            // becomes the result as well: a StatusCodeException keeps its code and anything else
            // turns into badUnexpectedError, so nothing escapes into the code that runs the
            // callback.
            if (result.hasError())
                slot = Result<T>(std::move(result.error()));
            else
                slot = rule(std::move(result).value());
        } catch (const StatusCodeException &e) {
            slot = Result<T>::fromException(e);
        } catch (...) {
            slot = Result<T>(StatusCode(badUnexpectedError));
        }
        // Must come after the slot is filled on each branch, because whoever waits on the new
        // result may read it as soon as it completes.
        control->complete();
    });
    return out;
}

// Builds handles from translated targets and records how a method among them can find its object
// later. After one step the start node is the parent, so its id is stored directly. After two or
// more steps the parent is not known yet, so the start and the path are kept for
// resolveMethodObject(). With a path of three elements, the results take the third element's name,
// get no direct context and share one lookup. An empty path gives none of the three.
template <typename Owner>
std::vector<Node<Owner>> nodesFromTargets(const Node<Owner> &start, const array<ExpandedNodeId> &targets,
                                          const QualifiedName *browseName, const RelativePath *path) {
    std::vector<Node<Owner>> out;
    std::unique_ptr<QualifiedName> name;
    std::shared_ptr<const typename Node<Owner>::MethodContextLookup> lookup;
    bool oneStep = false;
    if (browseName) {
        name = std::make_unique<QualifiedName>(*browseName);
        oneStep = true;
    } else if (path) {
        std::size_t n = path->size();
        // The last element names the node that the path arrives at, which lets readBrowseName()
        // answer without a read.
        if (n > 0) name = std::make_unique<QualifiedName>((*path)[n - 1].targetName);
        oneStep = n == 1;
        if (n >= 2) {
            auto l = std::make_shared<typename Node<Owner>::MethodContextLookup>();
            l->start = start.id();
            l->path = *path;
            lookup = l;
        }
    }
    for (const ExpandedNodeId &target : targets) {
        // Allocated per target, since each node owns its context; the lookup is immutable and can
        // be shared by all of them.
        auto context = oneStep ? std::make_unique<ExpandedNodeId>(start.id()) : nullptr;
        out.emplace_back(start.impl(), target, name, std::move(context), lookup);
    }
    return out;
}
} // namespace

// Gives asynchronous reads the bad-status rule of readAttribute(): a bad status inside the
// DataValue becomes an error of the operation. A missing value is not an error here;
// chainNodeValue() tests for that.
AsyncResult<DataValue> chainNodeRead(AsyncResult<DataValue> &&source) {
    return chain<DataValue, DataValue>(std::move(source), [](DataValue &&dv) {
        if (dv.hasStatus && dv.status.isBad()) return Result<DataValue>(dv.status);
        return Result<DataValue>(std::move(dv));
    });
}

// Unwraps the Variant and reports badNoData if there is none. The status of the DataValue is not
// examined in this step; chainNodeRead() is the one that does so.
AsyncResult<Variant> chainNodeValue(AsyncResult<DataValue> &&source) {
    return chain<DataValue, Variant>(std::move(source), [](DataValue &&dv) {
        if (!dv.hasValue) return Result<Variant>(StatusCode(badNoData));
        return Result<Variant>(std::move(dv.value));
    });
}

// The start node and name are captured by value because the callback can run after the caller's
// objects are gone. Zero or several matches throw inside the rule, and so does an owner that was
// detached in the meantime; chain() turns those exceptions into the error of the result.
template <typename Owner>
AsyncResult<Node<Owner>> chainNodeLookup(AsyncResult<array<ExpandedNodeId>> &&source, const Node<Owner> &start,
                                         const QualifiedName &browseName) {
    return chain<array<ExpandedNodeId>, Node<Owner>>(
        std::move(source), [start, browseName](array<ExpandedNodeId> &&targets) {
            return Result<Node<Owner>>(requireSingleNode(nodesFromTargets(start, targets, &browseName, nullptr)));
        });
}

template <typename Owner>
AsyncResult<Node<Owner>> chainNodeLookup(AsyncResult<array<ExpandedNodeId>> &&source, const Node<Owner> &start,
                                         array<RelativePathElement> &&path) {
    // Held through a shared pointer so that copying the callback copies a pointer and not the
    // whole path.
    auto shared = std::make_shared<RelativePath>(std::move(path));
    return chain<array<ExpandedNodeId>, Node<Owner>>(
        std::move(source), [start, shared](array<ExpandedNodeId> &&targets) {
            return Result<Node<Owner>>(requireSingleNode(nodesFromTargets(start, targets, nullptr, shared.get())));
        });
}

// These templates are defined in a source file, so other translation units can link only against
// the versions instantiated here. A new template of this kind needs a line for Client and one for
// Server.
template void requireLocalNode(const Node<Client> &);
template void requireAttributeNodeClass(Node<Client> &, UInt32);
template Node<Client> requireSingleNode(std::vector<Node<Client>> &&);
template AsyncResult<Node<Client>> chainNodeLookup(AsyncResult<array<ExpandedNodeId>> &&, const Node<Client> &,
                                                   const QualifiedName &);
template AsyncResult<Node<Client>> chainNodeLookup(AsyncResult<array<ExpandedNodeId>> &&, const Node<Client> &,
                                                   array<RelativePathElement> &&);
template std::shared_ptr<NodeOwnerContext<Client>> acquireNodeOwnerContext(Client *);
template void requireLocalNode(const Node<Server> &);
template void requireAttributeNodeClass(Node<Server> &, UInt32);
template Node<Server> requireSingleNode(std::vector<Node<Server>> &&);
template AsyncResult<Node<Server>> chainNodeLookup(AsyncResult<array<ExpandedNodeId>> &&, const Node<Server> &,
                                                   const QualifiedName &);
template AsyncResult<Node<Server>> chainNodeLookup(AsyncResult<array<ExpandedNodeId>> &&, const Node<Server> &,
                                                   array<RelativePathElement> &&);
template std::shared_ptr<NodeOwnerContext<Server>> acquireNodeOwnerContext(Server *);

} // namespace detail

// ---- What navigation calls on either owner ----

namespace {
constexpr UInt32 childrenPerPage = 64;

// Compiles for both owners because each offers browseCursor() with the same parameters. An
// exception thrown by visit ends the iteration and reaches the caller.
template <typename Owner>
void forEachOwnerReference(Owner &owner, BrowseDescription &&description,
                           const std::function<void(const ReferenceDescription &)> &visit) {
    BrowseOptions options;
    options.requestedMaxReferencesPerNode = childrenPerPage;
    BrowseCursor cursor = owner.browseCursor(std::move(description), std::move(options));
    for (const ReferenceDescription &ref : cursor) visit(ref);
}

// An overload per owner is needed because the translation call has a different name on Client and
// Server.
BrowsePathResult translateOnOwner(Client &owner, const BrowsePath &path) {
    return owner.translateBrowsePathResult(path);
}
BrowsePathResult translateOnOwner(Server &owner, const BrowsePath &path) {
    return owner.translateBrowsePathToNodeIds(path);
}
} // namespace

// ---- Node<Owner> ----

template <typename Owner>
Node<Owner>::Node(std::shared_ptr<Impl> impl, ExpandedNodeId id, std::unique_ptr<NodeClass> nodeClass,
                  std::unique_ptr<QualifiedName> browseName, std::unique_ptr<ExpandedNodeId> objectContext)
    : impl_(std::move(impl)), id_(std::move(id)), cachedNodeClass_(std::move(nodeClass)),
      cachedBrowseName_(std::move(browseName)), objectContext_(std::move(objectContext)) {
    // The checks look at the member and not at the parameter, which has already been moved from. A
    // missing impl is a usage error and gets invalid_argument, while an owner that has gone away
    // is a runtime condition and gets badShutdown.
    if (!impl_) throw std::invalid_argument("Node requires an owner");
    if (!impl_->context || !impl_->context->owner)
        throw StatusCodeException(badShutdown, "Node owner no longer exists");
}

// Used for lookup results. It delegates to the constructor above for the owner checks, then copies
// the browse name, because the caller passes the same name for several nodes and each must own its
// copy.
template <typename Owner>
Node<Owner>::Node(std::shared_ptr<Impl> impl, const ExpandedNodeId &id,
                  const std::unique_ptr<QualifiedName> &browseName, std::unique_ptr<ExpandedNodeId> objectContext,
                  std::shared_ptr<const MethodContextLookup> lookup)
    : Node(std::move(impl), ExpandedNodeId(id), nullptr, nullptr, std::move(objectContext)) {
    if (browseName) cachedBrowseName_ = std::make_unique<QualifiedName>(*browseName);
    methodContextLookup_ = std::move(lookup);
}

// The impl and the method lookup are shared with the original; the cached class, name and object
// context are duplicated, so filling a cache in one copy does not affect the other. The owner is
// not checked, which means a handle can still be copied after its owner is gone.
template <typename Owner>
Node<Owner>::Node(const Node &other)
    : impl_(other.impl_), id_(other.id_), cachedNodeClass_(copyOf(other.cachedNodeClass_)),
      cachedBrowseName_(copyOf(other.cachedBrowseName_)), objectContext_(copyOf(other.objectContext_)),
      methodContextLookup_(other.methodContextLookup_) {}

template <typename Owner>
Node<Owner> &Node<Owner>::operator=(const Node &other) {
    // The copy is built first and then move-assigned, so an exception while copying leaves this
    // node unchanged.
    if (this != &other) *this = Node(other);
    return *this;
}

template <typename Owner>
Owner &Node<Owner>::owner() const {
    return ownerOf<Owner>(impl_);
}

template <typename Owner>
NodeClass Node<Owner>::readNodeClass() {
    // The owner is resolved before the cache is consulted, so a handle whose owner has gone throws
    // even when the class is known. The local check comes after the cache, so a remote node whose
    // class arrived with a browse can still report it.
    Owner &o = owner();
    if (cachedNodeClass_) return *cachedNodeClass_;
    detail::requireLocalNode(*this);
    NodeClass c = detail::readNodeAttributeAs<NodeClass>(o, id_.nodeId, UA_ATTRIBUTEID_NODECLASS);
    cachedNodeClass_ = std::make_unique<NodeClass>(c);
    return c;
}

// Browses forward over hierarchical references and filters by name on this side, because a browse
// request cannot filter by browse name. An empty result is not an error here; child() makes it
// one.
template <typename Owner>
std::vector<Node<Owner>> Node<Owner>::children(const QualifiedName &browseName) {
    detail::requireLocalNode(*this);
    Owner &o = owner();
    BrowseDescription description;
    detail::copyStackInto(&description.nodeId, static_cast<const UA_NodeId *>(&id_.nodeId), NodeId::dataType());
    description.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    description.referenceTypeId = UA_NODEID_NUMERIC(0, hierarchicalReferences);
    description.includeSubtypes = true;
    // Zero means no restriction, so nodes of all classes are returned.
    description.nodeClassMask = 0;
    description.resultMask = browseAllResults;
    std::vector<Node> out;
    forEachOwnerReference(o, std::move(description), [&](const ReferenceDescription &ref) {
        // Compares the namespace index as well as the text, so an equal name from another
        // namespace does not match.
        if (!UA_equal(&ref.browseName, browseName.raw(), QualifiedName::dataType())) return;
        // The reference already carries class and name, so both caches are filled and later
        // attribute checks on the child need no extra read. This node's id becomes the object
        // context, which allows a method found here to be called without naming its object.
        auto nodeClass = std::make_unique<NodeClass>(static_cast<NodeClass>(ref.nodeClass));
        auto name = std::make_unique<QualifiedName>(ref.browseName);
        out.emplace_back(impl_, ExpandedNodeId(ref.nodeId), std::move(nodeClass), std::move(name),
                         std::make_unique<ExpandedNodeId>(id_));
    });
    return out;
}

// Lets the server resolve the path in one translation request instead of browsing step by step.
// The names, contexts and lookup given to the results follow the same rules as in
// nodesFromTargets(), except that a target may also report a path that was only partly followed.
template <typename Owner>
std::vector<Node<Owner>> Node<Owner>::children(span<const RelativePathElement> path) {
    detail::requireLocalNode(*this);
    Owner &o = owner();
    RelativePath copy(path);
    // The request gets its own copy of the path, because the names and the lookup below still need
    // the original.
    BrowsePathResult result = translateOnOwner(o, BrowsePath(id_.nodeId, RelativePath(copy)));
    std::shared_ptr<const MethodContextLookup> lookup;
    if (copy.size() >= 2) {
        auto l = std::make_shared<MethodContextLookup>();
        l->start = id_;
        l->path = copy;
        lookup = l;
    }
    std::vector<Node> out;
    for (std::size_t i = 0; i < result.targetsSize; ++i) {
        const UA_BrowsePathTarget &target = result.targets[i];
        std::unique_ptr<QualifiedName> name;
        // The index of the first path element that was not processed, or the maximum value if the
        // whole path was. With three elements, a value of 2 means that element 1 was the last one
        // followed, so the target takes the name in copy[1]. For 0 or an index beyond the path no
        // name is cached, and readBrowseName() would read it.
        UInt32 remaining = target.remainingPathIndex;
        if (remaining == 0xFFFFFFFFu) {
            if (copy.size() > 0) name = std::make_unique<QualifiedName>(copy[copy.size() - 1].targetName);
        } else if (remaining > 0 && remaining <= copy.size()) {
            name = std::make_unique<QualifiedName>(copy[remaining - 1].targetName);
        }
        auto context = copy.size() == 1 ? std::make_unique<ExpandedNodeId>(id_) : nullptr;
        out.emplace_back(impl_, ExpandedNodeId(target.targetId), name, std::move(context), lookup);
    }
    return out;
}

template <typename Owner>
Node<Owner> Node<Owner>::child(const QualifiedName &browseName) {
    return detail::requireSingleNode(children(browseName));
}

template <typename Owner>
Node<Owner> Node<Owner>::child(span<const RelativePathElement> path) {
    return detail::requireSingleNode(children(path));
}

// This node is the method and the argument is the object it is called on. Both ids go out in a
// single request through one owner, so both must be local and belong to that owner.
template <typename Owner>
CallResult Node<Owner>::call(const Node &object, span<const Variant> inputs) {
    detail::requireLocalNode(*this);
    detail::requireLocalNode(object);
    Owner &methodOwner = owner();
    Owner &objectOwner = object.owner();
    // Compares owner addresses and not impl pointers, because node() creates a new impl for each
    // handle and two handles of one owner would otherwise look unrelated.
    if (&methodOwner != &objectOwner)
        throw StatusCodeException(detail::badInvalidArgument, "Method and object belong to different owners");
    return methodOwner.callMethod(object.id_.nodeId, id_.nodeId, inputs);
}

template <typename Owner>
CallResult Node<Owner>::call(const Node &object) {
    return call(object, span<const Variant>());
}

template <typename Owner>
CallResult Node<Owner>::call(const Node &object, const std::vector<Variant> &inputs) {
    return call(object, span<const Variant>(inputs.data(), inputs.size()));
}

// Finds the object for a call that names only the method. A stored parent id is used directly;
// otherwise the remembered path is followed again without its last element. A handle made straight
// from an id has neither and ends in badMethodInvalid.
template <typename Owner>
Node<Owner> Node<Owner>::resolveMethodObject() {
    (void)owner();
    detail::requireLocalNode(*this);
    if (objectContext_)
        return Node(impl_, ExpandedNodeId(*objectContext_), std::unique_ptr<NodeClass>(), nullptr, nullptr);
    if (methodContextLookup_) {
        const MethodContextLookup &lookup = *methodContextLookup_;
        if (!lookup.start.isLocal())
            throw StatusCodeException(badServerIndexInvalid, "Method object context is remote");
        if (lookup.path.empty()) throw StatusCodeException(badMethodInvalid, "Method node has no object context");
        Node start(impl_, ExpandedNodeId(lookup.start), std::unique_ptr<NodeClass>(), nullptr, nullptr);
        if (lookup.path.size() == 1) return start;
        // Drops the method's own step, so a lookup of three elements resolves the first two from
        // the start node. child() insists on exactly one match, so an ambiguous parent is an
        // error. The outcome is not stored, so each such call repeats the translation.
        return start.child(span<const RelativePathElement>(lookup.path.data(), lookup.path.size() - 1));
    }
    throw StatusCodeException(badMethodInvalid, "Method node has no object context");
}

template <typename Owner>
CallResult Node<Owner>::call(span<const Variant> inputs) {
    return call(resolveMethodObject(), inputs);
}

template <typename Owner>
CallResult Node<Owner>::call() {
    return call(span<const Variant>());
}

template <typename Owner>
CallResult Node<Owner>::call(const std::vector<Variant> &inputs) {
    return call(span<const Variant>(inputs.data(), inputs.size()));
}

// ---- Attribute accessors ----

namespace {
// The type has to describe T exactly, because it determines how the stack copies the value.
template <typename T>
Variant scalarVariant(const T &value, const UA_DataType *type) {
    Variant v;
    v.setScalarCopy(&value, type);
    return v;
}
} // namespace

// Returns the cached name if there is one, which may come from a browse, a lookup path or an
// earlier read, so a rename made elsewhere is not noticed by this handle. As in readNodeClass(),
// the owner is checked before the cache.
template <typename Owner>
QualifiedName Node<Owner>::readBrowseName() {
    Owner &o = owner();
    if (cachedBrowseName_) return *cachedBrowseName_;
    detail::requireLocalNode(*this);
    QualifiedName name = detail::readNodeAttributeAs<QualifiedName>(o, id_.nodeId, UA_ATTRIBUTEID_BROWSENAME);
    cachedBrowseName_ = std::make_unique<QualifiedName>(name);
    return name;
}

template <typename Owner>
void Node<Owner>::writeBrowseName(const QualifiedName &name) {
    detail::requireLocalNode(*this);
    Variant v = scalarVariant(*name.raw(), &UA_TYPES[UA_TYPES_QUALIFIEDNAME]);
    detail::writeNodeAttribute(owner(), id_.nodeId, UA_ATTRIBUTEID_BROWSENAME, std::move(v));
    // Reached only if the write did not throw, so a failed write leaves the previous cached name
    // in place.
    cachedBrowseName_ = std::make_unique<QualifiedName>(name);
}

// Getter and setter of one attribute; CLASS_CHECK says whether the node class is checked first.
#define ZENK_NODE_ACCESSOR(Name, Attr, T, Arg, StackT, TypeIndex, ToStack, CLASS_CHECK)                                \
    template <typename Owner>                                                                                          \
    T Node<Owner>::read##Name() {                                                                                      \
        detail::requireLocalNode(*this);                                                                               \
        if (CLASS_CHECK) detail::requireAttributeNodeClass(*this, Attr);                                               \
        return detail::readNodeAttributeAs<StackT>(owner(), id_.nodeId, Attr);                                         \
    }                                                                                                                  \
    template <typename Owner>                                                                                          \
    void Node<Owner>::write##Name(Arg value) {                                                                         \
        detail::requireLocalNode(*this);                                                                               \
        if (CLASS_CHECK) detail::requireAttributeNodeClass(*this, Attr);                                               \
        Variant v = scalarVariant(ToStack, &UA_TYPES[TypeIndex]);                                                      \
        detail::writeNodeAttribute(owner(), id_.nodeId, Attr, std::move(v));                                           \
    }

// The fifth argument is the type read from the variant and the third is what the caller sees:
// IsAbstract is read as UA_Boolean and returned as bool, and its setter casts back so that the
// stored value matches the type index. The final flag is false for attributes that
// requireAttributeNodeClass() does not restrict, which avoids a needless class read. Nothing is
// cached, so each call of these accessors goes to the owner.
ZENK_NODE_ACCESSOR(DisplayName, UA_ATTRIBUTEID_DISPLAYNAME, LocalizedText, const LocalizedText &, LocalizedText,
                   UA_TYPES_LOCALIZEDTEXT, *value.raw(), false)
ZENK_NODE_ACCESSOR(Description, UA_ATTRIBUTEID_DESCRIPTION, LocalizedText, const LocalizedText &, LocalizedText,
                   UA_TYPES_LOCALIZEDTEXT, *value.raw(), false)
ZENK_NODE_ACCESSOR(WriteMask, UA_ATTRIBUTEID_WRITEMASK, UInt32, UInt32, UA_UInt32, UA_TYPES_UINT32, value, false)
ZENK_NODE_ACCESSOR(UserWriteMask, UA_ATTRIBUTEID_USERWRITEMASK, UInt32, UInt32, UA_UInt32, UA_TYPES_UINT32, value,
                   false)
ZENK_NODE_ACCESSOR(IsAbstract, UA_ATTRIBUTEID_ISABSTRACT, bool, bool, UA_Boolean, UA_TYPES_BOOLEAN,
                   static_cast<UA_Boolean>(value), true)
ZENK_NODE_ACCESSOR(Symmetric, UA_ATTRIBUTEID_SYMMETRIC, bool, bool, UA_Boolean, UA_TYPES_BOOLEAN,
                   static_cast<UA_Boolean>(value), true)
ZENK_NODE_ACCESSOR(InverseName, UA_ATTRIBUTEID_INVERSENAME, LocalizedText, const LocalizedText &, LocalizedText,
                   UA_TYPES_LOCALIZEDTEXT, *value.raw(), true)
ZENK_NODE_ACCESSOR(ContainsNoLoops, UA_ATTRIBUTEID_CONTAINSNOLOOPS, bool, bool, UA_Boolean, UA_TYPES_BOOLEAN,
                   static_cast<UA_Boolean>(value), true)
ZENK_NODE_ACCESSOR(EventNotifier, UA_ATTRIBUTEID_EVENTNOTIFIER, UA_Byte, UA_Byte, UA_Byte, UA_TYPES_BYTE, value, true)
ZENK_NODE_ACCESSOR(DataType, UA_ATTRIBUTEID_DATATYPE, NodeId, const NodeId &, NodeId, UA_TYPES_NODEID,
                   *static_cast<const UA_NodeId *>(&value), true)
ZENK_NODE_ACCESSOR(ValueRank, UA_ATTRIBUTEID_VALUERANK, Int32, Int32, UA_Int32, UA_TYPES_INT32, value, true)
ZENK_NODE_ACCESSOR(AccessLevel, UA_ATTRIBUTEID_ACCESSLEVEL, UA_Byte, UA_Byte, UA_Byte, UA_TYPES_BYTE, value, true)
ZENK_NODE_ACCESSOR(UserAccessLevel, UA_ATTRIBUTEID_USERACCESSLEVEL, UA_Byte, UA_Byte, UA_Byte, UA_TYPES_BYTE, value,
                   true)
ZENK_NODE_ACCESSOR(MinimumSamplingInterval, UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL, double, double, UA_Double,
                   UA_TYPES_DOUBLE, value, true)
ZENK_NODE_ACCESSOR(Historizing, UA_ATTRIBUTEID_HISTORIZING, bool, bool, UA_Boolean, UA_TYPES_BOOLEAN,
                   static_cast<UA_Boolean>(value), true)
ZENK_NODE_ACCESSOR(Executable, UA_ATTRIBUTEID_EXECUTABLE, bool, bool, UA_Boolean, UA_TYPES_BOOLEAN,
                   static_cast<UA_Boolean>(value), true)
ZENK_NODE_ACCESSOR(UserExecutable, UA_ATTRIBUTEID_USEREXECUTABLE, bool, bool, UA_Boolean, UA_TYPES_BOOLEAN,
                   static_cast<UA_Boolean>(value), true)
ZENK_NODE_ACCESSOR(AccessRestrictions, UA_ATTRIBUTEID_ACCESSRESTRICTIONS, UInt16, UInt16, UA_UInt16, UA_TYPES_UINT16,
                   value, false)
ZENK_NODE_ACCESSOR(AccessLevelEx, UA_ATTRIBUTEID_ACCESSLEVELEX, UInt32, UInt32, UA_UInt32, UA_TYPES_UINT32, value, true)
#undef ZENK_NODE_ACCESSOR

template <typename Owner>
Variant Node<Owner>::readDataTypeDefinition() {
    detail::requireLocalNode(*this);
    detail::requireAttributeNodeClass(*this, UA_ATTRIBUTEID_DATATYPEDEFINITION);
    // Moves the variant out of the temporary DataValue to avoid copying a possibly large
    // definition. The caller receives it undecoded, as a Variant.
    return std::move(detail::readNodeAttribute(owner(), id_.nodeId, UA_ATTRIBUTEID_DATATYPEDEFINITION).value);
}

namespace {
// The stack hands decoded entries over either as a typed array or as decoded ExtensionObjects.
template <typename Owner>
array<RolePermissionType> readPermissions(Owner &owner, const NodeId &node, UInt32 attributeId, const char *message) {
    DataValue dv = detail::readNodeAttribute(owner, node, attributeId);
    // A typed array can be taken over as it is. Anything else is handled as ExtensionObjects
    // below, where a length of zero yields an empty list.
    if (dv.value.isArray() && dv.value.isType<RolePermissionType>())
        return array<RolePermissionType>(
            span<const RolePermissionType>(dv.value.arrayData<RolePermissionType>(), dv.value.arrayLength()));
    const ExtensionObject *entries = dv.value.arrayData<ExtensionObject>();
    array<RolePermissionType> out;
    for (std::size_t i = 0; i < dv.value.arrayLength(); ++i) {
        // One entry of another type fails the whole read, so a caller does not mistake a shortened
        // list for the full set of permissions.
        if (!entries[i].isDecoded<RolePermissionType>()) throw StatusCodeException(detail::badTypeMismatch, message);
        out.append(entries[i].decoded<RolePermissionType>());
    }
    return out;
}
} // namespace

template <typename Owner>
array<RolePermissionType> Node<Owner>::readRolePermissions() {
    // Only locality is checked, since role permissions are not tied to a node class.
    detail::requireLocalNode(*this);
    return readPermissions(owner(), id_.nodeId, UA_ATTRIBUTEID_ROLEPERMISSIONS, "RolePermissions entry has wrong type");
}

template <typename Owner>
array<RolePermissionType> Node<Owner>::readUserRolePermissions() {
    detail::requireLocalNode(*this);
    return readPermissions(owner(), id_.nodeId, UA_ATTRIBUTEID_USERROLEPERMISSIONS,
                           "UserRolePermissions entry has wrong type");
}

// Sent as a typed array, which travels as the same ExtensionObjects and is what a server in process accepts.
template <typename Owner>
void Node<Owner>::writeRolePermissions(span<const RolePermissionType> permissions) {
    detail::requireLocalNode(*this);
    Variant v;
    v.setArrayCopy(permissions.data(), permissions.size(), RolePermissionType::dataType());
    detail::writeNodeAttribute(owner(), id_.nodeId, UA_ATTRIBUTEID_ROLEPERMISSIONS, std::move(v));
}

// Returns the DataValue with any status that is not bad. A bad status or a missing value arrives
// as an exception from readNodeAttribute(), not inside the result.
template <typename Owner>
DataValue Node<Owner>::readDataValue() {
    detail::requireLocalNode(*this);
    detail::requireAttributeNodeClass(*this, UA_ATTRIBUTEID_VALUE);
    return detail::readNodeAttribute(owner(), id_.nodeId, UA_ATTRIBUTEID_VALUE);
}

// Builds the WriteValue itself because writeNodeAttribute() accepts only a Variant, and the status
// and timestamps of the caller's DataValue would be lost on that route.
template <typename Owner>
void Node<Owner>::writeDataValue(const DataValue &value) {
    detail::requireLocalNode(*this);
    detail::requireAttributeNodeClass(*this, UA_ATTRIBUTEID_VALUE);
    WriteValue wv;
    detail::copyStackInto(&wv.nodeId, static_cast<const UA_NodeId *>(&id_.nodeId), NodeId::dataType());
    wv.attributeId = UA_ATTRIBUTEID_VALUE;
    // A deep copy, since the caller keeps its value; the bitwise transfer in writeAttribute()
    // works only because that function owns its source.
    detail::copyStackInto(&wv.value, value.raw(), &UA_TYPES[UA_TYPES_DATAVALUE]);
    owner().write(wv);
}

template <typename Owner>
array<UInt32> Node<Owner>::readArrayDimensions() {
    detail::requireLocalNode(*this);
    detail::requireAttributeNodeClass(*this, UA_ATTRIBUTEID_ARRAYDIMENSIONS);
    return detail::readNodeAttributeAs<array<UInt32>>(owner(), id_.nodeId, UA_ATTRIBUTEID_ARRAYDIMENSIONS);
}

template <typename Owner>
void Node<Owner>::writeArrayDimensions(span<const UInt32> dimensions) {
    detail::requireLocalNode(*this);
    detail::requireAttributeNodeClass(*this, UA_ATTRIBUTEID_ARRAYDIMENSIONS);
    Variant v;
    v.setArrayCopy(dimensions.data(), dimensions.size(), &UA_TYPES[UA_TYPES_UINT32]);
    detail::writeNodeAttribute(owner(), id_.nodeId, UA_ATTRIBUTEID_ARRAYDIMENSIONS, std::move(v));
}

// Generates the members for both owners here, since their definitions are not visible to code that
// includes only the header.
template class Node<Client>;
template class Node<Server>;

// ---- Client members for handles and methods ----

Node<Client> Client::node(const ExpandedNodeId &id) {
    // Nothing is sent to the server, so a node id that does not exist is noticed only at the first
    // operation on the handle. The third argument is spelled out as a typed empty pointer because
    // three plain nullptr arguments would fit both Node constructors and make the call ambiguous.
    return Node<Client>(std::make_shared<Node<Client>::Impl>(this), ExpandedNodeId(id), std::unique_ptr<NodeClass>(),
                        nullptr, nullptr);
}

Node<Client> Client::node(const NodeId &id) { return node(ExpandedNodeId(id)); }

Node<Server> Server::node(const ExpandedNodeId &id) {
    return Node<Server>(std::make_shared<Node<Server>::Impl>(this), ExpandedNodeId(id), std::unique_ptr<NodeClass>(),
                        nullptr, nullptr);
}

Node<Server> Server::node(const NodeId &id) { return node(ExpandedNodeId(id)); }

// For callers that already know the class or the name, for example from a browse. The values go
// straight into the caches and are returned later without asking the server, so they must be
// correct for this id; a null pointer means unknown and leads to a read on demand.
Node<Client> Client::node(const ExpandedNodeId &id, std::unique_ptr<NodeClass> nodeClass,
                          std::unique_ptr<QualifiedName> browseName) {
    return Node<Client>(std::make_shared<Node<Client>::Impl>(this), ExpandedNodeId(id), std::move(nodeClass),
                        std::move(browseName), nullptr);
}

} // namespace zenk
