// Helpers of the MCP service tests: a UI-thread stand-in, an operation responder, and an MCP client over HTTP.
#pragma once

#include "zenk/orvel/mcp_service/McpService.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mcp_service_test {

using Json = nlohmann::ordered_json;
using zenk::orvel::McpService;
using zenk::orvel::OperationRequest;
using zenk::orvel::OperationResult;
using namespace std::chrono_literals;

// Runs posted tasks one at a time, in order, on one thread: the UI thread of these tests.
class UiLoop {
public:
    // Starts the thread with run() at once. That is sound because thread_ is the last member
    // declared: members are built in declaration order, so the mutex, the condition variable, the
    // queue and stopping_ exist before the new thread touches them. Keep thread_ last when adding
    // members.
    UiLoop() : thread_([this] { run(); }) {}
    // Stopping drains the queue before it ends: run() returns when the queue is empty, so tasks
    // still waiting here are run, not dropped, and join() waits for them. Such tasks must not use
    // objects already destroyed by then.
    ~UiLoop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Returns without waiting for the task. Tasks run in the order of their posts, whichever
    // thread posted them, and a running task may post another, which then goes to the back of the
    // queue.
    void post(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_all();
    }
    // Runs the function on the loop and waits for its value.
    template <typename F>
    auto call(F function) {
        // The posted lambda refers to the local task, which stays alive because get() blocks until
        // it has run. An exception thrown by the function is rethrown here. Calling this from a
        // task on the loop itself would wait forever, as the one thread that could run the
        // function is the one waiting.
        std::packaged_task<decltype(function())()> task(std::move(function));
        auto result = task.get_future();
        post([&task] { task(); });
        return result.get();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                // An empty queue after the wait means that stopping_ woke the thread. With tasks
                // left, the loop goes on in spite of stopping_, which is what drains the queue on
                // destruction.
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // The task runs after the lock's scope has closed. With mutex_ still held, a task that
            // calls post() would block on a mutex its own thread owns.
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// Whether the IPv6 loopback can take a listener on this port (0: any port).
inline bool bindsIpv6(int port) {
    const int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
    // No IPv6 socket at all counts as not bindable, so ipv6Available() turns false and freePort()
    // settles for the IPv4 check.
    if (v6 < 0) return false;
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    address6.sin6_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = ::bind(v6, reinterpret_cast<sockaddr *>(&address6), sizeof address6) == 0;
    ::close(v6);
    return bound;
}

inline bool ipv6Available() { return bindsIpv6(0); }

// A free TCP port on both loopback addresses (on IPv4 alone when IPv6 is off), found by binding port 0.
inline int freePort() {
    // The kernel picks the IPv4 port, and the same number must then be bindable on ::1, since one
    // port serves both addresses. When a number is taken there, another is drawn, up to 20 times;
    // 0 means none was found.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int v4 = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(v4, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::getsockname(v4, reinterpret_cast<sockaddr *>(&address), &length);
        const int port = ntohs(address.sin_port);
        ::close(v4);
        // Also catches failed socket calls: the port in the address then stays 0, which is below
        // 1024, and the next attempt begins.
        if (port >= 1024 && (!ipv6Available() || bindsIpv6(port))) return port;
    }
    return 0;
}

// The service with its UI loop, an operation responder and the page's notifications.
class Harness {
public:
    using Responder = std::function<OperationResult(const OperationRequest &)>;

    explicit Harness(zenk::orvel::McpServiceLimits limits = {}) {
        // Three callbacks tie the service to the harness: tasks go to the loop, operations to
        // dispatch(), and notifications are parsed and kept under mutex_, because the test thread
        // reads them while the service adds more.
        service_ = std::make_unique<McpService>(
            [this](std::function<void()> task) { loop_.post(std::move(task)); },
            [this](std::uint64_t id, const OperationRequest &request) { dispatch(id, request); },
            [this](const std::string &text) {
                std::lock_guard<std::mutex> lock(mutex_);
                notifications_.push_back(Json::parse(text));
            },
            limits);
    }
    ~Harness() {
        // The service is destroyed on the loop thread, where it is also started, stopped and given
        // its results, and the call returns once it is gone. loop_ is declared before service_, so
        // it outlives it.
        loop_.call([this] {
            service_.reset();
            return 0;
        });
    }

    McpService &service() { return *service_; }
    UiLoop &loop() { return loop_; }

