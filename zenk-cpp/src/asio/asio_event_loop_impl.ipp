// The Asio event loop and its managers, written once and included by one source file per back end.
// The including file defines the namespace `net` (the Asio library), `error_code`, and the macros
// ZENK_ASIO_NAMESPACE and ZENK_ASIO_CREATOR.
#include <zenk/asio_event_loop.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace zenk::detail::ZENK_ASIO_NAMESPACE {

namespace impl {

constexpr UA_DateTime kUnixEpoch = 116444736000000000LL;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr int kListenBacklog = 100;
// A connection is not read while more than this waits to be written, so a peer that sends
// requests but does not read the answers cannot make the send queue grow without bound.
constexpr std::size_t kPauseReadingAbove = 4u * 1024u * 1024u;
// Out of descriptors or memory on accept: the listener waits this long and tries again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// Releases one level of a recursive mutex for a callback into the stack; takes it back after, also
// when the callback throws.
class Unlocked {
public:
    explicit Unlocked(std::recursive_mutex &m) : m_(m) { m_.unlock(); }
    ~Unlocked() { m_.lock(); }
    Unlocked(const Unlocked &) = delete;
    Unlocked &operator=(const Unlocked &) = delete;

private:
    std::recursive_mutex &m_;
};

// Shared by the loop and every handler it or its sources start: a handler that runs after the loop
// (or the source) was freed finds `alive` cleared and touches nothing else.
struct Core {
    explicit Core(net::io_context &io_) : io(io_) {}
    net::io_context &io;
    std::recursive_mutex mutex;
    bool alive = true;
    std::atomic<std::uint64_t> activity{0}; // handlers of the loop run so far (read by run)
    std::atomic<int> waiting{0};            // threads in run waiting for the next handler
};

struct Token {
    bool alive = true;
};

// The loop whose run this thread waits in, if any.
thread_local const Core *waitingIn = nullptr;

// Wakes the thread waiting in run: passed on until that thread picks it up or stops waiting.
void wakeWaiter(const std::shared_ptr<Core> &core) {
    net::post(core->io, [core] {
        if (waitingIn != core.get() && core->waiting.load() > 0) wakeWaiter(core);
    });
}

// Runs a handler of the loop with the lock held, only while the loop (and the token's source) lives.
// When an application thread of the I/O context ran it, a thread waiting in run learns of it at once.
template <class F>
void runHandler(const std::shared_ptr<Core> &core, const Token *token, F &&f) {
    std::lock_guard<std::recursive_mutex> lock(core->mutex);
    if (!core->alive || (token && !token->alive)) return;
    ++core->activity;
    f();
    if (core->alive && waitingIn != core.get() && core->waiting.load() > 0) wakeWaiter(core);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > kInt64Max - b) return kInt64Max;
    return a + b;
}

std::string toStdString(const UA_String &s) {
    return s.length ? std::string(reinterpret_cast<const char *>(s.data), s.length) : std::string();
}

const UA_Variant *param(const UA_KeyValueMap *params, const char *name) {
    return UA_KeyValueMap_get(params, UA_QUALIFIEDNAME(0, const_cast<char *>(name)));
}

bool paramFlag(const UA_KeyValueMap *params, const char *name) {
    const UA_Variant *v = param(params, name);
    return v && UA_Variant_hasScalarType(v, &UA_TYPES[UA_TYPES_BOOLEAN]) && *static_cast<UA_Boolean *>(v->data);
}

const UA_UInt16 *paramPort(const UA_KeyValueMap *params) {
    const UA_Variant *v = param(params, "port");
    if (!v || !UA_Variant_hasScalarType(v, &UA_TYPES[UA_TYPES_UINT16])) return nullptr;
    return static_cast<const UA_UInt16 *>(v->data);
}

// The host texts of a listening request; false when "address" has another type than String.
bool listenHosts(const UA_KeyValueMap *params, std::vector<std::string> &hosts) {
    const UA_Variant *v = param(params, "address");
    if (v && v->type != &UA_TYPES[UA_TYPES_STRING]) return false;
    if (v) {
        if (UA_Variant_isScalar(v)) {
            hosts.push_back(toStdString(*static_cast<UA_String *>(v->data)));
        } else {
            auto *items = static_cast<UA_String *>(v->data);
            for (size_t i = 0; i < v->arrayLength; ++i) hosts.push_back(toStdString(items[i]));
        }
    }
    if (hosts.empty()) hosts.emplace_back();
    return true;
}

// A connecting request's host; empty when "address" is missing, not a String scalar or empty.
std::string connectHost(const UA_KeyValueMap *params) {
    const UA_Variant *v = param(params, "address");
    if (!v || !UA_Variant_hasScalarType(v, &UA_TYPES[UA_TYPES_STRING])) return {};
    return toStdString(*static_cast<UA_String *>(v->data));
}

// Resolves host and port; a numeric address is taken as it is, without a name lookup.
template <class Protocol>
std::vector<typename Protocol::endpoint> resolve(net::io_context &io, const std::string &host, UA_UInt16 port,
                                                 bool passive) {
    std::vector<typename Protocol::endpoint> out;
    error_code ec;
    auto address = net::ip::make_address(host, ec);
    if (!ec) {
        out.emplace_back(address, port);
        return out;
    }
    // Listening on "localhost" is the loopback interface of both families, whatever the hosts file says.
    if (passive && ::strcasecmp(host.c_str(), "localhost") == 0) {
        out.emplace_back(net::ip::address_v6::loopback(), port);
        out.emplace_back(net::ip::address_v4::loopback(), port);
        return out;
    }
    typename Protocol::resolver resolver(io);
    auto flags = passive ? Protocol::resolver::passive : typename Protocol::resolver::flags();
    auto results = resolver.resolve(host, std::to_string(port), flags, ec);
    if (ec) return out;
    for (const auto &r : results) out.push_back(r.endpoint());
    return out;
}

// Opens a socket (or acceptor) of the protocol with close-on-exec set atomically, so that a child
// process forked by another thread never inherits it.
template <class Socket, class Protocol>
bool openCloexec(Socket &socket, const Protocol &protocol, int type) {
    int fd = ::socket(protocol.family(), type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol.protocol());
    if (fd < 0) return false;
    error_code ec;
    socket.assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);
        return false;
    }
    return true;
}

UA_KeyValueMap emptyMap() { return UA_KeyValueMap{0, nullptr}; }

} // namespace impl
using namespace impl;

// ==== the loop ====================================================================================

struct AsioTimerRecord {
    AsioTimerRecord(net::io_context &io, std::uint64_t id_) : timer(io), id(id_) {}
    net::steady_timer timer;
    std::uint64_t id;
    UA_Callback callback = nullptr;
    void *application = nullptr;
    void *data = nullptr;
    UA_TimerPolicy policy = UA_TIMERPOLICY_ONCE;
    std::int64_t interval = 0;
    UA_DateTime nextTime = 0;
    std::uint64_t generation = 0;
    bool active = true;
};

struct AsioEventLoop {
    UA_EventLoop header; // first: the loop's address is the stack's UA_EventLoop pointer
    net::io_context &ioContext;
    net::io_context::strand strand;
    std::unique_ptr<net::executor_work_guard<net::io_context::executor_type>> workGuard;
    std::shared_ptr<Core> core;
    std::recursive_mutex &mutex;
    std::unordered_map<std::uint64_t, std::shared_ptr<AsioTimerRecord>> timers;
    std::deque<UA_DelayedCallback *> delayedCallbacks;
    std::uint64_t nextTimerId = 1;
    std::uint64_t pendingOperations = 0;
    bool delayedRunScheduled = false;
    bool running = false;

    AsioEventLoop(net::io_context &io, std::shared_ptr<Core> c)
        : header{}, ioContext(io), strand(io), core(std::move(c)), mutex(core->mutex) {}

    static AsioEventLoop *of(UA_EventLoop *el) { return reinterpret_cast<AsioEventLoop *>(el); }

    void retain() { ++pendingOperations; }
    void release() {
        if (pendingOperations > 0) --pendingOperations;
        checkStopped();
    }
    void checkStopped() {
        if (header.state != UA_EVENTLOOPSTATE_STOPPING || pendingOperations != 0) return;
        for (UA_EventSource *es = header.eventSources; es; es = es->next)
            if (es->state != UA_EVENTSOURCESTATE_STOPPED) return;
        workGuard.reset();
        header.state = UA_EVENTLOOPSTATE_STOPPED;
    }

    // Wraps a handler so that it runs through the strand and only while the loop lives, with the
    // loop's lock held.
    template <class F>
    auto guarded(F f) {
        return net::bind_executor(strand, [core = core, f = std::move(f)](auto &&...args) mutable {
            runHandler(core, nullptr, [&] { f(std::forward<decltype(args)>(args)...); });
        });
    }
    template <class F>
    void postGuarded(F f) {
        net::post(strand, [core = core, f = std::move(f)]() mutable { runHandler(core, nullptr, f); });
    }

