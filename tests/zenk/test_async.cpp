// The asynchronous-result contract: one consumer, one completion, cancellation and the request record.
#include <gtest/gtest.h>

#include <zenk/async_result.hpp>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zenk;
using detail::AsyncResultControl;

// The second argument is the error the control starts with. Until a test fills the slot,
// completing it delivers an error rather than an int, which ConsumersExcludeEachOther relies on.
std::shared_ptr<AsyncResultControl> pendingInt() {
    return detail::makeAsyncResultControl<int>(detail::badWaitingForResponse);
}

// Turns a throw into a string, so one comparison checks both that f threw and with which message.
// Only StatusCodeException is caught; another exception type passes through and fails the test.
// The marker "<nothing>" equals none of the expected messages.
std::string thrownMessage(const std::function<void()> &f) {
    try {
        f();
    } catch (const StatusCodeException &e) {
        return e.message();
    }
    return "<nothing>";
}

TEST(AsyncResult, ThenRunsAtOnceWhenComplete) {
    auto control = pendingInt();
    // The slot is written before complete(), because completion is what releases the slot's
    // content to the consumer.
    control->slot<int>() = Result<int>(7);
    control->complete();
    auto result = control->asyncResult<int>();
    auto caller = std::this_thread::get_id();
    int seen = 0;
    result.then([&](Result<int> r) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        seen = r.value();
    });
    EXPECT_EQ(seen, 7);
    // The first then() took the state out of this AsyncResult, so the object itself is now empty.
    // That is a different error from a second AsyncResult on the same control, which still has
    // state but finds the consumer place taken.
    EXPECT_EQ(thrownMessage([&] { result.then([](Result<int>) {}); }), "async result has no state");
}

// A consumer that throws is called once (it may have acted before it threw), whether it was installed before or
// after completion; what it threw goes to the control's reporter, or is kept once without one.
TEST(AsyncResult, AThrowingConsumerIsCalledOnceAndReportedOnce) {
    for (bool withReporter : {false, true})
        for (bool installedFirst : {true, false}) {
            SCOPED_TRACE(installedFirst ? "installed before completion" : "installed after completion");
            SCOPED_TRACE(withReporter ? "with a reporter" : "without a reporter");
            auto control = pendingInt();
            std::vector<std::string> reported;
            // Set before any consumer is installed, since then() on a completed control runs the
            // consumer inside the call and could report at once.
            if (withReporter)
                control->setContinuationErrorReporter([&](const std::string &e) { reported.push_back(e); });
            std::vector<std::string> seen;
            auto consumer = [&](Result<int> r) {
                // An error would be recorded as its status number, so the single entry "7"
                // expected below shows both one call and the right outcome.
                seen.push_back(r.hasValue() ? std::to_string(r.value()) : std::to_string(r.error().status().value));
                throw std::runtime_error("consumer failed");
            };
            auto result = control->asyncResult<int>();
            if (installedFirst) result.then(consumer);
            control->slot<int>() = Result<int>(7);
            control->complete();
            if (!installedFirst) result.then(consumer);
            EXPECT_EQ(seen, (std::vector<std::string>{"7"}));
            if (withReporter) {
                EXPECT_EQ(reported, (std::vector<std::string>{"consumer failed"}));
                // An error given to the reporter is not kept as well, so nothing is left to take
                // here.
                EXPECT_EQ(control->takeContinuationError(), "");
            } else {
                EXPECT_EQ(control->takeContinuationError(), "consumer failed");
                // Taking the error also clears it, so the second call returns an empty string.
                EXPECT_EQ(control->takeContinuationError(), "");
            }
        }
}

TEST(AsyncResult, ConsumersExcludeEachOther) {
    auto control = pendingInt();
    auto a = control->asyncResult<int>();
    auto b = control->asyncResult<int>();
    a.then([](Result<int>) {});
    // The control is still pending, yet get() throws instead of blocking: the result is promised
    // to the continuation of a, so no value could reach b.
    EXPECT_EQ(thrownMessage([&] { (void)b.get(); }), "async result was already consumed");
    auto control2 = pendingInt();
    control2->complete();
    auto c = control2->asyncResult<int>();
    auto d = control2->asyncResult<int>();
    EXPECT_TRUE(c.get().hasError());
    // The wording depends on which call comes second: get() after a consumer says "already
    // consumed", then() after one says "already has a consumer".
    EXPECT_EQ(thrownMessage([&] { d.then([](Result<int>) {}); }), "async result already has a consumer");
    EXPECT_EQ(thrownMessage([&] { (void)control2->asyncResult<double>(); }), "async result type mismatch");
    // The consumer place was lost to c, but the null continuation is what gets reported, so that
    // check comes before the one for a consumer.
    EXPECT_EQ(thrownMessage([&] { d.then(nullptr); }), "async result continuation is null");
}

