// The JSON tokenizer: one pass over the text into a fixed array of token records.
#include "zenk/orvel/json/JsonTokenizer.hpp"
#include "zenk/orvel/json/Utf8.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace zenk::orvel::json {

namespace {

// Turns JSON text into flat token records that refer back to it by offset, then reads typed values
// out of those records. Scanner::run dispatches on each byte, and the kind and expect entries at
// the current depth decide whether that byte is legal. If the scan fails outside any container,
// tokenize starts over and reads the text as the members of an unbraced object. Escapes and
// numbers are not decoded during the scan but later, by the token readers, so the text and the
// records must both outlive the TokenizeResult that points to them.
constexpr std::uint32_t kMaxDepth = 256; // stack entries; at most 255 containers nest

// What the container at one depth will accept next. An object cycles key, colon, value, comma; an
// array alternates value and comma. expectNothing is reached at depth 0 alone, once the top-level
// value is complete.
enum Expect : std::uint8_t { expectValue, expectKey, expectColon, expectComma, expectNothing };
enum Kind : std::uint8_t { kindNone, kindObject, kindArray };

// Byte classes of the scanner.
enum : std::uint8_t {
    // A word is taken whole without checking its grammar, so 1.2.3 becomes one number token that
    // tokenDouble later refuses.
    classWord = 1,   // letters, digits, '+', '-', '.': bare words
    classKey = 2,    // letters, digits, '_', '$': unquoted keys
    classString = 4, // bytes that stop the fast string scan: both quotes, backslash, LF
    classDigit = 8,
};

struct ByteClasses {
    std::uint8_t table[256] = {};
    // Each assignment replaces the entry, so a byte that belongs to several classes must get all
    // its bits in one statement.
    constexpr ByteClasses() {
        for (int c = 'a'; c <= 'z'; ++c) table[c] = classWord | classKey;
        for (int c = 'A'; c <= 'Z'; ++c) table[c] = classWord | classKey;
        for (int c = '0'; c <= '9'; ++c) table[c] = classWord | classKey | classDigit;
        table[static_cast<unsigned char>('+')] = classWord;
        table[static_cast<unsigned char>('-')] = classWord;
        table[static_cast<unsigned char>('.')] = classWord;
        table[static_cast<unsigned char>('_')] = classKey;
        table[static_cast<unsigned char>('$')] = classKey;
        table[static_cast<unsigned char>('"')] = classString;
        table[static_cast<unsigned char>('\'')] = classString;
        table[static_cast<unsigned char>('\\')] = classString;
        table[static_cast<unsigned char>('\n')] = classString;
    }
};
constexpr ByteClasses kClasses{};

// Setting bit 0x20 folds ASCII upper case onto lower case, so 'N' (0x4E) and 'n' (0x6E) both match
// 'n'. The second argument must be a lower-case letter.
inline bool isLetter(unsigned char c, char lower) { return (c | 0x20) == static_cast<unsigned char>(lower); }

// State of one pass. The caller owns text and tokens; reset must run before run, since it fills
// the bottom entries of the two stacks.
struct Scanner {
    const unsigned char *text;
    std::uint32_t length;
    Token *tokens;
    std::uint32_t capacity;
    // Ends the scan right after a complete top-level value and leaves the rest of the text unread.
    // It has no effect while an implicit object is being read.
    bool stopEarly;

    std::uint32_t position = 0;
    // Keeps growing past capacity, so after an overflow it tells how many records the text needs.
    std::uint32_t count = 0;
    // Index of the innermost open container's record. After an overflow it may lie beyond the
    // array, so uses of it as an index are guarded by writing().
    std::uint32_t current = 0;
    std::uint32_t depth = 0;
    TokenizeStatus status = TokenizeStatus::none;
    bool implicitObject = false;
    bool finished = false;
    // Parallel stacks indexed by depth. Entry 0 stands for the text itself and is set by reset;
    // open fills each deeper entry before it is read.
    std::uint8_t kind[kMaxDepth];
    std::uint8_t expect[kMaxDepth];

