// Subscriptions and monitored items.
#include "engine.hpp"

#include <ua/nodeids.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace ua::subscriptions {
namespace {

// NaN and both infinities give lo, so positive infinity ends at the lower bound and not at hi.
// With bounds 50 and 1000, a value of 20 gives 50, 2000 gives 1000 and infinity gives 50.
double clampInterval(double v, double lo, double hi) {
    if (!std::isfinite(v) || v < lo) return lo;
    return v > hi ? hi : v;
}

// The upper bound is applied last, so it wins when lo is greater than hi.
UA_UInt32 clampCount(UA_UInt32 v, UA_UInt32 lo, UA_UInt32 hi) { return std::min(std::max(v, lo), hi); }

// The event a full event queue reports in place of what it dropped.
class OverflowEvent : public OperandResolver {
public:
    // Answers the EventType field in namespace 0 with the overflow event type. A different path
    // returns GOOD with an empty variant, so a client's other select clauses still get a field,
    // but a null one. The path must have exactly one element, and its length is compared first
    // because UA strings carry no terminator.
    UA_StatusCode resolve(const UA_SimpleAttributeOperand &op, UA_Variant &out) override {
        UA_Variant_init(&out);
        if (op.browsePathSize == 1 && op.browsePath[0].namespaceIndex == 0 && op.browsePath[0].name.length == 9 &&
            std::memcmp(op.browsePath[0].name.data, "EventType", 9) == 0) {
            UA_NodeId type = UA_NODEID_NUMERIC(0, UA_NS0ID_EVENTQUEUEOVERFLOWEVENTTYPE);
            return UA_Variant_setScalarCopy(&out, &type, &UA_TYPES[UA_TYPES_NODEID]);
        }
        return UA_STATUSCODE_GOOD;
    }
    bool isOfType(const UA_NodeId &) override { return true; }
};

// Builds one output field per select clause, in clause order, because the client matches fields to
// clauses by position. A clause that can't be resolved therefore leaves an empty variant in its
// slot instead of shortening the list. Throws std::bad_alloc when the array can't be allocated.
EventFieldsBox selectFields(const UA_EventFilter &filter, UA_UInt32 clientHandle, OperandResolver &event) {
    EventFieldsBox out;
    out->clientHandle = clientHandle;
    if (filter.selectClausesSize > 0) {
        out->eventFields =
            static_cast<UA_Variant *>(UA_Array_new(filter.selectClausesSize, &UA_TYPES[UA_TYPES_VARIANT]));
        if (!out->eventFields) throw std::bad_alloc();
        // Set after the null check, so the box has no non-zero size with a null array when the
        // exception destroys it.
        out->eventFieldsSize = filter.selectClausesSize;
        for (size_t i = 0; i < filter.selectClausesSize; ++i)
            if (event.resolve(filter.selectClauses[i], out->eventFields[i]) != UA_STATUSCODE_GOOD)
                UA_Variant_clear(&out->eventFields[i]);
    }
    return out;
}

// The key a local event item reports a field under: the browse path joined by '/'.
UA_QualifiedName fieldKey(const UA_SimpleAttributeOperand &op) {
    // The key takes its namespace from the last path element and drops those of the others. A path
    // of ActiveState and Id, both in namespace 0, gives 0:ActiveState/Id. An empty path gives an
    // empty name in namespace 0. The name is allocated, so the caller must clear the result.
    std::string name;
    UA_UInt16 ns = 0;
    for (size_t i = 0; i < op.browsePathSize; ++i) {
        if (i > 0) name += '/';
        name.append(reinterpret_cast<const char *>(op.browsePath[i].name.data), op.browsePath[i].name.length);
        ns = op.browsePath[i].namespaceIndex;
    }
    UA_QualifiedName qn;
    qn.namespaceIndex = ns;
    qn.name = UA_String_fromChars(name.c_str());
    return qn;
}

// On success the array owns the contents of elem and elem is zeroed. On failure the caller still
// owns elem and has to clear it, as both append steps in collect do.
template <typename T>
UA_StatusCode appendMove(T **arr, size_t *size, T &elem, int typeIndex) {
    return UA_Array_append(reinterpret_cast<void **>(arr), size, &elem, &UA_TYPES[typeIndex]);
}

} // namespace

// ---- MonitoredItem -------------------------------------------------------------------------------

MonitoredItem::MonitoredItem(Subscription &sub, UA_UInt32 id, Kind kind, const UA_ReadValueId &target,
                             UA_TimestampsToReturn ttr)
    : sub_(sub), id_(id), kind_(kind), target_(decltype(target_)::copyOf(target)), ttr_(ttr) {}

MonitoredItem::~MonitoredItem() = default;

