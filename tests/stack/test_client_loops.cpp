// How the client's blocking calls share the event loop with other runners of it, what given-up requests and
// a new session leave behind, and the loop's send batches around delayed callbacks.
#include <ua/client.h>
#include <ua/client_highlevel.h>
#include <ua/eventloop.h>

#include "client/ClientImpl.hpp"
#include "network/loop.hpp"
#include "server_session_util.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using srvtest::OurServer;

void quiet(void *, UA_LogLevel, UA_LogCategory, const char *, va_list) {}

// A data source that answers only when told: each read's slot is kept until answer().
struct HeldSource {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<UA_DataValue *> slots;

    static UA_StatusCode read(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *nodeContext, UA_Boolean,
                              const UA_NumericRange *, UA_DataValue *value) {
        auto *self = static_cast<HeldSource *>(nodeContext);
        std::lock_guard<std::mutex> g(self->mutex);
        self->slots.push_back(value);
        self->cv.notify_all();
        return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
    }
    bool waitForReads(size_t n) {
        std::unique_lock<std::mutex> g(mutex);
        return cv.wait_for(g, 20s, [&] { return slots.size() >= n; });
    }
    void answer(UA_Server *server) {
        std::vector<UA_DataValue *> due;
        {
            std::lock_guard<std::mutex> g(mutex);
            due.swap(slots);
        }
        UA_DataValue dv;
        UA_DataValue_init(&dv);
        UA_Double x = 1.5;
        UA_Variant_setScalar(&dv.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
        dv.hasValue = true;
        for (UA_DataValue *slot : due) EXPECT_EQ(UA_Server_setAsyncReadResult(server, slot, &dv), UA_STATUSCODE_GOOD);
    }
};

const UA_NodeId kHeld = UA_NODEID_NUMERIC(1, 4711);
const UA_NodeId kState = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE);

void addHeldVariable(UA_Server *server, HeldSource &source) {
    UA_VariableAttributes a = UA_VariableAttributes_default;
    a.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    UA_DataSource ds{};
    ds.read = HeldSource::read;
    ASSERT_EQ(UA_Server_addDataSourceVariableNode(server, kHeld, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                                  UA_QUALIFIEDNAME(1, const_cast<char *>("held")),
                                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, ds, &source,
                                                  nullptr),
              UA_STATUSCODE_GOOD);
}

// A client of the default loop, its own or, when external, the application's: then stopped and freed after the
// client.
struct TestClient {
    UA_Client *client = nullptr;
    UA_EventLoop *external = nullptr;
    explicit TestClient(bool externalLoop = false) {
        UA_ClientConfig config;
        std::memset(&config, 0, sizeof config);
        EXPECT_EQ(UA_ClientConfig_setDefault(&config), UA_STATUSCODE_GOOD);
        if (externalLoop) {
            config.externalEventLoop = true;
            external = config.eventLoop;
        }
        if (config.logging && !getenv("ZO_TEST_LOG")) config.logging->log = quiet;
        client = UA_Client_newWithConfig(&config);
    }
    ~TestClient() {
        UA_Client_disconnect(client);
        UA_Client_delete(client);
        if (!external) return;
        external->stop(external);
        for (int i = 0; i < 200 && external->state != UA_EVENTLOOPSTATE_STOPPED; ++i) external->run(external, 20);
        EXPECT_EQ(external->free(external), UA_STATUSCODE_GOOD);
    }
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;
};

// Counts the delayed callbacks added to a loop: each wakes whoever runs it.
std::atomic<long> delayedAdded{0};
void (*realAddDelayed)(UA_EventLoop *, UA_DelayedCallback *) = nullptr;
void countedAddDelayed(UA_EventLoop *el, UA_DelayedCallback *dc) {
    ++delayedAdded;
    realAddDelayed(el, dc);
}

struct ReadAnswer {
    std::atomic<bool> done{false};
    std::atomic<UA_StatusCode> status{UA_STATUSCODE_GOOD};
};

void readAnswered(UA_Client *, void *userdata, UA_UInt32, void *response) {
    auto *a = static_cast<ReadAnswer *>(userdata);
    a->status = static_cast<UA_ReadResponse *>(response)->responseHeader.serviceResult;
    a->done = true;
}

