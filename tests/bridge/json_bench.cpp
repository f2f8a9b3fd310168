// Throughput of the JSON tokenizer and reader on a 4 MiB document, beside nlohmann/json's parser
// in the same run. Prints MB/s; not a test.
#include "zenk/orvel/bridge/JsonDocument.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace zenk::orvel;

namespace {

// A page-like document: an array of records with node ids, names, numbers, flags and nested values.
std::string makeDocument(std::size_t targetBytes)
{
    std::mt19937 random(7);
    std::string out = "[";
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
        out += std::to_string(random() % 4 == 0 ? 2147942400u : 0u);
        out += ",\"sourceTimestamp\":\"2024-03-05T07:08:09.1234567Z\",\"flags\":[true,false,null],";
        out += "\"range\":{\"low\":-40.5,\"high\":125,\"unit\":\"\\u00b0C\"},\"history\":[";
        for (int k = 0; k < 6; ++k) {
            if (k > 0) out += ',';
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
            if (object && n % 2 == 0) {
                ++i;  // key
                continue;
            }
            sum += walk(json::Value(v.document(), i));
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
        return static_cast<double>(s.size());
    }
    default: return 1;
    }
}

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
double bestSeconds(int runs, F&& f)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

volatile double sink;

}  // namespace

int main()
{
    const std::string text = makeDocument(4u << 20);
    const double megabytes = static_cast<double>(text.size()) / 1e6;
    const int runs = 15;

    std::vector<json::Token> tokens(1);
    auto counted = json::tokenize(text.data(), static_cast<std::uint32_t>(text.size()), tokens.data(), 0);
    tokens.resize(counted.tokenCount);
    const double tokenizeSeconds = bestSeconds(runs, [&] {
        const auto r = json::tokenize(text.data(), static_cast<std::uint32_t>(text.size()), tokens.data(),
                                      static_cast<std::uint32_t>(tokens.size()));
        sink = r.tokenCount;
    });
    const double documentSeconds = bestSeconds(runs, [&] {
        json::Document doc{text};
        sink = doc.isValid();
    });
    const double readSeconds = bestSeconds(runs, [&] {
        json::Document doc{text};
        sink = walk(doc.root());
    });
    const double nlohmannSeconds = bestSeconds(runs, [&] {
        const auto j = nlohmann::json::parse(text);
        sink = j.size();
    });
    const double nlohmannReadSeconds = bestSeconds(runs, [&] {
        const auto j = nlohmann::json::parse(text);
        sink = sumNlohmann(j);
    });

    std::printf("document: %.2f MB, %u tokens, best of %d runs\n", megabytes, counted.tokenCount, runs);
    std::printf("%-40s %9.1f MB/s\n", "tokenize (storage sized)", megabytes / tokenizeSeconds);
    std::printf("%-40s %9.1f MB/s\n", "Document (128 tokens, then exact)", megabytes / documentSeconds);
    std::printf("%-40s %9.1f MB/s\n", "Document + read every value", megabytes / readSeconds);
    std::printf("%-40s %9.1f MB/s\n", "nlohmann::json::parse", megabytes / nlohmannSeconds);
    std::printf("%-40s %9.1f MB/s\n", "nlohmann::json::parse + read every value", megabytes / nlohmannReadSeconds);
    std::printf("ratio tokenize / nlohmann parse:        %.1fx\n", nlohmannSeconds / tokenizeSeconds);
    std::printf("ratio Document / nlohmann parse:        %.1fx\n", nlohmannSeconds / documentSeconds);
    std::printf("ratio Document+read / nlohmann+read:    %.1fx\n", nlohmannReadSeconds / readSeconds);
    return 0;
}
