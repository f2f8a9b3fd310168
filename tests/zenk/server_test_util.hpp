// Helpers of the zenk server tests: free loopback ports, quiet configurations, iteration until a condition.
#pragma once

#include <zenk/server.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace zenk_server_test {

using namespace zenk;

inline constexpr std::chrono::seconds iterateLimit{20};

inline UA_UInt16 freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

struct QuietLogger : LoggerBase {
    void log(UA_LogLevel, UA_LogCategory, const char *, va_list) override {}
};

// A configuration listening on loopback only, on a free port, logging nothing.
inline ServerConfig loopbackConfig(UA_UInt16 &port) {
    port = freePort();
    ServerConfig config(port);
    config.setLogger(detail::makeUaLogger(std::make_unique<QuietLogger>()));
    array<String> urls;
    urls.append(String("opc.tcp://127.0.0.1:" + std::to_string(port)));
    config.setServerUrls(std::move(urls));
    return config;
}

// Iterates the server until the condition holds; false after the limit.
inline bool iterateUntil(Server &server, const std::function<bool()> &done,
                         std::chrono::milliseconds limit = iterateLimit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        server.runIterate(false);
    }
    return true;
}

inline Variant doubleValue(double v) {
    Variant out;
    out.setScalarCopy(&v, &UA_TYPES[UA_TYPES_DOUBLE]);
    return out;
}

} // namespace zenk_server_test
