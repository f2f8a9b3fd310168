// The Read and Write services over the attribute access in attributes.cpp, and the server-side
// read/write functions of the public API.
#include "server/read_ahead.hpp"
#include "server/server_internal.hpp"

#include <algorithm>
#include <cstring>

using namespace ua::server;

namespace {

// Counts down the items left open by a read or a write; the one that brings the count to 0 sends
// the response. With no pending record there is nothing to send.
void finishReadItem(UA_Server *server, PendingResponse *pending) {
    if (pending && --pending->openOperations == 0) sendPendingResponse(server, pending);
}

// A read item whose data source answers later completes into its response slot.
struct ReadArm final : AsyncArm {
    ReadArm(UA_Server *s, PendingResponse *p, UA_TimestampsToReturn t) : server(s), pending(p), ts(t) {}
    AsyncOperation operation(void *key) override {
        AsyncOperation op;
        op.kind = AsyncOperation::Read;
        op.deadline = asyncDeadline(server);
        auto *slot = static_cast<UA_DataValue *>(key);
        // Captures copies of the members, because the arm lives on the stack of serviceRead and is
        // gone when the data source answers.
        op.complete = [server = server, pending = pending, slot, ts = ts](UA_StatusCode status) {
            if (status != UA_STATUSCODE_GOOD) {
                // Drops whatever the slot already held, so a failed item carries only its status.
                UA_DataValue_clear(slot);
                slot->hasStatus = true;
                slot->status = status;
            } else if (ts == UA_TIMESTAMPSTORETURN_SERVER || ts == UA_TIMESTAMPSTORETURN_BOTH) {
                // The time of the late answer, not the common timestamp of the request.
                slot->hasServerTimestamp = true;
                slot->serverTimestamp = UA_DateTime_now();
            }
            // Has to be last: it may send the response that contains this slot.
            finishReadItem(server, pending);
        };
        return op;
    }
    UA_Server *server;
    PendingResponse *pending;
    UA_TimestampsToReturn ts;
};

// Returns true when the response is complete and false when data sources still owe values; in that
// case the last completion sends it. Errors of the request as a whole go into serviceResult, those
// of single items into their slot in results.
bool serviceRead(UA_Server *server, Session *session, PendingResponse *pending, const void *req, void *resp) {
    auto *request = static_cast<const UA_ReadRequest *>(req);
    auto *response = static_cast<UA_ReadResponse *>(resp);
    if (request->nodesToReadSize == 0) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return true;
    }
    // A limit of 0 means no limit.
    if (server->config.maxNodesPerRead && request->nodesToReadSize > server->config.maxNodesPerRead) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return true;
    }
    // NEITHER is the highest valid value of the enumeration, so anything above it is no valid
    // choice.
    if (request->timestampsToReturn > UA_TIMESTAMPSTORETURN_NEITHER) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
        return true;
    }
    if (request->maxAge < 0) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADMAXAGEINVALID;
        return true;
    }
    response->results =
        static_cast<UA_DataValue *>(UA_Array_new(request->nodesToReadSize, &UA_TYPES[UA_TYPES_DATAVALUE]));
    if (!response->results) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return true;
    }
    response->resultsSize = request->nodesToReadSize;
    ZO_INVARIANT(lockHeld(server));
    size_t open = 0;
    // One server timestamp for the whole request: the items are read at the same instant.
    const UA_DateTime now = UA_DateTime_now();
    // A response sent from here shares the nodes' values; one that a caller keeps (no pending record), or
    // that service notifications (user code) see before it is sent, holds copies.
    const bool share =
        pending && !server->config.serviceNotificationCallback && !server->config.globalNotificationCallback;
    ReadBorrows borrows(share ? request->nodesToReadSize : 0);
    ReadArm arm(server, pending, request->timestampsToReturn);
    ReadAhead ahead(server->nodes, request->nodesToRead, request->nodesToReadSize);
    for (size_t i = 0; i < request->nodesToReadSize; i++) {
        const uint64_t hash = ahead.next(i);
        // The arm is passed only with a pending record. Without one no item is counted as open,
        // and the call ends with a complete response.
        readAttribute(server, session, request->nodesToRead[i], request->timestampsToReturn, &response->results[i],
                      pending ? &arm : nullptr, now, share ? &borrows : nullptr, &hash);
        if (pending && arm.kept) open++; // the data source answers later into the response slot
    }
    if (open == 0) {
        borrows.verify(server, request->nodesToRead, response->results);
        return true;
    }
    // The response waits for data sources: the values it shares could change meanwhile.
    borrows.materialize();
    // Completions have to come after this assignment, which would overwrite an earlier countdown.
    // If 2 of 5 items were kept, the count starts at 2 and the second completion sends the
    // response.
    pending->openOperations = open;
    return false;
}

