// Parameters of the connection managers' requests, name resolution and sockets opened close-on-exec.
#pragma once

#include "loop.hpp"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zenk::detail::ZENK_ASIO_NAMESPACE {

namespace impl {

inline std::string toStdString(const UA_String &s) {
    return s.length ? std::string(reinterpret_cast<const char *>(s.data), s.length) : std::string();
}

inline const UA_Variant *param(const UA_KeyValueMap *params, const char *name) {
    return UA_KeyValueMap_get(params, UA_QUALIFIEDNAME(0, const_cast<char *>(name)));
}

inline bool paramFlag(const UA_KeyValueMap *params, const char *name) {
    const UA_Variant *v = param(params, name);
    return v && UA_Variant_hasScalarType(v, &UA_TYPES[UA_TYPES_BOOLEAN]) && *static_cast<UA_Boolean *>(v->data);
}

inline const UA_UInt16 *paramPort(const UA_KeyValueMap *params) {
    const UA_Variant *v = param(params, "port");
    if (!v || !UA_Variant_hasScalarType(v, &UA_TYPES[UA_TYPES_UINT16])) return nullptr;
    return static_cast<const UA_UInt16 *>(v->data);
}

// The host texts of a listening request; false when "address" has another type than String.
inline bool listenHosts(const UA_KeyValueMap *params, std::vector<std::string> &hosts) {
    const UA_Variant *v = param(params, "address");
    if (v && v->type != &UA_TYPES[UA_TYPES_STRING]) return false;
    if (v) {
        if (UA_Variant_isScalar(v)) {
            hosts.push_back(toStdString(*static_cast<UA_String *>(v->data)));
        } else {
            auto *items = static_cast<UA_String *>(v->data);
            for (size_t i = 0; i < v->arrayLength; ++i) hosts.push_back(toStdString(items[i]));
        }
    }
    if (hosts.empty()) hosts.emplace_back();
    return true;
}

// A connecting request's host; empty when "address" is missing, not a String scalar or empty.
inline std::string connectHost(const UA_KeyValueMap *params) {
    const UA_Variant *v = param(params, "address");
    if (!v || !UA_Variant_hasScalarType(v, &UA_TYPES[UA_TYPES_STRING])) return {};
    return toStdString(*static_cast<UA_String *>(v->data));
}

// Adds the endpoints of a host that needs no name lookup: a numeric address, or "localhost" to listen
// on. False when the host is a name to look up.
template <class Protocol>
bool literalEndpoints(const std::string &host, UA_UInt16 port, bool passive,
                      std::vector<typename Protocol::endpoint> &out) {
    error_code ec;
    auto address = net::ip::make_address(host, ec);
    if (!ec) {
        out.emplace_back(address, port);
        return true;
    }
    // Listening on "localhost" is the loopback interface of both families, whatever the hosts file says.
    if (passive && ::strcasecmp(host.c_str(), "localhost") == 0) {
        out.emplace_back(net::ip::address_v6::loopback(), port);
        out.emplace_back(net::ip::address_v4::loopback(), port);
        return true;
    }
    return false;
}

// Resolves host and port in the calling thread; a numeric address is taken as it is, without a name lookup.
template <class Protocol>
std::vector<typename Protocol::endpoint> resolve(net::io_context &io, const std::string &host, UA_UInt16 port,
                                                 bool passive) {
    std::vector<typename Protocol::endpoint> out;
    if (literalEndpoints<Protocol>(host, port, passive, out)) return out;
    error_code ec;
    typename Protocol::resolver resolver(io);
    auto flags = passive ? Protocol::resolver::passive : typename Protocol::resolver::flags();
    auto results = resolver.resolve(host, std::to_string(port), flags, ec);
    if (ec) return out;
    for (const auto &r : results) out.push_back(r.endpoint());
    return out;
}

// Opens a socket (or acceptor) of the protocol with close-on-exec set atomically, so that a child
// process forked by another thread never inherits it.
template <class Socket, class Protocol>
bool openCloexec(Socket &socket, const Protocol &protocol, int type) {
    int fd = ::socket(protocol.family(), type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol.protocol());
    if (fd < 0) return false;
    error_code ec;
    socket.assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace impl

} // namespace zenk::detail::ZENK_ASIO_NAMESPACE
