// Requests the MCP service refuses before routing (a web page's Origin, a rebound Host name, a missing token), sent
// with raw sockets: a refused body that is itself a stateless tools/call never reaches the OPC UA server.
#include "../mcp/raw_connection.hpp"
#include "McpServiceHarness.hpp"

#include <optional>

namespace {

using namespace mcp_service_test;
using mcp_test::page_post;
using mcp_test::raw_answer;
using mcp_test::raw_connection;
using mcp_test::read_answer;
using mcp_test::status_of;
using mcp_test::tools_call_text;
using zenk::orvel::McpAccessMode;
using zenk::orvel::McpAccessPolicy;

// Each case runs once per tool on a harness of its own, so the dispatch list starts empty and an
// entry in it can only come from that case. The refused connection is checked for silence before
// the direct one opens, because the direct call is meant to fill the same list.
TEST(McpServiceRefusal, SmuggledToolCallsNeverReachTheServer) {
    // With all three rules open, access policy cannot be what keeps the inner call from the
    // server.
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
            // When a token is required, the inner call carries the valid one and only the outer
            // post lacks it. Without one, the empty string is passed on, not a bare "Bearer ".
            const std::string inner = tools_call_text(tool, arguments, token.empty() ? token : "Bearer " + token);
            std::optional<std::string> origin = c.origin;
            if (origin && origin->find("PORT") != std::string::npos) origin->replace(origin->find("PORT"), 4, port);

            raw_connection connection(h.port());
            ASSERT_TRUE(connection.connected());
            ASSERT_TRUE(
                connection.send_all(page_post((c.foreignHost ? "evil.example:" : "127.0.0.1:") + port, origin, inner)));
            std::string pending;
            const raw_answer refused = read_answer(connection, pending, false);
            EXPECT_EQ(status_of(refused), c.status) << refused.head;
            // A second answer would show up either in pending or in the rest of the stream, so
            // both together must be empty.
            EXPECT_EQ(pending + connection.read_rest(3000), "");
            EXPECT_TRUE(connection.closed_by_peer());
            EXPECT_EQ(h.dispatchedOperations(), std::vector<std::string>{});

            // Sent as a request of its own, the same call does reach the server.
            raw_connection direct(h.port());
            ASSERT_TRUE(direct.send_all(inner));
            std::string directPending;
            const raw_answer served = read_answer(direct, directPending, false, 30000);
            EXPECT_EQ(status_of(served), 200) << served.head << served.body;
            EXPECT_FALSE(h.dispatchedOperations().empty());
            h.stop();
        }
    }
}

} // namespace
