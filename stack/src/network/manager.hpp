// What the TCP and UDP connection managers of the epoll loop share: the C record with its
// operations, the life cycle, the table of sockets, callbacks, sending and closing.
#pragma once

#include "network/loop.hpp"
#include "network/sockets.hpp"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace ua::net {

inline constexpr size_t kDefaultBufferSize = 65536;
inline constexpr size_t kMaxBufferSize = 16u * 1024u * 1024u;

inline const UA_KeyValueMap kNoParams = {0, nullptr};

// An openConnection call: its parameters with the port they name, and whom its sockets call back.
struct OpenRequest {
    const UA_KeyValueMap *params = nullptr;
    UA_UInt16 port = 0;
    bool validate = false; // only check that the sockets could be opened
    void *application = nullptr;
    void *context = nullptr;
    UA_ConnectionManager_connectionCallback callback = nullptr;
};

// A socket of a connection manager; ids of all its sockets come from one counter.
struct ManagedSocket {
    int fd = -1;
    std::uint64_t watchKey = 0;
    uintptr_t id = 0;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void *application = nullptr;
    void *context = nullptr;
    bool listening = false; // a listener (TCP) or a receiving socket (UDP): never sends
    bool closing = false;
    std::unique_ptr<UA_Byte[]> receiveBuffer;
    std::deque<UA_ByteString> sendQueue; // owned buffers waiting for the socket to take them
    bool writeWatched = false;

    void dropQueue() {
        for (UA_ByteString &b : sendQueue) UA_ByteString_clear(&b);
        sendQueue.clear();
    }
    ~ManagedSocket() {
        dropQueue();
        if (fd >= 0) ::close(fd);
    }
};

// The scaffolding of a connection manager Derived over sockets of type Socket (a ManagedSocket).
// Derived declares this class a friend and provides:
//   static constexpr const char *kProtocol;  the protocol name
//   static constexpr bool kStream;  stream sockets: shut down before closing; an empty send writes nothing
//   listen(OpenRequest) and connect(OpenRequest) for openConnection;
//   canFlush(socket) and flush(socket) for sending; it may hide queued(socket), called after each buffer
//   it is given to send.
// Everything runs with the loop's lock held; callbacks are made with one level of it released.
template <class Derived, class Socket>
class ConnectionManager {
public:
    // The C record the application holds, followed by the way back to the implementation.
    struct Record {
        UA_ConnectionManager cm;
        ConnectionManager *self;
    };

    // NULL when out of memory.
    static Derived *create(const UA_String &name) {
        Derived *m = new (std::nothrow) Derived();
        if (!m) return nullptr;
        UA_String protocol = UA_STRING(const_cast<char *>(Derived::kProtocol));
        if (copyName(&m->record_.cm.eventSource.name, name) != UA_STATUSCODE_GOOD ||
            UA_String_copy(&protocol, &m->record_.cm.protocol) != UA_STATUSCODE_GOOD) {
            delete m;
            return nullptr;
        }
        return m;
    }
    UA_ConnectionManager *handle() { return &record_.cm; }

protected:
    // The application closes the socket; its queue is dropped next. Derived may hide it.
    void beforeClose(const std::shared_ptr<Socket> &) {}

    // A buffer was queued: written at once when it is the only one.
    void queued(const std::shared_ptr<Socket> &s) {
        if (self().canFlush(*s) && s->sendQueue.size() == 1) self().flush(s);
    }

    ConnectionManager() {
        static_assert(std::is_standard_layout_v<Record>);
        std::memset(&record_, 0, sizeof(record_));
        record_.self = this;
        UA_EventSource &es = record_.cm.eventSource;
        es.eventSourceType = UA_EVENTSOURCETYPE_CONNECTIONMANAGER;
        es.state = UA_EVENTSOURCESTATE_FRESH;
        es.start = &opStart;
        es.stop = &opStop;
        es.free = &opFree;
        record_.cm.openConnection = &opOpen;
        record_.cm.sendWithConnection = &opSend;
        record_.cm.closeConnection = &opClose;
        record_.cm.allocNetworkBuffer = &opAlloc;
        record_.cm.freeNetworkBuffer = &opFreeBuffer;
    }
    ~ConnectionManager() {
        if (loop_) {
            for (auto &[id, s] : sockets_) loop_->unwatch(s->watchKey);
        }
        UA_String_clear(&record_.cm.eventSource.name);
        UA_KeyValueMap_clear(&record_.cm.eventSource.params);
        UA_String_clear(&record_.cm.protocol);
    }

