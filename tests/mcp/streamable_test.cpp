// The Streamable HTTP transport over loopback: POST answers, sessions, GET streams with replay, DELETE and the
// notification queues behind them.
#include "test_support.hpp"

#include <regex>
#include <map>
#include <set>

namespace {

using namespace mcp_test;

// Adds helpers for notification streams to the HTTP fixture. The tests queue notifications on the
// server object directly and read them back over a GET stream, so the order and ids of events can
// be compared with what was queued.
class Streamable : public http_fixture {
protected:
    // The uri is what discard_queued_messages matches against. The number n makes updates of the
    // same uri distinguishable in the stream.
    json resource_update(const std::string &uri, int n = 0) {
        return json{
            {"jsonrpc", "2.0"}, {"method", "notifications/resources/updated"}, {"params", {{"uri", uri}, {"n", n}}}};
    }

    // Opens a GET stream for a session, with further headers such as Last-Event-ID when a test
    // resumes. The caller owns the reader; InactiveSessionsAreClosed ends its stream by resetting
    // the pointer.
    std::unique_ptr<stream_reader> open_stream(const std::string &session, const httplib::Headers &extra = {}) {
        httplib::Headers headers{{"Mcp-Session-Id", session}};
        headers.insert(extra.begin(), extra.end());
        return std::make_unique<stream_reader>(server->port(), "/mcp", headers);
    }

    // Event ids in the order a stream delivered them.
    static std::vector<int> event_ids(const std::string &text, const std::string &session) {
        std::vector<int> ids;
        // Event ids have the form session:number. Searching for the session as well keeps other
        // text from being taken for an id.
        const std::string marker = "id: " + session + ":";
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            // Twelve characters are more than the number needs. std::stoi stops at the first
            // character that is no digit, so "41\r\nevent: m" gives 41.
            ids.push_back(std::stoi(text.substr(at + marker.size(), 12)));
        }
        return ids;
    }
};

