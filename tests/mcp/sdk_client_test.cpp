// The MCP SDK client (npm @modelcontextprotocol/sdk, tests/interop/mcp-sdk-client.mjs) against the test
// server built on the library, over Streamable HTTP and over HTTP+SSE.
#include "test_server.hpp"

#include "interop_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <regex>
#include <set>

namespace {

using mcp::json;
using namespace std::chrono_literals;

class SdkClient : public ::testing::Test {
protected:
    void TearDown() override {
        if (server) {
            server->stop();
        }
    }

    // The test server on a free loopback port; max_sessions 0: no limit.
    void start(std::uint32_t session_timeout = 30, std::uint32_t max_sessions = 10,
               std::uint32_t session_reclaim_idle = mcp::server_config{}.session_reclaim_idle,
               const std::function<void(mcp::server &)> &setup = {}) {
        mcp::server_config config;
        config.host = "127.0.0.1";
        config.port = 0;
        config.threads = 2;
        config.name = "zo-mcp-test";
        config.version = "1.2.3";
        config.session_timeout = session_timeout;
        config.max_sessions = max_sessions;
        config.session_reclaim_idle = session_reclaim_idle;
        config.session_sweep_interval = sweep_interval;
        server = mcp_test::make_test_server(config);
        if (setup) {
            setup(*server);
        }
        ASSERT_TRUE(server->start(false));
    }

    // Runs one scenario; its JSON output, or a test failure with the script's streams.
    json run(const std::string &transport, const std::string &scenario, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--url",       "http://127.0.0.1:" + std::to_string(server->port()),
                                      "--transport", transport,
                                      "--scenario",  scenario};
        args.insert(args.end(), extra.begin(), extra.end());
        zo::interop::NodeRunOptions options;
        options.timeout = 90s;
        const auto result = zo::interop::runNodeScript("mcp-sdk-client.mjs", args, options);
        EXPECT_EQ(result.exitCode, 0) << result.describe();
        if (result.exitCode != 0) {
            return json();
        }
        return json::parse(result.out);
    }

    // Runs one scenario of agent-scenarios.mjs against the running server.
    json run_agent(const std::string &scenario, const std::vector<std::string> &extra = {}) {
        zo::interop::NodeRunOptions options;
        options.timeout = 90s;
        std::vector<std::string> args{"--modules",  zo::interop::nodeModulesDir().string(),
                                      "--url",      "http://127.0.0.1:" + std::to_string(server->port()),
                                      "--scenario", scenario};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto result = zo::interop::runNodeScript(ZO_MCP_AGENT_SCRIPT, args, options);
        EXPECT_EQ(result.exitCode, 0) << result.describe();
        if (result.exitCode != 0) {
            return json();
        }
        return json::parse(result.out);
    }

    std::unique_ptr<mcp::server> server;
    std::uint32_t sweep_interval = mcp::server_config{}.session_sweep_interval;
};

std::vector<std::string> tool_names(const json &tools) {
    std::vector<std::string> names;
    for (const auto &tool : tools) {
        names.push_back(tool.at("name").get<std::string>());
    }
    return names;
}

void expect_basic_exchange(const json &out) {
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["serverVersion"], (json{{"name", "zo-mcp-test"}, {"version", "1.2.3"}}));
    EXPECT_EQ(out["serverCapabilities"]["resources"]["subscribe"], true);
    EXPECT_EQ(out["instructions"], "Test server of the MCP library.");
    EXPECT_EQ(tool_names(out["tools"]), (std::vector<std::string>{"add", "echo", "fail", "notify"}));
    EXPECT_EQ(out["tools"][0]["outputSchema"]["required"], json::array({"sum"}));

    EXPECT_EQ(out["echo"]["isError"], false);
    EXPECT_EQ(out["echo"]["content"][0]["text"], "grüße");
    EXPECT_EQ(out["add"]["structuredContent"]["sum"], 5.5);
    EXPECT_EQ(out["fail"]["isError"], true);
    EXPECT_EQ(out["fail"]["content"][0]["text"], "deliberate failure");
    EXPECT_EQ(out["unknownTool"]["code"], -32602);
    EXPECT_NE(out["unknownTool"]["message"].get<std::string>().find("Tool not found: nope"), std::string::npos);

    ASSERT_EQ(out["resources"].size(), 1u);
    EXPECT_EQ(out["resources"][0]["uri"], "test://counter");
    ASSERT_EQ(out["templates"].size(), 1u);
    EXPECT_EQ(out["templates"][0]["uriTemplate"], "test://items/{id}");
    EXPECT_EQ(out["read1"]["contents"][0]["text"], "1");
    EXPECT_EQ(out["read2"]["contents"][0]["text"], "2");
    EXPECT_EQ(out["readTemplate"]["contents"][0]["text"], "item 42");
    EXPECT_EQ(out["readMissing"]["code"], -32602);
    EXPECT_EQ(out["subscribe"], json::object());
    EXPECT_EQ(out["updates"], json::array({"test://counter", "test://counter", "test://counter"}));
}

