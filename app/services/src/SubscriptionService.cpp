// Subscriptions, data-change and event monitored items for the page, and their batched notifications.
#include "zenk/orvel/services/SubscriptionService.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"

#include "zenk/orvel/eventfilter/EventFilterLanguage.hpp"
#include "zenk/orvel/values/EncodedTypedValue.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

namespace zenk::orvel {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t badUnexpectedError = 0x80010000;
constexpr std::uint32_t badInternalError = 0x80020000;
constexpr std::uint32_t badDecodingError = 0x80070000;
constexpr std::uint32_t badServiceUnsupported = 0x800B0000;
constexpr std::uint32_t badNodeIdInvalid = 0x80330000;
constexpr std::uint32_t badNotFound = 0x803E0000;
constexpr std::uint32_t badNotConnected = 0x808A0000;
constexpr std::uint32_t badInvalidArgument = 0x80AB0000;
constexpr std::uint32_t badInvalidState = 0x80AF0000;
constexpr std::uint32_t maxUInt32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::int32_t levelWarning = 400;
constexpr std::int32_t categoryApplication = 5;
constexpr UA_UInt32 attributeEventNotifier = 12;

template <typename T, typename E>
std::uint32_t statusOf(const Result<T, E> &result) {
    if (result.hasValue()) return 0;
    if (result.hasError()) {
        if constexpr (std::is_same_v<E, Error>)
            return result.error().status().code();
        else
            return result.error().statusCode().code();
    }
    return badInvalidState;
}

// Replaces invalid UTF-8 sequences by U+FFFD so that the text parses as JSON.
std::string repairUtf8(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && len > 1) {
            std::uint32_t cp = c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
            const std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= minimum[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A value text as JSON: the codec's text, or its safe form when it holds bytes that are not UTF-8.
Json parseValue(const std::string &text) {
    try {
        return Json::parse(text);
    } catch (const Json::parse_error &) {
        return Json::parse(repairUtf8(text));
    }
}

} // namespace

SubscriptionService::SubscriptionService(const ConnectionAccess &connection, PendingOperations &pendingOperations,
                                         Post postTask, NotificationSink notificationSink,
                                         std::shared_ptr<LogSink> logSink, Callbacks callbacks)
    : connection_(&connection), pendingOperations_(&pendingOperations), postTask_(std::move(postTask)),
      notificationSink_(std::move(notificationSink)),
      logSink_(logSink ? std::move(logSink) : std::make_shared<NullLogSink>()), callbacks_(std::move(callbacks)) {
    for (auto *map : {&eventItems_}) map->max_load_factor(1.0f);
    subscriptions_.max_load_factor(1.0f);
    dataChangeItems_.max_load_factor(1.0f);
}

SubscriptionService::~SubscriptionService() {
    lifetimeAnchor_.reset();
    reset();
}

SubscriptionService::Lease SubscriptionService::connectionLease() const {
    Lease lease;
    lease.service = lifetimeAnchor_;
    if (connection_->attemptToken) lease.attempt = *connection_->attemptToken;
    return lease;
}

void SubscriptionService::postIfAlive(const Lease &lease, std::function<void()> task) {
    postTask_([lease, task = std::move(task)] {
        if (lease.isAlive()) task();
    });
}

void SubscriptionService::reply(std::uint64_t operation, std::uint32_t status, Json result) {
    pendingOperations_->complete(operation, OperationResult{status, std::move(result)});
}

void SubscriptionService::log(std::int32_t level, std::int32_t category, const std::string &text) {
    logSink_->write(level, category, text);
}

void SubscriptionService::reset() {
    eventItems_.clear();
    dataChangeItems_.clear();
    subscriptions_.clear();
    creatingSubscriptions_.clear();
    creatingItems_.clear();
    deletingSubscriptions_.clear();
    pendingEvents_.clear();
    pendingEventBytes_ = 0;
    droppedEvents_ = 0;
    eventFlushScheduled_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Slots keep their generations: a key handed out before cannot match a later item.
    freeSlots_.clear();
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        slots_[i].inUse = false;
        slots_[i].pending = 0;
        freeSlots_.push_back(i);
    }
    slotOfItem_.clear();
    pendingText_.clear();
    pendingValues_.clear();
    deadBytes_ = 0;
    flushScheduled_ = false;
}

void SubscriptionService::connectionEnded(std::uint32_t status) {
    NotificationBatch batch;
    for (const auto &[handle, entry] : subscriptions_) batch.emplace_back(ResourceLost{handle, status});
    for (const auto &[handle, entry] : dataChangeItems_) batch.emplace_back(ResourceLost{handle, status});
    for (const auto &[handle, entry] : eventItems_) batch.emplace_back(ResourceLost{handle, status});
    reset();
    if (!batch.empty() && notificationSink_) notificationSink_(std::move(batch));
}

// ---- Dispatch ----

void SubscriptionService::dispatch(std::uint64_t op, const OperationRequest &request) {
    const std::size_t kind = request.index();
    switch (kind) {
    case 20: normalizeEventOperand(op, request.get<20>()); return;
    case 21: normalizeEventWhere(op, request.get<21>()); return;
    case 26:
    case 27: {
        const bool create = kind == 26;
        std::uint64_t handle = 0, lifetime = 0, keepAlive = 0, perPublish = 0, priority = 0;
        double interval = 0;
        bool enabled = false;
        bool ok;
        if (create) {
            const auto &r = request.get<26>();
            ok = r.subscription && r.requestedPublishingInterval && r.requestedLifetimeCount &&
                 r.requestedMaxKeepAliveCount && r.maxNotificationsPerPublish && r.publishingEnabled && r.priority;
            if (ok) {
                handle = *r.subscription, interval = *r.requestedPublishingInterval,
                lifetime = *r.requestedLifetimeCount;
                keepAlive = *r.requestedMaxKeepAliveCount, perPublish = *r.maxNotificationsPerPublish;
                enabled = *r.publishingEnabled, priority = *r.priority;
            }
        } else {
            const auto &r = request.get<27>();
            ok = r.subscription && r.requestedPublishingInterval && r.requestedLifetimeCount &&
                 r.requestedMaxKeepAliveCount && r.maxNotificationsPerPublish && r.priority;
            if (ok) {
                handle = *r.subscription, interval = *r.requestedPublishingInterval,
                lifetime = *r.requestedLifetimeCount;
                keepAlive = *r.requestedMaxKeepAliveCount, perPublish = *r.maxNotificationsPerPublish;
                priority = *r.priority;
                ok = interval >= 0;
            }
        }
        ok = ok && std::isfinite(interval) && lifetime <= maxUInt32 && keepAlive <= maxUInt32 &&
             perPublish <= maxUInt32 && priority <= 255;
        if (!ok) {
            subscriptionJson(op, badDecodingError, nullptr);
            return;
        }
        SubscriptionParameters parameters;
        parameters.publishingInterval = interval;
        parameters.lifetimeCount = static_cast<UInt32>(lifetime);
        parameters.maxKeepAliveCount = static_cast<UInt32>(keepAlive);
        parameters.maxNotificationsPerPublish = static_cast<UInt32>(perPublish);
        parameters.priority = static_cast<UA_Byte>(priority);
        if (create)
            createSubscription(op, handle, parameters, enabled);
        else
            modifySubscription(op, handle, parameters);
        return;
    }
    case 28: {
        const auto &r = request.get<28>();
        if (!r.publishingEnabled || !r.subscription) return subscriptionJson(op, badDecodingError, nullptr);
        setPublishingMode(op, *r.subscription, *r.publishingEnabled);
        return;
    }
    case 29: {
        const auto &r = request.get<29>();
        if (!r.subscription) return subscriptionJson(op, badDecodingError, nullptr);
        deleteSubscriptions(op, *r.subscription);
        return;
    }
    case 30: createEventMonitoredItem(op, request.get<30>(), false); return;
    case 31: createEventMonitoredItem(op, request.get<31>(), true); return;
    case 32: deleteEventMonitoredItem(op, request.get<32>()); return;
    case 33: setEventMonitoringMode(op, request.get<33>()); return;
    case 34:
    case 35: {
        const bool create = kind == 34;
        DataChangeRequest d;
        const requests::MonitoringParametersInput *parameters = nullptr;
        std::optional<std::uint64_t> subscription, item, timestamps;
        bool ok = true;
        if (create) {
            const auto &r = request.get<34>();
            subscription = r.subscription, item = r.monitoredItem, timestamps = r.timestampsToReturn;
            ok = r.itemToMonitor && r.itemToMonitor->nodeId && r.itemToMonitor->attributeId && r.monitoringMode &&
                 r.requestedParameters && *r.itemToMonitor->attributeId <= maxUInt32 && *r.monitoringMode <= 2;
            if (ok) {
                d.nodeId = *r.itemToMonitor->nodeId;
                d.indexRange = r.itemToMonitor->indexRange.value_or("");
                d.attributeId = static_cast<std::uint32_t>(*r.itemToMonitor->attributeId);
                d.mode = static_cast<std::uint32_t>(*r.monitoringMode);
                parameters = &*r.requestedParameters;
            }
        } else {
            const auto &r = request.get<35>();
            subscription = r.subscription, item = r.monitoredItem, timestamps = r.timestampsToReturn;
            ok = r.requestedParameters.has_value();
            if (ok) parameters = &*r.requestedParameters;
        }
        ok = ok && subscription && item && timestamps && *timestamps <= 3 && parameters->samplingInterval &&
             parameters->queueSize && parameters->discardOldest && std::isfinite(*parameters->samplingInterval) &&
             *parameters->queueSize <= maxUInt32;
        std::uint32_t deadbandType = 0;
        double deadbandValue = 0.0;
        if (ok && parameters->filter) {
            const auto &f = *parameters->filter;
            ok = f.deadbandType && f.deadbandValue && *f.deadbandType <= 2 && std::isfinite(*f.deadbandValue) &&
                 *f.deadbandValue >= 0 && (*f.deadbandType != 2 || *f.deadbandValue <= 100);
            if (ok) deadbandType = static_cast<std::uint32_t>(*f.deadbandType), deadbandValue = *f.deadbandValue;
        }
        if (!ok) {
            monitoredItemJson(op, badDecodingError, nullptr);
            return;
        }
        d.subscription = *subscription;
        d.item = *item;
        d.timestamps = static_cast<std::uint32_t>(*timestamps);
        d.settings.samplingInterval = *parameters->samplingInterval;
        d.settings.filter.trigger = UA_DATACHANGETRIGGER_STATUSVALUE;
        d.settings.filter.deadbandType = deadbandType;
        d.settings.filter.deadbandValue = deadbandValue;
        d.settings.queueSize = static_cast<UInt32>(*parameters->queueSize);
        d.settings.discardOldest = *parameters->discardOldest;
        if (create)
            createMonitoredItems(op, d);
        else
            modifyMonitoredItems(op, d);
        return;
    }
    case 36: {
        const auto &r = request.get<36>();
        if (!r.subscription || !r.monitoringMode || !r.monitoredItem || *r.monitoringMode > 2)
            return monitoredItemJson(op, badDecodingError, nullptr);
        setMonitoringMode(op, *r.subscription, *r.monitoredItem, static_cast<std::uint32_t>(*r.monitoringMode));
        return;
    }
    case 37: {
        const auto &r = request.get<37>();
        if (!r.subscription || !r.monitoredItem) return monitoredItemJson(op, badDecodingError, nullptr);
        deleteMonitoredItems(op, *r.subscription, *r.monitoredItem);
        return;
    }
    default: reply(op, badServiceUnsupported, Json::object()); return;
    }
}

// ---- Subscriptions ----

void SubscriptionService::subscriptionJson(std::uint64_t op, std::uint32_t status, const SubscriptionEntry *entry) {
    if (status != 0) return reply(op, status, Json::object());
    if (!entry || !entry->subscription) return reply(op, 0, Json(0));
    const SubscriptionParameters p = entry->subscription->parameters();
    Json result = Json::object();
    result["subscriptionId"] = entry->subscription->subscriptionId();
    result["publishingEnabled"] = entry->publishingEnabled;
    result["publishingInterval"] = p.publishingInterval;
    result["lifetimeCount"] = p.lifetimeCount;
    result["maxKeepAliveCount"] = p.maxKeepAliveCount;
    result["maxNotificationsPerPublish"] = p.maxNotificationsPerPublish;
    result["priority"] = p.priority;
    reply(op, 0, std::move(result));
}

void SubscriptionService::createSubscription(std::uint64_t op, std::uint64_t handle,
                                             const SubscriptionParameters &parameters, bool publishingEnabled) {
    if (!connected()) return subscriptionJson(op, badNotConnected, nullptr);
    if (handle == 0 || subscriptions_.count(handle) || creatingSubscriptions_.count(handle))
        return subscriptionJson(op, badInvalidArgument, nullptr);
    const Lease lease = connectionLease();
    try {
        auto status = [this, lease, handle](std::shared_ptr<Subscription>, HandleState state) {
            onSubscriptionStatus(lease, handle, state);
        };
        auto result = client().createSubscriptionAsync(parameters, publishingEnabled, std::move(status));
        creatingSubscriptions_.insert(handle);
        result.then([this, lease, op, handle, publishingEnabled](Result<std::shared_ptr<Subscription>> r) {
            if (!lease.isAlive()) return;
            const std::uint32_t status = statusOf(r);
            std::shared_ptr<Subscription> subscription = r.hasValue() ? std::move(r).value() : nullptr;
            // Before any item exists: the items' values come in one call per notification. Without it they come
            // through each item's own callback.
            if (subscription) {
                try {
                    subscription->setDataChangeBatchCallback(
                        [this, lease](span<const DataChangeNotice> notices) { onDataChangeBatch(lease, notices); });
                } catch (...) {}
            }
            postIfAlive(lease, [this, op, handle, publishingEnabled, status, subscription]() mutable {
                creatingSubscriptions_.erase(handle);
                if (status != 0) return subscriptionJson(op, status, nullptr);
                auto [it, inserted] =
                    subscriptions_.try_emplace(handle, SubscriptionEntry{subscription, publishingEnabled});
                if (!inserted && subscription) {
                    // The handle was taken meanwhile: the new server subscription must not outlive its answer.
                    try {
                        deletingSubscriptions_.insert(handle);
                        subscription->deleteSubscriptionsAsync().then([](Result<void>) {});
                    } catch (...) {}
                    return subscriptionJson(op, badInvalidArgument, nullptr);
                }
                subscriptionJson(op, 0, &it->second);
            });
        });
    } catch (const StatusCodeException &e) {
        creatingSubscriptions_.erase(handle);
        subscriptionJson(op, e.statusCode().code(), nullptr);
    } catch (...) {
        creatingSubscriptions_.erase(handle);
        subscriptionJson(op, badUnexpectedError, nullptr);
    }
}

void SubscriptionService::onSubscriptionStatus(const Lease &lease, std::uint64_t handle, HandleState state) {
    if (!lease.isAlive() || state != HandleState::Deleted) return;
    if (callbacks_.resourceLost) callbacks_.resourceLost(handle);
    if (deletingSubscriptions_.erase(handle)) return; // the page's own delete
    // Lost on the server while connected: the page must learn that the handle is gone.
    postIfAlive(lease, [this, handle] {
        if (subscriptions_.count(handle) && notificationSink_)
            notificationSink_(NotificationBatch{SessionNotification{ResourceLost{handle, 0}}});
    });
}

void SubscriptionService::modifySubscription(std::uint64_t op, std::uint64_t handle,
                                             const SubscriptionParameters &parameters) {
    if (!connected()) return subscriptionJson(op, badNotConnected, nullptr);
    auto found = subscriptions_.find(handle);
    if (found == subscriptions_.end()) return subscriptionJson(op, badNotFound, nullptr);
    const Lease lease = connectionLease();
    std::shared_ptr<Subscription> subscription = found->second.subscription;
    try {
        subscription->modifySubscriptionAsync(parameters).then([this, lease, op, handle](Result<void> r) {
            if (!lease.isAlive()) return;
            const std::uint32_t status = statusOf(r);
            postIfAlive(lease, [this, op, handle, status] {
                auto it = subscriptions_.find(handle);
                subscriptionJson(op, status, it == subscriptions_.end() ? nullptr : &it->second);
            });
        });
    } catch (const StatusCodeException &e) {
        subscriptionJson(op, e.statusCode().code(), nullptr);
    } catch (...) {
        subscriptionJson(op, badUnexpectedError, nullptr);
    }
}

void SubscriptionService::setPublishingMode(std::uint64_t op, std::uint64_t handle, bool publishingEnabled) {
    if (!connected()) return subscriptionJson(op, badNotConnected, nullptr);
    auto found = subscriptions_.find(handle);
    if (found == subscriptions_.end()) return subscriptionJson(op, badNotFound, nullptr);
    const Lease lease = connectionLease();
    try {
        SetPublishingModeRequest request;
        request.publishingEnabled = publishingEnabled;
        UA_UInt32 id = found->second.subscription->subscriptionId();
        if (UA_Array_appendCopy(reinterpret_cast<void **>(&request.subscriptionIds), &request.subscriptionIdsSize, &id,
                                &UA_TYPES[UA_TYPES_UINT32]) != UA_STATUSCODE_GOOD)
            throw std::bad_alloc();
        client().setPublishingModeAsync(request).then(
            [this, lease, op, handle, publishingEnabled](Result<SetPublishingModeResponse> r) {
                if (!lease.isAlive()) return;
                std::uint32_t status = statusOf(r);
                if (r.hasValue()) {
                    const SetPublishingModeResponse &response = r.value();
                    status = response.responseHeader.serviceResult.code();
                    if (status == 0)
                        status = response.results.size() == 1 ? response.results[0].code() : badUnexpectedError;
                }
                postIfAlive(lease, [this, op, handle, publishingEnabled, status] {
                    auto it = subscriptions_.find(handle);
                    if (status == 0 && it != subscriptions_.end()) it->second.publishingEnabled = publishingEnabled;
                    subscriptionJson(op, status, it == subscriptions_.end() ? nullptr : &it->second);
                });
            });
    } catch (const StatusCodeException &e) {
        subscriptionJson(op, e.statusCode().code(), nullptr);
    } catch (...) {
        subscriptionJson(op, badUnexpectedError, nullptr);
    }
}

void SubscriptionService::deleteSubscriptions(std::uint64_t op, std::uint64_t handle) {
    if (!connected()) return subscriptionJson(op, badNotConnected, nullptr);
    auto found = subscriptions_.find(handle);
    if (found == subscriptions_.end()) return subscriptionJson(op, badNotFound, nullptr);
    const Lease lease = connectionLease();
    std::shared_ptr<Subscription> subscription = found->second.subscription;
    try {
        deletingSubscriptions_.insert(handle);
        subscription->deleteSubscriptionsAsync().then([this, lease, op, handle](Result<void> r) {
            if (!lease.isAlive()) return;
            const std::uint32_t status = statusOf(r);
            postIfAlive(lease, [this, op, handle, status] {
                if (status == 0) {
                    std::erase_if(eventItems_, [handle](const auto &e) { return e.second.subscription == handle; });
                    std::erase_if(dataChangeItems_, [this, handle](const auto &e) {
                        if (e.second.subscription != handle) return false;
                        freeSlot(e.second.key);
                        return true;
                    });
                    subscriptions_.erase(handle);
                }
                // A later end report finds no entry and tells the page nothing.
                deletingSubscriptions_.erase(handle);
                subscriptionJson(op, status, nullptr);
            });
        });
    } catch (const StatusCodeException &e) {
        deletingSubscriptions_.erase(handle);
        subscriptionJson(op, e.statusCode().code(), nullptr);
    } catch (...) {
        deletingSubscriptions_.erase(handle);
        subscriptionJson(op, badUnexpectedError, nullptr);
    }
}

// ---- Data-change items ----

void SubscriptionService::monitoredItemJson(std::uint64_t op, std::uint32_t status,
                                            const DataChangeMonitoredItem *item) {
    if (status != 0) return reply(op, status, Json::object());
    if (!item) return reply(op, 0, Json(0));
    const DataChangeSettings settings = item->settings();
    Json result = Json::object();
    result["monitoredItemId"] = item->monitoredItemId();
    result["samplingInterval"] = settings.samplingInterval;
    result["queueSize"] = settings.queueSize;
    result["discardOldest"] = settings.discardOldest;
    result["deadbandType"] = settings.filter.deadbandType;
    result["deadbandValue"] = settings.filter.deadbandValue;
    result["timestampsToReturn"] = static_cast<std::uint32_t>(item->timestampsToReturn());
    result["monitoringMode"] = static_cast<std::uint32_t>(item->monitoringMode());
    reply(op, 0, std::move(result));
}

void SubscriptionService::createMonitoredItems(std::uint64_t op, const DataChangeRequest &request) {
    if (!connected()) return monitoredItemJson(op, badNotConnected, nullptr);
    auto subscription = subscriptions_.find(request.subscription);
    if (subscription == subscriptions_.end() || request.item == 0)
        return monitoredItemJson(op, badInvalidArgument, nullptr);
    // A handle in use, or whose create is still in flight, is refused: two creates of one handle would leave
    // a server item that no entry holds.
    if (dataChangeItems_.count(request.item) || creatingItems_.count(request.item))
        return monitoredItemJson(op, badInvalidArgument, nullptr);
    ReadValueId id;
    try {
        NodeId node(request.nodeId);
        UA_NodeId_copy(&node, &id.nodeId);
    } catch (...) {
        return monitoredItemJson(op, badNodeIdInvalid, nullptr);
    }
    id.attributeId = request.attributeId;
    id.indexRange = UA_STRING_ALLOC(request.indexRange.c_str());
    if (request.indexRange.empty()) UA_String_clear(&id.indexRange);
    const Lease lease = connectionLease();
    const std::uint64_t item = request.item;
    const std::uint64_t subscriptionHandle = request.subscription;
    const bool monitoring = callbacks_.isMonitoringItem && callbacks_.isMonitoringItem(item);
    std::uint64_t key = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        key = allocateSlot(item, monitoring);
    }
    auto callback = [this, lease, key](std::shared_ptr<DataChangeMonitoredItem>, const DataValue &value) {
        onDataChangeNotification(lease, key, value);
    };
    try {
        auto result = client().monitorDataChangeAsync(
            id, request.settings, static_cast<TimestampsToReturn>(request.timestamps), std::move(callback),
            subscription->second.subscription, static_cast<MonitoringMode>(request.mode), {}, key);
        creatingItems_.insert(item);
        result.then(
            [this, lease, op, item, key, subscriptionHandle](Result<std::shared_ptr<DataChangeMonitoredItem>> r) {
                if (!lease.isAlive()) return;
                const std::uint32_t status = statusOf(r);
                std::shared_ptr<DataChangeMonitoredItem> created = r.hasValue() ? std::move(r).value() : nullptr;
                postIfAlive(lease, [this, op, item, key, subscriptionHandle, status, created] {
                    creatingItems_.erase(item);
                    if (status != 0 || !created) {
                        freeSlot(key);
                        return monitoredItemJson(op, status, nullptr);
                    }
                    auto [it, inserted] =
                        dataChangeItems_.try_emplace(item, DataChangeItemEntry{created, subscriptionHandle, key});
                    if (!inserted) {
                        freeSlot(key);
                        // Taken meanwhile: delete the new server item instead of orphaning it.
                        try {
                            created->deleteMonitoredItemsAsync().then([](Result<void>) {});
                        } catch (...) {}
                        return monitoredItemJson(op, badInvalidArgument, nullptr);
                    }
                    monitoredItemJson(op, 0, it->second.item.get());
                });
            });
    } catch (const StatusCodeException &e) {
        creatingItems_.erase(item);
        freeSlot(key);
        monitoredItemJson(op, e.statusCode().code(), nullptr);
    } catch (...) {
        creatingItems_.erase(item);
        freeSlot(key);
        monitoredItemJson(op, badUnexpectedError, nullptr);
    }
}