    UA_EventSourceState state() const { return record_.cm.eventSource.state; }
    void setState(UA_EventSourceState s) { record_.cm.eventSource.state = s; }
    Loop *loop() { return Loop::fromHandle(record_.cm.eventSource.eventLoop); }

    // Gives s the next id and the connection's callback, and puts it in the table.
    void adopt(const std::shared_ptr<Socket> &s, const OpenRequest &req) {
        s->id = nextId_++;
        s->callback = req.callback;
        s->application = req.application;
        s->context = req.context;
        sockets_.emplace(s->id, s);
    }

    void notify(const std::shared_ptr<Socket> &s, UA_ConnectionState st, const UA_KeyValueMap *params,
                UA_ByteString msg = UA_BYTESTRING_NULL) {
        UA_ConnectionManager_connectionCallback cb = s->callback;
        if (!cb) return;
        loop_->unlocked([&] { cb(&record_.cm, s->id, s->application, &s->context, st, params, msg); });
    }

    // Closes at once; the removal with the CLOSING callback follows from the loop. Queued bytes that
    // were not yet written are dropped.
    void closeSocket(const std::shared_ptr<Socket> &s) {
        if (s->closing) return;
        s->closing = true;
        if (s->watchKey) {
            loop_->unwatch(s->watchKey);
            s->watchKey = 0;
        }
        if (s->fd >= 0) {
            if (Derived::kStream && !s->listening) ::shutdown(s->fd, SHUT_RDWR);
            ::close(s->fd);
            s->fd = -1;
        }
        s->dropQueue();
        loop_->post([this, s] { remove(s); });
    }

    Record record_;
    Loop *loop_ = nullptr; // the loop it was started with
    size_t bufferSize_ = kDefaultBufferSize;
    uintptr_t nextId_ = 1;
    std::unordered_map<uintptr_t, std::shared_ptr<Socket>> sockets_;

private:
    Derived &self() { return static_cast<Derived &>(*this); }
    static Derived *of(UA_EventSource *es) { return static_cast<Derived *>(reinterpret_cast<Record *>(es)->self); }
    static Derived *of(UA_ConnectionManager *cm) {
        return static_cast<Derived *>(reinterpret_cast<Record *>(cm)->self);
    }

    UA_StatusCode start() {
        if (state() != UA_EVENTSOURCESTATE_STOPPED) return UA_STATUSCODE_BADINTERNALERROR;
        Loop *l = loop();
        if (!l) return UA_STATUSCODE_BADINTERNALERROR;
        size_t size = kDefaultBufferSize;
        if (const UA_UInt32 *v = paramUInt32(&record_.cm.eventSource.params, "recv-bufsize")) {
            if (*v == 0 || *v > kMaxBufferSize) return UA_STATUSCODE_BADINVALIDARGUMENT;
            size = *v;
        }
        std::lock_guard<std::recursive_mutex> lock(l->mutex);
        loop_ = l;
        bufferSize_ = size;
        setState(UA_EVENTSOURCESTATE_STARTED);
        return UA_STATUSCODE_GOOD;
    }

