// The simulation server as a child process of the supervisor, seen by node-opcua's client: the address space,
// the companion types, values that move, writes and methods that act, and the run's end by Shutdown.
#include <zenk/orvel/simulation/SimulationServerProcess.hpp>

#include "interop_support.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace zenk::orvel {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

bool waitFor(const SimulationServerProcess &process, const std::string &status, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Json::parse(process.stateJson())["status"] == status) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(DistilleryInterop, NodeOpcuaBrowsesReadsWritesAndCallsTheDistillery) {
    SimulationServerProcess process([] {});
    SimulationSettings settings;
    settings.port = zo::interop::freeLoopbackTcpPort();
    settings.speed = 100; // a batch in a few seconds
    ASSERT_TRUE(process.start(settings));
    ASSERT_TRUE(waitFor(process, "running", 15s)) << process.stateJson();

    const auto r = zo::interop::runNodeScript("distillery-client.mjs",
                                              {"--endpoint", "opc.tcp://localhost:" + std::to_string(settings.port)});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const Json out = r.json();

    EXPECT_EQ(out["children"], Json::parse(R"(["Identification","Status","Kettle","Distillate","Actuators","Events",
                                              "Start","Shutdown"])"));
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
    EXPECT_EQ(w["speedTiny"], "Good");
    EXPECT_EQ(w["speedAfterTiny"], 5.0); // refused by the model and written back
    EXPECT_EQ(w["manualAfter"], true);
    EXPECT_EQ(w["heaterAfter"], true);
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
    const Json state = Json::parse(process.stateJson());
    EXPECT_EQ(state["error"], "");
    EXPECT_NE(state["logs"].dump().find("Shutdown called"), std::string::npos) << state["logs"];
}

// At speed 1 the process moves in real time: within 3 s it changes, but no second batch begins.
TEST(DistilleryInterop, AtSpeedOneValuesMoveInRealTime) {
    SimulationServerProcess process([] {});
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
    EXPECT_LE(moved["second"]["cycle"].get<int>(), 1) << moved;
    process.stop();
    ASSERT_TRUE(waitFor(process, "stopped", 10s)) << process.stateJson();
}

} // namespace
} // namespace zenk::orvel