// A body that is no JSON text is told where it went wrong, and when that is a byte that is no UTF-8.
TEST_F(Streamable, InvalidJson) {
    start();
    // Positions count from 1: in {"a":} the closing brace is byte 6. In the third body the lone
    // 0xE9 is byte 65 and announces a longer UTF-8 sequence, so the failure is noticed at byte 66,
    // the quote where a continuation byte should be. An empty body gets no position.
    const struct {
        std::string body;
        const char *message;
    } cases[] = {
        {"", "Invalid JSON"},
        {R"({"a":})", "Invalid JSON at byte 6"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\",\"params\":{\"x\":\"caf\xE9\"}}",
         "Invalid JSON at byte 66: the body is not UTF-8 there (send JSON text in UTF-8)"},
    };
    for (const auto &c : cases) {
        // The body goes out as raw text, because a json value could not represent these inputs.
        // Their id cannot be read either, so the answer has id null.
        auto answer = post("/mcp", c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        EXPECT_EQ(answer->body,
                  std::string(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":")") + c.message + "\"}}");
        EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Methods"), "GET, POST, DELETE, OPTIONS");
        EXPECT_FALSE(answer->has_header("MCP-Protocol-Version"));
    }
}

TEST_F(Streamable, ProtocolPathAndVersionHeader) {
    start();
    // Any hint of the stateless version leads to its path, which wants per-request metadata; a version the server
    // does not know is said to be one.
    const struct {
        // Either header alone is enough to leave the session path, even with an otherwise valid
        // initialize body. For 2024-01-01 the version is reported and not the missing _meta, so
        // the version comes first.
        httplib::Headers headers;
        const char *message;
    } stateless[] = {
        {{{"MCP-Protocol-Version", "2026-07-28"}}, "Missing per-request _meta"},
        {{{"Mcp-Method", "anything"}}, "Missing per-request _meta"},
        {{{"MCP-Protocol-Version", "2024-01-01"}}, "Unsupported protocol version"},
    };
    for (const auto &c : stateless) {
        auto answer = post(initialize_body(), c.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        // Answers of the stateless path announce its own version, also when the request named
        // another one, such as 2024-01-01.
        EXPECT_EQ(answer->get_header_value("MCP-Protocol-Version"), "2026-07-28");
        EXPECT_EQ(json::parse(answer->body).at("error").at("message"), c.message);
    }
    // A null sent stands for a request without the version header. The body then asks for
    // 2025-03-26, and the answer's header announces that.
    const struct {
        const char *sent;
        const char *announced;
    } classic[] = {{"2025-11-25", "2025-11-25"}, {"2025-03-26", "2025-03-26"}, {nullptr, "2025-03-26"}};
    for (const auto &c : classic) {
        httplib::Headers headers;
        // The null entry must not reach emplace, since a std::string cannot be made from a null
        // pointer.
        if (c.sent) {
            headers.emplace("MCP-Protocol-Version", c.sent);
        }
        auto answer = post(initialize_body(1, c.announced), headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->get_header_value("MCP-Protocol-Version"), c.announced);
    }
}

TEST_F(Streamable, InitializeCreatesASession) {
    start();
    // The capabilities sent here are what require_stateful_session returns further down, which
    // ties the session id in the header to the stored record.
    auto answer = post(initialize_body(1, "2025-11-25", json{{"experimental", {{"x", 1}}}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    const std::string session = answer->get_header_value("Mcp-Session-Id");
    // Session ids have the UUID layout in lower-case hexadecimal: 8 digits, three groups of 4,
    // then 12.
    EXPECT_TRUE(std::regex_match(session, std::regex("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$"))) << session;
    EXPECT_EQ(json::parse(answer->body).at("result").at("protocolVersion"), "2025-11-25");
    EXPECT_EQ(server->require_stateful_session(session).dump(), R"({"experimental":{"x":1}})");

    // A live session cannot be initialized a second time. An id the server does not know is
    // treated differently below: it is ignored, and the client gets a new session under another
    // id.
    auto again = post(initialize_body(), {{"Mcp-Session-Id", session}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 400);
    EXPECT_EQ(again->body, R"({"error":"Session already initialized. Delete and re-create."})");

    auto unknown = post(initialize_body(), {{"Mcp-Session-Id", "not-a-live-session"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 200);
    EXPECT_NE(unknown->get_header_value("Mcp-Session-Id"), "not-a-live-session");

    // A session without initialize has no record; neither has an unknown one.
    EXPECT_THROW(server->require_stateful_session("nobody"), std::runtime_error);
    // A protocolVersion that is a number is refused with -32602. The refusal names no session, so
    // the lookup with the header's value must throw.
    auto refused = post(request_body(1, "initialize", json{{"protocolVersion", 1}}));
    ASSERT_TRUE(refused);
    const std::string bare = refused->get_header_value("Mcp-Session-Id");
    EXPECT_EQ(json::parse(refused->body).at("error").at("code"), -32602);
    EXPECT_THROW(server->require_stateful_session(bare), std::runtime_error);
}

TEST_F(Streamable, InitializeThatIsNotACallCreatesNoSession) {
    mcp::server_config config = loopback_config();
    // With a single slot, a session created by either post below would be occupying it when
    // open_session runs at the end.
    config.max_sessions = 1;
    start(config);
    // This initialize has no id and is thus a notification. It is acknowledged with 202 like other
    // notifications, but nothing is set up for it.
    auto notification =
        post(json{{"jsonrpc", "2.0"}, {"method", "initialize"}, {"params", {{"protocolVersion", "2025-03-26"}}}});
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->status, 202);
    auto batched = post(json::array({initialize_body()}));
    ASSERT_TRUE(batched);
    EXPECT_EQ(batched->status, 400);
    EXPECT_EQ(batched->body, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"initialize cannot )"
                             R"(be batched: send it as a request of its own"}})");
    open_session(); // the one allowed session is still free
}

TEST_F(Streamable, InitializeAnnouncesOneVersionInBodyAndHeader) {
    start();
    // Known classic versions are announced as asked. An unknown version in the body, 2024-11-05,
    // is answered with 2025-03-26 and status 200, while an unknown version in the header is
    // refused with an error.
    const struct {
        const char *asked;
        const char *announced;
    } cases[] = {{"2025-03-26", "2025-03-26"},
                 {"2025-06-18", "2025-06-18"},
                 {"2025-11-25", "2025-11-25"},
                 {"2024-11-05", "2025-03-26"}};
    for (const auto &c : cases) {
        auto answer = post(initialize_body(1, c.asked));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(json::parse(answer->body).at("result").at("protocolVersion"), c.announced) << c.asked;
        EXPECT_EQ(answer->get_header_value("MCP-Protocol-Version"), c.announced) << c.asked;
    }
    // A request naming a listed classic version in its header stays on the session path.
    const std::string session = open_session();
    // The answer's version header repeats the one the request named, and ping has an empty object
    // as its result.
    auto ping = post(request_body(2, "ping"), {{"Mcp-Session-Id", session}, {"MCP-Protocol-Version", "2025-06-18"}});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->body, R"({"jsonrpc":"2.0","id":2,"result":{}})");
    EXPECT_EQ(ping->get_header_value("MCP-Protocol-Version"), "2025-06-18");
}

TEST_F(Streamable, BadInitializeCreatesNoSession) {
    mcp::server_config config = loopback_config();
    config.max_sessions = 1;
    start(config);
    // Covers a client name and a client version that are no strings, a numeric protocolVersion,
    // and params that are no object. All have to be refused before a slot is taken.
    const json bad_params[] = {
        json{{"protocolVersion", "2025-03-26"}, {"clientInfo", {{"name", 5}, {"version", "1"}}}},
        json{{"protocolVersion", "2025-03-26"}, {"clientInfo", {{"name", "a"}, {"version", false}}}},
        json{{"protocolVersion", 20250326}},
        json::array(),
    };
    for (const json &params : bad_params) {
        auto answer = post(request_body(1, "initialize", params));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400) << params;
        EXPECT_EQ(json::parse(answer->body).at("error").at("code"), -32602) << params;
        // A session header on a refusal would hand the client an id that no later request could
        // use.
        EXPECT_FALSE(answer->has_header("Mcp-Session-Id")) << params;
    }
    open_session(); // the one allowed session is still free
}

// The slot of a session idle for session_reclaim_idle is reused; an open stream does not keep its session, since
// its heartbeats are not the client's activity.
TEST_F(Streamable, FullCapClosesAnIdleSessionToMakeRoom) {
    mcp::server_config config = loopback_config();
    // Three slots for three sessions, so the next initialize can be admitted only by closing one
    // of them.
    config.max_sessions = 3;
    config.session_reclaim_idle = 1;
    start(config);
    std::vector<std::string> closed;
    // The closed handler may run on a server thread while the test reads the list, so both sides
    // take the mutex.
    std::mutex closed_mutex;
    server->register_session_closed_handler("test", [&](const std::string &id) {
        std::lock_guard<std::mutex> lock(closed_mutex);
        closed.push_back(id);
    });
    const std::string streaming = open_session();
    auto stream =
        std::make_unique<stream_reader>(server->port(), "/mcp", httplib::Headers{{"Mcp-Session-Id", streaming}});
    ASSERT_EQ(stream->status(), 200);
    // Waits until the server itself counts the stream as attached, since the status of the GET
    // alone does not show that.
    ASSERT_TRUE(eventually([&] { return server->has_attached_stream(streaming); }));
    const std::string idle = open_session();
    const std::string recent = open_session();
    // The first heartbeat comes about two seconds after the stream attaches, which is past the
    // one-second limit for all three sessions. It also shows that a heartbeat was sent to the
    // session that is about to be closed.
    ASSERT_TRUE(stream->wait_for_text(": heartbeat", 10s));
    // The pings make these two sessions recent again, so the streaming one is left as the one idle
    // for a second or more.
    ASSERT_TRUE(post(request_body(1, "ping"), {{"Mcp-Session-Id", idle}}));
    ASSERT_TRUE(post(request_body(1, "ping"), {{"Mcp-Session-Id", recent}}));

    auto admitted = post(initialize_body());
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->status, 200);
    // Closing the session must end its open stream too, or the reader would wait for events that
    // can no longer come.
    EXPECT_TRUE(stream->wait_finished());
    {
        std::lock_guard<std::mutex> lock(closed_mutex);
        EXPECT_EQ(closed, std::vector<std::string>{streaming});
    }
    // The pings confirm that exactly the streaming session went and that the other two still
    // answer.
    for (const auto &[session, status] :
         std::vector<std::pair<std::string, int>>{{streaming, 404}, {idle, 200}, {recent, 200}}) {
        auto answer = post(request_body(2, "ping"), {{"Mcp-Session-Id", session}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status) << session;
    }
    server->stop(); // while the closed handler's list is alive
}

// A session the lease check holds is never closed to make room while its lease lasts, however idle and however
// many newcomers come; the newcomers take each other's slots once idle long enough, and until then are told when to
// retry: when the first may go.
TEST_F(Streamable, FullCapKeepsLeasedAndRecentSessions) {
    using clock = std::chrono::steady_clock;
    mcp::server_config config = loopback_config();
    config.max_sessions = 2;
    config.session_reclaim_idle = 1;
    std::mutex leased_mutex;
    std::map<std::string, clock::time_point> leased;
    start(config, [&](mcp::server &s) {
        // The check returns the time until which a session is held. A default time point lies in
        // the past and means no lease. The map is shared with server threads and so is read under
        // the mutex.
        s.set_session_lease_check([&](const std::string &id) {
            std::lock_guard<std::mutex> lock(leased_mutex);
            const auto found = leased.find(id);
            return found == leased.end() ? clock::time_point() : found->second;
        });
    });
    const std::string agent = open_session();
    {
        std::lock_guard<std::mutex> lock(leased_mutex);
        // The agent sends nothing from here until its ping after the loop, so the lease alone
        // keeps it through all the rounds.
        leased[agent] = clock::now() + 1h;
    }
    std::string previous = open_session();
    // One of the two slots is the agent's, so the newcomers share the other. In each round a first
    // attempt comes too early and is refused, and a second one, after 1.1 seconds, takes the slot
    // of the newcomer before it.
    for (int round = 0; round < 4; ++round) {
        // The newcomer before this one has been idle for less than a second: it stays.
        auto early = post(initialize_body(7));
        ASSERT_TRUE(early);
        EXPECT_EQ(early->status, 503) << round;
        EXPECT_EQ(early->get_header_value("Retry-After"), "1") << round;
        std::this_thread::sleep_for(1100ms);
        auto admitted = post(initialize_body(8));
        ASSERT_TRUE(admitted);
        ASSERT_EQ(admitted->status, 200) << round;
        // The ping with the old id must fail: the slot was freed by closing that session and not
        // by admitting one more than the limit.
        auto gone = post(request_body(2, "ping"), {{"Mcp-Session-Id", previous}});
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->status, 404) << round;
        previous = admitted->get_header_value("Mcp-Session-Id");
        // Completes the handshake of the newcomer. It counts as recent when the next round begins,
        // so the early attempt there is refused again.
        ASSERT_TRUE(
            post(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, {{"Mcp-Session-Id", previous}}));
    }
    auto kept = post(request_body(3, "ping"), {{"Mcp-Session-Id", agent}});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 200);

    // With every session leased none may go, however long idle: the wait is until the earlier lease ends.
    {
        std::lock_guard<std::mutex> lock(leased_mutex);
        // The wait before the next attempt uses up 1.1 of the 40 seconds. The remaining 38.9 are
        // rounded up, which gives the 39 in Retry-After and in the message. The agent's lease of
        // an hour is longer and does not count.
        leased[previous] = clock::now() + 40s;
    }
    std::this_thread::sleep_for(1100ms);
    auto refused = post(initialize_body(9));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "39");
    EXPECT_EQ(refused->body, R"({"jsonrpc":"2.0","id":9,"error":{"code":-32030,"message":"Too many sessions: )"
                             R"(every session is in use; retry after 39 seconds"}})");
    // Once that lease has ended the session goes like any idle one.
    {
        std::lock_guard<std::mutex> lock(leased_mutex);
        // A lease that ends now is over by the time the next request is handled. The session has
        // been idle for more than a second already, so it can be closed at once.
        leased[previous] = clock::now();
    }
    auto admitted = post(initialize_body(10));
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->status, 200);
    auto gone = post(request_body(4, "ping"), {{"Mcp-Session-Id", previous}});
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    server->stop(); // while the lease set is alive
}

