// The client's secure channel: opening it, answering responses, reconnecting, and what follows a closed channel.
#include "client/ClientImpl.hpp"

#include <ua/certificategroup.h>
#include <ua/encoding_binary.h>
#include <ua/log_stdout.h>

#include <csignal>
#include <cstddef>
#include <ua/nodeids.h>
#include <cstdarg>
#include <cstring>
#include <new>
#include <utility>

using namespace ua::client;

namespace {

// Values of the configuration's rule handling fields.
constexpr UA_UInt32 kRuleAbort = 1;
constexpr UA_UInt32 kRuleAccept = 3;
// Pause before a repeated attempt. The first attempt after a lost connection starts at once in
// channelClosed; only the later ones wait this second.
constexpr UA_UInt32 kReconnectDelayMs = 1000;
constexpr size_t kMaxKeptArenaBytes = 4 * 1024 * 1024; // a larger publish arena is freed after its response

} // namespace

namespace ua::client {

// Runs when the last share of a publish response is dropped, which may be well after
// handleResponse has returned. It hands the block back to the client for the next publish
// response, and takes the lock because the kept block belongs to the client's shared state.
HeldResponse::~HeldResponse() {
    // The response goes first, since its decoded values may lie in the arena that is given away or
    // freed below.
    if (response) UA_delete(response, type);
    // A block of exactly 4,194,304 bytes is still kept; one byte more and it is freed with this
    // object.
    if (!arena || arenaSize > kMaxKeptArenaBytes) return;
    ClientLock lock(client);
    // Two responses can be alive at once, each with its own block. The first one back is kept, and
    // the other is freed by its unique_ptr.
    if (client->publishArena) return;
    client->publishArena = std::move(arena);
    client->publishArenaSize = arenaSize;
}

namespace {

// The callback pointer is captured now, so the notification uses the function configured at this
// moment even if the configuration changes before it runs.
void serviceProcessed(UA_Client *c) {
    if (auto cb = c->config.globalNotificationCallback)
        toApplication(c,
                      [c, cb] { cb(c, UA_APPLICATIONNOTIFICATIONTYPE_CLIENT_SERVICE_PROCESSED, UA_KEYVALUEMAP_NULL); });
}

} // namespace

// Responses

static void handleResponse(UA_Client *c, UA_UInt32 requestId, const UA_ByteString &body) {
    // Counted as traffic even when the request turns out to be unknown, because the server has
    // shown that it is alive.
    c->lastTraffic = nowMono(c);
    auto it = c->calls.find(requestId);
    if (it == c->calls.end()) {
        logClient(c, UA_LOGLEVEL_DEBUG, "Response to unknown request %u dropped", static_cast<unsigned>(requestId));
        return;
    }
    // Taken out of the map before its callback runs: the callback may send requests or close the
    // channel, which changes the map, and a request that is gone from it cannot be answered a
    // second time.
    AsyncCall call = std::move(it->second);
    c->calls.erase(it);
    if (call.publish && c->publishInFlight > 0) c->publishInFlight--;

    // A publish response's small values are decoded into one block that outlives the response (destroyed
    // after it below) and is reused by the next one; a response decoded while this one is processed (from a
    // callback) gets a block of its own. The encoded message is larger than what goes into the block in all
    // but odd layouts, whose surplus values get heap blocks.
    // Only the client's own Publish: the response of an application's request is handed over to it.
    const bool publish = call.responseType == &UA_TYPES[UA_TYPES_PUBLISHRESPONSE] && call.ownPublish;
    // Declared before the arena and the response because it owns the memory that both use. Outside
    // the publish case it stays empty and the values are decoded onto the heap.
    std::unique_ptr<UA_Byte[]> arenaBlock;
    UA_DecodeArena arena{};
    if (publish) {
        arenaBlock = std::move(c->publishArena);
        // Size and block leave the client together, so a publish response handled in the meantime
        // finds size 0 and allocates its own.
        arena.size = std::exchange(c->publishArenaSize, 0);
        // With a body of 10,000 bytes, a kept block of 6,000 is replaced by one of 10,000, while a
        // kept block of 20,000 is reused at its full size. If the allocation fails, the size
        // becomes 0 and the null data pointer makes the decoding below go without an arena.
        if (arena.size < body.length) {
            arenaBlock.reset(new (std::nothrow) UA_Byte[body.length]);
            arena.size = arenaBlock ? body.length : 0;
        }
        arena.data = arenaBlock.get();
    }

    size_t offset = 0;
    UA_NodeId typeId;
    // The body starts with the type id, and offset ends up just behind it. If the id takes 4 bytes
    // of a 100 byte body, rest covers the remaining 96.
    UA_StatusCode res = UA_decodeBinaryInternal(&body, &offset, &typeId, &UA_TYPES[UA_TYPES_NODEID], nullptr);
    void *response = nullptr;
    if (res == UA_STATUSCODE_GOOD) {
        // Only a view into body, so it is not cleared.
        UA_ByteString rest{body.length - offset, body.data + offset};
        UA_DecodeBinaryOptions opts{};
        opts.customTypes = c->config.customDataTypes;
        if (arena.data) opts.arena = &arena;
        // Three outcomes: the expected type is decoded as it is, a ServiceFault is turned into the
        // expected type, and anything else counts as a decoding error.
        if (UA_NodeId_equal(&typeId, &call.responseType->binaryEncodingId)) {
            response = UA_new(call.responseType);
            if (!response) {
                res = UA_STATUSCODE_BADOUTOFMEMORY;
            } else {
                res = UA_decodeBinary(&rest, response, call.responseType, &opts);
                if (res != UA_STATUSCODE_GOOD) {
                    // A partly decoded response is not shown to the callback. With response back
                    // at null, the common error path below builds one that carries the status.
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
                    // Response types begin with their header, so the fault's header can be placed
                    // there without knowing the concrete type. The callback then has one response
                    // type to deal with and finds the failure in serviceResult.
                    auto *h = static_cast<UA_ResponseHeader *>(response);
                    *h = fault.responseHeader; // moved
                    // A fault is a failure whatever code it carries.
                    if (!UA_StatusCode_isBad(h->serviceResult)) h->serviceResult = UA_STATUSCODE_BADUNEXPECTEDERROR;
                } else {
                    // The header has not been moved in this branch, so the fault still owns its
                    // contents.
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
        // The framing and the security layer held, so only this request fails; the channel stays open.
        response = errorResponse(call.responseType, res == UA_STATUSCODE_GOOD ? UA_STATUSCODE_BADDECODINGERROR : res);
    }
    if (publish) {
        // Its notifications may wait in the outbox: the response and its block live as long as they do.
        c->currentPublish = std::shared_ptr<HeldResponse>(
            new HeldResponse{c, response, call.responseType, std::move(arenaBlock), arena.size});
        // While the callback runs, currentPublish lets the code below it take a share of the
        // response. The reset drops only this reference: without another share, response and block
        // are released here, otherwise with the last holder.
        if (call.done) call.done(response);
        c->currentPublish.reset();
    } else {
        // The response lives only as long as the callback, which has to copy or move out whatever
        // it wants to keep.
        if (call.done) call.done(response);
        if (response) UA_delete(response, call.responseType);
    }
    if (call.notify) serviceProcessed(c);
}

// Ends a call without a message from the server: the callback gets an error response of the type
// it expects, so it needs no separate failure path. The call must already be out of c->calls.
static void answerCall(UA_Client *c, AsyncCall &call, UA_StatusCode status) {
    if (call.publish && c->publishInFlight > 0) c->publishInFlight--;
    void *response = errorResponse(call.responseType, status);
    if (call.done) call.done(response);
    if (response) UA_delete(response, call.responseType);
    if (call.notify) serviceProcessed(c);
}

// An id that is no longer in the map is ignored, so an abort that arrives after the response does
// nothing. As in handleResponse, the entry is removed before the callback runs.
void answerOne(UA_Client *c, UA_UInt32 requestId, UA_StatusCode status) {
    auto it = c->calls.find(requestId);
    if (it == c->calls.end()) return;
    AsyncCall call = std::move(it->second);
    c->calls.erase(it);
    answerCall(c, call, status);
}

// Channel

void openChannel(UA_Client *c) {
    // Failures are reported through connectFailed, not by a return value. c->channel must be empty
    // on entry, because the assignment further down would destroy a channel still held there.
    UA_ClientConfig &cfg = c->config;
    // A configured endpoint with a policy URI takes the place of discovery: channelOpened then
    // goes straight to the session. The old copies are cleared first because the client owns them.
    if (!c->endpointSelected && cfg.endpoint.securityPolicyUri.length > 0) {
        UA_EndpointDescription_clear(&c->selectedEndpoint);
        UA_EndpointDescription_copy(&cfg.endpoint, &c->selectedEndpoint);
        UA_UserTokenPolicy_clear(&c->selectedTokenPolicy);
        UA_UserTokenPolicy_copy(&cfg.userTokenPolicy, &c->selectedTokenPolicy);
        c->endpointSelected = true;
    }
    // Starting values for a channel without security. A selected endpoint overrides them; the
    // configured policy counts only when no session is wanted. A session without an endpoint
    // therefore begins unsecured, just to ask for the endpoints.
    UA_String uri = UA_STRING_STATIC(UA_SECURITY_POLICY_NONE_URI);
    UA_MessageSecurityMode mode = UA_MESSAGESECURITYMODE_NONE;
    UA_ByteString serverCert = UA_BYTESTRING_NULL;
    const bool wantsSession = c->goal == Goal::Session && !cfg.noSession;
    if (c->endpointSelected) {
        uri = c->selectedEndpoint.securityPolicyUri;
        mode = c->selectedEndpoint.securityMode;
        // Like uri, this borrows the memory of selectedEndpoint and must not be cleared here.
        serverCert = c->selectedEndpoint.serverCertificate;
    } else if (!wantsSession && cfg.securityPolicyUri.length > 0) {
        uri = cfg.securityPolicyUri;
        mode = cfg.securityMode != UA_MESSAGESECURITYMODE_INVALID ? cfg.securityMode : UA_MESSAGESECURITYMODE_NONE;
    }
    UA_SecurityPolicy *policy = findPolicy(cfg.securityPolicies, cfg.securityPoliciesSize, uri);
    if (!policy && isNoneUri(uri)) {
        // Endpoint discovery needs no configured policy.
        if (!c->discoveryNoneReady) {
            // Created on first need and kept in the client; the flag stops later openings from
            // initialising it again over the existing one.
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
    sc.ownerLock = &c->channelLock;
    auto ch = std::make_unique<ua::SecureChannel>(ua::ChannelRole::Client, cfg.eventLoop, std::move(sc));
    // Lets the callbacks recognise their own channel after ownership has moved to the client. A
    // closed channel goes to c->retired and is not destroyed on the spot, so its callback can
    // finish running.
    ua::SecureChannel *raw = ch.get();
    ch->onStateChange = [c, raw](UA_SecureChannelState state, UA_StatusCode) {
        // Late events of a replaced or retired channel must not overwrite the state of the current
        // one.
        if (c->channel.get() != raw) return;
        c->channelState = state;
        if (state != UA_SECURECHANNELSTATE_CLOSING && state != UA_SECURECHANNELSTATE_CLOSED) connectStepStarted(c);
        // The state is stored before this call, which may already send requests, and notifyState
        // comes last so that it reports the outcome of both.
        if (state == UA_SECURECHANNELSTATE_OPEN && !c->deleting) channelOpened(c);
        notifyState(c);
    };
    ch->onMessage = [c](UA_UInt32 requestId, const UA_ByteString &body) { handleResponse(c, requestId, body); };
    ch->onAbort = [c](UA_UInt32 requestId, UA_StatusCode status) { answerOne(c, requestId, status); };
    ch->onClosed = [c, raw] { channelClosed(c, raw, raw->closeStatus()); };
    // Stored before connecting, since the callbacks compare c->channel with raw and would ignore
    // events that arrive during connectTcp.
    c->channel = std::move(ch);
    UA_StatusCode res = raw->connectTcp(c->endpointUrl);
    // If onClosed has already run inside connectTcp, the channel is retired and the failure
    // handled, so the second test prevents doing it twice. Otherwise the channel is retired first:
    // connectFailed then finds none to close and, while reconnecting, starts the timer.
    if (res != UA_STATUSCODE_GOOD && c->channel.get() == raw) {
        c->retired.push_back(std::move(c->channel));
        c->channelState = UA_SECURECHANNELSTATE_CLOSED;
        connectFailed(c, res);
    }
}

static void scheduleReconnect(UA_Client *c) {
    UA_EventLoop *el = c->config.eventLoop;
    // A nonzero id means that an attempt is already pending, so repeated failures do not pile up
    // timers.
    if (c->reconnectTimer || !el) return;
    el->addTimer(
        el,
        [](void *app, void *) {
            auto *cl = static_cast<UA_Client *>(app);
            ClientLock lock(cl);
            // Cleared before openChannel, because an attempt that fails at once comes back to
            // scheduleReconnect, which would do nothing while the id is set.
            cl->reconnectTimer = 0;
            // During the pause the client may have been disconnected, marked for deletion or given
            // a channel by another path; the attempt is then dropped.
            if (cl->deleting || !cl->reconnecting || cl->goal == Goal::None || cl->channel) return;
            // Each attempt gets the whole timeout anew. The cast makes the multiplication use the
            // wide time type, not 32 bits.
            cl->connectDeadline = nowMono(cl) + static_cast<UA_DateTime>(cl->config.timeout) * kMsec;
            openChannel(cl);
            notifyState(cl);
        },
        c, nullptr, kReconnectDelayMs, nullptr, UA_TIMERPOLICY_ONCE, &c->reconnectTimer);
}

void connectFailed(UA_Client *c, UA_StatusCode status) {
    // A failure needs a bad code, so a good or uncertain status is replaced.
    if (!UA_StatusCode_isBad(status)) status = UA_STATUSCODE_BADCONNECTIONCLOSED;
    // The requests that the failure answers report it again: the first cause stands.
    if (c->goal == Goal::None && UA_StatusCode_isBad(c->connectStatus) && !c->reconnecting) return;
    c->connectStatus = status;
    logClient(c, UA_LOGLEVEL_WARNING, "Connecting failed: %s", UA_StatusCode_name(status));
    if (c->reconnecting && !c->deleting && c->goal != Goal::None) {
        // Keep trying after a pause; the old session may still be activated again.
        if (c->channel) {
            // Closing leads to channelClosed, which sees reconnecting set and starts the timer.
            // Without a channel no such event would come, hence the direct call in the other
            // branch.
            c->channel->close(status);
        } else {
            scheduleReconnect(c);
        }
        return;
    }
    // Cleared before the session is dropped and the channel closed: requests answered by that may
    // call connectFailed again and are stopped by the check at the top, and channelClosed starts
    // no reconnect without a goal.
    c->goal = Goal::None;
    if (c->sessionState != UA_SESSIONSTATE_CLOSED && c->sessionState != UA_SESSIONSTATE_ACTIVATED)
        dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
    if (c->channel) c->channel->close(status);
}

// Picks the next step towards the goal: ask for endpoints, activate or create the session, or
// report the goal as reached when the channel alone was wanted.
void channelOpened(UA_Client *c) {
    c->lastTraffic = nowMono(c);
    if (c->goal == Goal::Session && !c->config.noSession) {
        if (!c->endpointSelected) {
            UA_GetEndpointsRequest req;
            UA_GetEndpointsRequest_init(&req);
            // Borrows the client's own string. The request owns nothing and is not cleared, which
            // would free memory of the std::string.
            req.endpointUrl = UA_STRING(const_cast<char *>(c->endpointUrl.c_str()));
            UA_StatusCode res =
                sendRequest(c, &req, &UA_TYPES[UA_TYPES_GETENDPOINTSREQUEST], &UA_TYPES[UA_TYPES_GETENDPOINTSRESPONSE],
                            [c](void *r) {
                                // Also called with an error response, for instance when the
                                // channel closes first, so the response may hold no endpoints.
                                auto *resp = static_cast<UA_GetEndpointsResponse *>(r);
                                selectEndpoint(c, resp);
                            },
                            nullptr, {});
            if (res != UA_STATUSCODE_GOOD) connectFailed(c, res);
            return;
        }
        // After a reconnect the token of the earlier session is still there, and activating that
        // session on the new channel avoids creating another.
        if (hasSessionToken(c))
            activateSession(c);
        else
            createSession(c);
        return;
    }
    if (c->goal != Goal::None) goalReached(c);
}

// The cases are tested from the most specific to the most general: another channel, deletion,
// endpoint switch, requested disconnect, lost connection, failed first attempt. Moving one changes
// what a deliberate close leads to.
void channelClosed(UA_Client *c, ua::SecureChannel *ch, UA_StatusCode status) {
    if (c->channel.get() != ch) {
        freeRetired(c);
        return;
    }
    c->errorReason = ch->errorReason();
    c->retired.push_back(std::move(c->channel));
    c->channelState = UA_SECURECHANNELSTATE_CLOSED;
    // Runs callbacks, which may change the goal or record a cause of failure. The tests below
    // therefore read the client's state only afterwards.
    answerAll(c, UA_STATUSCODE_BADSECURECHANNELCLOSED);
    if (c->deleting) {
        notifyState(c);
        return;
    }
    if (c->switchingEndpoint) {
        // Reset before opening, so that a failure of the new channel is not taken for another
        // switch.
        c->switchingEndpoint = false;
        openChannel(c);
        notifyState(c);
        return;
    }
    if (c->disconnecting) {
        c->disconnecting = false;
        // A session kept on purpose falls back from activated to created, because activation is
        // bound to the channel that has just gone; it can be activated again on the next one.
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
    // everConnected or reconnecting tells a lost connection from a first attempt that never
    // succeeded. The latter ends in connectFailed below and is not repeated.
    if (c->goal != Goal::None && (c->everConnected || c->reconnecting)) {
        // The connection was lost.
        c->connectStatus = status;
        if (c->config.noReconnect) {
            c->goal = Goal::None;
            c->reconnecting = false;
            dropSession(c, UA_STATUSCODE_BADSESSIONCLOSED);
        } else {
            // On the first loss, first is true and a channel is opened immediately. If that one
            // closes too, reconnecting is already set, first is false and the timer adds the
            // pause. The flags are set before openChannel because it can fail at once, and
            // connectFailed reads them.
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
        // A cause recorded earlier says more than the status of the close that followed it, so it
        // is preferred.
        connectFailed(c, c->connectStatus != UA_STATUSCODE_GOOD ? c->connectStatus : status);
    }
    notifyState(c);
}

} // namespace ua::client
