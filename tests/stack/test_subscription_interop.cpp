// node-opcua's client against our server's subscriptions: many items, deadbands, queue overflow,
// event items with where clauses and a bad filter, HistoryRead, lifetime expiry and a session that
// closes with its subscriptions open.
#include <gtest/gtest.h>

#include "interop_support.hpp"
#include "server/subscriptions/services.hpp"

#include <ua/history.h>
#include <ua/server.h>
#include <ua/subscriptions.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Runs a real server on a loopback port and lets a Node script act as the client. PeerServer
// builds the address space, starts the server thread and changes variables and raises events from
// repeated callbacks on that thread. Each test calls run() with a scenario name, which blocks
// until the script ends, and then checks the JSON it returned. One server is shared by the whole
// suite, so its counters and any state left by a scenario carry over to the next.
UA_UInt16 freePort() { return zo::interop::freeLoopbackTcpPort(); }

// The server of these tests, run on its own thread.
class PeerServer {
public:
    // The history database goes into the configuration before the server is created from it, and
    // the nodes exist before startup. The thread starts last, so build() never runs alongside the
    // server loop.
    PeerServer() {
        port = freePort();
        UA_ServerConfig config;
        std::memset(&config, 0, sizeof config);
        EXPECT_EQ(UA_ServerConfig_setMinimal(&config, port, nullptr), UA_STATUSCODE_GOOD);
        // Lower limits let the client ask for fast sampling and publishing without being revised
        // upwards.
        config.samplingIntervalLimits.min = 10;
        config.publishingIntervalLimits.min = 50;
        backend = UA_HistoryDataBackend_Memory(4, 16);
        gathering = UA_HistoryDataGathering_Default(4);
        config.historyDatabase = UA_HistoryDatabase_default(gathering);
        server = UA_Server_newWithConfig(&config);
        ns = UA_Server_addNamespace(server, "urn:zenk-orvel:subscription-test");
        build();
        EXPECT_EQ(UA_Server_run_startup(server), UA_STATUSCODE_GOOD);
        thread = std::thread([this] {
            while (running)
                UA_Server_run_iterate(server, true);
        });
    }
    // The loop must have ended before the server is shut down, so the join comes first. The
    // history backend is cleared last, because the server may use it until it is deleted.
    ~PeerServer() {
        running = false;
        thread.join();
        UA_Server_run_shutdown(server);
        UA_Server_delete(server);
        if (backend.clear)
            backend.clear(&backend);
    }
    std::string endpoint() const { return "opc.tcp://127.0.0.1:" + std::to_string(port); }
    // Blocks for up to 90 seconds while the server thread serves the script. A non-zero exit code
    // is recorded as a failure, but the output is still parsed and returned.
    nlohmann::json run(const std::string &scenario) {
        auto r = zo::interop::runNodeScript("subscription-peer.mjs",
                                            {"--endpoint", endpoint(), "--scenario", scenario, "--ns", std::to_string(ns)},
                                            {std::chrono::milliseconds(90000)});
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        return r.json();
    }
    size_t clientSubscriptions() {
        // The count is read from the test's thread while the server thread may be adding or
        // removing subscriptions, hence the lock.
        UA_Server_lock(server);
        size_t n = ua::subscriptions::clientSubscriptionCount(server);
        UA_Server_unlock(server);
        return n;
    }

private:
    // Allocates the string part, so the caller has to clear the returned id.
    UA_NodeId id(const std::string &name) { return UA_NODEID_STRING_ALLOC(ns, name.c_str()); }

    // The default access of 3 is the read bit plus the write bit, which lets a client write
    // variables such as Go.
    void variable(const std::string &name, const void *value, const UA_DataType *type, UA_Byte access = 3,
                  bool historizing = false) {
        UA_VariableAttributes a = UA_VariableAttributes_default;
        // The attributes borrow the caller's value for the duration of the call, so they are not
        // cleared.
        UA_Variant_setScalar(&a.value, const_cast<void *>(value), type);
        a.dataType = type->typeId;
        a.accessLevel = access;
        a.historizing = historizing;
        UA_NodeId n = id(name);
        EXPECT_EQ(UA_Server_addVariableNode(server, n, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                            UA_QUALIFIEDNAME(ns, const_cast<char *>(name.c_str())),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr),
                  UA_STATUSCODE_GOOD)
            << name;
        UA_NodeId_clear(&n);
    }

