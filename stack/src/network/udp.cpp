// UDP connection manager of the epoll loop: receiving sockets (unicast or multicast, on one or more
// local addresses) and sending sockets (one destination each).
#include "network/loop.hpp"
#include "network/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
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

const UA_KeyValueMap kNoParams = {0, nullptr};

struct UdpSocket {
    int fd = -1;
    std::uint64_t watchKey = 0;
    uintptr_t id = 0;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void *application = nullptr;
    void *context = nullptr;
    bool listening = false; // receives, never sends
    bool closing = false;
    Endpoint remote; // destination of a sending socket
    std::unique_ptr<UA_Byte[]> receiveBuffer;
    std::deque<UA_ByteString> sendQueue; // datagrams waiting for the socket to take them
    bool writeWatched = false;

    void dropQueue() {
        for (UA_ByteString &b : sendQueue) UA_ByteString_clear(&b);
        sendQueue.clear();
    }
    ~UdpSocket() {
        dropQueue();
        if (fd >= 0) ::close(fd);
    }
};

class UdpManager {
public:
    struct Record {
        UA_ConnectionManager cm;
        UdpManager *self;
    };

    static UdpManager *create(const UA_String &name);
    UA_ConnectionManager *handle() { return &record_.cm; }

private:
    UdpManager();
    ~UdpManager();

    static UdpManager *of(UA_EventSource *es) { return reinterpret_cast<Record *>(es)->self; }
    static UdpManager *of(UA_ConnectionManager *cm) { return reinterpret_cast<Record *>(cm)->self; }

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
    UA_StatusCode openListenSockets(const UA_KeyValueMap *params, UA_UInt16 port, bool validate, void *application,
                                    void *context, UA_ConnectionManager_connectionCallback cb);
    UA_StatusCode openSendSocket(const UA_KeyValueMap *params, UA_UInt16 port, bool validate, void *application,
                                 void *context, UA_ConnectionManager_connectionCallback cb);
    UA_StatusCode setSocketOptions(int fd, const Endpoint &ep, const UA_KeyValueMap *params, bool listening);
    std::shared_ptr<UdpSocket> newSocket(bool withBuffer);
    bool registerSocket(const std::shared_ptr<UdpSocket> &s, std::uint32_t events, void *application, void *context,
                        UA_ConnectionManager_connectionCallback cb);
    UA_StatusCode send(uintptr_t id, UA_ByteString *buf);
    UA_StatusCode close(uintptr_t id);

    void onEvent(const std::shared_ptr<UdpSocket> &s, std::uint32_t events);
    void receive(const std::shared_ptr<UdpSocket> &s);
    void flush(const std::shared_ptr<UdpSocket> &s);
    void closeSocket(const std::shared_ptr<UdpSocket> &s);
    void remove(const std::shared_ptr<UdpSocket> &s);
    void checkStopped();
    void notify(const std::shared_ptr<UdpSocket> &s, UA_ConnectionState st, const UA_KeyValueMap *params,
                UA_ByteString msg = UA_BYTESTRING_NULL);

    Record record_;
    Loop *loop_ = nullptr;
    size_t bufferSize_ = kDefaultBufferSize;
    uintptr_t nextId_ = 1;
    std::unordered_map<uintptr_t, std::shared_ptr<UdpSocket>> sockets_;
};

static_assert(std::is_standard_layout_v<UdpManager::Record>);

// ---- creation and life cycle --------------------------------------------------------------------

UdpManager::UdpManager() {
    std::memset(&record_, 0, sizeof(record_));
    record_.self = this;
    UA_EventSource &es = record_.cm.eventSource;
    es.eventSourceType = UA_EVENTSOURCETYPE_CONNECTIONMANAGER;
    es.state = UA_EVENTSOURCESTATE_FRESH;
    es.start = &UdpManager::opStart;
    es.stop = &UdpManager::opStop;
    es.free = &UdpManager::opFree;
    record_.cm.openConnection = &UdpManager::opOpen;
    record_.cm.sendWithConnection = &UdpManager::opSend;
    record_.cm.closeConnection = &UdpManager::opClose;
    record_.cm.allocNetworkBuffer = &UdpManager::opAlloc;
    record_.cm.freeNetworkBuffer = &UdpManager::opFreeBuffer;
}

UdpManager::~UdpManager() {
    if (loop_) {
        for (auto &[id, s] : sockets_) loop_->unwatch(s->watchKey);
    }
    UA_String_clear(&record_.cm.eventSource.name);
    UA_KeyValueMap_clear(&record_.cm.eventSource.params);
    UA_String_clear(&record_.cm.protocol);
}