// Turns requested settings into the ones in force and sizes the queue for the item's kind. Both
// kinds raise the queue limits to at least 1, so a queue has room for one entry even if a limit is
// configured as 0.
void MonitoredItem::configure(const ItemSettings &requested) {
    const Limits &l = sub_.engine().limits();
    settings_ = requested;
    if (kind_ == Kind::Event) {
        settings_.samplingInterval = 0;
        UA_UInt32 q = requested.queueSize;
        // A requested size of 0 leaves the choice to the server: the configured events per node,
        // or 1000 without one. The clamp below still applies, so with maxQueueSize 100 the result
        // is 100.
        if (q == 0) q = l.maxEventsPerNode ? l.maxEventsPerNode : 1000;
        settings_.queueSize =
            clampCount(q, std::max<UA_UInt32>(l.minQueueSize, 1), std::max<UA_UInt32>(l.maxQueueSize, 1));
        events_.configure(settings_.queueSize, settings_.discardOldest);
    } else {
        double s = requested.samplingInterval;
        // A negative interval means the publishing interval of the subscription, so the
        // subscription must be configured before its items. This must precede the clamp, which
        // would turn -1 into the minimum. With a publishing interval of 500, -1 becomes 500 and is
        // then clamped. An interval of 0 is not negative and goes to the minimum.
        if (s < 0 || std::isnan(s)) s = sub_.settings().publishingInterval;
        settings_.samplingInterval = clampInterval(s, l.minSamplingInterval, l.maxSamplingInterval);
        settings_.queueSize =
            clampCount(requested.queueSize ? requested.queueSize : 1, std::max<UA_UInt32>(l.minQueueSize, 1),
                       std::max<UA_UInt32>(l.maxQueueSize, 1));
        values_.configure(settings_.queueSize, settings_.discardOldest);
    }
}

// The next accepted sample is judged by the new filter against the old baseline, since lastSample_
// is kept.
void MonitoredItem::setDataChangeFilter(const UA_DataChangeFilter &filter, std::optional<EuRange> range) {
    dcFilter_ = filter;
    range_ = range;
}

void MonitoredItem::setEventFilter(const UA_EventFilter &filter) {
    eventFilter_ = decltype(eventFilter_)::copyOf(filter);
}

// Disabling drops queued values and events, the pending overflow and the comparison baseline, so
// the first sample after enabling is compared with nothing. A switch between sampling and
// reporting keeps all of these, and values queued while sampling can then be published.
void MonitoredItem::setMode(UA_MonitoringMode mode) {
    if (mode == mode_) return;
    UA_MonitoringMode previous = mode_;
    mode_ = mode;
    if (mode == UA_MONITORINGMODE_DISABLED) {
        values_.clear();
        events_.clear();
        eventOverflowPending_ = false;
        lastSample_.reset();
        samplePending_ = false;
        return;
    }
    if (previous == UA_MONITORINGMODE_DISABLED && kind_ == Kind::DataChange) {
        // The periodic schedule is set before the immediate sample, so the next tick doesn't
        // sample again at once. The step is at least 1 ms, the same floor that tick uses.
        nextSample_ = sub_.engine().now() + std::max(settings_.samplingInterval, 1.0);
        sampleNow();
    }
}

// Starts one read through the host. A true result means the value is already in v. A false one
// means it comes through completeSample. While a read is pending further calls do nothing, so a
// slow source skips samples instead of piling up reads.
void MonitoredItem::sampleNow() {
    if (kind_ != Kind::DataChange || mode_ == UA_MONITORINGMODE_DISABLED || samplePending_) return;
    // Must be set before the host is called: completeSample may run inside that call and clear the
    // flag, and setting it afterwards would block all later samples.
    samplePending_ = true;
    DataValueBox v;
    if (!sub_.engine().host().sample(*this, *v)) return; // completeSample follows (it may already have run)
    samplePending_ = false;
    accept(std::move(v));
}

// Queues the last accepted value again without the change filter, which would reject it as
// unchanged. Nothing happens before a first sample, outside reporting mode, or for local
// subscriptions, which have no publish path.
void MonitoredItem::resend() {
    if (kind_ != Kind::DataChange || mode_ != UA_MONITORINGMODE_REPORTING || !lastSample_ || sub_.local()) return;
    enqueue(*lastSample_);
}

void MonitoredItem::completeSample(const UA_DataValue &value) {
    samplePending_ = false;
    // The item may have been disabled while the read was running. Its value is dropped then, so it
    // can't refill the cleared queue or baseline.
    if (kind_ != Kind::DataChange || mode_ == UA_MONITORINGMODE_DISABLED) return;
    accept(DataValueBox::copyOf(value));
}

// Both the direct and the delayed path of a sample end here. The value is compared with the last
// accepted one, not the last one read: rejected samples leave the baseline alone, so a slow drift
// adds up until it passes the filter.
void MonitoredItem::accept(DataValueBox v) {
    if (!dataChanged(dcFilter_, range_, lastSample_ ? &**lastSample_ : nullptr, *v)) return;
    // Must come before v is moved into the queue. For a local item that is sampling, the baseline
    // advances even though the host is not told.
    lastSample_ = v;
    if (sub_.local()) {
        if (mode_ == UA_MONITORINGMODE_REPORTING) sub_.engine().host().localDataChange(*this, *v);
        return;
    }
    enqueue(std::move(v));
}

// When push drops something it returns the index of the entry that has to carry the overflow mark.
// The bits are added with OR to keep the value's own status code, and hasStatus is set because a
// value without it is sent with no status.
void MonitoredItem::enqueue(DataValueBox v) {
    if (auto flagged = values_.push(std::move(v))) {
        UA_DataValue &dv = *values_[*flagged];
        dv.hasStatus = true;
        dv.status |= kOverflowBits;
    }
}

