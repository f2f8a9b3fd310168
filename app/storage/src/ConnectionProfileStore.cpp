// The connection profile store: reading and writing connections.json and the secrets it refers to.
#include "zenk/orvel/storage/ConnectionProfileStore.hpp"

#include "zenk/orvel/storage/Paths.hpp"
#include "zenk/orvel/storage/SettingsStore.hpp"
#include "PosixFiles.hpp"
#include "TextFiles.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <set>
#include <stdexcept>
#include <sstream>

namespace zenk::orvel {

namespace {

// Bounds the file in both directions: load passes it to readWholeFile, and save refuses to write a
// longer text, so a save cannot produce a file that is over the store's own reading limit.
constexpr size_t kMaxFileSize = 4194304;
constexpr size_t kMaxWorkspaceSize = 2097152;
constexpr size_t kMaxWorkspaceArray = 10000;

// Parses the text and hands its root to normalizeMcpSettingsJson. The result matters because
// writeProfileJson later copies a profile's mcp text into the output without quoting it.
bool normalizeMcpText(const std::string &text, std::string &out) {
    json::Document document(text);
    return normalizeMcpSettingsJson(document.root(), out);
}

// Takes a string member; another type leaves out as it was. False for a string that cannot be decoded (a bad
// escape or a control byte), and out is then unchanged.
bool readOptionalString(const json::Value &value, std::string &out) {
    const json::Token *token = value.token();
    if (token == nullptr || token->type != json::TokenType::string) return true;
    std::string text;
    if (!value.getString(text)) return false;
    out = std::move(text);
    return true;
}

// An empty credentialId would match the profiles that have no stored password, so the caller must
// rule it out first.
bool referencedBy(const std::vector<ConnectionProfile> &profiles, const std::string &credentialId) {
    return std::any_of(profiles.begin(), profiles.end(),
                       [&](const ConnectionProfile &p) { return p.credentialId == credentialId; });
}

} // namespace

std::string defaultMcpSettingsJson() { return McpSettings().toJson(); }

// Makes a random version 4 UUID as text. Profiles and stored secrets both take their ids from
// here. When posix::randomBytes fails, std::random_device fills the 16 bytes, four from each
// 32-bit value.
std::string newProfileId() {
    unsigned char bytes[16];
    if (!posix::randomBytes(bytes, sizeof bytes)) {
        std::random_device random;
        for (size_t i = 0; i < sizeof bytes; i += 4) {
            const uint32_t value = random();
            for (size_t b = 0; b < 4; ++b) bytes[i + b] = static_cast<unsigned char>(value >> (8 * b));
        }
    }
    // The high four bits of byte 6 become the version, 4, and the top two bits of byte 8 the
    // variant, binary 10. For example 0xAB becomes 0x4B in byte 6, and 0xC5 becomes 0x85 in byte
    // 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the closing zero byte.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string utcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm broken{};
    ::gmtime_r(&now, &broken);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &broken);
    return std::string(text, length);
}

// Serves both outputs: save uses the file form, which names the credential, while compactJson uses
// the other form, which tells only that a password exists. The mcp and workspace texts go out raw,
// so they must already be JSON when they are put into the profile.
void writeProfileJson(std::ostream &out, const ConnectionProfile &profile, bool fileForm) {
    out << "{\"id\":" << json::quote(profile.id) << ",\"name\":" << json::quote(profile.name)
        << ",\"endpointUrl\":" << json::quote(profile.endpointUrl)
        << ",\"lastConnectedAt\":" << json::quote(profile.lastConnectedAt) << ",\"security\":";
    writeSecurityJson(out, profile.security);
    out << ",\"mcp\":" << profile.mcp;
    if (!profile.credentialId.empty()) {
        if (fileForm) {
            out << ",\"credentialId\":" << json::quote(profile.credentialId);
        } else {
            out << ",\"hasStoredPassword\":true";
        }
    }
    if (!profile.workspace.empty()) out << ",\"workspace\":" << profile.workspace;
    out << '}';
}

// The text put in front of a password before it is stored, tying the secret to one endpoint and
// one set of security choices. loadPassword rebuilds it from the profile and compares byte for
// byte, so a change to this format makes the stored passwords unreadable.
std::string credentialBinding(const ConnectionProfile &profile) {
    return json::quote(profile.endpointUrl) + "\n" + securityJson(profile.security) + "\n";
}

