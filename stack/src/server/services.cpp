// The service table and its dispatch for sessions and for the server's own session.
#include "server/server_internal.hpp"

using namespace ua::server;

namespace ua::server {

// Both pointers are first read as headers, which works because OPC UA request and response
// structures begin with theirs. A handler reports failure through serviceResult; the returned bool
// says only whether the response is complete.
bool dispatchService(UA_Server *server, Session *session, PendingResponse *pending, const ServiceEntry &entry,
                     const void *request, void *response) {
    auto *rh = static_cast<UA_ResponseHeader *>(response);
    auto *qh = static_cast<const UA_RequestHeader *>(request);
    rh->requestHandle = qh->requestHandle;
    rh->timestamp = UA_DateTime_now();
    UA_KeyValueMap payload = UA_KEYVALUEMAP_NULL;
    bool notifying = server->config.serviceNotificationCallback || server->config.globalNotificationCallback;
    if (notifying) {
        UA_NodeId type = entry.requestType->typeId;
        UA_KeyValueMap_setScalar(&payload, UA_QUALIFIEDNAME(0, const_cast<char *>("session-id")), &session->sessionId,
                                 &UA_TYPES[UA_TYPES_NODEID]);
        UA_KeyValueMap_setScalar(&payload, UA_QUALIFIEDNAME(0, const_cast<char *>("service-type")), &type,
                                 &UA_TYPES[UA_TYPES_NODEID]);
        notify(server, UA_APPLICATIONNOTIFICATIONTYPE_SERVICE_BEGIN, payload);
    }
    bool done = true;
    // An asynchronous handler needs a pending record to answer through, so without one the entry
    // falls back to its plain handler. Session must not be touched after this step, because the
    // CloseSession handler deletes it.
    if (entry.asyncHandler && pending)
        done = entry.asyncHandler(server, session, pending, request, response);
    else if (entry.handler)
        entry.handler(server, session, request, response);
    else
        rh->serviceResult = UA_STATUSCODE_BADSERVICEUNSUPPORTED;
    if (notifying) {
        notify(server, UA_APPLICATIONNOTIFICATIONTYPE_SERVICE_END, payload);
        UA_KeyValueMap_clear(&payload);
    }
    return done;
}

} // namespace ua::server

extern "C" void UA_Server_processServiceRequest(UA_Server *server, const UA_DataType *requestType, const void *request,
                                                const UA_DataType *responseType, void *response) {
    if (!server || !requestType || !request || !responseType || !response) return;
    UA_init(response, responseType);
    auto *rh = static_cast<UA_ResponseHeader *>(response);
    Lock lock(server);
    // The response type is compared by address, so the caller must pass the very descriptor the
    // service was registered with. Entries that have just an asynchronous handler, such as the
    // session services, are refused here too.
    auto it = server->services.find(requestType->typeId.identifier.numeric);
    if (it == server->services.end() || it->second.responseType != responseType || !it->second.handler) {
        rh->serviceResult = UA_STATUSCODE_BADSERVICEUNSUPPORTED;
        return;
    }
    // With a null pending record no handler can keep the request open, so the returned bool needs
    // no check.
    dispatchService(server, &server->adminSession, nullptr, it->second, request, response);
}
