// SecureChannel: construction, connecting and attaching, connection events, close, keys, tokens and
// the renewal timer. Receiving, sending and the handshakes are in the SecureChannel*.cpp beside it.
#include "channel/SecureChannelInternal.hpp"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

// Carries a channel from its connection to its end and looks after its keys in between. connectTcp
// or attach starts it, connectionCallback passes on the loop's events under the owner's lock, and
// connectionClosed ends it and tells the owner. The event loop holds a small heap-allocated link
// instead of the channel, so the channel can go away while an event or a timer is still on its
// way. A token's policy context moves between current_, previous_, next_ and retired_ until
// releaseToken gives it back. One timer serves both the client's renewal and the server's token
// expiry.
extern "C" const UA_ConnectionConfig UA_ConnectionConfig_default = {
    0,                // protocolVersion
    65535,            // recvBufferSize
    65535,            // sendBufferSize
    32 * 1024 * 1024, // localMaxMessageSize
    0,                // remoteMaxMessageSize
    0,                // localMaxChunkCount
    0                 // remoteMaxChunkCount
};

namespace ua {

namespace channel_detail {

namespace {
std::atomic<UA_UInt32> channelIdCounter{0};
} // namespace

// The counter is atomic and shared by the whole process. Zero is skipped when it wraps, so
// 4294967295 is followed by 1, because handleOpnResponse treats channel id 0 as an invalid token.
UA_UInt32 newChannelId() {
    UA_UInt32 id = ++channelIdCounter;
    if (id == 0) id = ++channelIdCounter;
    return id;
}

} // namespace channel_detail

using namespace channel_detail;

namespace {

// Holds an owner's lock, when there is one, for a scope.
class OwnerLocked {
public:
    // The pointer is kept in this object, so the destructor can still unlock after
    // connectionCallback has deleted the link it was read from. A null pointer means the owner
    // gave no lock.
    explicit OwnerLocked(const ChannelOwnerLock *l) : l_(l) {
        if (l_) l_->lock(l_->context);
    }
    ~OwnerLocked() {
        if (l_) l_->unlock(l_->context);
    }
    OwnerLocked(const OwnerLocked &) = delete;
    OwnerLocked &operator=(const OwnerLocked &) = delete;

private:
    const ChannelOwnerLock *l_;
};

} // namespace

bool parseEndpointUrl(const std::string &url, std::string &host, UA_UInt16 &port, std::string &path) {
    static const std::string scheme = "opc.tcp://";
    if (url.size() <= scheme.size() || url.compare(0, scheme.size(), scheme) != 0) return false;
    size_t pos = scheme.size();
    size_t hostEnd;
    if (url[pos] == '[') {
        hostEnd = url.find(']', pos);
        if (hostEnd == std::string::npos) return false;
        host = url.substr(pos + 1, hostEnd - pos - 1);
        hostEnd++;
    } else {
        hostEnd = url.find_first_of(":/", pos);
        if (hostEnd == std::string::npos) hostEnd = url.size();
        host = url.substr(pos, hostEnd - pos);
    }
    if (host.empty()) return false;
    port = 4840;
    pos = hostEnd;
    if (pos < url.size() && url[pos] == ':') {
        size_t portEnd = url.find('/', pos + 1);
        if (portEnd == std::string::npos) portEnd = url.size();
        const std::string p = url.substr(pos + 1, portEnd - pos - 1);
        // At most five digits reach stoul, so it can neither throw nor overflow. The largest value
        // it can return, 99999, is caught by the range check below.
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
        const unsigned long v = std::stoul(p);
        if (v == 0 || v > 65535) return false;
        port = static_cast<UA_UInt16>(v);
        pos = portEnd;
    } else if (pos < url.size() && url[pos] != '/') {
        // Text directly after the host that starts neither a port nor a path, as in "[::1]x",
        // makes the URL invalid.
        return false;
    }
    path = pos < url.size() ? url.substr(pos) : std::string();
    return true;
}

SecureChannel::SecureChannel(ChannelRole role, UA_EventLoop *el, SecureChannelConfig config)
    : role_(role), el_(el), config_(std::move(config)) {
    // processHello and processAck refuse a peer whose buffers are below the same minimum, so a
    // smaller setting of our own is raised instead of being offered.
    if (config_.limits.recvBufferSize < kMinBufferSize) config_.limits.recvBufferSize = kMinBufferSize;
    if (config_.limits.sendBufferSize < kMinBufferSize) config_.limits.sendBufferSize = kMinBufferSize;
    if (role_ == ChannelRole::Client) {
        // A client knows its policy and mode from the start. A server leaves policy_ null until
        // processOpn picks one from the first OPN.
        policy_ = config_.policy;
        mode_ = config_.securityMode;
        UA_ByteString_copy(&config_.remoteCertificate, &remoteCertificate_);
    }
    config_.remoteCertificate = UA_BYTESTRING_NULL; // borrowed; our copy is remoteCertificate_
}

SecureChannel::~SecureChannel() {
    if (timerId_ && el_) el_->removeTimer(el_, timerId_);
    timerId_ = 0;
    // A link that is still set means the connection's final event has not come. Clearing both of
    // its fields turns later callbacks into no-ops, and connectionCallback deletes the link itself
    // on CLOSING.
    if (link_) {
        // The connection's remaining events are dropped; close it if nobody did.
        link_->channel = nullptr;
        link_->ownerLock.store(nullptr, std::memory_order_release);
        if (cm_ && !closingConnection_) cm_->closeConnection(cm_, connectionId_);
    }
    // The contexts go back through policy_, which is borrowed, so the policy must outlive the
    // channel.
    releaseToken(current_);
    releaseToken(previous_);
    releaseToken(next_);
    for (TokenState &ts : retired_) releaseToken(ts);
    UA_ByteString_clear(&remoteCertificate_);
    wipe(localNonce_);
    wipe(remoteNonce_);
}

void SecureChannel::log(UA_LogLevel level, const char *fmt, ...) const {
    const UA_Logger *l = config_.logger;
    if (!l || !l->log) return;
    va_list args;
    va_start(args, fmt);
    l->log(l->context, level, UA_LOGCATEGORY_SECURECHANNEL, fmt, args);
    va_end(args);
}

// Reporting happens on a real change only, so repeated calls with the same state are silent.
// closeStatus_ is stored before the callback, which lets the owner read closeStatus() inside it
// and lets connectionClosed pick up the reason given to close().
void SecureChannel::setState(UA_SecureChannelState state, UA_StatusCode status) {
    if (state == state_) return;
    state_ = state;
    if (state == UA_SECURECHANNELSTATE_CLOSED || state == UA_SECURECHANNELSTATE_CLOSING) closeStatus_ = status;
    if (onStateChange) onStateChange(state, status);
}

UA_UInt32 SecureChannel::nextRequestId() {
    // Zero is never handed out: after 4294967295 the counter goes to 0 and is raised at once to 1.
    if (++requestIdCounter_ == 0) ++requestIdCounter_;
    return requestIdCounter_;
}

UA_StatusCode SecureChannel::connectTcp(const std::string &url) {
    std::string host, path;
    UA_UInt16 port = 0;
    if (!parseEndpointUrl(url, host, port, path)) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
    // An endpoint URL set by the owner is kept, so the URL announced in HEL may differ from the
    // address that is dialled.
    if (config_.endpointUrl.empty()) config_.endpointUrl = url;
    UA_ConnectionManager *cm = nullptr;
    static const UA_String tcp = UA_STRING_STATIC("tcp");
    for (UA_EventSource *es = el_->eventSources; es; es = es->next) {
        if (es->eventSourceType != UA_EVENTSOURCETYPE_CONNECTIONMANAGER) continue;
        auto *c = reinterpret_cast<UA_ConnectionManager *>(es);
        if (UA_String_equal(&c->protocol, &tcp)) {
            cm = c;
            break;
        }
    }
    if (!cm) return UA_STATUSCODE_BADINTERNALERROR;
    UA_KeyValueMap params = UA_KEYVALUEMAP_NULL;
    UA_String hostStr{host.size(), reinterpret_cast<UA_Byte *>(host.data())};
    UA_StatusCode res = UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("address")), &hostStr,
                                                 &UA_TYPES[UA_TYPES_STRING]);
    if (res == UA_STATUSCODE_GOOD)
        res = UA_KeyValueMap_setScalar(&params, UA_QUALIFIEDNAME(0, const_cast<char *>("port")), &port,
                                       &UA_TYPES[UA_TYPES_UINT16]);
    if (res == UA_STATUSCODE_GOOD) {
        // The state and the link are set before openConnection, because the callback gets the link
        // as its context and connectionEvent recognises the new connection by the CONNECTING
        // state.
        setState(UA_SECURECHANNELSTATE_CONNECTING);
        cm_ = cm;
        link_ = new ConnectionLink{this, config_.ownerLock};
        res = cm->openConnection(cm, &params, nullptr, link_, &SecureChannel::connectionCallback);
        if (res != UA_STATUSCODE_GOOD) {
            delete link_;
            link_ = nullptr;
            cm_ = nullptr;
            setState(UA_SECURECHANNELSTATE_CLOSED, UA_STATUSCODE_BADCONNECTIONREJECTED);
        }
    }
    UA_KeyValueMap_clear(&params);
    return res;
}