    // Connections close before listeners.
    void stop() {
        if (!loop_) {
            setState(UA_EVENTSOURCESTATE_STOPPED);
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(loop_->mutex);
        setState(UA_EVENTSOURCESTATE_STOPPING);
        std::vector<std::shared_ptr<Socket>> all;
        all.reserve(sockets_.size());
        for (auto &[id, s] : sockets_) all.push_back(s);
        for (auto &s : all) {
            if (!s->listening) closeSocket(s);
        }
        for (auto &s : all) {
            if (s->listening) closeSocket(s);
        }
        checkStopped();
    }

    void checkStopped() {
        if (state() == UA_EVENTSOURCESTATE_STOPPING && sockets_.empty()) setState(UA_EVENTSOURCESTATE_STOPPED);
    }

    UA_StatusCode open(const UA_KeyValueMap *params, void *application, void *context,
                       UA_ConnectionManager_connectionCallback cb) {
        Loop *l = loop();
        if (!l) return UA_STATUSCODE_BADINVALIDARGUMENT;
        std::lock_guard<std::recursive_mutex> lock(l->mutex);
        if (state() != UA_EVENTSOURCESTATE_STARTED || !params || !cb) return UA_STATUSCODE_BADINVALIDARGUMENT;
        const UA_UInt16 *port = paramUInt16(params, "port");
        if (!port) return UA_STATUSCODE_BADINVALIDARGUMENT;
        const OpenRequest req{params, *port, paramFlag(params, "validate"), application, context, cb};
        try {
            if (paramFlag(params, "listen")) return self().listen(req);
            return self().connect(req);
        } catch (const std::bad_alloc &) {
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
    }

    UA_StatusCode send(uintptr_t id, UA_ByteString *buf) {
        Loop *l = loop();
        if (!l) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADNOTFOUND;
        }
        std::lock_guard<std::recursive_mutex> lock(l->mutex);
        auto it = sockets_.find(id);
        if (it == sockets_.end() || it->second->listening) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADNOTFOUND;
        }
        std::shared_ptr<Socket> s = it->second;
        if (s->closing || (Derived::kStream && buf->length == 0)) {
            UA_ByteString_clear(buf); // nothing to write, or never written
            return UA_STATUSCODE_GOOD;
        }
        UA_ByteString owned = *buf;
        *buf = UA_BYTESTRING_NULL;
        try {
            s->sendQueue.push_back(owned);
        } catch (const std::bad_alloc &) {
            UA_ByteString_clear(&owned);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        self().queued(s);
        return UA_STATUSCODE_GOOD;
    }

    UA_StatusCode close(uintptr_t id) {
        Loop *l = loop();
        if (!l) return UA_STATUSCODE_BADNOTFOUND;
        std::lock_guard<std::recursive_mutex> lock(l->mutex);
        auto it = sockets_.find(id);
        if (it == sockets_.end()) return UA_STATUSCODE_BADNOTFOUND;
        std::shared_ptr<Socket> s = it->second;
        self().beforeClose(s);
        closeSocket(s);
        return UA_STATUSCODE_GOOD;
    }

    void remove(const std::shared_ptr<Socket> &s) {
        auto it = sockets_.find(s->id);
        if (it != sockets_.end() && it->second == s) sockets_.erase(it);
        notify(s, UA_CONNECTIONSTATE_CLOSING, &kNoParams);
        checkStopped();
    }

    // ---- the C operations ----

    static UA_StatusCode opStart(UA_EventSource *es) { return of(es)->start(); }
    static void opStop(UA_EventSource *es) { of(es)->stop(); }
    static UA_StatusCode opFree(UA_EventSource *es) {
        if (es->state != UA_EVENTSOURCESTATE_FRESH && es->state != UA_EVENTSOURCESTATE_STOPPED)
            return UA_STATUSCODE_BADINTERNALERROR;
        delete of(es);
        return UA_STATUSCODE_GOOD;
    }
    static UA_StatusCode opOpen(UA_ConnectionManager *cm, const UA_KeyValueMap *params, void *application,
                                void *context, UA_ConnectionManager_connectionCallback cb) {
        return of(cm)->open(params, application, context, cb);
    }
    static UA_StatusCode opSend(UA_ConnectionManager *cm, uintptr_t id, const UA_KeyValueMap *, UA_ByteString *buf) {
        if (!buf) return UA_STATUSCODE_BADNOTFOUND;
        return of(cm)->send(id, buf);
    }
    static UA_StatusCode opClose(UA_ConnectionManager *cm, uintptr_t id) { return of(cm)->close(id); }
    static UA_StatusCode opAlloc(UA_ConnectionManager *, uintptr_t, UA_ByteString *buf, size_t size) {
        return UA_ByteString_allocBuffer(buf, size);
    }
    static void opFreeBuffer(UA_ConnectionManager *, uintptr_t, UA_ByteString *buf) { UA_ByteString_clear(buf); }
};

} // namespace ua::net
