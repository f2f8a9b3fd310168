// The stateless request path of protocol version 2026-07-28, and the standard-input entry.
#include "test_support.hpp"

#include <iostream>
#include <sstream>

namespace {

using namespace mcp_test;

// Builds the two _meta members that the stateless path requires. The version is a parameter so
// that a test can claim another one: ChecksInOrder passes 2025-11-25 and expects -32022.
json meta(const std::string &version = "2026-07-28") {
    return json{{"io.modelcontextprotocol/protocolVersion", version},
                {"io.modelcontextprotocol/clientCapabilities", json::object()}};
}

// Takes params by value, so adding _meta leaves the caller's object unchanged. A _meta already in
// params is overwritten, which is why tests of a bad _meta edit the finished body. The params must
// be an object: indexing a JSON array with a string key throws.
json stateless_body(const json &id, const std::string &method, json params = json::object()) {
    params["_meta"] = meta();
    json body{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
    // In JSON-RPC the absence of id makes a message a notification, so a null id is left out of
    // the body and not written as null.
    if (!id.is_null()) {
        body["id"] = id;
    }
    return body;
}

// The headers are a multimap with case-insensitive names. A later emplace of the same name adds a
// second value and does not replace the first; the duplicate header cases in ChecksInOrder rely on
// that.
httplib::Headers stateless_headers(const std::string &method) {
    return {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", method}};
}

// Starts a loopback server with two tools before each test. echo returns what its handler
// received; annotated has a schema that asks for an argument to be repeated in a header. Requests
// go through send, which also checks what the stateless answers have in common.
class Stateless : public http_fixture {
protected:
    void SetUp() override {
        start(loopback_config(), [](mcp::server &s) {
            // Returning the session argument as well as the arguments lets ToolCallWithoutSession
            // check what a tool handler is given on this path.
            s.register_tool(mcp::tool_builder("echo").build(), [](const json &arguments, const std::string &session) {
                return json{{"content", json::array()}, {"arguments", arguments}, {"session", session}};
            });
            mcp::tool annotated = mcp::tool_builder("annotated").build();
            // The x-mcp-header annotation makes a call with a region argument need a matching
            // Mcp-Param-Region header. MirroredParameterHeaders depends on this name.
            annotated.input_schema = json::parse(R"({"type":"object","properties":{
                "region":{"type":"string","x-mcp-header":"Region"}}})");
            s.register_tool(annotated, [](const json &, const std::string &) {
                return json{{"content", json::array()}};
            });
        });
    }

    // Status and answer of one POST.
    std::pair<int, json> send(const json &body, const httplib::Headers &headers) {
        // An ASSERT macro returns without a value and cannot be used in a function that returns
        // one. A failed transport is therefore recorded with EXPECT_TRUE and handed back as status
        // 0 with a null answer.
        auto answer = post(body, headers);
        EXPECT_TRUE(answer);
        if (!answer) {
            return {0, json()};
        }
        EXPECT_EQ(answer->get_header_value("MCP-Protocol-Version"), "2026-07-28");
        EXPECT_FALSE(answer->has_header("Mcp-Session-Id"));
        // Parsing an empty text would throw, so an empty body becomes a null answer.
        return {answer->status, answer->body.empty() ? json() : json::parse(answer->body)};
    }
};

// Starts from one valid tools/call for echo and breaks it in a single respect per case, so the
// code and message tell which check refused it. The cases go from the shape of the message to
// _meta, the version, the method header and the name header.
TEST_F(Stateless, ChecksInOrder) {
    const json call = stateless_body(1, "tools/call", json{{"name", "echo"}});
    httplib::Headers good = stateless_headers("tools/call");
    good.emplace("Mcp-Name", "echo");
    // Applies a change to fresh copies of the valid body and headers, so no case can affect
    // another. The copies are made while the table is being filled, before the first request is
    // sent.
    const auto with = [&](std::function<void(json &, httplib::Headers &)> change) {
        json body = call;
        httplib::Headers headers = good;
        change(body, headers);
        return std::make_pair(body, headers);
    };
    // Erasing by name removes all values stored under it, whatever their case. A request that
    // loses its version header still carries Mcp-Method, and the other way round, so one hint of
    // the stateless path remains.
    const auto drop_header = [](httplib::Headers &headers, const std::string &name) { headers.erase(name); };

    const struct {
        std::pair<json, httplib::Headers> request;
        int code;
        std::string message;
    } cases[] = {
        {with([](json &b, auto &) { b = json::array({b}); }), -32600,
         "Expected a single JSON-RPC request or notification"},
        {with([](json &b, auto &) { b["id"] = 1.5; }), -32600, "Expected a single JSON-RPC request or notification"},
        {with([](json &b, auto &) { b.erase("jsonrpc"); }), -32600,
         "Expected a single JSON-RPC request or notification"},
        {with([](json &b, auto &) { b["jsonrpc"] = 2.0; }), -32600,
         "Expected a single JSON-RPC request or notification"},
        {with([](json &b, auto &) { b.erase("method"); }), -32600,
         "Expected a single JSON-RPC request or notification"},
        {with([](json &b, auto &) { b["params"].erase("_meta"); }), -32602, "Missing per-request _meta"},
        {with([](json &b, auto &) { b["params"] = json::array(); }), -32602, "Missing per-request _meta"},
        {with([](json &b, auto &) { b["params"]["_meta"] = "x"; }), -32602, "Missing per-request _meta"},
        {with([](json &b, auto &) { b["params"]["_meta"].erase("io.modelcontextprotocol/clientCapabilities"); }),
         -32602, "Missing protocol version or client capabilities in _meta"},
        {with([&](auto &, httplib::Headers &h) { drop_header(h, "MCP-Protocol-Version"); }), -32020,
         "MCP-Protocol-Version header does not match _meta"},
        {with([](auto &, httplib::Headers &h) { h.emplace("MCP-Protocol-Version", "2026-07-28"); }), -32020,
         "MCP-Protocol-Version header does not match _meta"},
        {with([](json &b, httplib::Headers &h) {
             // The version is changed in _meta and in the header together. The two then agree, and
             // what is left to refuse is the version itself, not a mismatch between them.
             b["params"]["_meta"] = meta("2025-11-25");
             // Without the erase, the emplace would send the old and the new version side by side,
             // which is the duplicate header case above.
             h.erase("MCP-Protocol-Version");
             h.emplace("MCP-Protocol-Version", "2025-11-25");
         }),
         -32022, "Unsupported protocol version"},
        {with([&](auto &, httplib::Headers &h) { drop_header(h, "Mcp-Method"); }), -32020,
         "Mcp-Method header does not match method"},
        {with([](auto &, httplib::Headers &h) {
             // Header names match in any case, but the method in the value does not: TOOLS/CALL is
             // not tools/call.
             h.erase("Mcp-Method");
             h.emplace("Mcp-Method", "TOOLS/CALL");
         }),
         -32020, "Mcp-Method header does not match method"},
        {with([](auto &, httplib::Headers &h) {
             // The encoded form is a mismatch for Mcp-Method, while ToolCallWithoutSession shows
             // it accepted for the tool name header.
             h.erase("Mcp-Method");
             h.emplace("Mcp-Method", "=?base64?dG9vbHMvY2FsbA==?=");
         }),
         -32020, "Mcp-Method header does not match method"},
        {with([](auto &, httplib::Headers &h) { h.emplace("Mcp-Method", "tools/call"); }), -32020,
         "Mcp-Method header does not match method"},
        {with([&](auto &, httplib::Headers &h) { drop_header(h, "Mcp-Name"); }), -32020,
         "Missing Mcp-Name header or body value"},
        {with([](json &b, auto &) { b["params"]["name"] = 5; }), -32020, "Missing Mcp-Name header or body value"},
        {with([](auto &, httplib::Headers &h) {
             h.erase("Mcp-Name");
             h.emplace("Mcp-Name", "=?base64?ZWNobw?="); // padding missing
         }),
         -32020, "Mcp-Name header does not match body value"},
        {with([](auto &, httplib::Headers &h) {
             h.erase("Mcp-Name");
             h.emplace("Mcp-Name", "other");
         }),
         -32020, "Mcp-Name header does not match body value"},
    };
    // All refusals here share HTTP status 400; the JSON-RPC code and message are what
    // distinguishes them.
    for (const auto &c : cases) {
        const auto [status, answer] = send(c.request.first, c.request.second);
        EXPECT_EQ(status, 400) << c.message;
        EXPECT_EQ(answer.at("error").at("code"), c.code) << answer.dump();
        EXPECT_EQ(answer.at("error").at("message"), c.message) << answer.dump();
        // The answer repeats the id of the request whenever the body is an object that has one,
        // even an id that is itself the reason for the refusal: the case with id 1.5 gets 1.5
        // back. The array body has no id of its own and gets null.
        const json &body = c.request.first;
        EXPECT_EQ(answer.at("id"), body.is_object() && body.contains("id") ? body.at("id") : json()) << answer.dump();
    }
    // Index 11 is the case with version 2025-11-25, counted from 0. A case inserted before it
    // shifts the index, and this check would then look at another error.
    const auto [status, unsupported] = send(cases[11].request.first, cases[11].request.second);
    EXPECT_EQ(status, 400);
    // Comparing the dumped text also fixes the order of the members. "supported" before
    // "requested" is insertion order, not alphabetical order, so the JSON type must keep members
    // as they were added.
    EXPECT_EQ(unsupported.at("error").at("data").dump(),
              R"({"supported":["2026-07-28","2025-03-26"],"requested":"2025-11-25"})");
}

// A full call with a string id, which comes back as a string. The tool name is sent in the encoded
// header form and the body has it in plain text.
TEST_F(Stateless, ToolCallWithoutSession) {
    httplib::Headers headers = stateless_headers("tools/call");
    headers.emplace("mcp-name", "=?base64?ZWNobw==?="); // names match in any case; the value may be encoded
    const auto [status, answer] =
        send(stateless_body("r", "tools/call", json{{"name", "echo"}, {"arguments", {{"a", 1}}}}), headers);
    EXPECT_EQ(status, 200);
    // The server wraps what echo returned: isError is placed before the handler's members, and
    // resultType and _meta with the server info come after them.
    EXPECT_EQ(answer.dump(), R"({"jsonrpc":"2.0","id":"r","result":{"isError":false,"content":[],"arguments":{"a":1},)"
                             R"("session":"","resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":)"
                             R"({"name":"MCP Server","version":"0.0.1"}}}})");
}

// The null id makes stateless_body leave id out. Although tools/list would have a result to give,
// a message without id gets 202 and an empty body.
TEST_F(Stateless, NotificationsAreAcknowledgedOnly) {
    auto answer = post(stateless_body(nullptr, "tools/list"), stateless_headers("tools/list"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 202);
    EXPECT_EQ(answer->body, "");
}

// Posts the same body twice. The first call lacks the header that the schema of annotated asks for
// and is refused; adding the header is the one difference that lets the second through.
TEST_F(Stateless, MirroredParameterHeaders) {
    httplib::Headers headers = stateless_headers("tools/call");
    headers.emplace("Mcp-Name", "annotated");
    const json body = stateless_body(1, "tools/call", json{{"name", "annotated"}, {"arguments", {{"region", "eu-1"}}}});
    auto missing = send(body, headers);
    EXPECT_EQ(missing.second.at("error").at("message"), "Missing Mcp-Param-Region");
    headers.emplace("Mcp-Param-Region", "eu-1");
    EXPECT_EQ(send(body, headers).first, 200);
}

// Calls the header check directly, with requests built by hand and no server running. A null
// argument counts as absent, a repeated header counts as missing, and a header for an absent
// argument is an error too.
TEST(HeaderParameters, CheckTable) {
    // The annotated properties declare no type, so what is accepted depends on the value in the
    // arguments. An annotation inside a nested object is found as well, and its header is named
    // Mcp-Param-Inner without the path leading to it.
    const json schema = json::parse(R"({"type":"object","properties":{
        "s":{"x-mcp-header":"S"},"i":{"x-mcp-header":"I"},"b":{"x-mcp-header":"B"},
        "nested":{"type":"object","properties":{"inner":{"x-mcp-header":"Inner"}}}}})");
    // Integers are accepted up to 9007199254740991, which is 2^53 - 1, in both signs, and one step
    // further is refused. The comparison is by text: "05" does not match 5. A floating-point 1.0
    // is refused even though the header says 1.
    const struct {
        json arguments;
        httplib::Headers headers;
        std::string error; // empty: passes
    } cases[] = {
        {json::object(), {}, ""},
        {json{{"s", nullptr}}, {}, ""},
        {json{{"s", "x"}}, {{"Mcp-Param-S", "x"}}, ""},
        {json{{"s", "x"}}, {}, "Missing Mcp-Param-S"},
        {json{{"s", "x"}}, {{"Mcp-Param-S", "x"}, {"Mcp-Param-S", "x"}}, "Missing Mcp-Param-S"},
        {json{{"s", "x"}}, {{"Mcp-Param-S", "y"}}, "Mcp-Param-S does not match the body"},
        {json{{"s", "\xc3\xa9"}}, {{"Mcp-Param-S", "=?base64?w6k=?="}}, ""},
        {json::object(), {{"Mcp-Param-S", "x"}}, "Mcp-Param-S must be omitted for a missing value"},
        {json{{"b", true}}, {{"Mcp-Param-B", "true"}}, ""},
        {json{{"i", 9007199254740991LL}}, {{"Mcp-Param-I", "9007199254740991"}}, ""},
        {json{{"i", -9007199254740991LL}}, {{"Mcp-Param-I", "-9007199254740991"}}, ""},
        {json{{"i", 9007199254740992ULL}},
         {{"Mcp-Param-I", "9007199254740992"}},
         "Mcp-Param-I integer exceeds the safe range"},
        {json{{"i", -9007199254740992LL}},
         {{"Mcp-Param-I", "-9007199254740992"}},
         "Mcp-Param-I integer exceeds the safe range"},
        {json{{"i", 5}}, {{"Mcp-Param-I", "05"}}, "Mcp-Param-I does not match the body"},
        {json{{"i", 1.0}}, {{"Mcp-Param-I", "1"}}, "Mcp-Param-I must mirror a string, integer, or boolean"},
        {json{{"nested", {{"inner", "v"}}}}, {{"Mcp-Param-Inner", "v"}}, ""},
        {json{{"nested", {{"inner", "v"}}}}, {}, "Missing Mcp-Param-Inner"},
    };
    for (const auto &c : cases) {
        httplib::Request request;
        request.headers = c.headers;
        std::string error;
        // The error text starts empty and must still be empty after a pass, so the one expected
        // string covers both outcomes.
        const bool passed = mcp::server::check_header_parameters(schema, c.arguments, request, error);
        EXPECT_EQ(passed, c.error.empty()) << c.arguments.dump();
        EXPECT_EQ(error, c.error) << c.arguments.dump();
    }
    httplib::Request none;
    std::string error;
    // In these schemas the annotation sits on the root, so it concerns the whole value "v" and not
    // a property of it.
    for (const char *bad : {R"({"x-mcp-header":5})", R"({"x-mcp-header":""})", R"({"x-mcp-header":"a b"})",
                            R"({"x-mcp-header":"a/b"})"}) {
        EXPECT_FALSE(mcp::server::check_header_parameters(json::parse(bad), "v", none, error)) << bad;
        // The first schema is the only one containing ":5". A value that is no string is an
        // invalid annotation; an empty name, or one with a space or a slash, is an invalid name.
        EXPECT_EQ(error, std::string(bad).find(":5") != std::string::npos ? "Invalid x-mcp-header annotation"
                                                                          : "Invalid x-mcp-header name");
    }
    // A null schema has no annotations, so there is nothing to check and the call passes.
    EXPECT_TRUE(mcp::server::check_header_parameters(nullptr, "v", none, error));
}

