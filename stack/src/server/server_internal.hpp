// The server's internal structure, shared by the service implementations of stack/src/server/.
#pragma once

#include <ua/server.h>

#include "server/nodestore.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

// Checks of the server's internal rules (ZO_INVARIANT): built in debug builds and in the sanitized test
// build, which defines ZO_CHECK_INVARIANTS=1.
#ifndef ZO_CHECK_INVARIANTS
#ifdef NDEBUG
#define ZO_CHECK_INVARIANTS 0
#else
#define ZO_CHECK_INVARIANTS 1
#endif
#endif
#if ZO_CHECK_INVARIANTS
#define ZO_INVARIANT(cond) ((cond) ? void(0) : ::ua::server::invariantFailed(#cond, __FILE__, __LINE__))
#else
#define ZO_INVARIANT(cond) ((void)0)
#endif

namespace ua::server {

// Reports the broken rule and aborts.
[[noreturn]] void invariantFailed(const char *condition, const char *file, int line);

struct Session;
struct Channel;
struct Network;

// A browse continuation point: where the next page of a node's references starts, as sequence numbers
// (the first reference kind from kindSeq on; in kind kindSeq, the first target from targetSeq on).
struct ContinuationPoint {
    UA_BrowseDescription description{};
    UA_UInt32 maxReferences = 0;
    uint64_t kindSeq = 0;
    uint64_t targetSeq = 0;
};

// Browse continuation points a session may hold at once.
constexpr size_t maxBrowseContinuationPoints = 64;

// Counts since start-up that the server diagnostics show.
struct DiagnosticCounters {
    UA_UInt32 cumulatedSessions = 0;
    UA_UInt32 rejectedSessions = 0; // the security-rejected ones included
    UA_UInt32 securityRejectedSessions = 0;
    UA_UInt32 sessionTimeouts = 0;
    UA_UInt32 cumulatedSubscriptions = 0;
};

struct Session {
    UA_NodeId sessionId{};
    UA_NodeId authenticationToken{};
    UA_String sessionName{};
    UA_ApplicationDescription clientDescription{};
    UA_Double timeout = 0;     // ms
    UA_DateTime validTill = 0; // monotonic
    UA_DateTime createdAt = 0; // monotonic
    bool activated = false;
    bool admin = false;
    bool anonymous = true;
    UA_String userName{};
    UA_ByteString serverNonce{}; // the nonce we issued last; the client signs it
    void *context = nullptr;     // access control's
    std::vector<UA_NodeId> roles;
    Channel *channel = nullptr;
    UA_MessageSecurityMode securityMode = UA_MESSAGESECURITYMODE_NONE; // of the channel it was activated on
    std::map<std::string, ContinuationPoint> continuationPoints;
    size_t maxContinuationPoints = maxBrowseContinuationPoints;
    ~Session();
};

// A request whose response is sent later (asynchronous operations, Publish).
struct PendingResponse {
    Channel *channel = nullptr; // null when the channel went away
    UA_UInt32 requestId = 0;
    UA_UInt32 requestHandle = 0;
    const UA_DataType *responseType = nullptr;
    void *response = nullptr; // owned
    size_t openOperations = 0;
};

// Handler of one service. A handler that keeps the request open returns false and answers
// later through sendPendingResponse; the pending record is then the handler's.
using ServiceHandler = void (*)(UA_Server *server, Session *session, const void *request, void *response);
using AsyncServiceHandler = bool (*)(UA_Server *server, Session *session, PendingResponse *pending, const void *request,
                                     void *response);
struct ServiceEntry {
    const UA_DataType *requestType = nullptr;
    const UA_DataType *responseType = nullptr;
    ServiceHandler handler = nullptr;
    AsyncServiceHandler asyncHandler = nullptr;
    bool requiresSession = true; // false: answered on the channel alone (discovery)
};

// One pending asynchronous operation (a data source, value write or method that completes later).
struct AsyncOperation {
    enum Kind { Read, Write, Call } kind = Read;
    void *key = nullptr;          // the context the application was given
    UA_DateTime deadline = 0;     // monotonic; 0 none
    void *localContext = nullptr; // context of a local *_async call
    bool local = false;
    // Called with the result status once (output / value already filled by the completer).
    std::function<void(UA_StatusCode)> complete;
};

// How an operation that user code (a data source, a method) may answer later completes. Whoever calls the
// user code arms the operation under its key before the call, so that an answer given from any thread during
// the call finds it, and settles it after: kept when the code answered GoodCompletesAsynchronously, taken back
// (wherever an early answer moved it) when it answered at once.
struct AsyncArm {
    virtual ~AsyncArm() = default;
    // The operation to keep under key: kind, completion and deadline.
    virtual AsyncOperation operation(void *key) = 0;
    bool kept = false; // set by settleAsync when the operation waits for its answer
};

// One registered server (RegisterServer / RegisterServer2).
struct RegisteredServerEntry {
    UA_RegisteredServer server{};
    UA_DateTime lastSeen = 0; // monotonic
    UA_UInt32 recordId = 0;
    UA_DateTime firstSeen = 0;
    size_t capabilitiesSize = 0;
    UA_String *capabilities = nullptr;
};

struct TimerRecord {
    UA_ServerCallback callback = nullptr;
    void *data = nullptr;
    UA_UInt64 id = 0;
    bool once = false;
};

// Custom types registered at run time, one block per registration.
struct TypeBlock {
    UA_DataTypeArray array{};
    UA_DataType type{};
};

} // namespace ua::server

