// The test MCP server: its tools, resources and prompts.
#include "test_server.hpp"

#include <stdexcept>
#include <string>

namespace mcp_test {

namespace {

using mcp::json;

// Builds a server whose tools, resource and URI template give small, predictable answers.
// make_test_server declares the capabilities and instructions, registers the handlers and hands
// back a server it has not started, so the caller decides when to listen. Each tool handler
// receives the arguments as JSON and the id of the calling session, and a throwing handler leaves
// the error answer to the library. The read counter is the only state these handlers keep between
// calls, and notify is the one tool that calls back into the server.
class counter_resource : public mcp::resource {
public:
    json describe() const override {
        return json{{"uri", "test://counter"}, {"name", "counter"}, {"mimeType", "text/plain"}};
    }
    json read() const override {
        // The new value is taken once from the increment, so the first read answers "1" and
        // concurrent reads get distinct numbers.
        const auto reads = ++reads_;
        return json{{"uri", "test://counter"}, {"mimeType", "text/plain"}, {"text", std::to_string(reads)}};
    }

private:
    // Mutable because read() is const yet counts, and atomic because reads may come from several
    // worker threads.
    mutable std::atomic<long> reads_{0};
};

// Gives a content array holding one text block: "hi" becomes [{"type":"text","text":"hi"}].
json text_content(const std::string& text) {
    return json::array({json{{"type", "text"}, {"text", text}}});
}

}  // namespace

std::unique_ptr<mcp::server> make_test_server(const mcp::server_config& config) {
    auto server = std::make_unique<mcp::server>(config);
    // The notify handler captures this plain pointer, which stays valid when the unique_ptr is
    // moved out to the caller.
    mcp::server* self = server.get();

    json capabilities = json::object();
    capabilities["tools"] = json{{"listChanged", false}};
    capabilities["resources"] = json{{"subscribe", true}, {"listChanged", false}};
    server->set_capabilities(capabilities);
    server->set_instructions("Test server of the MCP library.");

    server->register_tool(
        mcp::tool_builder("echo").set_description("Returns its text").add_string_parameter("text", "Text").build(),
        [](const json& arguments, const std::string&) {
            return json{{"content", text_content(arguments.at("text").get<std::string>())}};
        });

    mcp::tool add = mcp::tool_builder("add")
                        .set_description("Adds two numbers")
                        .add_number_parameter("a", "First")
                        .add_number_parameter("b", "Second")
                        .set_annotations(json{{"readOnlyHint", true}})
                        .build();
    // The schema must agree with the structuredContent built in the handler below: an object with
    // a numeric "sum".
    add.output_schema = json{{"type", "object"},
                             {"properties", json{{"sum", json{{"type", "number"}}}}},
                             {"required", json::array({"sum"})}};
    server->register_tool(add, [](const json& arguments, const std::string&) {
        const double sum = arguments.at("a").get<double>() + arguments.at("b").get<double>();
        json result = json::object();
        // The sum is a double, so 2 and 3 give the text "5.0", not "5".
        result["content"] = text_content(json(sum).dump());
        result["structuredContent"] = json{{"sum", sum}};
        return result;
    });

    server->register_tool(mcp::tool_builder("fail").set_description("Always fails").build(),
                          [](const json&, const std::string&) -> json {
                              throw std::runtime_error("deliberate failure");
                          });

    server->register_tool(mcp::tool_builder("notify")
                              .set_description("Queues resource-update notifications to the calling session")
                              .add_string_parameter("uri", "Resource URI")
                              .add_number_parameter("count", "How many", false)
                              .build(),
                          [self](const json& arguments, const std::string& session_id) {
                              // Without "count" one notification is queued; zero or a negative
                              // number skips the loop.
                              const int count = arguments.value("count", 1);
                              for (int i = 0; i < count; ++i) {
                                  mcp::json_rpc_request notification;
                                  notification.method = "notifications/resources/updated";
                                  notification.params = json{{"uri", arguments.at("uri").get<std::string>()}};
                                  self->send_notification(session_id, notification);
                              }
                              return json{{"content", text_content("queued " + std::to_string(count))}};
                          });

    server->register_resource("test://counter", std::make_shared<counter_resource>());
    server->register_resource_template(
        "test://items/{id}", "item", "text/plain", "One item",
        [](const std::string& uri, const std::map<std::string, std::string>& placeholders, const std::string&) {
            return json{{"uri", uri}, {"mimeType", "text/plain"}, {"text", "item " + placeholders.at("id")}};
        });
    return server;
}

}  // namespace mcp_test
