// HTTP header values: base64 and the checks of header tokens and values.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace mcp {

class base64_error : public std::runtime_error {
public:
    base64_error() : std::runtime_error("invalid base64 character.") {}
};

enum class base64_alphabet { detect, standard, url_safe };
enum class base64_trailing { moderate, loose };

// Always padded with "=" to a multiple of four characters.
std::string base64_encode(const std::string &bytes, base64_alphabet alphabet = base64_alphabet::standard);

// Reads up to the first "="; after it, moderate accepts only further "=", loose ignores the rest.
std::string base64_decode(const std::string &text, base64_alphabet alphabet = base64_alphabet::standard,
                          base64_trailing trailing = base64_trailing::moderate);

// No space or tab at either end, and every byte a tab or printable ASCII. The empty text is plain.
bool is_plain_header_value(const std::string &text);

// A non-empty HTTP token: letters, digits and !#$%&'*+-.^_`|~.
bool is_header_token(const std::string &text);

// A header value either plain, or "=?base64?" + canonical standard Base64 + "?=". Nothing when neither.
std::optional<std::string> decode_header_value(const std::string &raw);

} // namespace mcp
