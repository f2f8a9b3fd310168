// The epoll event loop: life cycle, run, timers, delayed callbacks and event-source registration.
#include <ua/eventloop.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "net_test_util.hpp"

namespace {

using nettest::runUntil;

// Owns one loop for the length of a test. Objects that the loop calls back at its end, such as
// event sources, must be declared before it, because C++ destroys locals in reverse order and the
// destructor below still reaches them through free.
struct Loop {
    UA_EventLoop *el = UA_EventLoop_new_POSIX(nullptr);
    // Takes the loop down in the order that free demands: stop, wait until stopping is over, then
    // free. A started or stopping loop refuses to be freed.
    ~Loop() {
        if (!el)
            return;
        // A loop that never started is still FRESH and one stopped by the test is STOPPED; both
        // skip this step.
        if (el->state == UA_EVENTLOOPSTATE_STARTED)
            el->stop(el);
        // The condition asks for "not STOPPING" rather than "STOPPED", so a loop that was never
        // started passes as well.
        runUntil(el, [&] { return el->state != UA_EVENTLOOPSTATE_STOPPING; });
        // EXPECT and not ASSERT, since gtest's fatal assertions return from the function and
        // cannot be used in a destructor. Through this line each test that uses Loop also checks
        // that its loop ended in a state that can be freed.
        EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
    }
    // Reaches the loop's function pointers. They are plain C pointers without a this, so the loop
    // is passed again as first argument: loop->run(loop.el, 0).
    UA_EventLoop *operator->() { return el; }
};

// Timer callbacks append (application, data) to a log.
struct Log {
    // Tags in the order in which the callbacks ran, so a single comparison checks both the order
    // and the number of runs.
    std::vector<int> calls;
    UA_EventLoop *el = nullptr;
    // Optional extra step that runs inside the timer callback, on the thread that called run.
    // Tests use it to call back into the loop from there.
    std::function<void(int)> hook;
};

// The tag travels as a number inside the data pointer, which is converted back and not
// dereferenced: tag(21) arrives here as 21. The application pointer must be a live Log.
void logCallback(void *application, void *data) {
    auto *log = static_cast<Log *>(application);
    int tag = static_cast<int>(reinterpret_cast<intptr_t>(data));
    // Recorded before the hook is called, so a hook already finds its own run in the log.
    log->calls.push_back(tag);
    if (log->hook)
        log->hook(tag);
}

void *tag(int t) { return reinterpret_cast<void *>(static_cast<intptr_t>(t)); }

UA_DateTime monoNow(UA_EventLoop *el) { return el->dateTime_nowMonotonic(el); }

// Uses the steady clock, so a change of the system time during a wait cannot distort the result.
double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Works on a bare pointer instead of Loop because the results of stop and free are themselves
// under test here.
TEST(EventLoop, LifeCycleAndStates) {
    UA_EventLoop *el = UA_EventLoop_new_POSIX(nullptr);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_FRESH);
    // A loop that was never started refuses to run, whereas a stopped one accepts it further down.
    EXPECT_EQ(el->run(el, 0), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STARTED);
    EXPECT_EQ(el->start(el), UA_STATUSCODE_BADINTERNALERROR);
    // The refused free must leave the loop intact: the lines that follow go on using it.
    EXPECT_EQ(el->free(el), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(el->run(el, 0), UA_STATUSCODE_GOOD);
    el->stop(el); // no sources, nothing pending: stopped at once
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPED);
    EXPECT_EQ(el->run(el, 0), UA_STATUSCODE_GOOD);
    // Stopping a loop that is already stopped leaves its state as it is.
    el->stop(el);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPED);
    EXPECT_EQ(el->start(el), UA_STATUSCODE_GOOD); // a stopped loop starts again
    el->stop(el);
    EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
}

