// The server-sent-event queue of one session.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace httplib {
class DataSink;
}

namespace mcp {

// A session's queue of complete server-sent-event frames, its closed flag and its last-activity time.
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
    void touch();
    std::chrono::steady_clock::time_point get_last_activity() const;
    bool is_closed() const noexcept { return closed_.load(); }

private:
    mutable std::mutex dispatcher_mutex_;
    std::condition_variable dispatcher_cv_;
    std::deque<std::string> messages_;
    std::atomic<bool> closed_{false};
    std::chrono::steady_clock::time_point last_activity_;
};

} // namespace mcp
