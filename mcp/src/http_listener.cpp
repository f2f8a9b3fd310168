// The HTTP connection layer: the listening socket, the head waiter, one thread per connection being served, and
// a stream that bounds the time and size of each request it reads.
#include "http_listener.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace mcp::detail {

namespace {

using steady = std::chrono::steady_clock;

// Longest single wait, so a connection notices a stopping server quickly.
constexpr std::chrono::milliseconds poll_slice{200};
// Idle connection threads beyond this many end after idle_thread_time.
constexpr std::size_t kept_idle_threads = 16;
constexpr std::chrono::seconds idle_thread_time{30};
// After an answer that left a body unread: how long and how much of it is drained before closing, so the
// client reads the answer instead of a reset.
constexpr std::chrono::milliseconds drain_time{500};
constexpr std::size_t drain_bytes = 262144;
constexpr std::size_t read_buffer_size = 4096;
// Longest answer head held back to leave with its body.
constexpr std::size_t held_head_bytes = 16384;
// How often the head waiter closes connections past their deadlines.
constexpr std::chrono::milliseconds sweep_interval{100};

// What came on a connection between two requests.
enum class next_request { head_ready, not_yet, closed };

// One accepted connection. Reads of a request must end by its deadline and stay within its byte budgets;
// a read past either fails, and the connection is closed after the answer. Reads and writes try the socket
// first and wait only when it would block; each wait for a write is bounded by the write time-out. The head of an
// answer with a body is held until the body's first write, so both leave in one send.
class connection_stream final : public httplib::Stream {
public:
    connection_stream(socket_t sock, const std::atomic<socket_t> &listener, const connection_limits &limits,
                      std::size_t max_body_bytes, std::chrono::milliseconds read_timeout,
                      std::chrono::milliseconds write_timeout)
        : sock_(sock), listener_(listener), limits_(limits), max_body_bytes_(max_body_bytes),
          read_timeout_(read_timeout), write_timeout_(write_timeout) {}

    // Whether bytes of a next request were read along with the last one (a pipelined request).
    bool has_buffered_request() const { return buffered() > 0; }

    // Waits up to linger for a whole request head on the socket, without reading it: head_ready when one has come,
    // closed when the peer closed or the server stops, not_yet when nothing or only part of a head came.
    next_request await_next_head(std::chrono::milliseconds linger) {
        if (linger.count() <= 0 || !wait(POLLIN, steady::now() + linger)) {
            return listener_.load() == INVALID_SOCKET ? next_request::closed : next_request::not_yet;
        }
        char peek[read_buffer_size];
        const ssize_t n = ::recv(sock_, peek, sizeof peek, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? next_request::not_yet
                                                                             : next_request::closed;
        }
        if (n == 0) {
            return next_request::closed;
        }
        // A head longer than the peek is left to the head waiter, which reads up to the whole head limit.
        const std::string_view seen(peek, static_cast<std::size_t>(n));
        return seen.find("\r\n\r\n") != std::string_view::npos ? next_request::head_ready : next_request::not_yet;
    }

    void begin_request() {
        deadline_ = steady::now() + limits_.request_read_time;
        head_complete_ = false;
        bytes_ = 0;
        close_after_ = false;
        answer_started_ = false;
    }

    // Sends a held answer head; false when it cannot be sent.
    bool flush() {
        if (held_.empty()) {
            return true;
        }
        iovec part{held_.data(), held_.size()};
        const bool sent = send_all(&part, 1);
        held_.clear();
        return sent;
    }

    void mark_head_complete() {
        head_complete_ = true;
        bytes_ = 0;
    }

    void close_after_response() { close_after_ = true; }
    // A request answered before routing (a malformed head, an unsupported version) has no framing to trust, so
    // nothing after it is read as a request.
    bool close_requested() const { return close_after_ || !head_complete_; }

    // Reads and drops what the client still sends, within small bounds.
    void drain() {
        const auto until = steady::now() + drain_time;
        char scrap[read_buffer_size];
        std::size_t total = 0;
        while (total < drain_bytes && wait(POLLIN, until)) {
            const ssize_t n = ::recv(sock_, scrap, sizeof scrap, 0);
            if (n <= 0) {
                break;
            }
            total += static_cast<std::size_t>(n);
        }
    }

