// The MCP service on a workbench session connected to the node-opcua fixture, driven by the MCP SDK client over
// both HTTP transports: the catalogue, every core tool with good and bad arguments under each access policy, the
// output of every call checked against its output schema, and the audit of each call.
#include "McpServiceHarness.hpp"

#include "interop_support.hpp"

#include "zenk/orvel/bridge/CommandParams.hpp"
#include "zenk/orvel/core/WorkbenchSession.hpp"
#include "zenk/orvel/storage/ConnectionProfileStore.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"

#include <atomic>

namespace {

using namespace mcp_service_test;
using namespace zenk::orvel;

constexpr auto tickInterval = 4ms;

// A workbench session on the stand-in UI thread, ticked like the host does, with the MCP service beside it.
class ConnectedWorkbench {
public:
    // The session and the service are created on the loop's thread, where later calls to them run
    // as well. call() hands back the lambda's result, so the constructor waits for both to exist;
    // the 0 is a dummy result.
    ConnectedWorkbench() {
        loop_.call([this] {
            settings_->serverTrustMode = "acceptAll";
            session_ =
                std::make_unique<WorkbenchSession>([this](const SessionOutput &output) { record(output); },
                                                   [this](std::function<void()> task) { loop_.post(std::move(task)); },
                                                   nullptr, profiles_, settings_, nullptr, nullptr);
            service_ = std::make_unique<McpService>([this](std::function<void()> task) { loop_.post(std::move(task)); },
                                                    [this](std::uint64_t id, const OperationRequest &request) {
                                                        // The id ties an answer to its request: the service
                                                        // hands it out with the operation, and the callback
                                                        // returns the session's result under the same id.
                                                        session_->submit(request, [this, id](OperationResult result) {
                                                            // The destructor resets the service before the
                                                            // session, so a result that comes in between finds a
                                                            // null pointer here and is dropped.
                                                            if (service_)
                                                                service_->completeOperation(id, std::move(result));
                                                        });
                                                    },
                                                    [this](const std::string &text) {
                                                        // The service delivers its notifications away from
                                                        // the test's thread, which reads the list through
                                                        // notifications(); both sides take the lock.
                                                        std::lock_guard<std::mutex> lock(mutex_);
                                                        notifications_.push_back(Json::parse(text));
                                                    });
            return 0;
        });
        // The thread starts only after the session exists. It never touches the session itself but
        // posts each poll to the loop, so polling cannot run at the same time as another task
        // there.
        ticker_ = std::thread([this] {
            while (ticking_) {
                loop_.post([this] {
                    if (session_) session_->poll();
                });
                std::this_thread::sleep_for(tickInterval);
            }
        });
    }
    // The order matters. The ticker is stopped and joined first, so no new poll is posted during
    // the teardown. The service goes before the session because its submit callback uses the
    // session, and both are destroyed on the loop's thread, where they were made.
    ~ConnectedWorkbench() {
        ticking_ = false;
        ticker_.join();
        loop_.call([this] {
            service_.reset();
            session_.reset();
            return 0;
        });
    }

