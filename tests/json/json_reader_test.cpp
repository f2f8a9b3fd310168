// Tests of the JSON reader: documents, member lookup and absent values.
#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace zenk::orvel;
using json::Document;
using json::Value;

namespace {

// States the whole contract of an absent value: lookups on it give absent values again, getters
// return false, and the text functions return fixed answers. Callers can therefore chain member()
// calls without testing each step.
void expectAbsent(const Value& v)
{
    EXPECT_FALSE(v.exists());
    EXPECT_FALSE(v.isObject());
    EXPECT_FALSE(v.isArray());
    EXPECT_FALSE(v.member("a").exists());
    EXPECT_TRUE(v.elements().empty());
    std::string s = "unchanged";
    EXPECT_FALSE(v.getString(s));
    // A failed getter leaves its output alone, so a default set before the call survives.
    EXPECT_EQ(s, "unchanged");
    bool b = true;
    EXPECT_FALSE(v.getBool(b));
    double d = 0;
    EXPECT_FALSE(v.getNumber(d));
    std::uint64_t u = 0;
    EXPECT_FALSE(v.getUnsigned(u));
    EXPECT_EQ(v.rawText(), "");
    // An absent value is written as null, so text built from it still has a value in that place,
    // whereas rawText() gives nothing at all.
    EXPECT_EQ(v.toJsonText(), "null");
    EXPECT_EQ(v.withMember("b", "2"), "");
}

}  // namespace

TEST(JsonReader, InvalidDocumentsAnswerAbsent)
{
    // The first three hold no value at all, "1 2" holds two, and the others break off or lack a
    // colon. Each of them leaves root() absent.
    for (const char* text : {"", "   ", "/* c */", "{", "[1,", "{\"a\" 1}", "1 2", "\"unterminated"}) {
        const Document doc{text};
        EXPECT_FALSE(doc.isValid()) << text;
        expectAbsent(doc.root());
    }
    expectAbsent(Value());
    const Document doc{"{a:1}"};
    expectAbsent(doc.root().member("missing"));
    expectAbsent(doc.root().member(nullptr));
    // The document has three tokens, the object, its key and the 1, so index 99 lies past the end.
    expectAbsent(Value(&doc, 99));
}

TEST(JsonReader, LargeDocumentIsTokenizedAgainWithExactStorage)
{
    std::string text = "[";
    // Each number is followed by a comma, so the object appended next becomes element 1000.
    for (int i = 0; i < 1000; ++i) text += std::to_string(i) + ",";
    text += "{\"last\":true}]";
    const Document doc{text};
    ASSERT_TRUE(doc.isValid());
    // One array, 1000 numbers, the object, its key and the literal make 1004 tokens.
    EXPECT_EQ(doc.result().tokenCount, 1004u);
    const auto elements = doc.root().elements();
    ASSERT_EQ(elements.size(), 1001u);
    std::uint64_t v = 0;
    // The values near the end are read to show that the tokens past the first, smaller storage are
    // right as well.
    EXPECT_TRUE(elements[999].getUnsigned(v));
    EXPECT_EQ(v, 999u);
    bool last = false;
    EXPECT_TRUE(elements[1000].member("last").getBool(last));
    EXPECT_TRUE(last);
}

TEST(JsonReader, MemberLookup)
{
    const Document doc{"{a:1, a:2, 'b':{a:3}, \"\\u0063\":4, \"\":5, 'c d':[6], e:null}"};
    ASSERT_TRUE(doc.isValid());
    const Value root = doc.root();
    std::uint64_t v = 0;
    EXPECT_TRUE(root.member("a").getUnsigned(v));
    EXPECT_EQ(v, 1u);  // the first of two wins
    // The lookup in b finds its own a, not one of the two in the enclosing object.
    EXPECT_TRUE(root.member("b").member("a").getUnsigned(v));
    EXPECT_EQ(v, 3u);
    EXPECT_FALSE(root.member("c").exists());  // keys are compared as written
    EXPECT_TRUE(root.member("\\u0063").exists());
    EXPECT_TRUE(root.member("").getUnsigned(v));
    EXPECT_EQ(v, 5u);
    EXPECT_TRUE(root.member("c d").isArray());  // found past the empty key
    EXPECT_TRUE(root.member("e").exists());     // null exists
    EXPECT_FALSE(root.member("A").exists());

    const Document single{"{'a':1}"};
    EXPECT_TRUE(single.root().member("a").getUnsigned(v));
    EXPECT_EQ(v, 1u);
    const Document implicit{"name: 'x', port: 4840"};
    EXPECT_TRUE(implicit.root().isObject());
    EXPECT_TRUE(implicit.root().member("port").getUnsigned(v));
    EXPECT_EQ(v, 4840u);
}

