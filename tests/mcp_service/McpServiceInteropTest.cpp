// The MCP service on a workbench session connected to the node-opcua fixture, driven by the MCP SDK client over
// both HTTP transports: the catalogue, every core tool with good and bad arguments under each access policy, the
// output of every call checked against its output schema, and the audit of each call.
#include "McpServiceHarness.hpp"

#include "interop_support.hpp"

#include "zenk/orvel/services/SubscriptionService.hpp"
#include "zenk/orvel/session/CommandParams.hpp"
#include "zenk/orvel/session/WorkbenchSession.hpp"
#include "zenk/orvel/storage/ConnectionProfileStore.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

namespace {

using namespace mcp_service_test;
using namespace zenk::orvel;

// The ticker thread's pause between two polls of the session. Network input is handled in poll(),
// so this adds up to about 4 ms to each exchange with the server.
constexpr auto tickInterval = 4ms;

// A workbench session on the stand-in UI thread, ticked like the host does, with the MCP service beside it.
class ConnectedWorkbench {
public:
    // Session and service are built on the loop thread, which also polls, commands and destroys
    // them, so neither is used from two threads. An agent's operation goes from the service to
    // session_->submit(), and its result comes back through completeOperation() under the same id.
    explicit ConnectedWorkbench(McpServiceLimits limits = {}) {
        loop_.call([this, limits] {
            settings_->serverTrustMode = "acceptAll";
            // The session's output ends in record(), which keeps command completions and MCP items
            // for the test thread. This sink is separate from the service's notification callback
            // below: pageItems() reads the one, notifications() the other.
            session_ =
                std::make_unique<WorkbenchSession>([this](const SessionOutput &output) { record(output); },
                                                   [this](std::function<void()> task) { loop_.post(std::move(task)); },
                                                   nullptr, profiles_, settings_, nullptr, nullptr);
            service_ = std::make_unique<McpService>([this](std::function<void()> task) { loop_.post(std::move(task)); },
                                                    [this](std::uint64_t id, const OperationRequest &request) {
                                                        session_->submit(request, [this, id](OperationResult result) {
                                                            // The destructor resets the service before the
                                                            // session, so an operation may still finish when
                                                            // service_ is already null. Its result is then
                                                            // dropped.
                                                            if (service_)
                                                                service_->completeOperation(id, std::move(result));
                                                        });
                                                    },
                                                    [this](const std::string &text) {
                                                        std::lock_guard<std::mutex> lock(mutex_);
                                                        notifications_.push_back(Json::parse(text));
                                                    },
                                                    limits);
            return 0;
        });
        // Starts after the call above has returned, so the session exists before the first tick.
        // Each tick is a posted task, which puts polling in line with the commands and operations
        // on the loop.
        ticker_ = std::thread([this] {
            while (ticking_) {
                loop_.post([this] {
                    if (session_) session_->poll();
                });
                std::this_thread::sleep_for(tickInterval);
            }
        });
    }
    ~ConnectedWorkbench() {
        // The order matters: the ticker is stopped and joined first, so no tick can be queued
        // behind the teardown. Then the service goes before the session, because its dispatch
        // callback submits to the session.
        ticking_ = false;
        ticker_.join();
        loop_.call([this] {
            service_.reset();
            session_.reset();
            return 0;
        });
    }