// Entry point for the connection manager. The context slot holds the link and is set to null with
// the final event, after which further calls return at once. A null link->channel means the
// channel was destroyed earlier, so the event is dropped while the link is still freed on CLOSING.
void SecureChannel::connectionCallback(UA_ConnectionManager *cm, uintptr_t connectionId, void *,
                                       void **connectionContext, UA_ConnectionState state, const UA_KeyValueMap *,
                                       UA_ByteString msg) {
    auto *link = static_cast<ConnectionLink *>(*connectionContext);
    if (!link) return;
    // The owner's lock before the channel: the owner may destroy the channel meanwhile, and clears the link then.
    OwnerLocked locked(link->ownerLock.load(std::memory_order_acquire));
    SecureChannel *ch = link->channel;
    if (state == UA_CONNECTIONSTATE_CLOSING) {
        // The final event: the link goes first, so the channel may be deleted inside.
        delete link;
        *connectionContext = nullptr;
        if (ch) ch->link_ = nullptr;
    }
    if (ch) ch->connectionEvent(cm, connectionId, state, msg);
}

// ESTABLISHED has two meanings here: with bytes it delivers data, and without bytes it announces
// the connection. The announcement leads to attach when connectTcp is waiting for it or when the
// connection is not the one already recorded. A repeated empty event for the attached connection
// does nothing.
void SecureChannel::connectionEvent(UA_ConnectionManager *cm, uintptr_t connectionId, UA_ConnectionState state,
                                    const UA_ByteString &msg) {
    switch (state) {
    case UA_CONNECTIONSTATE_OPENING:
        cm_ = cm;
        connectionId_ = connectionId;
        connected_ = true;
        break;
    case UA_CONNECTIONSTATE_ESTABLISHED:
        if (msg.length > 0) {
            lastReceived_ = el_->dateTime_nowMonotonic(el_);
            receive(msg);
        } else if (state_ == UA_SECURECHANNELSTATE_CONNECTING || !cm_ || connectionId_ != connectionId) {
            attach(cm, connectionId);
        }
        break;
    case UA_CONNECTIONSTATE_CLOSING: connectionClosed(); break;
    default: break;
    }
}

