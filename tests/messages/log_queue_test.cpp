// Tests of the bridge log queue: bursts, flush tasks and message texts.
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/messages/BridgeLogQueue.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace zenk::orvel;

namespace {

// Plays both outer ends of the queue: posted tasks are stored instead of run, and sent texts are
// collected, so a test decides when a flush happens. Both callbacks capture this, so a Harness
// must stay where it was built while its queue is in use.
struct Harness {
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> sent;
    // Shared ownership is required: write throws std::bad_weak_ptr on a queue that no shared_ptr
    // owns, as UnsharedQueueCannotSchedule shows.
    std::shared_ptr<BridgeLogQueue> queue = std::make_shared<BridgeLogQueue>(
        [this](const std::string& text) { sent.push_back(text); },
        [this](std::function<void()> task) { tasks.push_back(std::move(task)); });

    void runTasks()
    {
        // The tasks are moved out first because a running task may write to the queue and post
        // another one, and growing the vector during the loop would invalidate its iterators. A
        // task posted that way waits for the next runTasks.
        auto pending = std::move(tasks);
        tasks.clear();
        for (auto& task : pending) task();
    }
};

struct Item {
    std::string timestamp, level, category, message;
};

// Reads a sent message back into its log items, in payload order. It uses EXPECT because ASSERT
// works only in functions returning void; after a mismatch it carries on, and a member that could
// not be read may be left empty.
std::vector<Item> itemsOf(const std::string& message)
{
    const json::Document doc{message};
    std::string kind;
    EXPECT_TRUE(doc.root().member("kind").getString(kind));
    EXPECT_EQ(kind, "notification");
    std::vector<Item> items;
    for (const json::Value& v : doc.root().member("payload").elements()) {
        Item item;
        std::string type;
        EXPECT_TRUE(v.member("type").getString(type));
        EXPECT_EQ(type, "log");
        EXPECT_TRUE(v.member("timestamp").getString(item.timestamp));
        EXPECT_TRUE(v.member("level").getString(item.level));
        EXPECT_TRUE(v.member("category").getString(item.category));
        EXPECT_TRUE(v.member("message").getString(item.message));
        items.push_back(item);
    }
    return items;
}

}  // namespace

TEST(BridgeLogQueue, OneTaskAndOneMessagePerBurst)
{
    Harness h;
    // Level 100 is filtered before anything is scheduled, so not even a task is posted.
    h.queue->write(100, 0, "trace is never sent");
    EXPECT_TRUE(h.tasks.empty());
    h.queue->write(300, 4, "first");
    h.queue->write(500, 1, "second \"quoted\"\n");
    // Neither number is known. The line is still sent, with level "info" and category "Unknown" as
    // fallbacks.
    h.queue->write(42, 99, "third");
    ASSERT_EQ(h.tasks.size(), 1u);
    h.runTasks();
    ASSERT_EQ(h.sent.size(), 1u);
    const auto items = itemsOf(h.sent[0]);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].level, "info");
    EXPECT_EQ(items[0].category, "Client");
    EXPECT_EQ(items[0].message, "first");
    EXPECT_EQ(items[1].level, "error");
    EXPECT_EQ(items[1].category, "SecureChannel");
    // The quotes and the newline come back unchanged, so they were escaped in the JSON text.
    EXPECT_EQ(items[1].message, "second \"quoted\"\n");
    EXPECT_EQ(items[2].level, "info");
    EXPECT_EQ(items[2].category, "Unknown");
    // The seconds part admits 60, which std::tm allows for a leap second.
    EXPECT_TRUE(std::regex_match(items[0].timestamp, std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}")));
    // Exact member order and no white space.
    EXPECT_TRUE(h.sent[0].starts_with("{\"kind\":\"notification\",\"payload\":[{\"type\":\"log\",\"timestamp\":\""));
    EXPECT_NE(h.sent[0].find("\",\"level\":\"info\",\"category\":\"Client\",\"message\":\"first\"}"), std::string::npos);

    // The next line after a flush posts again; a flush with nothing waiting sends nothing.
    h.queue->flush();
    EXPECT_EQ(h.sent.size(), 1u);
    h.queue->write(400, 5, "again");
    // runTasks emptied the list, so this counts only the task posted by the new line. A queue that
    // still believed a task was pending would post none, and the line would wait forever.
    EXPECT_EQ(h.tasks.size(), 1u);
}

