// Method calls (Call service and local calls) and the asynchronous completion of reads, writes and
// calls.
#include "server/server_internal.hpp"

#include <cstring>

using namespace ua::server;

namespace {

bool isNs0(const UA_NodeId &id, UA_UInt32 num) {
    return id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && id.identifier.numeric == num;
}

// The Argument list of the method's InputArguments / OutputArguments property (null when none).
const UA_Variant *argumentsOf(UA_Server *server, const Node *method, const char *name) {
    size_t len = std::strlen(name);
    for (auto &k : method->references) {
        if (k.isInverse || !isNs0(k.referenceTypeId, UA_NS0ID_HASPROPERTY)) continue;
        for (auto &t : k.targets) {
            const Node *p = server->nodes.get(t.nodeId);
            // Lengths are compared first because the browse name is a counted string, and memcmp
            // must not read past it.
            if (p && p->browseName.namespaceIndex == 0 && p->browseName.name.length == len &&
                std::memcmp(p->browseName.name.data, name, len) == 0)
                return p->value.hasValue ? &p->value.value : nullptr;
        }
    }
    return nullptr;
}

// Whether the object (or its type hierarchy) has the method as a component.
bool objectHasMethod(UA_Server *server, const Node *object, const UA_NodeId &methodId) {
    const UA_NodeId hasComponent = UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT);
    const Node *n = object;
    // The limit ends the walk if the type references form a cycle.
    for (int depth = 0; n && depth < 32; depth++) {
        for (auto &k : n->references) {
            // Subtypes of HasComponent count as well, so a method attached through a more specific
            // reference is found.
            if (k.isInverse || !isSubtypeOf(server, k.referenceTypeId, hasComponent)) continue;
            for (auto &t : k.targets)
                if (NodeIdEq()(t.nodeId, methodId)) return true;
        }
        // Methods of the type apply to its instances.
        const UA_NodeId *next = nullptr;
        // An object leads to its type; a type leads to its supertype through the inverse
        // HasSubtype reference.
        if (n->nodeClass == UA_NODECLASS_OBJECT)
            next = typeDefinitionOf(n);
        else
            for (auto &k : n->references)
                if (k.isInverse && isNs0(k.referenceTypeId, UA_NS0ID_HASSUBTYPE) && !k.targets.empty())
                    next = &k.targets[0].nodeId;
        n = next ? server->nodes.get(*next) : nullptr;
    }
    return false;
}

// Hands a method's output buffer (outSize slots, one when it has no outputs) to the result: the values
// after success, an empty array when the method has no outputs or the call failed (the buffer is freed).
void settleOutputs(UA_CallMethodResult &r, UA_Variant *output, size_t outSize, UA_StatusCode status) {
    // The test is for bad rather than for good, so outputs that come with an uncertain status are
    // kept.
    if (outSize > 0 && !UA_StatusCode_isBad(status)) {
        r.outputArguments = output;
        r.outputArgumentsSize = outSize;
        return;
    }
    // The length has to match the allocation in callMethod, which makes one slot for a method
    // without outputs. output may be r's own pointer, so r is given a new value right after the
    // free.
    UA_Array_delete(output, outSize > 0 ? outSize : 1, &UA_TYPES[UA_TYPES_VARIANT]);
    r.outputArguments = static_cast<UA_Variant *>(UA_EMPTY_ARRAY_SENTINEL);
    r.outputArgumentsSize = 0;
}

} // namespace

