// MCP monitoring: monitor settings and their operations, the tool definitions, and the manager behind a running
// service (stand-in UI thread answering the subscription operations): monitors, the log and its batches, sample
// delivery with gaps, removal, limits, idle expiry, closed sessions, connection loss and the event source check.
#include "McpServiceHarness.hpp"

#include "zenk/orvel/mcp_service/McpMonitoringManager.hpp"
#include "zenk/orvel/mcp_service/MonitorSettings.hpp"

#include <mcp/registry.hpp>
#include <mcp/server.hpp>

#include <atomic>
#include <optional>
#include <regex>

namespace {

using namespace mcp_service_test;
using zenk::orvel::McpAccessMode;
using zenk::orvel::McpAccessPolicy;
using zenk::orvel::McpMonitor;
using zenk::orvel::McpMonitoringManager;
using zenk::orvel::McpServiceLimits;
using zenk::orvel::MonitorSettings;

// Monitors get their handles in order of creation, counted up from the subscription's own handle.
// The first monitor of a service is firstHandle and the second firstHandle + 1, and the tests
// deliver samples by these numbers.
constexpr std::uint64_t firstHandle = MonitorSettings::subscriptionHandle + 1;

// Returns the message of the refusal, or an empty string when the arguments are accepted. Only
// std::invalid_argument is caught, so a different exception type fails the test instead of passing
// as a refusal.
std::string parseError(const Json &arguments, bool events) {
    try {
        MonitorSettings::parse(arguments, events);
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "";
}

TEST(MonitorSettings, ParseFillsDefaultsAndRefusesBadValues) {
    // The condition "(ISNULL /A)" is 11 bytes long, so the spaces bring the text to exactly 65536
    // bytes, the largest accepted. One more space, added in the table below, makes 65537 and is
    // refused before the text is parsed as a condition.
    const std::string where65536 = "(ISNULL /A)" + std::string(65536 - 11, ' ');
    // The parser adds /EventId to a selection that lacks it. 63 fields plus /EventId make 64 and
    // are accepted; 64 fields without it would make 65 and are refused as too many.
    Json fields63 = Json::array();
    for (int i = 0; i < 63; ++i) fields63.push_back("/F" + std::to_string(i));
    Json fields64 = fields63;
    fields64.push_back("/F63");
    struct Case {
        Json arguments;
        bool events;
        std::string error; // "" when accepted
    };
    // Limits are tested on both sides, such as a queueSize of 1000 and 1001 or an attributeId of
    // 27 and 28. Long values are cut in the message: of the 1025 characters of the nodeId, 39 are
    // quoted, followed by three dots. With two unknown settings given, only the first is named.
    const Case cases[] = {
        {Json{{"nodeId", "ns=2;s=M"}}, false, ""},
        {Json::object(), false, "Invalid nodeId: takes a string of 1 to 1024 bytes; missing"},
        {Json{{"nodeId", ""}}, false, "Invalid nodeId: takes a string of 1 to 1024 bytes; given a string (\"\")"},
        {Json{{"nodeId", 5}}, false, "Invalid nodeId: takes a string of 1 to 1024 bytes; given a number (5)"},
        {Json{{"nodeId", std::string(1025, 'x')}}, false,
         "Invalid nodeId: takes a string of 1 to 1024 bytes; given a string (\"" + std::string(39, 'x') + "...)"},
        {Json{{"nodeId", "x"}, {"where", ""}, {"foo", 1}}, false, "Unknown setting: where"},
        {Json{{"nodeId", "x"}, {"queueSize", 1000}}, false, ""},
        {Json{{"nodeId", "x"}, {"queueSize", 0}}, false,
         "Invalid queueSize: takes an integer from 1 to 1000; given a number (0)"},
        {Json{{"nodeId", "x"}, {"queueSize", 1001}}, false,
         "Invalid queueSize: takes an integer from 1 to 1000; given a number (1001)"},
        {Json{{"nodeId", "x"}, {"queueSize", 5.0}}, false,
         "Invalid queueSize: takes an integer from 1 to 1000; given a number with a fraction (5.0)"},
        {Json{{"nodeId", "x"}, {"discardOldest", 1}}, false,
         "Invalid discardOldest: takes true or false; given a number (1)"},
        {Json{{"nodeId", "x"}, {"monitoringMode", "reporting"}}, false,
         "Invalid monitoringMode: takes one of \"Reporting\", \"Disabled\"; given a string (\"reporting\")"},
        {Json{{"nodeId", "x"}, {"samplingIntervalMs", 2.5}}, false, ""},
        {Json{{"nodeId", "x"}, {"samplingIntervalMs", 1e12}}, false, ""},
        {Json{{"nodeId", "x"}, {"samplingIntervalMs", -1}}, false,
         "Invalid samplingIntervalMs: takes a number from 0 to 1000000000000; given a number (-1)"},
        {Json{{"nodeId", "x"}, {"attributeId", 27}}, false, ""},
        {Json{{"nodeId", "x"}, {"attributeId", 28}}, false,
         "Invalid attributeId: takes an integer from 1 to 27; given a number (28)"},
        {Json{{"nodeId", "x"}, {"attributeId", 5}, {"dataChangeFilter", Json::object()}}, false,
         "DataChangeFilter requires Value attribute"},
        {Json{{"nodeId", "x"}, {"dataChangeFilter", nullptr}}, false, "Invalid DataChangeFilter"},
        {Json{{"nodeId", "x"}, {"dataChangeFilter", Json{{"trigger", "Status"}}}}, false, "Unsupported filter trigger"},
        {Json{{"nodeId", "x"}, {"dataChangeFilter", Json{{"foo", 1}}}}, false, "Unknown filter field"},
        {Json{{"nodeId", "x"}, {"dataChangeFilter", Json{{"deadbandType", "Percent"}, {"deadbandValue", 100}}}}, false,
         ""},
        {Json{{"nodeId", "x"}, {"dataChangeFilter", Json{{"deadbandType", "Percent"}, {"deadbandValue", 100.5}}}},
         false, "Invalid deadbandValue: takes a number from 0 to 100; given a number with a fraction (100.5)"},
        {Json{{"nodeId", "x"}, {"dataChangeFilter", Json{{"deadbandType", "Absolute"}, {"deadbandValue", 1e6}}}}, false,
         ""},
        {Json{{"nodeId", "x"}, {"timestampsToReturn", "All"}}, false,
         "Invalid timestampsToReturn: takes one of \"Both\", \"Source\", \"Server\", \"Neither\"; given a string "
         "(\"All\")"},
        {Json{{"nodeId", "i=2253"}}, true, ""},
        {Json{{"nodeId", "i=2253"}, {"attributeId", 13}}, true, "Unknown setting: attributeId"},
        {Json{{"nodeId", "i=2253"}, {"where", where65536}}, true, ""},
        {Json{{"nodeId", "i=2253"}, {"where", where65536 + " "}}, true,
         "Invalid where: 65537 bytes, more than the 65536 taken"},
        // The where language: the comparison symbols with plain numbers, and the parser's message with its position.
        {Json{{"nodeId", "i=2253"}, {"where", "/Severity >= 500"}}, true, ""},
        {Json{{"nodeId", "i=2253"}, {"where", "/Severity != 100 AND (/Message LIKE {\"UaType\":12,\"Value\":\"P%\"})"}},
         true, ""},
        {Json{{"nodeId", "i=2253"}, {"where", "/Severity >= "}}, true,
         "Invalid where: position 13: expected an operand"},
        {Json{{"nodeId", "i=2253"}, {"where", "/Severity > 70000"}}, true,
         "Invalid where: position 12: a number compared with /Severity must be an integer from 0 to 65535"},
        {Json{{"nodeId", "i=2253"}, {"where", "/Severity"}}, true,
         "Invalid where: position 0: expected a condition (an operator with its operands)"},
        {Json{{"nodeId", "i=2253"}, {"where", "(/Severity BITWISEAND 4)"}}, true,
         "Invalid where: The top-level condition must return Boolean"},
        {Json{{"nodeId", "i=2253"}, {"selectFields", fields63}}, true, ""},
        {Json{{"nodeId", "i=2253"}, {"selectFields", fields64}}, true, "Too many event fields"},
        {Json{{"nodeId", "i=2253"}, {"selectFields", Json::array({""})}}, true,
         "Invalid selectFields[0]: takes a browse path of 1 to 1024 bytes such as \"/Severity\"; given a string "
         "(\"\")"},
        // A field written as a bare name, and an event type by name: each says what form it takes.
        {Json{{"nodeId", "i=2253"}, {"selectFields", Json::array({"/Message", "Severity"})}}, true,
         "Invalid selectFields[1]: \"Severity\" is no browse path; write \"/Severity\" (each BrowseName after a slash, "
         "as in /Severity or /EventType)"},
        {Json{{"nodeId", "i=2253"}, {"eventTypeId", "BaseEventType"}}, true,
         "Invalid eventTypeId: takes the event type's NodeId, e.g. i=2041 for BaseEventType; given a string "
         "(\"BaseEventType\")"},
        {Json{{"nodeId", "i=2253"}, {"selectFields", "/Message"}}, true,
         "Invalid selectFields: takes an array of browse paths such as [\"/Severity\"]; given a string (\"/Message\")"},
        {Json{{"nodeId", "i=2253"}, {"minimumSeverity", 1001}}, true,
         "Invalid minimumSeverity: takes an integer from 0 to 1000; given a number (1001)"},
    };
    // The full message is compared, so rewording a refusal in the parser means changing this table
    // with it.
    for (const Case &c : cases) EXPECT_EQ(parseError(c.arguments, c.events), c.error) << c.arguments.dump();

    // The dumped text is compared, which checks the order of the members as well as the defaults
    // filled in.
    EXPECT_EQ(MonitorSettings::parse(Json{{"nodeId", "ns=2;s=Motor.Speed"}}, false).dump(),
              R"({"nodeId":"ns=2;s=Motor.Speed","queueSize":1,"discardOldest":true,"monitoringMode":"Reporting",)"
              R"("attributeId":13,"samplingIntervalMs":250,"timestampsToReturn":"Both","dataChangeFilter":)"
              R"({"trigger":"StatusValue","deadbandType":"None","deadbandValue":0}})");
    // The data change filter belongs to the Value attribute, 13, which is the default. For another
    // attribute no default filter is filled in, in line with the refusal of an explicit one above.
    EXPECT_FALSE(MonitorSettings::parse(Json{{"nodeId", "x"}, {"attributeId", 3}}, false).contains("dataChangeFilter"));
    EXPECT_EQ(MonitorSettings::parse(Json{{"nodeId", "i=2253"}}, true).dump(),
              R"({"nodeId":"i=2253","queueSize":100,"discardOldest":true,"monitoringMode":"Reporting",)"
              R"("eventTypeId":"i=2041","minimumSeverity":0,"where":"","selectFields":)"
              R"(["/EventId","/EventType","/SourceNode","/Time","/Message","/Severity"]})");
    // The added /EventId goes to the end, so the agent's own fields keep their positions; event
    // samples carry their values in that same order.
    EXPECT_EQ(MonitorSettings::parse(Json{{"nodeId", "i=2253"}, {"selectFields", Json::array({"/Message"})}}, true)
                  .at("selectFields")
                  .dump(),
              R"(["/Message","/EventId"])");
}

// Follows one monitor's settings through their life: changes checked against the current settings,
// translation into the operations sent to the session, and the server's revisions written back.
TEST(MonitorSettings, ChangesAndOperations) {
    McpMonitor attribute;
    attribute.clientHandle = firstHandle;
    // The deadband is set to something other than the default so that a later partial change of
    // the filter can show what it keeps.
    attribute.settings = MonitorSettings::parse(
        Json{{"nodeId", "ns=2;s=M"}, {"dataChangeFilter", Json{{"deadbandType", "Absolute"}, {"deadbandValue", 1}}}},
        false);
    struct Case {
        Json changes;
        std::string error;
        // The expected kind is compared only for accepted changes; in the refused cases the 0 just
        // fills the place, since validateChanges() throws before returning.
        int kind;
    };
    const Case cases[] = {
        {Json::object(), "Expected nonempty changes", 0},
        {Json::array(), "Expected nonempty changes", 0},
        {Json{{"kind", "events"}}, "Monitor identity is immutable", 0},
        {Json{{"nodeId", "x"}}, "Monitor identity is immutable", 0},
        {Json{{"monitoringMode", "Disabled"}, {"queueSize", 5}}, "Change mode separately from parameters", 0},
        {Json{{"where", "x"}}, "Unknown setting: where", 0},
        {Json{{"queueSize", 0}}, "Invalid queueSize: takes an integer from 1 to 1000; given a number (0)", 0},
        {Json{{"monitoringMode", "Disabled"}}, "", MonitorSettings::mode},
        {Json{{"dataChangeFilter", Json{{"deadbandValue", 2}}}}, "", MonitorSettings::modify},
    };
    for (const Case &c : cases) {
        // validateChanges() writes accepted changes into the monitor it is given, so each case
        // works on a copy and leaves the original for the next.
        McpMonitor copy = attribute;
        try {
            EXPECT_EQ(MonitorSettings::validateChanges(copy, c.changes), c.kind) << c.changes.dump();
            EXPECT_EQ(c.error, "") << c.changes.dump();
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(e.what(), c.error) << c.changes.dump();
            EXPECT_EQ(copy.settings, attribute.settings); // unchanged on failure
        }
        // A filter change is merged into the filter in force: only deadbandValue was given, so it
        // goes from 1 to 2 while the deadband type stays Absolute and the trigger StatusValue.
        // Replacing the whole filter would have reset the type to None.
        if (c.kind == MonitorSettings::modify) {
            EXPECT_EQ(copy.settings["dataChangeFilter"].dump(),
                      R"({"trigger":"StatusValue","deadbandType":"Absolute","deadbandValue":2})");
        }
        // A mode change has an operation of its own that carries nothing but the two handles and
        // the mode, with Disabled sent as 0. This is why the mode cannot be changed together with
        // other parameters.
        if (c.kind == MonitorSettings::mode) {
            EXPECT_EQ(MonitorSettings::toOperations(copy, MonitorSettings::mode).dump(),
                      R"({"subscription":281474976710656,"monitoredItem":281474976710657,)"
                      R"("operation":"SetMonitoringMode","monitoringMode":0})");
        }
    }
    // The names in the settings become numbers in the operation: timestampsToReturn "Both" is sent
    // as 2, monitoringMode "Reporting" as 2 and deadbandType "Absolute" as 1. The two handles are
    // the subscription's and the monitor's, one apart.
    EXPECT_EQ(MonitorSettings::toOperations(attribute, MonitorSettings::create).dump(),
              R"({"subscription":281474976710656,"monitoredItem":281474976710657,"operation":"CreateMonitoredItems",)"
              R"("timestampsToReturn":2,"monitoringMode":2,"itemToMonitor":{"nodeId":"ns=2;s=M","attributeId":13},)"
              R"("requestedParameters":{"samplingInterval":250,"queueSize":1,"discardOldest":true,)"
              R"("filter":{"deadbandType":1,"deadbandValue":1}}})");
    // A modification addresses an existing item by its handle, so it names neither the node nor
    // the mode. Sending the mode here would mix the two kinds of change that validateChanges()
    // keeps apart.
    const Json modify = MonitorSettings::toOperations(attribute, MonitorSettings::modify);
    EXPECT_EQ(modify["operation"], "ModifyMonitoredItems");
    EXPECT_FALSE(modify.contains("monitoringMode") || modify.contains("itemToMonitor"));

    // Event monitors share the subscription handle and the numbering with attribute monitors, but
    // they are created and deleted by operations of their own.
    McpMonitor events;
    events.events = true;
    events.clientHandle = firstHandle + 1;
    events.settings = MonitorSettings::parse(Json{{"nodeId", "i=2253"}, {"minimumSeverity", 500}}, true);
    EXPECT_EQ(MonitorSettings::toOperations(events, MonitorSettings::create).dump(),
              R"({"subscription":281474976710656,"monitoredItem":281474976710658,)"
              R"("operation":"CreateEventMonitoredItem","nodeId":"i=2253","filterJson":"{}","eventType":"i=2041",)"
              R"("fieldPaths":["/EventId","/EventType","/SourceNode","/Time","/Message","/Severity"],)"
              R"("minimumSeverity":500,"whereClause":"","queueSize":100,"discardOldest":true,"monitoringMode":2})");
    EXPECT_EQ(MonitorSettings::deleteOperation(events).dump(),
              R"({"operation":"DeleteEventMonitoredItem","subscription":281474976710656,)"
              R"("monitoredItem":281474976710658})");
    // The server's answer overrides what was asked: the queue of 100 becomes 50 in the settings.
    // The filter result is no setting; it is kept beside them and shows up in the monitor's
    // result.
    MonitorSettings::applyRevised(events, Json{{"queueSize", 50}, {"filterResult", Json{{"selectClauseResults", 1}}}});
    EXPECT_EQ(events.settings["queueSize"], 50);
    EXPECT_EQ(MonitorSettings::resultJson(events)["filterResult"], Json({{"selectClauseResults", 1}}));
    // The four members are type, monitorId, state and reason, as the removal test further down
    // spells out.
    EXPECT_EQ(McpMonitoringManager::monitorStatusJson(events, "removed", "removedByClient").size(), 4u);

    // What the server revised is not the agent's to fix: a queue size revised beyond the agent's bounds stays in
    // force and does not block a change of something else; the agent's own values are checked.
    struct Revision {
        // revised is what the server answered, changes is what the agent asks for next, and
        // queueSize is what must be in force afterwards, whether or not the change was accepted.
        Json revised;
        Json changes;
        std::string error;
        Json queueSize;
    };
    const Revision revisions[] = {
        {Json{{"queueSize", 2000}}, Json{{"samplingIntervalMs", 500}}, "", 2000},
        {Json{{"queueSize", 0}}, Json{{"monitoringMode", "Disabled"}}, "", 0},
        {Json{{"queueSize", 2000}}, Json{{"queueSize", 20}}, "", 20},
        {Json{{"queueSize", 2000}}, Json{{"queueSize", 1001}},
         "Invalid queueSize: takes an integer from 1 to 1000; given a number (1001)", 2000},
    };
    for (const Revision &r : revisions) {
        McpMonitor revised = attribute;
        // The agent's own values are kept apart in requested before applyRevised() overwrites
        // settings. With a queue revised to 2000, a change of samplingIntervalMs passes and leaves
        // 2000 in place, while a queueSize of 1001 coming from the agent is still refused.
        revised.requested = attribute.settings;
        MonitorSettings::applyRevised(revised, r.revised);
        try {
            MonitorSettings::validateChanges(revised, r.changes);
            EXPECT_EQ(r.error, "") << r.changes.dump();
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(e.what(), r.error) << r.changes.dump();
        }
        // Checked after both outcomes: the refused change must leave the revised 2000 as it was.
        EXPECT_EQ(revised.settings["queueSize"], r.queueSize) << r.changes.dump();
    }
}

// Checks the definitions the agent sees against the rules that parse() and validateChanges()
// enforce, as a schema that differs from them would invite calls that are then refused.
TEST(MonitorSettings, ToolDefinitions) {
    std::map<std::string, mcp::tool> tools;
    for (const char *name : {"monitor_attribute", "monitor_events", "update_monitoring", "remove_monitoring"})
        tools[name] = MonitorSettings::toolDefinitions(name);
    for (auto &[name, tool] : tools) {
        // Of the four tools only remove_monitoring can be repeated without further effect: a
        // second removal answers removed: false. Repeating a monitor tool creates another monitor.
        EXPECT_EQ(tool.annotations["idempotentHint"], name == "remove_monitoring") << name;
        EXPECT_EQ(tool.annotations["readOnlyHint"], false);
        EXPECT_EQ(tool.input_schema["additionalProperties"], false);
        EXPECT_NE(tool.description.find("\nExample arguments (replace illustrative IDs with discovered IDs): "),
                  std::string::npos);
    }
    const std::string events = tools["monitor_events"].description;
    // The example is 41 characters long and ends the description, so the comparison takes the last
    // 41 characters. A different example needs a different count.
    EXPECT_EQ(events.substr(events.size() - 41), R"({"nodeId":"i=2253","minimumSeverity":500})");
    EXPECT_EQ(tools["monitor_events"].input_schema["properties"]["queueSize"]["default"], 100);
    // These are settings in a result, not in a request. The server may revise a queue beyond the
    // agent's 1000, so a maximum in this schema would make a truthful answer invalid.
    const Json settings = tools["monitor_attribute"].output_schema["oneOf"][0]["properties"]["settings"];
    EXPECT_FALSE(settings["properties"]["queueSize"].contains("maximum"));
    EXPECT_TRUE(settings["properties"]["queueSize"].contains("minimum"));
    EXPECT_FALSE(settings["properties"]["samplingIntervalMs"].contains("default"));
    // The first form takes the mode alone and the second the other parameters, which mirrors the
    // refusal "Change mode separately from parameters".
    const Json changes = tools["update_monitoring"].input_schema["properties"]["changes"];
    EXPECT_EQ(changes["oneOf"][0]["required"], Json::array({"monitoringMode"}));
    const Json change = changes["oneOf"][1]["anyOf"][0];
    // At least one member is needed, as validateChanges() refuses an empty object.
    EXPECT_EQ(change["minProperties"], 1);
    // A setting left out of a change keeps its present value. A default in the schema would tell
    // the agent that leaving it out resets it.
    for (auto &[key, schema] : change["properties"].items()) EXPECT_FALSE(schema.contains("default")) << key;
    // The expected length is that of the dumped example plus two fixed counts, so rewording the
    // description to another length means adjusting the counts here.
    EXPECT_EQ(McpMonitoringManager::resourceDescription().size(),
              589 + McpMonitoringManager::resourceExample().dump().size() + 206);
}

// The service with a stand-in UI thread that answers the monitoring operations like the subscription service.
class MonitoringHarness : public Harness {
public:
    // The base class runs the service; this constructor supplies the answers. A created or
    // modified attribute item comes back with a sampling interval of 100 and a queue of 1,
    // whatever was asked, so tests can tell the server's revision from the request. Operations not
    // named here, such as CreateSubscription and the deletions, succeed with an empty result.
    explicit MonitoringHarness(McpServiceLimits limits = {}) : Harness(limits) {
        respond([this](const OperationRequest &request) -> std::optional<OperationResult> {
            const std::string name = request.name();
            if (name == "CreateMonitoredItems" || name == "ModifyMonitoredItems")
                return OperationResult{failCreate.load(), Json{{"samplingInterval", 100.0}, {"queueSize", 1}}};
            if (name == "CreateEventMonitoredItem")
                return OperationResult{failCreate.load(), Json{{"queueSize", 100}, {"filterResult", Json::object()}}};
            return OperationResult{0, Json::object()};
        });
    }
    // The result code for creating and modifying items: 0 for success, another value to make them
    // fail. Atomic, because the test sets it while the responder may read it on another thread.
    // CreateSubscription does not look at it.
    std::atomic<std::uint32_t> failCreate{0};

    // Falls back to the whole tool result when there is no structured content, so a failed
    // assertion can print what came instead.
    Json structured(const std::string &session, const std::string &tool, const Json &arguments) {
        const Json result = callTool(session, tool, arguments);
        return result.value("structuredContent", result);
    }
    // Hands a sample to the service on the loop's thread, as the subscription would. The answer
    // says only whether the handle lies in the monitors' range: samples that are malformed or
    // belong to no monitor return true as well.
    bool deliver(std::uint64_t handle, const std::string &sample) {
        return loop().call([&] { return service().deliverMonitoringSample(handle, sample); });
    }
    // Closes the pending records into a batch now, so that a test can read them without waiting
    // for the worker's next round.
    void flush() {
        loop().call([this] {
            service().flushMonitoringUpdates();
            return 0;
        });
    }
    // An answer without a result, such as a JSON-RPC error, is returned unchanged. Otherwise the
    // log itself is parsed out of the text of the resource's first content.
    Json log(const std::string &session) {
        const Json answer = request(session, "resources/read", Json{{"uri", "opcua://monitoring"}});
        if (!answer.contains("result")) return answer;
        return Json::parse(answer["result"]["contents"][0]["text"].get<std::string>());
    }
    // Flattens the batches into one list, oldest record first. Tests that care about batch
    // boundaries use log() instead.
    std::vector<Json> updates(const std::string &session) {
        std::vector<Json> out;
        const Json document = log(session);
        for (const Json &batch : document["batches"])
            for (const Json &update : batch["updates"]) out.push_back(update);
        return out;
    }
    // The status as it is now (the worker pushes it once a second).
    Json status() {
        // The value returned by statusJson() is not used here; the call is made on the loop's
        // thread for the fresh status that lastStatus() then returns.
        loop().call([this] {
            service().statusJson();
            return 0;
        });
        return lastStatus();
    }
    // Counts over the whole life of the harness, so a test that creates and removes repeatedly
    // sees the running total.
    std::size_t count(const std::string &operation) {
        std::size_t n = 0;
        for (const std::string &name : dispatchedOperations()) n += name == operation;
        return n;
    }
    // The count once it reaches `atLeast` or after 5 s: clean-up operations are posted without waiting and may
    // reach the session's thread after the tool's answer.
    std::size_t countReaching(const std::string &operation, std::size_t atLeast) {
        // When the time runs out, the count reached so far is returned, so the caller's assertion
        // shows the actual number.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (count(operation) < atLeast && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return count(operation);
    }
};

// A well-formed attribute sample with status code 0, which is logged as one record and brings no
// gap with it.
const std::string attributeSample =
    R"({"type":"attribute","dataValue":{"Value":{"UaType":7,"Value":5},"Status":{"Code":0}}})";

// Takes one monitor from creation to removal and checks after each step what the agent reads in
// its log and which operations went out.
TEST(McpMonitoring, MonitorsSamplesAndRemoval) {
    MonitoringHarness h;
    ASSERT_TRUE(h.start());
    const std::string session = h.openSession();
    // With no batch yet, oldestSequence is null and latestSequence is 0; the first batch gets the
    // number 1.
    EXPECT_EQ(h.log(session).dump(),
              R"({"version":1,"oldestSequence":null,"latestSequence":0,"evictedThroughSequence":0,"batches":[]})");
    const Json created = h.structured(session, "monitor_attribute", Json{{"nodeId", "ns=2;s=M"}});
    ASSERT_TRUE(created.contains("monitorId")) << created.dump();
    const std::string id = created["monitorId"];
    EXPECT_TRUE(std::regex_match(id, std::regex("mon_[0-9a-f]{32}")));
    EXPECT_EQ(created["settings"]["samplingIntervalMs"], 100.0); // the server's revision
    const std::string secondId = h.structured(session, "monitor_attribute", Json{{"nodeId", "ns=2;s=N"}})["monitorId"];
    // The first monitor brings the shared subscription into being; the second only adds an item to
    // it.
    EXPECT_EQ(h.dispatchedOperations(),
              (std::vector<std::string>{"CreateSubscription", "CreateMonitoredItems", "CreateMonitoredItems"}));

    struct Delivery {
        std::uint64_t handle;
        std::string sample;
        bool accepted;
    };
    // Accepted handles lie above the subscription's handle and below twice that value, so the
    // first two deliveries are refused. The sample with code 128 is logged and followed by a
    // uaQueueOverflow gap. Text that is no JSON, a sample without dataValue and one of more than
    // 1.1 million bytes cannot be logged, and each leaves a deliveryBufferOverflow gap in its
    // place.
    const Delivery deliveries[] = {
        {MonitorSettings::subscriptionHandle - 1, attributeSample, false},
        {2 * MonitorSettings::subscriptionHandle, attributeSample, false},
        {firstHandle + 5, attributeSample, true}, // in range, no monitor: dropped
        {firstHandle, attributeSample, true},
        {firstHandle, R"({"type":"attribute","dataValue":{"Status":{"Code":128}}})", true},
        {firstHandle, "not json", true},
        {firstHandle, R"({"type":"attribute"})", true},
        {firstHandle, R"({"type":"attribute","dataValue":")" + std::string(1100000, 'x') + "\"}", true},
    };
    for (const Delivery &d : deliveries) EXPECT_EQ(h.deliver(d.handle, d.sample), d.accepted) << d.handle;
    h.flush();
    // The oversize record closes the pending batch before its gap takes its place.
    EXPECT_EQ(h.log(session)["batches"].size(), 2u);
    const std::vector<Json> updates = h.updates(session);
    std::vector<std::string> kinds;
    for (const Json &u : updates) kinds.push_back(u["type"].get<std::string>() + "/" + u.value("reason", ""));
    // Each entry is the record's type and its reason, which is empty for data. The order matters:
    // a gap stands where the lost data would have been, and the overflowing sample comes before
    // its own gap.
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"attribute/", "attribute/", "gap/uaQueueOverflow", "gap/deliveryBufferOverflow",
                                        "gap/deliveryBufferOverflow", "gap/deliveryBufferOverflow"}));
    // The logged record is the sample with the monitor's id added at the end, since all monitors
    // of a session write to one log.
    EXPECT_EQ(updates[0].dump(), R"({"type":"attribute","dataValue":{"Value":{"UaType":7,"Value":5},"Status":)"
                                 R"({"Code":0}},"monitorId":")" +
                                     id + "\"}");
    // One queue overflow and three samples that could not be logged make 4.
    EXPECT_EQ(h.status()["monitoringGaps"], 4);

    // Another session sees neither the log nor the monitor.
    const std::string other = h.openSession();
    EXPECT_EQ(h.log(other)["latestSequence"], 0);
    // To a foreign session the id looks just like one that does not exist: removal answers
    // removed: false without an error, and an update below answers not_found.
    EXPECT_EQ(h.structured(other, "remove_monitoring", Json{{"monitorId", id}}),
              Json({{"monitorId", id}, {"removed", false}}));
    EXPECT_EQ(h.structured(other, "update_monitoring",
                           Json{{"monitorId", id}, {"changes", {{"queueSize", 2}}}})["error"]["category"],
              "not_found");

    const Json updated = h.structured(session, "update_monitoring",
                                      Json{{"monitorId", id}, {"changes", {{"monitoringMode", "Disabled"}}}});
    EXPECT_EQ(updated["settings"]["monitoringMode"], "Disabled") << updated.dump();
    EXPECT_EQ(h.structured(session, "update_monitoring", Json{{"monitorId", id}, {"extra", 1}})["error"]["message"],
              "Unknown argument");
    // The first removal answers true, the second false. Neither is an error, which is what the
    // idempotent hint of the tool promises.
    EXPECT_EQ(h.structured(session, "remove_monitoring", Json{{"monitorId", id}}),
              Json({{"monitorId", id}, {"removed", true}}));
    EXPECT_EQ(h.structured(session, "remove_monitoring", Json{{"monitorId", id}})["removed"], false);
    const std::vector<Json> all = h.updates(session);
    // Stops the test before the indexing below could reach in front of the first record.
    ASSERT_GE(all.size(), 2u);
    // Disabling and removing each leave a status record, so the log ends with "disabled" followed
    // by "removed".
    EXPECT_EQ(all[all.size() - 2]["state"], "disabled");
    EXPECT_EQ(all[all.size() - 2]["reason"], "settingsChanged");
    EXPECT_EQ(all.back().dump(),
              R"({"type":"status","monitorId":")" + id + R"(","state":"removed","reason":"removedByClient"})");
    EXPECT_EQ(h.deliver(firstHandle, attributeSample), true); // late sample of a removed monitor: dropped
    // The second monitor still needs the subscription, so removing the first must not delete it.
    EXPECT_EQ(h.count("DeleteSubscriptions"), 0u);
    // Removing the last monitor deletes the shared subscription.
    EXPECT_EQ(h.structured(session, "remove_monitoring", Json{{"monitorId", secondId}})["removed"], true);
    EXPECT_EQ(h.countReaching("DeleteSubscriptions", 1), 1u);
}

