// Decoding of page commands: the command name to its kind, and its "params" object to one typed
// value. Every violation throws CommandDecodeError with the status code the page receives.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/services/PerformanceWorkload.hpp"
#include "zenk/orvel/storage/SettingsStore.hpp"

namespace zenk::orvel {

struct StartPerformanceParams {
    PerformanceWorkload workload;
    std::uint32_t durationSeconds = 10; // whole seconds; 0 runs until stopped
};

// Used by index: 0 the kind (commands without parameters), 1 the client configuration text,
// 2 the settings text, 3 startPerformance, 4 startMcpServer, 5 startSimulationServer,
// 6 the export request text, 7 the reveal request text.
using CommandParams = std::variant<std::int32_t, std::string, std::string, StartPerformanceParams, McpSettings,
                                   SimulationSettings, std::string, std::string>;

class CommandDecodeError : public std::runtime_error {
public:
    explicit CommandDecodeError(std::uint32_t code)
        : std::runtime_error("Invalid command parameters"), statusCode(code) {}

    std::uint32_t statusCode;
};

// The kind of a command name (compared byte for byte); 0 for any name not in the table.
int commandKind(const std::string &name);
// params is the command's "params" member and may be the empty Value.
CommandParams decodeCommandParams(int kind, const json::Value &params);
// True when value is an array of strings; appends them in order (and those before a failure).
bool readNodeIdList(const json::Value &value, std::vector<std::string> &out);

} // namespace zenk::orvel
