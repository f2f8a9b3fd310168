// Reading whole text files with a size bound.
#include "TextFiles.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zenk::orvel {

bool readWholeFile(const std::string &path, size_t maxSize, std::string &out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    std::string text;
    char chunk[16384];
    while (ok) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (text.size() + static_cast<size_t>(n) > maxSize)
            ok = false;
        else
            text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (ok) out = std::move(text);
    return ok;
}

} // namespace zenk::orvel
