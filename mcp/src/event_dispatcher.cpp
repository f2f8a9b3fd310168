// event_dispatcher: queuing server-sent events and waiting for them.
#include "mcp/event_dispatcher.hpp"

#include <httplib.h>

namespace mcp {

// Keeps a bounded queue of frames between callers of send_event and a reader that calls wait_event
// repeatedly to write them to an httplib sink. One mutex guards the queue, both timestamps and the
// request counter, and one condition variable announces new frames as well as closing. Closing is
// one-way here: afterwards sends and waits return false, and frames still queued are not
// delivered.
event_dispatcher::event_dispatcher()
    : last_activity_(std::chrono::steady_clock::now()), last_request_(last_activity_) {}

bool event_dispatcher::send_event(const std::string &frame) noexcept {
    if (closed_.load() || frame.empty()) {
        return false;
    }
    try {
        std::lock_guard<std::mutex> lock(dispatcher_mutex_);
        if (closed_.load()) {
            return false;
        }
        // A full queue loses its oldest frames, so a slow reader misses early ones while the
        // sender still gets true.
        while (messages_.size() >= max_queued_frames) {
            messages_.pop_front();
        }
        messages_.push_back(frame);
        // wait_for_close sleeps on the same condition variable; waking a single thread could pick
        // that one and leave wait_event asleep.
        dispatcher_cv_.notify_all();
        return true;
    } catch (...) {
        return false;
    }
}

bool event_dispatcher::wait_event(httplib::DataSink *sink, int timeout_ms) {
    if (sink == nullptr || closed_.load()) {
        return false;
    }
    std::string frame;
    {
        std::unique_lock<std::mutex> lock(dispatcher_mutex_);
        if (closed_.load()) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        dispatcher_cv_.wait_until(lock, deadline, [this] { return closed_.load() || !messages_.empty(); });
        if (closed_.load()) {
            return false;
        }
        // A time-out without a frame still returns true: the stream is open and the caller may
        // wait again.
        if (messages_.empty()) {
            return true;
        }
        frame = std::move(messages_.front());
        messages_.pop_front();
    }
    if (frame.empty()) {
        return true;
    }
    try {
        if (sink->write && sink->write(frame.data(), frame.size())) {
            return true;
        }
    } catch (...) {}
    // close() locks dispatcher_mutex_, which is not recursive, so the lock above must already be
    // released.
    close();
    return false;
}

bool event_dispatcher::wait_for_close(int timeout_ms) {
    std::unique_lock<std::mutex> lock(dispatcher_mutex_);
    dispatcher_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return closed_.load(); });
    return closed_.load();
}

void event_dispatcher::close() noexcept {
    try {
        std::lock_guard<std::mutex> lock(dispatcher_mutex_);
        // Setting the flag under the mutex keeps a waiter from testing it, then sleeping through
        // the notification.
        if (!closed_.exchange(true)) {
            dispatcher_cv_.notify_all();
        }
    } catch (...) {
        closed_.store(true);
    }
}

void event_dispatcher::touch() {
    std::lock_guard<std::mutex> lock(dispatcher_mutex_);
    last_activity_ = std::chrono::steady_clock::now();
}

void event_dispatcher::record_request(bool counted) {
    std::lock_guard<std::mutex> lock(dispatcher_mutex_);
    last_activity_ = std::chrono::steady_clock::now();
    // Uncounted requests move this time too, whereas touch() leaves it alone.
    last_request_ = last_activity_;
    if (counted) {
        ++request_count_;
    }
}

std::chrono::steady_clock::time_point event_dispatcher::get_last_activity() const {
    std::lock_guard<std::mutex> lock(dispatcher_mutex_);
    return last_activity_;
}

std::chrono::steady_clock::time_point event_dispatcher::get_last_request() const {
    std::lock_guard<std::mutex> lock(dispatcher_mutex_);
    return last_request_;
}

std::uint64_t event_dispatcher::request_count() const {
    std::lock_guard<std::mutex> lock(dispatcher_mutex_);
    return request_count_;
}

} // namespace mcp
