// The request records' decoders: a table of members per record, read in order with the exact error texts.
#include "zenk/orvel/services/Requests.hpp"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace zenk::orvel::requests {

namespace {

// Decodes JSON request objects into typed records, throwing at the first member that does not fit.
// A from_json generated by ZO_REQUEST_RECORD passes its field table to readRecord, which insists
// on an object and runs readField on each entry; the type of the target member then selects a
// readValue overload. Those overloads lead to the public scalar readers, to readList for arrays,
// or through the JSON library's get into another from_json for nested records. Nothing is shared
// between calls, but a record is filled in place, so members read before a failure stay written.
void requireObject(const Json &json, const char *record) {
    if (!json.is_object()) throw std::invalid_argument(std::string("Expected ") + record + " object");
}

// A list member: the JSON library's array error for a non-array, then each element in order.
template <typename Element, typename ReadElement>
std::vector<std::optional<Element>> readList(const Json &value, ReadElement readElement) {
    // Iterating would not reject the wrong type by itself: the library walks an object's member
    // values, visits a lone number once and treats null as empty.
    if (!value.is_array())
        throw Json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), &value);
    // The list is built locally and returned whole, so an element that throws halfway leaves the
    // caller's member as it was.
    std::vector<std::optional<Element>> out;
    out.reserve(value.size());
    for (const Json &element : value) out.emplace_back(readElement(element));
    return out;
}

// The overload set that readField chooses from by member type. Keep new overloads above readField:
// ordinary lookup inside a template sees only what is declared before it, and argument-dependent
// lookup adds only the namespaces of the argument types. Each reader returns before the
// assignment, so a throw leaves out unchanged.
void readValue(const Json &value, Text &out) { out = readString(value); }
void readValue(const Json &value, Unsigned &out) { out = readUnsigned(&value); }
void readValue(const Json &value, FiniteNumber &out) { out = readFiniteNumber(&value); }
void readValue(const Json &value, Boolean &out) { out = readBoolean(value); }
// The value is taken as it stands, with no type check, so null, objects and arrays are all
// accepted here.
void readValue(const Json &value, JsonValue &out) { out = value; }

// The dereference is sound because readString either returns a filled optional or throws. For
// example, ["a", 3] converts "a" and then fails on 3 with "Invalid string".
void readValue(const Json &value, TextList &out) {
    out = readList<std::string>(value, [](const Json &element) { return *readString(element); });
}

// Each element goes through the item's own from_json, so an element that is not an object fails
// with "Expected RegisteredServerInputServerNamesItem object".
void readValue(const Json &value, ServerNameList &out) {
    out = readList<RegisteredServerInputServerNamesItem>(
        value, [](const Json &element) { return element.get<RegisteredServerInputServerNamesItem>(); });
}

// A nested record: decoded on a fresh record, stored only when that succeeds.
template <typename Record>
void readValue(const Json &value, std::optional<Record> &out) {
    // Where a plain overload above matches the member type equally well, it wins over this
    // template, which leaves the template to the record types. A null is not read as "no record":
    // get hands it to the record's from_json, and the object check there throws.
    out = value.get<Record>();
}

// One member of a request record: its JSON key, where its value goes, and whether the key may be absent.
template <typename Record, typename Member>
struct Field {
    // Not owned: the field macros point it at a string literal.
    const char *key;
    // Member is deduced from this pointer and is what selects the readValue overload, so changing
    // a member's C++ type also changes which JSON it accepts.
    Member Record::*member;
    // Covers absence only. A key that is present is decoded in full, even when its value is null.
    bool optional;
};

// An absent optional key leaves the member with whatever the record already held. A present null
// still reaches readValue, where a Text member, for one, refuses it with "Invalid string".
template <typename Record, typename Member>
void readField(const Json &json, Record &record, const Field<Record, Member> &field) {
    // at is needed for required keys: on a missing key it throws the library's out_of_range error,
    // whereas operator[] on a const object has no defined result.
    if (!field.optional || json.contains(field.key)) readValue(json.at(field.key), record.*field.member);
}