// The result can be ignored: without a pending record open stays 0 and serviceRead returns true.
void serviceReadSync(UA_Server *server, Session *session, const void *req, void *resp) {
    serviceRead(server, session, nullptr, req, resp);
}

// A write whose data source answers later completes into its result; the copy it was given is freed then.
struct WriteArm final : AsyncArm {
    WriteArm(UA_Server *s, PendingResponse *p) : server(s), pending(p) {}
    AsyncOperation operation(void *key) override {
        AsyncOperation op;
        op.kind = AsyncOperation::Write;
        op.deadline = asyncDeadline(server);
        auto *copy = static_cast<UA_DataValue *>(key);
        // The result pointer is captured by value, because serviceWrite moves arm.result on to the
        // next item while this one is still waiting.
        op.complete = [server = server, pending = pending, result = result, copy](UA_StatusCode status) {
            *result = status;
            // The copy belongs to this operation, so it is freed whether the write succeeded or
            // not.
            UA_DataValue_delete(copy);
            finishReadItem(server, pending);
        };
        return op;
    }
    UA_Server *server;
    PendingResponse *pending;
    UA_StatusCode *result = nullptr; // the item being written
};

// Follows the same contract as serviceRead: true for a complete response, false when the last
// completion is to send it.
bool serviceWrite(UA_Server *server, Session *session, PendingResponse *pending, const void *req, void *resp) {
    auto *request = static_cast<const UA_WriteRequest *>(req);
    auto *response = static_cast<UA_WriteResponse *>(resp);
    if (request->nodesToWriteSize == 0) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return true;
    }
    if (server->config.maxNodesPerWrite && request->nodesToWriteSize > server->config.maxNodesPerWrite) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return true;
    }
    response->results =
        static_cast<UA_StatusCode *>(UA_Array_new(request->nodesToWriteSize, &UA_TYPES[UA_TYPES_STATUSCODE]));
    if (!response->results) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return true;
    }
    response->resultsSize = request->nodesToWriteSize;
    size_t open = 0;
    WriteArm arm(server, pending);
    for (size_t i = 0; i < request->nodesToWriteSize; i++) {
        // Set before the call, since writeAttribute may ask the arm for an operation, which then
        // captures this pointer.
        arm.result = &response->results[i];
        // The returned status is stored only for an item finished within the call. The slot of a
        // kept item is left to its completion.
        UA_StatusCode res = writeAttribute(server, session, request->nodesToWrite[i], pending ? &arm : nullptr);
        if (pending && arm.kept)
            open++;
        else
            response->results[i] = res;
    }
    if (open == 0) return true;
    pending->openOperations = open;
    return false;
}

void serviceWriteSync(UA_Server *server, Session *session, const void *req, void *resp) {
    serviceWrite(server, session, nullptr, req, resp);
}

} // namespace

namespace ua::server {

// Each service is registered in two forms: one that finishes within the call and one that may
// leave a pending response open.
void registerAttributeServices(UA_Server *server) {
    registerService(server,
                    {&UA_TYPES[UA_TYPES_READREQUEST], &UA_TYPES[UA_TYPES_READRESPONSE], serviceReadSync, serviceRead});
    registerService(
        server, {&UA_TYPES[UA_TYPES_WRITEREQUEST], &UA_TYPES[UA_TYPES_WRITERESPONSE], serviceWriteSync, serviceWrite});
}

} // namespace ua::server

// ---- public functions -------------------------------------------------------------------------------

