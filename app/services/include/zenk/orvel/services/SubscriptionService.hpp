// The page's subscriptions, data-change and event monitored items and their notifications, keyed by the
// page's own handles; and the synchronous event-filter operations NormalizeEventOperand and
// NormalizeEventWhere.
#pragma once

#include "zenk/orvel/messages/BridgeLogQueue.hpp"
#include "zenk/orvel/messages/SessionOutput.hpp"
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/services/DataChangeBatcher.hpp"
#include "zenk/orvel/services/OperationRequest.hpp"
#include "zenk/orvel/services/PendingOperations.hpp"

#include <zenk/monitored_item.hpp>
#include <zenk/subscription.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zenk::orvel {

// Threading: UI thread only, like the client it drives; `mutex_` guards only the data-change batcher and
// its flush flag.
// Every continuation, callback and posted task carries weak anchors (the service's lifetime and the
// connection attempt, and for an operation its pending entry) and does nothing once one has expired.
class SubscriptionService {
public:
    using Post = std::function<void(std::function<void()>)>;
    using NotificationSink = std::function<void(NotificationBatch)>;

    struct Callbacks {
        std::function<bool(std::uint64_t)> isMonitoringItem;
        std::function<void(std::uint64_t, const std::string &)> monitoringSample;
        std::function<void(std::uint64_t)> resourceLost;
        // Notification messages of an MCP subscription (by its handle) could not be had from the server.
        std::function<void(std::uint64_t)> notificationsLost;
    };

    struct SubscriptionEntry {
        std::shared_ptr<Subscription> subscription;
        bool publishingEnabled = false;
    };
    struct DataChangeItemEntry {
        std::shared_ptr<DataChangeMonitoredItem> item;
        std::uint64_t subscription = 0;
        std::uint64_t key = 0; // its batch key: see DataChangeBatcher
    };
    struct EventItemEntry {
        std::shared_ptr<EventMonitoredItem> item;
        std::uint64_t subscription = 0;
    };
    struct EventRecord {
        std::uint64_t monitoredItem = 0;
        std::vector<nlohmann::ordered_json> fields;
        std::vector<std::string> fieldNames;
        std::uint64_t dropped = 0;
        bool valid = false;
    };

    // Weak anchors of deferred work; alive while none has expired.
    struct Lease {
        std::weak_ptr<int> service;
        std::weak_ptr<int> attempt;
        bool isAlive() const { return !service.expired() && !attempt.expired(); }
    };

    static constexpr std::uint64_t maxEventBytes = 262144;
    static constexpr std::size_t maxPendingEvents = 512;
    static constexpr std::uint64_t maxPendingEventBytes = 1000000;
    static constexpr std::uint64_t maxQueueSize = 100000;

    SubscriptionService(const ConnectionAccess &connection, PendingOperations &pendingOperations, Post postTask,
                        NotificationSink notificationSink, std::shared_ptr<LogSink> logSink, Callbacks callbacks);
    ~SubscriptionService();
    SubscriptionService(const SubscriptionService &) = delete;
    SubscriptionService &operator=(const SubscriptionService &) = delete;

    void dispatch(std::uint64_t operation, const OperationRequest &request);
    void reply(std::uint64_t operation, std::uint32_t status, nlohmann::ordered_json result);
    // Drops every entry and pending notification; nothing is sent to the server.
    void reset();
    // The connection ended with status: the page is told ResourceLost for every subscription and item it
    // held (they are gone on the server or unreachable), then everything is reset.
    void connectionEnded(std::uint32_t status);
    void log(std::int32_t level, std::int32_t category, const std::string &text);

    // Routes one encoded value (MCP sample, or the latest value per item for the next batch).
    void onDataChange(std::uint64_t item, std::string valueJson);
    // Routes the values of one notification of a subscription, items by batch key.
    void onDataChangeBatch(const Lease &lease, span<const DataChangeNotice> notices);
    void flushNotifications();

    std::size_t subscriptionCount() const { return subscriptions_.size(); }
    std::size_t dataChangeItemCount() const { return dataChangeItems_.size(); }
    std::size_t eventItemCount() const { return eventItems_.size(); }

private:
    Lease connectionLease() const;
    bool connected() const { return connection_->ready(); }
    Client &client() const { return connection_->connectedClient(); }
    void postIfAlive(const Lease &lease, std::function<void()> task);

    // Subscriptions.
    void createSubscription(std::uint64_t op, std::uint64_t handle, const SubscriptionParameters &parameters,
                            bool publishingEnabled);
    void modifySubscription(std::uint64_t op, std::uint64_t handle, const SubscriptionParameters &parameters);
    void setPublishingMode(std::uint64_t op, std::uint64_t handle, bool publishingEnabled);
    void deleteSubscriptions(std::uint64_t op, std::uint64_t handle);
    void onSubscriptionStatus(const Lease &lease, std::uint64_t handle, HandleState state);
    // Notification messages of the subscription could not be had: the page is told, or MCP monitoring for its own.
    void onNotificationsLost(const Lease &lease, std::uint64_t handle, UInt32 first, UInt32 last);
    // Erases a subscription the server ended and its items, and tells the page that each is gone.
    void forgetLostSubscription(std::uint64_t handle);
    void subscriptionJson(std::uint64_t op, std::uint32_t status, const SubscriptionEntry *entry);

