// The simulation server as a child process of the supervisor, seen by node-opcua's client: the address space,
// the companion types, values that move, writes and methods that act, and the run's end by Shutdown.
#include <zenk/orvel/simulation/SimulationServerProcess.hpp>

#include "interop_support.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ua/client.h>
#include <ua/client_highlevel.h>
#include <ua/server.h>

#include <chrono>
#include <thread>

namespace zenk::orvel {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Polls the state every 20 ms and gives false on timeout, so the caller can print the last state.
// A status that comes and goes between two polls is missed, so wait only for one that lasts, such
// as running or stopped. With a zero timeout the state is not looked at.
bool waitFor(const SimulationServerProcess &process, const std::string &status, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Json::parse(process.stateJson())["status"] == status) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(DistilleryInterop, NodeOpcuaBrowsesReadsWritesAndCallsTheDistillery) {
    // The callback does nothing because the test polls the state through waitFor instead.
    SimulationServerProcess process([] {});
    SimulationSettings settings;
    settings.port = zo::interop::freeLoopbackTcpPort();
    settings.speed = 100; // a batch in a few seconds
    ASSERT_TRUE(process.start(settings));
    ASSERT_TRUE(waitFor(process, "running", 15s)) << process.stateJson();

    // The script runs to its end first, its Start and Shutdown calls included. The checks below
    // therefore read a finished report, not the live server.
    const auto r = zo::interop::runNodeScript("distillery-client.mjs",
                                              {"--endpoint", "opc.tcp://localhost:" + std::to_string(settings.port)});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const Json out = r.json();

    // JSON arrays compare in order, so this fixes the browse order of the children as well as
    // their names.
    EXPECT_EQ(out["children"], Json::parse(R"(["Identification","Status","Kettle","Distillate","Actuators","Events",
                                              "Start","Shutdown"])"));
    // Types are compared as namespace URI and identifier, since the index of a namespace can
    // differ from server to server.
    const std::string di = "http://opcfoundation.org/UA/DI/|", padim = "http://opcfoundation.org/UA/PADIM/|",
                      dexpi = "http://opcfoundation.org/UA/DEXPI/|", ua = "http://opcfoundation.org/UA/|",
                      own = "urn:zenk:distillery|";
    const std::pair<const char *, std::string> types[] = {
        {"DistillingSystem", dexpi + "1300"},
        {"Identification", di + "1005"},
        {"Setpoint", ua + "17570"},
        {"Kettle", dexpi + "1425"},
        {"KettleLevel", own + "3002"},
        {"Temperature", own + "3001"},
        {"Distillate", dexpi + "1663"},
        {"FillValveDevice", dexpi + "1845"},
        {"HeaterDevice", dexpi + "1557"},
        {"KettleTemperatureTransmitter", padim + "1009"},
        {"SignalSet", padim + "1021"},
        {"Measurement", padim + "1022"},
        {"SimulatedTemperatureTypeSuper", padim + "1111"},
    };
    // The report is const, and looking up an absent key in a const JSON object is undefined, so
    // the script must report each name in the table.
    for (const auto &[name, type] : types) EXPECT_EQ(out["types"][name], type) << name;

    // At speed 100 a batch runs in about 2 s: the process has moved between the two samples.
    const Json &first = out["moved"]["first"], &second = out["moved"]["second"];
    EXPECT_TRUE(first != second) << out["moved"];
    EXPECT_GE(second["eventCount"].get<int>(), 1);
    EXPECT_GE(second["cycle"].get<int>(), 1);

    const Json &w = out["writes"];
    EXPECT_EQ(w["state"], "BadNotWritable");
    EXPECT_EQ(w["speed5"], "Good");
    EXPECT_EQ(w["speedAfter5"], 5.0);
    // The write is answered Good although the model refuses the value. The refusal shows only in
    // the value read afterwards, which is 5.0 again.
    EXPECT_EQ(w["speedTiny"], "Good");
    EXPECT_EQ(w["speedAfterTiny"], 5.0); // refused by the model and written back
    EXPECT_EQ(w["manualAfter"], true);
    EXPECT_EQ(w["heaterAfter"], true);
    // Two samples that must agree, in contrast to the moving pair checked above.
    EXPECT_EQ(w["stateFrozen1"], w["stateFrozen2"]);

    EXPECT_EQ(out["instruments"]["serials"],
              Json::parse(R"({"KettleTemperatureTransmitter":"SIM-1701","KettleLevelTransmitter":"SIM-1702",
                              "DistillateLevelTransmitter":"SIM-1703"})"));
    EXPECT_EQ(out["instruments"]["signal"]["status"], "Good");
    EXPECT_TRUE(out["instruments"]["signal"]["value"].is_number());

    EXPECT_EQ(out["calls"]["start"], "Good");
    EXPECT_EQ(out["calls"]["shutdown"], "Good");
    // Shutdown ends the child in order: the run ends "stopped", without error, with the method's line logged.
    ASSERT_TRUE(waitFor(process, "stopped", 10s)) << process.stateJson();
    // The test never calls stop(), so the run ended through the client's call. One snapshot serves
    // both checks, which keeps the error and the logs from the same moment.
    const Json state = Json::parse(process.stateJson());
    EXPECT_EQ(state["error"], "");
    // Searching the dumped text finds the line wherever it stands in the logs.
    EXPECT_NE(state["logs"].dump().find("Shutdown called"), std::string::npos) << state["logs"];
}

// A matrix variable that a client adds to the running server reads back intact, also after the client wrote
// other matrices to it, and the server keeps running.
TEST(DistilleryInterop, AMatrixVariableAddedByAClientReadsAndWritesBackIntact) {
    SimulationServerProcess process([] {});
    SimulationSettings settings;
    settings.port = zo::interop::freeLoopbackTcpPort();
    ASSERT_TRUE(process.start(settings));
    ASSERT_TRUE(waitFor(process, "running", 15s)) << process.stateJson();
    UA_Client *client = UA_Client_new();
    ASSERT_EQ(UA_Client_connect(client, ("opc.tcp://127.0.0.1:" + std::to_string(settings.port)).c_str()),
              UA_STATUSCODE_GOOD);

    UA_Double elements[4] = {1.5, 2.5, 3.5, 4.5};
    // The product of the dimensions must equal the element count: 2 x 2 = 4.
    UA_UInt32 dims[2] = {2, 2};
    // Builds a variant that borrows the two local arrays, so each call shows the elements as they
    // are at that moment. The dimensions and storage type are set after UA_Variant_setArray
    // because that call resets the variant. NODELETE keeps a clear from freeing stack memory.
    auto matrix = [&] {
        UA_Variant v;
        UA_Variant_setArray(&v, elements, 4, &UA_TYPES[UA_TYPES_DOUBLE]);
        v.arrayDimensions = dims;
        v.arrayDimensionsSize = 2;
        v.storageType = UA_VARIANT_DATA_NODELETE;
        return v;
    };
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    attributes.value = matrix();
    attributes.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    // A rank of 2 means exactly two dimensions and has to agree with arrayDimensionsSize.
    attributes.valueRank = 2;
    attributes.arrayDimensions = dims;
    attributes.arrayDimensionsSize = 2;
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    attributes.specifiedAttributes = 0x1FFFFF; // every attribute given here
    UA_AddNodesItem item;
    UA_AddNodesItem_init(&item);
    item.parentNodeId.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    item.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES);
    // UA_NODEID_STRING and UA_QUALIFIEDNAME do not copy their text; they point at the literals.
    // The item therefore owns nothing and must not be cleared.
    item.requestedNewNodeId.nodeId = UA_NODEID_STRING(1, const_cast<char *>("Matrix"));
    item.browseName = UA_QUALIFIEDNAME(1, const_cast<char *>("Matrix"));
    item.nodeClass = UA_NODECLASS_VARIABLE;
    item.typeDefinition.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE);
    // The attributes stay in the local variable and are only pointed to, so they must outlive the
    // service call.
    item.nodeAttributes.encoding = UA_EXTENSIONOBJECT_DECODED_NODELETE;
    item.nodeAttributes.content.decoded.type = &UA_TYPES[UA_TYPES_VARIABLEATTRIBUTES];
    item.nodeAttributes.content.decoded.data = &attributes;
    UA_AddNodesRequest addRequest;
    UA_AddNodesRequest_init(&addRequest);
    addRequest.nodesToAdd = &item;
    addRequest.nodesToAddSize = 1;
    UA_AddNodesResponse added;
    __UA_Client_Service(client, &addRequest, &UA_TYPES[UA_TYPES_ADDNODESREQUEST], &added,
                        &UA_TYPES[UA_TYPES_ADDNODESRESPONSE]);
    // Success has three levels: the service as a whole, the number of results, and the status of
    // the single item. The size is checked before results[0] is touched.
    ASSERT_EQ(added.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(added.resultsSize, 1u);
    ASSERT_EQ(added.results[0].statusCode, UA_STATUSCODE_GOOD);
    // A shallow copy: the string in the id still belongs to the response, so the response is
    // cleared only after the loop has finished with the id.
    const UA_NodeId id = added.results[0].addedNodeId;

    // The reads of a round check what the round before wrote. Round 0 expects the initial 1.5 to
    // 4.5, round 1 expects 2.5 to 5.5.
    for (int round = 0; round < 30; round++) {
        SCOPED_TRACE(round);
        UA_ReadValueId rvi;
        UA_ReadValueId_init(&rvi);
        rvi.nodeId = id;
        rvi.attributeId = UA_ATTRIBUTEID_VALUE;
        // Repeated reads with no write between them show that reading leaves the stored matrix
        // unharmed.
        for (int again = 0; again < 3; again++) {
            UA_DataValue dv = UA_Client_read(client, &rvi);
            const UA_Variant want = matrix();
            EXPECT_TRUE(dv.hasValue && UA_equal(&dv.value, &want, &UA_TYPES[UA_TYPES_VARIANT]))
                << "status " << UA_StatusCode_name(dv.status);
            // The client hands over ownership of what it read, so each result is freed here. The
            // expected matrix is borrowed and needs no clear.
            UA_DataValue_clear(&dv);
        }
        for (UA_Double &e : elements) e += 1;
        UA_WriteValue wv;
        UA_WriteValue_init(&wv);
        wv.nodeId = id;
        wv.attributeId = UA_ATTRIBUTEID_VALUE;
        // Without this flag the value would be left out of the encoded request.
        wv.value.hasValue = true;
        wv.value.value = matrix();
        ASSERT_EQ(UA_Client_write(client, &wv), UA_STATUSCODE_GOOD);
        // A failed EXPECT does not end the test. Leaving the loop avoids repeating the same
        // failure for up to 30 rounds and still reaches the cleanup below.
        if (::testing::Test::HasFailure()) break;
    }
    UA_AddNodesResponse_clear(&added);
    UA_Client_disconnect(client);
    UA_Client_delete(client);
    // Checked last, after the client has gone, to show that the child process survived the reads
    // and writes.
    EXPECT_EQ(Json::parse(process.stateJson())["status"], "running") << process.stateJson();
}

