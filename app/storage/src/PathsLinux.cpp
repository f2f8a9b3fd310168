// The configuration folder and files on Linux (XDG folders, overrides, safe writes).
#include "zenk/orvel/storage/Paths.hpp"

#include "PosixFiles.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zenk::orvel {

namespace {

constexpr const char *kVendorFolder = "Zenk Zedazoveze";
constexpr const char *kProductFolder = "ZenkOrvel";
// Links followed from a target before the write gives up, as the kernel's own limit for a path.
constexpr int kMaxLinkHops = 40;

// HOME counts only when it is an absolute path; otherwise the password database entry of the
// effective user decides. Empty when neither gives an absolute folder.
std::string homeDirectory() {
    std::string home = readEnvironmentVariable("HOME");
    if (isAbsolutePath(home)) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, and the fixed size is used then. The
    // strings of the entry lie in this buffer, so the folder is returned as a copy.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, which only the null result shows.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && isAbsolutePath(found->pw_dir)) {
        return found->pw_dir;
    }
    return {};
}

} // namespace

std::string readEnvironmentVariable(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Adds a slash only where one is missing: "/a" and "b" give "/a/b", and so do "/a/" and "b". An
// empty left side returns the right side alone, without a leading slash.
std::string joinPath(std::string_view left, std::string_view right) {
    if (left.empty()) return std::string(right);
    std::string joined(left);
    if (joined.back() != '/') joined.push_back('/');
    joined.append(right);
    return joined;
}

std::string appDataDirectory() {
    std::string xdg = readEnvironmentVariable("XDG_CONFIG_HOME");
    if (isAbsolutePath(xdg)) return xdg;
    std::string home = homeDirectory();
    if (home.empty()) return {};
    return joinPath(home, ".config");
}

// An absolute override is used as it is, without the vendor and product folders. With no home
// folder either, the result is relative to the working directory.
std::string configDirectory() {
    std::string configured = readEnvironmentVariable("ZENK_ORVEL_CONFIG_DIR");
    if (isAbsolutePath(configured)) return configured;
    std::string base = appDataDirectory();
    if (base.empty()) base = ".config";
    return joinPath(joinPath(base, kVendorFolder), kProductFolder);
}

std::string settingsFilePath() { return joinPath(configDirectory(), "settings.json"); }

std::string connectionsFilePath() { return joinPath(configDirectory(), "connections.json"); }

// A configured folder switches the legacy file off: the empty path makes ConnectionProfileStore
// skip the takeover.
std::string legacyProfilesPath() {
    if (!readEnvironmentVariable("ZENK_ORVEL_CONFIG_DIR").empty()) return {};
    std::string root = appDataDirectory();
    if (root.empty()) root = ".config";
    return joinPath(joinPath(joinPath(root, kVendorFolder), "Zenk Tavik"), "connection-profiles.json");
}

// stat follows links, so a dangling link is NotFound. Other errors, such as a folder without
// access, give Failed, so that the profile store does not mistake an unreadable file for a missing
// one.
FileExistence fileExists(const std::string &path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISREG(info.st_mode) ? FileExistence::RegularFile : FileExistence::Other;
    }
    if (errno == ENOENT || errno == ENOTDIR) return FileExistence::NotFound;
    return FileExistence::Failed;
}

namespace {

// The file that a path names once the links in its last element are followed (the target of a dangling link
// included): writing there keeps the user's links in place. False for a link loop or an unreadable link.
bool followLinks(const std::string &path, std::string &out) {
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno != ENOENT) return false;
            out = std::move(current);
            return true;
        }
        if (!S_ISLNK(info.st_mode)) {
            out = std::move(current);
            return true;
        }
        // readlink cuts a long target without telling, so one spare byte is kept. A 12-character
        // target gets 13 bytes and passes; a result that fills the buffer may be cut and is
        // refused.
        std::vector<char> buffer(static_cast<size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return false;
        std::string link(buffer.data(), static_cast<size_t>(length));
        // A relative target counts from the folder of the link, not from the working directory: a
        // link /a/b to "c" names /a/c.
        if (link.front() != '/') {
            const std::string parent = posix::parentPath(current);
            if (!parent.empty()) link = (parent == "/" ? parent : parent + "/") + link;
        }
        current = std::move(link);
    }
    return false;
}

} // namespace

// Writes a temporary file beside the target and renames it over the target, so a reader sees
// either the old or the new contents. Both lie in one folder because rename cannot cross file
// systems.
bool writeFileAtomically(const std::string &requested, std::string_view contents) {
    if (requested.empty()) return true;
    if (requested.find('\0') != std::string::npos) return false;
    std::string target;
    if (!followLinks(requested, target)) return false;

    std::string parent = posix::parentPath(target);
    if (!parent.empty() && !posix::createDirectories(parent, 0700)) return false;

    uint32_t random = 0;
    if (!posix::randomBytes(&random, sizeof random)) return false;
    const std::string temporary = target + ".tmp-" + std::to_string(random);

    // O_EXCL makes the open fail if the name is already taken, and mode 0600 keeps the file to its
    // owner.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    bool written = posix::writeAll(fd, contents) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write; its own error also counts as a
    // failure.
    written = (::close(fd) == 0) && written;
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0) {
        // The rename is durable only once the folder itself is on disk.
        posix::syncDirectory(parent.empty() ? std::string(".") : parent);
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

} // namespace zenk::orvel
