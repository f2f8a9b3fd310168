// The page's session against servers and networks that misbehave, driven as the host drives it: security tokens
// that expire under answers in flight, connections that stop carrying data, Publish answers that come late, and a
// subscription the server refuses. Relays in front of node-opcua servers (fault-relay.mjs) break the connections.
#include <gtest/gtest.h>

#include "fake_page.hpp"
#include "interop_support.hpp"

#include "zenk/orvel/status/StatusCodes.hpp"

using namespace zenk::orvel;
using Json = nlohmann::ordered_json;
using zo::interop::FaultRelay;

namespace {

using zo::session_test::noAnswer;
constexpr zenk::UInt32 noIdleCheckMs = 3600000; // the connectivity check only when something else asks for it

// The page, with the connection's phase, subscriptions and items of these tests.
struct Page : zo::session_test::FakePage {
    using FakePage::FakePage;
    std::size_t dataChanges(std::uint64_t item) const {
        std::size_t n = 0;
        for (const Json &change : items("dataChange")) n += change.value("monitoredItem", 0ull) == item;
        return n;
    }
    // Polls for the time given, false as soon as stop() holds.
    bool pollFor(std::chrono::milliseconds span, const std::function<bool()> &stop) {
        return !pollUntil(stop, std::chrono::duration_cast<std::chrono::seconds>(span));
    }
    ConnectionPhase phase() { return bridge->session().connection().phase(); }
    // Waits for the session to come up again after a loss: the back-off's first delay is one second.
    bool reconnects() {
        if (!pollUntil([&] { return phase() == ConnectionPhase::WaitingToReconnect; })) return false;
        now += std::chrono::seconds(1);
        return pollUntil([&] { return phase() == ConnectionPhase::Connected; });
    }
    void subscribe(std::uint64_t handle, std::uint64_t subscription, double publishingInterval,
                   std::uint64_t keepAliveCount) {
        operation(handle, "CreateSubscription",
                  Json{{"subscription", subscription},
                       {"requestedPublishingInterval", publishingInterval},
                       {"requestedLifetimeCount", 1000},
                       {"requestedMaxKeepAliveCount", keepAliveCount},
                       {"maxNotificationsPerPublish", 0},
                       {"publishingEnabled", true},
                       {"priority", 0}});
    }
    void monitor(std::uint64_t handle, std::uint64_t subscription, std::uint64_t item, const std::string &nodeId) {
        operation(
            handle, "CreateMonitoredItems",
            Json{{"subscription", subscription},
                 {"timestampsToReturn", 2},
                 {"monitoredItem", item},
                 {"itemToMonitor", {{"nodeId", nodeId}, {"attributeId", 13}}},
                 {"monitoringMode", 2},
                 {"requestedParameters", {{"samplingInterval", 100}, {"queueSize", 1}, {"discardOldest", true}}}});
    }
    std::uint32_t awaitStatus(std::uint64_t handle) {
        if (!pollUntil([&] { return !result(handle).is_null(); })) return noAnswer;
        return result(handle)["serviceResult"].get<std::uint32_t>();
    }
};

// A client that gives up on an answer after a second and, unless told otherwise, checks the connection after a
// second without traffic, so that a silent server is found within seconds.
std::function<void(zenk::ClientConfig &)> quickClient(zenk::UInt32 checkIntervalMs = 1000) {
    return [checkIntervalMs](zenk::ClientConfig &config) {
        config.setTimeout(1000);
        config.setConnectivityCheckInterval(checkIntervalMs);
    };
}

std::string nodeOf(const zo::interop::ServerInfo &info, const std::string &name) { return info.nodeId(name); }

// ---- Security tokens ----

// A server that grants short tokens and answers the Publish requests sent before a renewal under the token they
// came with, some of them after that token's lifetime: the connection lives on through several renewals, with its
// values and reads.
TEST(BridgeSessionNetwork, ConnectionOutlivesItsSecurityTokens) {
    constexpr int tokenLifetimeMs = 10000;
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "limited-server.mjs",
                                               {"--port", std::to_string(zo::interop::freeLoopbackTcpPort()),
                                                "--token-lifetime", std::to_string(tokenLifetimeMs)});
    const std::string counter = "ns=" + std::to_string(server.ready().value("namespaceIndex", 0)) + ";s=Counter";
    Page page;
    ASSERT_TRUE(page.connectTo(server.ready()["endpointUrl"])) << server.log();
    // Ten Publish requests wait at the server, one answered a publishing interval: each waits four seconds, so the
    // ones sent just before the renewal at 7.5 s are answered after the token's 10 s.
    page.subscribe(10, 1, 400, 10);
    ASSERT_EQ(page.awaitStatus(10), good);
    page.monitor(11, 1, 100, counter);
    ASSERT_EQ(page.awaitStatus(11), good);
    const auto until = std::chrono::milliseconds(tokenLifetimeMs * 5 / 2);
    EXPECT_TRUE(page.pollFor(until, [&] { return page.phase() != ConnectionPhase::Connected; }))
        << "the connection ended: " << page.items("clientState").back().dump();
    const std::size_t values = page.dataChanges(100);
    page.operation(
        12, "Read",
        Json{{"maxAge", 0}, {"timestampsToReturn", 2}, {"nodeToRead", {{"nodeId", counter}, {"attributeId", 13}}}});
    EXPECT_EQ(page.awaitStatus(12), good);
    EXPECT_TRUE(page.pollUntil([&] { return page.dataChanges(100) > values; }));
    EXPECT_EQ(page.phase(), ConnectionPhase::Connected);
    // The server revised the lifetime the client asked for, and the channel went through two renewals.
    page.operation(13, "GetConnectionInfo", Json::object());
    ASSERT_EQ(page.awaitStatus(13), good);
    const Json channel = page.result(13)["result"]["secureChannel"];
    EXPECT_EQ(channel.value("revisedLifetimeMs", 0u), static_cast<unsigned>(tokenLifetimeMs)) << channel.dump();
    EXPECT_GE(channel.value("tokenId", 0u), 3u) << channel.dump();
}

