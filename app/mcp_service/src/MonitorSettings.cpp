// Monitor settings: parse, changes, bridge operations, revisions, result records and tool definitions.
#include "zenk/orvel/mcp_service/MonitorSettings.hpp"

#include "zenk/orvel/eventfilter/EventFilterLanguage.hpp"
#include "zenk/orvel/mcp_service/McpContract.hpp"
#include "zenk/orvel/status/StatusText.hpp"

#include <mcp/registry.hpp>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace zenk::orvel {

namespace {

using Json = MonitorSettings::Json;

// contains takes a reference to an array of exactly four keys, so a fifth entry in one of these
// lists won't compile until its parameter changes too. createProperties repeats the same names for
// the schemas; a new setting has to go into both places.
constexpr const char *commonKeys[] = {"nodeId", "queueSize", "discardOldest", "monitoringMode"};
constexpr const char *attributeKeys[] = {"attributeId", "samplingIntervalMs", "dataChangeFilter", "timestampsToReturn"};
constexpr const char *eventKeys[] = {"eventTypeId", "minimumSeverity", "selectFields", "where"};
// These bounds are shared by the checks in parse and, except for the two deadband limits, by the
// published schemas. The deadband limits appear only in parse, because which one applies depends
// on deadbandType.
constexpr double maxSamplingIntervalMs = 1e12;
constexpr double maxAbsoluteDeadband = 1e300;
constexpr double maxPercentDeadband = 100;
constexpr std::int64_t maxQueueSize = 1000;
constexpr std::int64_t maxMinimumSeverity = 1000;

// Every refusal in this file leaves as std::invalid_argument through here. [[noreturn]] lets
// callers go on after a failed check without a dummy return.
[[noreturn]] void fail(const std::string &message) { throw std::invalid_argument(message); }

// A value as the refusal names it: its JSON type and, shortened, its text.
std::string described(const Json &value) {
    constexpr std::size_t shown = 40;
    // The replace handler puts a substitute character where the text is not valid UTF-8; the
    // default handler would throw from dump and hide the real refusal. Cut text is 40 bytes plus
    // three dots.
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > shown) text = text.substr(0, shown) + "...";
    // The float test has to come first, since is_number is also true for floats. 2.5 gives "a
    // number with a fraction (2.5)", while 0 gives "a number (0)".
    const char *type = value.is_number_float() ? "a number with a fraction"
                       : value.is_number()     ? "a number"
                       : value.is_string()     ? "a string"
                       : value.is_boolean()    ? "a boolean"
                       : value.is_null()       ? "null"
                       : value.is_array()      ? "an array"
                                               : "an object";
    return std::string(type) + " (" + text + ")";
}

// "Invalid <key>: takes <what>; given <the value>", or "; missing" when there is none.
[[noreturn]] void invalid(const Json &settings, const char *key, const std::string &takes) {
    // Settings that are no object count as having no such key, so the message ends in "missing".
    // For queueSize 0 the whole text is: Invalid queueSize: takes an integer from 1 to 1000; given
    // a number (0).
    const auto found = settings.is_object() ? settings.find(key) : settings.end();
    fail(std::string("Invalid ") + key + ": takes " + takes + "; " +
         (found == settings.end() ? std::string("missing") : "given " + described(*found)));
}

// Writes a bound for a refusal message: 1000 gives "1000", 0.5 gives "0.5" and 1e300 gives
// "1e+300".
std::string numberText(double value) {
    char text[32];
    // The 1e15 limit keeps whole numbers within the 32-byte buffer. With %.0f, 1e300 would need
    // 301 digits and be cut off; %g stays short.
    std::snprintf(text, sizeof text, value == std::floor(value) && std::fabs(value) < 1e15 ? "%.0f" : "%g", value);
    return text;
}

// A where text the language refuses is the agent's to fix: the message names the position and what was expected.
void checkWhere(const std::string &text) {
    // The compiled result is dropped; the call is made only for the exceptions it throws. Both
    // kinds are turned into the std::invalid_argument that the rest of parse uses.
    try {
        (void)eventfilter::compileWhere(text);
    } catch (const eventfilter::WhereError &error) {
        fail(std::string("Invalid where: ") + error.what());
    } catch (const StatusCodeException &error) {
        // An exception without its own message still yields a readable refusal, taken from its
        // status code.
        fail("Invalid where: " +
             (error.message().empty() ? statusCodeText(error.statusCode().code()) : error.message()));
    }
}

// Serves both as the default in parse and as the default in the published schema, so the two can't
// drift apart. It already contains /EventId, so parse appends nothing to it.
Json defaultSelectFields() {
    return Json::array({"/EventId", "/EventType", "/SourceNode", "/Time", "/Message", "/Severity"});
}