void *SecureChannel::attach(UA_ConnectionManager *cm, uintptr_t connectionId) {
    cm_ = cm;
    connectionId_ = connectionId;
    connected_ = true;
    // After connectTcp the link exists already and is the connection's context, so it is reused.
    // Otherwise the new one is returned for the caller to store as the context.
    if (!link_) link_ = new ConnectionLink{this, config_.ownerLock};
    setState(UA_SECURECHANNELSTATE_CONNECTED);
    if (role_ == ChannelRole::Client) {
        UA_StatusCode res = sendHello();
        if (res != UA_STATUSCODE_GOOD) {
            close(res);
            return link_;
        }
        setState(UA_SECURECHANNELSTATE_HEL_SENT);
    }
    return link_;
}

// Chooses the reason to report. A close() in progress keeps its own status, even Good. A
// connection lost without one gives BadConnectionRejected while still connecting and
// BadConnectionClosed later.
void SecureChannel::connectionClosed() {
    connected_ = false;
    if (timerId_) {
        el_->removeTimer(el_, timerId_);
        timerId_ = 0;
    }
    renewAt_ = 0;
    UA_StatusCode status = closeStatus_;
    if (state_ != UA_SECURECHANNELSTATE_CLOSING && status == UA_STATUSCODE_GOOD)
        status = state_ == UA_SECURECHANNELSTATE_CONNECTING ? UA_STATUSCODE_BADCONNECTIONREJECTED
                                                            : UA_STATUSCODE_BADCONNECTIONCLOSED;
    // Cleared before the callbacks, so a channel deleted inside them does not ask the manager to
    // close a connection that is already gone.
    cm_ = nullptr;
    setState(UA_SECURECHANNELSTATE_CLOSED, status);
    // The callback runs from a local copy, since deleting the channel destroys the onClosed member
    // during the call. Nothing of the channel is touched afterwards.
    if (onClosed) {
        auto cb = onClosed; // the owner may delete this channel inside
        cb();
    }
}