// The where clause is tested first, so fields are resolved just for events that pass. Local items
// get the fields at once as a map through the host. Other items get them queued for collect, also
// in sampling mode, where they wait for a trigger or a change of mode.
void MonitoredItem::deliverEvent(OperandResolver &event) {
    if (kind_ != Kind::Event || mode_ == UA_MONITORINGMODE_DISABLED) return;
    const UA_EventFilter &f = *eventFilter_;
    if (!whereHolds(f.whereClause, event)) return;
    if (sub_.local()) {
        if (mode_ != UA_MONITORINGMODE_REPORTING) return;
        UA_KeyValueMap map{0, nullptr};
        for (size_t i = 0; i < f.selectClausesSize; ++i) {
            UA_Variant v;
            // A field that can't be resolved stays in the map with an empty value, so the receiver
            // finds a key for it.
            if (event.resolve(f.selectClauses[i], v) != UA_STATUSCODE_GOOD) UA_Variant_init(&v);
            UA_QualifiedName key = fieldKey(f.selectClauses[i]);
            UA_KeyValueMap_set(&map, key, &v);
            // UA_KeyValueMap_set stores copies, so the key and the value made in this pass are
            // released here.
            UA_QualifiedName_clear(&key);
            UA_Variant_clear(&v);
        }
        sub_.engine().host().localEvent(*this, map);
        UA_KeyValueMap_clear(&map);
        return;
    }
    // A queue of one replaces its event silently; longer queues report the overflow.
    if (events_.push(selectFields(f, settings_.clientHandle, event))) eventOverflowPending_ = true;
}

// ---- Subscription --------------------------------------------------------------------------------

Subscription::Subscription(Engine &engine, UA_UInt32 id, const void *session, bool local)
    : engine_(engine), id_(id), session_(session), local_(local) {}

Subscription::~Subscription() = default;

// Revises the requested settings against the engine limits and restarts the publishing timer from
// now. Items read the publishing interval from here when they configure themselves.
void Subscription::configure(const SubscriptionSettings &r) {
    const Limits &l = engine_.limits();
    settings_.publishingInterval =
        clampInterval(r.publishingInterval, l.minPublishingInterval, l.maxPublishingInterval);
    settings_.maxKeepAliveCount = clampCount(r.maxKeepAliveCount, std::max<UA_UInt32>(l.minKeepAliveCount, 1),
                                             std::max<UA_UInt32>(l.maxKeepAliveCount, 1));
    UA_UInt32 lifetime = clampCount(r.lifetimeCount, l.minLifetimeCount, l.maxLifetimeCount);
    // The lifetime covers at least three keep-alive periods.
    uint64_t floor = 3ull * settings_.maxKeepAliveCount;
    // The three-period floor is applied after the limits and may exceed maxLifetimeCount. With a
    // keep-alive count of 10 and a lifetime of 5, the result is 30. The floor is computed in 64
    // bits and capped, so a large keep-alive count can't wrap it to a small number.
    settings_.lifetimeCount =
        static_cast<UA_UInt32>(std::max<uint64_t>(lifetime, std::min<uint64_t>(floor, UINT32_MAX)));
    // Zero stands for no limit, in the request as in the configuration. With a configured limit of
    // 1000, requests of 0 and 5000 both give 1000, while 200 stays 200.
    UA_UInt32 maxN = r.maxNotificationsPerPublish;
    if (l.maxNotificationsPerPublish > 0 && (maxN == 0 || maxN > l.maxNotificationsPerPublish))
        maxN = l.maxNotificationsPerPublish;
    settings_.maxNotificationsPerPublish = maxN;
    settings_.priority = r.priority;
    nextPublish_ = engine_.now() + settings_.publishingInterval;
}

// Returns null when the subscription already holds its maximum of items. The pointer belongs to
// items_ and is valid until deleteItem removes the item. The caller still has to configure the
// item.
MonitoredItem *Subscription::createItem(MonitoredItem::Kind kind, const UA_ReadValueId &target,
                                        UA_TimestampsToReturn ttr) {
    const Limits &l = engine_.limits();
    if (l.maxMonitoredItemsPerSubscription > 0 && items_.size() >= l.maxMonitoredItemsPerSubscription) return nullptr;
    // Ids count upwards and skip 0 and those in use. After id 4294967295 the counter wraps to 0,
    // and the next search starts from there and tries 1.
    UA_UInt32 id = nextItemId_;
    while (id == 0 || items_.count(id)) ++id;
    nextItemId_ = id + 1;
    auto item = std::make_unique<MonitoredItem>(*this, id, kind, target, ttr);
    MonitoredItem *raw = item.get();
    items_.emplace(id, std::move(item));
    return raw;
}

MonitoredItem *Subscription::item(UA_UInt32 id) {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.get();
}

UA_StatusCode Subscription::deleteItem(UA_UInt32 id) {
    auto it = items_.find(id);
    if (it == items_.end()) return UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    // Ownership leaves the map before the host is told. The host gets a live item that item() no
    // longer finds, and the item is destroyed when this method returns.
    std::unique_ptr<MonitoredItem> item = std::move(it->second);
    items_.erase(it);
    // Links are stored as ids, so they are removed from the other items. A later item that reuses
    // the id would otherwise inherit the trigger.
    for (auto &[other, i] : items_) i->links_.erase(id);
    engine_.host().itemDeleted(*this, *item);
    return UA_STATUSCODE_GOOD;
}

