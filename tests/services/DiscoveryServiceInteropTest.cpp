// The discovery service of a workbench session against the node-opcua fixture, against the stack's own server
// acting as a discovery server, and against a server that never answers; and the stack server's per-element
// results for an event filter it refuses.
#include <gtest/gtest.h>

#include "MonitoringTestSupport.hpp"
#include "interop_support.hpp"

#include "zenk/orvel/services/DiscoveryService.hpp"
#include "zenk/orvel/services/SubscriptionService.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <zenk/server.hpp>
#include <zenk/server_config.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

using namespace zo_core_test;
using Json = nlohmann::ordered_json;

namespace {

// Swallows the stack's log messages, so that a running server adds nothing to the test output.
struct QuietLogger : zenk::LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

// The stack's own server on a loopback port, iterated by a thread of its own.
struct StackServer {
    // Declared first because members are initialised in this order and the constructor body
    // already reads the port through url().
    std::uint16_t port = zo::interop::freeLoopbackTcpPort();
    // A pointer, since the server can be built only after its configuration has been filled in by
    // the constructor body.
    std::unique_ptr<zenk::Server> server;
    // Written by the destructor on the test's thread and read by the loop thread, hence atomic.
    std::atomic<bool> running{true};
    std::thread loop;

    StackServer() {
        zenk::ServerConfig config(port);
        // The logger goes in before the server is built from the configuration, so startup
        // messages are silenced too.
        config.setLogger(zenk::detail::makeUaLogger(std::make_unique<QuietLogger>()));
        // The server is given the same numeric loopback URL that url() hands to the tests, so both
        // sides name it alike without a host name lookup.
        zenk::array<zenk::String> urls;
        urls.append(zenk::String(url()));
        config.setServerUrls(std::move(urls));
        server = std::make_unique<zenk::Server>(std::move(config));
        // Startup finishes on the constructing thread before the loop thread exists, so the two do
        // not work on the server at once. If it throws, there is no running thread left to join.
        server->startup();
        // The thread captures this, so the object has to stay at its address while the loop runs.
        // The flag is looked at between two iterations, so stopping waits for the current one to
        // return.
        loop = std::thread([this] {
            while (running) server->runIterate(true);
        });
    }
    // The order matters: join() would not return while the flag is still true, and shutdown() must
    // not run beside an iteration, so it comes after the join.
    ~StackServer() {
        running = false;
        loop.join();
        server->shutdown();
    }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port); }
};

// A TCP listener that completes connections in the kernel and never says a word.
struct SilentServer {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    // Nothing here calls accept() or reads. A client's connect succeeds through the listen
    // backlog, and its first request then goes unanswered, which exercises the wait for a reply
    // rather than a refused connection. The backlog of 64 leaves room for the eight connections
    // the test opens.
    SilentServer() {
        // Value initialisation leaves sin_port at 0, which asks the kernel for a free port at
        // bind. The number it chose is known only after getsockname has overwritten the address.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd, 64);
        // In and out: getsockname reads the buffer's size here and writes back the length of the
        // address.
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        // The address holds the port in network byte order, while url() needs the host's number.
        port = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd); }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port); }
};

// Builds a complete registration in which just the URI and the type vary. Tests that need a faulty
// one copy it and spoil a single field, so a refusal can be traced to that field.
Json registered(const std::string &uri, const std::string &serverType = "Server") {
    // Braces around a single string make a JSON array of one element, not a string, so
    // discoveryUrls is a list with one URL. FindServersOnNetwork is later expected to return that
    // same URL.
    return Json{{"serverUri", uri},
                {"productUri", "urn:zenk-orvel:test-product"},
                {"serverNames", Json{Json{{"locale", "en"}, {"text", "Registered test server"}}}},
                {"serverType", serverType},
                {"gatewayServerUri", ""},
                {"discoveryUrls", Json{"opc.tcp://127.0.0.1:4999"}},
                {"semaphoreFilePath", ""},
                {"isOnline", true}};
}

