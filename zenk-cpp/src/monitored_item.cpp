// zenk::MonitoredItem and its two forms: handles, creation by the client, operations and notification delivery.
#include <zenk/monitored_item.hpp>

#include "client_impl.hpp"

#include <cstring>
#include <string>

namespace zenk {

namespace {
// The attribute id that requireEventNotifier accepts and that the NodeId form of monitorEvents
// fills in.
constexpr UA_UInt32 attributeEventNotifier = 12;

// Shared by checkedClient and verifyClient, so a handle found dead before the lock and one found
// dead under it fail in the same way.
[[noreturn]] void throwInvalidItem() {
    throw StatusCodeException(detail::badInvalidState, "invalid monitored item handle");
}
} // namespace

// ---- Value records ----

EventFilter::EventFilter(const EventFilter &other) : EventFilter() {
    // A deep copy: both filters own their clause arrays afterwards. The delegated default
    // constructor has already finished here, so the destructor still runs if this throws.
    if (UA_copy(static_cast<const UA_EventFilter *>(&other), static_cast<UA_EventFilter *>(this),
                &UA_TYPES[UA_TYPES_EVENTFILTER]) != UA_STATUSCODE_GOOD)
        throw std::bad_alloc();
    // These two fields are not part of UA_EventFilter, so UA_copy does not carry them over.
    queueSize = other.queueSize;
    discardOldest = other.discardOldest;
}

// Starts from an empty filter because the move assignment clears its target first, and that needs
// initialised members.
EventFilter::EventFilter(EventFilter &&other) noexcept : EventFilter() { *this = std::move(other); }

EventFilter &EventFilter::operator=(const EventFilter &other) {
    if (this != &other) {
        // The copy is made before anything in this object changes. If it throws, the old filter is
        // still whole.
        EventFilter copy(other);
        *this = std::move(copy);
    }
    return *this;
}

EventFilter &EventFilter::operator=(EventFilter &&other) noexcept {
    if (this != &other) {
        // Frees the old clauses before the bytes are overwritten; their pointers would be lost
        // otherwise.
        UA_clear(static_cast<UA_EventFilter *>(this), &UA_TYPES[UA_TYPES_EVENTFILTER]);
        // The bytes, with the array pointers in them, change owner. Zeroing the source next leaves
        // one owner, so the clauses are freed once.
        std::memcpy(static_cast<UA_EventFilter *>(this), static_cast<UA_EventFilter *>(&other), sizeof(UA_EventFilter));
        std::memset(static_cast<UA_EventFilter *>(&other), 0, sizeof(UA_EventFilter));
        queueSize = other.queueSize;
        discardOldest = other.discardOldest;
    }
    return *this;
}

EventFilterException::EventFilterException(StatusCode status, EventFilterResult &&result)
    : StatusCodeException(status.value, std::string()), filterResult(std::move(result)) {}

// Unpacks the server's filter result through toEventFilterResult. An object that holds something
// else gives an empty result, and the status still reaches the caller.
EventFilterException::EventFilterException(StatusCode status, const ExtensionObject &result)
    : EventFilterException(status, detail::toEventFilterResult(result)) {}

namespace detail {

MonitoringParameters toMonitoringParameters(const DataChangeSettings &settings) {
    MonitoringParameters p;
    // No handle is chosen here. For data-change items confirmCreated later asks the stack which
    // handle is in use and stores that one.
    p.clientHandle = 0;
    p.samplingInterval = settings.samplingInterval;
    static_cast<ExtensionObject &>(p.filter).setDecodedCopy(&settings.filter, &UA_TYPES[UA_TYPES_DATACHANGEFILTER]);
    p.queueSize = settings.queueSize;
    p.discardOldest = settings.discardOldest;
    return p;
}

MonitoringParameters toMonitoringParameters(const EventFilter &filter) {
    MonitoringParameters p;
    p.clientHandle = 0;
    // EventFilter carries no sampling interval, so 0 is sent. The revised interval in the answer
    // is ignored too, see EventMonitoredItem::applyRevised.
    p.samplingInterval = 0.0;
    static_cast<ExtensionObject &>(p.filter).setDecodedCopy(static_cast<const UA_EventFilter *>(&filter),
                                                            &UA_TYPES[UA_TYPES_EVENTFILTER]);
    p.queueSize = filter.queueSize;
    p.discardOldest = filter.discardOldest;
    return p;
}

// Gives an empty result when the object is not decoded or holds another type, so a caller gets a
// usable value even if the server sent no filter result.
EventFilterResult toEventFilterResult(const ExtensionObject &result) {
    // The type has to match before the cast below: decodedData() is untyped, and reading another
    // structure as an EventFilterResult would be undefined.
    if (result.isDecoded() && result.decodedType() == &UA_TYPES[UA_TYPES_EVENTFILTERRESULT])
        return EventFilterResult(*static_cast<const UA_EventFilterResult *>(result.decodedData()));
    return EventFilterResult();
}

Error makeMonitorError(StatusCode status) { return Error(status, "Monitored item operation failed", "Monitor", ""); }

// Keeps a wrong attribute from reaching the server: an item with UA_ATTRIBUTEID_VALUE, for
// example, throws before its request is built. In monitorEvents the subscription is resolved
// first, so a default subscription may already have been created when this throws.
void requireEventNotifier(const ReadValueId &item) {
    if (item.attributeId != attributeEventNotifier)
        throw StatusCodeException(badInvalidArgument, "event monitored item requires EventNotifier attribute");
}

// Calls a notification callback; an empty one is skipped and nothing it throws escapes.
template <typename Fn, typename Item, typename Value>
void invokeNotificationCallback(const Fn &fn, std::shared_ptr<Item> item, const Value &value) noexcept {
    if (!fn) return;
    try {
        fn(std::move(item), value);
    } catch (...) {}
}

// The stack's context of an item created asynchronously; the launcher frees it when the stack dropped the item
// during the launching call.
template <typename T>
struct ItemCreationContext {
    // A strong reference: the item lives at least as long as the stack holds this record, even if
    // the caller drops its own handle.
    std::shared_ptr<T> item;
    // True until the launching call has returned. During that time creationItemDeleteTrampoline
    // must leave the record alone, because monitorAsyncImpl still reads it.
    bool launching = true;
    // Set by the delete trampoline instead of freeing the record, which tells monitorAsyncImpl to
    // free it.
    bool deletedWhileLaunching = false;
};

// The two overloads let one trampoline template serve both kinds of record: SharedContext from the
// blocking creations and ItemCreationContext from the asynchronous ones.
template <typename T>
std::shared_ptr<T> itemOf(SharedContext<T> *context) {
    return context->object;
}
template <typename T>
std::shared_ptr<T> itemOf(ItemCreationContext<T> *context) {
    return context->item;
}

// Takes the contents of the stack's value, which belongs to the response being processed (and owns its data:
// the stack copies arena data before a per-item callback); it is left empty.
DataValue takeDataValue(UA_DataValue *value) {
    DataValue out;
    // A null value is handed on to the callback as an empty DataValue, not dropped.
    if (!value) return out;
    std::memcpy(static_cast<void *>(out.raw()), value, sizeof(UA_DataValue));
    // Init, not clear: the contents now belong to the returned object. Clearing would free them
    // under it, and leaving them would let the stack free them a second time.
    UA_DataValue_init(value);
    return out;
}

// A value can come in the same turn of the loop as the answer that created its item, before the creating call
// has returned and confirmed the item: the item learns its id from the value, so that its callback sees it.
inline void learnId(MonitoredItem &item, UA_UInt32 monitoredItemId) {
    // Acts on Pending items and on nonzero ids. If a value for item 7 comes before the
    // confirmation, the item takes id 7 now and confirmCreated sets it again later. Reads and
    // writes item fields, so the caller must hold the client lock.
    if (item.handleStateUnlocked() == HandleState::Pending && monitoredItemId != 0) item.setId(monitoredItemId);
}

// Delivers one data change: takes the item and its callback under the lock, then moves the value
// out and calls without it. Ctx must be the type of the record that was registered as context,
// since the void pointer is cast to it unchecked.
template <typename Ctx>
void dataChangeTrampoline(UA_Client *client, UA_UInt32, void *, UA_UInt32 monitoredItemId, void *context,
                          UA_DataValue *value) {
    if (!context) return;
    // A share of the callback, so setDataChangeCallback can replace it on the item during the call
    // without destroying the function that is running.
    std::shared_ptr<const DataChangeMonitoredItem::DataChangeCallback> callback;
    std::shared_ptr<DataChangeMonitoredItem> item;
    {
        // The stack calls without its lock; the item's fields are read under it, the callback runs without.
        UA_Client_lock(client);
        item = itemOf(static_cast<Ctx *>(context));
        if (item) {
            learnId(*item, monitoredItemId);
            callback = item->callbackShared();
        }
        UA_Client_unlock(client);
    }
    // Checked before takeDataValue, so a value that nobody will receive stays with its owner.
    if (!item || !callback) return;
    const DataValue taken = takeDataValue(value);
    try {
        (*callback)(std::move(item), taken);
    } catch (...) {}
}

// The event's fields keyed by each select clause's last browse name, or its index when it has no path.
KeyValueMap eventFields(const EventFilter &filter, size_t n, const UA_Variant *fields) {
    // With clauses ending in EventId and Time and a third one without a path, the keys are
    // "EventId", "Time" and "2". The server's field order matches the clause order, which is why
    // one index serves both arrays.
    KeyValueMap map;
    for (size_t i = 0; i < n; ++i) {
        QualifiedName key(0, std::to_string(i));
        // The event may bring more fields than the item's present filter has clauses. Those beyond
        // the end keep their index as key, and the clause array is not read past its size.
        if (i < filter.selectClausesSize && filter.selectClauses[i].browsePathSize > 0) {
            const UA_SimpleAttributeOperand &op = filter.selectClauses[i];
            // Only the last path element counts: a path EnabledState, Id gives the key "Id". The
            // namespace index of that name is kept.
            key = QualifiedName(op.browsePath[op.browsePathSize - 1]);
        }
        // Two paths can end in the same name, and set alone would then not keep them apart. If
        // fields 3 and 5 both end in "Id", the first is stored as "Id" and the second as "Id#5".
        if (map.find(key)) key = QualifiedName(key.namespaceIndex, key.name.toStdString() + "#" + std::to_string(i));
        map.set(key, fields[i]);
    }
    return map;
}

template <typename Ctx>
void eventTrampoline(UA_Client *client, UA_UInt32, void *, UA_UInt32 monitoredItemId, void *context, size_t n,
                     UA_Variant *fields) {
    if (!context) return;
    std::shared_ptr<EventMonitoredItem> item;
    // Building the map and copying the callback can throw as well as the callback itself, so the
    // whole delivery is inside the try: no exception may pass into the C caller.
    try {
        KeyValueMap map;
        // The operand of decltype is not evaluated, so the empty item pointer is not dereferenced
        // here.
        decltype(item->callbackCopy()) callback;
        {
            // As for data changes: the item's fields under the client lock, the callback without it.
            UA_Client_lock(client);
            // The unlock sits in a destructor because this block can be left by the early return
            // or by an exception from eventFields. A lock left held would block the client's other
            // users.
            struct Unlock {
                UA_Client *c;
                ~Unlock() { UA_Client_unlock(c); }
            } unlock{client};
            item = itemOf(static_cast<Ctx *>(context));
            if (!item) return;
            learnId(*item, monitoredItemId);
            // Built under the lock because filterRef is the item's live filter, which
            // modifyMonitoredItem can replace from another thread.
            map = eventFields(item->filterRef(), n, fields);
            callback = item->callbackCopy();
        }
        // The inner scope has ended, so the client is unlocked. The callback and the map are local
        // copies and no longer depend on the item's fields.
        invokeNotificationCallback(callback, item, map);
    } catch (...) {}
}

// The stack calls the delete trampolines without its lock: the item is retired under it, the status callback runs
// after it.
template <typename T>
void sharedItemDeleteTrampoline(UA_Client *client, UA_UInt32, void *, UA_UInt32, void *context) {
    auto *record = static_cast<SharedContext<T> *>(context);
    if (!record) return;
    // Lives outside the lock's scope, so what it collects runs after the unlock. The record may be
    // deleted before that, as a notice holds its own reference to the item.
    Notices notices;
    {
        StackClientLock lock(client);
        if (record->object) notices.add(record->object->markDeleted());
    }
    delete record;
}

// The counterpart for asynchronous creations. It differs in one case: while the launching call is
// still running, the record is marked and left for monitorAsyncImpl to delete.
template <typename T>
void creationItemDeleteTrampoline(UA_Client *client, UA_UInt32, void *, UA_UInt32, void *context) {
    auto *record = static_cast<ItemCreationContext<T> *>(context);
    if (!record) return;
    Notices notices;
    {
        StackClientLock lock(client);
        if (record->item) notices.add(record->item->markDeleted());
        // Freeing the record here would leave monitorAsyncImpl with a dangling pointer: it writes
        // launching and reads deletedWhileLaunching after the stack's call returns.
        if (record->launching) {
            record->deletedWhileLaunching = true;
            return;
        }
    }
    delete record;
}

} // namespace detail

// ---- The base handle ----

MonitoredItem::MonitoredItem(std::shared_ptr<Subscription> subscription, Client *client, MonitoringMode mode,
                             ReadValueId &&itemToMonitor)
    : subscription_(std::move(subscription)), client_(client), mode_(mode), itemToMonitor_(std::move(itemToMonitor)) {}

// Asks the server for nothing itself. While the stack holds a context for the item, the reference
// in that context keeps this destructor from running.
MonitoredItem::~MonitoredItem() = default;

// Both members are atomic, so this can be asked without the client lock. Once markDeleted has set
// detached_, the answer is null even though client_ still has its value.
Client *MonitoredItem::liveClient() const {
    if (detached_.load()) return nullptr;
    return client_.load();
}

// The first step of each operation: it finds the client whose lock is to be taken. The answer can
// be out of date by the time the lock is held, so verifyClient follows.
Client *MonitoredItem::checkedClient() const {
    Client *client = liveClient();
    if (!client) throwInvalidItem();
    return client;
}

// Called with the lock of `locked` held. Another thread may have deleted the item between
// checkedClient and the lock; without this second check the operation would go on with a retired
// item.
void MonitoredItem::verifyClient(Client *locked) const {
    if (liveClient() != locked) throwInvalidItem();
}

// The whole body of a getter. Without a live client there is no lock to take, and the last stored
// value is returned, so a deleted item still reports its last id and mode. With one, the return
// value is copied before the guard unlocks.
#define ZENK_ITEM_READ(expr)                                                                                           \
    Client *client = liveClient();                                                                                     \
    if (!client) return expr;                                                                                          \
    detail::ClientLockGuard guard(client);                                                                             \
    return expr;

// Three getters run on over these lines: the brace after each ZENK_ITEM_READ closes one function,
// and the next begins on the same line.
UInt32 MonitoredItem::monitoredItemId() const {
    ZENK_ITEM_READ(monitoredItemId_)} MonitoringMode MonitoredItem::monitoringMode() const {
    ZENK_ITEM_READ(mode_)} HandleState MonitoredItem::handleState() const {
    // Written out instead of using the macro: without a live client the answer must be Deleted,
    // whatever state_ holds.
    Client *client = liveClient();
    if (!client) return HandleState::Deleted;
    detail::ClientLockGuard guard(client);
    return state_;
}
// False for a Pending item as well as for a deleted one. The answer describes the moment of the
// lock and can change right after it.
bool MonitoredItem::isActive() const {
    Client *client = liveClient();
    if (!client) return false;
    detail::ClientLockGuard guard(client);
    return state_ == HandleState::Active;
}

// The callback hears of later changes. It is not called for the state the item already has, so a
// status wanted from the start belongs in the creation call.
void MonitoredItem::setStatusCallback(StatusCallback callback) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    statusCallback_ = std::move(callback);
}

