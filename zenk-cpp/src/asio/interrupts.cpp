// The Asio interrupt manager: signals reach their callbacks on the loop.
#include "loop.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace zenk::detail::ZENK_ASIO_NAMESPACE {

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

} // namespace zenk::detail::ZENK_ASIO_NAMESPACE
