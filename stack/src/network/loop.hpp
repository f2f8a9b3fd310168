// The stack's own event loop over epoll, and what its event sources use of it.
#pragma once

#include <ua/eventloop.h>

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ua::net {

class Loop;

// The C record the application holds, followed by the way back to the implementation.
struct LoopRecord {
    UA_EventLoop header;
    Loop *self;
};
static_assert(std::is_standard_layout_v<LoopRecord>);

// Receives the epoll events of one watched file descriptor; runs with the loop's lock held.
using FdHandler = std::function<void(std::uint32_t events)>;

class Loop {
public:
    // NULL when the loop cannot be created (out of memory or file descriptors).
    static Loop *create(const UA_Logger *logger);
    // The loop behind a handle, or NULL when the handle is not one of these loops.
    static Loop *fromHandle(UA_EventLoop *el);

    UA_EventLoop *handle() { return &record_.header; }
    UA_EventLoopState state() const { return record_.header.state; }
    // The epoll descriptor; fixed for the loop's lifetime.
    int pollFd() const { return epollFd_; }

    // The loop's lock (recursive); event sources hold it for their operations and handlers.
    std::recursive_mutex mutex;

    // Everything below is called with the lock held.

    // Watches fd (level-triggered) and calls handler from run with the events. Returns the watch's
    // key, 0 on failure. Events fetched for a key that has since been unwatched are dropped.
    std::uint64_t watch(int fd, std::uint32_t events, FdHandler handler);
    bool rewatch(std::uint64_t key, std::uint32_t events);
    void unwatch(std::uint64_t key);

    // Runs task from run, after the events of the current round: never inside the caller.
    void post(std::function<void()> task);

    // Send batches: a connection manager defers the sends that the thread of the open batch makes to the batch's
    // end (atBatchEnd), so that what a connection was given in it leaves in one write. Each round of run is a batch
    // of the thread that runs it; SendBatch opens one elsewhere. One thread's batch is open at a time (nested
    // ones count); whatever waits is written before the loop waits, whoever holds the batch.
    bool inBatch() const { return batchDepth_ > 0 && batchThread_ == std::this_thread::get_id(); }
    void atBatchEnd(std::function<void()> flush);
    // False (and nothing opened) while another thread holds the batch.
    bool beginBatch();
    void endBatch();

    // Calls fn with one level of the lock released; the level is taken back also when fn throws.
    template <class F>
    void unlocked(F &&fn) {
        struct Relock {
            std::recursive_mutex &m;
            ~Relock() { m.lock(); }
        } relock{mutex};
        mutex.unlock();
        fn();
    }

private:
    struct Timer {
        UA_Callback callback = nullptr;
        void *application = nullptr;
        void *data = nullptr;
        UA_TimerPolicy policy = UA_TIMERPOLICY_ONCE;
        std::int64_t interval = 0; // 100 ns ticks
        UA_DateTime nextTime = 0;  // monotonic clock
        std::uint64_t generation = 0;
        bool active = true;
    };
    struct Watch {
        int fd;
        FdHandler handler;
    };

    explicit Loop(const UA_Logger *logger);
    ~Loop();

    // UA_EventLoop operations.
    static UA_StatusCode opStart(UA_EventLoop *el);
    static void opStop(UA_EventLoop *el);
    static UA_StatusCode opFree(UA_EventLoop *el);
    static UA_StatusCode opRun(UA_EventLoop *el, UA_UInt32 timeout);
    static void opCancel(UA_EventLoop *el);
    static UA_DateTime opNow(UA_EventLoop *el);
    static UA_DateTime opNowMonotonic(UA_EventLoop *el);
    static UA_Int64 opLocalTimeUtcOffset(UA_EventLoop *el);
    static UA_DateTime opNextTimer(UA_EventLoop *el);
    static UA_StatusCode opAddTimer(UA_EventLoop *el, UA_Callback cb, void *application, void *data,
                                    UA_Double interval_ms, UA_DateTime *baseTime, UA_TimerPolicy policy,
                                    UA_UInt64 *callbackId);
    static UA_StatusCode opModifyTimer(UA_EventLoop *el, UA_UInt64 callbackId, UA_Double interval_ms,
                                       UA_DateTime *baseTime, UA_TimerPolicy policy);
    static void opRemoveTimer(UA_EventLoop *el, UA_UInt64 callbackId);
    static void opAddDelayedCallback(UA_EventLoop *el, UA_DelayedCallback *dc);
    static void opRemoveDelayedCallback(UA_EventLoop *el, UA_DelayedCallback *dc);
    static UA_StatusCode opRegisterEventSource(UA_EventLoop *el, UA_EventSource *es);
    static UA_StatusCode opDeregisterEventSource(UA_EventLoop *el, UA_EventSource *es);
    static void opLock(UA_EventLoop *el);
    static void opUnlock(UA_EventLoop *el);
    static UA_Boolean opInCallback(UA_EventLoop *el);

    UA_StatusCode start();
    void stop();
    UA_StatusCode free();
    UA_StatusCode run(UA_UInt32 timeout);
    UA_StatusCode addTimer(UA_Callback cb, void *application, void *data, double intervalMs,
                           const UA_DateTime *baseTime, UA_TimerPolicy policy, UA_UInt64 *callbackId);
    UA_StatusCode modifyTimer(UA_UInt64 id, double intervalMs, const UA_DateTime *baseTime, UA_TimerPolicy policy);
    void removeTimer(UA_UInt64 id);
    UA_DateTime nextTimer();

    void setState(UA_EventLoopState s) { record_.header.state = s; }
    void checkStopped();
    void wake();
    void schedule(UA_UInt64 id, Timer &t, UA_DateTime nextTime);
    bool processTimers();
    bool processEvents(const ::epoll_event *events, int count, bool &cancelled);
    bool processTasks();
    bool processDelayed();
    bool hasReadyWork(UA_DateTime now) const;
    void flushBatch();

    LoopRecord record_;
    int epollFd_ = -1;
    int wakeFd_ = -1;
    bool running_ = false;
    std::thread::id runner_; // the thread of the processing run
    bool waiting_ = false;   // a run is inside epoll_wait (without the lock)
    std::atomic<bool> cancelRequested_{false};

    std::unordered_map<UA_UInt64, std::shared_ptr<Timer>> timers_;
    std::set<std::pair<UA_DateTime, UA_UInt64>> timerQueue_; // (nextTime, id): due order
    UA_UInt64 nextTimerId_ = 1;

    std::deque<UA_DelayedCallback *> delayed_;
    std::deque<std::function<void()>> tasks_;

    std::unordered_map<std::uint64_t, std::shared_ptr<Watch>> watches_;
    std::uint64_t nextWatchKey_ = 1; // 0 is the wake-up eventfd

    std::thread::id batchThread_; // of the open send batch
    unsigned batchDepth_ = 0;
    std::vector<std::function<void()>> batchEnd_; // deferred writes
};

// Opens a send batch of the calling thread on a loop of the stack for its scope: sends it makes meanwhile leave
// together at its end. Does nothing on other loops or while another thread holds the batch.
class SendBatch {
public:
    explicit SendBatch(UA_EventLoop *el) : loop_(Loop::fromHandle(el)) {
        if (!loop_) return;
        std::lock_guard<std::recursive_mutex> lock(loop_->mutex);
        if (!loop_->beginBatch()) loop_ = nullptr;
    }
    ~SendBatch() {
        if (!loop_) return;
        std::lock_guard<std::recursive_mutex> lock(loop_->mutex);
        loop_->endBatch();
    }
    SendBatch(const SendBatch &) = delete;
    SendBatch &operator=(const SendBatch &) = delete;

private:
    Loop *loop_;
};

// Lifetime helpers shared by the event sources.
UA_StatusCode copyName(UA_String *target, const UA_String &name);

} // namespace ua::net