void SubscriptionService::modifyMonitoredItems(std::uint64_t op, const DataChangeRequest &request) {
    auto found = dataChangeItems_.find(request.item);
    if (!connected()) return monitoredItemJson(op, badNotConnected, nullptr);
    if (found == dataChangeItems_.end() || found->second.subscription != request.subscription)
        return monitoredItemJson(op, badNotFound, nullptr);
    const Lease lease = connectionLease();
    const std::uint64_t item = request.item;
    std::shared_ptr<DataChangeMonitoredItem> target = found->second.item;
    try {
        target->modifyMonitoredItemsAsync(request.settings, static_cast<TimestampsToReturn>(request.timestamps))
            .then([this, lease, op, item](Result<void> r) {
                if (!lease.isAlive()) return;
                const std::uint32_t status = statusOf(r);
                postIfAlive(lease, [this, op, item, status] {
                    auto it = dataChangeItems_.find(item);
                    monitoredItemJson(op, status, it == dataChangeItems_.end() ? nullptr : it->second.item.get());
                });
            });
    } catch (const StatusCodeException &e) {
        monitoredItemJson(op, e.statusCode().code(), nullptr);
    } catch (...) {
        monitoredItemJson(op, badUnexpectedError, nullptr);
    }
}

void SubscriptionService::setMonitoringMode(std::uint64_t op, std::uint64_t subscription, std::uint64_t item,
                                            std::uint32_t mode) {
    auto found = dataChangeItems_.find(item);
    if (!connected()) return monitoredItemJson(op, badNotConnected, nullptr);
    if (found == dataChangeItems_.end() || found->second.subscription != subscription)
        return monitoredItemJson(op, badNotFound, nullptr);
    const Lease lease = connectionLease();
    std::shared_ptr<DataChangeMonitoredItem> target = found->second.item;
    try {
        target->setMonitoringModeAsync(static_cast<MonitoringMode>(mode)).then([this, lease, op, item](Result<void> r) {
            if (!lease.isAlive()) return;
            const std::uint32_t status = statusOf(r);
            postIfAlive(lease, [this, op, item, status] {
                auto it = dataChangeItems_.find(item);
                monitoredItemJson(op, status, it == dataChangeItems_.end() ? nullptr : it->second.item.get());
            });
        });
    } catch (const StatusCodeException &e) {
        monitoredItemJson(op, e.statusCode().code(), nullptr);
    } catch (...) {
        monitoredItemJson(op, badUnexpectedError, nullptr);
    }
}

