// The server's state as a session of our client sees it: the session and subscription diagnostics
// arrays, the output arguments of the Server object's methods, and faults for responses that do not encode.
#include <ua/client.h>
#include <ua/client_subscriptions.h>
#include <ua/encoding_binary.h>

#include "server_session_util.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace {

using srvtest::OurClient;
using srvtest::OurServer;

// An id the server is not expected to have handed out in a test that creates a single
// subscription; it provokes the invalid-subscription status.
constexpr UA_UInt32 kUnknownSubscription = 999999;

// A failed ASSERT leaves this helper and marks the test as failed, but the caller carries on with
// its next line.
void connect(OurClient &c, const OurServer &server) {
    ASSERT_EQ(UA_Client_connect(c.client, server.url.c_str()), UA_STATUSCODE_GOOD);
}

// The id is how a test finds its own entry in the server's diagnostics. The caller owns the
// returned id and has to clear it.
UA_NodeId sessionIdOf(OurClient &c) {
    UA_ClientSessionInfo info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(UA_Client_getSessionInfo(c.client, &info), UA_STATUSCODE_GOOD);
    UA_NodeId id;
    // A deep copy is needed, since the session info is cleared next and would take any string or
    // GUID storage of the id with it.
    UA_NodeId_copy(&info.sessionId, &id);
    UA_ClientSessionInfo_clear(&info);
    return id;
}

// A subscription with the given number of data items on the server's current time.
UA_UInt32 subscribe(OurClient &c, int items) {
    UA_CreateSubscriptionResponse r =
        UA_Client_Subscriptions_create(c.client, UA_CreateSubscriptionRequest_default(), nullptr, nullptr, nullptr);
    EXPECT_EQ(r.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    // All items watch the same node, because only their number matters to the callers; with 0 the
    // subscription stays empty. No callbacks are set, so notifications are dropped.
    for (int i = 0; i < items; i++) {
        UA_MonitoredItemCreateResult m = UA_Client_MonitoredItems_createDataChange(
            c.client, r.subscriptionId, UA_TIMESTAMPSTORETURN_BOTH,
            UA_MonitoredItemCreateRequest_default(UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_CURRENTTIME)),
            nullptr, nullptr, nullptr);
        EXPECT_EQ(m.statusCode, UA_STATUSCODE_GOOD);
        UA_MonitoredItemCreateResult_clear(&m);
    }
    UA_UInt32 id = r.subscriptionId;
    UA_CreateSubscriptionResponse_clear(&r);
    return id;
}

// The structures of an array value, held as the type or as decoded extension objects of it; empty when
// the value is neither.
template <class T>
std::vector<const T *> structuresOf(const UA_Variant &v, const UA_DataType *type) {
    // The pointers refer into the variant and nothing is copied, so the value that was read must
    // stay uncleared for as long as the result is used.
    std::vector<const T *> out;
    if (UA_Variant_hasArrayType(&v, type)) {
        for (size_t i = 0; i < v.arrayLength; i++) out.push_back(static_cast<const T *>(v.data) + i);
    } else if (UA_Variant_hasArrayType(&v, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT])) {
        for (size_t i = 0; i < v.arrayLength; i++) {
            const auto &eo = static_cast<const UA_ExtensionObject *>(v.data)[i];
            // One element of another type or one left undecoded empties the whole result, so the
            // caller's size check fails instead of passing on a partial list.
            if (eo.encoding != UA_EXTENSIONOBJECT_DECODED || eo.content.decoded.type != type) return {};
            out.push_back(static_cast<const T *>(eo.content.decoded.data));
        }
    }
    return out;
}

