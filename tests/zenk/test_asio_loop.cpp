// The Asio event loop beyond the stack's own loop tests: its creator, signals, and the faults its
// managers must not have (an empty datagram ending a socket, a full descriptor table ending a
// listener, an unbounded send queue, name lookups under the loop's lock or in its handlers,
// descriptors inherited by child processes, a late completion reaching a freed loop).
#include <zenk/asio_event_loop.hpp>

#include <ua/client.h>
#include <ua/server.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net_test_util.hpp"

#ifdef ZENK_TEST_ASIO_BOOST
#include <boost/asio/io_context.hpp>
#else
#include <asio/io_context.hpp>
#endif

// Set by a test to run inside every name lookup of the process.
static std::function<void()> gLookupHook;

// Name lookups of the process come here first (the executable's definition wins over the C library's).
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
    using Fn = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (gLookupHook) gLookupHook();
    return real(node, service, hints, res);
}

// Defined in asio_loop_shim.cpp: the process's I/O context and the back end's creator.
namespace zenk_test_asio {
#ifdef ZENK_TEST_ASIO_BOOST
namespace backend = zenk::detail::boost_asio;
using IoContext = boost::asio::io_context;
#else
namespace backend = zenk::detail::standalone_asio;
using IoContext = asio::io_context;
#endif
IoContext &ioContext();
UA_EventLoop *createLoop(IoContext &io, const zenk::AsioEventLoopOptions &o);
} // namespace zenk_test_asio

namespace {

using namespace nettest;
using zenk_test_asio::ioContext;

std::string nameOf(const UA_EventSource *es) {
    return std::string(reinterpret_cast<const char *>(es->name.data), es->name.length);
}

// A started loop of the back end with the requested sources.
struct AsioLoop {
    explicit AsioLoop(zenk::AsioEventLoopOptions o) {
        el = zenk_test_asio::createLoop(ioContext(), o);
        EXPECT_NE(el, nullptr);
        if (el) EXPECT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    }
    ~AsioLoop() {
        if (!el) return;
        el->stop(el);
        EXPECT_TRUE(runUntil(el, [&] { return el->state == UA_EVENTLOOPSTATE_STOPPED; }));
        EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
    }
    template <class T>
    T *source(UA_EventSourceType type, const char *name) {
        for (UA_EventSource *es = el->eventSources; es; es = es->next)
            if (es->eventSourceType == type && nameOf(es) == name) return reinterpret_cast<T *>(es);
        return nullptr;
    }
    UA_ConnectionManager *tcp() {
        return source<UA_ConnectionManager>(UA_EVENTSOURCETYPE_CONNECTIONMANAGER, "asio tcp connection manager");
    }
    UA_ConnectionManager *udp() {
        return source<UA_ConnectionManager>(UA_EVENTSOURCETYPE_CONNECTIONMANAGER, "asio udp connection manager");
    }
    UA_InterruptManager *interrupts() {
        return source<UA_InterruptManager>(UA_EVENTSOURCETYPE_INTERRUPTMANAGER, "Asio interrupt manager");
    }
    UA_EventLoop *el = nullptr;
};

zenk::AsioEventLoopOptions allSources() {
    zenk::AsioEventLoopOptions o;
    o.tcp = o.udp = o.interrupts = true;
    return o;
}

UA_StatusCode open(UA_ConnectionManager *cm, const Params &p, Recorder &rec) {
    return cm->openConnection(cm, p.get(), &rec, nullptr, Recorder::callback);
}

UA_UInt16 listenLoopback(UA_ConnectionManager *cm, Recorder &rec) {
    Params p;
    p.u16("port", 0).flag("listen", true).str("address", "127.0.0.1");
    EXPECT_EQ(open(cm, p, rec), UA_STATUSCODE_GOOD);
    return static_cast<UA_UInt16>(std::stoi(rec.events.back().params.at("listen-port")));
}

int rawSocket(int type, UA_UInt16 port, bool connectIt) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connectIt) EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    return fd;
}

// ---- creation ----------------------------------------------------------------------------------

