// The tool error, tool content, argument readers, result schemas and examples of the MCP service.
#include "zenk/orvel/mcp_service/McpContract.hpp"
#include "zenk/orvel/json/Base64.hpp"
#include "zenk/orvel/json/Utf8.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"

#include <mcp/registry.hpp>
#include <ua/encoding_binary.h>
#include <ua/types.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>
#include <vector>

namespace zenk::orvel::mcp_contract {

namespace {

// toolErrorFromStatus puts these codes in the category "connection", which sets a lost connection
// or session apart from a refusal by the server.
constexpr std::uint32_t connectionStatuses[] = {badServerNotConnected, badSessionClosed, badSecureChannelClosed,
                                                badNotConnected, badConnectionClosed};

// Null, {} and [] count as empty and are left out of the error details; a scalar such as 0 or ""
// does not.
bool isEmptyDiagnostics(const Json &value) {
    return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

Json typed(const char *type) { return Json{{"type", type}}; }

Json nullable(const char *type) { return Json{{"type", Json::array({type, "null"})}}; }

// In JSON Schema, minimum constrains numbers alone, so null still passes beside it.
Json nullableMin(const char *type) {
    Json schema = nullable(type);
    schema["minimum"] = 0;
    return schema;
}

Json dateTime(bool canBeNull) {
    Json schema = canBeNull ? nullable("string") : typed("string");
    schema["format"] = "date-time";
    return schema;
}

Json objectArray() { return arraySchema(typed("object")); }

// Mirrors what mcpRuleJson writes: the three mode names and the two members of a node. A new mode
// or member there needs the same change here.
Json accessRuleSchema() {
    Json node = objectSchema(Json{{"nodeId", stringSchema()}, {"recursive", typed("boolean")}},
                             Json::array({"nodeId", "recursive"}));
    return objectSchema(Json{{"mode", Json{{"enum", Json::array({"everywhere", "whitelist", "deny"})}}},
                             {"nodes", arraySchema(std::move(node))}},
                        Json::array({"mode", "nodes"}));
}

// Gives the shape of a successful result; toolOutputSchema adds the error alternative. A name with
// no branch falls through to the last line, a bare statusCode, which is what write_node gets.
Json resultSchemaOf(const std::string &name) {
    if (name == "get_connection_info") return connectionInfoOutputSchema();
    if (name == "get_access_policy") {
        return objectSchema(
            Json{{"read", accessRuleSchema()}, {"write", accessRuleSchema()}, {"methods", accessRuleSchema()}},
            Json::array({"read", "write", "methods"}));
    }
    if (name == "read_node") return readNodeResultSchema();
    if (name == "read_nodes") {
        // Neither result nor error is required, since an entry carries one or the other and
        // isError tells which.
        Json entry = objectSchema(Json{{"nodeId", stringSchema()},
                                       {"attributeId", typed("integer")},
                                       {"isError", typed("boolean")},
                                       {"result", readNodeResultSchema()},
                                       {"error", errorObjectSchema()}},
                                  Json::array({"nodeId", "attributeId", "isError"}));
        return objectSchema(Json{{"results", arraySchema(std::move(entry))}}, Json::array({"results"}));
    }
    if (name == "browse_node") {
        Json reference = objectSchema(Json{{"nodeId", stringSchema()},
                                           {"browseName", stringSchema()},
                                           {"displayName", stringSchema()},
                                           {"browsePathElement", stringSchema()},
                                           {"nodeClass", typed("integer")},
                                           {"isForward", typed("boolean")},
                                           {"isRemote", typed("boolean")},
                                           {"referenceTypeId", stringSchema()},
                                           {"typeDefinitionId", stringSchema()}},
                                      Json::array({"nodeId"}));
        // nextOffset is required yet may be null, so its absence can't be mistaken for the end of
        // the list.
        return objectSchema(Json{{"references", arraySchema(std::move(reference))},
                                 {"nextOffset", Json{{"type", Json::array({"integer", "null"})}}},
                                 {"notice", stringSchema()}},
                            Json::array({"references", "nextOffset"}));
    }
    if (name == "resolve_node") {
        Json target = objectSchema(Json{{"nodeId", stringSchema()}}, Json::array({"nodeId"}));
        return objectSchema(Json{{"targets", arraySchema(std::move(target))}, {"ambiguous", typed("boolean")}},
                            Json::array({"targets", "ambiguous"}));
    }
    if (name == "read_method_signature") {
        return objectSchema(Json{{"inputArguments", objectArray()},
                                 {"outputArguments", objectArray()},
                                 {"schemas", objectArray()},
                                 {"schemaComplete", typed("boolean")}},
                            Json::array({"inputArguments", "outputArguments"}));
    }
    if (name == "call_method") {
        // The empty item schema accepts any JSON, because output arguments differ from method to
        // method.
        return objectSchema(Json{{"statusCode", typed("integer")},
                                 {"inputArgumentResults", arraySchema(typed("integer"))},
                                 {"outputArguments", arraySchema(Json::object())}},
                            Json::array({"statusCode"}));
    }
    return objectSchema(Json{{"statusCode", typed("integer")}}, Json::array({"statusCode"}));
}

void appendLine(std::string &description, const char *label, const Json &value) {
    description += '\n';
    description += label;
    description += compact(value);
}

} // namespace

// The message is copied into the base class before it is moved into details. Category and message
// are written last and so replace members of the same name in the object passed in; anything but
// an object is replaced by {}.
ToolError::ToolError(std::string category, std::string message, Json detailsObject)
    : std::runtime_error(message), details(std::move(detailsObject)) {
    if (!details.is_object()) details = Json::object();
    details["category"] = std::move(category);
    details["message"] = std::move(message);
}

// The strict handler throws a Json exception on a string that is not valid UTF-8. holdsValidUtf8
// lets a caller find that out beforehand.
std::string compact(const Json &value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

// Walks arrays and objects to their full depth and tests object keys as well as strings, since
// dumping fails on either. Numbers, booleans and null pass.
bool holdsValidUtf8(const Json &value) {
    if (value.is_string()) {
        const std::string &text = value.get_ref<const std::string &>();
        return json::isValidUtf8(text.data(), text.size());
    }
    if (value.is_array()) {
        for (const Json &item : value) {
            if (!holdsValidUtf8(item)) return false;
        }
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!json::isValidUtf8(it.key().data(), it.key().size()) || !holdsValidUtf8(it.value())) return false;
        }
    }
    return true;
}

Json toolResultContent(ToolValue result, bool isError) {
    // The text has to be made before the value is moved into structuredContent below. A result
    // that brings its own text keeps it; otherwise the text is the value's compact JSON.
    std::string text = result.text.empty() ? compact(result.value) : std::move(result.text);
    Json content = Json::object();
    content.get_ref<Json::object_t &>().reserve(3); // a growing object would copy the structured content
    content["isError"] = isError;
    content["structuredContent"] = std::move(result.value);
    // Built member by member: an initializer list would copy the text twice.
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::move(text);
    Json &list = content["content"] = Json::array();
    list.push_back(std::move(item));
    return content;
}

namespace {

// The operation becomes the tool's name whatever details held before. The ids are taken from the
// arguments when they are strings and details has none, so an id set nearer the failure wins.
Json errorContent(Json details, const std::string &toolName, const Json &arguments) {
    details["operation"] = toolName;
    for (const char *name : {"nodeId", "methodId", "monitorId"}) {
        if (!details.contains(name) && arguments.is_object() && arguments.contains(name) &&
            arguments.at(name).is_string()) {
            details[name] = arguments.at(name);
        }
    }
    // This single error member is the shape that resultOrErrorSchema declares as the second
    // alternative.
    return toolResultContent(Json{{"error", std::move(details)}}, true);
}

} // namespace

// The operation in a ToolError may be an OPC UA service. If it differs from the tool's name it is
// kept as uaOperation: a failed Browse under browse_node reports operation "browse_node" and
// uaOperation "Browse".
Json toolErrorContent(const ToolError &error, const std::string &toolName, const Json &arguments) {
    Json details = error.details;
    const auto operation = details.find("operation");
    if (operation != details.end() && *operation != Json(toolName)) details["uaOperation"] = *operation;
    return errorContent(std::move(details), toolName, arguments);
}

// The overload is picked by static type, so a ToolError caught as std::exception would land here
// and lose its details. Handlers must therefore catch ToolError first.
Json toolErrorContent(const std::exception &error, const std::string &toolName, const Json &arguments) {
    // The argument readers throw invalid_argument and JSON access throws Json exceptions, so both
    // count as the caller's mistake. Other exceptions become "internal".
    const bool invalid = dynamic_cast<const std::invalid_argument *>(&error) != nullptr ||
                         dynamic_cast<const Json::exception *>(&error) != nullptr;
    Json details = Json::object();
    details["category"] = invalid ? "invalid_arguments" : "internal";
    details["operation"] = toolName;
    details["message"] = error.what();
    return errorContent(std::move(details), toolName, arguments);
}

ToolError toolErrorFromStatus(std::uint32_t status, const std::string &operation, const std::string &nodeId,
                              Json diagnostics) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", status);
    // The low 16 bits of a status code carry extra information and not its identity, so they are
    // masked off for the name. The number and the hex text keep them.
    const std::string name = UA_StatusCode_name(status & 0xFFFF0000);
    std::string category = "opcua";
    if (status == badUserAccessDenied) category = "opcua_permission";
    for (std::uint32_t code : connectionStatuses) {
        if (status == code) category = "connection";
    }
    Json details = Json::object();
    details["operation"] = operation;
    details["statusCode"] = status;
    details["statusName"] = name;
    details["statusHex"] = hex;
    if (!nodeId.empty()) details["nodeId"] = nodeId;
    if (!isEmptyDiagnostics(diagnostics)) details["diagnostics"] = std::move(diagnostics);
    // The message joins name and hex text, as in "BadNodeIdUnknown (0x80340000)". The ToolError
    // constructor adds it to details along with the category.
    return ToolError(std::move(category), name + " (" + hex + ")", std::move(details));
}

