// The operations in flight of one session, the leases that let a continuation act only while its
// service, connection attempt and operation live, and the status texts the services share.
#pragma once

#include "zenk/orvel/status/StatusText.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace zenk::orvel {

// The status code and JSON result of one finished operation; a failure carries {} (never null).
struct OperationResult {
    std::uint32_t statusCode = 0;
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
};

// Weak references to the owner anchor (slot 0), the connection attempt token (slot 1) and, once bound, the
// pending operation's anchor (slot 2). Never keeps any of them alive.
class OperationLease {
public:
    OperationLease() = default;
    OperationLease(std::weak_ptr<int> owner, std::weak_ptr<int> attempt)
        : anchors_{std::move(owner), std::move(attempt), {}}, count_(2) {}

    // False when empty; otherwise every used slot is set and unexpired.
    [[nodiscard]] bool isAlive() const;
    std::int32_t count() const { return count_; }

private:
    friend class PendingOperations;
    std::array<std::weak_ptr<int>, 3> anchors_;
    std::int32_t count_ = 0;
};

// Threading: UI thread only, no locks. Replies always arrive through a posted task, never from inside complete;
// after close nothing is registered or answered, also replies posted before close.
class PendingOperations {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Reply = std::function<void(OperationResult)>;

    explicit PendingOperations(Post post) : post_(std::move(post)) {}

    // The new handle (1, 2, ...), or 0 with the reply dropped once closed.
    std::uint64_t begin(Reply reply);
    // Binds the operation on the first call (slots 0 and 1 of the argument, slot 2 its own anchor) and returns
    // that lease on every call; an unknown handle gives an empty lease.
    OperationLease acquireLease(std::uint64_t handle, OperationLease unbound);
    // Answers a registered handle once through a posted task; unknown handles are ignored.
    void complete(std::uint64_t handle, OperationResult result);
    // Answers every bound operation with the status and {}; unbound ones stay.
    void failBound(std::uint32_t status);
    // Drops every operation without reply; begin returns 0 from now on.
    void close();
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        Reply reply;
        std::shared_ptr<int> anchor = std::make_shared<int>(0);
        OperationLease lease;
        bool bound = false;
    };

    Post post_;
    std::shared_ptr<int> openAnchor_ = std::make_shared<int>(0);
    std::uint64_t nextHandle_ = 1;
    std::unordered_map<std::uint64_t, Entry> entries_;
};

// Assigns a present source to the target; false (target unchanged) when absent.
bool assignIfPresent(const std::optional<std::string> &source, std::string &target);

} // namespace zenk::orvel