ConnectionProfileStore::ConnectionProfileStore(PasswordStore &passwords, std::string path, std::string legacyPath)
    : passwords_(passwords), path_(std::move(path)) {
    // The older file is taken over only while the new one does not exist. A legacy path that
    // exists but cannot be examined still counts as present: load then refuses it and the store
    // turns read-only, instead of starting empty and writeable.
    if (!path_.empty() && !legacyPath.empty() && fileExists(path_) == FileExistence::NotFound &&
        fileExists(legacyPath) != FileExistence::NotFound) {
        load(legacyPath);
        // Saving at once creates the new file, so the next start no longer looks at the legacy
        // one. If that fails, the loaded profiles stay in memory but can no longer be changed.
        if (writable_ && !save()) writable_ = false;
        return;
    }
    load(path_);
    if (writable_ && pendingSave_ && !save()) writable_ = false;
}

// Reads the file in two passes: the profile array gives the candidates, then recentProfileIds
// picks and orders them. A missing file leaves an empty, writeable store. A file that is not
// understood clears writable_, so that no later save overwrites it.
void ConnectionProfileStore::load(const std::string &path) {
    if (path.empty()) return;
    const FileExistence existence = fileExists(path);
    if (existence == FileExistence::NotFound) return;
    std::string text;
    if (existence != FileExistence::RegularFile || !readWholeFile(path, kMaxFileSize, text) || text.empty()) {
        writable_ = false;
        return;
    }
    json::Document document(std::move(text));
    const json::Value root = document.root();
    uint64_t version = 0;
    const json::Value profileArray = root.member("profiles");
    const json::Value recent = root.member("recentProfileIds");
    if (!root.isObject() || !root.member("schemaVersion").getUnsigned(version) || version != 1 ||
        !profileArray.isArray() || !recent.isArray()) {
        writable_ = false;
        return;
    }
    // One entry that is not a string refuses the whole file, because the order and the choice of
    // profiles depend on this list.
    std::vector<std::string> recentIds;
    for (const json::Value &element : recent.elements()) {
        std::string id;
        if (!element.getString(id)) {
            writable_ = false;
            return;
        }
        recentIds.push_back(std::move(id));
    }

    // fileId keeps the id as written in the file, since profile.id may be replaced when it
    // repeats, and recentProfileIds can only be matched against the written one.
    struct Candidate {
        ConnectionProfile profile;
        std::string fileId;
        bool taken = false;
    };
    std::vector<Candidate> candidates;
    bool pendingSave = false;
    for (const json::Value &element : profileArray.elements()) {
        if (!element.isObject()) continue;
        ConnectionProfile profile;
        // A string that cannot be decoded (a bad escape or a control byte) refuses its profile rather than being kept
        // half-decoded; the store turns read-only so that the file, and with it the profile, is kept as it is.
        std::string undecodable;
        // The loop runs on after a failure, so the message names the first bad key. The id is read
        // first and can be quoted in the message if it was readable.
        for (auto [key, field] : {std::pair{"id", &profile.id}, std::pair{"endpointUrl", &profile.endpointUrl},
                                  std::pair{"credentialId", &profile.credentialId}, std::pair{"name", &profile.name},
                                  std::pair{"lastConnectedAt", &profile.lastConnectedAt}}) {
            if (!readOptionalString(element.member(key), *field) && undecodable.empty()) undecodable = key;
        }
        if (!undecodable.empty()) {
            writable_ = false;
            loadError_ = path + ": a profile" +
                         (profile.id.empty() ? std::string() : " (id " + json::quote(profile.id) + ")") +
                         " was refused: its \"" + undecodable + "\" is not a readable string";
            continue;
        }
        if (profile.id.empty() || profile.endpointUrl.empty()) continue; // absent, empty or not strings
        const json::Value workspace = element.member("workspace");
        // Kept as stored, also in a relaxed form that the page cannot take (compactJson reports that one).
        if (workspace.isObject()) profile.workspace = workspace.rawText();
        if (profile.name.empty()) profile.name = profile.endpointUrl;
        const json::Value security = element.member("security");
        // Missing security keeps the defaults, but security that is present and invalid refuses
        // the whole file. Nothing has been assigned to the profiles member yet, so returning here
        // exposes no half-read list.
        if (security.exists() && !ConnectionSecurity::fromJson(security, profile.security)) {
            writable_ = false;
            return;
        }
        const json::Value mcp = element.member("mcp");
        if (!mcp.exists()) {
            // The profile keeps the mcp value it was constructed with, and the constructor then
            // saves so that the file holds it too.
            pendingSave = true;
        } else if (!normalizeMcpSettingsJson(mcp, profile.mcp)) {
            writable_ = false;
            return;
        }
        // Endpoint and security together identify a connection. The first entry in the file wins
        // and later equal ones are dropped, even when their ids or names differ.
        const bool duplicate = std::any_of(candidates.begin(), candidates.end(), [&](const Candidate &c) {
            return c.profile.endpointUrl == profile.endpointUrl && c.profile.security == profile.security;
        });
        if (duplicate) continue;
        Candidate candidate;
        candidate.fileId = profile.id;
        if (std::any_of(candidates.begin(), candidates.end(),
                        [&](const Candidate &c) { return c.profile.id == profile.id; })) {
            // Later calls find a profile by id, so ids must be unique in memory. The first holder
            // keeps its id and this one gets a new one.
            profile.id = newProfileId();
        }
        candidate.profile = std::move(profile);
        candidates.push_back(std::move(candidate));
    }

    std::vector<ConnectionProfile> loaded;
    // A profile that is not listed here is not loaded, and the next save leaves it out of the
    // file. Marking candidates as taken lets a repeated id reach different profiles: with ids "a",
    // "a" in the list and two candidates written as "a", the first pass takes one and the second
    // the other.
    for (const std::string &id : recentIds) {
        if (loaded.size() >= maxProfiles) break;
        for (Candidate &candidate : candidates) {
            if (!candidate.taken && candidate.fileId == id) {
                candidate.taken = true;
                loaded.push_back(candidate.profile);
                break;
            }
        }
    }
    std::string selected;
    (void)root.member("lastSelectedProfileId").getString(selected);
    profiles = std::move(loaded);
    lastSelectedProfileId = std::move(selected);
    pendingSave_ = pendingSave;
}

