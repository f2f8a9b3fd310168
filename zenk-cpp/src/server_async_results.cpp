// Operations a zenk::Server answers later: the stack's cancel hook, cancellation handlers and the results of
// asynchronous reads and writes.
#include "server_impl.hpp"

namespace zenk {

void Server::Impl::installAsyncCancelHook() {
    UA_ServerConfig *record = UA_Server_getConfig(stack);
    if (record->asyncOperationCancelCallback == detail::asyncOperationCancelHook) return;
    previousCancel = record->asyncOperationCancelCallback;
    record->asyncOperationCancelCallback = detail::asyncOperationCancelHook;
}

void Server::setAsyncOperationCancellation(void *context, std::function<void()> handler) {
    if (!context || !handler)
        throwStatus(detail::badInvalidArgument, "async operation cancellation registration is invalid");
    Impl &i = impl();
    detail::ServerLockGuard guard(this);
    i.installAsyncCancelHook();
    std::lock_guard<std::mutex> pending(i.pendingMutex);
    if (!i.cancelHandlers.emplace(context, std::move(handler)).second)
        throwStatus(detail::badAlreadyExists, "async operation cancellation handler already exists");
}

static void dropCancelHandler(Server::Impl &impl, void *context) noexcept {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(impl.pendingMutex);
        auto it = impl.cancelHandlers.find(context);
        if (it == impl.cancelHandlers.end()) return;
        handler = std::move(it->second);
        impl.cancelHandlers.erase(it);
    }
}

void Server::setAsyncReadResult(void *context, const DataValue &result) {
    Impl &i = impl();
    throwIfBad(UA_Server_setAsyncReadResult(i.stack, context, result.raw()), "setAsyncReadResult failed");
    dropCancelHandler(i, context);
}

void Server::setAsyncWriteResult(void *context, StatusCode result) {
    Impl &i = impl();
    throwIfBad(UA_Server_setAsyncWriteResult(i.stack, context, result.code()), "setAsyncWriteResult failed");
    dropCancelHandler(i, context);
}

// Cancels a pending method call or runs the operation's cancellation handler, then the hook it replaced.
void detail::asyncOperationCancelHook(UA_Server *server, const void *context) {
    std::shared_ptr<Server::Impl> impl;
    try {
        impl = findServerInstance(server);
    } catch (...) {
        return;
    }
    if (!impl) return;
    std::function<void()> handler;
    bool cancelledCall = false;
    {
        std::lock_guard<std::mutex> pending(impl->pendingMutex);
        auto h = impl->cancelHandlers.find(context);
        if (h != impl->cancelHandlers.end()) {
            handler = std::move(h->second);
            impl->cancelHandlers.erase(h);
        }
        auto call = impl->pendingCalls.find(context);
        if (call != impl->pendingCalls.end()) {
            if (auto state = call->second.lock()) {
                std::lock_guard<std::mutex> stateGuard(state->mutex);
                state->state = Server::MethodCall::State::Cancelled;
            }
            impl->pendingCalls.erase(call);
            cancelledCall = true;
        }
    }
    if (handler) {
        try {
            handler();
        } catch (...) {}
    }
    if (impl->previousCancel) impl->previousCancel(server, context);
    if (cancelledCall)
        UA_Server_setAsyncCallMethodResult(server, static_cast<UA_Variant *>(const_cast<void *>(context)),
                                           detail::badRequestCancelledByClient);
}

} // namespace zenk
