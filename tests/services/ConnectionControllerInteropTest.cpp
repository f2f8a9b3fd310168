// The connection controller against a private node-opcua server: a saved profile with a stored password,
// loss and reconnect with back-off read from the injected clock, and disconnects.
#include <gtest/gtest.h>

#include "ConnectionTestSupport.hpp"
#include "interop_support.hpp"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <regex>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/services/ClientSecurity.hpp"
#include "zenk/orvel/services/PerformanceRun.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

using namespace zo_core_test;
using std::chrono::seconds;
using zo::interop::PrivateServer;

namespace {

struct Stores {
    MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>(passwords, "", "");
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    Stores() { settings->serverTrustMode = "acceptAll"; }
};

// What the discovery service would know after a GetEndpoints of the server.
struct KnownEndpoints {
    zenk::GetEndpointsResponse response;
    explicit KnownEndpoints(const std::string &url) {
        zenk::Client client(url.c_str());
        client.connect();
        zenk::GetEndpointsRequest request;
        request.endpointUrl = UA_String_fromChars(url.c_str());
        response = client.getEndpoints(request);
        (void)client.tryDisconnect();
    }
    ConnectionController::KnownEndpoints view() const {
        return [this] {
            return std::span<const UA_EndpointDescription>(
                reinterpret_cast<const UA_EndpointDescription *>(response.endpoints.data()), response.endpoints.size());
        };
    }
};

// The SHA-1 of the first certificate of a DER chain, as 40 upper-case hexadecimal digits (SHA-256: 64 lower-case
// digits, as the PKI lists show it); empty if unreadable.
std::string leafSha1(const UA_ByteString &der, const EVP_MD *md = EVP_sha1()) {
    const unsigned char *p = der.data;
    X509 *leaf = d2i_X509(nullptr, &p, static_cast<long>(der.length));
    if (leaf == nullptr) return {};
    X509_free(leaf);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(der.data, static_cast<std::size_t>(p - der.data), digest, &size, md, nullptr) != 1) return {};
    std::string hex;
    const char *digits = md == EVP_sha1() ? "0123456789ABCDEF" : "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) (hex += digits[digest[i] >> 4]) += digits[digest[i] & 0xF];
    return hex;
}

// A user name over an encrypted channel, with the application identity of a PKI folder of the test's own.
ConnectionSecurity userSecurity(const std::string &user) {
    static const std::string pki = (zo::interop::workDir() / "core-connection-pki").string();
    ConnectionSecurity security;
    security.messageSecurityMode = "SignAndEncrypt";
    security.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    security.pkiFolderPath = pki;
    security.applicationCertificateMode = "selfSigned";
    security.userIdentityType = "username";
    security.username = user;
    return security;
}