    // Answers every operation on the UI loop; an empty optional leaves it unanswered.
    void respond(std::function<std::optional<OperationResult>(const OperationRequest &)> responder) {
        // A responder set through respondLater() takes precedence in dispatch(), so this one has
        // no effect while that one is set.
        std::lock_guard<std::mutex> lock(mutex_);
        responder_ = std::move(responder);
    }

    // Like `respond`, with the operation's id, so that an answer can come later through `complete`.
    void
    respondLater(std::function<std::optional<OperationResult>(std::uint64_t, const OperationRequest &)> responder) {
        std::lock_guard<std::mutex> lock(mutex_);
        laterResponder_ = std::move(responder);
    }
    void complete(std::uint64_t id, OperationResult result) {
        // Goes through the loop, so a test thread can answer an operation it left open earlier.
        // The lambda is mutable because the result is moved out of its capture.
        loop_.post(
            [this, id, result = std::move(result)]() mutable { service_->completeOperation(id, std::move(result)); });
    }

    bool start(zenk::orvel::McpAccessPolicy policy = {}, bool allowRemote = false, bool requireToken = false,
               int port = 0) {
        // Port 0 asks for a free one. port_ is set before the service starts and keeps its value
        // when the start fails; the HTTP helpers below connect to it.
        port_ = port != 0 ? port : freePort();
        return loop_.call([&] { return service_->start(port_, policy, allowRemote, requireToken); });
    }
    void stop() {
        loop_.call([this] {
            service_->stop();
            return 0;
        });
    }
    int port() const { return port_; }

    std::vector<std::string> dispatchedOperations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dispatched_;
    }
    // The page's notifications of one type, after the UI loop has run what was posted so far.
    std::vector<Json> notifications(const std::string &type) {
        // An empty task serves as a barrier: it runs after what was queued before it, so
        // notifications caused by those tasks are already in the list when it is read.
        loop_.call([] { return 0; });
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Json> out;
        for (const Json &item : notifications_) {
            if (item.value("type", "") == type) out.push_back(item);
        }
        return out;
    }
    Json lastStatus() {
        // A null value stands for no status so far, so callers can tell it from a status object.
        auto states = notifications("mcpState");
        return states.empty() ? Json() : states.back();
    }

