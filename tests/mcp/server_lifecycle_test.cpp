// Server configuration, start and stop, the listening socket, access checks, CORS and the HTTP-level answers.
#include "test_support.hpp"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <regex>
#include <set>

namespace {

using namespace mcp_test;

// Runs the test server program with the arguments and standard input at its end; its exit code and standard error.
std::pair<int, std::string> run_test_server(const std::string &arguments) {
    // The array must be writable: mkstemp replaces the six X characters in place, and the
    // resulting name then serves the redirection, the read and the unlink.
    char path[] = "/tmp/zo-mcp-stderr-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        // No case expects -1, so the caller's exit code check fails and prints this text as the
        // reason.
        return {-1, "no temporary file"};
    }
    ::close(fd);
    const std::string command = std::string(ZO_MCP_TEST_SERVER) + " " + arguments + " </dev/null >/dev/null 2>" + path;
    const int status = std::system(command.c_str());
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    ::unlink(path);
    // std::system returns a wait status, not an exit code, so the code has to be unpacked. A
    // program ended by a signal has no exit code and yields -1. The text was read into memory
    // above, so removing the file first loses nothing.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// A start the library refuses says why on standard error before the process ends, and so does an ordinary end.
TEST(ServerStart, RefusedStartsAndExitsLeaveTheirLinesOnStandardError) {
    // This socket keeps listening until the end of the test, so its port is occupied when the
    // second case runs. The zeroed address asks for port 0, meaning the system picks a free one,
    // and getsockname reads back which.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname takes the buffer size through this variable and writes the actual length back,
    // so it must be set before the call.
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ::getsockname(taken, reinterpret_cast<sockaddr *>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    // Each line is searched for as a part of standard error. The line for the occupied port stops
    // after the colon, so the system's own wording of the reason is left open. The last case
    // passes no arguments and ends normally with code 0.
    const struct {
        std::string arguments;
        int exit_code;
        std::string line;
    } cases[] = {
        {"--host 0.0.0.0", 1,
         "Failed to start server on 0.0.0.0:0: listening beyond the loopback interface requires a bearer token"},
        {"--port " + port, 1, "Failed to start server on 127.0.0.1:" + port + ": "},
        {"", 0, "MCP server stopped"},
    };
    for (const auto &c : cases) {
        const auto [exit_code, text] = run_test_server(c.arguments);
        EXPECT_EQ(exit_code, c.exit_code) << c.arguments << "\n" << text;
        EXPECT_NE(text.find(c.line), std::string::npos) << c.arguments << "\n" << text;
    }
    ::close(taken);
}

TEST(ServerConfig, Defaults) {
    const mcp::server_config config;
    EXPECT_EQ(config.host, "localhost");
    EXPECT_EQ(config.port, 8080);
    EXPECT_EQ(config.name, "MCP Server");
    EXPECT_EQ(config.version, "0.0.1");
    EXPECT_EQ(config.sse_endpoint, "/sse");
    EXPECT_EQ(config.message_endpoint, "/message");
    EXPECT_EQ(config.streamable_endpoint, "/mcp");
    // The thread count differs between machines, so the default is compared with the same call
    // instead of a fixed number.
    EXPECT_EQ(config.threads, std::thread::hardware_concurrency());
    EXPECT_EQ(config.max_connections, 1024u);
    EXPECT_EQ(config.max_sessions, 10u);
    EXPECT_EQ(config.session_timeout, 30u);
    EXPECT_EQ(config.session_reclaim_idle, 5u);
    EXPECT_TRUE(config.allowed_origins.empty());
    // One MiB: 1024 * 1024 bytes.
    EXPECT_EQ(config.max_payload_length, 1048576u);
}

// Takes one server object through every state in turn: never started, running, started twice,
// stopped, stopped twice and running again. The order matters, since each step relies on the state
// the one before it left.
TEST(ServerLifecycle, StartStopRestart) {
    mcp::server server(loopback_config());
    begin_log_capture();
    server.stop(); // never started: nothing to say
    EXPECT_EQ(end_log_capture(), "");

    ASSERT_TRUE(server.start(false));
    EXPECT_TRUE(server.is_running());
    EXPECT_GT(server.port(), 0);
    begin_log_capture();
    EXPECT_TRUE(server.start(false)); // already running: nothing happens
    EXPECT_EQ(end_log_capture(), "");

    // The port is read from the running server, so the client can only be built after start.
    httplib::Client c("127.0.0.1", server.port());
    auto ping = c.Post("/message", request_body(1, "ping").dump(), "application/json");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 202);

    begin_log_capture();
    server.stop();
    // The capture ends only after stop() has returned, so the maintenance thread must have written
    // its exit line by then.
    const std::string log = end_log_capture();
    EXPECT_NE(log.find("Stopping MCP server on 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("Maintenance thread exiting"), std::string::npos) << log;
    EXPECT_NE(log.find("MCP server stopped"), std::string::npos) << log;
    EXPECT_FALSE(server.is_running());
    // Stopping a stopped server must be harmless and must not prevent the restart below.
    server.stop();

    ASSERT_TRUE(server.start(false));
    // A new client with the port read again, since the restarted server need not have the port it
    // had before.
    httplib::Client again("127.0.0.1", server.port());
    auto second = again.Post("/message", request_body(2, "ping").dump(), "application/json");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 202);
}

TEST(ServerLifecycle, PortInUseFailsAtOnce) {
    mcp::server first(loopback_config());
    ASSERT_TRUE(first.start(false));
    mcp::server_config config = loopback_config();
    // The first server stays alive to the end of the test, so this port remains occupied for both
    // start attempts of the second.
    config.port = first.port();
    mcp::server second(config);
    begin_log_capture();
    EXPECT_FALSE(second.start(false));
    const std::string log = end_log_capture();
    EXPECT_NE(log.find("Failed to start server on 127.0.0.1:" + std::to_string(config.port)), std::string::npos) << log;
    EXPECT_NE(log.find("Address already in use"), std::string::npos) << log;
    EXPECT_FALSE(second.is_running());
    // If this start succeeded, it would serve and the test would not get past this line.
    EXPECT_FALSE(second.start(true)); // blocking start fails the same way instead of serving
}

TEST(ServerLifecycle, IpV4AndIpV6ShareAPort) {
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 loop6{};
    loop6.sin6_family = AF_INET6;
    loop6.sin6_addr = in6addr_loopback;
    // Creating an IPv6 socket can succeed on a machine that has no ::1 address, so the bind
    // decides. The && keeps bind from running on a failed descriptor. Port 0 in the zeroed address
    // avoids a clash with other programs.
    const bool has_ipv6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr *>(&loop6), sizeof loop6) == 0;
    if (probe >= 0) {
        ::close(probe);
    }
    // GTEST_SKIP returns from the test, so it comes before any server is started.
    if (!has_ipv6) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    mcp::server_config config = loopback_config();
    config.host = "0.0.0.0";
    mcp::server v4(config);
    // Both servers listen beyond loopback, and start refuses that without a token validator, as
    // RemoteAddressNeedsATokenValidator shows.
    v4.set_token_validator(mcp::make_bearer_token_validator("secret"));
    ASSERT_TRUE(v4.start(false));
    config.host = "::";
    // The second server takes the number the first was given. An IPv6 socket that also accepted
    // IPv4 would normally collide with the first listener, so this start depends on the second one
    // keeping to IPv6.
    config.port = v4.port();
    mcp::server v6(config);
    v6.set_token_validator(mcp::make_bearer_token_validator("secret"));
    ASSERT_TRUE(v6.start(false));

    httplib::Client c4("127.0.0.1", v4.port());
    // Uses the port of the IPv4 server on purpose: the same number has to answer on both address
    // families.
    httplib::Client c6("::1", v4.port());
    const httplib::Headers token{{"Authorization", "Bearer secret"}};
    auto r4 = c4.Post("/message", token, request_body(1, "ping").dump(), "application/json");
    auto r6 = c6.Post("/message", token, request_body(1, "ping").dump(), "application/json");
    ASSERT_TRUE(r4);
    ASSERT_TRUE(r6);
    EXPECT_EQ(r4->status, 202);
    EXPECT_EQ(r6->status, 202);
}

TEST(ServerLifecycle, RemoteAddressNeedsATokenValidator) {
    mcp::server_config config = loopback_config();
    config.host = "0.0.0.0";
    mcp::server open_server(config);
    begin_log_capture();
    EXPECT_FALSE(open_server.start(false));
    const std::string log = end_log_capture();
    EXPECT_NE(log.find("requires a bearer token"), std::string::npos) << log;

    // The refused start leaves the object usable: the same server starts once the validator is
    // set.
    open_server.set_token_validator(mcp::make_bearer_token_validator("t0ken"));
    EXPECT_TRUE(open_server.start(false));
    // An empty token is rejected when the validator is built, not when the first request arrives.
    EXPECT_THROW(mcp::make_bearer_token_validator(""), std::invalid_argument);
}

TEST(TokenValidator, AcceptsExactlyTheToken) {
    const auto validator = mcp::make_bearer_token_validator("abc123");
    EXPECT_TRUE(validator("abc123", "127.0.0.1"));
    // Near misses on each side: empty, one character short, one too long, different case and a
    // leading space. The address stays the same throughout, so only the token decides.
    for (const char *wrong : {"", "abc12", "abc1234", "ABC123", " abc123"}) {
        EXPECT_FALSE(validator(wrong, "127.0.0.1")) << wrong;
    }
}

class AccessChecks : public http_fixture {
protected:
    // A session-less ping on the message endpoint: 202 once it passes the checks.
    httplib::Result probe(const httplib::Headers &headers = {}) {
        // Since a ping needs no session here, the status shows the outcome of the access checks
        // alone and not of a session lookup.
        return post("/message", request_body(1, "ping").dump(), headers);
    }
};

TEST_F(AccessChecks, OriginAllowList) {
    mcp::server_config config = loopback_config();
    config.allowed_origins = {"http://localhost:3000"};
    start(config);
    // Entries are compared as exact text: a scheme in capitals or a trailing slash is enough for
    // 403, although a URL parser might treat them as equal.
    const struct {
        const char *origin;
        int status;
    } cases[] = {{"http://localhost:3000", 202},
                 {"HTTP://localhost:3000", 403},
                 {"http://localhost:3000/", 403},
                 {"http://evil.example", 403}};
    for (const auto &c : cases) {
        auto answer = probe({{"Origin", c.origin}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << c.origin;
        if (c.status == 202) {
            EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), c.origin);
            // The answer depends on the request's Origin, so Vary keeps a cache from handing it to
            // a page of another origin.
            EXPECT_EQ(answer->get_header_value("Vary"), "Origin");
        } else {
            EXPECT_EQ(answer->body, "");
            EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin"));
        }
    }
    // Clients that are not browsers usually send no Origin. Such a request passes even with an
    // allow list, and its answer carries no Vary.
    auto no_origin = probe();
    ASSERT_TRUE(no_origin);
    EXPECT_EQ(no_origin->status, 202);
    EXPECT_FALSE(no_origin->has_header("Vary"));
}

// A loopback listener always allows its own origin for its bound port, so a page it serves (or a browser-based
// client on it) can connect; other origins stay refused without an allow list.
TEST_F(AccessChecks, EmptyAllowListAllowsOnlyTheListenersOwnOrigins) {
    start();
    const std::string port = std::to_string(server->port());
    const std::string other_port = std::to_string(server->port() + 1);
    // Scheme, host and port must all match in exact spelling. Leaving out the port means port 80
    // for http, so that origin is a different one. Browsers send the text "null" for pages without
    // an origin of their own, and it gets no special treatment.
    const struct {
        std::string origin;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:" + port, true},
        {"http://localhost:" + port, true},
        {"http://[::1]:" + port, true},
        {"http://localhost", false},
        {"http://127.0.0.1:" + other_port, false},
        {"https://127.0.0.1:" + port, false},
        {"http://127.0.0.1:" + port + "/", false},
        {"http://LOCALHOST:" + port, false},
        {"http://evil.example:" + port, false},
        {"null", false},
    };
    for (const auto &c : cases) {
        // The preflight and the real request are checked separately, because a browser needs both
        // to agree before a page can use the answer.
        auto preflight = client().Options("/mcp", {{"Origin", c.origin}});
        ASSERT_TRUE(preflight) << c.origin;
        EXPECT_EQ(preflight->status, c.allowed ? 204 : 403) << c.origin;
        auto answer = probe({{"Origin", c.origin}});
        ASSERT_TRUE(answer) << c.origin;
        EXPECT_EQ(answer->status, c.allowed ? 202 : 403) << c.origin;
        // get_header_value returns an empty string for an absent header, so this one comparison
        // also checks that a refused origin gets no CORS permission.
        EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), c.allowed ? c.origin : "") << c.origin;
    }
    // The Host check stays: an own origin with a foreign Host name is refused.
    auto rebound = probe({{"Origin", "http://127.0.0.1:" + port}, {"Host", "evil.example:" + port}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
}

TEST_F(AccessChecks, BearerToken) {
    mcp::server_config config = loopback_config();
    config.allowed_origins = {"http://app"};
    start(config, [](mcp::server &s) { s.set_token_validator(mcp::make_bearer_token_validator("tok")); });
    // The scheme name is matched in any case, the token exactly. With two spaces after "Bearer"
    // the token does not match, just as the validator refuses " abc123" for "abc123". The optional
    // separates a missing header from one with an empty token.
    const struct {
        std::optional<std::string> authorization;
        int status;
    } cases[] = {
        {"Bearer tok", 202}, {"bearer tok", 202},  {"BEARER tok", 202},  {"Bearer", 401},
        {"Bearer ", 401},    {"Bearer  tok", 401}, {"Bearer tok2", 401}, {std::nullopt, 401},
    };
    for (const auto &c : cases) {
        httplib::Headers headers;
        if (c.authorization) {
            headers.emplace("Authorization", *c.authorization);
        }
        auto answer = probe(headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << c.authorization.value_or("(none)");
        if (c.status == 401) {
            // HTTP requires a 401 to name the accepted scheme in this header.
            EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), "Bearer");
            EXPECT_EQ(answer->body, "");
        }
    }
    // Only the first Authorization header counts.
    auto two = probe({{"Authorization", "Bearer tok"}, {"Authorization", "Bearer no"}});
    // httplib::Headers is a multimap, so both Authorization entries are sent.
    ASSERT_TRUE(two);
    EXPECT_EQ(two->status, 202);
    // A refused token keeps the CORS headers of an allowed Origin.
    auto refused = probe({{"Origin", "http://app"}, {"Authorization", "Bearer no"}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    // Without this header a browser would hide the 401 from the page, which then could not tell a
    // refused token from a network failure.
    EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "http://app");
    // A preflight needs no token.
    auto preflight = client().Options("/mcp");
    // Browsers send preflights without credentials, so demanding a token here would block
    // cross-origin pages before their real request.
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
}

TEST_F(AccessChecks, Preflight) {
    start();
    // The path has no handler, so the 204 shows that preflights are answered whatever the path.
    auto defaults = client().Options("/anything/without/a/route");
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->status, 204);
    EXPECT_EQ(defaults->get_header_value("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS");
    EXPECT_EQ(defaults->get_header_value("Access-Control-Allow-Headers"),
              "Authorization, Content-Type, Accept, Mcp-Session-Id, MCP-Protocol-Version, Mcp-Method, Mcp-Name");
    // A page's script can read these response headers across origins only if they are exposed, and
    // it needs the session id for its later requests.
    EXPECT_EQ(defaults->get_header_value("Access-Control-Expose-Headers"), "Mcp-Session-Id, MCP-Protocol-Version");
    // Headers the browser asks for are echoed and replace the default list instead of being added
    // to it.
    auto echoed = client().Options("/mcp", {{"Access-Control-Request-Headers", "X-One"}});
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->get_header_value("Access-Control-Allow-Headers"), "X-One");
}

