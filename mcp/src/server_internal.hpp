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

// The classic version a response announces: the newer one only when the request names it exactly.
std::string classic_version_for(const httplib::Request &request);

inline std::string message_frame(const std::string &data) { return "event: message\r\ndata: " + data + "\r\n\r\n"; }

} // namespace mcp::detail
