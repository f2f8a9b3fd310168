// Differential test against the json5 npm package: on the grammar both accept, both must read the
// same values; where the two grammars differ, the difference must be the documented one.
#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace zenk::orvel;
using json::Document;
using json::Value;

namespace {

// Two lowercase digits per byte, so "\xC3\xA9" becomes c3a9 and no text can be mistaken for the
// commas, colons and brackets that canonical() writes. The loop variable is unsigned because a
// byte above 0x7F in a signed char would shift to a negative index.
std::string hexOf(const std::string& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// The canonical form of json5_canonical.mjs, built from our reader; false where it cannot read.
bool canonical(const Value& v, std::string& out)
{
    // Precondition: v names an existing token, since t is dereferenced at once; ours() checks
    // isValid() before it passes the root. On false, out may already hold part of a result, which
    // the caller has to discard.
    const json::Token* t = v.token();
    switch (t->type) {
    case json::TokenType::null: out += 'n'; return true;
    case json::TokenType::boolean: {
        bool b = false;
        v.getBool(b);
        out += b ? 't' : 'f';
        return true;
    }
    case json::TokenType::number: {
        double d = 0;
        if (!v.getNumber(d)) return false;
        char buffer[20];
        // Comparing bit patterns keeps -0 apart from 0 and shows an error in the last bit. The
        // letter, 16 digits and the terminator take 18 of the 20 bytes.
        std::snprintf(buffer, sizeof buffer, "d%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d)));
        out += buffer;
        return true;
    }
    case json::TokenType::string: {
        std::string s;
        if (!v.getString(s)) return false;
        out += 's' + hexOf(s);
        return true;
    }
    case json::TokenType::array: {
        out += '[';
        bool first = true;
        for (const Value& e : v.elements()) {
            if (!first) out += ',';
            first = false;
            if (!canonical(e, out)) return false;
        }
        out += ']';
        return true;
    }
    case json::TokenType::object: {
        const json::TokenizeResult& r = v.document()->result();
        std::vector<std::pair<std::string, std::string>> entries;
        // Tokens lie in document order, each key followed by its value and the value's own tokens,
        // and size counts keys and values alike. For {a:[1],b:2} size is 4, so two members: key a
        // is at index 1, its array at 2, and skipToken goes from 2 past the nested 1 to key b at
        // 4.
        std::uint32_t i = v.index() + 1;
        for (std::uint32_t m = 0; m < t->size / 2; ++m) {
            std::string key(r.tokens[i].size + 1, '\0');
            std::uint32_t length = 0;
            if (json::tokenString(r, i, key.data(), &length) != json::TokenizeStatus::none) return false;
            key.resize(length);
            std::string value;
            if (!canonical(Value(v.document(), i + 1), value)) return false;
            entries.emplace_back(hexOf(key), std::move(value));
            ++i;
            json::skipToken(r, i);
        }
        // Sorting takes member order out of the comparison. Duplicate keys would both stay in the
        // list, so texts compared through this form need distinct keys.
        std::sort(entries.begin(), entries.end());
        out += '{';
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (k > 0) out += ',';
            out += entries[k].first + ':' + entries[k].second;
        }
        out += '}';
        return true;
    }
    }
    return false;
}

std::string ours(const std::string& text)
{
    const Document doc{text};
    std::string out;
    // ERR stands for a refused document and for one holding a value that a getter refuses. It
    // cannot clash with a canonical form, which starts with n, t, f, d, s, [ or {.
    if (!doc.isValid() || !canonical(doc.root(), out)) return "ERR";
    return out;
}

// Sends all texts through one node process and returns its output lines, which are matched to
// texts by index. After a failure the result can be shorter than texts, so the size has to be
// checked before indexing.
std::vector<std::string> theirs(const std::vector<std::string>& texts)
{
    const std::string node = ZO_NODE;
    const std::string script = ZO_JSON5_SCRIPT;
    const std::string interop = ZO_INTEROP_DIR;
    if (!std::filesystem::exists(std::filesystem::path(interop) / "node_modules" / "json5")) {
        ADD_FAILURE() << "json5 is not installed in " << interop << "/node_modules (run scripts/bootstrap test)";
        return {};
    }
    // The process id keeps test processes that run at the same time from sharing the file.
    const auto input = std::filesystem::temp_directory_path() / ("zo_json5_" + std::to_string(::getpid()) + ".txt");
    {
        // The inner block closes the stream, and so flushes it, before node opens the file.
        std::ofstream file(input, std::ios::binary);
        // Base64 keeps a text with line breaks on one line; the leading b keeps the line of an
        // empty text from being blank.
        for (const std::string& t : texts) file << 'b' << base64Encode(t) << '\n';
    }
    const std::string command =
        "ZO_INTEROP_DIR='" + interop + "' '" + node + "' '" + script + "' '" + input.string() + "'";
    std::vector<std::string> lines;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::string line;
        // An int, so that EOF stays distinct from the byte 0xFF.
        int c = 0;
        while ((c = std::fgetc(pipe)) != EOF) {
            if (c == '\n') {
                lines.push_back(std::move(line));
                line.clear();
            } else {
                line.push_back(static_cast<char>(c));
            }
        }
        // pclose waits for the script to end, so the input file may be removed only after it.
        EXPECT_EQ(::pclose(pipe), 0) << command;
    }
    std::filesystem::remove(input);
    EXPECT_EQ(lines.size(), texts.size()) << command;
    return lines;
}

// Random documents in the grammar both sides accept, from a fixed seed.
class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed) {}

    std::string document()
    {
        std::string out;
        space(out);
        value(out, 0);
        space(out);
        return out;
    }

