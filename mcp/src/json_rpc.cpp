// Parsing and checking JSON-RPC messages.
#include "mcp/json_rpc.hpp"

#include <cmath>

namespace mcp {

// Turns text into JSON values, tells which of them are JSON-RPC 2.0 messages, and converts between
// such values and the request and response structs. parse_message bounds the nesting before the
// parser runs; is_valid_message then decides on the shape, using is_valid_id and
// is_response_message. The checks answer a wrong shape with false, while parse_message and
// from_json throw json exceptions. Answers are built by make_result_response or
// make_error_response, and to_json picks the member to write by whether error is empty.
json parse_message(const std::string &text) {
    // Counts the nesting outside strings before the parser builds anything.
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // An escaped character never ends the string: in "a\"[" the quote after the backslash
            // is skipped, so the bracket is still text and is not counted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // A depth equal to max_json_depth still passes; the next opening bracket throws, with
            // i + 1 as its position counted from 1.
            if (++depth > max_json_depth) {
                throw json::parse_error::create(101, i + 1, "nesting deeper than the limit", nullptr);
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return json::parse(text);
}

bool is_valid_id(const json &id) {
    if (id.is_null() || id.is_string() || id.is_number_integer()) {
        return true;
    }
    // Whole numbers written as floats pass: 3.0 is accepted, 3.5 is not.
    if (id.is_number_float()) {
        const double value = id.get<double>();
        return std::isfinite(value) && std::trunc(value) == value;
    }
    return false;
}

bool is_response_message(const json &message) {
    return message.is_object() && !message.contains("method") &&
           (message.contains("result") || message.contains("error"));
}

bool is_valid_message(const json &message) {
    if (!message.is_object()) {
        return false;
    }
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != json("2.0")) {
        return false;
    }
    const auto id = message.find("id");
    if (id != message.end() && !is_valid_id(*id)) {
        return false;
    }
    const auto method = message.find("method");
    if (method != message.end()) {
        // A request's id is never null: "id": null would name no request to answer.
        return method->is_string() && (id == message.end() || !id->is_null());
    }
    // Without a method the message must be a response, and its id member must be there but may be
    // null.
    return is_response_message(message) && id != message.end();
}

// Only null, {} and [] count as empty; 0, false and "" are values and get written.
bool is_empty_json(const json &value) {
    return value.is_null() || (value.is_object() && value.empty()) || (value.is_array() && value.empty());
}

json json_rpc_request::to_json() const {
    json out = json::object();
    out["jsonrpc"] = jsonrpc;
    out["method"] = method;
    if (!is_empty_json(params)) {
        out["params"] = params;
    }
    if (!id.is_null()) {
        out["id"] = id;
    }
    return out;
}

json_rpc_request json_rpc_request::from_json(const json &body) {
    json_rpc_request request;
    if (body.contains("jsonrpc")) {
        request.jsonrpc = body.at("jsonrpc").get<std::string>();
    }
    if (body.contains("id")) {
        request.id = body.at("id");
    }
    if (body.contains("method")) {
        request.method = body.at("method").get<std::string>();
    }
    request.params = body.contains("params") ? body.at("params") : json::object();
    return request;
}

json json_rpc_response::to_json() const & {
    json out = json::object();
    out.get_ref<json::object_t &>().reserve(3); // a growing object would copy the result
    out["jsonrpc"] = jsonrpc;
    out["id"] = id;
    // A non-empty error wins over result, so an answer carries exactly one of the two.
    if (!is_empty_json(error)) {
        out["error"] = error;
    } else {
        out["result"] = result;
    }
    return out;
}

// For a response that is no longer needed: error or result is moved out instead of copied, so the
// object must not be serialized again.
json json_rpc_response::to_json() && {
    json out = json::object();
    out.get_ref<json::object_t &>().reserve(3); // a growing object would copy the result
    out["jsonrpc"] = jsonrpc;
    out["id"] = id;
    if (!is_empty_json(error)) {
        out["error"] = std::move(error);
    } else {
        out["result"] = std::move(result);
    }
    return out;
}

mcp_exception::mcp_exception(int code, const std::string &message) : std::runtime_error(message), code_(code) {}

json_rpc_response make_result_response(const json &id, json result) {
    json_rpc_response response;
    response.id = id;
    response.result = std::move(result);
    return response;
}

json_rpc_response make_error_response(const json &id, int code, const std::string &message, const json &data) {
    json_rpc_response response;
    response.id = id;
    json error = json::object();
    error["code"] = code;
    error["message"] = message;
    if (!is_empty_json(data)) {
        error["data"] = data;
    }
    response.error = std::move(error);
    return response;
}

} // namespace mcp