    bool connect(const std::string &endpointUrl) {
        // Capturing by reference is fine here, as call() waits for the lambda. It returns once the
        // connect is under way; activation needs later ticks of the loop, which is why the state
        // is polled from outside.
        loop_.call([&] {
            session_->configuration().endpointUrl = endpointUrl;
            session_->configuration().security.trustMode = "acceptAll";
            session_->connection().connect(connectHandle);
            return 0;
        });
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            // The state is read on the loop thread, between ticks. Sleeping on that thread instead
            // would stop the polling that brings the session up.
            if (loop_.call([this] { return session_->connection().isSessionActivated(); })) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool start(const McpAccessPolicy &policy, bool requireToken) {
        // Starts this object's own service directly, on a new port each time, so a test can start
        // it again after stop(). Tests of the page's commands leave it stopped and start the
        // session's service through command().
        port_ = freePort();
        return loop_.call([&] { return service_->start(port_, policy, false, requireToken); });
    }
    void stop() {
        loop_.call([this] {
            service_->stop();
            return 0;
        });
    }
    int port() const { return port_; }
    WorkbenchSession &session() { return *session_; }
    UiLoop &loop() { return loop_; }
    // Runs a page command and waits for its completion status.
    std::uint32_t command(std::uint64_t handle, const CommandParams &params) {
        // executeCommand() gets a pointer to the caller's params, which stay valid at least until
        // this call returns. The completion arrives through record(), possibly many ticks later.
        loop_.call([&] {
            session_->executeCommand(handle, &params);
            return 0;
        });
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The first completion recorded with the handle wins and the list is never
                // cleared, so each command of a workbench needs a handle of its own. With 21 used
                // twice, the second call would return the first one's status at once.
                for (const CommandCompletion &c : completions_) {
                    if (c.handle == handle) return c.statusCode;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        // Stands for no completion within 30 s. Tests compare the status with an exact value, so a
        // time-out shows up as this number in the failure.
        return 0xFFFFFFFF;
    }
    // The page's MCP items of one type that went through the session's output.
    std::vector<Json> pageItems(const std::string &type) {
        // Two barriers, because an item may take two steps: a task queued now may post another
        // that delivers the output. That second task is queued ahead of the second barrier, so it
        // has run when the list is read.
        loop_.call([] { return 0; });
        loop_.call([] { return 0; });
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Json> out;
        for (const Json &item : pageItems_) {
            if (item.value("type", "") == type) out.push_back(item);
        }
        return out;
    }
    std::vector<Json> notifications(const std::string &type) {
        loop_.call([] { return 0; });
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Json> out;
        for (const Json &item : notifications_) {
            if (item.value("type", "") == type) out.push_back(item);
        }
        return out;
    }

private:
    // The handle of the connect command. Handles passed to command() must differ from it, or its
    // completion could be taken for theirs.
    static constexpr std::uint64_t connectHandle = 11;
    void record(const SessionOutput &output) {
        std::lock_guard<std::mutex> lock(mutex_);
        // One output is either a completion or a batch of notifications; other kinds are ignored.
        // From a batch the MCP items alone are kept, and dumping and parsing them gives the
        // ordered JSON type the tests compare with.
        if (const auto *completion = std::get_if<CommandCompletion>(&output)) completions_.push_back(*completion);
        if (const auto *batch = std::get_if<NotificationBatch>(&output)) {
            for (const auto &item : *batch) {
                if (const auto *mcp = std::get_if<McpNotification>(&item))
                    pageItems_.push_back(Json::parse(mcp->item.dump()));
            }
        }
    }
    std::vector<CommandCompletion> completions_;
    std::vector<Json> pageItems_;

    MemoryPasswordStore passwords_;
    std::shared_ptr<ConnectionProfileStore> profiles_ = std::make_shared<ConnectionProfileStore>(passwords_, "", "");
    std::shared_ptr<SettingsStore> settings_ = std::make_shared<SettingsStore>("");
    // Declared before the session and the service that post to it, so it is destroyed after them.
    UiLoop loop_;
    std::unique_ptr<WorkbenchSession> session_;
    std::unique_ptr<McpService> service_;
    // Written by the destructor and read by the ticker thread, hence atomic. It is declared before
    // ticker_, so it is set when the thread starts.
    std::atomic<bool> ticking_{true};
    std::thread ticker_;
    std::mutex mutex_;
    std::vector<Json> notifications_;
    int port_ = 0;
};

// What one call should come back with.
enum class Expect {
    // The kind also decides which object a check receives and whether the call counts in the
    // audit: ok, opcua and denied leave an entry, invalid and notListed do not.
    ok,        // success; `check` looks at the structured result
    opcua,     // an OPC UA status from the server; `check` looks at the error object
    invalid,   // invalid_arguments before anything ran
    denied,    // mcp_policy
    notListed, // not in the catalogue: a JSON-RPC error
};

using Check = std::function<void(const Json &)>;

// One row of a plan. Tool and arguments go to the client script as JSON, while the expectation and
// the check stay here and are matched to the script's results by position.
struct Call {
    const char *tool;
    Json arguments;
    Expect expect;
    Check check = {};
};

// A policy with the exact sorted list of tools it should offer and the calls to make under it. A
// tool missing from the list is expected to fail as notListed, not as denied.
struct PolicyCase {
    const char *name;
    McpAccessPolicy policy;
    std::vector<std::string> tools;
    std::vector<Call> calls;
};

McpAccessRule whitelist(const std::string &node, bool recursive) {
    // A rule for a single node; with recursive set it takes in the nodes below it as well, which
    // the tests use to open the whole Interop folder.
    return McpAccessRule{McpAccessMode::whitelist, {McpAccessNode{node, recursive}}};
}

// The "Value" member of a result's valueJson.
Json valueOf(const Json &result) { return Json::parse(result.at("valueJson").get<std::string>()).at("Value"); }

Check hasValue(Json expected, const char *dataTypeId) {
    // The expected value is copied into the check, but dataTypeId stays a bare pointer, so pass
    // text that outlives the check, such as a literal.
    return [expected = std::move(expected), dataTypeId](const Json &result) {
        EXPECT_EQ(valueOf(result), expected) << result.value("valueJson", "");
        EXPECT_EQ(result.value("dataTypeId", ""), dataTypeId);
    };
}

Check hasStatus(std::string statusName) {
    return [statusName = std::move(statusName)](const Json &error) {
        EXPECT_EQ(error.value("statusName", ""), statusName) << error.dump();
    };
}

Check hasMessage(std::string message) {
    return [message = std::move(message)](const Json &error) {
        EXPECT_EQ(error.value("message", ""), message) << error.dump();
    };
}

std::vector<PolicyCase> policyCases(const zo::interop::ServerInfo &info) {
    // Node ids and the expected value come from the fixture's own description, so the tables hold
    // for whatever namespace index and ids it reports. Several checks keep a reference to info, so
    // the cases must not outlive it.
    const std::string variable = info.variable("Scalar.Int32").at("nodeId");
    const Json variableValue = info.variable("Scalar.Int32").at("value").at("value");
    const std::string readOnly = info.nodeId("ReadOnly"); // writes are refused by the server: no side effects
    const std::string writable = info.nodeId("Writable");
    const std::string method = info.nodeId("Methods.Add");
    const std::string methods = info.nodeId("Methods");
    const std::string ns = std::to_string(info.namespaceIndex);
    const McpAccessRule everywhere{McpAccessMode::everywhere, {}};
    const McpAccessRule deny{McpAccessMode::deny, {}};
    const Check namespaces = [&info](const Json &result) {
        const Json uris = valueOf(result);
        // The size is asserted before uris[info.namespaceIndex] is read: with index 2 the array
        // must hold at least three entries. Entry 0 is the OPC UA namespace by the standard.
        ASSERT_TRUE(uris.is_array()) << result.dump();
        ASSERT_GT(uris.size(), static_cast<std::size_t>(info.namespaceIndex));
        EXPECT_EQ(uris[0], "http://opcfoundation.org/UA/");
        EXPECT_EQ(uris[info.namespaceIndex], info.namespaceUri);
    };
    // Calls whose outcome is the same under the default, all-denied and all-allowed policies. Node
    // i=2255, the server's namespace array, is readable in all three, and the batch counts as ok
    // even when the policy refuses one of its entries. Attribute 30 lies above the highest
    // attribute id of the standard, 27.
    const std::vector<Call> readCalls = {
        {"get_access_policy", Json::object(), Expect::ok},
        {"get_access_policy", Json{{"x", 1}}, Expect::invalid},
        {"get_connection_info", Json::object(), Expect::ok,
         [&info](const Json &result) {
             EXPECT_EQ(result["state"], "connected");
             EXPECT_EQ(result["endpointUrl"], info.endpointUrl);
         }},
        {"read_node", Json{{"nodeId", "i=2255"}}, Expect::ok, namespaces},
        {"read_node", Json{{"nodeId", variable}, {"attributeId", 30}}, Expect::invalid},
        {"read_nodes", Json{{"nodes", Json::array({Json{{"nodeId", "i=2255"}}, Json{{"nodeId", variable}}})}},
         Expect::ok},
        {"read_nodes", Json::array(), Expect::invalid},
        {"read_nodes", Json{{"nodes", Json::array()}}, Expect::invalid},
    };
    // Starts as a copy of the shared calls and adds what the default policy permits: reading and
    // browsing, but neither writes nor method calls, whose tools are not offered at all.
    std::vector<Call> defaultCalls = readCalls;
    defaultCalls.push_back({"read_node", Json{{"nodeId", variable}}, Expect::ok, [variableValue](const Json &result) {
                                hasValue(variableValue, "ns=0;i=6")(result);
                                // Of the built-in types' schemas only the value's own comes with it.
                                ASSERT_EQ(result["schemas"].size(), 1u) << result.dump();
                                EXPECT_EQ(result["schemas"][0]["id"], "ns=0;i=6");
                            }});
    defaultCalls.push_back({"read_node", Json{{"nodeId", readOnly}}, Expect::ok, hasValue(7, "ns=0;i=6")});
    defaultCalls.push_back(
        {"read_node", Json{{"nodeId", "ns=" + ns + ";s=NoSuchNode"}}, Expect::opcua, hasStatus("BadNodeIdUnknown")});
    // Text that is no NodeId never reaches the server.
    defaultCalls.push_back({"read_node", Json{{"nodeId", "ns=2;x=bad"}}, Expect::invalid});
    // A reference type is given by its NodeId; its browse name is refused as an argument.
    defaultCalls.push_back({"browse_node", Json{{"nodeId", "i=85"}, {"referenceTypeId", "HasChild"}}, Expect::invalid});
    defaultCalls.push_back(
        {"browse_node", Json{{"nodeId", info.nodeId("Interop")}, {"limit", 100}}, Expect::ok, [ns](const Json &result) {
             std::set<std::string> names;
             for (const Json &reference : result["references"])
                 names.insert(reference["browseName"].get<std::string>());
             // The names are looked up in a set, so the order of the references and further
             // children of the folder do not matter. The limit of 100 is above the number of
             // children, hence no next offset.
             for (const char *name : {"Scalars", "Counter", "Methods", "Writable", "ReadOnly"})
                 EXPECT_EQ(names.count(ns + ":" + name), 1u) << name << " " << result.dump();
             EXPECT_TRUE(result["nextOffset"].is_null());
         }});
    // With a limit of 1, one reference comes back and the next offset is 0 + 1 = 1, the index of
    // the first reference not yet returned.
    defaultCalls.push_back({"browse_node", Json{{"nodeId", "i=85"}, {"limit", 1}}, Expect::ok, [](const Json &result) {
                                EXPECT_EQ(result["references"].size(), 1u);
                                EXPECT_EQ(result["nextOffset"], 1);
                            }});
    defaultCalls.push_back({"browse_node", Json{{"nodeId", "i=85"}, {"direction", "up"}}, Expect::invalid});
    // The target list is compared whole, so a second match or an additional member would fail.
    // Path steps are written as namespace index, colon and browse name.
    defaultCalls.push_back({"resolve_node", Json{{"path", "/0:Server"}}, Expect::ok, [](const Json &result) {
                                EXPECT_EQ(result["targets"], Json::array({Json{{"nodeId", "ns=0;i=2253"}}}));
                                EXPECT_EQ(result["ambiguous"], false);
                            }});
    defaultCalls.push_back({"resolve_node", Json{{"path", "/" + ns + ":Interop/" + ns + ":Methods"}}, Expect::ok,
                            [methods](const Json &result) {
                                ASSERT_EQ(result["targets"].size(), 1u) << result.dump();
                                EXPECT_EQ(result["targets"][0]["nodeId"], methods);
                            }});
    defaultCalls.push_back(
        {"resolve_node", Json{{"path", "/" + ns + ":NoSuchName"}}, Expect::opcua, hasStatus("BadNoMatch")});
    defaultCalls.push_back({"resolve_node", Json{{"path", ""}}, Expect::invalid});
    // This entry and the next must stay the last two of the list: allCalls copies the list without
    // them, since both tools are offered once everything is allowed.
    defaultCalls.push_back(
        {"write_node", Json{{"nodeId", variable}, {"dataTypeId", "i=6"}, {"valueJson", "1"}}, Expect::notListed});
    defaultCalls.push_back({"call_method", Json{{"objectId", methods}, {"methodId", method}}, Expect::notListed});

    // With all three rules on deny, read_node and read_nodes are still offered, because the
    // namespace array stays readable. Other nodes, and other attributes of that same node, are
    // denied.
    std::vector<Call> closedCalls = readCalls;
    closedCalls.push_back({"read_node", Json{{"nodeId", variable}}, Expect::denied,
                           hasMessage("MCP access denied by the read_node policy")});
    closedCalls.push_back({"read_node", Json{{"nodeId", "i=2255"}, {"attributeId", 1}}, Expect::denied});
    closedCalls.push_back(
        {"read_nodes", Json{{"nodes", Json::array({Json{{"nodeId", "ns=0;i=2255"}}, Json{{"nodeId", variable}}})}},
         Expect::ok, [&info](const Json &result) {
             // The namespace array stays readable; the other entry is refused on its own.
             EXPECT_EQ(result["results"][0]["isError"], false);
             // The readable entry has the usual shape of a read result, so valueOf() works on it
             // just as on a single read. Results keep the order of the request.
             EXPECT_EQ(valueOf(result["results"][0]["result"])[info.namespaceIndex], info.namespaceUri);
             EXPECT_EQ(result["results"][1]["isError"], true);
             EXPECT_EQ(result["results"][1]["error"]["category"], "mcp_policy");
         }});
    closedCalls.push_back({"browse_node", Json{{"nodeId", "i=85"}}, Expect::notListed});
    closedCalls.push_back({"monitor_attribute", Json{{"nodeId", variable}}, Expect::notListed});

    // Everything allowed: exact results of writes and calls.
    std::vector<Call> allCalls(defaultCalls.begin(), defaultCalls.end() - 2);
    const std::string written = R"({"UaType":11,"Value":42.5})";
    allCalls.push_back({"write_node",
                        Json{{"nodeId", readOnly}, {"dataTypeId", "i=6"}, {"valueJson", R"({"UaType":6,"Value":5})"}},
                        Expect::opcua, hasStatus("BadNotWritable")});
    // Must come before the read that expects 42.5, as the calls of a plan are checked in order.
    // 42.5 is exact in binary, so comparing the value read back needs no tolerance.
    allCalls.push_back({"write_node", Json{{"nodeId", writable}, {"dataTypeId", "i=11"}, {"valueJson", written}},
                        Expect::ok, [](const Json &result) { EXPECT_EQ(result.dump(), R"({"statusCode":0})"); }});
    allCalls.push_back({"read_node", Json{{"nodeId", writable}}, Expect::ok, hasValue(42.5, "ns=0;i=11")});
    // A dataTypeId other than the node's, with a value of that type: the session's guard refuses it.
    allCalls.push_back({"write_node",
                        Json{{"nodeId", writable}, {"dataTypeId", "i=6"}, {"valueJson", R"({"UaType":6,"Value":42})"}},
                        Expect::opcua, hasStatus("BadTypeMismatch")});
    allCalls.push_back({"write_node", Json{{"nodeId", readOnly}, {"dataTypeId", "i=6"}}, Expect::invalid});
    allCalls.push_back({"read_method_signature", Json{{"methodId", method}}, Expect::ok, [](const Json &result) {
                            std::vector<std::string> inputs, outputs;
                            for (const Json &a : result["inputArguments"]) inputs.push_back(a["name"]);
                            for (const Json &a : result["outputArguments"]) outputs.push_back(a["name"]);
                            EXPECT_EQ(inputs, (std::vector<std::string>{"a", "b"}));
                            EXPECT_EQ(outputs, (std::vector<std::string>{"sum"}));
                        }});
    // The inputs are 2 and 3.5, so the sum is 5.5. It is searched for in the dumped outputs,
    // because each output is JSON text within the JSON.
    allCalls.push_back(
        {"call_method",
         Json{{"objectId", methods},
              {"methodId", method},
              {"inputArguments", Json::array({R"({"UaType":11,"Value":2})", R"({"UaType":11,"Value":3.5})"})}},
         Expect::ok, [](const Json &result) {
             EXPECT_EQ(result["statusCode"], 0) << result.dump();
             ASSERT_EQ(result["outputArguments"].size(), 1u);
             EXPECT_NE(result["outputArguments"].dump().find("5.5"), std::string::npos) << result.dump();
         }});
    // The status name is taken from the fixture's document, so the test follows the fixture when
    // its failing method returns another status.
    allCalls.push_back({"call_method", Json{{"objectId", methods}, {"methodId", info.nodeId("Methods.Fail")}},
                        Expect::opcua, hasStatus(info.document["failStatus"]["name"].get<std::string>())});
    // The inputs "1" and "2" are valid JSON but no Variants, which need UaType and Value. Further
    // down, "{" is not even JSON; both end as invalid_arguments.
    allCalls.push_back({"call_method",
                        Json{{"objectId", methods}, {"methodId", method}, {"inputArguments", Json::array({"1", "2"})}},
                        Expect::invalid});
    allCalls.push_back({"call_method", Json{{"objectId", methods}}, Expect::invalid});
    allCalls.push_back({"call_method", Json{{"objectId", "ns=2;x=bad"}, {"methodId", method}}, Expect::invalid});
    allCalls.push_back({"call_method",
                        Json{{"objectId", methods}, {"methodId", method}, {"inputArguments", Json::array({"{", "2"})}},
                        Expect::invalid});
    allCalls.push_back({"write_node", Json{{"nodeId", writable}, {"dataTypeId", "i=11"}, {"valueJson", "{\"UaType\":"}},
                        Expect::invalid});

    // Methods allowed only for one method node: a call on any object is refused, since the pair is judged; the
    // denial names the object.
    std::vector<Call> methodCalls = {
        {"call_method", Json{{"objectId", methods}, {"methodId", method}}, Expect::denied,
         hasMessage("MCP access denied by the call_method policy: objectId " + methods +
                    " is not allowed by the methods rule (a call needs both objectId and methodId allowed)")},
        {"call_method", Json{{"objectId", methods}, {"methodId", info.nodeId("Methods.Echo")}}, Expect::denied,
         hasMessage("MCP access denied by the call_method policy: methodId " + info.nodeId("Methods.Echo") +
                    " is not allowed by the methods rule (a call needs both objectId and methodId allowed)")},
        {"read_method_signature", Json{{"methodId", method}}, Expect::ok},
        {"read_method_signature", Json{{"methodId", info.nodeId("Methods.Echo")}}, Expect::denied,
         hasMessage("MCP access denied by the read_method_signature policy")},
        {"write_node", Json{{"nodeId", variable}, {"dataTypeId", "i=6"}, {"valueJson", "1"}}, Expect::notListed},
    };

    // The lists are compared with the script's as whole vectors, so they must be sorted. This one
    // is written in order; the two derived from it are sorted after the additions.
    const std::vector<std::string> readTools = {
        "browse_node", "get_access_policy", "get_connection_info", "monitor_attribute", "monitor_events",
        "read_node",   "read_nodes",        "remove_monitoring",   "resolve_node",      "update_monitoring"};
    std::vector<std::string> allTools = readTools;
    for (const char *tool : {"call_method", "read_method_signature", "write_node"}) allTools.push_back(tool);
    std::sort(allTools.begin(), allTools.end());
    std::vector<std::string> methodTools = readTools;
    for (const char *tool : {"call_method", "read_method_signature"}) methodTools.push_back(tool);
    std::sort(methodTools.begin(), methodTools.end());
    // The three rules stand in the order read, write, methods: "one method" denies the second,
    // which removes write_node from its tools, and restricts the third to a single method node.
    return {
        {"default", McpAccessPolicy{}, readTools, defaultCalls},
        {"all denied",
         McpAccessPolicy{deny, deny, deny},
         {"get_access_policy", "get_connection_info", "read_node", "read_nodes"},
         closedCalls},
        {"all allowed", McpAccessPolicy{everywhere, everywhere, everywhere}, allTools, allCalls},
        {"one method", McpAccessPolicy{everywhere, deny, whitelist(method, false)}, methodTools, methodCalls},
    };
}

// Checks one result against its expectation; true when the call left an audit entry.
bool checkResult(const Call &call, const Json &result, const std::string &context) {
    SCOPED_TRACE(context + " " + call.tool + " " + call.arguments.dump());
    if (call.expect == Expect::notListed) {
        // A tool outside the catalogue fails at the protocol level, so there is no structured
        // result to look at and no audit entry.
        EXPECT_NE(result.value("rpcError", "").find("Tool not found"), std::string::npos) << result.dump();
        return false;
    }
    EXPECT_FALSE(result.contains("rpcError")) << result.dump();
    // The script reports how each output failed its schema and whether the text content agrees
    // with the structured one. Both are checked for errors too, so error results must fit the
    // declared schema as well.
    EXPECT_EQ(result.value("schemaErrors", Json::array()), Json::array()) << result.dump();
    EXPECT_EQ(result.value("textMatches", false), true);
    const Json structured = result.value("structured", Json());
    // Stays null when the result has no error object, so the comparisons below fail with a
    // readable message instead of throwing.
    const Json error = structured.is_object() ? structured.value("error", Json()) : Json();
    const char *category = call.expect == Expect::opcua     ? "opcua"
                           : call.expect == Expect::invalid ? "invalid_arguments"
                           : call.expect == Expect::denied  ? "mcp_policy"
                                                            : "";
    EXPECT_EQ(result["isError"], call.expect != Expect::ok) << result.dump();
    if (call.expect != Expect::ok) {
        EXPECT_EQ(error.value("category", ""), category) << result.dump();
        EXPECT_EQ(error.value("operation", ""), call.tool);
    }
    // A success check sees the structured result, a failure check the error object inside it. That
    // is why hasStatus() and hasMessage() read statusName and message at the top level.
    if (call.check) call.check(call.expect == Expect::ok ? structured : error);
    // Calls refused for their arguments leave no audit entry. Denied calls and calls that failed
    // on the server do, and the test adds them up for the request counter.
    return call.expect != Expect::invalid;
}

// One connected workbench serves all eight runs, four policies over two transports, with the
// service started and stopped around each. The client script makes all calls of a run in one
// process; the results are then matched by index, and the number of audited calls is compared with
// the service's own counter.
TEST(McpServiceInterop, SdkClientUnderEachPolicyOverBothTransports) {
    const auto info = zo::interop::ServerInfo::shared();
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    for (const PolicyCase &c : policyCases(info)) {
        for (const char *transport : {"streamable", "sse"}) {
            const std::string context = std::string(c.name) + "/" + transport;
            SCOPED_TRACE(context);
            // Ties the token to the transport, so both ways of starting are covered without
            // doubling the runs: SSE with a token, Streamable HTTP without.
            const bool requireToken = std::string(transport) == "sse";
            ASSERT_TRUE(workbench.start(c.policy, requireToken));
            // The latest status belongs to the start just made. Earlier runs left their own
            // statuses in the list, so taking the first one would give a stale token.
            const std::string token = workbench.notifications("mcpState").back()["token"];
            Json plan = {{"url", "http://127.0.0.1:" + std::to_string(workbench.port())},
                         {"transport", transport},
                         {"token", token},
                         {"calls", Json::array()}};
            for (const Call &call : c.calls)
                plan["calls"].push_back(Json{{"tool", call.tool}, {"arguments", call.arguments}});
            zo::interop::NodeRunOptions options;
            options.input = plan.dump();
            const auto run = zo::interop::runNodeScript("mcp-service-check.mjs", {}, options);
            ASSERT_EQ(run.exitCode, 0) << run.describe();
            const auto output = run.json();
            EXPECT_EQ(output["tools"].get<std::vector<std::string>>(), c.tools);
            // The monitoring part of the instructions comes with the monitoring tools.
            EXPECT_EQ(output["instructions"], std::string(c.name) == "all denied" ? 5881 : 5881 + 2684);
            ASSERT_EQ(output["results"].size(), c.calls.size());
            std::size_t audited = 0;
            for (std::size_t i = 0; i < c.calls.size(); ++i) {
                const Json result = Json::parse(output["results"][i].dump());
                // A batch read leaves one entry per read.
                const std::size_t entries =
                    c.calls[i].tool == std::string("read_nodes") && c.calls[i].arguments.is_object()
                        ? c.calls[i].arguments["nodes"].size()
                        : 1;
                if (checkResult(c.calls[i], result, context)) audited += entries;
            }
            // Stopping must not produce late audit entries: the count before stop() and the count
            // after it, read behind the loop's barrier, have to agree.
            const std::size_t before = workbench.notifications("mcpAccess").size();
            workbench.stop();
            EXPECT_EQ(workbench.notifications("mcpAccess").size(), before);
            // Every audited call of this run is in the status's counter.
            const auto states = workbench.notifications("mcpState");
            // The counter covers one run: audited starts at 0 for each combination, though the
            // workbench and its notification list are shared by all of them.
            EXPECT_EQ(states.back()["requests"], audited) << context;
        }
    }
    // The connection itself is real: its information validated above, and reported as connected.
}

// Value JSON that is JSON but no OPC UA value: the agent is told which field is wrong and how, as for text that is
// no JSON, and nothing of the call reaches the server (its log of requests shows none naming the nodes).
TEST(McpServiceInterop, ValueJsonThatIsNoValueIsRefusedBeforeTheServer) {
    // A server of its own, so the request log holds this workbench's traffic alone and an empty
    // result is meaningful.
    zo::interop::PrivateServer::Options options;
    options.logRequests = true;
    zo::interop::PrivateServer server(options);
    const zo::interop::ServerInfo &info = server.start();
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    const McpAccessRule everywhere{McpAccessMode::everywhere, {}};
    ASSERT_TRUE(workbench.start(McpAccessPolicy{everywhere, everywhere, everywhere}, false));
    const std::string writable = info.nodeId("Writable");
    const std::string methods = info.nodeId("Methods");
    // The dataTypeId is fixed to Double (i=11), so a row varies in its value and its attribute.
    // Attribute 13 is Value, which takes a DataValue; the rows with 20 exercise an attribute that
    // takes a plain Variant.
    const auto write = [&](const std::string &valueJson, int attributeId) {
        return Json{
            {"nodeId", writable}, {"dataTypeId", "i=11"}, {"valueJson", valueJson}, {"attributeId", attributeId}};
    };
    const auto call = [&](std::vector<std::string> inputs) {
        return Json{{"objectId", methods}, {"methodId", info.nodeId("Methods.Add")}, {"inputArguments", inputs}};
    };
    struct Case {
        const char *tool;
        Json arguments;
        std::string message; // the start of the error message
    };
    const std::string dataValue = "valueJson is not an OPC UA Variant or DataValue: ";
    // A few rows show the order of the checks. A String "4.5" decodes well and is refused
    // afterwards for not being a Double. Two elements with Dimensions [3] fail to decode, as 3 is
    // not 2. The last row gives one input where Add takes two, yet the message is about its
    // unknown member, so the form is judged before the count.
    const std::vector<Case> cases = {
        {"write_node", write("[1,2]", 13), dataValue + "a JSON array where an object with UaType and Value belongs"},
        {"write_node", write(R"({"foo":1})", 13), dataValue + "unknown member \"foo\""},
        {"write_node", write(R"({"UaType":999,"Value":1})", 13),
         dataValue + "UaType must be a built-in type id from 1 to 25"},
        {"write_node", write(R"({"UaType":11,"Value":"abc"})", 13),
         dataValue + "its Value does not decode as UaType 11"},
        {"write_node", write(R"({"Value":1})", 13), dataValue + "UaType must be a built-in type id from 1 to 25"},
        {"write_node", write(R"({"UaType":11,"Value":1,"SourceTimestamp":"noon"})", 13),
         dataValue + "its Status or a timestamp does not decode"},
        {"write_node", write(R"({"UaType":11,"Value":[1,2],"Dimensions":[3]})", 13),
         dataValue + "its Value and Dimensions do not decode as UaType 11"},
        // A value of another built-in type than the dataTypeId given.
        {"write_node", write(R"({"UaType":12,"Value":"4.5"})", 13),
         "valueJson holds UaType 12 (String) where dataTypeId i=11 takes UaType 11 (Double)"},
        {"write_node", write(R"({"UaType":6,"Value":4,"Status":{"Code":0}})", 13),
         "valueJson holds UaType 6 (Int32) where dataTypeId i=11 takes UaType 11 (Double)"},
        // Attributes other than Value take a Variant, which has no timestamps.
        {"write_node", write(R"({"UaType":11,"Value":1,"SourceTimestamp":"2024-01-01T00:00:00Z"})", 20),
         "valueJson is not an OPC UA Variant: unknown member \"SourceTimestamp\""},
        {"write_node", write("\"text\"", 20),
         "valueJson is not an OPC UA Variant: a JSON string where an object with UaType and Value belongs"},
        {"call_method", call({"1", "2"}),
         "inputArguments[0] is not an OPC UA Variant: a JSON number where an object with UaType and Value belongs"},
        {"call_method", call({R"({"UaType":11,"Value":2})", "[1,2]"}),
         "inputArguments[1] is not an OPC UA Variant: a JSON array where an object with UaType and Value belongs"},
        {"call_method", call({R"({"UaType":11,"Value":2})", R"({"UaType":6,"Value":1.5})"}),
         "inputArguments[1] is not an OPC UA Variant: its Value does not decode as UaType 6"},
        {"call_method", call({R"({"UaType":11,"Value":2,"Extra":true})"}),
         "inputArguments[0] is not an OPC UA Variant: unknown member \"Extra\""},
    };
    const auto runPlan = [&](const std::vector<Json> &calls) {
        Json plan = {{"url", "http://127.0.0.1:" + std::to_string(workbench.port())},
                     {"transport", "streamable"},
                     {"token", ""},
                     {"calls", calls}};
        zo::interop::NodeRunOptions run;
        run.input = plan.dump();
        const auto result = zo::interop::runNodeScript("mcp-service-check.mjs", {}, run);
        // EXPECT instead of ASSERT, because a fatal assertion cannot be used in a lambda that
        // returns a value. On failure the empty array makes the size check of the caller stop the
        // test.
        EXPECT_EQ(result.exitCode, 0) << result.describe();
        return result.exitCode == 0 ? Json::parse(result.json()["results"].dump()) : Json::array();
    };
    // The lines the server logged after `from` that name one of the fixture's nodes the calls address.
    const auto reaching = [&](std::size_t from) {
        std::vector<std::string> lines;
        const std::string log = server.log();
        // substr() throws when the start lies beyond the end, hence the min. A line counts when it
        // is a request and names the writable node or the methods object, so the session's own
        // traffic on other nodes is left out.
        std::istringstream text(log.substr(std::min(from, log.size())));
        for (std::string line; std::getline(text, line);) {
            if (line.rfind("request: ", 0) == 0 &&
                (line.find(writable) != std::string::npos || line.find(methods) != std::string::npos))
                lines.push_back(line);
        }
        return lines;
    };

    // Taken after the connect, so requests made while the session was set up are not searched.
    const std::size_t before = server.log().size();
    std::vector<Json> calls;
    for (const Case &c : cases) calls.push_back(Json{{"tool", c.tool}, {"arguments", c.arguments}});
    const Json results = runPlan(calls);
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json result = Json::parse(results[i].dump());
        SCOPED_TRACE(std::string(cases[i].tool) + " " + cases[i].arguments.dump());
        EXPECT_EQ(result.value("schemaErrors", Json::array()), Json::array()) << result.dump();
        EXPECT_EQ(result["isError"], true) << result.dump();
        const Json error = result["structured"].value("error", Json::object());
        EXPECT_EQ(error.value("category", ""), "invalid_arguments") << result.dump();
        // rfind(text, 0) looks at position 0 alone, so a result of 0 means that the message starts
        // with the text. The remainder of the message may change without breaking the test.
        EXPECT_EQ(error.value("message", "").rfind(cases[i].message, 0), 0u) << error.dump();
    }
    EXPECT_EQ(reaching(before), std::vector<std::string>{});

    // The log does show what reaches the server: a good write of the same node.
    const std::size_t good = server.log().size();
    // The control for the empty result above: if the log's format changed and reaching() found
    // nothing any more, this write would not be found either, and the test would fail instead of
    // passing for the wrong reason.
    const Json written =
        runPlan({Json{{"tool", "write_node"}, {"arguments", write(R"({"UaType":11,"Value":4.5})", 13)}}});
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["isError"], false) << written.dump();
    const std::vector<std::string> lines = reaching(good);
    // The write may be accompanied by other requests on the same node, so one WriteRequest among
    // the lines is enough.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return line.rfind("request: WriteRequest", 0) == 0;
    })) << server.log().substr(good);
}

