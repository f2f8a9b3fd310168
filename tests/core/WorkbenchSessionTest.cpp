// The workbench session: routing, its own operations with good and bad input, and a connection through
// its controller against a private node-opcua server.
#include <gtest/gtest.h>

#include "ConnectionTestSupport.hpp"

#include "zenk/orvel/core/WorkbenchSession.hpp"
#include "zenk/orvel/storage/PasswordStore.hpp"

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
        {"delete empty id", "DeleteConnectionProfile", Json{{"profileId", ""}}, WorkbenchSession::badDecodingError},
        {"delete unknown", "DeleteConnectionProfile", Json{{"profileId", "nope"}}, WorkbenchSession::badNotFound},
        {"statistics", "GetPerformanceStatistics", Json::object(), 0},
        {"connection info", "GetConnectionInfo", Json::object(), 0},
        {"service not in this session", "GetEndpoints",
         Json::parse(
             R"({"endpointUrl":"opc.tcp://h:4840","trustMode":"pkiFolder","pkiFolderPath":"/pki","localeIds":["en"],"profileUris":[]})"),
         WorkbenchSession::badServiceUnsupported},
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
    EXPECT_EQ(info.result["lastStatus"], "Good (0x00000000)");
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
    EXPECT_EQ(refused.statusCode, WorkbenchSession::badNotWritable);
    EXPECT_EQ(refused.result["error"], "Settings could not be loaded. The existing file has been preserved.");
    EXPECT_FALSE(broken.settings->primaryClaimed);
    EXPECT_EQ(broken.run("GetApplicationSettings").statusCode, WorkbenchSession::badNotWritable);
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

} // namespace
