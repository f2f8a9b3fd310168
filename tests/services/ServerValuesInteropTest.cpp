// Values as servers really send them, through a workbench session driven as the page drives it: the matrix
// variables without a value of the companion models PackML and PA-DIM (node-opcua's own NodeSet2 files, served by
// companion-server.mjs), and a value that does not decode (misbehaving-server.mjs). The connection stays up.
#include <gtest/gtest.h>

#include "MonitoringTestSupport.hpp"
#include "interop_support.hpp"

#include "zenk/orvel/status/StatusCodes.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

using namespace zo_core_test;
using Json = nlohmann::ordered_json;

namespace {

// The fixture's PKI folder in the build tree, removed after the server has ended.
struct PkiFolder {
    std::filesystem::path path;
    explicit PkiFolder(std::uint16_t port)
        : path(zo::interop::workDir() / "companion-server-pki" /
               (std::to_string(::getpid()) + "-" + std::to_string(port))) {}
    ~PkiFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// The page's forms of its requests.
Json browseChildren(const std::string &nodeId) {
    return Json{{"pageSize", 500},
                {"offset", 0},
                {"view", Json::object()},
                {"requestedMaxReferencesPerNode", 0},
                {"nodeToBrowse",
                 {{"nodeId", nodeId},
                  {"browseDirection", 0},
                  {"referenceTypeId", "ns=0;i=33"},
                  {"includeSubtypes", true},
                  {"nodeClassMask", 0},
                  {"resultMask", 63}}}};
}

Json readAttribute(const std::string &nodeId, int attributeId) {
    return Json{
        {"maxAge", 0}, {"timestampsToReturn", 3}, {"nodeToRead", {{"nodeId", nodeId}, {"attributeId", attributeId}}}};
}

Json itemArgs(std::uint64_t item, const std::string &nodeId) {
    return Json{{"subscription", 1},
                {"timestampsToReturn", 2},
                {"monitoredItem", item},
                {"itemToMonitor", Json{{"nodeId", nodeId}, {"attributeId", 13}}},
                {"monitoringMode", 2},
                {"requestedParameters", Json{{"samplingInterval", 100}, {"queueSize", 1}, {"discardOldest", true}}}};
}

Json subscriptionArgs() {
    return Json{{"subscription", 1},
                {"requestedPublishingInterval", 100},
                {"requestedLifetimeCount", 600},
                {"requestedMaxKeepAliveCount", 10},
                {"maxNotificationsPerPublish", 0},
                {"publishingEnabled", true},
                {"priority", 0}};
}

std::size_t stateChanges(const MonitorHarness &h) { return h.notifications<ClientStateChanged>().size(); }

std::size_t samplesOf(const MonitorHarness &h, std::uint64_t item) {
    std::size_t count = 0;
    for (const DataChanged &d : h.notifications<DataChanged>()) count += d.monitoredItem == item;
    return count;
}

TEST(ServerValuesInterop, CompanionMatricesWithoutAValueAreReadAndMonitoredWithTheConnectionUp) {
    const std::uint16_t port = zo::interop::freeLoopbackTcpPort();
    const PkiFolder pki(port);
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "companion-server.mjs",
                                               {std::to_string(port), pki.path.string()});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    const Json namespaces = server.ready()["namespaces"];
    const std::string packml = "ns=" + std::to_string(namespaces["http://opcfoundation.org/UA/PackML/"].get<int>());
    const std::string padim = "ns=" + std::to_string(namespaces["http://opcfoundation.org/UA/PADIM/"].get<int>());
    MonitorHarness h;
    ASSERT_TRUE(h.connect(server.ready()["endpointUrl"]));
    const std::size_t statesAtConnect = stateChanges(h);

    struct Variable {
        const char *name;
        std::string parent; // the tree node it is found below
        std::string nodeId;
        int uaType;           // the built-in type of its empty array
        std::uint32_t status; // the value's own status
        std::string valueText;
    } const variables[] = {
        {"PackML StateCumulativeTime", packml + ";i=5", packml + ";i=249", 6, good, R"({"UaType":6,"Value":[]})"},
        {"PA-DIM EnumDictionaryEntries", padim + ";i=1240", padim + ";i=1247", 17, good, R"({"UaType":17,"Value":[]})"},
        {"PA-DIM EnumDictionaryEntries waiting for data", padim + ";i=1246", padim + ";i=1250", 17, 0x80320000,
         "BadWaitingForInitialData (0x80320000)"},
    };
    // The value as the typed read and monitoring hand it to the page: the empty array with its own status.
    auto expectEmptyArray = [](const Json &value, const Variable &v) {
        EXPECT_EQ(value["UaType"], v.uaType) << value.dump();
        EXPECT_EQ(value["Value"], Json::array()) << value.dump();
        EXPECT_EQ(value.contains("Status") ? value["Status"]["Code"].get<std::uint32_t>() : good, v.status)
            << value.dump();
    };
    for (const Variable &v : variables) {
        SCOPED_TRACE(v.name);
        // The tree: the parent's children hold the variable.
        OperationResult r = h.run("Browse", browseChildren(v.parent));
        ASSERT_EQ(r.statusCode, good) << statusCodeText(r.statusCode);
        bool listed = false;
        for (const auto &reference : r.result["references"])
            listed |= reference["nodeId"] == v.nodeId && reference["nodeClass"] == 2;
        EXPECT_TRUE(listed) << r.result.dump();
        // The node details: the value and the attributes that describe its shape.
        r = h.run("Read", readAttribute(v.nodeId, 13));
        EXPECT_EQ(r.statusCode, good) << statusCodeText(r.statusCode);
        EXPECT_EQ(r.result, (Json{{"valueText", v.valueText}}));
        r = h.run("Read", readAttribute(v.nodeId, 15));
        EXPECT_EQ(r.statusCode, good) << statusCodeText(r.statusCode);
        EXPECT_EQ(r.result, (Json{{"valueText", "Two dimensions (2)"}}));
        // The value editor's typed read.
        r = h.run("ReadTypedValue", Json{{"nodeId", v.nodeId}, {"attributeId", 13}});
        ASSERT_EQ(r.statusCode, good) << statusCodeText(r.statusCode);
        EXPECT_EQ(r.result["constraint"]["valueRank"], 2);
        expectEmptyArray(Json::parse(r.result["valueJson"].get<std::string>()), v);
    }

