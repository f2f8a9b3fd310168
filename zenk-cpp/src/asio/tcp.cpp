// The Asio TCP connection manager: listeners that accept close-on-exec sockets and survive a full
// descriptor table, outgoing connections whose names are looked up in the background, and bounded
// send queues.
#include "manager.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zenk::detail::ZENK_ASIO_NAMESPACE {

namespace impl {

using tcp = net::ip::tcp;

// Carries the stack's TCP connections on Asio handlers. openConnection either binds listeners,
// whose onAccept creates connections, or registers a connecting record that tries its endpoints
// until onConnected succeeds. An established connection then runs a read chain and a write chain,
// each with at most one operation in flight, linked by queuedBytes. The loop's recursive mutex
// guards this state, but notify releases one level of it around the application's callback, so
// `closing` has to be looked at again afterwards. Closing marks the record, closes its socket and
// posts a handler that removes it from its map and reports CLOSING.
constexpr int kListenBacklog = 100;
// A connection is not read while more than this waits to be written, so a peer that sends
// requests but does not read the answers cannot make the send queue grow without bound.
constexpr std::size_t kPauseReadingAbove = 4u * 1024u * 1024u;
// Out of descriptors or memory on accept: the listener waits this long and tries again.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// Queued buffers gathered into one write.
constexpr std::size_t kBuffersPerWrite = 64;

// Held by the listeners map and by the handlers in flight, so the record outlives its removal from
// the map until the last aborted handler has run.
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
    // True while a readiness wait or a backoff is outstanding; it keeps startAccept from starting
    // a second one.
    bool acceptPending = false;
};

// Held by the connections map and by the handlers in flight, which keeps the receive buffer valid
// for a read that is still completing after the record was removed.
struct TcpConnection {
    TcpConnection(net::io_context &io, std::size_t size) : socket(io), receiveBuffer(size), drainTimer(io) {}
    tcp::socket socket;
    std::vector<UA_Byte> receiveBuffer;
    // Blocks stay here while they are being written and leave in onWritten, so the front of the
    // queue may already be on its way.
    std::deque<std::shared_ptr<std::vector<UA_Byte>>> sendQueue;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void *application = nullptr;
    // The callback gets the address of this field, so the application can replace the value for
    // this connection alone; an accepted connection starts with the listener's.
    void *context = nullptr;
    std::uint64_t id = 0;
    // Set once and never cleared. Handlers that complete after the close see it and do nothing
    // more.
    bool closing = false;
    // Connecting: the name lookup, then the endpoints still to try.
    bool connecting = false;
    // Set only while connecting to a name; kept in the record so that shutdownAndClose can cancel
    // the lookup.
    std::unique_ptr<tcp::resolver> resolver;
    std::vector<tcp::endpoint> endpoints;
    std::size_t nextEndpoint = 0;
    // Flow control of accepted connections.
    bool accepted = false;
    bool readPending = false;
    bool writePending = false;
    // Sum of the sizes in sendQueue, including blocks of the write in flight. Both the read pause
    // and the send limit are measured against it.
    std::size_t queuedBytes = 0;
    // Closed by the application with sends still queued: they go out first, within the drain time.
    bool closeWhenSent = false;
    net::steady_timer drainTimer;
};

// A connection (outgoing or accepted) whose peer does not take what is sent closes once more than this waits to
// be written: well above the largest message of a channel, and a refused buffer would cut a message in two.
constexpr std::size_t kMaxQueuedSendBytes = 64u * 1024u * 1024u;

// How long a closed connection may take to write what was sent before the close.
constexpr std::chrono::milliseconds kCloseDrainTime{2000};

// Errors that concern the one connection being accepted or the network under it; Linux hands them
// out through accept although the listening socket still works, so the listener simply waits
// again.
bool transientAcceptError(int err) {
    return err == ECONNABORTED || err == EINTR || err == EPROTO || err == EPERM || err == ENETDOWN ||
           err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH || err == EOPNOTSUPP ||
           err == ENETUNREACH;
}

} // namespace impl

// The stack's pointer is cast straight to this type, which works because `cm` sits at offset zero.
// A virtual function here or in the base would move it and break each of the casts below.
struct AsioTcpConnectionManager : ManagerBase<AsioTcpConnectionManager> {
    // Ids of both maps come from the same nextId, so an id is found in at most one of them and
    // close can search one after the other.
    std::unordered_map<std::uint64_t, std::shared_ptr<TcpConnection>> connections;
    std::unordered_map<std::uint64_t, std::shared_ptr<TcpListener>> listeners;

    // Adds the TCP operations to those the base has set. The lambdas capture nothing, as they must
    // convert to plain C function pointers, and find the manager through the pointer they are
    // given.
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

