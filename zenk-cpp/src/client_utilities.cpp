// Client utilities: driving the loop, namespaces, data types, timed callbacks, child iteration, composite reads.
#include "client_impl.hpp"

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include <ua/eventloop.h>
#include <ua/nodeids.h>
#include <ua/runtime_types.h>

namespace zenk {

namespace {
// Passes application functions and fixed reads to the stack and brings failures back as exceptions
// or Results. A timed or repeated callback is a heap record owned by the client's table; its
// address is the stack's user data and is looked up in a process-wide set before it is read.
// enterCallback keeps table and stack in step, and the client lock guards the table. Each fixed
// read has one request builder and one converter, shared by its blocking and its asynchronous
// form.
constexpr UA_StatusCode badShutdown = 0x800C0000;
constexpr UInt32 serverNamespaceArray = 2255;
// The order has to match the fields of OperationLimits from maxNodesPerRead on, as result i is
// stored in field i. Reordering one side alone would put limits into the wrong fields without any
// error.
constexpr UInt32 operationLimitIds[] = {11705, 12165, 12166, 11707, 12167, 12168,
                                        11709, 11710, 11711, 11712, 11713, 11714};
constexpr std::size_t operationLimitCount = sizeof operationLimitIds / sizeof operationLimitIds[0];

// The records the stack may call with, by address: a call with one that is gone finds nothing. Never destroyed,
// as clients may outlive static destruction.
struct LiveRecords {
    std::mutex mutex;
    std::unordered_set<const detail::ClientCallbackRecord *> records;
};
LiveRecords &liveRecords() {
    static LiveRecords *live = new LiveRecords;
    return *live;
}

// What a call of the stack with `data` runs: the record's client and function, read only while it is alive.
struct LiveCallback {
    Client *client = nullptr;
    std::shared_ptr<const std::function<void()>> callback;
    std::unordered_map<UA_UInt64, std::unique_ptr<detail::ClientCallbackRecord>> *table = nullptr;
};
LiveCallback liveCallback(const void *data) {
    LiveRecords &live = liveRecords();
    std::lock_guard<std::mutex> lock(live.mutex);
    auto *record = static_cast<const detail::ClientCallbackRecord *>(data);
    // Until the set confirms the address, the pointer is compared but not dereferenced. The
    // record's destructor takes the same mutex before its members go, so the copies below come
    // from a complete record, and the shared pointer keeps the function alive after it.
    if (!live.records.count(record)) return {};
    return {record->self.load(), record->callback, record->table};
}

// The stack calls both without the client lock; the application's function runs with no lock of the library
// (holding its own reference, as the function may remove its record).
void runCallback(const std::shared_ptr<const std::function<void()>> &callback) noexcept {
    if (!callback || !*callback) return;
    try {
        (*callback)();
    } catch (...) {}
}

void runRepeatedCallback(UA_Client *, void *data) {
    LiveCallback call = liveCallback(data);
    // There is no client when the record is gone or its self reference no longer gives one. The
    // record stays in the table for the next interval.
    if (call.client) runCallback(call.callback);
}

void runTimedCallback(UA_Client *, void *data) {
    LiveCallback call = liveCallback(data);
    if (!call.client || !call.table) return;
    // Declared outside the locked scope, so the record is destroyed only after the client lock is
    // released and the function has run.
    std::unique_ptr<detail::ClientCallbackRecord> owned;
    {
        // Once run, the record goes; one removed meanwhile is not run.
        detail::ClientLockGuard guard(call.client);
        auto &table = *call.table;
        // Searched by address because the stack passes the record and not its id, which is the
        // key.
        for (auto it = table.begin(); it != table.end(); ++it)
            if (it->second.get() == data) {
                owned = std::move(it->second);
                table.erase(it);
                break;
            }
    }
    if (owned) runCallback(call.callback);
}

ReadRequest makeValueReadRequest(const UInt32 *ids, std::size_t count) {
    ReadRequest request;
    // A maximum age of 0 asks the server for a current value and not a cached one.
    request.maxAge = 0;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
    request.nodesToRead = static_cast<UA_ReadValueId *>(UA_Array_new(count, &UA_TYPES[UA_TYPES_READVALUEID]));
    if (!request.nodesToRead) throw std::bad_alloc();
    request.nodesToReadSize = count;
    for (std::size_t i = 0; i < count; ++i) {
        // A numeric node id owns no memory, so plain assignment is enough. The other fields of the
        // entry stay empty, as UA_Array_new zeroed them.
        request.nodesToRead[i].nodeId = UA_NODEID_NUMERIC(0, ids[i]);
        request.nodesToRead[i].attributeId = UA_ATTRIBUTEID_VALUE;
    }
    return request;
}

// Lives in forEachChildNodeCall's frame during the blocking iteration: it carries the function in
// and the first exception out.
struct ChildCall {
    std::function<StatusCode(NodeId, bool, NodeId)> *callback;
    bool failed = false;
    Error error{0};
};

UA_StatusCode childNodeTrampoline(UA_NodeId child, UA_Boolean isInverse, UA_NodeId referenceType, void *handle) {
    auto *call = static_cast<ChildCall *>(handle);
    // After an exception the function is not called again; should the iteration go on, each
    // further child gets the stored code.
    if (call->failed) return call->error.status().code();
    // The stack calls through C: an exception stops here and becomes the member's error.
    try {
        // A bad status the function returns goes to the stack as it is; only an exception sets
        // failed.
        return (*call->callback)(NodeId(child), isInverse, NodeId(referenceType)).code();
    } catch (const StatusCodeException &e) {
        // An exception may carry a status that is not bad. Returning that would tell the stack all
        // is well, so badUnexpectedError takes its place.
        call->error = Error(e.statusCode().isBad() ? e.statusCode() : StatusCode(detail::badUnexpectedError),
                            e.message(), "ForEachChildNodeCall", "callback threw");
    } catch (const std::exception &e) {
        call->error = Error(detail::badUnexpectedError, e.what(), "ForEachChildNodeCall", "callback threw");
    } catch (...) {
        call->error = Error(detail::badUnexpectedError, "unknown exception", "ForEachChildNodeCall", "callback threw");
    }
    call->failed = true;
    return call->error.status().code();
}
} // namespace

namespace detail {
void ClientCallbackRecord::enterLive() {
    LiveRecords &live = liveRecords();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.records.insert(this);
}

// Waits for a liveCallback that is just copying from this record. Erasing a record that never went
// live does nothing.
ClientCallbackRecord::~ClientCallbackRecord() {
    LiveRecords &live = liveRecords();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.records.erase(this);
}

ReadRequest makeNamespaceArrayReadRequest() { return makeValueReadRequest(&serverNamespaceArray, 1); }
ReadRequest makeOperationLimitsReadRequest() { return makeValueReadRequest(operationLimitIds, operationLimitCount); }

// The checks go from the outside in: service result, number of results, status of the value, then
// its type. Each failure keeps its own status and message, and a scalar String is refused like any
// other type.
Result<array<String>> convertNamespaceArrayRead(ReadResponse &&response) {
    const char *op = "ReadNamespaceArray";
    if (response.responseHeader.serviceResult.isBad())
        return Result<array<String>>(Error(response.responseHeader.serviceResult, "Read service failed", op));
    if (response.results.size() != 1)
        return Result<array<String>>(Error(badUnexpectedError, "Read result count does not match the request", op));
    DataValue &dv = response.results[0];
    if (dv.status.isBad()) return Result<array<String>>(Error(dv.status, "NamespaceArray is not readable", op));
    if (dv.value.isArray() && dv.value.type() == &UA_TYPES[UA_TYPES_STRING])
        return Result<array<String>>(
            array<String>(span<const String>(static_cast<const String *>(dv.value.data()), dv.value.arrayLength())));
    return Result<array<String>>(Error(badTypeMismatch, "NamespaceArray is not a String array", op));
}

Result<OperationLimits> convertOperationLimitsRead(ReadResponse &&response) {
    if (response.responseHeader.serviceResult.isBad())
        return Result<OperationLimits>(
            Error(response.responseHeader.serviceResult, "Read service failed", "ReadOperationLimits"));
    OperationLimits limits;
    // Treats the structure as an array of UInt32, which needs maxNodesPerRead to be its first
    // member. The assertion below stops the build when a field is added without an id or the
    // reverse.
    UInt32 *fields = &limits.maxNodesPerRead;
    static_assert(sizeof(OperationLimits) == operationLimitCount * sizeof(UInt32));
    // A limit that is unreadable or not a scalar UInt32 is passed over, and its field keeps its
    // default. If result 3 is bad, fields[3] is left alone and fields[4] is still filled from
    // result 4. A short response leaves the remaining fields at their defaults.
    for (std::size_t i = 0; i < response.results.size() && i < operationLimitCount; ++i) {
        const DataValue &dv = response.results[i];
        if (dv.status.isGood() && dv.value.isScalar() && dv.value.type() == &UA_TYPES[UA_TYPES_UINT32])
            fields[i] = *static_cast<const UInt32 *>(dv.value.data());
    }
    return Result<OperationLimits>(limits);
}
} // namespace detail

void Client::runIterate(UInt32 timeoutMs) {
    UA_StatusCode rc = UA_Client_run_iterate(handle(), timeoutMs);
    // Only bad codes throw; an uncertain one counts as success.
    if (StatusCode(rc).isBad()) throwStatus(rc, "runIterate failed");
}

int Client::pollDescriptor() const {
    const UA_ClientConfig *config = UA_Client_getConfig(handle());
    return config ? UA_EventLoop_POSIX_pollFd(config->eventLoop) : -1;
}

void Client::runUntilInterrupt() {
    UA_StatusCode rc = UA_Client_runUntilInterrupt(handle());
    if (StatusCode(rc).isBad()) throwStatus(rc, "runUntilInterrupt failed");
}

UA_UInt16 Client::addNamespace(const String &uri) {
    UA_UInt16 index = 0;
    throwIfBad(UA_Client_addNamespace(handle(), uri, &index), "addNamespace failed");
    return index;
}

UA_UInt16 Client::namespaceIndex(const String &uri) {
    UA_UInt16 index = 0;
    throwIfBad(UA_Client_getNamespaceIndex(handle(), uri, &index), "namespaceIndex failed");
    return index;
}

String Client::namespaceUri(UA_UInt16 index) {
    String uri;
    throwIfBad(UA_Client_getNamespaceUri(handle(), index, &uri), "namespaceUri failed");
    return uri;
}

Variant Client::connectionAttribute(const QualifiedName &key) {
    Variant out;
    throwIfBad(UA_Client_getConnectionAttributeCopy(handle(), *key.raw(), &out), "connectionAttribute failed");
    return out;
}

const UA_DataType *Client::findDataType(const NodeId &typeId) { return UA_Client_findDataType(handle(), &typeId); }

UA_DataTypeArray *Client::remoteDataTypes(span<const NodeId> typeIds) {
    UA_DataTypeArray *out = nullptr;
    throwIfBad(UA_Client_getRemoteDataTypes(handle(), typeIds.size(), typeIds.data(), &out), "remoteDataTypes failed");
    return out;
}

// The returned list is a copy, so later additions do not change it. Null, or an array the client
// already has, adds nothing and still returns the current list.
std::shared_ptr<std::vector<std::shared_ptr<UA_DataTypeArray>>>
Client::addCustomDataTypes(std::shared_ptr<UA_DataTypeArray> types) {
    detail::ClientLockGuard guard(this);
    checkAcceptsAsync();
    auto &list = impl_->customDataTypes;
    bool present = false;
    // An array already present must not be linked again: with A at the head of the chain, a second
    // pass would set A's next to A and make the chain endless.
    for (auto &t : list) present = present || t.get() == types.get();
    // Built and extended before the client's own list changes, so an allocation that fails here
    // leaves the client as it was.
    auto snapshot = std::make_shared<std::vector<std::shared_ptr<UA_DataTypeArray>>>(list);
    if (types && !present) {
        snapshot->push_back(types);
        if (list.size() == list.capacity()) list.reserve(list.size() + 1);
        list.push_back(types);
        UA_ClientConfig *cfg = UA_Client_getConfig(handle());
        // The new array goes to the head, with the old chain behind it. The stack holds plain
        // pointers only, so the reference in impl_->customDataTypes is what keeps the array alive.
        types->next = cfg->customDataTypes;
        cfg->customDataTypes = types.get();
    }
    return snapshot;
}

void Client::forEachChildNodeCall(const NodeId &parent, std::function<StatusCode(NodeId, bool, NodeId)> callback) {
    if (!callback) throw StatusCodeException(detail::badInvalidArgument, "forEachChildNodeCall callback is null");
    ChildCall call{&callback};
    UA_StatusCode rc = UA_Client_forEachChildNodeCall(handle(), parent, childNodeTrampoline, &call);
    // Comes before the test of rc, which has only the code, while the stored error also has the
    // message of the exception.
    if (call.failed) throw StatusCodeException(call.error);
    throwIfBad(rc, "forEachChildNodeCall failed");
}

namespace {
using CallbackTable = std::unordered_map<UA_UInt64, std::unique_ptr<detail::ClientCallbackRecord>>;

// Enters a callback record in the client's table, then registers it with the stack: the record waits under a key no
// stack id takes (its own address) and moves to the stack's id once registered; a refused registration takes it
// out again. So the table owns every record the stack may call.
template <typename Register>
UA_UInt64 enterCallback(UA_Client *client, CallbackTable &table, std::unique_ptr<detail::ClientCallbackRecord> record,
                        Register registerWithStack, const char *failure) {
    // Read before the record is moved into the table; it stays valid, as moving the owner does not
    // move the record.
    detail::ClientCallbackRecord *raw = record.get();
    const auto provisional = static_cast<UA_UInt64>(reinterpret_cast<std::uintptr_t>(raw));
    if (!table.emplace(provisional, std::move(record)).second)
        throw StatusCodeException(detail::badUnexpectedError, failure);
    UA_UInt64 id = 0;
    UA_StatusCode rc;
    try {
        // Has to precede the registration: the stack may call as soon as it knows the record, and
        // a call before this would find nothing.
        raw->enterLive();
        rc = registerWithStack(raw, &id);
    } catch (...) {
        table.erase(provisional);
        throw;
    }
    if (StatusCode(rc).isBad()) {
        table.erase(provisional);
        throwStatus(rc, failure);
    }
    // Taking the node out changes the key without allocating a new entry, and the record keeps the
    // address the stack was given.
    auto node = table.extract(provisional);
    node.key() = id;
    try {
        auto placed = table.insert(std::move(node));
        // When the table still has an older record under this id, the new one replaces it, and the
        // older one is destroyed and leaves the live set.
        if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
    } catch (...) {
        // Inserting may have to grow the table and can throw. The stack is then told to forget the
        // callback, as the table no longer owns its record.
        UA_Client_removeCallback(client, id);
        throw;
    }
    return id;
}
} // namespace

UA_UInt64 Client::addTimedCallback(std::function<void()> callback, UA_DateTime due) {
    checkAcceptsAsync();
    detail::ClientLockGuard guard(this);
    if (!callback) throw StatusCodeException(detail::badInvalidArgument, "addTimedCallback callback is null");
    auto record = std::make_unique<detail::ClientCallbackRecord>();
    record->self = detail::ClientSelfRef(this);
    record->callback = std::make_shared<const std::function<void()>>(std::move(callback));
    // Marks the record as one that runs once: runTimedCallback needs the table to take it out.
    // addRepeatedCallback leaves the pointer null.
    record->table = &impl_->callbacks;
    return enterCallback(
        handle(), impl_->callbacks, std::move(record),
        [&](detail::ClientCallbackRecord *raw, UA_UInt64 *id) {
            return UA_Client_addTimedCallback(handle(), runTimedCallback, raw, due, id);
        },
        "addTimedCallback failed");
}

// The record stays in the table across runs, until removeCallback takes it out or the table itself
// goes.
UA_UInt64 Client::addRepeatedCallback(std::function<void()> callback, double intervalMs) {
    checkAcceptsAsync();
    detail::ClientLockGuard guard(this);
    if (!callback) throw StatusCodeException(detail::badInvalidArgument, "addRepeatedCallback callback is null");
    auto record = std::make_unique<detail::ClientCallbackRecord>();
    record->self = detail::ClientSelfRef(this);
    record->callback = std::make_shared<const std::function<void()>>(std::move(callback));
    return enterCallback(
        handle(), impl_->callbacks, std::move(record),
        [&](detail::ClientCallbackRecord *raw, UA_UInt64 *id) {
            return UA_Client_addRepeatedCallback(handle(), runRepeatedCallback, raw, intervalMs, id);
        },
        "addRepeatedCallback failed");
}

void Client::changeRepeatedCallbackInterval(UA_UInt64 id, double intervalMs) {
    detail::ClientLockGuard guard(this);
    UA_StatusCode rc = UA_Client_changeRepeatedCallbackInterval(handle(), id, intervalMs);
    if (StatusCode(rc).isBad()) throwStatus(rc, "changeRepeatedCallbackInterval failed");
}

// The stack forgets the callback before its record is destroyed. A call already under way on
// another thread either finds the address gone or holds its own reference to the function, so the
// function may still be running when this returns. An unknown id erases nothing from the table.
void Client::removeCallback(UA_UInt64 id) {
    detail::ClientLockGuard guard(this);
    UA_Client_removeCallback(handle(), id);
    impl_->callbacks.erase(id);
}

UInt32 Client::cancelByRequestHandle(UInt32 requestHandle) {
    UInt32 count = 0;
    throwIfBad(UA_Client_cancelByRequestHandle(handle(), requestHandle, &count), "cancelByRequestHandle failed");
    return count;
}

namespace {
struct NamespaceArrayConverter {
    Result<array<String>> operator()(ReadResponse &&r) const { return detail::convertNamespaceArrayRead(std::move(r)); }
};
struct OperationLimitsConverter {
    Result<OperationLimits> operator()(ReadResponse &&r) const {
        return detail::convertOperationLimitsRead(std::move(r));
    }
};
} // namespace

AsyncResult<array<String>> Client::readNamespaceArrayAsync() {
    ReadRequest request = detail::makeNamespaceArrayReadRequest();
    return detail::launchAsyncService<ReadResponse, array<String>>(*this, &request, ReadRequest::dataType(),
                                                                   NamespaceArrayConverter{});
}

// Errors found in the response come back in the Result; an exception from read is not caught here.
Result<array<String>> Client::readNamespaceArray() {
    return detail::convertNamespaceArrayRead(read(detail::makeNamespaceArrayReadRequest()));
}

AsyncResult<OperationLimits> Client::readOperationLimitsAsync() {
    ReadRequest request = detail::makeOperationLimitsReadRequest();
    return detail::launchAsyncService<ReadResponse, OperationLimits>(*this, &request, ReadRequest::dataType(),
                                                                     OperationLimitsConverter{});
}

// Only a bad service result makes this fail. A server that lacks some of the limits still gives a
// good Result, with defaults in those fields.
Result<OperationLimits> Client::readOperationLimits() {
    return detail::convertOperationLimitsRead(read(detail::makeOperationLimitsReadRequest()));
}

} // namespace zenk
