// The client's session: endpoint and token selection, CreateSession and ActivateSession with the user identity.
#include "client/ClientImpl.hpp"

#include <ua/certificategroup.h>
#include <ua/encoding_binary.h>
#include <ua/log_stdout.h>

#include <csignal>
#include <cstddef>
#include <ua/nodeids.h>
#include <cstdarg>
#include <cstring>

using namespace ua::client;

namespace {

// selectEndpoint compares the transport profile of the offered endpoints with this text. UA_STRING
// wraps it there without copying, so the resulting UA_String points at a literal and must not be
// cleared.
const char *kBinaryTransport = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

} // namespace

namespace ua::client {

// Tells the kind of user identity from the data type of the decoded token. A token that is still
// encoded, is empty or has a type not tested here counts as anonymous, so callers that go on to
// read content.decoded must first have ruled out the anonymous result, as makeIdentityToken does.
static UA_UserTokenType identityTokenType(const UA_ExtensionObject &token) {
    if (token.encoding >= UA_EXTENSIONOBJECT_DECODED) {
        const UA_DataType *t = token.content.decoded.type;
        if (t == &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]) return UA_USERTOKENTYPE_USERNAME;
        if (t == &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN]) return UA_USERTOKENTYPE_CERTIFICATE;
        if (t == &UA_TYPES[UA_TYPES_ISSUEDIDENTITYTOKEN]) return UA_USERTOKENTYPE_ISSUEDTOKEN;
    }
    return UA_USERTOKENTYPE_ANONYMOUS;
}

// Takes the first endpoint, in the order the server lists them, that passes the configured
// filters, has a security policy this client can run and offers a token policy for the configured
// identity. The choice is stored in the client, and then the session starts on the present channel
// or the channel is closed to switch. Endpoints are not ranked, so a stronger one later in the
// list is not preferred.
void selectEndpoint(UA_Client *c, UA_GetEndpointsResponse *resp) {
    if (!UA_StatusCode_isGood(resp->responseHeader.serviceResult)) {
        connectFailed(c, resp->responseHeader.serviceResult);
        return;
    }
    UA_ClientConfig &cfg = c->config;
    const UA_UserTokenType wanted = identityTokenType(cfg.userIdentityToken);
    const UA_String binary = UA_STRING(const_cast<char *>(kBinaryTransport));
    // Remembers that some endpoint passed the mode and policy filters, so that the final failure
    // can tell an identity nobody accepts from a security policy nobody offers.
    bool policyMatched = false;
    for (size_t i = 0; i < resp->endpointsSize; ++i) {
        UA_EndpointDescription &ep = resp->endpoints[i];
        // An endpoint that leaves its transport profile empty is let through; one that names
        // another transport is not.
        if (ep.transportProfileUri.length > 0 && !UA_String_equal(&ep.transportProfileUri, &binary)) continue;
        // The mode INVALID and an empty policy URI in the configuration mean that the caller has
        // no preference, so these two filters then let everything pass.
        if (cfg.securityMode != UA_MESSAGESECURITYMODE_INVALID && ep.securityMode != cfg.securityMode) continue;
        if (cfg.securityPolicyUri.length > 0 && !UA_String_equal(&ep.securityPolicyUri, &cfg.securityPolicyUri))
            continue;
        // With no security policies configured at all, an endpoint of policy None is still
        // acceptable. As soon as one policy is configured, None must be among them too.
        const bool available = findPolicy(cfg.securityPolicies, cfg.securityPoliciesSize, ep.securityPolicyUri) ||
                               (cfg.securityPoliciesSize == 0 && isNoneUri(ep.securityPolicyUri));
        if (!available) continue;
        policyMatched = true;
        // A token policy whose encryption we can do comes first.
        UA_UserTokenPolicy *chosen = nullptr;
        for (size_t j = 0; j < ep.userIdentityTokensSize; ++j) {
            UA_UserTokenPolicy &tp = ep.userIdentityTokens[j];
            if (tp.tokenType != wanted) continue;
            if (cfg.userTokenPolicy.policyId.length > 0 &&
                !UA_String_equal(&tp.policyId, &cfg.userTokenPolicy.policyId))
                continue;
            // A token policy is usable when its secret needs no encryption of its own or when one
            // of the two configured policy lists can do it. The authentication policies and the
            // channel policies both count, matching the lookup in makeIdentityToken.
            const bool usable =
                tp.tokenType == UA_USERTOKENTYPE_ANONYMOUS || isNoneUri(tp.securityPolicyUri) ||
                findPolicy(cfg.authSecurityPolicies, cfg.authSecurityPoliciesSize, tp.securityPolicyUri) ||
                findPolicy(cfg.securityPolicies, cfg.securityPoliciesSize, tp.securityPolicyUri);
            // The first match is kept as a fallback and replaced by the first usable one. With two
            // user name policies, the first needing an unknown algorithm and the second a
            // configured one, the second is chosen; if neither is usable, the first stays and the
            // token step decides.
            if (!chosen || usable) chosen = &tp;
            if (usable) break;
        }
        if (chosen) {
            UA_UserTokenPolicy &tp = *chosen;
            // The old selection is released before the copy overwrites it. Deep copies are needed
            // because the response owns the endpoint and this selection is read again when the
            // session is activated.
            UA_EndpointDescription_clear(&c->selectedEndpoint);
            UA_EndpointDescription_copy(&ep, &c->selectedEndpoint);
            UA_UserTokenPolicy_clear(&c->selectedTokenPolicy);
            UA_UserTokenPolicy_copy(&tp, &c->selectedTokenPolicy);
            c->endpointSelected = true;
            const UA_SecurityPolicy *current = c->channel ? c->channel->policy() : nullptr;
            // The channel can stay only if both its policy and its mode equal those of the chosen
            // endpoint: Sign and SignAndEncrypt share a policy URI but protect messages
            // differently. A session token from before is then reactivated, otherwise a new
            // session is created.
            if (current && UA_String_equal(&current->policyUri, &ep.securityPolicyUri) &&
                c->channel->securityMode() == ep.securityMode) {
                if (hasSessionToken(c))
                    activateSession(c);
                else
                    createSession(c);
            } else if (c->channel) {
                // The flag is set before close, so that code reacting to the closing channel can
                // already see that an endpoint switch is the cause.
                c->switchingEndpoint = true;
                c->channel->close(UA_STATUSCODE_GOOD);
            }
            return;
        }
    }
    connectFailed(c, policyMatched ? UA_STATUSCODE_BADIDENTITYTOKENINVALID : UA_STATUSCODE_BADSECURITYPOLICYREJECTED);
}