// Calls the stateless dispatcher directly on a server that is never started. The header checks of
// the HTTP path play no part here, and the tests see the answer and the status the dispatcher
// chose.
class StatelessDispatch : public ::testing::Test {
protected:
    StatelessDispatch() : server(loopback_config()) {}

    // Adds a valid _meta unless the test brings its own. The status is set to 200 first, so a 400
    // or 404 seen afterwards was written by the dispatcher and is not left over from an earlier
    // call.
    json dispatch(const std::string &method, int &status, json params = json::object()) {
        if (!params.contains("_meta")) {
            params["_meta"] = meta();
        }
        mcp::json_rpc_request request;
        request.id = 4;
        request.method = method;
        request.params = params;
        status = 200;
        return server.dispatch_modern_method(request, status);
    }

    mcp::server server;
};

TEST_F(StatelessDispatch, RefusedAndUnknownMethods) {
    // With a handler registered, resources/subscribe is still not found below. The refusal
    // therefore does not depend on whether a handler exists.
    server.register_method_handler("resources/subscribe",
                                   [](const json &, const std::string &) { return json::object(); });
    for (const char *method :
         {"initialize", "ping", "logging/setLevel", "resources/subscribe", "resources/unsubscribe", "nope"}) {
        int status = 0;
        const json answer = dispatch(method, status);
        EXPECT_EQ(status, 404) << method;
        EXPECT_EQ(answer.at("error").dump(),
                  R"({"code":-32601,"message":"Method not found: )" + std::string(method) + "\"}");
    }
    int status = 0;
    // The method x is unknown too, yet the answer is -32022 with status 400 and not a 404: the
    // version is judged before the method is looked up.
    EXPECT_EQ(dispatch("x", status, json{{"_meta", meta("2025-03-26")}}).at("error").at("code"), -32022);
    EXPECT_EQ(status, 400);
    // This request is built by hand, because dispatch would try to add _meta to the array, and a
    // string key on an array throws.
    mcp::json_rpc_request no_meta;
    no_meta.id = 1;
    no_meta.method = "x";
    no_meta.params = json::array();
    // The status still holds 400 from the call above. Without the reset the last check would pass
    // even if the dispatcher wrote nothing.
    status = 200;
    EXPECT_EQ(server.dispatch_modern_method(no_meta, status).at("error").at("message"), "Missing per-request _meta");
    EXPECT_EQ(status, 400);
}

