// Tests of the PKI folder: layout, permissions and file operations.
#include "StorageTestSupport.hpp"

#include "zenk/orvel/storage/PkiStore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace storage_test;
using namespace zenk::orvel;
using ::testing::HasSubstr;

namespace {

// Paths are relative to the PKI root. The own and rejected branches have no crl folder, unlike
// trusted and issuer.
const std::vector<std::string> kLayout = {
    "ApplCerts",         "ApplCerts/own",    "ApplCerts/own/certs",    "ApplCerts/own/private",
    "ApplCerts/trusted", "ApplCerts/issuer", "ApplCerts/rejected",     "ApplCerts/trusted/certs",
    "ApplCerts/trusted/crl", "ApplCerts/issuer/certs", "ApplCerts/issuer/crl", "ApplCerts/rejected/certs"};

// A call that throws nothing yields a fixed text, so a missing exception appears as an ordinary
// mismatch in the test output. Exceptions not derived from std::exception pass through.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Searching backwards from position 0 can match only at the start, which makes rfind a prefix
// test. Publishing must not leave such a folder in the root, whether it succeeds or fails.
bool hasPendingFolder(const fs::path& root) {
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path().filename().string().rfind(".pending-", 0) == 0) return true;
    }
    return false;
}

}  // namespace

TEST(PkiLayout, CreatesEveryFolderPrivately) {
    TempDir dir;
    // Neither "deep" nor "pki" exists yet, so the store must create the parents as well, and with
    // the same private mode.
    const fs::path root = dir / "deep/pki";
    PkiStore store(root.string(), true);
    EXPECT_EQ(store.root, root);
    for (const std::string& sub : kLayout) {
        ASSERT_TRUE(fs::is_directory(root / sub)) << sub;
        EXPECT_EQ(fileMode(root / sub), 0700u) << sub;
    }
    EXPECT_EQ(fileMode(root), 0700u);
    EXPECT_EQ(fileMode(dir / "deep"), 0700u);

    // Existing folders keep their modes, except the key folder, which is made private again.
    ::chmod((root / "ApplCerts/trusted/certs").c_str(), 0755);
    ::chmod((root / "ApplCerts/own/private").c_str(), 0777);
    PkiStore again(root.string(), true);
    EXPECT_EQ(fileMode(root / "ApplCerts/trusted/certs"), 0755u);
    EXPECT_EQ(fileMode(root / "ApplCerts/own/private"), 0700u);
}

TEST(PkiLayout, EmptyAndRelativeFolderTexts) {
    TempDir dir;
    {
        ScopedEnv config("ZENK_ORVEL_CONFIG_DIR", dir.path().string());
        EXPECT_EQ(defaultPkiFolder(), (dir / "pki").string());
        // An empty folder text selects the default folder, which follows the configuration folder
        // set just above.
        PkiStore store("", true);
        EXPECT_EQ(store.root, dir / "pki");
        EXPECT_TRUE(fs::is_directory(dir / "pki/ApplCerts/rejected/certs"));
    }
    // The working directory belongs to the whole process, so it is put back before anything is
    // checked. The store must turn the relative text into an absolute path on construction;
    // resolving it later would give another folder.
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    PkiStore relative("rel/pki", true);
    fs::current_path(previous);
    EXPECT_EQ(relative.root, dir / "rel/pki");
    // The explicit length keeps the NUL. Passed on as a C string, the path would silently shrink
    // to "a".
    EXPECT_EQ(errorOf([&] { PkiStore(std::string("a\0b", 3), true); }), "PKI: invalid folder path");
}

TEST(PkiLayout, CheckingNeverCreates) {
    TempDir dir;
    fs::create_directory(dir / "empty");
    // With false the constructor only checks the layout. The message names the first folder found
    // missing, here the top one.
    EXPECT_EQ(errorOf([&] { PkiStore((dir / "empty").string(), false); }),
              "PKI: missing or invalid PKI directory: " + (dir / "empty/ApplCerts").string());
    EXPECT_FALSE(fs::exists(dir / "empty/ApplCerts"));

    // The temporary object is dropped at once; only the folders it made on disk matter for the
    // following steps.
    PkiStore((dir / "pki").string(), true);
    // Removing a single innermost folder shows that the check covers the whole layout and names
    // the exact path.
    fs::remove(dir / "pki/ApplCerts/issuer/crl");
    EXPECT_EQ(errorOf([&] { PkiStore((dir / "pki").string(), false); }),
              "PKI: missing or invalid PKI directory: " + (dir / "pki/ApplCerts/issuer/crl").string());
    fs::create_directory(dir / "pki/ApplCerts/issuer/crl");
    EXPECT_NO_THROW(PkiStore((dir / "pki").string(), false));
}

