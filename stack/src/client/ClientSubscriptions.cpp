// Client subscriptions, monitored items and the publish loop.
#include "client/ClientImpl.hpp"

#include <algorithm>
#include <cstring>

using namespace ua::client;

namespace {

constexpr double kMaxPublishWaitMs = 3600000.0;     // bound on the server-side wait added to a publish timeout
constexpr size_t kMaxHeldMessages = 64;             // messages a subscription holds back behind a missing one
constexpr size_t kMaxRepublishes = 64;              // missing messages a subscription asks for at a time
constexpr UA_UInt64 kSequenceCycle = 0xFFFFFFFFull; // sequence numbers run 1 .. 2^32 - 1, then 1 again
// How far behind the last known a message may come as a repeat; one further back means the server numbers anew.
constexpr UA_UInt64 kRepeatWindow = 16;
constexpr UA_UInt32 kPublishRetryMs = 500; // first back-off after a Publish fault; doubles with each
constexpr UA_UInt32 kMaxPublishRetryMs = 8000;
// BadNoSubscription answers (one a back-off) before the subscriptions count as lost on the server.
constexpr unsigned kNoSubscriptionRetries = 4;

// Tests the top bit of the code. An Uncertain status such as 0x40000000 is neither good nor bad by
// this test, which is why a subscription survives it in deliverMessage.
bool isBad(UA_StatusCode s) { return (s & 0x80000000u) != 0; }

// Gives the value's Variant its own copy of data that lives in the response's arena, so that a callback may
// take it; without memory for the copy the value is dropped and its status says so.
void ownValue(UA_DataValue *v) {
    // A value that already owns its data is left alone. The borrowed one can be overwritten below
    // without a clear, because its memory belongs to the response.
    if (v->value.storageType != UA_VARIANT_DATA_NODELETE) return;
    UA_Variant owned;
    if (UA_Variant_copy(&v->value, &owned) == UA_STATUSCODE_GOOD) {
        v->value = owned;
        return;
    }
    UA_Variant_init(&v->value);
    v->hasValue = false;
    v->hasStatus = true;
    v->status = UA_STATUSCODE_BADOUTOFMEMORY;
}

// Ends the record of one item and queues its delete callback. Unknown ids are ignored, so it may
// be called for an item that is already gone.
void dropItem(UA_Client *c, UA_UInt32 subId, UA_UInt32 monId) {
    auto sit = c->subscriptions.find(subId);
    if (sit == c->subscriptions.end()) return;
    auto iit = sit->second.items.find(monId);
    if (iit == sit->second.items.end()) return;
    // The record is copied out and removed from both maps before the callback is handed on. The
    // callback may come back into the client and must not find the item, and a late notification
    // with this handle no longer resolves.
    MonitoredItem item = iit->second;
    sit->second.items.erase(iit);
    c->handleIndex.erase(item.clientHandle);
    if (auto cb = item.deleteCallback)
        toApplication(c, [c, cb, subId, subContext = sit->second.context, monId, context = item.context] {
            cb(c, subId, subContext, monId, context);
        });
}

// ---------------------------------------------------------------------------------------------------
// Publish loop

void processPublish(UA_Client *c, UA_PublishResponse *resp);

// How many Publish requests should be out at once: the configured number, at least 1, cut to the
// limit learned from the server. A publishLimit of 0 means nothing was learned. Configured 10 and
// limit 3 give 3.
size_t publishTarget(UA_Client *c) {
    const size_t configured = c->config.outStandingPublishRequests ? c->config.outStandingPublishRequests : 1;
    return c->publishLimit ? std::min(configured, c->publishLimit) : configured;
}

// No Publish goes out for a while, longer after each fault in a row.
void holdPublishing(UA_Client *c) {
    // The delays run 500, 1000, 2000, 4000 and 8000 ms and then stay at 8000. Capping the shift at
    // 8 keeps it defined however high the fault counter climbs; 500 << 8 is 128000 and still fits.
    const unsigned shift = std::min(c->publishFaults, 8u);
    const UA_UInt32 ms = std::min<UA_UInt32>(kPublishRetryMs << shift, kMaxPublishRetryMs);
    c->publishFaults++;
    c->publishHeldUntil = nowMono(c) + static_cast<UA_DateTime>(ms) * kMsec;
}

// The server answers the Publish requests it holds one a keep-alive period when there is nothing to send, oldest
// first: the newest of the outstanding ones waits as many periods as there are outstanding.
UA_UInt32 publishTimeoutMs(UA_Client *c) {
    // The slowest subscription sets the pace. With an interval of 1000 ms, a keep-alive count of
    // 10 and 3 requests wanted, the wait is 10000 * (3 + 1) = 40000 ms, to which the normal
    // timeout is added. The extra period is slack for a late answer. A keep-alive count of 0 is
    // taken as 1.
    double longest = 0;
    for (auto &[id, sub] : c->subscriptions)
        longest = std::max(longest, sub.publishingInterval * std::max<UA_UInt32>(sub.maxKeepAliveCount, 1));
    const double wait = longest * static_cast<double>(publishTarget(c) + 1);
    return c->config.timeout + static_cast<UA_UInt32>(std::min(wait, kMaxPublishWaitMs));
}

// Sends one Publish that carries the acknowledgements gathered so far. A successful send raises
// publishInFlight, which the loop in checkSubscriptions relies on to see progress.
void sendPublish(UA_Client *c) {
    UA_PublishRequest req;
    UA_PublishRequest_init(&req);
    // The request points into this local vector, so it has to outlive sendRequest, and the request
    // itself is not cleared. Emptying the shared list first keeps the same acknowledgement from
    // going out twice.
    std::vector<UA_SubscriptionAcknowledgement> acks = std::move(c->pendingAcks);
    c->pendingAcks.clear();
    req.subscriptionAcknowledgements = acks.empty() ? nullptr : acks.data();
    req.subscriptionAcknowledgementsSize = acks.size();
    const UA_UInt32 timeout = publishTimeoutMs(c);
    UA_StatusCode res = sendRequest(c, &req, &UA_TYPES[UA_TYPES_PUBLISHREQUEST], &UA_TYPES[UA_TYPES_PUBLISHRESPONSE],
                                    [c](void *r) { processPublish(c, static_cast<UA_PublishResponse *>(r)); }, nullptr,
                                    {.timeoutMs = timeout, .needsSession = true, .publish = true});
    if (res == UA_STATUSCODE_GOOD)
        c->publishInFlight++;
    else
        c->pendingAcks.insert(c->pendingAcks.end(), acks.begin(), acks.end());
}

// The notifications of one response are queued together, with the callbacks and contexts their records have now;
// `held` keeps the message (its publish response, or an owned copy). A context stays valid until its delete
// callback, which is queued after.
void deliverDataChanges(UA_Client *c, UA_UInt32 subId, UA_DataChangeNotification *dcn,
                        const std::shared_ptr<const void> &held) {
    // With a batch callback set, the whole notification goes to it in one call and the callbacks
    // of the single items are not used. The items are then told apart by their client handles.
    if (auto sit = c->subscriptions.find(subId); sit != c->subscriptions.end() && sit->second.dataChangeBatch) {
        if (dcn->monitoredItemsSize > 0)
            toApplication(c, [c, subId, cb = sit->second.dataChangeBatch, context = sit->second.context,
                              n = dcn->monitoredItemsSize, items = dcn->monitoredItems,
                              held] { cb(c, subId, context, n, items); });
        return;
    }
    // One resolved notification: the callback and contexts are copied from the records, while the
    // value stays in the message that held keeps alive.
    struct Change {
        UA_Client_DataChangeNotificationCallback callback;
        void *subContext;
        UA_UInt32 monitoredItemId;
        void *context;
        UA_DataValue *value;
    };
    std::vector<Change> changes;
    changes.reserve(dcn->monitoredItemsSize);
    for (size_t i = 0; i < dcn->monitoredItemsSize; ++i) {
        UA_MonitoredItemNotification &n = dcn->monitoredItems[i];
        auto hit = c->handleIndex.find(n.clientHandle);
        // The handle index gives a pair of subscription id and item id. A handle that is unknown,
        // because the item was deleted meanwhile, or that belongs to another subscription is
        // skipped without an error.
        if (hit == c->handleIndex.end() || hit->second.first != subId) continue;
        auto sit = c->subscriptions.find(subId);
        if (sit == c->subscriptions.end()) break;
        auto iit = sit->second.items.find(hit->second.second);
        if (iit == sit->second.items.end() || !iit->second.dataChange) continue;
        // Has to happen before the pointer is queued, as the callback may take the value away and
        // must then get memory of its own.
        ownValue(&n.value);
        changes.push_back(
            {iit->second.dataChange, sit->second.context, iit->second.monitoredItemId, iit->second.context, &n.value});
    }
    if (changes.empty()) return;
    // The changes go out as a single queue entry, so they reach the application in the server's
    // order with nothing else queued between them.
    toApplication(c, [c, subId, changes = std::move(changes), held] {
        for (const Change &ch : changes) ch.callback(c, subId, ch.subContext, ch.monitoredItemId, ch.context, ch.value);
    });
}

// Resolves events in the same way as deliverDataChanges resolves values: by client handle,
// skipping those without a record or an event callback. There is no batch variant, and the event
// fields are passed straight from the message without copies of their own.
void deliverEvents(UA_Client *c, UA_UInt32 subId, UA_EventNotificationList *enl,
                   const std::shared_ptr<const void> &held) {
    struct Event {
        UA_Client_EventNotificationCallback callback;
        void *subContext;
        UA_UInt32 monitoredItemId;
        void *context;
        UA_EventFieldList *fields;
    };
    std::vector<Event> events;
    for (size_t i = 0; i < enl->eventsSize; ++i) {
        UA_EventFieldList &e = enl->events[i];
        auto hit = c->handleIndex.find(e.clientHandle);
        if (hit == c->handleIndex.end() || hit->second.first != subId) continue;
        auto sit = c->subscriptions.find(subId);
        if (sit == c->subscriptions.end()) break;
        auto iit = sit->second.items.find(hit->second.second);
        if (iit == sit->second.items.end() || !iit->second.event) continue;
        events.push_back(
            {iit->second.event, sit->second.context, iit->second.monitoredItemId, iit->second.context, &e});
    }
    if (events.empty()) return;
    toApplication(c, [c, subId, events = std::move(events), held] {
        for (const Event &ev : events)
            ev.callback(c, subId, ev.subContext, ev.monitoredItemId, ev.context, ev.fields->eventFieldsSize,
                        ev.fields->eventFields);
    });
}

// The message's notifications to the subscription's callbacks; `held` keeps the message until they have run.
void deliverMessage(UA_Client *c, UA_UInt32 subId, UA_NotificationMessage &msg,
                    const std::shared_ptr<const void> &held) {
    for (size_t i = 0; i < msg.notificationDataSize; ++i) {
        UA_ExtensionObject &eo = msg.notificationData[i];
        if (eo.encoding < UA_EXTENSIONOBJECT_DECODED) continue;
        const UA_DataType *t = eo.content.decoded.type;
        if (t == &UA_TYPES[UA_TYPES_DATACHANGENOTIFICATION]) {
            deliverDataChanges(c, subId, static_cast<UA_DataChangeNotification *>(eo.content.decoded.data), held);
        } else if (t == &UA_TYPES[UA_TYPES_EVENTNOTIFICATIONLIST]) {
            deliverEvents(c, subId, static_cast<UA_EventNotificationList *>(eo.content.decoded.data), held);
        } else if (t == &UA_TYPES[UA_TYPES_STATUSCHANGENOTIFICATION]) {
            auto *scn = static_cast<UA_StatusChangeNotification *>(eo.content.decoded.data);
            auto it = c->subscriptions.find(subId);
            if (it == c->subscriptions.end()) break;
            if (auto cb = it->second.statusChange)
                toApplication(c,
                              [c, cb, subId, context = it->second.context, scn, held] { cb(c, subId, context, scn); });
            // The drop comes after the status callback is queued, so the application hears the
            // reason before the delete callbacks. An Uncertain or good status leaves the
            // subscription as it is.
            if (isBad(scn->status)) dropSubscription(c, subId); // expired or otherwise gone on the server
        }
    }
}

using MessagePtr = std::shared_ptr<UA_NotificationMessage>;

// An owned copy of the message (null without memory for it).
MessagePtr copyMessage(const UA_NotificationMessage &msg) {
    // The deleter is bound to the pointer, so a copy that fails halfway is released by reset and
    // the caller sees null.
    MessagePtr copy(UA_NotificationMessage_new(), [](UA_NotificationMessage *m) { UA_NotificationMessage_delete(m); });
    if (copy && UA_NotificationMessage_copy(&msg, copy.get()) != UA_STATUSCODE_GOOD) copy.reset();
    return copy;
}

// Positions are 64-bit and keep growing, while sequence numbers wrap; this maps one to the other.
// Position 4294967295 gives number 4294967295 and position 4294967296 gives 1 again, so number 0
// stands for position 0 alone.
UA_UInt32 sequenceAt(UA_UInt64 position) {
    return position == 0 ? 0 : static_cast<UA_UInt32>((position - 1) % kSequenceCycle + 1);
}

// The position of a sequence number: the one nearest after or before the last known (0 for a number not used).
UA_UInt64 positionOf(const Subscription &sub, UA_UInt32 sequenceNumber) {
    if (sequenceNumber == 0) return 0;
    if (sub.knownPosition == 0) return sequenceNumber;
    // The distance is taken around the cycle, and up to half of it counts as ahead. With
    // 4294967295 known, number 2 is 2 ahead and gets position 4294967297. With 10 known, number 7
    // is nearly a whole cycle ahead, so it is read as 3 behind and gets position 7.
    const UA_UInt64 ahead = (sequenceNumber + kSequenceCycle - sequenceAt(sub.knownPosition)) % kSequenceCycle;
    if (ahead <= kSequenceCycle / 2) return sub.knownPosition + ahead;
    const UA_UInt64 behind = kSequenceCycle - ahead;
    // A number that would lie before the start of the count has no position. With 10 known and a
    // number 15 behind, the result is 0, which processPublish takes as a sign of new numbering.
    return behind < sub.knownPosition ? sub.knownPosition - behind : 0;
}

// Logs a run of lost messages and tells the gap callback, if one is set. Both ends are inclusive
// and are converted to sequence numbers, so after a wrap the last can be smaller than the first.
void reportGap(UA_Client *c, UA_UInt32 subId, UA_UInt64 first, UA_UInt64 last) {
    auto sit = c->subscriptions.find(subId);
    if (sit == c->subscriptions.end()) return;
    logClient(c, UA_LOGLEVEL_WARNING, "Subscription %u: notification messages %u to %u could not be had",
              static_cast<unsigned>(subId), static_cast<unsigned>(sequenceAt(first)),
              static_cast<unsigned>(sequenceAt(last)));
    if (auto cb = sit->second.gap)
        toApplication(c, [c, cb, subId, context = sit->second.context, first = sequenceAt(first),
                          last = sequenceAt(last)] { cb(c, subId, context, first, last); });
}

// Delivers the held messages that are next in order; the subscription may be gone afterwards.
void deliverInOrder(UA_Client *c, UA_UInt32 subId) {
    while (true) {
        // Looked up anew on each turn, because delivering a message may have dropped the
        // subscription.
        auto sit = c->subscriptions.find(subId);
        if (sit == c->subscriptions.end()) return;
        Subscription &sub = sit->second;
        if (sub.pending.empty()) return;
        auto first = sub.pending.begin();
        if (!first->second) return; // asked for again: what follows waits
        // The message is taken out of the map before it is delivered, so a drop of the
        // subscription during delivery cannot free it, and it cannot be delivered twice.
        const MessagePtr msg = std::move(first->second);
        sub.pending.erase(first);
        deliverMessage(c, subId, *msg, msg);
    }
}

void sendRepublish(UA_Client *c, UA_UInt32 subId, UA_UInt64 position);

// The messages before `end` that were never received: those the server lists as available are asked for again,
// the others reported. The subscription then knows of everything before `end`.
void claimMissing(UA_Client *c, UA_UInt32 subId, UA_UInt64 end, const UA_UInt32 *available, size_t availableSize) {
    auto sit = c->subscriptions.find(subId);
    if (sit == c->subscriptions.end()) return;
    Subscription &sub = sit->second;
    // Nothing lies between the last known position and `end`. This also covers the call for a
    // message that is next in order but has to queue behind pending ones.
    if (end <= sub.knownPosition + 1) return;
    const UA_UInt64 from = sub.knownPosition + 1;
    // At the start of a subscription only what the server lists counts: it may not have begun at 1.
    const bool fresh = sub.knownPosition == 0;
    size_t asking = 0;
    // Counts the requests already waiting for an answer, so that the bound holds over several gaps
    // together. What the bound cuts off is treated like a message the server no longer has.
    for (auto &[pos, msg] : sub.pending) asking += msg ? 0 : 1;
    std::vector<UA_UInt64> asked;
    for (size_t i = 0; i < availableSize && asking + asked.size() < kMaxRepublishes; ++i) {
        // Positions are worked out against the old knownPosition, so this has to come before it is
        // moved on. The server's list may hold numbers outside the gap, or the same one twice;
        // both are dropped here.
        const UA_UInt64 pos = positionOf(sub, available[i]);
        if (pos >= from && pos < end && std::find(asked.begin(), asked.end(), pos) == asked.end()) asked.push_back(pos);
    }
    std::sort(asked.begin(), asked.end());
    sub.knownPosition = end - 1;
    // The null entries are all put in before any Republish is sent. sendRepublish handles a failed
    // send on the spot, looks for its entry and delivers what is next; with later entries still
    // missing, messages could overtake them.
    for (UA_UInt64 pos : asked) sub.pending[pos] = nullptr;
    if (!fresh) {
        // Walks the sorted positions and reports the stretches between them. `run` is the first
        // position not yet accounted for, and the stretch after the last request is reported
        // behind the loop.
        UA_UInt64 run = from;
        for (UA_UInt64 pos : asked) {
            if (pos > run) reportGap(c, subId, run, pos - 1);
            run = pos + 1;
        }
        if (run < end) reportGap(c, subId, run, end - 1);
    }
    // Uses the local list and not the subscription, which may be gone after a report or after an
    // earlier turn of this loop.
    for (UA_UInt64 pos : asked) sendRepublish(c, subId, pos);
}

// Gives up waiting for asked-for messages while too many later ones are held back behind them.
void boundHeld(UA_Client *c, UA_UInt32 subId) {
    while (true) {
        auto sit = c->subscriptions.find(subId);
        if (sit == c->subscriptions.end()) return;
        Subscription &sub = sit->second;
        const size_t held =
            std::count_if(sub.pending.begin(), sub.pending.end(), [](const auto &e) { return e.second != nullptr; });
        if (held <= kMaxHeldMessages || sub.pending.empty()) return;
        // The first is one asked for (a held one there would have been delivered).
        const UA_UInt64 pos = sub.pending.begin()->first;
        sub.pending.erase(sub.pending.begin());
        reportGap(c, subId, pos, pos);
        deliverInOrder(c, subId);
    }
}

// The server numbers anew: what is held is delivered, what is asked for given up, and the next message starts afresh.
void restartNumbering(UA_Client *c, UA_UInt32 subId) {
    logClient(c, UA_LOGLEVEL_WARNING, "Subscription %u: the server numbers its notification messages anew",
              static_cast<unsigned>(subId));
    while (true) {
        auto sit = c->subscriptions.find(subId);
        if (sit == c->subscriptions.end()) return;
        Subscription &sub = sit->second;
        if (sub.pending.empty()) {
            // Position 0 means that nothing is known, so positionOf takes the next number as it
            // stands and claimMissing reports no gap before it.
            sub.knownPosition = 0;
            return;
        }
        const UA_UInt64 pos = sub.pending.begin()->first;
        if (!sub.pending.begin()->second) {
            sub.pending.erase(sub.pending.begin());
            reportGap(c, subId, pos, pos);
        }
        deliverInOrder(c, subId);
    }
}

// Merely notes the acknowledgement; it travels with the next sendPublish.
void acknowledge(UA_Client *c, UA_UInt32 subId, UA_UInt32 sequenceNumber) {
    UA_SubscriptionAcknowledgement ack;
    ack.subscriptionId = subId;
    ack.sequenceNumber = sequenceNumber;
    c->pendingAcks.push_back(ack);
}

// Settles one Republish request: the null entry at the position is filled with the message, or
// removed and reported as a gap. Either way the front of the queue may be free now, so delivery is
// tried again.
void processRepublish(UA_Client *c, UA_UInt32 subId, UA_UInt64 position, UA_RepublishResponse *resp) {
    auto sit = c->subscriptions.find(subId);
    if (sit == c->subscriptions.end()) return;
    Subscription &sub = sit->second;
    UA_NotificationMessage &msg = resp->notificationMessage;
    // An answer counts only if it carries the number asked for and has content. Anything else is
    // handled like a refusal by the server.
    const bool good = UA_StatusCode_isGood(resp->responseHeader.serviceResult) &&
                      msg.sequenceNumber == sequenceAt(position) && msg.notificationDataSize > 0;
    // Acknowledged even when the message is no longer wanted, so that the server need not keep it
    // any longer.
    if (good) acknowledge(c, subId, msg.sequenceNumber);
    auto pit = sub.pending.find(position);
    if (pit == sub.pending.end() || pit->second) return; // given up, or received meanwhile
    // The message has to outlive this response because it may wait behind others. If there is no
    // memory for the copy, it is given up like a refused one.
    MessagePtr copy = good ? copyMessage(msg) : nullptr;
    if (copy) {
        pit->second = std::move(copy);
    } else {
        logClient(c, UA_LOGLEVEL_DEBUG, "Republish of message %u of subscription %u: 0x%08x",
                  static_cast<unsigned>(sequenceAt(position)), static_cast<unsigned>(subId),
                  static_cast<unsigned>(resp->responseHeader.serviceResult));
        sub.pending.erase(pit);
        reportGap(c, subId, position, position);
    }
    deliverInOrder(c, subId);
}

// Asks the server for one message again. The closure carries the 64-bit position and not the
// number, so the answer finds its own entry in the pending map even after a wrap.
void sendRepublish(UA_Client *c, UA_UInt32 subId, UA_UInt64 position) {
    if (c->subscriptions.find(subId) == c->subscriptions.end()) return;
    UA_RepublishRequest req;
    UA_RepublishRequest_init(&req);
    req.subscriptionId = subId;
    req.retransmitSequenceNumber = sequenceAt(position);
    const UA_StatusCode res = sendRequest(
        c, &req, &UA_TYPES[UA_TYPES_REPUBLISHREQUEST], &UA_TYPES[UA_TYPES_REPUBLISHRESPONSE],
        [c, subId, position](void *r) { processRepublish(c, subId, position, static_cast<UA_RepublishResponse *>(r)); },
        nullptr, {.needsSession = true});
    if (res == UA_STATUSCODE_GOOD) return;
    // A request that could not be sent is handled as an answer with that status. Otherwise its
    // null entry would stay in place and block the messages held behind it.
    UA_RepublishResponse failed;
    UA_RepublishResponse_init(&failed);
    failed.responseHeader.serviceResult = res;
    processRepublish(c, subId, position, &failed);
}

// A Publish fault: fewer requests out, a back-off, or the subscriptions given up. Never a request at once.
void publishFault(UA_Client *c, UA_StatusCode s) {
    if (s == UA_STATUSCODE_BADSESSIONIDINVALID || s == UA_STATUSCODE_BADSESSIONCLOSED) {
        // The server dropped the session: its subscriptions are gone.
        dropSubscriptions(c);
    } else if (s == UA_STATUSCODE_BADTOOMANYPUBLISHREQUESTS) {
        // The server keeps no more than those it still holds; the next goes out once one of them is answered.
        c->publishLimit = std::max<size_t>(1, c->publishInFlight);
        // With none in flight there is no answer to wait for that would bring the next request, so
        // a pause takes its place.
        if (c->publishInFlight == 0) holdPublishing(c);
    } else if (s == UA_STATUSCODE_BADNOSUBSCRIPTION) {
        // The session has no subscription on the server. Answers to the requests out at the same time count once.
        if (c->subscriptions.empty() || nowMono(c) < c->publishHeldUntil) return;
        // Counting from zero, four answers each start a pause of 500, 1000, 2000 and 4000 ms, and
        // the fifth gives the subscriptions up.
        if (c->publishFaults >= kNoSubscriptionRetries) {
            logClient(c, UA_LOGLEVEL_WARNING, "The server has no subscription of this session: %u dropped",
                      static_cast<unsigned>(c->subscriptions.size()));
            c->publishFaults = 0;
            dropSubscriptions(c);
            return;
        }
        holdPublishing(c);
    }
}

// Handles one Publish answer: acknowledge, work out the position, then deliver, hold back or
// ignore the message, and finally top up the outstanding requests. Messages reach the application
// in order of position, with gaps reported where they occur.
void processPublish(UA_Client *c, UA_PublishResponse *resp) {
    // Keeps the response for the callbacks of the notifications delivered from it.
    const std::shared_ptr<const void> held = c->currentPublish;
    const UA_StatusCode s = resp->responseHeader.serviceResult;
    if (!UA_StatusCode_isGood(s)) {
        publishFault(c, s);
        return;
    }
    // A good answer ends the series of faults, so the next back-off starts again at its shortest.
    c->publishFaults = 0;
    const UA_UInt32 subId = resp->subscriptionId;
    auto sit = c->subscriptions.find(subId);
    // An answer for a subscription without a record, for instance one just deleted, is neither
    // delivered nor acknowledged; the requests out are still topped up.
    if (sit == c->subscriptions.end()) {
        checkSubscriptions(c);
        return;
    }
    // Keep-alives count as activity too, which is what the silence check in checkSubscriptions
    // depends on.
    sit->second.lastActivity = nowMono(c);
    UA_NotificationMessage &msg = resp->notificationMessage;
    const bool data = msg.notificationDataSize > 0;
    // Keep-alives are not acknowledged: the number they carry belongs to a message that is still
    // to come.
    if (data) acknowledge(c, subId, msg.sequenceNumber);
    // A keep-alive carries the number of the next message: those before it are due.
    UA_UInt64 position = positionOf(sit->second, msg.sequenceNumber);
    // New numbering is assumed when a message lies before the count or far behind it. With 100
    // known, number 1 is more than 16 behind and starts afresh, while 90 passes as a repeat. A
    // position still in the pending map is exempt, since it is a late arrival that is being waited
    // for.
    if (data && msg.sequenceNumber != 0 &&
        (position == 0 ||
         (position + kRepeatWindow < sit->second.knownPosition && !sit->second.pending.count(position)))) {
        restartNumbering(c, subId);
        // Emptying the queue delivers messages and may have dropped the subscription, so the old
        // iterator cannot be used. The position has to be computed again from the reset count.
        sit = c->subscriptions.find(subId);
        if (sit == c->subscriptions.end()) return;
        position = positionOf(sit->second, msg.sequenceNumber);
    }
    Subscription &sub = sit->second;
    if (position == 0) {
        if (data && msg.sequenceNumber == 0) deliverMessage(c, subId, msg, held); // a number not used: not tracked
    } else if (!data) {
        // If a keep-alive names 8 and 5 is known, then 6 and 7 were missed, and knownPosition
        // becomes 7. Without this a loss would go unnoticed until the next message with data.
        claimMissing(c, subId, position, resp->availableSequenceNumbers, resp->availableSequenceNumbersSize);
        deliverInOrder(c, subId);
    } else if (position <= sub.knownPosition) {
        // Known already: filled in if it is being asked for, else a repeat.
        auto pit = sub.pending.find(position);
        if (pit != sub.pending.end() && !pit->second) {
            // If the copy fails the entry stays null, and the answer to the Republish still
            // decides about it.
            pit->second = copyMessage(msg);
            deliverInOrder(c, subId);
        }
    } else if (position == sub.knownPosition + 1 && sub.pending.empty()) {
        // Moved on before delivery, as the reference may be dead once deliverMessage returns.
        sub.knownPosition = position;
        deliverMessage(c, subId, msg, held);
    } else {
        // After a gap: held back until the missing ones are in or given up.
        claimMissing(c, subId, position, resp->availableSequenceNumbers, resp->availableSequenceNumbersSize);
        // claimMissing can send requests that fail at once and deliver held messages, so the
        // subscription must be looked up again.
        sit = c->subscriptions.find(subId);
        if (sit != c->subscriptions.end()) {
            sit->second.knownPosition = position;
            // The copy frees the message from the life of this response. Without memory for it the
            // message is reported as a gap, and the count has still moved past it.
            if (MessagePtr copy = copyMessage(msg))
                sit->second.pending[position] = std::move(copy);
            else
                reportGap(c, subId, position, position);
            deliverInOrder(c, subId);
            boundHeld(c, subId);
        }
    }
    checkSubscriptions(c);
}

// ---------------------------------------------------------------------------------------------------
// Record keeping on responses

struct CreateItems {
    UA_UInt32 subscriptionId;
    bool isEvent;
    std::vector<MonitoredItem> items; // clientHandle, context, callbacks
};

// Turns the results into records. Each item either enters both maps, or has its delete callback
// queued so that the application can release the context. A bad service result or a missing entry
// counts as a failure of that item.
void applyCreateItems(UA_Client *c, const CreateItems &ci, UA_CreateMonitoredItemsResponse *resp) {
    const bool good = UA_StatusCode_isGood(resp->responseHeader.serviceResult);
    for (size_t i = 0; i < ci.items.size(); ++i) {
        MonitoredItem item = ci.items[i];
        bool created = good && i < resp->resultsSize && UA_StatusCode_isGood(resp->results[i].statusCode);
        if (created) {
            // An id the server gives again names its new item: the record of the earlier one ends first, through
            // its delete callback (which may delete the subscription).
            dropItem(c, ci.subscriptionId, resp->results[i].monitoredItemId);
        }
        // Looked up in every turn, since dropItem above may have led to the subscription being
        // deleted.
        auto sit = c->subscriptions.find(ci.subscriptionId);
        created = created && sit != c->subscriptions.end();
        if (created) {
            item.monitoredItemId = resp->results[i].monitoredItemId;
            // The item map and the handle index are filled together; delivery needs both, the
            // handle to find the item id and the id to find the record.
            sit->second.items[item.monitoredItemId] = item;
            c->handleIndex[item.clientHandle] = {ci.subscriptionId, item.monitoredItemId};
        } else if (item.deleteCallback) {
            // The item's context was handed over with the request: it ends here.
            const UA_UInt32 monId = good && i < resp->resultsSize ? resp->results[i].monitoredItemId : 0;
            toApplication(c, [c, cb = item.deleteCallback, subId = ci.subscriptionId,
                              subContext = sit != c->subscriptions.end() ? sit->second.context : nullptr, monId,
                              context = item.context] { cb(c, subId, subContext, monId, context); });
        }
    }
}

// Copies the request, gives each item a client handle of its own and collects the records to be
// made when the answer comes. When it returns an error, no delete callback runs, so the contexts
// stay with the caller.
UA_StatusCode prepareCreateItems(UA_Client *c, const UA_CreateMonitoredItemsRequest &request, void **contexts,
                                 void **callbacks, UA_Client_DeleteMonitoredItemCallback *deleteCallbacks, bool isEvent,
                                 UA_CreateMonitoredItemsRequest &copy, CreateItems &ci) {
    if (c->subscriptions.find(request.subscriptionId) == c->subscriptions.end())
        return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    if (request.itemsToCreateSize == 0) return UA_STATUSCODE_BADNOTHINGTODO;
    UA_StatusCode res = UA_CreateMonitoredItemsRequest_copy(&request, &copy);
    if (res != UA_STATUSCODE_GOOD) return res;
    ci.subscriptionId = request.subscriptionId;
    ci.isEvent = isEvent;
    for (size_t i = 0; i < copy.itemsToCreateSize; ++i) {
        MonitoredItem item;
        // Handle 0 is skipped when the 32-bit counter wraps.
        if (++c->clientHandleCounter == 0) ++c->clientHandleCounter;
        item.clientHandle = c->clientHandleCounter;
        item.context = contexts ? contexts[i] : nullptr;
        item.isEvent = isEvent;
        if (callbacks) {
            // The flag says which function type the untyped pointers had before the public
            // functions cast them. It must match, because the call is later made through the type
            // chosen here.
            if (isEvent)
                item.event = reinterpret_cast<UA_Client_EventNotificationCallback>(callbacks[i]);
            else
                item.dataChange = reinterpret_cast<UA_Client_DataChangeNotificationCallback>(callbacks[i]);
        }
        item.deleteCallback = deleteCallbacks ? deleteCallbacks[i] : nullptr;
        // The caller's handle is overwritten, since the handles have to be unique across the
        // client for the handle index to work. The one assigned can be read back with
        // getClientHandle.
        copy.itemsToCreate[i].requestedParameters.clientHandle = item.clientHandle;
        ci.items.push_back(item);
    }
    return UA_STATUSCODE_GOOD;
}

// Creates items and waits for the answer. The records are made in the hook of syncService, so the
// items are known by the time this returns.
UA_CreateMonitoredItemsResponse createItemsSync(UA_Client *c, const UA_CreateMonitoredItemsRequest &request,
                                                void **contexts, void **callbacks,
                                                UA_Client_DeleteMonitoredItemCallback *deleteCallbacks, bool isEvent) {
    ClientLock lock(c);
    UA_CreateMonitoredItemsResponse response;
    UA_CreateMonitoredItemsResponse_init(&response);
    UA_CreateMonitoredItemsRequest copy;
    UA_CreateMonitoredItemsRequest_init(&copy);
    auto ci = std::make_shared<CreateItems>();
    UA_StatusCode res = prepareCreateItems(c, request, contexts, callbacks, deleteCallbacks, isEvent, copy, *ci);
    if (res != UA_STATUSCODE_GOOD) {
        response.responseHeader.serviceResult = res;
        return response;
    }
    // Tells whether the hook ran. Exactly one of the hook and the block below must settle the
    // items, or the delete callbacks would be lost or run twice.
    bool applied = false;
    syncService(c, &copy, &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSREQUEST], &response,
                &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSRESPONSE], [c, ci, &applied](void *r) {
                    applied = true;
                    applyCreateItems(c, *ci, static_cast<UA_CreateMonitoredItemsResponse *>(r));
                });
    if (!applied) {
        // Never sent: the items' contexts end here all the same.
        UA_CreateMonitoredItemsResponse failed;
        UA_CreateMonitoredItemsResponse_init(&failed);
        failed.responseHeader.serviceResult = response.responseHeader.serviceResult;
        applyCreateItems(c, *ci, &failed);
    }
    UA_CreateMonitoredItemsRequest_clear(&copy);
    return response;
}

