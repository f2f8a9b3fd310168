// A small bounded JSON reader and the string writer shared by the JSON encoding.
#include "encoding/json_dom.hpp"

#include <cstdint>

namespace ua::json {

namespace {

// Recursive-descent reader over a borrowed view; the text must outlive it. The methods share the
// cursor i: each consumes what it accepts and returns false on the first error. Nothing rewinds
// after a failure, so a false result has to end the whole parse.
struct Reader {
    std::string_view s;
    size_t i = 0;
    // Number of containers that may be open at once. With 1, [1] is accepted and [[1]] is refused;
    // with 0 only scalars pass.
    int maxNesting;

    void skipWs() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }

    bool literal(std::string_view word) {
        // substr clamps at the end of the text, so a cut-off word such as "tru" simply compares
        // unequal. What follows the word is left for the caller to judge.
        if (s.substr(i, word.size()) != word) return false;
        i += word.size();
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits, most significant first. The cursor and *out change only on
    // success.
    bool hex4(uint32_t *out) {
        if (i + 4 > s.size()) return false;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hex(s[i + k]);
            if (h < 0) return false;
            // Shift binds tighter than |, so each digit is pushed in from the right: "00e9" goes
            // 0, 0, 0xe, 0xe9.
            v = v << 4 | static_cast<uint32_t>(h);
        }
        i += 4;
        *out = v;
        return true;
    }

    // Appends one code point as UTF-8. It does no checking itself: string() has already ruled out
    // lone surrogates, and a joined pair cannot exceed 0x10FFFF.
    static void utf8(std::string &out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // The lead byte carries the high bits and each continuation byte six more: 0xE9
            // becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Appends the unescaped content to out without clearing it first, so callers pass an empty
    // string. On failure out keeps what was decoded so far.
    bool string(std::string &out) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (true) {
            if (i >= s.size()) return false;
            char c = s[i];
            if (c == '"') {
                ++i;
                return true;
            }
            // Raw control characters must be escaped in JSON. The cast matters where char is
            // signed: without it, bytes from 0x80 up would be negative and be rejected here.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                ++i;
                continue;
            }
            if (++i >= s.size()) return false;
            char e = s[i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp;
                if (!hex4(&cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t lo;
                    if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
                    i += 2;
                    if (!hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    return false;
                }
                utf8(out, cp);
                break;
            }
            default: return false;
            }
        }
    }

    // Checks the JSON number grammar and keeps the matched text unconverted, so no range or
    // precision is lost here.
    bool number(std::string &out) {
        size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        if (i >= s.size()) return false;
        // A leading zero ends the integer part. In "01" only "0" is taken, and the leftover "1"
        // then fails in the enclosing container or in parse().
        if (s[i] == '0') {
            ++i;
        } else if (s[i] >= '1' && s[i] <= '9') {
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        } else {
            return false;
        }
        if (i < s.size() && s[i] == '.') {
            ++i;
            size_t d = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            // At least one digit has to follow the point, so "1." is refused; the exponent has the
            // same rule.
            if (i == d) return false;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            size_t d = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
            if (i == d) return false;
        }
        out.assign(s.substr(start, i - start));
        return true;
    }

    // Fills n, which must be fresh because members are appended to it. nesting is the number of
    // containers already open around this value.
    bool value(Node &n, int nesting) {
        skipWs();
        if (i >= s.size()) return false;
        char c = s[i];
        if (c == '{' || c == '[') {
            // Tested before descending, which bounds the recursion and so the stack used by
            // hostile or deeply nested input.
            if (nesting >= maxNesting) return false;
            ++i;
            bool object = c == '{';
            n.kind = object ? Node::Object : Node::Array;
            skipWs();
            // The empty container is handled apart, because the loop below demands an element on
            // each pass.
            if (i < s.size() && s[i] == (object ? '}' : ']')) {
                ++i;
                return true;
            }
            while (true) {
                skipWs();
                if (object) {
                    std::string key;
                    if (!string(key)) return false;
                    skipWs();
                    if (i >= s.size() || s[i] != ':') return false;
                    ++i;
                    // keys and values grow together, so the same index links a name to its value.
                    // Duplicate names are all kept, in text order.
                    n.keys.push_back(std::move(key));
                    n.values.emplace_back();
                    // The reference to the new element stays valid during the recursion, since the
                    // nested call adds only to that element's own lists.
                    if (!value(n.values.back(), nesting + 1)) return false;
                } else {
                    n.items.emplace_back();
                    if (!value(n.items.back(), nesting + 1)) return false;
                }
                skipWs();
                if (i >= s.size()) return false;
                if (s[i] == ',') {
                    // The next pass requires another element, so a trailing comma as in [1,]
                    // fails.
                    ++i;
                    continue;
                }
                if (s[i] == (object ? '}' : ']')) {
                    ++i;
                    return true;
                }
                return false;
            }
        }
        if (c == '"') {
            n.kind = Node::String;
            return string(n.text);
        }
        if (c == 't' || c == 'f') {
            n.kind = Node::Bool;
            n.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            n.kind = Node::Null;
            return literal("null");
        }
        // Anything else is tried as a number; number() refuses a character that cannot start one.
        n.kind = Node::Number;
        return number(n.text);
    }
};

// Length of a valid UTF-8 sequence at s[i], 0 when invalid.
size_t utf8Length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    uint32_t cp;
    // 0xC0 and 0xC1 could only begin overlong two-byte forms, and leads above 0xF4 would exceed
    // 0x10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // The lead byte alone cannot exclude overlong forms, surrogates or values past 0x10FFFF. E0 80
    // 80, for example, decodes to 0 and is refused.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

} // namespace

// Parses one value starting at pos and sets *end past it and any trailing whitespace, leaving
// further text to the caller. On failure *end is untouched, while *out may be partly filled.
bool parsePrefix(std::string_view text, size_t pos, Node *out, size_t *end, int maxNesting) {
    Reader r{text, pos, maxNesting};
    *out = Node{};
    if (!r.value(*out, 0)) return false;
    r.skipWs();
    *end = r.i;
    return true;
}

bool parse(std::string_view text, Node *out, int maxNesting) {
    size_t end = 0;
    // Comparing end with the size rejects anything but whitespace after the value.
    return parsePrefix(text, 0, out, &end, maxNesting) && end == text.size();
}

// Appends s as a quoted JSON string. Valid UTF-8 passes through unescaped.
void appendQuoted(std::string &out, std::string_view s) {
    static const char hexDigits[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = utf8Length(s, i);
            if (n == 0) {
                // A bad byte becomes U+FFFD and only that byte is skipped, so decoding resumes at
                // the next one: E2 82 41 gives two replacements and then "A".
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hexDigits[c >> 4];
                out += hexDigits[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

} // namespace ua::json
