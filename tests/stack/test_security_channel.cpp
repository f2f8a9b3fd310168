// Secure channels over loopback TCP with the real signing and encrypting policies: every policy in Sign and
// SignAndEncrypt, token renewal, certificates judged by memory stores on both sides, and 4096-bit keys
// (two padding size bytes).
#include <gtest/gtest.h>

#include "channel/SecureChannel.hpp"
#include "net_test_util.hpp"
#include "pki_test_util.hpp"

#include <ua/certificategroup.h>
#include <ua/securitypolicy.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using nettest::runUntil;
using ua::crypto::Bytes;

// A view without a copy: the bytes must outlive every use of the result, and the const_cast is
// there just to fit the C struct.
UA_ByteString bs(const Bytes& b) { return UA_ByteString{b.size(), const_cast<UA_Byte*>(b.data())}; }

struct Identity {
    Bytes certificate;
    Bytes key;
};

Identity makeIdentity(const char* cn, bool ec, int bits = 2048) {
    pki::Issued issued = pki::issue({.commonName = cn, .rsaBits = bits, .ec = ec});
    return {issued.der(), issued.keyPem()};
}

using Init = std::function<UA_StatusCode(UA_SecurityPolicy*, UA_ApplicationType, const Identity&)>;

// The policy's init function is a template argument, so the lambda captures nothing. It drops the
// application type, which these functions do not take, and so gives them all the common Init
// signature.
template <auto F>
Init rsa() {
    return [](UA_SecurityPolicy* p, UA_ApplicationType, const Identity& id) { return F(p, bs(id.certificate), bs(id.key), nullptr); };
}

// ecc picks the matching key pair in identity(). name becomes part of the gtest name, so it must
// be unique and hold just letters, digits and underscores.
struct PolicyCase {
    const char* name;
    Init init;
    bool ecc;
};

// The order matters to LongKeysUseTwoPaddingSizeBytes, which takes Basic256Sha256 as kPolicies[2].
// The ECC entry has its own lambda because its init function also needs the application type.
const PolicyCase kPolicies[] = {
    {"Basic128Rsa15", rsa<UA_SecurityPolicy_Basic128Rsa15>(), false},
    {"Basic256", rsa<UA_SecurityPolicy_Basic256>(), false},
    {"Basic256Sha256", rsa<UA_SecurityPolicy_Basic256Sha256>(), false},
    {"Aes128_Sha256_RsaOaep", rsa<UA_SecurityPolicy_Aes128Sha256RsaOaep>(), false},
    {"Aes256_Sha256_RsaPss", rsa<UA_SecurityPolicy_Aes256Sha256RsaPss>(), false},
    {"ECC_nistP256",
     [](UA_SecurityPolicy* p, UA_ApplicationType t, const Identity& id) {
         return UA_SecurityPolicy_EccNistP256(p, t, bs(id.certificate), bs(id.key), nullptr);
     },
     true},
};

// The first call makes all four identities and later calls reuse them. The references stay valid
// for the rest of the run, so views made with bs() may point into them.
const Identity& identity(bool ecc, bool server) {
    static const Identity rsaClient = makeIdentity("client", false), rsaServer = makeIdentity("server", false);
    static const Identity eccClient = makeIdentity("client", true), eccServer = makeIdentity("server", true);
    return ecc ? (server ? eccServer : eccClient) : (server ? rsaServer : rsaClient);
}

// Declare it before any Server or Client: locals are destroyed in reverse order, and both still
// need the running loop when they close.
struct Loop {
    UA_EventLoop* el;
    UA_ConnectionManager* cm;
    Loop() {
        el = UA_EventLoop_new_POSIX(nullptr);
        cm = UA_ConnectionManager_new_POSIX_TCP(UA_STRING(const_cast<char*>("tcp")));
        el->registerEventSource(el, &cm->eventSource);
        el->start(el);
    }
    ~Loop() {
        // Stopping is not immediate. The loop has to keep running, in steps of up to 50 ms, until
        // it reports STOPPED; only then may it be freed.
        el->stop(el);
        while (el->state != UA_EVENTLOOPSTATE_STOPPED) el->run(el, 50);
        el->free(el);
    }
};