// parse lays a partial filter over this one, so omitted fields get these values. A filter of only
// deadbandValue 0.5 at creation therefore keeps deadbandType None.
Json defaultFilter() {
    Json filter = Json::object();
    filter["trigger"] = "StatusValue";
    filter["deadbandType"] = "None";
    filter["deadbandValue"] = 0;
    return filter;
}

// The string test must come first, because get_ref throws on any other JSON type. The length is
// counted in bytes, not characters.
bool isTextValue(const Json &value) {
    return value.is_string() && !value.get_ref<const std::string &>().empty() &&
           value.get_ref<const std::string &>().size() <= MonitorSettings::maxTextBytes;
}

// Refuses a missing key, a value of another type and a float, even a whole one such as 5.0. Both
// bounds are inclusive.
void checkInteger(const Json &settings, const char *key, double minimum, double maximum) {
    const std::string takes = "an integer from " + numberText(minimum) + " to " + numberText(maximum);
    const auto found = settings.find(key);
    if (found == settings.end() || !found->is_number_integer()) invalid(settings, key, takes);
    // Unsigned values are read as unsigned: one above the int64 range would turn negative if read
    // as signed, and the message would rest on a wrong comparison. The rounding in double doesn't
    // matter for bounds as small as the ones used here.
    const double value = found->is_number_unsigned() ? static_cast<double>(found->get<std::uint64_t>())
                                                     : static_cast<double>(found->get<std::int64_t>());
    if (value < minimum || value > maximum) invalid(settings, key, takes);
}

// Unlike checkInteger, this takes integers and floats alike, so both 250 and 0.5 pass for
// samplingIntervalMs.
void checkNumber(const Json &settings, const char *key, double minimum, double maximum) {
    const std::string takes = "a number from " + numberText(minimum) + " to " + numberText(maximum);
    const auto found = settings.find(key);
    if (found == settings.end() || !found->is_number()) invalid(settings, key, takes);
    const double value = found->get<double>();
    // The isfinite test is needed because NaN compares false with both bounds and would slip
    // through the range test.
    if (!std::isfinite(value) || value < minimum || value > maximum) invalid(settings, key, takes);
}

// Nothing is converted: 1 and "true" are refused just like a missing key.
void checkBoolean(const Json &settings, const char *key) {
    const auto found = settings.find(key);
    if (found == settings.end() || !found->is_boolean()) invalid(settings, key, "true or false");
}

// Compares whole strings with case, so "reporting" is refused where "Reporting" is a choice. A
// missing key, a value that is no string and an unlisted string all end in the same refusal.
void checkChoice(const Json &settings, const char *key, std::initializer_list<const char *> choices) {
    std::string takes = "one of";
    // "one of" is 6 characters long, so only the first choice is added without a comma, giving:
    // one of "Reporting", "Disabled".
    for (const char *choice : choices) takes += std::string(takes.size() > 6 ? ", \"" : " \"") + choice + "\"";
    const auto found = settings.find(key);
    if (found != settings.end() && found->is_string()) {
        for (const char *choice : choices) {
            if (found->get_ref<const std::string &>() == choice) return;
        }
    }
    invalid(settings, key, takes);
}

// The comparison is by content, since key is a std::string; the pointers themselves are not
// compared.
bool contains(const char *const (&keys)[4], const std::string &key) {
    for (const char *candidate : keys) {
        if (key == candidate) return true;
    }
    return false;
}

// These are the OPC UA MonitoringMode numbers. parse admits only Reporting and Disabled, so the 0
// branch stands for Disabled.
std::int64_t modeInteger(const Json &settings) { return settings.at("monitoringMode") == "Reporting" ? 2 : 0; }

// Maps to the OPC UA TimestampsToReturn numbers. "Both" has no line of its own and falls through
// to 2, which relies on parse having refused other texts.
std::int64_t timestampsInteger(const std::string &text) {
    if (text == "Source") return 0;
    if (text == "Server") return 1;
    if (text == "Neither") return 3;
    return 2;
}

// OPC UA DeadbandType numbers; "None" falls through to 0.
std::int64_t deadbandInteger(const std::string &text) {
    if (text == "Absolute") return 1;
    if (text == "Percent") return 2;
    return 0;
}

// Takes the schema by value, so the caller's copy keeps its default. Result and change schemas
// need this: in a change an omitted setting keeps its current value, and a stated default would
// promise a reset.
Json withoutDefault(Json schema) {
    schema.erase("default");
    return schema;
}

