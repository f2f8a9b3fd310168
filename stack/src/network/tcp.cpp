// TCP connection manager of the epoll loop: listeners, outgoing connects, receiving into a fixed
// buffer per connection, sending through a queue that survives partial writes, and closing with
// exactly one final CLOSING callback made from the loop.
#include "network/loop.hpp"
#include "network/sockets.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace ua::net {

namespace {

constexpr size_t kDefaultBufferSize = 65536;
constexpr size_t kMaxBufferSize = 16u * 1024u * 1024u;
constexpr int kListenBacklog = 100;
// Few accepts per round: under a flood of connections, those accepted get their first bytes read
// before many more arrive.
constexpr int kAcceptsPerEvent = 16;
// An accepted connection is not read while more than this waits to be written: a peer that sends
// requests but does not read the answers cannot make the queue grow without bound.
constexpr size_t kPauseReadingAbove = 4u * 1024u * 1024u;

const UA_KeyValueMap kNoParams = {0, nullptr};

// A listening socket or a connection; ids of both come from one counter.
struct TcpSocket {
    bool listener = false;
    int fd = -1;
    std::uint64_t watchKey = 0;
    uintptr_t id = 0;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void *application = nullptr;
    void *context = nullptr;
    bool closing = false;

    // Listener.
    std::string address;
    UA_UInt16 port = 0;

    // Connection.
    bool connecting = false;
    std::vector<Endpoint> endpoints; // remaining candidates of an outgoing connect
    size_t nextEndpoint = 0;
    std::unique_ptr<UA_Byte[]> receiveBuffer;
    std::deque<UA_ByteString> sendQueue; // owned buffers; the front one is partly written
    size_t sendOffset = 0;
    size_t queuedBytes = 0; // in sendQueue, written or not
    bool writeWatched = false;
    bool accepted = false;
    bool readPaused = false;

    void dropQueue() {
        for (UA_ByteString &b : sendQueue) UA_ByteString_clear(&b);
        sendQueue.clear();
        sendOffset = 0;
        queuedBytes = 0;
    }
    ~TcpSocket() {
        dropQueue();
        if (fd >= 0) ::close(fd);
    }
};

bool transientAcceptError(int err) {
    switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return true;
    default: return false;
    }
}

class TcpManager {
public:
    struct Record {
        UA_ConnectionManager cm;
        TcpManager *self;
    };

    static TcpManager *create(const UA_String &name);
    UA_ConnectionManager *handle() { return &record_.cm; }

private:
    TcpManager();
    ~TcpManager();

    static TcpManager *of(UA_EventSource *es) { return reinterpret_cast<Record *>(es)->self; }
    static TcpManager *of(UA_ConnectionManager *cm) { return reinterpret_cast<Record *>(cm)->self; }

    static UA_StatusCode opStart(UA_EventSource *es);
    static void opStop(UA_EventSource *es);
    static UA_StatusCode opFree(UA_EventSource *es);
    static UA_StatusCode opOpen(UA_ConnectionManager *cm, const UA_KeyValueMap *params, void *application,
                                void *context, UA_ConnectionManager_connectionCallback cb);
    static UA_StatusCode opSend(UA_ConnectionManager *cm, uintptr_t id, const UA_KeyValueMap *params,
                                UA_ByteString *buf);
    static UA_StatusCode opClose(UA_ConnectionManager *cm, uintptr_t id);
    static UA_StatusCode opAlloc(UA_ConnectionManager *cm, uintptr_t id, UA_ByteString *buf, size_t size);
    static void opFreeBuffer(UA_ConnectionManager *cm, uintptr_t id, UA_ByteString *buf);

    UA_EventSourceState state() const { return record_.cm.eventSource.state; }
    void setState(UA_EventSourceState s) { record_.cm.eventSource.state = s; }
    Loop *loop() { return Loop::fromHandle(record_.cm.eventSource.eventLoop); }

