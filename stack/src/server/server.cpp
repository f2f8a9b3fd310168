// Server creation, lifecycle, service lock, components, timers, namespaces, data types and the
// bookkeeping of asynchronous operations.
#include "server/server_internal.hpp"
#include "network/loop.hpp"
#include "server/subscriptions/services.hpp"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr UA_Int64 kMaxIterateWaitMs = 50;        // longest wait of one iterate, so it stays responsive
constexpr UA_Int64 kIdleIterateIntervalMs = 1000; // the next iterate when no timer is due
constexpr size_t kAdminContinuationPoints = 1000;

// Whole milliseconds from now until next, rounded up: a timer not yet due is never 0 ms away, so the
// loop sleeps until it is due instead of polling through its last millisecond. 0 when next has passed.
UA_Int64 msUntil(UA_DateTime next, UA_DateTime now) {
    // A tick is 100 ns, so a millisecond has 10000. 15000 ticks give 1 plus 1 for the rest, 2 ms;
    // 20000 give exactly 2.
    if (next <= now) return 0;
    UA_Int64 ticks = next - now;
    return ticks / UA_DATETIME_MSEC + (ticks % UA_DATETIME_MSEC ? 1 : 0);
}
} // namespace

namespace ua::server {

// Frees what the members hold on the heap. A continuation point that is still open holds its own
// browse description, so these are cleared one by one.
Session::~Session() {
    UA_NodeId_clear(&sessionId);
    UA_NodeId_clear(&authenticationToken);
    UA_String_clear(&sessionName);
    UA_ApplicationDescription_clear(&clientDescription);
    UA_String_clear(&userName);
    UA_ByteString_clear(&serverNonce);
    for (auto &r : roles) UA_NodeId_clear(&r);
    for (auto &kv : continuationPoints) UA_BrowseDescription_clear(&kv.second.description);
}

void logf(UA_Server *server, UA_LogLevel level, UA_LogCategory category, const char *fmt, ...) {
    const UA_Logger *l = server->config.logging;
    if (!l || !l->log) return;
    va_list args;
    va_start(args, fmt);
    l->log(l->context, level, category, fmt, args);
    va_end(args);
}

// Calls the global callback first, then the one for the class of the type, then the components in
// list order. All run on the caller's thread before this returns.
void notify(UA_Server *server, UA_ApplicationNotificationType type, const UA_KeyValueMap &payload) {
    UA_ServerConfig &c = server->config;
    if (c.globalNotificationCallback) c.globalNotificationCallback(server, type, payload);
    UA_ServerNotificationCallback specific = nullptr;
    switch (type & UA_APPLICATIONNOTIFICATIONTYPE_CLASSMASK) {
    case UA_APPLICATIONNOTIFICATIONTYPE_LIFECYCLE: specific = c.lifecycleNotificationCallback; break;
    case UA_APPLICATIONNOTIFICATIONTYPE_SECURECHANNEL: specific = c.secureChannelNotificationCallback; break;
    case UA_APPLICATIONNOTIFICATIONTYPE_SESSION: specific = c.sessionNotificationCallback; break;
    case UA_APPLICATIONNOTIFICATIONTYPE_SERVICE: specific = c.serviceNotificationCallback; break;
    case UA_APPLICATIONNOTIFICATIONTYPE_SUBSCRIPTION:
    // Monitored items have no callback of their own and share the one for subscriptions.
    case UA_APPLICATIONNOTIFICATIONTYPE_MONITOREDITEM: specific = c.subscriptionNotificationCallback; break;
    case UA_APPLICATIONNOTIFICATIONTYPE_AUDIT: specific = c.auditNotificationCallback; break;
    default: break;
    }
    if (specific) specific(server, type, payload);
    for (UA_ServerComponent *sc = server->components; sc; sc = sc->next) {
        // Only the class bits are compared: a component interested in a class gets each
        // notification type of it.
        if (sc->notificationCallback && (sc->notificationInterest & type & UA_APPLICATIONNOTIFICATIONTYPE_CLASSMASK))
            sc->notificationCallback(sc, type, payload);
    }
}

// Deadlines and the times they are compared with must come from the same clock, so the loop's
// clock is used wherever there is a loop.
UA_DateTime nowMonotonic(UA_Server *server) {
    UA_EventLoop *el = server->config.eventLoop;
    return el ? el->dateTime_nowMonotonic(el) : UA_DateTime_nowMonotonic();
}

const UA_DataType *findType(UA_Server *server, const UA_NodeId &typeId) {
    // Once customTypesHead is set, the search starts there instead of at the configured list.
    // UA_Server_getCustomDataTypes makes the same choice.
    const UA_DataTypeArray *head = server->customTypesHead ? server->customTypesHead : server->config.customDataTypes;
    return UA_findDataTypeWithCustom(&typeId, head);
}

// The numeric type id of the request is the key, so registering a second entry for the same
// request replaces the first.
void registerService(UA_Server *server, const ServiceEntry &entry) {
    server->services[entry.requestType->typeId.identifier.numeric] = entry;
}

// Moves an operation from asyncOps to asyncDone without running its completion; drainAsync does
// that later under the service lock. This takes only asyncMutex, so a thread without the service
// lock may call it.
void finishAsync(UA_Server *server, void *key, UA_StatusCode status) {
    {
        std::lock_guard<std::mutex> g(server->asyncMutex);
        auto it = server->asyncOps.find(key);
        // An unknown key means the operation was already answered, expired or settled. Each
        // operation is thus finished once, and a late or second answer is dropped.
        if (it == server->asyncOps.end()) return;
        server->asyncDone.emplace_back(std::move(it->second), status);
        server->asyncOps.erase(it);
    }
    // Interrupts a loop waiting in run, so that UA_Server_run_iterate gets to its drain without
    // sitting out the timeout.
    if (UA_EventLoop *el = server->config.eventLoop) el->cancel(el);
}

void invariantFailed(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: server invariant broken: %s\n", file, line, condition);
    std::abort();
}

// Tells something only in builds with ZO_CHECK_INVARIANTS. In others it is true for any caller, so
// use it in invariants and not to choose a path.
bool lockHeld([[maybe_unused]] UA_Server *server) {
#if ZO_CHECK_INVARIANTS
    return server->lockOwner == std::this_thread::get_id();
#else
    return true;
#endif
}

// Must run before the user code that may answer: another thread can call finishAsync during that
// call and has to find the entry under key. settleAsync follows once the call has returned.
void armAsync(UA_Server *server, AsyncArm &arm, void *key) {
    arm.kept = false;
    AsyncOperation op = arm.operation(key);
    op.key = key;
    std::lock_guard<std::mutex> g(server->asyncMutex);
    server->asyncOps[key] = std::move(op);
}

// Returns true if the answer is still to come or already waits in asyncDone; the armed operation
// then stays. Otherwise the call answered at once, and its operation is removed from whichever of
// the two containers it is in.
bool settleAsync(UA_Server *server, AsyncArm &arm, void *key, UA_StatusCode answered) {
    if (answered == UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY) {
        arm.kept = true;
        return true;
    }
    std::lock_guard<std::mutex> g(server->asyncMutex);
    if (server->asyncOps.erase(key) == 0) {
        // Answered from another thread during the call although the call answered at once: the call's own
        // answer stands, the early one is dropped.
        auto &done = server->asyncDone;
        for (auto it = done.begin(); it != done.end(); ++it)
            if (it->first.key == key) {
                done.erase(it);
                break;
            }
    }
    return false;
}

// 0 stands for no deadline, and expireAsync passes over it while the server runs. A timeout of
// 1500 ms gives the present time plus 15000000 ticks.
UA_DateTime asyncDeadline(UA_Server *server) {
    const UA_Double ms = server->config.asyncOperationTimeout;
    return ms > 0 ? nowMonotonic(server) + static_cast<UA_DateTime>(ms * UA_DATETIME_MSEC) : 0;
}

} // namespace ua::server