// A memory store that trusts exactly one certificate.
struct TrustOne {
    UA_CertificateGroup group;
    explicit TrustOne(const Bytes& certificate) {
        std::memset(&group, 0, sizeof(group));
        // cert and trust merely borrow the caller's bytes and own nothing, so neither is cleared.
        UA_ByteString cert = bs(certificate);
        UA_TrustListDataType trust;
        UA_TrustListDataType_init(&trust);
        trust.specifiedLists = 1;
        trust.trustedCertificates = &cert;
        trust.trustedCertificatesSize = 1;
        UA_NodeId id = UA_NODEID_NUMERIC(0, 14156);
        EXPECT_EQ(UA_CertificateGroup_Memorystore(&group, &id, &trust, nullptr, nullptr), UA_STATUSCODE_GOOD);
    }
    ~TrustOne() { group.clear(&group); }
};

// A listening server whose channels echo a read request with one Int32 per node (its numeric id).
struct Server {
    UA_EventLoop* el;
    UA_ConnectionManager* cm;
    ua::SecureChannelConfig config;
    UA_UInt16 port = 0;
    uintptr_t listenerId = 0;
    // Held by pointer because the callbacks and connection contexts keep raw channel addresses,
    // which must not change when the vector grows.
    std::vector<std::unique_ptr<ua::SecureChannel>> channels;
    std::vector<UA_StatusCode> closeStatus;

    // Port 0 lets the system choose a free port. The constructor runs the loop until the callback
    // has stored that port, so url() is usable as soon as it returns. The connection manager keeps
    // this address, so a Server must not be moved.
    Server(Loop& loop, ua::SecureChannelConfig cfg) : el(loop.el), cm(loop.cm), config(std::move(cfg)) {
        nettest::Params params;
        params.u16("port", 0).str("address", "127.0.0.1").flag("listen", true);
        EXPECT_EQ(cm->openConnection(cm, params.get(), this, this, &Server::callback), UA_STATUSCODE_GOOD);
        EXPECT_TRUE(runUntil(el, [&] { return port != 0; }));
    }
    // The listener goes first so that no new channel can appear. Closing needs the loop, so it
    // runs until every channel is closed or the limit is reached; the members the callbacks use
    // are still alive during that time.
    ~Server() {
        if (listenerId) cm->closeConnection(cm, listenerId);
        for (auto& c : channels) {
            if (c->state() != UA_SECURECHANNELSTATE_CLOSED) c->close();
        }
        runUntil(el, [&] {
            for (auto& c : channels) {
                if (c->state() != UA_SECURECHANNELSTATE_CLOSED) return false;
            }
            return true;
        }, 5);
    }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port); }

    static void callback(UA_ConnectionManager* cm, uintptr_t id, void* application, void** ctx, UA_ConnectionState state,
                         const UA_KeyValueMap* params, UA_ByteString msg) {
        auto* self = static_cast<Server*>(application);
        // A context equal to self means that no channel is attached yet. The listener reports its
        // port this way, and an accepted connection starts with the same context until attach()
        // replaces it. Later events of that connection then go straight to the channel's own
        // callback.
        if (*ctx == self) {
            const void* listenPort = params ? UA_KeyValueMap_getScalar(params, nettest::key("listen-port"), &UA_TYPES[UA_TYPES_UINT16]) : nullptr;
            if (state == UA_CONNECTIONSTATE_ESTABLISHED && listenPort != nullptr) {
                self->port = *static_cast<const UA_UInt16*>(listenPort);
                self->listenerId = id;
                return;
            }
            // The listener's own report carries listen-port and has returned above, so an
            // established connection without data is a newly accepted one.
            if (state == UA_CONNECTIONSTATE_ESTABLISHED && msg.length == 0) {
                auto ch = std::make_unique<ua::SecureChannel>(ua::ChannelRole::Server, self->el, self->config);
                // ch is empty after the move into the vector, so the raw pointer is taken first.
                // The channel itself stays where it is on the heap, which keeps c valid in both
                // lambdas.
                ua::SecureChannel* c = ch.get();
                c->onMessage = [c](UA_UInt32 requestId, const UA_ByteString& body) { answer(*c, requestId, body); };
                c->onClosed = [self, c] { self->closeStatus.push_back(c->closeStatus()); };
                self->channels.push_back(std::move(ch));
                *ctx = c->attach(cm, id);
            }
            return;
        }
        ua::SecureChannel::connectionCallback(cm, id, application, ctx, state, params, msg);
    }

    static void answer(ua::SecureChannel& c, UA_UInt32 requestId, const UA_ByteString& body) {
        size_t offset = 0;
        UA_NodeId typeId;
        // A body is the type's node id followed by the structure. Decoding the id moves offset
        // past it: if it takes 4 bytes, rest starts at body.data + 4 and is 4 bytes shorter.
        ASSERT_EQ(UA_decodeBinaryInternal(&body, &offset, &typeId, &UA_TYPES[UA_TYPES_NODEID], nullptr), UA_STATUSCODE_GOOD);
        UA_ReadRequest req;
        UA_ByteString rest{body.length - offset, body.data + offset};
        ASSERT_EQ(UA_decodeBinary(&rest, &req, &UA_TYPES[UA_TYPES_READREQUEST], nullptr), UA_STATUSCODE_GOOD);
        UA_ReadResponse resp;
        UA_ReadResponse_init(&resp);
        resp.responseHeader.requestHandle = req.requestHeader.requestHandle;
        resp.results = static_cast<UA_DataValue*>(UA_Array_new(req.nodesToReadSize, &UA_TYPES[UA_TYPES_DATAVALUE]));
        resp.resultsSize = req.nodesToReadSize;
        for (size_t i = 0; i < req.nodesToReadSize; ++i) {
            // Node ids 1, 2, 3 are answered with the values 1, 2, 3 in the same order, which lets
            // the client check each result by its position.
            UA_Int32 v = static_cast<UA_Int32>(req.nodesToRead[i].nodeId.identifier.numeric);
            // Copies v, which lives for just one turn of the loop; the response owns the copy and
            // frees it when cleared.
            UA_Variant_setScalarCopy(&resp.results[i].value, &v, &UA_TYPES[UA_TYPES_INT32]);
            // The encoding leaves out a value whose flag is not set, and the client would then
            // count the answer as wrong.
            resp.results[i].hasValue = true;
        }
        c.sendMessage(requestId, &resp, &UA_TYPES[UA_TYPES_READRESPONSE]);
        UA_ReadResponse_clear(&resp);
        UA_ReadRequest_clear(&req);
    }
};

