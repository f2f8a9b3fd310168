// The client: connection and session state machine, service requests, timeouts, callbacks.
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

// Values of the configuration's rule handling fields.
constexpr UA_UInt32 kRuleAbort = 1;
constexpr UA_UInt32 kRuleAccept = 3;

constexpr UA_DateTime kMsec = 10000;
constexpr double kHousekeepingMs = 50.0;
constexpr UA_UInt32 kReconnectDelayMs = 1000;
const char *kBinaryTransport = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";

struct ClientLock {
    UA_Client *c;
    explicit ClientLock(UA_Client *client) : c(client) { UA_Client_lock(c); }
    ~ClientLock() { UA_Client_unlock(c); }
    ClientLock(const ClientLock &) = delete;
    ClientLock &operator=(const ClientLock &) = delete;
};

UA_DateTime nowMono(UA_Client *c) {
    UA_EventLoop *el = c->config.eventLoop;
    return el ? el->dateTime_nowMonotonic(el) : UA_DateTime_nowMonotonic();
}

std::string toStd(const UA_String &s) {
    return s.data && s.length ? std::string(reinterpret_cast<const char *>(s.data), s.length) : std::string();
}

bool isNoneUri(const UA_String &uri) {
    static const UA_String none = UA_STRING_STATIC(UA_SECURITY_POLICY_NONE_URI);
    return uri.length == 0 || UA_String_equal(&uri, &none);
}

UA_SecurityPolicy *findPolicy(UA_SecurityPolicy *list, size_t n, const UA_String &uri) {
    for (size_t i = 0; i < n; ++i)
        if (UA_String_equal(&list[i].policyUri, &uri)) return &list[i];
    return nullptr;
}

// A response of the given type that only carries a status.
void *errorResponse(const UA_DataType *type, UA_StatusCode status) {
    void *r = UA_new(type);
    if (!r) return nullptr;
    auto *h = static_cast<UA_ResponseHeader *>(r);
    h->serviceResult = status;
    h->timestamp = UA_DateTime_now();
    return r;
}

bool needsSession(const UA_DataType *requestType) {
    const UA_DataType *free[] = {
        &UA_TYPES[UA_TYPES_GETENDPOINTSREQUEST],         &UA_TYPES[UA_TYPES_FINDSERVERSREQUEST],
        &UA_TYPES[UA_TYPES_FINDSERVERSONNETWORKREQUEST], &UA_TYPES[UA_TYPES_REGISTERSERVERREQUEST],
        &UA_TYPES[UA_TYPES_REGISTERSERVER2REQUEST],      &UA_TYPES[UA_TYPES_CREATESESSIONREQUEST],
        &UA_TYPES[UA_TYPES_ACTIVATESESSIONREQUEST],      &UA_TYPES[UA_TYPES_CLOSESESSIONREQUEST]};
    for (const UA_DataType *t : free)
        if (t == requestType) return false;
    return true;
}

void openChannel(UA_Client *c);
bool hasSessionToken(UA_Client *c) { return !UA_NodeId_isNull(&c->authenticationToken); }
void channelOpened(UA_Client *c);
void channelClosed(UA_Client *c, ua::SecureChannel *ch, UA_StatusCode status);
void connectFailed(UA_Client *c, UA_StatusCode status);
void createSession(UA_Client *c);
void activateSession(UA_Client *c);
void housekeeping(void *application, void *data);
void selectEndpoint(UA_Client *c, UA_GetEndpointsResponse *resp);

void clearSession(UA_Client *c) {
    UA_NodeId_clear(&c->sessionId);
    UA_NodeId_clear(&c->authenticationToken);
    UA_ByteString_clear(&c->serverNonce);
    UA_ByteString_clear(&c->clientNonce);
    UA_ByteString_clear(&c->serverCertificate);
    c->sessionState = UA_SESSIONSTATE_CLOSED;
}

// The session is gone: its requests and subscriptions with it.
void dropSession(UA_Client *c, UA_StatusCode status) {
    answerAll(c, status);
    dropSubscriptions(c);
    clearSession(c);
}

void freeRetired(UA_Client *c) {
    for (auto it = c->retired.begin(); it != c->retired.end();) {
        if ((*it)->state() == UA_SECURECHANNELSTATE_CLOSED)
            it = c->retired.erase(it);
        else
            ++it;
    }
}

void ensureLoop(UA_Client *c) {
    UA_EventLoop *el = c->config.eventLoop;
    if (!el) return;
    if (el->state == UA_EVENTLOOPSTATE_FRESH || el->state == UA_EVENTLOOPSTATE_STOPPED) el->start(el);
    if (!c->housekeepingTimer && el->state == UA_EVENTLOOPSTATE_STARTED)
        el->addTimer(el, housekeeping, c, nullptr, kHousekeepingMs, nullptr, UA_TIMERPOLICY_CURRENTTIME,
                     &c->housekeepingTimer);
}

void goalReached(UA_Client *c) {
    c->everConnected = true;
    c->reconnecting = false;
    c->connectStatus = UA_STATUSCODE_GOOD;
    c->lastTraffic = nowMono(c);
}

// --------------------------------------------------------------------------------------------------
// Responses

void handleResponse(UA_Client *c, UA_UInt32 requestId, const UA_ByteString &body) {
    c->lastTraffic = nowMono(c);
    auto it = c->calls.find(requestId);
    if (it == c->calls.end()) {
        logClient(c, UA_LOGLEVEL_DEBUG, "Response to unknown request %u dropped", static_cast<unsigned>(requestId));
        return;
    }
    AsyncCall call = std::move(it->second);
    c->calls.erase(it);
    if (call.publish && c->publishInFlight > 0) c->publishInFlight--;

    size_t offset = 0;
    UA_NodeId typeId;
    UA_StatusCode res = UA_decodeBinaryInternal(&body, &offset, &typeId, &UA_TYPES[UA_TYPES_NODEID], nullptr);
    void *response = nullptr;
    if (res == UA_STATUSCODE_GOOD) {
        UA_ByteString rest{body.length - offset, body.data + offset};
        UA_DecodeBinaryOptions opts{};
        opts.customTypes = c->config.customDataTypes;
        if (UA_NodeId_equal(&typeId, &call.responseType->binaryEncodingId)) {
            response = UA_new(call.responseType);
            if (!response) {
                res = UA_STATUSCODE_BADOUTOFMEMORY;
            } else {
                res = UA_decodeBinary(&rest, response, call.responseType, &opts);
                if (res != UA_STATUSCODE_GOOD) {
                    UA_delete(response, call.responseType);
                    response = nullptr;
                }
            }
        } else if (UA_NodeId_equal(&typeId, &UA_TYPES[UA_TYPES_SERVICEFAULT].binaryEncodingId)) {
            UA_ServiceFault fault;
            res = UA_decodeBinary(&rest, &fault, &UA_TYPES[UA_TYPES_SERVICEFAULT], &opts);
            if (res == UA_STATUSCODE_GOOD) {
                response = UA_new(call.responseType);
                if (response) {
                    auto *h = static_cast<UA_ResponseHeader *>(response);
                    *h = fault.responseHeader; // moved
                    if (h->serviceResult == UA_STATUSCODE_GOOD) h->serviceResult = UA_STATUSCODE_BADUNEXPECTEDERROR;
                } else {
                    UA_ServiceFault_clear(&fault);
                    res = UA_STATUSCODE_BADOUTOFMEMORY;
                }
            }
        } else {
            res = UA_STATUSCODE_BADDECODINGERROR;
        }
        UA_NodeId_clear(&typeId);
    }
    if (!response) {
        logClient(c, UA_LOGLEVEL_WARNING, "Undecodable response to request %u: 0x%08x",
                  static_cast<unsigned>(requestId), static_cast<unsigned>(res));
        response = errorResponse(call.responseType, res == UA_STATUSCODE_GOOD ? UA_STATUSCODE_BADDECODINGERROR : res);
        // What the server sends must decode: a channel that delivers garbage is closed.
        if (c->channel && res != UA_STATUSCODE_BADOUTOFMEMORY) c->channel->close(UA_STATUSCODE_BADDECODINGERROR);
    }
    if (call.done) call.done(response);
    if (response) UA_delete(response, call.responseType);
    if (call.notify && c->config.globalNotificationCallback)
        c->config.globalNotificationCallback(c, UA_APPLICATIONNOTIFICATIONTYPE_CLIENT_SERVICE_PROCESSED,
                                             UA_KEYVALUEMAP_NULL);
}