// A session that has made several requests keeps its slot for session_reclaim_idle_returning, while those of one
// request go after session_reclaim_idle, even when the returning session is the least recently active.
TEST_F(Streamable, FullCapClosesOneRequestSessionsBeforeReturningOnes) {
    mcp::server_config config = loopback_config();
    config.max_sessions = 3;
    config.session_reclaim_idle = 1;
    // The returning limit is far above the running time of the test, so the agent cannot be
    // reclaimed in it, whereas one second is soon over for the others.
    config.session_reclaim_idle_returning = 30;
    start(config);
    const std::string agent = open_session();
    // Two tools/list requests make the agent a returning session. The session named once makes
    // one, and never makes none beyond its handshake.
    for (int id = 1; id <= 2; ++id) {
        ASSERT_TRUE(post(request_body(id, "tools/list"), {{"Mcp-Session-Id", agent}}));
    }
    const std::string once = open_session();
    ASSERT_TRUE(post(request_body(1, "tools/list"), {{"Mcp-Session-Id", once}}));
    const std::string never = open_session();
    // After the pause, once and never are past their limit. The agent was active before both of
    // them, so choosing by age alone would close it first.
    std::this_thread::sleep_for(1100ms);
    // Of the two sessions that may go, the one active least recently goes first. The session once
    // made its request before never was opened, which gives this order.
    for (const std::string &expected_gone : {once, never}) {
        auto admitted = post(initialize_body(5));
        ASSERT_TRUE(admitted);
        ASSERT_EQ(admitted->status, 200);
        auto gone = post(request_body(2, "ping"), {{"Mcp-Session-Id", expected_gone}});
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->status, 404) << expected_gone;
        const std::string newcomer = admitted->get_header_value("Mcp-Session-Id");
        // The newcomers finish their handshake and are then less than a second idle, so the second
        // round has to take never and not the first newcomer.
        ASSERT_TRUE(
            post(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, {{"Mcp-Session-Id", newcomer}}));
    }
    // The newcomers are recent and the agent returning: the next is told to come back when the first newcomer may go.
    auto refused = post(initialize_body(6));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    // The first newcomer has part of its one second left, and the remainder is rounded up to 1.
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
    auto kept = post(request_body(3, "ping"), {{"Mcp-Session-Id", agent}});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->status, 200);
}