TEST(AsioLoop, CreatorRegistersTheRequestedSourcesInterruptsFirst) {
    struct Case {
        const char *name;
        zenk::AsioEventLoopOptions options;
        std::vector<std::string> sources;
    };
    zenk::AsioEventLoopOptions none;
    none.tcp = false;
    zenk::AsioEventLoopOptions tcpOnly;
    const std::vector<Case> cases = {
        {"none", none, {}},
        {"tcp", tcpOnly, {"asio tcp connection manager"}},
        {"all", allSources(), {"Asio interrupt manager", "asio udp connection manager", "asio tcp connection manager"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UA_EventLoop *el = zenk_test_asio::createLoop(ioContext(), c.options);
        ASSERT_NE(el, nullptr);
        std::vector<std::string> names;
        for (UA_EventSource *es = el->eventSources; es; es = es->next) {
            names.push_back(nameOf(es));
            EXPECT_EQ(es->state, UA_EVENTSOURCESTATE_STOPPED);
        }
        EXPECT_EQ(names, c.sources);
        ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
        for (UA_EventSource *es = el->eventSources; es; es = es->next)
            EXPECT_EQ(es->state, UA_EVENTSOURCESTATE_STARTED);
        el->stop(el);
        EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPED); // nothing open: stopped at once
        EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
    }
}

// A timer armed on a loop that is freed leaves a completion in the I/O context; running it later
// must not touch the freed loop (shows under a sanitizer or as a crash).
TEST(AsioLoop, CompletionsQueuedWhenTheLoopIsFreedDoNothing) {
    int calls = 0;
    for (int i = 0; i < 3; ++i) {
        zenk::AsioEventLoopOptions o = allSources();
        UA_EventLoop *el = zenk_test_asio::createLoop(ioContext(), o);
        ASSERT_NE(el, nullptr);
        UA_UInt64 id = 0;
        auto count = [](void *application, void *) { ++*static_cast<int *>(application); };
        ASSERT_EQ(el->addTimer(el, count, &calls, nullptr, 0.0, nullptr, UA_TIMERPOLICY_ONCE, &id), UA_STATUSCODE_GOOD);
        ASSERT_EQ(el->free(el), UA_STATUSCODE_GOOD);
        ioContext().restart();
        ioContext().poll();
    }
    EXPECT_EQ(calls, 0);
}

// ---- run -----------------------------------------------------------------------------------------

TEST(AsioLoop, RunWithoutWorkWaitsInsteadOfSpinning) {
    AsioLoop loop(allSources());
    loop.el->run(loop.el, 0); // whatever earlier tests left in the shared I/O context
    auto t0 = std::chrono::steady_clock::now();
    int rounds = 0;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(300)) {
        EXPECT_EQ(loop.el->run(loop.el, 100), UA_STATUSCODE_GOOD);
        ++rounds;
    }
    EXPECT_LE(rounds, 6); // about three rounds of 100 ms; a spinning run makes thousands
}

// ---- interrupts ----------------------------------------------------------------------------------

struct SignalCalls {
    std::vector<uintptr_t> handles;
    bool emptyInfo = true;
    std::function<void(UA_InterruptManager *, uintptr_t)> hook;
};

void onSignal(UA_InterruptManager *im, uintptr_t handle, void *context, const UA_KeyValueMap *info) {
    auto *calls = static_cast<SignalCalls *>(context);
    calls->handles.push_back(handle);
    calls->emptyInfo = calls->emptyInfo && info && info->mapSize == 0;
    if (calls->hook) calls->hook(im, handle);
}

