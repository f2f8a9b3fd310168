// Throughput of the JSON reader on a 4 MiB document, beside nlohmann/json in the same run. The
// headline is like for like: parse and read every value on both sides. Both are warmed up, and each
// round times every variant once, in turn, so that a busy stretch of the machine hits all of them.
// Prints MB/s (median of the rounds); not a test.
#include "zenk/orvel/json/JsonDocument.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace zenk::orvel;

namespace {

// A page-like document: an array of records with node ids, names, numbers, flags and nested values.
std::string makeDocument(std::size_t targetBytes)
{
    // A fixed seed gives the same document on each run, so figures from different runs refer to
    // the same input.
    std::mt19937 random(7);
    std::string out = "[";
    // The size is tested before a record is added, so the text ends with a whole record and comes
    // out somewhat larger than targetBytes.
    for (int i = 0; out.size() < targetBytes; ++i) {
        if (i > 0) out += ",\n";
        out += "{\"nodeId\":\"ns=2;s=Plant/Area";
        out += std::to_string(random() % 100);
        out += "/Tag";
        out += std::to_string(i);
        out += "\",\"browseName\":\"Temperature \\u00b0C #";
        out += std::to_string(i);
        out += "\",\"value\":";
        out += std::to_string(static_cast<double>(random() % 1000000) / 997.0);
        out += ",\"statusCode\":";
        // Both branches are unsigned because 2147942400 does not fit a 32-bit int. About one
        // record in four gets the long number.
        out += std::to_string(random() % 4 == 0 ? 2147942400u : 0u);
        out += ",\"sourceTimestamp\":\"2024-03-05T07:08:09.1234567Z\",\"flags\":[true,false,null],";
        out += "\"range\":{\"low\":-40.5,\"high\":125,\"unit\":\"\\u00b0C\"},\"history\":[";
        for (int k = 0; k < 6; ++k) {
            if (k > 0) out += ',';
            // The cast comes before the subtraction, which would wrap around in unsigned
            // arithmetic; the values run from -10000 to 9999.
            out += std::to_string(static_cast<int>(random() % 20000) - 10000);
        }
        out += "],\"description\":\"A \\\"quoted\\\" text with\\nescapes and UTF-8 caf\xC3\xA9\"}";
    }
    out += "]";
    return out;
}

// Reads every value of a Value, as a consumer of the reader would.
double walk(const json::Value& v)
{
    const json::Token* t = v.token();
    double sum = 0;
    switch (t->type) {
    case json::TokenType::object:
    case json::TokenType::array: {
        const json::TokenizeResult& r = v.document()->result();
        std::uint32_t i = v.index() + 1;
        const bool object = t->type == json::TokenType::object;
        for (std::uint32_t n = 0; n < t->size; ++n) {
            // In an object size counts keys and values, so even n are keys. A key is one token and
            // is passed with a plain increment, undecoded.
            if (object && n % 2 == 0) {
                ++i;  // key
                continue;
            }
            sum += walk(json::Value(v.document(), i));
            // walk() does not report where it stopped, so skipToken moves i past the value and
            // everything nested in it. For [[1,2],3] it goes from the inner array at index 1 to
            // the 3 at index 4.
            json::skipToken(r, i);
        }
        return sum;
    }
    case json::TokenType::number: {
        double d = 0;
        v.getNumber(d);
        return d;
    }
    case json::TokenType::string: {
        std::string s;
        v.getString(s);
        // The decoded length is used, so the escapes have to be resolved. Literals count as 1, the
        // same weights as in sumNlohmann().
        return static_cast<double>(s.size());
    }
    default: return 1;
    }
}

// The counterpart of walk(): iterating an object yields its values only, so keys are left out on
// both sides. Strings were decoded by the parse already, and get_ref reads the length without
// copying them.
double sumNlohmann(const nlohmann::json& j)
{
    double sum = 0;
    switch (j.type()) {
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
        for (const auto& e : j) sum += sumNlohmann(e);
        return sum;
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return j.get<double>();
    case nlohmann::json::value_t::string: return static_cast<double>(j.get_ref<const std::string&>().size());
    default: return 1;
    }
}

template <typename F>
double secondsOf(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's round order alone. The list must not be empty. The
// 15 rounds give index 7, the exact middle; an even count would give the upper of the two middle
// values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A volatile write has to be carried out, which keeps the compiler from dropping the measured work
// as unused.
volatile double sink;

}  // namespace

int main()
{
    constexpr int kWarmUpRounds = 3;
    constexpr int kRounds = 15;
    const std::string text = makeDocument(4u << 20);
    // Megabytes are 10^6 bytes while the target is 4 * 2^20, so the printed size is at least 4.19
    // MB.
    const double megabytes = static_cast<double>(text.size()) / 1e6;

    std::vector<json::Token> tokens(1);
    // With a capacity of 0 this pass serves only to count the tokens. The vector is then resized
    // to that count, so the tokenize-only variant below needs no allocation while it is timed.
    auto counted = json::tokenize(text.data(), static_cast<std::uint32_t>(text.size()), tokens.data(), 0);
    tokens.resize(counted.tokenCount);

    struct Variant {
        const char* name;
        std::function<void()> run;
        std::vector<double> seconds;
    };
    // The order matters: entries 0 and 1 are the like-for-like pair that the ratios address by
    // index, and the entries from 2 on are printed as a separate group. The lambdas hold
    // references to text and tokens, which must stay as they are until the last round.
    std::vector<Variant> variants = {
        {"Document + read every value",
         [&] {
             // doc is destroyed inside the lambda, so freeing its storage is timed, as it is for
             // the DOM in the nlohmann variant.
             json::Document doc{text};
             sink = walk(doc.root());
         },
         {}},
        {"nlohmann::json::parse + read every value",
         [&] {
             const auto j = nlohmann::json::parse(text);
             sink = sumNlohmann(j);
         },
         {}},
        {"tokenize only (storage sized)",
         [&] {
             const auto r = json::tokenize(text.data(), static_cast<std::uint32_t>(text.size()), tokens.data(),
                                           static_cast<std::uint32_t>(tokens.size()));
             sink = r.tokenCount;
         },
         {}},
        {"Document only (128 tokens, then exact)",
         [&] {
             json::Document doc{text};
             sink = doc.isValid();
         },
         {}},
        {"nlohmann::json::parse only (whole DOM)",
         [&] {
             const auto j = nlohmann::json::parse(text);
             sink = j.size();
         },
         {}},
    };
    for (int round = 0; round < kWarmUpRounds; ++round) {
        for (Variant& v : variants) v.run();
    }
    std::vector<double> roundRatios;
    for (int round = 0; round < kRounds; ++round) {
        for (Variant& v : variants) v.seconds.push_back(secondsOf(v.run));
        // nlohmann's time over ours within one round; above 1 our reader is the faster one.
        // Pairing times from the same round keeps a slow stretch from distorting the quotient.
        roundRatios.push_back(variants[1].seconds.back() / variants[0].seconds.back());
    }
    std::sort(roundRatios.begin(), roundRatios.end());

    const auto rate = [&](const Variant& v) { return megabytes / median(v.seconds); };
    std::printf("document: %.2f MB, %u tokens; %d warm-up and %d interleaved rounds, median MB/s\n", megabytes,
                counted.tokenCount, kWarmUpRounds, kRounds);
    std::printf("like for like, parse and read every value:\n");
    std::printf("  %-42s %9.1f MB/s\n", variants[0].name, rate(variants[0]));
    std::printf("  %-42s %9.1f MB/s\n", variants[1].name, rate(variants[1]));
    // The headline ratio compares the two medians, while the range in brackets comes from the
    // sorted single rounds.
    std::printf("  ratio: %.1fx (rounds %.1fx to %.1fx)\n", rate(variants[0]) / rate(variants[1]), roundRatios.front(),
                roundRatios.back());
    std::printf("not like for like (our reader converts nothing until asked; nlohmann builds every value):\n");
    for (std::size_t i = 2; i < variants.size(); ++i)
        std::printf("  %-42s %9.1f MB/s\n", variants[i].name, rate(variants[i]));
    std::printf("limits: one thread, a shared machine; the document is page-like (records of strings and numbers)\n");
    return 0;
}
