// libFuzzer target for the Where language of the workbench: the first byte chooses query text (even) or a
// visual model as JSON (odd). NormalizeEventWhere never throws; a result it accepts names one block per
// element, and its own model and query are accepted back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "zenk/orvel/eventfilter/EventFilterLanguage.hpp"

using namespace zenk::orvel;
using Json = nlohmann::ordered_json;

namespace {

eventfilter::LanguageResult normalize(std::optional<std::string> query, std::optional<Json> model) {
    return eventfilter::normalizeEventWhere(query, model, nullptr);
}

std::size_t elementCount(const std::string &filterJson) {
    const Json filter = Json::parse(filterJson);
    return filter.contains("Elements") && filter["Elements"].is_array() ? filter["Elements"].size() : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    eventfilter::LanguageResult first;
    const bool fromModel = data[0] % 2 == 1;
    if (!fromModel) {
        first = normalize(text, std::nullopt);
    } else {
        Json model = Json::parse(text, nullptr, false);
        if (model.is_discarded()) return 0;
        first = normalize(std::nullopt, std::move(model));
    }
    if (first.status != 0) {
        if (!first.result.is_object()) std::abort();
        return 0;
    }
    const std::string filterJson = first.result["filterJson"];
    if (first.result["elementIds"].size() != elementCount(filterJson)) std::abort();
    // The model is accepted back; from a model it gives the very same where clause (from a query, And and Or
    // chains may come back numbered differently).
    if (!first.result["model"].is_null()) {
        const eventfilter::LanguageResult again = normalize(std::nullopt, first.result["model"]);
        if (again.status != 0 || (fromModel && again.result["filterJson"] != filterJson)) std::abort();
    }
    const std::string query = first.result["query"];
    if (!query.empty() && normalize(query, std::nullopt).status != 0) std::abort();
    return 0;
}
