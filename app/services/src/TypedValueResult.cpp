// The JSON of a typed value for the page.
#include "zenk/orvel/services/TypedValueResult.hpp"

namespace zenk::orvel {

namespace {

// Reads of one type give the same schemas text each time: the last one parsed is kept for the next.
const nlohmann::ordered_json &parsedSchemas(const std::string &text) {
    thread_local std::string lastText;
    thread_local nlohmann::ordered_json lastParsed;
    if (lastParsed.is_null() || text != lastText) {
        lastParsed = nlohmann::ordered_json::parse(text);
        lastText = text;
    }
    return lastParsed;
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
