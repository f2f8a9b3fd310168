// TCP connection manager of the epoll loop: listeners, outgoing connects, receiving into a fixed
// buffer per connection, sending through a queue that survives partial writes, and closing with
// exactly one final CLOSING callback made from the loop.
#include "network/manager.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace ua::net {

namespace {

// A burst of connects beyond the backlog has its handshakes dropped and retried a second later, all at
// once, with the first bytes of a real client possibly still unsent: the kernel's cap is the backlog.
constexpr int kListenBacklog = SOMAXCONN;
// Few accepts per round: under a flood of connections, those accepted get their first bytes read
// before many more arrive.
constexpr int kAcceptsPerEvent = 16;
// An accepted connection is not read while more than this waits to be written: a peer that sends
// requests but does not read the answers cannot make the queue grow without bound.
constexpr size_t kPauseReadingAbove = 4u * 1024u * 1024u;
// Queued buffers handed to the kernel by one sendmsg.
constexpr size_t kBuffersPerSend = 64;

// A listening socket or a connection.
struct TcpSocket : ManagedSocket {
    // Listener.
    std::string address;
    UA_UInt16 port = 0;

    // Connection.
    bool connecting = false;
    std::vector<Endpoint> endpoints; // remaining candidates of an outgoing connect
    size_t nextEndpoint = 0;
    size_t sendOffset = 0;  // written bytes of the front buffer of the queue
    size_t queuedBytes = 0; // in sendQueue, written or not
    bool accepted = false;
    bool readPaused = false;
    bool corked = false;  // while its received bytes are processed: the answers go out together after
    bool batched = false; // wrote in the open send batch: what follows waits for the batch's end