void answerCall(UA_Client *c, AsyncCall &call, UA_StatusCode status) {
    if (call.publish && c->publishInFlight > 0) c->publishInFlight--;
    void *response = errorResponse(call.responseType, status);
    if (call.done) call.done(response);
    if (response) UA_delete(response, call.responseType);
    if (call.notify && c->config.globalNotificationCallback)
        c->config.globalNotificationCallback(c, UA_APPLICATIONNOTIFICATIONTYPE_CLIENT_SERVICE_PROCESSED,
                                             UA_KEYVALUEMAP_NULL);
}

void answerOne(UA_Client *c, UA_UInt32 requestId, UA_StatusCode status) {
    auto it = c->calls.find(requestId);
    if (it == c->calls.end()) return;
    AsyncCall call = std::move(it->second);
    c->calls.erase(it);
    answerCall(c, call, status);
}

// --------------------------------------------------------------------------------------------------
// Channel

void openChannel(UA_Client *c) {
    UA_ClientConfig &cfg = c->config;
    if (!c->endpointSelected && cfg.endpoint.securityPolicyUri.length > 0) {
        UA_EndpointDescription_clear(&c->selectedEndpoint);
        UA_EndpointDescription_copy(&cfg.endpoint, &c->selectedEndpoint);
        UA_UserTokenPolicy_clear(&c->selectedTokenPolicy);
        UA_UserTokenPolicy_copy(&cfg.userTokenPolicy, &c->selectedTokenPolicy);
        c->endpointSelected = true;
    }
    UA_String uri = UA_STRING_STATIC(UA_SECURITY_POLICY_NONE_URI);
    UA_MessageSecurityMode mode = UA_MESSAGESECURITYMODE_NONE;
    UA_ByteString serverCert = UA_BYTESTRING_NULL;
    const bool wantsSession = c->goal == Goal::Session && !cfg.noSession;
    if (c->endpointSelected) {
        uri = c->selectedEndpoint.securityPolicyUri;
        mode = c->selectedEndpoint.securityMode;
        serverCert = c->selectedEndpoint.serverCertificate;
    } else if (!wantsSession && cfg.securityPolicyUri.length > 0) {
        uri = cfg.securityPolicyUri;
        mode = cfg.securityMode != UA_MESSAGESECURITYMODE_INVALID ? cfg.securityMode : UA_MESSAGESECURITYMODE_NONE;
    }
    UA_SecurityPolicy *policy = findPolicy(cfg.securityPolicies, cfg.securityPoliciesSize, uri);
    if (!policy && isNoneUri(uri)) {
        // Endpoint discovery needs no configured policy.
        if (!c->discoveryNoneReady) {
            UA_SecurityPolicy_None(&c->discoveryNone, UA_BYTESTRING_NULL, cfg.logging);
            c->discoveryNoneReady = true;
        }
        policy = &c->discoveryNone;
        mode = UA_MESSAGESECURITYMODE_NONE;
    }
    if (!policy) {
        connectFailed(c, UA_STATUSCODE_BADSECURITYPOLICYREJECTED);
        return;
    }
    // The server's application certificate must allow serverAuth; the rule says whether a certificate
    // that does not is refused (abort) or only reported (the default and warn).
    if (!isNoneUri(uri) && serverCert.length > 0 && cfg.certificateEkuRule != kRuleAccept &&
        UA_CertificateUtils_checkApplicationUsage(&serverCert, true) != UA_STATUSCODE_GOOD) {
        const bool abort = cfg.certificateEkuRule == kRuleAbort;
        logClient(c, abort ? UA_LOGLEVEL_ERROR : UA_LOGLEVEL_WARNING,
                  "The server certificate does not permit serverAuth");
        if (abort) {
            connectFailed(c, UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED);
            return;
        }
    }
    ua::SecureChannelConfig sc;
    sc.limits = cfg.localConnectionConfig;
    sc.logger = cfg.logging;
    sc.policy = policy;
    sc.securityMode = mode;
    sc.remoteCertificate = serverCert;
    sc.certificateVerification = &cfg.certificateVerification;
    sc.requestedLifetime = cfg.secureChannelLifeTime;
    sc.endpointUrl = c->endpointUrl;
    auto ch = std::make_unique<ua::SecureChannel>(ua::ChannelRole::Client, cfg.eventLoop, std::move(sc));
    ua::SecureChannel *raw = ch.get();
    ch->onStateChange = [c, raw](UA_SecureChannelState state, UA_StatusCode) {
        if (c->channel.get() != raw) return;
        c->channelState = state;
        if (state == UA_SECURECHANNELSTATE_OPEN && !c->deleting) channelOpened(c);
        notifyState(c);
    };
    ch->onMessage = [c](UA_UInt32 requestId, const UA_ByteString &body) { handleResponse(c, requestId, body); };
    ch->onAbort = [c](UA_UInt32 requestId, UA_StatusCode status) { answerOne(c, requestId, status); };
    ch->onClosed = [c, raw] { channelClosed(c, raw, raw->closeStatus()); };
    c->channel = std::move(ch);
    UA_StatusCode res = raw->connectTcp(c->endpointUrl);
    if (res != UA_STATUSCODE_GOOD && c->channel.get() == raw) {
        c->retired.push_back(std::move(c->channel));
        c->channelState = UA_SECURECHANNELSTATE_CLOSED;
        connectFailed(c, res);
    }
}

void scheduleReconnect(UA_Client *c) {
    UA_EventLoop *el = c->config.eventLoop;
    if (c->reconnectTimer || !el) return;
    el->addTimer(
        el,
        [](void *app, void *) {
            auto *cl = static_cast<UA_Client *>(app);
            ClientLock lock(cl);
            cl->reconnectTimer = 0;
            if (cl->deleting || !cl->reconnecting || cl->goal == Goal::None || cl->channel) return;
            cl->connectDeadline = nowMono(cl) + static_cast<UA_DateTime>(cl->config.timeout) * kMsec;
            openChannel(cl);
            notifyState(cl);
        },
        c, nullptr, kReconnectDelayMs, nullptr, UA_TIMERPOLICY_ONCE, &c->reconnectTimer);
}

void connectFailed(UA_Client *c, UA_StatusCode status) {
    if (status == UA_STATUSCODE_GOOD || !(status & 0x80000000u)) status = UA_STATUSCODE_BADCONNECTIONCLOSED;
    c->connectStatus = status;
    logClient(c, UA_LOGLEVEL_WARNING, "Connecting failed: %s", UA_StatusCode_name(status));
    if (c->reconnecting && !c->deleting && c->goal != Goal::None) {
        // Keep trying after a pause; the old session may still be activated again.
        if (c->channel) {
            c->channel->close(status);
        } else {
            scheduleReconnect(c);
        }
        return;
    }
    c->goal = Goal::None;
    if (c->sessionState != UA_SESSIONSTATE_CLOSED && c->sessionState != UA_SESSIONSTATE_ACTIVATED)
        dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
    if (c->channel) c->channel->close(status);
}

void channelOpened(UA_Client *c) {
    c->lastTraffic = nowMono(c);
    if (c->goal == Goal::Session && !c->config.noSession) {
        if (!c->endpointSelected) {
            UA_GetEndpointsRequest req;
            UA_GetEndpointsRequest_init(&req);
            req.endpointUrl = UA_STRING(const_cast<char *>(c->endpointUrl.c_str()));
            UA_StatusCode res = sendRequest(
                c, &req, &UA_TYPES[UA_TYPES_GETENDPOINTSREQUEST], &UA_TYPES[UA_TYPES_GETENDPOINTSRESPONSE],
                [c](void *r) {
                    auto *resp = static_cast<UA_GetEndpointsResponse *>(r);
                    selectEndpoint(c, resp);
                },
                nullptr, 0, false, false);
            if (res != UA_STATUSCODE_GOOD) connectFailed(c, res);
            return;
        }
        if (hasSessionToken(c))
            activateSession(c);
        else
            createSession(c);
        return;
    }
    if (c->goal != Goal::None) goalReached(c);
}

