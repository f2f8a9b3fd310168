// Our client against our server, each on an Asio event loop of the back end under test: connect,
// read, a burst of asynchronous reads, disconnect, and the server stopping in order; blocking calls
// while an application thread runs the client's I/O context too, and in the handlers it runs.
#include <zenk/asio_event_loop.hpp>
#include <zenk/client.hpp>

#include <ua/nodeids.h>
#include <ua/server.h>
#include <ua/server_config.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef ZENK_TEST_ASIO_BOOST
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
namespace backend = zenk::detail::boost_asio;
using IoContext = boost::asio::io_context;
using WorkGuard = boost::asio::executor_work_guard<IoContext::executor_type>;
static UA_EventLoop *createLoop(IoContext &io, const zenk::AsioEventLoopOptions &o) {
    return backend::createBoostAsioEventLoop(io, nullptr, o);
}
#else
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
namespace backend = zenk::detail::standalone_asio;
using IoContext = asio::io_context;
using WorkGuard = asio::executor_work_guard<IoContext::executor_type>;
static UA_EventLoop *createLoop(IoContext &io, const zenk::AsioEventLoopOptions &o) {
    return backend::createStandaloneAsioEventLoop(io, nullptr, o);
}
#endif

namespace {

using namespace zenk;

UA_UInt16 freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

void quiet(void *, UA_LogLevel, UA_LogCategory, const char *, va_list) {}

// The stack's server on an Asio loop of its own I/O context, iterated on a thread.
class AsioServer {
public:
    AsioServer() : port_(freePort()) {
        UA_ServerConfig config;
        std::memset(&config, 0, sizeof(config));
        AsioEventLoopOptions options;
        options.interrupts = true;
        config.eventLoop = createLoop(io_, options);
        EXPECT_NE(config.eventLoop, nullptr);
        EXPECT_EQ(UA_ServerConfig_setMinimal(&config, port_, nullptr), UA_STATUSCODE_GOOD);
        if (config.logging && !getenv("ZT_LOG")) config.logging->log = quiet;
        // Listen on loopback only.
        UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
        std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port_);
        config.serverUrls = static_cast<UA_String *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_STRING]));
        config.serverUrls[0] = UA_STRING_ALLOC(url.c_str());
        config.serverUrlsSize = 1;
        server_ = UA_Server_newWithConfig(&config);
        EXPECT_NE(server_, nullptr);
        EXPECT_EQ(UA_Server_run_startup(server_), UA_STATUSCODE_GOOD);
        thread_ = std::thread([this] {
            while (running_) UA_Server_run_iterate(server_, true);
        });
    }
    ~AsioServer() {
        running_ = false;
        UA_EventLoop *el = UA_Server_getConfig(server_)->eventLoop;
        el->cancel(el);
        thread_.join();
        EXPECT_EQ(UA_Server_run_shutdown(server_), UA_STATUSCODE_GOOD);
        EXPECT_EQ(UA_Server_delete(server_), UA_STATUSCODE_GOOD);
    }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

private:
    IoContext io_;
    UA_UInt16 port_;
    UA_Server *server_ = nullptr;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