TEST(McpMonitoring, PendingRecordsCloseIntoBatchesOf256) {
    MonitoringHarness h;
    ASSERT_TRUE(h.start());
    const std::string session = h.openSession();
    ASSERT_TRUE(h.structured(session, "monitor_attribute", Json{{"nodeId", "ns=2;s=X"}}).contains("monitorId"));
    // 300 samples are 256 + 44: the first batch closes by itself when it is full, and the flush
    // closes the rest.
    for (int i = 0; i < 300; ++i) h.deliver(firstHandle, attributeSample);
    h.flush();
    const Json log = h.log(session);
    ASSERT_EQ(log["batches"].size(), 2u);
    EXPECT_EQ(log["batches"][0]["updates"].size(), 256u);
    EXPECT_EQ(log["batches"][1]["updates"].size(), 44u);
    EXPECT_EQ(log["oldestSequence"], 1);
    EXPECT_EQ(log["latestSequence"], 2);

    // Retention keeps 4096 batches; the agent learns what was evicted.
    h.loop().call([&] {
        // Flushing after each sample makes 4095 more batches of one record. With the two from
        // before that is 4097, one more than is kept, so batch 1 is evicted and the log now begins
        // at 2.
        for (int i = 0; i < 4095; ++i) {
            h.service().deliverMonitoringSample(firstHandle, attributeSample);
            h.service().flushMonitoringUpdates();
        }
        return 0;
    });
    const Json retained = h.log(session);
    EXPECT_EQ(retained["latestSequence"], 4097);
    EXPECT_EQ(retained["oldestSequence"], 2);
    // This number tells an agent that last read an earlier batch that records up to here can no
    // longer be had, where the missing sequence alone could pass for a quiet period.
    EXPECT_EQ(retained["evictedThroughSequence"], 1);
    EXPECT_EQ(retained["batches"].size(), 4096u);
}