void SubscriptionService::deleteMonitoredItems(std::uint64_t op, std::uint64_t subscription, std::uint64_t item) {
    auto found = dataChangeItems_.find(item);
    if (!connected()) return monitoredItemJson(op, badNotConnected, nullptr);
    if (found == dataChangeItems_.end() || found->second.subscription != subscription)
        return monitoredItemJson(op, badNotFound, nullptr);
    const Lease lease = connectionLease();
    std::shared_ptr<DataChangeMonitoredItem> target = found->second.item;
    try {
        target->deleteMonitoredItemsAsync().then([this, lease, op, item](Result<void> r) {
            if (!lease.isAlive()) return;
            const std::uint32_t status = statusOf(r);
            postIfAlive(lease, [this, op, item, status] {
                if (auto it = dataChangeItems_.find(item); status == 0 && it != dataChangeItems_.end()) {
                    freeSlot(it->second.key);
                    dataChangeItems_.erase(it);
                }
                monitoredItemJson(op, status, nullptr);
            });
        });
    } catch (const StatusCodeException &e) {
        monitoredItemJson(op, e.statusCode().code(), nullptr);
    } catch (...) {
        monitoredItemJson(op, badUnexpectedError, nullptr);
    }
}

// ---- Data-change batching ----

std::uint64_t SubscriptionService::allocateSlot(std::uint64_t item, bool monitoring) {
    std::uint32_t index = 0;
    if (!freeSlots_.empty()) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    ItemSlot &slot = slots_[index];
    slot.item = item;
    slot.generation += 1;
    slot.pending = 0;
    slot.inUse = true;
    slot.monitoring = monitoring;
    slotOfItem_[item] = index;
    return static_cast<std::uint64_t>(slot.generation) << 32 | (index + 1);
}