struct Client {
    std::unique_ptr<ua::SecureChannel> ch;
    std::vector<size_t> answers;  // result counts
    bool closed = false;
    int renewals = 0;

    // The callbacks capture this, so a Client must stay in place while its channel lives.
    Client(UA_EventLoop* el, ua::SecureChannelConfig cfg) {
        ch = std::make_unique<ua::SecureChannel>(ua::ChannelRole::Client, el, std::move(cfg));
        ch->onMessage = [this](UA_UInt32, const UA_ByteString& body) {
            size_t offset = 0;
            UA_NodeId typeId;
            ASSERT_EQ(UA_decodeBinaryInternal(&body, &offset, &typeId, &UA_TYPES[UA_TYPES_NODEID], nullptr), UA_STATUSCODE_GOOD);
            UA_ReadResponse r;
            UA_ByteString rest{body.length - offset, body.data + offset};
            ASSERT_EQ(UA_decodeBinary(&rest, &r, &UA_TYPES[UA_TYPES_READRESPONSE], nullptr), UA_STATUSCODE_GOOD);
            bool ok = true;
            for (size_t i = 0; i < r.resultsSize; ++i) {
                // The type is checked first, so data is read as an Int32 only when it is one.
                // Result i must be i + 1, the id that read() gave that node.
                ok = ok && UA_Variant_hasScalarType(&r.results[i].value, &UA_TYPES[UA_TYPES_INT32]) &&
                     *static_cast<UA_Int32*>(r.results[i].value.data) == static_cast<UA_Int32>(i + 1);
            }
            // One wrong result turns the whole count into 0, which cannot equal the number of
            // nodes a test asked for.
            answers.push_back(ok ? r.resultsSize : 0);
            UA_ReadResponse_clear(&r);
        };
        ch->onClosed = [this] { closed = true; };
        ch->onTokenRenewed = [this] { renewals++; };
    }
    // The status covers sending alone. The answer arrives through onMessage while the loop runs,
    // so a caller must run the loop and watch answers grow.
    UA_StatusCode read(size_t nodes) {
        UA_ReadRequest req;
        UA_ReadRequest_init(&req);
        req.nodesToRead = static_cast<UA_ReadValueId*>(UA_Array_new(nodes, &UA_TYPES[UA_TYPES_READVALUEID]));
        req.nodesToReadSize = nodes;
        for (size_t i = 0; i < nodes; ++i) {
            req.nodesToRead[i].nodeId = UA_NODEID_NUMERIC(1, static_cast<UA_UInt32>(i + 1));
            req.nodesToRead[i].attributeId = UA_ATTRIBUTEID_VALUE;
        }
        const UA_StatusCode res = ch->sendMessage(ch->nextRequestId(), &req, &UA_TYPES[UA_TYPES_READREQUEST]);
        UA_ReadRequest_clear(&req);
        return res;
    }
};