TEST(JsonReader, Elements)
{
    const Document doc{"[1, [2, 3], {a: [4]}, 'x',]"};
    const auto e = doc.root().elements();
    // The trailing comma adds no element.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[1].rawText(), "[2, 3]");
    EXPECT_EQ(e[2].rawText(), "{a: [4]}");
    // Strings lose their quotes in rawText(), while containers keep their brackets.
    EXPECT_EQ(e[3].rawText(), "x");
    // elements() answers for arrays only; an object gives an empty list even though it has
    // members.
    EXPECT_TRUE(e[2].elements().empty());
    EXPECT_TRUE(doc.root().member("a").elements().empty());
}

TEST(JsonReader, ScalarAccessors)
{
    const Document doc{
        "{port: 4840, hex: 0x10, neg: -1, quoted: '4840', frac: 1.5, nan: NaN, flag: TRUE, s: 'it\\'s', tab: \"a\tb\","
        " u: \"\\uD83D\\uDE00\"}"};
    const Value r = doc.root();
    std::uint64_t u = 0;
    EXPECT_TRUE(r.member("port").getUnsigned(u));
    EXPECT_EQ(u, 4840u);
    // Hexadecimal is read by getUnsigned() but refused by getNumber() further down, so the two
    // getters do not accept the same numbers.
    EXPECT_TRUE(r.member("hex").getUnsigned(u));
    EXPECT_EQ(u, 16u);
    EXPECT_FALSE(r.member("neg").getUnsigned(u));
    // Text that looks like a number is not converted, in this getter or in getNumber().
    EXPECT_FALSE(r.member("quoted").getUnsigned(u));
    EXPECT_FALSE(r.member("frac").getUnsigned(u));
    double d = 0;
    EXPECT_TRUE(r.member("nan").getNumber(d));
    EXPECT_TRUE(std::isnan(d));
    EXPECT_FALSE(r.member("hex").getNumber(d));
    EXPECT_TRUE(r.member("frac").getNumber(d));
    EXPECT_EQ(d, 1.5);
    EXPECT_FALSE(r.member("quoted").getNumber(d));
    bool b = false;
    EXPECT_TRUE(r.member("flag").getBool(b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(r.member("port").getBool(b));
    std::string s;
    EXPECT_TRUE(r.member("s").getString(s));
    EXPECT_EQ(s, "it's");
    // A raw TAB inside a string does not make the document invalid. It shows only when the string
    // is read: getString() fails and toJsonText() falls back to null.
    EXPECT_FALSE(r.member("tab").getString(s));
    EXPECT_EQ(r.member("tab").toJsonText(), "null");
    EXPECT_TRUE(r.member("u").getString(s));
    EXPECT_EQ(s, "\xF0\x9F\x98\x80");
    s = "kept";
    EXPECT_FALSE(r.member("port").getString(s));
    EXPECT_EQ(s, "kept");

    const Document nul{"[\"a\\u0000b\"]"};
    EXPECT_TRUE(nul.root().elements()[0].getString(s));
    // The length is given because a std::string built from the bare literal would end at the zero
    // byte.
    EXPECT_EQ(s, std::string("a\0b", 3));
}

TEST(JsonReader, RawAndJsonText)
{
    const Document doc{"{a:1, s:'say \"hi\"', e:\"x\\ty\", o:{a:1}, n:  -2.50 , z:'', l:True}"};
    const Value r = doc.root();
    EXPECT_EQ(r.member("s").rawText(), "say \"hi\"");
    // Strings are encoded anew, so the bare double quotes from the single-quoted text get
    // backslashes. Other values are copied as written: {a:1} keeps its unquoted key, -2.50 its
    // last zero and True its capital.
    EXPECT_EQ(r.member("s").toJsonText(), "\"say \\\"hi\\\"\"");
    EXPECT_EQ(r.member("e").rawText(), "x\\ty");
    EXPECT_EQ(r.member("e").toJsonText(), "\"x\\ty\"");
    EXPECT_EQ(r.member("o").toJsonText(), "{a:1}");
    EXPECT_EQ(r.member("n").toJsonText(), "-2.50");
    EXPECT_EQ(r.member("z").rawText(), "");
    EXPECT_EQ(r.member("z").toJsonText(), "\"\"");
    EXPECT_EQ(r.member("l").toJsonText(), "True");
    EXPECT_EQ(r.member("missing").toJsonText(), "null");
}

TEST(JsonReader, WithMember)
{
    // name is plain text that withMember() quotes, while raw goes in unchanged and so has to be a
    // finished JSON value.
    struct Case {
        const char* text;
        const char* name;
        const char* raw;
        const char* expected;
    };
    // An existing member has only its value replaced and keeps its key and spacing; a new one goes
    // right before the closing brace. The line break in the rows with restored braces ends a
    // possible // comment, which would otherwise swallow the added text.
    const Case cases[] = {
        {"{a:1}", "b", "2", "{a:1,\"b\":2}"},
        {"{}", "b", "2", "{\"b\":2}"},
        {"{ }", "b", "2", "{ \"b\":2}"},
        {"{b:'text', c:3}", "b", "2", "{b:2, c:3}"},
        {"{b:[1,2], c:3}", "b", "{\"x\":1}", "{b:{\"x\":1}, c:3}"},
        {"{b: true }", "b", "null", "{b: null }"},
        {"{a:{b:1}}", "b", "2", "{a:{b:1},\"b\":2}"},  // only members of this object
        {"{\"a\\\"b\":1}", "q\"", "2", "{\"a\\\"b\":1,\"q\\\"\":2}"},
        {"[1]", "b", "2", "[1]"},
        {"'s'", "b", "2", "s"},
        // A trailing comma is not doubled.
        {"{a:1,}", "b", "2", "{a:1,\"b\":2}"},
        {"{a:'x' , // c\n}", "b", "2", "{a:'x' , // c\n\"b\":2}"},
        {"{a:[1,] /* , */ }", "b", "2", "{a:[1,] /* , */ ,\"b\":2}"},
        {"a: 1,", "b", "2", "{a: 1,\n\"b\":2}"},
        // Braces left out at the top level are restored.
        {"a: 1 // note", "b", "2", "{a: 1 // note\n,\"b\":2}"},
        {"a: 1, b: 'x'", "b", "2", "{a: 1, b: 2\n}"},
    };
    for (const Case& c : cases) {
        const Document doc{c.text};
        ASSERT_TRUE(doc.isValid()) << c.text;
        const std::string out = doc.root().withMember(c.name, c.raw);
        EXPECT_EQ(out, c.expected) << c.text;
        // Only an object can take a member. The array and the string come back as their raw text,
        // and for 's' that is a bare s, which is no document and so is not parsed again.
        if (doc.root().isObject()) {
            EXPECT_TRUE(Document{out}.isValid()) << out;
        }
    }
}

TEST(JsonQuote, Escapes)
{
    EXPECT_EQ(json::quote(""), "\"\"");
    EXPECT_EQ(json::quote("a\"b\\c\td\x01"), "\"a\\\"b\\\\c\\td\\u0001\"");
    EXPECT_EQ(json::quote("\b\f\n\r\x1b/"), "\"\\b\\f\\n\\r\\u001b/\"");
    EXPECT_EQ(json::quote(std::string("\0", 1)), "\"\\u0000\"");
    // quote() does not look at the encoding: DEL and the stray byte 0xFF pass through unchanged,
    // unlike in appendQuotedUtf8().
    EXPECT_EQ(json::quote("caf\xC3\xA9 \x7f \xFF"), "\"caf\xC3\xA9 \x7f \xFF\"");
    // What quote writes, the reader decodes back.
    std::string all;
    // DEL is swapped for x because quote() writes it raw and the reader refuses it raw inside a
    // string.
    for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c == 0x7F ? 'x' : c));
    const Document doc{"[" + json::quote(all) + "]"};
    std::string back;
    ASSERT_TRUE(doc.root().elements()[0].getString(back));
    EXPECT_EQ(back, all);
}

