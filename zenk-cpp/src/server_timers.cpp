// Timed and repeated callbacks of zenk::Server and the trampoline the stack calls them through.
#include "server_impl.hpp"

namespace zenk {

void Server::Impl::eraseCallback(UA_UInt64 id) noexcept {
    auto it = callbacks.find(id);
    if (it == callbacks.end()) return;
    // liveCallbacks is keyed by the raw pointer while callbacks owns the record, so this entry
    // goes first, while the pointer can still be read.
    liveCallbacks.erase(it->second.get());
    callbacks.erase(it);
}

void detail::serverCallbackTrampoline(UA_Server *server, void *data) {
    try {
        auto impl = findServerInstance(server);
        if (!impl || !impl->owner || !data) return;
        ServerLockGuard guard(impl->owner);
        auto *record = static_cast<const ServerCallbackRecord *>(data);
        // At this point data is just an address: it is looked up before it is dereferenced, so a
        // call that arrives after removal finds nothing and returns.
        auto live = impl->liveCallbacks.find(record);
        if (live == impl->liveCallbacks.end()) return;
        // Erasing a one-shot record, or a callback that removes itself, destroys the record, so
        // the function runs from a local copy.
        std::function<void()> callback = record->callback;
        if (record->oneShot) impl->eraseCallback(live->second);
        try {
            callback();
        } catch (...) {}
    } catch (...) {}
}

static UA_UInt64 addCallback(Server &server, Server::Impl &impl, std::function<void()> callback, bool oneShot,
                             UA_Double interval, UA_DateTime date) {
    // Held across the stack call and the bookkeeping, so a trampoline on another thread waits
    // until the record is listed in liveCallbacks.
    detail::ServerLockGuard guard(&server);
    auto record = std::make_unique<detail::ServerCallbackRecord>();
    record->server = impl.stack;
    record->callback = std::move(callback);
    record->oneShot = oneShot;
    UA_UInt64 id = 0;
    UA_StatusCode status =
        oneShot
            ? UA_Server_addTimedCallback(impl.stack, detail::serverCallbackTrampoline, record.get(), date, &id)
            : UA_Server_addRepeatedCallback(impl.stack, detail::serverCallbackTrampoline, record.get(), interval, &id);
    throwIfBad(status, oneShot ? "addTimedCallback failed" : "addRepeatedCallback failed");
    record->id = id;
    try {
        // emplace does not replace an existing key. A leftover entry with this id would make it
        // drop the new record while the stack still holds its address.
        impl.eraseCallback(id);
        impl.liveCallbacks.emplace(record.get(), id);
        impl.callbacks.emplace(id, std::move(record));
    } catch (...) {
        // The stack has to forget the address before unwinding frees the record.
        UA_Server_removeCallback(impl.stack, id);
        impl.eraseCallback(id);
        throw;
    }
    return id;
}

UA_UInt64 Server::addRepeatedCallback(std::function<void()> callback, UA_Double intervalMs) {
    if (!callback) throwStatus(detail::badInvalidArgument, "addRepeatedCallback callback is null");
    return addCallback(*this, impl(), std::move(callback), false, intervalMs, 0);
}

UA_UInt64 Server::addTimedCallback(std::function<void()> callback, DateTime date) {
    if (!callback) throwStatus(detail::badInvalidArgument, "addTimedCallback callback is null");
    return addCallback(*this, impl(), std::move(callback), true, 0, date);
}

void Server::changeRepeatedCallbackInterval(UA_UInt64 id, UA_Double intervalMs) {
    detail::ServerLockGuard guard(this);
    throwIfBad(UA_Server_changeRepeatedCallbackInterval(impl().stack, id, intervalMs),
               "changeRepeatedCallbackInterval failed");
}

void Server::removeCallback(UA_UInt64 id) noexcept {
    // With no Impl or no stack there is nothing to remove, and an unknown id leaves the maps as
    // they are.
    if (!impl_ || !impl_->stack) return;
    UA_Server_lock(impl_->stack);
    UA_Server_removeCallback(impl_->stack, id);
    impl_->eraseCallback(id);
    UA_Server_unlock(impl_->stack);
}

} // namespace zenk