TEST(PkiLayout, LinksAndFilesInPlaceOfFoldersAreRefused) {
    TempDir dir;
    PkiStore((dir / "real").string(), true);
    fs::create_directory_symlink(dir / "real", dir / "link");
    // The link leads to a complete, valid store, so the refusal is about the link itself. Creating
    // and checking report it with different messages.
    EXPECT_EQ(errorOf([&] { PkiStore((dir / "link").string(), true); }),
              "PKI: expected a directory (not a file or link): " + (dir / "link").string());
    EXPECT_EQ(errorOf([&] { PkiStore((dir / "link").string(), false); }),
              "PKI: missing or invalid PKI directory: " + (dir / "link").string());

    // A link above the PKI folder is fine.
    fs::create_directory(dir / "parent");
    fs::create_directory_symlink(dir / "parent", dir / "parent-link");
    EXPECT_NO_THROW(PkiStore((dir / "parent-link/pki").string(), true));
    EXPECT_TRUE(fs::is_directory(dir / "parent/pki/ApplCerts/own/certs"));

    fs::create_directories(dir / "filed/ApplCerts");
    writeFile(dir / "filed/ApplCerts/trusted", "");
    // The obstacle lies inside the layout this time, and the message must name that path, not the
    // root.
    EXPECT_EQ(errorOf([&] { PkiStore((dir / "filed").string(), true); }),
              "PKI: expected a directory (not a file or link): " + (dir / "filed/ApplCerts/trusted").string());

    writeFile(dir / "blocker", "");
    // The obstacle is above the PKI root. The message names the blocking parent, not the folder
    // that was asked for, and the match leaves room for text around it.
    EXPECT_THAT(errorOf([&] { PkiStore((dir / "blocker/pki").string(), true); }),
                HasSubstr("PKI: expected a directory (not a file or link): " + (dir / "blocker").string()));
}

TEST(PkiLayout, KeyFolderOwnedBySomeoneElseIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    TempDir dir;
    PkiStore((dir / "pki").string(), true);
    // The test runs as root here, so changing the mode of a foreign folder would succeed. The
    // refusal must therefore come from the owner, not from a failed chmod.
    ASSERT_EQ(::chown((dir / "pki/ApplCerts/own/private").c_str(), 65534, 65534), 0);
    EXPECT_EQ(errorOf([&] { PkiStore((dir / "pki").string(), true); }),
              "PKI: cannot restrict access: " + (dir / "pki/ApplCerts/own/private").string());
}

TEST(PkiPublish, CreatesOnceAndNeverReplaces) {
    TempDir dir;
    PkiStore store((dir / "pki").string(), true);
    const fs::path target = store.root / "ApplCerts/trusted/certs/a.der";
    store.publishFiles(target, "content");
    EXPECT_EQ(readFile(target), "content");
    EXPECT_EQ(fileMode(target), 0600u);
    EXPECT_FALSE(hasPendingFolder(store.root));

    // The second call brings different contents, so an overwrite would be noticed. Callers must
    // pick a new name or remove the old file first.
    EXPECT_EQ(errorOf([&] { store.publishFiles(target, "other"); }),
              "PKI: cannot publish file (existing files are preserved): " + target.string());
    EXPECT_EQ(readFile(target), "content");
    EXPECT_FALSE(hasPendingFolder(store.root));

    // Publishing does not create the target's folder. This failure has the same message as an
    // existing file, so the text does not tell the two causes apart.
    const fs::path missingFolder = store.root / "ApplCerts/nowhere/x.der";
    EXPECT_EQ(errorOf([&] { store.publishFiles(missingFolder, "x"); }),
              "PKI: cannot publish file (existing files are preserved): " + missingFolder.string());
    EXPECT_FALSE(hasPendingFolder(store.root));
}