TEST_F(SdkClient, StreamableHttpExchange) {
    start();
    const json out = run("streamable", "basic");
    expect_basic_exchange(out);
    EXPECT_TRUE(std::regex_match(out.value("sessionId", std::string()),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    // After the client's DELETE the session is gone and further requests fail.
    EXPECT_TRUE(out["afterTerminate"].contains("message")) << out["afterTerminate"].dump();
    EXPECT_TRUE(server->initialized_session_ids().empty());
}

TEST_F(SdkClient, SseExchange) {
    start();
    expect_basic_exchange(run("sse", "basic"));
}

TEST_F(SdkClient, ReconnectReplaysMissedNotifications) {
    start();
    const json out = run("streamable", "resume");
    ASSERT_TRUE(out.is_object());
    const std::string session = out.value("sessionId", std::string());
    EXPECT_EQ(out["firstUpdates"], json::array({"test://counter"}));
    // Events 2 and 3 were queued while no stream was attached; Last-Event-ID <session>:1 replays them, then
    // event 4 arrives live on the same stream.
    EXPECT_EQ(out["resumedUpdates"], json::array({"test://items/2", "test://items/3", "test://items/4"}));
    EXPECT_EQ(out["tokens"], json::array({session + ":2", session + ":3", session + ":4"}));
}

TEST_F(SdkClient, IdleSessionExpires) {
    // Time-out 1 s, sweeps every 10 s; the stream may write two more heartbeats before it sees the client go.
    start(1);
    const json out = run("streamable", "expiry", {"--expiry-wait-ms", "18000"});
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["first"], 4);
    EXPECT_TRUE(out["afterIdle"].contains("message")) << out["afterIdle"].dump();
    EXPECT_NE(out["afterIdle"].dump().find("404"), std::string::npos) << out["afterIdle"].dump();
}

// Each SDK client holds its GET event stream open, as it does by default; more clients than any fixed worker
// count are all served while their streams stay open.
TEST_F(SdkClient, ManyClientsWithOpenStreamsAreAllServed) {
    start(30, 0);
    constexpr int clients = 64;
    zo::interop::NodeRunOptions options;
    options.timeout = 90s;
    const auto result = zo::interop::runNodeScript(
        ZO_MCP_LOAD_SCRIPT,
        {"clients", "--modules", zo::interop::nodeModulesDir().string(), "--url",
         "http://127.0.0.1:" + std::to_string(server->port()) + "/mcp", "--clients", std::to_string(clients),
         "--seconds", "2", "--warmup", "0.5", "--timeout-ms", "8000"},
        options);
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    const json out = json::parse(result.out);
    EXPECT_EQ(out["connected"], clients) << out;
    EXPECT_EQ(out["failures"], 0) << out;
    EXPECT_EQ(out["timeouts"], 0) << out;
    EXPECT_GT(out["calls"].get<double>(), clients) << out;
}

TEST_F(SdkClient, StatelessRequestsByHand) {
    start();
    const json out = run("streamable", "modern");
    ASSERT_TRUE(out.is_object());
    for (const auto &[name, answer] : out.items()) {
        EXPECT_EQ(answer["version"], "2026-07-28") << name;
        EXPECT_TRUE(answer["sessionHeader"].is_null()) << name;
    }
    EXPECT_EQ(out["call"]["status"], 200);
    EXPECT_EQ(out["call"]["body"]["result"]["content"][0]["text"], "hi");
    EXPECT_EQ(out["call"]["body"]["result"]["resultType"], "complete");
    EXPECT_EQ(out["encodedName"]["body"]["result"]["content"][0]["text"], "b64");
    EXPECT_EQ(out["wrongName"]["status"], 400);
    EXPECT_EQ(out["wrongName"]["body"]["error"]["code"], -32020);
    EXPECT_EQ(out["wrongName"]["body"]["id"], 3);
    EXPECT_EQ(out["missingMeta"]["status"], 400);
    EXPECT_EQ(out["missingMeta"]["body"]["error"]["code"], -32602);
    EXPECT_EQ(out["wrongMethodHeader"]["body"]["error"]["message"], "Mcp-Method header does not match method");
    EXPECT_EQ(out["list"]["status"], 200);
    EXPECT_EQ(out["list"]["body"]["id"], "six");
    EXPECT_EQ(tool_names(out["list"]["body"]["result"]["tools"]),
              (std::vector<std::string>{"add", "echo", "fail", "notify"}));
    EXPECT_EQ(out["unknownMethod"]["status"], 404);
    EXPECT_EQ(out["unknownMethod"]["body"]["error"]["code"], -32601);
    EXPECT_EQ(out["notification"]["status"], 202);
}

// Params of the wrong type reach the agent as invalid params in plain words, never as a library's exception text.
TEST_F(SdkClient, WrongParamsAreInvalidParamsInPlainWords) {
    start();
    const json out = run_agent("params");
    ASSERT_TRUE(out.is_object());
    const struct {
        const char *key;
        const char *message;
    } cases[] = {
        {"numericName", "Tool name must be a string"},
        {"stringArguments", "Invalid JSON arguments: not a JSON text (byte 9)"},
        {"numericUri", "Resource URI must be a string"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(out[c.key]["code"], -32602) << c.key << " " << out[c.key];
        EXPECT_EQ(out[c.key]["message"], std::string("MCP error -32602: ") + c.message) << c.key;
    }
    EXPECT_EQ(out["stillServed"]["resolved"]["content"][0]["text"], "ok");
}

// A client that sends an Origin header (as a browser does) connects from the listener's own origins only.
TEST_F(SdkClient, OwnOriginsConnectForeignOnesAreRefused) {
    start();
    const json out = run_agent("origin");
    ASSERT_TRUE(out.is_object());
    const std::string port = std::to_string(server->port());
    for (const std::string &own : {"http://127.0.0.1:" + port, "http://localhost:" + port, "http://[::1]:" + port}) {
        EXPECT_EQ(out[own]["resolved"], 4) << own << " " << out[own];
    }
    for (const std::string &foreign :
         {std::string("http://evil.example"), "http://127.0.0.1:" + std::to_string(server->port() + 1)}) {
        EXPECT_FALSE(out[foreign].contains("resolved")) << foreign << " " << out[foreign];
        EXPECT_EQ(out[foreign]["code"], 403) << foreign << " " << out[foreign];
    }
}

// Idle clients holding their default event streams do not lock a new one out: the least recently active goes.
TEST_F(SdkClient, IdleStreamsMakeRoomForANewClient) {
    start(30, 2, 1);
    const json out = run_agent("slots");
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["third"], "connected") << out;
    EXPECT_EQ(out["thirdCall"]["resolved"], 4) << out;
    EXPECT_EQ(out["first"]["resolved"], 4) << out;
    EXPECT_EQ(out["second"]["code"], 404) << out;
}

// An agent holding a lease keeps its session against any number of one-shot clients that never end theirs; they
// take each other's slots once idle for a second, and until then a newcomer is refused with 503.
TEST_F(SdkClient, LeasedSessionOutlastsOneShotClients) {
    std::mutex leased_mutex;
    std::set<std::string> leased;
    start(30, 3, 1, [&](mcp::server &s) {
        s.set_session_lease_check([&](const std::string &id) {
            std::lock_guard<std::mutex> lock(leased_mutex);
            return leased.count(id) != 0 ? std::chrono::steady_clock::time_point::max()
                                         : std::chrono::steady_clock::time_point();
        });
        s.register_tool(mcp::tool_builder("hold").set_description("Holds a lease").build(),
                        [&](const json &, const std::string &session_id) {
                            std::lock_guard<std::mutex> lock(leased_mutex);
                            leased.insert(session_id);
                            return json{{"content", json::array({json{{"type", "text"}, {"text", "held"}}})}};
                        });
    });
    const json out = run_agent("lease");
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["held"], false) << out;
    EXPECT_EQ(out["spaced"],
              json::array({"connected", "connected", "connected", "connected", "connected", "connected"}))
        << out;
    ASSERT_EQ(out["burst"].size(), 4u) << out;
    const json &last = out["burst"][3];
    EXPECT_EQ(last["code"], 503) << out;
    EXPECT_NE(last["message"].get<std::string>().find("Too many sessions"), std::string::npos) << out;
    EXPECT_EQ(out["agentCall"]["resolved"], "still here") << out;
    server->stop(); // while the lease set is alive
}

