// The HTTP connection layer: the listening socket and the bounds of each connection.
#pragma once

#include <httplib.h>

#include <atomic>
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
    // Connections served at once (a request being read or answered, or an open event stream), each by a thread
    // of its own; further complete requests wait for one to end.
    std::size_t max_connections = 1024;
    // Connections waiting for a request head at once; past it the one waiting longest is closed.
    std::size_t max_waiting_connections = 8192;
    // Requests answered on one connection before it is closed.
    std::size_t keep_alive_requests = 1000;
    // After an answer, how long the connection's thread waits for the next whole request head before it hands
    // the connection back to the head waiter: a client that sends its requests back to back keeps its thread,
    // except while other connections wait for one; then it hands the connection back at once.
    std::chrono::milliseconds keep_alive_linger{100};
};

// The HTTP server with a listening socket of our own making: bound before serving starts, without
// SO_REUSEPORT (a second server on the same port is refused) and IPv6-only on IPv6 addresses (so IPv4 and IPv6
// listeners share a port).
//
// Threading: the accept loop (the thread that calls listen_after_bind) hands each accepted connection to the
// head waiter, one thread that polls every connection waiting for a request: new ones, and idle keep-alive ones
// after an answer. Only once a whole request head has arrived does it pass the connection to a connection thread
// (an idle one is reused, otherwise one is started, up to connection_limits::max_connections), so clients that
// send their head slowly or not at all never hold a thread and never delay a client that sends a whole request.
// A waiting connection is closed when no first byte comes within the keep-alive time-out or its head is not
// complete within request_read_time. A connection thread reads the rest of the request within
// request_read_time, runs its handler and writes the answer, then waits up to keep_alive_linger for the next whole
// head and serves it too; past that, or when only part of a head came, the connection goes back to the waiter. A
// long-lived event stream keeps only its own connection's thread. stop() closes the listening socket; the waiter closes the waiting connections,
// connection threads see the closed listener within a poll slice and end, and the queue joins them.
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

    // Sets the bound of connections served at once (0 keeps the default); call before serving.
    void set_max_connections(std::size_t count);

private:
    class head_waiter;
    class connection_task_queue;

    // Called by the accept loop for each connection: hands it to the head waiter.
    bool process_and_close_socket(socket_t sock) override;
    // On a connection thread: serves requests while they come without a wait, then parks the connection with the
    // head waiter again or closes it.
    void serve_connection(socket_t sock, std::size_t served);

    connection_limits limits_;
    std::atomic<connection_task_queue *> queue_{nullptr};
};

} // namespace mcp::detail
