/* Convenience calls of the client over the generic service functions. Included by <ua/client.h>. */
#ifndef UA_CLIENT_HIGHLEVEL_H_
#define UA_CLIENT_HIGHLEVEL_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Synchronous service calls by name. */
#define UA_CLIENT_SERVICE_FN(NAME, REQ, RESP)                                                                          \
    static inline UA_##RESP UA_Client_Service_##NAME(UA_Client *client, const UA_##REQ request) {                      \
        UA_##RESP response;                                                                                            \
        __UA_Client_Service(client, &request, &UA_TYPES[UA_TYPES_##REQ##_IDX], &response,                              \
                            &UA_TYPES[UA_TYPES_##RESP##_IDX]);                                                         \
        return response;                                                                                               \
    }
#define UA_TYPES_ReadRequest_IDX UA_TYPES_READREQUEST
#define UA_TYPES_ReadResponse_IDX UA_TYPES_READRESPONSE
#define UA_TYPES_WriteRequest_IDX UA_TYPES_WRITEREQUEST
#define UA_TYPES_WriteResponse_IDX UA_TYPES_WRITERESPONSE
#define UA_TYPES_CallRequest_IDX UA_TYPES_CALLREQUEST
#define UA_TYPES_CallResponse_IDX UA_TYPES_CALLRESPONSE
#define UA_TYPES_BrowseRequest_IDX UA_TYPES_BROWSEREQUEST
#define UA_TYPES_BrowseResponse_IDX UA_TYPES_BROWSERESPONSE
#define UA_TYPES_BrowseNextRequest_IDX UA_TYPES_BROWSENEXTREQUEST
#define UA_TYPES_BrowseNextResponse_IDX UA_TYPES_BROWSENEXTRESPONSE
#define UA_TYPES_TranslateBrowsePathsToNodeIdsRequest_IDX UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSREQUEST
#define UA_TYPES_TranslateBrowsePathsToNodeIdsResponse_IDX UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE
#define UA_TYPES_HistoryReadRequest_IDX UA_TYPES_HISTORYREADREQUEST
#define UA_TYPES_HistoryReadResponse_IDX UA_TYPES_HISTORYREADRESPONSE
UA_CLIENT_SERVICE_FN(read, ReadRequest, ReadResponse)
UA_CLIENT_SERVICE_FN(write, WriteRequest, WriteResponse)
UA_CLIENT_SERVICE_FN(call, CallRequest, CallResponse)
UA_CLIENT_SERVICE_FN(browse, BrowseRequest, BrowseResponse)
UA_CLIENT_SERVICE_FN(browseNext, BrowseNextRequest, BrowseNextResponse)
UA_CLIENT_SERVICE_FN(translateBrowsePathsToNodeIds, TranslateBrowsePathsToNodeIdsRequest,
                     TranslateBrowsePathsToNodeIdsResponse)
UA_CLIENT_SERVICE_FN(historyRead, HistoryReadRequest, HistoryReadResponse)

/* One attribute. The DataValue carries only a status when the service failed (the service result,
 * else BadUnexpectedError when the response does not hold exactly one result). */
UA_DataValue UA_Client_read(UA_Client *client, const UA_ReadValueId *rvi);
/* One WriteValue: the service result when not Good, else the single result (BadUnexpectedError
 * when the response does not hold exactly one). */
UA_StatusCode UA_Client_write(UA_Client *client, const UA_WriteValue *wv);
/* Translates one browse path: the path's result, or only a status (the service result when Bad,
 * else BadUnexpectedError when the response does not hold exactly one result). */
UA_BrowsePathResult UA_Client_translateBrowsePathToNodeIds(UA_Client *client, const UA_BrowsePath *browsePath);

/* Reads an attribute into out, which must have outDataType. The Value attribute: the value must be
 * a scalar of that type (or an array when outDataType is the Variant type: the whole Variant). Bad
 * status of the read or of the value, or BadTypeMismatch. */
UA_StatusCode __UA_Client_readAttribute(UA_Client *client, const UA_NodeId *nodeId, UA_AttributeId attributeId,
                                        void *out, const UA_DataType *outDataType);
/* Writes an attribute from a scalar of inDataType (the Variant type: written as it is). */
UA_StatusCode __UA_Client_writeAttribute(UA_Client *client, const UA_NodeId *nodeId, UA_AttributeId attributeId,
                                         const void *in, const UA_DataType *inDataType);
UA_StatusCode UA_Client_writeValueAttribute_scalar(UA_Client *client, const UA_NodeId nodeId, const void *newValue,
                                                   const UA_DataType *valueType);
UA_StatusCode UA_Client_writeArrayDimensionsAttribute(UA_Client *client, const UA_NodeId nodeId,
                                                      size_t newArrayDimensionsSize,
                                                      const UA_UInt32 *newArrayDimensions);

/* Browses the node's references in both directions (one Browse, no BrowseNext) and calls the
 * callback for each; the callbacks' codes are combined with bitwise OR. */
typedef UA_StatusCode (*UA_NodeIteratorCallback)(UA_NodeId childId, UA_Boolean isInverse, UA_NodeId referenceTypeId,
                                                 void *handle);
UA_StatusCode UA_Client_forEachChildNodeCall(UA_Client *client, UA_NodeId parentNodeId,
                                             UA_NodeIteratorCallback callback, void *handle);

/* Discovery without a session. When the client has no open channel these open one to serverUrl
 * and close it again afterwards. */
UA_StatusCode UA_Client_getEndpoints(UA_Client *client, const char *serverUrl, size_t *endpointDescriptionsSize,
                                     UA_EndpointDescription **endpointDescriptions);
UA_StatusCode UA_Client_findServers(UA_Client *client, const char *serverUrl, size_t serverUrisSize,
                                    UA_String *serverUris, size_t localeIdsSize, UA_String *localeIds,
                                    size_t *registeredServersSize, UA_ApplicationDescription **registeredServers);
UA_StatusCode UA_Client_findServersOnNetwork(UA_Client *client, const char *serverUrl, UA_UInt32 startingRecordId,
                                             UA_UInt32 maxRecordsToReturn, size_t serverCapabilityFilterSize,
                                             UA_String *serverCapabilityFilter, size_t *serverOnNetworkSize,
                                             UA_ServerOnNetwork **serverOnNetwork);

#ifdef __cplusplus
}
#endif

#endif /* UA_CLIENT_HIGHLEVEL_H_ */
