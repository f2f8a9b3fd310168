// The stateless protocol versions: per-request metadata instead of a session.
#include "mcp/header_value.hpp"
#include "mcp/server.hpp"

#include "server_internal.hpp"

#include <optional>

namespace mcp {

namespace {

constexpr const char *meta_version_key = "io.modelcontextprotocol/protocolVersion";
constexpr const char *meta_capabilities_key = "io.modelcontextprotocol/clientCapabilities";
constexpr const char *meta_server_info_key = "io.modelcontextprotocol/serverInfo";
// The largest integer up to which a double holds every whole number exactly, so peers that read
// JSON numbers as doubles still see the same value.
constexpr std::int64_t max_safe_integer = 9007199254740991LL; // 2^53 - 1

// Shared by server/discover and the unsupported-version errors, so both announce the same list.
json supported_versions() {
    json list = json::array();
    list.push_back(protocol_version::stateless);
    list.push_back(protocol_version::classic);
    return list;
}

json unsupported_version_data(const std::string &requested) {
    json data = json::object();
    data["supported"] = supported_versions();
    data["requested"] = requested;
    return data;
}

// The failure of a metadata check, or nothing when the params carry complete metadata for this path.
struct meta_failure {
    int code;
    // Points at a string literal, so it needs no owner.
    const char *message;
    json data;
};

// Sets version only on success. It checks shape alone: whether the version is one this path serves
// is left to the caller.
std::optional<meta_failure> check_meta(const json &params, std::string &version) {
    if (!params.is_object() || !params.contains("_meta") || !params.at("_meta").is_object()) {
        return meta_failure{error_code::invalid_params, "Missing per-request _meta", json::object()};
    }
    const json &meta = params.at("_meta");
    if (!meta.contains(meta_version_key) || !meta.at(meta_version_key).is_string() ||
        !meta.contains(meta_capabilities_key) || !meta.at(meta_capabilities_key).is_object()) {
        return meta_failure{error_code::invalid_params, "Missing protocol version or client capabilities in _meta",
                            json::object()};
    }
    version = meta.at(meta_version_key).get<std::string>();
    return std::nullopt;
}

// A batch fails because an array is not an object. An absent id marks a notification and is
// accepted, but an id that is present must be a string or an integer, so null and 1.5 are refused.
bool is_single_message(const json &body) {
    if (!body.is_object() || !body.contains("jsonrpc") || body.at("jsonrpc") != json("2.0") ||
        !body.contains("method") || !body.at("method").is_string()) {
        return false;
    }
    if (body.contains("id")) {
        const json &id = body.at("id");
        return id.is_string() || id.is_number_integer();
    }
    return true;
}

} // namespace

// Checks run from the envelope inwards: version header, message shape, _meta, then the headers
// that mirror the body. Each failure answers 400 and stops, so the dispatch at the end sees only a
// request whose headers agree with its body.
void server::handle_modern_request(const httplib::Request &request, httplib::Response &response, const json &body) {
    response.set_header("MCP-Protocol-Version", protocol_version::stateless);
    // Read before the body is validated so that early errors can carry the request's id; it is
    // null when there is none.
    const json id = body.is_object() && body.contains("id") ? body.at("id") : json();
    const auto fail = [&](int code, const std::string &message, const json &data = json::object()) {
        detail::set_json_body(response, 400, make_error_response(id, code, message, data).to_json());
    };

    // A version this server does not know is said to be one, whatever else the request holds.
    const std::string header_version = request.get_header_value("MCP-Protocol-Version");
    // A missing header passes here and is caught by the count check below. A classic version
    // passes too: if _meta names the same one, the later version check rejects it with the
    // supported list, otherwise it is a header mismatch.
    if (!header_version.empty() && header_version != protocol_version::stateless &&
        !is_classic_version(header_version)) {
        fail(error_code::unsupported_protocol_version, "Unsupported protocol version",
             unsupported_version_data(header_version));
        return;
    }
    if (!is_single_message(body)) {
        fail(error_code::invalid_request, "Expected a single JSON-RPC request or notification");
        return;
    }
    // The conditional yields a temporary copy, whose life the const reference extends to the end
    // of the function.
    const json &params = body.contains("params") ? body.at("params") : json();
    std::string version;
    if (const auto failure = check_meta(params, version)) {
        fail(failure->code, failure->message, failure->data);
        return;
    }
    // The count matters because get_header_value returns just one value, so a repeated header
    // could otherwise hide a conflicting second one.
    if (request.get_header_value_count("MCP-Protocol-Version") != 1 ||
        request.get_header_value("MCP-Protocol-Version") != version) {
        fail(error_code::header_mismatch, "MCP-Protocol-Version header does not match _meta");
        return;
    }
    if (version != protocol_version::stateless) {
        fail(error_code::unsupported_protocol_version, "Unsupported protocol version",
             unsupported_version_data(version));
        return;
    }
    const std::string method = body.at("method").get<std::string>();
    const std::string method_header = request.get_header_value("Mcp-Method");
    if (request.get_header_value_count("Mcp-Method") != 1 || !is_plain_header_value(method_header) ||
        method_header != method) {
        fail(error_code::header_mismatch, "Mcp-Method header does not match method");
        return;
    }
    // Stays null for methods that have no name to mirror, and Mcp-Name is then not looked at.
    const char *name_key = nullptr;
    if (method == "tools/call" || method == "prompts/get") {
        name_key = "name";
    } else if (method == "resources/read") {
        name_key = "uri";
    }
    if (name_key != nullptr) {
        if (!params.contains(name_key) || !params.at(name_key).is_string() ||
            request.get_header_value_count("Mcp-Name") != 1) {
            fail(error_code::header_mismatch, "Missing Mcp-Name header or body value");
            return;
        }
        // The header may hold an encoded form, so the decoded text is what must equal the body
        // value; a value that cannot be decoded counts as a mismatch.
        const auto decoded = decode_header_value(request.get_header_value("Mcp-Name"));
        if (!decoded || *decoded != params.at(name_key).get<std::string>()) {
            fail(error_code::header_mismatch, "Mcp-Name header does not match body value");
            return;
        }
    }
    if (method == "tools/call") {
        // Stays null for an unknown tool. check_header_parameters accepts a schema that is not an
        // object, so such a call goes on to the dispatch. The schema is copied so that the check
        // runs without the lock.
        json schema;
        {
            std::lock_guard<std::mutex> lock(server_mutex_);
            const auto found = tools_.find(params.at("name").get<std::string>());
            if (found != tools_.end()) {
                schema = found->second.first.input_schema;
            }
        }
        const json arguments = params.contains("arguments") ? params.at("arguments") : json::object();
        std::string error;
        if (!check_header_parameters(schema, arguments, request, error)) {
            fail(error_code::header_mismatch, error);
            return;
        }
    }
    // A notification is acknowledged once its headers have passed, without reaching a method
    // handler.
    if (!body.contains("id")) {
        response.status = 202;
        return;
    }
    // Dispatch changes this only for metadata, version and unknown-method failures. Errors from a
    // handler keep 200 and are told in the JSON-RPC body.
    int status = 200;
    const json answer = dispatch_modern_method(json_rpc_request::from_json(body), status);
    detail::set_json_body(response, status, answer);
}

// Walks schema and arguments together and compares each annotated property with its header. If
// property region is annotated "Region" and the arguments hold "eu", the request needs exactly one
// Mcp-Param-Region header that decodes to eu. On false, error holds the text for the client.
bool server::check_header_parameters(const json &schema, const json &value, const httplib::Request &request,
                                     std::string &error) {
    if (!schema.is_object()) {
        return true;
    }
    if (schema.contains("x-mcp-header")) {
        const json &annotation = schema.at("x-mcp-header");
        if (!annotation.is_string()) {
            error = "Invalid x-mcp-header annotation";
            return false;
        }
        const std::string name = annotation.get<std::string>();
        if (!is_header_token(name)) {
            error = "Invalid x-mcp-header name";
            return false;
        }
        const std::string header = "Mcp-Param-" + name;
        // An explicit null and an absent member are treated alike: neither may come with a header.
        if (value.is_null()) {
            if (request.has_header(header)) {
                error = header + " must be omitted for a missing value";
                return false;
            }
        } else {
            std::string expected;
            if (value.is_string()) {
                expected = value.get<std::string>();
            } else if (value.is_boolean()) {
                expected = value.get<bool>() ? "true" : "false";
            } else if (value.is_number_unsigned()) {
                const auto number = value.get<std::uint64_t>();
                if (number > static_cast<std::uint64_t>(max_safe_integer)) {
                    error = header + " integer exceeds the safe range";
                    return false;
                }
                expected = std::to_string(number);
            } else if (value.is_number_integer()) {
                const auto number = value.get<std::int64_t>();
                // Both ends are inclusive: -9007199254740991 passes and -9007199254740992 does
                // not.
                if (number > max_safe_integer || number < -max_safe_integer) {
                    error = header + " integer exceeds the safe range";
                    return false;
                }
                expected = std::to_string(number);
            } else {
                // Floating-point numbers end here too, even whole ones: 1.0 is parsed as a float,
                // not an integer. So do arrays and objects.
                error = header + " must mirror a string, integer, or boolean";
                return false;
            }
            if (request.get_header_value_count(header) != 1) {
                error = "Missing " + header;
                return false;
            }
            const auto decoded = decode_header_value(request.get_header_value(header));
            if (!decoded || *decoded != expected) {
                error = header + " does not match the body";
                return false;
            }
        }
    }
    if (schema.contains("properties") && schema.at("properties").is_object()) {
        for (const auto &[key, property] : schema.at("properties").items()) {
            // A missing member, or a parent that is not an object, goes down as null. Annotated
            // properties nested below an absent object are therefore still visited, and their
            // headers must be absent.
            const json member = value.is_object() && value.contains(key) ? value.at(key) : json();
            if (!check_header_parameters(property, member, request, error)) {
                return false;
            }
        }
    }
    return true;
}

// Answers with a complete JSON-RPC response, success or error, and lowers no status: the caller
// presets it, and it is overwritten only for the failures that answer 400 or 404.
json server::dispatch_modern_method(const json_rpc_request &request, int &status) {
    const auto error_answer = [&](int code, const std::string &message, const json &data = json::object()) {
        return make_error_response(request.id, code, message, data).to_json();
    };
    try {
        std::string version;
        // Repeats the caller's metadata and version checks so that this method does not depend on
        // where it is called from.
        if (const auto failure = check_meta(request.params, version)) {
            status = 400;
            return error_answer(failure->code, failure->message, failure->data);
        }
        if (version != protocol_version::stateless) {
            status = 400;
            return error_answer(error_code::unsupported_protocol_version, "Unsupported protocol version",
                                unsupported_version_data(version));
        }
        const std::string &method = request.method;
        json result;
        if (method == "server/discover") {
            std::lock_guard<std::mutex> lock(server_mutex_);
            // A copy is edited, leaving capabilities_ as configured. Logging, listChanged and
            // subscribe are removed, in line with the refusal of logging/setLevel and the
            // subscription methods below; {"tools":{"listChanged":true}} becomes {"tools":{}}.
            json capabilities = capabilities_.is_object() ? capabilities_ : json::object();
            capabilities.erase("logging");
            for (const char *key : {"tools", "prompts", "resources"}) {
                // Erasing by key throws on a JSON value that is not an object, hence the type
                // test.
                if (capabilities.contains(key) && capabilities.at(key).is_object()) {
                    capabilities.at(key).erase("listChanged");
                }
            }
            if (capabilities.contains("resources") && capabilities.at("resources").is_object()) {
                capabilities.at("resources").erase("subscribe");
            }
            // Registered tools, resources and prompts are announced even when the configured
            // capabilities leave them out; an existing entry is kept.
            if (!tools_.empty() && !capabilities.contains("tools")) {
                capabilities["tools"] = json::object();
            }
            if ((!resources_.empty() || !resource_templates_.empty()) && !capabilities.contains("resources")) {
                capabilities["resources"] = json::object();
            }
            if (!prompts_.empty() && !capabilities.contains("prompts")) {
                capabilities["prompts"] = json::object();
            }
            result = json::object();
            result["supportedVersions"] = supported_versions();
            result["capabilities"] = std::move(capabilities);
            result["ttlMs"] = 0;
            result["cacheScope"] = "private";
            if (!instructions_.empty()) {
                result["instructions"] = instructions_;
            }
        } else {
            // Refused before the handler lookup, so a handler registered under one of these names
            // is not reached on this path.
            if (method == "initialize" || method == "ping" || method == "logging/setLevel" ||
                method == "resources/subscribe" || method == "resources/unsubscribe") {
                status = 404;
                return error_answer(error_code::method_not_found, "Method not found: " + method);
            }
            // Copied under the lock and called after it is released, so a handler may use server
            // methods that lock server_mutex_ themselves.
            method_handler handler;
            {
                std::lock_guard<std::mutex> lock(server_mutex_);
                const auto found = method_handlers_.find(method);
                if (found != method_handlers_.end()) {
                    handler = found->second;
                }
            }
            if (!handler) {
                status = 404;
                return error_answer(error_code::method_not_found, "Method not found: " + method);
            }
            result = handler(request.params, std::string());
            // The fields added below need an object; indexing an array or a number by key would
            // throw.
            if (!result.is_object()) {
                return error_answer(error_code::internal_error, "Method handler must return a result object");
            }
        }
        // A resultType set by the handler is kept, as are other members of its _meta; only the
        // server info key is overwritten.
        if (!result.contains("resultType")) {
            result["resultType"] = "complete";
        }
        if (!result.contains("_meta") || !result.at("_meta").is_object()) {
            result["_meta"] = json::object();
        }
        {
            // The discover branch has already released its lock at the end of its block;
            // std::mutex is not recursive, so holding it until here would deadlock.
            std::lock_guard<std::mutex> lock(server_mutex_);
            json info = json::object();
            info["name"] = name_;
            info["version"] = version_;
            result["_meta"][meta_server_info_key] = std::move(info);
        }
        return make_result_response(request.id, result).to_json();
    } catch (...) {
        // Covers exceptions from handlers as well as from JSON access above. Status is left as it
        // was, so a throwing handler answers with the preset one.
        return detail::error_for_current_exception(request.id).to_json();
    }
}

} // namespace mcp
