// zenk::Subscription: the handle, its creation by the client, its operations and the blocking services.
#include <zenk/monitored_item.hpp>
#include <zenk/subscription.hpp>

#include "client_impl.hpp"

namespace zenk {

namespace {
constexpr UA_StatusCode badShutdown = 0x800C0000;

template <typename T>
array<T> sizedArray(std::size_t n) {
    // An empty request needs no allocation, and leaving early keeps a null from UA_Array_new below
    // unambiguous: there it means out of memory.
    if (n == 0) return array<T>();
    void *p = UA_Array_new(n, detail::typeOf<T>());
    if (!p) throw std::bad_alloc();
    // The array object takes over the block, which UA_Array_new has zeroed, so elements that are
    // not filled in yet are still valid to clear.
    return array<T>(static_cast<T *>(p), n);
}

[[noreturn]] void throwInvalidSubscription() {
    throw StatusCodeException(detail::badInvalidState, "invalid subscription handle");
}

template <typename Response>
Response checkedService(Response &&response, const char *failure) {
    StatusCode status(response.responseHeader.serviceResult);
    // An Uncertain service result is passed on as a success; callers that need more must look at
    // the header themselves. The response is moved out explicitly because the parameter is a named
    // reference to the caller's temporary.
    if (status.isBad()) throw StatusCodeException(status, failure);
    return std::move(response);
}
} // namespace

// ---- Blocking services ----

ModifySubscriptionResponse modifySubscription(Client &client, const ModifySubscriptionRequest &request) {
    auto raw = UA_Client_Subscriptions_modify(client.handle(), *request.raw());
    // take hands the raw C response to the wrapper before the check, and nothing here clears raw
    // separately. The wrapper is thus in charge of the memory when checkedService throws too. The
    // four services below follow the same pattern.
    return checkedService(ModifySubscriptionResponse::take(raw), "modifySubscription failed");
}
DeleteMonitoredItemsResponse deleteMonitoredItems(Client &client, const DeleteMonitoredItemsRequest &request) {
    auto raw = UA_Client_MonitoredItems_delete(client.handle(), *request.raw());
    return checkedService(DeleteMonitoredItemsResponse::take(raw), "deleteMonitoredItems failed");
}
ModifyMonitoredItemsResponse modifyMonitoredItems(Client &client, const ModifyMonitoredItemsRequest &request) {
    auto raw = UA_Client_MonitoredItems_modify(client.handle(), *request.raw());
    return checkedService(ModifyMonitoredItemsResponse::take(raw), "modifyMonitoredItems failed");
}
SetMonitoringModeResponse setMonitoringMode(Client &client, const SetMonitoringModeRequest &request) {
    auto raw = UA_Client_MonitoredItems_setMonitoringMode(client.handle(), *request.raw());
    return checkedService(SetMonitoringModeResponse::take(raw), "setMonitoringMode failed");
}
SetTriggeringResponse setTriggering(Client &client, const SetTriggeringRequest &request) {
    auto raw = UA_Client_MonitoredItems_setTriggering(client.handle(), *request.raw());
    return checkedService(SetTriggeringResponse::take(raw), "setTriggering failed");
}

namespace detail {

CreateSubscriptionRequest makeCreateSubscriptionRequest(const SubscriptionParameters &p, bool publishingEnabled) {
    CreateSubscriptionRequest request;
    request.requestedPublishingInterval = p.publishingInterval;
    request.requestedLifetimeCount = p.lifetimeCount;
    request.requestedMaxKeepAliveCount = p.maxKeepAliveCount;
    request.maxNotificationsPerPublish = p.maxNotificationsPerPublish;
    request.publishingEnabled = publishingEnabled;
    request.priority = p.priority;
    return request;
}

// Carries the same limits as the creation request but no publishingEnabled, so a modification
// leaves publishing switched on or off as it was.
ModifySubscriptionRequest makeModifySubscriptionRequest(UInt32 subscriptionId, const SubscriptionParameters &p) {
    ModifySubscriptionRequest request;
    request.subscriptionId = subscriptionId;
    request.requestedPublishingInterval = p.publishingInterval;
    request.requestedLifetimeCount = p.lifetimeCount;
    request.requestedMaxKeepAliveCount = p.maxKeepAliveCount;
    request.maxNotificationsPerPublish = p.maxNotificationsPerPublish;
    request.priority = p.priority;
    return request;
}

void Notices::add(StatusNotice notice) noexcept {
    // The mark functions return an empty notice when there is no callback to tell, so callers can
    // pass their result straight in.
    if (!notice) return;
    try {
        // If the list cannot grow, the notice is lost but the state change it reports stands.
        // Callers are in the middle of such a change and cannot handle an exception.
        pending_.push_back(std::move(notice));
    } catch (...) {}
}

void Notices::deliver() noexcept {
    // The list is moved to a local first, so a notice that leads to further add calls does not
    // change the vector being walked.
    std::vector<StatusNotice> due = std::move(pending_);
    pending_.clear();
    for (const StatusNotice &notice : due) {
        // A throwing notice is contained by itself, so the ones after it still run.
        try {
            notice();
        } catch (...) {}
    }
}

void subscriptionDeleteTrampoline(UA_Client *client, UA_UInt32, void *context) {
    auto *record = static_cast<SharedContext<Subscription> *>(context);
    if (!record) return;
    // Declared outside the locked block, so it is destroyed after the lock is released and after
    // the record is gone. The notice holds its own reference to the subscription, which may be the
    // last one by then.
    Notices notices;
    {
        StackClientLock lock(client);
        if (record->object) notices.add(record->object->markDeleted());
    }
    // The record was allocated at creation and handed to the stack as context. This is where it is
    // freed for a subscription the stack has accepted, and with it goes the strong reference that
    // kept the object alive for the stack.
    delete record;
}

void dataChangeBatchTrampoline(UA_Client *client, UA_UInt32, void *context, size_t count,
                               UA_MonitoredItemNotification *notifications) {
    auto *record = static_cast<SharedContext<Subscription> *>(context);
    if (!record) return;
    std::shared_ptr<Subscription> subscription;
    // The lock covers just the copy of the pointer. deliverDataChangeBatch locks again for its own
    // reads and lets go before it runs the user's callback.
    UA_Client_lock(client);
    subscription = record->object; // kept alive for the call: the callback may delete the subscription
    UA_Client_unlock(client);
    if (subscription) subscription->deliverDataChangeBatch(client, count, notifications);
}

void notificationGapTrampoline(UA_Client *client, UA_UInt32, void *context, UA_UInt32 first, UA_UInt32 last) {
    auto *record = static_cast<SharedContext<Subscription> *>(context);
    if (!record) return;
    UA_Client_lock(client);
    const std::shared_ptr<Subscription> subscription = record->object; // kept alive for the call
    UA_Client_unlock(client);
    if (subscription) subscription->deliverGap(client, first, last);
}

// Open addressing with linear probing: the search starts at the handle's low bits and walks on
// until it meets the handle or an empty slot. An existing handle gets the new key and size_ stays
// the same.
void HandleTable::insert(UInt32 handle, UInt64 key) {
    // Handle 0 marks an empty slot, so it cannot be stored as an entry.
    if (handle == 0) return;
    // Keeps the table at most half full, which guarantees an empty slot to end each probe. With 16
    // slots the 8th entry fits (8 * 2 = 16) and the 9th (18) doubles the table first. An empty
    // table also grows here, since 2 > 0.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    // The mask does the work of a modulo. With 16 slots handle 35 starts at 35 & 15 = 3, and after
    // slot 15 the probe wraps to 0.
    for (std::size_t i = handle & mask_;; i = (i + 1) & mask_) {
        Slot &s = slots_[i];
        if (s.handle == handle) {
            s.key = key;
            return;
        }
        if (s.handle == 0) {
            s = Slot{handle, key};
            ++size_;
            return;
        }
    }
}

void HandleTable::erase(UInt32 handle) {
    if (handle == 0 || slots_.empty()) return;
    std::size_t i = handle & mask_;
    while (slots_[i].handle != handle) {
        // An empty slot ends the probe run, so the handle is not in the table and nothing changes.
        if (slots_[i].handle == 0) return;
        i = (i + 1) & mask_;
    }
    // Backward shift: later entries of the probe run move up so that no lookup stops early.
    for (std::size_t j = (i + 1) & mask_;; j = (j + 1) & mask_) {
        if (slots_[j].handle == 0) break;
        const std::size_t home = slots_[j].handle & mask_;
        // i is the hole and j the entry being considered. The entry may move if its distance from
        // home is at least its distance from the hole; otherwise it would land before its home
        // slot, where no lookup starts. With 16 slots, i = 3 and j = 4, an entry with home 3 moves
        // (1 >= 1) and one with home 4 stays (0 >= 1 fails). The masked differences stay right
        // across the wrap: for i = 15, j = 0 and home 15 both are 1.
        if (((j - home) & mask_) >= ((j - i) & mask_)) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    // The hole has reached the place of the last entry moved, so this slot is emptied rather than
    // the one where the handle was found.
    slots_[i] = Slot{};
    --size_;
}

void HandleTable::grow() {
    constexpr std::size_t initialSlots = 16;
    std::vector<Slot> old = std::move(slots_);
    // The slot count must remain a power of two, as mask_ is the count minus one: 16, 32, 64 and
    // so on.
    slots_.assign(old.empty() ? initialSlots : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    // insert counts the entries again while they are rehashed under the new mask. It cannot call
    // grow from here, because the old entries fill at most a quarter of the doubled table.
    size_ = 0;
    for (const Slot &s : old)
        if (s.handle != 0) insert(s.handle, s.key);
}

namespace {
// The result of an asynchronous CreateSubscription (null response: none came). The stack keeps its record, and
// with it `shared`, for every Good-severity answer.
Result<std::shared_ptr<Subscription>> completeSubscriptionCreation(SharedContext<Subscription> *shared,
                                                                   SubscriptionParameters &requested,
                                                                   const UA_CreateSubscriptionResponse *r) {
    // A reference of its own, since shared may be deleted below while the subscription is still in
    // use.
    std::shared_ptr<Subscription> subscription = shared->object;
    // A missing response is turned into a Bad status, so the test below fails before r is
    // dereferenced.
    StatusCode status(r ? r->responseHeader.serviceResult : badUnexpectedError);
    Notices notices;
    // The answer arrives later than the request, so the subscription may have been detached from
    // its client meanwhile; then client is null and there is no registry to enter.
    Client *client = subscription->checkedClientOrNull();
    OptionalClientLock lock(client);
    if (status.isGood() && r->subscriptionId != 0) {
        // The id has to be set before registerSubscription, which uses it as the key in the
        // client's map.
        subscription->setId(r->subscriptionId);
        subscription->applyRevisedParameters(requested, r->revisedPublishingInterval, r->revisedLifetimeCount,
                                             r->revisedMaxKeepAliveCount);
        if (client) client->registerSubscription(subscription);
        notices.add(subscription->markActive());
        return Result<std::shared_ptr<Subscription>>(std::move(subscription));
    }
    // Decides who frees shared. With no response or a status that is not Good, it is freed here. A
    // Good answer with subscription id 0 also counts as a failure, but there the record belongs to
    // the stack and is left alone.
    const bool stackKeepsRecord = r && status.isGood();
    notices.add(subscription->markDeleted());
    if (!stackKeepsRecord) delete shared;
    return failedResult<std::shared_ptr<Subscription>>(status);
}
} // namespace
} // namespace detail

// ---- The handle ----

Subscription::Subscription(Client *client) : client_(client) {
    items_.max_load_factor(1.0f);
    // Makes room for eight items before the first rehash.
    items_.reserve(8);
}

Subscription::~Subscription() = default;

Client *Subscription::liveClient() const {
    // detached_ is set by markDeleted and hides the client from then on, although client_ keeps
    // its value. Both are read without the client lock, so the answer can be out of date at once;
    // operations confirm it with verifyClient.
    if (detached_.load()) return nullptr;
    return client_.load();
}

Client *Subscription::checkedClientOrNull() const { return liveClient(); }

Client *Subscription::checkedClient() const {
    Client *client = liveClient();
    if (!client) throwInvalidSubscription();
    return client;
}

// Call this with the lock of the given client held. Another thread may delete the subscription
// between checkedClient and the lock, so operations run in the order checkedClient, lock,
// verifyClient, and a change in between ends in an exception.
void Subscription::verifyClient(Client *locked) const {
    if (liveClient() != locked) throwInvalidSubscription();
}

UInt32 Subscription::subscriptionId() const {
    Client *client = liveClient();
    // Without a live client there is no lock to take. markDeleted does not reset the id, so a
    // deleted subscription still reports its last one; parameters() behaves the same way.
    if (!client) return subscriptionId_;
    detail::ClientLockGuard guard(client);
    return subscriptionId_;
}

SubscriptionParameters Subscription::parameters() const {
    Client *client = liveClient();
    if (!client) return parameters_;
    detail::ClientLockGuard guard(client);
    return parameters_;
}

HandleState Subscription::handleState() const {
    Client *client = liveClient();
    // A detached subscription reports Deleted without a look at state_.
    if (!client) return HandleState::Deleted;
    detail::ClientLockGuard guard(client);
    return state_;
}

bool Subscription::isActive() const {
    Client *client = liveClient();
    if (!client) return false;
    detail::ClientLockGuard guard(client);
    return state_ == HandleState::Active;
}

std::shared_ptr<MonitoredItem> Subscription::monitoredItem(UInt32 monitoredItemId) {
    Client *client = liveClient();
    if (!client) return nullptr;
    detail::ClientLockGuard guard(client);
    auto it = items_.find(monitoredItemId);
    if (it == items_.end()) return nullptr;
    // The map holds weak pointers, so an item that the user has released leaves an expired entry.
    // It is dropped when a lookup meets it, which is why this getter is not const.
    auto item = it->second.lock();
    if (!item) items_.erase(it);
    return item;
}

std::vector<std::shared_ptr<MonitoredItem>> Subscription::monitoredItems() {
    std::vector<std::shared_ptr<MonitoredItem>> out;
    Client *client = liveClient();
    if (!client) return out;
    detail::ClientLockGuard guard(client);
    out.reserve(items_.size());
    // Collects the live items and prunes the expired ones in a single pass. erase returns the next
    // iterator, so it is advanced by hand in the other branch alone. The result holds strong
    // references and stays valid after the lock is released.
    for (auto it = items_.begin(); it != items_.end();) {
        if (auto item = it->second.lock()) {
            out.push_back(std::move(item));
            ++it;
        } else {
            it = items_.erase(it);
        }
    }
    return out;
}

void Subscription::setStatusCallback(StatusCallback callback) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // Affects later transitions. A deleted subscription does not get this far, because
    // checkedClient throws for it.
    statusCallback_ = std::move(callback);
}

void Subscription::setDataChangeBatchCallback(DataChangeBatchCallback callback) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // Tested before callback is moved from below. An empty callback unregisters the trampoline by
    // passing null to the stack.
    const bool set = static_cast<bool>(callback);
    const StatusCode status(UA_Client_Subscriptions_setDataChangeBatchCallback(
        client->handle(), subscriptionId_, set ? detail::dataChangeBatchTrampoline : nullptr));
    // The stack is asked before batchCallback_ changes, so a refusal leaves the previous callback
    // in place. A delivery that starts in between waits for the lock held here and then reads the
    // new value.
    if (status.isBad()) throw StatusCodeException(status, "setDataChangeBatchCallback failed");
    // Kept behind a shared pointer so that a delivery can hold on to the callback it is running
    // while this line replaces it.
    batchCallback_ = set ? std::make_shared<const DataChangeBatchCallback>(std::move(callback)) : nullptr;
}

void Subscription::setGapCallback(GapCallback callback) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    const bool set = static_cast<bool>(callback);
    // Same order as for the batch callback: register with the stack first, store on success.
    const StatusCode status(UA_Client_Subscriptions_setNotificationGapCallback(
        client->handle(), subscriptionId_, set ? detail::notificationGapTrampoline : nullptr));
    if (status.isBad()) throw StatusCodeException(status, "setGapCallback failed");
    gapCallback_ = set ? std::make_shared<const GapCallback>(std::move(callback)) : nullptr;
}

