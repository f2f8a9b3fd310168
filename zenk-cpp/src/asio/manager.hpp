// What the Asio connection managers share: the stack's record first, the loop, and handlers that run
// on the loop's strand with its lock held.
#pragma once

#include "loop.hpp"
#include "sockets.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zenk::detail::ZENK_ASIO_NAMESPACE {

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

    // Looks a name up on the resolver's own thread, so that neither the caller nor a handler of the loop
    // waits for it; `found` then runs on the loop with the endpoints, none when the name is not found or
    // the lookup was cancelled. Not a pending operation: a stop does not wait for it.
    template <class Resolver, class F>
    void lookUp(Resolver &resolver, const std::string &host, UA_UInt16 port, typename Resolver::flags flags, F found) {
        resolver.async_resolve(host, std::to_string(port), flags,
                               uncounted([found = std::move(found)](const error_code &ec,
                                                                    typename Resolver::results_type results) mutable {
                                   std::vector<typename Resolver::endpoint_type> endpoints;
                                   if (!ec)
                                       for (const auto &r : results) endpoints.push_back(r.endpoint());
                                   found(std::move(endpoints));
                               }));
    }

    template <class Record>
    void notify(Record &r, UA_ConnectionState state, const UA_KeyValueMap *params, UA_ByteString msg = {0, nullptr}) {
        if (!r.callback) return;
        Unlocked unlocked(loop->mutex);
        r.callback(&cm, r.id, r.application, &r.context, state, params, msg);
    }
    // After a record's socket is closed: forget it and tell the application from the loop, then see whether the
    // manager has stopped.
    template <class Records, class Record>
    void postForget(Records &records, const std::shared_ptr<Record> &r) {
        postCounted([this, &records, r] {
            records.erase(r->id);
            const UA_KeyValueMap none = emptyMap();
            notify(*r, UA_CONNECTIONSTATE_CLOSING, &none);
            static_cast<Derived *>(this)->checkStopped();
        });
    }
};

} // namespace impl

} // namespace zenk::detail::ZENK_ASIO_NAMESPACE
