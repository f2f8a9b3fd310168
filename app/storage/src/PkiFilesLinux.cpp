// The PKI folder on POSIX file systems: private modes, the identity lock, staged publishing, bounded reads.

#include "zenk/orvel/storage/PkiStore.hpp"

#include "zenk/orvel/storage/Paths.hpp"
#include "PosixFiles.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zenk::orvel {

namespace {

// Builds or checks the folder tree that holds certificates and keys, and does the file work inside
// it. The constructor settles the root and runs ensureLayout, which either creates missing folders
// or insists that they exist. lockIdentity hands out a lock tied to an open descriptor,
// publishFiles adds a file without replacing one, and readCertificateFile returns the bytes of one
// regular file within a size limit. pkiError turns a failed check into an exception that names the
// path.
constexpr uintmax_t kMaxFileSize = 4194304;

const char *const kLeaves[] = {"own/certs",    "own/private", "trusted/certs", "trusted/crl",
                               "issuer/certs", "issuer/crl",  "rejected/certs"};

// Takes the text before the first slash, so "own/certs" yields the "own" folder below applCerts.
fs::path leafParent(const fs::path &applCerts, const std::string &leaf) {
    return applCerts / leaf.substr(0, leaf.find('/'));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it; the destructor then sees -1 and
    // leaves it open.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace

void pkiError(const fs::path &path, const std::string &text) {
    throw std::runtime_error("PKI: " + text + ": " + path.string());
}

std::string defaultPkiFolder() { return joinPath(configDirectory(), "pki"); }

// Works from the top down by recursion: missing parents are created first, each with mode 0700. A
// folder that already exists is accepted with its present mode.
void ensurePrivateDirectory(const fs::path &path) {
    // symlink_status looks at the entry itself, so a link is refused even when it points to a
    // directory.
    fs::file_status status = fs::symlink_status(path);
    if (status.type() == fs::file_type::directory) return;
    if (status.type() != fs::file_type::not_found) pkiError(path, "expected a directory (not a file or link)");

    fs::path parent = path.parent_path();
    // The parent is checked with links followed, so a linked parent folder is accepted. The test
    // parent != path ends the recursion at the root, which is its own parent.
    if (!parent.empty() && parent != path && fs::status(parent).type() != fs::file_type::directory) {
        ensurePrivateDirectory(parent);
    }
    if (::mkdir(path.c_str(), 0700) == 0) {
        // The creation mode went through the umask; make sure the owner keeps full access and nobody else has any.
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            (void)::fchmod(fd, 0700);
            ::close(fd);
        }
    } else if (errno != EEXIST) {
        pkiError(path, "cannot create directory");
    }
    // After EEXIST the entry was made by someone else between the first check and mkdir, so its
    // type has to be checked again.
    if (fs::symlink_status(path).type() != fs::file_type::directory) pkiError(path, "expected a directory");
}

// Checks and changes the mode through one descriptor, so both steps concern the same object even
// if the path is renamed meanwhile. The entry must belong to the effective user.
void restrictAccess(const fs::path &path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; the type check below then refuses it.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid()) {
        pkiError(path, "cannot restrict access");
    }
    mode_t mode = 0;
    if (S_ISDIR(info.st_mode)) {
        mode = 0700;
    } else if (S_ISREG(info.st_mode)) {
        mode = 0600;
    } else {
        pkiError(path, "cannot restrict access");
    }
    // The mask 07777 includes the setuid, setgid and sticky bits, so a directory with mode 02700
    // is also set back to 0700.
    if ((info.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0) pkiError(path, "cannot restrict access");
}

PkiStore::PkiStore(const std::string &folder, bool createMissingLayout) {
    root = fs::absolute(fs::path(folder.empty() ? defaultPkiFolder() : folder));
    createMissing = createMissingLayout;
    if (!folder.empty() && folder.find('\0') != std::string::npos) {
        throw std::runtime_error("PKI: invalid folder path");
    }
    ensureLayout();
}

// With createMissing the folders are made as needed; otherwise the first one that is missing or is
// a link raises an error and nothing is changed.
void PkiStore::ensureLayout() const {
    const fs::path applCerts = root / "ApplCerts";
    if (createMissing) {
        ensurePrivateDirectory(root);
        ensurePrivateDirectory(applCerts);
        for (const char *leaf : kLeaves) {
            // The group folder comes before its leaf; for the second leaf of a group, such as
            // "own/private", this call finds it present and returns.
            ensurePrivateDirectory(leafParent(applCerts, leaf));
            ensurePrivateDirectory(applCerts / leaf);
        }
        // An existing folder keeps its mode in ensurePrivateDirectory, so the private-key folder
        // is tightened explicitly.
        restrictAccess(applCerts / "own/private");
        return;
    }
    auto isDirectory = [](const fs::path &path) { return fs::symlink_status(path).type() == fs::file_type::directory; };
    if (!isDirectory(root)) pkiError(root, "missing or invalid PKI directory");
    if (!isDirectory(applCerts)) pkiError(applCerts, "missing or invalid PKI directory");
    for (const char *leaf : kLeaves) {
        const fs::path leafPath = applCerts / leaf;
        if (!isDirectory(leafParent(applCerts, leaf)) || !isDirectory(leafPath)) {
            pkiError(leafPath, "missing or invalid PKI directory");
        }
    }
}

// Drops the lock held so far before taking over the other one; the source is left with -1, so its
// destructor does nothing.
IdentityLock &IdentityLock::operator=(IdentityLock &&other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

IdentityLock::~IdentityLock() { release(); }

void IdentityLock::release() {
    if (fd_ < 0) return;
    // Open file description locks require l_pid to be 0, which the empty initializer provides.
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    unlock.l_start = 0;
    unlock.l_len = 1;
    (void)::fcntl(fd_, F_OFD_SETLK, &unlock);
    ::close(fd_);
    fd_ = -1;
}

// Waits until the lock is free. The lock belongs to the open file description, so a second call in
// the same process also waits until the first IdentityLock is released.
IdentityLock PkiStore::lockIdentity() const {
    const fs::path lockPath = root / ".identity.lock";
    // O_NOFOLLOW: a link in place of the lock file is refused, its target never opened.
    FileDescriptor fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == ELOOP) pkiError(lockPath, "cannot lock identity");
        pkiError(lockPath, "cannot open identity lock");
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) pkiError(lockPath, "cannot lock identity");

    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // One byte at offset 0 is enough, and it can be locked even while the file is empty.
    lock.l_len = 1;
    // A signal can interrupt the wait with EINTR; only then is it tried again.
    while (::fcntl(fd.get(), F_OFD_SETLKW, &lock) != 0) {
        if (errno != EINTR) pkiError(lockPath, "cannot lock identity");
    }
    return IdentityLock(fd.release());
}