// The state and mode of now, for the callback after the lock is released.
detail::StatusNotice MonitoredItem::statusNotice(StatusCallback callback) noexcept {
    // A null notice stands for "nothing to report".
    if (!callback) return nullptr;
    try {
        // State and mode are captured by value: if the mode changes again before the notice runs,
        // the callback still gets the one it was made for. The captured self keeps the item alive
        // until then, and requires that a shared_ptr owns the item.
        return [callback = std::move(callback), self = shared_from_this(), state = state_, mode = mode_] {
            callback(self, state, mode);
        };
    } catch (...) {
        // Out of memory costs the callback but not the state change, which the caller has already
        // made.
        return nullptr;
    }
}

// The state is set before the notice is built, since statusNotice captures state_ as it finds it.
detail::StatusNotice MonitoredItem::markActive() noexcept {
    state_ = HandleState::Active;
    try {
        // The parameter is passed by value, so the callback is copied here, before statusNotice's
        // own try begins. A throwing copy is caught in this function.
        return statusNotice(statusCallback_);
    } catch (...) {
        return nullptr;
    }
}

// Retires the item for good. Callers hold the client lock and pass the notice to a Notices object
// that outlives that lock, so the user's callback does not run under it.
detail::StatusNotice MonitoredItem::markDeleted() noexcept {
    // More than one path can report the same end, for example the delete trampoline and then
    // completeItemCreation. The first call does the work, and the later ones give no second
    // notice.
    if (state_ == HandleState::Deleted) return nullptr;
    // The subscription's tables are cleared first, so no lookup by id or handle leads to a retired
    // item.
    subscription_->unregisterMonitoredItem(monitoredItemId_);
    subscription_->unregisterDataChangeHandle(clientHandle_);
    state_ = HandleState::Deleted;
    // From here on liveClient gives null, so new operations throw, and those waiting for the lock
    // fail in verifyClient.
    detached_.exchange(true);
    releaseCallback();
    // The callback leaves the item, so one that captured the item's own shared_ptr no longer forms
    // a cycle that keeps both alive.
    StatusCallback callback = std::move(statusCallback_);
    // A moved-from object may still hold something, so it is emptied explicitly.
    statusCallback_ = nullptr;
    return statusNotice(std::move(callback));
}

