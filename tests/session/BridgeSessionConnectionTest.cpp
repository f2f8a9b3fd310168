// The page's session through what a connection meets: a server restarted with its namespaces in another order,
// long and slow links (fault-relay.mjs), a server's ERR and its announced shutdown, against node-opcua servers.
#include <gtest/gtest.h>

#include "fake_page.hpp"
#include "interop_support.hpp"

#include "zenk/orvel/status/StatusCodes.hpp"

#include <optional>

#include <csignal>

using namespace zenk::orvel;
using Json = nlohmann::ordered_json;
using zo::interop::FaultRelay;

namespace {

struct Page : zo::session_test::FakePage {
    using FakePage::FakePage;
    ConnectionPhase phase() { return bridge->session().connection().phase(); }
    // Releases every back-off until the session is up again or the limit passes.
    bool reconnects(std::chrono::seconds limit = std::chrono::seconds(60)) {
        return pollUntil(
            [&] {
                if (phase() == ConnectionPhase::WaitingToReconnect) now += std::chrono::seconds(30);
                return phase() == ConnectionPhase::Connected;
            },
            limit);
    }
    Json lastState() const { return items("clientState").back(); }
    std::uint32_t awaitStatus(std::uint64_t handle, std::chrono::seconds limit = std::chrono::seconds(20)) {
        if (!pollUntil([&] { return !result(handle).is_null(); }, limit)) return zo::session_test::noAnswer;
        return result(handle)["serviceResult"].get<std::uint32_t>();
    }
    bool stateSeen(const std::string &state) const {
        for (const Json &item : items("clientState"))
            if (item.value("state", "") == state) return true;
        return false;
    }
};

std::function<void(zenk::ClientConfig &)> withTimeout(zenk::UInt32 timeoutMs) {
    return [timeoutMs](zenk::ClientConfig &config) { config.setTimeout(timeoutMs); };
}

constexpr std::uint32_t createSessionRequest = 461; // CreateSessionRequest_Encoding_DefaultBinary

// ---- Namespaces ----

// Every connection tells the page the server's namespace table, read before the state is "connected": after a
// restart that moved urn:world from index 3 to 4, the page learns the new index before it may send anything.
TEST(BridgeSessionConnection, ConnectedStateCarriesTheNamespacesOfEachConnection) {
    const std::string port = std::to_string(zo::interop::freeLoopbackTcpPort());
    const auto script = zo::interop::interopDir() / "reordered-namespaces-server.mjs";
    std::optional<zo::interop::ReadyLineProcess> server;
    server.emplace(script, std::vector<std::string>{"--port", port});
    ASSERT_EQ(server->ready().value("worldIndex", 0), 3);
    Page page;
    ASSERT_TRUE(page.connectTo(server->ready()["endpointUrl"])) << server->log();
    const Json first = page.lastState();
    ASSERT_EQ(first.value("state", ""), "connected") << first.dump();
    ASSERT_TRUE(first.contains("namespaces")) << first.dump();
    const Json before = first["namespaces"];
    ASSERT_GE(before.size(), 4u) << before.dump();
    EXPECT_EQ(before[0], "http://opcfoundation.org/UA/");
    EXPECT_EQ(before[3], "urn:world");

    server.reset();
    ASSERT_TRUE(page.pollUntil([&] { return page.phase() != ConnectionPhase::Connected; }));
    server.emplace(script, std::vector<std::string>{"--port", port, "--moved"});
    ASSERT_EQ(server->ready().value("worldIndex", 0), 4);
    ASSERT_TRUE(page.reconnects()) << page.lastState().dump();
    const Json again = page.lastState();
    ASSERT_EQ(again.value("state", ""), "connected") << again.dump();
    const Json after = again.value("namespaces", Json::array());
    ASSERT_GE(after.size(), 5u) << again.dump();
    EXPECT_EQ(after[3], "urn:zenk-orvel:other");
    EXPECT_EQ(after[4], "urn:world");
}

// ---- Long and slow links ----

// Over 800 ms each way the connect's six round trips take about ten seconds, twice the request time-out: each of
// its steps has a time-out of its own, so the first attempt connects; a step that gets no answer fails the attempt
// with BadTimeout, which the automatic retry takes up.
TEST(BridgeSessionConnection, ConnectOverALongLinkBoundsEachStep) {
    zo::interop::PrivateServer server;
    server.start();
    {
        SCOPED_TRACE("800 ms each way");
        const FaultRelay relay(server.port());
        relay.command("delay 800");
        Page page;
        page.command(1, "setClientConfiguration",
                     Json{{"jsonConfig", Json{{"endpointUrl", relay.endpointUrl()}}.dump()}});
        page.command(2, "connect");
        ASSERT_TRUE(page.pollUntil([&] { return page.commandStatus(2) != zo::session_test::noAnswer; },
                                   std::chrono::seconds(60)));
        EXPECT_EQ(page.commandStatus(2), good) << page.lastState().dump();
        EXPECT_FALSE(page.stateSeen("reconnecting")) << page.lastState().dump();
        page.operation(10, "Read",
                       Json{{"maxAge", 0},
                            {"timestampsToReturn", 2},
                            {"nodeToRead", {{"nodeId", "i=2258"}, {"attributeId", 13}}}});
        EXPECT_EQ(page.awaitStatus(10, std::chrono::seconds(30)), good);
    }
    {
        SCOPED_TRACE("CreateSession never answered");
        const FaultRelay relay(server.port());
        relay.command("swallow " + std::to_string(createSessionRequest));
        Page page(withTimeout(2000));
        page.command(1, "setClientConfiguration",
                     Json{{"jsonConfig", Json{{"endpointUrl", relay.endpointUrl()}}.dump()}});
        page.command(2, "connect");
        ASSERT_TRUE(page.pollUntil([&] { return page.commandStatus(2) != zo::session_test::noAnswer; }));
        EXPECT_EQ(page.commandStatus(2), badTimeout) << page.lastState().dump();
        EXPECT_EQ(page.lastState().value("state", ""), "reconnecting") << page.lastState().dump();
        EXPECT_EQ(page.lastState().value("statusCodeName", ""), "BadTimeout") << page.lastState().dump();
    }
}

// At a few tens of kB/s the answers of Collect all over a folder of 3,000 children take longer than the request
// time-out to arrive: a request whose answer is arriving is not timed out, and the connection stays up.
TEST(BridgeSessionConnection, AnswerStillArrivingIsNotTimedOut) {
    const std::uint16_t port = zo::interop::freeLoopbackTcpPort();
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "limits-server.mjs",
                                               {std::to_string(port), "--children", "3000"});
    const FaultRelay relay(port);
    Page page;
    ASSERT_TRUE(page.connectTo(relay.endpointUrl())) << server.log();
    relay.command("bandwidth 16000");
    const std::string folder = "ns=" + std::to_string(server.ready().value("namespaceIndex", 0)) + ";s=Wide";
    page.operation(10, "Browse",
                   Json{{"view", Json::object()},
                        {"requestedMaxReferencesPerNode", 0},
                        {"collectAll", true},
                        {"nodeToBrowse", {{"nodeId", folder}, {"referenceTypeId", "ns=0;i=33"}}}});
    ASSERT_EQ(page.awaitStatus(10, std::chrono::seconds(240)), good) << page.lastState().dump();
    EXPECT_EQ(page.result(10)["result"]["references"].size(), 3000u);
    EXPECT_EQ(page.phase(), ConnectionPhase::Connected);
}