struct Policies {
    // Zeroed so that clear stays null if init fails before setting it; the destructor tests for
    // that. The channel configs point to these objects, so Policies must outlive the channels.
    UA_SecurityPolicy server{}, client{};
    Policies(const PolicyCase& pc, const Identity& serverId, const Identity& clientId) {
        EXPECT_EQ(pc.init(&server, UA_APPLICATIONTYPE_SERVER, serverId), UA_STATUSCODE_GOOD);
        EXPECT_EQ(pc.init(&client, UA_APPLICATIONTYPE_CLIENT, clientId), UA_STATUSCODE_GOOD);
    }
    ~Policies() {
        if (server.clear) server.clear(&server);
        if (client.clear) client.clear(&client);
    }
};

}  // namespace

class SecureChannelPolicyTest : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(SecureChannelPolicyTest, OpensExchangesRenewsAndCloses) {
    const PolicyCase& pc = GetParam();
    const Identity& serverId = identity(pc.ecc, true);
    const Identity& clientId = identity(pc.ecc, false);
    Policies policies(pc, serverId, clientId);
    // Crossed on purpose: the server's store holds the client's certificate and the client's store
    // holds the server's.
    TrustOne serverTrust(clientId.certificate), clientTrust(serverId.certificate);
    Loop loop;
    ua::SecureChannelConfig sc;
    sc.policies = &policies.server;
    sc.policiesSize = 1;
    sc.certificateVerification = &serverTrust.group;
    // Below the lifetime of 400 that the clients request, so this minimum does not stand in the
    // way of the quick renewals awaited further down.
    sc.minTokenLifetime = 100;
    Server server(loop, sc);

    for (auto mode : {UA_MESSAGESECURITYMODE_SIGN, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT}) {
        SCOPED_TRACE(mode);
        ua::SecureChannelConfig cc;
        cc.policy = &policies.client;
        cc.securityMode = mode;
        cc.remoteCertificate = bs(serverId.certificate);
        cc.certificateVerification = &clientTrust.group;
        cc.requestedLifetime = 400;
        Client client(loop.el, cc);
        ASSERT_EQ(client.ch->connectTcp(server.url()), UA_STATUSCODE_GOOD);
        // Waiting for closed as well ends the wait at once when the handshake fails, and the next
        // assertion then prints the reason.
        ASSERT_TRUE(runUntil(loop.el, [&] { return client.ch->state() == UA_SECURECHANNELSTATE_OPEN || client.closed; }));
        ASSERT_EQ(client.ch->state(), UA_SECURECHANNELSTATE_OPEN) << UA_StatusCode_name(client.ch->closeStatus());
        // One chunk, then a message of many chunks both ways.
        for (size_t nodes : {size_t(1), size_t(2000)}) {
            // The count is taken before sending, and the wait is for it to grow, since answers
            // from earlier rounds are still in the vector.
            const size_t before = client.answers.size();
            ASSERT_EQ(client.read(nodes), UA_STATUSCODE_GOOD);
            ASSERT_TRUE(runUntil(loop.el, [&] { return client.answers.size() > before || client.closed; }));
            ASSERT_FALSE(client.closed) << UA_StatusCode_name(client.ch->closeStatus());
            EXPECT_EQ(client.answers.back(), nodes);
        }
        // New keys from renewed tokens keep the channel working.
        ASSERT_TRUE(runUntil(loop.el, [&] { return client.renewals >= 3 || client.closed; }));
        ASSERT_FALSE(client.closed) << UA_StatusCode_name(client.ch->closeStatus());
        ASSERT_EQ(client.read(50), UA_STATUSCODE_GOOD);
        const size_t before = client.answers.size();
        ASSERT_TRUE(runUntil(loop.el, [&] { return client.answers.size() > before || client.closed; }));
        EXPECT_EQ(client.answers.back(), 50u);
        // Closing finishes in the loop, so the test waits for onClosed before it reads the status.
        // A close the client asked for must end with a good status.
        client.ch->close();
        ASSERT_TRUE(runUntil(loop.el, [&] { return client.closed; }));
        EXPECT_EQ(client.ch->closeStatus(), UA_STATUSCODE_GOOD);
    }
}