    void writeDouble(const std::string &name, double x) {
        UA_Variant v;
        UA_Variant_setScalar(&v, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
        UA_NodeId n = id(name);
        UA_Server_writeValue(server, n, v);
        UA_NodeId_clear(&n);
    }

    void build() {
        double zero = 0;
        for (int i = 0; i < 200; ++i) {
            char name[16];
            // "Many.199" takes 8 characters and the terminator, so 16 bytes are enough.
            // every100ms() builds the same names and has to stay in step with this format.
            std::snprintf(name, sizeof name, "Many.%03d", i);
            variable(name, &zero, &UA_TYPES[UA_TYPES_DOUBLE]);
        }
        variable("Deadband", &zero, &UA_TYPES[UA_TYPES_DOUBLE]);
        variable("Percent", &zero, &UA_TYPES[UA_TYPES_DOUBLE]);
        // Percent's EURange: 0..100.
        UA_VariableAttributes pa = UA_VariableAttributes_default;
        UA_Range range{0, 100};
        UA_Variant_setScalar(&pa.value, &range, &UA_TYPES[UA_TYPES_RANGE]);
        pa.dataType = UA_TYPES[UA_TYPES_RANGE].typeId;
        UA_NodeId percent = id("Percent");
        // A null node id lets the server assign one. The property is found through its reference
        // from Percent and its name in namespace 0, and a percent deadband is measured against its
        // range.
        EXPECT_EQ(UA_Server_addVariableNode(server, UA_NODEID_NULL, percent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASPROPERTY),
                                            UA_QUALIFIEDNAME(0, const_cast<char *>("EURange")),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_PROPERTYTYPE), pa, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
        UA_NodeId_clear(&percent);
        UA_Boolean no = false;
        variable("Go", &no, &UA_TYPES[UA_TYPES_BOOLEAN]);
        UA_UInt32 fast = 0;
        variable("Fast", &fast, &UA_TYPES[UA_TYPES_UINT32]);
        variable("History", &zero, &UA_TYPES[UA_TYPES_DOUBLE], 1 | UA_ACCESSLEVELMASK_HISTORYREAD, true);
        UA_NodeId history = id("History");
        UA_HistorizingNodeIdSettings s{};
        s.historizingBackend = backend;
        s.historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_VALUESET;
        // Registration has to come before the writes below, since with this strategy values enter
        // the history as they are written.
        EXPECT_EQ(gathering.registerNodeId(server, gathering.context, &history, s), UA_STATUSCODE_GOOD);
        // 2024-01-01T00:00Z + n minutes: 0, 1.5, .. 13.5
        const UA_DateTime start = UA_DATETIME_UNIX_EPOCH + 1704067200LL * UA_DATETIME_SEC;
        for (int i = 0; i < 10; ++i) {
            UA_DataValue dv;
            UA_DataValue_init(&dv);
            double x = 1.5 * i;
            UA_Variant_setScalar(&dv.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
            dv.hasValue = true;
            dv.sourceTimestamp = start + i * 60 * UA_DATETIME_SEC;
            dv.hasSourceTimestamp = true;
            UA_Server_writeDataValue(server, history, dv);
        }
        UA_NodeId_clear(&history);

        // A lambda without captures converts to the plain function pointer the server expects, and
        // this travels as the context argument. The callbacks run inside UA_Server_run_iterate.
        UA_Server_addRepeatedCallback(server, [](UA_Server *, void *self) { static_cast<PeerServer *>(self)->every20ms(); },
                                      this, 20, nullptr);
        UA_Server_addRepeatedCallback(server, [](UA_Server *, void *self) { static_cast<PeerServer *>(self)->every100ms(); },
                                      this, 100, nullptr);
        UA_Server_addRepeatedCallback(server, [](UA_Server *, void *self) { static_cast<PeerServer *>(self)->every200ms(); },
                                      this, 200, nullptr);
    }

    void every20ms() {
        // The value rises by one with each write, so a client can detect reordering or repetition
        // by comparing neighbours.
        ++fastValue;
        UA_Variant v;
        UA_Variant_setScalar(&v, &fastValue, &UA_TYPES[UA_TYPES_UINT32]);
        UA_NodeId n = id("Fast");
        UA_Server_writeValue(server, n, v);
        UA_NodeId_clear(&n);
    }

    void every100ms() {
        // The new round number goes to the 200 Many variables, so each of them changes on each
        // call.
        ++round;
        for (int i = 0; i < 200; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "Many.%03d", i);
            writeDouble(name, round);
        }
        // Once the client wrote Go, step through the deadband sequences every 200 ms.
        UA_Variant go;
        UA_NodeId n = id("Go");
        // Even rounds give one step in 200 ms. The step counter is never set back, so the
        // sequences run once in the life of a PeerServer.
        if (UA_Server_readValue(server, n, &go) == UA_STATUSCODE_GOOD && UA_Variant_hasScalarType(&go, &UA_TYPES[UA_TYPES_BOOLEAN]) &&
            *static_cast<UA_Boolean *>(go.data) && (static_cast<long>(round) % 2 == 0) && step < 9) {
            static const double absolute[9] = {0, 1, 2, 6, 7, 20, 21, 22, 40};
            // A deadband compares with the last reported value, not the last sample. From 0, the
            // values 5 and 9 are dropped and 12 passes, though it is just 3 above 9. With a range
            // of 0 to 100, percent and units are the same number.
            static const double percent[9] = {0, 5, 9, 12, 15, 30, 35, 50, 51};
            writeDouble("Deadband", absolute[step]);
            writeDouble("Percent", percent[step]);
            ++step;
        }
        UA_Variant_clear(&go);
        UA_NodeId_clear(&n);
    }

    void every200ms() {
        static const UA_UInt16 severities[5] = {100, 300, 500, 700, 900};
        // The counter is raised before the text is built, so the first event has severity 100 and
        // the text "event 1". Three of five severities are 500 or more.
        UA_UInt16 sev = severities[events++ % 5];
        std::string text = "event " + std::to_string(events);
        UA_Server_createEvent(server, UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER), UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE),
                              sev, UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>(text.c_str())), nullptr,
                              nullptr, nullptr);
    }