// Fills a fresh buffer of n bytes from random GUIDs, 16 bytes at a time. The last piece is cut to
// what remains: for n = 20 the loop copies 16 bytes and then 4. On success the caller owns the
// buffer.
static UA_StatusCode randomBytes(UA_ByteString &out, size_t n) {
    UA_StatusCode res = UA_ByteString_allocBuffer(&out, n);
    if (res != UA_STATUSCODE_GOOD) return res;
    for (size_t i = 0; i < n; i += 16) {
        UA_Guid g = UA_Guid_random();
        std::memcpy(out.data + i, &g, n - i < 16 ? n - i : 16);
    }
    return UA_STATUSCODE_GOOD;
}

// A missing channel or policy counts as None, so where this returns false both pointers may be
// followed without another test.
static bool channelIsNone(UA_Client *c) {
    return !c->channel || !c->channel->policy() || isNoneUri(c->channel->policy()->policyUri);
}

// Sends CreateSession and handles its answer in the lambda: the server has to prove itself first,
// then the session's ids, nonce and certificate are stored, and activateSession follows at once. A
// failure closes the session state and is reported through connectFailed.
void createSession(UA_Client *c) {
    UA_ClientConfig &cfg = c->config;
    UA_CreateSessionRequest req;
    UA_CreateSessionRequest_init(&req);
    // The request borrows the configuration's strings, the endpoint URL and the nonce by shallow
    // copy. That is why there is no clear call for it at the end: clearing it would free memory
    // that the client still owns.
    req.clientDescription = cfg.clientDescription;
    req.endpointUrl = UA_STRING(const_cast<char *>(c->endpointUrl.c_str()));
    UA_String defaultName = UA_STRING_STATIC("Session");
    req.sessionName = cfg.sessionName.length > 0 ? cfg.sessionName : defaultName;
    // The nonce is kept in the client and not just in the request, because the server's signature
    // over it is checked when the answer arrives.
    UA_ByteString_clear(&c->clientNonce);
    randomBytes(c->clientNonce, 32);
    req.clientNonce = c->clientNonce;
    if (!channelIsNone(c)) req.clientCertificate = c->channel->policy()->localCertificate;
    req.requestedSessionTimeout = cfg.requestedSessionTimeout;
    req.maxResponseMessageSize = 0;
    c->sessionState = UA_SESSIONSTATE_CREATE_REQUESTED;
    UA_StatusCode res = sendRequest(
        c, &req, &UA_TYPES[UA_TYPES_CREATESESSIONREQUEST], &UA_TYPES[UA_TYPES_CREATESESSIONRESPONSE],
        [c](void *r) {
            auto *resp = static_cast<UA_CreateSessionResponse *>(r);
            if (!UA_StatusCode_isGood(resp->responseHeader.serviceResult)) {
                c->sessionState = UA_SESSIONSTATE_CLOSED;
                connectFailed(c, resp->responseHeader.serviceResult);
                notifyState(c);
                return;
            }
            if (!channelIsNone(c)) {
                UA_SecurityPolicy *p = c->channel->policy();
                // The certificate in the answer must be the one the secure channel was opened
                // with; otherwise the session would belong to another party than the channel.
                if (!UA_ByteString_equal(&resp->serverCertificate, &c->channel->remoteCertificate())) {
                    c->sessionState = UA_SESSIONSTATE_CLOSED;
                    connectFailed(c, UA_STATUSCODE_BADCERTIFICATEINVALID);
                    notifyState(c);
                    return;
                }
                // The server signs our certificate and nonce.
                const UA_ByteString &cert = p->localCertificate;
                // Certificate and nonce are joined in this order, the one in which the server
                // signed them. The ByteString d merely points into the vector, so the vector has
                // to live until verify returns.
                std::vector<UA_Byte> data(cert.data, cert.data + cert.length);
                data.insert(data.end(), c->clientNonce.data, c->clientNonce.data + c->clientNonce.length);
                UA_ByteString d{data.size(), data.data()};
                if (p->asymmetricModule.signatureAlgorithm.verify(
                        p, c->channel->channelContext(), &d, &resp->serverSignature.signature) != UA_STATUSCODE_GOOD) {
                    c->sessionState = UA_SESSIONSTATE_CLOSED;
                    connectFailed(c, UA_STATUSCODE_BADAPPLICATIONSIGNATUREINVALID);
                    notifyState(c);
                    return;
                }
            }
            // Each value is cleared before it is copied, since a session created earlier may have
            // left its own there. The nonce and certificate stored here are what activateSession
            // signs, so they have to be in place before it is called.
            UA_NodeId_clear(&c->sessionId);
            UA_NodeId_copy(&resp->sessionId, &c->sessionId);
            UA_NodeId_clear(&c->authenticationToken);
            UA_NodeId_copy(&resp->authenticationToken, &c->authenticationToken);
            UA_ByteString_clear(&c->serverNonce);
            UA_ByteString_copy(&resp->serverNonce, &c->serverNonce);
            UA_ByteString_clear(&c->serverCertificate);
            UA_ByteString_copy(&resp->serverCertificate, &c->serverCertificate);
            c->sessionState = UA_SESSIONSTATE_CREATED;
            activateSession(c);
            // Notifying after activateSession means that the application sees the state which that
            // call left behind, not just the intermediate CREATED.
            notifyState(c);
        },
        nullptr, {});
    if (res != UA_STATUSCODE_GOOD) {
        c->sessionState = UA_SESSIONSTATE_CLOSED;
        connectFailed(c, res);
    }
}

