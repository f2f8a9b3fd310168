// Sessions: CreateSession, ActivateSession (identity checks, roles), CloseSession, time-outs; the
// endpoint descriptions shared with discovery.
#include "server/server_internal.hpp"
#include "server/subscriptions/services.hpp"

#include "channel/SecureChannel.hpp"
#include "crypto/crypto.hpp"

#include <cstring>
#include <vector>

namespace {
constexpr UA_Double kMinSessionTimeoutMs = 1000; // shorter requests get this
} // namespace

namespace ua::server {

UA_StatusCode endpointDescriptions(UA_Server *server, const UA_String &endpointUrl, const UA_String *profileUris,
                                   size_t profileUrisSize, UA_EndpointDescription **out, size_t *outSize);
Channel *channelOf(PendingResponse *pending);
ua::SecureChannel *secureChannelOf(Channel *ch);
UA_StatusCode signCreateSession(ua::SecureChannel *sc, const UA_ByteString &clientCertificate,
                                const UA_ByteString &clientNonce, UA_SignatureData &out);
// clearToken is an output: when it comes back decoded, the access control is shown it in place of
// the request's token. The caller clears it whether the check succeeds or fails.
UA_StatusCode checkActivateSession(UA_Server *server, ua::SecureChannel *sc, const UA_ByteString &serverNonce,
                                   const UA_ActivateSessionRequest &request, UA_UserTokenType tokenType,
                                   UA_ExtensionObject &clearToken);

namespace {

const char *transportProfileUri = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

// A GUID node id holds its value inline, so copying the struct shares no heap memory.
// createSession relies on this when it uses the ids as map keys.
UA_NodeId randomId(UA_UInt16 ns) { return UA_NODEID_GUID(ns, UA_Guid_random()); }

// Allocates into nonce without freeing what it held, so the caller passes an empty string and owns
// the 32 bytes afterwards. When the random source fails the buffer is released again, so a
// half-made nonce is not left behind.
UA_StatusCode randomNonce(UA_ByteString *nonce) {
    UA_StatusCode res = UA_ByteString_allocBuffer(nonce, 32);
    if (res != UA_STATUSCODE_GOOD) return res;
    if (!ua::crypto::randomBytes(nonce->data, nonce->length)) {
        UA_ByteString_clear(nonce);
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    return UA_STATUSCODE_GOOD;
}

// Compares the type descriptor by address. A token whose body is still encoded matches no type, so
// callers may read content.decoded once this returns true.
bool tokenIs(const UA_ExtensionObject &eo, int typeIndex) {
    return (eo.encoding == UA_EXTENSIONOBJECT_DECODED || eo.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE) &&
           eo.content.decoded.type == &UA_TYPES[typeIndex];
}

// The roles of a session: the well-known Anonymous / AuthenticatedUser roles and every configured
// role whose identity mapping rules name the user (or the user's kind).
void assignRoles(UA_Server *server, Session *session) {
    // The session owns its role ids, so a repeated activation has to free the old ones before the
    // list is rebuilt. Both anonymous and userName must already be set, as the rules below read
    // them.
    for (auto &r : session->roles) UA_NodeId_clear(&r);
    session->roles.clear();
    session->roles.push_back(UA_NODEID_NUMERIC(0, session->anonymous ? UA_NS0ID_WELLKNOWNROLE_ANONYMOUS
                                                                     : UA_NS0ID_WELLKNOWNROLE_AUTHENTICATEDUSER));
    const UA_ServerConfig &c = server->config;
    for (size_t i = 0; i < c.rolesSize; i++) {
        const UA_Role &role = c.roles[i];
        bool match = false;
        // The loop ends at the first rule that matches, so a role with several fitting rules is
        // added once. Criteria other than the three handled here match nobody.
        for (size_t j = 0; j < role.identityMappingRulesSize && !match; j++) {
            const UA_IdentityMappingRuleType &rule = role.identityMappingRules[j];
            switch (rule.criteriaType) {
            case UA_IDENTITYCRITERIATYPE_USERNAME:
                match = !session->anonymous && UA_String_equal(&rule.criteria, &session->userName);
                break;
            case UA_IDENTITYCRITERIATYPE_ANONYMOUS: match = session->anonymous; break;
            case UA_IDENTITYCRITERIATYPE_AUTHENTICATEDUSER: match = !session->anonymous; break;
            default: break;
            }
        }
        if (match) {
            UA_NodeId id;
            if (UA_NodeId_copy(&role.roleId, &id) == UA_STATUSCODE_GOOD) session->roles.push_back(id);
        }
    }
}

// Makes room for a new session when every slot is taken: the oldest session that was never activated
// is closed. False when every session has been activated.
bool makeRoomForSession(UA_Server *server) {
    // Sessions that were created but not yet activated take up slots too. With maxSessions at 100,
    // the 100th session still gets in directly and the 101st needs a slot freed.
    if (server->sessions.size() < server->config.maxSessions) return true;
    Session *oldest = nullptr;
    for (auto &kv : server->sessions) {
        Session *s = kv.second;
        // Activated sessions are in use and stay, so a flood of bare CreateSession calls displaces
        // its own kind first.
        if (s->activated || s->admin) continue;
        if (!oldest || s->createdAt < oldest->createdAt) oldest = s;
    }
    if (!oldest) return false;
    logf(server, UA_LOGLEVEL_INFO, UA_LOGCATEGORY_SESSION,
         "Closing the oldest session that was never activated to make room for a new one");
    // Closed after the loop has ended, because removeSession erases the entry from the map that
    // the loop walks.
    removeSession(server, oldest, false);
    return true;
}

// Builds the session on the side and fills the response along the way; the session enters the
// server's maps after the last step that can fail, so an error path just deletes it. The session
// parameter is unnamed because the service is registered as needing none. Each path returns true,
// since the answer is complete at once.
bool createSession(UA_Server *server, Session *, PendingResponse *pending, const void *req, void *resp) {
    auto *request = static_cast<const UA_CreateSessionRequest *>(req);
    auto *response = static_cast<UA_CreateSessionResponse *>(resp);
    Channel *ch = channelOf(pending);
    ua::SecureChannel *sc = secureChannelOf(ch);
    if (!sc) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADSECURECHANNELIDINVALID;
        return true;
    }
    if (!makeRoomForSession(server)) {
        server->counters.rejectedSessions++;
        response->responseHeader.serviceResult = UA_STATUSCODE_BADTOOMANYSESSIONS;
        return true;
    }
    auto *s = new Session;
    s->sessionId = randomId(1);
    s->authenticationToken = randomId(1);
    s->channel = ch;
    UA_Double timeout = request->requestedSessionTimeout;
    // The negated comparison catches NaN as well as zero and negative values, and all of them get
    // the configured maximum. With a maximum of 3600000, a request of 0 becomes 3600000, one of
    // 200 is raised to 1000 by the next line, and one of 60000 stays. The minimum is applied last,
    // so it wins even over a smaller configured maximum.
    if (!(timeout > 0) || timeout > server->config.maxSessionTimeout) timeout = server->config.maxSessionTimeout;
    if (timeout < kMinSessionTimeoutMs) timeout = kMinSessionTimeoutMs;
    s->timeout = timeout;
    s->createdAt = nowMonotonic(server);
    // UA_DateTime counts steps of 100 ns, so a timeout of 1000 ms adds 10000000. The base is the
    // monotonic clock, the same one housekeeping must pass in, so setting the wall clock does not
    // expire sessions.
    s->validTill = s->createdAt + static_cast<UA_DateTime>(timeout * UA_DATETIME_MSEC);
    // From here each step runs only while res is good, so the first failure skips the rest and is
    // handled in one place below.
    UA_StatusCode res = UA_String_copy(&request->sessionName, &s->sessionName);
    if (res == UA_STATUSCODE_GOOD)
        res = UA_ApplicationDescription_copy(&request->clientDescription, &s->clientDescription);
    if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&s->sessionId, &response->sessionId);
    if (res == UA_STATUSCODE_GOOD) res = UA_NodeId_copy(&s->authenticationToken, &response->authenticationToken);
    if (res == UA_STATUSCODE_GOOD) res = randomNonce(&response->serverNonce);
    // Over an unsecured channel the certificate that protects user tokens.
    const UA_SecurityPolicy *certificateOf = sc->policy();
    // A policy without a certificate would leave the client no key to protect a password with, so
    // the token policy's certificate is sent instead. endpointDescriptions makes the same
    // substitution, which keeps the two answers consistent.
    if (certificateOf->localCertificate.length == 0)
        if (const UA_SecurityPolicy *tp = tokenPolicyOfNoneEndpoint(server->config)) certificateOf = tp;
    if (res == UA_STATUSCODE_GOOD)
        res = UA_ByteString_copy(&certificateOf->localCertificate, &response->serverCertificate);
    if (res == UA_STATUSCODE_GOOD)
        res = endpointDescriptions(server, request->endpointUrl, nullptr, 0, &response->serverEndpoints,
                                   &response->serverEndpointsSize);
    // The session keeps its own copy, because the response is a separate object with its own
    // memory. ActivateSession later hands this copy to checkActivateSession.
    if (res == UA_STATUSCODE_GOOD) res = UA_ByteString_copy(&response->serverNonce, &s->serverNonce);
    // Clearing the response frees whatever the steps above had copied into it. The service result
    // has to be set after that, as the clear resets the header too.
    if (res != UA_STATUSCODE_GOOD) {
        delete s;
        UA_CreateSessionResponse_clear(response);
        response->responseHeader.serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
        return true;
    }
    // Over a signing channel we sign the client's certificate and nonce.
    res = signCreateSession(sc, request->clientCertificate, request->clientNonce, response->serverSignature);
    // Unlike the block above, this one passes on the code that signing returned, so the client can
    // tell a certificate or nonce problem from a lack of memory.
    if (res != UA_STATUSCODE_GOOD) {
        delete s;
        UA_CreateSessionResponse_clear(response);
        response->responseHeader.serviceResult = res;
        return true;
    }
    response->revisedSessionTimeout = timeout;
    // Zero means that the parameter is not used, so the client is told of no size limit.
    response->maxRequestMessageSize = 0;
    // Both maps hold the same pointer and neither owns it by type; from here on the session must
    // be ended through removeSession, which takes it out of both before deleting it.
    server->sessions[s->sessionId] = s;
    server->sessionsByToken[s->authenticationToken] = s;
    server->counters.cumulatedSessions++;
    UA_KeyValueMap payload = UA_KEYVALUEMAP_NULL;
    UA_KeyValueMap_setScalar(&payload, UA_QUALIFIEDNAME(0, const_cast<char *>("session-id")), &s->sessionId,
                             &UA_TYPES[UA_TYPES_NODEID]);
    notify(server, UA_APPLICATIONNOTIFICATIONTYPE_SESSION_CREATED, payload);
    UA_KeyValueMap_clear(&payload);
    return true;
}

// Runs all checks before it changes the session, so a refused activation leaves an earlier one
// with its user, roles and nonce. The order is: offered policy, clear-text password rule,
// signatures and secrets, then the access control's decision.
bool activateSessionChecked(UA_Server *server, Session *session, PendingResponse *pending, const void *req,
                            void *resp) {
    auto *request = static_cast<const UA_ActivateSessionRequest *>(req);
    auto *response = static_cast<UA_ActivateSessionResponse *>(resp);
    Channel *ch = channelOf(pending);
    ua::SecureChannel *sc = secureChannelOf(ch);
    if (!sc || session->admin) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADSESSIONIDINVALID;
        return true;
    }
    const UA_ExtensionObject &token = request->userIdentityToken;
    // A request with no token at all is treated like an explicit anonymous token, and must still
    // find an anonymous policy among the offered ones.
    bool anonymous =
        token.encoding == UA_EXTENSIONOBJECT_ENCODED_NOBODY || tokenIs(token, UA_TYPES_ANONYMOUSIDENTITYTOKEN);
    // A token of any other type, or one left encoded, gets the value -1, which is no token type of
    // the standard, so the policy search below finds nothing for it.
    UA_UserTokenType tokenType = anonymous                                        ? UA_USERTOKENTYPE_ANONYMOUS
                                 : tokenIs(token, UA_TYPES_USERNAMEIDENTITYTOKEN) ? UA_USERTOKENTYPE_USERNAME
                                 : tokenIs(token, UA_TYPES_X509IDENTITYTOKEN)     ? UA_USERTOKENTYPE_CERTIFICATE
                                 : tokenIs(token, UA_TYPES_ISSUEDIDENTITYTOKEN)   ? UA_USERTOKENTYPE_ISSUEDTOKEN
                                                                                  : static_cast<UA_UserTokenType>(-1);
    UA_AccessControl &ac = server->config.accessControl;
    // The token must name one of the offered policies of its kind.
    const UA_String *policyId = nullptr;
    if (token.encoding == UA_EXTENSIONOBJECT_DECODED || token.encoding == UA_EXTENSIONOBJECT_DECODED_NODELETE)
        policyId = static_cast<const UA_String *>(token.content.decoded.data); // policyId is every token's first field
    bool offered = false;
    // The token type has to match in every case. A missing or empty policy id is then accepted
    // with the first policy of that type, while a given id must equal the policy's own.
    for (size_t i = 0; i < ac.userTokenPoliciesSize; i++)
        if (ac.userTokenPolicies[i].tokenType == tokenType &&
            (!policyId || policyId->length == 0 || UA_String_equal(policyId, &ac.userTokenPolicies[i].policyId)))
            offered = true;
    if (!offered) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADIDENTITYTOKENINVALID;
        return true;
    }
    if (tokenType == UA_USERTOKENTYPE_USERNAME) {
        // Reading the decoded data is valid here because tokenType is USERNAME only after tokenIs
        // has confirmed both the decoding and the type.
        auto *t = static_cast<const UA_UserNameIdentityToken *>(token.content.decoded.data);
        // A clear-text password over an unprotected channel only when the configuration allows it.
        bool protectedChannel = sc->securityMode() == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        // An empty encryptionAlgorithm means that the password came unencrypted within the token.
        // A channel that signs without encrypting does not hide it, so such a channel counts as
        // unprotected here.
        if (t->encryptionAlgorithm.length == 0 && !protectedChannel && !server->config.allowNonePolicyPassword) {
            response->responseHeader.serviceResult = UA_STATUSCODE_BADIDENTITYTOKENREJECTED;
            return true;
        }
    }
    // Signatures and protected secrets; the access control sees user-name tokens with the plain password.
    UA_ExtensionObject clearToken;
    UA_StatusCode checked = checkActivateSession(server, sc, session->serverNonce, *request, tokenType, clearToken);
    if (checked != UA_STATUSCODE_GOOD) {
        UA_ExtensionObject_clear(&clearToken);
        response->responseHeader.serviceResult = checked;
        return true;
    }
    // When the check has produced a decoded token, the access control sees that one; otherwise it
    // sees the token as the client sent it.
    const UA_ExtensionObject *seen = clearToken.encoding == UA_EXTENSIONOBJECT_DECODED ? &clearToken : &token;
    // The callback works on a local copy of the context pointer, which is stored in the session
    // only after it has accepted. On a repeated activation it receives the context of the previous
    // one.
    void *ctx = session->context;
    UA_EndpointDescription ep;
    UA_EndpointDescription_init(&ep);
    // The description borrows the policy's URI instead of copying it, so it must not be cleared.
    ep.securityMode = sc->securityMode();
    ep.securityPolicyUri = sc->policy()->policyUri;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    if (ac.activateSession)
        res = ac.activateSession(server, &ac, &ep, &sc->remoteCertificate(), &session->sessionId, seen, &ctx);
    // This has to wait until the callback has returned, because seen may point to clearToken.
    UA_ExtensionObject_clear(&clearToken);
    if (res != UA_STATUSCODE_GOOD) {
        response->responseHeader.serviceResult = res;
        return true;
    }
    session->context = ctx;
    session->anonymous = anonymous;
    // Freed first so that a user name from an earlier activation does not survive a change to an
    // anonymous or certificate identity, and so that the copy below does not leak it.
    UA_String_clear(&session->userName);
    if (tokenType == UA_USERTOKENTYPE_USERNAME)
        UA_String_copy(&static_cast<const UA_UserNameIdentityToken *>(token.content.decoded.data)->userName,
                       &session->userName);
    // closeSession accepts a request only on the channel stored here.
    session->channel = ch;
    session->securityMode = sc->securityMode();
    session->activated = true;
    assignRoles(server, session);
    // A new nonce goes out with each successful activation. The next activation is checked against
    // it, so a signature made over the old nonce does not fit again.
    UA_ByteString_clear(&session->serverNonce);
    if (randomNonce(&response->serverNonce) == UA_STATUSCODE_GOOD)
        UA_ByteString_copy(&response->serverNonce, &session->serverNonce);
    UA_KeyValueMap payload = UA_KEYVALUEMAP_NULL;
    UA_KeyValueMap_setScalar(&payload, UA_QUALIFIEDNAME(0, const_cast<char *>("session-id")), &session->sessionId,
                             &UA_TYPES[UA_TYPES_NODEID]);
    notify(server, UA_APPLICATIONNOTIFICATIONTYPE_SESSION_ACTIVATED, payload);
    UA_KeyValueMap_clear(&payload);
    return true;
}

