// What a Read response shares with the nodes it reads, and the answers that user code gives later: matrices
// read back intact however they are read or written, a hook that deletes later items' nodes, and
// asynchronous answers from other threads, over the network to our own client.
#include <ua/client.h>
#include <ua/client_highlevel.h>

#include "server_session_util.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using srvtest::OurClient;
using srvtest::OurServer;

void connect(OurClient &c, const OurServer &server) {
    ASSERT_EQ(UA_Client_connect(c.client, server.url.c_str()), UA_STATUSCODE_GOOD);
}

UA_NodeId numeric(UA_UInt32 n) { return UA_NODEID_NUMERIC(1, n); }

// A writable variable below Objects with the value rank and, when given, a value.
void addVariable(UA_Server *server, const UA_NodeId &id, UA_Int32 valueRank, const UA_Variant *value = nullptr) {
    UA_VariableAttributes a = UA_VariableAttributes_default;
    if (value) a.value = *value;
    a.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
    a.valueRank = valueRank;
    a.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    ASSERT_EQ(UA_Server_addVariableNode(server, id, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                        UA_QUALIFIEDNAME(1, const_cast<char *>("v")),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
}

// A matrix variant over borrowed elements and dimensions.
struct Matrix {
    Matrix(void *elements, const UA_DataType *type, std::vector<UA_UInt32> d) : dims(std::move(d)) {
        size_t n = 1;
        for (UA_UInt32 x : dims) n *= x;
        UA_Variant_setArray(&v, elements, n, type);
        v.arrayDimensions = dims.data();
        v.arrayDimensionsSize = dims.size();
        v.storageType = UA_VARIANT_DATA_NODELETE;
    }
    std::vector<UA_UInt32> dims;
    UA_Variant v;
};

bool equalValue(const UA_DataValue &dv, const UA_Variant &want) {
    return dv.hasValue && !(dv.hasStatus && UA_StatusCode_isBad(dv.status)) &&
           UA_equal(&dv.value, &want, &UA_TYPES[UA_TYPES_VARIANT]);
}

// Reads the node's value over the client and compares it.
bool readsAs(OurClient &c, const UA_NodeId &id, const UA_Variant &want) {
    UA_DataValue dv = c.read(id);
    const bool same = equalValue(dv, want);
    UA_DataValue_clear(&dv);
    return same;
}

UA_ReadValueId valueOf(const UA_NodeId &id) {
    UA_ReadValueId r;
    UA_ReadValueId_init(&r);
    r.nodeId = id;
    r.attributeId = UA_ATTRIBUTEID_VALUE;
    return r;
}

UA_ReadResponse readMany(OurClient &c, std::vector<UA_ReadValueId> items) {
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    req.nodesToRead = items.data();
    req.nodesToReadSize = items.size();
    req.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
    return UA_Client_Service_read(c.client, req);
}

// A matrix reads back with its dimensions and elements every time (and so do an empty array and a structure):
// after it was added, beside reads that ask for an encoding (whose results are cleared at once), after a client
// wrote another matrix, in variables of value rank Any and OneOrMoreDimensions, and read in process too.
TEST(ServerSharedValues, MatricesAndOtherShapesReadBackIntactHoweverTheyAreReadOrWritten) {
    OurServer ours([](UA_ServerConfig &) {});
    UA_Int32 ints[6] = {1, 2, 3, 4, 5, 6};
    Matrix added(ints, &UA_TYPES[UA_TYPES_INT32], {2, 3});
    addVariable(ours.server, numeric(1), -2, &added.v);
    addVariable(ours.server, numeric(2), 0, &added.v);
    OurClient c;
    connect(c, ours);

    UA_String texts[6] = {UA_STRING(const_cast<char *>("north west")),  UA_STRING(const_cast<char *>("north east")),
                          UA_STRING(const_cast<char *>("middle west")), UA_STRING(const_cast<char *>("middle east")),
                          UA_STRING(const_cast<char *>("south west")),  UA_STRING(const_cast<char *>("south east"))};
    Matrix written(texts, &UA_TYPES[UA_TYPES_STRING], {3, 2});
    // Shapes beside the matrices that a shared read carries: an empty array and a structure.
    UA_Variant empty;
    UA_Variant_setArray(&empty, UA_EMPTY_ARRAY_SENTINEL, 0, &UA_TYPES[UA_TYPES_INT32]);
    empty.storageType = UA_VARIANT_DATA_NODELETE;
    addVariable(ours.server, numeric(3), -2, &empty);
    UA_Range range{-1.5, 99.25};
    UA_Variant structure;
    UA_Variant_setScalar(&structure, &range, &UA_TYPES[UA_TYPES_RANGE]);
    structure.storageType = UA_VARIANT_DATA_NODELETE;
    addVariable(ours.server, numeric(4), -2, &structure);

    struct Case {
        const char *what;
        UA_NodeId node;
        const UA_Variant *want;
        bool clientWritesFirst;
    };
    const Case cases[] = {
        {"added, rank Any", numeric(1), &added.v, false},
        {"added, rank OneOrMoreDimensions", numeric(2), &added.v, false},
        {"written by a client, rank Any", numeric(1), &written.v, true},
        {"written by a client, rank OneOrMoreDimensions", numeric(2), &written.v, true},
        {"an empty array", numeric(3), &empty, false},
        {"a structure", numeric(4), &structure, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.clientWritesFirst) {
            UA_WriteValue wv;
            UA_WriteValue_init(&wv);
            wv.nodeId = k.node;
            wv.attributeId = UA_ATTRIBUTEID_VALUE;
            wv.value.hasValue = true;
            wv.value.value = *k.want;
            ASSERT_EQ(UA_Client_write(c.client, &wv), UA_STATUSCODE_GOOD);
        }
        for (int round = 0; round < 40; round++) {
            // The same node twice, beside a read of it that asks for an encoding it does not have.
            UA_ReadValueId asEncoded = valueOf(k.node);
            asEncoded.dataEncoding = UA_QUALIFIEDNAME(0, const_cast<char *>("Default Binary"));
            UA_ReadResponse r = readMany(c, {valueOf(k.node), asEncoded, valueOf(k.node)});
            ASSERT_EQ(r.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
            ASSERT_EQ(r.resultsSize, 3u);
            EXPECT_TRUE(equalValue(r.results[0], *k.want)) << "round " << round;
            // An encoding is chosen for structures only.
            if (k.want == &structure)
                EXPECT_TRUE(equalValue(r.results[1], *k.want)) << "round " << round;
            else
                EXPECT_EQ(r.results[1].status, UA_STATUSCODE_BADDATAENCODINGINVALID) << "round " << round;
            EXPECT_TRUE(equalValue(r.results[2], *k.want)) << "round " << round;
            UA_ReadResponse_clear(&r);
            if (::testing::Test::HasFailure()) return;
        }
        UA_Variant local;
        ASSERT_EQ(UA_Server_readValue(ours.server, k.node, &local), UA_STATUSCODE_GOOD);
        EXPECT_TRUE(UA_equal(&local, k.want, &UA_TYPES[UA_TYPES_VARIANT]));
        UA_Variant_clear(&local);
    }
}

// A data source that keeps its answer for later: the test answers it when it likes.
struct LaterSource {
    std::mutex mutex;
    std::condition_variable cv;
    UA_DataValue *slot = nullptr;

    static UA_StatusCode read(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *nodeContext, UA_Boolean,
                              const UA_NumericRange *, UA_DataValue *value) {
        auto *self = static_cast<LaterSource *>(nodeContext);
        std::lock_guard<std::mutex> g(self->mutex);
        self->slot = value;
        self->cv.notify_all();
        return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
    }
    UA_DataValue *waitForRead() {
        std::unique_lock<std::mutex> g(mutex);
        cv.wait_for(g, std::chrono::seconds(10), [this] { return slot != nullptr; });
        return slot;
    }
};

// A response that waits for a data source holds copies of the values it read after it: the nodes may change
// meanwhile.
TEST(ServerSharedValues, AResponseThatWaitsForADataSourceKeepsWhatItRead) {
    OurServer ours([](UA_ServerConfig &) {});
    UA_String texts[4] = {UA_STRING(const_cast<char *>("first")), UA_STRING(const_cast<char *>("second")),
                          UA_STRING(const_cast<char *>("third")), UA_STRING(const_cast<char *>("fourth"))};
    Matrix before(texts, &UA_TYPES[UA_TYPES_STRING], {2, 2});
    addVariable(ours.server, numeric(1), -2, &before.v);
    LaterSource later;
    UA_VariableAttributes a = UA_VariableAttributes_default;
    a.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    UA_DataSource source{};
    source.read = LaterSource::read;
    ASSERT_EQ(UA_Server_addDataSourceVariableNode(
                  ours.server, numeric(2), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char *>("later")),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, source, &later, nullptr),
              UA_STATUSCODE_GOOD);
    OurClient c;
    connect(c, ours);
    UA_ReadResponse r;
    UA_ReadResponse_init(&r);
    std::thread reader([&] { r = readMany(c, {valueOf(numeric(2)), valueOf(numeric(1))}); });
    UA_DataValue *slot = later.waitForRead();
    if (slot) {
        // The matrix read after it is replaced (its old elements freed) before the data source answers.
        UA_Int32 ints[4] = {7, 8, 9, 10};
        Matrix after(ints, &UA_TYPES[UA_TYPES_INT32], {2, 2});
        EXPECT_EQ(UA_Server_writeValue(ours.server, numeric(1), after.v), UA_STATUSCODE_GOOD);
        UA_DataValue answer;
        UA_DataValue_init(&answer);
        UA_Double x = 2.5;
        UA_Variant_setScalar(&answer.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
        answer.hasValue = true;
        EXPECT_EQ(UA_Server_setAsyncReadResult(ours.server, slot, &answer), UA_STATUSCODE_GOOD);
    }
    reader.join();
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(r.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(r.resultsSize, 2u);
    EXPECT_TRUE(equalValue(r.results[1], before.v));
    UA_Double x = 2.5;
    UA_Variant want;
    UA_Variant_setScalar(&want, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
    EXPECT_TRUE(equalValue(r.results[0], want));
    UA_ReadResponse_clear(&r);
}

constexpr UA_UInt32 kDoomed = 30000, kFirstDoomed = 100;

// An onRead hook of the first item deletes the nodes of every later item, whole blocks of node memory with them:
// the later items read as unknown, and what was fetched ahead for them is not followed.
TEST(ServerSharedValues, AHookThatDeletesTheNodesOfLaterItemsLeavesThemUnknown) {
    OurServer ours([](UA_ServerConfig &) {});
    UA_Double d = 1;
    UA_Variant v;
    UA_Variant_setScalar(&v, &d, &UA_TYPES[UA_TYPES_DOUBLE]);
    addVariable(ours.server, numeric(1), -2, &v);
    for (UA_UInt32 k = 0; k < kDoomed; k++) addVariable(ours.server, numeric(kFirstDoomed + k), -2, &v);
    UA_ValueCallback cb{};
    cb.onRead = [](UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NumericRange *,
                   const UA_DataValue *) {
        for (UA_UInt32 k = 0; k < kDoomed; k++) UA_Server_deleteNode(server, numeric(kFirstDoomed + k), true);
    };
    ASSERT_EQ(UA_Server_setVariableNode_valueCallback(ours.server, numeric(1), cb), UA_STATUSCODE_GOOD);
    OurClient c;
    connect(c, ours);
    // The newest nodes, whose block empties last, after the hooked item.
    std::vector<UA_ReadValueId> items{valueOf(numeric(1))};
    for (UA_UInt32 k = kDoomed - 32; k < kDoomed; k++) items.push_back(valueOf(numeric(kFirstDoomed + k)));
    UA_ReadResponse r = readMany(c, items);
    ASSERT_EQ(r.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(r.resultsSize, items.size());
    EXPECT_TRUE(equalValue(r.results[0], v));
    for (size_t i = 1; i < r.resultsSize; i++) EXPECT_EQ(r.results[i].status, UA_STATUSCODE_BADNODEIDUNKNOWN) << i;
    UA_ReadResponse_clear(&r);
    EXPECT_TRUE(readsAs(c, numeric(1), v));
}

// User code that hands its operation to another thread, which answers before the code has returned.
struct EarlyAnswers {
    static void answerNow(const std::function<void()> &answer) {
        std::thread t(answer);
        t.join();
    }
    static UA_StatusCode read(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                              const UA_NumericRange *, UA_DataValue *value) {
        answerNow([server, value] {
            UA_DataValue dv;
            UA_DataValue_init(&dv);
            UA_Int32 x = 42;
            UA_Variant_setScalar(&dv.value, &x, &UA_TYPES[UA_TYPES_INT32]);
            dv.hasValue = true;
            EXPECT_EQ(UA_Server_setAsyncReadResult(server, value, &dv), UA_STATUSCODE_GOOD);
        });
        return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
    }
    static UA_StatusCode write(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *,
                               const UA_NumericRange *, const UA_DataValue *value) {
        answerNow([server, value] {
            EXPECT_EQ(
                UA_Server_setAsyncWriteResult(server, const_cast<UA_DataValue *>(value), UA_STATUSCODE_GOODCLAMPED),
                UA_STATUSCODE_GOOD);
        });
        return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
    }
    static UA_StatusCode call(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *,
                              const UA_NodeId *, void *, size_t, const UA_Variant *, size_t, UA_Variant *output) {
        answerNow([server, output] {
            UA_Int32 x = 7;
            EXPECT_EQ(UA_Variant_setScalarCopy(&output[0], &x, &UA_TYPES[UA_TYPES_INT32]), UA_STATUSCODE_GOOD);
            EXPECT_EQ(UA_Server_setAsyncCallMethodResult(server, output, UA_STATUSCODE_GOOD), UA_STATUSCODE_GOOD);
        });
        return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
    }
};

// An answer given from another thread while the data source or method is still running is the operation's
// result, for reads, writes and method calls alike, over the network and in process.
TEST(ServerSharedValues, AnswersGivenFromAnotherThreadBeforeTheCallReturnsAreNeverLost) {
    // Longer than the client waits: a lost answer shows as the client's time-out.
    OurServer ours([](UA_ServerConfig &config) { config.asyncOperationTimeout = 60000; });
    UA_VariableAttributes a = UA_VariableAttributes_default;
    a.dataType = UA_TYPES[UA_TYPES_INT32].typeId;
    a.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    UA_DataSource source{};
    source.read = EarlyAnswers::read;
    source.write = EarlyAnswers::write;
    ASSERT_EQ(UA_Server_addDataSourceVariableNode(
                  ours.server, numeric(1), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char *>("early")),
                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, source, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    UA_Argument out;
    UA_Argument_init(&out);
    out.dataType = UA_TYPES[UA_TYPES_INT32].typeId;
    out.valueRank = -1;
    out.name = UA_STRING(const_cast<char *>("x"));
    UA_MethodAttributes ma = UA_MethodAttributes_default;
    ma.executable = true;
    ASSERT_EQ(UA_Server_addMethodNode(ours.server, numeric(2), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                      UA_QUALIFIEDNAME(1, const_cast<char *>("early")), ma, EarlyAnswers::call, 0,
                                      nullptr, 1, &out, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    OurClient c;
    UA_Client_getConfig(c.client)->timeout = 5000;
    connect(c, ours);
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        UA_DataValue dv = c.read(numeric(1));
        EXPECT_FALSE(dv.hasStatus && UA_StatusCode_isBad(dv.status)) << UA_StatusCode_name(dv.status);
        EXPECT_TRUE(UA_Variant_hasScalarType(&dv.value, &UA_TYPES[UA_TYPES_INT32]) &&
                    *static_cast<UA_Int32 *>(dv.value.data) == 42);
        UA_DataValue_clear(&dv);

        UA_Int32 y = 5;
        EXPECT_EQ(UA_Client_writeValueAttribute_scalar(c.client, numeric(1), &y, &UA_TYPES[UA_TYPES_INT32]),
                  UA_STATUSCODE_GOODCLAMPED);

        UA_CallMethodRequest item;
        UA_CallMethodRequest_init(&item);
        item.objectId = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
        item.methodId = numeric(2);
        UA_CallRequest req;
        UA_CallRequest_init(&req);
        req.methodsToCall = &item;
        req.methodsToCallSize = 1;
        UA_CallResponse resp = UA_Client_Service_call(c.client, req);
        ASSERT_EQ(resp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
        ASSERT_EQ(resp.resultsSize, 1u);
        EXPECT_EQ(resp.results[0].statusCode, UA_STATUSCODE_GOOD);
        EXPECT_EQ(resp.results[0].outputArgumentsSize, 1u);
        if (resp.results[0].outputArgumentsSize == 1)
            EXPECT_TRUE(UA_Variant_hasScalarType(&resp.results[0].outputArguments[0], &UA_TYPES[UA_TYPES_INT32]) &&
                        *static_cast<UA_Int32 *>(resp.results[0].outputArguments[0].data) == 7);
        UA_CallResponse_clear(&resp);
        if (::testing::Test::HasFailure()) return;
    }

    // The local asynchronous read: its callback runs once, from the server's loop, with the early answer.
    struct Got {
        std::mutex m;
        std::condition_variable cv;
        int calls = 0;
        UA_Int32 value = 0;
    } got;
    UA_ReadValueId item = valueOf(numeric(1));
    ASSERT_EQ(UA_Server_read_async(
                  ours.server, &item, UA_TIMESTAMPSTORETURN_NEITHER,
                  [](UA_Server *, void *context, const UA_DataValue *result) {
                      auto *g = static_cast<Got *>(context);
                      std::lock_guard<std::mutex> l(g->m);
                      g->calls++;
                      if (UA_Variant_hasScalarType(&result->value, &UA_TYPES[UA_TYPES_INT32]))
                          g->value = *static_cast<UA_Int32 *>(result->value.data);
                      g->cv.notify_all();
                  },
                  &got, 0),
              UA_STATUSCODE_GOOD);
    std::unique_lock<std::mutex> l(got.m);
    EXPECT_TRUE(got.cv.wait_for(l, std::chrono::seconds(5), [&] { return got.calls > 0; }));
    EXPECT_EQ(got.value, 42);
}

} // namespace