using namespace ua::server;

namespace {

// Runs the completions of finished asynchronous operations (with the service lock held).
void drainAsync(UA_Server *server) {
    ZO_INVARIANT(lockHeld(server));
    for (;;) {
        std::pair<AsyncOperation, UA_StatusCode> done;
        {
            // The mutex is held only while one entry is taken out. The completion runs without it
            // and may itself arm or finish operations, which need the same mutex; entries it adds
            // are handled by this loop too.
            std::lock_guard<std::mutex> g(server->asyncMutex);
            if (server->asyncDone.empty()) return;
            done = std::move(server->asyncDone.front());
            server->asyncDone.pop_front();
        }
        if (done.first.complete) done.first.complete(done.second);
    }
}

// Ends every pending asynchronous operation whose deadline passed (or all, with now = 0).
void expireAsync(UA_Server *server, UA_DateTime now, UA_StatusCode status) {
    // Keys are collected first and ended after the mutex is free, since finishAsync locks it again
    // and a std::mutex must not be locked twice by one thread. The completions run only at the
    // next drainAsync.
    std::vector<void *> expired;
    {
        std::lock_guard<std::mutex> g(server->asyncMutex);
        for (auto &kv : server->asyncOps)
            if (now == 0 || (kv.second.deadline != 0 && kv.second.deadline <= now)) expired.push_back(kv.first);
    }
    for (void *key : expired) {
        if (server->config.asyncOperationCancelCallback) server->config.asyncOperationCancelCallback(server, key);
        finishAsync(server, key, status);
    }
}

// Runs with the service lock held, like every other callback of the server.
void housekeeping(UA_Server *server, void *) {
    ZO_INVARIANT(lockHeld(server));
    UA_DateTime now = nowMonotonic(server);
    // Expiry comes first and the drain last, so operations that time out here get their answer in
    // this same run.
    expireAsync(server, now, UA_STATUSCODE_BADTIMEOUT);
    sessionHousekeeping(server, now);
    networkHousekeeping(server, now);
    discoveryHousekeeping(server, now);
    drainAsync(server);
}

// The loop calls this without the service lock. The key is looked up under the lock, so a timer
// removed in the meantime is simply not found.
void timerTrampoline(void *application, void *data) {
    auto *server = static_cast<UA_Server *>(application);
    auto id = static_cast<UA_UInt64>(reinterpret_cast<uintptr_t>(data));
    Lock lock(server);
    auto it = server->timers.find(id);
    if (it == server->timers.end()) return;
    TimerRecord *rec = it->second;
    // Callback and data are copied out before the call: a one-time record is deleted here, and a
    // repeated callback may remove its own timer, which deletes the record while it runs.
    UA_ServerCallback cb = rec->callback;
    void *cbData = rec->data;
    if (rec->once) {
        server->timers.erase(it);
        delete rec;
    }
    cb(server, cbData);
}

UA_StatusCode addTimer(UA_Server *server, UA_ServerCallback callback, void *data, UA_Double interval,
                       UA_TimerPolicy policy, UA_UInt64 *callbackId) {
    if (!callback) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_EventLoop *el = server->config.eventLoop;
    if (!el) return UA_STATUSCODE_BADINTERNALERROR;
    // Held until the record is in the map. A timer that fires at once on another thread waits for
    // the lock in timerTrampoline and then finds its key.
    Lock lock(server);
    auto *rec = new (std::nothrow) TimerRecord;
    if (!rec) return UA_STATUSCODE_BADOUTOFMEMORY;
    rec->callback = callback;
    rec->data = data;
    rec->once = policy == UA_TIMERPOLICY_ONCE;
    // The timer's data is a key that is looked up again, never the record itself: a record may be
    // removed between the loop choosing the timer and the callback running.
    static std::atomic<UA_UInt64> nextKey{1};
    UA_UInt64 key = nextKey++;
    UA_UInt64 elId = 0;
    UA_StatusCode res = el->addTimer(el, timerTrampoline, server, reinterpret_cast<void *>(static_cast<uintptr_t>(key)),
                                     interval, nullptr, policy, &elId);
    if (res != UA_STATUSCODE_GOOD) {
        delete rec;
        return res;
    }
    rec->id = elId;
    // The public id is the loop's timer id; the lookup key is the record's own.
    server->timers[key] = rec;
    // The caller gets the key and not elId. The functions that change or remove a callback look
    // this key up in timers and take the loop's id from the record.
    if (callbackId) *callbackId = key;
    return UA_STATUSCODE_GOOD;
}

// Deletes the records only. The loop's timers must have been removed or dropped; one that still
// fires finds no key and does nothing.
void freeTimers(UA_Server *server) {
    for (auto &kv : server->timers) delete kv.second;
    server->timers.clear();
}

UA_StatusCode initServer(UA_Server *server) {
    // The order fixes the indexes: this URI is namespace 0 and the application's own is namespace
    // 1.
    server->namespaces.push_back(UA_String_fromChars("http://opcfoundation.org/UA/"));
    UA_String appUri{};
    UA_String_copy(&server->config.applicationDescription.applicationUri, &appUri);
    server->namespaces.push_back(appUri);
    // Set in the server's copy of the configuration only, so the caller's record never points to
    // this server's nodes.
    server->config.nodestore = &server->nodes;
    server->adminSession.admin = true;
    server->adminSession.activated = true;
    server->adminSession.anonymous = false;
    server->adminSession.sessionId = UA_NODEID_NUMERIC(0, 1);
    server->adminSession.maxContinuationPoints = kAdminContinuationPoints;
    registerAttributeServices(server);
    registerViewServices(server);
    registerMethodServices(server);
    registerNodeManagementServices(server);
    registerSessionServices(server);
    registerDiscoveryServices(server);
    UA_StatusCode res = loadNamespaceZero(server);
    if (res == UA_STATUSCODE_GOOD) ua::subscriptions::registerSubscriptionServices(server);
    return res;
}

void stampLifecycle(UA_Server *server, UA_LifecycleState state, UA_ApplicationNotificationType type) {
    // The state changes before the callbacks run, so they see the new one when they ask for it.
    server->state = state;
    if (server->config.lifecycleCallback) server->config.lifecycleCallback(server, state);
    notify(server, type, UA_KEYVALUEMAP_NULL);
}

} // namespace

