// The subscription service without a server: request checks, answers while disconnected, and the batching of
// data-change values (coalescing, the MCP route, a value that is not valid UTF-8, a failed flush post).
#include <gtest/gtest.h>

#include "zenk/orvel/messages/BridgeMessages.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/services/SubscriptionService.hpp"
#include "zenk/orvel/values/EncodedTypedValue.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <deque>
#include <map>
#include <stdexcept>

using namespace zenk::orvel;
using Json = nlohmann::ordered_json;

namespace {

// Runs the service on one thread with no event loop: posted work waits in tasks until drain runs
// it, so a test decides when a flush happens. Member order matters. access points at the three
// members before it, and service comes last so that it is destroyed before everything it refers
// to. The lambdas capture this, so an object must stay where it was built.
struct Service {
    std::unique_ptr<zenk::Client> client;
    ConnectionPhase phase = ConnectionPhase::Disconnected;
    // Stands for the current connection attempt. What counts is which pointer it is, not the
    // number behind it.
    std::shared_ptr<int> attempt = std::make_shared<int>(0);
    ConnectionAccess access{&client, &phase, &attempt};
    std::deque<std::function<void()>> tasks;
    int failPosts = 0; // the next posts that throw
    // Shares the task queue with the service but ignores failPosts, so only the service's own
    // posts can be made to fail.
    PendingOperations pending{[this](std::function<void()> task) { tasks.push_back(std::move(task)); }};
    std::vector<NotificationBatch> batches;
    std::vector<std::pair<std::uint64_t, std::string>> samples;
    std::unique_ptr<SubscriptionService> service;

