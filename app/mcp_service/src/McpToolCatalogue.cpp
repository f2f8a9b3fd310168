// The core MCP tools: their definitions and schemas, the argument checks, and the handlers that turn a call into
// one workbench operation.
#include "zenk/orvel/mcp_service/McpService.hpp"
#include "zenk/orvel/services/AddressSpaceService.hpp"

#include <mcp/registry.hpp>
#include <mcp/server.hpp>

namespace zenk::orvel {

namespace {

using Json = McpService::Json;
using namespace mcp_contract;

// browse_node pages as the Browse operation does.
constexpr std::uint32_t maxBrowseOffset = static_cast<std::uint32_t>(AddressSpaceService::maxOffset);
// Both bounds are used twice, in the schema browse_node publishes and in the readIntegerArgument
// calls of its handler, so what a client is told and what is accepted move together.
constexpr std::uint32_t maxBrowseLimit = AddressSpaceService::maxPageSize;

// Starts from an explicit object and assigns key by key, so the result is an object whatever the
// values look like. A bare Json brace list is turned into an object or an array depending on the
// shape of its elements. If a key is given twice, the later value wins.
Json property(std::initializer_list<std::pair<const char *, Json>> members) {
    Json schema = Json::object();
    for (const auto &[key, value] : members) schema[key] = value;
    return schema;
}

// Gives the definition its name, text and input side only. It still has to go through finishTool,
// which supplies the output schema left null here and the bounds on strings.
mcp::tool readOnlyTool(const char *name, std::string description, Json properties, Json required) {
    mcp::tool definition;
    definition.name = name;
    definition.description = std::move(description);
    definition.input_schema = objectSchema(std::move(properties), std::move(required));
    definition.annotations = Json{{"readOnlyHint", true}};
    definition.output_schema = nullptr;
    return definition;
}

// The finishing steps every core tool shares: output schema, closed input schema, string and attribute bounds,
// examples.
void finishTool(mcp::tool &definition) {
    // Order matters in this function. General rules are applied first, then the exceptions of
    // single tools overwrite them, and the examples are added when the schema is otherwise
    // complete.
    definition.output_schema = toolOutputSchema(definition.name);
    Json &input = definition.input_schema;
    input["additionalProperties"] = false;
    // Tools without parameters may arrive with no properties member. Creating an empty object lets
    // the steps below iterate over it, and lets checkArguments find a list that permits no names.
    if (!input.contains("properties")) input["properties"] = Json::object();
    Json &properties = input["properties"];
    if (properties.contains("attributeId")) {
        Json &attribute = properties["attributeId"];
        // Replaces whatever type the tool's builder gave, so the schema states that an attribute
        // ID is a whole number with a fixed range and default.
        attribute["type"] = "integer";
        attribute["minimum"] = 1;
        attribute["maximum"] = maxAttributeId;
        attribute["default"] = defaultAttributeId;
    }
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        Json &schema = it.value();
        // A property without a type yields null here and is skipped, as are numbers, booleans and
        // arrays. Only the top level is visited: the fields inside a read_nodes entry are not
        // reached, which is why that entry states its own bounds.
        if (schema.value("type", Json()) != "string") continue;
        // A limit the tool set itself is kept, such as the 1024 of resolve_node's path, while
        // minLength is overwritten for every string property.
        if (!schema.contains("maxLength")) schema["maxLength"] = maxStringArgumentBytes;
        schema["minLength"] = 1;
    }
    if (definition.name == "write_node") {
        // Must follow the loop above, which has just set minLength to 1. With 0, an empty
        // valueJson fits the schema, and it is the write_node handler that refuses it, with a
        // message showing what a value looks like.
        properties["valueJson"]["maxLength"] = maxValueJsonBytes;
        properties["valueJson"]["minLength"] = 0;
    }
    if (definition.name == "call_method") {
        Json &arguments = properties["inputArguments"];
        // The loop above skipped this property because it is an array, so its item count and the
        // length of each item are bounded here, with the same two constants the call_method
        // handler checks.
        arguments["maxItems"] = maxMethodArguments;
        arguments["default"] = Json::array();
        arguments["items"]["maxLength"] = maxValueJsonBytes;
    }
    describeToolWithExamples(definition);
}

// Refuses anything but an object whose members the tool's schema lists.
void checkArguments(const Json &arguments, const Json &schema) {
    // Only the names are checked here. An empty object passes, and a missing or wrongly typed
    // argument is left to the handler that reads it. If the schema has no properties object,
    // nothing counts as listed and the first member is refused.
    if (!arguments.is_object()) throw std::invalid_argument("Expected arguments object");
    const auto properties = schema.find("properties");
    const bool listed = properties != schema.end() && properties->is_object();
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (!listed || !properties->contains(it.key())) {
            throw std::invalid_argument("Unknown argument: " + it.key());
        }
    }
}

