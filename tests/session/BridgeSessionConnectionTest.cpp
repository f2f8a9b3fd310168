// The page's session through what a connection meets after it is up: a server restarted with its namespaces in
// another order, against node-opcua servers.
#include <gtest/gtest.h>

#include "fake_page.hpp"
#include "interop_support.hpp"

#include "zenk/orvel/status/StatusCodes.hpp"

#include <optional>

using namespace zenk::orvel;
using Json = nlohmann::ordered_json;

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
};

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

} // namespace