    // Records are written only until the first overflow; after it the scan just counts.
    bool writing() const { return status != TokenizeStatus::overflow; }

    // Hands out the next record, cleared, or null when the array is full. Null is no reason to
    // stop: callers skip the write and go on, which keeps count correct. A capacity of zero
    // therefore just counts and leaves tokens untouched.
    Token *allocate() {
        if (count < capacity) {
            Token *token = &tokens[count++];
            *token = Token{};
            return token;
        }
        ++count;
        status = TokenizeStatus::overflow;
        return nullptr;
    }

    // Replaces an earlier overflow too, so a syntax error found while merely counting is what the
    // caller gets to see.
    void fail(TokenizeStatus failure) { status = failure; }

    void reset(bool implicit) {
        position = 0;
        count = 0;
        current = 0;
        depth = 0;
        status = TokenizeStatus::none;
        implicitObject = implicit;
        finished = false;
        kind[0] = implicit ? kindObject : kindNone;
        expect[0] = implicit ? expectKey : expectValue;
    }

    // Records a scalar or key. The end is inclusive: size 4 at start 10 ends at 13, and an empty
    // string ends one before its start. The parent's size is not touched here; other() raises it
    // after the read succeeds.
    void emit(TokenType type, std::uint32_t start, std::uint32_t size) {
        Token *token = allocate();
        if (token != nullptr) {
            token->type = type;
            token->start = start;
            token->end = start + size - 1;
            token->size = size;
            token->parent = current;
        }
    }

    // From the opening quote at position; on success position is past the closing quote.
    bool scanString() {
        // Remembering which quote opened the string lets the other kind appear inside it
        // unescaped.
        const unsigned char quote = text[position];
        std::uint32_t i = position + 1;
        for (;;) {
            while (i < length && (kClasses.table[text[i]] & classString) == 0) ++i;
            if (i >= length) {
                position = length;
                fail(TokenizeStatus::incomplete);
                return false;
            }
            const unsigned char c = text[i];
            if (c == quote) break;
            if (c == '\\') {
                // A backslash as the last byte has nothing to escape, so the text is cut short
                // rather than wrong.
                if (i + 1 >= length) {
                    position = length;
                    fail(TokenizeStatus::incomplete);
                    return false;
                }
                // Steps over the escaped byte unseen, so an escaped quote or backslash cannot end
                // the string. The escape stays in the token: "a\"b" gives size 4.
                i += 2;
                continue;
            }
            // A raw line feed ends the scan of the string with an error, which keeps a forgotten
            // quote from swallowing the lines below.
            if (c == '\n') {
                position = i;
                fail(TokenizeStatus::invalid);
                return false;
            }
            ++i; // the other quote character
        }
        // The token covers the bytes between the quotes, not the quotes themselves.
        emit(TokenType::string, position + 1, i - position - 1);
        position = i + 1;
        return true;
    }

    // Reads one scalar at position and moves past it. Literals match in any letter case and are
    // not checked for a following word byte: in [nullx] the null is emitted, and the x then fails
    // where a comma is expected.
    bool readValue() {
        const unsigned char c = text[position];
        if (c == '"' || c == '\'') return scanString();
        // With fewer than four bytes left no literal fits, and a short word such as nul falls
        // through to the bare-word scan below.
        const std::uint32_t remaining = length - position;
        if (remaining >= 4) {
            const unsigned char *p = text + position;
            if (isLetter(p[0], 'n') && isLetter(p[1], 'u') && isLetter(p[2], 'l') && isLetter(p[3], 'l')) {
                emit(TokenType::null, position, 4);
                position += 4;
                return true;
            }
            if (isLetter(p[0], 't') && isLetter(p[1], 'r') && isLetter(p[2], 'u') && isLetter(p[3], 'e')) {
                emit(TokenType::boolean, position, 4);
                position += 4;
                return true;
            }
            if (isLetter(p[0], 'f') && isLetter(p[1], 'a') && isLetter(p[2], 'l') && isLetter(p[3], 's')) {
                if (remaining < 5 || !isLetter(p[4], 'e')) {
                    position += 4;
                    fail(TokenizeStatus::invalid);
                    return false;
                }
                emit(TokenType::boolean, position, 5);
                position += 5;
                return true;
            }
        }
        std::uint32_t i = position;
        while (i < length && (kClasses.table[text[i]] & classWord) != 0) ++i;
        if (i == position) {
            // Nothing of a value starts here; the byte would fail where a comma is expected.
            fail(TokenizeStatus::invalid);
            return false;
        }
        // Any other bare word gets the number type, which is how NaN and Infinity reach
        // tokenDouble.
        emit(TokenType::number, position, i - position);
        position = i;
        return true;
    }