// Refusals for the identity, the signatures or the certificates: the security-rejected ones.
bool securityRefusal(UA_StatusCode code) {
    // Codes outside this list still count as rejections, but not as security-related ones. For
    // example, BADSESSIONIDINVALID raises one counter in activateSession, while
    // BADUSERACCESSDENIED raises both.
    switch (code) {
    case UA_STATUSCODE_BADIDENTITYTOKENINVALID:
    case UA_STATUSCODE_BADIDENTITYTOKENREJECTED:
    case UA_STATUSCODE_BADUSERACCESSDENIED:
    case UA_STATUSCODE_BADSECURITYCHECKSFAILED:
    case UA_STATUSCODE_BADAPPLICATIONSIGNATUREINVALID:
    case UA_STATUSCODE_BADUSERSIGNATUREINVALID:
    case UA_STATUSCODE_BADNONCEINVALID:
    case UA_STATUSCODE_BADCERTIFICATEINVALID:
    case UA_STATUSCODE_BADCERTIFICATEUNTRUSTED: return true;
    default: return false;
    }
}

// Wraps the checked version so that its many early returns are counted in one place. The outcome
// is read back from the response header, as the bool says only that the answer is complete.
bool activateSession(UA_Server *server, Session *session, PendingResponse *pending, const void *req, void *resp) {
    bool done = activateSessionChecked(server, session, pending, req, resp);
    UA_StatusCode res = static_cast<UA_ActivateSessionResponse *>(resp)->responseHeader.serviceResult;
    if (done && res != UA_STATUSCODE_GOOD) {
        server->counters.rejectedSessions++;
        if (securityRefusal(res)) server->counters.securityRejectedSessions++;
    }
    return done;
}

