// The UTF-8 encoder, validator and repair.
#include "zenk/orvel/json/Utf8.hpp"

#include <cstring>

namespace zenk::orvel::json {

// Converts code points to UTF-8 and checks or repairs existing UTF-8 bytes. The encoder picks the
// shortest form, needs up to four bytes of room and returns 0 above 0x10FFFF without writing.
// Validation and repair both walk the text with utf8SequenceLength, so they agree on what is well
// formed.
std::uint32_t encodeUtf8(char *out, std::uint32_t codePoint) noexcept {
    if (codePoint <= 0x7F) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint <= 0x7FF) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint <= 0xFFFF) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    if (codePoint <= 0x10FFFF) {
        out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 4;
    }
    return 0;
}

// A code point above 0x10FFFF appends nothing.
void appendUtf8(std::string &out, std::uint32_t codePoint) {
    char bytes[4];
    out.append(bytes, encodeUtf8(bytes, codePoint));
}

// Returns the length of the well-formed sequence at i, or 0 if there is none. The caller must
// ensure i < length.
std::size_t utf8SequenceLength(const char *bytes, std::size_t i, std::size_t length) noexcept {
    const auto *text = reinterpret_cast<const unsigned char *>(bytes);
    const unsigned char c = text[i];
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // These tighter bounds refuse overlong forms after E0 and F0, surrogates after ED, and
        // values above 0x10FFFF after F4.
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below, which would otherwise run past the end.
    if (length - i < n) return 0;
    if (text[i + 1] < low || text[i + 1] > high) return 0;
    for (std::size_t k = 2; k < n; ++k) {
        if ((text[i + k] & 0xC0) != 0x80) return 0;
    }
    return n;
}

bool isValidUtf8(const char *text, std::size_t length) noexcept {
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < length;) {
        // ASCII eight bytes at a time.
        std::uint64_t word;
        if (length - i >= sizeof word) {
            // Copying avoids an unaligned read; the mask tests the top bit of each byte, so byte
            // order does not matter.
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                i += sizeof word;
                continue;
            }
        }
        const std::size_t n = utf8SequenceLength(text, i, length);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text.data(), i, text.size());
        if (n == 0) {
            repaired += "\xEF\xBF\xBD";
            // Advances one byte only, so a valid character right after a broken sequence survives:
            // E2 82 41 becomes two replacement characters and an A.
            ++i;
        } else {
            repaired.append(text.data() + i, n);
            i += n;
        }
    }
    return repaired;
}

} // namespace zenk::orvel::json