void channelClosed(UA_Client *c, ua::SecureChannel *ch, UA_StatusCode status) {
    if (c->channel.get() != ch) {
        freeRetired(c);
        return;
    }
    c->retired.push_back(std::move(c->channel));
    c->channelState = UA_SECURECHANNELSTATE_CLOSED;
    answerAll(c, UA_STATUSCODE_BADSECURECHANNELCLOSED);
    if (c->deleting) {
        notifyState(c);
        return;
    }
    if (c->switchingEndpoint) {
        c->switchingEndpoint = false;
        openChannel(c);
        notifyState(c);
        return;
    }
    if (c->disconnecting) {
        c->disconnecting = false;
        if (!c->keepSession)
            dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
        else if (c->sessionState == UA_SESSIONSTATE_ACTIVATED)
            c->sessionState = UA_SESSIONSTATE_CREATED;
        c->keepSession = false;
        c->goal = Goal::None;
        c->connectStatus = UA_STATUSCODE_BADCONNECTIONCLOSED;
        notifyState(c);
        return;
    }
    if (status == UA_STATUSCODE_GOOD) status = UA_STATUSCODE_BADCONNECTIONCLOSED;
    if (c->goal != Goal::None && (c->everConnected || c->reconnecting)) {
        // The connection was lost.
        c->connectStatus = status;
        if (c->config.noReconnect) {
            c->goal = Goal::None;
            c->reconnecting = false;
            dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
        } else {
            const bool first = !c->reconnecting;
            c->reconnecting = true;
            c->everConnected = false;
            if (c->sessionState != UA_SESSIONSTATE_CLOSED)
                c->sessionState = UA_SESSIONSTATE_CREATED; // to be activated on the new channel
            answerAll(c, UA_STATUSCODE_BADSESSIONCLOSED, true);
            if (first) {
                c->connectDeadline = nowMono(c) + static_cast<UA_DateTime>(c->config.timeout) * kMsec;
                openChannel(c);
            } else {
                scheduleReconnect(c);
            }
        }
    } else if (c->goal != Goal::None) {
        connectFailed(c, c->connectStatus != UA_STATUSCODE_GOOD ? c->connectStatus : status);
    }
    notifyState(c);
}

// --------------------------------------------------------------------------------------------------
// Session

UA_UserTokenType identityTokenType(const UA_ExtensionObject &token) {
    if (token.encoding >= UA_EXTENSIONOBJECT_DECODED) {
        const UA_DataType *t = token.content.decoded.type;
        if (t == &UA_TYPES[UA_TYPES_USERNAMEIDENTITYTOKEN]) return UA_USERTOKENTYPE_USERNAME;
        if (t == &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN]) return UA_USERTOKENTYPE_CERTIFICATE;
        if (t == &UA_TYPES[UA_TYPES_ISSUEDIDENTITYTOKEN]) return UA_USERTOKENTYPE_ISSUEDTOKEN;
    }
    return UA_USERTOKENTYPE_ANONYMOUS;
}

void selectEndpoint(UA_Client *c, UA_GetEndpointsResponse *resp) {
    if (resp->responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
        connectFailed(c, resp->responseHeader.serviceResult);
        return;
    }
    UA_ClientConfig &cfg = c->config;
    const UA_UserTokenType wanted = identityTokenType(cfg.userIdentityToken);
    const UA_String binary = UA_STRING(const_cast<char *>(kBinaryTransport));
    bool policyMatched = false;
    for (size_t i = 0; i < resp->endpointsSize; ++i) {
        UA_EndpointDescription &ep = resp->endpoints[i];
        if (ep.transportProfileUri.length > 0 && !UA_String_equal(&ep.transportProfileUri, &binary)) continue;
        if (cfg.securityMode != UA_MESSAGESECURITYMODE_INVALID && ep.securityMode != cfg.securityMode) continue;
        if (cfg.securityPolicyUri.length > 0 && !UA_String_equal(&ep.securityPolicyUri, &cfg.securityPolicyUri))
            continue;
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
            const bool usable =
                tp.tokenType == UA_USERTOKENTYPE_ANONYMOUS || isNoneUri(tp.securityPolicyUri) ||
                findPolicy(cfg.authSecurityPolicies, cfg.authSecurityPoliciesSize, tp.securityPolicyUri) ||
                findPolicy(cfg.securityPolicies, cfg.securityPoliciesSize, tp.securityPolicyUri);
            if (!chosen || usable) chosen = &tp;
            if (usable) break;
        }
        if (chosen) {
            UA_UserTokenPolicy &tp = *chosen;
            UA_EndpointDescription_clear(&c->selectedEndpoint);
            UA_EndpointDescription_copy(&ep, &c->selectedEndpoint);
            UA_UserTokenPolicy_clear(&c->selectedTokenPolicy);
            UA_UserTokenPolicy_copy(&tp, &c->selectedTokenPolicy);
            c->endpointSelected = true;
            const UA_SecurityPolicy *current = c->channel ? c->channel->policy() : nullptr;
            if (current && UA_String_equal(&current->policyUri, &ep.securityPolicyUri) &&
                c->channel->securityMode() == ep.securityMode) {
                if (hasSessionToken(c))
                    activateSession(c);
                else
                    createSession(c);
            } else if (c->channel) {
                c->switchingEndpoint = true;
                c->channel->close(UA_STATUSCODE_GOOD);
            }
            return;
        }
    }
    connectFailed(c, policyMatched ? UA_STATUSCODE_BADIDENTITYTOKENINVALID : UA_STATUSCODE_BADSECURITYPOLICYREJECTED);
}

UA_StatusCode randomBytes(UA_ByteString &out, size_t n) {
    UA_StatusCode res = UA_ByteString_allocBuffer(&out, n);
    if (res != UA_STATUSCODE_GOOD) return res;
    for (size_t i = 0; i < n; i += 16) {
        UA_Guid g = UA_Guid_random();
        std::memcpy(out.data + i, &g, n - i < 16 ? n - i : 16);
    }
    return UA_STATUSCODE_GOOD;
}

bool channelIsNone(UA_Client *c) {
    return !c->channel || !c->channel->policy() || isNoneUri(c->channel->policy()->policyUri);
}

void createSession(UA_Client *c) {
    UA_ClientConfig &cfg = c->config;
    UA_CreateSessionRequest req;
    UA_CreateSessionRequest_init(&req);
    req.clientDescription = cfg.clientDescription;
    req.endpointUrl = UA_STRING(const_cast<char *>(c->endpointUrl.c_str()));
    UA_String defaultName = UA_STRING_STATIC("Session");
    req.sessionName = cfg.sessionName.length > 0 ? cfg.sessionName : defaultName;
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
            if (resp->responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
                c->sessionState = UA_SESSIONSTATE_CLOSED;
                connectFailed(c, resp->responseHeader.serviceResult);
                notifyState(c);
                return;
            }
            if (!channelIsNone(c)) {
                UA_SecurityPolicy *p = c->channel->policy();
                if (!UA_ByteString_equal(&resp->serverCertificate, &c->channel->remoteCertificate())) {
                    c->sessionState = UA_SESSIONSTATE_CLOSED;
                    connectFailed(c, UA_STATUSCODE_BADCERTIFICATEINVALID);
                    notifyState(c);
                    return;
                }
                // The server signs our certificate and nonce.
                const UA_ByteString &cert = p->localCertificate;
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
            notifyState(c);
        },
        nullptr, 0, false, false);
    if (res != UA_STATUSCODE_GOOD) {
        c->sessionState = UA_SESSIONSTATE_CLOSED;
        connectFailed(c, res);
    }
}

