// A server whose data type definitions are hostile (100,000 fields, a structure holding itself
// inline, two holding each other): each such type is refused with a named error, while the sound
// type and the session keep working.
#include <gtest/gtest.h>
#include <chrono>
#include <string>
#include "interop_support.hpp"
#include "zenk/client.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"

namespace zenk::orvel {
namespace {

// The hostile node-opcua server in its own process, stopped with the test; building 100,000 fields takes a
// while on a busy machine.
class HostileServer {
public:
    HostileServer()
        : process_(ZO_HOSTILE_SERVER, {"0", zo::interop::nodeModulesDir().string()},
                   {.startTimeout = std::chrono::seconds(120)}) {}
    std::string endpointUrl() const { return process_.ready().value("endpointUrl", ""); }
    UInt16 namespaceIndex() const { return process_.ready().value<UInt16>("namespaceIndex", 0); }

private:
    zo::interop::ReadyLineProcess process_;
};

struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

TEST(RemoteTypesHostile, EachHostileTypeFailsAloneWithANamedError) {
    HostileServer server;
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    Client client(server.endpointUrl().c_str(), std::move(config));
    client.connect();
    RemoteTypeMetadata metadata;
    const UInt16 ns = server.namespaceIndex();
    auto resolve = [&](const char *name) { return resolveRemoteDataType(client, NodeId(ns, String(name)), metadata); };
    auto errorOf = [&](const char *name) {
        const auto found = metadata.typeErrors.find(metadata.keyOf(NodeId(ns, String(name))));
        return found == metadata.typeErrors.end() ? std::string() : found->second;
    };
    const std::string prefix = "Data type ns=" + std::to_string(ns) + ";s=";

    EXPECT_EQ(resolve("HostileWide"), nullptr);
    EXPECT_EQ(errorOf("HostileWide"), prefix + "HostileWide has 100000 fields (limit 1024)");
    EXPECT_EQ(metadata.fieldsByType.count(metadata.keyOf(NodeId(ns, String("HostileWide")))), 0u);

    EXPECT_EQ(resolve("HostileSelfInline"), nullptr);
    EXPECT_EQ(errorOf("HostileSelfInline"), prefix + "HostileSelfInline contains itself through field Self");

    EXPECT_EQ(resolve("HostileA"), nullptr);
    EXPECT_EQ(errorOf("HostileB"), prefix + "HostileB contains itself through field A");

    // The sound type is built and the session goes on.
    const UA_DataType *sound = resolve("Sound");
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->membersSize, 2u);
    EXPECT_FALSE(client.readValue(NodeId(0, 2259)).isEmpty()); // Server_ServerStatus_State
}

// The resolver the application uses, which reads without blocking: each hostile type, asked for itself, is
// refused with the text that names the cause, also when the cause is a type it is built from.
TEST(RemoteTypesHostile, TheAsynchronousResolverKeepsTheRefusalOfTheTypeAskedFor) {
    HostileServer server;
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    Client client(server.endpointUrl().c_str(), std::move(config));
    client.connect();
    const UInt16 ns = server.namespaceIndex();
    const std::string prefix = "Data type ns=" + std::to_string(ns) + ";s=";
    struct Case {
        const char *type;
        std::string refusal; // empty: built
    } const cases[] = {
        {"HostileWide", prefix + "HostileWide has 100000 fields (limit 1024)"},
        {"HostileSelfInline", prefix + "HostileSelfInline contains itself through field Self"},
        {"HostileA", prefix + "HostileB contains itself through field A"},
        {"HostileB", prefix + "HostileA contains itself through field B"},
        {"Sound", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        auto metadata = std::make_shared<RemoteTypeMetadata>();
        const NodeId id(ns, String(c.type));
        bool done = false;
        const UA_DataType *type = nullptr;
        resolveRemoteDataTypeAsync(client, id, metadata, [&](const UA_DataType *resolved) {
            done = true;
            type = resolved;
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done && std::chrono::steady_clock::now() < end) client.runIterate(10);
        ASSERT_TRUE(done);
        const auto found = metadata->typeErrors.find(metadata->keyOf(id));
        const std::string refusal = found == metadata->typeErrors.end() ? std::string() : found->second;
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(type != nullptr, c.refusal.empty());
    }
}

} // namespace
} // namespace zenk::orvel
