// Base64 encoding and strict decoding for the bridge messages.
#include "zenk/orvel/json/Base64.hpp"

#include <array>
#include <cstdint>

namespace zenk::orvel {

namespace {

// Converts bytes to Base64 text and back, three bytes to four characters at a time. Both
// directions use this alphabet: the encoder indexes it with six-bit values, and the decoder uses a
// reverse table built from it once. Decoding checks each group before writing its bytes and stops
// at the first bad one.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Both markers are negative, so they cannot collide with the values 0 to 63.
constexpr std::int8_t kPadding = -2;
constexpr std::int8_t kInvalid = -1;

const std::array<std::int8_t, 256> &decodingTable() {
    static const std::array<std::int8_t, 256> table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(kInvalid);
        // char may be signed, so it is cast before it serves as an index.
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
        t[static_cast<unsigned char>('=')] = kPadding;
        return t;
    }();
    return table;
}

} // namespace

std::string base64Encode(const void *data, std::size_t length) {
    const auto *in = static_cast<const unsigned char *>(data);
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and 0 bytes give
    // none.
    out.resize((length + 2) / 3 * 4);
    std::size_t o = 0;
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // "Man" becomes 0x4D616E, which splits into 19, 22, 5 and 46, written as "TWFu".
        const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = kAlphabet[(v >> 6) & 0x3F];
        out[o++] = kAlphabet[v & 0x3F];
    }
    // One or two bytes are left. "M" alone gives 19 and 16, then two padding characters: "TQ==".
    // Two bytes fill three characters and need one "=".
    if (i < length) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (i + 1 < length) v |= std::uint32_t{in[i + 1]} << 8;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = i + 1 < length ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out[o++] = '=';
    }
    return out;
}

std::string base64Encode(const std::string &data) { return base64Encode(data.data(), data.size()); }

bool base64Decode(const std::string &input, std::string &out) {
    // An empty input passes this test, skips the loop and succeeds with an empty output.
    if (input.size() % 4 != 0) return false;
    const auto &table = decodingTable();
    out.clear();
    out.reserve(input.size() / 4 * 3);
    for (std::size_t group = 0; group < input.size(); group += 4) {
        std::uint32_t bits = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::int8_t v = table[static_cast<unsigned char>(input[group + k])];
            if (v == kPadding) {
                ++padding;
                continue;
            }
            // Once a "=" was seen, only more of them may follow in the group, so "TQ=u" is
            // refused.
            if (v == kInvalid || padding > 0) return false;
            // The four characters land at shifts 18, 12, 6 and 0, the reverse of the encoder's
            // split.
            bits |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
        }
        // A group needs at least two characters to hold one byte, and padding may stand only in
        // the last group.
        if (padding > 2 || (padding > 0 && group + 4 != input.size())) return false;
        out.push_back(static_cast<char>(bits >> 16));
        // Each "=" stands for one byte less: "TQ==" writes one byte, "TWE=" two.
        if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return true;
}

} // namespace zenk::orvel
