// Server events: the recipients, the notifiers above the source, the fields of an event instance, and
// delivery to the event items.
#include "server/subscriptions/state.hpp"

using namespace ua::server;

namespace ua::subscriptions {
namespace {

// The limit is tested before a node is expanded, so the targets of the last expanded node can
// still carry the list past it.
constexpr size_t kMaxNotifiers = 1000; // notifiers collected above one event source

// The admin session is a member of the server, so it is compared before the session map is
// searched. Null means no match, which emit reports as an invalid session id.
Session *sessionById(UA_Server *server, const UA_NodeId &id) {
    if (UA_NodeId_equal(&id, &server->adminSession.sessionId)) return &server->adminSession;
    auto it = server->sessions.find(id);
    return it == server->sessions.end() ? nullptr : it->second;
}

// The source node and every notifier above it over inverse HasEventSource / HasNotifier references,
// and the Server object.
std::vector<UA_NodeId> notifiersOf(UA_Server *server, const UA_NodeId &source) {
    // The list is both result and work queue: the loop walks it by index while push_back extends
    // it, since iterators would not survive a reallocation. The ids are shallow copies that share
    // memory with the nodes, so the list is good only while the caller holds the server lock.
    std::vector<UA_NodeId> out{source};
    const UA_NodeId hasEventSource = UA_NODEID_NUMERIC(0, UA_NS0ID_HASEVENTSOURCE);
    for (size_t i = 0; i < out.size() && out.size() < kMaxNotifiers; ++i) {
        Node *n = server->nodes.get(out[i]);
        if (!n) continue;
        for (const ReferenceKind &k : n->references) {
            // HasNotifier is a subtype of HasEventSource in the standard address space, so this
            // one test accepts both.
            if (!k.isInverse || !(UA_NodeId_equal(&k.referenceTypeId, &hasEventSource) ||
                                  isSubtypeOf(server, k.referenceTypeId, hasEventSource)))
                continue;
            for (const UA_ExpandedNodeId &t : k.targets) {
                bool seen = false;
                // Skipping ids already listed also ends the walk when notifiers refer to each
                // other in a circle.
                for (const UA_NodeId &o : out) seen |= UA_NodeId_equal(&o, &t.nodeId);
                if (!seen) out.push_back(t.nodeId);
            }
        }
    }
    UA_NodeId serverObject = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
    bool hasServer = false;
    for (const UA_NodeId &o : out) hasServer |= UA_NodeId_equal(&o, &serverObject);
    if (!hasServer) out.push_back(serverObject);
    return out;
}

// Copies the values of the instance's properties (and their children) into the event record.
void fieldsFromInstance(UA_Server *server, EventRecord &ev, const UA_NodeId &instance,
                        std::vector<UA_QualifiedName> &path, int depth) {
    // The instance itself is depth 0 and nodes down to depth 4 are expanded, so a path holds at
    // most five names. The same bound stops the recursion on circular references.
    Node *n = server->nodes.get(instance);
    if (!n || depth > 4) return;
    const UA_NodeId hierarchical = UA_NODEID_NUMERIC(0, UA_NS0ID_HIERARCHICALREFERENCES);
    for (const ReferenceKind &k : n->references) {
        if (k.isInverse || !(UA_NodeId_equal(&k.referenceTypeId, &hierarchical) ||
                             isSubtypeOf(server, k.referenceTypeId, hierarchical)))
            continue;
        for (const UA_ExpandedNodeId &t : k.targets) {
            Node *child = server->nodes.get(t.nodeId);
            if (!child) continue;
            // The path grows before the descent and shrinks after it, so a child B below A is
            // stored as A, B and the next sibling starts from the parent's path again. Children
            // that are not variables add no value but are still descended into.
            path.push_back(child->browseName);
            if (child->nodeClass == UA_NODECLASS_VARIABLE && child->value.hasValue)
                ev.set(path.data(), path.size(), child->value.value);
            fieldsFromInstance(server, ev, child->nodeId, path, depth + 1);
            path.pop_back();
        }
    }
}

} // namespace

UA_StatusCode emit(UA_Server *server, const UA_EventDescription &d, UA_ByteString *outEventId) {
    // Each narrower recipient needs the wider ones: a subscription id needs a session id, and an
    // item id needs both.
    if ((d.subscriptionId && !d.sessionId) || (d.monitoredItemId && (!d.sessionId || !d.subscriptionId)))
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Held until return, because the source node pointer and the borrowed notifier ids are used
    // right up to delivery.
    Lock lock(server);
    ServerState *st = ServerState::of(server);
    if (!st) return UA_STATUSCODE_BADINTERNALERROR;
    Node *source = server->nodes.get(d.sourceNode);
    if (!source) return UA_STATUSCODE_BADNODEIDUNKNOWN;
    const UA_NodeId baseEvent = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
    Node *type = server->nodes.get(d.eventType);
    if (!type || type->nodeClass != UA_NODECLASS_OBJECTTYPE ||
        (!UA_NodeId_equal(&d.eventType, &baseEvent) && !isSubtypeOf(server, d.eventType, baseEvent)))
        return UA_STATUSCODE_BADTYPEDEFINITIONINVALID;
    Engine::Recipients to;
    if (d.sessionId) {
        Session *s = sessionById(server, *d.sessionId);
        if (!s) return UA_STATUSCODE_BADSESSIONIDINVALID;
        to.session = s;
    }
    if (d.subscriptionId) to.subscriptionId = *d.subscriptionId;
    if (d.monitoredItemId) to.monitoredItemId = *d.monitoredItemId;

    try {
        // The record gets a callback for subtype tests, which leaves the address space lookup on
        // this side.
        EventRecord ev(d.eventType,
                       [server](const UA_NodeId &t, const UA_NodeId &super) { return isSubtypeOf(server, t, super); });
        if (d.eventInstance) {
            std::vector<UA_QualifiedName> path;
            // Instance values go in first, then the caller's fields, then the server's own, so the
            // order decides which value for a name is set last.
            fieldsFromInstance(server, ev, *d.eventInstance, path, 0);
            ev.setEventNode(*d.eventInstance);
        }
        if (d.eventFields) {
            for (size_t i = 0; i < d.eventFields->mapSize; ++i) {
                const UA_KeyValuePair &kv = d.eventFields->map[i];
                // "a/b" names a nested field.
                std::vector<UA_QualifiedName> path;
                // The path entries point into these strings, so the path is built only once the
                // list is complete; growing it later could move short strings. With "Limit/High"
                // the loop stores "Limit", and the rest after the last slash, "High", is added
                // below. All parts take the key's namespace index.
                std::vector<std::string> parts;
                std::string name(reinterpret_cast<const char *>(kv.key.name.data), kv.key.name.length);
                size_t start = 0;
                for (size_t pos; (pos = name.find('/', start)) != std::string::npos; start = pos + 1)
                    parts.push_back(name.substr(start, pos - start));
                parts.push_back(name.substr(start));
                for (auto &p : parts)
                    path.push_back(UA_QualifiedName{kv.key.namespaceIndex, UA_STRING(const_cast<char *>(p.c_str()))});
                // A rejected field ends the call before anything is delivered.
                UA_StatusCode rc = ev.set(path.data(), path.size(), kv.value);
                if (rc != UA_STATUSCODE_GOOD) return rc;
            }
        }
        UA_ByteString eventId;
        UA_StatusCode rc = makeEventId(eventId);
        if (rc != UA_STATUSCODE_GOOD) return rc;
        UA_DateTime now = UA_DateTime_now();
        ev.set("EventId", &eventId, &UA_TYPES[UA_TYPES_BYTESTRING]);
        ev.set("EventType", &d.eventType, &UA_TYPES[UA_TYPES_NODEID]);
        ev.set("SourceNode", &d.sourceNode, &UA_TYPES[UA_TYPES_NODEID]);
        // Borrowed from the source node, so it is not cleared here.
        UA_String sourceName = source->browseName.name;
        ev.set("SourceName", &sourceName, &UA_TYPES[UA_TYPES_STRING]);
        // A time supplied by the instance or the caller is kept; ReceiveTime is set to the current
        // time regardless.
        if (!ev.get("Time")) ev.set("Time", &now, &UA_TYPES[UA_TYPES_DATETIME]);
        ev.set("ReceiveTime", &now, &UA_TYPES[UA_TYPES_DATETIME]);
        ev.set("Message", &d.message, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        ev.set("Severity", &d.severity, &UA_TYPES[UA_TYPES_UINT16]);

        // Collected once, so the callback below only compares ids for each node the engine asks
        // about.
        std::vector<UA_NodeId> notifiers = notifiersOf(server, d.sourceNode);
        st->engine.emitEvent(
            [&](const UA_NodeId &n) {
                for (const UA_NodeId &o : notifiers)
                    if (UA_NodeId_equal(&o, &n)) return true;
                return false;
            },
            ev, to);
        if (outEventId) {
            // The caller's old content is freed first, so it must be initialised on entry. The new
            // id is then handed over without a copy and belongs to the caller.
            UA_ByteString_clear(outEventId);
            *outEventId = eventId;
        } else {
            UA_ByteString_clear(&eventId);
        }
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
}

} // namespace ua::subscriptions

using namespace ua::subscriptions;

extern "C" {

UA_StatusCode UA_Server_createEventEx(UA_Server *server, const UA_EventDescription *description,
                                      UA_ByteString *outEventId) {
    if (!server || !description) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return emit(server, *description, outEventId);
}

UA_StatusCode UA_Server_createEvent(UA_Server *server, const UA_NodeId sourceNode, const UA_NodeId eventType,
                                    UA_UInt16 severity, const UA_LocalizedText message,
                                    const UA_KeyValueMap *eventFields, const UA_NodeId *eventInstance,
                                    UA_ByteString *outEventId) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // The three null pointers leave session, subscription and item unset, so delivery is not
    // narrowed to a recipient.
    UA_EventDescription d{sourceNode,    eventType, severity, message, eventFields,
                          eventInstance, nullptr,   nullptr,  nullptr};
    return emit(server, d, outEventId);
}

} // extern "C"
