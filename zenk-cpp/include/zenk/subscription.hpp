// zenk::Subscription: a handle on one subscription of a client's session, with its registry of monitored items.
#pragma once

#include <zenk/async_result.hpp>
#include <zenk/client.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zenk {

class MonitoredItem;
class DataChangeMonitoredItem;
class EventMonitoredItem;
struct EventFilterException;
struct DataChangeSettings;
struct EventFilter;

enum class HandleState : std::int32_t { Pending = 0, Active = 1, Deleted = 2 };
enum class MonitoringMode : std::int32_t { Disabled = 0, Sampling = 1, Reporting = 2 };

// One data change of a batch: the item's batch key and its value, which lives in the response being
// processed and is valid during the callback; a value kept past it is copied (its data may lie in a block
// freed with the response).
struct DataChangeNotice {
    UInt64 key = 0;
    UA_DataValue *value = nullptr;
};

namespace detail {
// Client handle -> batch key of a subscription's data-change items: open addressing, linear probing.
class HandleTable {
public:
    void insert(UInt32 handle, UInt64 key);
    void erase(UInt32 handle);
    const UInt64 *find(UInt32 handle) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = handle & mask_;; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (s.handle == handle) return &s.key;
            if (s.handle == 0) return nullptr;
        }
    }
    void clear() {
        slots_.clear();
        size_ = 0;
    }

private:
    struct Slot {
        UInt32 handle = 0; // 0: free (the stack never gives handle 0)
        UInt64 key = 0;
    };
    void grow();
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};
} // namespace detail

namespace detail {
// The status callback of a handle's change, made under the client lock and called after it is released (empty:
// there is no callback).
using StatusNotice = std::function<void()>;
} // namespace detail

struct SubscriptionParameters {
    double publishingInterval = 500.0;
    UInt32 lifetimeCount = 10000;
    UInt32 maxKeepAliveCount = 10;
    UInt32 maxNotificationsPerPublish = 0;
    UA_Byte priority = 0;
};

ZENK_STACK_VALUE(CreateSubscriptionRequest, UA_CreateSubscriptionRequest, UA_TYPES_CREATESUBSCRIPTIONREQUEST)
ZENK_STACK_VALUE(CreateSubscriptionResponse, UA_CreateSubscriptionResponse, UA_TYPES_CREATESUBSCRIPTIONRESPONSE)
ZENK_STACK_VALUE(ModifySubscriptionRequest, UA_ModifySubscriptionRequest, UA_TYPES_MODIFYSUBSCRIPTIONREQUEST)
ZENK_STACK_VALUE(ModifySubscriptionResponse, UA_ModifySubscriptionResponse, UA_TYPES_MODIFYSUBSCRIPTIONRESPONSE)
ZENK_STACK_VALUE(DeleteMonitoredItemsRequest, UA_DeleteMonitoredItemsRequest, UA_TYPES_DELETEMONITOREDITEMSREQUEST)
ZENK_STACK_VALUE(DeleteMonitoredItemsResponse, UA_DeleteMonitoredItemsResponse, UA_TYPES_DELETEMONITOREDITEMSRESPONSE)
ZENK_STACK_VALUE(ModifyMonitoredItemsRequest, UA_ModifyMonitoredItemsRequest, UA_TYPES_MODIFYMONITOREDITEMSREQUEST)
ZENK_STACK_VALUE(ModifyMonitoredItemsResponse, UA_ModifyMonitoredItemsResponse, UA_TYPES_MODIFYMONITOREDITEMSRESPONSE)
ZENK_STACK_VALUE(SetMonitoringModeRequest, UA_SetMonitoringModeRequest, UA_TYPES_SETMONITORINGMODEREQUEST)
ZENK_STACK_VALUE(SetMonitoringModeResponse, UA_SetMonitoringModeResponse, UA_TYPES_SETMONITORINGMODERESPONSE)
ZENK_STACK_VALUE(SetTriggeringRequest, UA_SetTriggeringRequest, UA_TYPES_SETTRIGGERINGREQUEST)
ZENK_STACK_VALUE(SetTriggeringResponse, UA_SetTriggeringResponse, UA_TYPES_SETTRIGGERINGRESPONSE)
ZENK_STACK_VALUE(EventFilterResult, UA_EventFilterResult, UA_TYPES_EVENTFILTERRESULT)