// A channel that fails on its token all the same is a lost connection that the automatic retry takes up.
TEST(BridgeSessionNetwork, ChannelFailingOnItsTokenReconnects) {
    zo::interop::PrivateServer server;
    server.start();
    const FaultRelay relay(server.port());
    Page page;
    ASSERT_TRUE(page.connectTo(relay.endpointUrl()));
    relay.command("badToken");
    page.operation(
        10, "Read",
        Json{{"maxAge", 0}, {"timestampsToReturn", 2}, {"nodeToRead", {{"nodeId", "i=2259"}, {"attributeId", 13}}}});
    ASSERT_TRUE(page.pollUntil([&] { return page.phase() != ConnectionPhase::Connected; }));
    const Json lost = page.items("clientState").back();
    EXPECT_EQ(lost.value("statusCodeName", ""), "BadSecureChannelTokenUnknown") << lost.dump();
    EXPECT_EQ(lost.value("state", ""), "reconnecting") << lost.dump();
    EXPECT_TRUE(page.reconnects()) << page.items("clientState").back().dump();
}

// ---- Connections that stop carrying data ----

// However the connection goes silent, the session finds out, tells the page that the server is not responding and
// reconnects: the connectivity check of an idle connection, a subscription whose keep-alives stop, a read that
// times out, and an answer that stops half-way.
TEST(BridgeSessionNetwork, SilentConnectionIsFoundAndReconnected) {
    struct Case {
        const char *name;
        const char *relayCommand;
        zenk::UInt32 checkIntervalMs;
        bool subscription; // a subscription of 100 ms with a keep-alive every 3 intervals
        bool read;         // a Read after the command
    };
    const Case cases[] = {
        {"idle half-open connection", "halfOpen", 1000, false, false},
        {"keep-alives stop", "halfOpen", noIdleCheckMs, true, false},
        {"a read times out", "halfOpen", noIdleCheckMs, false, true},
        {"answer stalls mid-way", "stallMidAnswer", noIdleCheckMs, false, true},
    };
    zo::interop::PrivateServer server;
    const zo::interop::ServerInfo &info = server.start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FaultRelay relay(server.port());
        Page page(quickClient(c.checkIntervalMs));
        ASSERT_TRUE(page.connectTo(relay.endpointUrl()));
        if (c.subscription) {
            page.subscribe(10, 1, 100, 3);
            ASSERT_EQ(page.awaitStatus(10), good);
            page.monitor(11, 1, 100, nodeOf(info, "Counter"));
            ASSERT_EQ(page.awaitStatus(11), good);
            ASSERT_TRUE(page.pollUntil([&] { return page.dataChanges(100) > 0; }));
        }
        relay.command(c.relayCommand);
        if (c.read)
            page.operation(12, "Read",
                           Json{{"maxAge", 0},
                                {"timestampsToReturn", 2},
                                {"nodeToRead", {{"nodeId", "i=2258"}, {"attributeId", 13}}}});
        ASSERT_TRUE(page.pollUntil([&] { return page.phase() != ConnectionPhase::Connected; }));
        const Json lost = page.items("clientState").back();
        EXPECT_EQ(lost.value("state", ""), "reconnecting") << lost.dump();
        EXPECT_TRUE(lost.value("notResponding", false)) << lost.dump();
        EXPECT_EQ(lost.value("statusCodeName", ""), "BadTimeout") << lost.dump();
        if (c.read) {
            EXPECT_EQ(page.awaitStatus(12), badTimeout);
        }
        ASSERT_TRUE(page.reconnects()) << page.items("clientState").back().dump();
        EXPECT_FALSE(page.items("clientState").back().value("notResponding", false));
    }
}

