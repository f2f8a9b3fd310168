// The MCP server: configuration, registration of handlers, the HTTP transports and stdio.
#pragma once

#include "mcp/event_dispatcher.hpp"
#include "mcp/json_rpc.hpp"
#include "mcp/logger.hpp"
#include "mcp/registry.hpp"
#include "mcp/thread_pool.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
struct Request;
struct Response;
class DataSink;
} // namespace httplib

namespace mcp {

namespace detail {
class http_listener;
}

// Protocol versions the server speaks. The classic ones use sessions; the newest is stateless.
namespace protocol_version {
inline constexpr const char *classic = "2025-03-26"; // the default and the fallback
inline constexpr const char *classic_june = "2025-06-18";
inline constexpr const char *classic_newer = "2025-11-25";
inline constexpr const char *stateless = "2026-07-28";
} // namespace protocol_version

// True for each classic version above: a client asking for one of them gets exactly that one.
bool is_classic_version(const std::string &version);

struct server_config {
    std::string host = "localhost";
    std::int32_t port = 8080; // 0 binds a free port; server::port() then tells which
    std::string name = "MCP Server";
    std::string version = "0.0.1";
    std::string sse_endpoint = "/sse";
    std::string message_endpoint = "/message";
    std::string streamable_endpoint = "/mcp";
    std::uint32_t threads = std::thread::hardware_concurrency();
    // Connections served at once: requests being read or answered and open event streams, a thread each.
    // Connections that wait for a request (slow or idle ones) do not count.
    std::uint32_t max_connections = 1024;
    std::uint32_t max_sessions = 10; // over both transports; 0 = no limit
    // Seconds without activity (a request, or a frame written on the session's stream); 0 = never closed for
    // inactivity. Inactive sessions are looked for every session_sweep_interval seconds (at least 1).
    std::uint32_t session_timeout = 30;
    std::uint32_t session_sweep_interval = 10;
    // Seconds without a request after which a session may be closed to make room for a new one at max_sessions:
    // session_reclaim_idle for a session that has made at most one request besides initialize (a one-shot client),
    // session_reclaim_idle_returning for one that has made several (an agent thinking between calls); 0: at once.
    std::uint32_t session_reclaim_idle = 5;
    std::uint32_t session_reclaim_idle_returning = 30;
    // Origins allowed besides a loopback listener's own ones (http://127.0.0.1:P, http://localhost:P and
    // http://[::1]:P for its port P); requests with any other Origin header are refused.
    std::vector<std::string> allowed_origins;
    std::uint64_t max_payload_length = 0x100000;
};

// One message kept for replay on a Streamable HTTP session.
struct queued_message {
    std::uint64_t event_id = 0;
    std::string uri; // the resource URI of a "notifications/resources/updated" message, else empty
    std::string message;
};
using replay_entry = queued_message;

struct session_record {
    std::deque<queued_message> replay_queue;
    std::uint64_t queued_bytes = 0;
    std::uint64_t last_event_id = 0;
    std::uint64_t pruned_through = 0; // the newest event id the replay bounds dropped; 0 when none
    std::uint64_t stream_generation = 0;
    bool stream_attached = false;
    json client_capabilities;
    std::string protocol_version; // the version its initialize agreed on
};

using session_closed_handler = std::function<void(const std::string &session_id)>;
// The application's answer until when a session holds resources that its client keeps alive under a lease, so that
// the session must not be closed to make room for another before then; a time not after now (or the clock's epoch)
// when it holds none. Called without any lock of the server held.
using session_lease_check = std::function<std::chrono::steady_clock::time_point(const std::string &session_id)>;
using token_validator_function = std::function<bool(const std::string &token, const std::string &remote_address)>;

// A validator that accepts exactly the given token, compared in constant time. Throws std::invalid_argument
// for an empty token.
token_validator_function make_bearer_token_validator(const std::string &expected_token);

// The notification a Streamable HTTP stream carries, before its next event, when events the client has not seen
// were dropped from the session's replay queue (it keeps max_replay_messages and max_replay_bytes): after a
// reconnect whose Last-Event-ID is older than the queue, or on an open stream that fell behind. Its params name
// the lost range by event id (the SSE "id" of each event, "<session id>:<n>") and count it:
//   {"jsonrpc": "2.0", "method": "notifications/zo/events_lost",
//    "params": {"firstLost": "<session id>:<n>", "lastLost": "<session id>:<m>", "count": m - n + 1}}
// It has no event id of its own, so it never moves the client's Last-Event-ID.
inline constexpr const char *events_lost_method = "notifications/zo/events_lost";

// The MCP protocol server: Streamable HTTP on one endpoint, the older HTTP-with-SSE pair on two more, with
// sessions, replay queues, the method registry and the stateless request path.
//
// Sessions: a session's activity is a request from its client (a POST, the opening of a stream) or a frame its
// stream writes (a message or a heartbeat); a session without activity for session_timeout is closed, so one whose
// stream stays open is not. Making room: when max_sessions are open, a new session closes a session that has no
// request in progress, holds no lease (see set_session_lease_check) and has made no request for its reclaim time
// (session_reclaim_idle after at most one request, session_reclaim_idle_returning after several; its admission
// counts as a request, so a new session keeps its slot at least that long): first the sessions whose client has
// gone (no open stream), then those whose client still holds its stream, each group idle longest first. When none
// may be closed the new one is refused with HTTP 503, a Retry-After header (the seconds until the first may be: its
// reclaim time or its lease ends) and a JSON-RPC error too_many_sessions. A later request naming a session closed to
// make room is answered 404 with a JSON-RPC error session_closed_for_room that says so, and a Retry-After header
// with the seconds until a new session could be admitted (0: now).
//
// Threads: the server thread accepts connections; one thread waits for their request heads, and a connection
// whose head has arrived is served by a thread of its own (up to max_connections at once, see
// detail::http_listener), which reads the rest of the request within a time limit, runs the handler
// synchronously and writes the answer, so an open GET or SSE event stream holds only its own connection's
// thread, and slow or silent clients hold none. The maintenance thread closes inactive sessions; the thread_pool
// processes legacy SSE messages; each legacy session has a session thread for its heartbeats. All shared state is
// guarded by server_mutex_; handlers run without it.
class server {
public:
    // Replay-queue bounds.
    static constexpr std::size_t max_replay_messages = 4096;
    static constexpr std::uint64_t max_replay_bytes = 8388608;
    // Seconds a client refused for lack of session slots is told to wait (Retry-After) while every session has a
    // request in progress.
    static constexpr int session_retry_after_seconds = 2;
    // Sessions closed to make room that a later request naming them is still told about.
    static constexpr std::size_t max_remembered_closed_sessions = 1024;