// Blocking services; a Bad service result throws StatusCodeException with "<service> failed".
ModifySubscriptionResponse modifySubscription(Client &client, const ModifySubscriptionRequest &request);
DeleteMonitoredItemsResponse deleteMonitoredItems(Client &client, const DeleteMonitoredItemsRequest &request);
ModifyMonitoredItemsResponse modifyMonitoredItems(Client &client, const ModifyMonitoredItemsRequest &request);
SetMonitoringModeResponse setMonitoringMode(Client &client, const SetMonitoringModeRequest &request);
SetTriggeringResponse setTriggering(Client &client, const SetTriggeringRequest &request);

// Threading: every field is read and written under the owning client's lock (re-entrant); state changes run on
// the thread that drives the client. Data change, batch, gap, event, status and delete callbacks run on that thread
// without the client lock, in the order the stack received them (see Client); the status callback of a synchronous
// operation runs on the calling thread, after the lock is released, before the operation returns. Lifetime: always
// owned by shared_ptr; the stack's record holds one too.
class Subscription : public std::enable_shared_from_this<Subscription> {
public:
    using StatusCallback = std::function<void(std::shared_ptr<Subscription>, HandleState)>;
    // Once per DataChangeNotification: the changes of the subscription's data-change items in the server's
    // order (items created by the client before; unknown client handles are skipped). Items deleted by the
    // callback may still appear later in the same batch.
    using DataChangeBatchCallback = std::function<void(span<const DataChangeNotice>)>;
    // Notification messages first to last (server sequence numbers) could not be had from the server, not even
    // with Republish: the changes they held are lost.
    using GapCallback = std::function<void(UInt32 firstSequenceNumber, UInt32 lastSequenceNumber)>;

    struct DataChangeModification;
    struct EventModification;
    using DataChangeModificationResult = array<StatusCode>;
    using EventModificationResult = std::vector<Result<EventFilterResult, EventFilterException>>;
    using RemoveMonitoredItemsResult = array<StatusCode>;
    using SetMonitoringModeResult = array<StatusCode>;

    explicit Subscription(Client *client);
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription();

    UInt32 subscriptionId() const;
    SubscriptionParameters parameters() const;
    HandleState handleState() const;
    bool isActive() const;
    std::shared_ptr<MonitoredItem> monitoredItem(UInt32 monitoredItemId);
    std::vector<std::shared_ptr<MonitoredItem>> monitoredItems();
    void setStatusCallback(StatusCallback callback);
    // While set (not empty), the subscription's data changes go to it instead of the items' own callbacks.
    void setDataChangeBatchCallback(DataChangeBatchCallback callback);
    // Replaces (or with an empty one clears) the gap callback.
    void setGapCallback(GapCallback callback);

    // ---- Operations on the server ----
    void modifySubscription(const SubscriptionParameters &parameters);
    AsyncResult<void> modifySubscriptionAsync(const SubscriptionParameters &parameters);
    void deleteSubscription();
    AsyncResult<void> deleteSubscriptionsAsync();

