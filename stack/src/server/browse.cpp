// Browse, BrowseNext, TranslateBrowsePathsToNodeIds, RegisterNodes and UnregisterNodes.
#include "server/server_internal.hpp"

#include <cstring>
#include <deque>
#include <set>

using namespace ua::server;

namespace {

// Holds borrowed pointers into the source node's reference lists and copies nothing. A match is
// only usable while that node's references stay unchanged, so the functions here consume matches
// before they return.
struct RefMatch {
    const UA_NodeId *refType;
    bool isForward;
    const UA_ExpandedNodeId *target;
};

// A null filter selects every reference type. Equality is tested before the subtype lookup, so an
// exact match needs no walk through the type hierarchy. For example, a HasComponent reference
// passes a HierarchicalReferences filter only when includeSubtypes is set.
bool refTypeMatches(UA_Server *server, const UA_NodeId &kind, const UA_NodeId &filter, bool includeSubtypes) {
    if (UA_NodeId_isNull(&filter)) return true;
    if (NodeIdEq()(kind, filter)) return true;
    return includeSubtypes && isSubtypeOf(server, kind, filter);
}

// The admin session bypasses both checks. Other sessions need permission bit 0x1 on the node, and
// then the consent of the allowBrowseNode callback if one is configured; with no callback the
// permission bit alone decides.
bool browsable(UA_Server *server, Session *session, const Node *target) {
    if (session->admin) return true;
    if (!(sessionPermissions(server, session, target) & 0x1)) return false;
    UA_AccessControl &ac = server->config.accessControl;
    return !ac.allowBrowseNode ||
           ac.allowBrowseNode(server, &ac, &session->sessionId, session->context, &target->nodeId, target->context);
}

// The node to browse when the description is valid and the session may browse it.
UA_StatusCode browseTarget(UA_Server *server, Session *session, const UA_BrowseDescription &bd, const Node **out) {
    Node *node = server->nodes.get(bd.nodeId);
    if (!node) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    // The enum runs forward 0, inverse 1, both 2, so a value of 3 or more from the wire is refused
    // here. walk relies on this, since it only tests for forward and inverse and would treat any
    // other value as both.
    if (bd.browseDirection > UA_BROWSEDIRECTION_BOTH) return UA_STATUSCODE_BADBROWSEDIRECTIONINVALID;
    // A null reference type means no filter and needs no lookup. Any other id must name an
    // existing node of class ReferenceType, otherwise the whole browse fails instead of returning
    // an empty list.
    if (!UA_NodeId_isNull(&bd.referenceTypeId)) {
        Node *rt = server->nodes.get(bd.referenceTypeId);
        if (!rt || rt->nodeClass != UA_NODECLASS_REFERENCETYPE) return UA_STATUSCODE_BADREFERENCETYPEIDINVALID;
    }
    // A node the session may not browse gets the same status as one that does not exist, so the
    // answer does not reveal that it is there.
    if (!browsable(server, session, node)) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    *out = node;
    return UA_STATUSCODE_GOOD;
}

// Calls f(kind, slot) for each reference of the node that the description selects, in node order, from the
// position (kindSeq, targetSeq) on, until f returns false. f must not change the node.
template <typename F>
void walk(UA_Server *server, Session *session, const Node *node, const UA_BrowseDescription &bd, uint64_t kindSeq,
          uint64_t targetSeq, F &&f) {
    // Skipping by sequence number relies on kinds being stored in ascending seq. Positions are
    // sequence numbers rather than indexes, so a saved position keeps its meaning when entries
    // before it disappear between two pages.
    for (auto &k : node->references) {
        if (k.seq < kindSeq) continue;
        if (bd.browseDirection == UA_BROWSEDIRECTION_FORWARD && k.isInverse) continue;
        if (bd.browseDirection == UA_BROWSEDIRECTION_INVERSE && !k.isInverse) continue;
        if (!refTypeMatches(server, k.referenceTypeId, bd.referenceTypeId, bd.includeSubtypes)) continue;
        const auto &slots = k.targets.slots();
        // Only the kind where the last page stopped resumes in the middle; later kinds start at
        // slot 0. With position (3, 7), kinds 1 and 2 are skipped, kind 3 starts at the lower
        // bound for 7, and kind 5 is read from its beginning. If kind 3 is gone by then, the walk
        // simply goes on with kind 5.
        for (size_t i = k.seq == kindSeq ? k.targets.lowerBound(targetSeq) : 0; i < slots.size(); i++) {
            const TargetList::Entry &e = slots[i];
            // The slot array can contain entries that are no longer live; they keep their place
            // but must not be reported.
            if (!e.live) continue;
            // The class mask and the access check need the target node itself, so they apply to
            // local targets only. References to other servers are passed to f without them.
            if (UA_ExpandedNodeId_isLocal(&e.target)) {
                Node *target = server->nodes.get(e.target.nodeId);
                // A local reference whose target node is not in the store is left out silently.
                if (!target) continue;
                // A mask of 0 accepts every class. Otherwise the node class values are single
                // bits: mask 3 accepts Object (1) and Variable (2) but drops Method (4).
                if (bd.nodeClassMask != 0 && !(bd.nodeClassMask & static_cast<UA_UInt32>(target->nodeClass))) continue;
                if (!browsable(server, session, target)) continue;
            }
            // Returning false ends the whole walk, not just the current reference kind.
            if (!f(k, e)) return;
        }
    }
}

// Every reference of the node the description selects, in node order.
UA_StatusCode collect(UA_Server *server, Session *session, const UA_BrowseDescription &bd, std::vector<RefMatch> &out) {
    const Node *node = nullptr;
    UA_StatusCode res = browseTarget(server, session, bd, &node);
    if (res != UA_STATUSCODE_GOOD) return res;
    // Starts at position (0, 0) and never stops early, so neither a page limit nor
    // maxReferencesPerNode applies. The collected pointers refer into the node and are valid only
    // while the caller keeps the address space unchanged.
    walk(server, session, node, bd, 0, 0, [&](const ReferenceKind &k, const TargetList::Entry &e) {
        out.push_back({&k.referenceTypeId, !k.isInverse, &e.target});
        return true;
    });
    return UA_STATUSCODE_GOOD;
}

// Fills one zero-initialised description with deep copies. After the first failed copy the later
// copies are skipped, and what was already copied stays in rd, to be freed together with the
// result that owns it.
UA_StatusCode describe(UA_Server *server, const RefMatch &m, UA_UInt32 mask, UA_ReferenceDescription *rd) {
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    if (res == UA_STATUSCODE_GOOD && (mask & UA_BROWSERESULTMASK_REFERENCETYPEID))
        res = UA_NodeId_copy(m.refType, &rd->referenceTypeId);
    if (mask & UA_BROWSERESULTMASK_ISFORWARD) rd->isForward = m.isForward;
    // The target id is copied whatever the mask says.
    if (res == UA_STATUSCODE_GOOD) res = UA_ExpandedNodeId_copy(m.target, &rd->nodeId);
    // For a target on another server, the remaining fields cannot be read from the local store and
    // stay empty. The same holds below when the local target is missing.
    if (!UA_ExpandedNodeId_isLocal(m.target)) return res;
    Node *t = server->nodes.get(m.target->nodeId);
    if (!t) return res;
    if (mask & UA_BROWSERESULTMASK_NODECLASS) rd->nodeClass = t->nodeClass;
    if (res == UA_STATUSCODE_GOOD && (mask & UA_BROWSERESULTMASK_BROWSENAME))
        res = UA_QualifiedName_copy(&t->browseName, &rd->browseName);
    if (res == UA_STATUSCODE_GOOD && (mask & UA_BROWSERESULTMASK_DISPLAYNAME))
        res = UA_LocalizedText_copy(&t->displayName, &rd->displayName);
    // Only objects and variables carry a type definition. If the node has none, the field stays a
    // null id and the description still succeeds.
    if ((mask & UA_BROWSERESULTMASK_TYPEDEFINITION) &&
        (t->nodeClass == UA_NODECLASS_OBJECT || t->nodeClass == UA_NODECLASS_VARIABLE))
        if (const UA_NodeId *td = typeDefinitionOf(t); td && res == UA_STATUSCODE_GOOD)
            res = UA_NodeId_copy(td, &rd->typeDefinition.nodeId);
    return res;
}

// Fills the result with the references from the position on; leaves a continuation point at the first
// reference past the page. The work grows with the page, not with the node's references.
void page(UA_Server *server, Session *session, const UA_BrowseDescription &bd, UA_UInt32 maxReferences,
          uint64_t kindSeq, uint64_t targetSeq, UA_BrowseResult *result) {
    const Node *node = nullptr;
    result->statusCode = browseTarget(server, session, bd, &node);
    if (result->statusCode != UA_STATUSCODE_GOOD) return;
    UA_UInt32 cap = server->config.maxReferencesPerNode;
    UA_UInt32 limit = maxReferences;
    // A zero on either side means no limit from that side. With a cap of 100, requests for 0 or
    // 500 both give 100 and a request for 50 stays 50; with no cap, a request for 0 returns
    // everything in one page.
    if (cap && (limit == 0 || limit > cap)) limit = cap;
    std::vector<RefMatch> found;
    bool more = false;
    uint64_t nextKind = 0, nextTarget = 0;
    walk(server, session, node, bd, kindSeq, targetSeq, [&](const ReferenceKind &k, const TargetList::Entry &e) {
        // The page is known to be incomplete only when one more matching reference turns up after
        // it is full. With limit 2, a node with 2 matches yields no continuation point, while one
        // with 5 gives pages of 2, 2 and 1. The extra reference is not returned now; its position
        // becomes the start of the next page.
        if (limit && found.size() == limit) {
            more = true;
            nextKind = k.seq;
            nextTarget = e.seq;
            return false;
        }
        found.push_back({&k.referenceTypeId, !k.isInverse, &e.target});
        return true;
    });
    size_t n = found.size();
    if (n > 0) {
        result->references =
            static_cast<UA_ReferenceDescription *>(UA_Array_new(n, &UA_TYPES[UA_TYPES_REFERENCEDESCRIPTION]));
        if (!result->references) {
            result->statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
            return;
        }
        // The size is set before the elements are filled, so that a failure halfway leaves an
        // array that can be cleared completely, including the elements already described.
        result->referencesSize = n;
        for (size_t i = 0; i < n; i++)
            if (describe(server, found[i], bd.resultMask, &result->references[i]) != UA_STATUSCODE_GOOD) {
                result->statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
                return;
            }
    } else {
        // The sentinel marks an empty array, as distinct from a null pointer that means no array.
        // It must not be dereferenced or passed to plain free.
        result->references = static_cast<UA_ReferenceDescription *>(UA_EMPTY_ARRAY_SENTINEL);
    }
    if (!more) return;
    // When the session has no room for another point, the page just built is thrown away and the
    // operation fails, because the client would have no way to fetch the rest.
    if (session->continuationPoints.size() >= session->maxContinuationPoints) {
        UA_Array_delete(result->references, result->referencesSize, &UA_TYPES[UA_TYPES_REFERENCEDESCRIPTION]);
        result->references = nullptr;
        result->referencesSize = 0;
        result->statusCode = UA_STATUSCODE_BADNOCONTINUATIONPOINTS;
        return;
    }
    ContinuationPoint cp;
    // The description must be a deep copy, since the request that bd belongs to may be gone when
    // the next page is asked for. If the buffer allocation fails after the copy, clearing the
    // description keeps it from leaking.
    if (UA_BrowseDescription_copy(&bd, &cp.description) != UA_STATUSCODE_GOOD ||
        UA_ByteString_allocBuffer(&result->continuationPoint, 16) != UA_STATUSCODE_GOOD) {
        UA_BrowseDescription_clear(&cp.description);
        result->statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    // The client receives a random 16-byte token, and the same bytes form the map key. The
    // position itself stays on the server and is never sent.
    UA_Guid g = UA_Guid_random();
    std::memcpy(result->continuationPoint.data, &g, 16);
    // The requested value is kept, not the computed limit, so the configured cap is applied afresh
    // to each page.
    cp.maxReferences = maxReferences;
    cp.kindSeq = nextKind;
    cp.targetSeq = nextTarget;
    std::string key(reinterpret_cast<const char *>(result->continuationPoint.data), 16);
    // The map entry takes over the copied description, which is why it is not cleared here.
    // browseNextWithContinuation clears it when the point is used or released.
    session->continuationPoints[key] = cp;
}

// Both the namespace index and the text must match, so the same name in two namespaces counts as
// two different names.
bool nameMatches(const UA_QualifiedName &a, const UA_QualifiedName &b) {
    return a.namespaceIndex == b.namespaceIndex && UA_String_equal(&a.name, &b.name);
}

} // namespace

namespace ua::server {

void browseWithContinuation(UA_Server *server, Session *session, UA_UInt32 maxReferences,
                            const UA_BrowseDescription &bd, UA_BrowseResult *result) {
    page(server, session, bd, maxReferences, 0, 0, result);
}

// Looks the token up in this session's own map, so a token handed out to another session, or one
// of the wrong length, is simply not found. For a valid token it either continues the browse
// through page or only frees the stored state.
void browseNextWithContinuation(UA_Server *server, Session *session, bool release, const UA_ByteString &cpBytes,
                                UA_BrowseResult *result) {
    std::string key(reinterpret_cast<const char *>(cpBytes.data), cpBytes.length);
    auto it = session->continuationPoints.find(key);
    if (it == session->continuationPoints.end()) {
        result->statusCode = UA_STATUSCODE_BADCONTINUATIONPOINTINVALID;
        return;
    }
    ContinuationPoint cp = it->second;
    // The entry is removed before the next page is built. This makes each token single-use and
    // frees its slot, so page can store the follow-up point even if the session was at its limit;
    // with a maximum of 1, paging would otherwise fail at the second page.
    session->continuationPoints.erase(it);
    // page repeats the checks on the node, so a node deleted or forbidden since the last page
    // gives a bad status here. On release the result stays as the caller initialised it, without
    // references.
    if (!release) page(server, session, cp.description, cp.maxReferences, cp.kindSeq, cp.targetSeq, result);
    UA_BrowseDescription_clear(&cp.description);
}

// Follows the path one element at a time. current holds the distinct local nodes reached so far,
// and each element replaces it with the matching targets of those nodes. Several nodes can match
// the same name, so one path can return several targets.
void translateBrowsePath(UA_Server *server, Session *session, const UA_BrowsePath &path, UA_BrowsePathResult *result) {
    const UA_RelativePath &rp = path.relativePath;
    if (rp.elementsSize == 0) {
        result->statusCode = UA_STATUSCODE_BADNOTHINGTODO;
        return;
    }
    // All names are checked before any node is looked up, so an empty name in the last element
    // rejects the path even if an earlier element would not have matched.
    for (size_t i = 0; i < rp.elementsSize; i++)
        if (rp.elements[i].targetName.name.length == 0) {
            result->statusCode = UA_STATUSCODE_BADBROWSENAMEINVALID;
            return;
        }
    Node *start = server->nodes.get(path.startingNode);
    if (!start) {
        result->statusCode = UA_STATUSCODE_BADNODEIDUNKNOWN;
        return;
    }
    std::vector<const Node *> current{start};
    // The ids are plain copies that share memory with the node's references. They must not be
    // cleared, and are deep-copied into the result further down.
    std::vector<std::pair<UA_ExpandedNodeId, UA_UInt32>> remote; // targets on other servers, with the index reached
    for (size_t i = 0; i < rp.elementsSize && !current.empty(); i++) {
        const UA_RelativePathElement &el = rp.elements[i];
        std::vector<const Node *> next;
        // Created anew for each element: a node reached over two references at one level is kept
        // once, but it may appear again at a later level, as in a path that runs through a cycle.
        std::set<const Node *> seen;
        for (const Node *n : current) {
            for (auto &k : n->references) {
                if (k.isInverse != el.isInverse) continue;
                if (!refTypeMatches(server, k.referenceTypeId, el.referenceTypeId, el.includeSubtypes)) continue;
                for (auto &t : k.targets) {
                    if (!UA_ExpandedNodeId_isLocal(&t)) {
                        // The search cannot go on inside another server, so the target is set
                        // aside with the index of the element that led to it and does not take
                        // part in the next level.
                        remote.emplace_back(t, static_cast<UA_UInt32>(i));
                        continue;
                    }
                    const Node *tn = server->nodes.get(t.nodeId);
                    if (!tn || !nameMatches(tn->browseName, el.targetName) || seen.count(tn)) continue;
                    if (!session->admin && !(sessionPermissions(server, session, tn) & 0x1)) continue;
                    seen.insert(tn);
                    next.push_back(tn);
                }
            }
        }
        current.swap(next);
    }
    // current now contains only nodes that matched the last element, or nothing if some level had
    // no match. Targets on other servers still count in that case, so BadNoMatch requires both
    // lists to be empty.
    size_t count = current.size() + remote.size();
    if (count == 0) {
        result->statusCode = UA_STATUSCODE_BADNOMATCH;
        return;
    }
    result->targets = static_cast<UA_BrowsePathTarget *>(UA_Array_new(count, &UA_TYPES[UA_TYPES_BROWSEPATHTARGET]));
    if (!result->targets) {
        result->statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    result->targetsSize = count;
    size_t i = 0;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    for (const Node *n : current) {
        if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&n->nodeId, &result->targets[i].targetId.nodeId);
        // The maximum value signals that the path was resolved completely. The index advances even
        // after a failed copy, so that each slot gets its remaining index.
        result->targets[i++].remainingPathIndex = UA_UINT32_MAX;
    }
    for (auto &r : remote) {
        if (res == UA_STATUSCODE_GOOD) res = UA_ExpandedNodeId_copy(&r.first, &result->targets[i].targetId);
        // This is the first element not yet processed. If element 0 of a three-element path led to
        // another server, the value is 1, and the client continues there with elements 1 and 2.
        result->targets[i++].remainingPathIndex = r.second + 1;
    }
    result->statusCode = res == UA_STATUSCODE_GOOD ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
}

} // namespace ua::server

namespace {

// Problems with the request as a whole go into serviceResult and leave no results. Once the array
// exists, each node has its own status and a failing one does not stop the others.
void serviceBrowse(UA_Server *server, Session *session, const void *req, void *resp) {
    auto *request = static_cast<const UA_BrowseRequest *>(req);
    auto *response = static_cast<UA_BrowseResponse *>(resp);
    if (request->nodesToBrowseSize == 0) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return;
    }
    // A configured maximum of 0 means no limit. The check comes before the allocation, so an
    // oversized request costs no memory for results.
    if (server->config.maxNodesPerBrowse && request->nodesToBrowseSize > server->config.maxNodesPerBrowse) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return;
    }
    if (!UA_NodeId_isNull(&request->view.viewId)) {
        Node *v = server->nodes.get(request->view.viewId);
        if (!v || v->nodeClass != UA_NODECLASS_VIEW) {
            response->responseHeader.serviceResult = UA_STATUSCODE_BADVIEWIDUNKNOWN;
            return;
        }
    }
    response->results =
        static_cast<UA_BrowseResult *>(UA_Array_new(request->nodesToBrowseSize, &UA_TYPES[UA_TYPES_BROWSERESULT]));
    if (!response->results) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    response->resultsSize = request->nodesToBrowseSize;
    // All nodes of the request draw on the same store of continuation points. If a session may
    // hold 2, has none open, and browses 3 nodes that each exceed the page, the first two get a
    // point and the third gets BadNoContinuationPoints.
    for (size_t i = 0; i < request->nodesToBrowseSize; i++)
        browseWithContinuation(server, session, request->requestedMaxReferencesPerNode, request->nodesToBrowse[i],
                               &response->results[i]);
}

