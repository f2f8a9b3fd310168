// Tests of the JSON tokenizer, as tables of texts and their tokens or status.
#include "zenk/orvel/json/JsonTokenizer.hpp"
#include "zenk/orvel/json/Utf8.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace zenk::orvel::json;

namespace {

// The result holds pointers into `text` and `tokens`, so the three are kept together and have to
// live equally long. A copy's result would still point into the buffers of the original.
struct Tokenized {
    std::string text;
    std::vector<Token> tokens;
    TokenizeResult result;
};

// The token buffer gets exactly `capacity` records. The default of 256 is ample for the short
// texts here, while a smaller value forces an overflow and 0 leaves the scan no room at all.
// Without options a null pointer goes through to tokenize().
Tokenized tokenizeText(std::string text, std::uint32_t capacity = 256, const TokenizeOptions* options = nullptr)
{
    Tokenized t{std::move(text), std::vector<Token>(capacity), {}};
    // By now the text has been moved into `t`, so the scan is given pointers to the members of `t`
    // and not to the parameter, which is gone once the function returns.
    t.result = tokenize(t.text.data(), static_cast<std::uint32_t>(t.text.size()), t.tokens.data(), capacity, options);
    return t;
}

const char* statusName(TokenizeStatus s)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when a status is added. A value outside the list falls through to the "?" below.
    switch (s) {
    case TokenizeStatus::none: return "none";
    case TokenizeStatus::invalid: return "invalid";
    case TokenizeStatus::incomplete: return "incomplete";
    case TokenizeStatus::overflow: return "overflow";
    case TokenizeStatus::notFound: return "notFound";
    }
    return "?";
}

struct StatusCase {
    const char* text;
    TokenizeStatus status;
    std::uint32_t count;  // checked when the status is none
};

}  // namespace

TEST(JsonTokenizer, GrammarTable)
{
    const TokenizeStatus ok = TokenizeStatus::none;
    const TokenizeStatus bad = TokenizeStatus::invalid;
    const TokenizeStatus cut = TokenizeStatus::incomplete;
    // The count takes in containers, keys and values alike: "{a:[1,{b:2}],c:'x'}" gives the outer
    // object, a, the array, 1, the inner object, b, 2, c and 'x', which makes nine. An implicit
    // root counts too, so "a: 1," gives three. A text that ends early is not always incomplete:
    // "{a:1" is, but "/" and "a:" are invalid.
    const StatusCase cases[] = {
        // Empty texts and comments.
        {"", cut, 0},
        {"  \t\r\n ", cut, 0},
        {"// only a comment\n# and another\n/* block */", cut, 0},
        {"/", bad, 0},
        {"/x", cut, 0},
        {"/* never closed", cut, 0},
        {"/*/ 1", cut, 0},
        {"1 /* c */ // tail", ok, 1},
        {"1 # tail", ok, 1},
        {"[1, /* inner */ 2]", ok, 3},
        // White space is only space, TAB, LF, CR.
        {"\f1", bad, 0},
        {"\v1", bad, 0},
        // Arrays and objects.
        {"[]", ok, 1},
        {"{}", ok, 1},
        {"[1,2,]", ok, 3},
        {"{a:1,}", ok, 3},
        {"[,1]", bad, 0},
        {"[1,,2]", bad, 0},
        {"{\"a\":}", bad, 0},
        {"{\"a\"}", bad, 0},
        {"{1:2}", bad, 0},
        {"{a 1}", bad, 0},
        {"[1 2]", bad, 0},
        {"[1", cut, 0},
        {"{a:1", cut, 0},
        {"[1}", bad, 0},
        {"{a:1]", bad, 0},
        {"]", bad, 0},
        {"{,}", bad, 0},
        {"{a:[1,{b:2}],c:'x'}", ok, 9},
        // Top level: one value; comments may follow.
        {"1 2", bad, 0},
        {"{}{}", bad, 0},
        {"[1] x", bad, 0},
        {"hello", ok, 1},
        {"\"text\"", ok, 1},
        {"'it''s'", bad, 0},
        // Implicit root object.
        {"a: 1, 'b': [true]", ok, 6},
        {"name: 1, port: 4840", ok, 5},
        {"a: 1,", ok, 3},
        {"a:", bad, 0},
        {"a", ok, 1},  // a bare word
        {"a: [1", cut, 0},
        {"$x_1: 2", ok, 3},
        {"a-b: 1", bad, 0},
        // Literals in any case, four or five bytes compared.
        {"NULL", ok, 1},
        {"True", ok, 1},
        {"FALSE", ok, 1},
        {"fals", bad, 0},
        {"[falsy]", bad, 0},
        {"nullx", bad, 0},
        {"nul", ok, 1},
        // Strings.
        {"\"a\nb\"", bad, 0},
        {"\"a\\\nb\"", ok, 1},
        {"\"a\tb\"", ok, 1},
        {"\"abc", cut, 0},
        {"\"abc\\", cut, 0},
        {"'say \"hi\"'", ok, 1},
        {"\"it's\"", ok, 1},
        {"\"\"", ok, 1},
        // Bytes that start nothing.
        {"[@]", bad, 0},
        {"@", bad, 0},
        {"[1]\x01", bad, 0},
    };
    for (const StatusCase& c : cases) {
        const Tokenized t = tokenizeText(c.text);
        // One side is made a std::string so that the names are compared by content; two `const
        // char*` would be compared as pointers. Comparing names instead of enumerators also makes
        // a failure print a readable word.
        EXPECT_EQ(statusName(t.result.status), std::string(statusName(c.status))) << "text: " << c.text;
        // A success has to consume the whole text, trailing blanks and comments included, so the
        // position equals the text's size even for "1 # tail". A failure has to leave both
        // pointers null, which is what keeps the readers from using half a scan.
        if (c.status == TokenizeStatus::none) {
            EXPECT_EQ(t.result.tokenCount, c.count) << "text: " << c.text;
            EXPECT_EQ(t.result.tokens, t.tokens.data());
            EXPECT_EQ(t.result.text, t.text.data());
            EXPECT_EQ(t.result.position, t.text.size());
        } else {
            EXPECT_EQ(t.result.tokens, nullptr) << "text: " << c.text;
            EXPECT_EQ(t.result.text, nullptr);
        }
    }
    // The loop compares counts for accepted texts only, so the zero count of a text without any
    // value is checked here on its own.
    EXPECT_EQ(tokenizeText("").result.tokenCount, 0u);
    EXPECT_EQ(tokenizeText(" // x").result.tokenCount, 0u);
}