// The property schemas of both create tools, by key.
Json propertySchema(const std::string &key, bool events) {
    // A key that matches no branch returns an empty schema, which by JSON Schema rules accepts any
    // value. A new key in createProperties therefore needs its own branch here. The events flag
    // affects only the queueSize default.
    Json schema = Json::object();
    if (key == "nodeId") {
        schema["type"] = "string";
        schema["minLength"] = 1;
        schema["maxLength"] = 1024;
        schema["description"] = "Local NodeId returned by browse_node or resolve_node; e.g. ns=2;s=Motor.Speed";
    } else if (key == "queueSize") {
        schema["type"] = "integer";
        schema["minimum"] = 1;
        schema["maximum"] = maxQueueSize;
        // Must agree with the queueSize default that parse sets, 100 for events and 1 for
        // attributes; the two are written separately.
        schema["default"] = events ? 100 : 1;
        schema["description"] =
            "Server queue capacity; 1 keeps the latest queued attribute value. Server may revise it.";
    } else if (key == "discardOldest") {
        schema["type"] = "boolean";
        schema["default"] = true;
        schema["description"] = "Discard the oldest queued update when full.";
    } else if (key == "monitoringMode") {
        schema["type"] = "string";
        schema["enum"] = Json::array({"Reporting", "Disabled"});
        schema["default"] = "Reporting";
        schema["description"] = "Disabled retains the item but stops monitoring; Reporting enables delivery.";
    } else if (key == "attributeId") {
        schema["type"] = "integer";
        schema["minimum"] = 1;
        // parse enforces mcp_contract::maxAttributeId instead of this literal, so a change to one
        // calls for a change to the other.
        schema["maximum"] = 27;
        schema["default"] = 13;
        schema["description"] = "OPC UA attribute ID; Value=13. Other attributes require server support.";
    } else if (key == "samplingIntervalMs") {
        schema["type"] = "number";
        schema["minimum"] = 0;
        schema["maximum"] = maxSamplingIntervalMs;
        schema["default"] = 250;
        schema["description"] = "Requested sampling interval in milliseconds; 0 requests the fastest supported rate. "
                                "Returned settings contain the revised interval.";
    } else if (key == "timestampsToReturn") {
        schema["type"] = "string";
        schema["enum"] = Json::array({"Both", "Source", "Server", "Neither"});
        schema["default"] = "Both";
        schema["description"] = "UA source/server timestamps to include in delivered DataValues.";
    } else if (key == "dataChangeFilter") {
        Json properties = Json::object();
        properties["trigger"] = Json{{"const", "StatusValue"}, {"default", "StatusValue"}};
        properties["deadbandType"] = Json{{"enum", Json::array({"None", "Absolute", "Percent"})}, {"default", "None"}};
        // No maximum is stated, because it depends on deadbandType: parse allows up to 100 for
        // Percent and up to 1e300 for Absolute and None.
        properties["deadbandValue"] = Json{{"type", "number"}, {"minimum", 0}, {"default", 0}};
        schema["type"] = "object";
        schema["properties"] = std::move(properties);
        schema["additionalProperties"] = false;
        schema["description"] = "Value-only filter, defaults to StatusValue/None/0. Status changes still report. "
                                "Absolute uses engineering units; Percent uses EURange and requires 0\u2013100. "
                                "Example: {\"deadbandType\":\"Absolute\",\"deadbandValue\":0.5}.";
    } else if (key == "eventTypeId") {
        schema["type"] = "string";
        schema["default"] = "i=2041";
        schema["description"] = "Event type NodeId (default BaseEventType); includes subtypes via OfType.";
    } else if (key == "minimumSeverity") {
        schema["type"] = "integer";
        schema["minimum"] = 0;
        schema["maximum"] = maxMinimumSeverity;
        schema["default"] = 0;
        schema["description"] = "Minimum event Severity, inclusive.";
    } else if (key == "selectFields") {
        schema["type"] = "array";
        schema["items"] = Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 1024}};
        schema["maxItems"] = MonitorSettings::maxSelectFields;
        schema["default"] = defaultSelectFields();
        schema["description"] = "Ordered event field browse paths. EventId is appended when absent; at most 64 "
                                "fields including EventId.";
    } else if (key == "where") {
        schema["type"] = "string";
        schema["maxLength"] = MonitorSettings::maxWhereBytes;
        schema["default"] = "";
        schema["description"] = "Additional event-editor filter expression, e.g. /Severity >= 500. ANDed with "
                                "event type and minimum severity.";
    } else if (key == "monitorId") {
        schema["type"] = "string";
        schema["minLength"] = 1;
        schema["maxLength"] = 1024;
        schema["description"] =
            "Opaque ID returned by creation in this MCP session; invalid after UA connection/Subscription loss.";
    }
    return schema;
}

