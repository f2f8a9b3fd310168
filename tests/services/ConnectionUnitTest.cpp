// The connection layer without a server: security application, session configuration and the controller's
// answers in phases that need no client.
#include <gtest/gtest.h>

#include "ConnectionTestSupport.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/services/ApplicationLogger.hpp"
#include "zenk/orvel/services/ClientSecurity.hpp"
#include "zenk/orvel/services/PerformanceRun.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <cmath>
#include <cstdarg>
#include <stdexcept>

using namespace zo_core_test;

namespace {

ConnectionSecurity acceptAll() {
    ConnectionSecurity s;
    s.trustMode = "acceptAll";
    return s;
}

struct SecurityCase {
    const char *name;
    std::function<void(ConnectionSecurity &, std::string &, std::string &)> change;
    const char *error; // nullptr: accepted
};

TEST(ClientSecurity, ApplyConnectionSecurityTable) {
    const SecurityCase cases[] = {
        {"none anonymous", [](auto &, auto &, auto &) {}, nullptr},
        {"legacy spellings",
         [](auto &s, auto &, auto &) {
             s.messageSecurityMode = "Sign and encrypt";
             s.trustMode = "pki";
             s.trustMode = "acceptAll";
         },
         "The selected security settings require an application certificate"},
        {"capital E", [](auto &s, auto &, auto &) { s.messageSecurityMode = "SignAndEnCrypt"; },
         "Unsupported connection security mode"},
        {"identity with capital A", [](auto &s, auto &, auto &) { s.userIdentityType = "Anonymous"; },
         "Unsupported connection security mode"},
        {"inherit unresolved", [](auto &s, auto &, auto &) { s.trustMode = "inherit"; },
         "Unresolved server certificate trust mode"},
        {"NUL in password", [](auto &, auto &p, auto &) { p = std::string("a\0b", 3); },
         "Invalid embedded NUL in credentials"},
        {"sign without certificate", [](auto &s, auto &, auto &) { s.messageSecurityMode = "Sign"; },
         "The selected security settings require an application certificate"},
        {"certificate identity without certificate",
         [](auto &s, auto &, auto &) { s.userIdentityType = "certificate"; },
         "The selected security settings require an application certificate"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionSecurity security = acceptAll();
        std::string password, url = "opc.tcp://127.0.0.1:4840";
        c.change(security, password, url);
        zenk::ClientConfig config;
        if (c.error == nullptr) {
            EXPECT_NO_THROW(applyConnectionSecurity(config, security, password, nullptr, url));
            EXPECT_EQ(config.securityMode(), UA_MESSAGESECURITYMODE_NONE);
            EXPECT_EQ(config.securityPolicyUri().toStdString(), securityPolicyNoneUri);
            EXPECT_FALSE(config.allowNonePolicyPassword()); // passwords never travel unencrypted
        } else {
            try {
                applyConnectionSecurity(config, security, password, nullptr, url);
                ADD_FAILURE() << "accepted";
            } catch (const std::runtime_error &e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
}

TEST(ClientSecurity, TextsAndUrls) {
    EXPECT_EQ(statusCodeText(0x800A0000), "BadTimeout (0x800A0000)");
    EXPECT_EQ(securityPolicyShortName("http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep"),
              "Aes128Sha256RsaOaep");
    EXPECT_EQ(securityPolicyShortName("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256"),
              "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    EXPECT_TRUE(isWebTransportUrl("opc.wss://host:1"));
    EXPECT_FALSE(isWebTransportUrl("OPC.WSS://host:1"));
    EXPECT_FALSE(isWebTransportUrl("opc.tcp://host:1"));
    zenk::Client client("opc.wss://127.0.0.1:1");
    try {
        configureUrlTransport(client, "opc.wss://127.0.0.1:1");
        ADD_FAILURE() << "web transport accepted";
    } catch (const zenk::StatusCodeException &e) {
        EXPECT_EQ(e.statusCode().code(), 0x803D0000u);
    }
    zenk::ClientConfig config;
    EXPECT_THROW(setClientApplicationDescription(config, "{}"), std::runtime_error);
    setClientApplicationDescription(
        config, R"({"applicationName":"A","applicationNameLocale":"en","productUri":"p","applicationUri":"urn:a"})");
    EXPECT_EQ(config.clientDescription().applicationType, UA_APPLICATIONTYPE_CLIENT);
}

TEST(ClientSecurity, ReconnectableStatuses) {
    // A channel that the server or the client no longer knows, or whose token expired, is mended by a new one:
    // BadSecureChannelIdInvalid, BadTcpSecureChannelUnknown, BadSecureChannelTokenUnknown. So is a server's ERR,
    // after which it closes the socket: BadTcpInternalError, BadInternalError, BadTcpNotEnoughResources,
    // BadRequestInterrupted, BadSecurityChecksFailed.
    for (std::uint32_t code : {0x800A0000u, 0x80AE0000u, 0x808A0000u, 0x80EE0000u, 0x80220000u, 0x807F0000u,
                               0x80870000u, 0x80820000u, 0x80020000u, 0x80810000u, 0x80840000u, 0x80130000u})
        EXPECT_TRUE(isReconnectableStatus(code));
    for (std::uint32_t code : {0x80210000u, 0x801F0000u, 0u, 0x80AF0000u}) EXPECT_FALSE(isReconnectableStatus(code));
}

struct ConfigCase {
    const char *name;
    std::string params;
    bool accepted;
    bool storedPasswordFlag;
};

TEST(SessionConfiguration, SetClientConfigurationTable) {
    MemoryPasswordStore passwords;
    auto profiles = std::make_shared<ConnectionProfileStore>(passwords, "", "");
    ConnectionSecurity user;
    user.userIdentityType = "username";
    user.username = "u";
    const std::string secret = "stored-secret";
    ASSERT_TRUE(profiles->saveProfile("opc.tcp://a:1", "", user, defaultMcpSettingsJson(), false, &secret));
    const std::string id = profiles->lastSelectedProfileId;
    const std::string sec = securityJson(user);
    const ConfigCase cases[] = {
        {"endpoint missing", R"({})", false, false},
        {"endpoint empty", R"({"endpointUrl":""})", false, false},
        {"endpoint number", R"({"endpointUrl":5})", false, false},
        {"minimal", R"({"endpointUrl":"opc.tcp://b:1"})", true, false},
        {"numeric password", R"({"endpointUrl":"opc.tcp://b:1","password":5})", false, false},
        {"bad mode", R"({"endpointUrl":"opc.tcp://b:1","security":{"messageSecurityMode":"Fast"}})", false, false},
        {"stored password",
         R"({"endpointUrl":"opc.tcp://a:1","profileId":")" + id + R"(","security":)" + sec +
             R"(,"rememberPassword":true,"useStoredPassword":true})",
         true, false},
        {"stored with typed password",
         R"({"endpointUrl":"opc.tcp://a:1","password":"x","security":)" + sec +
             R"(,"rememberPassword":true,"useStoredPassword":true})",
         false, true},
        {"stored without remember",
         R"({"endpointUrl":"opc.tcp://a:1","security":)" + sec + R"(,"useStoredPassword":true})", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SessionConfiguration configuration(profiles, nullptr);
        const std::string before = configuration.endpointUrl;
        zenk::orvel::json::Document document(c.params);
        bool flag = false;
        EXPECT_EQ(configuration.setClientConfiguration(document.root(), &flag), c.accepted);
        EXPECT_EQ(flag, c.storedPasswordFlag);
        if (!c.accepted) {
            EXPECT_EQ(configuration.endpointUrl, before);
        }
    }
    SessionConfiguration configuration(profiles, nullptr);
    zenk::orvel::json::Document stored(R"({"endpointUrl":"opc.tcp://a:1","profileId":")" + id + R"(","security":)" +
                                       sec + R"(,"rememberPassword":true,"useStoredPassword":true})");
    ASSERT_TRUE(configuration.setClientConfiguration(stored.root(), nullptr));
    EXPECT_EQ(configuration.password, secret);
    zenk::orvel::json::Document other(R"({"endpointUrl":"opc.tcp://a:1","profileId":"other","security":)" + sec + "}");
    ASSERT_TRUE(configuration.setClientConfiguration(other.root(), nullptr));
    EXPECT_EQ(configuration.profileId, id); // matched by endpoint and security
    EXPECT_TRUE(configuration.password.empty());
}

TEST(SessionConfiguration, ResolveSecurity) {
    auto settings = std::make_shared<SettingsStore>("");
    settings->serverTrustMode = "acceptAll";
    settings->pkiFolderPath = "/tmp/app-pki/";
    settings->pkiCertificateFile = "c.der";
    settings->pkiPrivateKeyFile = "k.pem";
    MemoryPasswordStore passwords;
    SessionConfiguration configuration(std::make_shared<ConnectionProfileStore>(passwords, "", ""), settings);
    ConnectionSecurity resolved = configuration.resolveSecurity(ConnectionSecurity{});
    EXPECT_EQ(resolved.trustMode, "acceptAll");
    EXPECT_EQ(resolved.applicationCertificateMode, "file");
    EXPECT_EQ(resolved.applicationCertificatePath, "/tmp/app-pki/ApplCerts/own/certs/c.der");
    ConnectionSecurity other;
    other.applicationCertificateMode = "selfSigned";
    other.pkiFolderPath = "/tmp/other-pki";
    EXPECT_EQ(configuration.resolveSecurity(other).applicationCertificateMode, "selfSigned");
    other.pkiFolderPath = "/tmp//app-pki";
    EXPECT_EQ(configuration.resolveSecurity(other).applicationCertificateMode, "file");
}

TEST(ConnectionController, AnswersWithoutClient) {
    SessionConfiguration configuration(nullptr, nullptr);
    configuration.endpointUrl = "opc.wss://127.0.0.1:1"; // web transports fail at configuration
    configuration.security = acceptAll();
    Harness h;
    auto controller = h.controller(configuration);
    controller->disconnect(1); // disconnected: still answered
    EXPECT_EQ(h.completion(1).status, badInvalidState);
    controller->connect(2);
    EXPECT_EQ(h.completion(2).status, 0x803D0000u);
    EXPECT_FALSE(h.completion(2).retrying);
    EXPECT_EQ(controller->phase(), ConnectionPhase::Failed);
    EXPECT_EQ(h.states.back().state, "error");
    controller->shutdown();
    controller->shutdown();
    controller->connect(3);
    EXPECT_EQ(h.completion(3).status, badInvalidState);
}

TEST(ConnectionController, BackoffSequenceFromInjectedClock) {
    SessionConfiguration configuration(nullptr, nullptr);
    configuration.endpointUrl = "opc.tcp://127.0.0.1:1"; // nothing listens on port 1
    configuration.security = acceptAll();
    Harness h;
    auto controller = h.controller(configuration);
    controller->connect(5);
    ASSERT_TRUE(h.pollUntil(*controller, [&] { return h.completed(5); }));
    ASSERT_TRUE(h.completion(5).retrying) << statusCodeText(h.completion(5).status);
    const int expected[] = {1, 2, 4, 8, 16, 30, 30};
    for (int delay : expected) {
        ASSERT_EQ(controller->phase(), ConnectionPhase::WaitingToReconnect);
        EXPECT_EQ(controller->nextAttemptAt(), h.now + std::chrono::seconds(delay));
        h.now += std::chrono::seconds(delay);
        const auto due = controller->nextAttemptAt();
        ASSERT_TRUE(h.pollUntil(*controller, [&] {
            return controller->phase() == ConnectionPhase::WaitingToReconnect && controller->nextAttemptAt() != due;
        }));
    }
    controller->disconnect(6);
    EXPECT_EQ(h.completion(6).status, 0u);
    EXPECT_EQ(h.states.back().state, "disconnected");
}

struct AllLevels final : LogSink {
    std::vector<std::pair<std::int32_t, std::string>> entries;
    void write(std::int32_t level, std::int32_t, std::string text) override { entries.emplace_back(level, text); }
    void clear() override {}
};

void logThrough(zenk::LoggerBase &logger, UA_LogLevel level, const char *format, ...) {
    va_list args;
    va_start(args, format);
    logger.log(level, UA_LOGCATEGORY_CLIENT, format, args);
    va_end(args);
}

TEST(ApplicationLogger, DropsTraceAndFormats) {
    auto sink = std::make_shared<AllLevels>();
    ApplicationLogger logger(sink);
    logThrough(logger, UA_LOGLEVEL_TRACE, "hidden %d", 1);
    logThrough(logger, UA_LOGLEVEL_DEBUG, "value %d of %s", 42, "x");
    logThrough(logger, static_cast<UA_LogLevel>(350), "odd level");
    ASSERT_EQ(sink->entries.size(), 2u);
    EXPECT_EQ(sink->entries[0], std::make_pair(std::int32_t{200}, std::string("value 42 of x")));
    EXPECT_EQ(sink->entries[1].first, 350);
}

struct WorkloadCase {
    const char *name;
    std::function<void(PerformanceWorkload &)> change;
    const char *error; // nullptr: valid
};

TEST(PerformanceRun, WorkloadBoundsTable) {
    const WorkloadCase cases[] = {
        {"16 x 625",
         [](auto &w) {
             w.clients = 16;
             w.outstandingPerClient = 625;
         },
         nullptr},
        {"16 x 626",
         [](auto &w) {
             w.clients = 16;
             w.outstandingPerClient = 626;
         },
         "Performance workload exceeds its bounds"},
        {"10 x 100 x 64",
         [](auto &w) {
             w.clients = 10;
             w.outstandingPerClient = 100;
             w.readsPerRequest = 64;
         },
         nullptr},
        {"10 x 100 x 65",
         [](auto &w) {
             w.clients = 10;
             w.outstandingPerClient = 100;
             w.readsPerRequest = 65;
         },
         "Performance workload exceeds its bounds"},
        {"no nodes", [](auto &w) { w.nodeIds.clear(); }, "Performance workload exceeds its bounds"},
        {"1025 nodes", [](auto &w) { w.nodeIds.assign(1025, "i=2258"); }, "Performance workload exceeds its bounds"},
        {"0 reads", [](auto &w) { w.readsPerRequest = 0; }, "Performance workload exceeds its bounds"},
        {"17 clients",
         [](auto &w) {
             w.clients = 17;
             w.outstandingPerClient = 1;
         },
         "Performance workload exceeds its bounds"},
        {"empty node id", [](auto &w) { w.nodeIds = {""}; }, "Invalid node id"},
        {"4097-byte node id", [](auto &w) { w.nodeIds = {std::string(4097, 'x')}; }, "Invalid node id"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PerformanceWorkload w;
        w.nodeIds = {"i=2258"};
        c.change(w);
        if (c.error == nullptr) {
            EXPECT_NO_THROW(validatePerformanceWorkload(w));
        } else {
            try {
                validatePerformanceWorkload(w);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument &e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
    PerformanceWorkload w;
    w.nodeIds = {"not a node id"};
    EXPECT_THROW(validatePerformanceWorkload(w), std::runtime_error);
}

// A latency's bucket bound lies above it and at most a thirty-second higher, from microseconds to the end of the
// histogram; larger buckets never hold smaller latencies.
TEST(PerformanceRun, LatencyBucketBoundsAreCloseUpperBounds) {
    using std::chrono::nanoseconds;
    const std::int64_t cases[] = {0,         999,       1'000,      31'999,        32'000,
                                  33'500,    63'999,    64'000,     65'999,        898'715,
                                  4'096'000, 4'100'123, 14'180'683, 1'999'999'999, 2'147'483'647'000};
    std::size_t previous = 0;
    for (const std::int64_t ns : cases) {
        const std::size_t bucket = performanceLatencyBucket(nanoseconds(ns));
        ASSERT_LT(bucket, PerformanceRun::latencyBuckets) << ns;
        EXPECT_GE(bucket, previous) << ns;
        previous = bucket;
        const double us = static_cast<double>(ns) / 1000.0;
        const double bound = performanceLatencyBucketBoundUs(bucket);
        EXPECT_GT(bound, us) << ns;
        EXPECT_LE(bound, std::floor(us) * (1.0 + 1.0 / PerformanceRun::latencySubBuckets) + 1) << ns;
    }
}

TEST(PerformanceRun, ConstructionRefusalsAndStatisticsDocument) {
    PerformanceWorkload w;
    w.nodeIds = {"i=2258"};
    w.clients = 3;
    auto configs = [](int n) {
        std::vector<std::unique_ptr<zenk::ClientConfig>> v;
        for (int i = 0; i < n; ++i) v.push_back(std::make_unique<zenk::ClientConfig>());
        return v;
    };
    auto message = [&](std::vector<std::unique_ptr<zenk::ClientConfig>> c, std::uint64_t ms) -> std::string {
        try {
            PerformanceRun run("opc.tcp://127.0.0.1:1", w, std::move(c), ms);
            return "";
        } catch (const std::invalid_argument &e) {
            return e.what();
        }
    };
    EXPECT_EQ(message(configs(4), 1000), "One configuration is required per client");
    auto withNull = configs(3);
    withNull[1].reset();
    EXPECT_EQ(message(std::move(withNull), 1000), "Missing configuration");
    EXPECT_EQ(message(configs(3), 86'400'001), "Invalid benchmark duration");
    EXPECT_EQ(performanceStatisticsJson(PerformanceStatistics{}),
              "{\"running\":false,\"stopping\":false,\"activeClients\":0,\"connectedClients\":0,\"completed\":0,"
              "\"bytes\":0,\"errors\":0,\"outstanding\":0,\"statusCode\":0,\"durationSeconds\":0,"
              "\"elapsedSeconds\":0,\"failedRequests\":0,\"latencyP50Us\":0,\"latencyP90Us\":0,\"latencyP99Us\":0,"
              "\"readsPerRequest\":0,\"nodeIds\":0}");
}

TEST(PerformanceRun, UnreachableServerEndsWithOneError) {
    PerformanceWorkload w;
    w.nodeIds = {"i=2258"};
    w.clients = 2;
    std::vector<std::unique_ptr<zenk::ClientConfig>> configs;
    for (int i = 0; i < 2; ++i) configs.push_back(std::make_unique<zenk::ClientConfig>());
    PerformanceRun run("opc.tcp://127.0.0.1:1", w, std::move(configs), 5000);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (run.statistics().running && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto stats = run.statistics();
    EXPECT_FALSE(stats.running);
    EXPECT_EQ(stats.errors, 1u);
    EXPECT_NE(stats.statusCode, 0u);
    EXPECT_EQ(stats.connectedClients, 0u);
}

} // namespace