TEST(JsonTokenizer, TokenRecords)
{
    const Tokenized t = tokenizeText("{\"a\": [1, \"xy\", {}], b: ''}");
    ASSERT_EQ(t.result.status, TokenizeStatus::none);
    ASSERT_EQ(t.result.tokenCount, 8u);
    struct Expected {
        TokenType type;
        // Start and end are byte offsets, both inclusive, and leave out a string's quotes. For
        // strings and numbers the size is end - start + 1, so "xy" at 11 to 12 has size 2. For
        // containers the size is the number of direct children. The parent is the index of the
        // enclosing container's token; the root names itself with 0.
        std::uint32_t start, end, size, parent;
    };
    // A key and its value are siblings: the array that belongs to key a has the object at 0 as its
    // parent, not the key at 1. Tokens stand in text order, with a container before its contents,
    // so the children of the array at index 2 follow it at 3, 4 and 5.
    const Expected expected[] = {
        {TokenType::object, 0, 26, 4, 0},  // two members count twice
        {TokenType::string, 2, 2, 1, 0},   // key a
        {TokenType::array, 6, 18, 3, 0},
        {TokenType::number, 7, 7, 1, 2},
        {TokenType::string, 11, 12, 2, 2},
        {TokenType::object, 16, 17, 0, 2},
        {TokenType::string, 21, 21, 1, 0},  // unquoted key b
        {TokenType::string, 25, 24, 0, 0},  // empty string: end is the opening quote
    };
    for (std::uint32_t i = 0; i < 8; ++i) {
        const Token& k = t.tokens[i];
        EXPECT_EQ(k.type, expected[i].type) << i;
        EXPECT_EQ(k.start, expected[i].start) << i;
        EXPECT_EQ(k.end, expected[i].end) << i;
        EXPECT_EQ(k.size, expected[i].size) << i;
        EXPECT_EQ(k.parent, expected[i].parent) << i;
    }
}

