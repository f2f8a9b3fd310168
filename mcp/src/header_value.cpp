// base64 and the HTTP header token and value checks.
#include "mcp/header_value.hpp"

#include <array>
#include <exception>

namespace mcp {

namespace {

// Converts bytes to and from base64 and checks which strings can stand as HTTP header tokens or
// values. decode_header_value joins the parts: a value inside the base64 marker is decoded and
// encoded again for comparison, and other text must pass is_plain_header_value. Malformed base64
// leaves base64_decode as a base64_error, which decode_header_value turns into an empty optional.
const char standard_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char url_safe_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

} // namespace

std::string base64_encode(const std::string &bytes, base64_alphabet alphabet) {
    // Everything but url_safe, detect included, encodes with the standard digits; padding is
    // written for both alphabets.
    const char *digits = alphabet == base64_alphabet::url_safe ? url_safe_digits : standard_digits;
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3) + 1);
    std::size_t i = 0;
    // Where char is signed, a byte from 0x80 up would sign-extend without the unsigned char cast
    // and spoil the neighbouring digits.
    const auto at = [&](std::size_t k) { return static_cast<unsigned int>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46 and so "TWFu".
        const unsigned int v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += digits[(v >> 18) & 0x3F];
        out += digits[(v >> 12) & 0x3F];
        out += digits[(v >> 6) & 0x3F];
        out += digits[v & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    // A lone "M" becomes 0x4D0000, whose top indexes 19 and 16 give "TQ==".
    if (rest == 1) {
        const unsigned int v = at(i) << 16;
        out += digits[(v >> 18) & 0x3F];
        out += digits[(v >> 12) & 0x3F];
        out += "==";
    } else if (rest == 2) {
        const unsigned int v = (at(i) << 16) | (at(i + 1) << 8);
        out += digits[(v >> 18) & 0x3F];
        out += digits[(v >> 12) & 0x3F];
        out += digits[(v >> 6) & 0x3F];
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string &text, base64_alphabet alphabet, base64_trailing trailing) {
    std::string out;
    out.reserve((text.size() / 4 + (text.size() % 4 != 0 ? 1 : 0)) * 3);
    unsigned int bits = 0;
    int bit_count = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            break;
        }
        unsigned int value = 0;
        if (c >= 'A' && c <= 'Z') {
            value = static_cast<unsigned int>(c - 'A');
        } else if (c >= 'a' && c <= 'z') {
            value = static_cast<unsigned int>(c - 'a') + 26;
        } else if (c >= '0' && c <= '9') {
            value = static_cast<unsigned int>(c - '0') + 52;
        } else if (c == '+' || c == '/' || c == '-' || c == '_') {
            const bool standard_char = c == '+' || c == '/';
            // The first special character fixes the alphabet for the rest of the text, so a later
            // one from the other alphabet throws.
            if (alphabet == base64_alphabet::detect) {
                alphabet = standard_char ? base64_alphabet::standard : base64_alphabet::url_safe;
            }
            if ((alphabet == base64_alphabet::standard) != standard_char) {
                throw base64_error();
            }
            value = (c == '+' || c == '-') ? 62 : 63;
        } else {
            throw base64_error();
        }
        bits = (bits << 6) | value;
        bit_count += 6;
        // Only the low bit_count bits are still pending; older ones are masked off or shifted out.
        // "TQ" collects 12 bits, emits 0x4D and silently drops the last four.
        if (bit_count >= 8) {
            bit_count -= 8;
            out += static_cast<char>((bits >> bit_count) & 0xFF);
        }
    }
    // Under moderate, only more '=' may follow the first one, though their number is not checked;
    // otherwise the remainder is ignored.
    if (i < text.size() && trailing == base64_trailing::moderate) {
        for (; i < text.size(); ++i) {
            if (text[i] != '=') {
                throw base64_error();
            }
        }
    }
    return out;
}

bool is_plain_header_value(const std::string &text) {
    if (text.empty()) {
        return true;
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (blank(text.front()) || blank(text.back())) {
        return false;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Tabs pass inside the text, while other control characters, DEL and bytes from 0x80 up
        // fail.
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
            return false;
        }
    }
    return true;
}

bool is_header_token(const std::string &text) {
    // The table is built on the first call, and C++ makes that initialization thread-safe.
    static const std::array<bool, 256> token_bytes = [] {
        std::array<bool, 256> table{};
        for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
        for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
        for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
        for (const char c : std::string("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
        return table;
    }();
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!token_bytes[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> decode_header_value(const std::string &raw) {
    static const std::string prefix = "=?base64?";
    static const std::string suffix = "?=";
    if (raw.compare(0, prefix.size(), prefix) == 0) {
        // The length test stops prefix and suffix from sharing a '?': "=?base64?=" has 10
        // characters, but both markers need 11.
        if (raw.size() < prefix.size() + suffix.size() ||
            raw.compare(raw.size() - suffix.size(), suffix.size(), suffix) != 0) {
            return std::nullopt;
        }
        const std::string payload = raw.substr(prefix.size(), raw.size() - prefix.size() - suffix.size());
        try {
            std::string decoded = base64_decode(payload, base64_alphabet::standard, base64_trailing::moderate);
            // Only the canonical spelling is accepted: "TR==" also decodes to "M", but that
            // encodes to "TQ==", so it is refused, as is missing padding.
            if (base64_encode(decoded, base64_alphabet::standard) != payload) {
                return std::nullopt;
            }
            return decoded;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }
    if (is_plain_header_value(raw)) {
        return raw;
    }
    return std::nullopt;
}

} // namespace mcp
