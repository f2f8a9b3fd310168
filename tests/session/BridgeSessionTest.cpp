// The bridge session driven by a fake page (its message interface): every command and the session operations
// with good and bad input, and, against a private node-opcua server, a saved profile with a stored password,
// connect, loss and reconnect with the back-off read from the injected clock, and disconnect.
#include <gtest/gtest.h>

#include "fake_page.hpp"
#include "interop_support.hpp"

#include "zenk/orvel/services/DiscoveryService.hpp"
#include "zenk/orvel/services/SubscriptionService.hpp"
#include "zenk/orvel/session/BridgeSession.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

using namespace zenk::orvel;
using Json = nlohmann::ordered_json;
using zo::session_test::FakePage;
using zo::session_test::noAnswer;

namespace {

// One row of the command table below. The name only labels a failure, command and params go to the
// bridge unchanged, and status is the exact code the answer must carry, so a refusal with a
// different Bad code fails the row too.
struct CommandCase {
    const char *name;
    const char *command;
    Json params;
    std::uint32_t status;
};

// All rows share one page, so what a row changes stays for the rows after it and for the checks at
// the end. A new row that saves a profile or changes the settings also changes what those checks
// must expect.
TEST(BridgeSession, CommandsWithGoodAndBadInput) {
    FakePage page;
    // Order matters in places: the refused historyLimit of -7 comes after the accepted 7, so
    // finding 7 at the end also shows that a refused setting leaves the stored one alone. The MCP
    // start carries complete, well-formed settings, which leaves the absent session as the reason
    // for its refusal.
    const CommandCase cases[] = {
        {"unknown command", "launchRocket", Json::object(), 0x803D0000},
        {"client configuration", "setClientConfiguration",
         Json{{"jsonConfig", R"({"endpointUrl":"opc.tcp://127.0.0.1:1","saveProfile":true})"}}, good},
        {"configuration not an object", "setClientConfiguration", Json{{"jsonConfig", "[1]"}}, 0x80070000},
        {"saveProfile not a boolean", "setClientConfiguration",
         Json{{"jsonConfig", R"({"endpointUrl":"opc.tcp://h:1","saveProfile":1})"}}, 0x80070000},
        {"stored password missing", "setClientConfiguration",
         Json{{"jsonConfig", R"({"endpointUrl":"opc.tcp://h:1","rememberPassword":true,"useStoredPassword":true})"}},
         0x803E0000},
        {"jsonConfig missing", "setClientConfiguration", Json::object(), 0x80070000},
        {"settings", "setApplicationSettings", Json{{"settings", {{"historyLimit", 7}}}}, good},
        {"settings out of range", "setApplicationSettings", Json{{"settings", {{"historyLimit", -7}}}}, 0x803B0000},
        {"disconnect while disconnected", "disconnect", Json::object(), 0x80AF0000},
        {"stop benchmark with none running", "stopPerformance", Json::object(), good},
        {"benchmark with bad workload", "startPerformance", Json{{"clients", 0}}, 0x80AB0000},
        {"mcp state", "getMcpState", Json::object(), good},
        {"mcp start without a session", "startMcpServer",
         Json::parse(
             R"({"port":8765,"allowRemote":false,"requireToken":false,"access":{"read":{"mode":"everywhere","nodes":[]},"write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}})"),
         0x808A0000},
        {"mcp stop", "stopMcpServer", Json::object(), good},
        {"cancel export", "cancelInformationModelExport", Json::object(), good},
        {"simulation state", "getSimulationState", Json::object(), good},
        {"simulation start without supervisor", "startSimulationServer",
         Json{{"port", 4840}, {"allowRemote", false}, {"speed", 1.0}}, 0x803D0000},
        {"simulation stop", "stopSimulationServer", Json::object(), good},
    };
    // The increment comes before the use, so the first command has handle 101. Each row needs a
    // handle of its own, because the answer is looked up by handle and a reused one could find an
    // earlier row's answer.
    std::uint64_t handle = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // No polling happens between the command and the check, so each command in the table has
        // to be answered without waiting for a server.
        page.command(++handle, c.command, c.params);
        EXPECT_EQ(page.commandStatus(handle), c.status);
    }
    // These look back over the whole run, so they show that the notification was published at some
    // point, not which row caused it.
    EXPECT_TRUE(page.notified("mcpState"));
    EXPECT_TRUE(page.notified("simulationState"));
    EXPECT_TRUE(page.notified("applicationSettings"));
    // Exactly one also means that the refused configurations, such as the one that gives
    // saveProfile as 1, added no profile.
    EXPECT_EQ(page.profiles->profiles.size(), 1u); // saved by the client configuration with saveProfile
    EXPECT_EQ(page.settings->historyLimit, 7);
}

TEST(BridgeSession, ExceptionInsideACommandStillAnswersIt) {
    FakePage page;
    // The state callback returns a readable state and the start callback succeeds, so the
    // exception from the stop callback is the one fault the command can meet. It must come back as
    // a status on handle 1 instead of leaving the page waiting.
    page.bridge->setSimulationCallbacks([] { return std::string(R"({"type":"simulationState","status":"stopped"})"); },
                                        [](const SimulationSettings &) { return true; },
                                        [] { throw std::runtime_error("supervisor broke"); });
    page.command(1, "stopSimulationServer");
    EXPECT_EQ(page.commandStatus(1), 0x80010000u); // BadUnexpectedError, not silence
}

// getSimulationState answers and publishes a state the page can read, whatever the supervisor's text.
TEST(BridgeSession, SimulationStateIsAlwaysPublished) {
    // A supervisor state as the bridge receives it, paired with the status the page must see. The
    // callback returns raw text and may also throw, so both unusable text and a failing supervisor
    // fit in one table.
    struct StateCase {
        const char *name;
        std::function<std::string()> state;
        const char *status; // of the published state
    };
    // The text has to end in a log line followed by "]} because the invalid UTF-8 row cuts those
    // three characters, adds the first two bytes of a three-byte character and closes the text
    // again. The JSON structure stays whole and just the log line is broken. A member added after
    // logs would move that cut.
    const std::string running =
        R"({"type":"simulationState","status":"running","port":4841,"speed":10.0,"allowRemote":false,)"
        R"("endpointUrl":"opc.tcp://127.0.0.1:4841","remoteUrls":[],"error":"","logSequence":1,"logs":["up"]})";
    const StateCase cases[] = {
        {"readable state", [&] { return running; }, "running"},
        {"not JSON", [] { return std::string("not json"); }, "failed"},
        {"invalid UTF-8 in a log line", [&] { return running.substr(0, running.size() - 3) + "\xE2\x82\"]}"; },
         "failed"},
        {"not an object", [] { return std::string("[1]"); }, "failed"},
        {"supervisor throws", []() -> std::string { throw std::runtime_error("no state"); }, "failed"},
    };
    std::uint64_t handle = 0;
    for (const StateCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new page for each case keeps the messages apart, so the count of states further down
        // covers this case alone.
        FakePage page;
        page.bridge->setSimulationCallbacks(
            c.state, [](const SimulationSettings &) { return true; }, [] {});
        page.command(++handle, "getSimulationState");
        EXPECT_EQ(page.commandStatus(handle), good);
        // Stopping publishes the state as well, which gives a second path through the same state
        // callback. Both commands must answer good even when the state is unreadable or the
        // callback throws, because the trouble is reported inside the published state.
        page.command(++handle, "stopSimulationServer");
        EXPECT_EQ(page.commandStatus(handle), good);
        std::vector<Json> states;
        // A notification message carries an array of items in its payload, and one message may
        // hold several types, so the search goes through the items and not just the messages.
        for (const auto &m : page.messages)
            if (m["kind"] == "notification")
                for (const auto &item : m["payload"])
                    if (item.value("type", "") == "simulationState") states.push_back(item);
        // One state from getSimulationState and one from stopSimulationServer. With fewer, the
        // loop below would check less than it claims to, or nothing at all.
        ASSERT_EQ(states.size(), 2u);
        for (const Json &state : states) {
            EXPECT_EQ(state["status"], c.status);
            // A failed state must have the same members as a running one, so the page can read
            // port or logs without first asking whether the state was usable.
            for (const char *member :
                 {"port", "speed", "allowRemote", "endpointUrl", "remoteUrls", "error", "logSequence", "logs"})
                EXPECT_TRUE(state.contains(member)) << member;
            if (std::string(c.status) == "failed") {
                EXPECT_NE(state["error"].get<std::string>().find("could not be read"), std::string::npos);
            }
        }
    }
}

// An operation's answer holds serviceResult and, on success, result. The test covers one good
// operation, an unknown one, one with an empty argument, and input that cannot be answered at all.
TEST(BridgeSession, OperationsWithGoodAndBadInput) {
    FakePage page;
    page.operation(1, "GetConnectionInfo");
    Json info = page.answer("result", 1);
    // The lookup gives null while no answer with this handle exists, so this stops the test before
    // the members of a missing answer are read.
    ASSERT_FALSE(info.is_null());
    EXPECT_EQ(info["payload"]["serviceResult"], good);
    EXPECT_EQ(info["payload"]["result"]["state"], "disconnected");
    page.operation(2, "NoSuchOperation");
    EXPECT_EQ(page.answer("result", 2)["payload"]["serviceResult"], 0x80070000);
    // A refused operation leaves the result member out altogether; it does not send an empty or
    // null one.
    EXPECT_FALSE(page.answer("result", 2)["payload"].contains("result"));
    page.operation(3, "DeleteConnectionProfile", Json{{"profileId", ""}});
    EXPECT_EQ(page.answer("result", 3)["payload"]["serviceResult"], 0x80070000);
    const size_t before = page.messages.size();
    // The first two messages are readable but carry no handle, and the third is not JSON. Draining
    // before the count matters, since an answer still waiting in the queue would otherwise go
    // unseen.
    page.bridge->receiveWebMessage(R"({"kind":"operations","payload":[{"operation":"GetConnectionInfo"}]})");
    page.bridge->receiveWebMessage(R"({"kind":"command","payload":{"command":"connect"}})");
    page.bridge->receiveWebMessage("not json");
    page.drain();
    EXPECT_EQ(page.messages.size(), before); // nothing to answer without a handle
}

// One session goes through its whole life here and each part builds on the one before: a stored
// profile, connect, a lost server, reconnect, the MCP server, discovery, the benchmark, then
// disconnect. Moving a part means checking what state it expects, for example that the benchmark
// has a live connection and endpoints already discovered.
TEST(BridgeSessionInterop, SavedProfileConnectsReconnectsAndDisconnects) {
    zo::interop::PrivateServer server;
    const auto &info = server.start();
    const auto &account = info.users.front();
    // Declared after the server and so destroyed before it, which means the session never outlives
    // the process it talks to.
    FakePage page;
    ConnectionSecurity security;
    security.messageSecurityMode = "SignAndEncrypt";
    security.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    security.pkiFolderPath = (zo::interop::workDir() / "bridge-session-pki").string();
    security.applicationCertificateMode = "selfSigned";
    security.userIdentityType = "username";
    security.username = account.userName;
    // The password is handed over here and nowhere else. The security settings leave it unset, and
    // the configuration below just sets useStoredPassword, so the connect succeeds only if the
    // password is found again through the profile. The table test shows the opposite case, where
    // none is stored and the configuration is refused.
    ASSERT_TRUE(
        page.profiles->saveProfile(info.endpointUrl, "", security, defaultMcpSettingsJson(), false, &account.password));
    // The configuration has to name the profile, and its id is taken from the selection, so this
    // relies on saving a profile also selecting it.
    const std::string id = page.profiles->lastSelectedProfileId;

    Json config{{"endpointUrl", info.endpointUrl},
                {"profileId", id},
                {"security", Json::parse(securityJson(security))},
                {"rememberPassword", true},
                {"useStoredPassword", true}};
    page.command(1, "setClientConfiguration", Json{{"jsonConfig", config.dump()}});
    ASSERT_EQ(page.commandStatus(1), good);
    page.command(2, "connect");
    // Connecting takes several exchanges with the server, so the answer arrives during a later
    // poll. The wait is for any answer, and the status is checked separately, so a refused connect
    // fails at once with its code instead of running into the time limit.
    ASSERT_TRUE(page.pollUntil([&] { return page.commandStatus(2) != noAnswer; })) << server.log();
    ASSERT_EQ(page.commandStatus(2), good);
    EXPECT_TRUE(page.notified("clientState"));
    page.command(3, "setClientConfiguration", Json{{"jsonConfig", config.dump()}});
    EXPECT_EQ(page.commandStatus(3), 0x80AF0000); // not while connected

    // The same connection object is watched through loss and reconnect, so the reference stays
    // good for the checks that follow.
    auto &connection = page.bridge->session().connection();
    server.kill();
    ASSERT_TRUE(page.pollUntil([&] { return connection.phase() == ConnectionPhase::WaitingToReconnect; }));
    // The equality can be exact because the back-off is counted from the page's injected clock and
    // not from real time. The first wait is one second.
    EXPECT_EQ(connection.nextAttemptAt(), page.now + std::chrono::seconds(1));
    // The server has to be back before the clock moves. The attempt falls due as soon as now
    // advances by that second, and with the server still down it would fail and lead to another
    // wait.
    server.restart();
    page.now += std::chrono::seconds(1);
    ASSERT_TRUE(page.pollUntil([&] { return connection.phase() == ConnectionPhase::Connected; })) << server.log();
    page.operation(4, "GetConnectionInfo");
    EXPECT_EQ(page.answer("result", 4)["payload"]["result"]["state"], "connected");

    // Starting the MCP server stores its settings in the profile: the page gets the profiles and the settings.
    const Json mcp{{"port", zo::interop::freeLoopbackTcpPort()},
                   {"allowRemote", false},
                   {"requireToken", true},
                   {"access",
                    {{"read", {{"mode", "everywhere"}, {"nodes", Json::array()}}},
                     {"write", {{"mode", "deny"}, {"nodes", Json::array()}}},
                     {"methods", {{"mode", "deny"}, {"nodes", Json::array()}}}}}};
    // Profiles and settings may have been published earlier in the session, so the old messages
    // are dropped. What is found afterwards was caused by startMcpServer.
    page.messages.clear();
    page.command(20, "startMcpServer", mcp);
    EXPECT_EQ(page.commandStatus(20), good);
    EXPECT_TRUE(page.notified("connectionProfiles"));
    EXPECT_TRUE(page.notified("applicationSettings"));
    page.command(21, "stopMcpServer");
    EXPECT_EQ(page.commandStatus(21), good);

    // The benchmark's clients take the endpoint the discovery found, as the connection would: a user token
    // policy the server no longer offers refuses the run.
    page.operation(22, "GetEndpoints",
                   Json{{"endpointUrl", info.endpointUrl},
                        {"trustMode", "acceptAll"},
                        {"localeIds", Json::array()},
                        {"profileUris", Json::array()}});
    ASSERT_TRUE(page.pollUntil([&] { return !page.answer("result", 22).is_null(); }));
    ASSERT_EQ(page.answer("result", 22)["payload"]["serviceResult"], good);
    // Set directly on the session, because setClientConfiguration is refused while connected, as
    // handle 3 showed above. The discovery before it must have succeeded, since the refusal comes
    // from comparing this id with the endpoints found.
    page.bridge->session().configuration().security.userTokenPolicyId = "no-such-policy";
    page.command(23, "startPerformance",
                 Json{{"nodeIds", {"i=2258"}},
                      {"readsPerRequest", 1},
                      {"clients", 1},
                      {"outstandingPerClient", 1},
                      {"durationSeconds", 1}});
    EXPECT_EQ(page.commandStatus(23), badUnexpectedError);
    // Without clearing the id again the real benchmark run below would be refused in the same way.
    page.bridge->session().configuration().security.userTokenPolicyId.clear();

    // The benchmark against the same server, with the session's security and stored password.
    page.command(7, "startPerformance",
                 Json{{"nodeIds", {"i=2258", "i=2259"}},
                      {"readsPerRequest", 2},
                      {"clients", 2},
                      {"outstandingPerClient", 8},
                      {"durationSeconds", 1}});
    ASSERT_EQ(page.commandStatus(7), good);
    // The first run lasts one second and nothing waits in between, so it is still going when this
    // start arrives. The arguments are valid, which leaves the running benchmark as the reason for
    // the refusal.
    page.command(8, "startPerformance",
                 Json{{"nodeIds", {"i=2258"}},
                      {"readsPerRequest", 1},
                      {"clients", 1},
                      {"outstandingPerClient", 1},
                      {"durationSeconds", 1}});
    EXPECT_EQ(page.commandStatus(8), 0x80AF0000); // one run at a time
    Json stats;
    // Starts well above the handles used so far and rises with each poll, so each look reads the
    // answer to its own question and not an earlier one that still said running.
    std::uint64_t statsHandle = 100;
    // Asking again in each round both drives the session and fetches fresh numbers. The statistics
    // must stay readable after the run has ended, because the checks below use the answer in which
    // running first became false.
    ASSERT_TRUE(page.pollUntil([&] {
        page.operation(++statsHandle, "GetPerformanceStatistics");
        stats = page.answer("result", statsHandle)["payload"]["result"];
        return stats["running"] == false;
    }));
    EXPECT_GT(stats["completed"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(stats["errors"], 0);
    EXPECT_EQ(stats["failedRequests"], 0);
    EXPECT_GT(stats["bytes"].get<std::uint64_t>(), 0u);
    EXPECT_GT(stats["latencyP50Us"].get<double>(), 0.0);
    // These two echo the request: two reads in each request, and nodeIds as the number of nodes
    // and not their list.
    EXPECT_EQ(stats["readsPerRequest"], 2);
    EXPECT_EQ(stats["nodeIds"], 2);

    page.command(5, "disconnect");
    ASSERT_TRUE(page.pollUntil([&] { return page.commandStatus(5) != noAnswer; }));
    EXPECT_EQ(page.commandStatus(5), good);
    // With the session already closed a second disconnect is refused, with the same status as on a
    // page that never connected.
    page.command(6, "disconnect");
    EXPECT_EQ(page.commandStatus(6), 0x80AF0000);
    page.bridge->shutdown();
}

// A connection lost while an export crawls ends the export cancelled, also when the session reconnects, with a
// message that names the lost connection.
TEST(BridgeSessionInterop, ExportEndsCancelledWhenTheConnectionIsLost) {
    zo::interop::PrivateServer server;
    const auto &info = server.start();
    FakePage page;
    // The first callback is asked for a folder and receives a function to pass it on. The reply
    // goes through the page's task queue, so the folder arrives after the callback has returned,
    // as it would from a dialog. The task keeps its own copy of done, because the parameter is
    // gone by the time the task runs. The folder does not exist, which is fine as the export ends
    // before it has a model to write.
    page.bridge->session().commands().setExportCallbacks(
        [&page](const std::string &, std::function<void(std::string)> done) {
            page.tasks.push_back([done] { done("/nonexistent-folder-is-never-written"); });
        },
        [](const std::string &) {});
    const Json config{{"endpointUrl", info.endpointUrl}};
    page.command(1, "setClientConfiguration", Json{{"jsonConfig", config.dump()}});
    ASSERT_EQ(page.commandStatus(1), good);
    page.command(2, "connect");
    ASSERT_TRUE(page.pollUntil([&] { return page.commandStatus(2) != noAnswer; })) << server.log();
    ASSERT_EQ(page.commandStatus(2), good);

    const Json params{{"namespaces", {info.namespaceUri}},
                      {"includeInstances", true},
                      {"includeInstanceValues", true},
                      {"includeCompleteServer", false},
                      {"includeAccessAttributes", false}};
    page.command(3, "exportInformationModel", params);
    ASSERT_TRUE(page.notified("informationModelExport")); // crawling; no answer is read before the kill
    // Killing the server is safe to time here because the export has already announced itself.
    // Killed earlier, the command could be refused for want of a connection, which is a different
    // path from ending a crawl.
    server.kill();
    auto &connection = page.bridge->session().connection();
    ASSERT_TRUE(page.pollUntil([&] { return page.commandStatus(3) != noAnswer; }));
    EXPECT_EQ(page.commandStatus(3), badRequestCancelledByClient);
    // Each matching item overwrites the one before, so what remains is the last state the page was
    // told, after any progress messages.
    Json last;
    for (const auto &m : page.messages)
        if (m["kind"] == "notification")
            for (const auto &item : m["payload"])
                if (item.value("type", "") == "informationModelExport") last = item;
    EXPECT_EQ(last["state"], "cancelled") << last.dump();
    // Nobody cancelled: the message says what ended the export.
    EXPECT_EQ(last.value("message", ""), "The export stopped: the connection to the server was lost.") << last.dump();
    // Ending the export must not end the connection's own recovery. The clock is not moved in this
    // test, so the next attempt does not fall due and the phase stays at waiting.
    EXPECT_EQ(connection.phase(), ConnectionPhase::WaitingToReconnect);
    page.bridge->shutdown();
}

// A server that pages one folder and one data type's supertypes without end, through the page's session: every
// way of browsing, a typed read of a value of that data type and the export of the server's namespace answer, and
// every continuation point goes back to the server.
TEST(BridgeSessionInterop, EndlessPagingStillAnswersEveryOperation) {
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "endless-paging-server.mjs",
        {zo::interop::interopDir().string(), std::to_string(zo::interop::freeLoopbackTcpPort())});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the endless paging server did not start";
    const std::string endpoint = server.ready()["endpointUrl"];
    // The server assigns the index, so it is read from the ready line and not assumed. With index
    // 2 the prefix is "ns=2;s=" and the folder becomes "ns=2;s=Endless".
    const std::string ns = "ns=" + std::to_string(server.ready()["namespaceIndex"].get<int>()) + ";s=";
    FakePage page;
    // The process id in the name keeps test processes that run at the same time out of each
    // other's export folder.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("zo-endless-export-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    page.bridge->session().commands().setExportCallbacks(
        [&](const std::string &, std::function<void(std::string)> done) {
            page.tasks.push_back([done, folder] { done(folder); });
        },
        [](const std::string &) {});
    ASSERT_TRUE(page.connectTo(endpoint));

    // Builds the arguments for one browse of the endless folder and lays the extra members over
    // them. A new key such as pageSize is added, and a key already present would be replaced.
    auto browse = [&](Json extra) {
        Json args{{"view", Json::object()},
                  {"requestedMaxReferencesPerNode", 0},
                  {"nodeToBrowse", {{"nodeId", ns + "Endless"}, {"referenceTypeId", "ns=0;i=33"}}}};
        for (auto &[k, v] : extra.items()) args[k] = v;
        return args;
    };
    // One operation with the exact serviceResult it must give. Unlike the command table, the
    // answers need the server, so each row is polled for.
    struct OperationCase {
        const char *name;
        const char *operation;
        Json arguments;
        std::uint32_t status;
    };
    // The three browses cannot be completed and must say so with an error, not with a partial list
    // that looks whole. The typed read is different: the endless list is the supertypes of the
    // data type, and failing to finish it must not cost the page the value.
    const OperationCase cases[] = {
        {"first page", "Browse", browse(Json::object()), 0x80080000},              // BadEncodingLimitsExceeded
        {"window", "Browse", browse(Json{{"pageSize", 10}}), 0x80080000},          //
        {"collect all", "Browse", browse(Json{{"collectAll", true}}), 0x80080000}, //
        {"typed read", "ReadTypedValue", Json{{"nodeId", ns + "EndlessValue"}}, good},
    };
    std::uint64_t handle = 10;
    for (const OperationCase &c : cases) {
        SCOPED_TRACE(c.name);
        page.operation(++handle, c.operation, c.arguments);
        ASSERT_TRUE(page.pollUntil([&] { return !page.answer("result", handle).is_null(); }));
        EXPECT_EQ(page.answer("result", handle)["payload"]["serviceResult"], c.status);
    }

    const Json params{{"namespaces", {server.ready()["namespaceUri"]}},
                      {"includeInstances", true},
                      {"includeInstanceValues", true},
                      {"includeCompleteServer", false},
                      {"includeAccessAttributes", false}};
    // The export meets the same folder but has to finish, giving up on the one endless node and
    // reporting it as a warning.
    page.command(3, "exportInformationModel", params);
    ASSERT_TRUE(page.pollUntil([&] { return page.commandStatus(3) != noAnswer; }));
    Json last;
    for (const auto &m : page.messages)
        if (m["kind"] == "notification")
            for (const auto &item : m["payload"])
                if (item.value("type", "") == "informationModelExport") last = item;
    EXPECT_EQ(page.commandStatus(3), good) << last.dump();
    EXPECT_EQ(last["state"], "finished") << last.dump();
    // The searched text includes the node's own identifier, so a warning about some other node
    // does not count.
    bool warned = false;
    for (const auto &warning : last["warnings"])
        warned = warned || warning.get<std::string>().find("s=Endless stopped") != std::string::npos;
    EXPECT_TRUE(warned) << last.dump();

    // The counts are read by a separate client straight from the server, so they do not depend on
    // what the session believes it released. The value is a string that holds JSON, hence the
    // second parse.
    const zo::interop::ProcessResult stats = zo::interop::runOpcuaClient(
        endpoint, nlohmann::json::array({{{"op", "read"}, {"nodeIds", {ns + "EndlessStats"}}}}));
    const auto counts =
        nlohmann::json::parse(stats.json()["results"][0]["values"][0]["value"]["value"].get<std::string>());
    EXPECT_EQ(counts["open"], 0) << counts.dump(); // every continuation point went back
    // No open points would also be the result if the endless lists had never been met. The lower
    // bound rules that out: three browses, the typed read and the export make five.
    EXPECT_GE(counts["trapped"], 5) << counts.dump();
    page.bridge->shutdown();
    std::filesystem::remove_all(folder);
}

// A server that announces messages of at most 64 KiB, with a folder whose one-page answer is larger and whose
// children's descriptions make one Read of 500 attributes larger too, through the page's session: the tree opens
// the folder (a first page, a window, all at once), and the model export walks and reads everything, each
// request refused as too large going again smaller; the connection stays.
TEST(BridgeSessionInterop, SmallMessageLimitsStillBrowseAndExport) {
    // Used both to start the server and as the number of references and nodes expected back, so
    // the two cannot drift apart.
    constexpr int children = 3000;
    // The numbers are chosen to overflow. 500 descriptions of 2,000 bytes come to 1,000,000 bytes
    // against a limit of 65,536, and about 32 of them fit in one message. Fewer children or
    // shorter descriptions could let the requests through at their first size, and nothing would
    // be retried.
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "limits-server.mjs",
                                               {std::to_string(zo::interop::freeLoopbackTcpPort()),
                                                "--max-message-size", "65536", "--children", std::to_string(children),
                                                "--description-bytes", "2000"});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the limited server did not start";
    const std::string endpoint = server.ready()["endpointUrl"];
    const std::string ns = "ns=" + std::to_string(server.ready()["namespaceIndex"].get<int>()) + ";s=";
    FakePage page;
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("zo-small-messages-export-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(folder);
    page.bridge->session().commands().setExportCallbacks(
        [&](const std::string &, std::function<void(std::string)> done) {
            page.tasks.push_back([done, folder] { done(folder); });
        },
        [](const std::string &) {});
    ASSERT_TRUE(page.connectTo(endpoint));

    auto browse = [&](Json extra) {
        Json args{{"view", Json::object()},
                  {"requestedMaxReferencesPerNode", 0},
                  {"nodeToBrowse", {{"nodeId", ns + "Wide"}, {"referenceTypeId", "ns=0;i=33"}}}};
        for (auto &[k, v] : extra.items()) args[k] = v;
        return args;
    };
    // The expected count is a lower bound because the rows promise different things: a first page
    // may be cut to whatever fits and must just hold something, a window must be filled to its
    // 1,000, and collecting all must reach all 3,000 children.
    struct BrowseCase {
        const char *name;
        Json arguments;
        std::size_t references; // at least
    } const cases[] = {
        {"first page", browse(Json::object()), 1},
        {"window", browse(Json{{"pageSize", 1000}}), 1000},
        {"collect all", browse(Json{{"collectAll", true}}), children},
    };
    std::uint64_t handle = 10;
    for (const BrowseCase &c : cases) {
        SCOPED_TRACE(c.name);
        page.operation(++handle, "Browse", c.arguments);
        ASSERT_TRUE(page.pollUntil([&] { return !page.answer("result", handle).is_null(); }));
        const Json payload = page.answer("result", handle)["payload"];
        ASSERT_EQ(payload["serviceResult"], good) << payload.dump();
        EXPECT_GE(payload["result"]["references"].size(), c.references);
    }

    const Json params{{"namespaces", {server.ready()["namespaceUri"]}},
                      {"includeInstances", true},
                      {"includeInstanceValues", true},
                      {"includeCompleteServer", false},
                      {"includeAccessAttributes", false}};
    page.command(3, "exportInformationModel", params);
    ASSERT_TRUE(page.pollUntil([&] { return page.commandStatus(3) != noAnswer; }));
    Json last;
    for (const auto &m : page.messages)
        if (m["kind"] == "notification")
            for (const auto &item : m["payload"])
                if (item.value("type", "") == "informationModelExport") last = item;
    EXPECT_EQ(page.commandStatus(3), good) << last.dump();
    ASSERT_EQ(last["state"], "finished") << last.dump();
    EXPECT_GE(last["nodeCount"].get<std::uint64_t>(), static_cast<std::uint64_t>(children)) << last.dump();
    // A request refused for its size must be repeated smaller until it succeeds. A warning with
    // this text would mean part of the model was given up, even though the export reports
    // finished.
    for (const auto &warning : last["warnings"])
        EXPECT_EQ(warning.get<std::string>().find("TooLarge"), std::string::npos) << warning;
    // A plain read after all the refused requests shows that the session still works and that none
    // of them cost the connection.
    page.operation(
        ++handle, "Read",
        Json{{"maxAge", 0}, {"timestampsToReturn", 2}, {"nodeToRead", {{"nodeId", ns + "Wide"}, {"attributeId", 3}}}});
    ASSERT_TRUE(page.pollUntil([&] { return !page.answer("result", handle).is_null(); }));
    EXPECT_EQ(page.answer("result", handle)["payload"]["serviceResult"], good);
    page.bridge->shutdown();
    std::filesystem::remove_all(folder);
}

// A method whose optional-argument references page without end, one reference a page: the method dialog's
// signature lookup answers with BadEncodingLimitsExceeded once the walk reaches its bound, the point goes back,
// and a lookup whose operation is gone (the session disconnected) stops walking.
TEST(BridgeSessionInterop, EndlessMethodSignatureWalkAnswersWithinItsBound) {
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "endless-paging-server.mjs",
        {zo::interop::interopDir().string(), std::to_string(zo::interop::freeLoopbackTcpPort())});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the endless paging server did not start";
    const std::string endpoint = server.ready()["endpointUrl"];
    const std::string ns = "ns=" + std::to_string(server.ready()["namespaceIndex"].get<int>()) + ";s=";
    // The server's counts as it writes them at every change: cheap enough to look at in every poll.
    auto counts = [&] {
        std::ifstream in(server.directory() / "stats.json");
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The file may not exist yet or may be caught half written. With exceptions turned off
        // such text gives a value that is not an object, and zeros take its place, so a poll
        // waiting for a count to rise simply looks again.
        nlohmann::json stats = nlohmann::json::parse(text, nullptr, false);
        if (!stats.is_object()) stats = {{"trapped", 0}, {"browseNexts", 0}, {"released", 0}, {"open", 0}};
        return stats;
    };
    FakePage page;
    ASSERT_TRUE(page.connectTo(endpoint));
    page.operation(10, "ReadMethodSignature", Json{{"methodId", ns + "Dripping.Method"}});
    ASSERT_TRUE(page.pollUntil([&] { return !page.answer("result", 10).is_null(); }));
    EXPECT_EQ(page.answer("result", 10)["payload"]["serviceResult"], 0x80080000); // BadEncodingLimitsExceeded
    // Kept as the baseline for the second lookup. The counts run on for the server's whole life,
    // so a new walk shows as growth over this number.
    nlohmann::json now = counts();
    EXPECT_EQ(now["open"], 0) << now.dump();
    // Each page brings a single reference, so the number of requests is what the walk costs. This
    // holds the bound itself to at most 1,000, not just the fact that the walk ends.
    EXPECT_LE(now["browseNexts"].get<int>(), 1000) << now.dump();

    page.operation(11, "ReadMethodSignature", Json{{"methodId", ns + "Dripping.Method"}});
    // The disconnect has to fall in the middle of a walk. A risen count proves the second lookup
    // has sent at least one further request before the session is told to stop.
    ASSERT_TRUE(page.pollUntil([&] { return counts()["browseNexts"].get<int>() > now["browseNexts"].get<int>(); }));
    page.command(5, "disconnect");
    ASSERT_TRUE(page.pollUntil([&] { return page.commandStatus(5) != noAnswer; }));
    const int atDisconnect = counts()["browseNexts"];
    // Fifty rounds with 2 ms of sleep give a walk that was still alive at least 100 ms of polling
    // in which to send more requests. Looking at the count straight away would prove little.
    for (int i = 0; i < 50; ++i) {
        page.bridge->poll();
        page.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more is allowed for a request that was already on its way when the count was taken. A
    // continuing walk would go well past that.
    EXPECT_LE(counts()["browseNexts"].get<int>(), atDisconnect + 1);
    page.bridge->shutdown();
}

// good-overload-server.mjs on a free port; value() names its one variable.
struct GoodOverloadServer {
    // The process starts when the struct is created, so a test that declares one has a server of
    // its own on its own port.
    zo::interop::ReadyLineProcess process{zo::interop::interopDir() / "good-overload-server.mjs",
                                          {"--port", std::to_string(zo::interop::freeLoopbackTcpPort())}};
    // The index falls back to 0 when the ready line lacks it, so callers first check that the
    // server started; otherwise the id would point into the wrong namespace.
    std::string value() const {
        return "ns=" + std::to_string(process.ready().value("namespaceIndex", 0)) + ";s=Value";
    }
};

// A server whose subscription services all answer GoodOverload instead of Good, driven as the page drives it:
// every step succeeds, its answer carries a Good-severity status and its result, values keep coming while the item
// reports, and neither the connection nor anything the page holds is reported lost.
TEST(BridgeSessionInterop, GoodOverloadAnswersAreSuccess) {
    const GoodOverloadServer server;
    ASSERT_TRUE(server.process.ready().contains("endpointUrl")) << "the GoodOverload server did not start";
    const std::string value = server.value();
    FakePage page;
    ASSERT_TRUE(page.connectTo(server.process.ready()["endpointUrl"]));

    // Counts the notification items of one type that belong to one handle. An item without the
    // member is read as handle 0, so 0 cannot be used as a handle to look for; the test uses 1 and
    // 10.
    auto count = [&](const std::string &type, const char *member, std::uint64_t handle) {
        std::size_t n = 0;
        for (const auto &m : page.messages)
            if (m["kind"] == "notification")
                for (const auto &entry : m["payload"])
                    if (entry.value("type", "") == type && entry.value(member, 0ull) == handle) ++n;
        return n;
    };
    const Json subscription{{"subscription", 1},
                            {"requestedPublishingInterval", 100},
                            {"requestedLifetimeCount", 600},
                            {"requestedMaxKeepAliveCount", 10},
                            {"maxNotificationsPerPublish", 0},
                            {"priority", 0}};
    // Creating and modifying share the same base values and differ in one member each: create adds
    // publishingEnabled, and slower raises the interval from 100 to 300, which the modify step
    // then looks for in the answer.
    Json create = subscription;
    create["publishingEnabled"] = true;
    Json slower = subscription;
    slower["requestedPublishingInterval"] = 300;
    auto sampling = [](double interval) {
        return Json{{"samplingInterval", interval}, {"queueSize", 10}, {"discardOldest", true}};
    };
    const Json eventItem{{"subscription", 1},
                         {"monitoredItem", 20},
                         {"nodeId", "i=2253"},
                         {"filterJson", "{}"},
                         {"fieldPaths", {"/Severity", "/Message"}},
                         {"eventType", "i=2041"},
                         {"minimumSeverity", 0},
                         {"whereClause", ""},
                         {"queueSize", 100},
                         {"discardOldest", true}};
    Json smallerQueue = eventItem;
    smallerQueue["queueSize"] = 5;

    // One call as the page makes it, with a check on the result itself. A success status alone is
    // not enough here, since the point is that the result still arrives along with GoodOverload.
    struct Step {
        const char *name;
        const char *operation;
        Json arguments;
        std::function<bool(const Json &)> applied; // the answer's result shows the step took effect
        bool reporting = false;                    // the data item delivers values afterwards
    };
    // The steps form one sequence and cannot be reordered freely. The page chooses the handles, 1
    // for the subscription, 10 for the data item and 20 for the event item, and later steps refer
    // to them. Where a check reads a member with a default, the default is a value that fails, so
    // a missing member does not pass.
    const Step steps[] = {
        {"create subscription", "CreateSubscription", create,
         [](const Json &r) { return r.value("subscriptionId", 0u) != 0 && r.value("publishingEnabled", false); }},
        {"create data item", "CreateMonitoredItems",
         Json{{"subscription", 1},
              {"timestampsToReturn", 2},
              {"monitoredItem", 10},
              {"itemToMonitor", {{"nodeId", value}, {"attributeId", 13}}},
              {"monitoringMode", 2},
              {"requestedParameters", sampling(100)}},
         [](const Json &r) { return r.value("monitoredItemId", 0u) != 0 && r.value("monitoringMode", 0) == 2; }, true},
        {"create event item", "CreateEventMonitoredItem", eventItem,
         [](const Json &r) { return r.value("monitoredItemId", 0u) != 0 && r.value("queueSize", 0) == 100; }},
        {"modify subscription", "ModifySubscription", slower,
         [](const Json &r) { return r.value("publishingInterval", 0.0) >= 300.0; }},
        {"modify data item", "ModifyMonitoredItems",
         Json{{"subscription", 1},
              {"timestampsToReturn", 0},
              {"monitoredItem", 10},
              {"requestedParameters", sampling(200)}},
         [](const Json &r) {
             // The default of 3 matters because the expected value is 0; with a default of 0 an
             // answer without the member would pass.
             return r.value("timestampsToReturn", 3) == 0 && r.value("samplingInterval", 0.0) >= 200.0;
         }},
        {"modify event item", "ModifyEventMonitoredItem", smallerQueue,
         [](const Json &r) { return r.value("monitoredItemId", 0u) != 0; }},
        {"data item sampling", "SetMonitoringMode",
         Json{{"subscription", 1}, {"monitoredItem", 10}, {"monitoringMode", 1}},
         [](const Json &r) { return r.value("monitoringMode", 0) == 1; }},
        {"event item disabled", "SetEventMonitoringMode",
         Json{{"subscription", 1}, {"monitoredItem", 20}, {"monitoringMode", 0}}, [](const Json &) { return true; }},
        {"data item reporting", "SetMonitoringMode",
         Json{{"subscription", 1}, {"monitoredItem", 10}, {"monitoringMode", 2}},
         [](const Json &r) { return r.value("monitoringMode", 0) == 2; }, true},
        {"publishing off", "SetPublishingMode", Json{{"subscription", 1}, {"publishingEnabled", false}},
         [](const Json &r) { return !r.value("publishingEnabled", true); }},
        {"publishing on", "SetPublishingMode", Json{{"subscription", 1}, {"publishingEnabled", true}},
         [](const Json &r) { return r.value("publishingEnabled", false); }},
        {"delete data item", "DeleteMonitoredItems", Json{{"subscription", 1}, {"monitoredItem", 10}},
         [](const Json &r) { return r == Json(0); }},
        {"delete event item", "DeleteEventMonitoredItem", Json{{"subscription", 1}, {"monitoredItem", 20}},
         [](const Json &) { return true; }},
        {"delete subscription", "DeleteSubscriptions", Json{{"subscription", 1}},
         [](const Json &r) { return r == Json(0); }},
    };
    auto &subscriptions = page.bridge->session().subscriptions();
    std::uint64_t handle = 10;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        page.operation(++handle, step.operation, step.arguments);
        ASSERT_TRUE(page.pollUntil([&] { return !page.answer("result", handle).is_null(); })) << "no answer";
        const Json payload = page.answer("result", handle)["payload"];
        const std::uint32_t status = payload["serviceResult"];
        // The top two bits of a status are its severity. 0x002F0000 masked gives 0 and passes,
        // while 0x80080000 gives 0x80000000 and fails. Comparing with good would reject the very
        // answers this test is about.
        EXPECT_EQ(status & 0xC0000000u, 0u) << std::hex << status; // Good severity
        EXPECT_TRUE(step.applied(payload.value("result", Json()))) << payload.dump();
        if (step.reporting) {
            // Counted after the step's answer, so values delivered by earlier steps do not help.
            // Two more are required because a single one could be just the initial value, while a
            // second shows that reporting goes on.
            const std::size_t before = count("dataChange", "monitoredItem", 10);
            EXPECT_TRUE(page.pollUntil([&] { return count("dataChange", "monitoredItem", 10) >= before + 2; }));
        }
    }
    EXPECT_EQ(count("resourceLost", "resource", 1), 0u);
    EXPECT_EQ(count("resourceLost", "resource", 10), 0u);
    // The deletes came through as GoodOverload too. If the session took that for a failure it
    // would still hold the items, so the counts must be back at zero.
    EXPECT_EQ(subscriptions.subscriptionCount(), 0u);
    EXPECT_EQ(subscriptions.dataChangeItemCount(), 0u);
    EXPECT_EQ(subscriptions.eventItemCount(), 0u);
    EXPECT_EQ(page.bridge->session().connection().phase(), ConnectionPhase::Connected);
    page.bridge->shutdown();
}

// A server that answers every service with GoodOverload instead of Good, driven as the page drives it: the
// connection comes up, reads, browses, discovery and method calls succeed with their results, a write the server
// accepts succeeds and one it refuses fails with the write's own status.
TEST(BridgeSessionInterop, GoodOverloadInEveryService) {
    const GoodOverloadServer server;
    ASSERT_TRUE(server.process.ready().contains("endpointUrl")) << "the GoodOverload server did not start";
    const std::string endpoint = server.process.ready()["endpointUrl"];
    const std::string ns = "ns=" + std::to_string(server.process.ready().value("namespaceIndex", 0)) + ";s=";
    FakePage page;
    ASSERT_TRUE(page.connectTo(endpoint)) << std::hex << page.commandStatus(2);

    // Shifting by 30 leaves the two severity bits: 0x002F0000 becomes 0, and 0x803B0000 becomes 2.
    auto goodSeverity = [](const Json &payload) { return (payload["serviceResult"].get<std::uint32_t>() >> 30) == 0; };
    // The value travels as JSON text inside the JSON answer and needs a parse of its own. When
    // valueJson is missing, the result is null, which equals none of the numbers compared with it.
    auto typedValue = [](const Json &payload) {
        return Json::parse(payload["result"].value("valueJson", std::string("{}"))).value("Value", Json());
    };
    const Json discovery{{"endpointUrl", endpoint}, {"trustMode", "acceptAll"}};
    Json endpoints = discovery;
    endpoints["localeIds"] = Json::array();
    endpoints["profileUris"] = Json::array();
    Json servers{{"endpointUrl", endpoint}};
    servers["serverUris"] = Json::array();
    servers["localeIds"] = Json::array();
    // The type appears twice and both must agree: as the data type's node id and as UaType inside
    // the value text. For 2.5 that text is {"UaType":11,"Value":2.5}.
    auto writeDouble = [&](const std::string &node, double value) {
        return Json{{"nodeId", ns + node},
                    {"dataTypeId", "ns=0;i=11"},
                    {"valueJson", Json{{"UaType", 11}, {"Value", value}}.dump()}};
    };
    // This check receives the whole payload and not just the result, because the refused write has
    // to be judged by its serviceResult.
    struct Step {
        const char *name;
        const char *operation;
        Json arguments;
        std::function<bool(const Json &)> answered; // the payload shows the step's effect
    };
    // Reads and writes are paired. Setpoint reads 1.5, is written and then reads 2.5, while
    // ReadOnly must still read 7 after the refused write of 8. The refusal must keep its own Bad
    // status and not be covered by the service's GoodOverload.
    const Step steps[] = {
        {"read display name", "Read",
         Json{{"maxAge", 0},
              {"timestampsToReturn", 2},
              {"nodeToRead", {{"nodeId", ns + "Setpoint"}, {"attributeId", 4}}}},
         [&](const Json &p) { return goodSeverity(p) && p["result"].value("valueText", "") == "Setpoint"; }},
        {"typed read", "ReadTypedValue", Json{{"nodeId", ns + "Setpoint"}},
         [&](const Json &p) { return goodSeverity(p) && typedValue(p) == 1.5; }},
        {"refused write", "WriteTypedValue", writeDouble("ReadOnly", 8),
         [](const Json &p) { return p["serviceResult"] == 0x803B0000u; }}, // BadNotWritable
        {"read of the refused write", "ReadTypedValue", Json{{"nodeId", ns + "ReadOnly"}},
         [&](const Json &p) { return goodSeverity(p) && typedValue(p) == 7.0; }},
        {"accepted write", "WriteTypedValue", writeDouble("Setpoint", 2.5), goodSeverity},
        {"read of the accepted write", "ReadTypedValue", Json{{"nodeId", ns + "Setpoint"}},
         [&](const Json &p) { return goodSeverity(p) && typedValue(p) == 2.5; }},
        {"browse", "Browse",
         Json{{"view", Json::object()},
              {"requestedMaxReferencesPerNode", 0},
              {"collectAll", true},
              {"nodeToBrowse", {{"nodeId", ns + "Methods"}, {"referenceTypeId", "ns=0;i=47"}}}},
         [&](const Json &p) {
             // The folder may hold other components in any order, so the method is searched for
             // and not expected at a fixed place.
             bool found = false;
             for (const auto &r : p["result"]["references"]) found = found || r["nodeId"] == ns + "Methods.Double";
             return goodSeverity(p) && found;
         }},
        {"endpoints", "GetEndpoints", endpoints,
         [&](const Json &p) { return goodSeverity(p) && p["result"].is_array() && !p["result"].empty(); }},
        {"servers", "FindServers", servers,
         [&](const Json &p) { return goodSeverity(p) && p["result"].is_array() && !p["result"].empty(); }},
        {"method signature", "ReadMethodSignature", Json{{"methodId", ns + "Methods.Double"}},
         [&](const Json &p) { return goodSeverity(p) && p["result"].is_object() && !p["result"].empty(); }},
        {"method call", "CallTyped",
         Json{{"objectId", ns + "Methods"},
              {"methodId", ns + "Methods.Double"},
              {"inputArguments", {R"({"UaType":11,"Value":21})"}}},
         [&](const Json &p) {
             // A call has two statuses, one for the service and one for the method itself, and
             // both are GoodOverload here. The output must survive that: 21 goes in and 42 comes
             // back, again as JSON text that needs parsing.
             const Json &r = p["result"];
             return goodSeverity(p) && r.value("statusCode", 0u) == 0x002F0000u && r["outputArguments"].size() == 1 &&
                    Json::parse(r["outputArguments"][0].value("valueJson", std::string("{}"))).value("Value", Json()) ==
                        42.0;
         }},
    };
    std::uint64_t handle = 10;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        page.operation(++handle, step.operation, step.arguments);
        ASSERT_TRUE(page.pollUntil([&] { return !page.answer("result", handle).is_null(); })) << "no answer";
        const Json payload = page.answer("result", handle)["payload"];
        EXPECT_TRUE(step.answered(payload)) << payload.dump();
    }
    // The endpoints found are kept for the connection and the benchmark.
    EXPECT_FALSE(page.bridge->session().discovery().cachedEndpoints().empty());
    EXPECT_EQ(page.bridge->session().connection().phase(), ConnectionPhase::Connected);
    page.bridge->shutdown();
}

} // namespace

// Historians answer a page with more to come as GoodMoreData and an empty range as GoodNoData: both are success,
// and the page gets the values and the continuation point with them.
TEST(BridgeSessionInterop, HistoryGoodSubStatusesKeepTheirValues) {
    const GoodOverloadServer server;
    ASSERT_TRUE(server.process.ready().contains("endpointUrl")) << "the GoodOverload server did not start";
    const std::string value = server.value();
    FakePage page;
    ASSERT_TRUE(page.connectTo(server.process.ready()["endpointUrl"]));
    // Gives the history something to page through: about 15 values in 1.5 seconds, against the 6
    // that two pages of three take. With too few the first page would hold everything and there
    // would be no continuation point.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the variable changes every 100 ms

    // Reads one page of at most three values. The continuation point is left out when empty, so a
    // first read and a follow-up read differ in that one member and otherwise repeat the same
    // range.
    auto read = [&](std::uint64_t handle, const char *start, const char *end, const std::string &continuation) {
        Json args{{"nodeId", value},       {"startTime", start},      {"endTime", end},  {"maxValues", 3},
                  {"returnBounds", false}, {"timestampsToReturn", 2}, {"indexRange", ""}};
        if (!continuation.empty()) args["continuationPoint"] = continuation;
        page.operation(handle, "HistoryReadRaw", args);
        // An ASSERT cannot be used here, because it returns without a value and this lambda
        // returns the payload.
        EXPECT_TRUE(page.pollUntil([&] { return !page.answer("result", handle).is_null(); }));
        return page.answer("result", handle)["payload"];
    };
    Json first = read(10, "2000-01-01T00:00:00Z", "2100-01-01T00:00:00Z", "");
    EXPECT_EQ(first["serviceResult"], 0x00A60000u) << first.dump(); // GoodMoreData
    EXPECT_EQ(first["result"]["values"].size(), 3u) << first.dump();
    // The next read needs this point. Without it that read would start the range again and appear
    // to succeed.
    ASSERT_FALSE(first["result"].value("continuationPoint", "").empty()) << first.dump();
    Json next = read(11, "2000-01-01T00:00:00Z", "2100-01-01T00:00:00Z",
                     first["result"]["continuationPoint"].get<std::string>());
    // Whether still more values follow depends on how many were recorded, so both plain Good and
    // GoodMoreData are right here, and just the severity is checked.
    EXPECT_TRUE(next["serviceResult"].get<std::uint32_t>() >> 30 == 0) << next.dump();
    EXPECT_EQ(next["result"]["values"].size(), 3u) << next.dump();
    Json none = read(12, "2001-01-01T00:00:00Z", "2001-01-02T00:00:00Z", "");
    EXPECT_EQ(none["serviceResult"], 0x00A50000u) << none.dump(); // GoodNoData
    // An empty range must give an empty array, so the page can go through the values without
    // treating this case separately.
    EXPECT_EQ(none["result"]["values"], Json::array()) << none.dump();
    page.bridge->shutdown();
}