TEST(EventLoop, ClocksAndLock) {
    Loop loop;
    // Two readings in a row must not go backwards; equal values are accepted, because both can
    // fall into the same clock tick.
    UA_DateTime a = loop->dateTime_nowMonotonic(loop.el);
    UA_DateTime b = loop->dateTime_nowMonotonic(loop.el);
    EXPECT_GE(a, UA_DATETIME_UNIX_EPOCH);
    EXPECT_GE(b, a);
    // The tolerance is one second. The conversion to double rounds present-day values to multiples
    // of 16 ticks, which is nothing beside the 10,000,000 ticks of a second.
    EXPECT_NEAR(static_cast<double>(loop->dateTime_now(loop.el)), static_cast<double>(UA_DateTime_now()),
                static_cast<double>(UA_DATETIME_SEC));
    // The lock is recursive, and the loop's own operations work while the caller holds it.
    loop->lock(loop.el);
    // With a lock that is not recursive, this second call on the same thread would block for good.
    loop->lock(loop.el);
    UA_UInt64 id = 0;
    // The null callback is never called, since this loop is not started and the timer is removed
    // below.
    EXPECT_EQ(loop->addTimer(loop.el, nullptr, nullptr, nullptr, 10.0, nullptr, UA_TIMERPOLICY_ONCE, &id),
              UA_STATUSCODE_GOOD);
    loop->unlock(loop.el);
    // Each lock needs its own unlock. With only one of the two released, the thread below would
    // wait for the lock and join would hang.
    loop->unlock(loop.el);
    // Another thread gets the lock once it is released.
    std::thread other([&] {
        loop->lock(loop.el);
        loop->removeTimer(loop.el, id);
        loop->unlock(loop.el);
    });
    other.join();
    // The only timer is gone, and with nothing scheduled nextTimer reports the largest date.
    EXPECT_EQ(loop->nextTimer(loop.el), std::numeric_limits<UA_DateTime>::max());
}

TEST(EventLoop, RunWaitsForItsTimeoutWithoutWork) {
    Loop loop;
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(loop->run(loop.el, 100), UA_STATUSCODE_GOOD);
    // The bound is 90 and not 100 ms, which leaves room for rounding between the clock of the loop
    // and the one used here.
    EXPECT_GE(msSince(t0), 90.0); // really waited: no busy return
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(loop->run(loop.el, 0), UA_STATUSCODE_GOOD);
    // A loose bound: it only shows that timeout 0 does not block, and still holds on a heavily
    // loaded machine.
    EXPECT_LT(msSince(t0), 5000.0);
}

TEST(EventLoop, CancelAndWorkFromOtherThreadsEndAWait) {
    Loop loop;
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);

    // cancel from another thread ends a long wait.
    std::thread canceller([&] {
        // The pause gives the main thread time to enter run, so that cancel normally meets a wait
        // in progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop->cancel(loop.el);
    });
    auto t0 = std::chrono::steady_clock::now();
    // A cancelled wait is not an error: run still returns GOOD.
    EXPECT_EQ(loop->run(loop.el, 30000), UA_STATUSCODE_GOOD);
    canceller.join();
    // The limit lies well under the timeout of 30 s, so the wait must have been cut short, yet a
    // slow machine has 20 s to get there.
    EXPECT_LT(msSince(t0), 20000.0);

    // A timer added by another thread while run waits is run by that same wait.
    Log log;
    std::thread adder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // This thread only hands over the address of the log. The callback runs in the main
        // thread's run, so the vector needs no lock of its own.
        loop->addTimer(loop.el, logCallback, &log, tag(1), 1.0, nullptr, UA_TIMERPOLICY_ONCE, nullptr);
    });
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(loop->run(loop.el, 30000), UA_STATUSCODE_GOOD);
    adder.join();
    // A single call of run was made, so it both woke up for the new timer and ran it before
    // returning.
    EXPECT_EQ(log.calls, std::vector<int>{1});
    EXPECT_LT(msSince(t0), 20000.0);

    // A timer ends the wait of a run with a longer timeout when it comes due.
    loop->addTimer(loop.el, logCallback, &log, tag(2), 30.0, nullptr, UA_TIMERPOLICY_ONCE, nullptr);
    // One run is enough: its wait of up to 30 s ends after about 30 ms. The log still holds the 1
    // from before, hence {1, 2}.
    EXPECT_EQ(loop->run(loop.el, 30000), UA_STATUSCODE_GOOD);
    EXPECT_EQ(log.calls, (std::vector<int>{1, 2}));
}

