// JsonDocument: a JSON text with its token records, for reading members and editing the text in place.
#include "zenk/orvel/json/JsonDocument.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace zenk::orvel::json {

namespace {

// Holds a JSON text with its flat token array and answers questions about it by walking token
// indexes. The constructor tokenizes once; after that each Value looks up its token through
// token(), which yields null for anything invalid, so lookups can be chained without checks
// between them. Tokens lie in text order with a container before its contents, and skipToken is
// what steps over nested ones. Editing leaves the document alone: withMember cuts the object's
// text out by token offsets and returns a changed copy.
constexpr std::uint32_t kFirstCapacity = 128;

// Whether the last member of a non-empty object is followed by a trailing comma (white space and
// comments aside), so that a member appended after it needs no comma of its own.
bool endsWithComma(const Document &document, std::uint32_t objectIndex) {
    const TokenizeResult &result = document.result();
    const Token &object = result.tokens[objectIndex];
    std::uint32_t i = objectIndex + 1;
    std::uint32_t lastValue = i + 1;
    // The size counts keys and values, so {"a":1,"b":2} has size 4 and takes two rounds, ending
    // with lastValue on the token of 2.
    for (std::uint32_t m = 0; m < object.size / 2 && i + 1 < result.tokenCount; ++m) {
        lastValue = i + 1;
        i = lastValue;
        skipToken(result, i);
    }
    const Token &value = result.tokens[lastValue];
    const std::string &text = document.text();
    // A string token ends at its last content byte, so the closing quote has to be stepped over as
    // well.
    std::size_t p = static_cast<std::size_t>(value.end) + 1 + (value.type == TokenType::string ? 1 : 0);
    const std::size_t end = object.end; // the closing brace, or the last byte of a brace-less object
    while (p <= end && p < text.size()) {
        const char c = text[p];
        if (c == ',') return true;
        if (c == '#' || (c == '/' && p + 1 < text.size() && text[p + 1] == '/')) {
            // A comma inside a comment must not count, so the scan resumes after the line break.
            p = text.find('\n', p);
            if (p == std::string::npos) return false;
        } else if (c == '/' && p + 1 < text.size() && text[p + 1] == '*') {
            p = text.find("*/", p + 2);
            if (p == std::string::npos) return false;
            p += 2;
            continue;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
        ++p;
    }
    return false;
}

} // namespace

Document::Document(std::string text) : text_(std::move(text)) {
    // Token offsets have 32 bits. A longer text keeps the default result with zero tokens, which
    // isValid() reports as invalid.
    if (text_.size() > std::numeric_limits<std::uint32_t>::max()) return;
    const auto length = static_cast<std::uint32_t>(text_.size());
    tokens_.resize(kFirstCapacity);
    result_ = tokenize(text_.data(), length, tokens_.data(), kFirstCapacity);
    // Most of the cost is avoided for short texts: a second pass runs only when the first array
    // was too small, and the first pass has already counted the records needed.
    if (result_.status == TokenizeStatus::overflow) {
        const std::uint32_t needed = result_.tokenCount;
        // Exactly as many records as the text needs; this second pass is final.
        std::vector<Token>().swap(tokens_);
        tokens_.resize(needed);
        // The result points into tokens_, so the vector must not be resized after this.
        result_ = tokenize(text_.data(), length, tokens_.data(), needed);
    }
}

// The pointer belongs to the document and is good only while that lives. A default Value, an
// invalid document and an index past the last token all give null.
const Token *Value::token() const {
    if (document_ == nullptr || !document_->isValid()) return nullptr;
    const TokenizeResult &result = document_->result();
    if (index_ >= result.tokenCount) return nullptr;
    return &result.tokens[index_];
}

bool Value::isObject() const {
    const Token *t = token();
    return t != nullptr && t->type == TokenType::object;
}

bool Value::isArray() const {
    const Token *t = token();
    return t != nullptr && t->type == TokenType::array;
}

Value Value::member(const char *name) const {
    const Token *object = token();
    if (object == nullptr || name == nullptr || object->type != TokenType::object) return {};
    const TokenizeResult &result = document_->result();
    const std::size_t nameLength = std::strlen(name);
    std::uint32_t i = index_ + 1;
    // Keys and values are counted separately, so half the size is the number of members.
    const std::uint32_t members = object->size / 2;
    for (std::uint32_t m = 0; m < members && i < result.tokenCount; ++m) {
        const Token &key = result.tokens[i];
        if (key.type != TokenType::string) break;
        // Comparing lengths first keeps "a" from matching "ab" and bounds the memcmp. With
        // duplicate keys the first one wins.
        if (key.size == nameLength && std::memcmp(result.text + key.start, name, nameLength) == 0)
            return Value(document_, i + 1);
        ++i;
        if (i >= result.tokenCount) break;
        // The index is on the value now, and skipping takes its contents along: in
        // {"a":[1,2],"b":3} it moves from token 2 to token 5, the key "b".
        skipToken(result, i);
    }
    return {};
}

std::vector<Value> Value::elements() const {
    std::vector<Value> out;
    const Token *array = token();
    if (array == nullptr || array->type != TokenType::array) return out;
    const TokenizeResult &result = document_->result();
    out.reserve(array->size);
    std::uint32_t i = index_ + 1;
    // Only direct children are collected: [1,[2,3],4] gives the tokens 1, 2 and 5.
    for (std::uint32_t n = 0; n < array->size && i < result.tokenCount; ++n) {
        out.emplace_back(document_, i);
        skipToken(result, i);
    }
    return out;
}

bool Value::getString(std::string &out) const {
    const Token *t = token();
    if (t == nullptr || t->type != TokenType::string) return false;
    // One byte more than the raw length, for the NUL that tokenString writes; the string is cut to
    // the decoded length afterwards. If decoding fails, out keeps this size and its content is of
    // no use to the caller.
    out.resize(static_cast<std::size_t>(t->size) + 1);
    std::uint32_t length = 0;
    if (tokenString(document_->result(), index_, out.data(), &length) != TokenizeStatus::none) return false;
    out.resize(length);
    return true;
}

bool Value::getBool(bool &out) const {
    // The token is tested first because document_ may be null; the number readers below rely on
    // the same order.
    return token() != nullptr && tokenBool(document_->result(), index_, out) == TokenizeStatus::none;
}

bool Value::getNumber(double &out) const {
    return token() != nullptr && tokenDouble(document_->result(), index_, out) == TokenizeStatus::none;
}

bool Value::getUnsigned(std::uint64_t &out) const {
    return token() != nullptr && tokenUInt64(document_->result(), index_, out) == TokenizeStatus::none;
}

std::string Value::rawText() const {
    const Token *t = token();
    // An empty string has its end one before its start, which would make no valid range.
    if (t == nullptr || t->end < t->start) return {};
    return std::string(document_->text(), t->start, static_cast<std::size_t>(t->end) - t->start + 1);
}

std::string Value::toJsonText() const {
    const Token *t = token();
    if (t == nullptr) return "null";
    if (t->type == TokenType::string) {
        std::string decoded;
        if (!getString(decoded)) return "null";
        // Decoding and quoting again turns JSON5 spellings into plain JSON: 'a"b' becomes "a\"b".
        // Strings inside a container are not treated this way, since its text is copied as
        // written.
        return quote(decoded);
    }
    return rawText();
}

std::string Value::withMember(const char *name, const std::string &rawJson) const {
    const Token *object = token();
    if (object == nullptr || object->type != TokenType::object || name == nullptr) return rawText();
    const std::string &text = document_->text();
    std::string out = rawText();
    std::size_t shift = 0; // offset of the object's first byte in out
    if (text[object->start] != '{') {
        // The braces of a top-level object were left out: restore them, with a line break so
        // that a trailing line comment cannot swallow the closing brace.
        out = "{" + out + "\n}";
        shift = 1;
    }
    const Value existing = member(name);
    if (const Token *value = existing.token()) {
        // Token offsets count from the start of the document, while out starts at the object, so
        // object->start is subtracted below. In {"a":"x"} the value's span with quotes is 5 to 8,
        // and setting 7 gives {"a":7}.
        std::size_t from = value->start;
        std::size_t to = static_cast<std::size_t>(value->end) + 1;
        if (value->type == TokenType::string) {
            from -= 1; // the quotes belong to the replaced span
            to += 1;
        }
        out.replace(from - object->start + shift, to - from, rawJson);
        return out;
    }
    std::string insert;
    // {"a":1} needs a comma before the new member, while {} and {"a":1,} do not.
    if (object->size > 0 && !endsWithComma(*document_, index_)) insert += ',';
    insert += quote(name);
    insert += ':';
    insert += rawJson;
    // The last byte is the closing brace, written or restored above, so the member goes in just
    // before it.
    out.insert(out.size() - 1, insert);
    return out;
}

void appendQuoted(std::string &out, const char *text, std::size_t length) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + length + 2);
    out.push_back('"');
    // Start of the bytes not yet copied. Plain bytes are only passed over, then appended in one
    // piece when an escape or the end is reached.
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escape, sizeof escape);
        }
        }
    }
    // Copies what follows the last escape, or the whole text if there was none.
    out.append(text + run, length - run);
    out.push_back('"');
}

void appendQuotedUtf8(std::string &out, const char *text, std::size_t length) {
    // Well-formed text, which needs no repair, is quoted directly without an intermediate copy.
    if (isValidUtf8(text, length)) {
        appendQuoted(out, text, length);
        return;
    }
    const std::string repaired = repairUtf8(std::string_view(text, length));
    appendQuoted(out, repaired.data(), repaired.size());
}

std::string quote(const std::string &text) {
    std::string out;
    appendQuoted(out, text.data(), text.size());
    return out;
}

} // namespace zenk::orvel::json
