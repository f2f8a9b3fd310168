// A small MCP server for the real-client tests and the benchmark.
#pragma once

#include "mcp/server.hpp"

#include <atomic>
#include <memory>

namespace mcp_test {

// A small MCP server built on the library, the peer of the real-client tests and of the benchmark.
// Tools: "echo" (text), "add" (a, b; structured result), "fail" (always a tool error) and "notify" (queues
// count "notifications/resources/updated" for the resource uri to the calling session). Resources:
// "test://counter" (its text is the number of reads so far) and the template "test://items/{id}".
std::unique_ptr<mcp::server> make_test_server(const mcp::server_config& config);

}  // namespace mcp_test
