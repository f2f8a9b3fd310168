// The server's state as a session of our client sees it: the output arguments of the Server object's
// methods.
#include <ua/client.h>
#include <ua/client_subscriptions.h>

#include "server_session_util.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using srvtest::OurClient;
using srvtest::OurServer;

constexpr UA_UInt32 kUnknownSubscription = 999999;

void connect(OurClient &c, const OurServer &server) {
    ASSERT_EQ(UA_Client_connect(c.client, server.url.c_str()), UA_STATUSCODE_GOOD);
}

// A subscription with the given number of data items on the server's current time.
UA_UInt32 subscribe(OurClient &c, int items) {
    UA_CreateSubscriptionResponse r =
        UA_Client_Subscriptions_create(c.client, UA_CreateSubscriptionRequest_default(), nullptr, nullptr, nullptr);
    EXPECT_EQ(r.responseHeader.serviceResult, UA_STATUSCODE_GOOD);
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

// A method without outputs, and every failed call, answers with an empty output array (not a null
// array, not slots of Null values).
TEST(ServerSession, ServerMethodsAnswerWithTheirOutputsOnly) {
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
    const UA_UInt32 own = subscribe(c, 1);
    for (const Case &k : cases) {
        UA_UInt32 subscriptionId = k.ownSubscription ? own : kUnknownSubscription;
        UA_Variant input;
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
        ASSERT_EQ(response.responseHeader.serviceResult, UA_STATUSCODE_GOOD) << k.name;
        ASSERT_EQ(response.resultsSize, 1u) << k.name;
        const UA_CallMethodResult &r = response.results[0];
        EXPECT_EQ(r.statusCode, k.status) << k.name;
        EXPECT_EQ(r.outputArgumentsSize, k.outputs) << k.name;
        if (k.outputs == 0) {
            EXPECT_EQ(r.outputArguments, UA_EMPTY_ARRAY_SENTINEL) << k.name << ": a null array";
        }
        for (size_t i = 0; i < r.outputArgumentsSize; i++)
            EXPECT_FALSE(UA_Variant_isEmpty(&r.outputArguments[i])) << k.name << " output " << i;
        UA_CallResponse_clear(&response);
    }
}

} // namespace