    // ---- Batch monitored-item operations (per-item results; a bad listed item throws before sending) ----
    DataChangeModificationResult modifyMonitoredItems(span<const DataChangeModification> items,
                                                      TimestampsToReturn timestamps);
    EventModificationResult modifyMonitoredItems(span<const EventModification> items);
    AsyncResult<DataChangeModificationResult> modifyMonitoredItemsAsync(span<const DataChangeModification> items,
                                                                        TimestampsToReturn timestamps);
    AsyncResult<EventModificationResult> modifyMonitoredItemsAsync(span<const EventModification> items);
    SetMonitoringModeResult setMonitoringMode(MonitoringMode mode, span<const std::shared_ptr<MonitoredItem>> items);
    RemoveMonitoredItemsResult deleteMonitoredItems(span<const std::shared_ptr<MonitoredItem>> items);
    // The reply's per-item results as received; a Good result switches its item to the mode.
    AsyncResult<SetMonitoringModeResult> setMonitoringModeAsync(MonitoringMode mode,
                                                                span<const std::shared_ptr<MonitoredItem>> items);
    // The reply's per-item results as received; the stack's delete callbacks retire the deleted items.
    AsyncResult<RemoveMonitoredItemsResult> deleteMonitoredItemsAsync(span<const std::shared_ptr<MonitoredItem>> items);

    // ---- Library-internal ----
    Client *checkedClient() const;
    Client *checkedClientOrNull() const;
    void verifyClient(Client *locked) const;
    void registerMonitoredItem(const std::shared_ptr<MonitoredItem> &item);
    void unregisterMonitoredItem(UInt32 monitoredItemId);
    void registerDataChangeHandle(UInt32 clientHandle, UInt64 key) { handles_.insert(clientHandle, key); }
    void unregisterDataChangeHandle(UInt32 clientHandle) { handles_.erase(clientHandle); }
    // Called by the stack without its lock: the notices are made under it, the callback runs without it.
    void deliverDataChangeBatch(UA_Client *client, size_t count, UA_MonitoredItemNotification *notifications) noexcept;
    void deliverGap(UA_Client *client, UInt32 firstSequenceNumber, UInt32 lastSequenceNumber) noexcept;
    // State changes, made under the client lock; the notice calls the status callback once the lock is released.
    [[nodiscard]] detail::StatusNotice markActive() noexcept;
    [[nodiscard]] detail::StatusNotice markDeleted() noexcept;
    void applyRevisedParameters(SubscriptionParameters &requested, double interval, UInt32 lifetime, UInt32 keepAlive);
    void setId(UInt32 id) { subscriptionId_ = id; }
    void setRequested(const SubscriptionParameters &p) { parameters_ = p; }
    void setStatusCallbackUnlocked(StatusCallback callback) { statusCallback_ = std::move(callback); }

private:
    Client *liveClient() const;

    detail::ClientSelfRef client_;
    std::atomic<bool> detached_{false};
    UInt32 subscriptionId_ = 0;
    HandleState state_ = HandleState::Pending;
    SubscriptionParameters parameters_;
    std::unordered_map<UInt32, std::weak_ptr<MonitoredItem>> items_;
    StatusCallback statusCallback_;
    detail::HandleTable handles_;
    std::shared_ptr<const DataChangeBatchCallback> batchCallback_;
    std::shared_ptr<const GapCallback> gapCallback_;
    std::vector<DataChangeNotice> notices_; // reused by each batch
};

namespace detail {
// The stack's context of a subscription or monitored item: one strong reference, freed by its delete callback.
template <typename T>
struct SharedContext {
    std::shared_ptr<T> object;
};
CreateSubscriptionRequest makeCreateSubscriptionRequest(const SubscriptionParameters &p, bool publishingEnabled);
ModifySubscriptionRequest makeModifySubscriptionRequest(UInt32 subscriptionId, const SubscriptionParameters &p);
void subscriptionDeleteTrampoline(UA_Client *client, UA_UInt32 subId, void *context);
void dataChangeBatchTrampoline(UA_Client *client, UA_UInt32 subId, void *context, size_t count,
                               UA_MonitoredItemNotification *notifications);
void notificationGapTrampoline(UA_Client *client, UA_UInt32 subId, void *context, UA_UInt32 first, UA_UInt32 last);
} // namespace detail

} // namespace zenk
