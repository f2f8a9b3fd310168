// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), strict when decoding.
#pragma once

#include <cstddef>
#include <string>

namespace zenk::orvel {

std::string base64Encode(const void *data, std::size_t length);
std::string base64Encode(const std::string &data);

// False for a length that is not a multiple of 4 (out unchanged), a byte outside the alphabet or
// misplaced padding (out keeps the groups decoded before the failing one).
bool base64Decode(const std::string &input, std::string &out);

} // namespace zenk::orvel
