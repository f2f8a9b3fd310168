// Requests the MCP service refuses before routing (a web page's Origin, a rebound Host name, a missing token), sent
// with raw sockets: a refused body that is itself a stateless tools/call never reaches the OPC UA server.
#include "../mcp/raw_connection.hpp"
#include "McpServiceHarness.hpp"

#include <optional>

namespace {

using namespace mcp_service_test;
using mcp_test::raw_answer;
using mcp_test::raw_connection;
using mcp_test::read_answer;
using zenk::orvel::McpAccessMode;
using zenk::orvel::McpAccessPolicy;

// A whole stateless tools/call as request text, the kind a page's fetch can carry as its body.
std::string toolCallText(const std::string &tool, const Json &arguments, const std::string &token) {
    const Json body = {{"jsonrpc", "2.0"},
                       {"id", 7},
                       {"method", "tools/call"},
                       {"params",
                        {{"name", tool},
                         {"arguments", arguments},
                         {"_meta",
                          {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                           {"io.modelcontextprotocol/clientCapabilities", Json::object()}}}}}};
    const std::string payload = body.dump();
    std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Accept: application/json, text/event-stream\r\nMCP-Protocol-Version: 2026-07-28\r\n"
                       "Mcp-Method: tools/call\r\nMcp-Name: " +
                       tool + "\r\n";
    if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
    return head + "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
}

// What fetch(url, {method: "POST", mode: "no-cors", body}) sends from a page: text/plain with the page's Origin.
std::string pagePost(const std::string &host, const std::optional<std::string> &origin, const std::string &body) {
    std::string head = "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n";
    if (origin) head += "Origin: " + *origin + "\r\n";
    return head + "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

int statusOf(const raw_answer &answer) { return answer.head.size() > 12 ? std::stoi(answer.head.substr(9, 3)) : 0; }

TEST(McpServiceRefusal, SmuggledToolCallsNeverReachTheServer) {
    const McpAccessPolicy everything{rule(McpAccessMode::everywhere), rule(McpAccessMode::everywhere),
                                     rule(McpAccessMode::everywhere)};
    const struct {
        const char *name;
        bool requireToken;
        std::optional<std::string> origin;
        bool foreignHost;
        int status;
    } cases[] = {
        {"foreign origin", false, "http://evil.example", false, 403},
        {"null origin", false, "null", false, 403},
        {"rebound host name", false, "http://evil.example:PORT", true, 403},
        {"missing token", true, std::nullopt, false, 401},
    };
    const std::pair<std::string, Json> calls[] = {
        {"write_node", Json{{"nodeId", "ns=2;s=X"}, {"dataTypeId", "i=6"}, {"valueJson", R"({"UaType":6,"Value":1})"}}},
        {"read_node", Json{{"nodeId", "ns=2;s=X"}}},
    };
    for (const auto &c : cases) {
        for (const auto &[tool, arguments] : calls) {
            SCOPED_TRACE(std::string(c.name) + ", " + tool);
            Harness h;
            ASSERT_TRUE(h.start(everything, false, c.requireToken));
            const std::string token = c.requireToken ? h.lastStatus()["token"].get<std::string>() : std::string();
            const std::string port = std::to_string(h.port());
            const std::string inner = toolCallText(tool, arguments, token);
            std::optional<std::string> origin = c.origin;
            if (origin && origin->find("PORT") != std::string::npos) origin->replace(origin->find("PORT"), 4, port);

            raw_connection connection(h.port());
            ASSERT_TRUE(connection.connected());
            ASSERT_TRUE(
                connection.send_all(pagePost((c.foreignHost ? "evil.example:" : "127.0.0.1:") + port, origin, inner)));
            std::string pending;
            const raw_answer refused = read_answer(connection, pending, false);
            EXPECT_EQ(statusOf(refused), c.status) << refused.head;
            EXPECT_EQ(pending + connection.read_rest(3000), "");
            EXPECT_TRUE(connection.closed_by_peer());
            EXPECT_EQ(h.dispatchedOperations(), std::vector<std::string>{});

            // Sent as a request of its own, the same call does reach the server.
            raw_connection direct(h.port());
            ASSERT_TRUE(direct.send_all(inner));
            std::string directPending;
            const raw_answer served = read_answer(direct, directPending, false, 30000);
            EXPECT_EQ(statusOf(served), 200) << served.head << served.body;
            EXPECT_FALSE(h.dispatchedOperations().empty());
            h.stop();
        }
    }
}

} // namespace
