// The older HTTP-with-SSE transport over loopback, and stopping a server with sessions of both transports open.
#include "test_support.hpp"

#include <regex>

namespace {

using namespace mcp_test;

// Exercises a transport with two channels: a GET on /sse stays open and carries the server's
// events, while each client message goes out in its own POST that names the session in the query.
// connect has to come first, because the id it reads from the endpoint event addresses every later
// send. The answer to an accepted request is then looked for in the stream's text, and the POST
// result shows whether the message was taken. Later tests open a second kind of session through
// /mcp to check limits and shutdown across both.
class LegacySse : public http_fixture {
protected:
    // Opens the SSE endpoint and waits for the endpoint event; returns the session id.
    std::string connect(std::unique_ptr<stream_reader> &stream) {
        // The reader is handed to the caller, who must keep it for as long as the session is
        // needed: a dropped stream ends its session.
        stream = std::make_unique<stream_reader>(server->port(), "/sse", httplib::Headers{});
        std::string id;
        // The pattern takes in the CRLF line ends and the closing blank line, so an event that has
        // arrived in part does not match and the wait goes on.
        const std::regex endpoint("event: endpoint\r\ndata: /message\\?session_id=([0-9a-f-]{36})\r\n\r\n");
        // EXPECT, since a failing ASSERT returns without a value and could not compile in a
        // function returning a string. On a time-out the id stays empty, which callers catch by
        // checking for 36 characters.
        EXPECT_TRUE(stream->wait_for([&](const std::string &text) {
            std::smatch match;
            if (std::regex_search(text, match, endpoint)) {
                id = match[1];
                return true;
            }
            return false;
        }));
        return id;
    }

    // The id needs no URL escaping, being hex digits and hyphens.
    httplib::Result send(const std::string &session, const json &message) {
        return post("/message?session_id=" + session, message.dump());
    }

    // The trailing blank line makes a match mean one complete event, not the beginning of a longer
    // payload.
    static std::string message_event(const std::string &data) { return "event: message\r\ndata: " + data + "\r\n\r\n"; }
};

TEST_F(LegacySse, EndpointEventThenAnswersOnTheStream) {
    start();
    std::unique_ptr<stream_reader> stream;
    const std::string session = connect(stream);
    ASSERT_EQ(session.size(), 36u);
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->header("Content-Type"), "text/event-stream");
    EXPECT_EQ(stream->header("Cache-Control"), "no-cache");
    EXPECT_EQ(stream->header("Connection"), "keep-alive");

    // A ping is served before initialization. The POST merely acknowledges it with 202; the result
    // for id 7 comes as an event.
    auto ping = send(session, request_body(7, "ping"));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 202);
    EXPECT_EQ(ping->body, "Accepted");
    EXPECT_EQ(ping->get_header_value("Content-Type"), "text/plain");
    EXPECT_EQ(ping->get_header_value("Access-Control-Allow-Methods"), "POST, OPTIONS");
    EXPECT_TRUE(stream->wait_for_text(message_event(R"({"jsonrpc":"2.0","id":7,"result":{}})")));

    // Before "notifications/initialized" other requests are refused, on the stream.
    ASSERT_TRUE(send(session, request_body(8, "tools/list")));
    EXPECT_TRUE(stream->wait_for_text(
        message_event(R"({"jsonrpc":"2.0","id":8,"error":{"code":-32600,"message":"Session not initialized"}})")));

    ASSERT_TRUE(send(session, initialize_body(9, "2025-03-26", json{{"roots", json::object()}})));
    // The text stops after the protocol version, so the rest of the initialize result may vary.
    EXPECT_TRUE(stream->wait_for_text(R"(data: {"jsonrpc":"2.0","id":9,"result":{"protocolVersion":"2025-03-26")"));
    // The capabilities sent with initialize are kept with the session and come back unchanged.
    EXPECT_EQ(server->require_stateful_session(session).dump(), R"({"roots":{}})");
    ASSERT_TRUE(send(session, notification_body("notifications/initialized")));
    ASSERT_TRUE(eventually([&] { return server->is_session_initialized(session); }));
    ASSERT_TRUE(send(session, request_body(10, "no/such")));
    // -32601 shows that the request got past the initialization check, which answered id 8 with
    // -32600.
    EXPECT_TRUE(stream->wait_for_text(
        R"({"jsonrpc":"2.0","id":10,"error":{"code":-32601,"message":"Method not found: no/such"}})"));

    // A request whose id is null is refused: MCP ids are never null.
    auto null_id = send(session, json{{"jsonrpc", "2.0"}, {"id", nullptr}, {"method", "ping"}});
    ASSERT_TRUE(null_id);
    // Unlike the refusal of id 8, this one comes back in the POST itself.
    EXPECT_EQ(null_id->status, 400);
    EXPECT_EQ(null_id->body, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})");

    // Notifications reach a legacy session at once, without an id line or a replay queue.
    server->send_notification_json(session, notification_body("notifications/tools/list_changed"));
    EXPECT_TRUE(
        stream->wait_for_text(message_event(R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})")));
    // JSON payloads cannot match by accident: in "id":7 a quote stands between the name and the
    // colon.
    EXPECT_EQ(stream->text().find("id: "), std::string::npos);
    // False although the SSE stream is open: a legacy stream does not count as attached, while a
    // GET stream on /mcp does.
    EXPECT_FALSE(server->has_attached_stream(session));
}