namespace ua::server {

// Checks the target, the access rights and the arguments in that order, then runs the method
// callback. With async given, a method may answer later: async->kept then tells the caller that
// the result is still open. Without it, such a call is reported as BADWAITINGFORRESPONSE.
void callMethod(UA_Server *server, Session *session, const UA_CallMethodRequest &request, UA_CallMethodResult *result,
                AsyncArm *async) {
    // Reset before any check can return, since serviceCall reuses one arm for several calls and
    // would otherwise count a rejected call as open.
    if (async) async->kept = false;
    // No outputs unless the method runs and succeeds.
    result->outputArguments = static_cast<UA_Variant *>(UA_EMPTY_ARRAY_SENTINEL);
    result->outputArgumentsSize = 0;
    Node *method = server->nodes.get(request.methodId);
    if (!method || method->nodeClass != UA_NODECLASS_METHOD) {
        result->statusCode = method ? UA_STATUSCODE_BADMETHODINVALID : UA_STATUSCODE_BADMETHODINVALID;
        return;
    }
    Node *object = server->nodes.get(request.objectId);
    if (!object) {
        result->statusCode = UA_STATUSCODE_BADNODEIDUNKNOWN;
        return;
    }
    if (object->nodeClass != UA_NODECLASS_OBJECT && object->nodeClass != UA_NODECLASS_OBJECTTYPE) {
        result->statusCode = UA_STATUSCODE_BADNODECLASSINVALID;
        return;
    }
    if (!objectHasMethod(server, object, method->nodeId)) {
        result->statusCode = UA_STATUSCODE_BADMETHODINVALID;
        return;
    }
    if (!accessRestrictionsMet(session, method) || !accessRestrictionsMet(session, object)) {
        result->statusCode = UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT;
        return;
    }
    if (!method->executable || !method->rare().method) {
        result->statusCode = UA_STATUSCODE_BADNOTEXECUTABLE;
        return;
    }
    // The admin session, used by the local calls in this file, skips the permission and user
    // checks but not the ones above.
    if (!session->admin) {
        UA_AccessControl &ac = server->config.accessControl;
        // The permission mask is asked first, and each access control callback can only take the
        // right away: once allowed is false, the later ones are not called.
        bool allowed = (sessionPermissions(server, session, method) & 0x1000) != 0;
        if (allowed && ac.getUserExecutable)
            allowed = ac.getUserExecutable(server, &ac, &session->sessionId, session->context, &method->nodeId,
                                           method->context);
        if (allowed && ac.getUserExecutableOnObject)
            allowed = ac.getUserExecutableOnObject(server, &ac, &session->sessionId, session->context, &method->nodeId,
                                                   method->context, &object->nodeId, object->context);
        if (!allowed) {
            result->statusCode = UA_STATUSCODE_BADUSERACCESSDENIED;
            return;
        }
    }
    // Input arguments against the declared ones.
    const UA_Variant *inArgs = argumentsOf(server, method, "InputArguments");
    // A missing property, or one that does not hold Argument values, counts as zero declared
    // inputs, so passing any input then gives BADTOOMANYARGUMENTS.
    size_t declared = inArgs && inArgs->type == &UA_TYPES[UA_TYPES_ARGUMENT] ? inArgs->arrayLength : 0;
    if (request.inputArgumentsSize < declared) {
        result->statusCode = UA_STATUSCODE_BADARGUMENTSMISSING;
        return;
    }
    if (request.inputArgumentsSize > declared) {
        result->statusCode = UA_STATUSCODE_BADTOOMANYARGUMENTS;
        return;
    }
    if (declared > 0) {
        auto *args = static_cast<const UA_Argument *>(inArgs->data);
        bool bad = false;
        std::vector<UA_StatusCode> results(declared, UA_STATUSCODE_GOOD);
        // All arguments are checked even after a mismatch, so the caller gets one status per
        // argument. With three inputs and a wrong second one, only the second entry is not good.
        for (size_t i = 0; i < declared; i++) {
            std::vector<UA_UInt32> dims(args[i].arrayDimensions, args[i].arrayDimensions + args[i].arrayDimensionsSize);
            results[i] = checkValueType(server, args[i].dataType, args[i].valueRank, dims, !dims.empty(),
                                        request.inputArguments[i]);
            bad |= results[i] != UA_STATUSCODE_GOOD;
        }
        if (bad) {
            void *arr = nullptr;
            // If this copy fails, the per-argument results are left out, but the call is still
            // refused below.
            if (UA_Array_copy(results.data(), declared, &arr, &UA_TYPES[UA_TYPES_STATUSCODE]) == UA_STATUSCODE_GOOD) {
                result->inputArgumentResults = static_cast<UA_StatusCode *>(arr);
                result->inputArgumentResultsSize = declared;
            }
            result->statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
            return;
        }
    }
    const UA_Variant *outArgs = argumentsOf(server, method, "OutputArguments");
    size_t outSize = outArgs && outArgs->type == &UA_TYPES[UA_TYPES_ARGUMENT] ? outArgs->arrayLength : 0;
    // At least one slot, so that the output array also identifies a call without outputs.
    auto *output = static_cast<UA_Variant *>(UA_Array_new(outSize > 0 ? outSize : 1, &UA_TYPES[UA_TYPES_VARIANT]));
    if (!output) {
        result->statusCode = UA_STATUSCODE_BADOUTOFMEMORY;
        return;
    }
    // The callback gets its own copies of the ids, which stay valid even if it deletes either
    // node. Nothing after the callback reads method or object.
    UA_NodeId methodId, objectId;
    UA_NodeId_copy(&method->nodeId, &methodId);
    UA_NodeId_copy(&object->nodeId, &objectId);
    // A caller that cannot wait leaves the output array with the operation until its answer.
    struct KeepOutputs final : AsyncArm {
        UA_UInt32 slots = 1;
        UA_Server *server = nullptr;
        AsyncOperation operation(void *key) override {
            AsyncOperation op;
            op.kind = AsyncOperation::Call;
            op.deadline = asyncDeadline(server);
            // Frees the outputs whatever the status, since the result they belonged to has already
            // been returned. The slot count is captured because the key is a bare pointer without
            // a length.
            op.complete = [output = static_cast<UA_Variant *>(key), n = slots](UA_StatusCode) {
                UA_Array_delete(output, n, &UA_TYPES[UA_TYPES_VARIANT]);
            };
            return op;
        }
    } keep;
    keep.slots = static_cast<UA_UInt32>(outSize > 0 ? outSize : 1);
    keep.server = server;
    AsyncArm &arm = async ? *async : keep;
    // Must come before the method runs: the method may pass its output pointer to another thread,
    // which can answer before the method returns. The output array is the key that such an answer
    // is matched by.
    armAsync(server, arm, output);
    UA_StatusCode res =
        method->rare().method(server, &session->sessionId, session->context, &methodId, method->context, &objectId,
                              object->context, request.inputArgumentsSize, request.inputArguments, outSize, output);
    UA_NodeId_clear(&methodId);
    UA_NodeId_clear(&objectId);
    // True means that the method will answer later, so output must stay allocated and belongs to
    // the pending operation from here on.
    if (settleAsync(server, arm, output, res)) {
        // The outputs arrive later through UA_Server_setAsyncCallMethodResult(output).
        if (async) {
            result->outputArguments = output;
            // May be 0 although output has one slot. settleOutputs relies on that when the
            // operation completes, and then frees the single slot.
            result->outputArgumentsSize = outSize;
            return;
        }
        result->statusCode = UA_STATUSCODE_BADWAITINGFORRESPONSE;
        return;
    }
    result->statusCode = res;
    settleOutputs(*result, output, outSize, res);
}

} // namespace ua::server

