// The server configuration: record ownership, event loop and logger replacement, lists and plain fields.
#include <zenk/server_config.hpp>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace zenk {

namespace {

constexpr UA_UInt16 defaultPort = 4840;
constexpr UA_UInt32 loopStopStepMs = 100;

void freeBridge(UA_Logger *logger) noexcept {
    if (!logger) return;
    detail::clearUaLogger(*logger);
    delete logger;
}

void releaseRetired(UA_Logger *logger) noexcept {
    if (logger && logger->clear) logger->clear(logger);
}

void setString(UA_String &target, const char *text) {
    UA_String fresh = UA_String_fromChars(text);
    if (text && *text && !fresh.data) throw std::bad_alloc();
    UA_String_clear(&target);
    target = fresh;
}

void copyInto(const void *src, void *dst, const UA_DataType *type) {
    void *fresh = UA_new(type);
    if (!fresh) throw std::bad_alloc();
    if (UA_copy(src, fresh, type) != UA_STATUSCODE_GOOD) {
        UA_delete(fresh, type);
        throw std::bad_alloc();
    }
    UA_clear(dst, type);
    std::memcpy(dst, fresh, type->memSize);
    std::free(fresh);
}

} // namespace

// ---- Role ----

Role::Role() noexcept { std::memset(static_cast<UA_Role *>(this), 0, sizeof(UA_Role)); }

Role::Role(const UA_Role &other) : Role() { throwIfBad(UA_Role_copy(&other, this), "Role copy failed"); }

Role::Role(Role &&other) noexcept {
    std::memcpy(static_cast<UA_Role *>(this), static_cast<UA_Role *>(&other), sizeof(UA_Role));
    std::memset(static_cast<UA_Role *>(&other), 0, sizeof(UA_Role));
}

