// The subscription service's lifetime and reset, its dispatch of operations, and the page's subscriptions.
#include "zenk/orvel/services/SubscriptionService.hpp"

#include "SubscriptionSupport.hpp"

#include <cmath>
#include <utility>

namespace zenk::orvel {

using namespace subscription_detail;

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
    refusedSubscriptions_.clear();
    pendingEvents_.clear();
    pendingEventBytes_ = 0;
    droppedEvents_ = 0;
    eventFlushScheduled_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    batcher_.reset();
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

// Any Good-severity status is success: the answer carries it with the subscription's state.
void SubscriptionService::subscriptionJson(std::uint64_t op, std::uint32_t status, const SubscriptionEntry *entry) {
    if (!UA_StatusCode_isGood(status)) return reply(op, status, Json::object());
    if (!entry || !entry->subscription) return reply(op, status, Json(0));
    const SubscriptionParameters p = entry->subscription->parameters();
    Json result = Json::object();
    result["subscriptionId"] = entry->subscription->subscriptionId();
    result["publishingEnabled"] = entry->publishingEnabled;
    result["publishingInterval"] = p.publishingInterval;
    result["lifetimeCount"] = p.lifetimeCount;
    result["maxKeepAliveCount"] = p.maxKeepAliveCount;
    result["maxNotificationsPerPublish"] = p.maxNotificationsPerPublish;
    result["priority"] = p.priority;
    reply(op, status, std::move(result));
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
            const std::uint32_t status = errorStatusOrGood(r);
            std::shared_ptr<Subscription> subscription = r.hasValue() ? std::move(r).value() : nullptr;
            // Before any item exists: the items' values come in one call per notification. Without it they come
            // through each item's own callback.
            if (subscription) {
                try {
                    subscription->setDataChangeBatchCallback(
                        [this, lease](span<const DataChangeNotice> notices) { onDataChangeBatch(lease, notices); });
                    subscription->setGapCallback([this, lease, handle](UInt32 first, UInt32 last) {
                        onNotificationsLost(lease, handle, first, last);
                    });
                } catch (...) {}
            }
            postIfAlive(lease, [this, op, handle, publishingEnabled, status, subscription]() mutable {
                creatingSubscriptions_.erase(handle);
                if (status != 0) {
                    refusedSubscriptions_[handle] = status;
                    return subscriptionJson(op, status, nullptr);
                }
                refusedSubscriptions_.erase(handle);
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
        refusedSubscriptions_[handle] = e.statusCode().code();
        subscriptionJson(op, e.statusCode().code(), nullptr);
    } catch (...) {
        creatingSubscriptions_.erase(handle);
        refusedSubscriptions_[handle] = badUnexpectedError;
        subscriptionJson(op, badUnexpectedError, nullptr);
    }
}

std::uint32_t SubscriptionService::unknownSubscriptionStatus(std::uint64_t subscription,
                                                             std::uint32_t otherwise) const {
    auto refused = refusedSubscriptions_.find(subscription);
    return refused != refusedSubscriptions_.end() ? refused->second : otherwise;
}

void SubscriptionService::onSubscriptionStatus(const Lease &lease, std::uint64_t handle, HandleState state) {
    if (!lease.isAlive() || state != HandleState::Deleted) return;
    if (deletingSubscriptions_.erase(handle)) { // the page's own delete
        if (callbacks_.resourceLost) callbacks_.resourceLost(handle);
        return;
    }
    // Lost on the server while connected: the handle and its items are forgotten, so the page may delete it (not
    // found) or create it again, and learns that each is gone. Posted before the hook runs, so whatever the hook
    // sets off finds the handle free.
    postIfAlive(lease, [this, handle] { forgetLostSubscription(handle); });
    if (callbacks_.resourceLost) callbacks_.resourceLost(handle);
}

void SubscriptionService::onNotificationsLost(const Lease &lease, std::uint64_t handle, UInt32 first, UInt32 last) {
    if (!lease.isAlive()) return;
    if (callbacks_.isMonitoringItem && callbacks_.isMonitoringItem(handle)) {
        if (callbacks_.notificationsLost) callbacks_.notificationsLost(handle);
        return;
    }
    log(levelWarning, categoryApplication,
        "Subscription " + std::to_string(handle) + ": the server could not deliver notification messages " +
            std::to_string(first) + " to " + std::to_string(last) + "; the changes in them are lost");
    postIfAlive(lease, [this, handle, first, last] {
        if (!subscriptions_.count(handle) || !notificationSink_) return;
        NotificationBatch batch;
        batch.emplace_back(NotificationsLost{handle, first, last});
        notificationSink_(std::move(batch));
    });
}

void SubscriptionService::forgetLostSubscription(std::uint64_t handle) {
    if (!subscriptions_.erase(handle)) return;
    NotificationBatch batch;
    batch.emplace_back(ResourceLost{handle, 0});
    std::erase_if(dataChangeItems_, [this, handle, &batch](const auto &e) {
        if (e.second.subscription != handle) return false;
        freeSlot(e.second.key);
        batch.emplace_back(ResourceLost{e.first, 0});
        return true;
    });
    // Event items announce their own end through their status callbacks.
    std::erase_if(eventItems_, [handle](const auto &e) { return e.second.subscription == handle; });
    if (notificationSink_) notificationSink_(std::move(batch));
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
            const std::uint32_t status = errorStatusOrGood(r);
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
                std::uint32_t status = errorStatusOrGood(r);
                if (r.hasValue()) {
                    const SetPublishingModeResponse &response = r.value();
                    status = response.responseHeader.serviceResult.code();
                    if (UA_StatusCode_isGood(status))
                        status = response.results.size() == 1 ? response.results[0].code() : badUnexpectedError;
                }
                postIfAlive(lease, [this, op, handle, publishingEnabled, status] {
                    auto it = subscriptions_.find(handle);
                    if (UA_StatusCode_isGood(status) && it != subscriptions_.end())
                        it->second.publishingEnabled = publishingEnabled;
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
            const std::uint32_t status = errorStatusOrGood(r);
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

} // namespace zenk::orvel
