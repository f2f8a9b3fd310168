// AddNode, AddReference, DeleteNode and DeleteReference through a workbench session against a server of our
// own stack on loopback (node-opcua's server offers no NodeManagement services).
#include <gtest/gtest.h>

#include "ServicesTestSupport.hpp"

#include <zenk/server.hpp>

#include <atomic>
#include <thread>

using namespace zo_core_test;
using Json = nlohmann::ordered_json;

namespace {

// Runs the node management operations through a live session against an in-process server, once
// directly and once through a relay that changes the service result. LoopbackServer owns the
// server and its thread, and both tests hand an endpoint URL and the expected service status to
// addAndDeleteNodesAndReferences. That helper walks an ordered list of steps on one node, browsing
// between them to check that the server's address space really changed. Each step depends on what
// the earlier ones left behind.
void quiet(void *, UA_LogLevel, UA_LogCategory, const char *, va_list) {}

// A stack server on a free loopback port, run on a thread of its own until destroyed.
class LoopbackServer {
public:
    // port_ is declared before url_, so it already holds its value when the URL text is built from
    // it.
    LoopbackServer() : port_(zo::interop::freeLoopbackTcpPort()), url_("opc.tcp://127.0.0.1:" + std::to_string(port_)) {
        zenk::ServerConfig config(port_);
        // The logger is reached through a pointer to const, so its log function is replaced in
        // place; a configuration without a logger is left alone.
        if (config.raw()->logging) const_cast<UA_Logger *>(config.raw()->logging)->log = quiet;
        const zenk::String url(url_);
        config.setServerUrls(zenk::array<zenk::String>(zenk::span<const zenk::String>(&url, 1)));
        server_ = zenk::Server(std::move(config));
        // Started last, when the server and running_ are both set, because the new thread uses
        // them at once.
        thread_ = std::thread([this] { server_.run(running_); });
    }
    ~LoopbackServer() {
        // The flag must be cleared before the join, or the join would wait for a run loop that has
        // not been told to end. Joining here also ends the thread's use of server_ before the
        // members are destroyed.
        running_ = false;
        thread_.join();
    }
    const std::string &url() const { return url_; }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    std::string url_;
    zenk::Server server_;
    volatile bool running_ = true;
    std::thread thread_;
};

// Browse arguments for the references of one type, ns=0;i=35, at the given node; the steps below
// create their references with the same type, so they show up here.
Json organizedBy(const std::string &nodeId) {
    return Json{{"view", Json::object()},
                {"requestedMaxReferencesPerNode", 0},
                {"collectAll", true},
                {"nodeToBrowse", {{"nodeId", nodeId}, {"referenceTypeId", "ns=0;i=35"}}}};
}

// Compares ids as text, so the caller must spell them as Browse returns them: ns=0;i=2253 matches
// where the shorter i=2253 would not.
bool lists(const OperationResult &browse, const std::string &nodeId) {
    for (const auto &reference : browse.result["references"])
        if (reference["nodeId"] == nodeId) return true;
    return false;
}

// The four services at `url`, whose service results are `service` where they succeed.
void addAndDeleteNodesAndReferences(const std::string &url, std::uint32_t service) {
    LiveSession s;
    ASSERT_TRUE(s.connect(url));
    auto run = [&](const char *operation, const Json &arguments) {
        auto r = s.call(operation, arguments);
        // A missing reply is recorded as a failure and turned into status 0xFFFFFFFF with an empty
        // object, so the caller always has a result to compare.
        if (!r) ADD_FAILURE() << operation << ": no reply";
        return r.value_or(OperationResult{0xFFFFFFFF, Json::object()});
    };
    const OperationResult attributes =
        run("PrepareAddNodeAttributes", Json{{"nodeClass", 1}, {"browseName", "1:Pump"}});
    // Expected to be 0 even when service is not, and fatal because every AddNode below passes on
    // the valueJson from this answer.
    ASSERT_EQ(attributes.statusCode, 0u);
    // Only the requested id varies, so adding the same id twice differs in nothing but the
    // server's state.
    auto addNode = [&](const std::string &requested) {
        return Json{{"parentNodeId", "i=85"},
                    {"referenceTypeId", "i=35"},
                    {"requestedNewNodeId", requested},
                    {"browseName", "1:Pump"},
                    {"nodeClass", 1},
                    {"nodeAttributesJson", attributes.result["valueJson"]},
                    {"typeDefinition", "i=58"}};
    };
    const Json reference{
        {"sourceNodeId", "ns=1;s=Pump"}, {"referenceTypeId", "i=35"}, {"isForward", true}, {"targetNodeId", "i=2253"}};
    Json addReference = reference;
    addReference["targetServerUri"] = "";
    addReference["targetNodeClass"] = 1;
    Json deleteReference = reference;
    deleteReference["deleteBidirectional"] = true;
    const Json good{{"statusCode", 0}, {"statusCodeName", "Good"}};

    // status is the outcome of the whole service call and expected the node's own result. Adding
    // the node again shows the difference: the call still ends with service, while the result
    // carries BadNodeIdExists and the id ns=0;i=0. The unparsable id instead fails the operation
    // itself, with a fixed status and an empty result whatever service is.
    struct Step {
        const char *name;
        const char *operation;
        Json arguments;
        std::uint32_t status;
        Json expected;
    } const steps[] = {
        {"add", "AddNode", addNode("ns=1;s=Pump"), service,
         Json{{"statusCode", 0}, {"statusCodeName", "Good"}, {"addedNodeId", "ns=1;s=Pump"}}},
        {"add again", "AddNode", addNode("ns=1;s=Pump"), service,
         Json{{"statusCode", 0x805E0000u}, {"statusCodeName", "BadNodeIdExists"}, {"addedNodeId", "ns=0;i=0"}}},
        {"add reference", "AddReference", addReference, service, good},
        {"delete reference", "DeleteReference", deleteReference, service, good},
        {"delete node", "DeleteNode", Json{{"nodeId", "ns=1;s=Pump"}, {"deleteTargetReferences", true}}, service, good},
        {"delete node again", "DeleteNode", Json{{"nodeId", "ns=1;s=Pump"}, {"deleteTargetReferences", true}}, service,
         Json{{"statusCode", 0x80340000u}, {"statusCodeName", "BadNodeIdUnknown"}}},
        {"unparsable target", "DeleteNode", Json{{"nodeId", "ns=1;x=?"}, {"deleteTargetReferences", true}}, 0x80070000u,
         Json::object()},
    };
    // The order matters: the reference needs the node from the first step, and the second delete
    // needs the first to have removed it.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        const OperationResult r = run(step.operation, step.arguments);
        EXPECT_EQ(r.statusCode, step.status) << statusCodeText(r.statusCode);
        EXPECT_EQ(r.result, step.expected);
        // Checked while the node exists, both as a child of its parent and by its browse path.
        if (std::string(step.name) == "add") {
            EXPECT_TRUE(lists(run("Browse", organizedBy("i=85")), "ns=1;s=Pump"));
            EXPECT_EQ(run("ResolveBrowsePath", Json{{"path", "1:Pump"}}).result,
                      (Json{{"targets", {{{"nodeId", "ns=1;s=Pump"}, {"isRemote", false}}}}}));
        }
        if (std::string(step.name) == "add reference")
            EXPECT_TRUE(lists(run("Browse", organizedBy("ns=1;s=Pump")), "ns=0;i=2253"));
        // The node itself is still there at this point, so the browse has a valid start and only
        // the reference is gone.
        if (std::string(step.name) == "delete reference")
            EXPECT_FALSE(lists(run("Browse", organizedBy("ns=1;s=Pump")), "ns=0;i=2253"));
    }
    EXPECT_FALSE(lists(run("Browse", organizedBy("i=85")), "ns=1;s=Pump"));

