// The application settings (settings.json): the MCP server and simulation settings and their checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zenk::orvel {

namespace json {
class Value;
}

enum class McpAccessMode : int32_t { deny = 0, everywhere = 1, whitelist = 2 };

struct McpAccessNode {
    std::string nodeId; // the OPC UA text form, as it was read
    bool recursive = false;
};

struct McpAccessRule {
    McpAccessMode mode = McpAccessMode::deny;
    std::vector<McpAccessNode> nodes;
};

// The MCP server's settings; the same object is kept per connection profile.
struct McpSettings {
    int32_t port = 8765;
    McpAccessRule read{McpAccessMode::everywhere, {}};
    McpAccessRule write{McpAccessMode::deny, {}};
    McpAccessRule methods{McpAccessMode::deny, {}};
    bool allowRemote = false;
    bool requireToken = false;

    // Strict: every member required. Lenient: allowRemote and requireToken may be absent (false).
    // out is assigned only on success.
    static bool fromJson(const json::Value &value, McpSettings &out, bool lenient);
    std::string toJson() const;
};

// One run of the simulation server.
struct SimulationSettings {
    int32_t port = 4840;
    bool allowRemote = false;
    double speed = 1.0;

    static bool fromJson(const json::Value &value, SimulationSettings &out);
    std::string toJson() const;
};

// The application-wide settings, kept in settings.json. A document is applied to a copy and adopted only when
// every value is valid and the file was written. An existing file that cannot be used is never overwritten: the
// store then keeps its defaults and refuses every save for the rest of the process.
class SettingsStore {
public:
    explicit SettingsStore(std::string path);

    bool applyJson(const json::Value &document);
    std::string toJson() const;
    bool replace(const json::Value &document);
    bool mergeLegacySettings(const json::Value &legacy);

    std::string path;
    std::string clientDescriptionJson;
    std::string serverTrustMode = "pkiFolder";
    std::string pkiFolderPath;
    std::string pkiCertificateFile;
    std::string pkiPrivateKeyFile;
    std::string appearance = "system";
    int32_t historyLimit = 5;
    int32_t treeWidth = 280;
    int32_t mcpSettingsRatio = 60;
    std::string referenceTableJson;
    std::string namespaceColorsJson = "[]";
    std::string mcpSettingsJson;
    std::string simulationSettingsJson;
    bool welcomeCompleted = false;
    bool checkForUpdatesOnStartup = true;
    bool primaryClaimed = false;
    bool storedInFile = false;
    bool writable = true;
};

// The client description before any settings are applied.
std::string defaultClientDescriptionJson();

// A whole number within min..max; an absent value leaves out unchanged and gives true.
bool readOptionalBoundedInteger(const json::Value &value, int32_t &out, uint32_t min, uint32_t max);
bool readNamespaceColors(const json::Value &value, std::string &out);
bool readReferenceTableLayout(const json::Value &value, std::string &out);
bool readMcpAccessRule(const json::Value &value, McpAccessRule &out);
std::string writeMcpAccessRule(const McpAccessRule &rule);

// Reads MCP settings strictly and replaces out by their canonical compact text; out is unchanged on false.
bool normalizeMcpSettingsJson(const json::Value &value, std::string &out);

} // namespace zenk::orvel
