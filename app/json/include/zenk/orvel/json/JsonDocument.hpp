// The application's read-only JSON reader: a Document owns a text and its tokens, a Value is a
// cheap view of one token. Nothing is converted until an accessor asks, and no accessor throws on
// bad input: a missing or unreadable value answers "absent".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zenk/orvel/json/JsonTokenizer.hpp"
#include "zenk/orvel/json/Utf8.hpp"

namespace zenk::orvel::json {

class Document;

class Value {
public:
    Value() = default;
    Value(const Document *document, std::uint32_t index) : document_(document), index_(index) {}

    const Document *document() const { return document_; }
    std::uint32_t index() const { return index_; }

    const Token *token() const;
    bool exists() const { return token() != nullptr; }
    bool isObject() const;
    bool isArray() const;

    // The value of the first member whose key, as written (escapes not decoded), equals name.
    Value member(const char *name) const;
    std::vector<Value> elements() const;

    bool getString(std::string &out) const;
    bool getBool(bool &out) const;
    bool getNumber(double &out) const;
    // Decimal or 0x-hexadecimal digits only: a sign, a fraction or an exponent refuses the value.
    bool getUnsigned(std::uint64_t &out) const;

    // The token's bytes as written: string content without quotes, containers with brackets.
    std::string rawText() const;
    // JSON text for re-emission: strings re-quoted, everything else as written, "null" if missing.
    std::string toJsonText() const;
    // The object's text with the member set to rawJson (inserted unchecked); rawText for a non-object.
    std::string withMember(const char *name, const std::string &rawJson) const;

private:
    const Document *document_ = nullptr;
    std::uint32_t index_ = 0;
};

class Document {
public:
    explicit Document(std::string text);
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;

    bool isValid() const { return result_.status == TokenizeStatus::none && result_.tokenCount > 0; }
    Value root() const { return isValid() ? Value(this, 0) : Value(); }

    const std::string &text() const { return text_; }
    const TokenizeResult &result() const { return result_; }

private:
    std::string text_;
    std::vector<Token> tokens_;
    TokenizeResult result_;
};

// The text as a double-quoted JSON string literal; bytes from 0x7F up pass unchanged.
std::string quote(const std::string &text);
void appendQuoted(std::string &out, const char *text, std::size_t length);

// appendQuoted after replacing every byte that is not part of a well-formed UTF-8 sequence with
// U+FFFD: for texts from servers, files or paths, so the message stays valid UTF-8.
void appendQuotedUtf8(std::string &out, const char *text, std::size_t length);

} // namespace zenk::orvel::json