// Builds the property set for one kind of monitor. Both create inputs, the result settings and the
// change schemas derive from it, so a key added here shows up in all of them.
Json createProperties(bool events) {
    Json properties = Json::object();
    for (const char *key : {"nodeId", "queueSize", "discardOldest", "monitoringMode"})
        properties[key] = propertySchema(key, events);
    static constexpr const char *eventProperties[] = {"eventTypeId", "minimumSeverity", "selectFields", "where"};
    static constexpr const char *attributeProperties[] = {"attributeId", "samplingIntervalMs", "timestampsToReturn",
                                                          "dataChangeFilter"};
    // Both arrays must have the same length. Only then does the conditional yield an array that
    // the range-for can walk; with different lengths both would decay to pointers and the loop
    // would not compile.
    for (const char *key : events ? eventProperties : attributeProperties)
        properties[key] = propertySchema(key, events);
    return properties;
}

// Closes the input against unlisted keys, matching parse, which refuses them as unknown settings.
// The flag is set after objectSchema has run, so it holds whatever the helper put there.
Json closedInput(Json properties, Json required) {
    Json schema = mcp_contract::objectSchema(std::move(properties), std::move(required));
    schema["additionalProperties"] = false;
    return schema;
}

// The "settings" schema of a create tool's result.
Json settingsSchema(bool events) {
    Json properties = Json::object();
    // The properties are kept in a named variable because items() only refers to its object;
    // called on a temporary, it would leave the loop reading a destroyed value.
    const Json given = createProperties(events);
    for (auto &[key, value] : given.items()) {
        Json schema = withoutDefault(value);
        // The server may revise these two beyond what a client may ask for. If a queueSize of 1000
        // comes back as 5000, the result must still match its own schema.
        if (key == "queueSize" || key == "samplingIntervalMs") schema.erase("maximum");
        properties[key] = std::move(schema);
    }
    // dataChangeFilter is left out of the required keys on purpose: parse fills it in only for
    // attribute 13, so settings for other attributes don't have it.
    Json required = Json::array({"nodeId", "queueSize", "discardOldest", "monitoringMode"});
    if (events) {
        for (const char *key : {"eventTypeId", "minimumSeverity", "where", "selectFields"}) required.push_back(key);
    } else {
        for (const char *key : {"attributeId", "samplingIntervalMs", "timestampsToReturn"}) required.push_back(key);
    }
    return mcp_contract::objectSchema(std::move(properties), std::move(required));
}

// The settings argument is itself a schema. filterResult stays optional because resultJson writes
// it only for event monitors.
Json monitorResultSchema(Json settings) {
    Json properties = Json::object();
    properties["monitorId"] = mcp_contract::stringSchema();
    properties["kind"] = Json{{"enum", Json::array({"attribute", "events"})}};
    properties["settings"] = std::move(settings);
    properties["filterResult"] = Json{{"type", "object"}};
    return mcp_contract::objectSchema(std::move(properties), Json::array({"monitorId", "kind", "settings"}));
}

// Derives a partial-change schema from a create tool's input: the dropped keys vanish, defaults
// are removed and nothing is required. At least one property must remain, as validateChanges
// refuses an empty object too.
Json changeSchema(const Json &createInput, std::initializer_list<const char *> dropped) {
    Json properties = Json::object();
    for (auto &[key, value] : createInput.at("properties").items()) {
        bool skip = false;
        for (const char *name : dropped) skip = skip || key == name;
        if (!skip) properties[key] = withoutDefault(value);
    }
    Json schema = mcp_contract::objectSchema(std::move(properties), Json::array());
    schema["additionalProperties"] = false;
    schema["minProperties"] = 1;
    return schema;
}

} // namespace

std::string MonitorSettings::requireText(const Json &value, const char *key) {
    const std::string takes = "a string of 1 to " + std::to_string(maxTextBytes) + " bytes";
    // Values that are no object are refused here with the same message as a missing key, before
    // find is used to look for the key.
    if (!value.is_object()) invalid(value, key, takes);
    const auto found = value.find(key);
    if (found == value.end() || !isTextValue(*found)) invalid(value, key, takes);
    return found->get<std::string>();
}

