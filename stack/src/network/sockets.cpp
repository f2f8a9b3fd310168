// Socket helpers shared by the TCP and UDP connection managers.
#include "network/sockets.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <strings.h>

namespace ua::net {

namespace {

UA_QualifiedName keyOf(const char *key) {
    UA_QualifiedName q;
    q.namespaceIndex = 0;
    q.name.length = std::strlen(key);
    q.name.data = reinterpret_cast<UA_Byte *>(const_cast<char *>(key));
    return q;
}

void addUnique(std::vector<Endpoint> &list, const Endpoint &ep) {
    for (const Endpoint &e : list) {
        if (e.len == ep.len && std::memcmp(&e.addr, &ep.addr, ep.len) == 0) return;
    }
    list.push_back(ep);
}

std::vector<Endpoint> resolve(const std::string &host, std::uint16_t port, int socktype, int flags) {
    std::vector<Endpoint> result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_protocol = socktype == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo *res = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0) return result;
    for (addrinfo *ai = res; ai; ai = ai->ai_next) {
        if ((ai->ai_family != AF_INET && ai->ai_family != AF_INET6) || ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Endpoint ep;
        std::memcpy(&ep.addr, ai->ai_addr, ai->ai_addrlen);
        ep.len = ai->ai_addrlen;
        addUnique(result, ep);
    }
    ::freeaddrinfo(res);
    return result;
}

Endpoint v6(const in6_addr &address, std::uint16_t port) {
    Endpoint ep;
    auto *sa = reinterpret_cast<sockaddr_in6 *>(&ep.addr);
    sa->sin6_family = AF_INET6;
    sa->sin6_addr = address;
    sa->sin6_port = htons(port);
    ep.len = sizeof(sockaddr_in6);
    return ep;
}

Endpoint v4(in_addr_t address, std::uint16_t port) {
    Endpoint ep;
    auto *sa = reinterpret_cast<sockaddr_in *>(&ep.addr);
    sa->sin_family = AF_INET;
    sa->sin_addr.s_addr = htonl(address);
    sa->sin_port = htons(port);
    ep.len = sizeof(sockaddr_in);
    return ep;
}

} // namespace

std::uint16_t Endpoint::port() const {
    if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&addr)->sin_port);
}

bool Endpoint::isMulticast() const {
    if (family() == AF_INET6) return reinterpret_cast<const sockaddr_in6 *>(&addr)->sin6_addr.s6_addr[0] == 0xff;
    std::uint32_t a = ntohl(reinterpret_cast<const sockaddr_in *>(&addr)->sin_addr.s_addr);
    return (a >> 28) == 0xE;
}

const UA_Variant *paramValue(const UA_KeyValueMap *params, const char *key) {
    const UA_Variant *v = UA_KeyValueMap_get(params, keyOf(key));
    return v && v->type ? v : nullptr;
}

const UA_UInt16 *paramUInt16(const UA_KeyValueMap *params, const char *key) {
    return static_cast<const UA_UInt16 *>(UA_KeyValueMap_getScalar(params, keyOf(key), &UA_TYPES[UA_TYPES_UINT16]));
}

const UA_UInt32 *paramUInt32(const UA_KeyValueMap *params, const char *key) {
    return static_cast<const UA_UInt32 *>(UA_KeyValueMap_getScalar(params, keyOf(key), &UA_TYPES[UA_TYPES_UINT32]));
}

const UA_String *paramString(const UA_KeyValueMap *params, const char *key) {
    return static_cast<const UA_String *>(UA_KeyValueMap_getScalar(params, keyOf(key), &UA_TYPES[UA_TYPES_STRING]));
}

const UA_Boolean *paramBoolean(const UA_KeyValueMap *params, const char *key) {
    return static_cast<const UA_Boolean *>(UA_KeyValueMap_getScalar(params, keyOf(key), &UA_TYPES[UA_TYPES_BOOLEAN]));
}

bool paramFlag(const UA_KeyValueMap *params, const char *key) {
    const UA_Boolean *v = paramBoolean(params, key);
    return v && *v;
}

std::string toStdString(const UA_String &s) {
    if (s.length == 0 || !s.data) return {};
    return std::string(reinterpret_cast<const char *>(s.data), s.length);
}

bool listenHosts(const UA_KeyValueMap *params, std::vector<std::string> &hosts) {
    hosts.clear();
    const UA_Variant *v = paramValue(params, "address");
    if (v) {
        if (v->type != &UA_TYPES[UA_TYPES_STRING]) return false;
        if (UA_Variant_isScalar(v)) {
            hosts.push_back(toStdString(*static_cast<const UA_String *>(v->data)));
        } else {
            const auto *items = static_cast<const UA_String *>(v->data);
            for (size_t i = 0; i < v->arrayLength; ++i) hosts.push_back(toStdString(items[i]));
        }
    }
    if (hosts.empty()) hosts.emplace_back();
    return true;
}

std::vector<Endpoint> passiveEndpoints(const std::string &host, std::uint16_t port, int socktype) {
    if (host.empty()) return {v6(in6addr_any, port), v4(INADDR_ANY, port)};
    // "localhost" is the loopback interface of both families, whatever the hosts file says.
    if (::strcasecmp(host.c_str(), "localhost") == 0) return {v6(in6addr_loopback, port), v4(INADDR_LOOPBACK, port)};
    return resolve(host, port, socktype, AI_PASSIVE);
}

std::vector<Endpoint> remoteEndpoints(const std::string &host, std::uint16_t port, int socktype) {
    return resolve(host, port, socktype, 0);
}

std::string addressText(const sockaddr_storage &addr) {
    char buf[INET6_ADDRSTRLEN + 16] = {};
    if (addr.ss_family == AF_INET) {
        const auto *sa = reinterpret_cast<const sockaddr_in *>(&addr);
        if (!::inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof(buf))) return {};
        return buf;
    }
    if (addr.ss_family == AF_INET6) {
        const auto *sa = reinterpret_cast<const sockaddr_in6 *>(&addr);
        if (!::inet_ntop(AF_INET6, &sa->sin6_addr, buf, sizeof(buf))) return {};
        std::string text = buf;
        if (sa->sin6_scope_id != 0) text += "%" + std::to_string(sa->sin6_scope_id);
        return text;
    }
    return {};
}

bool setIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof(value)) == 0;
}

void CallbackParams::add(const char *key, void *value, const UA_DataType *type) {
    UA_KeyValuePair &pair = pairs_[map_.mapSize];
    pair.key = keyOf(key);
    UA_Variant_setScalar(&pair.value, value, type);
    pair.value.storageType = UA_VARIANT_DATA_NODELETE;
    map_.map = pairs_;
    ++map_.mapSize;
}

const UA_KeyValueMap *CallbackParams::map() { return &map_; }

} // namespace ua::net
