// The Asio event loop: start, stop and run on the application's I/O context, timers, delayed
// callbacks, event sources, and the creator that registers the requested sources.
#include "loop.hpp"

namespace zenk::detail::ZENK_ASIO_NAMESPACE {

namespace {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > kInt64Max - b) return kInt64Max;
    return a + b;
}

} // namespace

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
    // Posted to the I/O context, not the strand: a delayed callback (a client's delivery of what it queued for
    // the application) may wait for another thread while the strand goes on serving the loop's other handlers.
    net::post(ioContext, [core = core, f = [this] {
                  struct Done {
                      AsioEventLoop *l;
                      ~Done() {
                          l->delayedRunScheduled = false;
                          l->release();
                          l->scheduleDelayedCallbacks(); // what a throwing callback left behind
                      }
                  } done{this};
                  runDelayedCallbacks();
              }]() mutable { runHandler(core, nullptr, f); });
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
    h.inCallback = AsioEventLoop::inCallback;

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
