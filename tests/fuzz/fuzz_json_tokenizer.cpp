// libFuzzer target for the JSON5 tokenizer, its token readers and the reader built on it.
// Checks the structural invariants of every successful tokenization.
#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zenk::orvel;

namespace {

void check(bool condition)
{
    // Aborting, unlike assert, also works in builds with NDEBUG, and libFuzzer records it as a
    // crash.
    if (!condition) std::abort();
}

// Expects a successful result whose token array is still unchanged.
void readEveryToken(const json::TokenizeResult& r, std::uint32_t length)
{
    std::vector<char> buffer;
    for (std::uint32_t i = 0; i < r.tokenCount; ++i) {
        const json::Token& t = r.tokens[i];
        check(t.start <= length);
        // The end is inclusive: three characters starting at 5 end at 7. An empty string starting
        // at 0 wraps its end to 4294967295, hence the exception.
        check(t.end < length || (t.type == json::TokenType::string && t.size == 0));
        // The root is its own parent. Later tokens follow their container, which also keeps the
        // parent lookup below in range.
        check(i == 0 ? t.parent == 0 : t.parent < i);
        if (i > 0) check(r.tokens[t.parent].type == json::TokenType::object ||
                         r.tokens[t.parent].type == json::TokenType::array);
        if (t.type != json::TokenType::object && t.type != json::TokenType::array)
            check(t.end + 1 - t.start == t.size);
        if (t.type == json::TokenType::object) check(t.size % 2 == 0);

        std::uint32_t next = i;
        json::skipToken(r, next);
        // A skip that failed to advance would trap callers stepping over siblings in an endless
        // loop.
        check(next > i && next <= r.tokenCount);

        // The extra byte gives even an empty token a non-empty buffer.
        buffer.assign(t.size + 1, '\0');
        std::uint32_t decoded = 0;
        if (json::tokenString(r, i, buffer.data(), &decoded) == json::TokenizeStatus::none)
            check(decoded <= t.size);
        // The typed readers run on tokens of every type, so mismatches must be refused without
        // crashing.
        double d = 0;
        std::uint64_t u = 0;
        std::int64_t s = 0;
        bool b = false;
        (void)json::tokenDouble(r, i, d);
        (void)json::tokenUInt64(r, i, u);
        (void)json::tokenInt64(r, i, s);
        (void)json::tokenBool(r, i, b);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The cap of 1048576 bytes also makes the narrowing to 32 bits below lossless.
    if (size > (1u << 20)) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const auto length = static_cast<std::uint32_t>(size);

    // A small array first, then exactly the reported count.
    std::vector<json::Token> tokens(8);
    json::TokenizeResult r = json::tokenize(text, length, tokens.data(), 8, nullptr);
    if (r.status == json::TokenizeStatus::overflow) {
        // On overflow the count is what the text needs: 20 tokens against room for 8 reports 20.
        const std::uint32_t needed = r.tokenCount;
        tokens.assign(needed, json::Token{});
        r = json::tokenize(text, length, tokens.data(), needed, nullptr);
        check(r.status == json::TokenizeStatus::none || r.tokenCount <= needed);
    }
    if (r.status == json::TokenizeStatus::none) {
        check(r.tokenCount > 0 && r.position == length);
        readEveryToken(r, length);
    }
    // This pass writes to the same array, so it must follow readEveryToken; afterwards only the
    // status in r is used.
    const json::TokenizeOptions stop{true};
    (void)json::tokenize(text, length, tokens.data(), static_cast<std::uint32_t>(tokens.size()), &stop);

    // The reader over the same text.
    const json::Document doc{std::string(text, size)};
    const json::Value root = doc.root();
    check(doc.isValid() == (r.status == json::TokenizeStatus::none));
    for (const json::Value& e : root.elements()) (void)e.toJsonText();
    (void)root.member("a").toJsonText();
    const std::string updated = root.withMember("a", "1");
    if (root.isObject()) check(json::Document{updated}.root().member("a").exists());

    // Quoting any text reads back as the same bytes, DEL aside.
    std::string plain(text, size);
    for (char& c : plain) {
        if (c == 0x7F) c = ' ';
    }
    const json::Document quoted{json::quote(plain)};
    std::string back;
    check(quoted.root().getString(back) && back == plain);

    std::string bytes;
    // Base64 gives four characters per started group of three bytes, so 4 bytes need 8. Comparing
    // sizes alone tolerates differing unused bits in the last group.
    if (base64Decode(plain, bytes)) check(base64Encode(bytes).size() == plain.size());
    return 0;
}
