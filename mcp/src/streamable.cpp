// The streamable HTTP transport: POST requests, GET streams and DELETE.
#include "mcp/server.hpp"

#include "server_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <tuple>

namespace mcp {

// One open GET stream: fixed when it attaches, then used only by its own connection thread.
struct server::stream_state {
    std::string session_id;
    // Shared ownership keeps the dispatcher alive for touch() in stream_events even if the session
    // leaves session_dispatchers_ meanwhile.
    std::shared_ptr<event_dispatcher> dispatcher;
    std::uint64_t cursor = 0; // the last event id delivered or skipped
    // Copy of the record's stream_generation at attach time. A later GET for the same session
    // raises the record's number, and the mismatch tells this stream to end.
    std::uint64_t generation = 0;
    // Events dropped from the replay queue before this stream could deliver them, still to be reported.
    std::uint64_t first_lost = 0;
    // Zero means nothing is waiting to be reported; stream_events tests this field, not
    // first_lost.
    std::uint64_t last_lost = 0;
};

namespace {

// A message whose id is null is treated like one without an id: it is processed but gets no
// answer.
bool is_request_message(const json &message) {
    return message.is_object() && message.contains("method") && message.contains("id") && !message.at("id").is_null();
}

// Works on the raw body, before validation, so each level is type-checked first. A batch is an
// array and gives false here; only its headers can mark it as stateless.
bool names_stateless_version(const json &body) {
    if (!body.is_object()) {
        return false;
    }
    const auto params = body.find("params");
    if (params == body.end() || !params->is_object()) {
        return false;
    }
    const auto meta = params->find("_meta");
    return meta != params->end() && meta->is_object() && meta->contains("io.modelcontextprotocol/protocolVersion");
}

// Where a body that is no JSON text went wrong: the byte, and whether it is no UTF-8 there.
std::string parse_error_text(const std::string &body, const json::exception &error) {
    // The caller catches every json::exception, but only parse_error carries a byte position,
    // hence the cast and the plain text when it fails.
    const auto *parse = dynamic_cast<const json::parse_error *>(&error);
    if (parse == nullptr || body.empty()) {
        return "Invalid JSON";
    }
    const std::string what = error.what();
    const bool utf8 = what.find("UTF-8") != std::string::npos;
    return "Invalid JSON at byte " + std::to_string(parse->byte) +
           (utf8 ? ": the body is not UTF-8 there (send JSON text in UTF-8)" : "");
}

// True when the body holds a request that shows the client at work: any but initialize and ping.
bool counts_as_request(const std::vector<json> &messages) {
    for (const auto &message : messages) {
        if (!is_request_message(message)) {
            continue;
        }
        const std::string method = message.value("method", std::string());
        if (method != "initialize" && method != "ping") {
            return true;
        }
    }
    return false;
}

// Whole seconds from now until a session may go, at least 1 and at most a day; the default wait without one.
int seconds_until(const std::optional<std::chrono::steady_clock::time_point> &first_free,
                  std::chrono::steady_clock::time_point now) {
    if (!first_free) {
        return server::session_retry_after_seconds;
    }
    // Rounds up, so a client told to wait does not come back too early: 1.2 seconds becomes 2, and
    // a moment already past becomes 1. The cap of 86400 is applied in 64 bits before the cast, so
    // a distant time cannot overflow int.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(*first_free - now);
    return std::max<int>(1, static_cast<int>(std::min<std::int64_t>(wait.count(), 86400)));
}

// Batches are part of the first classic version only; the later ones send one message per request.
bool has_batches(const std::string &version) { return version.empty() || version == protocol_version::classic; }

// Without the Expose header a browser hides Mcp-Session-Id from the calling script, which then
// could not send it back on later requests.
void set_classic_cors_headers(httplib::Response &response) {
    response.set_header("Access-Control-Allow-Headers", "Content-Type, Accept, Mcp-Session-Id, MCP-Protocol-Version");
    response.set_header("Access-Control-Expose-Headers", "Mcp-Session-Id, MCP-Protocol-Version");
}

// "<session id>:<n>" with n all digits, fitting 64 bits.
bool parse_last_event_id(const std::string &value, const std::string &session_id, std::uint64_t &event_id) {
    const std::string prefix = session_id + ":";
    if (value.size() <= prefix.size() || value.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string digits = value.substr(prefix.size());
    // Checked by hand because strtoull would also take leading spaces and a sign, so "-1" would
    // turn into a huge number.
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    // strtoull sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would look like ERANGE.
    errno = 0;
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(digits.c_str(), &end, 10);
    if (errno == ERANGE || end != digits.c_str() + digits.size()) {
        return false;
    }
    event_id = parsed;
    return true;
}

// The events_lost notification as one event-stream frame, without an event id.
std::string events_lost_frame(const std::string &session_id, std::uint64_t first, std::uint64_t last) {
    json params = json::object();
    params["firstLost"] = session_id + ":" + std::to_string(first);
    params["lastLost"] = session_id + ":" + std::to_string(last);
    params["count"] = last - first + 1;
    json_rpc_request notification;
    notification.method = events_lost_method;
    notification.params = std::move(params);
    return detail::message_frame(notification.to_json().dump());
}

} // namespace

// The checks run in a fixed order: parse, hand over stateless requests, validate all messages,
// treat initialize, find the session, and only then process. Each failing check answers and
// returns, so nothing has been processed when an error status from here goes out.
void server::handle_streamable_post(const httplib::Request &request, httplib::Response &response) {
    response.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    set_classic_cors_headers(response);

    json body;
    try {
        body = parse_message(request.body);
    } catch (const json::exception &e) {
        logger::instance().error("Failed to parse JSON: ", e.what());
        detail::set_json_body(
            response, 400,
            make_error_response(nullptr, error_code::parse_error, parse_error_text(request.body, e)).to_json());
        return;
    }

    const std::string header_version = request.get_header_value("MCP-Protocol-Version");
    // Any one of the three signs is enough: the version key in the body, an Mcp-Method header, or
    // a version header naming something other than a classic version. An absent version header
    // leaves the request classic.
    const bool stateless = names_stateless_version(body) || request.has_header("Mcp-Method") ||
                           (!header_version.empty() && !is_classic_version(header_version));
    if (stateless) {
        handle_modern_request(request, response, body);
        return;
    }

    // Every message of the body must be valid before any of them is processed.
    const bool batch = body.is_array();
    std::vector<json> messages;
    if (batch) {
        messages.assign(body.begin(), body.end());
    } else {
        messages.push_back(std::move(body));
    }
    for (const auto &message : messages) {
        if (!is_valid_message(message)) {
            // The first invalid message rejects the whole body. Its own id is echoed if usable, so
            // a client that sent a batch can tell which message was at fault.
            const auto id = message.is_object() ? message.find("id") : message.end();
            const json echoed = id != message.end() && is_valid_id(*id) ? *id : json();
            response.set_header("MCP-Protocol-Version", detail::classic_version_for(request));
            detail::set_json_body(
                response, 400, make_error_response(echoed, error_code::invalid_request, "Invalid Request").to_json());
            return;
        }
    }
    // Only an empty batch gets here with no messages, since a single body always puts one into the
    // list. The calls to messages.front() below rely on this return.
    if (messages.empty()) {
        response.set_header("MCP-Protocol-Version", detail::classic_version_for(request));
        detail::set_json_body(response, 400,
                              make_error_response(nullptr, error_code::invalid_request, "Invalid Request").to_json());
        return;
    }

    // A batch runs under one existing session named in the request header, while initialize
    // creates a session and returns its id in the response header, so the two cannot be mixed.
    if (batch && std::any_of(messages.begin(), messages.end(), [](const json &message) {
            return is_request_message(message) && message.value("method", std::string()) == "initialize";
        })) {
        response.set_header("MCP-Protocol-Version", detail::classic_version_for(request));
        detail::set_json_body(response, 400,
                              make_error_response(nullptr, error_code::invalid_request,
                                                  "initialize cannot be batched: send it as a request of its own")
                                  .to_json());
        return;
    }
    if (!batch && messages.front().value("method", std::string()) == "initialize" &&
        is_request_message(messages.front())) {
        start_streamable_session(request, response, messages.front());
        return;
    }
    // Set only after the initialize branch, because start_streamable_session chooses its version
    // from the params and not from the request header.
    response.set_header("MCP-Protocol-Version", detail::classic_version_for(request));
    if (!batch && messages.front().value("method", std::string()) == "initialize") {
        response.status = 202; // an initialize without an id asks for nothing
        return;
    }

    const std::string session_id = request.get_header_value("Mcp-Session-Id");
    if (session_id.empty()) {
        detail::set_error_body(response, 400, "Missing Mcp-Session-Id header");
        return;
    }
    bool known = false;
    std::string unbatched_version;
    {
        // Finding the session and counting the request happen under one lock. room_candidates
        // passes over sessions with an entry in requests_in_flight_, so a gap between the two
        // steps would let a session be picked for closing just as its request starts.
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = session_dispatchers_.find(session_id);
        const auto record = session_records_.find(session_id);
        // A batch refused for its version is neither recorded as a request nor counted in flight,
        // so it does not keep the session alive and needs no guard.
        if (batch && found != session_dispatchers_.end() && record != session_records_.end() &&
            !has_batches(record->second.protocol_version)) {
            unbatched_version = record->second.protocol_version;
        } else if (found != session_dispatchers_.end()) {
            found->second->record_request(counts_as_request(messages));
            ++requests_in_flight_[session_id];
            known = true;
        }
    }
    if (!unbatched_version.empty()) {
        detail::set_json_body(response, 400,
                              make_error_response(nullptr, error_code::invalid_request,
                                                  "Protocol version " + unbatched_version +
                                                      " has no batches: send each message as a request of its own")
                                  .to_json());
        return;
    }
    if (!known) {
        const json &only = messages.front();
        // Only a single request has an id to answer to; for a batch, a notification or a response
        // the error carries a null id.
        answer_unknown_session(response, session_id, !batch && is_request_message(only) ? only.at("id") : json());
        return;
    }
    // Undoes the count taken under the lock above on every way out, exceptions included. The entry
    // is erased at zero because room_candidates tests for the key, not its value: with two
    // parallel POSTs the count goes 2, 1, then the key disappears. The members are references, so
    // the guard must not outlive session_id.
    struct in_flight_guard {
        server &owner;
        const std::string &id;
        ~in_flight_guard() {
            std::lock_guard<std::mutex> lock(owner.server_mutex_);
            const auto found = owner.requests_in_flight_.find(id);
            if (found != owner.requests_in_flight_.end() && --found->second == 0) {
                owner.requests_in_flight_.erase(found);
            }
        }
    } guard{*this, session_id};

    bool has_request = false;
    for (const auto &message : messages) {
        has_request = has_request || is_request_message(message);
    }
    // With no request in the body there is nothing to answer: notifications are run, responses are
    // dropped, and the client gets an empty 202.
    if (!has_request) {
        for (const auto &message : messages) {
            if (!is_response_message(message)) {
                process_request(parse_request(message), session_id);
            }
        }
        response.status = 202;
        return;
    }

    const bool accepts_stream = request.get_header_value("Accept").find("text/event-stream") != std::string::npos;
    json answers = json::array();
    // Messages run one after another, so the answers keep the order of the requests. Notifications
    // between them are processed too but add nothing to the list.
    for (auto &message : messages) {
        if (is_response_message(message)) {
            continue;
        }
        // The move empties the stored message, so nothing after this line may read it; has_request
        // was worked out beforehand for that reason.
        const json_rpc_request parsed = parse_request(std::move(message));
        json answer = process_request(parsed, session_id);
        if (!parsed.id.is_null()) {
            answers.push_back(std::move(answer));
        }
    }
    if (answers.empty()) {
        response.status = 202;
        return;
    }
    // One answer goes back as plain JSON whatever Accept says. The event-stream form is used for
    // two or more answers to a client that accepts it; without that they go out as one JSON array.
    if (!accepts_stream || answers.size() == 1) {
        detail::set_json_body(response, 200, answers.size() == 1 ? answers.at(0) : answers);
        return;
    }
    // All frames are ready by now and are sent as one finished body, so this response does not
    // stay open like the GET stream.
    std::string events;
    for (const auto &answer : answers) {
        events += detail::message_frame(answer.dump());
    }
    response.status = 200;
    response.set_header("Cache-Control", "no-cache");
    response.set_content(events, "text/event-stream");
}

// The slot is taken before handle_initialize runs and given back if that fails, so the session
// limit also holds while several clients initialize at once. The session id is sent only after
// success.
void server::start_streamable_session(const httplib::Request &request, httplib::Response &response, const json &body) {
    const json_rpc_request parsed = parse_request(body);
    const json &params = parsed.params;
    const auto version = params.is_object() ? params.find("protocolVersion") : params.end();
    const bool names_version = version != params.end() && version->is_string();
    // Echoes the requested version if it is a classic one and otherwise names
    // protocol_version::classic. It is set this early so that the refusals below carry it too.
    response.set_header("MCP-Protocol-Version", names_version && is_classic_version(version->get<std::string>())
                                                    ? version->get<std::string>()
                                                    : std::string(protocol_version::classic));
    const std::string session_id = request.get_header_value("Mcp-Session-Id");
    if (!session_id.empty()) {
        std::lock_guard<std::mutex> lock(server_mutex_);
        // Only an id that is still live is refused. An unknown or closed one is ignored, and the
        // client gets a fresh id as if it had sent none.
        if (session_dispatchers_.find(session_id) != session_dispatchers_.end()) {
            detail::set_error_body(response, 400, "Session already initialized. Delete and re-create.");
            return;
        }
    }
    int retry_after = session_retry_after_seconds;
    // Must be called without server_mutex_, since room_candidates locks it. On true, retry_after
    // still holds the default wait, which the second refusal below uses.
    if (!make_room_for_session(retry_after)) {
        refuse_for_lack_of_slots(response, parsed.id, retry_after);
        return;
    }
    const std::string new_id = generate_session_id();
    auto dispatcher = std::make_shared<event_dispatcher>();
    dispatcher->touch();
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        if (!running_.load()) {
            detail::set_error_body(response, 503, "Server is not accepting sessions");
            return;
        }
        // The lock was free since make_room_for_session, so the slot may be gone. With a limit of
        // 10 and 9 sessions, two clients can both be told there is room; the first makes it 10 and
        // the second is refused here.
        if (max_sessions_ != 0 && session_dispatchers_.size() >= max_sessions_) {
            refuse_for_lack_of_slots(response, parsed.id, retry_after);
            return;
        }
        session_dispatchers_.emplace(new_id, std::move(dispatcher));
        // Marks the new session as busy while handle_initialize runs without the lock, so another
        // client looking for room does not pick it.
        ++requests_in_flight_[new_id];
    }
    json answer;
    try {
        answer = handle_initialize(parsed, new_id);
    } catch (const std::exception &e) {
        logger::instance().error("Initialize failed: ", e.what());
        answer = make_error_response(parsed.id, error_code::invalid_params, "Invalid initialize parameters").to_json();
    }
    // Failure can come as a returned error object as well as an exception; the catch turns the
    // second into the first, so one test covers both.
    const bool failed = answer.contains("error");
    {
        // A failed initialize leaves no session behind.
        std::lock_guard<std::mutex> lock(server_mutex_);
        // Erased outright instead of counted down: the new id has not been sent to the client yet,
        // so no other request is expected under it.
        requests_in_flight_.erase(new_id);
        if (failed) {
            session_dispatchers_.erase(new_id);
            session_records_.erase(new_id);
            initialized_sessions_.erase(new_id);
        }
    }
    if (failed) {
        detail::set_json_body(response, 400, answer);
        return;
    }
    response.set_header("Mcp-Session-Id", new_id);
    detail::set_json_body(response, 200, answer);
}

// Returns copies, so the list can be used without the lock but may be out of date by then. An
// empty list with slot_free false means that no session may be closed at present; with slot_free
// true it means that none needs to be.
std::vector<server::room_candidate> server::room_candidates(bool &slot_free) {
    using clock = std::chrono::steady_clock;
    std::vector<room_candidate> candidates;
    session_lease_check lease_end;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        // A limit of zero stands for no limit, so a slot is then always free.
        slot_free = max_sessions_ == 0 || session_dispatchers_.size() < max_sessions_;
        if (slot_free) {
            return candidates;
        }
        for (const auto &[id, dispatcher] : session_dispatchers_) {
            if (!dispatcher || requests_in_flight_.count(id) != 0) {
                continue;
            }
            // A client that holds its stream is still there; a legacy session lives only while its stream does.
            const auto record = session_records_.find(id);
            const bool streaming =
                session_threads_.count(id) != 0 || (record != session_records_.end() && record->second.stream_attached);
            // A session with more than one recorded request gets its own idle floor. For example,
            // with a last request at second 100 and a floor of 60, the session may be closed from
            // second 160 on.
            const bool returning = dispatcher->request_count() > 1;
            const clock::time_point last_request = dispatcher->get_last_request();
            const auto floor =
                std::chrono::seconds(returning ? session_reclaim_idle_returning_ : session_reclaim_idle_);
            candidates.push_back(room_candidate{id, streaming, last_request, last_request + floor});
        }
        // Copied under the lock so that the check can be called after the lock is released.
        lease_end = session_lease_check_;
    }
    if (lease_end) {
        for (auto &c : candidates) {
            // The check may take the application's own locks, so it runs without the server mutex.
            try {
                // The lease can only lengthen the protection. If the idle floor ends at second
                // 160, a lease until 200 gives 200, while a lease until 120 leaves 160.
                c.free_at = std::max(c.free_at, lease_end(c.id));
            } catch (...) {
                c.free_at = clock::time_point::max(); // when in doubt the session stays
            }
        }
    }
    // First the sessions whose client has gone (no open stream), then those still streaming; each group idle longest
    // first.
    std::sort(candidates.begin(), candidates.end(), [](const room_candidate &a, const room_candidate &b) {
        // false sorts before true, so a session without a stream that has been idle for two
        // minutes comes before a streaming one idle for ten. The id settles equal times and makes
        // the order definite.
        return std::tie(a.streaming, a.last_request, a.id) < std::tie(b.streaming, b.last_request, b.id);
    });
    return candidates;
}