// Gives whole seconds in UTC, 20 characters such as 2001-02-03T04:05:06Z, which fits the date-time
// format the schemas declare. gmtime_r fills a local struct, so concurrent calls share nothing.
std::string utcTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(buffer, length);
}

Json stringSchema() { return typed("string"); }

Json arraySchema(Json items) {
    Json schema = typed("array");
    schema["items"] = std::move(items);
    return schema;
}

// Members beyond the listed properties stay allowed, as additionalProperties is not set.
// closedObjectSchema is the strict form.
Json objectSchema(Json properties, Json required) {
    Json schema = typed("object");
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    return schema;
}

Json closedObjectSchema(Json properties) {
    Json required = Json::array();
    // Every property becomes required, so a value that may be missing has to be declared nullable
    // and sent as null. The keys are gathered before the properties are moved away.
    for (auto it = properties.begin(); it != properties.end(); ++it) required.push_back(it.key());
    Json schema = objectSchema(std::move(properties), std::move(required));
    schema["additionalProperties"] = false;
    return schema;
}

// The required three are those the error path fills in each case: category and message by the
// thrower or the handler, operation by errorContent. The schema stays open because
// checkValueFitsNode adds members not named here, such as uaTypes and enumValues.
Json errorObjectSchema() {
    return objectSchema(Json{{"category", stringSchema()},
                             {"message", stringSchema()},
                             {"operation", stringSchema()},
                             {"nodeId", stringSchema()},
                             {"methodId", stringSchema()},
                             {"monitorId", stringSchema()},
                             {"uaOperation", stringSchema()},
                             {"statusCode", typed("integer")},
                             {"statusName", stringSchema()},
                             {"statusHex", stringSchema()},
                             {"diagnostics", typed("object")}},
                        Json::array({"category", "message", "operation"}));
}

Json readNodeResultSchema() {
    // valueJson alone is required, so the type ids, schemas and constraint can be left out of a
    // result.
    return objectSchema(Json{{"valueJson", stringSchema()},
                             {"dataTypeId", stringSchema()},
                             {"runtimeDataTypeId", stringSchema()},
                             {"schemas", objectArray()},
                             {"writable", typed("boolean")},
                             {"constraint", typed("object")}},
                        Json::array({"valueJson"}));
}

// The objects here are closed: a member added to the connection info must be added to this schema
// too, or the output no longer validates.
Json connectionInfoOutputSchema() {
    Json configured = closedObjectSchema(Json{{"endpointUrl", stringSchema()},
                                              {"securityMode", nullable("string")},
                                              {"securityPolicyUri", nullable("string")},
                                              {"identityType", nullable("string")}});
    Json lastStatus =
        closedObjectSchema(Json{{"code", Json{{"type", "integer"}, {"minimum", 0}}}, {"name", stringSchema()}});
    Json certificate = closedObjectSchema(Json{{"subject", nullable("string")},
                                               {"expiresAt", dateTime(true)},
                                               {"thumbprint", nullable("string")},
                                               {"thumbprintAlgorithm", Json{{"const", "SHA-1"}}},
                                               {"sha256", nullable("string")},
                                               {"keySizeBits", nullableMin("integer")}});
    // Replaces the plain "object" type so that the whole certificate may be null. The properties
    // and required keywords apply to objects alone and don't hinder that.
    certificate["type"] = Json::array({"object", "null"});
    Json secureChannel = closedObjectSchema(Json{{"state", stringSchema()},
                                                 {"securityMode", nullable("string")},
                                                 {"securityPolicyUri", nullable("string")},
                                                 {"channelId", nullableMin("integer")},
                                                 {"tokenId", nullableMin("integer")},
                                                 {"requestedLifetimeMs", nullableMin("integer")},
                                                 {"revisedLifetimeMs", nullableMin("integer")},
                                                 {"nextRenewalAt", dateTime(true)},
                                                 {"serverCertificate", std::move(certificate)}});
    Json session = closedObjectSchema(Json{{"state", stringSchema()},
                                           {"sessionId", nullable("string")},
                                           {"sessionName", nullable("string")},
                                           {"requestedTimeoutMs", nullableMin("number")},
                                           {"identityType", nullable("string")},
                                           {"userTokenPolicyId", nullable("string")},
                                           {"authenticationSecurityPolicyUri", nullable("string")}});
    return closedObjectSchema(Json{{"state", Json{{"enum", Json::array({"disconnected", "connecting", "connected",
                                                                        "disconnecting", "reconnecting", "error"})}}},
                                   {"observedAt", dateTime(false)},
                                   {"configured", std::move(configured)},
                                   {"endpointUrl", nullable("string")},
                                   {"lastStatus", std::move(lastStatus)},
                                   {"secureChannel", std::move(secureChannel)},
                                   {"session", std::move(session)}});
}