struct UA_Server {
    UA_ServerConfig config{};
    std::recursive_mutex mutex;
#if ZO_CHECK_INVARIANTS
    std::atomic<std::thread::id> lockOwner{}; // the thread holding mutex
    unsigned lockDepth = 0;
#endif
    std::atomic<UA_LifecycleState> state{UA_LIFECYCLESTATE_STOPPED};
    UA_DateTime startTime = 0;
    UA_DateTime endTime = 0; // shutdown delay: monotonic time of the real stop

    ua::server::Nodestore nodes;
    std::vector<UA_String> namespaces;

    std::vector<std::unique_ptr<ua::server::TypeBlock>> customTypes; // newest first in the chain
    const UA_DataTypeArray *customTypesHead = nullptr;

    UA_ServerComponent *components = nullptr;
    UA_UInt64 nextComponentId = 1;

    std::unordered_map<UA_UInt64, ua::server::TimerRecord *> timers;
    UA_UInt64 housekeepingTimer = 0;

    ua::server::Session adminSession;
    std::unordered_map<UA_NodeId, ua::server::Session *, ua::server::NodeIdHash, ua::server::NodeIdEq> sessions;
    std::unordered_map<UA_NodeId, ua::server::Session *, ua::server::NodeIdHash, ua::server::NodeIdEq> sessionsByToken;

    std::unordered_map<UA_UInt32, ua::server::ServiceEntry> services; // by request type id (numeric)

    std::mutex asyncMutex; // guards asyncOps and asyncDone
    std::unordered_map<void *, ua::server::AsyncOperation> asyncOps;
    std::deque<std::pair<ua::server::AsyncOperation, UA_StatusCode>> asyncDone;

    std::vector<ua::server::RegisteredServerEntry> registeredServers;
    UA_UInt32 nextRecordId = 1;
    UA_DateTime lastCounterReset = 0;

    ua::server::Network *network = nullptr;
    ua::server::DiagnosticCounters counters;
};

