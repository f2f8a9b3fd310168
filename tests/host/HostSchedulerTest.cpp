// The UI-thread scheduler over a private GLib main context: posting from many threads, delayed tasks,
// the tick source and its descriptor watches, failing tasks and destruction with pending work.
#include <zenk/orvel/host/GtkHost.hpp>

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zenk::orvel {
namespace {

// A host over its own context, quit by the test's last task; the watchdog ends a stuck loop.
class SchedulerTest : public ::testing::Test {
protected:
    static constexpr guint kWatchdogMs = 10'000;

    void SetUp() override {
        context_ = g_main_context_new();
        host_ = std::make_unique<GtkHost>(context_);
    }
    // The host is destroyed while the test's own reference still keeps the context alive. After
    // DestructionDropsPendingWorkUnrun the pointer is already empty and the reset does nothing.
    void TearDown() override {
        host_.reset();
        g_main_context_unref(context_);
    }
    int runLoop() {
        // The watchdog is attached to the same private context that run() iterates, so it is
        // dispatched on the loop's thread and timedOut_ needs no lock.
        GSource *watchdog = g_timeout_source_new(kWatchdogMs);
        g_source_set_callback(
            watchdog,
            [](gpointer p) {
                static_cast<SchedulerTest *>(p)->timedOut_ = true;
                static_cast<SchedulerTest *>(p)->host_->quit();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(watchdog, context_);
        const int code = host_->run();
        // If the watchdog fired, G_SOURCE_REMOVE has already destroyed the source; destroying it
        // again has no effect. The reference from g_timeout_source_new is separate and is given up
        // by the unref.
        g_source_destroy(watchdog);
        g_source_unref(watchdog);
        EXPECT_FALSE(timedOut_) << "the loop did not finish in time";
        return code;
    }

    GMainContext *context_ = nullptr;
    std::unique_ptr<GtkHost> host_;
    bool timedOut_ = false;
};

TEST_F(SchedulerTest, TasksRunInPostingOrderAndNestedPostsRunAfterTheDrain) {
    std::vector<std::string> order;
    host_->post([&] {
        order.push_back("a");
        host_->post([&] { order.push_back("nested"); });
    });
    host_->post([&] { order.push_back("b"); });
    // quit() is called before the nested task has had its turn, yet "nested" is expected in the
    // result: work posted during the drain still runs before run() returns.
    host_->post([&] { host_->quit(); });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "nested"}));
}

TEST_F(SchedulerTest, PostsFromManyThreadsAllRunOnTheLoopThreadInPerThreadOrder) {
    constexpr int kThreads = 8;
    constexpr int kTasksPerThread = 2000;
    const std::thread::id loopThread = std::this_thread::get_id();
    // Starting at -1 lets the first task of each thread pass the check: for i = 0 the value
    // expected is -1. The order is checked within each thread, since the threads may interleave
    // freely.
    std::vector<int> lastSeen(kThreads, -1);
    int ran = 0;
    bool outOfOrder = false;
    bool wrongThread = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasksPerThread; ++i) {
                // t and i are copied because the posting loop moves on before the task runs. The
                // counters are plain variables: only tasks touch them, and those are expected on
                // the loop thread alone.
                host_->post([&, t, i] {
                    wrongThread |= std::this_thread::get_id() != loopThread;
                    outOfOrder |= lastSeen[t] != i - 1;
                    lastSeen[t] = i;
                    // The last of the 8 * 2000 = 16000 tasks quits, so a single lost task would
                    // leave the loop to the watchdog.
                    if (++ran == kThreads * kTasksPerThread) host_->quit();
                });
            }
        });
    }
    EXPECT_EQ(runLoop(), 0);
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(ran, kThreads * kTasksPerThread);
    EXPECT_FALSE(outOfOrder);
    EXPECT_FALSE(wrongThread);
}

