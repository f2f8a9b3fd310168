// The MCP service over HTTP with a stand-in UI thread: lifecycle and status, the token, the catalogue per policy,
// argument checks, policy decisions, operation hand-over limits, and the access audit.
#include "McpServiceHarness.hpp"

#include "zenk/orvel/mcp_service/McpContract.hpp"

#include <regex>
#include <set>

namespace {

using namespace mcp_service_test;
using zenk::orvel::McpAccessMode;
using zenk::orvel::McpAccessPolicy;

// Status code 0 marks an operation that succeeded. Replies that should fail build an
// OperationResult directly with a code such as 0x80340000.
OperationResult good(Json result) { return OperationResult{0, std::move(result)}; }

// Only the value text varies; the other members are fixed. Tests compare against the default text,
// and the UTF-8 test passes a text with a bad byte in it.
Json readResult(const std::string &valueJson = R"({"UaType":6,"Value":7})") {
    return Json{{"valueJson", valueJson}, {"dataTypeId", "i=6"}, {"runtimeDataTypeId", "i=6"}, {"writable", false}};
}

// Gives the node of a read or a browse, and an empty string for other kinds, so a responder can
// compare names without first asking which kind it got. A Browse must have its nodeToBrowse set.
std::string nodeOf(const OperationRequest &request) {
    using namespace zenk::orvel::requests;
    if (const auto *read = std::get_if<ReadTypedValue>(&request.variant())) return read->nodeId.value_or("");
    if (const auto *browse = std::get_if<Browse>(&request.variant())) return browse->nodeToBrowse->nodeId.value_or("");
    return {};
}

// Names are kept in the order the service lists them, so a comparison with an expected vector
// checks the order as well as the set.
std::vector<std::string> toolNames(Harness &h, const std::string &session) {
    std::vector<std::string> names;
    const Json listed = h.request(session, "tools/list", Json::object());
    for (const Json &tool : listed["result"]["tools"]) {
        names.push_back(tool["name"]);
    }
    return names;
}

// One harness goes through a refused start, a run, a second start during that run and two stops.
// The steps build on each other, so a new check has to go where the service is in the state it
// needs.
TEST(McpServiceLifecycle, StartStopAndStatus) {
    Harness h;
    // Port 80 lies below 1024, so the start returns false. A status is still published: it carries
    // the reason, and its port is 8765, not the refused 80.
    EXPECT_FALSE(h.loop().call([&] { return h.service().start(80, McpAccessPolicy{}, false, false); }));
    EXPECT_EQ(h.lastStatus()["error"], "Choose a port between 1024 and 65535");
    EXPECT_EQ(h.lastStatus()["port"], 8765);

    ASSERT_TRUE(h.start());
    Json status = h.lastStatus();
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["port"], h.port());
    EXPECT_EQ(status["token"], "");
    EXPECT_EQ(status["error"], "");
    // The dump is compared as text, which fixes the order of the members too. It also shows what
    // the harness starts with by default: reading everywhere, writing and methods denied.
    EXPECT_EQ(status["access"].dump(), R"({"read":{"mode":"everywhere","nodes":[]},"write":{"mode":"deny","nodes":[]},)"
                                       R"("methods":{"mode":"deny","nodes":[]}})");
    std::vector<std::string> members;
    for (auto it = status.begin(); it != status.end(); ++it) members.push_back(it.key());
    // The names were collected in iteration order, so this fails when a member is added, removed
    // or moved, not just when one is missing.
    EXPECT_EQ(members, (std::vector<std::string>{"type", "running", "port", "allowRemote", "requireToken", "remoteUrls",
                                                 "access", "token", "requests", "failures", "error", "uaSubscriptions",
                                                 "uaMonitoredItems", "monitoringSessions", "monitoringStreams",
                                                 "monitoringGaps", "monitoringBatchesSent"}));
    const std::size_t statuses = h.notifications("mcpState").size();
    // The port asked for differs from the one in use, so the run's own listener cannot be what
    // makes this start fail. It is refused because the service is already running.
    EXPECT_FALSE(h.loop().call([&] { return h.service().start(h.port() + 1, McpAccessPolicy{}, false, false); }));
    EXPECT_EQ(h.notifications("mcpState").size(), statuses); // a second start publishes nothing

    // Both loopback families answer.
    EXPECT_FALSE(h.openSession({}, "127.0.0.1").empty());
    EXPECT_FALSE(h.openSession({}, "::1").empty());

    h.stop();
    EXPECT_EQ(h.lastStatus()["running"], false);
    // openSession gives an empty string when no session can be had, which is how the tests here
    // see a service that refuses or is gone.
    EXPECT_TRUE(h.openSession().empty());
    h.stop(); // safe without a run, still publishes
    EXPECT_EQ(h.lastStatus()["running"], false);
}

TEST(McpServiceLifecycle, LanUrlsFilterAndOrderAddresses) {
    std::vector<sockaddr_storage> storage;
    // sockaddr_storage is large enough and suitably aligned for either family, so one vector can
    // hold both. The braces zero the fields that are not set here.
    const auto v4 = [&](const char *text) {
        sockaddr_storage s{};
        auto *a = reinterpret_cast<sockaddr_in *>(&s);
        a->sin_family = AF_INET;
        ::inet_pton(AF_INET, text, &a->sin_addr);
        storage.push_back(s);
    };
    const auto v6 = [&](const char *text) {
        sockaddr_storage s{};
        auto *a = reinterpret_cast<sockaddr_in6 *>(&s);
        a->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, text, &a->sin6_addr);
        storage.push_back(s);
    };
    v6("2001:db8::1");
    v4("192.168.1.20");
    v4("0.1.2.3");
    v4("127.0.0.1");
    v4("169.254.3.4");
    v4("224.0.0.1");
    v4("10.0.0.5");
    v4("192.168.1.20");
    v6("fe80::1");
    v6("::1");
    v6("fd00::7");
    // Pointers are taken only after the last push_back. Taken earlier, they would dangle as soon
    // as the vector moved its elements to a larger block.
    std::vector<const sockaddr *> addresses;
    for (const auto &s : storage) addresses.push_back(reinterpret_cast<const sockaddr *>(&s));
    EXPECT_EQ(McpService::lanUrls(addresses, 8765),
              (std::vector<std::string>{"http://10.0.0.5:8765/mcp", "http://192.168.1.20:8765/mcp",
                                        "http://[2001:db8::1]:8765/mcp", "http://[fd00::7]:8765/mcp"}));
    // Without remote access the status lists none, whatever the machine has.
    Harness h;
    ASSERT_TRUE(h.start());
    EXPECT_EQ(h.lastStatus()["remoteUrls"], Json::array());
}

TEST(McpServiceLifecycle, StatusIsPostedWithoutWaitingForTheUiThread) {
    Harness h;
    ASSERT_TRUE(h.start());
    const std::size_t before = h.notifications("mcpState").size();
    std::promise<void> release;
    // The loop stays inside this task until release is set, so whatever is posted later queues up
    // behind it. Sharing the future makes it copyable, and with it the lambda that captures it.
    h.loop().post([future = release.get_future().share()] { future.wait(); }); // the UI thread is busy
    const auto started = std::chrono::steady_clock::now();
    // The call runs on a thread other than the loop. If it waited for the loop, the join below
    // would not return, because release is set only after it.
    std::thread other([&] { h.service().statusJson(); });
    other.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    release.set_value();
    // The status asked for while the loop was blocked is there exactly once: it was neither lost
    // nor posted twice.
    EXPECT_EQ(h.notifications("mcpState").size(), before + 1);
}