// The same preparation as createItemsSync, but the records are made when the answer arrives, and
// then the caller's callback is queued.
UA_StatusCode createItemsAsync(UA_Client *c, const UA_CreateMonitoredItemsRequest &request, void **contexts,
                               void **callbacks, UA_Client_DeleteMonitoredItemCallback *deleteCallbacks, bool isEvent,
                               UA_ClientAsyncServiceCallback createCallback, void *userdata, UA_UInt32 *requestId) {
    ClientLock lock(c);
    UA_CreateMonitoredItemsRequest copy;
    UA_CreateMonitoredItemsRequest_init(&copy);
    auto ci = std::make_shared<CreateItems>();
    UA_StatusCode res = prepareCreateItems(c, request, contexts, callbacks, deleteCallbacks, isEvent, copy, *ci);
    if (res != UA_STATUSCODE_GOOD) return res;
    // The request id is filled in by sendRequest, after the closure has been built. Sharing the
    // slot lets the closure read the id later, when this function has long returned.
    auto slot = std::make_shared<UA_UInt32>(0);
    res = sendRequest(c, &copy, &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSREQUEST],
                      &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSRESPONSE],
                      [c, ci, createCallback, userdata, slot](void *r) {
                          // The records are made first, so the create callback already finds its
                          // items.
                          applyCreateItems(c, *ci, static_cast<UA_CreateMonitoredItemsResponse *>(r));
                          queueServiceCallback(c, createCallback, userdata, *slot, r,
                                               &UA_TYPES[UA_TYPES_CREATEMONITOREDITEMSRESPONSE]);
                      },
                      slot.get(), {.needsSession = true, .notify = true});
    // sendRequest has no further use for the request once it returns, so the copy can be freed
    // while the answer is still outstanding.
    UA_CreateMonitoredItemsRequest_clear(&copy);
    if (res == UA_STATUSCODE_GOOD && requestId) *requestId = *slot;
    return res;
}