TEST(ServerSession, DiagnosticsArraysHoldEverySessionAndSubscription) {
    // Per session: the data items of each of its subscriptions.
    const std::vector<std::vector<int>> cases = {{2}, {0, 3}, {}};
    OurServer ours([](UA_ServerConfig &) {});
    // The vector gets its full size at once and is never resized. The clients have to stay
    // connected until both arrays are read, or their sessions would drop out of them.
    std::vector<OurClient> clients(cases.size());
    std::vector<UA_NodeId> sessions;
    std::map<UA_UInt32, std::pair<size_t, int>> subscriptions; // id: session index, items
    for (size_t s = 0; s < cases.size(); s++) {
        connect(clients[s], ours);
        sessions.push_back(sessionIdOf(clients[s]));
        // The expectations are keyed by the id the server returns. The cases give three sessions
        // and three subscriptions: 2 items for session 0, then 0 and 3 items for session 1, and
        // none for session 2.
        for (int items : cases[s]) subscriptions[subscribe(clients[s], items)] = {s, items};
    }

    UA_DataValue enabled = clients[0].read(UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERDIAGNOSTICS_ENABLEDFLAG));
    ASSERT_TRUE(UA_Variant_hasScalarType(&enabled.value, &UA_TYPES[UA_TYPES_BOOLEAN]));
    EXPECT_TRUE(*static_cast<UA_Boolean *>(enabled.value.data));
    UA_DataValue_clear(&enabled);

    // The first client reads the entries of all sessions, its own as well as those of the other
    // two clients.
    UA_DataValue sessionArray = clients[0].read(
        UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SESSIONSDIAGNOSTICSSUMMARY_SESSIONDIAGNOSTICSARRAY));
    auto sd =
        structuresOf<UA_SessionDiagnosticsDataType>(sessionArray.value, &UA_TYPES[UA_TYPES_SESSIONDIAGNOSTICSDATATYPE]);
    ASSERT_EQ(sd.size(), cases.size()) << UA_StatusCode_name(sessionArray.status);
    for (size_t s = 0; s < cases.size(); s++) {
        const UA_SessionDiagnosticsDataType *d = nullptr;
        // Entries are matched by session id, so the test does not depend on the order in which the
        // server lists them.
        for (const UA_SessionDiagnosticsDataType *e : sd)
            if (UA_NodeId_equal(&e->sessionId, &sessions[s])) d = e;
        ASSERT_NE(d, nullptr) << "session " << s;
        // The session entry counts items across its subscriptions: session 1 has 0 + 3 = 3 items
        // in 2 subscriptions, and session 2 has 0 in 0.
        int items = 0;
        for (int n : cases[s]) items += n;
        EXPECT_EQ(d->currentSubscriptionsCount, cases[s].size()) << "session " << s;
        EXPECT_EQ(d->currentMonitoredItemsCount, static_cast<UA_UInt32>(items)) << "session " << s;
        EXPECT_GT(d->actualSessionTimeout, 0.0);
        EXPECT_GT(d->clientConnectionTime, 0);
        // Equal times are accepted, as both may fall on the same clock tick.
        EXPECT_GE(d->clientLastContactTime, d->clientConnectionTime);
        EXPECT_GT(d->clientDescription.applicationUri.length, 0u) << "session " << s;
    }
    // The entries in sd point into this value, so it is cleared only after the last of them has
    // been checked.
    UA_DataValue_clear(&sessionArray);

    UA_DataValue subscriptionArray =
        clients[0].read(UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERDIAGNOSTICS_SUBSCRIPTIONDIAGNOSTICSARRAY));
    auto bd = structuresOf<UA_SubscriptionDiagnosticsDataType>(subscriptionArray.value,
                                                               &UA_TYPES[UA_TYPES_SUBSCRIPTIONDIAGNOSTICSDATATYPE]);
    ASSERT_EQ(bd.size(), subscriptions.size()) << UA_StatusCode_name(subscriptionArray.status);
    for (const UA_SubscriptionDiagnosticsDataType *d : bd) {
        // Together with the size check above, finding each listed id among the created ones shows
        // that no foreign subscription is reported.
        auto it = subscriptions.find(d->subscriptionId);
        ASSERT_NE(it, subscriptions.end()) << d->subscriptionId;
        EXPECT_TRUE(UA_NodeId_equal(&d->sessionId, &sessions[it->second.first])) << d->subscriptionId;
        EXPECT_EQ(d->monitoredItemCount, static_cast<UA_UInt32>(it->second.second)) << d->subscriptionId;
        EXPECT_GT(d->publishingInterval, 0.0);
        EXPECT_TRUE(d->publishingEnabled);
        // The lifetime has to outlast the keep-alive interval, or an idle subscription could
        // expire before its first keep-alive. The exact counts are the server's choice, so just
        // their order is checked.
        EXPECT_GT(d->maxLifetimeCount, d->maxKeepAliveCount);
        // Sequence numbers start at 1, and 0 is not used for a notification.
        EXPECT_GE(d->nextSequenceNumber, 1u);
    }
    UA_DataValue_clear(&subscriptionArray);
    // These ids are deep copies from sessionIdOf, so the test frees them itself.
    for (UA_NodeId &id : sessions) UA_NodeId_clear(&id);
}

