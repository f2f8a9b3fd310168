// The client: connection and session state machine, service requests, timeouts, callbacks.
#include "client/ClientImpl.hpp"
#include "network/loop.hpp"

#include <ua/certificategroup.h>
#include <ua/encoding_binary.h>
#include <ua/log_stdout.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <ua/nodeids.h>
#include <cstdarg>
#include <cstring>
#include <utility>

using namespace ua::client;

namespace {

constexpr double kHousekeepingMs = 50.0;
// How long a blocking call waits beyond its timeout for the timeout's own answer.
constexpr UA_DateTime kWaitGraceMs = 2000;

} // namespace

namespace ua::client {

namespace {

// The client whose blocking call this thread is in: the thread may hold application locks that what it would
// deliver takes, so a delivery the loop hands it goes back to the loop for another thread.
thread_local const UA_Client *blockingIn = nullptr;

void postDelivery(UA_Client *c, DeliveryCall *d) {
    UA_EventLoop *el = c->config.eventLoop;
    std::lock_guard<std::mutex> g(d->mutex);
    if (d->posted || !d->client) return;
    d->posted = true;
    el->addDelayedCallback(el, &d->dc);
}

// The loop's delayed callback: delivers on the thread that runs the loop, outside the loop's own processing on the
// Asio loops (their delayed callbacks leave the strand), so that other threads may run the loop meanwhile.
void deliveryRun(void *application, void *) {
    auto *d = static_cast<DeliveryCall *>(application);
    UA_Client *c;
    {
        std::lock_guard<std::mutex> g(d->mutex);
        d->posted = false;
        c = d->client;
        d->running = c != nullptr;
    }
    if (!c) {
        delete d; // the client is gone; nothing else refers to this record
        return;
    }
    if (blockingIn == c) {
        // Handed back: the blocking call posts it again after its slice, for another thread of the loop. Until
        // then it counts as posted, so that what is queued meanwhile does not bring it straight back here.
        // (Unless another thread posted it meanwhile: then that run delivers.)
        UA_Client_lock(c);
        bool keep;
        {
            std::lock_guard<std::mutex> g(d->mutex);
            keep = !d->posted;
            d->posted = true;
        }
        if (keep) c->deliveryHandedBack = true;
        UA_Client_unlock(c);
        std::lock_guard<std::mutex> g(d->mutex);
        d->running = false;
        d->done.notify_all();
        return;
    }
    deliverQueued(c);
    std::lock_guard<std::mutex> g(d->mutex);
    d->running = false;
    d->done.notify_all();
}

// Whether the loop is run by others than the client's own calls (which deliver after each run).
bool othersRunLoop(UA_Client *c) {
    return c->config.externalEventLoop || !ua::net::Loop::fromHandle(c->config.eventLoop);
}

} // namespace

void toApplication(UA_Client *c, std::function<void()> fn) {
    c->outbox.push_back(std::move(fn));
    UA_EventLoop *el = c->config.eventLoop;
    if (!el || c->deleting || !othersRunLoop(c)) return;
    if (!c->deliveryCall) {
        c->deliveryCall = new DeliveryCall;
        c->deliveryCall->client = c;
        c->deliveryCall->dc.callback = deliveryRun;
        c->deliveryCall->dc.application = c->deliveryCall;
    }
    postDelivery(c, c->deliveryCall);
}

void deliverQueued(UA_Client *c) {
    // Requests the callbacks send leave together at the end (a blocking call among them writes them before it waits).
    ua::net::SendBatch batch(c->config.eventLoop);
    UA_Client_lock(c);
    if (c->delivering) {
        UA_Client_unlock(c);
        return;
    }
    c->delivering = true;
    while (!c->outbox.empty()) {
        std::function<void()> fn = std::move(c->outbox.front());
        c->outbox.pop_front();
        UA_Client_unlock(c);
        try {
            fn();
        } catch (...) {}
        fn = nullptr; // what it held (a response) goes without the lock too
        UA_Client_lock(c);
    }
    c->delivering = false;
    UA_Client_unlock(c);
}

void queueServiceCallback(UA_Client *c, UA_ClientAsyncServiceCallback callback, void *userdata, UA_UInt32 requestId,
                          void *r, const UA_DataType *responseType) {
    if (!callback) return;
    void *own = r ? UA_new(responseType) : nullptr;
    if (own) {
        std::memcpy(own, r, responseType->memSize);
        std::memset(r, 0, responseType->memSize);
    } else {
        own = errorResponse(responseType, UA_STATUSCODE_BADOUTOFMEMORY);
    }
    toApplication(c, [c, callback, userdata, requestId, own, responseType] {
        struct Free {
            void *r;
            const UA_DataType *t;
            ~Free() {
                if (r) UA_delete(r, t);
            }
        } free{own, responseType};
        callback(c, userdata, requestId, own);
    });
}

std::string toStd(const UA_String &s) {
    return s.data && s.length ? std::string(reinterpret_cast<const char *>(s.data), s.length) : std::string();
}

bool isNoneUri(const UA_String &uri) {
    static const UA_String none = UA_STRING_STATIC(UA_SECURITY_POLICY_NONE_URI);
    return uri.length == 0 || UA_String_equal(&uri, &none);
}

UA_SecurityPolicy *findPolicy(UA_SecurityPolicy *list, size_t n, const UA_String &uri) {
    for (size_t i = 0; i < n; ++i)
        if (UA_String_equal(&list[i].policyUri, &uri)) return &list[i];
    return nullptr;
}

// A response of the given type that only carries a status.
void *errorResponse(const UA_DataType *type, UA_StatusCode status) {
    void *r = UA_new(type);
    if (!r) return nullptr;
    auto *h = static_cast<UA_ResponseHeader *>(r);
    h->serviceResult = status;
    h->timestamp = UA_DateTime_now();
    return r;
}

bool needsSession(const UA_DataType *requestType) {
    const UA_DataType *free[] = {
        &UA_TYPES[UA_TYPES_GETENDPOINTSREQUEST],         &UA_TYPES[UA_TYPES_FINDSERVERSREQUEST],
        &UA_TYPES[UA_TYPES_FINDSERVERSONNETWORKREQUEST], &UA_TYPES[UA_TYPES_REGISTERSERVERREQUEST],
        &UA_TYPES[UA_TYPES_REGISTERSERVER2REQUEST],      &UA_TYPES[UA_TYPES_CREATESESSIONREQUEST],
        &UA_TYPES[UA_TYPES_ACTIVATESESSIONREQUEST],      &UA_TYPES[UA_TYPES_CLOSESESSIONREQUEST]};
    for (const UA_DataType *t : free)
        if (t == requestType) return false;
    return true;
}

bool hasSessionToken(UA_Client *c) { return !UA_NodeId_isNull(&c->authenticationToken); }

void clearSession(UA_Client *c) {
    UA_NodeId_clear(&c->sessionId);
    UA_NodeId_clear(&c->authenticationToken);
    UA_ByteString_clear(&c->serverNonce);
    UA_ByteString_clear(&c->clientNonce);
    UA_ByteString_clear(&c->serverCertificate);
    c->sessionState = UA_SESSIONSTATE_CLOSED;
}

// The session is gone: its requests and subscriptions with it.
void dropSession(UA_Client *c, UA_StatusCode status) {
    answerAll(c, status);
    dropSubscriptions(c);
    clearSession(c);
}

void freeRetired(UA_Client *c) {
    for (auto it = c->retired.begin(); it != c->retired.end();) {
        if ((*it)->state() == UA_SECURECHANNELSTATE_CLOSED)
            it = c->retired.erase(it);
        else
            ++it;
    }
}

void ensureLoop(UA_Client *c) {
    UA_EventLoop *el = c->config.eventLoop;
    if (!el) return;
    if (el->state == UA_EVENTLOOPSTATE_FRESH || el->state == UA_EVENTLOOPSTATE_STOPPED) el->start(el);
    if (!c->housekeepingTimer && el->state == UA_EVENTLOOPSTATE_STARTED)
        el->addTimer(el, housekeeping, c, nullptr, kHousekeepingMs, nullptr, UA_TIMERPOLICY_CURRENTTIME,
                     &c->housekeepingTimer);
}

void goalReached(UA_Client *c) {
    c->everConnected = true;
    c->reconnecting = false;
    c->connectStatus = UA_STATUSCODE_GOOD;
    c->lastTraffic = nowMono(c);
    c->connectivityCheckDue = false;
    c->connectDeadline = 0; // a later loss is not a connect that timed out
}

// Housekeeping: timeouts, connect deadline, connectivity check, subscriptions, retired channels

void housekeeping(void *application, void *) {
    auto *c = static_cast<UA_Client *>(application);
    ClientLock lock(c);
    if (c->deleting) return;
    const UA_DateTime now = nowMono(c);
    std::vector<UA_UInt32> expired;
    // Bytes of an answer that is not yet whole keep every request alive: its own answer may be the one arriving, or
    // wait behind it on a slow link.
    const UA_DateTime arriving = c->channel ? c->channel->lastUnfinishedReceived() : 0;
    for (auto &[id, call] : c->calls) {
        if (call.deadline > now) continue;
        if (arriving != 0 && arriving + call.timeout > now) {
            call.deadline = arriving + call.timeout;
            if (c->connectDeadline != 0) c->connectDeadline = std::max(c->connectDeadline, call.deadline);
        } else
            expired.push_back(id);
    }
    for (UA_UInt32 id : expired) {
        auto it = c->calls.find(id);
        if (it == c->calls.end()) continue;
        // Nothing came back since the request went out: the connectivity check need not wait for its interval.
        if (it->second.sentAt >= c->lastTraffic) c->connectivityCheckDue = true;
        if (it->second.publish) {
            publishOverdue(c, it->second);
        } else {
            if (c->channel) c->channel->requestAbandoned(id);
            answerOne(c, id, UA_STATUSCODE_BADTIMEOUT);
        }
    }

    const bool ready = UA_Client_isConnectionReady(c);
    if (c->goal != Goal::None && !ready && c->connectDeadline != 0 && now > c->connectDeadline && !c->reconnecting) {
        c->connectDeadline = 0;
        connectFailed(c, UA_STATUSCODE_BADTIMEOUT);
    } else if (c->reconnecting && c->channel && c->connectDeadline != 0 && now > c->connectDeadline) {
        c->channel->close(UA_STATUSCODE_BADTIMEOUT); // this attempt hangs: try again later
    }

    // Bytes still arriving are no idle server.
    const UA_DateTime heard = std::max(c->lastTraffic, arriving);
    if (ready && c->config.connectivityCheckInterval > 0 && !c->connectivityCheckPending &&
        (c->connectivityCheckDue ||
         now - heard > static_cast<UA_DateTime>(c->config.connectivityCheckInterval) * kMsec)) {
        c->connectivityCheckDue = false;
        UA_ReadValueId rvi;
        UA_ReadValueId_init(&rvi);
        rvi.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE);
        rvi.attributeId = UA_ATTRIBUTEID_VALUE;
        UA_ReadRequest req;
        UA_ReadRequest_init(&req);
        req.nodesToRead = &rvi;
        req.nodesToReadSize = 1;
        c->connectivityCheckPending = true;
        UA_StatusCode res = sendRequest(c, &req, &UA_TYPES[UA_TYPES_READREQUEST], &UA_TYPES[UA_TYPES_READRESPONSE],
                                        [c](void *r) {
                                            c->connectivityCheckPending = false;
                                            const UA_StatusCode s =
                                                static_cast<UA_ReadResponse *>(r)->responseHeader.serviceResult;
                                            if (s == UA_STATUSCODE_BADTIMEOUT) {
                                                if (auto cb = c->config.inactivityCallback)
                                                    toApplication(c, [c, cb] { cb(c); });
                                                if (c->channel) c->channel->close(UA_STATUSCODE_BADCONNECTIONCLOSED);
                                            }
                                        },
                                        nullptr, {.needsSession = !c->config.noSession && c->goal == Goal::Session});
        if (res != UA_STATUSCODE_GOOD) c->connectivityCheckPending = false;
    }
    checkSubscriptions(c);
    freeRetired(c);
    notifyState(c);
}

