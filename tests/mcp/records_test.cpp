// JSON-RPC records, tool and prompt records, the tool builder, URI templates, header values and log escaping.
#include "test_support.hpp"

#include "mcp/header_value.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/logger.hpp"
#include "mcp/registry.hpp"

#include <gtest/gtest.h>

#include <regex>

using mcp::json;

namespace {

json parse(const char *text) { return json::parse(text); }

TEST(JsonRpcRecords, RequestOmitsEmptyParamsAndNullId) {
    mcp::json_rpc_request request;
    request.method = "m";
    request.params = json::object();
    EXPECT_EQ(request.to_json().dump(), R"({"jsonrpc":"2.0","method":"m"})");
    request.params = 0;
    request.id = 7;
    EXPECT_EQ(request.to_json().dump(), R"({"jsonrpc":"2.0","method":"m","params":0,"id":7})");
    request.params = "";
    request.id = "";
    EXPECT_EQ(request.to_json().dump(), R"({"jsonrpc":"2.0","method":"m","params":"","id":""})");
}

TEST(JsonRpcRecords, ResponseCarriesExactlyOneOfResultAndError) {
    mcp::json_rpc_response response;
    response.id = 3;
    response.error = json::object();
    EXPECT_EQ(response.to_json().dump(), R"({"jsonrpc":"2.0","id":3,"result":null})");
    EXPECT_EQ(mcp::make_error_response(nullptr, -32601, "Method not found: x").to_json().dump(),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found: x"}})");
    EXPECT_EQ(mcp::make_result_response(1.5, json::object()).to_json().dump(),
              R"({"jsonrpc":"2.0","id":1.5,"result":{}})");
}

TEST(JsonRpcRecords, ErrorDataOnlyWhenNotEmpty) {
    const struct {
        json data;
        bool written;
    } cases[] = {{json::object(), false}, {json::array(), false}, {json(), false},
                 {json(""), true},        {json(0), true},        {json(false), true}};
    for (const auto &c : cases) {
        const json error = mcp::make_error_response(1, -1, "m", c.data).to_json().at("error");
        EXPECT_EQ(error.contains("data"), c.written) << c.data.dump();
        const auto first = error.begin();
        EXPECT_EQ(first.key(), "code");
    }
}

TEST(JsonRpcRecords, ExceptionKeepsCodeOutOfItsText) {
    const mcp::mcp_exception e(-32602, "Tool not found: read_node");
    EXPECT_STREQ(e.what(), "Tool not found: read_node");
    EXPECT_EQ(e.code(), -32602);
}

TEST(JsonRpcRecords, FromJsonDefaults) {
    const auto request = mcp::json_rpc_request::from_json(parse(R"({"method":"x"})"));
    EXPECT_EQ(request.jsonrpc, "2.0");
    EXPECT_TRUE(request.id.is_null());
    EXPECT_EQ(request.params, json::object());
    EXPECT_THROW(mcp::json_rpc_request::from_json(parse(R"({"method":5})")), json::type_error);
}

TEST(ToolBuilder, BuildsSchemaInOrder) {
    const mcp::tool t = mcp::tool_builder("read_node")
                            .set_description("Reads a node")
                            .add_string_parameter("nodeId", "The node", true)
                            .add_number_parameter("attributeId", "The attribute", false)
                            .build();
    EXPECT_EQ(
        t.input_schema.dump(),
        R"({"properties":{"nodeId":{"type":"string","description":"The node"},)"
        R"("attributeId":{"type":"number","description":"The attribute"}},"type":"object","required":["nodeId"]})");
    EXPECT_TRUE(t.output_schema.is_null());
    EXPECT_TRUE(t.annotations.is_null());
}

TEST(ToolBuilder, EdgeCases) {
    EXPECT_EQ(mcp::tool_builder("t").build().input_schema.dump(), R"({"type":"object"})");
    EXPECT_FALSE(
        mcp::tool_builder("t").add_boolean_parameter("b", "", false).build().input_schema.contains("required"));

    // The same name twice: the later schema wins in the first one's place; "required" keeps both entries.
    mcp::tool_builder twice("t");
    twice.add_string_parameter("a", "first", true)
        .add_string_parameter("z", "", false)
        .add_array_parameter("a", "second", "number", true);
    const mcp::tool built = twice.build();
    EXPECT_EQ(
        built.input_schema.at("properties").dump(),
        R"({"a":{"type":"array","description":"second","items":{"type":"number"}},"z":{"type":"string","description":""}})");
    EXPECT_EQ(built.input_schema.at("required").dump(), R"(["a","a"])");
    EXPECT_EQ(built.to_json().dump(), twice.build().to_json().dump());

    const mcp::tool object_tool =
        mcp::tool_builder("o").add_object_parameter("p", "d", parse(R"({"x":{"type":"string"}})"), true).build();
    EXPECT_EQ(object_tool.input_schema.at("properties").at("p").dump(),
              R"({"type":"object","description":"d","properties":{"x":{"type":"string"}}})");
}

TEST(ToolRecord, JsonFormLeavesOutEmptyAnnotationsButKeepsEmptyOutputSchema) {
    mcp::tool t =
        mcp::tool_builder("t").set_description("first").set_description("d").set_annotations(json::object()).build();
    t.output_schema = json::object();
    EXPECT_EQ(t.to_json().dump(),
              R"({"name":"t","description":"d","inputSchema":{"type":"object"},"outputSchema":{}})");
    t.annotations = parse(R"({"readOnlyHint":true})");
    t.output_schema = nullptr;
    EXPECT_EQ(t.to_json().dump(),
              R"({"name":"t","description":"d","inputSchema":{"type":"object"},"annotations":{"readOnlyHint":true}})");
}

TEST(PromptRecord, ArgumentsOnlyWhenPresent) {
    mcp::prompt p{"p", "d", {}};
    EXPECT_EQ(p.to_json().dump(), R"({"name":"p","description":"d"})");
    p.arguments.push_back({"a", "arg", true});
    EXPECT_EQ(p.to_json().dump(),
              R"({"name":"p","description":"d","arguments":[{"name":"a","description":"arg","required":true}]})");
}

TEST(UriTemplate, MatchTable) {
    const struct {
        const char *uri_template;
        const char *uri;
        bool matches;
        std::map<std::string, std::string> values;
    } cases[] = {
        {"file:///{path}", "file:///a/b/c", true, {{"path", "a/b/c"}}},
        {"users/{id}/posts", "users/42/posts", true, {{"id", "42"}}},
        {"users/{id}/posts", "users/42", false, {}},
        {"a/{x}", "a/", false, {}},
        {"{a}-{b}", "-x", true, {{"a", ""}, {"b", "x"}}},
        {"x{y", "xy", false, {}},
        {"Users/{id}", "users/1", false, {}},
        {"plain/path", "plain/path", true, {}},
    };
    for (const auto &c : cases) {
        std::map<std::string, std::string> values{{"stale", "value"}};
        EXPECT_EQ(mcp::match_uri_template(c.uri_template, c.uri, values), c.matches) << c.uri_template << " " << c.uri;
        if (c.matches) {
            EXPECT_EQ(values, c.values) << c.uri_template;
        }
    }
}

TEST(HeaderValue, Base64RoundTripAndStrictness) {
    EXPECT_EQ(mcp::base64_encode("hello"), "aGVsbG8=");
    EXPECT_EQ(mcp::base64_encode(""), "");
    EXPECT_EQ(mcp::base64_decode("aGVsbG8="), "hello");
    EXPECT_EQ(mcp::base64_encode("\xfb\xff", mcp::base64_alphabet::url_safe), "-_8=");
    EXPECT_EQ(mcp::base64_decode("-_8=", mcp::base64_alphabet::detect), "\xfb\xff");
    EXPECT_THROW(mcp::base64_decode("+_8="), mcp::base64_error); // mixed alphabets
    EXPECT_THROW(mcp::base64_decode("aGVsbG8=x"), mcp::base64_error);
    EXPECT_EQ(mcp::base64_decode("aGVsbG8=x", mcp::base64_alphabet::standard, mcp::base64_trailing::loose), "hello");
    try {
        mcp::base64_decode("a*");
        FAIL();
    } catch (const mcp::base64_error &e) {
        EXPECT_STREQ(e.what(), "invalid base64 character.");
    }
}

TEST(HeaderValue, DecodeTable) {
    const struct {
        std::string raw;
        std::optional<std::string> value;
    } cases[] = {
        {"tools/call", "tools/call"},
        {"", ""},
        {"=?base64?aGVsbG8=?=", "hello"},
        {"=?base64?"
         "?=",
         ""},
        {"=?base64?", std::nullopt},
        {"=?base64?a", std::nullopt},
        {"=?base64?aGVsbG8?=", std::nullopt},   // padding missing
        {"=?base64?aGVsbG9=?=", std::nullopt},  // non-zero unused bits
        {"=?base64?aGVsbG8=x?=", std::nullopt}, // text after the padding
        {"=?base64?5pel5pys?=", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"=?BASE64?aGVsbG8=?=", "=?BASE64?aGVsbG8=?="}, // not the encoded form: a plain value
        {" lead", std::nullopt},
        {"trail\t", std::nullopt},
        {"in\tside", "in\tside"},
        {"caf\xc3\xa9", std::nullopt},
        {"del\x7f", std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(mcp::decode_header_value(c.raw), c.value) << c.raw;
    }
}

TEST(HeaderValue, Tokens) {
    EXPECT_TRUE(mcp::is_header_token("Region-1!#$%&'*+.^_`|~"));
    for (const char *bad : {"", "a b", "a/b", "a:b", "\xc3\xa9"}) {
        EXPECT_FALSE(mcp::is_header_token(bad)) << bad;
    }
}

TEST(LogEscaping, ControlBytesAndBrokenUtf8AreEscaped) {
    EXPECT_EQ(mcp::escape_log_text("plain text, caf\xc3\xa9"), "plain text, caf\xc3\xa9");
    EXPECT_EQ(mcp::escape_log_text("a\x1b[31mred\nb\\"), "a\\x1b[31mred\\nb\\\\");
    EXPECT_EQ(mcp::escape_log_text("x\xc2\x9b"
                                   "1m"),
              "x\\xc2\\x9b1m"); // C1 CSI
    EXPECT_EQ(mcp::escape_log_text("\xff\xc3"), "\\xff\\xc3");
    EXPECT_EQ(mcp::escape_log_text(std::string("nul\0", 4)), "nul\\x00");
}

TEST(Logger, LineFormatAndLevels) {
    mcp_test::begin_log_capture();
    mcp::logger::instance().debug("never");
    mcp::logger::instance().info("a", 1, "b");
    mcp::logger::instance().error("client said ", "\x1b]0;title\x07");
    const std::string out = mcp_test::end_log_capture();
    const std::regex info_line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \x1b\[32m\[INFO\]\x1b\[0m a1b\n)");
    EXPECT_TRUE(std::regex_search(out, info_line)) << out;
    EXPECT_EQ(out.find("never"), std::string::npos);
    EXPECT_NE(out.find("\x1b[31m[ERROR]\x1b[0m client said \\x1b]0;title\\x07\n"), std::string::npos) << out;
}

} // namespace