    bool is_readable() const override {
        return buffered() > 0 || wait(POLLIN, std::min(deadline_, steady::now() + read_timeout_));
    }

    bool is_writable() const override { return wait(POLLOUT, steady::now() + write_timeout_); }

    ssize_t read(char *ptr, size_t size) override {
        const std::size_t budget = head_complete_ ? max_body_bytes_ : limits_.max_head_bytes;
        if (bytes_ >= budget || !flush()) {
            close_after_ = true;
            return -1;
        }
        if (buffered() == 0) {
            if (steady::now() >= deadline_) {
                close_after_ = true;
                return -1;
            }
            ssize_t n;
            while ((n = ::recv(sock_, buffer_, sizeof buffer_, MSG_DONTWAIT)) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    return -1;
                }
                if (!wait(POLLIN, std::min(deadline_, steady::now() + read_timeout_))) {
                    close_after_ = true;
                    return -1;
                }
            }
            if (n == 0) {
                return 0;
            }
            begin_ = 0;
            end_ = static_cast<std::size_t>(n);
        }
        const std::size_t count = std::min({size, buffered(), budget - bytes_});
        std::memcpy(ptr, buffer_ + begin_, count);
        begin_ += count;
        bytes_ += count;
        return static_cast<ssize_t>(count);
    }

    // Writes all of ptr or fails.
    ssize_t write(const char *ptr, size_t size) override {
        if (!answer_started_) {
            answer_started_ = true;
            if (announces_body(ptr, size)) {
                held_.assign(ptr, size);
                return static_cast<ssize_t>(size);
            }
        }
        iovec parts[2] = {{held_.data(), held_.size()}, {const_cast<char *>(ptr), size}};
        const bool sent = held_.empty() ? send_all(&parts[1], 1) : send_all(parts, 2);
        held_.clear();
        return sent ? static_cast<ssize_t>(size) : -1;
    }

    // The addresses are looked up once per connection.
    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        if (!remote_.known) {
            remote_.look_up(sock_, ::getpeername);
        }
        ip = remote_.ip;
        port = remote_.port;
    }

    void get_local_ip_and_port(std::string &ip, int &port) const override {
        if (!local_.known) {
            local_.look_up(sock_, ::getsockname);
        }
        ip = local_.ip;
        port = local_.port;
    }

    socket_t socket() const override { return sock_; }