// Creates or updates a profile, moves it to the front and selects it. A null password keeps the
// stored credential as long as the security is unchanged, while an empty one drops it. The order
// is: store the new secret, save the file, remove the old secrets. A failure at any step restores
// the earlier profiles and selection and returns false.
bool ConnectionProfileStore::saveProfile(const std::string &endpointUrl, const std::string &profileId,
                                         const ConnectionSecurity &security, const std::string &mcpSettingsJson,
                                         bool updateLastConnected, const std::string *password) {
    std::string mcp;
    if (!normalizeMcpText(mcpSettingsJson, mcp)) return false;
    if (endpointUrl.empty() || !writable_) return false;

    const std::vector<ConnectionProfile> previous = profiles;
    const std::string previousSelection = lastSelectedProfileId;

    auto target = profiles.end();
    // The id counts only together with its endpoint. An id used with another endpoint falls
    // through to the search by endpoint and security, and may end in a new profile.
    if (!profileId.empty()) {
        target = std::find_if(profiles.begin(), profiles.end(), [&](const ConnectionProfile &p) {
            return p.id == profileId && p.endpointUrl == endpointUrl;
        });
    }
    if (target == profiles.end()) {
        target = std::find_if(profiles.begin(), profiles.end(), [&](const ConnectionProfile &p) {
            return p.endpointUrl == endpointUrl && p.security == security;
        });
    }
    ConnectionProfile working;
    if (target == profiles.end()) {
        working.id = newProfileId();
        working.name = endpointUrl;
        working.endpointUrl = endpointUrl;
        working.mcp = mcp;
    } else {
        // An existing profile keeps its own name, workspace and mcp settings; the mcp text passed
        // in is used only for a new profile, though it must be valid in both cases.
        working = *target;
        profiles.erase(target);
    }
    // The old secret is bound to the old security choices and loadPassword would reject it now, so
    // the reference is dropped.
    if (!(working.security == security)) working.credentialId.clear();
    working.security = security;

    std::string newCredential;
    if (password != nullptr) {
        working.credentialId.clear();
        if (security.userIdentityType == "username" && !password->empty()) {
            // The secret goes under a fresh id rather than over the old one, so the old password
            // is still there if the save fails. The binding is taken from working, whose security
            // must therefore be set before this point.
            newCredential = newProfileId();
            if (!passwords_.store(newCredential, credentialBinding(working) + *password)) {
                profiles = previous;
                return false;
            }
            working.credentialId = newCredential;
        }
    }
    if (updateLastConnected) working.lastConnectedAt = utcTimestamp();

    profiles.insert(profiles.begin(), std::move(working));
    // The list is ordered from most to least recently saved, so the cut removes the oldest. Its
    // credential is then no longer referenced and goes in the clean-up below.
    if (profiles.size() > maxProfiles) profiles.resize(maxProfiles);
    lastSelectedProfileId = profiles.front().id;

    if (!save()) {
        if (!newCredential.empty()) passwords_.remove(newCredential);
        profiles = previous;
        lastSelectedProfileId = previousSelection;
        return false;
    }

    // Credentials that no profile refers to any more go only now that the new file is on disk. Each secret is
    // read first: when a removal reports failure (perhaps after the secret was already gone) the rollback puts
    // back every secret it may have taken, so that the restored profiles keep their passwords.
    std::vector<std::pair<std::string, std::string>> taken;
    // Two earlier profiles may share a credential. Without this set the second one would read and
    // remove the same secret again.
    std::set<std::string> seen;
    for (const ConnectionProfile &old : previous) {
        if (old.credentialId.empty() || referencedBy(profiles, old.credentialId) ||
            !seen.insert(old.credentialId).second) {
            continue;
        }
        std::string secret;
        const bool known = passwords_.load(old.credentialId, secret);
        if (known) taken.emplace_back(old.credentialId, std::move(secret));
        if (passwords_.remove(old.credentialId)) continue;

        for (const auto &[id, kept] : taken) (void)passwords_.store(id, kept);
        profiles = previous;
        lastSelectedProfileId = previousSelection;
        // The new secret goes only once the restored file is on disk. If this save fails, the file
        // there still refers to the new credential and needs it.
        if (save() && !newCredential.empty()) passwords_.remove(newCredential);
        return false;
    }
    return true;
}

