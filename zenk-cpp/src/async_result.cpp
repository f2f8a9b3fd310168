// The asynchronous-result control, the request record and chain cancellation.
#include <zenk/async_result.hpp>
#include <zenk/logger.hpp>

#include "request_launch.hpp"

#include <utility>

namespace zenk::detail {

AsyncResultControl::AsyncResultControl() = default;
AsyncResultControl::~AsyncResultControl() = default;

std::shared_ptr<AsyncResultControl> makeAsyncResultControl() { return std::make_shared<AsyncResultControl>(); }

void AsyncResultControl::bindResult(std::shared_ptr<void> result, const std::type_info &type) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    state_.result = std::move(result);
    state_.slot = state_.result.get();
    state_.resultType = &type;
}

void AsyncResultControl::bindInlineResult(void *slot, const std::type_info &type) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    state_.result.reset();
    state_.slot = slot;
    state_.resultType = &type;
}

void AsyncResultControl::checkResultType(const std::type_info &type) const {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (!state_.slot || !state_.resultType || *state_.resultType != type)
        throw StatusCodeException(badTypeMismatch, "async result type mismatch");
}

void *AsyncResultControl::resultSlot() const {
    std::lock_guard<std::mutex> lock(state_.mutex);
    return state_.slot;
}

void AsyncResultControl::setCancelHandler(std::function<bool()> handler) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    if (state_.state == Pending) state_.cancelHandler = std::move(handler);
}

bool AsyncResultControl::tryCancel() {
    std::function<bool()> handler;
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        if (state_.state != Pending || !state_.cancelHandler) return false;
        state_.state = CancelRequested;
        handler = state_.cancelHandler;
    }
    bool taken = false;
    try {
        taken = handler();
    } catch (...) {
        std::lock_guard<std::mutex> lock(state_.mutex);
        if (state_.state == CancelRequested) state_.state = Pending;
        throw;
    }
    if (!taken) {
        std::lock_guard<std::mutex> lock(state_.mutex);
        if (state_.state == CancelRequested) state_.state = Pending;
    }
    return taken;
}

void AsyncResultControl::complete() noexcept {
    std::function<void(void *)> continuation;
    std::function<bool()> handler;
    void *slot = nullptr;
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        if (state_.state == Ready) return;
        state_.state = Ready;
        handler = std::move(state_.cancelHandler);
        state_.cancelHandler = nullptr;
        continuation = std::move(state_.continuation);
        state_.continuation = nullptr;
        slot = state_.slot;
    }
    handler = nullptr;
    if (continuation) runContinuation(continuation, slot);
    state_.changed.notify_all();
}

bool AsyncResultControl::storeError(StatusCode) noexcept { return false; }

void AsyncResultControl::runContinuation(std::function<void(void *)> &continuation, void *slot) noexcept {
    std::string error;
    try {
        continuation(slot);
        return;
    } catch (const std::exception &e) {
        try {
            error = e.what();
        } catch (...) {}
    } catch (...) {}
    if (error.empty()) error = "unknown exception";
    std::function<void(const std::string &)> reporter;
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        reporter = state_.reporter;
        if (!reporter && state_.continuationError.empty()) state_.continuationError = error;
    }
    if (!reporter) return;
    try {
        reporter(error);
    } catch (...) {}
}

void AsyncResultControl::setContinuationErrorReporter(std::function<void(const std::string &)> reporter) {
    std::lock_guard<std::mutex> lock(state_.mutex);
    state_.reporter = std::move(reporter);
}

std::string AsyncResultControl::takeContinuationError() {
    std::lock_guard<std::mutex> lock(state_.mutex);
    return std::exchange(state_.continuationError, std::string());
}

void AsyncResultControl::completeWith(std::shared_ptr<void> result, const std::type_info &type) noexcept {
    try {
        bindResult(std::move(result), type);
    } catch (...) {}
    complete();
}

void AsyncResultControl::setContinuation(std::function<void(void *)> continuation) {
    if (!continuation) throw StatusCodeException(badInvalidArgument, "async result continuation is null");
    void *readySlot = nullptr;
    bool ready = false;
    {
        std::lock_guard<std::mutex> lock(state_.mutex);
        if (state_.consumed) throw StatusCodeException(badInvalidState, "async result already has a consumer");
        state_.consumed = true;
        if (state_.state == Ready) {
            ready = true;
            readySlot = state_.slot;
        } else {
            state_.continuation = std::move(continuation);
        }
    }
    state_.changed.notify_all();
    if (ready) runContinuation(continuation, readySlot);
}

void *AsyncResultControl::get() {
    std::unique_lock<std::mutex> lock(state_.mutex);
    for (;;) {
        if (state_.consumed) throw StatusCodeException(badInvalidState, "async result was already consumed");
        if (state_.state == Ready) {
            state_.consumed = true;
            return state_.slot;
        }
        state_.changed.wait(lock);
    }
}

void AsyncResultControl::waitUntilReady() const {
    std::unique_lock<std::mutex> lock(state_.mutex);
    state_.changed.wait(lock, [&] { return state_.state == Ready; });
}

bool AsyncResultControl::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(state_.mutex);
    return state_.changed.wait_until(lock, deadline, [&] { return state_.state == Ready; });
}

bool AsyncResultControl::isCancelled() const {
    std::lock_guard<std::mutex> lock(state_.mutex);
    return state_.state == CancelRequested;
}

bool AsyncResultControl::isReady() const {
    std::lock_guard<std::mutex> lock(state_.mutex);
    return state_.state == Ready;
}

bool AsyncResultControl::isPending() const {
    std::lock_guard<std::mutex> lock(state_.mutex);
    return state_.state == Pending;
}

void AsyncRequestContext::releaseFromLauncher() noexcept {
    bool done;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        launcherHolds_ = false;
        done = callbackDone_;
    }
    if (done) delete this;
}

void AsyncRequestContext::releaseFromCallback() noexcept {
    bool held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callbackDone_ = true;
        held = launcherHolds_;
    }
    if (!held) delete this;
}

void AsyncChainCancellation::setCurrent(std::shared_ptr<AsyncResultControl> step) {
    std::shared_ptr<AsyncResultControl> toCancel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = step;
        if (cancelRequested_ && !finished_) toCancel = step;
    }
    if (toCancel) (void)toCancel->tryCancel();
}

bool AsyncChainCancellation::cancel() {
    std::shared_ptr<AsyncResultControl> step;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_ || cancelRequested_) return false;
        cancelRequested_ = true;
        step = current_;
    }
    if (step && step->tryCancel()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_ || (step && current_ == step)) {
        cancelRequested_ = false;
        return false;
    }
    return true;
}

void AsyncChainCancellation::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    current_.reset();
}

void logContinuationError(const UA_Logger *logger, const std::string &error) noexcept {
    try {
        if (!logger) return;
        logf(*logger, UA_LOGLEVEL_ERROR, UA_LOGCATEGORY_APPLICATION, "A continuation threw (%s)", error.c_str());
    } catch (...) {}
}

} // namespace zenk::detail