    UA_StatusCode start();
    void stop();
    UA_StatusCode open(const UA_KeyValueMap *params, void *application, void *context,
                       UA_ConnectionManager_connectionCallback cb);
    UA_StatusCode listen(const UA_KeyValueMap *params, UA_UInt16 port, bool validate, void *application, void *context,
                         UA_ConnectionManager_connectionCallback cb);
    UA_StatusCode connectTo(const UA_KeyValueMap *params, UA_UInt16 port, bool validate, void *application,
                            void *context, UA_ConnectionManager_connectionCallback cb);
    UA_StatusCode send(uintptr_t id, UA_ByteString *buf);
    UA_StatusCode close(uintptr_t id);

    std::shared_ptr<TcpSocket> newConnection();
    FdHandler handlerFor(const std::shared_ptr<TcpSocket> &s);
    void onListenerEvent(const std::shared_ptr<TcpSocket> &s);
    void onConnectionEvent(const std::shared_ptr<TcpSocket> &s, std::uint32_t events);
    void onConnectResult(const std::shared_ptr<TcpSocket> &c, std::uint32_t events);
    bool connectNext(const std::shared_ptr<TcpSocket> &c);
    void receive(const std::shared_ptr<TcpSocket> &c);
    void flush(const std::shared_ptr<TcpSocket> &c);
    void updateWatch(const std::shared_ptr<TcpSocket> &c);
    void closeSocket(const std::shared_ptr<TcpSocket> &s);
    void remove(const std::shared_ptr<TcpSocket> &s);
    void checkStopped();
    void notify(const std::shared_ptr<TcpSocket> &s, UA_ConnectionState st, const UA_KeyValueMap *params,
                UA_ByteString msg = UA_BYTESTRING_NULL);

    Record record_;
    Loop *loop_ = nullptr; // the loop it was started with
    size_t bufferSize_ = kDefaultBufferSize;
    uintptr_t nextId_ = 1;
    std::unordered_map<uintptr_t, std::shared_ptr<TcpSocket>> sockets_;
};

static_assert(std::is_standard_layout_v<TcpManager::Record>);

// ---- creation and life cycle --------------------------------------------------------------------

TcpManager::TcpManager() {
    std::memset(&record_, 0, sizeof(record_));
    record_.self = this;
    UA_EventSource &es = record_.cm.eventSource;
    es.eventSourceType = UA_EVENTSOURCETYPE_CONNECTIONMANAGER;
    es.state = UA_EVENTSOURCESTATE_FRESH;
    es.start = &TcpManager::opStart;
    es.stop = &TcpManager::opStop;
    es.free = &TcpManager::opFree;
    record_.cm.openConnection = &TcpManager::opOpen;
    record_.cm.sendWithConnection = &TcpManager::opSend;
    record_.cm.closeConnection = &TcpManager::opClose;
    record_.cm.allocNetworkBuffer = &TcpManager::opAlloc;
    record_.cm.freeNetworkBuffer = &TcpManager::opFreeBuffer;
}

TcpManager::~TcpManager() {
    if (loop_) {
        for (auto &[id, s] : sockets_) loop_->unwatch(s->watchKey);
    }
    UA_String_clear(&record_.cm.eventSource.name);
    UA_KeyValueMap_clear(&record_.cm.eventSource.params);
    UA_String_clear(&record_.cm.protocol);
}

TcpManager *TcpManager::create(const UA_String &name) {
    TcpManager *m = new (std::nothrow) TcpManager();
    if (!m) return nullptr;
    UA_String protocol = UA_STRING(const_cast<char *>("tcp"));
    if (copyName(&m->record_.cm.eventSource.name, name) != UA_STATUSCODE_GOOD ||
        UA_String_copy(&protocol, &m->record_.cm.protocol) != UA_STATUSCODE_GOOD) {
        delete m;
        return nullptr;
    }
    return m;
}

