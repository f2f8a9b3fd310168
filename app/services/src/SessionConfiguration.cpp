// The session's connection settings: applying the page's configuration, resolving security, saving profiles.
#include "zenk/orvel/services/SessionConfiguration.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/services/ClientSecurity.hpp"
#include "zenk/orvel/storage/Paths.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace zenk::orvel {
namespace {

// Holds one session's endpoint, security, password and MCP policy and keeps them in step with the
// profile store and the settings store. Construction starts from a stored profile;
// setClientConfiguration validates a whole configuration before replacing the fields and then
// looks for a profile that matches it. saveProfile writes those fields back, guided by the
// password mode the configuration left behind. resolveSecurity works on a copy, so the values it
// fills in from the settings do not reach the session's own record.
bool hasNul(const std::string &text) { return text.find('\0') != std::string::npos; }

// Absolute, lexically normal, with either separator and runs of separators counting as one.
std::filesystem::path comparablePath(const std::string &text) {
    // Without this step a backslash would be an ordinary file name character on platforms that
    // separate with '/' alone.
    std::string unified = text;
    for (char &c : unified)
        if (c == '\\') c = '/';
    // Purely textual apart from the current directory that a relative path is based on: the folder
    // need not exist and symbolic links are not followed. "a\b//../c" becomes "a/c" below the
    // current directory.
    return std::filesystem::absolute(std::filesystem::path(unified)).lexically_normal();
}

bool samePath(const std::string &a, const std::string &b) {
    auto pa = comparablePath(a), pb = comparablePath(b);
    if (pa == pb) return true;
    // A trailing separator leaves an empty last element; compare without it.
    auto strip = [](std::filesystem::path p) { return p.has_filename() ? p : p.parent_path(); };
    // "/x/pki/" is reduced to "/x/pki" and so equals the form without the slash.
    return strip(pa) == strip(pb);
}

} // namespace

SessionConfiguration::SessionConfiguration(std::shared_ptr<ConnectionProfileStore> profileStore,
                                           std::shared_ptr<SettingsStore> settingsStore)
    : profiles(std::move(profileStore)), settings(std::move(settingsStore)) {
    // Null stores are replaced here, which lets the other methods dereference both pointers
    // without a check.
    if (!profiles) profiles = std::make_shared<ConnectionProfileStore>(nativePasswordStore(), "", "");
    if (!settings) settings = std::make_shared<SettingsStore>("");
    mcpPolicy = settings->mcpSettingsJson.empty() ? defaultMcpSettingsJson() : settings->mcpSettingsJson;
    const ConnectionProfile *selected = nullptr;
    for (const auto &profile : profiles->profiles)
        if (profile.id == profiles->lastSelectedProfileId) selected = &profile;
    // With no profile under the last selected id, the first stored one is used; with no profiles
    // at all, the endpoint stays unset and the policy comes from the settings.
    if (selected == nullptr && !profiles->profiles.empty()) selected = &profiles->profiles.front();
    if (selected != nullptr) {
        profileId = selected->id;
        endpointUrl = selected->endpointUrl;
        security = selected->security;
        mcpPolicy = selected->mcp;
    }
}

// Every check comes before the first field is assigned, so a false return leaves the session as it
// was. storedPasswordUnavailable is only ever set to true, so the caller must initialise it.
bool SessionConfiguration::setClientConfiguration(const json::Value &params, bool *storedPasswordUnavailable) {
    if (!params.isObject()) return false;
    std::string url;
    if (!params.member("endpointUrl").getString(url) || url.empty() || hasNul(url)) return false;
    std::string id;
    // A missing or non-string id counts as no id rather than as an error.
    if (!params.member("profileId").getString(id)) id.clear();
    ConnectionSecurity record;
    json::Value securityObject = params.member("security");
    if (securityObject.exists() && !ConnectionSecurity::fromJson(securityObject, record)) return false;
    std::string newPassword;
    json::Value passwordValue = params.member("password");
    // The nested password is consulted only when the top-level one is absent; a top-level empty
    // string still takes precedence.
    if (!passwordValue.exists()) passwordValue = securityObject.member("password");
    if (passwordValue.exists() && (!passwordValue.getString(newPassword) || hasNul(newPassword))) return false;
    // Must precede isValid, which then judges the record in the form that will be kept.
    normalizeLegacyValues(record);
    if (!ConnectionSecurity::isValid(record)) return false;
    bool remember = false, useStored = false;
    json::Value rememberValue = params.member("rememberPassword");
    json::Value useStoredValue = params.member("useStoredPassword");
    if (rememberValue.exists() && !rememberValue.getBool(remember)) return false;
    if (useStoredValue.exists() && !useStoredValue.getBool(useStored)) return false;
    if (useStored) {
        std::string stored;
        // A stored password is used only if no new one was sent, rememberPassword is true and the
        // store can supply it. useStoredPassword without rememberPassword therefore fails.
        if (!newPassword.empty() || !remember || !profiles->loadPassword(id, url, record, stored)) {
            if (storedPasswordUnavailable != nullptr) *storedPasswordUnavailable = true;
            return false;
        }
        newPassword = std::move(stored);
    }
    PasswordMode mode = PasswordMode::keep;
    // An absent rememberPassword keeps what is stored, true remembers and false forgets. A
    // password that just came from the store also stays on keep, since it needs no rewriting.
    if (rememberValue.exists() && !useStored) mode = remember ? PasswordMode::remember : PasswordMode::forget;

    // Copied before the overwrite because the policy decision at the end compares old with new.
    const std::string previousUrl = endpointUrl;
    const ConnectionSecurity previousSecurity = security;
    endpointUrl = url;
    profileId = id;
    security = record;
    password = std::move(newPassword);
    passwordMode = mode;

    const ConnectionProfile *match = nullptr;
    // An exact id and endpoint match is preferred; only then does the second loop accept a profile
    // with the same endpoint and security. The !match test makes the first hit win.
    for (const auto &profile : profiles->profiles)
        if (!match && profile.id == profileId && profile.endpointUrl == endpointUrl) match = &profile;
    for (const auto &profile : profiles->profiles)
        if (!match && profile.endpointUrl == endpointUrl && profile.security == security) match = &profile;
    if (match != nullptr) {
        profileId = match->id;
        mcpPolicy = match->mcp;
    } else {
        // The sent id is dropped when no profile matches. The current policy survives only if
        // endpoint and security are both unchanged, so one connection's policy does not carry over
        // to another.
        profileId.clear();
        if (endpointUrl != previousUrl || !(security == previousSecurity)) mcpPolicy = defaultMcpSettingsJson();
    }
    return true;
}