TEST(PkiReadFile, BoundsAndKinds) {
    TempDir dir;
    writeFile(dir / "empty", "");
    // The upper bound is inclusive: 4194304 bytes are read, one more is refused.
    writeFile(dir / "big", std::string(4194305, 'x'));
    writeFile(dir / "max", std::string(4194304, 'y'));
    writeFile(dir / "cert", "abc");
    // The link leads to a readable file with valid size and is refused all the same, so the kind
    // is judged on the link and not on its target.
    fs::create_symlink(dir / "cert", dir / "link");
    fs::create_directory(dir / "folder");
    // Opening a FIFO for reading normally waits for a writer. The kind must be settled without
    // such a wait, or the test would hang here.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    struct Case {
        std::string name, error;
    };
    for (const Case& c : std::vector<Case>{{"empty", "empty or oversized certificate/key file"},
                                           {"big", "empty or oversized certificate/key file"},
                                           {"link", "expected a regular file"},
                                           {"folder", "expected a regular file"},
                                           {"fifo", "expected a regular file"},
                                           {"missing", "expected a regular file"}}) {
        EXPECT_EQ(errorOf([&] { readCertificateFile(dir / c.name); }), "PKI: " + c.error + ": " + (dir / c.name).string());
    }
    EXPECT_EQ(readCertificateFile(dir / "max").size(), 4194304u);
    EXPECT_EQ(readCertificateFile(dir / "cert"), "abc");

    ::chmod((dir / "cert").c_str(), 0);
    // Root can read a file with mode 0, so the privilege has to go first. The file is still a
    // regular one, hence a message of its own.
    UnprivilegedFileAccess unprivileged;
    EXPECT_EQ(errorOf([&] { readCertificateFile(dir / "cert"); }), "PKI: cannot read file: " + (dir / "cert").string());
}

TEST(PkiIdentityLock, ExcludesOtherThreadsAndProcesses) {
    TempDir dir;
    PkiStore store((dir / "pki").string(), true);
    std::atomic<bool> secondHeld{false};
    // Declared outside the block so that it can be joined after the first lock is gone. Joining it
    // while that lock is held would wait forever.
    std::thread second;
    {
        IdentityLock first = store.lockIdentity();
        EXPECT_EQ(fileMode(store.root / ".identity.lock"), 0600u);
        second = std::thread([&] {
            // The thread uses a store of its own, so the exclusion must work between two
            // independent users within one process. POSIX locks owned by the process would not
            // give that.
            PkiStore other(store.root.string(), true);
            IdentityLock lock = other.lockIdentity();
            secondHeld = true;
        });
        // Another process must not get the lock either while this thread holds it.
        pid_t child = ::fork();
        if (child == 0) {
            // The file is opened anew on purpose: a descriptor inherited through fork shares the
            // parent's open file description, and its lock request would not conflict.
            int fd = ::open((store.root / ".identity.lock").c_str(), O_RDWR);
            // Zero-initialising matters, since open file description locks require l_pid to be 0.
            // The exit status is 0 only when the file opened and the lock was refused.
            struct flock probe {};
            probe.l_type = F_WRLCK;
            probe.l_whence = SEEK_SET;
            probe.l_len = 1;
            ::_exit(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &probe) != 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was free for another process";
        // The pause gives the second thread time to reach the lock. If it is slower than that, the
        // check still passes, so load on the machine cannot cause a false failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(secondHeld.load());
    }
    // The first lock was released at the end of the block, so the thread can now finish; if it had
    // stayed locked, the join would hang.
    second.join();
    EXPECT_TRUE(secondHeld.load());
    // The lock file stays behind and stays empty. A byte-range lock may cover bytes beyond the end
    // of a file, so it needs no contents.
    EXPECT_EQ(fs::file_size(store.root / ".identity.lock"), 0u);
}

TEST(PkiIdentityLock, ALinkInPlaceOfTheLockFileIsRefused) {
    TempDir dir;
    PkiStore store((dir / "pki").string(), true);
    writeFile(dir / "victim", "unchanged");
    // Following the link would open and lock a file outside the store, so locking has to fail and
    // leave that file untouched.
    fs::create_symlink(dir / "victim", store.root / ".identity.lock");
    EXPECT_EQ(errorOf([&] { store.lockIdentity(); }),
              "PKI: cannot lock identity: " + (store.root / ".identity.lock").string());
    EXPECT_EQ(readFile(dir / "victim"), "unchanged");
}
