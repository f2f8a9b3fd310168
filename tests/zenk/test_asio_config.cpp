// The configuration entry points that put the client and the server on an Asio event loop of the back end
// under test: their checks of the options record, and a client-to-server connection over each of them.
#include <zenk/asio_event_loop.hpp>
#include <zenk/client.hpp>
#include <zenk/server.hpp>
#include <zenk/server_config.hpp>

#include <ua/nodeids.h>
#include <ua/server.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef ZENK_TEST_ASIO_BOOST
#include <boost/asio/io_context.hpp>
using IoContext = boost::asio::io_context;
// Both back ends are reached through this one name and signature, so the tests below compile
// unchanged whichever macro setting picks the context type.
static void useAsio(zenk::ServerConfig &config, IoContext &io, const zenk::AsioEventLoopOptions &options) {
    config.useBoostAsioEventLoop(io, options);
}
#else
#include <asio/io_context.hpp>
using IoContext = asio::io_context;
static void useAsio(zenk::ServerConfig &config, IoContext &io, const zenk::AsioEventLoopOptions &options) {
    config.useStandaloneAsioEventLoop(io, options);
}
#endif

namespace {

using namespace zenk;

// Compared as whole strings with EXPECT_STREQ, so a change of wording in the library has to be
// repeated here.
constexpr const char *tcpEmpty = "The Asio TCP receive buffer must not be empty";
constexpr const char *udpEmpty = "The Asio UDP receive buffer must not be empty";

// The zeroed address leaves the port at 0, which makes the kernel choose one at bind. The socket
// is closed again before returning, so that a server can bind the number itself.
UA_UInt16 freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    // In and out: getsockname reads the capacity from it and writes back the length of the
    // address, now holding the chosen port.
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

void quiet(void *, UA_LogLevel, UA_LogCategory, const char *, va_list) {}

// Swaps the log function inside the existing logger, hence the const_cast. Setting ZT_LOG to any
// value, even an empty one, keeps the output; a null logger is left alone.
void silence(const UA_Logger *logger) {
    if (logger && !getenv("ZT_LOG")) const_cast<UA_Logger *>(logger)->log = quiet;
}

// The sizes are set even for a protocol that is off, which lets a case pair a disabled protocol
// with an empty buffer.
AsioEventLoopOptions makeOptions(bool tcp, std::uint64_t tcpSize, bool udp, std::uint64_t udpSize) {
    AsioEventLoopOptions o;
    o.tcp = tcp;
    o.tcpReceiveBufferSize = tcpSize;
    o.udp = udp;
    o.udpReceiveBufferSize = udpSize;
    return o;
}

// Each entry point applied to a fresh I/O context; the server's install also checks the record it leaves.
using EntryPoint = std::function<void(IoContext &, const AsioEventLoopOptions &)>;

struct Entry {
    const char *name;
    EntryPoint apply;
};

// The two constructor entries build a config and drop it at once; a throwing constructor passes
// its exception straight to the test.
const Entry entryPoints[] = {
    {"ClientConfig constructor", [](IoContext &io, const AsioEventLoopOptions &o) { ClientConfig config(io, o); }},
    {"ServerConfig constructor", [](IoContext &io, const AsioEventLoopOptions &o) { ServerConfig config(io, o); }},
    {"ServerConfig install",
     [](IoContext &io, const AsioEventLoopOptions &o) {
         ServerConfig config(freePort());
         // Kept for comparing addresses; it is not dereferenced after the install.
         UA_EventLoop *before = config.eventLoop();
         const bool tcpBefore = config.raw()->tcpEnabled;
         try {
             useAsio(config, io, o);
         } catch (...) {
             EXPECT_EQ(config.eventLoop(), before); // a refused install leaves the record as it was
             EXPECT_EQ(config.raw()->tcpEnabled, tcpBefore);
             // Rethrown so that the calling test still sees the exception's type and text.
             throw;
         }
         EXPECT_NE(config.eventLoop(), before);
         EXPECT_EQ(config.eventLoop()->state, UA_EVENTLOOPSTATE_FRESH);
         EXPECT_FALSE(config.externalEventLoop());
         // The install may turn TCP off but not on: with o.tcp set the earlier value stays, while
         // the "udp with buffer" case, where o.tcp is false, must end with false.
         EXPECT_EQ(static_cast<bool>(config.raw()->tcpEnabled), o.tcp ? tcpBefore : false);
     }},
};

// Runs the seven cases against each of the three entry points, 21 combinations, each with its own
// I/O context that outlives the config built on it.
TEST(AsioConfig, OptionChecksOfEveryEntryPoint) {
    struct Case {
        const char *name;
        AsioEventLoopOptions options;
        const char *error; // null: accepted
    } const cases[] = {
        {"tcp with buffer", makeOptions(true, 4096, false, 0), nullptr},
        {"tcp with empty buffer", makeOptions(true, 0, false, 4096), tcpEmpty},
        {"tcp off, empty buffer unchecked", makeOptions(false, 0, false, 0), nullptr},
        {"udp with empty buffer", makeOptions(true, 4096, true, 0), udpEmpty},
        {"udp with buffer", makeOptions(false, 0, true, 1), nullptr},
        {"both empty: tcp reported first", makeOptions(true, 0, true, 0), tcpEmpty},
        {"everything on", AsioEventLoopOptions{true, true, true, 65536, 65536}, nullptr},
    };
    for (const Entry &entry : entryPoints) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(entry.name) + ": " + c.name);
            IoContext io;
            if (c.error) {
                try {
                    entry.apply(io, c.options);
                    ADD_FAILURE() << "accepted";
                } catch (const std::invalid_argument &e) {
                    // Another exception type is not caught here and fails the test through the
                    // framework.
                    EXPECT_STREQ(e.what(), c.error);
                }
            } else {
                EXPECT_NO_THROW(entry.apply(io, c.options));
            }
        }
    }
}