// Records a mode the server has accepted. Setting the mode the item already has, say Reporting on
// a Reporting item, gives no notice.
detail::StatusNotice MonitoredItem::applyMonitoringMode(MonitoringMode mode) noexcept {
    if (mode == mode_) return nullptr;
    mode_ = mode;
    try {
        return statusNotice(statusCallback_);
    } catch (...) {
        return nullptr;
    }
}

void MonitoredItem::deleteMonitoredItem() {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // The delete trampoline can run inside the call below and drop the stack's reference. This one
    // keeps the item alive until the method is done.
    auto self = shared_from_this();
    // The state is not changed here. The stack reports the deletion to the trampoline registered
    // at creation, and that one calls markDeleted.
    StatusCode status(
        UA_Client_MonitoredItems_deleteSingle(client->handle(), subscription_->subscriptionId(), monitoredItemId_));
    if (status.isBad()) throw StatusCodeException(status, "deleteMonitoredItem failed");
}

// Changes the mode on the server and waits for the answer. The local mode follows only after the
// item's own result is good, so a refusal leaves the handle as it was.
void MonitoredItem::setMonitoringMode(MonitoringMode mode) {
    Client *client = checkedClient();
    // Declared before the guard: locals are destroyed in reverse order, so the lock is released
    // first and the status callback runs after it.
    detail::Notices notices;
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    SetMonitoringModeRequest request;
    request.subscriptionId = subscription_->subscriptionId();
    request.monitoringMode = static_cast<UA_MonitoringMode>(mode);
    // Taken from the stack's allocator because the request owns the array and frees it with the
    // stack's functions. A pointer to a local variable would not do here, unlike in the
    // asynchronous form.
    request.monitoredItemIds = static_cast<UA_UInt32 *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_UINT32]));
    if (!request.monitoredItemIds) throw std::bad_alloc();
    request.monitoredItemIdsSize = 1;
    request.monitoredItemIds[0] = monitoredItemId_;
    // The qualification is needed: inside the class the plain name finds this member function and
    // hides the free one.
    auto response = zenk::setMonitoringMode(*client, request);
    // One id was sent, so one result is expected. An empty array would make the read of results[0]
    // below invalid.
    if (response.resultsSize == 0) throw StatusCodeException(detail::badUnexpectedError, std::string());
    if (!StatusCode(response.results[0]).isGood()) throw StatusCodeException(response.results[0], std::string());
    notices.add(applyMonitoringMode(mode));
}

