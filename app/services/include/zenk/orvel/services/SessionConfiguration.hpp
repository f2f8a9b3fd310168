// Which server the next connection of a workbench session goes to, and how: endpoint, profile, security and
// the session's password, over the shared profile and settings stores.
#pragma once

#include "zenk/orvel/storage/ConnectionProfileStore.hpp"
#include "zenk/orvel/storage/ConnectionSecurity.hpp"
#include "zenk/orvel/storage/SettingsStore.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace zenk::orvel {

namespace json {
class Value;
}

// What the next profile save does with the stored password.
enum class PasswordMode : std::int32_t { keep = 0, remember = 1, forget = 2 };

// Threading: UI thread only; the stores are shared with the process's other sessions. The password lives in
// memory only and reaches the profile store (which hands it to the password store) on a remembering save.
class SessionConfiguration {
public:
    static constexpr const char *defaultEndpointUrl = "opc.tcp://localhost:4840";

    // Either store may be null: an in-memory store of its own is made.
    SessionConfiguration(std::shared_ptr<ConnectionProfileStore> profiles, std::shared_ptr<SettingsStore> settings);

    // Applies the setClientConfiguration parameters; false (nothing changed) when rejected.
    // storedPasswordUnavailable (may be null) is set only when a requested stored password is not available.
    bool setClientConfiguration(const json::Value &params, bool *storedPasswordUnavailable);
    // The record with its trust mode, PKI folder and certificate files resolved from the application settings.
    // Throws std::filesystem::filesystem_error when a path cannot be made absolute.
    ConnectionSecurity resolveSecurity(ConnectionSecurity security) const;
    bool recordConnectedProfile() { return saveProfile(true); }
    bool saveCurrentProfile() { return saveProfile(false); }
    bool saveProfile(bool connected);
    // The settings document with the current profile's MCP policy as its "mcp" member, compact.
    std::string applicationSettingsJson() const;
    // Applies a settings document from the page (its "mcp" member goes to the profile); false changes nothing.
    bool setApplicationSettings(const json::Value &settingsObject);
    bool setProfileMcpPolicy(const json::Value &mcp);
    bool setProfileWorkspace(const std::string &id, const std::string &workspaceJson) {
        return profiles->setWorkspace(id, workspaceJson);
    }

    std::shared_ptr<ConnectionProfileStore> profiles;
    std::shared_ptr<SettingsStore> settings;
    std::string endpointUrl = defaultEndpointUrl;
    std::string profileId;
    std::string password;
    PasswordMode passwordMode = PasswordMode::keep;
    ConnectionSecurity security;
    std::string mcpPolicy;
};

} // namespace zenk::orvel