namespace {

// Counts one finished call. The response goes out with the last one: with two open calls, the
// first completion leaves 1 and the second sends it.
void finishCallItem(UA_Server *server, PendingResponse *pending) {
    if (pending && --pending->openOperations == 0) sendPendingResponse(server, pending);
}

// A call whose method answers later completes into its result slot, with the outputs written into the array
// the method was given.
struct CallArm final : AsyncArm {
    CallArm(UA_Server *s, PendingResponse *p) : server(s), pending(p) {}
    AsyncOperation operation(void *) override {
        AsyncOperation op;
        op.kind = AsyncOperation::Call;
        op.deadline = asyncDeadline(server);
        // Copies the three pointers instead of capturing this, because the arm is a local of
        // serviceCall and is gone when the answer arrives. It also fixes the slot of this call
        // before the loop moves arm.slot on.
        op.complete = [server = server, pending = pending, slot = slot](UA_StatusCode status) {
            slot->statusCode = status;
            settleOutputs(*slot, slot->outputArguments, slot->outputArgumentsSize, status);
            finishCallItem(server, pending);
        };
        return op;
    }
    UA_Server *server;
    PendingResponse *pending;
    UA_CallMethodResult *slot = nullptr; // the call being made
};

// Returns true when the response is complete and can be sent, false when open calls will send it
// later. Each call has its own result, so one failed call does not stop the others. A null pending
// makes all calls synchronous.
bool serviceCall(UA_Server *server, Session *session, PendingResponse *pending, const void *req, void *resp) {
    auto *request = static_cast<const UA_CallRequest *>(req);
    auto *response = static_cast<UA_CallResponse *>(resp);
    if (request->methodsToCallSize == 0) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADNOTHINGTODO;
        return true;
    }
    if (server->config.maxNodesPerMethodCall && request->methodsToCallSize > server->config.maxNodesPerMethodCall) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYOPERATIONS;
        return true;
    }
    response->results = static_cast<UA_CallMethodResult *>(
        UA_Array_new(request->methodsToCallSize, &UA_TYPES[UA_TYPES_CALLMETHODRESULT]));
    if (!response->results) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return true;
    }
    response->resultsSize = request->methodsToCallSize;
    size_t open = 0;
    CallArm arm(server, pending);
    for (size_t i = 0; i < request->methodsToCallSize; i++) {
        // Has to be set before callMethod, which may create the operation that captures the slot.
        arm.slot = &response->results[i];
        callMethod(server, session, request->methodsToCall[i], arm.slot, pending ? &arm : nullptr);
        if (pending && arm.kept) open++;
    }
    if (open == 0) return true;
    // Set after the loop, once the number is known. UA_Server_setAsyncCallMethodResult only queues
    // a finished call, so an early answer does not count down before this.
    pending->openOperations = open;
    return false;
}