SubscriptionService::ItemSlot *SubscriptionService::slotOf(std::uint64_t key) {
    const std::uint64_t index = (key & maxUInt32) - 1;
    if (index >= slots_.size()) return nullptr;
    ItemSlot &slot = slots_[index];
    return slot.inUse && slot.generation == key >> 32 ? &slot : nullptr;
}

void SubscriptionService::freeSlot(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    ItemSlot *slot = slotOf(key);
    if (!slot) return;
    const auto index = static_cast<std::uint32_t>(slot - slots_.data());
    // A held value stays and goes out with the next flush.
    slot->inUse = false;
    slot->pending = 0;
    if (auto it = slotOfItem_.find(slot->item); it != slotOfItem_.end() && it->second == index) slotOfItem_.erase(it);
    freeSlots_.push_back(index);
}

namespace {

constexpr std::size_t compactAfterDeadBytes = 1 << 20;

} // namespace

void SubscriptionService::compactPending(std::string &text, std::vector<PendingValue> &values, std::size_t liveBytes) {
    std::string out;
    out.reserve(liveBytes);
    for (PendingValue &v : values) {
        const std::size_t itemStart = v.offset + (text[v.offset] == ',' ? 1 : 0);
        const std::size_t itemEnd = v.offset + v.size;
        const std::size_t offset = out.size();
        if (!out.empty()) out += ',';
        const std::size_t newItemStart = out.size();
        out.append(text, itemStart, itemEnd - itemStart);
        v.valueOffset = v.valueOffset - itemStart + newItemStart;
        v.offset = offset;
        v.size = out.size() - offset;
    }
    text.swap(out);
}