// The user identity token for ActivateSession; BadSecurityModeInsufficient when a password would
// travel without encryption.
UA_StatusCode makeIdentityToken(UA_Client *c, UA_ExtensionObject &out) {
    UA_ClientConfig &cfg = c->config;
    const UA_UserTokenType type = identityTokenType(cfg.userIdentityToken);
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
    void *copy = UA_new(dt);
    if (!copy || UA_copy(cfg.userIdentityToken.content.decoded.data, copy, dt) != UA_STATUSCODE_GOOD) {
        UA_delete(copy, dt);
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    UA_ExtensionObject_setValue(&out, copy, dt);
    // policyId is the first member of every identity token
    auto *pid = static_cast<UA_String *>(copy);
    UA_String_clear(pid);
    UA_String_copy(&policyId, pid);
    if (type != UA_USERTOKENTYPE_USERNAME && type != UA_USERTOKENTYPE_ISSUEDTOKEN) return UA_STATUSCODE_GOOD;

    // The secret of the token (password or issued token data) is encrypted like a password.
    struct Secret {
        UA_ByteString &password;
        UA_String &encryptionAlgorithm;
    };
    Secret secret = type == UA_USERTOKENTYPE_USERNAME
                        ? Secret{static_cast<UA_UserNameIdentityToken *>(copy)->password,
                                 static_cast<UA_UserNameIdentityToken *>(copy)->encryptionAlgorithm}
                        : Secret{static_cast<UA_IssuedIdentityToken *>(copy)->tokenData,
                                 static_cast<UA_IssuedIdentityToken *>(copy)->encryptionAlgorithm};
    Secret *tok = &secret;
    UA_String tokenPolicyUri = c->selectedTokenPolicy.securityPolicyUri;
    if (tokenPolicyUri.length == 0 && c->channel && c->channel->policy())
        tokenPolicyUri = c->channel->policy()->policyUri;
    if (cfg.authSecurityPolicyUri.length > 0) tokenPolicyUri = cfg.authSecurityPolicyUri;
    if (isNoneUri(tokenPolicyUri)) {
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
    const UA_ByteString &serverCert =
        c->serverCertificate.length > 0 ? c->serverCertificate : c->selectedEndpoint.serverCertificate;
    void *ctx = nullptr;
    UA_StatusCode res = p->channelModule.newContext(p, &serverCert, &ctx);
    if (res != UA_STATUSCODE_GOOD) return res;
    const UA_SecurityPolicyEncryptionAlgorithm &ea = p->asymmetricModule.encryptionAlgorithm;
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
    tok->password = cipher;
    UA_String_clear(&tok->encryptionAlgorithm);
    UA_String_copy(&ea.uri, &tok->encryptionAlgorithm);
    return UA_STATUSCODE_GOOD;
}

// The X.509 identity proves possession of the user key: it signs the server certificate and nonce with
// the authentication policy of the token (made from the user certificate and key).
UA_StatusCode signUserToken(UA_Client *c, UA_ActivateSessionRequest &req) {
    UA_ClientConfig &cfg = c->config;
    auto *tok = static_cast<UA_X509IdentityToken *>(req.userIdentityToken.content.decoded.data);
    UA_String uri = c->selectedTokenPolicy.securityPolicyUri;
    if (uri.length == 0 && c->channel && c->channel->policy()) uri = c->channel->policy()->policyUri;
    if (cfg.authSecurityPolicyUri.length > 0) uri = cfg.authSecurityPolicyUri;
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
    res = UA_ByteString_allocBuffer(&req.userTokenSignature.signature, sa.getLocalSignatureSize(p, ctx));
    if (res == UA_STATUSCODE_GOOD) res = sa.sign(p, ctx, &d, &req.userTokenSignature.signature);
    if (res == UA_STATUSCODE_GOOD) res = UA_String_copy(&sa.uri, &req.userTokenSignature.algorithm);
    p->channelModule.deleteContext(p, ctx);
    return res;
}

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
    req.localeIds = cfg.sessionLocaleIds;
    req.localeIdsSize = cfg.sessionLocaleIdsSize;
    c->sessionState = UA_SESSIONSTATE_ACTIVATE_REQUESTED;
    res = sendRequest(
        c, &req, &UA_TYPES[UA_TYPES_ACTIVATESESSIONREQUEST], &UA_TYPES[UA_TYPES_ACTIVATESESSIONRESPONSE],
        [c](void *r) {
            auto *resp = static_cast<UA_ActivateSessionResponse *>(r);
            const UA_StatusCode s = resp->responseHeader.serviceResult;
            if (s != UA_STATUSCODE_GOOD) {
                const bool sessionGone = s == UA_STATUSCODE_BADSESSIONIDINVALID ||
                                         s == UA_STATUSCODE_BADSESSIONCLOSED ||
                                         s == UA_STATUSCODE_BADSESSIONNOTACTIVATED;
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
            UA_ByteString_clear(&c->serverNonce);
            UA_ByteString_copy(&resp->serverNonce, &c->serverNonce);
            c->sessionState = UA_SESSIONSTATE_ACTIVATED;
            goalReached(c);
            sessionActivated(c);
            notifyState(c);
        },
        nullptr, 0, false, false);
    req.localeIds = nullptr;
    req.localeIdsSize = 0;
    UA_ActivateSessionRequest_clear(&req);
    if (res != UA_STATUSCODE_GOOD) connectFailed(c, res);
}

// --------------------------------------------------------------------------------------------------
// Housekeeping: timeouts, connect deadline, connectivity check, subscriptions, retired channels

void housekeeping(void *application, void *) {
    auto *c = static_cast<UA_Client *>(application);
    ClientLock lock(c);
    if (c->deleting) return;
    const UA_DateTime now = nowMono(c);
    std::vector<UA_UInt32> expired;
    for (auto &[id, call] : c->calls)
        if (call.deadline <= now) expired.push_back(id);
    for (UA_UInt32 id : expired) answerOne(c, id, UA_STATUSCODE_BADTIMEOUT);

    const bool ready = UA_Client_isConnectionReady(c);
    if (c->goal != Goal::None && !ready && c->connectDeadline != 0 && now > c->connectDeadline && !c->reconnecting) {
        c->connectDeadline = 0;
        connectFailed(c, UA_STATUSCODE_BADTIMEOUT);
    } else if (c->reconnecting && c->channel && c->connectDeadline != 0 && now > c->connectDeadline) {
        c->channel->close(UA_STATUSCODE_BADTIMEOUT); // this attempt hangs: try again later
    }

    if (ready && c->config.connectivityCheckInterval > 0 && !c->connectivityCheckPending &&
        now - c->lastTraffic > static_cast<UA_DateTime>(c->config.connectivityCheckInterval) * kMsec) {
        UA_ReadValueId rvi;
        UA_ReadValueId_init(&rvi);
        rvi.nodeId = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVER_SERVERSTATUS_STATE);
        rvi.attributeId = UA_ATTRIBUTEID_VALUE;
        UA_ReadRequest req;
        UA_ReadRequest_init(&req);
        req.nodesToRead = &rvi;
        req.nodesToReadSize = 1;
        c->connectivityCheckPending = true;
        UA_StatusCode res = sendRequest(
            c, &req, &UA_TYPES[UA_TYPES_READREQUEST], &UA_TYPES[UA_TYPES_READRESPONSE],
            [c](void *r) {
                c->connectivityCheckPending = false;
                const UA_StatusCode s = static_cast<UA_ReadResponse *>(r)->responseHeader.serviceResult;
                if (s == UA_STATUSCODE_BADTIMEOUT) {
                    if (c->config.inactivityCallback) c->config.inactivityCallback(c);
                    if (c->channel) c->channel->close(UA_STATUSCODE_BADCONNECTIONCLOSED);
                }
            },
            nullptr, 0, !c->config.noSession && c->goal == Goal::Session, false);
        if (res != UA_STATUSCODE_GOOD) c->connectivityCheckPending = false;
    }
    checkSubscriptions(c);
    freeRetired(c);
    notifyState(c);
}

} // namespace

// ----------------------------------------------------------------------------------------------------
// Shared helpers

