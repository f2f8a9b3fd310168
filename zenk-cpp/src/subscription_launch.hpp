// The launch and completion of an asynchronous subscription or monitored-item service with an empty result.
#pragma once

#include <zenk/client.hpp>

namespace zenk::detail {

// Launches one asynchronous subscription service whose completion computes one status from the response.
template <typename Launch, typename Complete>
inline AsyncResult<void> launchVoid(Client *client, Launch launch, Complete complete) {
    // Runs before anything is allocated, so a throw here leaves nothing to free.
    client->checkAcceptsAsync();
    struct Holder {
        Complete complete;
    };
    auto control = makeAsyncResultControl<void>(badWaitingForResponse);
    AsyncResult<void> handle = control->template asyncResult<void>();
    // The callback must convert to a plain C function pointer and so cannot capture; the
    // completion functor travels on the heap and reaches it through the context's converter().
    auto *holder = new Holder{std::move(complete)};
    auto *context = new AsyncRequestContext(control, holder);
    UA_ClientAsyncServiceCallback callback = [](UA_Client *, void *userdata, UA_UInt32, void *response) {
        auto *ctx = static_cast<AsyncRequestContext *>(userdata);
        auto *h = static_cast<Holder *>(ctx->converter());
        auto ctl = ctx->control();
        StatusCode status(badUnexpectedError);
        // The callback is called from C code, so no exception may leave it; a throwing completion
        // keeps the preset badUnexpectedError.
        try {
            status = h->complete(response);
        } catch (...) {}
        // Only an exact Good becomes the empty success result; an Uncertain code is stored as a
        // status, just like a Bad one.
        ctl->template slot<void>() = status.value == UA_STATUSCODE_GOOD ? Result<void>() : Result<void>(status);
        delete h;
        ctl->complete();
        ctx->releaseFromCallback();
    };
    UA_UInt32 requestId = 0;
    UA_StatusCode rc = launch(callback, context, &requestId);
    if (rc != UA_STATUSCODE_GOOD) {
        // On a failed launch this branch does the callback's work: it frees the holder, stores the
        // code and completes the control. destroy() then stands in for the two release calls of
        // the normal path.
        delete holder;
        control->template slot<void>() = Result<void>(StatusCode(rc));
        control->complete();
        AsyncRequestContext::destroy(context);
        return handle;
    }
    control->setCancelHandler(client->makeCancelHandler(requestId));
    // Counterpart of releaseFromCallback(): the launcher gives up its side only after the cancel
    // handler is set, and must not touch context afterwards.
    context->releaseFromLauncher();
    return handle;
}

// Launches one asynchronous subscription service whose completion turns the response (null when none came) into
// the Result<T, E>; a throwing completion stores BadUnexpectedError.
template <typename T, typename E, typename Launch, typename Complete>
inline AsyncResult<T, E> launchTyped(Client *client, Launch launch, Complete complete) {
    struct Holder {
        Complete complete;
    };
    auto control = makeAsyncResultControl<T, E>(badWaitingForResponse);
    AsyncResult<T, E> handle = control->template asyncResult<T, E>();
    auto *holder = new Holder{std::move(complete)};
    auto *context = new AsyncRequestContext(control, holder);
    UA_ClientAsyncServiceCallback callback = [](UA_Client *, void *userdata, UA_UInt32, void *response) {
        auto *ctx = static_cast<AsyncRequestContext *>(userdata);
        auto *h = static_cast<Holder *>(ctx->converter());
        auto ctl = ctx->control();
        try {
            // The result is stored before complete() announces it, and the functor is deleted in
            // between, so its captures are gone by then.
            ctl->template slot<T, E>() = h->complete(response);
        } catch (...) {
            ctl->template slot<T, E>() = Result<T, E>(E(StatusCode(badUnexpectedError)));
        }
        delete h;
        ctl->complete();
        ctx->releaseFromCallback();
    };
    UA_UInt32 requestId = 0;
    UA_StatusCode rc = launch(callback, context, &requestId);
    if (rc != UA_STATUSCODE_GOOD) {
        delete holder;
        // The launch error takes the same route as a service error, so the caller finds it in the
        // returned handle instead of catching an exception.
        control->template slot<T, E>() = Result<T, E>(E(StatusCode(rc)));
        control->complete();
        AsyncRequestContext::destroy(context);
        return handle;
    }
    control->setCancelHandler(client->makeCancelHandler(requestId));
    context->releaseFromLauncher();
    return handle;
}

} // namespace zenk::detail