namespace {

// A sample of an MCP-monitored item: this head, the value text, '}'.
constexpr std::string_view monitoringSampleHead = "{\"type\":\"attribute\",\"dataValue\":";

// The safe form of a value text that is not valid UTF-8.
void appendSafeForm(const std::string &text, std::string &out) {
    out += parseValue(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The page text of a value; its safe form when the codec's text is not valid UTF-8. False: nothing written.
bool renderValue(const UA_DataValue &value, std::string &out) {
    const std::size_t start = out.size();
    try {
        if (appendDataValueJson(value, out)) return true;
        const std::string text(out, start);
        out.resize(start);
        appendSafeForm(text, out);
        return true;
    } catch (...) {
        out.resize(start);
        return false;
    }
}

bool renderText(const std::string &text, std::string &out) {
    const std::size_t start = out.size();
    try {
        if (json::isValidUtf8(text.data(), text.size()))
            out += text;
        else
            appendSafeForm(text, out);
        return true;
    } catch (...) {
        out.resize(start);
        return false;
    }
}

} // namespace

template <typename Render>
bool SubscriptionService::holdValue(std::uint32_t slotIndex, std::uint64_t item, Render &&render) {
    const std::size_t start = pendingText_.size();
    if (start != 0) pendingText_ += ',';
    appendDataChangeHead(pendingText_, item);
    const std::size_t valueStart = pendingText_.size();
    if (!render(pendingText_)) {
        pendingText_.resize(start);
        return false;
    }
    PendingValue value{item, slotIndex, start, 0, valueStart, pendingText_.size() - valueStart};
    pendingText_ += '}';
    value.size = pendingText_.size() - start;
    ItemSlot &slot = slots_[slotIndex];
    if (slot.pending != 0) {
        // The latest value wins; the item keeps its place in the order.
        PendingValue &old = pendingValues_[slot.pending - 1];
        deadBytes_ += old.size;
        old = value;
        if (deadBytes_ > compactAfterDeadBytes && deadBytes_ * 2 > pendingText_.size()) {
            compactPending(pendingText_, pendingValues_, pendingText_.size() - deadBytes_);
            deadBytes_ = 0;
        }
    } else {
        pendingValues_.push_back(value);
        slot.pending = static_cast<std::uint32_t>(pendingValues_.size());
    }
    return true;
}

void SubscriptionService::postFlush() {
    try {
        postIfAlive(connectionLease(), [this] { flushNotifications(); });
    } catch (...) {
        // No flush is coming: clear the flag so that the next value posts one.
        std::lock_guard<std::mutex> lock(mutex_);
        flushScheduled_ = false;
        throw;
    }
}

void SubscriptionService::onDataChangeBatch(const Lease &lease, span<const DataChangeNotice> notices) {
    if (!lease.isAlive()) return;
    std::vector<std::pair<std::uint64_t, std::string>> samples;
    std::size_t failed = 0;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const DataChangeNotice &notice : notices) {
            ItemSlot *slot = slotOf(notice.key);
            if (!slot || !notice.value) continue;
            if (slot->monitoring) {
                std::string sample(monitoringSampleHead);
                if (!renderValue(*notice.value, sample)) {
                    ++failed;
                    continue;
                }
                sample += '}';
                samples.emplace_back(slot->item, std::move(sample));
                continue;
            }
            const auto index = static_cast<std::uint32_t>(slot - slots_.data());
            if (!holdValue(index, slot->item, [&](std::string &out) { return renderValue(*notice.value, out); }))
                ++failed;
        }
        if (!pendingValues_.empty() && !flushScheduled_) post = flushScheduled_ = true;
    }
    for (const auto &[item, sample] : samples)
        if (callbacks_.monitoringSample) callbacks_.monitoringSample(item, sample);
    for (std::size_t i = 0; i < failed; ++i)
        log(levelWarning, categoryApplication, "Could not encode a data-change notification");
    if (!post) return;
    try {
        postFlush();
    } catch (...) {
        log(levelWarning, categoryApplication, "Could not schedule data-change notifications");
    }
}

