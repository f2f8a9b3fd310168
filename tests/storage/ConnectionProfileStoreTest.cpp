// Tests of the connection profile store and its secrets.
#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/ConnectionProfileStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <sys/stat.h>

using namespace storage_test;
using namespace zenk::orvel;
using ::testing::HasSubstr;

namespace {

// A memory store whose operations can be made to fail for chosen ids.
class TestPasswords : public MemoryPasswordStore {
public:
    // With failStores set, the call returns before it reaches the memory store, so no entry is
    // added or changed.
    bool store(const std::string& id, const std::string& secret) override {
        if (failStores) return false;
        return MemoryPasswordStore::store(id, secret);
    }
    // An id in failRemovals reports false in both modes. deleteOnFailure decides whether its entry
    // is still there afterwards, so a caller cannot tell from the result if the secret survived.
    bool remove(const std::string& id) override {
        if (failRemovals.count(id) != 0) {
            // A removal that reports failure although the secret is gone (a lost reply, for example).
            if (deleteOnFailure) MemoryPasswordStore::remove(id);
            return false;
        }
        return MemoryPasswordStore::remove(id);
    }
    // Tests change these switches while a ConnectionProfileStore is already using the object, so
    // one store can be taken through working and failing calls.
    bool failStores = false;
    bool deleteOnFailure = false;
    std::set<std::string> failRemovals;
};

const std::string kDefaultMcp = defaultMcpSettingsJson();
// This is the exact compact text the store keeps. WorkspacesAndMcpSettings passes the same
// settings with spaces and unquoted keys and expects this string back, so a change of spacing or
// key order here breaks that comparison.
const std::string kOtherMcp =
    R"({"port":9000,"allowRemote":false,"requireToken":false,"access":{"read":{"mode":"deny","nodes":[]},)"
    R"("write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}})";

// A different user name gives different security settings, which is enough to make a stored
// password no longer apply.
ConnectionSecurity userSecurity(const std::string& user = "operator") {
    ConnectionSecurity security;
    security.userIdentityType = "username";
    security.username = user;
    return security;
}

// Nothing is escaped, so tests can place broken escapes in id or url. The text in extra goes
// before the closing brace and must bring its own leading comma.
std::string profileLine(const std::string& id, const std::string& url, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","endpointUrl":")" + url + R"(")" + extra + "}";
}

// Builds the file as raw text. Entries of profiles are inserted as they are, so an element can be
// something other than an object, such as 5. Ids {"a", "b"} become "a","b" in the recent list.
std::string fileWith(const std::vector<std::string>& recent, const std::vector<std::string>& profiles,
                     const std::string& selected = "") {
    std::string text = "{\"schemaVersion\":1,\"recentProfileIds\":[";
    for (size_t i = 0; i < recent.size(); ++i) text += (i ? ",\"" : "\"") + recent[i] + "\"";
    text += "],\"lastSelectedProfileId\":\"" + selected + "\",\"profiles\":[";
    for (size_t i = 0; i < profiles.size(); ++i) text += (i ? "," : "") + profiles[i];
    return text + "]}";
}

// Keeps the order of store.profiles, so comparing two results checks order as well as membership.
std::vector<std::string> ids(const ConnectionProfileStore& store) {
    std::vector<std::string> list;
    for (const auto& profile : store.profiles) list.push_back(profile.id);
    return list;
}

// The elements all go into "shortcuts": workspace(2) has "shortcuts":[0,0] and leaves the other
// arrays empty. The text in extra follows the last array and needs its own leading comma.
std::string workspace(size_t elements = 0, const std::string& extra = "") {
    std::string array = "[";
    for (size_t i = 0; i < elements; ++i) array += i ? ",0" : "0";
    array += "]";
    return R"({"schemaVersion":1,"shortcuts":)" + array +
           R"(,"subscriptions":[],"dataChanges":[],"events":[],"namespaceColors":[])" + extra + "}";
}

}  // namespace

