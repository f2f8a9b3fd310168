// Processing JSON-RPC requests: initialize, the built-in methods and the registered handlers.
#include "mcp/server.hpp"

#include "server_internal.hpp"

namespace mcp {

// Takes a JSON-RPC message to its handler and turns the outcome, a value or an exception, into an
// answer. parse_request makes the struct; process_request serves initialize and ping itself and
// finds other methods in method_handlers_, which the register functions fill. Apart from those
// two, requests are refused until notifications/initialized has marked the session. The registries
// are guarded by server_mutex_, and handlers are copied out and run after it is released. Built-in
// handlers refuse a request by throwing, and error_for_current_exception makes the error answer.
json_rpc_request server::parse_request(const json &message) {
    json copy = message;
    return parse_request(std::move(copy));
}

// Moves the params out of the message and copies the rest. The message should have passed
// is_valid_message: a method that is not a string, or a message that is not an object, makes the
// json library throw.
json_rpc_request server::parse_request(json &&message) {
    json_rpc_request request;
    request.jsonrpc = message.value("jsonrpc", std::string("2.0"));
    // An absent id and a null id end up alike, and process_request takes a null id for a
    // notification.
    if (message.contains("id") && !message.at("id").is_null()) {
        request.id = message.at("id");
    }
    if (message.contains("method")) {
        request.method = message.at("method").get<std::string>();
    }
    // Absent params leave the member at its default, unlike json_rpc_request::from_json, which
    // puts an empty object there.
    if (const auto params = message.find("params"); params != message.end()) {
        request.params = std::move(*params);
    }
    return request;
}

// Gives the whole answer object for a request, or an empty object for a notification. Once a
// request has an id, an exception from its handling becomes an error answer with that id instead
// of reaching the caller.
json server::process_request(const json_rpc_request &request, const std::string &session_id) {
    // Without an id no handler is looked up, so even initialize or ping sent this way does
    // nothing. The one notification with an effect is notifications/initialized.
    if (request.id.is_null()) {
        if (request.method == "notifications/initialized") {
            set_session_initialized(session_id, true);
        }
        return json::object();
    }
    auto &log = logger::instance();
    try {
        log.info("Processing method call: ", request.method);
        if (request.method == "initialize") {
            return handle_initialize(request, session_id);
        }
        // Answered before the session check, so a client can ping before it has finished
        // initializing.
        if (request.method == "ping") {
            return make_result_response(request.id, json::object()).to_json();
        }
        if (!is_session_initialized(session_id)) {
            log.warning("Session not initialized: ", session_id);
            return make_error_response(request.id, error_code::invalid_request, "Session not initialized").to_json();
        }
        // Copied under the lock and called without it. The built-in handlers lock server_mutex_
        // themselves, so calling them with it held would deadlock; the copy also lets a call
        // finish undisturbed when the method is registered anew meanwhile.
        method_handler handler;
        {
            std::lock_guard<std::mutex> lock(server_mutex_);
            const auto found = method_handlers_.find(request.method);
            if (found != method_handlers_.end()) {
                handler = found->second;
            }
        }
        // A method registered with an empty handler lands here as well as an unknown one.
        if (!handler) {
            log.warning("Method not found: ", request.method);
            return make_error_response(request.id, error_code::method_not_found, "Method not found: " + request.method)
                .to_json();
        }
        log.info("Calling method handler: ", request.method);
        json result = handler(request.params, session_id);
        log.info("Method call successful: ", request.method);
        return make_result_response(request.id, std::move(result)).to_json();
    } catch (...) {
        return detail::error_for_current_exception(request.id).to_json();
    }
}

// Settles the protocol version, notes the client's capabilities in the session's record and
// describes the server. The params are checked before the record is written, so a refused
// initialize leaves it as it was.
json server::handle_initialize(const json_rpc_request &request, const std::string &session_id) {
    auto &log = logger::instance();
    const json &params = request.params;
    if (!params.is_object() || !params.contains("protocolVersion") || !params.at("protocolVersion").is_string()) {
        log.error("Missing or invalid protocolVersion parameter");
        return make_error_response(request.id, error_code::invalid_params,
                                   "Expected string for 'protocolVersion' parameter")
            .to_json();
    }
    const std::string requested = params.at("protocolVersion").get<std::string>();
    log.info("Client requested protocol version: ", requested);
    // An unsupported version is no error: the answer names protocol_version::classic instead, and
    // the client decides whether to go on with it.
    const std::string negotiated = is_classic_version(requested) ? requested : protocol_version::classic;
    if (negotiated != requested) {
        log.warning("Client requested version ", requested, ", server supports ", protocol_version::classic,
                    ". Responding with server version.");
    }

    // A clientInfo that is absent or not an object is let through, and so are missing members. A
    // name such as 5 is refused here, because reading it as a string further down would throw
    // after the record had been written.
    const auto client_info = params.find("clientInfo");
    if (client_info != params.end() && client_info->is_object()) {
        for (const char *key : {"name", "version"}) {
            const auto member = client_info->find(key);
            if (member != client_info->end() && !member->is_string()) {
                log.error("Invalid clientInfo parameter");
                return make_error_response(request.id, error_code::invalid_params,
                                           "Expected strings for 'clientInfo' name and version")
                    .to_json();
            }
        }
    }

    json result = json::object();
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        // The record is written only while the session has a dispatcher; operator[] would
        // otherwise create a record for a session that is already gone. A repeated initialize
        // overwrites both fields.
        if (session_dispatchers_.find(session_id) != session_dispatchers_.end()) {
            session_record &record = session_records_[session_id];
            record.client_capabilities = params.contains("capabilities") ? params.at("capabilities") : json::object();
            record.protocol_version = negotiated;
        }
        result["protocolVersion"] = negotiated;
        result["capabilities"] = capabilities_;
        json info = json::object();
        info["name"] = name_;
        info["version"] = version_;
        result["serverInfo"] = std::move(info);
        if (!instructions_.empty()) {
            result["instructions"] = instructions_;
        }
    }