void SubscriptionService::onDataChangeNotification(const Lease &lease, std::uint64_t key, const DataValue &value) {
    const DataChangeNotice notice{key, const_cast<UA_DataValue *>(value.raw())};
    onDataChangeBatch(lease, span<const DataChangeNotice>(&notice, 1));
}

void SubscriptionService::onDataChange(std::uint64_t item, std::string valueJson) {
    if (callbacks_.isMonitoringItem && callbacks_.isMonitoringItem(item)) {
        if (callbacks_.monitoringSample)
            callbacks_.monitoringSample(item, std::string(monitoringSampleHead) + valueJson + "}");
        return;
    }
    bool post = false, held = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = slotOfItem_.find(item);
        const std::uint32_t index = found != slotOfItem_.end()
                                        ? found->second
                                        : static_cast<std::uint32_t>((allocateSlot(item, false) & maxUInt32) - 1);
        held = holdValue(index, item, [&](std::string &out) { return renderText(valueJson, out); });
        if (!pendingValues_.empty() && !flushScheduled_) post = flushScheduled_ = true;
    }
    if (!held) log(levelWarning, categoryApplication, "Could not encode a data-change notification");
    if (post) postFlush();
}

void SubscriptionService::flushNotifications() {
    // Storage no run holds any longer, or new storage (kept for reuse while few are in flight).
    std::shared_ptr<DataChangeRun::Data> data;
    for (const auto &stored : runStorage_)
        if (stored.use_count() == 1) {
            // Pairs with the release of the last other owner, which may have read it on another thread.
            std::atomic_thread_fence(std::memory_order_acquire);
            data = stored;
            break;
        }
    if (!data) {
        constexpr std::size_t maxRunStorage = 4;
        data = std::make_shared<DataChangeRun::Data>();
        if (runStorage_.size() < maxRunStorage) runStorage_.push_back(data);
    }
    data->text.clear();
    data->entries.clear();
    flushValues_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flushScheduled_ = false;
        if (pendingValues_.empty()) return;
        if (deadBytes_ != 0) compactPending(pendingText_, pendingValues_, pendingText_.size() - deadBytes_);
        deadBytes_ = 0;
        for (const PendingValue &v : pendingValues_)
            if (v.slot < slots_.size()) slots_[v.slot].pending = 0;
        // The emptied storage (its capacity kept) holds the next flush's values.
        data->text.swap(pendingText_);
        flushValues_.swap(pendingValues_);
        pendingText_.reserve(data->text.size() + data->text.size() / 8);
        pendingValues_.reserve(flushValues_.size());
    }
    data->entries.reserve(flushValues_.size());
    for (const PendingValue &v : flushValues_) data->entries.push_back({v.item, v.valueOffset, v.valueSize});
    if (!notificationSink_) return;
    NotificationBatch batch;
    batch.emplace_back(DataChangeRun{std::move(data)});
    notificationSink_(std::move(batch));
}

// ---- Event items ----

