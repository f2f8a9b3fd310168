// zenk::AsyncResult<T>: the pending result of an asynchronous call, consumed once by a continuation or a wait.
#pragma once

#include <zenk/status.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>

namespace zenk {

template <typename T, typename E = Error>
class AsyncResult;

namespace detail {

inline constexpr UA_StatusCode badWaitingForResponse = 0x80B20000;
inline constexpr UA_StatusCode badRequestCancelledByClient = 0x802C0000;
inline constexpr UA_StatusCode badUnexpectedError = 0x80010000;
inline constexpr UA_StatusCode badTypeMismatch = 0x80740000;
inline constexpr UA_StatusCode badInternalError = 0x80020000;

// The shared control behind an asynchronous result: completion, cancellation and the single consumer,
// decided under one mutex. Continuations and cancel handlers always run without the mutex. A continuation runs
// once: one that throws is not called again (it may have acted already); what it threw goes to the control's
// reporter (the owner's logger, installed by the launch), or is kept for takeContinuationError without one.
class AsyncResultControl : public std::enable_shared_from_this<AsyncResultControl> {
public:
    enum State : std::int32_t { Pending = 0, CancelRequested = 1, Ready = 2 };

    AsyncResultControl();
    ~AsyncResultControl();

    void bindResult(std::shared_ptr<void> result, const std::type_info &type);
    void checkResultType(const std::type_info &type) const;
    template <typename T, typename E = Error>
    AsyncResult<T, E> asyncResult() {
        checkResultType(typeid(Result<T, E>));
        return AsyncResult<T, E>(shared_from_this());
    }
    void *resultSlot() const;
    template <typename T, typename E = Error>
    Result<T, E> &slot() const {
        return *static_cast<Result<T, E> *>(resultSlot());
    }

