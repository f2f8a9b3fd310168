// Subscription engine on a simulated clock: publishing, keep-alive, lifetime, retransmission,
// queues, monitoring modes, triggering and event items.
#include <gtest/gtest.h>

#include "server/subscriptions/engine.hpp"
#include "server/subscriptions/event.hpp"

#include <ua/nodeids.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using namespace ua::subscriptions;

namespace {

// Drives the subscription engine without a network or real time. EngineTest owns a FakeHost, the
// limits and an Engine; its helpers create subscriptions and items, hand in publish requests and
// move a simulated clock that reaches the engine through tick(). The engine calls back into
// FakeHost for samples and gives it the responses, which are copied into Response records for the
// tests to inspect. The usual order is to set a host value, publish and advance; advancing without
// a waiting request makes the subscription late instead.
struct Response {
    UA_StatusCode serviceResult;
    UA_UInt32 subscriptionId;
    UA_UInt32 sequenceNumber;
    bool more;
    std::vector<UA_UInt32> available;
    std::vector<UA_StatusCode> results;
    std::vector<std::pair<UA_UInt32, UA_DataValue>> values; // client handle, value
    std::vector<UA_UInt32> eventHandles;
    std::vector<std::vector<std::string>> eventTypes;
    std::optional<UA_StatusCode> statusChange;
    // Judged by content alone, so an error response without notifications counts too;
    // serviceResult tells the two apart.
    bool keepAlive() const { return values.empty() && eventHandles.empty() && !statusChange; }
};

// The engine's view of the outside world: it supplies samples from a map and records what the
// engine sends or deletes. Tests read the public vectors directly.
class FakeHost : public Host {
public:
    std::map<UA_UInt32, double> values; // node id (numeric) -> current value
    std::vector<Response> responses;
    std::vector<UA_UInt32> deletedItems;
    std::vector<UA_UInt32> deletedSubscriptions;