Json resultOrErrorSchema(Json result) {
    Json wrapper = objectSchema(Json{{"error", errorObjectSchema()}}, Json::array({"error"}));
    Json schema = typed("object");
    // oneOf demands exactly one match. A result schema requires members that an error wrapper
    // lacks, which keeps the two apart; since neither is closed, a result that also held an error
    // object would match both and fail.
    schema["oneOf"] = Json::array({std::move(result), std::move(wrapper)});
    return schema;
}

Json toolOutputSchema(const std::string &toolName) { return resultOrErrorSchema(resultSchemaOf(toolName)); }

// Unknown names throw at the end, so a new tool needs an entry here before
// describeToolWithExamples can be called for it.
Json toolExampleArguments(const std::string &name) {
    if (name == "get_access_policy" || name == "get_connection_info") return Json::object();
    if (name == "browse_node") return Json{{"nodeId", "i=85"}, {"limit", 100}};
    if (name == "resolve_node") return Json{{"path", "/2:Plant/2:Motor"}};
    if (name == "read_node") return Json{{"nodeId", "i=2255"}};
    if (name == "read_nodes") {
        return Json{
            {"nodes", Json::array({Json{{"nodeId", "ns=2;s=Motor.Speed"}}, Json{{"nodeId", "ns=2;s=Motor.State"}}})}};
    }
    if (name == "write_node") {
        // The parts of this example agree with each other: attribute 13 is Value, i=11 is Double,
        // and UaType 11 in the JSON is the same type.
        return Json{{"nodeId", "ns=2;s=Motor.Setpoint"},
                    {"attributeId", 13},
                    {"dataTypeId", "i=11"},
                    {"valueJson", R"({"UaType":11,"Value":42})"}};
    }
    if (name == "read_method_signature") return Json{{"methodId", "ns=2;s=Motor.Start"}};
    if (name == "call_method") {
        return Json{
            {"objectId", "ns=2;s=Motor"}, {"methodId", "ns=2;s=Motor.Start"}, {"inputArguments", Json::array()}};
    }
    if (name == "monitor_attribute") return Json{{"nodeId", "ns=2;s=Motor.Speed"}, {"samplingIntervalMs", 500}};
    if (name == "monitor_events") return Json{{"nodeId", "i=2253"}, {"minimumSeverity", 500}};
    if (name == "update_monitoring") {
        return Json{{"monitorId", "monitor-example"}, {"changes", Json{{"samplingIntervalMs", 500}}}};
    }
    if (name == "remove_monitoring") return Json{{"monitorId", "monitor-example"}};
    throw std::invalid_argument("Missing MCP tool example: " + name);
}

// Returns null for a tool without an example, which describeToolWithExamples takes as the sign to
// stop after the arguments.
Json toolExampleStructuredContent(const std::string &name) {
    if (name == "read_node") {
        const Json value = Json{
            {"UaType", 12},
            {"Value", Json::array({"http://opcfoundation.org/UA/", "urn:example:server", "urn:example:machines"})}};
        return Json{{"valueJson", compact(value)}, {"dataTypeId", "i=12"}};
    }
    if (name == "read_nodes") {
        // One entry succeeds and one fails, to show that a batch can carry failures. The three
        // forms of the status agree: 2150891520 is 0x80340000.
        Json first = Json::object();
        first["nodeId"] = "ns=2;s=Motor.Speed";
        first["attributeId"] = 13;
        first["isError"] = false;
        first["result"] = Json{{"valueJson", R"({"UaType":11,"Value":42})"}, {"dataTypeId", "i=11"}};
        Json second = Json::object();
        second["nodeId"] = "ns=2;s=Motor.State";
        second["attributeId"] = 13;
        second["isError"] = true;
        second["error"] = Json{{"category", "opcua"},       {"message", "BadNodeIdUnknown (0x80340000)"},
                               {"operation", "read_nodes"}, {"statusName", "BadNodeIdUnknown"},
                               {"statusCode", 2150891520u}, {"statusHex", "0x80340000"}};
        return Json{{"results", Json::array({std::move(first), std::move(second)})}};
    }
    return Json();
}

// Call it once for a tool. The examples members are overwritten on a second call, but the
// description would gain the same lines again.
void describeToolWithExamples(mcp::tool &definition) {
    const Json arguments = toolExampleArguments(definition.name);
    // The arguments are wrapped in an array because the examples keyword of JSON Schema takes a
    // list.
    definition.input_schema["examples"] = Json::array({arguments});
    appendLine(definition.description, "Example arguments (replace illustrative IDs with discovered IDs): ", arguments);
    const Json structured = toolExampleStructuredContent(definition.name);
    if (structured.is_null()) return;
    definition.output_schema["examples"] = Json::array({structured});
    appendLine(definition.description, "Example structuredContent (optional metadata omitted): ", structured);
    if (definition.name == "read_nodes") {
        definition.description +=
            "\nThis batch has top-level isError=false but its second entry failed; report that node's state as "
            "unknown.";
    }
}

// Missing, null and non-string arguments share one message. An empty string is refused as a wrong
// length, so the callers can rely on at least one byte; the upper limit counts bytes and not
// characters.
std::string readStringArgument(const Json &arguments, const char *name) {
    if (!arguments.is_object() || !arguments.contains(name) || !arguments.at(name).is_string()) {
        throw std::invalid_argument(std::string("Expected string: ") + name);
    }
    std::string value = arguments.at(name).get<std::string>();
    if (value.empty() || value.size() > maxStringArgumentBytes) {
        throw std::invalid_argument(std::string("Invalid length: ") + name);
    }
    return value;
}

std::string readNodeIdArgument(const Json &arguments, const char *name) {
    std::string value = readStringArgument(arguments, name);
    // Tested before parsing so that the agent is told how to turn the namespace URI into an index,
    // which a general "not a NodeId" would not explain.
    if (value.rfind("nsu=", 0) == 0) {
        throw std::invalid_argument(std::string(name) +
                                    " is in the nsu= form (a namespace URI), which is not taken: use ns=<index>, "
                                    "with the URI's index in the NamespaceArray (read_node i=2255), e.g. ns=2;s=Pump1");
    }
    UA_NodeId id;
    UA_NodeId_init(&id);
    const UA_StatusCode status =
        UA_NodeId_parse(&id, UA_String{value.size(), reinterpret_cast<UA_Byte *>(value.data())});
    UA_NodeId_clear(&id);
    if (status != UA_STATUSCODE_GOOD) {
        throw std::invalid_argument(std::string(name) + " is not a NodeId; use the form of browse_node's nodeId, "
                                                        "e.g. i=85 or ns=2;s=Pump1");
    }
    // Parsing serves as a check alone: the text is returned as the caller wrote it, not in
    // canonical form.
    return value;
}

// Parses and prints the id again, so different spellings become comparable: "ns=0;i=85" and "i=85"
// both give "i=85". Text that doesn't parse comes back unchanged and can then match just its own
// spelling.
std::string canonicalNodeId(const std::string &text) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    std::string copy = text;
    if (UA_NodeId_parse(&id, UA_String{copy.size(), reinterpret_cast<UA_Byte *>(copy.data())}) != UA_STATUSCODE_GOOD) {
        UA_NodeId_clear(&id);
        return text;
    }
    UA_String printed = UA_STRING_NULL;
    const UA_StatusCode status = UA_NodeId_print(&id, &printed);
    UA_NodeId_clear(&id);
    if (status != UA_STATUSCODE_GOOD) return text;
    // The printed string is allocated by the stack, so it is copied out first and then released
    // with UA_String_clear.
    std::string out(reinterpret_cast<const char *>(printed.data), printed.length);
    UA_String_clear(&printed);
    return out;
}

