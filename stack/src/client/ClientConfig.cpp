// Client configuration defaults and release.
#include <ua/client.h>
#include <ua/log_stdout.h>

#include <cstdlib>
#include <cstring>

namespace {

// Defaults for the fields a config leaves at 0.
constexpr UA_UInt32 kDefaultTimeoutMs = 5000;
constexpr UA_UInt32 kDefaultSecureChannelLifetimeMs = 10 * 60 * 1000;
constexpr UA_UInt32 kDefaultSessionTimeoutMs = 20 * 60 * 1000;

// Fills an empty list with the None policy; a list that already has entries is left as it is,
// without None being added. The array comes from malloc because clearPolicies releases it with
// free.
UA_StatusCode addNonePolicy(UA_SecurityPolicy **list, size_t *size, const UA_Logger *logger) {
    if (*size > 0) return UA_STATUSCODE_GOOD;
    auto *p = static_cast<UA_SecurityPolicy *>(std::malloc(sizeof(UA_SecurityPolicy)));
    if (!p) return UA_STATUSCODE_BADOUTOFMEMORY;
    UA_StatusCode res = UA_SecurityPolicy_None(p, UA_BYTESTRING_NULL, logger);
    if (res != UA_STATUSCODE_GOOD) {
        // Only the memory is released: the policy was not set up, so its clear function is not
        // called.
        std::free(p);
        return res;
    }
    *list = p;
    *size = 1;
    return UA_STATUSCODE_GOOD;
}

// Clears each policy before freeing the array that holds them. An empty list with a null pointer
// is fine, and the list is empty afterwards, so a second call does nothing. The array must come
// from malloc or calloc.
void clearPolicies(UA_SecurityPolicy **list, size_t *size) {
    for (size_t i = 0; i < *size; ++i)
        if ((*list)[i].clear) (*list)[i].clear(&(*list)[i]);
    std::free(*list);
    *list = nullptr;
    *size = 0;
}

// Besides resetting the record, this function's address marks a logger made by setDefault:
// UA_ClientConfig_clear compares against it to decide who owns the memory.
void stdoutLoggerClear(UA_Logger *logger) {
    // The stdout logger record is heap-allocated by setDefault; the record itself is freed by
    // UA_ClientConfig_clear.
    logger->log = nullptr;
    logger->context = nullptr;
    logger->clear = nullptr;
}

} // namespace