// ---- Publish answers that come late ----

// A Publish answer held by the relay past the client's time-out still delivers its values: the first value of a
// variable that never changes again comes once, late.
TEST(BridgeSessionNetwork, LatePublishAnswerStillDeliversItsValues) {
    zo::interop::PrivateServer server;
    const zo::interop::ServerInfo &info = server.start();
    const FaultRelay relay(server.port());
    Page page(quickClient(noIdleCheckMs));
    ASSERT_TRUE(page.connectTo(relay.endpointUrl()));
    // A keep-alive every 200 ms: a Publish times out on the client after 1 s and eleven keep-alives, 3.2 s.
    page.subscribe(10, 1, 100, 2);
    ASSERT_EQ(page.awaitStatus(10), good);
    relay.command("delayPublish 5000");
    page.monitor(11, 1, 100, nodeOf(info, "ReadOnly"));
    ASSERT_EQ(page.awaitStatus(11), good);
    EXPECT_TRUE(page.pollUntil([&] { return page.dataChanges(100) > 0; }));
    EXPECT_EQ(page.phase(), ConnectionPhase::Connected);
}

// ---- A subscription the server refused ----

// An item on a subscription that the server refused answers with that subscription's own failure.
TEST(BridgeSessionNetwork, ItemOnARefusedSubscriptionAnswersItsFailure) {
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "limited-server.mjs",
        {"--port", std::to_string(zo::interop::freeLoopbackTcpPort()), "--max-subscriptions", "1"});
    const std::string counter = "ns=" + std::to_string(server.ready().value("namespaceIndex", 0)) + ";s=Counter";
    Page page;
    ASSERT_TRUE(page.connectTo(server.ready()["endpointUrl"])) << server.log();
    page.subscribe(10, 1, 100, 10);
    ASSERT_EQ(page.awaitStatus(10), good);
    page.subscribe(11, 2, 100, 10);
    const std::uint32_t refused = page.awaitStatus(11);
    EXPECT_EQ(refused, badTooManySubscriptions);
    struct Case {
        const char *name;
        const char *operation;
        Json arguments;
    };
    const Case cases[] = {
        {"data item", "CreateMonitoredItems",
         Json{{"subscription", 2},
              {"timestampsToReturn", 2},
              {"monitoredItem", 200},
              {"itemToMonitor", {{"nodeId", counter}, {"attributeId", 13}}},
              {"monitoringMode", 2},
              {"requestedParameters", {{"samplingInterval", 100}, {"queueSize", 1}, {"discardOldest", true}}}}},
        {"event item", "CreateEventMonitoredItem",
         Json{{"subscription", 2},
              {"monitoredItem", 201},
              {"nodeId", "i=2253"},
              {"filterJson", "{}"},
              {"queueSize", 10},
              {"discardOldest", true}}},
    };
    std::uint64_t handle = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        page.operation(++handle, c.operation, c.arguments);
        EXPECT_EQ(page.awaitStatus(handle), refused);
    }
    page.monitor(30, 1, 300, counter); // the subscription the server took still takes items
    EXPECT_EQ(page.awaitStatus(30), good);
}

} // namespace
