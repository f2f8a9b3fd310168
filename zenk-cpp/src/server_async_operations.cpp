// Asynchronous reads, writes and method calls of a zenk::Server's own address space, cancellable while the
// server lives.
#include "server_impl.hpp"

#include <new>

namespace zenk {

namespace {

void callMethodCompleted(UA_Server *, void *context, const UA_CallMethodResult *result) {
    if (!context) return;
    auto *request = static_cast<detail::AsyncRequestContext *>(context);
    auto &control = request->control();
    auto &slot = control->slot<CallResult>();
    if (!result) {
        slot = Result<CallResult>(Error(detail::badUnexpectedError));
    } else {
        try {
            UA_CallMethodResult copy;
            if (UA_CallMethodResult_copy(result, &copy) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
            slot = Result<CallResult>(detail::takeCallResult(copy));
        } catch (const std::bad_alloc &) {
            slot = Result<CallResult>(Error(UA_STATUSCODE_BADOUTOFMEMORY));
        } catch (...) {
            slot = Result<CallResult>(Error(detail::badUnexpectedError));
        }
    }
    auto keep = control;
    keep->complete();
    request->releaseFromCallback();
}

} // namespace

namespace detail {
std::function<bool()> bindServerLifetime(const std::shared_ptr<Server::Impl> &impl, AsyncRequestContext *context,
                                         std::weak_ptr<AsyncResultControl> control) {
    std::weak_ptr<Server::Impl::LifetimeState> lifetime = impl->lifetime;
    std::weak_ptr<Server::Impl> weakImpl = impl;
    return [lifetime, weakImpl, context, control]() -> bool {
        auto held = lifetime.lock();
        auto ctl = control.lock();
        if (!held || !ctl) return false;
        std::lock_guard<std::recursive_mutex> guard(held->mutex);
        auto implHeld = weakImpl.lock();
        if (!held->server || !implHeld || !implHeld->stack || ctl->isReady()) return false;
        UA_Server_lock(implHeld->stack);
        UA_StatusCode status = UA_Server_cancelAsync(implHeld->stack, context, badOperationAbandoned);
        UA_Server_unlock(implHeld->stack);
        return status == UA_STATUSCODE_GOOD;
    };
}
} // namespace detail

namespace {
template <typename T>
void completeAsync(void *context, Result<T> &&result) {
    auto *request = static_cast<detail::AsyncRequestContext *>(context);
    auto control = request->control();
    control->slot<T>() = std::move(result);
    control->complete();
    request->releaseFromCallback();
}

void readCompleted(UA_Server *, void *context, const UA_DataValue *result) {
    if (!context) return;
    Result<DataValue> out{Error(detail::badUnexpectedError)};
    if (result) {
        try {
            DataValue copy;
            if (UA_DataValue_copy(result, copy.raw()) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
            out = Result<DataValue>(std::move(copy));
        } catch (const std::bad_alloc &) {
            out = Result<DataValue>(Error(UA_STATUSCODE_BADOUTOFMEMORY));
        } catch (const StatusCodeException &e) {
            out = Result<DataValue>(Error(e.statusCode().isGood() ? detail::badUnexpectedError : e.statusCode().value));
        } catch (...) {
            out = Result<DataValue>(Error(detail::badUnexpectedError));
        }
    }
    completeAsync(context, std::move(out));
}

void writeCompleted(UA_Server *, void *context, UA_StatusCode status) {
    if (!context) return;
    completeAsync(context, StatusCode(status).isGood() ? Result<void>() : Result<void>(Error(status)));
}

// Starts one local operation under the server lock; a refused start leaves the result ready with its status.
template <typename T, typename Start>
AsyncResult<T> startLocalOperation(Server &server, const std::shared_ptr<Server::Impl> &impl, Start start) {
    auto control = detail::makeAsyncResultControl<T>(detail::badWaitingForResponse);
    AsyncResult<T> out = control->template asyncResult<T>();
    auto *context = new detail::AsyncRequestContext(control, nullptr);
    control->setCancelHandler(detail::bindServerLifetime(impl, context, control));
    UA_StatusCode status;
    {
        detail::ServerLockGuard guard(&server);
        status = start(context);
    }
    if (UA_StatusCode_isBad(status)) {
        control->template slot<T>() = Result<T>(Error(status));
        control->complete();
        detail::AsyncRequestContext::destroy(context);
        return out;
    }
    context->releaseFromLauncher();
    return out;
}
} // namespace

AsyncResult<DataValue> Server::readAsync(const ReadValueId &item, UA_TimestampsToReturn timestamps, UInt32 timeoutMs) {
    UA_Server *stack = impl().stack;
    return startLocalOperation<DataValue>(*this, impl_, [&](void *context) {
        return UA_Server_read_async(stack, &item, timestamps, readCompleted, context, timeoutMs);
    });
}

AsyncResult<void> Server::writeAsync(const WriteValue &item, UInt32 timeoutMs) {
    UA_Server *stack = impl().stack;
    return startLocalOperation<void>(*this, impl_, [&](void *context) {
        return UA_Server_write_async(stack, &item, writeCompleted, context, timeoutMs);
    });
}

AsyncResult<CallResult> Server::callMethodAsync(const CallMethodRequest &request, UA_UInt32 timeoutMs) {
    Impl &i = impl();
    auto control = detail::makeAsyncResultControl<CallResult>(detail::badWaitingForResponse);
    AsyncResult<CallResult> out = control->asyncResult<CallResult>();
    auto *context = new detail::AsyncRequestContext(control, nullptr);
    control->setCancelHandler(detail::bindServerLifetime(impl_, context, control));
    UA_StatusCode status;
    {
        detail::ServerLockGuard guard(this);
        status = UA_Server_call_async(i.stack, &request, callMethodCompleted, context, timeoutMs);
    }
    if (UA_StatusCode_isBad(status)) {
        control->slot<CallResult>() = Result<CallResult>(Error(status));
        control->complete();
        detail::AsyncRequestContext::destroy(context);
        return out;
    }
    context->releaseFromLauncher();
    return out;
}

} // namespace zenk
