// The method-call service against the node-opcua fixture, and the checks of a single call's reply.
#include <gtest/gtest.h>

#include "zenk_test_util.hpp"

using namespace zenk_test;
using zo::interop::ServerInfo;

namespace {

// The suite shares one copy of the server description, created before the first test and deleted
// after the last. The tests that use it connect clients of their own, so no connection state
// carries over from one to the next.
class MethodCall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { info = new ServerInfo(ServerInfo::shared()); }
    static void TearDownTestSuite() { delete info; }
    static ServerInfo *info;
};
ServerInfo *MethodCall::info = nullptr;

// The span only borrows the vector, which must stay alive and unchanged while the span is in use.
// An empty vector gives a span of size zero, which is how a call without inputs is passed.
span<const Variant> spanOf(const std::vector<Variant> &v) { return span<const Variant>(v.data(), v.size()); }

// Ids and inputs are deep-copied, so the request does not depend on the temporaries that the call
// sites pass in.
CallMethodRequest requestOf(const NodeId &object, const NodeId &method, const std::vector<Variant> &inputs) {
    CallMethodRequest r;
    UA_NodeId_copy(&object, &r.objectId);
    UA_NodeId_copy(&method, &r.methodId);
    if (!inputs.empty()) {
        // UA_Array_copy steps through the source by the size of the C variant type, so passing
        // Variant objects relies on them having exactly that size and layout.
        UA_Array_copy(inputs.data(), inputs.size(), reinterpret_cast<void **>(&r.inputArguments),
                      &UA_TYPES[UA_TYPES_VARIANT]);
        r.inputArgumentsSize = inputs.size();
    }
    return r;
}

} // namespace

