/*
 * Decodes JSON request objects into typed records and rejects input of the wrong shape by
 * throwing. Each from_json first requires an object, then reads its members in order through
 * readMember or readOptionalMember; the C++ type of the member selects the readValue overload,
 * which calls one of the strict readers. A wrong scalar type gives std::invalid_argument, while an
 * absent required key or a list that is no array gives an exception of the JSON library, so
 * callers must expect both families. Members are stored as they are read, so a record is complete
 * only once its from_json has returned. Keys that a record does not ask for are ignored.
 */
#include "zenk/orvel/core/Requests.hpp"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace zenk::orvel::requests {

namespace {

// Runs first in each from_json, so that null, an array or a scalar gives an error naming the
// record instead of the library's own error from the first at() call.
void requireObject(const Json &json, const char *record) {
    if (!json.is_object()) throw std::invalid_argument(std::string("Expected ") + record + " object");
}

// A list member: the JSON library's array error for a non-array, then each element in order.
template <typename Element, typename ReadElement>
std::vector<std::optional<Element>> readList(const Json &value, ReadElement readElement) {
    // Thrown by hand because iterating a non-array would not fail by itself: the library walks an
    // object's values, and treats a scalar as a single element. For "abc" the message says that
    // the type is string.
    if (!value.is_array())
        throw Json::type_error::create(302, std::string("type must be array, but is ") + value.type_name(), &value);
    std::vector<std::optional<Element>> out;
    out.reserve(value.size());
    // One bad element throws out of the loop and drops the local vector, so the caller's list
    // keeps its former content. An empty array gives an empty list.
    for (const Json &element : value) out.emplace_back(readElement(element));
    return out;
}

// This overload set maps a member's type to its reader. A record member of a new type needs an
// overload here, or readMember does not compile for it.
void readValue(const Json &value, Text &out) { out = readString(value); }
// The numeric readers take a pointer and treat null as invalid input; the address of a reference
// is not null, so here only the type and the range can fail.
void readValue(const Json &value, Unsigned &out) { out = readUnsigned(&value); }
void readValue(const Json &value, FiniteNumber &out) { out = readFiniteNumber(&value); }
void readValue(const Json &value, Boolean &out) { out = readBoolean(value); }
// Takes the value unchanged, including null, so the shape of such a member has to be examined by
// whoever uses the record.
void readValue(const Json &value, JsonValue &out) { out = value; }

void readValue(const Json &value, TextList &out) {
    // Dereferencing needs no test: readString either returns a filled optional or throws. A null
    // element is therefore an error and never becomes an empty entry.
    out = readList<std::string>(value, [](const Json &element) { return *readString(element); });
}

void readValue(const Json &value, ServerNameList &out) {
    // get() runs the item's own from_json, so an element that is no object, or lacks one of its
    // keys, fails the whole list.
    out = readList<RegisteredServerInputServerNamesItem>(
        value, [](const Json &element) { return element.get<RegisteredServerInputServerNamesItem>(); });
}

// A nested record: decoded on a fresh record, stored only when that succeeds.
template <typename Record>
void readValue(const Json &value, std::optional<Record> &out) {
    // get() builds a default record and fills it through its from_json. When that throws, the
    // assignment is not reached and out stays as it was.
    out = value.get<Record>();
}

template <typename Member>
void readMember(const Json &json, const char *key, Member &out) {
    // at() throws the library's out_of_range error for an absent key, which is what makes the
    // member required. A key that is present with null still goes to the reader, and the string,
    // number and boolean readers reject it.
    readValue(json.at(key), out);
}

template <typename Member>
void readOptionalMember(const Json &json, const char *key, Member &out) {
    // Only an absent key is skipped, leaving the member as the record was constructed. An explicit
    // null is not treated as absent: {"text":null} fails in a text member, while {} passes.
    if (json.contains(key)) readValue(json.at(key), out);
}

} // namespace