    std::string client_name = "UnknownClient";
    std::string client_version = "UnknownVersion";
    if (params.contains("clientInfo") && params.at("clientInfo").is_object()) {
        const json &client = params.at("clientInfo");
        if (client.contains("name")) {
            client_name = client.at("name").get<std::string>();
        }
        if (client.contains("version")) {
            client_version = client.at("version").get<std::string>();
        }
    }
    log.info("Client connected: ", client_name, " ", client_version);
    // The session is not marked as initialized here: until the notification arrives,
    // process_request serves it only initialize and ping.
    log.info("Initialization successful, waiting for notifications/initialized notification");
    return make_result_response(request.id, result).to_json();
}

// Registration ------------------------------------------------------------------------------------------------

void server::install_builtin(const std::string &method, method_handler handler) {
    // The caller must hold server_mutex_; locking here would deadlock with the register functions.
    // try_emplace leaves an existing entry alone, so a handler the application registered for
    // "tools/list" survives later register_tool calls.
    method_handlers_.try_emplace(method, std::move(handler));
}

void server::register_method_handler(const std::string &method, method_handler handler) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    // Replaces what is there, built-in handlers included, so the order of this call and
    // register_tool does not matter.
    method_handlers_[method] = std::move(handler);
}

// A second tool of the same name replaces the first, definition and handler together.
void server::register_tool(const tool &definition, method_handler handler) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    tools_[definition.name] = std::make_pair(definition, std::move(handler));
    // Installed with the first tool, not at construction: unless something else registered the
    // method, a server without tools answers tools/list with "Method not found". Prompts and
    // resources work the same way.
    install_builtin("tools/list",
                    [this](const json &params, const std::string &) { return handle_tools_list(params); });
    install_builtin("tools/call", [this](const json &params, const std::string &session_id) {
        return handle_tools_call(params, session_id);
    });
}

