// zenk::Server: method nodes, method-call handles, the stack's method entry point and blocking calls of the
// server's own methods.
#include "server_impl.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

namespace zenk {

using State = Server::MethodCall::State;

// ---- the method-call handle ----

Server::MethodCall::MethodCall(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {
    // Counts handles apart from the shared_ptr's own use count, because the trampoline also holds
    // the state and must know whether the callback kept a handle.
    if (state_) state_->handles.fetch_add(1);
}

Server::MethodCall::MethodCall(const MethodCall &other) noexcept : state_(other.state_) {
    if (state_) state_->handles.fetch_add(1);
}

// The count moves with the pointer, so it stays unchanged. The source is left null and its
// destructor's release returns at once.
Server::MethodCall::MethodCall(MethodCall &&other) noexcept : state_(std::move(other.state_)) {}

Server::MethodCall &Server::MethodCall::operator=(const MethodCall &other) noexcept {
    if (this != &other) {
        // Building the copy first raises the count before the old state is released; the move
        // assignment then takes over that count without changing it.
        MethodCall copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Server::MethodCall &Server::MethodCall::operator=(MethodCall &&other) noexcept {
    if (this != &other) {
        // The old state is given up first. If this was its last handle and the call is
        // asynchronous, the assignment itself completes that call with BadInternalError.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

Server::MethodCall::~MethodCall() { release(); }

void Server::MethodCall::release() noexcept {
    if (!state_) return;
    // fetch_sub returns the value before the subtraction, so 1 means this was the last handle and
    // nobody else can complete the call any more.
    if (state_->handles.fetch_sub(1) == 1) {
        std::int32_t current;
        {
            std::lock_guard<std::mutex> guard(state_->mutex);
            current = state_->state;
        }
        // A call still Pending is left alone, since the trampoline is yet to settle it and will
        // see the zero count. An Asynchronous one has already gone back to the stack, so without
        // this its caller would get no answer from here.
        if (current == State::Asynchronous) {
            try {
                // Has to run before the reset below, as complete works through state_. It may
                // throw, and the catch keeps that inside this noexcept function.
                complete(array<Variant>(), UA_STATUSCODE_BADINTERNALERROR);
            } catch (...) {}
        }
    }
    state_.reset();
}

const State &Server::MethodCall::state() const {
    // Guards the accessors below, which return references or pointers held in the state. The
    // queries and complete report false on an empty handle instead of throwing.
    if (!state_) throw std::logic_error("invalid method call");
    return *state_;
}

bool Server::MethodCall::isPending() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->state == State::Pending || state_->state == State::Asynchronous;
}

bool Server::MethodCall::isCancelled() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->state == State::Cancelled;
}

const NodeId &Server::MethodCall::sessionId() const { return state().sessionId; }
void *Server::MethodCall::sessionContext() const { return state().sessionContext; }
const NodeId &Server::MethodCall::methodId() const { return state().methodId; }
void *Server::MethodCall::methodContext() const { return state().methodContext; }
const NodeId &Server::MethodCall::objectId() const { return state().objectId; }
void *Server::MethodCall::objectContext() const { return state().objectContext; }

// Copies the outputs into the stack's slots; the first failed copy's status replaces the given one.
static UA_StatusCode deliverOutputs(UA_Variant *slots, std::size_t slotCount, const std::vector<Variant> &outputs,
                                    UA_StatusCode status) noexcept {
    for (std::size_t i = 0; i < outputs.size() && i < slotCount; ++i) {
        // The stack's slot may already hold a value, and UA_Variant_copy overwrites without
        // freeing. With three slots and one output only slot 0 is touched; slots 1 and 2 stay as
        // the stack supplied them.
        UA_Variant_clear(&slots[i]);
        UA_StatusCode copy = UA_Variant_copy(&outputs[i], &slots[i]);
        if (copy != UA_STATUSCODE_GOOD) return copy;
    }
    return status;
}

// Works in two modes. While the callback has not returned, the result is parked in the state for
// the trampoline to deliver. Afterwards it is written straight into the stack's slots under the
// service lock. Returns false when the call is already settled or cancelled, or the server is
// gone; throws when there are more outputs than slots.
bool Server::MethodCall::complete(array<Variant> outputs, StatusCode status) {
    if (!state_) return false;
    State &s = *state_;
    if (outputs.size() > s.outputSize) throw std::invalid_argument("too many method output arguments");
    std::vector<Variant> taken;
    taken.reserve(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) taken.push_back(std::move(outputs.data()[i]));
    std::unique_lock<std::mutex> stateLock(s.mutex);
    // This branch needs neither the service lock nor the output slots, so a callback can complete
    // its own call before returning.
    if (s.state == State::Pending) {
        s.outputs = std::move(taken);
        s.status = status;
        s.state = State::Completed;
        return true;
    }
    if (s.state != State::Asynchronous) return false;
    // The state mutex must be free before the service lock is awaited: the trampoline takes the
    // state mutex while holding the service lock, so keeping it here could deadlock.
    stateLock.unlock();

    // Declared before the service guard so that it is destroyed after it. The stack is thus
    // unlocked before the use is given back and release may go on to tear the server down.
    detail::ServerUse use(s.lifetime.lock(), s.impl);
    if (!use) return false;
    Impl &impl = use.impl();
    struct ServiceLock {
        UA_Server *stack;
        explicit ServiceLock(UA_Server *s) : stack(s) { UA_Server_lock(stack); }
        ~ServiceLock() { UA_Server_unlock(stack); }
    } serviceGuard(impl.stack);
    {
        std::lock_guard<std::mutex> pending(impl.pendingMutex);
        auto it = impl.pendingCalls.find(s.output);
        // The output address is just a key until this check passes. The entry may have been
        // removed, or the same address may now belong to a newer call, so the state behind it is
        // compared as well.
        if (it == impl.pendingCalls.end() || it->second.lock() != state_) return false;
        std::lock_guard<std::mutex> again(s.mutex);
        // Looked at again because the state mutex was dropped while waiting: another handle may
        // have completed the call, or it may have been cancelled. Lock order here is service lock,
        // pendingMutex, state mutex.
        if (s.state != State::Asynchronous) return false;
        s.state = State::Completed;
        impl.pendingCalls.erase(it);
    }
    // The state is already Completed here, so a failed copy is reported to the caller as the
    // call's status and cannot be retried through another complete.
    UA_StatusCode delivered = deliverOutputs(s.output, s.outputSize, taken, status.code());
    throwIfBad(UA_Server_setAsyncCallMethodResult(impl.stack, s.output, delivered), "complete async method failed");
    return true;
}

// ---- the stack's entry points ----

UA_StatusCode detail::methodCallbackTrampoline(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext,
                                               const UA_NodeId *methodId, void *methodContext,
                                               const UA_NodeId *objectId, void *objectContext, size_t inputSize,
                                               const UA_Variant *input, size_t outputSize, UA_Variant *output) {
    try {
        auto impl = findServerInstance(server);
        if (!impl || !impl->owner || !impl->stack || !methodId) return UA_STATUSCODE_BADINTERNALERROR;
        Server &owner = *impl->owner;
        // Held until this function returns. A thread that completes the call as soon as it turns
        // Asynchronous waits for this lock, and so finds the pendingCalls entry in place.
        ServerLockGuard guard(&owner);
        auto found = impl->methods.find(NodeId(*methodId));
        if (found == impl->methods.end() || !found->second) return UA_STATUSCODE_BADNOTFOUND;
        // A copy, so that a callback which replaces itself through setMethodNodeCallback does not
        // destroy the function object that is running.
        Server::MethodCallback callback = found->second;
        std::vector<Variant> inputs;
        inputs.reserve(inputSize);
        for (std::size_t i = 0; i < inputSize; ++i) {
            // The empty variant joins the vector before being filled, so an early return on a
            // failed copy still frees those copied before it.
            inputs.emplace_back();
            if (UA_Variant_copy(&input[i], &inputs.back()) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADOUTOFMEMORY;
        }

        auto state = std::make_shared<State>();
        state->lifetime = impl->lifetime;
        state->impl = impl;
        state->output = output;
        state->outputSize = outputSize;
        if (sessionId) state->sessionId = NodeId(*sessionId);
        state->sessionContext = sessionContext;
        state->methodId = NodeId(*methodId);
        state->methodContext = methodContext;
        if (objectId) state->objectId = NodeId(*objectId);
        state->objectContext = objectContext;
        {
            // The inner scope makes sure this handle is gone before the count is read. Example:
            // the count starts at 1; a callback that stores a copy raises it to 2 and leaves 1
            // behind, while one that keeps nothing leaves 0.
            Server::MethodCall handle(state);
            try {
                callback(owner, std::move(handle), span<const Variant>(inputs.data(), inputs.size()));
            } catch (...) {
                // An exception overrides whatever the callback had already completed: its outputs
                // are dropped and the caller gets BadInternalError.
                std::lock_guard<std::mutex> stateGuard(state->mutex);
                state->outputs.clear();
                state->status = UA_STATUSCODE_BADINTERNALERROR;
                state->state = State::Completed;
            }
        }
        std::unique_lock<std::mutex> stateLock(state->mutex);
        // Count and state are judged under the state mutex. A last handle dropped after this test
        // waits for the mutex in release, then reads Asynchronous and completes the call; one
        // dropped before it leaves 0, and the call fails below.
        if (state->state == State::Pending && state->handles.load() != 0) {
            state->state = State::Asynchronous;
            stateLock.unlock();
            impl->installAsyncCancelHook();
            std::lock_guard<std::mutex> pending(impl->pendingMutex);
            // The map holds a weak pointer, so the handles alone keep the state alive once this
            // function returns.
            impl->pendingCalls[output] = state;
            return goodCompletesAsynchronously;
        }
        // Remains the answer when the callback neither completed the call nor kept a handle.
        UA_StatusCode status = UA_STATUSCODE_BADINTERNALERROR;
        std::vector<Variant> outputs;
        if (state->state == State::Completed) {
            status = state->status.code();
            outputs = std::move(state->outputs);
        }
        // Closes the call, so a complete on a handle that was kept returns false instead of
        // reaching for output slots that are being handed back.
        state->state = State::Completed;
        stateLock.unlock();
        return deliverOutputs(output, outputSize, outputs, status);
    } catch (...) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// ---- method nodes ----

NodeId Server::addMethod(const NodeId &parent, const NodeId &referenceType, const QualifiedName &browseName,
                         const MethodAttributes &attributes, MethodCallback callback, span<const Argument> inputs,
                         span<const Argument> outputs, MethodNodeOptions options) {
    Impl &i = impl();
    // Covers both the node's creation and the map entry, so a call cannot reach the trampoline in
    // between and be answered with BadNotFound.
    detail::ServerLockGuard guard(this);
    NodeId out;
    UA_MethodCallback trampoline = callback ? detail::methodCallbackTrampoline : nullptr;
    MethodAttributes complete =
        detail::toMethodAttributes(attributes, browseName, callback ? std::function<void()>([] {}) : nullptr);
    throwIfBad(UA_Server_addMethodNodeEx(i.stack, options.requestedNodeId, parent, referenceType, *browseName.raw(),
                                         complete, trampoline, inputs.size(), inputs.data(),
                                         options.inputArgumentsRequestedNodeId, options.inputArgumentsNodeId,
                                         outputs.size(), outputs.data(), options.outputArgumentsRequestedNodeId,
                                         options.outputArgumentsNodeId, options.nodeContext, &out),
               "addMethod failed");
    // Stored under the id the stack reported, which need not be the requested one. An empty
    // callback is stored too, though the node then has no trampoline.
    i.methods[out] = std::move(callback);
    return out;
}

Server::MethodCallback Server::methodNodeCallback(const NodeId &methodId) {
    Impl &i = impl();
    detail::ServerLockGuard guard(this);
    UA_MethodCallback current = nullptr;
    throwIfBad(UA_Server_getMethodNodeCallback(i.stack, methodId, &current), "methodNodeCallback failed");
    // A node that runs some other C function, or none at all, has no std::function to return.
    if (current != detail::methodCallbackTrampoline)
        throw std::runtime_error("Method callback is not managed by zenk::Server");
    auto it = i.methods.find(methodId);
    if (it == i.methods.end()) throw std::runtime_error("Method callback not found");
    return it->second;
}

void Server::setMethodNodeCallback(const NodeId &methodId, MethodCallback callback) {
    Impl &i = impl();
    detail::ServerLockGuard guard(this);
    // The stack is asked first, so when it refuses, the stored callback stays as it was. An empty
    // callback still installs the trampoline, which then answers calls with BadNotFound.
    throwIfBad(UA_Server_setMethodNodeCallback(i.stack, methodId, detail::methodCallbackTrampoline),
               "setMethodNodeCallback failed");
    i.methods[methodId] = std::move(callback);
}

// ---- calls of the server's own methods ----

CallResult detail::takeCallResult(UA_CallMethodResult &raw) {
    CallResult out;
    out.statusCode = raw.statusCode;
    out.outputArguments.reserve(raw.outputArgumentsSize);
    for (std::size_t i = 0; i < raw.outputArgumentsSize; ++i) {
        Variant value;
        // Moves the variant by its bytes, with no deep copy. Zeroing the source right after leaves
        // a single owner, so the clear below does not free the payload a second time.
        std::memcpy(static_cast<UA_Variant *>(&value), &raw.outputArguments[i], sizeof(UA_Variant));
        std::memset(&raw.outputArguments[i], 0, sizeof(UA_Variant));
        out.outputArguments.push_back(std::move(value));
    }
    UA_CallMethodResult_clear(&raw);
    return out;
}

// A method's failure comes back in the result's statusCode and is not thrown.
CallResult Server::call(const CallMethodRequest &request) {
    UA_CallMethodResult raw = UA_Server_call(impl().stack, &request);
    return detail::takeCallResult(raw);
}

CallResult Server::callMethod(const NodeId &objectId, const NodeId &methodId, span<const Variant> inputs) {
    CallMethodRequest request;
    UA_NodeId_copy(&objectId, &request.objectId);
    UA_NodeId_copy(&methodId, &request.methodId);
    // The inputs are copied because the request owns its array, while the span merely views the
    // caller's variants.
    request.inputArguments = detail::copyArray<Variant>(inputs.data(), inputs.size());
    request.inputArgumentsSize = inputs.size();
    return call(request);
}

std::vector<CallResult> Server::callService(const array<CallMethodRequest> &requests) {
    CallRequest request;
    request.methodsToCall = detail::copyArray<CallMethodRequest>(requests.data(), requests.size());
    request.methodsToCallSize = requests.size();
    UA_CallResponse response;
    UA_CallResponse_init(&response);
    {
        // The lock covers just the service call; the response is local and is unpacked without it.
        detail::ServerLockGuard guard(this);
        UA_Server_processServiceRequest(impl().stack, &UA_TYPES[UA_TYPES_CALLREQUEST], &request,
                                        &UA_TYPES[UA_TYPES_CALLRESPONSE], &response);
    }
    UA_StatusCode service = response.responseHeader.serviceResult;
    // Only a failure of the whole service throws. If two of three methods succeed and one fails,
    // three results come back and the failed one carries its own bad status.
    if (UA_StatusCode_isBad(service)) {
        UA_CallResponse_clear(&response);
        throwStatus(service, "Method call service failed");
    }
    std::vector<CallResult> out;
    try {
        out.reserve(response.resultsSize);
        for (std::size_t i = 0; i < response.resultsSize; ++i)
            out.push_back(detail::takeCallResult(response.results[i]));
    } catch (...) {
        // Results already taken were zeroed by takeCallResult, so this frees just what is left.
        UA_CallResponse_clear(&response);
        throw;
    }
    UA_CallResponse_clear(&response);
    return out;
}

} // namespace zenk
