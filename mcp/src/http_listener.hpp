// The HTTP connection layer: the listening socket and the bounds of each connection.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace mcp::detail {

// Bounds of one HTTP connection.
struct connection_limits {
    // Time from a request's first byte until its head and body are read; a slow sender is cut off after it.
    std::chrono::milliseconds request_read_time{10000};
    // Bytes of a request line and its headers together.
    std::size_t max_head_bytes = 65536;
    // Connections served at once, each by a thread of its own; further connections wait for one to end.
    std::size_t max_connections = 1024;
    // Requests answered on one connection before it is closed.
    std::size_t keep_alive_requests = 1000;
};

// The HTTP server with a listening socket of our own making: bound before serving starts, without
// SO_REUSEPORT (a second server on the same port is refused) and IPv6-only on IPv6 addresses (so IPv4 and IPv6
// listeners share a port).
//
// Threading: the accept loop (the thread that calls listen_after_bind) hands each accepted connection to a
// connection_task_queue, which runs it on a thread of its own: an idle thread is reused, otherwise one is
// started, up to connection_limits::max_connections. A connection thread reads each request within
// request_read_time, runs its handler and writes the answer; a long-lived event stream keeps only its own
// connection's thread, so open streams never hold back other clients' requests. Idle keep-alive connections
// keep their thread for the keep-alive time-out. stop() closes the listening socket; connection threads see it
// within a poll slice and end, and the queue joins them.
class http_listener : public httplib::Server {
public:
    explicit http_listener(const connection_limits &limits = {});

    // Binds and listens; on failure returns false with a reason. bound_port receives the port in use.
    bool bind_listening_socket(const std::string &host, int port, std::string &error, int &bound_port);

    // Closes a listening socket that serving has not taken over (or has let go of).
    void close_listening_socket();

    // Called from a handler: the request's head has been read, so its remaining bytes are body bytes.
    static void mark_head_complete();
    // Called from a handler: the connection closes after the answer (a body was left partly unread).
    static void close_after_response();

private:
    bool process_and_close_socket(socket_t sock) override;

    connection_limits limits_;
};

} // namespace mcp::detail
