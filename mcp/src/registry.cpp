// The tool records and the fluent tool builder.
#include "mcp/registry.hpp"

namespace mcp {

// Turns tool and prompt records into JSON objects, assembles tools through chained builder calls,
// and matches URIs against templates with placeholders. The typed add calls of the builder end in
// set_property, which gathers schemas and required names until build combines them into a tool.
// build works on copies and leaves the builder unchanged, so more parameters can be added and
// build called again. The tool and prompt records omit their optional parts when these are empty,
// and match_uri_template stands apart, working on plain strings.
json tool::to_json() const {
    json out = json::object();
    out["name"] = name;
    out["description"] = description;
    out["inputSchema"] = input_schema;
    if (!is_empty_json(annotations)) {
        out["annotations"] = annotations;
    }
    if (!output_schema.is_null()) {
        out["outputSchema"] = output_schema;
    }
    return out;
}

tool_builder::tool_builder(const std::string &name) : name_(name) {}

tool_builder &tool_builder::set_description(const std::string &description) {
    description_ = description;
    return *this;
}

// Creates the parameter object and its "properties" member on first use, so a tool without
// parameters carries no "properties" at all. Adding a name again replaces its earlier schema.
void tool_builder::set_property(const std::string &name, json schema, bool required) {
    if (!parameters_.is_object()) {
        parameters_ = json::object();
    }
    if (!parameters_.contains("properties")) {
        parameters_["properties"] = json::object();
    }
    parameters_["properties"][name] = std::move(schema);
    if (required) {
        required_.push_back(name);
    }
}

tool_builder &tool_builder::add_parameter(const std::string &name, const std::string &description,
                                          const std::string &type, bool required) {
    json schema = json::object();
    schema["type"] = type;
    schema["description"] = description;
    set_property(name, std::move(schema), required);
    return *this;
}

tool_builder &tool_builder::add_string_parameter(const std::string &name, const std::string &description,
                                                 bool required) {
    return add_parameter(name, description, "string", required);
}

tool_builder &tool_builder::add_number_parameter(const std::string &name, const std::string &description,
                                                 bool required) {
    return add_parameter(name, description, "number", required);
}

tool_builder &tool_builder::add_boolean_parameter(const std::string &name, const std::string &description,
                                                  bool required) {
    return add_parameter(name, description, "boolean", required);
}

tool_builder &tool_builder::add_array_parameter(const std::string &name, const std::string &description,
                                                const std::string &item_type, bool required) {
    json schema = json::object();
    schema["type"] = "array";
    schema["description"] = description;
    json items = json::object();
    items["type"] = item_type;
    schema["items"] = std::move(items);
    set_property(name, std::move(schema), required);
    return *this;
}

tool_builder &tool_builder::add_object_parameter(const std::string &name, const std::string &description,
                                                 const json &properties, bool required) {
    json schema = json::object();
    schema["type"] = "object";
    schema["description"] = description;
    // Placed as given, so it must already map each nested name to its schema; the required flag
    // concerns this object as a whole, not its members.
    schema["properties"] = properties;
    set_property(name, std::move(schema), required);
    return *this;
}

tool_builder &tool_builder::set_annotations(const json &annotations) {
    annotations_ = annotations;
    return *this;
}

tool tool_builder::build() const {
    tool result;
    result.name = name_;
    result.description = description_;
    // Before the first parameter parameters_ may not be an object yet; the schema then comes out
    // as just {"type": "object"}.
    json schema = parameters_.is_object() ? parameters_ : json::object();
    schema["type"] = "object";
    if (!required_.empty()) {
        schema["required"] = required_;
    }
    result.input_schema = std::move(schema);
    result.annotations = annotations_;
    return result;
}

json prompt_argument::to_json() const {
    json out = json::object();
    out["name"] = name;
    out["description"] = description;
    out["required"] = required;
    return out;
}

json prompt::to_json() const {
    json out = json::object();
    out["name"] = name;
    out["description"] = description;
    if (!arguments.empty()) {
        json list = json::array();
        for (const auto &argument : arguments) {
            list.push_back(argument.to_json());
        }
        out["arguments"] = std::move(list);
    }
    return out;
}

// Walks both strings in step: literal characters must be equal, and a {name} takes the text up to
// the next occurrence of the character after its brace. Template "users/{id}/posts" with
// "users/42/posts" gives id = "42". On a false result, placeholders may still hold values captured
// before the mismatch.
bool match_uri_template(const std::string &uri_template, const std::string &uri,
                        std::map<std::string, std::string> &placeholders) {
    placeholders.clear();
    std::size_t i = 0; // position in uri
    std::size_t j = 0; // position in uri_template
    for (;;) {
        if (j >= uri_template.size()) {
            return i >= uri.size();
        }
        // The URI ended with template text left over. This also covers a placeholder at the very
        // end, which therefore needs at least one character: "a/{x}" does not match "a/".
        if (i >= uri.size()) {
            return false;
        }
        if (uri_template[j] == '{') {
            const std::size_t close = uri_template.find('}', j + 1);
            if (close == std::string::npos) {
                return false;
            }
            const std::string name = uri_template.substr(j + 1, close - j - 1);
            const std::size_t k = close + 1;
            // A placeholder that closes the template takes the whole rest of the URI, slashes
            // included.
            std::size_t end = uri.size();
            if (k < uri_template.size()) {
                end = uri.find(uri_template[k], i);
                if (end == std::string::npos) {
                    return false;
                }
            }
            placeholders[name] = uri.substr(i, end - i);
            // The delimiter itself is not consumed; the next round compares it as an ordinary
            // literal.
            i = end;
            j = k;
            continue;
        }
        if (uri[i] != uri_template[j]) {
            return false;
        }
        ++i;
        ++j;
    }
}

} // namespace mcp