TEST(ProfileStore, WritesTheExactFileLayout) {
    TempDir dir;
    TestPasswords passwords;
    const fs::path path = dir / "cfg/connections.json";
    // The empty last argument means there is no older file to import. The test never makes the cfg
    // folder, so the store has to do it before its first save can succeed.
    ConnectionProfileStore store(passwords, path.string(), "");
    EXPECT_TRUE(store.writable());
    EXPECT_TRUE(store.profiles.empty());
    EXPECT_FALSE(fs::exists(path));

    // A null password pointer means that no password is given. The flag before it decides whether
    // lastConnectedAt is set: it stays empty for a, saved with false, and is filled for b, saved
    // with true.
    ASSERT_TRUE(store.saveProfile("opc.tcp://a:4840", "", ConnectionSecurity(), kOtherMcp, false, nullptr));
    const std::string password = "pw";
    ASSERT_TRUE(store.saveProfile("opc.tcp://b:4840", "", userSecurity(), kDefaultMcp, true, &password));
    ASSERT_EQ(store.profiles.size(), 2u);
    // The profile saved last comes first, so b is at index 0 although a was saved before it.
    const ConnectionProfile& b = store.profiles[0];
    const ConnectionProfile& a = store.profiles[1];
    EXPECT_EQ(a.name, "opc.tcp://a:4840");
    EXPECT_EQ(a.mcp, kOtherMcp);
    EXPECT_EQ(a.lastConnectedAt, "");
    EXPECT_EQ(b.lastConnectedAt.size(), 20u);
    // 36 characters with a '4' at index 14 is the text form of a version 4 UUID.
    EXPECT_EQ(b.id.size(), 36u);
    EXPECT_EQ(b.id[14], '4');
    EXPECT_NE(b.credentialId, "");
    EXPECT_EQ(store.lastSelectedProfileId, b.id);

    // The whole file is compared as text, so spacing, key order and line ends are part of the
    // check. Profile a has no password, and its entry leaves "credentialId" out instead of writing
    // an empty one.
    const std::string expected =
        "{\n  \"schemaVersion\": 1,\n  \"recentProfileIds\": [\"" + b.id + "\", \"" + a.id +
        "\"],\n  \"lastSelectedProfileId\": \"" + b.id + "\",\n  \"profiles\": [\n    {\"id\":\"" + b.id +
        "\",\"name\":\"opc.tcp://b:4840\",\"endpointUrl\":\"opc.tcp://b:4840\",\"lastConnectedAt\":\"" +
        b.lastConnectedAt + "\",\"security\":" + securityJson(userSecurity()) + ",\"mcp\":" + kDefaultMcp +
        ",\"credentialId\":\"" + b.credentialId + "\"},\n    {\"id\":\"" + a.id +
        "\",\"name\":\"opc.tcp://a:4840\",\"endpointUrl\":\"opc.tcp://a:4840\",\"lastConnectedAt\":\"\",\"security\":" +
        securityJson(ConnectionSecurity()) + ",\"mcp\":" + kOtherMcp + "}\n  ]\n}\n";
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(fileMode(path), 0600u);
    // As a JSON string the password would end in pw", so the search includes the closing quote.
    EXPECT_EQ(readFile(path).find("pw\""), std::string::npos) << "no password in the file";

    // The page form shows whether a password is stored, never the credential id.
    const std::string page = store.compactJson();
    // rfind with position 0 can match at the start of the text and nowhere else, which makes this
    // a prefix test.
    EXPECT_EQ(page.rfind("{\"schemaVersion\":1,\"lastSelectedProfileId\":\"" + b.id + "\",\"profiles\":[", 0), 0u);
    EXPECT_THAT(page, HasSubstr(kDefaultMcp + ",\"hasStoredPassword\":true}"));
    EXPECT_EQ(page.find("credentialId"), std::string::npos);
    EXPECT_EQ(page.find("recentProfileIds"), std::string::npos);

    // The ids are copied first because a and b refer to elements of store.profiles, which the
    // removals change.
    const std::string idA = a.id, idB = b.id;
    ASSERT_TRUE(store.remove(idB));
    ASSERT_TRUE(store.remove(idA));
    // An empty list still gets the line break before and after its missing entries, hence the
    // blank line between the brackets.
    EXPECT_EQ(readFile(path),
              "{\n  \"schemaVersion\": 1,\n  \"recentProfileIds\": [],\n  \"lastSelectedProfileId\": \"\",\n"
              "  \"profiles\": [\n\n  ]\n}\n");
    EXPECT_TRUE(passwords.entries().empty());
}