TEST(JsonTokenizer, ImplicitRootObjectSpansTheText)
{
    // The text has no braces to mark the root's ends, so the root runs from the first byte to the
    // last, the trailing comment included: 24 bytes give an end of 23. The tokens are the root, a,
    // 1, b, the array and true; the root's size of 4 counts two keys and two values.
    const std::string text = "a: 1, 'b': [true] // end";
    const Tokenized t = tokenizeText(text);
    ASSERT_EQ(t.result.status, TokenizeStatus::none);
    ASSERT_EQ(t.result.tokenCount, 6u);
    EXPECT_EQ(t.tokens[0].type, TokenType::object);
    EXPECT_EQ(t.tokens[0].start, 0u);
    EXPECT_EQ(t.tokens[0].end, text.size() - 1);
    EXPECT_EQ(t.tokens[0].size, 4u);
    EXPECT_EQ(t.tokens[4].type, TokenType::array);
    EXPECT_EQ(t.tokens[4].parent, 0u);
    EXPECT_EQ(t.tokens[5].parent, 4u);
    EXPECT_EQ(t.tokens[3].type, TokenType::string);  // the quoted key 'b'
}

TEST(JsonTokenizer, NestingLimit)
{
    // Containers may nest 255 deep. The capacity of 300 is larger than the number of brackets
    // opened in either text, so a shortage of token records cannot hide the depth check.
    const std::string ok = std::string(255, '[') + std::string(255, ']');
    EXPECT_EQ(tokenizeText(ok, 300).result.status, TokenizeStatus::none);
    // The brackets balance, so depth is the only reason to refuse this text. Offsets start at 0,
    // which puts the 256th bracket at 255.
    const std::string deep = std::string(256, '[') + std::string(256, ']');
    const Tokenized t = tokenizeText(deep, 300);
    EXPECT_EQ(t.result.status, TokenizeStatus::invalid);
    EXPECT_EQ(t.result.position, 255u);  // the 256th opening bracket
    // The implicit root takes depth 0, so 255 containers still nest inside it.
    EXPECT_EQ(tokenizeText("a:" + ok, 300).result.status, TokenizeStatus::none);
}

TEST(JsonTokenizer, OverflowReportsExactCountAndGrammar)
{
    // This text makes twelve tokens. The full scan with the default capacity is the reference for
    // both the count and the records of the smaller runs below.
    const std::string text = "{a:[1,2,3],b:{c:null}, d: 'x'}";
    const Tokenized full = tokenizeText(text);
    ASSERT_EQ(full.result.status, TokenizeStatus::none);
    // The capacities cover no room at all, room for the root alone, and a buffer that runs out
    // inside the array after its first two elements' slots have been reached: object, a, array, 1,
    // 2.
    for (std::uint32_t capacity : {0u, 1u, 5u}) {
        Tokenized small = tokenizeText(text, capacity);
        EXPECT_EQ(small.result.status, TokenizeStatus::overflow) << capacity;
        EXPECT_EQ(small.result.tokenCount, full.result.tokenCount) << capacity;
        EXPECT_EQ(small.result.tokens, nullptr);
        // This is the two-pass use of the tokenizer: the count reported by the overflow sizes the
        // second buffer exactly, and that run must succeed. The records must then match the
        // reference byte for byte, so they may not depend on the spare capacity.
        Tokenized exact = tokenizeText(text, small.result.tokenCount);
        ASSERT_EQ(exact.result.status, TokenizeStatus::none);
        EXPECT_EQ(0, std::memcmp(exact.tokens.data(), full.tokens.data(), sizeof(Token) * full.result.tokenCount));
    }
    // The grammar is still enforced past the overflow.
    EXPECT_EQ(tokenizeText("[1,2,3,4,5 x]", 2).result.status, TokenizeStatus::invalid);
    // Implicit root: the root record itself needs room.
    const Tokenized none = tokenizeText("a:1", 0);
    // Without room for the implicit root the count is 1, not the three tokens that "a:1" holds.
    // The count is the full one only once the root fits, as the next case shows: capacity 1
    // reports root, a, 1, b and 2, which makes five.
    EXPECT_EQ(none.result.status, TokenizeStatus::overflow);
    EXPECT_EQ(none.result.tokenCount, 1u);
    const Tokenized one = tokenizeText("a:1,b:2", 1);
    EXPECT_EQ(one.result.status, TokenizeStatus::overflow);
    EXPECT_EQ(one.result.tokenCount, 5u);
}