// The page's commands start, report and stop the service of a connected session; its tools reach the session.
TEST(McpServiceInterop, SessionCommandsRunTheService) {
    const auto info = zo::interop::ServerInfo::shared();
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    McpSettings settings;
    settings.port = freePort();
    settings.requireToken = true;
    // Alternative 4 of the params carries the MCP settings, which is the start command. The same
    // object is sent twice, and the second time the running service answers badInvalidState and
    // keeps running, as the status below shows.
    const CommandParams start(std::in_place_index<4>, settings);
    ASSERT_EQ(workbench.command(21, start), 0u);
    EXPECT_EQ(workbench.command(22, start), badInvalidState); // already running
    const Json status = workbench.pageItems("mcpState").back();
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["port"], settings.port);
    const std::string token = status["token"];
    // The length is asserted before the token is used, so a missing or shortened token is reported
    // here and not as a failed HTTP request.
    ASSERT_EQ(token.size(), 64u);

    // One tool call over HTTP reaches the session's own operation.
    httplib::Client client("127.0.0.1", settings.port);
    client.set_read_timeout(30, 0);
    const httplib::Headers auth = {{"Authorization", "Bearer " + token},
                                   {"Accept", "application/json, text/event-stream"}};
    const Json initialize = {{"jsonrpc", "2.0"},
                             {"id", 1},
                             {"method", "initialize"},
                             {"params",
                              {{"protocolVersion", "2025-03-26"},
                               {"capabilities", Json::object()},
                               {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
    auto answer = client.Post("/mcp", auth, initialize.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
    // The token header stays and the session id is added, since a service started with
    // requireToken wants the token on each request, not on the first alone.
    httplib::Headers session = auth;
    session.emplace("Mcp-Session-Id", answer->get_header_value("Mcp-Session-Id"));
    client.Post("/mcp", session, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "application/json");
    const Json call = {{"jsonrpc", "2.0"},
                       {"id", 2},
                       {"method", "tools/call"},
                       {"params", {{"name", "get_connection_info"}, {"arguments", Json::object()}}}};
    answer = client.Post("/mcp", session, call.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
    const Json result = Json::parse(answer->body)["result"];
    EXPECT_EQ(result["isError"], false) << result.dump();
    EXPECT_EQ(result["structuredContent"]["state"], "connected");
    EXPECT_EQ(result["structuredContent"]["endpointUrl"], info.endpointUrl);

    // The page's state request while running: the live status, then the history with the call.
    EXPECT_EQ(workbench.command(23, CommandParams(std::in_place_index<0>, 7)), 0u);
    const auto history = workbench.pageItems("mcpHistory");
    ASSERT_FALSE(history.empty());
    // One entry, for the tool call: initialize and the initialized notification are no tool calls
    // and leave none.
    ASSERT_EQ(history.back()["entries"].size(), 1u);
    EXPECT_EQ(history.back()["entries"][0]["tool"], "get_connection_info");
    EXPECT_EQ(workbench.pageItems("mcpAccess").size(), 1u);

    // A disconnect ends the run.
    EXPECT_EQ(workbench.command(24, CommandParams(std::in_place_index<0>, 4)), 0u);
    EXPECT_EQ(workbench.pageItems("mcpState").back()["running"], false);
    // An httplib result is false when no HTTP answer came at all. A listener still running that
    // refused the session would give a true result with an error status, so this shows that the
    // listener is gone.
    EXPECT_FALSE(client.Post("/mcp", session, call.dump(), "application/json"));
}

// Monitoring through the session's own service: the SDK client subscribes to the log, monitors the fixture's
// counter and the server's events, and gets inline batches of real samples until it removes the monitors.
// Under a read whitelist, events reach the agent only from sources it may read.
struct MonitoringCase {
    const char *name;
    std::vector<std::string> readable; // empty: read everywhere
    bool eventsDelivered;
};

// The fatal assertions in here leave this function alone, so the calling test goes on with the
// next case. Each case gets a fresh workbench, so no monitor or log entry carries over.
void monitorTheFixture(const zo::interop::ServerInfo &info, const MonitoringCase &c) {
    SCOPED_TRACE(c.name);
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    McpSettings settings;
    settings.port = freePort();
    if (!c.readable.empty()) {
        // The nodes are added without recursion, so the whitelist means exactly the nodes named.
        // An empty list leaves the settings' default read rule in place.
        settings.read = McpAccessRule{McpAccessMode::whitelist, {}};
        for (const std::string &node : c.readable) settings.read.nodes.push_back(McpAccessNode{node, false});
    }
    ASSERT_EQ(workbench.command(31, CommandParams(std::in_place_index<4>, settings)), 0u);
    const Json plan = {{"url", "http://127.0.0.1:" + std::to_string(settings.port)},
                       {"token", ""},
                       {"nodeId", info.nodeId("Counter")},
                       {"eventNodeId", "i=2253"},
                       {"missingNodeId", "ns=" + std::to_string(info.namespaceIndex) + ";s=NoSuchNode"},
                       {"extension", true}};
    zo::interop::NodeRunOptions options;
    options.input = plan.dump();
    const auto run = zo::interop::runNodeScript("mcp-monitoring-check.mjs", {}, options);
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    const Json output = Json::parse(run.json().dump());
    EXPECT_EQ(output["schemaErrors"], Json::array()) << output["schemaErrors"].dump();
    ASSERT_EQ(output["resources"].size(), 1u);
    EXPECT_EQ(output["resources"][0]["uri"], "opcua://monitoring");
    EXPECT_EQ(output["templates"], Json::array());
    for (const char *method : {"resources/read", "resources/subscribe", "resources/unsubscribe"}) {
        const std::string name = method;
        // The client library puts "MCP error -32602: " in front of the server's message, so that
        // prefix is part of the expected text.
        EXPECT_EQ(output["badUris"][name + " missing"],
                  (Json{{"code", -32602}, {"message", "MCP error -32602: Missing 'uri' parameter"}}));
        EXPECT_EQ(output["badUris"][name + " numeric"],
                  (Json{{"code", -32602}, {"message", "MCP error -32602: Resource URI must be a string"}}));
    }

    const Json created = output["created"]["structured"];
    ASSERT_EQ(output["created"]["isError"], false) << created.dump();
    const std::string monitorId = created["monitorId"];
    EXPECT_EQ(created["kind"], "attribute");
    EXPECT_EQ(created["settings"]["nodeId"], info.nodeId("Counter"));
    EXPECT_EQ(output["events"]["isError"], false) << output["events"].dump();
    EXPECT_EQ(output["events"]["structured"]["kind"], "events");
    EXPECT_EQ(output["missing"]["isError"], true);
    const Json missing = output["missing"]["structured"]["error"];
    // The same missing node has two outcomes. With everything readable, the server's
    // BadNodeIdUnknown is passed on; under the whitelist the node is not among those named, and
    // the agent learns of the refusal alone.
    if (c.readable.empty()) {
        EXPECT_EQ(missing["statusName"], "BadNodeIdUnknown") << missing.dump();
    } else {
        EXPECT_EQ(missing["message"], "Read access denied") << missing.dump();
    }

    // Inline batches carry real counter values, in sequence.
    std::vector<std::uint64_t> values;
    // Starts at 0, so the first sequence must be at least 1. Sequences have to rise from batch to
    // batch but may skip numbers.
    std::uint64_t lastSequence = 0;
    for (const Json &n : output["notifications"]) {
        EXPECT_EQ(n["uri"], "opcua://monitoring");
        const Json batch = n["_meta"]["opcuaMonitoring"];
        EXPECT_EQ(batch["version"], 1);
        EXPECT_GT(batch["sequence"].get<std::uint64_t>(), lastSequence);
        lastSequence = batch["sequence"];
        for (const Json &u : batch["updates"]) {
            // The counter and the events share the one log, so samples are picked by monitor id as
            // well as by type.
            if (u["type"] == "attribute" && u["monitorId"] == monitorId)
                values.push_back(u["dataValue"]["Value"].get<std::uint64_t>());
        }
    }
    // At least three samples are needed for the comparison below to say something. The fixture's
    // counter rises, so a repeated or reordered sample breaks the strict order.
    ASSERT_GE(values.size(), 3u) << output["notifications"].dump();
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]);

    EXPECT_EQ(output["updated"]["structured"]["settings"]["queueSize"], 2) << output["updated"].dump();
    EXPECT_EQ(output["removed"]["structured"]["removed"], true);
    // Removing a monitor twice is no error: the second answer says removed: false. Updating a
    // monitor that is gone, in contrast, fails with not_found.
    EXPECT_EQ(output["removedAgain"]["structured"]["removed"], false);
    EXPECT_EQ(output["afterRemoval"]["structured"]["error"]["category"], "not_found");

    // The description's where example works as written; a where that does not parse is the agent's to fix.
    EXPECT_EQ(output["where"]["isError"], false) << output["where"].dump();
    const Json badWhere = output["badWhere"]["structured"]["error"];
    EXPECT_EQ(badWhere["category"], "invalid_arguments") << badWhere.dump();
    EXPECT_EQ(badWhere["message"].get<std::string>().rfind("Invalid where: position 13: expected an operand", 0), 0u)
        << badWhere.dump();
    // Creating a monitor right after the last one was removed: every round succeeds.
    ASSERT_EQ(output["cycles"].size(), 8u);
    for (const Json &cycle : output["cycles"]) EXPECT_EQ(cycle["isError"], false) << cycle.dump();

    // The log ends with the removal; nothing of the monitor follows it.
    const Json log = output["log"];
    // The log was read after the last notification was received, so its latest sequence can be
    // equal or higher, never lower.
    EXPECT_GE(log["latestSequence"].get<std::uint64_t>(), lastSequence);
    std::vector<Json> records;
    for (const Json &batch : log["batches"])
        for (const Json &u : batch["updates"])
            if (u["monitorId"] == monitorId) records.push_back(u);
    // Two records are needed because the last two are inspected: the removal and, directly before
    // it, the change of settings made by the update. A sample logged after the removal would take
    // the last place and fail the test.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.back()["state"], "removed");
    EXPECT_EQ(records[records.size() - 2]["reason"], "settingsChanged");
    std::set<std::string> sources;
    for (const Json &batch : log["batches"]) {
        for (const Json &u : batch["updates"]) {
            if (u["type"] != "event") continue;
            for (const Json &field : u["fields"]) {
                const std::string path = field["path"];
                // The field's path is accepted with and without the leading slash. The value is a
                // Variant as JSON text, so the source's node id is found under its "Value".
                if (path == "SourceNode" || path == "/SourceNode")
                    sources.insert(Json::parse(field["valueJson"].get<std::string>())["Value"].get<std::string>());
            }
        }
    }
    if (c.eventsDelivered) {
        // A set, so many events of one source count once. Equality also proves that no other
        // source slipped in, and the empty set in the other case shows that events of an
        // unreadable source are held back although monitoring i=2253 itself succeeded.
        EXPECT_EQ(sources, std::set<std::string>{info.nodeId("EventSource")}) << log.dump().substr(0, 2000);
    } else {
        EXPECT_TRUE(sources.empty()) << log.dump().substr(0, 2000);
    }
}

// Six agents that read the monitoring log within their lease keep their sessions and monitors while a client
// connects every second and leaves its session behind (time scaled down: a 6 s lease, reads every 4 s, sessions
// reclaimable after 1 s idle). The agents are the least recently active sessions most of the time, as agents that
// read every 40 s beside such a client are. Afterwards a ninth agent beside eight one-shot sessions gets a session.
TEST(McpServiceInterop, AgentsInsideTheirLeaseKeepTheirSessions) {
    const auto info = zo::interop::ServerInfo::shared();
    McpServiceLimits limits;
    // Reads come every 4 s, so each renews the 6 s lease with about 2 s to spare. An agent is idle
    // for longer than the 1 s after which a session may be reclaimed, so it is the lease that has
    // to protect it.
    limits.monitoringInactivity = 6s;
    limits.sessionReclaimIdle = 1s;
    ConnectedWorkbench workbench(limits);
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    const McpAccessRule everywhere{McpAccessMode::everywhere, {}};
    ASSERT_TRUE(workbench.start(McpAccessPolicy{everywhere, everywhere, everywhere}, false));
    // Six agents leave two of a listener's eight sessions to a client that arrives every second,
    // so over 14 s older sessions must be reclaimed again and again. The pause of 1200 ms is just
    // above the 1 s idle limit, so the one-shot sessions can give way to the ninth agent.
    const Json plan = {{"url", "http://127.0.0.1:" + std::to_string(workbench.port())},
                       {"nodeId", info.nodeId("Counter")},
                       {"agents", 6},
                       {"pollMs", 4000},
                       {"churnMs", 1000},
                       {"durationMs", 14000},
                       {"oneShots", 8},
                       {"settleMs", 1200}};
    zo::interop::NodeRunOptions options;
    options.input = plan.dump();
    options.timeout = 120s;
    const auto run = zo::interop::runNodeScript("mcp-lease-check.mjs", {}, options);
    ASSERT_EQ(run.exitCode, 0) << run.describe();
    const Json output = Json::parse(run.json().dump());
    ASSERT_EQ(output["agents"].size(), 6u) << output.dump();
    for (const Json &agent : output["agents"]) {
        EXPECT_TRUE(agent["monitorId"].is_string()) << agent.dump();
        EXPECT_GT(agent["reads"].get<int>(), 0) << agent.dump();
        EXPECT_EQ(agent["failures"], Json::array()) << agent.dump();
        // An empty list says that none of the status records an agent saw was unexpected to the
        // script; the update of its monitor afterwards proves that the monitor still exists.
        EXPECT_EQ(agent["statuses"], Json::array()) << agent.dump();
        EXPECT_EQ(agent["updated"], "updated") << agent.dump();
    }
    ASSERT_FALSE(output["churn"].empty());
    for (const Json &client : output["churn"]) EXPECT_EQ(client, "connected") << output["churn"].dump();
    ASSERT_EQ(output["oneShots"].size(), 8u);
    for (const Json &client : output["oneShots"]) EXPECT_EQ(client, "connected") << output["oneShots"].dump();
    EXPECT_EQ(output["ninth"], (Json{{"connected", true}, {"created", "created"}})) << output["ninth"].dump();
}

// Runs one scenario of mcp-agents-check.mjs against the workbench's service; its output.
Json runAgents(ConnectedWorkbench &workbench, Json plan, std::chrono::seconds timeout = 120s) {
    // Both addresses are passed because the service listens on the IPv4 and the IPv6 loopback, and
    // a scenario picks the one it needs. The plan is taken by value, since the addresses are added
    // to it.
    plan["url"] = "http://127.0.0.1:" + std::to_string(workbench.port());
    plan["url6"] = "http://[::1]:" + std::to_string(workbench.port());
    zo::interop::NodeRunOptions options;
    options.input = plan.dump();
    options.timeout = timeout;
    const auto run = zo::interop::runNodeScript("mcp-agents-check.mjs", {}, options);
    EXPECT_EQ(run.exitCode, 0) << run.describe();
    return run.exitCode == 0 ? Json::parse(run.json().dump()) : Json();
}

McpAccessPolicy allAllowed() {
    const McpAccessRule everywhere{McpAccessMode::everywhere, {}};
    return McpAccessPolicy{everywhere, everywhere, everywhere};
}

// An agent that streams (its GET stream open, subscribed to the monitoring resource) and sends no request for three
// times the session time-out keeps its session and its monitor (time scaled down: a 4 s time-out swept every
// second, a 3 s lease). The service here is not the session's, so no samples reach it: the stream carries
// heartbeats.
TEST(McpServiceInterop, StreamingAgentKeepsItsSessionWithoutRequests) {
    const auto info = zo::interop::ServerInfo::shared();
    McpServiceLimits limits;
    // The quiet time of 12 s is three time-outs of 4 s and four leases of 3 s, with a sweep every
    // second. A session kept alive by requests alone would be removed well before the end.
    limits.monitoringInactivity = 3s;
    limits.sessionTimeout = 4s;
    limits.sessionSweepInterval = 1s;
    ConnectedWorkbench workbench(limits);
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    ASSERT_TRUE(workbench.start(allAllowed(), false));
    const Json out =
        runAgents(workbench, Json{{"scenario", "streaming"}, {"nodeId", info.nodeId("Counter")}, {"quietMs", 12000}});
    ASSERT_TRUE(out["monitorId"].is_string()) << out.dump();
    EXPECT_EQ(out["afterQuiet"], "ok") << out.dump();
    EXPECT_EQ(out["afterQuietMonitor"], "ok") << out.dump(); // the monitor is still there
    EXPECT_EQ(out["statuses"], Json::array()) << out.dump();
    EXPECT_EQ(out["streamErrors"], Json::array()) << out.dump();
}

// Agents that think between calls keep their sessions beside a one-shot client that comes every quarter second and
// leaves without DELETE (time scaled down: one-shot sessions may go after 1 s without a request, sessions of several
// requests after 10 s; the agents pause 3 s).
TEST(McpServiceInterop, ThinkingAgentsKeepTheirSessionsBesideOneShotClients) {
    const auto info = zo::interop::ServerInfo::shared();
    McpServiceLimits limits;
    // The pause of 3 s lies between the two limits: longer than the 1 s for one-shot sessions,
    // shorter than the 10 s for sessions that have made several requests. An agent judged by the
    // first limit would lose its session in its first pause.
    limits.sessionReclaimIdle = 1s;
    limits.sessionReclaimIdleReturning = 10s;
    ConnectedWorkbench workbench(limits);
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    ASSERT_TRUE(workbench.start(allAllowed(), false));
    const Json out = runAgents(
        workbench,
        Json{{"scenario", "thinking"}, {"agents", 2}, {"pauseMs", 3000}, {"churnMs", 250}, {"durationMs", 13000}});
    ASSERT_EQ(out["agents"].size(), 2u) << out.dump();
    for (const Json &agent : out["agents"]) {
        EXPECT_EQ(agent["failures"], Json::array()) << agent.dump();
        // A run of 13 s with pauses of 3 s has room for at least four calls per agent. The client
        // beside them comes every 250 ms, at most about 52 times; ten are required, which
        // tolerates a slow machine.
        EXPECT_GE(agent["calls"].get<int>(), 4) << agent.dump();
    }
    ASSERT_GE(out["churn"].size(), 10u) << out.dump();
    for (const Json &client : out["churn"]) EXPECT_EQ(client, "connected") << out["churn"].dump();
}

// Eight clients that each create a monitor and leave hold every slot under their leases; a newcomer is told when the
// first lease ends (a 20 s lease here), not a fixed wait.
TEST(McpServiceInterop, NewcomerBehindAbandonedMonitorsIsToldTheRealWait) {
    const auto info = zo::interop::ServerInfo::shared();
    McpServiceLimits limits;
    limits.monitoringInactivity = 20s;
    // With no idle time required, a session without a lease could be replaced at once. So when the
    // newcomer is refused, it is the leases of the eight monitors that hold the slots.
    limits.sessionReclaimIdle = 0s;
    ConnectedWorkbench workbench(limits);
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    ASSERT_TRUE(workbench.start(allAllowed(), false));
    const Json out =
        runAgents(workbench, Json{{"scenario", "abandoned"}, {"clients", 8}, {"nodeId", info.nodeId("Counter")}});
    ASSERT_EQ(out["created"].size(), 8u) << out.dump();
    for (const Json &created : out["created"]) EXPECT_EQ(created, "ok") << out.dump();
    const Json newcomer = out["newcomer"];
    EXPECT_EQ(newcomer["status"], 503) << out.dump();
    ASSERT_TRUE(newcomer["retryAfter"].is_string()) << out.dump();
    const int retryAfter = std::stoi(newcomer["retryAfter"].get<std::string>());
    const double elapsed = out["elapsedMs"].get<double>() / 1000.0;
    EXPECT_LE(retryAfter, 20) << out.dump();
    // The wait is bounded on both sides. If 3.4 s have passed since the clients began, the first
    // lease has at least 16.6 s left, which the cast cuts to 16, so 16 to 20 is accepted. A fixed
    // short wait would fall below the lower bound.
    EXPECT_GE(retryAfter, static_cast<int>(20.0 - elapsed)) << out.dump();
    // The number in the message must be the one in the header, so an agent that reads the text
    // alone waits equally long.
    EXPECT_NE(newcomer["message"].get<std::string>().find("retry after " + newcomer["retryAfter"].get<std::string>()),
              std::string::npos)
        << out.dump();
}

// The eight monitoring sessions serve both listeners: readers without monitors on ::1 make room for an agent's
// monitor on 127.0.0.1, as sessions without a lease make room for a new one.
TEST(McpServiceInterop, MonitoringSessionsAreReclaimedAcrossListeners) {
    const auto info = zo::interop::ServerInfo::shared();
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    ASSERT_TRUE(workbench.start(allAllowed(), false));
    const Json out =
        runAgents(workbench, Json{{"scenario", "listeners"}, {"readers", 8}, {"nodeId", info.nodeId("Counter")}});
    // The eight readers fill the monitoring sessions first, without any lease. The monitor made
    // afterwards on the other address succeeds only if one of them is given up.
    ASSERT_EQ(out["reads"].size(), 8u) << out.dump();
    for (const Json &read : out["reads"]) EXPECT_EQ(read, "read") << out.dump();
    EXPECT_EQ(out["created"], "ok") << out.dump();
    // The status counts the monitoring sessions as the reads and the monitor left them.
    const std::vector<Json> states = workbench.notifications("mcpState");
    ASSERT_FALSE(states.empty());
    // The statuses are searched for one that counted eight, not just the last one, because the
    // count may change again once the clients leave. Without this, the monitor could have been
    // created simply because there was room.
    bool sawEight = false;
    for (const Json &state : states) sawEight = sawEight || state.value("monitoringSessions", 0) == 8;
    EXPECT_TRUE(sawEight);
}

// Runs a plan of tool calls with mcp-service-check.mjs over Streamable HTTP; the results.
Json runCalls(ConnectedWorkbench &workbench, const std::vector<Json> &calls) {
    // Runs the calls in one client process and so in one MCP session, in order; the results have
    // the same order. The service must have been started without a token.
    Json plan = {{"url", "http://127.0.0.1:" + std::to_string(workbench.port())},
                 {"transport", "streamable"},
                 {"token", ""},
                 {"calls", calls}};
    zo::interop::NodeRunOptions run;
    run.input = plan.dump();
    const auto result = zo::interop::runNodeScript("mcp-service-check.mjs", {}, run);
    EXPECT_EQ(result.exitCode, 0) << result.describe();
    return result.exitCode == 0 ? Json::parse(result.json()["results"].dump()) : Json::array();
}

// The DataType of a node, as read_node gives it.
std::string readDataType(ConnectedWorkbench &workbench, const std::string &nodeId) {
    const Json results = runCalls(workbench, {Json{{"tool", "read_node"}, {"arguments", {{"nodeId", nodeId}}}}});
    // An empty string stands for any failure, which callers have to check before they put the type
    // into an expected message.
    if (results.size() != 1) return std::string();
    return results[0].value("structured", Json::object()).value("dataTypeId", std::string());
}

// The log lines of one service that reached the write-log server.
std::vector<Json> loggedRequests(const std::filesystem::path &log, const std::string &service) {
    std::vector<Json> out;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // The server writes one JSON object per line, and lines are returned in the order they
        // were logged. A log file that does not exist yet gives no entries.
        Json entry = Json::parse(line);
        if (entry["service"] == service) out.push_back(std::move(entry));
    }
    return out;
}

// Values that contradict the node are refused with what the node takes, and no write of them reaches the server
// (its log of every request): a built-in type other than its DataType's, a rank its ValueRank does not take, a
// structure of another type, an enumeration's non-value, a number outside its type's range. Values that fit are
// written.
TEST(McpServiceInterop, ContradictingWritesNeverReachTheServer) {
    // The process id in the name keeps the logs of test runs on one machine apart, so a count is
    // not disturbed by another run.
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("zo-mcp-write-log-" + std::to_string(::getpid()) + ".jsonl");
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "mcp-write-log-server.mjs",
        {"--port", std::to_string(zo::interop::freeLoopbackTcpPort()), "--log", log.string()});
    // Also fails when the server printed no usable ready line; the namespace index and the address
    // read below come from that line.
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    const std::string ns = "ns=" + std::to_string(server.ready()["namespaceIndex"].get<int>()) + ";s=";
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(server.ready()["endpointUrl"]));
    ASSERT_TRUE(workbench.start(allAllowed(), false));
    const auto write = [&](const char *node, const char *dataTypeId, const std::string &valueJson) {
        return Json{{"tool", "write_node"},
                    {"arguments", {{"nodeId", ns + node}, {"dataTypeId", dataTypeId}, {"valueJson", valueJson}}}};
    };
    const std::string scalarDouble = "a scalar of UaType 11 (Double)";
    const std::string range = R"({"UaTypeId":"i=884","Low":1,"High":2})";
    // The Mode node uses an enumeration the server defines itself, so its type id is read from the
    // server instead of being written into the cases.
    const std::string modeType = readDataType(workbench, ns + "Mode");
    ASSERT_FALSE(modeType.empty());
    struct Case {
        Json call;
        std::string message; // "" when the write is sent
    };
    // Some rows turn on limits. 1.1e1 equals 11 and 7.0 equals 7, yet neither is an integer in
    // form. 9223372036854775808 is one above the largest Int64, while its negative is the smallest
    // and fits. Range has two Doubles, 16 bytes, so bodies of 3 and 20 bytes are refused. i=884 is
    // the type Range and i=886 its binary encoding; leaving out High is accepted, a misspelt name
    // is not.
    const std::vector<Case> cases = {
        {write("Setpoint", "i=11", R"({"UaType":11,"Value":[1.5,2.5]})"),
         "valueJson holds a one-dimensional array of UaType 11 (Double) where node " + ns + "Setpoint takes " +
             scalarDouble + " (DataType ns=0;i=11, ValueRank -1)"},
        {write("Setpoint", "i=11", R"({"UaType":11,"Value":[1,2,3,4],"Dimensions":[2,2]})"),
         "valueJson holds a 2-dimensional array of UaType 11 (Double) where node " + ns + "Setpoint takes " +
             scalarDouble},
        // Nested arrays are no reversible form of a matrix.
        {write("Setpoint", "i=11", R"({"UaType":11,"Value":[[1,2],[3,4]]})"),
         "valueJson is not an OPC UA Variant or DataValue: its Value does not decode as UaType 11"},
        {write("Setpoint", "i=11", "null"), "valueJson holds no value where node " + ns + "Setpoint takes"},
        {write("Setpoint", "i=11", "{}"), "valueJson holds no value"},
        {write("Setpoint", "i=11", R"({"UaType":1.1e1,"Value":2})"),
         "valueJson is not an OPC UA Variant or DataValue: UaType must be an integer"},
        {write("Count", "i=7", R"({"UaType":7.0,"Value":2})"),
         "valueJson is not an OPC UA Variant or DataValue: UaType must be an integer"},
        {write("Period", "i=290", R"({"UaType":12,"Value":"PT1S"})"),
         "valueJson holds UaType 12 (String) where dataTypeId i=290 takes UaType 11 (Double)"},
        {write("Level", "i=3", R"({"UaType":15,"Value":"AAE="})"),
         "valueJson holds a scalar of UaType 15 (ByteString) where node " + ns +
             "Level takes a scalar of UaType 3 (Byte)"},
        {write("Name", "i=12", ""), "valueJson is empty"},
        {write("Samples", "i=11", R"({"UaType":11,"Value":1.5})"),
         "valueJson holds a scalar of UaType 11 (Double) where node " + ns +
             "Samples takes a one-dimensional array of UaType 11 (Double)"},
        // What fits is written: a ByteString for a Byte array, the base type for a Duration.
        {write("Setpoint", "i=11", R"({"UaType":11,"Value":2.5})"), ""},
        {write("Period", "i=290", R"({"UaType":11,"Value":500})"), ""},
        {write("Bytes", "i=3", R"({"UaType":15,"Value":"AQI="})"), ""},
        {write("Samples", "i=11", R"({"UaType":11,"Value":[1,2,3]})"), ""},
        // Structures: the node's DataType or a subtype, by type or encoding id, at the node's rank.
        {write("Limits", "i=884", "{\"UaType\":22,\"Value\":[" + range + "," + range + "]}"),
         "valueJson holds a one-dimensional array of UaType 22 (ExtensionObject) where node " + ns +
             "Limits takes a scalar of UaType 22 (ExtensionObject)"},
        {write("Limits", "i=884",
               R"({"UaType":22,"Value":{"UaTypeId":"i=887","NamespaceUri":"u","UnitId":1,)"
               R"("DisplayName":{"Text":"m"},"Description":{"Text":"metre"}}})"),
         "valueJson holds an ExtensionObject of UaTypeId i=887 where node " + ns +
             "Limits takes DataType ns=0;i=884 or a subtype of it"},
        {write("Limits", "i=884", R"({"UaType":22,"Value":{"UaTypeId":"i=884","Low":"low","High":2}})"),
         "valueJson is not an OPC UA Variant or DataValue: its Value does not decode as UaType 22"},
        // Enumerations: only their values, of namespace 0 (EnumStrings) and of the server's own (EnumValues).
        {write("State", "i=852", R"({"UaType":6,"Value":99})"),
         "valueJson holds 99 (Value), which is no value of the enumeration ns=0;i=852 that node " + ns +
             "State takes: 0 (Running), 1 (Failed)"},
        {write("State", "i=852", R"({"UaType":6,"Value":-1})"), "valueJson holds -1 (Value), which is no value"},
        {write("Mode", modeType.c_str(), R"({"UaType":6,"Value":2})"),
         "valueJson holds 2 (Value), which is no value of the enumeration " + modeType + " that node " + ns +
             "Mode takes: 1 (Manual), 5 (Auto), 10 (Service)"},
        // Numbers: inside their type's range, and inside any number's.
        {write("Ratio", "i=10", R"({"UaType":10,"Value":1e39})"),
         "valueJson holds 1e+39 (Value) outside the range of UaType 10 (Float), which takes numbers from "
         "-3.4028235e38 to 3.4028235e38"},
        {write("Setpoint", "i=11", R"({"UaType":11,"Value":1e400})"),
         "valueJson holds a number beyond the range of every OPC UA number type"},
        {write("Level", "i=3", R"({"UaType":3,"Value":300})"),
         "valueJson holds 300 (Value) outside the range of UaType 3 (Byte), which takes numbers from 0 to 255"},
        {write("Count", "i=7", R"({"UaType":7,"Value":-1})"),
         "valueJson holds -1 (Value) outside the range of UaType 7 (UInt32)"},
        {write("Counter", "i=8", R"({"UaType":8,"Value":"9223372036854775808"})"),
         "valueJson holds \"9223372036854775808\" (Value) outside the range of UaType 8 (Int64)"},
        {write("Bytes", "i=3", R"({"UaType":3,"Value":[1,256,3]})"),
         "valueJson holds 256 (Value[1]) outside the range of UaType 3 (Byte)"},
        // A structure holds only its type's fields, and a binary body decodes whole as its type.
        {write("Limits", "i=884", R"({"UaType":22,"Value":{"UaTypeId":"i=884","Low":1,"Hihg":2}})"),
         "valueJson holds the field \"Hihg\" (Value) which the structure Range has not; its fields are Low, High"},
        {write("Limits", "i=884", R"({"UaType":22,"Value":{"UaTypeId":"i=886","UaEncoding":1,"UaBody":"AAAA"}})"),
         "valueJson holds a binary body (Value) of 3 bytes that does not decode whole as the structure Range"},
        {write("Limits", "i=884",
               R"({"UaType":22,"Value":{"UaTypeId":"i=886","UaEncoding":1,)"
               R"("UaBody":"AAAAAAAAAAAAAAAAAABZQAAAAAA="}})"),
         "valueJson holds a binary body (Value) of 20 bytes that does not decode whole"},
        {write("Limits", "i=884", "{\"UaType\":22,\"Value\":" + range + "}"), ""},
        {write("Limits", "i=884", R"({"UaType":22,"Value":{"UaTypeId":"i=884","Low":1}})"), ""},
        {write("Limits", "i=884",
               R"({"UaType":22,"Value":{"UaTypeId":"i=886","UaEncoding":1,)"
               R"("UaBody":"AAAAAAAAAAAAAAAAAABZQA=="}})"),
         ""},
        {write("State", "i=852", R"({"UaType":6,"Value":3})"), ""},
        {write("Mode", modeType.c_str(), R"({"UaType":6,"Value":10})"), ""},
        {write("Ratio", "i=10", R"({"UaType":10,"Value":3.4e38})"), ""},
        {write("Counter", "i=8", R"({"UaType":8,"Value":"-9223372036854775808"})"), ""},
    };
    std::vector<Json> calls;
    for (const Case &c : cases) calls.push_back(c.call);
    const Json results = runCalls(workbench, calls);
    ASSERT_EQ(results.size(), cases.size()) << results.dump();
    // A multiset, because a node may be written more than once: three of the Limits rows are
    // expected to arrive, and a plain set would hide one that is missing.
    std::multiset<std::string> expectedWrites;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].call.dump());
        const Json result = Json::parse(results[i].dump());
        EXPECT_EQ(result.value("schemaErrors", Json::array()), Json::array()) << result.dump();
        const Json error =
            result["structured"].is_object() ? result["structured"].value("error", Json::object()) : Json::object();
        if (cases[i].message.empty()) {
            // A row without a message claims that the write passed the checks and was sent.
            // Whether the server accepted it is left open here; the log decides whether it
            // arrived.
            EXPECT_NE(error.value("category", ""), "invalid_arguments") << result.dump();
            expectedWrites.insert(cases[i].call["arguments"]["nodeId"].get<std::string>());
            continue;
        }
        EXPECT_EQ(error.value("category", ""), "invalid_arguments") << result.dump();
        EXPECT_EQ(error.value("message", "").rfind(cases[i].message, 0), 0u) << error.dump();
    }
    // Index 11 is the first fitting row, 2.5 for Setpoint, and this shows one write that succeeds
    // from end to end. A row inserted before it moves the index.
    EXPECT_EQ(results[11]["isError"], false) << results[11].dump();
    // Every write that reached the server, by node: only those that fit.
    std::multiset<std::string> written;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const Json entry = Json::parse(line);
        if (entry["service"] != "WriteRequest") continue;
        // One WriteRequest can hold several writes, so the nodes are counted, not the requests.
        for (const Json &w : entry["writes"]) written.insert(w["nodeId"].get<std::string>());
    }
    std::filesystem::remove(log);
    // Equality works both ways: a refused value that still reached the server would add a node,
    // and a fitting one held back would be missing.
    EXPECT_EQ(written, expectedWrites);
}