TEST(ProfileStore, LoadsByRecencyAndDropsWhatItCannotUse) {
    TempDir dir;
    TestPasswords passwords;
    const fs::path path = dir / "connections.json";
    ConnectionSecurity sign;
    sign.messageSecurityMode = "Sign";
    const std::string signJson = ",\"security\":" + securityJson(sign);
    const std::string mcp = ",\"mcp\":" + kDefaultMcp;
    // The recent list decides what is loaded and in which order. "missing" names no profile, while
    // p2b and p5 are not listed. p2 repeats the endpoint and security of p1 and is dropped. What
    // remains is p1, the two dup entries, p3 and noname, five in all.
    writeFile(path, fileWith({"p1", "p2", "dup", "dup", "missing", "p3", "noname"},
                             {profileLine("p1", "opc.tcp://one", ",\"name\":\"One\"" + mcp),
                              profileLine("p2", "opc.tcp://one", mcp),  // same endpoint and security as p1
                              profileLine("p2b", "opc.tcp://one", signJson + mcp),
                              profileLine("dup", "opc.tcp://two", mcp), profileLine("dup", "opc.tcp://three", mcp),
                              "5", profileLine("", "opc.tcp://four", mcp), profileLine("p5", "", mcp),
                              profileLine("p3", "opc.tcp://five", mcp + ",\"workspace\":" + workspace()),
                              profileLine("noname", "opc.tcp://six", ",\"name\":\"\",\"lastConnectedAt\":5" + mcp)},
                             "anything"));
    const std::string before = readFile(path);
    ConnectionProfileStore store(passwords, path.string(), "");
    EXPECT_TRUE(store.writable());
    ASSERT_EQ(store.profiles.size(), 5u);
    EXPECT_EQ(store.profiles[0].id, "p1");
    EXPECT_EQ(store.profiles[0].name, "One");
    EXPECT_EQ(store.profiles[1].id, "dup");
    EXPECT_EQ(store.profiles[1].endpointUrl, "opc.tcp://two");
    EXPECT_EQ(store.profiles[2].endpointUrl, "opc.tcp://three");
    EXPECT_EQ(store.profiles[2].id.size(), 36u) << "a repeated id is replaced";
    EXPECT_EQ(store.profiles[3].id, "p3");
    EXPECT_EQ(store.profiles[3].workspace, workspace());
    // An empty name falls back to the endpoint URL, and a lastConnectedAt that is not a string
    // becomes empty. Neither makes the profile or the file unusable.
    EXPECT_EQ(store.profiles[4].name, "opc.tcp://six");
    EXPECT_EQ(store.profiles[4].lastConnectedAt, "");
    // The selected id is kept as read, even though no loaded profile has it.
    EXPECT_EQ(store.lastSelectedProfileId, "anything");
    // The new id given to the second dup entry is not a reason to write either; at this point it
    // exists in memory alone.
    EXPECT_EQ(readFile(path), before) << "nothing to fill in, so nothing is written at start";

    // A profile without "mcp" gets the default, and the file is written back at once.
    writeFile(path, fileWith({"p1"}, {profileLine("p1", "opc.tcp://one")}));
    ConnectionProfileStore filled(passwords, path.string(), "");
    EXPECT_EQ(filled.profiles.at(0).mcp, kDefaultMcp);
    EXPECT_THAT(readFile(path), HasSubstr("\"mcp\":" + kDefaultMcp));

    // At most 20 are loaded; an empty recent list loads none.
    std::vector<std::string> recent, profiles;
    // Of id0 to id24 the first 20 in the recent list are kept, so id19 is the last and id20 to
    // id24 are left out.
    for (int i = 0; i < 25; ++i) {
        recent.push_back("id" + std::to_string(i));
        profiles.push_back(profileLine("id" + std::to_string(i), "opc.tcp://h" + std::to_string(i), mcp));
    }
    writeFile(path, fileWith(recent, profiles));
    ConnectionProfileStore many(passwords, path.string(), "");
    ASSERT_EQ(many.profiles.size(), 20u);
    EXPECT_EQ(many.profiles.back().id, "id19");
    writeFile(path, fileWith({}, profiles));
    EXPECT_TRUE(ConnectionProfileStore(passwords, path.string(), "").profiles.empty());
}

TEST(ProfileStore, UnusableFilesMakeTheStoreReadOnly) {
    TempDir dir;
    TestPasswords passwords;
    const std::string mcp = ",\"mcp\":" + kDefaultMcp;
    // Each entry pairs a label, also used as the file name, with one fault. The last is a valid
    // file followed by 4194304 spaces, which JSON allows, so its size is the one thing that can
    // get it refused.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty", ""},
        {"version 2", R"({"schemaVersion":2,"recentProfileIds":[],"profiles":[]})"},
        {"no profiles", R"({"schemaVersion":1,"recentProfileIds":[]})"},
        {"no recent", R"({"schemaVersion":1,"profiles":[]})"},
        {"recent number", R"({"schemaVersion":1,"recentProfileIds":[1],"profiles":[]})"},
        {"not json", "{\"schemaVersion\":1,"},
        {"bad security", fileWith({"a"}, {profileLine("a", "u", ",\"security\":{\"trustMode\":\"x\"}" + mcp)})},
        {"null security", fileWith({"a"}, {profileLine("a", "u", ",\"security\":null" + mcp)})},
        {"bad mcp", fileWith({"a"}, {profileLine("a", "u", ",\"mcp\":{\"port\":1}")})},
        {"too large", fileWith({}, {}) + std::string(4194304, ' ')},
    };
    for (const auto& [name, content] : files) {
        const fs::path path = dir / (name + ".json");
        writeFile(path, content);
        ConnectionProfileStore store(passwords, path.string(), "");
        EXPECT_FALSE(store.writable()) << name;
        EXPECT_TRUE(store.profiles.empty()) << name;
        // A read-only store must refuse changes, since writing its empty list would replace
        // content that it could not read.
        EXPECT_FALSE(store.saveProfile("opc.tcp://x", "", ConnectionSecurity(), kDefaultMcp, false, nullptr)) << name;
        EXPECT_FALSE(store.remove("a")) << name;
        // Comparing inside EXPECT_TRUE prints just the label on failure, not the more than 4 MiB
        // of the largest case.
        EXPECT_TRUE(readFile(path) == content) << name;
    }
    // A folder at the path is something other than a missing file, so the store must not treat it
    // as a fresh start.
    fs::create_directory(dir / "folder.json");
    EXPECT_FALSE(ConnectionProfileStore(passwords, (dir / "folder.json").string(), "").writable());

    const fs::path locked = dir / "locked.json";
    writeFile(locked, fileWith({}, {}));
    ::chmod(locked.c_str(), 0);
    // Root can read a file whatever its mode, so this object has to be alive while the store tries
    // to open the locked file.
    UnprivilegedFileAccess unprivileged;
    EXPECT_FALSE(ConnectionProfileStore(passwords, locked.string(), "").writable());
}