    // A requested id 0 goes to the server as it is; the id the server reports comes back.
    const OperationResult chosen = run("AddNode", addNode("ns=1;i=0"));
    // Fatal, since the lines below read fields of the result.
    ASSERT_EQ(chosen.statusCode, service);
    EXPECT_EQ(chosen.result["statusCode"], 0);
    // rfind with position 0 finds the text only at the start: ns=1;i=50 gives 0, ns=1;s=Pump gives
    // npos. The number is the server's choice, so only the namespace and the numeric form are
    // checked.
    EXPECT_EQ(chosen.result["addedNodeId"].get<std::string>().rfind("ns=1;i=", 0), 0u) << chosen.result.dump();
}

TEST(NodeManagement, AddAndDeleteNodesAndReferences) {
    LoopbackServer server;
    addAndDeleteNodesAndReferences(server.url(), 0);
}

// Through a relay that answers every Good service result with GoodOverload (0x002F0000): each operation succeeds
// with that status and carries the node's own result.
TEST(NodeManagement, GoodOverloadServiceResultsAreSuccess) {
    // Declared before the relay, so the relay is stopped first and its target outlives it.
    LoopbackServer server;
    const zo::interop::ReadyLineProcess relay(
        zo::interop::interopDir() / "good-overload-server.mjs",
        {"--port", std::to_string(zo::interop::freeLoopbackTcpPort()), "--relay-to", std::to_string(server.port())});
    ASSERT_TRUE(relay.ready().contains("endpointUrl")) << "the relay did not start";
    // The session connects to the relay's endpoint, not the server's. The top two bits of
    // 0x002F0000 are 0, the severity of a good status, while 0x80340000 has them at 2, which is
    // bad.
    addAndDeleteNodesAndReferences(relay.ready()["endpointUrl"], 0x002F0000u);
}

} // namespace
