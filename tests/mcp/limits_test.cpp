// Input and connection limits under hostile peers: deeply nested JSON, chunked bodies past the payload limit,
// senders that trickle their headers, and hundreds of clients holding event streams open.
#include "raw_connection.hpp"
#include "test_support.hpp"

#include <fcntl.h>

#include <atomic>
#include <iostream>
#include <sstream>

namespace {

using namespace mcp_test;
using steady = std::chrono::steady_clock;

constexpr std::size_t hostile_depth = 100000;

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class Limits : public http_fixture {};

TEST(JsonLimits, ParseMessageBoundsNesting) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {nested(mcp::max_json_depth), true},
        {nested(mcp::max_json_depth + 1), false},
        {"{\"a\":" + nested(mcp::max_json_depth - 1) + "}", true},
        {"{\"a\":" + nested(mcp::max_json_depth) + "}", false},
        // Brackets inside strings, escaped quotes included, do not count.
        {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
        {"[1,", false},
    };
    for (const auto &c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(mcp::parse_message(c.text)) << c.text.substr(0, 40);
        } else {
            EXPECT_THROW(mcp::parse_message(c.text), mcp::json::parse_error) << c.text.substr(0, 40);
        }
    }
}

TEST_F(Limits, DeeplyNestedBodiesAreParseErrorsOnEveryPath) {
    start(loopback_config(), [](mcp::server &s) {
        s.register_tool(mcp::tool_builder("echo").build(), [](const json &arguments, const std::string &) {
            return json{{"content", json::array({json{{"type", "text"}, {"text", arguments.dump()}}})}};
        });
    });
    const std::string session = open_session();
    const std::string deep = nested(hostile_depth);
    const std::string meta = R"({"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                             R"("io.modelcontextprotocol/clientCapabilities":{}})";
    const struct {
        const char *name;
        std::string path;
        std::string body;
        httplib::Headers headers;
    } cases[] = {
        {"initialize params",
         "/mcp",
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","x":)" + deep + "}}",
         {}},
        {"id", "/mcp", R"({"jsonrpc":"2.0","method":"ping","id":)" + deep + "}", {{"Mcp-Session-Id", session}}},
        {"tool arguments",
         "/mcp",
         R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"a":)" + deep + "}}}",
         {{"Mcp-Session-Id", session}}},
        {"notification params",
         "/mcp",
         R"({"jsonrpc":"2.0","method":"notifications/x","params":)" + deep + "}",
         {{"Mcp-Session-Id", session}}},
        {"stateless path",
         "/mcp",
         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","_meta":)" + meta +
             R"(,"arguments":)" + deep + "}}",
         {{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}, {"Mcp-Name", "echo"}}},
    };
    for (const auto &c : cases) {
        auto answer = post(c.path, c.body, c.headers);
        ASSERT_TRUE(answer) << c.name; // the server is still there
        EXPECT_EQ(answer->status, 400) << c.name;
        EXPECT_EQ(json::parse(answer->body).at("error").at("code"), -32700) << c.name;
    }
    // A nested text inside a string argument is parsed with the same bound.
    const json call = request_body(4, "tools/call", json{{"name", "echo"}, {"arguments", deep}});
    auto answer = post(call, {{"Mcp-Session-Id", session}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(answer->body).at("error").at("code"), -32602);
    // The legacy message endpoint.
    stream_reader stream(server->port(), "/sse", {});
    ASSERT_TRUE(stream.wait_for_text("session_id="));
    const std::string text = stream.text();
    const std::string legacy = text.substr(text.find("session_id=") + 11, 36);
    auto legacy_answer =
        post("/message?session_id=" + legacy, R"({"jsonrpc":"2.0","id":5,"method":"ping","params":)" + deep + "}");
    ASSERT_TRUE(legacy_answer);
    EXPECT_EQ(legacy_answer->status, 400);
    auto ping = post(request_body(6, "ping"), {{"Mcp-Session-Id", session}});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
}