// Result vectors are filled in the order of their inputs, and are left untouched when the
// triggering item is unknown. One bad link fails alone without stopping the others.
UA_StatusCode Subscription::setTriggering(UA_UInt32 triggeringId, const UA_UInt32 *add, size_t addSize,
                                          const UA_UInt32 *remove, size_t removeSize,
                                          std::vector<UA_StatusCode> &addResults,
                                          std::vector<UA_StatusCode> &removeResults) {
    MonitoredItem *trig = item(triggeringId);
    if (!trig) return UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    addResults.assign(addSize, UA_STATUSCODE_GOOD);
    removeResults.assign(removeSize, UA_STATUSCODE_GOOD);
    // Removals run before additions, so an id in both lists ends up linked.
    for (size_t i = 0; i < removeSize; ++i)
        removeResults[i] = trig->links_.erase(remove[i]) ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
    for (size_t i = 0; i < addSize; ++i) {
        // A link must name an existing item of this subscription other than the triggering one.
        // Adding a link that already exists succeeds and changes nothing, since links are a set.
        if (!item(add[i]) || add[i] == triggeringId)
            addResults[i] = UA_STATUSCODE_BADMONITOREDITEMIDINVALID;
        else
            trig->links_.insert(add[i]);
    }
    return UA_STATUSCODE_GOOD;
}

// Sampling items don't count here: their queued values can't cause a message by themselves and go
// out with a reporting item that links to them. A pending overflow counts even with an empty
// queue, as the overflow event still has to be sent.
bool Subscription::hasReportable() const {
    for (auto &[id, item] : items_) {
        if (item->queued() == 0 && !item->eventOverflowPending_) continue;
        if (item->mode_ == UA_MONITORINGMODE_REPORTING) return true;
    }
    return false;
}

// Moves queued values and events into msg up to the limit, and sets more when a visited item has
// something left. The limit is shared by both kinds: with a limit of 5, an item with 3 values
// followed by one with 4 events gives 3 values and 2 events, and more is true. Throws
// std::bad_alloc when memory runs out.
void Subscription::collect(UA_NotificationMessage &msg, bool &more) {
    const size_t limit = settings_.maxNotificationsPerPublish ? settings_.maxNotificationsPerPublish : SIZE_MAX;
    UA_DataChangeNotification dcn;
    UA_DataChangeNotification_init(&dcn);
    UA_EventNotificationList enl;
    UA_EventNotificationList_init(&enl);
    size_t count = 0;

    // Reporting items with something queued, and the sampling items they trigger.
    std::vector<MonitoredItem *> order;
    // A set, so a sampling item linked from several reporting items is drained once.
    std::set<UA_UInt32> triggered;
    for (auto &[id, item] : items_) {
        if (item->mode_ != UA_MONITORINGMODE_REPORTING || (item->queued() == 0 && !item->eventOverflowPending_))
            continue;
        order.push_back(item.get());
        for (UA_UInt32 link : item->links_) triggered.insert(link);
    }
    for (UA_UInt32 t : triggered) {
        MonitoredItem *linked = item(t);
        if (linked && linked->mode_ == UA_MONITORINGMODE_SAMPLING && linked->queued() > 0) order.push_back(linked);
    }

    auto drainValues = [&](MonitoredItem &it) {
        while (count < limit && it.values_.size() > 0) {
            UA_MonitoredItemNotification n;
            UA_MonitoredItemNotification_init(&n);
            n.clientHandle = it.settings_.clientHandle;
            DataValueBox v = it.values_.popFront();
            // A shallow move: n takes over the value's memory, and the box is zeroed so that its
            // destructor doesn't free it a second time.
            n.value = *v;
            UA_DataValue_init(&*v);
            if (appendMove(&dcn.monitoredItems, &dcn.monitoredItemsSize, n, UA_TYPES_MONITOREDITEMNOTIFICATION) !=
                UA_STATUSCODE_GOOD) {
                UA_MonitoredItemNotification_clear(&n);
                throw std::bad_alloc();
            }
            ++count;
        }
    };
    auto appendEvent = [&](EventFieldsBox &e) {
        UA_EventFieldList moved = *e;
        UA_EventFieldList_init(&*e);
        if (appendMove(&enl.events, &enl.eventsSize, moved, UA_TYPES_EVENTFIELDLIST) != UA_STATUSCODE_GOOD) {
            UA_EventFieldList_clear(&moved);
            throw std::bad_alloc();
        }
        ++count;
    };
    auto drainEvents = [&](MonitoredItem &it) {
        // The overflow event goes first when the oldest events were dropped, else last.
        auto overflow = [&] {
            // At the limit the flag stays set, so the overflow event goes into a later message.
            if (!it.eventOverflowPending_ || count >= limit) return;
            OverflowEvent ovf;
            EventFieldsBox e = selectFields(*it.eventFilter_, it.settings_.clientHandle, ovf);
            appendEvent(e);
            it.eventOverflowPending_ = false;
        };
        if (it.settings_.discardOldest) overflow();
        while (count < limit && it.events_.size() > 0) {
            EventFieldsBox e = it.events_.popFront();
            appendEvent(e);
        }
        // With the newest events dropped, the gap lies after the queued ones, so the overflow
        // event waits until the queue is empty, possibly for a later message.
        if (!it.settings_.discardOldest && it.events_.size() == 0) overflow();
    };
    try {
        for (MonitoredItem *it : order) {
            if (it->kind_ == MonitoredItem::Kind::DataChange)
                drainValues(*it);
            else
                drainEvents(*it);
        }
    } catch (...) {
        UA_DataChangeNotification_clear(&dcn);
        UA_EventNotificationList_clear(&enl);
        throw;
    }
    more = false;
    for (MonitoredItem *it : order)
        if (it->queued() > 0 || it->eventOverflowPending_) more = true;

    // Values and events travel in separate extension objects, so there are 0, 1 or 2 parts. With
    // none, msg keeps its empty notification list.
    size_t parts = (dcn.monitoredItemsSize > 0) + (enl.eventsSize > 0);
    if (parts > 0) {
        msg.notificationData =
            static_cast<UA_ExtensionObject *>(UA_Array_new(parts, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]));
        if (!msg.notificationData) {
            UA_DataChangeNotification_clear(&dcn);
            UA_EventNotificationList_clear(&enl);
            throw std::bad_alloc();
        }
        msg.notificationDataSize = parts;
        size_t k = 0;
        if (dcn.monitoredItemsSize > 0) {
            auto *p = UA_DataChangeNotification_new();
            *p = dcn;
            // The extension object takes ownership of p, and p holds the arrays built above, so
            // dcn must not be cleared after this.
            UA_ExtensionObject_setValue(&msg.notificationData[k++], p, &UA_TYPES[UA_TYPES_DATACHANGENOTIFICATION]);
        }
        if (enl.eventsSize > 0) {
            auto *p = UA_EventNotificationList_new();
            *p = enl;
            UA_ExtensionObject_setValue(&msg.notificationData[k++], p, &UA_TYPES[UA_TYPES_EVENTNOTIFICATIONLIST]);
        }
    }
}

