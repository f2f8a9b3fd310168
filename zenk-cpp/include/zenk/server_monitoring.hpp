// Local monitored items of a zenk::Server (data changes and events of its own nodes) and server events.
#pragma once

#include <zenk/services.hpp>
#include <zenk/status.hpp>
#include <zenk/types.hpp>

#include <ua/subscriptions.h>

#include <zenk/monitored_item.hpp>

#include <atomic>
#include <functional>
#include <memory>

namespace zenk {

class Server;

// An item of the server's own monitoring; owned by shared pointers, deleted through its server.
class LocalMonitoredItem : public std::enable_shared_from_this<LocalMonitoredItem> {
public:
    using StatusCallback = std::function<void(std::shared_ptr<LocalMonitoredItem>, HandleState, MonitoringMode)>;
    virtual ~LocalMonitoredItem() = default;

    UA_UInt32 monitoredItemId() const noexcept { return monitoredItemId_; }
    MonitoringMode monitoringMode() const noexcept { return monitoringMode_; }
    HandleState state() const noexcept { return state_.load(); }
    bool isActive() const noexcept { return owner_.load() && state_.load() == HandleState::Active; }
    const ReadValueId &itemToMonitor() const noexcept { return itemToMonitor_; }
    Server &server() const;
    void remove();
    void setStatusCallback(StatusCallback callback);

protected:
    LocalMonitoredItem(Server *owner, MonitoringMode mode, const ReadValueId &item)
        : owner_(owner), monitoringMode_(mode), itemToMonitor_(item) {}
    virtual void releaseCallback() noexcept = 0;
    Server *ownerNow() const noexcept { return owner_.load(); }
    // Takes the owner's lock for a callback replacement; throws when the item is deleted.
    template <typename F>
    void replaceUnderLock(F &&replace);

private:
    friend class Server;
    friend struct LocalMonitoringAccess;
    void markCreated() noexcept;
    void markDeleted() noexcept;
    void rebind(Server *owner) noexcept { owner_.store(owner); }

    std::atomic<Server *> owner_;
    std::atomic<HandleState> state_{HandleState::Pending};
    UA_UInt32 monitoredItemId_ = 0;
    MonitoringMode monitoringMode_;
    ReadValueId itemToMonitor_;
    StatusCallback statusCallback_;
};

class LocalDataChangeMonitoredItem : public LocalMonitoredItem {
public:
    using Callback = std::function<void(std::shared_ptr<LocalDataChangeMonitoredItem>, const DataValue &)>;
    LocalDataChangeMonitoredItem(Server *owner, MonitoringMode mode, const ReadValueId &item,
                                 const DataChangeSettings &settings, UA_TimestampsToReturn timestamps)
        : LocalMonitoredItem(owner, mode, item), settings_(settings), timestampsToReturn_(timestamps) {}
    DataChangeSettings settings() const;
    UA_TimestampsToReturn timestampsToReturn() const noexcept { return timestampsToReturn_; }
    void setCallback(Callback callback);

private:
    friend class Server;
    friend struct LocalMonitoringAccess;
    void releaseCallback() noexcept override { callback_ = nullptr; }
    DataChangeSettings settings_;
    UA_TimestampsToReturn timestampsToReturn_;
    Callback callback_;
};

class LocalEventMonitoredItem : public LocalMonitoredItem {
public:
    using Callback = std::function<void(std::shared_ptr<LocalEventMonitoredItem>, const KeyValueMap &)>;
    LocalEventMonitoredItem(Server *owner, MonitoringMode mode, const ReadValueId &item, const EventFilter &filter)
        : LocalMonitoredItem(owner, mode, item), filter_(filter) {}
    EventFilter filter() const;
    void setCallback(Callback callback);

private:
    friend class Server;
    friend struct LocalMonitoringAccess;
    void releaseCallback() noexcept override { callback_ = nullptr; }
    EventFilter filter_;
    Callback callback_;
};

// What an event emitted by the server carries; the pointers are borrowed for the call.
struct EventDescription {
    NodeId sourceNode;
    NodeId eventType;
    UA_UInt16 severity = 0;
    LocalizedText message;
    KeyValueMap eventFields;
    const NodeId *eventInstance = nullptr;
    const NodeId *sessionId = nullptr;
    const UA_UInt32 *subscriptionId = nullptr;
    const UA_UInt32 *monitoredItemId = nullptr;
};

} // namespace zenk
