// The one launch-and-complete path of asynchronous stack requests: the request is sent with a record that
// keeps the completion, the result completes exactly once (from the stack's callback or from a refused send),
// and nothing thrown ever reaches the stack.
#pragma once

#include <zenk/async_result.hpp>

#include <ua/log.h>

#include <new>
#include <type_traits>
#include <utility>

namespace zenk::detail {

// A failed result; a Good-severity status becomes BadUnexpectedError, since an error never carries success.
template <typename T, typename E = Error>
Result<T, E> failedResult(StatusCode status) {
    return Result<T, E>(StatusCode(status.isGood() ? badUnexpectedError : status.value));
}

// Success for any Good-severity status, else the failure.
inline Result<void> statusResult(StatusCode status) {
    return status.isGood() ? Result<void>() : failedResult<void>(status);
}

// What an exception thrown while completing becomes.
template <typename T, typename E>
Result<T, E> resultOfException(const StatusCodeException &e) noexcept {
    try {
        if constexpr (std::is_constructible_v<E, StatusCode, std::string, std::string, std::string>)
            if (!e.statusCode().isGood()) return Result<T, E>::fromException(e);
    } catch (...) {}
    return failedResult<T, E>(e.statusCode());
}

// Logs what a continuation threw: the one line every launched request's reporter writes.
void logContinuationError(const UA_Logger *logger, const std::string &error) noexcept;

// The record that travels with one request through the stack: the result's control, the completion and
// whether a cancelled request answers BadRequestCancelledByClient whatever the response says.
template <typename T, typename E, typename Complete>
class RequestRecord final : public AsyncRequestContext {
public:
    RequestRecord(std::shared_ptr<AsyncResultControl> control, Complete &&complete, bool cancelWins)
        : AsyncRequestContext(std::move(control), nullptr), complete_(std::move(complete)), cancelWins_(cancelWins) {}

    static RequestRecord *from(void *userdata) noexcept { return static_cast<RequestRecord *>(userdata); }

    // Called once by the stack's callback: completes the result with what the completion makes of the callback's
    // arguments (a status answer is success for any Good severity), then lets go of the record. Never throws.
    template <typename... Args>
    void finish(Args &&...args) noexcept {
        auto control = this->control();
        Result<T, E> result = failedResult<T, E>(StatusCode(badUnexpectedError));
        try {
            if (cancelWins_ && control->isCancelled())
                result = failedResult<T, E>(StatusCode(badRequestCancelledByClient));
            else if constexpr (std::is_same_v<decltype(complete_(std::forward<Args>(args)...)), StatusCode>) {
                const StatusCode status = complete_(std::forward<Args>(args)...);
                result = status.isGood() ? Result<T, E>() : failedResult<T, E>(status);
            } else
                result = complete_(std::forward<Args>(args)...);
        } catch (const StatusCodeException &e) {
            result = resultOfException<T, E>(e);
        } catch (const std::bad_alloc &) {
            result = failedResult<T, E>(StatusCode(UA_STATUSCODE_BADOUTOFMEMORY));
        } catch (...) {}
        control->template slot<T, E>() = std::move(result);
        control->complete();
        releaseFromCallback();
    }

private:
    Complete complete_;
    bool cancelWins_;
};

// How one request goes out: `send(record, &requestId)` passes the record as the callback's user data and returns
// the stack's status; a status that is not Good-severity means nothing was sent. `refused(status)` then undoes
// what the launcher prepared (it must not throw) and the result completes at once with the status.
// `cancelHandler(requestId, record)` gives the handler installed once the request is out; `reporter` gets what a
// continuation of the result throws, whichever way the result completes.
template <typename T, typename E = Error, typename Complete, typename Send, typename Refused, typename Cancel>
AsyncResult<T, E> launchRequest(Complete complete, Send &&send, Refused &&refused, Cancel &&cancelHandler,
                                bool cancelWins = false, std::function<void(const std::string &)> reporter = nullptr) {
    using Record = RequestRecord<T, E, Complete>;
    auto control = makeAsyncResultControl<T, E>(badWaitingForResponse);
    if (reporter) control->setContinuationErrorReporter(std::move(reporter));
    AsyncResult<T, E> handle = control->template asyncResult<T, E>();
    auto *record = new Record(control, std::move(complete), cancelWins);
    UA_UInt32 requestId = 0;
    UA_StatusCode rc;
    try {
        rc = send(record, &requestId);
    } catch (...) {
        refused(StatusCode(badUnexpectedError));
        AsyncRequestContext::destroy(record);
        throw;
    }
    if (!StatusCode(rc).isGood()) {
        refused(StatusCode(rc));
        control->template slot<T, E>() = failedResult<T, E>(StatusCode(rc));
        control->complete();
        AsyncRequestContext::destroy(record);
        return handle;
    }
    try {
        control->setCancelHandler(cancelHandler(requestId, record));
    } catch (...) {
        // Without a handler the request cannot be cancelled; it still completes.
    }
    record->releaseFromLauncher();
    return handle;
}

inline constexpr auto nothingToUndo = [](StatusCode) noexcept {};

} // namespace zenk::detail
