// The stack's own event loop: timers, delayed callbacks, posted tasks and file descriptors watched
// with epoll. run waits in epoll_wait until the next timer, activity, or a wake-up through an eventfd.
#include "network/loop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace ua::net {

namespace {

// What nextTimer reports when neither a timer nor a delayed callback is waiting.
constexpr UA_DateTime kNever = INT64_MAX;
// The most events taken from one epoll_wait. Further ready descriptors are left for the next
// round.
constexpr int kMaxEvents = 64;

// Milliseconds to 100 ns ticks: truncated, saturating; invalid intervals are refused before.
std::int64_t toTicks(double ms) {
    // 1.5 ms gives 15000 ticks; 0.00005 ms gives 0.5, which the cast cuts to 0.
    double ticks = ms * 10000.0;
    // The bound is 2^63, because INT64_MAX has no exact double. Casting a value this large would
    // be undefined behaviour.
    if (ticks >= 9223372036854775808.0) return INT64_MAX;
    return static_cast<std::int64_t>(ticks);
}

// Keeps NaN, infinities and negative values away from toTicks, whose cast is not defined for NaN.
// An interval of 0 is allowed.
bool validInterval(double ms) { return std::isfinite(ms) && ms >= 0.0; }

// A far deadline stays at the end of the range instead of wrapping into the past, where it would
// be due at once. The sign of b tells which end was passed.
std::int64_t addSaturated(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

} // namespace

UA_StatusCode copyName(UA_String *target, const UA_String &name) {
    *target = UA_STRING_NULL;
    // An empty name stays the null string set above and needs no allocation.
    if (name.length == 0) return UA_STATUSCODE_GOOD;
    return UA_String_copy(&name, target);
}

// ---- creation and lookup -----------------------------------------------------------------------

Loop::Loop(const UA_Logger *logger) {
    // Clears the C struct before it is filled, so the list of event sources starts empty.
    std::memset(&record_, 0, sizeof(record_));
    record_.self = this;
    UA_EventLoop &h = record_.header;
    h.logger = logger;
    h.state = UA_EVENTLOOPSTATE_FRESH;
    h.start = &Loop::opStart;
    h.stop = &Loop::opStop;
    h.free = &Loop::opFree;
    h.run = &Loop::opRun;
    h.cancel = &Loop::opCancel;
    h.dateTime_now = &Loop::opNow;
    h.dateTime_nowMonotonic = &Loop::opNowMonotonic;
    h.dateTime_localTimeUtcOffset = &Loop::opLocalTimeUtcOffset;
    h.nextTimer = &Loop::opNextTimer;
    h.addTimer = &Loop::opAddTimer;
    h.modifyTimer = &Loop::opModifyTimer;
    h.removeTimer = &Loop::opRemoveTimer;
    h.addDelayedCallback = &Loop::opAddDelayedCallback;
    h.removeDelayedCallback = &Loop::opRemoveDelayedCallback;
    h.registerEventSource = &Loop::opRegisterEventSource;
    h.deregisterEventSource = &Loop::opDeregisterEventSource;
    h.lock = &Loop::opLock;
    h.unlock = &Loop::opUnlock;
    h.inCallback = &Loop::opInCallback;
}

// Also runs when create gives up halfway, hence the checks for descriptors that were not opened.
Loop::~Loop() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (epollFd_ >= 0) ::close(epollFd_);
}

Loop *Loop::create(const UA_Logger *logger) {
    Loop *loop = new (std::nothrow) Loop(logger);
    if (!loop) return nullptr;
    loop->epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    loop->wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool ok = loop->epollFd_ >= 0 && loop->wakeFd_ >= 0;
    if (ok) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // Key 0 marks the wake-up eventfd. For watch the same value means failure, so it cannot be
        // mistaken for a watched descriptor.
        ev.data.u64 = 0;
        ok = ::epoll_ctl(loop->epollFd_, EPOLL_CTL_ADD, loop->wakeFd_, &ev) == 0;
    }
    if (!ok) {
        delete loop;
        return nullptr;
    }
    return loop;
}