private:
    struct endpoint {
        bool known = false;
        std::string ip;
        int port = 0;

        void look_up(socket_t sock, int (*name_of)(int, sockaddr *, socklen_t *)) {
            known = true;
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            char host[NI_MAXHOST];
            char service[NI_MAXSERV];
            if (name_of(sock, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
                ::getnameinfo(reinterpret_cast<const sockaddr *>(&address), length, host, sizeof host, service,
                              sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
                ip = host;
                port = std::atoi(service);
            }
        }
    };

    std::size_t buffered() const { return end_ - begin_; }

    // True for an answer head that announces a body of known, non-zero length: its body is written next.
    static bool announces_body(const char *data, std::size_t size) {
        static constexpr std::string_view field = "\r\nContent-Length: ";
        const std::string_view head(data, size);
        if (size > held_head_bytes || head.substr(0, 5) != "HTTP/" || head.size() < 4 ||
            head.substr(head.size() - 4) != "\r\n\r\n") {
            return false;
        }
        const auto at = head.find(field);
        return at != std::string_view::npos && head.size() > at + field.size() && head[at + field.size()] >= '1' &&
               head[at + field.size()] <= '9';
    }

    // Sends every byte of parts, waiting at most the write time-out whenever the socket would block.
    bool send_all(iovec *parts, std::size_t count) {
        while (count > 0) {
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = count;
            const ssize_t n = ::sendmsg(sock_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLOUT, steady::now() + write_timeout_)) {
                    return false;
                }
                continue;
            }
            auto left = static_cast<std::size_t>(n);
            while (count > 0 && left >= parts->iov_len) {
                left -= parts->iov_len;
                ++parts;
                --count;
            }
            if (count > 0) {
                parts->iov_base = static_cast<char *>(parts->iov_base) + left;
                parts->iov_len -= left;
            }
        }
        return true;
    }

    // Polls in slices until the event, the time limit, an error or a stopping server.
    bool wait(short events, steady::time_point until) const {
        for (;;) {
            if (listener_.load() == INVALID_SOCKET) {
                return false;
            }
            const auto now = steady::now();
            if (now >= until) {
                return false;
            }
            const auto slice = std::min<steady::duration>(until - now, poll_slice);
            pollfd entry{sock_, events, 0};
            const int ready =
                ::poll(&entry, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
            if (ready > 0) {
                return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    socket_t sock_;
    const std::atomic<socket_t> &listener_;
    const connection_limits &limits_;
    std::size_t max_body_bytes_;
    std::chrono::milliseconds read_timeout_;
    std::chrono::milliseconds write_timeout_;
    steady::time_point deadline_ = steady::time_point::max();
    bool head_complete_ = false;
    std::size_t bytes_ = 0;
    bool close_after_ = false;
    char buffer_[read_buffer_size];
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool answer_started_ = false;
    std::string held_;
    mutable endpoint remote_;
    mutable endpoint local_;
};

thread_local connection_stream *current_connection = nullptr;

std::chrono::milliseconds to_duration(time_t sec, time_t usec) {
    return std::chrono::milliseconds(sec * 1000 + usec / 1000);
}

} // namespace

// Polls the connections that wait for a request head (see http_listener) and hands each one whose head has
// arrived to ready(). Threads: add() comes from the accept loop and from connection threads; everything else
// runs on the waiter's own thread. Once stopped, added connections are closed at once.
class http_listener::head_waiter {
public:
    using ready_function = std::function<void(socket_t sock, std::size_t served)>;

    head_waiter(const connection_limits &limits, std::chrono::milliseconds keep_alive, ready_function ready)
        : limits_(limits), keep_alive_(keep_alive), ready_(std::move(ready)), peek_(limits.max_head_bytes) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wake_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
        thread_ = std::thread([this] { run(); });
    }

    ~head_waiter() {
        stop();
        ::close(wake_);
        ::close(epoll_);
    }

    head_waiter(const head_waiter &) = delete;
    head_waiter &operator=(const head_waiter &) = delete;

    // Takes over sock, which has served that many requests so far.
    void add(socket_t sock, std::size_t served) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!stopping_) {
                incoming_.push_back({sock, served});
                wake();
                return;
            }
        }
        close_connection(sock);
    }

    // Closes every waiting connection and ends the thread.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
            stopping_ = true;
            wake();
        }
        thread_.join();
    }