namespace {

constexpr std::uint32_t byteType = 3;
constexpr std::uint32_t int32Type = 6;
// Limits the list in the error message; the enumValues member of the error details still holds the
// complete set.
constexpr std::size_t maxListedEnumValues = 32;
constexpr std::uint32_t byteStringType = 15;
constexpr std::uint32_t extensionObjectType = 22;
constexpr std::uint32_t baseDataType = 24;
// Built-in type ids run from 1 to 25, DiagnosticInfo being the last.
constexpr std::uint32_t maxBuiltInType = 25;

// The built-in type's name, from the stack's descriptor of its namespace-0 type.
const char *builtInName(std::uint32_t id) {
    if (id == 0 || id > maxBuiltInType) return "";
    const UA_NodeId typeId = UA_NODEID_NUMERIC(0, id);
    const UA_DataType *type = UA_findDataType(&typeId);
    return type ? type->typeName : "";
}

// Opens with a semicolon because it is appended to messages that end without punctuation.
constexpr const char *valueJsonExample = "; give reversible OPC UA JSON such as {\"UaType\":11,\"Value\":42}";

// True for an ExtensionObject whose body the stack alone cannot decode: a decoded body (no UaEncoding) of a type that
// is not one of namespace 0's known types; such bodies need the server's own types.
bool holdsServerExtensionObject(const Json &value) {
    if (value.is_object()) {
        const auto typeId = value.find("UaTypeId");
        // A UaTypeId that is no string is the decoder's to refuse.
        if (typeId != value.end() && typeId->is_string() && !value.contains("UaEncoding")) {
            UA_NodeId id;
            UA_NodeId_init(&id);
            std::string text = typeId->get<std::string>();
            const bool parsed =
                UA_NodeId_parse(&id, UA_String{text.size(), reinterpret_cast<UA_Byte *>(text.data())}) ==
                UA_STATUSCODE_GOOD;
            // Both lookups are needed, since a UaTypeId can name the DataType or its binary
            // encoding. A UaTypeId that doesn't parse is not counted as the server's, so it goes
            // on to the trial decode.
            const bool known =
                parsed && (UA_findDataType(&id) != nullptr || UA_findDataTypeByBinaryEncodingId(&id, nullptr));
            UA_NodeId_clear(&id);
            if (parsed && !known) return true;
        }
        // Goes on into the members, as such an object may sit deep inside arrays or other bodies.
        // One find is enough to make checkValueJson skip its trial decode for the entire value.
        for (const auto &member : value.items()) {
            if (holdsServerExtensionObject(member.value())) return true;
        }
    } else if (value.is_array()) {
        for (const Json &item : value) {
            if (holdsServerExtensionObject(item)) return true;
        }
    }
    return false;
}

// The range of a numeric built-in type (SByte to Double), as the lowest and highest value and their text.
struct NumericRange {
    double lowest;
    double highest;
    const char *text;
};

const NumericRange *numericRange(std::uint64_t type) {
    static const NumericRange ranges[] = {
        {0, 1, ""}, // Boolean: not a number type
        {-128.0, 127.0, "from -128 to 127"},
        {0.0, 255.0, "from 0 to 255"},
        {-32768.0, 32767.0, "from -32768 to 32767"},
        {0.0, 65535.0, "from 0 to 65535"},
        {-2147483648.0, 2147483647.0, "from -2147483648 to 2147483647"},
        {0.0, 4294967295.0, "from 0 to 4294967295"},
        {-9223372036854775808.0, 9223372036854775807.0, "from -9223372036854775808 to 9223372036854775807"},
        {0.0, 18446744073709551615.0, "from 0 to 18446744073709551615"},
        {-3.4028234663852886e38, 3.4028234663852886e38, "from -3.4028235e38 to 3.4028235e38"},
        {-1.7976931348623157e308, 1.7976931348623157e308, "from -1.7976931348623157e308 to 1.7976931348623157e308"},
    };
    // Types 2 to 11 map to index type - 1, so Int32, type 6, uses ranges[5]. The Boolean entry is
    // there to keep that shift right; a new entry must keep the order of the type ids.
    if (type < 2 || type > 11) return nullptr;
    return &ranges[type - 1];
}

// The first number of a Value (scalar or nested arrays) outside the type's range, with its position ("" for a
// scalar, "[3]" in an array); false when all are inside. Integers are compared exactly.
bool numberOutside(const Json &value, std::uint64_t type, std::string &position, std::string &number) {
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            std::string inner;
            if (numberOutside(value[i], type, inner, number)) {
                // The position is built from the inside out as the recursion returns. For type 3
                // (Byte) and [1,[2,300]] the inner call gives "[1]", this one makes it "[1][1]",
                // and number is "300".
                position = "[" + std::to_string(i) + "]" + inner;
                return true;
            }
        }
        return false;
    }
    if (value.is_string() && (type == 8 || type == 9)) {
        // Int64 and UInt64 may travel as decimal text; text of another form is the decoder's to judge.
        const std::string &text = value.get_ref<const std::string &>();
        const char *end = text.data() + text.size();
        std::errc error{};
        if (type == 8) {
            std::int64_t n = 0;
            const auto parsed = std::from_chars(text.data(), end, n);
            // from_chars reads past all digits even when the number overflows, so stopping early
            // means stray characters. "9223372036854775808" is read to the end and reported as out
            // of range.
            if (parsed.ptr != end) return false;
            error = parsed.ec;
        } else {
            // from_chars takes no minus sign for an unsigned type, so it is skipped and
            // remembered. "-5" then counts as out of range, while "-0" is zero and passes.
            const bool negative = text.size() > 1 && text.front() == '-';
            std::uint64_t n = 0;
            const auto parsed = std::from_chars(text.data() + (negative ? 1 : 0), end, n);
            if (parsed.ptr != end || parsed.ec == std::errc::invalid_argument) return false;
            error = negative && n != 0 ? std::errc::result_out_of_range : parsed.ec;
        }
        if (error != std::errc::result_out_of_range) return false;
        number = value.dump();
        return true;
    }
    if (!value.is_number()) return false; // other strings ("NaN", "Infinity") are the decoder's to judge
    // The type must be 2 to 11 here, otherwise numericRange returns null; checkValueJson tests
    // that before it calls.
    const NumericRange &range = *numericRange(type);
    bool outside = false;
    if (type <= 9 && value.is_number_unsigned()) {
        const std::uint64_t n = value.get<std::uint64_t>();
        // The parser stores integers without a minus sign as unsigned. UInt64 holds every such
        // value and Int64 is compared as an integer, because a double can't tell neighbouring
        // values apart near 2^63. For the smaller types the limits are exact as doubles.
        outside = type == 9 ? false : type == 8 ? n > 9223372036854775807ull : static_cast<double>(n) > range.highest;
    } else if (type <= 9 && value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        // These are the negative integers. Int64 holds them all; for UInt64 the lowest value is 0,
        // so -1 is outside.
        outside = type == 8 ? false : static_cast<double>(n) < range.lowest || static_cast<double>(n) > range.highest;
    } else {
        // 2^63 and 2^64 are the first values past Int64 and UInt64; as doubles the highest would round up to them.
        const double n = value.get<double>();
        outside = type == 8   ? !(n >= range.lowest && n < 9223372036854775808.0)
                  : type == 9 ? !(n >= 0.0 && n < 18446744073709551616.0)
                              : !(n >= range.lowest && n <= range.highest);
    }
    if (outside) number = value.dump();
    return outside;
}