// Turns arguments into a complete, checked settings object: unknown keys are refused, defaults
// laid down, the arguments put over them, and then the merged result is checked. The input is
// never modified, so an exception leaves nothing half done. validateChanges runs merged settings
// through it again, so its own output must be acceptable input.
Json MonitorSettings::parse(const Json &arguments, bool events) {
    if (!arguments.is_object()) fail("Expected arguments object");
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        // A key of the other kind counts as unknown too: "where" is refused for an attribute
        // monitor and "attributeId" for an event monitor.
        if (!contains(commonKeys, it.key()) && !contains(events ? eventKeys : attributeKeys, it.key()))
            fail("Unknown setting: " + it.key());
    }
    Json result = Json::object();
    // nodeId has no default, so it is demanded before the merge. Only its type and length are
    // checked in this function; its NodeId syntax is not, unlike that of eventTypeId.
    result["nodeId"] = requireText(arguments, "nodeId");
    result["queueSize"] = events ? 100 : 1;
    result["discardOldest"] = true;
    result["monitoringMode"] = "Reporting";
    if (events) {
        result["eventTypeId"] = "i=2041";
        result["minimumSeverity"] = 0;
        result["where"] = "";
        result["selectFields"] = defaultSelectFields();
    } else {
        result["attributeId"] = 13;
        result["samplingIntervalMs"] = 250;
        result["timestampsToReturn"] = "Both";
    }
    // An explicit null replaces the default instead of selecting it. queueSize null then fails its
    // check with "given null (null)".
    for (auto it = arguments.begin(); it != arguments.end(); ++it) result[it.key()] = it.value();

    checkInteger(result, "queueSize", 1, maxQueueSize);
    checkBoolean(result, "discardOldest");
    checkChoice(result, "monitoringMode", {"Reporting", "Disabled"});
    if (!events) {
        checkInteger(result, "attributeId", 1, mcp_contract::maxAttributeId);
        checkNumber(result, "samplingIntervalMs", 0, maxSamplingIntervalMs);
        checkChoice(result, "timestampsToReturn", {"Both", "Source", "Server", "Neither"});
        // checkInteger has already ruled out 13.0, and the library compares signed and unsigned
        // integers by value, so this holds for 13 however it was stored.
        const bool valueAttribute = result.at("attributeId") == Json(13);
        if (valueAttribute && !result.contains("dataChangeFilter")) result["dataChangeFilter"] = defaultFilter();
        if (result.contains("dataChangeFilter")) {
            // Any filter on another attribute is refused, even one that equals the default filter.
            if (!valueAttribute) fail("DataChangeFilter requires Value attribute");
            const Json &given = result.at("dataChangeFilter");
            if (!given.is_object()) fail("Invalid DataChangeFilter");
            // The filter is built in a separate object because given refers into result; result is
            // overwritten only once given is no longer read.
            Json filter = defaultFilter();
            for (auto it = given.begin(); it != given.end(); ++it) {
                if (it.key() != "trigger" && it.key() != "deadbandType" && it.key() != "deadbandValue")
                    fail("Unknown filter field");
                filter[it.key()] = it.value();
            }
            if (requireText(filter, "trigger") != "StatusValue") fail("Unsupported filter trigger");
            checkChoice(filter, "deadbandType", {"None", "Absolute", "Percent"});
            const bool percent = filter.at("deadbandType") == "Percent";
            // The upper bound depends on deadbandType, which is why that is checked first. A value
            // of 150 passes with Absolute and is refused with Percent.
            checkNumber(filter, "deadbandValue", 0, percent ? maxPercentDeadband : maxAbsoluteDeadband);
            result["dataChangeFilter"] = std::move(filter);
        }
        return result;
    }
    // The returned text is not needed. The call guarantees a string, which the get_ref in the
    // handler below depends on.
    requireText(result, "eventTypeId");
    try {
        mcp_contract::readNodeIdArgument(result, "eventTypeId");
    } catch (const std::invalid_argument &) {
        const std::string &given = result.at("eventTypeId").get_ref<const std::string &>();
        // rfind with position 0 tests only the start of the text, so this is a prefix test. The
        // namespace-URI form gets its own hint because the general message would not tell the
        // agent how to rewrite it.
        if (given.rfind("nsu=", 0) == 0) {
            fail("Invalid eventTypeId: the nsu= form (a namespace URI) is not taken; use ns=<index>, with the URI's "
                 "index in the NamespaceArray (read_node i=2255)");
        }
        invalid(result, "eventTypeId", "the event type's NodeId, e.g. i=2041 for BaseEventType");
    }
    checkInteger(result, "minimumSeverity", 0, maxMinimumSeverity);
    const Json &where = result.at("where");
    if (!where.is_string()) invalid(result, "where", "a string in the where language");
    // The size is in bytes, so a non-ASCII character counts more than once. The test comes before
    // checkWhere, so longer text never reaches the compiler.
    if (where.get_ref<const std::string &>().size() > maxWhereBytes) {
        fail("Invalid where: " + std::to_string(where.get_ref<const std::string &>().size()) +
             " bytes, more than the " + std::to_string(maxWhereBytes) + " taken");
    }
    checkWhere(where.get_ref<const std::string &>());
    // A non-const reference, so that appending /EventId below changes result itself.
    Json &fields = result.at("selectFields");
    if (!fields.is_array()) invalid(result, "selectFields", "an array of browse paths such as [\"/Severity\"]");
    bool hasEventId = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Json &field = fields[i];
        const std::string name = "selectFields[" + std::to_string(i) + "]";
        if (!isTextValue(field)) {
            // The refusal names the position, e.g. selectFields[2], so the agent can tell which
            // entry of a long list to correct.
            fail("Invalid " + name + ": takes a browse path of 1 to " + std::to_string(maxTextBytes) +
                 " bytes such as \"/Severity\"; given " + described(field));
        }
        // A field is a browse path from the event type: each BrowseName after a slash.
        if (field.get_ref<const std::string &>().front() != '/') {
            // isTextValue has ruled out the empty string, so front() had a character to read. For
            // "Severity" the message proposes "/Severity"; both quotes are cut at 64 bytes.
            fail("Invalid " + name + ": \"" + field.get<std::string>().substr(0, 64) +
                 "\" is no browse path; write \"/" + field.get<std::string>().substr(0, 64) +
                 "\" (each BrowseName after a slash, as in /Severity or /EventType)");
        }
        // Only the exact path "/EventId" counts as present.
        hasEventId = hasEventId || field == "/EventId";
    }
    // The length check comes after the element checks, so a huge array costs one pass at most.
    if (!hasEventId) fields.push_back("/EventId");
    // Counted after the append, so a list that already has maxSelectFields paths is accepted only
    // if /EventId is among them.
    if (fields.size() > maxSelectFields) fail("Too many event fields");
    return result;
}