extern "C" {

// Takes over what config holds. On success the caller's record is zeroed, so that clearing it
// later frees nothing the server uses. On failure the server's copy is emptied before the delete,
// and the caller keeps ownership.
UA_Server *UA_Server_newWithConfig(UA_ServerConfig *config) {
    if (!config) return nullptr;
    auto *server = new (std::nothrow) UA_Server;
    if (!server) return nullptr;
    server->config = *config;
    if (initServer(server) != UA_STATUSCODE_GOOD) {
        // The record goes back to the caller untouched.
        server->config = UA_ServerConfig{};
        for (auto &s : server->namespaces) UA_String_clear(&s);
        delete server;
        return nullptr;
    }
    std::memset(config, 0, sizeof(*config));
    return server;
}

UA_Server *UA_Server_new(void) {
    UA_ServerConfig config;
    std::memset(&config, 0, sizeof(config));
    if (UA_ServerConfig_setDefault(&config) != UA_STATUSCODE_GOOD) return nullptr;
    UA_Server *server = UA_Server_newWithConfig(&config);
    // A failed UA_Server_newWithConfig leaves the configuration with its caller, so it is cleared
    // here.
    if (!server) UA_ServerConfig_clear(&config);
    return server;
}

UA_ServerConfig *UA_Server_getConfig(UA_Server *server) { return server ? &server->config : nullptr; }

// Stops a running server first, then ends what may still be left: operations, components, sessions
// and timers. A server that was never started skips the shutdown, so these steps cannot rely on
// it.
UA_StatusCode UA_Server_delete(UA_Server *server) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (server->state != UA_LIFECYCLESTATE_STOPPED) UA_Server_run_shutdown(server);
    {
        // The block gives the lock back before the configuration and the server go, since the lock
        // belongs to the server.
        Lock lock(server);
        expireAsync(server, 0, UA_STATUSCODE_BADSHUTDOWN);
        drainAsync(server);
        for (UA_ServerComponent *sc = server->components; sc;) {
            // Read before free, which may release the component along with its next pointer.
            UA_ServerComponent *next = sc->next;
            if (sc->free) sc->free(sc);
            sc = next;
        }
        server->components = nullptr;
        networkFree(server);
        while (!server->sessions.empty()) removeSession(server, server->sessions.begin()->second, false);
        // Timers are still in the map if the loop is external or the server never ran. They are
        // taken out of the loop, which may outlive the server and would call timerTrampoline with
        // a dead pointer.
        if (UA_EventLoop *el = server->config.eventLoop)
            for (auto &kv : server->timers) el->removeTimer(el, kv.second->id);
        freeTimers(server);
    }
    for (auto &s : server->namespaces) UA_String_clear(&s);
    for (auto &e : server->registeredServers) {
        UA_RegisteredServer_clear(&e.server);
        UA_Array_delete(e.capabilities, e.capabilitiesSize, &UA_TYPES[UA_TYPES_STRING]);
    }
    for (auto &b : server->customTypes) UA_DataType_clear(&b->type);
    UA_ServerConfig_clear(&server->config);
    delete server;
    return UA_STATUSCODE_GOOD;
}