// Method calls whose inputs contradict the method's signature (count, type, rank, enumeration value, structure) are
// refused with what the method takes, and none of them reaches the server; calls that fit are sent.
TEST(McpServiceInterop, CallsThatContradictTheSignatureNeverReachTheServer) {
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("zo-mcp-call-log-" + std::to_string(::getpid()) + ".jsonl");
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "mcp-write-log-server.mjs",
        {"--port", std::to_string(zo::interop::freeLoopbackTcpPort()), "--log", log.string()});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    const std::string ns = "ns=" + std::to_string(server.ready()["namespaceIndex"].get<int>()) + ";s=";
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(server.ready()["endpointUrl"]));
    ASSERT_TRUE(workbench.start(allAllowed(), false));
    const std::string method = ns + "Tools.Configure";
    const auto call = [&](std::vector<std::string> inputs) {
        return Json{{"tool", "call_method"},
                    {"arguments", {{"objectId", ns + "Tools"}, {"methodId", method}, {"inputArguments", inputs}}}};
    };
    // Three inputs that fit the signature: an Int32, a value of the enumeration i=852 and a Range.
    // Each refused row replaces, drops or adds one of them, so a message can come from that one
    // deviation alone.
    const std::string count = R"({"UaType":6,"Value":5})";
    const std::string state = R"({"UaType":6,"Value":3})";
    const std::string limits = R"({"UaType":22,"Value":{"UaTypeId":"i=884","Low":1,"High":2}})";
    struct Case {
        Json call;
        std::string message; // "" when the call is sent
    };
    // The number 1e10 is outside Int32 and is reported as such, although it is also no value of
    // the enumeration, so the range is judged first. Too few and too many inputs are told the
    // expected count, three.
    const std::vector<Case> cases = {
        {call({R"({"UaType":12,"Value":"five"})", state, limits}),
         "inputArguments[0] holds a scalar of UaType 12 (String) where input argument 0 (Count) of method " + method +
             " takes a scalar of UaType 6 (Int32)"},
        {call({R"({"UaType":6,"Value":[5,6]})", state, limits}),
         "inputArguments[0] holds a one-dimensional array of UaType 6 (Int32) where input argument 0 (Count)"},
        {call({count, R"({"UaType":6,"Value":99})", limits}),
         "inputArguments[1] holds 99 (Value), which is no value of the enumeration ns=0;i=852 that input argument 1 "
         "(State) of method " +
             method + " takes"},
        {call({count, state, R"({"UaType":22,"Value":{"UaTypeId":"i=887","NamespaceUri":"u","UnitId":1}})"}),
         "inputArguments[2] holds an ExtensionObject of UaTypeId i=887 where input argument 2 (Limits) of "
         "method " +
             method + " takes DataType ns=0;i=884"},
        {call({count, R"({"UaType":6,"Value":1e10})", limits}),
         "inputArguments[1] holds 10000000000.0 (Value) outside the range of UaType 6 (Int32)"},
        {call({count, state}), "inputArguments holds 2 values where method " + method + " takes 3: Count (DataType"},
        {call({count, state, R"({"UaType":22,"Value":{"UaTypeId":"i=884","Low":1,"High":2,"Step":1}})"}),
         "inputArguments[2] holds the field \"Step\" (Value) which the structure Range has not"},
        {call({count, state, R"({"UaType":22,"Value":{"UaTypeId":"i=886","UaEncoding":1,"UaBody":"AAAA"}})"}),
         "inputArguments[2] holds a binary body (Value) of 3 bytes that does not decode whole as the structure Range"},
        {call({count, state, limits, count}), "inputArguments holds 4 values where method " + method + " takes 3"},
        {call({count, state, limits}), ""},
    };
    std::vector<Json> calls;
    for (const Case &c : cases) calls.push_back(c.call);
    const Json results = runCalls(workbench, calls);
    ASSERT_EQ(results.size(), cases.size()) << results.dump();
    std::size_t sent = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].call.dump());
        const Json result = Json::parse(results[i].dump());
        EXPECT_EQ(result.value("schemaErrors", Json::array()), Json::array()) << result.dump();
        const Json error =
            result["structured"].is_object() ? result["structured"].value("error", Json::object()) : Json::object();
        if (cases[i].message.empty()) {
            EXPECT_EQ(result["isError"], false) << result.dump();
            // Counts the rows expected at the server, one in this table, for the comparison with
            // its log.
            ++sent;
            continue;
        }
        EXPECT_EQ(error.value("category", ""), "invalid_arguments") << result.dump();
        EXPECT_EQ(error.value("message", "").rfind(cases[i].message, 0), 0u) << error.dump();
    }
    const std::vector<Json> logged = loggedRequests(log, "CallRequest");
    std::filesystem::remove(log);
    ASSERT_EQ(logged.size(), sent);
    for (const Json &entry : logged) {
        // The enumeration argument arrives as Int32, which is how OPC UA encodes enumerations, so
        // the first two types are the same.
        EXPECT_EQ(entry["calls"][0]["inputs"], Json::array({"Int32", "Int32", "ExtensionObject"})) << entry.dump();
    }
}

