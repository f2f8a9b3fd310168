// Namespace 0: the embedded NodeSet2 document and the server's own variables in it.
#include "server/server_internal.hpp"
#include "server/subscriptions/services.hpp"

#include <cstring>
#include <vector>

// Loads the namespace 0 document linked into the program, then ties its nodes to live server
// state. loadNamespaceZero parses the document, opens browsing with grantBrowse, and uses
// setSource, setValue and setMethod to attach read callbacks, fixed values and method callbacks to
// nodes that must already be in the store. A later read enters one of the read functions, which
// picks its part by node context or numeric node id, deep-copies it from the server into the
// caller's UA_DataValue and sets hasValue only on success. The method callbacks resolve the
// calling session first and leave the work to the subscriptions module.
extern "C" const char ua_ns0_nodeset_begin[];
// Only the addresses of these two symbols matter: the end marks the byte after the document, so
// end minus begin is its length and no terminating zero is needed.
extern "C" const char ua_ns0_nodeset_end[];

using namespace ua::server;

namespace {

// Copies the namespace table anew on each read, so a namespace added after loading shows up
// without touching the node.
UA_StatusCode readNamespaces(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                             const UA_NumericRange *, UA_DataValue *value) {
    UA_StatusCode res = UA_Variant_setArrayCopy(&value->value, server->namespaces.data(), server->namespaces.size(),
                                                &UA_TYPES[UA_TYPES_STRING]);
    // hasValue follows the copy's result, so a failed copy returns its error together with a value
    // marked absent. The other read functions keep the same rule.
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

// The array has one element, the application URI of this server; the address of the single string
// serves as an array of length 1.
UA_StatusCode readServerArray(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                              const UA_NumericRange *, UA_DataValue *value) {
    UA_StatusCode res = UA_Variant_setArrayCopy(&value->value, &server->config.applicationDescription.applicationUri, 1,
                                                &UA_TYPES[UA_TYPES_STRING]);
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

// Maps the lifecycle state to the state that clients see. Any state other than started or
// stopping, a stopped server for instance, is reported as suspended.
UA_ServerState serverState(UA_Server *server) {
    // The state is loaded once, so the whole decision rests on one value even if it changes
    // meanwhile.
    switch (server->state.load()) {
    case UA_LIFECYCLESTATE_STARTED: return UA_SERVERSTATE_RUNNING;
    case UA_LIFECYCLESTATE_STOPPING: return UA_SERVERSTATE_SHUTDOWN;
    default: return UA_SERVERSTATE_SUSPENDED;
    }
}

// The ServerStatus structure and its parts; the node context says which.
enum StatusPart : uintptr_t { Whole = 1, StartTime, CurrentTime, State, Build, SecondsTillShutdown, ShutdownReason };

// Serves the ServerStatus structure and each of its members through one callback. setSource stored
// a StatusPart number in the node's context pointer; it is a tag and must never be dereferenced.
UA_StatusCode readStatus(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *nodeContext, UA_Boolean,
                         const UA_NumericRange *, UA_DataValue *value) {
    auto part = static_cast<StatusPart>(reinterpret_cast<uintptr_t>(nodeContext));
    UA_DateTime now = UA_DateTime_now();
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    switch (part) {
    case Whole: {
        // Value-initialisation leaves the seconds till shutdown at 0 and the shutdown reason
        // empty, which matches what the separate member nodes return below. The strings of
        // buildInfo still belong to the configuration, so st must not be cleared here: that would
        // free them under the configuration.
        UA_ServerStatusDataType st{};
        st.startTime = server->startTime;
        st.currentTime = now;
        st.state = serverState(server);
        st.buildInfo = server->config.buildInfo; // borrowed for the copy below
        res = UA_Variant_setScalarCopy(&value->value, &st, &UA_TYPES[UA_TYPES_SERVERSTATUSDATATYPE]);
        break;
    }
    case StartTime:
        res = UA_Variant_setScalarCopy(&value->value, &server->startTime, &UA_TYPES[UA_TYPES_DATETIME]);
        break;
    // now is a local variable, which works because the variant receives its own copy before the
    // function returns.
    case CurrentTime: res = UA_Variant_setScalarCopy(&value->value, &now, &UA_TYPES[UA_TYPES_DATETIME]); break;
    case State: {
        // Goes through serverState like the whole structure does, so both nodes map a given
        // lifecycle state alike.
        UA_ServerState s = serverState(server);
        res = UA_Variant_setScalarCopy(&value->value, &s, &UA_TYPES[UA_TYPES_SERVERSTATE]);
        break;
    }
    case Build:
        res = UA_Variant_setScalarCopy(&value->value, &server->config.buildInfo, &UA_TYPES[UA_TYPES_BUILDINFO]);
        break;
    case SecondsTillShutdown: {
        // A constant: no remaining time is tracked here, also while the state reads as shutdown.
        UA_UInt32 zero = 0;
        res = UA_Variant_setScalarCopy(&value->value, &zero, &UA_TYPES[UA_TYPES_UINT32]);
        break;
    }
    case ShutdownReason: {
        UA_LocalizedText empty{};
        res = UA_Variant_setScalarCopy(&value->value, &empty, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
        break;
    }
    }
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

// BuildInfo members by their position in the structure.
UA_StatusCode readBuildPart(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *nodeContext,
                            UA_Boolean, const UA_NumericRange *, UA_DataValue *value) {
    // A reference, not a copy: each case below deep-copies just the one member it returns.
    const UA_BuildInfo &b = server->config.buildInfo;
    UA_StatusCode res;
    // The context holds the number given in loadNamespaceZero, for example 4 for the software
    // version. The two lists must be changed together.
    switch (reinterpret_cast<uintptr_t>(nodeContext)) {
    case 1: res = UA_Variant_setScalarCopy(&value->value, &b.productUri, &UA_TYPES[UA_TYPES_STRING]); break;
    case 2: res = UA_Variant_setScalarCopy(&value->value, &b.manufacturerName, &UA_TYPES[UA_TYPES_STRING]); break;
    case 3: res = UA_Variant_setScalarCopy(&value->value, &b.productName, &UA_TYPES[UA_TYPES_STRING]); break;
    case 4: res = UA_Variant_setScalarCopy(&value->value, &b.softwareVersion, &UA_TYPES[UA_TYPES_STRING]); break;
    case 5: res = UA_Variant_setScalarCopy(&value->value, &b.buildNumber, &UA_TYPES[UA_TYPES_STRING]); break;
    // Position 6, the build date, arrives here, and so would any number without a case of its own.
    // It is the one member that is a DateTime and not a String.
    default: res = UA_Variant_setScalarCopy(&value->value, &b.buildDate, &UA_TYPES[UA_TYPES_DATETIME]); break;
    }
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

// Makes a namespace 0 variable answer from a callback instead of its stored value. An id that the
// loaded document lacks is skipped silently, so a reduced document still loads. The context is an
// integer packed into the pointer, which the callback gets back as nodeContext; callbacks that
// decide by node id leave it 0.
void setSource(UA_Server *server, UA_UInt32 id, UA_DataSource ds, uintptr_t context = 0) {
    Node *n = server->nodes.get(UA_NODEID_NUMERIC(0, id));
    if (!n) return;
    n->hasDataSource = true;
    n->dataSource = ds;
    n->context = reinterpret_cast<void *>(context);
    n->isDynamic = true;
}

// Stores a fixed value in a namespace 0 variable; v is copied, so the caller may pass a local.
// Like setSource it ignores an id that is not in the store.
void setValue(UA_Server *server, UA_UInt32 id, const void *v, const UA_DataType *type) {
    Node *n = server->nodes.get(UA_NODEID_NUMERIC(0, id));
    if (!n) return;
    // Frees the value that came with the document before it is overwritten. It also resets
    // hasValue, so if the copy below fails the node has no value rather than a stale one.
    UA_DataValue_clear(&n->value);
    if (UA_Variant_setScalarCopy(&n->value.value, v, type) == UA_STATUSCODE_GOOD) n->value.hasValue = true;
    // The copy has just put the scalar on the heap; this moves a small one, such as a Boolean or
    // Byte, into the node itself. It has to follow the change of the value.
    n->inlineValue();
}

// Limits and capabilities the configuration defines.
UA_StatusCode readLimit(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *nodeId, void *, UA_Boolean,
                        const UA_NumericRange *, UA_DataValue *value) {
    const UA_ServerConfig &c = server->config;
    // Stays 0 for the ids without a case. The four history limits registered with this callback
    // take that way and read as 0.
    UA_UInt32 v = 0;
    // All limits share one callback without context, so the numeric id of the node being read
    // selects the configuration field. This relies on the callback being set only on numeric ids,
    // as setSource does.
    switch (nodeId->identifier.numeric) {
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREAD: v = c.maxNodesPerRead; break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERWRITE: v = c.maxNodesPerWrite; break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERMETHODCALL: v = c.maxNodesPerMethodCall; break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERBROWSE: v = c.maxNodesPerBrowse; break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREGISTERNODES:
        v = c.maxNodesPerRegisterNodes;
        break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERTRANSLATEBROWSEPATHSTONODEIDS:
        v = c.maxNodesPerTranslateBrowsePathsToNodeIds;
        break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERNODEMANAGEMENT:
        v = c.maxNodesPerNodeManagement;
        break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXMONITOREDITEMSPERCALL:
        v = c.maxMonitoredItemsPerCall;
        break;
    default: break; // the history services have no limit of their own (0)
    }
    UA_StatusCode res = UA_Variant_setScalarCopy(&value->value, &v, &UA_TYPES[UA_TYPES_UINT32]);
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

// Profiles the server implements.
const char *const serverProfiles[] = {"http://opcfoundation.org/UA-Profile/Server/StandardUA2017"};
// Locales of the server's texts.
const char *const serverLocales[] = {"en"};

// Fills the variant with an array of strings made from C literals; the caller sets hasValue from
// the returned status.
UA_StatusCode setStrings(UA_DataValue *value, const char *const *items, size_t count) {
    std::vector<UA_String> list;
    // UA_STRING only wraps the literal's pointer, so the list owns no text and needs no clearing.
    // The const_cast serves its parameter type; nothing writes through the pointer.
    for (size_t i = 0; i < count; i++) list.push_back(UA_STRING(const_cast<char *>(items[i])));
    UA_StatusCode res = UA_Variant_setArrayCopy(&value->value, list.data(), list.size(), &UA_TYPES[UA_TYPES_STRING]);
    // The sentinel marks an array of length zero, as distinct from a null one. Both present
    // callers pass one item, so this matters only once a list becomes empty.
    if (res == UA_STATUSCODE_GOOD && count == 0) value->value.data = UA_EMPTY_ARRAY_SENTINEL;
    return res;
}

// ServerCapabilities and redundancy: what the configuration and the implementation allow.
UA_StatusCode readCapability(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *nodeId, void *, UA_Boolean,
                             const UA_NumericRange *, UA_DataValue *value) {
    const UA_ServerConfig &c = server->config;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    // The helpers take v by value and pass its address on, which is enough because setScalarCopy
    // copies it before they return. Two are needed because the variant's type must match the
    // node's: UInt16 for continuation points, UInt32 for the other counts.
    auto u32 = [&](UA_UInt32 v) { return UA_Variant_setScalarCopy(&value->value, &v, &UA_TYPES[UA_TYPES_UINT32]); };
    auto u16 = [&](UA_UInt16 v) { return UA_Variant_setScalarCopy(&value->value, &v, &UA_TYPES[UA_TYPES_UINT16]); };
    switch (nodeId->identifier.numeric) {
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_SERVERPROFILEARRAY:
        // The count comes from the array itself, so a profile added to serverProfiles is reported
        // without a change here.
        res = setStrings(value, serverProfiles, sizeof(serverProfiles) / sizeof(serverProfiles[0]));
        break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_LOCALEIDARRAY:
        res = setStrings(value, serverLocales, sizeof(serverLocales) / sizeof(serverLocales[0]));
        break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MINSUPPORTEDSAMPLERATE: {
        UA_Double rate = c.samplingIntervalLimits.min;
        res = UA_Variant_setScalarCopy(&value->value, &rate, &UA_TYPES[UA_TYPES_DOUBLE]);
        break;
    }
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXBROWSECONTINUATIONPOINTS:
        // The same constant that bounds browsing is reported, narrowed to the UInt16 of this node,
        // so it has to stay at or below 65535.
        res = u16(static_cast<UA_UInt16>(maxBrowseContinuationPoints));
        break;
    // Query is not offered; history continuation points hold no server state (0: no limit).
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXQUERYCONTINUATIONPOINTS:
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXHISTORYCONTINUATIONPOINTS: res = u16(0); break;
    // Strings and arrays are bounded by the message size only (0: no limit).
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXARRAYLENGTH:
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXSTRINGLENGTH:
    // The three length limits share the configured message size: a setting of 1000000 reads as
    // 1000000 from each of them, and 0 reads as 0.
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXBYTESTRINGLENGTH: res = u32(c.tcpMaxMsgSize); break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXSESSIONS: res = u32(c.maxSessions); break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXSUBSCRIPTIONS: res = u32(c.maxSubscriptions); break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXMONITOREDITEMS: res = u32(c.maxMonitoredItems); break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXSUBSCRIPTIONSPERSESSION: res = u32(c.maxSubscriptionsPerSession); break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXMONITOREDITEMSPERSUBSCRIPTION:
        res = u32(c.maxMonitoredItemsPerSubscription);
        break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXMONITOREDITEMSQUEUESIZE: res = u32(c.queueSizeLimits.max); break;
    case UA_NS0ID_SERVER_SERVERCAPABILITIES_SOFTWARECERTIFICATES:
        res = UA_Variant_setArrayCopy(&value->value, nullptr, 0, &UA_TYPES[UA_TYPES_SIGNEDSOFTWARECERTIFICATE]);
        break;
    case UA_NS0ID_SERVER_SERVERREDUNDANCY_REDUNDANCYSUPPORT: {
        UA_RedundancySupport none = UA_REDUNDANCYSUPPORT_NONE;
        res = UA_Variant_setScalarCopy(&value->value, &none, &UA_TYPES[UA_TYPES_REDUNDANCYSUPPORT]);
        break;
    }
    // Reached only if the callback is set on an id without a case. The read then fails with a
    // status and hasValue stays false, unlike readLimit, which would answer 0.
    default: res = UA_STATUSCODE_BADNOTREADABLE; break;
    }
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

// ServerDiagnosticsSummary and its members.
UA_StatusCode readDiagnostics(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *nodeId, void *, UA_Boolean,
                              const UA_NumericRange *, UA_DataValue *value) {
    // Every read fills the whole structure, even when one member is wanted, so the member nodes
    // and the summary node get their numbers from the same assignments.
    const DiagnosticCounters &k = server->counters;
    UA_ServerDiagnosticsSummaryDataType d;
    // Zeroes all members, so those not assigned below read as 0.
    UA_ServerDiagnosticsSummaryDataType_init(&d);
    d.serverViewCount = 0; // no views
    // The current counts are taken from the live containers at the time of the read, while the
    // cumulated and rejected ones come from running counters that closing a session does not
    // lower.
    d.currentSessionCount = static_cast<UA_UInt32>(server->sessions.size());
    d.cumulatedSessionCount = k.cumulatedSessions;
    d.securityRejectedSessionCount = k.securityRejectedSessions;
    d.rejectedSessionCount = k.rejectedSessions;
    d.sessionTimeoutCount = k.sessionTimeouts;
    d.publishingIntervalCount = static_cast<UA_UInt32>(ua::subscriptions::publishingIntervalCount(server));
    d.currentSubscriptionCount = static_cast<UA_UInt32>(ua::subscriptions::clientSubscriptionCount(server));
    d.cumulatedSubscriptionCount = k.cumulatedSubscriptions;
    // Every member of the summary is a UInt32, so one variable can carry whichever was chosen. An
    // id without a case would read as 0.
    UA_UInt32 member = 0;
    bool whole = false;
    switch (nodeId->identifier.numeric) {
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY: whole = true; break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_SERVERVIEWCOUNT: member = d.serverViewCount; break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_CURRENTSESSIONCOUNT:
        member = d.currentSessionCount;
        break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_CUMULATEDSESSIONCOUNT:
        member = d.cumulatedSessionCount;
        break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_SECURITYREJECTEDSESSIONCOUNT:
        member = d.securityRejectedSessionCount;
        break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_REJECTEDSESSIONCOUNT:
        member = d.rejectedSessionCount;
        break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_SESSIONTIMEOUTCOUNT:
        member = d.sessionTimeoutCount;
        break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_SESSIONABORTCOUNT:
        member = d.sessionAbortCount;
        break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_PUBLISHINGINTERVALCOUNT:
        member = d.publishingIntervalCount;
        break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_CURRENTSUBSCRIPTIONCOUNT:
        member = d.currentSubscriptionCount;
        break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_CUMULATEDSUBSCRIPTIONCOUNT:
        member = d.cumulatedSubscriptionCount;
        break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_SECURITYREJECTEDREQUESTSCOUNT:
        member = d.securityRejectedRequestsCount;
        break;
    case UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_REJECTEDREQUESTSCOUNT:
        member = d.rejectedRequestsCount;
        break;
    default: break;
    }
    // The summary node gets the structure and a member node the bare number; the two need
    // different type descriptions.
    UA_StatusCode res =
        whole ? UA_Variant_setScalarCopy(&value->value, &d, &UA_TYPES[UA_TYPES_SERVERDIAGNOSTICSSUMMARYDATATYPE])
              : UA_Variant_setScalarCopy(&value->value, &member, &UA_TYPES[UA_TYPES_UINT32]);
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

// SessionDiagnosticsArray: one entry per session with what the server keeps of it (the service
// counters zero).
UA_StatusCode readSessionDiagnostics(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *,
                                     UA_Boolean, const UA_NumericRange *, UA_DataValue *value) {
    const UA_DataType *type = &UA_TYPES[UA_TYPES_SESSIONDIAGNOSTICSDATATYPE];
    // Allocates one entry per session up front. With no sessions this counts on a non-null result
    // for size 0, since null is taken as out of memory.
    auto *list = static_cast<UA_SessionDiagnosticsDataType *>(UA_Array_new(server->sessions.size(), type));
    if (!list) return UA_STATUSCODE_BADOUTOFMEMORY;
    // Session times are monotonic; the diagnostics show wall-clock times.
    const UA_DateTime toUtc = UA_DateTime_now() - nowMonotonic(server);
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    size_t i = 0;
    for (const auto &[id, s] : server->sessions) {
        UA_SessionDiagnosticsDataType &d = list[i++];
        // After the first failed copy the remaining copies are skipped, but the loop goes on
        // filling the plain numbers. Entries not reached keep the empty strings and ids from the
        // allocation, so the whole array can still be deleted.
        if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&s->sessionId, &d.sessionId);
        if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&s->sessionName, &d.sessionName);
        if (res == UA_STATUSCODE_GOOD)
            res = UA_ApplicationDescription_copy(&s->clientDescription, &d.clientDescription);
        d.actualSessionTimeout = s->timeout;
        d.clientConnectionTime = s->createdAt + toUtc;
        // The last contact is not stored but derived, taking validTill as the last contact plus
        // the timeout. The timeout is in milliseconds and times are in units of 100 ns: 60000 ms
        // is 600000000 units, subtracted before the shift to UTC.
        d.clientLastContactTime = s->validTill - static_cast<UA_DateTime>(s->timeout * UA_DATETIME_MSEC) + toUtc;
        // Asks the subscriptions module once for all three numbers.
        ua::subscriptions::SessionSubscriptionCounts c = ua::subscriptions::sessionSubscriptionCounts(server, s);
        d.currentSubscriptionsCount = c.subscriptions;
        d.currentMonitoredItemsCount = c.monitoredItems;
        d.currentPublishRequestsInQueue = c.queuedPublishRequests;
    }
    if (res != UA_STATUSCODE_GOOD) {
        // Frees the copied strings and ids of the entries along with the array; the variant has
        // not taken it yet.
        UA_Array_delete(list, server->sessions.size(), type);
        return res;
    }
    // setArray hands the list over without copying, so from here the variant owns it and it must
    // not be freed in this function.
    UA_Variant_setArray(&value->value, list, server->sessions.size(), type);
    value->hasValue = true;
    return UA_STATUSCODE_GOOD;
}

// The subscriptions module builds the array straight into the variant; only hasValue is left to
// set here.
UA_StatusCode readSubscriptionDiagnostics(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *,
                                          UA_Boolean, const UA_NumericRange *, UA_DataValue *value) {
    UA_StatusCode res = ua::subscriptions::subscriptionDiagnostics(server, value->value);
    value->hasValue = res == UA_STATUSCODE_GOOD;
    return res;
}

// The calling session of a method (the local one included).
const Session *callingSession(UA_Server *server, const UA_NodeId *sessionId) {
    // Null means that no session is known, be it a missing id or one no longer in the table. The
    // callers pass the null on to the subscriptions module, which decides the status.
    if (!sessionId) return nullptr;
    // The local session is a member of the server and is compared on its own before the table of
    // client sessions is searched.
    if (UA_NodeId_equal(sessionId, &server->adminSession.sessionId)) return &server->adminSession;
    auto it = server->sessions.find(*sessionId);
    return it == server->sessions.end() ? nullptr : it->second;
}

// Reads the first argument without looking at the count, so each method checks inputSize before
// calling it.
UA_UInt32 subscriptionIdOf(const UA_Variant *input) { return *static_cast<const UA_UInt32 *>(input[0].data); }

// Returns the handles of a subscription's monitored items as two arrays that belong together by
// index: output[0] has the server's handles and output[1] the clients'.
UA_StatusCode getMonitoredItems(UA_Server *server, const UA_NodeId *sessionId, void *, const UA_NodeId *, void *,
                                const UA_NodeId *, void *, size_t inputSize, const UA_Variant *input, size_t outputSize,
                                UA_Variant *output) {
    // Both output slots are written below, so their number is checked as well as the input's.
    if (inputSize < 1 || outputSize < 2) return UA_STATUSCODE_BADARGUMENTSMISSING;
    std::vector<UA_UInt32> serverHandles, clientHandles;
    // The session goes along with the subscription id so that the module can judge the request by
    // its caller. The outputs stay untouched when it refuses.
    UA_StatusCode res = ua::subscriptions::monitoredItemHandles(server, callingSession(server, sessionId),
                                                                subscriptionIdOf(input), serverHandles, clientHandles);
    if (res != UA_STATUSCODE_GOOD) return res;
    res = UA_Variant_setArrayCopy(&output[0], serverHandles.data(), serverHandles.size(), &UA_TYPES[UA_TYPES_UINT32]);
    if (res == UA_STATUSCODE_GOOD)
        res =
            UA_Variant_setArrayCopy(&output[1], clientHandles.data(), clientHandles.size(), &UA_TYPES[UA_TYPES_UINT32]);
    return res;
}

// Has no output arguments; the status of the subscriptions module is the whole answer.
UA_StatusCode resendData(UA_Server *server, const UA_NodeId *sessionId, void *, const UA_NodeId *, void *,
                         const UA_NodeId *, void *, size_t inputSize, const UA_Variant *input, size_t, UA_Variant *) {
    if (inputSize < 1) return UA_STATUSCODE_BADARGUMENTSMISSING;
    return ua::subscriptions::resendData(server, callingSession(server, sessionId), subscriptionIdOf(input));
}

// Subscriptions are never durable here: the owner learns that the server does not support it.
UA_StatusCode setSubscriptionDurable(UA_Server *server, const UA_NodeId *sessionId, void *, const UA_NodeId *, void *,
                                     const UA_NodeId *, void *, size_t inputSize, const UA_Variant *input, size_t,
                                     UA_Variant *) {
    // Two inputs are required although only the subscription id is read; the second has no effect
    // because the request is never granted.
    if (inputSize < 2) return UA_STATUSCODE_BADARGUMENTSMISSING;
    UA_StatusCode res =
        ua::subscriptions::checkSubscriptionOwner(server, callingSession(server, sessionId), subscriptionIdOf(input));
    // The ownership error goes first: a caller that may not use the subscription gets that status,
    // and only one that passes the check gets BadNotSupported. Good is never returned.
    return res != UA_STATUSCODE_GOOD ? res : UA_STATUSCODE_BADNOTSUPPORTED;
}

// Sets the callback of a namespace 0 method node. A missing node or one of another class is left
// alone.
void setMethod(UA_Server *server, UA_UInt32 id, UA_MethodCallback callback) {
    Node *n = server->nodes.get(UA_NODEID_NUMERIC(0, id));
    // The callback sits in the block of rare members, which a node may not have yet; rareForWrite
    // creates it. If that fails for lack of memory, the node keeps no callback.
    if (n && n->nodeClass == UA_NODECLASS_METHOD)
        if (Node::Rare *rare = n->rareForWrite()) rare->method = callback;
}

// The document's role permissions restrict reading, writing and calling; every session may see the
// standard nodes (their values stay behind the permissions and the access restrictions).
void grantBrowse(UA_Server *server) {
    const UA_UInt32 browse = 0x1;
    // The ids are numeric and own no memory, so they can be copied freely into the entries below.
    const UA_NodeId everyone[] = {UA_NODEID_NUMERIC(0, UA_NS0ID_WELLKNOWNROLE_ANONYMOUS),
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_WELLKNOWNROLE_AUTHENTICATEDUSER)};
    server->nodes.forEach([&](Node *n) {
        // A node without role permissions is unrestricted. Adding an entry to it would turn it
        // into a restricted node, so it is left as it is, like the nodes of other namespaces.
        if (!n->rolePermissions || n->nodeId.namespaceIndex != 0) return;
        for (const UA_NodeId &role : everyone) {
            bool listed = false;
            for (size_t i = 0; i < n->rolePermissionsSize; i++) {
                if (!UA_NodeId_equal(&n->rolePermissions[i].roleId, &role)) continue;
                // Only adds the bit and keeps what the document granted: 0x20 becomes 0x21. The
                // loop does not stop at a match, so a role listed twice gets it in both entries.
                n->rolePermissions[i].permissions |= browse;
                listed = true;
            }
            if (listed) continue;
            // A role the document does not list gets an entry with browsing alone, so it gains no
            // right to read, write or call. The entry is copied on appending, and the node's array
            // pointer and size are updated, which is why the loop above reads them afresh for each
            // role.
            UA_RolePermissionType entry{role, browse};
            if (UA_Array_appendCopy(reinterpret_cast<void **>(&n->rolePermissions), &n->rolePermissionsSize, &entry,
                                    &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]) != UA_STATUSCODE_GOOD)
                return;
        }
    });
}

} // namespace

namespace ua::server {

// Fills the store with namespace 0 and connects it to the server. The document has to be loaded
// first, because the helpers below skip ids they do not find. On a load error the status is
// returned and nothing is connected.
UA_StatusCode loadNamespaceZero(UA_Server *server) {
    size_t length = static_cast<size_t>(ua_ns0_nodeset_end - ua_ns0_nodeset_begin);
    UA_StatusCode res =
        loadNodesetDocument(server, reinterpret_cast<const UA_Byte *>(ua_ns0_nodeset_begin), length, true);
    if (res != UA_STATUSCODE_GOOD) return res;
    // Changes only nodes already in the store, so it has to come after the load.
    grantBrowse(server);

    // Each pair is a read callback and a write callback; the null second one means these variables
    // have no write callback.
    setSource(server, UA_NS0ID_SERVER_NAMESPACEARRAY, {readNamespaces, nullptr});
    setSource(server, UA_NS0ID_SERVER_SERVERARRAY, {readServerArray, nullptr});
    // The StatusPart values start at 1, so none of them equals the default context 0 of setSource.
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS, {readStatus, nullptr}, Whole);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_STARTTIME, {readStatus, nullptr}, StartTime);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME, {readStatus, nullptr}, CurrentTime);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_STATE, {readStatus, nullptr}, State);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO, {readStatus, nullptr}, Build);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_SECONDSTILLSHUTDOWN, {readStatus, nullptr}, SecondsTillShutdown);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_SHUTDOWNREASON, {readStatus, nullptr}, ShutdownReason);
    // The numbers 1 to 6 are matched by the switch in readBuildPart; swapping two of them would
    // swap the values of the nodes.
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_PRODUCTURI, {readBuildPart, nullptr}, 1);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_MANUFACTURERNAME, {readBuildPart, nullptr}, 2);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_PRODUCTNAME, {readBuildPart, nullptr}, 3);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_SOFTWAREVERSION, {readBuildPart, nullptr}, 4);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_BUILDNUMBER, {readBuildPart, nullptr}, 5);
    setSource(server, UA_NS0ID_SERVER_SERVERSTATUS_BUILDINFO_BUILDDATE, {readBuildPart, nullptr}, 6);
    // The last four ids, the history limits, have no case in readLimit and therefore read as 0.
    for (UA_UInt32 id : {UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREAD,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERWRITE,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERMETHODCALL,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERBROWSE,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREGISTERNODES,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERTRANSLATEBROWSEPATHSTONODEIDS,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERNODEMANAGEMENT,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXMONITOREDITEMSPERCALL,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERHISTORYREADDATA,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERHISTORYREADEVENTS,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERHISTORYUPDATEDATA,
                         UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERHISTORYUPDATEEVENTS})
        setSource(server, id, {readLimit, nullptr});
    // Every id listed here needs a case in readCapability, otherwise reading its node gives
    // BadNotReadable.
    for (UA_UInt32 id :
         {UA_NS0ID_SERVER_SERVERCAPABILITIES_SERVERPROFILEARRAY, UA_NS0ID_SERVER_SERVERCAPABILITIES_LOCALEIDARRAY,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_MINSUPPORTEDSAMPLERATE,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXBROWSECONTINUATIONPOINTS,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXQUERYCONTINUATIONPOINTS,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXHISTORYCONTINUATIONPOINTS,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXARRAYLENGTH, UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXSTRINGLENGTH,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXBYTESTRINGLENGTH, UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXSESSIONS,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXSUBSCRIPTIONS, UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXMONITOREDITEMS,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXSUBSCRIPTIONSPERSESSION,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXMONITOREDITEMSPERSUBSCRIPTION,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_MAXMONITOREDITEMSQUEUESIZE,
          UA_NS0ID_SERVER_SERVERCAPABILITIES_SOFTWARECERTIFICATES, UA_NS0ID_SERVER_SERVERREDUNDANCY_REDUNDANCYSUPPORT})
        setSource(server, id, {readCapability, nullptr});
    // An id added here also needs a case in readDiagnostics, or its node would read as 0.
    for (UA_UInt32 id : {UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_SERVERVIEWCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_CURRENTSESSIONCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_CUMULATEDSESSIONCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_SECURITYREJECTEDSESSIONCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_REJECTEDSESSIONCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_SESSIONTIMEOUTCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_SESSIONABORTCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_PUBLISHINGINTERVALCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_CURRENTSUBSCRIPTIONCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_CUMULATEDSUBSCRIPTIONCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_SECURITYREJECTEDREQUESTSCOUNT,
                         UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SERVERDIAGNOSTICSSUMMARY_REJECTEDREQUESTSCOUNT})
        setSource(server, id, {readDiagnostics, nullptr});
    setSource(server, UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SESSIONSDIAGNOSTICSSUMMARY_SESSIONDIAGNOSTICSARRAY,
              {readSessionDiagnostics, nullptr});
    setSource(server, UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SUBSCRIPTIONDIAGNOSTICSARRAY,
              {readSubscriptionDiagnostics, nullptr});
    UA_Boolean diagnosticsOn = true; // the summary and the session and subscription arrays are kept
    // A stored value, not a callback: the flag does not change with the server's state, so one
    // copy at load time is enough.
    setValue(server, UA_NS0ID_SERVER_SERVERDIAGNOSTICS_ENABLEDFLAG, &diagnosticsOn, &UA_TYPES[UA_TYPES_BOOLEAN]);
    setMethod(server, UA_NS0ID_SERVER_GETMONITOREDITEMS, getMonitoredItems);
    setMethod(server, UA_NS0ID_SERVER_RESENDDATA, resendData);
    setMethod(server, UA_NS0ID_SERVER_SETSUBSCRIPTIONDURABLE, setSubscriptionDurable);
    // The highest value a Byte can hold, which for ServiceLevel means full service.
    UA_Byte level = 255;
    setValue(server, UA_NS0ID_SERVER_SERVICELEVEL, &level, &UA_TYPES[UA_TYPES_BYTE]);
    UA_Boolean no = false;
    setValue(server, UA_NS0ID_SERVER_AUDITING, &no, &UA_TYPES[UA_TYPES_BOOLEAN]);
    return UA_STATUSCODE_GOOD;
}

} // namespace ua::server
