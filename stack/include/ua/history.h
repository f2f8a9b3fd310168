/* History database: the callback block the server answers HistoryRead and HistoryUpdate with, the
 * data back end that stores values, the gathering that decides which values are stored, and the
 * ready-made in-memory forms of each. */
#ifndef UA_HISTORY_H_
#define UA_HISTORY_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UA_Server UA_Server;

/* ------------------------------------------------------------------------------------------ */
/* Data back end                                                                               */

/* How getDateTimeMatch picks an index for a timestamp. */
typedef enum {
    MATCH_EQUAL = 0,          /* exactly the timestamp */
    MATCH_AFTER = 1,          /* the first one later than the timestamp */
    MATCH_EQUAL_OR_AFTER = 2, /* the first one at or after the timestamp */
    MATCH_BEFORE = 3,         /* the last one earlier than the timestamp */
    MATCH_EQUAL_OR_BEFORE = 4 /* the last one at or before the timestamp */
} MatchStrategy;

typedef struct UA_HistoryDataBackend UA_HistoryDataBackend;

/* Stores the values of historized nodes, ordered by time. Indices run from firstIndex to lastIndex
 * in time order; getEnd is the index one past the last (the "not found" answer of the index
 * functions). A back end may answer whole reads itself through getHistoryData; when that member
 * is NULL the database reads through the index functions. */
struct UA_HistoryDataBackend {
    void *context;
    /* Frees the context; may be NULL. */
    void (*clear)(UA_HistoryDataBackend *backend);

    /* Store one value of a node; historizing is the node's Historizing attribute. */
    UA_StatusCode (*serverSetHistoryData)(UA_Server *server, void *context, const UA_NodeId *sessionId,
                                          void *sessionContext, const UA_NodeId *nodeId, UA_Boolean historizing,
                                          const UA_DataValue *value);

    /* Optional: a complete raw read between start and end. */
    UA_StatusCode (*getHistoryData)(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext,
                                    const UA_HistoryDataBackend *backend, const UA_DateTime start,
                                    const UA_DateTime end, const UA_NodeId *nodeId, size_t maxSizePerResponse,
                                    UA_UInt32 numValuesPerNode, UA_Boolean returnBounds,
                                    UA_TimestampsToReturn timestampsToReturn, UA_NumericRange range,
                                    UA_Boolean releaseContinuationPoints, const UA_ByteString *continuationPoint,
                                    UA_ByteString *outContinuationPoint, UA_HistoryData *result);

    size_t (*getDateTimeMatch)(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                               const UA_NodeId *nodeId, const UA_DateTime timestamp, const MatchStrategy strategy);
    size_t (*getEnd)(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                     const UA_NodeId *nodeId);
    size_t (*lastIndex)(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                        const UA_NodeId *nodeId);
    size_t (*firstIndex)(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                         const UA_NodeId *nodeId);
    /* Number of values from startIndex to endIndex, both included (in either order). */
    size_t (*resultSize)(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                         const UA_NodeId *nodeId, size_t startIndex, size_t endIndex);
    /* Copy up to valueSize values from startIndex towards endIndex (backwards when reverse). */
    UA_StatusCode (*copyDataValues)(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                                    const UA_NodeId *nodeId, size_t startIndex, size_t endIndex, UA_Boolean reverse,
                                    size_t valueSize, UA_NumericRange range, UA_Boolean releaseContinuationPoints,
                                    const UA_ByteString *continuationPoint, UA_ByteString *outContinuationPoint,
                                    size_t *providedValues, UA_DataValue *values);
    const UA_DataValue *(*getDataValue)(UA_Server *server, void *context, const UA_NodeId *sessionId,
                                        void *sessionContext, const UA_NodeId *nodeId, size_t index);
    UA_Boolean (*boundSupported)(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                                 const UA_NodeId *nodeId);
    UA_Boolean (*timestampsToReturnSupported)(UA_Server *server, void *context, const UA_NodeId *sessionId,
                                              void *sessionContext, const UA_NodeId *nodeId,
                                              const UA_TimestampsToReturn timestampsToReturn);
    UA_StatusCode (*insertDataValue)(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                                     const UA_NodeId *nodeId, const UA_DataValue *value);
    UA_StatusCode (*replaceDataValue)(UA_Server *server, void *context, const UA_NodeId *sessionId,
                                      void *sessionContext, const UA_NodeId *nodeId, const UA_DataValue *value);
    UA_StatusCode (*updateDataValue)(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                                     const UA_NodeId *nodeId, const UA_DataValue *value);
    /* Remove every value with startTimestamp <= t < endTimestamp. */
    UA_StatusCode (*removeDataValue)(UA_Server *server, void *context, const UA_NodeId *sessionId, void *sessionContext,
                                     const UA_NodeId *nodeId, UA_DateTime startTimestamp, UA_DateTime endTimestamp);
};