std::optional<std::string> readString(const Json &value) {
    // No conversion takes place, so the number 5 is refused and not turned into "5". An empty
    // string is accepted.
    if (!value.is_string()) throw std::invalid_argument("Invalid string");
    return value.get_ref<const std::string &>();
}

std::optional<bool> readBoolean(const Json &value) {
    // Only true and false pass; 0, 1 and "true" are refused.
    if (!value.is_boolean()) throw std::invalid_argument("Invalid boolean");
    return value.get<bool>();
}

std::optional<double> readFiniteNumber(const Json *value) {
    // Integers pass too and are converted to double, so 5 reads as 5.0. Beyond 2^53 the conversion
    // may round.
    if (value == nullptr || !value->is_number()) throw std::invalid_argument("Invalid finite number");
    const double number = value->get<double>();
    // The mask keeps the eleven exponent bits; when all are set, the double is an infinity or a
    // NaN. For 1.0 the masked bits are 0x3FF0000000000000, so it passes.
    if ((std::bit_cast<std::uint64_t>(number) & 0x7FF0000000000000u) == 0x7FF0000000000000u)
        throw std::invalid_argument("Invalid finite number");
    return number;
}

// Accepts any JSON number whose value is a whole number from 0 to 2^64 - 1, however the library
// stores it. Each rejected case breaks out of the switch to the single throw at the end, which
// also serves null pointers and other types.
std::optional<std::uint64_t> readUnsigned(const Json *value) {
    if (value != nullptr) {
        switch (value->type()) {
        // The parser stores non-negative integers in this form, so the usual input returns here
        // without conversion.
        case Json::value_t::number_unsigned: return value->get<std::uint64_t>();
        case Json::value_t::number_integer: {
            const std::int64_t number = value->get<std::int64_t>();
            // A signed value can still be non-negative, for instance when the Json was built from
            // a C++ int. A parsed -1 fails this test and ends at the throw.
            if (number >= 0) return static_cast<std::uint64_t>(number);
            break;
        }
        case Json::value_t::number_float: {
            const double number = value->get<double>();
            constexpr double twoTo63 = 9223372036854775808.0;
            // Whole numbers in float notation pass: 1e3 gives 1000 and 5.0 gives 5, while 5.5
            // differs from its floor and fails. The upper limit is 2^64 itself, because converting
            // a double outside the target's range is undefined. An integer literal too large for
            // 64 bits also arrives as a float: 18446744073709551616 equals 2^64 and is refused.
            if (!std::isfinite(number) || number < 0 || number >= 2 * twoTo63 || number != std::floor(number)) break;
            // The upper half is converted by taking 2^63 off, casting the rest and setting the top
            // bit again. For 2^63 + 2048 the rest is 2048, and the OR restores the full value. The
            // subtraction is exact, since doubles in this range are multiples of 2048.
            if (number >= twoTo63) return static_cast<std::uint64_t>(number - twoTo63) | (std::uint64_t{1} << 63);
            return static_cast<std::uint64_t>(number);
        }
        default: break;
        }
    }
    throw std::invalid_argument("Invalid unsigned integer");
}

// Both keys may be absent, so {} is a valid object here and leaves the record as constructed.
void from_json(const Json &json, GetApplicationSettingsLegacy &record) {
    requireObject(json, "GetApplicationSettingsLegacy");
    readOptionalMember(json, "appearance", record.appearance);
    readOptionalMember(json, "historyLimit", record.historyLimit);
}

// Also runs once for each element of a server name list, through get() in readValue. Both keys are
// needed in every element.
void from_json(const Json &json, RegisteredServerInputServerNamesItem &record) {
    requireObject(json, "RegisteredServerInputServerNamesItem");
    readMember(json, "locale", record.locale);
    readMember(json, "text", record.text);
}

