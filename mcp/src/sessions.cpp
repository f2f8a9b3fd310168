// MCP sessions: creation, initialization state, inactivity and close.
#include "mcp/server.hpp"

#include "server_internal.hpp"

#include <chrono>
#include <stdexcept>

namespace mcp {

// Passing nullptr drops the idle condition, so the session is closed whatever it is doing. Closing
// an unknown id does no harm: there is nothing to erase and no handler runs.
void server::close_session(const std::string &session_id) noexcept { close_session_unless_active(session_id, nullptr); }

// Closes only if the dispatcher's last request is still the one the caller saw and no request is
// in flight. A request that arrived since then changes the time stamp, and the result is false
// with nothing touched.
bool server::close_session_if_idle(const std::string &session_id,
                                   std::chrono::steady_clock::time_point last_request) noexcept {
    return close_session_unless_active(session_id, &last_request);
}

// Removes the session's state under server_mutex_, then closes the dispatcher and runs the
// handlers without it. The result is true only when this call removed a dispatcher entry, so of
// two racing closes just one notifies the handlers. Callers must not hold server_mutex_.
bool server::close_session_unless_active(const std::string &session_id,
                                         const std::chrono::steady_clock::time_point *last_request) noexcept {
    // The function is noexcept, so an exception leaving it would end the process; failures are
    // logged and reported as false.
    try {
        std::map<std::string, session_closed_handler> handlers;
        std::shared_ptr<event_dispatcher> dispatcher;
        // Kept apart from the dispatcher pointer because a map entry holding a null dispatcher
        // still counts as live and still has its handlers run.
        bool was_live = false;
        {
            std::lock_guard<std::mutex> lock(server_mutex_);
            const auto found = session_dispatchers_.find(session_id);
            // The test shares one lock with the erasure below, so no request can register between
            // the decision and the removal.
            if (last_request != nullptr &&
                (found == session_dispatchers_.end() || !found->second ||
                 found->second->get_last_request() != *last_request || requests_in_flight_.count(session_id) != 0)) {
                return false;
            }
            if (found != session_dispatchers_.end()) {
                // The pointer is moved out before the erase, which keeps the dispatcher alive
                // until it can be closed outside the lock.
                dispatcher = std::move(found->second);
                session_dispatchers_.erase(found);
                was_live = true;
                // A copy, so that handlers run without the lock and may call methods that take
                // server_mutex_, such as has_attached_stream. Handlers registered after this point
                // miss this close.
                handlers = session_closed_handlers_;
            }
            // Runs even when no dispatcher was found, so leftover initialization state or a
            // leftover record goes too.
            initialized_sessions_.erase(session_id);
            session_records_.erase(session_id);
            // Wakes waiters on stream_cv_ so that they look again and find the record gone.
            stream_cv_.notify_all();
        }
        if (dispatcher) {
            dispatcher->close();
        }
        if (was_live) {
            notify_session_closed(session_id, handlers);
        }
        return was_live;
    } catch (const std::exception &e) {
        logger::instance().warning("Exception while cleaning up session resources: ", session_id, ", ", e.what());
    } catch (...) {
        logger::instance().warning("Unknown exception while cleaning up session resources: ", session_id);
    }
    return false;
}

// Does nothing when the server is not running or the timeout is 0, which turns expiry off.
void server::close_inactive_sessions() {
    if (!running_.load() || session_timeout_ == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto limit = std::chrono::seconds(session_timeout_);
    // Ids are gathered first and closed after the lock is released, because close_session takes
    // the same mutex and erases from the map being walked.
    std::vector<std::string> inactive;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        for (const auto &[id, dispatcher] : session_dispatchers_) {
            // The comparison is strict: with a timeout of 60, a session quiet for exactly 60
            // seconds stays open.
            if (dispatcher && now - dispatcher->get_last_activity() > limit) {
                inactive.push_back(id);
            }
        }
    }
    for (const auto &id : inactive) {
        logger::instance().info("Closing inactive session: ", id);
        close_session(id);
    }
}

bool server::is_session_initialized(const std::string &session_id) {
    if (session_id.empty()) {
        return false;
    }
    try {
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = initialized_sessions_.find(session_id);
        // An entry holding false gives the same answer as no entry at all.
        return found != initialized_sessions_.end() && found->second;
    } catch (const std::exception &e) {
        logger::instance().error("Exception checking if session is initialized: ", e.what());
        return false;
    }
}

void server::set_session_initialized(const std::string &session_id, bool initialized) {
    if (session_id.empty()) {
        logger::instance().warning("Cannot set initialization state for empty session_id");
        return;
    }
    try {
        std::lock_guard<std::mutex> lock(server_mutex_);
        // A missing dispatcher is only logged; the state is stored all the same, and
        // close_session_unless_active erases it later.
        if (session_dispatchers_.find(session_id) == session_dispatchers_.end()) {
            logger::instance().debug("Setting initialization state for HTTP session: ", session_id);
        }
        initialized_sessions_[session_id] = initialized;
    } catch (const std::exception &e) {
        logger::instance().error("Exception setting session initialization state: ", e.what());
    }
}

// Returns a snapshot, so callers can loop over it without the lock; a listed session may be closed
// before its turn comes.
std::vector<std::string> server::initialized_session_ids() {
    std::vector<std::string> ids;
    std::lock_guard<std::mutex> lock(server_mutex_);
    for (const auto &[id, initialized] : initialized_sessions_) {
        if (initialized) {
            ids.push_back(id);
        }
    }
    return ids;
}

bool server::has_attached_stream(const std::string &session_id) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    const auto found = session_records_.find(session_id);
    return found != session_records_.end() && found->second.stream_attached;
}