// Works out the wait without closing anything. 0 means that an initialize could find room now;
// with no candidates, or none with a known time, the default wait is returned.
int server::seconds_until_room() {
    using clock = std::chrono::steady_clock;
    bool slot_free = false;
    const std::vector<room_candidate> candidates = room_candidates(slot_free);
    if (slot_free) {
        return 0;
    }
    const auto now = clock::now();
    std::optional<clock::time_point> first_free;
    for (const auto &c : candidates) {
        if (c.free_at <= now) {
            return 0;
        }
        // time_point::max() marks a session whose lease check failed. It says nothing about when
        // room will come, so it is left out and cannot turn into a one-day wait.
        if (c.free_at != clock::time_point::max()) {
            first_free = first_free ? std::min(*first_free, c.free_at) : c.free_at;
        }
    }
    return seconds_until(first_free, now);
}

// Closes at most one session, the first in the order of room_candidates that is due and lets
// itself be closed. True is no reservation: the caller must check the limit again under the lock
// before it inserts. retry_after is meaningful on false.
bool server::make_room_for_session(int &retry_after) {
    using clock = std::chrono::steady_clock;
    retry_after = session_retry_after_seconds;
    bool slot_free = false;
    const std::vector<room_candidate> candidates = room_candidates(slot_free);
    if (slot_free) {
        return true;
    }
    if (candidates.empty()) {
        return false;
    }
    const auto now = clock::now();
    std::optional<clock::time_point> first_free;
    for (const auto &c : candidates) {
        // The list is sorted by stream and last request, not by free_at, so a later candidate may
        // be due although this one is not. The loop therefore goes on and notes the earliest time
        // for the refusal.
        if (c.free_at > now) {
            if (c.free_at != clock::time_point::max()) {
                first_free = first_free ? std::min(*first_free, c.free_at) : c.free_at;
            }
            continue;
        }
        // The list is a snapshot and the lock has been released since. The close is given the
        // last_request the choice was based on, and if it declines, the next candidate is tried.
        if (close_session_if_idle(c.id, c.last_request)) {
            logger::instance().info("Closing least recently active session to make room: ", c.id);
            remember_closed_for_room(c.id, std::chrono::duration_cast<std::chrono::seconds>(now - c.last_request));
            return true;
        }
    }
    retry_after = seconds_until(first_free, now);
    return false;
}