TEST(EventLoop, RunIsNotReentrant) {
    Loop loop;
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    Log log;
    // Starts as GOOD, the opposite of the expected code, so the check at the end fails if the hook
    // never ran.
    UA_StatusCode inner = UA_STATUSCODE_GOOD;
    // Calls run from inside a callback of the same loop, that is, while the outer run is still
    // active on this thread.
    log.hook = [&](int) { inner = loop->run(loop.el, 0); };
    loop->addTimer(loop.el, logCallback, &log, tag(1), 0.0, nullptr, UA_TIMERPOLICY_ONCE, nullptr);
    ASSERT_TRUE(runUntil(loop.el, [&] { return !log.calls.empty(); }));
    EXPECT_EQ(inner, UA_STATUSCODE_BADINTERNALERROR);
}

// Only the thread that runs one of the loop's callbacks is inside a callback of the loop; a blocking
// client call asks this to refuse to wait there.
TEST(EventLoop, OnlyTheThreadOfACallbackIsInsideACallback) {
    Loop loop;
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    // Checked with ASSERT because the next line calls through this pointer.
    ASSERT_NE(loop->inCallback, nullptr);
    EXPECT_FALSE(loop->inCallback(loop.el));
    Log log;
    // Both start with the value that is not expected, so each must really be written by the hook.
    bool inside = false, otherThread = true;
    log.hook = [&](int) {
        inside = loop->inCallback(loop.el);
        // Asks from a second thread while the callback is still active. A mere "callback running"
        // flag would answer true here; the answer has to depend on the calling thread. The join
        // keeps the callback open until the answer is in.
        std::thread other([&] { otherThread = loop->inCallback(loop.el); });
        other.join();
    };
    loop->addTimer(loop.el, logCallback, &log, tag(1), 0.0, nullptr, UA_TIMERPOLICY_ONCE, nullptr);
    ASSERT_TRUE(runUntil(loop.el, [&] { return !log.calls.empty(); }));
    EXPECT_TRUE(inside);
    EXPECT_FALSE(otherThread);
    // Once run has returned, the same thread no longer counts as inside a callback.
    EXPECT_FALSE(loop->inCallback(loop.el));
}

TEST(EventLoopTimers, DueTimersRunInDueOrderThenIdOrder) {
    Loop loop;
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    Log log;
    // All due at once (base time in the past), in the order of their due times, ties by id.
    UA_DateTime base = monoNow(loop.el) - 10 * UA_DATETIME_SEC;
    UA_UInt64 ids[5];
    // Added out of due order on purpose of the check: the due times are base + 30, 10, 20 and 20
    // ms, all nearly ten seconds ago.
    loop->addTimer(loop.el, logCallback, &log, tag(30), 30.0, &base, UA_TIMERPOLICY_ONCE, &ids[0]);
    loop->addTimer(loop.el, logCallback, &log, tag(10), 10.0, &base, UA_TIMERPOLICY_ONCE, &ids[1]);
    loop->addTimer(loop.el, logCallback, &log, tag(20), 20.0, &base, UA_TIMERPOLICY_ONCE, &ids[2]);
    loop->addTimer(loop.el, logCallback, &log, tag(21), 20.0, &base, UA_TIMERPOLICY_ONCE, &ids[3]);
    // Not yet due: an hour from now.
    loop->addTimer(loop.el, logCallback, &log, tag(99), 3600000.0, nullptr, UA_TIMERPOLICY_ONCE, &ids[4]);
    // Ids count up from 1 in the order of adding, so the five timers have the ids 1 to 5.
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[4], 5u);
    EXPECT_EQ(loop->run(loop.el, 0), UA_STATUSCODE_GOOD);
    // Tags 20 and 21 share the due time base + 20 ms; their ids are 3 and 4, so 20 comes first. A
    // single run with timeout 0 handles all four.
    EXPECT_EQ(log.calls, (std::vector<int>{10, 20, 21, 30}));
    // Once-timers are gone after their run.
    EXPECT_EQ(loop->modifyTimer(loop.el, ids[1], 5.0, nullptr, UA_TIMERPOLICY_ONCE), UA_STATUSCODE_BADNOTFOUND);
    // Only the one-hour timer is left. 3000 of its 3600 seconds leave ten minutes of slack.
    EXPECT_GT(loop->nextTimer(loop.el), monoNow(loop.el) + 3000 * UA_DATETIME_SEC);
}

