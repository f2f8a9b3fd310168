// A server whose data type definitions are hostile (100,000 fields, a structure holding itself
// inline, two holding each other): each such type is refused with a named error, while the sound
// type and the session keep working.
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "zenk/client.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"

extern char **environ;

namespace zenk::orvel {
namespace {

constexpr int kStartSeconds = 90;

// The hostile node-opcua server as a child process, stopped with the test.
class HostileServer {
public:
    HostileServer() {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string node = ZO_NODE_EXECUTABLE, script = ZO_HOSTILE_SERVER, modules = ZO_INTEROP_NODE_MODULES;
        std::string port = "0";
        char *argv[] = {node.data(), script.data(), port.data(), modules.data(), nullptr};
        if (posix_spawn(&pid_, node.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string line;
        pollfd fd{out[0], POLLIN, 0};
        while (pid_ != 0 && line.find('\n') == std::string::npos && poll(&fd, 1, kStartSeconds * 1000) > 0) {
            char buffer[256];
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<std::size_t>(n));
        }
        close(out[0]);
        std::sscanf(line.c_str(), "READY %d %d", &port_, &namespaceIndex_);
    }
    ~HostileServer() {
        if (pid_ == 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }
    UInt16 namespaceIndex() const { return static_cast<UInt16>(namespaceIndex_); }

private:
    pid_t pid_ = 0;
    int port_ = 0;
    int namespaceIndex_ = 0;
};

struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

TEST(RemoteTypesHostile, EachHostileTypeFailsAloneWithANamedError) {
    HostileServer server;
    ASSERT_NE(server.port(), 0) << "the hostile server did not start";
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    Client client(("opc.tcp://127.0.0.1:" + std::to_string(server.port())).c_str(), std::move(config));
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
    ASSERT_NE(server.port(), 0) << "the hostile server did not start";
    ClientConfig config;
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    Client client(("opc.tcp://127.0.0.1:" + std::to_string(server.port())).c_str(), std::move(config));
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