// An agent that lists the tools and then thinks for 15 s keeps its session on a server of eight slots while a
// one-shot client comes every second and leaves its session behind: the one-shot clients, gone with their streams,
// make room for each other.
TEST_F(SdkClient, AgentThinkingAfterListingToolsKeepsItsSession) {
    start(30, 8);
    const json out = run_agent("pause", {"--pause-ms", "15000"});
    ASSERT_TRUE(out.is_object());
    ASSERT_GT(out["oneShots"].size(), 8u) << "the slots never filled: " << out;
    for (const json &client : out["oneShots"]) {
        EXPECT_EQ(client, "connected") << out;
    }
    EXPECT_EQ(out["call"]["resolved"], "still here") << out;
}

// Eight clients that hold their default streams and are idle past the reclaim time leave room for a ninth agent:
// the one idle longest goes, and its next request says it was closed to make room and when to start anew.
TEST_F(SdkClient, NinthAgentIsServedBesideEightIdleStreamHolders) {
    start(30, 8, 1);
    const json out = run_agent("holders", {"--holders", "8", "--idle-ms", "1500"});
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["agent"], "connected") << out;
    EXPECT_EQ(out["agentCall"]["resolved"], "served") << out;
    ASSERT_EQ(out["holders"].size(), 8u) << out;
    const json &closed = out["holders"][0];
    EXPECT_EQ(closed["code"], 404) << closed;
    const std::string message = closed.value("message", "");
    EXPECT_NE(message.find("Session closed to make room for another client after "), std::string::npos) << message;
    EXPECT_NE(message.find("; start a new session with initialize now"), std::string::npos) << message;
    for (std::size_t i = 1; i < 8; ++i) {
        EXPECT_EQ(out["holders"][i]["resolved"], 4) << i << " " << out;
    }
}