void Subscription::deliverGap(UA_Client *client, UInt32 firstSequenceNumber, UInt32 lastSequenceNumber) noexcept {
    // Read under the client lock, which setGapCallback writes it under; held: the callback may replace itself.
    UA_Client_lock(client);
    const std::shared_ptr<const GapCallback> callback = gapCallback_;
    UA_Client_unlock(client);
    // A callback removed after the stack began the delivery leaves nothing to call.
    if (!callback) return;
    try {
        (*callback)(firstSequenceNumber, lastSequenceNumber);
    } catch (...) {}
}

void Subscription::deliverDataChangeBatch(UA_Client *client, size_t count,
                                          UA_MonitoredItemNotification *notifications) noexcept {
    // The stack delivers a client's callbacks one at a time (none starts while another runs, also from a call the
    // callback makes), so the notices, made under the lock and read without it, are never in use twice.
    struct Locked {
        // Non-null while the lock is held. The early returns and exceptions below rely on the
        // destructor to unlock, and the null written by unlock() keeps it from unlocking a second
        // time.
        UA_Client *c;
        explicit Locked(UA_Client *client) : c(client) { UA_Client_lock(c); }
        ~Locked() {
            if (c) UA_Client_unlock(c);
        }
        void unlock() {
            UA_Client_unlock(c);
            c = nullptr;
        }
    } locked{client};
    // Held for the call: the callback may replace itself.
    const std::shared_ptr<const DataChangeBatchCallback> callback = batchCallback_;
    if (!callback) return;
    try {
        // The vector is a member so that its capacity carries over from one batch to the next.
        notices_.clear();
        notices_.reserve(count);
        // Translates client handles to the keys kept in handles_. A notification with an unknown
        // handle is skipped: three notifications with one unknown handle give a span of two. The
        // values are pointers into the stack's array, so a callback must copy what it wants to
        // keep after it returns.
        for (size_t i = 0; i < count; ++i)
            if (const UInt64 *key = handles_.find(notifications[i].clientHandle))
                notices_.push_back(DataChangeNotice{*key, &notifications[i].value});
        // The user's callback must run without the client lock, so that other threads can go on
        // using the client meanwhile.
        locked.unlock();
        // The callback is not called with an empty span when no handle was known.
        if (notices_.empty()) return;
        (*callback)(span<const DataChangeNotice>(notices_.data(), notices_.size()));
    } catch (...) {}
}