TEST(BridgeLogQueue, InvalidUtf8InALineIsReplaced)
{
    Harness h;
    // 0xFF never occurs in UTF-8 and 0xC3 lacks its continuation byte, so each becomes one U+FFFD,
    // the bytes EF BF BD. The second line shows that the damage does not spread past its own line.
    h.queue->write(300, 4, "server said \xFF\xC3");
    h.queue->write(300, 4, "next");
    h.runTasks();
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_TRUE(json::isValidUtf8(h.sent[0].data(), h.sent[0].size()));
    const std::vector<Item> items = itemsOf(h.sent[0]);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].message, "server said \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(items[1].message, "next");
}

TEST(BridgeLogQueue, FullQueueCountsDroppedLines)
{
    Harness h;
    // The numbers run from 0 to maxEntries + 9. The first maxEntries lines fill the queue and the
    // last 10 find it full.
    for (std::size_t i = 0; i < BridgeLogQueue::maxEntries + 10; ++i) h.queue->write(300, 0, std::to_string(i));
    ASSERT_EQ(h.tasks.size(), 1u);
    h.runTasks();
    ASSERT_EQ(h.sent.size(), 1u);
    const auto items = itemsOf(h.sent[0]);
    // The extra item is the queue's own warning. It comes first, ahead of the lines that were
    // kept.
    ASSERT_EQ(items.size(), BridgeLogQueue::maxEntries + 1);
    EXPECT_EQ(items[0].level, "warning");
    EXPECT_EQ(items[0].category, "Application");
    EXPECT_EQ(items[0].message, "10 log entries were dropped while the UI was busy");
    EXPECT_EQ(items[1].message, "0");
    // The last kept line is maxEntries - 1, so a full queue refuses new lines and does not push
    // out old ones.
    EXPECT_EQ(items.back().message, std::to_string(BridgeLogQueue::maxEntries - 1));
    // The count starts again after it was reported.
    h.queue->write(300, 0, "later");
    h.runTasks();
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(itemsOf(h.sent[1]).size(), 1u);
}

TEST(BridgeLogQueue, ClearAndLateTasks)
{
    Harness h;
    h.queue->write(300, 0, "dropped by clear");
    // clear removes the waiting line but cannot take back the task already posted, so two tasks
    // exist after the next write.
    h.queue->clear();
    h.queue->write(300, 0, "kept");
    ASSERT_EQ(h.tasks.size(), 2u);  // clear lets the next write post again
    h.runTasks();
    ASSERT_EQ(h.sent.size(), 1u);  // the second task finds nothing left
    const auto items = itemsOf(h.sent[0]);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].message, "kept");

    // A queue destroyed before its task runs sends nothing.
    h.queue->write(300, 0, "orphan");
    ASSERT_EQ(h.tasks.size(), 1u);
    // This drops the test's only reference. The posted task must not keep the queue alive, and
    // must do nothing once the queue is gone.
    h.queue.reset();
    h.runTasks();
    EXPECT_EQ(h.sent.size(), 1u);
}