// Sends the deletion and returns at once. The completion just turns the response into a status; as
// in the blocking form, the item is retired through its delete trampoline.
AsyncResult<void> MonitoredItem::deleteMonitoredItemsAsync() {
    Client *client = checkedClient();
    // Asked before the lock is taken and before a request is built.
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    UA_DeleteMonitoredItemsRequest request;
    UA_DeleteMonitoredItemsRequest_init(&request);
    request.subscriptionId = subscription_->subscriptionId();
    UInt32 id = monitoredItemId_;
    // The request borrows the address of a local. That works because the plain UA_ struct is not
    // cleared here, and because the sending lambda captures by reference and so has to run before
    // this method returns.
    request.monitoredItemIds = &id;
    request.monitoredItemIdsSize = 1;
    return detail::launchClientRequest<void>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *rid) {
            return UA_Client_MonitoredItems_delete_async(client->handle(), request, cb, ctx, rid);
        },
        [](void *response) -> StatusCode {
            // A status is looked for from the outside in: no response at all, then the service
            // result, then the result of the one item. A good service result alone does not mean
            // that the item was deleted.
            auto *r = static_cast<UA_DeleteMonitoredItemsResponse *>(response);
            if (!r) return StatusCode(detail::badUnexpectedError);
            if (!StatusCode(r->responseHeader.serviceResult).isGood())
                return StatusCode(r->responseHeader.serviceResult);
            return r->resultsSize > 0 ? StatusCode(r->results[0]) : StatusCode(detail::badUnexpectedError);
        });
}

// The asynchronous form of setMonitoringMode: the mode is applied to the item in the completion,
// after the server has agreed.
AsyncResult<void> MonitoredItem::setMonitoringModeAsync(MonitoringMode mode) {
    Client *client = checkedClient();
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    UA_SetMonitoringModeRequest request;
    UA_SetMonitoringModeRequest_init(&request);
    request.subscriptionId = subscription_->subscriptionId();
    request.monitoringMode = static_cast<UA_MonitoringMode>(mode);
    UInt32 id = monitoredItemId_;
    request.monitoredItemIds = &id;
    request.monitoredItemIdsSize = 1;
    // A weak reference, so a request under way does not keep the item alive. If the item is gone
    // when the answer comes, the status is still passed on and there is no mode to update.
    std::weak_ptr<MonitoredItem> weak = weak_from_this();
    return detail::launchClientRequest<void>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *rid) {
            return UA_Client_MonitoredItems_setMonitoringMode_async(client->handle(), request, cb, ctx, rid);
        },
        [weak, mode](void *response) -> StatusCode {
            auto *r = static_cast<UA_SetMonitoringModeResponse *>(response);
            if (!r) return StatusCode(detail::badUnexpectedError);
            if (!StatusCode(r->responseHeader.serviceResult).isGood())
                return StatusCode(r->responseHeader.serviceResult);
            if (r->resultsSize == 0) return StatusCode(detail::badUnexpectedError);
            if (StatusCode(r->results[0]).isGood())
                if (auto self = weak.lock()) {
                    // Created before the lock for the usual reason: the status callback has to run
                    // after the unlock.
                    detail::Notices notices;
                    // The subscription may have lost its client by the time the answer arrives,
                    // and checkedClientOrNull then gives null. Hence the optional lock and not a
                    // ClientLockGuard.
                    detail::OptionalClientLock lock(self->subscription()->checkedClientOrNull());
                    notices.add(self->applyMonitoringMode(mode));
                }
            return StatusCode(r->results[0]);
        });
}

// This item is the triggering one; the lists name the items linked to it. A link that the server
// refuses does not throw but shows as a bad status in the result arrays, so callers have to look
// at the entries.
MonitoredItem::SetTriggeringResult MonitoredItem::setTriggering(ItemList linksToAdd, ItemList linksToRemove) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // The links are checked against this item under the lock, so none of this item's fields can
    // change between the check and the sending.
    auto request = detail::checkTriggeringLinks(*this, linksToAdd, linksToRemove);
    auto response = zenk::setTriggering(*client, request);
    SetTriggeringResult out;
    // UA_StatusCode entries are read as StatusCode, which needs the two to have the same layout.
    // The array is built from a read-only view, so the result does not depend on the response
    // after the return.
    out.addResults = array<StatusCode>(
        span<const StatusCode>(reinterpret_cast<const StatusCode *>(response.addResults), response.addResultsSize));
    out.removeResults = array<StatusCode>(span<const StatusCode>(
        reinterpret_cast<const StatusCode *>(response.removeResults), response.removeResultsSize));
    return out;
}

AsyncResult<MonitoredItem::SetTriggeringResult> MonitoredItem::setTriggeringAsync(ItemList linksToAdd,
                                                                                  ItemList linksToRemove) {
    using R = Result<SetTriggeringResult>;
    Client *client = checkedClient();
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // Stays on this frame and is lent to the stack by the launching lambda, so it has to outlive
    // the call of launchClientRequest.
    auto request = detail::checkTriggeringLinks(*this, linksToAdd, linksToRemove);
    return detail::launchClientRequest<SetTriggeringResult, Error>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *rid) {
            return UA_Client_MonitoredItems_setTriggering_async(client->handle(), *request.raw(), cb, ctx, rid);
        },
        [](void *response) -> R {
            auto *r = static_cast<UA_SetTriggeringResponse *>(response);
            if (!r) return R(Error(StatusCode(detail::badUnexpectedError)));
            if (!StatusCode(r->responseHeader.serviceResult).isGood())
                return R(Error(StatusCode(r->responseHeader.serviceResult)));
            // The completion succeeds once the service itself did. Refused links are entries in
            // these arrays, as in the blocking form, and do not turn the result into an error.
            SetTriggeringResult out;
            out.addResults = array<StatusCode>(
                span<const StatusCode>(reinterpret_cast<const StatusCode *>(r->addResults), r->addResultsSize));
            out.removeResults = array<StatusCode>(
                span<const StatusCode>(reinterpret_cast<const StatusCode *>(r->removeResults), r->removeResultsSize));
            return R(std::move(out));
        });
}

// ---- Data-change items ----

DataChangeMonitoredItem::DataChangeMonitoredItem(std::shared_ptr<Subscription> subscription, Client *client,
                                                 MonitoringMode mode, const DataChangeSettings &settings,
                                                 ReadValueId &&itemToMonitor, TimestampsToReturn timestamps)
    : MonitoredItem(std::move(subscription), client, mode, std::move(itemToMonitor)), settings_(settings),
      timestamps_(timestamps) {}

// Two getters again share these lines. After a revision settings() gives the server's interval and
// queue size, not the requested ones.
DataChangeSettings DataChangeMonitoredItem::settings() const {
    ZENK_ITEM_READ(settings_)} TimestampsToReturn DataChangeMonitoredItem::timestampsToReturn() const {
    ZENK_ITEM_READ(timestamps_)
}

void DataChangeMonitoredItem::setDataChangeCallback(DataChangeCallback callback) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // Puts a new shared callback in place and leaves the old object as it is. A trampoline that
    // already took its share finishes with the old function, and the next value goes to the new
    // one.
    callback_ = shareCallback(std::move(callback));
}

// Overwrites the request with what the server granted. If 100 ms and a queue of 1 were asked for
// and the server answers 250 ms and 10, settings() then shows 250 and 10. The filter and
// discardOldest stay as requested.
void DataChangeMonitoredItem::applyRevised(double samplingInterval, UInt32 queueSize) {
    settings_.samplingInterval = samplingInterval;
    settings_.queueSize = queueSize;
}