UdpManager *UdpManager::create(const UA_String &name) {
    UdpManager *m = new (std::nothrow) UdpManager();
    if (!m) return nullptr;
    UA_String protocol = UA_STRING(const_cast<char *>("udp"));
    if (copyName(&m->record_.cm.eventSource.name, name) != UA_STATUSCODE_GOOD ||
        UA_String_copy(&protocol, &m->record_.cm.protocol) != UA_STATUSCODE_GOOD) {
        delete m;
        return nullptr;
    }
    return m;
}

UA_StatusCode UdpManager::start() {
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

void UdpManager::stop() {
    if (!loop_) {
        setState(UA_EVENTSOURCESTATE_STOPPED);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(loop_->mutex);
    setState(UA_EVENTSOURCESTATE_STOPPING);
    std::vector<std::shared_ptr<UdpSocket>> all;
    all.reserve(sockets_.size());
    for (auto &[id, s] : sockets_) all.push_back(s);
    for (auto &s : all) closeSocket(s);
    checkStopped();
}

void UdpManager::checkStopped() {
    if (state() == UA_EVENTSOURCESTATE_STOPPING && sockets_.empty()) setState(UA_EVENTSOURCESTATE_STOPPED);
}

void UdpManager::notify(const std::shared_ptr<UdpSocket> &s, UA_ConnectionState st, const UA_KeyValueMap *params,
                        UA_ByteString msg) {
    UA_ConnectionManager_connectionCallback cb = s->callback;
    if (!cb) return;
    loop_->unlocked([&] { cb(&record_.cm, s->id, s->application, &s->context, st, params, msg); });
}

// ---- openConnection -----------------------------------------------------------------------------

UA_StatusCode UdpManager::open(const UA_KeyValueMap *params, void *application, void *context,
                               UA_ConnectionManager_connectionCallback cb) {
    Loop *l = loop();
    if (!l) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    if (state() != UA_EVENTSOURCESTATE_STARTED || !params || !cb) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const UA_UInt16 *port = paramUInt16(params, "port");
    if (!port) return UA_STATUSCODE_BADINVALIDARGUMENT;
    bool validate = paramFlag(params, "validate");
    try {
        if (paramFlag(params, "listen")) return openListenSockets(params, *port, validate, application, context, cb);
        return openSendSocket(params, *port, validate, application, context, cb);
    } catch (const std::bad_alloc &) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
}

std::shared_ptr<UdpSocket> UdpManager::newSocket(bool withBuffer) {
    auto s = std::make_shared<UdpSocket>();
    if (withBuffer) s->receiveBuffer.reset(new UA_Byte[bufferSize_]);
    return s;
}

bool UdpManager::registerSocket(const std::shared_ptr<UdpSocket> &s, std::uint32_t events, void *application,
                                void *context, UA_ConnectionManager_connectionCallback cb) {
    std::weak_ptr<UdpSocket> weak = s;
    s->watchKey = loop_->watch(s->fd, events, [this, weak](std::uint32_t ev) {
        std::shared_ptr<UdpSocket> socket = weak.lock();
        if (socket && !socket->closing) onEvent(socket, ev);
    });
    if (s->watchKey == 0) return false;
    s->id = nextId_++;
    s->callback = cb;
    s->application = application;
    s->context = context;
    sockets_.emplace(s->id, s);
    notify(s, UA_CONNECTIONSTATE_ESTABLISHED, &kNoParams);
    return true;
}

UA_StatusCode UdpManager::openListenSockets(const UA_KeyValueMap *params, UA_UInt16 port, bool validate,
                                            void *application, void *context,
                                            UA_ConnectionManager_connectionCallback cb) {
    std::vector<std::string> hosts;
    if (!listenHosts(params, hosts)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const bool reuse = paramFlag(params, "reuse");
    size_t succeeded = 0;
    for (const std::string &host : hosts) {
        for (const Endpoint &ep : passiveEndpoints(host, port, SOCK_DGRAM)) {
            std::shared_ptr<UdpSocket> s = newSocket(!validate);
            s->listening = true;
            const int fd = s->fd = ::socket(ep.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
            if (fd < 0) continue;
            if (!setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, reuse ? 1 : 0) ||
                (ep.family() == AF_INET6 && !setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1)))
                continue;
            // A multicast group is received on the wildcard address of its family.
            Endpoint local = ep;
            if (ep.isMulticast()) {
                if (ep.family() == AF_INET6) {
                    auto *sa = reinterpret_cast<sockaddr_in6 *>(&local.addr);
                    sa->sin6_addr = in6addr_any;
                    sa->sin6_scope_id = 0;
                } else {
                    reinterpret_cast<sockaddr_in *>(&local.addr)->sin_addr.s_addr = htonl(INADDR_ANY);
                }
            }
            if (::bind(fd, reinterpret_cast<const sockaddr *>(&local.addr), local.len) != 0) continue;
            if (setSocketOptions(fd, ep, params, true) != UA_STATUSCODE_GOOD) continue;
            if (validate) {
                ++succeeded;
                continue;
            }
            if (registerSocket(s, EPOLLIN, application, context, cb)) ++succeeded;
        }
    }
    return succeeded > 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCONNECTIONREJECTED;
}

UA_StatusCode UdpManager::openSendSocket(const UA_KeyValueMap *params, UA_UInt16 port, bool validate, void *application,
                                         void *context, UA_ConnectionManager_connectionCallback cb) {
    const UA_String *address = paramString(params, "address");
    if (!address) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::vector<Endpoint> endpoints = remoteEndpoints(toStdString(*address), port, SOCK_DGRAM);
    if (endpoints.empty()) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    std::shared_ptr<UdpSocket> s = newSocket(false);
    s->remote = endpoints.front();
    s->fd = ::socket(s->remote.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s->fd < 0) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    UA_StatusCode res = setSocketOptions(s->fd, s->remote, params, false);
    if (res != UA_STATUSCODE_GOOD || validate) return res;
    // Watched without events until a datagram has to wait for the socket.
    if (!registerSocket(s, 0, application, context, cb)) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    return UA_STATUSCODE_GOOD;
}

// Only multicast endpoints get options: group membership (receiving) or interface, hops and loopback
// (sending).
UA_StatusCode UdpManager::setSocketOptions(int fd, const Endpoint &ep, const UA_KeyValueMap *params, bool listening) {
    if (!ep.isMulticast()) return UA_STATUSCODE_GOOD;
    in_addr iface{};
    iface.s_addr = htonl(INADDR_ANY);
    const UA_String *ifaceText = paramString(params, "interface");
    const bool haveIface = ifaceText && ifaceText->length > 0;
    if (haveIface && ::inet_pton(AF_INET, toStdString(*ifaceText).c_str(), &iface) != 1)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    const bool v6 = ep.family() == AF_INET6;
    if (listening) {
        bool joined;
        if (v6) {
            const auto *sa = reinterpret_cast<const sockaddr_in6 *>(&ep.addr);
            ipv6_mreq req{};
            req.ipv6mr_multiaddr = sa->sin6_addr;
            req.ipv6mr_interface = sa->sin6_scope_id;
            joined = ::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &req, sizeof(req)) == 0;
        } else {
            ip_mreq req{};
            req.imr_multiaddr = reinterpret_cast<const sockaddr_in *>(&ep.addr)->sin_addr;
            req.imr_interface = iface;
            joined = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof(req)) == 0;
        }
        return joined ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCONNECTIONREJECTED;
    }
    if (haveIface) {
        bool ok = v6 ? setIntOption(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, 0)
                     : ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof(iface)) == 0;
        if (!ok) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    }
    if (const UA_UInt32 *ttl = paramUInt32(params, "ttl")) {
        if (*ttl > 255) return UA_STATUSCODE_BADINVALIDARGUMENT;
        int hops = static_cast<int>(*ttl);
        if (!setIntOption(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL, hops))
            return UA_STATUSCODE_BADCONNECTIONREJECTED;
    }
    if (const UA_Boolean *loopback = paramBoolean(params, "loopback")) {
        int on = *loopback ? 1 : 0;
        if (!setIntOption(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MULTICAST_LOOP : IP_MULTICAST_LOOP, on))
            return UA_STATUSCODE_BADCONNECTIONREJECTED;
    }
    return UA_STATUSCODE_GOOD;
}