// The eight monitoring sessions serve both servers: one without monitors makes room for a newcomer; with all eight
// holding monitors, and past 256 monitors, the refusal is a capacity error that says what to release.
TEST(McpMonitoring, LimitsOfSessionsAndMonitors) {
    // First fills the eight monitoring sessions with mere readers, then replaces one of them by a
    // session that creates a monitor, and at last reaches the limit of 256 monitors.
    MonitoringHarness h;
    ASSERT_TRUE(h.start());
    // Each server holds at most 8 MCP sessions; the ninth monitoring session comes through the other server.
    std::vector<std::string> sessions;
    for (int i = 0; i < 8; ++i) sessions.push_back(h.openSession());
    // Reading the log is enough to take a monitoring session, even without a monitor, so the
    // status counts 8 afterwards.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h.log(sessions[i])["version"], 1) << i;
    EXPECT_EQ(h.status()["monitoringSessions"], 8);
    // Posts by hand because the call must be able to go to either server address. A failed request
    // gives a null value, in which contains() finds nothing, so the caller's assertion fails.
    const auto monitorFrom = [&](const std::string &session, const std::string &host, const char *tool,
                                 const char *nodeId) {
        const Json call = {{"jsonrpc", "2.0"},
                           {"id", 99},
                           {"method", "tools/call"},
                           {"params", {{"name", tool}, {"arguments", {{"nodeId", nodeId}}}}}};
        const auto answer = h.post(call, session, {}, host);
        return answer && answer->status == 200 ? Json::parse(answer->body)["result"]["structuredContent"] : Json();
    };
    // The holders of the monitors: the first reader's monitoring session makes room for the other server's agent.
    std::vector<std::pair<std::string, std::string>> holders;
    // sessions[0] is left out on purpose: it has only read its log, so its place goes to the
    // session of the other server. Without IPv6 there is no other server to use, and sessions[0]
    // itself becomes the eighth holder.
    for (int i = 1; i < 8; ++i) holders.emplace_back(sessions[i], "127.0.0.1");
    holders.emplace_back(ipv6Available() ? h.openSession({}, "::1") : sessions[0],
                         ipv6Available() ? "::1" : "127.0.0.1");
    // With IPv6 this is the ninth session to want monitoring. It succeeds and the count stays at
    // 8, which shows that the session without monitors gave way.
    const Json ninth = monitorFrom(holders.back().first, holders.back().second, "monitor_attribute", "ns=2;s=X");
    EXPECT_TRUE(ninth.contains("monitorId")) << ninth.dump();
    EXPECT_EQ(h.status()["monitoringSessions"], 8);
    // An unknown resource is a JSON-RPC error, not a tool result, so the code is read directly
    // from the answer's error member.
    const Json unknown = h.request(sessions[1], "resources/read", Json{{"uri", "opcua://other"}})["error"];
    EXPECT_EQ(unknown["code"], -32602);
    EXPECT_EQ(unknown["message"], "Resource not found: opcua://other");

    // 256 monitors over eight sessions; the next is refused before any operation is sent.
    for (int i = 1; i < 256; ++i) {
        // The monitor created above is the first, and 255 more make 256. Index i % 8 spreads them:
        // sessions[3] is holders[2] and gets i = 2, 10, ..., 250, which are the 32 monitors named
        // in the message below.
        const auto &[session, host] = holders[i % 8];
        ASSERT_TRUE(monitorFrom(session, host, "monitor_attribute", "ns=2;s=X").contains("monitorId")) << i;
    }
    // Remembered to show below that the refusal came from the service's own count, with nothing
    // sent to the session.
    const std::size_t sent = h.dispatchedOperations().size();
    const Json tooMany = h.structured(sessions[3], "monitor_events", Json{{"nodeId", "i=2253"}})["error"];
    EXPECT_EQ(tooMany["category"], "capacity") << tooMany.dump();
    EXPECT_EQ(tooMany["message"], "MonitoredItem limit reached: 256 monitors exist (32 of this session). Remove "
                                  "monitors you no longer need with remove_monitoring")
        << tooMany.dump();
    EXPECT_EQ(h.dispatchedOperations().size(), sent);
    EXPECT_EQ(h.status()["uaMonitoredItems"], 256);
    // Every monitoring session holds monitors under its lease: a ninth agent is told what to release and when.
    if (ipv6Available()) {
        // sessions[0] lost its monitoring session to the newcomer and now asks again. This time
        // all eight hold monitors, so none can give way.
        const Json full = monitorFrom(sessions[0], "127.0.0.1", "monitor_attribute", "ns=2;s=X")["error"];
        EXPECT_EQ(full["category"], "capacity") << full.dump();
        // A search from position 0 that finds the text at 0 is a check of the beginning only; what
        // follows in the message is not compared.
        EXPECT_EQ(full["message"].get<std::string>().rfind("Monitoring session limit reached: 8 MCP sessions hold "
                                                           "monitors. Remove monitors you no longer need with "
                                                           "remove_monitoring",
                                                           0),
                  0u)
            << full.dump();
        EXPECT_GE(full["retryAfterSeconds"].get<int>(), 55) << full.dump();
        // Reading the log needs a monitoring session too, so it meets the same limit, but as a
        // resource request it fails with a JSON-RPC error code.
        const Json read = h.request(sessions[0], "resources/read", Json{{"uri", "opcua://monitoring"}})["error"];
        EXPECT_EQ(read["code"], mcp::error_code::too_many_sessions) << read.dump();
    }

    // A failed creation deletes its item; huge arguments are refused by the settings check.
    EXPECT_EQ(h.structured(sessions[1], "monitor_events",
                           Json{{"nodeId", "i=2253"}, {"where", std::string(70000, ' ')}})["error"]["message"],
              "Invalid where: 70000 bytes, more than the 65536 taken");
}

