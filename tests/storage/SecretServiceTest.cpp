// The password store over the Secret Service, against a real gnome-keyring in a private D-Bus session
// (see with-keyring.sh), and without any Secret Service.

#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/PasswordStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <cstdlib>

using namespace storage_test;
using namespace zenk::orvel;
using ::testing::HasSubstr;

namespace {

// Items that carry the target name as their attribute, whatever their schema.
int itemsWithTarget(const std::string& target) {
    // The table is made without destroy functions, so it borrows both strings; target has to stay
    // alive until the search returns.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
    GError* error = nullptr;
    // A null service means the default one, and a null schema matches items of whatever schema.
    // SECRET_SEARCH_ALL matters here: without it the search stops at one match, and a duplicate
    // would still be counted as 1.
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        // No expected count is negative, so the caller's comparison fails as well as the failure
        // added here.
        return -1;
    }
    int count = static_cast<int>(g_list_length(items));
    // Frees the list and drops the reference held on each item in it.
    g_list_free_full(items, g_object_unref);
    return count;
}

// Walks the tree and searches the raw bytes of its regular files. The error_code covers opening
// the folder and the file-type query; a folder that cannot be opened gives an empty walk and so
// false.
bool anyFileBelowContains(const fs::path& folder, const std::string& needle) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && readFile(entry.path()).find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(SecretService, StoresBinarySecretsUnderTheirTargetName) {
    PasswordStore& store = nativePasswordStore();
    // The explicit length carries the string past the embedded NUL, where the one-argument
    // constructor would stop. The 39 bytes run up to and including 0xFF, so quotes, newlines, a
    // NUL and a byte that is not valid UTF-8 all have to survive.
    const std::string secret = std::string("\"opc.tcp://h:4840\"\n{}\nunique-pass\0word\xFF\n", 39);
    ASSERT_TRUE(store.store("11111111-2222-4333-8444-555555555555", secret)) << store.lastError();
    std::string loaded = "unchanged";
    ASSERT_TRUE(store.load("11111111-2222-4333-8444-555555555555", loaded)) << store.lastError();
    EXPECT_EQ(loaded, secret);
    // The item is looked up from outside the store by its full target name, a fixed prefix
    // followed by the id, as credentialTargetName builds it.
    EXPECT_EQ(itemsWithTarget("Zenk Orvel OPC UA/11111111-2222-4333-8444-555555555555"), 1);

    // Storing again replaces the one item.
    ASSERT_TRUE(store.store("11111111-2222-4333-8444-555555555555", "second"));
    ASSERT_TRUE(store.load("11111111-2222-4333-8444-555555555555", loaded));
    EXPECT_EQ(loaded, "second");
    EXPECT_EQ(itemsWithTarget("Zenk Orvel OPC UA/11111111-2222-4333-8444-555555555555"), 1);

    // Nothing of it lies in a plain file: the keyring keeps its files encrypted.
    EXPECT_FALSE(anyFileBelowContains(std::getenv("HOME"), "unique-pass"));

    EXPECT_TRUE(store.remove("11111111-2222-4333-8444-555555555555"));
    loaded = "unchanged";
    // A load that finds nothing returns false and leaves the output string alone, which the
    // sentinel value shows.
    EXPECT_FALSE(store.load("11111111-2222-4333-8444-555555555555", loaded));
    EXPECT_EQ(loaded, "unchanged");
    // Removing is idempotent: an id already removed, or one that had no item at all, counts as
    // success and leaves lastError empty.
    EXPECT_TRUE(store.remove("11111111-2222-4333-8444-555555555555"));
    EXPECT_TRUE(store.remove("never-stored"));
    EXPECT_EQ(store.lastError(), "");
}

TEST(SecretService, SizeLimitAndEmptySecrets) {
    PasswordStore& store = nativePasswordStore();
    // 2560 bytes is the largest secret accepted. One byte more is refused before an item exists,
    // which the count of 0 below confirms.
    EXPECT_TRUE(store.store("max", std::string(2560, 'm')));
    std::string loaded;
    EXPECT_TRUE(store.load("max", loaded));
    EXPECT_EQ(loaded.size(), 2560u);

    EXPECT_FALSE(store.store("over", std::string(2561, 'o')));
    EXPECT_FALSE(store.load("over", loaded));
    EXPECT_EQ(itemsWithTarget("Zenk Orvel OPC UA/over"), 0);

    // An empty secret is a stored value and differs from a missing one: load returns true and
    // overwrites the sentinel with an empty string.
    EXPECT_TRUE(store.store("empty", ""));
    loaded = "unchanged";
    EXPECT_TRUE(store.load("empty", loaded));
    EXPECT_EQ(loaded, "");
}

// This suite needs the opposite surroundings to the SecretService tests, so a single run cannot
// satisfy both and they have to be selected separately.
TEST(NoSecretService, EveryCallFailsWithAClearReason) {
    PasswordStore& store = nativePasswordStore();
    std::string loaded = "unchanged";
    EXPECT_FALSE(store.store("id", "secret"));
    EXPECT_THAT(store.lastError(), HasSubstr("secret service"));
    EXPECT_FALSE(store.load("id", loaded));
    EXPECT_EQ(loaded, "unchanged");
    EXPECT_THAT(store.lastError(), HasSubstr("secret service"));
    EXPECT_FALSE(store.remove("id"));
    EXPECT_FALSE(store.lastError().empty());
}

// The in-memory store needs no D-Bus session, yet it has the same size limit, untouched output on
// failure, idempotent remove and empty secrets.
TEST(MemoryPasswords, KeepTheSameRules) {
    MemoryPasswordStore store;
    EXPECT_TRUE(store.store("a", std::string(2560, 'x')));
    EXPECT_FALSE(store.store("b", std::string(2561, 'x')));
    std::string loaded = "unchanged";
    EXPECT_FALSE(store.load("b", loaded));
    EXPECT_EQ(loaded, "unchanged");
    EXPECT_TRUE(store.remove("b"));
    EXPECT_TRUE(store.store("e", ""));
    EXPECT_TRUE(store.load("e", loaded));
    EXPECT_EQ(loaded, "");
    EXPECT_EQ(credentialTargetName("abc"), "Zenk Orvel OPC UA/abc");
}