TEST(StdioLimits, DeeplyNestedLineIsAParseError) {
    mcp::server server(loopback_config());
    std::istringstream in(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + nested(hostile_depth) + "}\n" +
                          R"({"jsonrpc":"2.0","id":2,"method":"ping"})" + "\n");
    std::ostringstream out;
    std::ostringstream err;
    auto *old_in = std::cin.rdbuf(in.rdbuf());
    auto *old_out = std::cout.rdbuf(out.rdbuf());
    auto *old_err = std::cerr.rdbuf(err.rdbuf());
    server.run_stdio();
    std::cin.rdbuf(old_in);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    std::istringstream lines(out.str());
    std::string first;
    std::string second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(json::parse(first).at("error").at("code"), -32700);
    EXPECT_EQ(second, R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST_F(Limits, ChunkedBodyStopsAtThePayloadLimit) {
    start();
    const std::size_t offered = 100u << 20;
    const std::string chunk(65536, ' ');
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    const std::string framed = size_line + chunk + "\r\n";
    for (const std::string path : {"/mcp", "/message?session_id=x"}) {
        raw_connection connection(server->port());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.send_all("POST " + path +
                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                        "Transfer-Encoding: chunked\r\n\r\n"));
        std::size_t sent = 0;
        const auto until = steady::now() + 20s;
        while (sent < offered && steady::now() < until && !connection.readable(0) && connection.send_all(framed)) {
            sent += chunk.size();
        }
        const std::string answer = connection.read_rest(2000);
        EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << path << ": " << answer.substr(0, 80);
        // What the kernel buffers on both sides stays far below what was offered.
        EXPECT_LT(sent, 16u << 20) << path;
    }
    // The same limit holds with a length given up front.
    auto too_long = post("/mcp", std::string((1u << 20) + 1, ' '));
    ASSERT_TRUE(too_long);
    EXPECT_EQ(too_long->status, 413);
}

TEST_F(Limits, SlowHeadersNeitherLockOutClientsNorStayOpen) {
    start();
    constexpr int slow_count = 48;
    std::vector<std::unique_ptr<raw_connection>> slow;
    for (int i = 0; i < slow_count; ++i) {
        slow.push_back(std::make_unique<raw_connection>(server->port()));
        ASSERT_TRUE(slow.back()->connected());
    }
    std::atomic<bool> trickling{true};
    std::atomic<int> closed{0};
    const auto started = steady::now();
    std::thread trickle([&] {
        const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        std::vector<bool> done(slow.size(), false);
        for (std::size_t byte = 0; trickling.load() && steady::now() - started < 20s; ++byte) {
            for (std::size_t i = 0; i < slow.size(); ++i) {
                if (!done[i] && !slow[i]->send_all(std::string(1, byte < head.size() ? head[byte] : 'x'))) {
                    done[i] = true;
                    ++closed;
                }
            }
            std::this_thread::sleep_for(250ms);
        }
    });
    // Ordinary clients are served at once, beside the trickling ones.
    for (int i = 0; i < 4; ++i) {
        const auto before = steady::now();
        const std::string session = open_session();
        EXPECT_FALSE(session.empty());
        EXPECT_LT(steady::now() - before, 2s);
    }
    // Each trickling request is cut off once its read time is up.
    for (auto &connection : slow) {
        connection->read_rest(15000);
        EXPECT_TRUE(connection->closed_by_peer());
    }
    EXPECT_LT(steady::now() - started, 15s);
    trickling = false;
    trickle.join();
}

// Answers on one keep-alive connection stay whole and in order whatever their size: pipelined answers together
// far larger than the socket buffers (read late, so each is sent in parts), an interim 100 Continue before its
// body is sent, an answer without a body, and the head alone for HEAD. Answers are never compressed, though the
// client would accept it.
TEST_F(Limits, AnswersOnOneConnectionStayWholeAndInOrder) {
    start(loopback_config(), [](mcp::server &s) {
        s.register_tool(mcp::tool_builder("echo").build(), [](const json &arguments, const std::string &) {
            return json{{"content", json::array({json{{"type", "text"}, {"text", arguments.at("text")}}})}};
        });
    });
    const std::string session = open_session();
    const auto post_head = [&](std::size_t length, const std::string &extra) {
        return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: application/json, "
               "text/event-stream\r\nAccept-Encoding: gzip, deflate, br\r\nMcp-Session-Id: " +
               session + "\r\nContent-Length: " + std::to_string(length) + "\r\n" + extra + "\r\n";
    };
    const std::string ping = request_body(2, "ping").dump();
    const std::string note = notification_body("notifications/initialized").dump();

    raw_connection connection(server->port(), 16384);
    ASSERT_TRUE(connection.connected());
    std::string pending;

    const std::string letters = "abcdefgh";
    std::atomic<bool> all_sent{true};
    std::thread sender([&] {
        for (const char letter : letters) {
            const std::string echo =
                request_body(1, "tools/call",
                             {{"name", "echo"}, {"arguments", {{"text", std::string(900000, letter)}}}})
                    .dump();
            all_sent = all_sent && connection.send_all(post_head(echo.size(), "") + echo);
        }
    });
    std::this_thread::sleep_for(1500ms);
    for (const char letter : letters) {
        raw_answer large = read_answer(connection, pending, false);
        ASSERT_EQ(large.head.rfind("HTTP/1.1 200", 0), 0u) << letter << ": " << large.head;
        EXPECT_EQ(large.head.find("Content-Encoding"), std::string::npos) << large.head;
        const json echoed = json::parse(large.body, nullptr, false);
        ASSERT_TRUE(echoed.is_object()) << letter << ": " << large.body.size();
        EXPECT_EQ(echoed["result"]["content"][0]["text"], std::string(900000, letter));
    }
    sender.join();
    EXPECT_TRUE(all_sent);

    ASSERT_TRUE(connection.send_all(post_head(ping.size(), "Expect: 100-continue\r\n")));
    raw_answer interim = read_answer(connection, pending, false);
    EXPECT_EQ(interim.head.rfind("HTTP/1.1 100", 0), 0u) << interim.head;
    ASSERT_TRUE(connection.send_all(ping));
    raw_answer pong = read_answer(connection, pending, false);
    EXPECT_EQ(pong.head.rfind("HTTP/1.1 200", 0), 0u) << pong.head;
    EXPECT_EQ(json::parse(pong.body, nullptr, false)["id"], 2) << pong.body;

    ASSERT_TRUE(connection.send_all(post_head(note.size(), "") + note));
    raw_answer accepted = read_answer(connection, pending, false);
    EXPECT_EQ(accepted.head.rfind("HTTP/1.1 202", 0), 0u) << accepted.head;

    ASSERT_TRUE(connection.send_all("HEAD /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    raw_answer head_only = read_answer(connection, pending, true);
    EXPECT_EQ(head_only.head.rfind("HTTP/1.1 400", 0), 0u) << head_only.head;
    EXPECT_NE(head_only.head.find("Content-Length: "), std::string::npos) << head_only.head;

    ASSERT_TRUE(connection.send_all(post_head(ping.size(), "") + ping));
    raw_answer last = read_answer(connection, pending, false);
    EXPECT_EQ(json::parse(last.body, nullptr, false)["id"], 2) << last.head << last.body;
    EXPECT_TRUE(pending.empty()) << pending;
}

TEST_F(Limits, HundredsOfOpenStreamsLeaveRequestsServed) {
    mcp::server_config config = loopback_config();
    config.max_sessions = 0;
    start(config);
    constexpr int clients = 300;
    std::vector<std::string> sessions;
    std::vector<std::unique_ptr<stream_reader>> streams;
    for (int i = 0; i < clients; ++i) {
        sessions.push_back(open_session());
        ASSERT_FALSE(sessions.back().empty()) << i;
        streams.push_back(std::make_unique<stream_reader>(server->port(), "/mcp",
                                                          httplib::Headers{{"Mcp-Session-Id", sessions.back()}}));
    }
    for (int i = 0; i < clients; ++i) {
        ASSERT_TRUE(eventually([&] { return server->has_attached_stream(sessions[i]); }, 5s)) << i;
    }
    for (int i = 0; i < clients; ++i) {
        auto answer = post(request_body(i, "ping"), {{"Mcp-Session-Id", sessions[i]}});
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200) << i;
    }
    for (auto &stream : streams) {
        stream->stop();
    }
}

// Far more slow clients than connection threads, half silent and half trickling their heads, neither hold the
// threads nor delay a client that sends whole requests: each of its requests is answered well before the
// keep-alive and read time-outs (5 s and 10 s) after which the slow ones would give up a thread.
TEST_F(Limits, SlowClientsBeyondTheThreadBoundDelayNoWholeRequest) {
    mcp::server_config config = loopback_config();
    config.max_connections = 16;
    start(config);
    constexpr int slow_count = 300;
    std::vector<std::unique_ptr<raw_connection>> slow;
    for (int i = 0; i < slow_count; ++i) {
        slow.push_back(std::make_unique<raw_connection>(server->port()));
        ASSERT_TRUE(slow.back()->connected());
        if (i % 2 == 1) {
            ASSERT_TRUE(slow.back()->send_all("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
        }
    }
    std::this_thread::sleep_for(200ms); // the slow ones are all accepted before the whole requests come
    httplib::Client whole("127.0.0.1", server->port());
    whole.set_connection_timeout(3, 0);
    whole.set_read_timeout(3, 0);
    whole.set_keep_alive(false);
    int answered = 0;
    constexpr int requests = 5;
    for (int i = 0; i < requests; ++i) {
        auto answer = whole.Post("/mcp", initialize_body(i).dump(), "application/json");
        answered += answer && answer->status == 200 ? 1 : 0;
    }
    EXPECT_EQ(answered, requests);
}

// After an answer a connection's thread waits a moment for the client's next request, then gives the thread
// back: with one connection thread, a client idling on its kept connection delays another client only by that
// moment, and a next head that comes in parts, slower than the moment, is still answered.
TEST_F(Limits, KeptConnectionsGiveTheirThreadBack) {
    mcp::server_config config = loopback_config();
    config.max_connections = 1;
    start(config);
    const std::string session = open_session();
    const std::string ping = request_body(2, "ping").dump();
    const std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                             "Accept: application/json, text/event-stream\r\nMcp-Session-Id: " +
                             session + "\r\nContent-Length: " + std::to_string(ping.size()) + "\r\n\r\n";
    raw_connection idle(server->port());
    ASSERT_TRUE(idle.connected());
    std::string pending;
    ASSERT_TRUE(idle.send_all(head + ping));
    EXPECT_EQ(read_answer(idle, pending, false).head.rfind("HTTP/1.1 200", 0), 0u);

    // The idle connection stays open (its keep-alive time-out is 5 s) while another client is served.
    const auto before = steady::now();
    auto other = post(request_body(3, "ping"), {{"Mcp-Session-Id", session}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_LT(steady::now() - before, 2s);

    const std::size_t half = head.size() / 2;
    ASSERT_TRUE(idle.send_all(head.substr(0, half)));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(idle.send_all(head.substr(half) + ping));
    const raw_answer answer = read_answer(idle, pending, false);
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 200", 0), 0u) << answer.head;
    EXPECT_EQ(json::parse(answer.body, nullptr, false)["id"], 2) << answer.body;

    // A busy connection, its next request always within the linger, gives its thread up while another waits.
    std::atomic<bool> pinging{true};
    std::atomic<int> busy_answers{0};
    std::thread busy([&] {
        std::string busy_pending;
        const auto give_up = steady::now() + 5s; // without giving way the waiting one would be served only then
        while (pinging.load() && steady::now() < give_up && idle.send_all(head + ping)) {
            if (read_answer(idle, busy_pending, false, 10000).head.rfind("HTTP/1.1 200", 0) != 0) {
                break;
            }
            ++busy_answers;
            std::this_thread::sleep_for(20ms);
        }
    });
    ASSERT_TRUE(eventually([&] { return busy_answers.load() >= 3; }));
    const auto waiting_since = steady::now();
    auto waiting = post(request_body(4, "ping"), {{"Mcp-Session-Id", session}});
    const auto waited = steady::now() - waiting_since;
    const int answers_meanwhile = busy_answers.load();
    std::this_thread::sleep_for(200ms);
    pinging = false;
    busy.join();
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->status, 200);
    EXPECT_LT(waited, 2s);
    EXPECT_GT(busy_answers.load(), answers_meanwhile); // and the busy connection is served on
}

// With standard error a pipe that nobody reads, requests are still answered: the log drops lines instead of
// waiting, and once the pipe is read again a line says how many were dropped.
TEST_F(Limits, UnreadStandardErrorNeverStopsServing) {
    start();
    const std::string session = open_session();
    auto &log = mcp::logger::instance();
    ASSERT_TRUE(log.flush());
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const int saved_stderr = ::dup(STDERR_FILENO);
    ASSERT_GE(saved_stderr, 0);
    // The smallest pipe, and lines enough to overflow it, the log's queue and the batch being written many times
    // over: with a 64 KiB pipe, 1,000 requests only just did, and on a loaded machine sometimes did not.
    ASSERT_GE(::fcntl(pipe_ends[1], F_SETPIPE_SZ, 4096), 0);
    ::dup2(pipe_ends[1], STDERR_FILENO);
    ::close(pipe_ends[1]);
    const std::uint64_t dropped_before = log.dropped_lines();

    constexpr int requests = 3000;
    int answered = 0;
    httplib::Client pinger("127.0.0.1", server->port());
    pinger.set_read_timeout(5, 0);
    for (int i = 0; i < requests; ++i) {
        auto answer =
            pinger.Post("/mcp", {{"Mcp-Session-Id", session}}, request_body(i, "ping").dump(), "application/json");
        if (!answer || answer->status != 200) {
            break;
        }
        ++answered;
    }

    // Standard error is read again: what was queued drains into the pipe, the count of dropped lines first.
    std::string text;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
    });
    const bool drained = log.flush(20s);
    log.info("standard error is read again");
    const bool flushed = log.flush(20s);
    ::dup2(saved_stderr, STDERR_FILENO);
    ::close(saved_stderr);
    reader.join();
    ::close(pipe_ends[0]);

    EXPECT_EQ(answered, requests);
    EXPECT_TRUE(drained && flushed);
    EXPECT_GT(log.dropped_lines(), dropped_before);
    const auto note = text.find(" log lines dropped: standard error was not read in time\n");
    const auto last = text.find("standard error is read again");
    EXPECT_NE(note, std::string::npos);
    EXPECT_NE(last, std::string::npos);
    EXPECT_LT(note, last);
}

TEST_F(Limits, LoopbackListenerRefusesForeignHostNames) {
    start();
    const struct {
        const char *host;
        int status;
    } cases[] = {
        {"127.0.0.1", 204},
        {"127.0.0.1:8080", 204},
        {"127.5.6.7:1", 204},
        {"localhost", 204},
        {"LOCALHOST:99", 204},
        {"[::1]", 204},
        {"[::1]:8080", 204},
        {"evil.example", 403},
        {"evil.example:80", 403},
        {"localhost.evil", 403},
        {"10.0.0.1", 403},
        {"[::2]:80", 403},
        {"::1", 403},
        {"127.0.0.1.evil", 403},
    };
    for (const auto &c : cases) {
        auto answer = client().Options("/mcp", {{"Host", c.host}});
        ASSERT_TRUE(answer) << c.host;
        EXPECT_EQ(answer->status, c.status) << c.host;
    }
}

} // namespace