TEST(McpMonitoring, FailedCreationCleansUp) {
    MonitoringHarness h;
    ASSERT_TRUE(h.start());
    const std::string session = h.openSession();
    // Set after the session is open. A nonzero code makes the item's creation fail, while the
    // subscription before it is still created.
    h.failCreate = 0x80340000;
    const Json failed = h.structured(session, "monitor_attribute", Json{{"nodeId", "ns=2;s=Missing"}});
    // The error names the failed operation and the node, so the agent can tell a wrong node from a
    // refusal by the service itself.
    EXPECT_EQ(failed["error"]["category"], "opcua") << failed.dump();
    EXPECT_EQ(failed["error"]["uaOperation"], "CreateMonitoredItems");
    EXPECT_EQ(failed["error"]["nodeId"], "ns=2;s=Missing");
    // Only waits for the last clean-up operation; the comparison of the whole list below does the
    // checking.
    h.countReaching("DeleteSubscriptions", 1);
    // The item is deleted although its creation was reported as failed, and the subscription
    // follows because no monitor is left to use it.
    EXPECT_EQ(h.dispatchedOperations(), (std::vector<std::string>{"CreateSubscription", "CreateMonitoredItems",
                                                                  "DeleteMonitoredItems", "DeleteSubscriptions"}));
    EXPECT_EQ(h.status()["uaSubscriptions"], 0);
}

