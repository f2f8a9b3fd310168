// JSON-RPC 2.0 messages of the MCP library: the JSON type, error codes, limits and message records.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace mcp {

// Every JSON value of the library keeps its members in insertion order: that order is on the wire.
using json = nlohmann::ordered_json;

// JSON-RPC error codes the library answers with.
namespace error_code {
inline constexpr int parse_error = -32700;
inline constexpr int invalid_request = -32600;
inline constexpr int method_not_found = -32601;
inline constexpr int invalid_params = -32602;
inline constexpr int internal_error = -32603;
inline constexpr int header_mismatch = -32020;
inline constexpr int unsupported_protocol_version = -32022;
// Every session slot is taken by a session with a request in progress; the answer says when to retry.
inline constexpr int too_many_sessions = -32030;
// The session named by a request was closed to make room for another client; the answer says when to start anew.
inline constexpr int session_closed_for_room = -32031;
} // namespace error_code

// Deepest nesting of arrays and objects accepted in text from outside; deeper input would make copying and
// serialising recurse past the stack.
inline constexpr std::size_t max_json_depth = 128;

// Parses text from outside. Throws json::parse_error for text that is not JSON and for nesting deeper than
// max_json_depth.
json parse_message(const std::string &text);

// Null, an object without members or an array without elements.
bool is_empty_json(const json &value);

// A JSON-RPC id: a string, an integer or null (a number with a fractional part, a boolean, an object or an
// array is none).
bool is_valid_id(const json &id);

// Whether one message is a JSON-RPC 2.0 request, notification or response: an object with "jsonrpc" "2.0",
// a valid id when it has one, and a string "method" (a request or notification; a null id is refused, as MCP
// forbids it) or a "result" or "error" with an id (a response).
bool is_valid_message(const json &message);

// True for a response that a client sends back (no "method").
bool is_response_message(const json &message);

// One incoming request or notification, or a notification the server sends.
struct json_rpc_request {
    std::string jsonrpc = "2.0";
    json id; // null: a notification
    std::string method;
    json params;

    // "jsonrpc", "method", then "params" unless empty, then "id" unless null.
    json to_json() const;

    // A request object as the stateless path reads it: absent "jsonrpc" is "2.0", absent "params" an empty
    // object. Throws the JSON library's type errors for members of the wrong type.
    static json_rpc_request from_json(const json &body);
};

// One answer: a result or an error.
struct json_rpc_response {
    std::string jsonrpc = "2.0";
    json id;
    json result;
    json error;

    // "jsonrpc", "id", then "error" when not empty, otherwise "result".
    json to_json() const &;
    // The same, taking the result or error out of this response instead of copying it.
    json to_json() &&;
};

// Thrown by a handler to answer with a specific JSON-RPC error code; what() is the message alone.
class mcp_exception : public std::runtime_error {
public:
    mcp_exception(int code, const std::string &message);
    int code() const noexcept { return code_; }

private:
    int code_;
};

json_rpc_response make_result_response(const json &id, json result);

// The error object gets "data" only when data is not empty.
json_rpc_response make_error_response(const json &id, int code, const std::string &message,
                                      const json &data = json::object());

} // namespace mcp
