// The MCP library's logger, with the escaping of outside text for log lines.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace mcp {

enum class log_level : int { DEBUG = 0, INFO = 1, WARNING = 2, ERROR = 3 };

// Makes a text safe for a terminal or log line: control bytes (C0, DEL, C1), backslashes and bytes that are
// not valid UTF-8 are written as escapes; other text, UTF-8 included, is kept.
std::string escape_log_text(std::string_view text);

// The library's diagnostic log: one line per call on standard error, with a local timestamp and a coloured
// level tag. Text arguments are escaped, since many of them come from clients.
//
// Threads: log() only queues its line; one writer thread writes the queued lines in order, in batches. Logging never waits
// for standard error: when the queue is full (a pipe on standard error that nobody reads), further lines are
// dropped and counted, and the next line that fits is preceded by one that names the count. The logger lives until
// the process ends and its writer is never joined, since a write to an unread pipe may never return; at exit
// (return from main, exit) the queued lines are written first, waiting at most exit_flush_time.
class logger {
public:
    // Lines queued at most; more are dropped.
    static constexpr std::size_t max_queued_lines = 1024;
    // The writer gathers the lines that follow the first of a batch for this long (less when the queue is half
    // full) and writes them at once: one wake-up of its thread per batch rather than per line.
    static constexpr std::chrono::milliseconds gather_time{10};
    // The longest wait for the queued lines to be written when the process exits or a start is refused.
    static constexpr std::chrono::milliseconds exit_flush_time{2000};

    static logger &instance();

    // Waits until every queued line has been written; false when that has not happened within the limit.
    bool flush(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    // Lines dropped since the process started.
    std::uint64_t dropped_lines() const;

    logger(const logger &) = delete;
    logger &operator=(const logger &) = delete;

    template <typename... Args>
    void log(log_level level, const Args &...args) {
        if (static_cast<int>(level) < min_level_.load(std::memory_order_relaxed)) {
            return;
        }
        std::string line;
        begin_line(line, level);
        (append(line, args), ...);
        line += '\n';
        write_line(std::move(line));
    }

    template <typename... Args>
    void debug(const Args &...args) {
        log(log_level::DEBUG, args...);
    }
    template <typename... Args>
    void info(const Args &...args) {
        log(log_level::INFO, args...);
    }
    template <typename... Args>
    void warning(const Args &...args) {
        log(log_level::WARNING, args...);
    }
    template <typename... Args>
    void error(const Args &...args) {
        log(log_level::ERROR, args...);
    }

private:
    logger() = default;

    static void begin_line(std::string &line, log_level level);
    // Queues a whole line, its newline included, or drops it when the queue is full.
    void write_line(std::string line);
    void writer_loop();

    template <typename T>
    static void append(std::string &line, const T &value) {
        if constexpr (std::is_convertible_v<const T &, std::string_view>) {
            line += escape_log_text(std::string_view(value));
        } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) {
            line += std::to_string(value);
        } else {
            std::ostringstream text;
            text << value;
            line += text.str();
        }
    }

    std::atomic<int> min_level_{static_cast<int>(log_level::INFO)};
    mutable std::mutex mutex_;
    std::condition_variable queued_cv_;  // a line was queued
    std::condition_variable written_cv_; // the queue was written out
    std::deque<std::string> queue_;
    bool writer_started_ = false;
    bool writing_ = false;
    std::uint64_t unreported_drops_ = 0;
    std::uint64_t dropped_total_ = 0;
};

} // namespace mcp