void server::register_prompt(const prompt &definition, method_handler handler) {
    // Definition and handlers go in under one lock, so a request that finds prompts/list also
    // finds this prompt.
    std::lock_guard<std::mutex> lock(server_mutex_);
    prompts_[definition.name] = std::make_pair(definition, std::move(handler));
    install_builtin("prompts/list",
                    [this](const json &params, const std::string &) { return handle_prompts_list(params); });
    install_builtin("prompts/get", [this](const json &params, const std::string &session_id) {
        return handle_prompts_get(params, session_id);
    });
}

void server::register_resource(const std::string &uri, std::shared_ptr<resource> item) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    resources_[uri] = std::move(item);
    install_builtin("resources/read", [this](const json &params, const std::string &session_id) {
        return handle_resources_read(params, session_id);
    });
    install_builtin("resources/list",
                    [this](const json &params, const std::string &) { return handle_resources_list(params); });
    install_builtin("resources/subscribe",
                    [this](const json &params, const std::string &) { return handle_resources_subscribe(params); });
    install_builtin("resources/unsubscribe",
                    [this](const json &params, const std::string &) { return handle_resources_subscribe(params); });
    // Installed for plain resources too, so a server without templates answers with an empty list
    // instead of an unknown method.
    install_builtin("resources/templates/list",
                    [this](const json &params, const std::string &) { return handle_resource_templates_list(params); });
}

void server::register_resource_template(const std::string &uri_template, const std::string &name,
                                        const std::string &mime_type, const std::string &description,
                                        resource_template_handler handler) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    // Templates are kept in order of registration and are not replaced: of two that match the same
    // URI, handle_resources_read uses the earlier one.
    resource_templates_.push_back(resource_template{uri_template, name, mime_type, description, std::move(handler)});
    install_builtin("resources/read", [this](const json &params, const std::string &session_id) {
        return handle_resources_read(params, session_id);
    });
    install_builtin("resources/templates/list",
                    [this](const json &params, const std::string &) { return handle_resource_templates_list(params); });
}

// Returns copies of the definitions without their handlers, so the caller can use the list without
// the lock.
std::vector<tool> server::get_tools() const {
    std::lock_guard<std::mutex> lock(server_mutex_);
    std::vector<tool> list;
    list.reserve(tools_.size());
    for (const auto &[name, entry] : tools_) {
        list.push_back(entry.first);
    }
    return list;
}

// Built-in handlers -------------------------------------------------------------------------------------------

namespace {

// The string member key of params; invalid params "Missing '<key>' parameter" or "<what> must be a string".
std::string required_string(const json &params, const char *key, const char *what) {
    if (!params.is_object() || !params.contains(key)) {
        throw mcp_exception(error_code::invalid_params, std::string("Missing '") + key + "' parameter");
    }
    const json &value = params.at(key);
    // A member that is there but null gets this message, not the "Missing" one.
    if (!value.is_string()) {
        throw mcp_exception(error_code::invalid_params, std::string(what) + " must be a string");
    }
    return value.get<std::string>();
}

// The arguments of a tool call: the member "arguments" of any JSON type (an empty object when absent); a string
// is parsed as JSON text, and text that does not parse is invalid params with the parser's byte position.
json tool_arguments(const json &params) {
    const auto found = params.find("arguments");
    if (found == params.end()) {
        return json::object();
    }
    if (!found->is_string()) {
        return *found;
    }
    // Some clients send the arguments as text: "{\"a\": 1}" becomes the object with a = 1.
    // parse_message applies its nesting limit here too, which matters because the outer parse saw
    // this text as one string and did not count its brackets. Exceeding the limit is a parse_error
    // and so gets the same answer.
    try {
        return parse_message(found->get<std::string>());
    } catch (const json::parse_error &e) {
        throw mcp_exception(error_code::invalid_params,
                            "Invalid JSON arguments: not a JSON text (byte " + std::to_string(e.byte) + ")");
    }
}

} // namespace