// Repeated calls do nothing once closing has begun. With a live connection the channel stops at
// CLOSING, and the manager's CLOSING event later brings CLOSED and onClosed. Without one,
// connectionClosed runs directly, so onClosed may be called before this returns.
void SecureChannel::close(UA_StatusCode status) {
    if (state_ == UA_SECURECHANNELSTATE_CLOSED || state_ == UA_SECURECHANNELSTATE_CLOSING) return;
    if (role_ == ChannelRole::Client && state_ == UA_SECURECHANNELSTATE_OPEN && connected_) {
        UA_CloseSecureChannelRequest req;
        UA_CloseSecureChannelRequest_init(&req);
        req.requestHeader.timestamp = UA_DateTime_now();
        req.requestHeader.requestHandle = nextRequestId();
        // The result is ignored on purpose of the flow: the close goes ahead whether or not CLO
        // could be sent.
        encodeAndSend("CLO", nextRequestId(), &req, &UA_TYPES[UA_TYPES_CLOSESECURECHANNELREQUEST], false);
    }
    if (timerId_) {
        el_->removeTimer(el_, timerId_);
        timerId_ = 0;
    }
    renewAt_ = 0;
    setState(UA_SECURECHANNELSTATE_CLOSING, status);
    if (cm_ && connected_ && !closingConnection_) {
        // Set before the call, so a destructor that runs meanwhile does not close the connection a
        // second time.
        closingConnection_ = true;
        if (cm_->closeConnection(cm_, connectionId_) != UA_STATUSCODE_GOOD) {
            // Unknown to the manager: no CLOSING callback will come.
            connectionClosed();
        }
    } else if (!connected_) {
        connectionClosed();
    }
}

// The ERR body is the status followed by the length-prefixed reason, so "Unexpected Hello" makes 4
// + 4 + 16 = 24 bytes. It has to go out before close() gives up the connection. reason must be a
// null-terminated string.
void SecureChannel::closeWithError(UA_StatusCode status, const char *reason) {
    if (connected_ && state_ != UA_SECURECHANNELSTATE_CLOSING && state_ != UA_SECURECHANNELSTATE_CLOSED) {
        std::vector<UA_Byte> body(4);
        putU32(body.data(), status);
        UA_ByteString r{std::strlen(reason), reinterpret_cast<UA_Byte *>(const_cast<char *>(reason))};
        putByteString(body, r);
        UA_ByteString b{body.size(), body.data()};
        sendRaw("ERR", b);
    }
    log(UA_LOGLEVEL_WARNING, "Closing the channel: %s (0x%08x)", reason, static_cast<unsigned>(status));
    close(status);
}

// -------------------------------------------------------------------------------------------------
// Keys, tokens, timers