// All eight keys are required, including gatewayServerUri and semaphoreFilePath. A sender without
// a value for one of them must still send the key with a value of the right type.
void from_json(const Json &json, RegisteredServerInput &record) {
    requireObject(json, "RegisteredServerInput");
    readMember(json, "serverUri", record.serverUri);
    readMember(json, "productUri", record.productUri);
    readMember(json, "serverNames", record.serverNames);
    readMember(json, "serverType", record.serverType);
    readMember(json, "gatewayServerUri", record.gatewayServerUri);
    readMember(json, "discoveryUrls", record.discoveryUrls);
    readMember(json, "semaphoreFilePath", record.semaphoreFilePath);
    readMember(json, "isOnline", record.isOnline);
}

// Both keys are required once this object is sent, although RegisterServer2 lets the
// mdnsConfiguration key itself be left out.
void from_json(const Json &json, RegisterServer2MdnsConfiguration &record) {
    requireObject(json, "RegisterServer2MdnsConfiguration");
    readMember(json, "mdnsServerName", record.mdnsServerName);
    readMember(json, "serverCapabilities", record.serverCapabilities);
}

void from_json(const Json &json, ViewDescription &record) {
    requireObject(json, "ViewDescription");
    readOptionalMember(json, "viewId", record.viewId);
    readOptionalMember(json, "timestamp", record.timestamp);
    readOptionalMember(json, "viewVersion", record.viewVersion);
}

// Only nodeId is required. The other members keep their initial state when absent, so code using
// the record must handle that.
void from_json(const Json &json, BrowseDescription &record) {
    requireObject(json, "BrowseDescription");
    readMember(json, "nodeId", record.nodeId);
    readOptionalMember(json, "browseDirection", record.browseDirection);
    readOptionalMember(json, "referenceTypeId", record.referenceTypeId);
    readOptionalMember(json, "includeSubtypes", record.includeSubtypes);
    readOptionalMember(json, "nodeClassMask", record.nodeClassMask);
    readOptionalMember(json, "resultMask", record.resultMask);
}

// attributeId is required here, unlike in ReadTypedValue and WriteTypedValue, where it may be left
// out.
void from_json(const Json &json, ReadValueId &record) {
    requireObject(json, "ReadValueId");
    readMember(json, "nodeId", record.nodeId);
    readMember(json, "attributeId", record.attributeId);
    readOptionalMember(json, "indexRange", record.indexRange);
    readOptionalMember(json, "dataEncoding", record.dataEncoding);
}

// The three keys are read independently: a deadbandType without a deadbandValue passes decoding,
// so a rule tying them together belongs to the code that uses the record.
void from_json(const Json &json, MonitoringParametersInputFilter &record) {
    requireObject(json, "MonitoringParametersInputFilter");
    readOptionalMember(json, "trigger", record.trigger);
    readOptionalMember(json, "deadbandType", record.deadbandType);
    readOptionalMember(json, "deadbandValue", record.deadbandValue);
}

// filter is the only key that may be absent; the sampling and queue settings have no default at
// this level.
void from_json(const Json &json, MonitoringParametersInput &record) {
    requireObject(json, "MonitoringParametersInput");
    readMember(json, "samplingInterval", record.samplingInterval);
    readOptionalMember(json, "filter", record.filter);
    readMember(json, "queueSize", record.queueSize);
    readMember(json, "discardOldest", record.discardOldest);
}

void from_json(const Json &json, GetApplicationSettings &record) {
    requireObject(json, "GetApplicationSettings");
    readOptionalMember(json, "legacy", record.legacy);
}

// The record has no members to fill, so only the object test remains: {} and {"x":1} pass, while
// null and [] throw. The other requests with an unnamed record parameter work the same way.
void from_json(const Json &json, ListConnectionProfiles &) { requireObject(json, "ListConnectionProfiles"); }

void from_json(const Json &json, DeleteConnectionProfile &record) {
    requireObject(json, "DeleteConnectionProfile");
    readMember(json, "profileId", record.profileId);
}

void from_json(const Json &json, GetPerformanceStatistics &) { requireObject(json, "GetPerformanceStatistics"); }

