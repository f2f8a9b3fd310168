// The page's data-change monitored items: create, modify, monitoring mode and delete.
#include "zenk/orvel/services/SubscriptionService.hpp"

#include "SubscriptionSupport.hpp"

#include <utility>

namespace zenk::orvel {

using namespace subscription_detail;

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
    if (subscription == subscriptions_.end())
        return monitoredItemJson(op, unknownSubscriptionStatus(request.subscription, badInvalidArgument), nullptr);
    if (request.item == 0) return monitoredItemJson(op, badInvalidArgument, nullptr);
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
        key = batcher_.allocate(item, monitoring);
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
                const std::uint32_t status = errorStatusOrGood(r);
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

template <typename Launch>
void SubscriptionService::changeDataItem(std::uint64_t op, std::uint64_t subscription, std::uint64_t item,
                                         Launch &&launch) {
    auto found = dataChangeItems_.find(item);
    if (!connected()) return monitoredItemJson(op, badNotConnected, nullptr);
    if (found == dataChangeItems_.end() || found->second.subscription != subscription)
        return monitoredItemJson(op, badNotFound, nullptr);
    const Lease lease = connectionLease();
    std::shared_ptr<DataChangeMonitoredItem> target = found->second.item;
    try {
        launch(*target).then([this, lease, op, item](Result<void> r) {
            if (!lease.isAlive()) return;
            const std::uint32_t status = errorStatusOrGood(r);
            postIfAlive(lease, [this, op, item, status] {
                auto it = dataChangeItems_.find(item);
                monitoredItemJson(op, status, it == dataChangeItems_.end() ? nullptr : it->second.item.get());
            });
        });
    } catch (...) {
        monitoredItemJson(op, currentExceptionStatus(badUnexpectedError), nullptr);
    }
}

void SubscriptionService::modifyMonitoredItems(std::uint64_t op, const DataChangeRequest &request) {
    changeDataItem(op, request.subscription, request.item, [&request](DataChangeMonitoredItem &target) {
        return target.modifyMonitoredItemsAsync(request.settings, static_cast<TimestampsToReturn>(request.timestamps));
    });
}

void SubscriptionService::setMonitoringMode(std::uint64_t op, std::uint64_t subscription, std::uint64_t item,
                                            std::uint32_t mode) {
    changeDataItem(op, subscription, item, [mode](DataChangeMonitoredItem &target) {
        return target.setMonitoringModeAsync(static_cast<MonitoringMode>(mode));
    });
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
            const std::uint32_t status = errorStatusOrGood(r);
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

} // namespace zenk::orvel