void Subscription::registerMonitoredItem(const std::shared_ptr<MonitoredItem> &item) {
    // Stores a weak reference, so being listed does not keep an item alive. Registering the same
    // id again replaces the entry. No guard is taken for the map itself.
    items_[item->monitoredItemId()] = item;
}

void Subscription::unregisterMonitoredItem(UInt32 monitoredItemId) { items_.erase(monitoredItemId); }

namespace {
// Packs the call into a notice instead of making it, so that the caller can run it once the client
// lock is released. The captured self keeps the subscription alive until then.
detail::StatusNotice subscriptionNotice(Subscription::StatusCallback callback, std::shared_ptr<Subscription> self,
                                        HandleState state) noexcept {
    if (!callback) return nullptr;
    try {
        return [callback = std::move(callback), self = std::move(self), state] { callback(self, state); };
    } catch (...) {
        // Building the closure may fail for lack of memory; the transition then goes unreported
        // rather than failing.
        return nullptr;
    }
}
} // namespace

detail::StatusNotice Subscription::markActive() noexcept {
    state_ = HandleState::Active;
    try {
        // The callback is copied, not moved, because it is needed again for the Deleted notice. If
        // the copy fails, the state is still Active and just the notice is lost.
        return subscriptionNotice(statusCallback_, shared_from_this(), HandleState::Active);
    } catch (...) {
        return nullptr;
    }
}