    // Accepts a key in either kind of quotes or a bare one. Both forms yield a string token, so
    // findKey does not need to tell them apart.
    bool readKey() {
        const unsigned char c = text[position];
        if (c == '"' || c == '\'') return scanString();
        // Digits may follow in a bare key but not begin it: a1 is a key, 1a is refused.
        if ((kClasses.table[c] & classDigit) != 0) {
            fail(TokenizeStatus::invalid);
            return false;
        }
        std::uint32_t i = position;
        while (i < length && (kClasses.table[text[i]] & classKey) != 0) ++i;
        if (i == position) {
            fail(TokenizeStatus::invalid);
            return false;
        }
        emit(TokenType::string, position, i - position);
        position = i;
        return true;
    }

    // Enters a container. The outer level stays at expectValue until close() moves it on, and the
    // new record's end is set there as well.
    void open(unsigned char c) {
        if (depth + 1 >= kMaxDepth || expect[depth] != expectValue) {
            fail(TokenizeStatus::invalid);
            return;
        }
        // Taken before allocate raises count. It becomes current only after the parent link has
        // been stored, otherwise the container would name itself as its parent.
        const std::uint32_t index = count;
        Token *token = allocate();
        if (token != nullptr) {
            token->type = c == '{' ? TokenType::object : TokenType::array;
            token->start = position;
            token->parent = current;
        }
        ++depth;
        kind[depth] = c == '{' ? kindObject : kindArray;
        expect[depth] = c == '{' ? expectKey : expectValue;
        current = index;
        ++position;
    }

    // Leaves the innermost container if the bracket matches its kind, completes its record and
    // counts it as one element of its parent.
    void close(unsigned char c) {
        if (depth == 0 || kind[depth] != (c == '}' ? kindObject : kindArray)) {
            fail(TokenizeStatus::invalid);
            return;
        }
        // An object may close where a key or a comma is expected, which admits {} and {"a":1,} but
        // refuses {"a"} and {"a":}. An array has no such test, so [] and [1,] both close.
        if (c == '}' && expect[depth] != expectKey && expect[depth] != expectComma) {
            fail(TokenizeStatus::invalid);
            return;
        }
        if (writing()) {
            tokens[current].end = position;
            // Record 0 is the root in both passes, so it has no parent to count it.
            if (current != 0) {
                current = tokens[current].parent;
                ++tokens[current].size;
            }
        }
        --depth;
        ++position;
        // The top-level value is complete and nothing but blanks and comments may follow. In an
        // implicit object depth 0 is still inside the object, so a comma is expected instead.
        if (depth == 0 && !implicitObject) {
            expect[0] = expectNothing;
            if (stopEarly) finished = true;
        } else {
            expect[depth] = expectComma;
        }
    }