    explicit server(const server_config &config);
    ~server();

    server(const server &) = delete;
    server &operator=(const server &) = delete;

    // Binds the listening socket first, then serves. Non-blocking: returns true once the server accepts
    // connections, false at once when the address cannot be bound. Blocking: serves on the calling thread until
    // stop. A host that is not a loopback address is refused unless a token validator is set.
    bool start(bool blocking);
    void stop();
    bool is_running() const { return running_.load(); }
    // The port the server is bound to (the configured one, or the one chosen for port 0).
    int port() const { return port_.load(); }

    void set_token_validator(token_validator_function validator);
    void set_capabilities(const json &capabilities);
    void set_instructions(const std::string &instructions);
    void set_server_info(const std::string &name, const std::string &version);

    // Registration: call before start.
    void register_method_handler(const std::string &method, method_handler handler);
    void register_tool(const tool &definition, method_handler handler);
    void register_prompt(const prompt &definition, method_handler handler);
    void register_resource(const std::string &uri, std::shared_ptr<resource> item);
    void register_resource_template(const std::string &uri_template, const std::string &name,
                                    const std::string &mime_type, const std::string &description,
                                    resource_template_handler handler);
    std::vector<tool> get_tools() const;

    // Sessions.
    static std::string generate_session_id();
    void close_session(const std::string &session_id) noexcept;
    void close_inactive_sessions();
    bool is_session_initialized(const std::string &session_id);
    void set_session_initialized(const std::string &session_id, bool initialized);
    std::vector<std::string> initialized_session_ids();
    bool has_attached_stream(const std::string &session_id);
    // The client capabilities from the session's initialize; throws std::runtime_error without a record.
    json require_stateful_session(const std::string &session_id);
    void discard_queued_messages(const std::string &session_id, const std::string &uri);
    void register_session_closed_handler(const std::string &name, session_closed_handler handler);
    // Sets the check that keeps sessions holding leased resources from being closed to make room; call before start.
    void set_session_lease_check(session_lease_check check);