extern "C" {

// Errors are reported in the status of the returned value, as there is no separate status code.
// The caller owns the result and has to clear it.
UA_DataValue UA_Server_read(UA_Server *server, const UA_ReadValueId *item, UA_TimestampsToReturn timestamps) {
    UA_DataValue dv{};
    if (!server || !item) {
        dv.hasStatus = true;
        dv.status = UA_STATUSCODE_BADINVALIDARGUMENT;
        return dv;
    }
    if (timestamps > UA_TIMESTAMPSTORETURN_NEITHER) {
        dv.hasStatus = true;
        dv.status = UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
        return dv;
    }
    Lock lock(server);
    // Reads as the admin session and without an arm or borrows, unlike the Read service.
    readAttribute(server, &server->adminSession, *item, timestamps, &dv);
    return dv;
}

UA_StatusCode UA_Server_write(UA_Server *server, const UA_WriteValue *value) {
    if (!server || !value) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    return writeAttribute(server, &server->adminSession, *value);
}

// The caller has to provide room at v for a UA_Variant when reading Value or ArrayDimensions, and
// for the attribute's own scalar type otherwise. On an error v is not written.
UA_StatusCode __UA_Server_read(UA_Server *server, const UA_NodeId *nodeId, UA_AttributeId attributeId, void *v) {
    if (!server || !nodeId || !v) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_ReadValueId item{};
    // A shallow copy that still points into the caller's node id, so item is never cleared.
    item.nodeId = *nodeId;
    item.attributeId = attributeId;
    UA_DataValue dv = UA_Server_read(server, &item, UA_TIMESTAMPSTORETURN_NEITHER);
    // Only a bad status ends the call; with an uncertain one the value is still handed out.
    if (dv.hasStatus && UA_StatusCode_isBad(dv.status)) {
        UA_StatusCode res = dv.status;
        UA_DataValue_clear(&dv);
        return res;
    }
    // Value and ArrayDimensions come as the Variant itself; the others as their scalar.
    if (attributeId == UA_ATTRIBUTEID_VALUE || attributeId == UA_ATTRIBUTEID_ARRAYDIMENSIONS) {
        // Moves the variant to the caller. It is zeroed here afterwards, so that the clear below
        // does not free data that v now points to.
        std::memcpy(v, &dv.value, sizeof(UA_Variant));
        std::memset(&dv.value, 0, sizeof(UA_Variant));
        UA_DataValue_clear(&dv);
        return UA_STATUSCODE_GOOD;
    }
    // An empty variant fails this test too, which protects the use of its type below.
    if (!UA_Variant_isScalar(&dv.value)) {
        UA_DataValue_clear(&dv);
        return UA_STATUSCODE_BADUNEXPECTEDERROR;
    }
    // The scalar moves to the caller together with what it points to, such as the strings of a
    // localized text. That is why only the outer block is released with free; a deep delete would
    // take those strings away from v. Data and type are then reset so that UA_DataValue_clear
    // skips them.
    std::memcpy(v, dv.value.data, dv.value.type->memSize);
    std::free(dv.value.data);
    dv.value.data = nullptr;
    dv.value.type = nullptr;
    UA_DataValue_clear(&dv);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode __UA_Server_write(UA_Server *server, const UA_NodeId *nodeId, const UA_AttributeId attributeId,
                                const UA_DataType *attr_type, const void *attr) {
    if (!server || !nodeId || !attr_type || !attr) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_WriteValue wv{};
    wv.nodeId = *nodeId;
    wv.attributeId = attributeId;
    wv.value.hasValue = true;
    // A variant is taken as the value itself instead of being wrapped as a scalar inside another
    // one.
    if (attr_type == &UA_TYPES[UA_TYPES_VARIANT]) {
        wv.value.value = *static_cast<const UA_Variant *>(attr);
        wv.value.value.storageType = UA_VARIANT_DATA_NODELETE;
    } else {
        // The variant only points at the caller's data, and NODELETE marks it as not owned.
        UA_Variant_setScalar(&wv.value.value, const_cast<void *>(attr), attr_type);
        wv.value.value.storageType = UA_VARIANT_DATA_NODELETE;
    }
    return UA_Server_write(server, &wv);
}

UA_StatusCode UA_Server_writeDataValue(UA_Server *server, const UA_NodeId nodeId, const UA_DataValue value) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_WriteValue wv{};
    wv.nodeId = nodeId;
    wv.attributeId = UA_ATTRIBUTEID_VALUE;
    // Takes over the status and timestamps as well, where __UA_Server_write passes just a value.
    wv.value = value;
    // Changes the local copy only; the data stays the caller's.
    wv.value.value.storageType = UA_VARIANT_DATA_NODELETE;
    return UA_Server_write(server, &wv);
}

} // extern "C"