// Paging through a node of 101,001 children: every page goes on with the server's continuation point where the
// last one ended (one BrowseRequest on the node however many pages), the references come in order without gaps,
// and every nextOffset handed out is taken by the next call; past the last offset taken the page ends with a
// notice instead of an offset, and the continuation point the server still holds for the rest goes back at once.
TEST(McpServiceInterop, PagesOfALargeNodeGoOnWhereTheLastEnded) {
    // Children 0 to 101000. From offset 100000 there are 1001 left, one more than a server page of
    // 1000, so the server still holds a continuation point when the last page is answered, and
    // that one has to be released.
    constexpr int children = 101001; // the server's page from 100000 (of 1000) is not its last
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("zo-mcp-browse-log-" + std::to_string(::getpid()) + ".jsonl");
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "mcp-write-log-server.mjs",
                                               {"--port", std::to_string(zo::interop::freeLoopbackTcpPort()), "--log",
                                                log.string(), "--children", std::to_string(children)});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    const std::string ns = std::to_string(server.ready()["namespaceIndex"].get<int>());
    const std::string big = "ns=" + ns + ";s=Big";
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(server.ready()["endpointUrl"]));
    ASSERT_TRUE(workbench.start(allAllowed(), false));
    // All pages use the same node, reference type and limit and differ in their offset, which is
    // what lets one page continue the last.
    const auto page = [&](int offset, int limit) {
        return Json{
            {"tool", "browse_node"},
            {"arguments", {{"nodeId", big}, {"referenceTypeId", "i=35"}, {"offset", offset}, {"limit", limit}}}};
    };
    // The BrowseRequests on the node so far.
    const auto browsesOfNode = [&] {
        std::size_t count = 0;
        // A request may name several nodes, so the occurrences of this one are counted. Browses
        // the session makes of other nodes do not disturb the figure.
        for (const Json &entry : loggedRequests(log, "BrowseRequest"))
            count += static_cast<std::size_t>(std::count(entry["nodes"].begin(), entry["nodes"].end(), big));
        return count;
    };
    // The continuation points handed back to the server so far.
    const auto released = [&] {
        std::size_t count = 0;
        // BrowseNext serves two purposes: fetching more references and releasing a continuation
        // point. The flag tells them apart, and adding the bool counts 1 for a release.
        for (const Json &entry : loggedRequests(log, "BrowseNextRequest")) count += entry.value("release", false);
        return count;
    };
    // Whether `count` have been handed back within a generous bound (the release follows the answer).
    const auto releasedReaches = [&](std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (released() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
        return released() == count;
    };
    // An empty list of pages stands for the 25 pages built below, so the table need not spell them
    // out.
    struct Run {
        const char *what;
        std::vector<std::pair<int, int>> pages; // offset and limit of each call, in order
        Json lastNextOffset;                    // of the run's last page
        bool notice;                            // the last page ends with a notice
        std::size_t releases;                   // continuation points handed back by the run
    };
    // After 25 pages of 100 the next offset is 2500 and the continuation point is kept for it,
    // hence no release. The second run ends at the last offset taken, 100000: no next offset, a
    // notice, and one release. The runs depend on this order, because the final check releases
    // what the first one left behind.
    const std::vector<Run> runs = {
        {"the first 25 pages of 100", {}, 2500, false, 0},
        {"a page below the last offset, then the page at it", {{99900, 100}, {100000, 100}}, nullptr, true, 1},
    };
    std::vector<std::pair<int, int>> first;
    for (int offset = 0; offset < 2500; offset += 100) first.emplace_back(offset, 100);
    for (const Run &run : runs) {
        SCOPED_TRACE(run.what);
        const std::vector<std::pair<int, int>> &pages = run.pages.empty() ? first : run.pages;
        std::vector<Json> calls;
        for (const auto &[offset, limit] : pages) calls.push_back(page(offset, limit));
        // Both counters are read before the run, since the log grows over the whole test and the
        // expectations are differences.
        const std::size_t browsesBefore = browsesOfNode();
        const std::size_t releasedBefore = released();
        const Json results = runCalls(workbench, calls);
        ASSERT_EQ(results.size(), pages.size()) << results.dump().substr(0, 2000);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const Json result = Json::parse(results[i].dump());
            ASSERT_EQ(result["isError"], false) << result.dump().substr(0, 2000);
            EXPECT_EQ(result.value("schemaErrors", Json::array()), Json::array()) << result.dump().substr(0, 2000);
            const Json &structured = result["structured"];
            const Json &references = structured["references"];
            ASSERT_EQ(references.size(), static_cast<std::size_t>(pages[i].second));
            for (std::size_t k = 0; k < references.size(); ++k) {
                // Child k of a page is named after offset plus k: on the page at 99900 the first
                // is Child99900 and the last Child99999. A gap, a repeat or a change of order
                // shows at the first wrong name.
                EXPECT_EQ(references[k]["browseName"],
                          ns + ":Child" + std::to_string(pages[i].first + static_cast<int>(k)));
            }
            // The offset handed out is the one the next call takes, and never one past the last taken.
            const Json next = structured["nextOffset"];
            if (i + 1 < pages.size()) {
                // Proves that the offsets in the table are the ones an agent would really be
                // given, so the calls prepared in advance stand for honest paging.
                EXPECT_EQ(next, pages[i + 1].first);
            } else {
                EXPECT_EQ(next, run.lastNextOffset);
                EXPECT_EQ(structured.contains("notice"), run.notice) << structured.dump().substr(0, 2000);
                if (run.notice) {
                    EXPECT_EQ(structured.value("notice", std::string())
                                  .rfind("this node has more than 100100 references under these filters", 0),
                              0u);
                }
            }
        }
        // The pages after the run's first go on with its continuation point.
        EXPECT_EQ(browsesOfNode() - browsesBefore, 1u);
        EXPECT_TRUE(releasedReaches(releasedBefore + run.releases)) << released() - releasedBefore;
    }
    // Browsing the node from its first reference again lets go of what was kept: the continuation point the first
    // run still held goes back to the server (the second run's went back with its last page).
    const std::size_t releasedBefore = released();
    // A page at offset 0 starts over with a new Browse. The one release expected here is the
    // continuation point held since the first run.
    ASSERT_EQ(runCalls(workbench, {page(0, 100)}).size(), 1u);
    EXPECT_TRUE(releasedReaches(releasedBefore + 1)) << released() - releasedBefore;
    std::filesystem::remove(log);
}