detail::StatusNotice Subscription::markDeleted() noexcept {
    // Makes a second call harmless and the Deleted notice a one-time event, for instance when both
    // a failed creation and the stack's delete callback lead here.
    if (state_ == HandleState::Deleted) return nullptr;
    // Must come before detached_ is set: after that liveClient returns null and the entry in the
    // client's map would stay.
    if (Client *client = liveClient()) client->unregisterSubscription(subscriptionId_);
    items_.clear();
    handles_.clear();
    state_ = HandleState::Deleted;
    // From here on the getters take their path without a lock, so the state above is written
    // first.
    detached_.exchange(true);
    // Moving the callback out also ends any reference cycle in which it holds this subscription;
    // what it captured now lives as long as the notice.
    StatusCallback callback = std::move(statusCallback_);
    statusCallback_ = nullptr;
    try {
        return subscriptionNotice(std::move(callback), shared_from_this(), HandleState::Deleted);
    } catch (...) {
        return nullptr;
    }
}

// Overwrites the three values the server may revise and stores the whole set. If 50 ms was
// requested and 100 ms granted, parameters_ says 100, while priority and
// maxNotificationsPerPublish stay as requested. The caller's object is changed too.
void Subscription::applyRevisedParameters(SubscriptionParameters &requested, double interval, UInt32 lifetime,
                                          UInt32 keepAlive) {
    requested.publishingInterval = interval;
    requested.lifetimeCount = lifetime;
    requested.maxKeepAliveCount = keepAlive;
    parameters_ = requested;
}

// ---- Operations ----

void Subscription::modifySubscription(const SubscriptionParameters &parameters) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // A Bad service result throws here, before parameters_ is touched, so the last agreed values
    // remain.
    auto response =
        zenk::modifySubscription(*client, detail::makeModifySubscriptionRequest(subscriptionId_, parameters));
    // applyRevisedParameters writes into its argument, and the caller's object is const.
    SubscriptionParameters copy = parameters;
    applyRevisedParameters(copy, response.revisedPublishingInterval, response.revisedLifetimeCount,
                           response.revisedMaxKeepAliveCount);
}

void Subscription::deleteSubscription() {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // Keeps this object alive while the stack's delete callback releases its own reference.
    auto self = shared_from_this();
    // No state is changed here on success. That is done by the delete callback registered at
    // creation, through markDeleted, so a deletion that comes from elsewhere in the stack takes
    // the same path.
    StatusCode status(UA_Client_Subscriptions_deleteSingle(client->handle(), subscriptionId_));
    if (status.isBad()) throw StatusCodeException(status, "deleteSubscription failed");
}

AsyncResult<void> Subscription::modifySubscriptionAsync(const SubscriptionParameters &parameters) {
    Client *client = checkedClient();
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    auto request = detail::makeModifySubscriptionRequest(subscriptionId_, parameters);
    // A weak reference, so a pending request does not keep the subscription alive. If it is gone
    // when the answer comes, the caller still gets the status and no parameters are stored.
    std::weak_ptr<Subscription> weak = shared_from_this();
    // The first function sends the request and captures locals by reference, so it must run before
    // this method returns. The second one runs on the response, possibly much later, and captures
    // by value.
    return detail::launchClientRequest<void>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *id) {
            return UA_Client_Subscriptions_modify_async(client->handle(), *request.raw(), cb, ctx, id);
        },
        [weak, parameters](void *response) -> StatusCode {
            auto *r = static_cast<UA_ModifySubscriptionResponse *>(response);
            if (!r) return StatusCode(detail::badUnexpectedError);
            StatusCode status(r->responseHeader.serviceResult);
            // Stricter than the blocking version: an Uncertain result is returned as it is and the
            // revised values are not stored.
            if (status.isGood()) {
                if (auto self = weak.lock()) {
                    // The guard taken at launch is long released, so the completion locks for
                    // itself. The client may be gone, in which case there is nothing to lock.
                    detail::OptionalClientLock lock(self->checkedClientOrNull());
                    SubscriptionParameters copy = parameters;
                    self->applyRevisedParameters(copy, r->revisedPublishingInterval, r->revisedLifetimeCount,
                                                 r->revisedMaxKeepAliveCount);
                }
            }
            return status;
        });
}