// The sender calls write from inside a flush, which would deadlock if the queue held an ordinary
// mutex while sending.
TEST(BridgeLogQueue, SenderMayLogIntoTheSameQueue)
{
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> sent;
    std::shared_ptr<BridgeLogQueue> queue;
    queue = std::make_shared<BridgeLogQueue>(
        [&](const std::string& text) {
            sent.push_back(text);
            // Only the first message logs again; without this condition each message would cause
            // another and the test would not end.
            if (sent.size() == 1) queue->write(300, 5, "logged while sending");
        },
        [&](std::function<void()> task) { tasks.push_back(std::move(task)); });
    queue->write(300, 5, "one");
    for (std::size_t i = 0; i < tasks.size(); ++i) tasks[i]();
    // The nested line goes out in a message of its own and is not added to the one being sent.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(itemsOf(sent[1])[0].message, "logged while sending");
}

TEST(BridgeLogQueue, WritersOnManyThreads)
{
    Harness h;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&h, t] {
            for (int i = 0; i < 500; ++i) h.queue->write(300, t, "line");
        });
    }
    // The join comes before the tasks are read because the harness's vectors have no lock. For the
    // same reason only one write of the burst may post: two posts from different threads would
    // race in push_back.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(h.tasks.size(), 1u);
    h.runTasks();
    ASSERT_EQ(h.sent.size(), 1u);
    // 4 threads times 500 lines. This needs maxEntries to be at least 2000, or lines would be
    // dropped and a warning item added.
    EXPECT_EQ(itemsOf(h.sent[0]).size(), 2000u);
}

TEST(BridgeLogQueue, UnsharedQueueCannotSchedule)
{
    BridgeLogQueue queue([](const std::string&) {}, [](std::function<void()>) {});
    EXPECT_THROW(queue.write(300, 0, "x"), std::bad_weak_ptr);
}

TEST(BridgeLogQueue, Names)
{
    EXPECT_STREQ(logLevelName(100), "trace");
    EXPECT_STREQ(logLevelName(200), "debug");
    EXPECT_STREQ(logLevelName(300), "info");
    EXPECT_STREQ(logLevelName(400), "warning");
    EXPECT_STREQ(logLevelName(500), "error");
    EXPECT_STREQ(logLevelName(600), "fatal");
    // An unlisted level is not rounded to a neighbour: 42 lies below trace and still gives "info".
    EXPECT_STREQ(logLevelName(42), "info");
    const char* const categories[] = {"Network", "SecureChannel", "Session", "Server",  "Client",
                                      "Application", "Security", "EventLoop", "PubSub", "Discovery"};
    // The category number is the position in this table, so reordering the names would mislabel
    // lines.
    for (int c = 0; c < 10; ++c) EXPECT_STREQ(logCategoryName(c), categories[c]);
    EXPECT_STREQ(logCategoryName(10), "Unknown");
    EXPECT_STREQ(logCategoryName(-1), "Unknown");
    NullLogSink null;
    null.write(500, 0, "discarded");
    null.clear();
}

TEST(BridgeLogQueue, LocalTimeFormat)
{
    // The expected texts are local time, so the instants are built from today's local date and
    // turned back with mktime. Second 1 plus 42 ms gives "00:00:01.042", which checks the zero
    // padding of the fields.
    std::time_t now = std::time(nullptr);
    std::tm midnight{};
    localtime_r(&now, &midnight);
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 1;
    midnight.tm_isdst = -1;
    const auto time = std::chrono::system_clock::from_time_t(std::mktime(&midnight)) + std::chrono::milliseconds(42);
    EXPECT_EQ(formatLogTime(time), "00:00:01.042");
    midnight.tm_hour = 23;
    midnight.tm_min = 59;
    midnight.tm_sec = 59;
    // mktime writes its own answer into tm_isdst, so it is set to -1 again to let the library
    // decide whether daylight saving applies at this hour.
    midnight.tm_isdst = -1;
    // 999 ms must be printed as it is; rounding up would carry into the next day.
    const auto late = std::chrono::system_clock::from_time_t(std::mktime(&midnight)) + std::chrono::milliseconds(999);
    EXPECT_EQ(formatLogTime(late), "23:59:59.999");
    EXPECT_EQ(formatLogTime().size(), 12u);
}
