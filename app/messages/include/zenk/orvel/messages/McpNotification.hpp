// A page item of the MCP service ("mcpState", "mcpAccess" or "mcpHistory"), sent unchanged.
#pragma once

#include <nlohmann/json.hpp>

namespace zenk::orvel {

struct McpNotification {
    nlohmann::ordered_json item;
};

} // namespace zenk::orvel
