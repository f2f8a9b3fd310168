// One decoded operation of the page or an MCP tool: the operation catalogue (47 operations in a
// fixed order), the compiled-in operation schema, and the front door that checks a message
// against the schema and decodes it into its request record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "zenk/orvel/services/Requests.hpp"

namespace zenk::orvel {

namespace requests {

// Alternative index = operation index; ModifyEventMonitoredItem (31) shares the record of
// CreateEventMonitoredItem (30).
using OperationVariant =
    std::variant<GetApplicationSettings, ListConnectionProfiles, DeleteConnectionProfile, GetPerformanceStatistics,
                 GetEndpoints, FindServers, FindServersOnNetwork, RegisterServer, RegisterServer2,
                 PrepareAddNodeAttributes, AddNode, AddReference, DeleteNode, DeleteReference, Browse, Read,
                 ReadTypedValue, WriteTypedValue, ResolveDataType, NormalizeValueJson, NormalizeEventOperand,
                 NormalizeEventWhere, HistoryReadRaw, ReadMethodSignature, CallTyped, ResolveBrowsePath,
                 CreateSubscription, ModifySubscription, SetPublishingMode, DeleteSubscriptions,
                 CreateEventMonitoredItem, CreateEventMonitoredItem, DeleteEventMonitoredItem, SetEventMonitoringMode,
                 CreateMonitoredItems, ModifyMonitoredItems, SetMonitoringMode, DeleteMonitoredItems, InspectPkiStore,
                 TrustPkiCertificate, ChoosePkiFolder, CreatePkiCertificate, SelectPkiCertificate, ConvertValueEncoding,
                 BeginApplicationStartup, ValidatePkiConfiguration, GetConnectionInfo>;

inline constexpr std::size_t operationCount = 47;

// Name to index; throws std::invalid_argument "Unsupported operation <name>".
std::size_t operationIndex(const std::string &name);
// Index to name (static storage); throws std::invalid_argument "Invalid operation kind".
const char *operationName(std::size_t index);
// Checks the arguments (the message without "operation" and "handle") against the schema.
void validateOperationArguments(std::size_t index, const Json &arguments);
// Builds the record of that index; throws "Unknown operation" for an index outside the catalogue.
OperationVariant decode(std::size_t index, const Json &arguments);
// The compact schema text compiled into the program.
std::string_view operationSchemaText();

} // namespace requests

// A shared, immutable decoded operation; copies share the one record.
class OperationRequest {
public:
    // Consumes the message; every failure is an exception (see the operation catalogue).
    static OperationRequest fromJson(nlohmann::ordered_json message);
    // A request of a record made in code, such as a decoded record with a choice that no message carries.
    static OperationRequest fromRecord(requests::OperationVariant record);

    std::size_t index() const { return value_->index(); }
    const char *name() const { return requests::operationName(value_->index()); }
    const requests::OperationVariant &variant() const { return *value_; }
    template <std::size_t I>
    const auto &get() const {
        return std::get<I>(*value_);
    }

private:
    explicit OperationRequest(std::shared_ptr<const requests::OperationVariant> value) : value_(std::move(value)) {}

    std::shared_ptr<const requests::OperationVariant> value_;
};

} // namespace zenk::orvel
