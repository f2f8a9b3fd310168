// The routing of data-change values: MCP samples, and the page's values held by the batcher until the
// flush that sends them as one run.
#include "zenk/orvel/services/SubscriptionService.hpp"

#include "SubscriptionSupport.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"

#include <atomic>
#include <string_view>
#include <utility>

namespace zenk::orvel {

using namespace subscription_detail;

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

void SubscriptionService::freeSlot(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    batcher_.free(key);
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
            DataChangeBatcher::Slot *slot = batcher_.slotOf(notice.key);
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
            if (!batcher_.hold(batcher_.indexOf(*slot), slot->item,
                               [&](std::string &out) { return renderValue(*notice.value, out); }))
                ++failed;
        }
        if (!batcher_.empty() && !flushScheduled_) post = flushScheduled_ = true;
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
        const std::uint32_t index = batcher_.slotIndexOfItem(item);
        held = batcher_.hold(index, item, [&](std::string &out) { return renderText(valueJson, out); });
        if (!batcher_.empty() && !flushScheduled_) post = flushScheduled_ = true;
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
        if (batcher_.empty()) return;
        batcher_.take(data->text, flushValues_);
    }
    data->entries.reserve(flushValues_.size());
    for (const DataChangeBatcher::PendingValue &v : flushValues_)
        data->entries.push_back({v.item, v.valueOffset, v.valueSize});
    if (!notificationSink_) return;
    NotificationBatch batch;
    batch.emplace_back(DataChangeRun{std::move(data)});
    notificationSink_(std::move(batch));
}

} // namespace zenk::orvel