namespace ua::server {

// ---- server.cpp ---------------------------------------------------------------------------------
void logf(UA_Server *server, UA_LogLevel level, UA_LogCategory category, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
struct Lock {
    explicit Lock(UA_Server *s) : server(s) { UA_Server_lock(s); }
    ~Lock() { UA_Server_unlock(server); }
    Lock(const Lock &) = delete;
    UA_Server *server;
};
// Whether this thread holds the server lock (always true where invariant checks are not built).
bool lockHeld(UA_Server *server);
// Sends the notification to the configuration's callbacks and the interested components.
void notify(UA_Server *server, UA_ApplicationNotificationType type, const UA_KeyValueMap &payload);
UA_DateTime nowMonotonic(UA_Server *server);
const UA_DataType *findType(UA_Server *server, const UA_NodeId &typeId);
// Queues the completion of an asynchronous operation for the event loop.
void finishAsync(UA_Server *server, void *key, UA_StatusCode status);
// Registers arm's operation under key; call before the user code that may answer it runs.
void armAsync(UA_Server *server, AsyncArm &arm, void *key);
// After that user code returned answered: keeps the operation (arm.kept, true returned) when answered is
// GoodCompletesAsynchronously, otherwise takes it back, unfinished or already answered, and returns false.
bool settleAsync(UA_Server *server, AsyncArm &arm, void *key, UA_StatusCode answered);
// The monotonic deadline of an operation given the configuration's asyncOperationTimeout (0: none).
UA_DateTime asyncDeadline(UA_Server *server);
void registerService(UA_Server *server, const ServiceEntry &entry);
// Runs one request for the session (limits, handler). false: the handler keeps it pending.
bool dispatchService(UA_Server *server, Session *session, PendingResponse *pending, const ServiceEntry &entry,
                     const void *request, void *response);

// ---- ns0.cpp / nodeset.cpp -----------------------------------------------------------------
UA_StatusCode loadNamespaceZero(UA_Server *server);
UA_StatusCode loadNodesetDocument(UA_Server *server, const UA_Byte *data, size_t length, bool ns0);
// A data type descriptor from a DataTypeDefinition (StructureDefinition / EnumDefinition).
UA_StatusCode buildDataType(UA_Server *server, const UA_NodeId &typeId, const UA_QualifiedName &name,
                            const UA_Variant &definition, const UA_NodeId &binaryEncodingId,
                            const UA_NodeId &xmlEncodingId, UA_DataType *out);
UA_StatusCode registerDataType(UA_Server *server, const UA_DataType *type, bool takeOver);

// ---- nodes.cpp ------------------------------------------------------------------------------------
bool isSubtypeOf(UA_Server *server, const UA_NodeId &type, const UA_NodeId &super);
const UA_NodeId *typeDefinitionOf(const Node *node);
UA_StatusCode addNodeBegin(UA_Server *server, Session *session, UA_NodeClass nodeClass, const UA_NodeId &requestedId,
                           const UA_NodeId &parentId, const UA_NodeId &refTypeId, const UA_QualifiedName &browseName,
                           const UA_NodeId &typeDefinition, const void *attr, const UA_DataType *attrType,
                           void *nodeContext, UA_NodeId *outId, bool checkParent);
UA_StatusCode addNodeFinish(UA_Server *server, Session *session, const UA_NodeId &nodeId);
UA_StatusCode deleteNode(UA_Server *server, Session *session, const UA_NodeId &nodeId, bool deleteReferences);
UA_StatusCode addReference(UA_Server *server, const UA_NodeId &source, const UA_NodeId &refType,
                           const UA_ExpandedNodeId &target, bool isForward);
UA_StatusCode deleteReference(UA_Server *server, const UA_NodeId &source, const UA_NodeId &refType, bool isForward,
                              const UA_ExpandedNodeId &target, bool bidirectional);
void registerNodeManagementServices(UA_Server *server);

// ---- attributes.cpp -------------------------------------------------------------------------------
// The values a Read response shares with its nodes instead of copying them: borrowed variants
// (UA_VARIANT_DATA_NODELETE), which own neither data nor array dimensions. Sharing holds only while no node
// changes between the read and the encoding, which rests on three rules:
// - the response is encoded under the server lock right after the service (sendPendingResponse);
// - access-control queries change no node;
// - before anything runs that may change nodes (a data source, an onRead hook) or the response waits for an
//   asynchronous answer, the read calls materialize(), which gives every shared value its own copy.
// verify() checks, where invariant checks are built (ZO_CHECK_INVARIANTS), that every value still shared is
// still its node's.
class ReadBorrows {
public:
    explicit ReadBorrows(size_t expected) { shared_.reserve(expected); }
    // Makes out share value (a node's).
    void share(UA_DataValue *out, const UA_Variant &value);
    void materialize();
    // Before user code runs during a read: the one place that copies what was shared (null: nothing shared).
    static void beforeUserCode(ReadBorrows *borrows) {
        if (borrows) borrows->materialize();
    }
    // items and results: the request's, whose results are the shared DataValues.
    void verify(UA_Server *server, const UA_ReadValueId *items, const UA_DataValue *results) const;

private:
    std::vector<UA_DataValue *> shared_;
};

// Reads into *out; the DataValue carries the status. async: how an answer a data source gives later
// completes (null: a data source that answers later reads BadWaitingForResponse); async->kept tells whether it
// does, out then being the operation's value slot. now: the server timestamp to give, shared by the items of one
// request (0: the current time). borrows: where values may be shared instead of copied (null: always copied).
// hash: the item's Nodestore::hashOf, when taken.
void readAttribute(UA_Server *server, Session *session, const UA_ReadValueId &item, UA_TimestampsToReturn ts,
                   UA_DataValue *out, AsyncArm *async = nullptr, UA_DateTime now = 0, ReadBorrows *borrows = nullptr,
                   const uint64_t *hash = nullptr);
// async: as for readAttribute; the operation's key is the copy of the written DataValue that the data source
// was given, which the operation frees when it completes.
UA_StatusCode writeAttribute(UA_Server *server, Session *session, const UA_WriteValue &wv, AsyncArm *async = nullptr);
UA_StatusCode checkValueType(UA_Server *server, const UA_NodeId &dataType, UA_Int32 valueRank,
                             const std::vector<UA_UInt32> &arrayDimensions, bool hasArrayDimensions,
                             const UA_Variant &value);
void registerAttributeServices(UA_Server *server);
UA_Byte userAccessLevel(UA_Server *server, Session *session, const Node *node);
// With the session's permissions on the node (sessionPermissions) already taken.
UA_Byte userAccessLevel(UA_Server *server, Session *session, const Node *node, UA_UInt32 perms);
UA_UInt32 sessionPermissions(UA_Server *server, Session *session, const Node *node);
// Whether the session's channel meets the node's AccessRestrictions (the local session always does).
bool accessRestrictionsMet(const Session *session, const Node *node);

// ---- browse.cpp -----------------------------------------------------------------------------------
void browseWithContinuation(UA_Server *server, Session *session, UA_UInt32 maxReferences,
                            const UA_BrowseDescription &bd, UA_BrowseResult *result);
void browseNextWithContinuation(UA_Server *server, Session *session, bool release, const UA_ByteString &cp,
                                UA_BrowseResult *result);
void translateBrowsePath(UA_Server *server, Session *session, const UA_BrowsePath &path, UA_BrowsePathResult *result);
void registerViewServices(UA_Server *server);

// ---- methods.cpp ----------------------------------------------------------------------------------
// Calls one method; may leave the result pending (completesAsync) with the output as key.
// async: as for readAttribute; the operation's key is the output array the method was given (null: a method
// that answers later keeps the array until its answer and reads BadWaitingForResponse).
void callMethod(UA_Server *server, Session *session, const UA_CallMethodRequest &request, UA_CallMethodResult *result,
                AsyncArm *async);
void registerMethodServices(UA_Server *server);

// ---- security.cpp --------------------------------------------------------------------------------
// The policy user tokens are protected with on an endpoint without security: the strongest one
// with the server's certificate; nullptr when there is none.
const UA_SecurityPolicy *tokenPolicyOfNoneEndpoint(const UA_ServerConfig &config);

// ---- session.cpp / discovery.cpp / network.cpp ----------------------------------------------------
void registerSessionServices(UA_Server *server);
void registerDiscoveryServices(UA_Server *server);
void removeSession(UA_Server *server, Session *session, bool closedByClient);
void sessionHousekeeping(UA_Server *server, UA_DateTime now);
void discoveryHousekeeping(UA_Server *server, UA_DateTime now);
// The listen host names of the server URLs and the numeric addresses each resolves to, looked up before the
// server takes the loop's lock (numeric hosts and every-interface URLs are not listed; "localhost" is both
// loopbacks). A name without addresses makes its URL fail to listen.
using ListenAddresses = std::map<std::string, std::vector<std::string>>;
ListenAddresses resolveListenNames(UA_Server *server);
UA_StatusCode networkStart(UA_Server *server, const ListenAddresses &names);
void networkStop(UA_Server *server);
void networkFree(UA_Server *server);
// Closes connections and channels past their deadlines (see UA_ServerConfig's helloTimeout).
void networkHousekeeping(UA_Server *server, UA_DateTime now);
void sendPendingResponse(UA_Server *server, PendingResponse *pending);

} // namespace ua::server
