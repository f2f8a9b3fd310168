// The secure channel: client and server channels over loopback TCP, with the None policy and with a
// test policy that signs, pads and encrypts (so the protection paths run without real cryptography).
#include <gtest/gtest.h>

#include "channel/SecureChannel.hpp"
#include "net_test_util.hpp"

#include <ua/securitypolicy.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using nettest::runUntil;

// ------------------------------------------------------------------------------------------------
// A test policy: "signatures" are keyed checksums, "encryption" is XOR; the asymmetric cipher
// turns 24-byte plain blocks into 32-byte blocks so that padding and expansion are exercised.

struct TestCtx {
    std::string remoteCert;
    std::string localSign, localEnc, remoteSign, remoteEnc;
};

const char *kTestUri = "http://opcfoundation.org/UA/SecurityPolicy#Test";

std::string str(const UA_ByteString *b) {
    return b && b->data ? std::string(reinterpret_cast<const char *>(b->data), b->length) : std::string();
}

void checksum(const std::string &key, const UA_ByteString *msg, UA_Byte *out, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (char c : key)
        h = (h ^ static_cast<UA_Byte>(c)) * 1099511628211ull;
    for (size_t i = 0; i < msg->length; ++i)
        h = (h ^ msg->data[i]) * 1099511628211ull;
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<UA_Byte>(h >> ((i % 8) * 8));
        if (i % 8 == 7)
            h = (h ^ i) * 1099511628211ull;
    }
}

const std::string &policyCert(const UA_SecurityPolicy *p) {
    return *static_cast<std::string *>(p->policyContext);
}