TEST(ConnectionControllerInterop, SavedProfileWithStoredPasswordConnectsAndReconnectsAfterRestart) {
    PrivateServer server;
    const auto &info = server.start();
    const auto &account = info.users.front();

    Stores stores;
    // A profile saved earlier with its password remembered.
    ASSERT_TRUE(stores.profiles->saveProfile(info.endpointUrl, "", userSecurity(account.userName),
                                             defaultMcpSettingsJson(), false, &account.password));
    SessionConfiguration configuration(stores.profiles, stores.settings);
    ASSERT_EQ(configuration.endpointUrl, info.endpointUrl);
    ASSERT_TRUE(configuration.password.empty()); // never loaded without being asked for

    zenk::orvel::json::Document params("{\"endpointUrl\":" + zenk::orvel::json::quote(info.endpointUrl) +
                                       ",\"profileId\":" + zenk::orvel::json::quote(configuration.profileId) +
                                       ",\"security\":" + securityJson(userSecurity(account.userName)) +
                                       ",\"rememberPassword\":true,\"useStoredPassword\":true}");
    bool unavailable = false;
    ASSERT_TRUE(configuration.setClientConfiguration(params.root(), &unavailable));
    EXPECT_EQ(configuration.password, account.password);

    KnownEndpoints endpoints(info.endpointUrl);
    Harness h;
    auto controller = h.controller(configuration, endpoints.view());
    controller->connect(7);
    ASSERT_TRUE(h.pollUntil(*controller, [&] { return h.completed(7); })) << server.log();
    ASSERT_EQ(h.completion(7).status, good)
        << statusCodeText(h.completion(7).status) << (h.sink->lines.empty() ? "" : h.sink->lines.back());
    EXPECT_EQ(controller->phase(), ConnectionPhase::Connected);
    EXPECT_TRUE(controller->isSessionActivated());
    EXPECT_EQ(h.states.back().state, "connected");
    EXPECT_EQ(h.profilesChanged, 1);
    auto snapshot = controller->snapshot();
    ASSERT_TRUE(snapshot.session.has_value());
    EXPECT_EQ(snapshot.sessionName, "Zenk\\Orvel");

    // The connection information describes the server's certificate as the server published it.
    std::string published, publishedSha256, usernamePolicyId, usernamePolicyUri;
    const std::string channelPolicy = userSecurity(account.userName).securityPolicyUri;
    for (const auto &e : endpoints.response.endpoints) {
        if (e.securityMode != UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) continue;
        published = leafSha1(e.serverCertificate);
        publishedSha256 = leafSha1(e.serverCertificate, EVP_sha256());
        if (std::string(reinterpret_cast<const char *>(e.securityPolicyUri.data), e.securityPolicyUri.length) !=
            channelPolicy)
            continue;
        for (std::size_t i = 0; i < e.userIdentityTokensSize; ++i) {
            const UA_UserTokenPolicy &token = e.userIdentityTokens[i];
            if (token.tokenType != UA_USERTOKENTYPE_USERNAME || !usernamePolicyId.empty()) continue;
            usernamePolicyId.assign(reinterpret_cast<const char *>(token.policyId.data), token.policyId.length);
            usernamePolicyUri.assign(reinterpret_cast<const char *>(token.securityPolicyUri.data),
                                     token.securityPolicyUri.length);
        }
    }
    ASSERT_EQ(published.size(), 40u);
    ASSERT_EQ(publishedSha256.size(), 64u);
    ASSERT_FALSE(usernamePolicyId.empty());
    const auto connection = connectionInfoJson(snapshot);
    EXPECT_EQ(connection["secureChannel"]["state"], "Open");
    EXPECT_EQ(connection["secureChannel"]["securityMode"], "SignAndEncrypt");
    EXPECT_EQ(connection["session"]["state"], "Activated");
    EXPECT_TRUE(std::regex_match(connection["session"]["sessionId"].get<std::string>(), std::regex("ns=\\d+;.+")));
    const auto &certificate = connection["secureChannel"]["serverCertificate"];
    ASSERT_TRUE(certificate.is_object()) << connection.dump();
    EXPECT_EQ(certificate["thumbprint"], published);
    EXPECT_EQ(certificate["thumbprintAlgorithm"], "SHA-1");
    EXPECT_EQ(certificate["sha256"], publishedSha256); // the same form as the PKI lists and the trust prompt
    // The session reports the user token policy it used, though the profile chose none.
    EXPECT_EQ(connection["session"]["identityType"], "Username/password");
    EXPECT_EQ(connection["session"]["userTokenPolicyId"], usernamePolicyId);
    EXPECT_EQ(connection["session"]["authenticationSecurityPolicyUri"],
              usernamePolicyUri.empty() ? channelPolicy : usernamePolicyUri);
    EXPECT_TRUE(certificate["subject"].is_string() && !certificate["subject"].get<std::string>().empty());
    EXPECT_TRUE(std::regex_match(certificate["expiresAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z)")));
    EXPECT_TRUE(certificate["keySizeBits"].is_number_unsigned());
    EXPECT_GE(certificate["keySizeBits"].get<unsigned>(), 2048u);
    const auto notification = nlohmann::json::parse(connectionInfoNotificationText(snapshot));
    EXPECT_EQ(notification["secureChannel"]["remoteCertificateThumbprint"], published);
    EXPECT_EQ(notification["secureChannel"]["remoteCertificateKeySize"],
              std::to_string(certificate["keySizeBits"].get<unsigned>()) + " bits");
    EXPECT_EQ(notification["session"]["authenticationToken"], "");

    // The server dies: the loss is published and the first retry is due one second later by the clock.
    server.kill();
    ASSERT_TRUE(h.pollUntil(*controller, [&] { return controller->phase() == ConnectionPhase::WaitingToReconnect; }));
    EXPECT_TRUE(h.states.back().resourcesInvalidated);
    EXPECT_EQ(h.states.back().state, "reconnecting");
    EXPECT_TRUE(isReconnectableStatus(h.states.back().status)) << statusCodeText(h.states.back().status);
    EXPECT_EQ(controller->nextAttemptAt(), h.now + seconds(1));
    EXPECT_TRUE(h.sink->contains(". Retrying in 1 seconds."));
    ASSERT_FALSE(h.resets.empty());

    // Not due yet: nothing starts however long the wall clock runs.
    for (int i = 0; i < 20; ++i) controller->poll();
    EXPECT_EQ(controller->phase(), ConnectionPhase::WaitingToReconnect);

    // Due: the automatic attempt fails against the dead port and backs off two seconds.
    const size_t before = h.states.size();
    h.now += seconds(1);
    ASSERT_TRUE(h.pollUntil(*controller, [&] { return h.sink->contains(". Retrying in 2 seconds."); }));
    ASSERT_GE(h.states.size(), before + 2);
    EXPECT_EQ(h.states[before].state, "reconnecting"); // the attempt's start
    EXPECT_FALSE(h.states[before].resourcesInvalidated);
    EXPECT_EQ(h.states[before + 1].commandHandle, 0u); // automatic attempts answer no command
    EXPECT_EQ(controller->phase(), ConnectionPhase::WaitingToReconnect);
    EXPECT_EQ(controller->nextAttemptAt(), h.now + seconds(2));

    // A connect command while waiting is refused; the retrying goes on.
    controller->connect(8);
    EXPECT_EQ(h.completion(8).status, badInvalidState);

    server.restart();
    h.now += seconds(2);
    ASSERT_TRUE(h.pollUntil(*controller, [&] { return controller->phase() == ConnectionPhase::Connected; }))
        << server.log();
    EXPECT_EQ(h.states.back().state, "connected");
    EXPECT_TRUE(controller->isSessionActivated()); // the stored password still serves

    // Disconnect from Connected, then again while disconnected: both commands are answered.
    controller->disconnect(9);
    ASSERT_TRUE(h.pollUntil(*controller, [&] { return h.completed(9); }));
    EXPECT_EQ(h.completion(9).status, good);
    EXPECT_EQ(controller->phase(), ConnectionPhase::Disconnected);
    EXPECT_FALSE(controller->hasClient());
    controller->disconnect(10);
    EXPECT_EQ(h.completion(10).status, badInvalidState);
}