/* Values of each node in a time-ordered array that grows as needed. */
UA_HistoryDataBackend UA_HistoryDataBackend_Memory(size_t initialNodeIdStoreSize, size_t initialDataStoreSize);
/* Values of each node in a ring of initialDataStoreSize entries (at least 1): when the ring is
 * full the oldest value gives way. */
UA_HistoryDataBackend UA_HistoryDataBackend_Memory_Circular(size_t initialNodeIdStoreSize, size_t initialDataStoreSize);

/* ------------------------------------------------------------------------------------------ */
/* Data gathering                                                                              */

typedef enum {
    UA_HISTORIZINGUPDATESTRATEGY_USER = 0x00,     /* the application stores values itself */
    UA_HISTORIZINGUPDATESTRATEGY_VALUESET = 0x01, /* every value written to the node is stored */
    UA_HISTORIZINGUPDATESTRATEGY_POLL = 0x02      /* the node is read every pollingInterval ms */
} UA_HistorizingUpdateStrategy;

typedef struct {
    UA_HistoryDataBackend historizingBackend;
    size_t maxHistoryDataResponseSize; /* values per HistoryRead response; 0: no limit */
    UA_HistorizingUpdateStrategy historizingUpdateStrategy;
    size_t pollingInterval; /* milliseconds */
    void *userContext;
} UA_HistorizingNodeIdSettings;

typedef struct UA_HistoryDataGathering UA_HistoryDataGathering;
struct UA_HistoryDataGathering {
    void *context;
    void (*clear)(UA_HistoryDataGathering *gathering);

    /* Register a node (or replace its settings). The settings' back end is borrowed: the
     * gathering never clears it. */
    UA_StatusCode (*registerNodeId)(UA_Server *server, void *hdgContext, const UA_NodeId *nodeId,
                                    const UA_HistorizingNodeIdSettings setting);
    UA_StatusCode (*stopPoll)(UA_Server *server, void *hdgContext, const UA_NodeId *nodeId);
    UA_StatusCode (*startPoll)(UA_Server *server, void *hdgContext, const UA_NodeId *nodeId);
    UA_Boolean (*updateNodeIdSetting)(UA_Server *server, void *hdgContext, const UA_NodeId *nodeId,
                                      const UA_HistorizingNodeIdSettings setting);
    /* The settings of a registered node, or NULL. */
    const UA_HistorizingNodeIdSettings *(*getHistorizingSetting)(UA_Server *server, void *hdgContext,
                                                                 const UA_NodeId *nodeId);
    /* A value was written to a node. */
    void (*setValue)(UA_Server *server, void *hdgContext, const UA_NodeId *sessionId, void *sessionContext,
                     const UA_NodeId *nodeId, UA_Boolean historizing, const UA_DataValue *value);
};

UA_HistoryDataGathering UA_HistoryDataGathering_Default(size_t initialNodeIdStoreSize);
/* The gathering for circular back ends. */
UA_HistoryDataGathering UA_HistoryDataGathering_Circular(size_t initialNodeIdStoreSize);

/* ------------------------------------------------------------------------------------------ */
/* History database                                                                            */

typedef struct UA_HistoryDatabase UA_HistoryDatabase;
struct UA_HistoryDatabase {
    void *context;
    void (*clear)(UA_HistoryDatabase *hdb);

