// Evaluation and JSON form of the MCP access rules, and the operation kinds each access level admits.
#include "zenk/orvel/mcp_service/McpAccessPolicy.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace zenk::orvel {

namespace {

using Json = nlohmann::ordered_json;

// A NodeId in namespace 0 can be written with or without this prefix, and mcpNodeKey drops it so
// that both spellings compare equal.
constexpr std::string_view namespaceZeroPrefix = "ns=0;";
constexpr const char *hierarchicalReferences = "i=33";

const char *modeName(McpAccessMode mode) {
    switch (mode) {
    case McpAccessMode::everywhere: return "everywhere";
    case McpAccessMode::whitelist: return "whitelist";
    default: return "deny";
    }
}

} // namespace

Json mcpInverseBrowseOperation(const std::string &nodeId, const char *referenceTypeId, bool includeSubtypes) {
    Json node = Json::object();
    node["nodeId"] = nodeId;
    // In OPC UA, direction 1 is Inverse, which leads from a node to its parents; the zero class
    // mask below leaves no node class out.
    node["browseDirection"] = 1;
    node["referenceTypeId"] = referenceTypeId;
    node["includeSubtypes"] = includeSubtypes;
    node["nodeClassMask"] = 0;
    Json request = Json::object();
    request["operation"] = "Browse";
    request["view"] = Json::object();
    request["requestedMaxReferencesPerNode"] = 0;
    request["collectAll"] = true;
    request["nodeToBrowse"] = std::move(node);
    return request;
}

// The result is a view into the argument, so the caller's string must outlive it. "ns=0;i=85"
// gives "i=85", while "ns=2;s=Motor" comes back whole.
std::string_view mcpNodeKey(std::string_view nodeId) {
    if (nodeId.size() >= namespaceZeroPrefix.size() &&
        nodeId.substr(0, namespaceZeroPrefix.size()) == namespaceZeroPrefix) {
        return nodeId.substr(namespaceZeroPrefix.size());
    }
    return nodeId;
}

bool mcpRuleAllows(const McpAccessRule &rule, const std::string &nodeId, const McpOperationRunner &runner,
                   const McpAccessWalkLimits &limits) {
    if (rule.mode == McpAccessMode::deny) return false;
    if (rule.mode == McpAccessMode::everywhere) return true;
    const std::string_view key = mcpNodeKey(nodeId);
    bool anyRecursive = false;
    for (const McpAccessNode &entry : rule.nodes) {
        // A listed node is admitted by itself whether or not its entry is recursive, and without a
        // browse. Recursive entries matter for the walk below, which is skipped when there are
        // none.
        if (mcpNodeKey(entry.nodeId) == key) return true;
        anyRecursive = anyRecursive || entry.recursive;
    }
    if (!anyRecursive) return false;

    std::set<std::string, std::less<>> roots;
    for (const McpAccessNode &entry : rule.nodes) {
        if (entry.recursive) roots.emplace(mcpNodeKey(entry.nodeId));
    }
    // The walk goes breadth first from the node up to its parents, looking for a recursive entry.
    // Running out of time, levels or nodes ends in refusal.
    const auto deadline = std::chrono::steady_clock::now() + limits.budget;
    std::set<std::string, std::less<>> visited{std::string(key)};
    std::vector<std::string> frontier{nodeId};
    for (std::size_t level = 0;;) {
        std::vector<std::string> next;
        for (const std::string &node : frontier) {
            // The time is checked before a browse and not during it, so one slow runner call can
            // overrun the budget.
            if (std::chrono::steady_clock::now() >= deadline) return false;
            const Json reply = Json::parse(runner(mcpInverseBrowseOperation(node, hierarchicalReferences, true)
                                                      .dump(-1, ' ', false, Json::error_handler_t::strict)));
            // A failed browse refuses access, because the ancestors are then unknown. A reply that
            // is not JSON or lacks these members throws instead.
            if (reply.at("serviceResult").get<std::uint64_t>() != 0) return false;
            for (const Json &reference : reply.at("result").at("references")) {
                const auto forward = reference.find("isForward");
                const auto remote = reference.find("isRemote");
                // A reference lacking either flag is skipped, as is a forward one, which leads to
                // no parent, and a remote one, whose node belongs to another server.
                if (forward == reference.end() || remote == reference.end() || forward->get<bool>() ||
                    remote->get<bool>()) {
                    continue;
                }
                const std::string parent = reference.at("nodeId").get<std::string>();
                const std::string_view parentKey = mcpNodeKey(parent);
                // Tested before the visited limit, so a root found just as the limit is passed
                // still grants access.
                if (roots.find(parentKey) != roots.end()) return true;
                // The set stops a node with several parents, or a loop of references, from being
                // browsed again. The key is stored, but the NodeId as the server wrote it is
                // browsed next.
                if (visited.emplace(std::string(parentKey)).second) next.push_back(parent);
                if (visited.size() > limits.maxVisited) return false;
            }
        }
        frontier = std::move(next);
        // With maxLevels 1 just the node itself is browsed, so its direct parents are the furthest
        // that can match.
        if (++level >= limits.maxLevels || frontier.empty()) return false;
    }
}