// With every slot held by a session whose request is in progress, a new session is told when to retry.
TEST_F(Streamable, FullCapOfBusySessionsRefusesWithRetryAfter) {
    mcp::server_config config = loopback_config();
    config.max_sessions = 1;
    // With a limit of 0 an idle session may be closed at once, so the request in progress is the
    // one thing that holds the slot in this test.
    config.session_reclaim_idle = 0;
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    start(config, [&](mcp::server &s) {
        s.register_method_handler("wait", [&](const json &, const std::string &) {
            // Tells the test that the handler is running, then keeps the request open until the
            // test sets release. Both flags are atomic because they pass between the server's
            // thread and the test's.
            entered = true;
            eventually([&] { return release.load(); });
            return json::object();
        });
    });
    const std::string busy = open_session();
    // The post blocks until the handler returns, so it needs a thread of its own while the test
    // sends the competing initialize.
    std::thread waiting([&] { post(request_body(1, "wait"), {{"Mcp-Session-Id", busy}}); });
    // Without this wait the initialize could arrive before the ping-pong of flags begins, find the
    // session idle and take its slot.
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    auto refused = post(initialize_body(7));
    // The thread is released and joined before the answer is asserted. An assertion that returned
    // while it was still joinable would end the whole process.
    release = true;
    waiting.join();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "2");
    EXPECT_EQ(refused->body, R"({"jsonrpc":"2.0","id":7,"error":{"code":-32030,"message":"Too many sessions: )"
                             R"(every session is in use; retry after 2 seconds"}})");
    EXPECT_FALSE(refused->has_header("Mcp-Session-Id"));
    // Once the request has ended, the busy session is merely the least recently active one.
    auto admitted = post(initialize_body(8));
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->status, 200);
}