// Our server on an Asio loop of its own I/O context, iterated on a thread, listening on loopback only.
class ServerOnAsio {
public:
    // The server is built first, then prepare may change it while it is still stopped, then it
    // starts. The thread comes last, so it iterates a server that is already running. An empty
    // prepare is skipped.
    explicit ServerOnAsio(ServerConfig config, const std::function<void(Server &)> &prepare = {})
        : server_(setUp(std::move(config))) {
        if (prepare) prepare(server_);
        server_.startup();
        thread_ = std::thread([this] {
            while (running_) server_.runIterate(true);
        });
    }
    // The order matters: the flag is cleared before the cancel, or the woken thread could see it
    // still set and go back to waiting. The join comes before the shutdown, so the two threads do
    // not work on the server at once.
    ~ServerOnAsio() {
        running_ = false;
        // Read from the server at this point because prepare may have replaced the loop since
        // construction.
        UA_EventLoop *el = UA_Server_getConfig(server_.handle())->eventLoop;
        el->cancel(el);
        thread_.join();
        server_.shutdown();
    }
    std::string url() const { return url_; }

private:
    // Called from the initializer of server_, when url_ is the one member already constructed; it
    // must not touch the others.
    ServerConfig setUp(ServerConfig config) {
        silence(config.raw()->logging);
        const String url(url_);
        config.setServerUrls(array<String>(span<const String>(&url, 1)));
        return config;
    }