private:
    struct waiting {
        std::size_t served = 0;
        steady::time_point arrived;
        steady::time_point deadline; // for the first byte, then for the whole head
        bool started = false;        // some bytes of the head have come
    };

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }

    static void close_connection(socket_t sock) {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }

    void forget(socket_t sock) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
        waiting_.erase(sock);
    }

    void take_incoming() {
        std::vector<std::pair<socket_t, std::size_t>> incoming;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            incoming.swap(incoming_);
        }
        const auto now = steady::now();
        for (const auto &[sock, served] : incoming) {
            if (waiting_.size() >= limits_.max_waiting_connections) {
                const auto oldest =
                    std::min_element(waiting_.begin(), waiting_.end(),
                                     [](const auto &a, const auto &b) { return a.second.arrived < b.second.arrived; });
                const socket_t victim = oldest->first;
                forget(victim);
                close_connection(victim);
            }
            epoll_event event{};
            event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
            event.data.fd = sock;
            if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, sock, &event) != 0) {
                close_connection(sock);
                continue;
            }
            waiting_[sock] = waiting{served, now, now + keep_alive_, false};
            check(sock); // bytes that came before the registration raise no edge
        }
    }

    // Looks at what sock has sent so far: a whole head (or as much as a head may hold) goes to ready().
    void check(socket_t sock) {
        const auto found = waiting_.find(sock);
        if (found == waiting_.end()) {
            return;
        }
        const ssize_t n = ::recv(sock, peek_.data(), peek_.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        if (n <= 0) {
            forget(sock);
            close_connection(sock);
            return;
        }
        const std::string_view seen(peek_.data(), static_cast<std::size_t>(n));
        if (seen.find("\r\n\r\n") != std::string_view::npos || seen.size() >= peek_.size()) {
            const std::size_t served = found->second.served;
            forget(sock);
            ready_(sock, served);
            return;
        }
        if (!found->second.started) {
            found->second.started = true;
            found->second.deadline = steady::now() + limits_.request_read_time;
        }
    }

    void close_expired() {
        const auto now = steady::now();
        std::vector<socket_t> expired;
        for (const auto &[sock, entry] : waiting_) {
            if (now >= entry.deadline) {
                expired.push_back(sock);
            }
        }
        for (const socket_t sock : expired) {
            forget(sock);
            close_connection(sock);
        }
    }

    void run() {
        std::vector<epoll_event> events(256);
        auto swept = steady::now();
        for (;;) {
            const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                                           static_cast<int>(poll_slice.count()));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_) {
                    break;
                }
            }
            for (int i = 0; i < count; ++i) {
                if (events[i].data.fd == wake_) {
                    std::uint64_t value = 0;
                    [[maybe_unused]] const ssize_t n = ::read(wake_, &value, sizeof value);
                    continue;
                }
                check(events[i].data.fd);
            }
            take_incoming();
            if (steady::now() - swept >= sweep_interval) {
                close_expired();
                swept = steady::now();
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &[sock, served] : incoming_) {
            close_connection(sock);
        }
        incoming_.clear();
        for (const auto &[sock, entry] : waiting_) {
            close_connection(sock);
        }
        waiting_.clear();
    }

    const connection_limits &limits_;
    const std::chrono::milliseconds keep_alive_;
    const ready_function ready_;
    std::vector<char> peek_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<socket_t, std::size_t>> incoming_;
    bool stopping_ = false;
    std::unordered_map<socket_t, waiting> waiting_; // only on the waiter's thread
};

// The listener's task queue for one run of the accept loop. The accept loop's task only hands its connection to
// the head waiter, so it runs at once; submit() runs a connection on a thread of its own (see http_listener).
class http_listener::connection_task_queue final : public httplib::TaskQueue {
public:
    connection_task_queue(http_listener &owner, std::size_t max_threads, std::chrono::milliseconds keep_alive)
        : owner_(owner), max_threads_(std::max<std::size_t>(1, max_threads)),
          waiter_(owner.limits_, keep_alive, [this, &owner](socket_t sock, std::size_t served) {
              submit([&owner, sock, served] { owner.serve_connection(sock, served); });
          }) {}
    ~connection_task_queue() override {
        shutdown();
        owner_.queue_ = nullptr;
    }

    void enqueue(std::function<void()> fn) override { fn(); }

    head_waiter &waiter() { return waiter_; }

    // Whether connections wait for a thread (every thread is busy).
    bool has_waiting_connections() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_.size() > idle_;
    }

    void submit(std::function<void()> fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        reap_finished();
        tasks_.push_back(std::move(fn));
        if (tasks_.size() > idle_ && threads_.size() < max_threads_) {
            threads_.emplace_back();
            auto self = std::prev(threads_.end());
            *self = std::thread([this, self] { run(self); });
        }
        cv_.notify_one();
    }

    void shutdown() override {
        waiter_.stop();
        std::list<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            cv_.notify_all();
        }
        // Threads end once the queue is empty; they remove themselves into finished_.
        std::unique_lock<std::mutex> lock(mutex_);
        done_cv_.wait(lock, [&] { return threads_.empty(); });
        threads.splice(threads.end(), finished_);
        lock.unlock();
        for (auto &thread : threads) {
            thread.join();
        }
    }

