// Client callbacks that meet other threads: a gateway (the client's data changes written into a local server
// whose data source reads through the same client) and an application lock taken in a callback while another
// thread calls the client; a blocking call beside a thread in UA_Client_run_iterate; deleting a client while
// threads of its external loop wait for its lock. On the stack's own loop and on an Asio loop of the back end
// under test, with bounded waits: a hang fails the run.
#include <zenk/asio_event_loop.hpp>
#include <zenk/monitored_item.hpp>

#include <ua/client.h>
#include <ua/client_highlevel.h>
#include <ua/client_subscriptions.h>
#include <ua/log_stdout.h>
#include <ua/nodeids.h>
#include <ua/server.h>
#include <ua/server_config.h>

#include <gtest/gtest.h>

#include "server_session_util.hpp"
#include "server_test_util.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef ZENK_TEST_ASIO_BOOST
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
using IoContext = boost::asio::io_context;
using boost::asio::post;
using WorkGuard = boost::asio::executor_work_guard<IoContext::executor_type>;
static UA_EventLoop *createAsioLoop(IoContext &io) {
    return zenk::detail::boost_asio::createBoostAsioEventLoop(io, nullptr, zenk::AsioEventLoopOptions{});
}
#else
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
using IoContext = asio::io_context;
using asio::post;
using WorkGuard = asio::executor_work_guard<IoContext::executor_type>;
static UA_EventLoop *createAsioLoop(IoContext &io) {
    return zenk::detail::standalone_asio::createStandaloneAsioEventLoop(io, nullptr, zenk::AsioEventLoopOptions{});
}
#endif