void logClient(UA_Client *client, UA_LogLevel level, const char *fmt, ...) {
    const UA_Logger *l = client->config.logging;
    if (!l || !l->log) return;
    va_list args;
    va_start(args, fmt);
    l->log(l->context, level, UA_LOGCATEGORY_CLIENT, fmt, args);
    va_end(args);
}

void logClientIn(UA_Client *client, UA_LogLevel level, UA_LogCategory category, const char *fmt, ...) {
    const UA_Logger *l = client->config.logging;
    if (!l || !l->log) return;
    va_list args;
    va_start(args, fmt);
    l->log(l->context, level, category, fmt, args);
    va_end(args);
}

namespace {

const char *securityModeName(UA_MessageSecurityMode mode) {
    switch (mode) {
    case UA_MESSAGESECURITYMODE_NONE: return "None";
    case UA_MESSAGESECURITYMODE_SIGN: return "Sign";
    case UA_MESSAGESECURITYMODE_SIGNANDENCRYPT: return "SignAndEncrypt";
    default: return "Invalid";
    }
}

// Info lines for the connection's milestones: the channel opening and closing, the session's activation and end.
void logTransitions(UA_Client *c) {
    const bool open = c->channelState == UA_SECURECHANNELSTATE_OPEN;
    const bool wasOpen = c->notifiedChannel == UA_SECURECHANNELSTATE_OPEN;
    if (open && !wasOpen && c->channel) {
        const UA_String none = UA_STRING_STATIC(UA_SECURITY_POLICY_NONE_URI);
        const UA_String &uri = c->channel->policy() ? c->channel->policy()->policyUri : none;
        logClientIn(c, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SECURECHANNEL,
                    "SecureChannel opened to %s with SecurityPolicy %.*s and SecurityMode %s", c->endpointUrl.c_str(),
                    static_cast<int>(uri.length), reinterpret_cast<const char *>(uri.data),
                    securityModeName(c->channel->securityMode()));
    }
    const bool activated = c->sessionState == UA_SESSIONSTATE_ACTIVATED;
    const bool wasActivated = c->notifiedSession == UA_SESSIONSTATE_ACTIVATED;
    if (activated && !wasActivated) logClientIn(c, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION, "Session activated");
    if (!activated && wasActivated)
        logClientIn(c, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION,
                    c->sessionState == UA_SESSIONSTATE_CREATED ? "Session waits for a new SecureChannel"
                                                               : "Session closed");
    if (!open && wasOpen) {
        if (c->connectStatus == UA_STATUSCODE_GOOD)
            logClientIn(c, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SECURECHANNEL, "SecureChannel closed");
        else
            logClientIn(c, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SECURECHANNEL, "SecureChannel closed: %s",
                        UA_StatusCode_name(c->connectStatus));
    }
}

} // namespace

