// The implementation record of zenk::Client and the generic launch and completion of asynchronous requests.
#pragma once

#include <zenk/client.hpp>

#include "client_config_access.hpp"

#include <unordered_map>

namespace zenk {

namespace detail {
struct ClientCallbackRecord {
    ClientSelfRef self;
    std::function<void()> callback;
    std::unordered_map<UA_UInt64, std::unique_ptr<ClientCallbackRecord>> *table = nullptr;
    UA_UInt64 callbackId = 0;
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

// The record of one asynchronous service request, with its converter in the same block.
template <typename Conv>
class ConvertingRequestContext final : public AsyncRequestContext {
public:
    ConvertingRequestContext(std::shared_ptr<AsyncResultControl> control, Conv &&converter)
        : AsyncRequestContext(std::move(control), nullptr), converter_(std::move(converter)) {}
    Conv &converter() { return converter_; }

private:
    Conv converter_;
};

// Completion of one asynchronous request: cancelled, missing response, or the converter's result. The response's
// contents are taken (the stack frees only the zeroed shell after the callback).
template <typename R, typename T, typename Conv>
void completeServiceRequest(void *userdata, void *response) noexcept {
    auto *context = static_cast<ConvertingRequestContext<Conv> *>(userdata);
    auto control = context->control();
    Result<T> &slot = control->template slot<T>();
    try {
        if (control->isCancelled()) {
            slot = Result<T>(StatusCode(badRequestCancelledByClient));
        } else if (!response) {
            slot = Result<T>(StatusCode(badUnexpectedError));
        } else {
            slot = context->converter()(R::take(*static_cast<typename R::stack_type *>(response)));
        }
    } catch (const StatusCodeException &e) {
        slot = Result<T>::fromException(e);
    } catch (...) {
        slot = Result<T>(StatusCode(badUnexpectedError));
    }
    control->complete();
    context->releaseFromCallback();
}

template <typename R, typename T, typename Conv>
void serviceCallbackTrampoline(UA_Client *, void *userdata, UA_UInt32, void *response) {
    completeServiceRequest<R, T, Conv>(userdata, response);
}

// Launches one asynchronous request; a refused send completes the result at once with the stack's code.
template <typename R, typename T, typename Conv>
AsyncResult<T> launchAsyncService(Client &client, const void *request, const UA_DataType *requestType, Conv converter) {
    client.checkAcceptsAsync();
    auto control = makeAsyncResultControl<T>(badWaitingForResponse);
    AsyncResult<T> handle = control->template asyncResult<T>();
    auto *context = new ConvertingRequestContext<Conv>(control, std::move(converter));
    UA_UInt32 requestId = 0;
    UA_StatusCode rc =
        __UA_Client_AsyncService(client.handle(), request, requestType, serviceCallbackTrampoline<R, T, Conv>,
                                 R::dataType(), context, &requestId);
    if (rc != UA_STATUSCODE_GOOD) {
        control->template slot<T>() = Result<T>(StatusCode(StatusCode(rc).isGood() ? badUnexpectedError : rc));
        control->complete();
        AsyncRequestContext::destroy(context);
        return handle;
    }
    control->setCancelHandler(client.makeCancelHandler(requestId));
    context->releaseFromLauncher();
    return handle;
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