// ---- What the server says when it ends the connection ----

// A server's ERR after the session is up is a transient failure: the state names the ERR's reason and the session
// comes back on a new channel.
TEST(BridgeSessionConnection, ServerErrorIsFollowedByAReconnect) {
    struct Case {
        const char *name;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"BadTcpInternalError", 0x80820000u},      {"BadInternalError", 0x80020000u},
        {"BadTcpNotEnoughResources", 0x80810000u}, {"BadRequestInterrupted", 0x80840000u},
        {"BadSecurityChecksFailed", 0x80130000u},
    };
    zo::interop::PrivateServer server;
    server.start();
    const FaultRelay relay(server.port());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        ASSERT_TRUE(page.connectTo(relay.endpointUrl()));
        relay.command("err " + std::to_string(c.code) + " worker pool of " + c.name + " exhausted");
        ASSERT_TRUE(page.pollUntil([&] { return page.phase() != ConnectionPhase::Connected; }));
        const Json lost = page.lastState();
        EXPECT_EQ(lost.value("state", ""), "reconnecting") << lost.dump();
        EXPECT_EQ(lost.value("statusCodeName", ""), c.name) << lost.dump();
        EXPECT_EQ(lost.value("reason", ""), std::string("worker pool of ") + c.name + " exhausted") << lost.dump();
        EXPECT_TRUE(page.reconnects()) << page.lastState().dump();
        EXPECT_FALSE(page.lastState().contains("reason")) << page.lastState().dump();
    }
}

// A server that announces its shutdown and then closes is named so, not only with the status of the close.
TEST(BridgeSessionConnection, AnnouncedShutdownIsNamedWhenTheServerCloses) {
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "limited-server.mjs",
                                               {"--port", std::to_string(zo::interop::freeLoopbackTcpPort())});
    Page page;
    ASSERT_TRUE(page.connectTo(server.ready()["endpointUrl"])) << server.log();
    ASSERT_EQ(::kill(server.pid(), SIGUSR2), 0);
    // The session's clock moves only here: each turn is a check of the server's state.
    ASSERT_TRUE(page.pollUntil(
        [&] {
            page.now += std::chrono::seconds(5);
            return page.phase() != ConnectionPhase::Connected;
        },
        std::chrono::seconds(30)))
        << server.log();
    const Json lost = page.lastState();
    EXPECT_EQ(lost.value("state", ""), "reconnecting") << lost.dump();
    EXPECT_EQ(lost.value("reason", "").rfind("The server announced its shutdown", 0), 0u) << lost.dump();
}

} // namespace