// The top-level members the decoder reads; it passes over any other, so a stray one would decode as no value.
bool isValueMember(const std::string &name, ValueJsonForm form) {
    static const std::set<std::string> variant = {"UaType", "Value", "Dimensions"};
    static const std::set<std::string> dataValue = {
        "UaType",          "Value",           "Dimensions",        "Status",
        "SourceTimestamp", "ServerTimestamp", "SourcePicoseconds", "ServerPicoseconds"};
    // Status and the timestamps belong to a DataValue, so in the variant form they are refused as
    // unknown members.
    return (form == ValueJsonForm::variant ? variant : dataValue).count(name) != 0;
}

// The namespace-0 type a UaTypeId names, by its DataType id or its binary encoding id; null for any other.
const UA_DataType *knownStructureType(const Json &typeId) {
    if (!typeId.is_string()) return nullptr;
    std::string text = typeId.get<std::string>();
    UA_NodeId id;
    UA_NodeId_init(&id);
    if (UA_NodeId_parse(&id, UA_String{text.size(), reinterpret_cast<UA_Byte *>(text.data())}) != UA_STATUSCODE_GOOD) {
        return nullptr;
    }
    // The descriptor belongs to the stack's own tables, so it stays usable after the id is cleared
    // and is not for the caller to free.
    const UA_DataType *type = UA_findDataType(&id);
    if (type == nullptr) type = UA_findDataTypeByBinaryEncodingId(&id, nullptr);
    UA_NodeId_clear(&id);
    // The kinds from STRUCTURE to UNION are those with fields to check, structures with optional
    // fields among them. A UaTypeId naming a scalar type such as i=11 gives null.
    if (type == nullptr || type->typeKind < UA_DATATYPEKIND_STRUCTURE || type->typeKind > UA_DATATYPEKIND_UNION) {
        return nullptr;
    }
    return type;
}

// Fields of a structure's JSON body (an ExtensionObject's, or a structure member's) that its type has not: the
// decoder passes over them, so a misspelt field would be written as its default. Members that are structures are
// walked too.
void checkStructureFields(const Json &body, const UA_DataType *type, const std::string &at, const char *name) {
    if (!body.is_object()) return;
    for (const auto &field : body.items()) {
        // UaTypeId stands beside the fields in the JSON body without being one of them.
        if (field.key() == "UaTypeId") continue;
        const UA_DataTypeMember *member = nullptr;
        for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
            if (type->members[i].memberName != nullptr && field.key() == type->members[i].memberName) {
                member = &type->members[i];
            }
        }
        if (member == nullptr) {
            // The message lists the real field names, so a misspelling can be corrected without
            // looking up the type.
            std::string fields;
            for (UA_UInt32 i = 0; i < type->membersSize; ++i) {
                if (type->members[i].memberName == nullptr) continue;
                fields += (fields.empty() ? "" : ", ") + std::string(type->members[i].memberName);
            }
            throw std::invalid_argument(std::string(name) + " holds the field \"" + field.key() + "\" (" + at +
                                        ") which the structure " + type->typeName + " has not; its fields are " +
                                        fields + valueJsonExample);
        }
        const UA_DataType *memberType = member->memberType;
        // Members of other kinds, such as numbers, strings and enumerations, have no fields of
        // their own; their content is left to the trial decode.
        if (memberType->typeKind < UA_DATATYPEKIND_STRUCTURE || memberType->typeKind > UA_DATATYPEKIND_UNION) continue;
        // The path grows with the depth, so a fault in the third element of a member Items is
        // reported under "Value.Items[2]".
        const std::string inner = at + "." + field.key();
        if (field.value().is_array()) {
            for (std::size_t i = 0; i < field.value().size(); ++i) {
                checkStructureFields(field.value()[i], memberType, inner + "[" + std::to_string(i) + "]", name);
            }
        } else {
            checkStructureFields(field.value(), memberType, inner, name);
        }
    }
}

// Each ExtensionObject of a namespace-0 structure type in the value: a binary body must decode whole as that type,
// and a JSON body may hold only the type's fields.
void checkStructureBodies(const Json &value, const std::string &at, const char *name) {
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            checkStructureBodies(value[i], at + "[" + std::to_string(i) + "]", name);
        }
        return;
    }
    if (!value.is_object()) return;
    const UA_DataType *type = knownStructureType(value.value("UaTypeId", Json()));
    // An object of no known structure type may still contain one, so its members are searched in
    // turn.
    if (type == nullptr) {
        for (const auto &member : value.items()) checkStructureBodies(member.value(), at + "." + member.key(), name);
        return;
    }
    const Json encoding = value.value("UaEncoding", Json());
    // Without UaEncoding the body is plain JSON, its fields lying directly in this object.
    if (encoding.is_null()) {
        checkStructureFields(value, type, at, name);
        return;
    }
    const Json body = value.value("UaBody", Json());
    std::string bytes;
    // Another encoding, a body that is no string or invalid base64 is passed over here, and the
    // trial decode in checkValueJson judges it.
    if (encoding != 1 || !body.is_string() || !base64Decode(body.get<std::string>(), bytes)) return;
    // Memory for one decoded structure, in 64-bit words so that it is aligned for the structure's
    // members. Adding one word covers the remainder: a memSize of 20 gives 3 words, or 24 bytes.
    std::vector<std::uint64_t> storage(type->memSize / sizeof(std::uint64_t) + 1);
    const UA_ByteString buffer{bytes.size(), reinterpret_cast<UA_Byte *>(bytes.data())};
    const UA_StatusCode decoded = UA_decodeBinary(&buffer, storage.data(), type, nullptr);
    if (decoded == UA_STATUSCODE_GOOD) {
        // A successful decode may have allocated strings and arrays within the storage, which the
        // vector would not free.
        UA_clear(storage.data(), type);
        return;
    }
    throw std::invalid_argument(std::string(name) + " holds a binary body (" + at + ") of " +
                                std::to_string(bytes.size()) + " bytes that does not decode whole as the structure " +
                                type->typeName + valueJsonExample);
}

} // namespace