Loop *Loop::fromHandle(UA_EventLoop *el) {
    // The run pointer serves as a type tag: the cast below is valid only for a handle embedded in
    // a LoopRecord, and a loop of another implementation has a different run.
    if (!el || el->run != &Loop::opRun) return nullptr;
    return reinterpret_cast<LoopRecord *>(el)->self;
}

// ---- what event sources use ---------------------------------------------------------------------

std::uint64_t Loop::watch(int fd, std::uint32_t events, FdHandler handler) {
    // Events carry this key and not the descriptor. If a handler closes a descriptor and its
    // number is reused in the same round, an event left over from the old one finds no watch.
    std::uint64_t key = nextWatchKey_;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    try {
        // The map entry is made before epoll knows the descriptor, so running out of memory leaves
        // nothing to undo there. If epoll refuses, the entry is taken out again.
        watches_.emplace(key, std::make_shared<Watch>(Watch{fd, std::move(handler)}));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        watches_.erase(key);
        return 0;
    }
    ++nextWatchKey_;
    return key;
}

// The given events replace the previous ones, so the caller passes the full set it wants.
bool Loop::rewatch(std::uint64_t key, std::uint32_t events) {
    auto it = watches_.find(key);
    if (it == watches_.end()) return false;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    return ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, it->second->fd, &ev) == 0;
}

// To be called while the descriptor is still open. An unknown key, such as one already unwatched,
// is ignored.
void Loop::unwatch(std::uint64_t key) {
    auto it = watches_.find(key);
    if (it == watches_.end()) return;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second->fd, nullptr);
    watches_.erase(it);
}

// Tasks run in processTasks on the thread of run, in the order they were posted.
void Loop::post(std::function<void()> task) {
    tasks_.push_back(std::move(task));
    wake();
}

// Several sends made within one batch can share one flush: the function is kept until endBatch or
// flushBatch calls it.
void Loop::atBatchEnd(std::function<void()> flush) {
    batchEnd_.push_back(std::move(flush));
    wake(); // a run waiting meanwhile writes it before it waits again
}

// Batches nest on one thread and only the outermost end flushes. While another thread has a batch
// open the result is false, and the caller must then not call endBatch.
bool Loop::beginBatch() {
    const std::thread::id self = std::this_thread::get_id();
    if (batchDepth_ > 0 && batchThread_ != self) return false;
    batchThread_ = self;
    ++batchDepth_;
    return true;
}

void Loop::endBatch() {
    // With two nested batches the inner end takes the depth from 2 to 1 and returns; the outer one
    // reaches 0 and flushes.
    if (--batchDepth_ > 0) return;
    flushBatch();
    batchThread_ = std::thread::id{};
}

void Loop::flushBatch() {
    // A flush may defer another one. Swapping the list out keeps the iteration valid, and the
    // outer loop picks up what was added.
    while (!batchEnd_.empty()) {
        std::vector<std::function<void()>> due;
        due.swap(batchEnd_);
        for (auto &flush : due) flush();
    }
}

void Loop::wake() {
    // Outside the wait no signal is needed, as run looks for ready work before it waits again.
    // waiting_ changes under the mutex, so callers should hold it.
    if (!waiting_) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof(one));
}

// ---- life cycle ---------------------------------------------------------------------------------

UA_StatusCode Loop::start() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (state() != UA_EVENTLOOPSTATE_FRESH && state() != UA_EVENTLOOPSTATE_STOPPED)
        return UA_STATUSCODE_BADINTERNALERROR;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    for (UA_EventSource *es = record_.header.eventSources; es; es = es->next) {
        const UA_StatusCode r = es->start(es); // every source is started; the first failure is the result
        if (res == UA_STATUSCODE_GOOD) res = r;
    }
    if (res != UA_STATUSCODE_GOOD) return res;
    // Timers do not run before this point, since processTimers requires the started state.
    setState(UA_EVENTLOOPSTATE_STARTED);
    return UA_STATUSCODE_GOOD;
}