void notifyState(UA_Client *c) {
    c->channelState = c->channel ? c->channel->state() : UA_SECURECHANNELSTATE_CLOSED;
    if (c->channelState == c->notifiedChannel && c->sessionState == c->notifiedSession &&
        c->connectStatus == c->notifiedStatus)
        return;
    logTransitions(c);
    c->notifiedChannel = c->channelState;
    c->notifiedSession = c->sessionState;
    c->notifiedStatus = c->connectStatus;
    if (auto cb = c->config.stateCallback)
        toApplication(c, [c, cb, channel = c->channelState, session = c->sessionState, status = c->connectStatus] {
            cb(c, channel, session, status);
        });
}

UA_StatusCode sendRequest(UA_Client *c, const void *request, const UA_DataType *requestType,
                          const UA_DataType *responseType, std::function<void(void *)> done, UA_UInt32 *requestId,
                          RequestOptions options) {
    UA_UInt32 timeoutMs = options.timeoutMs;
    const bool sessionNeeded = options.needsSession;
    if (c->deleting) return UA_STATUSCODE_BADSHUTDOWN;
    if (!c->channel || c->channel->state() != UA_SECURECHANNELSTATE_OPEN) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    if (sessionNeeded && c->sessionState != UA_SESSIONSTATE_ACTIVATED) return UA_STATUSCODE_BADSESSIONNOTACTIVATED;
    if (timeoutMs == 0) timeoutMs = c->config.timeout;
    // A shallow copy with our header fields; nothing of the caller's request is changed.
    std::vector<std::max_align_t> buf(requestType->memSize / sizeof(std::max_align_t) + 1);
    std::memcpy(buf.data(), request, requestType->memSize);
    auto *h = reinterpret_cast<UA_RequestHeader *>(buf.data());
    if (sessionNeeded || c->sessionState != UA_SESSIONSTATE_CLOSED) h->authenticationToken = c->authenticationToken;
    if (h->requestHandle == 0) {
        if (++c->requestHandleCounter == 0) ++c->requestHandleCounter;
        h->requestHandle = c->requestHandleCounter;
    }
    h->timestamp = UA_DateTime_now();
    if (h->timeoutHint == 0) h->timeoutHint = timeoutMs;
    const UA_UInt32 id = c->channel->nextRequestId();
    UA_StatusCode res = c->channel->sendMessage(id, buf.data(), requestType);
    if (res != UA_STATUSCODE_GOOD) return res;
    AsyncCall call;
    call.done = std::move(done);
    call.responseType = responseType;
    call.requestHandle = h->requestHandle;
    call.sentAt = nowMono(c);
    call.timeout = static_cast<UA_DateTime>(timeoutMs) * kMsec;
    call.deadline = call.sentAt + call.timeout;
    // A connect goes on for as long as its steps do, each within its own time-out.
    if (c->connectDeadline != 0) c->connectDeadline = std::max(c->connectDeadline, call.deadline);
    call.notify = options.notify;
    call.publish = options.publish;
    call.ownPublish = options.publish;
    c->calls.emplace(id, std::move(call));
    if (requestId) *requestId = id;
    return UA_STATUSCODE_GOOD;
}

