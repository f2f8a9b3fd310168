// The implementation record of zenk::Client and the generic launch and completion of asynchronous requests.
#pragma once

#include <zenk/client.hpp>
#include <zenk/subscription.hpp>

#include "client_config_access.hpp"
#include "request_launch.hpp"

#include <unordered_map>
#include <vector>

namespace zenk {

namespace detail {
// A timed or repeated callback. The stack may call with a record another thread has just removed: a record is
// read only while it is known to be alive (enterLive until its destructor), under the records' own mutex.
struct ClientCallbackRecord {
    ClientCallbackRecord() = default;
    ClientCallbackRecord(const ClientCallbackRecord &) = delete;
    ClientCallbackRecord &operator=(const ClientCallbackRecord &) = delete;
    ~ClientCallbackRecord();
    void enterLive(); // once self and callback are set, before the stack may call with it
    ClientSelfRef self;
    std::shared_ptr<const std::function<void()>> callback; // shared: a run holds it while the record may go
    std::unordered_map<UA_UInt64, std::unique_ptr<ClientCallbackRecord>> *table = nullptr; // its owner, if once
};

// Status callbacks of handle changes made under the client lock, called when it goes out of scope: declared before
// the lock guard, it calls them after the lock is released. Nothing they throw escapes.
class Notices {
public:
    Notices() = default;
    Notices(const Notices &) = delete;
    Notices &operator=(const Notices &) = delete;
    ~Notices() { deliver(); }
    void add(StatusNotice notice) noexcept;
    void deliver() noexcept;

private:
    std::vector<StatusNotice> pending_;
};

// The client lock when there is a client: for the handles' bookkeeping in completions, which run without it.
class OptionalClientLock {
public:
    explicit OptionalClientLock(Client *client) : client_(client) {
        if (client_) client_->lock();
    }
    ~OptionalClientLock() {
        if (client_) client_->unlock();
    }
    OptionalClientLock(const OptionalClientLock &) = delete;
    OptionalClientLock &operator=(const OptionalClientLock &) = delete;

private:
    Client *client_;
};

// The stack's client lock for a trampoline of the stack, which calls without it.
class StackClientLock {
public:
    explicit StackClientLock(UA_Client *client) : client_(client) { UA_Client_lock(client_); }
    ~StackClientLock() { UA_Client_unlock(client_); }
    StackClientLock(const StackClientLock &) = delete;
    StackClientLock &operator=(const StackClientLock &) = delete;

private:
    UA_Client *client_;
};
} // namespace detail

struct Client::Impl {
    enum WaitTarget : std::int32_t {
        SecureChannelOpen = 0,
        SessionActivated = 1,
        SecureChannelClosed = 2,
        Disconnected = 3
    };
    struct ConnectionWaiter {
        WaitTarget target;
        std::shared_ptr<detail::AsyncResultControl> control;
    };

    UA_Client *client = nullptr;
    std::shared_ptr<std::atomic<Client *>> self = std::make_shared<std::atomic<Client *>>(nullptr);
    ClientConfig config;
    std::unordered_map<UA_UInt64, std::unique_ptr<detail::ClientCallbackRecord>> callbacks;
    std::unordered_map<UInt32, std::weak_ptr<Subscription>> subscriptions;
    std::weak_ptr<Subscription> defaultSubscription;
    std::unordered_map<const detail::BrowseCursorState *, std::weak_ptr<detail::BrowseCursorState>> browseCursors;
    std::vector<ConnectionWaiter> waiters;
    std::atomic<bool> stopping{false};
    std::vector<std::shared_ptr<UA_DataTypeArray>> customDataTypes;

    Impl() : config(static_cast<UA_ClientConfig *>(nullptr)) {}
    ~Impl() { shutdown(); }
    void onStateChanged(SecureChannelState channel, SessionState session, StatusCode connectStatus) noexcept;
    void shutdown() noexcept;
};

namespace detail {

// Launches one asynchronous request of the client: `send(callback, userdata, &requestId)` sends it with the
// callback and user data given; `complete(response)` makes the result of the response the stack hands over
// (null when none came). See launchRequest for `refused` and `cancelWins`.
template <typename T, typename E = Error, typename Send, typename Complete, typename Refused>
AsyncResult<T, E> launchClientRequest(Client &client, Send &&send, Complete complete, Refused &&refused,
                                      bool cancelWins = false) {
    client.checkAcceptsAsync();
    return launchRequest<T, E>(
        std::move(complete),
        [&](auto *record, UA_UInt32 *requestId) {
            using Record = std::remove_pointer_t<decltype(record)>;
            UA_ClientAsyncServiceCallback callback = [](UA_Client *, void *userdata, UA_UInt32, void *response) {
                Record::from(userdata)->finish(response);
            };
            return send(callback, static_cast<void *>(record), requestId);
        },
        refused, [&](UA_UInt32 requestId, auto *) { return client.makeCancelHandler(requestId); }, cancelWins,
        client.makeContinuationErrorReporter());
}

template <typename T, typename E = Error, typename Send, typename Complete>
AsyncResult<T, E> launchClientRequest(Client &client, Send &&send, Complete complete) {
    return launchClientRequest<T, E>(client, std::forward<Send>(send), std::move(complete), nothingToUndo);
}

// Launches one generic service request whose response (taken, not copied) goes through the converter; a
// cancelled request answers BadRequestCancelledByClient.
// timeoutMs 0: the configured time-out.
template <typename R, typename T, typename Conv>
AsyncResult<T> launchAsyncService(Client &client, const void *request, const UA_DataType *requestType, Conv converter,
                                  UA_UInt32 timeoutMs = 0) {
    return launchClientRequest<T>(
        client,
        [&](UA_ClientAsyncServiceCallback callback, void *userdata, UA_UInt32 *requestId) {
            return __UA_Client_AsyncServiceEx(client.handle(), request, requestType, callback, R::dataType(), userdata,
                                              requestId, timeoutMs);
        },
        [converter = std::move(converter)](void *response) mutable -> Result<T> {
            if (!response) return failedResult<T>(StatusCode(badUnexpectedError));
            return converter(R::take(*static_cast<typename R::stack_type *>(response)));
        },
        nothingToUndo, true);
}

template <typename R>
struct PassResponse {
    Result<R> operator()(R &&response) const { return Result<R>(std::move(response)); }
};

template <typename R, typename Request>
R serviceCall(Client &client, const Request &request) {
    typename R::stack_type response;
    std::memset(&response, 0, sizeof response);
    __UA_Client_Service(client.handle(), &request, Request::dataType(), &response, R::dataType());
    return R::take(response);
}

} // namespace detail
} // namespace zenk
