// The registry of live servers by stack handle, through which the stack's callbacks find their zenk::Server.
#include "server_impl.hpp"

namespace zenk {

namespace {

// A function-local static is built on first use under the language's own guard, so the order of
// static initialisation across source files does not matter.
std::mutex &registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// The weak pointers leave a server's lifetime to its owner. Hold registryMutex while touching the
// map.
std::unordered_map<UA_Server *, std::weak_ptr<Server::Impl>> &registryMap() {
    static std::unordered_map<UA_Server *, std::weak_ptr<Server::Impl>> map;
    return map;
}

} // namespace

namespace detail {

void registerServerInstance(const std::shared_ptr<Server::Impl> &impl) {
    std::lock_guard<std::mutex> guard(registryMutex());
    registryMap()[impl->stack] = impl;
}

void unregisterServerInstance(const Server::Impl &impl) noexcept {
    std::lock_guard<std::mutex> guard(registryMutex());
    auto it = registryMap().find(impl.stack);
    if (it == registryMap().end()) return;
    auto held = it->second.lock();
    // The entry goes when it has expired, as in a call from the Impl destructor, or when it still
    // points at impl. If another live Impl has since registered under the same handle, its entry
    // stays.
    if (!held || held.get() == &impl) registryMap().erase(it);
}

std::shared_ptr<Server::Impl> findServerInstance(UA_Server *server) {
    if (!server) return nullptr;
    std::lock_guard<std::mutex> guard(registryMutex());
    auto it = registryMap().find(server);
    return it == registryMap().end() ? nullptr : it->second.lock();
}

Server *serverFromHandle(UA_Server *server) noexcept {
    try {
        auto impl = findServerInstance(server);
        return impl ? impl->owner : nullptr;
    } catch (...) {
        return nullptr;
    }
}

} // namespace detail

} // namespace zenk
