// zenk::Server: construction, moves and release, the run lifecycle, namespaces, data types and historizing
// registration.
#include <zenk/node.hpp>

#include "server_impl.hpp"

#include <cstring>
#include <new>
#include <stdexcept>

namespace zenk {

// ---- construction and release ----

void Server::attachStackServer(Impl &impl) {
    impl.config.attach(UA_Server_getConfig(impl.stack));
    impl.registerLocalMonitoringComponent();
}

static std::shared_ptr<Server::Impl> newImpl(Server *owner) {
    auto impl = std::make_shared<Server::Impl>();
    impl->owner = owner;
    impl->lifetime->server = owner;
    return impl;
}

Server::Server(ServerConfig &&config) {
    auto impl = newImpl(this);
    impl->stack = UA_Server_newWithConfig(config.raw());
    if (!impl->stack) throw std::bad_alloc();
    impl->config = std::move(config);
    attachStackServer(*impl);
    try {
        detail::registerServerInstance(impl);
    } catch (...) {
        impl->release();
        throw;
    }
    impl_ = std::move(impl);
}

Server::Server() {
    auto impl = newImpl(this);
    impl->stack = UA_Server_new();
    if (!impl->stack) throw std::bad_alloc();
    try {
        UA_ServerConfig *record = UA_Server_getConfig(impl->stack);
        UA_String version = UA_String_fromChars(libraryVersion);
        if (!version.data) throw std::bad_alloc();
        UA_String_clear(&record->buildInfo.softwareVersion);
        record->buildInfo.softwareVersion = version;
        detail::registerServerInstance(impl);
        attachStackServer(*impl);
    } catch (...) {
        UA_Server_delete(impl->stack);
        impl->stack = nullptr;
        throw;
    }
    impl_ = std::move(impl);
}

static UA_Server *createServerFromJson(const ByteString &json) {
    UA_ByteString document{json.length, json.data};
    UA_Server *server = UA_Server_newFromFile(document);
    if (!server) throw std::runtime_error("Server JSON config constructor failed");
    return server;
}

Server::Server(const ByteString &jsonConfig) : Server(createServerFromJson(jsonConfig)) {}

Server::Server(UA_Server *adopted) {
    try {
        auto impl = newImpl(this);
        impl->stack = adopted;
        if (adopted) {
            detail::registerServerInstance(impl);
            attachStackServer(*impl);
        }
        impl_ = std::move(impl);
    } catch (...) {
        if (adopted) UA_Server_delete(adopted);
        throw;
    }
}

static void repoint(const std::shared_ptr<Server::Impl> &impl, Server *owner) noexcept {
    if (!impl) return;
    std::lock_guard<std::recursive_mutex> guard(impl->lifetime->mutex);
    impl->owner = owner;
    impl->lifetime->server = owner;
    for (auto &entry : impl->localMonitoredItems) LocalMonitoringAccess::rebind(*entry.second, owner);
}

// Node handles follow a moved server and report a destroyed or overwritten one gone.
Server::Server(Server &&other) noexcept : impl_(std::move(other.impl_)) {
    detail::transferNodeOwner(&other, this);
    repoint(impl_, this);
}

Server &Server::operator=(Server &&other) noexcept {
    if (this != &other) {
        if (impl_) impl_->release();
        detail::detachNodeOwner(this);
        impl_ = std::move(other.impl_);
        detail::transferNodeOwner(&other, this);
        repoint(impl_, this);
    }
    return *this;
}

Server::~Server() {
    detail::detachNodeOwner(this);
    if (impl_) impl_->release();
}

detail::ServerUse::ServerUse(const std::shared_ptr<Server::Impl::LifetimeState> &lifetime,
                             const std::weak_ptr<Server::Impl> &impl) {
    if (!lifetime) return;
    std::lock_guard<std::recursive_mutex> guard(lifetime->mutex);
    auto held = impl.lock();
    if (!lifetime->server || !held || !held->stack) return;
    ++lifetime->uses;
    lifetime_ = lifetime;
    impl_ = std::move(held);
}

detail::ServerUse::~ServerUse() {
    if (!lifetime_) return;
    std::lock_guard<std::recursive_mutex> guard(lifetime_->mutex);
    if (--lifetime_->uses == 0) lifetime_->idle.notify_all();
}

void Server::Impl::release() noexcept {
    {
        // No new use starts once the server is gone; the ones counted before end before the stack does.
        std::unique_lock<std::recursive_mutex> lifetimeGuard(lifetime->mutex);
        lifetime->server = nullptr;
        lifetime->idle.wait(lifetimeGuard, [&] { return lifetime->uses == 0; });
    }
    if (!stack) return;
    detachBrowseCursors();
    UA_Server_run_shutdown(stack);
    UA_Server_lock(stack);
    for (auto &entry : callbacks) UA_Server_removeCallback(stack, entry.first);
    UA_Server_unlock(stack);
    UA_ServerConfig *record = UA_Server_getConfig(stack);
    // The configuration still owns its logger bridge; the stack must not clear it.
    if (record && config.hasLoggerBridge(record->logging)) record->logging = nullptr;
    UA_Server_delete(stack);
    config.detach();
    while (!localMonitoredItems.empty()) detail::eraseLocalItem(*this, localMonitoredItems.begin()->first);
    detail::unregisterServerInstance(*this);
    stack = nullptr;
    owner = nullptr;
    {
        std::lock_guard<std::mutex> guard(pendingMutex);
        for (auto &entry : pendingCalls) {
            if (auto state = entry.second.lock()) {
                std::lock_guard<std::mutex> stateGuard(state->mutex);
                state->state = MethodCall::State::Cancelled;
            }
        }
        pendingCalls.clear();
        cancelHandlers.clear();
    }
    liveCallbacks.clear();
    callbacks.clear();
    methods.clear();
    lifecycles.clear();
}

Server::Impl &Server::impl() const {
    if (!impl_ || !impl_->stack) throw std::logic_error("The server has been moved from");
    return *impl_;
}

// ---- lifecycle ----

void Server::startup() {
    Impl &i = impl();
    detail::stampSoftwareVersion(*UA_Server_getConfig(i.stack));
    throwIfBad(UA_Server_run_startup(i.stack), "Server startup failed");
}

void Server::run(const volatile bool &running) {
    Impl &i = impl();
    detail::stampSoftwareVersion(*UA_Server_getConfig(i.stack));
    throwIfBad(UA_Server_run(i.stack, reinterpret_cast<const volatile UA_Boolean *>(&running)), "Server run failed");
}

UA_UInt16 Server::runIterate(bool waitInternal) { return UA_Server_run_iterate(impl().stack, waitInternal); }

void Server::runUntilInterrupt() {
    Impl &i = impl();
    detail::stampSoftwareVersion(*UA_Server_getConfig(i.stack));
    throwIfBad(UA_Server_runUntilInterrupt(i.stack), "Server runUntilInterrupt failed");
}

void Server::shutdown() { throwIfBad(UA_Server_run_shutdown(impl().stack), "Server shutdown failed"); }

void Server::configureAsioEventLoop(::asio::io_context &ioContext, const AsioEventLoopOptions &options) {
    if (!impl_ || !impl_->stack) throw std::runtime_error("Cannot configure a moved-from server");
    if (UA_Server_getLifecycleState(impl_->stack) != UA_LIFECYCLESTATE_STOPPED)
        throw std::logic_error("The Asio event loop must be configured before server startup");
    impl_->config.useStandaloneAsioEventLoop(ioContext, options);
}

UA_Server *Server::handle() const noexcept { return impl_ ? impl_->stack : nullptr; }

UA_LifecycleState Server::lifecycleState() const { return UA_Server_getLifecycleState(impl().stack); }

void Server::lock() { UA_Server_lock(impl().stack); }

void Server::unlock() { UA_Server_unlock(impl().stack); }

ServerConfig &Server::config() { return impl().config; }

// ---- namespaces and data types ----

String Server::namespaceByIndex(std::size_t index) {
    String uri;
    throwIfBad(UA_Server_getNamespaceByIndex(impl().stack, index, &uri), "namespaceByIndex failed");
    return uri;
}

std::size_t Server::namespaceByName(const String &uri) {
    std::size_t index = 0;
    throwIfBad(UA_Server_getNamespaceByName(impl().stack, uri, &index), "namespaceByName failed");
    return index;
}

UA_UInt16 Server::addNamespace(const char *uri) { return UA_Server_addNamespace(impl().stack, uri); }

const UA_DataType *Server::findDataType(const NodeId &typeId) { return UA_Server_findDataType(impl().stack, &typeId); }

void Server::registerHistorizingNode(const NodeId &nodeId, const HistorizingNodeSettings &settings) {
    Impl &i = impl();
    detail::ServerLockGuard guard(this);
    throwIfBad(detail::historizingRegistration(i.config.historyRuntime(), i.stack, nodeId, settings),
               "registerHistorizingNode failed");
}

} // namespace zenk