namespace ua::client {

void logClient(UA_Client *client, UA_LogLevel level, const char *fmt, ...) {
    const UA_Logger *l = client->config.logging;
    if (!l || !l->log) return;
    va_list args;
    va_start(args, fmt);
    l->log(l->context, level, UA_LOGCATEGORY_CLIENT, fmt, args);
    va_end(args);
}

void notifyState(UA_Client *c) {
    c->channelState = c->channel ? c->channel->state() : UA_SECURECHANNELSTATE_CLOSED;
    if (c->channelState == c->notifiedChannel && c->sessionState == c->notifiedSession &&
        c->connectStatus == c->notifiedStatus)
        return;
    c->notifiedChannel = c->channelState;
    c->notifiedSession = c->sessionState;
    c->notifiedStatus = c->connectStatus;
    if (c->config.stateCallback) c->config.stateCallback(c, c->channelState, c->sessionState, c->connectStatus);
}

UA_StatusCode sendRequest(UA_Client *c, const void *request, const UA_DataType *requestType,
                          const UA_DataType *responseType, std::function<void(void *)> done, UA_UInt32 *requestId,
                          UA_UInt32 timeoutMs, bool sessionNeeded, bool notify, bool publish) {
    if (c->deleting) return UA_STATUSCODE_BADSHUTDOWN;
    if (!c->channel || c->channel->state() != UA_SECURECHANNELSTATE_OPEN) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    if (sessionNeeded && c->sessionState != UA_SESSIONSTATE_ACTIVATED) return UA_STATUSCODE_BADSESSIONNOTACTIVATED;
    if (timeoutMs == 0) timeoutMs = c->config.timeout;
    // A shallow copy with our header fields; nothing of the caller's request is changed.
    std::vector<std::max_align_t> buf(requestType->memSize / sizeof(std::max_align_t) + 1);
    std::memcpy(buf.data(), request, requestType->memSize);
    auto *h = reinterpret_cast<UA_RequestHeader *>(buf.data());
    if (sessionNeeded || c->sessionState != UA_SESSIONSTATE_CLOSED) h->authenticationToken = c->authenticationToken;
    if (h->requestHandle == 0) {
        if (++c->requestHandleCounter == 0) ++c->requestHandleCounter;
        h->requestHandle = c->requestHandleCounter;
    }
    h->timestamp = UA_DateTime_now();
    if (h->timeoutHint == 0) h->timeoutHint = timeoutMs;
    const UA_UInt32 id = c->channel->nextRequestId();
    UA_StatusCode res = c->channel->sendMessage(id, buf.data(), requestType);
    if (res != UA_STATUSCODE_GOOD) return res;
    AsyncCall call;
    call.done = std::move(done);
    call.responseType = responseType;
    call.requestHandle = h->requestHandle;
    call.deadline = nowMono(c) + static_cast<UA_DateTime>(timeoutMs) * kMsec;
    call.notify = notify;
    call.publish = publish;
    c->calls.emplace(id, std::move(call));
    if (requestId) *requestId = id;
    return UA_STATUSCODE_GOOD;
}

void answerAll(UA_Client *c, UA_StatusCode status, bool publishOnly) {
    // Answers may send new requests: collect first, answer one by one.
    std::vector<UA_UInt32> ids;
    for (auto &[id, call] : c->calls)
        if (!publishOnly || call.publish) ids.push_back(id);
    for (UA_UInt32 id : ids) answerOne(c, id, status);
}

void syncService(UA_Client *c, const void *request, const UA_DataType *requestType, void *response,
                 const UA_DataType *responseType, const std::function<void(void *)> &hook) {
    ClientLock lock(c);
    ensureLoop(c);
    bool finished = false;
    UA_UInt32 id = 0;
    UA_StatusCode res = sendRequest(
        c, request, requestType, responseType,
        [&](void *r) {
            if (r && hook) hook(r);
            if (r) {
                std::memcpy(response, r, responseType->memSize);
                std::memset(r, 0, responseType->memSize);
            } else {
                std::memset(response, 0, responseType->memSize);
                static_cast<UA_ResponseHeader *>(response)->serviceResult = UA_STATUSCODE_BADOUTOFMEMORY;
            }
            finished = true;
        },
        &id, 0, needsSession(requestType), false);
    if (res != UA_STATUSCODE_GOOD) {
        std::memset(response, 0, responseType->memSize);
        static_cast<UA_ResponseHeader *>(response)->serviceResult = res;
        return;
    }
    UA_EventLoop *el = c->config.eventLoop;
    while (!finished) {
        UA_StatusCode r = el->run(el, 100);
        if (r != UA_STATUSCODE_GOOD && !finished) {
            // Called from inside the loop: it cannot wait here.
            auto it = c->calls.find(id);
            if (it != c->calls.end()) c->calls.erase(it);
            std::memset(response, 0, responseType->memSize);
            static_cast<UA_ResponseHeader *>(response)->serviceResult = r;
            return;
        }
    }
}

} // namespace ua::client

// ----------------------------------------------------------------------------------------------------
// Public functions