bool closeSession(UA_Server *server, Session *session, PendingResponse *pending, const void *, void *resp) {
    auto *response = static_cast<UA_CloseSessionResponse *>(resp);
    // Only the channel that the session is bound to may close it, and the server's own session
    // cannot be closed by a request.
    if (session->admin || session->channel != channelOf(pending)) {
        response->responseHeader.serviceResult = UA_STATUSCODE_BADSESSIONIDINVALID;
        return true;
    }
    // The session is deleted here and must not be used afterwards.
    removeSession(server, session, true);
    return true;
}

} // namespace

// On success the caller owns the array in out and frees it with its size; on failure out is null
// and the size 0. An empty list of profile URIs means no filter. Otherwise one of them must equal
// the single transport offered here.
UA_StatusCode endpointDescriptions(UA_Server *server, const UA_String &endpointUrl, const UA_String *profileUris,
                                   size_t profileUrisSize, UA_EndpointDescription **out, size_t *outSize) {
    const UA_ServerConfig &c = server->config;
    UA_String tp = UA_STRING(const_cast<char *>(transportProfileUri));
    bool profileOk = profileUrisSize == 0;
    for (size_t i = 0; i < profileUrisSize; i++) profileOk |= UA_String_equal(&profileUris[i], &tp);
    *out = nullptr;
    *outSize = 0;
    // The sentinel marks an array that is empty but present, which differs from a null array. No
    // memory stands behind it.
    if (!profileOk) {
        *out = static_cast<UA_EndpointDescription *>(UA_EMPTY_ARRAY_SENTINEL);
        return UA_STATUSCODE_GOOD;
    }
    // The vector holds plain structs, whose destructors free nothing. Their contents must
    // therefore either be cleared one by one or move into the result array.
    std::vector<UA_EndpointDescription> list;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    // Appends one endpoint for a policy and mode. The entry is pushed even when a copy has failed:
    // it was initialised first, so the cleanup at the end can free whatever part of it was filled.
    auto add = [&](const UA_SecurityPolicy &p, UA_MessageSecurityMode mode) {
        UA_EndpointDescription ep;
        UA_EndpointDescription_init(&ep);
        // The URL the client used comes first, then the first configured server URL, and with
        // neither the field stays empty.
        if (res == UA_STATUSCODE_GOOD)
            res =
                UA_String_copy(endpointUrl.length ? &endpointUrl : (c.serverUrlsSize ? &c.serverUrls[0] : &endpointUrl),
                               &ep.endpointUrl);
        if (res == UA_STATUSCODE_GOOD) res = UA_ApplicationDescription_copy(&c.applicationDescription, &ep.server);
        if (res == UA_STATUSCODE_GOOD) res = UA_ByteString_copy(&p.localCertificate, &ep.serverCertificate);
        ep.securityMode = mode;
        if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&p.policyUri, &ep.securityPolicyUri);
        // Without security, secrets and signatures of user tokens use the server's certificate; a
        // clear-text password only where the configuration allows it.
        const UA_SecurityPolicy *tokenPolicy =
            mode == UA_MESSAGESECURITYMODE_NONE ? tokenPolicyOfNoneEndpoint(c) : nullptr;
        std::vector<UA_UserTokenPolicy> offered;
        for (size_t i = 0; i < c.accessControl.userTokenPoliciesSize; i++) {
            // This tp hides the transport profile string of the same name until the loop body
            // ends. Changing its securityPolicyUri merely redirects a borrowed pointer and leaves
            // the configuration alone.
            UA_UserTokenPolicy tp = c.accessControl.userTokenPolicies[i]; // shallow; copied below
            bool secret = tp.tokenType == UA_USERTOKENTYPE_USERNAME || tp.tokenType == UA_USERTOKENTYPE_CERTIFICATE;
            // Concerns user-name and certificate tokens that name no policy of their own on an
            // endpoint without security. If a token policy exists, they take its URI. Without one,
            // a certificate token is dropped, and a user-name token is kept with an empty URI only
            // if allowNonePolicyPassword is set. Anonymous and issued tokens pass through
            // unchanged.
            if (mode == UA_MESSAGESECURITYMODE_NONE && secret && tp.securityPolicyUri.length == 0) {
                if (tokenPolicy)
                    tp.securityPolicyUri = tokenPolicy->policyUri;
                else if (tp.tokenType != UA_USERTOKENTYPE_USERNAME || !c.allowNonePolicyPassword)
                    continue;
            }
            offered.push_back(tp);
        }
        void *tokens = nullptr;
        // This deep copy gives the endpoint its own strings, so the borrowed entries in offered
        // can simply go out of scope.
        if (res == UA_STATUSCODE_GOOD)
            res = UA_Array_copy(offered.data(), offered.size(), &tokens, &UA_TYPES[UA_TYPES_USERTOKENPOLICY]);
        ep.userIdentityTokens = static_cast<UA_UserTokenPolicy *>(tokens);
        ep.userIdentityTokensSize = tokens ? offered.size() : 0;
        // The tokens offered above refer to the token policy, so the client needs that policy's
        // certificate to protect them. A certificate already present is kept.
        if (res == UA_STATUSCODE_GOOD && tokenPolicy && ep.serverCertificate.length == 0)
            res = UA_ByteString_copy(&tokenPolicy->localCertificate, &ep.serverCertificate);
        if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&tp, &ep.transportProfileUri);
        ep.securityLevel = p.securityLevel;
        list.push_back(ep);
    };
    // Configured endpoints replace the generated ones entirely. Apart from the URL they are given
    // out as configured, without the token policy adjustments made in add.
    if (c.endpointsSize > 0) {
        for (size_t i = 0; i < c.endpointsSize; i++) {
            UA_EndpointDescription ep;
            UA_EndpointDescription_init(&ep);
            if (res == UA_STATUSCODE_GOOD) res = UA_EndpointDescription_copy(&c.endpoints[i], &ep);
            if (endpointUrl.length) {
                // The URL copied from the configuration has to be freed before the client's takes
                // its place.
                UA_String_clear(&ep.endpointUrl);
                if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&endpointUrl, &ep.endpointUrl);
            }
            list.push_back(ep);
        }
    } else {
        for (size_t i = 0; i < c.securityPoliciesSize; i++) {
            const UA_SecurityPolicy &p = c.securityPolicies[i];
            // A policy counts as unsecured if it has no certificate or its URI ends in None, so
            // one that carries a certificate just for user tokens is still recognised. The length
            // test keeps the pointer arithmetic inside the string.
            bool none =
                p.localCertificate.length == 0 ||
                (p.policyUri.length >= 4 && std::memcmp(p.policyUri.data + p.policyUri.length - 4, "None", 4) == 0);
            if (none)
                add(p, UA_MESSAGESECURITYMODE_NONE);
            else {
                // Each secured policy yields two endpoints. One None policy and two secured ones,
                // for example, give 1 + 2 * 2 = 5.
                add(p, UA_MESSAGESECURITYMODE_SIGN);
                add(p, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);
            }
        }
    }
    if (res != UA_STATUSCODE_GOOD) {
        for (auto &ep : list) UA_EndpointDescription_clear(&ep);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    void *arr = UA_Array_new(list.size(), &UA_TYPES[UA_TYPES_ENDPOINTDESCRIPTION]);
    if (!arr) {
        for (auto &ep : list) UA_EndpointDescription_clear(&ep);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // Moves ownership of all nested strings to the array, so the list entries must not be cleared
    // after this. The test avoids calling memcpy with the null pointer that an empty vector may
    // return.
    if (!list.empty()) std::memcpy(arr, list.data(), list.size() * sizeof(UA_EndpointDescription));
    *out = static_cast<UA_EndpointDescription *>(arr);
    *outSize = list.size();
    return UA_STATUSCODE_GOOD;
}

// Ends a session for every cause in this code: a close request, a time-out or the need for a slot.
// The subscriptions, the notification and the access control all get their turn while the session
// and its id are still valid, and the deletion comes last.
void removeSession(UA_Server *server, Session *session, bool closedByClient) {
    (void)closedByClient;
    ua::subscriptions::sessionClosed(server, session);
    UA_KeyValueMap payload = UA_KEYVALUEMAP_NULL;
    UA_KeyValueMap_setScalar(&payload, UA_QUALIFIEDNAME(0, const_cast<char *>("session-id")), &session->sessionId,
                             &UA_TYPES[UA_TYPES_NODEID]);
    notify(server, UA_APPLICATIONNOTIFICATIONTYPE_SESSION_CLOSED, payload);
    UA_KeyValueMap_clear(&payload);
    UA_AccessControl &ac = server->config.accessControl;
    // Gives the access control the context it set at activation, so that it can release it. A
    // session that was not activated arrives here with a null context.
    if (ac.closeSession) ac.closeSession(server, &ac, &session->sessionId, session->context);
    // Both entries must go before the delete, since the lookups need the session's own ids and a
    // remaining entry would point to freed memory.
    server->sessionsByToken.erase(session->authenticationToken);
    server->sessions.erase(session->sessionId);
    delete session;
}

void sessionHousekeeping(UA_Server *server, UA_DateTime now) {
    // Expired sessions are collected first because removeSession erases from the map being walked.
    // The comparison is strict, so a session whose validTill equals now lasts until a later run.
    std::vector<Session *> expired;
    for (auto &kv : server->sessions)
        if (kv.second->validTill < now) expired.push_back(kv.second);
    server->counters.sessionTimeouts += static_cast<UA_UInt32>(expired.size());
    for (Session *s : expired) removeSession(server, s, false);
}

void registerSessionServices(UA_Server *server) {
    // All three services use the asynchronous form, although they answer at once, because they
    // need the pending record to find the channel. CreateSession alone is registered with
    // requiresSession false, as the client has no session yet.
    ServiceEntry e;
    e = {&UA_TYPES[UA_TYPES_CREATESESSIONREQUEST], &UA_TYPES[UA_TYPES_CREATESESSIONRESPONSE], nullptr, createSession,
         false};
    registerService(server, e);
    e = {&UA_TYPES[UA_TYPES_ACTIVATESESSIONREQUEST], &UA_TYPES[UA_TYPES_ACTIVATESESSIONRESPONSE], nullptr,
         activateSession, true};
    registerService(server, e);
    e = {&UA_TYPES[UA_TYPES_CLOSESESSIONREQUEST], &UA_TYPES[UA_TYPES_CLOSESESSIONRESPONSE], nullptr, closeSession,
         true};
    registerService(server, e);
}

} // namespace ua::server