// A source may need further rounds to close, so the loop can remain in STOPPING after this
// returns; checkStopped completes the change here or at the end of a later run. Delayed callbacks
// are kept for such a run or for free.
void Loop::stop() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (state() != UA_EVENTLOOPSTATE_STARTED) return;
    setState(UA_EVENTLOOPSTATE_STOPPING);
    for (UA_EventSource *es = record_.header.eventSources; es; es = es->next) {
        if (es->state == UA_EVENTSOURCESTATE_STARTING || es->state == UA_EVENTSOURCESTATE_STARTED) es->stop(es);
    }
    for (auto &[id, timer] : timers_) {
        // When stop is called from a timer callback, processTimers still holds that timer. These
        // two changes keep it from scheduling the timer again.
        timer->active = false;
        ++timer->generation;
    }
    timers_.clear();
    timerQueue_.clear();
    checkStopped();
}

// Moves from STOPPING to STOPPED once no source is left in another state. With no sources
// registered this happens within stop itself.
void Loop::checkStopped() {
    if (state() != UA_EVENTLOOPSTATE_STOPPING) return;
    for (UA_EventSource *es = record_.header.eventSources; es; es = es->next) {
        if (es->state != UA_EVENTSOURCESTATE_STOPPED) return;
    }
    setState(UA_EVENTLOOPSTATE_STOPPED);
}

// Permitted only before the first start or after a completed stop. Delayed callbacks still run,
// while posted tasks and deferred flushes are dropped; then the sources are freed, and the loop
// last.
UA_StatusCode Loop::free() {
    {
        std::unique_lock<std::recursive_mutex> lock(mutex);
        if (state() != UA_EVENTLOOPSTATE_FRESH && state() != UA_EVENTLOOPSTATE_STOPPED)
            return UA_STATUSCODE_BADINTERNALERROR;
        // The list is read afresh each time, because a callback may add another one.
        while (!delayed_.empty()) {
            UA_DelayedCallback *dc = delayed_.front();
            delayed_.pop_front();
            if (dc && dc->callback) unlocked([dc] { dc->callback(dc->application, dc->context); });
        }
        tasks_.clear();
        batchEnd_.clear(); // deferred writes of sources that go now
        while (UA_EventSource *es = record_.header.eventSources) {
            // The source is unlinked before it is freed, since its next pointer is gone
            // afterwards. FRESH is a state in which a source can be freed.
            record_.header.eventSources = es->next;
            es->next = nullptr;
            es->state = UA_EVENTSOURCESTATE_FRESH;
            es->free(es);
        }
        UA_KeyValueMap_clear(&record_.header.params);
    }
    // Done after the block that held the lock, because destroying a locked mutex is undefined.
    delete this;
    return UA_STATUSCODE_GOOD;
}

// ---- run ----------------------------------------------------------------------------------------

bool Loop::hasReadyWork(UA_DateTime now) const {
    if (!tasks_.empty()) return true;
    if (!delayed_.empty()) return true;
    // Timers count only in the started state, matching processTimers. Otherwise a due timer would
    // keep run polling without ever being handled.
    return state() == UA_EVENTLOOPSTATE_STARTED && !timerQueue_.empty() && timerQueue_.begin()->first <= now;
}