void serviceBrowseNext(UA_Server *server, Session *session, const void *req, void *resp) {
    auto *request = static_cast<const UA_BrowseNextRequest *>(req);
    auto *response = static_cast<UA_BrowseNextResponse *>(resp);
    if (request->continuationPointsSize == 0) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return;
    }
    // Continuation points are counted against the same limit as nodes in Browse.
    if (server->config.maxNodesPerBrowse && request->continuationPointsSize > server->config.maxNodesPerBrowse) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return;
    }
    response->results =
        static_cast<UA_BrowseResult *>(UA_Array_new(request->continuationPointsSize, &UA_TYPES[UA_TYPES_BROWSERESULT]));
    if (!response->results) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    response->resultsSize = request->continuationPointsSize;
    // The release flag covers the whole request: either every listed point is freed or every one
    // is continued. Listing the same token twice makes the second occurrence invalid, since the
    // first use removes it.
    for (size_t i = 0; i < request->continuationPointsSize; i++)
        browseNextWithContinuation(server, session, request->releaseContinuationPoints, request->continuationPoints[i],
                                   &response->results[i]);
}

// Each path is resolved independently and reports into the result with the same index, so the
// order of the results matches the request.
void serviceTranslate(UA_Server *server, Session *session, const void *req, void *resp) {
    auto *request = static_cast<const UA_TranslateBrowsePathsToNodeIdsRequest *>(req);
    auto *response = static_cast<UA_TranslateBrowsePathsToNodeIdsResponse *>(resp);
    if (request->browsePathsSize == 0) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return;
    }
    if (server->config.maxNodesPerTranslateBrowsePathsToNodeIds &&
        request->browsePathsSize > server->config.maxNodesPerTranslateBrowsePathsToNodeIds) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return;
    }
    response->results = static_cast<UA_BrowsePathResult *>(
        UA_Array_new(request->browsePathsSize, &UA_TYPES[UA_TYPES_BROWSEPATHRESULT]));
    if (!response->results) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    response->resultsSize = request->browsePathsSize;
    for (size_t i = 0; i < request->browsePathsSize; i++)
        translateBrowsePath(server, session, request->browsePaths[i], &response->results[i]);
}