// Having a record in session_records_ is what counts as stateful here. The capabilities are
// returned by value, so they stay valid after the session closes.
json server::require_stateful_session(const std::string &session_id) {
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = session_records_.find(session_id);
        if (found != session_records_.end()) {
            return found->second.client_capabilities;
        }
    }
    throw std::runtime_error("Monitoring requires a stateful MCP session");
}

// Drops the queued messages stored under this uri. Event ids and pruned_through stay as they are,
// so the remaining messages keep their numbers, with gaps: dropping 5 from 4, 5, 6 leaves 4 and 6.
void server::discard_queued_messages(const std::string &session_id, const std::string &uri) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    const auto found = session_records_.find(session_id);
    if (found == session_records_.end()) {
        return;
    }
    session_record &record = found->second;
    for (auto it = record.replay_queue.begin(); it != record.replay_queue.end();) {
        if (it->uri == uri) {
            // queued_bytes must equal the sum of the queued message sizes, since
            // prune_replay_queues relies on it; the size is read before the erase destroys the
            // message.
            record.queued_bytes -= it->message.size();
            it = record.replay_queue.erase(it);
        } else {
            ++it;
        }
    }
}

void server::set_session_lease_check(session_lease_check check) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    session_lease_check_ = std::move(check);
}

// Registering a name again replaces its earlier handler.
void server::register_session_closed_handler(const std::string &name, session_closed_handler handler) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    session_closed_handlers_[name] = std::move(handler);
}

// Works on the caller's copy and takes no lock itself. Handlers run in name order, the order of
// std::map, and each has its own try block so that one failure does not keep the rest from
// running.
void server::notify_session_closed(const std::string &session_id,
                                   const std::map<std::string, session_closed_handler> &handlers) {
    for (const auto &[name, handler] : handlers) {
        if (!handler) {
            continue;
        }
        try {
            handler(session_id);
        } catch (const std::exception &e) {
            logger::instance().warning("Exception in session cleanup handler for ", session_id, ": ", e.what());
        } catch (...) {
            logger::instance().warning("Unknown exception in session cleanup handler for ", session_id);
        }
    }
}