// Stores a copy for republish, since the caller clears the original with its response. The oldest
// messages go first when the queue is full. Without a configured size, 10 publish requests per
// session give room for 20 messages, and 5 or fewer give 16.
void Subscription::keep(const UA_NotificationMessage &msg) {
    const Limits &l = engine_.limits();
    if (!l.enableRetransmissionQueue) return;
    retransmission_.push_back(MessageBox::copyOf(msg));
    // Without a configured size the queue still keeps no more than the client can acknowledge
    // with its queued requests, so a client that never acknowledges cannot grow it without end.
    const size_t cap = l.maxRetransmissionQueueSize > 0
                           ? l.maxRetransmissionQueueSize
                           : std::max<size_t>(16, 2 * static_cast<size_t>(l.maxPublishRequestsPerSession));
    while (retransmission_.size() > cap) retransmission_.pop_front();
}

std::vector<UA_UInt32> Subscription::availableSequenceNumbers() const {
    std::vector<UA_UInt32> out;
    for (auto &m : retransmission_) out.push_back(m->sequenceNumber);
    return out;
}

// Removes just the message with this number. Older ones stay until they are acknowledged
// themselves or pushed out by keep.
UA_StatusCode Subscription::acknowledge(UA_UInt32 seq) {
    for (auto it = retransmission_.begin(); it != retransmission_.end(); ++it) {
        if ((*it)->sequenceNumber == seq) {
            retransmission_.erase(it);
            return UA_STATUSCODE_GOOD;
        }
    }
    return UA_STATUSCODE_BADSEQUENCENUMBERUNKNOWN;
}

// The message stays stored, so a client can ask for it again until it acknowledges it. The
// returned status can also be a failure of the copy.
UA_StatusCode Subscription::republish(UA_UInt32 seq, UA_NotificationMessage &out) {
    for (auto &m : retransmission_)
        if (m->sequenceNumber == seq) return UA_NotificationMessage_copy(&*m, &out);
    return UA_STATUSCODE_BADMESSAGENOTAVAILABLE;
}

// Sends one response for one publish request, either a keep-alive or a message filled by collect,
// and then resets the counters that publishingCycle advances.
void Subscription::answer(void *ctx, UA_UInt32 handle, std::vector<UA_StatusCode> &ackResults, bool keepAliveOnly) {
    UA_PublishResponse resp;
    UA_PublishResponse_init(&resp);
    // Releases the response on each way out, also when collect throws.
    struct Clear {
        UA_PublishResponse &r;
        ~Clear() { UA_PublishResponse_clear(&r); }
    } clear{resp};
    resp.responseHeader.requestHandle = handle;
    resp.responseHeader.timestamp = UA_DateTime_now();
    resp.subscriptionId = id_;
    UA_NotificationMessage &msg = resp.notificationMessage;
    msg.publishTime = resp.responseHeader.timestamp;
    if (keepAliveOnly) {
        // A keep-alive announces the next number without using it up. After message 7 a keep-alive
        // carries 8, and the next real message is 8 as well. Numbers wrap from the maximum to 1,
        // so 0 is skipped.
        msg.sequenceNumber = sequenceNumber_ == UINT32_MAX ? 1 : sequenceNumber_ + 1;
    } else {
        collect(msg, resp.moreNotifications);
        sequenceNumber_ = sequenceNumber_ == UINT32_MAX ? 1 : sequenceNumber_ + 1;
        msg.sequenceNumber = sequenceNumber_;
        // Comes before the available numbers are listed, so that the list includes this message.
        keep(msg);
    }
    auto seqs = availableSequenceNumbers();
    if (!seqs.empty()) {
        resp.availableSequenceNumbers = static_cast<UA_UInt32 *>(UA_Array_new(seqs.size(), &UA_TYPES[UA_TYPES_UINT32]));
        // If this array or the one for results can't be allocated, the response goes out without
        // it.
        if (resp.availableSequenceNumbers) {
            std::copy(seqs.begin(), seqs.end(), resp.availableSequenceNumbers);
            resp.availableSequenceNumbersSize = seqs.size();
        }
    }
    if (!ackResults.empty()) {
        resp.results = static_cast<UA_StatusCode *>(UA_Array_new(ackResults.size(), &UA_TYPES[UA_TYPES_STATUSCODE]));
        if (resp.results) {
            std::copy(ackResults.begin(), ackResults.end(), resp.results);
            resp.resultsSize = ackResults.size();
        }
    }
    engine_.host().sendPublishResponse(ctx, handle, resp);
    keepAliveCounter_ = 0;
    lifetimeCounter_ = 0;
    late_ = false;
    firstCycle_ = false;
}

