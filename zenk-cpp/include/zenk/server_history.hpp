// History database holder of a server configuration: the stack's callback block and the runtime behind it.
#pragma once

#include <zenk/array.hpp>
#include <zenk/status.hpp>

#include <ua/history.h>

#include <cstddef>
#include <memory>

namespace zenk {

// Keeps the data back end of an installed default database alive; destroying it clears the back end once.
struct HistoryDatabaseRuntime {
    UA_HistoryDataBackend backend{};
    UA_HistoryDataGathering gathering{}; // a copy for node registration; the database block owns it
    HistoryDatabaseRuntime() = default;
    HistoryDatabaseRuntime(const HistoryDatabaseRuntime &) = delete;
    HistoryDatabaseRuntime &operator=(const HistoryDatabaseRuntime &) = delete;
    ~HistoryDatabaseRuntime();
};

// The library's form of the stack's per-node historizing settings.
struct HistorizingNodeSettings {
    std::size_t maxHistoryDataResponseSize = 0;
    UA_UInt32 updateStrategy = UA_HISTORIZINGUPDATESTRATEGY_USER; // 0 user, 1 value set, 2 poll
    std::size_t pollingInterval = 0;
    void *userContext = nullptr;
};

class HistoryDatabaseBackend;
class HistoryDatabase;
HistoryDatabase makeBackendHistoryDatabase(std::unique_ptr<HistoryDatabaseBackend> backend);

// Move-only owner of one database block and the runtime that must outlive it.
class HistoryDatabase {
public:
    HistoryDatabase() noexcept;
    HistoryDatabase(HistoryDatabase &&other) noexcept;
    HistoryDatabase &operator=(HistoryDatabase &&other) noexcept;
    HistoryDatabase(const HistoryDatabase &) = delete;
    HistoryDatabase &operator=(const HistoryDatabase &) = delete;
    ~HistoryDatabase();