    ~FakeHost() override { reset(); }
    // Response has no destructor of its own, but the data values in it were deep-copied and own
    // heap memory. They have to be cleared here before the vector drops them.
    void reset() {
        for (auto &r : responses)
            for (auto &[h, v] : r.values)
                UA_DataValue_clear(&v);
        responses.clear();
    }
    std::set<UA_UInt32> deferredNodes; // nodes whose samples arrive later
    std::vector<MonitoredItem *> deferred;
    // Returning false tells the engine that the sample is pending. The item pointer is kept in
    // deferred, and the value is handed in later through MonitoredItem::completeSample.
    bool sample(MonitoredItem &item, UA_DataValue &out) override {
        UA_DataValue_init(&out);
        if (deferredNodes.count(item.target().nodeId.identifier.numeric)) {
            deferred.push_back(&item);
            return false;
        }
        // operator[] inserts 0.0 for a node that no test has set, so an item on such a node still
        // gets a valid first sample of 0.
        double x = values[item.target().nodeId.identifier.numeric];
        UA_Variant_setScalarCopy(&out.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
        out.hasValue = true;
        return true;
    }
    // Flattens the response into a Response. The handle and request id are ignored, because the
    // tests identify responses by their order of arrival.
    void sendPublishResponse(void *, UA_UInt32, UA_PublishResponse &resp) override {
        // Aggregate initialisation follows the member order of Response; a member added in the
        // middle there has to be added here at the same place.
        Response r{resp.responseHeader.serviceResult,
                   resp.subscriptionId,
                   resp.notificationMessage.sequenceNumber,
                   resp.moreNotifications,
                   {resp.availableSequenceNumbers, resp.availableSequenceNumbers + resp.availableSequenceNumbersSize},
                   {resp.results, resp.results + resp.resultsSize},
                   {},
                   {},
                   {},
                   std::nullopt};
        for (size_t i = 0; i < resp.notificationMessage.notificationDataSize; ++i) {
            const UA_ExtensionObject &eo = resp.notificationMessage.notificationData[i];
            // The decoded type is recognised by its address in UA_TYPES, which must be settled
            // before the void pointer is cast to a notification struct.
            if (eo.content.decoded.type == &UA_TYPES[UA_TYPES_DATACHANGENOTIFICATION]) {
                auto *dcn = static_cast<UA_DataChangeNotification *>(eo.content.decoded.data);
                for (size_t k = 0; k < dcn->monitoredItemsSize; ++k) {
                    UA_DataValue v;
                    // A deep copy keeps the value readable after this call, whatever happens to
                    // resp then. reset() frees it.
                    UA_DataValue_copy(&dcn->monitoredItems[k].value, &v);
                    r.values.emplace_back(dcn->monitoredItems[k].clientHandle, v);
                }
            } else if (eo.content.decoded.type == &UA_TYPES[UA_TYPES_EVENTNOTIFICATIONLIST]) {
                auto *enl = static_cast<UA_EventNotificationList *>(eo.content.decoded.data);
                for (size_t k = 0; k < enl->eventsSize; ++k) {
                    r.eventHandles.push_back(enl->events[k].clientHandle);
                    std::vector<std::string> fields;
                    for (size_t f = 0; f < enl->events[k].eventFieldsSize; ++f) {
                        const UA_Variant &v = enl->events[k].eventFields[f];
                        // Fields that are not node ids become empty strings instead of being
                        // skipped, so index f still matches the select clause at f. With the
                        // clauses EventType and Severity an entry looks like {"2041", ""}.
                        fields.push_back(UA_Variant_hasScalarType(&v, &UA_TYPES[UA_TYPES_NODEID])
                                             ? std::to_string(static_cast<UA_NodeId *>(v.data)->identifier.numeric)
                                             : "");
                    }
                    r.eventTypes.push_back(fields);
                }
            } else if (eo.content.decoded.type == &UA_TYPES[UA_TYPES_STATUSCHANGENOTIFICATION]) {
                r.statusChange = static_cast<UA_StatusChangeNotification *>(eo.content.decoded.data)->status;
            }
        }
        // Moving hands over the vectors, so each copied value keeps one owner and is cleared once.
        responses.push_back(std::move(r));
    }
    std::vector<std::pair<UA_UInt32, std::string>> localEvents; // item id, "key=severity"
    // Receives events for items of internal subscriptions, which get no publish response. Keys are
    // joined without a separator, and a UInt16 value is appended after "=", so a single severity
    // field of 300 gives "Severity=300".
    void localEvent(MonitoredItem &item, const UA_KeyValueMap &fields) override {
        std::string text;
        for (size_t i = 0; i < fields.mapSize; ++i) {
            text += std::string(reinterpret_cast<char *>(fields.map[i].key.name.data), fields.map[i].key.name.length);
            if (UA_Variant_hasScalarType(&fields.map[i].value, &UA_TYPES[UA_TYPES_UINT16]))
                text += "=" + std::to_string(*static_cast<UA_UInt16 *>(fields.map[i].value.data));
        }
        localEvents.emplace_back(item.id(), text);
    }
    void itemDeleted(Subscription &, MonitoredItem &item) override { deletedItems.push_back(item.id()); }
    void subscriptionDeleted(Subscription &s) override { deletedSubscriptions.push_back(s.id()); }
};

// Members are destroyed in reverse order, so the engine goes before the limits and the host it
// calls back into. Keep engine declared after host.
class EngineTest : public ::testing::Test {
protected:
    FakeHost host;
    Limits limits;
    std::unique_ptr<Engine> engine;
    double clock = 0;
    // Its address serves as the session handle; the number itself is not used.
    int session = 0;

