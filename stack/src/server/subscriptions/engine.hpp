// Subscriptions and monitored items: publishing cycles, keep-alive and lifetime counting, publish
// request queues per session, retransmission and Republish, sampling, queues, monitoring modes and
// triggering. Time is given by the caller (tick), values are read and responses sent through Host.
#pragma once

#include "filter.hpp"

#include <ua/types.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace ua::subscriptions {

// Owning holder of one value of a generated type.
template <typename T, int TypeIndex>
class Owned {
public:
    Owned() { std::memset(static_cast<void *>(&v_), 0, sizeof v_); }
    Owned(const Owned &o) : Owned() { copyFrom(o.v_); }
    Owned(Owned &&o) noexcept : v_(o.v_) { std::memset(static_cast<void *>(&o.v_), 0, sizeof o.v_); }
    Owned &operator=(Owned o) noexcept {
        std::swap(v_, o.v_);
        return *this;
    }
    ~Owned() { UA_clear(&v_, &UA_TYPES[TypeIndex]); }
    static Owned copyOf(const T &src) {
        Owned r;
        r.copyFrom(src);
        return r;
    }
    T &operator*() { return v_; }
    const T &operator*() const { return v_; }
    T *operator->() { return &v_; }
    const T *operator->() const { return &v_; }

private:
    void copyFrom(const T &src) {
        if (UA_copy(&src, &v_, &UA_TYPES[TypeIndex]) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    }
    T v_;
};

using DataValueBox = Owned<UA_DataValue, UA_TYPES_DATAVALUE>;
using EventFieldsBox = Owned<UA_EventFieldList, UA_TYPES_EVENTFIELDLIST>;
using MessageBox = Owned<UA_NotificationMessage, UA_TYPES_NOTIFICATIONMESSAGE>;

struct Limits {
    double minPublishingInterval = 10, maxPublishingInterval = 3600000; // ms
    UA_UInt32 minLifetimeCount = 3, maxLifetimeCount = 15000;
    UA_UInt32 minKeepAliveCount = 1, maxKeepAliveCount = 100;
    UA_UInt32 maxNotificationsPerPublish = 0; // 0: no limit
    bool enableRetransmissionQueue = true;
    UA_UInt32 maxRetransmissionQueueSize = 0; // 0: twice the queued publish requests, at least 16
    double minSamplingInterval = 0, maxSamplingInterval = 24.0 * 3600000; // ms
    UA_UInt32 minQueueSize = 1, maxQueueSize = 100000;
    UA_UInt32 maxEventsPerNode = 0;                 // default event queue size when 0 is asked for; 0: 1000
    UA_UInt32 maxPublishRequestsPerSession = 20;    // 0: 100
    UA_UInt32 maxMonitoredItemsPerSubscription = 0; // 0: no limit
};

class Engine;
class Subscription;
class MonitoredItem;

// What the engine needs from the server.
class Host {
public:
    virtual ~Host() = default;
    // The current value of a sampled item's attribute (index range and timestamps applied). false:
    // the value comes later through MonitoredItem::completeSample (a source that answers
    // asynchronously); the item takes no further sample until then.
    virtual bool sample(MonitoredItem &item, UA_DataValue &out) = 0;
    // A response to a queued publish request; the engine clears the response afterwards.
    virtual void sendPublishResponse(void *requestContext, UA_UInt32 requestHandle, UA_PublishResponse &response) = 0;
    // A local item's notification (items of the internal subscription call back instead of queueing).
    virtual void localDataChange(MonitoredItem &, const UA_DataValue &) {}
    virtual void localEvent(MonitoredItem &, const UA_KeyValueMap &) {}
    // A monitored item is going away (deleted, or with its subscription).
    virtual void itemDeleted(Subscription &, MonitoredItem &) {}
    virtual void subscriptionDeleted(Subscription &) {}
};

struct ItemSettings {
    UA_UInt32 clientHandle = 0;
    double samplingInterval = 0;
    UA_UInt32 queueSize = 1;
    bool discardOldest = true;
};

class MonitoredItem {
public:
    enum class Kind { DataChange, Event };

    MonitoredItem(Subscription &sub, UA_UInt32 id, Kind kind, const UA_ReadValueId &target, UA_TimestampsToReturn ttr);
    ~MonitoredItem();
    MonitoredItem(const MonitoredItem &) = delete;
    MonitoredItem &operator=(const MonitoredItem &) = delete;

