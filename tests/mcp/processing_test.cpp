// JSON-RPC processing, initialize and the built-in handlers, called on a server that is not listening.
#include "test_support.hpp"

namespace {

using namespace mcp_test;

// Drives the server's JSON-RPC layer directly through parse_request and process_request, without a
// socket, and compares many answers as exact JSON text. The fixture gives each test a fresh server
// on which the session "ready" is already initialized. call() sends one message; result_of() and
// error_of() build on it, unpack one side of the answer and fail the test when the other side
// comes back. Tests register handlers, tools, prompts or resources first, because the built-in
// methods appear only with such a registration. The text comparisons also pin the order of the
// members in an answer.
class Processing : public ::testing::Test {
protected:
    // The session is marked directly, so tests need no initialize exchange before their first
    // request.
    Processing() : server(loopback_config()) { server.set_session_initialized("ready", true); }

    // Parsing comes first, so a message with a wrongly typed member throws here instead of
    // producing an error answer.
    json call(const json &message, const std::string &session = "ready") {
        return server.process_request(mcp::server::parse_request(message), session);
    }

    // The result of a request on the initialized session, failing the test on an error answer.
    json result_of(const std::string &method, const json &params = nullptr) {
        const json answer = call(request_body(1, method, params));
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
        // The null default lets the test carry on after the failed expectation above.
        return answer.value("result", json());
    }

    // The counterpart of result_of(): an unexpected success fails the test and returns null, on
    // which a caller's at() then throws.
    json error_of(const std::string &method, const json &params = nullptr) {
        const json answer = call(request_body(1, method, params));
        EXPECT_TRUE(answer.contains("error")) << answer.dump();
        return answer.value("error", json());
    }

    mcp::server server;
};

TEST_F(Processing, PingAndInitializationRule) {
    // Registered by hand so that the method exists, and the refusal on "fresh" below can only come
    // from the session rule.
    server.register_method_handler("tools/list", [](const json &, const std::string &) {
        return json{{"tools", json::array()}};
    });
    // Ping is answered even with an empty session id.
    EXPECT_EQ(call(request_body(1, "ping"), "").dump(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    EXPECT_EQ(call(request_body(2, "tools/list"), "fresh").dump(),
              R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,"message":"Session not initialized"}})");
    // The session is checked before the method is looked up, so an unknown method gives -32600
    // here and not -32601.
    EXPECT_EQ(call(request_body(3, "no/such"), "fresh").at("error").at("code"), -32600);
    // "notifications/initialized" with an id is a request, not the notification.
    EXPECT_EQ(call(request_body(4, "notifications/initialized"), "fresh").at("error").at("code"), -32600);
    EXPECT_FALSE(server.is_session_initialized("fresh"));
    // A null id counts as no id, which makes this the real notification. It initializes the
    // session and, like other notifications, yields an empty object.
    EXPECT_EQ(call(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}, {"id", nullptr}}, "fresh"),
              json::object());
    EXPECT_TRUE(server.is_session_initialized("fresh"));
    EXPECT_EQ(call(request_body(5, "tools/list"), "fresh").dump(), R"({"jsonrpc":"2.0","id":5,"result":{"tools":[]}})");
    // With the session initialized, the same request passes the session rule and now fails at the
    // method lookup.
    EXPECT_EQ(call(request_body(6, "notifications/initialized"), "fresh").at("error").at("message"),
              "Method not found: notifications/initialized");
    // An unknown notification is ignored without an error.
    EXPECT_EQ(call(notification_body("anything/else"), "fresh"), json::object());
}

TEST_F(Processing, IdsAreEchoedAsSent) {
    // Zero and the empty string could be mistaken for a missing id, and a boolean or an object is
    // no regular JSON-RPC id; each must still come back unchanged.
    for (const json &id : {json(0), json(""), json("abc"), json(1.5), json(true), json{{"k", 1}}}) {
        const json answer = call(request_body(id, "no/such"));
        EXPECT_EQ(answer.at("id"), id);
        EXPECT_EQ(answer.at("error").at("message"), "Method not found: no/such");
        EXPECT_EQ(answer.at("error").at("code"), -32601);
    }
}