// A record from a JSON object, member by member in the fields' order; the first failure is thrown.
template <typename Record, typename... Members>
void readRecord(const Json &json, const char *name, Record &record, const Field<Record, Members> &...fields) {
    // Checked before the fields so that a record without any, such as ListConnectionProfiles,
    // still refuses a non-object; its empty fold below does nothing. Keys that no field names are
    // ignored.
    requireObject(json, name);
    (readField(json, record, fields), ...);
}

} // namespace

std::optional<std::string> readString(const Json &value) {
    if (!value.is_string()) throw std::invalid_argument("Invalid string");
    // get_ref reads the stored string without a temporary copy; the returned optional then holds
    // its own copy and does not depend on value. An empty string is accepted.
    return value.get_ref<const std::string &>();
}

std::optional<bool> readBoolean(const Json &value) {
    // No conversion takes place: 0, 1 and "true" are all refused.
    if (!value.is_boolean()) throw std::invalid_argument("Invalid boolean");
    return value.get<bool>();
}

std::optional<double> readFiniteNumber(const Json *value) {
    // A null pointer is reported like a wrong type. Integers pass as well and are converted to
    // double, which rounds those too large for its 53-bit precision.
    if (value == nullptr || !value->is_number()) throw std::invalid_argument("Invalid finite number");
    const double number = value->get<double>();
    // A double with all eleven exponent bits set is an infinity or a NaN, whatever its sign and
    // fraction. 1.0 has the bits 0x3FF0000000000000, so the masked value differs and it passes.
    if ((std::bit_cast<std::uint64_t>(number) & 0x7FF0000000000000u) == 0x7FF0000000000000u)
        throw std::invalid_argument("Invalid finite number");
    return number;
}

// Accepts any JSON number that is a whole value from 0 to 2^64 - 1, however the library stores it:
// 5 and 5.0 both give 5. A null pointer, -1, 5.5 and "5" all leave the switch or skip it and reach
// the one throw at the end.
std::optional<std::uint64_t> readUnsigned(const Json *value) {
    if (value != nullptr) {
        switch (value->type()) {
        // Returned without passing through double, so 18446744073709551615 stays exact.
        case Json::value_t::number_unsigned: return value->get<std::uint64_t>();
        // The parser stores non-negative integers as unsigned, but a Json built from a signed C++
        // integer lands here even when positive, so the sign has to be tested.
        case Json::value_t::number_integer: {
            const std::int64_t number = value->get<std::int64_t>();
            if (number >= 0) return static_cast<std::uint64_t>(number);
            break;
        }
        case Json::value_t::number_float: {
            const double number = value->get<double>();
            constexpr double twoTo63 = 9223372036854775808.0;
            // The upper bound is 2^64 and is excluded, because converting a double outside the
            // target's range is undefined behaviour. The floor comparison rejects fractions, and
            // -0.0 passes and becomes 0.
            if (!std::isfinite(number) || number < 0 || number >= 2 * twoTo63 || number != std::floor(number)) break;
            // The upper half is converted in two steps: subtract 2^63, convert the rest, then set
            // the top bit. For 9223372036854777856.0 the rest is 2048, and setting bit 63 gives
            // 9223372036854777856 again. The subtraction is exact throughout this range.
            if (number >= twoTo63) return static_cast<std::uint64_t>(number - twoTo63) | (std::uint64_t{1} << 63);
            return static_cast<std::uint64_t>(number);
        }
        default: break;
        }
    }
    throw std::invalid_argument("Invalid unsigned integer");
}