TEST(DiscoveryServiceInterop, FixtureEndpointsAndServers) {
    const auto info = zo::interop::ServerInfo::shared();
    MonitorHarness h;
    OperationResult r = h.run("GetEndpoints", Json{{"endpointUrl", info.endpointUrl},
                                                   {"trustMode", "acceptAll"},
                                                   {"localeIds", Json::array()},
                                                   {"profileUris", Json::array()}});
    // A fatal check, because the lines below index into the result; the dump shows what came back
    // instead.
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    ASSERT_TRUE(r.result.is_array());
    ASSERT_FALSE(r.result.empty());
    // The JSON type keeps members in insertion order, so comparing the key list checks the order
    // of the members as well as their names. An added, dropped or moved member fails here.
    std::vector<std::string> keys;
    for (auto it = r.result[0].begin(); it != r.result[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"endpointUrl", "server", "serverCertificateBase64", "messageSecurityMode",
                                              "securityPolicyUri", "securityLevel", "serverCertificateSha256",
                                              "transportProfileUri", "userTokens"}));
    // Collects over the endpoints whether at least one offers no message security; the others may
    // use any mode.
    bool none = false;
    for (const auto &endpoint : r.result) {
        none |= endpoint["messageSecurityMode"] == "None";
        // regex_match has to cover the whole string: exactly 64 lowercase hex digits, the 32 bytes
        // of a SHA-256. An empty value fails, so an endpoint without a certificate hash is not
        // accepted.
        EXPECT_TRUE(
            std::regex_match(endpoint["serverCertificateSha256"].get<std::string>(), std::regex("[0-9a-f]{64}")));
        EXPECT_EQ(endpoint["server"]["applicationUri"], info.applicationUri);
        EXPECT_EQ(endpoint["server"]["applicationType"], "Server");
    }
    EXPECT_TRUE(none);
    // The service keeps the endpoints of the last successful answer, and the client made for the
    // request is gone once the result has arrived.
    EXPECT_EQ(h.session->discovery().cachedEndpoints().size(), r.result.size());
    EXPECT_EQ(h.session->discovery().clientCount(), 0u);

    r = h.run("FindServers",
              Json{{"endpointUrl", info.endpointUrl}, {"serverUris", Json::array()}, {"localeIds", Json::array()}});
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    ASSERT_TRUE(r.result.is_array());
    bool found = false;
    // The fixture may report further servers, so the test looks for its URI among the entries and
    // does not fix their number.
    for (const auto &server : r.result) found |= server["applicationUri"] == info.applicationUri;
    EXPECT_TRUE(found) << r.result.dump();
}

