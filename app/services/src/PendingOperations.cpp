// The registry of operations in flight, their leases and the shared status texts.
#include "zenk/orvel/services/PendingOperations.hpp"

#include <ua/types.h>

#include <vector>

namespace zenk::orvel {

bool OperationLease::isAlive() const {
    if (count_ <= 0) return false;
    for (std::int32_t i = 0; i < count_; ++i)
        if (anchors_[static_cast<std::size_t>(i)].expired()) return false;
    return true;
}

std::uint64_t PendingOperations::begin(Reply reply) {
    if (!openAnchor_) return 0;
    const std::uint64_t handle = nextHandle_++;
    entries_.emplace(handle, Entry{std::move(reply)});
    return handle;
}

OperationLease PendingOperations::acquireLease(std::uint64_t handle, OperationLease unbound) {
    auto it = entries_.find(handle);
    if (it == entries_.end()) return {};
    Entry &entry = it->second;
    if (!entry.bound) {
        entry.lease.anchors_[0] = std::move(unbound.anchors_[0]);
        entry.lease.anchors_[1] = std::move(unbound.anchors_[1]);
        entry.lease.anchors_[2] = entry.anchor;
        entry.lease.count_ = 3;
        entry.bound = true;
    }
    return entry.lease;
}

void PendingOperations::complete(std::uint64_t handle, OperationResult result) {
    auto it = entries_.find(handle);
    if (it == entries_.end()) return;
    Reply reply = std::move(it->second.reply);
    entries_.erase(it);
    std::weak_ptr<int> open = openAnchor_;
    post_([open, reply = std::move(reply), result = std::move(result)]() mutable {
        if (!open.expired() && reply) reply(std::move(result));
    });
}

void PendingOperations::failBound(std::uint32_t status) {
    std::vector<std::uint64_t> handles;
    for (const auto &[handle, entry] : entries_)
        if (entry.bound) handles.push_back(handle);
    for (std::uint64_t handle : handles) complete(handle, OperationResult{status, nlohmann::ordered_json::object()});
}

void PendingOperations::close() {
    openAnchor_.reset();
    entries_.clear();
}

bool assignIfPresent(const std::optional<std::string> &source, std::string &target) {
    if (!source) return false;
    target = *source;
    return true;
}

} // namespace zenk::orvel