// Runs every case through the blocking and the asynchronous call and holds both to the same
// expectations, so the two paths cannot drift apart.
TEST_F(MethodCall, InputsOutputsAndBadArguments) {
    Client client = connectedClient(*info);
    NodeId methods = nodeOf(*info, "Methods");
    struct Case {
        const char *name;
        const char *method;
        std::vector<Variant> inputs;
        // The method's own status, which arrives inside the CallResult. A Bad code here is an
        // expected value and not an exception.
        UA_StatusCode status;
        // May be null when the status alone settles the case.
        std::function<void(const CallResult &)> check;
    };
    std::vector<Case> cases{
        {"Add",
         "Methods.Add",
         {Variant(2.5), Variant(4.0)},
         UA_STATUSCODE_GOOD,
         [](const CallResult &r) {
             ASSERT_EQ(r.outputArguments.size(), 1u);
             EXPECT_EQ(r.outputArguments[0].scalar<double>(), 6.5);
         }},
        {"Echo",
         "Methods.Echo",
         {Variant(String("hello"))},
         UA_STATUSCODE_GOOD,
         [](const CallResult &r) {
             ASSERT_EQ(r.outputArguments.size(), 1u);
             EXPECT_EQ(r.outputArguments[0].scalar<String>().toStdString(), "hello");
         }},
        {"wrong input type",
         "Methods.Add",
         {Variant(String("x")), Variant(1.0)},
         UA_STATUSCODE_BADINVALIDARGUMENT,
         [](const CallResult &r) {
             // Input results line up with the inputs by position. For the inputs "x" and 1.0 there
             // are two entries, and entry 0 is the Bad one because text was passed where a number
             // is needed.
             ASSERT_EQ(r.inputArgumentResults.size(), 2u);
             EXPECT_TRUE(r.inputArgumentResults[0].isBad());
         }},
        {"missing input", "Methods.Add", {Variant(1.0)}, UA_STATUSCODE_BADARGUMENTSMISSING, nullptr},
        {"failing method",
         "Methods.Fail",
         {},
         static_cast<UA_StatusCode>(info->document["failStatus"]["code"]),
         nullptr},
        {"unknown method", nullptr, {}, UA_STATUSCODE_BADMETHODINVALID, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A null method name skips the lookup, which could not find a node that does not exist,
        // and builds an id in the fixture's namespace instead.
        NodeId method = c.method ? nodeOf(*info, c.method) : NodeId(info->namespaceIndex, 424242u);
        CallResult blocking = client.callMethod(methods, method, spanOf(c.inputs));
        auto async = await(client, client.callMethodAsync(methods, method, spanOf(c.inputs)));
        // Holds for the failing cases too: a refused method is still a successful service call, so
        // its Bad status sits in the value and not in the result's error.
        ASSERT_TRUE(async.hasValue());
        CallResult asyncResult = async.value();
        for (const CallResult *r : {&blocking, &asyncResult}) {
            EXPECT_EQ(r->statusCode.value, c.status) << r->statusCode.name();
            if (c.check) c.check(*r);
        }
    }
}

// The failing call sits between two good ones, which shows that it neither stops the batch nor
// shifts the later results: 1.0 + 2.0 gives 3.0 at index 0, a Bad status stands at index 1 and "z"
// at index 2.
TEST_F(MethodCall, BatchesKeepTheServerOrder) {
    Client client = connectedClient(*info);
    NodeId methods = nodeOf(*info, "Methods");
    std::vector<CallMethodRequest> requests{
        requestOf(methods, nodeOf(*info, "Methods.Add"), {Variant(1.0), Variant(2.0)}),
        requestOf(methods, nodeOf(*info, "Methods.Fail"), {}),
        requestOf(methods, nodeOf(*info, "Methods.Echo"), {Variant(String("z"))})};
    // Borrows the requests for both calls below, so the vector must not change or go away before
    // the asynchronous one has finished.
    span<const CallMethodRequest> batch(requests.data(), requests.size());
    std::vector<CallResult> blocking = client.tryCallService(batch);
    auto async = await(client, client.callMethodAsync(batch));
    ASSERT_TRUE(async.hasValue());
    std::vector<CallResult> asyncResults = async.value();
    for (const auto *results : {&blocking, &asyncResults}) {
        ASSERT_EQ(results->size(), 3u);
        EXPECT_EQ((*results)[0].outputArguments[0].scalar<double>(), 3.0);
        EXPECT_TRUE((*results)[1].statusCode.isBad());
        EXPECT_EQ((*results)[2].outputArguments[0].scalar<String>().toStdString(), "z");
    }
}

// Needs no server: each reply is built by hand and passed straight to the function that reduces a
// response to one result or throws.
TEST(MethodCallReply, SingleCallNeedsExactlyOneResult) {
    struct Case {
        const char *name;
        UA_StatusCode serviceResult;
        std::size_t results;
        const char *error; // null: a result
    };
    // 0x40000000 has Uncertain severity, not Bad, so its result is still accepted. The "bad
    // service" case carries one result as well, which shows that a Bad service status wins over
    // whatever results came with it.
    const Case cases[] = {
        {"one", UA_STATUSCODE_GOOD, 1, nullptr},
        {"uncertain service result", 0x40000000, 1, nullptr},
        {"none", UA_STATUSCODE_GOOD, 0, "Method call returned no result: BadUnexpectedError"},
        {"two", UA_STATUSCODE_GOOD, 2, "Method call returned more than one result: BadUnexpectedError"},
        {"bad service", UA_STATUSCODE_BADTOOMANYOPERATIONS, 1, "Method call service failed: BadTooManyOperations"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UA_CallResponse raw;
        // Zeroes the response, so the "none" case goes on with a null results array and a size of
        // 0.
        UA_CallResponse_init(&raw);
        raw.responseHeader.serviceResult = c.serviceResult;
        if (c.results > 0) {
            raw.results =
                static_cast<UA_CallMethodResult *>(UA_Array_new(c.results, &UA_TYPES[UA_TYPES_CALLMETHODRESULT]));
            raw.resultsSize = c.results;
            raw.results[0].statusCode = UA_STATUSCODE_BADINVALIDARGUMENT; // the method's own status stays a value
        }
        CallResponse response = CallResponse::take(raw);
        try {
            CallResult r = detail::singleCallResult(std::move(response));
            // Reached when nothing was thrown, so a case that names an error fails here.
            EXPECT_EQ(c.error, nullptr);
            EXPECT_EQ(r.statusCode.value, UA_STATUSCODE_BADINVALIDARGUMENT);
        } catch (const StatusCodeException &e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            // The exception text is the message, a colon and the status name, so this one
            // comparison checks both the wording and the code.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}
