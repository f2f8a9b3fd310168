// The epoll loop's interrupt manager: signals reach their callbacks through the loop, and the
// thread's signal mask is restored when a signal is no longer registered.
#include <ua/eventloop.h>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "net_test_util.hpp"

namespace {

using namespace nettest;

// With a null new set, pthread_sigmask ignores its first argument and just reports the mask, so
// this query changes nothing. The answer holds for the calling thread alone, so it must be asked
// on the thread that registers the signal.
bool blocked(int sig) {
    sigset_t current;
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    return sigismember(&current, sig) == 1;
}

struct Calls {
    std::vector<uintptr_t> handles;
    std::vector<void *> contexts;
    // Starts true and is and-ed on every call, so one callback with a null or non-empty map turns
    // it false for good. It also stays true when no callback ran, so check the number of handles
    // first.
    bool emptyInfo = true;
    std::function<void(UA_InterruptManager *, uintptr_t)> hook;
};

void onInterrupt(UA_InterruptManager *im, uintptr_t handle, void *context, const UA_KeyValueMap *info) {
    auto *calls = static_cast<Calls *>(context);
    calls->handles.push_back(handle);
    calls->contexts.push_back(context);
    calls->emptyInfo = calls->emptyInfo && info != nullptr && info->mapSize == 0;
    // Runs after the call is recorded, so a hook that deregisters the signal still leaves its own
    // call counted.
    if (calls->hook)
        calls->hook(im, handle);
}

class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        // The later checks read a change of the mask as the manager's doing, which holds only if
        // the signal starts out unblocked.
        ASSERT_FALSE(blocked(SIGUSR1));
        el = UA_EventLoop_new_POSIX(nullptr);
        im = UA_InterruptManager_new_POSIX(UA_STRING(const_cast<char *>("interrupts")));
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->eventSource.eventSourceType, UA_EVENTSOURCETYPE_INTERRUPTMANAGER);
        // From here the manager goes with the loop: TearDown frees the loop and nothing frees the
        // manager separately.
        ASSERT_EQ(el->registerEventSource(el, &im->eventSource), UA_STATUSCODE_GOOD);
    }
    void TearDown() override {
        el->stop(el);
        // Stopping may need further loop iterations, and the loop is freed only after it has left
        // STOPPING. Waiting for "not STOPPING" instead of "STOPPED" also lets a loop pass that a
        // failed start left in FRESH.
        EXPECT_TRUE(runUntil(el, [&] { return el->state != UA_EVENTLOOPSTATE_STOPPING; }));
        EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
        EXPECT_FALSE(blocked(SIGUSR1));
    }
    UA_EventLoop *el = nullptr;
    UA_InterruptManager *im = nullptr;
};

TEST_F(Interrupts, RaisedSignalReachesTheCallback) {
    Calls calls;
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    // The loop is already started, so registering arms the signal at once; the mask check that
    // follows needs no loop iteration.
    ASSERT_EQ(im->registerInterrupt(im, SIGUSR1, nullptr, onInterrupt, &calls), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(blocked(SIGUSR1)); // delivered through the loop, not to a handler
    // The signal is blocked, so it stays pending on this thread until the loop picks it up.
    ASSERT_EQ(raise(SIGUSR1), 0);
    ASSERT_TRUE(runUntil(el, [&] { return calls.handles.size() == 1; }));
    EXPECT_EQ(calls.handles[0], static_cast<uintptr_t>(SIGUSR1));
    EXPECT_EQ(calls.contexts[0], &calls);
    EXPECT_TRUE(calls.emptyInfo);
    // Raised only after the first delivery was seen: standard signals do not queue, so two raises
    // while one is pending would merge into a single callback and the count would stay at 1.
    ASSERT_EQ(raise(SIGUSR1), 0);
    ASSERT_TRUE(runUntil(el, [&] { return calls.handles.size() == 2; }));
    im->deregisterInterrupt(im, SIGUSR1);
    EXPECT_FALSE(blocked(SIGUSR1)); // the mask is restored
    im->deregisterInterrupt(im, SIGUSR1); // not registered any more: ignored
}

TEST_F(Interrupts, RegisteredBeforeStartIsArmedByStartAndDisarmedByStop) {
    Calls calls;
    const UA_KeyValueMap empty = {0, nullptr};
    // On a loop that is not started the registration is just stored and the mask stays as it was.
    // An empty parameter map is accepted like a null one.
    ASSERT_EQ(im->registerInterrupt(im, SIGUSR1, &empty, onInterrupt, &calls), UA_STATUSCODE_GOOD);
    EXPECT_FALSE(blocked(SIGUSR1));
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(blocked(SIGUSR1));
    raise(SIGUSR1);
    ASSERT_TRUE(runUntil(el, [&] { return calls.handles.size() == 1; }));
    el->stop(el);
    EXPECT_EQ(im->eventSource.state, UA_EVENTSOURCESTATE_STOPPED); // nothing pending: at once
    EXPECT_FALSE(blocked(SIGUSR1));
    // No second registerInterrupt is made: the registration outlives the stop, and start arms it
    // again.
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD); // armed again
    EXPECT_TRUE(blocked(SIGUSR1));
}