// A session admitted by closing another keeps its slot for the reclaim time after its admission, however many
// newcomers come: on two slots, the second newcomer after it is refused and told when to retry. The reclaim time is
// long enough for the newcomers to come within it on a loaded machine; the agent waits past it for the first two.
TEST_F(SdkClient, AdmittedSessionIsNotClosedWithinItsGrace) {
    constexpr std::uint32_t reclaim_seconds = 12;
    start(30, 2, reclaim_seconds);
    const json out = run_agent("grace", {"--idle-ms", std::to_string(reclaim_seconds * 1000 + 500)});
    ASSERT_TRUE(out.is_object());
    ASSERT_LT(out["secondAfterMs"].get<int>(), static_cast<int>(reclaim_seconds * 1000))
        << "the newcomers came too late to test the grace: " << out;
    EXPECT_EQ(out["first"], "connected") << out;
    EXPECT_EQ(out["second"]["code"], 503) << out;
    EXPECT_NE(out["second"].value("message", "").find("Too many sessions"), std::string::npos) << out;
    EXPECT_EQ(out["call"]["resolved"], "still here") << out;
}

// A client that streams keeps its session without a request for four times the time-out (2 s, swept every second),
// while notifications reach it on its stream.
TEST_F(SdkClient, StreamingClientKeepsItsSessionWithoutRequests) {
    sweep_interval = 1;
    start(2);
    std::atomic<bool> notifying{true};
    std::thread notifier([&] {
        mcp::json_rpc_request notification;
        notification.method = "notifications/resources/updated";
        notification.params = json{{"uri", "test://counter"}};
        while (notifying) {
            server->broadcast_notification(notification);
            std::this_thread::sleep_for(500ms);
        }
    });
    const json out = run_agent("streaming", {"--quiet-ms", "8000"});
    notifying = false;
    notifier.join();
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["call"]["resolved"], "still here") << out;
    EXPECT_GE(out["updates"].get<int>(), 10) << out;
}

// A stream resumed past events the replay queue dropped is told which: 4,200 events after the first one
// delivered, of which the queue keeps the newest 4,096, so events 2 to 105 are lost.
TEST_F(SdkClient, ResumedStreamIsToldWhichEventsWereLost) {
    start();
    const json out = run_agent("lost");
    ASSERT_TRUE(out.is_object());
    const std::string session = out.value("sessionId", std::string());
    EXPECT_EQ(out["updates"], 4096);
    ASSERT_EQ(out["lostNotices"].size(), 1u) << out["lostNotices"];
    const json &notice = out["lostNotices"][0];
    EXPECT_EQ(notice["method"], "notifications/zo/events_lost");
    EXPECT_EQ(notice["params"], (json{{"firstLost", session + ":2"}, {"lastLost", session + ":105"}, {"count", 104}}));
    EXPECT_EQ(notice["afterUpdates"], 0); // before the first event replayed
}

} // namespace
