// The epoll loop's UDP connection manager over loopback: unicast and multicast receive, sending to one
// destination, parameter checks and closing.
#include <ua/eventloop.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net_test_util.hpp"

namespace {

using namespace nettest;

// A UDP port that is free on 127.0.0.1 right now.
UA_UInt16 freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

class Udp : public LoopWithManager {
protected:
    Udp() : LoopWithManager(UA_ConnectionManager_new_POSIX_UDP, "udp") {}

    // Opens a receiving socket on a free port of the address; returns the port (0 on failure).
    UA_UInt16 listen(Recorder &rec, const char *address, const char *iface = nullptr) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            UA_UInt16 port = freeUdpPort();
            Params p;
            p.u16("port", port).flag("listen", true).str("address", address);
            if (iface) p.str("interface", iface);
            if (open(p, rec) == UA_STATUSCODE_GOOD) return port;
        }
        return 0;
    }

    Recorder rec, receiver, sender;
};

TEST_F(Udp, UnicastSendAndReceiveOnLoopback) {
    UA_UInt16 port = listen(receiver, "127.0.0.1");
    ASSERT_NE(port, 0);
    ASSERT_EQ(receiver.events.size(), 1u);
    EXPECT_EQ(receiver.events[0].state, UA_CONNECTIONSTATE_ESTABLISHED);
    const uintptr_t rx = receiver.events[0].id;

    Params p;
    p.u16("port", port).str("address", "127.0.0.1").str("interface", "not an address"); // ignored for unicast
    ASSERT_EQ(open(p, sender), UA_STATUSCODE_GOOD);
    ASSERT_EQ(sender.events.size(), 1u);
    const uintptr_t tx = sender.events[0].id;

    for (const char *text : {"first", "second", "third"}) ASSERT_EQ(sendText(cm, tx, text), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] { return receiver.events.size() == 4; }));
    EXPECT_EQ(receiver.events[1].data, "first");
    EXPECT_EQ(receiver.events[3].data, "third");
    EXPECT_EQ(receiver.events[1].params.at("remote-address"), "127.0.0.1");
    EXPECT_NE(receiver.events[1].params.at("remote-port"), "0");

    // An empty datagram carries nothing and does not end the receiving socket.
    ASSERT_EQ(sendText(cm, tx, ""), UA_STATUSCODE_GOOD);
    ASSERT_EQ(sendText(cm, tx, "after"), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] { return receiver.events.size() == 5; }));
    EXPECT_EQ(receiver.events[4].data, "after");

    // A receiving socket does not send.
    EXPECT_EQ(sendText(cm, rx, "x"), UA_STATUSCODE_BADNOTFOUND);

    // Closing: one CLOSING each, from the loop.
    EXPECT_EQ(cm->closeConnection(cm, tx), UA_STATUSCODE_GOOD);
    EXPECT_EQ(cm->closeConnection(cm, tx), UA_STATUSCODE_GOOD);
    EXPECT_EQ(sendText(cm, tx, "dropped"), UA_STATUSCODE_GOOD);
    EXPECT_EQ(sender.count(tx, UA_CONNECTIONSTATE_CLOSING), 0u);
    ASSERT_TRUE(runUntil(el, [&] { return sender.count(tx, UA_CONNECTIONSTATE_CLOSING) == 1; }));
    EXPECT_EQ(cm->closeConnection(cm, tx), UA_STATUSCODE_BADNOTFOUND);
    el->run(el, 20);
    EXPECT_EQ(receiver.events.size(), 5u);
}

TEST_F(Udp, MulticastReceiveOnLoopback) {
    UA_UInt16 port = listen(receiver, "239.255.41.77", "127.0.0.1");
    if (port == 0) GTEST_SKIP() << "multicast is not available on this machine";
    Params p;
    p.u16("port", port)
        .str("address", "239.255.41.77")
        .str("interface", "127.0.0.1")
        .u32("ttl", 1)
        .flag("loopback", true);
    ASSERT_EQ(open(p, sender), UA_STATUSCODE_GOOD);
    const uintptr_t tx = sender.events.at(0).id;
    ASSERT_EQ(sendText(cm, tx, "to the group"), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(el, [&] { return receiver.events.size() == 2; }));
    EXPECT_EQ(receiver.events[1].data, "to the group");
}