// Returns a deep copy of the requested ids in the same order. The ids are not looked up, and
// nothing is recorded in the session, so there is no registration state to maintain.
void serviceRegisterNodes(UA_Server *server, Session *, const void *req, void *resp) {
    auto *request = static_cast<const UA_RegisterNodesRequest *>(req);
    auto *response = static_cast<UA_RegisterNodesResponse *>(resp);
    if (request->nodesToRegisterSize == 0) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return;
    }
    if (server->config.maxNodesPerRegisterNodes &&
        request->nodesToRegisterSize > server->config.maxNodesPerRegisterNodes) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return;
    }
    void *ids = nullptr;
    response->responseHeader.serviceResult =
        UA_Array_copy(request->nodesToRegister, request->nodesToRegisterSize, &ids, &UA_TYPES[UA_TYPES_NODEID]);
    // The array and its size are set only after a successful copy, so a failed response does not
    // carry a size without data.
    if (response->responseHeader.serviceResult == UA_STATUSCODE_GOOD) {
        response->registeredNodeIds = static_cast<UA_NodeId *>(ids);
        response->registeredNodeIdsSize = request->nodesToRegisterSize;
    }
}

// Only the number of ids is checked, against the limit shared with RegisterNodes. As registering
// stores nothing, there is nothing to undo, and on success serviceResult is left as it was.
void serviceUnregisterNodes(UA_Server *server, Session *, const void *req, void *resp) {
    auto *request = static_cast<const UA_UnregisterNodesRequest *>(req);
    auto *response = static_cast<UA_UnregisterNodesResponse *>(resp);
    if (request->nodesToUnregisterSize == 0)
        response->responseHeader.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
    else if (server->config.maxNodesPerRegisterNodes &&
             request->nodesToUnregisterSize > server->config.maxNodesPerRegisterNodes)
        response->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
}

} // namespace