    // Handles a byte that is not blank, comment or punctuation: the start of a value or of a key,
    // depending on the state.
    void other() {
        switch (expect[depth]) {
        case expectValue:
            if (!readValue()) return;
            if (kind[depth] != kindNone) {
                // An object's size counts keys and values separately, so {"a":1,"b":2} has size 4;
                // findKey relies on this when it halves the size.
                if (writing()) ++tokens[current].size;
                expect[depth] = expectComma;
            } else {
                // A scalar standing alone is a whole document, such as the text 42.
                expect[depth] = expectNothing;
                if (stopEarly) finished = true;
            }
            return;
        case expectKey:
            if (!readKey()) return;
            if (writing()) ++tokens[current].size;
            expect[depth] = expectColon;
            return;
        default: fail(TokenizeStatus::invalid); return;
        }
    }

    // Skips a comment starting at the '/' or '#' at position.
    void comment() {
        const unsigned char c = text[position];
        if (c == '/') {
            if (position + 1 >= length) {
                fail(TokenizeStatus::invalid);
                return;
            }
            const unsigned char next = text[position + 1];
            if (next == '*') {
                std::uint32_t i = position + 2;
                for (;;) {
                    const void *star = std::memchr(text + i, '*', length - i);
                    if (star == nullptr) {
                        position = length;
                        fail(TokenizeStatus::incomplete);
                        return;
                    }
                    i = static_cast<std::uint32_t>(static_cast<const unsigned char *>(star) - text);
                    if (i + 1 < length && text[i + 1] == '/') {
                        position = i + 2;
                        return;
                    }
                    ++i;
                }
            }
            if (next != '/') {
                fail(TokenizeStatus::incomplete);
                return;
            }
        }
        // Stops on the line feed, not past it; run() then skips it as a blank. A comment on the
        // last line may end with the text.
        const void *lf = std::memchr(text + position, '\n', length - position);
        position = lf == nullptr ? length : static_cast<std::uint32_t>(static_cast<const unsigned char *>(lf) - text);
    }

    // Drives the pass until the text ends, an error occurs or stopEarly is satisfied. Comments are
    // handled without looking at expect, so they may stand between any two tokens.
    void run() {
        while (position < length) {
            const unsigned char c = text[position];
            switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r': ++position; continue;
            case '#':
            case '/': comment(); break;
            case '{':
            case '[': open(c); break;
            case '}':
            case ']': close(c); break;
            case ':':
                if (expect[depth] != expectColon) {
                    fail(TokenizeStatus::invalid);
                    break;
                }
                expect[depth] = expectValue;
                ++position;
                break;
            case ',':
                if (expect[depth] != expectComma) {
                    fail(TokenizeStatus::invalid);
                    break;
                }
                // After a comma a closing bracket is still accepted by close(), which is what
                // permits a trailing comma.
                expect[depth] = kind[depth] == kindObject ? expectKey : expectValue;
                ++position;
                break;
            default: other(); break;
            }
            // Overflow is let through on purpose of the count: the remaining text is still checked
            // and its tokens still counted.
            if (status != TokenizeStatus::none && status != TokenizeStatus::overflow) return;
            if (finished) return;
        }
        // Text that runs out inside a container is incomplete, even if the array had overflowed
        // before.
        if (depth != 0) {
            fail(TokenizeStatus::incomplete);
            return;
        }
        if (implicitObject) {
            // The implicit object has no closing brace to check its state, so it is checked here:
            // a:1 and a:1, pass, while a: is refused.
            if (status != TokenizeStatus::overflow && expect[0] != expectKey && expect[0] != expectComma)
                fail(TokenizeStatus::invalid);
            // Cannot wrap, since the second pass runs only after the first one failed on some
            // byte.
            if (capacity > 0) tokens[0].end = length - 1;
        }
    }
};

// Common guard of the readers. tokenize fills in tokens and text on success alone, so the result
// of a failed scan is refused here, as is an index out of range.
inline bool readTokenRecord(const TokenizeResult &result, std::uint32_t index, const Token *&token) {
    if (result.tokens == nullptr || result.text == nullptr || index >= result.tokenCount) return false;
    token = &result.tokens[index];
    return true;
}