    // Must stay declared before server_: members are initialized in declaration order, and setUp
    // reads this string.
    std::string url_ = "opc.tcp://127.0.0.1:" + std::to_string(freePort());
    Server server_;
    // Atomic because the destructor writes it while the loop thread reads it.
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// The caller's I/O context must outlive this call, since the client runs on it until the function
// returns. The log is silenced before the config is moved into the client.
void readServerState(const std::string &url, ClientConfig config) {
    silence(config.handle()->logging);
    Client client(url.c_str(), std::move(config));
    client.connect();
    EXPECT_EQ(client.readValue(NodeId(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE)).scalar<UA_Int32>(), 0); // Running
    client.disconnect();
}

TEST(AsioConfig, ClientConnectsOverEachEntryPoint) {
    const AsioEventLoopOptions options;
    {
        // Separate contexts keep the server's thread and the client's calls on different loops.
        // Both are declared before the server and so are destroyed after it.
        IoContext serverIo, clientIo;
        ServerOnAsio server{ServerConfig(serverIo, options)};
        readServerState(server.url(), ClientConfig(clientIo, options));
    }
    {
        IoContext serverIo, clientIo;
        ServerConfig config(freePort());
        useAsio(config, serverIo, options);
        ServerOnAsio server{std::move(config)};
        readServerState(server.url(), ClientConfig(clientIo, options));
    }
}

#ifndef ZENK_TEST_ASIO_BOOST
// Each case brings a server into one state through its before function, then tries to configure
// the loop. Success must replace the loop, refusal must leave it as it was.
TEST(AsioConfig, ServerConfiguresItsLoopOnlyWhenStopped) {
    const AsioEventLoopOptions options;
    struct Case {
        const char *name;
        std::function<void(Server &)> before;
        const char *error; // null: accepted
    } const cases[] = {
        {"fresh server", [](Server &) {}, nullptr},
        {"started server", [](Server &s) { s.startup(); },
         "The Asio event loop must be configured before server startup"},
        {"after shutdown",
         [](Server &s) {
             s.startup();
             s.shutdown();
         },
         nullptr},
        {"moved-from server", [](Server &s) { Server taken(std::move(s)); }, "Cannot configure a moved-from server"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServerConfig config(freePort());
        silence(config.raw()->logging);
        const String url("opc.tcp://127.0.0.1:" + std::to_string(freePort()));
        config.setServerUrls(array<String>(span<const String>(&url, 1)));
        Server server(std::move(config));
        c.before(server);
        // A moved-from server has a null handle and therefore no config to read a loop from.
        UA_EventLoop *before = server.handle() ? UA_Server_getConfig(server.handle())->eventLoop : nullptr;
        IoContext io;
        if (!c.error) {
            EXPECT_NO_THROW(server.configureAsioEventLoop(io, options));
            EXPECT_NE(UA_Server_getConfig(server.handle())->eventLoop, before);
            continue;
        }
        try {
            server.configureAsioEventLoop(io, options);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception &e) {
            EXPECT_STREQ(e.what(), c.error);
            // Ties the exception type to the state: the started server still has a handle and must
            // give a std::logic_error, the moved-from one has none and must give some other type.
            EXPECT_EQ(dynamic_cast<const std::logic_error *>(&e) != nullptr, server.handle() != nullptr);
        }
        if (server.handle()) {
            EXPECT_EQ(UA_Server_getConfig(server.handle())->eventLoop, before);
            // Reached with the started server, which is still running after the refusal.
            server.shutdown();
        }
    }
    // The option checks reach the caller unchanged.
    Server server{ServerConfig(freePort())};
    IoContext io;
    try {
        // TCP on with size 0 is the same input as the "both empty" case without UDP, so the TCP
        // message is expected.
        server.configureAsioEventLoop(io, makeOptions(true, 0, false, 0));
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), tcpEmpty);
    }
}

TEST(AsioConfig, ClientConnectsToServerConfiguredOnAsio) {
    const AsioEventLoopOptions options;
    IoContext serverIo, clientIo;
    // The loop is configured in the prepare hook because that runs before startup; after it the
    // call would be refused, as the test above checks.
    ServerOnAsio server{ServerConfig(freePort()), [&](Server &s) { s.configureAsioEventLoop(serverIo, options); }};
    readServerState(server.url(), ClientConfig(clientIo, options));
}
#endif

} // namespace