TEST_F(Processing, HandlerFailuresBecomeErrorAnswers) {
    server.register_method_handler("mcp", [](const json &, const std::string &) -> json {
        throw mcp::mcp_exception(-32602, "Missing 'uri' parameter");
    });
    server.register_method_handler("std",
                                   [](const json &, const std::string &) -> json { throw std::runtime_error("x"); });
    // An int does not derive from std::exception, so this case needs a catch-all in the server.
    server.register_method_handler("int", [](const json &, const std::string &) -> json { throw 7; });
    // Fails in two ways: a string under "count" has the wrong type, and an empty object lacks the
    // member. Both must become invalid params.
    server.register_method_handler(
        "json", [](const json &params, const std::string &) -> json { return params.at("count").get<int>(); });
    // Only the library's own messages reach the client; the texts of other exceptions stay in the log.
    const struct {
        const char *method;
        json params;
        const char *error;
    } cases[] = {
        {"mcp", nullptr, R"({"code":-32602,"message":"Missing 'uri' parameter"})"},
        {"std", nullptr, R"({"code":-32603,"message":"Internal error"})"},
        {"int", nullptr, R"({"code":-32603,"message":"Internal error"})"},
        {"json", json{{"count", "many"}}, R"({"code":-32602,"message":"Invalid params"})"},
        {"json", json::object(), R"({"code":-32602,"message":"Invalid params"})"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(error_of(c.method, c.params).dump(), c.error) << c.method << " " << c.params.dump();
    }
}

TEST_F(Processing, HandlersGetParamsAndSession) {
    server.register_method_handler("echo", [](const json &params, const std::string &session) {
        return json{{"params", params}, {"session", session}};
    });
    // Omitted params reach the handler as null, not as an empty object.
    EXPECT_EQ(result_of("echo").dump(), R"({"params":null,"session":"ready"})");
    EXPECT_EQ(result_of("echo", json::array({1})).dump(), R"({"params":[1],"session":"ready"})");
}

// Missing members get defaults, and the version is kept as sent rather than checked; only values
// of the wrong type are refused.
TEST(ParseRequest, LenientReading) {
    const auto plain = mcp::server::parse_request(json::parse(R"({"method":"x"})"));
    EXPECT_EQ(plain.jsonrpc, "2.0");
    EXPECT_TRUE(plain.id.is_null());
    EXPECT_TRUE(plain.params.is_null());
    const auto kept = mcp::server::parse_request(json::parse(R"({"jsonrpc":"1.0","id":"a","method":"x","params":[]})"));
    EXPECT_EQ(kept.jsonrpc, "1.0");
    EXPECT_EQ(kept.id, "a");
    EXPECT_EQ(kept.params, json::array());
    EXPECT_TRUE(mcp::server::parse_request(json::parse(R"({"id":null,"method":"x"})")).id.is_null());
    // Two texts that are no objects, then a method and a version that are no strings.
    for (const char *bad : {"[1]", "5", R"({"method":5})", R"({"jsonrpc":2})"}) {
        EXPECT_THROW(mcp::server::parse_request(json::parse(bad)), json::type_error) << bad;
    }
}

TEST_F(Processing, InitializeNegotiatesTheVersion) {
    // A version the server knows is answered as requested. Any other, whether newer, empty or old,
    // is answered with 2025-03-26 and a logged warning, not with an error: a request for
    // 1999-01-01 still succeeds.
    const struct {
        json requested;
        const char *answered;
        bool warned;
    } cases[] = {{"2025-11-25", "2025-11-25", false},
                 {"2025-03-26", "2025-03-26", false},
                 {"2025-06-18", "2025-06-18", false},
                 {"2026-07-28", "2025-03-26", true},
                 {"", "2025-03-26", true},
                 {"1999-01-01", "2025-03-26", true}};
    for (const auto &c : cases) {
        // The capture surrounds a single call, so the log lines checked below belong to this case
        // alone.
        begin_log_capture();
        const json answer = call(initialize_body(9, c.requested.get<std::string>()));
        const std::string log = end_log_capture();
        EXPECT_EQ(answer.at("result").at("protocolVersion"), c.answered) << c.requested;
        // Comparing both truth values demands the warning where it is due and forbids it
        // elsewhere.
        EXPECT_EQ(log.find("Responding with server version.") != std::string::npos, c.warned) << log;
        EXPECT_NE(log.find("Client connected: test-client 1.0"), std::string::npos);
    }
    // Nothing has been configured yet: capabilities are null and the "instructions" member is left
    // out.
    EXPECT_EQ(call(initialize_body(1)).dump(),
              R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":null,)"
              R"("serverInfo":{"name":"MCP Server","version":"0.0.1"}}})");
}

TEST_F(Processing, InitializeRefusesABadVersionAndDefaultsClientInfo) {
    // A number, a missing member and params that are an array all lead to the same message. The
    // string id shows that it is echoed in this error too.
    for (const char *params : {R"({"protocolVersion":5})", R"({})", R"([])"}) {
        const json answer = call(request_body("i", "initialize", json::parse(params)));
        EXPECT_EQ(answer.dump(), R"({"jsonrpc":"2.0","id":"i","error":{"code":-32602,)"
                                 R"("message":"Expected string for 'protocolVersion' parameter"}})");
    }
    begin_log_capture();
    // A missing client version is no error; the log shows UnknownVersion in its place.
    call(request_body(1, "initialize", json{{"protocolVersion", "2025-03-26"}, {"clientInfo", {{"name", "agent"}}}}));
    EXPECT_NE(end_log_capture().find("Client connected: agent UnknownVersion"), std::string::npos);
    // A clientInfo name or version that is not a string is invalid.
    for (const json &info : {json{{"name", 5}}, json{{"name", "a"}, {"version", json::array()}}}) {
        const json wrong =
            call(request_body(1, "initialize", json{{"protocolVersion", "2025-03-26"}, {"clientInfo", info}}));
        EXPECT_EQ(wrong.at("error").at("code"), -32602) << info;
    }

    server.set_instructions("Start here");
    server.set_capabilities(json{{"tools", json::object()}});
    // The second call replaces the first set instead of merging with it, so "tools" is gone from
    // the answer below.
    server.set_capabilities(json{{"resources", {{"subscribe", true}}}});
    const json result = call(initialize_body(1)).at("result");
    EXPECT_EQ(result.at("capabilities").dump(), R"({"resources":{"subscribe":true}})");
    // Stepping back from end() reaches the last member, so this pins "instructions" after
    // serverInfo.
    EXPECT_EQ((--result.end()).key(), "instructions");
    EXPECT_EQ(result.at("instructions"), "Start here");
}

// Makes a tool without parameters, for tests that care only about its name and handler.
mcp::tool named_tool(const std::string &name, const std::string &description = "") {
    return mcp::tool_builder(name).set_description(description).build();
}

TEST_F(Processing, BuiltInsExistOnlyAfterRegistration) {
    // Registering the first tool is what brings tools/list into being.
    EXPECT_EQ(error_of("tools/list").at("message"), "Method not found: tools/list");
    for (const char *name : {"read_node", "Browse", "call_method"}) {
        server.register_tool(named_tool(name), [](const json &, const std::string &) { return json::object(); });
    }
    // Registering a name again replaces both the description and the handler, so three tools
    // remain.
    server.register_tool(named_tool("read_node", "second"),
                         [](const json &, const std::string &) { return json("new"); });
    const json tools = result_of("tools/list").at("tools");
    ASSERT_EQ(tools.size(), 3u);
    // The list is sorted by name, not by registration. The comparison is by character code, which
    // puts the capital B before the lower-case names.
    EXPECT_EQ(tools[0].at("name"), "Browse");
    EXPECT_EQ(tools[1].at("name"), "call_method");
    EXPECT_EQ(tools[2].at("name"), "read_node");
    EXPECT_EQ(tools[2].at("description"), "second");
    // The handler returned a bare string, which the server wraps as "content" and marks with
    // isError false.
    EXPECT_EQ(result_of("tools/call", json{{"name", "read_node"}}).dump(), R"({"isError":false,"content":"new"})");
    EXPECT_EQ(server.get_tools().size(), 3u);
}

TEST_F(Processing, ToolsCall) {
    // Returns what it was given, so the cases below can show how the arguments were prepared.
    server.register_tool(named_tool("echo"), [](const json &arguments, const std::string &session) {
        return json{{"content", json::array()}, {"args", arguments}, {"session", session}};
    });
    // A handler may set isError itself; its true replaces the default false while the member stays
    // in first place.
    server.register_tool(named_tool("merge"), [](const json &, const std::string &) {
        return json{{"content", json::array()}, {"isError", true}, {"structuredContent", json::object()}};
    });
    // The "content" here is a string, not an array, so the whole returned object is taken as the
    // content and ends up nested.
    server.register_tool(named_tool("text"), [](const json &, const std::string &) { return json{{"content", "s"}}; });
    // Unlike in a plain method handler, a standard exception in a tool becomes a successful answer
    // with isError true, and its text does reach the client.
    server.register_tool(named_tool("throws"),
                         [](const json &, const std::string &) -> json { throw std::runtime_error("device offline"); });
    // A thrown value that is no std::exception is still a protocol error, -32603.
    server.register_tool(named_tool("throws_int"), [](const json &, const std::string &) -> json { throw 1; });
    server.register_tool(named_tool("typed"), [](const json &arguments, const std::string &) -> json {
        return json{{"content", json::array()}, {"n", arguments.at("n").get<int>()}};
    });

    // Missing arguments become an empty object, an explicit null stays null, and a string is
    // parsed as JSON text. The reported byte counts from one and may lie just past the end: {"a":
    // has five characters, so the parser gives up at byte 6.
    const struct {
        json params;
        std::string expected; // a result, or an error object
    } cases[] = {
        {json{{"name", "echo"}}, R"({"isError":false,"content":[],"args":{},"session":"ready"})"},
        {json{{"name", "echo"}, {"arguments", nullptr}},
         R"({"isError":false,"content":[],"args":null,"session":"ready"})"},
        {json{{"name", "echo"}, {"arguments", R"({"a":1})"}},
         R"({"isError":false,"content":[],"args":{"a":1},"session":"ready"})"},
        {json{{"name", "echo"}, {"arguments", json::array({1})}},
         R"({"isError":false,"content":[],"args":[1],"session":"ready"})"},
        {json{{"name", "merge"}}, R"({"isError":true,"content":[],"structuredContent":{}})"},
        {json{{"name", "text"}}, R"({"isError":false,"content":{"content":"s"}})"},
        {json{{"name", "throws"}}, R"({"isError":true,"content":[{"type":"text","text":"device offline"}]})"},
        {json::object(), R"({"code":-32602,"message":"Missing 'name' parameter"})"},
        {nullptr, R"({"code":-32602,"message":"Missing 'name' parameter"})"},
        {json{{"name", "nope"}}, R"({"code":-32602,"message":"Tool not found: nope"})"},
        {json{{"name", "throws_int"}}, R"({"code":-32603,"message":"Internal error"})"},
        // Names and arguments of the wrong type are invalid params, in plain words.
        {json{{"name", 5}}, R"({"code":-32602,"message":"Tool name must be a string"})"},
        {json{{"name", nullptr}}, R"({"code":-32602,"message":"Tool name must be a string"})"},
        // Argument text that does not parse: invalid params with the position, not the parser's text.
        {json{{"name", "echo"}, {"arguments", ""}},
         R"x({"code":-32602,"message":"Invalid JSON arguments: not a JSON text (byte 1)"})x"},
        {json{{"name", "echo"}, {"arguments", "{\"a\":"}},
         R"x({"code":-32602,"message":"Invalid JSON arguments: not a JSON text (byte 6)"})x"},
        {json{{"name", "typed"}, {"arguments", json{{"n", 7}}}}, R"({"isError":false,"content":[],"n":7})"},
        // The handler reads a member that is not there: a tool error without the parser's text.
        {json{{"name", "typed"}, {"arguments", json{{"text", "t"}}}},
         R"({"isError":true,"content":[{"type":"text","text":"Invalid arguments for tool typed"}]})"},
    };
    for (const auto &c : cases) {
        const json answer = call(request_body(1, "tools/call", c.params));
        // Picks whichever side the answer has, so one table can hold both results and errors.
        const json &outcome = answer.contains("error") ? answer.at("error") : answer.at("result");
        EXPECT_EQ(outcome.dump(), c.expected) << c.params.dump();
    }
}

TEST_F(Processing, Prompts) {
    // The nested braces describe one argument: its name, its description and whether it is
    // required.
    server.register_prompt(mcp::prompt{"described", "About", {{"topic", "what", true}}},
                           [](const json &, const std::string &) { return json::array(); });
    server.register_prompt(mcp::prompt{"plain", "", {}}, [](const json &arguments, const std::string &) {
        return json{{"got", arguments}};
    });
    // A prompt without declared arguments omits "arguments" from the list, while an empty
    // description is still written.
    EXPECT_EQ(
        result_of("prompts/list").dump(),
        R"({"prompts":[{"name":"described","description":"About","arguments":[{"name":"topic","description":"what","required":true}]},)"
        R"({"name":"plain","description":""}]})");
    // An array from the handler is wrapped as "messages" and the prompt's description is added.
    EXPECT_EQ(result_of("prompts/get", json{{"name", "described"}}).dump(), R"({"messages":[],"description":"About"})");
    // An object from the handler is passed on as it is, with nothing added.
    EXPECT_EQ(result_of("prompts/get", json{{"name", "plain"}, {"arguments", json{{"k", "v"}}}}).dump(),
              R"({"got":{"k":"v"}})");
    // String arguments are not parsed here, in contrast to tools/call, so "raw" arrives as a plain
    // string.
    EXPECT_EQ(result_of("prompts/get", json{{"name", "plain"}, {"arguments", "raw"}}).dump(), R"({"got":"raw"})");
    EXPECT_EQ(error_of("prompts/get", json{{"name", 1}}).dump(),
              R"({"code":-32602,"message":"Prompt name must be a string"})");
    EXPECT_EQ(error_of("prompts/get", json{{"name", "none"}}).at("message"), "Prompt not found: none");
    EXPECT_EQ(error_of("prompts/get", json::object()).at("message"), "Missing 'name' parameter");
}

// Its text tells a read through the registered resource apart from one through a template.
class fixed_resource : public mcp::resource {
public:
    explicit fixed_resource(std::string uri) : uri_(std::move(uri)) {}
    json describe() const override { return json{{"uri", uri_}, {"name", "fixed"}}; }
    json read() const override { return json{{"uri", uri_}, {"text", "from resource"}}; }

private:
    std::string uri_;
};

TEST_F(Processing, ResourcesAndTemplates) {
    server.register_resource_template(
        "file:///{path}", "files", "text/plain", "",
        [](const std::string &uri, const std::map<std::string, std::string> &values, const std::string &session) {
            return json{{"uri", uri}, {"path", values.at("path")}, {"session", session}};
        });
    // Matches the same URIs as the template before it. The first one registered wins, so this
    // handler is not reached, though the template is still listed.
    server.register_resource_template("file:///{other}", "shadowed", "", "", [](auto &&...) { return json("never"); });
    EXPECT_EQ(error_of("resources/list").at("code"), -32601); // only templates so far
    server.register_resource("file:///fixed", std::make_shared<fixed_resource>("file:///fixed"));

    // The URI fits the templates too, but the exact resource goes first. Its single object is
    // wrapped in a "contents" array.
    EXPECT_EQ(result_of("resources/read", json{{"uri", "file:///fixed"}}).dump(),
              R"({"contents":[{"uri":"file:///fixed","text":"from resource"}]})");
    EXPECT_EQ(result_of("resources/read", json{{"uri", "file:///a/b"}}).dump(),
              R"({"contents":[{"uri":"file:///a/b","path":"a/b","session":"ready"}]})");
    EXPECT_EQ(error_of("resources/read", json{{"uri", "http://x"}}).at("message"), "Resource not found: http://x");
    EXPECT_EQ(error_of("resources/read", json::object()).at("message"), "Missing 'uri' parameter");
    EXPECT_EQ(error_of("resources/read", json{{"uri", 5}}).dump(),
              R"({"code":-32602,"message":"Resource URI must be a string"})");
    for (const char *method : {"resources/subscribe", "resources/unsubscribe"}) {
        EXPECT_EQ(result_of(method, json{{"uri", "file:///fixed"}}), json::object()) << method;
        // Subscribing needs a registered resource; a URI that only a template matches can be read
        // but not subscribed to.
        EXPECT_EQ(error_of(method, json{{"uri", "file:///a/b"}}).at("message"), "Resource not found: file:///a/b")
            << method;
    }
    EXPECT_EQ(result_of("resources/list").dump(), R"({"resources":[{"uri":"file:///fixed","name":"fixed"}]})");
    // A request with a cursor gets an empty nextCursor, a member that the plain list above leaves
    // out.
    EXPECT_EQ(result_of("resources/list", json{{"cursor", 3}}).at("nextCursor"), "");
    EXPECT_EQ(
        result_of("resources/templates/list").dump(),
        R"({"resourceTemplates":[{"uriTemplate":"file:///{path}","name":"files","description":"","mimeType":"text/plain"},)"
        R"({"uriTemplate":"file:///{other}","name":"shadowed","description":"","mimeType":""}]})");
}

TEST_F(Processing, ExplicitHandlersWinOverBuiltIns) {
    // Set before the tool is registered, which must not overwrite it with the built-in handler.
    server.register_method_handler("tools/call", [](const json &, const std::string &) { return json("custom"); });
    server.register_tool(named_tool("t"), [](const json &, const std::string &) { return json::object(); });
    EXPECT_EQ(result_of("tools/call", json{{"name", "t"}}), "custom");
    // The other order: this one is set when the built-in already exists, and it replaces it.
    server.register_method_handler("tools/list", [](const json &, const std::string &) { return json("replaced"); });
    EXPECT_EQ(result_of("tools/list"), "replaced");
}

} // namespace
