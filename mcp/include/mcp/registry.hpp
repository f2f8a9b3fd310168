// The handlers and records the MCP server offers: tools, resources, resource templates and prompts.
#pragma once

#include "mcp/json_rpc.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mcp {

// Method, tool and prompt handlers: params and the calling session's id in, the result out.
using method_handler = std::function<json(const json &params, const std::string &session_id)>;

// Resource-template handlers: the requested URI, the placeholder values by name and the session id.
using resource_template_handler = std::function<json(
    const std::string &uri, const std::map<std::string, std::string> &placeholders, const std::string &session_id)>;

struct tool {
    std::string name;
    std::string description;
    json input_schema;
    json annotations;   // null when none
    json output_schema; // null when none

    // "name", "description", "inputSchema", then "annotations" unless empty, then "outputSchema" unless null.
    json to_json() const;
};

// Fluent maker of tool records: typed parameters become the input schema's "properties" and "required".
class tool_builder {
public:
    explicit tool_builder(const std::string &name);

    tool_builder &set_description(const std::string &description);
    tool_builder &add_parameter(const std::string &name, const std::string &description, const std::string &type,
                                bool required = true);
    tool_builder &add_string_parameter(const std::string &name, const std::string &description, bool required = true);
    tool_builder &add_number_parameter(const std::string &name, const std::string &description, bool required = true);
    tool_builder &add_boolean_parameter(const std::string &name, const std::string &description, bool required = true);
    tool_builder &add_array_parameter(const std::string &name, const std::string &description,
                                      const std::string &item_type, bool required = true);
    tool_builder &add_object_parameter(const std::string &name, const std::string &description, const json &properties,
                                       bool required = true);
    tool_builder &set_annotations(const json &annotations);

    tool build() const;

private:
    void set_property(const std::string &name, json schema, bool required);

    std::string name_;
    std::string description_;
    json parameters_;
    json annotations_;
    std::vector<std::string> required_;
};

struct prompt_argument {
    std::string name;
    std::string description;
    bool required = false;

    json to_json() const;
};

struct prompt {
    std::string name;
    std::string description;
    std::vector<prompt_argument> arguments;

    // "name", "description", then "arguments" when there is at least one.
    json to_json() const;
};

// A resource the server offers under a fixed URI.
class resource {
public:
    virtual ~resource() = default;
    // The entry "resources/list" shows.
    virtual json describe() const = 0;
    // The content "resources/read" delivers.
    virtual json read() const = 0;
};

struct resource_template {
    std::string uriTemplate;
    std::string name;
    std::string mimeType;
    std::string description;
    resource_template_handler handler;
};

// Matches a URI against a template with {name} placeholders, byte for byte. A placeholder takes the shortest
// run up to the template character after it; one at the end takes the rest, which must not be empty.
bool match_uri_template(const std::string &uri_template, const std::string &uri,
                        std::map<std::string, std::string> &placeholders);

} // namespace mcp
