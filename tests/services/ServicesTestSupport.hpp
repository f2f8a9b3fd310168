// A workbench session connected to a node-opcua fixture server, driven as the host tick drives it.
#pragma once

#include "ConnectionTestSupport.hpp"
#include "interop_support.hpp"

#include <chrono>
#include <map>
#include <poll.h>
#include <signal.h>
#include <string>
#include <vector>
#include <optional>
#include <thread>

namespace zo_core_test {

struct LiveSession : SessionHarness {
    using SessionHarness::SessionHarness;
    std::uint64_t nextHandle = 100;

    // Connects without security; false when the session is not Connected within the limit.
    bool connect(const std::string &endpointUrl) {
        session->configuration().endpointUrl = endpointUrl;
        session->connection().connect(1);
        return pollUntil([&] { return session->connection().phase() == ConnectionPhase::Connected; });
    }

    bool pollUntil(const std::function<bool()> &done, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            session->poll();
            drain();
            if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Submits one operation; the reply, or none when nothing came within the limit.
    std::optional<OperationResult> call(const std::string &operation, nlohmann::ordered_json arguments,
                                        std::chrono::seconds limit = std::chrono::seconds(30)) {
        arguments["operation"] = operation;
        arguments["handle"] = nextHandle++;
        std::optional<OperationResult> out;
        session->submit(OperationRequest::fromJson(arguments), [&](OperationResult r) { out = std::move(r); });
        if (!pollUntil([&] { return out.has_value(); }, limit)) return std::nullopt;
        return out;
    }
};

// Operations submitted without waiting; their replies in order of arrival.
struct Replies {
    std::vector<std::string> order;
    std::map<std::string, std::vector<OperationResult>> results;

    bool has(const std::string &name) const { return results.count(name) != 0; }
    const OperationResult &first(const std::string &name) const { return results.at(name).front(); }
};

inline void submit(LiveSession &s, Replies &replies, const std::string &name, const std::string &operation,
                   nlohmann::ordered_json arguments) {
    arguments["operation"] = operation;
    arguments["handle"] = s.nextHandle++;
    s.session->submit(OperationRequest::fromJson(arguments), [&replies, name](OperationResult r) {
        replies.order.push_back(name);
        replies.results[name].push_back(std::move(r));
    });
}

// Holds the fixture server's process stopped (SIGSTOP) until resumed or destroyed.
class PausedServer {
public:
    explicit PausedServer(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~PausedServer() { resume(); }
    PausedServer(const PausedServer &) = delete;
    PausedServer &operator=(const PausedServer &) = delete;
    void resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = 0;
    }

private:
    pid_t pid_;
};

// Host ticks (poll, then the posted tasks) for a while.
inline void tickFor(LiveSession &s, std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        s.session->poll();
        s.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Whether one of the descriptors becomes readable within the limit.
inline bool readableWithin(const std::vector<int> &fds, int limitMs) {
    std::vector<pollfd> watched;
    for (int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
    return ::poll(watched.data(), watched.size(), limitMs) > 0;
}

} // namespace zo_core_test
