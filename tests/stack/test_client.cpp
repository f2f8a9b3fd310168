// The client without a server: configuration, callbacks, namespaces, refusals.
#include <gtest/gtest.h>

#include <ua/client.h>
#include <ua/encoding_binary.h>

#include "channel/SecureChannel.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>
#include <csignal>
#include <thread>
#include <cstring>
#include <string>

namespace {

// The caller owns the returned client and must release it with UA_Client_delete. The config is a
// local that is gone after the return and is not cleared here.
UA_Client *quietClient(bool noReconnect = false) {
    UA_ClientConfig cfg;
    // UA_ClientConfig_setDefault keeps members that are already set, so stack garbage would be
    // taken for an existing event loop or logger.
    std::memset(&cfg, 0, sizeof cfg);
    EXPECT_EQ(UA_ClientConfig_setDefault(&cfg), UA_STATUSCODE_GOOD);
    // The stdout logger reads its context pointer as the minimum level, an integer in disguise.
    // With FATAL there, the errors these tests provoke stay out of the output.
    cfg.logging->context = reinterpret_cast<void *>(static_cast<uintptr_t>(UA_LOGLEVEL_FATAL));
    cfg.noReconnect = noReconnect;
    return UA_Client_newWithConfig(&cfg);
}

TEST(ClientConfig, DefaultsAndClear) {
    UA_ClientConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    ASSERT_EQ(UA_ClientConfig_setDefault(&cfg), UA_STATUSCODE_GOOD);
    EXPECT_EQ(cfg.timeout, 5000u);
    EXPECT_EQ(cfg.securityPoliciesSize, 1u);
    EXPECT_EQ(cfg.authSecurityPoliciesSize, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cfg.securityPolicies[0].policyUri.data),
                          cfg.securityPolicies[0].policyUri.length),
              "http://opcfoundation.org/UA/SecurityPolicy#None");
    ASSERT_NE(cfg.eventLoop, nullptr);
    ASSERT_NE(cfg.logging, nullptr);
    EXPECT_EQ(cfg.localConnectionConfig.recvBufferSize, 65535u);
    EXPECT_EQ(cfg.outStandingPublishRequests, 10u);
    ASSERT_EQ(UA_ClientConfig_setAuthenticationUsername(&cfg, "user", "secret"), UA_STATUSCODE_GOOD);
    EXPECT_EQ(cfg.userIdentityToken.content.decoded.type, &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]);
    // Clearing must also reset the pointers, so that a second clear or a reuse of cfg doesn't
    // touch freed memory; the next two checks pin that down.
    UA_ClientConfig_clear(&cfg);
    EXPECT_EQ(cfg.eventLoop, nullptr);
    EXPECT_EQ(cfg.securityPolicies, nullptr);
}