// At speed 1 the process moves in real time: within 3 s it changes, but no second batch begins.
TEST(DistilleryInterop, AtSpeedOneValuesMoveInRealTime) {
    SimulationServerProcess process([] {});
    // The speed keeps its default, which the checks below expect to be real time.
    SimulationSettings settings;
    settings.port = zo::interop::freeLoopbackTcpPort();
    ASSERT_TRUE(process.start(settings));
    ASSERT_TRUE(waitFor(process, "running", 15s)) << process.stateJson();
    const auto r = zo::interop::runNodeScript(
        "distillery-client.mjs",
        {"--endpoint", "opc.tcp://localhost:" + std::to_string(settings.port), "--observe", "3000"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const Json moved = r.json()["moved"];
    EXPECT_TRUE(moved["first"] != moved["second"]) << moved;
    // A batch takes about 2 s at speed 100, so about 200 s at speed 1; the 3 s observed are far
    // too short for a second one.
    EXPECT_LE(moved["second"]["cycle"].get<int>(), 1) << moved;
    // Here the parent ends the run, and it reaches the same stopped status as a Shutdown called by
    // a client.
    process.stop();
    ASSERT_TRUE(waitFor(process, "stopped", 10s)) << process.stateJson();
}

} // namespace
} // namespace zenk::orvel