TEST(McpMonitoring, IdleAndClosedSessionsLoseTheirMonitors) {
    McpServiceLimits limits;
    // A short lease lets the idle session's monitor expire within the test.
    limits.monitoringInactivity = 300ms;
    MonitoringHarness h(limits);
    ASSERT_TRUE(h.start());
    const std::string idle = h.openSession();
    const std::string closing = h.openSession();
    const std::string idleId = h.structured(idle, "monitor_attribute", Json{{"nodeId", "ns=2;s=X"}})["monitorId"];
    h.structured(closing, "monitor_attribute", Json{{"nodeId", "ns=2;s=Y"}});
    EXPECT_EQ(h.status()["monitoringSessions"], 2);

    // Closing a session wakes the worker: its monitor goes and so does its record.
    httplib::Client client("127.0.0.1", h.port());
    // A DELETE with the session's id ends that MCP session, while the idle one stays open and just
    // stops asking.
    client.Delete("/mcp", httplib::Headers{{"Mcp-Session-Id", closing}});
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Two deletions are awaited, for two different reasons: one session was closed, and the
    // other's lease of 300 ms ran out.
    while (h.count("DeleteMonitoredItems") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(h.count("DeleteMonitoredItems"), 2u); // the closed one and the idle one
    EXPECT_GE(h.countReaching("DeleteSubscriptions", 1), 1u);
    // Expiry takes the monitors but not the MCP session: the idle agent can still read its log,
    // where the last record says why its monitor is gone.
    const std::vector<Json> updates = h.updates(idle);
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back().dump(), R"({"type":"status","monitorId":")" + idleId +
                                         R"(","state":"invalidated","reason":"monitoringTimeout"})");
    // Longer than the one second between the worker's status reports, so that the closed session's
    // record is gone and only the idle session is counted.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(h.status()["monitoringSessions"], 1);
    EXPECT_EQ(h.status()["uaMonitoredItems"], 0);
    // The expired monitor's id is unknown from now on, so the agent has to create a new monitor
    // instead of updating the old one.
    EXPECT_EQ(h.structured(idle, "update_monitoring",
                           Json{{"monitorId", idleId}, {"changes", {{"queueSize", 2}}}})["error"]["category"],
              "not_found");
}

