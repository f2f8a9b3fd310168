// node-opcua's client against a zenk::Server: nodes of every class browsed, methods with inputs, outputs, bad
// arguments and late completion, role permissions per user, a history read of a historized variable, a client's
// write seen by a local monitored item and events of the server seen by the client's subscription.
#include "server_test_util.hpp"

#include "interop_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace zenk;
using namespace zenk_server_test;

// The role's definition in interopConfig and the permission on Secret must both use this id, or
// alice's role would not match the entry.
constexpr UA_UInt32 operatorRoleId = 5000;
constexpr UA_UInt32 browseAndRead = 0x21; // PermissionType Browse | Read
// The method callback has long returned when the call completes, so the client really waits for a
// late answer.
constexpr UA_Double lateDelayMs = 300;

std::vector<Argument> doubleArguments(std::size_t count) {
    std::vector<Argument> out(count);
    for (auto &a : out) {
        static_cast<UA_Argument &>(a).dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
        a.valueRank = -1;
    }
    return out;
}

// Builds the configuration both tests start from; port is filled in by loopbackConfig and later
// forms the client's URL. The checks here are EXPECT, since gtest's ASSERT macros need a function
// that returns void.
ServerConfig interopConfig(UA_UInt16 &port) {
    ServerConfig config = loopbackConfig(port);
    UA_UsernamePasswordLogin logins[] = {
        {UA_STRING(const_cast<char *>("alice")), UA_STRING(const_cast<char *>("alice-secret"))},
        {UA_STRING(const_cast<char *>("bob")), UA_STRING(const_cast<char *>("bob-secret"))},
    };
    EXPECT_EQ(UA_AccessControl_default(config.raw(), true, nullptr, 2, logins), UA_STATUSCODE_GOOD);
    config.raw()->allowNonePolicyPassword = true; // the client logs in over SecurityPolicy None on loopback

    // Users who log in as alice get this role through the user name rule; bob matches no rule,
    // which is what later hides Secret from him. Name, rule array and criteria are heap copies
    // because the role owns them.
    Role operatorRole;
    operatorRole.roleId = UA_NODEID_NUMERIC(1, operatorRoleId);
    UA_QualifiedName name = UA_QUALIFIEDNAME(1, const_cast<char *>("Operator"));
    UA_QualifiedName_copy(&name, &operatorRole.roleName);
    operatorRole.identityMappingRules =
        static_cast<UA_IdentityMappingRuleType *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_IDENTITYMAPPINGRULETYPE]));
    operatorRole.identityMappingRulesSize = 1;
    operatorRole.identityMappingRules[0].criteriaType = UA_IDENTITYCRITERIATYPE_USERNAME;
    operatorRole.identityMappingRules[0].criteria = UA_String_fromChars("alice");
    std::vector<Role> roles{operatorRole};
    config.setRoles(roles);

    config.setHistoryDatabase(makeMemoryHistoryDatabase(8, 64));
    config.setHistorizingEnabled(true);
    config.setAccessHistoryDataCapability(true);
    return config;
}

// What the server's callbacks leave behind for the test. Callbacks registered by populate capture
// a reference to it and fill late and speeds while the loop thread runs, so the test reads them
// only after that thread has been joined.
struct Plant {
    NodeId folder{1, String("Plant")};
    std::vector<Server::MethodCall> late;
    std::shared_ptr<LocalDataChangeMonitoredItem> watcher;
    std::vector<double> speeds; // seen by the local monitored item, on the server's loop thread
};

constexpr UA_Double eventIntervalMs = 200;
constexpr UA_UInt16 eventSeverity = 600;