    void dropQueue() {
        ManagedSocket::dropQueue();
        sendOffset = 0;
        queuedBytes = 0;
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

class TcpManager : public ConnectionManager<TcpManager, TcpSocket> {
public:
    static constexpr const char *kProtocol = "tcp";
    static constexpr bool kStream = true;

private:
    friend class ConnectionManager<TcpManager, TcpSocket>;
    TcpManager() = default;
    ~TcpManager() = default;

    UA_StatusCode listen(const OpenRequest &req);
    UA_StatusCode connect(const OpenRequest &req);
    bool canFlush(const TcpSocket &c) const { return !c.connecting; }

    std::shared_ptr<TcpSocket> newConnection();
    FdHandler handlerFor(const std::shared_ptr<TcpSocket> &s);
    void onListenerEvent(const std::shared_ptr<TcpSocket> &s);
    void onConnectionEvent(const std::shared_ptr<TcpSocket> &s, std::uint32_t events);
    void onConnectResult(const std::shared_ptr<TcpSocket> &c, std::uint32_t events);
    bool connectNext(const std::shared_ptr<TcpSocket> &c);
    void receive(const std::shared_ptr<TcpSocket> &c);
    void queued(const std::shared_ptr<TcpSocket> &c);
    void flush(const std::shared_ptr<TcpSocket> &c);
    // What was answered before the application closes a connection while reading still goes out.
    void beforeClose(const std::shared_ptr<TcpSocket> &c) {
        if (!c->corked && !c->batched) return;
        c->corked = false;
        c->batched = false;
        if (!c->sendQueue.empty()) flush(c);
    }
    void batchEnded(const std::weak_ptr<TcpSocket> &weak);
    void updateWatch(const std::shared_ptr<TcpSocket> &c);
};

// ---- callbacks ----------------------------------------------------------------------------------

FdHandler TcpManager::handlerFor(const std::shared_ptr<TcpSocket> &s) {
    std::weak_ptr<TcpSocket> weak = s;
    return [this, weak](std::uint32_t events) {
        std::shared_ptr<TcpSocket> socket = weak.lock();
        if (!socket || socket->closing) return;
        if (socket->listening)
            onListenerEvent(socket);
        else
            onConnectionEvent(socket, events);
    };
}

// ---- openConnection -----------------------------------------------------------------------------

UA_StatusCode TcpManager::listen(const OpenRequest &req) {
    std::vector<std::string> hosts;
    if (!listenHosts(req.params, hosts)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const bool reuse = paramFlag(req.params, "reuse");
    size_t succeeded = 0;
    for (const std::string &host : hosts) {
        for (const Endpoint &ep : passiveEndpoints(host, req.port, SOCK_STREAM)) {
            auto s = std::make_shared<TcpSocket>();
            s->listening = true;
            const int fd = s->fd = ::socket(ep.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
            if (fd < 0) continue;
            if (!setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, reuse ? 1 : 0) ||
                (ep.family() == AF_INET6 && !setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1)) ||
                ::bind(fd, reinterpret_cast<const sockaddr *>(&ep.addr), ep.len) != 0)
                continue;
            if (req.validate) {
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
            s->address = host.empty() ? addressText(ep.addr) : host;
            adopt(s, req);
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

UA_StatusCode TcpManager::connect(const OpenRequest &req) {
    const UA_String *address = paramString(req.params, "address");
    if (!address || address->length == 0) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::vector<Endpoint> endpoints = remoteEndpoints(toStdString(*address), req.port, SOCK_STREAM);
    if (endpoints.empty()) return UA_STATUSCODE_BADINTERNALERROR;
    if (req.validate) {
        int fd = ::socket(endpoints.front().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) return UA_STATUSCODE_BADINTERNALERROR;
        ::close(fd);
        return UA_STATUSCODE_GOOD;
    }
    std::shared_ptr<TcpSocket> c = newConnection();
    c->connecting = true;
    c->endpoints = std::move(endpoints);
    adopt(c, req);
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
        adopt(c, OpenRequest{nullptr, 0, false, s->application, s->context, s->callback});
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
        // On an accepted connection the answers to the requests of one read leave in one write rather than
        // one each. A connection we opened writes at once: a client's next request, sent from inside the
        // handling of an answer, reaches the server before the rest of that handling.
        c->corked = c->accepted;
        notify(c, UA_CONNECTIONSTATE_ESTABLISHED, &kNoParams, msg);
        c->corked = false;
        if (!c->closing && !c->sendQueue.empty()) flush(c);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    closeSocket(c); // end of stream or a failure
}

// ---- sending ------------------------------------------------------------------------------------

// Writes as much of the queue as the socket takes, up to kBuffersPerSend buffers a call; the rest waits
// for EPOLLOUT.
void TcpManager::flush(const std::shared_ptr<TcpSocket> &c) {
    iovec parts[kBuffersPerSend];
    while (!c->sendQueue.empty()) {
        size_t count = 0;
        for (auto it = c->sendQueue.begin(); it != c->sendQueue.end() && count < kBuffersPerSend; ++it, ++count) {
            const size_t skip = count == 0 ? c->sendOffset : 0;
            parts[count].iov_base = it->data + skip;
            parts[count].iov_len = it->length - skip;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = count;
        ssize_t n = ::sendmsg(c->fd, &message, MSG_NOSIGNAL);
        if (n >= 0) {
            size_t written = static_cast<size_t>(n);
            while (written > 0 && !c->sendQueue.empty()) {
                UA_ByteString &front = c->sendQueue.front();
                const size_t rest = front.length - c->sendOffset;
                if (written < rest) {
                    c->sendOffset += written;
                    break;
                }
                written -= rest;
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

// A buffer was queued: written at once when it is the only one, else it waits for EPOLLOUT. In a send batch
// only the connection's first buffer goes at once (a request that reaches the peer before the rest of the batch
// is made); what follows is gathered into one write at the batch's end.
void TcpManager::queued(const std::shared_ptr<TcpSocket> &c) {
    c->queuedBytes += c->sendQueue.back().length;
    if (c->connecting || c->corked || c->batched) return;
    if (c->sendQueue.size() == 1)
        flush(c);
    else
        updateWatch(c);
    if (c->closing || !loop_->inBatch()) return;
    c->batched = true;
    loop_->atBatchEnd([this, weak = std::weak_ptr<TcpSocket>(c)] { batchEnded(weak); });
}

void TcpManager::batchEnded(const std::weak_ptr<TcpSocket> &weak) {
    std::shared_ptr<TcpSocket> c = weak.lock();
    if (!c || !c->batched) return;
    c->batched = false;
    if (!c->closing && !c->sendQueue.empty()) flush(c);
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

} // namespace

} // namespace ua::net

extern "C" UA_ConnectionManager *UA_ConnectionManager_new_POSIX_TCP(const UA_String eventSourceName) {
    ua::net::TcpManager *m = ua::net::TcpManager::create(eventSourceName);
    return m ? m->handle() : nullptr;
}