namespace {

using namespace std::chrono_literals;

constexpr int kHangLimitSeconds = 60;

void quiet(void *, UA_LogLevel, UA_LogCategory, const char *, va_list) {}

// Runs `step` on a thread of its own; one that does not return in time fails the run (it cannot be joined).
template <class F>
void withinLimit(const char *what, F step) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread worker([&] {
        step();
        finished.set_value();
    });
    if (done.wait_for(std::chrono::seconds(kHangLimitSeconds)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return within " << kHangLimitSeconds << " s";
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
    worker.join();
}

// A server of the stack on a thread of its own, logging nothing (ZT_LOG: everything), with the nodes `setup` adds.
class Server {
public:
    explicit Server(const std::function<void(UA_Server *)> &setup = nullptr)
        : server_([](UA_ServerConfig &config) {
              if (config.logging && !getenv("ZT_LOG")) config.logging->log = quiet;
          }) {
        if (setup) setup(server_.server);
    }
    UA_Server *handle() { return server_.server; }
    std::string url() const { return server_.url; }

private:
    srvtest::OurServer server_;
};

enum class LoopKind { Stack, Asio };

// Whether zenk was built with the Asio loops (the address-checked sub-build is not).
bool asioAvailable() {
    static const bool available = [] {
        IoContext io;
        try {
            UA_EventLoop *el = createAsioLoop(io);
            if (el) el->free(el);
            return el != nullptr;
        } catch (const std::logic_error &) {
            return false;
        }
    }();
    return available;
}

// The client under test and what runs its loop: a thread in UA_Client_run_iterate on the stack's loop, two
// application threads of the I/O context on the Asio loop.
class LoopedClient {
public:
    explicit LoopedClient(LoopKind kind) : kind_(kind), work_(io_.get_executor()) {
        UA_ClientConfig config;
        std::memset(&config, 0, sizeof config);
        if (kind == LoopKind::Asio) {
            config.eventLoop = createAsioLoop(io_);
            config.externalEventLoop = true;
        }
        EXPECT_EQ(UA_ClientConfig_setDefault(&config), UA_STATUSCODE_GOOD);
        if (config.logging && !getenv("ZT_LOG")) config.logging->log = quiet;
        loop_ = config.eventLoop;
        client_ = UA_Client_newWithConfig(&config);
    }
    void startLoop() {
        if (kind_ == LoopKind::Stack) {
            threads_.emplace_back([this] {
                while (running_) UA_Client_run_iterate(client_, 20);
            });
        } else {
            for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        }
    }
    ~LoopedClient() {
        running_ = false;
        if (kind_ == LoopKind::Stack) {
            for (auto &t : threads_) t.join();
            UA_Client_delete(client_);
            return;
        }
        // The Asio loop outlives the client; the application threads end after both.
        UA_Client_delete(client_);
        loop_->stop(loop_);
        auto state = [this] {
            loop_->lock(loop_);
            const UA_EventLoopState s = loop_->state;
            loop_->unlock(loop_);
            return s;
        };
        for (int i = 0; i < 200 && state() != UA_EVENTLOOPSTATE_STOPPED; ++i) std::this_thread::sleep_for(10ms);
        work_.reset();
        io_.stop();
        for (auto &t : threads_) t.join();
        loop_->free(loop_);
    }
    UA_Client *handle() { return client_; }

private:
    LoopKind kind_;
    IoContext io_;
    WorkGuard work_;
    UA_EventLoop *loop_ = nullptr;
    UA_Client *client_ = nullptr;
    std::atomic<bool> running_{true};
    std::vector<std::thread> threads_;
};

const UA_NodeId kCounter = UA_NODEID_STRING(1, const_cast<char *>("counter"));
const UA_NodeId kMirror = UA_NODEID_STRING(1, const_cast<char *>("mirror"));
const UA_NodeId kThrough = UA_NODEID_STRING(1, const_cast<char *>("through"));

void addInt32Variable(UA_Server *server, const UA_NodeId &id, const char *name) {
    UA_VariableAttributes attr = UA_VariableAttributes_default;
    UA_Int32 zero = 0;
    UA_Variant_setScalar(&attr.value, &zero, &UA_TYPES[UA_TYPES_INT32]);
    attr.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    EXPECT_EQ(UA_Server_addVariableNode(server, id, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                        UA_QUALIFIEDNAME(1, const_cast<char *>(name)),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attr, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
}

UA_DataValue readValue(UA_Client *client, const UA_NodeId &id) {
    UA_ReadValueId rvi;
    UA_ReadValueId_init(&rvi);
    rvi.nodeId = id;
    rvi.attributeId = UA_ATTRIBUTEID_VALUE;
    return UA_Client_read(client, &rvi);
}

// What the gateway's callbacks share.
struct Gateway {
    UA_Server *local = nullptr;
    UA_Client *client = nullptr;
    std::mutex applicationLock;
    std::atomic<int> changes{0};
    std::atomic<int> throughReads{0};
};

void onChange(UA_Client *, UA_UInt32, void *, UA_UInt32, void *context, UA_DataValue *value) {
    auto *g = static_cast<Gateway *>(context);
    std::lock_guard<std::mutex> lock(g->applicationLock);
    if (value->hasValue) UA_Server_writeValue(g->local, kMirror, value->value);
    ++g->changes;
}

// The local server's data source reads through the client, under the server's lock.
UA_StatusCode readThrough(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *context, UA_Boolean,
                          const UA_NumericRange *, UA_DataValue *value) {
    auto *g = static_cast<Gateway *>(context);
    UA_DataValue remote = readValue(g->client, kCounter);
    *value = remote;
    ++g->throughReads;
    return UA_STATUSCODE_GOOD;
}

// A quiet client on an external loop that the test's threads run: the given one, or the stack's own (null).
UA_Client *externalLoopClient(UA_EventLoop *loop) {
    UA_ClientConfig config;
    std::memset(&config, 0, sizeof config);
    config.eventLoop = loop;
    if (UA_ClientConfig_setDefault(&config) != UA_STATUSCODE_GOOD) return nullptr;
    config.externalEventLoop = true;
    if (config.logging && !getenv("ZT_LOG")) config.logging->log = quiet;
    return UA_Client_newWithConfig(&config);
}

// Stops the loop and waits until it has stopped (its runners then return).
void stopLoop(UA_EventLoop *el) {
    el->stop(el);
    auto stopped = [el] {
        el->lock(el);
        const bool s = el->state == UA_EVENTLOOPSTATE_STOPPED;
        el->unlock(el);
        return s;
    };
    for (int i = 0; i < 5000 && !stopped(); ++i) std::this_thread::sleep_for(2ms);
}

class ClientThreads : public ::testing::TestWithParam<LoopKind> {};

TEST_P(ClientThreads, GatewayAndApplicationLockRunWithoutAHang) {
    if (GetParam() == LoopKind::Asio && !asioAvailable()) GTEST_SKIP() << "built without Asio";
    Gateway g;
    // The remote server with a counter that a thread keeps changing.
    Server remote([](UA_Server *s) { addInt32Variable(s, kCounter, "counter"); });
    Server local([&g](UA_Server *s) {
        addInt32Variable(s, kMirror, "mirror");
        UA_VariableAttributes attr = UA_VariableAttributes_default;
        attr.accessLevel = UA_ACCESSLEVELMASK_READ;
        UA_DataSource source{readThrough, nullptr};
        EXPECT_EQ(UA_Server_addDataSourceVariableNode(
                      s, kThrough, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                      UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char *>("through")),
                      UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attr, source, &g, nullptr),
                  UA_STATUSCODE_GOOD);
    });
    g.local = local.handle();
    LoopedClient gateway(GetParam());
    g.client = gateway.handle();
    ASSERT_EQ(UA_Client_connect(g.client, remote.url().c_str()), UA_STATUSCODE_GOOD);
    gateway.startLoop();

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (UA_Int32 i = 1; !stop; ++i) {
            UA_Variant v;
            UA_Variant_setScalar(&v, &i, &UA_TYPES[UA_TYPES_INT32]);
            UA_Server_writeValue(remote.handle(), kCounter, v);
            std::this_thread::sleep_for(2ms);
        }
    });

    withinLimit("gateway", [&] {
        UA_CreateSubscriptionRequest sreq = UA_CreateSubscriptionRequest_default();
        sreq.requestedPublishingInterval = 5;
        UA_CreateSubscriptionResponse sresp = UA_Client_Subscriptions_create(g.client, sreq, nullptr, nullptr, nullptr);
        ASSERT_EQ(sresp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
        UA_MonitoredItemCreateRequest item = UA_MonitoredItemCreateRequest_default(kCounter);
        item.requestedParameters.samplingInterval = 1;
        UA_MonitoredItemCreateResult created = UA_Client_MonitoredItems_createDataChange(
            g.client, sresp.subscriptionId, UA_TIMESTAMPSTORETURN_BOTH, item, &g, onChange, nullptr);
        ASSERT_EQ(created.statusCode, UA_STATUSCODE_GOOD);
        UA_CreateSubscriptionResponse_clear(&sresp);

        // A reader of the local server: each read runs the data source, which reads through the client.
        UA_Client *reader = UA_Client_new();
        UA_ClientConfig *rc = UA_Client_getConfig(reader);
        if (rc->logging && !getenv("ZT_LOG")) rc->logging->log = quiet;
        ASSERT_EQ(UA_Client_connect(reader, local.url().c_str()), UA_STATUSCODE_GOOD);
        // Another thread takes the application lock and calls the client meanwhile.
        std::thread locker([&] {
            for (int i = 0; i < 100 && !stop; ++i) {
                std::lock_guard<std::mutex> lock(g.applicationLock);
                UA_DataValue dv = readValue(g.client, kCounter);
                EXPECT_EQ(dv.status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(dv.status);
                UA_DataValue_clear(&dv);
            }
        });
        for (int i = 0; i < 100; ++i) {
            UA_DataValue dv = readValue(reader, kThrough);
            EXPECT_EQ(dv.status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(dv.status);
            EXPECT_TRUE(dv.hasValue);
            UA_DataValue_clear(&dv);
        }
        locker.join();
        // Data changes kept coming through all of it.
        const int before = g.changes;
        for (int i = 0; i < 1000 && g.changes < before + 3; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_GE(g.changes, before + 3);
        UA_Client_disconnect(reader);
        UA_Client_delete(reader);
    });
    stop = true;
    writer.join();
    EXPECT_GE(g.throughReads, 100);
}

// A blocking call while another thread runs the loop through UA_Client_run_iterate is answered.
TEST_P(ClientThreads, BlockingCallBesideARunIterateThreadIsAnswered) {
    if (GetParam() == LoopKind::Asio && !asioAvailable()) GTEST_SKIP() << "built without Asio";
    Server remote([](UA_Server *s) { addInt32Variable(s, kCounter, "counter"); });
    LoopedClient client(GetParam());
    ASSERT_EQ(UA_Client_connect(client.handle(), remote.url().c_str()), UA_STATUSCODE_GOOD);
    std::atomic<bool> stop{false};
    std::thread iterating([&] {
        while (!stop) UA_Client_run_iterate(client.handle(), 20);
    });
    withinLimit("reads", [&] {
        for (int i = 0; i < 200; ++i) {
            UA_DataValue dv = readValue(client.handle(), kCounter);
            ASSERT_EQ(dv.status, UA_STATUSCODE_GOOD) << i << ": " << UA_StatusCode_name(dv.status);
            UA_DataValue_clear(&dv);
        }
    });
    stop = true;
    iterating.join();
}

// Deleting a client whose external loop two application threads run (Asio: both in the I/O context; the stack's
// loop: taking turns in its run), while another thread holds the client lock long enough that the loop's handlers
// of the client (housekeeping, answers arriving) wait for it too.
TEST_P(ClientThreads, DeleteWaitsForLoopHandlersThatWaitForTheLock) {
    if (GetParam() == LoopKind::Asio && !asioAvailable()) GTEST_SKIP() << "built without Asio";
    Server remote([](UA_Server *s) { addInt32Variable(s, kCounter, "counter"); });
    withinLimit("deletes", [&] {
        for (int round = 0; round < 200; ++round) {
            IoContext io;
            WorkGuard work(io.get_executor());
            UA_Client *client = externalLoopClient(GetParam() == LoopKind::Asio ? createAsioLoop(io) : nullptr);
            ASSERT_NE(client, nullptr);
            UA_EventLoop *el = UA_Client_getConfig(client)->eventLoop;
            ASSERT_EQ(UA_Client_connect(client, remote.url().c_str()), UA_STATUSCODE_GOOD);
            std::atomic<bool> running{true};
            auto runLoop = [&] {
                if (GetParam() == LoopKind::Asio) {
                    io.run();
                    return;
                }
                while (running)
                    if (el->run(el, 10) != UA_STATUSCODE_GOOD) std::this_thread::sleep_for(1ms); // the other's turn
            };
            std::thread runners[2] = {std::thread(runLoop), std::thread(runLoop)};
            UA_ReadValueId rvi;
            UA_ReadValueId_init(&rvi);
            rvi.nodeId = kCounter;
            rvi.attributeId = UA_ATTRIBUTEID_VALUE;
            UA_ReadRequest req;
            UA_ReadRequest_init(&req);
            req.nodesToRead = &rvi;
            req.nodesToReadSize = 1;
            std::promise<void> locked;
            std::thread holder([&] {
                UA_Client_lock(client);
                for (int i = 0; i < 4; ++i)
                    __UA_Client_AsyncService(client, &req, &UA_TYPES[UA_TYPES_READREQUEST], nullptr,
                                             &UA_TYPES[UA_TYPES_READRESPONSE], nullptr, nullptr);
                locked.set_value();
                std::this_thread::sleep_for(60ms); // past a housekeeping round; the answers arrive meanwhile
                UA_Client_unlock(client);
            });
            locked.get_future().wait();
            UA_Client_delete(client);
            holder.join();
            stopLoop(el);
            running = false;
            work.reset();
            io.stop();
            for (auto &t : runners) t.join();
            EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
        }
    });
}

// The delete waits for the loop's running handlers while the application's threads run the I/O context: it
// leaves the application's own work in that context (here eight busy chains of handlers) to those threads rather
// than run it on the deleting thread, which may hold what that work takes.
TEST(ClientAsioThreads, DeleteLeavesTheApplicationsWorkToItsThreads) {
    if (!asioAvailable()) GTEST_SKIP() << "built without Asio";
    Server remote([](UA_Server *s) { addInt32Variable(s, kCounter, "counter"); });
    std::atomic<std::thread::id> deleter{};
    std::atomic<int> onDeleter{0};
    std::atomic<int> runs{0};
    for (int round = 0; round < 20; ++round) {
        IoContext io;
        WorkGuard guard(io.get_executor());
        UA_Client *client = externalLoopClient(createAsioLoop(io));
        ASSERT_NE(client, nullptr);
        UA_EventLoop *el = UA_Client_getConfig(client)->eventLoop;
        ASSERT_EQ(UA_Client_connect(client, remote.url().c_str()), UA_STATUSCODE_GOOD);
        std::thread runners[2] = {std::thread([&] { io.run(); }), std::thread([&] { io.run(); })};
        std::atomic<bool> busy{true};
        std::function<void()> chain = [&] {
            if (deleter.load() == std::this_thread::get_id()) ++onDeleter;
            ++runs;
            std::this_thread::sleep_for(5ms);
            if (busy) post(io, chain);
        };
        for (int i = 0; i < 8; ++i) post(io, chain);
        const int before = runs.load();
        for (int i = 0; i < 500 && runs.load() < before + 8; ++i) std::this_thread::sleep_for(2ms);
        deleter = std::this_thread::get_id();
        UA_Client_delete(client);
        deleter = std::thread::id();
        busy = false;
        stopLoop(el);
        guard.reset();
        io.stop();
        for (auto &t : runners) t.join();
        EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
    }
    EXPECT_EQ(onDeleter.load(), 0) << "of " << runs.load() << " runs of the application's handlers";
}

// Reads the handles of a zenk client through its API, under the client lock, on a thread of its own until stopped.
// A callback of the library asks it for two more rounds: they come only when the client lock is free, and (under
// the thread checks) they meet the library's own writes of the handles, which must have been made under the lock.
class HandleReader {
public:
    explicit HandleReader(zenk::Client &client) : client_(client), thread_([this] { run(); }) {}
    ~HandleReader() {
        stop_ = true;
        thread_.join();
    }
    // Whether two more rounds ran while the caller waited (at most kReadLimit).
    bool readsBeside() const {
        const int start = rounds_.load();
        const auto end = std::chrono::steady_clock::now() + kReadLimit;
        while (rounds_.load() < start + 2)
            if (std::chrono::steady_clock::now() > end) return false;
            else std::this_thread::yield();
        return true;
    }

private:
    static constexpr auto kReadLimit = 5s;
    void run() {
        while (!stop_) {
            for (const auto &subscription : client_.subscriptions()) {
                (void)subscription->subscriptionId();
                (void)subscription->parameters();
                (void)subscription->handleState();
                for (const auto &item : subscription->monitoredItems()) {
                    (void)item->monitoredItemId();
                    (void)item->monitoringMode();
                    (void)item->handleState();
                }
            }
            ++rounds_;
        }
    }
    zenk::Client &client_;
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::thread thread_;
};

// Status and timed callbacks of zenk's handles run after the client lock is released, and the handles' state they
// report was changed under it: synchronous and asynchronous creation, mode changes and deletion, timers.
TEST(ClientHandleThreads, CallbacksRunWithoutTheLockAfterTheStateChangedUnderIt) {
    Server remote([](UA_Server *s) { addInt32Variable(s, kCounter, "counter"); });
    zenk::ClientConfig config;
    config.setLogger(zenk::detail::makeUaLogger(std::make_unique<zenk_server_test::QuietLogger>()));
    zenk::Client client(remote.url().c_str(), std::move(config));
    client.connect();
    HandleReader reader(client);

    const char *step = "";
    int called = 0;
    auto check = [&](const char *what) {
        ++called;
        EXPECT_TRUE(reader.readsBeside()) << step << ": the " << what << " ran under the client lock";
    };
    auto subscriptionStatus = [&](std::shared_ptr<zenk::Subscription>, zenk::HandleState) { check("status callback"); };
    auto itemStatus = [&](std::shared_ptr<zenk::MonitoredItem>, zenk::HandleState, zenk::MonitoringMode) {
        check("status callback");
    };
    auto ignoreValue = [](std::shared_ptr<zenk::DataChangeMonitoredItem>, const zenk::DataValue &) {};
    zenk::ReadValueId counter;
    UA_NodeId_copy(&kCounter, &counter.nodeId);
    counter.attributeId = UA_ATTRIBUTEID_VALUE;
    zenk::SubscriptionParameters parameters;
    parameters.publishingInterval = 50;

    std::shared_ptr<zenk::Subscription> sync, async;
    std::shared_ptr<zenk::DataChangeMonitoredItem> item, asyncItem;
    UA_UInt64 repeated = 0;
    const struct {
        const char *name;
        std::function<void()> start;
    } steps[] = {
        {"timed callback", [&] { client.addTimedCallback([&] { check("timed callback"); }, UA_DateTime_now()); }},
        {"repeated callback",
         [&] {
             repeated = client.addRepeatedCallback(
                 [&] {
                     if (repeated == 0) return;
                     client.removeCallback(std::exchange(repeated, 0));
                     check("repeated callback");
                 },
                 10);
         }},
        {"createSubscription", [&] { sync = client.createSubscription(parameters, true, subscriptionStatus); }},
        {"createSubscriptionAsync",
         [&] {
             client.createSubscriptionAsync(parameters, true, subscriptionStatus).then([&](auto r) {
                 async = r.value();
             });
         }},
        {"monitorDataChange",
         [&] {
             item = client.monitorDataChange(counter, zenk::DataChangeSettings(), UA_TIMESTAMPSTORETURN_BOTH,
                                             ignoreValue, sync, zenk::MonitoringMode::Reporting, itemStatus);
         }},
        {"monitorDataChangeAsync",
         [&] {
             client
                 .monitorDataChangeAsync(counter, zenk::DataChangeSettings(), UA_TIMESTAMPSTORETURN_BOTH, ignoreValue,
                                         async, zenk::MonitoringMode::Reporting, itemStatus)
                 .then([&](auto r) { asyncItem = r.value(); });
         }},
        {"setMonitoringMode", [&] { item->setMonitoringMode(zenk::MonitoringMode::Sampling); }},
        {"setMonitoringModeAsync",
         [&] { asyncItem->setMonitoringModeAsync(zenk::MonitoringMode::Sampling).then([](auto) {}); }},
        {"Subscription::setMonitoringMode",
         [&] {
             const std::vector<std::shared_ptr<zenk::MonitoredItem>> items{item};
             (void)sync->setMonitoringMode(zenk::MonitoringMode::Reporting, items);
         }},
        {"deleteMonitoredItem", [&] { item->deleteMonitoredItem(); }},
        {"deleteSubscriptionsAsync", [&] { async->deleteSubscriptionsAsync().then([](auto) {}); }},
        {"deleteSubscription", [&] { sync->deleteSubscription(); }},
    };
    for (const auto &s : steps) {
        step = s.name;
        const int before = called;
        s.start();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kHangLimitSeconds);
        while (called == before && std::chrono::steady_clock::now() < end) client.runIterate(10);
        ASSERT_GT(called, before) << step << ": no callback came";
    }
}

INSTANTIATE_TEST_SUITE_P(Loops, ClientThreads, ::testing::Values(LoopKind::Stack, LoopKind::Asio),
                         [](const auto &info) { return info.param == LoopKind::Stack ? "StackLoop" : "AsioLoop"; });

} // namespace

// Timed and repeated callbacks removed by another thread while the loop's thread is about to call them: the call
// finds the callback gone and runs nothing, and nothing reads the removed record (the address checks see it).
TEST(ClientHandleThreads, CallbacksRemovedBesideTheLoopAreNotCalledFromTheirRecords) {
    Server remote([](UA_Server *s) { addInt32Variable(s, kCounter, "counter"); });
    zenk::ClientConfig config;
    config.setLogger(zenk::detail::makeUaLogger(std::make_unique<zenk_server_test::QuietLogger>()));
    zenk::Client client(remote.url().c_str(), std::move(config));
    client.connect();
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::thread loop([&] {
        while (!stop) client.runIterate(1);
    });
    const auto end = std::chrono::steady_clock::now() + 3s;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        const UA_UInt64 repeated = client.addRepeatedCallback([&] { ++runs; }, 0.5);
        const UA_UInt64 timed = client.addTimedCallback([&] { ++runs; }, UA_DateTime_now());
        if (i % 2) std::this_thread::yield();
        client.removeCallback(repeated);
        client.removeCallback(timed);
    }
    stop = true;
    loop.join();
    SUCCEED() << runs.load() << " calls";
}