Json mcpRuleJson(const McpAccessRule &rule) {
    Json nodes = Json::array();
    for (const McpAccessNode &entry : rule.nodes) {
        Json node = Json::object();
        node["nodeId"] = entry.nodeId;
        node["recursive"] = entry.recursive;
        nodes.push_back(std::move(node));
    }
    Json json = Json::object();
    json["mode"] = modeName(rule.mode);
    json["nodes"] = std::move(nodes);
    return json;
}

Json mcpAgentRuleJson(const McpAccessRule &rule) {
    Json json = mcpRuleJson(rule);
    // Nodes have an effect in whitelist mode alone, so an agent is not shown a list that the
    // current mode ignores.
    if (rule.mode != McpAccessMode::whitelist) json["nodes"] = Json::array();
    return json;
}

McpAccessLevel mcpOperationLevel(std::string_view name) {
    static constexpr std::string_view readKinds[] = {"GetConnectionInfo", "Browse", "ResolveBrowsePath",
                                                     "ReadTypedValue"};
    static constexpr std::string_view methodKinds[] = {"ReadMethodSignature", "CallTyped"};
    if (std::find(std::begin(readKinds), std::end(readKinds), name) != std::end(readKinds)) {
        return McpAccessLevel::read;
    }
    static constexpr std::string_view monitoringKinds[] = {
        "CreateSubscription",     "DeleteSubscriptions",     "CreateMonitoredItems",     "ModifyMonitoredItems",
        "SetMonitoringMode",      "DeleteMonitoredItems",    "CreateEventMonitoredItem", "ModifyEventMonitoredItem",
        "SetEventMonitoringMode", "DeleteEventMonitoredItem"};
    if (name == "WriteTypedValue") return McpAccessLevel::write;
    if (std::find(std::begin(monitoringKinds), std::end(monitoringKinds), name) != std::end(monitoringKinds)) {
        return McpAccessLevel::monitoring;
    }
    if (std::find(std::begin(methodKinds), std::end(methodKinds), name) != std::end(methodKinds)) {
        return McpAccessLevel::methods;
    }
    // An operation kind in none of the lists gets none, so a new kind must be entered above to
    // gain a level.
    return McpAccessLevel::none;
}

// Tool names are matched exactly, and a name other than these three yields read.
McpAccessLevel mcpToolLevel(std::string_view toolName) {
    if (toolName == "write_node") return McpAccessLevel::write;
    if (toolName == "call_method" || toolName == "read_method_signature") return McpAccessLevel::methods;
    return McpAccessLevel::read;
}

} // namespace zenk::orvel
