#include "http_listener.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mcp::detail {

bool http_listener::bind_listening_socket(const std::string &host, int port, std::string &error, int &bound_port) {
    if (port < 0 || port > 65535) {
        error = "port out of range";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *results = nullptr;
    const std::string service = std::to_string(port);
    const int lookup = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &results);
    if (lookup != 0) {
        error = ::gai_strerror(lookup);
        return false;
    }
    error = "no usable address";
    int sock = -1;
    for (addrinfo *candidate = results; candidate != nullptr; candidate = candidate->ai_next) {
        sock = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (sock < 0) {
            error = std::strerror(errno);
            continue;
        }
        const int yes = 1;
        // SO_REUSEADDR only lets a restart bind past TIME_WAIT; it never admits a second listener.
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (candidate->ai_family == AF_INET6) {
            ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        }
        if (::bind(sock, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(sock, SOMAXCONN) == 0) {
            break;
        }
        error = std::strerror(errno);
        ::close(sock);
        sock = -1;
    }
    ::freeaddrinfo(results);
    if (sock < 0) {
        return false;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    bound_port = port;
    if (::getsockname(sock, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        if (address.ss_family == AF_INET) {
            bound_port = ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
        } else if (address.ss_family == AF_INET6) {
            bound_port = ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
        }
    }
    svr_sock_ = sock;
    return true;
}

void http_listener::close_listening_socket() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
}

} // namespace mcp::detail