// Every request sent through runTool names its operation under this key. The handlers add their
// fields to the returned object and serialise it with compact.
Json withOperation(const char *operation) {
    Json request = Json::object();
    request["operation"] = operation;
    return request;
}

// Shared by read_node and read_nodes, so a single read and a batch entry send the same request for
// the same node and attribute.
Json readOperation(const std::string &nodeId, std::uint32_t attributeId) {
    Json request = withOperation("ReadTypedValue");
    request["nodeId"] = nodeId;
    request["attributeId"] = attributeId;
    return request;
}

// Maps the names in the schema to the numeric BrowseDirection values of OPC UA: 0 forward, 1
// inverse, 2 both. An absent argument means forward. The match is case-sensitive, so "forward" is
// refused, and a non-string such as 1 falls through to the same error.
std::int32_t browseDirection(const Json &arguments) {
    const auto given = arguments.find("direction");
    if (given == arguments.end()) return 0;
    if (given->is_string()) {
        const std::string &direction = given->get_ref<const std::string &>();
        if (direction == "Forward") return 0;
        if (direction == "Inverse") return 1;
        if (direction == "Both") return 2;
    }
    // The replace handler matters because the default one throws on invalid UTF-8, and the caller
    // would then see a serialisation error instead of this one. The echoed value is cut to 40
    // bytes so that a huge argument cannot fill the message.
    throw std::invalid_argument("direction must be \"Forward\", \"Inverse\" or \"Both\", not " +
                                given->dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 40));
}

// No conversion is attempted: 1, "true" and an explicit null are all refused. Only a member that
// is absent gives the default.
bool booleanArgument(const Json &arguments, const char *name, bool defaultValue) {
    const auto given = arguments.find(name);
    if (given == arguments.end()) return defaultValue;
    if (!given->is_boolean()) {
        throw std::invalid_argument(std::string(name) + " must be true or false (a JSON boolean), not " +
                                    given->dump(-1, ' ', false, Json::error_handler_t::replace).substr(0, 40));
    }
    return given->get<bool>();
}

} // namespace

// Turns the outcome of a call into result content, so a failure reaches the client as a tool error
// and not as an exception in the server. The body is run inside the try, which means that argument
// checks, parsing and the operation itself are all covered when they are placed in it. ToolError
// is caught first so that its own overload of toolErrorContent is chosen.
template <typename Body>
Json McpService::invokeTool(const std::string &toolName, const Json &arguments, Body &&body) {
    try {
        return toolResultContent(body(), false);
    } catch (const ToolError &error) {
        return toolErrorContent(error, toolName, arguments);
    } catch (const std::exception &error) {
        return toolErrorContent(error, toolName, arguments);
    }
}

// Performs one read of a batch and throws on failure. The caller wraps it in invokeTool to keep
// that failure inside its entry. Errors are reported under the name read_nodes, the tool the
// client really called.
ToolValue McpService::readNodesEntry(const Json &entry) {
    const std::string nodeId = readNodeIdArgument(entry, "nodeId");
    const std::uint32_t attributeId = readAttributeId(entry);
    return runTool(compact(readOperation(nodeId, attributeId)), "read_nodes", nodeId, {});
}

