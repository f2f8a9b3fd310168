// A raw loopback connection for requests no ordinary client sends, reading whole answers from it, and the request
// texts that the refusal tests send.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace mcp_test {

// A raw loopback connection for requests no ordinary client sends.
class raw_connection {
public:
    // receive_buffer: a receive buffer of that many bytes (0: the system's), set before connecting.
    explicit raw_connection(int port, int receive_buffer = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~raw_connection() { ::close(fd_); }
    raw_connection(const raw_connection &) = delete;
    raw_connection &operator=(const raw_connection &) = delete;

    bool connected() const { return connected_; }

    // Sends all of text unless the peer stops reading or closes; false then.
    bool send_all(const std::string &text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            pollfd entry{fd_, POLLOUT, 0};
            if (::poll(&entry, 1, 2000) <= 0 || (entry.revents & (POLLERR | POLLHUP)) != 0) {
                return false;
            }
            const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    continue;
                }
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    bool readable(int timeout_ms) const {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, timeout_ms) > 0;
    }

    // Reads until the peer closes or nothing comes for timeout_ms.
    std::string read_rest(int timeout_ms) {
        std::string text;
        char buffer[4096];
        while (readable(timeout_ms)) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    bool closed_by_peer() const { return closed_; }

    // What one read returns; empty once the peer has closed.
    std::string read_some() {
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            closed_ = true;
            return {};
        }
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

// One answer read from a raw connection: the head, and the body its Content-Length announces unless the request
// was HEAD. Empty after timeout_ms without a whole answer.
struct raw_answer {
    std::string head;
    std::string body;
};

inline raw_answer read_answer(raw_connection &connection, std::string &pending, bool head_only, int timeout_ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const auto more = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !connection.readable(static_cast<int>(left))) {
            return false;
        }
        const std::string text = connection.read_some();
        pending += text;
        return !text.empty();
    };
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!more()) {
            return {};
        }
    }
    raw_answer answer{pending.substr(0, end + 4), {}};
    pending.erase(0, end + 4);
    const auto field = answer.head.find("Content-Length: ");
    const std::size_t length = head_only || field == std::string::npos ? 0 : std::stoul(answer.head.substr(field + 16));
    while (pending.size() < length) {
        if (!more()) {
            return {};
        }
    }
    answer.body = pending.substr(0, length);
    pending.erase(0, length);
    return answer;
}

// The status code of an answer's head; 0 when there is none.
inline int status_of(const raw_answer &answer) {
    return answer.head.size() > 12 ? std::stoi(answer.head.substr(9, 3)) : 0;
}

// A whole stateless tools/call as request text, the kind a web page can put into a body. authorization: the
// Authorization header's value, none when empty. Json: an nlohmann JSON type.
template <typename Json>
std::string tools_call_text(const std::string &tool, const Json &arguments, const std::string &authorization = {}) {
    const Json body = {{"jsonrpc", "2.0"},
                       {"id", 7},
                       {"method", "tools/call"},
                       {"params",
                        {{"name", tool},
                         {"arguments", arguments},
                         {"_meta",
                          {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                           {"io.modelcontextprotocol/clientCapabilities", Json::object()}}}}}};
    const std::string payload = body.dump();
    std::string head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                       "Accept: application/json, text/event-stream\r\nMCP-Protocol-Version: 2026-07-28\r\n"
                       "Mcp-Method: tools/call\r\nMcp-Name: " +
                       tool + "\r\n";
    if (!authorization.empty()) {
        head += "Authorization: " + authorization + "\r\n";
    }
    return head + "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
}

// What a page's fetch(url, {method: "POST", mode: "no-cors", body}) sends: text/plain, with the page's Origin.
inline std::string page_post(const std::string &host, const std::optional<std::string> &origin,
                             const std::string &body) {
    std::string head = "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\n";
    if (origin) {
        head += "Origin: " + *origin + "\r\n";
    }
    return head + "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

} // namespace mcp_test
