// The epoll loop's TCP connection manager over loopback: listening, connecting, data both ways,
// closing with exactly one CLOSING callback, parameter checks and stopping with open connections.
#include <ua/eventloop.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net_test_util.hpp"

namespace {
// Counts from process start and is never reset, so a test reads it before and after the step it
// measures and compares the difference. It is atomic because one test also sends from a second
// thread.
std::atomic<size_t> socketWrites{0}; // send and sendmsg calls of the process
} // namespace

// Writes to sockets are counted on their way to the C library's.
extern "C" ssize_t send(int fd, const void *buffer, size_t length, int flags) {
    using Real = ssize_t (*)(int, const void *, size_t, int);
    // This definition takes the place of the C library's for callers in the process, so the real
    // function has to be looked up. RTLD_NEXT searches the objects after this one; a plain call to
    // send here would end up in this function again and recurse without end. The static local is
    // initialised once, also when two threads arrive together.
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "send"));
    socketWrites.fetch_add(1, std::memory_order_relaxed);
    return real(fd, buffer, length, flags);
}

// Counted along with send because gathered data can leave through either call. Bytes written with
// write or writev would not show up in the count.
extern "C" ssize_t sendmsg(int fd, const struct msghdr *message, int flags) {
    using Real = ssize_t (*)(int, const struct msghdr *, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendmsg"));
    socketWrites.fetch_add(1, std::memory_order_relaxed);
    return real(fd, message, flags);
}

namespace {

using namespace nettest;

// Shared setup for the tests below: the helpers open connections through the manager and read ids
// and ports back from what the recorders noted. A test that opens its listener by hand has to set
// the listener member itself if it uses it.
class Tcp : public LoopWithManager {
protected:
    Tcp() : LoopWithManager(UA_ConnectionManager_new_POSIX_TCP, "tcp") {}
    // A Recorder added to this class has to join this list once a test sets a hook on it. Several
    // hooks capture ids, strings and descriptors of the test body by reference, and those are gone
    // when the body has returned.
    void beforeStop() override {
        for (Recorder *r : {&rec, &server, &client, &again})
            r->hook = nullptr; // hooks may capture the test body's locals
    }

    // Listens on 127.0.0.1 with a system-chosen port; returns that port.
    UA_UInt16 listenLoopback(Recorder &rec, void *context = nullptr) {
        // Port 0 leaves the choice to the system, and the real port comes back as text in the
        // listen-port parameter of the event. That event is already there when open returns, so no
        // loop run is needed. The recorder passed in must be empty, as exactly one event is
        // expected. The id goes to the listener member for later checks.
        Params p;
        p.u16("port", 0).flag("listen", true).str("address", "127.0.0.1");
        EXPECT_EQ(open(p, rec, context), UA_STATUSCODE_GOOD);
        EXPECT_EQ(rec.events.size(), 1u);
        listener = rec.events.back().id;
        return static_cast<UA_UInt16>(std::stoi(rec.events.back().params.at("listen-port")));
    }

    // Only starts a connection: the returned id belongs to one that is still OPENING, and the
    // caller has to run the loop until it is ESTABLISHED or CLOSING. The id is taken from the
    // event, since the call itself gives back just a status. The recorder may hold earlier events,
    // which is why the size is compared with the one before.
    uintptr_t connect(Recorder &rec, UA_UInt16 port, const char *address = "127.0.0.1") {
        Params p;
        p.u16("port", port).str("address", address);
        size_t before = rec.events.size();
        EXPECT_EQ(open(p, rec), UA_STATUSCODE_GOOD);
        // OPENING is reported before openConnection returns.
        EXPECT_EQ(rec.events.size(), before + 1);
        EXPECT_EQ(rec.events.back().state, UA_CONNECTIONSTATE_OPENING);
        return rec.events.back().id;
    }

    // Connects a client to a listener of the same manager; both ends established.
    void connectPair(Recorder &server, Recorder &client, uintptr_t &serverSide, uintptr_t &clientSide) {
        // The ids go out through references because ASSERT_TRUE needs a function that returns
        // void. A failed assertion leaves only this helper, and serverSide then keeps the value
        // the caller gave it.
        UA_UInt16 port = listenLoopback(server);
        clientSide = connect(client, port);
        // Both ends run in the same loop, and the client's connect and the server's accept are
        // reported separately, so the wait covers both. The server's first event is the listener,
        // the second the accepted connection.
        ASSERT_TRUE(runUntil(el, [&] {
            return client.count(clientSide, UA_CONNECTIONSTATE_ESTABLISHED) == 1 && server.events.size() >= 2;
        }));
        const ConnEvent &accepted = server.events.back();
        EXPECT_EQ(accepted.state, UA_CONNECTIONSTATE_ESTABLISHED);
        EXPECT_EQ(accepted.params.at("remote-address"), "127.0.0.1");
        serverSide = accepted.id;
    }

    // A plain socket that accepted a connection of the manager's client (clientSide); -1 on failure.
    int plainPeer(uintptr_t &clientSide) {
        // The other end is an ordinary blocking socket outside the manager, so a test decides
        // itself when it reads and writes, even from inside a callback while the loop stands
        // still.
        const int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listenFd < 0) return -1;
        // Zeroing also sets sin_port to 0, so bind picks a free port, and getsockname then
        // overwrites the structure with the port chosen.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(sa);
        int peer = -1;
        if (::bind(listenFd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0 && ::listen(listenFd, 1) == 0 &&
            ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&sa), &length) == 0) {
            // The backlog lets the kernel finish the handshake before accept is called. The client
            // can therefore become established first, and the accept that follows finds a waiting
            // connection instead of blocking the thread that runs the loop.
            clientSide = connect(client, ntohs(sa.sin_port));
            if (runUntil(el, [&] { return client.count(clientSide, UA_CONNECTIONSTATE_ESTABLISHED) == 1; }))
                peer = ::accept(listenFd, nullptr, nullptr);
        }
        ::close(listenFd);
        // The caller owns this descriptor and closes it. Closing the listening socket above does
        // not touch a connection already accepted from it.
        return peer;
    }

    // Declared before the loop is freed in TearDown, so late callbacks still find them.
    Recorder rec, server, client, again;
    uintptr_t listener = 0;
};