// The checks run from coarse to fine, so the first message names the plainest fault: JSON syntax,
// top-level form, member names, UaType, number range, structure bodies, and last a trial decode.
// Returns quietly if the text passes and throws invalid_argument if not.
void checkValueJson(const std::string &text, const char *name, ValueJsonForm form) {
    if (text.empty()) return; // an empty value is the session's to judge
    Json parsed;
    try {
        parsed = Json::parse(text);
    } catch (const Json::parse_error &error) {
        throw std::invalid_argument(std::string(name) + " is not JSON text (byte " + std::to_string(error.byte) + ")" +
                                    valueJsonExample);
    } catch (const Json::out_of_range &) {
        throw std::invalid_argument(std::string(name) +
                                    " holds a number beyond the range of every OPC UA number type (a Double takes "
                                    "from -1.7976931348623157e308 to 1.7976931348623157e308)" +
                                    valueJsonExample);
    }
    const std::string what = form == ValueJsonForm::variant ? "an OPC UA Variant" : "an OPC UA Variant or DataValue";
    // null passes this test; the member loop below then has nothing to visit.
    if (!parsed.is_object() && !parsed.is_null()) {
        throw std::invalid_argument(std::string(name) + " is not " + what + ": a JSON " + parsed.type_name() +
                                    " where an object with UaType and Value belongs" + valueJsonExample);
    }
    for (const auto &member : parsed.items()) {
        if (!isValueMember(member.key(), form)) {
            throw std::invalid_argument(std::string(name) + " is not " + what + ": unknown member \"" + member.key() +
                                        "\"" + valueJsonExample);
        }
    }
    // The decoder would read 12.0 or 1.2e1 as a type id; an agent means the integer.
    if (parsed.is_object() && parsed.contains("UaType") && !parsed.at("UaType").is_number_unsigned()) {
        throw std::invalid_argument(std::string(name) + " is not " + what +
                                    ": UaType must be an integer built-in type id from 1 to 25, written without a "
                                    "fraction or exponent (12, not 12.0)" +
                                    valueJsonExample);
    }
    if (parsed.is_object() && parsed.contains("Value") && parsed.contains("UaType")) {
        const std::uint64_t type = parsed.at("UaType").get<std::uint64_t>();
        std::string position;
        std::string number;
        // numericRange is null for types that are not numbers, which skips the test. numberOutside
        // depends on this order, as it dereferences the same result.
        if (numericRange(type) != nullptr && numberOutside(parsed.at("Value"), type, position, number)) {
            throw std::invalid_argument(std::string(name) + " holds " + number + " (Value" + position +
                                        ") outside the range of UaType " + std::to_string(type) + " (" +
                                        builtInName(static_cast<std::uint32_t>(type)) + "), which takes numbers " +
                                        numericRange(type)->text + valueJsonExample);
        }
    }
    if (parsed.is_object() && parsed.contains("Value")) checkStructureBodies(parsed.at("Value"), "Value", name);
    // The trial decode knows namespace 0 alone and would reject a correct value of a server's own
    // type. Such a value is let through after the checks above.
    if (holdsServerExtensionObject(parsed)) return;
    const auto decodes = [](const std::string &valueText, ValueJsonForm valueForm) {
        try {
            if (valueForm == ValueJsonForm::variant) {
                (void)variantFromJson(valueText, nullptr);
            } else {
                (void)dataValueFromJson(valueText, nullptr);
            }
            return true;
        } catch (const std::bad_alloc &) {
            throw;
        } catch (...) {
            return false;
        }
    };
    if (decodes(text, form)) return;
    std::string fault;
    // The decoder has refused the text, and the rest finds out which part to blame. This object
    // keeps the members a Variant has, to be decoded without Status and timestamps.
    Json variantPart = Json::object();
    for (const char *member : {"UaType", "Value", "Dimensions"}) {
        if (parsed.contains(member)) variantPart[member] = parsed.at(member);
    }
    const Json type = parsed.value("UaType", Json());
    // A missing UaType reads as null and ends here too. Past this branch the type is known to be
    // an unsigned integer, which the number in the last message needs.
    if (!type.is_number_unsigned() || type.get<std::uint64_t>() < 1 || type.get<std::uint64_t>() > 25) {
        fault = "UaType must be a built-in type id from 1 to 25";
    } else if (form == ValueJsonForm::dataValue && decodes(compact(variantPart), ValueJsonForm::variant)) {
        fault = "its Status or a timestamp does not decode";
    } else {
        fault = std::string("its Value") + (parsed.contains("Dimensions") ? " and Dimensions do" : " does") +
                " not decode as UaType " + std::to_string(type.get<std::uint64_t>());
    }
    throw std::invalid_argument(std::string(name) + " is not " + what + ": " + fault + valueJsonExample);
}

namespace {

// The namespace-0 numeric id of a NodeId text, or 0 for any other NodeId or text that is none.
std::uint32_t namespaceZeroId(const std::string &text) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    std::string copy = text;
    const UA_StatusCode parsed = UA_NodeId_parse(&id, UA_String{copy.size(), reinterpret_cast<UA_Byte *>(copy.data())});
    const bool zero =
        parsed == UA_STATUSCODE_GOOD && id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC;
    const std::uint32_t numeric = zero ? id.identifier.numeric : 0;
    UA_NodeId_clear(&id);
    return numeric;
}

// Joins with commas and a final "or": {2, 4, 6} gives "UaType 2 (SByte), UaType 4 (Int16) or
// UaType 6 (Int32)". An empty list gives an empty text, so the callers handle that case
// themselves.
std::string builtInList(const std::vector<std::uint32_t> &types) {
    std::string out;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) out += i + 1 == types.size() ? " or " : ", ";
        out += "UaType " + std::to_string(types[i]) + " (" + builtInName(types[i]) + ")";
    }
    return out;
}

// The rank of a value's JSON: 0 for a scalar, else its dimensions (Dimensions, or the depth of nested arrays).
std::size_t valueDimensions(const Json &value) {
    const auto dimensions = value.find("Dimensions");
    // A Dimensions member decides first, because a matrix may be sent as one flat array:
    // Dimensions [2,3] means rank 2 although Value has six plain numbers in a row.
    if (dimensions != value.end() && dimensions->is_array() && !dimensions->empty()) return dimensions->size();
    std::size_t rank = 0;
    const Json *level = &value.at("Value");
    // Follows the first element at each depth and takes the others to be alike. [[1,2],[3,4]] has
    // rank 2, [] has rank 1 and [[]] has rank 2.
    while (level->is_array()) {
        ++rank;
        if (level->empty()) break;
        level = &level->front();
    }
    return rank;
}

// Compares a node's ValueRank, as OPC UA defines it, with the rank of a value. A positive rank has
// to match exactly; one below -3 fits nothing.
bool rankFits(std::int32_t valueRank, std::size_t dimensions) {
    switch (valueRank) {
    case -3: return dimensions <= 1;
    case -2: return true;
    case -1: return dimensions == 0;
    case 0: return dimensions >= 1;
    default: return valueRank > 0 && dimensions == static_cast<std::size_t>(valueRank);
    }
}

// Words the same cases that rankFits decides, so a change to one belongs in the other.
std::string rankText(std::int32_t valueRank) {
    switch (valueRank) {
    case -3: return "a scalar or a one-dimensional array";
    case -2: return "a scalar or an array";
    case -1: return "a scalar";
    case 0: return "an array of one or more dimensions";
    case 1: return "a one-dimensional array";
    default: return "a " + std::to_string(valueRank) + "-dimensional array";
    }
}

// The first integer of a Value (scalar or nested arrays) that is none of the enumeration's values, with its position.
const Json *enumValueOutside(const Json &value, const std::vector<std::pair<std::int64_t, std::string>> &values,
                             std::string &position) {
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            std::string inner;
            if (const Json *found = enumValueOutside(value[i], values, inner)) {
                position = "[" + std::to_string(i) + "]" + inner;
                return found;
            }
        }
        return nullptr;
    }
    if (!value.is_number_integer()) return nullptr; // the decoder's to judge
    const bool negative = value.is_number_integer() && !value.is_number_unsigned();
    const std::int64_t number =
        negative ? value.get<std::int64_t>() : static_cast<std::int64_t>(value.get<std::uint64_t>());
    for (const auto &[known, label] : values) {
        if (known == number) return nullptr;
    }
    return &value;
}

// Describes the rank a value has, while rankText describes the ranks a node accepts.
std::string dimensionsText(std::size_t dimensions) {
    if (dimensions == 0) return "a scalar";
    if (dimensions == 1) return "a one-dimensional array";
    return "a " + std::to_string(dimensions) + "-dimensional array";
}

} // namespace

