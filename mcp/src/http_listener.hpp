#pragma once

#include <httplib.h>

#include <string>

namespace mcp::detail {

// The HTTP server with a listening socket of our own making: bound before serving starts, without
// SO_REUSEPORT (a second server on the same port is refused) and IPv6-only on IPv6 addresses (so IPv4 and IPv6
// listeners share a port).
class http_listener : public httplib::Server {
public:
    // Binds and listens; on failure returns false with a reason. bound_port receives the port in use.
    bool bind_listening_socket(const std::string &host, int port, std::string &error, int &bound_port);

    // Closes a listening socket that serving has not taken over (or has let go of).
    void close_listening_socket();
};

} // namespace mcp::detail