void answerAll(UA_Client *c, UA_StatusCode status, bool publishOnly) {
    // Answers may send new requests: collect first, answer one by one.
    std::vector<UA_UInt32> ids;
    for (auto &[id, call] : c->calls)
        if (!publishOnly || call.publish) ids.push_back(id);
    for (UA_UInt32 id : ids) answerOne(c, id, status);
}

namespace {

// Every level of the client lock the calling thread holds, let go and taken back as one.
class HeldClientLock {
public:
    explicit HeldClientLock(UA_Client *c) : c_(c), depth_(c->lockDepth) {}
    void unlock() {
        for (int i = 0; i < depth_; ++i) UA_Client_unlock(c_);
    }
    void lock() {
        for (int i = 0; i < depth_; ++i) UA_Client_lock(c_);
    }

private:
    UA_Client *c_;
    int depth_;
};

constexpr UA_UInt32 kWaitSliceMs = 50;
// How long a thread that returned from UA_Client_run_iterate still counts as iterating: one that iterates in a
// loop is back in it by then.
constexpr UA_DateTime kIteratingGraceMs = 1000;

// Whether another thread runs UA_Client_run_iterate, now or in a loop that is between two calls: that thread
// delivers, as this one may hold what the callbacks take.
bool iteratedElsewhere(UA_Client *c) {
    const std::thread::id self = std::this_thread::get_id();
    if (std::any_of(c->iteratingThreads.begin(), c->iteratingThreads.end(),
                    [self](std::thread::id t) { return t != self; }))
        return true;
    return c->lastIterating != std::thread::id() && c->lastIterating != self &&
           nowMono(c) - c->iterateReturnedAt < kIteratingGraceMs * kMsec;
}

bool loopStarted(UA_EventLoop *el) {
    el->lock(el);
    const bool started = el->state == UA_EVENTLOOPSTATE_STARTED;
    el->unlock(el);
    return started;
}

} // namespace

UA_StatusCode waitUntil(UA_Client *c, UA_DateTime limit, const std::function<bool()> &done) {
    UA_EventLoop *el = c->config.eventLoop;
    const std::thread::id self = std::this_thread::get_id();
    HeldClientLock held(c);
    struct Blocking {
        const UA_Client *outer = blockingIn;
        explicit Blocking(const UA_Client *client) { blockingIn = client; }
        ~Blocking() { blockingIn = outer; }
    } blocking{c};
    // On the client's own loop the caller of a blocking call delivers what its runs queued, without the lock.
    struct Deliver {
        UA_Client *c;
        HeldClientLock &held;
        // A delivery this thread's run handed back goes to the loop again, for another thread.
        void repost() {
            if (!c->deliveryHandedBack || !c->deliveryCall) return;
            c->deliveryHandedBack = false;
            {
                std::lock_guard<std::mutex> g(c->deliveryCall->mutex);
                c->deliveryCall->posted = false;
            }
            postDelivery(c, c->deliveryCall);
        }
        void operator()() {
            if (c->outbox.empty() || othersRunLoop(c) || c->delivering || iteratedElsewhere(c)) return;
            held.unlock();
            deliverQueued(c);
            held.lock();
        }
        ~Deliver() {
            repost();
            (*this)();
        }
    } deliver{c, held};
    while (!done()) {
        // In a callback of the loop, whichever thread runs it: refused as a nested run is.
        if (el->inCallback && el->inCallback(el)) {
            logClient(c, UA_LOGLEVEL_WARNING,
                      "Blocking call from inside a callback of the client's event loop: not waited for, as "
                      "what would answer it runs only after that callback returns");
            return UA_STATUSCODE_BADINTERNALERROR;
        }
        if (nowMono(c) > limit) return UA_STATUSCODE_BADTIMEOUT;
        if (c->loopRunner != std::thread::id() && c->loopRunner != self) {
            deliver.repost();
            c->loopRan.wait_for(held, std::chrono::milliseconds(kWaitSliceMs));
            continue;
        }
        const bool outermost = c->loopRunner == std::thread::id();
        c->loopRunner = self;
        // A delivery handed back in an earlier run goes back to the loop after this one, which waits for the
        // loop's events meanwhile; one handed back in this run would come straight back to this thread.
        const bool handedBackBefore = c->deliveryHandedBack;
        // Without the client lock: a handler that another thread of the loop picked up may need it.
        held.unlock();
        const UA_StatusCode r = el->run(el, kWaitSliceMs);
        held.lock();
        if (outermost) {
            c->loopRunner = std::thread::id();
            c->loopRan.notify_all();
        }
        if (r == UA_STATUSCODE_BADINTERNALERROR && loopStarted(el)) {
            // Another thread runs the loop (UA_Client_run_iterate, or a runner of the loop's own): it reads the
            // answer; this one waits for it.
            deliver.repost();
            c->loopRan.wait_for(held, std::chrono::milliseconds(kWaitSliceMs));
            continue;
        }
        if (r != UA_STATUSCODE_GOOD) return r;
        if (handedBackBefore) deliver.repost();
        deliver();
    }
    return UA_STATUSCODE_GOOD;
}

