// Log destinations of a session: the LogSink interface, the sink that discards, and the bridge
// queue that batches entries for the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zenk::orvel {

class LogSink {
public:
    virtual ~LogSink() = default;
    // level: the stack's log level (100 trace .. 600 fatal); category: the stack's log category.
    virtual void write(std::int32_t level, std::int32_t category, std::string message) = 0;
    // Drops whatever is waiting.
    virtual void clear() = 0;
};

class NullLogSink final : public LogSink {
public:
    void write(std::int32_t, std::int32_t, std::string) override {}
    void clear() override {}
};

// Queues log entries from any thread and sends them to the page as one notification message per
// burst, from a task posted to the UI thread. At most 4096 entries wait; lines beyond that are
// counted and reported as a warning with the next message.
class BridgeLogQueue final : public LogSink, public std::enable_shared_from_this<BridgeLogQueue> {
public:
    static constexpr std::size_t maxEntries = 4096;

    using Sender = std::function<void(const std::string &)>;
    using Poster = std::function<void(std::function<void()>)>;

    struct Entry {
        std::string timestamp;
        std::int32_t level = 0;
        std::int32_t category = 0;
        std::string message;
    };

    BridgeLogQueue(Sender sender, Poster poster);

    void write(std::int32_t level, std::int32_t category, std::string message) override;
    void clear() override;
    // Sends what is waiting; run on the UI thread by the posted task.
    void flush();
    // The posted task: flushes when the queue still exists.
    static void flushTask(const std::weak_ptr<BridgeLogQueue> &queue);

private:
    Sender sender_;
    Poster poster_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::uint64_t droppedCount_ = 0;
    bool flushPending_ = false;
};

const char *logLevelName(std::int32_t level);
const char *logCategoryName(std::int32_t category);
// Local wall-clock time as HH:MM:SS.mmm.
std::string formatLogTime();
std::string formatLogTime(std::chrono::system_clock::time_point time);

} // namespace zenk::orvel
