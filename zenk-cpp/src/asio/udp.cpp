// The Asio UDP connection manager: listening and sending sockets, multicast, a bounded send queue, and
// host names looked up in the background.
#include "manager.hpp"

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zenk::detail::ZENK_ASIO_NAMESPACE {

namespace impl {

using udp = net::ip::udp;

// The state of one socket. The manager's map and each pending handler hold it by shared pointer,
// so the buffers and endpoints that Asio works on outlive the map entry until the last handler has
// run.
struct UdpConnection {
    UdpConnection(net::io_context &io, std::size_t size) : socket(io), receiveBuffer(size) {}
    // Frees the copied options when a lookup ends early and nobody has cleared them. After an
    // earlier clear the map is empty and this does nothing.
    ~UdpConnection() { UA_KeyValueMap_clear(&options); }
    UdpConnection(const UdpConnection &) = delete;
    UdpConnection &operator=(const UdpConnection &) = delete;
    udp::socket socket;
    udp::endpoint remoteEndpoint{net::ip::address_v4::any(), 0};
    udp::endpoint senderEndpoint;
    // Reused for each datagram. The callback is handed a view into it, not a copy.
    std::vector<UA_Byte> receiveBuffer;
    // A datagram stays at the front until its send completes, and the shared pointer keeps its
    // bytes in place while the system reads them.
    std::deque<std::shared_ptr<std::vector<UA_Byte>>> sendQueue;
    UA_ConnectionManager_connectionCallback callback = nullptr;
    void *application = nullptr;
    void *context = nullptr;
    std::uint64_t id = 0;
    std::size_t queuedBytes = 0; // in sendQueue
    bool listening = false;
    // Set once by closeSocket and never reset. Handlers and loops test it after a callback, since
    // the application may close the connection from inside one.
    bool closing = false;
    // To or on a name: looked up first; datagrams queue meanwhile, and the request's options wait here.
    std::unique_ptr<udp::resolver> resolver;
    // While true, writeNext leaves the queue alone, because remoteEndpoint is not known yet.
    bool resolving = false;
    UA_KeyValueMap options = emptyMap();
};

// A datagram socket's queue of unsent datagrams stays below this; more is refused.
constexpr std::size_t kMaxQueuedDatagramBytes = 16u * 1024u * 1024u;

} // namespace impl

// Senders and listeners are separate kinds of connection: a listener never sends and a sender
// never receives. A request with literal addresses is set up within openConnection; one with names
// gets its id at once and its socket from a lookup handler. Entry points called by the application
// take the loop's lock before touching the map.
struct AsioUdpConnectionManager : ManagerBase<AsioUdpConnectionManager> {
    std::unordered_map<std::uint64_t, std::shared_ptr<UdpConnection>> connections;

    AsioUdpConnectionManager(AsioEventLoop *l, std::uint64_t size)
        : ManagerBase(l, size, "asio udp connection manager", "udp") {
        // The C function pointers get back to the object by casting the address they are given.
        // This relies on cm being at the very start of the manager and eventSource at the start of
        // cm, so no member may be placed ahead of them.
        cm.eventSource.stop = [](UA_EventSource *es) { reinterpret_cast<AsioUdpConnectionManager *>(es)->stop(); };
        cm.openConnection = [](UA_ConnectionManager *c, const UA_KeyValueMap *params, void *application, void *context,
                               UA_ConnectionManager_connectionCallback cb) {
            return reinterpret_cast<AsioUdpConnectionManager *>(c)->openConnection(params, application, context, cb);
        };
        cm.sendWithConnection = [](UA_ConnectionManager *c, uintptr_t id, const UA_KeyValueMap *, UA_ByteString *buf) {
            return reinterpret_cast<AsioUdpConnectionManager *>(c)->send(id, buf);
        };
        cm.closeConnection = [](UA_ConnectionManager *c, uintptr_t id) {
            auto *m = reinterpret_cast<AsioUdpConnectionManager *>(c);
            // The mutex is recursive, so a thread that already holds it, such as one inside a
            // callback, can close a connection from there.
            std::lock_guard<std::recursive_mutex> lock(m->loop->mutex);
            auto it = m->connections.find(id);
            if (it == m->connections.end()) return UA_STATUSCODE_BADNOTFOUND;
            m->closeSocket(it->second);
            return UA_STATUSCODE_GOOD;
        };
    }

    void stop() {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        cm.eventSource.state = UA_EVENTSOURCESTATE_STOPPING;
        // The connections are copied out first, so nothing that closing does to the map can
        // disturb the iteration.
        std::vector<std::shared_ptr<UdpConnection>> cs;
        for (auto &e : connections) cs.push_back(e.second);
        for (auto &c : cs) closeSocket(c);
        // Covers a manager with no connections, which is stopped at once. While the map has an
        // entry, the state remains STOPPING.
        checkStopped();
    }

    void checkStopped() {
        if (state() == UA_EVENTSOURCESTATE_STOPPING && connections.empty())
            cm.eventSource.state = UA_EVENTSOURCESTATE_STOPPED;
    }

    // A listen request succeeds if at least one of its sockets could be bound; a send request uses
    // a single address. With validate set, sockets are opened and configured as usual but then
    // dropped, so no id is given out and the callback is not called.
    UA_StatusCode openConnection(const UA_KeyValueMap *params, void *application, void *context,
                                 UA_ConnectionManager_connectionCallback cb) {
        {
            // Held for this check only. The lookups further down can block and must not keep the
            // loop waiting, which is why the state is tested a second time once the lock is taken
            // again.
            std::lock_guard<std::recursive_mutex> lock(loop->mutex);
            if (state() != UA_EVENTSOURCESTATE_STARTED || !params || !cb) return UA_STATUSCODE_BADINVALIDARGUMENT;
        }
        const UA_UInt16 *port = paramPort(params);
        if (!port) return UA_STATUSCODE_BADINVALIDARGUMENT;
        const bool validate = paramFlag(params, "validate");
        if (paramFlag(params, "listen")) {
            std::vector<std::string> hosts;
            if (!listenHosts(params, hosts)) return UA_STATUSCODE_BADINVALIDARGUMENT;
            std::vector<udp::endpoint> endpoints;
            std::vector<std::string> names; // looked up in the background
            for (const std::string &h : hosts) {
                if (h.empty()) {
                    endpoints.emplace_back(udp::v6(), *port);
                    endpoints.emplace_back(udp::v4(), *port);
                } else if (!literalEndpoints<udp>(h, *port, true, endpoints)) {
                    if (validate) // looked up here, before the loop's lock is taken
                        for (auto &ep : resolve<udp>(loop->ioContext, h, *port, true)) endpoints.push_back(ep);
                    else
                        names.push_back(h);
                }
            }
            std::lock_guard<std::recursive_mutex> lock(loop->mutex);
            if (state() != UA_EVENTSOURCESTATE_STARTED) return UA_STATUSCODE_BADINVALIDARGUMENT;
            const bool reuse = paramFlag(params, "reuse");
            // One name is enough to send the whole request through the background path. The
            // literal endpoints go along and are bound after the lookups, together with those
            // found.
            if (!names.empty())
                return listenToNames(names, std::move(endpoints), *port, params, reuse, application, context, cb);
            std::size_t succeeded = 0;
            for (const udp::endpoint &ep : endpoints) {
                auto c = bindListener(ep, params, reuse);
                if (!c) continue;
                ++succeeded;
                // The record goes out of scope here, which closes the test socket.
                if (validate) continue;
                // ESTABLISHED is reported before the first receive starts, so it comes ahead of
                // any datagram. If the callback closes the connection, startReceive sees that and
                // does nothing.
                adopt(c, application, context, cb);
                startReceive(c);
            }
            return succeeded > 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCONNECTIONREJECTED;
        }
        const UA_Variant *address = param(params, "address");
        if (!address || !UA_Variant_hasScalarType(address, &UA_TYPES[UA_TYPES_STRING]))
            return UA_STATUSCODE_BADINVALIDARGUMENT;
        std::string host = toStdString(*static_cast<UA_String *>(address->data));
        if (host.empty()) return UA_STATUSCODE_BADCONNECTIONREJECTED;
        error_code ec;
        // An error here only says that the host is not a literal address, so it is treated as a
        // name.
        const auto numeric = net::ip::make_address(host, ec);
        std::vector<udp::endpoint> endpoints;
        if (!ec)
            endpoints.emplace_back(numeric, *port);
        else if (validate)
            endpoints = resolve<udp>(loop->ioContext, host, *port, false);
        // Only a validated name that resolved to nothing ends here. A name without validate also
        // has no endpoints yet, but goes on to sendToName.
        if (endpoints.empty() && (!ec || validate)) return UA_STATUSCODE_BADCONNECTIONREJECTED;
        // The caller may be a handler of the loop: a name is looked up in the background.
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (state() != UA_EVENTSOURCESTATE_STARTED) return UA_STATUSCODE_BADINVALIDARGUMENT;
        if (endpoints.empty()) return sendToName(host, *port, params, application, context, cb);
        auto c = std::make_shared<UdpConnection>(loop->ioContext, receiveBufferSize);
        UA_StatusCode res = openSender(*c, endpoints.front(), params);
        // On failure the record was never registered, so returning is all the cleanup needed and
        // the callback hears nothing.
        if (res != UA_STATUSCODE_GOOD || validate) return res;
        adopt(c, application, context, cb);
        return UA_STATUSCODE_GOOD;
    }

    // A socket bound to the endpoint (a group's port, joining the group), or none.
    std::shared_ptr<UdpConnection> bindListener(const udp::endpoint &ep, const UA_KeyValueMap *params, bool reuse) {
        auto c = std::make_shared<UdpConnection>(loop->ioContext, receiveBufferSize);
        error_code ec;
        if (!openCloexec(c->socket, ep.protocol(), SOCK_DGRAM)) return nullptr;
        // Has to come before bind, as address reuse is judged at that moment.
        c->socket.set_option(net::socket_base::reuse_address(reuse), ec);
        if (ec) return nullptr;
        if (ep.address().is_v6()) {
            c->socket.set_option(net::ip::v6_only(true), ec);
            if (ec) return nullptr;
        }
        udp::endpoint bindTo = ep;
        if (ep.address().is_multicast())
            bindTo = udp::endpoint(ep.address().is_v6() ? udp::v6() : udp::v4(), ep.port());
        c->socket.bind(bindTo, ec);
        if (ec) return nullptr;
        if (setSocketOptions(*c, ep, params, true) != UA_STATUSCODE_GOOD) return nullptr;
        c->listening = true;
        return c;
    }

    // Reports OPENING at once and looks the names up in the background; then every address found, and
    // every one given as an address, gets a socket, the first under the id reported, each reporting
    // ESTABLISHED. When none can be bound, that id closes.
    UA_StatusCode listenToNames(const std::vector<std::string> &names, std::vector<udp::endpoint> endpoints,
                                UA_UInt16 port, const UA_KeyValueMap *params, bool reuse, void *application,
                                void *context, UA_ConnectionManager_connectionCallback cb) {
        auto first = opening(params, application, context, cb);
        if (!first) return UA_STATUSCODE_BADOUTOFMEMORY;
        // Set before the first notification, so that send refuses this id from the start.
        first->listening = true;
        const UA_KeyValueMap none = emptyMap();
        notify(*first, UA_CONNECTIONSTATE_OPENING, &none);
        // The callback may have closed the connection already. The request still counts as
        // accepted, since its id has been reported.
        if (first->closing) return UA_STATUSCODE_GOOD;
        // Shared by the handlers of all names; the one that brings pending to zero does the
        // binding. With two names and one literal address it starts at pending 2 and one endpoint.
        // If the first name yields two addresses and the second none, listenOn gets three.
        struct Lookups {
            std::size_t pending;
            std::vector<udp::endpoint> endpoints;
        };
        auto lookups = std::make_shared<Lookups>(Lookups{names.size(), std::move(endpoints)});
        for (const std::string &name : names)
            lookUp(*first->resolver, name, port, udp::resolver::passive,
                   [this, first, lookups, reuse](std::vector<udp::endpoint> found) {
                       if (first->closing) return;
                       lookups->endpoints.insert(lookups->endpoints.end(), found.begin(), found.end());
                       if (--lookups->pending == 0) listenOn(first, lookups->endpoints, reuse);
                   });
        return UA_STATUSCODE_GOOD;
    }

    void listenOn(const std::shared_ptr<UdpConnection> &first, const std::vector<udp::endpoint> &endpoints,
                  bool reuse) {
        first->resolving = false;
        bool firstBound = false;
        for (const udp::endpoint &ep : endpoints) {
            if (first->closing) break; // closed by a callback meanwhile
            // Reads the copy of the options, because the caller's map need not exist any more when
            // the lookups finish.
            auto c = bindListener(ep, &first->options, reuse);
            if (!c) continue;
            if (!firstBound) {
                firstBound = true;
                // The application already knows this id, so the first socket bound moves into the
                // existing record instead of getting a new one.
                first->socket = std::move(c->socket);
                const UA_KeyValueMap none = emptyMap();
                notify(*first, UA_CONNECTIONSTATE_ESTABLISHED, &none);
                startReceive(first);
            } else {
                adopt(c, first->application, first->context, first->callback);
                startReceive(c);
            }
        }
        // Only now, after the loop, since each bindListener call reads these options.
        UA_KeyValueMap_clear(&first->options);
        if (!firstBound) closeSocket(first);
    }

    // A registered record whose name is being looked up, with a copy of the request's options.
    std::shared_ptr<UdpConnection> opening(const UA_KeyValueMap *params, void *application, void *context,
                                           UA_ConnectionManager_connectionCallback cb) {
        auto c = std::make_shared<UdpConnection>(loop->ioContext, receiveBufferSize);
        // The values are copied because the lookup outlasts the call. If a copy fails, the record
        // has no id and is not in the map, so dropping it frees whatever was copied.
        for (size_t i = 0; i < params->mapSize; ++i)
            if (UA_KeyValueMap_set(&c->options, params->map[i].key, &params->map[i].value) != UA_STATUSCODE_GOOD)
                return nullptr;
        c->resolver = std::make_unique<udp::resolver>(loop->ioContext);
        c->resolving = true;
        c->id = nextId++;
        c->callback = cb;
        c->application = application;
        c->context = context;
        connections.emplace(c->id, c);
        return c;
    }

    // The socket is not bound here; the system picks a local port with the first send.
    UA_StatusCode openSender(UdpConnection &c, const udp::endpoint &to, const UA_KeyValueMap *params) {
        c.remoteEndpoint = to;
        if (!openCloexec(c.socket, to.protocol(), SOCK_DGRAM)) return UA_STATUSCODE_BADCONNECTIONREJECTED;
        return setSocketOptions(c, to, params, false);
    }

    // Reports OPENING at once and looks the name up in the background; the socket opens with the first
    // address found and then reports ESTABLISHED and sends what was queued. A name that is not found, or
    // options that do not fit its address, close the connection.
    UA_StatusCode sendToName(const std::string &host, UA_UInt16 port, const UA_KeyValueMap *params, void *application,
                             void *context, UA_ConnectionManager_connectionCallback cb) {
        auto c = opening(params, application, context, cb);
        if (!c) return UA_STATUSCODE_BADOUTOFMEMORY;
        const UA_KeyValueMap none = emptyMap();
        notify(*c, UA_CONNECTIONSTATE_OPENING, &none);
        // Closed from within the OPENING callback: no lookup is started.
        if (c->closing) return UA_STATUSCODE_GOOD;
        lookUp(*c->resolver, host, port, udp::resolver::flags(), [this, c](std::vector<udp::endpoint> endpoints) {
            if (c->closing) return;
            c->resolving = false;
            // Only the first address is tried. If it cannot be used, the others are not attempted.
            if (endpoints.empty() || openSender(*c, endpoints.front(), &c->options) != UA_STATUSCODE_GOOD) {
                closeSocket(c);
                return;
            }
            UA_KeyValueMap_clear(&c->options);
            const UA_KeyValueMap established = emptyMap();
            notify(*c, UA_CONNECTIONSTATE_ESTABLISHED, &established);
            writeNext(c);
        });
        return UA_STATUSCODE_GOOD;
    }

    // Registers a socket that is ready for use. The id and map entry come before the notification,
    // so the callback can already send on or close the connection by its id.
    void adopt(const std::shared_ptr<UdpConnection> &c, void *application, void *context,
               UA_ConnectionManager_connectionCallback cb) {
        c->id = nextId++;
        c->callback = cb;
        c->application = application;
        c->context = context;
        connections.emplace(c->id, c);
        const UA_KeyValueMap none = emptyMap();
        notify(*c, UA_CONNECTIONSTATE_ESTABLISHED, &none);
    }

    UA_StatusCode setSocketOptions(UdpConnection &c, const udp::endpoint &ep, const UA_KeyValueMap *params,
                                   bool listening) {
        // All the options below concern multicast. For a unicast address they are neither applied
        // nor checked.
        if (!ep.address().is_multicast()) return UA_STATUSCODE_GOOD;
        net::ip::address_v4 interface = net::ip::address_v4::any();
        const UA_Variant *iv = param(params, "interface");
        std::string itext;
        if (iv && UA_Variant_hasScalarType(iv, &UA_TYPES[UA_TYPES_STRING]))
            itext = toStdString(*static_cast<UA_String *>(iv->data));
        error_code ec;
        if (!itext.empty()) {
            interface = net::ip::make_address_v4(itext, ec);
            if (ec) return UA_STATUSCODE_BADINVALIDARGUMENT;
        }
        const bool v6 = ep.address().is_v6();
        // A listener only joins its group and returns; ttl and loopback are read for senders
        // alone.
        if (listening) {
            if (v6)
                c.socket.set_option(
                    net::ip::multicast::join_group(ep.address().to_v6(),
                                                   static_cast<unsigned long>(ep.address().to_v6().scope_id())),
                    ec);
            else
                c.socket.set_option(net::ip::multicast::join_group(ep.address().to_v4(), interface), ec);
            return ec ? UA_STATUSCODE_BADCONNECTIONREJECTED : UA_STATUSCODE_GOOD;
        }
        if (!itext.empty()) {
            if (v6)
                c.socket.set_option(net::ip::multicast::outbound_interface(0u), ec);
            else
                c.socket.set_option(net::ip::multicast::outbound_interface(interface), ec);
            if (ec) return UA_STATUSCODE_BADCONNECTIONREJECTED;
        }
        // An absent ttl or loopback leaves the system's default in place. A ttl of 255 is accepted
        // and 256 is refused.
        if (const UA_Variant *ttl = param(params, "ttl")) {
            if (!UA_Variant_hasScalarType(ttl, &UA_TYPES[UA_TYPES_UINT32])) return UA_STATUSCODE_BADINVALIDARGUMENT;
            UA_UInt32 hops = *static_cast<UA_UInt32 *>(ttl->data);
            if (hops > 255) return UA_STATUSCODE_BADINVALIDARGUMENT; // the option would throw
            c.socket.set_option(net::ip::multicast::hops(static_cast<int>(hops)), ec);
            if (ec) return UA_STATUSCODE_BADCONNECTIONREJECTED;
        }
        if (const UA_Variant *loopback = param(params, "loopback")) {
            if (!UA_Variant_hasScalarType(loopback, &UA_TYPES[UA_TYPES_BOOLEAN]))
                return UA_STATUSCODE_BADINVALIDARGUMENT;
            c.socket.set_option(net::ip::multicast::enable_loopback(*static_cast<UA_Boolean *>(loopback->data)), ec);
            if (ec) return UA_STATUSCODE_BADCONNECTIONREJECTED;
        }
        return UA_STATUSCODE_GOOD;
    }

    void startReceive(const std::shared_ptr<UdpConnection> &c) {
        if (c->closing || !c->listening) return;
        // One receive is outstanding at a time, as the buffer and senderEndpoint exist once per
        // connection. The captured pointer keeps both alive until the handler runs.
        c->socket.async_receive_from(net::buffer(c->receiveBuffer), c->senderEndpoint,
                                     counted([this, c](const error_code &ec, std::size_t n) { onReceive(c, ec, n); }));
    }

    void onReceive(const std::shared_ptr<UdpConnection> &c, const error_code &ec, std::size_t n) {
        // The cancelled receive of a connection being closed also arrives here; closeSocket then
        // returns at once.
        if (ec) {
            closeSocket(c);
            return;
        }
        if (n > 0) { // an empty datagram carries nothing; it does not end the socket
            UA_KeyValueMap params = emptyMap();
            // Needs to stay in scope while address is used, because UA_STRING points into this
            // text. Setting the scalar copies it into the map.
            std::string text = c->senderEndpoint.address().to_string();
            UA_String address = UA_STRING(const_cast<char *>(text.c_str()));
            UA_UInt16 port = c->senderEndpoint.port();
            UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("remote-address")), &address,
                                     &UA_TYPES[UA_TYPES_STRING]);
            UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("remote-port")), &port,
                                     &UA_TYPES[UA_TYPES_UINT16]);
            // Frees the parameters on leaving the block, even if the notification throws.
            struct Clear {
                UA_KeyValueMap *m;
                ~Clear() { UA_KeyValueMap_clear(m); }
            } clear{&params};
            // The bytes are valid only during the callback, as the next receive overwrites them.
            // An application that needs them longer has to copy them.
            notify(*c, UA_CONNECTIONSTATE_ESTABLISHED, &params, UA_ByteString{n, c->receiveBuffer.data()});
        }
        // Started only after the callback has returned, so the buffer is not refilled while it is
        // being read.
        startReceive(c);
    }

    // Takes over the contents of a non-null buffer: they are released on success and on failure
    // alike, so the caller must not use them afterwards. GOOD means queued, not sent.
    UA_StatusCode send(uintptr_t id, UA_ByteString *buf) {
        std::lock_guard<std::recursive_mutex> lock(loop->mutex);
        if (!buf) return UA_STATUSCODE_BADNOTFOUND;
        auto it = connections.find(id);
        if (it == connections.end() || it->second->listening) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADNOTFOUND;
        }
        const std::shared_ptr<UdpConnection> &c = it->second;
        // Filling the limit exactly is allowed: with 16777000 bytes queued, 216 more are accepted
        // and 217 are refused.
        if (c->queuedBytes + buf->length > kMaxQueuedDatagramBytes) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        // Failed allocation becomes a status code, so it does not pass as an exception through the
        // C interface. The byte count is raised after the push and stays right if the push throws.
        try {
            c->sendQueue.push_back(std::make_shared<std::vector<UA_Byte>>(buf->data, buf->data + buf->length));
            c->queuedBytes += buf->length;
        } catch (const std::bad_alloc &) {
            UA_ByteString_clear(buf);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        UA_ByteString_clear(buf);
        // Only a datagram that finds the queue empty starts a write; later ones are picked up by
        // the completion handler. During a lookup writeNext returns at once and the datagram
        // waits.
        if (c->sendQueue.size() == 1) writeNext(c);
        return UA_STATUSCODE_GOOD;
    }

    void writeNext(const std::shared_ptr<UdpConnection> &c) {
        if (c->closing || c->resolving || c->sendQueue.empty()) return;
        std::shared_ptr<std::vector<UA_Byte>> front = c->sendQueue.front();
        c->socket.async_send_to(net::buffer(*front), c->remoteEndpoint,
                                counted([this, c, front](const error_code &ec, std::size_t) {
                                    if (!c->sendQueue.empty()) {
                                        // The size is read before the pop, while the datagram is
                                        // still in the queue.
                                        c->queuedBytes -= c->sendQueue.front()->size();
                                        c->sendQueue.pop_front();
                                    }
                                    // A failed send closes the connection, and datagrams still
                                    // queued are not sent.
                                    if (ec)
                                        closeSocket(c);
                                    else
                                        writeNext(c);
                                }));
    }

    void closeSocket(const std::shared_ptr<UdpConnection> &c) {
        // Makes a repeated close harmless, for instance when a cancelled handler closes again.
        if (c->closing) return;
        // Set before anything is cancelled, so handlers that run afterwards see it and start no
        // new work.
        c->closing = true;
        error_code ec;
        if (c->resolver) c->resolver->cancel();
        // Errors are ignored on purpose: during a lookup the socket has not been opened yet, and
        // there is nothing to report. Pending operations complete with an error, and their
        // handlers hold the record until then.
        c->socket.cancel(ec);
        c->socket.close(ec);
        postForget(connections, c);
    }
};

UA_ConnectionManager *createAsioUdpConnectionManager(UA_EventLoop *loop, std::uint64_t receiveBufferSize) {
    auto *m = allocate<AsioUdpConnectionManager>(AsioEventLoop::of(loop), receiveBufferSize);
    // Hands out the embedded C structure, from which the callbacks get back to the manager; null
    // when the allocation fails.
    return m ? &m->cm : nullptr;
}

} // namespace zenk::detail::ZENK_ASIO_NAMESPACE