// ---- events -------------------------------------------------------------------------------------

void UdpManager::onEvent(const std::shared_ptr<UdpSocket> &s, std::uint32_t events) {
    if (s->listening) {
        receive(s);
        return;
    }
    if (events & EPOLLERR) {
        int err = 0;
        socklen_t len = sizeof(err);
        ::getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len); // clears a reported error
    }
    if (events & EPOLLOUT) flush(s);
}

void UdpManager::receive(const std::shared_ptr<UdpSocket> &s) {
    sockaddr_storage sender{};
    socklen_t len = sizeof(sender);
    ssize_t n = ::recvfrom(s->fd, s->receiveBuffer.get(), bufferSize_, 0, reinterpret_cast<sockaddr *>(&sender), &len);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeSocket(s);
        return;
    }
    if (n == 0) return; // an empty datagram carries nothing; it must not end the socket
    Endpoint from;
    from.addr = sender;
    from.len = len;
    std::string address = addressText(sender);
    UA_String addressString = {address.size(), reinterpret_cast<UA_Byte *>(address.data())};
    UA_UInt16 port = from.port();
    CallbackParams out;
    out.add("remote-address", &addressString, &UA_TYPES[UA_TYPES_STRING]);
    out.add("remote-port", &port, &UA_TYPES[UA_TYPES_UINT16]);
    UA_ByteString msg = {static_cast<size_t>(n), s->receiveBuffer.get()};
    notify(s, UA_CONNECTIONSTATE_ESTABLISHED, out.map(), msg);
}