// Each decoder: the record's members in the order they are read; their JSON keys are their names.
#define ZO_REQUIRED(name)                                                                                              \
    Field { #name, &Record::name, false }
// Record is the alias declared inside ZO_REQUEST_RECORD, so the field macros work only among its
// arguments. The key is the stringized member name, so renaming a C++ member also renames the JSON
// key that is accepted.
#define ZO_OPTIONAL(name)                                                                                              \
    Field { #name, &Record::name, true }
// The function must be called from_json, the name the library's get looks for. #Type supplies the
// name in "Expected ... object". __VA_OPT__ drops the comma when there are no fields, so
// GetConnectionInfo expands to readRecord(json, "GetConnectionInfo", record), and maybe_unused
// covers the alias in that case.
#define ZO_REQUEST_RECORD(Type, ...)                                                                                   \
    void from_json(const Json &json, Type &record) {                                                                   \
        using Record [[maybe_unused]] = Type;                                                                          \
        readRecord(json, #Type, record __VA_OPT__(, ) __VA_ARGS__);                                                    \
    }

// Reordering entries changes behaviour: if both members here are bad, the error thrown is the one
// for appearance.
ZO_REQUEST_RECORD(GetApplicationSettingsLegacy, ZO_OPTIONAL(appearance), ZO_OPTIONAL(historyLimit))

ZO_REQUEST_RECORD(RegisteredServerInputServerNamesItem, ZO_REQUIRED(locale), ZO_REQUIRED(text))

ZO_REQUEST_RECORD(RegisteredServerInput, ZO_REQUIRED(serverUri), ZO_REQUIRED(productUri), ZO_REQUIRED(serverNames),
                  ZO_REQUIRED(serverType), ZO_REQUIRED(gatewayServerUri), ZO_REQUIRED(discoveryUrls),
                  ZO_REQUIRED(semaphoreFilePath), ZO_REQUIRED(isOnline))

ZO_REQUEST_RECORD(RegisterServer2MdnsConfiguration, ZO_REQUIRED(mdnsServerName), ZO_REQUIRED(serverCapabilities))

ZO_REQUEST_RECORD(ViewDescription, ZO_OPTIONAL(viewId), ZO_OPTIONAL(timestamp), ZO_OPTIONAL(viewVersion))

ZO_REQUEST_RECORD(BrowseDescription, ZO_REQUIRED(nodeId), ZO_OPTIONAL(browseDirection), ZO_OPTIONAL(referenceTypeId),
                  ZO_OPTIONAL(includeSubtypes), ZO_OPTIONAL(nodeClassMask), ZO_OPTIONAL(resultMask))

ZO_REQUEST_RECORD(ReadValueId, ZO_REQUIRED(nodeId), ZO_REQUIRED(attributeId), ZO_OPTIONAL(indexRange),
                  ZO_OPTIONAL(dataEncoding))

ZO_REQUEST_RECORD(MonitoringParametersInputFilter, ZO_OPTIONAL(trigger), ZO_OPTIONAL(deadbandType),
                  ZO_OPTIONAL(deadbandValue))

ZO_REQUEST_RECORD(MonitoringParametersInput, ZO_REQUIRED(samplingInterval), ZO_OPTIONAL(filter), ZO_REQUIRED(queueSize),
                  ZO_REQUIRED(discardOldest))

ZO_REQUEST_RECORD(GetApplicationSettings, ZO_OPTIONAL(legacy))

ZO_REQUEST_RECORD(ListConnectionProfiles)

ZO_REQUEST_RECORD(DeleteConnectionProfile, ZO_REQUIRED(profileId))

ZO_REQUEST_RECORD(GetPerformanceStatistics)

ZO_REQUEST_RECORD(GetEndpoints, ZO_REQUIRED(endpointUrl), ZO_OPTIONAL(trustMode), ZO_OPTIONAL(pkiFolderPath),
                  ZO_REQUIRED(localeIds), ZO_REQUIRED(profileUris))

ZO_REQUEST_RECORD(FindServers, ZO_REQUIRED(endpointUrl), ZO_REQUIRED(serverUris), ZO_REQUIRED(localeIds))

ZO_REQUEST_RECORD(FindServersOnNetwork, ZO_REQUIRED(endpointUrl), ZO_REQUIRED(startingRecordId),
                  ZO_REQUIRED(maxRecordsToReturn), ZO_REQUIRED(serverCapabilityFilter))

ZO_REQUEST_RECORD(RegisterServer, ZO_REQUIRED(endpointUrl), ZO_REQUIRED(server))

ZO_REQUEST_RECORD(RegisterServer2, ZO_REQUIRED(endpointUrl), ZO_REQUIRED(server), ZO_OPTIONAL(mdnsConfiguration))

ZO_REQUEST_RECORD(PrepareAddNodeAttributes, ZO_REQUIRED(nodeClass), ZO_REQUIRED(browseName))

ZO_REQUEST_RECORD(AddNode, ZO_REQUIRED(parentNodeId), ZO_REQUIRED(referenceTypeId), ZO_REQUIRED(requestedNewNodeId),
                  ZO_REQUIRED(browseName), ZO_REQUIRED(nodeClass), ZO_REQUIRED(nodeAttributesJson),
                  ZO_REQUIRED(typeDefinition))

ZO_REQUEST_RECORD(AddReference, ZO_REQUIRED(sourceNodeId), ZO_REQUIRED(referenceTypeId), ZO_REQUIRED(isForward),
                  ZO_REQUIRED(targetServerUri), ZO_REQUIRED(targetNodeId), ZO_REQUIRED(targetNodeClass))

ZO_REQUEST_RECORD(DeleteNode, ZO_REQUIRED(nodeId), ZO_REQUIRED(deleteTargetReferences))

ZO_REQUEST_RECORD(DeleteReference, ZO_REQUIRED(sourceNodeId), ZO_REQUIRED(referenceTypeId), ZO_REQUIRED(isForward),
                  ZO_REQUIRED(targetNodeId), ZO_REQUIRED(deleteBidirectional))

ZO_REQUEST_RECORD(Browse, ZO_OPTIONAL(collectAll), ZO_OPTIONAL(pageSize), ZO_OPTIONAL(offset), ZO_REQUIRED(view),
                  ZO_REQUIRED(requestedMaxReferencesPerNode), ZO_REQUIRED(nodeToBrowse))

ZO_REQUEST_RECORD(Read, ZO_REQUIRED(maxAge), ZO_REQUIRED(timestampsToReturn), ZO_REQUIRED(nodeToRead))

ZO_REQUEST_RECORD(ReadTypedValue, ZO_REQUIRED(nodeId), ZO_OPTIONAL(attributeId))

ZO_REQUEST_RECORD(WriteTypedValue, ZO_REQUIRED(nodeId), ZO_OPTIONAL(attributeId), ZO_REQUIRED(dataTypeId),
                  ZO_REQUIRED(valueJson))

ZO_REQUEST_RECORD(ResolveDataType, ZO_OPTIONAL(dataTypeId))

ZO_REQUEST_RECORD(NormalizeValueJson, ZO_REQUIRED(valueJson), ZO_REQUIRED(format), ZO_REQUIRED(dataTypeId),
                  ZO_OPTIONAL(currentValueJson))

ZO_REQUEST_RECORD(NormalizeEventOperand, ZO_OPTIONAL(text), ZO_OPTIONAL(operandJson))

ZO_REQUEST_RECORD(NormalizeEventWhere, ZO_OPTIONAL(query), ZO_OPTIONAL(model))

ZO_REQUEST_RECORD(HistoryReadRaw, ZO_REQUIRED(nodeId), ZO_REQUIRED(startTime), ZO_REQUIRED(endTime),
                  ZO_REQUIRED(maxValues), ZO_REQUIRED(returnBounds), ZO_REQUIRED(timestampsToReturn),
                  ZO_REQUIRED(indexRange), ZO_OPTIONAL(continuationPoint), ZO_OPTIONAL(releaseContinuationPoint))

ZO_REQUEST_RECORD(ReadMethodSignature, ZO_REQUIRED(methodId))

ZO_REQUEST_RECORD(CallTyped, ZO_REQUIRED(objectId), ZO_REQUIRED(methodId), ZO_REQUIRED(inputArguments))

ZO_REQUEST_RECORD(ResolveBrowsePath, ZO_REQUIRED(path))

ZO_REQUEST_RECORD(CreateSubscription, ZO_REQUIRED(subscription), ZO_REQUIRED(requestedPublishingInterval),
                  ZO_REQUIRED(requestedLifetimeCount), ZO_REQUIRED(requestedMaxKeepAliveCount),
                  ZO_REQUIRED(maxNotificationsPerPublish), ZO_REQUIRED(publishingEnabled), ZO_REQUIRED(priority))

ZO_REQUEST_RECORD(ModifySubscription, ZO_REQUIRED(subscription), ZO_REQUIRED(requestedPublishingInterval),
                  ZO_REQUIRED(requestedLifetimeCount), ZO_REQUIRED(requestedMaxKeepAliveCount),
                  ZO_REQUIRED(maxNotificationsPerPublish), ZO_REQUIRED(priority))

ZO_REQUEST_RECORD(SetPublishingMode, ZO_REQUIRED(publishingEnabled), ZO_REQUIRED(subscription))

ZO_REQUEST_RECORD(DeleteSubscriptions, ZO_REQUIRED(subscription))

ZO_REQUEST_RECORD(CreateEventMonitoredItem, ZO_REQUIRED(subscription), ZO_REQUIRED(monitoredItem), ZO_REQUIRED(nodeId),
                  ZO_REQUIRED(filterJson), ZO_OPTIONAL(fieldPaths), ZO_OPTIONAL(eventType),
                  ZO_OPTIONAL(minimumSeverity), ZO_OPTIONAL(whereClause), ZO_OPTIONAL(whereFilterJson),
                  ZO_REQUIRED(queueSize), ZO_REQUIRED(discardOldest), ZO_OPTIONAL(monitoringMode))

ZO_REQUEST_RECORD(DeleteEventMonitoredItem, ZO_REQUIRED(subscription), ZO_REQUIRED(monitoredItem))

ZO_REQUEST_RECORD(SetEventMonitoringMode, ZO_REQUIRED(subscription), ZO_REQUIRED(monitoredItem),
                  ZO_REQUIRED(monitoringMode))

ZO_REQUEST_RECORD(CreateMonitoredItems, ZO_REQUIRED(subscription), ZO_REQUIRED(timestampsToReturn),
                  ZO_REQUIRED(monitoredItem), ZO_REQUIRED(itemToMonitor), ZO_REQUIRED(monitoringMode),
                  ZO_REQUIRED(requestedParameters))

ZO_REQUEST_RECORD(ModifyMonitoredItems, ZO_REQUIRED(subscription), ZO_REQUIRED(timestampsToReturn),
                  ZO_REQUIRED(monitoredItem), ZO_REQUIRED(requestedParameters))

ZO_REQUEST_RECORD(SetMonitoringMode, ZO_REQUIRED(subscription), ZO_REQUIRED(monitoringMode), ZO_REQUIRED(monitoredItem))

ZO_REQUEST_RECORD(DeleteMonitoredItems, ZO_REQUIRED(subscription), ZO_REQUIRED(monitoredItem))

ZO_REQUEST_RECORD(InspectPkiStore, ZO_REQUIRED(pkiFolderPath))

ZO_REQUEST_RECORD(TrustPkiCertificate, ZO_REQUIRED(pkiFolderPath), ZO_REQUIRED(sha256))

ZO_REQUEST_RECORD(ChoosePkiFolder)

ZO_REQUEST_RECORD(CreatePkiCertificate, ZO_REQUIRED(pkiFolderPath), ZO_REQUIRED(options))

ZO_REQUEST_RECORD(SelectPkiCertificate, ZO_REQUIRED(pkiFolderPath), ZO_REQUIRED(certificateFile))

ZO_REQUEST_RECORD(ConvertValueEncoding, ZO_REQUIRED(direction), ZO_REQUIRED(encoding), ZO_REQUIRED(format),
                  ZO_REQUIRED(value), ZO_REQUIRED(dataTypeId), ZO_OPTIONAL(currentValueJson), ZO_OPTIONAL(standalone))

ZO_REQUEST_RECORD(BeginApplicationStartup)

ZO_REQUEST_RECORD(ValidatePkiConfiguration, ZO_REQUIRED(pkiFolderPath), ZO_REQUIRED(certificateFile),
                  ZO_REQUIRED(privateKeyFile))

ZO_REQUEST_RECORD(GetConnectionInfo)

#undef ZO_REQUEST_RECORD
#undef ZO_OPTIONAL
#undef ZO_REQUIRED
} // namespace zenk::orvel::requests
