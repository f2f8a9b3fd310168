// The logger and the escaping of outside text for log lines.
#include "mcp/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace mcp {

namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not well formed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned int lower = 0x80;
    unsigned int upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    if (byte(i + 1) < lower || byte(i + 1) > upper) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void append_hex_escape(std::string &out, unsigned char byte) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

} // namespace

std::string escape_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\\\";
            ++i;
        } else if (byte == '\n') {
            out += "\\n";
            ++i;
        } else if (byte == '\r') {
            out += "\\r";
            ++i;
        } else if (byte == '\t') {
            out += "\\t";
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            append_hex_escape(out, byte);
            ++i;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
        } else {
            const std::size_t length = utf8_sequence_length(text, i);
            // U+0080..U+009F (C2 80..C2 9F) are control characters as well.
            const bool c1_control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            if (length == 0 || c1_control) {
                append_hex_escape(out, byte);
                ++i;
                if (c1_control) {
                    append_hex_escape(out, static_cast<unsigned char>(text[i]));
                    ++i;
                }
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
        }
    }
    return out;
}

logger &logger::instance() {
    // Never destroyed: at exit its writer may still be blocked on a standard error that nobody reads.
    static logger *const the_logger = new logger();
    return *the_logger;
}

void logger::begin_line(std::string &line, log_level level) {
    // The local time text changes once a second; each thread keeps the last one it made.
    thread_local std::time_t stamped = -1;
    thread_local char stamp[32];
    thread_local std::size_t stamp_length = 0;
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    if (now != stamped) {
        std::tm local{};
        localtime_r(&now, &local);
        stamp_length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        stamped = now;
    }
    line.reserve(128);
    line.append(stamp, stamp_length);
    line += ' ';
    switch (level) {
    case log_level::DEBUG: line += "\x1b[36m[DEBUG]\x1b[0m "; break;
    case log_level::INFO: line += "\x1b[32m[INFO]\x1b[0m "; break;
    case log_level::WARNING: line += "\x1b[33m[WARNING]\x1b[0m "; break;
    case log_level::ERROR: line += "\x1b[31m[ERROR]\x1b[0m "; break;
    }
}

void logger::write_line(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writer_started_) {
        std::thread(&logger::writer_loop, this).detach();
        writer_started_ = true;
        // A process that returns from main or calls exit writes what is queued first.
        std::atexit([] { instance().flush(exit_flush_time); });
    }
    const std::size_t needed = unreported_drops_ > 0 ? 2 : 1;
    if (queue_.size() + needed > max_queued_lines) {
        ++unreported_drops_;
        ++dropped_total_;
        return;
    }
    // The writer sleeps on an empty queue, so the first line of a batch wakes it; a half-full queue ends its
    // gathering early.
    const bool first = queue_.empty();
    if (unreported_drops_ > 0) {
        std::string note;
        begin_line(note, log_level::WARNING);
        note += std::to_string(unreported_drops_) + " log lines dropped: standard error was not read in time\n";
        queue_.push_back(std::move(note));
        unreported_drops_ = 0;
    }
    queue_.push_back(std::move(line));
    if (first || queue_.size() >= max_queued_lines / 2) {
        queued_cv_.notify_one();
    }
}

void logger::writer_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_cv_.wait(lock, [this] { return !queue_.empty(); });
        queued_cv_.wait_for(lock, gather_time, [this] { return queue_.size() >= max_queued_lines / 2; });
        std::string text;
        while (!queue_.empty()) {
            text += queue_.front();
            queue_.pop_front();
        }
        writing_ = true;
        lock.unlock();
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break; // standard error is closed or broken: the lines are lost
            }
            written += static_cast<std::size_t>(n);
        }
        lock.lock();
        writing_ = false;
        if (queue_.empty()) {
            written_cv_.notify_all();
        }
    }
}

bool logger::flush(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return written_cv_.wait_for(lock, limit, [this] { return queue_.empty() && !writing_; });
}

std::uint64_t logger::dropped_lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_total_;
}

} // namespace mcp