// Whatever the disconnect's own work throws, the controller ends Disconnected with the command answered and
// connects again.
TEST(ConnectionControllerInterop, DisconnectThatThrowsEndsDisconnected) {
    struct Case {
        const char *name;
        std::function<void()> fault;
        std::uint32_t status;
    } const cases[] = {
        {"runtime error", [] { throw std::runtime_error("reset failed"); }, badUnexpectedError},
        {"out of memory", [] { throw std::bad_alloc(); }, badUnexpectedError},
        {"thrown status", [] { throw badOutOfMemory; }, badOutOfMemory},
    };
    PrivateServer server;
    const auto &info = server.start();
    Stores stores;
    SessionConfiguration configuration(stores.profiles, stores.settings);
    configuration.endpointUrl = info.endpointUrl;
    configuration.security.trustMode = "acceptAll";
    Harness h;
    auto controller = h.controller(configuration);
    std::uint64_t handle = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t connect = handle++;
        controller->connect(connect);
        ASSERT_TRUE(h.pollUntil(*controller, [&] { return h.completed(connect); }));
        ASSERT_EQ(controller->phase(), ConnectionPhase::Connected);
        h.onReset = c.fault;
        const std::uint64_t disconnect = handle++;
        controller->disconnect(disconnect);
        h.onReset = nullptr;
        h.drain();
        EXPECT_EQ(h.completion(disconnect).status, c.status) << statusCodeText(h.completion(disconnect).status);
        EXPECT_EQ(controller->phase(), ConnectionPhase::Disconnected);
        EXPECT_FALSE(controller->hasClient());
        EXPECT_EQ(h.states.back().state, "disconnected");
    }
    controller->connect(handle);
    ASSERT_TRUE(h.pollUntil(*controller, [&] { return h.completed(handle); }));
    EXPECT_EQ(controller->phase(), ConnectionPhase::Connected);
}