// Fills a string with bytes that depend on position and seed, so lost, repeated or swapped pieces
// show up in a comparison. The same seed gives the same text on every run. Seed 1 makes x
// 1103527590, which shifted right by 16 is 0x41C6, so the first byte is 0xC6. The unsigned
// arithmetic wraps by definition, and the higher bits are used because the low bits of such a
// generator repeat after a short period.
std::string pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed;
    for (auto &c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// Binds as well as creating the socket, because a system can offer AF_INET6 without having ::1
// configured. The port stays 0, so the probe cannot collide with a port in use.
bool ipv6LoopbackWorks() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
    ::close(fd);
    return ok;
}

TEST_F(Tcp, ListenOnLocalhostCoversBothLoopbackFamilies) {
    Params p;
    p.u16("port", 0).flag("listen", true).str("address", "localhost");
    ASSERT_EQ(open(p, rec), UA_STATUSCODE_GOOD);
    // Without a usable ::1 only the IPv4 listener can exist, so the number of events follows the
    // machine the test runs on.
    const size_t expected = ipv6LoopbackWorks() ? 2 : 1;
    ASSERT_EQ(rec.events.size(), expected);
    for (auto &e : rec.events) {
        EXPECT_EQ(e.state, UA_CONNECTIONSTATE_ESTABLISHED);
        EXPECT_EQ(e.params.at("listen-address"), "localhost");
        EXPECT_NE(e.params.at("listen-port"), "0");
    }
    // Both listeners accept: connect to each family on its own port.
    const char *addresses[] = {"::1", "127.0.0.1"};
    for (size_t i = 0; i < expected; ++i) {
        UA_UInt16 port = static_cast<UA_UInt16>(std::stoi(rec.events[i].params.at("listen-port")));
        uintptr_t id = connect(client, port, expected == 2 ? addresses[i] : "127.0.0.1");
        ASSERT_TRUE(runUntil(el, [&] { return client.count(id, UA_CONNECTIONSTATE_ESTABLISHED) == 1; }));
    }
    // One event for each listener and one for the connection it accepted: four with both families,
    // two with IPv4 alone.
    ASSERT_TRUE(runUntil(el, [&] { return rec.events.size() == 2 * expected; }));
}

TEST_F(Tcp, WildcardListenOpensIPv6ThenIPv4) {
    if (!ipv6LoopbackWorks()) GTEST_SKIP() << "no IPv6 on this machine";
    Params p;
    p.u16("port", 0).flag("listen", true);
    ASSERT_EQ(open(p, rec), UA_STATUSCODE_GOOD);
    ASSERT_EQ(rec.events.size(), 2u);
    EXPECT_EQ(rec.events[0].params.at("listen-address"), "::");
    EXPECT_EQ(rec.events[1].params.at("listen-address"), "0.0.0.0");
    // Ids are handed out in rising order, so the smaller one confirms that the IPv6 listener was
    // opened first.
    EXPECT_LT(rec.events[0].id, rec.events[1].id);
}