    // Monitoring: each item delivers its first sample.
    OperationResult r = h.run("CreateSubscription", subscriptionArgs());
    ASSERT_EQ(r.statusCode, good) << r.result.dump();
    std::uint64_t item = 10;
    for (const Variable &v : variables) {
        SCOPED_TRACE(v.name);
        r = h.run("CreateMonitoredItems", itemArgs(item++, v.nodeId));
        EXPECT_EQ(r.statusCode, good) << r.result.dump();
    }
    EXPECT_TRUE(h.until([&] { return samplesOf(h, 10) > 0 && samplesOf(h, 11) > 0 && samplesOf(h, 12) > 0; }));
    for (const DataChanged &d : h.notifications<DataChanged>()) {
        SCOPED_TRACE(d.monitoredItem);
        if (d.monitoredItem >= 10 && d.monitoredItem < item)
            expectEmptyArray(d.sample(), variables[d.monitoredItem - 10]);
    }

    EXPECT_EQ(h.session->connection().phase(), ConnectionPhase::Connected);
    EXPECT_EQ(stateChanges(h), statesAtConnect) << "the connection changed state";
    EXPECT_EQ(h.run("DeleteSubscriptions", Json{{"subscription", 1}}).statusCode, good);
}

// A value that does not decode, read by the tree and the value editor while a monitored item delivers: those reads
// fail with BadDecodingError, the page's other reads queued with them answer, and the connection and its
// monitoring go on.
TEST(ServerValuesInterop, AValueThatDoesNotDecodeFailsOnlyItsReads) {
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "misbehaving-server.mjs",
        {zo::interop::interopDir().string(), std::to_string(zo::interop::freeLoopbackTcpPort()), "0", "0", "1000000"});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    const std::string n = "ns=" + std::to_string(server.ready()["namespaceIndex"].get<int>());
    MonitorHarness h;
    ASSERT_TRUE(h.connect(server.ready()["endpointUrl"]));
    const std::size_t statesAtConnect = stateChanges(h);
    ASSERT_EQ(h.run("CreateSubscription", subscriptionArgs()).statusCode, good);
    ASSERT_EQ(h.run("CreateMonitoredItems", itemArgs(10, n + ";s=M.Counter")).statusCode, good);
    ASSERT_TRUE(h.until([&] { return samplesOf(h, 10) > 0; }));

    const int value = h.submit("Read", readAttribute(n + ";s=M.Undecodable", 13));
    const int counter = h.submit("Read", readAttribute(n + ";s=M.Counter", 13));
    const int name = h.submit("Read", readAttribute(n + ";s=M.Undecodable", 4));
    const int typed = h.submit("ReadTypedValue", Json{{"nodeId", n + ";s=M.Undecodable"}, {"attributeId", 13}});
    ASSERT_TRUE(h.until([&] {
        for (int id : {value, counter, name, typed})
            if (!h.results.count(id)) return false;
        return true;
    }));
    EXPECT_EQ(h.results[value].statusCode, badDecodingError);
    EXPECT_EQ(h.results[typed].statusCode, badDecodingError);
    EXPECT_EQ(h.results[counter].statusCode, good);
    EXPECT_EQ(h.results[counter].result.value("valueText", "").rfind(R"({"UaType":7,"Value":)", 0), 0u)
        << h.results[counter].result.dump();
    EXPECT_EQ(h.results[name].statusCode, good);
    EXPECT_EQ(h.results[name].result, (Json{{"valueText", "M.Undecodable"}}));

    const std::size_t before = samplesOf(h, 10);
    EXPECT_TRUE(h.until([&] { return samplesOf(h, 10) >= before + 3; }));
    EXPECT_EQ(h.session->connection().phase(), ConnectionPhase::Connected);
    EXPECT_EQ(stateChanges(h), statesAtConnect) << "the connection changed state";
}

} // namespace