extern "C" {

UA_Client *UA_Client_newWithConfig(const UA_ClientConfig *config) {
    if (!config) return nullptr;
    UA_Client *c = new (std::nothrow) UA_Client();
    if (!c) return nullptr;
    std::memcpy(&c->config, config, sizeof(UA_ClientConfig));
    std::memset(const_cast<UA_ClientConfig *>(config), 0, sizeof(UA_ClientConfig));
    UA_EndpointDescription_init(&c->selectedEndpoint);
    UA_UserTokenPolicy_init(&c->selectedTokenPolicy);
    UA_NodeId_init(&c->sessionId);
    UA_NodeId_init(&c->authenticationToken);
    UA_ByteString_init(&c->serverNonce);
    UA_ByteString_init(&c->clientNonce);
    UA_ByteString_init(&c->serverCertificate);
    std::memset(static_cast<void *>(&c->discoveryNone), 0, sizeof c->discoveryNone);
    c->namespaces.push_back("http://opcfoundation.org/UA/");
    for (size_t i = 0; i < c->config.namespacesSize; ++i) c->namespaces.push_back(toStd(c->config.namespaces[i]));
    return c;
}

UA_Client *UA_Client_new(void) {
    UA_ClientConfig config;
    std::memset(&config, 0, sizeof config);
    if (UA_ClientConfig_setDefault(&config) != UA_STATUSCODE_GOOD) {
        UA_ClientConfig_clear(&config);
        return nullptr;
    }
    UA_Client *c = UA_Client_newWithConfig(&config);
    if (!c) UA_ClientConfig_clear(&config);
    return c;
}

void UA_Client_delete(UA_Client *c) {
    if (!c) return;
    UA_EventLoop *el = c->config.eventLoop;
    {
        ClientLock lock(c);
        if (c->channel && c->channel->state() == UA_SECURECHANNELSTATE_OPEN &&
            (c->sessionState == UA_SESSIONSTATE_ACTIVATED || c->sessionState == UA_SESSIONSTATE_CREATED)) {
            UA_CloseSessionRequest req;
            UA_CloseSessionRequest_init(&req);
            req.deleteSubscriptions = true;
            sendRequest(c, &req, &UA_TYPES[UA_TYPES_CLOSESESSIONREQUEST], &UA_TYPES[UA_TYPES_CLOSESESSIONRESPONSE],
                        nullptr, nullptr, 0, false, false);
        }
        c->goal = Goal::None;
        c->reconnecting = false;
        dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
        c->deleting = true;
        answerAll(c, UA_STATUSCODE_BADSHUTDOWN);
        for (auto &[id, cb] : c->userCallbacks)
            if (el) el->removeTimer(el, id);
        c->userCallbacks.clear();
        if (el && c->housekeepingTimer) el->removeTimer(el, c->housekeepingTimer);
        if (el && c->reconnectTimer) el->removeTimer(el, c->reconnectTimer);
        c->housekeepingTimer = c->reconnectTimer = 0;
        if (c->channel) {
            c->channel->close(UA_STATUSCODE_GOOD);
            c->retired.push_back(std::move(c->channel));
        }
        c->channelState = UA_SECURECHANNELSTATE_CLOSED;
        notifyState(c);
    }
    if (el && !c->config.externalEventLoop && el->state != UA_EVENTLOOPSTATE_FRESH) {
        if (el->state == UA_EVENTLOOPSTATE_STARTED) el->stop(el);
        for (int i = 0; i < 200 && el->state != UA_EVENTLOOPSTATE_STOPPED; ++i) el->run(el, 50);
    }
    c->retired.clear(); // their connections' remaining events are dropped
    UA_EndpointDescription_clear(&c->selectedEndpoint);
    UA_UserTokenPolicy_clear(&c->selectedTokenPolicy);
    if (c->discoveryNoneReady && c->discoveryNone.clear) c->discoveryNone.clear(&c->discoveryNone);
    UA_ClientConfig_clear(&c->config);
    delete c;
}

UA_ClientConfig *UA_Client_getConfig(UA_Client *client) { return client ? &client->config : nullptr; }

void *UA_Client_getContext(UA_Client *client) { return client ? client->config.clientContext : nullptr; }

void UA_Client_lock(UA_Client *client) {
    client->mutex.lock();
    if (client->config.eventLoop) client->config.eventLoop->lock(client->config.eventLoop);
}

void UA_Client_unlock(UA_Client *client) {
    if (client->config.eventLoop) client->config.eventLoop->unlock(client->config.eventLoop);
    client->mutex.unlock();
}

void UA_Client_getState(UA_Client *client, UA_SecureChannelState *channelState, UA_SessionState *sessionState,
                        UA_StatusCode *connectStatus) {
    ClientLock lock(client);
    if (channelState) *channelState = client->channel ? client->channel->state() : UA_SECURECHANNELSTATE_CLOSED;
    if (sessionState) *sessionState = client->sessionState;
    if (connectStatus) *connectStatus = client->connectStatus;
}

UA_Boolean UA_Client_isConnectionReady(UA_Client *c) {
    ClientLock lock(c);
    if (!c->channel || c->channel->state() != UA_SECURECHANNELSTATE_OPEN) return false;
    if (c->config.noSession || c->goal == Goal::SecureChannel) return true;
    return c->sessionState == UA_SESSIONSTATE_ACTIVATED;
}

static UA_StatusCode startConnect(UA_Client *c, const char *endpointUrl, Goal goal) {
    ClientLock lock(c);
    if (c->deleting) return UA_STATUSCODE_BADSHUTDOWN;
    if (endpointUrl) {
        UA_String_clear(&c->config.endpointUrl);
        c->config.endpointUrl = UA_String_fromChars(endpointUrl);
    }
    c->endpointUrl = toStd(c->config.endpointUrl);
    if (c->endpointUrl.empty()) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    if (!c->config.eventLoop) return UA_STATUSCODE_BADINTERNALERROR;
    ensureLoop(c);
    if (c->goal == Goal::Session && goal == Goal::SecureChannel)
        goal = Goal::Session; // a session goal already includes the channel
    c->goal = goal;
    c->disconnecting = false;
    c->reconnecting = false;
    c->connectStatus = UA_STATUSCODE_GOOD;
    c->connectDeadline = nowMono(c) + static_cast<UA_DateTime>(c->config.timeout) * kMsec;
    if (c->channel && c->channel->state() == UA_SECURECHANNELSTATE_OPEN) {
        if (UA_Client_isConnectionReady(c))
            goalReached(c);
        else if (c->sessionState == UA_SESSIONSTATE_CLOSED || c->sessionState == UA_SESSIONSTATE_CREATED)
            channelOpened(c);
    } else if (!c->channel) {
        c->everConnected = false;
        if (c->config.endpoint.securityPolicyUri.length == 0) c->endpointSelected = false;
        openChannel(c);
    }
    notifyState(c);
    return c->goal == Goal::None ? c->connectStatus : UA_STATUSCODE_GOOD;
}

static UA_StatusCode waitFor(UA_Client *c, const std::function<bool()> &done) {
    UA_EventLoop *el = c->config.eventLoop;
    const UA_DateTime limit = nowMono(c) + (static_cast<UA_DateTime>(c->config.timeout) + 2000) * kMsec;
    while (!done()) {
        if (nowMono(c) > limit) return UA_STATUSCODE_BADTIMEOUT;
        UA_StatusCode r = el->run(el, 50);
        if (r != UA_STATUSCODE_GOOD) return r;
    }
    return UA_STATUSCODE_GOOD;
}

static UA_StatusCode connectSync(UA_Client *c, const char *url, Goal goal) {
    UA_StatusCode res = startConnect(c, url, goal);
    if (res != UA_STATUSCODE_GOOD) return res;
    ClientLock lock(c);
    res = waitFor(c, [c] { return c->goal == Goal::None || UA_Client_isConnectionReady(c); });
    if (res != UA_STATUSCODE_GOOD) return res;
    return UA_Client_isConnectionReady(c) ? UA_STATUSCODE_GOOD : c->connectStatus;
}

UA_StatusCode UA_Client_connect(UA_Client *client, const char *endpointUrl) {
    return connectSync(client, endpointUrl, Goal::Session);
}
UA_StatusCode UA_Client_connectAsync(UA_Client *client, const char *endpointUrl) {
    return startConnect(client, endpointUrl, Goal::Session);
}
UA_StatusCode UA_Client_connectSecureChannel(UA_Client *client, const char *endpointUrl) {
    return connectSync(client, endpointUrl, Goal::SecureChannel);
}
UA_StatusCode UA_Client_connectSecureChannelAsync(UA_Client *client, const char *endpointUrl) {
    return startConnect(client, endpointUrl, Goal::SecureChannel);
}

UA_StatusCode UA_Client_connectUsername(UA_Client *client, const char *endpointUrl, const char *username,
                                        const char *password) {
    {
        ClientLock lock(client);
        UA_StatusCode res = UA_ClientConfig_setAuthenticationUsername(&client->config, username, password);
        if (res != UA_STATUSCODE_GOOD) return res;
    }
    return UA_Client_connect(client, endpointUrl);
}

static void finishDisconnect(UA_Client *c) {
    dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
    if (c->channel && c->channel->state() != UA_SECURECHANNELSTATE_CLOSED) {
        c->disconnecting = true;
        c->channel->close(UA_STATUSCODE_GOOD);
    }
    notifyState(c);
}

UA_StatusCode UA_Client_disconnectAsync(UA_Client *c) {
    ClientLock lock(c);
    c->goal = Goal::None;
    c->reconnecting = false;
    c->keepSession = false;
    UA_EventLoop *el = c->config.eventLoop;
    if (c->reconnectTimer && el) {
        el->removeTimer(el, c->reconnectTimer);
        c->reconnectTimer = 0;
    }
    if (c->channel && c->channel->state() == UA_SECURECHANNELSTATE_OPEN && c->sessionState != UA_SESSIONSTATE_CLOSED) {
        c->sessionState = UA_SESSIONSTATE_CLOSING;
        UA_CloseSessionRequest req;
        UA_CloseSessionRequest_init(&req);
        req.deleteSubscriptions = true;
        UA_StatusCode res = sendRequest(
            c, &req, &UA_TYPES[UA_TYPES_CLOSESESSIONREQUEST], &UA_TYPES[UA_TYPES_CLOSESESSIONRESPONSE],
            [c](void *) { finishDisconnect(c); }, nullptr, 0, false, false);
        if (res == UA_STATUSCODE_GOOD) {
            notifyState(c);
            return UA_STATUSCODE_GOOD;
        }
    }
    finishDisconnect(c);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_disconnect(UA_Client *c) {
    ClientLock lock(c);
    UA_Client_disconnectAsync(c);
    UA_StatusCode res = waitFor(c, [c] { return !c->channel && c->sessionState == UA_SESSIONSTATE_CLOSED; });
    // Called from inside the event loop: the disconnect completes in later iterations.
    return res == UA_STATUSCODE_BADINTERNALERROR ? UA_STATUSCODE_GOOD : res;
}

UA_StatusCode UA_Client_disconnectSecureChannelAsync(UA_Client *c) {
    ClientLock lock(c);
    c->goal = Goal::None;
    c->reconnecting = false;
    if (c->channel && c->channel->state() != UA_SECURECHANNELSTATE_CLOSED) {
        c->disconnecting = true;
        c->keepSession = true;
        c->channel->close(UA_STATUSCODE_GOOD);
    }
    notifyState(c);
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_disconnectSecureChannel(UA_Client *c) {
    ClientLock lock(c);
    UA_Client_disconnectSecureChannelAsync(c);
    UA_StatusCode res = waitFor(c, [c] { return !c->channel; });
    return res == UA_STATUSCODE_BADINTERNALERROR ? UA_STATUSCODE_GOOD : res;
}

UA_StatusCode UA_Client_activateCurrentSessionAsync(UA_Client *c) {
    ClientLock lock(c);
    if (!c->channel || c->channel->state() != UA_SECURECHANNELSTATE_OPEN) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    if (c->sessionState != UA_SESSIONSTATE_CREATED && c->sessionState != UA_SESSIONSTATE_ACTIVATED)
        return UA_STATUSCODE_BADSESSIONCLOSED;
    c->goal = Goal::Session;
    c->connectStatus = UA_STATUSCODE_GOOD;
    c->connectDeadline = nowMono(c) + static_cast<UA_DateTime>(c->config.timeout) * kMsec;
    if (c->endpointSelected)
        activateSession(c);
    else
        channelOpened(c); // the endpoint and its token policy first
    notifyState(c);
    return c->goal == Goal::None ? c->connectStatus : UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_activateCurrentSession(UA_Client *c) {
    ClientLock lock(c);
    UA_StatusCode res = UA_Client_activateCurrentSessionAsync(c);
    if (res != UA_STATUSCODE_GOOD) return res;
    res = waitFor(c, [c] { return c->goal == Goal::None || c->sessionState == UA_SESSIONSTATE_ACTIVATED; });
    if (res != UA_STATUSCODE_GOOD) return res;
    return c->sessionState == UA_SESSIONSTATE_ACTIVATED ? UA_STATUSCODE_GOOD : c->connectStatus;
}

UA_StatusCode UA_Client_activateSessionAsync(UA_Client *c, const UA_NodeId authenticationToken,
                                             const UA_ByteString serverNonce) {
    ClientLock lock(c);
    if (c->deleting) return UA_STATUSCODE_BADSHUTDOWN;
    if (c->sessionState == UA_SESSIONSTATE_ACTIVATED && c->channel && c->channel->state() == UA_SECURECHANNELSTATE_OPEN)
        return UA_STATUSCODE_BADINVALIDSTATE; // already has a session: disconnect first
    UA_NodeId_clear(&c->authenticationToken);
    UA_NodeId_copy(&authenticationToken, &c->authenticationToken);
    UA_ByteString_clear(&c->serverNonce);
    UA_ByteString_copy(&serverNonce, &c->serverNonce);
    c->sessionState = UA_SESSIONSTATE_CREATED;
    if (c->channel && c->channel->state() == UA_SECURECHANNELSTATE_OPEN)
        return UA_Client_activateCurrentSessionAsync(c);
    return startConnect(c, nullptr, Goal::Session);
}

UA_StatusCode UA_Client_activateSession(UA_Client *c, const UA_NodeId authenticationToken,
                                        const UA_ByteString serverNonce) {
    ClientLock lock(c);
    UA_StatusCode res = UA_Client_activateSessionAsync(c, authenticationToken, serverNonce);
    if (res != UA_STATUSCODE_GOOD) return res;
    res = waitFor(c, [c] { return c->goal == Goal::None || c->sessionState == UA_SESSIONSTATE_ACTIVATED; });
    if (res != UA_STATUSCODE_GOOD) return res;
    return c->sessionState == UA_SESSIONSTATE_ACTIVATED ? UA_STATUSCODE_GOOD : c->connectStatus;
}

UA_StatusCode UA_Client_getSessionAuthenticationToken(UA_Client *c, UA_NodeId *authenticationToken,
                                                      UA_ByteString *serverNonce) {
    ClientLock lock(c);
    if (c->sessionState != UA_SESSIONSTATE_CREATED && c->sessionState != UA_SESSIONSTATE_ACTIVATED)
        return UA_STATUSCODE_BADSESSIONCLOSED;
    UA_StatusCode res = UA_NodeId_copy(&c->authenticationToken, authenticationToken);
    if (res == UA_STATUSCODE_GOOD) res = UA_ByteString_copy(&c->serverNonce, serverNonce);
    return res;
}

UA_StatusCode UA_Client_renewSecureChannel(UA_Client *c) {
    ClientLock lock(c);
    if (!c->channel || c->channel->state() != UA_SECURECHANNELSTATE_OPEN) return UA_STATUSCODE_BADSERVERNOTCONNECTED;
    return c->channel->renew();
}

UA_StatusCode UA_Client_startListeningForReverseConnect(UA_Client *, const UA_String *, size_t, UA_UInt16) {
    return UA_STATUSCODE_BADNOTSUPPORTED;
}

UA_StatusCode UA_Client_run_iterate(UA_Client *c, UA_UInt32 timeout) {
    UA_EventLoop *el;
    {
        ClientLock lock(c);
        el = c->config.eventLoop;
        if (!el) return UA_STATUSCODE_BADINTERNALERROR;
        ensureLoop(c);
    }
    UA_StatusCode res = el->run(el, timeout);
    if (res != UA_STATUSCODE_GOOD) return res;
    ClientLock lock(c);
    return c->connectStatus;
}

static volatile std::sig_atomic_t interrupted = 0;

UA_StatusCode UA_Client_runUntilInterrupt(UA_Client *c) {
    UA_EventLoop *el = c->config.eventLoop;
    if (!el) return UA_STATUSCODE_BADINTERNALERROR;
    UA_InterruptManager *im = nullptr;
    for (UA_EventSource *es = el->eventSources; es; es = es->next)
        if (es->eventSourceType == UA_EVENTSOURCETYPE_INTERRUPTMANAGER)
            im = reinterpret_cast<UA_InterruptManager *>(es);
    if (!im) return UA_STATUSCODE_BADINTERNALERROR;
    interrupted = 0;
    auto onSignal = [](UA_InterruptManager *, uintptr_t, void *, const UA_KeyValueMap *) { interrupted = 1; };
    {
        ClientLock lock(c);
        ensureLoop(c);
    }
    im->registerInterrupt(im, SIGINT, &UA_KEYVALUEMAP_NULL, onSignal, nullptr);
    im->registerInterrupt(im, SIGTERM, &UA_KEYVALUEMAP_NULL, onSignal, nullptr);
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    while (!interrupted) {
        res = UA_Client_run_iterate(c, 100);
        if (res & 0x80000000u) break;
        res = UA_STATUSCODE_GOOD;
    }
    im->deregisterInterrupt(im, SIGINT);
    im->deregisterInterrupt(im, SIGTERM);
    return res;
}

// Channel and session internals

UA_StatusCode UA_Client_getChannelInfo(UA_Client *c, UA_ClientChannelInfo *info) {
    ClientLock lock(c);
    std::memset(info, 0, sizeof *info);
    ua::SecureChannel *ch = c->channel.get();
    info->state = ch ? ch->state() : UA_SECURECHANNELSTATE_CLOSED;
    UA_StatusCode res = UA_STATUSCODE_GOOD;
    if (c->endpointSelected && c->selectedEndpoint.endpointUrl.length > 0)
        res |= UA_String_copy(&c->selectedEndpoint.endpointUrl, &info->endpointUrl);
    else if (!c->endpointUrl.empty())
        info->endpointUrl = UA_String_fromChars(c->endpointUrl.c_str());
    else
        res |= UA_String_copy(&c->config.endpointUrl, &info->endpointUrl);
    if (ch) {
        info->securityMode = ch->securityMode();
        if (ch->policy()) res |= UA_String_copy(&ch->policy()->policyUri, &info->securityPolicyUri);
        res |= UA_ByteString_copy(&ch->remoteCertificate(), &info->serverCertificate);
        info->securityToken = ch->securityToken();
        if (ch->nextRenewal() != 0 && c->config.eventLoop) {
            UA_EventLoop *el = c->config.eventLoop;
            const UA_DateTime left = ch->nextRenewal() - el->dateTime_nowMonotonic(el);
            info->nextRenewal = el->dateTime_now(el) + (left > 0 ? left : 0);
        }
    }
    if (res != UA_STATUSCODE_GOOD) UA_ClientChannelInfo_clear(info);
    return res;
}

void UA_ClientChannelInfo_clear(UA_ClientChannelInfo *info) {
    UA_String_clear(&info->endpointUrl);
    UA_String_clear(&info->securityPolicyUri);
    UA_ByteString_clear(&info->serverCertificate);
    std::memset(info, 0, sizeof *info);
}

UA_StatusCode UA_Client_getSessionInfo(UA_Client *c, UA_ClientSessionInfo *info) {
    ClientLock lock(c);
    std::memset(info, 0, sizeof *info);
    info->state = c->sessionState;
    UA_StatusCode res = UA_NodeId_copy(&c->sessionId, &info->sessionId);
    res |= UA_NodeId_copy(&c->authenticationToken, &info->authenticationToken);
    res |= UA_ByteString_copy(&c->serverNonce, &info->serverNonce);
    if (res != UA_STATUSCODE_GOOD) UA_ClientSessionInfo_clear(info);
    return res;
}

void UA_ClientSessionInfo_clear(UA_ClientSessionInfo *info) {
    UA_NodeId_clear(&info->sessionId);
    UA_NodeId_clear(&info->authenticationToken);
    UA_ByteString_clear(&info->serverNonce);
    std::memset(info, 0, sizeof *info);
}

static UA_StatusCode connectionAttribute(UA_Client *c, const UA_QualifiedName &key, UA_Variant *out, bool copy) {
    ClientLock lock(c);
    UA_Variant_init(out);
    const UA_String name = key.name;
    auto is = [&](const char *k) {
        UA_String s = UA_STRING(const_cast<char *>(k));
        return key.namespaceIndex == 0 && UA_String_equal(&name, &s);
    };
    void *p = nullptr;
    const UA_DataType *type = nullptr;
    if (is("serverDescription")) {
        p = &c->selectedEndpoint.server;
        type = &UA_TYPES[UA_TYPES_APPLICATIONDESCRIPTION];
    } else if (is("securityPolicyUri")) {
        if (!c->channel || !c->channel->policy()) return UA_STATUSCODE_BADNOTCONNECTED;
        p = &c->channel->policy()->policyUri;
        type = &UA_TYPES[UA_TYPES_STRING];
    } else if (is("securityMode")) {
        if (!c->channel) return UA_STATUSCODE_BADNOTCONNECTED;
        static thread_local UA_MessageSecurityMode mode;
        mode = c->channel->securityMode();
        if (copy) return UA_Variant_setScalarCopy(out, &mode, &UA_TYPES[UA_TYPES_MESSAGESECURITYMODE]);
        p = &mode;
        type = &UA_TYPES[UA_TYPES_MESSAGESECURITYMODE];
    } else {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    if (copy) return UA_Variant_setScalarCopy(out, p, type);
    UA_Variant_setScalar(out, p, type);
    out->storageType = UA_VARIANT_DATA_NODELETE;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_getConnectionAttribute(UA_Client *client, const UA_QualifiedName key, UA_Variant *outValue) {
    return connectionAttribute(client, key, outValue, false);
}

UA_StatusCode UA_Client_getConnectionAttributeCopy(UA_Client *client, const UA_QualifiedName key,
                                                   UA_Variant *outValue) {
    return connectionAttribute(client, key, outValue, true);
}

UA_StatusCode UA_Client_getConnectionAttribute_scalar(UA_Client *client, const UA_QualifiedName key,
                                                      const UA_DataType *type, void *outValue) {
    UA_Variant v;
    UA_StatusCode res = connectionAttribute(client, key, &v, true);
    if (res != UA_STATUSCODE_GOOD) return res;
    if (!UA_Variant_hasScalarType(&v, type)) {
        UA_Variant_clear(&v);
        return UA_STATUSCODE_BADTYPEMISMATCH;
    }
    std::memcpy(outValue, v.data, type->memSize);
    std::memset(v.data, 0, type->memSize);
    UA_Variant_clear(&v);
    return UA_STATUSCODE_GOOD;
}

// Services

void __UA_Client_Service(UA_Client *client, const void *request, const UA_DataType *requestType, void *response,
                         const UA_DataType *responseType) {
    syncService(client, request, requestType, response, responseType);
}

UA_StatusCode __UA_Client_AsyncServiceEx(UA_Client *c, const void *request, const UA_DataType *requestType,
                                         UA_ClientAsyncServiceCallback callback, const UA_DataType *responseType,
                                         void *userdata, UA_UInt32 *requestId, UA_UInt32 timeout) {
    ClientLock lock(c);
    ensureLoop(c);
    UA_UInt32 id = 0;
    // The request id is known only after sending; keep it in a shared slot the callback reads.
    std::shared_ptr<UA_UInt32> slot = std::make_shared<UA_UInt32>(0);
    UA_StatusCode res = sendRequest(
        c, request, requestType, responseType,
        [c, callback, userdata, slot](void *r) {
            if (callback) callback(c, userdata, *slot, r);
        },
        &id, timeout, needsSession(requestType), true);
    if (res != UA_STATUSCODE_GOOD) return res;
    *slot = id;
    if (requestId) *requestId = id;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode __UA_Client_AsyncService(UA_Client *client, const void *request, const UA_DataType *requestType,
                                       UA_ClientAsyncServiceCallback callback, const UA_DataType *responseType,
                                       void *userdata, UA_UInt32 *requestId) {
    return __UA_Client_AsyncServiceEx(client, request, requestType, callback, responseType, userdata, requestId, 0);
}

UA_StatusCode UA_Client_getAsyncRequestHandle(UA_Client *c, UA_UInt32 requestId, UA_UInt32 *requestHandle) {
    ClientLock lock(c);
    auto it = c->calls.find(requestId);
    if (it == c->calls.end()) return UA_STATUSCODE_BADNOTFOUND;
    *requestHandle = it->second.requestHandle;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_cancelByRequestHandle(UA_Client *c, UA_UInt32 requestHandle, UA_UInt32 *cancelCount) {
    UA_CancelRequest req;
    UA_CancelRequest_init(&req);
    req.requestHandle = requestHandle;
    UA_CancelResponse resp;
    __UA_Client_Service(c, &req, &UA_TYPES[UA_TYPES_CANCELREQUEST], &resp, &UA_TYPES[UA_TYPES_CANCELRESPONSE]);
    const UA_StatusCode res = resp.responseHeader.serviceResult;
    if (cancelCount) *cancelCount = resp.cancelCount;
    UA_CancelResponse_clear(&resp);
    return res;
}

UA_StatusCode UA_Client_cancelByRequestId(UA_Client *c, UA_UInt32 requestId, UA_UInt32 *cancelCount) {
    UA_UInt32 handle = 0;
    UA_StatusCode res = UA_Client_getAsyncRequestHandle(c, requestId, &handle);
    if (res != UA_STATUSCODE_GOOD) return res;
    return UA_Client_cancelByRequestHandle(c, handle, cancelCount);
}

// Timed and repeated callbacks

static void userCallbackTrampoline(void *application, void *data) {
    auto *c = static_cast<UA_Client *>(application);
    ClientLock lock(c);
    auto *rec = static_cast<UA_Client::UserCallback *>(data);
    // The record may already have been removed: look it up by address.
    UA_UInt64 id = 0;
    for (auto &[k, v] : c->userCallbacks)
        if (v.get() == rec) {
            id = k;
            break;
        }
    if (!id) return;
    UA_ClientCallback cb = rec->callback;
    void *d = rec->data;
    if (rec->once) c->userCallbacks.erase(id);
    cb(c, d);
}

static UA_StatusCode addUserCallback(UA_Client *c, UA_ClientCallback callback, void *data, double interval, bool once,
                                     UA_UInt64 *callbackId) {
    if (!callback) return UA_STATUSCODE_BADINVALIDARGUMENT;
    ClientLock lock(c);
    UA_EventLoop *el = c->config.eventLoop;
    if (!el || c->deleting) return UA_STATUSCODE_BADINTERNALERROR;
    ensureLoop(c);
    auto rec = std::make_unique<UA_Client::UserCallback>(UA_Client::UserCallback{callback, data, once});
    UA_UInt64 id = 0;
    UA_StatusCode res = el->addTimer(el, userCallbackTrampoline, c, rec.get(), interval, nullptr,
                                     once ? UA_TIMERPOLICY_ONCE : UA_TIMERPOLICY_CURRENTTIME, &id);
    if (res != UA_STATUSCODE_GOOD) return res;
    c->userCallbacks.emplace(id, std::move(rec));
    if (callbackId) *callbackId = id;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode UA_Client_addTimedCallback(UA_Client *c, UA_ClientCallback callback, void *data, UA_DateTime date,
                                         UA_UInt64 *callbackId) {
    const UA_DateTime now = UA_DateTime_now();
    const double ms = date > now ? static_cast<double>(date - now) / kMsec : 0.0;
    return addUserCallback(c, callback, data, ms, true, callbackId);
}

UA_StatusCode UA_Client_addRepeatedCallback(UA_Client *c, UA_ClientCallback callback, void *data, UA_Double interval_ms,
                                            UA_UInt64 *callbackId) {
    if (!(interval_ms > 0)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return addUserCallback(c, callback, data, interval_ms, false, callbackId);
}

UA_StatusCode UA_Client_changeRepeatedCallbackInterval(UA_Client *c, UA_UInt64 callbackId, UA_Double interval_ms) {
    ClientLock lock(c);
    UA_EventLoop *el = c->config.eventLoop;
    auto it = c->userCallbacks.find(callbackId);
    if (!el || it == c->userCallbacks.end() || it->second->once) return UA_STATUSCODE_BADNOTFOUND;
    if (!(interval_ms > 0)) return UA_STATUSCODE_BADINVALIDARGUMENT;
    return el->modifyTimer(el, callbackId, interval_ms, nullptr, UA_TIMERPOLICY_CURRENTTIME);
}

void UA_Client_removeCallback(UA_Client *c, UA_UInt64 callbackId) {
    ClientLock lock(c);
    UA_EventLoop *el = c->config.eventLoop;
    auto it = c->userCallbacks.find(callbackId);
    if (it == c->userCallbacks.end()) return;
    if (el) el->removeTimer(el, callbackId);
    c->userCallbacks.erase(it);
}

// Namespaces and data types

UA_StatusCode UA_Client_getNamespaceUri(UA_Client *c, UA_UInt16 index, UA_String *nsUri) {
    ClientLock lock(c);
    if (index >= c->namespaces.size()) return UA_STATUSCODE_BADNOTFOUND;
    *nsUri = UA_String_fromChars(c->namespaces[index].c_str());
    return nsUri->data ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADOUTOFMEMORY;
}

UA_StatusCode UA_Client_getNamespaceIndex(UA_Client *c, const UA_String nsUri, UA_UInt16 *outIndex) {
    ClientLock lock(c);
    const std::string uri = toStd(nsUri);
    for (size_t i = 0; i < c->namespaces.size(); ++i)
        if (c->namespaces[i] == uri) {
            *outIndex = static_cast<UA_UInt16>(i);
            return UA_STATUSCODE_GOOD;
        }
    return UA_STATUSCODE_BADNOTFOUND;
}

UA_StatusCode UA_Client_addNamespace(UA_Client *c, const UA_String nsUri, UA_UInt16 *outIndex) {
    ClientLock lock(c);
    if (UA_Client_getNamespaceIndex(c, nsUri, outIndex) == UA_STATUSCODE_GOOD) return UA_STATUSCODE_GOOD;
    if (c->namespaces.size() >= 0xFFFF) return UA_STATUSCODE_BADOUTOFRANGE;
    c->namespaces.push_back(toStd(nsUri));
    *outIndex = static_cast<UA_UInt16>(c->namespaces.size() - 1);
    return UA_STATUSCODE_GOOD;
}

const UA_DataType *UA_Client_findDataType(UA_Client *c, const UA_NodeId *typeId) {
    return UA_findDataTypeWithCustom(typeId, c->config.customDataTypes);
}

} // extern "C"