// A server whose session holds two Browse continuation points, both held by pages kept for their next offsets: a
// Browse of another node or filter that the server refuses for want of one goes again once the kept ones are
// handed back, and is answered.
TEST(McpServiceInterop, KeptPagesGiveWayToABrowseTheServerHasNoContinuationPointFor) {
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("zo-mcp-browse-cp-log-" + std::to_string(::getpid()) + ".jsonl");
    // The limit of two continuation points and 3000 children, far more than a page of 100, ensure
    // that each first page leaves one open and that the third browse meets a full session.
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "mcp-write-log-server.mjs",
                                               {"--port", std::to_string(zo::interop::freeLoopbackTcpPort()), "--log",
                                                log.string(), "--children", "3000", "--browse-continuation-points",
                                                "2"});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    const std::string big = "ns=" + std::to_string(server.ready()["namespaceIndex"].get<int>()) + ";s=Big";
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(server.ready()["endpointUrl"]));
    ASSERT_TRUE(workbench.start(allAllowed(), false));
    const auto page = [&](const char *referenceTypeId) {
        Json arguments = {{"nodeId", big}, {"limit", 100}};
        // Three different filters on one node: i=35 (Organizes), i=33 (HierarchicalReferences) and
        // none. Pages with different filters cannot share a continuation point, so each needs its
        // own.
        if (referenceTypeId != nullptr) arguments["referenceTypeId"] = referenceTypeId;
        return Json{{"tool", "browse_node"}, {"arguments", arguments}};
    };
    // Each first page is kept with the server's continuation point for the rest; the third finds none left.
    const Json results = runCalls(workbench, {page("i=35"), page("i=33"), page(nullptr)});
    ASSERT_EQ(results.size(), 3u) << results.dump().substr(0, 2000);
    for (std::size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        const Json result = Json::parse(results[i].dump());
        ASSERT_EQ(result["isError"], false) << result.dump().substr(0, 2000);
        EXPECT_EQ(result["structured"]["references"].size(), 100u);
        EXPECT_EQ(result["structured"]["nextOffset"], 100);
    }
    std::size_t released = 0;
    for (const Json &entry : loggedRequests(log, "BrowseNextRequest")) released += entry.value("release", false);
    // Both kept points were given back to let the third browse through. Its own new point remains
    // open, which is why the count is two and not three.
    EXPECT_EQ(released, 2u);
    std::filesystem::remove(log);
}