// An agent that reads the monitoring resource within its lease, here longer than the library's default session
// time-out, keeps its session and its monitors.
TEST(McpMonitoring, ASessionLivesAsLongAsTheMonitoringLease) {
    // Taken from a default configuration, so the test follows the library if its default changes.
    const auto libraryDefault = std::chrono::seconds(mcp::server_config{}.session_timeout);
    McpServiceLimits limits;
    // The library looks for idle sessions every 10 s: an idle time past its default and one look is seen.
    constexpr auto maintenancePeriod = 10s;
    // The lease ends 20 s after the library's default time-out, and the sleep below lasts 12 s
    // beyond that default. The session is thus idle past the default and past one look of the
    // library, with 8 s of its lease left.
    limits.monitoringInactivity = libraryDefault + 2 * maintenancePeriod;
    MonitoringHarness h(limits);
    ASSERT_TRUE(h.start());
    const std::string session = h.openSession();
    const std::string monitorId = h.structured(session, "monitor_attribute", Json{{"nodeId", "ns=2;s=X"}})["monitorId"];
    std::this_thread::sleep_for(libraryDefault + maintenancePeriod + 2s);
    // request() reports an HTTP status other than 200 in a member httpStatus, so its absence shows
    // that the session is still known.
    const Json read = h.request(session, "resources/read", Json{{"uri", "opcua://monitoring"}});
    EXPECT_FALSE(read.contains("httpStatus")) << read.dump();
    EXPECT_TRUE(read.contains("result")) << read.dump();
    EXPECT_EQ(h.status()["monitoringSessions"], 1);
    EXPECT_EQ(h.count("DeleteMonitoredItems"), 0u) << monitorId;
}

// With all eight sessions taken, a newcomer may take the slot of an idle session, but not of one whose monitors
// are inside their lease; once the lease has run out and its monitors have expired, that session may go too.
TEST(McpMonitoring, AtTheSessionLimitASessionInsideItsLeaseStays) {
    McpServiceLimits limits;
    // Two periods work against each other: after 1 s without activity a session may be reclaimed,
    // but monitors protect theirs for 2.5 s. The steps below depend on falling between or after
    // these two.
    limits.monitoringInactivity = 2500ms;
    limits.sessionReclaimIdle = 1s;
    MonitoringHarness h(limits);
    ASSERT_TRUE(h.start());
    const std::string agent = h.openSession();
    ASSERT_TRUE(h.structured(agent, "monitor_attribute", Json{{"nodeId", "ns=2;s=X"}}).contains("monitorId"));
    std::vector<std::string> others;
    // Seven sessions and the agent fill the server's eight places.
    for (int i = 0; i < 7; ++i) others.push_back(h.openSession());
    // Past the 1 s after which an idle session may go, but well inside the agent's lease of 2.5 s.
    std::this_thread::sleep_for(1100ms);
    // The agent is the least recently active session, but leased: the next one goes.
    ASSERT_FALSE(h.openSession().empty());
    // others[0] is the oldest session without a lease, so it made room; a session that is gone
    // answers 404.
    EXPECT_EQ(h.request(others[0], "ping", Json::object()), (Json{{"httpStatus", 404}}));

    ASSERT_GE(h.countReaching("DeleteMonitoredItems", 1), 1u); // the lease ran out: the monitor expired
    // The agent is still the least recently active session, and with its monitor expired nothing
    // protects it any more.
    ASSERT_FALSE(h.openSession().empty());
    EXPECT_EQ(h.request(agent, "ping", Json::object()), (Json{{"httpStatus", 404}}));
}

TEST(McpMonitoring, ConnectionLossInvalidatesEveryMonitor) {
    MonitoringHarness h;
    ASSERT_TRUE(h.start());
    const std::string a = h.openSession();
    const std::string b = h.openSession();
    // Losses are reported on the loop's thread, like samples. The records counted below show that
    // this first loss, without a monitor to hit, left no trace.
    h.loop().call([&] {
        h.service().handleResourceLost("subscriptionLost"); // no monitor yet: nothing changes
        return 0;
    });
    const std::string idA = h.structured(a, "monitor_attribute", Json{{"nodeId", "ns=2;s=X"}})["monitorId"];
    h.structured(b, "monitor_events", Json{{"nodeId", "i=2253"}});
    h.loop().call([&] {
        h.service().handleResourceLost("uaDisconnected");
        return 0;
    });
    const std::vector<Json> updates = h.updates(a);
    // Exactly two records, in this order: the gap says that data may be missing, then the status
    // says that the monitor has ended.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].dump(),
              R"({"type":"gap","source":"opcua","reason":"uaConnectionLost","monitorId":")" + idA + "\"}");
    EXPECT_EQ(updates[1]["reason"], "uaDisconnected");
    // The other session gets its own pair in its own log, as the loss hits the subscription that
    // both share.
    EXPECT_EQ(h.updates(b).size(), 2u);
    EXPECT_EQ(h.status()["uaSubscriptions"], 0);
    // The next monitor creates the subscription again.
    h.structured(a, "monitor_attribute", Json{{"nodeId", "ns=2;s=X"}});
    // The loss made the service forget its subscription, so the new monitor needs a second one;
    // keeping the old handle in use would attach the item to something that no longer exists.
    EXPECT_EQ(h.count("CreateSubscription"), 2u);
}

// A subscription that goes with its connection is told as the connection's loss ("uaDisconnected": wait for the
// reconnect), though the session saw the subscription go first; a subscription lost alone is told once the grace for
// a connection loss has passed.
TEST(McpMonitoring, ASubscriptionLostWithItsConnectionIsAConnectionLoss) {
    MonitoringHarness h;
    ASSERT_TRUE(h.start());
    const std::string a = h.openSession();
    // Reports a loss the way the session does, on the loop's thread, and returns when the service
    // has taken it in.
    const auto lose = [&](const char *loss) {
        h.loop().call([&] {
            h.service().handleResourceLost(loss);
            return 0;
        });
    };
    // Picks out one monitor's records as "type reason", since the log of this session holds those
    // of both monitors created below.
    const auto records = [&](const std::string &monitorId) {
        std::vector<std::string> out;
        for (const Json &u : h.updates(a)) {
            if (u.value("monitorId", "") == monitorId) out.push_back(u.value("type", "") + " " + u.value("reason", ""));
        }
        return out;
    };
    const std::string first = h.structured(a, "monitor_attribute", Json{{"nodeId", "ns=2;s=X"}})["monitorId"];
    lose("subscriptionLost");
    // This pause has to stay shorter than subscriptionLossGrace, so that the connection loss
    // arrives while the subscription loss is still being held back.
    std::this_thread::sleep_for(300ms);
    lose("uaDisconnected");
    const std::vector<std::string> told = {"gap uaConnectionLost", "status uaDisconnected"};
    EXPECT_EQ(records(first), told);
    // Waits until the grace is over, with time to spare for a round of the worker. If the first
    // loss were still pending, it would be told now as a second pair of records.
    std::this_thread::sleep_for(McpMonitoringManager::subscriptionLossGrace + 1500ms);
    EXPECT_EQ(records(first), told); // told once

    const std::string second = h.structured(a, "monitor_attribute", Json{{"nodeId", "ns=2;s=X"}})["monitorId"];
    lose("subscriptionLost");
    // Directly after the loss nothing is told yet, because a connection loss may still follow and
    // would change the reason.
    EXPECT_EQ(records(second), std::vector<std::string>{});
    const auto deadline = std::chrono::steady_clock::now() + McpMonitoringManager::subscriptionLossGrace + 5s;
    while (records(second).size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    // With no connection loss in the grace, both records give the subscription as the reason, and
    // the monitor is gone.
    EXPECT_EQ(records(second), (std::vector<std::string>{"gap uaSubscriptionLost", "status subscriptionLost"}));
    EXPECT_EQ(h.status()["uaMonitoredItems"], 0);
}

// Notification messages of the shared subscription that could not be had: every monitor's log gets the gap at once,
// and the monitors live on.
TEST(McpMonitoring, LostNotificationMessagesAreAGapOfEveryMonitor) {
    MonitoringHarness h;
    ASSERT_TRUE(h.start());
    const std::string a = h.openSession();
    const std::string b = h.openSession();
    const std::string idA = h.structured(a, "monitor_attribute", Json{{"nodeId", "ns=2;s=X"}})["monitorId"];
    const std::string idB = h.structured(b, "monitor_attribute", Json{{"nodeId", "ns=2;s=Y"}})["monitorId"];
    // One call stands for the whole subscription: the service itself passes the gap on to each
    // monitor, whichever session it belongs to.
    h.loop().call([&] {
        h.service().handleNotificationsLost();
        return 0;
    });
    for (const auto &[session, id] : {std::pair{a, idA}, std::pair{b, idB}}) {
        const std::vector<Json> updates = h.updates(session);
        // A single record, without a status beside it: the gap does not end the monitor, so the
        // agent has nothing to create again.
        ASSERT_EQ(updates.size(), 1u) << session;
        EXPECT_EQ(updates[0].dump(),
                  R"({"type":"gap","source":"opcua","reason":"uaNotificationsLost","monitorId":")" + id + "\"}");
    }
    // One gap for each of the two monitors, though just one loss was reported.
    EXPECT_EQ(h.status()["monitoringGaps"], 2);
    EXPECT_EQ(h.status()["uaMonitoredItems"], 2);
}