extern "C" {

// Fills in only what is unset, so it can follow the application's own settings or be called again.
// The logger comes first because the policies and the event loop receive it. After an error, what
// has been set so far stays in the config for UA_ClientConfig_clear to release.
UA_StatusCode UA_ClientConfig_setDefault(UA_ClientConfig *config) {
    if (!config) return UA_STATUSCODE_BADINVALIDARGUMENT;
    if (!config->logging) {
        auto *l = static_cast<UA_Logger *>(std::malloc(sizeof(UA_Logger)));
        if (!l) return UA_STATUSCODE_BADOUTOFMEMORY;
        *l = UA_Log_Stdout_withLevel(UA_LOGLEVEL_INFO);
        l->clear = stdoutLoggerClear;
        config->logging = l;
    }
    // Zero means unset here, so it cannot be used to ask for no timeout: 0 becomes 5000, while 1
    // stays 1.
    if (config->timeout == 0) config->timeout = kDefaultTimeoutMs;
    if (config->secureChannelLifeTime == 0) config->secureChannelLifeTime = kDefaultSecureChannelLifetimeMs;
    if (config->requestedSessionTimeout == 0) config->requestedSessionTimeout = kDefaultSessionTimeoutMs;
    // The receive buffer size stands for the whole structure: while it is 0, other limits set in
    // it are replaced as well.
    if (config->localConnectionConfig.recvBufferSize == 0) config->localConnectionConfig = UA_ConnectionConfig_default;
    if (config->outStandingPublishRequests == 0) config->outStandingPublishRequests = 10;
    // The application URI decides for the whole description. A name set without a URI is released
    // and replaced too.
    if (config->clientDescription.applicationUri.length == 0) {
        UA_ApplicationDescription_clear(&config->clientDescription);
        config->clientDescription.applicationUri = UA_String_fromChars("urn:zenk:stack:client");
        config->clientDescription.productUri = UA_String_fromChars("urn:zenk:stack");
        config->clientDescription.applicationName = UA_LOCALIZEDTEXT_ALLOC("en", "Zenk OPC UA client");
        config->clientDescription.applicationType = UA_APPLICATIONTYPE_CLIENT;
    }
    // Each list gets a None policy of its own, since UA_ClientConfig_clear releases the two lists
    // separately.
    UA_StatusCode res = addNonePolicy(&config->securityPolicies, &config->securityPoliciesSize, config->logging);
    if (res == UA_STATUSCODE_GOOD)
        res = addNonePolicy(&config->authSecurityPolicies, &config->authSecurityPoliciesSize, config->logging);
    if (res != UA_STATUSCODE_GOOD) return res;
    if (!config->eventLoop) {
        UA_EventLoop *el = UA_EventLoop_new_POSIX(config->logging);
        if (!el) return UA_STATUSCODE_BADOUTOFMEMORY;
        UA_ConnectionManager *tcp =
            UA_ConnectionManager_new_POSIX_TCP(UA_STRING(const_cast<char *>("tcp connection manager")));
        UA_ConnectionManager *udp =
            UA_ConnectionManager_new_POSIX_UDP(UA_STRING(const_cast<char *>("udp connection manager")));
        UA_InterruptManager *im = UA_InterruptManager_new_POSIX(UA_STRING(const_cast<char *>("interrupt manager")));
        if (tcp) el->registerEventSource(el, &tcp->eventSource);
        if (udp) el->registerEventSource(el, &udp->eventSource);
        if (im) el->registerEventSource(el, &im->eventSource);
        // Only TCP is indispensable. Without the UDP or the interrupt manager the loop is still
        // used.
        if (!tcp) {
            el->free(el);
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        // Stored only once the loop is complete. The false flag records that the config owns it,
        // so UA_ClientConfig_clear will stop and free it.
        config->eventLoop = el;
        config->externalEventLoop = false;
    }
    return UA_STATUSCODE_GOOD;
}

// The logger is released last because the policies and the event loop were created with it and may
// still log while they shut down.
void UA_ClientConfig_clear(UA_ClientConfig *config) {
    if (!config) return;
    UA_ApplicationDescription_clear(&config->clientDescription);
    UA_String_clear(&config->endpointUrl);
    UA_ExtensionObject_clear(&config->userIdentityToken);
    UA_String_clear(&config->sessionName);
    UA_Array_delete(config->sessionLocaleIds, config->sessionLocaleIdsSize, &UA_TYPES[UA_TYPES_LOCALEID]);
    UA_EndpointDescription_clear(&config->endpoint);
    UA_UserTokenPolicy_clear(&config->userTokenPolicy);
    UA_String_clear(&config->applicationUri);
    UA_String_clear(&config->securityPolicyUri);
    UA_String_clear(&config->authSecurityPolicyUri);
    clearPolicies(&config->securityPolicies, &config->securityPoliciesSize);
    clearPolicies(&config->authSecurityPolicies, &config->authSecurityPoliciesSize);
    if (config->certificateVerification.clear) config->certificateVerification.clear(&config->certificateVerification);
    UA_Array_delete(config->namespaces, config->namespacesSize, &UA_TYPES[UA_TYPES_STRING]);
    UA_EventLoop *el = config->eventLoop;
    // A loop supplied by the application is neither stopped nor freed, as others may be using it.
    if (el && !config->externalEventLoop) {
        if (el->state == UA_EVENTLOOPSTATE_STARTED) el->stop(el);
        // Stopping needs further iterations of the loop to finish. The count bounds the wait: 200
        // rounds of at most 50 ms waiting each, about 10 seconds.
        for (int i = 0; i < 200 && el->state == UA_EVENTLOOPSTATE_STOPPING; ++i) el->run(el, 50);
        el->free(el);
    }
    if (config->logging) {
        // The record is ours when setDefault made it; a logger installed by the application is
        // released through its own clear function only.
        const bool ours = config->logging->clear == stdoutLoggerClear;
        // The owner is determined before this call, because stdoutLoggerClear resets the very
        // field that the comparison reads.
        if (config->logging->clear) config->logging->clear(config->logging);
        if (ours) std::free(config->logging);
    }
    // Leaves no dangling pointers: a second clear finds nothing to release, and setDefault can
    // fill the config again.
    std::memset(config, 0, sizeof *config);
}

UA_StatusCode UA_ClientConfig_setAuthenticationUsername(UA_ClientConfig *config, const char *username,
                                                        const char *password) {
    // The new token is allocated before the old one is cleared, so running out of memory here
    // leaves the previous login in place.
    auto *token = UA_UserNameIdentityToken_new();
    if (!token) return UA_STATUSCODE_BADOUTOFMEMORY;
    // A null name or password becomes an empty string.
    token->userName = UA_String_fromChars(username ? username : "");
    token->password = UA_String_fromChars(password ? password : "");
    UA_ExtensionObject_clear(&config->userIdentityToken);
    // The extension object takes over the token, so it is not deleted here but with the config.
    UA_ExtensionObject_setValue(&config->userIdentityToken, token, &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]);
    return UA_STATUSCODE_GOOD;
}

// Policies and token are prepared in local variables first, and the config is changed only when
// nothing can fail any more. An error therefore leaves the previous authentication untouched.
UA_StatusCode UA_ClientConfig_setAuthenticationCert(UA_ClientConfig *config, UA_ByteString certificateAuth,
                                                    UA_ByteString privateKeyAuth) {
    // The authentication policies become those that can sign with the user certificate and key.
    using Init = UA_StatusCode (*)(UA_SecurityPolicy *, const UA_ByteString, const UA_ByteString, const UA_Logger *);
    static const Init inits[] = {UA_SecurityPolicy_Basic256Sha256, UA_SecurityPolicy_Aes128Sha256RsaOaep,
                                 UA_SecurityPolicy_Aes256Sha256RsaPss, UA_SecurityPolicy_Basic256,
                                 UA_SecurityPolicy_Basic128Rsa15};
    // Five entries in the table plus one slot for the ECC policy tried after the loop, six in all.
    constexpr size_t kMax = sizeof(inits) / sizeof(inits[0]) + 1;
    auto *policies = static_cast<UA_SecurityPolicy *>(std::calloc(kMax, sizeof(UA_SecurityPolicy)));
    if (!policies) return UA_STATUSCODE_BADOUTOFMEMORY;
    size_t count = 0;
    // The count advances only on success, so a failed policy's slot is used by the next one and
    // the list has no gaps. If the second and fourth fail, the first, third and fifth fill slots 0
    // to 2 and the ECC policy is tried in slot 3.
    for (Init init : inits)
        if (init(&policies[count], certificateAuth, privateKeyAuth, config->logging) == UA_STATUSCODE_GOOD) ++count;
    if (UA_SecurityPolicy_EccNistP256(&policies[count], UA_APPLICATIONTYPE_CLIENT, certificateAuth, privateKeyAuth,
                                      config->logging) == UA_STATUSCODE_GOOD)
        ++count;
    // No policy accepted the certificate and key. There is nothing to clear, only the array to
    // free.
    if (count == 0) {
        std::free(policies);
        return UA_STATUSCODE_BADCERTIFICATEINVALID;
    }
    auto *token = UA_X509IdentityToken_new();
    UA_StatusCode res =
        token ? UA_ByteString_copy(&certificateAuth, &token->certificateData) : UA_STATUSCODE_BADOUTOFMEMORY;
    if (res != UA_STATUSCODE_GOOD) {
        if (token) UA_X509IdentityToken_delete(token);
        // These policies are already set up, so each needs its clear function, not just a free of
        // the array.
        clearPolicies(&policies, &count);
        return res;
    }
    clearPolicies(&config->authSecurityPolicies, &config->authSecurityPoliciesSize);
    config->authSecurityPolicies = policies;
    config->authSecurityPoliciesSize = count;
    UA_ExtensionObject_clear(&config->userIdentityToken);
    UA_ExtensionObject_setValue(&config->userIdentityToken, token, &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN]);
    return UA_STATUSCODE_GOOD;
}

} // extern "C"