public:
    UA_Server *server = nullptr;
    UA_UInt16 port = 0;
    UA_UInt16 ns = 0;

private:
    UA_HistoryDataBackend backend{};
    UA_HistoryDataGathering gathering{};
    // Atomic because the destructor sets it from the test's thread while the server thread reads
    // it.
    std::atomic<bool> running{true};
    std::thread thread;
    // This counter and the three below are touched by the callbacks alone, which share the server
    // thread, so they need no lock.
    UA_UInt32 fastValue = 0;
    double round = 0;
    int step = 0;
    unsigned events = 0;
};

// The server is created when the suite starts and deleted when it ends, which spares each test the
// cost of startup.
class SubscriptionInterop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer = new PeerServer(); }
    static void TearDownTestSuite() {
        delete peer;
        peer = nullptr;
    }
    static PeerServer *peer;
};
PeerServer *SubscriptionInterop::peer = nullptr;

TEST_F(SubscriptionInterop, ManyItemsAllReportTheirChanges) {
    nlohmann::json r = peer->run("many");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    ASSERT_EQ(r["counts"].size(), 200u);
    for (auto &c : r["counts"]) // about 30 changes in 3 s at 100 ms; generous for a loaded machine
        EXPECT_GE(c.get<int>(), 10);
}

TEST_F(SubscriptionInterop, DeadbandsDropSmallChanges) {
    nlohmann::json r = peer->run("deadband");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    // From 0, the values 1 and 2 are dropped and 6 passes; 7 is too close to 6; 20 passes; 21 and
    // 22 are dropped; 40 passes.
    EXPECT_EQ(r["Deadband"], nlohmann::json::parse("[0, 6, 20, 40]"));
    EXPECT_EQ(r["Percent"], nlohmann::json::parse("[0, 12, 30, 50]"));
}