TEST(McpServiceLifecycle, PortInUseFailsAndLeavesNothingListening) {
    Harness first;
    ASSERT_TRUE(first.start());
    Harness second;
    // The first harness is still in scope and holds its port, so this start runs into a real
    // conflict. It has to fail as a whole, with no run and no token left in the status.
    EXPECT_FALSE(second.start({}, false, false, first.port()));
    Json status = second.lastStatus();
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["error"], "Could not listen on the selected IPv4 and IPv6 port");
    EXPECT_EQ(status["token"], "");
    // The first run still serves.
    EXPECT_FALSE(first.openSession().empty());
}

// Either flag alone brings a token. The second case asks for remote access with requireToken
// false, and the status must still report requireToken as true.
TEST(McpServiceLifecycle, TokenIsRequiredWhenAskedForAndWhenRemoteAccessIsOn) {
    // 64 lowercase hex digits, which is 32 bytes. Both the length and the letter case are part of
    // the match.
    const std::regex hex64("[0-9a-f]{64}");
    struct Case {
        bool allowRemote;
        bool requireToken;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        Harness h;
        ASSERT_TRUE(h.start({}, c.allowRemote, c.requireToken));
        const Json status = h.lastStatus();
        const std::string token = status["token"];
        EXPECT_TRUE(std::regex_match(token, hex64)) << token;
        EXPECT_EQ(status["requireToken"], true);
        EXPECT_EQ(status["allowRemote"], c.allowRemote);
        EXPECT_TRUE(h.openSession().empty());
        // The wrong token differs in its first character alone: one starting with "a" gets "b",
        // and another one gets "a", so "3f..." becomes "af...". Length and alphabet stay right, so
        // only a comparison of the content can refuse it.
        EXPECT_TRUE(h.openSession(std::string(token).replace(0, 1, token[0] == 'a' ? "b" : "a")).empty());
        EXPECT_FALSE(h.openSession(token).empty());
        h.stop();
        EXPECT_EQ(h.lastStatus()["token"], "");
        // The same harness starts again with the same flags, so a changed token comes from the new
        // run and not from other settings. The old one was copied to a string before the stop
        // emptied it in the status.
        ASSERT_TRUE(h.start({}, c.allowRemote, c.requireToken));
        EXPECT_NE(h.lastStatus()["token"], token); // new for every run
    }
    EXPECT_NE(McpService::generateAccessToken(), McpService::generateAccessToken());
}

// Runs where IPv6 is switched off (CTest runs it in a network namespace without IPv6 when it can).
TEST(McpServiceLifecycle, ServesIpv4AloneWhenIpv6IsOff) {
    // The lifecycle test above expects ::1 to answer and so needs IPv6, while this one needs it
    // off. With the family missing, the start must succeed on IPv4 alone and report no error,
    // unlike a port that is taken, which fails the start.
    if (ipv6Available()) GTEST_SKIP() << "IPv6 is on here";
    Harness h;
    ASSERT_TRUE(h.start());
    EXPECT_EQ(h.lastStatus()["running"], true);
    EXPECT_EQ(h.lastStatus()["error"], "");
    EXPECT_FALSE(h.openSession({}, "127.0.0.1").empty());
}

// With reading denied, browse_node, resolve_node and the four monitoring tools leave the list, but
// read_node and read_nodes stay. write_node comes with the write rule; call_method and
// read_method_signature come with the methods rule.
TEST(McpServiceCatalogue, ToolsFollowThePolicy) {
    struct Case {
        // The modes stand in the order in which McpAccessPolicy takes its rules, so a row reads as
        // read, write, methods.
        McpAccessMode read, write, methods;
        std::vector<std::string> tools;
    };
    const Case cases[] = {
        {McpAccessMode::everywhere,
         McpAccessMode::deny,
         McpAccessMode::deny,
         {"browse_node", "get_access_policy", "get_connection_info", "monitor_attribute", "monitor_events", "read_node",
          "read_nodes", "remove_monitoring", "resolve_node", "update_monitoring"}},
        {McpAccessMode::deny,
         McpAccessMode::deny,
         McpAccessMode::deny,
         {"get_access_policy", "get_connection_info", "read_node", "read_nodes"}},
        {McpAccessMode::deny,
         McpAccessMode::whitelist,
         McpAccessMode::everywhere,
         {"call_method", "get_access_policy", "get_connection_info", "read_method_signature", "read_node", "read_nodes",
          "write_node"}},
    };
    for (const Case &c : cases) {
        Harness h;
        // The write rule gets a listed node in each case, also where its mode is deny. The first
        // two cases thus show that a node in the list does not bring write_node in; the mode
        // decides.
        ASSERT_TRUE(h.start(McpAccessPolicy{rule(c.read), rule(c.write, {{"ns=2;s=X", false}}), rule(c.methods)}));
        const std::string session = h.openSession();
        EXPECT_EQ(toolNames(h, session), c.tools);
    }
}

TEST(McpServiceCatalogue, SchemasAndInstructions) {
    Harness h;
    ASSERT_TRUE(h.start(McpAccessPolicy{rule(McpAccessMode::everywhere), rule(McpAccessMode::everywhere),
                                        rule(McpAccessMode::everywhere)}));
    const std::string session = h.openSession();
    // Keyed by name so that single tools can be looked up. Two tools of one name would fold into
    // one entry, and the size check would then come out too low.
    std::map<std::string, Json> tools;
    const Json listed = h.request(session, "tools/list", Json::object());
    for (const Json &tool : listed["result"]["tools"]) tools[tool["name"]] = tool;
    // With all rules open these are the ten tools of the read-only case above plus write_node,
    // call_method and read_method_signature. Without the assert, a missing tool would be added as
    // null by the map lookups below.
    ASSERT_EQ(tools.size(), 13u);
    EXPECT_EQ(tools["get_access_policy"]["inputSchema"].dump(),
              R"({"type":"object","additionalProperties":false,"properties":{},"examples":[{}]})");
    EXPECT_EQ(tools["read_node"]["inputSchema"]["properties"]["attributeId"].dump(),
              R"j({"type":"integer","description":"OPC UA attribute ID (integer 1-27); defaults to Value (13)",)j"
              R"("minimum":1,"maximum":27,"default":13})");
    // A minimum length of 0 lets an empty valueJson pass the schema, so the caller gets the
    // service's own message, with its example of a value, as the argument test below expects.
    EXPECT_EQ(tools["write_node"]["inputSchema"]["properties"]["valueJson"]["minLength"], 0);
    EXPECT_EQ(tools["write_node"]["outputSchema"]["oneOf"][0].dump(),
              R"({"type":"object","properties":{"statusCode":{"type":"integer"}},"required":["statusCode"]})");
    EXPECT_EQ(tools["call_method"]["inputSchema"]["properties"]["inputArguments"].dump(),
              R"({"type":"array","description":"Ordered strings of reversible OPC UA Variant JSON","items":)"
              R"({"type":"string","maxLength":262144},"maxItems":64,"default":[]})");
    EXPECT_EQ(tools["call_method"]["annotations"].dump(), R"({"readOnlyHint":false,"destructiveHint":true})");
    const std::string readNodes = tools["read_nodes"]["description"];
    // The description has to tell the caller that a batch is not an error as a whole when an entry
    // fails. The batch tests below hold the service to that.
    EXPECT_NE(readNodes.find("\nThis batch has top-level isError=false"), std::string::npos);
    EXPECT_EQ(tools["read_node"]["outputSchema"]["examples"][0]["dataTypeId"], "i=12");
    EXPECT_FALSE(tools["browse_node"]["outputSchema"].contains("examples"));
    // The sizes are counted in bytes and change with nearly every edit of the text, so a change to
    // the instructions has to be made here too. With the flag set, 2684 bytes are added, 8565 in
    // all.
    EXPECT_EQ(zenk::orvel::mcp_contract::instructionsText(false).size(), 5881u);
    EXPECT_EQ(zenk::orvel::mcp_contract::instructionsText(true).size(), 5881u + 2684u);
}