void server::remember_closed_for_room(const std::string &session_id, std::chrono::seconds idle) {
    std::lock_guard<std::mutex> lock(server_mutex_);
    // The id joins the order list only when it is new to the map. That keeps both the same size,
    // so the trimming below removes matching entries, oldest first, and memory stays bounded.
    if (closed_for_room_.emplace(session_id, idle).second) {
        closed_for_room_order_.push_back(session_id);
    }
    while (closed_for_room_order_.size() > max_remembered_closed_sessions) {
        closed_for_room_.erase(closed_for_room_order_.front());
        closed_for_room_order_.pop_front();
    }
}

// Tells a client whose session was closed for room apart from one with an unknown id. An id
// already pushed out of the remembered list gets the plain 404 as well.
void server::answer_unknown_session(httplib::Response &response, const std::string &session_id, const json &id) {
    std::optional<std::chrono::seconds> idle;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = closed_for_room_.find(session_id);
        if (found != closed_for_room_.end()) {
            // Copied out so the lock can end here: seconds_until_room locks server_mutex_ again
            // through room_candidates, and a std::mutex must not be locked twice by one thread.
            idle = found->second;
        }
    }
    if (!idle) {
        detail::set_error_body(response, 404, "Session not found");
        return;
    }
    const int wait = seconds_until_room();
    const std::string seconds = std::to_string(wait);
    // The wait may be 0, which gives "Retry-After: 0" and the word "now" in the message; 5 gives
    // "in 5 seconds".
    response.set_header("Retry-After", seconds);
    detail::set_json_body(response, 404,
                          make_error_response(id, error_code::session_closed_for_room,
                                              "Session closed to make room for another client after " +
                                                  std::to_string(idle->count()) +
                                                  " seconds without a request; start a new session with initialize" +
                                                  (wait == 0 ? std::string(" now") : " in " + seconds + " seconds"))
                              .to_json());
}