    const UA_HistoryDatabase &callbacks() const { return callbacks_; }
    const std::shared_ptr<HistoryDatabaseRuntime> &runtime() const { return runtime_; }
    // Moves the block out; the holder's block is zero-filled.
    UA_HistoryDatabase takeCallbacks() noexcept;
    std::shared_ptr<HistoryDatabaseRuntime> takeRuntime() noexcept;

private:
    friend HistoryDatabase detailMakeHistoryDatabase(UA_HistoryDataBackend &, std::size_t, bool);
    friend HistoryDatabase makeBackendHistoryDatabase(std::unique_ptr<HistoryDatabaseBackend>);
    void clearBlock() noexcept;
    UA_HistoryDatabase callbacks_;
    std::shared_ptr<HistoryDatabaseRuntime> runtime_;
};

namespace detail {
// The stack's default database over the back end (taken over: the source is zeroed, and cleared on failure).
HistoryDatabase makeHistoryDatabase(UA_HistoryDataBackend &backend, std::size_t nodeStoreSize, bool circular);
// Registers a node with the database's gathering (and starts polling for the poll strategy); never throws.
UA_StatusCode historizingRegistration(const std::shared_ptr<HistoryDatabaseRuntime> &runtime, UA_Server *server,
                                      const UA_NodeId &nodeId, const HistorizingNodeSettings &settings) noexcept;
} // namespace detail

// A whole history database implemented by the program. The stack never sees an exception: a throwing read marks
// every result BadInternalError, a throwing update its result; the defaults answer BadHistoryOperationUnsupported.
class HistoryDatabaseBackend {
public:
    virtual ~HistoryDatabaseBackend() = default;
    virtual void setValue(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId, bool historizing,
                          const UA_DataValue &value);
    virtual void setEvent(const UA_NodeId &originId, const UA_NodeId &emitterId,
                          const UA_EventFilter *historicalEventFilter, UA_EventFieldList &fields);
#define ZENK_HISTORY_READ(Name, Details, Data)                                                                         \
    virtual void Name(const UA_NodeId &sessionId, void *sessionContext, const UA_RequestHeader &header,                \
                      const Details &details, UA_TimestampsToReturn timestamps, bool releaseContinuationPoints,        \
                      span<const UA_HistoryReadValueId> nodes, UA_HistoryReadResponse &response,                       \
                      Data *const *historyData);
    ZENK_HISTORY_READ(readRaw, UA_ReadRawModifiedDetails, UA_HistoryData)
    ZENK_HISTORY_READ(readModified, UA_ReadRawModifiedDetails, UA_HistoryModifiedData)
    ZENK_HISTORY_READ(readEvent, UA_ReadEventDetails, UA_HistoryEvent)
    ZENK_HISTORY_READ(readProcessed, UA_ReadProcessedDetails, UA_HistoryData)
    ZENK_HISTORY_READ(readAtTime, UA_ReadAtTimeDetails, UA_HistoryData)
#undef ZENK_HISTORY_READ
#define ZENK_HISTORY_UPDATE(Name, Details)                                                                             \
    virtual void Name(const UA_NodeId &sessionId, void *sessionContext, const UA_RequestHeader &header,                \
                      const Details &details, UA_HistoryUpdateResult &result);
    ZENK_HISTORY_UPDATE(updateData, UA_UpdateDataDetails)
    ZENK_HISTORY_UPDATE(deleteRawModified, UA_DeleteRawModifiedDetails)
    ZENK_HISTORY_UPDATE(deleteAtTime, UA_DeleteAtTimeDetails)
#undef ZENK_HISTORY_UPDATE
};

// A database whose block forwards to the object; it has no runtime, so nodes cannot be registered with it.
HistoryDatabase makeBackendHistoryDatabase(std::unique_ptr<HistoryDatabaseBackend> backend);

// The data back end of the stack's default database implemented by the program; every operation is required.
// The stack never sees an exception: a throwing operation answers BadInternalError, 0, null or false.
class HistoryDataBackend {
public:
    virtual ~HistoryDataBackend() = default;
    virtual UA_StatusCode serverSetHistoryData(const UA_NodeId &sessionId, void *sessionContext,
                                               const UA_NodeId &nodeId, bool historizing,
                                               const UA_DataValue &value) = 0;
    virtual std::size_t resultSize(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId,
                                   std::size_t startIndex, std::size_t endIndex) = 0;
    virtual std::size_t getEnd(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId) = 0;
    virtual std::size_t lastIndex(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId) = 0;
    virtual std::size_t firstIndex(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId) = 0;
    virtual std::size_t getDateTimeMatch(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId,
                                         UA_DateTime timestamp, UA_UInt32 strategy) = 0;
    // The range is a copy owned by the caller for the duration of the call.
    virtual UA_StatusCode copyDataValues(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId,
                                         std::size_t startIndex, std::size_t endIndex, bool reverse,
                                         std::size_t valueSize, UA_NumericRange range, bool releaseContinuationPoints,
                                         const UA_ByteString *continuationPoint, UA_ByteString *outContinuationPoint,
                                         std::size_t *providedValues, UA_DataValue *values) = 0;
    virtual const UA_DataValue *getDataValue(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId,
                                             std::size_t index) = 0;
    virtual bool boundSupported(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId) = 0;
    virtual bool timestampsToReturnSupported(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId,
                                             UA_TimestampsToReturn timestamps) = 0;
    virtual UA_StatusCode insertDataValue(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId,
                                          const UA_DataValue &value) = 0;
    virtual UA_StatusCode replaceDataValue(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId,
                                           const UA_DataValue &value) = 0;
    virtual UA_StatusCode updateDataValue(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId,
                                          const UA_DataValue &value) = 0;
    virtual UA_StatusCode removeDataValue(const UA_NodeId &sessionId, void *sessionContext, const UA_NodeId &nodeId,
                                          UA_DateTime startTimestamp, UA_DateTime endTimestamp) = 0;
    // A whole raw read; the range is a copy owned by the caller for the duration of the call.
    virtual UA_StatusCode getHistoryData(const UA_NodeId &sessionId, void *sessionContext, UA_DateTime start,
                                         UA_DateTime end, const UA_NodeId &nodeId, std::size_t maxSizePerResponse,
                                         UA_UInt32 numValuesPerNode, bool returnBounds,
                                         UA_TimestampsToReturn timestamps, UA_NumericRange range,
                                         bool releaseContinuationPoints, const UA_ByteString *continuationPoint,
                                         UA_ByteString *outContinuationPoint, UA_HistoryData *result) = 0;
};

// A back-end block whose context is the object and whose callbacks forward to it; clearing it destroys the object.
UA_HistoryDataBackend makeHistoryDataBackend(std::unique_ptr<HistoryDataBackend> backend);

HistoryDatabase makeHistoryDatabase(UA_HistoryDataBackend &&backend, std::size_t nodeStoreSize);
HistoryDatabase makeMemoryHistoryDatabase(std::size_t nodeStoreSize, std::size_t dataStoreSize);
HistoryDatabase makeCircularMemoryHistoryDatabase(std::size_t nodeStoreSize, std::size_t dataStoreSize);

} // namespace zenk