// A client sends its next request once the POST of "notifications/initialized" is answered, as the MCP SDK's does:
// that request must find the session initialized, on every session.
TEST_F(LegacySse, ARequestRightAfterTheInitializedNotificationIsServed) {
    start();
    for (int round = 0; round < 8; ++round) { // within the fixture's 10 sessions
        std::unique_ptr<stream_reader> stream;
        const std::string session = connect(stream);
        ASSERT_EQ(session.size(), 36u);
        ASSERT_TRUE(send(session, initialize_body(1)));
        ASSERT_TRUE(stream->wait_for_text(R"(data: {"jsonrpc":"2.0","id":1,"result":)"));
        auto initialized = send(session, notification_body("notifications/initialized"));
        ASSERT_TRUE(initialized);
        EXPECT_EQ(initialized->status, 202);
        // Checked without eventually, because polling would hide a flag that is set after the POST
        // has been answered.
        EXPECT_TRUE(server->is_session_initialized(session)) << "round " << round;
        ASSERT_TRUE(send(session, request_body(2, "no/such")));
        EXPECT_TRUE(stream->wait_for_text(
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found: no/such"}})"))
            << "round " << round << ": " << stream->text();
    }
}

TEST_F(LegacySse, MessagePostRefusals) {
    start();
    std::unique_ptr<stream_reader> stream;
    const std::string session = connect(stream);
    // The session is looked up before the message's shape is judged: an array gets 404 without a
    // session but 400 with a live one. A ping is accepted even with no session id. A refused
    // object keeps its id, here 1, while an array has none and gets null.
    const struct {
        std::string path;
        std::string body;
        int status;
        std::string answer;
    } cases[] = {
        {"/message", request_body(1, "ping").dump(), 202, "Accepted"},
        {"/message", request_body(1, "tools/list").dump(), 404, R"({"error":"Session not found"})"},
        {"/message", "[1,2]", 404, R"({"error":"Session not found"})"},
        {"/message?session_id=unknown", request_body(1, "tools/list").dump(), 404, R"({"error":"Session not found"})"},
        {"/message?session_id=" + session, R"({"id":1,"method":"ping"})", 400,
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {"/message?session_id=" + session, "[1]", 400,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})"},
        {"/message?session_id=" + session, "not json", 400, R"({"error":"Invalid JSON"})"},
    };
    for (const auto &c : cases) {
        auto answer = post(c.path, c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << c.path << " " << c.body;
        EXPECT_EQ(answer->body, c.answer) << c.path << " " << c.body;
    }
}

TEST_F(LegacySse, SessionLimitCountsBothTransports) {
    mcp::server_config config = loopback_config();
    config.max_sessions = 2;
    config.session_reclaim_idle = 0;
    start(config);
    // Of sessions whose clients all hold their streams, the least recently active makes room, whichever its
    // transport.
    std::unique_ptr<stream_reader> first;
    std::unique_ptr<stream_reader> second;
    const std::string first_id = connect(first);
    const std::string second_id = connect(second);
    // This makes second more recently active than first, so initialize, needing a third place
    // where two are allowed, displaces first. The streamable session is active later still, so
    // connecting third displaces second.
    ASSERT_TRUE(send(second_id, request_body(1, "ping")));
    auto initialize = post(initialize_body());
    ASSERT_TRUE(initialize);
    EXPECT_EQ(initialize->status, 200);
    EXPECT_TRUE(first->wait_finished());
    // Not a ping, which can get 202 without a session and so would not prove that this one is
    // gone.
    auto gone = send(first_id, request_body(2, "tools/list"));
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    const std::string streamable_id = initialize->get_header_value("Mcp-Session-Id");
    ASSERT_TRUE(post(notification_body("notifications/initialized"), {{"Mcp-Session-Id", streamable_id}}));
    stream_reader streamable(server->port(), "/mcp", {{"Mcp-Session-Id", streamable_id}});
    // Until the server has attached the stream, this session would not yet count as one whose
    // client holds its stream.
    ASSERT_TRUE(eventually([&] { return server->has_attached_stream(streamable_id); }));

    std::unique_ptr<stream_reader> third;
    begin_log_capture();
    connect(third);
    const std::string log = end_log_capture();
    EXPECT_TRUE(second->wait_finished());
    EXPECT_NE(log.find("Closing least recently active session to make room: " + second_id), std::string::npos) << log;
}

TEST_F(LegacySse, HeartbeatsFollowTheEndpointEvent) {
    start();
    std::unique_ptr<stream_reader> stream;
    // Taken before connecting, so a slow connection can lengthen the measured time but never make
    // a heartbeat seem too early.
    const auto opened = std::chrono::steady_clock::now();
    connect(stream);
    ASSERT_TRUE(stream->wait_for_text("event: heartbeat\r\ndata: 0\r\n\r\n", 30s));
    EXPECT_GE(std::chrono::steady_clock::now() - opened, 5000ms);
}

TEST_F(LegacySse, ADroppedStreamClosesItsSession) {
    start();
    std::unique_ptr<stream_reader> stream;
    const std::string session = connect(stream);
    std::atomic<int> closed{0};
    server->register_session_closed_handler("watch", [&](const std::string &id) {
        if (id == session) {
            ++closed;
        }
    });
    stream->stop();
    // Writing to the dropped connection fails and ends the session.
    ASSERT_TRUE(eventually([&] {
        server->send_notification_json(session, notification_body("n"));
        return closed.load() == 1;
    }));
    auto after = send(session, request_body(1, "tools/list"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 404);
}

TEST_F(LegacySse, StopClosesSessionsOfBothTransports) {
    start();
    std::unique_ptr<stream_reader> legacy;
    const std::string legacy_id = connect(legacy);
    const std::string streamable_id = open_session();
    auto streamable =
        std::make_unique<stream_reader>(server->port(), "/mcp", httplib::Headers{{"Mcp-Session-Id", streamable_id}});
    ASSERT_EQ(streamable->status(), 200);
    std::vector<std::string> closed;
    // The vector has no lock and is read after stop returns, so the handlers must have finished by
    // then.
    server->register_session_closed_handler("record", [&](const std::string &id) { closed.push_back(id); });

    server->stop();
    // Sessions close in ascending id order, each reported once. Ids differ from run to run, so
    // either transport may come first: with ids starting 9a (legacy) and 1b (streamable), the
    // streamable one leads.
    EXPECT_EQ(closed,
              (std::vector<std::string>{std::min(legacy_id, streamable_id), std::max(legacy_id, streamable_id)}));
    EXPECT_TRUE(legacy->wait_finished());
    EXPECT_TRUE(streamable->wait_finished());
    EXPECT_FALSE(server->is_session_initialized(streamable_id));
    // The same call returned the capabilities of a live session; once the session is closed it
    // throws.
    EXPECT_THROW(server->require_stateful_session(streamable_id), std::runtime_error);
    EXPECT_FALSE(server->is_running());
}

} // namespace
