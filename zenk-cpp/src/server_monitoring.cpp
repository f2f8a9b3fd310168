// Local monitored items of a zenk::Server, the component that learns of their deletion, and server events.
#include "server_impl.hpp"

#include <cstring>
#include <type_traits>

namespace zenk {

namespace {

constexpr UA_UInt32 eventNotifierAttribute = UA_ATTRIBUTEID_EVENTNOTIFIER;
constexpr UA_StatusCode badShutdown = 0x800C0000;
constexpr UA_StatusCode badMonitoredItemIdInvalid = 0x80420000;
constexpr UA_ApplicationNotificationType monitoredItemClass = 0x2000000000ULL;
constexpr UA_ApplicationNotificationType monitoredItemDeleted = 0x2000000004ULL;

Server::Impl *componentOwner(UA_ServerComponent *sc) {
    // Valid because the component is the first member of LocalMonitoringComponent, so both share
    // one address. It must stay first.
    return reinterpret_cast<Server::Impl::LocalMonitoringComponent *>(sc)->owner;
}

UA_StatusCode componentStart(UA_Server *, UA_ServerComponent *sc) {
    // The component has no work of its own to start or stop; it just records the lifecycle state.
    sc->state = UA_LIFECYCLESTATE_STARTED;
    return UA_STATUSCODE_GOOD;
}

void componentStop(UA_ServerComponent *sc) { sc->state = UA_LIFECYCLESTATE_STOPPED; }

UA_StatusCode componentFree(UA_ServerComponent *sc) {
    // Nothing is freed, as the component is embedded in the Impl. Clearing the flag makes later
    // attempts to create local items throw, since their deletion would no longer be noticed.
    if (Server::Impl *owner = componentOwner(sc)) owner->localMonitoringAvailable = false;
    return UA_STATUSCODE_GOOD;
}

void componentNotify(UA_ServerComponent *sc, UA_ApplicationNotificationType type, const UA_KeyValueMap payload) {
    // The component subscribes to the whole monitored-item class, so its other notifications
    // arrive here as well and are dropped.
    if (type != monitoredItemDeleted) return;
    Server::Impl *owner = componentOwner(sc);
    if (!owner || !owner->owner || !owner->stack) return;
    const auto *subscription = static_cast<const UA_UInt32 *>(UA_KeyValueMap_getScalar(
        &payload, UA_QUALIFIEDNAME(0, const_cast<char *>("subscription-id")), &UA_TYPES[UA_TYPES_UINT32]));
    const auto *item = static_cast<const UA_UInt32 *>(UA_KeyValueMap_getScalar(
        &payload, UA_QUALIFIEDNAME(0, const_cast<char *>("monitoreditem-id")), &UA_TYPES[UA_TYPES_UINT32]));
    // The payload lookup yields null when a key is missing or has another type; without both ids
    // the item cannot be identified.
    if (!subscription || !item) return;
    UA_UInt32 local = UA_Server_getLocalSubscriptionId(owner->stack);
    // Items of client subscriptions are reported here too, and their ids could equal a local one.
    // Only a match with the server's own local subscription may erase an entry; 0 is turned away
    // even if the payload says 0.
    if (local == 0 || local != *subscription) return;
    detail::eraseLocalItem(*owner, *item);
}

} // namespace

// ---- the component ----

void Server::Impl::registerLocalMonitoringComponent() noexcept {
    UA_ServerComponent &sc = localMonitoringComponent.component;
    // Wipes the whole record first, so every field not set below is zero or null for the stack.
    std::memset(&sc, 0, sizeof(sc));
    // Allocates a copy of the text, which the Impl's destructor frees. A second registration
    // without clearing it would leak the first copy.
    sc.name = UA_String_fromChars("zenk-local-monitoring");
    sc.notificationCallback = componentNotify;
    sc.notificationInterest = monitoredItemClass;
    sc.state = UA_LIFECYCLESTATE_STOPPED;
    sc.start = componentStart;
    sc.stop = componentStop;
    sc.free = componentFree;
    // Set before the component is added, because the stack may call back into it from then on and
    // componentOwner reads this field.
    localMonitoringComponent.owner = this;
    UA_UInt64 id = 0;
    // A failure is not thrown, as the function is noexcept. It shows up later, when both create
    // functions refuse to work.
    localMonitoringAvailable = UA_Server_addServerComponent(stack, &sc, &id) == UA_STATUSCODE_GOOD;
}

// Also fine if the component was never registered: the record is value-initialized, and clearing
// an empty string does nothing.
Server::Impl::~Impl() { UA_String_clear(&localMonitoringComponent.component.name); }

// ---- items ----

Server &LocalMonitoredItem::server() const {
    Server *owner = owner_.load();
    // markDeleted clears the owner, so a handle kept after deletion ends here and not at a stale
    // server pointer.
    if (!owner) throwStatus(badShutdown, "local monitored item is deleted");
    return *owner;
}

// The item keeps existing for whoever holds a pointer to it; it just changes to the Deleted state.
void LocalMonitoredItem::remove() { server().deleteLocalMonitoredItem(monitoredItemId_); }

template <typename F>
void LocalMonitoredItem::replaceUnderLock(F &&replace) {
    // Common path of the callback setters. Swapping under the service lock keeps a delivery, which
    // copies the callback under the same lock, from reading it half replaced.
    Server &owner = server();
    detail::ServerLockGuard guard(&owner);
    // Checked again because the item may have been deleted, or bound to another Server object,
    // while this thread waited for the lock.
    if (owner_.load() != &owner || state_.load() == HandleState::Deleted)
        throwStatus(detail::badInvalidState, "local monitored item is deleted");
    replace();
}

void LocalMonitoredItem::setStatusCallback(StatusCallback callback) {
    replaceUnderLock([&] { statusCallback_ = std::move(callback); });
}

void LocalDataChangeMonitoredItem::setCallback(Callback callback) {
    replaceUnderLock([&] { callback_ = std::move(callback); });
}

void LocalEventMonitoredItem::setCallback(Callback callback) {
    replaceUnderLock([&] { callback_ = std::move(callback); });
}

DataChangeSettings LocalDataChangeMonitoredItem::settings() const {
    // An item without an owner has no service lock to take, so its settings are then read
    // directly. With an owner, the lock shields the copy from creation, which writes the revised
    // values.
    if (Server *owner = ownerNow()) {
        detail::ServerLockGuard guard(owner);
        return settings_;
    }
    return settings_;
}

EventFilter LocalEventMonitoredItem::filter() const {
    if (Server *owner = ownerNow()) {
        detail::ServerLockGuard guard(owner);
        return filter_;
    }
    return filter_;
}

void LocalMonitoredItem::markCreated() noexcept {
    state_.store(HandleState::Active);
    try {
        // Runs a copy, so the status callback may replace itself while running. shared_from_this
        // requires that a shared_ptr already owns the item, which make_shared in the create
        // functions provides.
        StatusCallback callback = statusCallback_;
        if (callback) callback(shared_from_this(), HandleState::Active, monitoringMode_);
    } catch (...) {}
}

void LocalMonitoredItem::markDeleted() noexcept {
    // The exchange lets just the first caller through, so the Deleted status is reported at most
    // once even if several paths delete the item.
    if (state_.exchange(HandleState::Deleted) == HandleState::Deleted) return;
    // Cleared before the status callback runs, so code in it that asks for the server gets an
    // exception. The callback is moved out of the item, which releases whatever it captured once
    // it has run.
    owner_.store(nullptr);
    releaseCallback();
    StatusCallback callback = std::move(statusCallback_);
    statusCallback_ = nullptr;
    try {
        if (callback) callback(shared_from_this(), HandleState::Deleted, monitoringMode_);
    } catch (...) {}
}

void detail::eraseLocalItem(Server::Impl &impl, UA_UInt32 monitoredItemId) noexcept {
    // An unknown id is ignored. An explicit delete can come here both through the stack's
    // notification and by its own call, and the second visit finds nothing to do.
    auto it = impl.localMonitoredItems.find(monitoredItemId);
    if (it == impl.localMonitoredItems.end()) return;
    // Holds the item alive through markDeleted, which needs an owning shared_ptr. The entry leaves
    // the map first, so a status callback that looks the item up no longer finds it.
    std::shared_ptr<LocalMonitoredItem> item = std::move(it->second);
    impl.localMonitoredItems.erase(it);
    LocalMonitoringAccess::markDeleted(*item);
}

void Server::eraseLocalMonitoredItem(UA_UInt32 monitoredItemId) noexcept {
    if (impl_) detail::eraseLocalItem(*impl_, monitoredItemId);
}

// ---- notifications ----

template <typename Item, typename Value>
void LocalMonitoringAccess::deliver(UA_Server *server, UA_UInt32 id, const Value &value) noexcept {
    // Shared path of both trampolines: finds the server, looks the item up by id under the service
    // lock and runs its callback with that lock still held. Nothing may be thrown, because the
    // caller is C code.
    try {
        auto impl = detail::findServerInstance(server);
        if (!impl || !impl->owner) return;
        detail::ServerLockGuard guard(impl->owner);
        auto it = impl->localMonitoredItems.find(id);
        if (it == impl->localMonitoredItems.end()) {
            if constexpr (std::is_same_v<Value, DataValue>) {
                // Keeps a copy, since the stack's value is only lent for this call. The create
                // function holds the service lock while the flag is set and picks the value up
                // afterwards. A value for an unknown id at other times is dropped, as are events.
                if (impl->creatingLocalItem) impl->creatingFirstValue = value;
            }
            return;
        }
        // The typed pointer also keeps the item alive if its callback deletes it. An id registered
        // for the other kind of item gives null and the notification is dropped.
        auto item = std::dynamic_pointer_cast<Item>(it->second);
        if (!item) return;
        // Copied so that a callback which calls setCallback on its own item does not destroy
        // itself while it runs.
        typename Item::Callback callback = item->callback_;
        if (!callback) return;
        try {
            callback(item, value);
        } catch (...) {}
    } catch (...) {}
}

static void localDataChangeTrampoline(UA_Server *server, UA_UInt32 id, void *, const UA_NodeId *, void *, UA_UInt32,
                                      const UA_DataValue *value) {
    if (!value) return;
    // Views the stack's struct as the wrapper without copying it, which relies on DataValue having
    // the same layout as UA_DataValue.
    LocalMonitoringAccess::deliver<LocalDataChangeMonitoredItem>(server, id,
                                                                 *reinterpret_cast<const DataValue *>(value));
}

static void localEventTrampoline(UA_Server *server, UA_UInt32 id, void *, const UA_KeyValueMap fields) {
    LocalMonitoringAccess::deliver<LocalEventMonitoredItem>(server, id,
                                                            *reinterpret_cast<const KeyValueMap *>(&fields));
}

// ---- creation and deletion ----

std::shared_ptr<LocalDataChangeMonitoredItem>
Server::createLocalDataChangeMonitoredItem(const ReadValueId &item, DataChangeSettings settings,
                                           UA_TimestampsToReturn timestamps,
                                           LocalDataChangeMonitoredItem::Callback callback, MonitoringMode mode,
                                           LocalMonitoredItem::StatusCallback statusCallback) {
    Impl &i = impl();
    // Held to the end, so another thread cannot see the item half set up, and the two creating
    // fields serve one creation at a time.
    detail::ServerLockGuard guard(this);
    if (!i.localMonitoringAvailable)
        throwStatus(UA_STATUSCODE_BADINTERNALERROR, "local monitoring lifecycle is unavailable");
    if (!callback) throwStatus(detail::badInvalidArgument, "local monitored item callback is empty");
    auto created = std::make_shared<LocalDataChangeMonitoredItem>(this, mode, item, settings, timestamps);
    // Both callbacks are in place before the stack is asked, so a failed creation can still report
    // Deleted through the status callback.
    created->callback_ = std::move(callback);
    created->statusCallback_ = std::move(statusCallback);

    UA_MonitoredItemCreateRequest request;
    UA_MonitoredItemCreateRequest_init(&request);
    request.itemToMonitor = item; // borrowed: the request is not cleared
    request.monitoringMode = static_cast<UA_MonitoringMode>(mode);
    request.requestedParameters.samplingInterval = settings.samplingInterval;
    // NODELETE marks the filter as borrowed. It points into this function's own copy of the
    // settings, which lives beyond the create call.
    request.requestedParameters.filter.encoding = UA_EXTENSIONOBJECT_DECODED_NODELETE;
    request.requestedParameters.filter.content.decoded.type = &UA_TYPES[UA_TYPES_DATACHANGEFILTER];
    request.requestedParameters.filter.content.decoded.data = &settings.filter;
    request.requestedParameters.queueSize = settings.queueSize;
    request.requestedParameters.discardOldest = settings.discardOldest;
    // Opened just around the create call. Left set, it would make deliver store values for any
    // unregistered id.
    i.creatingLocalItem = true;
    i.creatingFirstValue.reset();
    UA_MonitoredItemCreateResult result =
        UA_Server_createDataChangeMonitoredItem(i.stack, timestamps, request, nullptr, localDataChangeTrampoline);
    i.creatingLocalItem = false;
    std::optional<DataValue> first = std::move(i.creatingFirstValue);
    // Needed although the value was moved: a moved-from optional still counts as holding one.
    i.creatingFirstValue.reset();
    UA_StatusCode status = result.statusCode;
    if (UA_StatusCode_isBad(status)) {
        UA_MonitoredItemCreateResult_clear(&result);
        // The item was never registered, so it is marked deleted directly. A status callback sees
        // Deleted here without an Active before it.
        created->markDeleted();
        throwStatus(status, "local data-change monitoring failed");
    }
    created->monitoredItemId_ = result.monitoredItemId;
    // The server may grant other values than requested. If 10 ms is asked for and 50 ms granted,
    // settings() reports 50.
    created->settings_.samplingInterval = result.revisedSamplingInterval;
    created->settings_.queueSize = result.revisedQueueSize;
    UA_MonitoredItemCreateResult_clear(&result);
    // Registered before markCreated, so a status callback can already find or delete the item by
    // its id.
    i.localMonitoredItems[created->monitoredItemId_] = created;
    created->markCreated();
    // The early value comes after the Active status. The callback is read afresh, because the
    // status callback may have replaced it.
    if (first && created->callback_) {
        LocalDataChangeMonitoredItem::Callback callback = created->callback_;
        try {
            callback(created, *first);
        } catch (...) {}
    }
    return created;
}

std::shared_ptr<LocalDataChangeMonitoredItem>
Server::createLocalDataChangeMonitoredItem(NodeId nodeId, LocalDataChangeMonitoredItem::Callback callback,
                                           DataChangeSettings settings,
                                           LocalMonitoredItem::StatusCallback statusCallback) {
    ReadValueId item;
    item.nodeId = nodeId;
    std::memset(static_cast<UA_NodeId *>(&nodeId), 0, sizeof(UA_NodeId)); // moved into the item
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    // The item is passed by reference and destroyed when this call returns, so it must stay valid
    // for the whole creation.
    return createLocalDataChangeMonitoredItem(item, settings, UA_TIMESTAMPSTORETURN_BOTH, std::move(callback),
                                              MonitoringMode::Reporting, std::move(statusCallback));
}

std::shared_ptr<LocalEventMonitoredItem>
Server::createLocalEventMonitoredItem(const ReadValueId &item, const EventFilter &filter,
                                      LocalEventMonitoredItem::Callback callback, MonitoringMode mode,
                                      LocalMonitoredItem::StatusCallback statusCallback) {
    Impl &i = impl();
    detail::ServerLockGuard guard(this);
    if (!i.localMonitoringAvailable)
        throwStatus(UA_STATUSCODE_BADINTERNALERROR, "local monitoring lifecycle is unavailable");
    // Refused here, before an item exists, so no status callback runs for a wrong attribute or an
    // empty callback.
    if (item.attributeId != eventNotifierAttribute)
        throwStatus(detail::badInvalidArgument, "event monitoring requires EventNotifier");
    if (!callback) throwStatus(detail::badInvalidArgument, "local monitored item callback is empty");
    auto created = std::make_shared<LocalEventMonitoredItem>(this, mode, item, filter);
    created->callback_ = std::move(callback);
    created->statusCallback_ = std::move(statusCallback);

    UA_MonitoredItemCreateRequest request;
    UA_MonitoredItemCreateRequest_init(&request);
    request.itemToMonitor = item;
    request.monitoringMode = static_cast<UA_MonitoringMode>(mode);
    request.requestedParameters.filter.encoding = UA_EXTENSIONOBJECT_DECODED_NODELETE;
    request.requestedParameters.filter.content.decoded.type = &UA_TYPES[UA_TYPES_EVENTFILTER];
    // The request's field is not const, hence the cast; NODELETE keeps ownership of the filter
    // with the caller.
    request.requestedParameters.filter.content.decoded.data =
        const_cast<UA_EventFilter *>(static_cast<const UA_EventFilter *>(&filter));
    request.requestedParameters.queueSize = filter.queueSize;
    request.requestedParameters.discardOldest = filter.discardOldest;
    // No first value is awaited as in the data-change case: an event that arrives before
    // registration below is dropped by deliver.
    UA_MonitoredItemCreateResult result =
        UA_Server_createEventMonitoredItemEx(i.stack, request, nullptr, localEventTrampoline);
    UA_StatusCode status = result.statusCode;
    if (UA_StatusCode_isBad(status)) {
        UA_MonitoredItemCreateResult_clear(&result);
        created->markDeleted();
        throwStatus(status, "local event monitoring failed");
    }
    created->monitoredItemId_ = result.monitoredItemId;
    created->filter_.queueSize = result.revisedQueueSize;
    UA_MonitoredItemCreateResult_clear(&result);
    i.localMonitoredItems[created->monitoredItemId_] = created;
    created->markCreated();
    return created;
}

std::shared_ptr<LocalEventMonitoredItem>
Server::createLocalEventMonitoredItem(NodeId nodeId, LocalEventMonitoredItem::Callback callback,
                                      const EventFilter &filter, LocalMonitoredItem::StatusCallback statusCallback) {
    ReadValueId item;
    item.nodeId = nodeId;
    // Ownership of the id has passed to the item. Blanking the parameter keeps its destructor from
    // freeing the same identifier again.
    std::memset(static_cast<UA_NodeId *>(&nodeId), 0, sizeof(UA_NodeId));
    item.attributeId = eventNotifierAttribute;
    return createLocalEventMonitoredItem(item, filter, std::move(callback), MonitoringMode::Reporting,
                                         std::move(statusCallback));
}

void Server::deleteLocalMonitoredItem(UA_UInt32 monitoredItemId) {
    Impl &i = impl();
    detail::ServerLockGuard guard(this);
    // Limits deletion to items registered here and gives a second delete a clear error.
    if (!i.localMonitoredItems.count(monitoredItemId))
        throwStatus(badMonitoredItemIdInvalid, "local monitored item is deleted");
    throwIfBad(UA_Server_deleteMonitoredItem(i.stack, monitoredItemId), "delete local monitored item failed");
    // Makes sure the entry is gone when this returns; if the deletion notification already erased
    // it, this does nothing.
    detail::eraseLocalItem(i, monitoredItemId);
}

std::shared_ptr<LocalMonitoredItem> Server::findLocalMonitoredItem(UA_UInt32 monitoredItemId) {
    Impl &i = impl();
    detail::ServerLockGuard guard(this);
    auto it = i.localMonitoredItems.find(monitoredItemId);
    // The result shares ownership, so it stays usable after the lock is dropped, though the item
    // may be deleted by then.
    return it == i.localMonitoredItems.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<LocalMonitoredItem>> Server::localMonitoredItems() {
    Impl &i = impl();
    detail::ServerLockGuard guard(this);
    std::vector<std::shared_ptr<LocalMonitoredItem>> out;
    out.reserve(i.localMonitoredItems.size());
    // A snapshot in no particular order. Callers can delete items while walking it, which would
    // invalidate iterators of the live map.
    for (auto &entry : i.localMonitoredItems) out.push_back(entry.second);
    return out;
}

// ---- events ----

void Server::createEvent(const EventDescription &description, ByteString *eventId) {
    // Each narrower target needs the wider ones: a subscription needs its session, and a monitored
    // item needs both. A session alone passes; a monitored item with a session but no subscription
    // is refused.
    if ((description.subscriptionId && !description.sessionId) ||
        (description.monitoredItemId && (!description.sessionId || !description.subscriptionId)))
        throwStatus(detail::badInvalidArgument, "Invalid event recipient restriction");
    // Declared without an initializer, so any field the stack reads has to be assigned here; a
    // newly used one must be added too.
    UA_EventDescription stack;
    stack.sourceNode = description.sourceNode;
    stack.eventType = description.eventType;
    stack.severity = description.severity;
    // A shallow copy that borrows the description's text, so it must not be cleared here.
    stack.message = *description.message.raw();
    // An empty map is passed as null.
    stack.eventFields = description.eventFields.mapSize ? &description.eventFields : nullptr;
    stack.eventInstance = description.eventInstance;
    stack.sessionId = description.sessionId;
    stack.subscriptionId = description.subscriptionId;
    stack.monitoredItemId = description.monitoredItemId;
    throwIfBad(UA_Server_createEventEx(impl().stack, &stack, eventId), "createEvent failed");
}

void Server::createEvent(const NodeId &sourceNode, const NodeId &eventType, UA_UInt16 severity,
                         const LocalizedText &message, const UA_KeyValueMap *eventFields, const NodeId *eventInstance,
                         ByteString *eventId) {
    throwIfBad(UA_Server_createEvent(impl().stack, sourceNode, eventType, severity, *message.raw(), eventFields,
                                     eventInstance, eventId),
               "createEvent failed");
}

} // namespace zenk