TEST_F(SchedulerTest, DelayedTasksFromOtherThreadsRunByDueTimeAfterPostedTasks) {
    std::vector<std::string> order;
    std::thread poster([&] {
        // The delays are posted longest first and the undelayed task last, so posting order cannot
        // produce the expected result by chance.
        host_->postDelayed(60, [&] {
            order.push_back("60ms");
            host_->quit();
        });
        host_->postDelayed(20, [&] { order.push_back("20ms"); });
        host_->postDelayed(0, [&] { order.push_back("0ms"); });
        host_->post([&] { order.push_back("posted"); });
    });
    // Joining first means that all four tasks are queued before the loop starts; the 60 ms are
    // then measured from just before the run.
    poster.join();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(runLoop(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(60));
    EXPECT_EQ(order, (std::vector<std::string>{"posted", "0ms", "20ms", "60ms"}));
}

TEST_F(SchedulerTest, AThrowingTaskIsReportedAndTheLoopGoesOn) {
    bool after = false;
    host_->post([] { throw std::runtime_error("task failure"); });
    // An int is thrown as well, since a handler for std::exception alone would let it through. The
    // delays of 1 and 5 ms put both failures before the task that sets the flag.
    host_->postDelayed(1, [] { throw 42; });
    host_->postDelayed(5, [&] {
        after = true;
        host_->quit();
    });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_TRUE(after);
}

TEST_F(SchedulerTest, TicksRunUntilTheHandlerSaysStopAndRestartOnRequest) {
    host_->requestTicks(); // no handler yet: nothing
    EXPECT_FALSE(host_->ticking());
    int ticks = 0;
    int rounds = 0;
    host_->setTickHandler([&] {
        ++ticks;
        if (ticks % 5 != 0) return true;
        if (++rounds == 2)
            host_->quit();
        else
            host_->post([&] { host_->requestTicks(); });
        return false;
    });
    host_->requestTicks();
    host_->requestTicks(); // already ticking: one source only
    EXPECT_TRUE(host_->ticking());
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(ticks, 10);
    EXPECT_FALSE(host_->ticking());
}

TEST_F(SchedulerTest, ATickHandlerThatThrowsStopsTicking) {
    // The return type is spelled out because a lambda that only throws would be deduced as void.
    host_->setTickHandler([]() -> bool { throw std::runtime_error("tick failure"); });
    host_->requestTicks();
    host_->postDelayed(50, [&] { host_->quit(); });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_FALSE(host_->ticking());
}

// An eventfd that the test makes readable, closed at the end.
struct Signal {
    // The counter starts at 0, which is not readable. Non-blocking mode matters for drain(): ticks
    // that come from the timeout find nothing to read, and a blocking read would hang the loop.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Signal() { ::close(fd); }
    void raise() const {
        const std::uint64_t one = 1;
        ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    void drain() const {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
    }
};

TEST_F(SchedulerTest, AReadableDescriptorRunsTheTickAtOnce) {
    // Each tick makes the descriptor readable again: with the watch, 200 ticks come well before the 4 ms
    // timeout alone could give them (75 in 300 ms).
    constexpr int kWanted = 200;
    Signal input;
    int ticks = 0;
    host_->setTickHandler([&] {
        input.drain();
        if (++ticks < kWanted) input.raise();
        return true;
    });
    // The -1 stands for an entry without a descriptor and must be left out of the watches.
    host_->setTickDescriptors([&] { return std::vector<int>{input.fd, -1}; });
    host_->requestTicks();
    EXPECT_EQ(host_->watchedDescriptors(), std::vector<int>{input.fd});
    host_->postDelayed(300, [&] { host_->quit(); });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_GE(ticks, kWanted);
}

TEST_F(SchedulerTest, DescriptorWatchesFollowTheListAndEndWithTicking) {
    Signal first, second;
    first.raise(); // stays readable: only a watch present while ticking may run the tick for it
    std::vector<int> listed{first.fd};
    int ticks = 0;
    int ticksAtStop = -1;
    host_->setTickHandler([&] {
        ++ticks;
        // Ticks 1 to 3 can come from the first descriptor, which is left readable; from then on
        // the list names one that is not, so ticks 4 to 6 need the timeout.
        if (ticks == 3) listed = {second.fd};
        if (ticks < 6) return true;
        ticksAtStop = ticks;
        return false;
    });
    host_->setTickDescriptors([&] { return listed; });
    EXPECT_TRUE(host_->watchedDescriptors().empty()); // not ticking
    host_->requestTicks();
    host_->postDelayed(100, [&] {
        EXPECT_FALSE(host_->ticking());
        EXPECT_TRUE(host_->watchedDescriptors().empty());
        second.raise(); // no tick runs for it now
        host_->postDelayed(50, [&] { host_->quit(); });
    });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_EQ(ticksAtStop, 6);
    EXPECT_EQ(ticks, 6);
}

TEST_F(SchedulerTest, ARequestWatchesANewDescriptorAtOnce) {
    Signal input;
    std::vector<int> listed;
    host_->setTickHandler([] { return true; });
    host_->setTickDescriptors([&] { return listed; });
    host_->requestTicks();
    EXPECT_TRUE(host_->watchedDescriptors().empty());
    listed = {input.fd};
    // No loop runs in this test, so the new watch has to be set up inside requestTicks() itself,
    // even though ticking is already on.
    host_->requestTicks(); // as after a page command that made a client
    EXPECT_EQ(host_->watchedDescriptors(), std::vector<int>{input.fd});
}

TEST_F(SchedulerTest, DestructionDropsPendingWorkUnrun) {
    // The counter is shared and captured by value, so it outlives the host whichever tasks are
    // dropped or run.
    auto ran = std::make_shared<std::atomic<int>>(0);
    host_->post([&] {
        host_->postDelayed(1000, [ran] { ++*ran; }); // armed, never due
        host_->quit();
    });
    EXPECT_EQ(runLoop(), 0);
    host_->post([ran] { ++*ran; });
    host_->postDelayed(1, [ran] { ++*ran; });
    host_.reset();
    // The non-blocking iterations dispatch whatever is still ready on the context, which would
    // expose a ready source left behind by the host.
    while (g_main_context_iteration(context_, FALSE)) {}
    EXPECT_EQ(ran->load(), 0);
}

} // namespace
} // namespace zenk::orvel