// Under a read whitelist, an event monitor reports only events whose source the agent may read.
TEST(McpMonitoring, EventsFromSourcesOutsideTheReadRuleAreWithheld) {
    MonitoringHarness h;
    McpAccessPolicy policy;
    // Both entries are non-recursive, so a node is judged by its text alone and no Browse is
    // needed; the recursive case has a harness of its own below.
    policy.read = rule(McpAccessMode::whitelist, {{"ns=2;s=Area", false}, {"ns=2;s=Allowed", false}});
    ASSERT_TRUE(h.start(policy));
    const std::string session = h.openSession();
    // The rule is applied to the monitored node itself when the monitor is created, not only to
    // event sources later.
    EXPECT_EQ(h.structured(session, "monitor_attribute", Json{{"nodeId", "ns=2;s=Hidden"}})["error"]["category"],
              "mcp_policy");
    // One node, one key: the text the rule judges is the text the server gets; text the stack cannot read is refused.
    EXPECT_EQ(h.structured(session, "monitor_attribute", Json{{"nodeId", "ns=0;ns=2;s=Allowed"}})["error"]["message"],
              "nodeId is not a NodeId; use the form of browse_node's nodeId, e.g. i=85 or ns=2;s=Pump1");
    const std::size_t sent = h.dispatchedOperations().size();
    const Json spelled = h.structured(session, "monitor_attribute", Json{{"nodeId", "ns=2;s=Allowed"}});
    EXPECT_EQ(spelled["settings"]["nodeId"], "ns=2;s=Allowed") << spelled.dump();
    // This monitor had the first handle. Handles are not given out again, so the event monitor
    // created next has firstHandle + 1, to which the samples below go.
    EXPECT_EQ(h.structured(session, "remove_monitoring", Json{{"monitorId", spelled["monitorId"]}})["removed"], true);
    EXPECT_GT(h.dispatchedOperations().size(), sent);
    const Json created =
        h.structured(session, "monitor_events",
                     Json{{"nodeId", "ns=2;s=Area"}, {"selectFields", Json::array({"/SourceNode", "/Message"})}});
    ASSERT_TRUE(created.contains("monitorId")) << created.dump();
    // The values stand in the order of the selected fields, /SourceNode and /Message, with the
    // added /EventId last. The source is read from its position, so a sample in another order
    // would be judged wrongly.
    const auto event = [](const std::string &source, const std::string &message) {
        Json sample = {
            {"type", "event"},
            {"fields", Json::array({Json{{"UaType", 17}, {"Value", source}}, Json{{"UaType", 21}, {"Value", message}},
                                    Json{{"UaType", 15}, {"Value", "AQI="}}})}}; // the appended /EventId
        return sample.dump();
    };
    // The hidden event goes first. Sources are judged in order of arrival, so once the visible
    // event is in the log the hidden one has been decided too, and its absence is no matter of
    // timing.
    h.deliver(firstHandle + 1, event("ns=2;s=Hidden", "secret"));
    h.deliver(firstHandle + 1, event("ns=2;s=Allowed", "visible"));
    h.deliver(firstHandle + 1, R"({"type":"event","fields":[1,2]})"); // two values, three names
    std::vector<Json> updates;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Judging a source happens apart from the delivery, so the log is flushed and read again until
    // both expected records are there.
    while (updates.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        h.flush();
        updates.clear();
        for (const Json &u : h.updates(session)) {
            if (u["type"] != "status") updates.push_back(u);
        }
    }
    ASSERT_EQ(updates.size(), 2u) << h.log(session).dump();
    // The malformed event's gap is written at once; the event waits for its source to be judged.
    const bool eventFirst = updates[0]["type"] == "event";
    // Either of the two records may come first, so they are told apart by type and not by
    // position.
    const Json &delivered = updates[eventFirst ? 0 : 1];
    EXPECT_EQ(updates[eventFirst ? 1 : 0]["reason"], "deliveryBufferOverflow");
    EXPECT_NE(delivered["fields"][1]["valueJson"].get<std::string>().find("visible"), std::string::npos);
    // The whole log is searched, so the withheld text may not turn up in a gap or status record
    // either.
    EXPECT_EQ(h.log(session).dump().find("secret"), std::string::npos);
}

// Removing the last monitor deletes the shared subscription; a creation right after it reuses the subscription's
// handle, which the session refuses while the deletion is still on its way to the server.
TEST(McpMonitoring, RemovingTheLastMonitorAndCreatingOneAtOnce) {
    MonitoringHarness h;
    std::mutex mutex;
    bool deleting = false;
    // Declared last, so it is destroyed first: its destructor joins the threads while the harness,
    // the mutex and the flag they refer to still exist.
    struct Answers : std::vector<std::thread> {
        ~Answers() {
            for (std::thread &answer : *this) answer.join();
        }
    } answers; // joined before the harness goes
    // Returning no result leaves the operation open until complete() is called with its id. That
    // is how the deletion of the subscription is kept under way for a while.
    h.respondLater([&](std::uint64_t id, const OperationRequest &request) -> std::optional<OperationResult> {
        const std::string name = request.name();
        std::lock_guard<std::mutex> lock(mutex);
        if (name == "DeleteSubscriptions") {
            deleting = true;
            answers.emplace_back([&, id] {
                // In these 30 ms a CreateSubscription is refused, which is the window that a
                // creation right after the removal runs into.
                std::this_thread::sleep_for(30ms);
                {
                    std::lock_guard<std::mutex> later(mutex);
                    // The flag falls before the completion is reported. The other way round, a
                    // creation sent as soon as the deletion completes could still be refused.
                    deleting = false;
                }
                h.complete(id, OperationResult{0, Json::object()});
            });
            return std::nullopt;
        }
        // The refusal must not reach the agent: the service has to get past a deletion still under
        // way by itself, or the round below fails.
        if (name == "CreateSubscription" && deleting) return OperationResult{0x80AB0000, Json::object()};
        if (name == "CreateMonitoredItems")
            return OperationResult{0, Json{{"samplingInterval", 100.0}, {"queueSize", 1}}};
        return OperationResult{0, Json::object()};
    });
    ASSERT_TRUE(h.start());
    const std::string session = h.openSession();
    // Each round removes the only monitor and so deletes the subscription, which gives eight
    // deletions and seven creations that closely follow one.
    for (int round = 0; round < 8; ++round) {
        const Json created = h.structured(session, "monitor_attribute", Json{{"nodeId", "ns=2;s=M"}});
        ASSERT_TRUE(created.contains("monitorId")) << round << " " << created.dump();
        EXPECT_EQ(h.structured(session, "remove_monitoring", Json{{"monitorId", created["monitorId"]}})["removed"],
                  true);
    }
    EXPECT_EQ(h.count("DeleteSubscriptions"), 8u);
}