// start_streamable_session calls this once with server_mutex_ held, so nothing in here may lock
// that mutex.
void server::refuse_for_lack_of_slots(httplib::Response &response, const json &id, int retry_after) {
    const std::string seconds = std::to_string(retry_after);
    response.set_header("Retry-After", seconds);
    detail::set_json_body(
        response, 503,
        make_error_response(id, error_code::too_many_sessions,
                            "Too many sessions: every session is in use; retry after " + seconds + " seconds")
            .to_json());
}

// Only checks the request and attaches the stream. The events are written later by stream_events,
// which the HTTP library calls through the content provider after this method has returned.
void server::handle_streamable_get(const httplib::Request &request, httplib::Response &response) {
    if (request.get_header_value("MCP-Protocol-Version") == protocol_version::stateless) {
        response.status = 405;
        response.set_header("Allow", "POST");
        return;
    }
    set_classic_cors_headers(response);
    response.set_header("MCP-Protocol-Version", detail::classic_version_for(request));

    const std::string session_id = request.get_header_value("Mcp-Session-Id");
    if (session_id.empty()) {
        detail::set_error_body(response, 400, "Missing Mcp-Session-Id header");
        return;
    }
    // Shared because both callbacks below keep it after this method returns; the state lives until
    // the library lets go of them.
    auto state = std::make_shared<stream_state>();
    state->session_id = session_id;
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = session_dispatchers_.find(session_id);
        if (found != session_dispatchers_.end()) {
            state->dispatcher = found->second;
        }
    }
    if (!state->dispatcher) {
        answer_unknown_session(response, session_id, json());
        return;
    }
    state->dispatcher->record_request(false); // opening a stream is the client's doing
    if (!is_session_initialized(session_id)) {
        detail::set_error_body(response, 400, "Session not initialized");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(server_mutex_);
        // The session may have closed since the lookup; a record must not outlive it.
        if (session_dispatchers_.find(session_id) == session_dispatchers_.end()) {
            detail::set_error_body(response, 404, "Session not found");
            return;
        }
        session_record &record = session_records_[session_id];
        const std::string last_event_id = request.get_header_value("Last-Event-ID");
        if (!last_event_id.empty()) {
            std::uint64_t cursor = 0;
            // An id above the last one issued cannot come from this session's history. With
            // last_event_id at 12, resuming after 12 is accepted and simply waits for 13, while 13
            // gets a 400.
            if (!parse_last_event_id(last_event_id, session_id, cursor) || cursor > record.last_event_id) {
                response.status = 400;
                return;
            }
            state->cursor = cursor;
        }
        // A resumed stream is told which of the events after its Last-Event-ID the replay bounds dropped; a new
        // one starts after them.
        if (state->cursor < record.pruned_through) {
            if (!last_event_id.empty()) {
                state->first_lost = state->cursor + 1;
                state->last_lost = record.pruned_through;
            }
            state->cursor = record.pruned_through;
        }
        // Puts the cursor just before the oldest event still queued: with 10 at the front, a
        // cursor of 5 becomes 9, so 10 is the next one sent.
        if (!record.replay_queue.empty() && state->cursor + 1 < record.replay_queue.front().event_id) {
            state->cursor = record.replay_queue.front().event_id - 1;
        }
        // Raising the generation makes this the session's current stream. An older stream sees the
        // mismatch in stream_events and ends; the notify wakes it at once instead of after its
        // wait of up to two seconds.
        state->generation = ++record.stream_generation;
        record.stream_attached = true;
        stream_cv_.notify_all();
    }
    response.set_header("Cache-Control", "no-cache");
    // The first callback is called again and again until it returns false; the second runs once
    // the library is done with the response, however it ended.
    response.set_chunked_content_provider(
        "text/event-stream", [this, state](std::size_t, httplib::DataSink &sink) { return stream_events(state, sink); },
        [this, state](bool) { release_stream(state); });
}