// A single item through the batch path.
UA_MonitoredItemCreateResult createSingle(UA_Client *c, UA_UInt32 subscriptionId, UA_TimestampsToReturn ttr,
                                          const UA_MonitoredItemCreateRequest &item, void *context, void *callback,
                                          UA_Client_DeleteMonitoredItemCallback deleteCallback, bool isEvent) {
    UA_CreateMonitoredItemsRequest req;
    UA_CreateMonitoredItemsRequest_init(&req);
    req.subscriptionId = subscriptionId;
    req.timestampsToReturn = ttr;
    req.itemsToCreate = const_cast<UA_MonitoredItemCreateRequest *>(&item);
    req.itemsToCreateSize = 1;
    void *contexts[1] = {context};
    void *callbacks[1] = {callback};
    UA_Client_DeleteMonitoredItemCallback deletes[1] = {deleteCallback};
    UA_CreateMonitoredItemsResponse resp = createItemsSync(c, req, contexts, callbacks, deletes, isEvent);
    UA_MonitoredItemCreateResult result;
    UA_MonitoredItemCreateResult_init(&result);
    if (!UA_StatusCode_isGood(resp.responseHeader.serviceResult))
        result.statusCode = resp.responseHeader.serviceResult;
    else if (resp.resultsSize != 1)
        result.statusCode = UA_STATUSCODE_BADUNEXPECTEDERROR;
    else {
        // The result is moved out by shallow copy, and the slot is then reset so that clearing the
        // response does not free what the caller now owns.
        result = resp.results[0];
        UA_MonitoredItemCreateResult_init(&resp.results[0]);
    }
    UA_CreateMonitoredItemsResponse_clear(&resp);
    return result;
}