// An operation-answering stand-in of the session under a recursive read whitelist on ns=2;s=Area: a Browse of
// ns=2;s=Src finds Area above it while `linked` holds.
class SourceCheckHarness : public MonitoringHarness {
public:
    SourceCheckHarness() {
        // Covers three cases: the creation of an event item, whose field paths are recorded; a
        // Browse, answered according to linked; and everything else, which succeeds with an empty
        // result.
        respondLater([this](std::uint64_t, const OperationRequest &request) -> std::optional<OperationResult> {
            if (std::string(request.name()) == "CreateEventMonitoredItem") {
                // The responder and the test's thread both use fieldPaths, so access to it goes
                // through the mutex.
                std::lock_guard<std::mutex> lock(mutex_);
                fieldPaths.clear();
                for (const auto &path : request.get<30>().fieldPaths.value()) fieldPaths.push_back(path.value_or(""));
                return OperationResult{0, Json{{"queueSize", 100}, {"filterResult", Json::object()}}};
            }
            if (std::string(request.name()) == "Browse") {
                Json references = Json::array();
                // The node asked for is not looked at: while linked holds, Area is reported as the
                // parent of whatever is browsed. Without it the list is empty, the walk finds no
                // match, and the source is refused.
                if (linked)
                    references.push_back(Json{{"nodeId", "ns=2;s=Area"}, {"isForward", false}, {"isRemote", false}});
                return OperationResult{0, Json{{"references", references}}};
            }
            return OperationResult{0, Json::object()};
        });
    }
    // Takes the place of the base's start(), so that tests of this harness run with the recursive
    // whitelist without naming it.
    bool start() {
        McpAccessPolicy policy;
        policy.read = rule(McpAccessMode::whitelist, {{"ns=2;s=Area", true}});
        return Harness::start(policy);
    }
    std::vector<std::string> selected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fieldPaths;
    }
    // Events in the session's log once one from `last` has come (sources are judged in arrival order).
    std::vector<Json> eventsThrough(const std::string &session, const std::string &last) {
        // After 5 s the events found so far are returned, so a missing event shows up as a wrong
        // count in the test and not as a hang.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::vector<Json> events;
        while (std::chrono::steady_clock::now() < deadline) {
            flush();
            events.clear();
            bool seen = false;
            for (const Json &u : updates(session)) {
                if (u["type"] != "event") continue;
                events.push_back(u);
                // The marker is looked for anywhere in the record's text, so the messages used in
                // one test must not contain one another.
                seen = seen || u.dump().find(last) != std::string::npos;
            }
            if (seen) break;
            std::this_thread::sleep_for(20ms);
        }
        return events;
    }
    // Atomic, because a test switches it while the responder may be reading it on another thread.
    std::atomic<bool> linked{true};

private:
    std::mutex mutex_;
    std::vector<std::string> fieldPaths;
};

// The order is message, event id, source, so it fits monitors whose selected paths end up as
// /Message, /EventId, /SourceNode.
std::string eventSample(const std::string &message, const std::string &source) {
    return Json{
        {"type", "event"},
        {"fields", Json::array({Json{{"UaType", 21}, {"Value", message}}, Json{{"UaType", 15}, {"Value", "AQI="}},
                                Json{{"UaType", 17}, {"Value", source}}})}}
        .dump();
}

// An event monitor whose fields leave out the source still reports the events of readable sources: the source is
// selected for the check and is not shown to the agent.
TEST(McpMonitoring, TheSourceIsSelectedForTheReadCheck) {
    SourceCheckHarness h;
    ASSERT_TRUE(h.start());
    const std::string session = h.openSession();
    // Only /Message is asked for. The service adds /EventId, which the agent sees in the settings,
    // and /SourceNode, which appears only in the operation sent to the server.
    const Json created = h.structured(session, "monitor_events",
                                      Json{{"nodeId", "ns=2;s=Area"}, {"selectFields", Json::array({"/Message"})}});
    ASSERT_TRUE(created.contains("monitorId")) << created.dump();
    EXPECT_EQ(created["settings"]["selectFields"], Json::array({"/Message", "/EventId"}));
    EXPECT_EQ(h.selected(), (std::vector<std::string>{"/Message", "/EventId", "/SourceNode"}));
    // From here on a Browse finds no parent. Area itself is still allowed, as it matches the
    // whitelist directly and needs no walk.
    h.linked = false;
    h.deliver(firstHandle, eventSample("secret", "ns=2;s=Src"));
    // Serves as the end mark: when this event is in the log, the one before it has been judged.
    h.deliver(firstHandle, eventSample("visible", "ns=2;s=Area"));
    const std::vector<Json> events = h.eventsThrough(session, "visible");
    ASSERT_EQ(events.size(), 1u);
    // The sample has three values but the record shows two fields, as the source is taken off
    // after the check.
    EXPECT_EQ(events[0]["fields"].size(), 2u) << events[0].dump();
    EXPECT_EQ(events[0].dump().find("SourceNode"), std::string::npos) << events[0].dump();

    // 64 fields without the source leave no room for it.
    Json fields = Json::array({"/EventId"});
    // /EventId and F1 to F63 make 64 fields, which is within the limit for the selection itself.
    // The source needed for the check would be the 65th, so the monitor is refused instead of
    // running without the check.
    for (int i = 1; i < 64; ++i) fields.push_back("/F" + std::to_string(i));
    const Json full =
        h.structured(session, "monitor_events", Json{{"nodeId", "ns=2;s=Area"}, {"selectFields", fields}});
    EXPECT_EQ(full["error"]["category"], "invalid_arguments") << full.dump();
}

// The decision on a source is not kept across a connection loss: the next connection may place the source
// elsewhere.
TEST(McpMonitoring, SourceDecisionsEndWithTheConnection) {
    SourceCheckHarness h;
    ASSERT_TRUE(h.start());
    const std::string session = h.openSession();
    // The source is among the chosen fields here, so nothing is added and eventSample() fits as it
    // is.
    const Json fields = Json::array({"/Message", "/EventId", "/SourceNode"});
    ASSERT_TRUE(h.structured(session, "monitor_events", Json{{"nodeId", "ns=2;s=Area"}, {"selectFields", fields}})
                    .contains("monitorId"));
    // Src is allowed through the walk to Area, and this decision is what must not outlive the
    // connection.
    h.deliver(firstHandle, eventSample("first", "ns=2;s=Src"));
    h.deliver(firstHandle, eventSample("mark1", "ns=2;s=Area"));
    EXPECT_EQ(h.eventsThrough(session, "mark1").size(), 2u);

    h.loop().call([&] {
        h.service().handleResourceLost("uaDisconnected");
        return 0;
    });
    // The source now has no parent. A decision kept from before the loss would let its next event
    // through, while a new walk refuses it.
    h.linked = false;
    ASSERT_TRUE(h.structured(session, "monitor_events", Json{{"nodeId", "ns=2;s=Area"}, {"selectFields", fields}})
                    .contains("monitorId"));
    // The new monitor has the second handle, as the lost monitor's handle is not used again.
    h.deliver(firstHandle + 1, eventSample("second", "ns=2;s=Src"));
    h.deliver(firstHandle + 1, eventSample("mark2", "ns=2;s=Area"));
    const std::vector<Json> events = h.eventsThrough(session, "mark2");
    // The log outlives the loss: "first" and "mark1" are still there from before, "mark2" is new,
    // and "second" was withheld.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(h.log(session).dump().find("second"), std::string::npos);
}

// A failure in the worker's round is logged and reported; the worker goes on.
TEST(McpMonitoring, TheWorkerOutlivesAFailedRound) {
    // Declared before the manager, so that it still exists while the manager's worker is being
    // shut down.
    std::atomic<int> rounds{0};
    auto manager = McpMonitoringManager::create(
        [](const std::string &) { return std::string(R"({"serviceResult":0,"result":{}})"); },
        [](const std::string &) { return std::string(); }, [](const std::string &) { return true; },
        [&rounds] {
            // Counted before the throw, so failed rounds count too. The exception leaves the
            // callback in every round, and if it also left the worker's thread, the whole program
            // would be terminated.
            ++rounds;
            throw std::runtime_error("status listener failed");
        },
        60000);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (rounds < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    // Three rounds mean that the worker went on after at least two failures.
    EXPECT_GE(rounds.load(), 3);
}

} // namespace
