// Request and response structures of the twenty generic services, with the stack's layouts.
#pragma once

#include <zenk/array.hpp>
#include <zenk/types.hpp>

#include <ua/client.h>

#include <cstring>
#include <new>

namespace zenk {

#define ZENK_STACK_VALUE(Name, S, Index)                                                                               \
    using Name = detail::StackValue<S, Index>;                                                                         \
    ZENK_STACK_TYPE(Name, Index)

// Element and parameter structures: owning mirrors of the stack's, fields under the stack's names.
ZENK_STACK_VALUE(RequestHeader, UA_RequestHeader, UA_TYPES_REQUESTHEADER)
ZENK_STACK_VALUE(ReadValueId, UA_ReadValueId, UA_TYPES_READVALUEID)
ZENK_STACK_VALUE(WriteValue, UA_WriteValue, UA_TYPES_WRITEVALUE)
ZENK_STACK_VALUE(BrowseDescription, UA_BrowseDescription, UA_TYPES_BROWSEDESCRIPTION)
ZENK_STACK_VALUE(ReferenceDescription, UA_ReferenceDescription, UA_TYPES_REFERENCEDESCRIPTION)
ZENK_STACK_VALUE(BrowseResult, UA_BrowseResult, UA_TYPES_BROWSERESULT)
ZENK_STACK_VALUE(ViewDescription, UA_ViewDescription, UA_TYPES_VIEWDESCRIPTION)
ZENK_STACK_VALUE(RelativePathElement, UA_RelativePathElement, UA_TYPES_RELATIVEPATHELEMENT)
ZENK_STACK_VALUE(BrowsePathTarget, UA_BrowsePathTarget, UA_TYPES_BROWSEPATHTARGET)
ZENK_STACK_VALUE(BrowsePathResult, UA_BrowsePathResult, UA_TYPES_BROWSEPATHRESULT)
ZENK_STACK_VALUE(CallMethodRequest, UA_CallMethodRequest, UA_TYPES_CALLMETHODREQUEST)
ZENK_STACK_VALUE(CallMethodResult, UA_CallMethodResult, UA_TYPES_CALLMETHODRESULT)
ZENK_STACK_VALUE(AddNodesResult, UA_AddNodesResult, UA_TYPES_ADDNODESRESULT)
ZENK_STACK_VALUE(ApplicationDescription, UA_ApplicationDescription, UA_TYPES_APPLICATIONDESCRIPTION)
ZENK_STACK_VALUE(EndpointDescription, UA_EndpointDescription, UA_TYPES_ENDPOINTDESCRIPTION)
ZENK_STACK_VALUE(ServerOnNetwork, UA_ServerOnNetwork, UA_TYPES_SERVERONNETWORK)
ZENK_STACK_VALUE(HistoryReadResult, UA_HistoryReadResult, UA_TYPES_HISTORYREADRESULT)
ZENK_STACK_VALUE(HistoryUpdateResult, UA_HistoryUpdateResult, UA_TYPES_HISTORYUPDATERESULT)
ZENK_STACK_VALUE(RolePermissionType, UA_RolePermissionType, UA_TYPES_ROLEPERMISSIONTYPE)
ZENK_STACK_VALUE(StructureDefinition, UA_StructureDefinition, UA_TYPES_STRUCTUREDEFINITION)

// Requests: owning mirrors of the stack's request types (header first, then the parameters).
ZENK_STACK_VALUE(AddNodesRequest, UA_AddNodesRequest, UA_TYPES_ADDNODESREQUEST)
ZENK_STACK_VALUE(AddReferencesRequest, UA_AddReferencesRequest, UA_TYPES_ADDREFERENCESREQUEST)
ZENK_STACK_VALUE(BrowseRequest, UA_BrowseRequest, UA_TYPES_BROWSEREQUEST)
ZENK_STACK_VALUE(BrowseNextRequest, UA_BrowseNextRequest, UA_TYPES_BROWSENEXTREQUEST)
ZENK_STACK_VALUE(CallRequest, UA_CallRequest, UA_TYPES_CALLREQUEST)
ZENK_STACK_VALUE(DeleteNodesRequest, UA_DeleteNodesRequest, UA_TYPES_DELETENODESREQUEST)
ZENK_STACK_VALUE(DeleteReferencesRequest, UA_DeleteReferencesRequest, UA_TYPES_DELETEREFERENCESREQUEST)
ZENK_STACK_VALUE(FindServersRequest, UA_FindServersRequest, UA_TYPES_FINDSERVERSREQUEST)
ZENK_STACK_VALUE(FindServersOnNetworkRequest, UA_FindServersOnNetworkRequest, UA_TYPES_FINDSERVERSONNETWORKREQUEST)
ZENK_STACK_VALUE(GetEndpointsRequest, UA_GetEndpointsRequest, UA_TYPES_GETENDPOINTSREQUEST)
ZENK_STACK_VALUE(HistoryReadRequest, UA_HistoryReadRequest, UA_TYPES_HISTORYREADREQUEST)
ZENK_STACK_VALUE(HistoryUpdateRequest, UA_HistoryUpdateRequest, UA_TYPES_HISTORYUPDATEREQUEST)
ZENK_STACK_VALUE(ReadRequest, UA_ReadRequest, UA_TYPES_READREQUEST)
ZENK_STACK_VALUE(RegisterNodesRequest, UA_RegisterNodesRequest, UA_TYPES_REGISTERNODESREQUEST)
ZENK_STACK_VALUE(RegisterServerRequest, UA_RegisterServerRequest, UA_TYPES_REGISTERSERVERREQUEST)
ZENK_STACK_VALUE(RegisterServer2Request, UA_RegisterServer2Request, UA_TYPES_REGISTERSERVER2REQUEST)
ZENK_STACK_VALUE(SetPublishingModeRequest, UA_SetPublishingModeRequest, UA_TYPES_SETPUBLISHINGMODEREQUEST)
ZENK_STACK_VALUE(TranslateBrowsePathsToNodeIdsRequest, UA_TranslateBrowsePathsToNodeIdsRequest,
                 UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSREQUEST)
ZENK_STACK_VALUE(UnregisterNodesRequest, UA_UnregisterNodesRequest, UA_TYPES_UNREGISTERNODESREQUEST)
ZENK_STACK_VALUE(WriteRequest, UA_WriteRequest, UA_TYPES_WRITEREQUEST)

// Owning mirror of UA_ResponseHeader; the diagnostic chain is owned and moved with it.
struct ResponseHeader {
    DateTime timestamp;
    UInt32 requestHandle = 0;
    StatusCode serviceResult;
    UA_DiagnosticInfo serviceDiagnostics{};
    array<String> stringTable;
    ExtensionObject additionalHeader;