TEST(AsioInterrupts, SignalsReachTheCallbackOnTheLoop) {
    SignalCalls calls;
    {
        zenk::AsioEventLoopOptions o = allSources();
        UA_EventLoop *el = zenk_test_asio::createLoop(ioContext(), o);
        ASSERT_NE(el, nullptr);
        UA_InterruptManager *im = nullptr;
        for (UA_EventSource *es = el->eventSources; es; es = es->next)
            if (es->eventSourceType == UA_EVENTSOURCETYPE_INTERRUPTMANAGER)
                im = reinterpret_cast<UA_InterruptManager *>(es);
        ASSERT_NE(im, nullptr);
        // Registered before the start: armed by it.
        ASSERT_EQ(im->registerInterrupt(im, SIGUSR1, nullptr, onSignal, &calls), UA_STATUSCODE_GOOD);
        ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
        ASSERT_EQ(raise(SIGUSR1), 0);
        ASSERT_TRUE(runUntil(el, [&] { return calls.handles.size() == 1; }));
        // Two signals while the callback runs: each gets its own call, one after the other.
        calls.hook = [&](UA_InterruptManager *, uintptr_t) {
            if (calls.handles.size() == 2) {
                raise(SIGUSR1);
                raise(SIGUSR1);
            }
        };
        ASSERT_EQ(raise(SIGUSR1), 0);
        ASSERT_TRUE(runUntil(el, [&] { return calls.handles.size() >= 3; }));
        calls.hook = nullptr;
        EXPECT_EQ(calls.handles[0], static_cast<uintptr_t>(SIGUSR1));
        EXPECT_TRUE(calls.emptyInfo);
        // A stop disarms it; the loop stops once the cancelled wait has completed.
        el->stop(el);
        ASSERT_TRUE(runUntil(el, [&] { return el->state == UA_EVENTLOOPSTATE_STOPPED; }));
        EXPECT_EQ(im->eventSource.state, UA_EVENTSOURCESTATE_STOPPED);
        EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
    }
}

// ---- UDP -----------------------------------------------------------------------------------------

TEST(AsioUdp, AnEmptyDatagramDoesNotCloseTheSocket) {
    Recorder rec; // outlives the loop, whose stop still reports to it
    AsioLoop loop(allSources());
    Params p;
    p.u16("port", 0).flag("listen", true).str("address", "127.0.0.1");
    ASSERT_EQ(open(loop.udp(), p, rec), UA_STATUSCODE_GOOD);
    ASSERT_EQ(rec.events.size(), 1u);
    // A second receiver on a port known here, and a sender to it.
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    const UA_UInt16 port = ntohs(a.sin_port);
    ::close(s);
    Params q;
    q.u16("port", port).flag("listen", true).str("address", "127.0.0.1");
    ASSERT_EQ(open(loop.udp(), q, rec), UA_STATUSCODE_GOOD);
    int probe = rawSocket(SOCK_DGRAM, port, true);
    const uintptr_t id = rec.events.back().id;
    ASSERT_EQ(::send(probe, "", 0, 0), 0);
    ASSERT_EQ(::send(probe, "after", 5, 0), 5);
    ASSERT_TRUE(runUntil(loop.el, [&] { return rec.received(id) == "after"; }));
    EXPECT_EQ(rec.count(id, UA_CONNECTIONSTATE_CLOSING), 0u);
    ::close(probe);
}

// Datagrams handed over faster than the loop sends them stop at the queue's bound (16 MiB) with
// BadOutOfMemory instead of growing memory; once the loop has sent the queue, datagrams are taken again.
TEST(AsioUdp, TheSendQueueIsBounded) {
    Recorder rec; // outlives the loop, whose stop still reports to it
    AsioLoop loop(allSources());
    int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); // a receiver nobody reads
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    ::getsockname(sink, reinterpret_cast<sockaddr *>(&a), &len);
    Params p;
    p.u16("port", ntohs(a.sin_port)).str("address", "127.0.0.1");
    ASSERT_EQ(open(loop.udp(), p, rec), UA_STATUSCODE_GOOD);
    ASSERT_FALSE(rec.events.empty());
    const uintptr_t tx = rec.events.back().id;
    UA_ConnectionManager *cm = loop.udp();
    constexpr std::size_t kDatagram = 60000, kBound = 16u * 1024u * 1024u;
    auto sendOne = [&](std::size_t size) {
        UA_ByteString buf = UA_BYTESTRING_NULL;
        if (cm->allocNetworkBuffer(cm, tx, &buf, size) != UA_STATUSCODE_GOOD) return UA_STATUSCODE_BADINTERNALERROR;
        std::memset(buf.data, 'd', buf.length);
        return cm->sendWithConnection(cm, tx, &UA_KEYVALUEMAP_NULL, &buf);
    };
    std::size_t taken = 0;
    UA_StatusCode last = UA_STATUSCODE_GOOD;
    // The loop does not run meanwhile, so nothing leaves the queue.
    while (last == UA_STATUSCODE_GOOD && taken * kDatagram <= 2 * kBound)
        if ((last = sendOne(kDatagram)) == UA_STATUSCODE_GOOD) ++taken;
    EXPECT_EQ(last, UA_STATUSCODE_BADOUTOFMEMORY);
    EXPECT_LE(taken * kDatagram, kBound);
    EXPECT_GT((taken + 1) * kDatagram, kBound);
    for (int i = 0; i < 20; ++i) loop.el->run(loop.el, 20);
    EXPECT_EQ(sendOne(kDatagram), UA_STATUSCODE_GOOD);
    EXPECT_EQ(rec.count(tx, UA_CONNECTIONSTATE_CLOSING), 0u);
    ::close(sink);
}