UA_StatusCode asymSign(const UA_SecurityPolicy *p, void *, const UA_ByteString *m, UA_ByteString *s) {
    checksum(policyCert(p), m, s->data, s->length);
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode asymVerify(const UA_SecurityPolicy *, void *ctx, const UA_ByteString *m, const UA_ByteString *s) {
    UA_Byte expect[16];
    checksum(static_cast<TestCtx *>(ctx)->remoteCert, m, expect, 16);
    return s->length == 16 && std::memcmp(expect, s->data, 16) == 0 ? UA_STATUSCODE_GOOD
                                                                     : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}
UA_StatusCode symSign(const UA_SecurityPolicy *, void *ctx, const UA_ByteString *m, UA_ByteString *s) {
    checksum(static_cast<TestCtx *>(ctx)->localSign, m, s->data, s->length);
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode symVerify(const UA_SecurityPolicy *, void *ctx, const UA_ByteString *m, const UA_ByteString *s) {
    UA_Byte expect[12];
    checksum(static_cast<TestCtx *>(ctx)->remoteSign, m, expect, 12);
    return s->length == 12 && std::memcmp(expect, s->data, 12) == 0 ? UA_STATUSCODE_GOOD
                                                                     : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}
size_t size16(const UA_SecurityPolicy *, const void *) { return 16; }
size_t size12(const UA_SecurityPolicy *, const void *) { return 12; }
size_t size24(const UA_SecurityPolicy *, const void *) { return 24; }
size_t size32(const UA_SecurityPolicy *, const void *) { return 32; }

UA_StatusCode asymEncrypt(const UA_SecurityPolicy *, void *, const UA_ByteString *plain, UA_ByteString *out) {
    if (plain->length % 24 != 0 || out->length != plain->length / 24 * 32)
        return UA_STATUSCODE_BADINTERNALERROR;
    for (size_t b = 0; b < plain->length / 24; ++b) {
        for (size_t i = 0; i < 24; ++i)
            out->data[b * 32 + i] = plain->data[b * 24 + i] ^ 0x5A;
        std::memset(out->data + b * 32 + 24, 0xEE, 8);
    }
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode asymDecrypt(const UA_SecurityPolicy *, void *, UA_ByteString *data) {
    if (data->length % 32 != 0)
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    const size_t blocks = data->length / 32;
    for (size_t b = 0; b < blocks; ++b) {
        for (size_t i = 24; i < 32; ++i)
            if (data->data[b * 32 + i] != 0xEE)
                return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
        for (size_t i = 0; i < 24; ++i)
            data->data[b * 24 + i] = data->data[b * 32 + i] ^ 0x5A;
    }
    data->length = blocks * 24;
    return UA_STATUSCODE_GOOD;
}
void xorWith(const std::string &key, UA_Byte *d, size_t n) {
    for (size_t i = 0; i < n; ++i)
        d[i] ^= static_cast<UA_Byte>(key[i % key.size()]);
}
UA_StatusCode symEncrypt(const UA_SecurityPolicy *, void *ctx, const UA_ByteString *plain, UA_ByteString *out) {
    if (plain->length % 16 != 0)
        return UA_STATUSCODE_BADINTERNALERROR;
    if (out->data != plain->data)
        std::memcpy(out->data, plain->data, plain->length);
    xorWith(static_cast<TestCtx *>(ctx)->localEnc, out->data, plain->length);
    out->length = plain->length;
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode symDecrypt(const UA_SecurityPolicy *, void *ctx, UA_ByteString *data) {
    if (data->length % 16 != 0)
        return UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    xorWith(static_cast<TestCtx *>(ctx)->remoteEnc, data->data, data->length);
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode thumbprint(const UA_SecurityPolicy *, const UA_ByteString *cert, UA_ByteString *tp) {
    std::memset(tp->data, 0, 20);
    std::memcpy(tp->data, cert->data, std::min<size_t>(cert->length, 20));
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode compareThumbprint(const UA_SecurityPolicy *p, const UA_ByteString *tp) {
    UA_Byte mine[20];
    UA_ByteString m{20, mine};
    thumbprint(p, &p->localCertificate, &m);
    return tp->length == 20 && std::memcmp(mine, tp->data, 20) == 0 ? UA_STATUSCODE_GOOD
                                                                     : UA_STATUSCODE_BADCERTIFICATEINVALID;
}
UA_StatusCode genKey(const UA_SecurityPolicy *, void *, const UA_ByteString *secret, const UA_ByteString *seed,
                     UA_ByteString *out) {
    for (size_t i = 0; i < out->length; ++i)
        out->data[i] = static_cast<UA_Byte>(secret->data[i % secret->length] * 3 + seed->data[(i * 7) % seed->length] + i);
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode genNonce(const UA_SecurityPolicy *, void *, UA_ByteString *out) {
    static UA_Byte counter = 1;
    for (size_t i = 0; i < out->length; ++i)
        out->data[i] = static_cast<UA_Byte>(counter + i * 13);
    counter += 17;
    return UA_STATUSCODE_GOOD;
}
UA_StatusCode newCtx(const UA_SecurityPolicy *, const UA_ByteString *remote, void **ctx) {
    auto *c = new TestCtx;
    c->remoteCert = str(remote);
    *ctx = c;
    return UA_STATUSCODE_GOOD;
}
void deleteCtx(const UA_SecurityPolicy *, void *ctx) { delete static_cast<TestCtx *>(ctx); }
UA_StatusCode setLS(void *c, const UA_ByteString *k) { static_cast<TestCtx *>(c)->localSign = str(k); return 0; }
UA_StatusCode setLE(void *c, const UA_ByteString *k) { static_cast<TestCtx *>(c)->localEnc = str(k); return 0; }
UA_StatusCode setRS(void *c, const UA_ByteString *k) { static_cast<TestCtx *>(c)->remoteSign = str(k); return 0; }
UA_StatusCode setRE(void *c, const UA_ByteString *k) { static_cast<TestCtx *>(c)->remoteEnc = str(k); return 0; }
UA_StatusCode setIv(void *, const UA_ByteString *) { return 0; }
UA_StatusCode compareCert(const void *c, const UA_ByteString *cert) {
    return static_cast<const TestCtx *>(c)->remoteCert == str(cert) ? UA_STATUSCODE_GOOD
                                                                      : UA_STATUSCODE_BADSECURITYCHECKSFAILED;
}
void clearPolicy(UA_SecurityPolicy *p) {
    delete static_cast<std::string *>(p->policyContext);
    UA_ByteString_clear(&p->localCertificate);
    UA_String_clear(&p->policyUri);
    std::memset(static_cast<void *>(p), 0, sizeof *p);
}

void makeTestPolicy(UA_SecurityPolicy *p, const std::string &cert) {
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    p->policyContext = new std::string(cert);
    p->policyUri = UA_String_fromChars(kTestUri);
    p->localCertificate = UA_String_fromChars(cert.c_str());
    auto &am = p->asymmetricModule;
    am.makeCertificateThumbprint = thumbprint;
    am.compareCertificateThumbprint = compareThumbprint;
    am.signatureAlgorithm = {UA_STRING_NULL, asymVerify, asymSign, size16, size16, size32, size32};
    am.encryptionAlgorithm = {UA_STRING_NULL, asymEncrypt, asymDecrypt, size32, size32, size32, size24};
    auto &sm = p->symmetricModule;
    sm.generateKey = genKey;
    sm.generateNonce = genNonce;
    sm.secureChannelNonceLength = 32;
    sm.signatureAlgorithm = {UA_STRING_NULL, symVerify, symSign, size12, size12, size24, size24};
    sm.encryptionAlgorithm = {UA_STRING_NULL, symEncrypt, symDecrypt, size16, size16, size16, size16};
    p->certificateSigningAlgorithm = am.signatureAlgorithm;
    p->channelModule = {newCtx, deleteCtx, setLE, setLS, setIv, setRE, setRS, setIv, compareCert};
    p->clear = clearPolicy;
}

UA_StatusCode trustOnlyClient(UA_CertificateGroup *, const UA_ByteString *cert) {
    return str(cert) == "CLIENT-CERTIFICATE" ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCERTIFICATEUNTRUSTED;
}
UA_StatusCode trustOnlyServer(UA_CertificateGroup *, const UA_ByteString *cert) {
    return str(cert) == "SERVER-CERTIFICATE" ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCERTIFICATEUNTRUSTED;
}

// ------------------------------------------------------------------------------------------------

struct Loop {
    UA_EventLoop *el;
    UA_ConnectionManager *cm;
    Loop() {
        el = UA_EventLoop_new_POSIX(nullptr);
        cm = UA_ConnectionManager_new_POSIX_TCP(UA_STRING(const_cast<char *>("tcp")));
        el->registerEventSource(el, &cm->eventSource);
        el->start(el);
    }
    ~Loop() {
        el->stop(el);
        while (el->state != UA_EVENTLOOPSTATE_STOPPED)
            el->run(el, 50);
        el->free(el);
    }
};

// A listening server: every accepted connection gets a server-role channel. Read requests are
// answered with one result per node, carrying the node's numeric id as an Int32 value.
struct TestServer {
    UA_EventLoop *el;
    UA_ConnectionManager *cm;
    ua::SecureChannelConfig config;
    UA_UInt16 port = 0;
    uintptr_t listenerId = 0;
    std::vector<std::unique_ptr<ua::SecureChannel>> channels;
    std::vector<UA_StatusCode> closeStatus;
    int requests = 0;

    TestServer(Loop &loop, ua::SecureChannelConfig cfg) : el(loop.el), cm(loop.cm), config(std::move(cfg)) {
        nettest::Params params;
        params.u16("port", 0).str("address", "127.0.0.1").flag("listen", true);
        EXPECT_EQ(cm->openConnection(cm, params.get(), this, this, &TestServer::callback), UA_STATUSCODE_GOOD);
        EXPECT_TRUE(runUntil(el, [&] { return port != 0; }));
    }
    ~TestServer() {
        if (listenerId)
            cm->closeConnection(cm, listenerId);
        for (auto &c : channels)
            if (c->state() != UA_SECURECHANNELSTATE_CLOSED)
                c->close();
        runUntil(el, [&] {
            for (auto &c : channels)
                if (c->state() != UA_SECURECHANNELSTATE_CLOSED)
                    return false;
            return true;
        }, 5);
    }

    static void callback(UA_ConnectionManager *cm, uintptr_t id, void *application, void **ctx, UA_ConnectionState state,
                         const UA_KeyValueMap *params, UA_ByteString msg) {
        auto *self = static_cast<TestServer *>(application);
        if (*ctx == self) {
            if (state == UA_CONNECTIONSTATE_ESTABLISHED && params &&
                UA_KeyValueMap_getScalar(params, nettest::key("listen-port"), &UA_TYPES[UA_TYPES_UINT16])) {
                self->port = *static_cast<const UA_UInt16 *>(
                    UA_KeyValueMap_getScalar(params, nettest::key("listen-port"), &UA_TYPES[UA_TYPES_UINT16]));
                self->listenerId = id;
                return;
            }
            if (state == UA_CONNECTIONSTATE_ESTABLISHED && msg.length == 0) {
                auto ch = std::make_unique<ua::SecureChannel>(ua::ChannelRole::Server, self->el, self->config);
                ua::SecureChannel *c = ch.get();
                c->onMessage = [self, c](UA_UInt32 requestId, const UA_ByteString &body) { self->answer(*c, requestId, body); };
                c->onClosed = [self, c] { self->closeStatus.push_back(c->closeStatus()); };
                self->channels.push_back(std::move(ch));
                *ctx = c->attach(cm, id);
            }
            return;
        }
        ua::SecureChannel::connectionCallback(cm, id, application, ctx, state, params, msg);
    }

    void answer(ua::SecureChannel &c, UA_UInt32 requestId, const UA_ByteString &body) {
        size_t offset = 0;
        UA_NodeId typeId;
        ASSERT_EQ(UA_decodeBinaryInternal(&body, &offset, &typeId, &UA_TYPES[UA_TYPES_NODEID], nullptr), UA_STATUSCODE_GOOD);
        ASSERT_TRUE(UA_NodeId_equal(&typeId, &UA_TYPES[UA_TYPES_READREQUEST].binaryEncodingId));
        UA_ReadRequest req;
        UA_ByteString rest{body.length - offset, body.data + offset};
        ASSERT_EQ(UA_decodeBinary(&rest, &req, &UA_TYPES[UA_TYPES_READREQUEST], nullptr), UA_STATUSCODE_GOOD);
        requests++;
        UA_ReadResponse resp;
        UA_ReadResponse_init(&resp);
        resp.responseHeader.requestHandle = req.requestHeader.requestHandle;
        resp.results = static_cast<UA_DataValue *>(UA_Array_new(req.nodesToReadSize, &UA_TYPES[UA_TYPES_DATAVALUE]));
        resp.resultsSize = req.nodesToReadSize;
        for (size_t i = 0; i < req.nodesToReadSize; ++i) {
            UA_Int32 v = static_cast<UA_Int32>(req.nodesToRead[i].nodeId.identifier.numeric);
            UA_Variant_setScalarCopy(&resp.results[i].value, &v, &UA_TYPES[UA_TYPES_INT32]);
            resp.results[i].hasValue = true;
        }
        lastSendStatus = c.sendMessage(requestId, &resp, &UA_TYPES[UA_TYPES_READRESPONSE]);
        UA_ReadResponse_clear(&resp);
        UA_ReadRequest_clear(&req);
    }
    UA_StatusCode lastSendStatus = UA_STATUSCODE_GOOD;
};

// A client channel with its received responses.
struct TestClient {
    std::unique_ptr<ua::SecureChannel> ch;
    std::vector<UA_ReadResponse> responses;
    std::vector<std::pair<UA_UInt32, UA_StatusCode>> aborts;
    std::vector<UA_SecureChannelState> states;
    bool closed = false;
    int renewals = 0;

    TestClient(UA_EventLoop *el, ua::SecureChannelConfig cfg) {
        ch = std::make_unique<ua::SecureChannel>(ua::ChannelRole::Client, el, std::move(cfg));
        ch->onMessage = [this](UA_UInt32, const UA_ByteString &body) {
            size_t offset = 0;
            UA_NodeId typeId;
            ASSERT_EQ(UA_decodeBinaryInternal(&body, &offset, &typeId, &UA_TYPES[UA_TYPES_NODEID], nullptr),
                      UA_STATUSCODE_GOOD);
            UA_ReadResponse r;
            UA_ByteString rest{body.length - offset, body.data + offset};
            ASSERT_EQ(UA_decodeBinary(&rest, &r, &UA_TYPES[UA_TYPES_READRESPONSE], nullptr), UA_STATUSCODE_GOOD);
            responses.push_back(r);
        };
        ch->onAbort = [this](UA_UInt32 id, UA_StatusCode s) { aborts.emplace_back(id, s); };
        ch->onStateChange = [this](UA_SecureChannelState s, UA_StatusCode) { states.push_back(s); };
        ch->onClosed = [this] { closed = true; };
        ch->onTokenRenewed = [this] { renewals++; };
    }
    ~TestClient() {
        for (auto &r : responses)
            UA_ReadResponse_clear(&r);
    }
    UA_StatusCode read(size_t nodes, UA_UInt32 handle = 1) {
        UA_ReadRequest req;
        UA_ReadRequest_init(&req);
        req.requestHeader.requestHandle = handle;
        req.nodesToRead = static_cast<UA_ReadValueId *>(UA_Array_new(nodes, &UA_TYPES[UA_TYPES_READVALUEID]));
        req.nodesToReadSize = nodes;
        for (size_t i = 0; i < nodes; ++i) {
            req.nodesToRead[i].nodeId = UA_NODEID_NUMERIC(1, static_cast<UA_UInt32>(i + 1));
            req.nodesToRead[i].attributeId = UA_ATTRIBUTEID_VALUE;
        }
        UA_StatusCode res = ch->sendMessage(ch->nextRequestId(), &req, &UA_TYPES[UA_TYPES_READREQUEST]);
        UA_ReadRequest_clear(&req);
        return res;
    }
};

void expectResponse(const UA_ReadResponse &r, size_t nodes) {
    ASSERT_EQ(r.resultsSize, nodes);
    for (size_t i = 0; i < nodes; ++i) {
        ASSERT_TRUE(UA_Variant_hasScalarType(&r.results[i].value, &UA_TYPES[UA_TYPES_INT32]));
        ASSERT_EQ(*static_cast<UA_Int32 *>(r.results[i].value.data), static_cast<UA_Int32>(i + 1));
    }
}

class ChannelTest : public ::testing::TestWithParam<bool> {
protected:
    // The parameter selects the protecting test policy (true) or None (false).
    void SetUp() override {
        UA_SecurityPolicy_None(&serverPolicies[0], UA_BYTESTRING_NULL, nullptr);
        makeTestPolicy(&serverPolicies[1], "SERVER-CERTIFICATE");
        makeTestPolicy(&clientPolicy, "CLIENT-CERTIFICATE");
        UA_SecurityPolicy_None(&clientNone, UA_BYTESTRING_NULL, nullptr);
        group.verifyCertificate = trustOnlyClient;
        clientGroup.verifyCertificate = trustOnlyServer;
        serverConfig.policies = serverPolicies;
        serverConfig.policiesSize = 2;
        serverConfig.certificateVerification = &group;
        serverConfig.limits.recvBufferSize = 8192;
        serverConfig.limits.sendBufferSize = 8192;
    }
    void TearDown() override {
        for (auto &p : serverPolicies)
            p.clear(&p);
        clientPolicy.clear(&clientPolicy);
        clientNone.clear(&clientNone);
    }
    ua::SecureChannelConfig clientConfig(UA_MessageSecurityMode mode) {
        ua::SecureChannelConfig c;
        if (GetParam()) {
            c.policy = &clientPolicy;
            c.securityMode = mode;
            c.remoteCertificate = UA_STRING(const_cast<char *>("SERVER-CERTIFICATE"));
            c.certificateVerification = &clientGroup;
        } else {
            c.policy = &clientNone;
        }
        return c;
    }
    std::string url(const TestServer &s) { return "opc.tcp://127.0.0.1:" + std::to_string(s.port) + "/test"; }

    Loop loop;
    UA_SecurityPolicy serverPolicies[2];
    UA_SecurityPolicy clientPolicy, clientNone;
    UA_CertificateGroup group{};
    UA_CertificateGroup clientGroup{};
    ua::SecureChannelConfig serverConfig;
};

TEST_P(ChannelTest, OpensExchangesChunkedMessagesAndCloses) {
    TestServer server(loop, serverConfig);
    for (auto mode : {UA_MESSAGESECURITYMODE_SIGN, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT}) {
        TestClient client(loop.el, clientConfig(mode));
        ASSERT_EQ(client.ch->connectTcp(url(server)), UA_STATUSCODE_GOOD);
        ASSERT_TRUE(runUntil(loop.el, [&] { return client.ch->state() == UA_SECURECHANNELSTATE_OPEN || client.closed; }));
        ASSERT_EQ(client.ch->state(), UA_SECURECHANNELSTATE_OPEN);
        EXPECT_NE(client.ch->securityToken().channelId, 0u);
        EXPECT_EQ(client.ch->negotiated().sendBufferSize, 8192u);

        // 1 node (one chunk) and 3000 nodes (many chunks both ways)
        for (size_t nodes : {size_t(1), size_t(3000)}) {
            const size_t before = client.responses.size();
            ASSERT_EQ(client.read(nodes), UA_STATUSCODE_GOOD);
            ASSERT_TRUE(runUntil(loop.el, [&] { return client.responses.size() > before || client.closed; }));
            ASSERT_FALSE(client.closed);
            expectResponse(client.responses.back(), nodes);
        }
        client.ch->close();
        ASSERT_TRUE(runUntil(loop.el, [&] { return client.closed; }));
        EXPECT_EQ(client.ch->closeStatus(), UA_STATUSCODE_GOOD);
        EXPECT_EQ(client.states.front(), UA_SECURECHANNELSTATE_CONNECTING);
        EXPECT_EQ(client.states.back(), UA_SECURECHANNELSTATE_CLOSED);
        if (!GetParam())
            break;
    }
    // The server saw the CLO and closed its side without an error.
    ASSERT_TRUE(runUntil(loop.el, [&] { return !server.closeStatus.empty(); }));
    EXPECT_EQ(server.closeStatus.front(), UA_STATUSCODE_GOOD);
}

TEST_P(ChannelTest, RenewsTheTokenBeforeItExpires) {
    serverConfig.minTokenLifetime = 100;
    TestServer server(loop, serverConfig);
    auto cfg = clientConfig(UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);
    cfg.requestedLifetime = 400;
    TestClient client(loop.el, cfg);
    ASSERT_EQ(client.ch->connectTcp(url(server)), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(loop.el, [&] { return client.renewals >= 4 || client.closed; }));
    ASSERT_FALSE(client.closed);
    EXPECT_GE(client.ch->securityToken().tokenId, 4u);
    ASSERT_EQ(client.read(10), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(loop.el, [&] { return !client.responses.empty() || client.closed; }));
    ASSERT_FALSE(client.closed);
    expectResponse(client.responses.back(), 10);
}

TEST_P(ChannelTest, LimitsOfThePeerAreKept) {
    serverConfig.limits.localMaxMessageSize = 20000;
    TestServer server(loop, serverConfig);
    auto cfg = clientConfig(UA_MESSAGESECURITYMODE_SIGN);
    cfg.limits.localMaxMessageSize = 3000; // the server's answer to 600 nodes is larger
    TestClient client(loop.el, cfg);
    ASSERT_EQ(client.ch->connectTcp(url(server)), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(loop.el, [&] { return client.ch->state() == UA_SECURECHANNELSTATE_OPEN || client.closed; }));
    EXPECT_EQ(client.read(3000), UA_STATUSCODE_BADREQUESTTOOLARGE); // over the server's 20000 bytes
    ASSERT_EQ(client.read(600), UA_STATUSCODE_GOOD);                 // fits the request, not the answer
    ASSERT_TRUE(runUntil(loop.el, [&] { return server.requests == 1; }));
    EXPECT_EQ(server.lastSendStatus, UA_STATUSCODE_BADRESPONSETOOLARGE);
    // The channel stays usable.
    ASSERT_EQ(client.read(5), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(loop.el, [&] { return !client.responses.empty() || client.closed; }));
    expectResponse(client.responses.back(), 5);
}

INSTANTIATE_TEST_SUITE_P(Policies, ChannelTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? std::string("Protected") : std::string("None"); });

TEST(SecureChannelServer, RefusesUntrustedCertificatesAndUnknownPolicies) {
    Loop loop;
    UA_SecurityPolicy serverPolicy, clientPolicy, clientNone;
    makeTestPolicy(&serverPolicy, "SERVER-CERTIFICATE");
    makeTestPolicy(&clientPolicy, "OTHER-CERTIFICATE");
    UA_SecurityPolicy_None(&clientNone, UA_BYTESTRING_NULL, nullptr);
    UA_CertificateGroup group{};
    group.verifyCertificate = trustOnlyClient;
    UA_CertificateGroup clientGroup{};
    clientGroup.verifyCertificate = trustOnlyServer;
    ua::SecureChannelConfig sc;
    sc.policies = &serverPolicy;
    sc.policiesSize = 1;
    sc.certificateVerification = &group;
    {
        TestServer server(loop, sc);
        struct Case {
            UA_SecurityPolicy *policy;
            UA_MessageSecurityMode mode;
            UA_StatusCode expect;
        } cases[] = {{&clientPolicy, UA_MESSAGESECURITYMODE_SIGN, UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
                     {&clientNone, UA_MESSAGESECURITYMODE_NONE, UA_STATUSCODE_BADSECURITYPOLICYREJECTED}};
        for (const Case &c : cases) {
            ua::SecureChannelConfig cc;
            cc.policy = c.policy;
            cc.securityMode = c.mode;
            cc.remoteCertificate = UA_STRING(const_cast<char *>("SERVER-CERTIFICATE"));
            cc.certificateVerification = &clientGroup;
            TestClient client(loop.el, cc);
            ASSERT_EQ(client.ch->connectTcp("opc.tcp://127.0.0.1:" + std::to_string(server.port)), UA_STATUSCODE_GOOD);
            ASSERT_TRUE(runUntil(loop.el, [&] { return client.closed; }));
            EXPECT_EQ(client.ch->closeStatus(), c.expect);
        }
    }
    serverPolicy.clear(&serverPolicy);
    clientPolicy.clear(&clientPolicy);
    clientNone.clear(&clientNone);
}

// Malformed and oversized input from a raw socket closes the server channel with a status.
TEST(SecureChannelServer, ClosesOnMalformedInput) {
    Loop loop;
    UA_SecurityPolicy none;
    UA_SecurityPolicy_None(&none, UA_BYTESTRING_NULL, nullptr);
    ua::SecureChannelConfig sc;
    sc.policies = &none;
    sc.policiesSize = 1;
    sc.limits.recvBufferSize = 8192;
    auto u32 = [](UA_UInt32 v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    const std::string hello = "HELF" + u32(32 + 8) + u32(0) + u32(65536) + u32(65536) + u32(0) + u32(0) + u32(8) + "opc.tcp:";
    struct Case {
        const char *name;
        std::string bytes;
        UA_StatusCode expect;
    } cases[] = {
        {"oversized chunk", "HELF" + u32(0xFFFFFFF0u), UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
        {"size below header", "HELF" + u32(3), UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
        {"unknown type", "XYZF" + u32(8), UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
        {"message before hello", "MSGF" + u32(24) + std::string(16, '\0'), UA_STATUSCODE_BADTCPMESSAGETYPEINVALID},
        {"url longer than the hello", "HELF" + u32(32) + u32(0) + u32(65536) + u32(65536) + u32(0) + u32(0) + u32(100000),
         UA_STATUSCODE_BADTCPENDPOINTURLINVALID},
        {"tiny buffers", "HELF" + u32(32) + u32(0) + u32(100) + u32(100) + u32(0) + u32(0) + u32(0xFFFFFFFF),
         UA_STATUSCODE_BADTCPINTERNALERROR},
        {"opn with a broken header", hello + "OPNF" + u32(16) + u32(0) + u32(0x7FFFFFFF), UA_STATUSCODE_BADDECODINGERROR},
        {"chunk over the negotiated buffer", hello + "OPNF" + u32(9000) + std::string(8992, 'x'),
         UA_STATUSCODE_BADTCPMESSAGETOOLARGE},
    };
    TestServer server(loop, sc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.closeStatus.size();
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server.port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        ASSERT_TRUE(runUntil(loop.el, [&] { return server.closeStatus.size() > before; }));
        EXPECT_EQ(server.closeStatus.back(), c.expect);
        close(fd);
    }
    none.clear(&none);
}

TEST(EndpointUrl, Parses) {
    std::string host, path;
    UA_UInt16 port = 0;
    ASSERT_TRUE(ua::parseEndpointUrl("opc.tcp://localhost:4841/a/b", host, port, path));
    EXPECT_EQ(host, "localhost");
    EXPECT_EQ(port, 4841);
    EXPECT_EQ(path, "/a/b");
    ASSERT_TRUE(ua::parseEndpointUrl("opc.tcp://[::1]", host, port, path));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(port, 4840);
    for (const char *bad : {"http://x:1", "opc.tcp://", "opc.tcp://h:0", "opc.tcp://h:70000", "opc.tcp://h:1a", "opc.tcp://[::1"})
        EXPECT_FALSE(ua::parseEndpointUrl(bad, host, port, path)) << bad;
}

} // namespace