// One step of the publishing timer, called from tick. It answers a waiting request when there is
// data or a keep-alive is due. Otherwise it advances the counters, and tick expires the
// subscription once lifetimeCounter_ reaches its limit.
void Subscription::publishingCycle() {
    if (local_) return;
    const bool reportable = publishingEnabled_ && hasReportable();
    // The first cycle sends a keep-alive even without data, so the client soon hears from the
    // subscription. Later, with a count of 3, two idle cycles raise the counter to 2 and the third
    // sends.
    const bool keepAliveDue = firstCycle_ || keepAliveCounter_ + 1 >= settings_.maxKeepAliveCount;
    if (reportable || keepAliveDue) {
        auto req = engine_.takePublishRequest(session_);
        if (req) {
            answer(req->context, req->requestHandle, req->ackResults, !reportable);
            // Send the rest while there are requests for it.
            while (publishingEnabled_ && hasReportable()) {
                auto next = engine_.takePublishRequest(session_);
                if (!next) {
                    // Must follow answer, which clears the flag. The next publish request then
                    // goes straight to the rest of the data.
                    late_ = true;
                    break;
                }
                answer(next->context, next->requestHandle, next->ackResults, false);
            }
            return;
        }
        // Something is due but there is no request to carry it. The late mark lets publish answer
        // as soon as one arrives, without waiting for the next cycle.
        late_ = true;
        ++lifetimeCounter_;
    } else {
        ++keepAliveCounter_;
        auto &st = engine_.sessions_[session_];
        // An idle cycle counts against the lifetime only while the client has no request queued. A
        // queued request shows that the client is still there.
        if (st.queue.empty())
            ++lifetimeCounter_;
        else
            lifetimeCounter_ = 0;
    }
}

// ---- Engine --------------------------------------------------------------------------------------

Engine::~Engine() {
    while (!subscriptions_.empty()) deleteSubscription(subscriptions_.begin()->first);
}

// The subscription is configured before it enters the map. The returned pointer belongs to the
// engine and is valid until deleteSubscription. Local subscriptions get no session entry, as they
// take no publish requests.
Subscription *Engine::createSubscription(const void *session, const SubscriptionSettings &requested, bool local) {
    UA_UInt32 id = nextSubscriptionId_;
    while (id == 0 || subscriptions_.count(id)) ++id;
    nextSubscriptionId_ = id + 1;
    auto s = std::make_unique<Subscription>(*this, id, session, local);
    s->configure(requested);
    Subscription *raw = s.get();
    subscriptions_.emplace(id, std::move(s));
    if (!local) sessions_[session];
    return raw;
}

Subscription *Engine::subscription(UA_UInt32 id) {
    auto it = subscriptions_.find(id);
    return it == subscriptions_.end() ? nullptr : it->second.get();
}

size_t Engine::subscriptionCount(const void *session) const {
    size_t n = 0;
    for (auto &[id, s] : subscriptions_) n += s->session_ == session && !s->local_;
    return n;
}

size_t Engine::queuedPublishRequests(const void *session) const {
    auto it = sessions_.find(session);
    return it == sessions_.end() ? 0 : it->second.queue.size();
}

// The order matters to the host: it hears of each item first and then of the subscription, while
// that object still exists. The session and the local flag are copied before erase destroys it.
UA_StatusCode Engine::deleteSubscription(UA_UInt32 id) {
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) return UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
    Subscription &s = *it->second;
    while (!s.items_.empty()) s.deleteItem(s.items_.begin()->first);
    host_.subscriptionDeleted(s);
    const void *session = s.session_;
    bool local = s.local_;
    subscriptions_.erase(it);
    // Requests that wait for a session without subscriptions are answered now.
    if (!local && subscriptionCount(session) == 0) {
        auto st = sessions_.find(session);
        // With a timeout notice still waiting, the queued requests are kept, since one of them has
        // to carry it. Expire depends on this.
        if (st != sessions_.end() && st->second.expired.empty()) {
            auto queue = std::move(st->second.queue);
            st->second.queue.clear();
            for (auto &p : queue) respondError(p, UA_STATUSCODE_BADNOSUBSCRIPTION);
        }
    }
    return UA_STATUSCODE_GOOD;
}