// The messages are compared in full because the caller acts on them: several name the accepted
// range, the value received and a form that would work. Changing the wording in the service means
// changing this table.
TEST(McpServiceTools, ArgumentErrorsAreRefusedBeforeAnythingIsSubmitted) {
    struct Case {
        const char *tool;
        Json arguments;
        std::string message;
    };
    // One character more than 1024, refused with the same message as an empty id.
    const std::string longId(1025, 'x');
    // Rows with more than one problem fix which is reported first: x before y, the unknown
    // argument extra before the malformed nodes, and the missing dataTypeId before attributeId 0.
    // Bounds are tried one step outside, such as 28, 256, 100001 and 262145 characters. 13.0 is
    // refused although it equals 13, because it is not written as a JSON integer.
    const Case cases[] = {
        {"read_node", Json::array(), "Expected arguments object"},
        {"get_connection_info", Json{{"x", 1}, {"y", 2}}, "Unknown argument: x"},
        {"read_node", Json::object(), "Expected string: nodeId"},
        {"read_node", Json{{"nodeId", ""}}, "Invalid length: nodeId"},
        {"read_node", Json{{"nodeId", longId}}, "Invalid length: nodeId"},
        {"read_node", Json{{"nodeId", "i=1"}, {"attributeId", 13.0}}, "attributeId must be an integer"},
        {"read_node", Json{{"nodeId", "i=1"}, {"attributeId", 28}}, "attributeId must be between 1 and 27"},
        {"read_node", Json{{"nodeId", "i=1"}, {"attributeId", -1}}, "attributeId must be between 1 and 27"},
        {"browse_node", Json{{"nodeId", "i=85"}, {"limit", 0}}, "limit must be an integer from 1 to 1000, not 0"},
        {"browse_node", Json{{"nodeId", "i=85"}, {"limit", 10.5}},
         "limit must be a JSON integer from 1 to 1000, not a number with a fraction (10.5)"},
        {"browse_node", Json{{"nodeId", "i=85"}, {"limit", "10"}},
         "limit must be a JSON integer from 1 to 1000, not a string (\"10\")"},
        {"browse_node", Json{{"nodeId", "i=85"}, {"offset", 100001}},
         "offset must be an integer from 0 to 100000, not 100001"},
        {"browse_node", Json{{"nodeId", "i=85"}, {"nodeClassMask", 256}},
         "nodeClassMask must be an integer from 0 to 255, not 256"},
        {"browse_node", Json{{"nodeId", "i=85"}, {"direction", "forward"}},
         "direction must be \"Forward\", \"Inverse\" or \"Both\", not \"forward\""},
        {"browse_node", Json{{"nodeId", "i=85"}, {"includeSubtypes", "yes"}},
         "includeSubtypes must be true or false (a JSON boolean), not \"yes\""},
        {"read_node", Json{{"nodeId", "nsu=urn:zenk-orvel:interop;s=Pump1"}},
         "nodeId is in the nsu= form (a namespace URI), which is not taken: use ns=<index>, with the URI's index in "
         "the NamespaceArray (read_node i=2255), e.g. ns=2;s=Pump1"},
        {"write_node", Json{{"nodeId", "i=1"}, {"dataTypeId", "i=12"}, {"valueJson", ""}},
         "valueJson is empty; give the value as reversible OPC UA JSON such as {\"UaType\":11,\"Value\":42}, of the "
         "type and rank read_node returned"},
        {"write_node", Json{{"nodeId", "i=1"}, {"dataTypeId", "i=12"}, {"valueJson", R"({"UaType":12.0,"Value":"a"})"}},
         "valueJson is not an OPC UA Variant or DataValue: UaType must be an integer built-in type id from 1 to 25, "
         "written without a fraction or exponent (12, not 12.0); give reversible OPC UA JSON such as "
         "{\"UaType\":11,\"Value\":42}"},
        {"write_node", Json{{"nodeId", "i=1"}, {"dataTypeId", "i=290"}, {"valueJson", R"({"UaType":12,"Value":"a"})"}},
         "valueJson holds UaType 12 (String) where dataTypeId i=290 takes UaType 11 (Double); encode the value as "
         "that type, as read_node returned it"},
        {"resolve_node", Json::object(), "Expected string: path"},
        {"read_nodes", Json::object(), "nodes must contain 1\u201364 reads"},
        {"read_nodes", Json{{"nodes", Json::array()}}, "nodes must contain 1\u201364 reads"},
        {"read_nodes", Json{{"nodes", Json::array({Json{{"nodeId", "i=1"}, {"x", 1}}})}}, "Unknown read field: x"},
        {"read_nodes", Json{{"extra", 1}, {"nodes", 5}}, "Unknown argument: extra"},
        {"write_node", Json{{"nodeId", "i=1"}, {"attributeId", 0}}, "Expected string: dataTypeId"},
        {"write_node", Json{{"nodeId", "i=1"}, {"dataTypeId", "i=6"}, {"valueJson", Json::object()}},
         "valueJson must be a string"},
        {"write_node", Json{{"nodeId", "i=1"}, {"dataTypeId", "i=6"}, {"valueJson", std::string(262145, ' ')}},
         "valueJson is too large"},
        {"call_method", Json{{"objectId", "i=1"}, {"methodId", "i=2"}, {"inputArguments", Json::array({42})}},
         "Invalid method argument"},
        {"call_method", Json{{"objectId", "i=1"}, {"methodId", "i=2"}, {"inputArguments", nullptr}},
         "inputArguments must be an array of at most 64 strings"},
    };
    Harness h;
    // Open rules make sure that a refusal comes from the argument check and not from the policy.
    const McpAccessPolicy all{rule(McpAccessMode::everywhere), rule(McpAccessMode::everywhere),
                              rule(McpAccessMode::everywhere)};
    ASSERT_TRUE(h.start(all));
    const std::string session = h.openSession();
    for (const Case &c : cases) {
        const Json result = h.callTool(session, c.tool, c.arguments);
        // An argument error comes back as a tool result with isError set, not as a protocol error,
        // so it is read from structuredContent.
        EXPECT_EQ(result["isError"], true) << c.tool << c.arguments.dump();
        const Json &error = result["structuredContent"]["error"];
        EXPECT_EQ(error["category"], "invalid_arguments") << c.message;
        EXPECT_EQ(error["message"], c.message);
        // The operation names the tool the client called, not an OPC UA operation, as none has
        // been built at this point.
        EXPECT_EQ(error["operation"], c.tool);
    }
    // Asked once after the loop, this covers all the cases: a single operation from one of them
    // would still be in the list.
    EXPECT_TRUE(h.dispatchedOperations().empty());
    EXPECT_TRUE(h.notifications("mcpAccess").empty()); // argument errors leave no audit entry
}