// Removes the records of items the server deleted. An item the server does not know counts as
// deleted as well, otherwise its record could never be removed. If the number of results differs
// from the number of ids nothing is removed, as they could not be matched.
void applyDeleteItems(UA_Client *c, UA_UInt32 subId, const std::vector<UA_UInt32> &ids,
                      UA_DeleteMonitoredItemsResponse *resp) {
    if (!UA_StatusCode_isGood(resp->responseHeader.serviceResult) || resp->resultsSize != ids.size()) return;
    for (size_t i = 0; i < ids.size(); ++i)
        if (UA_StatusCode_isGood(resp->results[i]) || resp->results[i] == UA_STATUSCODE_BADMONITOREDITEMIDINVALID)
            dropItem(c, subId, ids[i]);
}

// The counterpart for whole subscriptions: an id unknown to the server is dropped here too, and a
// result list of the wrong length changes nothing.
void applyDeleteSubscriptions(UA_Client *c, const std::vector<UA_UInt32> &ids, UA_DeleteSubscriptionsResponse *resp) {
    if (!UA_StatusCode_isGood(resp->responseHeader.serviceResult) || resp->resultsSize != ids.size()) return;
    for (size_t i = 0; i < ids.size(); ++i)
        if (UA_StatusCode_isGood(resp->results[i]) || resp->results[i] == UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID)
            dropSubscription(c, ids[i]);
}