namespace detail {

// Call it only from within a catch block: the bare throw rethrows the current exception and
// terminates the process when there is none. The specific types come before std::exception, their
// base, which would otherwise catch them. Only the text of an mcp_exception reaches the client;
// the others get a fixed text and leave theirs in the log.
json_rpc_response error_for_current_exception(const json &id) {
    auto &log = logger::instance();
    try {
        throw;
    } catch (const mcp_exception &e) {
        log.warning("Request failed: ", e.what(), ", code: ", e.code());
        return make_error_response(id, e.code(), e.what());
    } catch (const json::exception &e) {
        // A member missing or of the wrong type where a handler read the params.
        log.warning("Request failed on its params: ", e.what());
        return make_error_response(id, error_code::invalid_params, "Invalid params");
    } catch (const std::exception &e) {
        log.error("Request failed: ", e.what());
        return make_error_response(id, error_code::internal_error, "Internal error");
    } catch (...) {
        log.error("Request failed with an unknown exception");
        return make_error_response(id, error_code::internal_error, "Internal error");
    }
}

} // namespace detail

json server::handle_tools_list(const json &) {
    json tools = json::array();
    std::lock_guard<std::mutex> lock(server_mutex_);
    for (const auto &[name, entry] : tools_) {
        // Built under the lock, since the loop reads the stored definitions in place.
        tools.push_back(entry.first.to_json());
    }
    json result = json::object();
    result["tools"] = std::move(tools);
    return result;
}

// Runs a tool and wraps what it gives. Problems before the call, such as an unknown name or
// unreadable arguments, are thrown and become JSON-RPC errors; a std::exception from the tool
// itself becomes a normal result with isError set to true.
json server::handle_tools_call(const json &params, const std::string &session_id) {
    const std::string name = required_string(params, "name", "Tool name");
    method_handler handler;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = tools_.find(name);
        if (found == tools_.end()) {
            throw mcp_exception(error_code::invalid_params, "Tool not found: " + name);
        }
        // A copy, so the tool runs without server_mutex_: a slow tool does not hold up other
        // requests, and a tool may itself register things or call get_tools.
        handler = found->second.second;
    }
    const json arguments = tool_arguments(params);
    json result = json::object();
    // Room for the tool's members first: a growing object copies the members it holds.
    result.get_ref<json::object_t &>().reserve(4);
    result["isError"] = false;
    json value;
    // Makes a result with one text item as its content. The lambda changes the outer result and
    // returns a copy of it, so it is used only where the function returns at once.
    const auto tool_error = [&](const std::string &text) {
        result["isError"] = true;
        json item = json::object();
        item["type"] = "text";
        item["text"] = text;
        json content = json::array();
        content.push_back(std::move(item));
        result["content"] = std::move(content);
        return result;
    };
    // json::exception derives from std::exception and must be caught first. An mcp_exception from
    // the tool is caught here as well, so its code is not passed on, only its text. Something
    // thrown that is no std::exception goes on to process_request and becomes an internal error.
    try {
        value = handler(arguments, session_id);
    } catch (const json::exception &e) {
        // The tool read its arguments in a way they do not fit; the parser's text stays in the log.
        logger::instance().warning("Tool ", name, " failed on its arguments: ", e.what());
        return tool_error("Invalid arguments for tool " + name);
    } catch (const std::exception &e) {
        // The tool's own words: its handler threw them for the caller to read.
        return tool_error(e.what());
    }
    // A tool may return a whole result or just its content. From {"content": [...], "isError":
    // true} each member is taken over, so the tool's own isError replaces the false set above; an
    // array of items becomes the content member itself.
    if (value.is_object() && value.contains("content") && value.at("content").is_array()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            result[it.key()] = std::move(it.value());
        }
    } else {
        result["content"] = std::move(value);
    }
    return result;
}

json server::handle_prompts_list(const json &) {
    json prompts = json::array();
    std::lock_guard<std::mutex> lock(server_mutex_);
    for (const auto &[name, entry] : prompts_) {
        prompts.push_back(entry.first.to_json());
    }
    json result = json::object();
    result["prompts"] = std::move(prompts);
    return result;
}