// Writes the bytes in a private staging folder first, so the target name appears only once the
// content is complete.
void PkiStore::publishFiles(const fs::path &target, const std::string &bytes) const {
    std::random_device random;
    const uint32_t number = static_cast<uint32_t>(random());
    // Staging below root normally shares a file system with the target, which both rename and link
    // need. If the random name is already taken, mkdir fails and the call throws.
    const fs::path staging = root / (".pending-" + std::to_string(number));
    if (::mkdir(staging.c_str(), 0700) != 0) pkiError(staging, "cannot create staging directory");

    struct StagingGuard {
        const fs::path &path;
        // Runs on success and on exceptions alike; after the hard-link route it also removes the
        // second name, "material".
        ~StagingGuard() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } guard{staging};

    const fs::path material = staging / "material";
    if (!writeFileAtomically(material.string(), bytes)) pkiError(target, "cannot write file");

    // Never replace: RENAME_NOREPLACE, or a hard link where the file system lacks it (link fails on EEXIST too).
    if (::renameat2(AT_FDCWD, material.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if ((errno != EINVAL && errno != ENOSYS) || ::link(material.c_str(), target.c_str()) != 0) {
            pkiError(target, "cannot publish file (existing files are preserved)");
        }
    }
    // The new name lives in the target's folder, so that folder is flushed as well.
    posix::syncDirectory(target.parent_path().string());
}

// Returns exactly the bytes of a file between 1 byte and 4 MiB, or throws.
std::string readCertificateFile(const fs::path &path) {
    if (path.native().find('\0') != std::string::npos) pkiError(path, "invalid file path");
    if (fs::symlink_status(path).type() != fs::file_type::regular) pkiError(path, "expected a regular file");
    const uintmax_t size = fs::file_size(path);
    if (size < 1 || size > kMaxFileSize) pkiError(path, "empty or oversized certificate/key file");

    // The path may have changed since the checks above, so links are refused again and the type is
    // checked on the opened file.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) pkiError(path, "cannot read file");
    if (!S_ISREG(info.st_mode)) pkiError(path, "expected a regular file");

    std::string bytes(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 means the file became shorter than the measured size, which counts as a
        // failure like a read error.
        if (n <= 0) pkiError(path, "cannot read file");
        done += static_cast<size_t>(n);
    }
    // One more read must report the end of the file; a file that grew after it was measured is
    // refused instead of being returned cut off.
    char extra = 0;
    ssize_t n;
    do {
        n = ::read(fd.get(), &extra, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 0) pkiError(path, "cannot read file");
    return bytes;
}

} // namespace zenk::orvel
