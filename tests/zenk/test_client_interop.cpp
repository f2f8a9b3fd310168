// zenk::Client against the node-opcua fixture: connection, security, state, services, utilities and errors.
#include <gtest/gtest.h>

#include "zenk_test_util.hpp"

#include <ua/nodeids.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace zenk_test;
using zo::interop::PrivateServer;
using zo::interop::ServerInfo;

namespace {

// Raw status code expected from a moved-from client; see
// MovedFromAndStoppingClientsRefuseAsyncWork.
constexpr UA_StatusCode badShutdown = 0x800C0000;

// The tests below share one server description but build their own clients, so no test depends on
// a session that another one left behind. A test that has to damage its server starts a
// PrivateServer instead.
class ClientInterop : public ::testing::Test {
protected:
    // gtest calls this once before the first test of the suite and TearDownTestSuite once after
    // the last. The heap copy made here belongs to the suite and is valid in between, so tests may
    // dereference info without a check.
    static void SetUpTestSuite() { info = new ServerInfo(ServerInfo::shared()); }
    static void TearDownTestSuite() { delete info; }
    static ServerInfo *info;
};
ServerInfo *ClientInterop::info = nullptr;

// Builds a request that reads the Value attribute of one node. The request holds its own memory:
// the array element comes from UA_new, and the node id is deep-copied, so a temporary NodeId can
// be passed, as ServiceRequestsSyncAndAsync does.
ReadRequest readOf(const NodeId &node) {
    ReadRequest request;
    request.nodesToRead = static_cast<UA_ReadValueId *>(UA_new(&UA_TYPES[UA_TYPES_READVALUEID]));
    // The pointer and the size are separate fields of the C struct and must agree. UA_new returns
    // one zeroed element, which serves as an array of length 1.
    request.nodesToReadSize = 1;
    UA_copy(&node, &request.nodesToRead[0].nodeId, &UA_TYPES[UA_TYPES_NODEID]);
    request.nodesToRead[0].attributeId = UA_ATTRIBUTEID_VALUE;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
    return request;
}

// A node that the tests read to prove that a session really works. The expected value is 0, the
// Running state.
const NodeId serverState(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE);

} // namespace

// ---- Connection and security ----

TEST_F(ClientInterop, EveryPolicyModeAndIdentity) {
    const auto &user = info->users.at(0);
    ByteString userCert = certificateDer(info->x509UserCertificate);
    ByteString userKey = fileBytes(info->x509UserPrivateKey);
    int connected = 0;
    for (const std::string &policy : info->securityPolicies) {
        // The None policy has only the None mode. The other policies replace this list with the
        // signing mode and the signing and encrypting mode.
        std::vector<UA_MessageSecurityMode> modes{UA_MESSAGESECURITYMODE_NONE};
        if (policy != "None") modes = {UA_MESSAGESECURITYMODE_SIGN, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT};
        for (UA_MessageSecurityMode mode : modes) {
            // These labels do more than steer the branches below: they are compared verbatim with
            // sessionInfo().identity, so they must match the texts the client reports.
            for (std::string identity : {"Anonymous", "Username/password", "Certificate"}) {
                SCOPED_TRACE(policy + " " + std::to_string(mode) + " " + identity);
                // A new config is needed in each pass because the client takes it over by move.
                // For the same reason the credentials must be set on config.handle() before the
                // client is built.
                ClientConfig config = secureConfig(*info, policy, mode);
                if (identity == "Username/password")
                    UA_ClientConfig_setAuthenticationUsername(config.handle(), user.userName.c_str(),
                                                              user.password.c_str());
                if (identity == "Certificate")
                    UA_ClientConfig_setAuthenticationCert(config.handle(), userCert, userKey);
                Client client(info->endpointUrl.c_str(), std::move(config));
                auto result = client.tryConnect();
                // Only this case may fail: a user name or certificate over None. A refusal skips
                // the checks and is not counted, while a success goes through the same checks as
                // the others. Anonymous over None has to connect.
                if (policy == "None" && identity != "Anonymous") {
                    // Credentials over the None endpoint are encrypted with a signing user-token policy.
                    if (result.hasError()) continue;
                }
                ASSERT_TRUE(result.hasValue()) << StatusCodeException(result.error()).what();
                SecureChannelInfo channel = client.secureChannelInfo();
                EXPECT_EQ(channel.securityMode, mode);
                EXPECT_EQ(channel.securityPolicyUri.toStdString(), policyPrefix + policy);
                EXPECT_EQ(client.sessionInfo().identity.toStdString(), identity);
                EXPECT_EQ(client.readValue(serverState).scalar<UA_Int32>(), 0); // Running
                client.disconnect();
                ++connected;
            }
        }
    }
    // Each secure policy gives 2 modes x 3 identities = 6 connections, and None gives 1 to 3. Five
    // secure policies reach 5 x 6 + 1 = 31 even if None accepts just the anonymous user; four
    // reach at most 4 x 6 + 3 = 27 and fail.
    EXPECT_GE(connected, 31);
}

