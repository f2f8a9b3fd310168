// Reading whole text files with a size bound.
#pragma once

#include <string>

namespace zenk::orvel {

// Reads a regular file of at most maxSize bytes whole; false when it cannot be opened or read, when it is larger
// than maxSize, or when it is not a regular file.
bool readWholeFile(const std::string &path, size_t maxSize, std::string &out);

} // namespace zenk::orvel