// A datagram receiver on the loopback address that a name lookup of "localhost" gives first.
int localhostReceiver(UA_UInt16 &port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo("localhost", "0", &hints, &found) != 0 || !found) return -1;
    sockaddr_storage a{};
    std::memcpy(&a, found->ai_addr, found->ai_addrlen);
    socklen_t len = found->ai_addrlen;
    const int family = found->ai_family;
    ::freeaddrinfo(found);
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port
                                    : reinterpret_cast<sockaddr_in *>(&a)->sin_port);
    return fd;
}

// A UDP socket to or on a host name, opened in a handler of the loop (as a callback of the stack
// would): the name is looked up in the background, so that while the lookup stalls, another handler
// of the loop, which an application thread runs, still runs. A datagram sent before the name is found
// goes out after; a name that is not found closes the socket after the call has returned.
TEST(AsioUdp, ANameLookupLetsTheLoopsHandlersRun) {
    struct Case {
        const char *name;
        const char *host;
        bool listen;
        bool found;
    };
    const std::vector<Case> cases = {
        {"send to a name", "localhost", false, true},
        {"send to an unknown name", "nonexistent.invalid", false, false},
        {"listen on an unknown name", "nonexistent.invalid", true, false},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.name);
        UA_UInt16 port = 0;
        const int sink = localhostReceiver(port);
        ASSERT_GE(sink, 0);
        Recorder rec; // outlives the loop, whose stop still reports to it
        AsioLoop loop(allSources());
        struct Open {
            UA_ConnectionManager *cm;
            const Case &tc;
            UA_UInt16 port;
            Recorder &rec;
            UA_StatusCode opened = UA_STATUSCODE_BADINTERNALERROR;
            UA_StatusCode sent = UA_STATUSCODE_BADINTERNALERROR;
            std::atomic<bool> done{false};
        } open{loop.udp(), tc, port, rec};
        auto inHandler = [](void *application, void *) {
            auto &o = *static_cast<Open *>(application);
            Params p;
            p.u16("port", o.tc.listen ? 0 : o.port).str("address", o.tc.host);
            if (o.tc.listen) p.flag("listen", true);
            o.opened = o.cm->openConnection(o.cm, p.get(), &o.rec, nullptr, Recorder::callback);
            if (!o.tc.listen && !o.rec.events.empty()) {
                UA_ByteString buf = UA_BYTESTRING_NULL;
                const uintptr_t id = o.rec.events.back().id;
                if (o.cm->allocNetworkBuffer(o.cm, id, &buf, 6) == UA_STATUSCODE_GOOD) {
                    std::memcpy(buf.data, "queued", 6);
                    o.sent = o.cm->sendWithConnection(o.cm, id, &UA_KEYVALUEMAP_NULL, &buf);
                }
            }
            o.done = true;
        };
        std::atomic<int> timerRuns{0}, lookups{0}, ranDuringLookup{0};
        gLookupHook = [&] {
            const int before = timerRuns;
            UA_UInt64 timer = 0;
            loop.el->addTimer(
                loop.el, [](void *runs, void *) { ++*static_cast<std::atomic<int> *>(runs); }, &timerRuns, nullptr, 0.0,
                nullptr, UA_TIMERPOLICY_ONCE, &timer);
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (timerRuns == before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (timerRuns != before) ++ranDuringLookup;
            ++lookups;
        };
        std::atomic<bool> stopApplication{false};
        std::thread application([&] {
            while (!stopApplication)
                if (ioContext().run_for(std::chrono::milliseconds(20)) == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ASSERT_EQ(loop.el->addTimer(loop.el, inHandler, &open, nullptr, 0.0, nullptr, UA_TIMERPOLICY_ONCE, nullptr),
                  UA_STATUSCODE_GOOD);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((!open.done || lookups == 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stopApplication = true;
        application.join();
        gLookupHook = nullptr;
        EXPECT_EQ(open.opened, UA_STATUSCODE_GOOD) << UA_StatusCode_name(open.opened);
        EXPECT_EQ(lookups.load(), 1);
        EXPECT_EQ(ranDuringLookup.load(), lookups.load());
        ASSERT_FALSE(rec.events.empty());
        const uintptr_t id = rec.events.front().id;
        EXPECT_EQ(rec.events.front().state, UA_CONNECTIONSTATE_OPENING);
        if (tc.found) {
            EXPECT_EQ(open.sent, UA_STATUSCODE_GOOD);
            char got[16] = {};
            ssize_t n = -1;
            EXPECT_TRUE(runUntil(loop.el, [&] { return (n = ::recv(sink, got, sizeof(got), MSG_DONTWAIT)) >= 0; }));
            EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), "queued");
            EXPECT_EQ(rec.count(id, UA_CONNECTIONSTATE_ESTABLISHED), 1u);
        } else {
            EXPECT_TRUE(runUntil(loop.el, [&] { return rec.count(id, UA_CONNECTIONSTATE_CLOSING) == 1; }));
            EXPECT_EQ(rec.count(id, UA_CONNECTIONSTATE_ESTABLISHED), 0u);
        }
        ::close(sink);
    }
}

// ---- TCP -----------------------------------------------------------------------------------------

// Out of descriptors, a listener waits and accepts again later instead of closing.
TEST(AsioTcp, AListenerSurvivesAFullDescriptorTable) {
    Recorder rec; // outlives the loop, whose stop still reports to it
    AsioLoop loop(allSources());
    UA_UInt16 port = listenLoopback(loop.tcp(), rec);
    const uintptr_t listener = rec.events.back().id;
    int client = rawSocket(SOCK_STREAM, port, true); // completes in the backlog, not yet accepted

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = ::dup(0); // the lowest free descriptor: every one above it is free as well
    ::close(highest);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int i = 0; i < 5; ++i) loop.el->run(loop.el, 50);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(rec.count(listener, UA_CONNECTIONSTATE_CLOSING), 0u);
    EXPECT_EQ(rec.events.size(), 1u); // nothing accepted meanwhile

    ASSERT_TRUE(runUntil(loop.el, [&] { return rec.events.size() == 2; }));
    EXPECT_EQ(rec.events.back().state, UA_CONNECTIONSTATE_ESTABLISHED);
    EXPECT_EQ(rec.events.back().params.at("remote-address"), "127.0.0.1");
    ::close(client);
}

// A peer that sends without reading the answers: the server stops reading once its queue for the
// peer is full, so the peer's writes block instead of the server's memory growing.
// Echoes what a connection receives, keeping only counts.
struct Echo {
    size_t received = 0;
    UA_UInt16 port = 0;
    static void callback(UA_ConnectionManager *cm, uintptr_t id, void *application, void **, UA_ConnectionState state,
                         const UA_KeyValueMap *params, UA_ByteString msg) {
        auto *self = static_cast<Echo *>(application);
        if (const UA_Variant *v = UA_KeyValueMap_get(params, key("listen-port")))
            self->port = *static_cast<UA_UInt16 *>(v->data);
        if (state != UA_CONNECTIONSTATE_ESTABLISHED || msg.length == 0) return;
        self->received += msg.length;
        UA_ByteString echo;
        if (cm->allocNetworkBuffer(cm, id, &echo, msg.length) != UA_STATUSCODE_GOOD) return;
        std::memcpy(echo.data, msg.data, msg.length);
        cm->sendWithConnection(cm, id, nullptr, &echo);
    }
};

TEST(AsioTcp, APeerThatDoesNotReadCannotGrowTheSendQueueWithoutBound) {
    Echo echo;
    AsioLoop loop(allSources());
    Params l;
    l.u16("port", 0).flag("listen", true).str("address", "127.0.0.1");
    ASSERT_EQ(loop.tcp()->openConnection(loop.tcp(), l.get(), &echo, nullptr, Echo::callback), UA_STATUSCODE_GOOD);
    const UA_UInt16 port = echo.port;
    int peer = rawSocket(SOCK_STREAM, port, true);
    timeval timeout{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    constexpr size_t kTotal = 96u * 1024u * 1024u;
    std::atomic<bool> done{false};
    std::atomic<size_t> sent{0};
    std::thread writer([&] {
        std::vector<char> chunk(64 * 1024, 'x');
        while (sent < kTotal) {
            ssize_t n = ::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break; // blocked for a second: the server stopped reading
            sent += static_cast<size_t>(n);
        }
        done = true;
    });
    EXPECT_TRUE(runUntil(
        loop.el, [&] { return done.load(); }, 60.0));
    writer.join();
    EXPECT_LT(sent.load(), kTotal);
    EXPECT_LT(echo.received, 48u * 1024u * 1024u);
    ::close(peer);
}

// A peer that takes the connection but reads nothing: what a connection queues stays bounded, outgoing and
// accepted alike; the connection closes instead.
TEST(AsioTcp, EveryConnectionsSendQueueIsBounded) {
    struct Case {
        const char *name;
        bool accepted;
    };
    for (const Case c : {Case{"outgoing", false}, Case{"accepted", true}}) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        AsioLoop loop(allSources());
        UA_ConnectionManager *cm = loop.tcp();
        int listener = -1, peer = -1;
        uintptr_t id = 0;
        if (c.accepted) {
            const UA_UInt16 port = listenLoopback(cm, rec);
            peer = rawSocket(SOCK_STREAM, port, true);
            ASSERT_TRUE(runUntil(loop.el, [&] {
                for (const auto &e : rec.events)
                    if (e.state == UA_CONNECTIONSTATE_ESTABLISHED && e.params.count("remote-address")) return true;
                return false;
            }));
            for (const auto &e : rec.events)
                if (e.params.count("remote-address")) id = e.id;
        } else {
            listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
            ASSERT_EQ(::listen(listener, 1), 0);
            socklen_t len = sizeof(a);
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
            Params p;
            p.u16("port", ntohs(a.sin_port)).str("address", "127.0.0.1");
            ASSERT_EQ(open(cm, p, rec), UA_STATUSCODE_GOOD);
            ASSERT_TRUE(runUntil(loop.el, [&] { return rec.countState(UA_CONNECTIONSTATE_ESTABLISHED) == 1; }));
            id = rec.events.back().id;
        }
        constexpr size_t kChunk = 1024u * 1024u;
        constexpr size_t kTotal = 160u * kChunk;
        size_t queued = 0;
        UA_StatusCode res = UA_STATUSCODE_GOOD;
        while (queued < kTotal) {
            UA_ByteString buf;
            ASSERT_EQ(cm->allocNetworkBuffer(cm, id, &buf, kChunk), UA_STATUSCODE_GOOD);
            std::memset(buf.data, 'x', kChunk);
            res = cm->sendWithConnection(cm, id, nullptr, &buf);
            if (res != UA_STATUSCODE_GOOD) break;
            queued += kChunk;
            loop.el->run(loop.el, 0);
        }
        EXPECT_EQ(res, UA_STATUSCODE_BADCONNECTIONCLOSED);
        EXPECT_LT(queued, kTotal);
        if (res != UA_STATUSCODE_GOOD)
            EXPECT_TRUE(runUntil(loop.el, [&] { return rec.count(id, UA_CONNECTIONSTATE_CLOSING) == 1; }));
        if (listener >= 0) ::close(listener);
        if (peer >= 0) ::close(peer);
    }
}

// Host names of a listener are looked up without the loop's lock: another thread takes it meanwhile.
TEST(AsioTcp, NameLookupsDoNotHoldTheLoopsLock) {
    Recorder rec; // outlives the loop, whose stop still reports to it
    AsioLoop loop(allSources());
    std::atomic<int> lookups{0}, lockedMeanwhile{0};
    std::vector<std::thread> others;
    gLookupHook = [&] {
        ++lookups;
        auto got = std::make_shared<std::atomic<bool>>(false);
        others.emplace_back([&, got] {
            loop.el->lock(loop.el);
            *got = true;
            loop.el->unlock(loop.el);
        });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!*got && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (*got) ++lockedMeanwhile;
    };
    Params l;
    l.u16("port", 0).flag("listen", true).str("address", "nonexistent.invalid");
    open(loop.tcp(), l, rec);
    gLookupHook = nullptr;
    for (std::thread &t : others) t.join();
    EXPECT_GE(lookups.load(), 1);
    EXPECT_EQ(lockedMeanwhile.load(), lookups.load());
}

// The stack's server on the loop holds the loop's lock while it starts: the host names of its URLs are looked
// up before that (while another thread can take the lock), "localhost" not at all, and it listens on each.
TEST(AsioTcp, AServerLooksUpItsListenNamesOutsideTheLoopsLock) {
    UA_ServerConfig config;
    std::memset(&config, 0, sizeof(config));
    zenk::AsioEventLoopOptions options;
    options.interrupts = true;
    config.eventLoop = zenk_test_asio::createLoop(ioContext(), options);
    ASSERT_NE(config.eventLoop, nullptr);
    UA_UInt16 port = 0;
    { // a port the kernel picks on the IPv4 loopback, given back at once
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        ::close(probe);
    }
    ASSERT_EQ(UA_ServerConfig_setMinimal(&config, port, nullptr), UA_STATUSCODE_GOOD);
    config.logging->log = [](void *, UA_LogLevel, UA_LogCategory, const char *, va_list) {};
    std::vector<std::string> urls = {"opc.tcp://localhost:" + std::to_string(port)};
    // The machine's own name, where it resolves, is looked up for real.
    char name[256] = {};
    addrinfo *found = nullptr;
    if (::gethostname(name, sizeof(name) - 1) == 0 && ::getaddrinfo(name, nullptr, nullptr, &found) == 0) {
        ::freeaddrinfo(found);
        urls.push_back("opc.tcp://" + std::string(name) + ":" + std::to_string(port));
    }
    UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config.serverUrls = static_cast<UA_String *>(UA_Array_new(urls.size(), &UA_TYPES[UA_TYPES_STRING]));
    for (size_t i = 0; i < urls.size(); i++) config.serverUrls[i] = UA_STRING_ALLOC(urls[i].c_str());
    config.serverUrlsSize = urls.size();
    config.tcpReuseAddr = true; // the machine's name may be a loopback address as well
    UA_Server *server = UA_Server_newWithConfig(&config);
    ASSERT_NE(server, nullptr);
    UA_EventLoop *el = UA_Server_getConfig(server)->eventLoop;
    std::atomic<int> lookups{0}, lockedMeanwhile{0};
    std::vector<std::thread> others; // joined once the start has let go of the lock
    gLookupHook = [&] {
        ++lookups;
        auto got = std::make_shared<std::atomic<bool>>(false);
        others.emplace_back([el, got] {
            el->lock(el);
            *got = true;
            el->unlock(el);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!*got && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (*got) ++lockedMeanwhile;
    };
    const UA_StatusCode started = UA_Server_run_startup(server);
    gLookupHook = nullptr;
    for (std::thread &t : others) t.join();
    EXPECT_EQ(started, UA_STATUSCODE_GOOD);
    EXPECT_EQ(lockedMeanwhile.load(), lookups.load()) << lookups.load() << " lookups, some under the loop's lock";
    EXPECT_EQ(lookups.load(), urls.size() > 1 ? 1 : 0);
    // Both loopbacks accept a connection.
    for (const auto &[family, address] : {std::pair<int, const char *>{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}}) {
        SCOPED_TRACE(address);
        int fd = ::socket(family, SOCK_STREAM, 0);
        sockaddr_storage a{};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto *v4 = reinterpret_cast<sockaddr_in *>(&a);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            inet_pton(AF_INET, address, &v4->sin_addr);
            len = sizeof(*v4);
        } else {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(&a);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            inet_pton(AF_INET6, address, &v6->sin6_addr);
            len = sizeof(*v6);
        }
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&a), len), 0) << std::strerror(errno);
        ::close(fd);
    }
    UA_Server_run_shutdown(server);
    UA_Server_delete(server);
}