void syncService(UA_Client *c, const void *request, const UA_DataType *requestType, void *response,
                 const UA_DataType *responseType, const std::function<void(void *)> &hook) {
    ClientLock lock(c);
    ensureLoop(c);
    bool finished = false;
    UA_UInt32 id = 0;
    UA_StatusCode res = sendRequest(c, request, requestType, responseType,
                                    [&, c](void *r) {
                                        if (r && hook) hook(r);
                                        if (r) {
                                            std::memcpy(response, r, responseType->memSize);
                                            std::memset(r, 0, responseType->memSize);
                                        } else {
                                            std::memset(response, 0, responseType->memSize);
                                            static_cast<UA_ResponseHeader *>(response)->serviceResult =
                                                UA_STATUSCODE_BADOUTOFMEMORY;
                                        }
                                        finished = true;
                                        c->loopRan.notify_all();
                                    },
                                    &id, {.needsSession = needsSession(requestType)});
    if (res != UA_STATUSCODE_GOOD) {
        std::memset(response, 0, responseType->memSize);
        static_cast<UA_ResponseHeader *>(response)->serviceResult = res;
        return;
    }
    // The call's deadline moves on while its answer arrives.
    UA_StatusCode r = UA_STATUSCODE_GOOD;
    for (;;) {
        auto call = c->calls.find(id);
        const UA_DateTime limit = (call != c->calls.end() ? call->second.deadline : nowMono(c)) + kWaitGraceMs * kMsec;
        r = waitUntil(c, limit, [&] { return finished; });
        if (finished || r != UA_STATUSCODE_BADTIMEOUT) break;
        call = c->calls.find(id);
        if (call == c->calls.end() || call->second.deadline + kWaitGraceMs * kMsec <= nowMono(c)) break;
    }
    if (!finished) {
        // Called from inside the loop, which cannot wait here, or the timeout never answered.
        if (c->calls.erase(id) && c->channel) c->channel->requestAbandoned(id);
        std::memset(response, 0, responseType->memSize);
        static_cast<UA_ResponseHeader *>(response)->serviceResult =
            r != UA_STATUSCODE_GOOD ? r : UA_STATUSCODE_BADTIMEOUT;
    }
}

} // namespace ua::client

// ----------------------------------------------------------------------------------------------------
// Public functions