// Stores the requested values, so it has to come before applyRevised; the other way round the
// granted interval and queue size would be lost.
void DataChangeMonitoredItem::applySettings(const DataChangeSettings &settings, TimestampsToReturn timestamps) {
    settings_ = settings;
    timestamps_ = timestamps;
}

namespace detail {
// Builds a request for one item that owns all its data. It serves both item types, as the
// parameters already carry the filter.
ModifyMonitoredItemsRequest makeModifyMonitoredItemsRequest(UInt32 subscriptionId, UInt32 monitoredItemId,
                                                            const MonitoringParameters &parameters,
                                                            TimestampsToReturn timestamps) {
    ModifyMonitoredItemsRequest request;
    request.subscriptionId = subscriptionId;
    request.timestampsToReturn = timestamps;
    auto *items =
        static_cast<UA_MonitoredItemModifyRequest *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_MONITOREDITEMMODIFYREQUEST]));
    if (!items) throw std::bad_alloc();
    // Attached to the request before it is filled: if the copy below throws, the request owns the
    // array and releases it.
    request.itemsToModify = items;
    request.itemsToModifySize = 1;
    items[0].monitoredItemId = monitoredItemId;
    // A deep copy, so the caller's parameters, often a temporary, can go away while the request is
    // still in use.
    if (UA_MonitoringParameters_copy(parameters.raw(), &items[0].requestedParameters) != UA_STATUSCODE_GOOD)
        throw std::bad_alloc();
    return request;
}
} // namespace detail

// Waits for the server's answer. Each failure throws before applySettings, so the handle goes on
// showing the settings that are in force.
void DataChangeMonitoredItem::modifyMonitoredItem(const DataChangeSettings &settings, TimestampsToReturn timestamps) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // monitoredItemId() takes the client lock while the guard already holds it, so this relies on
    // a lock that the same thread can take twice.
    auto request = detail::makeModifyMonitoredItemsRequest(subscription()->subscriptionId(), monitoredItemId(),
                                                           detail::toMonitoringParameters(settings), timestamps);
    auto response = zenk::modifyMonitoredItems(*client, request);
    if (response.resultsSize == 0) throw StatusCodeException(detail::badUnexpectedError, std::string());
    const UA_MonitoredItemModifyResult &r = response.results[0];
    if (!StatusCode(r.statusCode).isGood()) throw StatusCodeException(r.statusCode, std::string());
    applySettings(settings, timestamps);
    applyRevised(r.revisedSamplingInterval, r.revisedQueueSize);
}

// The asynchronous form of modifyMonitoredItem. Settings change in the completion, and only for a
// good item result.
AsyncResult<void> DataChangeMonitoredItem::modifyMonitoredItemsAsync(const DataChangeSettings &settings,
                                                                     TimestampsToReturn timestamps) {
    Client *client = checkedClient();
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    auto request = detail::makeModifyMonitoredItemsRequest(subscription()->subscriptionId(), monitoredItemId(),
                                                           detail::toMonitoringParameters(settings), timestamps);
    // A strong reference, unlike in setMonitoringModeAsync: the item stays alive until the request
    // is completed, even if the caller drops it. The cast is sound because this object is known to
    // be a DataChangeMonitoredItem.
    auto self = std::static_pointer_cast<DataChangeMonitoredItem>(shared_from_this());
    return detail::launchClientRequest<void>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *rid) {
            return UA_Client_MonitoredItems_modify_async(client->handle(), *request.raw(), cb, ctx, rid);
        },
        [self, settings, timestamps](void *response) -> StatusCode {
            auto *r = static_cast<UA_ModifyMonitoredItemsResponse *>(response);
            if (!r) return StatusCode(detail::badUnexpectedError);
            if (!StatusCode(r->responseHeader.serviceResult).isGood())
                return StatusCode(r->responseHeader.serviceResult);
            if (r->resultsSize == 0) return StatusCode(detail::badUnexpectedError);
            const UA_MonitoredItemModifyResult &result = r->results[0];
            if (!StatusCode(result.statusCode).isGood()) return StatusCode(result.statusCode);
            // Taken after the result checks, because only the two writes below need it. The
            // trampolines and getters read these fields under the same lock.
            detail::OptionalClientLock lock(self->subscription()->checkedClientOrNull());
            self->applySettings(settings, timestamps);
            self->applyRevised(result.revisedSamplingInterval, result.revisedQueueSize);
            return StatusCode(result.statusCode);
        });
}

// ---- Event items ----

EventMonitoredItem::EventMonitoredItem(std::shared_ptr<Subscription> subscription, Client *client, MonitoringMode mode,
                                       EventFilter &&filter, ReadValueId &&itemToMonitor)
    : MonitoredItem(std::move(subscription), client, mode, std::move(itemToMonitor)), filter_(std::move(filter)) {}

// Returns a deep copy made under the lock, so the caller's filter is independent of later changes.
// The copy can throw std::bad_alloc.
EventFilter EventMonitoredItem::filter() const { ZENK_ITEM_READ(filter_) }

void EventMonitoredItem::setEventCallback(EventCallback callback) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // No sharing is needed here, since eventTrampoline works on its own copy of the callback.
    callback_ = std::move(callback);
}

// The interval is unnamed because an event filter has no field for it. The signature matches the
// data-change version so that confirmCreated can call either.
void EventMonitoredItem::applyRevised(double, UInt32 queueSize) { filter_.queueSize = queueSize; }

// Replaces the filter on the server, then on the handle. A failed request throws
// EventFilterException with the server's verdict on the clauses, while a handle that is already
// dead throws a plain StatusCodeException from checkedClient or verifyClient.
EventFilterResult EventMonitoredItem::modifyMonitoredItem(const EventFilter &filter) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    auto request =
        detail::makeModifyMonitoredItemsRequest(subscription()->subscriptionId(), monitoredItemId(),
                                                detail::toMonitoringParameters(filter), UA_TIMESTAMPSTORETURN_NEITHER);
    ModifyMonitoredItemsResponse response;
    try {
        response = zenk::modifyMonitoredItems(*client, request);
    } catch (const StatusCodeException &e) {
        // Turns a failure of the service itself into the type used for a refused filter, so a
        // caller can catch one type for both. There is no item result at this point, hence the
        // empty one.
        throw EventFilterException(e.statusCode(), EventFilterResult());
    }
    if (response.resultsSize == 0) throw EventFilterException(detail::badUnexpectedError, EventFilterResult());
    const UA_MonitoredItemModifyResult &r = response.results[0];
    // A view into the response without a copy, so it is good only while response lives. The
    // exception and the return value below both take their own result from it.
    const auto &filterResult = *reinterpret_cast<const ExtensionObject *>(&r.filterResult);
    if (!StatusCode(r.statusCode).isGood()) throw EventFilterException(r.statusCode, filterResult);
    // The requested filter brings its requested queue size along, so applyRevised has to come
    // after it to put in the granted one.
    filter_ = filter;
    applyRevised(r.revisedSamplingInterval, r.revisedQueueSize);
    return detail::toEventFilterResult(filterResult);
}