TEST(EventLoopTimers, InvalidIntervalsAndUnknownIds) {
    Loop loop;
    const double bad[] = {std::nan(""), -1.0, std::numeric_limits<double>::infinity()};
    UA_UInt64 id = 0;
    for (double interval : bad) {
        SCOPED_TRACE(interval);
        // The null application would crash logCallback, but no callback runs here because the loop
        // is never started.
        EXPECT_EQ(loop->addTimer(loop.el, logCallback, nullptr, nullptr, interval, nullptr, UA_TIMERPOLICY_BASETIME,
                                 &id),
                  UA_STATUSCODE_BADINVALIDARGUMENT);
    }
    ASSERT_EQ(loop->addTimer(loop.el, logCallback, nullptr, nullptr, 1000.0, nullptr, UA_TIMERPOLICY_BASETIME, &id),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(id, 1u); // refused timers use no id
    for (double interval : bad) {
        SCOPED_TRACE(interval);
        // The id exists, yet a bad interval gives BADNOTFOUND here, not the BADINVALIDARGUMENT
        // that addTimer returns for the same values.
        EXPECT_EQ(loop->modifyTimer(loop.el, id, interval, nullptr, UA_TIMERPOLICY_BASETIME), UA_STATUSCODE_BADNOTFOUND);
    }
    EXPECT_EQ(loop->modifyTimer(loop.el, 77, 10.0, nullptr, UA_TIMERPOLICY_BASETIME), UA_STATUSCODE_BADNOTFOUND);
    loop->removeTimer(loop.el, 77); // ignored
    // A huge interval saturates instead of wrapping round.
    EXPECT_EQ(loop->modifyTimer(loop.el, id, 1e300, nullptr, UA_TIMERPOLICY_BASETIME), UA_STATUSCODE_GOOD);
    // The largest date is also what nextTimer reports when there is no timer, so a saturated timer
    // looks the same as none.
    EXPECT_EQ(loop->nextTimer(loop.el), std::numeric_limits<UA_DateTime>::max());
}

TEST(EventLoopTimers, PoliciesComputeTheNextDueTime) {
    Loop loop;
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    const UA_DateTime interval = 50 * UA_DATETIME_MSEC;
    Log log;
    UA_DateTime returned = 0;
    log.hook = [&](int) {
        // Late by several periods.
        std::this_thread::sleep_for(std::chrono::milliseconds(180));
        // Read as the last step of the callback, so it marks the moment of return against which
        // the next due time is measured.
        returned = monoNow(loop.el);
    };

    // Base time: the grid base + n * interval, the skipped periods not run.
    UA_DateTime base = monoNow(loop.el);
    UA_UInt64 id;
    ASSERT_EQ(loop->addTimer(loop.el, logCallback, &log, tag(1), 50.0, &base, UA_TIMERPOLICY_BASETIME, &id),
              UA_STATUSCODE_GOOD);
    // Adding does not run the timer: its first run is due one whole interval after the base.
    EXPECT_EQ(loop->nextTimer(loop.el), base + interval);
    ASSERT_TRUE(runUntil(loop.el, [&] { return log.calls.size() == 1; }));
    // Example: the callback starts at base + 50 ms and returns at base + 230 ms. The grid points
    // 100, 150 and 200 have passed, so the next due time is base + 250 ms.
    UA_DateTime next = loop->nextTimer(loop.el);
    EXPECT_EQ((next - base) % interval, 0);
    EXPECT_GT(next, returned);
    EXPECT_LE(next, returned + interval);
    // Removed so that only the next timer can bring the log to two entries.
    loop->removeTimer(loop.el, id);

    // Current time: one interval after the callback returned.
    ASSERT_EQ(loop->addTimer(loop.el, logCallback, &log, tag(2), 50.0, &base, UA_TIMERPOLICY_CURRENTTIME, &id),
              UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(loop.el, [&] { return log.calls.size() == 2; }));
    next = loop->nextTimer(loop.el);
    EXPECT_GE(next, returned + interval);
    // The loop reads its clock a little after the hook did, so the due time can lie somewhat above
    // the lower bound; five seconds cover a slow machine.
    EXPECT_LT(next, returned + interval + 5 * UA_DATETIME_SEC);
    loop->removeTimer(loop.el, id);

    // Once with interval 0 and a past base time: runs at once, then it is gone.
    log.hook = nullptr;
    UA_DateTime past = monoNow(loop.el) - UA_DATETIME_SEC;
    ASSERT_EQ(loop->addTimer(loop.el, logCallback, &log, tag(3), 0.0, &past, UA_TIMERPOLICY_ONCE, &id),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(loop->run(loop.el, 0), UA_STATUSCODE_GOOD);
    EXPECT_EQ(log.calls.back(), 3);
    EXPECT_EQ(loop->modifyTimer(loop.el, id, 1.0, nullptr, UA_TIMERPOLICY_ONCE), UA_STATUSCODE_BADNOTFOUND);
}

TEST(EventLoopTimers, ZeroIntervalRunsOncePerRound) {
    Loop loop;
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    Log log;
    // 0.00005 ms are 50 ns, half of the 100 ns tick in which a UA_DateTime counts.
    ASSERT_EQ(loop->addTimer(loop.el, logCallback, &log, tag(1), 0.00005, nullptr, UA_TIMERPOLICY_BASETIME, nullptr),
              UA_STATUSCODE_GOOD);
    for (int i = 0; i < 5; ++i)
        loop->run(loop.el, 0);
    EXPECT_GE(log.calls.size(), 1u);
    // At most one run of the timer per call of run. A timer that is due again immediately must
    // wait for the next round, or the first call would never return.
    EXPECT_LE(log.calls.size(), 5u);
}

TEST(EventLoopTimers, CallbacksModifyAndRemoveTimers) {
    Loop loop;
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    Log log;
    UA_UInt64 self = 0, other = 0, slow = 0;
    int selfCalls = 0;
    log.hook = [&](int t) {
        // The short circuit makes selfCalls count only the runs of timer 1.
        if (t == 1 && ++selfCalls == 2)
            loop->removeTimer(loop.el, self); // removes itself on its second run
        // Timers 2 and 3 were due at base + 10 and base + 20 ms, both in the past. Timer 2
        // therefore runs first in the round and must still be able to take out timer 3.
        if (t == 2)
            loop->removeTimer(loop.el, other); // removes a timer due in the same round
        if (t == 4) { // slows itself down to once an hour
            // The modification happens during the timer's own callback. It must outlast the
            // rescheduling that follows the callback, or the timer would come back after 1 ms.
            EXPECT_EQ(loop->modifyTimer(loop.el, slow, 3600000.0, nullptr, UA_TIMERPOLICY_BASETIME), UA_STATUSCODE_GOOD);
        }
    };
    UA_DateTime base = monoNow(loop.el) - UA_DATETIME_SEC;
    loop->addTimer(loop.el, logCallback, &log, tag(1), 5.0, nullptr, UA_TIMERPOLICY_BASETIME, &self);
    loop->addTimer(loop.el, logCallback, &log, tag(2), 10.0, &base, UA_TIMERPOLICY_ONCE, nullptr);
    loop->addTimer(loop.el, logCallback, &log, tag(3), 20.0, &base, UA_TIMERPOLICY_BASETIME, &other);
    loop->addTimer(loop.el, logCallback, &log, tag(4), 1.0, nullptr, UA_TIMERPOLICY_CURRENTTIME, &slow);
    ASSERT_TRUE(runUntil(loop.el, [&] { return selfCalls >= 2; }));
    // Further rounds of up to 20 ms each, in which a wrongly kept timer 1 or 4 would show up as an
    // extra entry.
    for (int i = 0; i < 5; ++i)
        loop->run(loop.el, 20);
    auto count = [&](int t) { return std::count(log.calls.begin(), log.calls.end(), t); };
    EXPECT_EQ(count(1), 2);
    EXPECT_EQ(count(2), 1);
    EXPECT_EQ(count(3), 0);
    EXPECT_EQ(count(4), 1);
    // What remains is timer 4 with its new interval of an hour.
    EXPECT_GT(loop->nextTimer(loop.el), monoNow(loop.el) + 3000 * UA_DATETIME_SEC);
}

TEST(EventLoopTimers, StopRemovesTimers) {
    Loop loop;
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    Log log;
    UA_UInt64 id;
    loop->addTimer(loop.el, logCallback, &log, tag(1), 1.0, nullptr, UA_TIMERPOLICY_BASETIME, &id);
    loop->stop(loop.el);
    EXPECT_EQ(loop->state, UA_EVENTLOOPSTATE_STOPPED);
    EXPECT_EQ(loop->modifyTimer(loop.el, id, 1.0, nullptr, UA_TIMERPOLICY_BASETIME), UA_STATUSCODE_BADNOTFOUND);
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    // Waits far longer than the 1 ms interval, so a timer that survived the stop would appear in
    // the log.
    loop->run(loop.el, 20);
    EXPECT_TRUE(log.calls.empty());
}

// ---- delayed callbacks --------------------------------------------------------------------------

struct Delayed {
    // The record that is queued by address. It and the object around it must stay in place until
    // the callback has run or the entry is removed.
    UA_DelayedCallback dc{};
    std::vector<int> *log;
    int tag;
    std::function<void()> hook;
};

void delayedCallback(void *application, void *context) {
    auto *d = static_cast<Delayed *>(application);
    (void)context;
    d->log->push_back(d->tag);
    if (d->hook)
        d->hook();
}

// Leaves the record unarmed: the object may still change its address on return, and the callback
// needs the final one.
Delayed makeDelayed(std::vector<int> &log, int t) {
    Delayed d;
    d.log = &log;
    d.tag = t;
    return d;
}

// Stores the object's own address as application. Call it once the object has its final place; a
// copy made later would still point to the original.
void arm(Delayed &d) {
    d.dc.callback = delayedCallback;
    d.dc.application = &d;
}

TEST(EventLoopDelayed, RunInOrderOnlyWhileStarted) {
    Loop loop;
    std::vector<int> log;
    Delayed a = makeDelayed(log, 1), b = makeDelayed(log, 2), c = makeDelayed(log, 3), twice = makeDelayed(log, 4);
    arm(a), arm(b), arm(c), arm(twice);
    // Added inside a delayed callback: runs in the same drain, after those queued before it.
    a.hook = [&] { loop->addDelayedCallback(loop.el, &c.dc); };
    loop->addDelayedCallback(loop.el, &a.dc);
    loop->addDelayedCallback(loop.el, &b.dc);
    // A queued delayed callback makes the next timer "now", even before the start.
    UA_DateTime next = loop->nextTimer(loop.el);
    EXPECT_LE(next, monoNow(loop.el));
    // Not run before the start.
    EXPECT_EQ(loop->run(loop.el, 0), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    EXPECT_EQ(loop->run(loop.el, 0), UA_STATUSCODE_GOOD);
    // The queue was 1, 2 when the drain began. Callback 1 appended 3 behind 2, and the same run
    // went on to it.
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));

    // The same record twice runs twice; removal takes every entry of it.
    log.clear();
    loop->addDelayedCallback(loop.el, &twice.dc);
    loop->addDelayedCallback(loop.el, &twice.dc);
    loop->run(loop.el, 0);
    EXPECT_EQ(log, (std::vector<int>{4, 4}));
    log.clear();
    loop->addDelayedCallback(loop.el, &twice.dc);
    loop->addDelayedCallback(loop.el, &b.dc);
    loop->addDelayedCallback(loop.el, &twice.dc);
    loop->removeDelayedCallback(loop.el, &twice.dc);
    loop->removeDelayedCallback(loop.el, &c.dc); // not queued: ignored
    loop->run(loop.el, 0);
    // The queue was 4, 2, 4; the removal took both 4s and left the one between them.
    EXPECT_EQ(log, std::vector<int>{2});
}

TEST(EventLoopDelayed, FreeRunsWhatIsStillQueued) {
    UA_EventLoop *el = UA_EventLoop_new_POSIX(nullptr);
    std::vector<int> log;
    Delayed a = makeDelayed(log, 1);
    arm(a);
    el->addDelayedCallback(el, &a.dc);
    // The loop was never started, so free is the only chance for the callback to run. The record
    // and the log must outlive this call.
    ASSERT_EQ(el->free(el), UA_STATUSCODE_GOOD);
    EXPECT_EQ(log, std::vector<int>{1});
}

// ---- event sources ------------------------------------------------------------------------------

// A source whose start result and stop completion the test controls.
struct FakeSource {
    // Must stay the first member: the loop knows only this part, and of() turns its address back
    // into the whole object.
    UA_EventSource es{};
    UA_StatusCode startResult = UA_STATUSCODE_GOOD;
    // With false, a stop leaves the source in STOPPING until the test sets its state to STOPPED by
    // hand.
    bool stopAtOnce = true;
    int starts = 0, stops = 0, frees = 0;
    // Shared by several sources, so that the order of their starts can be compared.
    std::vector<FakeSource *> *startOrder = nullptr;

    static FakeSource *of(UA_EventSource *es) { return reinterpret_cast<FakeSource *>(es); }
    FakeSource() {
        // Lambdas without captures convert to plain C function pointers; the object is found again
        // through the argument.
        es.start = [](UA_EventSource *s) {
            FakeSource *self = of(s);
            ++self->starts;
            if (self->startOrder)
                self->startOrder->push_back(self);
            // A failed start leaves the state unchanged, so the source does not pass for a started
            // one.
            if (self->startResult == UA_STATUSCODE_GOOD)
                s->state = UA_EVENTSOURCESTATE_STARTED;
            return self->startResult;
        };
        es.stop = [](UA_EventSource *s) {
            FakeSource *self = of(s);
            ++self->stops;
            s->state = self->stopAtOnce ? UA_EVENTSOURCESTATE_STOPPED : UA_EVENTSOURCESTATE_STOPPING;
        };
        // Only counts the call. The sources are locals of the tests, so there is no memory to
        // release.
        es.free = [](UA_EventSource *s) {
            ++of(s)->frees;
            return UA_STATUSCODE_GOOD;
        };
    }
};
// The cast in of() relies on the first member sharing the object's address, which holds for
// standard-layout types. A virtual function, for example, would break this and stop the build
// here.
static_assert(std::is_standard_layout_v<FakeSource>);

TEST(EventLoopSources, RegistrationRules) {
    // Declared before both loops, so they outlive them: a loop still calls free on the sources
    // registered with it when it is freed.
    FakeSource a, b, late, foreign;
    Loop loop;
    EXPECT_EQ(loop->registerEventSource(loop.el, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    ASSERT_EQ(loop->registerEventSource(loop.el, &a.es), UA_STATUSCODE_GOOD);
    // Registration moves the source from FRESH to STOPPED and sets its back pointer. The state is
    // what blocks a second registration below.
    EXPECT_EQ(a.es.state, UA_EVENTSOURCESTATE_STOPPED);
    EXPECT_EQ(a.es.eventLoop, loop.el);
    EXPECT_EQ(loop->registerEventSource(loop.el, &a.es), UA_STATUSCODE_BADINTERNALERROR);
    ASSERT_EQ(loop->registerEventSource(loop.el, &b.es), UA_STATUSCODE_GOOD);
    EXPECT_EQ(loop->eventSources, &b.es); // most recent first
    EXPECT_EQ(b.es.next, &a.es);

    // start walks the list in order.
    std::vector<FakeSource *> order;
    a.startOrder = b.startOrder = &order;
    ASSERT_EQ(loop->start(loop.el), UA_STATUSCODE_GOOD);
    // Registration puts new sources at the head, so b, added last, starts first.
    EXPECT_EQ(order, (std::vector<FakeSource *>{&b, &a}));
    EXPECT_EQ(loop->deregisterEventSource(loop.el, &a.es), UA_STATUSCODE_BADINTERNALERROR); // started

    // A source registered with a started loop starts at once; its result is returned.
    late.startResult = UA_STATUSCODE_BADOUTOFMEMORY;
    EXPECT_EQ(loop->registerEventSource(loop.el, &late.es), UA_STATUSCODE_BADOUTOFMEMORY);
    EXPECT_EQ(late.starts, 1);
    EXPECT_EQ(loop->eventSources, &late.es); // stays registered
    // a and b stop at once and late never started, so the loop is stopped when this returns and
    // late can be taken out.
    loop->stop(loop.el);
    EXPECT_EQ(loop->deregisterEventSource(loop.el, &late.es), UA_STATUSCODE_GOOD);
    // Back to FRESH and without a loop, the source could be registered again.
    EXPECT_EQ(late.es.state, UA_EVENTSOURCESTATE_FRESH);
    EXPECT_EQ(late.es.eventLoop, nullptr);
    EXPECT_EQ(loop->deregisterEventSource(loop.el, &late.es), UA_STATUSCODE_BADINTERNALERROR); // FRESH now

    // A stopped source of another loop is not found here.
    Loop second;
    ASSERT_EQ(second->registerEventSource(second.el, &foreign.es), UA_STATUSCODE_GOOD);
    EXPECT_EQ(loop->deregisterEventSource(loop.el, &foreign.es), UA_STATUSCODE_BADNOTFOUND);
}

TEST(EventLoopSources, FailedStartKeepsTheState) {
    FakeSource good, bad;
    Loop loop;
    bad.startResult = UA_STATUSCODE_BADINTERNALERROR;
    loop->registerEventSource(loop.el, &good.es);
    loop->registerEventSource(loop.el, &bad.es);
    UA_StatusCode res = loop->start(loop.el);
    // Tests only the bits of the expected code, so the check also holds if further bits are set in
    // the result.
    EXPECT_EQ(res & UA_STATUSCODE_BADINTERNALERROR, UA_STATUSCODE_BADINTERNALERROR);
    // bad was registered last and is therefore started first; good is started although bad has
    // already failed.
    EXPECT_EQ(good.starts, 1); // every source is tried
    EXPECT_EQ(loop->state, UA_EVENTLOOPSTATE_FRESH);
    // good is started but the loop stayed FRESH, so the destructor of Loop will not stop it.
    // Setting the state by hand stands in for that stop, since a started source cannot be
    // deregistered.
    good.es.state = UA_EVENTSOURCESTATE_STOPPED;
}

TEST(EventLoopSources, StopCompletesWhenTheSourcesHaveStopped) {
    UA_EventLoop *el = UA_EventLoop_new_POSIX(nullptr);
    FakeSource slow;
    slow.stopAtOnce = false;
    el->registerEventSource(el, &slow.es);
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    el->stop(el);
    EXPECT_EQ(slow.stops, 1);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPING);
    // run is allowed during STOPPING, but it does not end that state while a source is still
    // closing.
    EXPECT_EQ(el->run(el, 0), UA_STATUSCODE_GOOD);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPING);
    EXPECT_EQ(el->free(el), UA_STATUSCODE_BADINTERNALERROR);
    slow.es.state = UA_EVENTSOURCESTATE_STOPPED; // the source finished closing
    // No second stop is needed: run notices that the last source has stopped and completes the
    // change to STOPPED.
    EXPECT_EQ(el->run(el, 0), UA_STATUSCODE_GOOD);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPED);
    ASSERT_EQ(el->free(el), UA_STATUSCODE_GOOD);
    EXPECT_EQ(slow.frees, 1); // the loop frees its sources
    EXPECT_EQ(slow.es.state, UA_EVENTSOURCESTATE_FRESH);
}

} // namespace