TEST_F(Interrupts, CallbackThatDeregistersItselfIsNotCalledAgain) {
    Calls calls;
    // Deregisters from inside the signal's own callback, so the manager must cope with the entry
    // going away while it is being dispatched.
    calls.hook = [](UA_InterruptManager *m, uintptr_t handle) { m->deregisterInterrupt(m, handle); };
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    ASSERT_EQ(im->registerInterrupt(im, SIGUSR1, nullptr, onInterrupt, &calls), UA_STATUSCODE_GOOD);
    raise(SIGUSR1);
    ASSERT_TRUE(runUntil(el, [&] { return calls.handles.size() == 1; }));
    EXPECT_FALSE(blocked(SIGUSR1));
    // It can be registered again afterwards.
    calls.hook = nullptr;
    EXPECT_EQ(im->registerInterrupt(im, SIGUSR1, nullptr, onInterrupt, &calls), UA_STATUSCODE_GOOD);
    im->deregisterInterrupt(im, SIGUSR1);
}

TEST_F(Interrupts, RegistrationChecks) {
    Calls calls, other;
    UA_KeyValueMap one = {0, nullptr};
    UA_Boolean yes = true;
    UA_KeyValueMap_setScalar(&one, key("x"), &yes, &UA_TYPES[UA_TYPES_BOOLEAN]);
    // These three calls each spoil one argument: no callback, signal number 0, and a parameter map
    // that holds an entry.
    EXPECT_EQ(im->registerInterrupt(im, SIGUSR1, nullptr, nullptr, &calls), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(im->registerInterrupt(im, 0, nullptr, onInterrupt, &calls), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(im->registerInterrupt(im, SIGUSR1, &one, onInterrupt, &calls), UA_STATUSCODE_BADINVALIDARGUMENT);
    UA_KeyValueMap_clear(&one);

    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    ASSERT_EQ(im->registerInterrupt(im, SIGUSR1, nullptr, onInterrupt, &calls), UA_STATUSCODE_GOOD);
    // A second registration of the handle is refused and the first keeps its context.
    EXPECT_EQ(im->registerInterrupt(im, SIGUSR1, nullptr, onInterrupt, &other), UA_STATUSCODE_BADINVALIDARGUMENT);
    raise(SIGUSR1);
    ASSERT_TRUE(runUntil(el, [&] { return calls.handles.size() == 1; }));
    EXPECT_TRUE(other.handles.empty());
    im->deregisterInterrupt(im, SIGUSR1);

    // A signal that cannot be armed is not registered.
    EXPECT_EQ(im->registerInterrupt(im, SIGKILL, nullptr, onInterrupt, &calls), UA_STATUSCODE_BADINTERNALERROR);
    // The same error again shows that the failed attempt left no entry behind; a leftover one
    // would be refused as a duplicate with BADINVALIDARGUMENT, as above.
    EXPECT_EQ(im->registerInterrupt(im, SIGKILL, nullptr, onInterrupt, &calls), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(im->registerInterrupt(im, 100000, nullptr, onInterrupt, &calls), UA_STATUSCODE_BADINTERNALERROR);
}

TEST_F(Interrupts, StartFailsWhenASignalCannotBeArmed) {
    Calls calls;
    ASSERT_EQ(im->registerInterrupt(im, SIGUSR1, nullptr, onInterrupt, &calls), UA_STATUSCODE_GOOD);
    // Nothing is armed while the loop is stopped, so the impossible signal is accepted here and
    // the error surfaces in start.
    ASSERT_EQ(im->registerInterrupt(im, SIGKILL, nullptr, onInterrupt, &calls), UA_STATUSCODE_GOOD); // stopped: kept
    EXPECT_EQ(el->start(el), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(im->eventSource.state, UA_EVENTSOURCESTATE_STOPPED);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_FRESH);
    // SIGUSR1 could have been armed alone, but one failure undoes the whole start, so its block
    // must be gone too.
    EXPECT_FALSE(blocked(SIGUSR1)); // everything disarmed again
}

} // namespace
