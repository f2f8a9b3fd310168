// The MCP library's logger, with the escaping of outside text for log lines.
#pragma once

#include <atomic>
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
class logger {
public:
    static logger &instance();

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
        write_line(line);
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
    // Writes a whole line, its newline included, in one write.
    void write_line(const std::string &line);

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
    std::mutex mutex_;
};

} // namespace mcp