    // Notifications: at once on a legacy SSE stream; into the replay queue of a Streamable HTTP session.
    void send_notification(const std::string &session_id, const json_rpc_request &notification);
    void send_notification_json(const std::string &session_id, const json &message);
    void broadcast_notification(const json_rpc_request &notification);

    // JSON-RPC processing of the session-based protocol versions.
    json process_request(const json_rpc_request &request, const std::string &session_id);
    static json_rpc_request parse_request(const json &message);
    // As parse_request, taking the message's params instead of copying them.
    static json_rpc_request parse_request(json &&message);
    json handle_initialize(const json_rpc_request &request, const std::string &session_id);

    // The stateless request path.
    json dispatch_modern_method(const json_rpc_request &request, int &status);
    static bool check_header_parameters(const json &schema, const json &value, const httplib::Request &request,
                                        std::string &error);

    // Serves JSON-RPC lines from standard input until it ends; answers go to standard output.
    void run_stdio();

private:
    struct stream_state;

    void install_routes();
    void server_thread_main();
    void maintenance_loop();

    bool remote_access_allowed() const;
    // A loopback listener's own origin, allowed beside allowed_origins: http://127.0.0.1:P, http://localhost:P
    // or http://[::1]:P for the bound port P.
    bool is_own_origin(const std::string &origin) const;
    bool pre_routing_check(const httplib::Request &request, httplib::Response &response); // true: answered
    void handle_preflight(const httplib::Request &request, httplib::Response &response);

    void handle_streamable_post(const httplib::Request &request, httplib::Response &response);
    void start_streamable_session(const httplib::Request &request, httplib::Response &response, const json &body);
    // A session that may be closed to make room from free_at on (its floor after its last request, or its lease).
    struct room_candidate {
        std::string id;
        bool streaming = false; // its client holds a stream open
        std::chrono::steady_clock::time_point last_request;
        std::chrono::steady_clock::time_point free_at;
    };
    // With every slot taken, the sessions without a request in flight in the order they go (see the class
    // comment); slot_free and nothing when a slot is free.
    std::vector<room_candidate> room_candidates(bool &slot_free);
    // The seconds until a new session could be admitted: 0 when one could now.
    int seconds_until_room();
    // At the cap, closes the first session that may go (see the class comment); false when none may, with
    // retry_after set to the seconds a new session should wait.
    bool make_room_for_session(int &retry_after);
    void remember_closed_for_room(const std::string &session_id, std::chrono::seconds idle);
    // The 404 to a request naming no live session; one closed to make room is told so, and when to start anew.
    void answer_unknown_session(httplib::Response &response, const std::string &session_id, const json &id);
    // Closes the session unless its client has made a request since last_request or has one in flight; true when it
    // closed it.
    bool close_session_if_idle(const std::string &session_id,
                               std::chrono::steady_clock::time_point last_request) noexcept;
    // close_session, or with last_request the check above first.
    bool close_session_unless_active(const std::string &session_id,
                                     const std::chrono::steady_clock::time_point *last_request) noexcept;
    // The 503 answer to a session that finds every slot taken; id is the initialize request's id, if any.
    static void refuse_for_lack_of_slots(httplib::Response &response, const json &id, int retry_after);
    void handle_streamable_get(const httplib::Request &request, httplib::Response &response);
    void handle_streamable_delete(const httplib::Request &request, httplib::Response &response);
    bool stream_events(const std::shared_ptr<stream_state> &state, httplib::DataSink &sink);
    void release_stream(const std::shared_ptr<stream_state> &state);
    void handle_modern_request(const httplib::Request &request, httplib::Response &response, const json &body);