// Runs the workload with one client configuration until the run stops by itself (30 s at the most).
PerformanceStatistics runUntilItStops(const std::string &endpointUrl, const PerformanceWorkload &w) {
    std::vector<std::unique_ptr<zenk::ClientConfig>> configs;
    configs.push_back(std::make_unique<zenk::ClientConfig>());
    PerformanceRun run(endpointUrl, w, std::move(configs), 20000);
    const auto end = std::chrono::steady_clock::now() + seconds(30);
    while (run.statistics().running && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return run.statistics();
}

// A Read answered with a Bad value is a failure of the run, not a completed Read as well.
TEST(PerformanceRunInterop, AReadWithABadValueFailsAndIsNotCompleted) {
    PrivateServer server;
    const auto &info = server.start();
    PerformanceWorkload w;
    w.nodeIds = {"ns=" + std::to_string(info.namespaceIndex) + ";s=Nope"};
    w.clients = 1;
    w.outstandingPerClient = 4;
    const PerformanceStatistics stats = runUntilItStops(info.endpointUrl, w);
    ASSERT_FALSE(stats.running);
    EXPECT_EQ(stats.connectedClients, 0u);
    EXPECT_EQ(stats.errors, 1u);
    EXPECT_EQ(stats.statusCode, 0x80340000u) << statusCodeText(stats.statusCode); // BadNodeIdUnknown
    EXPECT_GE(stats.failedRequests, 1u);
    EXPECT_EQ(stats.completed, 0u);
}

// Reads of a good and an unknown node together: each one fails at its Bad value, and a failed Read adds no value
// bytes, whatever good values came before the Bad one in its response.
TEST(PerformanceRunInterop, FailedReadsAddNoBytes) {
    PrivateServer server;
    const auto &info = server.start();
    PerformanceWorkload w;
    const std::string ns = "ns=" + std::to_string(info.namespaceIndex);
    w.nodeIds = {ns + ";s=Writable", ns + ";s=Nope"};
    w.readsPerRequest = 64; // every request reads the unknown node, and most of them read Writable before it
    w.clients = 1;
    w.outstandingPerClient = 8;
    const PerformanceStatistics stats = runUntilItStops(info.endpointUrl, w);
    ASSERT_FALSE(stats.running);
    EXPECT_EQ(stats.errors, 1u);
    EXPECT_EQ(stats.statusCode, 0x80340000u) << statusCodeText(stats.statusCode); // BadNodeIdUnknown
    EXPECT_EQ(stats.completed, 0u);
    EXPECT_EQ(stats.bytes, 0u);
}

// Reads that fail in turn with two statuses, four in flight: the first failure stops the run and its status is
// the run's, though the reads still in flight fail with another; none of them counts as completed.
TEST(PerformanceRunInterop, TheFirstFailureStopsTheRunAndKeepsItsStatus) {
    PrivateServer server;
    const auto &info = server.start();
    PerformanceWorkload w;
    // BadNodeIdUnknown, then BadAttributeIdInvalid (the Objects folder has no Value).
    w.nodeIds = {"ns=" + std::to_string(info.namespaceIndex) + ";s=Nope", "i=85"};
    w.clients = 1;
    w.outstandingPerClient = 4;
    const PerformanceStatistics stats = runUntilItStops(info.endpointUrl, w);
    ASSERT_FALSE(stats.running) << "the run went on after its reads failed";
    EXPECT_EQ(stats.errors, 1u);
    EXPECT_EQ(stats.statusCode, 0x80340000u) << statusCodeText(stats.statusCode); // BadNodeIdUnknown
    EXPECT_GE(stats.failedRequests, stats.errors);
    EXPECT_EQ(stats.completed, 0u);
    EXPECT_EQ(stats.outstanding, 0u);
}

TEST(ConnectionControllerInterop, WrongPasswordFailsWithoutRetrying) {
    PrivateServer server;
    const auto &info = server.start();
    Stores stores;
    SessionConfiguration configuration(stores.profiles, stores.settings);
    configuration.endpointUrl = info.endpointUrl;
    configuration.security = userSecurity(info.users.front().userName);
    configuration.password = "not-the-password";
    Harness h;
    auto controller = h.controller(configuration);
    controller->connect(3);
    ASSERT_TRUE(h.pollUntil(*controller, [&] { return h.completed(3); }));
    EXPECT_EQ(h.completion(3).status, 0x801F0000u) << statusCodeText(h.completion(3).status); // BadUserAccessDenied
    EXPECT_FALSE(h.completion(3).retrying) << statusCodeText(h.completion(3).status);
    EXPECT_EQ(controller->phase(), ConnectionPhase::Failed);
    EXPECT_EQ(h.states.back().state, "error");
}

TEST(ConnectionControllerInterop, ServerCertificateIsVerifiedAgainstThePkiFolder) {
    PrivateServer server;
    const auto &info = server.start();
    const std::filesystem::path pki = zo::interop::workDir() / "core-connection-trust";
    std::filesystem::remove_all(pki);
    Stores stores;
    SessionConfiguration configuration(stores.profiles, stores.settings);
    configuration.endpointUrl = info.endpointUrl;
    configuration.security.messageSecurityMode = "SignAndEncrypt";
    configuration.security.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    configuration.security.trustMode = "pkiFolder";
    configuration.security.pkiFolderPath = pki.string();
    configuration.security.applicationCertificateMode = "selfSigned";
    Harness h;
    auto controller = h.controller(configuration);

    // Not trusted yet: refused, filed among the rejected certificates, no retry.
    controller->connect(1);
    ASSERT_TRUE(h.pollUntil(*controller, [&] { return h.completed(1); }));
    EXPECT_NE(h.completion(1).status, good);
    EXPECT_FALSE(h.completion(1).retrying) << statusCodeText(h.completion(1).status);
    EXPECT_EQ(controller->phase(), ConnectionPhase::Failed);

    std::vector<std::filesystem::path> rejected;
    for (const auto &entry : std::filesystem::directory_iterator(pki / "ApplCerts/rejected/certs"))
        rejected.push_back(entry.path());
    ASSERT_EQ(rejected.size(), 1u);
    std::filesystem::copy_file(rejected[0], pki / "ApplCerts/trusted/certs" / rejected[0].filename());

    controller->connect(2);
    ASSERT_TRUE(h.pollUntil(*controller, [&] { return h.completed(2); }));
    EXPECT_EQ(h.completion(2).status, good) << statusCodeText(h.completion(2).status);
    EXPECT_TRUE(controller->isSessionActivated());
}

TEST(WorkbenchSessionInterop, ConnectsAndReportsTheConnection) {
    PrivateServer server;
    const auto &info = server.start();
    SessionHarness h;
    h.session->configuration().endpointUrl = info.endpointUrl;
    h.session->configuration().security.trustMode = "acceptAll";
    h.session->connection().connect(11);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto completed = [&] {
        for (const auto &o : h.outputs)
            if (auto *c = std::get_if<CommandCompletion>(&o); c && c->handle == 11) return true;
        return false;
    };
    while (!completed() && std::chrono::steady_clock::now() < end) {
        h.session->poll();
        h.drain();
    }
    ASSERT_TRUE(completed());
    EXPECT_TRUE(h.session->hasPendingWork());
    auto connectionInfo = h.run("GetConnectionInfo");
    EXPECT_EQ(connectionInfo.result["state"], "connected");
    EXPECT_EQ(connectionInfo.result["session"]["sessionName"], "Zenk\\Orvel");
    EXPECT_FALSE(connectionInfo.result["session"].contains("authenticationToken"));
    // A profile was recorded and announced.
    bool announced = false;
    for (const auto &o : h.outputs)
        if (auto *batch = std::get_if<NotificationBatch>(&o))
            for (const auto &n : *batch) announced |= std::holds_alternative<ProfilesChanged>(n);
    EXPECT_TRUE(announced);
    EXPECT_EQ(h.profiles->profiles.size(), 1u);
}

// The read benchmark keeps each completed Read's own latency when asked (the statistics give bucket bounds only),
// and none when not.
TEST(PerformanceRunInterop, KeepsEveryLatencyOnlyWhenAsked) {
    PrivateServer server;
    const auto &info = server.start();
    for (const bool keep : {true, false}) {
        PerformanceWorkload w;
        w.nodeIds = {info.variable("Scalar.Double")["nodeId"]};
        w.clients = 2;
        w.outstandingPerClient = 4;
        std::vector<std::unique_ptr<zenk::ClientConfig>> configs;
        for (int i = 0; i < 2; ++i) configs.push_back(std::make_unique<zenk::ClientConfig>());
        PerformanceRun run(info.endpointUrl, w, std::move(configs), 1000, keep);
        const auto end = std::chrono::steady_clock::now() + seconds(20);
        while (run.statistics().running && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto stats = run.statistics();
        ASSERT_FALSE(stats.running);
        ASSERT_EQ(stats.errors, 0u) << stats.statusCode;
        ASSERT_GT(stats.completed, 0u);
        const std::vector<double> latencies = run.latenciesUs();
        if (!keep) {
            EXPECT_TRUE(latencies.empty());
            continue;
        }
        EXPECT_EQ(latencies.size(), stats.completed);
        // Exact values, not the histogram's powers of two.
        const auto exact = std::count_if(latencies.begin(), latencies.end(), [](double us) {
            return us > 0 && us != static_cast<double>(std::bit_floor(static_cast<std::uint64_t>(us)));
        });
        EXPECT_GT(exact, 0);
        EXPECT_LE(*std::max_element(latencies.begin(), latencies.end()), 20e6);
    }
}

// The statistics' percentiles are upper bounds of the measured ones, and close to them: the page shows them as
// "≤ x ms". The statistics also say what a request holds.
TEST(PerformanceRunInterop, PercentilesAreCloseUpperBoundsOfTheMeasuredLatencies) {
    PrivateServer server;
    const auto &info = server.start();
    PerformanceWorkload w;
    w.nodeIds = {info.variable("Scalar.Double")["nodeId"], "i=2258"};
    w.readsPerRequest = 3;
    w.clients = 2;
    w.outstandingPerClient = 4;
    std::vector<std::unique_ptr<zenk::ClientConfig>> configs;
    for (int i = 0; i < 2; ++i) configs.push_back(std::make_unique<zenk::ClientConfig>());
    PerformanceRun run(info.endpointUrl, w, std::move(configs), 1500, true);
    const auto end = std::chrono::steady_clock::now() + seconds(20);
    while (run.statistics().running && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto stats = run.statistics();
    ASSERT_FALSE(stats.running);
    ASSERT_EQ(stats.errors, 0u) << stats.statusCode;
    EXPECT_EQ(stats.readsPerRequest, 3u);
    EXPECT_EQ(stats.nodeIds, 2u);
    std::vector<double> latencies = run.latenciesUs();
    ASSERT_EQ(latencies.size(), stats.completed);
    std::sort(latencies.begin(), latencies.end());
    const std::pair<double, double> cases[] = {
        {0.50, stats.latencyP50Us}, {0.90, stats.latencyP90Us}, {0.99, stats.latencyP99Us}};
    for (const auto &[p, bound] : cases) {
        const auto rank = static_cast<std::size_t>(p * static_cast<double>(latencies.size() - 1));
        const double measured = latencies[rank];
        EXPECT_GE(bound, measured) << "p" << p * 100;
        EXPECT_LE(bound, measured * 1.04 + 1) << "p" << p * 100 << " measured " << measured << " us";
    }
}

} // namespace