    ResponseHeader() = default;
    ResponseHeader(ResponseHeader &&other) noexcept;
    ResponseHeader &operator=(ResponseHeader &&other) noexcept;
    ResponseHeader(const ResponseHeader &) = delete;
    ~ResponseHeader() {
        // Only the additional info and the inner chain own memory.
        if (serviceDiagnostics.additionalInfo.data || serviceDiagnostics.innerDiagnosticInfo)
            UA_clear(&serviceDiagnostics, &UA_TYPES[UA_TYPES_DIAGNOSTICINFO]);
    }
};
static_assert(sizeof(ResponseHeader) == sizeof(UA_ResponseHeader));

namespace detail {
// A deep copy of a stack response header; StatusCodeException "ExtensionObject copy failed" or bad_alloc.
ResponseHeader copyResponseHeader(const UA_ResponseHeader &header);
// Deep-copies a stack value of `type` into zeroed storage of the same layout; throws std::bad_alloc.
void copyStackInto(void *dst, const void *src, const UA_DataType *type);
} // namespace detail

#define ZENK_RESPONSE_COMMON(Name, Index)                                                                              \
    using stack_type = UA_##Name;                                                                                      \
    static const UA_DataType *dataType() { return &UA_TYPES[Index]; }                                                  \
    Name() = default;                                                                                                  \
    /* Moves relocate the bytes (the layout is the stack's); the source is left zeroed, i.e. empty. */                 \
    Name(Name &&other) noexcept {                                                                                      \
        std::memcpy(static_cast<void *>(this), static_cast<const void *>(&other), sizeof(UA_##Name));                  \
        std::memset(static_cast<void *>(&other), 0, sizeof(UA_##Name));                                                \
    }                                                                                                                  \
    Name &operator=(Name &&other) noexcept {                                                                           \
        if (this != &other) {                                                                                          \
            UA_clear(static_cast<void *>(this), dataType());                                                           \
            std::memcpy(static_cast<void *>(this), static_cast<const void *>(&other), sizeof(UA_##Name));              \
            std::memset(static_cast<void *>(&other), 0, sizeof(UA_##Name));                                            \
        }                                                                                                              \
        return *this;                                                                                                  \
    }                                                                                                                  \
    explicit Name(const UA_##Name &source) { detail::copyStackInto(this, &source, dataType()); }                       \
    /* Takes the stack response's contents; the source is left zeroed. */                                              \
    static Name take(UA_##Name &source) noexcept {                                                                     \
        Name out;                                                                                                      \
        std::memcpy(static_cast<void *>(&out), &source, sizeof(UA_##Name));                                            \
        std::memset(&source, 0, sizeof(UA_##Name));                                                                    \
        return out;                                                                                                    \
    }                                                                                                                  \
    ResponseHeader responseHeader;

#define ZENK_RESULTS_RESPONSE(Name, Index, Element)                                                                    \
    struct Name {                                                                                                      \
        ZENK_RESPONSE_COMMON(Name, Index)                                                                              \
        array<Element> results;                                                                                        \
        array<UA_DiagnosticInfo> diagnosticInfos;                                                                      \
    };                                                                                                                 \
    static_assert(sizeof(Name) == sizeof(UA_##Name));

ZENK_RESULTS_RESPONSE(AddNodesResponse, UA_TYPES_ADDNODESRESPONSE, AddNodesResult)
ZENK_RESULTS_RESPONSE(AddReferencesResponse, UA_TYPES_ADDREFERENCESRESPONSE, StatusCode)
ZENK_RESULTS_RESPONSE(BrowseResponse, UA_TYPES_BROWSERESPONSE, BrowseResult)
ZENK_RESULTS_RESPONSE(BrowseNextResponse, UA_TYPES_BROWSENEXTRESPONSE, BrowseResult)
ZENK_RESULTS_RESPONSE(CallResponse, UA_TYPES_CALLRESPONSE, CallMethodResult)
ZENK_RESULTS_RESPONSE(DeleteNodesResponse, UA_TYPES_DELETENODESRESPONSE, StatusCode)
ZENK_RESULTS_RESPONSE(DeleteReferencesResponse, UA_TYPES_DELETEREFERENCESRESPONSE, StatusCode)
ZENK_RESULTS_RESPONSE(HistoryReadResponse, UA_TYPES_HISTORYREADRESPONSE, HistoryReadResult)
ZENK_RESULTS_RESPONSE(HistoryUpdateResponse, UA_TYPES_HISTORYUPDATERESPONSE, HistoryUpdateResult)
ZENK_RESULTS_RESPONSE(ReadResponse, UA_TYPES_READRESPONSE, DataValue)
ZENK_RESULTS_RESPONSE(SetPublishingModeResponse, UA_TYPES_SETPUBLISHINGMODERESPONSE, StatusCode)
ZENK_RESULTS_RESPONSE(TranslateBrowsePathsToNodeIdsResponse, UA_TYPES_TRANSLATEBROWSEPATHSTONODEIDSRESPONSE,
                      BrowsePathResult)
ZENK_RESULTS_RESPONSE(WriteResponse, UA_TYPES_WRITERESPONSE, StatusCode)

struct FindServersResponse {
    ZENK_RESPONSE_COMMON(FindServersResponse, UA_TYPES_FINDSERVERSRESPONSE)
    array<ApplicationDescription> servers;
};
struct FindServersOnNetworkResponse {
    ZENK_RESPONSE_COMMON(FindServersOnNetworkResponse, UA_TYPES_FINDSERVERSONNETWORKRESPONSE)
    DateTime lastCounterResetTime;
    array<ServerOnNetwork> servers;
};
struct GetEndpointsResponse {
    ZENK_RESPONSE_COMMON(GetEndpointsResponse, UA_TYPES_GETENDPOINTSRESPONSE)
    array<EndpointDescription> endpoints;
};
struct RegisterNodesResponse {
    ZENK_RESPONSE_COMMON(RegisterNodesResponse, UA_TYPES_REGISTERNODESRESPONSE)
    array<NodeId> registeredNodeIds;
};
struct RegisterServerResponse {
    ZENK_RESPONSE_COMMON(RegisterServerResponse, UA_TYPES_REGISTERSERVERRESPONSE)
};
struct RegisterServer2Response {
    ZENK_RESPONSE_COMMON(RegisterServer2Response, UA_TYPES_REGISTERSERVER2RESPONSE)
    array<StatusCode> configurationResults;
    array<UA_DiagnosticInfo> diagnosticInfos;
};
struct UnregisterNodesResponse {
    ZENK_RESPONSE_COMMON(UnregisterNodesResponse, UA_TYPES_UNREGISTERNODESRESPONSE)
};
static_assert(sizeof(FindServersOnNetworkResponse) == sizeof(UA_FindServersOnNetworkResponse));
static_assert(sizeof(RegisterServer2Response) == sizeof(UA_RegisterServer2Response));

} // namespace zenk