// Each call waits for something to send and writes it; returning false ends the stream. Exceptions
// are turned into false so that none reaches the library's connection code.
bool server::stream_events(const std::shared_ptr<stream_state> &state, httplib::DataSink &sink) {
    try {
        std::string frame;
        {
            std::unique_lock<std::mutex> lock(server_mutex_);
            // Gives the record only while the server runs and this is still the session's latest
            // stream. Call it with server_mutex_ held, and do not use the pointer after the lock
            // has been released.
            const auto current = [&]() -> session_record * {
                if (!running_.load()) {
                    return nullptr;
                }
                const auto found = session_records_.find(state->session_id);
                if (found == session_records_.end() || found->second.stream_generation != state->generation) {
                    return nullptr;
                }
                return &found->second;
            };
            // Ends early when the stream must stop, an event lies past the cursor or a loss is
            // waiting to be told. Otherwise it times out after two seconds and a heartbeat
            // follows.
            stream_cv_.wait_for(lock, std::chrono::seconds(2), [&] {
                session_record *record = current();
                return record == nullptr || state->cursor < record->last_event_id || state->last_lost != 0;
            });
            // Looked up afresh, since the wait releases the mutex and the session may have closed
            // or been taken over by another stream in the meantime.
            session_record *record = current();
            if (record == nullptr) {
                return false;
            }
            // A range already waiting is widened, not replaced: with 2 to 3 pending and events
            // pruned through 9, the client is told of 2 to 9 in one notice.
            if (state->cursor < record->pruned_through) {
                // Events this stream has not delivered yet were dropped: it says so and goes on after them.
                state->first_lost = state->first_lost == 0 ? state->cursor + 1 : state->first_lost;
                state->last_lost = record->pruned_through;
                state->cursor = record->pruned_through;
            }
            if (state->last_lost != 0) {
                frame = events_lost_frame(state->session_id, state->first_lost, state->last_lost);
                // Must be reset, because a last_lost left set would end the wait at once on every
                // call and repeat the notice without pause.
                state->first_lost = 0;
                state->last_lost = 0;
            }
            const queued_message *next = nullptr;
            // The first event past the cursor is the next one, which relies on the queue being in
            // ascending id order. One event is sent per call; with a backlog the wait condition is
            // already true, so the next call goes on directly.
            for (const auto &message : record->replay_queue) {
                if (message.event_id > state->cursor) {
                    next = &message;
                    break;
                }
            }
            if (next != nullptr) {
                // Appended, so a loss notice goes out before the event that follows the gap. next
                // points into the replay queue and is valid only under the lock, so its text is
                // copied here. The message must hold no line break, as one would end the data
                // field.
                frame += "id: " + state->session_id + ":" + std::to_string(next->event_id) +
                         "\r\nevent: message\r\ndata: " + next->message + "\r\n\r\n";
                // Moves on before the write is known to have worked. If it fails the stream ends,
                // and the client can resume from the last id it received.
                state->cursor = next->event_id;
            } else if (frame.empty()) {
                // Nothing in the queue lies past the cursor, so it catches up with the last id
                // issued. The frame starts with a colon, which event-stream clients ignore, but
                // writing it shows whether the connection still stands.
                state->cursor = record->last_event_id;
                frame = ": heartbeat\r\n\r\n";
            }
        }
        // Written after the lock is released, so a slow client holds up its own connection and not
        // the whole server.
        if (!sink.write(frame.data(), frame.size())) {
            return false;
        }
        // A frame the client took keeps the session from closing for inactivity; it is no request of the client's.
        state->dispatcher->touch();
        return true;
    } catch (...) {
        return false;
    }
}

