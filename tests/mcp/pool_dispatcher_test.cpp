// The worker pool and the per-session event dispatcher.
#include "mcp/event_dispatcher.hpp"
#include "mcp/thread_pool.hpp"

#include "test_support.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using mcp_test::eventually;

// Lets tests hold tasks until released; opens when destroyed, so a failed test cannot leave tasks blocked.
class gate {
public:
    gate() = default;
    ~gate() { open(); }

    void open() {
        // The flag changes under the mutex, so a waiter between its check and its sleep cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate lets a wait on an already open gate return at once and ignores spurious
        // wake-ups.
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

TEST(ThreadPool, CorrectsItsBounds) {
    // Zero is no usable bound, so both the base and the ceiling are raised to one.
    mcp::thread_pool pool(0, 0, 1000);
    EXPECT_EQ(pool.base_threads(), 1u);
    EXPECT_EQ(pool.max_threads(), 1u);
    EXPECT_TRUE(eventually([&] { return pool.live_threads() == 1; }));
}

TEST(ThreadPool, GrowsToItsCeilingThenRetiresExtraWorkers) {
    mcp::thread_pool pool(2, 4, 200);
    gate release; // declared after the pool: opened before the pool waits for its tasks
    std::atomic<int> started{0};
    std::vector<std::future<void>> done;
    // Five tasks meet a ceiling of four workers: four block at the gate, and the fifth can start
    // only after one of them returns.
    for (int i = 0; i < 5; ++i) {
        done.push_back(pool.enqueue([&] {
            ++started;
            release.wait();
        }));
    }
    ASSERT_TRUE(eventually([&] { return started.load() == 4; }));
    EXPECT_EQ(pool.live_threads(), 4u); // the fifth task waits in the queue
    release.open();
    for (auto &f : done) {
        f.get();
    }
    EXPECT_EQ(started.load(), 5);
    // Retirement takes idle time, so the count is polled until it falls from four back to the base
    // of two.
    EXPECT_TRUE(eventually([&] { return pool.live_threads() == 2; }));
}

TEST(ThreadPool, OneWorkerRunsTasksInOrder) {
    std::vector<int> order;
    {
        // The inner scope ends the pool before the checks. Its destructor runs what is still
        // queued, and with a single worker the vector needs no lock.
        mcp::thread_pool pool(1, 1, 1000);
        for (int i = 0; i < 20; ++i) {
            pool.enqueue([&order, i] { order.push_back(i); });
        }
    }
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}

TEST(ThreadPool, DestructorRunsQueuedTasksAndRefusesNewOnes) {
    std::atomic<int> ran{0};
    std::atomic<bool> refused{false};
    std::string message;
    {
        mcp::thread_pool pool(1, 1, 1000);
        gate started;
        // The first task keeps queuing until the destructor has begun, which refuses it.
        pool.enqueue([&] {
            started.open();
            // The bound ends the task even if no refusal ever comes, so a broken pool fails the
            // test instead of hanging it.
            for (int i = 0; i < 100000 && !refused; ++i) {
                try {
                    pool.enqueue([] {});
                    std::this_thread::sleep_for(1ms);
                } catch (const std::runtime_error &e) {
                    message = e.what();
                    refused = true;
                }
            }
        });
        // The only worker is busy with the first task until the destructor has begun, so these ten
        // are still queued at that moment.
        for (int i = 0; i < 10; ++i) {
            pool.enqueue([&] { ++ran; });
        }
        // Leaves the scope only once the first task is running, so that its later enqueue meets
        // the destructor.
        started.wait();
    }
    EXPECT_EQ(ran.load(), 10);
    EXPECT_TRUE(refused.load());
    EXPECT_EQ(message, "Thread pool stopped, cannot add task");
}

TEST(ThreadPool, ThrowingTaskReportsThroughItsFuture) {
    mcp::thread_pool pool(1, 1, 1000);
    auto failed = pool.enqueue([]() -> int { throw std::runtime_error("boom"); });
    auto fine = pool.enqueue([] { return 42; });
    // The exception is kept in the future and rethrown by get(). The sole worker survives it, or
    // the second task could not answer 42.
    EXPECT_THROW(failed.get(), std::runtime_error);
    EXPECT_EQ(fine.get(), 42);
}

// A sink that records what is written and can be made to fail.
struct recording_sink {
    httplib::DataSink sink;
    std::vector<std::string> writes;
    bool fail = false;
    recording_sink() {
        // The callback captures this, so a recording_sink must stay where it was constructed and
        // not be copied or moved.
        sink.write = [this](const char *data, std::size_t length) {
            if (fail) {
                return false;
            }
            writes.emplace_back(data, length);
            return true;
        };
    }
};

TEST(EventDispatcher, ClosedOrEmptyRefusesFrames) {
    mcp::event_dispatcher dispatcher;
    // An empty frame is refused even while the dispatcher is open.
    EXPECT_FALSE(dispatcher.send_event(""));
    dispatcher.close();
    // Closing a second time must do no harm.
    dispatcher.close();
    EXPECT_FALSE(dispatcher.send_event("a"));
    EXPECT_FALSE(dispatcher.send_event("b"));
    recording_sink out;
    EXPECT_FALSE(dispatcher.wait_event(&out.sink, 10));
    EXPECT_TRUE(out.writes.empty());
    // A null sink yields false, even on a dispatcher that is still open.
    EXPECT_FALSE(mcp::event_dispatcher().wait_event(nullptr, 10));
}

TEST(EventDispatcher, KeepsTheNewest512Frames) {
    mcp::event_dispatcher dispatcher;
    // Nobody reads meanwhile, yet each send succeeds: the oldest frames make room. Of 0 to 599 the
    // first 600 - 512 = 88 are dropped, so "88" is the oldest one left.
    for (int i = 0; i < 600; ++i) {
        ASSERT_TRUE(dispatcher.send_event(std::to_string(i)));
    }
    recording_sink out;
    for (int i = 0; i < 512; ++i) {
        ASSERT_TRUE(dispatcher.wait_event(&out.sink, 1000));
    }
    ASSERT_EQ(out.writes.size(), 512u);
    EXPECT_EQ(out.writes.front(), "88");
    EXPECT_EQ(out.writes.back(), "599");
    EXPECT_TRUE(dispatcher.wait_event(&out.sink, 20)); // nothing left: true, nothing written
    EXPECT_EQ(out.writes.size(), 512u);
}

TEST(EventDispatcher, WaitWakesForFramesAndForClose) {
    mcp::event_dispatcher dispatcher;
    recording_sink out;
    std::thread sender([&] {
        std::this_thread::sleep_for(50ms);
        dispatcher.send_event("late");
    });
    // A timeout would also return true, so the check of the recorded writes below is what proves
    // that the frame arrived.
    EXPECT_TRUE(dispatcher.wait_event(&out.sink, 20000));
    sender.join();
    ASSERT_EQ(out.writes.size(), 1u);
    EXPECT_EQ(out.writes[0], "late");

    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        dispatcher.close();
    });
    // A timeout would return true here, so false shows that close() ended the wait.
    EXPECT_FALSE(dispatcher.wait_event(&out.sink, 20000));
    closer.join();
    EXPECT_TRUE(dispatcher.wait_for_close(0));
}

TEST(EventDispatcher, FailedWriteCloses) {
    mcp::event_dispatcher dispatcher;
    recording_sink out;
    out.fail = true;
    dispatcher.send_event("x");
    dispatcher.send_event("y");
    EXPECT_FALSE(dispatcher.wait_event(&out.sink, 1000));
    EXPECT_TRUE(dispatcher.is_closed());
    // The sink could write again, but the dispatcher stays closed and the remaining frame does not
    // reopen it.
    out.fail = false;
    EXPECT_FALSE(dispatcher.wait_event(&out.sink, 1000));
}

TEST(EventDispatcher, TouchMovesLastActivity) {
    mcp::event_dispatcher dispatcher;
    const auto before = dispatcher.get_last_activity();
    // The pause lets the clock advance, since the comparison below is strict.
    std::this_thread::sleep_for(2ms);
    dispatcher.touch();
    EXPECT_GT(dispatcher.get_last_activity(), before);
}

} // namespace