// A method without outputs, and every failed call, answers with an empty output array (not a null
// array, not slots of Null values).
TEST(ServerSession, ServerMethodsAnswerWithTheirOutputsOnly) {
    // The flag chooses between the real subscription and the unknown id; status and outputs are
    // what the server has to answer for that choice.
    struct Case {
        const char *name;
        UA_UInt32 method;
        bool ownSubscription;
        UA_StatusCode status;
        size_t outputs;
    };
    const Case cases[] = {
        {"GetMonitoredItems", UA_NS0ID_SERVER_GETMONITOREDITEMS, true, UA_STATUSCODE_GOOD, 2},
        {"GetMonitoredItems unknown", UA_NS0ID_SERVER_GETMONITOREDITEMS, false, UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID,
         0},
        {"ResendData", UA_NS0ID_SERVER_RESENDDATA, true, UA_STATUSCODE_GOOD, 0},
        {"ResendData unknown", UA_NS0ID_SERVER_RESENDDATA, false, UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID, 0},
    };
    OurServer ours([](UA_ServerConfig &) {});
    OurClient c;
    connect(c, ours);
    // One item in the subscription gives GetMonitoredItems something to report: its two outputs
    // are parallel arrays of server handles and client handles.
    const UA_UInt32 own = subscribe(c, 1);
    for (const Case &k : cases) {
        UA_UInt32 subscriptionId = k.ownSubscription ? own : kUnknownSubscription;
        UA_Variant input;
        // The variant, the method request and the call request only borrow local variables, so
        // none of them is cleared; the response alone owns memory.
        UA_Variant_setScalar(&input, &subscriptionId, &UA_TYPES[UA_TYPES_UINT32]);
        UA_CallMethodRequest item;
        UA_CallMethodRequest_init(&item);
        item.objectId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
        item.methodId = UA_NODEID_NUMERIC(0, k.method);
        item.inputArguments = &input;
        item.inputArgumentsSize = 1;
        UA_CallRequest request;
        UA_CallRequest_init(&request);
        request.methodsToCall = &item;
        request.methodsToCallSize = 1;
        UA_CallResponse response;
        __UA_Client_Service(c.client, &request, &UA_TYPES[UA_TYPES_CALLREQUEST], &response,
                            &UA_TYPES[UA_TYPES_CALLRESPONSE]);
        // The service as a whole succeeds even when the method fails; the method's own status sits
        // in its result entry.
        ASSERT_EQ(response.responseHeader.serviceResult, UA_STATUSCODE_GOOD) << k.name;
        ASSERT_EQ(response.resultsSize, 1u) << k.name;
        const UA_CallMethodResult &r = response.results[0];
        EXPECT_EQ(r.statusCode, k.status) << k.name;
        EXPECT_EQ(r.outputArgumentsSize, k.outputs) << k.name;
        if (k.outputs == 0) {
            // The sentinel marks an array of length zero, whereas a null pointer stands for an
            // absent array. Both have size 0, so only the pointer tells them apart.
            EXPECT_EQ(r.outputArguments, UA_EMPTY_ARRAY_SENTINEL) << k.name << ": a null array";
        }
        // The loop has nothing to do in the cases without outputs; for the good GetMonitoredItems
        // call it checks that both slots carry a value.
        for (size_t i = 0; i < r.outputArgumentsSize; i++)
            EXPECT_FALSE(UA_Variant_isEmpty(&r.outputArguments[i])) << k.name << " output " << i;
        UA_CallResponse_clear(&response);
    }
}

// A Read answered from the nodes' own values: a value hook that replaces an earlier item's value in the same
// request leaves that item with the value it had when it was read, and the later item with the new one.
std::vector<std::string> textsOf(const UA_DataValue &dv) {
    // A missing value or one that is not a string array gives an empty list, which the callers
    // notice by its size or through a checked access.
    std::vector<std::string> out;
    if (!dv.hasValue || !UA_Variant_hasArrayType(&dv.value, &UA_TYPES[UA_TYPES_STRING])) return out;
    for (size_t i = 0; i < dv.value.arrayLength; i++) {
        const UA_String &t = static_cast<const UA_String *>(dv.value.data)[i];
        out.emplace_back(reinterpret_cast<const char *>(t.data), t.length);
    }
    return out;
}

// Replaces the node's value with 64 strings, the prefix followed by 0 to 63. It serves both the
// test's setup and the read hook, which runs it inside the server.
void writeTexts(UA_Server *server, const UA_NodeId &id, const std::string &prefix) {
    std::vector<UA_String> texts;
    std::vector<std::string> storage;
    for (int i = 0; i < 64; i++) storage.push_back(prefix + std::to_string(i));
    // The views are taken only after the storage is complete: a growing vector moves its strings,
    // and short strings keep their characters inside themselves, so earlier pointers would dangle.
    for (auto &t : storage) texts.push_back(UA_STRING(const_cast<char *>(t.c_str())));
    UA_Variant v;
    UA_Variant_setArray(&v, texts.data(), texts.size(), &UA_TYPES[UA_TYPES_STRING]);
    // The server keeps its own copy of the value, since the strings here end with the function.
    EXPECT_EQ(UA_Server_writeValue(server, id, v), UA_STATUSCODE_GOOD);
}