ConnectionSecurity SessionConfiguration::resolveSecurity(ConnectionSecurity record) const {
    if (record.trustMode == "inherit") record.trustMode = settings->serverTrustMode;
    const std::string applicationFolder = !settings->pkiFolderPath.empty()
                                              ? settings->pkiFolderPath
                                              : (std::filesystem::path(configDirectory()) / "pki").string();
    bool usesApplicationFolder = false;
    if (record.pkiFolderPath.empty()) {
        record.pkiFolderPath = applicationFolder;
        usesApplicationFolder = true;
    } else {
        // A path that spells out the application folder counts the same as leaving it empty.
        usesApplicationFolder = samePath(record.pkiFolderPath, applicationFolder);
    }
    // Mode "none" takes the settings certificate whatever the folder, "selfSigned" only in the
    // application folder, and other modes keep their own paths.
    bool takeSettingsCertificate = (record.applicationCertificateMode == "none" ||
                                    (record.applicationCertificateMode == "selfSigned" && usesApplicationFolder)) &&
                                   !settings->pkiCertificateFile.empty();
    if (takeSettingsCertificate) {
        // Built on the application folder even if the record names another, because the settings'
        // file names belong to that folder.
        std::filesystem::path folder(applicationFolder);
        record.applicationCertificateMode = "file";
        record.applicationCertificatePath = (folder / "ApplCerts/own/certs" / settings->pkiCertificateFile).string();
        record.applicationPrivateKeyPath = (folder / "ApplCerts/own/private" / settings->pkiPrivateKeyFile).string();
    }
    return record;
}

bool SessionConfiguration::saveProfile(bool connected) {
    std::string empty;
    // Null stands for keep, so the store can tell "no change" from the empty string passed for
    // forget.
    const std::string *passwordArgument = nullptr;
    if (passwordMode == PasswordMode::remember) passwordArgument = &password;
    if (passwordMode == PasswordMode::forget) passwordArgument = &empty;
    if (!profiles->saveProfile(endpointUrl, profileId, security, mcpPolicy, connected, passwordArgument)) return false;
    // Reset only after success: a failed save can be retried with the same mode, and a later save
    // does not pass the password again.
    passwordMode = PasswordMode::keep;
    profileId = profiles->lastSelectedProfileId;
    return true;
}

std::string SessionConfiguration::applicationSettingsJson() const {
    auto document = nlohmann::ordered_json::parse(settings->toJson());
    // The session's policy replaces any "mcp" member the settings carry.
    document["mcp"] = nlohmann::ordered_json::parse(mcpPolicy);
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

bool SessionConfiguration::setApplicationSettings(const json::Value &settingsObject) {
    // With exceptions off, bad JSON yields a discarded value, which the is_object test turns into
    // false.
    auto copy = nlohmann::ordered_json::parse(settingsObject.rawText(), nullptr, false);
    if (!copy.is_object()) return false;
    copy.erase("mcp");
    // A scratch store tries the whole object, "mcp" included, before the live settings are
    // touched.
    SettingsStore check("");
    if (!check.replace(settingsObject)) return false;
    const std::string previous = settings->toJson();
    // An object holding only "mcp" leaves the settings store alone.
    const bool applyMembers = !copy.empty();
    if (applyMembers) {
        json::Document rest(copy.dump());
        if (!settings->replace(rest.root())) return false;
    }
    json::Value mcp = settingsObject.member("mcp");
    if (mcp.exists() && !setProfileMcpPolicy(mcp)) {
        // Both parts take effect or neither does: if the policy is refused, the settings go back
        // to the snapshot.
        if (applyMembers) {
            json::Document restore(previous);
            (void)settings->replace(restore.root());
        }
        return false;
    }
    return true;
}

bool SessionConfiguration::setProfileMcpPolicy(const json::Value &mcp) {
    std::string text;
    if (!normalizeMcpSettingsJson(mcp, text)) return false;
    const ConnectionProfile *profile = nullptr;
    for (const auto &p : profiles->profiles)
        if (!profile && p.id == profileId && p.endpointUrl == endpointUrl) profile = &p;
    // With no saved profile the policy lives only in the session until saveProfile passes it on.
    if (profile == nullptr) {
        mcpPolicy = text;
        return true;
    }
    // The store is updated first, so a failure there leaves the session's policy unchanged.
    if (!profiles->setProfileMcpSettings(profile->id, text)) return false;
    mcpPolicy = text;
    return true;
}

} // namespace zenk::orvel