// Saves the file without the profile before its secret is removed, so a failed save costs no
// password. The credential id is copied first because the erase invalidates the iterator.
bool ConnectionProfileStore::remove(const std::string &profileId) {
    if (!writable_) return false;
    auto it =
        std::find_if(profiles.begin(), profiles.end(), [&](const ConnectionProfile &p) { return p.id == profileId; });
    if (it == profiles.end()) return false;
    const std::vector<ConnectionProfile> previous = profiles;
    const std::string previousSelection = lastSelectedProfileId;
    const std::string credentialId = it->credentialId;
    std::string secret;
    const bool known = !credentialId.empty() && passwords_.load(credentialId, secret);
    profiles.erase(it);
    // Removing the selected profile moves the selection to the most recent one left, or clears it
    // when the list is empty.
    if (lastSelectedProfileId == profileId)
        lastSelectedProfileId = profiles.empty() ? std::string() : profiles.front().id;
    if (!save()) {
        profiles = previous;
        lastSelectedProfileId = previousSelection;
        return false;
    }
    if (!credentialId.empty() && !passwords_.remove(credentialId)) {
        // The profile comes back, so its password must too, even if the failed removal took it.
        if (known) (void)passwords_.store(credentialId, secret);
        profiles = previous;
        lastSelectedProfileId = previousSelection;
        (void)save();
        return false;
    }
    return true;
}

// Succeeds only if id, endpoint and security all match a profile that has a credential and logs in
// by user name. On failure the password argument is left as it was.
bool ConnectionProfileStore::loadPassword(const std::string &profileId, const std::string &endpointUrl,
                                          const ConnectionSecurity &security, std::string &password) {
    auto it = std::find_if(profiles.begin(), profiles.end(), [&](const ConnectionProfile &p) {
        return p.id == profileId && p.endpointUrl == endpointUrl && p.security == security && !p.credentialId.empty() &&
               p.security.userIdentityType == "username";
    });
    if (it == profiles.end()) return false;
    std::string secret;
    if (!passwords_.load(it->credentialId, secret)) return false;
    const std::string binding = credentialBinding(*it);
    // The prefix must match exactly. If connections.json was edited so that the profile has
    // another endpoint, the rebuilt binding differs from the stored one and no password is
    // returned.
    if (secret.size() < binding.size() || secret.compare(0, binding.size(), binding) != 0) return false;
    password = secret.substr(binding.size());
    return true;
}

