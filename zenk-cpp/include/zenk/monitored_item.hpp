// zenk::MonitoredItem and its data-change and event forms: handles on monitored items of a subscription.
#pragma once

#include <zenk/subscription.hpp>

namespace zenk {

struct DataChangeSettings {
    double samplingInterval = 250.0;
    UA_DataChangeFilter filter{UA_DATACHANGETRIGGER_STATUSVALUE, UA_DEADBANDTYPE_NONE, 0.0}; // value or status changes
    UInt32 queueSize = 1;
    bool discardOldest = true;
};

// Select and where clauses as the stack's EventFilter (same leading layout), plus queue settings. Owning.
struct EventFilter : UA_EventFilter {
    UInt32 queueSize = 0;
    bool discardOldest = true;

    EventFilter() noexcept { std::memset(static_cast<UA_EventFilter *>(this), 0, sizeof(UA_EventFilter)); }
    EventFilter(const EventFilter &other);
    EventFilter(EventFilter &&other) noexcept;
    EventFilter &operator=(const EventFilter &other);
    EventFilter &operator=(EventFilter &&other) noexcept;
    ~EventFilter() { UA_clear(static_cast<UA_EventFilter *>(this), &UA_TYPES[UA_TYPES_EVENTFILTER]); }
};

ZENK_STACK_VALUE(MonitoringParameters, UA_MonitoringParameters, UA_TYPES_MONITORINGPARAMETERS)
ZENK_STACK_VALUE(MonitoredItemCreateRequest, UA_MonitoredItemCreateRequest, UA_TYPES_MONITOREDITEMCREATEREQUEST)
ZENK_STACK_VALUE(MonitoredItemCreateResult, UA_MonitoredItemCreateResult, UA_TYPES_MONITOREDITEMCREATERESULT)

// The failure of an event item operation: the status and the server's EventFilterResult (empty when none came).
struct EventFilterException : StatusCodeException {
    explicit EventFilterException(StatusCode status) : EventFilterException(status, EventFilterResult()) {}
    EventFilterException(StatusCode status, EventFilterResult &&result);
    EventFilterException(StatusCode status, const ExtensionObject &result);
    EventFilterResult filterResult;
};

// Threading: fields are read and written under the owning client's lock. Data change, event and status callbacks
// run without it, after the change they report: on the thread that delivers the client's notifications (see
// Client), or for a synchronous operation on the calling thread before it returns. Lifetime: owned by shared_ptr;
// the stack's record holds one.
class MonitoredItem : public std::enable_shared_from_this<MonitoredItem> {
public:
    using StatusCallback = std::function<void(std::shared_ptr<MonitoredItem>, HandleState, MonitoringMode)>;
    using ItemList = span<const std::shared_ptr<MonitoredItem>>;

    // The server's per-link statuses of a SetTriggering call, in request order.
    struct SetTriggeringResult {
        array<StatusCode> addResults;
        array<StatusCode> removeResults;
    };

    MonitoredItem(std::shared_ptr<Subscription> subscription, Client *client, MonitoringMode mode,
                  ReadValueId &&itemToMonitor);
    MonitoredItem(const MonitoredItem &) = delete;
    MonitoredItem &operator=(const MonitoredItem &) = delete;
    virtual ~MonitoredItem();

    UInt32 monitoredItemId() const;
    MonitoringMode monitoringMode() const;
    HandleState handleState() const;
    bool isActive() const;
    const std::shared_ptr<Subscription> &subscription() const { return subscription_; }
    const ReadValueId &itemToMonitor() const { return itemToMonitor_; }
    void setStatusCallback(StatusCallback callback);

    // ---- Operations on the server (blocking; the client lock is held for the call) ----
    void deleteMonitoredItem();
    void setMonitoringMode(MonitoringMode mode);
    AsyncResult<void> deleteMonitoredItemsAsync();
    AsyncResult<void> setMonitoringModeAsync(MonitoringMode mode);
    // Links items of the same subscription to this triggering item; a bad listed item throws before sending.
    SetTriggeringResult setTriggering(ItemList linksToAdd, ItemList linksToRemove);
    AsyncResult<SetTriggeringResult> setTriggeringAsync(ItemList linksToAdd, ItemList linksToRemove);

    // ---- Library-internal ----
    Client *checkedClient() const;
    void verifyClient(Client *locked) const;
    // State changes, made under the client lock; the notice calls the status callback once the lock is released.
    [[nodiscard]] detail::StatusNotice markActive() noexcept;
    [[nodiscard]] detail::StatusNotice markDeleted() noexcept;
    [[nodiscard]] detail::StatusNotice applyMonitoringMode(MonitoringMode mode) noexcept;
    void setId(UInt32 id) { monitoredItemId_ = id; }
    // The client handle the stack gave the item, once registered with its subscription's batch delivery.
    void setClientHandle(UInt32 handle) { clientHandle_ = handle; }
    HandleState handleStateUnlocked() const { return state_; }
    void setStatusCallbackUnlocked(StatusCallback callback) { statusCallback_ = std::move(callback); }

protected:
    virtual void releaseCallback() noexcept = 0;
    Client *liveClient() const;

private:
    detail::StatusNotice statusNotice(StatusCallback callback) noexcept;