TEST_F(Tcp, LargeBuffersBothWaysThenCloseFromTheClient) {
    uintptr_t serverSide = 0, clientSide = 0;
    connectPair(server, client, serverSide, clientSide);

    // Several buffers each way, larger than the socket buffers: partial writes and queueing.
    const std::string up = pattern(6 * 1024 * 1024, 1), down = pattern(5 * 1024 * 1024 + 17, 2);
    // The loop does not run between these calls. Each of the six sends has to return GOOD although
    // the peer has read nothing yet, so what the socket does not take must be kept by the manager.
    for (size_t off = 0; off < up.size(); off += 1024 * 1024)
        ASSERT_EQ(sendText(cm, clientSide, up.substr(off, 1024 * 1024)), UA_STATUSCODE_GOOD);
    // The last piece is shorter: 5 MiB + 17 bytes go out as 2 MiB, 2 MiB and 1 MiB + 17, as substr
    // stops at the end of the string.
    for (size_t off = 0; off < down.size(); off += 2 * 1024 * 1024)
        ASSERT_EQ(sendText(cm, serverSide, down.substr(off, 2 * 1024 * 1024)), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] {
        return server.received(serverSide).size() >= up.size() && client.received(clientSide).size() >= down.size();
    }));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, several megabytes
    // each, on a mismatch.
    EXPECT_TRUE(server.received(serverSide) == up);
    EXPECT_TRUE(client.received(clientSide) == down);

    // The client closes: each end gets exactly one CLOSING, never from inside closeConnection.
    ASSERT_EQ(cm->closeConnection(cm, clientSide), UA_STATUSCODE_GOOD);
    // closeConnection has only marked the end at this point; the callback comes from a later run
    // of the loop.
    EXPECT_EQ(client.count(clientSide, UA_CONNECTIONSTATE_CLOSING), 0u);
    ASSERT_TRUE(runUntil(el, [&] {
        return client.count(clientSide, UA_CONNECTIONSTATE_CLOSING) == 1 &&
               server.count(serverSide, UA_CONNECTIONSTATE_CLOSING) == 1;
    }));
    // The wait above ends as soon as each side has one CLOSING. These extra runs give a second one
    // the chance to appear before the counts are checked again.
    for (int i = 0; i < 5; ++i) el->run(el, 10);
    EXPECT_EQ(client.count(clientSide, UA_CONNECTIONSTATE_CLOSING), 1u);
    EXPECT_EQ(server.count(serverSide, UA_CONNECTIONSTATE_CLOSING), 1u);
    EXPECT_EQ(client.events.back().state, UA_CONNECTIONSTATE_CLOSING);
    // Once CLOSING has been reported the id is gone, for the side that closed as well as for its
    // peer, and both calls answer BADNOTFOUND.
    EXPECT_EQ(cm->closeConnection(cm, clientSide), UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(sendText(cm, serverSide, "late"), UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(server.count(listener, UA_CONNECTIONSTATE_CLOSING), 0u); // the listener is untouched
}

TEST_F(Tcp, CloseFromTheServerSideAndFromInsideTheDataCallback) {
    uintptr_t serverSide = 0, clientSide = 0;
    connectPair(server, client, serverSide, clientSide);
    // The server closes as soon as data arrives; closing twice is fine.
    server.hook = [&](UA_ConnectionManager *m, uintptr_t id, void **, UA_ConnectionState st, const UA_ByteString &msg) {
        // ESTABLISHED is the state both for the callback that announces a connection and for those
        // that carry data. Only the message length tells them apart, so the hook has to test it.
        if (id == serverSide && st == UA_CONNECTIONSTATE_ESTABLISHED && msg.length > 0) {
            EXPECT_EQ(m->closeConnection(m, id), UA_STATUSCODE_GOOD);
            EXPECT_EQ(m->closeConnection(m, id), UA_STATUSCODE_GOOD);
            // Still registered until the removal: a send is accepted and dropped.
            EXPECT_EQ(sendText(m, id, "dropped"), UA_STATUSCODE_GOOD);
        }
    };
    ASSERT_EQ(sendText(cm, clientSide, "hello"), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] {
        return server.count(serverSide, UA_CONNECTIONSTATE_CLOSING) == 1 &&
               client.count(clientSide, UA_CONNECTIONSTATE_CLOSING) == 1;
    }));
    for (int i = 0; i < 5; ++i) el->run(el, 10);
    EXPECT_EQ(server.count(serverSide, UA_CONNECTIONSTATE_CLOSING), 1u);
    EXPECT_EQ(client.count(clientSide, UA_CONNECTIONSTATE_CLOSING), 1u);
    // The send after the close returned GOOD, so only the client's empty input shows that its
    // bytes were discarded.
    EXPECT_EQ(client.received(clientSide), ""); // the dropped bytes never went out
}