    void SetUp() override {
        // Lowers the floor for publishing intervals to one clock step, so the 100 ms that most
        // tests ask for is not revised upwards.
        limits.minPublishingInterval = 10;
        engine = std::make_unique<Engine>(host, limits);
    }
    Subscription *subscribe(double interval = 100, UA_UInt32 keepAlive = 3, UA_UInt32 lifetime = 30,
                            UA_UInt32 maxNotifications = 0, UA_Byte priority = 0) {
        // The settings take lifetime before keep-alive, while subscribe() takes keep-alive first.
        // subscribe(100, 3, 30) therefore becomes {100, 30, 3, 0, 0}.
        SubscriptionSettings s{interval, lifetime, keepAlive, maxNotifications, priority};
        return engine->createSubscription(&session, s);
    }
    // Creates a data-change item on a node in namespace 1 with a sampling interval of 50 ms, which
    // gives two samples in a 100 ms publishing cycle.
    MonitoredItem *watch(Subscription *s, UA_UInt32 node, UA_UInt32 handle, UA_UInt32 queueSize = 1,
                         bool discardOldest = true, UA_MonitoringMode mode = UA_MONITORINGMODE_REPORTING) {
        UA_ReadValueId rv;
        UA_ReadValueId_init(&rv);
        rv.nodeId = UA_NODEID_NUMERIC(1, node);
        rv.attributeId = UA_ATTRIBUTEID_VALUE;
        MonitoredItem *item = s->createItem(MonitoredItem::Kind::DataChange, rv, UA_TIMESTAMPSTORETURN_BOTH);
        item->configure(ItemSettings{handle, 50, queueSize, discardOldest});
        // Switching the mode on takes the first sample at once, so the client handle and queue
        // size have to be configured before this call.
        item->setMode(mode);
        return item;
    }
    // Hands one request to the engine, with acknowledgements given as pairs of subscription id and
    // sequence number. The engine may answer inside this call, for instance when a subscription is
    // late or none exists.
    void publish(std::vector<std::pair<UA_UInt32, UA_UInt32>> acks = {}) {
        UA_PublishRequest req;
        UA_PublishRequest_init(&req);
        std::vector<UA_SubscriptionAcknowledgement> a;
        for (auto [s, n] : acks)
            a.push_back({s, n});
        // The request borrows the vector's storage and must not be cleared with
        // UA_PublishRequest_clear, which would free memory it does not own.
        req.subscriptionAcknowledgements = a.data();
        req.subscriptionAcknowledgementsSize = a.size();
        engine->publish(&session, nullptr, req);
    }
    // Advances the clock in steps of 10 ms.
    void advance(double ms) {
        // The end is fixed before the loop, and tick() gets absolute time. Small steps let 50 ms
        // sampling and 100 ms publishing fall on their own ticks instead of merging into one jump.
        // A span that is no multiple of 10 is rounded up.
        for (double end = clock + ms; clock < end;) {
            clock += 10;
            engine->tick(clock);
        }
    }
    // Reads the payload without a type check, so it may be used just on values that hold a scalar
    // Double.
    static double num(const UA_DataValue &v) { return *static_cast<double *>(v.value.data); }
};

TEST_F(EngineTest, FirstCycleReportsTheInitialValueThenKeepAlivesEveryMaxKeepAliveCount) {
    host.values[1] = 5;
    Subscription *s = subscribe(100, 3);
    watch(s, 1, 11);
    // Two requests are handed in up front: the first carries the initial value, the second waits
    // three cycles for the keep-alive.
    publish();
    publish();
    advance(100);
    ASSERT_EQ(host.responses.size(), 1u);
    EXPECT_EQ(host.responses[0].sequenceNumber, 1u);
    ASSERT_EQ(host.responses[0].values.size(), 1u);
    EXPECT_EQ(host.responses[0].values[0].first, 11u);
    EXPECT_EQ(num(host.responses[0].values[0].second), 5);

    advance(200); // two quiet cycles: nothing
    EXPECT_EQ(host.responses.size(), 1u);
    advance(100); // the third: keep-alive carrying the next sequence number
    ASSERT_EQ(host.responses.size(), 2u);
    EXPECT_TRUE(host.responses[1].keepAlive());
    EXPECT_EQ(host.responses[1].sequenceNumber, 2u);
    // Message 1 was never acknowledged, so it is still offered for retransmission.
    EXPECT_EQ(host.responses[1].available, (std::vector<UA_UInt32>{1}));

    host.values[1] = 6;
    publish();
    advance(100);
    ASSERT_EQ(host.responses.size(), 3u);
    // The keep-alive announced number 2 without using it up, so the next message with data carries
    // 2 again.
    EXPECT_EQ(host.responses[2].sequenceNumber, 2u);
    ASSERT_EQ(host.responses[2].values.size(), 1u);
    EXPECT_EQ(num(host.responses[2].values[0].second), 6);
}

TEST_F(EngineTest, LateSubscriptionAnswersTheNextRequestAtOnce) {
    host.values[1] = 1;
    Subscription *s = subscribe(100);
    watch(s, 1, 1);
    advance(100); // data, but no request
    EXPECT_TRUE(s->late());
    EXPECT_TRUE(host.responses.empty());
    // No tick follows: the waiting data goes out within the publish call itself.
    publish();
    ASSERT_EQ(host.responses.size(), 1u);
    EXPECT_EQ(host.responses[0].values.size(), 1u);
    EXPECT_FALSE(s->late());
}

TEST_F(EngineTest, LifetimeExpiryDeletesTheSubscriptionAndReportsBadTimeout) {
    Subscription *s = subscribe(100, 1, 3); // lifetime revised to 3 * keep-alive = 3
    // The id is saved because expiry destroys the subscription, after which s must not be used.
    UA_UInt32 id = s->id();
    watch(s, 1, 1);
    // With no request waiting, the cycles at 100, 200 and 300 ms use up the lifetime count of 3.
    advance(300);
    EXPECT_EQ(engine->subscription(id), nullptr);
    EXPECT_EQ(host.deletedSubscriptions, (std::vector<UA_UInt32>{id}));
    EXPECT_EQ(host.deletedItems.size(), 1u);
    // The timeout could not be sent when it happened. It is held for the session and goes out with
    // its next request.
    publish();
    ASSERT_EQ(host.responses.size(), 1u);
    EXPECT_EQ(host.responses[0].subscriptionId, id);
    EXPECT_EQ(host.responses[0].statusChange, UA_STATUSCODE_BADTIMEOUT);
    // Once the status change is delivered, the session has neither a subscription nor a pending
    // notice left, so a further request fails at once.
    publish();
    ASSERT_EQ(host.responses.size(), 2u);
    EXPECT_EQ(host.responses[1].serviceResult, UA_STATUSCODE_BADNOSUBSCRIPTION);
}

TEST_F(EngineTest, QueueOverflowSetsTheOverflowBit) {
    struct Case {
        bool discardOldest;
        std::vector<double> values;
        // Index of the value that must carry the overflow bits. Five samples, 1 to 5, meet a queue
        // of three. Discarding the oldest leaves 3, 4, 5 with the mark on the first; otherwise the
        // newest entry is replaced each time, leaving 1, 2, 5 with the mark on the last.
        size_t flagged;
    } cases[] = {{true, {3, 4, 5}, 0}, {false, {1, 2, 5}, 2}};
    for (const Case &c : cases) {
        // Each case needs a fresh engine, recorded responses cleared and the clock back at 0,
        // since the fixture itself is set up once for the whole test.
        SetUp();
        host.reset();
        clock = 0;
        host.values[1] = 1;
        // The 1000 ms interval keeps the first cycle away until the four changes, 200 ms in total,
        // have been sampled.
        Subscription *s = subscribe(1000, 10, 100);
        watch(s, 1, 7, 3, c.discardOldest);
        for (double x : {2.0, 3.0, 4.0, 5.0}) {
            host.values[1] = x;
            advance(50);
        }
        publish();
        // Sampling goes on during this second, but the value stays 5, and an unchanged value adds
        // nothing to the queue.
        advance(1000);
        ASSERT_EQ(host.responses.size(), 1u);
        auto &vals = host.responses[0].values;
        ASSERT_EQ(vals.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(num(vals[i].second), c.values[i]) << c.discardOldest;
            // Both overflow bits have to be set; one of them alone does not count as an overflow.
            bool overflow = vals[i].second.hasStatus && (vals[i].second.status & kOverflowBits) == kOverflowBits;
            EXPECT_EQ(overflow, i == c.flagged) << c.discardOldest << " " << i;
        }
        engine.reset();
    }
}

TEST_F(EngineTest, RetransmissionAcknowledgeAndRepublish) {
    Subscription *s = subscribe(100, 10, 100);
    watch(s, 1, 1);
    UA_UInt32 id = s->id();
    for (double x : {1.0, 2.0}) {
        host.values[1] = x;
        publish();
        advance(100);
    }
    ASSERT_EQ(host.responses.size(), 2u);
    EXPECT_EQ(host.responses[1].available, (std::vector<UA_UInt32>{1, 2}));
    // One acknowledgement for each outcome: a stored message, a number that was never sent and a
    // subscription that does not exist.
    publish({{id, 1}, {id, 9}, {id + 100, 1}});
    // Acknowledgements take effect on receipt, before any response is sent. Their result codes
    // travel with the next response, which is checked at the end.
    EXPECT_EQ(s->availableSequenceNumbers(), (std::vector<UA_UInt32>{2}));
    UA_NotificationMessage msg;
    UA_NotificationMessage_init(&msg);
    EXPECT_EQ(s->republish(2, msg), UA_STATUSCODE_GOOD);
    EXPECT_EQ(msg.sequenceNumber, 2u);
    EXPECT_EQ(msg.notificationDataSize, 1u);
    // A successful republish fills msg with memory that the caller has to free.
    UA_NotificationMessage_clear(&msg);
    EXPECT_EQ(s->republish(1, msg), UA_STATUSCODE_BADMESSAGENOTAVAILABLE);
    host.values[1] = 3;
    advance(100);
    ASSERT_EQ(host.responses.size(), 3u);
    EXPECT_EQ(host.responses[2].results,
              (std::vector<UA_StatusCode>{UA_STATUSCODE_GOOD, UA_STATUSCODE_BADSEQUENCENUMBERUNKNOWN,
                                          UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID}));
}

TEST_F(EngineTest, MaxNotificationsPerPublishSplitsIntoMoreResponses) {
    Subscription *s = subscribe(100, 10, 100, 2);
    for (UA_UInt32 n = 1; n <= 5; ++n) {
        host.values[n] = n;
        watch(s, n, n);
    }
    // Five values at two per message need three responses, 2 + 2 + 1, but only two requests are
    // waiting.
    publish();
    publish();
    advance(100);
    ASSERT_EQ(host.responses.size(), 2u);
    EXPECT_EQ(host.responses[0].values.size(), 2u);
    EXPECT_TRUE(host.responses[0].more);
    EXPECT_EQ(host.responses[1].values.size(), 2u);
    EXPECT_TRUE(host.responses[1].more);
    EXPECT_TRUE(s->late()); // one left, no request
    // The late subscription sends its last value without waiting for the next cycle, and the split
    // messages are numbered 1, 2, 3.
    publish();
    ASSERT_EQ(host.responses.size(), 3u);
    EXPECT_EQ(host.responses[2].values.size(), 1u);
    EXPECT_FALSE(host.responses[2].more);
    EXPECT_EQ(host.responses[2].sequenceNumber, 3u);
}

TEST_F(EngineTest, PublishRequestQueueIsBounded) {
    limits.maxPublishRequestsPerSession = 2;
    // The engine is rebuilt after the limit has changed, so that it runs with the new value from
    // the start.
    engine = std::make_unique<Engine>(host, limits);
    // Without a subscription the request is refused at once and does not count towards the limit
    // of two.
    publish();
    ASSERT_EQ(host.responses.size(), 1u);
    EXPECT_EQ(host.responses[0].serviceResult, UA_STATUSCODE_BADNOSUBSCRIPTION);
    subscribe(1000);
    publish();
    publish();
    // The third request exceeds the limit, so one is answered with an error and two stay queued.
    // Closing the session later answers those two.
    publish();
    ASSERT_EQ(host.responses.size(), 2u);
    EXPECT_EQ(host.responses[1].serviceResult, UA_STATUSCODE_BADTOOMANYPUBLISHREQUESTS);
    // The requests of a closed session are answered with BadSessionClosed.
    engine->closeSession(&session);
    ASSERT_EQ(host.responses.size(), 4u);
    EXPECT_EQ(host.responses[2].serviceResult, UA_STATUSCODE_BADSESSIONCLOSED);
    EXPECT_EQ(host.responses[3].serviceResult, UA_STATUSCODE_BADSESSIONCLOSED);
}

TEST_F(EngineTest, MonitoringModesAndTriggering) {
    // The test runs for about ten cycles; a keep-alive count of 100 keeps keep-alives out of the
    // response counts.
    Subscription *s = subscribe(100, 100, 300);
    host.values[1] = 1;
    host.values[2] = 1;
    MonitoredItem *trigger = watch(s, 1, 1);
    // In sampling mode the item fills its queue but does not report by itself; its values go out
    // when the trigger reports.
    MonitoredItem *linked = watch(s, 2, 2, 1, true, UA_MONITORINGMODE_SAMPLING);
    std::vector<UA_StatusCode> addResults, removeResults;
    // 999 names no item. That shows up in the result for the entry, while the call as a whole
    // still succeeds.
    UA_UInt32 add[] = {linked->id(), 999};
    ASSERT_EQ(s->setTriggering(trigger->id(), add, 2, nullptr, 0, addResults, removeResults), UA_STATUSCODE_GOOD);
    EXPECT_EQ(addResults, (std::vector<UA_StatusCode>{UA_STATUSCODE_GOOD, UA_STATUSCODE_BADMONITOREDITEMIDINVALID}));

    publish();
    advance(100); // both initial values: the trigger reports and takes the linked one along
    ASSERT_EQ(host.responses.size(), 1u);
    EXPECT_EQ(host.responses[0].values.size(), 2u);

    host.values[2] = 2; // only the sampled item changes: nothing is reported
    // This request stays unanswered through the quiet cycle and is used when the trigger changes.
    publish();
    advance(100);
    EXPECT_EQ(host.responses.size(), 1u);
    host.values[1] = 2;
    advance(100);
    ASSERT_EQ(host.responses.size(), 2u);
    EXPECT_EQ(host.responses[1].values.size(), 2u);

    trigger->setMode(UA_MONITORINGMODE_DISABLED);
    // A disabled item takes no samples, so this change goes unnoticed and its queue stays empty
    // for 500 ms.
    host.values[1] = 3;
    publish();
    advance(500);
    EXPECT_EQ(host.responses.size(), 2u);
    EXPECT_EQ(trigger->queued(), 0u);
    trigger->setMode(UA_MONITORINGMODE_REPORTING); // samples at once
    advance(100);
    ASSERT_EQ(host.responses.size(), 3u);
    // One value this time: the linked item has not changed since it was last reported, so the
    // trigger has nothing to take along.
    ASSERT_EQ(host.responses[2].values.size(), 1u);
    EXPECT_EQ(num(host.responses[2].values[0].second), 3);

    EXPECT_EQ(s->deleteItem(linked->id()), UA_STATUSCODE_GOOD);
    // Deleting an item also removes it from the trigger's links, so a later trigger cannot reach
    // an item that is gone.
    EXPECT_TRUE(trigger->triggeredItems().empty());
    EXPECT_EQ(s->deleteItem(12345), UA_STATUSCODE_BADMONITOREDITEMIDINVALID);
}

TEST_F(EngineTest, LateSubscriptionsAreServedByPriority) {
    host.values[1] = 1;
    // The low-priority subscription is created first, so serving them in creation order would fail
    // the test. Both are late when the two requests arrive.
    Subscription *low = subscribe(100, 10, 100, 0, 1);
    Subscription *high = subscribe(100, 10, 100, 0, 200);
    watch(low, 1, 1);
    watch(high, 1, 2);
    advance(100);
    publish();
    publish();
    ASSERT_EQ(host.responses.size(), 2u);
    EXPECT_EQ(host.responses[0].subscriptionId, high->id());
    EXPECT_EQ(host.responses[1].subscriptionId, low->id());
}

// Resolves the operands of select and where clauses for a made-up event that has a severity and
// the base event type.
class FakeEvent : public OperandResolver {
public:
    UA_UInt16 severity;
    explicit FakeEvent(UA_UInt16 s) : severity(s) {}
    UA_StatusCode resolve(const UA_SimpleAttributeOperand &op, UA_Variant &out) override {
        UA_Variant_init(&out);
        // Looks at the first element of the browse path, so the path must not be empty.
        std::string name(reinterpret_cast<char *>(op.browsePath[0].name.data), op.browsePath[0].name.length);
        if (name == "Severity")
            return UA_Variant_setScalarCopy(&out, &severity, &UA_TYPES[UA_TYPES_UINT16]);
        if (name == "EventType") {
            UA_NodeId t = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE);
            // The variant has to own its data, because t ends with this block.
            return UA_Variant_setScalarCopy(&out, &t, &UA_TYPES[UA_TYPES_NODEID]);
        }
        // A field the event lacks is no error: the variant stays empty and the call succeeds.
        return UA_STATUSCODE_GOOD;
    }
    bool isOfType(const UA_NodeId &) override { return true; }
};

TEST_F(EngineTest, EventItemsFilterAndReportQueueOverflow) {
    Subscription *s = subscribe(100, 10, 100);
    UA_ReadValueId rv;
    UA_ReadValueId_init(&rv);
    rv.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER);
    rv.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
    MonitoredItem *item = s->createItem(MonitoredItem::Kind::Event, rv, UA_TIMESTAMPSTORETURN_NEITHER);