// trustMode and pkiFolderPath are optional independently of each other, so one may arrive without
// the other. localeIds and profileUris must be present.
void from_json(const Json &json, GetEndpoints &record) {
    requireObject(json, "GetEndpoints");
    readMember(json, "endpointUrl", record.endpointUrl);
    readOptionalMember(json, "trustMode", record.trustMode);
    readOptionalMember(json, "pkiFolderPath", record.pkiFolderPath);
    readMember(json, "localeIds", record.localeIds);
    readMember(json, "profileUris", record.profileUris);
}

void from_json(const Json &json, FindServers &record) {
    requireObject(json, "FindServers");
    readMember(json, "endpointUrl", record.endpointUrl);
    readMember(json, "serverUris", record.serverUris);
    readMember(json, "localeIds", record.localeIds);
}

void from_json(const Json &json, FindServersOnNetwork &record) {
    requireObject(json, "FindServersOnNetwork");
    readMember(json, "endpointUrl", record.endpointUrl);
    readMember(json, "startingRecordId", record.startingRecordId);
    readMember(json, "maxRecordsToReturn", record.maxRecordsToReturn);
    readMember(json, "serverCapabilityFilter", record.serverCapabilityFilter);
}

void from_json(const Json &json, RegisterServer &record) {
    requireObject(json, "RegisterServer");
    readMember(json, "endpointUrl", record.endpointUrl);
    readMember(json, "server", record.server);
}

// Takes the same required keys as RegisterServer; only the optional mdnsConfiguration differs, so
// a plain RegisterServer object decodes here too.
void from_json(const Json &json, RegisterServer2 &record) {
    requireObject(json, "RegisterServer2");
    readMember(json, "endpointUrl", record.endpointUrl);
    readMember(json, "server", record.server);
    readOptionalMember(json, "mdnsConfiguration", record.mdnsConfiguration);
}

void from_json(const Json &json, PrepareAddNodeAttributes &record) {
    requireObject(json, "PrepareAddNodeAttributes");
    readMember(json, "nodeClass", record.nodeClass);
    readMember(json, "browseName", record.browseName);
}

// None of the seven keys has a fallback: a caller with no preference for requestedNewNodeId or
// typeDefinition must still send it.
void from_json(const Json &json, AddNode &record) {
    requireObject(json, "AddNode");
    readMember(json, "parentNodeId", record.parentNodeId);
    readMember(json, "referenceTypeId", record.referenceTypeId);
    readMember(json, "requestedNewNodeId", record.requestedNewNodeId);
    readMember(json, "browseName", record.browseName);
    readMember(json, "nodeClass", record.nodeClass);
    readMember(json, "nodeAttributesJson", record.nodeAttributesJson);
    readMember(json, "typeDefinition", record.typeDefinition);
}

void from_json(const Json &json, AddReference &record) {
    requireObject(json, "AddReference");
    readMember(json, "sourceNodeId", record.sourceNodeId);
    readMember(json, "referenceTypeId", record.referenceTypeId);
    readMember(json, "isForward", record.isForward);
    readMember(json, "targetServerUri", record.targetServerUri);
    readMember(json, "targetNodeId", record.targetNodeId);
    readMember(json, "targetNodeClass", record.targetNodeClass);
}

// deleteTargetReferences is required, so the extent of the deletion is stated by the sender and
// not assumed here.
void from_json(const Json &json, DeleteNode &record) {
    requireObject(json, "DeleteNode");
    readMember(json, "nodeId", record.nodeId);
    readMember(json, "deleteTargetReferences", record.deleteTargetReferences);
}

// Unlike AddReference, this reads no targetServerUri or targetNodeClass; if sent, they are
// ignored. deleteBidirectional must be given.
void from_json(const Json &json, DeleteReference &record) {
    requireObject(json, "DeleteReference");
    readMember(json, "sourceNodeId", record.sourceNodeId);
    readMember(json, "referenceTypeId", record.referenceTypeId);
    readMember(json, "isForward", record.isForward);
    readMember(json, "targetNodeId", record.targetNodeId);
    readMember(json, "deleteBidirectional", record.deleteBidirectional);
}