AsyncResult<void> Subscription::deleteSubscriptionsAsync() {
    Client *client = checkedClient();
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    UA_DeleteSubscriptionsRequest request;
    UA_DeleteSubscriptionsRequest_init(&request);
    UInt32 id = subscriptionId_;
    // The request borrows the address of a local, so it must not be passed to a clear function,
    // nor used after this method returns.
    request.subscriptionIds = &id;
    request.subscriptionIdsSize = 1;
    return detail::launchClientRequest<void>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *rid) {
            return UA_Client_Subscriptions_delete_async(client->handle(), request, cb, ctx, rid);
        },
        [](void *response) -> StatusCode {
            auto *r = static_cast<UA_DeleteSubscriptionsResponse *>(response);
            if (!r) return StatusCode(detail::badUnexpectedError);
            if (!StatusCode(r->responseHeader.serviceResult).isGood())
                return StatusCode(r->responseHeader.serviceResult);
            // The service as a whole can succeed while the deletion of this subscription fails, so
            // the entry for the one id sent decides. A Good answer without an entry counts as
            // unexpected.
            if (r->resultsSize > 0) return StatusCode(r->results[0]);
            return StatusCode(detail::badUnexpectedError);
        });
}

// ---- Batch monitored-item operations ----

namespace detail {
namespace {
template <typename Item>
void checkBatchItem(const Subscription &subscription, const std::shared_ptr<Item> &item, const char *text) {
    // The null test comes first because the others dereference item. A request names a single
    // subscription, so an item of another one cannot be part of it.
    if (!item || !item->isActive() || item->subscription().get() != &subscription)
        throw StatusCodeException(badInvalidArgument, text);
}
array<UInt32> batchIds(const Subscription &subscription, span<const std::shared_ptr<MonitoredItem>> items,
                       const char *text) {
    auto ids = sizedArray<UInt32>(items.size());
    // Checks and collects in one loop, before anything is sent. One bad element rejects the whole
    // batch: ids 5 and 7 followed by a null pointer end in an exception, and the partly filled
    // array is freed by its wrapper. An empty list gives an empty array and no error.
    for (std::size_t i = 0; i < items.size(); ++i) {
        checkBatchItem(subscription, items[i], text);
        ids[i] = items[i]->monitoredItemId();
    }
    return ids;
}
} // namespace

DeleteMonitoredItemsRequest checkBatchDeletion(const Subscription &subscription,
                                               span<const std::shared_ptr<MonitoredItem>> items) {
    DeleteMonitoredItemsRequest request;
    // The caller already holds the client lock and subscriptionId() takes it again, so this code
    // depends on the lock being recursive.
    request.subscriptionId = subscription.subscriptionId();
    auto ids = batchIds(subscription, items, "invalid monitored item in batch deletion");
    // The size is read before release() gives up the array. After the next line the request owns
    // the ids.
    request.monitoredItemIdsSize = ids.size();
    request.monitoredItemIds = ids.release();
    return request;
}

SetMonitoringModeRequest checkBatchModeChange(const Subscription &subscription, MonitoringMode mode,
                                              span<const std::shared_ptr<MonitoredItem>> items) {
    SetMonitoringModeRequest request;
    request.subscriptionId = subscription.subscriptionId();
    request.monitoringMode = static_cast<UA_MonitoringMode>(mode);
    auto ids = batchIds(subscription, items, "invalid monitored item in batch mode change");
    request.monitoredItemIdsSize = ids.size();
    request.monitoredItemIds = ids.release();
    return request;
}

SetTriggeringRequest checkTriggeringLinks(const MonitoredItem &triggering, MonitoredItem::ItemList linksToAdd,
                                          MonitoredItem::ItemList linksToRemove) {
    // The result of subscription() is dereferenced without a test, so the caller has to make sure
    // that the triggering item still has its subscription.
    const Subscription &subscription = *triggering.subscription();
    SetTriggeringRequest request;
    request.subscriptionId = subscription.subscriptionId();
    request.triggeringItemId = triggering.monitoredItemId();
    // Both lists are checked before either is handed over, with separate texts so that the
    // exception tells which list had the bad item.
    auto add = batchIds(subscription, linksToAdd, "invalid monitored item in triggering additions");
    auto remove = batchIds(subscription, linksToRemove, "invalid monitored item in triggering removals");
    request.linksToAddSize = add.size();
    request.linksToAdd = add.release();
    request.linksToRemoveSize = remove.size();
    request.linksToRemove = remove.release();
    return request;
}
} // namespace detail