// ---- sending ------------------------------------------------------------------------------------

UA_StatusCode UdpManager::send(uintptr_t id, UA_ByteString *buf) {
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
    std::shared_ptr<UdpSocket> s = it->second;
    if (s->closing) {
        UA_ByteString_clear(buf);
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
    if (s->sendQueue.size() == 1) flush(s);
    return UA_STATUSCODE_GOOD;
}

void UdpManager::flush(const std::shared_ptr<UdpSocket> &s) {
    while (!s->sendQueue.empty()) {
        UA_ByteString &front = s->sendQueue.front();
        ssize_t n = ::sendto(s->fd, front.data, front.length, MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr *>(&s->remote.addr), s->remote.len);
        if (n >= 0) {
            UA_ByteString_clear(&front);
            s->sendQueue.pop_front();
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!s->writeWatched && loop_->rewatch(s->watchKey, EPOLLOUT)) s->writeWatched = true;
            return;
        }
        closeSocket(s);
        return;
    }
    if (s->writeWatched) {
        loop_->rewatch(s->watchKey, 0);
        s->writeWatched = false;
    }
}

// ---- closing ------------------------------------------------------------------------------------

UA_StatusCode UdpManager::close(uintptr_t id) {
    Loop *l = loop();
    if (!l) return UA_STATUSCODE_BADNOTFOUND;
    std::lock_guard<std::recursive_mutex> lock(l->mutex);
    auto it = sockets_.find(id);
    if (it == sockets_.end()) return UA_STATUSCODE_BADNOTFOUND;
    std::shared_ptr<UdpSocket> s = it->second;
    closeSocket(s);
    return UA_STATUSCODE_GOOD;
}

void UdpManager::closeSocket(const std::shared_ptr<UdpSocket> &s) {
    if (s->closing) return;
    s->closing = true;
    if (s->watchKey) {
        loop_->unwatch(s->watchKey);
        s->watchKey = 0;
    }
    if (s->fd >= 0) {
        ::close(s->fd);
        s->fd = -1;
    }
    s->dropQueue();
    loop_->post([this, s] { remove(s); });
}

void UdpManager::remove(const std::shared_ptr<UdpSocket> &s) {
    auto it = sockets_.find(s->id);
    if (it != sockets_.end() && it->second == s) sockets_.erase(it);
    notify(s, UA_CONNECTIONSTATE_CLOSING, &kNoParams);
    checkStopped();
}

// ---- the C operations ---------------------------------------------------------------------------

UA_StatusCode UdpManager::opStart(UA_EventSource *es) { return of(es)->start(); }
void UdpManager::opStop(UA_EventSource *es) { of(es)->stop(); }

UA_StatusCode UdpManager::opFree(UA_EventSource *es) {
    if (es->state != UA_EVENTSOURCESTATE_FRESH && es->state != UA_EVENTSOURCESTATE_STOPPED)
        return UA_STATUSCODE_BADINTERNALERROR;
    delete of(es);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UdpManager::opOpen(UA_ConnectionManager *cm, const UA_KeyValueMap *params, void *application,
                                 void *context, UA_ConnectionManager_connectionCallback cb) {
    return of(cm)->open(params, application, context, cb);
}

UA_StatusCode UdpManager::opSend(UA_ConnectionManager *cm, uintptr_t id, const UA_KeyValueMap *, UA_ByteString *buf) {
    if (!buf) return UA_STATUSCODE_BADNOTFOUND;
    return of(cm)->send(id, buf);
}

UA_StatusCode UdpManager::opClose(UA_ConnectionManager *cm, uintptr_t id) { return of(cm)->close(id); }

UA_StatusCode UdpManager::opAlloc(UA_ConnectionManager *, uintptr_t, UA_ByteString *buf, size_t size) {
    return UA_ByteString_allocBuffer(buf, size);
}

void UdpManager::opFreeBuffer(UA_ConnectionManager *, uintptr_t, UA_ByteString *buf) { UA_ByteString_clear(buf); }

} // namespace

} // namespace ua::net

extern "C" UA_ConnectionManager *UA_ConnectionManager_new_POSIX_UDP(const UA_String eventSourceName) {
    ua::net::UdpManager *m = ua::net::UdpManager::create(eventSourceName);
    return m ? m->handle() : nullptr;
}