TEST_F(SubscriptionInterop, QueueOverflowKeepsTheNewestAndSetsTheOverflowBit) {
    nlohmann::json r = peer->run("overflow");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    auto &values = r["values"];
    ASSERT_GE(values.size(), 6u);
    int flagged = 0;
    for (auto &v : values)
        flagged += (v["status"].get<uint32_t>() & 0x480u) == 0x480u;
    EXPECT_GE(flagged, 1);
    // Values arrive in order, at most five per publishing interval.
    for (size_t i = 1; i < values.size(); ++i)
        EXPECT_GT(values[i]["value"].get<uint32_t>(), values[i - 1]["value"].get<uint32_t>());
}

TEST_F(SubscriptionInterop, EventItemsWithWhereClauseAndABadFilter) {
    nlohmann::json r = peer->run("events");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    ASSERT_GE(r["events"].size(), 3u);
    for (auto &e : r["events"]) {
        EXPECT_GE(e["severity"].get<int>(), 500);
        EXPECT_EQ(e["eventIdLength"].get<int>(), 16);
        EXPECT_EQ(e["sourceName"], "Server");
    }
    EXPECT_EQ(r["badFilter"]["status"].get<uint32_t>(), UA_STATUSCODE_BADEVENTFILTERINVALID);
    // The faulty where clause is reported for its own element, besides the status for the filter
    // as a whole.
    EXPECT_EQ(r["badFilter"]["elementStatuses"], nlohmann::json::array({UA_STATUSCODE_BADFILTEROPERANDCOUNTMISMATCH}));
}

TEST_F(SubscriptionInterop, HistoryReadOverContinuationPoints) {
    nlohmann::json r = peer->run("history");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    ASSERT_EQ(r["values"].size(), 10u);
    EXPECT_EQ(r["values"][9]["value"].get<double>(), 13.5);
    EXPECT_EQ(r["values"][0]["sourceTimestamp"], "2024-01-01T00:00:00.000Z");
    // Ten values in three calls show that the client had to continue the read twice.
    EXPECT_EQ(r["calls"].get<int>(), 3);
}

TEST_F(SubscriptionInterop, SubscriptionWithoutPublishRequestsExpires) {
    nlohmann::json r = peer->run("lifetime");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["before"].get<uint32_t>(), UA_STATUSCODE_GOOD);
    // An expired subscription is forgotten by the server, so its id is then as invalid as one that
    // never existed.
    EXPECT_EQ(r["after"].get<uint32_t>(), UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID);
}

TEST_F(SubscriptionInterop, ClosingTheSessionTakesItsSubscriptions) {
    nlohmann::json r = peer->run("close");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    // The script has ended; its session is closed without deleting the subscription.
    for (int i = 0; i < 100 && peer->clientSubscriptions() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer->clientSubscriptions(), 0u);
}

TEST_F(SubscriptionInterop, ItemAndSubscriptionOperations) {
    nlohmann::json r = peer->run("operations");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["created"], nlohmann::json::array({0, 0}));
    EXPECT_EQ(r["modified"][0]["status"].get<uint32_t>(), 0u);
    EXPECT_EQ(r["modified"][0]["samplingInterval"].get<double>(), 200);
    EXPECT_EQ(r["modified"][0]["queueSize"].get<uint32_t>(), 4u);
    // Results come per entry, and 0 is Good: the valid id succeeds although the unknown one beside
    // it fails.
    EXPECT_EQ(r["triggering"], nlohmann::json::array({0, UA_STATUSCODE_BADMONITOREDITEMIDINVALID}));
    EXPECT_EQ(r["mode"], nlohmann::json::array({0, UA_STATUSCODE_BADMONITOREDITEMIDINVALID}));
    EXPECT_EQ(r["revisedPublishingInterval"].get<double>(), 250);
    EXPECT_EQ(r["publishing"], nlohmann::json::array({0}));
    EXPECT_NE(r["republish"].get<std::string>().find("BadMessageNotAvailable"), std::string::npos) << r["republish"];
    // The two items created at the start are deleted; the third id is unknown and fails alone.
    EXPECT_EQ(r["deleted"], nlohmann::json::array({0, 0, UA_STATUSCODE_BADMONITOREDITEMIDINVALID}));
}

} // namespace
