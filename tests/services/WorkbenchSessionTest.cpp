// The workbench session: routing, its own operations with good and bad input, and a connection through
// its controller against a private node-opcua server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "ConnectionTestSupport.hpp"

#include "zenk/orvel/session/WorkbenchSession.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

using namespace zo_core_test;
using Json = nlohmann::ordered_json;

namespace {

struct OperationCase {
    const char *name;
    const char *operation;
    Json arguments;
    std::uint32_t status;
};

TEST(WorkbenchSession, SessionOperationsTable) {
    SessionHarness h;
    const std::string secret = "pw";
    ConnectionSecurity user;
    user.userIdentityType = "username";
    user.username = "u";
    ASSERT_TRUE(h.profiles->saveProfile("opc.tcp://a:1", "", user, defaultMcpSettingsJson(), false, &secret));
    const std::string id = h.profiles->lastSelectedProfileId;
    const OperationCase cases[] = {
        {"settings", "GetApplicationSettings", Json::object(), 0},
        {"profiles", "ListConnectionProfiles", Json::object(), 0},
        {"delete empty id", "DeleteConnectionProfile", Json{{"profileId", ""}}, badDecodingError},
        {"delete unknown", "DeleteConnectionProfile", Json{{"profileId", "nope"}}, badNotFound},
        {"statistics", "GetPerformanceStatistics", Json::object(), 0},
        {"connection info", "GetConnectionInfo", Json::object(), 0},
        {"delete saved", "DeleteConnectionProfile", Json{{"profileId", id}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OperationResult result;
        try {
            result = h.run(c.operation, c.arguments);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "request not decoded: " << e.what();
            continue;
        }
        EXPECT_EQ(result.statusCode, c.status);
        EXPECT_TRUE(result.result.is_object());
    }
    EXPECT_FALSE(h.answeredInsideSubmit);
    EXPECT_TRUE(h.passwords.entries().empty()); // the deleted profile's password went with it
    auto settings = h.run("GetApplicationSettings");
    EXPECT_TRUE(settings.result.contains("mcp"));
    auto info = h.run("GetConnectionInfo");
    EXPECT_EQ(info.result["state"], "disconnected");
    EXPECT_EQ(info.result["lastStatus"]["name"], "Good");
    EXPECT_EQ(info.result["secureChannel"]["state"], "Closed");
    EXPECT_TRUE(info.result["secureChannel"]["serverCertificate"].is_null());
    auto stats = h.run("GetPerformanceStatistics");
    EXPECT_EQ(stats.result["running"], false);
}

TEST(WorkbenchSession, StartupIsPrimaryOnceAndNotWhenSettingsAreUnusable) {
    SessionHarness h;
    auto first = h.run("BeginApplicationStartup");
    auto second = h.run("BeginApplicationStartup");
    EXPECT_EQ(first.result["primary"], true);
    EXPECT_EQ(second.result["primary"], false);
    EXPECT_EQ(first.result["defaultPkiFolder"], second.result["defaultPkiFolder"]);
    SessionHarness broken;
    broken.settings->writable = false;
    auto refused = broken.run("BeginApplicationStartup");
    EXPECT_EQ(refused.statusCode, badNotWritable);
    EXPECT_EQ(refused.result["error"], "Settings could not be loaded. The existing file has been preserved.");
    EXPECT_FALSE(broken.settings->primaryClaimed);
    EXPECT_EQ(broken.run("GetApplicationSettings").statusCode, badNotWritable);
}

TEST(WorkbenchSession, ShutdownDropsOperations) {
    SessionHarness h;
    h.session->shutdown();
    bool called = false;
    h.session->submit(OperationRequest::fromJson(Json{{"operation", "ListConnectionProfiles"}, {"handle", 1}}),
                      [&](OperationResult) { called = true; });
    h.drain();
    EXPECT_FALSE(called);
}

TEST(WorkbenchSession, PkiStoreOperations) {
    SessionHarness h;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zo-session-pki-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string folder = (dir / "pki").string();

    auto inventory = h.run("InspectPkiStore", Json{{"pkiFolderPath", folder}});
    EXPECT_EQ(inventory.statusCode, 0u);
    EXPECT_EQ(inventory.result["root"], std::filesystem::absolute(folder).string());
    EXPECT_TRUE(inventory.result["own"].empty());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "pki/ApplCerts/trusted/certs")); // layout created

    auto trust = h.run("TrustPkiCertificate", Json{{"pkiFolderPath", folder}, {"sha256", "00"}});
    EXPECT_EQ(trust.statusCode, badConfigurationError);
    EXPECT_TRUE(trust.result.contains("error"));

    auto cancelled = h.run("ChoosePkiFolder"); // no folder dialog in this session
    EXPECT_EQ(cancelled.result, Json::parse(R"({"cancelled":true})"));

    // Creation runs on a worker: the first answers later, a second one meanwhile is refused.
    const Json options = {{"name", "Orvel client"},      {"commonName", "Zenk\\Orvel Client"},
                          {"organization", "Zenk"},      {"applicationUri", "urn:zenk:test:client"},
                          {"validityDays", 365},         {"dnsNames", {"localhost"}},
                          {"ipAddresses", {"127.0.0.1"}}};
    OperationResult created{0xFFFFFFFF, {}};
    h.session->submit(
        OperationRequest::fromJson(Json{
            {"operation", "CreatePkiCertificate"}, {"handle", 1}, {"pkiFolderPath", folder}, {"options", options}}),
        [&](OperationResult r) { created = std::move(r); });
    auto busy = h.run("CreatePkiCertificate", Json{{"pkiFolderPath", folder}, {"options", options}});
    const bool refusedWhileBusy = busy.statusCode == badInvalidState;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (created.statusCode == 0xFFFFFFFF && std::chrono::steady_clock::now() < end) {
        h.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(created.statusCode, 0u) << created.result.dump();
    if (refusedWhileBusy) EXPECT_EQ(busy.result["error"], "Certificate creation is already in progress");
    const std::string file = created.result["createdFile"];
    ASSERT_EQ(created.result["own"].size(), 1u);
    const std::string key = created.result["own"][0]["privateKeyFileName"];

    EXPECT_EQ(h.run("SelectPkiCertificate", Json{{"pkiFolderPath", folder}, {"certificateFile", file}}).statusCode, 0u);
    auto gone = h.run("SelectPkiCertificate", Json{{"pkiFolderPath", folder}, {"certificateFile", "gone.der"}});
    EXPECT_EQ(gone.statusCode, badConfigurationError);
    EXPECT_EQ(gone.result["error"], "Certificate is no longer in own/certs");

    struct Case {
        const char *certificate, *key;
        bool valid;
        const char *error;
    };
    const Case cases[] = {
        {file.c_str(), key.c_str(), true, ""},
        {"", key.c_str(), false, "Select an application certificate and its private key."},
        {"missing.der", key.c_str(), false, "The selected certificate is missing."},
        {file.c_str(), "other.pem", false, "The selected private key does not match the certificate."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        auto v = h.run("ValidatePkiConfiguration",
                       Json{{"pkiFolderPath", folder}, {"certificateFile", c.certificate}, {"privateKeyFile", c.key}});
        EXPECT_EQ(v.statusCode, 0u);
        EXPECT_EQ(v.result["valid"], c.valid);
        EXPECT_EQ(v.result["error"], c.error);
        if (c.valid) EXPECT_EQ(v.result["applicationUri"], "urn:zenk:test:client");
    }
    auto noFolder =
        h.run("ValidatePkiConfiguration",
              Json{{"pkiFolderPath", (dir / "absent").string()}, {"certificateFile", file}, {"privateKeyFile", key}});
    EXPECT_EQ(noFolder.result["valid"], false); // nothing is created by a validation
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    std::filesystem::remove_all(dir);
}

} // namespace
