// Small POSIX helpers shared by the configuration files and the PKI folder.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace zenk::orvel::posix {

// The folder part of a path: everything before the last run of "/" that follows the root; "/" for a file
// directly below the root; empty when the path has no "/".
std::string parentPath(const std::string &path);

// Creates the folder and every missing ancestor with the given mode; an existing folder is fine.
bool createDirectories(const std::string &path, mode_t mode);

// Writes every byte, retrying short writes and interruptions.
bool writeAll(int fd, std::string_view bytes);

// Flushes a folder's entries to disk; failures are ignored (some file systems refuse it).
void syncDirectory(const std::string &path);

// Bytes from the kernel's cryptographic random source.
bool randomBytes(void *out, size_t size);

} // namespace zenk::orvel::posix