void UA_Server_lock(UA_Server *server) {
    // The loop's lock is taken before the server's mutex and given back after it. Any other code
    // that needs both must keep this order, or two threads could wait for each other.
    if (UA_EventLoop *el = server->config.eventLoop; el && el->lock) el->lock(el);
    server->mutex.lock();
#if ZO_CHECK_INVARIANTS
    // The lock may be taken again by its holder, and only the outermost level sets the owner. Two
    // locks bring the depth to 2; the first unlock leaves 1 and the owner, the second 0 and no
    // owner.
    if (server->lockDepth++ == 0) server->lockOwner = std::this_thread::get_id();
#endif
}

void UA_Server_unlock(UA_Server *server) {
    UA_EventLoop *el = server->config.eventLoop;
#if ZO_CHECK_INVARIANTS
    ZO_INVARIANT(server->lockDepth > 0 && server->lockOwner == std::this_thread::get_id());
    if (--server->lockDepth == 0) server->lockOwner = std::thread::id{};
#endif
    server->mutex.unlock();
    if (el && el->unlock) el->unlock(el);
}

UA_LifecycleState UA_Server_getLifecycleState(UA_Server *server) { return server->state; }

// Works only from the stopped state, so a second call on a running server fails without touching
// it.
UA_StatusCode UA_Server_run_startup(UA_Server *server) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_EventLoop *el = server->config.eventLoop;
    if (!el) return UA_STATUSCODE_BADINTERNALERROR;
    if (server->state != UA_LIFECYCLESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
    // An external loop may already be running and is then used as it is.
    if (el->state == UA_EVENTLOOPSTATE_FRESH || el->state == UA_EVENTLOOPSTATE_STOPPED) {
        UA_StatusCode res = el->start(el);
        if (res != UA_STATUSCODE_GOOD) return res;
    }
    // Names are looked up before the lock: the loop's other users go on meanwhile.
    const ListenAddresses listenNames = resolveListenNames(server);
    Lock lock(server);
    server->startTime = UA_DateTime_now();
    UA_StatusCode res = networkStart(server, listenNames);
    if (res != UA_STATUSCODE_GOOD) {
        // Closes whatever networkStart had opened before it failed. The state is still stopped, so
        // a later UA_Server_run_shutdown returns at once and would not do it.
        networkStop(server);
        return res;
    }
    UA_UInt64 id = 0;
    // The loop calls its timers without a lock; a run that the shutdown's removal overtook does nothing.
    el->addTimer(
        el,
        [](void *app, void *) {
            auto *s = static_cast<UA_Server *>(app);
            Lock l(s);
            if (s->housekeepingTimer != 0) housekeeping(s, nullptr);
        },
        server, nullptr, 100.0, nullptr, UA_TIMERPOLICY_CURRENTTIME, &id);
    // Stored while the lock is held. The timer's function takes the same lock, so even its first
    // run sees the id and not 0.
    server->housekeepingTimer = id;
    for (UA_ServerComponent *sc = server->components; sc; sc = sc->next) {
        // A component whose start fails, or that has none, is not marked as started, and the
        // shutdown will not call its stop.
        if (sc->start && sc->start(server, sc) == UA_STATUSCODE_GOOD) sc->state = UA_LIFECYCLESTATE_STARTED;
    }
    stampLifecycle(server, UA_LIFECYCLESTATE_STARTED, UA_APPLICATIONNOTIFICATIONTYPE_LIFECYCLE_STARTED);
    return UA_STATUSCODE_GOOD;
}

