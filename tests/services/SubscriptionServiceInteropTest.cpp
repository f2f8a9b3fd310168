// The subscription service of a workbench session against a private node-opcua server: data changes with
// deadbands and queues, events filtered by Where text and by a visual model, a duplicate item handle,
// and the server killed and restarted.
#include <gtest/gtest.h>

#include "MonitoringTestSupport.hpp"
#include "interop_support.hpp"

#include "zenk/orvel/services/SubscriptionService.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

using namespace zo_core_test;
using zo::interop::PrivateServer;
using Json = nlohmann::ordered_json;

namespace {

// The handle is the caller's own number for the subscription; the server's id comes back in the
// reply. At 100 ms publishing, a keep-alive count of 10 is about one second and a lifetime count
// of 600 about a minute. OPC UA wants the lifetime to be at least three times the keep-alive
// count, which 600 against 10 meets. A maximum of 0 notifications per publish means no limit.
Json subscriptionArgs(std::uint64_t handle) {
    return Json{{"subscription", handle},
                {"requestedPublishingInterval", 100},
                {"requestedLifetimeCount", 600},
                {"requestedMaxKeepAliveCount", 10},
                {"maxNotificationsPerPublish", 0},
                {"publishingEnabled", true},
                {"priority", 0}};
}

// Asks for the Value attribute (13) in reporting mode (2) with both timestamps (2). The queue of
// 10 covers about one second of 100 ms samples.
Json itemArgs(std::uint64_t subscription, std::uint64_t item, const std::string &nodeId, Json filter = nullptr) {
    Json parameters{{"samplingInterval", 100}, {"queueSize", 10}, {"discardOldest", true}};
    // A plain item carries no filter key at all, rather than a null one.
    if (!filter.is_null()) parameters["filter"] = std::move(filter);
    return Json{{"subscription", subscription}, {"timestampsToReturn", 2},
                {"monitoredItem", item},        {"itemToMonitor", Json{{"nodeId", nodeId}, {"attributeId", 13}}},
                {"monitoringMode", 2},          {"requestedParameters", std::move(parameters)}};
}

// Listens on the Server object (i=2253). The order of the field paths matters: eventSeverities
// reads field 0, so Severity has to stay first. The empty where clause and the minimum severity of
// 0 leave the choice of events to whatever condition a test adds.
Json eventArgs(std::uint64_t subscription, std::uint64_t item, const std::string &eventType) {
    return Json{{"subscription", subscription},
                {"monitoredItem", item},
                {"nodeId", "i=2253"},
                {"filterJson", "{}"},
                {"fieldPaths", Json{"/Severity", "/Message"}},
                {"eventType", eventType},
                {"minimumSeverity", 0},
                {"whereClause", ""},
                {"queueSize", 100},
                {"discardOldest", true}};
}

// The values of one item in delivery order (the value JSON's "Value" member of the page's value form).
std::vector<double> valuesOf(const MonitorHarness &h, std::uint64_t item) {
    std::vector<double> out;
    for (const auto &d : h.notifications<DataChanged>()) {
        if (d.monitoredItem != item) continue;
        const Json v = d.sample();
        const Json *number = nullptr;
        // Two layouts are accepted: {"value":{"Value":7}} and {"Value":7}. The pointer refers into
        // v, so it must not outlive this pass of the loop.
        if (v.contains("value") && v["value"].is_object() && v["value"].contains("Value"))
            number = &v["value"]["Value"];
        else if (v.contains("Value"))
            number = &v["Value"];
        // Samples without a numeric value are skipped, so the result can be shorter than the list
        // of changes for the item.
        if (number && number->is_number()) out.push_back(number->get<double>());
    }
    return out;
}

// Does for events what valuesOf does for data changes: it picks one item's events in delivery
// order and reduces each to its severity. It relies on the item having been created with the field
// order of eventArgs.
std::vector<std::uint64_t> eventSeverities(const MonitorHarness &h, std::uint64_t item) {
    std::vector<std::uint64_t> out;
    for (const auto &e : h.notifications<EventsReceived>()) {
        // The emptiness test has to come before fields[0] is read.
        if (e.monitoredItem != item || e.fields.empty()) continue;
        const Json &severity = e.fields[0];
        const Json &value = severity.contains("value") ? severity["value"] : severity;
        if (value.contains("Value") && value["Value"].is_number()) out.push_back(value["Value"].get<std::uint64_t>());
    }
    return out;
}

// Only the number is compared, so a subscription and an item with the same handle could not be
// told apart. The tests therefore number subscriptions 1 and 2 and items from 10 upwards.
bool lost(const MonitorHarness &h, std::uint64_t handle) {
    for (const auto &l : h.notifications<ResourceLost>())
        if (l.resource == handle) return true;
    return false;
}

TEST(SubscriptionServiceInterop, DataChangesEventsLossAndRecovery) {
    PrivateServer::Options options;
    options.eventIntervalMs = 100;
    PrivateServer server(options);
    const auto &info = server.start();
    // Declared after the server, so it is destroyed first and the client goes away before the
    // server object does.
    MonitorHarness h;
    ASSERT_TRUE(h.connect(info.endpointUrl));

    OperationResult r = h.run("CreateSubscription", subscriptionArgs(1));
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    // The first key can be checked because ordered_json keeps insertion order; a sorted object
    // would put publishingEnabled ahead of subscriptionId.
    EXPECT_EQ(r.result.begin().key(), "subscriptionId");
    EXPECT_EQ(r.result["publishingEnabled"], true);

    // Two items on the 100 ms counter: one plain, one with an absolute deadband of 2.5.
    const std::string counter = info.nodeId("Counter");
    r = h.run("CreateMonitoredItems", itemArgs(1, 10, counter));
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    // No filter was sent, and the reply still states the deadband type, as 0.
    EXPECT_EQ(r.result["deadbandType"], 0);
    r = h.run("CreateMonitoredItems", itemArgs(1, 11, counter, Json{{"deadbandType", 1}, {"deadbandValue", 2.5}}));
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    EXPECT_EQ(r.result["deadbandType"], 1);
    EXPECT_EQ(r.result["deadbandValue"], 2.5);

    // A second create of a handle whose create is still in flight is refused at once; the first item works.
    const int first = h.submit("CreateMonitoredItems", itemArgs(1, 12, counter));
    // submit is used instead of run because run would wait for the first answer, and then the two
    // creates would no longer overlap.
    const int second = h.submit("CreateMonitoredItems", itemArgs(1, 12, counter));
    ASSERT_TRUE(h.until([&] { return h.results.count(first) && h.results.count(second); }));
    EXPECT_EQ(h.results[first].statusCode, 0u);
    EXPECT_EQ(h.results[second].statusCode, badInvalidArgument);
    // Items 10, 11 and 12: the refused duplicate neither adds an entry nor removes the one made by
    // the first create.
    EXPECT_EQ(h.session->subscriptions().dataChangeItemCount(), 3u);

    // Events: Severity above 600 as Where text, and the same condition as a visual model.
    const std::string eventType = info.nodeId("EventType");
    Json textItem = eventArgs(1, 20, eventType);
    // The outer pair of parentheses belongs to the raw string delimiter, the inner pair to the
    // query. The comparison is strict, so 600 itself is filtered out and 601 is the lowest
    // severity that passes.
    textItem["whereClause"] = R"((/Severity GREATERTHAN {"UaType":5,"Value":600}))";
    r = h.run("CreateEventMonitoredItem", textItem);
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    EXPECT_EQ(r.result["queueSize"], 100);

    // Operator 2 is GreaterThan in the OPC UA filter operators. Operand order carries the meaning:
    // field first, literal second gives Severity > 600, while swapping them would give 600 >
    // Severity. Both operands hold their content as JSON text, not as nested objects.
    const Json model{
        {"id", "b"},
        {"operator", 2},
        {"operands",
         Json{Json{{"kind", "field"},
                   {"operandJson", R"({"TypeDefinitionId":"i=2041","BrowsePath":["Severity"],"AttributeId":13})"}},
              Json{{"kind", "literal"}, {"valueJson", R"({"UaType":5,"Value":600})"}}}}};
    r = h.run("NormalizeEventWhere", Json{{"model", model}});
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    const OperationResult fromText =
        h.run("NormalizeEventWhere", Json{{"query", textItem["whereClause"].get<std::string>()}});
    // Both notations must normalize to the same filter; otherwise items 20 and 21 would not be
    // testing the same condition.
    EXPECT_EQ(r.result["filterJson"], fromText.result["filterJson"]);
    Json visualItem = eventArgs(1, 21, eventType);
    // The normalized filter travels under its own key, while whereClause keeps the empty text from
    // eventArgs.
    visualItem["whereFilterJson"] = r.result["filterJson"];
    r = h.run("CreateEventMonitoredItem", visualItem);
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();

    // One wait covers all four items, so the checks below have enough to compare. The banded item
    // needs only 3 values because it reports less often than the plain one on the same counter.
    ASSERT_TRUE(h.until([&] {
        return valuesOf(h, 10).size() >= 10 && valuesOf(h, 11).size() >= 3 && eventSeverities(h, 20).size() >= 4 &&
               eventSeverities(h, 21).size() >= 4;
    })) << "plain "
        << valuesOf(h, 10).size() << ", deadband " << valuesOf(h, 11).size() << ", text events "
        << eventSeverities(h, 20).size() << ", visual events " << eventSeverities(h, 21).size();
    const auto plain = valuesOf(h, 10);
    // Strictly greater, so a value delivered twice fails the check just as a reordered one does.
    for (std::size_t i = 1; i < plain.size(); ++i) EXPECT_GT(plain[i], plain[i - 1]);
    const auto banded = valuesOf(h, 11);
    // An absolute deadband reports a value only when it differs from the last reported one by more
    // than 2.5. For a whole-number counter the smallest such step is 3: after 4, the values 5 and
    // 6 are held back and 7 is reported.
    for (std::size_t i = 1; i < banded.size(); ++i) EXPECT_GE(banded[i] - banded[i - 1], 3.0) << i;
    for (std::uint64_t item : {20u, 21u})
        for (std::uint64_t severity : eventSeverities(h, item)) EXPECT_GT(severity, 600u) << item;

    // A queue of 2 values that are not discarded oldest first is created as asked and keeps delivering.
    ASSERT_EQ(h.run("CreateSubscription", subscriptionArgs(2)).statusCode, 0u);
    Json queued = itemArgs(2, 30, counter);
    // itemArgs sets a queue of 10 that discards the oldest, so both settings are overwritten here.
    queued["requestedParameters"]["queueSize"] = 2;
    queued["requestedParameters"]["discardOldest"] = false;
    r = h.run("CreateMonitoredItems", queued);
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    EXPECT_EQ(r.result["queueSize"], 2);
    EXPECT_EQ(r.result["discardOldest"], false);
    // Three values are more than the queue can hold at once, so delivery must go on after one full
    // queue has been sent.
    EXPECT_TRUE(h.until([&] { return valuesOf(h, 30).size() >= 3; }));

    // Operations on unknown handles and on the wrong subscription.
    EXPECT_EQ(h.run("DeleteMonitoredItems", Json{{"subscription", 2}, {"monitoredItem", 10}}).statusCode, badNotFound);
    // Handle 99 was never created, whereas item 10 in the check above exists but belongs to
    // subscription 1.
    EXPECT_EQ(h.run("DeleteEventMonitoredItem", Json{{"subscription", 1}, {"monitoredItem", 99}}).statusCode,
              badNotFound);
    // Item 12 is removed here, which is why the wait after the kill does not look for its loss.
    r = h.run("DeleteMonitoredItems", Json{{"subscription", 1}, {"monitoredItem", 12}});
    EXPECT_EQ(r.statusCode, 0u);
    // A successful delete answers with the bare number 0, not with an object.
    EXPECT_EQ(r.result, Json(0));

    // The server dies: the page learns that every subscription and item it held is gone.
    server.kill();
    ASSERT_TRUE(h.until([&] { return lost(h, 1) && lost(h, 10) && lost(h, 11) && lost(h, 20) && lost(h, 21); }));
    // Subscription 2 is not named in the wait above; the count of zero covers it as well.
    EXPECT_EQ(h.session->subscriptions().subscriptionCount(), 0u);

    // After the restart the handles are free again and new items deliver.
    server.restart();
    // The test does not call connect again: the session has to get back to Connected by itself,
    // hence the longer limit.
    ASSERT_TRUE(h.until([&] { return h.session->connection().phase() == ConnectionPhase::Connected; },
                        std::chrono::seconds(40)));
    // Reusing handles 1 and 10 shows that the loss cleared the old entries, since a handle still
    // in use would be refused.
    ASSERT_EQ(h.run("CreateSubscription", subscriptionArgs(1)).statusCode, 0u);
    ASSERT_EQ(h.run("CreateMonitoredItems", itemArgs(1, 10, counter)).statusCode, 0u);
    // The harness still holds the values item 10 delivered before the kill. Without this starting
    // count the wait below would be met at once by old data.
    const std::size_t before = valuesOf(h, 10).size();
    EXPECT_TRUE(h.until([&] { return valuesOf(h, 10).size() >= before + 3; }));
}

// A subscription the server ends while the connection stays (its lifetime run out): the page learns that it and
// its items are gone, a delete finds nothing, and the same handles can be made again and deliver.
TEST(SubscriptionServiceInterop, ASubscriptionTheServerEndsIsForgottenAndMadeAgain) {
    const zo::interop::ReadyLineProcess server(
        zo::interop::interopDir() / "misbehaving-server.mjs",
        {zo::interop::interopDir().string(), std::to_string(zo::interop::freeLoopbackTcpPort()), "0", "0", "1000000"});
    // The ready data is indexed by key from here on, so a server that did not start has to end the
    // test first.
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    // The namespace index is taken from the running server; with index 2 the counter is
    // ns=2;s=M.Counter.
    const std::string n = std::to_string(server.ready()["namespaceIndex"].get<int>());
    const std::string counter = "ns=" + n + ";s=M.Counter";
    MonitorHarness h;
    ASSERT_TRUE(h.connect(server.ready()["endpointUrl"]));
    // Two subscriptions, with data items on both and an event item on the first, so that the loss
    // has to reach more than one subscription and both kinds of item.
    ASSERT_EQ(h.run("CreateSubscription", subscriptionArgs(1)).statusCode, 0u);
    ASSERT_EQ(h.run("CreateSubscription", subscriptionArgs(2)).statusCode, 0u);
    ASSERT_EQ(h.run("CreateMonitoredItems", itemArgs(1, 10, counter)).statusCode, 0u);
    ASSERT_EQ(h.run("CreateMonitoredItems", itemArgs(2, 11, counter)).statusCode, 0u);
    OperationResult r = h.run("CreateEventMonitoredItem", eventArgs(1, 20, "i=2041"));
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    ASSERT_TRUE(h.until([&] { return valuesOf(h, 10).size() >= 2; }));

    // The method call runs over the same session that holds the subscriptions, and the losses
    // awaited below follow from it.
    r = h.run("CallTyped", Json{{"objectId", "ns=" + n + ";s=M"},
                                {"methodId", "ns=" + n + ";s=M.Expire"},
                                {"inputArguments", Json::array()}});
    ASSERT_EQ(r.statusCode, 0u) << r.result.dump();
    ASSERT_TRUE(h.until([&] { return lost(h, 1) && lost(h, 2) && lost(h, 10) && lost(h, 11) && lost(h, 20); }));
    // This sets the case apart from a dead server: the subscriptions are gone although the
    // connection never left this phase by the time of the check.
    EXPECT_EQ(h.session->connection().phase(), ConnectionPhase::Connected);
    EXPECT_EQ(h.session->subscriptions().subscriptionCount(), 0u);
    EXPECT_EQ(h.session->subscriptions().dataChangeItemCount(), 0u);
    EXPECT_EQ(h.session->subscriptions().eventItemCount(), 0u);

    // The answer is not found rather than not connected, because the session is up and only the
    // entry is missing.
    EXPECT_EQ(h.run("DeleteSubscriptions", Json{{"subscription", 2}}).statusCode, badNotFound);
    EXPECT_EQ(h.run("DeleteMonitoredItems", Json{{"subscription", 1}, {"monitoredItem", 10}}).statusCode, badNotFound);
    ASSERT_EQ(h.run("CreateSubscription", subscriptionArgs(1)).statusCode, 0u);
    ASSERT_EQ(h.run("CreateMonitoredItems", itemArgs(1, 10, counter)).statusCode, 0u);
    // As in the restart test, values from before the loss are still held and must not count as new
    // ones.
    const std::size_t before = valuesOf(h, 10).size();
    EXPECT_TRUE(h.until([&] { return valuesOf(h, 10).size() >= before + 3; }));
    EXPECT_EQ(h.run("DeleteSubscriptions", Json{{"subscription", 1}}).statusCode, 0u);
}

// A server that withholds every 5th notification message and cannot give it again: the page is told of each message
// of the subscription that is lost, and the values that did come arrive in order.
TEST(SubscriptionServiceInterop, NotificationMessagesThatCannotBeHadAreReported) {
    const zo::interop::ReadyLineProcess server(zo::interop::interopDir() / "limited-server.mjs",
                                               {"--port", std::to_string(zo::interop::freeLoopbackTcpPort()),
                                                "--withhold-every", "5", "--withheld", "unlisted"});
    ASSERT_TRUE(server.ready().contains("endpointUrl")) << "the server did not start";
    const std::string counter = "ns=" + std::to_string(server.ready().value("namespaceIndex", 0)) + ";s=Counter";
    MonitorHarness h;
    ASSERT_TRUE(h.connect(server.ready()["endpointUrl"]));
    ASSERT_EQ(h.run("CreateSubscription", subscriptionArgs(1)).statusCode, 0u);
    ASSERT_EQ(h.run("CreateMonitoredItems", itemArgs(1, 10, counter)).statusCode, 0u);
    // Two gaps are awaited so that the checks below see the pattern repeat. With every 5th message
    // withheld, that takes at least ten messages.
    ASSERT_TRUE(h.until([&] { return h.notifications<NotificationsLost>().size() >= 2; }, std::chrono::seconds(40)))
        << server.log();
    for (const NotificationsLost &gap : h.notifications<NotificationsLost>()) {
        EXPECT_EQ(gap.subscription, 1u);
        // Each gap covers exactly one message, for example 5 to 5 and then 10 to 10, never a range
        // that takes in delivered neighbours.
        EXPECT_EQ(gap.firstSequenceNumber, gap.lastSequenceNumber);
        EXPECT_EQ(gap.firstSequenceNumber % 5, 0u) << gap.firstSequenceNumber;
    }
    const std::vector<double> values = valuesOf(h, 10);
    ASSERT_GE(values.size(), 2u);
    // Only the order is checked, not the step, because values carried by a withheld message are
    // missing from the list.
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]);
    // Missing messages are reported as gaps and must not be taken for the end of the subscription.
    EXPECT_FALSE(lost(h, 1));
}

} // namespace