// The paging keys collectAll, pageSize and offset may be left out, but
// requestedMaxReferencesPerNode and view may not. Combinations of the paging keys are not compared
// here.
void from_json(const Json &json, Browse &record) {
    requireObject(json, "Browse");
    readOptionalMember(json, "collectAll", record.collectAll);
    readOptionalMember(json, "pageSize", record.pageSize);
    readOptionalMember(json, "offset", record.offset);
    readMember(json, "view", record.view);
    readMember(json, "requestedMaxReferencesPerNode", record.requestedMaxReferencesPerNode);
    readMember(json, "nodeToBrowse", record.nodeToBrowse);
}

void from_json(const Json &json, Read &record) {
    requireObject(json, "Read");
    readMember(json, "maxAge", record.maxAge);
    readMember(json, "timestampsToReturn", record.timestampsToReturn);
    readMember(json, "nodeToRead", record.nodeToRead);
}

void from_json(const Json &json, ReadTypedValue &record) {
    requireObject(json, "ReadTypedValue");
    readMember(json, "nodeId", record.nodeId);
    readOptionalMember(json, "attributeId", record.attributeId);
}

// Whether valueJson suits dataTypeId is not decided here; the two are only read as separate
// members.
void from_json(const Json &json, WriteTypedValue &record) {
    requireObject(json, "WriteTypedValue");
    readMember(json, "nodeId", record.nodeId);
    readOptionalMember(json, "attributeId", record.attributeId);
    readMember(json, "dataTypeId", record.dataTypeId);
    readMember(json, "valueJson", record.valueJson);
}

// Leaving out dataTypeId is meaningful: handleResolveDataType then answers with the built-in type
// schemas, as it does for an empty string.
void from_json(const Json &json, ResolveDataType &record) {
    requireObject(json, "ResolveDataType");
    readOptionalMember(json, "dataTypeId", record.dataTypeId);
}

// currentValueJson is the only optional key; the handler substitutes "{}" when it is absent.
void from_json(const Json &json, NormalizeValueJson &record) {
    requireObject(json, "NormalizeValueJson");
    readMember(json, "valueJson", record.valueJson);
    readMember(json, "format", record.format);
    readMember(json, "dataTypeId", record.dataTypeId);
    readOptionalMember(json, "currentValueJson", record.currentValueJson);
}

// Both keys are optional at this level, so {} and an object with both decode without error. The
// rule that exactly one is given is applied later, by the normalization itself.
void from_json(const Json &json, NormalizeEventOperand &record) {
    requireObject(json, "NormalizeEventOperand");
    readOptionalMember(json, "text", record.text);
    readOptionalMember(json, "operandJson", record.operandJson);
}

void from_json(const Json &json, NormalizeEventWhere &record) {
    requireObject(json, "NormalizeEventWhere");
    readOptionalMember(json, "query", record.query);
    readOptionalMember(json, "model", record.model);
}

// The two continuation keys are optional, but a request that continues or releases an earlier read
// must still carry every other key, the time range included.
void from_json(const Json &json, HistoryReadRaw &record) {
    requireObject(json, "HistoryReadRaw");
    readMember(json, "nodeId", record.nodeId);
    readMember(json, "startTime", record.startTime);
    readMember(json, "endTime", record.endTime);
    readMember(json, "maxValues", record.maxValues);
    readMember(json, "returnBounds", record.returnBounds);
    readMember(json, "timestampsToReturn", record.timestampsToReturn);
    readMember(json, "indexRange", record.indexRange);
    readOptionalMember(json, "continuationPoint", record.continuationPoint);
    readOptionalMember(json, "releaseContinuationPoint", record.releaseContinuationPoint);
}

void from_json(const Json &json, ReadMethodSignature &record) {
    requireObject(json, "ReadMethodSignature");
    readMember(json, "methodId", record.methodId);
}