    // Data-change items.
    struct DataChangeRequest {
        std::uint64_t subscription = 0;
        std::uint64_t item = 0;
        std::string nodeId;
        std::string indexRange;
        std::uint32_t attributeId = 0;
        std::uint32_t timestamps = 0;
        std::uint32_t mode = 2;
        DataChangeSettings settings;
    };
    void createMonitoredItems(std::uint64_t op, const DataChangeRequest &request);
    void modifyMonitoredItems(std::uint64_t op, const DataChangeRequest &request);
    void setMonitoringMode(std::uint64_t op, std::uint64_t subscription, std::uint64_t item, std::uint32_t mode);
    // One change of a page data item: launch(item) starts it; the page gets the item's JSON with the change's
    // status, or NotConnected, NotFound or the launch's failure.
    template <typename Launch>
    void changeDataItem(std::uint64_t op, std::uint64_t subscription, std::uint64_t item, Launch &&launch);
    void deleteMonitoredItems(std::uint64_t op, std::uint64_t subscription, std::uint64_t item);
    void monitoredItemJson(std::uint64_t op, std::uint32_t status, const DataChangeMonitoredItem *item);
    void onDataChangeNotification(const Lease &lease, std::uint64_t key, const DataValue &value);

    // Frees the item's batch slot under mutex_.
    void freeSlot(std::uint64_t key);
    void postFlush();

    // Event items.
    void createEventMonitoredItem(std::uint64_t op, const requests::CreateEventMonitoredItem &request, bool modify);
    void deleteEventMonitoredItem(std::uint64_t op, const requests::DeleteEventMonitoredItem &request);
    void setEventMonitoringMode(std::uint64_t op, const requests::SetEventMonitoringMode &request);
    void eventMonitoredItemJson(std::uint64_t op, std::uint32_t status, std::uint64_t item,
                                const std::string &filterResult);
    void onEventNotification(const Lease &lease, std::uint64_t item, const KeyValueMap &fields);
    void queueEvent(const Lease &lease, EventRecord record);
    void queueEventBatch();
    void onEventItemStatus(const Lease &lease, std::uint64_t item, HandleState state);

    // The answer to an item on a subscription handle the service does not hold: the failure of that
    // subscription's create when it failed, else the given status.
    std::uint32_t unknownSubscriptionStatus(std::uint64_t subscription, std::uint32_t otherwise) const;

    void normalizeEventOperand(std::uint64_t op, const requests::NormalizeEventOperand &request);
    void normalizeEventWhere(std::uint64_t op, const requests::NormalizeEventWhere &request);

    std::unordered_map<std::uint64_t, EventItemEntry> eventItems_;
    std::vector<SessionNotification> pendingEvents_;
    std::uint64_t pendingEventBytes_ = 0;
    std::uint64_t droppedEvents_ = 0;
    bool eventFlushScheduled_ = false;
    std::unordered_map<std::uint64_t, SubscriptionEntry> subscriptions_;
    std::unordered_map<std::uint64_t, DataChangeItemEntry> dataChangeItems_;
    std::mutex mutex_;
    DataChangeBatcher batcher_;   // guarded by mutex_
    bool flushScheduled_ = false; // guarded by mutex_
    // Storage of the runs sent, taken again for a flush once the page side let go of it (UI thread only).
    std::vector<std::shared_ptr<DataChangeRun::Data>> runStorage_;
    std::vector<DataChangeBatcher::PendingValue> flushValues_; // the values a flush took (UI thread only)
    // Page handles whose create is in flight: a second create of the same handle is refused at once, so no
    // server object is left without an entry.
    std::unordered_set<std::uint64_t> creatingSubscriptions_;
    std::unordered_set<std::uint64_t> creatingItems_;
    // Subscriptions the page is deleting: their end is not reported as lost.
    std::unordered_set<std::uint64_t> deletingSubscriptions_;
    // Page handles whose create failed, with its status: an item on one answers what failed.
    std::unordered_map<std::uint64_t, std::uint32_t> refusedSubscriptions_;
    const ConnectionAccess *connection_;
    PendingOperations *pendingOperations_;
    Post postTask_;
    NotificationSink notificationSink_;
    std::shared_ptr<LogSink> logSink_;
    Callbacks callbacks_;
    std::shared_ptr<int> lifetimeAnchor_ = std::make_shared<int>(0);
};

} // namespace zenk::orvel