// Creates the nodes the client script looks for, before the server starts. A failed ASSERT in here
// returns from this function only; the caller goes on.
void populate(Server &server, Plant &plant) {
    NodeId objects(0, UA_NS0ID_OBJECTSFOLDER);
    NodeId organizes(0, UA_NS0ID_ORGANIZES);
    NodeId component(0, UA_NS0ID_HASCOMPONENT);
    NodeId subtype(0, UA_NS0ID_HASSUBTYPE);
    NodeId baseVariable(0, UA_NS0ID_BASEDATAVARIABLETYPE);
    server.addObjectNode(objects, organizes, QualifiedName(1, "Plant"), ObjectAttributes(),
                         NodeId(0, UA_NS0ID_FOLDERTYPE), plant.folder);
    server.addObjectNode(plant.folder, organizes, QualifiedName(1, "Pump"), ObjectAttributes(),
                         NodeId(0, UA_NS0ID_BASEOBJECTTYPE));
    VariableAttributes speed;
    Variant initial = doubleValue(7);
    UA_Variant_copy(&initial, &speed.value);
    // The write bit is needed because the client writes Speed and the watcher has to see that
    // write.
    speed.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    NodeId speedId = server.addVariableNode(plant.folder, organizes, QualifiedName(1, "Speed"), speed, baseVariable,
                                            NodeId(1, String("Speed")));
    plant.watcher = server.createLocalDataChangeMonitoredItem(
        speedId, [&plant](std::shared_ptr<LocalDataChangeMonitoredItem>, const DataValue &v) {
            if (v.hasValue && v.value.isScalar()) plant.speeds.push_back(v.value.scalar<double>());
        });

    // Types and a view live where their class belongs; the folder organizes them so that one browse finds all.
    std::vector<NodeId> elsewhere{
        server.addObjectTypeNode(NodeId(0, UA_NS0ID_BASEOBJECTTYPE), subtype, QualifiedName(1, "PumpType"),
                                 ObjectTypeAttributes()),
        server.addVariableTypeNode(baseVariable, subtype, QualifiedName(1, "LevelType"), VariableTypeAttributes(),
                                   baseVariable),
        server.addReferenceTypeNode(NodeId(0, UA_NS0ID_NONHIERARCHICALREFERENCES), subtype, QualifiedName(1, "Feeds"),
                                    ReferenceTypeAttributes()),
        server.addDataTypeNode(NodeId(0, UA_NS0ID_STRUCTURE), subtype, QualifiedName(1, "Reading"),
                               DataTypeAttributes()),
        server.addViewNode(NodeId(0, UA_NS0ID_VIEWSFOLDER), organizes, QualifiedName(1, "Overview"), ViewAttributes()),
    };
    // The target borrows the id's contents and is therefore not cleared. Each node keeps the
    // parent of its class and gets a second, forward reference from the Plant folder, which is
    // what the client browses.
    for (const NodeId &id : elsewhere) {
        UA_ExpandedNodeId target;
        UA_ExpandedNodeId_init(&target);
        target.nodeId = id;
        ASSERT_EQ(UA_Server_addReference(server.handle(), plant.folder, organizes, target, true), UA_STATUSCODE_GOOD);
    }

    auto two = doubleArguments(2);
    auto one = doubleArguments(1);
    server.addMethod(
        plant.folder, component, QualifiedName(1, "Add"), MethodAttributes(),
        [](Server &, Server::MethodCall call, span<const Variant> in) {
            array<Variant> out;
            out.append(doubleValue(in[0].scalar<double>() + in[1].scalar<double>()));
            call.complete(std::move(out), UA_STATUSCODE_GOOD);
        },
        two, one, MethodNodeOptions(NodeId(1, String("Add"))));
    server.addMethod(
        plant.folder, component, QualifiedName(1, "Late"), MethodAttributes(),
        [&plant](Server &s, Server::MethodCall call, span<const Variant> in) {
            double sum = in[0].scalar<double>() + in[1].scalar<double>();
            // Storing a copy of the handle and returning without completing leaves the call open.
            // The sum is taken beforehand because the span does not own the inputs. The timed
            // callback completes its own copy later: 300 ms times 10,000 ticks of 100 ns is
            // 3,000,000 ticks from now. The lambda is mutable so that the captured handle and not
            // a const one is completed.
            plant.late.push_back(call);
            s.addTimedCallback(
                [call, sum]() mutable {
                    array<Variant> out;
                    out.append(doubleValue(sum));
                    call.complete(std::move(out), UA_STATUSCODE_GOOD);
                },
                DateTime(UA_DateTime_now() + static_cast<UA_DateTime>(lateDelayMs * UA_DATETIME_MSEC)));
        },
        two, one, MethodNodeOptions(NodeId(1, String("Late"))));

    VariableAttributes secret;
    UA_Variant_copy(&initial, &secret.value);
    NodeId secretId = server.addVariableNode(plant.folder, organizes, QualifiedName(1, "Secret"), secret, baseVariable,
                                             NodeId(1, String("Secret")));
    // Access is narrowed by writing the RolePermissions attribute, an array with a single entry
    // for the operator role. The array is copied into the write value, so permission stays owned
    // by this function. With it alice reads 7, while bob is told that the node is unknown.
    RolePermissionType permission;
    permission.roleId = UA_NODEID_NUMERIC(1, operatorRoleId);
    permission.permissions = browseAndRead;
    WriteValue rolePermissions;
    UA_NodeId_copy(&secretId, &rolePermissions.nodeId);
    rolePermissions.attributeId = UA_ATTRIBUTEID_ROLEPERMISSIONS;
    rolePermissions.value.hasValue = true;
    UA_Variant_setArrayCopy(&rolePermissions.value.value, permission.raw(), 1, &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
    server.write(rolePermissions);

    VariableAttributes level;
    UA_Variant_copy(&initial, &level.value);
    level.historizing = true;
    level.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_HISTORYREAD | UA_ACCESSLEVELMASK_WRITE;
    NodeId levelId = server.addVariableNode(plant.folder, organizes, QualifiedName(1, "Level"), level, baseVariable,
                                            NodeId(1, String("Level")));
    // With the value-set strategy a write is what stores a value. Registration comes before the
    // writes and after the node's creation, so the history holds 1, 2 and 3 but not the initial 7.
    // The client also needs the history-read bit set above.
    HistorizingNodeSettings settings;
    settings.updateStrategy = UA_HISTORIZINGUPDATESTRATEGY_VALUESET;
    server.registerHistorizingNode(levelId, settings);
    for (double v : {1.0, 2.0, 3.0}) server.writeValue(levelId, doubleValue(v));
}

// Populates the server, runs node-opcua's client script against it and returns the script's answer.
nlohmann::json runClient(Server &server, Plant &plant, UA_UInt16 port, std::string &described) {
    // Everything is registered before the start, while this thread alone uses the server. During
    // the script only the loop thread iterates it; after the join this thread takes over again.
    populate(server, plant);
    // The event repeats because the moment at which the client's subscription is ready is not
    // known here. One every 200 ms makes sure that some arrive after it.
    server.addRepeatedCallback(
        [&server] {
            server.createEvent(NodeId(0, UA_NS0ID_SERVER), NodeId(0, UA_NS0ID_BASEEVENTTYPE), eventSeverity,
                               LocalizedText(String("en"), String("zenk event")));
        },
        eventIntervalMs);
    server.startup();
    std::atomic<bool> running{true};
    std::thread loop([&] {
        while (running) server.runIterate(true);
    });
    zo::interop::NodeRunOptions options;
    options.timeout = std::chrono::seconds(120);
    auto r = zo::interop::runNodeScript("zenk-server-client.mjs",
                                        {"--endpoint", "opc.tcp://127.0.0.1:" + std::to_string(port)}, options);
    running = false;
    loop.join();
    // The local item samples on its own interval: let it see the client's last write.
    const double speed = server.readValue(NodeId(1, String("Speed"))).scalar<double>();
    // Iterates on this thread until the last watched speed equals the node's present value, for at
    // most 10 s. On a timeout it simply goes on, and the caller's comparison of speeds reports the
    // missing value.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         (plant.speeds.empty() || plant.speeds.back() != speed) && std::chrono::steady_clock::now() < end;)
        server.runIterate(true);
    server.shutdown();
    described = r.describe();
    return r.json();
}

// One run of the client script yields a single JSON answer, and the sections below check its
// parts. The first check stops the test with the script's own description, since nothing after it
// makes sense without a result.
TEST(ServerInterop, NodeOpcuaClientAgainstZenkServer) {
    UA_UInt16 port = 0;
    Server server(interopConfig(port));
    Plant plant;
    std::string described;
    nlohmann::json j = runClient(server, plant, port, described);
    ASSERT_TRUE(j.value("ok", false)) << described;
    const nlohmann::json &result = j["result"];

    const std::map<std::string, int> classes{{"Pump", 1},       {"Speed", 2},  {"Add", 4},      {"PumpType", 8},
                                             {"LevelType", 16}, {"Feeds", 32}, {"Reading", 64}, {"Overview", 128}};
    // A node the client did not find counts as class 0, which matches no expected class, so the
    // failure names the missing node.
    for (const auto &[name, nodeClass] : classes) EXPECT_EQ(result["classes"].value(name, 0), nodeClass) << name;

    const nlohmann::json &calls = result["calls"];
    EXPECT_EQ(calls["add"]["status"], 0u);
    EXPECT_EQ(calls["add"]["outputs"], nlohmann::json::array({3.75}));
    EXPECT_EQ(calls["missing"]["status"], UA_STATUSCODE_BADARGUMENTSMISSING);
    // Any status with the top bit set is of Bad severity; the exact code for an argument of the
    // wrong type is left open.
    EXPECT_GE(calls["wrong"]["status"].get<UA_UInt32>(), 0x80000000u);
    EXPECT_EQ(calls["late"]["status"], 0u);
    EXPECT_EQ(calls["late"]["outputs"], nlohmann::json::array({9.0}));
    // One stored handle shows that the callback ran once for the one late call.
    EXPECT_EQ(plant.late.size(), 1u);

    EXPECT_EQ(result["access"]["alice"]["status"], 0u);
    EXPECT_EQ(result["access"]["alice"]["value"], 7.0);
    // Without the Browse permission the node does not exist for bob.
    EXPECT_EQ(result["access"]["bob"]["status"], UA_STATUSCODE_BADNODEIDUNKNOWN);

    EXPECT_EQ(result["write"], 0u);
    EXPECT_EQ(plant.speeds, (std::vector<double>{7.0, 11.0})); // the value when watched, then the client's
    EXPECT_EQ(result["event"]["severity"], eventSeverity);
    EXPECT_EQ(result["event"]["message"], "zenk event");

    EXPECT_EQ(result["history"]["status"], 0u);
    EXPECT_EQ(result["history"]["values"], nlohmann::json::array({1.0, 2.0, 3.0})) << result["history"].dump();
}

// The same history read answered by a data back end implemented by the program.
TEST(ServerInterop, HistoryReadFromProgramDataBackend) {
    UA_UInt16 port = 0;
    ServerConfig config = interopConfig(port);
    DataLog log;
    // Replaces the memory database that interopConfig installed, so the same client run now goes
    // through RecordingData. The log is declared before the server and outlives the back end that
    // writes to it.
    config.setHistoryDatabase(makeHistoryDatabase(makeHistoryDataBackend(std::make_unique<RecordingData>(log)), 8));
    Server server(std::move(config));
    Plant plant;
    std::string described;
    nlohmann::json j = runClient(server, plant, port, described);
    ASSERT_TRUE(j.value("ok", false)) << described;
    const nlohmann::json &history = j["result"]["history"];
    EXPECT_EQ(history["status"], 0u);
    EXPECT_EQ(history["values"], nlohmann::json::array({1.0, 2.0, 3.0})) << history.dump();
    // Compares the store itself and not just the client's answer, which shows that the three
    // writes reached the program's back end and that the initial value did not.
    EXPECT_EQ(log.values, (std::vector<double>{1.0, 2.0, 3.0})); // stored by the program's back end
}

} // namespace
