// The default access control: anonymous and user name / password logins.
#include "server/server_internal.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Copies of the configured credentials, so the caller's array is no longer needed once
// UA_AccessControl_default has returned.
struct Login {
    std::string user;
    std::string password;
};

struct Context {
    bool allowAnonymous = true;
    std::vector<Login> logins;
};

// The volatile pointer keeps the compiler from dropping writes to memory that is about to be
// freed. The clear has to come last, since the loop takes its bound from size().
void wipe(std::string &s) {
    volatile char *p = s.data();
    for (size_t i = 0; i < s.size(); i++) p[i] = 0;
    s.clear();
}

// Compares without an early exit on the first differing byte.
bool sameSecret(const std::string &a, const UA_ByteString &b) {
    // A length difference is recorded up front and can't be undone, as diff only gains bits. It is
    // needed because missing bytes count as 0 below: a stored "ab" against the received bytes a,
    // b, 0 gives only zero differences, and just this 1 makes the result false. The loop runs over
    // the received length, so its duration does not show the stored one.
    unsigned char diff = a.size() == b.length ? 0 : 1;
    size_t n = b.length;
    for (size_t i = 0; i < n; i++) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ b.data[i]);
    }
    return diff == 0;
}

void clearAccessControl(UA_AccessControl *ac) {
    auto *ctx = static_cast<Context *>(ac->context);
    if (ctx) {
        for (auto &l : ctx->logins) wipe(l.password);
        delete ctx;
    }
    // The final memset also resets the clear pointer, so UA_AccessControl_default does not call it
    // again on an access control already cleared.
    UA_Array_delete(ac->userTokenPolicies, ac->userTokenPoliciesSize, &UA_TYPES[UA_TYPES_USERTOKENPOLICY]);
    std::memset(ac, 0, sizeof(*ac));
}

UA_StatusCode activateSession(UA_Server *, UA_AccessControl *ac, const UA_EndpointDescription *, const UA_ByteString *,
                              const UA_NodeId *, const UA_ExtensionObject *token, void **sessionContext) {
    auto *ctx = static_cast<Context *>(ac->context);
    if (sessionContext) *sessionContext = nullptr;
    // A missing token counts as an anonymous login. A token whose body is still encoded matches
    // none of the cases and ends at the last return.
    bool anonymous =
        token->encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY ||
        ((token->encoding == UA_EXTENSIONOBJECT_DECODED || token->encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
         token->content.decoded.type == &UA_TYPES[UA_TYPES_ANONYMOUSIDENTITYTOKEN]);
    if (anonymous) return ctx->allowAnonymous ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    if ((token->encoding == UA_EXTENSIONOBJECT_DECODED || token->encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
        token->content.decoded.type == &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]) {
        auto *t = static_cast<const UA_UserNameIdentityToken *>(token->content.decoded.data);
        if (t->userName.length == 0) return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
        // A password still marked with an encryption algorithm cannot be compared with the stored
        // text.
        if (t->encryptionAlgorithm.length > 0) return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
        bool ok = false;
        // Every login is compared, and the password even when the user name differs, so the work
        // does not depend on whether or where the user is in the list. If a name is listed twice,
        // either password is accepted.
        for (auto &l : ctx->logins) {
            bool userMatch =
                l.user.size() == t->userName.length && std::memcmp(l.user.data(), t->userName.data, l.user.size()) == 0;
            bool pwMatch = sameSecret(l.password, t->password);
            ok |= userMatch && pwMatch;
        }
        return ok ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADUSERACCESSDENIED;
    }
    // The server has checked the certificate against the session trust list and the token's signature.
    if ((token->encoding == UA_EXTENSIONOBJECT_DECODED || token->encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
        token->content.decoded.type == &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN])
        return UA_STATUSCODE_GOOD;
    return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
}

} // namespace

// Builds the context and the policies completely before touching the config, so an error return
// leaves the previous access control in place.
extern "C" UA_StatusCode UA_AccessControl_default(UA_ServerConfig *config, UA_Boolean allowAnonymous,
                                                  const UA_ByteString *userTokenPolicyUri,
                                                  size_t usernamePasswordLoginSize,
                                                  const UA_UsernamePasswordLogin *usernamePasswordLogin) {
    if (!config) return UA_STATUSCODE_BADINVALIDARGUMENT;
    auto *ctx = new (std::nothrow) Context;
    if (!ctx) return UA_STATUSCODE_BADOUTOFMEMORY;
    ctx->allowAnonymous = allowAnonymous;
    try {
        for (size_t i = 0; i < usernamePasswordLoginSize; i++) {
            const auto &l = usernamePasswordLogin[i];
            ctx->logins.push_back({std::string(reinterpret_cast<const char *>(l.username.data), l.username.length),
                                   std::string(reinterpret_cast<const char *>(l.password.data), l.password.length)});
        }
    } catch (...) {
        delete ctx;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // Looked up at the time of this call: sessionPKI has to be set up before it for the
    // certificate policy to be offered.
    const bool certificates = config->sessionPKI.verifyCertificate != nullptr;
    // One policy covers all the logins: anonymous access with three logins and no certificate
    // check gives 1 + 1 + 0 = 2. The conditions must match those of the blocks below, which fill
    // one slot each.
    size_t n = (allowAnonymous ? 1 : 0) + (usernamePasswordLoginSize > 0 ? 1 : 0) + (certificates ? 1 : 0);
    auto *policies = static_cast<UA_UserTokenPolicy *>(UA_Array_new(n, &UA_TYPES[UA_TYPES_USERTOKENPOLICY]));
    if (!policies) {
        delete ctx;
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    size_t i = 0;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    if (allowAnonymous) {
        policies[i].tokenType = UA_USERTOKENTYPE_ANONYMOUS;
        policies[i].policyId = UA_String_fromChars("anonymous");
        i++;
    }
    if (usernamePasswordLoginSize > 0) {
        policies[i].tokenType = UA_USERTOKENTYPE_USERNAME;
        policies[i].policyId = UA_String_fromChars("username");
        if (res == UA_STATUSCODE_GOOD && userTokenPolicyUri)
            res = UA_String_copy(userTokenPolicyUri, &policies[i].securityPolicyUri);
        i++;
    }
    if (certificates) {
        policies[i].tokenType = UA_USERTOKENTYPE_CERTIFICATE;
        policies[i].policyId = UA_String_fromChars("certificate");
        if (res == UA_STATUSCODE_GOOD && userTokenPolicyUri)
            res = UA_String_copy(userTokenPolicyUri, &policies[i].securityPolicyUri);
    }
    if (res != UA_STATUSCODE_GOOD) {
        // Also frees the policy ids and URIs already stored in the array.
        UA_Array_delete(policies, n, &UA_TYPES[UA_TYPES_USERTOKENPOLICY]);
        delete ctx;
        return res;
    }
    // The old access control is released only now that nothing can fail any more.
    if (config->accessControl.clear) config->accessControl.clear(&config->accessControl);
    std::memset(&config->accessControl, 0, sizeof(config->accessControl));
    UA_AccessControl &ac = config->accessControl;
    ac.context = ctx;
    ac.clear = clearAccessControl;
    ac.userTokenPolicies = policies;
    ac.userTokenPoliciesSize = n;
    ac.activateSession = activateSession;
    return UA_STATUSCODE_GOOD;
}
