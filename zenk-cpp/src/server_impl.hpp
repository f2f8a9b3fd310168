// The server's implementation record, shared by the server's source files.
#pragma once

#include <zenk/server.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace zenk {

namespace detail {

// Orders node ids as the stack does.
struct NodeIdLess {
    bool operator()(const NodeId &a, const NodeId &b) const { return UA_order(&a, &b, &UA_TYPES[UA_TYPES_NODEID]) < 0; }
};

struct ServerCallbackRecord {
    UA_Server *server = nullptr;
    std::function<void()> callback;
    UA_UInt64 id = 0;
    bool oneShot = false;
};

inline constexpr UA_StatusCode badAlreadyExists = 0x81150000;
inline constexpr UA_StatusCode badOperationAbandoned = 0x80B30000;
inline constexpr UA_StatusCode goodCompletesAsynchronously = 0x002E0000;

void serverCallbackTrampoline(UA_Server *server, void *data);
UA_StatusCode methodCallbackTrampoline(UA_Server *server, const UA_NodeId *sessionId, void *sessionContext,
                                       const UA_NodeId *methodId, void *methodContext, const UA_NodeId *objectId,
                                       void *objectContext, size_t inputSize, const UA_Variant *input,
                                       size_t outputSize, UA_Variant *output);
void asyncOperationCancelHook(UA_Server *server, const void *context);
// Moves the outputs of a stack call result into a CallResult and clears `raw`.
CallResult takeCallResult(UA_CallMethodResult &raw);
} // namespace detail

struct Server::Impl {
    // Whether the server lives, and the uses that take its service lock from outside its callbacks (ServerUse).
    struct LifetimeState {
        std::recursive_mutex mutex;
        std::condition_variable_any idle;
        Server *server = nullptr;
        int uses = 0;
    };

    Server *owner = nullptr;
    UA_Server *stack = nullptr;
    ServerConfig config{static_cast<UA_ServerConfig *>(nullptr)};
    std::unordered_map<UA_UInt64, std::unique_ptr<detail::ServerCallbackRecord>> callbacks;
    std::unordered_map<const detail::ServerCallbackRecord *, UA_UInt64> liveCallbacks;
    std::map<NodeId, MethodCallback, detail::NodeIdLess> methods;
    std::mutex pendingMutex;
    std::unordered_map<const void *, std::weak_ptr<MethodCall::State>> pendingCalls;
    std::unordered_map<const void *, std::function<void()>> cancelHandlers;
    UA_AsyncOperationCancelCallback previousCancel = nullptr;
    std::shared_ptr<LifetimeState> lifetime = std::make_shared<LifetimeState>();
    std::map<NodeId, std::unique_ptr<NodeTypeLifecycle>, detail::NodeIdLess> lifecycles;
    struct LocalMonitoringComponent {
        UA_ServerComponent component;
        Impl *owner;
    } localMonitoringComponent{};
    bool localMonitoringAvailable = false;
    std::unordered_map<UA_UInt32, std::shared_ptr<LocalMonitoredItem>> localMonitoredItems;
    // A data-change item samples once while the stack creates it, before it is registered: that first value
    // is kept here and delivered as soon as the item is registered.
    bool creatingLocalItem = false;
    std::optional<DataValue> creatingFirstValue;
    // Live server-owned browse cursors; guarded by the service lock.
    std::unordered_map<const detail::BrowseCursorState *, std::weak_ptr<detail::BrowseCursorState>> browseCursors;

    ~Impl();
    void registerLocalMonitoringComponent() noexcept;

    void release() noexcept;
    void registerBrowseCursor(const std::shared_ptr<detail::BrowseCursorState> &state);
    // Does nothing once the stack server is gone.
    void unregisterBrowseCursor(const detail::BrowseCursorState *state) noexcept;
    void detachBrowseCursors() noexcept;
    void installAsyncCancelHook();
    void eraseCallback(UA_UInt64 id) noexcept;
};

namespace detail {
// One use of a live server by a thread that then takes the service lock. The lifetime mutex is held only to count
// the use, never while the service lock is awaited: a server callback holds the service lock and may itself need
// the lifetime. Release waits until no use is left, so the stack server outlives every counted use.
class ServerUse {
public:
    ServerUse(const std::shared_ptr<Server::Impl::LifetimeState> &lifetime, const std::weak_ptr<Server::Impl> &impl);
    ~ServerUse();
    ServerUse(const ServerUse &) = delete;
    ServerUse &operator=(const ServerUse &) = delete;
    explicit operator bool() const noexcept { return impl_ != nullptr; }
    Server::Impl &impl() const noexcept { return *impl_; }

private:
    std::shared_ptr<Server::Impl::LifetimeState> lifetime_;
    std::shared_ptr<Server::Impl> impl_;
};

// The cancel handler of a pending local operation: abandons it (BadOperationAbandoned) through the stack while
// the server lives and the operation is pending; false otherwise.
std::function<bool()> bindServerLifetime(const std::shared_ptr<Server::Impl> &impl, AsyncRequestContext *context,
                                         std::weak_ptr<AsyncResultControl> control);
} // namespace detail

// Reaches the items' internal operations from the server's sources.
struct LocalMonitoringAccess {
    static void rebind(LocalMonitoredItem &item, Server *owner) noexcept { item.rebind(owner); }
    static void markDeleted(LocalMonitoredItem &item) noexcept { item.markDeleted(); }
    template <typename Item, typename Value>
    static void deliver(UA_Server *server, UA_UInt32 id, const Value &value) noexcept;
};

namespace detail {
// Unregisters the item and reports its deletion; callers hold the service lock (or the stack server is gone).
void eraseLocalItem(Server::Impl &impl, UA_UInt32 monitoredItemId) noexcept;
} // namespace detail

struct Server::MethodCall::State {
    enum : std::int32_t { Pending = 0, Asynchronous = 1, Completed = 2, Cancelled = 3 };
    std::weak_ptr<Server::Impl::LifetimeState> lifetime;
    std::weak_ptr<Server::Impl> impl; // reached without reading a Server object that may be moving
    UA_Variant *output = nullptr;
    std::size_t outputSize = 0;
    NodeId sessionId;
    void *sessionContext = nullptr;
    NodeId methodId;
    void *methodContext = nullptr;
    NodeId objectId;
    void *objectContext = nullptr;
    std::mutex mutex;
    std::int32_t state = Pending;
    StatusCode status;
    std::vector<Variant> outputs;
    std::atomic<std::int64_t> handles{0};
};

} // namespace zenk