// Careless calls an agent makes are answered invalid_arguments naming the field and the form it takes, and the audit
// records the real status of a failure and the refusal of a monitor.
TEST(McpServiceInterop, CarelessCallsAreToldWhatToFix) {
    const auto info = zo::interop::ServerInfo::shared();
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    const McpAccessRule everywhere{McpAccessMode::everywhere, {}};
    // Reading is limited to the Interop folder and what lies below it. That makes i=2258, the
    // server's current time, unreadable, while the fixture's nodes in the rows stay within reach.
    ASSERT_TRUE(
        workbench.start(McpAccessPolicy{whitelist(info.nodeId("Interop"), true), everywhere, everywhere}, false));
    const std::string source = info.nodeId("EventSource");
    const std::string variable = info.variable("Scalar.Int32").at("nodeId");
    const std::string object = info.nodeId("Methods");
    const std::string missing = "ns=" + std::to_string(info.namespaceIndex) + ";s=NoSuchNode";
    struct Case {
        const char *tool;
        Json arguments;
        std::string category;
        std::string message; // the start of the error message
    };
    // The where text of 70000 spaces is above the limit of 65536 and is refused for its size
    // before its content matters. Two nodes fail as event sources for different reasons: a
    // Variable has no EventNotifier attribute at all, and the Methods object has one with the
    // value 0.
    const std::vector<Case> cases = {
        {"monitor_events", Json{{"nodeId", source}, {"selectFields", {"Severity"}}}, "invalid_arguments",
         "Invalid selectFields[0]: \"Severity\" is no browse path; write \"/Severity\""},
        {"monitor_events", Json{{"nodeId", source}, {"eventTypeId", "BaseEventType"}}, "invalid_arguments",
         "Invalid eventTypeId: takes the event type's NodeId, e.g. i=2041 for BaseEventType"},
        {"monitor_events", Json{{"nodeId", source}, {"where", std::string(70000, ' ')}}, "invalid_arguments",
         "Invalid where: 70000 bytes, more than the 65536 taken"},
        {"monitor_events", Json{{"nodeId", variable}}, "invalid_arguments",
         "nodeId " + variable + " is no event notifier: it has no EventNotifier attribute"},
        {"monitor_events", Json{{"nodeId", object}}, "invalid_arguments",
         "nodeId " + object + " is no event notifier: its EventNotifier attribute (0) lacks SubscribeToEvents"},
        {"browse_node", Json{{"nodeId", info.nodeId("Interop")}, {"includeSubtypes", "yes"}}, "invalid_arguments",
         "includeSubtypes must be true or false (a JSON boolean), not \"yes\""},
        {"browse_node", Json{{"nodeId", info.nodeId("Interop")}, {"limit", "10"}}, "invalid_arguments",
         "limit must be a JSON integer from 1 to 1000, not a string (\"10\")"},
        {"read_method_signature", Json{{"methodId", variable}}, "invalid_arguments",
         "methodId " + variable + " is a Variable (NodeClass 2), not a Method"},
        {"read_node", Json{{"nodeId", "nsu=" + info.namespaceUri + ";s=Scalar.Int32"}}, "invalid_arguments",
         "nodeId is in the nsu= form (a namespace URI), which is not taken: use ns=<index>"},
        {"read_node", Json{{"nodeId", missing}}, "opcua", "BadNodeIdUnknown"},
        {"monitor_attribute", Json{{"nodeId", "i=2258"}}, "mcp_policy", "Read access denied"},
    };
    std::vector<Json> calls;
    for (const Case &c : cases) calls.push_back(Json{{"tool", c.tool}, {"arguments", c.arguments}});
    const Json results = runCalls(workbench, calls);
    ASSERT_EQ(results.size(), cases.size()) << results.dump();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The arguments are cut to 200 characters, as one row alone carries 70000.
        SCOPED_TRACE(std::string(cases[i].tool) + " " + cases[i].arguments.dump().substr(0, 200));
        const Json result = Json::parse(results[i].dump());
        EXPECT_EQ(result.value("schemaErrors", Json::array()), Json::array()) << result.dump();
        EXPECT_EQ(result["isError"], true) << result.dump();
        const Json error =
            result["structured"].is_object() ? result["structured"].value("error", Json::object()) : Json::object();
        EXPECT_EQ(error.value("category", ""), cases[i].category) << error.dump();
        EXPECT_EQ(error.value("message", "").rfind(cases[i].message, 0), 0u) << error.dump();
    }
    // The audit: the unknown node with its status, the refused monitor as a denial.
    std::map<std::string, Json> audited;
    for (const Json &entry : workbench.pageItems("mcpAccess"))
        audited[entry.value("tool", "") + " " + entry.value("nodeId", "")] = entry;
    for (const Json &entry : workbench.notifications("mcpAccess"))
        audited[entry.value("tool", "") + " " + entry.value("nodeId", "")] = entry;
    ASSERT_EQ(audited.count("read_node " + missing), 1u) << Json(audited).dump();
    // 0x80340000 is BadNodeIdUnknown, the server's own status. The refused monitor has 0x801F0000,
    // BadUserAccessDenied, and the outcome "denied", so a reader of the audit can tell a policy
    // refusal from a failure.
    EXPECT_EQ(audited["read_node " + missing]["statusCode"], 0x80340000u);
    EXPECT_EQ(audited["read_node " + missing]["outcome"], "error");
    ASSERT_EQ(audited.count("monitor_attribute i=2258"), 1u) << Json(audited).dump();
    EXPECT_EQ(audited["monitor_attribute i=2258"]["outcome"], "denied");
    EXPECT_EQ(audited["monitor_attribute i=2258"]["statusCode"], 0x801F0000u);
}

