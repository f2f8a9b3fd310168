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
// the thread that drives the client. Lifetime: always owned by shared_ptr; the stack's record holds one too.
class Subscription : public std::enable_shared_from_this<Subscription> {
public:
    using StatusCallback = std::function<void(std::shared_ptr<Subscription>, HandleState)>;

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
    void markActive() noexcept;
    void markDeleted() noexcept;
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
} // namespace detail

} // namespace zenk
