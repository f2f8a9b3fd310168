// The server-sent-event queue of one session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace httplib {
class DataSink;
}

namespace mcp {

// A session's queue of complete server-sent-event frames, its closed flag, and two times: its last activity (a
// request from its client or a frame its stream wrote, which keeps it from closing for inactivity) and its client's
// last request with the number of requests so far (which choose the session closed to make room for another).
class event_dispatcher {
public:
    // At most this many frames are queued; a new frame pushes out the oldest.
    static constexpr std::size_t max_queued_frames = 512;

    event_dispatcher();

    event_dispatcher(const event_dispatcher &) = delete;
    event_dispatcher &operator=(const event_dispatcher &) = delete;

    // Queues one frame; false when the frame is empty or the dispatcher is closed.
    bool send_event(const std::string &frame) noexcept;

    // Writes at most one queued frame to the sink. Waits up to timeout_ms for one; true when the stream should
    // go on (a frame was written, or nothing came), false when it is closed or the write failed.
    bool wait_event(httplib::DataSink *sink, int timeout_ms);

    // Waits until the dispatcher closes or the time has passed; returns whether it is closed.
    bool wait_for_close(int timeout_ms);

    void close() noexcept;
    // Activity that is not the client's own: a frame written on its stream.
    void touch();
    // A message from the client; counted when it is a request other than initialize or ping.
    void record_request(bool counted);
    std::chrono::steady_clock::time_point get_last_activity() const;
    std::chrono::steady_clock::time_point get_last_request() const;
    std::uint64_t request_count() const;
    bool is_closed() const noexcept { return closed_.load(); }

private:
    mutable std::mutex dispatcher_mutex_;
    std::condition_variable dispatcher_cv_;
    std::deque<std::string> messages_;
    std::atomic<bool> closed_{false};
    std::chrono::steady_clock::time_point last_activity_;
    std::chrono::steady_clock::time_point last_request_;
    std::uint64_t request_count_ = 0;
};

} // namespace mcp