// Adds nothing to the fixture; the separate type gives these tests their own suite name.
class HttpAnswers : public http_fixture {};

TEST_F(HttpAnswers, MalformedMessagesAre400WithTheJsonRpcError) {
    start();
    const std::string session = open_session();
    // Code -32700 means the text is not JSON, -32600 that it is JSON but no valid message. The
    // error echoes the id only if that is a string or an integer: 1 comes back as 1, while 1.5,
    // true and {"a":1} come back as null. An explicit null id is an error, even on a notification
    // method. A batch with one bad entry gets a single error with id null, although its first
    // entry has id 1.
    const struct {
        const char *body;
        int code;
        const char *id; // the id the error echoes, as JSON
    } cases[] = {
        {"x", -32700, "null"},
        {"null", -32600, "null"},
        {"[1,2]", -32600, "null"},
        {"[]", -32600, "null"},
        {R"({"id":1,"method":"ping"})", -32600, "1"},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -32600, "1"},
        {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", -32600, "1"},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", -32600, "null"},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", -32600, "null"},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", -32600, "null"},
        {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", -32600, "null"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600, "null"},
        {R"({"jsonrpc":"2.0","id":null,"method":"notifications/initialized"})", -32600, "null"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":null,"method":"ping"}])", -32600, "null"},
        {R"({"jsonrpc":"2.0","id":1,"method":5})", -32600, "1"},
        {R"({"jsonrpc":"2.0","id":1})", -32600, "1"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":true,"method":"ping"}])", -32600, "null"},
    };
    for (const auto &c : cases) {
        // Every body is sent with and without a valid session: the answer must be the same 400, so
        // a missing session never hides the message error.
        for (const bool with_session : {true, false}) {
            httplib::Headers headers;
            if (with_session) {
                headers.emplace("Mcp-Session-Id", session);
            }
            auto answer = post("/mcp", c.body, headers);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, 400) << c.body;
            // Stops here on an empty body, because json::parse would throw on it.
            ASSERT_FALSE(answer->body.empty()) << c.body;
            const json error = json::parse(answer->body);
            EXPECT_EQ(error.at("jsonrpc"), "2.0") << c.body;
            EXPECT_EQ(error.at("error").at("code"), c.code) << c.body;
            // The expected id is parsed too, so that the number 1 is compared with a number and
            // not with the text "1".
            EXPECT_EQ(error.at("id"), json::parse(c.id)) << c.body;
        }
    }
    // Ids that are strings or integers pass; a client's answer to nothing is accepted and ignored.
    for (const char *body :
         {R"({"jsonrpc":"2.0","id":"s","method":"ping"})", R"({"jsonrpc":"2.0","id":-3,"method":"ping"})",
          R"({"jsonrpc":"2.0","id":7,"result":{}})"}) {
        auto answer = post("/mcp", body, {{"Mcp-Session-Id", session}});
        ASSERT_TRUE(answer);
        // Requests and a client's response may get different success codes, so anything below 300
        // is accepted.
        EXPECT_LT(answer->status, 300) << body;
    }
}