void serviceCallSync(UA_Server *server, Session *session, const void *req, void *resp) {
    // The return value can be ignored: without a pending response no call is left open, so the
    // response is complete here.
    serviceCall(server, session, nullptr, req, resp);
}

// A timeout of 0 selects the configured default. If that is not positive either, the result is 0
// instead of a point in time. A timeout of 500 gives the current monotonic time plus 500 times
// UA_DATETIME_MSEC.
UA_DateTime deadlineOf(UA_Server *server, UA_UInt32 timeout) {
    UA_Double ms = timeout > 0 ? timeout : server->config.asyncOperationTimeout;
    return ms > 0 ? nowMonotonic(server) + static_cast<UA_DateTime>(ms * UA_DATETIME_MSEC) : 0;
}

// Moves the pending operation with this key to the finished queue; the result was written by the
// caller under the same lock. false when nothing is pending under the key.
bool completePending(UA_Server *server, void *key, AsyncOperation::Kind kind, UA_StatusCode status,
                     const std::function<UA_StatusCode()> &fill) {
    {
        std::lock_guard<std::mutex> g(server->asyncMutex);
        auto it = server->asyncOps.find(key);
        // The kind must match as well, so a read result sent with the key of a call is refused and
        // leaves that call pending.
        if (it == server->asyncOps.end() || it->second.kind != kind) return false;
        // Writing the result under the mutex, and before the move, keeps the target from being
        // completed by someone else meanwhile. If fill fails, its code replaces the given status.
        UA_StatusCode res = fill ? fill() : UA_STATUSCODE_GOOD;
        // The completion function is not run here, only queued with its status. The record is
        // moved out first because the erase destroys the map entry.
        server->asyncDone.emplace_back(std::move(it->second), res != UA_STATUSCODE_GOOD ? res : status);
        server->asyncOps.erase(it);
    }
    // Called after the mutex is released, so nothing it leads to can block on asyncMutex held by
    // this thread.
    if (UA_EventLoop *el = server->config.eventLoop) el->cancel(el);
    return true;
}

} // namespace