UA_StatusCode TcpManager::start() {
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

void TcpManager::stop() {
    if (!loop_) {
        setState(UA_EVENTSOURCESTATE_STOPPED);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(loop_->mutex);
    setState(UA_EVENTSOURCESTATE_STOPPING);
    std::vector<std::shared_ptr<TcpSocket>> all;
    all.reserve(sockets_.size());
    for (auto &[id, s] : sockets_) all.push_back(s);
    for (auto &s : all) {
        if (!s->listener) closeSocket(s);
    }
    for (auto &s : all) {
        if (s->listener) closeSocket(s);
    }
    checkStopped();
}

void TcpManager::checkStopped() {
    if (state() == UA_EVENTSOURCESTATE_STOPPING && sockets_.empty()) setState(UA_EVENTSOURCESTATE_STOPPED);
}

// ---- callbacks ----------------------------------------------------------------------------------

void TcpManager::notify(const std::shared_ptr<TcpSocket> &s, UA_ConnectionState st, const UA_KeyValueMap *params,
                        UA_ByteString msg) {
    UA_ConnectionManager_connectionCallback cb = s->callback;
    if (!cb) return;
    loop_->unlocked([&] { cb(&record_.cm, s->id, s->application, &s->context, st, params, msg); });
}

FdHandler TcpManager::handlerFor(const std::shared_ptr<TcpSocket> &s) {
    std::weak_ptr<TcpSocket> weak = s;
    return [this, weak](std::uint32_t events) {
        std::shared_ptr<TcpSocket> socket = weak.lock();
        if (!socket || socket->closing) return;
        if (socket->listener)
            onListenerEvent(socket);
        else
            onConnectionEvent(socket, events);
    };
}

// ---- openConnection -----------------------------------------------------------------------------

UA_StatusCode TcpManager::open(const UA_KeyValueMap *params, void *application, void *context,
                               UA_ConnectionManager_connectionCallback cb) {
    Loop *l = loop();
    if (!l) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    if (state() != UA_EVENTSOURCESTATE_STARTED || !params || !cb) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const UA_UInt16 *port = paramUInt16(params, "port");
    if (!port) return UA_STATUSCODE_BADINVALIDARGUMENT;
    bool validate = paramFlag(params, "validate");
    try {
        if (paramFlag(params, "listen")) return listen(params, *port, validate, application, context, cb);
        return connectTo(params, *port, validate, application, context, cb);
    } catch (const std::bad_alloc &) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
}

UA_StatusCode TcpManager::listen(const UA_KeyValueMap *params, UA_UInt16 port, bool validate, void *application,
                                 void *context, UA_ConnectionManager_connectionCallback cb) {
    std::vector<std::string> hosts;
    if (!listenHosts(params, hosts)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const bool reuse = paramFlag(params, "reuse");
    size_t succeeded = 0;
    for (const std::string &host : hosts) {
        for (const Endpoint &ep : passiveEndpoints(host, port, SOCK_STREAM)) {
            auto s = std::make_shared<TcpSocket>();
            s->listener = true;
            const int fd = s->fd = ::socket(ep.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
            if (fd < 0) continue;
            if (!setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, reuse ? 1 : 0) ||
                (ep.family() == AF_INET6 && !setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1)) ||
                ::bind(fd, reinterpret_cast<const sockaddr *>(&ep.addr), ep.len) != 0)
                continue;
            if (validate) {
                ++succeeded;
                continue;
            }
            if (::listen(fd, kListenBacklog) != 0) continue;
            sockaddr_storage local{};
            socklen_t len = sizeof(local);
            if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) == 0) {
                Endpoint bound;
                bound.addr = local;
                bound.len = len;
                s->port = bound.port();
            }
            s->watchKey = loop_->watch(fd, EPOLLIN, handlerFor(s));
            if (s->watchKey == 0) continue;
            s->id = nextId_++;
            s->callback = cb;
            s->application = application;
            s->context = context;
            s->address = host.empty() ? addressText(ep.addr) : host;
            sockets_.emplace(s->id, s);
            ++succeeded;

            UA_String address = {s->address.size(), reinterpret_cast<UA_Byte *>(s->address.data())};
            UA_UInt16 boundPort = s->port;
            CallbackParams out;
            out.add("listen-address", &address, &UA_TYPES[UA_TYPES_STRING]);
            out.add("listen-port", &boundPort, &UA_TYPES[UA_TYPES_UINT16]);
            notify(s, UA_CONNECTIONSTATE_ESTABLISHED, out.map());
        }
    }
    return succeeded > 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINTERNALERROR;
}