// Takes over the interval and keep-alive count the server settled on. The Publish timeout and the
// silence check are computed from them, so stale values would make either fire at the wrong time.
void applyModifySubscription(UA_Client *c, UA_UInt32 subId, UA_ModifySubscriptionResponse *resp) {
    if (!UA_StatusCode_isGood(resp->responseHeader.serviceResult)) return;
    auto it = c->subscriptions.find(subId);
    if (it == c->subscriptions.end()) return;
    it->second.publishingInterval = resp->revisedPublishingInterval;
    it->second.maxKeepAliveCount = resp->revisedMaxKeepAliveCount;
}

// A modify request carries a client handle that replaces the one the server has. The copy
// therefore gets the handle already on record; with the caller's own value, later notifications
// would not be found in the handle index. Items without a record are left as they are.
UA_StatusCode modifyItemsCopy(UA_Client *c, const UA_ModifyMonitoredItemsRequest &request,
                              UA_ModifyMonitoredItemsRequest &copy) {
    UA_StatusCode res = UA_ModifyMonitoredItemsRequest_copy(&request, &copy);
    if (res != UA_STATUSCODE_GOOD) return res;
    auto sit = c->subscriptions.find(request.subscriptionId);
    if (sit == c->subscriptions.end()) return UA_STATUSCODE_GOOD; // the server answers for unknown subscriptions
    for (size_t i = 0; i < copy.itemsToModifySize; ++i) {
        auto iit = sit->second.items.find(copy.itemsToModify[i].monitoredItemId);
        if (iit != sit->second.items.end())
            copy.itemsToModify[i].requestedParameters.clientHandle = iit->second.clientHandle;
    }
    return UA_STATUSCODE_GOOD;
}

// The common path for asynchronous services whose request needs no preparation. The optional hook
// updates the client's records before the caller's callback is queued, so that callback sees the
// new state. The request id is written only when the request was sent.
template <typename Req>
UA_StatusCode plainAsync(UA_Client *c, const Req &request, const UA_DataType *reqType, const UA_DataType *respType,
                         UA_ClientAsyncServiceCallback callback, void *userdata, UA_UInt32 *requestId,
                         std::function<void(void *)> hook = nullptr) {
    ClientLock lock(c);
    auto slot = std::make_shared<UA_UInt32>(0);
    UA_StatusCode res = sendRequest(c, &request, reqType, respType,
                                    [c, callback, userdata, slot, hook, respType](void *r) {
                                        if (hook) hook(r);
                                        queueServiceCallback(c, callback, userdata, *slot, r, respType);
                                    },
                                    slot.get(), {.needsSession = true, .notify = true});
    if (res == UA_STATUSCODE_GOOD && requestId) *requestId = *slot;
    return res;
}

} // namespace