TEST(ProfileStore, ImportsTheLegacyFileOnce) {
    TempDir dir;
    TestPasswords passwords;
    const fs::path legacy = dir / "old/connection-profiles.json";
    fs::create_directories(legacy.parent_path());
    const std::string legacyText = fileWith({"a"}, {profileLine("a", "opc.tcp://legacy")}, "a");
    writeFile(legacy, legacyText);
    const fs::path path = dir / "new/connections.json";
    {
        // The inner scope ends the first store before the second one opens the same path. The
        // second then depends on what was written to disk.
        ConnectionProfileStore store(passwords, path.string(), legacy.string());
        ASSERT_EQ(store.profiles.size(), 1u);
        EXPECT_EQ(store.profiles[0].endpointUrl, "opc.tcp://legacy");
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_EQ(readFile(legacy), legacyText);
    writeFile(legacy, fileWith({"b"}, {profileLine("b", "opc.tcp://changed")}));
    // The old file now names another profile, but connections.json exists and wins, so the import
    // is not repeated.
    ConnectionProfileStore again(passwords, path.string(), legacy.string());
    EXPECT_EQ(again.profiles.at(0).endpointUrl, "opc.tcp://legacy");
}

TEST(ProfileStore, SavingFindsUpdatesAndKeepsPasswordsBound) {
    TempDir dir;
    TestPasswords passwords;
    ConnectionProfileStore store(passwords, (dir / "connections.json").string(), "");
    const std::string url = "opc.tcp://plc:4840";
    // The line break matters because the stored entry also uses line breaks between its parts. The
    // last two bytes are one UTF-8 character, which must come back unchanged.
    const std::string secret = "s3cret\n\xC3\xA4";
    ASSERT_TRUE(store.saveProfile(url, "", userSecurity(), kOtherMcp, false, &secret));
    const std::string id = store.profiles[0].id;
    const std::string firstCredential = store.profiles[0].credentialId;

    std::string loaded;
    ASSERT_TRUE(store.loadPassword(id, url, userSecurity(), loaded));
    EXPECT_EQ(loaded, secret);
    // The entry holds the quoted endpoint, a line break, the security JSON, another line break and
    // then the secret. This prefix ties the password to the settings it was saved for.
    EXPECT_EQ(passwords.entries().at(firstCredential), credentialBinding(store.profiles[0]) + secret);
    EXPECT_EQ(credentialBinding(store.profiles[0]), "\"" + url + "\"\n" + securityJson(userSecurity()) + "\n");
    loaded = "unchanged";
    // The id is right in both calls, but the user or the endpoint differs. A failed load must
    // leave its output argument as it was, which the "unchanged" marker shows.
    EXPECT_FALSE(store.loadPassword(id, url, userSecurity("other"), loaded));
    EXPECT_FALSE(store.loadPassword(id, "opc.tcp://elsewhere", userSecurity(), loaded));
    EXPECT_EQ(loaded, "unchanged");

    // No password keeps the stored one; the MCP settings of an existing profile never change.
    ASSERT_TRUE(store.saveProfile(url, id, userSecurity(), kDefaultMcp, true, nullptr));
    EXPECT_EQ(store.profiles[0].credentialId, firstCredential);
    EXPECT_EQ(store.profiles[0].mcp, kOtherMcp);
    // The settings passed for an existing profile are not applied, yet they are still checked, so
    // invalid ones make the save fail.
    EXPECT_FALSE(store.saveProfile(url, id, userSecurity(), "{\"port\":1}", false, nullptr));
    EXPECT_FALSE(store.saveProfile("", id, userSecurity(), kDefaultMcp, false, nullptr));

    // A new password replaces the old credential, which is deleted.
    const std::string next = "next";
    // The id is empty here, so the store has to match the profile by endpoint and security instead
    // of adding a second one.
    ASSERT_TRUE(store.saveProfile(url, "", userSecurity(), kDefaultMcp, false, &next));
    EXPECT_EQ(store.profiles.size(), 1u);
    EXPECT_EQ(store.profiles[0].id, id) << "found by endpoint and security";
    EXPECT_NE(store.profiles[0].credentialId, firstCredential);
    EXPECT_EQ(passwords.entries().count(firstCredential), 0u);
    ASSERT_TRUE(store.loadPassword(id, url, userSecurity(), loaded));
    EXPECT_EQ(loaded, "next");

    // Other security settings with the same id update that profile and forget its password.
    ASSERT_TRUE(store.saveProfile(url, id, userSecurity("other"), kDefaultMcp, false, nullptr));
    EXPECT_EQ(store.profiles.size(), 1u);
    EXPECT_EQ(store.profiles[0].id, id);
    EXPECT_EQ(store.profiles[0].credentialId, "");
    EXPECT_TRUE(passwords.entries().empty());

    // A certificate identity never yields a password; an empty password forgets one.
    ConnectionSecurity certificate = userSecurity("other");
    certificate.userIdentityType = "certificate";
    // A password is passed, but the identity type is "certificate", so it is not stored and
    // credentialId stays empty.
    ASSERT_TRUE(store.saveProfile(url, id, certificate, kDefaultMcp, false, &next));
    EXPECT_EQ(store.profiles[0].credentialId, "");
    ASSERT_TRUE(store.saveProfile(url, id, userSecurity("other"), kDefaultMcp, false, &next));
    EXPECT_FALSE(store.loadPassword(id, url, certificate, loaded));
    const std::string empty;
    // An empty password and a null pointer mean different things: the pointer to an empty string
    // deletes the stored password, while null keeps it when the settings are the same.
    ASSERT_TRUE(store.saveProfile(url, id, userSecurity("other"), kDefaultMcp, false, &empty));
    EXPECT_EQ(store.profiles[0].credentialId, "");
    EXPECT_TRUE(passwords.entries().empty());

    // A secret over the store's limit changes nothing.
    const std::string huge(2560, 'p');
    // The stored entry is the binding followed by the secret, so it is longer than the 2560
    // characters of the password alone.
    EXPECT_FALSE(store.saveProfile(url, id, userSecurity("other"), kDefaultMcp, false, &huge));
    EXPECT_EQ(store.profiles[0].credentialId, "");
    EXPECT_TRUE(passwords.entries().empty());
}

TEST(ProfileStore, APasswordIsBoundToItsEndpointAndSecurity) {
    TempDir dir;
    TestPasswords passwords;
    const fs::path path = dir / "connections.json";
    const std::string secret = "pw";
    {
        ConnectionProfileStore store(passwords, path.string(), "");
        ASSERT_TRUE(store.saveProfile("opc.tcp://plc:4840", "", userSecurity(), kDefaultMcp, false, &secret));
    }
    // The endpoint is edited in the file: the profile loads, but its password no longer applies.
    std::string text = readFile(path);
    // The URL occurs as the profile's name and as its endpoint, so all places are replaced. 18 is
    // the length of the searched URL. The search can resume at the same position because the new
    // text does not contain the old one.
    for (size_t at = text.find("opc.tcp://plc:4840"); at != std::string::npos; at = text.find("opc.tcp://plc:4840", at)) {
        text.replace(at, 18, "opc.tcp://evil:4840");
    }
    writeFile(path, text);
    ConnectionProfileStore store(passwords, path.string(), "");
    ASSERT_EQ(store.profiles.size(), 1u);
    std::string loaded = "unchanged";
    // The request agrees with the edited profile, but the stored entry still begins with the old
    // endpoint, so the password is withheld.
    EXPECT_FALSE(store.loadPassword(store.profiles[0].id, "opc.tcp://evil:4840", userSecurity(), loaded));
    EXPECT_EQ(loaded, "unchanged");
}

TEST(ProfileStore, TheTwentyFirstProfileDropsTheOldestAndItsPassword) {
    TempDir dir;
    TestPasswords passwords;
    ConnectionProfileStore store(passwords, (dir / "connections.json").string(), "");
    const std::string secret = "old";
    ASSERT_TRUE(store.saveProfile("opc.tcp://h0", "", userSecurity(), kDefaultMcp, false, &secret));
    const std::string oldest = store.profiles[0].id;
    // Together with h0 this makes 20 profiles. h0 is the oldest and the one with a password, so
    // the store holds a single entry until h20 pushes h0 out.
    for (int i = 1; i < 20; ++i) {
        ASSERT_TRUE(store.saveProfile("opc.tcp://h" + std::to_string(i), "", ConnectionSecurity(), kDefaultMcp, false, nullptr));
    }
    EXPECT_EQ(passwords.entries().size(), 1u);
    ASSERT_TRUE(store.saveProfile("opc.tcp://h20", "", ConnectionSecurity(), kDefaultMcp, false, nullptr));
    EXPECT_EQ(store.profiles.size(), 20u);
    const std::vector<std::string> kept = ids(store);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), oldest), 0);
    // The dropped profile's credential has to go with it, as no profile would refer to it any
    // more.
    EXPECT_TRUE(passwords.entries().empty());
}