void quiet(void *, UA_LogLevel, UA_LogCategory, const char *, va_list) {}

// A client connecting to a host name holds its lock, and with it the loop's, while it opens the
// connection: the lookup must not happen there. While it stalls, a handler of the loop that an
// application thread runs still runs.
TEST(AsioTcp, AClientsNameLookupLetsTheLoopsHandlersRun) {
    Recorder server;
    AsioLoop loop(allSources());
    const UA_UInt16 port = listenLoopback(loop.tcp(), server);
    std::atomic<bool> stopApplication{false};
    std::thread application([&] {
        while (!stopApplication)
            if (ioContext().run_for(std::chrono::milliseconds(20)) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::atomic<int> timerRuns{0}, lookups{0}, ranDuringLookup{0};
    gLookupHook = [&] {
        const int before = timerRuns;
        UA_UInt64 timer = 0;
        loop.el->addTimer(
            loop.el, [](void *runs, void *) { ++*static_cast<std::atomic<int> *>(runs); }, &timerRuns, nullptr, 0.0,
            nullptr, UA_TIMERPOLICY_ONCE, &timer);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (timerRuns == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (timerRuns != before) ++ranDuringLookup;
        ++lookups;
    };
    UA_ClientConfig config;
    std::memset(&config, 0, sizeof(config));
    config.eventLoop = loop.el;
    config.externalEventLoop = true;
    ASSERT_EQ(UA_ClientConfig_setDefault(&config), UA_STATUSCODE_GOOD);
    if (config.logging) config.logging->log = quiet;
    UA_Client *client = UA_Client_newWithConfig(&config);
    ASSERT_NE(client, nullptr);
    const std::string url = "opc.tcp://localhost:" + std::to_string(port);
    EXPECT_EQ(UA_Client_connectAsync(client, url.c_str()), UA_STATUSCODE_GOOD);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lookups == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    UA_Client_delete(client);
    stopApplication = true;
    application.join();
    gLookupHook = nullptr;
    EXPECT_EQ(lookups.load(), 1);
    EXPECT_EQ(ranDuringLookup.load(), lookups.load());
}

// Every socket of the process is closed on exec: none leaks into a child process.
TEST(AsioSockets, EverySocketIsCloseOnExec) {
    Recorder server, client, udp;
    AsioLoop loop(allSources());
    UA_UInt16 port = listenLoopback(loop.tcp(), server);
    Params c;
    c.u16("port", port).str("address", "127.0.0.1");
    ASSERT_EQ(open(loop.tcp(), c, client), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(
        loop.el, [&] { return client.countState(UA_CONNECTIONSTATE_ESTABLISHED) == 1 && server.events.size() == 2; }));
    Params r;
    r.u16("port", 0).flag("listen", true).str("address", "127.0.0.1");
    ASSERT_EQ(open(loop.udp(), r, udp), UA_STATUSCODE_GOOD);
    Params s;
    s.u16("port", 9).str("address", "127.0.0.1");
    ASSERT_EQ(open(loop.udp(), s, udp), UA_STATUSCODE_GOOD);

    int sockets = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd == ::dirfd(dir)) continue;
        char target[256] = {};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (::readlink(link.c_str(), target, sizeof(target) - 1) <= 0) continue;
        if (std::string(target).rfind("socket:", 0) != 0) continue;
        ++sockets;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    ::closedir(dir);
    EXPECT_GE(sockets, 5);
}

} // namespace