// inputArguments is required even for a method that takes none.
void from_json(const Json &json, CallTyped &record) {
    requireObject(json, "CallTyped");
    readMember(json, "objectId", record.objectId);
    readMember(json, "methodId", record.methodId);
    readMember(json, "inputArguments", record.inputArguments);
}

void from_json(const Json &json, ResolveBrowsePath &record) {
    requireObject(json, "ResolveBrowsePath");
    readMember(json, "path", record.path);
}

// publishingEnabled is required at creation; ModifySubscription does not read it, and
// SetPublishingMode carries it for an existing subscription.
void from_json(const Json &json, CreateSubscription &record) {
    requireObject(json, "CreateSubscription");
    readMember(json, "subscription", record.subscription);
    readMember(json, "requestedPublishingInterval", record.requestedPublishingInterval);
    readMember(json, "requestedLifetimeCount", record.requestedLifetimeCount);
    readMember(json, "requestedMaxKeepAliveCount", record.requestedMaxKeepAliveCount);
    readMember(json, "maxNotificationsPerPublish", record.maxNotificationsPerPublish);
    readMember(json, "publishingEnabled", record.publishingEnabled);
    readMember(json, "priority", record.priority);
}

// A publishingEnabled key sent here is ignored without an error, so a sender gets no hint that it
// had no effect.
void from_json(const Json &json, ModifySubscription &record) {
    requireObject(json, "ModifySubscription");
    readMember(json, "subscription", record.subscription);
    readMember(json, "requestedPublishingInterval", record.requestedPublishingInterval);
    readMember(json, "requestedLifetimeCount", record.requestedLifetimeCount);
    readMember(json, "requestedMaxKeepAliveCount", record.requestedMaxKeepAliveCount);
    readMember(json, "maxNotificationsPerPublish", record.maxNotificationsPerPublish);
    readMember(json, "priority", record.priority);
}

void from_json(const Json &json, SetPublishingMode &record) {
    requireObject(json, "SetPublishingMode");
    readMember(json, "publishingEnabled", record.publishingEnabled);
    readMember(json, "subscription", record.subscription);
}

// The name is plural, yet the key read is the singular subscription.
void from_json(const Json &json, DeleteSubscriptions &record) {
    requireObject(json, "DeleteSubscriptions");
    readMember(json, "subscription", record.subscription);
}

// filterJson is required even when the optional keys describing fields, event type, severity and
// condition are sent. whereClause and whereFilterJson may both be present as far as decoding is
// concerned.
void from_json(const Json &json, CreateEventMonitoredItem &record) {
    requireObject(json, "CreateEventMonitoredItem");
    readMember(json, "subscription", record.subscription);
    readMember(json, "monitoredItem", record.monitoredItem);
    readMember(json, "nodeId", record.nodeId);
    readMember(json, "filterJson", record.filterJson);
    readOptionalMember(json, "fieldPaths", record.fieldPaths);
    readOptionalMember(json, "eventType", record.eventType);
    readOptionalMember(json, "minimumSeverity", record.minimumSeverity);
    readOptionalMember(json, "whereClause", record.whereClause);
    readOptionalMember(json, "whereFilterJson", record.whereFilterJson);
    readMember(json, "queueSize", record.queueSize);
    readMember(json, "discardOldest", record.discardOldest);
    readOptionalMember(json, "monitoringMode", record.monitoringMode);
}

void from_json(const Json &json, DeleteEventMonitoredItem &record) {
    requireObject(json, "DeleteEventMonitoredItem");
    readMember(json, "subscription", record.subscription);
    readMember(json, "monitoredItem", record.monitoredItem);
}

void from_json(const Json &json, SetEventMonitoringMode &record) {
    requireObject(json, "SetEventMonitoringMode");
    readMember(json, "subscription", record.subscription);
    readMember(json, "monitoredItem", record.monitoredItem);
    readMember(json, "monitoringMode", record.monitoringMode);
}

