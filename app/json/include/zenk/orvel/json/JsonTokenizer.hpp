// JSON5 tokenizer: one pass over a text into a caller-owned array of flat token records, without
// allocating. Accepts JSON plus comments ("//", "/* */", "#"), single-quoted strings, unquoted keys,
// trailing commas, bare words (Infinity, NaN, hexadecimal) and a top-level object without braces.
#pragma once

#include <cstdint>

namespace zenk::orvel::json {

enum class TokenType : std::uint32_t {
    object = 0,
    array = 1,
    number = 2, // any bare word; whether it is a number is decided when it is read
    string = 3, // quoted string content, or an unquoted key
    boolean = 4,
    null = 5,
};

enum class TokenizeStatus : std::uint32_t {
    none = 0,
    invalid = 1,
    incomplete = 2,
    overflow = 3, // more tokens needed than the array holds; tokenCount says how many
    notFound = 4,
};

struct Token {
    TokenType type;
    std::uint32_t start;  // first byte (opening bracket, first content byte of a string)
    std::uint32_t end;    // last byte (closing bracket, last content byte; start - 1 for "")
    std::uint32_t size;   // containers: direct children (object members count twice); else byte length
    std::uint32_t parent; // enclosing container; 0 at the top level
};
static_assert(sizeof(Token) == 20, "a token is five 32-bit fields");

struct TokenizeResult {
    TokenizeStatus status = TokenizeStatus::none;
    std::uint32_t position = 0;    // where scanning stopped; the length after a full pass
    std::uint32_t tokenCount = 0;  // tokens written, or on overflow the tokens needed
    const Token *tokens = nullptr; // set only when status is none
    const char *text = nullptr;    // set only when status is none
};

struct TokenizeOptions {
    bool stopEarly = false; // finish after the first complete top-level value
};

// Tokenizes text[0, length) into tokens[0, capacity). Never throws, never allocates.
TokenizeResult tokenize(const char *text, std::uint32_t length, Token *tokens, std::uint32_t capacity,
                        const TokenizeOptions *options = nullptr) noexcept;

// Moves index to the first token after the given token and everything inside it.
void skipToken(const TokenizeResult &result, std::uint32_t &index) noexcept;

// Token readers: none on success, invalid for a token of the wrong type or that does not read.
TokenizeStatus tokenBool(const TokenizeResult &result, std::uint32_t index, bool &out) noexcept;
TokenizeStatus tokenDouble(const TokenizeResult &result, std::uint32_t index, double &out) noexcept;
TokenizeStatus tokenUInt64(const TokenizeResult &result, std::uint32_t index, std::uint64_t &out) noexcept;
TokenizeStatus tokenInt64(const TokenizeResult &result, std::uint32_t index, std::int64_t &out) noexcept;
// Decodes a string token into out, which must hold at least size + 1 bytes; NUL-terminated.
TokenizeStatus tokenString(const TokenizeResult &result, std::uint32_t index, char *out,
                           std::uint32_t *length = nullptr) noexcept;

// index names an object on entry; on success it names the value of the member whose raw key
// text equals key.
TokenizeStatus findKey(const TokenizeResult &result, std::uint32_t &index, const char *key) noexcept;

// Reads exactly four hexadecimal digits.
TokenizeStatus parseHex4(const char *text, std::uint16_t &out) noexcept;

} // namespace zenk::orvel::json