namespace ua::client {

// Starts publishing again for a new or resumed session. Limits and pauses learned before are
// forgotten.
void sessionActivated(UA_Client *c) {
    const UA_DateTime now = nowMono(c);
    c->publishLimit = 0; // learned again from this session's server
    c->publishHeldUntil = 0;
    c->publishFaults = 0;
    // The time without a session must not count as silence, or each subscription would be reported
    // inactive right after a long reconnect.
    for (auto &[id, sub] : c->subscriptions) sub.lastActivity = now;
    checkSubscriptions(c);
}

// Tops up the Publish requests and looks for subscriptions that have gone silent. It is cheap to
// call when nothing is to be done, and it does nothing unless the session is activated and the
// channel open.
void checkSubscriptions(UA_Client *c) {
    if (c->subscriptions.empty() || c->sessionState != UA_SESSIONSTATE_ACTIVATED || !c->channel ||
        c->channel->state() != UA_SECURECHANNELSTATE_OPEN)
        return;
    // During a back-off the target is 0: nothing new is sent, while the requests already out stay
    // where they are.
    const size_t target = nowMono(c) < c->publishHeldUntil ? 0 : publishTarget(c);
    while (c->publishInFlight < target) {
        const size_t before = c->publishInFlight;
        sendPublish(c);
        // If the count did not rise the send failed, and trying again here would loop without end.
        if (c->publishInFlight == before) break;
    }
    // A subscription without keep-alives: the connectivity check tells whether the connection is gone with it.
    const UA_DateTime now = nowMono(c);
    std::vector<std::pair<UA_UInt32, void *>> silent;
    for (auto &[id, sub] : c->subscriptions) {
        const double period = sub.publishingInterval * std::max<UA_UInt32>(sub.maxKeepAliveCount, 1);
        // Two full keep-alive periods plus the timeout may pass. An interval of 500 ms, a count of
        // 10 and a timeout of 5000 ms allow 5000 * 2 + 5000 = 15000 ms.
        if (now - sub.lastActivity > static_cast<UA_DateTime>(period * 2 + c->config.timeout) * kMsec) {
            // Restarting the clock reports a lasting silence once per such span and not on each
            // call.
            sub.lastActivity = now;
            c->connectivityCheckDue = true;
            silent.emplace_back(id, sub.context);
        }
    }
    // The callbacks are queued after the walk over the map is finished, since one of them could
    // delete a subscription.
    if (auto cb = c->config.subscriptionInactivityCallback)
        for (const auto &entry : silent)
            toApplication(c, [c, cb, id = entry.first, context = entry.second] { cb(c, id, context); });
}

// A Publish past its time no longer counts as in flight, so checkSubscriptions may send another,
// yet the call is kept so that a late answer is still processed. Clearing the publish flag marks
// it as no longer counted.
void publishOverdue(UA_Client *c, AsyncCall &call) {
    call.publish = false;
    if (c->publishInFlight > 0) c->publishInFlight--;
    // The server answers every Publish it holds, if late; its answer is taken for as long as the session could
    // live on without us.
    const UA_UInt32 window = std::max(publishTimeoutMs(c), c->config.requestedSessionTimeout);
    call.deadline = nowMono(c) + static_cast<UA_DateTime>(window) * kMsec;
}

// Ends a subscription on the client's side and queues the delete callbacks; nothing is sent to the
// server. An unknown id is ignored.
void dropSubscription(UA_Client *c, UA_UInt32 subscriptionId) {
    auto it = c->subscriptions.find(subscriptionId);
    if (it == c->subscriptions.end()) return;
    // Items first, then the subscription.
    while (true) {
        // Each turn starts from a new lookup, because an item's delete callback may have removed
        // more items or the subscription itself.
        it = c->subscriptions.find(subscriptionId);
        if (it == c->subscriptions.end() || it->second.items.empty()) break;
        dropItem(c, subscriptionId, it->second.items.begin()->first);
    }
    it = c->subscriptions.find(subscriptionId);
    if (it == c->subscriptions.end()) return;
    // Moved out and erased before its callback is handed on, so that the callback cannot find a
    // half-removed subscription.
    Subscription sub = std::move(it->second);
    c->subscriptions.erase(it);
    if (auto cb = sub.deleteCallback)
        toApplication(c, [c, cb, subscriptionId, context = sub.context] { cb(c, subscriptionId, context); });
}

void dropSubscriptions(UA_Client *c) {
    while (!c->subscriptions.empty()) dropSubscription(c, c->subscriptions.begin()->first);
    // With no subscription left, the acknowledgements have nothing to refer to and must not go to
    // a later session.
    c->pendingAcks.clear();
}

} // namespace ua::client

