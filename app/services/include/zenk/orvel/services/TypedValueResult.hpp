// A value with its declared and runtime data type, type schemas and the constraint a new value must meet:
// what the page's typed-value editor works with.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zenk::orvel {

struct TypedValueResult {
    std::string valueJson;
    std::string dataTypeId;
    std::string runtimeDataTypeId;
    std::string schemas = "[]";
    bool schemaComplete = false;
    bool writable = false;
    bool valueKind = false; // true: a whole DataValue; false: a bare Variant
    std::int32_t valueRank = -1;
    std::vector<std::uint32_t> arrayDimensions;
    bool noSubDataTypes = false;
    std::string integerSemantic; // JSON object text; empty when there is none
};

// {} unless the status is Good and a record is given; otherwise the record's members in their fixed order.
nlohmann::ordered_json typedValueJson(std::uint32_t status, const TypedValueResult *record);

} // namespace zenk::orvel
