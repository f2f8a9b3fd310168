// Server configuration defaults and clean-up.
#include "server/server_internal.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Default times of a new server configuration.
constexpr UA_UInt32 kHelloTimeoutMs = 5000;
constexpr UA_UInt32 kOpenSecureChannelTimeoutMs = 5000;
constexpr UA_UInt32 kChannelWithoutSessionTimeoutMs = 10000;
constexpr UA_UInt32 kMaxSecurityTokenLifetimeMs = 10 * 60 * 1000;
constexpr double kMaxSessionTimeoutMs = 60.0 * 60.0 * 1000.0;
constexpr UA_UInt32 kReverseReconnectIntervalMs = 15000;
constexpr double kAsyncOperationTimeoutMs = 120000.0;
constexpr UA_UInt32 kRegisteredServerCleanupTimeoutS = 60 * 60;
constexpr double kMinPublishingIntervalMs = 10.0, kMaxPublishingIntervalMs = 3600.0 * 1000.0;
constexpr double kMinSamplingIntervalMs = 50.0, kMaxSamplingIntervalMs = 24.0 * 3600.0 * 1000.0;
// Stopping an internal event loop when the configuration is cleared: rounds of this length, at most so many.
constexpr UA_UInt32 kStopRoundMs = 10;
constexpr int kMaxStopRounds = 1000;

void stderrLog(void *, UA_LogLevel level, UA_LogCategory category, const char *msg, va_list args) {
    if (level < UA_LOGLEVEL_WARNING) return;
    static const char *categories[] = {"network",  "channel",  "session",   "server", "client",
                                       "userland", "security", "eventloop", "pubsub", "discovery"};
    const char *cat = static_cast<unsigned>(category) < 10 ? categories[category] : "?";
    char line[1024];
    std::vsnprintf(line, sizeof(line), msg, args);
    std::fprintf(stderr, "[%s] %s: %s\n", level >= UA_LOGLEVEL_ERROR ? "error" : "warn", cat, line);
}

// The default logger: warnings and errors to standard error; owns nothing.
UA_Logger defaultLogger = {stderrLog, nullptr, nullptr};

UA_StatusCode setString(UA_String *s, const char *text) {
    UA_String_clear(s);
    *s = UA_String_fromChars(text);
    return s->data ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
}

} // namespace