// Goes round until a round did some work, a cancel arrived, the timeout passed or the loop
// stopped. Each round handles timers first, then events, tasks and delayed callbacks.
UA_StatusCode Loop::run(UA_UInt32 timeout) {
    std::unique_lock<std::recursive_mutex> lock(mutex);
    // running_ refuses a second run, be it from another thread or from a callback of this one.
    if (running_ || state() == UA_EVENTLOOPSTATE_FRESH) return UA_STATUSCODE_BADINTERNALERROR;
    if (state() == UA_EVENTLOOPSTATE_STOPPED) return UA_STATUSCODE_GOOD;
    running_ = true;
    runner_ = std::this_thread::get_id();
    // Resets the flags on every way out, exceptions included. It is declared after the lock and so
    // destroyed before it, which means the flags change while the mutex is still held.
    struct Done {
        Loop &loop;
        ~Done() {
            loop.running_ = false;
            loop.waiting_ = false;
        }
    } done{*this};

    // A timeout of 100 ms puts the deadline 1,000,000 ticks ahead. A timeout of 0 gives a single
    // round that does not wait.
    const UA_DateTime deadline = addSaturated(UA_DateTime_nowMonotonic(), UA_Int64(timeout) * UA_DATETIME_MSEC);
    epoll_event events[kMaxEvents];
    for (;;) {
        UA_DateTime now = UA_DateTime_nowMonotonic();
        int waitMs = 0;
        if (!hasReadyWork(now)) {
            UA_DateTime until = deadline;
            if (state() == UA_EVENTLOOPSTATE_STARTED && !timerQueue_.empty() && timerQueue_.begin()->first < until)
                until = timerQueue_.begin()->first;
            UA_DateTime ticks = until > now ? until - now : 0;
            // Round up, so that a timer is never found not yet due after the wait.
            UA_DateTime ms = ticks / UA_DATETIME_MSEC + (ticks % UA_DATETIME_MSEC ? 1 : 0);
            // 25000 ticks become 2 + 1 = 3 ms. A wait beyond INT_MAX is cut short, and the loop
            // simply goes round again.
            waitMs = ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        flushBatch(); // nothing deferred waits through the wait
        // Set before the mutex is released, so a thread that adds work afterwards sees it and
        // writes to the eventfd. The eventfd stays readable, so a write just before epoll_wait
        // still ends the wait.
        waiting_ = true;
        int n;
        {
            // Wait without the lock: other threads may add work (and wake this wait) meanwhile.
            mutex.unlock();
            // Takes the mutex back at the end of the block. The mutex is recursive and was
            // released by one level only, so a caller that holds it around run would keep other
            // threads out for the whole wait.
            struct Relock {
                std::recursive_mutex &m;
                ~Relock() { m.lock(); }
            } relock{mutex};
            n = ::epoll_wait(epollFd_, events, kMaxEvents, waitMs);
        }
        waiting_ = false;
        if (n < 0) n = 0; // EINTR: go round again
        bool cancelled = false;
        bool worked;
        {
            // The round's sends to one connection leave together at its end.
            struct Batch {
                Loop &loop;
                // False when another thread has a batch open. This round then neither ends that
                // batch nor makes the early flush below.
                const bool open = loop.beginBatch();
                ~Batch() {
                    if (open) loop.endBatch();
                }
            } batch{*this};
            worked = processTimers();
            worked |= processEvents(events, n, cancelled);
            worked |= processTasks();
            // Delayed callbacks deliver to the application, which may take long: what the round gathered so
            // far leaves first.
            if (batch.open && !delayed_.empty()) flushBatch();
            worked |= processDelayed();
        }
        // A wake-up alone does not count as work, so the loop then waits again for what is left
        // until the same deadline.
        if (worked || cancelled || UA_DateTime_nowMonotonic() >= deadline || state() == UA_EVENTLOOPSTATE_STOPPED)
            break;
    }
    running_ = false;
    // Sources may have finished closing during the rounds; this is where a pending stop completes.
    checkStopped();
    return UA_STATUSCODE_GOOD;
}

// Returns whether a handler ran. Reading the eventfd does not count, and a cancel is reported
// separately.
bool Loop::processEvents(const epoll_event *events, int count, bool &cancelled) {
    bool worked = false;
    for (int i = 0; i < count; ++i) {
        std::uint64_t key = events[i].data.u64;
        if (key == 0) {
            std::uint64_t value;
            // Reading resets the counter; without it epoll would report the eventfd again at once.
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &value, sizeof(value));
            if (cancelRequested_.exchange(false)) cancelled = true;
            continue;
        }
        auto it = watches_.find(key);
        if (it == watches_.end()) continue; // unwatched by an earlier handler of this round
        // The handler may unwatch its own key, which erases the map entry. This reference keeps
        // the function object alive until it returns.
        std::shared_ptr<Watch> w = it->second;
        w->handler(events[i].events);
        worked = true;
    }
    return worked;
}