    void setCancelHandler(std::function<bool()> handler);
    bool tryCancel();
    bool cancel() { return tryCancel(); }
    void complete() noexcept;
    void completeWith(std::shared_ptr<void> result, const std::type_info &type) noexcept;
    void then(std::function<void(void *)> continuation) { setContinuation(std::move(continuation)); }
    void setContinuation(std::function<void(void *)> continuation);
    void *get();
    void waitUntilReady() const;
    template <typename Rep, typename Period>
    bool waitFor(std::chrono::duration<Rep, Period> d) const {
        auto now = std::chrono::steady_clock::now();
        auto limit = std::chrono::steady_clock::time_point::max() - now;
        // Compared in the caller's unit first, so that a huge duration cannot overflow the conversion.
        if (d >= std::chrono::duration_cast<std::chrono::duration<Rep, Period>>(limit))
            return waitUntil(std::chrono::steady_clock::time_point::max());
        return waitUntil(now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
    }
    bool isCancelled() const;
    bool isReady() const;
    bool isPending() const;
    // What the first throwing continuation threw, once; empty when none threw, it was already taken or reported.
    std::string takeContinuationError();
    // Called (without the mutex, exceptions dropped) with what a continuation threw, on every completion path.
    void setContinuationErrorReporter(std::function<void(const std::string &)> reporter);

protected:
    // Binds a slot the control itself holds (no separate owner).
    void bindInlineResult(void *slot, const std::type_info &type);
    // Puts the error into the slot; false when the control cannot (a slot bound from outside).
    virtual bool storeError(StatusCode status) noexcept;

private:
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;
    void runContinuation(std::function<void(void *)> &continuation, void *slot) noexcept;
    struct StateRecord {
        mutable std::mutex mutex;
        mutable std::condition_variable changed;
        State state = Pending;
        std::function<bool()> cancelHandler;
        std::shared_ptr<void> result;
        void *slot = nullptr;
        const std::type_info *resultType = nullptr;
        bool consumed = false;
        std::function<void(void *)> continuation;
        std::string continuationError;
        std::function<void(const std::string &)> reporter;
    };
    StateRecord state_;
};

// A control with its Result<T, E> slot in the same block.
template <typename T, typename E>
class InlineResultControl final : public AsyncResultControl {
public:
    explicit InlineResultControl(StatusCode preset) : value_(preset) {
        bindInlineResult(&value_, typeid(Result<T, E>));
    }

protected:
    bool storeError(StatusCode status) noexcept override {
        try {
            value_ = Result<T, E>(status);
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    Result<T, E> value_;
};

std::shared_ptr<AsyncResultControl> makeAsyncResultControl();
// A control whose slot holds Result<T, E> with the preset error until the completion writes the real one.
template <typename T, typename E = Error>
std::shared_ptr<AsyncResultControl> makeAsyncResultControl(StatusCode preset) {
    return std::make_shared<InlineResultControl<T, E>>(preset);
}

// An already complete result holding an error.
template <typename T, typename E = Error>
AsyncResult<T, E> failedAsyncResult(E &&error) {
    auto control = makeAsyncResultControl<T, E>(badWaitingForResponse);
    control->template slot<T, E>() = Result<T, E>(std::move(error));
    control->complete();
    return control->template asyncResult<T, E>();
}

// An already complete result holding a value (or success for void).
template <typename T, typename E = Error, typename... Args>
AsyncResult<T, E> readyAsyncResult(Args &&...args) {
    auto control = makeAsyncResultControl<T, E>(badWaitingForResponse);
    if constexpr (std::is_void_v<T>)
        control->template slot<T, E>() = Result<T, E>();
    else
        control->template slot<T, E>() = Result<T, E>(T(std::forward<Args>(args)...));
    control->complete();
    return control->template asyncResult<T, E>();
}

// The record that accompanies one asynchronous service request through the stack; freed by whichever of
// launcher and callback releases it last.
class AsyncRequestContext {
public:
    AsyncRequestContext(std::shared_ptr<AsyncResultControl> control, void *converter)
        : control_(std::move(control)), converter_(converter) {}
    const std::shared_ptr<AsyncResultControl> &control() const { return control_; }
    void *converter() const { return converter_; }
    void releaseFromLauncher() noexcept;
    void releaseFromCallback() noexcept;
    static void destroy(AsyncRequestContext *context) noexcept { delete context; }
    virtual ~AsyncRequestContext() = default;

private:
    std::shared_ptr<AsyncResultControl> control_;
    void *converter_;
    std::mutex mutex_;
    bool launcherHolds_ = true;
    bool callbackDone_ = false;
};

// Cancellation of an operation made of several steps: cancelling reaches the step now running.
class AsyncChainCancellation {
public:
    explicit AsyncChainCancellation(std::shared_ptr<AsyncResultControl> first) : current_(std::move(first)) {}
    void setCurrent(std::shared_ptr<AsyncResultControl> step);
    bool cancel();
    void finish();

private:
    std::mutex mutex_;
    std::shared_ptr<AsyncResultControl> current_;
    bool cancelRequested_ = false;
    bool finished_ = false;
};

} // namespace detail

template <typename T, typename E>
class [[nodiscard]] AsyncResult {
public:
    AsyncResult() = default;
    explicit AsyncResult(std::shared_ptr<detail::AsyncResultControl> control) : control_(std::move(control)) {}
    AsyncResult(AsyncResult &&) noexcept = default;
    AsyncResult &operator=(AsyncResult &&) noexcept = default;

    detail::AsyncResultControl &control() const {
        if (!control_) throw StatusCodeException(detail::badInvalidState, "async result has no state");
        return *control_;
    }
    const std::shared_ptr<detail::AsyncResultControl> &sharedControl() const { return control_; }

    // Installs the single consumer; it runs now, on this thread, when the result is already complete, else on the
    // thread that completes it (for a client's request: where its completions run, without the client lock).
    void then(std::function<void(Result<T, E>)> continuation) {
        if (!continuation) throw StatusCodeException(detail::badInvalidArgument, "async result continuation is null");
        auto control = control_;
        if (!control) throw StatusCodeException(detail::badInvalidState, "async result has no state");
        std::function<void(void *)> wrapper = [fn = std::move(continuation)](void *slot) {
            auto *result = static_cast<Result<T, E> *>(slot);
            fn(std::move(*result));
        };
        control_.reset();
        try {
            control->setContinuation(std::move(wrapper));
        } catch (...) {
            control_ = std::move(control);
            throw;
        }
    }
    // Blocks until complete and takes the result; never call it on the thread that must drive the client.
    Result<T, E> get() {
        auto *slot = static_cast<Result<T, E> *>(control().get());
        return std::move(*slot);
    }
    bool isReady() const { return control_ && control_->isReady(); }
    bool cancel() { return control().tryCancel(); }

private:
    std::shared_ptr<detail::AsyncResultControl> control_;
};

} // namespace zenk
