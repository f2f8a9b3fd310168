// Unit tests of the server configuration's logger: a replacement frees the one it replaces, and every component
// that logs follows it. Also built in the clang sanitizer build (tests/fuzz), where a component left pointing at the
// freed logger is reported by AddressSanitizer.
#include "server_test_util.hpp"

#include <ua/certificategroup.h>
#include <ua/pubsub.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace zenk;
using namespace zenk_server_test;

struct CountingLogger : LoggerBase {
    explicit CountingLogger(int &destroyed) : destroyed_(destroyed) {}
    ~CountingLogger() override { ++destroyed_; }
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
    int &destroyed_;
};

TEST(ServerConfig, ReplacedLoggersAreReleasedOnceAndComponentsFollow) {
    int destroyed = 0;
    {
        ServerConfig config(48126);
        config.setLogger(detail::makeUaLogger(std::make_unique<CountingLogger>(destroyed)));
        UA_Logger *first = config.logger();
        EXPECT_EQ(config.eventLoop()->logger, first);
        config.setLogger(detail::makeUaLogger(std::make_unique<CountingLogger>(destroyed)));
        EXPECT_EQ(destroyed, 1); // the first bridge is freed, not retired
        EXPECT_EQ(config.eventLoop()->logger, config.logger());
        for (std::size_t i = 0; i < config.raw()->securityPoliciesSize; ++i)
            EXPECT_EQ(config.raw()->securityPolicies[i].logger, config.logger());
    }
    EXPECT_EQ(destroyed, 2);
}

// The certificate groups and the PubSub security policies log through the current logger after a replacement, not
// through the one it freed.
TEST(ServerConfig, ReplacedLoggerReachesCertificateGroupsAndPubSubPolicies) {
    std::vector<std::string> firstLines, secondLines;
    ServerConfig config(48130);
    config.setLogger(detail::makeUaLogger(std::make_unique<TallyLogger>(firstLines)));
    UA_ServerConfig *raw = config.raw();
    UA_NodeId groupId = UA_NODEID_NUMERIC(0, 1);
    for (UA_CertificateGroup *group : {&raw->secureChannelPKI, &raw->sessionPKI}) {
        if (group->clear) group->clear(group);
        ASSERT_EQ(UA_CertificateGroup_Memorystore(group, &groupId, nullptr, config.logger(), nullptr),
                  UA_STATUSCODE_GOOD);
    }
    UA_PubSubConfiguration &pubSub = raw->pubSubConfig;
    auto *grown = static_cast<UA_PubSubSecurityPolicy *>(
        std::realloc(pubSub.securityPolicies, (pubSub.securityPoliciesSize + 1) * sizeof(UA_PubSubSecurityPolicy)));
    ASSERT_NE(grown, nullptr);
    pubSub.securityPolicies = grown;
    std::memset(&grown[pubSub.securityPoliciesSize], 0, sizeof(UA_PubSubSecurityPolicy));
    ASSERT_EQ(UA_PubSubSecurityPolicy_Aes128Ctr(&grown[pubSub.securityPoliciesSize], config.logger()),
              UA_STATUSCODE_GOOD);
    ++pubSub.securityPoliciesSize;

    config.setLogger(detail::makeUaLogger(std::make_unique<TallyLogger>(secondLines)));
    const UA_Logger *current = config.logger();
    EXPECT_EQ(raw->secureChannelPKI.logging, current);
    EXPECT_EQ(raw->sessionPKI.logging, current);
    for (std::size_t i = 0; i < pubSub.securityPoliciesSize; ++i) EXPECT_EQ(pubSub.securityPolicies[i].logger, current);

    // An untrusted certificate is refused with a log line, which reaches the second logger.
    UA_Byte junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    UA_ByteString certificate{sizeof junk, junk};
    const std::size_t before = secondLines.size();
    for (UA_CertificateGroup *group : {&raw->secureChannelPKI, &raw->sessionPKI})
        EXPECT_NE(group->verifyCertificate(group, &certificate), UA_STATUSCODE_GOOD);
    EXPECT_EQ(secondLines.size(), before + 2);
}

TEST(ServerConfig, LoggerOfARunningViewIsRefusedAndTheArgumentCleared) {
    UA_UInt16 port = 0;
    Server server(loopbackConfig(port));
    server.startup();
    int destroyed = 0;
    EXPECT_THROW(server.config().setLogger(detail::makeUaLogger(std::make_unique<CountingLogger>(destroyed))),
                 std::logic_error);
    EXPECT_EQ(destroyed, 1);
    server.shutdown();
}

} // namespace