TEST(ProfileStore, FailedChangesRollBackWithoutLosingPasswords) {
    TempDir dir;
    TestPasswords passwords;
    const fs::path folder = dir / "cfg";
    ConnectionProfileStore store(passwords, (folder / "connections.json").string(), "");
    const std::string pwA = "password-a";
    const std::string pwB = "password-b";
    ASSERT_TRUE(store.saveProfile("opc.tcp://a", "", userSecurity(), kDefaultMcp, false, &pwA));
    ASSERT_TRUE(store.saveProfile("opc.tcp://b", "", userSecurity(), kDefaultMcp, false, &pwB));
    const std::vector<ConnectionProfile> before = store.profiles;
    const std::string fileBefore = readFile(folder / "connections.json");
    // The newest profile comes first, so index 1 is a and index 0 is b.
    const std::string idA = before[1].id, idB = before[0].id;

    // The store refuses the new secret: nothing changes.
    passwords.failStores = true;
    const std::string next = "next";
    EXPECT_FALSE(store.saveProfile("opc.tcp://a", idA, userSecurity(), kDefaultMcp, false, &next));
    passwords.failStores = false;
    EXPECT_EQ(ids(store), (std::vector<std::string>{idB, idA}));

    // The file cannot be written: the new credential is removed again and the old list stays.
    ::chmod(folder.c_str(), 0500);
    {
        // Mode 0500 stops new files from being made in the folder, but not for root, so this
        // object must live through both calls. Its scope ends before the mode is set back.
        UnprivilegedFileAccess unprivileged;
        EXPECT_FALSE(store.saveProfile("opc.tcp://a", idA, userSecurity(), kDefaultMcp, false, &next));
        EXPECT_FALSE(store.remove(idA));
    }
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(ids(store), (std::vector<std::string>{idB, idA}));
    EXPECT_EQ(store.lastSelectedProfileId, idB);
    // One entry each for a and b. A third would be the new credential left behind by the failed
    // save, and a single one would mean that the failed removal had lost a password.
    EXPECT_EQ(passwords.entries().size(), 2u);
    EXPECT_EQ(readFile(folder / "connections.json"), fileBefore);

    // A new password makes the old credential stale; its removal fails, perhaps after the secret went. The
    // profile is rolled back to the old credential, which must still hold the old password.
    std::string loaded;
    for (bool deleteOnFailure : {false, true}) {
        passwords.deleteOnFailure = deleteOnFailure;
        // The credential id is read again in each pass, so the failure hits whichever credential
        // the profile holds at that moment.
        passwords.failRemovals = {store.profiles[1].credentialId};
        EXPECT_FALSE(store.saveProfile("opc.tcp://a", idA, userSecurity(), kDefaultMcp, false, &next));
        EXPECT_EQ(ids(store), (std::vector<std::string>{idB, idA}));
        EXPECT_EQ(passwords.entries().size(), 2u) << "the new credential is removed again";
        // In the second pass the old entry was really deleted before the failure was reported.
        // This load can succeed only if the store still had the old secret and put it back under
        // the old credential.
        ASSERT_TRUE(store.loadPassword(idA, "opc.tcp://a", userSecurity(), loaded));
        EXPECT_EQ(loaded, pwA);
        // A second store reads the file, which must also name the old credential again. Undoing
        // the change in memory alone would pass the check above and fail here.
        ConnectionProfileStore reloaded(passwords, (folder / "connections.json").string(), "");
        ASSERT_TRUE(reloaded.loadPassword(idA, "opc.tcp://a", userSecurity(), loaded));
        EXPECT_EQ(loaded, pwA);

        // Removing a profile whose credential cannot be removed keeps the profile and its password.
        EXPECT_FALSE(store.remove(idA));
        EXPECT_EQ(ids(store), (std::vector<std::string>{idB, idA}));
        EXPECT_EQ(ids(ConnectionProfileStore(passwords, (folder / "connections.json").string(), "")), ids(store));
        ASSERT_TRUE(store.loadPassword(idA, "opc.tcp://a", userSecurity(), loaded));
        EXPECT_EQ(loaded, pwA);
    }
    passwords.failRemovals.clear();
    // With the failures cleared the same removal succeeds and takes the password of a with it,
    // leaving the entry of b.
    EXPECT_TRUE(store.remove(idA));
    EXPECT_EQ(passwords.entries().size(), 1u);
}