TEST(JsonTokenizer, StopEarly)
{
    // With this option set, the scan ends after the first complete value instead of requiring that
    // nothing but blanks and comments follow. The same kind of tail is refused without it, as
    // "{}{}" and "[1] x" in the grammar table show.
    const TokenizeOptions stop{true};
    const Tokenized t = tokenizeText("{\"a\":1} trailing garbage", 16, &stop);
    EXPECT_EQ(t.result.status, TokenizeStatus::none);
    EXPECT_EQ(t.result.tokenCount, 3u);
    // The position is the offset just past the closing brace, since the object takes bytes 0 to 6.
    // A caller can go on reading from there.
    EXPECT_EQ(t.result.position, 7u);
    const Tokenized word = tokenizeText("42 , x", 16, &stop);
    EXPECT_EQ(word.result.status, TokenizeStatus::none);
    EXPECT_EQ(word.result.tokenCount, 1u);
}

TEST(JsonTokenizer, SkipAndFindKey)
{
    // The token indexes used below are: 0 the root, 1 key a, 2 its object, 3 key x, 4 the array
    // [1,2], 5 and 6 its numbers, 7 key b, 8 and 9 the nested arrays, 10 key 'c d', 11 its number,
    // 12 the second key a and 13 its number.
    const Tokenized t = tokenizeText("{a:{x:[1,2]},b:[[]],'c d':3,a:4}");
    ASSERT_EQ(t.result.status, TokenizeStatus::none);
    std::uint32_t i = 1;  // key a
    skipToken(t.result, i);
    EXPECT_EQ(i, 2u);  // its value
    // Skipping a container passes over everything inside it, so this moves from 2 to 7. Skipping a
    // key moves by one token only, to its value.
    skipToken(t.result, i);
    EXPECT_EQ(t.tokens[i].type, TokenType::string);  // key b
    // The index goes both ways: it names the object to search on entry and the value found on
    // success, here 11. That is why it is set again before each further search.
    std::uint32_t index = 0;
    ASSERT_EQ(findKey(t.result, index, "c d"), TokenizeStatus::none);
    std::uint64_t v = 0;
    EXPECT_EQ(tokenUInt64(t.result, index, v), TokenizeStatus::none);
    EXPECT_EQ(v, 3u);
    index = 0;
    ASSERT_EQ(findKey(t.result, index, "a"), TokenizeStatus::none);
    EXPECT_EQ(t.tokens[index].type, TokenType::object);  // the first a wins
    index = 0;
    EXPECT_EQ(findKey(t.result, index, "x"), TokenizeStatus::notFound);  // nested keys are not members
    // Token 2 is the object held by the first a, so a search may start at a nested object as well
    // as at the root. A missing key gives notFound, while a start token that is no object gives
    // invalid.
    index = 2;
    EXPECT_EQ(findKey(t.result, index, "zz"), TokenizeStatus::notFound);
    index = 4;  // the array [1,2]
    EXPECT_EQ(findKey(t.result, index, "a"), TokenizeStatus::invalid);
}

TEST(JsonTokenizer, BoolAndNullInAnyCase)
{
    const Tokenized t = tokenizeText("[TRUE, False, tRuE, NULL]");
    ASSERT_EQ(t.result.status, TokenizeStatus::none);
    // The array is token 0, so the elements start at 1. They alternate between true and false, so
    // a read that reports success without writing `b` would be noticed.
    bool b = false;
    EXPECT_EQ(tokenBool(t.result, 1, b), TokenizeStatus::none);
    EXPECT_TRUE(b);
    EXPECT_EQ(tokenBool(t.result, 2, b), TokenizeStatus::none);
    EXPECT_FALSE(b);
    EXPECT_EQ(tokenBool(t.result, 3, b), TokenizeStatus::none);
    EXPECT_TRUE(b);
    EXPECT_EQ(t.tokens[4].type, TokenType::null);
    EXPECT_EQ(tokenBool(t.result, 4, b), TokenizeStatus::invalid);
}

