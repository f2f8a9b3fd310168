// BridgeLogQueue: log lines gathered and sent to the page in bursts, one posted flush task at a time.
#include "zenk/orvel/messages/BridgeLogQueue.hpp"

#include <cstdio>
#include <ctime>

#include "zenk/orvel/json/JsonDocument.hpp"

namespace zenk::orvel {

namespace {

// Log lines from write collect under a mutex and leave as one notification message, so a burst
// costs one posted task rather than one per line. The first write after a flush or clear sets
// flushPending_ and posts flushTask; later writes just add to entries_ until flush takes the batch
// and resets the flag. When the queue is full, lines are counted instead of stored, and the next
// flush reports that count ahead of the stored lines.
constexpr std::int32_t kTrace = 100;
// Level 400 and category 5 label the line that flush makes up about dropped entries; they must
// agree with the tables below, where they give "warning" and "Application".
constexpr std::int32_t kWarning = 400;
constexpr std::int32_t kApplication = 5;

void appendItem(std::string &out, const std::string &timestamp, std::int32_t level, std::int32_t category,
                const std::string &message) {
    out += "{\"type\":\"log\",\"timestamp\":";
    json::appendQuoted(out, timestamp.data(), timestamp.size());
    out += ",\"level\":\"";
    // Level and category names come from fixed tables with no characters that need escaping, so
    // they go between the quotes as they are.
    out += logLevelName(level);
    out += "\",\"category\":\"";
    out += logCategoryName(category);
    out += "\",\"message\":";
    json::appendQuotedUtf8(out, message.data(), message.size()); // texts from servers may be invalid UTF-8
    out += '}';
}

} // namespace

BridgeLogQueue::BridgeLogQueue(Sender sender, Poster poster) : sender_(std::move(sender)), poster_(std::move(poster)) {}

void BridgeLogQueue::write(std::int32_t level, std::int32_t category, std::string message) {
    if (level == kTrace) return;
    std::string timestamp = formatLogTime();
    bool schedule = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (entries_.size() >= maxEntries) {
            ++droppedCount_;
        } else {
            entries_.push_back(Entry{std::move(timestamp), level, category, std::move(message)});
        }
        if (!flushPending_) {
            flushPending_ = true;
            schedule = true;
        }
    }
    if (!schedule) return;
    // shared_from_this needs the queue to be owned by a shared_ptr. The task holds a weak pointer,
    // so a waiting task does not keep the queue alive. The poster is called after the lock is
    // released because one that ran the task at once would lock mutex_ again in flush.
    const std::weak_ptr<BridgeLogQueue> self = shared_from_this();
    poster_([self] { flushTask(self); });
}

void BridgeLogQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    droppedCount_ = 0;
    // A task posted earlier may still run after this; it then finds nothing and returns, or sends
    // what newer writes have added.
    flushPending_ = false;
}

void BridgeLogQueue::flushTask(const std::weak_ptr<BridgeLogQueue> &queue) {
    if (const std::shared_ptr<BridgeLogQueue> strong = queue.lock()) strong->flush();
}

void BridgeLogQueue::flush() {
    std::vector<Entry> entries;
    std::uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap keeps the lock short: building and sending the text happen outside it, so a
        // sender that logs can call write without deadlock.
        entries.swap(entries_);
        dropped = droppedCount_;
        droppedCount_ = 0;
        flushPending_ = false;
    }
    if (entries.empty() && dropped == 0) return;

    std::size_t size = 64;
    for (const Entry &e : entries) size += e.message.size() + 96;
    std::string text;
    text.reserve(size);
    text += "{\"kind\":\"notification\",\"payload\":[";
    bool first = true;
    if (dropped > 0) {
        appendItem(text, formatLogTime(), kWarning, kApplication,
                   std::to_string(dropped) + " log entries were dropped while the UI was busy");
        first = false;
    }
    for (const Entry &e : entries) {
        if (!first) text += ',';
        first = false;
        appendItem(text, e.timestamp, e.level, e.category, e.message);
    }
    text += "]}";
    sender_(text);
}

const char *logLevelName(std::int32_t level) {
    switch (level) {
    case 100: return "trace";
    case 200: return "debug";
    case 400: return "warning";
    case 500: return "error";
    case 600: return "fatal";
    default: return "info";
    }
}

const char *logCategoryName(std::int32_t category) {
    static const char *const names[] = {"Network",     "SecureChannel", "Session",   "Server", "Client",
                                        "Application", "Security",      "EventLoop", "PubSub", "Discovery"};
    if (category < 0 || category > 9) return "Unknown";
    return names[category];
}

std::string formatLogTime(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    const auto sinceEpoch = time.time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    // The remainder keeps the sign of the count, so a time 250 ms before the epoch gives -250,
    // which becomes 750 and stays within the three digits printed.
    if (millis < 0) millis += 1000;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%03u", static_cast<unsigned>(local.tm_hour),
                  static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                  static_cast<unsigned>(millis));
    return buffer;
}

std::string formatLogTime() { return formatLogTime(std::chrono::system_clock::now()); }

} // namespace zenk::orvel