namespace detail {
namespace {
// The one ModifyMonitoredItems request of a batch, each element checked first; `text` names a failing element.
template <typename Modification>
ModifyMonitoredItemsRequest makeBatchModifyRequest(const Subscription &subscription, span<const Modification> items,
                                                   TimestampsToReturn timestamps, const char *text) {
    ModifyMonitoredItemsRequest request;
    request.subscriptionId = subscription.subscriptionId();
    request.timestampsToReturn = timestamps;
    auto *modify = static_cast<UA_MonitoredItemModifyRequest *>(
        items.size() ? UA_Array_new(items.size(), &UA_TYPES[UA_TYPES_MONITOREDITEMMODIFYREQUEST]) : nullptr);
    // A null pointer is an error just for a non-empty batch; for an empty one it is the intended
    // value.
    if (items.size() && !modify) throw std::bad_alloc();
    // The request takes the array before the loop fills it. If a check throws halfway, the request
    // frees the filled elements, and the zeroed rest holds nothing to free.
    request.itemsToModifySize = items.size();
    request.itemsToModify = modify;
    for (std::size_t i = 0; i < items.size(); ++i) {
        checkBatchItem(subscription, items[i].item, text);
        modify[i].monitoredItemId = items[i].item->monitoredItemId();
        MonitoringParameters parameters = toMonitoringParameters(items[i].settings);
        // A bitwise copy that includes the pointer to the filter. Zeroing the source on the next
        // line makes the array element the one owner; without that, the wrapper would free the
        // filter before the request is sent.
        modify[i].requestedParameters = *parameters.raw();
        std::memset(parameters.raw(), 0, sizeof(UA_MonitoringParameters));
    }
    return request;
}

Subscription::DataChangeModificationResult
applyDataChangeModifyResults(span<const Subscription::DataChangeModification> items,
                             const UA_ModifyMonitoredItemsResponse &response, TimestampsToReturn timestamps) {
    // Sized by the batch and not by the reply, so result i belongs to item i. If three items were
    // sent and two results came back, the third is badUnexpectedError.
    auto out = sizedArray<StatusCode>(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i >= response.resultsSize) {
            out[i] = StatusCode(badUnexpectedError);
            continue;
        }
        const UA_MonitoredItemModifyResult &r = response.results[i];
        out[i] = StatusCode(r.statusCode);
        if (StatusCode(r.statusCode).isGood()) {
            // The requested settings go in first and the server's revised figures after them, so
            // the item ends up with what was granted. An item whose result is not Good keeps its
            // old settings.
            items[i].item->applySettings(items[i].settings, timestamps);
            items[i].item->applyRevised(r.revisedSamplingInterval, r.revisedQueueSize);
        }
    }
    return out;
}

Subscription::EventModificationResult applyEventModifyResults(span<const Subscription::EventModification> items,
                                                              const UA_ModifyMonitoredItemsResponse &response) {
    Subscription::EventModificationResult out;
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i >= response.resultsSize) {
            // As in the data-change version, an item without an answer still gets its place in the
            // list.
            out.emplace_back(EventFilterException(badUnexpectedError));
            continue;
        }
        const UA_MonitoredItemModifyResult &r = response.results[i];
        // Views the C struct through its wrapper without copying; the reference is valid as long
        // as response is.
        const auto &filterResult = *reinterpret_cast<const ExtensionObject *>(&r.filterResult);
        if (!StatusCode(r.statusCode).isGood()) {
            // The exception carries the server's filter result with the status, so the caller can
            // find out which part of the filter was refused.
            out.emplace_back(EventFilterException(r.statusCode, filterResult));
            continue;
        }
        items[i].item->replaceFilter(items[i].settings);
        items[i].item->applyRevised(r.revisedSamplingInterval, r.revisedQueueSize);
        out.emplace_back(toEventFilterResult(filterResult));
    }
    return out;
}

constexpr const char *dataChangeBatchText = "invalid monitored item in batch modification";
constexpr const char *eventBatchText = "invalid event monitored item in batch modification";
} // namespace
} // namespace detail

Subscription::DataChangeModificationResult Subscription::modifyMonitoredItems(span<const DataChangeModification> items,
                                                                              TimestampsToReturn timestamps) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // request stays in scope until the service has returned, because the call below reads the
    // array it owns.
    auto request = detail::makeBatchModifyRequest(*this, items, timestamps, detail::dataChangeBatchText);
    // A Bad result for the whole service throws here and no item is changed. Failures of single
    // items appear in the returned array instead.
    auto response = zenk::modifyMonitoredItems(*client, request);
    return detail::applyDataChangeModifyResults(items, *response.raw(), timestamps);
}

Subscription::EventModificationResult Subscription::modifyMonitoredItems(span<const EventModification> items) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // This overload has no timestamps parameter, so the request asks for neither, and the results
    // are applied without storing a choice.
    auto request = detail::makeBatchModifyRequest(*this, items, UA_TIMESTAMPSTORETURN_NEITHER, detail::eventBatchText);
    auto response = zenk::modifyMonitoredItems(*client, request);
    return detail::applyEventModifyResults(items, *response.raw());
}

AsyncResult<Subscription::DataChangeModificationResult>
Subscription::modifyMonitoredItemsAsync(span<const DataChangeModification> items, TimestampsToReturn timestamps) {
    using R = Result<DataChangeModificationResult>;
    Client *client = checkedClient();
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    auto request = detail::makeBatchModifyRequest(*this, items, timestamps, detail::dataChangeBatchText);
    // The span does not own its elements and the caller's storage may be gone when the answer
    // comes. The copies also hold strong references to the items, so these can still be updated
    // then.
    std::vector<DataChangeModification> batch(items.begin(), items.end());
    return detail::launchClientRequest<DataChangeModificationResult, Error>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *rid) {
            return UA_Client_MonitoredItems_modify_async(client->handle(), *request.raw(), cb, ctx, rid);
        },
        [batch = std::move(batch), timestamps](void *response) -> R {
            auto *r = static_cast<UA_ModifyMonitoredItemsResponse *>(response);
            if (!r) return R(Error(StatusCode(detail::badUnexpectedError)));
            // Anything other than Good, Uncertain included, fails the whole operation here,
            // whereas the blocking version throws for Bad alone.
            if (!StatusCode(r->responseHeader.serviceResult).isGood())
                return R(Error(StatusCode(r->responseHeader.serviceResult)));
            // The checks at launch made sure that the batch belongs to one subscription, so its
            // first item leads to the right client. An empty batch has no item to ask and none to
            // protect.
            detail::OptionalClientLock lock(batch.empty() ? nullptr
                                                          : batch.front().item->subscription()->checkedClientOrNull());
            return R(detail::applyDataChangeModifyResults(batch, *r, timestamps));
        });
}