// Through a relay that answers every Good service result with GoodOverload: registering and finding servers
// succeed with that status and carry their results.
TEST(DiscoveryServiceInterop, GoodOverloadServiceResultsCarryTheirResults) {
    // Declared before the relay and the harness, so it is destroyed last: the session goes first,
    // then the relay, then the server the relay forwards to.
    StackServer discovery;
    const zo::interop::ReadyLineProcess relay(
        zo::interop::interopDir() / "good-overload-server.mjs",
        {"--port", std::to_string(zo::interop::freeLoopbackTcpPort()), "--relay-to", std::to_string(discovery.port)});
    ASSERT_TRUE(relay.ready().contains("endpointUrl")) << "the relay did not start";
    const std::string url = relay.ready()["endpointUrl"];
    // The two top bits are zero, so the severity is Good although the code is not 0. Code that
    // takes only 0 for success would drop the results checked below.
    constexpr std::uint32_t goodOverload = 0x002F0000;
    MonitorHarness h;
    Json mdns{{"mdnsServerName", "overloaded"}, {"serverCapabilities", Json{"DA"}}};
    // Registering comes first so that the lookups after it have a registered server to report.
    OperationResult r = h.run("RegisterServer2", Json{{"endpointUrl", url},
                                                      {"server", registered("urn:zenk-orvel:registered-2")},
                                                      {"mdnsConfiguration", mdns}});
    EXPECT_EQ(r.statusCode, goodOverload) << r.result.dump();
    // One mDNS configuration was sent, so one result is expected. The braces make the array [0],
    // not the number 0.
    EXPECT_EQ(r.result, (Json{{"configurationResults", Json{0}}}));
    r = h.run("FindServers", Json{{"endpointUrl", url}, {"serverUris", Json::array()}, {"localeIds", Json::array()}});
    EXPECT_EQ(r.statusCode, goodOverload) << r.result.dump();
    EXPECT_TRUE(r.result.is_array() && !r.result.empty()) << r.result.dump();
    r = h.run("FindServersOnNetwork", Json{{"endpointUrl", url},
                                           {"startingRecordId", 0},
                                           {"maxRecordsToReturn", 0},
                                           {"serverCapabilityFilter", Json::array()}});
    EXPECT_EQ(r.statusCode, goodOverload) << r.result.dump();
    // A missing servers member reads as an empty array, so it fails this expectation with the dump
    // instead of throwing.
    EXPECT_FALSE(r.result.value("servers", Json::array()).empty()) << r.result.dump();
    r = h.run("GetEndpoints", Json{{"endpointUrl", url},
                                   {"trustMode", "acceptAll"},
                                   {"localeIds", Json::array()},
                                   {"profileUris", Json::array()}});
    EXPECT_EQ(r.statusCode, goodOverload) << r.result.dump();
    EXPECT_TRUE(r.result.is_array() && !r.result.empty()) << r.result.dump();
    // The cache has to be filled under a Good status other than 0 too.
    EXPECT_EQ(h.session->discovery().cachedEndpoints().size(), r.result.size());
}