std::shared_ptr<TcpSocket> TcpManager::newConnection() {
    auto c = std::make_shared<TcpSocket>();
    c->receiveBuffer.reset(new UA_Byte[bufferSize_]);
    return c;
}

UA_StatusCode TcpManager::connectTo(const UA_KeyValueMap *params, UA_UInt16 port, bool validate, void *application,
                                    void *context, UA_ConnectionManager_connectionCallback cb) {
    const UA_String *address = paramString(params, "address");
    if (!address || address->length == 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::vector<Endpoint> endpoints = remoteEndpoints(toStdString(*address), port, SOCK_STREAM);
    if (endpoints.empty()) return UA_STATUSCODE_BADINTERNALERROR;
    if (validate) {
        int fd = ::socket(endpoints.front().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) return UA_STATUSCODE_BADINTERNALERROR;
        ::close(fd);
        return UA_STATUSCODE_GOOD;
    }
    std::shared_ptr<TcpSocket> c = newConnection();
    c->id = nextId_++;
    c->callback = cb;
    c->application = application;
    c->context = context;
    c->connecting = true;
    c->endpoints = std::move(endpoints);
    sockets_.emplace(c->id, c);
    notify(c, UA_CONNECTIONSTATE_OPENING, &kNoParams);
    if (!c->closing && !connectNext(c)) closeSocket(c);
    return UA_STATUSCODE_GOOD;
}

// Starts a non-blocking connect to the next candidate endpoint; false when none is left.
bool TcpManager::connectNext(const std::shared_ptr<TcpSocket> &c) {
    while (c->nextEndpoint < c->endpoints.size()) {
        const Endpoint &ep = c->endpoints[c->nextEndpoint++];
        if (c->watchKey) {
            loop_->unwatch(c->watchKey);
            c->watchKey = 0;
        }
        if (c->fd >= 0) {
            ::close(c->fd);
            c->fd = -1;
        }
        c->fd = ::socket(ep.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (c->fd < 0) continue;
        if (::connect(c->fd, reinterpret_cast<const sockaddr *>(&ep.addr), ep.len) != 0 && errno != EINPROGRESS)
            continue;
        // Reported from the loop, also when the connect completed at once.
        c->watchKey = loop_->watch(c->fd, EPOLLOUT, handlerFor(c));
        if (c->watchKey != 0) return true;
    }
    return false;
}

void TcpManager::onConnectResult(const std::shared_ptr<TcpSocket> &c, std::uint32_t events) {
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0 || !(events & EPOLLOUT)) {
        if (!connectNext(c)) closeSocket(c);
        return;
    }
    if (!setIntOption(c->fd, IPPROTO_TCP, TCP_NODELAY, 1)) {
        closeSocket(c);
        return;
    }
    c->connecting = false;
    c->endpoints.clear();
    c->writeWatched = !c->sendQueue.empty();
    loop_->rewatch(c->watchKey, EPOLLIN | (c->writeWatched ? EPOLLOUT : 0u));
    notify(c, UA_CONNECTIONSTATE_ESTABLISHED, &kNoParams);
}

// ---- events -------------------------------------------------------------------------------------

void TcpManager::onListenerEvent(const std::shared_ptr<TcpSocket> &s) {
    for (int i = 0; i < kAcceptsPerEvent && !s->closing; ++i) {
        sockaddr_storage peer{};
        socklen_t len = sizeof(peer);
        int fd = ::accept4(s->fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors or memory for now: the listener stays, the next round tries again.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return;
            if (transientAcceptError(errno)) continue;
            closeSocket(s); // the listener's CLOSING callback tells the application
            return;
        }
        if (!setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1)) {
            ::close(fd);
            continue;
        }
        std::shared_ptr<TcpSocket> c;
        try {
            c = newConnection();
        } catch (const std::bad_alloc &) {
            ::close(fd);
            continue;
        }
        c->fd = fd;
        c->accepted = true;
        c->watchKey = loop_->watch(fd, EPOLLIN, handlerFor(c));
        if (c->watchKey == 0) continue;
        c->id = nextId_++;
        c->callback = s->callback;
        c->application = s->application;
        c->context = s->context;
        sockets_.emplace(c->id, c);
        std::string remote = addressText(peer);
        UA_String remoteText = {remote.size(), reinterpret_cast<UA_Byte *>(remote.data())};
        CallbackParams out;
        out.add("remote-address", &remoteText, &UA_TYPES[UA_TYPES_STRING]);
        notify(c, UA_CONNECTIONSTATE_ESTABLISHED, out.map());
    }
}