// Works in two passes. The first checks the fields of every entry and throws, so a malformed batch
// fails as a whole before any read is sent: if the third of three entries has an extra field "x",
// none of them is read. The second pass runs the reads in order and records each failure in its
// own entry.
Json McpService::readNodesTool(const Json &arguments) {
    const auto nodes = arguments.find("nodes");
    // The order of these tests matters: size() of a JSON string or number is 1, so the count means
    // something only once the value is known to be an array. An empty array is refused too.
    if (nodes == arguments.end() || !nodes->is_array() || nodes->empty() || nodes->size() > maxReadEntries) {
        throw std::invalid_argument("nodes must contain 1\u201364 reads");
    }
    for (const Json &entry : *nodes) {
        // Both readers are called here only for the exceptions they throw. Their results are
        // dropped and the values are read again in the second pass.
        readStringArgument(entry, "nodeId");
        readAttributeId(entry);
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            if (it.key() != "nodeId" && it.key() != "attributeId") {
                throw std::invalid_argument("Unknown read field: " + it.key());
            }
        }
    }
    Json results = Json::array();
    for (const Json &entry : *nodes) {
        // This nested invokeTool returns error content where the read would have thrown, so the
        // loop goes on with the next entry.
        Json content = invokeTool("read_nodes", entry, [&] { return readNodesEntry(entry); });
        const bool isError = content.at("isError").get<bool>();
        Json item = Json::object();
        // Each item repeats the node and the attribute, with the default filled in when the client
        // left it out. Together with the kept order, this lets a client match results to reads
        // even when the same node is listed twice.
        item["nodeId"] = entry.at("nodeId");
        item["attributeId"] = readAttributeId(entry);
        item["isError"] = isError;
        if (isError) {
            // An item carries either error or result, never both. Moving is fine because content
            // belongs to this round of the loop and isError has already been copied out of it.
            item["error"] = std::move(content.at("structuredContent").at("error"));
        } else {
            item["result"] = std::move(content.at("structuredContent"));
        }
        results.push_back(std::move(item));
    }
    // The batch returns normally even if every entry failed, so a client has to look at isError in
    // each item.
    return Json{{"results", std::move(results)}};
}