UA_StatusCode SecureChannel::deriveKeys(TokenState &ts) {
    UA_SecurityPolicy *p = policy_;
    // Without security there are no keys to derive, and the nonces are not looked at.
    if (mode_ == UA_MESSAGESECURITYMODE_NONE || isNonePolicy(p)) return UA_STATUSCODE_GOOD;
    const size_t signLen = p->symmetricModule.signatureAlgorithm.getLocalKeyLength(p, ts.context);
    const size_t encLen = p->symmetricModule.encryptionAlgorithm.getLocalKeyLength(p, ts.context);
    const size_t ivLen = p->symmetricModule.encryptionAlgorithm.getRemoteBlockSize(p, ts.context);
    // Each direction needs one block of key material, cut in the order signing key, encryption
    // key, initialization vector. With lengths 32, 32 and 16 the block has 80 bytes, with the
    // parts starting at 0, 32 and 64.
    const size_t total = signLen + encLen + ivLen;
    UA_ByteString local = UA_BYTESTRING_NULL, remote = UA_BYTESTRING_NULL;
    UA_StatusCode res = UA_ByteString_allocBuffer(&local, total);
    if (res == UA_STATUSCODE_GOOD) res = UA_ByteString_allocBuffer(&remote, total);
    if (res == UA_STATUSCODE_GOOD)
        res = p->symmetricModule.generateKey(p, ts.context, &remoteNonce_, &localNonce_, &local);
    // The nonces swap places between the two calls. The peer does the same with its own view of
    // them, so our local keys are its remote keys. Both nonces must therefore be in place before
    // deriveKeys is called.
    if (res == UA_STATUSCODE_GOOD)
        res = p->symmetricModule.generateKey(p, ts.context, &localNonce_, &remoteNonce_, &remote);
    if (res == UA_STATUSCODE_GOOD) {
        UA_ByteString s{signLen, local.data}, e{encLen, local.data + signLen}, iv{ivLen, local.data + signLen + encLen};
        UA_ByteString rs{signLen, remote.data}, re{encLen, remote.data + signLen},
            riv{ivLen, remote.data + signLen + encLen};
        const UA_SecurityPolicyChannelModule &cmod = p->channelModule;
        res = cmod.setLocalSymSigningKey(ts.context, &s);
        if (res == UA_STATUSCODE_GOOD) res = cmod.setLocalSymEncryptingKey(ts.context, &e);
        if (res == UA_STATUSCODE_GOOD) res = cmod.setLocalSymIv(ts.context, &iv);
        if (res == UA_STATUSCODE_GOOD) res = cmod.setRemoteSymSigningKey(ts.context, &rs);
        if (res == UA_STATUSCODE_GOOD) res = cmod.setRemoteSymEncryptingKey(ts.context, &re);
        if (res == UA_STATUSCODE_GOOD) res = cmod.setRemoteSymIv(ts.context, &riv);
        if (res != UA_STATUSCODE_GOOD) res = UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    }
    // Both buffers hold raw key material and are wiped on the failure paths too.
    wipe(local);
    wipe(remote);
    return res;
}

// Resetting the state makes a second release harmless. A TokenState that was copied elsewhere must
// be reset and not released, or the same context would be deleted twice.
void SecureChannel::releaseToken(TokenState &ts) {
    if (ts.context && policy_ && policy_->channelModule.deleteContext)
        policy_->channelModule.deleteContext(policy_, ts.context);
    ts = TokenState{};
}

// Keeps the outgoing token only if a request sent under it still waits for its answer, since that
// answer will come protected with the old keys. The server role records no such need here and
// releases at once.
void SecureChannel::retirePrevious() {
    if (!previous_.context) return;
    const UA_UInt32 id = previous_.token.tokenId;
    const bool awaited = role_ == ChannelRole::Client && std::any_of(requestTokens_.begin(), requestTokens_.end(),
                                                                     [id](const auto &e) { return e.second == id; });
    if (!awaited) {
        releaseToken(previous_);
        return;
    }
    if (retired_.size() >= kMaxRetiredTokens) {
        const UA_UInt32 oldest = retired_.front().token.tokenId;
        // The requests of the evicted token are forgotten with it, so requestTokens_ keeps no
        // reference to keys that are gone. They also stop counting in awaitedRequests().
        std::erase_if(requestTokens_, [oldest](const auto &e) { return e.second == oldest; });
        releaseToken(retired_.front());
        retired_.erase(retired_.begin());
    }
    // Ownership of the context moves into the list, so previous_ is reset without being released.
    retired_.push_back(previous_);
    previous_ = TokenState{};
}