inline int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const unsigned char lower = c | 0x20;
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// Reads the whole of [p, p + n) as decimal digits, or after a 0x/0X prefix (n >= 3) as
// hexadecimal digits. Bytes after the integer part (a fraction, an exponent, letters) refuse it.
bool readUnsignedText(const char *p, std::uint32_t n, std::uint64_t &out) {
    // A bare 0x has n of 2, so it takes the decimal path and is refused at the x.
    if (n >= 3 && p[0] == '0' && (p[1] | 0x20) == 'x') {
        std::uint64_t value = 0;
        int significant = 0;
        for (std::uint32_t i = 2; i < n; ++i) {
            const int digit = hexValue(static_cast<unsigned char>(p[i]));
            if (digit < 0) return false;
            if (significant > 0 || digit != 0) {
                // Sixteen hexadecimal digits fill 64 bits. Leading zeros are not counted, so any
                // number of them may precede the value.
                if (++significant > 16) return false;
            }
            value = (value << 4) | static_cast<std::uint64_t>(digit);
        }
        out = value;
        return true;
    }
    if (n == 0) return false;
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = c - '0';
        // Tests before multiplying, because unsigned overflow would wrap silently. At
        // 1844674407370955161 a next digit of 5 gives the largest value and passes, while 6 is
        // refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The double nearest to mantissa * 10^exponent (mantissa below 10^17).
double nearestDouble(std::uint64_t mantissa, std::int64_t exponent) {
    // Must come before the bounds below, or a zero with a huge exponent would turn into infinity.
    if (mantissa == 0) return 0.0;
    // Integers up to 2^53 and powers of ten up to 10^22 are exact doubles, so a single
    // multiplication or division rounds just once and gives the nearest result: 15 with exponent
    // -1 is 15 / 10 = 1.5.
    if (mantissa <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
        const double m = static_cast<double>(mantissa);
        return exponent >= 0 ? m * kExactPowers[exponent] : m / kExactPowers[-exponent];
    }
    // mantissa < 10^17: beyond these bounds the value is past the largest double or below half
    // the smallest subnormal.
    if (exponent > 310) return std::numeric_limits<double>::infinity();
    if (exponent < -345) return 0.0;
    char buffer[48];
    // Everything else goes through text, as from_chars rounds correctly. Seventeen digits, the e,
    // a sign and three exponent digits fit the buffer easily.
    const int n = std::snprintf(buffer, sizeof buffer, "%llue%lld", static_cast<unsigned long long>(mantissa),
                                static_cast<long long>(exponent));
    double value = 0.0;
    const auto [end, error] = std::from_chars(buffer, buffer + n, value);
    (void)end;
    // The error code does not say in which direction the value left the range; with a mantissa
    // below 10^17 the sign of the exponent settles it.
    if (error == std::errc::result_out_of_range) return exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return value;
}

} // namespace

// Scans text into the caller's array and reports status, stop position and token count. The result
// borrows text and tokens and does not copy them.
TokenizeResult tokenize(const char *text, std::uint32_t length, Token *tokens, std::uint32_t capacity,
                        const TokenizeOptions *options) noexcept {
    Scanner scanner{reinterpret_cast<const unsigned char *>(text), length, tokens, capacity,
                    options != nullptr && options->stopEarly};
    if (text == nullptr) scanner.length = 0;
    scanner.reset(false);
    scanner.run();

    // A failure inside a container is final. One at depth 0 may just mean missing braces: in a:1
    // the a is read as a lone word and the colon then fails.
    const bool failedAtTop =
        (scanner.status == TokenizeStatus::invalid || scanner.status == TokenizeStatus::incomplete) &&
        scanner.depth == 0;
    if (failedAtTop) {
        // Read the text again as the members of an object written without its braces.
        scanner.reset(true);
        // The root must be allocated before any member, because parent links and size updates take
        // record 0 for it.
        Token *root = scanner.allocate();
        if (root == nullptr) {
            TokenizeResult result;
            result.status = TokenizeStatus::overflow;
            result.tokenCount = 1;
            return result;
        }
        root->type = TokenType::object;
        scanner.run();
    }

    TokenizeResult result;
    result.status = scanner.status;
    result.position = scanner.position;
    result.tokenCount = scanner.count;
    // Text with nothing but blanks and comments scans without error yet holds no value.
    if (result.tokenCount == 0) result.status = TokenizeStatus::incomplete;
    if (result.status == TokenizeStatus::none) {
        result.tokens = tokens;
        result.text = text;
    }
    return result;
}