// Besides checking, this stores the result in the monitor and returns the operation kind that
// toOperations expects. Everything that can refuse the change comes before the two assignments at
// the end, so after a refusal the monitor still holds its previous settings.
int MonitorSettings::validateChanges(McpMonitor &monitor, const Json &changes) {
    if (!changes.is_object() || changes.empty()) fail("Expected nonempty changes");
    // The mere presence of an identity key is refused, even with its current value.
    for (const char *identity : {"nodeId", "attributeId", "kind"}) {
        if (changes.contains(identity)) fail("Monitor identity is immutable");
    }
    bool modeChange = false;
    if (changes.contains("monitoringMode")) {
        // toOperations sends a mode change as an operation of its own that carries no other
        // settings, so anything given alongside it would be lost without notice.
        if (changes.size() != 1) fail("Change mode separately from parameters");
        modeChange = true;
    }
    Json merged = monitor.settings;
    for (auto it = changes.begin(); it != changes.end(); ++it) merged[it.key()] = it.value();
    // Merges the filter field by field. Plain replacement would let parse fill the gaps with
    // defaults: changing only deadbandValue to 0.5 would turn an Absolute deadband into None. A
    // filter that is no object stays in merged as given, and parse refuses it.
    const auto filter = changes.find("dataChangeFilter");
    if (filter != changes.end() && filter->is_object() && monitor.settings.contains("dataChangeFilter") &&
        monitor.settings.at("dataChangeFilter").is_object()) {
        Json current = monitor.settings.at("dataChangeFilter");
        for (auto it = filter->begin(); it != filter->end(); ++it) current[it.key()] = it.value();
        merged["dataChangeFilter"] = std::move(current);
    }
    // The server's revisions are checked as the values the agent asked for: a revised queue size outside the
    // agent's bounds must not block a later change of something else. The revised values stay in force.
    constexpr const char *revisable[] = {"queueSize", "samplingIntervalMs"};
    // Example: the agent asked for queueSize 1000, the server made it 5000, and now only
    // samplingIntervalMs changes. asked carries 1000 and passes parse, while merged still has the
    // 5000 that is in force.
    Json asked = merged;
    for (const char *key : revisable) {
        if (!changes.contains(key) && monitor.requested.contains(key)) asked[key] = monitor.requested.at(key);
    }
    Json requested = parse(asked, monitor.events);
    Json settings = requested;
    // Puts the values in force back over the requested ones, unless this very change sets them. In
    // the example above, settings ends with 5000 and requested keeps 1000.
    for (const char *key : revisable) {
        if (!changes.contains(key) && merged.contains(key)) settings[key] = merged.at(key);
    }
    // Both records move together: requested holds what the agent asked for, for later checks, and
    // settings holds what toOperations sends and resultJson reports.
    monitor.requested = std::move(requested);
    monitor.settings = std::move(settings);
    return modeChange ? mode : modify;
}