    // An initialized Streamable HTTP session; host "127.0.0.1" or "::1".
    std::string openSession(const std::string &token = {}, const std::string &host = "127.0.0.1") {
        Json body = {{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "initialize"},
                     {"params",
                      {{"protocolVersion", "2025-03-26"},
                       {"capabilities", Json::object()},
                       {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}};
        auto answer = post(body, {}, token, host);
        // An empty string tells the caller that no session was opened, either because no HTTP
        // answer came or because its status was not 200. The second message, sent with the new
        // session id, completes the MCP handshake.
        if (!answer || answer->status != 200) return {};
        const std::string session = answer->get_header_value("Mcp-Session-Id");
        post(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, session, token, host);
        return session;
    }
    // One JSON-RPC request on a session; the whole answer object.
    Json request(const std::string &session, const std::string &method, const Json &params,
                 const std::string &token = {}) {
        // Ids start at 2, because openSession() uses 1 and nextId_ is raised before use. The
        // outcome has three forms: null without an HTTP answer, {"httpStatus": n} for a status
        // other than 200, or the parsed JSON-RPC answer.
        Json body = {{"jsonrpc", "2.0"}, {"id", ++nextId_}, {"method", method}, {"params", params}};
        auto answer = post(body, session, token, "127.0.0.1");
        if (!answer) return Json();
        if (answer->status != 200) return Json{{"httpStatus", answer->status}};
        return Json::parse(answer->body);
    }
    // The result of tools/call (tool content), or the JSON-RPC error object.
    Json callTool(const std::string &session, const std::string &name, const Json &arguments) {
        Json answer = request(session, "tools/call", Json{{"name", name}, {"arguments", arguments}});
        if (!answer.is_object()) return answer;
        return answer.contains("result") ? answer["result"] : answer.value("error", answer);
    }
    httplib::Result post(const Json &body, const std::string &session, const std::string &token,
                         const std::string &host) {
        // A client is made per call, so requests share no connection and the session lives in its
        // header alone. The read time-out of 60 s leaves room for operations that a test answers
        // late.
        httplib::Client client(host, port_);
        client.set_read_timeout(60, 0);
        httplib::Headers headers = {{"Accept", "application/json, text/event-stream"}};
        if (!session.empty()) headers.emplace("Mcp-Session-Id", session);
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return client.Post("/mcp", headers, body.dump(), "application/json");
    }

private:
    void dispatch(std::uint64_t id, const OperationRequest &request) {
        std::function<std::optional<OperationResult>(const OperationRequest &)> responder;
        std::function<std::optional<OperationResult>(std::uint64_t, const OperationRequest &)> later;
        {
            // The responders are copied under the lock and called after it is released, so a
            // responder may use harness methods that take mutex_, and a test may replace it
            // meanwhile.
            std::lock_guard<std::mutex> lock(mutex_);
            dispatched_.push_back(request.name());
            responder = responder_;
            later = laterResponder_;
        }
        // The later responder comes first, then the plain one. With neither, the operation is
        // answered with 0x800B0000 (BadServiceUnsupported), so a test that sets no responder gets
        // an error instead of a call that hangs.
        std::optional<OperationResult> result =
            later       ? later(id, request)
            : responder ? responder(request)
                        : std::optional<OperationResult>(OperationResult{0x800B0000, Json::object()});
        if (result) service_->completeOperation(id, std::move(*result));
    }

    UiLoop loop_;
    std::unique_ptr<McpService> service_;
    std::mutex mutex_;
    std::function<std::optional<OperationResult>(const OperationRequest &)> responder_;
    std::function<std::optional<OperationResult>(std::uint64_t, const OperationRequest &)> laterResponder_;
    std::vector<std::string> dispatched_;
    std::vector<Json> notifications_;
    int port_ = 0;
    int nextId_ = 1;
};

// An agent of its own over Streamable HTTP without a token: one session, requests and tool calls.
class HttpAgent {
public:
    explicit HttpAgent(int port) : port_(port) {}
    bool open() {
        const Json body = {{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "initialize"},
                           {"params",
                            {{"protocolVersion", "2025-03-26"},
                             {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}};
        auto answer = post(body);
        if (!answer || answer->status != 200) return false;
        session_ = answer->get_header_value("Mcp-Session-Id");
        post(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
        return true;
    }
    Json request(const std::string &method, const Json &params) {
        auto answer = post(Json{{"jsonrpc", "2.0"}, {"id", ++nextId_}, {"method", method}, {"params", params}});
        if (!answer) return Json();
        if (answer->status != 200) return Json{{"httpStatus", answer->status}};
        return Json::parse(answer->body);
    }
    // The structured result of a tool call.
    Json callTool(const std::string &name, const Json &arguments) {
        const Json answer = request("tools/call", Json{{"name", name}, {"arguments", arguments}});
        // Falls back to the whole JSON-RPC answer when there is no structured content, so a failed
        // check can print what came instead.
        return answer.value("result", Json::object()).value("structuredContent", answer);
    }
    // Every update of the monitoring log.
    std::vector<Json> updates() {
        const Json answer = request("resources/read", Json{{"uri", "opcua://monitoring"}});
        std::vector<Json> out;
        if (!answer.contains("result")) return out;
        // The log is a JSON document inside a text field, hence the second parse. Its batches are
        // flattened in order; an error answer gives an empty list.
        const Json log = Json::parse(answer["result"]["contents"][0]["text"].get<std::string>());
        for (const Json &batch : log["batches"])
            for (const Json &update : batch["updates"]) out.push_back(update);
        return out;
    }

private:
    httplib::Result post(const Json &body) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(60, 0);
        httplib::Headers headers = {{"Accept", "application/json, text/event-stream"}};
        if (!session_.empty()) headers.emplace("Mcp-Session-Id", session_);
        return client.Post("/mcp", headers, body.dump(), "application/json");
    }
    // The port must belong to a running service before open() is called; an empty session_ means
    // that no session header is sent.
    int port_;
    std::string session_;
    int nextId_ = 1;
};

// A policy from three rules given as (mode, [(nodeId, recursive)]).
inline zenk::orvel::McpAccessRule rule(zenk::orvel::McpAccessMode mode,
                                       std::vector<zenk::orvel::McpAccessNode> nodes = {}) {
    return zenk::orvel::McpAccessRule{mode, std::move(nodes)};
}

} // namespace mcp_service_test