// Answers sent from inside the data callback are held until it returns and then written together; a close
// from the same callback still lets the answers before it go out, in order.
TEST_F(Tcp, AnswersFromInsideTheDataCallbackGoOutBeforeAClose) {
    uintptr_t serverSide = 0, clientSide = 0;
    connectPair(server, client, serverSide, clientSide);
    server.hook = [&](UA_ConnectionManager *m, uintptr_t id, void **, UA_ConnectionState st, const UA_ByteString &msg) {
        if (id != serverSide || st != UA_CONNECTIONSTATE_ESTABLISHED || msg.length == 0) return;
        const std::string text(reinterpret_cast<const char *>(msg.data), msg.length);
        // Three separate sends in one callback, 4 + 4 + 5 bytes, which makes the 13 the wait below
        // looks for.
        for (const char *part : {"one,", "two,", "three"}) EXPECT_EQ(sendText(m, id, part), UA_STATUSCODE_GOOD);
        if (text == "bye") EXPECT_EQ(m->closeConnection(m, id), UA_STATUSCODE_GOOD);
    };
    ASSERT_EQ(sendText(cm, clientSide, "hello"), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] { return client.received(clientSide).size() >= 13; }));
    EXPECT_EQ(client.received(clientSide), "one,two,three");
    ASSERT_EQ(sendText(cm, clientSide, "bye"), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] { return client.count(clientSide, UA_CONNECTIONSTATE_CLOSING) == 1; }));
    // The recorder keeps what arrived earlier, so the answer to bye follows the first one: 13
    // bytes and another 13. All of the second answer has to be there although the close was
    // requested in the same callback.
    EXPECT_EQ(client.received(clientSide), "one,two,threeone,two,three");
}

// On a connection we opened, a request sent from inside the data callback is written before the callback
// returns (a client's next request overlaps the handling of the answer before it).
TEST_F(Tcp, RequestsFromInsideAClientsDataCallbackGoOutAtOnce) {
    uintptr_t clientSide = 0;
    const int peer = plainPeer(clientSide);
    ASSERT_GE(peer, 0);
    std::string seenInside;
    client.hook = [&](UA_ConnectionManager *m, uintptr_t id, void **, UA_ConnectionState st, const UA_ByteString &msg) {
        if (id != clientSide || st != UA_CONNECTIONSTATE_ESTABLISHED || msg.length == 0) return;
        EXPECT_EQ(sendText(m, id, "next"), UA_STATUSCODE_GOOD);
        // The loop cannot do anything while this callback runs, so bytes readable here must have
        // been written by sendText itself. Were they held back until the callback returns, poll
        // would give up after a second and seenInside would stay empty, which fails the check at
        // the end instead of hanging the test.
        pollfd readable{peer, POLLIN, 0};
        if (::poll(&readable, 1, 1000) != 1) return;
        char buffer[16];
        const ssize_t n = ::recv(peer, buffer, sizeof(buffer), 0);
        if (n > 0) seenInside.assign(buffer, static_cast<std::size_t>(n));
    };
    ASSERT_EQ(::send(peer, "answer", 6, 0), 6);
    ASSERT_TRUE(runUntil(el, [&] { return client.received(clientSide) == "answer"; }));
    EXPECT_EQ(seenInside, "next");
    ::close(peer);
}