// An empty result sets no limit: the node takes any type, or its type is not known here. The
// callers therefore skip or relax their type check on an empty list.
std::vector<std::uint32_t> builtInTypesOf(const std::string &dataTypeId, const std::string &runtimeDataTypeId) {
    const std::uint32_t id = namespaceZeroId(dataTypeId);
    switch (id) {
    case baseDataType: return {};
    // Abstract number types have no values of their own, so they stand for the concrete types
    // below them.
    case 26: return {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}; // Number
    case 27: return {2, 4, 6, 8};                     // Integer
    case 28: return {3, 5, 7, 9};                     // UInteger
    // Enumeration values travel as Int32.
    case 29: return {6};                              // Enumeration
    default: break;
    }
    if (id != 0) {
        UA_NodeId typeId = UA_NODEID_NUMERIC(0, id);
        // A namespace-0 type known to the stack is reduced to the built-in type that carries it.
        // If the stack doesn't know the id, the next line accepts it when it is itself a built-in
        // id.
        if (const UA_DataType *type = UA_findDataType(&typeId)) return {builtinTypeIdOf(type)};
        if (id >= 1 && id <= maxBuiltInType) return {id};
    }
    // A server's own type: the built-in type its value travels as, when that is known.
    const std::uint32_t runtime = namespaceZeroId(runtimeDataTypeId);
    // For "ns=2;i=3001" with the runtime type "i=6" the result is {6}. BaseDataType is left out
    // because it says nothing about the encoding.
    if (runtime >= 1 && runtime <= maxBuiltInType && runtime != baseDataType) return {runtime};
    if (runtime != 0) {
        UA_NodeId typeId = UA_NODEID_NUMERIC(0, runtime);
        if (const UA_DataType *type = UA_findDataType(&typeId)) return {builtinTypeIdOf(type)};
    }
    return {};
}

// Compares the value with the dataTypeId the caller stated, without knowledge of the node. No
// runtime type is passed, so for a server's own type the list is empty and the check is skipped.
void checkValueMatchesDataType(const std::string &text, const char *name, const std::string &dataTypeId) {
    const std::vector<std::uint32_t> expected = builtInTypesOf(dataTypeId, std::string());
    if (expected.empty() || text.empty()) return;
    // With exceptions off, bad JSON yields a discarded value, which is no object. Malformed text
    // and a bad UaType are thus left to checkValueJson.
    const Json value = Json::parse(text, nullptr, false);
    if (!value.is_object()) return;
    const Json type = value.value("UaType", Json());
    if (!type.is_number_unsigned() || type.get<std::uint64_t>() < 1 || type.get<std::uint64_t>() > maxBuiltInType)
        return;
    const auto given = static_cast<std::uint32_t>(type.get<std::uint64_t>());
    // Byte arrays and ByteStrings stand for each other; whether the node takes the one given is its rank's to say.
    const bool bytes = (given == byteType || given == byteStringType) &&
                       (expected.front() == byteType || expected.front() == byteStringType);
    // No conversion between number types is made: UaType 6 with dataTypeId i=11 is refused, even
    // though a Double could hold the integer.
    if (std::find(expected.begin(), expected.end(), given) != expected.end() || bytes) return;
    throw std::invalid_argument(std::string(name) + " holds UaType " + std::to_string(given) + " (" +
                                builtInName(given) + ") where dataTypeId " + dataTypeId + " takes " +
                                builtInList(expected) + "; encode the value as that type, as read_node returned it");
}

std::string shapeSubject(const NodeValueShape &shape) {
    // The subject takes the place of the node id in messages; without one the text reads like
    // "node ns=2;s=Motor".
    return shape.subject.empty() ? "node " + shape.nodeId : shape.subject;
}

// Checks the value against what the node declares: that there is a value, then type and rank, then
// enumeration membership. It throws ToolError and not invalid_argument, so that the expected type
// and rank reach the agent as data too.
void checkValueFitsNode(const std::string &text, const char *name, const NodeValueShape &node) {
    const Json value = Json::parse(text, nullptr, false);
    const std::string takes =
        node.builtInTypes.empty() ? std::string("values of any type") : builtInList(node.builtInTypes);
    const std::string nodeTakes = shapeSubject(node) + " takes " + rankText(node.valueRank) + " of " + takes +
                                  " (DataType " + node.dataTypeId + ", ValueRank " + std::to_string(node.valueRank) +
                                  ")";
    // Throws in each case, so the lines after a call to it can count on the condition having been
    // met.
    const auto refuse = [&](const std::string &holds) {
        Json details = Json::object();
        details["nodeId"] = node.nodeId;
        details["dataTypeId"] = node.dataTypeId;
        details["valueRank"] = node.valueRank;
        details["uaTypes"] = node.builtInTypes;
        throw ToolError("invalid_arguments", std::string(name) + " holds " + holds + " where " + nodeTakes, details);
    };
    // Text that is not JSON ends here as well, as does a Value of null.
    if (!value.is_object() || !value.contains("UaType") || !value.contains("Value") || value.at("Value").is_null())
        refuse("no value");
    const Json type = value.at("UaType");
    if (!type.is_number_unsigned()) return; // checkValueJson's to refuse
    const auto given = static_cast<std::uint32_t>(type.get<std::uint64_t>());
    const std::size_t dimensions = valueDimensions(value);
    const auto &types = node.builtInTypes;
    const bool typeFits = types.empty() || std::find(types.begin(), types.end(), given) != types.end();
    // A ByteString stands for a one-dimensional Byte array, and the reverse.
    const bool byteStringForArray = given == byteStringType && dimensions == 0 &&
                                    std::find(types.begin(), types.end(), byteType) != types.end() &&
                                    rankFits(node.valueRank, 1);
    const bool arrayForByteString = given == byteType && dimensions == 1 &&
                                    std::find(types.begin(), types.end(), byteStringType) != types.end() &&
                                    rankFits(node.valueRank, 0);
    if (byteStringForArray || arrayForByteString) return;
    // An empty type list makes typeFits true, but the rank still has to fit.
    if (!typeFits || !rankFits(node.valueRank, dimensions)) {
        refuse(dimensionsText(dimensions) + " of UaType " + std::to_string(given) + " (" + builtInName(given) + ")");
    }
    // Enumeration values are compared for Int32 alone, the type they travel as; without known
    // values the server is left to judge.
    if (node.enumValues.empty() || given != int32Type) return;
    std::string position;
    const Json *outside = enumValueOutside(value.at("Value"), node.enumValues, position);
    if (outside == nullptr) return;
    std::string listed;
    for (std::size_t i = 0; i < node.enumValues.size() && i < maxListedEnumValues; ++i) {
        if (i > 0) listed += ", ";
        listed += std::to_string(node.enumValues[i].first);
        if (!node.enumValues[i].second.empty()) listed += " (" + node.enumValues[i].second + ")";
    }
    if (node.enumValues.size() > maxListedEnumValues) listed += ", ...";
    Json details = Json::object();
    details["nodeId"] = node.nodeId;
    details["dataTypeId"] = node.dataTypeId;
    Json values = Json::array();
    // The details take all the numbers, though the message above stops at maxListedEnumValues.
    for (const auto &[number, label] : node.enumValues) values.push_back(number);
    details["enumValues"] = std::move(values);
    throw ToolError("invalid_arguments",
                    std::string(name) + " holds " + outside->dump() + " (Value" + position +
                        "), which is no value of the enumeration " + node.dataTypeId + " that " + shapeSubject(node) +
                        " takes: " + listed,
                    details);
}