UA_StatusCode readAsync(UA_Client *c, const UA_NodeId &node, ReadAnswer *answer, UA_UInt32 timeoutMs = 0) {
    UA_ReadValueId rvi;
    UA_ReadValueId_init(&rvi);
    rvi.nodeId = node;
    rvi.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    req.nodesToRead = &rvi;
    req.nodesToReadSize = 1;
    return __UA_Client_AsyncServiceEx(c, &req, &UA_TYPES[UA_TYPES_READREQUEST],
                                      readAnswered, &UA_TYPES[UA_TYPES_READRESPONSE], answer, nullptr, timeoutMs);
}

UA_StatusCode readStatus(UA_Client *c, const UA_NodeId &node) {
    UA_ReadValueId rvi;
    UA_ReadValueId_init(&rvi);
    rvi.nodeId = node;
    rvi.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_DataValue dv = UA_Client_read(c, &rvi);
    const UA_StatusCode s = dv.hasStatus ? dv.status : UA_STATUSCODE_GOOD;
    UA_DataValue_clear(&dv);
    return s;
}

bool outboxQueued(UA_Client *c) {
    UA_Client_lock(c);
    const bool queued = !c->outbox.empty();
    UA_Client_unlock(c);
    return queued;
}

// A blocking call on the one thread that runs an external loop, while a delivery waits for the loop: the loop
// hands the delivery back to that thread, which must not spin on it until its answer comes.
TEST(ClientLoops, BlockingCallOnTheThreadOfAnExternalLoopWaitsWithoutSpinning) {
    OurServer ours([](UA_ServerConfig &) {});
    HeldSource held;
    addHeldVariable(ours.server, held);
    TestClient tc(true);
    UA_EventLoop *el = tc.external;
    ASSERT_EQ(UA_Client_connect(tc.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    realAddDelayed = el->addDelayedCallback;
    el->addDelayedCallback = countedAddDelayed;

    ReadAnswer early;
    ASSERT_EQ(readAsync(tc.client, kState, &early), UA_STATUSCODE_GOOD);
    std::atomic<long> wakeupsWhileHeld{-1};
    std::thread answerer([&] {
        // The early answer waits for delivery while the blocking read is held: the loop's wakeups are counted
        // over a stretch of that, then the read is answered.
        if (!held.waitForReads(1)) return;
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!outboxQueued(tc.client) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
        const long before = delayedAdded.load();
        std::this_thread::sleep_for(300ms);
        wakeupsWhileHeld = delayedAdded.load() - before;
        held.answer(ours.server);
    });
    EXPECT_EQ(readStatus(tc.client, kHeld), UA_STATUSCODE_GOOD);
    answerer.join();
    el->addDelayedCallback = realAddDelayed;
    // One every other slice of 50 ms at most; a spin hands the delivery back and forth thousands of times.
    EXPECT_GE(wakeupsWhileHeld.load(), 0);
    EXPECT_LT(wakeupsWhileHeld.load(), 200);
    // The early answer is delivered by a later run of the loop on this thread.
    for (int i = 0; i < 500 && !early.done; ++i) el->run(el, 10);
    EXPECT_TRUE(early.done);
    EXPECT_EQ(early.status.load(), UA_STATUSCODE_GOOD);
}

// A thread that ran UA_Client_run_iterate and stopped leaves delivery to the blocking calls of the others.
TEST(ClientLoops, BlockingCallDeliversOnceTheIteratingThreadHasStopped) {
    OurServer ours([](UA_ServerConfig &) {});
    TestClient tc;
    ASSERT_EQ(UA_Client_connect(tc.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    std::thread([&] {
        for (int i = 0; i < 3; ++i) UA_Client_run_iterate(tc.client, 5);
    }).join();
    ReadAnswer early;
    ASSERT_EQ(readAsync(tc.client, kState, &early), UA_STATUSCODE_GOOD);
    // Blocking reads only: the iterating thread is gone, so after a while one of them delivers the early answer.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!early.done && std::chrono::steady_clock::now() < limit) {
        EXPECT_EQ(readStatus(tc.client, kState), UA_STATUSCODE_GOOD);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(early.done);
}

// Requests the client gave up on do not stay with the channel.
TEST(ClientLoops, TimedOutRequestsLeaveNothingWithTheChannel) {
    OurServer ours([](UA_ServerConfig &) {});
    HeldSource held;
    addHeldVariable(ours.server, held);
    TestClient tc;
    ASSERT_EQ(UA_Client_connect(tc.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    constexpr size_t kCalls = 40;
    std::vector<ReadAnswer> answers(kCalls);
    for (ReadAnswer &a : answers) ASSERT_EQ(readAsync(tc.client, kHeld, &a, 100), UA_STATUSCODE_GOOD);
    // Given up after their 100 ms; the blocking call below then was sent after all of them.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    auto allDone = [&] {
        for (const ReadAnswer &a : answers)
            if (!a.done) return false;
        return true;
    };
    while (!allDone() && std::chrono::steady_clock::now() < limit) UA_Client_run_iterate(tc.client, 20);
    ASSERT_TRUE(allDone());
    for (const ReadAnswer &a : answers) EXPECT_EQ(a.status.load(), UA_STATUSCODE_BADTIMEOUT);
    EXPECT_EQ(readStatus(tc.client, kState), UA_STATUSCODE_GOOD);
    UA_Client_lock(tc.client);
    ASSERT_TRUE(tc.client->channel);
    EXPECT_EQ(tc.client->channel->awaitedRequests(), 0u);
    UA_Client_unlock(tc.client);
    EXPECT_TRUE(held.waitForReads(kCalls));
    held.answer(ours.server); // late answers to requests given up
    for (int i = 0; i < 10; ++i) UA_Client_run_iterate(tc.client, 10);
    EXPECT_EQ(readStatus(tc.client, kState), UA_STATUSCODE_GOOD);
}

// The number of Publish requests a server keeps is learned per session: a new session starts without it.
TEST(ClientLoops, ANewSessionForgetsThePublishLimitOfTheLastOne) {
    OurServer ours([](UA_ServerConfig &) {});
    TestClient tc;
    ASSERT_EQ(UA_Client_connect(tc.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    UA_Client_lock(tc.client);
    tc.client->publishLimit = 1; // as BadTooManyPublishRequests of the last server taught it
    UA_Client_unlock(tc.client);
    UA_Client_disconnect(tc.client);
    ASSERT_EQ(UA_Client_connect(tc.client, ours.url.c_str()), UA_STATUSCODE_GOOD);
    UA_Client_lock(tc.client);
    EXPECT_EQ(tc.client->publishLimit, 0u);
    UA_Client_unlock(tc.client);
}

// What a round's handlers gave the connections leaves before the round's delayed callbacks, which deliver to
// the application and may take long.
TEST(ClientLoops, LoopWritesTheRoundsBatchBeforeDelayedCallbacks) {
    UA_EventLoop *el = UA_EventLoop_new_POSIX(nullptr);
    ASSERT_NE(el, nullptr);
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    struct Round {
        UA_EventLoop *el;
        UA_DelayedCallback dc{};
        bool written = false;
        int writtenAtDelayed = -1;
    } round{el};
    round.dc.application = &round;
    round.dc.callback = [](void *app, void *) {
        auto *r = static_cast<Round *>(app);
        r->writtenAtDelayed = r->written ? 1 : 0;
    };
    UA_UInt64 id = 0;
    ASSERT_EQ(el->addTimer(
                  el,
                  [](void *app, void *) {
                      auto *r = static_cast<Round *>(app);
                      ua::net::Loop *loop = ua::net::Loop::fromHandle(r->el);
                      std::lock_guard<std::recursive_mutex> g(loop->mutex);
                      ASSERT_TRUE(loop->inBatch());
                      loop->atBatchEnd([r] { r->written = true; }); // as a connection's deferred write
                      r->el->addDelayedCallback(r->el, &r->dc);
                  },
                  &round, nullptr, 1.0, nullptr, UA_TIMERPOLICY_ONCE, &id),
              UA_STATUSCODE_GOOD);
    for (int i = 0; i < 500 && round.writtenAtDelayed < 0; ++i) el->run(el, 10);
    EXPECT_EQ(round.writtenAtDelayed, 1);
    EXPECT_TRUE(round.written);
    el->stop(el);
    for (int i = 0; i < 200 && el->state != UA_EVENTLOOPSTATE_STOPPED; ++i) el->run(el, 10);
    EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
}

} // namespace
