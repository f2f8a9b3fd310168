#include "mcp/json_rpc.hpp"

namespace mcp {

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

json json_rpc_response::to_json() const {
    json out = json::object();
    out["jsonrpc"] = jsonrpc;
    out["id"] = id;
    if (!is_empty_json(error)) {
        out["error"] = error;
    } else {
        out["result"] = result;
    }
    return out;
}

mcp_exception::mcp_exception(int code, const std::string &message) : std::runtime_error(message), code_(code) {}

json_rpc_response make_result_response(const json &id, const json &result) {
    json_rpc_response response;
    response.id = id;
    response.result = result;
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