// itemToMonitor and monitoringMode are read only at creation; ModifyMonitoredItems ignores them
// and takes just the requested parameters and timestamps.
void from_json(const Json &json, CreateMonitoredItems &record) {
    requireObject(json, "CreateMonitoredItems");
    readMember(json, "subscription", record.subscription);
    readMember(json, "timestampsToReturn", record.timestampsToReturn);
    readMember(json, "monitoredItem", record.monitoredItem);
    readMember(json, "itemToMonitor", record.itemToMonitor);
    readMember(json, "monitoringMode", record.monitoringMode);
    readMember(json, "requestedParameters", record.requestedParameters);
}

void from_json(const Json &json, ModifyMonitoredItems &record) {
    requireObject(json, "ModifyMonitoredItems");
    readMember(json, "subscription", record.subscription);
    readMember(json, "timestampsToReturn", record.timestampsToReturn);
    readMember(json, "monitoredItem", record.monitoredItem);
    readMember(json, "requestedParameters", record.requestedParameters);
}

void from_json(const Json &json, SetMonitoringMode &record) {
    requireObject(json, "SetMonitoringMode");
    readMember(json, "subscription", record.subscription);
    readMember(json, "monitoringMode", record.monitoringMode);
    readMember(json, "monitoredItem", record.monitoredItem);
}

void from_json(const Json &json, DeleteMonitoredItems &record) {
    requireObject(json, "DeleteMonitoredItems");
    readMember(json, "subscription", record.subscription);
    readMember(json, "monitoredItem", record.monitoredItem);
}

void from_json(const Json &json, InspectPkiStore &record) {
    requireObject(json, "InspectPkiStore");
    readMember(json, "pkiFolderPath", record.pkiFolderPath);
}

void from_json(const Json &json, TrustPkiCertificate &record) {
    requireObject(json, "TrustPkiCertificate");
    readMember(json, "pkiFolderPath", record.pkiFolderPath);
    readMember(json, "sha256", record.sha256);
}

void from_json(const Json &json, ChoosePkiFolder &) { requireObject(json, "ChoosePkiFolder"); }

void from_json(const Json &json, CreatePkiCertificate &record) {
    requireObject(json, "CreatePkiCertificate");
    readMember(json, "pkiFolderPath", record.pkiFolderPath);
    readMember(json, "options", record.options);
}

void from_json(const Json &json, SelectPkiCertificate &record) {
    requireObject(json, "SelectPkiCertificate");
    readMember(json, "pkiFolderPath", record.pkiFolderPath);
    readMember(json, "certificateFile", record.certificateFile);
}

// The five required keys apply to both directions, so an encode request needs them all as well. An
// absent standalone counts as false in the handler, and currentValueJson is used only when
// decoding.
void from_json(const Json &json, ConvertValueEncoding &record) {
    requireObject(json, "ConvertValueEncoding");
    readMember(json, "direction", record.direction);
    readMember(json, "encoding", record.encoding);
    readMember(json, "format", record.format);
    readMember(json, "value", record.value);
    readMember(json, "dataTypeId", record.dataTypeId);
    readOptionalMember(json, "currentValueJson", record.currentValueJson);
    readOptionalMember(json, "standalone", record.standalone);
}

void from_json(const Json &json, BeginApplicationStartup &) { requireObject(json, "BeginApplicationStartup"); }

// All three paths must be present; a request naming only the folder fails at certificateFile.
void from_json(const Json &json, ValidatePkiConfiguration &record) {
    requireObject(json, "ValidatePkiConfiguration");
    readMember(json, "pkiFolderPath", record.pkiFolderPath);
    readMember(json, "certificateFile", record.certificateFile);
    readMember(json, "privateKeyFile", record.privateKeyFile);
}

void from_json(const Json &json, GetConnectionInfo &) { requireObject(json, "GetConnectionInfo"); }
} // namespace zenk::orvel::requests