TEST(Client, NamespacesCallbacksAndRefusals) {
    UA_Client *c = quietClient();
    ASSERT_NE(c, nullptr);
    // Namespace table
    UA_UInt16 idx = 99;
    UA_String uri = UA_STRING(const_cast<char *>("urn:test:ns"));
    EXPECT_EQ(UA_Client_getNamespaceIndex(c, uri, &idx), UA_STATUSCODE_BADNOTFOUND);
    ASSERT_EQ(UA_Client_addNamespace(c, uri, &idx), UA_STATUSCODE_GOOD);
    // Index 0 is taken by the OPC UA namespace, so the first URI added gets 1.
    EXPECT_EQ(idx, 1);
    // Adding a URI twice is not an error: the existing index comes back, and no entry 2 is made,
    // which the lookup of index 2 below relies on.
    ASSERT_EQ(UA_Client_addNamespace(c, uri, &idx), UA_STATUSCODE_GOOD);
    EXPECT_EQ(idx, 1);
    UA_String out;
    EXPECT_EQ(UA_Client_getNamespaceUri(c, 2, &out), UA_STATUSCODE_BADNOTFOUND);
    ASSERT_EQ(UA_Client_getNamespaceUri(c, 0, &out), UA_STATUSCODE_GOOD);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data), out.length), "http://opcfoundation.org/UA/");
    // The URI was handed out as a string owned by the caller.
    UA_String_clear(&out);

    // An idle client iterates without waiting and without error.
    EXPECT_EQ(UA_Client_run_iterate(c, 0), UA_STATUSCODE_GOOD);

    // Timed callback once, repeated callback until removed.
    struct Counts {
        // Both callbacks get a pointer to this local as their context, so it has to outlive their
        // registrations.
        int timed = 0, repeated = 0;
    } counts;
    UA_UInt64 timedId = 0, repId = 0;
    // The due time is absolute and in ticks of 100 ns: 20 * 10000 = 200000 ticks, or 20 ms from
    // now. The repeated callback below takes an interval in milliseconds instead.
    ASSERT_EQ(UA_Client_addTimedCallback(
                  c, [](UA_Client *, void *d) { static_cast<Counts *>(d)->timed++; }, &counts,
                  UA_DateTime_now() + 20 * 10000, &timedId),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_addRepeatedCallback(
                  c, [](UA_Client *, void *d) { static_cast<Counts *>(d)->repeated++; }, &counts, 10, &repId),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Client_addRepeatedCallback(c, nullptr, nullptr, 10, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    // The deadline only bounds a failing run. Normally the loop ends once the timed callback has
    // fired and the repeated one has run three times, after some 30 ms.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((counts.timed == 0 || counts.repeated < 3) && std::chrono::steady_clock::now() < end)
        UA_Client_run_iterate(c, 10);
    EXPECT_EQ(counts.timed, 1);
    EXPECT_GE(counts.repeated, 3);
    UA_Client_removeCallback(c, timedId); // already gone: harmless
    UA_Client_removeCallback(c, repId);
    // Five iterations of up to 10 ms each leave time for several periods of the 10 ms callback, so
    // one that was still registered would raise the count.
    const int after = counts.repeated;
    for (int i = 0; i < 5; ++i)
        UA_Client_run_iterate(c, 10);
    EXPECT_EQ(counts.repeated, after);

    // Service calls without a connection are answered with the reason.
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    UA_ReadResponse resp = UA_Client_Service_read(c, req);
    EXPECT_EQ(resp.responseHeader.serviceResult, UA_STATUSCODE_BADSERVERNOTCONNECTED);
    // A failed service call still returns a whole response by value, with the error in its header,
    // and the caller clears it as usual.
    UA_ReadResponse_clear(&resp);
    EXPECT_EQ(UA_Client_connect(c, "http://not-opc"), UA_STATUSCODE_BADTCPENDPOINTURLINVALID);
    EXPECT_EQ(UA_Client_startListeningForReverseConnect(c, nullptr, 0, 4841), UA_STATUSCODE_BADNOTSUPPORTED);
    UA_Client_delete(c);
}

// runUntilInterrupt returns when SIGINT arrives.
TEST(Client, RunsUntilInterrupted) {
    UA_Client *c = quietClient();
    std::thread raiser([] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set, nullptr); // the signal is taken by the client's loop only
        // The pause lets the main thread enter runUntilInterrupt first. A SIGINT that arrives
        // before a handler is in place would end the whole test process by default.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // kill addresses the process, so a thread that doesn't block SIGINT takes it. raise would
        // address this thread, where the signal is blocked and would stay pending.
        kill(getpid(), SIGINT);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UA_Client_runUntilInterrupt(c), UA_STATUSCODE_GOOD);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    UA_Client_delete(c);
}