    /* The server calls setValue after every value change of a node that is written through it. */
    void (*setValue)(UA_Server *server, void *hdbContext, const UA_NodeId *sessionId, void *sessionContext,
                     const UA_NodeId *nodeId, UA_Boolean historizing, const UA_DataValue *value);
    /* The server calls setEvent for every event it emits. */
    void (*setEvent)(UA_Server *server, void *hdbContext, const UA_NodeId *originId, const UA_NodeId *emitterId,
                     const UA_EventFilter *historicalEventFilter, UA_EventFieldList *fieldList);

    /* Reads fill response->results (already sized to nodesToReadSize) and the per-node history
     * records that historyData points at. */
    void (*readRaw)(UA_Server *server, void *hdbContext, const UA_NodeId *sessionId, void *sessionContext,
                    const UA_RequestHeader *requestHeader, const UA_ReadRawModifiedDetails *historyReadDetails,
                    UA_TimestampsToReturn timestampsToReturn, UA_Boolean releaseContinuationPoints,
                    size_t nodesToReadSize, const UA_HistoryReadValueId *nodesToRead, UA_HistoryReadResponse *response,
                    UA_HistoryData *const *const historyData);
    void (*readModified)(UA_Server *server, void *hdbContext, const UA_NodeId *sessionId, void *sessionContext,
                         const UA_RequestHeader *requestHeader, const UA_ReadRawModifiedDetails *historyReadDetails,
                         UA_TimestampsToReturn timestampsToReturn, UA_Boolean releaseContinuationPoints,
                         size_t nodesToReadSize, const UA_HistoryReadValueId *nodesToRead,
                         UA_HistoryReadResponse *response, UA_HistoryModifiedData *const *const historyData);
    void (*readEvent)(UA_Server *server, void *hdbContext, const UA_NodeId *sessionId, void *sessionContext,
                      const UA_RequestHeader *requestHeader, const UA_ReadEventDetails *historyReadDetails,
                      UA_TimestampsToReturn timestampsToReturn, UA_Boolean releaseContinuationPoints,
                      size_t nodesToReadSize, const UA_HistoryReadValueId *nodesToRead,
                      UA_HistoryReadResponse *response, UA_HistoryEvent *const *const historyData);
    void (*readProcessed)(UA_Server *server, void *hdbContext, const UA_NodeId *sessionId, void *sessionContext,
                          const UA_RequestHeader *requestHeader, const UA_ReadProcessedDetails *historyReadDetails,
                          UA_TimestampsToReturn timestampsToReturn, UA_Boolean releaseContinuationPoints,
                          size_t nodesToReadSize, const UA_HistoryReadValueId *nodesToRead,
                          UA_HistoryReadResponse *response, UA_HistoryData *const *const historyData);
    void (*readAtTime)(UA_Server *server, void *hdbContext, const UA_NodeId *sessionId, void *sessionContext,
                       const UA_RequestHeader *requestHeader, const UA_ReadAtTimeDetails *historyReadDetails,
                       UA_TimestampsToReturn timestampsToReturn, UA_Boolean releaseContinuationPoints,
                       size_t nodesToReadSize, const UA_HistoryReadValueId *nodesToRead,
                       UA_HistoryReadResponse *response, UA_HistoryData *const *const historyData);

    void (*updateData)(UA_Server *server, void *hdbContext, const UA_NodeId *sessionId, void *sessionContext,
                       const UA_RequestHeader *requestHeader, const UA_UpdateDataDetails *details,
                       UA_HistoryUpdateResult *result);
    void (*deleteRawModified)(UA_Server *server, void *hdbContext, const UA_NodeId *sessionId, void *sessionContext,
                              const UA_RequestHeader *requestHeader, const UA_DeleteRawModifiedDetails *details,
                              UA_HistoryUpdateResult *result);
    void (*deleteAtTime)(UA_Server *server, void *hdbContext, const UA_NodeId *sessionId, void *sessionContext,
                         const UA_RequestHeader *requestHeader, const UA_DeleteAtTimeDetails *details,
                         UA_HistoryUpdateResult *result);
};

/* The database over a gathering (taken over): reads and updates go to the back end of each
 * registered node. Raw, processed and at-time reads and data updates are answered; modified
 * reads and event history are not kept (BadHistoryOperationUnsupported). */
UA_HistoryDatabase UA_HistoryDatabase_default(UA_HistoryDataGathering gathering);

#ifdef __cplusplus
}
#endif

#endif /* UA_HISTORY_H_ */