private:
    void run(std::list<std::thread>::iterator self) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            const bool woken = cv_.wait_for(lock, idle_thread_time, [&] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (!tasks_.empty()) {
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
                continue;
            }
            if (stopping_ || (!woken && threads_.size() > kept_idle_threads)) {
                break;
            }
        }
        finished_.splice(finished_.end(), threads_, self);
        done_cv_.notify_all();
    }

    // With mutex_ held: joins threads that have left run().
    void reap_finished() {
        for (auto &thread : finished_) {
            if (thread.joinable()) {
                thread.join();
            }
        }
        finished_.clear();
    }

    http_listener &owner_;
    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable done_cv_;
    std::deque<std::function<void()>> tasks_;
    std::list<std::thread> threads_;
    std::list<std::thread> finished_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    head_waiter waiter_; // last: it is destroyed first, before the threads it hands connections to
};

http_listener::http_listener(const connection_limits &limits) : limits_(limits) {
    new_task_queue = [this] {
        auto *queue =
            new connection_task_queue(*this, limits_.max_connections, std::chrono::seconds(keep_alive_timeout_sec_));
        queue_ = queue;
        return queue;
    };
    // The Keep-Alive header announces the number of requests a connection really serves.
    set_keep_alive_max_count(limits_.keep_alive_requests);
    // An error answer after which the connection closes says so.
    set_error_handler(HandlerWithResponse([](const httplib::Request &, httplib::Response &response) {
        if (current_connection != nullptr && current_connection->close_requested() &&
            !response.has_header("Connection")) {
            response.set_header("Connection", "close");
        }
        return HandlerResponse::Unhandled;
    }));
}

void http_listener::set_max_connections(std::size_t count) {
    if (count != 0) {
        limits_.max_connections = count;
    }
}

void http_listener::mark_head_complete() {
    if (current_connection != nullptr) {
        current_connection->mark_head_complete();
    }
}

void http_listener::close_after_response() {
    if (current_connection != nullptr) {
        current_connection->close_after_response();
    }
}

bool http_listener::process_and_close_socket(socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    connection_task_queue *queue = queue_.load();
    if (queue == nullptr) {
        ::close(sock);
        return false;
    }
    queue->waiter().add(sock, 0);
    return true;
}

void http_listener::serve_connection(socket_t sock, std::size_t served) {
    // The raw body allows for chunk framing; the POST routes hold the exact payload limit on the decoded body.
    const std::size_t max_body_bytes = 2 * payload_max_length_ + limits_.max_head_bytes;
    connection_stream stream(sock, svr_sock_, limits_, max_body_bytes,
                             to_duration(read_timeout_sec_, read_timeout_usec_),
                             to_duration(write_timeout_sec_, write_timeout_usec_));
    // Answers go out uncompressed: the messages are small, and a compressor set up per answer costs more than
    // the request itself.
    const std::function<void(httplib::Request &)> no_compression = [](httplib::Request &request) {
        request.headers.erase("Accept-Encoding");
    };
    for (bool first = true; served < limits_.keep_alive_requests; ++served, first = false) {
        if (!first && !stream.has_buffered_request()) {
            // While other connections wait for a thread, this one lingers not at all: it goes back to the head
            // waiter and queues behind them.
            connection_task_queue *waiting = queue_.load();
            const bool others_wait = waiting != nullptr && waiting->has_waiting_connections();
            const next_request next =
                stream.await_next_head(others_wait ? std::chrono::milliseconds(0) : limits_.keep_alive_linger);
            if (next == next_request::closed) {
                break;
            }
            if (next == next_request::not_yet) {
                // Nothing whole has come yet: the connection waits for its next request without a thread.
                connection_task_queue *queue = queue_.load();
                if (queue == nullptr || svr_sock_.load() == INVALID_SOCKET) {
                    break;
                }
                queue->waiter().add(sock, served);
                return;
            }
        }
        stream.begin_request();
        bool closed = false;
        current_connection = &stream;
        bool ok = process_request(stream, served + 1 == limits_.keep_alive_requests, closed, no_compression);
        current_connection = nullptr;
        ok = stream.flush() && ok; // a head without its body, as for HEAD
        if (stream.close_requested()) {
            ::shutdown(sock, SHUT_WR);
            stream.drain();
            break;
        }
        if (!ok || closed) {
            break;
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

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