// Moves index past a token and everything nested in it. Descendants of a bracketed container start
// before its closing bracket: in [[1,2],3] skipping record 1, which ends at 5, passes the starts 2
// and 4 and stops at record 4, which starts at 7.
void skipToken(const TokenizeResult &result, std::uint32_t &index) noexcept {
    if (result.tokens == nullptr || index >= result.tokenCount) return;
    const std::uint32_t end = result.tokens[index].end;
    ++index;
    while (index < result.tokenCount && result.tokens[index].start < end) ++index;
}

TokenizeStatus tokenBool(const TokenizeResult &result, std::uint32_t index, bool &out) noexcept {
    const Token *token = nullptr;
    if (!readTokenRecord(result, index, token) || token->type != TokenType::boolean) return TokenizeStatus::invalid;
    // The scanner lets only true and false through as booleans, so the first letter decides.
    out = (result.text[token->start] | 0x20) == 't';
    return TokenizeStatus::none;
}

// Converts a number token; out is written on success alone. Forms such as .5 and 5. are accepted.
// A leading plus is accepted before Infinity and NaN but not before digits.
TokenizeStatus tokenDouble(const TokenizeResult &result, std::uint32_t index, double &out) noexcept {
    const Token *token = nullptr;
    if (!readTokenRecord(result, index, token) || token->type != TokenType::number || token->size == 0)
        return TokenizeStatus::invalid;
    const char *p = result.text + token->start;
    const std::uint32_t n = token->size;

    std::uint32_t afterSign = (p[0] == '+' || p[0] == '-') ? 1 : 0;
    const std::uint32_t rest = n - afterSign;
    if (rest == 8 && std::memcmp(p + afterSign, "Infinity", 8) == 0) {
        out = p[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return TokenizeStatus::none;
    }
    if (rest == 3 && std::memcmp(p + afterSign, "NaN", 3) == 0) {
        // The sign is ignored here, so NaN, +NaN and -NaN give the same bits.
        out = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
        return TokenizeStatus::none;
    }

    std::uint32_t i = 0;
    const bool negative = p[0] == '-';
    if (negative) i = 1;
    std::uint64_t mantissa = 0;
    // Counts digits from the first nonzero one. Zeros behind the point still count as fraction
    // digits: 0.05 gives mantissa 5 with two fraction digits.
    int significant = 0;
    std::int64_t fractionDigits = 0;
    bool digits = false;
    bool point = false;
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= '0' && c <= '9') {
            digits = true;
            if (point) ++fractionDigits;
            if (significant > 0 || c != '0') {
                // Keeps the mantissa below 10^17, as nearestDouble requires; longer numbers are
                // refused, not rounded.
                if (++significant > 17) return TokenizeStatus::invalid;
                mantissa = mantissa * 10 + (c - '0');
            }
        } else if (c == '.') {
            if (point) return TokenizeStatus::invalid;
            point = true;
        } else {
            break;
        }
    }
    if (!digits) return TokenizeStatus::invalid;
    std::int64_t exponent = 0;
    if (i < n) {
        if ((p[i] | 0x20) != 'e') return TokenizeStatus::invalid;
        ++i;
        bool exponentNegative = false;
        if (i < n && (p[i] == '+' || p[i] == '-')) {
            exponentNegative = p[i] == '-';
            ++i;
        }
        if (i >= n) return TokenizeStatus::invalid;
        int exponentSignificant = 0;
        for (; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            if (c < '0' || c > '9') return TokenizeStatus::invalid;
            if (exponentSignificant > 0 || c != '0') {
                // Four digits keep the exponent within 9999, far from overflow, while padded forms
                // such as 1e0005 still pass.
                if (++exponentSignificant > 4) return TokenizeStatus::invalid;
                exponent = exponent * 10 + (c - '0');
            }
        }
        if (exponentNegative) exponent = -exponent;
    }
    // The fraction digits shift the exponent: -12.50e1 has mantissa 1250 and exponent 1 - 2 = -1,
    // giving 125 and then -125. Negating last also preserves -0.
    const double magnitude = nearestDouble(mantissa, exponent - fractionDigits);
    out = negative ? -magnitude : magnitude;
    return TokenizeStatus::none;
}