TEST_P(SecureChannelPolicyTest, UntrustedCertificatesAreRefusedBothWays) {
    const PolicyCase& pc = GetParam();
    const Identity& serverId = identity(pc.ecc, true);
    const Identity& clientId = identity(pc.ecc, false);
    Policies policies(pc, serverId, clientId);
    TrustOne trustsServerOnly(serverId.certificate), trustsClient(clientId.certificate);
    Loop loop;

    struct Case {
        const char* what;
        UA_CertificateGroup* serverGroup;
        UA_CertificateGroup* clientGroup;
    };
    // Both sides share one store, so exactly one of them refuses. With the server's certificate in
    // it, the client accepts the server but the server refuses the client; with the client's
    // certificate it is the other way round.
    const Case cases[] = {{"server does not trust the client", &trustsServerOnly.group, &trustsServerOnly.group},
                          {"client does not trust the server", &trustsClient.group, &trustsClient.group}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ua::SecureChannelConfig sc;
        sc.policies = &policies.server;
        sc.policiesSize = 1;
        sc.certificateVerification = c.serverGroup;
        Server server(loop, sc);
        ua::SecureChannelConfig cc;
        cc.policy = &policies.client;
        cc.securityMode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        cc.remoteCertificate = bs(serverId.certificate);
        cc.certificateVerification = c.clientGroup;
        Client client(loop.el, cc);
        ASSERT_EQ(client.ch->connectTcp(server.url()), UA_STATUSCODE_GOOD);
        // Whichever side refuses, the client must see its channel close. The test asks for a bad
        // status but does not fix which one.
        ASSERT_TRUE(runUntil(loop.el, [&] { return client.closed; })) << client.ch->state() << " " << UA_StatusCode_name(client.ch->closeStatus());
        EXPECT_NE(client.ch->closeStatus(), UA_STATUSCODE_GOOD);
        EXPECT_NE(client.ch->state(), UA_SECURECHANNELSTATE_OPEN);
    }
}

INSTANTIATE_TEST_SUITE_P(Policies, SecureChannelPolicyTest, ::testing::ValuesIn(kPolicies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SecureChannelKeys, LongKeysUseTwoPaddingSizeBytes) {
    // 4096-bit keys: asymmetric plaintext blocks of 470 bytes and two padding size bytes.
    const Identity serverId = makeIdentity("server", false, 4096);
    const Identity clientId = makeIdentity("client", false, 4096);
    Policies policies(kPolicies[2], serverId, clientId);
    TrustOne serverTrust(clientId.certificate), clientTrust(serverId.certificate);
    Loop loop;
    ua::SecureChannelConfig sc;
    sc.policies = &policies.server;
    sc.policiesSize = 1;
    sc.certificateVerification = &serverTrust.group;
    Server server(loop, sc);
    ua::SecureChannelConfig cc;
    cc.policy = &policies.client;
    cc.securityMode = UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    cc.remoteCertificate = bs(serverId.certificate);
    cc.certificateVerification = &clientTrust.group;
    Client client(loop.el, cc);
    ASSERT_EQ(client.ch->connectTcp(server.url()), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(loop.el, [&] { return client.ch->state() == UA_SECURECHANNELSTATE_OPEN || client.closed; }));
    ASSERT_EQ(client.ch->state(), UA_SECURECHANNELSTATE_OPEN) << UA_StatusCode_name(client.ch->closeStatus());
    // A read after opening shows that the channel works once the long-key handshake is done.
    ASSERT_EQ(client.read(3), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(runUntil(loop.el, [&] { return !client.answers.empty() || client.closed; }));
    EXPECT_EQ(client.answers.back(), 3u);
}