// A value's UaType is held against the built-in type a dataTypeId travels as; where the dataTypeId does not fix it
// (a server's own type, BaseDataType), it passes.
TEST(McpServiceTools, ValueTypeAgainstTheDataTypeId) {
    // ns=0;i=11 is read as i=11, so UaType 6 is refused there, while ns=2;i=11 lets a String pass
    // because that number has no fixed meaning in another namespace. An empty text and a value
    // with nothing but a status hold no type to compare, so they pass this check; other checks
    // deal with them.
    const struct {
        const char *dataTypeId;
        const char *valueJson;
        bool refused;
    } cases[] = {
        {"i=11", R"({"UaType":11,"Value":1.5})", false},
        {"i=11", R"({"UaType":12,"Value":"1.5"})", true},
        {"ns=0;i=11", R"({"UaType":6,"Value":1,"Status":{"Code":0}})", true},
        {"i=12", R"({"UaType":12,"Value":["a","b"]})", false},
        {"i=21", R"({"UaType":12,"Value":"a"})", true},
        {"i=24", R"({"UaType":12,"Value":"a"})", false},   // BaseDataType takes any value
        {"i=3", R"({"UaType":15,"Value":"AAE="})", false}, // a ByteString for a Byte array
        {"i=15", R"({"UaType":3,"Value":[0,1]})", false},
        {"i=290", R"({"UaType":12,"Value":"a"})", true}, // Duration travels as its base type, Double
        {"i=290", R"({"UaType":11,"Value":250})", false},
        {"i=27", R"({"UaType":11,"Value":1.5})", true}, // Integer: the signed integers
        {"i=27", R"({"UaType":8,"Value":"15"})", false},
        {"ns=2;i=11", R"({"UaType":12,"Value":"a"})", false},
        {"ns=2;s=Custom", R"({"UaType":22,"Value":{}})", false},
        {"i=11", R"({"Status":{"Code":2150891520}})", false}, // no value at all
        {"i=11", "", false},
    };
    for (const auto &c : cases) {
        bool refused = false;
        // A mismatch is reported by throwing invalid_argument and a match by returning. Another
        // kind of exception is not caught here and fails the test instead of counting as a
        // refusal.
        try {
            zenk::orvel::mcp_contract::checkValueMatchesDataType(c.valueJson, "valueJson", c.dataTypeId);
        } catch (const std::invalid_argument &) {
            refused = true;
        }
        EXPECT_EQ(refused, c.refused) << c.dataTypeId << " " << c.valueJson;
    }
}

// The responder writes each operation it gets as one line of text, so a case can state in a single
// string which arguments and defaults arrived.
TEST(McpServiceTools, OperationsBuiltFromArguments) {
    Harness h;
    // Guards seen, which the responder fills while a call is being served and the test body reads
    // afterwards.
    std::mutex mutex;
    std::vector<std::string> seen;
    h.respond([&](const OperationRequest &request) -> std::optional<OperationResult> {
        using namespace zenk::orvel::requests;
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto *browse = std::get_if<Browse>(&request.variant())) {
            // The line holds node, page size, offset, direction and reference type, with "-" for
            // no type. A bare browse of i=85 gives "Browse i=85 100 0 0 -", so the limit defaults
            // to 100 and the direction to 0; "Both" arrives as 2.
            seen.push_back("Browse " + *browse->nodeToBrowse->nodeId + " " + std::to_string(*browse->pageSize) + " " +
                           std::to_string(*browse->offset) + " " +
                           std::to_string(*browse->nodeToBrowse->browseDirection) + " " +
                           (browse->nodeToBrowse->referenceTypeId ? *browse->nodeToBrowse->referenceTypeId : "-"));
            return good(Json{{"references", Json::array({Json{{"nodeId", "i=2253"}}})}, {"nextOffset", nullptr}});
        }
        if (const auto *path = std::get_if<ResolveBrowsePath>(&request.variant())) {
            seen.push_back("Resolve " + *path->path);
            // The nodeId in this reply does not come back to the client: the structured result
            // expected below has only targets and ambiguous.
            return good(Json{{"nodeId", "i=85"}, {"targets", Json::array()}});
        }
        if (const auto *write = std::get_if<WriteTypedValue>(&request.variant())) {
            seen.push_back("Write " + *write->nodeId + " " + std::to_string(*write->attributeId) + " " +
                           *write->valueJson);
            // A write is answered with a bare number, which the tool has to wrap into an object,
            // {"statusCode":0}.
            return good(0);
        }
        if (const auto *call = std::get_if<CallTyped>(&request.variant())) {
            seen.push_back("Call " + *call->objectId + " " + *call->methodId + " " +
                           std::to_string(call->inputArguments->size()));
            return good(
                Json{{"statusCode", 0}, {"inputArgumentResults", Json::array()}, {"outputArguments", Json::array()}});
        }
        // Kinds not handled above still get an answer. Returning nullopt would leave the operation
        // pending until it times out.
        return good(readResult());
    });
    ASSERT_TRUE(h.start(McpAccessPolicy{rule(McpAccessMode::everywhere), rule(McpAccessMode::everywhere),
                                        rule(McpAccessMode::everywhere)}));
    const std::string session = h.openSession();
    struct Case {
        const char *tool;
        Json arguments;
        std::string operation;
        std::string structured;
    };
    // An empty structured text means that only the operation is compared. The paths show what is
    // stripped: "/2:Plant/2:Motor" loses its leading slash, "/" becomes an empty path, and
    // "i=85/2:Plant" is passed on as it is. The write names no attribute and goes out with 13, the
    // Value attribute.
    const Case cases[] = {
        {"browse_node", Json{{"nodeId", "i=85"}}, "Browse i=85 100 0 0 -",
         R"({"references":[{"nodeId":"i=2253"}],"nextOffset":null})"},
        {"browse_node",
         Json{{"nodeId", "i=85"},
              {"offset", 100000},
              {"limit", 1000},
              {"direction", "Both"},
              {"referenceTypeId", "i=33"}},
         "Browse i=85 1000 100000 2 i=33", ""},
        {"resolve_node", Json{{"path", "/2:Plant/2:Motor"}}, "Resolve 2:Plant/2:Motor",
         R"({"targets":[],"ambiguous":false})"},
        {"resolve_node", Json{{"path", "/"}}, "Resolve ", ""},
        {"resolve_node", Json{{"path", "i=85/2:Plant"}}, "Resolve i=85/2:Plant", ""},
        {"write_node", Json{{"nodeId", "ns=2;s=X"}, {"dataTypeId", "i=6"}, {"valueJson", R"({"UaType":6,"Value":1})"}},
         R"(Write ns=2;s=X 13 {"UaType":6,"Value":1})", R"({"statusCode":0})"},
        {"call_method", Json{{"objectId", "ns=2;s=M"}, {"methodId", "ns=2;s=M.Start"}},
         "Call ns=2;s=M ns=2;s=M.Start 0", ""},
    };
    for (const Case &c : cases) {
        const Json result = h.callTool(session, c.tool, c.arguments);
        EXPECT_EQ(result["isError"], false) << c.tool << result.dump();
        {
            // The lock ends with this block. Held into the next round, it would stop the responder
            // from recording the next operation, and the call would not be answered.
            std::lock_guard<std::mutex> lock(mutex);
            ASSERT_FALSE(seen.empty());
            // Only the last line is compared, so a question asked before the operation proper does
            // not disturb a case.
            EXPECT_EQ(seen.back(), c.operation);
        }
        if (!c.structured.empty()) {
            EXPECT_EQ(result["structuredContent"].dump(), c.structured);
        }
        // The text content is the compact structured content.
        EXPECT_EQ(result["content"][0]["text"], result["structuredContent"].dump());
    }
}

