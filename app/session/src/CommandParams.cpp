// Decoding the "params" of the bridge commands into their settings records, with bounds and refusal codes.
#include "zenk/orvel/session/CommandParams.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <cmath>
#include <cstring>

namespace zenk::orvel {

namespace {

struct Command {
    const char *name;
    int kind;
};

// The kinds must agree with the cases in decodeCommandParams and with CommandKind in
// SessionCommands.cpp. 0 stays unused here, since commandKind returns it for an unknown name.
constexpr Command kCommands[] = {
    {"setApplicationSettings", 1},
    {"setClientConfiguration", 2},
    {"connect", 3},
    {"disconnect", 4},
    {"startPerformance", 5},
    {"stopPerformance", 6},
    {"getMcpState", 7},
    {"startMcpServer", 8},
    {"stopMcpServer", 9},
    {"exportInformationModel", 10},
    {"cancelInformationModelExport", 11},
    {"revealInformationModelExport", 12},
    {"getSimulationState", 13},
    {"startSimulationServer", 14},
    {"stopSimulationServer", 15},
};

// Does not return, so callers can use a value right after its check without an else branch.
// BridgeSession::handleCommand catches the exception and sends its status as the command's result.
[[noreturn]] void refuse(std::uint32_t status = badInvalidArgument) { throw CommandDecodeError(status); }

// The limit is checked in 64 bits before narrowing: 4294967297 is refused instead of turning into
// 1. The maximum itself and zero both pass.
std::uint32_t boundedUnsigned(const json::Value &value, std::uint64_t maximum) {
    std::uint64_t number = 0;
    if (!value.getUnsigned(number) || number > maximum) refuse();
    return static_cast<std::uint32_t>(number);
}

StartPerformanceParams decodeStartPerformance(const json::Value &params) {
    StartPerformanceParams out;
    if (!readNodeIdList(params.member("nodeIds"), out.workload.nodeIds)) refuse();
    out.workload.readsPerRequest = boundedUnsigned(params.member("readsPerRequest"), 1000);
    out.workload.clients = boundedUnsigned(params.member("clients"), 16);
    out.workload.outstandingPerClient = boundedUnsigned(params.member("outstandingPerClient"), 10000);
    // The duration is optional: a missing member keeps 10 seconds, while one that is present but
    // not a number is refused.
    double duration = 10;
    const json::Value durationValue = params.member("durationSeconds");
    if (durationValue.exists() && !durationValue.getNumber(duration)) refuse();
    // Accepts whole seconds from 0 to 86400. 2.5 is refused because its floor is 2, while 30.0
    // passes. The range also keeps the cast below well defined.
    if (!std::isfinite(duration) || duration < 0 || duration != std::floor(duration) || duration > 86400) refuse();
    out.durationSeconds = static_cast<std::uint32_t>(duration);
    return out;
}

McpSettings decodeStartMcpServer(const json::Value &params) {
    McpSettings settings;
    if (!McpSettings::fromJson(params, settings, true)) refuse();
    // A whitelist without nodes is refused for each of the three rules; in another mode the node
    // list may be empty.
    for (const McpAccessRule *rule : {&settings.read, &settings.write, &settings.methods}) {
        if (rule->mode == McpAccessMode::whitelist && rule->nodes.empty()) refuse();
    }
    return settings;
}

SimulationSettings decodeStartSimulationServer(const json::Value &params) {
    if (!params.isObject()) refuse();
    SimulationSettings settings;
    double port = 0;
    std::uint64_t portUnsigned = 0;
    const json::Value portValue = params.member("port");
    // The port is read as a number and as an unsigned integer, and the two readings must agree.
    // 1024 and 65535 are themselves accepted.
    if (!portValue.getNumber(port) || !portValue.getUnsigned(portUnsigned) ||
        port != static_cast<double>(portUnsigned) || portUnsigned < 1024 || portUnsigned > 65535)
        refuse();
    settings.port = static_cast<std::int32_t>(portUnsigned);
    if (!params.member("allowRemote").getBool(settings.allowRemote)) refuse();
    double speed = 0;
    // Both limits are inclusive. The finite check is needed because NaN compares false with either
    // limit and would otherwise pass.
    if (!params.member("speed").getNumber(speed) || !std::isfinite(speed) || speed < 0.1 || speed > 100.0) refuse();
    settings.speed = speed;
    return settings;
}

} // namespace

// The match is exact and case-sensitive: "connect" gives 3, "Connect" gives 0.
int commandKind(const std::string &name) {
    for (const Command &command : kCommands) {
        if (name == command.name) return command.kind;
    }
    return 0;
}

// Appends to out without clearing it. When an element is not a string, the ones read before it
// stay in out, so callers should discard the list on false. An empty array is accepted.
bool readNodeIdList(const json::Value &value, std::vector<std::string> &out) {
    if (!value.isArray()) return false;
    for (const json::Value &element : value.elements()) {
        std::string text;
        if (!element.getString(text)) return false;
        out.push_back(std::move(text));
    }
    return true;
}

// Alternatives are built by index, not by type, and SessionCommands::execute switches on the same
// indexes, so both must change together. Index and kind differ: kind 1 goes to index 2 and kind 2
// to index 1.
CommandParams decodeCommandParams(int kind, const json::Value &params) {
    switch (kind) {
    case 1: return CommandParams(std::in_place_index<2>, params.member("settings").rawText());
    case 2: {
        std::string config;
        if (!params.member("jsonConfig").getString(config)) refuse(badDecodingError);
        return CommandParams(std::in_place_index<1>, std::move(config));
    }
    case 5: return CommandParams(std::in_place_index<3>, decodeStartPerformance(params));
    case 8: return CommandParams(std::in_place_index<4>, decodeStartMcpServer(params));
    // The export and reveal parameters travel as raw text; nothing in them is checked at this
    // stage.
    case 10: return CommandParams(std::in_place_index<6>, params.rawText());
    case 12: return CommandParams(std::in_place_index<7>, params.rawText());
    case 14: return CommandParams(std::in_place_index<5>, decodeStartSimulationServer(params));
    // Commands without parameters carry their kind as the value: "connect" becomes index 0 holding
    // 3, and any params sent with it are ignored.
    default: return CommandParams(std::in_place_index<0>, static_cast<std::int32_t>(kind));
    }
}

} // namespace zenk::orvel
