// The history database holder and its factories on the stack's default database.
#include <zenk/server_history.hpp>

#include <cstring>
#include <new>
#include <vector>

namespace zenk {

// Frees the data back end when the last shared owner lets go. The gathering beside it is not
// released here. Zeroing the struct afterwards leaves no stale function pointers behind.
HistoryDatabaseRuntime::~HistoryDatabaseRuntime() {
    if (backend.clear) backend.clear(&backend);
    std::memset(&backend, 0, sizeof(backend));
}

// An all-zero block is the empty state: with clear null, clearBlock() has nothing to release, so a
// default-constructed or moved-from holder can be destroyed freely.
HistoryDatabase::HistoryDatabase() noexcept { std::memset(&callbacks_, 0, sizeof(callbacks_)); }

// The callback block is a plain C struct, so copying it duplicates the raw context pointer and
// does not transfer ownership by itself.
HistoryDatabase::HistoryDatabase(HistoryDatabase &&other) noexcept
    : callbacks_(other.callbacks_), runtime_(std::move(other.runtime_)) {
    // The source must be emptied, or both destructors would call clear on the same context.
    std::memset(&other.callbacks_, 0, sizeof(other.callbacks_));
}

HistoryDatabase &HistoryDatabase::operator=(HistoryDatabase &&other) noexcept {
    // Without this check a self-move would clear the block and then copy back the emptied members.
    if (this != &other) {
        // The old database goes first and the runtime after it, as in the destructor, because the
        // old block was built on a gathering and back end that the runtime holds.
        clearBlock();
        runtime_.reset();
        callbacks_ = other.callbacks_;
        runtime_ = std::move(other.runtime_);
        std::memset(&other.callbacks_, 0, sizeof(other.callbacks_));
    }
    return *this;
}

HistoryDatabase::~HistoryDatabase() {
    // The order matters: the database is cleared while the back end in the runtime still exists.
    // Member destruction alone would never call the C clear function.
    clearBlock();
    runtime_.reset();
}

// Releases whatever the block owns and returns it to the empty state, so calling it twice is
// harmless. The memset also covers a clear function that leaves its struct untouched.
void HistoryDatabase::clearBlock() noexcept {
    if (callbacks_.clear) callbacks_.clear(&callbacks_);
    std::memset(&callbacks_, 0, sizeof(callbacks_));
}

// Hands the block to the caller, who from then on must call its clear. The holder keeps an empty
// block, so its destructor will not release the same context a second time.
UA_HistoryDatabase HistoryDatabase::takeCallbacks() noexcept {
    UA_HistoryDatabase out = callbacks_;
    std::memset(&callbacks_, 0, sizeof(callbacks_));
    return out;
}

// Leaves runtime_ null. Whoever takes the callbacks should keep this pointer at least until the
// callbacks have been cleared. The result is null for a database made by
// makeBackendHistoryDatabase(), which sets no runtime.
std::shared_ptr<HistoryDatabaseRuntime> HistoryDatabase::takeRuntime() noexcept { return std::move(runtime_); }

// Takes ownership of the back end from the moment it is called: on return, and on each throw
// written here, the caller's struct is zeroed and its content is either held by the runtime or
// already cleared.
HistoryDatabase detailMakeHistoryDatabase(UA_HistoryDataBackend &backend, std::size_t nodeStoreSize, bool circular) {
    HistoryDatabase out;
    std::shared_ptr<HistoryDatabaseRuntime> runtime;
    try {
        runtime = std::make_shared<HistoryDatabaseRuntime>();
    } catch (...) {
        // No runtime exists yet to own the back end, so it has to be released by hand before the
        // exception travels on.
        if (backend.clear) backend.clear(&backend);
        std::memset(&backend, 0, sizeof(backend));
        throw;
    }
    // Ownership moves by struct copy followed by zeroing the source. From here on, unwinding
    // destroys the runtime, which clears the back end.
    runtime->backend = backend;
    std::memset(&backend, 0, sizeof(backend));
    UA_HistoryDataGathering gathering =
        circular ? UA_HistoryDataGathering_Circular(nodeStoreSize) : UA_HistoryDataGathering_Default(nodeStoreSize);
    // The gathering is returned by value and has no status code, so a null registerNodeId serves
    // as the sign that it could not be created.
    if (!gathering.registerNodeId) throw std::bad_alloc(); // the runtime clears the back end
    // The runtime keeps its own copy of the gathering struct so that historizingRegistration() can
    // reach the same gathering context that the database block uses.
    runtime->gathering = gathering;
    out.callbacks_ = UA_HistoryDatabase_default(gathering);
    out.runtime_ = std::move(runtime);
    return out;
}

namespace detail {

HistoryDatabase makeHistoryDatabase(UA_HistoryDataBackend &backend, std::size_t nodeStoreSize, bool circular) {
    return detailMakeHistoryDatabase(backend, nodeStoreSize, circular);
}

// Registers one node with the gathering kept in the runtime and, for the polling strategy, also
// starts its poll. Errors come back as status codes because the function is noexcept.
UA_StatusCode historizingRegistration(const std::shared_ptr<HistoryDatabaseRuntime> &runtime, UA_Server *server,
                                      const UA_NodeId &nodeId, const HistorizingNodeSettings &settings) noexcept {
    // A database implemented by the program carries no runtime, so per-node registration is
    // answered as not supported for it.
    if (!runtime || !runtime->gathering.registerNodeId) return UA_STATUSCODE_BADNOTSUPPORTED;
    UA_HistorizingNodeIdSettings stackSettings;
    std::memset(&stackSettings, 0, sizeof(stackSettings));
    // This copies the struct but shares its context. The runtime remains the owner, so the node's
    // settings are usable only as long as the runtime lives.
    stackSettings.historizingBackend = runtime->backend;
    stackSettings.maxHistoryDataResponseSize = settings.maxHistoryDataResponseSize;
    stackSettings.historizingUpdateStrategy = static_cast<UA_HistorizingUpdateStrategy>(settings.updateStrategy);
    stackSettings.pollingInterval = settings.pollingInterval;
    stackSettings.userContext = settings.userContext;
    UA_HistoryDataGathering &gathering = runtime->gathering;
    UA_StatusCode status = gathering.registerNodeId(server, gathering.context, &nodeId, stackSettings);
    // A failed registration must not start a poll, and for strategies other than polling the
    // registration status is already the final answer.
    if (UA_StatusCode_isBad(status) || settings.updateStrategy != UA_HISTORIZINGUPDATESTRATEGY_POLL) return status;
    if (!gathering.startPoll) return UA_STATUSCODE_BADNOTSUPPORTED;
    return gathering.startPoll(server, gathering.context, &nodeId);
}

} // namespace detail

// ---- a database implemented by the program ----

namespace {

// Answer of the default read and update handlers below, so an operation the program did not
// override is refused instead of looking like an empty success.
constexpr UA_StatusCode badHistoryOperationUnsupported = 0x80720000;

const UA_NodeId &orEmpty(const UA_NodeId *id) {
    static const UA_NodeId empty{};
    return id ? *id : empty;
}

const UA_RequestHeader &orDefault(const UA_RequestHeader *header) {
    static const UA_RequestHeader empty{};
    return header ? *header : empty;
}

// Writes the same status to each result and overwrites any already set. With three results, all
// three get it; with resultsSize 0 nothing is written.
void markReads(UA_HistoryReadResponse &response, UA_StatusCode status) noexcept {
    for (std::size_t i = 0; i < response.resultsSize; ++i) response.results[i].statusCode = status;
}

// The cast is valid because makeBackendHistoryDatabase() stores exactly a HistoryDatabaseBackend
// pointer as the context. Storing a derived pointer there without converting it first could break
// this.
HistoryDatabaseBackend *backendOf(void *context) { return static_cast<HistoryDatabaseBackend *>(context); }

// Counterpart of the release() in makeBackendHistoryDatabase(): deletes the program's object, then
// nulls the entries so the block cannot be cleared or called again through them.
void clearBackend(UA_HistoryDatabase *hdb) {
    delete backendOf(hdb->context);
    std::memset(hdb, 0, sizeof(*hdb));
}

// The callback returns void, so an exception from the program's handler is dropped here; it must
// not unwind into the C stack that made the call.
void forwardSetValue(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                     const UA_NodeId *nodeId, UA_Boolean historizing, const UA_DataValue *value) {
    static const UA_DataValue emptyValue{};
    try {
        backendOf(context)->setValue(orEmpty(sessionId), sessionContext, orEmpty(nodeId), historizing,
                                     value ? *value : emptyValue);
    } catch (...) {}
}

void forwardSetEvent(UA_Server *, void *context, const UA_NodeId *originId, const UA_NodeId *emitterId,
                     const UA_EventFilter *filter, UA_EventFieldList *fields) {
    try {
        UA_EventFieldList empty{};
        backendOf(context)->setEvent(orEmpty(originId), orEmpty(emitterId), filter, fields ? *fields : empty);
    } catch (...) {}
}

// The member pointer is a template argument, not a captured value, so each instantiation is an
// ordinary function whose address fits the C callback slot. One template thereby serves all five
// read operations.
template <typename Details, typename Data, auto Member>
void forwardRead(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                 const UA_RequestHeader *header, const Details *details, UA_TimestampsToReturn timestamps,
                 UA_Boolean release, size_t count, const UA_HistoryReadValueId *nodes, UA_HistoryReadResponse *response,
                 Data *const *const historyData) {
    // Without a response there is nowhere to put results or an error, so the handler is not called
    // at all.
    if (!response) return;
    try {
        Details zero{};
        (backendOf(context)->*Member)(orEmpty(sessionId), sessionContext, orDefault(header), details ? *details : zero,
                                      timestamps, release, span<const UA_HistoryReadValueId>(nodes, count), *response,
                                      historyData);
    } catch (...) {
        // A throw halfway through marks every node's result as failed, including those the handler
        // had already completed.
        markReads(*response, UA_STATUSCODE_BADINTERNALERROR);
    }
}

// Same scheme as forwardRead, but an update has a single result, so an exception ends up in that
// one status code.
template <typename Details, auto Member>
void forwardUpdate(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                   const UA_RequestHeader *header, const Details *details, UA_HistoryUpdateResult *result) {
    if (!result) return;
    try {
        Details zero{};
        (backendOf(context)->*Member)(orEmpty(sessionId), sessionContext, orDefault(header), details ? *details : zero,
                                      *result);
    } catch (...) {
        result->statusCode = UA_STATUSCODE_BADINTERNALERROR;
    }
}

} // namespace

// The default handlers ignore values and events, so a program that only serves reads need not
// override them.
void HistoryDatabaseBackend::setValue(const UA_NodeId &, void *, const UA_NodeId &, bool, const UA_DataValue &) {}
void HistoryDatabaseBackend::setEvent(const UA_NodeId &, const UA_NodeId &, const UA_EventFilter *,
                                      UA_EventFieldList &) {}

// Generates the default body of a read handler, which reports the operation as unsupported for
// each node. The read variants differ only in name, details type and data type.
#define ZENK_HISTORY_READ_DEFAULT(Name, Details, Data)                                                                 \
    void HistoryDatabaseBackend::Name(const UA_NodeId &, void *, const UA_RequestHeader &, const Details &,            \
                                      UA_TimestampsToReturn, bool, span<const UA_HistoryReadValueId>,                  \
                                      UA_HistoryReadResponse &response, Data *const *) {                               \
        markReads(response, badHistoryOperationUnsupported);                                                           \
    }
// Raw and modified reads share one details type and are told apart by the data type they fill.
ZENK_HISTORY_READ_DEFAULT(readRaw, UA_ReadRawModifiedDetails, UA_HistoryData)
ZENK_HISTORY_READ_DEFAULT(readModified, UA_ReadRawModifiedDetails, UA_HistoryModifiedData)
ZENK_HISTORY_READ_DEFAULT(readEvent, UA_ReadEventDetails, UA_HistoryEvent)
ZENK_HISTORY_READ_DEFAULT(readProcessed, UA_ReadProcessedDetails, UA_HistoryData)
ZENK_HISTORY_READ_DEFAULT(readAtTime, UA_ReadAtTimeDetails, UA_HistoryData)
#undef ZENK_HISTORY_READ_DEFAULT

#define ZENK_HISTORY_UPDATE_DEFAULT(Name, Details)                                                                     \
    void HistoryDatabaseBackend::Name(const UA_NodeId &, void *, const UA_RequestHeader &, const Details &,            \
                                      UA_HistoryUpdateResult &result) {                                                \
        result.statusCode = badHistoryOperationUnsupported;                                                            \
    }
ZENK_HISTORY_UPDATE_DEFAULT(updateData, UA_UpdateDataDetails)
ZENK_HISTORY_UPDATE_DEFAULT(deleteRawModified, UA_DeleteRawModifiedDetails)
ZENK_HISTORY_UPDATE_DEFAULT(deleteAtTime, UA_DeleteAtTimeDetails)
#undef ZENK_HISTORY_UPDATE_DEFAULT

HistoryDatabase makeBackendHistoryDatabase(std::unique_ptr<HistoryDatabaseBackend> backend) {
    HistoryDatabase out;
    // The check comes before release(), so a rejected call leaves nothing allocated in the block.
    if (!backend) throwStatus(detail::badInvalidArgument, "history database backend is null");
    using B = HistoryDatabaseBackend;
    UA_HistoryDatabase &block = out.callbacks_;
    // From here the block owns the object through its context and clear entries. The remaining
    // steps are plain pointer assignments that cannot throw, so the object cannot leak in between.
    block.context = backend.release();
    block.clear = clearBackend;
    block.setValue = forwardSetValue;
    block.setEvent = forwardSetEvent;
    // The template arguments must match the slot's C signature, so pairing a member with the wrong
    // details or data type fails to compile.
    block.readRaw = forwardRead<UA_ReadRawModifiedDetails, UA_HistoryData, &B::readRaw>;
    block.readModified = forwardRead<UA_ReadRawModifiedDetails, UA_HistoryModifiedData, &B::readModified>;
    block.readEvent = forwardRead<UA_ReadEventDetails, UA_HistoryEvent, &B::readEvent>;
    block.readProcessed = forwardRead<UA_ReadProcessedDetails, UA_HistoryData, &B::readProcessed>;
    block.readAtTime = forwardRead<UA_ReadAtTimeDetails, UA_HistoryData, &B::readAtTime>;
    block.updateData = forwardUpdate<UA_UpdateDataDetails, &B::updateData>;
    block.deleteRawModified = forwardUpdate<UA_DeleteRawModifiedDetails, &B::deleteRawModified>;
    block.deleteAtTime = forwardUpdate<UA_DeleteAtTimeDetails, &B::deleteAtTime>;
    return out;
}

// ---- a data back end implemented by the program ----

namespace {

HistoryDataBackend *dataBackendOf(void *context) { return static_cast<HistoryDataBackend *>(context); }

const UA_DataValue &orEmpty(const UA_DataValue *value) {
    static const UA_DataValue empty{};
    return value ? *value : empty;
}

// An owned copy of a range, handed on by value.
struct RangeCopy {
    std::vector<UA_NumericRangeDimension> dimensions;
    explicit RangeCopy(const UA_NumericRange &range) {
        // A range with a count but a null pointer is treated as empty, which avoids reading
        // through null.
        if (range.dimensionsSize > 0 && range.dimensions)
            dimensions.assign(range.dimensions, range.dimensions + range.dimensionsSize);
    }
    // The returned struct points into the vector, so it is valid only while this RangeCopy lives.
    // Two dimensions give a size of 2 and a pointer to the first; none gives size 0 and null.
    UA_NumericRange view() noexcept {
        return UA_NumericRange{dimensions.size(), dimensions.empty() ? nullptr : dimensions.data()};
    }
};

// Calls the operation with the object, answering fallback when there is none or it throws.
template <typename R, typename F>
R forwardData(void *context, R fallback, F &&operation) noexcept {
    HistoryDataBackend *object = dataBackendOf(context);
    if (!object) return fallback;
    try {
        return operation(*object);
    } catch (...) {
        return fallback;
    }
}

// Runs when the runtime, or anyone else owning the struct, calls clear. Deleting a null context is
// a no-op.
void clearDataBackend(UA_HistoryDataBackend *backend) {
    delete dataBackendOf(backend->context);
    std::memset(backend, 0, sizeof(*backend));
}

UA_StatusCode dataSetHistoryData(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                                 const UA_NodeId *nodeId, UA_Boolean historizing, const UA_DataValue *value) {
    return forwardData(context, UA_STATUSCODE_BADINTERNALERROR, [&](HistoryDataBackend &b) {
        return b.serverSetHistoryData(orEmpty(sessionId), sessionContext, orEmpty(nodeId), historizing, orEmpty(value));
    });
}

// Unlike its neighbours, this callback receives the back end struct instead of the context, so the
// struct is checked for null before its context is read.
UA_StatusCode dataGetHistoryData(UA_Server *, const UA_NodeId *sessionId, void *sessionContext,
                                 const UA_HistoryDataBackend *backend, const UA_DateTime start, const UA_DateTime end,
                                 const UA_NodeId *nodeId, size_t maxSizePerResponse, UA_UInt32 numValuesPerNode,
                                 UA_Boolean returnBounds, UA_TimestampsToReturn timestamps, UA_NumericRange range,
                                 UA_Boolean release, const UA_ByteString *continuationPoint,
                                 UA_ByteString *outContinuationPoint, UA_HistoryData *result) {
    if (!backend) return UA_STATUSCODE_BADINTERNALERROR;
    return forwardData(backend->context, UA_STATUSCODE_BADINTERNALERROR, [&](HistoryDataBackend &b) {
        // The copy is made inside the lambda so that a failed allocation is turned into the
        // fallback status, and so that it outlives the call using its view.
        RangeCopy copy(range);
        return b.getHistoryData(orEmpty(sessionId), sessionContext, start, end, orEmpty(nodeId), maxSizePerResponse,
                                numValuesPerNode, returnBounds, timestamps, copy.view(), release, continuationPoint,
                                outContinuationPoint, result);
    });
}

size_t dataGetDateTimeMatch(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                            const UA_NodeId *nodeId, const UA_DateTime timestamp, const MatchStrategy strategy) {
    // The fallback is written as std::size_t because a plain 0 would deduce int and narrow the
    // index returned by the program.
    return forwardData(context, std::size_t{0}, [&](HistoryDataBackend &b) {
        return b.getDateTimeMatch(orEmpty(sessionId), sessionContext, orEmpty(nodeId), timestamp,
                                  static_cast<UA_UInt32>(strategy));
    });
}

// Shared by getEnd, lastIndex and firstIndex, which take the same arguments and differ only in the
// member called.
template <auto Member>
size_t dataIndex(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                 const UA_NodeId *nodeId) {
    return forwardData(context, std::size_t{0}, [&](HistoryDataBackend &b) {
        return (b.*Member)(orEmpty(sessionId), sessionContext, orEmpty(nodeId));
    });
}

size_t dataResultSize(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                      const UA_NodeId *nodeId, size_t startIndex, size_t endIndex) {
    return forwardData(context, std::size_t{0}, [&](HistoryDataBackend &b) {
        return b.resultSize(orEmpty(sessionId), sessionContext, orEmpty(nodeId), startIndex, endIndex);
    });
}

UA_StatusCode dataCopyDataValues(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                                 const UA_NodeId *nodeId, size_t startIndex, size_t endIndex, UA_Boolean reverse,
                                 size_t valueSize, UA_NumericRange range, UA_Boolean release,
                                 const UA_ByteString *continuationPoint, UA_ByteString *outContinuationPoint,
                                 size_t *providedValues, UA_DataValue *values) {
    return forwardData(context, UA_STATUSCODE_BADINTERNALERROR, [&](HistoryDataBackend &b) {
        RangeCopy copy(range);
        return b.copyDataValues(orEmpty(sessionId), sessionContext, orEmpty(nodeId), startIndex, endIndex, reverse,
                                valueSize, copy.view(), release, continuationPoint, outContinuationPoint,
                                providedValues, values);
    });
}

// The pointer is passed through without copying, so the value it points to stays the property of
// the program's object and must outlive this call.
const UA_DataValue *dataGetDataValue(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                                     const UA_NodeId *nodeId, size_t index) {
    // The cast gives R the pointer type; a bare nullptr would deduce std::nullptr_t and the
    // lambda's result could not be returned.
    return forwardData(context, static_cast<const UA_DataValue *>(nullptr), [&](HistoryDataBackend &b) {
        return b.getDataValue(orEmpty(sessionId), sessionContext, orEmpty(nodeId), index);
    });
}

UA_Boolean dataBoundSupported(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                              const UA_NodeId *nodeId) {
    return forwardData(context, UA_Boolean{false}, [&](HistoryDataBackend &b) -> UA_Boolean {
        return b.boundSupported(orEmpty(sessionId), sessionContext, orEmpty(nodeId));
    });
}

UA_Boolean dataTimestampsSupported(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                                   const UA_NodeId *nodeId, const UA_TimestampsToReturn timestamps) {
    return forwardData(context, UA_Boolean{false}, [&](HistoryDataBackend &b) -> UA_Boolean {
        return b.timestampsToReturnSupported(orEmpty(sessionId), sessionContext, orEmpty(nodeId), timestamps);
    });
}

// Shared by insert, replace and update. A null value reaches the member as an empty UA_DataValue.
template <auto Member>
UA_StatusCode dataValueChange(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                              const UA_NodeId *nodeId, const UA_DataValue *value) {
    return forwardData(context, UA_STATUSCODE_BADINTERNALERROR, [&](HistoryDataBackend &b) {
        return (b.*Member)(orEmpty(sessionId), sessionContext, orEmpty(nodeId), orEmpty(value));
    });
}

UA_StatusCode dataRemoveDataValue(UA_Server *, void *context, const UA_NodeId *sessionId, void *sessionContext,
                                  const UA_NodeId *nodeId, UA_DateTime startTimestamp, UA_DateTime endTimestamp) {
    return forwardData(context, UA_STATUSCODE_BADINTERNALERROR, [&](HistoryDataBackend &b) {
        return b.removeDataValue(orEmpty(sessionId), sessionContext, orEmpty(nodeId), startTimestamp, endTimestamp);
    });
}

} // namespace

// Returns a plain C struct that owns the object but has no destructor. The caller must pass it to
// makeHistoryDatabase() or call its clear, or the object leaks.
UA_HistoryDataBackend makeHistoryDataBackend(std::unique_ptr<HistoryDataBackend> backend) {
    if (!backend) throwStatus(detail::badInvalidArgument, "history data backend is null");
    using B = HistoryDataBackend;
    UA_HistoryDataBackend block;
    // Zeroing first means that any entry not assigned below reads as null instead of garbage.
    std::memset(&block, 0, sizeof(block));
    block.context = backend.release();
    block.clear = clearDataBackend;
    block.serverSetHistoryData = dataSetHistoryData;
    block.getHistoryData = dataGetHistoryData;
    block.getDateTimeMatch = dataGetDateTimeMatch;
    block.getEnd = dataIndex<&B::getEnd>;
    block.lastIndex = dataIndex<&B::lastIndex>;
    block.firstIndex = dataIndex<&B::firstIndex>;
    block.resultSize = dataResultSize;
    block.copyDataValues = dataCopyDataValues;
    block.getDataValue = dataGetDataValue;
    block.boundSupported = dataBoundSupported;
    block.timestampsToReturnSupported = dataTimestampsSupported;
    block.insertDataValue = dataValueChange<&B::insertDataValue>;
    block.replaceDataValue = dataValueChange<&B::replaceDataValue>;
    block.updateDataValue = dataValueChange<&B::updateDataValue>;
    block.removeDataValue = dataRemoveDataValue;
    return block;
}

// The caller's struct is emptied through the reference, so it must not be used or cleared again
// after this call.
HistoryDatabase makeHistoryDatabase(UA_HistoryDataBackend &&backend, std::size_t nodeStoreSize) {
    return detail::makeHistoryDatabase(backend, nodeStoreSize, false);
}

// The node store size is used twice, for the back end and for the gathering, so both are created
// with the same figure.
HistoryDatabase makeMemoryHistoryDatabase(std::size_t nodeStoreSize, std::size_t dataStoreSize) {
    UA_HistoryDataBackend backend = UA_HistoryDataBackend_Memory(nodeStoreSize, dataStoreSize);
    return detail::makeHistoryDatabase(backend, nodeStoreSize, false);
}

HistoryDatabase makeCircularMemoryHistoryDatabase(std::size_t nodeStoreSize, std::size_t dataStoreSize) {
    // The circular back end is paired with the circular gathering through the true flag below; the
    // two are meant to be changed together.
    UA_HistoryDataBackend backend = UA_HistoryDataBackend_Memory_Circular(nodeStoreSize, dataStoreSize);
    return detail::makeHistoryDatabase(backend, nodeStoreSize, true);
}

} // namespace zenk