namespace {

struct NumberCase {
    const char* word;
    bool ok;
    double value;
};

// The brackets make the word an array element, which puts it at token 1.
TokenizeStatus readDouble(const std::string& word, double& out)
{
    const Tokenized t = tokenizeText("[" + word + "]");
    // A failed scan is reported as incomplete, a status the table never expects. An invalid seen
    // by the test therefore comes from tokenDouble(), and words such as "1.2.3" are shown to pass
    // the scan and be refused by the reader.
    if (t.result.status != TokenizeStatus::none || t.result.tokenCount != 2) return TokenizeStatus::incomplete;
    return tokenDouble(t.result, 1, out);
}

}  // namespace

TEST(JsonTokenizer, DoubleReader)
{
    const double inf = std::numeric_limits<double>::infinity();
    // At most 17 significant digits are taken. Leading zeros are not counted, so
    // "0.000000000000000000001" has just one. A magnitude out of range is no error: it becomes an
    // infinity or a zero and keeps its sign. "9007199254740993" is 2^53 + 1, halfway between two
    // doubles, and goes to the even neighbour.
    const NumberCase cases[] = {
        {"0", true, 0.0},
        {"-0", true, -0.0},
        {"42", true, 42.0},
        {"-12.5", true, -12.5},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {"1e3", true, 1000.0},
        {"1E+3", true, 1000.0},
        {"25e-1", true, 2.5},
        {"0.1", true, 0.1},
        {"3.141592653589793", true, 3.141592653589793},
        {"12345678901234567", true, 12345678901234567.0},
        {"0.000000000000000000001", true, 1e-21},
        {"123456789012345678", false, 0},   // eighteen significant digits
        {"1.00000000000000000", false, 0},  // trailing zeros are significant
        {"1e400", true, inf},
        {"-1e400", true, -inf},
        {"1e-400", true, 0.0},
        {"-1e-400", true, -0.0},
        {"-0e9999", true, -0.0},
        {"1e09999", true, inf},  // leading exponent zeros do not count
        {"1e10000", false, 0},   // five significant exponent digits
        {"1.7976931348623157e308", true, 1.7976931348623157e308},
        {"1.7976931348623159e308", true, inf},
        {"4.9406564584124654e-324", true, 4.9406564584124654e-324},
        {"2.2250738585072011e-308", true, 2.2250738585072011e-308},
        {"9007199254740993", true, 9007199254740992.0},  // ties to even
        {"Infinity", true, inf},
        {"+Infinity", true, inf},
        {"-Infinity", true, -inf},
        {"Inf", false, 0},
        {"infinity", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {".", false, 0},
        {"+1", false, 0},
        {"0x10", false, 0},
        {"1.2.3", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"1-2", false, 0},
        {"--1", false, 0},
        {"hello", false, 0},
    };
    for (const NumberCase& c : cases) {
        double v = 12345.0;
        const TokenizeStatus s = readDouble(c.word, v);
        if (!c.ok) {
            EXPECT_EQ(s, TokenizeStatus::invalid) << c.word;
            continue;
        }
        ASSERT_EQ(s, TokenizeStatus::none) << c.word;
        // The bits are compared because -0.0 == 0.0 holds, so an ordinary comparison would not
        // notice a lost sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(c.value)) << c.word << " gave " << v;
    }
    double v = 0;
    // The sign of a NaN is dropped: all three spellings give the same bit pattern. Only a
    // comparison of bits can test this, since a NaN is unequal even to itself.
    for (const char* nan : {"NaN", "-NaN", "+NaN"}) {
        ASSERT_EQ(readDouble(nan, v), TokenizeStatus::none) << nan;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(v), 0x7FF8000000000000u) << nan;
    }
    // A string or literal is no number.
    const Tokenized t = tokenizeText("[\"1\", true]");
    EXPECT_EQ(tokenDouble(t.result, 1, v), TokenizeStatus::invalid);
    EXPECT_EQ(tokenDouble(t.result, 2, v), TokenizeStatus::invalid);
}