// Failures after the launch arrive as an EventFilterException in the result. A dead handle still
// throws directly, before anything is sent.
AsyncResult<EventFilterResult, EventFilterException>
EventMonitoredItem::modifyMonitoredItemsAsync(const EventFilter &filter) {
    using R = Result<EventFilterResult, EventFilterException>;
    Client *client = checkedClient();
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    auto request =
        detail::makeModifyMonitoredItemsRequest(subscription()->subscriptionId(), monitoredItemId(),
                                                detail::toMonitoringParameters(filter), UA_TIMESTAMPSTORETURN_NEITHER);
    auto self = std::static_pointer_cast<EventMonitoredItem>(shared_from_this());
    return detail::launchClientRequest<EventFilterResult, EventFilterException>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *rid) {
            return UA_Client_MonitoredItems_modify_async(client->handle(), *request.raw(), cb, ctx, rid);
        },
        [self, requested = EventFilter(filter)](void *response) -> R {
            // Errors that come before there is an item result carry no filter result; a refused
            // item passes on the one the server sent.
            auto *r = static_cast<UA_ModifyMonitoredItemsResponse *>(response);
            if (!r) return R(EventFilterException(detail::badUnexpectedError));
            if (!StatusCode(r->responseHeader.serviceResult).isGood())
                return R(EventFilterException(r->responseHeader.serviceResult));
            if (r->resultsSize == 0) return R(EventFilterException(detail::badUnexpectedError));
            const UA_MonitoredItemModifyResult &result = r->results[0];
            const auto &filterResult = *reinterpret_cast<const ExtensionObject *>(&result.filterResult);
            if (!StatusCode(result.statusCode).isGood())
                return R(EventFilterException(result.statusCode, filterResult));
            detail::OptionalClientLock lock(self->subscription()->checkedClientOrNull());
            // eventTrampoline reads the filter under the client lock to name the fields, so the
            // swap has to happen under it too.
            self->replaceFilter(requested);
            self->applyRevised(result.revisedSamplingInterval, result.revisedQueueSize);
            return R(detail::toEventFilterResult(filterResult));
        });
}

#undef ZENK_ITEM_READ

// ---- Creation ----

namespace {
// Finds the subscription for a new item. One given by the caller is only checked; with none given
// and a default slot present, the live default is reused or a new one is created. The asynchronous
// creations pass no slot, so they need an explicit subscription.
std::shared_ptr<Subscription> resolveSubscription(Client &client, std::shared_ptr<Subscription> subscription,
                                                  std::weak_ptr<Subscription> *defaultSubscription) {
    if (!subscription && defaultSubscription) {
        // The slot is weak, so it does not keep the default subscription alive; handles and items
        // do. A default that has expired or is no longer active is replaced.
        subscription = defaultSubscription->lock();
        if (!subscription || !subscription->isActive()) {
            subscription = client.createSubscription(500.0, nullptr);
            *defaultSubscription = subscription;
        }
    }
    // Turns away three cases: no subscription at all, one of another client, and one that is no
    // longer active. Its id would mean nothing, or something else, in a request sent through this
    // client.
    if (!subscription || subscription->checkedClientOrNull() != &client || !subscription->isActive())
        throw StatusCodeException(detail::badInvalidArgument, "invalid subscription handle");
    return subscription;
}

// The item to monitor is copied, since the caller keeps it. The parameters are consumed.
MonitoredItemCreateRequest makeCreateRequest(const ReadValueId &item, MonitoringMode mode,
                                             MonitoringParameters &&parameters) {
    MonitoredItemCreateRequest request;
    detail::copyStackInto(&request.itemToMonitor, item.raw(), ReadValueId::dataType());
    request.monitoringMode = static_cast<UA_MonitoringMode>(mode);
    request.requestedParameters = *parameters.raw();
    // The line above copied the struct with its filter pointers. Zeroing the source leaves the
    // request as the one owner, so the filter is not freed twice.
    std::memset(parameters.raw(), 0, sizeof(UA_MonitoringParameters));
    return request;
}

// A context that the stack refused before taking it (its delete callback never ran) is freed here.
template <typename T>
void releaseUntaken(const std::shared_ptr<T> &item, detail::SharedContext<T> *shared) {
    // If the stack took the context and then gave it up, sharedItemDeleteTrampoline has marked the
    // item Deleted and freed the record, and a delete here would be the second. Any other state
    // means the trampoline did not run.
    if (item->handleStateUnlocked() != HandleState::Deleted) delete shared;
}

// Under the client lock; the notice is the item's Active status callback.
template <typename T>
[[nodiscard]] detail::StatusNotice confirmCreated(const std::shared_ptr<T> &item,
                                                  const UA_MonitoredItemCreateResult &r) {
    // The id comes first because registration looks at the item. If learnId has already set it
    // from an early value, this writes it again.
    item->setId(r.monitoredItemId);
    item->applyRevised(r.revisedSamplingInterval, r.revisedQueueSize);
    item->subscription()->registerMonitoredItem(item);
    // Client handles are registered for data-change items alone; event items have no batch key.
    if constexpr (std::is_same_v<T, DataChangeMonitoredItem>) {
        // If the client is gone or the stack does not know the item, no handle is registered. The
        // item still becomes active and delivers through its own callback.
        UA_UInt32 handle = 0;
        const std::shared_ptr<Subscription> &subscription = item->subscription();
        if (Client *client = subscription->checkedClientOrNull();
            client && UA_Client_MonitoredItems_getClientHandle(client->handle(), subscription->subscriptionId(),
                                                               r.monitoredItemId, &handle) == UA_STATUSCODE_GOOD) {
            item->setClientHandle(handle);
            subscription->registerDataChangeHandle(handle, item->batchKey());
        }
    }
    // Last, so that an item is Active only with its id, granted values and registrations in place.
    return item->markActive();
}
} // namespace

// Creates the item and waits for the server. Control goes from the subscription, to the item with
// its callbacks, to the stack's creation call, and then to confirmCreated. The callbacks are set
// before the call because values can arrive as soon as the server knows the item.
std::shared_ptr<DataChangeMonitoredItem>
Client::monitorDataChange(const ReadValueId &itemToMonitor, const DataChangeSettings &settings,
                          TimestampsToReturn timestamps, DataChangeCallback callback,
                          std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                          ItemStatusCallback statusCallback) {
    // Before the guard, so that the Active status callback runs after the client has been
    // unlocked.
    detail::Notices notices;
    detail::ClientLockGuard guard(this);
    subscription = resolveSubscription(*this, std::move(subscription), impl_ ? &impl_->defaultSubscription : nullptr);
    auto parameters = detail::toMonitoringParameters(settings);
    auto item = std::make_shared<DataChangeMonitoredItem>(subscription, this, mode, settings,
                                                          ReadValueId(itemToMonitor), timestamps);
    item->setStatusCallbackUnlocked(std::move(statusCallback));
    // Checked before the context is allocated, so this throw leaves nothing behind that only the
    // stack would free.
    if (!callback) throw StatusCodeException(detail::badInvalidArgument, "createMonitoredItem callback is null");
    item->setDataChangeCallbackUnlocked(std::move(callback));
    // Held by a raw pointer because it becomes the stack's context. sharedItemDeleteTrampoline
    // frees it when the item ends; until then it keeps the item alive, even if the caller drops
    // the returned handle.
    auto *shared = new detail::SharedContext<DataChangeMonitoredItem>{item};
    auto request = makeCreateRequest(itemToMonitor, mode, std::move(parameters));
    UA_MonitoredItemCreateResult raw = UA_Client_MonitoredItems_createDataChange(
        handle(), subscription->subscriptionId(), timestamps, *request.raw(), shared,
        detail::dataChangeTrampoline<detail::SharedContext<DataChangeMonitoredItem>>,
        detail::sharedItemDeleteTrampoline<DataChangeMonitoredItem>);
    MonitoredItemCreateResult result = MonitoredItemCreateResult::take(raw);
    if (!StatusCode(result.statusCode).isGood()) {
        // Decides by the item's state whether the stack already freed the record, so it has to run
        // before the throw and under the lock.
        releaseUntaken(item, shared);
        throw StatusCodeException(result.statusCode, std::string());
    }
    notices.add(confirmCreated(item, result));
    return item;
}

