// What agents see of the MCP service: the tool error, tool content, JSON schemas of tool results, tool examples,
// the argument readers and the server instructions.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace mcp {
struct tool;
}

namespace zenk::orvel::mcp_contract {

using Json = nlohmann::ordered_json;

// Limits of tool arguments, counted in bytes or items.
inline constexpr std::size_t maxStringArgumentBytes = 1024;
inline constexpr std::size_t maxValueJsonBytes = 262144;
inline constexpr std::size_t maxMethodArguments = 64;
inline constexpr std::size_t maxReadEntries = 64;
inline constexpr std::uint32_t defaultAttributeId = 13; // Value
inline constexpr std::uint32_t maxAttributeId = 27;

// A failed tool call: category, message and the details that become the error object ("category" and
// "message" appended after the thrower's own members).
class ToolError : public std::runtime_error {
public:
    ToolError(std::string category, std::string message, Json details);
    Json details;
};

// A tool's result, with its compact text when that is already made (empty: not yet made).
struct ToolValue {
    ToolValue(Json resultValue) : value(std::move(resultValue)) {}
    ToolValue(Json resultValue, std::string compactText)
        : value(std::move(resultValue)), text(std::move(compactText)) {}
    Json value;
    std::string text;
};

// {"isError", "structuredContent": value, "content": [{"type":"text","text": compact value}]}; throws the JSON
// library's type error for invalid UTF-8.
Json toolResultContent(ToolValue result, bool isError);
// The error content of a tool call that ended with error: its details with "operation" the tool's name (an
// OPC UA operation named by the error moves to "uaOperation") and the call's nodeId, methodId and monitorId
// where the details lack them.
Json toolErrorContent(const ToolError &error, const std::string &toolName, const Json &arguments);
// The same for any other exception: category invalid_arguments for std::invalid_argument and JSON errors,
// else internal, with the exception's text as the message.
Json toolErrorContent(const std::exception &error, const std::string &toolName, const Json &arguments);
// The error of a bad OPC UA status: category opcua_permission / connection / opcua, message "Name (0xHEX)".
ToolError toolErrorFromStatus(std::uint32_t status, const std::string &operation, const std::string &nodeId,
                              Json diagnostics);
// Compact JSON text: no white space, UTF-8 unescaped, invalid UTF-8 throws.
std::string compact(const Json &value);
// True when every string and member name in value is valid UTF-8, so that compact cannot fail on it.
bool holdsValidUtf8(const Json &value);
// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utcTimestamp();

// Schema builders.
Json stringSchema();
Json arraySchema(Json items);
Json objectSchema(Json properties, Json required);
Json closedObjectSchema(Json properties);
Json errorObjectSchema();
Json readNodeResultSchema();
Json connectionInfoOutputSchema();
Json resultOrErrorSchema(Json result);
// The output schema of a core tool by name; unknown names get the status schema.
Json toolOutputSchema(const std::string &toolName);

// Examples: arguments throw std::invalid_argument "Missing MCP tool example: <name>" for an unknown name; the
// structured example is null for tools without one.
Json toolExampleArguments(const std::string &toolName);
Json toolExampleStructuredContent(const std::string &toolName);
void describeToolWithExamples(mcp::tool &definition);

// Argument readers; each fails with std::invalid_argument carrying the text the agent sees.
std::string readStringArgument(const Json &arguments, const char *name); // 1..1024 bytes
std::string readNodeIdArgument(const Json &arguments, const char *name); // a string that parses as a NodeId
// The NodeId as the stack prints it ("i=85" gives "ns=0;i=85"); the text itself when it does not parse.
std::string canonicalNodeId(const std::string &text);
// The forms a value JSON argument takes: a Variant, or a DataValue (a Variant with status and timestamps).
enum class ValueJsonForm { variant, dataValue };
// Value JSON the session can decode, else invalid arguments naming the field and the fault: a number outside its
// UaType's range (or beyond any Double) is named with the range taken. Empty text is left to the session, and
// so are the bodies of ExtensionObjects of types other than namespace 0's (they may need the server's own types).
void checkValueJson(const std::string &text, const char *name, ValueJsonForm form);
// The built-in types (1 to 25) that values of a data type travel as: the base built-in type of a namespace-0 type
// (Duration: Double; an enumeration: Int32; a structure: ExtensionObject), the built-in members of the abstract
// Number, Integer and UInteger, or for another namespace's type the built-in type of the node's current value
// (runtimeDataTypeId, "" when unknown). Empty: any type (BaseDataType) or unknown.
std::vector<std::uint32_t> builtInTypesOf(const std::string &dataTypeId, const std::string &runtimeDataTypeId);
// Value JSON whose UaType contradicts the built-in type of dataTypeId is invalid arguments; a ByteString passes for
// Byte and the reverse (checkValueFitsNode judges them by the node's rank). Unknown types are the server's to judge.
void checkValueMatchesDataType(const std::string &text, const char *name, const std::string &dataTypeId);
// What a node's Value attribute takes, as read from the node.
struct NodeValueShape {
    std::string nodeId;
    std::string dataTypeId;
    std::vector<std::uint32_t> builtInTypes; // empty: any
    std::int32_t valueRank = -2;
    std::vector<std::pair<std::int64_t, std::string>> enumValues; // an enumeration's values and names; empty: any
    std::string subject; // what takes the value, as messages name it; empty: "node <nodeId>"
};
// The shape's subject, "node <nodeId>" unless it names its own.
std::string shapeSubject(const NodeValueShape &shape);
// Value JSON (already checked by checkValueJson) that contradicts the node: no value, a built-in type the node's
// DataType does not take, a rank its ValueRank does not take (a ByteString stands for a one-dimensional Byte
// array and the reverse), or an Int32 that is none of its enumeration's values. Throws ToolError invalid_arguments
// naming what the node takes.
void checkValueFitsNode(const std::string &text, const char *name, const NodeValueShape &node);
// The DataType (canonical) of a namespace-0 binary encoding id the stack knows, else "".
std::string dataTypeOfEncoding(const std::string &encodingId);
// The shape of a value a node or argument takes, from its DataType, current value's type, ValueRank and the
// schemas read with it (an enumeration's values; the built-in type of a server's own type).
NodeValueShape valueShapeOf(const std::string &nodeId, const std::string &dataTypeId,
                            const std::string &runtimeDataTypeId, std::int32_t valueRank, const Json &schemas);
// The UaTypeIds (canonical, each once) of the ExtensionObjects an ExtensionObject value holds, scalar or array.
std::vector<std::string> extensionObjectTypeIds(const std::string &text);
std::uint32_t readAttributeId(const Json &arguments); // 1..27, default 13
std::int32_t readIntegerArgument(const Json &arguments, const char *name, std::uint32_t defaultValue,
                                 std::uint32_t minimum, std::uint32_t maximum);

// The server instructions: the base text, plus the monitoring text when monitoring tools are offered.
std::string instructionsText(bool withMonitoring);

} // namespace zenk::orvel::mcp_contract