    // ---- operations ----
    static UA_StatusCode start(UA_EventLoop *el);
    static void stop(UA_EventLoop *el);
    static UA_StatusCode free(UA_EventLoop *el);
    static UA_StatusCode run(UA_EventLoop *el, UA_UInt32 timeout);
    static void cancel(UA_EventLoop *el);
    void drain();
    static UA_DateTime dateTimeNow(UA_EventLoop *) {
        auto t = std::chrono::system_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t).count() / 100 + kUnixEpoch;
    }
    static UA_DateTime dateTimeNowMonotonic(UA_EventLoop *) {
        auto t = std::chrono::steady_clock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::nanoseconds>(t).count() / 100 + kUnixEpoch;
    }
    static UA_Int64 localTimeUtcOffset(UA_EventLoop *) { return UA_DateTime_localTimeUtcOffset(); }
    static UA_DateTime nextTimer(UA_EventLoop *el);
    static UA_StatusCode addTimer(UA_EventLoop *el, UA_Callback cb, void *application, void *data,
                                  UA_Double interval_ms, UA_DateTime *baseTime, UA_TimerPolicy policy,
                                  UA_UInt64 *callbackId);
    static UA_StatusCode modifyTimer(UA_EventLoop *el, UA_UInt64 callbackId, UA_Double interval_ms,
                                     UA_DateTime *baseTime, UA_TimerPolicy policy);
    static void removeTimer(UA_EventLoop *el, UA_UInt64 callbackId);
    static void addDelayedCallback(UA_EventLoop *el, UA_DelayedCallback *dc);
    static void removeDelayedCallback(UA_EventLoop *el, UA_DelayedCallback *dc);
    static UA_StatusCode registerEventSource(UA_EventLoop *el, UA_EventSource *es);
    static UA_StatusCode deregisterEventSource(UA_EventLoop *el, UA_EventSource *es);
    static void lock(UA_EventLoop *el) { of(el)->mutex.lock(); }
    static void unlock(UA_EventLoop *el) { of(el)->mutex.unlock(); }

    // ---- timers and delayed callbacks ----
    static std::int64_t intervalToDuration(double ms) {
        if (!std::isfinite(ms) || ms < 0) return 0;
        double ticks = ms * 10000.0;
        if (ticks >= 9223372036854775808.0) return kInt64Max;
        return static_cast<std::int64_t>(ticks);
    }
    void armTimer(const std::shared_ptr<AsioTimerRecord> &t);
    void onTimerExpired(const std::shared_ptr<AsioTimerRecord> &t, std::uint64_t generation, const error_code &ec);
    void cancelTimer(AsioTimerRecord &t) {
        t.active = false;
        ++t.generation;
        t.timer.cancel();
    }
    void scheduleDelayedCallbacks();
    void runDelayedCallbacks();
};

