// zenk::ClientConfig: owning and viewing modes, logger and event-loop replacement, state-callback routing.
#include <zenk/client_config.hpp>

#include "client_config_access.hpp"

#include <new>
#include <stdexcept>
#include <unordered_map>

namespace zenk {

namespace detail {
// Wraps a UA_ClientConfig that is either embedded and owned or belongs to someone else and is only
// viewed; active_ points at the one in use and ownsConfig_ tells which. The stack reports state
// changes through one C function, which finds the C++ object in a registry keyed by the record's
// address and guarded by this mutex. A move of an object with callbacks therefore has to renew its
// entry. Loggers set through the class are owned apart from the record, and a foreign logger they
// replace is kept until the object releases what it owns.
std::mutex stateCallbackRegistryMutex;

namespace {
// Takes no lock itself: callers hold stateCallbackRegistryMutex for as long as they use the
// reference.
std::unordered_map<UA_ClientConfig *, ClientConfig *> &stateCallbackRegistry() {
    static std::unordered_map<UA_ClientConfig *, ClientConfig *> registry;
    return registry;
}

const StateCallback &emptyStateCallback() {
    static const StateCallback empty;
    return empty;
}

// Only for loggers that setLogger made with new. One that came with the record may have another
// allocator and goes through releaseRetiredLogger.
void freeLogger(UA_Logger *logger) noexcept {
    if (!logger) return;
    if (logger->clear) logger->clear(logger);
    delete logger;
}
} // namespace

void routeClientStateCallback(UA_Client *client, UA_SecureChannelState channelState, UA_SessionState sessionState,
                              UA_StatusCode connectStatus) noexcept {
    if (!client) return;
    // Both are copied under the lock and run after it is released, so a callback may itself set or
    // take a callback without deadlocking on the mutex.
    StateCallback internal, application;
    {
        std::lock_guard<std::mutex> lock(stateCallbackRegistryMutex);
        auto &registry = stateCallbackRegistry();
        auto it = registry.find(UA_Client_getConfig(client));
        if (it == registry.end() || !it->second) return;
        // Copying a std::function may allocate and throw; in a noexcept function that would end
        // the program, so the state change is dropped instead.
        try {
            internal = it->second->internalStateCallback_;
            application = it->second->stateCallback_;
        } catch (...) {
            return;
        }
    }
    auto cs = static_cast<SecureChannelState>(channelState);
    auto ss = static_cast<SessionState>(sessionState);
    // The internal callback runs before the application's, each in its own try block, so an
    // exception from the first does not skip the second.
    if (internal) {
        try {
            internal(cs, ss, StatusCode(connectStatus));
        } catch (...) {}
    }
    if (application) {
        try {
            application(cs, ss, StatusCode(connectStatus));
        } catch (...) {}
    }
}

// Erasing an unknown record does nothing, so callers need not know whether a route exists. A
// callback that was copied before the erase may still be running afterwards.
void ClientConfigAccess::eraseRoute(UA_ClientConfig *record) noexcept {
    std::lock_guard<std::mutex> lock(stateCallbackRegistryMutex);
    stateCallbackRegistry().erase(record);
}

void ClientConfigAccess::handOver(ClientConfig &from, HandedOver &out) noexcept {
    from.ownsConfig_ = false;
    // Taken while active_ still names the registered record, since takeStateCallback updates the
    // route by that address.
    out.stateCallback = from.takeStateCallback();
    out.logger = from.logger_;
    from.logger_ = nullptr;
    out.retiredLoggers = std::move(from.retiredLoggers_);
    from.retiredLoggers_.clear();
    from.active_ = &from.config_;
    // Zeroed and not cleared: the contents now belong to the stack client, and
    // UA_ClientConfig_clear would free them under it. The later clear in releaseOwned then finds
    // nothing to free.
    std::memset(&from.config_, 0, sizeof from.config_);
    from.ownsConfig_ = true;
}

void ClientConfigAccess::adopt(ClientConfig &view, HandedOver &&taken) {
    for (UA_Logger *l : taken.retiredLoggers) view.retiredLoggers_.push_back(l);
    taken.retiredLoggers.clear();
    // A view that is handed no logger keeps its own. Otherwise logger_ and the record's logging
    // pointer change together, because releaseOwned compares the two.
    if (taken.logger) {
        freeLogger(view.logger_);
        view.logger_ = taken.logger;
        view.active_->logging = taken.logger;
        taken.logger = nullptr;
    }
    // Registers the callback again, now under the address of the viewed record and with the view
    // as its target.
    if (taken.stateCallback) view.setStateCallback(std::move(taken.stateCallback));
}

bool ClientConfigAccess::ownsLogger(const ClientConfig &config, const UA_Logger *logger) noexcept {
    return logger && config.logger_ == logger;
}

} // namespace detail

using detail::stateCallbackRegistry;

ClientConfig::ClientConfig() {
    std::memset(&config_, 0, sizeof config_);
    UA_StatusCode rc = UA_ClientConfig_setDefault(&config_);
    if (rc != UA_STATUSCODE_GOOD) {
        // The destructor does not run for an object whose constructor throws, so whatever the
        // defaults had built is released here.
        UA_ClientConfig_clear(&config_);
        // A code that is neither good nor bad, such as the uncertain 0x40000000, would pass
        // throwIfBad and leave a cleared record in use; it is replaced by BadInternalError.
        throwIfBad(StatusCode(rc).isBad() ? rc : UA_STATUSCODE_BADINTERNALERROR, "UA_ClientConfig_setDefault failed");
    }
}

// Because it delegates to the default constructor, the object counts as constructed from then on:
// if a later step throws, the destructor runs and frees the default configuration.
ClientConfig::ClientConfig(::asio::io_context &ioContext, const AsioOptions &options) : ClientConfig() {
    detail::checkAsioEventLoopOptions(options);
    UA_EventLoop *loop = detail::standalone_asio::createStandaloneAsioEventLoop(ioContext, active_->logging, options);
    if (!loop) throw std::bad_alloc();
    setEventLoop(loop);
}

ClientConfig::ClientConfig(::boost::asio::io_context &ioContext, const AsioOptions &options) : ClientConfig() {
    detail::checkAsioEventLoopOptions(options);
    UA_EventLoop *loop = detail::boost_asio::createBoostAsioEventLoop(ioContext, active_->logging, options);
    if (!loop) throw std::bad_alloc();
    setEventLoop(loop);
}

ClientConfig::ClientConfig(::dispatch_queue_s *) {
    throw std::logic_error("zenk-cpp was built without ZENK_ENABLE_DISPATCH_EVENT_LOOP");
}

ClientConfig::ClientConfig(::_GMainContext *) {
    throw std::logic_error("zenk-cpp was built without ZENK_ENABLE_GTK_EVENT_LOOP");
}

// As the back end would: the default configuration first, destroyed again when installing the loop fails.
ClientConfig::ClientConfig(::uv_loop_s *) : ClientConfig() {
    throw std::logic_error("zenk-cpp was built without ZENK_ENABLE_LIBUV_EVENT_LOOP");
}

ClientConfig::ClientConfig(::QEventLoop *) {
    throw std::logic_error("zenk-cpp was built without ZENK_ENABLE_QT_EVENT_LOOP");
}

ClientConfig::ClientConfig(::wxEventLoopBase *) {
    throw std::logic_error("zenk-cpp was built without ZENK_ENABLE_WX_EVENT_LOOP");
}

// The viewed record has to stay valid while this object uses it. Null is allowed, and Client::Impl
// starts that way; members that read active_ unchecked must not be called until it is set.
ClientConfig::ClientConfig(UA_ClientConfig *existing) noexcept : active_(existing), ownsConfig_(false) {
    std::memset(&config_, 0, sizeof config_);
}

void ClientConfig::copyInto(void *dst, const void *src, const UA_DataType *type) {
    // The destination is cleared before the copy, so copying a value onto itself would free the
    // source before it is read.
    if (dst == src) return;
    UA_clear(dst, type);
    (void)UA_copy(src, dst, type);
}

void ClientConfig::setSessionLocaleIds(array<String> &&ids) {
    UA_Array_delete(active_->sessionLocaleIds, active_->sessionLocaleIdsSize, &UA_TYPES[UA_TYPES_STRING]);
    // The size is read before release, after which ids no longer holds the array.
    active_->sessionLocaleIdsSize = ids.size();
    active_->sessionLocaleIds = ids.release();
}

void ClientConfig::setNamespaces(array<String> &&ns) {
    UA_Array_delete(active_->namespaces, active_->namespacesSize, &UA_TYPES[UA_TYPES_STRING]);
    active_->namespacesSize = ns.size();
    active_->namespaces = ns.release();
}

// A retired logger goes the way the stack releases a configuration's logger: its clear function runs, and the
// record is freed as well when the stack's defaults made it.
static void releaseRetiredLogger(UA_Logger *logger) noexcept {
    // A zeroed configuration with only the logger set gives UA_ClientConfig_clear nothing else to
    // free.
    UA_ClientConfig holder;
    std::memset(&holder, 0, sizeof holder);
    holder.logging = logger;
    UA_ClientConfig_clear(&holder);
}

void ClientConfig::releaseOwned() noexcept {
    if (ownsConfig_) {
        // A logger in logger_ is deleted by freeLogger below. Hiding it from the stack keeps
        // UA_ClientConfig_clear from releasing it as well.
        if (logger_ && active_->logging == logger_) active_->logging = nullptr;
        UA_ClientConfig_clear(active_);
    }
    // Retired loggers go after the record, as parts torn down with it may still log through one.
    for (UA_Logger *l : retiredLoggers_)
        if (l) releaseRetiredLogger(l);
    retiredLoggers_.clear();
    detail::freeLogger(logger_);
    logger_ = nullptr;
}

ClientConfig::~ClientConfig() {
    // The route goes first, so that a state change reported while the record is being cleared does
    // not find an object in destruction.
    if (stateCallback_ || internalStateCallback_) detail::ClientConfigAccess::eraseRoute(active_);
    releaseOwned();
}

// Overwrites this object's members without releasing them, so they must hold nothing by now. The
// other object ends as an empty owning shell in both branches. The registry is left alone: callers
// renew the route afterwards.
void ClientConfig::takeRecord(ClientConfig &other) noexcept {
    std::memset(&config_, 0, sizeof config_);
    logger_ = other.logger_;
    other.logger_ = nullptr;
    retiredLoggers_ = std::move(other.retiredLoggers_);
    other.retiredLoggers_.clear();
    stateCallback_ = std::move(other.stateCallback_);
    internalStateCallback_ = std::move(other.internalStateCallback_);
    other.stateCallback_ = nullptr;
    other.internalStateCallback_ = nullptr;
    if (other.ownsConfig_) {
        // An owned record moves byte by byte, which changes its address from &other.config_ to
        // &config_. Zeroing the source leaves a single owner for everything the bytes point to.
        std::memcpy(&config_, other.active_, sizeof config_);
        active_ = &config_;
        ownsConfig_ = true;
        std::memset(&other.config_, 0, sizeof other.config_);
    } else {
        // A viewed record stays where it is and only the pointer moves. The source now owns its
        // own config_, which the viewing constructor zeroed, so its destructor frees nothing of
        // the view.
        active_ = other.active_;
        ownsConfig_ = false;
        other.ownsConfig_ = true;
    }
    other.active_ = &other.config_;
    if (logger_ && active_) active_->logging = logger_;
}

ClientConfig::ClientConfig(ClientConfig &&other) noexcept {
    // Read before takeRecord, which points other.active_ at the shell's own record.
    UA_ClientConfig *prev = other.active_;
    takeRecord(other);
    if (stateCallback_ || internalStateCallback_) {
        std::lock_guard<std::mutex> lock(detail::stateCallbackRegistryMutex);
        // For an owned record the old key and the new one differ, so the old one has to go. For a
        // view they are the same address, and only the target changes to this object.
        stateCallbackRegistry().erase(prev);
        stateCallbackRegistry()[active_] = this;
        active_->stateCallback = detail::routeClientStateCallback;
    }
}

ClientConfig &ClientConfig::operator=(ClientConfig &&other) noexcept {
    if (this == &other) return *this;
    if (stateCallback_ || internalStateCallback_) detail::ClientConfigAccess::eraseRoute(active_);
    stateCallback_ = nullptr;
    internalStateCallback_ = nullptr;
    releaseOwned();
    UA_ClientConfig *prev = other.active_;
    takeRecord(other);
    // Has to come before the routing is set up again: for a view prev equals active_, and erasing
    // afterwards would remove the new entry.
    detail::ClientConfigAccess::eraseRoute(prev);
    try {
        updateStateCallbackRouting();
    } catch (...) {}
    return *this;
}

// One route serves both callbacks, so it goes only when both are empty: taking the application's
// callback while an internal one is set leaves it in place. The registry entry and the record's
// function pointer change under the same lock.
void ClientConfig::updateStateCallbackRouting() {
    if (!active_) return; // the empty view a shut-down client keeps
    std::lock_guard<std::mutex> lock(detail::stateCallbackRegistryMutex);
    if (stateCallback_ || internalStateCallback_) {
        stateCallbackRegistry()[active_] = this;
        active_->stateCallback = detail::routeClientStateCallback;
    } else {
        stateCallbackRegistry().erase(active_);
        active_->stateCallback = nullptr;
    }
}

void ClientConfig::setStateCallback(StateCallback callback) {
    stateCallback_ = std::move(callback);
    updateStateCallbackRouting();
}

void ClientConfig::setInternalStateCallback(StateCallback callback) {
    internalStateCallback_ = std::move(callback);
    updateStateCallbackRouting();
}

StateCallback ClientConfig::takeStateCallback() noexcept {
    StateCallback out = std::move(stateCallback_);
    // A moved-from std::function may still hold a target, and the routing update tests for one.
    stateCallback_ = nullptr;
    try {
        updateStateCallbackRouting();
    } catch (...) {}
    return out;
}

// When another function has been put into the record directly, the stored callback is not the one
// in effect, so an empty one is returned.
const StateCallback &ClientConfig::stateCallback() const {
    if (active_->stateCallback == detail::routeClientStateCallback) return stateCallback_;
    return detail::emptyStateCallback();
}

// Parts of the record keep their own copy of the logger pointer. Only copies equal to the old
// logger change, so a part that was given a logger of its own keeps it.
void ClientConfig::repointLogger(const UA_Logger *old, const UA_Logger *fresh) noexcept {
    if (active_->eventLoop && active_->eventLoop->logger == old) active_->eventLoop->logger = fresh;
    if (active_->certificateVerification.logging == old) active_->certificateVerification.logging = fresh;
    for (std::size_t i = 0; i < active_->securityPoliciesSize; ++i)
        if (active_->securityPolicies[i].logger == old) active_->securityPolicies[i].logger = fresh;
    for (std::size_t i = 0; i < active_->authSecurityPoliciesSize; ++i)
        if (active_->authSecurityPolicies[i].logger == old) active_->authSecurityPolicies[i].logger = fresh;
}

void ClientConfig::setLogger(UA_Logger logger) {
    UA_EventLoop *el = active_->eventLoop;
    // The function owns the logger even when it refuses it: it is cleared before the throw, and
    // the caller has nothing left to release.
    if (el && el->state != UA_EVENTLOOPSTATE_FRESH && el->state != UA_EVENTLOOPSTATE_STOPPED) {
        detail::clearUaLogger(logger);
        throw std::logic_error("The logger cannot be replaced while the event loop is running");
    }
    UA_Logger *old = active_->logging;
    auto *fresh = new UA_Logger;
    detail::moveUaLogger(*fresh, logger);
    repointLogger(old, fresh);
    active_->logging = fresh;
    // A logger not made here is only retired. Starting from a default logger D, setting A retires
    // D; setting B then finds A in logger_, so A is not retired but freed by the next line.
    if (old && old != logger_) retiredLoggers_.push_back(old);
    detail::freeLogger(logger_);
    logger_ = fresh;
}

// Takes ownership of the loop: if the old one cannot be stopped or freed, the new one is freed
// before the throw and the old one stays installed. An external old loop is neither stopped nor
// freed.
void ClientConfig::setEventLoop(UA_EventLoop *loop) {
    UA_EventLoop *old = active_->eventLoop;
    if (old && !active_->externalEventLoop) {
        if (old->state != UA_EVENTLOOPSTATE_FRESH && old->state != UA_EVENTLOOPSTATE_STOPPED) {
            old->stop(old);
            // Stopping only begins with the call to stop: the loop has to be run, up to 100 ms at
            // a time, until it reports the stopped state, without which it refuses to be freed.
            while (old->state != UA_EVENTLOOPSTATE_STOPPED) {
                UA_StatusCode rc = old->run(old, 100);
                if (rc != UA_STATUSCODE_GOOD) {
                    if (loop) loop->free(loop);
                    throwStatus(rc, "Stopping the previous event loop failed");
                }
            }
        }
        UA_StatusCode rc = old->free(old);
        if (rc != UA_STATUSCODE_GOOD) {
            if (loop) loop->free(loop);
            throwStatus(rc, "Freeing the previous event loop failed");
        }
    }
    active_->eventLoop = loop;
    // Makes the loop the configuration's own, so the next setEventLoop stops and frees it.
    active_->externalEventLoop = false;
}

void ClientConfig::setCertificateVerification(const CertificateGroupConfig &group, const UA_Logger *logger) {
    group.apply(active_->certificateVerification, logger ? logger : active_->logging);
}

void ClientConfig::setSecurityPolicies(span<const String> names, const ByteString &certificate,
                                       const ByteString &privateKey) {
    // The selection is complete before the record's policy array is touched, so an exception from
    // parsing leaves the installed policies as they were.
    auto selection = detail::parseSecurityPolicies(names, active_->logging);
    detail::installSecurityPolicies(active_->securityPolicies, active_->securityPoliciesSize, selection,
                                    UA_APPLICATIONTYPE_CLIENT, certificate, privateKey, active_->logging);
}

void ClientConfig::setSecurityPolicies(span<const SecurityPolicy> values, const ByteString &certificate,
                                       const ByteString &privateKey) {
    auto selection = detail::expandSecurityPolicies(values, active_->logging);
    detail::installSecurityPolicies(active_->securityPolicies, active_->securityPoliciesSize, selection,
                                    UA_APPLICATIONTYPE_CLIENT, certificate, privateKey, active_->logging);
}

// Fills the separate authSecurityPolicies array and leaves securityPolicies as it is.
void ClientConfig::setAuthSecurityPolicies(span<const String> names, const ByteString &certificate,
                                           const ByteString &privateKey) {
    auto selection = detail::parseSecurityPolicies(names, active_->logging);
    detail::installSecurityPolicies(active_->authSecurityPolicies, active_->authSecurityPoliciesSize, selection,
                                    UA_APPLICATIONTYPE_CLIENT, certificate, privateKey, active_->logging);
}

void ClientConfig::setAuthSecurityPolicies(span<const SecurityPolicy> values, const ByteString &certificate,
                                           const ByteString &privateKey) {
    auto selection = detail::expandSecurityPolicies(values, active_->logging);
    detail::installSecurityPolicies(active_->authSecurityPolicies, active_->authSecurityPoliciesSize, selection,
                                    UA_APPLICATIONTYPE_CLIENT, certificate, privateKey, active_->logging);
}

} // namespace zenk
