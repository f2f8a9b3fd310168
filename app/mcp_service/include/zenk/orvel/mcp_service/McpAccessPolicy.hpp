// The MCP access policy: the read, write and methods rules, their evaluation (with the upward walk that decides
// recursive whitelist entries), their JSON form, and the allow-list of operation kinds per access level.
#pragma once

#include "zenk/orvel/storage/SettingsStore.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zenk::orvel {

struct McpAccessPolicy {
    McpAccessRule read{McpAccessMode::everywhere, {}};
    McpAccessRule write{McpAccessMode::deny, {}};
    McpAccessRule methods{McpAccessMode::deny, {}};
};

// Bounds of the upward walk that decides a recursive whitelist entry.
struct McpAccessWalkLimits {
    std::size_t maxLevels = 16;
    std::size_t maxVisited = 256;
    std::chrono::milliseconds budget{20000};
};

// Runs one operation given as JSON text and returns its reply text {"serviceResult", "result"}.
using McpOperationRunner = std::function<std::string(const std::string &operationJson)>;

// The Browse operation that collects every inverse reference of one type of a node (of its subtypes too when
// asked): {"operation":"Browse", ..., "collectAll":true}.
nlohmann::ordered_json mcpInverseBrowseOperation(const std::string &nodeId, const char *referenceTypeId,
                                                 bool includeSubtypes);
// The comparison key of a node id text: one leading "ns=0;" removed, nothing else normalised.
std::string_view mcpNodeKey(std::string_view nodeId);
// True when the rule allows the node. Deny and everywhere decide alone; a whitelist matches directly or walks
// inverse hierarchical references through `runner`. Exceptions of the runner and of reply parsing pass through.
bool mcpRuleAllows(const McpAccessRule &rule, const std::string &nodeId, const McpOperationRunner &runner,
                   const McpAccessWalkLimits &limits = {});
// {"mode", "nodes": [{"nodeId", "recursive"}]}.
nlohmann::ordered_json mcpRuleJson(const McpAccessRule &rule);
// The agent's view: as mcpRuleJson, but "nodes" is empty unless the mode is whitelist.
nlohmann::ordered_json mcpAgentRuleJson(const McpAccessRule &rule);

// The access level an operation kind belongs to. Only the kinds that MCP tools submit have one; every other
// kind (address-space edits, settings, PKI, discovery, ...) is `none` and never leaves the MCP service.
// `monitoring` holds the subscription kinds of the monitoring manager, which no core tool may submit.
enum class McpAccessLevel { none, read, write, methods, monitoring };
McpAccessLevel mcpOperationLevel(std::string_view operationName);
// The level whose rule a core tool is judged by: write_node write, the method tools methods, the rest read.
McpAccessLevel mcpToolLevel(std::string_view toolName);

} // namespace zenk::orvel