bool Loop::processTasks() {
    bool worked = false;
    while (!tasks_.empty()) {
        // The task is moved out and removed before it runs, so it can post others. Those run in
        // this same loop.
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        task();
        worked = true;
    }
    return worked;
}

// A callback added by another one runs in the same pass. If an earlier step of the round has
// stopped the loop completely, the remaining ones wait for free.
bool Loop::processDelayed() {
    if (state() != UA_EVENTLOOPSTATE_STARTED && state() != UA_EVENTLOOPSTATE_STOPPING) return false;
    bool worked = false;
    while (!delayed_.empty()) {
        UA_DelayedCallback *dc = delayed_.front();
        // Removed before the call and not touched after it, so the callback may release or add its
        // own structure again.
        delayed_.pop_front();
        worked = true;
        if (dc && dc->callback) unlocked([dc] { dc->callback(dc->application, dc->context); });
    }
    return worked;
}

// Takes no lock, so it does not have to wait for a round in progress. The write is unconditional:
// if run is not waiting yet, the eventfd stays readable and ends the next wait.
void Loop::opCancel(UA_EventLoop *el) {
    Loop *self = fromHandle(el);
    self->cancelRequested_.store(true);
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(self->wakeFd_, &one, sizeof(one));
}

// ---- timers -------------------------------------------------------------------------------------

void Loop::schedule(UA_UInt64 id, Timer &t, UA_DateTime nextTime) {
    // The queue is ordered by time and id, so the old entry must be found with the old time before
    // nextTime changes.
    timerQueue_.erase({t.nextTime, id});
    t.nextTime = nextTime;
    timerQueue_.insert({nextTime, id});
}

// The first run is one interval after the base, or after now without a base. With a base of
// 1,000,000 and 50 ms, or 500,000 ticks, that is 1,500,000. The base is on the monotonic clock.
UA_StatusCode Loop::addTimer(UA_Callback cb, void *application, void *data, double intervalMs,
                             const UA_DateTime *baseTime, UA_TimerPolicy policy, UA_UInt64 *callbackId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!validInterval(intervalMs)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    auto timer = std::make_shared<Timer>();
    timer->callback = cb;
    timer->application = application;
    timer->data = data;
    timer->policy = policy;
    timer->interval = toTicks(intervalMs);
    UA_DateTime base = baseTime ? *baseTime : UA_DateTime_nowMonotonic();
    UA_UInt64 id = nextTimerId_++;
    timer->nextTime = addSaturated(base, timer->interval);
    timers_.emplace(id, timer);
    timerQueue_.insert({timer->nextTime, id});
    if (callbackId) *callbackId = id;
    // A waiting run may have chosen its wait for a later timer and has to compute it again.
    wake();
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode Loop::modifyTimer(UA_UInt64 id, double intervalMs, const UA_DateTime *baseTime, UA_TimerPolicy policy) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = timers_.find(id);
    if (it == timers_.end() || !validInterval(intervalMs)) return UA_STATUSCODE_BADNOTFOUND;
    Timer &t = *it->second;
    // If the timer is modified from its own callback, the new generation tells processTimers to
    // leave the schedule made here alone.
    ++t.generation;
    t.interval = toTicks(intervalMs);
    t.policy = policy;
    UA_DateTime base = baseTime ? *baseTime : UA_DateTime_nowMonotonic();
    schedule(id, t, addSaturated(base, t.interval));
    wake();
    return UA_STATUSCODE_GOOD;
}

void Loop::removeTimer(UA_UInt64 id) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    Timer &t = *it->second;
    // A callback in progress may still hold the timer after it leaves the map; these marks stop it
    // from being queued again.
    t.active = false;
    ++t.generation;
    timerQueue_.erase({t.nextTime, id});
    timers_.erase(it);
}

// The result is a point in time, not a delay, and may lie in the past for an overdue timer. A
// pending delayed callback counts as due now.
UA_DateTime Loop::nextTimer() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (!delayed_.empty()) return UA_DateTime_nowMonotonic();
    if (timerQueue_.empty()) return kNever;
    return timerQueue_.begin()->first;
}

