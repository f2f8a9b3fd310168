// Decoding an operation request: the arguments checked against the operation schema, then read into the operation's
// record.
#include "zenk/orvel/services/OperationRequest.hpp"

#include <array>
#include <stdexcept>
#include <utility>

namespace zenk::orvel {

namespace requests {

namespace {

constexpr std::array<const char *, operationCount> kOperationNames = {
    "GetApplicationSettings",
    "ListConnectionProfiles",
    "DeleteConnectionProfile",
    "GetPerformanceStatistics",
    "GetEndpoints",
    "FindServers",
    "FindServersOnNetwork",
    "RegisterServer",
    "RegisterServer2",
    "PrepareAddNodeAttributes",
    "AddNode",
    "AddReference",
    "DeleteNode",
    "DeleteReference",
    "Browse",
    "Read",
    "ReadTypedValue",
    "WriteTypedValue",
    "ResolveDataType",
    "NormalizeValueJson",
    "NormalizeEventOperand",
    "NormalizeEventWhere",
    "HistoryReadRaw",
    "ReadMethodSignature",
    "CallTyped",
    "ResolveBrowsePath",
    "CreateSubscription",
    "ModifySubscription",
    "SetPublishingMode",
    "DeleteSubscriptions",
    "CreateEventMonitoredItem",
    "ModifyEventMonitoredItem",
    "DeleteEventMonitoredItem",
    "SetEventMonitoringMode",
    "CreateMonitoredItems",
    "ModifyMonitoredItems",
    "SetMonitoringMode",
    "DeleteMonitoredItems",
    "InspectPkiStore",
    "TrustPkiCertificate",
    "ChoosePkiFolder",
    "CreatePkiCertificate",
    "SelectPkiCertificate",
    "ConvertValueEncoding",
    "BeginApplicationStartup",
    "ValidatePkiConfiguration",
    "GetConnectionInfo",
};

// Parsed on first use and kept; a failed parse is retried by the next call.
const Json &operationSchema() {
    static const Json schema = Json::parse(operationSchemaText());
    return schema;
}

const char *typeWord(const Json &value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    default: return "object";
    }
}

template <std::size_t I>
OperationVariant decodeAt(const Json &arguments) {
    using Record = std::variant_alternative_t<I, OperationVariant>;
    return OperationVariant(std::in_place_index<I>, arguments.get<Record>());
}

template <std::size_t... I>
constexpr auto makeDecoders(std::index_sequence<I...>) {
    return std::array<OperationVariant (*)(const Json &), sizeof...(I)>{&decodeAt<I>...};
}

constexpr auto kDecoders = makeDecoders(std::make_index_sequence<operationCount>());

} // namespace

std::size_t operationIndex(const std::string &name) {
    for (std::size_t i = 0; i < kOperationNames.size(); ++i) {
        if (name == kOperationNames[i]) return i;
    }
    throw std::invalid_argument("Unsupported operation " + name);
}

const char *operationName(std::size_t index) {
    if (index >= kOperationNames.size()) throw std::invalid_argument("Invalid operation kind");
    return kOperationNames[index];
}

void validateOperationArguments(std::size_t index, const Json &arguments) {
    const char *name = operationName(index);
    const Json &fields = operationSchema().at(name);
    if (!arguments.is_object()) throw std::invalid_argument("Operation arguments must be an object");
    for (const auto &[field, rule] : fields.items()) {
        const auto member = arguments.find(field);
        if (member == arguments.end()) {
            if (rule.at("required").get<bool>()) throw std::invalid_argument("Missing operation field " + field);
            continue;
        }
        const std::string word = typeWord(*member);
        bool accepted = false;
        for (const Json &type : rule.at("types")) {
            const std::string &allowed = type.get_ref<const std::string &>();
            if (allowed == "any" || allowed == word) {
                accepted = true;
                break;
            }
        }
        if (!accepted) throw std::invalid_argument("Invalid operation field " + field);
    }
    for (const auto &[member, value] : arguments.items()) {
        (void)value;
        if (!fields.contains(member)) throw std::invalid_argument("Unknown operation field " + member);
    }
}

OperationVariant decode(std::size_t index, const Json &arguments) {
    if (index >= kDecoders.size()) throw std::invalid_argument("Unknown operation");
    return kDecoders[index](arguments);
}

} // namespace requests

OperationRequest OperationRequest::fromJson(nlohmann::ordered_json message) {
    const std::string name = message.at("operation").get<std::string>();
    const std::size_t index = requests::operationIndex(name);
    message.erase("operation");
    message.erase("handle");
    requests::validateOperationArguments(index, message);
    return OperationRequest(std::make_shared<const requests::OperationVariant>(requests::decode(index, message)));
}

OperationRequest OperationRequest::fromRecord(requests::OperationVariant record) {
    return OperationRequest(std::make_shared<const requests::OperationVariant>(std::move(record)));
}

} // namespace zenk::orvel