TEST(ServerRead, AValueHookThatRewritesAnEarlierItemLeavesEachItemItsOwnValue) {
    // The ids are static so that the hook, a plain function pointer that cannot capture, can name
    // them.
    static const UA_NodeId texts = UA_NODEID_STRING(1, const_cast<char *>("Texts"));
    static const UA_NodeId hooked = UA_NODEID_STRING(1, const_cast<char *>("Hooked"));
    OurServer ours([](UA_ServerConfig &) {});
    UA_VariableAttributes a = UA_VariableAttributes_default;
    a.dataType = UA_TYPES[UA_TYPES_STRING].typeId;
    // A rank of 1 stands for an array of one dimension, which is what writeTexts writes.
    a.valueRank = 1;
    a.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    for (const UA_NodeId *id : {&texts, &hooked})
        ASSERT_EQ(UA_Server_addVariableNode(ours.server, *id, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                            UA_QUALIFIEDNAME(1, const_cast<char *>("V")),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
    // Both nodes get their values before the hook is installed, so the first item starts from a
    // known "old-" array.
    writeTexts(ours.server, texts, "old-");
    writeTexts(ours.server, hooked, "hooked-");
    UA_ValueCallback cb{};
    // The hook ignores its arguments and rewrites the other node. It runs while the server handles
    // the second item, after the first has been read and before the third.
    cb.onRead = [](UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NumericRange *,
                   const UA_DataValue *) { writeTexts(server, texts, "new-"); };
    ASSERT_EQ(UA_Server_setVariableNode_valueCallback(ours.server, hooked, cb), UA_STATUSCODE_GOOD);

    OurClient c;
    connect(c, ours);
    UA_ReadValueId items[3];
    for (auto &item : items) {
        UA_ReadValueId_init(&item);
        item.attributeId = UA_ATTRIBUTEID_VALUE;
    }
    // The order is the point of the test: item 0 reads "old-", item 1 runs the hook that writes
    // "new-", and item 2 reads the same node as item 0 again.
    items[0].nodeId = texts;
    items[1].nodeId = hooked;
    items[2].nodeId = texts;
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    req.nodesToRead = items;
    req.nodesToReadSize = 3;
    UA_ReadResponse resp = UA_Client_Service_read(c.client, req);
    ASSERT_EQ(resp.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
    ASSERT_EQ(resp.resultsSize, 3u);
    const std::vector<std::string> first = textsOf(resp.results[0]), last = textsOf(resp.results[2]);
    // The sizes are asserted first, because the indexed accesses below do not check their bounds.
    ASSERT_EQ(first.size(), 64u);
    ASSERT_EQ(last.size(), 64u);
    EXPECT_EQ(first[0], "old-0");
    // Looking at the last element as well as the first shows that the earlier array survived in
    // full, not just its start.
    EXPECT_EQ(first[63], "old-63");
    EXPECT_EQ(last[0], "new-0");
    // The hooked node's own value is untouched by the hook; at() throws if the array is too short
    // instead of reading past it.
    EXPECT_EQ(textsOf(resp.results[1]).at(5), "hooked-5");
    UA_ReadResponse_clear(&resp);
}

// A small scalar lives in its node (the response to a Read shares it): a value set in any way reads back as
// set, over the network and in process, and so does every value around it.
TEST(ServerRead, ValuesReadBackAsSetWhicheverWayTheyAreSet) {
    // The callbacks are function pointers without captures, so they report what they saw through
    // these statics.
    static UA_Double historyGot = 0, onWriteGot = 0;
    OurServer ours([](UA_ServerConfig &config) {
        // Values that are not Doubles are ignored, so the static keeps the last Double the history
        // hook was given.
        config.historyDatabase.setValue = [](UA_Server *, void *, const UA_NodeId *, void *, const UA_NodeId *,
                                             UA_Boolean, const UA_DataValue *v) {
            if (UA_Variant_hasScalarType(&v->value, &UA_TYPES[UA_TYPES_DOUBLE]))
                historyGot = *static_cast<const UA_Double *>(v->value.data);
        };
    });
    UA_Server *server = ours.server;
    OurClient c;
    connect(c, ours);
    auto id = [](UA_UInt32 n) { return UA_NODEID_NUMERIC(1, n); };
    // The variant refers to the caller's variable and copies nothing. A later change of that
    // variable changes the variant too, which the steps below use on purpose, and the variant must
    // not be cleared.
    auto scalar = [](const void *p, UA_UInt32 type) {
        UA_Variant v;
        UA_Variant_setScalar(&v, const_cast<void *>(p), &UA_TYPES[type]);
        return v;
    };
    // Of any data type, or a Double of the given variable type.
    auto add = [&](UA_UInt32 n, const UA_Variant *value, const UA_NodeId *type = nullptr) {
        // Without a value the attribute stays empty, which lets the variable type's default take
        // its place. The BaseDataType used otherwise lets one node take a Double, a string and a
        // Guid in turn.
        UA_VariableAttributes a = UA_VariableAttributes_default;
        if (value) a.value = *value;
        a.dataType = type ? UA_TYPES[UA_TYPES_DOUBLE].typeId : UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
        a.valueRank = -2; // any
        a.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
        ASSERT_EQ(UA_Server_addVariableNode(
                      server, id(n), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                      UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES), UA_QUALIFIEDNAME(1, const_cast<char *>("v")),
                      type ? *type : UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr, nullptr),
                  UA_STATUSCODE_GOOD);
    };
    auto write = [&](UA_UInt32 n, const UA_Variant &v) {
        ASSERT_EQ(UA_Server_writeValue(server, id(n), v), UA_STATUSCODE_GOOD);
    };
    // Whether the value the client reads and the one read in process are both want.
    auto same = [&](const UA_NodeId &node, const UA_Variant &want) {
        // The client's read goes through encoding and decoding, the other stays in the process, so
        // a difference between the two paths shows up. UA_equal on variants compares the type as
        // well as the content.
        UA_DataValue dv = c.read(node);
        const bool remote = dv.hasValue && UA_equal(&dv.value, &want, &UA_TYPES[UA_TYPES_VARIANT]);
        UA_DataValue_clear(&dv);
        UA_Variant local;
        const bool here = UA_Server_readValue(server, node, &local) == UA_STATUSCODE_GOOD &&
                          UA_equal(&local, &want, &UA_TYPES[UA_TYPES_VARIANT]);
        UA_Variant_clear(&local);
        return remote && here;
    };

    // Added, then written with the same type, another type, a string, a Boolean, an array and a Guid.
    UA_Double d = 1.5;
    // This variant stays tied to d for the rest of the test, so assigning to d also sets what v
    // holds.
    UA_Variant v = scalar(&d, UA_TYPES_DOUBLE);
    add(1, &v);
    EXPECT_TRUE(same(id(1), v));
    // Changing d turns v into 2.5, so the next line writes a new value of the same type.
    d = 2.5;
    write(1, v);
    EXPECT_TRUE(same(id(1), v));
    UA_Int32 i32 = -7;
    // From here on each write changes the type, so a reader that kept the old type or size would
    // return the wrong value.
    write(1, scalar(&i32, UA_TYPES_INT32));
    EXPECT_TRUE(same(id(1), scalar(&i32, UA_TYPES_INT32)));
    // A string refers to characters outside its own structure, unlike the numbers before it, and
    // the Boolean after it goes back to a single byte.
    UA_String text = UA_STRING(const_cast<char *>("a text longer than the value's room in the node"));
    write(1, scalar(&text, UA_TYPES_STRING));
    EXPECT_TRUE(same(id(1), scalar(&text, UA_TYPES_STRING)));
    UA_Boolean yes = true;
    write(1, scalar(&yes, UA_TYPES_BOOLEAN));
    EXPECT_TRUE(same(id(1), scalar(&yes, UA_TYPES_BOOLEAN)));
    UA_Double arr[3] = {1, 2, 3};
    UA_Variant array;
    UA_Variant_setArray(&array, arr, 3, &UA_TYPES[UA_TYPES_DOUBLE]);
    write(1, array);
    EXPECT_TRUE(same(id(1), array));
    // A Guid takes 4 + 2 + 2 + 8 = 16 bytes, twice the size of a Double.
    UA_Guid g{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    write(1, scalar(&g, UA_TYPES_GUID));
    EXPECT_TRUE(same(id(1), scalar(&g, UA_TYPES_GUID)));
    // A DateTime has the 8 bytes of a Double but another type, so the type has to be replaced
    // along with the bytes.
    UA_DateTime t = UA_DateTime_now();
    write(1, scalar(&t, UA_TYPES_DATETIME));
    EXPECT_TRUE(same(id(1), scalar(&t, UA_TYPES_DATETIME)));

    // An index range into an array; the client's own write; the history database told of the value.
    add(2, &array);
    UA_Double nine = 9;
    UA_WriteValue wv;
    UA_WriteValue_init(&wv);
    wv.nodeId = id(2);
    wv.attributeId = UA_ATTRIBUTEID_VALUE;
    // Index ranges count from zero, so "1" names the second element: {1, 2, 3} becomes {1, 9, 3}.
    wv.indexRange = UA_STRING(const_cast<char *>("1"));
    wv.value.hasValue = true;
    // A write to a range takes an array even for one element, hence an array of length 1 instead
    // of a scalar.
    UA_Variant_setArray(&wv.value.value, &nine, 1, &UA_TYPES[UA_TYPES_DOUBLE]);
    ASSERT_EQ(UA_Server_write(server, &wv), UA_STATUSCODE_GOOD);
    UA_Double ranged[3] = {1, 9, 3};
    // The variant is pointed at the expected array; the node has its own copy and is not affected.
    UA_Variant_setArray(&array, ranged, 3, &UA_TYPES[UA_TYPES_DOUBLE]);
    EXPECT_TRUE(same(id(2), array));
    d = 4.25;
    ASSERT_EQ(UA_Client_writeValueAttribute_scalar(c.client, id(1), &d, &UA_TYPES[UA_TYPES_DOUBLE]),
              UA_STATUSCODE_GOOD);
    EXPECT_TRUE(same(id(1), scalar(&d, UA_TYPES_DOUBLE)));
    // 4.25 was written through the client, so the history hook also hears of writes that arrive
    // over the network.
    EXPECT_EQ(historyGot, 4.25);

    // A value callback that writes the next value on each read, one that sees each write, a data source
    // that replaces the kept value.
    d = 10;
    // Through d, v is 10 here, so this node starts at 10.
    add(3, &v);
    UA_ValueCallback cb{};
    cb.onRead = [](UA_Server *s, const UA_NodeId *, void *, const UA_NodeId *node, void *, const UA_NumericRange *,
                   const UA_DataValue *value) {
        // The cast relies on this node holding a Double, which is true for the value it is added
        // with and for those the hook writes.
        UA_Double next = *static_cast<const UA_Double *>(value->value.data) + 1;
        UA_Variant nv;
        UA_Variant_setScalar(&nv, &next, &UA_TYPES[UA_TYPES_DOUBLE]);
        // Writing from inside the read hook triggers the write hook in turn, and the read in
        // progress goes on to return the new value.
        UA_Server_writeValue(s, *node, nv);
    };
    cb.onWrite = [](UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NumericRange *,
                    const UA_DataValue *value) { onWriteGot = *static_cast<const UA_Double *>(value->value.data); };
    ASSERT_EQ(UA_Server_setVariableNode_valueCallback(server, id(3), cb), UA_STATUSCODE_GOOD);
    UA_DataValue dv = c.read(id(3));
    ASSERT_TRUE(UA_Variant_hasScalarType(&dv.value, &UA_TYPES[UA_TYPES_DOUBLE]));
    // The node held 10, the hook wrote 11 before the value was taken, and the client gets 11; the
    // write hook saw the same 11.
    EXPECT_EQ(*static_cast<UA_Double *>(dv.value.data), 11);
    EXPECT_EQ(onWriteGot, 11);
    UA_DataValue_clear(&dv);
    dv = c.read(id(3));
    // The second read starts from the stored 11 and returns 12, so the hook's write was kept and
    // not just put into one response.
    EXPECT_EQ(*static_cast<UA_Double *>(dv.value.data), 12);
    UA_DataValue_clear(&dv);
    UA_DataSource source{};
    source.read = [](UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                     const UA_NumericRange *, UA_DataValue *value) {
        UA_Double x = 99;
        // The value has to be a copy, because x ends with the function and the server clears the
        // value later. The flag is set only if the copy succeeded.
        value->hasValue = UA_Variant_setScalarCopy(&value->value, &x, &UA_TYPES[UA_TYPES_DOUBLE]) == UA_STATUSCODE_GOOD;
        return UA_STATUSCODE_GOOD;
    };
    d = 5;
    // The node starts with 5, so reading 99 afterwards can only come from the data source.
    add(4, &v);
    ASSERT_EQ(UA_Server_setVariableNode_dataSource(server, id(4), source), UA_STATUSCODE_GOOD);
    UA_Double x = 99;
    EXPECT_TRUE(same(id(4), scalar(&x, UA_TYPES_DOUBLE)));

    // A variable type's default value; an instance's copy of its type's declaration, changed on its own.
    UA_VariableTypeAttributes vta = UA_VariableTypeAttributes_default;
    UA_Double byType = 3.25;
    UA_Variant_setScalar(&vta.value, &byType, &UA_TYPES[UA_TYPES_DOUBLE]);
    vta.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    ASSERT_EQ(UA_Server_addVariableTypeNode(server, id(10), UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE),
                                            UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE),
                                            UA_QUALIFIEDNAME(1, const_cast<char *>("T")), UA_NODEID_NULL, vta, nullptr,
                                            nullptr),
              UA_STATUSCODE_GOOD);
    const UA_NodeId variableType = id(10);
    // No value is passed, so the new node takes the 3.25 of its variable type.
    add(5, nullptr, &variableType);
    EXPECT_TRUE(same(id(5), scalar(&byType, UA_TYPES_DOUBLE)));
    UA_ObjectTypeAttributes ota = UA_ObjectTypeAttributes_default;
    ASSERT_EQ(UA_Server_addObjectTypeNode(server, id(20), UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE),
                                          UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE),
                                          UA_QUALIFIEDNAME(1, const_cast<char *>("O")), ota, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    UA_VariableAttributes decl = UA_VariableAttributes_default;
    UA_Double declared = 6.5;
    UA_Variant_setScalar(&decl.value, &declared, &UA_TYPES[UA_TYPES_DOUBLE]);
    decl.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    decl.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    // The parent is the object type, which makes this variable a declaration that instances of the
    // type are built from.
    ASSERT_EQ(UA_Server_addVariableNode(server, id(21), id(20), UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                        UA_QUALIFIEDNAME(1, const_cast<char *>("Level")),
                                        UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), decl, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    // Only with a modelling rule of Mandatory is the declaration copied when an object of the type
    // is created.
    ASSERT_EQ(UA_Server_addReference(server, id(21), UA_NODEID_NUMERIC(0, UA_NS0ID_HASMODELLINGRULE),
                                     UA_EXPANDEDNODEID_NUMERIC(0, UA_NS0ID_MODELLINGRULE_MANDATORY), true),
              UA_STATUSCODE_GOOD);
    UA_ObjectAttributes oa = UA_ObjectAttributes_default;
    ASSERT_EQ(UA_Server_addObjectNode(server, id(22), UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                      UA_QUALIFIEDNAME(1, const_cast<char *>("Tank")), id(20), oa, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    // The server chooses the id of the copied variable, so it is looked up by following
    // HasComponent from the new object to the browse name Level.
    UA_BrowsePath path;
    UA_BrowsePath_init(&path);
    UA_RelativePathElement step;
    UA_RelativePathElement_init(&step);
    step.referenceTypeId = UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT);
    step.targetName = UA_QUALIFIEDNAME(1, const_cast<char *>("Level"));
    path.startingNode = id(22);
    path.relativePath.elements = &step;
    path.relativePath.elementsSize = 1;
    UA_BrowsePathResult found = UA_Server_translateBrowsePathToNodeIds(server, &path);
    ASSERT_EQ(found.targetsSize, 1u);
    // This is a shallow copy of the id and refers to the result's memory if the id is not numeric,
    // so the result is cleared at the very end of the test.
    const UA_NodeId level = found.targets[0].targetId.nodeId;
    EXPECT_TRUE(same(level, scalar(&declared, UA_TYPES_DOUBLE)));
    // Writing 1.25 to the declaration must leave the existing instance at 6.5, which shows that
    // the two do not share one value.
    UA_Double redeclared = 1.25;
    ASSERT_EQ(UA_Server_writeValue(server, id(21), scalar(&redeclared, UA_TYPES_DOUBLE)), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(same(level, scalar(&declared, UA_TYPES_DOUBLE)));
    // The same in the other direction: the instance goes to 7.75 while the declaration stays at
    // 1.25.
    UA_Double own = 7.75;
    ASSERT_EQ(UA_Server_writeValue(server, level, scalar(&own, UA_TYPES_DOUBLE)), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(same(level, scalar(&own, UA_TYPES_DOUBLE)));
    EXPECT_TRUE(same(id(21), scalar(&redeclared, UA_TYPES_DOUBLE)));

    // A node deleted and added again under its id; a value from a NodeSet document, then written.
    ASSERT_EQ(UA_Server_deleteNode(server, id(4), true), UA_STATUSCODE_GOOD);
    // Reading 8 instead of 99 shows that the data source went away with the deleted node and is
    // not picked up by the new one under the same id.
    d = 8;
    add(4, &v);
    EXPECT_TRUE(same(id(4), v));
    std::string doc =
        "<UANodeSet xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">"
        "<NamespaceUris><Uri>urn:zo:values</Uri></NamespaceUris>"
        "<UAVariable NodeId=\"ns=1;i=1\" BrowseName=\"1:Loaded\" DataType=\"i=11\"><DisplayName>Loaded</DisplayName>"
        "<References><Reference ReferenceType=\"i=35\" IsForward=\"false\">i=85</Reference>"
        "<Reference ReferenceType=\"i=40\">i=63</Reference></References>"
        "<Value><Double xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">2.125</Double></Value>"
        "</UAVariable></UANodeSet>";
    // The byte string borrows the document's characters, so doc must live until loading is done.
    UA_ByteString bytes{doc.size(), reinterpret_cast<UA_Byte *>(doc.data())};
    ASSERT_EQ(UA_Server_loadNodeset(server, &bytes), UA_STATUSCODE_GOOD);
    size_t ns = 0;
    // The ns=1 in the document counts in the document's own namespace table; the server may give
    // the URI another index, so it is looked up before the id is built.
    ASSERT_EQ(UA_Server_getNamespaceByName(server, UA_STRING(const_cast<char *>("urn:zo:values")), &ns),
              UA_STATUSCODE_GOOD);
    const UA_NodeId loaded = UA_NODEID_NUMERIC(static_cast<UA_UInt16>(ns), 1);
    UA_Double fromDoc = 2.125;
    EXPECT_TRUE(same(loaded, scalar(&fromDoc, UA_TYPES_DOUBLE)));
    // The value from the document is written over like any other, to show that a loaded value is
    // not fixed.
    fromDoc = 3.5;
    ASSERT_EQ(UA_Server_writeValue(server, loaded, scalar(&fromDoc, UA_TYPES_DOUBLE)), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(same(loaded, scalar(&fromDoc, UA_TYPES_DOUBLE)));

    // One request over several of them, a node twice, and namespace 0's own values.
    UA_ReadValueId items[5];
    for (auto &item : items) {
        UA_ReadValueId_init(&item);
        item.attributeId = UA_ATTRIBUTEID_VALUE;
    }
    // The node added again appears as items 0 and 2, so two results of one response carry the same
    // node's value.
    items[0].nodeId = id(4);
    items[1].nodeId = level;
    items[2].nodeId = id(4);
    items[3].nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVICELEVEL);
    items[4].nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_AUDITING);
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    req.nodesToRead = items;
    req.nodesToReadSize = 5;
    UA_ReadResponse resp = UA_Client_Service_read(c.client, req);
    ASSERT_EQ(resp.resultsSize, 5u);
    UA_Byte serviceLevel = 255;
    UA_Boolean auditing = false;
    // The wanted values follow the writes above: v still refers to d, which is 8, and own is 7.75.
    // The last two are the expected service level 255 and auditing switched off.
    const UA_Variant wants[5] = {v, scalar(&own, UA_TYPES_DOUBLE), v, scalar(&serviceLevel, UA_TYPES_BYTE),
                                 scalar(&auditing, UA_TYPES_BOOLEAN)};
    for (size_t k = 0; k < 5; k++)
        EXPECT_TRUE(UA_equal(&resp.results[k].value, &wants[k], &UA_TYPES[UA_TYPES_VARIANT])) << k;
    UA_ReadResponse_clear(&resp);
    // Nothing uses the instance's id after this point, so the lookup result can go.
    UA_BrowsePathResult_clear(&found);
}

// A value nested deeper than the encoder goes: a Variant holding a Variant, and so on, around a Double.
UA_Variant tooDeepValue() {
    UA_Variant v;
    UA_Variant_init(&v);
    UA_Double x = 1.5;
    UA_Variant_setScalarCopy(&v, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
    // Ten levels past the nesting limit make sure that it is exceeded whichever way the outermost
    // levels are counted.
    for (int i = 0; i < UA_DECODEBINARY_MAXDEPTH + 10; i++) {
        // The plain assignment moves the content into the new variant, and the outer one then
        // takes over that pointer. Each level so has one owner, and clearing the outermost variant
        // frees the chain.
        UA_Variant *inner = UA_Variant_new();
        *inner = v;
        UA_Variant_setScalar(&v, inner, &UA_TYPES[UA_TYPES_VARIANT]);
    }
    // The caller takes over the whole chain of allocations.
    return v;
}

UA_StatusCode readTooDeep(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, UA_Boolean,
                          const UA_NumericRange *, UA_DataValue *value) {
    // The callback reports Good, so the read itself succeeds and the failure comes up only when
    // the response is encoded. The server takes over the value and clears it.
    value->value = tooDeepValue();
    value->hasValue = true;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode outputTooDeep(UA_Server *, const UA_NodeId *, void *, const UA_NodeId *, void *, const UA_NodeId *,
                            void *, size_t, const UA_Variant *, size_t, UA_Variant *output) {
    // The method has one declared output, so there is exactly one slot to fill; as with the read,
    // the status is Good and the encoding is what fails.
    output[0] = tooDeepValue();
    return UA_STATUSCODE_GOOD;
}

// A response that does not encode reaches the client as a fault with the encoder's status, well before the
// client's own time-out; the session goes on.
TEST(ServerResponses, AResponseThatDoesNotEncodeIsAnsweredWithAFault) {
    const UA_NodeId variable = UA_NODEID_STRING(1, const_cast<char *>("TooDeep"));
    const UA_NodeId method = UA_NODEID_STRING(1, const_cast<char *>("TooDeepOutput"));
    const UA_NodeId objects = UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER);
    OurServer ours([](UA_ServerConfig &) {});
    UA_VariableAttributes va = UA_VariableAttributes_default;
    va.accessLevel = UA_ACCESSLEVELMASK_READ;
    ASSERT_EQ(UA_Server_addDataSourceVariableNode(ours.server, variable, objects,
                                                  UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                                  UA_QUALIFIEDNAME(1, const_cast<char *>("TooDeep")),
                                                  UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), va,
                                                  UA_DataSource{readTooDeep, nullptr}, nullptr, nullptr),
              UA_STATUSCODE_GOOD);
    UA_Argument out;
    UA_Argument_init(&out);
    // BaseDataType admits a value of any type, so the nested variant is not turned down for its
    // type before it reaches the encoder.
    out.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
    out.valueRank = -1; // scalar
    ASSERT_EQ(UA_Server_addMethodNode(ours.server, method, objects, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                      UA_QUALIFIEDNAME(1, const_cast<char *>("TooDeepOutput")),
                                      UA_MethodAttributes_default, outputTooDeep, 0, nullptr, 1, &out, nullptr,
                                      nullptr),
              UA_STATUSCODE_GOOD);
    OurClient c;
    UA_Client_getConfig(c.client)->timeout = 10000; // a dropped response reads BadTimeout after it
    connect(c, ours);

    // Each case sends one request, keeps the service result and clears the response before it
    // returns, so the loop compares plain status codes.
    struct Case {
        const char *name;
        std::function<UA_StatusCode()> serviceResult;
    } cases[] = {
        {"read",
         [&] {
             UA_ReadValueId item;
             UA_ReadValueId_init(&item);
             item.nodeId = variable;
             item.attributeId = UA_ATTRIBUTEID_VALUE;
             UA_ReadRequest req;
             UA_ReadRequest_init(&req);
             req.nodesToRead = &item;
             req.nodesToReadSize = 1;
             UA_ReadResponse r = UA_Client_Service_read(c.client, req);
             // The status is taken from the response header, not from an item's result, because a
             // fault replaces the whole response and carries no results.
             const UA_StatusCode s = r.responseHeader.serviceResult;
             UA_ReadResponse_clear(&r);
             return s;
         }},
        {"call",
         [&] {
             // The method was added with no inputs, so the argument fields stay empty as
             // initialised.
             UA_CallMethodRequest item;
             UA_CallMethodRequest_init(&item);
             item.objectId = objects;
             item.methodId = method;
             UA_CallRequest req;
             UA_CallRequest_init(&req);
             req.methodsToCall = &item;
             req.methodsToCallSize = 1;
             UA_CallResponse r = UA_Client_Service_call(c.client, req);
             const UA_StatusCode s = r.responseHeader.serviceResult;
             UA_CallResponse_clear(&r);
             return s;
         }},
    };
    for (const Case &k : cases) {
        // The status tells a fault from silence: a response that was dropped would end in a
        // time-out status instead.
        EXPECT_EQ(k.serviceResult(), UA_STATUSCODE_BADENCODINGERROR) << k.name;
        // The normal read after each fault goes over the same connection, and the second case then
        // runs in the session that has already seen the first fault.
        EXPECT_EQ(c.readState(), UA_STATUSCODE_GOOD) << k.name;
    }
}

} // namespace
