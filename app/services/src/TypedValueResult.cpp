// The JSON of a typed value for the page.
#include "zenk/orvel/services/TypedValueResult.hpp"

#include <string>
#include <utility>

namespace zenk::orvel {

namespace {

// Reads of one type give the same schemas text each time: the last two parsed are kept for the next, so that
// the page's reads (with the built-in types' schemas) and an agent's (without) in turns both find theirs.
const nlohmann::ordered_json &parsedSchemas(const std::string &text) {
    struct Parsed {
        std::string text;
        nlohmann::ordered_json value;
    };
    thread_local Parsed recent[2];
    if (!recent[0].value.is_null() && recent[0].text == text) return recent[0].value;
    if (recent[1].value.is_null() || recent[1].text != text) {
        recent[1].value = nlohmann::ordered_json::parse(text);
        recent[1].text = text;
    }
    std::swap(recent[0], recent[1]);
    return recent[0].value;
}

} // namespace

nlohmann::ordered_json typedValueJson(std::uint32_t status, const TypedValueResult *record) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (status != 0 || !record) return out;
    // Room for every member first: a growing object copies the members it holds, the schemas among them.
    out.get_ref<nlohmann::ordered_json::object_t &>().reserve(10);
    out["valueJson"] = record->valueJson;
    out["dataTypeId"] = record->dataTypeId;
    out["runtimeDataTypeId"] = record->runtimeDataTypeId;
    out["schemas"] = parsedSchemas(record->schemas);
    out["schemaComplete"] = record->schemaComplete;
    out["writable"] = record->writable;
    nlohmann::ordered_json &constraint = out["constraint"] = nlohmann::ordered_json::object();
    constraint.get_ref<nlohmann::ordered_json::object_t &>().reserve(4);
    constraint["dataTypeId"] = record->dataTypeId;
    constraint["valueRank"] = record->valueRank;
    constraint["arrayDimensions"] = record->arrayDimensions;
    constraint["noSubDataTypes"] = record->noSubDataTypes;
    out["valueKind"] = record->valueKind ? "dataValue" : "variant";
    if (!record->integerSemantic.empty())
        out["integerSemantic"] = nlohmann::ordered_json::parse(record->integerSemantic);
    return out;
}

} // namespace zenk::orvel