TEST(ProfileStore, RemovingMovesTheSelection) {
    TestPasswords passwords;
    // With an empty path there is no file to write, yet saving and removing still succeed on the
    // list in memory.
    ConnectionProfileStore store(passwords, "", "");
    ASSERT_TRUE(store.saveProfile("opc.tcp://a", "", ConnectionSecurity(), kDefaultMcp, false, nullptr));
    ASSERT_TRUE(store.saveProfile("opc.tcp://b", "", ConnectionSecurity(), kDefaultMcp, false, nullptr));
    const std::string idA = store.profiles[1].id, idB = store.profiles[0].id;
    EXPECT_FALSE(store.remove("unknown"));
    ASSERT_TRUE(store.remove(idB));
    // b was saved last and so was selected. Removing it moves the selection to the remaining
    // profile, and removing that one leaves it empty.
    EXPECT_EQ(store.lastSelectedProfileId, idA);
    ASSERT_TRUE(store.remove(idA));
    EXPECT_EQ(store.lastSelectedProfileId, "");
}

TEST(ProfileStore, WorkspacesAndMcpSettings) {
    TempDir dir;
    TestPasswords passwords;
    const fs::path path = dir / "connections.json";
    ConnectionProfileStore store(passwords, path.string(), "");
    ASSERT_TRUE(store.saveProfile("opc.tcp://a", "", ConnectionSecurity(), kDefaultMcp, false, nullptr));
    const std::string id = store.profiles[0].id;

    // The limit is 10000 elements in the array: this many pass, one more is refused. The
    // additional key "defaultSubscription" is accepted.
    EXPECT_TRUE(store.setWorkspace(id, workspace(10000, R"(,"defaultSubscription":0)")));
    EXPECT_FALSE(store.setWorkspace(id, workspace(10001)));
    // This one lacks "namespaceColors", and the next has all the arrays but the wrong version.
    EXPECT_FALSE(store.setWorkspace(id, R"({"schemaVersion":1,"shortcuts":[],"subscriptions":[],"dataChanges":[],"events":[]})"));
    EXPECT_FALSE(store.setWorkspace(id, R"({"schemaVersion":2,"shortcuts":[],"subscriptions":[],"dataChanges":[],"events":[],"namespaceColors":[]})"));
    EXPECT_FALSE(store.setWorkspace("unknown", workspace()));
    // Relaxed JSON would break the file and the page's copy.
    EXPECT_FALSE(store.setWorkspace(id, workspace() + " // note"));
    EXPECT_FALSE(store.setWorkspace(id, R"(schemaVersion:1,shortcuts:[],subscriptions:[],dataChanges:[],events:[],namespaceColors:[])"));

    // workspace() adds a closing brace after the opening quote of "pad", so that brace becomes the
    // first character of the padding string. The next line appends the real end of the object.
    std::string exact = workspace(0, R"(,"pad":")");
    // The 2 leaves room for the final quote and brace, so the total is exactly 2097152 bytes.
    exact += std::string(2097152 - exact.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), 2097152u);
    EXPECT_TRUE(store.setWorkspace(id, exact));
    // Replaces the final quote and brace by an x and the same two characters, which is one byte
    // over the limit. The workspace saved before must stay in place.
    EXPECT_FALSE(store.setWorkspace(id, exact.substr(0, exact.size() - 2) + "x\"}"));
    EXPECT_EQ(store.profiles[0].workspace, exact);
    ConnectionProfileStore reloaded(passwords, path.string(), "");
    EXPECT_EQ(reloaded.profiles.at(0).workspace, exact);

    EXPECT_FALSE(store.setProfileMcpSettings(id, "{}"));
    EXPECT_FALSE(store.setProfileMcpSettings("unknown", kOtherMcp));
    // Unlike a workspace, MCP settings may be given in relaxed form. They are stored as compact
    // plain JSON, so the result equals kOtherMcp exactly.
    ASSERT_TRUE(store.setProfileMcpSettings(id, R"({port:9000, allowRemote:false, requireToken:false,
        access:{read:{mode:"deny",nodes:[]},write:{mode:"deny",nodes:[]},methods:{mode:"deny",nodes:[]}}})"));
    EXPECT_EQ(store.profiles[0].mcp, kOtherMcp);
    EXPECT_EQ(ConnectionProfileStore(passwords, path.string(), "").profiles.at(0).mcp, kOtherMcp);
}