// Lets a session thread give up its own entry. A thread cannot join itself, and destroying a
// joinable std::thread ends the process, so the handle is moved out, its entry erased, and the
// handle detached. Called from another thread, it changes nothing.
void server::detach_session_thread(const std::string &session_id) {
    std::thread own;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = session_threads_.find(session_id);
        if (found == session_threads_.end() || !found->second.joinable() ||
            found->second.get_id() != std::this_thread::get_id()) {
            return;
        }
        own = std::move(found->second);
        session_threads_.erase(found);
    }
    own.detach();
}

// One session's failure to send is swallowed so that the remaining sessions still get the
// notification.
void server::broadcast_notification(const json_rpc_request &notification) {
    for (const auto &id : initialized_session_ids()) {
        try {
            send_notification_json(id, notification.to_json());
        } catch (...) {}
    }
}

void server::send_notification(const std::string &session_id, const json_rpc_request &notification) {
    send_notification_json(session_id, notification.to_json());
}

// A session with an entry in session_threads_ gets the message as an event on its dispatcher; any
// other live session has it queued in its record. Messages for a session without a dispatcher
// entry are dropped, which also keeps a closed session's record from being created again.
void server::send_notification_json(const std::string &session_id, const json &message) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    const auto live = session_dispatchers_.find(session_id);
    if (live == session_dispatchers_.end()) {
        return;
    }
    if (session_threads_.find(session_id) != session_threads_.end()) {
        if (live->second) {
            live->second->send_event(detail::message_frame(message.dump()));
        }
        return;
    }
    session_record &record = session_records_[session_id];
    std::string text = message.dump();
    std::string uri;
    // Only resource updates carry a uri in the queue, which is what lets discard_queued_messages
    // pick them out; other messages are stored with an empty one.
    if (message.value("method", std::string()) == "notifications/resources/updated") {
        uri = message.at("params").value("uri", std::string());
    }
    // The id is taken but last_event_id moves only after the push, so a throwing push_back leaves
    // the numbering unchanged.
    const std::uint64_t event_id = record.last_event_id + 1;
    record.replay_queue.push_back(queued_message{event_id, std::move(uri), std::move(text)});
    record.last_event_id = event_id;
    // The size is read from the queued copy because text has been moved from.
    record.queued_bytes += record.replay_queue.back().message.size();
    prune_replay_queues();
    stream_cv_.notify_all();
}

// The caller must hold server_mutex_. The first pass brings each session under the message and
// byte limits; the second applies the same byte limit to all sessions together. The oldest
// messages go first, and pruned_through records the last id dropped.
void server::prune_replay_queues() {
    std::uint64_t total = 0;
    for (auto &[id, record] : session_records_) {
        // A single message larger than max_replay_bytes is dropped as well, leaving an empty queue
        // with pruned_through at that message's id.
        while (record.replay_queue.size() > max_replay_messages || record.queued_bytes > max_replay_bytes) {
            record.queued_bytes -= record.replay_queue.front().message.size();
            record.pruned_through = record.replay_queue.front().event_id;
            record.replay_queue.pop_front();
        }
        total += record.queued_bytes;
    }
    // Takes one message at a time from whichever session holds the most bytes at that moment. With
    // a limit of 100 and sessions holding 80 and 50, the total of 130 is cut from the first; once
    // it has lost a 40-byte message the total is 90 and the loop ends.
    while (total > max_replay_bytes) {
        session_record *largest = nullptr;
        for (auto &[id, record] : session_records_) {
            if (largest == nullptr || record.queued_bytes > largest->queued_bytes) {
                largest = &record;
            }
        }
        if (largest == nullptr || largest->replay_queue.empty()) {
            break;
        }
        const std::uint64_t size = largest->replay_queue.front().message.size();
        largest->pruned_through = largest->replay_queue.front().event_id;
        largest->replay_queue.pop_front();
        largest->queued_bytes -= size;
        total -= size;
    }
}

} // namespace mcp