// call_method's checks ask the session for a method's signature and the supertypes of a structure once: the same
// call again goes straight to the server, until the session goes (another session may number the namespaces
// otherwise). A Structure or BaseDataType argument takes any structure without a question.
TEST(McpServiceTools, CallChecksAskTheSessionOnceAWhile) {
    Harness h;
    std::mutex mutex;
    // The full sequence since the last clear is compared, so a question too many fails as surely
    // as one too few.
    std::vector<std::string> seen;
    h.respond([&](const OperationRequest &request) -> std::optional<OperationResult> {
        using namespace zenk::orvel::requests;
        std::lock_guard<std::mutex> lock(mutex);
        if (const auto *read = std::get_if<ReadMethodSignature>(&request.variant())) {
            seen.push_back("Signature " + *read->methodId);
            // A signature argument as the server would describe it; value rank -1 stands for a
            // scalar.
            const auto argument = [](const char *name, const char *dataTypeId) {
                return Json{{"name", name}, {"constraint", {{"dataTypeId", dataTypeId}, {"valueRank", -1}}}};
            };
            return good(Json{{"inputArguments", Json::array({argument("Config", "ns=2;i=3000"), argument("Any", "i=22"),
                                                             argument("Base", "i=24")})}});
        }
        if (const auto *browse = std::get_if<Browse>(&request.variant())) {
            const std::string node = *browse->nodeToBrowse->nodeId;
            const std::string type = browse->nodeToBrowse->referenceTypeId.value_or("-");
            seen.push_back("Browse " + node + " " + type);
            // ns=2;i=3001 encodes ns=2;i=3002, a subtype of ns=2;i=3000.
            Json references = Json::array();
            // The structure in the first argument names its encoding, so the walk takes two steps:
            // from the encoding to its data type over HasEncoding (i=38), then from that type to
            // its supertype over HasSubtype (i=45). Other questions get an empty list.
            if (node == "ns=2;i=3001" && type == "i=38") references.push_back(Json{{"nodeId", "ns=2;i=3002"}});
            if (node == "ns=2;i=3002" && type == "i=45") references.push_back(Json{{"nodeId", "ns=2;i=3000"}});
            return good(Json{{"references", references}});
        }
        if (std::get_if<CallTyped>(&request.variant())) {
            seen.push_back("Call");
            return good(
                Json{{"statusCode", 0}, {"inputArgumentResults", Json::array()}, {"outputArguments", Json::array()}});
        }
        seen.push_back(request.name());
        return good(readResult());
    });
    ASSERT_TRUE(h.start(McpAccessPolicy{rule(McpAccessMode::everywhere), rule(McpAccessMode::everywhere),
                                        rule(McpAccessMode::everywhere)}));
    const std::string session = h.openSession();
    // The three structures answer to Config, Any and Base in that order. The same call is used in
    // each case, so a difference in the operations comes from what the service remembers and not
    // from the arguments.
    const Json call{{"objectId", "ns=2;s=M"},
                    {"methodId", "ns=2;s=M.Configure"},
                    {"inputArguments", Json::array({R"({"UaType":22,"Value":{"UaTypeId":"ns=2;i=3001","A":1}})",
                                                    R"({"UaType":22,"Value":{"UaTypeId":"ns=2;i=4001","B":1}})",
                                                    R"({"UaType":22,"Value":{"UaTypeId":"ns=2;i=5001","C":1}})"})}};
    // Two browses are enough: ns=2;i=3001 leads to 3002 and that to 3000, the type Config wants.
    // The types 4001 and 5001 do not appear, because the arguments they are given for accept them
    // without a question.
    const std::vector<std::string> asked = {"Signature ns=2;s=M.Configure", "Browse ns=2;i=3001 i=38",
                                            "Browse ns=2;i=3002 i=45", "Call"};
    // The order of the rows matters, since each relies on what the earlier ones left behind.
    // Losing the subscription keeps the answers, so only the call goes out; losing the session
    // drops them, so the full sequence is asked again.
    const struct {
        const char *what;
        const char *loss; // told the service before the call, when not null
        std::vector<std::string> operations;
    } cases[] = {
        {"the first call", nullptr, asked},
        {"the same call again", nullptr, {"Call"}},
        {"after the monitoring subscription went", "subscriptionLost", {"Call"}},
        {"after the session went", "uaDisconnected", asked},
        {"again in the new session", nullptr, {"Call"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.loss != nullptr) {
            // The loss is reported on the loop and waited for, so it has taken effect before the
            // next call is sent.
            h.loop().call([&] {
                h.service().handleResourceLost(c.loss);
                return 0;
            });
        }
        {
            // Cleared after the loss and before the call, so the list holds this case's operations
            // alone. The block releases the lock, which the responder needs during the call.
            std::lock_guard<std::mutex> lock(mutex);
            seen.clear();
        }
        const Json result = h.callTool(session, "call_method", call);
        EXPECT_EQ(result["isError"], false) << result.dump();
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(seen, c.operations);
    }
}

TEST(McpServiceTools, PolicyDecisions) {
    Harness h;
    // ns=2;s=Motor is the parent of ns=2;s=Motor.Start and ns=2;s=Motor.Speed; ns=2;s=Other has no parent.
    h.respond([](const OperationRequest &request) -> std::optional<OperationResult> {
        using namespace zenk::orvel::requests;
        if (const auto *browse = std::get_if<Browse>(&request.variant())) {
            const std::string node = *browse->nodeToBrowse->nodeId;
            // This browse fails with a status instead of returning no references, which gives the
            // check of an error in the middle of a walk something to work on.
            if (node == "ns=2;s=Broken") return OperationResult{0x80340000, Json::object()};
            Json references = Json::array();
            // True for names that start with "ns=2;s=Motor.". isForward false makes the reference
            // point up, so a walk from Motor.Speed arrives at Motor. Other nodes have no
            // references, and a walk from them ends at once.
            if (node.rfind("ns=2;s=Motor.", 0) == 0) {
                references.push_back(Json{{"nodeId", "ns=2;s=Motor"}, {"isForward", false}, {"isRemote", false}});
            }
            return good(Json{{"references", references}});
        }
        if (std::get_if<CallTyped>(&request.variant())) {
            return good(
                Json{{"statusCode", 0}, {"inputArgumentResults", Json::array()}, {"outputArguments", Json::array()}});
        }
        if (const auto *path = std::get_if<ResolveBrowsePath>(&request.variant())) {
            if (*path->path == "remote") {
                return good(Json{{"targets", Json::array({Json{{"nodeId", "ns=2;s=R"}, {"isRemote", true}},
                                                          Json{{"nodeId", "ns=2;s=Other"}, {"isRemote", false}}})}});
            }
            // The path matches three targets, but Motor.Speed is there twice and Other lies
            // outside the read rule. That leaves one target, so the result expected below is not
            // ambiguous: duplicates and denied nodes must be gone before that is judged.
            return good(Json{{"targets", Json::array({Json{{"nodeId", "ns=2;s=Motor.Speed"}, {"isRemote", false}},
                                                      Json{{"nodeId", "ns=2;s=Other"}, {"isRemote", false}},
                                                      Json{{"nodeId", "ns=2;s=Motor.Speed"}, {"isRemote", false}}})}});
        }
        return good(readResult());
    });
    // The true next to ns=2;s=Motor extends the entry to what lies below it: Motor.Speed is not
    // listed, yet it may be read because the walk up from it meets Motor.
    const McpAccessPolicy policy{rule(McpAccessMode::whitelist, {{"ns=2;s=Motor", true}}), rule(McpAccessMode::deny),
                                 rule(McpAccessMode::whitelist, {{"ns=2;s=Motor", true}})};
    ASSERT_TRUE(h.start(policy));
    const std::string session = h.openSession();
    struct Case {
        const char *tool;
        Json arguments;
        std::string category; // empty: success
    };
    // The NamespaceArray, i=2255, can be read although it is not listed, in both spellings of its
    // id, but only its value: attribute 1 of the same node is refused.
    const Case cases[] = {
        {"read_node", Json{{"nodeId", "ns=2;s=Motor.Speed"}}, ""},
        {"read_node", Json{{"nodeId", "ns=2;s=Other"}}, "mcp_policy"},
        {"read_node", Json{{"nodeId", "i=2255"}}, ""},
        {"read_node", Json{{"nodeId", "ns=0;i=2255"}}, ""},
        {"read_node", Json{{"nodeId", "i=2255"}, {"attributeId", 1}}, "mcp_policy"},
        {"call_method", Json{{"objectId", "ns=2;s=Motor"}, {"methodId", "ns=2;s=Motor.Start"}}, ""},
        // An allowed method on an object outside the policy is refused: the pair is judged.
        {"call_method", Json{{"objectId", "ns=2;s=Other"}, {"methodId", "ns=2;s=Motor.Start"}}, "mcp_policy"},
        {"write_node", Json{{"nodeId", "ns=2;s=Motor.Speed"}, {"dataTypeId", "i=6"}, {"valueJson", "{}"}}, "-32602"},
        {"resolve_node", Json{{"path", "x"}}, ""},
        {"resolve_node", Json{{"path", "remote"}}, "remote_target"},
    };
    for (const Case &c : cases) {
        const Json result = h.callTool(session, c.tool, c.arguments);
        // Writing is denied as a whole, so write_node is not offered and the call fails as a
        // protocol error. Such an answer has a code and no isError, which is why it is checked
        // apart from the others.
        if (c.category == "-32602") {
            EXPECT_EQ(result["code"], -32602) << result.dump(); // not in the catalogue at all
            continue;
        }
        EXPECT_EQ(result["isError"], !c.category.empty()) << c.tool << c.arguments.dump() << result.dump();
        if (!c.category.empty()) {
            const Json &error = result["structuredContent"]["error"];
            EXPECT_EQ(error["category"], c.category);
            EXPECT_EQ(error["operation"], c.tool);
        }
    }
    const Json resolved = h.callTool(session, "resolve_node", Json{{"path", "x"}});
    EXPECT_EQ(resolved["structuredContent"].dump(),
              R"({"targets":[{"nodeId":"ns=2;s=Motor.Speed"}],"ambiguous":false})");
    // One denied entry of a batch fails alone.
    const Json batch =
        h.callTool(session, "read_nodes",
                   Json{{"nodes", Json::array({Json{{"nodeId", "ns=2;s=Motor.Speed"}}, Json{{"nodeId", "ns=2;s=Other"}},
                                               Json{{"nodeId", "ns=2;s=Motor.Speed"}}})}});
    EXPECT_EQ(batch["isError"], false);
    // Results stand in the order of the request, so the index tells which entry failed. The third
    // entry is read normally although the one before it was refused.
    EXPECT_EQ(batch["structuredContent"]["results"][0]["isError"], false);
    EXPECT_EQ(batch["structuredContent"]["results"][1]["error"]["category"], "mcp_policy");
    EXPECT_EQ(batch["structuredContent"]["results"][1]["error"]["operation"], "read_nodes");
    EXPECT_EQ(batch["structuredContent"]["results"][2]["isError"], false);
    // A failed Browse of the walk names the tool as operation and the Browse as uaOperation.
    const Json walkFailed = h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=Broken"}});
    const Json &walkError = walkFailed["structuredContent"]["error"];
    EXPECT_EQ(walkError["operation"], "read_node");
    EXPECT_EQ(walkError["uaOperation"], "Browse");
    EXPECT_EQ(walkError["statusName"], "BadNodeIdUnknown");
    const Json denied = h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=Other"}});
    // A policy denial never reached the server, so the error has no statusCode member; the dump
    // fixes the exact members and their order.
    EXPECT_EQ(denied["structuredContent"]["error"].dump(),
              R"({"nodeId":"ns=2;s=Other","category":"mcp_policy","message":"MCP access denied by the read_node )"
              R"(policy","operation":"read_node"})");
}

