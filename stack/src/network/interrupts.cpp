// Interrupt manager of the epoll loop: process signals read from a signalfd. An armed signal is
// blocked in the arming thread (so that it is queued for the signalfd instead of being delivered);
// disarming drops what is still pending of it and restores that thread's mask for the signal.
#include "network/loop.hpp"

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

namespace ua::net {

namespace {

// Signals are reported without parameters, so every callback gets a pointer to this one empty map.
const UA_KeyValueMap kNoParams = {0, nullptr};

// One registered signal. Records are held by shared_ptr so that onReadable can keep one alive
// while its callback deregisters the same handle.
struct SignalRecord {
    int signal = 0;
    UA_InterruptCallback callback = nullptr;
    void *context = nullptr;
    // True from a successful arm until disarm. Both return early on it, so repeating either one
    // changes nothing.
    bool armed = false;
    bool wasBlocked = false; // the arming thread had the signal blocked already
    std::uint64_t generation = 0;
};

// All armed signals share one signalfd, which the loop watches under one key. records_ holds the
// registrations and outlives a stop, while armedSet_ holds just the signals the signalfd should
// report at the moment. The handle of a registration is the signal number itself.
class InterruptManager {
public:
    // The C struct comes first, so a pointer to im, or to the eventSource at its start, is also a
    // pointer to the Record. The of functions rely on this order to get back from a C handle to
    // the object.
    struct Record {
        UA_InterruptManager im;
        InterruptManager *self;
    };

    static InterruptManager *create(const UA_String &name);
    UA_InterruptManager *handle() { return &record_.im; }

private:
    InterruptManager();
    ~InterruptManager();

    static InterruptManager *of(UA_EventSource *es) { return reinterpret_cast<Record *>(es)->self; }
    static InterruptManager *of(UA_InterruptManager *im) { return reinterpret_cast<Record *>(im)->self; }

    static UA_StatusCode opStart(UA_EventSource *es);
    static void opStop(UA_EventSource *es);
    static UA_StatusCode opFree(UA_EventSource *es);
    static UA_StatusCode opRegister(UA_InterruptManager *im, uintptr_t handle, const UA_KeyValueMap *params,
                                    UA_InterruptCallback callback, void *context);
    static void opDeregister(UA_InterruptManager *im, uintptr_t handle);

    UA_EventSourceState state() const { return record_.im.eventSource.state; }
    void setState(UA_EventSourceState s) { record_.im.eventSource.state = s; }
    // Gives nullptr while the source is not registered at a loop, or when the loop is not one made
    // by Loop.
    Loop *loop() { return Loop::fromHandle(record_.im.eventSource.eventLoop); }

    UA_StatusCode start();
    void stop();
    UA_StatusCode registerInterrupt(uintptr_t handle, const UA_KeyValueMap *params, UA_InterruptCallback callback,
                                    void *context);
    void deregisterInterrupt(uintptr_t handle);

    bool arm(SignalRecord &r);
    void disarm(SignalRecord &r);
    bool updateSignalFd();
    void onReadable();