    UA_EventFilter ef;
    UA_EventFilter_init(&ef);
    UA_SimpleAttributeOperand sel[2];
    // EventType comes first, so the first field recorded for each event is its type.
    const char *names[] = {"EventType", "Severity"};
    for (int i = 0; i < 2; ++i) {
        UA_SimpleAttributeOperand_init(&sel[i]);
        sel[i].attributeId = UA_ATTRIBUTEID_VALUE;
        // Path and name are allocated on the heap, and the size is set to match, so that
        // UA_SimpleAttributeOperand_clear can free them below.
        sel[i].browsePath = UA_QualifiedName_new();
        *sel[i].browsePath = UA_QUALIFIEDNAME_ALLOC(0, names[i]);
        sel[i].browsePathSize = 1;
    }
    ef.selectClauses = sel;
    ef.selectClausesSize = 2;
    // Severity > 100
    UA_ContentFilterElement el;
    UA_ContentFilterElement_init(&el);
    el.filterOperator = UA_FILTEROPERATOR_GREATERTHAN;
    UA_ExtensionObject ops[2];
    // The operand borrows sel[1] and the literal borrows a local variable. The filter is therefore
    // never cleared as a whole, which would free memory that it does not own.
    UA_ExtensionObject_setValueNoDelete(&ops[0], &sel[1], &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);
    UA_LiteralOperand lit;
    UA_UInt16 hundred = 100;
    UA_Variant_setScalar(&lit.value, &hundred, &UA_TYPES[UA_TYPES_UINT16]);
    UA_ExtensionObject_setValueNoDelete(&ops[1], &lit, &UA_TYPES[UA_TYPES_LITERALOPERAND]);
    el.filterOperands = ops;
    el.filterOperandsSize = 2;
    ef.whereClause.elements = &el;
    ef.whereClause.elementsSize = 1;
    // The operands are cleared right after this call and before the first event, so the item has
    // to keep its own form of the filter.
    item->setEventFilter(ef);
    for (auto &x : sel)
        UA_SimpleAttributeOperand_clear(&x);