TEST(McpServiceTools, StatusErrorsAndBatchReads) {
    Harness h;
    h.respond([](const OperationRequest &request) -> std::optional<OperationResult> {
        const std::string node = nodeOf(request);
        // The three codes lead to three categories: opcua for the unknown node, opcua_permission
        // for the denied one, and connection for the third. The body of a failed operation comes
        // back as diagnostics if it holds something; the empty object here adds no such member.
        if (node == "ns=2;s=Missing") return OperationResult{0x80340000, Json::object()};
        if (node == "ns=2;s=Denied") return OperationResult{0x801F0000, Json{{"detail", 1}}};
        if (node == "ns=2;s=Gone") return OperationResult{0x808A0000, Json::object()};
        if (std::get_if<zenk::orvel::requests::CallTyped>(&request.variant())) {
            // The operation as a whole succeeds with status 0, and the failure sits in the
            // statusCode inside its result. The tool has to look there too, or a method that
            // failed would be passed on as a success.
            return good(Json{{"statusCode", 0x80750000u}, {"inputArgumentResults", Json::array()}});
        }
        return good(readResult());
    });
    ASSERT_TRUE(h.start(
        McpAccessPolicy{rule(McpAccessMode::everywhere), rule(McpAccessMode::deny), rule(McpAccessMode::everywhere)}));
    const std::string session = h.openSession();
    // statusCode and statusHex give the same value in two notations: 2150891520 is 0x80340000 and
    // 2149515264 is 0x801F0000.
    const std::pair<const char *, const char *> cases[] = {
        {"ns=2;s=Missing", R"({"operation":"read_node","statusCode":2150891520,"statusName":"BadNodeIdUnknown",)"
                           R"("statusHex":"0x80340000","nodeId":"ns=2;s=Missing","category":"opcua",)"
                           R"j("message":"BadNodeIdUnknown (0x80340000)"})j"},
        {"ns=2;s=Denied", R"({"operation":"read_node","statusCode":2149515264,"statusName":"BadUserAccessDenied",)"
                          R"("statusHex":"0x801F0000","nodeId":"ns=2;s=Denied","diagnostics":{"detail":1},)"
                          R"j("category":"opcua_permission","message":"BadUserAccessDenied (0x801F0000)"})j"},
    };
    for (const auto &[node, error] : cases) {
        const Json result = h.callTool(session, "read_node", Json{{"nodeId", node}});
        EXPECT_EQ(result["structuredContent"]["error"].dump(), error);
    }
    EXPECT_EQ(
        h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=Gone"}})["structuredContent"]["error"]["category"],
        "connection");
    const Json call = h.callTool(session, "call_method", Json{{"objectId", "i=1"}, {"methodId", "i=2"}});
    EXPECT_EQ(call["structuredContent"]["error"]["statusName"], "BadMethodInvalid");

    // The middle entry fails and names its attribute; the outer two leave it out. Each entry must
    // get an outcome of its own, and the first must report 13, the default it was read with.
    const Json batch = h.callTool(session, "read_nodes",
                                  Json{{"nodes", Json::array({Json{{"nodeId", "ns=2;s=A"}},
                                                              Json{{"nodeId", "ns=2;s=Missing"}, {"attributeId", 13}},
                                                              Json{{"nodeId", "ns=2;s=A"}}})}});
    EXPECT_EQ(batch["isError"], false);
    const Json &results = batch["structuredContent"]["results"];
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["isError"], false);
    EXPECT_EQ(results[0]["attributeId"], 13);
    EXPECT_EQ(results[1]["isError"], true);
    // Inside a batch the error names read_nodes, the tool that was called, although a single read
    // of the same node reports read_node.
    EXPECT_EQ(results[1]["error"]["operation"], "read_nodes");
    EXPECT_EQ(results[2]["result"]["valueJson"], R"({"UaType":6,"Value":7})");
}

