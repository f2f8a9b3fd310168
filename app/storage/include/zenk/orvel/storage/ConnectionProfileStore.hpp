// The saved connection profiles (connections.json) with their secrets in the password store.
#pragma once

#include "zenk/orvel/storage/ConnectionSecurity.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace zenk::orvel {

// The compact MCP settings text that a profile starts with.
std::string defaultMcpSettingsJson();

struct ConnectionProfile {
    std::string id;
    std::string name;
    std::string endpointUrl;
    std::string lastConnectedAt;
    ConnectionSecurity security;
    std::string mcp = defaultMcpSettingsJson();
    std::string workspace;
    std::string credentialId;
};

// The saved connections, most recently used first, kept in connections.json. Passwords go to the password store,
// bound to the endpoint URL and security settings they were saved with; the file holds only their ids.
// Every change is made in memory and saved; a failed save restores the previous state.
class ConnectionProfileStore {
public:
    static constexpr size_t maxProfiles = 20;

    // Empty paths make an in-memory store whose saves succeed without writing.
    ConnectionProfileStore(PasswordStore &passwords, std::string path, std::string legacyPath);

    // Adds or updates a profile and makes it the most recent and selected one. A null password keeps the stored
    // one (unless the security settings changed); a given one replaces it (a non-empty password with the
    // "username" identity) or forgets it.
    bool saveProfile(const std::string &endpointUrl, const std::string &profileId, const ConnectionSecurity &security,
                     const std::string &mcpSettingsJson, bool updateLastConnected, const std::string *password);
    bool remove(const std::string &profileId);
    bool loadPassword(const std::string &profileId, const std::string &endpointUrl, const ConnectionSecurity &security,
                      std::string &password);
    bool setProfileMcpSettings(const std::string &profileId, const std::string &mcpSettingsJson);
    bool setWorkspace(const std::string &profileId, const std::string &workspaceJson);

    // The profiles as the page sees them: no credential ids, only whether a password is stored. Throws
    // std::runtime_error naming the profile when a stored workspace is not plain JSON (a hand-edited file).
    std::string compactJson() const;
    bool save();

    bool writable() const { return writable_; }
    // Why a profile of the file was refused at load (the store is then read-only); empty otherwise.
    const std::string &loadError() const { return loadError_; }
    const std::string &path() const { return path_; }

    std::vector<ConnectionProfile> profiles;
    std::string lastSelectedProfileId;

private:
    void load(const std::string &path);

    PasswordStore &passwords_;
    std::string path_;
    bool writable_ = true;
    bool pendingSave_ = false;
    std::string loadError_;
};

// A random version-4 UUID text in lower case.
std::string newProfileId();
// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utcTimestamp();
// The compact profile object: the file form carries the credential id, the page form "hasStoredPassword".
void writeProfileJson(std::ostream &out, const ConnectionProfile &profile, bool fileForm);
// The header of a stored secret: the quoted endpoint URL, a newline, the security object, a newline.
std::string credentialBinding(const ConnectionProfile &profile);

} // namespace zenk::orvel