TEST(AsyncResult, BlockedGetWakesWhenAContinuationIsInstalled) {
    auto control = pendingInt();
    auto waiter = control->asyncResult<int>();
    std::string message;
    std::thread t([&] { message = thrownMessage([&] { (void)waiter.get(); }); });
    // Gives the thread time to block inside get(). Should it start later than this, get() meets
    // the installed continuation and throws the same message, so the outcome does not depend on
    // the timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    control->asyncResult<int>().then([](Result<int>) {});
    // The join comes before message is read, because the other thread writes it.
    t.join();
    EXPECT_EQ(message, "async result was already consumed");
}

TEST(AsyncResult, CompletesOnceAndWaits) {
    auto control = pendingInt();
    int runs = 0;
    control->asyncResult<int>().then([&](Result<int>) { ++runs; });
    EXPECT_FALSE(control->waitFor(std::chrono::milliseconds(10)));
    control->complete();
    control->complete();
    EXPECT_EQ(runs, 1);
    // A billion hours is 3.6e21 nanoseconds, more than the 9.2e18 a signed 64-bit count holds. The
    // wait must cope with such a timeout, and on a completed control return true.
    EXPECT_TRUE(control->waitFor(std::chrono::hours(1000000000)));
}

TEST(AsyncResult, Cancellation) {
    auto control = pendingInt();
    EXPECT_FALSE(control->tryCancel()); // no handler
    bool answer = false;
    int calls = 0;
    control->setCancelHandler([&] {
        ++calls;
        return answer;
    });
    EXPECT_FALSE(control->tryCancel());
    EXPECT_TRUE(control->isPending()); // refused: pending and cancellable again
    answer = true;
    EXPECT_TRUE(control->tryCancel());
    EXPECT_TRUE(control->isCancelled());
    EXPECT_FALSE(control->tryCancel()); // a second time
    control->complete();
    EXPECT_FALSE(control->tryCancel()); // after completion
    // The handler ran for the refused and for the accepted attempt. The attempts without a
    // handler, after cancellation and after completion returned false without calling it.
    EXPECT_EQ(calls, 2);

    auto throwing = pendingInt();
    throwing->setCancelHandler([]() -> bool { throw std::runtime_error("x"); });
    EXPECT_THROW(throwing->tryCancel(), std::runtime_error);
    // An exception from the handler reaches the caller and leaves the control pending, as a
    // refusal does.
    EXPECT_TRUE(throwing->isPending());
}

TEST(AsyncRequestContext, EitherOrderFreesOnce) {
    for (bool callbackFirst : {true, false}) {
        auto control = pendingInt();
        std::weak_ptr<AsyncResultControl> weak = control;
        // The context takes over the only strong reference and is not deleted here: it frees
        // itself once both the callback and the launcher have released it. The weak pointer shows
        // when that happens.
        auto *context = new detail::AsyncRequestContext(std::move(control), nullptr);
        if (callbackFirst) {
            context->releaseFromCallback();
            EXPECT_FALSE(weak.expired());
            context->releaseFromLauncher();
        } else {
            context->releaseFromLauncher();
            EXPECT_FALSE(weak.expired());
            context->releaseFromCallback();
        }
        EXPECT_TRUE(weak.expired());
    }
}

TEST(AsyncChainCancellation, Rules) {
    detail::AsyncChainCancellation early(nullptr);
    // With no current step the request is accepted and remembered, and the step set later is
    // cancelled on arrival.
    EXPECT_TRUE(early.cancel()); // before the first step
    auto step = pendingInt();
    bool cancelled = false;
    step->setCancelHandler([&] { return cancelled = true; });
    early.setCurrent(step);
    EXPECT_TRUE(cancelled);

    auto refusing = pendingInt();
    refusing->setCancelHandler([] { return false; });
    detail::AsyncChainCancellation chain(refusing);
    EXPECT_FALSE(chain.cancel());
    auto next = pendingInt();
    bool nextCancelled = false;
    next->setCancelHandler([&] { return nextCancelled = true; });
    chain.setCurrent(next);
    // A refused cancel is not remembered, so the chain goes on and its next step is left alone.
    EXPECT_FALSE(nextCancelled);
}

} // namespace