// The session entry is removed before its subscriptions. Otherwise deleting the last one would
// answer the waiting requests with BADNOSUBSCRIPTION instead of BADSESSIONCLOSED.
void Engine::closeSession(const void *session) {
    std::vector<UA_UInt32> ids;
    for (auto &[id, s] : subscriptions_)
        if (s->session_ == session && !s->local_) ids.push_back(id);
    std::deque<PendingPublish> queue;
    if (auto it = sessions_.find(session); it != sessions_.end()) {
        queue = std::move(it->second.queue);
        sessions_.erase(it);
    }
    for (UA_UInt32 id : ids) deleteSubscription(id);
    // Removes an entry that host callbacks may have created again during the deletions.
    sessions_.erase(session);
    for (auto &p : queue) respondError(p, UA_STATUSCODE_BADSESSIONCLOSED);
}

void Engine::answerQueued(UA_StatusCode status) {
    // Requests are gathered before the first answer, so sessions_ isn't being walked while the
    // host is called.
    std::vector<PendingPublish> all;
    for (auto &[session, st] : sessions_) {
        for (auto &p : st.queue) all.push_back(std::move(p));
        st.queue.clear();
    }
    for (auto &p : all) respondError(p, status);
}

std::optional<Engine::PendingPublish> Engine::takePublishRequest(const void *session) {
    auto it = sessions_.find(session);
    if (it == sessions_.end() || it->second.queue.empty()) return std::nullopt;
    PendingPublish p = std::move(it->second.queue.front());
    it->second.queue.pop_front();
    return p;
}

// Results of acknowledgements are sent along with the error, because they were already applied
// when the request came in.
void Engine::respondError(const PendingPublish &p, UA_StatusCode status) {
    UA_PublishResponse resp;
    UA_PublishResponse_init(&resp);
    resp.responseHeader.requestHandle = p.requestHandle;
    resp.responseHeader.timestamp = UA_DateTime_now();
    resp.responseHeader.serviceResult = status;
    if (!p.ackResults.empty()) {
        resp.results = static_cast<UA_StatusCode *>(UA_Array_new(p.ackResults.size(), &UA_TYPES[UA_TYPES_STATUSCODE]));
        if (resp.results) {
            std::copy(p.ackResults.begin(), p.ackResults.end(), resp.results);
            resp.resultsSize = p.ackResults.size();
        }
    }
    host_.sendPublishResponse(p.context, p.requestHandle, resp);
    UA_PublishResponse_clear(&resp);
}

// Uses one queued request to report one expired subscription with a BADTIMEOUT status change.
// Returns false when either side is missing; the notice then waits for the next publish. The
// subscription is already gone, so its id and sequence number come from the stored entry.
bool Engine::sendExpired(const void *session, SessionState &st) {
    if (st.expired.empty() || st.queue.empty()) return false;
    PendingPublish p = std::move(st.queue.front());
    st.queue.pop_front();
    auto [subId, seq] = st.expired.front();
    st.expired.pop_front();
    UA_PublishResponse resp;
    UA_PublishResponse_init(&resp);
    resp.responseHeader.requestHandle = p.requestHandle;
    resp.responseHeader.timestamp = UA_DateTime_now();
    resp.subscriptionId = subId;
    resp.notificationMessage.sequenceNumber = seq;
    resp.notificationMessage.publishTime = resp.responseHeader.timestamp;
    auto *scn = UA_StatusChangeNotification_new();
    scn->status = UA_STATUSCODE_BADTIMEOUT;
    resp.notificationMessage.notificationData =
        static_cast<UA_ExtensionObject *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]));
    if (resp.notificationMessage.notificationData) {
        resp.notificationMessage.notificationDataSize = 1;
        UA_ExtensionObject_setValue(&resp.notificationMessage.notificationData[0], scn,
                                    &UA_TYPES[UA_TYPES_STATUSCHANGENOTIFICATION]);
    } else {
        UA_StatusChangeNotification_delete(scn);
    }
    if (!p.ackResults.empty()) {
        resp.results = static_cast<UA_StatusCode *>(UA_Array_new(p.ackResults.size(), &UA_TYPES[UA_TYPES_STATUSCODE]));
        if (resp.results) {
            std::copy(p.ackResults.begin(), p.ackResults.end(), resp.results);
            resp.resultsSize = p.ackResults.size();
        }
    }
    host_.sendPublishResponse(p.context, p.requestHandle, resp);
    UA_PublishResponse_clear(&resp);
    (void)session;
    return true;
}

void Engine::expire(Subscription &s) {
    const void *session = s.session_;
    auto &st = sessions_[session];
    // The notice is recorded before the deletion for two reasons: the sequence number is read from
    // the live subscription, and a non-empty expired list stops deleteSubscription from rejecting
    // the queued requests.
    st.expired.emplace_back(s.id_, s.nextSequenceNumber());
    deleteSubscription(s.id_);
    // The entry is looked up again because the host callbacks during deletion may have changed
    // sessions_.
    auto it = sessions_.find(session);
    if (it != sessions_.end()) sendExpired(session, it->second);
}

