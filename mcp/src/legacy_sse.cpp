// The legacy HTTP+SSE transport: the event stream, its heartbeats and the message endpoint.
#include "mcp/server.hpp"

#include "server_internal.hpp"

#include <random>
#include <stdexcept>

namespace mcp {

namespace {

// 5000 to 5499 ms, drawn anew for every heartbeat.
int heartbeat_interval_ms() {
    // Each thread has its own generator, so session threads draw without a lock. The remainder is
    // 0 to 499, hence at most 5499.
    thread_local std::minstd_rand generator{std::random_device{}()};
    return 5000 + static_cast<int>(generator() % 500);
}

void answer_accepted(httplib::Response &response) {
    response.status = 202;
    response.set_content("Accepted", "text/plain");
}

} // namespace

// Opens a session: starts its thread, registers dispatcher and thread under one id, and leaves the
// response to sse_stream_provider. The session thread puts events into the dispatcher and the
// provider, on the connection's thread, writes them out.
void server::handle_sse_connect(const httplib::Request &, httplib::Response &response) {
    const std::string session_id = generate_session_id();
    const std::string endpoint_url = message_endpoint_ + "?session_id=" + session_id;
    // The content type comes with the stream or with the refusal below.
    response.set_header("Cache-Control", "no-cache");
    response.set_header("Connection", "keep-alive");

    auto dispatcher = std::make_shared<event_dispatcher>();
    dispatcher->touch();
    // The thread starts before the session is accepted. It gets its own copies of the strings and
    // a share of the dispatcher, because it outlives this handler, and it first waits for a close,
    // which leaves time to refuse.
    std::thread session_thread(&server::sse_session_thread, this, session_id, endpoint_url, dispatcher);

    bool accepted = false;
    bool full = false;
    int retry_after = session_retry_after_seconds;
    // Called before server_mutex_ is taken. Another connection can take the slot in between, so
    // the count is checked again under the lock.
    const bool room = make_room_for_session(retry_after);
    {
        // The checks and both inserts share one lock, so two connections cannot both take the last
        // slot: with max_sessions_ at 2 and one session open, the second to get the lock counts 2
        // and is refused. A max_sessions_ of 0 skips the count.
        std::lock_guard<std::mutex> lock(server_mutex_);
        if (!running_.load()) {
            logger::instance().warning("Rejecting SSE connection because the server is stopping");
        } else if (!room || (max_sessions_ != 0 && session_dispatchers_.size() >= max_sessions_)) {
            logger::instance().warning("Max sessions reached (", max_sessions_, "), rejecting SSE connection");
            full = true;
        } else {
            session_dispatchers_.emplace(session_id, dispatcher);
            session_threads_.emplace(session_id, std::move(session_thread));
            accepted = true;
        }
    }
    if (!accepted) {
        // The close must come before the join: it ends the thread's first wait, and without it the
        // thread would go on to its heartbeats and the join would block. The join itself is needed
        // because destroying a joinable std::thread terminates the process. It runs outside
        // server_mutex_, as the thread calls close_session on its way out.
        dispatcher->close();
        session_thread.join();
        if (full) {
            refuse_for_lack_of_slots(response, json(), retry_after);
        } else {
            detail::set_error_body(response, 503, "Server is not accepting sessions");
        }
        return;
    }
    // httplib calls the provider again after each true. The lambda's share of the dispatcher keeps
    // it alive until the response is done with, even when the session has left the map.
    response.set_chunked_content_provider("text/event-stream",
                                          [this, session_id, dispatcher](std::size_t, httplib::DataSink &sink) {
                                              return sse_stream_provider(session_id, dispatcher, sink);
                                          });
}

// Writes the events of one wait to the sink. True asks httplib for another call, false ends the
// stream; apart from a dispatcher that is already closed, each path to false closes the session
// first.
bool server::sse_stream_provider(const std::string &session_id, const std::shared_ptr<event_dispatcher> &dispatcher,
                                 httplib::DataSink &sink) {
    try {
        if (!running_.load()) {
            close_session(session_id);
            return false;
        }
        if (dispatcher->is_closed()) {
            return false;
        }
        // A stream that goes on keeps the session from closing for inactivity; only the client's messages are its
        // requests.
        if (dispatcher->wait_event(&sink, 10000)) {
            dispatcher->touch();
            return true;
        }
        logger::instance().warning("Failed to wait for event, closing connection: ", session_id);
        close_session(session_id);
        return false;
    } catch (const std::exception &e) {
        logger::instance().error("SSE content provider exception: ", e.what());
    } catch (...) {
        logger::instance().error("SSE content provider exception: unknown");
    }
    // Both catch branches end here, so an exception closes the session and does not reach httplib.
    close_session(session_id);
    return false;
}

// Runs for the life of one session: waits half a second for a refusal, announces the endpoint,
// then sends heartbeats until the dispatcher closes, the server stops or a send fails. Whatever
// ends it, the session is closed and the thread count lowered.
void server::sse_session_thread(std::string session_id, std::string endpoint_url,
                                std::shared_ptr<event_dispatcher> dispatcher) {
    {
        std::lock_guard<std::mutex> lock(session_threads_mutex_);
        ++active_session_threads_;
    }
    auto &log = logger::instance();
    try {
        // A refused session closes its dispatcher at once and so never sends anything.
        if (!dispatcher->wait_for_close(500) && running_.load() && !dispatcher->is_closed()) {
            // The first event this thread sends; it gives the client the address for its POSTs,
            // with the session id in the query. The empty line ends the event.
            dispatcher->send_event("event: endpoint\r\ndata: " + endpoint_url + "\r\n\r\n");
            std::uint64_t counter = 0;
            while (running_.load() && !dispatcher->is_closed()) {
                // Serves as the pause between heartbeats and as the wake-up: closing the
                // dispatcher ends it early, so a closed session does not sit out the five seconds.
                if (dispatcher->wait_for_close(heartbeat_interval_ms())) {
                    break;
                }
                // The server may have stopped during the pause, which the wait alone does not
                // report.
                if (dispatcher->is_closed() || !running_.load()) {
                    break;
                }
                bool queued = false;
                try {
                    queued =
                        dispatcher->send_event("event: heartbeat\r\ndata: " + std::to_string(counter) + "\r\n\r\n");
                    ++counter;
                } catch (const std::exception &e) {
                    log.error("Failed to send heartbeat: ", e.what());
                    break;
                }
                if (!queued) {
                    log.warning("Failed to send heartbeat, client may have closed connection: ", session_id);
                    break;
                }
            }
        }
    } catch (const std::exception &e) {
        log.error("SSE session thread exception: ", session_id, ", ", e.what());
    } catch (...) {
        log.error("Unknown SSE session thread exception: ", session_id);
    }
    // A try of its own, because an exception leaving a thread's function terminates the process,
    // and because the count below must be lowered even when closing fails.
    try {
        close_session(session_id);
        detach_session_thread(session_id);
    } catch (...) {
        log.error("SSE session thread failed while exiting: ", session_id);
    }
    // Notifying under the lock means a waiter cannot see the lowered count before notify_all has
    // been called.
    std::lock_guard<std::mutex> lock(session_threads_mutex_);
    --active_session_threads_;
    session_threads_cv_.notify_all();
}

void server::handle_sse_message(const httplib::Request &request, httplib::Response &response) {
    response.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
    response.set_header("Access-Control-Allow-Headers", "Content-Type");
    auto &log = logger::instance();

    const std::string session_id = request.get_param_value("session_id");
    std::shared_ptr<event_dispatcher> dispatcher;
    if (!session_id.empty()) {
        {
            std::lock_guard<std::mutex> lock(server_mutex_);
            const auto found = session_dispatchers_.find(session_id);
            if (found != session_dispatchers_.end()) {
                dispatcher = found->second;
            }
        }
        if (dispatcher) {
            // Recorded before the body is parsed, so a POST with broken JSON counts here too.
            // Requests with an id, other than initialize and ping, are recorded a second time
            // below with true.
            dispatcher->record_request(false);
        }
    }

    json message;
    try {
        message = parse_message(request.body);
    } catch (const json::exception &e) {
        log.error("Failed to parse JSON request: ", e.what());
        detail::set_error_body(response, 400, "Invalid JSON");
        return;
    }

    // Looked up afresh, since the session may have been closed while the body was parsed.
    dispatcher.reset();
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = session_dispatchers_.find(session_id);
        if (found != session_dispatchers_.end()) {
            dispatcher = found->second;
        }
    }
    if (!dispatcher) {
        // A ping is acknowledged even without a session; no answer event follows, as there is no
        // stream to carry it.
        if (message.is_object() && message.contains("method") && message.at("method") == json("ping")) {
            answer_accepted(response);
            return;
        }
        log.error("Session not found: ", session_id);
        detail::set_error_body(response, 404, "Session not found");
        return;
    }