// What the data callback sends after that first request is gathered: the whole lot leaves in two writes, in
// order.
TEST_F(Tcp, FurtherRequestsFromInsideAClientsDataCallbackLeaveInOneWrite) {
    uintptr_t clientSide = 0;
    const int peer = plainPeer(clientSide);
    ASSERT_GE(peer, 0);
    // The first part is written on its own at once, and the other four wait for the callback to
    // return and leave together. That makes the two writes counted at the end.
    const std::vector<std::string> parts{"first;", "one,", "two,", "three,", "four"};
    std::string expected;
    for (const std::string &p : parts) expected += p;
    client.hook = [&](UA_ConnectionManager *m, uintptr_t id, void **, UA_ConnectionState st, const UA_ByteString &msg) {
        if (id != clientSide || st != UA_CONNECTIONSTATE_ESTABLISHED || msg.length == 0) return;
        for (const std::string &p : parts) EXPECT_EQ(sendText(m, id, p), UA_STATUSCODE_GOOD);
    };
    ASSERT_EQ(::send(peer, "answer", 6, 0), 6);
    // Read after the peer's own send, which passes through the counting function too, and before
    // the loop runs, so the difference holds just the client's writes.
    const size_t writesBefore = socketWrites.load();
    std::string seen;
    ASSERT_TRUE(runUntil(el, [&] {
        char buffer[64];
        // This runs between steps of the loop on the same thread. A blocking recv would keep the
        // loop from ever sending the data waited for, hence MSG_DONTWAIT; the -1 it gives when
        // nothing has arrived is skipped by the test on n.
        const ssize_t n = ::recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
        return seen.size() >= expected.size();
    }));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(socketWrites.load() - writesBefore, 2u);
    ::close(peer);
}

TEST_F(Tcp, AcceptedConnectionsStartWithTheListenersContext) {
    int marker = 0;
    server.hook = [&](UA_ConnectionManager *, uintptr_t id, void **context, UA_ConnectionState st,
                      const UA_ByteString &) {
        if (id == listener && st == UA_CONNECTIONSTATE_ESTABLISHED)
            *context = &marker; // set on the listener; accepted connections inherit it
    };
    UA_UInt16 port = 0;
    {
        Params p;
        p.u16("port", 0).flag("listen", true).str("address", "127.0.0.1");
        // Set before the call because the hook already runs inside openConnection, when the id
        // cannot yet be read from an event. The hook would otherwise not recognise the listener
        // and never set the context.
        listener = 1; // the first id of this manager
        ASSERT_EQ(open(p, server), UA_STATUSCODE_GOOD);
        port = static_cast<UA_UInt16>(std::stoi(server.events.back().params.at("listen-port")));
    }
    connect(client, port);
    ASSERT_TRUE(runUntil(el, [&] { return server.events.size() == 2; }));
    // The hook changes the context only for the listener's id, so the marker on the accepted
    // connection can have come only from the listener.
    EXPECT_EQ(server.events.back().context, &marker);
}

TEST_F(Tcp, ConnectToAClosedPortFails) {
    // A bound socket that does not listen: its port refuses connections.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Keeping the port bound stops another process from listening on it during the test, so the
    // refusal does not depend on luck.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    socklen_t len = sizeof(sa);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);

    uintptr_t id = connect(client, ntohs(sa.sin_port));
    // The call itself succeeds and reports OPENING, as the connect helper checks. The refusal
    // arrives later through the loop, as a CLOSING with no ESTABLISHED before it.
    ASSERT_TRUE(runUntil(el, [&] { return client.count(id, UA_CONNECTIONSTATE_CLOSING) == 1; }));
    EXPECT_EQ(client.count(id, UA_CONNECTIONSTATE_ESTABLISHED), 0u);
    EXPECT_EQ(client.events.size(), 2u); // OPENING, CLOSING
    ::close(fd);
}

// A host that is not found: refused by the call (a lookup inside it) or closed without being established
// (a lookup in the background).
TEST_F(Tcp, ConnectToAnUnknownHostFails) {
    Params p;
    // The top-level domain invalid is reserved and never resolves, so the lookup fails on a
    // machine with a network as well as on one without.
    p.u16("port", 4840).str("address", "nonexistent.invalid");
    const UA_StatusCode res = open(p, client);
    if (res == UA_STATUSCODE_GOOD) {
        ASSERT_TRUE(runUntil(el, [&] { return client.countState(UA_CONNECTIONSTATE_CLOSING) == 1; }));
        EXPECT_EQ(client.countState(UA_CONNECTIONSTATE_ESTABLISHED), 0u);
    } else {
        EXPECT_EQ(res, UA_STATUSCODE_BADINTERNALERROR);
        EXPECT_TRUE(client.events.empty());
    }
}