// Covers how a handler's result becomes the answer. A resultType that is present is kept, whatever
// its type; a _meta object is extended; a _meta of another type is replaced in its place; a result
// that is no object becomes an error.
TEST_F(StatelessDispatch, ResultDecoration) {
    server.set_server_info("Srv", "9");
    server.register_method_handler("array", [](const json &, const std::string &) { return json::array(); });
    server.register_method_handler("typed", [](const json &, const std::string &) { return json{{"resultType", 5}}; });
    server.register_method_handler("meta_string", [](const json &, const std::string &) {
        return json{{"_meta", "s"}, {"z", 1}};
    });
    server.register_method_handler("meta_object", [](const json &, const std::string &) {
        return json{{"_meta", {{"k", 1}}}};
    });
    // The return type has to be spelled out, since a lambda that only throws would be deduced as
    // returning void. The code and message of an mcp_exception reach the client unchanged.
    server.register_method_handler(
        "mcp_error", [](const json &, const std::string &) -> json { throw mcp::mcp_exception(-32602, "bad"); });
    // For any other exception the client sees just "Internal error", and the exception's text goes
    // to the log. The check at the end of this test holds both halves.
    server.register_method_handler(
        "std_error", [](const json &, const std::string &) -> json { throw std::runtime_error("secret"); });
    int status = 0;
    EXPECT_EQ(dispatch("array", status).at("error").at("message"), "Method handler must return a result object");
    // A failing handler is reported inside the JSON-RPC answer, and the HTTP status stays 200.
    EXPECT_EQ(status, 200);
    EXPECT_EQ(dispatch("typed", status).at("result").dump(),
              R"({"resultType":5,"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"Srv","version":"9"}}})");
    EXPECT_EQ(
        dispatch("meta_string", status).at("result").dump(),
        R"({"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"Srv","version":"9"}},"z":1,"resultType":"complete"})");
    EXPECT_EQ(dispatch("meta_object", status).at("result").at("_meta").dump(),
              R"({"k":1,"io.modelcontextprotocol/serverInfo":{"name":"Srv","version":"9"}})");
    EXPECT_EQ(dispatch("mcp_error", status).at("error").dump(), R"({"code":-32602,"message":"bad"})");
    EXPECT_EQ(status, 200);
    begin_log_capture();
    EXPECT_EQ(dispatch("std_error", status).at("error").dump(), R"({"code":-32603,"message":"Internal error"})");
    EXPECT_NE(end_log_capture().find("Request failed: secret"), std::string::npos);
}