namespace ua::server {

// Ties each request type to its response type and handler. The handlers cast their void pointers
// without a check, so the two types listed here must be the ones the handler casts to.
void registerViewServices(UA_Server *server) {
    registerService(server, {&UA_TYPES[UA_TYPES_BROWSEREQUEST], &UA_TYPES[UA_TYPES_BROWSERESPONSE], serviceBrowse});
    registerService(server,
                    {&UA_TYPES[UA_TYPES_BROWSENEXTREQUEST], &UA_TYPES[UA_TYPES_BROWSENEXTRESPONSE], serviceBrowseNext});
    registerService(server, {&UA_TYPES[UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSREQUEST],
                             &UA_TYPES[UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE], serviceTranslate});
    registerService(server, {&UA_TYPES[UA_TYPES_REGISTERNODESREQUEST], &UA_TYPES[UA_TYPES_REGISTERNODESRESPONSE],
                             serviceRegisterNodes});
    registerService(server, {&UA_TYPES[UA_TYPES_UNREGISTERNODESREQUEST], &UA_TYPES[UA_TYPES_UNREGISTERNODESRESPONSE],
                             serviceUnregisterNodes});
}

} // namespace ua::server

extern "C" {

// Runs as the admin session, so access checks are skipped. A continuation point it returns is
// stored in that session and can only be continued through UA_Server_browseNext, not by a client.
// The caller owns the result and must clear it.
UA_BrowseResult UA_Server_browse(UA_Server *server, UA_UInt32 maxReferences, const UA_BrowseDescription *bd) {
    UA_BrowseResult r{};
    if (!server || !bd) {
        r.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return r;
    }
    Lock lock(server);
    browseWithContinuation(server, &server->adminSession, maxReferences, *bd, &r);
    return r;
}

UA_BrowseResult UA_Server_browseNext(UA_Server *server, UA_Boolean releaseContinuationPoint,
                                     const UA_ByteString *continuationPoint) {
    UA_BrowseResult r{};
    if (!server || !continuationPoint) {
        r.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return r;
    }
    // The lock is taken after the argument check because it needs a valid server. It is held for
    // the whole step, since page works on pointers into the address space.
    Lock lock(server);
    browseNextWithContinuation(server, &server->adminSession, releaseContinuationPoint, *continuationPoint, &r);
    return r;
}

// Breadth-first search that applies the same description to each node it reaches. Targets rejected
// by the class mask or type filter are neither returned nor searched further. The outputs are
// written only on success.
UA_StatusCode UA_Server_browseRecursive(UA_Server *server, const UA_BrowseDescription *bd, size_t *resultsSize,
                                        UA_ExpandedNodeId **results) {
    if (!server || !bd || !resultsSize || !results) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    std::vector<UA_ExpandedNodeId> found;
    // Ensures that each node is reported and queued once, which also ends the search when
    // references form a cycle. The start node is not entered beforehand, so a cycle leading back
    // to it adds it to the results once.
    std::set<const Node *> seen;
    std::deque<UA_NodeId> queue{bd->nodeId};
    // A shallow copy whose nodeId is replaced in each round. It and the queued ids borrow memory
    // from the caller's description and from the nodes, so none of them is cleared and the lock
    // must be held until the final array copy.
    UA_BrowseDescription d = *bd;
    bool first = true;
    while (!queue.empty()) {
        d.nodeId = queue.front();
        queue.pop_front();
        std::vector<RefMatch> refs;
        UA_StatusCode res = collect(server, &server->adminSession, d, refs);
        if (res != UA_STATUSCODE_GOOD) {
            // Only a failure on the start node is reported to the caller. A later node that cannot
            // be browsed stays in the results and just contributes no targets.
            if (first) return res;
            continue;
        }
        first = false;
        for (auto &m : refs) {
            if (!UA_ExpandedNodeId_isLocal(m.target)) continue;
            const Node *t = server->nodes.get(m.target->nodeId);
            if (!t || !seen.insert(t).second) continue;
            found.push_back(*m.target);
            queue.push_back(t->nodeId);
        }
    }
    void *arr = nullptr;
    UA_StatusCode res = UA_Array_copy(found.data(), found.size(), &arr, &UA_TYPES[UA_TYPES_EXPANDEDNODEID]);
    if (res != UA_STATUSCODE_GOOD) return res;
    *results = static_cast<UA_ExpandedNodeId *>(arr);
    *resultsSize = found.size();
    return UA_STATUSCODE_GOOD;
}

UA_BrowsePathResult UA_Server_translateBrowsePathToNodeIds(UA_Server *server, const UA_BrowsePath *browsePath) {
    UA_BrowsePathResult r{};
    if (!server || !browsePath) {
        r.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return r;
    }
    Lock lock(server);
    translateBrowsePath(server, &server->adminSession, *browsePath, &r);
    return r;
}

// Turns a list of names into a full browse path in which each step follows forward hierarchical
// references, subtypes included, so Organizes and HasComponent both match. An empty list passes
// the argument check and comes back as BadNothingToDo from translateBrowsePath.
UA_BrowsePathResult UA_Server_browseSimplifiedBrowsePath(UA_Server *server, const UA_NodeId origin,
                                                         size_t browsePathSize, const UA_QualifiedName *browsePath) {
    UA_BrowsePathResult r{};
    if (!server || (browsePathSize > 0 && !browsePath)) {
        r.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return r;
    }
    std::vector<UA_RelativePathElement> els(browsePathSize);
    for (size_t i = 0; i < browsePathSize; i++) {
        els[i].referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
        els[i].includeSubtypes = true;
        els[i].isInverse = false;
        // The element borrows the caller's string, as path borrows origin below. The vector frees
        // only its own storage, so the names still belong to the caller afterwards.
        els[i].targetName = browsePath[i];
    }
    UA_BrowsePath path{};
    path.startingNode = origin;
    path.relativePath.elementsSize = browsePathSize;
    path.relativePath.elements = els.data();
    Lock lock(server);
    translateBrowsePath(server, &server->adminSession, path, &r);
    return r;
}

// Reports every local reference of the node, of any type and in both directions; the callback's
// second argument tells whether the reference is inverse.
UA_StatusCode UA_Server_forEachChildNodeCall(UA_Server *server, UA_NodeId parentNodeId,
                                             UA_NodeIteratorCallback callback, void *handle) {
    if (!server || !callback) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // The references are copied while the lock is held, and the callbacks run after it is
    // released. A callback can therefore call the server's API or change the node's references
    // without disturbing this loop, but it may be given a target that has been deleted in the
    // meantime.
    std::vector<std::tuple<UA_NodeId, bool, UA_NodeId>> refs;
    {
        Lock lock(server);
        Node *n = server->nodes.get(parentNodeId);
        if (!n) return UA_STATUSCODE_BADNODEIDUNKNOWN;
        for (auto &k : n->references)
            for (auto &t : k.targets) {
                if (!UA_ExpandedNodeId_isLocal(&t)) continue;
                UA_NodeId target, type;
                UA_NodeId_copy(&t.nodeId, &target);
                UA_NodeId_copy(&k.referenceTypeId, &type);
                refs.emplace_back(target, static_cast<bool>(k.isInverse), type);
            }
    }
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    for (auto &r : refs) {
        // A bad status from the callback stops further calls, but the loop runs on because the
        // copied ids of the remaining entries still have to be cleared. Uncertain statuses neither
        // stop the calls nor reach the caller.
        if (res == UA_STATUSCODE_GOOD || !UA_StatusCode_isBad(res)) {
            UA_StatusCode cr = callback(std::get<0>(r), std::get<1>(r), std::get<2>(r), handle);
            if (UA_StatusCode_isBad(cr)) res = cr;
        }
        UA_NodeId_clear(&std::get<0>(r));
        UA_NodeId_clear(&std::get<2>(r));
    }
    return res;
}

} // extern "C"