// The short form for a node's value: it reports both timestamps, starts in Reporting mode and
// leaves the rest to the full form.
std::shared_ptr<DataChangeMonitoredItem> Client::monitorDataChange(const NodeId &node, DataChangeCallback callback,
                                                                   std::shared_ptr<Subscription> subscription,
                                                                   const DataChangeSettings &settings,
                                                                   ItemStatusCallback statusCallback) {
    ReadValueId item;
    // The ReadValueId gets its own copy of the node id and can release it without touching the
    // caller's.
    detail::copyStackInto(&item.nodeId, static_cast<const UA_NodeId *>(&node), NodeId::dataType());
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    return monitorDataChange(item, settings, UA_TIMESTAMPSTORETURN_BOTH, std::move(callback), std::move(subscription),
                             MonitoringMode::Reporting, std::move(statusCallback));
}

// Follows the same steps as monitorDataChange, with the attribute check added. Events ask for no
// timestamps.
std::shared_ptr<EventMonitoredItem> Client::monitorEvents(const ReadValueId &itemToMonitor, const EventFilter &filter,
                                                          EventCallback callback,
                                                          std::shared_ptr<Subscription> subscription,
                                                          MonitoringMode mode, ItemStatusCallback statusCallback) {
    detail::Notices notices;
    detail::ClientLockGuard guard(this);
    subscription = resolveSubscription(*this, std::move(subscription), impl_ ? &impl_->defaultSubscription : nullptr);
    detail::requireEventNotifier(itemToMonitor);
    auto parameters = detail::toMonitoringParameters(filter);
    auto item =
        std::make_shared<EventMonitoredItem>(subscription, this, mode, EventFilter(filter), ReadValueId(itemToMonitor));
    item->setStatusCallbackUnlocked(std::move(statusCallback));
    // As for data changes, an empty callback is refused while there is still no raw context to
    // free.
    if (!callback) throw StatusCodeException(detail::badInvalidArgument, "createMonitoredItem callback is null");
    item->setEventCallbackUnlocked(std::move(callback));
    auto *shared = new detail::SharedContext<EventMonitoredItem>{item};
    auto request = makeCreateRequest(itemToMonitor, mode, std::move(parameters));
    UA_MonitoredItemCreateResult raw = UA_Client_MonitoredItems_createEvent(
        handle(), subscription->subscriptionId(), UA_TIMESTAMPSTORETURN_NEITHER, *request.raw(), shared,
        detail::eventTrampoline<detail::SharedContext<EventMonitoredItem>>,
        detail::sharedItemDeleteTrampoline<EventMonitoredItem>);
    MonitoredItemCreateResult result = MonitoredItemCreateResult::take(raw);
    if (!StatusCode(result.statusCode).isGood()) {
        releaseUntaken(item, shared);
        // The filter result tells the caller which clauses the server refused. The exception
        // unpacks it before the local result goes out of scope.
        throw EventMonitoredItem::EventFilterException(
            result.statusCode, *reinterpret_cast<const ExtensionObject *>(&result.filterResult));
    }
    notices.add(confirmCreated(item, result));
    return item;
}

// The short form for a node's events. It sets the attribute itself, so the check in the full form
// passes.
std::shared_ptr<EventMonitoredItem> Client::monitorEvents(const NodeId &node, EventCallback callback,
                                                          const EventFilter &filter,
                                                          std::shared_ptr<Subscription> subscription,
                                                          ItemStatusCallback statusCallback) {
    ReadValueId item;
    detail::copyStackInto(&item.nodeId, static_cast<const UA_NodeId *>(&node), NodeId::dataType());
    item.attributeId = attributeEventNotifier;
    return monitorEvents(item, filter, std::move(callback), std::move(subscription), MonitoringMode::Reporting,
                         std::move(statusCallback));
}