TEST_F(StatelessDispatch, Discovery) {
    // The announced capabilities are reduced for the stateless version: logging disappears, and so
    // do the listChanged and subscribe flags, leaving tools and resources as empty objects.
    server.set_capabilities(json::parse(
        R"({"tools":{"listChanged":true},"logging":{},"resources":{"subscribe":true,"listChanged":true}})"));
    int status = 0;
    const json result = dispatch("server/discover", status).at("result");
    EXPECT_EQ(result.dump(),
              R"({"supportedVersions":["2026-07-28","2025-03-26"],"capabilities":{"tools":{},"resources":{}},)"
              R"("ttlMs":0,"cacheScope":"private","resultType":"complete",)"
              R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"MCP Server","version":"0.0.1"}}})");

    // A value that is no object leaves nothing of the earlier capabilities: resources is gone from
    // the second answer, while tools is there with a tool registered. The instructions member
    // appears once instructions have been set.
    server.set_capabilities("not an object");
    server.register_tool(mcp::tool_builder("t").build(),
                         [](const json &, const std::string &) { return json::object(); });
    server.set_instructions("Use t");
    const json second = dispatch("server/discover", status).at("result");
    EXPECT_EQ(second.at("capabilities").dump(), R"({"tools":{}})");
    EXPECT_EQ(second.at("instructions"), "Use t");
}