// The first half fills the table of pending operations and lets them run out of time; the second
// half stops a service while an operation waits. They use separate harnesses because they need
// very different timeouts.
TEST(McpServiceExecution, CapacityTimeoutAndStop) {
    zenk::orvel::McpServiceLimits limits;
    limits.maxInFlight = 2;
    // Long enough for the third call to arrive while the first two are still pending, short enough
    // to keep the wait for their timeout brief.
    limits.operationTimeout = 400ms;
    Harness h(limits);
    h.respond([](const OperationRequest &) -> std::optional<OperationResult> { return std::nullopt; }); // never answers
    ASSERT_TRUE(h.start());
    const std::string session = h.openSession();

    // Two calls fill the table; the third is refused at once.
    std::vector<std::future<Json>> waiting;
    for (int i = 0; i < 2; ++i) {
        // The session is copied and the harness referenced. That holds because the vector of
        // futures is declared after the harness and so is destroyed first, and a future from
        // std::async waits for its task when destroyed.
        waiting.push_back(std::async(std::launch::async, [&h, session] {
            return h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=A"}});
        }));
    }
    while (h.dispatchedOperations().size() < 2) std::this_thread::sleep_for(5ms);
    // Sent only once both operations have been dispatched. Sent earlier, it could take one of the
    // two places itself and another call would be the one refused.
    const Json refused = h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=A"}});
    EXPECT_EQ(refused["structuredContent"]["error"]["category"], "capacity");
    for (auto &call : waiting) {
        const Json result = call.get();
        EXPECT_EQ(result["structuredContent"]["error"]["category"], "timeout") << result.dump();
    }

    // A stop fails the waiting calls at once.
    zenk::orvel::McpServiceLimits slow;
    // Far above the 10 seconds allowed below, so a call that ends within that bound was ended by
    // the stop and not by its own timeout.
    slow.operationTimeout = 30s;
    Harness s(slow);
    s.respond([](const OperationRequest &) -> std::optional<OperationResult> { return std::nullopt; });
    ASSERT_TRUE(s.start());
    std::string stopped;
    std::thread caller([&] {
        try {
            // Called directly on the service and not over HTTP, so the test sees the exception
            // itself and can compare its text.
            s.service().submitOperation(R"({"operation":"ReadTypedValue","nodeId":"i=1"})");
        } catch (const std::exception &e) {
            stopped = e.what();
        }
    });
    while (s.dispatchedOperations().empty()) std::this_thread::sleep_for(5ms);
    const auto before = std::chrono::steady_clock::now();
    // The wait above makes sure that an operation is pending. Stopping sooner could meet a service
    // that has nothing to fail yet, and the call would be refused for another reason.
    s.stop();
    // The join comes before stopped is read. It orders the other thread's write before this read,
    // so the string needs no lock.
    caller.join();
    EXPECT_EQ(stopped, "MCP server stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

// Nothing is answered until all sixteen calls are pending together. A service that handled them
// one after another would not get past the first.
TEST(McpServiceExecution, SixteenConcurrentCallsAreSixteenPendingOperations) {
    constexpr int calls = 16;
    Harness h;
    h.respond([](const OperationRequest &) -> std::optional<OperationResult> { return std::nullopt; }); // held
    ASSERT_TRUE(h.start());
    const std::string session = h.openSession();
    std::vector<std::future<Json>> waiting;
    for (int i = 0; i < calls; ++i) {
        waiting.push_back(std::async(std::launch::async, [&h, session] {
            return h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=A"}});
        }));
    }
    // Every call waits in the session at the same time before any is answered.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The wait has a limit, so a service that holds calls back fails the assert below instead of
    // hanging the test.
    while (h.dispatchedOperations().size() < calls && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(h.dispatchedOperations().size(), static_cast<std::size_t>(calls));
    h.loop().call([&] {
        // A fresh service numbers its operations from 1, so the ids are 1 to 16. All of them get
        // the same result, so it does not matter which call has which id.
        for (std::uint64_t id = 1; id <= calls; ++id)
            EXPECT_TRUE(h.service().completeOperation(id, good(readResult())));
        return 0;
    });
    for (auto &call : waiting) {
        const Json result = call.get();
        EXPECT_EQ(result["isError"], false) << result.dump();
        EXPECT_EQ(result["structuredContent"]["valueJson"], readResult()["valueJson"]);
    }
    // However the statuses of the calls raced, the one published last counts them all.
    EXPECT_EQ(h.notifications("mcpAccess").size(), static_cast<std::size_t>(calls));
    EXPECT_EQ(h.lastStatus()["requests"], calls);
}

TEST(McpServiceExecution, ResultsThatCannotBeSerialisedFailTheCall) {
    // The good texts take one to four bytes per character. The bad ones are a byte that UTF-8
    // never uses, an overlong form, a surrogate, a sequence cut short, a value above the range (F4
    // 90 80 80 would be U+110000, one past the last code point) and a continuation byte with
    // nothing before it.
    const std::pair<std::string, bool> texts[] = {
        {"plain", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xFF", false},
        {"\xC0\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xE2\x82", false},
        {"\xF4\x90\x80\x80", false},
        {"a\x80", false},
    };
    for (const auto &[text, valid] : texts) {
        // The text is tried as a value nested in an array and then as a member name, since a bad
        // byte in either place makes the document impossible to serialise.
        EXPECT_EQ(zenk::orvel::mcp_contract::holdsValidUtf8(Json{{"v", Json::array({text})}}), valid) << text;
        EXPECT_EQ(zenk::orvel::mcp_contract::holdsValidUtf8(Json{{text, 1}}), valid) << text;
    }
    Harness h;
    h.respond([](const OperationRequest &) -> std::optional<OperationResult> {
        // The byte is joined on from an ordinary literal because a raw string does not read
        // escapes. The operation reports success, so only the check of the result can catch it.
        return good(readResult(std::string(R"({"UaType":12,"Value":")") + "\xFF" + "\"}"));
    });
    ASSERT_TRUE(h.start());
    const std::string session = h.openSession();
    const Json result = h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=A"}});
    EXPECT_EQ(result["isError"], true) << result.dump();
    EXPECT_EQ(result["structuredContent"]["error"]["category"], "internal");
    // Only the start of the message is compared; rfind with position 0 matches at the beginning or
    // not at all. The detail after it may vary.
    EXPECT_EQ(result["structuredContent"]["error"]["message"].get<std::string>().rfind("Invalid operation result", 0),
              0u);
    // The audit follows what the client was told, so the call counts as an error although the
    // server reported status 0.
    EXPECT_EQ(h.notifications("mcpAccess").back()["outcome"], "error");
}

TEST(McpServiceExecution, CompletionsOfUnknownIdsAndCallsOfAStoppedService) {
    zenk::orvel::McpServiceLimits limits;
    limits.operationTimeout = 200ms;
    Harness h(limits);
    h.respond([](const OperationRequest &) -> std::optional<OperationResult> { return std::nullopt; });
    ASSERT_TRUE(h.start());
    // Id 1 times out; its late completion is accepted and dropped.
    EXPECT_THROW(h.service().submitOperation(R"({"operation":"ReadTypedValue","nodeId":"i=1"})"),
                 zenk::orvel::mcp_contract::ToolError);
    // Id 1 was issued and is still known although its caller has given up. 0 is below the first
    // id, 2 would be the next one, and 99 is far ahead, so these three are rejected.
    const std::pair<std::uint64_t, bool> cases[] = {{1, true}, {0, false}, {2, false}, {99, false}};
    for (const auto &[id, known] : cases) {
        // The init-capture makes a copy of id, because C++17 does not let a lambda capture a
        // structured binding by name.
        EXPECT_EQ(h.loop().call([&, id = id] { return h.service().completeOperation(id, OperationResult{}); }), known)
            << id;
    }
    h.stop();
    // A try block is used in place of EXPECT_THROW because the details of the error are compared
    // too. The line after the call is reached only if nothing was thrown, and it then fails the
    // test.
    try {
        h.service().getAccessPolicy();
        ADD_FAILURE() << "stopped service answered";
    } catch (const zenk::orvel::mcp_contract::ToolError &e) {
        EXPECT_EQ(e.details.dump(), R"({"category":"connection","message":"MCP server is stopped"})");
    }
    EXPECT_TRUE(h.notifications("mcpAccess").empty()); // a refused get_access_policy is not audited
}

TEST(McpServiceExecution, OnlyToolOperationKindsLeaveTheService) {
    Harness h;
    // With all rules open, the access lists cannot explain a refusal. What is tested is the limit
    // on the kinds of operation, which applies whatever the policy allows.
    ASSERT_TRUE(h.start(McpAccessPolicy{rule(McpAccessMode::everywhere), rule(McpAccessMode::everywhere),
                                        rule(McpAccessMode::everywhere)}));
    const char *operations[] = {
        R"({"operation":"DeleteNode","nodeId":"ns=2;s=X","deleteTargetReferences":true})",
        R"({"operation":"GetApplicationSettings"})",
    };
    for (const char *operation : operations) {
        // ToolError is caught first so that its category can be checked. Another exception, for
        // instance from text that could not be parsed, ends in the second handler and fails the
        // test with its message.
        try {
            h.service().submitOperation(operation);
            ADD_FAILURE() << operation;
        } catch (const zenk::orvel::mcp_contract::ToolError &e) {
            EXPECT_EQ(e.details["category"], "mcp_policy");
        } catch (const std::exception &e) {
            ADD_FAILURE() << operation << ": " << e.what();
        }
    }
    // A read tool that carries a write operation is refused whatever the arguments say.
    EXPECT_THROW(h.service().executeTool(R"({"operation":"WriteTypedValue","nodeId":"i=1","dataTypeId":"i=6",)"
                                         R"("valueJson":"1"})",
                                         "read_node", "i=1"),
                 zenk::orvel::mcp_contract::ToolError);
    // Covers the two direct submissions and the mismatched tool call together: a refusal that came
    // after the hand-over would have left an entry here.
    EXPECT_TRUE(h.dispatchedOperations().empty());
}

// Five calls with known outcomes are followed through the events, the counters, the bounded
// history, a stop and a new run. Adding a call shifts the ids and the totals checked further down.
TEST(McpServiceAudit, EventsCountersAndHistory) {
    zenk::orvel::McpServiceLimits limits;
    // Smaller than the number of calls made, so the history has to drop entries: of ids 1 to 5 it
    // keeps 3, 4 and 5.
    limits.historySize = 3;
    Harness h(limits);
    h.respond([](const OperationRequest &request) -> std::optional<OperationResult> {
        if (nodeOf(request) == "ns=2;s=Missing") return OperationResult{0x80340000, Json::object()};
        return good(readResult());
    });
    ASSERT_TRUE(
        h.start(McpAccessPolicy{rule(McpAccessMode::whitelist, {{"ns=2;s=A", false}, {"ns=2;s=Missing", false}}),
                                rule(McpAccessMode::whitelist, {{"ns=2;s=W", false}}), rule(McpAccessMode::deny)}));
    const std::string session = h.openSession();
    h.callTool(session, "get_access_policy", Json::object());
    h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=A"}});
    h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=B"}});
    h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=Missing"}});
    h.callTool(session, "write_node",
               Json{{"nodeId", "ns=2;s=A"}, {"dataTypeId", "i=6"}, {"valueJson", R"({"UaType":6,"Value":1})"}});
    const std::vector<Json> events = h.notifications("mcpAccess");
    ASSERT_EQ(events.size(), 5u);
    const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    // The columns are tool, node, outcome and status. The status belongs to the outcome: zero for
    // ok, the server's own code for an error, and a fixed code for a denial.
    const std::tuple<const char *, const char *, const char *, std::uint32_t> expected[] = {
        {"get_access_policy", "", "ok", 0},
        {"read_node", "ns=2;s=A", "ok", 0},
        // A refusal by the policy carries BadUserAccessDenied, never Good.
        {"read_node", "ns=2;s=B", "denied", 0x801F0000},
        {"read_node", "ns=2;s=Missing", "error", 0x80340000},
        {"write_node", "ns=2;s=A", "denied", 0x801F0000},
    };
    // The assert on the size above keeps the index within expected, which has five rows too. Ids
    // count from 1, hence i + 1.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto &[tool, node, outcome, status] = expected[i];
        EXPECT_EQ(events[i]["id"], i + 1);
        EXPECT_EQ(events[i]["tool"], tool);
        EXPECT_EQ(events[i]["nodeId"], node);
        EXPECT_EQ(events[i]["outcome"], outcome);
        EXPECT_EQ(events[i]["statusCode"], status);
        EXPECT_TRUE(std::regex_match(events[i]["timestamp"].get<std::string>(), timestamp));
        std::vector<std::string> members;
        for (auto it = events[i].begin(); it != events[i].end(); ++it) members.push_back(it.key());
        // This is the one place that looks at durationMs, and only for its presence, since the
        // time itself differs from run to run.
        EXPECT_EQ(members, (std::vector<std::string>{"type", "id", "timestamp", "tool", "nodeId", "outcome",
                                                     "durationMs", "statusCode"}));
    }
    EXPECT_EQ(h.lastStatus()["requests"], 5);
    // The two denials and the server error count as failures; the other two calls of the five do
    // not.
    EXPECT_EQ(h.lastStatus()["failures"], 3);

    h.loop().call([&] {
        // The history is published as a notification, so the test asks for it here and reads the
        // latest mcpHistory below.
        h.service().historyJson();
        return 0;
    });
    Json history = h.notifications("mcpHistory").back();
    ASSERT_EQ(history["entries"].size(), 3u); // the bound drops the oldest
    EXPECT_EQ(history["entries"][0]["id"], 3);
    // The newest entry is last and equals the event published for it, member for member.
    EXPECT_EQ(history["entries"][2].dump(), events[4].dump());

    // After a stop the history stays; a new run starts it again from id 1.
    h.stop();
    h.loop().call([&] {
        h.service().historyJson();
        return 0;
    });
    EXPECT_EQ(h.notifications("mcpHistory").back()["entries"].size(), 3u);
    // How a call fails after the stop is left open: no answer, an HTTP status or a protocol error
    // are all accepted. A tool result has none of these and would fail the test.
    const Json stopped = h.callTool(session, "read_node", Json{{"nodeId", "ns=2;s=A"}});
    EXPECT_TRUE(stopped.is_null() || stopped.contains("httpStatus") || stopped.contains("code"));
    // This run has the default policy, which allows reading everywhere. The session of the stopped
    // run is not used again; a new one is opened.
    ASSERT_TRUE(h.start());
    const std::string next = h.openSession();
    h.callTool(next, "read_node", Json{{"nodeId", "ns=2;s=A"}});
    // The harness still holds the five events of the first run, so the last one is taken. Id 1 and
    // a request count of 1 show that both counters began again.
    EXPECT_EQ(h.notifications("mcpAccess").back()["id"], 1);
    EXPECT_EQ(h.lastStatus()["requests"], 1);
}

} // namespace