// Takes decimal or 0x digits without a sign; 1.0 and 1e3 are refused even though they are whole
// numbers.
TokenizeStatus tokenUInt64(const TokenizeResult &result, std::uint32_t index, std::uint64_t &out) noexcept {
    const Token *token = nullptr;
    if (!readTokenRecord(result, index, token) || token->type != TokenType::number) return TokenizeStatus::invalid;
    std::uint64_t value = 0;
    if (!readUnsignedText(result.text + token->start, token->size, value)) return TokenizeStatus::invalid;
    out = value;
    return TokenizeStatus::none;
}

// Strips one sign and reads the rest as unsigned, so -0x10 gives -16.
TokenizeStatus tokenInt64(const TokenizeResult &result, std::uint32_t index, std::int64_t &out) noexcept {
    const Token *token = nullptr;
    if (!readTokenRecord(result, index, token) || token->type != TokenType::number) return TokenizeStatus::invalid;
    const char *p = result.text + token->start;
    std::uint32_t n = token->size;
    bool negative = false;
    if (n > 0 && (p[0] == '-' || p[0] == '+')) {
        negative = p[0] == '-';
        ++p;
        --n;
    }
    std::uint64_t magnitude = 0;
    if (!readUnsignedText(p, n, magnitude)) return TokenizeStatus::invalid;
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (negative) {
        if (magnitude > limit) return TokenizeStatus::invalid;
        // The magnitude 2^63 fits only as the minimum, and it cannot be reached by negating a
        // positive int64, hence the separate case.
        out = magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    } else {
        if (magnitude >= limit) return TokenizeStatus::invalid;
        out = static_cast<std::int64_t>(magnitude);
    }
    return TokenizeStatus::none;
}