    std::shared_ptr<Subscription> subscription_;
    detail::ClientSelfRef client_;
    std::atomic<bool> detached_{false};
    UInt32 monitoredItemId_ = 0;
    UInt32 clientHandle_ = 0;
    MonitoringMode mode_;
    HandleState state_ = HandleState::Pending;
    StatusCallback statusCallback_;
    ReadValueId itemToMonitor_;
};

class DataChangeMonitoredItem : public MonitoredItem {
public:
    using DataChangeCallback = std::function<void(std::shared_ptr<DataChangeMonitoredItem>, const DataValue &)>;

    DataChangeMonitoredItem(std::shared_ptr<Subscription> subscription, Client *client, MonitoringMode mode,
                            const DataChangeSettings &settings, ReadValueId &&itemToMonitor,
                            TimestampsToReturn timestamps);

    DataChangeSettings settings() const;
    TimestampsToReturn timestampsToReturn() const;
    void setDataChangeCallback(DataChangeCallback callback);
    void modifyMonitoredItem(const DataChangeSettings &settings, TimestampsToReturn timestamps);
    AsyncResult<void> modifyMonitoredItemsAsync(const DataChangeSettings &settings, TimestampsToReturn timestamps);

    // ---- Library-internal ----
    void applyRevised(double samplingInterval, UInt32 queueSize);
    void applySettings(const DataChangeSettings &settings, TimestampsToReturn timestamps);
    // Shared so that a notification holds the callback without copying it while the callback replaces it.
    std::shared_ptr<const DataChangeCallback> callbackShared() const { return callback_; }
    void setDataChangeCallbackUnlocked(DataChangeCallback callback) { callback_ = shareCallback(std::move(callback)); }
    // The key its subscription's batch callback reports the item's changes under.
    UInt64 batchKey() const { return batchKey_; }
    void setBatchKeyUnlocked(UInt64 key) { batchKey_ = key; }

protected:
    void releaseCallback() noexcept override { callback_ = nullptr; }

private:
    static std::shared_ptr<const DataChangeCallback> shareCallback(DataChangeCallback callback) {
        return callback ? std::make_shared<const DataChangeCallback>(std::move(callback)) : nullptr;
    }

    DataChangeSettings settings_;
    TimestampsToReturn timestamps_;
    UInt64 batchKey_ = 0;
    std::shared_ptr<const DataChangeCallback> callback_;
};

class EventMonitoredItem : public MonitoredItem {
public:
    // The fields of one event, keyed by the last browse name of each select clause (its index when it has none).
    using EventCallback = std::function<void(std::shared_ptr<EventMonitoredItem>, const KeyValueMap &)>;

    using EventFilterException = zenk::EventFilterException;

    EventMonitoredItem(std::shared_ptr<Subscription> subscription, Client *client, MonitoringMode mode,
                       EventFilter &&filter, ReadValueId &&itemToMonitor);

    EventFilter filter() const;
    void setEventCallback(EventCallback callback);
    // Throws EventFilterException with the server's filter result on failure.
    EventFilterResult modifyMonitoredItem(const EventFilter &filter);
    AsyncResult<EventFilterResult, EventFilterException> modifyMonitoredItemsAsync(const EventFilter &filter);

    // ---- Library-internal ----
    void applyRevised(double samplingInterval, UInt32 queueSize);
    EventCallback callbackCopy() const { return callback_; }
    void setEventCallbackUnlocked(EventCallback callback) { callback_ = std::move(callback); }
    const EventFilter &filterRef() const { return filter_; }
    void replaceFilter(const EventFilter &filter) { filter_ = filter; }

protected:
    void releaseCallback() noexcept override { callback_ = nullptr; }

private:
    EventFilter filter_;
    EventCallback callback_;
};

struct Subscription::DataChangeModification {
    std::shared_ptr<DataChangeMonitoredItem> item;
    DataChangeSettings settings;
};

struct Subscription::EventModification {
    std::shared_ptr<EventMonitoredItem> item;
    EventFilter settings;
};

namespace detail {
ModifyMonitoredItemsRequest makeModifyMonitoredItemsRequest(UInt32 subscriptionId, UInt32 monitoredItemId,
                                                            const MonitoringParameters &parameters,
                                                            TimestampsToReturn timestamps);
SetTriggeringRequest checkTriggeringLinks(const MonitoredItem &triggering, MonitoredItem::ItemList linksToAdd,
                                          MonitoredItem::ItemList linksToRemove);
MonitoringParameters toMonitoringParameters(const DataChangeSettings &settings);
MonitoringParameters toMonitoringParameters(const EventFilter &filter);
EventFilterResult toEventFilterResult(const ExtensionObject &result);
Error makeMonitorError(StatusCode status);
void requireEventNotifier(const ReadValueId &item);
DeleteMonitoredItemsRequest checkBatchDeletion(const Subscription &subscription,
                                               span<const std::shared_ptr<MonitoredItem>> items);
SetMonitoringModeRequest checkBatchModeChange(const Subscription &subscription, MonitoringMode mode,
                                              span<const std::shared_ptr<MonitoredItem>> items);
} // namespace detail

} // namespace zenk
