// The page's event monitored items and the batching of their events.
#include "zenk/orvel/services/SubscriptionService.hpp"

#include "SubscriptionSupport.hpp"

#include "zenk/orvel/eventfilter/EventFilterLanguage.hpp"
#include "zenk/orvel/values/EncodedTypedValue.hpp"

#include <utility>

namespace zenk::orvel {

using namespace subscription_detail;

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
    if (subscription == subscriptions_.end()) return refuse(unknownSubscriptionStatus(subscriptionHandle, badNotFound));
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
                const std::uint32_t status = errorStatusOrGood(result);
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
            const std::uint32_t status = errorStatusOrGood(result);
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
            const std::uint32_t status = errorStatusOrGood(result);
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
                const std::uint32_t status = errorStatusOrGood(result);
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

} // namespace zenk::orvel