// Frees a retired token with its last answer. If requests 7 and 8 went out under retired token 3,
// the answer to 7 leaves the token in place and the answer to 8 releases it. Tokens still in
// current_ or previous_ are not affected, and unknown request ids are ignored.
void SecureChannel::requestAnswered(UA_UInt32 requestId) {
    auto it = requestTokens_.find(requestId);
    if (it == requestTokens_.end()) return;
    const UA_UInt32 id = it->second;
    requestTokens_.erase(it);
    auto rt =
        std::find_if(retired_.begin(), retired_.end(), [id](const TokenState &ts) { return ts.token.tokenId == id; });
    if (rt == retired_.end()) return;
    if (std::any_of(requestTokens_.begin(), requestTokens_.end(), [id](const auto &e) { return e.second == id; }))
        return;
    releaseToken(*rt);
    retired_.erase(rt);
}

// The result points into the owner's policy array and is null when the URI is not on offer.
UA_SecurityPolicy *SecureChannel::findPolicy(const UA_String &uri) const {
    for (size_t i = 0; i < config_.policiesSize; ++i) {
        if (UA_String_equal(&config_.policies[i].policyUri, &uri)) return &config_.policies[i];
    }
    return nullptr;
}

UA_StatusCode SecureChannel::verifyPeerCertificate(const UA_ByteString &certificate) {
    if (certificate.length == 0) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    UA_CertificateGroup *g = config_.certificateVerification;
    // Without a verifier the certificate is refused, so a missing configuration never means trust.
    if (!g || !g->verifyCertificate) return UA_STATUSCODE_BADCERTIFICATEUNTRUSTED;
    return g->verifyCertificate(g, &certificate);
}

// Replaces the timer that is running, so at most one is pending. The time is monotonic, in
// DateTime ticks, and is turned into a delay in milliseconds. A time already past gives 0, which
// fires as soon as the loop gets to it.
void SecureChannel::scheduleTimer(UA_DateTime at) {
    if (timerId_) {
        el_->removeTimer(el_, timerId_);
        timerId_ = 0;
    }
    if (!link_) return; // no connection: nothing to renew or expire
    const UA_DateTime now = el_->dateTime_nowMonotonic(el_);
    double ms = at > now ? static_cast<double>(at - now) / kMsec : 0.0;
    el_->addTimer(el_, &SecureChannel::timerCallback, link_, nullptr, ms, nullptr, UA_TIMERPOLICY_ONCE, &timerId_);
}

// Through the connection's link, which the loop frees only in the connection's final event, never while this
// runs: a channel destroyed while its timer waits for the owner's lock is found gone.
void SecureChannel::timerCallback(void *application, void *) {
    auto *link = static_cast<ConnectionLink *>(application);
    OwnerLocked locked(link->ownerLock.load(std::memory_order_acquire));
    if (SecureChannel *ch = link->channel) ch->onTimer();
}

void SecureChannel::onTimer() {
    // The timer runs once and is finished now, so its id must not be removed later.
    timerId_ = 0;
    if (state_ != UA_SECURECHANNELSTATE_OPEN) return;
    if (role_ == ChannelRole::Client) {
        renewAt_ = 0;
        UA_StatusCode res = renew();
        // When a renewal is already under way renew() returns Good, and the channel stays open to
        // wait for that answer.
        if (res != UA_STATUSCODE_GOOD) close(res);
        return;
    }
    // Server: the newest token expired without a renewal.
    closeWithError(UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN, "The security token expired");
}

} // namespace ua