TEST(JsonTokenizer, IntegerReaders)
{
    struct Case {
        const char* word;
        bool ok;
        std::uint64_t value;
    };
    // The largest value is 2^64 - 1, and one more must be refused instead of wrapping to 0. A sign
    // is refused here even when it is a plus, unlike in the signed reader.
    const Case unsignedCases[] = {
        {"0", true, 0},
        {"4840", true, 4840},
        {"18446744073709551615", true, 18446744073709551615u},
        {"18446744073709551616", false, 0},
        {"0x10", true, 16},
        {"0XfF", true, 255},
        {"0xFFFFFFFFFFFFFFFF", true, 0xFFFFFFFFFFFFFFFFu},
        {"0x0000FFFFFFFFFFFFFFFF", true, 0xFFFFFFFFFFFFFFFFu},  // leading zeros do not count
        {"0x1FFFFFFFFFFFFFFFF", false, 0},                      // seventeen significant digits
        {"0x", false, 0},
        {"0xg", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {".5", false, 0},
        // A fraction, an exponent or trailing letters refuse the value: a handle or port of 1.5
        // must not read as 1.
        {"1.5", false, 0},
        {"10.0", false, 0},
        {"1e3", false, 0},
        {"12abc", false, 0},
    };
    for (const Case& c : unsignedCases) {
        const Tokenized t = tokenizeText(std::string("[") + c.word + "]");
        ASSERT_EQ(t.result.status, TokenizeStatus::none) << c.word;
        // The starting 7 is a value that no accepted row expects, so a refused word that still
        // wrote to the target would show up.
        std::uint64_t v = 7;
        const TokenizeStatus s = tokenUInt64(t.result, 1, v);
        EXPECT_EQ(s == TokenizeStatus::none, c.ok) << c.word;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.word;
        }
        if (!c.ok) {
            EXPECT_EQ(v, 7u) << c.word;  // the target is left alone on failure
        }
    }
    struct SignedCase {
        const char* word;
        bool ok;
        std::int64_t value;
    };
    // The range is not symmetric: 9223372036854775808 is too large as a positive number but is the
    // smallest value once it has a minus. The sign stands before the hex prefix, so "-0x10" is
    // -16.
    const SignedCase signedCases[] = {
        {"-1", true, -1},
        {"+7", true, 7},
        {"-0x10", true, -16},
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775808", true, std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", false, 0},
        {"-", false, 0},
        {"-1.0", false, 0},
    };
    for (const SignedCase& c : signedCases) {
        const Tokenized t = tokenizeText(std::string("[") + c.word + "]");
        ASSERT_EQ(t.result.status, TokenizeStatus::none) << c.word;
        std::int64_t v = 0;
        const TokenizeStatus s = tokenInt64(t.result, 1, v);
        EXPECT_EQ(s == TokenizeStatus::none, c.ok) << c.word;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.word;
        }
    }
}

namespace {

// Decodes the only string of "[<literal>]".
TokenizeStatus decodeString(const std::string& literal, std::string& out)
{
    const Tokenized t = tokenizeText("[" + literal + "]");
    // A failed scan gives notFound, which no row of the string table expects, so it cannot be
    // mistaken for a refusal by tokenString().
    if (t.result.status != TokenizeStatus::none || t.result.tokenCount != 2) return TokenizeStatus::notFound;
    std::vector<char> buffer(t.tokens[1].size + 1, '\x7f');
    std::uint32_t length = 99;
    const TokenizeStatus s = tokenString(t.result, 1, buffer.data(), &length);
    EXPECT_EQ(buffer[length], '\0');
    out.assign(buffer.data(), length);
    return s;
}

}  // namespace