// Drains, runs the loop once and drains again. The first drain sends answers that came in between
// two calls before the loop may wait. The result is the number of milliseconds until the next call
// is due.
UA_UInt16 UA_Server_run_iterate(UA_Server *server, UA_Boolean waitInternal) {
    UA_EventLoop *el = server->config.eventLoop;
    if (!el) return 0;
    {
        Lock lock(server);
        drainAsync(server);
    }
    UA_DateTime now = el->dateTime_nowMonotonic(el);
    UA_DateTime next = el->nextTimer(el);
    // UA_INT64_MAX means that no timer is set. With waitInternal a timer 30 ms away gives a wait
    // of 30, one 200 ms away is cut to 50, and an overdue one gives 0.
    UA_Int64 untilNext = next == UA_INT64_MAX ? kMaxIterateWaitMs : msUntil(next, now);
    UA_UInt32 timeout =
        waitInternal ? static_cast<UA_UInt32>(untilNext > kMaxIterateWaitMs ? kMaxIterateWaitMs : untilNext) : 0;
    // Called without the service lock, which the callbacks take themselves.
    if (el->state == UA_EVENTLOOPSTATE_STARTED || el->state == UA_EVENTLOOPSTATE_STOPPING) el->run(el, timeout);
    {
        Lock lock(server);
        ua::net::SendBatch batch(el); // the answers of one drain to one client leave together
        drainAsync(server);
    }
    now = el->dateTime_nowMonotonic(el);
    next = el->nextTimer(el);
    UA_Int64 ms = next == UA_INT64_MAX ? kIdleIterateIntervalMs : msUntil(next, now);
    // The result has 16 bits: a timer 70 seconds away is reported as 65535 and not as a wrapped
    // number.
    if (ms > UA_UINT16_MAX) ms = UA_UINT16_MAX;
    return static_cast<UA_UInt16>(ms);
}

