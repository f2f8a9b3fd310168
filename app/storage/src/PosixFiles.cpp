// Small POSIX helpers shared by the configuration files and the PKI folder.
#include "PosixFiles.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::orvel::posix {

// Wraps a few system calls so that callers get a plain result in place of partial transfers and
// EINTR. createDirectories climbs with parentPath until it meets an existing folder and creates
// the rest on the way back. parentPath works on text alone: "a//b" gives "a", and "//a" gives "/".
std::string parentPath(const std::string &path) {
    size_t end = path.find_last_of('/');
    if (end == std::string::npos) return {};
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "/";
    return path.substr(0, end);
}

bool createDirectories(const std::string &path, mode_t mode) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    // Other errors, such as a denied search or a file in the middle of the path, cannot be cured
    // by creating folders.
    if (errno != ENOENT) return false;
    std::string parent = parentPath(path);
    // Stops at "/", whose parent is itself, and at a relative name without a slash, whose parent
    // is empty.
    if (!parent.empty() && parent != path && !createDirectories(parent, mode)) return false;
    if (::mkdir(path.c_str(), mode) == 0) return true;
    // Another creator may have won the race; what counts is that a folder is there now.
    return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool writeAll(int fd, std::string_view bytes) {
    const char *data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Zero bytes written would repeat forever, so it counts as a failure.
        if (n == 0) return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void syncDirectory(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

bool randomBytes(void *out, size_t size) {
    auto *bytes = static_cast<unsigned char *>(out);
    while (size > 0) {
        // May deliver fewer bytes than asked for, so the loop continues behind those received.
        // After a failure the buffer may be partly filled.
        ssize_t n = ::getrandom(bytes, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace zenk::orvel::posix
