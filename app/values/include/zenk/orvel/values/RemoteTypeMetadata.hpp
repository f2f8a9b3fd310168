// What is known of the connected server's own data types beyond the stack's descriptions: field
// metadata of structures and the names of option-set bits, keyed by the data type's NodeId text.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "zenk/orvel/values/IntegerSemantic.hpp"

namespace zenk::orvel {

struct FieldMetadata {
    std::string name;
    std::int32_t valueRank = -1;
    std::vector<std::uint32_t> arrayDimensions;
    std::uint32_t maxStringLength = 0;
};

struct OptionSetLoad {
    enum State : std::int32_t { NotLoaded = 0, Loading = 1, Loaded = 2, Absent = 3, Failed = 4 };
    std::int32_t state = NotLoaded;
    std::int64_t retryAt = 0; // nanoseconds of the monotonic clock
};

struct RemoteTypeMetadata {
    std::unordered_map<std::string, std::vector<FieldMetadata>> fieldsByType;
    std::unordered_map<std::string, IntegerSemantic> integerSemantics;
    std::unordered_map<std::string, OptionSetLoad> optionSetLoads;
    std::unordered_set<std::string> completedTypes;
    std::unordered_set<std::string> optionSetTypes;
};

} // namespace zenk::orvel