TEST(JsonQuote, InvalidUtf8IsReplaced)
{
    struct Case {
        std::string text;
        bool valid;
        std::string quoted;  // appendQuotedUtf8
    };
    // U+FFFD in UTF-8, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    // Each byte that belongs to no valid sequence is replaced on its own, so the overlong
    // \xE0\x80\xAF gives three replacements. The byte after a broken sequence is read afresh: in
    // \xE2\x82x the x survives. \xF4\x8F\xBF\xBF is U+10FFFF, the highest code point, and still
    // valid.
    const Case cases[] = {
        {"", true, "\"\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true,
         "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\""},
        {"a\xFF\"b", false, "\"a" + r + "\\\"b\""},           // stray byte; escapes still apply
        {"\xC3", false, "\"" + r + "\""},                          // cut short at the end
        {"\xC3(", false, "\"" + r + "(\""},                        // bad continuation
        {"\xC0\xAF", false, "\"" + r + r + "\""},                  // overlong
        {"\xE0\x80\xAF", false, "\"" + r + r + r + "\""},          // overlong, three bytes
        {"\xED\xA0\x80", false, "\"" + r + r + r + "\""},          // surrogate
        {"\xF4\x90\x80\x80", false, "\"" + r + r + r + r + "\""},  // above U+10FFFF
        {"\xE2\x82x", false, "\"" + r + r + "x\""},               // three-byte form cut short
        // ASCII runs longer than a machine word around the bad or multi-byte sequences
        {"abcdefgh\xFF", false, "\"abcdefgh" + r + "\""},
        {"abcdefghijklmno\xFFp", false, "\"abcdefghijklmno" + r + "p\""},
        {"abcdefg\xC3\xA9hijklmnop", true, "\"abcdefg\xC3\xA9hijklmnop\""},  // straddles a word
        {"abcdefgh\xE2\x82", false, "\"abcdefgh" + r + r + "\""},           // cut short after a run
        {"0123456789abcdef\x7F", true, "\"0123456789abcdef\x7F\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::isValidUtf8(c.text.data(), c.text.size()), c.valid) << c.text;
        std::string out;
        json::appendQuotedUtf8(out, c.text.data(), c.text.size());
        EXPECT_EQ(out, c.quoted) << c.text;
        // Whatever the input, the quoted text has to be valid UTF-8.
        EXPECT_TRUE(json::isValidUtf8(out.data(), out.size()));
    }
}

TEST(Base64, EncodeAndDecode)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    // "a" is 0x61, or 011000 01; filled up with zero bits that is 24 and 16, hence Y and Q, and
    // two padding signs. FB EF BE splits into four times 62, which is "++++". The length is
    // spelled out for the text that ends in a zero byte.
    const Case cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {"\xFF", "/w=="},
        {std::string("\xFB\xEF\xBE\0", 4), "++++AA=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Encode(c.bytes.data(), c.bytes.size()), c.text);
        // The old content shows that decoding replaces the output instead of appending to it.
        std::string out = "junk";
        EXPECT_TRUE(base64Decode(c.text, out)) << c.text;
        EXPECT_EQ(out, c.bytes);
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::string back;
    ASSERT_TRUE(base64Decode(base64Encode(all), back));
    EXPECT_EQ(back, all);
    // Unused low bits of a padded group are not examined.
    ASSERT_TRUE(base64Decode("YR==", back));
    // R is 17, or 010001. Only its top two bits go into the byte, so it decodes like Q, which is
    // 16, and the set lowest bit is dropped.
    EXPECT_EQ(back, "a");
}

TEST(Base64, StrictDecoding)
{
    struct Case {
        const char* text;
        const char* kept;  // output after the failure
    };
    // Groups of four are decoded from the left, and output from the groups before the bad one
    // stays. In "YWJjYQ==YWJj" the padding is not at the end, so its group fails as a whole: abc
    // is kept but not the a.
    const Case cases[] = {
        {"YW=j", ""},
        {"YQ==YWJj", ""},
        {"YWJjYQ==YWJj", "abc"},
        {"Y===", ""},
        {"====", ""},
        {"YWJj YWJ", "abc"},
        {"YWJjYW\nJ", "abc"},
        {"YWJj-_8=", "abc"},  // no URL-safe alphabet
    };
    for (const Case& c : cases) {
        std::string out = "junk";
        EXPECT_FALSE(base64Decode(c.text, out)) << c.text;
        EXPECT_EQ(out, c.kept) << c.text;
    }
    std::string out = "unchanged";
    // Three characters are not a multiple of four. This is refused before the output is touched,
    // whereas the failures above have already dropped the old content.
    EXPECT_FALSE(base64Decode("YWJ", out));
    EXPECT_EQ(out, "unchanged");
}