UA_StatusCode AsioEventLoop::start(UA_EventLoop *el) {
    AsioEventLoop *l = of(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    if (el->state != UA_EVENTLOOPSTATE_FRESH && el->state != UA_EVENTLOOPSTATE_STOPPED)
        return UA_STATUSCODE_BADINTERNALERROR;
    if (l->ioContext.stopped()) l->ioContext.restart();
    l->workGuard =
        std::make_unique<net::executor_work_guard<net::io_context::executor_type>>(l->ioContext.get_executor());
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    for (UA_EventSource *es = el->eventSources; es; es = es->next) res |= es->start(es);
    if (res != UA_STATUSCODE_GOOD) {
        l->workGuard.reset();
        return res;
    }
    el->state = UA_EVENTLOOPSTATE_STARTED;
    l->scheduleDelayedCallbacks();
    return UA_STATUSCODE_GOOD;
}

void AsioEventLoop::stop(UA_EventLoop *el) {
    AsioEventLoop *l = of(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    if (el->state != UA_EVENTLOOPSTATE_STARTED) return;
    el->state = UA_EVENTLOOPSTATE_STOPPING;
    for (UA_EventSource *es = el->eventSources; es; es = es->next)
        if (es->state == UA_EVENTSOURCESTATE_STARTING || es->state == UA_EVENTSOURCESTATE_STARTED) es->stop(es);
    for (auto &entry : l->timers) l->cancelTimer(*entry.second);
    l->timers.clear();
    l->checkStopped();
}

UA_StatusCode AsioEventLoop::free(UA_EventLoop *el) {
    AsioEventLoop *l = of(el);
    std::shared_ptr<Core> core = l->core;
    {
        std::lock_guard<std::recursive_mutex> lock(core->mutex);
        if (el->state != UA_EVENTLOOPSTATE_FRESH && el->state != UA_EVENTLOOPSTATE_STOPPED)
            return UA_STATUSCODE_BADINTERNALERROR;
        l->runDelayedCallbacks();
        while (UA_EventSource *es = el->eventSources) {
            el->eventSources = es->next;
            es->next = nullptr;
            es->state = UA_EVENTSOURCESTATE_FRESH;
            es->free(es);
        }
        UA_KeyValueMap_clear(&el->params);
        // Completions still queued in the I/O context (cancelled timer waits) hold the core and
        // find the loop gone.
        for (auto &entry : l->timers) l->cancelTimer(*entry.second);
        core->alive = false;
    }
    delete l;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode AsioEventLoop::run(UA_EventLoop *el, UA_UInt32 timeout) {
    AsioEventLoop *l = of(el);
    {
        std::lock_guard<std::recursive_mutex> lock(l->mutex);
        if (l->running || el->state == UA_EVENTLOOPSTATE_FRESH) return UA_STATUSCODE_BADINTERNALERROR;
        if (el->state == UA_EVENTLOOPSTATE_STOPPED) return UA_STATUSCODE_GOOD;
        l->running = true;
    }
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    try {
        if (l->strand.running_in_this_thread()) {
            l->ioContext.poll_one();
        } else {
            // Runs what is ready; without any work of this loop it waits for some (or cancel) up to
            // the timeout, so that a caller that runs the loop in a loop does not spin.
            Core &core = *l->core;
            const std::uint64_t before = core.activity;
            l->drain();
            if (timeout > 0 && core.activity == before) {
                // Marked as waiting before the activity is read: a handler that another thread runs
                // meanwhile then wakes this one.
                struct Waiting {
                    Core &core;
                    const Core *outer = waitingIn;
                    explicit Waiting(Core &c) : core(c) {
                        waitingIn = &core;
                        ++core.waiting;
                    }
                    ~Waiting() {
                        --core.waiting;
                        waitingIn = outer;
                    }
                } waiting{core};
                auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
                while (core.activity == before && std::chrono::steady_clock::now() < deadline) {
                    if (l->ioContext.run_one_until(deadline) == 0 && l->ioContext.stopped()) break;
                }
                l->drain();
            }
        }
    } catch (...) {
        res = UA_STATUSCODE_BADINTERNALERROR; // the stack's callers do not expect exceptions
    }
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    l->running = false;
    l->checkStopped();
    return res;
}

void AsioEventLoop::cancel(UA_EventLoop *el) {
    net::post(of(el)->ioContext, [core = of(el)->core] { ++core->activity; });
}

void AsioEventLoop::drain() {
    // A chain of marks: the first queues behind the reactor's next check, which queues the expired
    // timers and ready sockets behind it; the second behind those completions; the third, posted
    // through the strand, behind the strand work they dispatched. Work that becomes ready later
    // queues behind the chain, so a timer that is due at every round cannot keep the drain going.
    auto done = std::make_shared<std::atomic<bool>>(false);
    net::post(ioContext, [io = &ioContext, strand = strand, done]() mutable {
        net::post(*io, [strand = strand, done]() mutable { net::post(strand, [done] { *done = true; }); });
    });
    while (!*done && ioContext.poll_one() > 0) {}
}

UA_DateTime AsioEventLoop::nextTimer(UA_EventLoop *el) {
    AsioEventLoop *l = of(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    if (!l->delayedCallbacks.empty()) return dateTimeNowMonotonic(el);
    UA_DateTime next = kInt64Max;
    for (auto &entry : l->timers) next = std::min(next, entry.second->nextTime);
    return next;
}

UA_StatusCode AsioEventLoop::addTimer(UA_EventLoop *el, UA_Callback cb, void *application, void *data,
                                      UA_Double interval_ms, UA_DateTime *baseTime, UA_TimerPolicy policy,
                                      UA_UInt64 *callbackId) {
    AsioEventLoop *l = of(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    if (!std::isfinite(interval_ms) || interval_ms < 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::uint64_t id = l->nextTimerId++;
    auto t = std::make_shared<AsioTimerRecord>(l->ioContext, id);
    t->callback = cb;
    t->application = application;
    t->data = data;
    t->policy = policy;
    t->interval = intervalToDuration(interval_ms);
    t->nextTime = saturatingAdd(baseTime ? *baseTime : dateTimeNowMonotonic(el), t->interval);
    l->timers.emplace(id, t);
    if (callbackId) *callbackId = id;
    l->armTimer(t);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode AsioEventLoop::modifyTimer(UA_EventLoop *el, UA_UInt64 callbackId, UA_Double interval_ms,
                                         UA_DateTime *baseTime, UA_TimerPolicy policy) {
    AsioEventLoop *l = of(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    auto it = l->timers.find(callbackId);
    if (it == l->timers.end() || !std::isfinite(interval_ms) || interval_ms < 0) return UA_STATUSCODE_BADNOTFOUND;
    AsioTimerRecord &t = *it->second;
    ++t.generation;
    t.interval = intervalToDuration(interval_ms);
    t.policy = policy;
    t.nextTime = saturatingAdd(baseTime ? *baseTime : dateTimeNowMonotonic(el), t.interval);
    l->armTimer(it->second);
    return UA_STATUSCODE_GOOD;
}

void AsioEventLoop::removeTimer(UA_EventLoop *el, UA_UInt64 callbackId) {
    AsioEventLoop *l = of(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    auto it = l->timers.find(callbackId);
    if (it == l->timers.end()) return;
    l->cancelTimer(*it->second);
    l->timers.erase(it);
}

// The monotonic clock is the steady clock in 100 ns ticks, so a due time maps back onto it exactly;
// due times in the past keep their order. Ties are ordered by id within the 100 ns of a tick.
// Timer waits are not pending operations of the loop: a stop does not wait for cancelled waits,
// whose completions find the record inactive (or the loop freed) and do nothing.
void AsioEventLoop::armTimer(const std::shared_ptr<AsioTimerRecord> &t) {
    using Clock = std::chrono::steady_clock;
    const std::int64_t maxTicks = kInt64Max / 100 - 100;
    std::int64_t ticks = t->nextTime - kUnixEpoch;
    t->timer.cancel();
    if (t->nextTime == kInt64Max || ticks > maxTicks) {
        t->timer.expires_at(Clock::time_point::max());
    } else {
        auto ns = std::chrono::nanoseconds(ticks * 100 + static_cast<std::int64_t>(t->id % 100));
        t->timer.expires_at(Clock::time_point(std::chrono::duration_cast<Clock::duration>(ns)));
    }
    std::uint64_t generation = t->generation;
    t->timer.async_wait(guarded([this, t, generation](const error_code &ec) { onTimerExpired(t, generation, ec); }));
}

void AsioEventLoop::onTimerExpired(const std::shared_ptr<AsioTimerRecord> &t, std::uint64_t generation,
                                   const error_code &ec) {
    if (!ec && t->active && t->generation == generation && header.state != UA_EVENTLOOPSTATE_STOPPING) {
        if (t->policy == UA_TIMERPOLICY_ONCE) {
            t->active = false;
            timers.erase(t->id);
        }
        if (t->callback) {
            Unlocked unlocked(mutex);
            t->callback(t->application, t->data);
        }
        if (t->active && t->generation == generation) {
            UA_DateTime now = dateTimeNowMonotonic(&header);
            if (t->policy == UA_TIMERPOLICY_CURRENTTIME) {
                t->nextTime = saturatingAdd(now, t->interval);
            } else if (t->interval == 0) {
                t->nextTime = now;
            } else {
                t->nextTime = saturatingAdd(t->nextTime, t->interval);
                if (t->nextTime <= now && t->nextTime != kInt64Max) {
                    std::int64_t missed = (now - t->nextTime) / t->interval + 1;
                    t->nextTime =
                        saturatingAdd(t->nextTime, missed > kInt64Max / t->interval ? kInt64Max : missed * t->interval);
                }
            }
            armTimer(t);
        }
    }
}

void AsioEventLoop::addDelayedCallback(UA_EventLoop *el, UA_DelayedCallback *dc) {
    AsioEventLoop *l = of(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    l->delayedCallbacks.push_back(dc);
    l->scheduleDelayedCallbacks();
}

void AsioEventLoop::removeDelayedCallback(UA_EventLoop *el, UA_DelayedCallback *dc) {
    AsioEventLoop *l = of(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    std::erase(l->delayedCallbacks, dc);
}

void AsioEventLoop::scheduleDelayedCallbacks() {
    if (delayedRunScheduled || delayedCallbacks.empty()) return;
    if (header.state == UA_EVENTLOOPSTATE_FRESH || header.state == UA_EVENTLOOPSTATE_STOPPED) return;
    delayedRunScheduled = true;
    retain();
    postGuarded([this] {
        struct Done {
            AsioEventLoop *l;
            ~Done() {
                l->delayedRunScheduled = false;
                l->release();
                l->scheduleDelayedCallbacks(); // what a throwing callback left behind
            }
        } done{this};
        runDelayedCallbacks();
    });
}

void AsioEventLoop::runDelayedCallbacks() {
    while (!delayedCallbacks.empty()) {
        UA_DelayedCallback *dc = delayedCallbacks.front();
        delayedCallbacks.pop_front();
        if (dc && dc->callback) {
            Unlocked unlocked(mutex);
            dc->callback(dc->application, dc->context);
        }
    }
}

UA_StatusCode AsioEventLoop::registerEventSource(UA_EventLoop *el, UA_EventSource *es) {
    if (!es) return UA_STATUSCODE_BADINVALIDARGUMENT;
    AsioEventLoop *l = of(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    if (es->state != UA_EVENTSOURCESTATE_FRESH) return UA_STATUSCODE_BADINTERNALERROR;
    es->next = el->eventSources;
    el->eventSources = es;
    es->eventLoop = el;
    es->state = UA_EVENTSOURCESTATE_STOPPED;
    if (el->state == UA_EVENTLOOPSTATE_STARTED) return es->start(es);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode AsioEventLoop::deregisterEventSource(UA_EventLoop *el, UA_EventSource *es) {
    AsioEventLoop *l = of(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    if (!es || es->state != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
    for (UA_EventSource **p = &el->eventSources; *p; p = &(*p)->next) {
        if (*p != es) continue;
        *p = es->next;
        es->next = nullptr;
        es->eventLoop = nullptr;
        es->state = UA_EVENTSOURCESTATE_FRESH;
        return UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_BADNOTFOUND;
}

// ==== common part of the managers =================================================================

namespace impl {

// Fields and helpers shared by the connection managers.
template <class Derived>
struct ManagerBase {
    UA_ConnectionManager cm; // first: the manager's address is the stack's pointer
    AsioEventLoop *loop;
    std::uint64_t receiveBufferSize;
    std::uint64_t nextId = 1;
    std::shared_ptr<Token> token = std::make_shared<Token>();

    ManagerBase(AsioEventLoop *l, std::uint64_t size, const char *name, const char *protocol)
        : cm{}, loop(l), receiveBufferSize(size) {
        cm.eventSource.eventSourceType = UA_EVENTSOURCETYPE_CONNECTIONMANAGER;
        cm.eventSource.name = UA_STRING_ALLOC(name);
        cm.eventSource.state = UA_EVENTSOURCESTATE_FRESH;
        cm.protocol = UA_STRING_ALLOC(protocol);
        cm.eventSource.start = [](UA_EventSource *es) {
            if (es->state != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
            es->state = UA_EVENTSOURCESTATE_STARTED;
            return UA_STATUSCODE_GOOD;
        };
        cm.eventSource.free = [](UA_EventSource *es) {
            if (es->state != UA_EVENTSOURCESTATE_FRESH && es->state != UA_EVENTSOURCESTATE_STOPPED)
                return UA_STATUSCODE_BADINTERNALERROR;
            auto *m = reinterpret_cast<Derived *>(es);
            {
                std::lock_guard<std::recursive_mutex> lock(m->loop->mutex);
                m->token->alive = false;
            }
            UA_String_clear(&es->name);
            UA_KeyValueMap_clear(&es->params);
            UA_String_clear(&m->cm.protocol);
            delete m;
            return UA_STATUSCODE_GOOD;
        };
        cm.allocNetworkBuffer = [](UA_ConnectionManager *, uintptr_t, UA_ByteString *buf, size_t size) {
            return UA_ByteString_allocBuffer(buf, size);
        };
        cm.freeNetworkBuffer = [](UA_ConnectionManager *, uintptr_t, UA_ByteString *buf) { UA_ByteString_clear(buf); };
    }
    ~ManagerBase() = default;

    UA_EventSourceState state() const { return cm.eventSource.state; }

    // A handler bound to the loop's strand that runs with the lock held, only while the loop and
    // this manager live; it ends the pending operation counted for it.
    template <class F>
    auto counted(F f) {
        loop->retain();
        return net::bind_executor(
            loop->strand, [core = loop->core, token = token, l = loop, f = std::move(f)](auto &&...args) mutable {
                runHandler(core, token.get(), [&] {
                    struct Releaser {
                        AsioEventLoop *l;
                        ~Releaser() { l->release(); }
                    } releaser{l};
                    f(std::forward<decltype(args)>(args)...);
                });
            });
    }
    template <class F>
    void postCounted(F f) {
        net::post(loop->strand, counted(std::move(f)));
    }
    // The same without a pending operation: a stop does not wait for it.
    template <class F>
    auto uncounted(F f) {
        return net::bind_executor(loop->strand,
                                  [core = loop->core, token = token, f = std::move(f)](auto &&...args) mutable {
                                      runHandler(core, token.get(), [&] { f(std::forward<decltype(args)>(args)...); });
                                  });
    }

    template <class Record>
    void notify(Record &r, UA_ConnectionState state, const UA_KeyValueMap *params, UA_ByteString msg = {0, nullptr}) {
        if (!r.callback) return;
        Unlocked unlocked(loop->mutex);
        r.callback(&cm, r.id, r.application, &r.context, state, params, msg);
    }
};

template <class T>
T *allocate(auto &&...args) {
    return new (std::nothrow) T(std::forward<decltype(args)>(args)...);
}

} // namespace impl

// ==== TCP =========================================================================================

namespace impl {

using tcp = net::ip::tcp;

struct TcpListener {
    explicit TcpListener(net::io_context &io) : acceptor(io), backoff(io) {}
    tcp::acceptor acceptor;
    net::steady_timer backoff;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void *application = nullptr;
    void *context = nullptr;
    std::uint64_t id = 0;
    std::string address;
    UA_UInt16 port = 0;
    bool closing = false;
    bool acceptPending = false;
};

struct TcpConnection {
    TcpConnection(net::io_context &io, std::size_t size) : socket(io), receiveBuffer(size), drainTimer(io) {}
    tcp::socket socket;
    std::vector<UA_Byte> receiveBuffer;
    std::deque<std::shared_ptr<std::vector<UA_Byte>>> sendQueue;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void *application = nullptr;
    void *context = nullptr;
    std::uint64_t id = 0;
    bool closing = false;
    // Connecting: the name lookup, then the endpoints still to try.
    bool connecting = false;
    std::unique_ptr<tcp::resolver> resolver;
    std::vector<tcp::endpoint> endpoints;
    std::size_t nextEndpoint = 0;
    // Flow control of accepted connections.
    bool accepted = false;
    bool readPending = false;
    bool writePending = false;
    std::size_t queuedBytes = 0;
    // Closed by the application with sends still queued: they go out first, within the drain time.
    bool closeWhenSent = false;
    net::steady_timer drainTimer;
};

// An outgoing connection whose peer does not take what is sent closes once more than this waits to be
// written: well above the largest message of a channel, and a refused buffer would cut a message in two.
constexpr std::size_t kMaxQueuedOutgoingBytes = 64u * 1024u * 1024u;

// How long a closed connection may take to write what was sent before the close.
constexpr std::chrono::milliseconds kCloseDrainTime{2000};

bool transientAcceptError(int err) {
    return err == ECONNABORTED || err == EINTR || err == EPROTO || err == EPERM || err == ENETDOWN ||
           err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH || err == EOPNOTSUPP ||
           err == ENETUNREACH;
}

} // namespace impl

struct AsioTcpConnectionManager : ManagerBase<AsioTcpConnectionManager> {
    std::unordered_map<std::uint64_t, std::shared_ptr<TcpConnection>> connections;
    std::unordered_map<std::uint64_t, std::shared_ptr<TcpListener>> listeners;

    AsioTcpConnectionManager(AsioEventLoop *l, std::uint64_t size)
        : ManagerBase(l, size, "asio tcp connection manager", "tcp") {
        cm.eventSource.stop = [](UA_EventSource *es) { reinterpret_cast<AsioTcpConnectionManager *>(es)->stop(); };
        cm.openConnection = [](UA_ConnectionManager *c, const UA_KeyValueMap *params, void *application, void *context,
                               UA_ConnectionManager_connectionCallback cb) {
            return reinterpret_cast<AsioTcpConnectionManager *>(c)->openConnection(params, application, context, cb);
        };
        cm.sendWithConnection = [](UA_ConnectionManager *c, uintptr_t id, const UA_KeyValueMap *, UA_ByteString *buf) {
            return reinterpret_cast<AsioTcpConnectionManager *>(c)->send(id, buf);
        };
        cm.closeConnection = [](UA_ConnectionManager *c, uintptr_t id) {
            return reinterpret_cast<AsioTcpConnectionManager *>(c)->close(id);
        };
    }

    void stop() {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        cm.eventSource.state = UA_EVENTSOURCESTATE_STOPPING;
        std::vector<std::shared_ptr<TcpConnection>> cs;
        for (auto &e : connections) cs.push_back(e.second);
        std::vector<std::shared_ptr<TcpListener>> ls;
        for (auto &e : listeners) ls.push_back(e.second);
        for (auto &c : cs) shutdownAndClose(c);
        for (auto &s : ls) closeSocket(s);
        checkStopped();
    }

    void checkStopped() {
        if (state() == UA_EVENTSOURCESTATE_STOPPING && connections.empty() && listeners.empty())
            cm.eventSource.state = UA_EVENTSOURCESTATE_STOPPED;
    }

    UA_StatusCode openConnection(const UA_KeyValueMap *params, void *application, void *context,
                                 UA_ConnectionManager_connectionCallback cb) {
        {
            std::lock_guard<std::recursive_mutex> lock(loop->mutex);
            if (state() != UA_EVENTSOURCESTATE_STARTED || !params || !cb) return UA_STATUSCODE_BADINVALIDARGUMENT;
        }
        const UA_UInt16 *port = paramPort(params);
        if (!port) return UA_STATUSCODE_BADINVALIDARGUMENT;
        const bool validate = paramFlag(params, "validate");
        if (paramFlag(params, "listen")) {
            std::vector<std::string> hosts;
            if (!listenHosts(params, hosts)) return UA_STATUSCODE_BADINVALIDARGUMENT;
            // Names are resolved before the loop's lock is taken.
            std::vector<std::pair<std::string, tcp::endpoint>> endpoints;
            for (const std::string &h : hosts) {
                if (h.empty()) {
                    endpoints.emplace_back(h, tcp::endpoint(tcp::v6(), *port));
                    endpoints.emplace_back(h, tcp::endpoint(tcp::v4(), *port));
                    continue;
                }
                for (auto &ep : resolve<tcp>(loop->ioContext, h, *port, true)) endpoints.emplace_back(h, ep);
            }
            std::lock_guard<std::recursive_mutex> lock(loop->mutex);
            if (state() != UA_EVENTSOURCESTATE_STARTED) return UA_STATUSCODE_BADINVALIDARGUMENT;
            return listen(endpoints, paramFlag(params, "reuse"), validate, application, context, cb);
        }
        std::string host = connectHost(params);
        if (host.empty()) return UA_STATUSCODE_BADINVALIDARGUMENT;
        error_code ec;
        const auto address = net::ip::make_address(host, ec);
        std::vector<tcp::endpoint> endpoints;
        if (!ec)
            endpoints.emplace_back(address, *port);
        else if (validate)
            endpoints = resolve<tcp>(loop->ioContext, host, *port, false);
        if (endpoints.empty() && (!ec || validate)) return UA_STATUSCODE_BADINTERNALERROR;
        // The caller may hold the loop's lock (a client does): a name is looked up in the background.
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (state() != UA_EVENTSOURCESTATE_STARTED) return UA_STATUSCODE_BADINVALIDARGUMENT;
        if (endpoints.empty()) return connectToName(host, *port, application, context, cb);
        return connectTo(std::move(endpoints), validate, application, context, cb);
    }

    UA_StatusCode listen(const std::vector<std::pair<std::string, tcp::endpoint>> &endpoints, bool reuse, bool validate,
                         void *application, void *context, UA_ConnectionManager_connectionCallback cb) {
        std::size_t succeeded = 0;
        for (const auto &[host, ep] : endpoints) {
            auto s = std::make_shared<TcpListener>(loop->ioContext);
            error_code ec;
            if (!openCloexec(s->acceptor, ep.protocol(), SOCK_STREAM)) continue;
            s->acceptor.set_option(net::socket_base::reuse_address(reuse), ec);
            if (ec) continue;
            if (ep.address().is_v6()) {
                s->acceptor.set_option(net::ip::v6_only(true), ec);
                if (ec) continue;
            }
            s->acceptor.bind(ep, ec);
            if (ec) continue;
            if (validate) {
                ++succeeded;
                continue;
            }
            s->acceptor.listen(kListenBacklog, ec);
            if (ec) continue;
            s->id = nextId++;
            s->callback = cb;
            s->application = application;
            s->context = context;
            s->address = host.empty() ? ep.address().to_string() : host;
            auto local = s->acceptor.local_endpoint(ec);
            s->port = ec ? 0 : local.port();
            listeners.emplace(s->id, s);
            UA_KeyValueMap params = emptyMap();
            UA_String address = UA_STRING(const_cast<char *>(s->address.c_str()));
            UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("listen-address")), &address,
                                     &UA_TYPES[UA_TYPES_STRING]);
            UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("listen-port")), &s->port,
                                     &UA_TYPES[UA_TYPES_UINT16]);
            struct Clear {
                UA_KeyValueMap *m;
                ~Clear() { UA_KeyValueMap_clear(m); }
            } clear{&params};
            notify(*s, UA_CONNECTIONSTATE_ESTABLISHED, &params);
            startAccept(s);
            ++succeeded;
        }
        return succeeded > 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
    }

    // Waits until the listener is readable and accepts with accept4, so that the new socket is
    // close-on-exec from the start.
    void startAccept(const std::shared_ptr<TcpListener> &s) {
        if (s->closing || s->acceptPending) return;
        s->acceptPending = true;
        s->acceptor.async_wait(tcp::acceptor::wait_read, counted([this, s](const error_code &ec) { onAccept(s, ec); }));
    }

    void onAccept(const std::shared_ptr<TcpListener> &s, const error_code &ec) {
        s->acceptPending = false;
        if (s->closing) return;
        if (ec) {
            closeSocket(s);
            return;
        }
        sockaddr_storage peer{};
        socklen_t len = sizeof(peer);
        int fd = ::accept4(s->acceptor.native_handle(), reinterpret_cast<sockaddr *>(&peer), &len,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || transientAcceptError(err)) {
                startAccept(s);
            } else if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Out of descriptors or memory for now: the listener stays and tries again later.
                s->acceptPending = true;
                s->backoff.expires_after(kAcceptBackoff);
                s->backoff.async_wait(counted([this, s](const error_code &) {
                    s->acceptPending = false;
                    startAccept(s);
                }));
            } else {
                closeSocket(s);
            }
            return;
        }
        auto c = std::make_shared<TcpConnection>(loop->ioContext, receiveBufferSize);
        error_code e;
        c->socket.assign(s->acceptor.local_endpoint(e).protocol(), fd, e);
        if (e) {
            ::close(fd);
            startAccept(s);
            return;
        }
        c->socket.set_option(tcp::no_delay(true), e);
        if (e) {
            startAccept(s);
            return; // the socket closes with the record
        }
        c->id = nextId++;
        c->callback = s->callback;
        c->application = s->application;
        c->context = s->context;
        c->accepted = true;
        connections.emplace(c->id, c);
        auto remote = c->socket.remote_endpoint(e);
        std::string text = e ? std::string() : remote.address().to_string();
        UA_KeyValueMap params = emptyMap();
        UA_String address = UA_STRING(const_cast<char *>(text.c_str()));
        UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("remote-address")), &address,
                                 &UA_TYPES[UA_TYPES_STRING]);
        {
            struct Clear {
                UA_KeyValueMap *m;
                ~Clear() { UA_KeyValueMap_clear(m); }
            } clear{&params};
            notify(*c, UA_CONNECTIONSTATE_ESTABLISHED, &params);
        }
        readLoop(c);
        startAccept(s);
    }

    UA_StatusCode connectTo(std::vector<tcp::endpoint> endpoints, bool validate, void *application, void *context,
                            UA_ConnectionManager_connectionCallback cb) {
        if (validate) {
            tcp::socket probe(loop->ioContext);
            return openCloexec(probe, endpoints.front().protocol(), SOCK_STREAM) ? UA_STATUSCODE_GOOD
                                                                                 : UA_STATUSCODE_BADINTERNALERROR;
        }
        auto c = opening(application, context, cb);
        c->endpoints = std::move(endpoints);
        const UA_KeyValueMap none = emptyMap();
        notify(*c, UA_CONNECTIONSTATE_OPENING, &none);
        if (!c->closing && !connectNext(c)) shutdownAndClose(c);
        return UA_STATUSCODE_GOOD;
    }

    // Reports OPENING at once; the resolver's own thread looks the name up, so that no lock of the
    // loop is held meanwhile. A name that is not found closes the connection.
    UA_StatusCode connectToName(const std::string &host, UA_UInt16 port, void *application, void *context,
                                UA_ConnectionManager_connectionCallback cb) {
        auto c = opening(application, context, cb);
        c->resolver = std::make_unique<tcp::resolver>(loop->ioContext);
        const UA_KeyValueMap none = emptyMap();
        notify(*c, UA_CONNECTIONSTATE_OPENING, &none);
        if (c->closing) return UA_STATUSCODE_GOOD;
        c->resolver->async_resolve(host, std::to_string(port),
                                   uncounted([this, c](const error_code &ec, tcp::resolver::results_type results) {
                                       onResolved(c, ec, results);
                                   }));
        return UA_STATUSCODE_GOOD;
    }

    std::shared_ptr<TcpConnection> opening(void *application, void *context,
                                           UA_ConnectionManager_connectionCallback cb) {
        auto c = std::make_shared<TcpConnection>(loop->ioContext, receiveBufferSize);
        c->id = nextId++;
        c->callback = cb;
        c->application = application;
        c->context = context;
        c->connecting = true;
        connections.emplace(c->id, c);
        return c;
    }

    void onResolved(const std::shared_ptr<TcpConnection> &c, const error_code &ec,
                    const tcp::resolver::results_type &results) {
        if (c->closing) return;
        if (!ec)
            for (const auto &r : results) c->endpoints.push_back(r.endpoint());
        if (!connectNext(c)) shutdownAndClose(c);
    }

    // Starts connecting to the next endpoint; false when none is left.
    bool connectNext(const std::shared_ptr<TcpConnection> &c) {
        while (c->nextEndpoint < c->endpoints.size()) {
            const tcp::endpoint ep = c->endpoints[c->nextEndpoint++];
            error_code ec;
            c->socket.close(ec);
            if (!openCloexec(c->socket, ep.protocol(), SOCK_STREAM)) continue;
            c->socket.async_connect(ep, counted([this, c](const error_code &e) { onConnected(c, e); }));
            return true;
        }
        return false;
    }

    void onConnected(const std::shared_ptr<TcpConnection> &c, const error_code &ec) {
        if (c->closing) return;
        if (ec) {
            if (!connectNext(c)) shutdownAndClose(c);
            return;
        }
        error_code e;
        c->socket.set_option(tcp::no_delay(true), e);
        if (e) {
            shutdownAndClose(c);
            return;
        }
        c->endpoints.clear();
        c->connecting = false;
        const UA_KeyValueMap none = emptyMap();
        notify(*c, UA_CONNECTIONSTATE_ESTABLISHED, &none);
        readLoop(c);
        writeBuffer(c); // sends queued while connecting
    }

    void readLoop(const std::shared_ptr<TcpConnection> &c) {
        if (c->closing || c->readPending) return;
        if (c->accepted && c->queuedBytes > kPauseReadingAbove) return; // resumed by onWritten
        c->readPending = true;
        c->socket.async_read_some(net::buffer(c->receiveBuffer),
                                  counted([this, c](const error_code &ec, std::size_t n) { onRead(c, ec, n); }));
    }

    void onRead(const std::shared_ptr<TcpConnection> &c, const error_code &ec, std::size_t n) {
        c->readPending = false;
        if (c->closeWhenSent) return; // closed by the application: nothing more is delivered
        if (c->closing || ec || n == 0) {
            shutdownAndClose(c);
            return;
        }
        const UA_KeyValueMap none = emptyMap();
        notify(*c, UA_CONNECTIONSTATE_ESTABLISHED, &none, UA_ByteString{n, c->receiveBuffer.data()});
        readLoop(c);
    }

    UA_StatusCode send(uintptr_t id, UA_ByteString *buf) {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (!buf) return UA_STATUSCODE_BADNOTFOUND;
        auto it = connections.find(id);
        if (it == connections.end()) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADNOTFOUND;
        }
        const std::shared_ptr<TcpConnection> &c = it->second;
        if (c->closeWhenSent) { // still registered until the removal: accepted and dropped
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_GOOD;
        }
        if (!c->accepted && c->queuedBytes + buf->length > kMaxQueuedOutgoingBytes) {
            UA_ByteString_clear(buf);
            shutdownAndClose(c);
            return UA_STATUSCODE_BADCONNECTIONCLOSED;
        }
        try {
            auto bytes = std::make_shared<std::vector<UA_Byte>>(buf->data, buf->data + buf->length);
            UA_ByteString_clear(buf);
            c->queuedBytes += bytes->size();
            c->sendQueue.push_back(std::move(bytes));
        } catch (const std::bad_alloc &) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        if (!c->connecting) writeBuffer(c); // while connecting, the queue waits for the connect
        return UA_STATUSCODE_GOOD;
    }

    void writeBuffer(const std::shared_ptr<TcpConnection> &c) {
        if (c->closing || c->writePending || c->sendQueue.empty()) return;
        c->writePending = true;
        std::shared_ptr<std::vector<UA_Byte>> front = c->sendQueue.front();
        net::async_write(c->socket, net::buffer(*front),
                         counted([this, c, front](const error_code &ec, std::size_t) { onWritten(c, ec); }));
    }

    void onWritten(const std::shared_ptr<TcpConnection> &c, const error_code &ec) {
        c->writePending = false;
        if (!c->sendQueue.empty()) {
            c->queuedBytes -= c->sendQueue.front()->size();
            c->sendQueue.pop_front();
        }
        if (ec || (c->closeWhenSent && c->sendQueue.empty())) {
            shutdownAndClose(c);
            return;
        }
        writeBuffer(c);
        if (!c->closeWhenSent) readLoop(c); // reading resumes once the queue has drained below the limit
    }

    UA_StatusCode close(uintptr_t id) {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (auto it = connections.find(id); it != connections.end()) {
            closeAfterSending(it->second);
            return UA_STATUSCODE_GOOD;
        }
        if (auto it = listeners.find(id); it != listeners.end()) {
            closeSocket(it->second);
            return UA_STATUSCODE_GOOD;
        }
        return UA_STATUSCODE_BADNOTFOUND;
    }

    // What was sent before the close goes out first (an ERR before closing, answers of one read), unless the
    // peer does not take it within the drain time.
    void closeAfterSending(const std::shared_ptr<TcpConnection> &c) {
        if (c->closing || c->closeWhenSent) return;
        if (c->sendQueue.empty() || c->connecting) return shutdownAndClose(c);
        c->closeWhenSent = true;
        c->drainTimer.expires_after(kCloseDrainTime);
        c->drainTimer.async_wait(counted([this, c](const error_code &ec) {
            if (!ec) shutdownAndClose(c);
        }));
        writeBuffer(c);
    }

    void shutdownAndClose(const std::shared_ptr<TcpConnection> &c) {
        if (!c || c->closing) return;
        c->closing = true;
        error_code ec;
        c->drainTimer.cancel();
        if (c->resolver) c->resolver->cancel();
        c->socket.cancel(ec);
        c->socket.shutdown(tcp::socket::shutdown_both, ec);
        c->socket.close(ec);
        postCounted([this, c] {
            connections.erase(c->id);
            const UA_KeyValueMap none = emptyMap();
            notify(*c, UA_CONNECTIONSTATE_CLOSING, &none);
            checkStopped();
        });
    }

    void closeSocket(const std::shared_ptr<TcpListener> &s) {
        if (s->closing) return;
        s->closing = true;
        error_code ec;
        s->backoff.cancel();
        s->acceptor.cancel(ec);
        s->acceptor.close(ec);
        postCounted([this, s] {
            listeners.erase(s->id);
            const UA_KeyValueMap none = emptyMap();
            notify(*s, UA_CONNECTIONSTATE_CLOSING, &none);
            checkStopped();
        });
    }
};

UA_ConnectionManager *createAsioTcpConnectionManager(UA_EventLoop *loop, std::uint64_t receiveBufferSize) {
    auto *m = allocate<AsioTcpConnectionManager>(AsioEventLoop::of(loop), receiveBufferSize);
    return m ? &m->cm : nullptr;
}

// ==== UDP =========================================================================================

namespace impl {

using udp = net::ip::udp;

struct UdpConnection {
    UdpConnection(net::io_context &io, std::size_t size) : socket(io), receiveBuffer(size) {}
    udp::socket socket;
    udp::endpoint remoteEndpoint{net::ip::address_v4::any(), 0};
    udp::endpoint senderEndpoint;
    std::vector<UA_Byte> receiveBuffer;
    std::deque<std::shared_ptr<std::vector<UA_Byte>>> sendQueue;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void *application = nullptr;
    void *context = nullptr;
    std::uint64_t id = 0;
    std::size_t queuedBytes = 0; // in sendQueue
    bool listening = false;
    bool closing = false;
};

// A datagram socket's queue of unsent datagrams stays below this; more is refused.
constexpr std::size_t kMaxQueuedDatagramBytes = 16u * 1024u * 1024u;

} // namespace impl

struct AsioUdpConnectionManager : ManagerBase<AsioUdpConnectionManager> {
    std::unordered_map<std::uint64_t, std::shared_ptr<UdpConnection>> connections;

    AsioUdpConnectionManager(AsioEventLoop *l, std::uint64_t size)
        : ManagerBase(l, size, "asio udp connection manager", "udp") {
        cm.eventSource.stop = [](UA_EventSource *es) { reinterpret_cast<AsioUdpConnectionManager *>(es)->stop(); };
        cm.openConnection = [](UA_ConnectionManager *c, const UA_KeyValueMap *params, void *application, void *context,
                               UA_ConnectionManager_connectionCallback cb) {
            return reinterpret_cast<AsioUdpConnectionManager *>(c)->openConnection(params, application, context, cb);
        };
        cm.sendWithConnection = [](UA_ConnectionManager *c, uintptr_t id, const UA_KeyValueMap *, UA_ByteString *buf) {
            return reinterpret_cast<AsioUdpConnectionManager *>(c)->send(id, buf);
        };
        cm.closeConnection = [](UA_ConnectionManager *c, uintptr_t id) {
            auto *m = reinterpret_cast<AsioUdpConnectionManager *>(c);
            std::lock_guard<std::recursive_mutex> lock(m->loop->mutex);
            auto it = m->connections.find(id);
            if (it == m->connections.end()) return UA_STATUSCODE_BADNOTFOUND;
            m->closeSocket(it->second);
            return UA_STATUSCODE_GOOD;
        };
    }

    void stop() {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        cm.eventSource.state = UA_EVENTSOURCESTATE_STOPPING;
        std::vector<std::shared_ptr<UdpConnection>> cs;
        for (auto &e : connections) cs.push_back(e.second);
        for (auto &c : cs) closeSocket(c);
        checkStopped();
    }

    void checkStopped() {
        if (state() == UA_EVENTSOURCESTATE_STOPPING && connections.empty())
            cm.eventSource.state = UA_EVENTSOURCESTATE_STOPPED;
    }

    UA_StatusCode openConnection(const UA_KeyValueMap *params, void *application, void *context,
                                 UA_ConnectionManager_connectionCallback cb) {
        {
            std::lock_guard<std::recursive_mutex> lock(loop->mutex);
            if (state() != UA_EVENTSOURCESTATE_STARTED || !params || !cb) return UA_STATUSCODE_BADINVALIDARGUMENT;
        }
        const UA_UInt16 *port = paramPort(params);
        if (!port) return UA_STATUSCODE_BADINVALIDARGUMENT;
        const bool validate = paramFlag(params, "validate");
        if (paramFlag(params, "listen")) {
            std::vector<std::string> hosts;
            if (!listenHosts(params, hosts)) return UA_STATUSCODE_BADINVALIDARGUMENT;
            std::vector<udp::endpoint> endpoints; // resolved before the loop's lock is taken
            for (const std::string &h : hosts) {
                if (h.empty()) {
                    endpoints.emplace_back(udp::v6(), *port);
                    endpoints.emplace_back(udp::v4(), *port);
                    continue;
                }
                for (auto &ep : resolve<udp>(loop->ioContext, h, *port, true)) endpoints.push_back(ep);
            }
            std::lock_guard<std::recursive_mutex> lock(loop->mutex);
            if (state() != UA_EVENTSOURCESTATE_STARTED) return UA_STATUSCODE_BADINVALIDARGUMENT;
            std::size_t succeeded = 0;
            const bool reuse = paramFlag(params, "reuse");
            for (const udp::endpoint &ep : endpoints) {
                auto c = std::make_shared<UdpConnection>(loop->ioContext, receiveBufferSize);
                error_code ec;
                if (!openCloexec(c->socket, ep.protocol(), SOCK_DGRAM)) continue;
                c->socket.set_option(net::socket_base::reuse_address(reuse), ec);
                if (ec) continue;
                if (ep.address().is_v6()) {
                    c->socket.set_option(net::ip::v6_only(true), ec);
                    if (ec) continue;
                }
                udp::endpoint bindTo = ep;
                if (ep.address().is_multicast())
                    bindTo = udp::endpoint(ep.address().is_v6() ? udp::v6() : udp::v4(), ep.port());
                c->socket.bind(bindTo, ec);
                if (ec) continue;
                if (setSocketOptions(*c, ep, params, true) != UA_STATUSCODE_GOOD) continue;
                ++succeeded;
                if (validate) continue;
                c->listening = true;
                adopt(c, application, context, cb);
                startReceive(c);
            }
            return succeeded > 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCONNECTIONREJECTED;
        }
        const UA_Variant *address = param(params, "address");
        if (!address || !UA_Variant_hasScalarType(address, &UA_TYPES[UA_TYPES_STRING]))
            return UA_STATUSCODE_BADINVALIDARGUMENT;
        std::string host = toStdString(*static_cast<UA_String *>(address->data));
        std::vector<udp::endpoint> endpoints = resolve<udp>(loop->ioContext, host, *port, false);
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (state() != UA_EVENTSOURCESTATE_STARTED) return UA_STATUSCODE_BADINVALIDARGUMENT;
        if (endpoints.empty()) return UA_STATUSCODE_BADCONNECTIONREJECTED;
        auto c = std::make_shared<UdpConnection>(loop->ioContext, receiveBufferSize);
        c->remoteEndpoint = endpoints.front();
        if (!openCloexec(c->socket, c->remoteEndpoint.protocol(), SOCK_DGRAM))
            return UA_STATUSCODE_BADCONNECTIONREJECTED;
        UA_StatusCode res = setSocketOptions(*c, c->remoteEndpoint, params, false);
        if (res != UA_STATUSCODE_GOOD || validate) return res;
        adopt(c, application, context, cb);
        return UA_STATUSCODE_GOOD;
    }

    void adopt(const std::shared_ptr<UdpConnection> &c, void *application, void *context,
               UA_ConnectionManager_connectionCallback cb) {
        c->id = nextId++;
        c->callback = cb;
        c->application = application;
        c->context = context;
        connections.emplace(c->id, c);
        const UA_KeyValueMap none = emptyMap();
        notify(*c, UA_CONNECTIONSTATE_ESTABLISHED, &none);
    }

    UA_StatusCode setSocketOptions(UdpConnection &c, const udp::endpoint &ep, const UA_KeyValueMap *params,
                                   bool listening) {
        if (!ep.address().is_multicast()) return UA_STATUSCODE_GOOD;
        net::ip::address_v4 interface = net::ip::address_v4::any();
        const UA_Variant *iv = param(params, "interface");
        std::string itext;
        if (iv && UA_Variant_hasScalarType(iv, &UA_TYPES[UA_TYPES_STRING]))
            itext = toStdString(*static_cast<UA_String *>(iv->data));
        error_code ec;
        if (!itext.empty()) {
            interface = net::ip::make_address_v4(itext, ec);
            if (ec) return UA_STATUSCODE_BADINVALIDARGUMENT;
        }
        const bool v6 = ep.address().is_v6();
        if (listening) {
            if (v6)
                c.socket.set_option(
                    net::ip::multicast::join_group(ep.address().to_v6(),
                                                   static_cast<unsigned long>(ep.address().to_v6().scope_id())),
                    ec);
            else
                c.socket.set_option(net::ip::multicast::join_group(ep.address().to_v4(), interface), ec);
            return ec ? UA_STATUSCODE_BADCONNECTIONREJECTED : UA_STATUSCODE_GOOD;
        }
        if (!itext.empty()) {
            if (v6)
                c.socket.set_option(net::ip::multicast::outbound_interface(0u), ec);
            else
                c.socket.set_option(net::ip::multicast::outbound_interface(interface), ec);
            if (ec) return UA_STATUSCODE_BADCONNECTIONREJECTED;
        }
        if (const UA_Variant *ttl = param(params, "ttl")) {
            if (!UA_Variant_hasScalarType(ttl, &UA_TYPES[UA_TYPES_UINT32])) return UA_STATUSCODE_BADINVALIDARGUMENT;
            UA_UInt32 hops = *static_cast<UA_UInt32 *>(ttl->data);
            if (hops > 255) return UA_STATUSCODE_BADINVALIDARGUMENT; // the option would throw
            c.socket.set_option(net::ip::multicast::hops(static_cast<int>(hops)), ec);
            if (ec) return UA_STATUSCODE_BADCONNECTIONREJECTED;
        }
        if (const UA_Variant *loopback = param(params, "loopback")) {
            if (!UA_Variant_hasScalarType(loopback, &UA_TYPES[UA_TYPES_BOOLEAN]))
                return UA_STATUSCODE_BADINVALIDARGUMENT;
            c.socket.set_option(net::ip::multicast::enable_loopback(*static_cast<UA_Boolean *>(loopback->data)), ec);
            if (ec) return UA_STATUSCODE_BADCONNECTIONREJECTED;
        }
        return UA_STATUSCODE_GOOD;
    }

    void startReceive(const std::shared_ptr<UdpConnection> &c) {
        if (c->closing || !c->listening) return;
        c->socket.async_receive_from(net::buffer(c->receiveBuffer), c->senderEndpoint,
                                     counted([this, c](const error_code &ec, std::size_t n) { onReceive(c, ec, n); }));
    }

    void onReceive(const std::shared_ptr<UdpConnection> &c, const error_code &ec, std::size_t n) {
        if (ec) {
            closeSocket(c);
            return;
        }
        if (n > 0) { // an empty datagram carries nothing; it does not end the socket
            UA_KeyValueMap params = emptyMap();
            std::string text = c->senderEndpoint.address().to_string();
            UA_String address = UA_STRING(const_cast<char *>(text.c_str()));
            UA_UInt16 port = c->senderEndpoint.port();
            UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("remote-address")), &address,
                                     &UA_TYPES[UA_TYPES_STRING]);
            UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("remote-port")), &port,
                                     &UA_TYPES[UA_TYPES_UINT16]);
            struct Clear {
                UA_KeyValueMap *m;
                ~Clear() { UA_KeyValueMap_clear(m); }
            } clear{&params};
            notify(*c, UA_CONNECTIONSTATE_ESTABLISHED, &params, UA_ByteString{n, c->receiveBuffer.data()});
        }
        startReceive(c);
    }

    UA_StatusCode send(uintptr_t id, UA_ByteString *buf) {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (!buf) return UA_STATUSCODE_BADNOTFOUND;
        auto it = connections.find(id);
        if (it == connections.end() || it->second->listening) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADNOTFOUND;
        }
        const std::shared_ptr<UdpConnection> &c = it->second;
        if (c->queuedBytes + buf->length > kMaxQueuedDatagramBytes) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        try {
            c->sendQueue.push_back(std::make_shared<std::vector<UA_Byte>>(buf->data, buf->data + buf->length));
            c->queuedBytes += buf->length;
        } catch (const std::bad_alloc &) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        UA_ByteString_clear(buf);
        if (c->sendQueue.size() == 1) writeNext(c);
        return UA_STATUSCODE_GOOD;
    }

    void writeNext(const std::shared_ptr<UdpConnection> &c) {
        if (c->closing || c->sendQueue.empty()) return;
        std::shared_ptr<std::vector<UA_Byte>> front = c->sendQueue.front();
        c->socket.async_send_to(net::buffer(*front), c->remoteEndpoint,
                                counted([this, c, front](const error_code &ec, std::size_t) {
                                    if (!c->sendQueue.empty()) {
                                        c->queuedBytes -= c->sendQueue.front()->size();
                                        c->sendQueue.pop_front();
                                    }
                                    if (ec)
                                        closeSocket(c);
                                    else
                                        writeNext(c);
                                }));
    }

    void closeSocket(const std::shared_ptr<UdpConnection> &c) {
        if (c->closing) return;
        c->closing = true;
        error_code ec;
        c->socket.cancel(ec);
        c->socket.close(ec);
        postCounted([this, c] {
            connections.erase(c->id);
            const UA_KeyValueMap none = emptyMap();
            notify(*c, UA_CONNECTIONSTATE_CLOSING, &none);
            checkStopped();
        });
    }
};

UA_ConnectionManager *createAsioUdpConnectionManager(UA_EventLoop *loop, std::uint64_t receiveBufferSize) {
    auto *m = allocate<AsioUdpConnectionManager>(AsioEventLoop::of(loop), receiveBufferSize);
    return m ? &m->cm : nullptr;
}

// ==== interrupts ==================================================================================

namespace impl {
struct SignalRecord {
    SignalRecord(net::io_context &io, uintptr_t h) : signalSet(io), handle(h) {}
    net::signal_set signalSet;
    uintptr_t handle;
    UA_InterruptCallback callback = nullptr;
    void *context = nullptr;
    std::uint64_t generation = 0;
    bool armed = false;
};
} // namespace impl

struct AsioInterruptManager {
    UA_InterruptManager im; // first
    AsioEventLoop *loop;
    std::unordered_map<uintptr_t, std::shared_ptr<SignalRecord>> records;
    std::shared_ptr<Token> token = std::make_shared<Token>();

    explicit AsioInterruptManager(AsioEventLoop *l) : im{}, loop(l) {
        im.eventSource.eventSourceType = UA_EVENTSOURCETYPE_INTERRUPTMANAGER;
        im.eventSource.name = UA_STRING_ALLOC("Asio interrupt manager");
        im.eventSource.state = UA_EVENTSOURCESTATE_FRESH;
        im.eventSource.start = [](UA_EventSource *es) { return of(es)->start(); };
        im.eventSource.stop = [](UA_EventSource *es) { of(es)->stop(); };
        im.eventSource.free = [](UA_EventSource *es) { return of(es)->free(); };
        im.registerInterrupt = [](UA_InterruptManager *m, uintptr_t handle, const UA_KeyValueMap *params,
                                  UA_InterruptCallback cb, void *context) {
            return of(&m->eventSource)->registerInterrupt(handle, params, cb, context);
        };
        im.deregisterInterrupt = [](UA_InterruptManager *m, uintptr_t handle) {
            of(&m->eventSource)->deregisterInterrupt(handle);
        };
    }
    static AsioInterruptManager *of(UA_EventSource *es) { return reinterpret_cast<AsioInterruptManager *>(es); }

    UA_StatusCode start() {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (im.eventSource.state != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
        im.eventSource.state = UA_EVENTSOURCESTATE_STARTING;
        for (auto &e : records) {
            if (armSignal(e.second)) continue;
            for (auto &r : records) disarmSignal(*r.second);
            im.eventSource.state = UA_EVENTSOURCESTATE_STOPPED;
            return UA_STATUSCODE_BADINTERNALERROR;
        }
        im.eventSource.state = UA_EVENTSOURCESTATE_STARTED;
        return UA_STATUSCODE_GOOD;
    }

    void stop() {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        im.eventSource.state = UA_EVENTSOURCESTATE_STOPPING;
        for (auto &r : records) disarmSignal(*r.second);
        checkStopped();
    }

    void checkStopped() {
        if (im.eventSource.state != UA_EVENTSOURCESTATE_STOPPING) return;
        for (auto &r : records)
            if (r.second->armed) return;
        im.eventSource.state = UA_EVENTSOURCESTATE_STOPPED;
    }

    UA_StatusCode free() {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (im.eventSource.state != UA_EVENTSOURCESTATE_FRESH && im.eventSource.state != UA_EVENTSOURCESTATE_STOPPED)
            return UA_STATUSCODE_BADINTERNALERROR;
        for (auto &r : records)
            if (r.second->armed) return UA_STATUSCODE_BADINTERNALERROR;
        token->alive = false;
        records.clear();
        UA_String_clear(&im.eventSource.name);
        UA_KeyValueMap_clear(&im.eventSource.params);
        delete this;
        return UA_STATUSCODE_GOOD;
    }

    bool armSignal(const std::shared_ptr<SignalRecord> &r) {
        if (r->armed) return true;
        error_code ec;
        r->signalSet.add(static_cast<int>(r->handle), ec);
        if (ec) return false;
        ++r->generation;
        r->armed = true;
        waitForSignal(r);
        return true;
    }

    void waitForSignal(const std::shared_ptr<SignalRecord> &r) {
        std::uint64_t generation = r->generation;
        loop->retain();
        r->signalSet.async_wait(net::bind_executor(
            loop->strand, [core = loop->core, token = token, this, r, generation](const error_code &ec, int) {
                runHandler(core, token.get(), [&] { onSignal(r, generation, ec); });
            }));
    }

    void onSignal(const std::shared_ptr<SignalRecord> &r, std::uint64_t generation, const error_code &ec) {
        AsioEventLoop *l = loop;
        struct Releaser {
            AsioEventLoop *l;
            ~Releaser() { l->release(); }
        } releaser{l};
        if (ec || !r->armed || r->generation != generation) {
            r->armed = false;
            checkStopped();
            return;
        }
        if (r->callback) {
            UA_KeyValueMap none = emptyMap();
            Unlocked unlocked(loop->mutex);
            r->callback(&im, r->handle, r->context, &none);
        }
        if (r->armed && r->generation == generation) {
            waitForSignal(r);
        } else {
            r->armed = false;
            checkStopped();
        }
    }

    void disarmSignal(SignalRecord &r) {
        if (!r.armed) return;
        ++r.generation;
        error_code ec;
        r.signalSet.cancel(ec);
        r.signalSet.clear(ec);
    }

    UA_StatusCode registerInterrupt(uintptr_t handle, const UA_KeyValueMap *params, UA_InterruptCallback cb,
                                    void *context) {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (!cb || handle == 0 || (params && !UA_KeyValueMap_isEmpty(params))) return UA_STATUSCODE_BADINVALIDARGUMENT;
        if (records.count(handle)) return UA_STATUSCODE_BADINVALIDARGUMENT;
        std::shared_ptr<SignalRecord> r;
        try {
            r = std::make_shared<SignalRecord>(loop->ioContext, handle);
            r->callback = cb;
            r->context = context;
            records.emplace(handle, r);
        } catch (...) {
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        if (im.eventSource.state != UA_EVENTSOURCESTATE_STARTED) return UA_STATUSCODE_GOOD;
        if (armSignal(r)) return UA_STATUSCODE_GOOD;
        records.erase(handle);
        return UA_STATUSCODE_BADINTERNALERROR;
    }

    void deregisterInterrupt(uintptr_t handle) {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        auto it = records.find(handle);
        if (it == records.end()) return;
        disarmSignal(*it->second);
        records.erase(it);
    }
};

UA_InterruptManager *createAsioInterruptManager(UA_EventLoop *loop) {
    auto *m = allocate<AsioInterruptManager>(AsioEventLoop::of(loop));
    return m ? &m->im : nullptr;
}

// ==== creation ====================================================================================

UA_EventLoop *ZENK_ASIO_CREATOR(net::io_context &ioContext, const UA_Logger *logger,
                                const AsioEventLoopOptions &options) {
    std::shared_ptr<Core> core;
    try {
        core = std::make_shared<Core>(ioContext);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    auto *l = allocate<AsioEventLoop>(ioContext, core);
    if (!l) return nullptr;
    UA_EventLoop &h = l->header;
    h.logger = logger;
    h.state = UA_EVENTLOOPSTATE_FRESH;
    h.start = AsioEventLoop::start;
    h.stop = AsioEventLoop::stop;
    h.free = AsioEventLoop::free;
    h.run = AsioEventLoop::run;
    h.cancel = AsioEventLoop::cancel;
    h.dateTime_now = AsioEventLoop::dateTimeNow;
    h.dateTime_nowMonotonic = AsioEventLoop::dateTimeNowMonotonic;
    h.dateTime_localTimeUtcOffset = AsioEventLoop::localTimeUtcOffset;
    h.nextTimer = AsioEventLoop::nextTimer;
    h.addTimer = AsioEventLoop::addTimer;
    h.modifyTimer = AsioEventLoop::modifyTimer;
    h.removeTimer = AsioEventLoop::removeTimer;
    h.addDelayedCallback = AsioEventLoop::addDelayedCallback;
    h.removeDelayedCallback = AsioEventLoop::removeDelayedCallback;
    h.registerEventSource = AsioEventLoop::registerEventSource;
    h.deregisterEventSource = AsioEventLoop::deregisterEventSource;
    h.lock = AsioEventLoop::lock;
    h.unlock = AsioEventLoop::unlock;

    auto add = [&](UA_EventSource *es) {
        if (!es) return false;
        if (h.registerEventSource(&h, es) == UA_STATUSCODE_GOOD) return true;
        es->free(es);
        return false;
    };
    auto asSource = [](auto *m) { return m ? &m->eventSource : nullptr; };
    if ((options.tcp && !add(asSource(createAsioTcpConnectionManager(&h, options.tcpReceiveBufferSize)))) ||
        (options.udp && !add(asSource(createAsioUdpConnectionManager(&h, options.udpReceiveBufferSize)))) ||
        (options.interrupts && !add(asSource(createAsioInterruptManager(&h))))) {
        h.free(&h);
        return nullptr;
    }
    return &h;
}

} // namespace zenk::detail::ZENK_ASIO_NAMESPACE