Role &Role::operator=(const Role &other) {
    if (this != &other) {
        Role copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Role &Role::operator=(Role &&other) noexcept {
    if (this != &other) {
        UA_Role_clear(this);
        std::memcpy(static_cast<UA_Role *>(this), static_cast<UA_Role *>(&other), sizeof(UA_Role));
        std::memset(static_cast<UA_Role *>(&other), 0, sizeof(UA_Role));
    }
    return *this;
}

Role::~Role() { UA_Role_clear(this); }

// ---- construction and ownership ----

static void buildDefault(UA_ServerConfig &record, UA_UInt16 port, const char *failure) {
    std::memset(&record, 0, sizeof(record));
    UA_StatusCode status = UA_ServerConfig_setMinimalCustomBuffer(&record, port, nullptr, 0, 0);
    if (UA_StatusCode_isBad(status)) {
        UA_ServerConfig_clear(&record);
        throwStatus(status, failure);
    }
    try {
        setString(record.buildInfo.softwareVersion, libraryVersion);
    } catch (...) {
        UA_ServerConfig_clear(&record);
        throw;
    }
}

ServerConfig::ServerConfig() : active_(&record_), pubSub_(std::make_unique<PubSubConfiguration>(&record_)) {
    buildDefault(record_, defaultPort, "UA_ServerConfig_setDefault failed");
}

ServerConfig::ServerConfig(UA_UInt16 port)
    : active_(&record_), pubSub_(std::make_unique<PubSubConfiguration>(&record_)) {
    buildDefault(record_, port, "UA_ServerConfig_setMinimal failed");
}

ServerConfig::ServerConfig(UA_ServerConfig *view) noexcept : active_(view), owns_(false) {
    std::memset(&record_, 0, sizeof(record_));
    pubSub_.reset(new (std::nothrow) PubSubConfiguration(view));
}

void ServerConfig::takeFrom(ServerConfig &other) noexcept {
    loggerBridge_ = other.loggerBridge_;
    other.loggerBridge_ = nullptr;
    retiredLoggers_ = std::move(other.retiredLoggers_);
    other.retiredLoggers_.clear();
    historyRuntime_ = std::move(other.historyRuntime_);
    if (other.owns_) {
        std::memcpy(&record_, &other.record_, sizeof(record_));
        active_ = &record_;
        owns_ = true;
        std::memset(&other.record_, 0, sizeof(other.record_));
    } else {
        std::memset(&record_, 0, sizeof(record_));
        active_ = other.active_;
        owns_ = false;
    }
    other.active_ = &other.record_;
    other.owns_ = true;
    if (loggerBridge_) active_->logging = loggerBridge_;
    pubSub_ = std::move(other.pubSub_);
    if (pubSub_) pubSub_->rebind(active_);
}

ServerConfig::ServerConfig(ServerConfig &&other) noexcept { takeFrom(other); }

ServerConfig &ServerConfig::operator=(ServerConfig &&other) noexcept {
    if (this != &other) {
        releaseOwned();
        takeFrom(other);
    }
    return *this;
}

void ServerConfig::releaseOwned() noexcept {
    if (active_)
        pubSub_.reset(); // takes its hooks and policies out of the record
    else if (pubSub_)
        pubSub_->rebind(nullptr), pubSub_.reset();
    if (owns_) {
        if (loggerBridge_ && active_->logging == loggerBridge_) active_->logging = nullptr;
        UA_ServerConfig_clear(active_);
    }
    for (UA_Logger *l : retiredLoggers_) releaseRetired(l);
    retiredLoggers_.clear();
    // The record's block was cleared above (or belongs to the viewed record); the runtime clears the back end.
    historyRuntime_.reset();
    freeBridge(loggerBridge_);
    loggerBridge_ = nullptr;
    std::memset(&record_, 0, sizeof(record_));
    active_ = &record_;
    owns_ = true;
}

ServerConfig::~ServerConfig() { releaseOwned(); }

void ServerConfig::attach(UA_ServerConfig *record) noexcept {
    active_ = record;
    owns_ = false;
    if (pubSub_) pubSub_->rebind(active_);
}

void ServerConfig::detach() noexcept {
    std::memset(&record_, 0, sizeof(record_));
    active_ = &record_;
    owns_ = true;
    if (pubSub_) pubSub_->rebind(active_);
}

// ---- event loop ----

void ServerConfig::setEventLoop(UA_EventLoop *loop) {
    UA_EventLoop *previous = active_->eventLoop;
    if (previous && previous != loop && !active_->externalEventLoop) {
        if (previous->state != UA_EVENTLOOPSTATE_FRESH && previous->state != UA_EVENTLOOPSTATE_STOPPED) {
            previous->stop(previous);
            while (previous->state != UA_EVENTLOOPSTATE_STOPPED) {
                UA_StatusCode status = previous->run(previous, loopStopStepMs);
                if (status != UA_STATUSCODE_GOOD) {
                    if (loop) loop->free(loop);
                    throwStatus(status, "Stopping the previous event loop failed");
                }
            }
        }
        UA_StatusCode status = previous->free(previous);
        if (status != UA_STATUSCODE_GOOD) {
            if (loop) loop->free(loop);
            throwStatus(status, "Freeing the previous event loop failed");
        }
    }
    active_->eventLoop = loop;
    active_->externalEventLoop = false;
}

ServerConfig::ServerConfig(::asio::io_context &ioContext, const AsioEventLoopOptions &options) : ServerConfig() {
    useStandaloneAsioEventLoop(ioContext, options);
}

ServerConfig::ServerConfig(::boost::asio::io_context &ioContext, const AsioEventLoopOptions &options) : ServerConfig() {
    useBoostAsioEventLoop(ioContext, options);
}

namespace {
template <class Create>
void installAsioEventLoop(ServerConfig &config, const AsioEventLoopOptions &options, Create create) {
    detail::checkAsioEventLoopOptions(options);
    UA_EventLoop *loop = create(config.raw()->logging);
    if (!loop) throw std::bad_alloc();
    config.setEventLoop(loop);
    if (!options.tcp) config.raw()->tcpEnabled = false;
}
} // namespace

void ServerConfig::useStandaloneAsioEventLoop(::asio::io_context &ioContext, const AsioEventLoopOptions &options) {
    installAsioEventLoop(*this, options, [&](const UA_Logger *logger) {
        return detail::standalone_asio::createStandaloneAsioEventLoop(ioContext, logger, options);
    });
}

void ServerConfig::useBoostAsioEventLoop(::boost::asio::io_context &ioContext, const AsioEventLoopOptions &options) {
    installAsioEventLoop(*this, options, [&](const UA_Logger *logger) {
        return detail::boost_asio::createBoostAsioEventLoop(ioContext, logger, options);
    });
}

void ServerConfig::useDispatchEventLoop(void *) {
    throw std::logic_error("zenk-cpp was built without ZENK_ENABLE_DISPATCH_EVENT_LOOP");
}
void ServerConfig::useGtkEventLoop(void *) {
    throw std::logic_error("zenk-cpp was built without ZENK_ENABLE_GTK_EVENT_LOOP");
}
void ServerConfig::useLibuvEventLoop(void *) {
    throw std::logic_error("zenk-cpp was built without ZENK_ENABLE_LIBUV_EVENT_LOOP");
}
void ServerConfig::useQtEventLoop(void *) {
    throw std::logic_error("zenk-cpp was built without ZENK_ENABLE_QT_EVENT_LOOP");
}
void ServerConfig::useWxEventLoop(void *) {
    throw std::logic_error("zenk-cpp was built without ZENK_ENABLE_WX_EVENT_LOOP");
}

// ---- logger ----

void ServerConfig::setLogger(UA_Logger logger) {
    UA_EventLoop *loop = active_->eventLoop;
    if ((!owns_ || active_->externalEventLoop) && loop && loop->state != UA_EVENTLOOPSTATE_FRESH &&
        loop->state != UA_EVENTLOOPSTATE_STOPPED) {
        detail::clearUaLogger(logger);
        throw std::logic_error("The logger cannot be replaced while the event loop is running");
    }
    UA_Logger *old = active_->logging;
    UA_Logger *fresh = nullptr;
    try {
        fresh = new UA_Logger{};
        if (old && old != loggerBridge_) retiredLoggers_.push_back(old);
    } catch (...) {
        delete fresh;
        detail::clearUaLogger(logger);
        throw;
    }
    detail::moveUaLogger(*fresh, logger);
    // Components that copied the old pointer keep a pointer that stays valid: retired loggers live on.
    if (loop && loop->logger == old) loop->logger = fresh;
    for (std::size_t i = 0; i < active_->securityPoliciesSize; ++i)
        if (active_->securityPolicies[i].logger == old) active_->securityPolicies[i].logger = fresh;
    for (UA_CertificateGroup *group : {&active_->secureChannelPKI, &active_->sessionPKI})
        if (group->logging == old) group->logging = fresh;
    UA_PubSubConfiguration &pubSub = active_->pubSubConfig;
    for (std::size_t i = 0; i < pubSub.securityPoliciesSize; ++i)
        if (pubSub.securityPolicies[i].logger == old) pubSub.securityPolicies[i].logger = fresh;
    active_->logging = fresh;
    if (loggerBridge_ && loggerBridge_ != fresh) freeBridge(loggerBridge_);
    loggerBridge_ = fresh;
}

// ---- lists ----

span<String> ServerConfig::serverUrls() {
    return span<String>(reinterpret_cast<String *>(active_->serverUrls), active_->serverUrlsSize);
}

span<const String> ServerConfig::serverUrls() const {
    return span<const String>(reinterpret_cast<const String *>(active_->serverUrls), active_->serverUrlsSize);
}

void ServerConfig::setServerUrls(array<String> urls) {
    UA_Array_delete(active_->serverUrls, active_->serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    active_->serverUrlsSize = urls.size();
    active_->serverUrls = urls.release();
}

void ServerConfig::setApplicationDescription(const ApplicationDescription &description) {
    copyInto(description.raw(), &active_->applicationDescription, &UA_TYPES[UA_TYPES_APPLICATIONDESCRIPTION]);
}

void ServerConfig::setBuildInfo(const UA_BuildInfo &info) {
    copyInto(&info, &active_->buildInfo, &UA_TYPES[UA_TYPES_BUILDINFO]);
}

void ServerConfig::setHistoryDatabase(HistoryDatabase database) {
    // The record owns the installed block, the configuration its runtime: each is cleared exactly once.
    if (active_->historyDatabase.clear) active_->historyDatabase.clear(&active_->historyDatabase);
    std::memset(&active_->historyDatabase, 0, sizeof(active_->historyDatabase));
    historyRuntime_.reset();
    active_->historyDatabase = database.takeCallbacks();
    historyRuntime_ = database.takeRuntime();
}

std::size_t ServerConfig::setRoles(span<const Role> roles) {
    UA_Role *fresh = nullptr;
    const std::size_t count = roles.size();
    if (count) {
        fresh = static_cast<UA_Role *>(std::calloc(count, sizeof(UA_Role)));
        if (!fresh) throw std::bad_alloc();
    }
    for (std::size_t i = 0; i < count; ++i) {
        UA_StatusCode status = UA_Role_copy(&roles[i], &fresh[i]);
        if (UA_StatusCode_isBad(status)) {
            for (std::size_t j = 0; j < count; ++j) UA_Role_clear(&fresh[j]);
            std::free(fresh);
            throwStatus(status, "Role copy failed");
        }
    }
    for (std::size_t i = 0; i < active_->rolesSize; ++i) UA_Role_clear(&active_->roles[i]);
    std::free(active_->roles);
    active_->roles = fresh;
    active_->rolesSize = count;
    return count;
}

std::vector<Role> ServerConfig::roles() const {
    std::vector<Role> out;
    out.reserve(active_->rolesSize);
    for (std::size_t i = 0; i < active_->rolesSize; ++i) out.emplace_back(active_->roles[i]);
    return out;
}

static void clearPresets(UA_RolePermissionSet *sets, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < sets[i].rolePermissionsSize; ++j)
            UA_NodeId_clear(&sets[i].rolePermissions[j].roleId);
        std::free(sets[i].rolePermissions);
    }
    std::free(sets);
}

std::size_t ServerConfig::setRolePermissions(span<const RolePermissionPreset> presets) {
    const std::size_t count = presets.size();
    UA_RolePermissionSet *fresh = nullptr;
    if (count) {
        fresh = static_cast<UA_RolePermissionSet *>(std::calloc(count, sizeof(UA_RolePermissionSet)));
        if (!fresh) throw std::bad_alloc();
    }
    try {
        for (std::size_t i = 0; i < count; ++i) {
            const RolePermissionPreset &preset = presets[i];
            if (preset.empty()) continue;
            auto *entries =
                static_cast<UA_RolePermissionType *>(std::calloc(preset.size(), sizeof(UA_RolePermissionType)));
            if (!entries) throw std::bad_alloc();
            fresh[i].rolePermissions = entries;
            fresh[i].rolePermissionsSize = preset.size();
            for (std::size_t j = 0; j < preset.size(); ++j) {
                throwIfBad(UA_NodeId_copy(&preset[j].roleId, &entries[j].roleId), "RolePermission roleId copy failed");
                entries[j].permissions = preset[j].permissions;
            }
        }
    } catch (...) {
        clearPresets(fresh, count);
        throw;
    }
    clearPresets(active_->rolePermissions, active_->rolePermissionsSize);
    active_->rolePermissions = fresh;
    active_->rolePermissionsSize = count;
    return count;
}

std::vector<RolePermissionPreset> ServerConfig::rolePermissions() const {
    std::vector<RolePermissionPreset> out;
    out.reserve(active_->rolePermissionsSize);
    for (std::size_t i = 0; i < active_->rolePermissionsSize; ++i) {
        const UA_RolePermissionSet &set = active_->rolePermissions[i];
        out.emplace_back(span<const RolePermissionType>(
            reinterpret_cast<const RolePermissionType *>(set.rolePermissions), set.rolePermissionsSize));
    }
    return out;
}

// ---- limits ----

SessionLimits ServerConfig::sessionLimits() const noexcept {
    return {active_->maxSecureChannels, active_->maxSecurityTokenLifetime, active_->maxSessions,
            active_->maxSessionTimeout, active_->reverseReconnectInterval};
}

void ServerConfig::setSessionLimits(const SessionLimits &limits) noexcept {
    active_->maxSecureChannels = limits.maxSecureChannels;
    active_->maxSecurityTokenLifetime = limits.maxSecurityTokenLifetime;
    active_->maxSessions = limits.maxSessions;
    active_->maxSessionTimeout = limits.maxSessionTimeout;
    active_->reverseReconnectInterval = limits.reverseReconnectInterval;
}

ServiceLimits ServerConfig::serviceLimits() const noexcept {
    return {active_->maxNodesPerRead,           active_->maxNodesPerWrite,
            active_->maxNodesPerMethodCall,     active_->maxNodesPerBrowse,
            active_->maxNodesPerRegisterNodes,  active_->maxNodesPerTranslateBrowsePathsToNodeIds,
            active_->maxNodesPerNodeManagement, active_->maxMonitoredItemsPerCall,
            active_->maxReferencesPerNode};
}

void ServerConfig::setServiceLimits(const ServiceLimits &limits) noexcept {
    active_->maxNodesPerRead = limits.maxNodesPerRead;
    active_->maxNodesPerWrite = limits.maxNodesPerWrite;
    active_->maxNodesPerMethodCall = limits.maxNodesPerMethodCall;
    active_->maxNodesPerBrowse = limits.maxNodesPerBrowse;
    active_->maxNodesPerRegisterNodes = limits.maxNodesPerRegisterNodes;
    active_->maxNodesPerTranslateBrowsePathsToNodeIds = limits.maxNodesPerTranslateBrowsePathsToNodeIds;
    active_->maxNodesPerNodeManagement = limits.maxNodesPerNodeManagement;
    active_->maxMonitoredItemsPerCall = limits.maxMonitoredItemsPerCall;
    active_->maxReferencesPerNode = limits.maxReferencesPerNode;
}

AsyncOperationLimits ServerConfig::asyncOperationLimits() const noexcept {
    return {active_->asyncOperationTimeout, active_->maxAsyncOperationQueueSize};
}

void ServerConfig::setAsyncOperationLimits(const AsyncOperationLimits &limits) noexcept {
    active_->asyncOperationTimeout = limits.asyncOperationTimeout;
    active_->maxAsyncOperationQueueSize = limits.maxAsyncOperationQueueSize;
}

namespace detail {

void stampSoftwareVersion(UA_ServerConfig &config) {
    static const std::string stackVersion = [] {
        UA_ServerConfig temporary;
        std::memset(&temporary, 0, sizeof(temporary));
        std::string version;
        if (UA_ServerConfig_setMinimalCustomBuffer(&temporary, defaultPort, nullptr, 0, 0) == UA_STATUSCODE_GOOD)
            version.assign(reinterpret_cast<const char *>(temporary.buildInfo.softwareVersion.data),
                           temporary.buildInfo.softwareVersion.length);
        UA_ServerConfig_clear(&temporary);
        return version;
    }();
    if (stackVersion.empty()) return;
    const UA_String &current = config.buildInfo.softwareVersion;
    if (current.length == stackVersion.size() &&
        (current.length == 0 || std::memcmp(current.data, stackVersion.data(), current.length) == 0))
        setString(config.buildInfo.softwareVersion, libraryVersion);
}

} // namespace detail

} // namespace zenk