// A server channel on the client's own loop that answers every request with a body of the test's
// choosing: what the client receives must never do more than fail the request.
struct FakeServer {
    // Borrowed from the client's config, like the connection manager found in it. The destructor
    // uses the manager, so this object has to go before the client does.
    UA_EventLoop *el;
    UA_ConnectionManager *cm = nullptr;
    // config.policies points at this member and the listener callback holds this, so a FakeServer
    // must not be copied or moved once constructed.
    UA_SecurityPolicy none;
    ua::SecureChannelConfig config;
    // Stays 0 until the loop reports the listening socket, so users iterate the client until it
    // changes.
    UA_UInt16 port = 0;
    uintptr_t listener = 0;
    std::vector<std::unique_ptr<ua::SecureChannel>> channels;
    // Called afresh for each request, so assigning another function changes the next answer on a
    // channel that is already open. It must be set before the first request: calling an empty
    // std::function throws.
    std::function<std::vector<UA_Byte>()> reply;

    explicit FakeServer(UA_EventLoop *loop) : el(loop) {
        UA_SecurityPolicy_None(&none, UA_BYTESTRING_NULL, nullptr);
        config.policies = &none;
        config.policiesSize = 1;
        static const UA_String tcp = UA_STRING_STATIC("tcp");
        // The source type is checked before the cast, since only connection managers have a
        // protocol member to compare.
        for (UA_EventSource *es = el->eventSources; es; es = es->next)
            if (es->eventSourceType == UA_EVENTSOURCETYPE_CONNECTIONMANAGER &&
                UA_String_equal(&reinterpret_cast<UA_ConnectionManager *>(es)->protocol, &tcp))
                cm = reinterpret_cast<UA_ConnectionManager *>(es);
        UA_KeyValueMap params = UA_KEYVALUEMAP_NULL;
        // Port 0 lets the system pick a free port, so runs don't collide. The number chosen comes
        // back through the callback.
        UA_UInt16 any = 0;
        UA_Boolean listen = true;
        UA_String host = UA_STRING(const_cast<char *>("127.0.0.1"));
        UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("port")), &any, &UA_TYPES[UA_TYPES_UINT16]);
        UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("listen")), &listen, &UA_TYPES[UA_TYPES_BOOLEAN]);
        UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("address")), &host, &UA_TYPES[UA_TYPES_STRING]);
        // this is passed both as application and as connection context. The callback tells by the
        // context whether a connection still belongs to the server itself or already to a channel.
        EXPECT_EQ(cm->openConnection(cm, &params, this, this, &FakeServer::callback), UA_STATUSCODE_GOOD);
        UA_KeyValueMap_clear(&params);
    }
    ~FakeServer() {
        // Channels go first: they were set up with a config that points at the policy, which is
        // cleared last.
        channels.clear();
        if (listener)
            cm->closeConnection(cm, listener);
        none.clear(&none);
    }
    static void callback(UA_ConnectionManager *cm, uintptr_t id, void *app, void **ctx, UA_ConnectionState state,
                         const UA_KeyValueMap *params, UA_ByteString msg) {
        auto *self = static_cast<FakeServer *>(app);
        // Once a channel is attached, the context slot holds what attach returned, and later
        // events of that connection go to the channel.
        if (*ctx != self) {
            ua::SecureChannel::connectionCallback(cm, id, app, ctx, state, params, msg);
            return;
        }
        const void *p = params ? UA_KeyValueMap_getScalar(params, UA_QUALIFIEDNAME(0, const_cast<char *>("listen-port")),
                                                         &UA_TYPES[UA_TYPES_UINT16])
                               : nullptr;
        // Only the listening socket reports a listen-port. An established connection without one
        // and without data is a newly accepted client. In other states self is compared but not
        // dereferenced.
        if (state == UA_CONNECTIONSTATE_ESTABLISHED && p) {
            self->port = *static_cast<const UA_UInt16 *>(p);
            self->listener = id;
        } else if (state == UA_CONNECTIONSTATE_ESTABLISHED && msg.length == 0) {
            auto ch = std::make_unique<ua::SecureChannel>(ua::ChannelRole::Server, self->el, self->config);
            // ch is moved into the vector below, which leaves it empty, while the channel keeps
            // its address. The raw pointer therefore remains usable in the handler and for attach.
            ua::SecureChannel *c = ch.get();
            // The request's content is ignored. Its id is passed back so that the client can match
            // the answer to its pending request.
            c->onMessage = [self, c](UA_UInt32 requestId, const UA_ByteString &) {
                std::vector<UA_Byte> body = self->reply();
                c->sendMessageBody(requestId, UA_ByteString{body.size(), body.data()});
            };
            self->channels.push_back(std::move(ch));
            *ctx = c->attach(cm, id);
        }
    }
};

