// The request records of the 47 operations and the nested objects they carry, with their
// decoders. Every member is optional: a required member is set once decoding succeeded, an
// optional one exactly when its key was present. Decoding failures throw std::invalid_argument
// with fixed texts that name no member, or the JSON library's errors for a missing key of a
// nested object and for a list that is not an array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zenk/orvel/values/TypeSchemaSet.hpp"

namespace zenk::orvel::requests {

using Json = nlohmann::ordered_json;

using Text = std::optional<std::string>;
using Unsigned = std::optional<std::uint64_t>;
using FiniteNumber = std::optional<double>;
using Boolean = std::optional<bool>;
using TextList = std::optional<std::vector<std::optional<std::string>>>;
using JsonValue = std::optional<Json>;

// Both keys may be missing, so {} decodes to a record with nothing set. Test each member before
// dereferencing it: reading an empty std::optional with * is undefined behaviour.
struct GetApplicationSettingsLegacy {
    Text appearance;           // optional key
    FiniteNumber historyLimit; // optional key
};

// One localized name as a locale and text pair. Both keys are required, so a present but empty
// text still counts as set, which is different from a missing one.
struct RegisteredServerInputServerNamesItem {
    Text locale;
    Text text;
};

using ServerNameList = std::optional<std::vector<std::optional<RegisteredServerInputServerNamesItem>>>;

// Shared by RegisterServer and RegisterServer2, so a member added or made required here changes
// what both operations accept.
struct RegisteredServerInput {
    Text serverUri;
    Text productUri;
    ServerNameList serverNames;
    Text serverType;
    Text gatewayServerUri;
    // Two levels of optional: the outer one tells whether the list is there, the inner ones
    // whether an element holds a string. An empty list is set with size 0, so has_value() alone
    // does not prove there is a URL to use.
    TextList discoveryUrls;
    Text semaphoreFilePath;
    // As a std::optional<bool>, a plain if (isOnline) tests presence, not the value: a decoded
    // false still makes the condition true. Dereference it to get the answer.
    Boolean isOnline;
};

struct RegisterServer2MdnsConfiguration {
    Text mdnsServerName;
    TextList serverCapabilities;
};

struct ViewDescription {
    Text viewId;          // optional key
    Text timestamp;       // optional key
    Unsigned viewVersion; // optional key
};

struct BrowseDescription {
    Text nodeId;
    Unsigned browseDirection; // optional key
    Text referenceTypeId;     // optional key
    // Three states reach the handler: absent, false and true. The record keeps absence apart from
    // false, so any default has to be chosen where the request is used.
    Boolean includeSubtypes;  // optional key
    // A bit mask of OPC UA node classes, unlike the single class in AddNode::nodeClass: Object (1)
    // and Variable (2) together are 3.
    Unsigned nodeClassMask;   // optional key
    Unsigned resultMask;      // optional key
};

// Shared by Read and CreateMonitoredItems, so one change here alters both a single read and the
// target of a data-change item.
struct ReadValueId {
    Text nodeId;
    // Held in 64 bits, while SubscriptionService::DataChangeRequest and ValueService::read take
    // 32. Check the range before narrowing: 4294967297 cast to 32 bits becomes 1, a different
    // attribute.
    Unsigned attributeId;
    Text indexRange;        // optional key
    // Holds the raw JSON value, so its shape is still to be checked by whoever uses it. An unset
    // member and a set member holding JSON null are different states.
    JsonValue dataEncoding; // optional key
};

struct MonitoringParametersInputFilter {
    Unsigned trigger;           // optional key
    Unsigned deadbandType;      // optional key
    FiniteNumber deadbandValue; // optional key
};

// The settings that creating and modifying a data-change item have in common. Only the filter may
// be left out, and its own members are optional too, so a filter can be set and still carry
// nothing.
struct MonitoringParametersInput {
    // A floating-point number because OPC UA intervals are fractional milliseconds and may be
    // negative: -1 asks for the publishing interval of the subscription.
    FiniteNumber samplingInterval;
    std::optional<MonitoringParametersInputFilter> filter; // optional key
    Unsigned queueSize;
    Boolean discardOldest;
};

struct GetApplicationSettings {
    // Needs two checks: {"legacy":{}} sets this member but neither of the values inside it, while
    // {} leaves the member itself unset.
    std::optional<GetApplicationSettingsLegacy> legacy; // optional key
};

struct ListConnectionProfiles {};

struct DeleteConnectionProfile {
    Text profileId;
};

struct GetPerformanceStatistics {};

struct GetEndpoints {
    Text endpointUrl;
    Text trustMode;     // optional key
    Text pkiFolderPath; // optional key
    TextList localeIds;
    TextList profileUris;
};

struct FindServers {
    Text endpointUrl;
    TextList serverUris;
    TextList localeIds;
};

struct FindServersOnNetwork {
    Text endpointUrl;
    Unsigned startingRecordId;
    Unsigned maxRecordsToReturn;
    TextList serverCapabilityFilter;
};

struct RegisterServer {
    Text endpointUrl;
    std::optional<RegisteredServerInput> server;
};

struct RegisterServer2 {
    Text endpointUrl;
    std::optional<RegisteredServerInput> server;
    // The one member RegisterServer lacks. When the key is absent the registration carries no mDNS
    // data, so test it before reaching for the server name or capabilities.
    std::optional<RegisterServer2MdnsConfiguration> mdnsConfiguration; // optional key
};

struct PrepareAddNodeAttributes {
    Unsigned nodeClass;
    Text browseName;
};

struct AddNode {
    Text parentNodeId;
    Text referenceTypeId;
    Text requestedNewNodeId;
    Text browseName;
    Unsigned nodeClass;
    // JSON carried as a string inside the JSON request. Decoding the record yields only the text,
    // so it needs a parse of its own, with its own failure path.
    Text nodeAttributesJson;
    Text typeDefinition;
};

struct AddReference {
    Text sourceNodeId;
    Text referenceTypeId;
    Boolean isForward;
    Text targetServerUri;
    Text targetNodeId;
    Unsigned targetNodeClass;
};

struct DeleteNode {
    Text nodeId;
    Boolean deleteTargetReferences;
};

struct DeleteReference {
    Text sourceNodeId;
    Text referenceTypeId;
    Boolean isForward;
    Text targetNodeId;
    Boolean deleteBidirectional;
};

struct Browse {
    Boolean collectAll; // optional key
    Unsigned pageSize;  // optional key
    Unsigned offset;    // optional key
    std::optional<ViewDescription> view;
    // In OPC UA, 0 sets no limit on the references per node, so it must not be taken for a missing
    // value; the key is required.
    Unsigned requestedMaxReferencesPerNode;
    std::optional<BrowseDescription> nodeToBrowse;
};

struct Read {
    FiniteNumber maxAge;
    Unsigned timestampsToReturn;
    std::optional<ReadValueId> nodeToRead;
};

struct ReadTypedValue {
    Text nodeId;
    Unsigned attributeId; // optional key
    // Not in the message: the MCP service asks for the schemas of the value's own types only.
    SchemaScope schemaScope = SchemaScope::withBuiltins;
};

struct WriteTypedValue {
    Text nodeId;
    // Optional here as in ReadTypedValue but required in ReadValueId, so code moved between these
    // operations must add or drop the check for an absent attribute.
    Unsigned attributeId; // optional key
    Text dataTypeId;
    Text valueJson;
};

struct ResolveDataType {
    Text dataTypeId; // optional key
};

struct NormalizeValueJson {
    Text valueJson;
    Text format;
    Text dataTypeId;
    Text currentValueJson; // optional key
};

struct NormalizeEventOperand {
    Text text;        // optional key
    Text operandJson; // optional key
};

// Neither key is required and the types do not exclude one another: query, model, both or none can
// arrive, and the handler has to settle each case.
struct NormalizeEventWhere {
    Text query;      // optional key
    JsonValue model; // optional key
};

struct HistoryReadRaw {
    Text nodeId;
    Text startTime;
    Text endTime;
    Unsigned maxValues;
    Boolean returnBounds;
    Unsigned timestampsToReturn;
    Text indexRange;
    // Text that continues an earlier read; HistoryReadRawResult returns its point as Base64, with
    // empty text for none. A set member may therefore still be empty.
    Text continuationPoint;           // optional key
    Boolean releaseContinuationPoint; // optional key
};

struct ReadMethodSignature {
    Text methodId;
};

struct CallTyped {
    Text objectId;
    Text methodId;
    // The key is required even for a method without inputs, which sends an empty list. OPC UA
    // matches arguments by position, so dropping an unset element would shift the ones after it.
    TextList inputArguments;
};

struct ResolveBrowsePath {
    Text path;
};

struct CreateSubscription {
    // The page's own handle, not the server's subscription id. SubscriptionService refuses a
    // second create of a handle while the first is in flight, so no server object is left without
    // an entry.
    Unsigned subscription;
    FiniteNumber requestedPublishingInterval;
    Unsigned requestedLifetimeCount;
    // OPC UA requires the lifetime count to be at least three times this count: a keep-alive count
    // of 10 needs a lifetime count of 30 or more.
    Unsigned requestedMaxKeepAliveCount;
    Unsigned maxNotificationsPerPublish;
    Boolean publishingEnabled;
    // A Byte in OPC UA, so only 0 to 255 fit; an unchecked cast would turn 256 into 0.
    Unsigned priority;
};

// Has no publishingEnabled, unlike CreateSubscription: switching publishing on or off goes through
// SetPublishingMode.
struct ModifySubscription {
    Unsigned subscription;
    FiniteNumber requestedPublishingInterval;
    Unsigned requestedLifetimeCount;
    Unsigned requestedMaxKeepAliveCount;
    Unsigned maxNotificationsPerPublish;
    Unsigned priority;
};

struct SetPublishingMode {
    Boolean publishingEnabled;
    Unsigned subscription;
};

struct DeleteSubscriptions {
    // A single handle despite the plural name. SubscriptionService tracks the handles being
    // deleted so that their end is not reported to the page as a loss.
    Unsigned subscription;
};

// Serves both creating and modifying an event item: SubscriptionService::createEventMonitoredItem
// takes this record with a modify flag.
struct CreateEventMonitoredItem {
    Unsigned subscription;
    Unsigned monitoredItem;
    Text nodeId;
    Text filterJson;
    TextList fieldPaths;      // optional key
    Text eventType;           // optional key
    Unsigned minimumSeverity; // optional key
    Text whereClause;         // optional key
    Text whereFilterJson;     // optional key
    Unsigned queueSize;
    Boolean discardOldest;
    Unsigned monitoringMode; // optional key
};

struct DeleteEventMonitoredItem {
    Unsigned subscription;
    Unsigned monitoredItem;
};

struct SetEventMonitoringMode {
    Unsigned subscription;
    Unsigned monitoredItem;
    Unsigned monitoringMode;
};

struct CreateMonitoredItems {
    // When the create of this subscription failed, SubscriptionService answers the item with that
    // failure's status, so the page learns the cause and not just that the handle is unknown.
    Unsigned subscription;
    Unsigned timestampsToReturn;
    Unsigned monitoredItem;
    std::optional<ReadValueId> itemToMonitor;
    Unsigned monitoringMode;
    std::optional<MonitoringParametersInput> requestedParameters;
};

// Carries neither a node nor a monitoring mode: those are given at creation, and the mode changes
// through SetMonitoringMode.
struct ModifyMonitoredItems {
    Unsigned subscription;
    Unsigned timestampsToReturn;
    Unsigned monitoredItem;
    std::optional<MonitoringParametersInput> requestedParameters;
};

struct SetMonitoringMode {
    Unsigned subscription;
    // The mode comes before the item here but after it in SetEventMonitoringMode. All three
    // members have the same type, so positional initialization in the wrong order compiles and
    // swaps them; assign by name.
    Unsigned monitoringMode;
    Unsigned monitoredItem;
};

struct DeleteMonitoredItems {
    Unsigned subscription;
    Unsigned monitoredItem;
};

struct InspectPkiStore {
    Text pkiFolderPath;
};

struct TrustPkiCertificate {
    Text pkiFolderPath;
    Text sha256;
};

struct ChoosePkiFolder {};

struct CreatePkiCertificate {
    Text pkiFolderPath;
    JsonValue options;
};

struct SelectPkiCertificate {
    Text pkiFolderPath;
    Text certificateFile;
};

struct ConvertValueEncoding {
    Text direction;
    Text encoding;
    Text format;
    Text value;
    Text dataTypeId;
    Text currentValueJson; // optional key
    Boolean standalone;    // optional key
};

struct BeginApplicationStartup {};

struct ValidatePkiConfiguration {
    Text pkiFolderPath;
    Text certificateFile;
    Text privateKeyFile;
};

struct GetConnectionInfo {};

// Decoders, found by argument-dependent lookup so that Json::get<Record>() decodes a record.
void from_json(const Json &json, GetApplicationSettingsLegacy &record);
// Each decoder must stay in the namespace of its record to be found. Without a declaration
// Json::get<Record>() does not compile; without a definition the program does not link.
void from_json(const Json &json, RegisteredServerInputServerNamesItem &record);
void from_json(const Json &json, RegisteredServerInput &record);
void from_json(const Json &json, RegisterServer2MdnsConfiguration &record);
void from_json(const Json &json, ViewDescription &record);
void from_json(const Json &json, BrowseDescription &record);
void from_json(const Json &json, ReadValueId &record);
void from_json(const Json &json, MonitoringParametersInputFilter &record);
void from_json(const Json &json, MonitoringParametersInput &record);
void from_json(const Json &json, GetApplicationSettings &record);
// Records without members need a decoder as well, since Json::get<Record>() is resolved the same
// way for them.
void from_json(const Json &json, ListConnectionProfiles &record);
void from_json(const Json &json, DeleteConnectionProfile &record);
void from_json(const Json &json, GetPerformanceStatistics &record);
void from_json(const Json &json, GetEndpoints &record);
void from_json(const Json &json, FindServers &record);
void from_json(const Json &json, FindServersOnNetwork &record);
void from_json(const Json &json, RegisterServer &record);
void from_json(const Json &json, RegisterServer2 &record);
void from_json(const Json &json, PrepareAddNodeAttributes &record);
void from_json(const Json &json, AddNode &record);
void from_json(const Json &json, AddReference &record);
void from_json(const Json &json, DeleteNode &record);
void from_json(const Json &json, DeleteReference &record);
void from_json(const Json &json, Browse &record);
void from_json(const Json &json, Read &record);
void from_json(const Json &json, ReadTypedValue &record);
void from_json(const Json &json, WriteTypedValue &record);
void from_json(const Json &json, ResolveDataType &record);
void from_json(const Json &json, NormalizeValueJson &record);
void from_json(const Json &json, NormalizeEventOperand &record);
void from_json(const Json &json, NormalizeEventWhere &record);
void from_json(const Json &json, HistoryReadRaw &record);
void from_json(const Json &json, ReadMethodSignature &record);
void from_json(const Json &json, CallTyped &record);
void from_json(const Json &json, ResolveBrowsePath &record);
void from_json(const Json &json, CreateSubscription &record);
void from_json(const Json &json, ModifySubscription &record);
void from_json(const Json &json, SetPublishingMode &record);
void from_json(const Json &json, DeleteSubscriptions &record);
void from_json(const Json &json, CreateEventMonitoredItem &record);
void from_json(const Json &json, DeleteEventMonitoredItem &record);
void from_json(const Json &json, SetEventMonitoringMode &record);
void from_json(const Json &json, CreateMonitoredItems &record);
void from_json(const Json &json, ModifyMonitoredItems &record);
void from_json(const Json &json, SetMonitoringMode &record);
void from_json(const Json &json, DeleteMonitoredItems &record);
void from_json(const Json &json, InspectPkiStore &record);
void from_json(const Json &json, TrustPkiCertificate &record);
void from_json(const Json &json, ChoosePkiFolder &record);
void from_json(const Json &json, CreatePkiCertificate &record);
void from_json(const Json &json, SelectPkiCertificate &record);
void from_json(const Json &json, ConvertValueEncoding &record);
void from_json(const Json &json, BeginApplicationStartup &record);
void from_json(const Json &json, ValidatePkiConfiguration &record);
void from_json(const Json &json, GetConnectionInfo &record);

// Field readers. The number readers take a pointer; a null pointer stands for a missing value.
std::optional<std::string> readString(const Json &value);     // "Invalid string"
std::optional<std::uint64_t> readUnsigned(const Json *value); // "Invalid unsigned integer"
// Not interchangeable with readUnsigned for handles: a double holds whole numbers exactly only up
// to 2^53, so 9007199254740993 would become 9007199254740992 and name another object.
std::optional<double> readFiniteNumber(const Json *value);    // "Invalid finite number"
// Takes a reference, so the caller must deal with an absent key before calling; there is no null
// to pass for it.
std::optional<bool> readBoolean(const Json &value);           // "Invalid boolean"

} // namespace zenk::orvel::requests