// A request naming a session closed to make room is told so and when a new session could be admitted; a session
// that never was is merely not found.
TEST_F(Streamable, SessionClosedToMakeRoomIsToldSo) {
    using clock = std::chrono::steady_clock;
    mcp::server_config config = loopback_config();
    config.max_sessions = 2;
    config.session_reclaim_idle = 0;
    std::mutex leased_mutex;
    std::set<std::string> leased;
    // Shared by all leased sessions and guarded by the mutex, like the set. It is read only for
    // ids in the set, so it needs no value until the set is filled.
    clock::time_point lease_end;
    start(config, [&](mcp::server &s) {
        s.set_session_lease_check([&](const std::string &id) {
            std::lock_guard<std::mutex> lock(leased_mutex);
            return leased.count(id) != 0 ? lease_end : clock::time_point();
        });
    });
    const std::string closed = open_session();
    const std::string kept = open_session();
    // Both slots are taken and an idle limit of 0 applies, so the session opened first is closed
    // for this one.
    auto admitted = post(initialize_body(3));
    ASSERT_TRUE(admitted);
    ASSERT_EQ(admitted->status, 200);
    const std::string newcomer = admitted->get_header_value("Mcp-Session-Id");
    // The answer names the request, the time the session had been idle and when to start anew, as Retry-After does.
    const std::regex told("Session closed to make room for another client after [0-9]+ seconds without a request; "
                          "start a new session with initialize (now|in ([0-9]+) seconds)");
    // Checks one refusal in full: status, id, code, the wording of the message, and that the wait
    // in the message and the one in Retry-After are the same. The wait is given as a range because
    // time passes between setting the lease and sending the request.
    const auto expect_told = [&](const httplib::Result &answer, const json &id, int lowest, int highest,
                                 const char *name) {
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(answer->status, 404) << name;
        const json body = json::parse(answer->body);
        EXPECT_EQ(body["id"], id) << name;
        EXPECT_EQ(body["error"]["code"], mcp::error_code::session_closed_for_room) << name;
        // The text has to be kept in a variable, since the match results refer into it and are
        // read further down.
        const std::string message = body["error"].value("message", "");
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(message, parts, told)) << name << ": " << message;
        const std::string wait = answer->get_header_value("Retry-After");
        // The wording "now" corresponds to a Retry-After of 0.
        EXPECT_EQ(parts[2].matched ? parts[2].str() : "0", wait) << name << ": " << message;
        EXPECT_GE(std::stoi(wait), lowest) << name;
        EXPECT_LE(std::stoi(wait), highest) << name;
    };
    // Another session may go at once, so a new one could be admitted now.
    expect_told(post(request_body("p", "ping"), {{"Mcp-Session-Id", closed}}), "p", 0, 0, "now");

    // With the others leased, the wait is until the first lease ends.
    {
        std::lock_guard<std::mutex> lock(leased_mutex);
        // With both live sessions leased, no slot can be freed before lease_end, so the wait
        // changes from 0 to at most 40 seconds. The lower bound of 20 used below leaves room for a
        // slow run.
        leased = {kept, newcomer};
        lease_end = clock::now() + 40s;
    }
    const struct {
        const char *name;
        // Stored as functions so that the requests go out in the loop, with the leases already in
        // force. A notification, a batch and a GET have no single request id, and their refusal
        // carries id null.
        std::function<httplib::Result()> send;
        json id;
    } cases[] = {
        {"request",
         [&] {
             return post(request_body(4, "tools/list"), {{"Mcp-Session-Id", closed}});
         },
         4},
        {"notification",
         [&] {
             return post(notification_body("notifications/initialized"), {{"Mcp-Session-Id", closed}});
         },
         nullptr},
        {"batch",
         [&] {
             return post(json::array({request_body(5, "ping")}), {{"Mcp-Session-Id", closed}});
         },
         nullptr},
        {"stream",
         [&] {
             return client().Get("/mcp", {{"Mcp-Session-Id", closed}});
         },
         nullptr},
    };
    for (const auto &c : cases) {
        expect_told(c.send(), c.id, 20, 40, c.name);
    }
    // An id that never belonged to a session gets the plain 404 without Retry-After and without a
    // JSON-RPC error, which is how a client can tell the two situations apart.
    auto unknown = post(request_body(6, "ping"), {{"Mcp-Session-Id", "00000000-0000-0000-0000-000000000000"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_FALSE(unknown->has_header("Retry-After"));
    EXPECT_EQ(unknown->body, R"({"error":"Session not found"})");
    server->stop(); // while the lease set is alive
}

TEST_F(Streamable, UnlimitedSessions) {
    mcp::server_config config = loopback_config();
    // A max_sessions of 0 means no limit, not that no session is allowed.
    config.max_sessions = 0;
    start(config);
    for (int i = 0; i < 12; ++i) {
        open_session(false);
    }
}

// A missing session header is a bad request, while an id that names no live session is 404, so the
// two can be told apart by status alone.
TEST_F(Streamable, SessionChecksOnOtherPosts) {
    start();
    auto missing = post(request_body(1, "tools/list"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);
    EXPECT_EQ(missing->body, R"({"error":"Missing Mcp-Session-Id header"})");
    auto unknown = post(request_body(1, "tools/list"), {{"Mcp-Session-Id", "gone"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"error":"Session not found"})");
}

TEST_F(Streamable, BatchesAndTheirAnswerForms) {
    start(loopback_config(), [](mcp::server &s) {
        // The handler returns its params as they are, so the answers show which request each
        // belongs to. The session path passes on a result that is a plain number, which the
        // stateless dispatcher would refuse.
        s.register_method_handler("n", [](const json &params, const std::string &) { return params; });
    });
    const std::string session = open_session();
    const httplib::Headers json_only{{"Mcp-Session-Id", session}, {"Accept", "application/json"}};
    const httplib::Headers both{{"Mcp-Session-Id", session}, {"Accept", "application/json, text/event-stream"}};
    // The notification stands between the two requests to show that it leaves no gap: three
    // messages give two answers, in the order of the requests.
    const json two = json::array({request_body(1, "n", 1), notification_body("x"), request_body(2, "n", 2)});

    auto as_array = post(two, json_only);
    ASSERT_TRUE(as_array);
    EXPECT_EQ(as_array->status, 200);
    EXPECT_EQ(as_array->body, R"([{"jsonrpc":"2.0","id":1,"result":1},{"jsonrpc":"2.0","id":2,"result":2}])");

    auto as_events = post(two, both);
    ASSERT_TRUE(as_events);
    EXPECT_EQ(as_events->get_header_value("Content-Type"), "text/event-stream");
    EXPECT_EQ(as_events->get_header_value("Cache-Control"), "no-cache");
    // Each answer of the batch is an event of its own. These events have no id line, unlike those
    // of a GET stream, so they cannot be named in a Last-Event-ID.
    EXPECT_EQ(as_events->body, "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1}\r\n\r\n"
                               "event: message\r\ndata: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":2}\r\n\r\n");

    // Accepting event streams changes the form for batches only: the answer to a single request
    // stays plain JSON under the same headers.
    auto single = post(request_body(3, "n", 3), both);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(single->body, R"({"jsonrpc":"2.0","id":3,"result":3})");

    // A batch of notifications alone has nothing to answer, so it gets 202 with an empty body and
    // not an empty array.
    for (const json &quiet : {json::array({notification_body("a"), notification_body("b")})}) {
        auto accepted = post(quiet, json_only);
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->status, 202);
        EXPECT_EQ(accepted->body, "");
    }
}

// Requests the protocol does not allow are told what is wrong with them: initialize in a batch, a protocol version
// the server does not know, a batch in a session of a version without batches.
TEST_F(Streamable, RefusedRequestsNameTheirFault) {
    start();
    // Opens a session of a given version and completes its handshake. It returns a value and so
    // cannot use ASSERT; if initialize fails, it reports that and goes on with an empty id.
    const auto session_of = [&](const std::string &version) {
        auto answer = post(initialize_body(1, version));
        EXPECT_TRUE(answer && answer->status == 200);
        const std::string id = answer ? answer->get_header_value("Mcp-Session-Id") : std::string();
        post(notification_body("notifications/initialized"), {{"Mcp-Session-Id", id}});
        return id;
    };
    const std::string classic = session_of("2025-03-26");
    const std::string june = session_of("2025-06-18");
    const std::string newer = session_of("2025-11-25");
    const std::string batched_initialize = "initialize cannot be batched: send it as a request of its own";
    const auto unsupported = [](const char *version) {
        return json{{"supported", {"2026-07-28", "2025-03-26"}}, {"requested", version}};
    };
    // Each case gives the whole error. A null id belongs to a batch, where no single request can
    // be named, and a null data means that the error must have no data member at all.
    const struct {
        const char *name;
        json body;
        httplib::Headers headers;
        int status;
        json id;
        int code;
        std::string message;
        json data;
    } cases[] = {
        {"initialize first in a batch",
         json::array({initialize_body(1), request_body(2, "ping")}),
         {},
         400,
         nullptr,
         -32600,
         batched_initialize,
         nullptr},
        {"initialize later in a batch of a session",
         json::array({request_body(2, "ping"), initialize_body(3)}),
         {{"Mcp-Session-Id", classic}},
         400,
         nullptr,
         -32600,
         batched_initialize,
         nullptr},
        {"unknown version on a session's request",
         request_body(4, "tools/list"),
         {{"Mcp-Session-Id", classic}, {"MCP-Protocol-Version", "2099-01-01"}},
         400,
         4,
         -32022,
         "Unsupported protocol version",
         unsupported("2099-01-01")},
        {"unknown version on initialize",
         initialize_body(5),
         {{"MCP-Protocol-Version", "banana"}},
         400,
         5,
         -32022,
         "Unsupported protocol version",
         unsupported("banana")},
        {"batch in a 2025-06-18 session",
         json::array({request_body(6, "ping"), request_body(7, "ping")}),
         {{"Mcp-Session-Id", june}, {"MCP-Protocol-Version", "2025-06-18"}},
         400,
         nullptr,
         -32600,
         "Protocol version 2025-06-18 has no batches: send each message as a request of its own",
         nullptr},
        {"batch in a 2025-11-25 session",
         json::array({notification_body("notifications/initialized")}),
         {{"Mcp-Session-Id", newer}, {"MCP-Protocol-Version", "2025-11-25"}},
         400,
         nullptr,
         -32600,
         "Protocol version 2025-11-25 has no batches: send each message as a request of its own",
         nullptr},
    };
    // The expected text is put together in the order jsonrpc, id, error, and data is added last.
    // The bodies are compared as text, so that order matters.
    for (const auto &c : cases) {
        auto answer = post(c.body, c.headers);
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name;
        json expected = {{"jsonrpc", "2.0"}, {"id", c.id}, {"error", {{"code", c.code}, {"message", c.message}}}};
        if (!c.data.is_null()) {
            expected["error"]["data"] = c.data;
        }
        EXPECT_EQ(answer->body, expected.dump()) << c.name;
    }
    // A session of the first classic version takes batches.
    auto answered = post(json::array({request_body(8, "ping"), request_body(9, "ping")}),
                         {{"Mcp-Session-Id", classic}, {"Accept", "application/json"}});
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(answered->body, R"([{"jsonrpc":"2.0","id":8,"result":{}},{"jsonrpc":"2.0","id":9,"result":{}}])");
}

TEST_F(Streamable, GetAndDeleteRefuseTheStatelessVersion) {
    start();
    const std::string session = open_session();
    // The stateless version has neither streams nor sessions to delete, so both methods get 405
    // even though the session in the header is live.
    for (const char *method : {"GET", "DELETE"}) {
        // Building the request by hand lets one loop body send either method with the same
        // headers.
        httplib::Request request;
        request.method = method;
        request.path = "/mcp";
        request.headers = {{"Mcp-Session-Id", session}, {"MCP-Protocol-Version", "2026-07-28"}};
        httplib::Client c = client();
        auto answer = c.send(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 405) << method;
        EXPECT_EQ(answer->get_header_value("Allow"), "POST");
        EXPECT_FALSE(answer->has_header("Access-Control-Expose-Headers"));
    }
}

TEST_F(Streamable, GetRefusals) {
    start();
    // This session exists, but its handshake is left incomplete. It must be told apart from an
    // unknown one: 400 for the first, 404 for the second.
    const std::string uninitialized = open_session(false);
    const struct {
        httplib::Headers headers;
        int status;
        const char *body;
    } cases[] = {
        {{}, 400, R"({"error":"Missing Mcp-Session-Id header"})"},
        {{{"Mcp-Session-Id", "unknown"}}, 404, R"({"error":"Session not found"})"},
        {{{"Mcp-Session-Id", uninitialized}}, 400, R"({"error":"Session not initialized"})"},
    };
    for (const auto &c : cases) {
        auto answer = client().Get("/mcp", c.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
        // No request here names a version, and the answers fall back to announcing 2025-03-26,
        // errors included.
        EXPECT_EQ(answer->get_header_value("MCP-Protocol-Version"), "2025-03-26");
    }
}

TEST_F(Streamable, StreamDeliversQueuedThenLiveNotifications) {
    start();
    const std::string session = open_session();
    // No stream is open yet, so these notifications wait in the session's queue and are delivered
    // when one attaches.
    for (int i = 0; i < 3; ++i) {
        server->send_notification_json(session, resource_update("opcua://monitoring", i));
    }
    EXPECT_FALSE(server->has_attached_stream(session));
    auto stream = open_stream(session);
    // Waits for the ids and not for a fixed time, since the stream may deliver the events in
    // several pieces.
    ASSERT_TRUE(stream->wait_for([&](const std::string &t) { return event_ids(t, session).size() == 3; }));
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->header("Content-Type"), "text/event-stream");
    EXPECT_TRUE(server->has_attached_stream(session));
    // Ids count from 1 within a session and follow the order in which the notifications were sent.
    EXPECT_EQ(event_ids(stream->text(), session), (std::vector<int>{1, 2, 3}));
    EXPECT_NE(stream->text().find("id: " + session +
                                  ":1\r\nevent: message\r\ndata: "
                                  R"({"jsonrpc":"2.0","method":"notifications/resources/updated",)"
                                  R"("params":{"uri":"opcua://monitoring","n":0}})"
                                  "\r\n\r\n"),
              std::string::npos);

    // Goes through the overload for request objects. The text that arrives has no id member, as
    // befits a notification.
    mcp::json_rpc_request live;
    live.method = "notifications/message";
    live.params = json{{"level", "info"}};
    server->send_notification(session, live);
    ASSERT_TRUE(stream->wait_for([&](const std::string &t) { return event_ids(t, session).size() == 4; }));
    EXPECT_NE(
        stream->text().find(R"(data: {"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info"}})"),
        std::string::npos);
    // A line that starts with a colon is a comment in an event stream. The heartbeat therefore
    // reaches the client without being an event and uses no event id.
    ASSERT_TRUE(stream->wait_for_text(": heartbeat\r\n\r\n", 10s));
    stream->stop();
    // The server does not learn of the closed connection at the moment the reader stops, so the
    // state is polled.
    EXPECT_TRUE(eventually([&] { return !server->has_attached_stream(session); }));
}

TEST_F(Streamable, LastEventIdReplay) {
    start();
    const std::string session = open_session();
    // Events 1 to 4 are withdrawn, so the queue holds events 5 to 9.
    for (int i = 1; i <= 9; ++i) {
        server->send_notification_json(session, resource_update(i <= 4 ? "drop" : "keep", i));
    }
    // Withdrawing events does not renumber the rest: the ids 5 to 9 stay as they were assigned.
    server->discard_queued_messages(session, "drop");
    // Resuming after 7 gives 8 and 9. Resuming after 3 starts at 5, since 4 is withdrawn, and
    // after 9 nothing is left. Delivery does not empty the queue, so every case can start from the
    // same five events.
    const struct {
        std::string last_event_id;
        std::vector<int> delivered;
    } cases[] = {
        {"", {5, 6, 7, 8, 9}}, {session + ":7", {8, 9}}, {session + ":3", {5, 6, 7, 8, 9}}, {session + ":9", {}}};
    for (const auto &c : cases) {
        httplib::Headers extra;
        if (!c.last_event_id.empty()) {
            extra.emplace("Last-Event-ID", c.last_event_id);
        }
        auto stream = open_stream(session, extra);
        if (c.delivered.empty()) {
            // When no event is due there is no id to wait for. A heartbeat shows that the stream
            // is running, and by then a wrongly replayed event would be in the text.
            ASSERT_TRUE(stream->wait_for_text(": heartbeat", 10s));
        } else {
            ASSERT_TRUE(stream->wait_for(
                [&](const std::string &t) { return event_ids(t, session).size() >= c.delivered.size(); }));
        }
        EXPECT_EQ(event_ids(stream->text(), session), c.delivered) << c.last_event_id;
    }
    // The last id given out is 9, so 10 names an event that does not exist yet. The others have a
    // foreign session, no digits, trailing characters, a minus sign, or a number too large for an
    // integer; all are refused and none is read as 0 or cut short.
    for (const std::string &bad : {session + ":10", std::string("other:1"), session + ":x", session + ":5x",
                                   session + ":", session + ":-1", session + ":99999999999999999999999"}) {
        auto answer = client().Get("/mcp", {{"Mcp-Session-Id", session}, {"Last-Event-ID", bad}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400) << bad;
        EXPECT_EQ(answer->body, "") << bad;
    }
}

TEST_F(Streamable, ANewerStreamSupersedesTheOlder) {
    start();
    const std::string session = open_session();
    auto first = open_stream(session);
    ASSERT_EQ(first->status(), 200);
    auto second = open_stream(session);
    ASSERT_EQ(second->status(), 200);
    // A session has one stream at a time, so the older one is ended by the server.
    EXPECT_TRUE(first->wait_finished());
    // The end of the first stream must not detach the second, which has taken its place.
    EXPECT_TRUE(server->has_attached_stream(session));
    server->send_notification_json(session, resource_update("u"));
    // The notification reaches the newer stream under id 1, so nothing was lost or counted in the
    // change.
    EXPECT_TRUE(second->wait_for_text("id: " + session + ":1\r\n"));
}

TEST_F(Streamable, DeleteEndsTheSession) {
    start();
    const std::string session = open_session();
    std::vector<std::string> closed;
    std::mutex closed_mutex;
    server->register_session_closed_handler("count", [&](const std::string &id) {
        std::lock_guard<std::mutex> lock(closed_mutex);
        closed.push_back(id);
    });
    auto stream = open_stream(session);
    ASSERT_EQ(stream->status(), 200);

    // DELETE follows the same rules as the other methods: 400 without a session header and 404 for
    // an unknown id.
    auto no_id = client().Delete("/mcp");
    ASSERT_TRUE(no_id);
    EXPECT_EQ(no_id->status, 400);
    auto unknown = client().Delete("/mcp", {{"Mcp-Session-Id", "unknown"}});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    auto deleted = client().Delete("/mcp", {{"Mcp-Session-Id", session}});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200);
    // Deleting the session also ends the stream that was open on it.
    EXPECT_TRUE(stream->wait_finished());
    // Closes the session again after DELETE has done so. The list at the end must still hold the
    // id once, so the handler may not run for a session already gone.
    server->close_session(session);

    auto after = post(request_body(1, "ping"), {{"Mcp-Session-Id", session}});
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 404);
    std::lock_guard<std::mutex> lock(closed_mutex);
    EXPECT_EQ(closed, std::vector<std::string>{session});
}

TEST_F(Streamable, NotificationsForUnknownSessionsAreDropped) {
    start();
    // Sending to an unknown session neither throws nor creates a record for it, as the next line
    // checks.
    server->send_notification_json("unknown", resource_update("u"));
    EXPECT_THROW(server->require_stateful_session("unknown"), std::runtime_error);
    const std::string session = open_session();
    // A resource update without params cannot be tagged: nothing is queued and no id is used up.
    mcp::json_rpc_request empty;
    empty.method = "notifications/resources/updated";
    empty.params = json::object();
    // The update has params but no uri, which is needed as the tag for discarding, and its absence
    // throws out_of_range. The array in the next call fails with type_error because it has no
    // members to look up.
    EXPECT_THROW(server->send_notification(session, empty), json::out_of_range);
    EXPECT_THROW(server->send_notification_json(session, json::array()), json::type_error);
    server->send_notification_json(session, resource_update("u"));
    auto stream = open_stream(session);
    // The first valid notification gets id 1, so the two failed calls changed neither the queue
    // nor the counter.
    ASSERT_TRUE(stream->wait_for_text("id: " + session + ":1\r\n"));
}

TEST_F(Streamable, DiscardMatchesTheUriTag) {
    start();
    const std::string session = open_session();
    // The three notifications get the ids 1, 2 and 3. Discarding by the uri removes 1 and 3 and
    // leaves 2, which is of another kind and has no uri.
    server->send_notification_json(session, resource_update("opcua://monitoring"));
    server->send_notification_json(session, notification_body("notifications/other"));
    server->send_notification_json(session, resource_update("opcua://monitoring"));
    server->discard_queued_messages(session, "opcua://monitoring");
    // Discarding for an unknown session does nothing and does not throw.
    server->discard_queued_messages("unknown", "");
    auto stream = open_stream(session);
    ASSERT_TRUE(stream->wait_for_text(": heartbeat", 10s));
    EXPECT_EQ(event_ids(stream->text(), session), std::vector<int>{2});
    stream->stop();
    // Delivery left event 2 in the queue, so it takes this second discard for the next stream to
    // come up empty.
    server->discard_queued_messages(session, "");
    auto empty = open_stream(session);
    ASSERT_TRUE(empty->wait_for_text(": heartbeat", 10s));
    EXPECT_TRUE(event_ids(empty->text(), session).empty());
}

TEST_F(Streamable, ReplayQueueKeepsTheNewest4096) {
    start();
    const std::string session = open_session();
    // One more than the queue holds, so exactly the oldest event is dropped: 4096 remain, with ids
    // 2 to 4097.
    for (int i = 0; i < 4097; ++i) {
        server->send_notification_json(session, notification_body("n"));
    }
    auto stream = open_stream(session);
    // Waiting for the last id means that all the events before it are in the text when they are
    // counted.
    ASSERT_TRUE(stream->wait_for_text("id: " + session + ":4097\r\n"));
    const auto ids = event_ids(stream->text(), session);
    EXPECT_EQ(ids.size(), 4096u);
    EXPECT_EQ(ids.front(), 2);
    EXPECT_EQ(ids.back(), 4097);
}

// A stream that resumes past events the replay bounds dropped gets an events_lost notification, without an event
// id, before the first replayed event; a stream that lost nothing, or that does not resume, gets none.
TEST_F(Streamable, ResumingPastDroppedEventsNamesTheLostOnes) {
    start();
    const std::string session = open_session();
    // 4100 events against a bound of 4096 lose the four oldest, ids 1 to 4.
    for (int i = 0; i < 4100; ++i) {
        server->send_notification_json(session, notification_body("n"));
    }
    // The queue holds events 5 to 4100.
    const auto notice = [&](int first, int last) {
        return "event: message\r\ndata: " +
               json{{"jsonrpc", "2.0"},
                    {"method", "notifications/zo/events_lost"},
                    {"params",
                     {{"firstLost", session + ":" + std::to_string(first)},
                      {"lastLost", session + ":" + std::to_string(last)},
                      {"count", last - first + 1}}}}
                   .dump() +
               "\r\n\r\n";
    };
    // Resuming after 0 is allowed and means that nothing was seen yet, so 1 to 4 count as lost.
    // After 4 the next event is 5, which is still there, so there is nothing to report.
    const struct {
        std::string last_event_id;
        std::string expected_notice; // empty: none
        int first_event;
    } cases[] = {
        {session + ":0", notice(1, 4), 5},
        {session + ":2", notice(3, 4), 5},
        {session + ":4", "", 5},
        {session + ":4000", "", 4001},
        {"", "", 5},
    };
    for (const auto &c : cases) {
        httplib::Headers extra;
        if (!c.last_event_id.empty()) {
            extra.emplace("Last-Event-ID", c.last_event_id);
        }
        auto stream = open_stream(session, extra);
        ASSERT_TRUE(stream->wait_for_text("id: " + session + ":4100\r\n")) << c.last_event_id;
        const std::string text = stream->text();
        const auto ids = event_ids(text, session);
        ASSERT_FALSE(ids.empty()) << c.last_event_id;
        EXPECT_EQ(ids.front(), c.first_event) << c.last_event_id;
        EXPECT_EQ(ids.back(), 4100) << c.last_event_id;
        if (c.expected_notice.empty()) {
            EXPECT_EQ(text.find("events_lost"), std::string::npos) << c.last_event_id;
        } else {
            // Position 0 means the notice is the very first thing on the stream, ahead of the
            // replayed events.
            EXPECT_EQ(text.find(c.expected_notice), 0u) << c.last_event_id << ": " << text.substr(0, 300);
        }
        stream->stop();
    }
}

TEST_F(Streamable, ReplayQueuesShareOneByteBudget) {
    start();
    std::vector<std::string> sessions{open_session(), open_session(), open_session()};
    // Messages of exactly 1 MiB: the three queues together may hold eight of them.
    json message = notification_body("n");
    message["params"] = json{{"pad", ""}};
    // The message is measured with an empty pad, and the pad then fills it up to 1048576 bytes.
    // The letter x needs no escaping in JSON, so each one adds exactly one byte.
    const std::size_t overhead = message.dump().size();
    message["params"]["pad"] = std::string(1048576 - overhead, 'x');
    ASSERT_EQ(message.dump().size(), 1048576u);
    // After the loop the first two queues hold 4 MiB each, together the whole budget of 8 MiB, and
    // neither has lost anything.
    for (int i = 0; i < 4; ++i) {
        server->send_notification_json(sessions[0], message);
        server->send_notification_json(sessions[1], message);
    }
    // The ninth message goes over the budget; of the two largest queues the one whose id sorts first pays.
    server->send_notification_json(sessions[2], message);
    // The ids are random, so which of the two queues pays has to be worked out here. Both
    // references point into the vector, which outlives them.
    const std::string &payer = std::min(sessions[0], sessions[1]);
    const std::string &keeper = std::max(sessions[0], sessions[1]);
    const auto first_event = [&](const std::string &session) {
        auto stream = open_stream(session);
        // The searched text begins with the line end after an id, so once it is found the first id
        // has arrived in full. A result of -1 stands for a stream without ids and matches no
        // expectation below.
        EXPECT_TRUE(stream->wait_for_text("\r\nevent: message"));
        const auto ids = event_ids(stream->text(), session);
        return ids.empty() ? -1 : ids.front();
    };
    // The payer lost its event 1 and starts at 2. The queue that received the ninth message is
    // smaller and keeps it, and so does the other large queue.
    EXPECT_EQ(first_event(payer), 2);
    EXPECT_EQ(first_event(keeper), 1);
    EXPECT_EQ(first_event(sessions[2]), 1);
}

TEST_F(Streamable, InactiveSessionsAreClosed) {
    mcp::server_config config = loopback_config();
    // After one second without activity a session may be closed. The test calls
    // close_inactive_sessions itself, so it controls when that is judged.
    config.session_timeout = 1;
    start(config);
    const std::string idle = open_session();
    const std::string busy = open_session();
    const std::string streaming = open_session();
    auto stream = open_stream(streaming);
    // The first heartbeat comes two seconds after the stream attached: a frame the stream wrote keeps its session
    // from closing for inactivity, though its client sent no request.
    ASSERT_TRUE(stream->wait_for_text(": heartbeat", 10s));
    // The wait for the heartbeat has taken all three sessions past the limit. This ping renews
    // busy right before the check, so idle is the one left without any activity.
    auto touch = post(request_body(1, "ping"), {{"Mcp-Session-Id", busy}});
    ASSERT_TRUE(touch && touch->status == 200);
    server->close_inactive_sessions();
    EXPECT_FALSE(server->is_session_initialized(idle));
    EXPECT_TRUE(server->is_session_initialized(busy));
    EXPECT_TRUE(server->is_session_initialized(streaming));
    // Once its stream has ended, the session is idle like any other.
    stream.reset();
    // The pause must start after the server has noticed the end of the stream. Until then a
    // further heartbeat could renew the session.
    ASSERT_TRUE(eventually([&] { return !server->has_attached_stream(streaming); }));
    std::this_thread::sleep_for(1100ms);
    server->close_inactive_sessions();
    EXPECT_FALSE(server->is_session_initialized(streaming));
}

TEST_F(Streamable, NoInactivityClosingWithTimeoutZero) {
    mcp::server_config config = loopback_config();
    // A timeout of 0 turns the closing off. Read as a limit of zero seconds it would close this
    // session, which has been idle for 1.1 seconds.
    config.session_timeout = 0;
    start(config);
    const std::string session = open_session();
    std::this_thread::sleep_for(1100ms);
    server->close_inactive_sessions();
    EXPECT_TRUE(server->is_session_initialized(session));
}

TEST_F(Streamable, ClosedHandlersRunOncePerSession) {
    start();
    const std::string session = open_session();
    std::atomic<int> counted{0};
    // A handler that throws does not keep the close from completing or the counting handler from
    // running; its exception ends up in the log together with the session id.
    server->register_session_closed_handler("a-throws", [](const std::string &) { throw std::runtime_error("bad"); });
    server->register_session_closed_handler("b-count", [&](const std::string &) { counted += 100; });
    // Registering under a name already in use replaces the handler. The final count of 1 proves
    // it: with both in place it would be 101.
    server->register_session_closed_handler("b-count", [&](const std::string &) { ++counted; }); // replaces
    // An entry without a function is accepted, and closing the session copes with it.
    server->register_session_closed_handler("c-empty", nullptr);
    begin_log_capture();
    server->close_session(session);
    // The second close finds no live session, so the count stays at 1.
    server->close_session(session);
    const std::string log = end_log_capture();
    EXPECT_EQ(counted.load(), 1);
    EXPECT_NE(log.find("Exception in session cleanup handler for " + session + ": bad"), std::string::npos) << log;

    // A stale flag under an id that is not live goes away without any handler.
    server->set_session_initialized("ghost", true);
    EXPECT_TRUE(server->is_session_initialized("ghost"));
    server->close_session("ghost");
    EXPECT_FALSE(server->is_session_initialized("ghost"));
    EXPECT_EQ(counted.load(), 1);

    begin_log_capture();
    server->set_session_initialized("", true);
    EXPECT_NE(end_log_capture().find("Cannot set initialization state for empty session_id"), std::string::npos);
    EXPECT_FALSE(server->is_session_initialized(""));
    // After the closes and the refused call no id may be left in the list of initialized sessions.
    EXPECT_TRUE(server->initialized_session_ids().empty());
}

} // namespace
