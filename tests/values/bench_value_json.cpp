// Benchmark (prints figures; not a test): page value JSON encode and decode of a 10,000-element
// mixed Variant array, beside nlohmann/json building and parsing the same JSON text. Rounds are
// interleaved after a warm-up; the figure is the median of the per-round ratios.
// Usage: zo_values_bench_json [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>
#include "zenk/orvel/values/NormalizedValue.hpp"

using namespace zenk;
using namespace zenk::orvel;

namespace {

// Times the page value codec against nlohmann/json on one array and prints median rates and
// ratios. The array is encoded once, and that text feeds both decoders while its parsed tree feeds
// nlohmann's build. The four workloads run once untimed, then in turn within each round, and add
// their result sizes to a shared sink that decides the exit code.
constexpr std::size_t kElements = 10000;

// Element i of the mixed array: Int32, Double, String, Boolean, LocalizedText, DateTime in turn.
Variant mixedArray() {
    // The elements start as empty Variants, which the copy below relies on, since it overwrites
    // its target without freeing it.
    Variant array(&UA_TYPES[UA_TYPES_VARIANT], kElements);
    auto *elements = static_cast<UA_Variant *>(array.data());
    for (std::size_t i = 0; i < kElements; ++i) {
        Variant element;
        // 10,000 is 6 x 1,666 + 4, so the first four kinds occur 1,667 times and the last two
        // 1,666 times.
        switch (i % 6) {
        case 0: element = Variant(static_cast<UA_Int32>(i)); break;
        case 1: element = Variant(static_cast<UA_Double>(i) + 0.25); break;
        case 2: element = Variant(std::string("text ") + std::to_string(i)); break;
        // The indices reaching this case are 3, 9, 15 and so on; modulo 4 they give 3, 1, 3, so
        // the values alternate between true and false.
        case 3: element = Variant(static_cast<UA_Boolean>(i % 4 == 3)); break;
        case 4: {
            UA_LocalizedText text{UA_STRING(const_cast<char *>("en")), UA_STRING(const_cast<char *>("label"))};
            element.setScalarCopy(&text, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]);
            break;
        }
        default: {
            UA_DateTime time = UA_DATETIME_UNIX_EPOCH + static_cast<UA_DateTime>(i) * UA_DATETIME_SEC;
            element.setScalarCopy(&time, &UA_TYPES[UA_TYPES_DATETIME]);
        }
        }
        // A deep copy is needed because element is destroyed at the end of this pass, along with
        // its string data.
        UA_Variant_copy(&element, &elements[i]);
    }
    return array;
}

// The same JSON tree built with nlohmann/json (ordered, as the page form keeps member order).
nlohmann::ordered_json buildWithNlohmann(const nlohmann::ordered_json &shape) {
    nlohmann::ordered_json values = nlohmann::ordered_json::array();
    // The shape must be an object with a "Value" array of objects. Members are inserted in the
    // order read, and nested values are copied whole.
    for (const auto &element : shape["Value"]) {
        nlohmann::ordered_json copy = nlohmann::ordered_json::object();
        for (auto it = element.begin(); it != element.end(); ++it) copy[it.key()] = it.value();
        values.push_back(std::move(copy));
    }
    nlohmann::ordered_json root = nlohmann::ordered_json::object();
    root["UaType"] = 24;
    root["Value"] = std::move(values);
    return root;
}

double secondsOf(const std::function<void()> &work) {
    // The steady clock never runs backwards, so a change of system time cannot distort a round.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, leaving the caller's rounds in order. With an even count it takes the upper
// middle: of 10 values, index 5, the sixth smallest. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    int rounds = 10;
    // The bound guarantees that a value follows the option. Text that is not a number reads as 0
    // and is raised to 1, so the medians have at least one entry.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    const Variant value = mixedArray();
    const UA_DataType *variantType = &UA_TYPES[UA_TYPES_VARIANT];
    const std::string text = encodeJsonText(static_cast<const UA_Variant *>(&value), variantType);
    const nlohmann::ordered_json shape = nlohmann::ordered_json::parse(text);
    if (buildWithNlohmann(shape).dump() != text) std::printf("note: nlohmann's text differs in number forms\n");

    // Using the results here and in the exit code keeps the measured work from being optimised
    // away.
    std::size_t sink = 0;
    auto ourEncode = [&] { sink += encodeJsonText(static_cast<const UA_Variant *>(&value), variantType).size(); };
    auto ourDecode = [&] { sink += variantFromJson(text, nullptr).arrayLength(); };
    auto theirBuild = [&] { sink += buildWithNlohmann(shape).dump().size(); };
    auto theirParse = [&] { sink += nlohmann::ordered_json::parse(text).size(); };
    ourEncode();
    ourDecode();
    theirBuild();
    theirParse();

    std::vector<double> encodeRatio, decodeRatio, ourEncodeRate, ourDecodeRate, theirBuildRate, theirParseRate;
    for (int r = 0; r < rounds; ++r) {
        // Each pair is timed back to back, so a slow spell of the machine tends to hit both sides
        // of a ratio.
        const double e = secondsOf(ourEncode), b = secondsOf(theirBuild);
        const double d = secondsOf(ourDecode), p = secondsOf(theirParse);
        // Their time over ours, so above 1 means this codec is faster: 5 ms against 2 ms gives
        // 2.5.
        encodeRatio.push_back(b / e);
        decodeRatio.push_back(p / d);
        ourEncodeRate.push_back(kElements / e);
        ourDecodeRate.push_back(kElements / d);
        theirBuildRate.push_back(kElements / b);
        theirParseRate.push_back(kElements / p);
    }
    std::printf("page value JSON, %zu-element mixed Variant array (%zu bytes), %d interleaved rounds, medians\n",
                kElements, text.size(), rounds);
    // The ratio is the median of per-round ratios and may differ slightly from the quotient of the
    // two rates printed beside it.
    std::printf("encode: %.0f values/s   nlohmann build+dump: %.0f values/s   ratio %.2fx\n", median(ourEncodeRate),
                median(theirBuildRate), median(encodeRatio));
    std::printf("decode: %.0f values/s   nlohmann parse: %.0f values/s   ratio %.2fx\n", median(ourDecodeRate),
                median(theirParseRate), median(decodeRatio));
    std::printf("limits: one thread; these element types take the single-pass codec (structures, ExtensionObjects and\n"
                "DiagnosticInfos take the stack codec with the completion passes); nlohmann's side copies its tree\n");
    return sink == 0 ? 1 : 0;
}