    UA_UInt32 id() const { return id_; }
    Kind kind() const { return kind_; }
    const UA_ReadValueId &target() const { return *target_; }
    UA_TimestampsToReturn timestampsToReturn() const { return ttr_; }
    UA_MonitoringMode mode() const { return mode_; }
    const ItemSettings &settings() const { return settings_; }
    Subscription &subscription() { return sub_; }
    void *context = nullptr; // the server's per-item data

    // Settings after revision against the limits and the subscription's publishing interval.
    void configure(const ItemSettings &requested);
    void setDataChangeFilter(const UA_DataChangeFilter &filter, std::optional<EuRange> range);
    void setEventFilter(const UA_EventFilter &filter); // copied; validated by the caller
    const UA_EventFilter &eventFilter() const { return *eventFilter_; }

    void setMode(UA_MonitoringMode mode);
    // Takes a sample now (data-change items) and queues it when the filter reports it.
    void sampleNow();
    // Queues the last sample again (a data item that reports); nothing before the first sample.
    void resend();
    // The value of a sample the host delivers later.
    void completeSample(const UA_DataValue &value);
    // An event reached the item's node: where clause, select clauses, queue.
    void deliverEvent(OperandResolver &event);

    size_t queued() const { return kind_ == Kind::DataChange ? values_.size() : events_.size(); }
    std::set<UA_UInt32> &triggeredItems() { return links_; }

private:
    friend class Subscription;
    friend class Engine;
    void enqueue(DataValueBox v);
    void accept(DataValueBox v);
    void revise();

    Subscription &sub_;
    UA_UInt32 id_;
    Kind kind_;
    Owned<UA_ReadValueId, UA_TYPES_READVALUEID> target_;
    UA_TimestampsToReturn ttr_;
    UA_MonitoringMode mode_ = UA_MONITORINGMODE_DISABLED;
    ItemSettings settings_;
    UA_DataChangeFilter dcFilter_{UA_DATACHANGETRIGGER_STATUSVALUE, 0, 0};
    std::optional<EuRange> range_;
    Owned<UA_EventFilter, UA_TYPES_EVENTFILTER> eventFilter_;
    std::optional<DataValueBox> lastSample_;
    NotificationQueue<DataValueBox> values_;
    NotificationQueue<EventFieldsBox> events_;
    bool eventOverflowPending_ = false;
    bool samplePending_ = false;
    double nextSample_ = 0; // ms on the engine clock
    std::set<UA_UInt32> links_;
};

struct SubscriptionSettings {
    double publishingInterval = 500; // ms
    UA_UInt32 lifetimeCount = 10000;
    UA_UInt32 maxKeepAliveCount = 10;
    UA_UInt32 maxNotificationsPerPublish = 0;
    UA_Byte priority = 0;
};

class Subscription {
public:
    Subscription(Engine &engine, UA_UInt32 id, const void *session, bool local);
    ~Subscription();
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;

    UA_UInt32 id() const { return id_; }
    const void *session() const { return session_; }
    bool local() const { return local_; }
    const SubscriptionSettings &settings() const { return settings_; }
    bool publishingEnabled() const { return publishingEnabled_; }
    Engine &engine() { return engine_; }

    void configure(const SubscriptionSettings &requested); // revises against the limits
    void setPublishingEnabled(bool enabled) { publishingEnabled_ = enabled; }

    MonitoredItem *createItem(MonitoredItem::Kind kind, const UA_ReadValueId &target, UA_TimestampsToReturn ttr);
    MonitoredItem *item(UA_UInt32 id);
    UA_StatusCode deleteItem(UA_UInt32 id);
    size_t itemCount() const { return items_.size(); }
    template <typename F>
    void forEachItem(F &&f) {
        for (auto &[id, item] : items_) f(*item);
    }
    UA_StatusCode setTriggering(UA_UInt32 triggeringId, const UA_UInt32 *add, size_t addSize, const UA_UInt32 *remove,
                                size_t removeSize, std::vector<UA_StatusCode> &addResults,
                                std::vector<UA_StatusCode> &removeResults);

    // Republish: a copy of a kept message, or BadMessageNotAvailable.
    UA_StatusCode republish(UA_UInt32 sequenceNumber, UA_NotificationMessage &out);
    std::vector<UA_UInt32> availableSequenceNumbers() const;
    UA_StatusCode acknowledge(UA_UInt32 sequenceNumber);