TEST(AsioClientServer, ClientReadsFromServerBothOnAsioLoops) {
    AsioServer server;
    IoContext clientIo;
    ClientConfig config;
    UA_Logger *logger = config.handle()->logging;
    if (logger && !getenv("ZT_LOG")) logger->log = quiet;
    UA_EventLoop *el = createLoop(clientIo, AsioEventLoopOptions{});
    ASSERT_NE(el, nullptr);
    config.setEventLoop(el);
    Client client(server.url().c_str(), std::move(config));
    client.connect();
    const NodeId serverState(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE);
    EXPECT_EQ(client.readValue(serverState).scalar<UA_Int32>(), 0); // Running
    // Many reads in a row over the one connection.
    const NodeId currentTime(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
    for (int i = 0; i < 200; ++i) ASSERT_FALSE(client.readValue(currentTime).isEmpty());
    client.disconnect();
    // And again on the same loop.
    client.connect();
    EXPECT_EQ(client.readValue(serverState).scalar<UA_Int32>(), 0);
    client.disconnect();
}

// Runs `step` on a thread of its own. A step that does not return in time fails the test and ends
// the process: the hung thread cannot be joined, and the run must fail rather than hang.
template <class F>
void withinSeconds(int seconds, const char *what, F step) {
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread worker([&] {
        step();
        finished.set_value();
    });
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return within " << seconds << " s";
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
    worker.join();
}

// An application thread running an I/O context until the end of its scope.
class ApplicationThread {
public:
    explicit ApplicationThread(IoContext &io) : io_(io), work_(io.get_executor()) {}
    ~ApplicationThread() {
        work_.reset();
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }
    void start() {
        thread_ = std::thread([this] { io_.run(); });
    }

private:
    IoContext &io_;
    WorkGuard work_;
    std::thread thread_;
};

// Blocking calls while an application thread runs the client's I/O context as well, started before
// the connect or after it: the handlers that thread picks up must not wait for the blocking caller.
TEST(AsioClientServer, BlockingCallsWorkWhileAnApplicationThreadRunsTheIoContext) {
    struct Case {
        const char *name;
        bool threadBeforeConnect;
    };
    for (const Case &tc : {Case{"thread from the start", true}, Case{"thread started after the connect", false}}) {
        SCOPED_TRACE(tc.name);
        AsioServer server;
        IoContext clientIo;
        ApplicationThread application(clientIo); // outlives the client
        ClientConfig config;
        UA_Logger *logger = config.handle()->logging;
        if (logger && !getenv("ZT_LOG")) logger->log = quiet;
        UA_EventLoop *el = createLoop(clientIo, AsioEventLoopOptions{});
        ASSERT_NE(el, nullptr);
        config.setEventLoop(el);
        Client client(server.url().c_str(), std::move(config));
        if (tc.threadBeforeConnect) application.start();
        UA_StatusCode connected = UA_STATUSCODE_BADINTERNALERROR;
        withinSeconds(30, "connect", [&] {
            auto result = client.tryConnect();
            connected = result.hasError() ? result.error().status().code() : UA_STATUSCODE_GOOD;
        });
        if (connected != UA_STATUSCODE_GOOD) {
            ADD_FAILURE() << "connect: " << UA_StatusCode_name(connected);
            continue;
        }
        if (!tc.threadBeforeConnect) application.start();
        const NodeId currentTime(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
        int read = 0;
        withinSeconds(60, "200 blocking reads", [&] {
            try {
                for (; read < 200; ++read)
                    if (client.readValue(currentTime).isEmpty()) break;
            } catch (const std::exception &e) {
                ADD_FAILURE() << e.what();
            }
        });
        EXPECT_EQ(read, 200);
        withinSeconds(30, "disconnect", [&] { client.disconnect(); });
    }
}

// The client's log lines about blocking calls made in a callback of its loop.
std::mutex refusalsMutex;
int refusals = 0;

void countRefusals(void *, UA_LogLevel, UA_LogCategory, const char *msg, va_list) {
    if (std::strstr(msg, "Blocking call from inside a callback") == nullptr) return;
    std::lock_guard<std::mutex> lock(refusalsMutex);
    ++refusals;
}

// A blocking call made in a handler of the client's loop, which an application thread runs: a timer,
// the completion of an asynchronous read, or a timer while another thread's blocking call runs the
// loop (which then cannot run the answers of either call). It is answered at once, with a log line,
// instead of waiting out its time-out, with the status a blocking call made in a callback of the
// stack's own loop gets; the other thread's call is answered once the handler has returned.
TEST(AsioClientServer, ABlockingCallInALoopHandlerIsAnsweredAtOnce) {
    using Clock = std::chrono::steady_clock;
    const NodeId currentTime(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
    auto read = [&](Client &c) {
        auto r = c.tryReadValue(currentTime);
        return r.hasError() ? r.error().status().code() : UA_STATUSCODE_GOOD;
    };
    auto connect = [](Client &c) {
        auto r = c.tryConnect();
        return r.hasError() ? r.error().status().code() : UA_STATUSCODE_GOOD;
    };
    enum class Handler { Timer, AsyncReadCompletion };
    struct Case {
        const char *name;
        bool connectFirst;
        Handler handler;
        bool otherThreadReads; // a blocking read of the test thread runs the loop when the call is made
        std::function<UA_StatusCode(Client &)> call;
    };
    const std::vector<Case> cases = {
        {"read in a timer", true, Handler::Timer, false, read},
        {"connect in a timer", false, Handler::Timer, false, connect},
        // A completion runs outside the loop's handlers (in a delayed callback off the strand): answered.
        {"read in an asynchronous read's completion", true, Handler::AsyncReadCompletion, false, read},
        {"read in a timer while another thread's read runs the loop", true, Handler::Timer, true, read},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        AsioServer server;
        IoContext clientIo;
        ApplicationThread application(clientIo); // outlives the client
        ClientConfig config(clientIo, AsioEventLoopOptions{});
        config.setTimeout(10000);
        UA_Logger *logger = config.handle()->logging;
        ASSERT_NE(logger, nullptr);
        logger->log = countRefusals;
        UA_EventLoop *el = config.handle()->eventLoop;
        Client client(server.url().c_str(), std::move(config));
        if (tc.connectFirst) client.connect();
        {
            std::lock_guard<std::mutex> lock(refusalsMutex);
            refusals = 0;
        }
        application.start();
        struct InHandler {
            Client &client;
            const Case &tc;
            std::promise<void> entered;
            std::promise<std::pair<UA_StatusCode, Clock::duration>> result;
            void run() {
                if (tc.otherThreadReads) {
                    entered.set_value();
                    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the other read starts
                }
                const auto t0 = Clock::now();
                const UA_StatusCode status = tc.call(client);
                result.set_value({status, Clock::now() - t0});
            }
        } inHandler{client, tc, {}, {}};
        auto answered = inHandler.result.get_future();
        if (tc.handler == Handler::Timer) {
            auto onTimer = [](void *application, void *) { static_cast<InHandler *>(application)->run(); };
            ASSERT_EQ(el->addTimer(el, onTimer, &inHandler, nullptr, 0.0, nullptr, UA_TIMERPOLICY_ONCE, nullptr),
                      UA_STATUSCODE_GOOD);
        } else {
            UA_ReadValueId item;
            UA_ReadValueId_init(&item);
            item.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
            item.attributeId = UA_ATTRIBUTEID_VALUE;
            UA_ReadRequest request;
            UA_ReadRequest_init(&request);
            request.nodesToRead = &item;
            request.nodesToReadSize = 1;
            auto onRead = [](UA_Client *, void *userdata, UA_UInt32, void *) {
                static_cast<InHandler *>(userdata)->run();
            };
            ASSERT_EQ(__UA_Client_AsyncService(client.handle(), &request, &UA_TYPES[UA_TYPES_READREQUEST], onRead,
                                               &UA_TYPES[UA_TYPES_READRESPONSE], &inHandler, nullptr),
                      UA_STATUSCODE_GOOD);
        }
        UA_StatusCode otherRead = UA_STATUSCODE_GOOD;
        if (tc.otherThreadReads) {
            inHandler.entered.get_future().wait();
            withinSeconds(30, "the other thread's read", [&] { otherRead = read(client); });
        }
        if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the call in the handler did not return within 30 s";
            std::fflush(nullptr);
            std::_Exit(EXIT_FAILURE);
        }
        const auto [status, took] = answered.get();
        const bool inLoopHandler = tc.handler == Handler::Timer;
        EXPECT_EQ(status, inLoopHandler ? UA_STATUSCODE_BADINTERNALERROR : UA_STATUSCODE_GOOD)
            << UA_StatusCode_name(status);
        EXPECT_LT(took, std::chrono::seconds(5)); // a hang check: the time-out is 10 s
        EXPECT_EQ(otherRead, UA_STATUSCODE_GOOD) << UA_StatusCode_name(otherRead);
        std::lock_guard<std::mutex> lock(refusalsMutex);
        EXPECT_EQ(refusals, inLoopHandler ? 1 : 0);
    }
}

// Two threads making blocking calls on one client at once: one runs the loop for both.
TEST(AsioClientServer, TwoThreadsMakeBlockingCallsAtOnce) {
    AsioServer server;
    IoContext clientIo;
    ClientConfig config;
    UA_Logger *logger = config.handle()->logging;
    if (logger && !getenv("ZT_LOG")) logger->log = quiet;
    UA_EventLoop *el = createLoop(clientIo, AsioEventLoopOptions{});
    ASSERT_NE(el, nullptr);
    config.setEventLoop(el);
    Client client(server.url().c_str(), std::move(config));
    client.connect();
    const NodeId currentTime(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME);
    std::atomic<int> read{0};
    auto reads = [&] {
        try {
            for (int i = 0; i < 100; ++i)
                if (!client.readValue(currentTime).isEmpty()) ++read;
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
    };
    withinSeconds(60, "two threads' blocking reads", [&] {
        std::thread other(reads);
        reads();
        other.join();
    });
    EXPECT_EQ(read.load(), 200);
    client.disconnect();
}

} // namespace