void SubscriptionService::eventMonitoredItemJson(std::uint64_t op, std::uint32_t status, std::uint64_t item,
                                                 const std::string &filterResult) {
    Json result = Json::object();
    try {
        result["filterResult"] = Json::parse(filterResult.empty() ? "{}" : filterResult);
    } catch (...) {
        result["filterResult"] = Json::object();
    }
    if (status == 0) {
        auto it = eventItems_.find(item);
        if (it != eventItems_.end()) {
            result["monitoredItemId"] = it->second.item->monitoredItemId();
            result["queueSize"] = it->second.item->filter().queueSize;
        }
    }
    reply(op, status, std::move(result));
}

void SubscriptionService::createEventMonitoredItem(std::uint64_t op, const requests::CreateEventMonitoredItem &r,
                                                   bool modify) {
    auto refuse = [this, op](std::uint32_t status) { eventMonitoredItemJson(op, status, 0, "{}"); };
    if (!connected()) return refuse(badNotConnected);
    const std::uint64_t mode = r.monitoringMode.value_or(2);
    if (mode > 2) return refuse(badInvalidArgument);
    if (!r.monitoredItem || *r.monitoredItem == 0 || !r.subscription || !r.nodeId || !r.filterJson ||
        r.filterJson->size() > eventfilter::maxTextBytes || !r.queueSize || *r.queueSize < 1 ||
        *r.queueSize > maxQueueSize || !r.discardOldest)
        return refuse(badInvalidArgument);
    const std::uint64_t item = *r.monitoredItem;
    const std::uint64_t subscriptionHandle = *r.subscription;
    auto subscription = subscriptions_.find(subscriptionHandle);
    if (subscription == subscriptions_.end()) return refuse(badNotFound);
    auto existing = eventItems_.find(item);
    if (modify) {
        if (existing == eventItems_.end() || existing->second.subscription != subscriptionHandle)
            return refuse(badNotFound);
    } else if (existing != eventItems_.end() || dataChangeItems_.count(item) || creatingItems_.count(item)) {
        return refuse(badNotFound);
    }
    const Lease lease = connectionLease();
    try {
        const UA_DataTypeArray *types = client().config().customDataTypes();
        zenk::EventFilter filter = eventfilter::decodeEventFilterJson(*r.filterJson, types);
        if (!r.eventType) {
            if (r.fieldPaths || r.minimumSeverity || r.whereClause || r.whereFilterJson)
                return refuse(badInvalidArgument);
        } else {
            if (r.eventType->empty() || !r.minimumSeverity || *r.minimumSeverity > eventfilter::maxSeverity ||
                !r.whereClause || !r.fieldPaths || r.fieldPaths->size() > eventfilter::maxListEntries)
                return refuse(badInvalidArgument);
            std::vector<std::string> paths;
            for (const auto &path : *r.fieldPaths) {
                if (!path) return refuse(badInvalidArgument);
                paths.push_back(*path);
            }
            std::optional<eventfilter::ContentFilter> whereFilter;
            if (r.whereFilterJson) {
                if (!r.whereClause->empty() || r.whereFilterJson->size() > eventfilter::maxTextBytes)
                    return refuse(badInvalidArgument);
                whereFilter = eventfilter::decodeFilterJson(*r.whereFilterJson, types);
            }
            NodeId eventType(*r.eventType);
            filter = eventfilter::buildEventFilter(std::move(filter), paths, eventType,
                                                   static_cast<UA_UInt16>(*r.minimumSeverity), *r.whereClause,
                                                   whereFilter ? &*whereFilter : nullptr);
        }
        eventfilter::validateEventFilter(filter);
        filter.queueSize = static_cast<UInt32>(*r.queueSize);
        filter.discardOldest = *r.discardOldest;

        if (modify) {
            std::shared_ptr<EventMonitoredItem> target = existing->second.item;
            target->modifyMonitoredItemsAsync(filter).then([this, lease, op, item](
                                                               Result<EventFilterResult, EventFilterException> result) {
                if (!lease.isAlive()) return;
                const std::uint32_t status = statusOf(result);
                std::string text = "{}";
                try {
                    if (result.hasValue())
                        text = eventfilter::encodeEventFilterResultJson(result.value());
                    else if (result.hasError())
                        text = eventfilter::encodeEventFilterResultJson(result.error().filterResult);
                } catch (...) {
                    text = "{}";
                }
                postIfAlive(lease, [this, op, item, status, text] { eventMonitoredItemJson(op, status, item, text); });
            });
            return;
        }
        ReadValueId id;
        NodeId node(*r.nodeId);
        UA_NodeId_copy(&node, &id.nodeId);
        id.attributeId = attributeEventNotifier;
        auto onEvent = [this, lease, item](std::shared_ptr<EventMonitoredItem>, const KeyValueMap &fields) {
            onEventNotification(lease, item, fields);
        };
        auto onStatus = [this, lease, item](std::shared_ptr<MonitoredItem>, HandleState state, MonitoringMode) {
            onEventItemStatus(lease, item, state);
        };
        auto result = client().monitorEventsAsync(id, filter, std::move(onEvent), subscription->second.subscription,
                                                  static_cast<MonitoringMode>(mode), std::move(onStatus));
        creatingItems_.insert(item);
        result.then([this, lease, op, item,
                     subscriptionHandle](Result<std::shared_ptr<EventMonitoredItem>, EventFilterException> result) {
            if (!lease.isAlive()) return;
            const std::uint32_t status = statusOf(result);
            std::string text = "{}";
            std::shared_ptr<EventMonitoredItem> created;
            if (result.hasValue()) {
                created = std::move(result).value();
            } else if (result.hasError()) {
                try {
                    text = eventfilter::encodeEventFilterResultJson(result.error().filterResult);
                } catch (...) {}
            }
            postIfAlive(lease, [this, op, item, subscriptionHandle, status, text, created] {
                creatingItems_.erase(item);
                if (created) {
                    auto [it, inserted] = eventItems_.try_emplace(item, EventItemEntry{created, subscriptionHandle});
                    if (!inserted) {
                        try {
                            created->deleteMonitoredItemsAsync().then([](Result<void>) {});
                        } catch (...) {}
                        return eventMonitoredItemJson(op, badNotFound, item, "{}");
                    }
                }
                eventMonitoredItemJson(op, status, item, text);
            });
        });
    } catch (const StatusCodeException &e) {
        creatingItems_.erase(item);
        refuse(e.statusCode().code());
    } catch (...) {
        creatingItems_.erase(item);
        refuse(badDecodingError);
    }
}