TEST(ProfileStore, AStoredWorkspaceIsKeptAsItWasWritten) {
    TempDir dir;
    TestPasswords passwords;
    const fs::path path = dir / "connections.json";
    const std::string mcp = ",\"mcp\":" + kDefaultMcp;
    // Hand-edited: a comment, unquoted keys and a trailing comma, which the file reader takes.
    const std::string relaxed =
        "{schemaVersion:1, /* edited */ shortcuts:[], subscriptions:[], dataChanges:[], events:[], "
        "namespaceColors:[],}";
    writeFile(path, fileWith({"a", "b"}, {profileLine("a", "opc.tcp://a", mcp + ",\"workspace\":" + relaxed),
                                          profileLine("b", "opc.tcp://b", mcp + ",\"workspace\":" + workspace())}));
    ConnectionProfileStore store(passwords, path.string(), "");
    ASSERT_TRUE(store.writable());
    ASSERT_EQ(store.profiles.size(), 2u);
    // The text is kept character for character, comment and trailing comma included, and is not
    // rewritten as plain JSON.
    EXPECT_EQ(store.profiles[0].workspace, relaxed);

    // A later save writes it back unchanged, and the next start reads it again.
    ASSERT_TRUE(store.saveProfile("opc.tcp://c", "", ConnectionSecurity(), kDefaultMcp, false, nullptr));
    EXPECT_THAT(readFile(path), HasSubstr("\"workspace\":" + relaxed));
    ConnectionProfileStore reloaded(passwords, path.string(), "");
    ASSERT_EQ(reloaded.profiles.size(), 3u);
    // The new profile c was put in front, so a has moved from index 0 to 1.
    EXPECT_EQ(reloaded.profiles[1].workspace, relaxed);

    // The page takes plain JSON only: its form fails and names the profile.
    try {
        (void)reloaded.compactJson();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        // The profile was stored without a name, so its endpoint serves as the name in the
        // message.
        EXPECT_STREQ(error.what(),
                     "Connection profile \"opc.tcp://a\": its saved workspace in connections.json is not plain JSON");
    }
    // Once the page has saved a plain one, the list is readable again.
    ASSERT_TRUE(reloaded.setWorkspace("a", workspace()));
    EXPECT_THAT(reloaded.compactJson(), HasSubstr("\"workspace\":" + workspace()));
}