// Works on a copy of the due entries, because callbacks may add, change or remove timers and with
// them the queue.
bool Loop::processTimers() {
    if (state() != UA_EVENTLOOPSTATE_STARTED) return false;
    const UA_DateTime now = UA_DateTime_nowMonotonic();
    // Each timer due now runs once in this round, in due order; timers that come due again during
    // the round (an interval of 0) wait for the next one.
    std::vector<std::pair<UA_DateTime, UA_UInt64>> due;
    for (auto &entry : timerQueue_) {
        if (entry.first > now) break;
        due.push_back(entry);
    }
    for (auto [dueTime, id] : due) {
        if (state() != UA_EVENTLOOPSTATE_STARTED) break;
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second->nextTime != dueTime)
            continue; // removed or rescheduled by an earlier callback
        std::shared_ptr<Timer> t = it->second;
        const std::uint64_t generation = t->generation;
        // A one-time timer leaves both containers before its callback, so its id is already
        // unknown inside it.
        if (t->policy == UA_TIMERPOLICY_ONCE) {
            t->active = false;
            timerQueue_.erase({t->nextTime, id});
            timers_.erase(it);
        }
        if (t->callback) unlocked([&t] { t->callback(t->application, t->data); });
        if (!t->active || t->generation != generation)
            continue; // removed, modified or cancelled by a stop inside the callback
        const UA_DateTime after = UA_DateTime_nowMonotonic();
        UA_DateTime next;
        // Counts the interval from the end of the callback, so the time the callback takes shifts
        // all later runs.
        if (t->policy == UA_TIMERPOLICY_CURRENTTIME) {
            next = addSaturated(after, t->interval);
        } else if (t->interval == 0) {
            next = after;
        } else {
            // The first point of the grid after now; skipped periods do not run.
            next = t->nextTime;
            if (next <= after) {
                // With a due time of 1000, an interval of 100 and now at 1250, this gives 250 /
                // 100 + 1 = 3 periods, hence 1300. With now at exactly 1300 the result is 1400, so
                // the next run lies after now.
                std::int64_t periods = (after - next) / t->interval + 1;
                std::int64_t step;
                if (__builtin_mul_overflow(periods, t->interval, &step)) step = INT64_MAX;
                next = addSaturated(next, step);
            }
        }
        schedule(id, *t, next);
    }
    return !due.empty();
}

// ---- event sources ------------------------------------------------------------------------------

UA_StatusCode Loop::opRegisterEventSource(UA_EventLoop *el, UA_EventSource *es) {
    if (!es) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Loop *self = fromHandle(el);
    std::lock_guard<std::recursive_mutex> lock(self->mutex);
    // FRESH means that the source belongs to no loop, which keeps it from being linked into two
    // lists.
    if (es->state != UA_EVENTSOURCESTATE_FRESH) return UA_STATUSCODE_BADINTERNALERROR;
    // Added at the head, so start and stop reach the latest source first.
    es->next = el->eventSources;
    el->eventSources = es;
    es->eventLoop = el;
    es->state = UA_EVENTSOURCESTATE_STOPPED;
    // In a running loop the source starts at once and its result is returned. It stays registered
    // even if starting fails.
    if (self->state() == UA_EVENTLOOPSTATE_STARTED) return es->start(es);
    return UA_STATUSCODE_GOOD;
}