namespace ua::server {

void registerMethodServices(UA_Server *server) {
    // Both forms share serviceCall: the first answers at once, the second may leave the response
    // open.
    registerService(server,
                    {&UA_TYPES[UA_TYPES_CALLREQUEST], &UA_TYPES[UA_TYPES_CALLRESPONSE], serviceCallSync, serviceCall});
}

} // namespace ua::server

namespace {

// A local *_async operation: the callback gets the result once, from the event loop.
template <typename Complete>
struct LocalArm final : AsyncArm {
    LocalArm(UA_Server *s, AsyncOperation::Kind k, void *context, UA_UInt32 timeoutMs, Complete c)
        : server(s), kind(k), localContext(context), timeout(timeoutMs), complete(std::move(c)) {}
    AsyncOperation operation(void *key) override {
        AsyncOperation op;
        op.kind = kind;
        op.local = true;
        op.localContext = localContext;
        op.deadline = deadlineOf(server, timeout);
        // Copies the completion function, since the arm lives on the stack of the starting
        // function. The key is passed along because write completions need it to free their value.
        op.complete = [complete = complete, key](UA_StatusCode status) { complete(key, status); };
        return op;
    }
    UA_Server *server;
    AsyncOperation::Kind kind;
    void *localContext;
    UA_UInt32 timeout;
    Complete complete;
};

} // namespace