// Runs the prompt's handler outside the lock on a copy of the entry. Unlike with tools, exceptions
// are not caught here, so a failing prompt becomes a JSON-RPC error through process_request.
json server::handle_prompts_get(const json &params, const std::string &session_id) {
    const std::string name = required_string(params, "name", "Prompt name");
    std::pair<prompt, method_handler> entry;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = prompts_.find(name);
        if (found == prompts_.end()) {
            throw mcp_exception(error_code::invalid_params, "Prompt not found: " + name);
        }
        entry = found->second;
    }
    // params is known to be an object, as required_string throws otherwise. Arguments given as a
    // string are passed on unparsed, unlike those of a tool.
    const json arguments = params.contains("arguments") ? params.at("arguments") : json::object();
    json value = entry.second(arguments, session_id);
    // Only an array is taken for the list of messages and wrapped; anything else the handler
    // returns is the whole result, and the description is not added to it.
    if (!value.is_array()) {
        return value;
    }
    json result = json::object();
    result["messages"] = std::move(value);
    if (!entry.first.description.empty()) {
        result["description"] = entry.first.description;
    }
    return result;
}

json server::handle_resources_list(const json &params) {
    // The pointers are copied under the lock and describe() runs after it, so a resource's own
    // code cannot block the server or deadlock on server_mutex_. Shared ownership keeps a resource
    // alive if it is replaced meanwhile.
    std::vector<std::shared_ptr<resource>> items;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        for (const auto &[uri, item] : resources_) {
            items.push_back(item);
        }
    }
    json list = json::array();
    for (const auto &item : items) {
        list.push_back(item->describe());
    }
    json result = json::object();
    result["resources"] = std::move(list);
    if (params.is_object() && params.contains("cursor")) {
        result["nextCursor"] = "";
    }
    return result;
}

// An exact URI comes before the templates, so a registered resource hides a template that would
// match it too. read() and template handlers both run without the lock.
json server::handle_resources_read(const json &params, const std::string &session_id) {
    const std::string uri = required_string(params, "uri", "Resource URI");
    std::shared_ptr<resource> item;
    std::vector<resource_template> templates;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = resources_.find(uri);
        if (found != resources_.end()) {
            item = found->second;
        } else {
            // The templates are copied, handlers included, only when no resource has the URI; the
            // copy lets the loop below run while others register templates.
            templates = resource_templates_;
        }
    }
    json content;
    // A flag of its own, because a null content is a valid outcome of a handler and must not be
    // taken for "not found".
    bool served = false;
    if (item) {
        content = item->read();
        served = true;
    } else {
        for (const auto &entry : templates) {
            // Made anew for each template, so values from an attempt that failed partway cannot
            // end up with the next template's handler.
            std::map<std::string, std::string> placeholders;
            if (match_uri_template(entry.uriTemplate, uri, placeholders)) {
                content = entry.handler(uri, placeholders, session_id);
                served = true;
                break;
            }
        }
    }
    if (!served) {
        throw mcp_exception(error_code::invalid_params, "Resource not found: " + uri);
    }
    json result = json::object();
    json contents = json::array();
    // The result's contents is an array even though a read yields a single item here.
    contents.push_back(std::move(content));
    result["contents"] = std::move(contents);
    return result;
}

json server::handle_resources_subscribe(const json &params) {
    const std::string uri = required_string(params, "uri", "Resource URI");
    std::lock_guard<std::mutex> lock(server_mutex_);
    if (resources_.find(uri) == resources_.end()) {
        throw mcp_exception(error_code::invalid_params, "Resource not found: " + uri);
    }
    return json::object();
}

json server::handle_resource_templates_list(const json &) {
    json list = json::array();
    std::lock_guard<std::mutex> lock(server_mutex_);
    // Lists the templates in the order in which they are tried; the handler is left out, and empty
    // descriptions and types are written as empty strings.
    for (const auto &entry : resource_templates_) {
        json item = json::object();
        item["uriTemplate"] = entry.uriTemplate;
        item["name"] = entry.name;
        item["description"] = entry.description;
        item["mimeType"] = entry.mimeType;
        list.push_back(std::move(item));
    }
    json result = json::object();
    result["resourceTemplates"] = std::move(list);
    return result;
}

} // namespace mcp