    void handle_sse_connect(const httplib::Request &request, httplib::Response &response);
    void handle_sse_message(const httplib::Request &request, httplib::Response &response);
    bool sse_stream_provider(const std::string &session_id, const std::shared_ptr<event_dispatcher> &dispatcher,
                             httplib::DataSink &sink);
    void sse_session_thread(std::string session_id, std::string endpoint_url,
                            std::shared_ptr<event_dispatcher> dispatcher);
    void send_sse_response(const json_rpc_request &request, const std::string &session_id,
                           const std::shared_ptr<event_dispatcher> &dispatcher);
    void process_sse_notification(const json_rpc_request &request, const std::string &session_id);

    void notify_session_closed(const std::string &session_id,
                               const std::map<std::string, session_closed_handler> &handlers);
    void detach_session_thread(const std::string &session_id);
    void prune_replay_queues(); // with server_mutex_ held

    json handle_tools_list(const json &params);
    json handle_tools_call(const json &params, const std::string &session_id);
    json handle_prompts_list(const json &params);
    json handle_prompts_get(const json &params, const std::string &session_id);
    json handle_resources_list(const json &params);
    json handle_resources_read(const json &params, const std::string &session_id);
    json handle_resources_subscribe(const json &params); // also unsubscribe: both only check the resource
    json handle_resource_templates_list(const json &params);
    void install_builtin(const std::string &method, method_handler handler); // with server_mutex_ held

    std::string host_;
    std::atomic<int> port_;
    std::uint64_t max_payload_length_;
    std::string name_;
    std::string version_;
    json capabilities_;
    std::string instructions_;

    std::unique_ptr<detail::http_listener> http_server_;
    std::thread server_thread_;
    std::atomic<bool> listener_finished_{false};
    bool routes_installed_ = false;

    std::map<std::string, std::thread> session_threads_;
    std::atomic<int> active_session_threads_{0};
    std::mutex session_threads_mutex_;
    std::condition_variable session_threads_cv_;
    std::atomic<bool> stop_in_progress_{false};

    std::map<std::string, std::shared_ptr<event_dispatcher>> session_dispatchers_;
    std::string sse_endpoint_;
    std::string message_endpoint_;
    std::string streamable_endpoint_;

    std::map<std::string, method_handler> method_handlers_;
    std::map<std::string, std::pair<tool, method_handler>> tools_;
    std::map<std::string, std::pair<prompt, method_handler>> prompts_;
    std::map<std::string, std::shared_ptr<resource>> resources_;
    std::vector<resource_template> resource_templates_;

    token_validator_function token_validator_;
    std::vector<std::string> allowed_origins_;
    mutable std::mutex server_mutex_;
    std::atomic<bool> running_{false};
    std::uint32_t max_sessions_;
    std::uint32_t session_timeout_;
    std::uint32_t session_sweep_interval_;
    std::uint32_t session_reclaim_idle_;
    std::uint32_t session_reclaim_idle_returning_;
    session_lease_check session_lease_check_;

    std::map<std::string, bool> initialized_sessions_;
    std::map<std::string, std::uint32_t> requests_in_flight_; // Streamable HTTP POSTs being processed
    std::map<std::string, session_record> session_records_;
    // Sessions closed to make room, with how long each had been idle; the newest max_remembered_closed_sessions.
    std::map<std::string, std::chrono::seconds> closed_for_room_;
    std::deque<std::string> closed_for_room_order_;
    std::condition_variable stream_cv_;

    std::mutex maintenance_mutex_;
    std::condition_variable maintenance_cv_;
    std::thread maintenance_thread_;
    bool maintenance_running_ = false;

    std::map<std::string, session_closed_handler> session_closed_handlers_;

    // Last member, so it is destroyed first: its remaining tasks still find every other member alive.
    thread_pool thread_pool_;
};

} // namespace mcp