// Builds one bridge operation for the kind create, modify or mode. It needs the complete settings
// that parse produces, since at() throws on a missing key.
Json MonitorSettings::toOperations(const McpMonitor &monitor, int kind) {
    const Json &settings = monitor.settings;
    Json operation = Json::object();
    operation["subscription"] = subscriptionHandle;
    operation["monitoredItem"] = monitor.clientHandle;
    if (kind == mode) {
        operation["operation"] = monitor.events ? "SetEventMonitoringMode" : "SetMonitoringMode";
        operation["monitoringMode"] = modeInteger(settings);
        return operation;
    }
    if (monitor.events) {
        operation["operation"] = kind == create ? "CreateEventMonitoredItem" : "ModifyEventMonitoredItem";
        operation["nodeId"] = settings.at("nodeId");
        operation["filterJson"] = "{}";
        operation["eventType"] = settings.at("eventTypeId");
        operation["fieldPaths"] = settings.at("selectFields");
        // The extra path goes only into the request, not into settings, so resultJson doesn't show
        // it. Being last, it leaves the positions of the agent's own fields unchanged.
        if (monitor.sourceAdded) operation["fieldPaths"].push_back("/SourceNode");
        operation["minimumSeverity"] = settings.at("minimumSeverity");
        operation["whereClause"] = settings.at("where");
        operation["queueSize"] = settings.at("queueSize");
        operation["discardOldest"] = settings.at("discardOldest");
        operation["monitoringMode"] = modeInteger(settings);
        return operation;
    }
    operation["operation"] = kind == create ? "CreateMonitoredItems" : "ModifyMonitoredItems";
    operation["timestampsToReturn"] = timestampsInteger(settings.at("timestampsToReturn").get<std::string>());
    operation["monitoringMode"] = modeInteger(settings);
    operation["itemToMonitor"] = Json{{"nodeId", settings.at("nodeId")}, {"attributeId", settings.at("attributeId")}};
    Json parameters = Json::object();
    parameters["samplingInterval"] = settings.at("samplingIntervalMs");
    parameters["queueSize"] = settings.at("queueSize");
    parameters["discardOldest"] = settings.at("discardOldest");
    // Absent for attributes other than 13. The trigger is not sent on; parse has already limited
    // it to StatusValue.
    if (settings.contains("dataChangeFilter")) {
        const Json &filter = settings.at("dataChangeFilter");
        parameters["filter"] = Json{{"deadbandType", deadbandInteger(filter.at("deadbandType").get<std::string>())},
                                    {"deadbandValue", filter.at("deadbandValue")}};
    }
    operation["requestedParameters"] = std::move(parameters);
    // The attribute form of a modify names the item by its handles alone, so the two entries
    // needed only at creation are taken out again. The event form above keeps nodeId and
    // monitoringMode in both cases.
    if (kind == modify) {
        operation.erase("monitoringMode");
        operation.erase("itemToMonitor");
    }
    return operation;
}

// Names the item by the same subscription and client handle that toOperations uses, so it needs
// nothing from the settings.
Json MonitorSettings::deleteOperation(const McpMonitor &monitor) {
    Json operation = Json::object();
    operation["operation"] = monitor.events ? "DeleteEventMonitoredItem" : "DeleteMonitoredItems";
    operation["subscription"] = subscriptionHandle;
    operation["monitoredItem"] = monitor.clientHandle;
    return operation;
}

// Takes over the values the server reports and leaves keys missing from the result as they were.
// monitor.requested is deliberately untouched: validateChanges needs the agent's original numbers
// there. No range is checked, because a revision may lie outside the agent's bounds.
void MonitorSettings::applyRevised(McpMonitor &monitor, const Json &result) {
    if (!result.is_object()) return;
    if (result.contains("queueSize")) monitor.settings["queueSize"] = result.at("queueSize");
    if (!monitor.events) {
        // The key changes name on the way: the bridge says samplingInterval, the settings say
        // samplingIntervalMs.
        if (result.contains("samplingInterval")) monitor.settings["samplingIntervalMs"] = result.at("samplingInterval");
        return;
    }
    const auto filter = result.find("filterResult");
    // A null, {} or [] carries no diagnostics and must not wipe a filterResult kept from an
    // earlier operation.
    if (filter != result.end() && !filter->is_null() &&
        !((filter->is_object() || filter->is_array()) && filter->empty()))
        monitor.filterResult = *filter;
}

// Reports the settings in force, including server revisions, and not the requested ones. The shape
// has to match monitorResultSchema.
Json MonitorSettings::resultJson(const McpMonitor &monitor) {
    Json result = Json::object();
    result["monitorId"] = monitor.monitorId;
    result["kind"] = monitor.events ? "events" : "attribute";
    result["settings"] = monitor.settings;
    if (monitor.events) result["filterResult"] = monitor.filterResult;
    return result;
}