void server::release_stream(const std::shared_ptr<stream_state> &state) {
    try {
        std::lock_guard<std::mutex> lock(server_mutex_);
        const auto found = session_records_.find(state->session_id);
        // A stream that was replaced may finish after its successor attached. Without the
        // generation test it would clear the newer stream's flag, and room_candidates would take a
        // connected client for one that has gone.
        if (found != session_records_.end() && found->second.stream_generation == state->generation) {
            found->second.stream_attached = false;
        }
    } catch (...) {}
}

void server::handle_streamable_delete(const httplib::Request &request, httplib::Response &response) {
    if (request.get_header_value("MCP-Protocol-Version") == protocol_version::stateless) {
        response.status = 405;
        response.set_header("Allow", "POST");
        return;
    }
    set_classic_cors_headers(response);
    response.set_header("MCP-Protocol-Version", detail::classic_version_for(request));
    const std::string session_id = request.get_header_value("Mcp-Session-Id");
    if (session_id.empty()) {
        response.status = 400;
        return;
    }
    {
        // The lookup serves only to answer 404 for an unknown session; the lock ends with this
        // block, before close_session is called.
        std::lock_guard<std::mutex> lock(server_mutex_);
        if (session_dispatchers_.find(session_id) == session_dispatchers_.end()) {
            response.status = 404;
            return;
        }
    }
    close_session(session_id);
    response.status = 200;
}

} // namespace mcp
