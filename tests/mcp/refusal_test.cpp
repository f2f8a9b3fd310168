// Requests refused before routing (a foreign Origin or Host, a missing token) against the test server: nothing of a
// refused request stays on its connection, so a body that is itself a request is never served, and a client that
// retries with its token is answered.
#include "raw_connection.hpp"
#include "test_server.hpp"
#include "test_support.hpp"

#include <cstdio>
#include <optional>

namespace {

using namespace mcp_test;

constexpr const char *token = "tok";

// A whole stateless tools/call of the echo tool as request text.
std::string echo_request_text(const std::string &text, const std::string &authorization = {}) {
    return tools_call_text("echo", json{{"text", text}}, authorization);
}

class Refusals : public ::testing::Test {
protected:
    void TearDown() override {
        if (server) {
            server->stop();
        }
    }

    void start(bool with_token) {
        server = make_test_server(loopback_config());
        if (with_token) {
            server->set_token_validator(mcp::make_bearer_token_validator(token));
        }
        ASSERT_TRUE(server->start(false));
    }

    std::unique_ptr<mcp::server> server;
};

TEST_F(Refusals, BodyOfARefusedRequestIsNeverServed) {
    const struct {
        const char *name;
        bool with_token;
        std::optional<std::string> origin;
        bool foreign_host;
        int status;
    } cases[] = {
        {"foreign origin", false, "http://evil.example", false, 403},
        {"null origin", false, "null", false, 403},
        {"rebound host name", false, std::nullopt, true, 403},
        {"missing token", true, std::nullopt, false, 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.with_token);
        const std::string port = std::to_string(server->port());
        const std::string authorization = c.with_token ? std::string("Bearer ") + token : std::string();
        const std::string inner = echo_request_text("smuggled", authorization);
        raw_connection connection(server->port());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(
            connection.send_all(page_post((c.foreign_host ? "evil.example:" : "127.0.0.1:") + port, c.origin, inner)));
        std::string pending;
        const raw_answer refused = read_answer(connection, pending, false);
        EXPECT_EQ(status_of(refused), c.status) << refused.head;
        EXPECT_NE(refused.head.find("\r\nConnection: close\r\n"), std::string::npos) << refused.head;
        // The server closes the connection: the inner request gets no answer.
        const std::string rest = pending + connection.read_rest(3000);
        EXPECT_EQ(rest, "");
        EXPECT_TRUE(connection.closed_by_peer());

        // The inner request is one the server serves when it comes as a request of its own.
        raw_connection direct(server->port());
        ASSERT_TRUE(direct.send_all(inner));
        std::string direct_pending;
        const raw_answer served = read_answer(direct, direct_pending, false);
        EXPECT_EQ(status_of(served), 200) << served.head;
        EXPECT_NE(served.body.find("smuggled"), std::string::npos) << served.body;
        server->stop();
    }
}

// A client that sends its first request without the token and retries with it on the connection it keeps alive is
// answered: the refusal closes the connection, and the client's retry goes on a new one.
TEST_F(Refusals, ClientRetryingWithItsTokenIsAnswered) {
    start(true);
    const std::string initialize = initialize_body().dump();
    httplib::Client client("127.0.0.1", server->port());
    client.set_keep_alive(true);
    client.set_read_timeout(30, 0);
    auto refused = client.Post("/mcp", initialize, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto admitted =
        client.Post("/mcp", {{"Authorization", std::string("Bearer ") + token}}, initialize, "application/json");
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->status, 200) << admitted->body;
    EXPECT_FALSE(admitted->get_header_value("Mcp-Session-Id").empty());

    // The same by hand: the retry sent on the refused connection finds it closed and is not read together with the
    // refused body; on a new connection it is served.
    raw_connection connection(server->port());
    ASSERT_TRUE(connection.send_all(echo_request_text("first")));
    std::string pending;
    const raw_answer first = read_answer(connection, pending, false);
    EXPECT_EQ(status_of(first), 401) << first.head;
    EXPECT_NE(first.head.find("\r\nConnection: close\r\n"), std::string::npos) << first.head;
    connection.send_all(echo_request_text("retried", std::string("Bearer ") + token));
    EXPECT_EQ(pending + connection.read_rest(3000), "");
    EXPECT_TRUE(connection.closed_by_peer());
    raw_connection again(server->port());
    ASSERT_TRUE(again.send_all(echo_request_text("retried", std::string("Bearer ") + token)));
    std::string again_pending;
    const raw_answer served = read_answer(again, again_pending, false);
    EXPECT_EQ(status_of(served), 200) << served.head;
    EXPECT_NE(served.body.find("retried"), std::string::npos) << served.body;
}

// A request whose body no route reads, or whose framing is in doubt, is answered and its connection closed, so no
// part of what follows its head is read as a request; a request that frames its body plainly keeps the connection.
TEST_F(Refusals, AnswerThatLeavesRequestBytesUnreadClosesTheConnection) {
    start(false);
    const std::string inner = echo_request_text("smuggled");
    const std::string length = "Content-Length: " + std::to_string(inner.size()) + "\r\n";
    const std::string chunk = [&] {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", inner.size());
        return size + inner + "\r\n0\r\n\r\n";
    }();
    const struct {
        const char *name;
        std::string head; // up to the blank line, which the case adds
        std::string rest;
        bool head_only;
    } cases[] = {
        {"GET with a body", "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length, inner, false},
        {"GET with a chunked body", "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n", chunk,
         false},
        {"HEAD with a body", "HEAD /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length, inner, true},
        {"OPTIONS with a body", "OPTIONS /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length, inner, false},
        {"TRACE with a body", "TRACE /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length, inner, false},
        {"unknown method", "BREW /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + length, inner, false},
        {"unknown version", "POST /mcp HTTP/2.0\r\nHost: 127.0.0.1\r\n" + length, inner, false},
        {"header line too long",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n" + length, inner, false},
        {"Content-Length and chunked",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
         "0\r\n\r\n" + inner, false},
        {"Content-Length not a number",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: abc\r\n", inner,
         false},
        {"two Content-Lengths",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 0\r\n" + length,
         inner, false},
        {"Transfer-Encoding other than chunked",
         "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: gzip\r\n",
         inner, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        raw_connection connection(server->port());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send_all(c.head + "\r\n" + c.rest));
        std::string pending;
        const raw_answer answer = read_answer(connection, pending, c.head_only);
        EXPECT_GE(status_of(answer), 200) << answer.head;
        EXPECT_NE(answer.head.find("\r\nConnection: close\r\n"), std::string::npos) << answer.head;
        const std::string rest = pending + connection.read_rest(3000);
        EXPECT_EQ(rest.find("smuggled"), std::string::npos) << rest;
        EXPECT_TRUE(connection.closed_by_peer());
    }

    // Requests that frame their bodies plainly are served one after the other on one connection.
    raw_connection pipelined(server->port());
    ASSERT_TRUE(pipelined.send_all("OPTIONS /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n" + inner));
    std::string pending;
    const raw_answer preflight = read_answer(pipelined, pending, false);
    EXPECT_EQ(status_of(preflight), 204) << preflight.head;
    EXPECT_EQ(preflight.head.find("Connection: close"), std::string::npos) << preflight.head;
    const raw_answer served = read_answer(pipelined, pending, false);
    EXPECT_EQ(status_of(served), 200) << served.head;
    EXPECT_NE(served.body.find("smuggled"), std::string::npos) << served.body;
}

// A refused request that waits for "100 Continue" before sending its body is refused at once instead, also one that
// announces a body over the payload limit; an admitted one is invited and served.
TEST_F(Refusals, RequestAwaitingContinueIsRefusedBeforeItsBody) {
    const std::uint64_t limit = loopback_config().max_payload_length;
    const struct {
        const char *name;
        bool with_token;
        std::string extra;    // header lines
        std::uint64_t length; // announced, when not the body's
        int status;
    } cases[] = {
        {"foreign origin", false, "Origin: http://evil.example\r\n", 0, 403},
        {"null origin", false, "Origin: null\r\n", 0, 403},
        {"missing token", true, "", 0, 401},
        {"wrong token", true, "Authorization: Bearer wrong\r\n", 0, 401},
        {"over the payload limit", false, "", limit + 1, 413},
        {"admitted", true, std::string("Authorization: Bearer ") + token + "\r\n", 0, 200},
        {"admitted at the payload limit", false, "", limit, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.with_token);
        const std::string body = initialize_body().dump();
        const std::uint64_t length = c.length != 0 ? c.length : body.size();
        raw_connection connection(server->port());
        ASSERT_TRUE(connection.send_all("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                        "Accept: application/json, text/event-stream\r\nExpect: 100-continue\r\n" +
                                        c.extra + "Content-Length: " + std::to_string(length) + "\r\n\r\n"));
        std::string pending;
        const raw_answer first = read_answer(connection, pending, false);
        if (c.status != 200) {
            EXPECT_EQ(status_of(first), c.status) << first.head;
            if (c.status != 100) {
                EXPECT_NE(first.head.find("\r\nConnection: close\r\n"), std::string::npos) << first.head;
                EXPECT_EQ(pending + connection.read_rest(3000), "") << first.head;
                EXPECT_TRUE(connection.closed_by_peer());
            }
            server->stop();
            continue;
        }
        EXPECT_EQ(status_of(first), 100) << first.head;
        ASSERT_TRUE(connection.send_all(body));
        const raw_answer served = read_answer(connection, pending, false);
        EXPECT_EQ(status_of(served), 200) << served.head;
        server->stop();
    }
}

} // namespace