TEST(ProfileStore, AProfileWithAnUndecodableStringIsRefused) {
    TempDir dir;
    TestPasswords passwords;
    const std::string mcp = ",\"mcp\":" + kDefaultMcp;
    // The key serves three purposes: the file name, the label of a failed check and the field
    // named in the load error.
    struct Case {
        std::string key;
        std::string profile;
        std::string refused;  // how the load error names the profile
    };
    const std::vector<Case> cases = {
        {"name", profileLine("bad", "opc.tcp://bad", R"(,"name":"Line\u12zz")" + mcp), " (id \"bad\")"},
        {"credentialId", profileLine("bad", "opc.tcp://bad", R"(,"credentialId":"id\uD8")" + mcp), " (id \"bad\")"},
        {"lastConnectedAt", profileLine("bad", "opc.tcp://bad", ",\"lastConnectedAt\":\"2026\x01\"" + mcp),
         " (id \"bad\")"},
        {"endpointUrl", profileLine("bad", "opc.tcp://b\\u00", mcp), " (id \"bad\")"},
        {"id", profileLine("b\\u00", "opc.tcp://bad", mcp), ""},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / (c.key + ".json");
        writeFile(path, fileWith({"bad", "good"}, {c.profile, profileLine("good", "opc.tcp://good", mcp)}));
        const std::string before = readFile(path);
        ConnectionProfileStore store(passwords, path.string(), "");
        // One refused profile does not empty the list: the good one is loaded and can be read. The
        // store still becomes read-only, because a save writes out the loaded profiles and would
        // drop the refused one from the file.
        EXPECT_EQ(ids(store), std::vector<std::string>{"good"}) << c.key;
        EXPECT_FALSE(store.writable()) << c.key << ": the file is kept, so the refused profile is not lost";
        EXPECT_EQ(store.loadError(), path.string() + ": a profile" + c.refused + " was refused: its \"" + c.key +
                                         "\" is not a readable string");
        EXPECT_FALSE(store.saveProfile("opc.tcp://x", "", ConnectionSecurity(), kDefaultMcp, false, nullptr)) << c.key;
        EXPECT_EQ(readFile(path), before) << c.key;
    }
}