// Builds the definition for one tool name. Names other than the two create tools and
// update_monitoring all take the last branch, the removal tool.
mcp::tool MonitorSettings::toolDefinitions(const std::string &name) {
    mcp::tool definition;
    definition.name = name;
    Json result;
    if (name == "monitor_attribute" || name == "monitor_events") {
        const bool events = name == "monitor_events";
        definition.description =
            events ? "Create a session-owned event MonitoredItem on an Object/View supporting EventNotifier. Events "
                     "begin at creation, with no history or ConditionRefresh. Filter by event type, minimum severity "
                     "and optional where expression (AND). Subscribe/read opcua://monitoring for delivery. Returns "
                     "monitorId, kind, effective settings and filterResult with field diagnostics. EventId is always "
                     "selected."
                   : "Create a session-owned OPC UA MonitoredItem for one attribute (default Value=13). Updates "
                     "arrive through opcua://monitoring, not this tool response. The application owns the shared "
                     "Subscription; servers may revise requested intervals. Returns monitorId, kind and complete "
                     "effective settings. Separate creation calls create distinct items. An unchanged value need not "
                     "notify; inspect DataValue quality and timestamps.";
        // Only nodeId is required, since parse has a default for the other settings it demands.
        definition.input_schema = closedInput(createProperties(events), Json::array({"nodeId"}));
        result = monitorResultSchema(settingsSchema(events));
    } else if (name == "update_monitoring") {
        definition.description =
            "Update an existing session-owned MonitoredItem. Omitted settings are retained; nodeId, attributeId and "
            "kind cannot change. Change monitoringMode alone, separately from other settings. Returns the complete "
            "effective settings (including server revisions); failure preserves previous settings. Missing, foreign "
            "or invalidated monitorId returns not_found. UA connection loss requires recreation.";
        // The function calls itself for the two create tools, whose names end in the first branch,
        // so the recursion stops after one level. Deriving the update schemas from them keeps all
        // three tools in step.
        const mcp::tool attribute = toolDefinitions("monitor_attribute");
        const mcp::tool events = toolDefinitions("monitor_events");
        Json mode = Json::object();
        mode["type"] = "object";
        mode["properties"] =
            Json{{"monitoringMode", withoutDefault(attribute.input_schema.at("properties").at("monitoringMode"))}};
        mode["required"] = Json::array({"monitoringMode"});
        mode["additionalProperties"] = false;
        // anyOf is needed because the two kinds share keys: a change of queueSize alone matches
        // both schemas, and oneOf would refuse it for that.
        Json anyOf = Json::array({changeSchema(attribute.input_schema, {"nodeId", "attributeId", "monitoringMode"}),
                                  changeSchema(events.input_schema, {"nodeId", "monitoringMode"})});
        Json changes = Json::object();
        changes["type"] = "object";
        changes["description"] = "Nonempty partial settings for the existing item's kind. Omitted fields are "
                                 "retained. Set monitoringMode alone; identity fields cannot change.";
        // Here oneOf works, since monitoringMode was dropped from both parameter schemas and each
        // alternative is closed. A change with monitoringMode and queueSize together matches
        // neither, which mirrors the check in validateChanges.
        changes["oneOf"] = Json::array({std::move(mode), Json{{"anyOf", std::move(anyOf)}}});
        definition.input_schema =
            closedInput(Json{{"monitorId", propertySchema("monitorId", false)}, {"changes", std::move(changes)}},
                        Json::array({"monitorId", "changes"}));
        // Reads the settings from the first entry of oneOf, so it depends on resultOrErrorSchema
        // placing the result before the error. If that order changes, at() throws or picks the
        // wrong schema.
        Json settings =
            Json{{"anyOf", Json::array({attribute.output_schema.at("oneOf").at(0).at("properties").at("settings"),
                                        events.output_schema.at("oneOf").at(0).at("properties").at("settings")})}};
        result = monitorResultSchema(std::move(settings));
    } else {
        definition.description =
            "Remove a session-owned MonitoredItem and release its resources. Idempotent: removed=true only when this "
            "call deleted the item; false for absent, expired, already removed or foreign IDs. UA deletion failures "
            "return an error. Accepted updates may precede the terminal removed status in opcua://monitoring; no new "
            "samples follow it.";
        definition.input_schema =
            closedInput(Json{{"monitorId", propertySchema("monitorId", false)}}, Json::array({"monitorId"}));
        result = mcp_contract::objectSchema(
            Json{{"monitorId", mcp_contract::stringSchema()}, {"removed", Json{{"type", "boolean"}}}},
            Json::array({"monitorId", "removed"}));
    }
    // Shared by all branches: each has left its plain result schema in result, which is wrapped
    // here together with the error form.
    definition.output_schema = mcp_contract::resultOrErrorSchema(std::move(result));
    // Only removal is marked idempotent; each create call makes a distinct item, even with equal
    // arguments.
    definition.annotations =
        Json{{"readOnlyHint", false}, {"destructiveHint", false}, {"idempotentHint", name == "remove_monitoring"}};
    // Runs last so that it receives the definition with its description, schemas and annotations
    // already filled in.
    mcp_contract::describeToolWithExamples(definition);
    return definition;
}

} // namespace zenk::orvel