    if (is_valid_message(message) && is_response_message(message)) {
        answer_accepted(response);
        return;
    }
    if (!is_valid_message(message)) {
        log.warning("Not a JSON-RPC request or notification on session ", session_id);
        const auto id = message.is_object() ? message.find("id") : message.end();
        // The id is echoed only if it is usable: {"id": 7} without a version gets 7 back, while an
        // id of 1.5 or a body that is an array gets null.
        const json echoed = id != message.end() && is_valid_id(*id) ? *id : json();
        detail::set_json_body(response, 400,
                              make_error_response(echoed, error_code::invalid_request, "Invalid Request").to_json());
        return;
    }
    const json_rpc_request decoded = parse_request(message);
    if (!decoded.id.is_null() && decoded.method != "initialize" && decoded.method != "ping") {
        dispatcher->record_request(true);
    }

    if (!decoded.id.is_null()) {
        // The POST gets its 202 without waiting for the handler; the answer itself goes out on the
        // event stream. The task holds copies of the request and a share of the dispatcher, since
        // this function returns before it may have run.
        thread_pool_.enqueue(
            [this, decoded, session_id, dispatcher] { send_sse_response(decoded, session_id, dispatcher); });
    } else {
        // Handled before the POST is answered: a client sends its next message once the answer came, and that
        // message must find what the notification did ("notifications/initialized" above all) already done.
        process_sse_notification(decoded, session_id);
    }
    answer_accepted(response);
}

void server::send_sse_response(const json_rpc_request &request, const std::string &session_id,
                               const std::shared_ptr<event_dispatcher> &dispatcher) {
    const json answer = process_request(request, session_id);
    const std::string frame = detail::message_frame(answer.dump());
    // A false return means the answer is lost: it is logged and not sent again.
    if (!dispatcher->send_event(frame)) {
        logger::instance().error("Failed to send response via SSE: session_id=", session_id);
    }
}

void server::process_sse_notification(const json_rpc_request &request, const std::string &session_id) {
    // The returned value is dropped, as a notification gets no answer.
    process_request(request, session_id);
}

} // namespace mcp