namespace {
// What the asynchronous creation of each item type needs: its error type and the stack's creation call.
template <typename T>
struct AsyncCreation;

template <>
struct AsyncCreation<DataChangeMonitoredItem> {
    using E = Error;
    // The filter result is not used: the error type for data changes carries a status and no
    // details of the filter.
    static E error(StatusCode status, const UA_ExtensionObject *) { return detail::makeMonitorError(status); }
    static UA_StatusCode launch(UA_Client *c, const UA_CreateMonitoredItemsRequest &request, void **contexts,
                                UA_Client_DeleteMonitoredItemCallback *deletes, UA_ClientAsyncServiceCallback done,
                                void *userdata, UA_UInt32 *requestId) {
        // One entry for the one item in the request. The array lives on this frame, so the stack
        // has to take the entries during the call. The trampoline is the ItemCreationContext
        // version, which must match the records in contexts.
        UA_Client_DataChangeNotificationCallback callbacks[1] = {
            detail::dataChangeTrampoline<detail::ItemCreationContext<DataChangeMonitoredItem>>};
        return UA_Client_MonitoredItems_createDataChanges_async(c, request, contexts, callbacks, deletes, done,
                                                                userdata, requestId);
    }
};

template <>
struct AsyncCreation<EventMonitoredItem> {
    using E = EventMonitoredItem::EventFilterException;
    // The pointer is null when the response held no item result. Otherwise it points into the
    // response, and the exception unpacks it at once.
    static E error(StatusCode status, const UA_ExtensionObject *filterResult) {
        if (!filterResult) return E(status, EventFilterResult());
        return E(status, *reinterpret_cast<const ExtensionObject *>(filterResult));
    }
    static UA_StatusCode launch(UA_Client *c, const UA_CreateMonitoredItemsRequest &request, void **contexts,
                                UA_Client_DeleteMonitoredItemCallback *deletes, UA_ClientAsyncServiceCallback done,
                                void *userdata, UA_UInt32 *requestId) {
        // As for data changes, the trampoline's context type has to be ItemCreationContext,
        // because that is what monitorAsyncImpl puts in contexts.
        UA_Client_EventNotificationCallback callbacks[1] = {
            detail::eventTrampoline<detail::ItemCreationContext<EventMonitoredItem>>};
        return UA_Client_MonitoredItems_createEvents_async(c, request, contexts, callbacks, deletes, done, userdata,
                                                           requestId);
    }
};

// The result of an asynchronous creation (null response: none came). `item` is the completion's own reference:
// the stack may free the item's creation context before the response callback.
template <typename T>
Result<std::shared_ptr<T>, typename AsyncCreation<T>::E>
completeItemCreation(std::shared_ptr<T> item, const UA_CreateMonitoredItemsResponse *r) {
    using Traits = AsyncCreation<T>;
    using R = Result<std::shared_ptr<T>, typename Traits::E>;
    // With no response the status is bad, so the branches that read r below are not entered. A
    // good service result with zero item results also ends as badUnexpectedError.
    StatusCode status(r ? r->responseHeader.serviceResult : detail::badUnexpectedError);
    const UA_ExtensionObject *filterResult = nullptr;
    if (status.isGood()) {
        status = r->resultsSize > 0 ? StatusCode(r->results[0].statusCode) : StatusCode(detail::badUnexpectedError);
        if (r->resultsSize > 0) filterResult = &r->results[0].filterResult;
    }
    // Before the lock, so that the Active or Deleted callback runs after the unlock.
    detail::Notices notices;
    detail::OptionalClientLock lock(item->subscription()->checkedClientOrNull());
    if (status.isGood()) {
        notices.add(confirmCreated(item, r->results[0]));
        return R(std::move(item));
    }
    // If the stack has already reported the deletion, this returns a null notice, so the status
    // callback is not told twice.
    notices.add(item->markDeleted());
    return R(Traits::error(status, filterResult));
}

// Launches the creation of one item. The caller holds the client lock and owns notices, declared
// before its guard, so a status callback caused by a refusal runs after the caller's unlock.
template <typename T>
AsyncResult<std::shared_ptr<T>, typename AsyncCreation<T>::E>
monitorAsyncImpl(Client &client, const std::shared_ptr<T> &item, const ReadValueId &itemToMonitor, MonitoringMode mode,
                 MonitoringParameters &&parameters, TimestampsToReturn timestamps, detail::Notices &notices) {
    using Traits = AsyncCreation<T>;
    using E = typename Traits::E;
    UA_CreateMonitoredItemsRequest request;
    UA_CreateMonitoredItemsRequest_init(&request);
    request.subscriptionId = item->subscription()->subscriptionId();
    request.timestampsToReturn = timestamps;
    MonitoredItemCreateRequest create = makeCreateRequest(itemToMonitor, mode, std::move(parameters));
    // Borrowed from create, which stays the owner. The plain request is not cleared, so the item
    // data is freed once.
    request.itemsToCreate = create.raw();
    request.itemsToCreateSize = 1;

    // If the launch succeeds, the record belongs to the stack and creationItemDeleteTrampoline
    // frees it. If the launch is refused, or the stack drops the item during the call, it is freed
    // below.
    auto *creation = new detail::ItemCreationContext<T>();
    creation->item = item;
    // Set when the launch fails. Together with deletedWhileLaunching it leads to a single delete,
    // even if both are set.
    bool refused = false;
    auto result = detail::launchClientRequest<std::shared_ptr<T>, E>(
        client,
        [&](UA_ClientAsyncServiceCallback done, void *userdata, UA_UInt32 *requestId) {
            void *contexts[1] = {creation};
            UA_Client_DeleteMonitoredItemCallback deletes[1] = {detail::creationItemDeleteTrampoline<T>};
            UA_StatusCode rc = Traits::launch(client.handle(), request, contexts, deletes, done, userdata, requestId);
            // The record is still there at this point, because the trampoline does not free it
            // while launching is true. After this write a deletion frees it directly.
            creation->launching = false;
            return rc;
        },
        [held = item](void *response) mutable {
            return completeItemCreation<T>(std::move(held), static_cast<UA_CreateMonitoredItemsResponse *>(response));
        },
        [&](StatusCode) noexcept {
            refused = true;
            // No answer will come for a refused request, so the item is retired here. If the
            // trampoline has done it already, the notice is null.
            notices.add(item->markDeleted());
        });
    // A refused request leaves no record with the stack, whether or not it reported the deletion.
    if (refused || creation->deletedWhileLaunching) delete creation;
    return result;
}
} // namespace

// Returns once the request is on its way; the item comes with the result, after
// completeItemCreation has confirmed it. Unlike the blocking form, it does not reject an empty
// callback.
AsyncResult<std::shared_ptr<DataChangeMonitoredItem>>
Client::monitorDataChangeAsync(const ReadValueId &itemToMonitor, const DataChangeSettings &settings,
                               TimestampsToReturn timestamps, DataChangeCallback callback,
                               std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                               ItemStatusCallback statusCallback, UInt64 batchKey) {
    checkAcceptsAsync();
    detail::Notices notices;
    detail::ClientLockGuard guard(this);
    // Without a default slot, a null subscription is rejected here with badInvalidArgument.
    subscription = resolveSubscription(*this, std::move(subscription), nullptr);
    auto parameters = detail::toMonitoringParameters(settings);
    auto item = std::make_shared<DataChangeMonitoredItem>(subscription, this, mode, settings,
                                                          ReadValueId(itemToMonitor), timestamps);
    item->setStatusCallbackUnlocked(std::move(statusCallback));
    // Stored before the launch, because confirmCreated reads it when it registers the client
    // handle.
    item->setBatchKeyUnlocked(batchKey);
    item->setDataChangeCallbackUnlocked(std::move(callback));
    return monitorAsyncImpl(*this, item, itemToMonitor, mode, std::move(parameters), timestamps, notices);
}

// The event form of the above. A filter the server refuses arrives in the result as an
// EventFilterException with the server's details, while a bad subscription or attribute throws
// right here.
AsyncResult<std::shared_ptr<EventMonitoredItem>, EventMonitoredItem::EventFilterException>
Client::monitorEventsAsync(const ReadValueId &itemToMonitor, const EventFilter &filter, EventCallback callback,
                           std::shared_ptr<Subscription> subscription, MonitoringMode mode,
                           ItemStatusCallback statusCallback) {
    checkAcceptsAsync();
    detail::Notices notices;
    detail::ClientLockGuard guard(this);
    subscription = resolveSubscription(*this, std::move(subscription), nullptr);
    // Runs before the item exists, so there is no status callback to notify when it throws.
    detail::requireEventNotifier(itemToMonitor);
    auto parameters = detail::toMonitoringParameters(filter);
    auto item =
        std::make_shared<EventMonitoredItem>(subscription, this, mode, EventFilter(filter), ReadValueId(itemToMonitor));
    item->setStatusCallbackUnlocked(std::move(statusCallback));
    item->setEventCallbackUnlocked(std::move(callback));
    return monitorAsyncImpl(*this, item, itemToMonitor, mode, std::move(parameters), UA_TIMESTAMPSTORETURN_NEITHER,
                            notices);
}

} // namespace zenk
