// The Asio event loop's record, shared by the loop and its event sources: the lock and liveness that
// every handler checks, timers and delayed callbacks.
#pragma once

#include "backend.hpp"

#include <zenk/asio_event_loop.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace zenk::detail::ZENK_ASIO_NAMESPACE {

namespace impl {

constexpr UA_DateTime kUnixEpoch = 116444736000000000LL;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Releases one level of a recursive mutex for a callback into the stack; takes it back after, also
// when the callback throws.
class Unlocked {
public:
    explicit Unlocked(std::recursive_mutex &m) : m_(m) { m_.unlock(); }
    ~Unlocked() { m_.lock(); }
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;

private:
    std::recursive_mutex &m_;
};

// Shared by the loop and every handler it or its sources start: a handler that runs after the loop
// (or the source) was freed finds `alive` cleared and touches nothing else.
struct Core {
    explicit Core(net::io_context &io_) : io(io_) {}
    net::io_context &io;
    std::recursive_mutex mutex;
    bool alive = true;
    std::atomic<std::uint64_t> activity{0}; // handlers of the loop run so far (read by run)
    std::atomic<int> waiting{0};            // threads in run waiting for the next handler
};

struct Token {
    bool alive = true;
};

// The loop whose run this thread waits in, if any.
inline thread_local const Core *waitingIn = nullptr;

// Wakes the thread waiting in run: passed on until that thread picks it up or stops waiting.
inline void wakeWaiter(const std::shared_ptr<Core> &core) {
    net::post(core->io, [core] {
        if (waitingIn != core.get() && core->waiting.load() > 0) wakeWaiter(core);
    });
}

// Runs a handler of the loop with the lock held, only while the loop (and the token's source) lives.
// When an application thread of the I/O context ran it, a thread waiting in run learns of it at once.
template <class F>
void runHandler(const std::shared_ptr<Core> &core, const Token *token, F &&f) {
    std::lock_guard<std::recursive_mutex> lock(core->mutex);
    if (!core->alive || (token && !token->alive)) return;
    ++core->activity;
    f();
    if (core->alive && waitingIn != core.get() && core->waiting.load() > 0) wakeWaiter(core);
}

inline UA_KeyValueMap emptyMap() { return UA_KeyValueMap{0, nullptr}; }

template <class T>
T *allocate(auto &&...args) {
    return new (std::nothrow) T(std::forward<decltype(args)>(args)...);
}

} // namespace impl
using namespace impl;

struct AsioTimerRecord {
    AsioTimerRecord(net::io_context &io, std::uint64_t id_) : timer(io), id(id_) {}
    net::steady_timer timer;
    std::uint64_t id;
    UA_Callback callback = nullptr;
    void *application = nullptr;
    void *data = nullptr;
    UA_TimerPolicy policy = UA_TIMERPOLICY_ONCE;
    std::int64_t interval = 0;
    UA_DateTime nextTime = 0;
    std::uint64_t generation = 0;
    bool active = true;
};

struct AsioEventLoop {
    UA_EventLoop header; // first: the loop's address is the stack's UA_EventLoop pointer
    net::io_context &ioContext;
    net::io_context::strand strand;
    std::unique_ptr<net::executor_work_guard<net::io_context::executor_type>> workGuard;
    std::shared_ptr<Core> core;
    std::recursive_mutex &mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<AsioTimerRecord>> timers;
    std::deque<UA_DelayedCallback *> delayedCallbacks;
    std::uint64_t nextTimerId = 1;
    std::uint64_t pendingOperations = 0;
    bool delayedRunScheduled = false;
    bool running = false;

    AsioEventLoop(net::io_context &io, std::shared_ptr<Core> c)
        : header{}, ioContext(io), strand(io), core(std::move(c)), mutex(core->mutex) {}

    static AsioEventLoop *of(UA_EventLoop *el) { return reinterpret_cast<AsioEventLoop *>(el); }