TokenizeStatus tokenString(const TokenizeResult &result, std::uint32_t index, char *out,
                           std::uint32_t *length) noexcept {
    const Token *token = nullptr;
    if (!readTokenRecord(result, index, token) || token->type != TokenType::string) {
        if (out != nullptr) out[0] = '\0';
        if (length != nullptr) *length = 0;
        return TokenizeStatus::invalid;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(result.text) + token->start;
    const std::uint32_t n = token->size;
    std::uint32_t written = 0;
    TokenizeStatus status = TokenizeStatus::none;
    std::uint32_t i = 0;
    while (i < n) {
        // Copy the run of plain bytes in one go.
        std::uint32_t run = i;
        while (run < n && p[run] != '\\' && p[run] >= 0x20 && p[run] != 0x7F) ++run;
        if (run > i) {
            std::memcpy(out + written, p + i, run - i);
            written += run - i;
            i = run;
            if (i >= n) break;
        }
        const unsigned char c = p[i];
        if (c != '\\') {
            status = TokenizeStatus::invalid; // control byte or DEL
            break;
        }
        if (i + 1 >= n) {
            status = TokenizeStatus::incomplete;
            break;
        }
        const unsigned char escaped = p[i + 1];
        i += 2;
        // Here continue resumes the outer loop, while the break for u leaves the switch and goes
        // on to the hexadecimal digits.
        switch (escaped) {
        case 'b': out[written++] = '\b'; continue;
        case 'f': out[written++] = '\f'; continue;
        case 'n': out[written++] = '\n'; continue;
        case 'r': out[written++] = '\r'; continue;
        case 't': out[written++] = '\t'; continue;
        case 'u': break;
        // An unknown escape stands for its own byte, which also covers the quotes, the backslash
        // and the slash.
        default: out[written++] = static_cast<char>(escaped); continue;
        }
        if (n - i < 4) {
            status = TokenizeStatus::incomplete;
            break;
        }
        std::uint16_t unit = 0;
        if (parseHex4(reinterpret_cast<const char *>(p + i), unit) != TokenizeStatus::none) {
            status = TokenizeStatus::invalid;
            break;
        }
        i += 4;
        std::uint32_t codePoint = unit;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            std::uint16_t second = 0;
            // The length test comes first, so the six bytes of the second escape exist before they
            // are read.
            if (n - i < 6 || p[i] != '\\' || p[i + 1] != 'u' ||
                parseHex4(reinterpret_cast<const char *>(p + i + 2), second) != TokenizeStatus::none) {
                status = TokenizeStatus::invalid;
                break;
            }
            // One high and one low half, in either order; anything else is not a character.
            const bool firstHigh = unit <= 0xDBFF;
            const std::uint32_t high = firstHigh ? unit : second;
            const std::uint32_t low = firstHigh ? second : unit;
            if (high < 0xD800 || high > 0xDBFF || low < 0xDC00 || low > 0xDFFF) {
                status = TokenizeStatus::invalid;
                break;
            }
            i += 6;
            // Joins the halves in one step; the constant is (0xD800 << 10) + 0xDC00 - 0x10000. For
            // D83D and DE00 the result is 0x1F600.
            codePoint = (high << 10) + low - 0x35FDC00;
        }
        const std::uint32_t bytes = encodeUtf8(out + written, codePoint);
        if (bytes == 0) {
            status = TokenizeStatus::invalid;
            break;
        }
        written += bytes;
    }
    out[written] = '\0';
    if (length != nullptr) *length = written;
    return status;
}

// Moves index from an object to the value of the first direct member with this key; otherwise
// index stays as it was. Keys are compared as raw bytes, so one written with escapes does not
// match its decoded form.
TokenizeStatus findKey(const TokenizeResult &result, std::uint32_t &index, const char *key) noexcept {
    const Token *object = nullptr;
    if (!readTokenRecord(result, index, object) || object->type != TokenType::object || key == nullptr)
        return TokenizeStatus::invalid;
    const std::size_t keyLength = std::strlen(key);
    std::uint32_t i = index + 1;
    for (std::uint32_t member = 0; member < object->size / 2 && i < result.tokenCount; ++member) {
        const Token &keyToken = result.tokens[i];
        if (keyToken.type != TokenType::string) break;
        if (keyToken.size == keyLength && std::memcmp(result.text + keyToken.start, key, keyLength) == 0) {
            if (i + 1 >= result.tokenCount) break;
            index = i + 1;
            return TokenizeStatus::none;
        }
        ++i;
        if (i >= result.tokenCount) break;
        // Jumps over the whole value, so keys of nested objects are not mistaken for members:
        // searching b in {"a":{"b":1},"b":2} ends at the value 2.
        skipToken(result, i);
    }
    return TokenizeStatus::notFound;
}

// Reads up to four bytes with no length check, so the caller must make sure they exist. Either
// letter case is accepted, and out changes on success alone.
TokenizeStatus parseHex4(const char *text, std::uint16_t &out) noexcept {
    std::uint16_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexValue(static_cast<unsigned char>(text[i]));
        if (digit < 0) return TokenizeStatus::invalid;
        value = static_cast<std::uint16_t>((value << 4) | digit);
    }
    out = value;
    return TokenizeStatus::none;
}

} // namespace zenk::orvel::json