// Works in three steps: under the lock it stops components, network, sessions and operations;
// without it the loop delivers the closing callbacks; under the lock again it frees the network.
// Calling it on a stopped server is harmless.
UA_StatusCode UA_Server_run_shutdown(UA_Server *server) {
    if (!server) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (server->state == UA_LIFECYCLESTATE_STOPPED) return UA_STATUSCODE_GOOD;
    UA_EventLoop *el = server->config.eventLoop;
    {
        Lock lock(server);
        stampLifecycle(server, UA_LIFECYCLESTATE_STOPPING, UA_APPLICATIONNOTIFICATIONTYPE_LIFECYCLE_STOPPING);
        for (UA_ServerComponent *sc = server->components; sc; sc = sc->next) {
            if (sc->state == UA_LIFECYCLESTATE_STARTED && sc->stop) sc->stop(sc);
            sc->state = UA_LIFECYCLESTATE_STOPPED;
        }
        // The sessions after this are removed from the front until the map is empty, because each
        // removal changes the map and would break an iterator.
        networkStop(server);
        while (!server->sessions.empty()) removeSession(server, server->sessions.begin()->second, false);
        // A time of 0 ends all operations, with or without a deadline, and the drain right after
        // it runs their completions while the server is still intact.
        expireAsync(server, 0, UA_STATUSCODE_BADSHUTDOWN);
        drainAsync(server);
        if (el && server->housekeepingTimer) el->removeTimer(el, server->housekeepingTimer);
        // A housekeeping run that the loop had already chosen waits for the lock, then sees 0 and
        // does nothing.
        server->housekeepingTimer = 0;
    }
    if (el && !server->config.externalEventLoop) {
        if (el->state == UA_EVENTLOOPSTATE_STARTED) el->stop(el);
        // Stopping needs further runs of the loop. At most 500 runs of up to 10 ms each are made,
        // about 5 seconds, so a loop that does not finish cannot block the shutdown for good.
        for (int i = 0; i < 500 && el->state == UA_EVENTLOOPSTATE_STOPPING; i++) el->run(el, 10);
        // A stopped loop has dropped every timer.
        Lock lock(server);
        freeTimers(server);
    } else if (el) {
        // Let the loop deliver the closing callbacks of our connections.
        for (int i = 0; i < 20; i++) el->run(el, 0);
    }
    // Only now, after the loop had its chance to deliver the closing callbacks, is the network
    // state they use freed. UA_Server_delete calls networkFree once more, so that must work on an
    // already freed state.
    Lock lock(server);
    networkFree(server);
    stampLifecycle(server, UA_LIFECYCLESTATE_STOPPED, UA_APPLICATIONNOTIFICATIONTYPE_LIFECYCLE_STOPPED);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Server_run(UA_Server *server, const volatile UA_Boolean *running) {
    UA_StatusCode res = UA_Server_run_startup(server);
    if (res != UA_STATUSCODE_GOOD) return res;
    while (*running) UA_Server_run_iterate(server, true);
    // The server goes on answering during the delay, so clients are still served until it ends.
    // Without a delay the shutdown follows at once.
    if (server->config.shutdownDelay > 0.0) {
        UA_DateTime end =
            nowMonotonic(server) + static_cast<UA_DateTime>(server->config.shutdownDelay * UA_DATETIME_MSEC);
        while (nowMonotonic(server) < end) UA_Server_run_iterate(server, true);
    }
    return UA_Server_run_shutdown(server);
}

namespace {
// One flag for the whole process, since onInterrupt is registered without a context: servers run
// by UA_Server_runUntilInterrupt share it.
volatile UA_Boolean interruptRunning = true;
void onInterrupt(UA_InterruptManager *, uintptr_t, void *, const UA_KeyValueMap *) { interruptRunning = false; }
} // namespace

UA_StatusCode UA_Server_runUntilInterrupt(UA_Server *server) {
    UA_EventLoop *el = server->config.eventLoop;
    if (!el) return UA_STATUSCODE_BADINTERNALERROR;
    UA_InterruptManager *im = nullptr;
    // There is no break, so the last interrupt manager in the list is used. The search comes
    // before the startup, and nothing has to be undone if there is none.
    for (UA_EventSource *es = el->eventSources; es; es = es->next)
        if (es->eventSourceType == UA_EVENTSOURCETYPE_INTERRUPTMANAGER)
            im = reinterpret_cast<UA_InterruptManager *>(es);
    if (!im) return UA_STATUSCODE_BADINTERNALERROR;
    // Set again on each call, as an earlier interrupt has left it false and the loop below would
    // end at once.
    interruptRunning = true;
    UA_StatusCode res = UA_Server_run_startup(server);
    if (res != UA_STATUSCODE_GOOD) return res;
    im->registerInterrupt(im, SIGINT, nullptr, onInterrupt, nullptr);
    im->registerInterrupt(im, SIGTERM, nullptr, onInterrupt, nullptr);
    while (interruptRunning) UA_Server_run_iterate(server, true);
    im->deregisterInterrupt(im, SIGINT);
    im->deregisterInterrupt(im, SIGTERM);
    return UA_Server_run_shutdown(server);
}

// The server takes over sc and frees it in UA_Server_delete through its free callback. Components
// are added at the end, so they start, stop and get notifications in the order of their adding.
UA_StatusCode UA_Server_addServerComponent(UA_Server *server, UA_ServerComponent *sc, UA_UInt64 *identifier) {
    if (!server || !sc) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    sc->identifier = server->nextComponentId++;
    sc->server = server;
    sc->next = nullptr;
    UA_ServerComponent **tail = &server->components;
    while (*tail) tail = &(*tail)->next;
    *tail = sc;
    if (identifier) *identifier = sc->identifier;
    // On a running server the component starts right away, as the startup's loop is over. If its
    // start fails it stays in the list, and only sc->state shows it.
    if (server->state == UA_LIFECYCLESTATE_STARTED && sc->start && sc->start(server, sc) == UA_STATUSCODE_GOOD)
        sc->state = UA_LIFECYCLESTATE_STARTED;
    return UA_STATUSCODE_GOOD;
}

UA_ServerComponent *UA_Server_getServerComponentByName(UA_Server *server, const UA_String name) {
    Lock lock(server);
    for (UA_ServerComponent *sc = server->components; sc; sc = sc->next)
        if (UA_String_equal(&sc->name, &name)) return sc;
    return nullptr;
}

UA_StatusCode UA_Server_addRepeatedCallback(UA_Server *server, UA_ServerCallback callback, void *data,
                                            UA_Double interval_ms, UA_UInt64 *callbackId) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(interval_ms > 0.0)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return addTimer(server, callback, data, interval_ms, UA_TIMERPOLICY_CURRENTTIME, callbackId);
}