AsyncResult<Subscription::EventModificationResult>
Subscription::modifyMonitoredItemsAsync(span<const EventModification> items) {
    using R = Result<EventModificationResult>;
    Client *client = checkedClient();
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    auto request = detail::makeBatchModifyRequest(*this, items, UA_TIMESTAMPSTORETURN_NEITHER, detail::eventBatchText);
    // Copied for the completion for the same reason as in the data-change version: the items and
    // the new filters must outlive this call.
    std::vector<EventModification> batch(items.begin(), items.end());
    return detail::launchClientRequest<EventModificationResult, Error>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *rid) {
            return UA_Client_MonitoredItems_modify_async(client->handle(), *request.raw(), cb, ctx, rid);
        },
        [batch = std::move(batch)](void *response) -> R {
            auto *r = static_cast<UA_ModifyMonitoredItemsResponse *>(response);
            if (!r) return R(Error(StatusCode(detail::badUnexpectedError)));
            if (!StatusCode(r->responseHeader.serviceResult).isGood())
                return R(Error(StatusCode(r->responseHeader.serviceResult)));
            // Taken before replaceFilter and applyRevised touch the items, which other threads may
            // be reading.
            detail::OptionalClientLock lock(batch.empty() ? nullptr
                                                          : batch.front().item->subscription()->checkedClientOrNull());
            return R(detail::applyEventModifyResults(batch, *r));
        });
}

namespace detail {
namespace {
// The reply's results as received; a Good-severity result of an item in the batch switches it to the mode.
Subscription::SetMonitoringModeResult applyModeResults(span<const std::shared_ptr<MonitoredItem>> items,
                                                       const UA_SetMonitoringModeResponse &response,
                                                       MonitoringMode mode, Notices &notices) {
    // Sized by the reply here, unlike the modification results, so the caller may get fewer or
    // more entries than items passed in.
    auto out = sizedArray<StatusCode>(response.resultsSize);
    for (std::size_t i = 0; i < response.resultsSize; ++i) {
        out[i] = StatusCode(response.results[i]);
        // The index test covers a reply longer than the batch. An item whose result is not Good
        // stays in its old mode.
        if (i < items.size() && StatusCode(response.results[i]).isGood())
            notices.add(items[i]->applyMonitoringMode(mode));
    }
    return out;
}

Subscription::RemoveMonitoredItemsResult deletionResults(const UA_DeleteMonitoredItemsResponse &response) {
    auto out = sizedArray<StatusCode>(response.resultsSize);
    // Copies the codes and leaves the item objects alone, so it needs neither the items nor a
    // lock.
    for (std::size_t i = 0; i < response.resultsSize; ++i) out[i] = StatusCode(response.results[i]);
    return out;
}
} // namespace
} // namespace detail

Subscription::SetMonitoringModeResult
Subscription::setMonitoringMode(MonitoringMode mode, span<const std::shared_ptr<MonitoredItem>> items) {
    Client *client = checkedClient();
    // Declared before the guard and so destroyed after it. Notices collected while the items
    // change mode thus outlive the locked section.
    detail::Notices notices;
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    auto request = detail::checkBatchModeChange(*this, mode, items);
    auto response = zenk::setMonitoringMode(*client, request);
    return detail::applyModeResults(items, *response.raw(), mode, notices);
}

Subscription::RemoveMonitoredItemsResult
Subscription::deleteMonitoredItems(span<const std::shared_ptr<MonitoredItem>> items) {
    Client *client = checkedClient();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // Throws before sending if an item is null, inactive or of another subscription, so such a
    // batch deletes nothing.
    auto request = detail::checkBatchDeletion(*this, items);
    auto response = zenk::deleteMonitoredItems(*client, request);
    return detail::deletionResults(*response.raw());
}

AsyncResult<Subscription::SetMonitoringModeResult>
Subscription::setMonitoringModeAsync(MonitoringMode mode, span<const std::shared_ptr<MonitoredItem>> items) {
    using R = Result<SetMonitoringModeResult>;
    Client *client = checkedClient();
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    auto request = detail::checkBatchModeChange(*this, mode, items);
    // The copy keeps the items alive until the completion has applied the mode.
    std::vector<std::shared_ptr<MonitoredItem>> batch(items.begin(), items.end());
    return detail::launchClientRequest<SetMonitoringModeResult, Error>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *rid) {
            return UA_Client_MonitoredItems_setMonitoringMode_async(client->handle(), *request.raw(), cb, ctx, rid);
        },
        [batch = std::move(batch), mode](void *response) -> R {
            auto *r = static_cast<UA_SetMonitoringModeResponse *>(response);
            if (!r) return R(Error(StatusCode(detail::badUnexpectedError)));
            if (!StatusCode(r->responseHeader.serviceResult).isGood())
                return R(Error(StatusCode(r->responseHeader.serviceResult)));
            // The same order as in the blocking version: notices first, lock second, so the lock
            // is released before the notices go.
            detail::Notices notices;
            detail::OptionalClientLock lock(batch.empty() ? nullptr
                                                          : batch.front()->subscription()->checkedClientOrNull());
            return R(detail::applyModeResults(batch, *r, mode, notices));
        });
}

AsyncResult<Subscription::RemoveMonitoredItemsResult>
Subscription::deleteMonitoredItemsAsync(span<const std::shared_ptr<MonitoredItem>> items) {
    using R = Result<RemoveMonitoredItemsResult>;
    Client *client = checkedClient();
    client->checkAcceptsAsync();
    detail::ClientLockGuard guard(client);
    verifyClient(client);
    // The request has its own array of ids and the completion reads the response alone, so no copy
    // of the batch is needed and the pending call does not keep the items alive.
    auto request = detail::checkBatchDeletion(*this, items);
    return detail::launchClientRequest<RemoveMonitoredItemsResult, Error>(
        *client,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *rid) {
            return UA_Client_MonitoredItems_delete_async(client->handle(), *request.raw(), cb, ctx, rid);
        },
        [](void *response) -> R {
            auto *r = static_cast<UA_DeleteMonitoredItemsResponse *>(response);
            if (!r) return R(Error(StatusCode(detail::badUnexpectedError)));
            if (!StatusCode(r->responseHeader.serviceResult).isGood())
                return R(Error(StatusCode(r->responseHeader.serviceResult)));
            return R(detail::deletionResults(*r));
        });
}