void TcpManager::onConnectionEvent(const std::shared_ptr<TcpSocket> &c, std::uint32_t events) {
    if (c->connecting) {
        onConnectResult(c, events);
        return;
    }
    if (events & EPOLLOUT) flush(c);
    if (!c->closing && (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP))) receive(c);
}

void TcpManager::receive(const std::shared_ptr<TcpSocket> &c) {
    ssize_t n = ::recv(c->fd, c->receiveBuffer.get(), bufferSize_, 0);
    if (n > 0) {
        UA_ByteString msg = {static_cast<size_t>(n), c->receiveBuffer.get()};
        notify(c, UA_CONNECTIONSTATE_ESTABLISHED, &kNoParams, msg);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    closeSocket(c); // end of stream or a failure
}

// ---- sending ------------------------------------------------------------------------------------

UA_StatusCode TcpManager::send(uintptr_t id, UA_ByteString *buf) {
    Loop *l = loop();
    if (!l) {
        UA_ByteString_clear(buf);
        return UA_STATUSCODE_BADNOTFOUND;
    }
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    auto it = sockets_.find(id);
    if (it == sockets_.end() || it->second->listener) {
        UA_ByteString_clear(buf);
        return UA_STATUSCODE_BADNOTFOUND;
    }
    std::shared_ptr<TcpSocket> c = it->second;
    if (c->closing || buf->length == 0) {
        UA_ByteString_clear(buf); // nothing to write, or never written
        return UA_STATUSCODE_GOOD;
    }
    UA_ByteString owned = *buf;
    *buf = UA_BYTESTRING_NULL;
    try {
        c->sendQueue.push_back(owned);
    } catch (const std::bad_alloc &) {
        UA_ByteString_clear(&owned);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    c->queuedBytes += owned.length;
    if (c->connecting) return UA_STATUSCODE_GOOD;
    if (c->sendQueue.size() == 1)
        flush(c);
    else
        updateWatch(c);
    return UA_STATUSCODE_GOOD;
}

// Watches for writing while the queue is not empty, and for reading unless an accepted
// connection's queue is over kPauseReadingAbove.
void TcpManager::updateWatch(const std::shared_ptr<TcpSocket> &c) {
    const bool pause = c->accepted && c->queuedBytes > kPauseReadingAbove;
    const bool write = !c->sendQueue.empty();
    if (pause == c->readPaused && write == c->writeWatched) return;
    if (loop_->rewatch(c->watchKey, (pause ? 0u : static_cast<std::uint32_t>(EPOLLIN)) | (write ? EPOLLOUT : 0u))) {
        c->readPaused = pause;
        c->writeWatched = write;
    }
}

// Writes as much of the queue as the socket takes; the rest waits for EPOLLOUT.
void TcpManager::flush(const std::shared_ptr<TcpSocket> &c) {
    while (!c->sendQueue.empty()) {
        UA_ByteString &front = c->sendQueue.front();
        ssize_t n = ::send(c->fd, front.data + c->sendOffset, front.length - c->sendOffset, MSG_NOSIGNAL);
        if (n >= 0) {
            c->sendOffset += static_cast<size_t>(n);
            if (c->sendOffset == front.length) {
                c->queuedBytes -= front.length;
                UA_ByteString_clear(&front);
                c->sendQueue.pop_front();
                c->sendOffset = 0;
            }
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            updateWatch(c);
            return;
        }
        closeSocket(c);
        return;
    }
    updateWatch(c);
}

// ---- closing ------------------------------------------------------------------------------------

UA_StatusCode TcpManager::close(uintptr_t id) {
    Loop *l = loop();
    if (!l) return UA_STATUSCODE_BADNOTFOUND;
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    auto it = sockets_.find(id);
    if (it == sockets_.end()) return UA_STATUSCODE_BADNOTFOUND;
    std::shared_ptr<TcpSocket> s = it->second;
    closeSocket(s);
    return UA_STATUSCODE_GOOD;
}

// Closes at once; the removal with the CLOSING callback follows from the loop. Queued bytes that were
// not yet written are dropped.
void TcpManager::closeSocket(const std::shared_ptr<TcpSocket> &s) {
    if (s->closing) return;
    s->closing = true;
    if (s->watchKey) {
        loop_->unwatch(s->watchKey);
        s->watchKey = 0;
    }
    if (s->fd >= 0) {
        if (!s->listener) ::shutdown(s->fd, SHUT_RDWR);
        ::close(s->fd);
        s->fd = -1;
    }
    s->dropQueue();
    loop_->post([this, s] { remove(s); });
}

void TcpManager::remove(const std::shared_ptr<TcpSocket> &s) {
    auto it = sockets_.find(s->id);
    if (it != sockets_.end() && it->second == s) sockets_.erase(it);
    notify(s, UA_CONNECTIONSTATE_CLOSING, &kNoParams);
    checkStopped();
}

// ---- the C operations ---------------------------------------------------------------------------

UA_StatusCode TcpManager::opStart(UA_EventSource *es) { return of(es)->start(); }
void TcpManager::opStop(UA_EventSource *es) { of(es)->stop(); }

UA_StatusCode TcpManager::opFree(UA_EventSource *es) {
    if (es->state != UA_EVENTSOURCESTATE_FRESH && es->state != UA_EVENTSOURCESTATE_STOPPED)
        return UA_STATUSCODE_BADINTERNALERROR;
    delete of(es);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode TcpManager::opOpen(UA_ConnectionManager *cm, const UA_KeyValueMap *params, void *application,
                                 void *context, UA_ConnectionManager_connectionCallback cb) {
    return of(cm)->open(params, application, context, cb);
}

UA_StatusCode TcpManager::opSend(UA_ConnectionManager *cm, uintptr_t id, const UA_KeyValueMap *, UA_ByteString *buf) {
    if (!buf) return UA_STATUSCODE_BADNOTFOUND;
    return of(cm)->send(id, buf);
}

UA_StatusCode TcpManager::opClose(UA_ConnectionManager *cm, uintptr_t id) { return of(cm)->close(id); }

UA_StatusCode TcpManager::opAlloc(UA_ConnectionManager *, uintptr_t, UA_ByteString *buf, size_t size) {
    return UA_ByteString_allocBuffer(buf, size);
}

void TcpManager::opFreeBuffer(UA_ConnectionManager *, uintptr_t, UA_ByteString *buf) { UA_ByteString_clear(buf); }

} // namespace

} // namespace ua::net

extern "C" UA_ConnectionManager *UA_ConnectionManager_new_POSIX_TCP(const UA_String eventSourceName) {
    ua::net::TcpManager *m = ua::net::TcpManager::create(eventSourceName);
    return m ? m->handle() : nullptr;
}