// The set of tools is decided when this runs, from the modes of the three access rules. Browsing,
// writing and method tools are left out when their rule denies everything, while the policy,
// connection and read tools are registered in every case. The handlers capture this, so the
// service must outlive every call the server makes to them.
void McpService::registerTools(mcp::server &server) {
    const bool readAllowed = readRule_.mode != McpAccessMode::deny;
    server.set_instructions(instructionsText(readAllowed));
    // Clients require a capabilities object in "initialize"; the library's default is null.
    server.set_capabilities(Json{{"tools", Json::object()}});

    using Handler = std::function<ToolValue(const Json &)>;
    // Finishes the definition before taking a copy of its input schema, because checkArguments
    // needs the final properties object. Registering a tool past this helper would skip both the
    // shared bounds and the check for unknown arguments.
    const auto add = [this, &server](mcp::tool definition, Handler body) {
        finishTool(definition);
        // The server copies a tool's function for every call: the schema and body are shared, not copied.
        const auto schema = std::make_shared<const Json>(definition.input_schema);
        const auto shared = std::make_shared<const Handler>(std::move(body));
        server.register_tool(
            definition, [this, name = definition.name, schema, shared](const Json &arguments, const std::string &) {
                // The argument check sits inside the body, so an unknown argument becomes error
                // content like any other failure, and the handler is not run.
                return invokeTool(name, arguments, [&] {
                    checkArguments(arguments, *schema);
                    return (*shared)(arguments);
                });
            });
    };

    // The policy comes as JSON text and is parsed back so that it is returned as structured data.
    // The handler does not go through runTool.
    add(mcp::tool_builder("get_access_policy")
            .set_description("Get the effective MCP read, write, and method access rules and whitelist roots. Each "
                             "rule contains mode and nodes with recursive flags. Does not contact the OPC UA server "
                             "and remains available during connection loss. OPC UA user permissions may further "
                             "restrict access. Reading NamespaceArray Value (i=2255) is always permitted by MCP as "
                             "connection metadata.")
            .set_annotations(Json{{"readOnlyHint", true}})
            .build(),
        [this](const Json &) { return Json::parse(getAccessPolicy()); });

    add(mcp::tool_builder("get_connection_info")
            .set_description(
                "Inspect the application's current OPC UA connection without contacting the server. Returns state, "
                "configured endpoint/security/identity settings, actual endpointUrl, lastStatus, SecureChannel "
                "details, public server-certificate metadata, and session details. Available regardless of MCP node "
                "access rules, including during automatic reconnection. Active fields are null when their "
                "channel/session is not active; configured settings are not proof of a live connection. Durations "
                "use milliseconds; timestamps are UTC ISO 8601. tokenId identifies a SecureChannel security token; it "
                "is not a credential. Excludes authentication tokens, passwords, raw nonces and private keys. Use "
                "read_node on NamespaceArray Value (i=2255) for namespaces and get_access_policy for access rules.")
            .set_annotations(Json{{"readOnlyHint", true}})
            .build(),
        [this](const Json &) {
            // The tool takes no arguments, so its request is a fixed text. It still goes through
            // runTool like the other operations.
            return runTool(R"({"operation":"GetConnectionInfo"})", "get_connection_info", "", {});
        });

    // Covers browse_node and resolve_node only. The two read tools are registered below, outside
    // this condition, because the NamespaceArray value stays readable when reads are otherwise
    // denied.
    if (readAllowed) {
        Json browseProperties = Json::object();
        browseProperties["nodeId"] = property({{"type", "string"}, {"description", "NodeId to browse, e.g. i=85"}});
        // The defaults in these schemas only inform the client. The handler below states them
        // again when it reads the arguments (offset 0, limit 100, mask 0, forward, subtypes
        // included), so a change has to be made in both places.
        browseProperties["offset"] =
            property({{"type", "integer"}, {"minimum", 0}, {"maximum", maxBrowseOffset}, {"default", 0}});
        browseProperties["limit"] =
            property({{"type", "integer"}, {"minimum", 1}, {"maximum", maxBrowseLimit}, {"default", 100}});
        browseProperties["direction"] = property(
            {{"type", "string"}, {"enum", Json::array({"Forward", "Inverse", "Both"})}, {"default", "Forward"}});
        browseProperties["referenceTypeId"] = property(
            {{"type", "string"},
             {"description", "Reference type NodeId; omitted means all. i=33 selects HierarchicalReferences."}});
        browseProperties["includeSubtypes"] = property({{"type", "boolean"}, {"default", true}});
        browseProperties["nodeClassMask"] =
            property({{"type", "integer"},
                      {"minimum", 0},
                      {"maximum", 255},
                      {"default", 0},
                      {"description", "Bitmask: Object=1, Variable=2, Method=4, ObjectType=8, VariableType=16, "
                                      "ReferenceType=32, DataType=64, View=128. Zero selects all."}});
        add(readOnlyTool("browse_node",
                         std::string("Browse one node's references, one bounded page at a time. Start at Objects "
                                     "(i=85) or an allowed root. Follow local references[].nodeId; preserve the owning "
                                     "object ID when selecting a Method. Repeat with nextOffset and identical filters "
                                     "until null; offsets end at ") +
                             std::to_string(maxBrowseOffset) +
                             ", where a notice says how to narrow a larger node. Pages show a live address space, "
                             "not a snapshot; deduplicate references by target and reference identity, and restart "
                             "if references change. Not recursive. Filters apply before pagination.",
                         std::move(browseProperties), Json::array({"nodeId"})),
            [this](const Json &arguments) {
                // All arguments are read and checked before the request is built, so a bad one
                // throws without anything being sent.
                const std::string nodeId = readNodeIdArgument(arguments, "nodeId");
                const std::int32_t offset = readIntegerArgument(arguments, "offset", 0, 0, maxBrowseOffset);
                const std::int32_t limit = readIntegerArgument(arguments, "limit", 100, 1, maxBrowseLimit);
                const std::int32_t nodeClassMask = readIntegerArgument(arguments, "nodeClassMask", 0, 0, 255);
                const std::int32_t direction = browseDirection(arguments);
                const bool includeSubtypes = booleanArgument(arguments, "includeSubtypes", true);
                Json node = Json::object();
                node["nodeId"] = nodeId;
                node["browseDirection"] = direction;
                node["includeSubtypes"] = includeSubtypes;
                node["nodeClassMask"] = nodeClassMask;
                // The field is added only when the client gave it, since leaving it out is what
                // selects all reference types.
                if (arguments.contains("referenceTypeId")) {
                    node["referenceTypeId"] = readNodeIdArgument(arguments, "referenceTypeId");
                }
                Json request = withOperation("Browse");
                request["view"] = Json::object();
                // Zero is the OPC UA way of setting no limit per node. The size of a page is
                // governed by pageSize and offset instead.
                request["requestedMaxReferencesPerNode"] = 0;
                request["pageSize"] = limit;
                request["offset"] = offset;
                request["nodeToBrowse"] = std::move(node);
                ToolValue page = runTool(compact(request), "browse_node", nodeId, {});
                // An offset past the one taken is never handed out: the last page says what there is instead.
                const auto next = page.value.find("nextOffset");
                // Returns the page untouched if there is no further page (nextOffset is null or
                // absent) or if the next offset can still be requested. The limit itself is
                // accepted, as it is in the argument check. With a limit of 10000, a nextOffset of
                // 10000 is passed on, while 10100 is replaced by null and a notice.
                if (next == page.value.end() || !next->is_number_integer() ||
                    next->get<std::int64_t>() <= static_cast<std::int64_t>(maxBrowseOffset))
                    return page;
                // Must be taken before the next statement, which overwrites the very element that
                // next points to.
                const std::string count = std::to_string(next->get<std::int64_t>());
                *next = nullptr;
                page.value["notice"] = "this node has more than " + count +
                                       " references under these filters, and browse_node pages "
                                       "only to offset " +
                                       std::to_string(maxBrowseOffset) +
                                       ": narrow the browse with referenceTypeId "
                                       "or nodeClassMask, or find a child by its browse path with resolve_node";
                // Builds a new result from the edited JSON alone. Anything else that page held is
                // not carried over, so it cannot disagree with the changed value.
                return ToolValue(std::move(page.value));
            });

        add(readOnlyTool(
                "resolve_node",
                "Resolve an OPC UA browse path to permitted local NodeIds without reading values. /2:Plant/2:Motor "
                "starts at Objects; i=85/2:Plant chooses an explicit starting node. Segments use namespace-qualified "
                "BrowseNames, not display names. Use browsePathElement returned by browse_node for escaping. Returns "
                "all permitted local targets and ambiguous=true if more than one; never silently picks a target. Only "
                "this tool accepts node browse paths. Use the chosen NodeId, not the path, with other tools.",
                Json{{"path", property({{"type", "string"},
                                        {"minLength", 1},
                                        {"maxLength", 1024},
                                        {"examples", Json::array({"/2:Plant/2:Motor", "i=85/2:Plant"})}})}},
                Json::array({"path"})),
            [this](const Json &arguments) {
                std::string path = readStringArgument(arguments, "path");
                // One leading slash is dropped: "/2:Plant/2:Motor" is sent as "2:Plant/2:Motor",
                // and "i=85/2:Plant" is sent unchanged.
                if (path.front() == '/') path.erase(0, 1);
                Json request = withOperation("ResolveBrowsePath");
                request["path"] = path;
                // The target nodes are not known until the path has been resolved, so there is no
                // NodeId to pass along with the request.
                return runTool(compact(request), "resolve_node", "", {});
            });
    }

    // These bounds are written out because finishTool does not look inside array items. A change
    // to the range or default of attributeId has to be repeated here.
    Json readEntry = objectSchema(
        Json{{"nodeId", property({{"type", "string"}, {"minLength", 1}, {"maxLength", 1024}})},
             {"attributeId", property({{"type", "integer"}, {"minimum", 1}, {"maximum", 27}, {"default", 13}})}},
        Json::array({"nodeId"}));
    // finishTool closes only the outer object. Closing the entry as well makes the schema agree
    // with readNodesTool, which refuses any field but these two.
    readEntry["additionalProperties"] = false;
    Json nodes = arraySchema(std::move(readEntry));
    nodes["minItems"] = 1;
    nodes["maxItems"] = maxReadEntries;
    nodes["description"] = "Ordered node/attribute reads; duplicate entries are preserved.";
    add(readOnlyTool("read_nodes",
                     "Read 1\u201364 node attributes in one tool call, preserving order and reporting each result or "
                     "error independently. Not an atomic snapshot. Same typed result as read_node; defaults to Value "
                     "(13). Each entry is checked against MCP read permissions; NamespaceArray Value remains allowed. "
                     "Use for comparing machine states. A successful batch may contain individual failures: inspect "
                     "every isError.",
                     Json{{"nodes", std::move(nodes)}}, Json::array({"nodes"})),
        [this](const Json &arguments) { return readNodesTool(arguments); });

    add(mcp::tool_builder("read_node")
            .set_description(
                "Read one attribute of a node in the connected OPC UA server. Returns structuredContent "
                "with valueJson (a JSON-encoded string), dataTypeId, runtimeDataTypeId, schemas, writable, "
                "and constraint. Read before writing so the original type and value representation are "
                "available. NamespaceArray Value (i=2255) can be read even when other reads are "
                "restricted.")
            .add_string_parameter("nodeId", "OPC UA NodeId, e.g. i=2258 or ns=2;s=Pump1", true)
            .add_number_parameter("attributeId", "OPC UA attribute ID (integer 1-27); defaults to Value (13)", false)
            .set_annotations(Json{{"readOnlyHint", true}})
            .build(),
        [this](const Json &arguments) {
            const std::string nodeId = readNodeIdArgument(arguments, "nodeId");
            const std::uint32_t attributeId = readAttributeId(arguments);
            return runTool(compact(readOperation(nodeId, attributeId)), "read_node", nodeId, {});
        });

    // With a denying rule the tool is not registered at all, so a client does not see it in the
    // list.
    if (writeRule_.mode != McpAccessMode::deny) {
        add(mcp::tool_builder("write_node")
                .set_description(
                    "Write one OPC UA node attribute. First use read_node for the same node and "
                    "attribute. Check writable first. Keep its dataTypeId as the schema guard, and edit its "
                    "valueJson using the returned schemas and constraint. The valueJson argument is a "
                    "string containing reversible OPC UA JSON, e.g. {\"UaType\":12,\"Value\":\"Ready\"}.")
                .add_string_parameter("nodeId", "OPC UA NodeId, e.g. ns=2;s=Pump1", true)
                .add_string_parameter("dataTypeId", "dataTypeId from read_node for this attribute", true)
                .add_string_parameter("valueJson", "String containing reversible OPC UA JSON, not a nested JSON object",
                                      true)
                .add_number_parameter("attributeId", "OPC UA attribute ID (integer 1-27); defaults to Value (13)",
                                      false)
                .set_annotations(Json{{"readOnlyHint", false}, {"destructiveHint", true}})
                .build(),
            [this](const Json &arguments) {
                const std::string nodeId = readNodeIdArgument(arguments, "nodeId");
                const std::string dataTypeId = readNodeIdArgument(arguments, "dataTypeId");
                const auto value = arguments.find("valueJson");
                // The checks on valueJson run from cheap to costly: type, size, emptiness, and
                // only then its content. The type has to come first because get_ref throws an
                // unspecific error for anything but a string.
                if (value == arguments.end() || !value->is_string()) {
                    throw std::invalid_argument("valueJson must be a string");
                }
                if (value->get_ref<const std::string &>().size() > maxValueJsonBytes) {
                    throw std::invalid_argument("valueJson is too large");
                }
                if (value->get_ref<const std::string &>().empty()) {
                    throw std::invalid_argument(
                        "valueJson is empty; give the value as reversible OPC UA JSON such as "
                        "{\"UaType\":11,\"Value\":42}, of the type and rank read_node returned");
                }
                // Read before the value is checked, because the attribute decides which form the
                // JSON must have.
                const std::uint32_t attributeId = readAttributeId(arguments);
                // The Value attribute takes a DataValue; the others take a Variant.
                checkValueJson(value->get_ref<const std::string &>(), "valueJson",
                               attributeId == defaultAttributeId ? ValueJsonForm::dataValue : ValueJsonForm::variant);
                // Compares the value with the dataTypeId the caller supplied, so a mismatch is
                // reported before any write request is sent.
                checkValueMatchesDataType(value->get_ref<const std::string &>(), "valueJson", dataTypeId);
                Json request = withOperation("WriteTypedValue");
                request["nodeId"] = nodeId;
                request["attributeId"] = attributeId;
                request["dataTypeId"] = dataTypeId;
                // The value stays a string inside the request, so its quotes are escaped when the
                // request is serialised: {"UaType":11,"Value":42} travels as JSON text within
                // JSON, not as a nested object.
                request["valueJson"] = *value;
                return runTool(compact(request), "write_node", nodeId, {});
            });
    }

    // The signature tool depends on the methods rule and not on the read rule, so it is present
    // exactly when call_method is.
    if (methodsRule_.mode != McpAccessMode::deny) {
        add(mcp::tool_builder("read_method_signature")
                .set_description("Inspect an OPC UA method before calling it. Returns structuredContent with ordered "
                                 "inputArguments and outputArguments, each with datatype and value constraints, plus "
                                 "schemas needed to encode typed arguments. Access is checked against the method "
                                 "NodeId.")
                .add_string_parameter("methodId",
                                      "Method NodeId from browse_node; retain the source object as objectId for "
                                      "call_method",
                                      true)
                .set_annotations(Json{{"readOnlyHint", true}})
                .build(),
            [this](const Json &arguments) {
                const std::string methodId = readNodeIdArgument(arguments, "methodId");
                Json request = withOperation("ReadMethodSignature");
                request["methodId"] = methodId;
                return runTool(compact(request), "read_method_signature", methodId, {});
            });

        add(mcp::tool_builder("call_method")
                .set_description("Call a method on its parent object in the connected OPC UA server. Use "
                                 "read_method_signature first to obtain ordered input constraints. Each inputArguments "
                                 "item is a string containing a reversible OPC UA Variant such as "
                                 "{\"UaType\":11,\"Value\":42}; use [] for no inputs. Returns structuredContent with "
                                 "statusCode, inputArgumentResults, and typed outputArguments. The methods policy "
                                 "checks both objectId and methodId: a call needs both allowed, and a denial names "
                                 "the one refused.")
                .add_string_parameter("objectId",
                                      "NodeId of the owning object whose forward HasComponent reference led to this "
                                      "method; not the Method NodeId. The methods policy must allow it too.",
                                      true)
                .add_string_parameter("methodId", "Method NodeId; the methods policy checks it and objectId", true)
                .add_array_parameter("inputArguments", "Ordered strings of reversible OPC UA Variant JSON", "string",
                                     false)
                .set_annotations(Json{{"readOnlyHint", false}, {"destructiveHint", true}})
                .build(),
            [this](const Json &arguments) {
                const std::string objectId = readNodeIdArgument(arguments, "objectId");
                const std::string methodId = readNodeIdArgument(arguments, "methodId");
                // Leaving the argument out means no inputs. An explicit null is not the same: it
                // is not an array and is refused below.
                Json inputs = arguments.contains("inputArguments") ? arguments.at("inputArguments") : Json::array();
                if (!inputs.is_array() || inputs.size() > maxMethodArguments) {
                    throw std::invalid_argument("inputArguments must be an array of at most 64 strings");
                }
                for (std::size_t i = 0; i < inputs.size(); ++i) {
                    const Json &item = inputs[i];
                    if (!item.is_string() || item.get_ref<const std::string &>().size() > maxValueJsonBytes) {
                        throw std::invalid_argument("Invalid method argument");
                    }
                    // Names the item by its zero-based index, so an error in the third one points
                    // to inputArguments[2]. The string is kept in a variable because
                    // checkValueJson receives a pointer into it.
                    const std::string field = "inputArguments[" + std::to_string(i) + "]";
                    // Inputs are plain Variants, unlike a write to the Value attribute. This looks
                    // at each item alone and does not compare the inputs with the method's
                    // signature.
                    checkValueJson(item.get_ref<const std::string &>(), field.c_str(), ValueJsonForm::variant);
                }
                Json request = withOperation("CallTyped");
                request["objectId"] = objectId;
                request["methodId"] = methodId;
                request["inputArguments"] = std::move(inputs);
                // The method is passed as the main node and its owner as the last argument, which
                // the other handlers here leave empty. Both IDs are needed because the methods
                // policy covers both.
                return runTool(compact(request), "call_method", methodId, objectId);
            });
    }
    // Monitoring is optional and adds its tools straight to the server, not through the add helper
    // above. It is given readAllowed so that it can take the read rule into account.
    if (monitoring_) monitoring_->registerTools(server, readAllowed);
}

} // namespace zenk::orvel