TEST_F(Tcp, ClosingWhileOpeningStartsNoConnect) {
    UA_UInt16 port = listenLoopback(server);
    client.hook = [&](UA_ConnectionManager *m, uintptr_t id, void **, UA_ConnectionState st, const UA_ByteString &) {
        // Runs inside openConnection, as OPENING is reported before that returns. The call must
        // still give GOOD, and the only further event is CLOSING.
        if (st == UA_CONNECTIONSTATE_OPENING) m->closeConnection(m, id);
    };
    uintptr_t id = connect(client, port);
    ASSERT_TRUE(runUntil(el, [&] { return client.count(id, UA_CONNECTIONSTATE_CLOSING) == 1; }));
    for (int i = 0; i < 5; ++i) el->run(el, 10);
    EXPECT_EQ(client.count(id, UA_CONNECTIONSTATE_ESTABLISHED), 0u);
    // The single event is the listener's own. An accepted connection would have added a second
    // during the extra runs above.
    EXPECT_EQ(server.events.size(), 1u); // nothing was accepted
}

TEST_F(Tcp, OpenConnectionChecksItsParameters) {
    // Each row has a label, a function that fills the parameters and the expected status. Missing
    // or wrongly typed parameters give BADINVALIDARGUMENT, while well-formed ones that fail at
    // binding give BADINTERNALERROR. The rows with validate return GOOD and open nothing.
    expectOpenResults({
        {"no port", [](Params &p) { p.str("address", "127.0.0.1"); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"no port, listening", [](Params &p) { p.flag("listen", true); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"port of another type", [](Params &p) { p.u32("port", 4840).str("address", "127.0.0.1"); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"connect without address", [](Params &p) { p.u16("port", 4840); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"connect to an empty address", [](Params &p) { p.u16("port", 4840).str("address", ""); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"connect to an address array", [](Params &p) { p.u16("port", 4840).strings("address", {"127.0.0.1"}); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"listen on an address of another type",
         [](Params &p) { p.u16("port", 0).flag("listen", true).i32("address", 1); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"listen where nothing can be bound",
         [](Params &p) { p.u16("port", 0).flag("listen", true).str("address", "nonexistent.invalid"); },
         UA_STATUSCODE_BADINTERNALERROR},
        {"validate a listener", [](Params &p) { p.u16("port", 0).flag("listen", true).flag("validate", true); },
         UA_STATUSCODE_GOOD},
        {"validate a connection",
         [](Params &p) { p.u16("port", 9).str("address", "127.0.0.1").flag("validate", true); }, UA_STATUSCODE_GOOD},
    }, rec);
    EXPECT_TRUE(rec.events.empty()); // none of them reported anything
    // Calls the manager directly, because the open helper always supplies parameters and a
    // callback, and here one of the two is null.
    EXPECT_EQ(cm->openConnection(cm, nullptr, &rec, nullptr, Recorder::callback), UA_STATUSCODE_BADINVALIDARGUMENT);
    Params p;
    p.u16("port", 0).flag("listen", true).str("address", "127.0.0.1");
    EXPECT_EQ(cm->openConnection(cm, p.get(), &rec, nullptr, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    // Validation used no id: the first real listener gets id 1.
    ASSERT_EQ(open(p, rec), UA_STATUSCODE_GOOD);
    EXPECT_EQ(rec.events.back().id, 1u);
}

TEST_F(Tcp, UnknownIdsAndBuffers) {
    UA_ByteString buf = bufferOf(cm, 42, "abc");
    EXPECT_EQ(cm->sendWithConnection(cm, 42, nullptr, &buf), UA_STATUSCODE_BADNOTFOUND);
    // The manager takes the buffer even when the send fails and resets the caller's string, so the
    // caller must not free it after an error.
    EXPECT_EQ(buf.length, 0u); // taken over all the same
    EXPECT_EQ(buf.data, nullptr);
    EXPECT_EQ(cm->sendWithConnection(cm, 42, nullptr, nullptr), UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(cm->closeConnection(cm, 42), UA_STATUSCODE_BADNOTFOUND);
    UA_ByteString empty;
    EXPECT_EQ(cm->allocNetworkBuffer(cm, 42, &empty, 0), UA_STATUSCODE_GOOD);
    EXPECT_EQ(empty.length, 0u);
    cm->freeNetworkBuffer(cm, 42, &empty);

    // A listener's id is no connection to send on; closing it ends only the listener.
    listenLoopback(rec);
    EXPECT_EQ(sendText(cm, listener, "x"), UA_STATUSCODE_BADNOTFOUND);
    // Both calls succeed because the listener stays registered until the loop has reported its
    // CLOSING. Only after that does the same id give BADNOTFOUND.
    EXPECT_EQ(cm->closeConnection(cm, listener), UA_STATUSCODE_GOOD);
    EXPECT_EQ(cm->closeConnection(cm, listener), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] { return rec.count(listener, UA_CONNECTIONSTATE_CLOSING) == 1; }));
    EXPECT_EQ(cm->closeConnection(cm, listener), UA_STATUSCODE_BADNOTFOUND);
}

TEST_F(Tcp, StopWithOpenConnectionsClosesEverythingOnce) {
    uintptr_t serverSide = 0, clientSide = 0;
    connectPair(server, client, serverSide, clientSide);
    ASSERT_EQ(sendText(cm, clientSide, "pending"), UA_STATUSCODE_GOOD);
    // Only begins the stop. The loop has to go on running to report each CLOSING and to reach
    // STOPPED, which is why no callback has been counted yet just below.
    el->stop(el);
    EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPING);
    EXPECT_EQ(cm->eventSource.state, UA_EVENTSOURCESTATE_STOPPING);
    EXPECT_EQ(server.countState(UA_CONNECTIONSTATE_CLOSING) + client.countState(UA_CONNECTIONSTATE_CLOSING), 0u);
    // New connections are refused while stopping.
    Params p;
    p.u16("port", 0).flag("listen", true);
    EXPECT_EQ(open(p, server), UA_STATUSCODE_BADINVALIDARGUMENT);
    ASSERT_TRUE(runUntil(el, [&] { return el->state == UA_EVENTLOOPSTATE_STOPPED; }));
    EXPECT_EQ(cm->eventSource.state, UA_EVENTSOURCESTATE_STOPPED);
    EXPECT_EQ(server.count(listener, UA_CONNECTIONSTATE_CLOSING), 1u);
    EXPECT_EQ(server.count(serverSide, UA_CONNECTIONSTATE_CLOSING), 1u);
    EXPECT_EQ(client.count(clientSide, UA_CONNECTIONSTATE_CLOSING), 1u);
    EXPECT_EQ(cm->closeConnection(cm, clientSide), UA_STATUSCODE_BADNOTFOUND);

    // Started again, the manager works and its ids go on counting.
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    Params q;
    q.u16("port", 0).flag("listen", true).str("address", "127.0.0.1");
    ASSERT_EQ(open(q, again), UA_STATUSCODE_GOOD);
    // Ids are not reused after a restart, so an id kept from before cannot reach a new connection
    // by accident. The separate recorder keeps the new listener's event apart from the old ones.
    EXPECT_GT(again.events.back().id, clientSide);
}

TEST_F(Tcp, ReceiveBufferSizeIsBounded) {
    el->stop(el);
    ASSERT_TRUE(runUntil(el, [&] { return el->state == UA_EVENTLOOPSTATE_STOPPED; }));
    // One value below the permitted range and one above it. The size is checked in start, which
    // fails and leaves the loop STOPPED, so the next value can be tried without further cleanup.
    for (UA_UInt32 bad : {0u, 64u * 1024u * 1024u}) {
        UA_UInt32 v = bad;
        UA_KeyValueMap_setScalar(&cm->eventSource.params, key("recv-bufsize"), &v, &UA_TYPES[UA_TYPES_UINT32]);
        EXPECT_EQ(el->start(el), UA_STATUSCODE_BADINVALIDARGUMENT);
        EXPECT_EQ(el->state, UA_EVENTLOOPSTATE_STOPPED);
    }
    // A small buffer splits what arrives into pieces of at most that size.
    UA_UInt32 small = 16;
    UA_KeyValueMap_setScalar(&cm->eventSource.params, key("recv-bufsize"), &small, &UA_TYPES[UA_TYPES_UINT32]);
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    uintptr_t serverSide = 0, clientSide = 0;
    connectPair(server, client, serverSide, clientSide);
    const std::string text = pattern(1000, 3);
    ASSERT_EQ(sendText(cm, clientSide, text), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] { return server.received(serverSide).size() == text.size(); }));
    EXPECT_EQ(server.received(serverSide), text);
    // 1000 bytes in pieces of at most 16 need 63 data callbacks or more, since 62 of them carry
    // only 992. Events without data have size 0 and pass as well.
    for (auto &e : server.events) EXPECT_LE(e.data.size(), 16u);
}

TEST_F(Tcp, ReuseLetsAListenerRebindOverClosedConnections) {
    // A listener with "reuse" whose connection the server closed first (leaving it in TIME_WAIT).
    Params p;
    p.u16("port", 0).flag("listen", true).flag("reuse", true).str("address", "127.0.0.1");
    ASSERT_EQ(open(p, server), UA_STATUSCODE_GOOD);
    listener = server.events.back().id;
    const UA_UInt16 port = static_cast<UA_UInt16>(std::stoi(server.events.back().params.at("listen-port")));
    uintptr_t clientSide = connect(client, port);
    ASSERT_TRUE(runUntil(el, [&] { return server.events.size() == 2; }));
    const uintptr_t serverSide = server.events.back().id;
    // The server has to close first, because TCP leaves TIME_WAIT on the side that does. Closed
    // from the client, the listener's port would not be held by it.
    ASSERT_EQ(cm->closeConnection(cm, serverSide), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] { return client.count(clientSide, UA_CONNECTIONSTATE_CLOSING) == 1; }));
    ASSERT_EQ(cm->closeConnection(cm, listener), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] { return server.count(listener, UA_CONNECTIONSTATE_CLOSING) == 1; }));

    Params without, with;
    without.u16("port", port).flag("listen", true).str("address", "127.0.0.1");
    with.u16("port", port).flag("listen", true).flag("reuse", true).str("address", "127.0.0.1");
    // The refused attempt comes first. After the successful one a live listener would occupy the
    // port, and this failure would no longer say anything about TIME_WAIT.
    EXPECT_EQ(open(without, again), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(open(with, again), UA_STATUSCODE_GOOD);
    EXPECT_EQ(again.events.back().params.at("listen-port"), std::to_string(port));
}

TEST_F(Tcp, SendsFromAnotherThreadWhileTheLoopRuns) {
    uintptr_t serverSide = 0, clientSide = 0;
    connectPair(server, client, serverSide, clientSide);
    std::string expected;
    for (int i = 0; i < 300; ++i)
        expected += "message " + std::to_string(i) + ";" + pattern(static_cast<size_t>(i) * 97, i);
    std::atomic<bool> done{false};
    std::thread sender([&] {
        size_t off = 0;
        for (int i = 0; i < 300; ++i) {
            // Repeats the length used when expected was built, so each send carries one whole
            // message. Message 0 is just its 10-byte label, message 299 has 12 + 29003 bytes.
            size_t len = std::string("message " + std::to_string(i) + ";").size() + static_cast<size_t>(i) * 97;
            EXPECT_EQ(sendText(cm, clientSide, expected.substr(off, len)), UA_STATUSCODE_GOOD);
            off += len;
        }
        done = true;
    });
    // The result is kept instead of asserted on the spot: leaving the test with the thread still
    // joinable would end the process in std::thread's destructor, and the thread uses locals by
    // reference. The join therefore comes before the assertion.
    bool received = runUntil(el, [&] { return done && server.received(serverSide).size() >= expected.size(); });
    sender.join();
    ASSERT_TRUE(received);
    EXPECT_TRUE(server.received(serverSide) == expected);
}

// Works without the fixture because it needs a manager that belongs to no loop yet.
TEST(TcpStandalone, OpenBeforeStartAndFreeRules) {
    UA_ConnectionManager *cm = UA_ConnectionManager_new_POSIX_TCP(UA_STRING(const_cast<char *>("tcp")));
    ASSERT_NE(cm, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cm->protocol.data), cm->protocol.length), "tcp");
    EXPECT_EQ(cm->eventSource.eventSourceType, UA_EVENTSOURCETYPE_CONNECTIONMANAGER);
    Recorder rec;
    Params p;
    p.u16("port", 0).flag("listen", true);
    EXPECT_EQ(cm->openConnection(cm, p.get(), &rec, nullptr, Recorder::callback), UA_STATUSCODE_BADINVALIDARGUMENT);
    UA_EventLoop *el = UA_EventLoop_new_POSIX(nullptr);
    ASSERT_EQ(el->registerEventSource(el, &cm->eventSource), UA_STATUSCODE_GOOD);
    // Registering alone is not enough: until the loop has started, the same parameters are refused
    // with the same status as without a loop.
    EXPECT_EQ(cm->openConnection(cm, p.get(), &rec, nullptr, Recorder::callback), UA_STATUSCODE_BADINVALIDARGUMENT);
    ASSERT_EQ(el->start(el), UA_STATUSCODE_GOOD);
    // The loop has already started the source, so a second start is refused, and so is freeing it
    // while it runs.
    EXPECT_EQ(cm->eventSource.start(&cm->eventSource), UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(cm->eventSource.free(&cm->eventSource), UA_STATUSCODE_BADINTERNALERROR);
    el->stop(el);
    ASSERT_TRUE(runUntil(el, [&] { return el->state == UA_EVENTLOOPSTATE_STOPPED; }));
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(el->free(el), UA_STATUSCODE_GOOD);
}

} // namespace
