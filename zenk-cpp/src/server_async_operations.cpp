// Asynchronous reads, writes and method calls of a zenk::Server's own address space, cancellable while the
// server lives.
#include "request_launch.hpp"
#include "server_impl.hpp"

#include <new>

namespace zenk {

namespace detail {
std::function<bool()> bindServerLifetime(const std::shared_ptr<Server::Impl> &impl, AsyncRequestContext *context,
                                         std::weak_ptr<AsyncResultControl> control) {
    std::weak_ptr<Server::Impl::LifetimeState> lifetime = impl->lifetime;
    std::weak_ptr<Server::Impl> weakImpl = impl;
    return [lifetime, weakImpl, context, control]() -> bool {
        auto ctl = control.lock();
        if (!ctl) return false;
        ServerUse use(lifetime.lock(), weakImpl);
        if (!use) return false;
        UA_Server *stack = use.impl().stack;
        // Decided under the service lock, under which every completion runs: a call still pending here still owns
        // its record, so no newer operation can have taken the record's address.
        UA_Server_lock(stack);
        UA_StatusCode status = UA_STATUSCODE_BADNOTFOUND;
        if (!ctl->isReady()) status = UA_Server_cancelAsync(stack, context, badOperationAbandoned);
        UA_Server_unlock(stack);
        return status == UA_STATUSCODE_GOOD;
    };
}
} // namespace detail

namespace {
// Starts one local operation under the server lock: `start(callback, record)` passes the record as the callback's
// context. A refused start leaves the result ready with its status.
template <typename T, typename Callback, typename Complete, typename Start>
AsyncResult<T> startLocalOperation(Server &server, const std::shared_ptr<Server::Impl> &impl, Complete complete,
                                   Start start) {
    return detail::launchRequest<T>(
        std::move(complete),
        [&](auto *record, UA_UInt32 *) {
            using Record = std::remove_pointer_t<decltype(record)>;
            Callback callback = [](UA_Server *, void *context, auto outcome) {
                if (context) Record::from(context)->finish(outcome);
            };
            detail::ServerLockGuard guard(&server);
            return start(callback, static_cast<void *>(record));
        },
        detail::nothingToUndo,
        [&](UA_UInt32, detail::AsyncRequestContext *record) {
            return detail::bindServerLifetime(impl, record, record->control());
        },
        false,
        [weak = std::weak_ptr<Server::Impl>(impl)](const std::string &error) {
            auto live = weak.lock();
            const UA_ServerConfig *config = live && live->stack ? UA_Server_getConfig(live->stack) : nullptr;
            detail::logContinuationError(config ? config->logging : nullptr, error);
        });
}

Result<DataValue> readOutcome(const UA_DataValue *result) {
    if (!result) return Result<DataValue>(Error(detail::badUnexpectedError));
    DataValue copy;
    if (UA_DataValue_copy(result, copy.raw()) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    return Result<DataValue>(std::move(copy));
}

StatusCode writeOutcome(UA_StatusCode status) { return StatusCode(status); }

Result<CallResult> callOutcome(const UA_CallMethodResult *result) {
    if (!result) return Result<CallResult>(Error(detail::badUnexpectedError));
    UA_CallMethodResult copy;
    if (UA_CallMethodResult_copy(result, &copy) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    return Result<CallResult>(detail::takeCallResult(copy));
}
} // namespace

AsyncResult<DataValue> Server::readAsync(const ReadValueId &item, UA_TimestampsToReturn timestamps, UInt32 timeoutMs) {
    UA_Server *stack = impl().stack;
    return startLocalOperation<DataValue, UA_ServerAsyncReadCallback>(
        *this, impl_, readOutcome, [&](UA_ServerAsyncReadCallback callback, void *context) {
            return UA_Server_read_async(stack, &item, timestamps, callback, context, timeoutMs);
        });
}

AsyncResult<void> Server::writeAsync(const WriteValue &item, UInt32 timeoutMs) {
    UA_Server *stack = impl().stack;
    return startLocalOperation<void, UA_ServerAsyncWriteCallback>(
        *this, impl_, writeOutcome, [&](UA_ServerAsyncWriteCallback callback, void *context) {
            return UA_Server_write_async(stack, &item, callback, context, timeoutMs);
        });
}

AsyncResult<CallResult> Server::callMethodAsync(const CallMethodRequest &request, UA_UInt32 timeoutMs) {
    UA_Server *stack = impl().stack;
    return startLocalOperation<CallResult, UA_ServerAsyncMethodCallback>(
        *this, impl_, callOutcome, [&](UA_ServerAsyncMethodCallback callback, void *context) {
            return UA_Server_call_async(stack, &request, callback, context, timeoutMs);
        });
}

} // namespace zenk