extern "C" {

UA_StatusCode UA_Role_copy(const UA_Role *src, UA_Role *dst) {
    std::memset(dst, 0, sizeof(*dst));
    UA_StatusCode res = UA_NodeId_copy(&src->roleId, &dst->roleId);
    if (res == UA_STATUSCODE_GOOD) res = UA_QualifiedName_copy(&src->roleName, &dst->roleName);
    void *p = nullptr;
    if (res == UA_STATUSCODE_GOOD)
        res = UA_Array_copy(src->identityMappingRules, src->identityMappingRulesSize, &p,
                            &UA_TYPES[UA_TYPES_IDENTITYMAPPINGRULETYPE]);
    dst->identityMappingRules = static_cast<UA_IdentityMappingRuleType *>(p);
    dst->identityMappingRulesSize = p ? src->identityMappingRulesSize : 0;
    dst->applicationsExclude = src->applicationsExclude;
    p = nullptr;
    if (res == UA_STATUSCODE_GOOD)
        res = UA_Array_copy(src->applications, src->applicationsSize, &p, &UA_TYPES[UA_TYPES_STRING]);
    dst->applications = static_cast<UA_String *>(p);
    dst->applicationsSize = p ? src->applicationsSize : 0;
    dst->endpointsExclude = src->endpointsExclude;
    p = nullptr;
    if (res == UA_STATUSCODE_GOOD)
        res = UA_Array_copy(src->endpoints, src->endpointsSize, &p, &UA_TYPES[UA_TYPES_ENDPOINTTYPE]);
    dst->endpoints = static_cast<UA_EndpointType *>(p);
    dst->endpointsSize = p ? src->endpointsSize : 0;
    if (res != UA_STATUSCODE_GOOD) {
        UA_Role_clear(dst);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return UA_STATUSCODE_GOOD;
}

void UA_Role_clear(UA_Role *role) {
    UA_NodeId_clear(&role->roleId);
    UA_QualifiedName_clear(&role->roleName);
    UA_Array_delete(role->identityMappingRules, role->identityMappingRulesSize,
                    &UA_TYPES[UA_TYPES_IDENTITYMAPPINGRULETYPE]);
    UA_Array_delete(role->applications, role->applicationsSize, &UA_TYPES[UA_TYPES_STRING]);
    UA_Array_delete(role->endpoints, role->endpointsSize, &UA_TYPES[UA_TYPES_ENDPOINTTYPE]);
    std::memset(role, 0, sizeof(*role));
}

UA_StatusCode UA_ServerConfig_setMinimalCustomBuffer(UA_ServerConfig *config, UA_UInt16 portNumber,
                                                     const UA_ByteString *certificate, UA_UInt32 sendBufferSize,
                                                     UA_UInt32 recvBufferSize) {
    (void)certificate; // the None endpoint needs no certificate
    if (!config) return UA_STATUSCODE_BADINVALIDARGUMENT;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    if (!config->logging) config->logging = &defaultLogger;

    if (res == UA_STATUSCODE_GOOD) res = setString(&config->buildInfo.productUri, "urn:zenk-orvel:stack");
    if (res == UA_STATUSCODE_GOOD) res = setString(&config->buildInfo.manufacturerName, "Zenk Orvel");
    if (res == UA_STATUSCODE_GOOD) res = setString(&config->buildInfo.productName, "Zenk Orvel OPC UA Server");
    if (res == UA_STATUSCODE_GOOD) res = setString(&config->buildInfo.softwareVersion, UA_STACK_SOFTWARE_VERSION);
    if (res == UA_STATUSCODE_GOOD) res = setString(&config->buildInfo.buildNumber, __DATE__);
    config->buildInfo.buildDate = UA_DateTime_now();

    UA_ApplicationDescription &ad = config->applicationDescription;
    if (res == UA_STATUSCODE_GOOD) res = setString(&ad.applicationUri, "urn:zenk-orvel:server");
    if (res == UA_STATUSCODE_GOOD) res = setString(&ad.productUri, "urn:zenk-orvel:stack");
    if (res == UA_STATUSCODE_GOOD) res = setString(&ad.applicationName.locale, "en");
    if (res == UA_STATUSCODE_GOOD) res = setString(&ad.applicationName.text, "Zenk Orvel OPC UA Server");
    ad.applicationType = UA_APPLICATIONTYPE_SERVER;

    config->shutdownDelay = 0.0;
    config->verifyRequestTimestamp = UA_RULEHANDLING_ACCEPT;
    config->allowEmptyVariables = UA_RULEHANDLING_ACCEPT;
    config->clientApplicationUriRule = UA_RULEHANDLING_WARN;
    config->certificateEkuRule = UA_RULEHANDLING_ABORT;

    if (!config->eventLoop) {
        UA_EventLoop *el = UA_EventLoop_new_POSIX(config->logging);
        if (!el) {
            if (res == UA_STATUSCODE_GOOD) res = UA_STATUSCODE_BADOUTOFMEMORY;
        } else {
            UA_ConnectionManager *tcp = UA_ConnectionManager_new_POSIX_TCP(UA_STRING(const_cast<char *>("tcp")));
            UA_InterruptManager *im = UA_InterruptManager_new_POSIX(UA_STRING(const_cast<char *>("interrupts")));
            if (tcp && recvBufferSize > 0) {
                UA_UInt32 size = recvBufferSize;
                UA_KeyValueMap_setScalar(&tcp->eventSource.params,
                                         UA_QUALIFIEDNAME(0, const_cast<char *>("recv-bufsize")), &size,
                                         &UA_TYPES[UA_TYPES_UINT32]);
            }
            if (!tcp || !im) {
                if (tcp) tcp->eventSource.free(&tcp->eventSource);
                if (im) im->eventSource.free(&im->eventSource);
                el->free(el);
                if (res == UA_STATUSCODE_GOOD) res = UA_STATUSCODE_BADOUTOFMEMORY;
            } else {
                el->registerEventSource(el, &tcp->eventSource);
                el->registerEventSource(el, &im->eventSource);
                config->eventLoop = el;
                config->externalEventLoop = false;
            }
        }
    }

    UA_Array_delete(config->serverUrls, config->serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config->serverUrls = nullptr;
    config->serverUrlsSize = 0;
    char url[64];
    std::snprintf(url, sizeof(url), "opc.tcp://:%u", static_cast<unsigned>(portNumber));
    config->serverUrls = static_cast<UA_String *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_STRING]));
    if (config->serverUrls) {
        config->serverUrlsSize = 1;
        if (res == UA_STATUSCODE_GOOD) res = setString(&config->serverUrls[0], url);
    } else {
        if (res == UA_STATUSCODE_GOOD) res = UA_STATUSCODE_BADOUTOFMEMORY;
    }
    config->tcpEnabled = true;
    config->tcpBufSize = sendBufferSize > 0 ? sendBufferSize : 1 << 16;
    config->tcpMaxMsgSize = 1 << 24;
    config->tcpMaxChunks = 0;
    config->tcpReuseAddr = true;

    if (config->securityPoliciesSize == 0) {
        auto *policy = static_cast<UA_SecurityPolicy *>(std::calloc(1, sizeof(UA_SecurityPolicy)));
        if (!policy) {
            if (res == UA_STATUSCODE_GOOD) res = UA_STATUSCODE_BADOUTOFMEMORY;
        } else {
            UA_StatusCode r =
                UA_SecurityPolicy_None(policy, certificate ? *certificate : UA_BYTESTRING_NULL, config->logging);
            if (r == UA_STATUSCODE_GOOD) {
                config->securityPolicies = policy;
                config->securityPoliciesSize = 1;
            } else {
                std::free(policy);
                if (res == UA_STATUSCODE_GOOD) res = r;
            }
        }
    }
    // Access control is installed even after an earlier failure, so the config is always complete.
    const UA_StatusCode accessRes = UA_AccessControl_default(config, true, nullptr, 0, nullptr);
    if (res == UA_STATUSCODE_GOOD) res = accessRes;

    config->maxSecureChannels = 100;
    config->helloTimeout = kHelloTimeoutMs;
    config->openSecureChannelTimeout = kOpenSecureChannelTimeoutMs;
    config->channelWithoutSessionTimeout = kChannelWithoutSessionTimeoutMs;
    config->maxSecurityTokenLifetime = kMaxSecurityTokenLifetimeMs;
    config->maxSessions = 100;
    config->maxSessionTimeout = kMaxSessionTimeoutMs;
    config->reverseReconnectInterval = kReverseReconnectIntervalMs;

    config->maxNodesPerRead = 10000;
    config->maxNodesPerWrite = 10000;
    config->maxNodesPerMethodCall = 1000;
    config->maxNodesPerBrowse = 10000;
    config->maxNodesPerRegisterNodes = 10000;
    config->maxNodesPerTranslateBrowsePathsToNodeIds = 10000;
    config->maxNodesPerNodeManagement = 1000;
    config->maxMonitoredItemsPerCall = 1000;
    config->maxReferencesPerNode = 1000;

    config->asyncOperationTimeout = kAsyncOperationTimeoutMs;
    config->maxAsyncOperationQueueSize = 10000;

    config->modellingRulesOnInstances = true;
    config->copyMethodsOnInstances = false;
    config->registeredServerCleanupTimeout = kRegisteredServerCleanupTimeoutS;

    config->subscriptionsEnabled = true;
    config->maxSubscriptions = 1000;
    config->maxSubscriptionsPerSession = 100;
    config->publishingIntervalLimits = {kMinPublishingIntervalMs, kMaxPublishingIntervalMs};
    config->lifeTimeCountLimits = {3, 15000};
    config->keepAliveCountLimits = {1, 100};
    config->maxNotificationsPerPublish = 1000;
    config->enableRetransmissionQueue = true;
    config->maxRetransmissionQueueSize = 100;
    config->maxEventsPerNode = 0;
    config->maxMonitoredItems = 100000;
    config->maxMonitoredItemsPerSubscription = 10000;
    config->samplingIntervalLimits = {kMinSamplingIntervalMs, kMaxSamplingIntervalMs};
    config->queueSizeLimits = {1, 100};
    config->maxPublishReqPerSession = 10;

    if (res != UA_STATUSCODE_GOOD) {
        UA_ServerConfig_clear(config);
        return UA_StatusCode_isBad(res) ? res : UA_STATUSCODE_BADINTERNALERROR; // the first failure
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_ServerConfig_setDefault(UA_ServerConfig *config) {
    return UA_ServerConfig_setMinimal(config, 4840, nullptr);
}

void UA_ServerConfig_clear(UA_ServerConfig *config) {
    if (!config) return;
    UA_BuildInfo_clear(&config->buildInfo);
    UA_ApplicationDescription_clear(&config->applicationDescription);
    if (config->eventLoop && !config->externalEventLoop) {
        UA_EventLoop *el = config->eventLoop;
        if (el->state != UA_EVENTLOOPSTATE_FRESH && el->state != UA_EVENTLOOPSTATE_STOPPED) {
            el->stop(el);
            for (int i = 0; i < kMaxStopRounds && el->state != UA_EVENTLOOPSTATE_STOPPED; i++)
                el->run(el, kStopRoundMs);
        }
        el->free(el);
    }
    config->eventLoop = nullptr;
    UA_Array_delete(config->serverUrls, config->serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config->serverUrls = nullptr;
    config->serverUrlsSize = 0;
    UA_Array_delete(config->endpoints, config->endpointsSize, &UA_TYPES[UA_TYPES_ENDPOINTDESCRIPTION]);
    config->endpoints = nullptr;
    config->endpointsSize = 0;
    if (config->accessControl.clear) config->accessControl.clear(&config->accessControl);
    std::memset(&config->accessControl, 0, sizeof(config->accessControl));
    for (size_t i = 0; i < config->securityPoliciesSize; i++)
        if (config->securityPolicies[i].clear) config->securityPolicies[i].clear(&config->securityPolicies[i]);
    std::free(config->securityPolicies);
    config->securityPolicies = nullptr;
    config->securityPoliciesSize = 0;
    if (config->secureChannelPKI.clear) config->secureChannelPKI.clear(&config->secureChannelPKI);
    if (config->sessionPKI.clear) config->sessionPKI.clear(&config->sessionPKI);
    for (size_t i = 0; i < config->rolesSize; i++) UA_Role_clear(&config->roles[i]);
    std::free(config->roles);
    config->roles = nullptr;
    config->rolesSize = 0;
    for (size_t i = 0; i < config->rolePermissionsSize; i++)
        UA_Array_delete(config->rolePermissions[i].rolePermissions, config->rolePermissions[i].rolePermissionsSize,
                        &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
    std::free(config->rolePermissions);
    config->rolePermissions = nullptr;
    config->rolePermissionsSize = 0;
    if (config->historyDatabase.clear) config->historyDatabase.clear(&config->historyDatabase);
    UA_PubSubConfiguration_clear(&config->pubSubConfig);
    if (config->logging && config->logging->clear) config->logging->clear(config->logging);
    config->logging = nullptr;
    std::memset(config, 0, sizeof(*config));
}

} // extern "C"
