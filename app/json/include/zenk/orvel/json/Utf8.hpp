// UTF-8: the application's one encoder, validator and repair of byte texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zenk::orvel::json {

// Writes the UTF-8 form of a code point (1 to 4 bytes); 0 and nothing written above 0x10FFFF.
std::uint32_t encodeUtf8(char *out, std::uint32_t codePoint) noexcept;
// Appends the UTF-8 form of a code point; nothing above 0x10FFFF.
void appendUtf8(std::string &out, std::uint32_t codePoint);

// Length (1 to 4) of the well-formed UTF-8 sequence at text[i], or 0 when none starts there; i < length.
std::size_t utf8SequenceLength(const char *text, std::size_t i, std::size_t length) noexcept;
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF).
bool isValidUtf8(const char *text, std::size_t length) noexcept;
// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

} // namespace zenk::orvel::json