extern "C" {

// Creates a subscription and waits for the answer. The record is made in the hook, before the
// first Publish is sent, so the first notification already finds it.
UA_CreateSubscriptionResponse
UA_Client_Subscriptions_create(UA_Client *c, const UA_CreateSubscriptionRequest request, void *subscriptionContext,
                               UA_Client_StatusChangeNotificationCallback statusChangeCallback,
                               UA_Client_DeleteSubscriptionCallback deleteCallback) {
    ClientLock lock(c);
    UA_CreateSubscriptionResponse response;
    syncService(c, &request, &UA_TYPES[UA_TYPES_CREATESUBSCRIPTIONREQUEST], &response,
                &UA_TYPES[UA_TYPES_CREATESUBSCRIPTIONRESPONSE], [&](void *r) {
                    auto *resp = static_cast<UA_CreateSubscriptionResponse *>(r);
                    if (!UA_StatusCode_isGood(resp->responseHeader.serviceResult)) return;
                    Subscription sub;
                    sub.subscriptionId = resp->subscriptionId;
                    sub.context = subscriptionContext;
                    // The revised values are stored and not the requested ones, since the server
                    // keeps to its own.
                    sub.publishingInterval = resp->revisedPublishingInterval;
                    sub.maxKeepAliveCount = resp->revisedMaxKeepAliveCount;
                    sub.lastActivity = nowMono(c);
                    sub.statusChange = statusChangeCallback;
                    sub.deleteCallback = deleteCallback;
                    c->subscriptions[sub.subscriptionId] = std::move(sub);
                });
    // The first subscription starts the publish loop; for later ones this changes nothing while
    // enough requests are out.
    checkSubscriptions(c);
    return response;
}

// The hook makes the record as the blocking variant does, but it captures everything by value
// because it runs after this function has returned. It also starts publishing itself, as there is
// no later point to do so.
UA_StatusCode UA_Client_Subscriptions_create_async(UA_Client *c, const UA_CreateSubscriptionRequest request,
                                                   void *subscriptionContext,
                                                   UA_Client_StatusChangeNotificationCallback statusChangeCallback,
                                                   UA_Client_DeleteSubscriptionCallback deleteCallback,
                                                   UA_ClientAsyncServiceCallback callback, void *userdata,
                                                   UA_UInt32 *requestId) {
    return plainAsync(c, request, &UA_TYPES[UA_TYPES_CREATESUBSCRIPTIONREQUEST],
                      &UA_TYPES[UA_TYPES_CREATESUBSCRIPTIONRESPONSE], callback, userdata, requestId,
                      [c, subscriptionContext, statusChangeCallback, deleteCallback](void *r) {
                          auto *resp = static_cast<UA_CreateSubscriptionResponse *>(r);
                          if (!UA_StatusCode_isGood(resp->responseHeader.serviceResult)) return;
                          Subscription sub;
                          sub.subscriptionId = resp->subscriptionId;
                          sub.context = subscriptionContext;
                          sub.publishingInterval = resp->revisedPublishingInterval;
                          sub.maxKeepAliveCount = resp->revisedMaxKeepAliveCount;
                          sub.lastActivity = nowMono(c);
                          sub.statusChange = statusChangeCallback;
                          sub.deleteCallback = deleteCallback;
                          c->subscriptions[sub.subscriptionId] = std::move(sub);
                          checkSubscriptions(c);
                      });
}

// The id is taken from the request beforehand because the response does not repeat it.
UA_ModifySubscriptionResponse UA_Client_Subscriptions_modify(UA_Client *c, const UA_ModifySubscriptionRequest request) {
    UA_ModifySubscriptionResponse response;
    const UA_UInt32 id = request.subscriptionId;
    syncService(c, &request, &UA_TYPES[UA_TYPES_MODIFYSUBSCRIPTIONREQUEST], &response,
                &UA_TYPES[UA_TYPES_MODIFYSUBSCRIPTIONRESPONSE],
                [c, id](void *r) { applyModifySubscription(c, id, static_cast<UA_ModifySubscriptionResponse *>(r)); });
    return response;
}

// As the blocking variant, with the record updated before the caller's callback is queued.
UA_StatusCode UA_Client_Subscriptions_modify_async(UA_Client *c, const UA_ModifySubscriptionRequest request,
                                                   UA_ClientAsyncServiceCallback callback, void *userdata,
                                                   UA_UInt32 *requestId) {
    const UA_UInt32 id = request.subscriptionId;
    return plainAsync(c, request, &UA_TYPES[UA_TYPES_MODIFYSUBSCRIPTIONREQUEST],
                      &UA_TYPES[UA_TYPES_MODIFYSUBSCRIPTIONRESPONSE], callback, userdata, requestId, [c, id](void *r) {
                          applyModifySubscription(c, id, static_cast<UA_ModifySubscriptionResponse *>(r));
                      });
}

// Drops the local records for the ids the server confirms, which in turn queues the delete
// callbacks for their items and then for the subscriptions.
UA_DeleteSubscriptionsResponse UA_Client_Subscriptions_delete(UA_Client *c,
                                                              const UA_DeleteSubscriptionsRequest request) {
    UA_DeleteSubscriptionsResponse response;
    // The answer lists bare status codes in request order, so the ids are kept to match them.
    std::vector<UA_UInt32> ids(request.subscriptionIds, request.subscriptionIds + request.subscriptionIdsSize);
    syncService(c, &request, &UA_TYPES[UA_TYPES_DELETESUBSCRIPTIONSREQUEST], &response,
                &UA_TYPES[UA_TYPES_DELETESUBSCRIPTIONSRESPONSE], [c, ids](void *r) {
                    applyDeleteSubscriptions(c, ids, static_cast<UA_DeleteSubscriptionsResponse *>(r));
                });
    return response;
}

UA_StatusCode UA_Client_Subscriptions_delete_async(UA_Client *c, const UA_DeleteSubscriptionsRequest request,
                                                   UA_ClientAsyncServiceCallback callback, void *userdata,
                                                   UA_UInt32 *requestId) {
    // Copied because the caller's array may be gone when the answer arrives.
    std::vector<UA_UInt32> ids(request.subscriptionIds, request.subscriptionIds + request.subscriptionIdsSize);
    return plainAsync(
        c, request, &UA_TYPES[UA_TYPES_DELETESUBSCRIPTIONSREQUEST], &UA_TYPES[UA_TYPES_DELETESUBSCRIPTIONSRESPONSE],
        callback, userdata, requestId,
        [c, ids](void *r) { applyDeleteSubscriptions(c, ids, static_cast<UA_DeleteSubscriptionsResponse *>(r)); });
}

// Deletes one subscription through the list service. An id without a local record is refused at
// once, without asking the server.
UA_StatusCode UA_Client_Subscriptions_deleteSingle(UA_Client *c, UA_UInt32 subscriptionId) {
    {
        // The inner block releases this lock before the request is made.
        ClientLock lock(c);
        if (c->subscriptions.find(subscriptionId) == c->subscriptions.end())
            return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    }
    UA_DeleteSubscriptionsRequest req;
    UA_DeleteSubscriptionsRequest_init(&req);
    req.subscriptionIds = &subscriptionId;
    req.subscriptionIdsSize = 1;
    UA_DeleteSubscriptionsResponse resp = UA_Client_Subscriptions_delete(c, req);
    UA_StatusCode res = resp.responseHeader.serviceResult;
    // A good answer must hold exactly one result; its status is then the outcome of the call.
    if (UA_StatusCode_isGood(res)) res = resp.resultsSize == 1 ? resp.results[0] : UA_STATUSCODE_BADUNEXPECTEDERROR;
    UA_DeleteSubscriptionsResponse_clear(&resp);
    return res;
}

// From the next delivered message on, the batch callback replaces the data change callbacks of the
// single items. Null goes back to those. Notifications already queued keep the callback they were
// queued with.
UA_StatusCode UA_Client_Subscriptions_setDataChangeBatchCallback(UA_Client *c, UA_UInt32 subscriptionId,
                                                                 UA_Client_DataChangeBatchCallback callback) {
    ClientLock lock(c);
    auto sit = c->subscriptions.find(subscriptionId);
    if (sit == c->subscriptions.end()) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    sit->second.dataChangeBatch = callback;
    return UA_STATUSCODE_GOOD;
}

// Sets who is told of messages that were lost for good. Without a callback a gap is still logged.
UA_StatusCode UA_Client_Subscriptions_setNotificationGapCallback(UA_Client *c, UA_UInt32 subscriptionId,
                                                                 UA_Client_NotificationGapCallback callback) {
    ClientLock lock(c);
    auto sit = c->subscriptions.find(subscriptionId);
    if (sit == c->subscriptions.end()) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    sit->second.gap = callback;
    return UA_STATUSCODE_GOOD;
}

// Gives the handle that prepareCreateItems assigned, which a batch callback needs to tell its
// items apart. With a null output pointer the call just checks that the item exists.
UA_StatusCode UA_Client_MonitoredItems_getClientHandle(UA_Client *c, UA_UInt32 subscriptionId,
                                                       UA_UInt32 monitoredItemId, UA_UInt32 *clientHandle) {
    ClientLock lock(c);
    auto sit = c->subscriptions.find(subscriptionId);
    if (sit == c->subscriptions.end()) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    auto iit = sit->second.items.find(monitoredItemId);
    if (iit == sit->second.items.end()) return UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    if (clientHandle) *clientHandle = iit->second.clientHandle;
    return UA_STATUSCODE_GOOD;
}

// No hook is passed, because the client keeps no record of the publishing mode.
UA_SetPublishingModeResponse UA_Client_Subscriptions_setPublishingMode(UA_Client *c,
                                                                       const UA_SetPublishingModeRequest request) {
    UA_SetPublishingModeResponse response;
    syncService(c, &request, &UA_TYPES[UA_TYPES_SETPUBLISHINGMODEREQUEST], &response,
                &UA_TYPES[UA_TYPES_SETPUBLISHINGMODERESPONSE]);
    return response;
}

// The callback array is passed on as untyped pointers; the final false makes prepareCreateItems
// cast them back to the data change type.
UA_CreateMonitoredItemsResponse
UA_Client_MonitoredItems_createDataChanges(UA_Client *client, const UA_CreateMonitoredItemsRequest request,
                                           void **contexts, UA_Client_DataChangeNotificationCallback *callbacks,
                                           UA_Client_DeleteMonitoredItemCallback *deleteCallbacks) {
    return createItemsSync(client, request, contexts, reinterpret_cast<void **>(callbacks), deleteCallbacks, false);
}

// The contexts and callbacks are copied out of the arrays before this returns, so the arrays
// themselves need not live until the answer.
UA_StatusCode UA_Client_MonitoredItems_createDataChanges_async(
    UA_Client *client, const UA_CreateMonitoredItemsRequest request, void **contexts,
    UA_Client_DataChangeNotificationCallback *callbacks, UA_Client_DeleteMonitoredItemCallback *deleteCallbacks,
    UA_ClientAsyncServiceCallback createCallback, void *userdata, UA_UInt32 *requestId) {
    return createItemsAsync(client, request, contexts, reinterpret_cast<void **>(callbacks), deleteCallbacks, false,
                            createCallback, userdata, requestId);
}

// One item by way of createSingle. The caller owns the returned result and has to clear it.
UA_MonitoredItemCreateResult UA_Client_MonitoredItems_createDataChange(
    UA_Client *client, UA_UInt32 subscriptionId, UA_TimestampsToReturn timestampsToReturn,
    const UA_MonitoredItemCreateRequest item, void *context, UA_Client_DataChangeNotificationCallback callback,
    UA_Client_DeleteMonitoredItemCallback deleteCallback) {
    return createSingle(client, subscriptionId, timestampsToReturn, item, context, reinterpret_cast<void *>(callback),
                        deleteCallback, false);
}

// The final true selects the event type for the callbacks, so they are stored in the record's
// event member and deliverEvents uses them.
UA_CreateMonitoredItemsResponse
UA_Client_MonitoredItems_createEvents(UA_Client *client, const UA_CreateMonitoredItemsRequest request, void **contexts,
                                      UA_Client_EventNotificationCallback *callbacks,
                                      UA_Client_DeleteMonitoredItemCallback *deleteCallbacks) {
    return createItemsSync(client, request, contexts, reinterpret_cast<void **>(callbacks), deleteCallbacks, true);
}

// Event items without waiting; the records exist once the create callback is run.
UA_StatusCode UA_Client_MonitoredItems_createEvents_async(UA_Client *client,
                                                          const UA_CreateMonitoredItemsRequest request, void **contexts,
                                                          UA_Client_EventNotificationCallback *callbacks,
                                                          UA_Client_DeleteMonitoredItemCallback *deleteCallbacks,
                                                          UA_ClientAsyncServiceCallback createCallback, void *userdata,
                                                          UA_UInt32 *requestId) {
    return createItemsAsync(client, request, contexts, reinterpret_cast<void **>(callbacks), deleteCallbacks, true,
                            createCallback, userdata, requestId);
}

// One event item through the same single-item path as for data changes.
UA_MonitoredItemCreateResult
UA_Client_MonitoredItems_createEvent(UA_Client *client, UA_UInt32 subscriptionId,
                                     UA_TimestampsToReturn timestampsToReturn, const UA_MonitoredItemCreateRequest item,
                                     void *context, UA_Client_EventNotificationCallback callback,
                                     UA_Client_DeleteMonitoredItemCallback deleteCallback) {
    return createSingle(client, subscriptionId, timestampsToReturn, item, context, reinterpret_cast<void *>(callback),
                        deleteCallback, true);
}

// Deletes items on the server and then their records, as far as the results confirm it. The ids
// are copied first because the response identifies items by order only.
UA_DeleteMonitoredItemsResponse UA_Client_MonitoredItems_delete(UA_Client *c,
                                                                const UA_DeleteMonitoredItemsRequest request) {
    UA_DeleteMonitoredItemsResponse response;
    const UA_UInt32 subId = request.subscriptionId;
    std::vector<UA_UInt32> ids(request.monitoredItemIds, request.monitoredItemIds + request.monitoredItemIdsSize);
    syncService(c, &request, &UA_TYPES[UA_TYPES_DELETEMONITOREDITEMSREQUEST], &response,
                &UA_TYPES[UA_TYPES_DELETEMONITOREDITEMSRESPONSE], [c, subId, ids](void *r) {
                    applyDeleteItems(c, subId, ids, static_cast<UA_DeleteMonitoredItemsResponse *>(r));
                });
    return response;
}

// Subscription id and item ids are captured by value, since the request's arrays belong to the
// caller and may not last until the answer.
UA_StatusCode UA_Client_MonitoredItems_delete_async(UA_Client *c, const UA_DeleteMonitoredItemsRequest request,
                                                    UA_ClientAsyncServiceCallback callback, void *userdata,
                                                    UA_UInt32 *requestId) {
    const UA_UInt32 subId = request.subscriptionId;
    std::vector<UA_UInt32> ids(request.monitoredItemIds, request.monitoredItemIds + request.monitoredItemIdsSize);
    return plainAsync(c, request, &UA_TYPES[UA_TYPES_DELETEMONITOREDITEMSREQUEST],
                      &UA_TYPES[UA_TYPES_DELETEMONITOREDITEMSRESPONSE], callback, userdata, requestId,
                      [c, subId, ids](void *r) {
                          applyDeleteItems(c, subId, ids, static_cast<UA_DeleteMonitoredItemsResponse *>(r));
                      });
}

// Unlike deleteSingle for subscriptions, there is no local lookup first: an unknown item is left
// to the server to judge.
UA_StatusCode UA_Client_MonitoredItems_deleteSingle(UA_Client *c, UA_UInt32 subscriptionId, UA_UInt32 monitoredItemId) {
    UA_DeleteMonitoredItemsRequest req;
    UA_DeleteMonitoredItemsRequest_init(&req);
    req.subscriptionId = subscriptionId;
    req.monitoredItemIds = &monitoredItemId;
    req.monitoredItemIdsSize = 1;
    UA_DeleteMonitoredItemsResponse resp = UA_Client_MonitoredItems_delete(c, req);
    UA_StatusCode res = resp.responseHeader.serviceResult;
    if (UA_StatusCode_isGood(res)) res = resp.resultsSize == 1 ? resp.results[0] : UA_STATUSCODE_BADUNEXPECTEDERROR;
    UA_DeleteMonitoredItemsResponse_clear(&resp);
    return res;
}

// Sends a copy in which the client handles are those on record. The lock is taken before the
// handles are read and held across the exchange.
UA_ModifyMonitoredItemsResponse UA_Client_MonitoredItems_modify(UA_Client *c,
                                                                const UA_ModifyMonitoredItemsRequest request) {
    ClientLock lock(c);
    UA_ModifyMonitoredItemsResponse response;
    UA_ModifyMonitoredItemsRequest copy;
    UA_ModifyMonitoredItemsRequest_init(&copy);
    UA_StatusCode res = modifyItemsCopy(c, request, copy);
    if (res != UA_STATUSCODE_GOOD) {
        // On this path syncService does not run, so the response has to be initialised here before
        // it gets its status.
        UA_ModifyMonitoredItemsResponse_init(&response);
        response.responseHeader.serviceResult = res;
        return response;
    }
    syncService(c, &copy, &UA_TYPES[UA_TYPES_MODIFYMONITOREDITEMSREQUEST], &response,
                &UA_TYPES[UA_TYPES_MODIFYMONITOREDITEMSRESPONSE]);
    UA_ModifyMonitoredItemsRequest_clear(&copy);
    return response;
}

UA_StatusCode UA_Client_MonitoredItems_modify_async(UA_Client *c, const UA_ModifyMonitoredItemsRequest request,
                                                    UA_ClientAsyncServiceCallback callback, void *userdata,
                                                    UA_UInt32 *requestId) {
    // plainAsync takes the lock once more inside; this outer one covers reading the handles as
    // well, so they cannot change before the request is sent.
    ClientLock lock(c);
    UA_ModifyMonitoredItemsRequest copy;
    UA_ModifyMonitoredItemsRequest_init(&copy);
    UA_StatusCode res = modifyItemsCopy(c, request, copy);
    if (res == UA_STATUSCODE_GOOD)
        res = plainAsync(c, copy, &UA_TYPES[UA_TYPES_MODIFYMONITOREDITEMSREQUEST],
                         &UA_TYPES[UA_TYPES_MODIFYMONITOREDITEMSRESPONSE], callback, userdata, requestId);
    // Cleared whether or not the request went out; the pending answer does not refer to the copy.
    UA_ModifyMonitoredItemsRequest_clear(&copy);
    return res;
}

// The mode is not recorded in the client, so the answer goes to the caller without a hook.
UA_SetMonitoringModeResponse UA_Client_MonitoredItems_setMonitoringMode(UA_Client *c,
                                                                        const UA_SetMonitoringModeRequest request) {
    UA_SetMonitoringModeResponse response;
    syncService(c, &request, &UA_TYPES[UA_TYPES_SETMONITORINGMODEREQUEST], &response,
                &UA_TYPES[UA_TYPES_SETMONITORINGMODERESPONSE]);
    return response;
}

// Without a hook, plainAsync does no more on the answer than queue the caller's callback.
UA_StatusCode UA_Client_MonitoredItems_setMonitoringMode_async(UA_Client *c, const UA_SetMonitoringModeRequest request,
                                                               UA_ClientAsyncServiceCallback callback, void *userdata,
                                                               UA_UInt32 *requestId) {
    return plainAsync(c, request, &UA_TYPES[UA_TYPES_SETMONITORINGMODEREQUEST],
                      &UA_TYPES[UA_TYPES_SETMONITORINGMODERESPONSE], callback, userdata, requestId);
}

// Links between items are kept by the server alone; no record here changes, and triggered items
// report through their own callbacks.
UA_SetTriggeringResponse UA_Client_MonitoredItems_setTriggering(UA_Client *c, const UA_SetTriggeringRequest request) {
    UA_SetTriggeringResponse response;
    syncService(c, &request, &UA_TYPES[UA_TYPES_SETTRIGGERINGREQUEST], &response,
                &UA_TYPES[UA_TYPES_SETTRIGGERINGRESPONSE]);
    return response;
}

// Passes the request on unchanged; the results of the single links are in the response that the
// callback receives.
UA_StatusCode UA_Client_MonitoredItems_setTriggering_async(UA_Client *c, const UA_SetTriggeringRequest request,
                                                           UA_ClientAsyncServiceCallback callback, void *userdata,
                                                           UA_UInt32 *requestId) {
    return plainAsync(c, request, &UA_TYPES[UA_TYPES_SETTRIGGERINGREQUEST], &UA_TYPES[UA_TYPES_SETTRIGGERINGRESPONSE],
                      callback, userdata, requestId);
}

} // extern "C"
