// Attribute helpers, child iteration and the discovery calls of the client.
#include "client/ClientImpl.hpp"

#include <cstring>

using namespace ua::client;

namespace {

// Only a fully open channel counts; one that is still being opened is reported as not open.
bool channelOpen(UA_Client *c) {
    UA_SecureChannelState cs;
    UA_Client_getState(c, &cs, nullptr, nullptr);
    return cs == UA_SECURECHANNELSTATE_OPEN;
}

// Runs a discovery call on the open channel, or on one opened for it and closed afterwards.
template <typename F>
UA_StatusCode withChannel(UA_Client *c, const char *serverUrl, F &&call) {
    // Remembers who opened the channel, so that one already in use stays open afterwards. On an
    // open channel serverUrl does not lead to a new connection: the call goes to the server
    // already connected. The status returned is that of the call, not of the disconnect.
    bool opened = false;
    if (!channelOpen(c)) {
        UA_StatusCode res = UA_Client_connectSecureChannel(c, serverUrl);
        if (res != UA_STATUSCODE_GOOD) return res;
        opened = true;
    }
    UA_StatusCode res = call();
    if (opened) UA_Client_disconnectSecureChannel(c);
    return res;
}

} // namespace

extern "C" {

// Reads one attribute and reports failures inside the returned value, as a status with hasStatus
// set. The caller owns the result and has to clear it.
UA_DataValue UA_Client_read(UA_Client *client, const UA_ReadValueId *rvi) {
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    // The request borrows the caller's item; the cast is needed only because the field is not
    // const. It is not cleared, as that would free the caller's data.
    req.nodesToRead = const_cast<UA_ReadValueId *>(rvi);
    req.nodesToReadSize = 1;
    req.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
    UA_ReadResponse resp = UA_Client_Service_read(client, req);
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    // Anything but a good service result takes this branch, an uncertain one included.
    if (!UA_StatusCode_isGood(resp.responseHeader.serviceResult)) {
        dv.status = resp.responseHeader.serviceResult;
        dv.hasStatus = true;
    } else if (resp.resultsSize != 1) {
        // One item was asked for, so any other number of results cannot be matched to it.
        dv.status = UA_STATUSCODE_BADUNEXPECTEDERROR;
        dv.hasStatus = true;
    } else {
        dv = resp.results[0];
        // The value was taken over by a plain struct copy. Resetting the original keeps the clear
        // below from freeing memory that now belongs to the result.
        UA_DataValue_init(&resp.results[0]);
    }
    UA_ReadResponse_clear(&resp);
    return dv;
}

UA_StatusCode UA_Client_write(UA_Client *client, const UA_WriteValue *wv) {
    UA_WriteRequest req;
    UA_WriteRequest_init(&req);
    // Borrowed from the caller as in UA_Client_read, hence no clear of the request.
    req.nodesToWrite = const_cast<UA_WriteValue *>(wv);
    req.nodesToWriteSize = 1;
    UA_WriteResponse resp = UA_Client_Service_write(client, req);
    // The service result when the service failed, else the write's own result.
    UA_StatusCode res = resp.responseHeader.serviceResult;
    // The number of results is checked before the first is read. A good service result alone does
    // not mean that the value was written.
    if (UA_StatusCode_isGood(res)) res = resp.resultsSize == 1 ? resp.results[0] : UA_STATUSCODE_BADUNEXPECTEDERROR;
    UA_WriteResponse_clear(&resp);
    return res;
}

// Follows the pattern of UA_Client_read: the path is borrowed, failures are put into statusCode,
// and the caller clears the result.
UA_BrowsePathResult UA_Client_translateBrowsePathToNodeIds(UA_Client *client, const UA_BrowsePath *browsePath) {
    UA_TranslateBrowsePathsToNodeIdsRequest req;
    UA_TranslateBrowsePathsToNodeIdsRequest_init(&req);
    req.browsePaths = const_cast<UA_BrowsePath *>(browsePath);
    req.browsePathsSize = 1;
    UA_TranslateBrowsePathsToNodeIdsResponse resp = UA_Client_Service_translateBrowsePathsToNodeIds(client, req);
    UA_BrowsePathResult result;
    UA_BrowsePathResult_init(&result);
    if (!UA_StatusCode_isGood(resp.responseHeader.serviceResult)) {
        result.statusCode = resp.responseHeader.serviceResult;
    } else if (resp.resultsSize != 1) {
        result.statusCode = UA_STATUSCODE_BADUNEXPECTEDERROR;
    } else {
        result = resp.results[0];
        // Detaches the targets from the response, which is cleared next while the returned result
        // keeps them.
        UA_BrowsePathResult_init(&resp.results[0]);
    }
    UA_TranslateBrowsePathsToNodeIdsResponse_clear(&resp);
    return result;
}

// Writes the value to out, which must have room for outDataType, and gives the caller ownership of
// its contents. On any error out is left unchanged.
UA_StatusCode __UA_Client_readAttribute(UA_Client *client, const UA_NodeId *nodeId, UA_AttributeId attributeId,
                                        void *out, const UA_DataType *outDataType) {
    UA_ReadValueId rvi;
    UA_ReadValueId_init(&rvi);
    rvi.nodeId = *nodeId;
    rvi.attributeId = attributeId;
    UA_DataValue dv = UA_Client_read(client, &rvi);
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    // Only a bad status is a failure. An uncertain one that comes with a value still yields that
    // value and a good result, so the caller does not learn of the uncertainty.
    if (dv.hasStatus && UA_StatusCode_isBad(dv.status))
        res = dv.status;
    else if (!dv.hasValue)
        res = UA_STATUSCODE_BADUNEXPECTEDERROR;
    else if (outDataType == &UA_TYPES[UA_TYPES_VARIANT]) {
        // A caller that asks for a Variant gets whatever arrived, arrays included, without a type
        // check. The reset hands over ownership.
        std::memcpy(out, &dv.value, sizeof(UA_Variant));
        UA_Variant_init(&dv.value);
    } else if (UA_Variant_isScalar(&dv.value) && dv.value.type &&
               (dv.value.type == outDataType ||
                (dv.value.type->memSize == outDataType->memSize && dv.value.type->typeKind <= UA_DATATYPEKIND_ENUM &&
                 outDataType->typeKind == UA_DATATYPEKIND_ENUM && dv.value.type->typeKind == UA_DATATYPEKIND_INT32))) {
        // Enumerations travel as Int32, so a node class, for example, arrives as an Int32 and is
        // accepted for an enum type of the same size. Otherwise the types must be identical.
        std::memcpy(out, dv.value.data, outDataType->memSize);
        // Strings and other nested memory now belong to out. Zeroing the source leaves the clear
        // below only the outer allocation to free.
        std::memset(dv.value.data, 0, outDataType->memSize);
    } else {
        // Arrays end up here too, even with a matching element type; they have to be read as a
        // Variant.
        res = UA_STATUSCODE_BADTYPEMISMATCH;
    }
    UA_DataValue_clear(&dv);
    return res;
}

// Wraps the caller's value in a write request without copying it. The write value only borrows
// from nodeId and in, so it is not cleared.
UA_StatusCode __UA_Client_writeAttribute(UA_Client *client, const UA_NodeId *nodeId, UA_AttributeId attributeId,
                                         const void *in, const UA_DataType *inDataType) {
    if (!in) return UA_STATUSCODE_BADTYPEMISMATCH;
    UA_WriteValue wv;
    UA_WriteValue_init(&wv);
    wv.nodeId = *nodeId;
    wv.attributeId = attributeId;
    if (inDataType == &UA_TYPES[UA_TYPES_DATAVALUE]) {
        // A whole DataValue goes as it is: value, status and timestamps.
        wv.value = *static_cast<const UA_DataValue *>(in);
        return UA_Client_write(client, &wv);
    }
    // A Variant is used directly, as wrapping it would send a Variant inside a Variant. Any other
    // type becomes a scalar that points to the caller's memory.
    if (inDataType == &UA_TYPES[UA_TYPES_VARIANT])
        wv.value.value = *static_cast<const UA_Variant *>(in);
    else
        UA_Variant_setScalar(&wv.value.value, const_cast<void *>(in), inDataType);
    // Initialisation leaves this flag false, and without it the value would be left out of the
    // encoded message.
    wv.value.hasValue = true;
    return UA_Client_write(client, &wv);
}

UA_StatusCode UA_Client_writeValueAttribute_scalar(UA_Client *client, const UA_NodeId nodeId, const void *newValue,
                                                   const UA_DataType *valueType) {
    return __UA_Client_writeAttribute(client, &nodeId, UA_ATTRIBUTEID_VALUE, newValue, valueType);
}

UA_StatusCode UA_Client_writeArrayDimensionsAttribute(UA_Client *client, const UA_NodeId nodeId,
                                                      size_t newArrayDimensionsSize,
                                                      const UA_UInt32 *newArrayDimensions) {
    UA_Variant v;
    // The generic function wraps typed values as scalars only, so the array is packed into a
    // Variant here and passed with that type. The Variant borrows the caller's array and is not
    // cleared.
    UA_Variant_setArray(&v, const_cast<UA_UInt32 *>(newArrayDimensions), newArrayDimensionsSize,
                        &UA_TYPES[UA_TYPES_UINT32]);
    return __UA_Client_writeAttribute(client, &nodeId, UA_ATTRIBUTEID_ARRAYDIMENSIONS, &v, &UA_TYPES[UA_TYPES_VARIANT]);
}

// Browses the parent and calls back once for each reference returned, in both directions. The ids
// handed to the callback belong to the response and must be copied if they are needed after it
// returns.
UA_StatusCode UA_Client_forEachChildNodeCall(UA_Client *client, UA_NodeId parentNodeId,
                                             UA_NodeIteratorCallback callback, void *handle) {
    if (!callback) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_BrowseDescription bd;
    UA_BrowseDescription_init(&bd);
    bd.nodeId = parentNodeId;
    // Parents are reported as well as children; the callback tells them apart by its second
    // argument, true for an inverse reference. The reference type stays null, which stands for all
    // types.
    bd.browseDirection = UA_BROWSEDIRECTION_BOTH;
    bd.includeSubtypes = true;
    bd.resultMask = UA_BROWSERESULTMASK_ALL;
    UA_BrowseRequest req;
    UA_BrowseRequest_init(&req);
    req.nodesToBrowse = &bd;
    req.nodesToBrowseSize = 1;
    UA_BrowseResponse resp = UA_Client_Service_browse(client, req);
    UA_StatusCode res = resp.responseHeader.serviceResult;
    // The count is checked before results[0] is touched here and in the next test, whose status
    // concerns this node and not the whole service.
    if (UA_StatusCode_isGood(res) && resp.resultsSize != 1) res = UA_STATUSCODE_BADUNEXPECTEDERROR;
    if (UA_StatusCode_isGood(res) && UA_StatusCode_isBad(resp.results[0].statusCode)) res = resp.results[0].statusCode;
    if (UA_StatusCode_isGood(res)) {
        // A good code may carry extra information bits and differ from plain GOOD. Without this
        // reset, the comparison in the loop would then miss a callback's failure.
        res = UA_STATUSCODE_GOOD;
        UA_BrowseResult &br = resp.results[0];
        for (size_t i = 0; i < br.referencesSize; ++i) {
            UA_ReferenceDescription &rd = br.references[i];
            // Every child is visited; the first failure is the result.
            const UA_StatusCode r = callback(rd.nodeId.nodeId, !rd.isForward, rd.referenceTypeId, handle);
            // If the callbacks return good, bad A and bad B in turn, the result is A. Uncertain
            // codes are not recorded.
            if (res == UA_STATUSCODE_GOOD && UA_StatusCode_isBad(r)) res = r;
        }
    }
    UA_BrowseResponse_clear(&resp);
    return res;
}

UA_StatusCode UA_Client_getEndpoints(UA_Client *client, const char *serverUrl, size_t *endpointDescriptionsSize,
                                     UA_EndpointDescription **endpointDescriptions) {
    *endpointDescriptionsSize = 0;
    *endpointDescriptions = nullptr;
    // The lambda can capture by reference because withChannel calls it before returning. The
    // outputs were emptied beforehand, so a failed connection also leaves an empty list.
    return withChannel(client, serverUrl, [&] {
        UA_GetEndpointsRequest req;
        UA_GetEndpointsRequest_init(&req);
        req.endpointUrl = UA_STRING(const_cast<char *>(serverUrl));
        UA_GetEndpointsResponse resp;
        __UA_Client_Service(client, &req, &UA_TYPES[UA_TYPES_GETENDPOINTSREQUEST], &resp,
                            &UA_TYPES[UA_TYPES_GETENDPOINTSRESPONSE]);
        UA_StatusCode res = resp.responseHeader.serviceResult;
        if (UA_StatusCode_isGood(res)) {
            *endpointDescriptionsSize = resp.endpointsSize;
            *endpointDescriptions = resp.endpoints;
            // The array now belongs to the caller. Detaching it lets the clear below release the
            // rest of the response without it.
            resp.endpoints = nullptr;
            resp.endpointsSize = 0;
        }
        UA_GetEndpointsResponse_clear(&resp);
        return res;
    });
}

UA_StatusCode UA_Client_findServers(UA_Client *client, const char *serverUrl, size_t serverUrisSize,
                                    UA_String *serverUris, size_t localeIdsSize, UA_String *localeIds,
                                    size_t *registeredServersSize, UA_ApplicationDescription **registeredServers) {
    *registeredServersSize = 0;
    *registeredServers = nullptr;
    return withChannel(client, serverUrl, [&] {
        UA_FindServersRequest req;
        UA_FindServersRequest_init(&req);
        req.endpointUrl = UA_STRING(const_cast<char *>(serverUrl));
        // Both filter arrays are borrowed from the caller, so the request is not cleared after the
        // call.
        req.serverUris = serverUris;
        req.serverUrisSize = serverUrisSize;
        req.localeIds = localeIds;
        req.localeIdsSize = localeIdsSize;
        UA_FindServersResponse resp;
        __UA_Client_Service(client, &req, &UA_TYPES[UA_TYPES_FINDSERVERSREQUEST], &resp,
                            &UA_TYPES[UA_TYPES_FINDSERVERSRESPONSE]);
        UA_StatusCode res = resp.responseHeader.serviceResult;
        if (UA_StatusCode_isGood(res)) {
            *registeredServersSize = resp.serversSize;
            *registeredServers = resp.servers;
            // Handed over as in UA_Client_getEndpoints; the caller frees the array.
            resp.servers = nullptr;
            resp.serversSize = 0;
        }
        UA_FindServersResponse_clear(&resp);
        return res;
    });
}

UA_StatusCode UA_Client_findServersOnNetwork(UA_Client *client, const char *serverUrl, UA_UInt32 startingRecordId,
                                             UA_UInt32 maxRecordsToReturn, size_t serverCapabilityFilterSize,
                                             UA_String *serverCapabilityFilter, size_t *serverOnNetworkSize,
                                             UA_ServerOnNetwork **serverOnNetwork) {
    *serverOnNetworkSize = 0;
    *serverOnNetwork = nullptr;
    return withChannel(client, serverUrl, [&] {
        UA_FindServersOnNetworkRequest req;
        UA_FindServersOnNetworkRequest_init(&req);
        req.startingRecordId = startingRecordId;
        req.maxRecordsToReturn = maxRecordsToReturn;
        // Borrowed as well, so the caller keeps ownership of the filter strings.
        req.serverCapabilityFilter = serverCapabilityFilter;
        req.serverCapabilityFilterSize = serverCapabilityFilterSize;
        UA_FindServersOnNetworkResponse resp;
        __UA_Client_Service(client, &req, &UA_TYPES[UA_TYPES_FINDSERVERSONNETWORKREQUEST], &resp,
                            &UA_TYPES[UA_TYPES_FINDSERVERSONNETWORKRESPONSE]);
        UA_StatusCode res = resp.responseHeader.serviceResult;
        if (UA_StatusCode_isGood(res)) {
            *serverOnNetworkSize = resp.serversSize;
            *serverOnNetwork = resp.servers;
            // Same handover as above. On a failed service this is skipped: the outputs stay empty
            // and the clear releases the whole response.
            resp.servers = nullptr;
            resp.serversSize = 0;
        }
        UA_FindServersOnNetworkResponse_clear(&resp);
        return res;
    });
}

} // extern "C"