TEST_F(HttpAnswers, OversizedBodyIs413WithoutAccessLine) {
    mcp::server_config config = loopback_config();
    config.max_payload_length = 1024;
    start(config);
    begin_log_capture();
    // One byte over the limit of 1024. The blanks are not valid JSON either, so 413 instead of 400
    // shows that the size is judged before the content is parsed.
    auto answer = post("/mcp", std::string(1025, ' '));
    const std::string log = end_log_capture();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    // Access lines contain the protocol version, as the next test shows, so its absence means that
    // none was written.
    EXPECT_EQ(log.find("HTTP/1.1"), std::string::npos) << log;
}

TEST_F(HttpAnswers, AccessLineAndUnknownPaths) {
    start();
    begin_log_capture();
    // No session is called "x", so this ends in 404. The next request also gets 404, because
    // tools/list needs a session where ping does not.
    auto accepted = post(notification_body("notifications/initialized"), {{"Mcp-Session-Id", "x"}});
    auto missing = client().Post("/message", request_body(1, "tools/list").dump(), "application/json");
    auto unrouted = client().Get("/elsewhere");
    const std::string log = end_log_capture();
    ASSERT_TRUE(accepted && missing && unrouted);
    EXPECT_EQ(unrouted->status, 404);
    EXPECT_NE(log.find("127.0.0.1:"), std::string::npos);
    EXPECT_NE(log.find(" - \"POST /mcp HTTP/1.1\" 404"), std::string::npos) << log;
    EXPECT_NE(log.find(" - \"POST /message HTTP/1.1\" 404"), std::string::npos) << log;
    // All three requests end in 404, but only those to known endpoints leave an access line.
    EXPECT_EQ(log.find("/elsewhere"), std::string::npos) << log;
}

TEST_F(HttpAnswers, ClientTextIsEscapedInLogLines) {
    start();
    begin_log_capture();
    // The query decodes to an escape character, "[2J", a newline and "fake". Written raw, it would
    // drive a terminal showing the log and begin a line that looks like a separate entry.
    auto answer =
        client().Post("/message?session_id=%1B%5B2J%0Afake", request_body(1, "tools/list").dump(), "application/json");
    const std::string log = end_log_capture();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404);
    // The doubled backslashes stand for single ones in the log: the control characters appear as
    // visible text, and the message stays on one line.
    EXPECT_NE(log.find("Session not found: \\x1b[2J\\nfake"), std::string::npos) << log;
    EXPECT_EQ(log.find("\x1b[2J"), std::string::npos);
}

TEST(SessionIds, RandomAndWellFormed) {
    // Lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12; no digit is tied to a
    // particular value.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = mcp::server::generate_session_id();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a size of 200 means that no id came twice.
    EXPECT_EQ(seen.size(), 200u);
}

} // namespace