UA_StatusCode UA_Server_addTimedCallback(UA_Server *server, UA_ServerCallback callback, void *data, UA_DateTime date,
                                         UA_UInt64 *callbackId) {
    // The date becomes a delay once, here. 25000 ticks ahead give 2.5 ms; a date that has passed
    // gives 0, so the callback runs as soon as the loop gets to it.
    UA_DateTime delta = date - UA_DateTime_now();
    UA_Double ms = delta > 0 ? static_cast<UA_Double>(delta) / UA_DATETIME_MSEC : 0.0;
    return addTimer(server, callback, data, ms, UA_TIMERPOLICY_ONCE, callbackId);
}

UA_StatusCode UA_Server_changeRepeatedCallbackInterval(UA_Server *server, UA_UInt64 callbackId, UA_Double interval_ms) {
    Lock lock(server);
    auto it = server->timers.find(callbackId);
    // A timer that runs once has no interval to change and is reported as not found, like an
    // unknown id.
    if (it == server->timers.end() || it->second->once) return UA_STATUSCODE_BADNOTFOUND;
    if (!(interval_ms > 0.0)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    // Not checked for null: addTimer makes a record only if there is a loop, so the loop must stay
    // in the configuration as long as timers exist.
    UA_EventLoop *el = server->config.eventLoop;
    return el->modifyTimer(el, it->second->id, interval_ms, nullptr, UA_TIMERPOLICY_CURRENTTIME);
}

// An unknown id is ignored, which covers a one-time callback that has already run. A callback may
// remove itself, as timerTrampoline no longer uses the record by then.
void UA_Server_removeCallback(UA_Server *server, UA_UInt64 callbackId) {
    Lock lock(server);
    auto it = server->timers.find(callbackId);
    if (it == server->timers.end()) return;
    if (UA_EventLoop *el = server->config.eventLoop) el->removeTimer(el, it->second->id);
    delete it->second;
    server->timers.erase(it);
}

// Returns the index of an existing entry instead of adding the name twice. 0 is returned for a
// null name or a full table, and is also the index of the first namespace.
UA_UInt16 UA_Server_addNamespace(UA_Server *server, const char *name) {
    if (!name) return 0;
    Lock lock(server);
    // Only a view of name, used for comparing; the table gets its own copy below.
    UA_String uri = UA_STRING(const_cast<char *>(name));
    for (size_t i = 0; i < server->namespaces.size(); i++)
        if (UA_String_equal(&server->namespaces[i], &uri)) return static_cast<UA_UInt16>(i);
    // Keeps indexes within 16 bits: the table holds at most 65535 entries, so the highest index is
    // 65534.
    if (server->namespaces.size() >= UA_UINT16_MAX) return 0;
    server->namespaces.push_back(UA_String_fromChars(name));
    return static_cast<UA_UInt16>(server->namespaces.size() - 1);
}

UA_StatusCode UA_Server_getNamespaceByName(UA_Server *server, const UA_String namespaceUri, size_t *foundIndex) {
    Lock lock(server);
    for (size_t i = 0; i < server->namespaces.size(); i++) {
        if (UA_String_equal(&server->namespaces[i], &namespaceUri)) {
            if (foundIndex) *foundIndex = i;
            return UA_STATUSCODE_GOOD;
        }
    }
    return UA_STATUSCODE_BADNOTFOUND;
}

// foundUri receives a copy that the caller has to clear. With a null foundUri the call only tells
// whether the index exists.
UA_StatusCode UA_Server_getNamespaceByIndex(UA_Server *server, const size_t namespaceIndex, UA_String *foundUri) {
    Lock lock(server);
    if (namespaceIndex >= server->namespaces.size()) return UA_STATUSCODE_BADNOTFOUND;
    return foundUri ? UA_String_copy(&server->namespaces[namespaceIndex], foundUri) : UA_STATUSCODE_GOOD;
}

const UA_DataType *UA_Server_findDataType(UA_Server *server, const UA_NodeId *typeId) {
    if (!server || !typeId) return nullptr;
    return findType(server, *typeId);
}

const UA_DataTypeArray *UA_Server_getCustomDataTypes(UA_Server *server) {
    Lock lock(server);
    return server->customTypesHead ? server->customTypesHead : server->config.customDataTypes;
}

UA_StatusCode UA_Server_addDataType(UA_Server *server, const UA_NodeId typeNodeId, const UA_DataType *type) {
    (void)typeNodeId;
    if (!server || !type) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Lock lock(server);
    return registerDataType(server, type, false);
}

} // extern "C"