// Starts from the same helper config as the tests that connect and replaces just the certificate
// verification. The untrusted status therefore comes from the replaced trust settings and not from
// a policy or mode mismatch.
TEST_F(ClientInterop, DefaultCertificateConfigurationTrustsNoServer) {
    ClientConfig config = secureConfig(*info, "Basic256Sha256", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);
    config.setCertificateVerification(CertificateGroupConfig()); // the default: nothing trusted
    Client client(info->endpointUrl.c_str(), std::move(config));
    auto result = client.tryConnect();
    ASSERT_TRUE(result.hasError());
    EXPECT_EQ(result.error().status(), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
}

TEST_F(ClientInterop, ConnectionErrorsCarryTheirTexts) {
    // Relies on nothing listening on port 1 of the loopback address, so the connection fails
    // without involving the fixture server.
    Client closed("opc.tcp://127.0.0.1:1", quietConfig());
    auto failed = closed.tryConnect();
    ASSERT_TRUE(failed.hasError());
    EXPECT_TRUE(failed.error().status().isBad());
    EXPECT_EQ(failed.error().message(), "Failed to connect to endpoint");
    EXPECT_EQ(failed.error().operation(), "Connect");
    // The throwing form is called on the same client after the failed try, so a failed attempt
    // must leave the client able to make another one.
    EXPECT_THROW(closed.connect(), StatusCodeException);

    ClientConfig config = secureConfig(*info, "Basic256Sha256", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);
    Client client(info->endpointUrl.c_str(), std::move(config));
    const std::string secret = "not-the-password-4711";
    auto refused = client.tryConnectUsername(info->users.at(0).userName.c_str(), secret.c_str());
    ASSERT_TRUE(refused.hasError());
    EXPECT_EQ(refused.error().status(), UA_STATUSCODE_BADUSERACCESSDENIED);
    EXPECT_EQ(refused.error().detail(), info->users.at(0).userName);
    std::string text = StatusCodeException(refused.error()).what();
    // The text is built as operation [detail]: message: status name. For a user "u" it reads
    // "ConnectUsername [u]: Username connection failed: BadUserAccessDenied". The detail names the
    // user, and the password must not appear in any part.
    EXPECT_EQ(text,
              "ConnectUsername [" + info->users.at(0).userName + "]: Username connection failed: BadUserAccessDenied");
    EXPECT_EQ(text.find(secret), std::string::npos);
    // A null user name has to come back as an error with an empty detail, not crash while the
    // error text is put together.
    auto nullUser = client.tryConnectUsername(nullptr, secret.c_str());
    ASSERT_TRUE(nullUser.hasError());
    EXPECT_EQ(nullUser.error().detail(), "");
}

TEST_F(ClientInterop, AsyncConnectAndStateCallbacks) {
    ClientConfig config = quietConfig();
    // Declared before the client, and so destroyed after it, because the state callback writes
    // here and may still be called while the client shuts down.
    std::vector<SessionState> sessions;
    // The state is recorded before the throw, so the vector shows that later notifications still
    // arrive. The exception must end inside the library: neither the connection nor the two
    // waiters below may suffer from it.
    config.setStateCallback([&](SecureChannelState, SessionState s, StatusCode) {
        sessions.push_back(s);
        throw std::runtime_error("an application callback that throws");
    });
    Client client(info->endpointUrl.c_str(), std::move(config));
    std::vector<int> order;
    client.connectAsync().then([&](Result<void> r) {
        EXPECT_TRUE(r.hasValue());
        order.push_back(1);
    });
    // Requested while the first connect is still under way. Both waiters must complete with
    // success, in the order in which they asked, which the vector {1, 2} checks.
    client.connectAsync().then([&](Result<void> r) {
        EXPECT_TRUE(r.hasValue());
        order.push_back(2);
    });
    ASSERT_TRUE(iterateUntil(client, [&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_FALSE(sessions.empty());
    EXPECT_EQ(sessions.back(), SessionState::Activated);
    EXPECT_TRUE(client.isConnectionReady());

    bool disconnected = false;
    // The flag takes the value of hasValue(), so a disconnect that fails leaves it false and the
    // wait below fails with it.
    client.disconnectAsync().then([&](Result<void> r) { disconnected = r.hasValue(); });
    ASSERT_TRUE(iterateUntil(client, [&] { return disconnected; }));
    EXPECT_FALSE(client.isConnectionReady());
}

TEST_F(ClientInterop, FailedAsyncConnectCompletesWithTheStatus) {
    Client client("opc.tcp://127.0.0.1:1", quietConfig());
    // Starts out as a default status, which is not Bad, and changes only if the continuation
    // receives an error. A connect that wrongly reported success would therefore fail the isBad()
    // check.
    auto control = std::make_shared<StatusCode>();
    bool done = false;
    client.connectAsync().then([&](Result<void> r) {
        done = true;
        if (r.hasError()) *control = r.error().status();
    });
    ASSERT_TRUE(iterateUntil(client, [&] { return done; }));
    EXPECT_TRUE(control->isBad());
    EXPECT_FALSE(client.connectAsync().control().tryCancel()); // connection results cannot be cancelled
}

TEST_F(ClientInterop, DestroyingTheClientEndsPendingWaiters) {
    // Both variables live outside the inner block so that the continuation can write to them while
    // the client is being destroyed.
    StatusCode status;
    bool done = false;
    {
        // Nothing iterates this client, so the connect cannot finish in the normal way. The waiter
        // must still be completed, with a Bad status, by the time the closing brace has destroyed
        // the client; a dropped waiter would leave done false.
        Client client(info->endpointUrl.c_str(), quietConfig());
        client.connectAsync().then([&](Result<void> r) {
            done = true;
            status = r.hasError() ? r.error().status() : StatusCode(0);
        });
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(status.isBad());
}

TEST_F(ClientInterop, MovedFromAndStoppingClientsRefuseAsyncWork) {
    Client a = connectedClient(*info);
    // The session goes over to b, which must go on working, while a stays a valid object that
    // refuses work.
    Client b(std::move(a));
    // A client that cannot accept work throws here. This differs from a client that is merely not
    // connected, which returns a finished result holding an error; see
    // RequestsOfADisconnectedClient.
    auto e = thrownBy([&] { (void)a.readAsync(readOf(serverState)); });
    EXPECT_EQ(e.statusCode(), badShutdown);
    EXPECT_EQ(e.message(), "client is stopping and cannot accept asynchronous operations");
    auto renewal = a.tryRenewSecureChannel();
    ASSERT_TRUE(renewal.hasError());
    EXPECT_EQ(renewal.error().message(), "Client cannot accept operations while stopping");
    EXPECT_EQ(renewal.error().operation(), "RenewSecureChannel");
    EXPECT_EQ(b.readValue(serverState).scalar<UA_Int32>(), 0);
    // The read that follows shows that the session survives the renewal of its channel.
    b.renewSecureChannel();
    EXPECT_EQ(b.readValue(serverState).scalar<UA_Int32>(), 0);
}

// The URL given to the constructor is stored in the config, which is why connect() needs no
// argument. No identity is set, so the session has to be anonymous.
TEST_F(ClientInterop, EndpointOnlyClient) {
    Client client(info->endpointUrl.c_str());
    EXPECT_EQ(client.config().endpointUrl().toStdString(), info->endpointUrl);
    client.connect();
    EXPECT_TRUE(client.isConnectionReady());
    EXPECT_EQ(client.sessionInfo().identity.toStdString(), "Anonymous");
    EXPECT_EQ(client.sessionInfo().state, SessionState::Activated);
}

// A second client takes over the session of the first with its authentication token and server
// nonce. It opens a secure channel alone, without a session of its own, and activates the existing
// session on it. The first client stays in scope until the read is done, so that its destruction
// does not end the session early.
TEST_F(ClientInterop, SessionTakeOver) {
    Client first = connectedClient(*info);
    NodeId token;
    ByteString nonce;
    first.sessionAuthenticationToken(token, nonce);
    EXPECT_FALSE(token.isNull());
    Client second(info->endpointUrl.c_str(), quietConfig());
    second.connectSecureChannel();
    second.activateSession(token, nonce);
    EXPECT_EQ(second.readValue(serverState).scalar<UA_Int32>(), 0);
}

// ---- Services ----

TEST_F(ClientInterop, ServiceRequestsSyncAndAsync) {
    Client client = connectedClient(*info);
    ReadResponse sync = client.read(readOf(nodeOf(*info, "Writable")));
    ASSERT_EQ(sync.results.size(), 1u);
    EXPECT_TRUE(sync.results[0].value.isType<UA_Double>());

    auto pending = client.readAsync(readOf(nodeOf(*info, "ReadOnly")));
    // await takes the pending result by move and needs the client as well, since the answer
    // arrives only while that client's loop runs.
    Result<ReadResponse> async = await(client, std::move(pending));
    ASSERT_TRUE(async.hasValue());
    EXPECT_EQ(async.value().results[0].value.scalar<UA_Int32>(), 7);

    // A per-operation Bad status comes back inside the value.
    Result<ReadResponse> unknown = await(client, client.readAsync(readOf(NodeId(2, String("NoSuchNode")))));
    // hasValue() tells that the service call was answered, not that the node was read. Callers
    // must check the status of each entry in results too.
    ASSERT_TRUE(unknown.hasValue());
    EXPECT_EQ(unknown.value().results[0].status, UA_STATUSCODE_BADNODEIDUNKNOWN);

    GetEndpointsRequest endpoints;
    // UA_String_fromChars allocates a copy, so the request owns its URL and does not point into
    // info.
    endpoints.endpointUrl = UA_String_fromChars(info->endpointUrl.c_str());
    Result<GetEndpointsResponse> eps = await(client, client.getEndpointsAsync(endpoints));
    ASSERT_TRUE(eps.hasValue());
    EXPECT_GE(eps.value().endpoints.size(), 11u);

    CallRequest call;
    call.methodsToCall = static_cast<UA_CallMethodRequest *>(UA_new(&UA_TYPES[UA_TYPES_CALLMETHODREQUEST]));
    call.methodsToCallSize = 1;
    NodeId object = nodeOf(*info, "Methods"), method = nodeOf(*info, "Methods.Add");
    UA_copy(&object, &call.methodsToCall[0].objectId, &UA_TYPES[UA_TYPES_NODEID]);
    UA_copy(&method, &call.methodsToCall[0].methodId, &UA_TYPES[UA_TYPES_NODEID]);
    std::vector<Variant> args{Variant(UA_Double(1.5)), Variant(UA_Double(2.25))};
    // The copy gives the request an array of its own. Pointing at args.data() would leave the same
    // memory with two owners, the vector and the request. The cast relies on Variant having the
    // layout of UA_Variant, and the size set next must equal args.size().
    call.methodsToCall[0].inputArguments = reinterpret_cast<UA_Variant *>(detail::copyArray(args.data(), args.size()));
    call.methodsToCall[0].inputArgumentsSize = 2;
    Result<CallResponse> called = await(client, client.callAsync(call));
    ASSERT_TRUE(called.hasValue());
    // 1.5 + 2.25 = 3.75. These values are exact in binary, so comparing doubles for equality works
    // here.
    EXPECT_EQ(reinterpret_cast<Variant *>(called.value().results[0].outputArguments)->scalar<UA_Double>(), 3.75);
}

// Shows how three call styles report the same missing connection: read returns a response with a
// Bad service result, readAsync returns a finished result holding an error, and readValue throws.
TEST_F(ClientInterop, RequestsOfADisconnectedClient) {
    Client client(info->endpointUrl.c_str(), quietConfig());
    ReadResponse sync = client.read(readOf(serverState));
    EXPECT_TRUE(sync.responseHeader.serviceResult.isBad());
    auto refused = client.readAsync(readOf(serverState));
    // Since the result is already finished, then() runs its continuation at once. That is why ran
    // is checked below without any iteration of the client.
    ASSERT_TRUE(refused.isReady());
    bool ran = false;
    refused.then([&](Result<ReadResponse> r) {
        ran = true;
        // A failing ASSERT in a lambda leaves just the lambda, not the test; here that is enough
        // to keep error() from being called on a value.
        ASSERT_TRUE(r.hasError());
        EXPECT_EQ(r.error().status(), UA_STATUSCODE_BADSERVERNOTCONNECTED);
        EXPECT_EQ(r.error().message(), "");
    });
    EXPECT_TRUE(ran);
    auto e = thrownBy([&] { (void)client.readValue(serverState); });
    EXPECT_TRUE(e.statusCode().isBad());
}

TEST_F(ClientInterop, CancelledRequestReportsCancellation) {
    Client client = connectedClient(*info);
    auto pending = client.readAsync(readOf(serverState));
    // The answer may win the race against the cancellation, so both outcomes are accepted. What
    // must hold is that they agree: true goes with an error, false with a normal response.
    bool cancelled = pending.cancel();
    Result<ReadResponse> r = await(client, std::move(pending));
    if (cancelled) {
        ASSERT_TRUE(r.hasError());
        EXPECT_EQ(r.error().status(), 0x802C0000u);
    } else {
        EXPECT_TRUE(r.hasValue());
    }
    // An id that belongs to no pending request gives false, not an exception.
    EXPECT_FALSE(client.cancelAsyncRequest(999999));
}

TEST_F(ClientInterop, ServerKilledMidRequest) {
    // A server of its own, because killing the shared one would break the other tests.
    PrivateServer server;
    const ServerInfo &own = server.start();
    Client client = connectedClient(own);
    auto pending = client.readAsync(readOf(serverState));
    server.kill();
    Result<ReadResponse> r = await(client, std::move(pending));
    // Either answered before the kill or ended by the stack with a Bad service result.
    if (r.hasValue() && r.value().responseHeader.serviceResult.isBad())
        SUCCEED();
    else
        ASSERT_TRUE(r.hasValue()) << StatusCodeException(r.error()).what();
    auto e = thrownBy([&] {
        // Up to 200 rounds of 10 ms, about 2 s, for the client to notice the loss. The first
        // runIterate that fails throws and so ends the loop.
        for (int i = 0; i < 200; ++i) client.runIterate(10);
    });
    EXPECT_TRUE(e.statusCode().isBad());
    EXPECT_EQ(e.message(), "runIterate failed");
    auto read = client.tryReadDataValue(serverState, UA_TIMESTAMPSTORETURN_NEITHER);
    ASSERT_TRUE(read.hasError());
    EXPECT_EQ(read.error().operation(), "Read");
    EXPECT_EQ(read.error().message(), "Read service failed");
    // The error detail names the node that was being read, so a log entry can be traced back to
    // its request.
    EXPECT_EQ(read.error().detail(), serverState.toString().toStdString());
}

// ---- Utilities ----

TEST_F(ClientInterop, NamespaceArrayAndOperationLimits) {
    Client client = connectedClient(*info);
    array<String> namespaces = client.namespaceArray();
    // An ASSERT and not an EXPECT, because the next line uses this index to access the array.
    ASSERT_GT(namespaces.size(), static_cast<std::size_t>(info->namespaceIndex));
    EXPECT_EQ(namespaces[info->namespaceIndex].toStdString(), info->namespaceUri);
    Result<array<String>> async = await(client, client.readNamespaceArrayAsync());
    ASSERT_TRUE(async.hasValue());
    EXPECT_EQ(async.value().size(), namespaces.size());
    OperationLimits limits = client.operationLimits();
    Result<OperationLimits> asyncLimits = await(client, client.readOperationLimitsAsync());
    ASSERT_TRUE(asyncLimits.hasValue());
    EXPECT_EQ(asyncLimits.value().maxNodesPerRead, limits.maxNodesPerRead);

    String uri("urn:zenk:test:extra");
    // This lookup must come before the addNamespace below, since the URI would be found after
    // that.
    EXPECT_EQ(thrownBy([&] { (void)client.namespaceIndex(uri); }).message(), "namespaceIndex failed");
    Variant policy = client.connectionAttribute(QualifiedName(0, "securityPolicyUri"));
    EXPECT_EQ(policy.scalar<String>().toStdString(), std::string(policyPrefix) + "None");
    EXPECT_EQ(thrownBy([&] { (void)client.connectionAttribute(QualifiedName(0, "noSuchKey")); }).message(),
              "connectionAttribute failed");
    auto reverse = thrownBy([&] { client.startListeningForReverseConnect(array<String>(), 4841); });
    EXPECT_EQ(reverse.statusCode(), UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(reverse.message(), "startListeningForReverseConnect failed");
    UA_UInt16 index = client.addNamespace(uri);
    // Adding a URI that is already present returns its existing index and makes no second entry.
    EXPECT_EQ(client.addNamespace(uri), index);
    EXPECT_EQ(client.namespaceUri(index), uri);
    // The new URI was appended at the end, so index + 1 is the first index without an entry.
    EXPECT_EQ(thrownBy([&] { (void)client.namespaceUri(index + 1); }).statusCode(), UA_STATUSCODE_BADNOTFOUND);
}

TEST_F(ClientInterop, TimedAndRepeatedCallbacks) {
    Client client = connectedClient(*info);
    EXPECT_EQ(thrownBy([&] { (void)client.addTimedCallback(nullptr, DateTime::now()); }).message(),
              "addTimedCallback callback is null");
    int timed = 0, repeated = 0;
    UA_UInt64 id = client.addTimedCallback([&] { ++timed; }, DateTime::now());
    UA_UInt64 rid = client.addRepeatedCallback(
        [&] {
            // Counted before the throw. Reaching 3 therefore proves that an exception from one run
            // does not stop the later ones.
            ++repeated;
            throw std::runtime_error("dropped");
        },
        5);
    // The condition asks for exactly one timed run, so a timed callback that repeated before the
    // third repeated run would make the wait fail.
    ASSERT_TRUE(iterateUntil(client, [&] { return timed == 1 && repeated >= 3; }));
    client.removeCallback(id); // already fired: harmless
    client.removeCallback(rid);
    EXPECT_EQ(timed, 1);
}

TEST_F(ClientInterop, ChildIterationTurnsAThrowingCallbackIntoAnError) {
    Client client = connectedClient(*info);
    int calls = 0;
    client.forEachChildNodeCall(nodeOf(*info, "Methods"), [&](NodeId, bool, NodeId) {
        ++calls;
        return StatusCode(0);
    });
    EXPECT_GT(calls, 0);
    // Before: the exception crossed the stack's C callback (std::terminate). Now it is the member's error.
    auto e = thrownBy([&] {
        // The return type is spelled out because a body that only throws would be deduced as void,
        // which does not fit the visitor's signature.
        client.forEachChildNodeCall(nodeOf(*info, "Methods"), [&](NodeId, bool, NodeId) -> StatusCode {
            throw std::runtime_error("visitor failed");
        });
    });
    EXPECT_EQ(e.statusCode(), 0x80010000u);
    // An exception from the visitor supplies the message through its what() text. A Bad status
    // returned by the visitor, as in the last part of this test, keeps its own code and gets the
    // general "failed" message.
    EXPECT_EQ(e.message(), "visitor failed");
    EXPECT_EQ(e.operation(), "ForEachChildNodeCall");
    auto bad = thrownBy([&] {
        client.forEachChildNodeCall(nodeOf(*info, "Methods"),
                                    [&](NodeId, bool, NodeId) { return StatusCode(UA_STATUSCODE_BADNOTFOUND); });
    });
    EXPECT_EQ(bad.statusCode(), UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(bad.message(), "forEachChildNodeCall failed");
}

// ---- Lifecycle edge cases ----

TEST_F(ClientInterop, ResetKeepsTheEndpointAndCallbacksStayPerClient) {
    // Declared before the clients because the callbacks refer to these counters and may run while
    // the clients are destroyed.
    int firstCalls = 0, secondCalls = 0;
    ClientConfig a = quietConfig(), b = quietConfig();
    a.setStateCallback([&](SecureChannelState, SessionState, StatusCode) { ++firstCalls; });
    b.setStateCallback([&](SecureChannelState, SessionState, StatusCode) { ++secondCalls; });
    Client first(info->endpointUrl.c_str(), std::move(a));
    Client second(info->endpointUrl.c_str(), std::move(b));
    first.connect();
    EXPECT_GT(firstCalls, 0);
    EXPECT_EQ(secondCalls, 0);
    // Resets a client that is connected. The config is replaced, callback included, but the URL is
    // carried over, so the plain connect() below still knows where to go.
    first.resetWithConfig(quietConfig()); // no endpoint URL of its own: the previous one stays
    EXPECT_EQ(first.config().endpointUrl().toStdString(), info->endpointUrl);
    first.connect();
    EXPECT_EQ(first.readValue(serverState).scalar<UA_Int32>(), 0);
}

TEST_F(ClientInterop, ContinuationsDuringDestructionCannotStartWork) {
    std::string message;
    {
        Client client(info->endpointUrl.c_str(), quietConfig());
        Client *self = &client;
        // self is captured by value on purpose. Locals are destroyed in reverse order, so the
        // pointer variable is already gone when the client's destructor runs this continuation,
        // and a reference to it would dangle.
        client.connectAsync().then([&, self](Result<void>) {
            try {
                (void)self->readAsync(readOf(serverState));
            } catch (const StatusCodeException &e) {
                // The exception is caught inside the continuation and its text kept for the check
                // after the block. If the continuation did not run, or readAsync accepted the
                // work, message would stay empty and the test would fail.
                message = e.message();
            }
        });
    }
    EXPECT_EQ(message, "client is stopping and cannot accept asynchronous operations");
}

TEST_F(ClientInterop, SecretsStayOutOfLogLines) {
    struct Collector : LoggerBase {
        // Not owned: the logger moves into the config and then into the client, while the vector
        // stays with the test. It is declared before both, so it outlives them.
        std::vector<std::string> *lines;
        explicit Collector(std::vector<std::string> *l) : lines(l) {}
        // Takes lines of every level and category. The arguments must be formatted here because
        // the va_list is valid only during the call; at most 4095 characters of a line are kept.
        void log(UA_LogLevel, UA_LogCategory, const char *format, va_list args) override {
            char buf[4096];
            std::vsnprintf(buf, sizeof buf, format, args);
            lines->push_back(buf);
        }
    };
    std::vector<std::string> lines;
    const auto &user = info->users.at(0);
    ClientConfig config = secureConfig(*info, "Basic256Sha256", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);
    // Installed before the credentials are set and before the client exists, so that lines from
    // those steps are collected too.
    config.setLogger(detail::makeUaLogger(std::make_unique<Collector>(&lines)));
    UA_ClientConfig_setAuthenticationUsername(config.handle(), user.userName.c_str(), user.password.c_str());
    Client client(info->endpointUrl.c_str(), std::move(config));
    client.connect();
    NodeId token;
    ByteString nonce;
    // Fetched while the session is up, because the second login attempt and the disconnect below
    // may end it.
    client.sessionAuthenticationToken(token, nonce);
    std::string tokenText = token.toString().toStdString();
    // The first 40 Base64 characters stand for 30 bytes of the key. Searching for this prefix also
    // finds a line that contains only the beginning of the key.
    std::string keyText = clientIdentity().privateKey.toBase64().toStdString().substr(0, 40);
    (void)client.tryConnectUsername(user.userName.c_str(), "another-secret-4711");
    client.disconnect();
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find(user.password), std::string::npos) << line;
        EXPECT_EQ(line.find("another-secret-4711"), std::string::npos) << line;
        EXPECT_EQ(line.find(tokenText), std::string::npos) << line;
        EXPECT_EQ(line.find(keyText), std::string::npos) << line;
    }
}

// ---- A server that answers every service with GoodOverload ----

// Every service result is GoodOverload (Good severity, not 0): connecting, the synchronous reads and writes, the
// child iteration and the discovery calls take it as success, and a write the server refuses fails with the
// write's own status.
TEST(ZenkGoodSeverity, SynchronousCallsTakeGoodOverloadAsSuccess) {
    // Lives until the end of the test and is declared before the client, so the client is
    // destroyed while the server still runs.
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "good-overload-server.mjs",
                                               {"--port", std::to_string(zo::interop::freeLoopbackTcpPort())});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the GoodOverload server did not start";
    const std::string url = server.ready()["endpointUrl"].get<std::string>();
    const auto ns = static_cast<UA_UInt16>(server.ready()["namespaceIndex"].get<int>());
    const NodeId setpoint(ns, String("Setpoint"));
    const NodeId readOnly(ns, String("ReadOnly"));
    const NodeId methods(ns, String("Methods"));
    Client client(url.c_str(), quietConfig());
    auto connected = client.tryConnect();
    ASSERT_TRUE(connected.hasValue()) << StatusCodeException(connected.error()).what();

    // Typed reads through the stack's one-value read.
    EXPECT_EQ(client.readDisplayName(setpoint).text.toStdString(), "Setpoint");
    EXPECT_EQ(client.readBrowseName(setpoint).name.toStdString(), "Setpoint");
    EXPECT_EQ(client.readNodeId(setpoint).toString().toStdString(), setpoint.toString().toStdString());
    EXPECT_EQ(client.readNodeClass(setpoint), NodeClass::Variable);
    // ReadOnly holds a Double on this server, whereas the node of that name on the shared fixture
    // is an Int32.
    EXPECT_EQ(client.readValue(readOnly).scalar<UA_Double>(), 7.0);
    // Attributes and values whose own status is a Good sub-status (GoodLocalOverride).
    const NodeId forced(ns, String("Forced"));
    EXPECT_EQ(client.readDisplayName(forced).text.toStdString(), "Forced");
    EXPECT_EQ(client.readValue(forced).scalar<UA_Double>(), 3.0);
    // readValue accepts a Good sub-status and drops it, while readDataValue must pass it on
    // unchanged.
    EXPECT_EQ(client.readDataValue(forced, UA_TIMESTAMPSTORETURN_NEITHER).status.code(), 0x00960000u);

    // Writes the server refuses (BadNotWritable under service result GoodOverload).
    constexpr UA_StatusCode badNotWritable = 0x803B0000;
    const Variant eight(UA_Double(8.0));
    // Turns the outcome of a throwing call into a plain status code, as tryStatus does for a
    // Result, so one table can hold both styles. Other exception types pass through and fail the
    // test.
    auto status = [](auto &&call) -> UA_StatusCode {
        try {
            call();
            return UA_STATUSCODE_GOOD;
        } catch (const StatusCodeException &e) {
            return e.statusCode().code();
        }
    };
    auto tryStatus = [](const Result<void> &r) {
        return r.hasValue() ? UA_STATUSCODE_GOOD : r.error().status().code();
    };
    const DataValue eightValue = [&] {
        DataValue dv;
        dv.value = eight;
        // Must be set by hand: the stack ignores the value of a UA_DataValue whose hasValue flag
        // is false.
        dv.hasValue = true;
        return dv;
    }();
    const UA_Double nine = 9.0;
    // The order of the entries matters. Indexes 0 to 4 write the Value attribute, and index 4
    // alone writes 9.0 instead of 8.0; indexes 5 and 6 write the description and the display name.
    // The loops and the read after the table depend on this.
    struct WriteCase {
        const char *name;
        std::function<UA_StatusCode(const NodeId &)> write;
    } const writes[] = {
        {"tryWriteValue", [&](const NodeId &n) { return tryStatus(client.tryWriteValue(n, eight)); }},
        {"writeValue", [&](const NodeId &n) { return status([&] { client.writeValue(n, eight); }); }},
        {"tryWrite",
         [&](const NodeId &n) {
             // The request owns its members, so node id and value are deep-copied. Plain
             // assignment would leave it sharing memory with n and eightValue.
             WriteValue wv;
             UA_NodeId_copy(&n, &wv.nodeId);
             wv.attributeId = UA_ATTRIBUTEID_VALUE;
             UA_DataValue_copy(eightValue.raw(), &wv.value);
             return tryStatus(client.tryWrite(wv));
         }},
        {"writeDataValue", [&](const NodeId &n) { return status([&] { client.writeDataValue(n, eightValue); }); }},
        {"writeValueScalar",
         [&](const NodeId &n) {
             return status([&] { client.writeValueScalar(n, &nine, &UA_TYPES[UA_TYPES_DOUBLE]); });
         }},
        {"typed generic write",
         [&](const NodeId &n) {
             return status([&] { client.writeDescription(n, LocalizedText(String(""), String("changed"))); });
         }},
        {"typed stack write",
         [&](const NodeId &n) {
             return status([&] { client.writeDisplayName(n, LocalizedText(String(""), String("changed"))); });
         }},
    };
    for (const WriteCase &w : writes) {
        SCOPED_TRACE(w.name);
        EXPECT_EQ(w.write(readOnly), badNotWritable);
    }
    // Writes the server accepts.
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(writes[i].name);
        EXPECT_EQ(writes[i].write(setpoint), UA_STATUSCODE_GOOD);
    }
    EXPECT_EQ(client.readValue(setpoint).scalar<UA_Double>(), 9.0); // the last write, writeValueScalar

    // Child iteration visits the object's method.
    std::vector<std::string> children;
    client.forEachChildNodeCall(methods, [&](NodeId child, bool inverse, NodeId) {
        // The iteration also reports references that point back, such as the one to the parent;
        // those are left out so that the list holds only children.
        if (!inverse) children.push_back(child.toString().toStdString());
        return StatusCode();
    });
    EXPECT_NE(
        std::find(children.begin(), children.end(), NodeId(ns, String("Methods.Double")).toString().toStdString()),
        children.end());

    // The stack's discovery calls hand over their lists.
    size_t endpointCount = 0;
    UA_EndpointDescription *endpoints = nullptr;
    // isGood tests the severity, so GoodOverload passes; a comparison with UA_STATUSCODE_GOOD
    // would reject it.
    EXPECT_TRUE(UA_StatusCode_isGood(UA_Client_getEndpoints(client.handle(), url.c_str(), &endpointCount, &endpoints)));
    EXPECT_GT(endpointCount, 0u);
    // The stack allocates the list and the caller must free it, with the count and type it was
    // returned with.
    UA_Array_delete(endpoints, endpointCount, &UA_TYPES[UA_TYPES_ENDPOINTDESCRIPTION]);
    // The null and zero filter arguments below ask for servers of any URI and locale. The list is
    // the caller's to free, like the endpoints.
    size_t serverCount = 0;
    UA_ApplicationDescription *servers = nullptr;
    EXPECT_TRUE(UA_StatusCode_isGood(
        UA_Client_findServers(client.handle(), url.c_str(), 0, nullptr, 0, nullptr, &serverCount, &servers)));
    EXPECT_GT(serverCount, 0u);
    UA_Array_delete(servers, serverCount, &UA_TYPES[UA_TYPES_APPLICATIONDESCRIPTION]);
    client.disconnect();
}