private:
    // Gives 0 to n - 1 for a positive n. The mt19937 sequence is fixed by the standard and the
    // plain modulo adds nothing library-specific, so a seed gives the same documents everywhere.
    int pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    void space(std::string& out)
    {
        // The line comment carries its own line break, without which it would swallow the token
        // after it. The "* /" inside the block comment must not end it.
        static const char* const fragments[] = {"", "", " ", "\t", "\n", "\r\n", " // note\n", "/* block * / */"};
        out += fragments[pick(8)];
    }

    void value(std::string& out, int depth)
    {
        // From depth 4 on only the four scalar kinds are drawn, which bounds the nesting to four
        // containers.
        const int kind = depth >= 4 ? pick(4) : pick(7);
        switch (kind) {
        case 0: out += "null"; return;
        case 1: out += pick(2) ? "true" : "false"; return;
        case 2: number(out); return;
        case 3: string(out, pick(2) ? '"' : '\''); return;
        case 4:
        case 5: {
            out += '[';
            const int n = pick(5);
            for (int i = 0; i < n; ++i) {
                space(out);
                value(out, depth + 1);
                space(out);
                // Commas between elements are required, and one in three lists also gets a
                // trailing one. An empty list gets none, because both readers refuse "[,]".
                if (i + 1 < n || pick(3) == 0) out += ',';
            }
            space(out);
            out += ']';
            return;
        }
        default: {
            out += '{';
            const int n = pick(5);
            for (int i = 0; i < n; ++i) {
                space(out);
                // The index makes the names in one object distinct; a repeated key is read
                // differently by the two sides.
                const std::string name = "k" + std::to_string(i) + (pick(2) ? "_$x" : "");
                switch (pick(3)) {
                case 0: out += name; break;
                case 1: out += '"' + name + '"'; break;
                default: out += '\'' + name + '\''; break;
                }
                space(out);
                out += ':';
                space(out);
                value(out, depth + 1);
                if (i + 1 < n || pick(3) == 0) out += ',';
            }
            space(out);
            out += '}';
            return;
        }
        }
    }

    void number(std::string& out)
    {
        switch (pick(10)) {
        case 0: {
            static const char* const words[] = {"Infinity", "-Infinity", "+Infinity", "NaN", "-NaN", "-0", "0"};
            out += words[pick(7)];
            return;
        }
        // Widened to 64 bits before the subtraction, which maps the 32-bit draw to -2147483648
        // through 2147483647.
        case 1: out += std::to_string(static_cast<std::int64_t>(random_()) - (std::int64_t{1} << 31)); return;
        default: break;
        }
        // Up to 17 significant digits with a point anywhere and an exponent up to +-350.
        if (pick(3) == 0) out += '-';
        const int digits = 1 + pick(17);
        // The point goes before digit number point: with 3 digits and point 1 the result looks
        // like 1.25. At 0 it leads, as in .5 or 0.5; at digits the loop writes none and a trailing
        // one, as in 5., may follow.
        const int point = pick(digits + 1);
        if (point == 0 && pick(2)) out += '0';
        for (int i = 0; i < digits; ++i) {
            if (i == point) out += '.';
            // The first digit is not 0, since a leading zero as in 01 is one of the documented
            // differences.
            out += static_cast<char>('0' + (i == 0 ? 1 + pick(9) : pick(10)));
        }
        if (point == digits && pick(2)) out += '.';
        if (pick(2)) {
            out += pick(2) ? 'e' : 'E';
            const int sign = pick(3);
            if (sign == 1) out += '-';
            if (sign == 2) out += '+';
            // Exponents up to 350 pass both ends of the double range, so overflow to Infinity and
            // underflow to 0 are compared too.
            out += std::to_string(pick(351));
        }
    }

    void string(std::string& out, char quote)
    {
        // Both quote characters appear here only escaped, so a fragment fits either kind of
        // string. The surrogate pair is a single fragment because half of one is refused by our
        // reader.
        static const char* const fragments[] = {
            "a", "Z", " ", "0", "\\n", "\\t", "\\r", "\\b", "\\f", "\\\\", "\\/", "\\\"", "\\'", "\\q",
            "\\u00e9", "\\u20AC", "\\uD83D\\uDE00", "\\u0001", "\\u0000", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
            "/", "#", "{", "]"};
        out += quote;
        const int n = pick(8);
        for (int i = 0; i < n; ++i) out += fragments[pick(26)];
        if (pick(4) == 0) out += quote == '"' ? "'" : "\"";
        out += quote;
    }

    std::mt19937 random_;
};

}  // namespace

