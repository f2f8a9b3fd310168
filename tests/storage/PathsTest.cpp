// Tests of the configuration folder and its files.
#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/Paths.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace storage_test;
using namespace zenk::orvel;

namespace {

// Sorted because directory iteration has no fixed order. Names starting with a dot are included,
// so a forgotten temporary file shows up in the comparisons.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(ConfigDirectory, FollowsTheOverrideThenTheXdgFolders) {
    struct Case {
        std::optional<std::string> override, xdg, home;
        std::string expected;
    };
    // The override counts only when it is absolute, and is then used verbatim: "/srv/cfg/" keeps
    // its slash. "relative/cfg" and "" fall through to the XDG folder, which must be absolute too:
    // with "rel" the result comes from HOME plus ".config". "/x/" must not lead to a double slash.
    const std::vector<Case> cases = {
        {"/srv/cfg", "/x", "/home/u", "/srv/cfg"},
        {"/srv/cfg/", std::nullopt, "/home/u", "/srv/cfg/"},
        {"relative/cfg", "/x", "/home/u", "/x/Zenk Zedazoveze/ZenkOrvel"},
        {"", std::nullopt, "/home/u", "/home/u/.config/Zenk Zedazoveze/ZenkOrvel"},
        {std::nullopt, "/x/", "/home/u", "/x/Zenk Zedazoveze/ZenkOrvel"},
        {std::nullopt, "rel", "/home/\xC3\xBC", "/home/\xC3\xBC/.config/Zenk Zedazoveze/ZenkOrvel"},
    };
    for (const Case& c : cases) {
        ScopedEnv a("ZENK_ORVEL_CONFIG_DIR", c.override);
        ScopedEnv b("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv h("HOME", c.home);
        EXPECT_EQ(configDirectory(), c.expected) << c.expected;
    }
    ScopedEnv a("ZENK_ORVEL_CONFIG_DIR", "/srv/cfg");
    EXPECT_EQ(settingsFilePath(), "/srv/cfg/settings.json");
    EXPECT_EQ(connectionsFilePath(), "/srv/cfg/connections.json");
}

TEST(ConfigDirectory, LegacyProfilesOnlyWithoutOverride) {
    ScopedEnv b("XDG_CONFIG_HOME", "/x");
    {
        // configDirectory skips a relative override, as the table above shows, but here its mere
        // presence is enough to switch the legacy path off. The two functions therefore treat the
        // same value differently.
        ScopedEnv a("ZENK_ORVEL_CONFIG_DIR", "relative");
        EXPECT_EQ(legacyProfilesPath(), "");
    }
    ScopedEnv a("ZENK_ORVEL_CONFIG_DIR", std::nullopt);
    EXPECT_EQ(legacyProfilesPath(), "/x/Zenk Zedazoveze/Zenk Tavik/connection-profiles.json");
}

TEST(FileExists, TellsTheKindsApart) {
    TempDir dir;
    writeFile(dir / "file", "x");
    fs::create_directory(dir / "folder");
    // The link points to itself, so resolving it fails with an error other than "no such file".
    // That must be told apart from a missing file.
    fs::create_symlink("loop", dir / "loop");
    EXPECT_EQ(fileExists((dir / "file").string()), FileExistence::RegularFile);
    EXPECT_EQ(fileExists((dir / "folder").string()), FileExistence::Other);
    EXPECT_EQ(fileExists((dir / "missing").string()), FileExistence::NotFound);
    EXPECT_EQ(fileExists((dir / "loop").string()), FileExistence::Failed);
}

TEST(AtomicWrite, ReplacesWholeFilesAndCreatesPrivateFolders) {
    TempDir dir;
    const fs::path target = dir / "a/b/settings.json";
    // The length of 14 is needed because the text holds a NUL: 5 letters, CR, LF, NUL, 5 letters
    // and \xFF. Without it the string would end after "first\r\n".
    ASSERT_TRUE(writeFileAtomically(target.string(), std::string("first\r\n\0bytes\xFF", 14)));
    EXPECT_EQ(readFile(target), std::string("first\r\n\0bytes\xFF", 14));
    EXPECT_EQ(fileMode(target), 0600u);
    // For the folders only the group and other bits are checked; 0077 masks the owner's bits out.
    EXPECT_EQ(fileMode(dir / "a") & 0077, 0u);
    EXPECT_EQ(fileMode(dir / "a/b") & 0077, 0u);

    // Empty contents are a real write that must replace the 14 bytes, not a request to do nothing.
    ASSERT_TRUE(writeFileAtomically(target.string(), ""));
    EXPECT_EQ(readFile(target), "");
    EXPECT_EQ(folderEntries(dir / "a/b"), std::vector<std::string>{"settings.json"});

    // An empty path gives true although there is no file to write, so true alone does not prove
    // that a file exists.
    EXPECT_TRUE(writeFileAtomically("", "ignored"));
}

TEST(AtomicWrite, WritesThroughSymbolicLinks) {
    TempDir dir;
    fs::create_directories(dir / "real");
    writeFile(dir / "real/settings.json", "old");
    struct Case {
        std::string name;
        std::string linkTarget;  // what the link named `name` in dir points to
        fs::path written;        // the regular file that must receive the contents
    };
    // The order of rows matters: chain.json points to relative.json, which the first row creates.
    // Relative targets count from the folder of the link, not from the working directory. The last
    // row's target does not exist until the write creates it.
    const std::vector<Case> cases = {
        {"relative.json", "real/settings.json", dir / "real/settings.json"},
        {"absolute.json", (dir / "real/settings.json").string(), dir / "real/settings.json"},
        {"chain.json", "relative.json", dir / "real/settings.json"},
        {"dangling.json", "real/new.json", dir / "real/new.json"},
    };
    for (const Case& c : cases) {
        fs::create_symlink(c.linkTarget, dir / c.name);
        ASSERT_TRUE(writeFileAtomically((dir / c.name).string(), "new " + c.name)) << c.name;
        // Renaming a new file onto the link's own name would turn the link into a regular file and
        // leave the real one stale. The link has to be resolved first.
        EXPECT_TRUE(fs::is_symlink(dir / c.name)) << c.name << " stays a link";
        EXPECT_EQ(readFile(c.written), "new " + c.name) << c.name;
        EXPECT_EQ(readFile(dir / c.name), "new " + c.name) << c.name;
    }
    // Only the two final names may remain next to the real file, so a temporary file left there
    // fails the test.
    EXPECT_EQ(folderEntries(dir / "real"), (std::vector<std::string>{"new.json", "settings.json"}));

    // Two links that point to each other never reach a file; the write has to give up and leave
    // them in place.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    EXPECT_FALSE(writeFileAtomically((dir / "loop-a").string(), "x"));
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
}

TEST(AtomicWrite, FailuresLeaveTheTargetAndNoTemporaryFile) {
    TempDir dir;
    // A folder where the file should be.
    fs::create_directories(dir / "settings.json/inner");
    // The parent folder is writable, so the failure comes from the folder that occupies the target
    // name. The listing then proves that nothing was left beside it.
    EXPECT_FALSE(writeFileAtomically((dir / "settings.json").string(), "x"));
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"settings.json"});

    // A parent that is a file.
    writeFile(dir / "plain", "keep");
    // Creating missing parents must not replace a file that stands where a folder is needed.
    EXPECT_FALSE(writeFileAtomically((dir / "plain/settings.json").string(), "x"));
    EXPECT_EQ(readFile(dir / "plain"), "keep");

    // A folder that cannot be written: the old file stays, and a later write succeeds once it can.
    fs::create_directory(dir / "locked");
    writeFile(dir / "locked/settings.json", "old");
    ::chmod((dir / "locked").c_str(), 0500);
    {
        // Mode 0500 does not stop root from creating files, so the refusal has to be tested
        // without that privilege. The block ends the guard before the mode is restored.
        UnprivilegedFileAccess unprivileged;
        EXPECT_FALSE(writeFileAtomically((dir / "locked/settings.json").string(), "new"));
    }
    ::chmod((dir / "locked").c_str(), 0700);
    EXPECT_EQ(folderEntries(dir / "locked"), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(readFile(dir / "locked/settings.json"), "old");
    EXPECT_TRUE(writeFileAtomically((dir / "locked/settings.json").string(), "new"));
    EXPECT_EQ(readFile(dir / "locked/settings.json"), "new");
}

TEST(AtomicWrite, AWriteThatRunsOutOfSpaceFailsCleanly) {
    TempDir dir;
    const fs::path target = dir / "connections.json";
    writeFile(target, "old contents");
    // A file-size limit makes the kernel cut the write short and then refuse it, as a full disk would.
    struct sigaction ignore {};
    // By default SIGXFSZ ends the process. When it is ignored, the write call fails with EFBIG and
    // the code under test can handle it.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Only the soft limit is lowered; an unprivileged process could not raise the hard limit
    // again. Of the 5000 bytes written below, at most 100 fit into a file.
    small.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is kept and checked later, so that the limit and the signal handler are restored
    // before the test framework may have to write a report.
    const bool written = writeFileAtomically(target.string(), std::string(5000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(target), "old contents");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"connections.json"});
}
