// Helpers of the MCP tests: eventually(), loopback servers and request bodies.
#pragma once

#include "mcp/server.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace mcp_test {

using mcp::json;
using namespace std::chrono_literals;

// Runs the predicate on the calling thread, about every 5 ms. The clock is looked at only after a
// false answer, so the predicate runs at least once even with a limit of zero, and a true answer
// counts even if it comes late.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 20s) {
    // A steady clock keeps the limit right when the system time is changed during a test.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Captures standard error around log lines. The logger writes from a thread of its own: lines queued before the
// capture are written out first, and lines queued during it before it ends.
inline void begin_log_capture() {
    mcp::logger::instance().flush();
    testing::internal::CaptureStderr();
}

// Must follow begin_log_capture(): GetCapturedStderr() ends the capture begun there and hands back
// its text. Googletest allows one capture of standard error at a time, so the two calls have to be
// paired.
inline std::string end_log_capture() {
    mcp::logger::instance().flush();
    return testing::internal::GetCapturedStderr();
}

// A server on a free loopback port.
inline mcp::server_config loopback_config() {
    mcp::server_config config;
    config.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so tests can run side by side; the port really
    // bound is read from server->port().
    config.port = 0;
    config.threads = 2;
    return config;
}

inline json initialize_body(const json &id = 1, const std::string &version = "2025-03-26",
                            const json &capabilities = json::object()) {
    json params = json::object();
    params["protocolVersion"] = version;
    params["capabilities"] = capabilities;
    params["clientInfo"] = json{{"name", "test-client"}, {"version", "1.0"}};
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "initialize"}, {"params", params}};
}

// A null params leaves the member out of the body instead of sending "params": null.
inline json request_body(const json &id, const std::string &method, const json &params = nullptr) {
    json body{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) {
        body["params"] = params;
    }
    return body;
}

// Without an id this is a JSON-RPC notification, which gets no JSON-RPC response; open_session()
// expects a bare 202 for it.
inline json notification_body(const std::string &method) { return json{{"jsonrpc", "2.0"}, {"method", method}}; }

// One server per test. start() has to run first, because client(), post() and open_session()
// dereference the server pointer without a check.
class http_fixture : public ::testing::Test {
protected:
    void TearDown() override {
        if (server) {
            server->stop();
        }
    }

    // Builds and starts the server; setup runs before start (registration).
    void start(mcp::server_config config = loopback_config(), const std::function<void(mcp::server &)> &setup = {}) {
        server = std::make_unique<mcp::server>(config);
        if (setup) {
            setup(*server);
        }
        // A failed ASSERT leaves only this function: the test body goes on unless it checks for
        // the failure itself.
        ASSERT_TRUE(server->start(false));
    }

    // Each call makes a new client, so requests share no connection; what ties them together is
    // the session header alone.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(30, 0);
        return c;
    }

    httplib::Result post(const std::string &path, const std::string &body, const httplib::Headers &headers = {}) {
        return client().Post(path.c_str(), headers, body, "application/json");
    }

    httplib::Result post(const json &body, const httplib::Headers &headers = {}) {
        return post("/mcp", body.dump(), headers);
    }

    // A Streamable HTTP session, initialized unless asked otherwise.
    std::string open_session(bool initialized = true, const json &capabilities = json::object()) {
        auto answer = post(initialize_body(1, "2025-03-26", capabilities));
        // ASSERT macros need a function returning void, so a failed request is recorded here and
        // an empty id returned.
        EXPECT_TRUE(answer);
        if (!answer) {
            return {};
        }
        EXPECT_EQ(answer->status, 200) << answer->body;
        const std::string id = answer->get_header_value("Mcp-Session-Id");
        if (initialized) {
            auto done = post(notification_body("notifications/initialized"), {{"Mcp-Session-Id", id}});
            EXPECT_TRUE(done && done->status == 202);
        }
        return id;
    }

    std::unique_ptr<mcp::server> server;
};

// Reads an event stream on a thread of its own.
class stream_reader {
public:
    // The thread starts in the constructor's body, when the mutex and the condition variable
    // declared after thread_ already exist. It copies path and headers, since the caller's
    // arguments may be gone while it still reads.
    stream_reader(int port, const std::string &path, const httplib::Headers &headers) : client_("127.0.0.1", port) {
        client_.set_read_timeout(60, 0);
        thread_ = std::thread([this, path, headers] {
            auto result = client_.Get(
                path.c_str(), headers,
                [this](const httplib::Response &response) {
                    // This handler runs when the headers are in, before any of the body, so
                    // status() can answer while the stream is still open.
                    std::lock_guard<std::mutex> lock(mutex_);
                    status_ = response.status;
                    headers_ = response.headers;
                    cv_.notify_all();
                    return true;
                },
                [this](const char *data, std::size_t length) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    text_.append(data, length);
                    cv_.notify_all();
                    // Returning false makes httplib abandon the request, which ends a stream that
                    // keeps sending after stop().
                    return !stopping_;
                });
            std::lock_guard<std::mutex> lock(mutex_);
            // A status still at 0 means the response handler did not run, so the values are taken
            // from the finished result.
            if (result && status_ == 0) {
                status_ = result->status;
                headers_ = result->headers;
                text_ = result->body;
            }
            finished_ = true;
            cv_.notify_all();
        });
    }

    ~stream_reader() { stop(); }

    stream_reader(const stream_reader &) = delete;
    stream_reader &operator=(const stream_reader &) = delete;

    // Waits until the text read so far satisfies the predicate.
    bool wait_for(const std::function<bool(const std::string &)> &predicate, std::chrono::milliseconds limit = 20s) {
        // The predicate runs with mutex_ held, so it must not call text(), header() or status() on
        // the same reader: the mutex is not recursive.
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return predicate(text_); });
    }

    bool wait_for_text(const std::string &needle, std::chrono::milliseconds limit = 20s) {
        return wait_for([&](const std::string &text) { return text.find(needle) != std::string::npos; }, limit);
    }

    // Waits until the server ends the stream.
    bool wait_finished(std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return finished_; });
    }

    // Returns 0 when the request failed or no headers came within 20 s.
    int status() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, 20s, [&] { return status_ != 0 || finished_; });
        return status_;
    }

    std::string header(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = headers_.find(name);
        return found == headers_.end() ? std::string() : found->second;
    }

    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

    // The lock is released before the client is stopped and the thread joined, because the
    // thread's callbacks need the mutex to finish. A second call, such as the destructor's, finds
    // nothing left to join.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        client_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    httplib::Client client_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string text_;
    httplib::Headers headers_;
    int status_ = 0;
    bool stopping_ = false;
    bool finished_ = false;
};

} // namespace mcp_test