// The source must have stopped completely. It is handed back as FRESH, so it can be freed or
// registered again.
UA_StatusCode Loop::opDeregisterEventSource(UA_EventLoop *el, UA_EventSource *es) {
    Loop *self = fromHandle(el);
    std::lock_guard<std::recursive_mutex> lock(self->mutex);
    if (!es || es->state != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
    // Walks the links and not the sources, so removing the first one needs no special case.
    for (UA_EventSource **link = &el->eventSources; *link; link = &(*link)->next) {
        if (*link != es) continue;
        *link = es->next;
        es->next = nullptr;
        es->eventLoop = nullptr;
        es->state = UA_EVENTSOURCESTATE_FRESH;
        return UA_STATUSCODE_GOOD;
    }
    return UA_STATUSCODE_BADNOTFOUND;
}

// ---- the remaining operations -------------------------------------------------------------------

UA_StatusCode Loop::opStart(UA_EventLoop *el) { return fromHandle(el)->start(); }
void Loop::opStop(UA_EventLoop *el) { fromHandle(el)->stop(); }
UA_StatusCode Loop::opFree(UA_EventLoop *el) { return fromHandle(el)->free(); }
UA_StatusCode Loop::opRun(UA_EventLoop *el, UA_UInt32 timeout) { return fromHandle(el)->run(timeout); }
UA_DateTime Loop::opNow(UA_EventLoop *) { return UA_DateTime_now(); }
UA_DateTime Loop::opNowMonotonic(UA_EventLoop *) { return UA_DateTime_nowMonotonic(); }
UA_Int64 Loop::opLocalTimeUtcOffset(UA_EventLoop *) { return UA_DateTime_localTimeUtcOffset(); }
UA_DateTime Loop::opNextTimer(UA_EventLoop *el) { return fromHandle(el)->nextTimer(); }

UA_StatusCode Loop::opAddTimer(UA_EventLoop *el, UA_Callback cb, void *application, void *data, UA_Double interval_ms,
                               UA_DateTime *baseTime, UA_TimerPolicy policy, UA_UInt64 *callbackId) {
    return fromHandle(el)->addTimer(cb, application, data, interval_ms, baseTime, policy, callbackId);
}

UA_StatusCode Loop::opModifyTimer(UA_EventLoop *el, UA_UInt64 callbackId, UA_Double interval_ms, UA_DateTime *baseTime,
                                  UA_TimerPolicy policy) {
    return fromHandle(el)->modifyTimer(callbackId, interval_ms, baseTime, policy);
}

void Loop::opRemoveTimer(UA_EventLoop *el, UA_UInt64 callbackId) { fromHandle(el)->removeTimer(callbackId); }

// Keeps the pointer itself, so the structure must stay valid until its callback runs or it is
// removed.
void Loop::opAddDelayedCallback(UA_EventLoop *el, UA_DelayedCallback *dc) {
    Loop *self = fromHandle(el);
    std::lock_guard<std::recursive_mutex> lock(self->mutex);
    self->delayed_.push_back(dc);
    self->wake();
}

void Loop::opRemoveDelayedCallback(UA_EventLoop *el, UA_DelayedCallback *dc) {
    Loop *self = fromHandle(el);
    std::lock_guard<std::recursive_mutex> lock(self->mutex);
    // Removes every entry for this pointer, should it have been added more than once. A callback
    // already taken from the list is not affected.
    std::erase(self->delayed_, dc);
}

// The mutex is recursive, so a thread may lock again while it holds it, but must unlock as often,
// and from the same thread.
void Loop::opLock(UA_EventLoop *el) { fromHandle(el)->mutex.lock(); }
void Loop::opUnlock(UA_EventLoop *el) { fromHandle(el)->mutex.unlock(); }

// Callbacks run only inside run, on its thread.
UA_Boolean Loop::opInCallback(UA_EventLoop *el) {
    Loop *l = fromHandle(el);
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    return l->running_ && l->runner_ == std::this_thread::get_id();
}

} // namespace ua::net

// Returns nullptr when memory or a descriptor cannot be had. The caller releases the loop through
// its free operation.
extern "C" UA_EventLoop *UA_EventLoop_new_POSIX(const UA_Logger *logger) {
    ua::net::Loop *loop = ua::net::Loop::create(logger);
    return loop ? loop->handle() : nullptr;
}

extern "C" int UA_EventLoop_POSIX_pollFd(UA_EventLoop *el) {
    ua::net::Loop *loop = ua::net::Loop::fromHandle(el);
    // -1 stands for a null loop or one of another implementation.
    return loop ? loop->pollFd() : -1;
}