    Service() {
        SubscriptionService::Callbacks callbacks;
        // One unsigned comparison checks both ends of the range. Handle 0x0001000000000007 gives 7
        // and is a monitoring item; handle 1 wraps round to 0xFFFF000000000001, which is above the
        // limit, and stays a page item.
        callbacks.isMonitoringItem = [](std::uint64_t h) { return h - 0x0001000000000000ULL <= 0x0000FFFFFFFFFFFFULL; };
        callbacks.monitoringSample = [this](std::uint64_t h, const std::string &s) { samples.emplace_back(h, s); };
        service = std::make_unique<SubscriptionService>(
            access, pending,
            [this](std::function<void()> task) {
                if (failPosts > 0) {
                    // Counted down before the throw, so exactly the requested number of posts
                    // fail, and a failed post leaves nothing in the queue.
                    --failPosts;
                    throw std::runtime_error("post failed");
                }
                tasks.push_back(std::move(task));
            },
            [this](NotificationBatch batch) { batches.push_back(std::move(batch)); }, nullptr, std::move(callbacks));
    }
    // Each task is taken off the queue before it runs, because it may post further tasks. Those
    // are run too, so the queue is empty on return.
    void drain() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    // Sends one request through dispatch and returns its answer once the queue is drained. The
    // callback writes to a local by reference, so the answer has to arrive before this method
    // returns.
    OperationResult run(const std::string &operation, Json arguments) {
        arguments["operation"] = operation;
        arguments["handle"] = 1;
        // This status is not expected by any test, so a request that was never answered shows up
        // as a mismatch.
        OperationResult out{0xFFFFFFFFu, {}};
        const std::uint64_t handle = pending.begin([&](OperationResult r) { out = std::move(r); });
        service->dispatch(handle, OperationRequest::fromJson(std::move(arguments)));
        drain();
        return out;
    }
    // Decodes the batches afresh on each call and joins them in sending order, leaving the stored
    // batches untouched.
    std::vector<DataChanged> dataChanges() const {
        std::vector<DataChanged> out;
        for (const auto &batch : batches)
            for (DataChanged &d : dataChangesOf(batch)) out.push_back(std::move(d));
        return out;
    }
};

// Encodes a text with the real codec. The tests use it both for the input and for the expected
// value, so they do not depend on the exact layout of the encoding.
std::string valueJson(const std::string &text) {
    zenk::DataValue value{zenk::Variant(text)};
    return typedValueFromDataValue(value, value.value.type(), nullptr).valueJson;
}

// The test's bad texts with U+FFFD in place of the bytes that are not UTF-8.
std::string repaired(std::string text) {
    // The loop ends because the three replacement bytes contain no 0xFF. Other invalid bytes are
    // left alone, so a test text passed here may use only that one.
    for (std::size_t at; (at = text.find('\xff')) != std::string::npos;) text.replace(at, 1, "\xEF\xBF\xBD");
    return text;
}

// A request that passes the argument checks; the cases below change one key at a time, so a
// refusal can be traced to that key.
Json subscription(std::uint64_t handle) {
    return Json{{"subscription", handle},
                {"requestedPublishingInterval", 100},
                {"requestedLifetimeCount", 600},
                {"requestedMaxKeepAliveCount", 10},
                {"maxNotificationsPerPublish", 0},
                {"publishingEnabled", true},
                {"priority", 0}};
}

// Subscription 1 and item 5 are fixed; only the requested parameters vary.
Json item(Json parameters) {
    return Json{{"subscription", 1},   {"timestampsToReturn", 2},
                {"monitoredItem", 5},  {"itemToMonitor", Json{{"nodeId", "i=2258"}, {"attributeId", 13}}},
                {"monitoringMode", 2}, {"requestedParameters", std::move(parameters)}};
}

TEST(SubscriptionService, RequestChecksAndDisconnectedAnswers) {
    Service s;
    const Json parameters{{"samplingInterval", 100}, {"queueSize", 1}, {"discardOldest", true}};
    // The base is taken by value, so the shared requests stay unchanged from case to case.
    auto with = [](Json base, const char *key, Json value) {
        base[key] = std::move(value);
        return base;
    };
    auto filter = [&](Json f) { return item(with(parameters, "filter", std::move(f))); };
    // The status tells how far a request got. badDecodingError means the argument checks refused
    // it, while badNotConnected means it passed them and stopped at the missing connection. The
    // pairs mark the limits: a percent deadband of 100 passes and 100.5 does not, and an interval
    // of -5 is refused on modify but accepted on create. Priority 256 is one more than a byte
    // holds.
    struct Case {
        const char *name;
        const char *operation;
        Json arguments;
        std::uint32_t status;
        // The two event item operations answer with an empty filterResult even on failure; the
        // other operations answer with an empty object.
        Json result;
    } cases[] = {
        {"priority 256", "CreateSubscription", with(subscription(1), "priority", 256), badDecodingError,
         Json::object()},
        {"lifetime 2^32", "CreateSubscription", with(subscription(1), "requestedLifetimeCount", 4294967296ULL),
         badDecodingError, Json::object()},
        {"negative interval on modify", "ModifySubscription",
         Json{{"subscription", 1},
              {"requestedPublishingInterval", -5},
              {"requestedLifetimeCount", 1},
              {"requestedMaxKeepAliveCount", 1},
              {"maxNotificationsPerPublish", 0},
              {"priority", 0}},
         badDecodingError, Json::object()},
        {"negative interval on create goes on", "CreateSubscription",
         with(subscription(1), "requestedPublishingInterval", -5), badNotConnected, Json::object()},
        {"filter with trigger only", "CreateMonitoredItems", filter(Json{{"trigger", 1}}), badDecodingError,
         Json::object()},
        {"percent deadband 100.5", "CreateMonitoredItems", filter(Json{{"deadbandType", 2}, {"deadbandValue", 100.5}}),
         badDecodingError, Json::object()},
        {"negative deadband", "CreateMonitoredItems", filter(Json{{"deadbandType", 0}, {"deadbandValue", -1}}),
         badDecodingError, Json::object()},
        {"percent deadband 100", "CreateMonitoredItems", filter(Json{{"deadbandType", 2}, {"deadbandValue", 100}}),
         badNotConnected, Json::object()},
        {"timestamps 4", "CreateMonitoredItems", with(item(parameters), "timestampsToReturn", 4), badDecodingError,
         Json::object()},
        {"mode 3", "SetMonitoringMode", Json{{"subscription", 1}, {"monitoringMode", 3}, {"monitoredItem", 5}},
         badDecodingError, Json::object()},
        {"delete while disconnected", "DeleteMonitoredItems", Json{{"subscription", 1}, {"monitoredItem", 5}},
         badNotConnected, Json::object()},
        {"event mode while disconnected", "SetEventMonitoringMode",
         Json{{"subscription", 1}, {"monitoredItem", 5}, {"monitoringMode", 2}}, badNotFound,
         Json{{"filterResult", Json::object()}}},
        {"event create while disconnected", "CreateEventMonitoredItem",
         Json{{"subscription", 1},
              {"monitoredItem", 5},
              {"nodeId", "i=2253"},
              {"filterJson", "{}"},
              {"queueSize", 1},
              {"discardOldest", true}},
         badNotConnected, Json{{"filterResult", Json::object()}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OperationResult r = s.run(c.operation, c.arguments);
        EXPECT_EQ(r.statusCode, c.status);
        EXPECT_EQ(r.result, c.result);
    }
    (void)badInvalidArgument;
}

TEST(SubscriptionService, BurstsAreCoalescedIntoOneBatch) {
    Service s;
    s.service->onDataChange(1, valueJson("a1"));
    // Replaces a1, which has not been flushed yet, so only a2 may reach the page for item 1.
    s.service->onDataChange(1, valueJson("a2"));
    s.service->onDataChange(2, valueJson("b1"));
    // This handle lies in the monitoring range, so the value goes to the sample callback and not
    // into the page's batch.
    s.service->onDataChange(0x0001000000000007ULL, valueJson("m"));
    EXPECT_EQ(s.tasks.size(), 1u); // one flush per burst
    s.drain();
    ASSERT_EQ(s.batches.size(), 1u);
    auto changes = s.dataChanges();
    // Four values went in: one was superseded and one took the monitoring route, which leaves
    // items 1 and 2.
    ASSERT_EQ(changes.size(), 2u);
    for (const auto &d : changes) EXPECT_EQ(d.sample(), Json::parse(valueJson(d.monitoredItem == 1 ? "a2" : "b1")));
    ASSERT_EQ(s.samples.size(), 1u);
    // The sample is compared as exact text, so the key order and the unchanged value text inside
    // the wrapper are both part of the check.
    EXPECT_EQ(s.samples[0].second, "{\"type\":\"attribute\",\"dataValue\":" + valueJson("m") + "}");
    // A flush with nothing held sends no batch.
    s.service->flushNotifications();
    EXPECT_EQ(s.batches.size(), 1u);
}

// A value whose text is not valid UTF-8 goes out in its safe form, with the rest of its batch.
TEST(SubscriptionService, ValueThatIsNotUtf8DoesNotLoseTheBatch) {
    Service s;
    s.service->onDataChange(1, valueJson("good"));
    // The codec's own text for such a string is already safe; a raw text stands for any encoder that is not.
    s.service->onDataChange(2, std::string("{\"value\":{\"UaType\":12,\"Value\":\"bad \xff\xfe end\"}}"));
    s.drain();
    const auto changes = s.dataChanges();
    ASSERT_EQ(changes.size(), 2u);
    for (const auto &d : changes) {
        // By default dump throws on text that is not valid UTF-8, so getting this far already
        // shows that the sample was repaired. The two bad bytes must each become a replacement
        // character of their own.
        const std::string text = d.sample().dump();
        if (d.monitoredItem == 2)
            EXPECT_NE(text.find("bad \xEF\xBF\xBD\xEF\xBF\xBD end"), std::string::npos) << text;
        else
            EXPECT_NE(text.find("good"), std::string::npos);
    }
}

// The page text of a burst: each item once with its latest value, in the order items first changed, every item
// text as the one-record encoding writes it (a value that is not UTF-8 in its safe form, also when it replaces
// or is replaced by a good one), and the same after superseded texts were dropped from a large buffer.
TEST(SubscriptionService, BurstTextHasEachItemsLatestValueInFirstChangeOrder) {
    // Twelve rounds over three items make 36 texts of about 200 kB, some 7 MB in all, of which
    // only the last three are still wanted.
    const std::string big(200000, 'x');
    const std::string bad = "{\"value\":{\"UaType\":12,\"Value\":\"bad \xff end\"}}";
    struct Case {
        const char *name;
        std::vector<std::pair<std::uint64_t, std::string>> values; // in arrival order
    } cases[] = {
        {"repeated items",
         {{1, valueJson("a1")},
          {2, valueJson("b1")},
          {1, valueJson("a2")},
          {3, valueJson("c1")},
          {2, valueJson("b2")}}},
        {"not UTF-8 replaced and replacing", {{4, bad}, {5, valueJson("e1")}, {4, valueJson("d2")}, {5, bad}}},
        {"superseded texts over a megabyte", {}},
    };
    // The third case is filled by its index, so a case inserted before it would receive these
    // values instead. The round and item number at the end make every text distinct, so a stale
    // one cannot pass for the latest.
    for (int round = 0; round < 12; ++round)
        for (std::uint64_t item : {7u, 8u, 9u})
            cases[2].values.emplace_back(item, valueJson(big + std::to_string(round) + std::to_string(item)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Service s;
        for (const auto &[item, text] : c.values) s.service->onDataChange(item, text);
        // However many values arrive and however large they are, a burst posts a single flush.
        EXPECT_EQ(s.tasks.size(), 1u);
        s.drain();
        ASSERT_EQ(s.batches.size(), 1u);
        // The expected items: first-change order, latest value, each written as one record is.
        std::vector<std::uint64_t> order;
        // The map sorts by handle, so the order of arrival has to be kept separately. For the
        // repeated items the order is 1, 2, 3 and the latest values are a2, b2, c1.
        std::map<std::uint64_t, std::string> latest;
        for (const auto &[item, text] : c.values) {
            // Tested before the assignment below, which would create the entry and hide that the
            // item is new.
            if (!latest.count(item)) order.push_back(item);
            latest[item] = text;
        }
        std::vector<std::string> items;
        for (std::uint64_t item : order) {
            const std::string &text = latest[item];
            // Valid text is handed over raw and must come out as it went in; invalid text is
            // repaired and parsed first. In the second case item 4 ends with the good d2 and item
            // 5 with the bad text, so both branches are used.
            items.push_back(json::isValidUtf8(text.data(), text.size())
                                ? notificationJson(DataChanged{item, Json(), text})
                                : notificationJson(DataChanged{item, Json::parse(repaired(text))}));
        }
        // Compares the whole message text, which catches differences in order, separators or
        // encoding that decoded values would not show.
        EXPECT_EQ(notificationBatchMessage(s.batches[0]), makeNotificationMessage(items));
        const auto changes = s.dataChanges();
        ASSERT_EQ(changes.size(), order.size());
        for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(changes[i].monitoredItem, order[i]);
    }
}

// A flush that could not be posted does not block every later one.
TEST(SubscriptionService, FailedFlushPostDoesNotStopLaterNotifications) {
    Service s;
    s.failPosts = 1;
    // The failure reaches the caller of onDataChange, and no flush task has been queued at this
    // point.
    EXPECT_THROW(s.service->onDataChange(1, valueJson("lost post")), std::runtime_error);
    // This value has to post a flush of its own. If the service still took the failed one as
    // pending, drain would find nothing to run.
    s.service->onDataChange(1, valueJson("later"));
    s.drain();
    const auto changes = s.dataChanges();
    // Both values belong to item 1, so the later one replaces the one held from the failed post.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].sample(), Json::parse(valueJson("later")));
}

// A flush task of a replaced connection attempt delivers nothing; the next value posts a new one.
TEST(SubscriptionService, FlushOfAnOldConnectionAttemptIsDropped) {
    Service s;
    s.service->onDataChange(1, valueJson("old"));
    // A new pointer marks a new connection attempt, while the flush posted for the old value is
    // still waiting in the queue.
    s.attempt = std::make_shared<int>(1);
    s.service->reset();
    // Runs the flush left over from the former attempt, which must send nothing.
    s.drain();
    EXPECT_TRUE(s.batches.empty());
    // Reset must also have cleared the mark of a pending flush, or this value would wait for a
    // task that has already run.
    s.service->onDataChange(1, valueJson("new"));
    s.drain();
    ASSERT_EQ(s.dataChanges().size(), 1u);
    EXPECT_EQ(s.dataChanges()[0].sample(), Json::parse(valueJson("new")));
}

} // namespace
