// UDP connection manager of the epoll loop: receiving sockets (unicast or multicast, on one or more
// local addresses) and sending sockets (one destination each).
#include "network/manager.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace ua::net {

namespace {

// A receiving socket or a sending socket.
struct UdpSocket : ManagedSocket {
    Endpoint remote; // destination of a sending socket
};

// Receiving sockets go from listen through registerSocket to onEvent and receive. Sending sockets
// go from connect through registerSocket to flush, which onEvent resumes when the socket becomes
// writable again. The listening flag set in listen decides which of the two paths an event takes.
class UdpManager : public ConnectionManager<UdpManager, UdpSocket> {
public:
    static constexpr const char *kProtocol = "udp";
    static constexpr bool kStream = false;

private:
    friend class ConnectionManager<UdpManager, UdpSocket>;
    UdpManager() = default;
    ~UdpManager() = default;

    UA_StatusCode listen(const OpenRequest &req);
    UA_StatusCode connect(const OpenRequest &req);
    // There is no handshake to wait for, so a socket can send from the start, where the TCP
    // manager has to hold back while connecting.
    bool canFlush(const UdpSocket &) const { return true; }

    UA_StatusCode setSocketOptions(int fd, const Endpoint &ep, const UA_KeyValueMap *params, bool listening);
    std::shared_ptr<UdpSocket> newSocket(bool withBuffer);
    bool registerSocket(const std::shared_ptr<UdpSocket> &s, std::uint32_t events, const OpenRequest &req);

