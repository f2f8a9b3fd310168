// One MCP monitor's settings: parsing tool arguments into complete settings, checking changes, the bridge
// operations that create, modify, switch and delete its monitored item, the server's revisions, the result
// record and the four monitoring tool definitions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace mcp {
struct tool;
}

namespace zenk::orvel {

// One monitor of one MCP session.
struct McpMonitor {
    std::string sessionId;
    std::string monitorId;
    std::uint64_t clientHandle = 0;
    bool events = false;
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();  // effective: the server's revisions in
    nlohmann::ordered_json requested = nlohmann::ordered_json::object(); // as the agent asked
    bool sourceAdded = false; // "/SourceNode" selected for the read check though the agent did not ask for it
    nlohmann::ordered_json filterResult = nlohmann::ordered_json::object();
};

// Stateless operations on monitor settings; every failure is std::invalid_argument with the agent's text.
class MonitorSettings {
public:
    using Json = nlohmann::ordered_json;

    // Handle of the shared monitoring subscription; monitors take the handles above it.
    static constexpr std::uint64_t subscriptionHandle = 0x1000000000000ULL;
    static constexpr std::size_t maxTextBytes = 1024;
    static constexpr std::size_t maxWhereBytes = 65536;
    static constexpr std::size_t maxSelectFields = 64;

    enum OperationKind { create = 0, modify = 1, mode = 2 };

    // Complete, checked settings from a create tool's arguments (or merged settings during an update).
    static Json parse(const Json &arguments, bool events);
    // Applies "changes" to the monitor's settings; returns `modify` or `mode`. The monitor is unchanged on failure.
    static int validateChanges(McpMonitor &monitor, const Json &changes);
    static Json toOperations(const McpMonitor &monitor, int kind);
    static Json deleteOperation(const McpMonitor &monitor);
    static void applyRevised(McpMonitor &monitor, const Json &result);
    static Json resultJson(const McpMonitor &monitor);
    // The key's text when it holds a JSON string of 1..1024 bytes, else "Invalid <key>".
    static std::string requireText(const Json &value, const char *key);
    // The record of one monitoring tool by name, examples included.
    static mcp::tool toolDefinitions(const std::string &name);
};

} // namespace zenk::orvel