    Record record_;
    // Set by start and kept after stop. Arming happens only in the started state or during start,
    // so updateSignalFd can use it to watch.
    Loop *loop_ = nullptr;
    // -1 and a watchKey_ of 0 belong together: both mean that no signal is armed.
    int signalFd_ = -1;
    std::uint64_t watchKey_ = 0;
    sigset_t armedSet_;
    std::unordered_map<uintptr_t, std::shared_ptr<SignalRecord>> records_;
};

// Guards the casts in the of functions, which need the first member to share the address of the
// whole struct.
static_assert(std::is_standard_layout_v<InterruptManager::Record>);

InterruptManager::InterruptManager() {
    // Must come before the assignments below. It also leaves eventLoop null, which is how loop()
    // recognises an unregistered source.
    std::memset(&record_, 0, sizeof(record_));
    record_.self = this;
    UA_EventSource &es = record_.im.eventSource;
    es.eventSourceType = UA_EVENTSOURCETYPE_INTERRUPTMANAGER;
    es.state = UA_EVENTSOURCESTATE_FRESH;
    es.start = &InterruptManager::opStart;
    es.stop = &InterruptManager::opStop;
    es.free = &InterruptManager::opFree;
    record_.im.registerInterrupt = &InterruptManager::opRegister;
    record_.im.deregisterInterrupt = &InterruptManager::opDeregister;
    sigemptyset(&armedSet_);
}

InterruptManager::~InterruptManager() {
    for (auto &[handle, r] : records_) disarm(*r);
    UA_String_clear(&record_.im.eventSource.name);
    UA_KeyValueMap_clear(&record_.im.eventSource.params);
}

InterruptManager *InterruptManager::create(const UA_String &name) {
    InterruptManager *m = new (std::nothrow) InterruptManager();
    if (!m) return nullptr;
    if (copyName(&m->record_.im.eventSource.name, name) != UA_STATUSCODE_GOOD) {
        delete m;
        return nullptr;
    }
    return m;
}

// ---- arming -------------------------------------------------------------------------------------

// Points the signalfd at the armed signals; without any, the signalfd is closed.
bool InterruptManager::updateSignalFd() {
    bool any = false;
    // The set is probed number by number, as POSIX has no test for an empty sigset_t.
    for (int sig = 1; sig < NSIG && !any; ++sig) any = sigismember(&armedSet_, sig) == 1;
    if (!any) {
        // Unwatching comes before closing: epoll needs the descriptor still open to remove it, and
        // a closed number may be reused by another file.
        if (watchKey_ && loop_) loop_->unwatch(watchKey_);
        watchKey_ = 0;
        if (signalFd_ >= 0) ::close(signalFd_);
        signalFd_ = -1;
        return true;
    }
    // With -1 this creates a descriptor. With an existing one it replaces the mask in place and
    // returns the same number, so the watch made earlier stays valid.
    int fd = ::signalfd(signalFd_, &armedSet_, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) return false;
    if (signalFd_ < 0) {
        signalFd_ = fd;
        watchKey_ = loop_->watch(fd, EPOLLIN, [this](std::uint32_t) { onReadable(); });
        if (watchKey_ == 0) {
            ::close(signalFd_);
            signalFd_ = -1;
            return false;
        }
    }
    return true;
}

// Blocks the signal before the signalfd starts to report it; an unblocked signal would take its
// normal action instead, which for SIGTERM ends the process. A failure puts back both the mask and
// armedSet_.
bool InterruptManager::arm(SignalRecord &r) {
    if (r.armed) return true;
    sigset_t one;
    sigemptyset(&one);
    // SIGKILL and SIGSTOP cannot be blocked, so they could not be read from a signalfd. sigaddset
    // refuses numbers out of range.
    if (r.signal == SIGKILL || r.signal == SIGSTOP || sigaddset(&one, r.signal) != 0) return false;
    sigset_t current;
    if (pthread_sigmask(SIG_BLOCK, &one, &current) != 0) return false;
    // Read from the mask that the blocking call replaced, so it tells the state before this arm.
    r.wasBlocked = sigismember(&current, r.signal) == 1;
    sigaddset(&armedSet_, r.signal);
    if (!updateSignalFd()) {
        sigdelset(&armedSet_, r.signal);
        if (!r.wasBlocked) pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        return false;
    }
    ++r.generation;
    r.armed = true;
    return true;
}

// The order matters: the signal leaves the signalfd, then its pending instances are consumed while
// it is still blocked, and only then is it unblocked.
void InterruptManager::disarm(SignalRecord &r) {
    if (!r.armed) return;
    ++r.generation;
    r.armed = false;
    sigdelset(&armedSet_, r.signal);
    updateSignalFd();
    // Drop what is pending of the signal, so that unblocking does not deliver it.
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, r.signal);
    const timespec zero = {0, 0};
    // The zero timeout turns the wait into a poll. It is repeated because a real-time signal can
    // be queued several times.
    while (::sigtimedwait(&one, nullptr, &zero) == r.signal) {}
    if (!r.wasBlocked) pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
}

// Reads one signal at a time until the non-blocking descriptor has no more, because a callback may
// change which signals are armed before the next read.
void InterruptManager::onReadable() {
    for (;;) {
        signalfd_siginfo info;
        ssize_t n = ::read(signalFd_, &info, sizeof(info));
        if (n != static_cast<ssize_t>(sizeof(info))) return;
        auto it = records_.find(static_cast<uintptr_t>(info.ssi_signo));
        if (it == records_.end() || !it->second->armed) continue;
        // The callback may deregister its own handle, which erases the map entry and invalidates
        // the iterator. The record is therefore held here, and handle and context are copied
        // before the call.
        std::shared_ptr<SignalRecord> r = it->second;
        if (r->callback) {
            UA_InterruptCallback cb = r->callback;
            uintptr_t handle = it->first;
            void *context = r->context;
            loop_->unlocked([&] { cb(&record_.im, handle, context, &kNoParams); });
        }
        if (signalFd_ < 0) return; // every signal was disarmed inside the callback
    }
}

// ---- life cycle ---------------------------------------------------------------------------------

UA_StatusCode InterruptManager::start() {
    // Registering at a loop sets STOPPED, so a source that is unregistered or already started is
    // refused.
    if (state() != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
    Loop *l = loop();
    if (!l) return UA_STATUSCODE_BADINTERNALERROR;
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    loop_ = l;
    setState(UA_EVENTSOURCESTATE_STARTING);
    for (auto &[handle, r] : records_) {
        // Arming is all or nothing: one refused signal disarms those armed before it. disarm
        // passes over the records not reached yet.
        if (!arm(*r)) {
            for (auto &[h, other] : records_) disarm(*other);
            setState(UA_EVENTSOURCESTATE_STOPPED);
            return UA_STATUSCODE_BADINTERNALERROR;
        }
    }
    setState(UA_EVENTSOURCESTATE_STARTED);
    return UA_STATUSCODE_GOOD;
}

// The registrations stay in records_, so a later start arms them again.
void InterruptManager::stop() {
    Loop *l = loop_ ? loop_ : loop();
    if (!l) {
        setState(UA_EVENTSOURCESTATE_STOPPED);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    for (auto &[handle, r] : records_) disarm(*r);
    setState(UA_EVENTSOURCESTATE_STOPPED); // nothing is left pending
}

UA_StatusCode InterruptManager::registerInterrupt(uintptr_t handle, const UA_KeyValueMap *params,
                                                  UA_InterruptCallback callback, void *context) {
    // Handle 0 is refused because it is no signal number, and parameters because none are
    // supported.
    if (!callback || handle == 0 || !UA_KeyValueMap_isEmpty(params)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Loop *l = loop();
    std::unique_lock<std::recursive_mutex> lock;
    // Before the source is registered at a loop there is no mutex to take, and the lock stays
    // empty.
    if (l) lock = std::unique_lock<std::recursive_mutex>(l->mutex);
    if (records_.count(handle)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::shared_ptr<SignalRecord> r;
    try {
        r = std::make_shared<SignalRecord>();
        // A handle of 2 gives signal 2; one of NSIG or above gives -1, which arm refuses.
        // Comparing before the cast keeps a large handle from being cut down to a valid number.
        r->signal = handle < static_cast<uintptr_t>(NSIG) ? static_cast<int>(handle) : -1;
        r->callback = callback;
        r->context = context;
        records_.emplace(handle, r);
    } catch (const std::bad_alloc &) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    if (state() != UA_EVENTSOURCESTATE_STARTED) return UA_STATUSCODE_GOOD; // armed by the next start
    if (!arm(*r)) {
        // Without this the handle would count as taken, and a second attempt would be refused as a
        // duplicate.
        records_.erase(handle);
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    return UA_STATUSCODE_GOOD;
}

void InterruptManager::deregisterInterrupt(uintptr_t handle) {
    Loop *l = loop();
    std::unique_lock<std::recursive_mutex> lock;
    if (l) lock = std::unique_lock<std::recursive_mutex>(l->mutex);
    auto it = records_.find(handle);
    if (it == records_.end()) return;
    // Erasing alone would leave the signal blocked and still in armedSet_.
    disarm(*it->second);
    records_.erase(it);
}

// ---- the C operations ---------------------------------------------------------------------------

UA_StatusCode InterruptManager::opStart(UA_EventSource *es) { return of(es)->start(); }
void InterruptManager::opStop(UA_EventSource *es) { of(es)->stop(); }

UA_StatusCode InterruptManager::opFree(UA_EventSource *es) {
    // A started source has to be stopped first. Loop::free sets the state to FRESH before it calls
    // this, so it passes.
    if (es->state != UA_EVENTSOURCESTATE_FRESH && es->state != UA_EVENTSOURCESTATE_STOPPED)
        return UA_STATUSCODE_BADINTERNALERROR;
    delete of(es);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode InterruptManager::opRegister(UA_InterruptManager *im, uintptr_t handle, const UA_KeyValueMap *params,
                                           UA_InterruptCallback callback, void *context) {
    return of(im)->registerInterrupt(handle, params, callback, context);
}

void InterruptManager::opDeregister(UA_InterruptManager *im, uintptr_t handle) { of(im)->deregisterInterrupt(handle); }

} // namespace

} // namespace ua::net

// The caller owns the result until it is registered at a loop; from then on freeing the loop frees
// it too. nullptr means that memory ran out or the name could not be copied.
extern "C" UA_InterruptManager *UA_InterruptManager_new_POSIX(const UA_String eventSourceName) {
    ua::net::InterruptManager *m = ua::net::InterruptManager::create(eventSourceName);
    return m ? m->handle() : nullptr;
}