// Changes the profile in place, so its position and the selection stay. The old text is kept until
// the save succeeds and put back if it does not.
bool ConnectionProfileStore::setProfileMcpSettings(const std::string &profileId, const std::string &mcpSettingsJson) {
    if (!writable_) return false;
    std::string mcp;
    if (!normalizeMcpText(mcpSettingsJson, mcp)) return false;
    auto it =
        std::find_if(profiles.begin(), profiles.end(), [&](const ConnectionProfile &p) { return p.id == profileId; });
    if (it == profiles.end()) return false;
    std::string old = std::move(it->mcp);
    it->mcp = std::move(mcp);
    if (!save()) {
        it->mcp = std::move(old);
        return false;
    }
    return true;
}

// Takes a workspace only if it is an object with schemaVersion 1 and has all five arrays, each
// with at most kMaxWorkspaceArray elements; an empty array is fine, a missing one is not. The
// profile is looked up after these checks, and a failed save puts the old text back.
bool ConnectionProfileStore::setWorkspace(const std::string &profileId, const std::string &workspaceJson) {
    if (!writable_ || workspaceJson.size() > kMaxWorkspaceSize) return false;
    {
        json::Document document(workspaceJson);
        const json::Value root = document.root();
        uint64_t version = 0;
        if (!root.isObject() || !root.member("schemaVersion").getUnsigned(version) || version != 1) return false;
        for (const char *key : {"shortcuts", "subscriptions", "dataChanges", "events", "namespaceColors"}) {
            const json::Value array = root.member(key);
            if (!array.isArray() || array.elements().size() > kMaxWorkspaceArray) return false;
        }
    }
    // The text goes into connections.json and to the page as it is, so it must be plain JSON: the reader above
    // also takes comments and other relaxed forms that would break both.
    if (!nlohmann::json::accept(workspaceJson)) return false;
    auto it =
        std::find_if(profiles.begin(), profiles.end(), [&](const ConnectionProfile &p) { return p.id == profileId; });
    if (it == profiles.end()) return false;
    std::string old = std::move(it->workspace);
    it->workspace = workspaceJson;
    if (!save()) {
        it->workspace = std::move(old);
        return false;
    }
    return true;
}

// Builds the one-line form without credential ids. Workspaces are checked again because load keeps
// them as they stand in the file, where setWorkspace never saw them; one that is not plain JSON
// would break the whole output, so this throws instead.
std::string ConnectionProfileStore::compactJson() const {
    for (const ConnectionProfile &profile : profiles) {
        if (!profile.workspace.empty() && !nlohmann::json::accept(profile.workspace)) {
            throw std::runtime_error("Connection profile " + json::quote(profile.name) +
                                     ": its saved workspace in connections.json is not plain JSON");
        }
    }
    std::ostringstream out;
    out << "{\"schemaVersion\":1,\"lastSelectedProfileId\":" << json::quote(lastSelectedProfileId) << ",\"profiles\":[";
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (i > 0) out << ',';
        writeProfileJson(out, profiles[i], false);
    }
    out << "]}";
    return out.str();
}

// Writes the whole store each time. With an empty path it reports success and the store lives only
// in memory.
bool ConnectionProfileStore::save() {
    if (path_.empty()) return true;
    std::ostringstream out;
    out << "{\n  \"schemaVersion\": 1,\n  \"recentProfileIds\": [";
    // These ids carry the order of the list and decide what load takes back, so every profile must
    // be named here.
    for (size_t i = 0; i < profiles.size(); ++i) out << (i > 0 ? ", " : "") << json::quote(profiles[i].id);
    out << "],\n  \"lastSelectedProfileId\": " << json::quote(lastSelectedProfileId) << ",\n  \"profiles\": [\n";
    if (profiles.empty()) out << '\n';
    for (size_t i = 0; i < profiles.size(); ++i) {
        out << "    ";
        writeProfileJson(out, profiles[i], true);
        out << (i + 1 < profiles.size() ? ",\n" : "\n");
    }
    out << "  ]\n}\n";
    const std::string text = out.str();
    if (text.size() > kMaxFileSize) return false;
    return writeFileAtomically(path_, text);
}

} // namespace zenk::orvel