// Turns the id of a binary encoding into that of its DataType: "i=886" gives "i=884", the type
// Range. The result is empty if the text doesn't parse or the stack knows no such encoding.
std::string dataTypeOfEncoding(const std::string &encodingId) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    std::string copy = encodingId;
    if (UA_NodeId_parse(&id, UA_String{copy.size(), reinterpret_cast<UA_Byte *>(copy.data())}) != UA_STATUSCODE_GOOD)
        return std::string();
    const UA_DataType *type = UA_findDataTypeByBinaryEncodingId(&id, nullptr);
    UA_NodeId_clear(&id);
    if (type == nullptr) return std::string();
    UA_String printed = UA_STRING_NULL;
    // The id printed here belongs to the type descriptor and is not cleared; the printed text is,
    // once it has been copied.
    if (UA_NodeId_print(&type->typeId, &printed) != UA_STATUSCODE_GOOD) return std::string();
    std::string out(reinterpret_cast<const char *>(printed.data), printed.length);
    UA_String_clear(&printed);
    return out;
}

// Collects what checkValueFitsNode needs. The type list comes from the ids; the schemas can fill
// it in for a server's own type and supply the enumeration values. Without a matching schema both
// simply stay as they are.
NodeValueShape valueShapeOf(const std::string &nodeId, const std::string &dataTypeId,
                            const std::string &runtimeDataTypeId, std::int32_t valueRank, const Json &schemas) {
    NodeValueShape shape;
    shape.nodeId = nodeId;
    shape.dataTypeId = dataTypeId;
    shape.valueRank = valueRank;
    shape.builtInTypes = builtInTypesOf(dataTypeId, runtimeDataTypeId);
    if (!schemas.is_array()) return shape;
    // Both sides are put in canonical form, so "ns=0;i=852" in a schema still matches a DataType
    // of "i=852".
    const std::string key = canonicalNodeId(dataTypeId);
    for (const Json &schema : schemas) {
        if (!schema.is_object() || !schema.contains("id") || !schema.at("id").is_string() ||
            canonicalNodeId(schema.at("id").get<std::string>()) != key)
            continue;
        // A server's own type travels as the built-in type its schema names.
        const Json variantType = schema.value("variantType", Json());
        // An empty list can also mean that the node takes any type, as for i=24. Asking for an id
        // outside namespace 0 keeps the schema from narrowing that case.
        if (shape.builtInTypes.empty() && namespaceZeroId(dataTypeId) == 0 && variantType.is_number_unsigned() &&
            variantType.get<std::uint64_t>() >= 1 && variantType.get<std::uint64_t>() <= maxBuiltInType &&
            variantType.get<std::uint64_t>() != baseDataType)
            shape.builtInTypes = {static_cast<std::uint32_t>(variantType.get<std::uint64_t>())};
        const Json semantic = schema.value("integerSemantic", Json());
        // Enumeration values may be listed in either of two places, in an enum schema or in the
        // integerSemantic of an integer type; options points to the one that applies.
        const Json *options = nullptr;
        if (schema.value("kind", "") == "enum" && schema.contains("enumValues")) {
            options = &schema.at("enumValues");
        } else if (semantic.is_object() && semantic.value("kind", "") == "enumeration" &&
                   semantic.contains("options")) {
            options = &semantic.at("options");
        }
        if (options == nullptr || !options->is_array()) break;
        for (const Json &option : *options) {
            const Json number = option.is_object() ? option.value("value", Json()) : Json();
            // The values are expected as decimal text, so an option whose value is a JSON number
            // is passed over.
            if (!number.is_string()) continue;
            const std::string &text = number.get_ref<const std::string &>();
            std::int64_t parsed = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
            // The whole text must be a number: "12x" fails because parsing stops before the end.
            if (error != std::errc() || end != text.data() + text.size()) {
                // A partial list would refuse valid values, while an empty one switches the
                // enumeration check off in checkValueFitsNode.
                shape.enumValues.clear(); // a value not understood: leave the values to the server
                break;
            }
            shape.enumValues.emplace_back(parsed, option.value("name", std::string()));
        }
        // The first schema with the matching id decides, and later ones are not looked at.
        break;
    }
    return shape;
}

std::vector<std::string> extensionObjectTypeIds(const std::string &text) {
    const Json value = Json::parse(text, nullptr, false);
    // Stays empty for text that is not JSON and for a value whose UaType is not ExtensionObject.
    std::vector<std::string> ids;
    if (!value.is_object() || value.value("UaType", Json()) != Json(extensionObjectType) || !value.contains("Value"))
        return ids;
    // The pointers lead into value, which lives to the end of the function. Items are taken from
    // the back, so for an array [A, B] the id of B comes first in the result.
    std::vector<const Json *> pending{&value.at("Value")};
    while (!pending.empty()) {
        const Json *item = pending.back();
        pending.pop_back();
        if (item->is_array()) {
            for (const Json &inner : *item) pending.push_back(&inner);
        } else if (item->is_object() && item->contains("UaTypeId") && item->at("UaTypeId").is_string()) {
            // Ids are compared in canonical form, so "ns=0;i=884" and "i=884" are returned once.
            // The bodies are not searched for further objects.
            const std::string id = canonicalNodeId(item->at("UaTypeId").get<std::string>());
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
    }
    return ids;
}

std::uint32_t readAttributeId(const Json &arguments) {
    // Leaving the argument out selects the default; giving it as null is an error, since null is
    // not an integer.
    if (!arguments.is_object() || !arguments.contains("attributeId")) return defaultAttributeId;
    const Json &value = arguments.at("attributeId");
    if (!value.is_number_integer()) throw std::invalid_argument("attributeId must be an integer");
    // A negative number becomes a very large one in this cast, -1 turning into
    // 18446744073709551615, so the upper limit below refuses it without a test of its own.
    const std::uint64_t id =
        value.is_number_unsigned() ? value.get<std::uint64_t>() : static_cast<std::uint64_t>(value.get<std::int64_t>());
    if (id == 0 || id > maxAttributeId) throw std::invalid_argument("attributeId must be between 1 and 27");
    return static_cast<std::uint32_t>(id);
}

std::int32_t readIntegerArgument(const Json &arguments, const char *name, std::uint32_t defaultValue,
                                 std::uint32_t minimum, std::uint32_t maximum) {
    // The default is returned without a range check, so the caller must pass one that suits. As
    // the result is a signed 32-bit integer, maximum may be at most 2147483647 for values to
    // survive the cast.
    if (!arguments.is_object() || !arguments.contains(name)) return static_cast<std::int32_t>(defaultValue);
    const Json &value = arguments.at(name);
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number >= minimum && number <= maximum) return static_cast<std::int32_t>(number);
    } else if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        // Signed integers here are the negative ones from the parser. The limits are widened to 64
        // bits first, since comparing with an unsigned limit could turn a negative number into a
        // large positive one.
        if (number >= static_cast<std::int64_t>(minimum) && number <= static_cast<std::int64_t>(maximum)) {
            return static_cast<std::int32_t>(number);
        }
    }
    const std::string range = std::to_string(minimum) + " to " + std::to_string(maximum);
    // A wrong JSON type is explained apart from a wrong size, because the agent has to correct
    // something different. 5.0 is refused here as a number with a fraction.
    if (!value.is_number_integer()) {
        std::string given = value.is_string()         ? "a string"
                            : value.is_number_float() ? "a number with a fraction"
                            : value.is_boolean()      ? "a boolean"
                            : value.is_null()         ? "null"
                            : value.is_array()        ? "an array"
                                                      : "an object";
        throw std::invalid_argument(std::string(name) + " must be a JSON integer from " + range + ", not " + given +
                                    " (" + value.dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 40) +
                                    ")");
    }
    throw std::invalid_argument(std::string(name) + " must be an integer from " + range + ", not " + value.dump());
}

} // namespace zenk::orvel::mcp_contract