    bool late() const { return late_; }
    UA_UInt32 nextSequenceNumber() const { return sequenceNumber_ + 1; }
    // Messages kept for Republish (sent, not yet acknowledged).
    size_t unacknowledgedCount() const { return retransmission_.size(); }
    UA_UInt32 keepAliveCounter() const { return keepAliveCounter_; }
    UA_UInt32 lifetimeCounter() const { return lifetimeCounter_; }

private:
    friend class Engine;
    friend class MonitoredItem;
    // One publishing interval has passed.
    void publishingCycle();
    bool hasReportable() const;
    // Builds a notification message from the queues (up to the per-publish limit).
    void collect(UA_NotificationMessage &msg, bool &more);
    // Answers one publish request (notifications or a keep-alive).
    void answer(void *ctx, UA_UInt32 handle, std::vector<UA_StatusCode> &ackResults, bool keepAliveOnly);
    void keep(const UA_NotificationMessage &msg);
    void deliverLocal();

    Engine &engine_;
    UA_UInt32 id_;
    const void *session_;
    bool local_;
    SubscriptionSettings settings_;
    bool publishingEnabled_ = true;
    std::map<UA_UInt32, std::unique_ptr<MonitoredItem>> items_;
    UA_UInt32 nextItemId_ = 1;
    UA_UInt32 sequenceNumber_ = 0;
    UA_UInt32 keepAliveCounter_ = 0;
    UA_UInt32 lifetimeCounter_ = 0;
    bool late_ = false;
    bool firstCycle_ = true;
    double nextPublish_ = 0;
    std::deque<MessageBox> retransmission_;
};

class Engine {
public:
    Engine(Host &host, Limits limits) : host_(host), limits_(limits) {}
    ~Engine();

    Host &host() { return host_; }
    const Limits &limits() const { return limits_; }
    void setLimits(const Limits &l) { limits_ = l; }
    double now() const { return now_; }
    // Sets the clock that new subscriptions and items count their first cycle from (the tick sets it too).
    void setNow(double nowMs) { now_ = nowMs; }
    bool empty() const { return subscriptions_.empty(); }

    Subscription *createSubscription(const void *session, const SubscriptionSettings &requested, bool local = false);
    Subscription *subscription(UA_UInt32 id);
    UA_StatusCode deleteSubscription(UA_UInt32 id);
    // Every subscription of the session goes; its queued publish requests are answered with
    // BadSessionClosed.
    void closeSession(const void *session);
    // Answers every queued publish request with the status (the server shuts down).
    void answerQueued(UA_StatusCode status);
    size_t subscriptionCount(const void *session) const;
    // Publish requests of the session waiting for a notification or keep-alive.
    size_t queuedPublishRequests(const void *session) const;
    template <typename F>
    void forEachSubscription(F &&f) {
        for (auto &[id, s] : subscriptions_) f(*s);
    }

    // A Publish request; answered now or queued (requestContext identifies it to the host).
    void publish(const void *session, void *requestContext, const UA_PublishRequest &request);
    // Advances the clock (milliseconds, monotonic): samples and publishing cycles that are due.
    void tick(double nowMs);

    // Who may receive an event: everyone, one session, one subscription of it, one item of that.
    struct Recipients {
        const void *session = nullptr;
        std::optional<UA_UInt32> subscriptionId;
        std::optional<UA_UInt32> monitoredItemId;
    };
    // Hands the event to every event item whose node `listens` accepts (the emitting node and the
    // notifiers above it) within the recipients; returns how many items took it.
    size_t emitEvent(const std::function<bool(const UA_NodeId &)> &listens, OperandResolver &event,
                     const Recipients &to);

private:
    friend class Subscription;
    struct PendingPublish {
        void *context;
        UA_UInt32 requestHandle;
        std::vector<UA_StatusCode> ackResults;
    };
    struct SessionState {
        std::deque<PendingPublish> queue;
        // Status changes of subscriptions that expired, sent with the next publish requests.
        std::deque<std::pair<UA_UInt32, UA_UInt32>> expired; // subscription id, sequence number
    };
    std::optional<PendingPublish> takePublishRequest(const void *session);
    void respondError(const PendingPublish &p, UA_StatusCode status);
    void expire(Subscription &s);
    bool sendExpired(const void *session, SessionState &st);

    Host &host_;
    Limits limits_;
    double now_ = 0;
    UA_UInt32 nextSubscriptionId_ = 1;
    std::map<UA_UInt32, std::unique_ptr<Subscription>> subscriptions_;
    std::unordered_map<const void *, SessionState> sessions_;
};

} // namespace ua::subscriptions