    void retain() { ++pendingOperations; }
    void release() {
        if (pendingOperations > 0) --pendingOperations;
        checkStopped();
    }
    void checkStopped() {
        if (header.state != UA_EVENTLOOPSTATE_STOPPING || pendingOperations != 0) return;
        for (UA_EventSource *es = header.eventSources; es; es = es->next)
            if (es->state != UA_EVENTSOURCESTATE_STOPPED) return;
        workGuard.reset();
        header.state = UA_EVENTLOOPSTATE_STOPPED;
    }

    // Wraps a handler so that it runs through the strand and only while the loop lives, with the
    // loop's lock held.
    template <class F>
    auto guarded(F f) {
        return net::bind_executor(strand, [core = core, f = std::move(f)](auto &&...args) mutable {
            runHandler(core, nullptr, [&] { f(std::forward<decltype(args)>(args)...); });
        });
    }
    template <class F>
    void postGuarded(F f) {
        net::post(strand, [core = core, f = std::move(f)]() mutable { runHandler(core, nullptr, f); });
    }

    // ---- operations ----
    static UA_StatusCode start(UA_EventLoop *el);
    static void stop(UA_EventLoop *el);
    static UA_StatusCode free(UA_EventLoop *el);
    static UA_StatusCode run(UA_EventLoop *el, UA_UInt32 timeout);
    static void cancel(UA_EventLoop *el);
    void drain();
    static UA_DateTime dateTimeNow(UA_EventLoop *) {
        auto t = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t).count() / 100 + kUnixEpoch;
    }
    static UA_DateTime dateTimeNowMonotonic(UA_EventLoop *) {
        auto t = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t).count() / 100 + kUnixEpoch;
    }
    static UA_Int64 localTimeUtcOffset(UA_EventLoop *) { return UA_DateTime_localTimeUtcOffset(); }
    static UA_DateTime nextTimer(UA_EventLoop *el);
    static UA_StatusCode addTimer(UA_EventLoop *el, UA_Callback cb, void *application, void *data,
                                  UA_Double interval_ms, UA_DateTime *baseTime, UA_TimerPolicy policy,
                                  UA_UInt64 *callbackId);
    static UA_StatusCode modifyTimer(UA_EventLoop *el, UA_UInt64 callbackId, UA_Double interval_ms,
                                     UA_DateTime *baseTime, UA_TimerPolicy policy);
    static void removeTimer(UA_EventLoop *el, UA_UInt64 callbackId);
    static void addDelayedCallback(UA_EventLoop *el, UA_DelayedCallback *dc);
    static void removeDelayedCallback(UA_EventLoop *el, UA_DelayedCallback *dc);
    static UA_StatusCode registerEventSource(UA_EventLoop *el, UA_EventSource *es);
    static UA_StatusCode deregisterEventSource(UA_EventLoop *el, UA_EventSource *es);
    static void lock(UA_EventLoop *el) { of(el)->mutex.lock(); }
    static void unlock(UA_EventLoop *el) { of(el)->mutex.unlock(); }
    // Every callback of the loop and its sources runs in a handler on the strand.
    static UA_Boolean inCallback(UA_EventLoop *el) { return of(el)->strand.running_in_this_thread(); }

    // ---- timers and delayed callbacks ----
    static std::int64_t intervalToDuration(double ms) {
        if (!std::isfinite(ms) || ms < 0) return 0;
        double ticks = ms * 10000.0;
        if (ticks >= 9223372036854775808.0) return kInt64Max;
        return static_cast<std::int64_t>(ticks);
    }
    void armTimer(const std::shared_ptr<AsioTimerRecord> &t);
    void onTimerExpired(const std::shared_ptr<AsioTimerRecord> &t, std::uint64_t generation, const error_code &ec);
    void cancelTimer(AsioTimerRecord &t) {
        t.active = false;
        ++t.generation;
        t.timer.cancel();
    }
    void scheduleDelayedCallbacks();
    void runDelayedCallbacks();
};

} // namespace zenk::detail::ZENK_ASIO_NAMESPACE