    void onEvent(const std::shared_ptr<UdpSocket> &s, std::uint32_t events);
    void receive(const std::shared_ptr<UdpSocket> &s);
    void flush(const std::shared_ptr<UdpSocket> &s);
};

// ---- openConnection -----------------------------------------------------------------------------

std::shared_ptr<UdpSocket> UdpManager::newSocket(bool withBuffer) {
    auto s = std::make_shared<UdpSocket>();
    // Only listening sockets are read, so sending sockets and those made just to validate a
    // request carry no buffer.
    if (withBuffer) s->receiveBuffer.reset(new UA_Byte[bufferSize_]);
    return s;
}

// Returns false before adopt and notify when the loop refuses the descriptor, so the application
// gets no callback for a socket that was never watched.
bool UdpManager::registerSocket(const std::shared_ptr<UdpSocket> &s, std::uint32_t events, const OpenRequest &req) {
    // The handler holds a weak pointer, so the watch does not keep the socket alive. An event that
    // comes after closing has begun is dropped by the check below.
    std::weak_ptr<UdpSocket> weak = s;
    s->watchKey = loop_->watch(s->fd, events, [this, weak](std::uint32_t ev) {
        std::shared_ptr<UdpSocket> socket = weak.lock();
        if (socket && !socket->closing) onEvent(socket, ev);
    });
    if (s->watchKey == 0) return false;
    // Adopted before the callback, because notify runs application code that may already act on
    // the connection.
    adopt(s, req);
    notify(s, UA_CONNECTIONSTATE_ESTABLISHED, &kNoParams);
    return true;
}

// Tries each endpoint of each host on its own: a failure skips that endpoint only, and one success
// is enough. With two hosts of which one cannot be bound, succeeded is 1 and the result is GOOD.
// Validation goes through the same steps up to the group membership, but registers nothing and
// makes no callback.
UA_StatusCode UdpManager::listen(const OpenRequest &req) {
    std::vector<std::string> hosts;
    if (!listenHosts(req.params, hosts)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    const bool reuse = paramFlag(req.params, "reuse");
    size_t succeeded = 0;
    for (const std::string &host : hosts) {
        for (const Endpoint &ep : passiveEndpoints(host, req.port, SOCK_DGRAM)) {
            std::shared_ptr<UdpSocket> s = newSocket(!req.validate);
            s->listening = true;
            const int fd = s->fd = ::socket(ep.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
            if (fd < 0) continue;
            // IPV6_V6ONLY keeps an IPv6 wildcard socket from also claiming the IPv4 port, so the
            // endpoints of both families can be bound to the same port.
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
            // Takes ep, not local: the bind address of a multicast endpoint was replaced by the
            // wildcard above, and joining needs the group address and scope id that only ep still
            // has.
            if (setSocketOptions(fd, ep, req.params, true) != UA_STATUSCODE_GOOD) continue;
            if (req.validate) {
                ++succeeded;
                continue;
            }
            if (registerSocket(s, EPOLLIN, req)) ++succeeded;
        }
    }
    return succeeded > 0 ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADCONNECTIONREJECTED;
}

// Uses the first resolved endpoint only and never calls ::connect. The destination is stored in
// remote and passed along with each datagram.
UA_StatusCode UdpManager::connect(const OpenRequest &req) {
    const UA_String *address = paramString(req.params, "address");
    if (!address) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::vector<Endpoint> endpoints = remoteEndpoints(toStdString(*address), req.port, SOCK_DGRAM);
    if (endpoints.empty()) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    std::shared_ptr<UdpSocket> s = newSocket(false);
    s->remote = endpoints.front();
    s->fd = ::socket(s->remote.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s->fd < 0) return UA_STATUSCODE_BADCONNECTIONREJECTED;
    UA_StatusCode res = setSocketOptions(s->fd, s->remote, req.params, false);
    // Validation stops here, after the options were applied, so a bad parameter is still reported:
    // a ttl of 300 for a multicast destination gives BADINVALIDARGUMENT.
    if (res != UA_STATUSCODE_GOOD || req.validate) return res;
    // Watched without events until a datagram has to wait for the socket.
    if (!registerSocket(s, 0, req)) return UA_STATUSCODE_BADCONNECTIONREJECTED;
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
    // The text has to be a dotted IPv4 address; a name such as eth0 makes inet_pton return 0 and
    // the request fails. A missing or empty parameter leaves INADDR_ANY, which lets the system
    // choose the interface.
    if (haveIface && ::inet_pton(AF_INET, toStdString(*ifaceText).c_str(), &iface) != 1)
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    const bool v6 = ep.family() == AF_INET6;
    if (listening) {
        bool joined;
        if (v6) {
            const auto *sa = reinterpret_cast<const sockaddr_in6 *>(&ep.addr);
            ipv6_mreq req{};
            req.ipv6mr_multiaddr = sa->sin6_addr;
            // The scope id of the group address selects the interface; 0 leaves the choice to the
            // system.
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
        // Checked while still unsigned: 4294967295 would turn into -1 in the cast, which the
        // socket options take as a request for the default. 255 is the largest accepted value, and
        // 0 keeps the datagrams on this host.
        if (*ttl > 255) return UA_STATUSCODE_BADINVALIDARGUMENT;
        int hops = static_cast<int>(*ttl);
        if (!setIntOption(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL, hops))
            return UA_STATUSCODE_BADCONNECTIONREJECTED;
    }
    // Decides whether group members on this host get the datagrams too. Without the parameter the
    // system's setting stays.
    if (const UA_Boolean *loopback = paramBoolean(params, "loopback")) {
        int on = *loopback ? 1 : 0;
        if (!setIntOption(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_MULTICAST_LOOP : IP_MULTICAST_LOOP, on))
            return UA_STATUSCODE_BADCONNECTIONREJECTED;
    }
    return UA_STATUSCODE_GOOD;
}

// ---- events -------------------------------------------------------------------------------------

void UdpManager::onEvent(const std::shared_ptr<UdpSocket> &s, std::uint32_t events) {
    // A receiving socket is read whatever the event was: on an error event recvfrom returns the
    // pending error, and receive decides whether it ends the socket.
    if (s->listening) {
        receive(s);
        return;
    }
    // EPOLLERR is delivered even to a socket watched without events. The error is fetched only to
    // reset it; the socket stays open and its value is not used.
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
        // A wakeup without a datagram to read, or an interrupted call, is no failure; other errors
        // close the socket.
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
    // The message points into the receive buffer and the parameters point at locals of this call,
    // so they hold only during the callback. It comes last because the application may close the
    // socket in it.
    notify(s, UA_CONNECTIONSTATE_ESTABLISHED, out.map(), msg);
}

// ---- sending ------------------------------------------------------------------------------------

void UdpManager::flush(const std::shared_ptr<UdpSocket> &s) {
    while (!s->sendQueue.empty()) {
        UA_ByteString &front = s->sendQueue.front();
        // A datagram is sent whole or not at all, so a result of 0 or more finishes the front
        // buffer, and no offset into it is kept as for TCP.
        ssize_t n = ::sendto(s->fd, front.data, front.length, MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr *>(&s->remote.addr), s->remote.len);
        if (n >= 0) {
            UA_ByteString_clear(&front);
            s->sendQueue.pop_front();
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The unsent datagram stays at the front and goes first when EPOLLOUT arrives. If
            // rewatch fails, writeWatched stays false and the next flush tries again.
            if (!s->writeWatched && loop_->rewatch(s->watchKey, EPOLLOUT)) s->writeWatched = true;
            return;
        }
        closeSocket(s);
        return;
    }
    // With nothing left to send the socket goes back to no events; it is writable nearly all the
    // time, and EPOLLOUT would keep waking the loop.
    if (s->writeWatched) {
        loop_->rewatch(s->watchKey, 0);
        s->writeWatched = false;
    }
}

} // namespace

} // namespace ua::net

extern "C" UA_ConnectionManager *UA_ConnectionManager_new_POSIX_UDP(const UA_String eventSourceName) {
    ua::net::UdpManager *m = ua::net::UdpManager::create(eventSourceName);
    return m ? m->handle() : nullptr;
}