// The user identity token for ActivateSession; BadSecurityModeInsufficient when a password would
// travel without encryption.
static UA_StatusCode makeIdentityToken(UA_Client *c, UA_ExtensionObject &out) {
    UA_ClientConfig &cfg = c->config;
    const UA_UserTokenType type = identityTokenType(cfg.userIdentityToken);
    // The policy id the server gave in the selected endpoint goes first; the configured one serves
    // when the selection has none.
    const UA_String &policyId =
        c->selectedTokenPolicy.policyId.length > 0 ? c->selectedTokenPolicy.policyId : cfg.userTokenPolicy.policyId;
    if (type == UA_USERTOKENTYPE_ANONYMOUS) {
        auto *t = UA_AnonymousIdentityToken_new();
        if (!t) return UA_STATUSCODE_BADOUTOFMEMORY;
        UA_String_copy(&policyId, &t->policyId);
        UA_ExtensionObject_setValue(&out, t, &UA_TYPES[UA_TYPES_ANONYMOUSIDENTITYTOKEN]);
        return UA_STATUSCODE_GOOD;
    }
    const UA_DataType *dt = cfg.userIdentityToken.content.decoded.type;
    // Works on a deep copy, because the policy id and possibly the secret are replaced below while
    // the configured token must stay intact for later activations.
    void *copy = UA_new(dt);
    if (!copy || UA_copy(cfg.userIdentityToken.content.decoded.data, copy, dt) != UA_STATUSCODE_GOOD) {
        UA_delete(copy, dt);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // From here on the extension object owns the copy. The later error returns therefore free
    // nothing of it; activateSession clears the whole request when this function fails.
    UA_ExtensionObject_setValue(&out, copy, dt);
    // policyId is the first member of every identity token
    auto *pid = static_cast<UA_String *>(copy);
    UA_String_clear(pid);
    UA_String_copy(&policyId, pid);
    if (type != UA_USERTOKENTYPE_USERNAME && type != UA_USERTOKENTYPE_ISSUEDTOKEN) return UA_STATUSCODE_GOOD;

    // The secret of the token (password or issued token data) is encrypted like a password.
    struct Secret {
        // References into the token copy let user name and issued tokens share the code below, and
        // assigning through them changes the token that is sent.
        UA_ByteString &password;
        UA_String &encryptionAlgorithm;
    };
    Secret secret = type == UA_USERTOKENTYPE_USERNAME
                        ? Secret{static_cast<UA_UserNameIdentityToken *>(copy)->password,
                                 static_cast<UA_UserNameIdentityToken *>(copy)->encryptionAlgorithm}
                        : Secret{static_cast<UA_IssuedIdentityToken *>(copy)->tokenData,
                                 static_cast<UA_IssuedIdentityToken *>(copy)->encryptionAlgorithm};
    Secret *tok = &secret;
    // The policy for the secret is settled in rising priority: the channel's policy if the token
    // policy names none, the token policy's own, and above both the configured authentication
    // policy.
    UA_String tokenPolicyUri = c->selectedTokenPolicy.securityPolicyUri;
    if (tokenPolicyUri.length == 0 && c->channel && c->channel->policy())
        tokenPolicyUri = c->channel->policy()->policyUri;
    if (cfg.authSecurityPolicyUri.length > 0) tokenPolicyUri = cfg.authSecurityPolicyUri;
    if (isNoneUri(tokenPolicyUri)) {
        // Under None the secret itself stays readable, so either the channel must encrypt or the
        // configuration must explicitly allow it. A channel that merely signs is not enough.
        const bool encryptedChannel = c->channel && c->channel->securityMode() == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
        if (!encryptedChannel && !cfg.allowNonePolicyPassword) {
            logClient(c, UA_LOGLEVEL_ERROR, "Refusing to send the password without encryption");
            return UA_STATUSCODE_BADSECURITYMODEINSUFFICIENT;
        }
        UA_String_clear(&tok->encryptionAlgorithm);
        return UA_STATUSCODE_GOOD;
    }
    UA_SecurityPolicy *p = findPolicy(cfg.authSecurityPolicies, cfg.authSecurityPoliciesSize, tokenPolicyUri);
    if (!p) p = findPolicy(cfg.securityPolicies, cfg.securityPoliciesSize, tokenPolicyUri);
    if (!p) return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    // The certificate from CreateSession is preferred; before one is known, that of the selected
    // endpoint is used. Its public key encrypts the secret.
    const UA_ByteString &serverCert =
        c->serverCertificate.length > 0 ? c->serverCertificate : c->selectedEndpoint.serverCertificate;
    void *ctx = nullptr;
    UA_StatusCode res = p->channelModule.newContext(p, &serverCert, &ctx);
    if (res != UA_STATUSCODE_GOOD) return res;
    const UA_SecurityPolicyEncryptionAlgorithm &ea = p->asymmetricModule.encryptionAlgorithm;
    // The plaintext is a 4-byte little-endian length, the secret and the server nonce; the length
    // covers the last two. A password of 8 bytes and a nonce of 32 give 40, written as 28 00 00
    // 00, and 44 bytes in all.
    std::vector<UA_Byte> plain(4);
    const size_t secretLen = tok->password.length + c->serverNonce.length;
    plain[0] = static_cast<UA_Byte>(secretLen);
    plain[1] = static_cast<UA_Byte>(secretLen >> 8);
    plain[2] = static_cast<UA_Byte>(secretLen >> 16);
    plain[3] = static_cast<UA_Byte>(secretLen >> 24);
    if (tok->password.length) plain.insert(plain.end(), tok->password.data, tok->password.data + tok->password.length);
    if (c->serverNonce.length)
        plain.insert(plain.end(), c->serverNonce.data, c->serverNonce.data + c->serverNonce.length);
    const size_t pb = ea.getRemotePlainTextBlockSize(p, ctx), cb = ea.getRemoteBlockSize(p, ctx);
    UA_ByteString cipher = UA_BYTESTRING_NULL;
    if (pb == 0 || cb == 0) {
        res = UA_STATUSCODE_BADINTERNALERROR;
    } else {
        // The block count is rounded up and each plaintext block becomes one cipher block. With
        // blocks of 190 and 256 bytes, 44 bytes need one block and 256 bytes of output, 200 bytes
        // need two and 512.
        res = UA_ByteString_allocBuffer(&cipher, (plain.size() + pb - 1) / pb * cb);
        UA_ByteString pl{plain.size(), plain.data()};
        if (res == UA_STATUSCODE_GOOD) res = ea.encrypt(p, ctx, &pl, &cipher);
    }
    std::fill(plain.begin(), plain.end(), 0);
    p->channelModule.deleteContext(p, ctx);
    if (res != UA_STATUSCODE_GOOD) {
        UA_ByteString_clear(&cipher);
        return res;
    }
    UA_ByteString_clear(&tok->password);
    // The token takes over the cipher buffer, so cipher must not be cleared on this path. The
    // plain secret was released just before.
    tok->password = cipher;
    UA_String_clear(&tok->encryptionAlgorithm);
    UA_String_copy(&ea.uri, &tok->encryptionAlgorithm);
    return UA_STATUSCODE_GOOD;
}

// The X.509 identity proves possession of the user key: it signs the server certificate and nonce with
// the authentication policy of the token (made from the user certificate and key).
static UA_StatusCode signUserToken(UA_Client *c, UA_ActivateSessionRequest &req) {
    UA_ClientConfig &cfg = c->config;
    auto *tok = static_cast<UA_X509IdentityToken *>(req.userIdentityToken.content.decoded.data);
    UA_String uri = c->selectedTokenPolicy.securityPolicyUri;
    if (uri.length == 0 && c->channel && c->channel->policy()) uri = c->channel->policy()->policyUri;
    if (cfg.authSecurityPolicyUri.length > 0) uri = cfg.authSecurityPolicyUri;
    // Unlike for a password, the channel policies are no fallback here: the signature must come
    // from the user's key, so the policy's own certificate has to equal the one in the token.
    UA_SecurityPolicy *p = findPolicy(cfg.authSecurityPolicies, cfg.authSecurityPoliciesSize, uri);
    if (!p || isNoneUri(uri) || !UA_ByteString_equal(&p->localCertificate, &tok->certificateData)) {
        logClient(c, UA_LOGLEVEL_ERROR, "No authentication policy can sign the X.509 user token");
        return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    }
    const UA_ByteString &serverCert =
        c->serverCertificate.length > 0 ? c->serverCertificate : c->selectedEndpoint.serverCertificate;
    void *ctx = nullptr;
    UA_StatusCode res = p->channelModule.newContext(p, &serverCert, &ctx);
    if (res != UA_STATUSCODE_GOOD) return res;
    std::vector<UA_Byte> data(serverCert.data, serverCert.data + serverCert.length);
    data.insert(data.end(), c->serverNonce.data, c->serverNonce.data + c->serverNonce.length);
    UA_ByteString d{data.size(), data.data()};
    const UA_SecurityPolicySignatureAlgorithm &sa = p->certificateSigningAlgorithm;
    // The signature buffer belongs to the request from the start. If signing fails, clearing the
    // request in activateSession frees it too.
    res = UA_ByteString_allocBuffer(&req.userTokenSignature.signature, sa.getLocalSignatureSize(p, ctx));
    if (res == UA_STATUSCODE_GOOD) res = sa.sign(p, ctx, &d, &req.userTokenSignature.signature);
    if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&sa.uri, &req.userTokenSignature.algorithm);
    p->channelModule.deleteContext(p, ctx);
    return res;
}

