// Helpers shared by the server's source files (headers, JSON bodies, errors).
#pragma once

#include "mcp/json_rpc.hpp"

#include <httplib.h>

#include <string>

namespace mcp::detail {

// A value that may go into a response header: no control bytes, no blank at either end.
bool is_valid_field_value(const std::string &value);

// Status plus a compact JSON body.
void set_json_body(httplib::Response &response, int status, const json &body);

// Status plus {"error": text}.
void set_error_body(httplib::Response &response, int status, const std::string &text);

// Called in a catch block: the JSON-RPC error for the exception in flight. An mcp_exception keeps its code and
// message; a JSON type or range error (a handler reading a member that is missing or of another type) is invalid
// params; anything else is an internal error. Only an mcp_exception's text reaches the client; the rest is logged.
json_rpc_response error_for_current_exception(const json &id);

// The classic version a response announces: the newer one only when the request names it exactly.
std::string classic_version_for(const httplib::Request &request);

inline std::string message_frame(const std::string &data) { return "event: message\r\ndata: " + data + "\r\n\r\n"; }

} // namespace mcp::detail