TEST(JsonTokenizer, StringReader)
{
    struct Case {
        const char* literal;
        TokenizeStatus status;
        std::string decoded;
    };
    const Case cases[] = {
        {"\"plain\"", TokenizeStatus::none, "plain"},
        {"''", TokenizeStatus::none, ""},
        {"\"\\b\\f\\n\\r\\t\"", TokenizeStatus::none, "\b\f\n\r\t"},
        {"\"\\\"\\'\\\\\\/\"", TokenizeStatus::none, "\"'\\/"},
        {"'it\\'s'", TokenizeStatus::none, "it's"},
        {"\"\\q\\x41\"", TokenizeStatus::none, "qx41"},  // unknown escapes keep the byte
        {"\"a\\\nb\"", TokenizeStatus::none, "a\nb"},    // escaped line break
        {"\"\\u00e9\"", TokenizeStatus::none, "\xC3\xA9"},
        {"\"\\u20AC\"", TokenizeStatus::none, "\xE2\x82\xAC"},
        {"\"\\uD83D\\uDE00\"", TokenizeStatus::none, "\xF0\x9F\x98\x80"},
        {"\"\\uDE00\\uD83D\"", TokenizeStatus::none, "\xF0\x9F\x98\x80"},  // either order
        {"\"\\uDBFF\\uDFFF\"", TokenizeStatus::none, "\xF4\x8F\xBF\xBF"},
        {"\"a\\u0000b\"", TokenizeStatus::none, std::string("a\0b", 3)},
        {"\"caf\xC3\xA9\"", TokenizeStatus::none, "caf\xC3\xA9"},
        {"\"\\uD83D\"", TokenizeStatus::invalid, ""},
        {"\"\\uD83Dx\"", TokenizeStatus::invalid, ""},
        {"\"\\uD83D\\u00\"", TokenizeStatus::invalid, ""},
        {"\"\\uD83D\\u0041\"", TokenizeStatus::invalid, ""},  // a surrogate needs its other half
        {"\"\\uD83D\\uD83D\"", TokenizeStatus::invalid, ""},
        {"\"\\uDE00\\uDE00\"", TokenizeStatus::invalid, ""},
        {"\"\\u12\"", TokenizeStatus::incomplete, ""},
        {"\"\\u12G4\"", TokenizeStatus::invalid, ""},
        {"\"tab\there\"", TokenizeStatus::invalid, ""},
        {"\"del\x7f\"", TokenizeStatus::invalid, ""},
    };
    for (const Case& c : cases) {
        std::string decoded;
        const TokenizeStatus s = decodeString(c.literal, decoded);
        EXPECT_EQ(statusName(s), std::string(statusName(c.status))) << c.literal;
        if (c.status == TokenizeStatus::none) {
            EXPECT_EQ(decoded, c.decoded) << c.literal;
        }
    }
    // Decoding stops where it failed, with what was written so far.
    std::string partial;
    EXPECT_EQ(decodeString("\"ab\\u00e9\\uD800\"", partial), TokenizeStatus::invalid);
    // The two letters and the finished é stay; the lone surrogate adds nothing.
    EXPECT_EQ(partial, "ab\xC3\xA9");
    // A token that is not a string gives the empty text.
    const Tokenized t = tokenizeText("[1]");
    // The filler shows that the refusal itself writes the terminator, so the buffer can be read as
    // text even after an error.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    std::uint32_t length = 9;
    EXPECT_EQ(tokenString(t.result, 1, buffer, &length), TokenizeStatus::invalid);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(length, 0u);
}

TEST(JsonTokenizer, HexAndUtf8Helpers)
{
    std::uint16_t v = 0;
    EXPECT_EQ(parseHex4("aB09", v), TokenizeStatus::none);
    EXPECT_EQ(v, 0xAB09);
    EXPECT_EQ(parseHex4("12 4", v), TokenizeStatus::invalid);
    char out[4];
    // These values are the last ones that fit two, three and four bytes; 0x110000 lies past the
    // end of Unicode and gives a length of 0. The buffer is reused, so its bytes have to be
    // compared right after the four-byte case.
    EXPECT_EQ(encodeUtf8(out, 0x41), 1u);
    EXPECT_EQ(encodeUtf8(out, 0x7FF), 2u);
    EXPECT_EQ(encodeUtf8(out, 0xFFFF), 3u);
    EXPECT_EQ(encodeUtf8(out, 0x10FFFF), 4u);
    EXPECT_EQ(0, std::memcmp(out, "\xF4\x8F\xBF\xBF", 4));
    EXPECT_EQ(encodeUtf8(out, 0x110000), 0u);
}

TEST(JsonTokenizer, ReadersRefuseResultsOfFailedScans)
{
    // The scan gets as far as the 1 before the text ends, but its result has no token pointer. The
    // readers must refuse it, and skipToken() must leave the index where it was.
    const Tokenized t = tokenizeText("[1");
    double d = 0;
    std::uint32_t i = 0;
    EXPECT_EQ(tokenDouble(t.result, 0, d), TokenizeStatus::invalid);
    skipToken(t.result, i);
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(tokenize(nullptr, 0, nullptr, 0, nullptr).status, TokenizeStatus::incomplete);
}