    // STOPPING is set first, so openConnection refuses new work from here on. Closing only posts
    // the removals, so the maps are still filled at the end: with two connections and one
    // listener, the third posted removal empties them and reaches STOPPED. The check here succeeds
    // at once only when both were empty already. Queued sends are not drained on this path.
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

    // Called from stop and after each posted removal. Empty maps alone mean nothing: a started
    // manager without connections stays started.
    void checkStopped() {
        if (state() == UA_EVENTSOURCESTATE_STOPPING && connections.empty() && listeners.empty())
            cm.eventSource.state = UA_EVENTSOURCESTATE_STOPPED;
    }

    // The state is checked under the lock at the start and again after the endpoints are known,
    // because the lock taken here is not kept during a name lookup and a stop may come in between.
    // A GOOD result for an outgoing connection means that the attempt was registered; a later
    // failure is reported through the callback as CLOSING.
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
            // listenHosts yields one empty text when no address was given, so this loop runs at
            // least once.
            for (const std::string &h : hosts) {
                if (h.empty()) {
                    endpoints.emplace_back(h, tcp::endpoint(tcp::v6(), *port));
                    endpoints.emplace_back(h, tcp::endpoint(tcp::v4(), *port));
                    continue;
                }
                error_code numeric;
                const auto address = net::ip::make_address(h, numeric);
                if (!numeric) { // an address needs no lookup
                    endpoints.emplace_back(h, tcp::endpoint(address, *port));
                    continue;
                }
                // One name can add several endpoints, and one that is not found adds none; the
                // request fails in listen if no endpoint works at all.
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
        // Past this line an empty list has one meaning: the host is a name and the request is not
        // a validation, so it goes to connectToName.
        if (endpoints.empty() && (!ec || validate)) return UA_STATUSCODE_BADINTERNALERROR;
        // The caller may hold the loop's lock (a client does): a name is looked up in the background.
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (state() != UA_EVENTSOURCESTATE_STARTED) return UA_STATUSCODE_BADINVALIDARGUMENT;
        if (endpoints.empty()) return connectToName(host, *port, application, context, cb);
        return connectTo(std::move(endpoints), validate, application, context, cb);
    }

