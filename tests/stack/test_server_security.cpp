// Our client against our server over every signing and encrypting policy: endpoints, session
// signatures, encrypted passwords, refused client certificates, and ECC_nistP256.
#include "server_security_util.hpp"

using namespace srvsec;

// The client keeps an untouched configuration, because asking for endpoints needs neither a
// certificate nor a login. The endpoint count and the search for each policy and mode are both
// needed: the search alone would accept duplicate or extra endpoints.
TEST(ServerSecurity, EndpointsListEveryPolicyAndMode) {
    SecureServer server(rsaServer(), {rsaClient().cert});
    Client client([](UA_ClientConfig&) {});
    size_t n = 0;
    UA_EndpointDescription* eps = nullptr;
    ASSERT_EQ(UA_Client_getEndpoints(client, server.url.c_str(), &n, &eps), UA_STATUSCODE_GOOD);
    // One None endpoint plus 5 policies times 2 modes gives 1 + 10 = 11.
    EXPECT_EQ(n, 11u);  // None, then Sign and SignAndEncrypt of the five RSA policies
    for (const char* policy : kRsaPolicies)
        for (UA_MessageSecurityMode mode : {UA_MESSAGESECURITYMODE_SIGN, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT}) {
            bool found = false;
            for (size_t i = 0; i < n; i++) {
                const UA_EndpointDescription& ep = eps[i];
                // A UA_String carries a length and no terminating zero, so the text is built from
                // pointer and length before it is compared with the full policy URI.
                if (ep.securityMode != mode ||
                    std::string(reinterpret_cast<char*>(ep.securityPolicyUri.data), ep.securityPolicyUri.length) !=
                        kPrefix + policy)
                    continue;
                found = true;
                UA_ByteString own = bs(rsaServer().cert);
                EXPECT_TRUE(UA_ByteString_equal(&ep.serverCertificate, &own));
                EXPECT_EQ(ep.userIdentityTokensSize, 3u);  // anonymous, user name, certificate
            }
            EXPECT_TRUE(found) << policy << " " << mode;
        }
    // The endpoint array belongs to the caller after the call, and its elements own strings and
    // certificates, so it is freed with its element type and count.
    UA_Array_delete(eps, n, &UA_TYPES[UA_TYPES_ENDPOINTDESCRIPTION]);
}

// Five policies, two modes and three identities make 30 connections to one running server, each
// from a fresh client, so no channel or session state carries over between combinations.
TEST(ServerSecurity, EveryRsaPolicyModeAndIdentity) {
    SecureServer server(rsaServer(), {rsaClient().cert});
    for (const char* policy : kRsaPolicies)
        for (UA_MessageSecurityMode mode : {UA_MESSAGESECURITYMODE_SIGN, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT})
            for (const std::string identity : {"anonymous", "username", "x509"}) {
                SCOPED_TRACE(std::string(policy) + " mode " + std::to_string(mode) + " " + identity);
                // The security settings come as a function that is applied to the configuration
                // first; the identity is added on top of it.
                const auto base = secure(policy, mode, rsaClient(), rsaServer().cert);
                Client client([&](UA_ClientConfig& cfg) {
                    base(cfg);
                    // The anonymous case matches neither branch and leaves the configuration
                    // without a user token. A failed ASSERT in the lambda returns from the lambda,
                    // not from the test.
                    if (identity == "username")
                        ASSERT_EQ(UA_ClientConfig_setAuthenticationUsername(&cfg, "user1", "password1"), UA_STATUSCODE_GOOD);
                    if (identity == "x509")
                        ASSERT_EQ(UA_ClientConfig_setAuthenticationCert(&cfg, bs(userPair().cert), bs(userPair().key)),
                                  UA_STATUSCODE_GOOD);
                });
                const UA_StatusCode status = UA_Client_connect(client, server.url.c_str());
                ASSERT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);
                EXPECT_EQ(readState(client), UA_STATUSCODE_GOOD);
                EXPECT_EQ(UA_Client_disconnect(client), UA_STATUSCODE_GOOD);
            }
}

TEST(ServerSecurity, RefusedLogins) {
    SecureServer server(rsaServer(), {rsaClient().cert});
    {
        SCOPED_TRACE("wrong password");
        // The channel uses the certificate the server trusts, so the password is the only thing
        // left to refuse.
        const auto base = secure("Basic256Sha256", UA_MESSAGESECURITYMODE_SIGN, rsaClient(), rsaServer().cert);
        Client client([&](UA_ClientConfig& cfg) {
            base(cfg);
            ASSERT_EQ(UA_ClientConfig_setAuthenticationUsername(&cfg, "user1", "not-the-password"), UA_STATUSCODE_GOOD);
        });
        // The exact status matters: access denied means the token was understood and the user
        // turned down, while a token that could not be used would give a different code.
        EXPECT_EQ(UA_Client_connect(client, server.url.c_str()), UA_STATUSCODE_BADUSERACCESSDENIED);
    }
    {
        SCOPED_TRACE("untrusted user certificate");
        // This pair is made on the spot, so its certificate cannot be among those the server was
        // given.
        const Pair stranger = make(false, "urn:zo:test:user", "clientAuth");
        const auto base = secure("Basic256Sha256", UA_MESSAGESECURITYMODE_SIGN, rsaClient(), rsaServer().cert);
        Client client([&](UA_ClientConfig& cfg) {
            base(cfg);
            ASSERT_EQ(UA_ClientConfig_setAuthenticationCert(&cfg, bs(stranger.cert), bs(stranger.key)), UA_STATUSCODE_GOOD);
        });
        EXPECT_EQ(UA_Client_connect(client, server.url.c_str()), UA_STATUSCODE_BADIDENTITYTOKENREJECTED);
    }
    {
        SCOPED_TRACE("untrusted client certificate");
        const Pair stranger = make(false, "urn:zenk:stack:client", "serverAuth,clientAuth");
        const auto base = secure("Basic256Sha256", UA_MESSAGESECURITYMODE_SIGNANDENCRYPT, stranger, rsaServer().cert);
        Client client([&](UA_ClientConfig& cfg) { base(cfg); });
        // The refusal concerns the channel's certificate, before any user identity counts, so the
        // test asks for failure without fixing the status.
        EXPECT_NE(UA_Client_connect(client, server.url.c_str()), UA_STATUSCODE_GOOD);
    }
}

TEST(ServerSecurity, EccNistP256Session) {
    // Both sides need pairs of the policy's own key type, so the shared RSA pairs are not used;
    // the first argument is true here and false for the RSA strangers above.
    const Pair serverPair = make(true, "urn:zo:test:server", "serverAuth,clientAuth");
    const Pair clientPair = make(true, "urn:zenk:stack:client", "serverAuth,clientAuth");
    SecureServer server(serverPair, {clientPair.cert});
    for (UA_MessageSecurityMode mode : {UA_MESSAGESECURITYMODE_SIGN, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT}) {
        SCOPED_TRACE(mode);
        const auto base = secure("ECC_nistP256", mode, clientPair, serverPair.cert);
        Client client([&](UA_ClientConfig& cfg) { base(cfg); });
        const UA_StatusCode status = UA_Client_connect(client, server.url.c_str());
        ASSERT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);
        EXPECT_EQ(readState(client), UA_STATUSCODE_GOOD);
        EXPECT_EQ(UA_Client_disconnect(client), UA_STATUSCODE_GOOD);
    }
}