    item->configure(ItemSettings{42, 0, 2, true});
    item->setMode(UA_MONITORINGMODE_REPORTING);
    // 50 fails the where clause. 200, 300 and 400 pass, but the queue holds two, so 200 is dropped
    // and an overflow event is added. That makes three reported events.
    for (UA_UInt16 sev : {50, 200, 300, 400}) {
        // The event lives for one round of the loop, so the fields have to be resolved while it is
        // delivered.
        FakeEvent e(sev);
        item->deliverEvent(e);
    }
    publish();
    advance(100);
    ASSERT_EQ(host.responses.size(), 1u);
    const Response &r = host.responses[0];
    // The overflow event first, then the two newest events that passed the where clause.
    ASSERT_EQ(r.eventHandles.size(), 3u);
    EXPECT_EQ(r.eventTypes[0][0], std::to_string(UA_NS0ID_EVENTQUEUEOVERFLOWEVENTTYPE));
    EXPECT_EQ(r.eventTypes[1][0], std::to_string(UA_NS0ID_BASEEVENTTYPE));
    EXPECT_EQ(r.eventHandles[2], 42u);
}


TEST_F(EngineTest, EventsReachOnlyTheirRecipients) {
    // Distinct addresses stand for distinct sessions.
    int otherSession = 0, internal = 0;
    SubscriptionSettings settings{100, 100, 10, 0, 0};
    Subscription *a = engine->createSubscription(&session, settings);
    Subscription *b = engine->createSubscription(&otherSession, settings);
    // The last argument makes the subscription internal: its events arrive through
    // Host::localEvent.
    Subscription *local = engine->createSubscription(&internal, settings, true);
    UA_EventFilter ef;
    UA_EventFilter_init(&ef);
    UA_SimpleAttributeOperand sel;
    UA_SimpleAttributeOperand_init(&sel);
    sel.attributeId = UA_ATTRIBUTEID_VALUE;
    // Name and path live on the stack here, so this filter owns nothing and needs no clearing.
    UA_QualifiedName severity = UA_QUALIFIEDNAME(0, const_cast<char *>("Severity"));
    sel.browsePath = &severity;
    sel.browsePathSize = 1;
    ef.selectClauses = &sel;
    ef.selectClausesSize = 1;
    auto eventItem = [&](Subscription *s, UA_UInt32 node) {
        UA_ReadValueId rv;
        UA_ReadValueId_init(&rv);
        rv.nodeId = UA_NODEID_NUMERIC(0, node);
        rv.attributeId = UA_ATTRIBUTEID_EVENTNOTIFIER;
        MonitoredItem *it = s->createItem(MonitoredItem::Kind::Event, rv, UA_TIMESTAMPSTORETURN_NEITHER);
        it->setEventFilter(ef);
        // The clock never moves in this test, so queues are not drained. The size of 10 leaves
        // room for the four events that the fullest one receives.
        it->configure(ItemSettings{1, 0, 10, true});
        it->setMode(UA_MONITORINGMODE_REPORTING);
        return it;
    };
    MonitoredItem *ia = eventItem(a, UA_NS0ID_SERVER);
    MonitoredItem *ia2 = eventItem(a, UA_NS0ID_SERVER);
    MonitoredItem *ib = eventItem(b, UA_NS0ID_SERVER);
    MonitoredItem *elsewhere = eventItem(b, 1234);
    MonitoredItem *il = eventItem(local, UA_NS0ID_SERVER);
    // Chooses the nodes that the event reaches. The item on node 1234 does not match and has to
    // stay empty in each case.
    auto isServer = [](const UA_NodeId &n) { return n.namespaceIndex == 0 && n.identifier.numeric == UA_NS0ID_SERVER; };

    EventRecord event(UA_NODEID_NUMERIC(0, UA_NS0ID_BASEEVENTTYPE), nullptr);
    UA_UInt16 sev = 300;
    ASSERT_EQ(event.set("Severity", &sev, &UA_TYPES[UA_TYPES_UINT16]), UA_STATUSCODE_GOOD);

    struct Case {
        const char *name;
        Engine::Recipients to;
        size_t delivered;
        // Counts add up from case to case, so the cases depend on their order. The first delivers
        // to four items, the fourth being the internal one; the next two add one each to ia and
        // ia2; the single-item case adds one to ia2.
        std::vector<size_t> queued; // ia, ia2, ib
    };
    // The last three combinations contradict themselves or lack an outer level, such as an item
    // without its subscription. They must deliver nothing instead of falling back to a wider
    // audience.
    std::vector<Case> cases = {
        {"everyone", {}, 4, {1, 1, 1}},
        {"one session", {&session, std::nullopt, std::nullopt}, 2, {2, 2, 1}},
        {"one subscription", {&session, a->id(), std::nullopt}, 2, {3, 3, 1}},
        {"one item", {&session, a->id(), ia2->id()}, 1, {3, 4, 1}},
        {"subscription of another session", {&session, b->id(), std::nullopt}, 0, {3, 4, 1}},
        {"subscription without session", {nullptr, a->id(), std::nullopt}, 0, {3, 4, 1}},
        {"item without subscription", {&session, std::nullopt, ia->id()}, 0, {3, 4, 1}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(engine->emitEvent(isServer, event, c.to), c.delivered) << c.name;
        EXPECT_EQ((std::vector<size_t>{ia->queued(), ia2->queued(), ib->queued()}), c.queued) << c.name;
    }
    EXPECT_EQ(elsewhere->queued(), 0u);
    ASSERT_EQ(host.localEvents.size(), 1u); // only the unrestricted event reached the internal session
    EXPECT_EQ(host.localEvents[0], std::make_pair(il->id(), std::string("Severity=300")));

    UA_ByteString id1, id2;
    ASSERT_EQ(makeEventId(id1), UA_STATUSCODE_GOOD);
    ASSERT_EQ(makeEventId(id2), UA_STATUSCODE_GOOD);
    EXPECT_EQ(id1.length, 16u);
    EXPECT_FALSE(UA_ByteString_equal(&id1, &id2));
    UA_ByteString_clear(&id1);
    UA_ByteString_clear(&id2);
}

TEST_F(EngineTest, SamplesThatArriveLaterAreReportedOnce) {
    host.deferredNodes.insert(1);
    Subscription *s = subscribe(100, 10, 100);
    MonitoredItem *item = watch(s, 1, 5);
    ASSERT_EQ(host.deferred.size(), 1u); // the first sample is pending
    advance(200);                        // no new sample is started while one is pending
    EXPECT_EQ(host.deferred.size(), 1u);
    UA_DataValue dv;
    // The value borrows x from the stack, so it is not cleared afterwards.
    UA_DataValue_init(&dv);
    double x = 42;
    UA_Variant_setScalar(&dv.value, &x, &UA_TYPES[UA_TYPES_DOUBLE]);
    dv.hasValue = true;
    item->completeSample(dv);
    publish();
    advance(100);
    ASSERT_EQ(host.responses.size(), 1u);
    ASSERT_EQ(host.responses[0].values.size(), 1u);
    EXPECT_EQ(num(host.responses[0].values[0].second), 42);
    advance(60); // sampling goes on once the sample is in
    // The second sample is never completed and blocks further ones, so the count stops at 2
    // however many sampling intervals pass.
    EXPECT_EQ(host.deferred.size(), 2u);
}

TEST_F(EngineTest, DisabledPublishingSendsOnlyKeepAlives) {
    host.values[1] = 1;
    Subscription *s = subscribe(100, 2, 100);
    watch(s, 1, 1);
    s->setPublishingEnabled(false);
    publish();
    publish();
    advance(100); // first cycle: a keep-alive, the initial value stays queued
    ASSERT_EQ(host.responses.size(), 1u);
    EXPECT_TRUE(host.responses[0].keepAlive());
    advance(100);
    EXPECT_EQ(host.responses.size(), 1u);
    advance(100); // maxKeepAliveCount 2
    ASSERT_EQ(host.responses.size(), 2u);
    EXPECT_TRUE(host.responses[1].keepAlive());
    // The value sampled while publishing was off is still queued and goes out now, although it has
    // not changed since.
    s->setPublishingEnabled(true);
    publish();
    advance(100);
    ASSERT_EQ(host.responses.size(), 3u);
    ASSERT_EQ(host.responses[2].values.size(), 1u);
    EXPECT_EQ(num(host.responses[2].values[0].second), 1);
}

TEST_F(EngineTest, RetransmissionQueueIsBoundedWithoutAConfiguredSize) {
    limits.maxRetransmissionQueueSize = 0;
    limits.maxPublishRequestsPerSession = 5; // keeps at most 16
    engine = std::make_unique<Engine>(host, limits);
    Subscription *s = subscribe(100, 10, 1000);
    watch(s, 1, 1);
    for (int i = 0; i < 40; ++i) { // never acknowledged
        // A new value in each round makes each cycle send data. A keep-alive would not be stored
        // for retransmission and would not fill the queue.
        host.values[1] = i + 1;
        publish();
        advance(100);
    }
    // Dropping the oldest messages first leaves 25 to 40; the checks look at the number kept and
    // the newest one.
    EXPECT_EQ(s->availableSequenceNumbers().size(), 16u);
    EXPECT_EQ(s->availableSequenceNumbers().back(), 40u);
}

} // namespace
