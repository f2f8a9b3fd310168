// The client without a server: configuration, callbacks, namespaces, refusals.
#include <gtest/gtest.h>

#include <ua/client.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <cstring>
#include <string>

namespace {

UA_Client *quietClient() {
    UA_ClientConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    EXPECT_EQ(UA_ClientConfig_setDefault(&cfg), UA_STATUSCODE_GOOD);
    cfg.logging->context = reinterpret_cast<void *>(static_cast<uintptr_t>(UA_LOGLEVEL_FATAL));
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
    EXPECT_EQ(idx, 1);
    ASSERT_EQ(UA_Client_addNamespace(c, uri, &idx), UA_STATUSCODE_GOOD);
    EXPECT_EQ(idx, 1);
    UA_String out;
    EXPECT_EQ(UA_Client_getNamespaceUri(c, 2, &out), UA_STATUSCODE_BADNOTFOUND);
    ASSERT_EQ(UA_Client_getNamespaceUri(c, 0, &out), UA_STATUSCODE_GOOD);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data), out.length), "http://opcfoundation.org/UA/");
    UA_String_clear(&out);

    // An idle client iterates without waiting and without error.
    EXPECT_EQ(UA_Client_run_iterate(c, 0), UA_STATUSCODE_GOOD);

    // Timed callback once, repeated callback until removed.
    struct Counts {
        int timed = 0, repeated = 0;
    } counts;
    UA_UInt64 timedId = 0, repId = 0;
    ASSERT_EQ(UA_Client_addTimedCallback(
                  c, [](UA_Client *, void *d) { static_cast<Counts *>(d)->timed++; }, &counts,
                  UA_DateTime_now() + 20 * 10000, &timedId),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(UA_Client_addRepeatedCallback(
                  c, [](UA_Client *, void *d) { static_cast<Counts *>(d)->repeated++; }, &counts, 10, &repId),
              UA_STATUSCODE_GOOD);
    EXPECT_EQ(UA_Client_addRepeatedCallback(c, nullptr, nullptr, 10, nullptr), UA_STATUSCODE_BADINVALIDARGUMENT);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((counts.timed == 0 || counts.repeated < 3) && std::chrono::steady_clock::now() < end)
        UA_Client_run_iterate(c, 10);
    EXPECT_EQ(counts.timed, 1);
    EXPECT_GE(counts.repeated, 3);
    UA_Client_removeCallback(c, timedId); // already gone: harmless
    UA_Client_removeCallback(c, repId);
    const int after = counts.repeated;
    for (int i = 0; i < 5; ++i)
        UA_Client_run_iterate(c, 10);
    EXPECT_EQ(counts.repeated, after);

    // Service calls without a connection are answered with the reason.
    UA_ReadRequest req;
    UA_ReadRequest_init(&req);
    UA_ReadResponse resp = UA_Client_Service_read(c, req);
    EXPECT_EQ(resp.responseHeader.serviceResult, UA_STATUSCODE_BADSERVERNOTCONNECTED);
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
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGINT);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UA_Client_runUntilInterrupt(c), UA_STATUSCODE_GOOD);
    raiser.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    UA_Client_delete(c);
}

} // namespace