extern "C" {

// Runs as the admin session and returns the result by value, so the caller must clear it. A method
// that wants to answer later yields BADWAITINGFORRESPONSE here; UA_Server_call_async can wait for
// it.
UA_CallMethodResult UA_Server_call(UA_Server *server, const UA_CallMethodRequest *request) {
    UA_CallMethodResult r{};
    if (!server || !request) {
        r.statusCode = UA_STATUSCODE_BADINVALIDARGUMENT;
        return r;
    }
    Lock lock(server);
    callMethod(server, &server->adminSession, *request, &r, nullptr);
    return r;
}

// A good return means that the callback has been or will be given the result, not that the method
// succeeded; the result carries that status. The callback must not keep the result, which is
// deleted right after it returns.
UA_StatusCode UA_Server_call_async(UA_Server *server, const UA_CallMethodRequest *request,
                                   UA_ServerAsyncMethodCallback callback, void *context, UA_UInt32 timeout) {
    if (!server || !request || !callback) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    auto *result = UA_CallMethodResult_new();
    if (!result) return UA_STATUSCODE_BADOUTOFMEMORY;
    LocalArm arm(server, AsyncOperation::Call, context, timeout,
                 [server, result, callback, context](void *, UA_StatusCode status) {
                     result->statusCode = status;
                     settleOutputs(*result, result->outputArguments, result->outputArgumentsSize, status);
                     callback(server, context, result);
                     UA_CallMethodResult_delete(result);
                 });
    callMethod(server, &server->adminSession, *request, result, &arm);
    // The call finished at once, or was rejected, so the callback runs before this function
    // returns and while the lock is still held.
    if (!arm.kept) {
        callback(server, context, result);
        UA_CallMethodResult_delete(result);
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Server_read_async(UA_Server *server, const UA_ReadValueId *item, UA_TimestampsToReturn timestamps,
                                   UA_ServerAsyncReadCallback callback, void *context, UA_UInt32 timeout) {
    if (!server || !item || !callback) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Rejects enum values beyond the last valid one before anything is allocated.
    if (timestamps > UA_TIMESTAMPSTORETURN_NEITHER) return UA_STATUSCODE_BADTIMESTAMPSTORETURNINVALID;
    Lock lock(server);
    auto *slot = UA_DataValue_new();
    if (!slot) return UA_STATUSCODE_BADOUTOFMEMORY;
    LocalArm arm(server, AsyncOperation::Read, context, timeout,
                 [server, slot, callback, context](void *, UA_StatusCode status) {
                     // A cancelled or failed read drops whatever is in the slot and reports the
                     // status inside the value, since the callback has no separate status
                     // argument.
                     if (status != UA_STATUSCODE_GOOD) {
                         UA_DataValue_clear(slot);
                         slot->hasStatus = true;
                         slot->status = status;
                     }
                     callback(server, context, slot);
                     UA_DataValue_delete(slot);
                 });
    readAttribute(server, &server->adminSession, *item, timestamps, slot, &arm);
    // The read was answered immediately and the slot already holds its value or error.
    if (!arm.kept) {
        callback(server, context, slot);
        UA_DataValue_delete(slot);
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Server_write_async(UA_Server *server, const UA_WriteValue *value, UA_ServerAsyncWriteCallback callback,
                                    void *context, UA_UInt32 timeout) {
    if (!server || !value || !callback) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    LocalArm arm(server, AsyncOperation::Write, context, timeout,
                 [server, callback, context](void *key, UA_StatusCode status) {
                     // For writes the key is the heap copy of the value that was being written, so
                     // this releases it before the callback reports the status.
                     UA_DataValue_delete(static_cast<UA_DataValue *>(key));
                     callback(server, context, status);
                 });
    UA_StatusCode res = writeAttribute(server, &server->adminSession, *value, &arm);
    if (!arm.kept) callback(server, context, res);
    return UA_STATUSCODE_GOOD;
}

// Finds a local operation by the context given when it was started and finishes it with the given
// status. Operations from client requests are not matched. If several share a context, one of them
// is cancelled per call.
UA_StatusCode UA_Server_cancelAsync(UA_Server *server, void *context, UA_StatusCode status) {
    if (!server || !context) return UA_STATUSCODE_BADINVALIDARGUMENT;
    void *key = nullptr;
    {
        std::lock_guard<std::mutex> g(server->asyncMutex);
        for (auto &kv : server->asyncOps)
            if (kv.second.local && kv.second.localContext == context) key = kv.first;
    }
    if (!key) return UA_STATUSCODE_BADNOTFOUND;
    // The application is told before the operation is finished, because its completion frees the
    // memory the key points to. The mutex has been released by now, so the callback may use
    // functions that take it.
    if (server->config.asyncOperationCancelCallback) server->config.asyncOperationCancelCallback(server, key);
    finishAsync(server, key, status);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Server_setAsyncReadResult(UA_Server *server, void *context, const UA_DataValue *result) {
    if (!server || !context || !result) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // For reads the key is the data value that will be handed to the reader, so the result can be
    // written straight into it.
    auto *slot = static_cast<UA_DataValue *>(context);
    // The write to the slot happens only after the key is found pending; a late answer for a
    // finished read does not touch memory that may be gone. The result is copied, so the caller
    // keeps its own.
    bool found = completePending(server, context, AsyncOperation::Read, UA_STATUSCODE_GOOD, [slot, result] {
        UA_DataValue_clear(slot);
        return UA_DataValue_copy(result, slot);
    });
    return found ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADNOTFOUND;
}

UA_StatusCode UA_Server_setAsyncWriteResult(UA_Server *server, void *context, UA_StatusCode result) {
    if (!server || !context) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Needs no fill function: the status is the whole result of a write.
    return completePending(server, context, AsyncOperation::Write, result, nullptr) ? UA_STATUSCODE_GOOD
                                                                                    : UA_STATUSCODE_BADNOTFOUND;
}

// The outputs must be in the array before this call, as only the status is passed on. Afterwards
// the array belongs to the completion, which may free it, so the method must not use it again.
UA_StatusCode UA_Server_setAsyncCallMethodResult(UA_Server *server, UA_Variant *output, UA_StatusCode result) {
    if (!server || !output) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return completePending(server, output, AsyncOperation::Call, result, nullptr) ? UA_STATUSCODE_GOOD
                                                                                  : UA_STATUSCODE_BADNOTFOUND;
}

} // extern "C"