TEST(Json5Differential, SharedGrammarReadsTheSameValues)
{
    // Several numbers sit on rounding edges. 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and rounds to 9007199254740992. 2.4703282292062327e-324 is just under half the
    // smallest subnormal and becomes 0, while the same number ending in 8 rounds up to that
    // subnormal.
    std::vector<std::string> texts = {
        "{}", "[]", "null", "true", "false", "0", "-0", "1", "-1", "1.5", ".5", "5.", "1e3", "1E-3", "-1.25e+2",
        "0.1", "0.30000000000000004", "9007199254740993", "12345678901234567", "1e308", "1e309", "-1e400",
        "4.9406564584124654e-324", "2.4703282292062328e-324", "2.4703282292062327e-324", "1e-400",
        "2.2250738585072011e-308", "1.7976931348623157e308", "Infinity", "-Infinity", "+Infinity", "NaN",
        "\"\"", "''", "'a\"b'", "\"a'b\"", "\"\\u00e9\\u20ac\"", "\"\\uD83D\\uDE00\"", "\"\\b\\f\\n\\r\\t\\/\\\\\"",
        "'\\''", "\"\\q\"", "\"caf\xC3\xA9\"", "[1,2,]", "{a:1,}", "{'a':1, \"b\":2, c_$:3, $:4, _:5}",
        "// lead\n[1 /* in */, 2] // tail", "/* a */ {a: [ {b: null}, [], {} ]} /* b */", " \t\r\n[ \t\r\n1 \t\r\n] ",
        "{\"nested\":{\"deeper\":{\"deepest\":[[[[\"x\"]]]]}}}", "[\"//not a comment\", \"/*nor this*/\"]",
        // Both refuse these.
        "[1,,2]", "[,]", "{a:}", "{\"a\"}", "[1 2]", "{1:2}", "[", "]", "\"a\nb\"", "[1] 2", "{}{}",
        "hello", "Inf", "+", "1e", "--1", "1.2.3", "nullx", "[falsy]",
        "\"a\rb\"", "[1}", "{a:1]",
    };
    Generator generator(20240517);
    for (int i = 0; i < 400; ++i) texts.push_back(generator.document());

    const std::vector<std::string> expected = theirs(texts);
    ASSERT_EQ(expected.size(), texts.size());
    int mismatches = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string got = ours(texts[i]);
        // All mismatches are counted but only the first ten are printed; the && keeps equal
        // results from raising the count.
        if (got != expected[i] && ++mismatches <= 10) {
            ADD_FAILURE() << "text: " << texts[i] << "\n ours:  " << got << "\n json5: " << expected[i];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Json5Differential, DocumentedDifferences)
{
    // Each text reads differently on purpose; the comment says how.
    struct Case {
        const char* text;
        const char* oursReads;  // our canonical form, or ERR
    };
    // In the expected column 61 is the letter a in hex and d3ff0000000000000 is the double 1, so
    // s610a62 reads as a, line feed, b.
    const Case cases[] = {
        // Extras of our grammar: "#" comments, a top-level object without braces, literals in any
        // letter case.
        {"# note\n1", "d3ff0000000000000"},
        {"a: 1, b: [true]", "{61:d3ff0000000000000,62:[t]}"},
        {"NULL", "n"},
        {"True", "t"},
        // Numbers: getNumber reads decimal only (no "+" sign, no hexadecimal, at most 17
        // significant digits) and takes leading zeros.
        {"+1", "ERR"},
        {"0x10", "ERR"},
        {"123456789012345678", "ERR"},
        {"01", "d3ff0000000000000"},
        // Escapes: an escaped line break keeps the line break; \v, \0 and \x keep the letter or digit.
        {"\"a\\\nb\"", "s610a62"},
        {"\"\\v\"", "s76"},
        {"\"\\0\"", "s30"},
        {"\"\\x41\"", "s783431"},
        // Raw control bytes and DEL are refused inside strings; a lone surrogate is no character.
        {"\"a\tb\"", "ERR"},
        {"\"\x7f\"", "ERR"},
        {"\"\\uD83D\"", "ERR"},
        {"\"\\uD83D\\u0041\"", "ERR"},
        // Only space, TAB, LF and CR are white space.
        {"[\f1]", "ERR"},
        {"\xC2\xA0" "1", "ERR"},
        // Duplicate keys: the first member wins in our lookup; json5 keeps the last.
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) texts.emplace_back(c.text);
    const std::vector<std::string> expected = theirs(texts);
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(ours(texts[i]), cases[i].oursReads) << texts[i];
        // The second check keeps the table honest: once json5 gives the same result as our reader,
        // the row fails here and belongs in the shared list instead. A row with ERR passes only if
        // json5 answers something else.
        EXPECT_NE(ours(texts[i]), expected[i]) << texts[i];
    }
    // Checked through member(), since canonical() would list both members. On the json5 side
    // d4000000000000000 is the double 2.
    const Document dup{"{a:1,a:2}"};
    std::uint64_t v = 0;
    EXPECT_TRUE(dup.root().member("a").getUnsigned(v));
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(theirs({"{a:1,a:2}"}).at(0), "{61:d4000000000000000}");
}