// Builds the identity token, adds the user's signature for a certificate identity and the client's
// own signature on a secured channel, then sends ActivateSession. It needs the nonce and
// certificate that createSession stored, and also serves to take an existing session onto a new
// channel.
void activateSession(UA_Client *c) {
    UA_ClientConfig &cfg = c->config;
    UA_ActivateSessionRequest req;
    UA_ActivateSessionRequest_init(&req);
    UA_StatusCode res = makeIdentityToken(c, req.userIdentityToken);
    if (res == UA_STATUSCODE_GOOD && identityTokenType(cfg.userIdentityToken) == UA_USERTOKENTYPE_CERTIFICATE)
        res = signUserToken(c, req);
    if (res == UA_STATUSCODE_GOOD && !channelIsNone(c)) {
        UA_SecurityPolicy *p = c->channel->policy();
        const UA_ByteString &cert = c->serverCertificate;
        std::vector<UA_Byte> data(cert.data, cert.data + cert.length);
        // The client signs the server's certificate followed by its latest nonce, the mirror image
        // of what the server signed in CreateSession.
        data.insert(data.end(), c->serverNonce.data, c->serverNonce.data + c->serverNonce.length);
        UA_ByteString d{data.size(), data.data()};
        const size_t sigSize =
            p->asymmetricModule.signatureAlgorithm.getLocalSignatureSize(p, c->channel->channelContext());
        res = UA_ByteString_allocBuffer(&req.clientSignature.signature, sigSize);
        if (res == UA_STATUSCODE_GOOD)
            res = p->asymmetricModule.signatureAlgorithm.sign(p, c->channel->channelContext(), &d,
                                                              &req.clientSignature.signature);
        UA_String_copy(&p->asymmetricModule.signatureAlgorithm.uri, &req.clientSignature.algorithm);
    }
    if (res != UA_STATUSCODE_GOOD) {
        UA_ActivateSessionRequest_clear(&req);
        connectFailed(c, res);
        return;
    }
    // The locale list is lent by the configuration, so it is attached after the last failure path
    // that clears the request and detached again before the clear at the end.
    req.localeIds = cfg.sessionLocaleIds;
    req.localeIdsSize = cfg.sessionLocaleIdsSize;
    c->sessionState = UA_SESSIONSTATE_ACTIVATE_REQUESTED;
    res = sendRequest(c, &req, &UA_TYPES[UA_TYPES_ACTIVATESESSIONREQUEST], &UA_TYPES[UA_TYPES_ACTIVATESESSIONRESPONSE],
                      [c](void *r) {
                          auto *resp = static_cast<UA_ActivateSessionResponse *>(r);
                          const UA_StatusCode s = resp->responseHeader.serviceResult;
                          if (!UA_StatusCode_isGood(s)) {
                              const bool sessionGone = s == UA_STATUSCODE_BADSESSIONIDINVALID ||
                                                       s == UA_STATUSCODE_BADSESSIONCLOSED ||
                                                       s == UA_STATUSCODE_BADSESSIONNOTACTIVATED;
                              // While reconnecting, a session the server no longer knows is
                              // replaced by a new one, unless the configuration forbids that.
                              // Outside a reconnect the same status is reported as a failure.
                              if (c->reconnecting && sessionGone && !c->config.noNewSession) {
                                  // The old session is gone: a new one (its subscriptions are lost).
                                  dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
                                  createSession(c);
                                  notifyState(c);
                                  return;
                              }
                              if (sessionGone)
                                  dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
                              else
                                  c->sessionState = UA_SESSIONSTATE_CREATED;
                              c->reconnecting = false;
                              connectFailed(c, s);
                              notifyState(c);
                              return;
                          }
                          // The server hands out a new nonce with each activation, and the next
                          // activateSession has to sign that one.
                          UA_ByteString_clear(&c->serverNonce);
                          UA_ByteString_copy(&resp->serverNonce, &c->serverNonce);
                          // The state must be ACTIVATED before sessionActivated runs, since
                          // checkSubscriptions sends no Publish in another state.
                          c->sessionState = UA_SESSIONSTATE_ACTIVATED;
                          goalReached(c);
                          sessionActivated(c);
                          notifyState(c);
                      },
                      nullptr, {});
    // Without this, the clear below would free the locale ids owned by the configuration.
    req.localeIds = nullptr;
    req.localeIdsSize = 0;
    UA_ActivateSessionRequest_clear(&req);
    if (res != UA_STATUSCODE_GOOD) connectFailed(c, res);
}

} // namespace ua::client