TEST(DiscoveryServiceInterop, StackServerRegistersAndFindsServers) {
    StackServer discovery;
    MonitorHarness h;
    // 63 bytes is the longest name that passes; RequestChecksCreateNoClient sends 64 and is
    // refused before a client exists.
    Json mdns{{"mdnsServerName", std::string(63, 'm')}, {"serverCapabilities", Json{"DA"}}};
    OperationResult r = h.run("RegisterServer2", Json{{"endpointUrl", discovery.url()},
                                                      {"server", registered("urn:zenk-orvel:registered-2")},
                                                      {"mdnsConfiguration", mdns}});
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    EXPECT_EQ(r.result, (Json{{"configurationResults", Json{0}}}));
    // The older call carries no mDNS configuration, so its result has the same shape as
    // RegisterServer2's but with an empty list.
    r = h.run("RegisterServer", Json{{"endpointUrl", discovery.url()},
                                     {"server", registered("urn:zenk-orvel:registered-1", "ClientAndServer")}});
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    EXPECT_EQ(r.result, (Json{{"configurationResults", Json::array()}}));

    r = h.run("FindServers",
              Json{{"endpointUrl", discovery.url()}, {"serverUris", Json::array()}, {"localeIds", Json::array()}});
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    // Keyed by URI because the order of the answer is not relied on and other servers may be
    // listed. Looking up an absent URI yields an empty string, which fails the comparison below.
    std::map<std::string, std::string> types;
    for (const auto &server : r.result) types[server["applicationUri"]] = server["applicationType"];
    // The type is sent as "ClientAndServer" and comes back in its display form, with spaces.
    EXPECT_EQ(types["urn:zenk-orvel:registered-1"], "Client and Server");
    EXPECT_EQ(types["urn:zenk-orvel:registered-2"], "Server");

    r = h.run("FindServersOnNetwork", Json{{"endpointUrl", discovery.url()},
                                           {"startingRecordId", 0},
                                           {"maxRecordsToReturn", 0},
                                           {"serverCapabilityFilter", Json::array()}});
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    // Insertion order again: the reset time has to be the first member of the result.
    EXPECT_EQ(r.result.begin().key(), "lastCounterResetTime");
    // Seven fractional digits are the 100-nanosecond steps of an OPC UA DateTime; a time cut to
    // milliseconds would not match.
    EXPECT_TRUE(std::regex_match(r.result["lastCounterResetTime"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z)")))
        << r.result.dump();
    ASSERT_FALSE(r.result["servers"].empty()) << r.result.dump();
    EXPECT_EQ(r.result["servers"][0]["discoveryUrl"], "opc.tcp://127.0.0.1:4999");
    EXPECT_EQ(h.session->discovery().clientCount(), 0u);
}

TEST(DiscoveryServiceInterop, SilentServerTimesOutAndTheLimitHolds) {
    SilentServer silent;
    MonitorHarness h;
    // Shared by the eight calls; the port belongs to the silent listener, so none of them can get
    // an answer.
    const Json request{{"endpointUrl", silent.url()}, {"localeIds", Json::array()}, {"profileUris", Json::array()}};
    std::vector<int> ids;
    // submit returns an id without waiting for the result, so the eight requests are open at the
    // same time and fill the limit.
    for (int i = 0; i < 8; ++i) ids.push_back(h.submit("GetEndpoints", request));
    // A different operation on purpose: the limit counts the discovery clients of the session
    // together, not per operation.
    const int ninth =
        h.submit("FindServers",
                 Json{{"endpointUrl", silent.url()}, {"serverUris", Json::array()}, {"localeIds", Json::array()}});
    // One drain is enough for the ninth result, since it is refused locally and waits for no
    // timeout. The count of 8 afterwards shows that the refused request added no client.
    h.drain();
    ASSERT_TRUE(h.results.count(ninth));
    EXPECT_EQ(h.results[ninth].statusCode, badTooManyOperations);
    EXPECT_EQ(h.session->discovery().clientCount(), 8u);

    const auto start = std::chrono::steady_clock::now();
    // Waits until the eight ids have results, in whatever order they time out.
    ASSERT_TRUE(h.until([&] {
        for (int id : ids)
            if (!h.results.count(id)) return false;
        return true;
    }));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    for (int id : ids) {
        // The top bit marks a Bad status. The test leaves open which Bad code the timeout yields,
        // but a failed call has to deliver an empty object.
        EXPECT_GE(h.results[id].statusCode, 0x80000000u);
        EXPECT_EQ(h.results[id].result, Json::object());
    }
    // The bound covers the eight requests together. Run one after another they would have to
    // average one second each to fit, so the timeouts have to elapse side by side.
    EXPECT_LE(elapsed, std::chrono::seconds(8));
    // A timeout has to release its client as well, or the slots would stay taken and later
    // requests would be refused.
    EXPECT_EQ(h.session->discovery().clientCount(), 0u);
    EXPECT_FALSE(h.session->hasPendingWork());
}

TEST(DiscoveryServiceInterop, RequestChecksCreateNoClient) {
    MonitorHarness h;
    const Json server = registered("urn:x");
    // A copy of the valid registration with its URL list emptied, so that the list alone is at
    // fault.
    Json withoutUrls = server;
    withoutUrls["discoveryUrls"] = Json::array();
    // Each case has one bad argument and the status it must give. Values that do not fit the
    // request's types or required fields expect badDecodingError, while the misspelt trust mode
    // and the overlong mDNS name expect badInvalidArgument. The record id 4294967296 is one more
    // than 32 bits hold; cut to 32 bits it would turn into 0, a valid start.
    struct Case {
        const char *name;
        const char *operation;
        Json arguments;
        std::uint32_t status;
    } cases[] = {
        {"empty url", "GetEndpoints",
         Json{{"endpointUrl", ""}, {"localeIds", Json::array()}, {"profileUris", Json::array()}}, badDecodingError},
        {"trust mode case", "GetEndpoints",
         Json{{"endpointUrl", "opc.tcp://127.0.0.1:1"},
              {"trustMode", "AcceptAll"},
              {"localeIds", Json::array()},
              {"profileUris", Json::array()}},
         badInvalidArgument},
        {"record id 2^32", "FindServersOnNetwork",
         Json{{"endpointUrl", "opc.tcp://127.0.0.1:1"},
              {"startingRecordId", 4294967296ULL},
              {"maxRecordsToReturn", 0},
              {"serverCapabilityFilter", Json::array()}},
         badDecodingError},
        {"server type Client", "RegisterServer",
         Json{{"endpointUrl", "opc.tcp://127.0.0.1:1"}, {"server", registered("urn:x", "Client")}}, badDecodingError},
        {"mdns name of 64 bytes", "RegisterServer2",
         Json{{"endpointUrl", "opc.tcp://127.0.0.1:1"},
              {"server", server},
              {"mdnsConfiguration",
               Json{{"mdnsServerName", std::string(64, 'm')}, {"serverCapabilities", Json::array()}}}},
         badInvalidArgument},
        {"no discovery url", "RegisterServer", Json{{"endpointUrl", "opc.tcp://127.0.0.1:1"}, {"server", withoutUrls}},
         badDecodingError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int id = h.submit(c.operation, c.arguments);
        // A single drain must bring the result, which shows that the request was refused without
        // waiting on the network.
        h.drain();
        // Fatal, so a case without a result ends the test there; the trace above names the case.
        ASSERT_TRUE(h.results.count(id));
        EXPECT_EQ(h.results[id].statusCode, c.status);
        EXPECT_EQ(h.results[id].result, Json::object());
        EXPECT_EQ(h.session->discovery().clientCount(), 0u);
    }
}

// The stack's server refuses an OfType on a node that is no event type; the answer carries its element results,
// and the refused element sits where the page looks for it (its own index plus 2).
TEST(DiscoveryServiceInterop, ServerFilterResultsReachThePage) {
    StackServer server;
    MonitorHarness h;
    ASSERT_TRUE(h.connect(server.url()));
    // The number 1 is chosen by the caller, and the monitored item below refers to the
    // subscription by it.
    ASSERT_EQ(h.run("CreateSubscription", Json{{"subscription", 1},
                                               {"requestedPublishingInterval", 100},
                                               {"requestedLifetimeCount", 600},
                                               {"requestedMaxKeepAliveCount", 10},
                                               {"maxNotificationsPerPublish", 0},
                                               {"publishingEnabled", true},
                                               {"priority", 0}})
                  .statusCode,
              0u);
    // The where clause has a single element, at index 0, that asks for events of type i=85. That
    // is the standard Objects folder, not an event type, so the server has to refuse the element.
    const OperationResult r =
        h.run("CreateEventMonitoredItem", Json{{"subscription", 1},
                                               {"monitoredItem", 2},
                                               {"nodeId", "i=2253"},
                                               {"filterJson", "{}"},
                                               {"fieldPaths", Json{"/Severity"}},
                                               {"eventType", "i=2041"},
                                               {"minimumSeverity", 0},
                                               {"whereClause", R"((OFTYPE {"UaType":17,"Value":"i=85"}))"},
                                               {"queueSize", 10},
                                               {"discardOldest", true}});
    EXPECT_GE(r.statusCode, 0x80000000u) << r.result.dump();
    const Json &elements = r.result["filterResult"]["WhereClauseResult"]["ElementResults"];
    // Three results for one written element: index 0 plus 2 gives the place 2 read below. The size
    // check is fatal because that place is indexed next.
    ASSERT_TRUE(elements.is_array() && elements.size() == 3) << r.result.dump();
    // The status appears in the JSON as a decimal number, 2153971712. Searching the element's text
    // finds it whether the element is a bare number or an object around one.
    EXPECT_NE(elements[2].dump().find(std::to_string(0x80630000u)), std::string::npos)
        << elements.dump(); // BadTypeDefinitionInvalid
    // A refused item must not report an id, or the page would take it for created.
    EXPECT_FALSE(r.result.contains("monitoredItemId"));
}

} // namespace