// Acknowledgements are applied first, whatever happens to the request. It then goes to a waiting
// timeout notice, an error for a session without subscriptions, a late subscription, or the queue,
// in that order.
void Engine::publish(const void *session, void *ctx, const UA_PublishRequest &req) {
    SessionState &st = sessions_[session];
    PendingPublish p{ctx, req.requestHeader.requestHandle, {}};
    p.ackResults.reserve(req.subscriptionAcknowledgementsSize);
    for (size_t i = 0; i < req.subscriptionAcknowledgementsSize; ++i) {
        const UA_SubscriptionAcknowledgement &ack = req.subscriptionAcknowledgements[i];
        Subscription *s = subscription(ack.subscriptionId);
        // A session can acknowledge messages of its own non-local subscriptions. An id that
        // belongs to another session gets the same status as an unknown one.
        p.ackResults.push_back(!s || s->session_ != session || s->local_ ? UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID
                                                                         : s->acknowledge(ack.sequenceNumber));
    }
    if (!st.expired.empty()) {
        // Put at the front so that sendExpired, which takes the front request, answers with this
        // one and its acknowledgement results.
        st.queue.push_front(std::move(p));
        sendExpired(session, st);
        return;
    }
    if (subscriptionCount(session) == 0) {
        respondError(p, UA_STATUSCODE_BADNOSUBSCRIPTION);
        return;
    }
    // A late subscription is served at once, the highest priority first.
    Subscription *late = nullptr;
    for (auto &[id, s] : subscriptions_)
        if (s->session_ == session && !s->local_ && s->late_ &&
            (!late || s->settings_.priority > late->settings_.priority))
            late = s.get();
    if (late) {
        // A subscription can be late for a keep-alive alone, and then gets a response without
        // data. One request serves one late subscription, so others wait for further requests.
        bool reportable = late->publishingEnabled_ && late->hasReportable();
        late->answer(p.context, p.requestHandle, p.ackResults, !reportable);
        return;
    }
    // Queued requests are bounded even when no limit is configured.
    const size_t maxQueued = limits_.maxPublishRequestsPerSession > 0 ? limits_.maxPublishRequestsPerSession : 100;
    if (st.queue.size() >= maxQueued) {
        // The oldest request makes room for the new one and is answered with an error, so the
        // client doesn't wait for it in vain.
        PendingPublish oldest = std::move(st.queue.front());
        st.queue.pop_front();
        respondError(oldest, UA_STATUSCODE_BADTOOMANYPUBLISHREQUESTS);
    }
    st.queue.push_back(std::move(p));
    for (auto &[id, s] : subscriptions_)
        if (s->session_ == session) s->lifetimeCounter_ = 0;
}

// Drives sampling and publishing from the caller's clock in milliseconds. Items are sampled before
// their subscription publishes, so a value read directly in this tick can go out in the same tick.
void Engine::tick(double nowMs) {
    now_ = nowMs;
    // Ids are copied because expire deletes subscriptions during the loop; each is looked up again
    // before use.
    std::vector<UA_UInt32> ids;
    ids.reserve(subscriptions_.size());
    for (auto &[id, s] : subscriptions_) ids.push_back(id);
    for (UA_UInt32 id : ids) {
        Subscription *s = subscription(id);
        if (!s) continue;
        for (auto &[itemId, item] : s->items_) {
            if (item->kind_ != MonitoredItem::Kind::DataChange || item->mode_ == UA_MONITORINGMODE_DISABLED) continue;
            if (nowMs >= item->nextSample_) {
                double interval = std::max(item->settings_.samplingInterval, 1.0);
                // Stepping from the planned time keeps the rhythm. With an interval of 100 and a
                // sample due at 1000, a tick at 1030 plans 1100. A tick at 1250 finds 1100 already
                // past and plans 1350, so missed samples are skipped, not made up in a burst.
                item->nextSample_ += interval;
                if (item->nextSample_ <= nowMs) item->nextSample_ = nowMs + interval;
                item->sampleNow();
            }
        }
        if (s->local_ || nowMs < s->nextPublish_) continue;
        s->nextPublish_ += s->settings_.publishingInterval;
        if (s->nextPublish_ <= nowMs) s->nextPublish_ = nowMs + s->settings_.publishingInterval;
        s->publishingCycle();
        if (s->lifetimeCounter_ >= s->settings_.lifetimeCount) expire(*s);
    }
}

// Offers an event to the event items whose target node passes listens, optionally narrowed to one
// session, subscription or item.
size_t Engine::emitEvent(const std::function<bool(const UA_NodeId &)> &listens, OperandResolver &event,
                         const Recipients &to) {
    // A narrower recipient needs the wider one with it: a subscription needs its session, and an
    // item needs its subscription. Incomplete combinations deliver nothing, instead of reaching
    // more receivers than were named.
    if (!to.session && (to.subscriptionId || to.monitoredItemId)) return 0;
    if (to.monitoredItemId && !to.subscriptionId) return 0;
    size_t delivered = 0;
    std::vector<UA_UInt32> ids;
    for (auto &[id, s] : subscriptions_) ids.push_back(id);
    for (UA_UInt32 id : ids) {
        Subscription *s = subscription(id);
        if (!s || (to.session && s->session_ != to.session) || (to.subscriptionId && id != *to.subscriptionId))
            continue;
        // Targets are chosen before delivery, so items_ isn't being walked while deliverEvent
        // calls the host for local items.
        std::vector<MonitoredItem *> targets;
        for (auto &[itemId, item] : s->items_) {
            if (item->kind_ != MonitoredItem::Kind::Event || (to.monitoredItemId && itemId != *to.monitoredItemId))
                continue;
            if (listens(item->target().nodeId)) targets.push_back(item.get());
        }
        for (MonitoredItem *item : targets) {
            size_t before = item->queued();
            item->deliverEvent(event);
            delivered += item->queued() != before || s->local_;
        }
    }
    return delivered;
}

} // namespace ua::subscriptions