// Runs the standard-input entry over the given lines; returns standard output and standard error.
std::pair<std::string, std::string> run_stdio(mcp::server &server, const std::string &input) {
    // The server reads std::cin and writes std::cout and std::cerr, so their buffers are exchanged
    // for string buffers during the run. The old ones must be put back before in, out and err are
    // destroyed, or the standard streams would point at dead buffers.
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    auto *old_in = std::cin.rdbuf(in.rdbuf());
    auto *old_out = std::cout.rdbuf(out.rdbuf());
    auto *old_err = std::cerr.rdbuf(err.rdbuf());
    server.run_stdio();
    std::cin.rdbuf(old_in);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    return {out.str(), err.str()};
}

// Sends twelve lines and expects nine answers in the order of the lines. The empty line and the
// two notifications get none.
TEST(StdioEntry, LinesAndAnswers) {
    mcp::server server(loopback_config());
    server.register_method_handler("tools/list", [](const json &, const std::string &session) {
        // The 14 characters are exactly "stdio_session_", so the test does not depend on the rest
        // of the id.
        return json{{"session_prefix", session.substr(0, 14)}};
    });
    // The first notifications/initialized names the stateless version in its _meta and does not
    // open the session: the tools/list with id 2 is still refused. The second has no _meta and
    // does, so id 3 succeeds. An empty _meta, as id 2 has, does not lead to the stateless path.
    const std::string input =
        "[]\n"
        "{\"jsonrpc\":\"1.0\",\"id\":7}\n"
        "{\"jsonrpc\":2.0,\"id\":\"a\"}\n"
        "\n"
        "{\n"
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"server/discover\"}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/"
        "initialized\",\"params\":{\"_meta\":{\"io.modelcontextprotocol/protocolVersion\":\"2026-07-28\"}}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"params\":{\"_meta\":{}}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/list\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":5}\n"
        "\"\xff\"\n";
    const auto [out, err] = run_stdio(server, input);
    std::vector<json> answers;
    std::istringstream lines(out);
    // Each answer must be a complete JSON text on a single line, or the parse here throws.
    for (std::string line; std::getline(lines, line);) {
        answers.push_back(json::parse(line));
    }
    // The count is asserted, not just expected, because the lines below index up to answers[8].
    ASSERT_EQ(answers.size(), 9u) << out;
    EXPECT_EQ(answers[0].dump(),
              R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid JSON-RPC format"},"id":null})");
    EXPECT_EQ(answers[1].at("id"), 7);
    EXPECT_EQ(answers[2].at("id"), "a");
    EXPECT_EQ(answers[3].at("error").at("code"), -32700);
    EXPECT_EQ(answers[3].dump(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
    EXPECT_EQ(answers[4].at("error").at("message"), "Missing per-request _meta"); // the stateless dispatcher
    EXPECT_EQ(answers[5].at("error").at("message"), "Session not initialized");   // the session path
    EXPECT_EQ(answers[6].dump(), R"({"jsonrpc":"2.0","id":3,"result":{"session_prefix":"stdio_session_"}})");
    EXPECT_EQ(answers[7].dump(),
              R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Invalid JSON-RPC format"},"id":4})");
    EXPECT_EQ(answers[8].at("error").at("code"), -32700); // not UTF-8: the quoted byte is replaced
    EXPECT_FALSE(server.is_running());
}

} // namespace