    // Needs the loop's lock held. Endpoints are independent: one that fails is skipped and its
    // socket closes with the record, and a single success is enough. On a host without IPv6 the
    // wildcard request thus still listens on IPv4 and returns GOOD.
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
                // Otherwise an IPv6 wildcard socket may also claim the IPv4 port, and the bind of
                // the IPv4 endpoint that follows would fail.
                s->acceptor.set_option(net::ip::v6_only(true), ec);
                if (ec) continue;
            }
            s->acceptor.bind(ep, ec);
            if (ec) continue;
            // A validation ends after the bind: nothing is registered or reported, and the port is
            // released when the record goes out of scope.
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
            // Read back from the socket, since a requested port 0 is replaced by the one the
            // system chose.
            auto local = s->acceptor.local_endpoint(ec);
            s->port = ec ? 0 : local.port();
            // Registered before the callback runs, so that the application can already close the
            // listener by its id from there.
            listeners.emplace(s->id, s);
            UA_KeyValueMap params = emptyMap();
            UA_String address = UA_STRING(const_cast<char *>(s->address.c_str()));
            UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("listen-address")), &address,
                                     &UA_TYPES[UA_TYPES_STRING]);
            UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("listen-port")), &s->port,
                                     &UA_TYPES[UA_TYPES_UINT16]);
            // Frees the map at the end of the iteration, also when the callback throws.
            struct Clear {
                UA_KeyValueMap *m;
                ~Clear() { UA_KeyValueMap_clear(m); }
            } clear{&params};
            notify(*s, UA_CONNECTIONSTATE_ESTABLISHED, &params);
            // Started after the report, so the application knows the listener before any of its
            // connections. If the callback closed the listener, this does nothing.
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

    // Takes one connection per readiness event; if more are queued, the next wait completes
    // immediately. A wait aborted by closeSocket finds `closing` set, so an error seen after that
    // check is a real one and closes the listener.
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
            // The socket does not block: a peer that gave up between the readiness event and the
            // accept can leave nothing to take, which is no reason to close.
            if (err == EAGAIN || err == EWOULDBLOCK || transientAcceptError(err)) {
                startAccept(s);
            } else if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Out of descriptors or memory for now: the listener stays and tries again later.
                s->acceptPending = true;
                // The connection that could not be accepted stays in the backlog and keeps the
                // socket readable, so waiting again at once would spin. acceptPending stays true
                // during the pause and must be cleared before startAccept, which would otherwise
                // return. A cancelled pause takes the same path and ends at the `closing` check.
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
        // The listener's own endpoint tells the address family. Until assign succeeds the
        // descriptor has no owner and must be closed by hand; afterwards the socket closes it.
        c->socket.assign(s->acceptor.local_endpoint(e).protocol(), fd, e);
        if (e) {
            ::close(fd);
            startAccept(s);
            return;
        }
        // Turns off Nagle's algorithm, so small messages are not held back until earlier data is
        // acknowledged.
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
        // Fails when the peer has already gone; the connection is then still reported, with an
        // empty address, and the first read finds out that it ended.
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
        // The callback may have closed the connection or the listener; both calls check `closing`
        // themselves.
        readLoop(c);
        startAccept(s);
    }

    // `endpoints` must not be empty. A validation only checks that a socket of the first
    // endpoint's family can be opened and contacts no peer.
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
        // The callback may have closed the record during OPENING; connecting then would open a new
        // socket on a record already given up.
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
        // The close has already passed its chance to cancel the resolver, so the lookup must not
        // be started.
        if (c->closing) return UA_STATUSCODE_GOOD;
        // Runs later on the strand, and not at all once the manager is freed. For a name that was
        // not found the list is empty, so connectNext returns false straight away.
        lookUp(*c->resolver, host, port, tcp::resolver::flags(), [this, c](std::vector<tcp::endpoint> endpoints) {
            if (c->closing) return;
            c->endpoints = std::move(endpoints);
            if (!connectNext(c)) shutdownAndClose(c);
        });
        return UA_STATUSCODE_GOOD;
    }

    // Registers the record before OPENING is reported, so its id works in send and close from
    // within that callback. `connecting` makes send queue without writing.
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

    // Starts connecting to the next endpoint; false when none is left.
    bool connectNext(const std::shared_ptr<TcpConnection> &c) {
        // The index only moves forward, so each endpoint is tried once. With two endpoints, a
        // refusal of the first comes back through onConnected with the index at 1; a refusal of
        // the second finds it at 2, and the connection closes.
        while (c->nextEndpoint < c->endpoints.size()) {
            const tcp::endpoint ep = c->endpoints[c->nextEndpoint++];
            error_code ec;
            // The socket of a failed attempt is not reused, and the next endpoint may be of
            // another family. On the first attempt nothing is open and the error is ignored.
            c->socket.close(ec);
            if (!openCloexec(c->socket, ep.protocol(), SOCK_STREAM)) continue;
            c->socket.async_connect(ep, counted([this, c](const error_code &e) { onConnected(c, e); }));
            return true;
        }
        return false;
    }

    // Also reached by a connect that was aborted through shutdownAndClose, which the first check
    // ends.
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
        // Cleared before the callback, so a send from there starts writing at once. Order is kept,
        // because blocks queued earlier are ahead of it in the same queue; the writeBuffer below
        // then finds a write pending and returns.
        c->connecting = false;
        const UA_KeyValueMap none = emptyMap();
        notify(*c, UA_CONNECTIONSTATE_ESTABLISHED, &none);
        readLoop(c);
        writeBuffer(c); // sends queued while connecting
    }

    // Called after each delivery and each completed write, so it has to be harmless when a read is
    // already pending. The pause applies to accepted connections only: with 5 MiB queued no read
    // is started, and onWritten tries again until at most 4 MiB are left.
    void readLoop(const std::shared_ptr<TcpConnection> &c) {
        if (c->closing || c->readPending) return;
        if (c->accepted && c->queuedBytes > kPauseReadingAbove) return; // resumed by onWritten
        c->readPending = true;
        c->socket.async_read_some(net::buffer(c->receiveBuffer),
                                  counted([this, c](const error_code &ec, std::size_t n) { onRead(c, ec, n); }));
    }

    void onRead(const std::shared_ptr<TcpConnection> &c, const error_code &ec, std::size_t n) {
        c->readPending = false;
        // The close now belongs to onWritten or the drain timer; closing here would drop the sends
        // still queued.
        if (c->closeWhenSent) return; // closed by the application: nothing more is delivered
        if (c->closing || ec || n == 0) {
            shutdownAndClose(c);
            return;
        }
        const UA_KeyValueMap none = emptyMap();
        // The bytes are a view into receiveBuffer, valid only during the callback. The next read
        // starts after it returns, and onWritten, which could also start one, has to wait for the
        // strand.
        notify(*c, UA_CONNECTIONSTATE_ESTABLISHED, &none, UA_ByteString{n, c->receiveBuffer.data()});
        readLoop(c);
    }

    // Takes over the contents of `buf`: they are released on success and on failure alike, so the
    // caller must not use or free them afterwards. GOOD means accepted for sending, not sent.
    UA_StatusCode send(uintptr_t id, UA_ByteString *buf) {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (!buf) return UA_STATUSCODE_BADNOTFOUND;
        auto it = connections.find(id);
        if (it == connections.end()) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADNOTFOUND;
        }
        // A reference into the map is enough, because the calls below never erase the entry;
        // removal is a posted handler that needs the lock held here.
        const std::shared_ptr<TcpConnection> &c = it->second;
        if (c->closeWhenSent) { // still registered until the removal: accepted and dropped
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_GOOD;
        }
        // The write in flight counts too. With 60 MiB waiting, a 4 MiB buffer just fits and a 5
        // MiB one closes the connection. A single buffer above the limit does so even on an empty
        // queue.
        if (c->queuedBytes + buf->length > kMaxQueuedSendBytes) {
            UA_ByteString_clear(buf);
            shutdownAndClose(c);
            return UA_STATUSCODE_BADCONNECTIONCLOSED;
        }
        try {
            // The copy frees the stack's buffer right away and gives the bytes a fixed place on
            // the heap until the write completes.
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

    // What was queued while the previous write was under way leaves in one gathered write.
    void writeBuffer(const std::shared_ptr<TcpConnection> &c) {
        // Two writes at once could mix their bytes, as async_write may need several steps;
        // onWritten starts the next one.
        if (c->closing || c->writePending || c->sendQueue.empty()) return;
        c->writePending = true;
        // With 100 blocks queued, one write takes 64 and the next the remaining 36, unless more
        // have arrived.
        const std::size_t count = std::min(c->sendQueue.size(), kBuffersPerWrite);
        // Shares ownership of the blocks, so the memory behind `parts` lives until the handler is
        // done, whatever happens to the queue. Moving the list into the handler does not move the
        // bytes.
        std::vector<std::shared_ptr<std::vector<UA_Byte>>> held(c->sendQueue.begin(),
                                                                c->sendQueue.begin() + static_cast<long>(count));
        std::vector<net::const_buffer> parts;
        parts.reserve(count);
        for (const auto &b : held) parts.push_back(net::buffer(*b));
        net::async_write(c->socket, parts,
                         counted([this, c, held = std::move(held)](const error_code &ec, std::size_t) {
                             onWritten(c, ec, held.size());
                         }));
    }

    void onWritten(const std::shared_ptr<TcpConnection> &c, const error_code &ec, std::size_t count) {
        c->writePending = false;
        // New sends are appended at the back, so the first `count` blocks are exactly those of
        // this write. They are removed after an error too, since the connection closes then.
        for (std::size_t i = 0; i < count && !c->sendQueue.empty(); ++i) {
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

    // A connection may still drain after GOOD is returned, while a listener has nothing to send
    // and closes at once. Closing a draining connection again returns GOOD and changes nothing.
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
        // With an empty queue there is nothing to wait for, and while connecting nothing can be
        // written, so sends queued until then are dropped.
        if (c->sendQueue.empty() || c->connecting) return shutdownAndClose(c);
        // From here the record stays registered, but send drops new data and onRead delivers
        // nothing.
        c->closeWhenSent = true;
        c->drainTimer.expires_after(kCloseDrainTime);
        // Counted, so a stop of the loop waits for it. When the queue drains first,
        // shutdownAndClose cancels the timer, and the handler gets an error and does nothing.
        c->drainTimer.async_wait(counted([this, c](const error_code &ec) {
            if (!ec) shutdownAndClose(c);
        }));
        writeBuffer(c);
    }

    // The one way a connection ends. `closing` is set before anything is cancelled, so repeated
    // calls and aborted handlers return early and CLOSING is reported once. The callback does not
    // run in here, so send can call this while it uses the record. Socket errors are ignored:
    // during a lookup, for example, no socket is open yet.
    void shutdownAndClose(const std::shared_ptr<TcpConnection> &c) {
        if (!c || c->closing) return;
        c->closing = true;
        error_code ec;
        c->drainTimer.cancel();
        if (c->resolver) c->resolver->cancel();
        c->socket.cancel(ec);
        c->socket.shutdown(tcp::socket::shutdown_both, ec);
        c->socket.close(ec);
        postForget(connections, c);
    }

    // The listener's counterpart of shutdownAndClose. It cancels both the readiness wait and the
    // backoff, whose handlers still run and end the operations counted for them.
    void closeSocket(const std::shared_ptr<TcpListener> &s) {
        if (s->closing) return;
        s->closing = true;
        error_code ec;
        s->backoff.cancel();
        s->acceptor.cancel(ec);
        s->acceptor.close(ec);
        postForget(listeners, s);
    }
};

// `loop` must be an AsioEventLoop, as it is cast without a check. Returns null when the manager
// cannot be allocated; otherwise the result is released through its event source's `free`.
UA_ConnectionManager *createAsioTcpConnectionManager(UA_EventLoop *loop, std::uint64_t receiveBufferSize) {
    auto *m = allocate<AsioTcpConnectionManager>(AsioEventLoop::of(loop), receiveBufferSize);
    return m ? &m->cm : nullptr;
}

} // namespace zenk::detail::ZENK_ASIO_NAMESPACE