void SubscriptionService::deleteEventMonitoredItem(std::uint64_t op, const requests::DeleteEventMonitoredItem &r) {
    auto answer = [this, op](std::uint32_t status) { eventMonitoredItemJson(op, status, 0, "{}"); };
    if (!connected()) return answer(badNotConnected);
    if (!r.monitoredItem || !r.subscription) return answer(badInvalidArgument);
    const std::uint64_t item = *r.monitoredItem;
    auto found = eventItems_.find(item);
    if (found == eventItems_.end() || found->second.subscription != *r.subscription) return answer(badNotFound);
    const Lease lease = connectionLease();
    std::shared_ptr<EventMonitoredItem> target = found->second.item;
    try {
        target->deleteMonitoredItemsAsync().then([this, lease, op, item](Result<void> result) {
            if (!lease.isAlive()) return;
            const std::uint32_t status = statusOf(result);
            postIfAlive(lease, [this, op, item, status] {
                if (status == 0) eventItems_.erase(item);
                eventMonitoredItemJson(op, status, item, "{}");
            });
        });
    } catch (const StatusCodeException &e) {
        answer(e.statusCode().code());
    } catch (...) {
        answer(badInternalError);
    }
}

void SubscriptionService::setEventMonitoringMode(std::uint64_t op, const requests::SetEventMonitoringMode &r) {
    auto answer = [this, op](std::uint32_t status) { eventMonitoredItemJson(op, status, 0, "{}"); };
    if (!r.monitoredItem || !r.subscription || !r.monitoringMode || *r.monitoringMode > 2)
        return answer(badInvalidArgument);
    const std::uint64_t item = *r.monitoredItem;
    auto found = eventItems_.find(item);
    if (!connected() || found == eventItems_.end() || found->second.subscription != *r.subscription)
        return answer(badNotFound);
    const Lease lease = connectionLease();
    std::shared_ptr<EventMonitoredItem> target = found->second.item;
    try {
        target->setMonitoringModeAsync(static_cast<MonitoringMode>(*r.monitoringMode))
            .then([this, lease, op, item](Result<void> result) {
                if (!lease.isAlive()) return;
                const std::uint32_t status = statusOf(result);
                postIfAlive(lease, [this, op, item, status] { eventMonitoredItemJson(op, status, item, "{}"); });
            });
    } catch (...) {
        answer(badUnexpectedError);
    }
}

void SubscriptionService::onEventNotification(const Lease &lease, std::uint64_t item, const KeyValueMap &fields) {
    if (!lease.isAlive()) return;
    const bool mcp = callbacks_.isMonitoringItem && callbacks_.isMonitoringItem(item);
    try {
        EventRecord record;
        record.monitoredItem = item;
        record.valid = true;
        for (std::size_t i = 0; i < fields.mapSize; ++i) {
            const UA_KeyValuePair &pair = fields.map[i];
            Variant value;
            if (UA_Variant_copy(&pair.value, &value) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
            record.fields.push_back(Json::parse(typedValueFromVariant(value, nullptr, nullptr).valueJson));
            record.fieldNames.emplace_back(reinterpret_cast<const char *>(pair.key.name.data), pair.key.name.length);
        }
        if (mcp) {
            Json sample = Json::object();
            sample["type"] = "event";
            sample["fields"] = record.fields;
            sample["fieldNames"] = record.fieldNames;
            if (callbacks_.monitoringSample) callbacks_.monitoringSample(item, sample.dump());
            return;
        }
        queueEvent(lease, std::move(record));
    } catch (...) {
        if (mcp) {
            if (callbacks_.monitoringSample) callbacks_.monitoringSample(item, "{}");
        } else {
            queueEvent(lease, EventRecord{});
        }
    }
}

void SubscriptionService::queueEvent(const Lease &lease, EventRecord record) {
    if (!lease.isAlive()) return;
    if (record.valid) {
        EventsReceived entry{record.monitoredItem, std::move(record.fields), std::move(record.fieldNames), 0};
        const std::uint64_t size = notificationJson(entry).size();
        if (size > maxEventBytes || pendingEvents_.size() >= maxPendingEvents ||
            pendingEventBytes_ + size > maxPendingEventBytes) {
            ++droppedEvents_;
        } else {
            pendingEventBytes_ += size;
            pendingEvents_.emplace_back(std::move(entry));
        }
    } else {
        ++droppedEvents_;
    }
    if (eventFlushScheduled_) return;
    eventFlushScheduled_ = true;
    try {
        postIfAlive(lease, [this] { queueEventBatch(); });
    } catch (...) {
        eventFlushScheduled_ = false; // no flush is coming: the next event posts one
        throw;
    }
}

void SubscriptionService::queueEventBatch() {
    NotificationBatch batch = std::move(pendingEvents_);
    pendingEvents_.clear();
    const std::uint64_t dropped = droppedEvents_;
    pendingEventBytes_ = 0;
    droppedEvents_ = 0;
    eventFlushScheduled_ = false;
    if (dropped != 0) batch.emplace_back(EventsReceived{0, {}, {}, dropped});
    if (notificationSink_) notificationSink_(std::move(batch));
}

void SubscriptionService::onEventItemStatus(const Lease &lease, std::uint64_t item, HandleState state) {
    if (!lease.isAlive() || state != HandleState::Deleted) return;
    postIfAlive(lease, [this, item] {
        eventItems_.erase(item);
        if (notificationSink_) notificationSink_(NotificationBatch{SessionNotification{ResourceLost{item, 0}}});
    });
}

// ---- Event-filter operations ----

void SubscriptionService::normalizeEventOperand(std::uint64_t op, const requests::NormalizeEventOperand &request) {
    eventfilter::LanguageResult result = eventfilter::normalizeEventOperand(request.text, request.operandJson);
    reply(op, result.status, std::move(result.result));
}

void SubscriptionService::normalizeEventWhere(std::uint64_t op, const requests::NormalizeEventWhere &request) {
    const UA_DataTypeArray *types = nullptr;
    if (connection_->client && *connection_->client) types = (*connection_->client)->config().customDataTypes();
    eventfilter::LanguageResult result = eventfilter::normalizeEventWhere(request.query, request.model, types);
    reply(op, result.status, std::move(result.result));
}

} // namespace zenk::orvel