// A message body on the wire is the NodeId of the type's binary encoding followed by the encoded
// structure; the receiver reads the id to learn which type follows. type must describe what msg
// points to.
std::vector<UA_Byte> encodeWithId(const void *msg, const UA_DataType *type) {
    // Given an empty byte string, UA_encodeBinary allocates the output, hence the two clears after
    // copying.
    UA_ByteString id = UA_BYTESTRING_NULL, body = UA_BYTESTRING_NULL;
    EXPECT_EQ(UA_encodeBinary(&type->binaryEncodingId, &UA_TYPES[UA_TYPES_NODEID], &id), UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_encodeBinary(msg, type, &body), UA_STATUSCODE_GOOD);
    std::vector<UA_Byte> out(id.data, id.data + id.length);
    out.insert(out.end(), body.data, body.data + body.length);
    UA_ByteString_clear(&id);
    UA_ByteString_clear(&body);
    return out;
}

// A response that does not decode fails its request; the channel, whose framing held, keeps serving.
TEST(Client, MalformedResponsesFailTheRequestNeverTheChannel) {
    UA_GetEndpointsResponse good;
    UA_GetEndpointsResponse_init(&good);
    UA_EndpointDescription eps[3];
    for (auto &e : eps) {
        UA_EndpointDescription_init(&e);
        e.endpointUrl = UA_STRING(const_cast<char *>("opc.tcp://somewhere:4840"));
    }
    // good borrows the stack array and string literals, so it is encoded but must not be cleared.
    good.endpoints = eps;
    good.endpointsSize = 3;
    const std::vector<UA_Byte> goodBody = encodeWithId(&good, &UA_TYPES[UA_TYPES_GETENDPOINTSRESPONSE]);
    UA_ReadResponse read;
    UA_ReadResponse_init(&read);
    UA_ServiceFault fault;
    UA_ServiceFault_init(&fault);
    fault.responseHeader.serviceResult = UA_STATUSCODE_BADNOTIMPLEMENTED;
    // The response header of an empty GetEndpointsResponse, then a claimed array of 2^31-1 endpoints.
    std::vector<UA_Byte> huge = encodeWithId(&good, &UA_TYPES[UA_TYPES_GETENDPOINTSRESPONSE]);
    {
        UA_GetEndpointsResponse empty;
        UA_GetEndpointsResponse_init(&empty);
        huge = encodeWithId(&empty, &UA_TYPES[UA_TYPES_GETENDPOINTSRESPONSE]);
        // The endpoints array is the last field, and an empty one is encoded as just its four-byte
        // length. Cutting those bytes leaves the type id and the response header.
        huge.resize(huge.size() - 4);
        // Lengths are little-endian Int32, so FF FF FF 7F reads as 0x7FFFFFFF = 2147483647, with
        // no element behind it.
        for (UA_Byte b : {0xFF, 0xFF, 0xFF, 0x7F})
            huge.push_back(b);
    }
    struct Case {
        const char *name;
        std::vector<UA_Byte> body;
        // The service result the request's callback should see: a decoding error for bodies that
        // can't be read as the response, the server's own code for a service fault.
        UA_StatusCode expect;
    } cases[] = {
        {"a response of another type", encodeWithId(&read, &UA_TYPES[UA_TYPES_READRESPONSE]), UA_STATUSCODE_BADDECODINGERROR},
        {"truncated", std::vector<UA_Byte>(goodBody.begin(), goodBody.begin() + goodBody.size() / 2),
         UA_STATUSCODE_BADDECODINGERROR},
        {"an array longer than the message", huge, UA_STATUSCODE_BADDECODINGERROR},
        {"garbage", std::vector<UA_Byte>(300, 0xEE), UA_STATUSCODE_BADDECODINGERROR},
        {"a service fault", encodeWithId(&fault, &UA_TYPES[UA_TYPES_SERVICEFAULT]), UA_STATUSCODE_BADNOTIMPLEMENTED},
        {"a good answer", goodBody, UA_STATUSCODE_GOOD},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        UA_Client *c = quietClient(true); // a closed channel stays closed
        UA_Client_run_iterate(c, 0); // starts the loop the fake server shares
        auto serverPtr = std::make_unique<FakeServer>(UA_Client_getConfig(c)->eventLoop);
        FakeServer &server = *serverPtr;
        for (int i = 0; i < 100 && server.port == 0; ++i)
            UA_Client_run_iterate(c, 10);
        ASSERT_NE(server.port, 0);
        server.reply = [&k] { return k.body; };
        const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(server.port);
        // This call drives the shared loop while it waits, so the fake server answers the
        // handshake without a second thread. GetEndpoints needs no session, so a channel is
        // enough.
        ASSERT_EQ(UA_Client_connectSecureChannel(c, url.c_str()), UA_STATUSCODE_GOOD);
        UA_GetEndpointsRequest req;
        UA_GetEndpointsRequest_init(&req);
        // One entry per callback invocation, so a request answered twice would show as an extra
        // element.
        std::vector<UA_StatusCode> answers;
        auto send = [&] {
            ASSERT_EQ(__UA_Client_AsyncService(
                          c, &req, &UA_TYPES[UA_TYPES_GETENDPOINTSREQUEST],
                          [](UA_Client *, void *ud, UA_UInt32, void *r) {
                              // The result is read as a GetEndpointsResponse in every case, even
                              // when the server sent a fault or another type.
                              static_cast<std::vector<UA_StatusCode> *>(ud)->push_back(
                                  static_cast<UA_GetEndpointsResponse *>(r)->responseHeader.serviceResult);
                          },
                          &UA_TYPES[UA_TYPES_GETENDPOINTSRESPONSE], &answers, nullptr),
                      UA_STATUSCODE_GOOD);
        };
        // Waits until count answers have arrived in total, then iterates 20 times more so that a
        // duplicate answer or a late close of the channel shows before the checks.
        auto settle = [&](size_t count) {
            for (int i = 0; i < 500 && answers.size() < count; ++i) UA_Client_run_iterate(c, 10);
            for (int i = 0; i < 20; ++i) UA_Client_run_iterate(c, 5);
        };
        send();
        settle(1);
        EXPECT_EQ(answers, std::vector<UA_StatusCode>{k.expect});
        UA_SecureChannelState cs;
        UA_Client_getState(c, &cs, nullptr, nullptr);
        EXPECT_EQ(cs, UA_SECURECHANNELSTATE_OPEN);
        // The next request on the same channel is answered as the server answers it.
        server.reply = [&goodBody] { return goodBody; };
        send();
        // answers is not reset between requests, so the second one is awaited as a total of 2.
        settle(2);
        EXPECT_EQ(answers, (std::vector<UA_StatusCode>{k.expect, UA_STATUSCODE_GOOD}));
        // An entry is added per accepted connection and stays until the server is destroyed, so
        // the size would also count a channel that had closed.
        EXPECT_EQ(server.channels.size(), 1u) << "no second channel was opened";
        UA_Client_disconnect(c);
        serverPtr.reset(); // before the client frees the loop it runs on
        UA_Client_delete(c);
    }
}

} // namespace