// A server that dies is a lost connection, not a lost subscription: the agent is told so.
TEST(McpServiceInterop, ADeadServerIsAConnectionLoss) {
    // The test kills its server, so it must not use the shared one, on which other tests rely.
    zo::interop::PrivateServer server;
    const zo::interop::ServerInfo info = server.start();
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(info.endpointUrl));
    McpSettings settings;
    settings.port = freePort();
    // The service is started through the page's command, so it is the session's own, and its
    // monitors are fed by the session. The one started by workbench.start() would not see the
    // connection's records.
    ASSERT_EQ(workbench.command(31, CommandParams(std::in_place_index<4>, settings)), 0u);
    HttpAgent agent(settings.port);
    ASSERT_TRUE(agent.open());
    const Json created = agent.callTool("monitor_attribute", Json{{"nodeId", info.nodeId("Counter")}});
    ASSERT_TRUE(created.contains("monitorId")) << created.dump();
    const std::string monitorId = created["monitorId"];

    server.kill();
    std::vector<Json> records;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // updates() returns the log as a whole, so the records are collected anew each time round;
        // otherwise earlier ones would be counted twice.
        records.clear();
        for (const Json &u : agent.updates()) {
            if (u.value("monitorId", "") == monitorId && u["type"] != "attribute") records.push_back(u);
        }
        // Samples are left out above, so this ends at the first time the monitor's last record is
        // a status. Until then the loop tries again for up to 60 s, since a dead server is noticed
        // with some delay.
        if (!records.empty() && records.back()["type"] == "status") break;
        std::this_thread::sleep_for(100ms);
    }
    // Exactly two records are allowed: first the loss of the connection, then the end of the
    // monitor with the reason uaDisconnected. A report of a lost subscription between them would
    // make it three.
    ASSERT_EQ(records.size(), 2u) << Json(records).dump();
    EXPECT_EQ(records[0]["reason"], "uaConnectionLost") << records[0].dump();
    EXPECT_EQ(records[1]["state"], "invalidated");
    EXPECT_EQ(records[1]["reason"], "uaDisconnected") << records[1].dump();
}

TEST(McpServiceInterop, SdkClientMonitorsTheFixture) {
    const auto info = zo::interop::ServerInfo::shared();
    // The three cases differ in whether the event source may be read. In the last one the Server
    // object i=2253 is readable, so the event monitor is created, but the source of its events is
    // not.
    const MonitoringCase cases[] = {
        {"read everywhere", {}, true},
        {"event source readable", {info.nodeId("Counter"), "i=2253", info.nodeId("EventSource")}, true},
        {"event source not readable", {info.nodeId("Counter"), "i=2253"}, false},
    };
    for (const MonitoringCase &c : cases) monitorTheFixture(info, c);
}

// The server ends the shared monitoring subscription while the connection stays (its lifetime run out): the
// session forgets it, and the agent's next monitor makes it again and is served.
TEST(McpServiceInterop, MonitoringGoesOnAfterTheServerEndsTheSubscription) {
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "misbehaving-server.mjs",
        {zo::interop::interopDir().string(), std::to_string(zo::interop::freeLoopbackTcpPort()), "0", "0", "1000000"});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    const std::string ns = "ns=" + std::to_string(server.ready()["namespaceIndex"].get<int>());
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(server.ready()["endpointUrl"]));
    McpSettings settings;
    settings.port = freePort();
    ASSERT_EQ(workbench.command(41, CommandParams(std::in_place_index<4>, settings)), 0u);

    httplib::Client client("127.0.0.1", settings.port);
    client.set_read_timeout(30, 0);
    httplib::Headers headers = {{"Accept", "application/json, text/event-stream"}};
    const Json initialize = {{"jsonrpc", "2.0"},
                             {"id", 1},
                             {"method", "initialize"},
                             {"params",
                              {{"protocolVersion", "2025-03-26"},
                               {"capabilities", Json::object()},
                               {"clientInfo", {{"name", "t"}, {"version", "1"}}}}}};
    auto answer = client.Post("/mcp", headers, initialize.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200);
    // The session id goes into the shared headers once, so the later posts, including those of
    // monitor(), belong to this session.
    headers.emplace("Mcp-Session-Id", answer->get_header_value("Mcp-Session-Id"));
    client.Post("/mcp", headers, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "application/json");
    int id = 1;
    // Each call gets a fresh id, starting at 2 after initialize. Null is returned when the HTTP
    // exchange fails; both uses monitor the same node, so the two results can be compared.
    auto monitor = [&] {
        const Json call = {
            {"jsonrpc", "2.0"},
            {"id", ++id},
            {"method", "tools/call"},
            {"params", {{"name", "monitor_attribute"}, {"arguments", {{"nodeId", ns + ";s=M.Counter"}}}}}};
        auto reply = client.Post("/mcp", headers, call.dump(), "application/json");
        return reply && reply->status == 200 ? Json::parse(reply->body)["result"] : Json();
    };
    auto counts = [&] {
        // The subscription service belongs to the session and changes on the loop thread, so both
        // counts are read there in one task and fit together.
        return workbench.loop().call([&] {
            const SubscriptionService &service = workbench.session().subscriptions();
            return std::make_pair(service.subscriptionCount(), service.dataChangeItemCount());
        });
    };
    const Json first = monitor();
    ASSERT_EQ(first["isError"], false) << first.dump();
    EXPECT_EQ(counts(), std::make_pair(std::size_t{1}, std::size_t{1}));

    struct CallOutcome {
        std::atomic<bool> called{false};
        std::atomic<std::uint32_t> status{0};
    };
    // Shared ownership, because the callback runs on the loop thread and may come after a failed
    // assertion has ended the test body. The status is stored before the flag, so whoever sees the
    // flag set also sees the status.
    const auto outcome = std::make_shared<CallOutcome>();
    workbench.loop().call([&] {
        // The method is called through the session directly, not through a tool, so nothing but
        // the server's action touches the monitor.
        workbench.session().submit(OperationRequest::fromJson(Json{{"operation", "CallTyped"},
                                                                   {"handle", 1},
                                                                   {"objectId", ns + ";s=M"},
                                                                   {"methodId", ns + ";s=M.Expire"},
                                                                   {"inputArguments", Json::array()}}),
                                   [outcome](OperationResult result) {
                                       outcome->status = result.statusCode;
                                       outcome->called = true;
                                   });
        return 0;
    });
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (counts().first != 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    // Checked before the counts: when the method did not run or failed, the subscription was never
    // ended, and a message about an unseen loss would mislead.
    ASSERT_TRUE(outcome->called);
    ASSERT_EQ(outcome->status, 0u);
    ASSERT_EQ(counts(), std::make_pair(std::size_t{0}, std::size_t{0})) << "the loss was not seen";

    const Json again = monitor();
    EXPECT_EQ(again["isError"], false) << again.dump();
    // A new id shows that the second monitor is a new one and not an answer about the old. The
    // counts are again one subscription and one item, so nothing of the first is left over.
    EXPECT_NE(again["structuredContent"]["monitorId"], first["structuredContent"]["monitorId"]);
    EXPECT_EQ(counts(), std::make_pair(std::size_t{1}, std::size_t{1}));
}

// A method whose own status has Good severity without being 0 (GoodOverload) ran: call_method reports its outputs
// with that status, not a tool error. The server answers every service with GoodOverload as well, and a monitor
// starts on it.
TEST(McpServiceInterop, CallMethodWithAGoodSeverityStatusSucceeds) {
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "good-overload-server.mjs",
                                               {"--port", std::to_string(zo::interop::freeLoopbackTcpPort())});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the GoodOverload server did not start";
    const std::string ns = "ns=" + std::to_string(server.ready().value("namespaceIndex", 0)) + ";s=";
    ConnectedWorkbench workbench;
    ASSERT_TRUE(workbench.connect(server.ready()["endpointUrl"]));
    const McpAccessRule everywhere{McpAccessMode::everywhere, {}};
    ASSERT_TRUE(workbench.start(McpAccessPolicy{everywhere, everywhere, everywhere}, false));
    // Both calls go in one plan: the method with 21 as its input, and then a monitor on a node of
    // the same server, so both are judged on one connection.
    Json plan = {{"url", "http://127.0.0.1:" + std::to_string(workbench.port())},
                 {"transport", "streamable"},
                 {"token", ""},
                 {"calls",
                  {Json{{"tool", "call_method"},
                        {"arguments",
                         {{"objectId", ns + "Methods"},
                          {"methodId", ns + "Methods.Double"},
                          {"inputArguments", {R"({"UaType":11,"Value":21})"}}}}},
                   Json{{"tool", "monitor_attribute"}, {"arguments", {{"nodeId", ns + "Value"}}}}}}};
    zo::interop::NodeRunOptions run;
    run.input = plan.dump();
    const auto result = zo::interop::runNodeScript("mcp-service-check.mjs", {}, run);
    ASSERT_EQ(result.exitCode, 0) << result.describe();
    const Json called = Json::parse(result.json()["results"][0].dump());
    EXPECT_EQ(called["isError"], false) << called.dump();
    EXPECT_EQ(called.value("schemaErrors", Json::array()), Json::array()) << called.dump();
    const Json structured = called.value("structured", Json::object());
    // 0x002F0000 is GoodOverload. The top two bits of a status code give its severity and are 00
    // here, which means Good, although the code is not 0. A test for 0 would take this call for a
    // failure.
    EXPECT_EQ(structured.value("statusCode", 0u), 0x002F0000u) << called.dump();
    ASSERT_EQ(structured.value("outputArguments", Json::array()).size(), 1u) << called.dump();
    // The subscription services answer GoodOverload too: monitoring starts all the same.
    const Json monitored = Json::parse(result.json()["results"][1].dump());
    EXPECT_EQ(monitored["isError"], false) << monitored.dump();
    EXPECT_TRUE(monitored.value("structured", Json::object()).contains("monitorId")) << monitored.dump();
}

} // namespace