// ---- Creation and the client's registry ----

std::shared_ptr<Subscription> Client::createSubscription(const SubscriptionParameters &parameters,
                                                         bool publishingEnabled,
                                                         SubscriptionStatusCallback statusCallback) {
    detail::Notices notices;
    detail::ClientLockGuard guard(this);
    auto request = detail::makeCreateSubscriptionRequest(parameters, publishingEnabled);
    auto subscription = std::make_shared<Subscription>(this);
    subscription->setRequested(parameters);
    // The setter without a lock is enough: the guard is held and nobody else knows the object yet.
    // It must come before the request, so that a failed creation can already be reported.
    subscription->setStatusCallbackUnlocked(std::move(statusCallback));
    // Holds a strong reference and becomes the stack's context pointer. The subscription therefore
    // lives on when the user drops the handle, until the delete callback frees this record.
    auto *shared = new detail::SharedContext<Subscription>{subscription};
    auto raw =
        UA_Client_Subscriptions_create(handle(), *request.raw(), shared, nullptr, detail::subscriptionDeleteTrampoline);
    auto response = CreateSubscriptionResponse::take(raw);
    StatusCode status(response.responseHeader.serviceResult);
    // Without a Good answer the stack does not keep the record, so it is freed here. markDeleted
    // comes first and yields the Deleted notice, which goes out in addition to the exception.
    if (!status.isGood()) {
        notices.add(subscription->markDeleted());
        delete shared;
        throw StatusCodeException(status, "createSubscription failed");
    }
    // shared is not deleted on this path, because the stack keeps the record after a Good answer.
    if (response.subscriptionId == 0)
        throw StatusCodeException(detail::badUnexpectedError, "createSubscription returned invalid id");
    subscription->setId(response.subscriptionId);
    SubscriptionParameters requested = parameters;
    subscription->applyRevisedParameters(requested, response.revisedPublishingInterval, response.revisedLifetimeCount,
                                         response.revisedMaxKeepAliveCount);
    // Comes after setId, since the map is keyed by id, and before the Active notice, so that a
    // status callback can already find the subscription.
    registerSubscription(subscription);
    notices.add(subscription->markActive());
    return subscription;
}

std::shared_ptr<Subscription> Client::createSubscription(double publishingInterval,
                                                         SubscriptionStatusCallback statusCallback) {
    SubscriptionParameters parameters;
    parameters.publishingInterval = publishingInterval;
    // The other parameters keep their defaults, and publishing is enabled from the start.
    return createSubscription(parameters, true, std::move(statusCallback));
}

AsyncResult<std::shared_ptr<Subscription>> Client::createSubscriptionAsync(const SubscriptionParameters &parameters,
                                                                           bool publishingEnabled,
                                                                           SubscriptionStatusCallback statusCallback) {
    // Refuses before anything is allocated, so there is nothing to undo when this throws.
    checkAcceptsAsync();
    detail::Notices notices;
    detail::ClientLockGuard guard(this);
    auto request = detail::makeCreateSubscriptionRequest(parameters, publishingEnabled);
    auto subscription = std::make_shared<Subscription>(this);
    subscription->setRequested(parameters);
    subscription->setStatusCallbackUnlocked(std::move(statusCallback));
    auto *shared = new detail::SharedContext<Subscription>{subscription};
    using R = std::shared_ptr<Subscription>;
    return detail::launchClientRequest<R>(
        *this,
        [&](UA_ClientAsyncServiceCallback cb, void *ctx, UA_UInt32 *id) {
            return UA_Client_Subscriptions_create_async(handle(), *request.raw(), shared, nullptr,
                                                        detail::subscriptionDeleteTrampoline, cb, ctx, id);
        },
        [shared, requested = parameters](void *response) mutable {
            // requested is the lambda's own copy, and the lambda is mutable because the revised
            // values are written into it.
            return detail::completeSubscriptionCreation(shared, requested,
                                                        static_cast<UA_CreateSubscriptionResponse *>(response));
        },
        [&](StatusCode) noexcept {
            // For a launch that fails. The completion may delete shared too, so just one of the
            // two functions may run for a request. The captures are references to locals, which
            // limits this one to the time before the method returns.
            notices.add(subscription->markDeleted());
            delete shared;
        });
}

void Client::registerSubscription(const std::shared_ptr<Subscription> &subscription) {
    if (!impl_) return;
    // Stores a weak reference, so the registry does not keep a subscription alive. The callers in
    // this code hold the client lock, which subscriptionId() takes once more.
    impl_->subscriptions[subscription->subscriptionId()] = subscription;
}

std::shared_ptr<Subscription> Client::findSubscription(UInt32 subscriptionId) {
    if (!impl_) return nullptr;
    detail::ClientLockGuard guard(this);
    auto it = impl_->subscriptions.find(subscriptionId);
    if (it == impl_->subscriptions.end()) return nullptr;
    auto live = it->second.lock();
    // An expired entry is removed as soon as a lookup finds it, and the caller gets null as for an
    // unknown id.
    if (!live) impl_->subscriptions.erase(it);
    return live;
}

std::vector<std::shared_ptr<Subscription>> Client::subscriptions() {
    std::vector<std::shared_ptr<Subscription>> out;
    if (!impl_) return out;
    detail::ClientLockGuard guard(this);
    out.reserve(impl_->subscriptions.size());
    // Same walk as in Subscription::monitoredItems: live entries are returned as strong
    // references, expired ones are erased on the way.
    for (auto it = impl_->subscriptions.begin(); it != impl_->subscriptions.end();) {
        if (auto live = it->second.lock()) {
            out.push_back(std::move(live));
            ++it;
        } else {
            it = impl_->subscriptions.erase(it);
        }
    }
    return out;
}

void Client::unregisterSubscription(UInt32 subscriptionId) {
    // Takes no lock itself; markDeleted calls it from sections that hold one while the client is
    // live. An id that is not in the map is ignored.
    if (impl_) impl_->subscriptions.erase(subscriptionId);
}

} // namespace zenk