TEST_F(Udp, OpenConnectionChecksItsParameters) {
    expectOpenResults({
        {"no port", [](Params &p) { p.str("address", "127.0.0.1"); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"port of another type", [](Params &p) { p.u32("port", 4840).str("address", "127.0.0.1"); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"send without address", [](Params &p) { p.u16("port", 4840); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"send to an address array", [](Params &p) { p.u16("port", 4840).strings("address", {"127.0.0.1"}); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"multicast interface that is no address",
         [](Params &p) { p.u16("port", 4840).str("address", "239.255.41.78").str("interface", "eth0"); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"multicast hops above 255",
         [](Params &p) { p.u16("port", 4840).str("address", "239.255.41.78").u32("ttl", 256); },
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"listen on an address of another type",
         [](Params &p) { p.u16("port", 0).flag("listen", true).i32("address", 3); }, UA_STATUSCODE_BADINVALIDARGUMENT},
        {"listen on a group with a bad interface",
         [](Params &p) { p.u16("port", 0).flag("listen", true).str("address", "239.255.41.78").str("interface", "x"); },
         UA_STATUSCODE_BADCONNECTIONREJECTED},
        {"validate a receiver", [](Params &p) { p.u16("port", 0).flag("listen", true).flag("validate", true); },
         UA_STATUSCODE_GOOD},
        {"validate a sender", [](Params &p) { p.u16("port", 9).str("address", "127.0.0.1").flag("validate", true); },
         UA_STATUSCODE_GOOD},
    }, rec);
    EXPECT_TRUE(rec.events.empty());
    Params p;
    p.u16("port", 9).str("address", "127.0.0.1");
    ASSERT_EQ(open(p, rec), UA_STATUSCODE_GOOD);
    EXPECT_EQ(rec.events.back().id, 1u); // validation used no id
}

// A host that is not found, to send to or to listen on: refused by the call (a lookup inside it) or
// closed without being established (a lookup in the background).
TEST_F(Udp, AnUnknownHostFails) {
    struct Case {
        const char *name;
        bool listen;
    };
    for (const Case &c : {Case{"send", false}, Case{"listen", true}}) {
        SCOPED_TRACE(c.name);
        Recorder unknown;
        Params p;
        p.u16("port", c.listen ? 0 : 4840).str("address", "nonexistent.invalid");
        if (c.listen) p.flag("listen", true);
        const UA_StatusCode res = open(p, unknown);
        if (res == UA_STATUSCODE_GOOD) {
            ASSERT_TRUE(runUntil(el, [&] { return unknown.countState(UA_CONNECTIONSTATE_CLOSING) == 1; }));
            EXPECT_EQ(unknown.countState(UA_CONNECTIONSTATE_ESTABLISHED), 0u);
        } else {
            EXPECT_EQ(res, UA_STATUSCODE_BADCONNECTIONREJECTED);
            EXPECT_TRUE(unknown.events.empty());
        }
    }
}

TEST_F(Udp, StopClosesEverySocketOnce) {
    Params p;
    p.u16("port", 0).flag("listen", true); // both wildcard sockets where IPv6 exists
    ASSERT_EQ(open(p, rec), UA_STATUSCODE_GOOD);
    const size_t opened = rec.events.size();
    ASSERT_GE(opened, 1u);
    el->stop(el);
    EXPECT_EQ(cm->eventSource.state, UA_EVENTSOURCESTATE_STOPPING);
    ASSERT_TRUE(runUntil(el, [&] { return el->state == UA_EVENTLOOPSTATE_STOPPED; }));
    EXPECT_EQ(rec.countState(UA_CONNECTIONSTATE_CLOSING), opened);
    EXPECT_EQ(cm->eventSource.state, UA_EVENTSOURCESTATE_STOPPED);
}

} // namespace