    bool connect(const std::string &endpointUrl) {
        // The configuration is filled in and the connect started within one task, so no poll can
        // run between them.
        loop_.call([&] {
            session_->configuration().endpointUrl = endpointUrl;
            session_->configuration().security.trustMode = "acceptAll";
            session_->connection().connect(connectHandle);
            return 0;
        });
        const auto end = std::chrono::steady_clock::now() + 30s;
        // Success is read from the session's state, not from the command's completion. Each look
        // goes through the loop, and the pause between looks leaves the loop free to make
        // progress. After 30 seconds the answer is false.
        while (std::chrono::steady_clock::now() < end) {
            if (loop_.call([this] { return session_->connection().isSessionActivated(); })) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool start(const McpAccessPolicy &policy, bool requireToken) {
        // Each start takes a new port, which is kept so that the test can build the URL from it.
        port_ = freePort();
        return loop_.call([&] { return service_->start(port_, policy, false, requireToken); });
    }
    void stop() {
        loop_.call([this] {
            service_->stop();
            return 0;
        });
    }
    int port() const { return port_; }
    // This hands out the session itself. Use it inside loop().call(), as the methods of this class
    // do, because polls run on that thread all the time.
    WorkbenchSession &session() { return *session_; }
    UiLoop &loop() { return loop_; }
    // Runs a page command and waits for its completion status.
    std::uint32_t command(std::uint64_t handle, const CommandParams &params) {
        // executeCommand() gets a pointer to the caller's parameters. They stay valid during the
        // call because call() waits for the lambda to return.
        loop_.call([&] {
            session_->executeCommand(handle, &params);
            return 0;
        });
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            {
                // The lock covers only the search and is released before the sleep; record() needs
                // it to add the completion being waited for.
                std::lock_guard<std::mutex> lock(mutex_);
                // Completions are never removed and the first match wins, so each handle may be
                // used only once per workbench. With a repeated handle the status of the earlier
                // command would come back at once.
                for (const CommandCompletion &c : completions_) {
                    if (c.handle == handle) return c.statusCode;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        // No completion arrived within the time limit. The value differs from the 0 of a success,
        // so a timeout fails the comparison in the test.
        return 0xFFFFFFFF;
    }
    // The page's MCP items of one type that went through the session's output.
    std::vector<Json> pageItems(const std::string &type) {
        // Each empty call waits for a turn of the loop, which lets output that is still queued get
        // through before the list is read. Two turns are taken because a task run in the first may
        // post another one.
        loop_.call([] { return 0; });
        loop_.call([] { return 0; });
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Json> out;
        for (const Json &item : pageItems_) {
            if (item.value("type", "") == type) out.push_back(item);
        }
        return out;
    }
    std::vector<Json> notifications(const std::string &type) {
        // One turn of the loop lets tasks that are already queued deliver their notifications
        // first. The list grows over the workbench's whole life, so callers take back() for the
        // latest state and compare sizes to see what was added.
        loop_.call([] { return 0; });
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Json> out;
        for (const Json &item : notifications_) {
            if (item.value("type", "") == type) out.push_back(item);
        }
        return out;
    }

private:
    // Kept apart from the handles 21 to 24 used by the tests, since completions are looked up by
    // handle alone.
    static constexpr std::uint64_t connectHandle = 11;
    // Receives the session's output and keeps just two kinds: completions for command(), and MCP
    // items for pageItems(). Other notifications in a batch are passed over.
    void record(const SessionOutput &output) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto *completion = std::get_if<CommandCompletion>(&output)) completions_.push_back(*completion);
        if (const auto *batch = std::get_if<NotificationBatch>(&output)) {
            for (const auto &item : *batch) {
                if (const auto *mcp = std::get_if<McpNotification>(&item))
                    pageItems_.push_back(Json::parse(mcp->item.dump()));
            }
        }
    }
    std::vector<CommandCompletion> completions_;
    std::vector<Json> pageItems_;

    MemoryPasswordStore passwords_;
    // The store is built from `passwords_`, so that member has to be declared, and thereby
    // constructed, before this one.
    std::shared_ptr<ConnectionProfileStore> profiles_ = std::make_shared<ConnectionProfileStore>(passwords_, "", "");
    std::shared_ptr<SettingsStore> settings_ = std::make_shared<SettingsStore>("");
    UiLoop loop_;
    std::unique_ptr<WorkbenchSession> session_;
    std::unique_ptr<McpService> service_;
    // Atomic because the destructor clears it on one thread while the ticker reads it on another.
    std::atomic<bool> ticking_{true};
    std::thread ticker_;
    // Guards `completions_`, `pageItems_` and `notifications_`, which are filled by callbacks and
    // read by the test's thread.
    std::mutex mutex_;
    std::vector<Json> notifications_;
    int port_ = 0;
};

// What one call should come back with.
enum class Expect {
    ok,        // success
    reached,   // passed arguments and policy and ran as an operation of the session (any OPC UA outcome)
    invalid,   // invalid_arguments before anything ran
    denied,    // mcp_policy
    notListed, // not in the catalogue: a JSON-RPC error
};

struct Call {
    const char *tool;
    Json arguments;
    Expect expect;
};

// `tools` is compared with the listing as a whole, so the order of the names counts as well as
// their presence. The calls are sent in one client run, and their results are matched to them by
// position.
struct PolicyCase {
    const char *name;
    McpAccessPolicy policy;
    std::vector<std::string> tools;
    std::vector<Call> calls;
};

McpAccessRule whitelist(const std::string &node, bool recursive) {
    return McpAccessRule{McpAccessMode::whitelist, {McpAccessNode{node, recursive}}};
}

std::vector<PolicyCase> policyCases(const zo::interop::ServerInfo &info) {
    const std::string variable = info.variable("Scalar.Int32").at("nodeId");
    const std::string readOnly = info.nodeId("ReadOnly"); // writes are refused by the server: no side effects
    const std::string method = info.nodeId("Methods.Add");
    const std::string methods = info.nodeId("Methods");
    const McpAccessRule everywhere{McpAccessMode::everywhere, {}};
    const McpAccessRule deny{McpAccessMode::deny, {}};
    // These calls are used with both the default policy and the one that denies everything, so
    // their expectations must hold under both. Node i=2255 can be read even when reads are denied.
    // The batch succeeds there too, although its second node is refused when read on its own: one
    // refused read does not fail the whole batch.
    const std::vector<Call> readCalls = {
        {"get_access_policy", Json::object(), Expect::ok},
        {"get_access_policy", Json{{"x", 1}}, Expect::invalid},
        {"get_connection_info", Json::object(), Expect::ok},
        {"read_node", Json{{"nodeId", "i=2255"}}, Expect::reached},
        {"read_node", Json{{"nodeId", variable}, {"attributeId", 30}}, Expect::invalid},
        {"read_nodes", Json{{"nodes", Json::array({Json{{"nodeId", "i=2255"}}, Json{{"nodeId", variable}}})}},
         Expect::ok},
        {"read_nodes", Json{{"nodes", Json::array()}}, Expect::invalid},
    };
    std::vector<Call> defaultCalls = readCalls;
    defaultCalls.push_back({"read_node", Json{{"nodeId", variable}}, Expect::reached});
    defaultCalls.push_back({"browse_node", Json{{"nodeId", "i=85"}, {"limit", 5}}, Expect::reached});
    defaultCalls.push_back({"browse_node", Json{{"nodeId", "i=85"}, {"direction", "up"}}, Expect::invalid});
    defaultCalls.push_back({"resolve_node", Json{{"path", "/0:Server"}}, Expect::reached});
    defaultCalls.push_back({"resolve_node", Json{{"path", ""}}, Expect::invalid});
    defaultCalls.push_back(
        {"write_node", Json{{"nodeId", variable}, {"dataTypeId", "i=6"}, {"valueJson", "1"}}, Expect::notListed});
    // This call and the one before it must stay the last two of the list, because the list for the
    // open policy is made by removing two entries from the end.
    defaultCalls.push_back({"call_method", Json{{"objectId", methods}, {"methodId", method}}, Expect::notListed});

    std::vector<Call> closedCalls = readCalls;
    // A denied read differs from a denied browse: read_node stays in the catalogue and answers
    // with a policy error, while browse_node is gone from it. The next row shows that the
    // exception for i=2255 does not extend to its attribute 1.
    closedCalls.push_back({"read_node", Json{{"nodeId", variable}}, Expect::denied});
    closedCalls.push_back({"read_node", Json{{"nodeId", "i=2255"}, {"attributeId", 1}}, Expect::denied});
    closedCalls.push_back({"browse_node", Json{{"nodeId", "i=85"}}, Expect::notListed});

    std::vector<Call> allCalls = defaultCalls;
    // Drops write_node and call_method, which are expected to be missing under the default policy
    // but are listed when everything is allowed.
    allCalls.pop_back();
    allCalls.pop_back();
    allCalls.push_back({"write_node",
                        Json{{"nodeId", readOnly}, {"dataTypeId", "i=6"}, {"valueJson", R"({"UaType":6,"Value":5})"}},
                        Expect::reached});
    allCalls.push_back({"write_node", Json{{"nodeId", readOnly}, {"dataTypeId", "i=6"}}, Expect::invalid});
    allCalls.push_back({"read_method_signature", Json{{"methodId", method}}, Expect::reached});
    allCalls.push_back({"call_method",
                        Json{{"objectId", methods}, {"methodId", method}, {"inputArguments", Json::array({"1", "2"})}},
                        Expect::reached});
    allCalls.push_back({"call_method", Json{{"objectId", methods}}, Expect::invalid});

    // Methods allowed only for one method node: a call on any object is refused, since the pair is judged.
    std::vector<Call> methodCalls = {
        {"call_method", Json{{"objectId", methods}, {"methodId", method}}, Expect::denied},
        {"read_method_signature", Json{{"methodId", method}}, Expect::reached},
        {"write_node", Json{{"nodeId", variable}, {"dataTypeId", "i=6"}, {"valueJson", "1"}}, Expect::notListed},
    };

    const std::vector<std::string> readTools = {"browse_node", "get_access_policy", "get_connection_info",
                                                "read_node",   "read_nodes",        "resolve_node"};
    // The three rules stand for reading and browsing, for writing and for methods, in that order.
    // In "one method" the deny in second place hides write_node, while the whitelist in third
    // place keeps call_method and read_method_signature listed, even though the call in that case
    // is refused.
    return {
        {"default", McpAccessPolicy{}, readTools, defaultCalls},
        {"all denied",
         McpAccessPolicy{deny, deny, deny},
         {"get_access_policy", "get_connection_info", "read_node", "read_nodes"},
         closedCalls},
        {"all allowed",
         McpAccessPolicy{everywhere, everywhere, everywhere},
         {"browse_node", "call_method", "get_access_policy", "get_connection_info", "read_method_signature",
          "read_node", "read_nodes", "resolve_node", "write_node"},
         allCalls},
        {"one method",
         McpAccessPolicy{everywhere, deny, whitelist(method, false)},
         {"browse_node", "call_method", "get_access_policy", "get_connection_info", "read_method_signature",
          "read_node", "read_nodes", "resolve_node"},
         methodCalls},
    };
}

// Checks one result against its expectation; true when the call left an audit entry.
bool checkResult(const Call &call, const Json &result, const std::string &context) {
    SCOPED_TRACE(context + " " + call.tool + " " + call.arguments.dump());
    // This has to return before the checks below: a call to an unlisted tool ends in a protocol
    // error and has no tool result to compare with a schema.
    if (call.expect == Expect::notListed) {
        EXPECT_NE(result.value("rpcError", "").find("Tool not found"), std::string::npos) << result.dump();
        return false;
    }
    EXPECT_FALSE(result.contains("rpcError")) << result.dump();
    // The defaults differ on purpose in effect: a result without `schemaErrors` counts as having
    // none, whereas one without `textMatches` fails the next check.
    EXPECT_EQ(result.value("schemaErrors", Json::array()), Json::array()) << result.dump();
    EXPECT_EQ(result.value("textMatches", false), true);
    const Json error = result["structured"].is_object() ? result["structured"].value("error", Json()) : Json();
    switch (call.expect) {
    case Expect::ok: EXPECT_EQ(result["isError"], false) << result.dump(); return true;
    case Expect::reached:
        // Either the operation's result, or the status the session gave it: never a refusal of this service.
        if (result["isError"] == true) {
            EXPECT_TRUE(error.value("category", "") == "opcua" || error.value("category", "") == "opcua_permission")
                << result.dump();
        }
        // An operation that ran is audited whether it succeeded or the server refused it, so the
        // return value does not depend on the outcome.
        return true;
    case Expect::invalid:
        EXPECT_EQ(result["isError"], true);
        EXPECT_EQ(error.value("category", ""), "invalid_arguments") << result.dump();
        // Bad arguments are turned down before anything runs and leave no audit entry, in contrast
        // to a policy refusal, which does.
        return false;
    case Expect::denied:
        EXPECT_EQ(result["isError"], true);
        EXPECT_EQ(error.value("category", ""), "mcp_policy") << result.dump();
        return true;
    default: return false;
    }
}

TEST(McpServiceInterop, SdkClientUnderEachPolicyOverBothTransports) {
    const auto info = zo::interop::ServerInfo::shared();
    // One connection serves all the cases; only the service is started and stopped for each pair
    // of policy and transport.
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    for (const PolicyCase &c : policyCases(info)) {
        for (const char *transport : {"streamable", "sse"}) {
            const std::string context = std::string(c.name) + "/" + transport;
            SCOPED_TRACE(context);
            // The token is tied to the transport, so runs with and without a required token are
            // both covered without doubling their number.
            const bool requireToken = std::string(transport) == "sse";
            ASSERT_TRUE(workbench.start(c.policy, requireToken));
            // Notifications of earlier runs are still in the list, so the last state is the one
            // that belongs to the start just made.
            const std::string token = workbench.notifications("mcpState").back()["token"];
            Json plan = {{"url", "http://127.0.0.1:" + std::to_string(workbench.port())},
                         {"transport", transport},
                         {"token", token},
                         {"calls", Json::array()}};
            for (const Call &call : c.calls)
                plan["calls"].push_back(Json{{"tool", call.tool}, {"arguments", call.arguments}});
            zo::interop::NodeRunOptions options;
            options.input = plan.dump();
            const auto run = zo::interop::runNodeScript("mcp-service-check.mjs", {}, options);
            ASSERT_EQ(run.exitCode, 0) << run.describe();
            const auto output = run.json();
            EXPECT_EQ(output["tools"].get<std::vector<std::string>>(), c.tools);
            EXPECT_EQ(output["instructions"], 5881);
            // The sizes must agree before the loop below pairs results with calls by index.
            ASSERT_EQ(output["results"].size(), c.calls.size());
            // Starts at zero for each run because the service's counter does so too. For "all
            // denied" the sum is 7: one each for the policy, the connection and the read of
            // i=2255, two for the batch, and one for each of the two denied reads.
            std::size_t audited = 0;
            for (std::size_t i = 0; i < c.calls.size(); ++i) {
                const Json result = Json::parse(output["results"][i].dump());
                // A batch read leaves one entry per read.
                const std::size_t entries =
                    c.calls[i].tool == std::string("read_nodes") ? c.calls[i].arguments["nodes"].size() : 1;
                if (checkResult(c.calls[i], result, context)) audited += entries;
            }
            // Taken before the stop to show that stopping the service adds no access entry of its
            // own.
            const std::size_t before = workbench.notifications("mcpAccess").size();
            workbench.stop();
            EXPECT_EQ(workbench.notifications("mcpAccess").size(), before);
            // Every audited call of this run is in the status's counter.
            const auto states = workbench.notifications("mcpState");
            // The service is already stopped here, so its last state must still carry the total of
            // the run.
            EXPECT_EQ(states.back()["requests"], audited) << context;
        }
    }
    // The connection itself is real: its information validated above, and reported as connected.
}

// The page's commands start, report and stop the service of a connected session; its tools reach the session.
TEST(McpServiceInterop, SessionCommandsRunTheService) {
    const auto info = zo::interop::ServerInfo::shared();
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    McpSettings settings;
    settings.port = freePort();
    settings.requireToken = true;
    // The index picks the alternative of the parameter variant that takes the MCP settings.
    const CommandParams start(std::in_place_index<4>, settings);
    ASSERT_EQ(workbench.command(21, start), 0u);
    EXPECT_EQ(workbench.command(22, start), SessionCommands::badInvalidState); // already running
    // The refused second start must leave the first run as it was, so the latest state still shows
    // the service running on the chosen port.
    const Json status = workbench.pageItems("mcpState").back();
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["port"], settings.port);
    const std::string token = status["token"];
    ASSERT_EQ(token.size(), 64u);

    // One tool call over HTTP reaches the session's own operation.
    httplib::Client client("127.0.0.1", settings.port);
    client.set_read_timeout(30, 0);
    const httplib::Headers auth = {{"Authorization", "Bearer " + token},
                                   {"Accept", "application/json, text/event-stream"}};
    const Json initialize = {{"jsonrpc", "2.0"},
                             {"id", 1},
                             {"method", "initialize"},
                             {"params",
                              {{"protocolVersion", "2025-03-26"},
                               {"capabilities", Json::object()},
                               {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
    // The handshake has to come first: the answer to initialize brings the session id that the
    // later requests carry in their headers, next to the bearer token.
    auto answer = client.Post("/mcp", auth, initialize.dump(), "application/json");
    // The result is tested before it is dereferenced, because it is empty when no HTTP answer
    // came.
    ASSERT_TRUE(answer && answer->status == 200);
    httplib::Headers session = auth;
    session.emplace("Mcp-Session-Id", answer->get_header_value("Mcp-Session-Id"));
    // A notification has no id and gets no JSON-RPC reply, so the answer is not looked at.
    client.Post("/mcp", session, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "application/json");
    const Json call = {{"jsonrpc", "2.0"},
                       {"id", 2},
                       {"method", "tools/call"},
                       {"params", {{"name", "get_connection_info"}, {"arguments", Json::object()}}}};
    answer = client.Post("/mcp", session, call.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
    const Json result = Json::parse(answer->body)["result"];
    EXPECT_EQ(result["isError"], false) << result.dump();
    EXPECT_EQ(result["structuredContent"]["state"], "connected");
    EXPECT_EQ(result["structuredContent"]["endpointUrl"], info.endpointUrl);

    // The page's state request while running: the live status, then the history with the call.
    EXPECT_EQ(workbench.command(23, CommandParams(std::in_place_index<0>, 7)), 0u);
    const auto history = workbench.pageItems("mcpHistory");
    ASSERT_FALSE(history.empty());
    // Only the tool call is in the history; the initialize request and the notification before it
    // leave no entry.
    ASSERT_EQ(history.back()["entries"].size(), 1u);
    EXPECT_EQ(history.back()["entries"][0]["tool"], "get_connection_info");
    EXPECT_EQ(workbench.pageItems("mcpAccess").size(), 1u);

    // A disconnect ends the run.
    EXPECT_EQ(workbench.command(24, CommandParams(std::in_place_index<0>, 4)), 0u);
    EXPECT_EQ(workbench.pageItems("mcpState").back()["running"], false);
    // The result is empty, which means that no HTTP answer came at all. An error status from a
    // service still listening would not pass this check.
    EXPECT_FALSE(client.Post("/mcp", session, call.dump(), "application/json"));
}

} // namespace