extern "C" {

UA_Client *UA_Client_newWithConfig(const UA_ClientConfig *config) {
    if (!config) return nullptr;
    UA_Client *c = new (std::nothrow) UA_Client();
    if (!c) return nullptr;
    std::memcpy(&c->config, config, sizeof(UA_ClientConfig));
    std::memset(const_cast<UA_ClientConfig *>(config), 0, sizeof(UA_ClientConfig));
    UA_EndpointDescription_init(&c->selectedEndpoint);
    UA_UserTokenPolicy_init(&c->selectedTokenPolicy);
    UA_NodeId_init(&c->sessionId);
    UA_NodeId_init(&c->authenticationToken);
    UA_ByteString_init(&c->serverNonce);
    UA_ByteString_init(&c->clientNonce);
    UA_ByteString_init(&c->serverCertificate);
    std::memset(static_cast<void *>(&c->discoveryNone), 0, sizeof c->discoveryNone);
    c->namespaces.push_back("http://opcfoundation.org/UA/");
    for (size_t i = 0; i < c->config.namespacesSize; ++i) c->namespaces.push_back(toStd(c->config.namespaces[i]));
    return c;
}

namespace {

constexpr std::chrono::seconds kHandlerWaitLimit{30};

struct Barrier {
    std::atomic<bool> passed{false};
    std::atomic<int> owners{2}; // the waiting delete and the timer's callback
    void release() {
        if (owners.fetch_sub(1) == 1) delete this;
    }
};

void barrierPassed(void *application, void *) {
    auto *barrier = static_cast<Barrier *>(application);
    barrier->passed.store(true);
    barrier->release();
}

// How long the application's threads have to pass the barrier before the deleting thread runs the loop itself.
constexpr std::chrono::milliseconds kRunnersFirst{200};

// Returns once every handler of the loop that was under way has returned: a timer added now runs after them, as
// the loops run their handlers one at a time (one runner thread; an Asio strand). The application's threads pass
// it; only a loop they do not run is run here after a while, so that the application's own work in an I/O context
// stays on its threads.
void passRunningHandlers(UA_EventLoop *el) {
    if (!loopStarted(el) || (el->inCallback && el->inCallback(el))) return; // inside one, none runs beside it
    auto *barrier = new Barrier;
    UA_UInt64 id = 0;
    if (el->addTimer(el, barrierPassed, barrier, nullptr, 0.0, nullptr, UA_TIMERPOLICY_ONCE, &id) !=
        UA_STATUSCODE_GOOD) {
        delete barrier;
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto limit = start + kHandlerWaitLimit;
    for (auto now = start; !barrier->passed.load() && loopStarted(el) && now < limit;
         now = std::chrono::steady_clock::now()) {
        if (now - start < kRunnersFirst || el->run(el, 20) != UA_STATUSCODE_GOOD)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (barrier->passed.load()) {
        barrier->release();
        return;
    }
    // Stopped or hung: a once-timer still in the loop's table is never called once removed; one the loop took
    // out is being called and releases its share.
    el->lock(el);
    const bool waiting = el->modifyTimer(el, id, 0.0, nullptr, UA_TIMERPOLICY_ONCE) == UA_STATUSCODE_GOOD;
    if (waiting) el->removeTimer(el, id);
    el->unlock(el);
    if (waiting) barrier->release();
    barrier->release();
}

} // namespace

UA_Client *UA_Client_new(void) {
    UA_ClientConfig config;
    std::memset(&config, 0, sizeof config);
    if (UA_ClientConfig_setDefault(&config) != UA_STATUSCODE_GOOD) {
        UA_ClientConfig_clear(&config);
        return nullptr;
    }
    UA_Client *c = UA_Client_newWithConfig(&config);
    if (!c) UA_ClientConfig_clear(&config);
    return c;
}

void UA_Client_delete(UA_Client *c) {
    if (!c) return;
    UA_EventLoop *el = c->config.eventLoop;
    DeliveryCall *delivery = nullptr;
    {
        ClientLock lock(c);
        if (c->channel && c->channel->state() == UA_SECURECHANNELSTATE_OPEN &&
            (c->sessionState == UA_SESSIONSTATE_ACTIVATED || c->sessionState == UA_SESSIONSTATE_CREATED)) {
            UA_CloseSessionRequest req;
            UA_CloseSessionRequest_init(&req);
            req.deleteSubscriptions = true;
            sendRequest(c, &req, &UA_TYPES[UA_TYPES_CLOSESESSIONREQUEST], &UA_TYPES[UA_TYPES_CLOSESESSIONRESPONSE],
                        nullptr, nullptr, {});
        }
        c->goal = Goal::None;
        c->reconnecting = false;
        dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
        c->deleting = true;
        answerAll(c, UA_STATUSCODE_BADSHUTDOWN);
        for (auto &[id, cb] : c->userCallbacks)
            if (el) el->removeTimer(el, id);
        c->userCallbacks.clear();
        if (el && c->housekeepingTimer) el->removeTimer(el, c->housekeepingTimer);
        if (el && c->reconnectTimer) el->removeTimer(el, c->reconnectTimer);
        c->housekeepingTimer = c->reconnectTimer = 0;
        if (c->channel) {
            c->channel->close(UA_STATUSCODE_GOOD);
            c->retired.push_back(std::move(c->channel));
        }
        c->channelState = UA_SECURECHANNELSTATE_CLOSED;
        notifyState(c);
        delivery = std::exchange(c->deliveryCall, nullptr);
    }
    if (delivery) {
        // A delivery the loop runs is waited for; one it took but not yet ran finds the client gone and only
        // frees the record.
        {
            std::unique_lock<std::mutex> g(delivery->mutex);
            delivery->client = nullptr;
            delivery->done.wait(g, [delivery] { return !delivery->running; });
        }
        bool handedBack;
        {
            ClientLock lock(c);
            handedBack = std::exchange(c->deliveryHandedBack, false); // posted, but not with the loop
        }
        std::unique_lock<std::mutex> g(delivery->mutex);
        const bool posted = delivery->posted && !handedBack;
        g.unlock();
        if (!posted) delete delivery;
    }
    deliverQueued(c); // the answers and notifications of the teardown, on this thread
    // Read under the loop's lock: another thread running the loop's handlers may be stopping it.
    auto loopState = [el] {
        el->lock(el);
        const UA_EventLoopState state = el->state;
        el->unlock(el);
        return state;
    };
    if (el && !c->config.externalEventLoop && loopState() != UA_EVENTLOOPSTATE_FRESH) {
        if (loopState() == UA_EVENTLOOPSTATE_STARTED) el->stop(el);
        for (int i = 0; i < 200 && loopState() != UA_EVENTLOOPSTATE_STOPPED; ++i) el->run(el, 50);
    }
    {
        ClientLock lock(c); // a connection's event that another thread of the loop runs has returned
        c->retired.clear(); // their connections' remaining events are dropped
    }
    // Handlers of the client that a thread of an external loop took before the teardown (a timer, a connection's
    // event) may still wait for the lock: the client lives until they have returned.
    if (el && c->config.externalEventLoop) passRunningHandlers(el);
    deliverQueued(c);
    UA_EndpointDescription_clear(&c->selectedEndpoint);
    UA_UserTokenPolicy_clear(&c->selectedTokenPolicy);
    if (c->discoveryNoneReady && c->discoveryNone.clear) c->discoveryNone.clear(&c->discoveryNone);
    UA_ClientConfig_clear(&c->config);
    delete c;
}

UA_ClientConfig *UA_Client_getConfig(UA_Client *client) { return client ? &client->config : nullptr; }

void *UA_Client_getContext(UA_Client *client) { return client ? client->config.clientContext : nullptr; }

void UA_Client_lock(UA_Client *client) {
    client->mutex.lock();
    ++client->lockDepth;
    if (client->config.eventLoop) client->config.eventLoop->lock(client->config.eventLoop);
}

void UA_Client_unlock(UA_Client *client) {
    if (client->config.eventLoop) client->config.eventLoop->unlock(client->config.eventLoop);
    --client->lockDepth;
    client->mutex.unlock();
}

void UA_Client_getState(UA_Client *client, UA_SecureChannelState *channelState, UA_SessionState *sessionState,
                        UA_StatusCode *connectStatus) {
    ClientLock lock(client);
    if (channelState) *channelState = client->channel ? client->channel->state() : UA_SECURECHANNELSTATE_CLOSED;
    if (sessionState) *sessionState = client->sessionState;
    if (connectStatus) *connectStatus = client->connectStatus;
}

UA_Boolean UA_Client_isConnectionReady(UA_Client *c) {
    ClientLock lock(c);
    if (!c->channel || c->channel->state() != UA_SECURECHANNELSTATE_OPEN) return false;
    if (c->config.noSession || c->goal == Goal::SecureChannel) return true;
    return c->sessionState == UA_SESSIONSTATE_ACTIVATED;
}

static UA_StatusCode startConnect(UA_Client *c, const char *endpointUrl, Goal goal) {
    ClientLock lock(c);
    if (c->deleting) return UA_STATUSCODE_BADSHUTDOWN;
    if (endpointUrl) {
        UA_String_clear(&c->config.endpointUrl);
        c->config.endpointUrl = UA_String_fromChars(endpointUrl);
    }
    c->endpointUrl = toStd(c->config.endpointUrl);
    if (c->endpointUrl.empty()) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    if (!c->config.eventLoop) return UA_STATUSCODE_BADINTERNALERROR;
    ensureLoop(c);
    if (c->goal == Goal::Session && goal == Goal::SecureChannel)
        goal = Goal::Session; // a session goal already includes the channel
    c->goal = goal;
    c->disconnecting = false;
    c->reconnecting = false;
    c->connectStatus = UA_STATUSCODE_GOOD;
    c->connectDeadline = nowMono(c) + static_cast<UA_DateTime>(c->config.timeout) * kMsec;
    if (c->channel && c->channel->state() == UA_SECURECHANNELSTATE_OPEN) {
        if (UA_Client_isConnectionReady(c))
            goalReached(c);
        else if (c->sessionState == UA_SESSIONSTATE_CLOSED || c->sessionState == UA_SESSIONSTATE_CREATED)
            channelOpened(c);
    } else if (!c->channel) {
        c->everConnected = false;
        if (c->config.endpoint.securityPolicyUri.length == 0) c->endpointSelected = false;
        openChannel(c);
    }
    notifyState(c);
    return c->goal == Goal::None ? c->connectStatus : UA_STATUSCODE_GOOD;
}

static UA_StatusCode waitFor(UA_Client *c, const std::function<bool()> &done) {
    return waitUntil(c, nowMono(c) + (static_cast<UA_DateTime>(c->config.timeout) + kWaitGraceMs) * kMsec, done);
}

static UA_StatusCode connectSync(UA_Client *c, const char *url, Goal goal) {
    UA_StatusCode res = startConnect(c, url, goal);
    if (res != UA_STATUSCODE_GOOD) return res;
    ClientLock lock(c);
    const auto done = [c] { return c->goal == Goal::None || UA_Client_isConnectionReady(c); };
    // The connect's deadline moves on with its steps.
    for (;;) {
        res = waitUntil(c, std::max(c->connectDeadline, nowMono(c)) + kWaitGraceMs * kMsec, done);
        if (done() || res != UA_STATUSCODE_BADTIMEOUT || c->connectDeadline + kWaitGraceMs * kMsec <= nowMono(c)) break;
    }
    if (res != UA_STATUSCODE_GOOD) return res;
    return UA_Client_isConnectionReady(c) ? UA_STATUSCODE_GOOD : c->connectStatus;
}

UA_StatusCode UA_Client_connect(UA_Client *client, const char *endpointUrl) {
    return connectSync(client, endpointUrl, Goal::Session);
}
UA_StatusCode UA_Client_connectAsync(UA_Client *client, const char *endpointUrl) {
    return startConnect(client, endpointUrl, Goal::Session);
}
UA_StatusCode UA_Client_connectSecureChannel(UA_Client *client, const char *endpointUrl) {
    return connectSync(client, endpointUrl, Goal::SecureChannel);
}
UA_StatusCode UA_Client_connectSecureChannelAsync(UA_Client *client, const char *endpointUrl) {
    return startConnect(client, endpointUrl, Goal::SecureChannel);
}

UA_StatusCode UA_Client_connectUsername(UA_Client *client, const char *endpointUrl, const char *username,
                                        const char *password) {
    {
        ClientLock lock(client);
        UA_StatusCode res = UA_ClientConfig_setAuthenticationUsername(&client->config, username, password);
        if (res != UA_STATUSCODE_GOOD) return res;
    }
    return UA_Client_connect(client, endpointUrl);
}

static void finishDisconnect(UA_Client *c) {
    dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
    if (c->channel && c->channel->state() != UA_SECURECHANNELSTATE_CLOSED) {
        c->disconnecting = true;
        c->channel->close(UA_STATUSCODE_GOOD);
    }
    notifyState(c);
}

UA_StatusCode UA_Client_disconnectAsync(UA_Client *c) {
    ClientLock lock(c);
    c->goal = Goal::None;
    c->reconnecting = false;
    c->keepSession = false;
    UA_EventLoop *el = c->config.eventLoop;
    if (c->reconnectTimer && el) {
        el->removeTimer(el, c->reconnectTimer);
        c->reconnectTimer = 0;
    }
    if (c->channel && c->channel->state() == UA_SECURECHANNELSTATE_OPEN && c->sessionState != UA_SESSIONSTATE_CLOSED) {
        c->sessionState = UA_SESSIONSTATE_CLOSING;
        UA_CloseSessionRequest req;
        UA_CloseSessionRequest_init(&req);
        req.deleteSubscriptions = true;
        UA_StatusCode res =
            sendRequest(c, &req, &UA_TYPES[UA_TYPES_CLOSESESSIONREQUEST], &UA_TYPES[UA_TYPES_CLOSESESSIONRESPONSE],
                        [c](void *) { finishDisconnect(c); }, nullptr, {});
        if (res == UA_STATUSCODE_GOOD) {
            notifyState(c);
            return UA_STATUSCODE_GOOD;
        }
    }
    finishDisconnect(c);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_disconnect(UA_Client *c) {
    ClientLock lock(c);
    UA_Client_disconnectAsync(c);
    UA_StatusCode res = waitFor(c, [c] { return !c->channel && c->sessionState == UA_SESSIONSTATE_CLOSED; });
    // Called from inside the event loop: the disconnect completes in later iterations.
    return res == UA_STATUSCODE_BADINTERNALERROR ? UA_STATUSCODE_GOOD : res;
}

UA_StatusCode UA_Client_disconnectSecureChannelAsync(UA_Client *c) {
    ClientLock lock(c);
    c->goal = Goal::None;
    c->reconnecting = false;
    if (c->channel && c->channel->state() != UA_SECURECHANNELSTATE_CLOSED) {
        c->disconnecting = true;
        c->keepSession = true;
        c->channel->close(UA_STATUSCODE_GOOD);
    }
    notifyState(c);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_disconnectSecureChannel(UA_Client *c) {
    ClientLock lock(c);
    UA_Client_disconnectSecureChannelAsync(c);
    UA_StatusCode res = waitFor(c, [c] { return !c->channel; });
    return res == UA_STATUSCODE_BADINTERNALERROR ? UA_STATUSCODE_GOOD : res;
}

UA_StatusCode UA_Client_activateCurrentSessionAsync(UA_Client *c) {
    ClientLock lock(c);
    if (!c->channel || c->channel->state() != UA_SECURECHANNELSTATE_OPEN) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    if (c->sessionState != UA_SESSIONSTATE_CREATED && c->sessionState != UA_SESSIONSTATE_ACTIVATED)
        return UA_STATUSCODE_BADSESSIONCLOSED;
    c->goal = Goal::Session;
    c->connectStatus = UA_STATUSCODE_GOOD;
    c->connectDeadline = nowMono(c) + static_cast<UA_DateTime>(c->config.timeout) * kMsec;
    if (c->endpointSelected)
        activateSession(c);
    else
        channelOpened(c); // the endpoint and its token policy first
    notifyState(c);
    return c->goal == Goal::None ? c->connectStatus : UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_activateCurrentSession(UA_Client *c) {
    ClientLock lock(c);
    UA_StatusCode res = UA_Client_activateCurrentSessionAsync(c);
    if (res != UA_STATUSCODE_GOOD) return res;
    res = waitFor(c, [c] { return c->goal == Goal::None || c->sessionState == UA_SESSIONSTATE_ACTIVATED; });
    if (res != UA_STATUSCODE_GOOD) return res;
    return c->sessionState == UA_SESSIONSTATE_ACTIVATED ? UA_STATUSCODE_GOOD : c->connectStatus;
}

UA_StatusCode UA_Client_activateSessionAsync(UA_Client *c, const UA_NodeId authenticationToken,
                                             const UA_ByteString serverNonce) {
    ClientLock lock(c);
    if (c->deleting) return UA_STATUSCODE_BADSHUTDOWN;
    if (c->sessionState == UA_SESSIONSTATE_ACTIVATED && c->channel && c->channel->state() == UA_SECURECHANNELSTATE_OPEN)
        return UA_STATUSCODE_BADINVALIDSTATE; // already has a session: disconnect first
    UA_NodeId_clear(&c->authenticationToken);
    UA_NodeId_copy(&authenticationToken, &c->authenticationToken);
    UA_ByteString_clear(&c->serverNonce);
    UA_ByteString_copy(&serverNonce, &c->serverNonce);
    c->sessionState = UA_SESSIONSTATE_CREATED;
    if (c->channel && c->channel->state() == UA_SECURECHANNELSTATE_OPEN)
        return UA_Client_activateCurrentSessionAsync(c);
    return startConnect(c, nullptr, Goal::Session);
}

UA_StatusCode UA_Client_activateSession(UA_Client *c, const UA_NodeId authenticationToken,
                                        const UA_ByteString serverNonce) {
    ClientLock lock(c);
    UA_StatusCode res = UA_Client_activateSessionAsync(c, authenticationToken, serverNonce);
    if (res != UA_STATUSCODE_GOOD) return res;
    res = waitFor(c, [c] { return c->goal == Goal::None || c->sessionState == UA_SESSIONSTATE_ACTIVATED; });
    if (res != UA_STATUSCODE_GOOD) return res;
    return c->sessionState == UA_SESSIONSTATE_ACTIVATED ? UA_STATUSCODE_GOOD : c->connectStatus;
}

UA_StatusCode UA_Client_getSessionAuthenticationToken(UA_Client *c, UA_NodeId *authenticationToken,
                                                      UA_ByteString *serverNonce) {
    ClientLock lock(c);
    if (c->sessionState != UA_SESSIONSTATE_CREATED && c->sessionState != UA_SESSIONSTATE_ACTIVATED)
        return UA_STATUSCODE_BADSESSIONCLOSED;
    UA_StatusCode res = UA_NodeId_copy(&c->authenticationToken, authenticationToken);
    if (res == UA_STATUSCODE_GOOD) res = UA_ByteString_copy(&c->serverNonce, serverNonce);
    return res;
}

UA_StatusCode UA_Client_renewSecureChannel(UA_Client *c) {
    ClientLock lock(c);
    if (!c->channel || c->channel->state() != UA_SECURECHANNELSTATE_OPEN) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    return c->channel->renew();
}

UA_StatusCode UA_Client_startListeningForReverseConnect(UA_Client *, const UA_String *, size_t, UA_UInt16) {
    return UA_STATUSCODE_BADNOTSUPPORTED;
}

UA_StatusCode UA_Client_run_iterate(UA_Client *c, UA_UInt32 timeout) {
    UA_EventLoop *el;
    {
        ClientLock lock(c);
        el = c->config.eventLoop;
        if (!el) return UA_STATUSCODE_BADINTERNALERROR;
        ensureLoop(c);
        c->iteratingThreads.push_back(std::this_thread::get_id());
    }
    UA_StatusCode res = el->run(el, timeout);
    deliverQueued(c);
    ClientLock lock(c);
    // One entry per level: a callback of this run may iterate too.
    auto &threads = c->iteratingThreads;
    threads.erase(std::find(threads.begin(), threads.end(), std::this_thread::get_id()));
    c->lastIterating = std::this_thread::get_id();
    c->iterateReturnedAt = nowMono(c);
    if (res != UA_STATUSCODE_GOOD) return res;
    return c->connectStatus;
}

static volatile std::sig_atomic_t interrupted = 0;

UA_StatusCode UA_Client_runUntilInterrupt(UA_Client *c) {
    UA_EventLoop *el = c->config.eventLoop;
    if (!el) return UA_STATUSCODE_BADINTERNALERROR;
    UA_InterruptManager *im = nullptr;
    for (UA_EventSource *es = el->eventSources; es; es = es->next)
        if (es->eventSourceType == UA_EVENTSOURCETYPE_INTERRUPTMANAGER)
            im = reinterpret_cast<UA_InterruptManager *>(es);
    if (!im) return UA_STATUSCODE_BADINTERNALERROR;
    interrupted = 0;
    auto onSignal = [](UA_InterruptManager *, uintptr_t, void *, const UA_KeyValueMap *) { interrupted = 1; };
    {
        ClientLock lock(c);
        ensureLoop(c);
    }
    im->registerInterrupt(im, SIGINT, &UA_KEYVALUEMAP_NULL, onSignal, nullptr);
    im->registerInterrupt(im, SIGTERM, &UA_KEYVALUEMAP_NULL, onSignal, nullptr);
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    while (!interrupted) {
        res = UA_Client_run_iterate(c, 100);
        if (res & 0x80000000u) break;
        res = UA_STATUSCODE_GOOD;
    }
    im->deregisterInterrupt(im, SIGINT);
    im->deregisterInterrupt(im, SIGTERM);
    return res;
}

} // extern "C"
