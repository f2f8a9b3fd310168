#include "channel/SecureChannel.hpp"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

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

namespace {

constexpr size_t kHeaderLen = 8;         // message type, chunk flag, size
constexpr size_t kSequenceHeaderLen = 8; // sequence number, request id
constexpr size_t kMinBufferSize = 8192;
constexpr size_t kMaxHelloSize = 8192 + 64; // before negotiation: HEL/ACK/ERR only
constexpr UA_DateTime kMsec = 10000;        // DateTime ticks per millisecond

std::atomic<UA_UInt32> channelIdCounter{0};

UA_UInt32 newChannelId() {
    UA_UInt32 id = ++channelIdCounter;
    if (id == 0) id = ++channelIdCounter;
    return id;
}

inline void putU32(UA_Byte *p, UA_UInt32 v) {
    p[0] = static_cast<UA_Byte>(v);
    p[1] = static_cast<UA_Byte>(v >> 8);
    p[2] = static_cast<UA_Byte>(v >> 16);
    p[3] = static_cast<UA_Byte>(v >> 24);
}
inline UA_UInt32 getU32(const UA_Byte *p) {
    return static_cast<UA_UInt32>(p[0]) | (static_cast<UA_UInt32>(p[1]) << 8) | (static_cast<UA_UInt32>(p[2]) << 16) |
           (static_cast<UA_UInt32>(p[3]) << 24);
}

// The binary form of a ByteString/String with a length prefix (-1 for null).
void putByteString(std::vector<UA_Byte> &out, const UA_ByteString &s) {
    UA_Byte len[4];
    if (!s.data) {
        putU32(len, 0xFFFFFFFFu);
        out.insert(out.end(), len, len + 4);
        return;
    }
    putU32(len, static_cast<UA_UInt32>(s.length));
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), s.data, s.data + s.length);
}

// Reads a length-prefixed ByteString at pos (a view into buf); false when it does not fit.
bool getByteString(const UA_Byte *buf, size_t len, size_t &pos, UA_ByteString &out) {
    if (pos + 4 > len) return false;
    UA_Int32 l = static_cast<UA_Int32>(getU32(buf + pos));
    pos += 4;
    if (l < 0) {
        out = UA_BYTESTRING_NULL;
        return true;
    }
    if (static_cast<size_t>(l) > len - pos) return false;
    out.length = static_cast<size_t>(l);
    out.data = const_cast<UA_Byte *>(buf + pos);
    if (l == 0) out.data = static_cast<UA_Byte *>(UA_EMPTY_ARRAY_SENTINEL);
    pos += static_cast<size_t>(l);
    return true;
}

UA_StatusCode encodeWithTypeId(const void *message, const UA_DataType *type, UA_ByteString &out) {
    const size_t idSize = UA_calcSizeBinary(&type->binaryEncodingId, &UA_TYPES[UA_TYPES_NODEID]);
    const size_t bodySize = UA_calcSizeBinary(message, type);
    if (idSize == 0 || bodySize == 0) return UA_STATUSCODE_BADENCODINGERROR;
    UA_StatusCode res = UA_ByteString_allocBuffer(&out, idSize + bodySize);
    if (res != UA_STATUSCODE_GOOD) return res;
    UA_Byte *pos = out.data;
    const UA_Byte *end = out.data + out.length;
    res = UA_encodeBinaryInternal(&type->binaryEncodingId, &UA_TYPES[UA_TYPES_NODEID], &pos, &end, nullptr, nullptr);
    if (res == UA_STATUSCODE_GOOD) res = UA_encodeBinaryInternal(message, type, &pos, &end, nullptr, nullptr);
    if (res != UA_STATUSCODE_GOOD) UA_ByteString_clear(&out);
    return res;
}

// Decodes a body that must hold the given type (type id first).
UA_StatusCode decodeTyped(const UA_ByteString &body, void *dst, const UA_DataType *type) {
    size_t offset = 0;
    UA_NodeId id;
    UA_StatusCode res = UA_decodeBinaryInternal(&body, &offset, &id, &UA_TYPES[UA_TYPES_NODEID], nullptr);
    if (res != UA_STATUSCODE_GOOD) return res;
    const bool match = UA_NodeId_equal(&id, &type->binaryEncodingId);
    UA_NodeId_clear(&id);
    if (!match) return UA_STATUSCODE_BADDECODINGERROR;
    UA_ByteString rest{body.length - offset, body.data + offset};
    return UA_decodeBinary(&rest, dst, type, nullptr);
}

void wipe(UA_ByteString &bs) {
    if (bs.data && bs.length > 0) {
        volatile UA_Byte *p = bs.data;
        for (size_t i = 0; i < bs.length; ++i) p[i] = 0;
    }
    UA_ByteString_clear(&bs);
}

bool isNonePolicy(const UA_SecurityPolicy *p) {
    static const UA_String none = UA_STRING_STATIC(UA_SECURITY_POLICY_NONE_URI);
    return p && UA_String_equal(&p->policyUri, &none);
}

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
        if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
        const unsigned long v = std::stoul(p);
        if (v == 0 || v > 65535) return false;
        port = static_cast<UA_UInt16>(v);
        pos = portEnd;
    } else if (pos < url.size() && url[pos] != '/') {
        return false;
    }
    path = pos < url.size() ? url.substr(pos) : std::string();
    return true;
}

SecureChannel::SecureChannel(ChannelRole role, UA_EventLoop *el, SecureChannelConfig config)
    : role_(role), el_(el), config_(std::move(config)) {
    if (config_.limits.recvBufferSize < kMinBufferSize) config_.limits.recvBufferSize = kMinBufferSize;
    if (config_.limits.sendBufferSize < kMinBufferSize) config_.limits.sendBufferSize = kMinBufferSize;
    if (role_ == ChannelRole::Client) {
        policy_ = config_.policy;
        mode_ = config_.securityMode;
        UA_ByteString_copy(&config_.remoteCertificate, &remoteCertificate_);
    }
    config_.remoteCertificate = UA_BYTESTRING_NULL; // borrowed; our copy is remoteCertificate_
}

SecureChannel::~SecureChannel() {
    if (timerId_ && el_) el_->removeTimer(el_, timerId_);
    timerId_ = 0;
    if (link_) {
        // The connection's remaining events are dropped; close it if nobody did.
        link_->channel = nullptr;
        if (cm_ && !closingConnection_) cm_->closeConnection(cm_, connectionId_);
    }
    releaseToken(current_);
    releaseToken(previous_);
    releaseToken(next_);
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

void SecureChannel::setState(UA_SecureChannelState state, UA_StatusCode status) {
    if (state == state_) return;
    state_ = state;
    if (state == UA_SECURECHANNELSTATE_CLOSED || state == UA_SECURECHANNELSTATE_CLOSING) closeStatus_ = status;
    if (onStateChange) onStateChange(state, status);
}

UA_UInt32 SecureChannel::nextRequestId() {
    if (++requestIdCounter_ == 0) ++requestIdCounter_;
    return requestIdCounter_;
}

UA_StatusCode SecureChannel::connectTcp(const std::string &url) {
    std::string host, path;
    UA_UInt16 port = 0;
    if (!parseEndpointUrl(url, host, port, path)) return UA_STATUSCODE_BADTCPENDPOINTURLINVALID;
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
        setState(UA_SECURECHANNELSTATE_CONNECTING);
        cm_ = cm;
        link_ = new ConnectionLink{this};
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

void SecureChannel::connectionCallback(UA_ConnectionManager *cm, uintptr_t connectionId, void *,
                                       void **connectionContext, UA_ConnectionState state, const UA_KeyValueMap *,
                                       UA_ByteString msg) {
    auto *link = static_cast<ConnectionLink *>(*connectionContext);
    if (!link) return;
    SecureChannel *ch = link->channel;
    if (state == UA_CONNECTIONSTATE_CLOSING) {
        // The final event: the link goes first, so the channel may be deleted inside.
        delete link;
        *connectionContext = nullptr;
        if (ch) ch->link_ = nullptr;
    }
    if (ch) ch->connectionEvent(cm, connectionId, state, msg);
}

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
    if (!link_) link_ = new ConnectionLink{this};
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
    cm_ = nullptr;
    setState(UA_SECURECHANNELSTATE_CLOSED, status);
    if (onClosed) {
        auto cb = onClosed; // the owner may delete this channel inside
        cb();
    }
}

void SecureChannel::close(UA_StatusCode status) {
    if (state_ == UA_SECURECHANNELSTATE_CLOSED || state_ == UA_SECURECHANNELSTATE_CLOSING) return;
    if (role_ == ChannelRole::Client && state_ == UA_SECURECHANNELSTATE_OPEN && connected_) {
        UA_CloseSecureChannelRequest req;
        UA_CloseSecureChannelRequest_init(&req);
        req.requestHeader.timestamp = UA_DateTime_now();
        req.requestHeader.requestHandle = nextRequestId();
        encodeAndSend("CLO", nextRequestId(), &req, &UA_TYPES[UA_TYPES_CLOSESECURECHANNELREQUEST], false);
    }
    if (timerId_) {
        el_->removeTimer(el_, timerId_);
        timerId_ = 0;
    }
    renewAt_ = 0;
    setState(UA_SECURECHANNELSTATE_CLOSING, status);
    if (cm_ && connected_ && !closingConnection_) {
        closingConnection_ = true;
        if (cm_->closeConnection(cm_, connectionId_) != UA_STATUSCODE_GOOD) {
            // Unknown to the manager: no CLOSING callback will come.
            connectionClosed();
        }
    } else if (!connected_) {
        connectionClosed();
    }
}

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
// Receiving

void SecureChannel::receive(const UA_ByteString &data) {
    if (state_ == UA_SECURECHANNELSTATE_CLOSING || state_ == UA_SECURECHANNELSTATE_CLOSED) return;
    const UA_Byte *p = data.data;
    size_t n = data.length;
    // Fast path: nothing buffered, whole chunks in the data.
    if (inbuf_.empty()) {
        while (n >= kHeaderLen) {
            const UA_UInt32 size = getU32(p + 4);
            if (size > n) break;
            // processChunk works in place (decryption); copy into the scratch buffer only if needed.
            std::vector<UA_Byte> scratch(p, p + (size >= kHeaderLen ? size : kHeaderLen));
            if (size < kHeaderLen) {
                closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Chunk shorter than its header");
                return;
            }
            const size_t limit = state_ == UA_SECURECHANNELSTATE_OPEN || state_ == UA_SECURECHANNELSTATE_OPN_SENT ||
                                         state_ == UA_SECURECHANNELSTATE_ACK_SENT ||
                                         state_ == UA_SECURECHANNELSTATE_ACK_RECEIVED
                                     ? config_.limits.recvBufferSize
                                     : kMaxHelloSize;
            if (size > limit) {
                closeWithError(UA_STATUSCODE_BADTCPMESSAGETOOLARGE, "Chunk larger than the receive buffer");
                return;
            }
            if (!processChunk(scratch.data(), size)) return;
            if (state_ == UA_SECURECHANNELSTATE_CLOSING || state_ == UA_SECURECHANNELSTATE_CLOSED) return;
            p += size;
            n -= size;
        }
    }
    inbuf_.insert(inbuf_.end(), p, p + n);
    while (inbuf_.size() >= kHeaderLen) {
        const UA_UInt32 size = getU32(inbuf_.data() + 4);
        const size_t limit = state_ == UA_SECURECHANNELSTATE_OPEN || state_ == UA_SECURECHANNELSTATE_OPN_SENT ||
                                     state_ == UA_SECURECHANNELSTATE_ACK_SENT ||
                                     state_ == UA_SECURECHANNELSTATE_ACK_RECEIVED
                                 ? config_.limits.recvBufferSize
                                 : kMaxHelloSize;
        if (size < kHeaderLen) {
            closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Chunk shorter than its header");
            return;
        }
        if (size > limit) {
            closeWithError(UA_STATUSCODE_BADTCPMESSAGETOOLARGE, "Chunk larger than the receive buffer");
            return;
        }
        if (inbuf_.size() < size) return;
        std::vector<UA_Byte> chunk(inbuf_.begin(), inbuf_.begin() + size);
        inbuf_.erase(inbuf_.begin(), inbuf_.begin() + size);
        if (!processChunk(chunk.data(), size)) return;
        if (state_ == UA_SECURECHANNELSTATE_CLOSING || state_ == UA_SECURECHANNELSTATE_CLOSED) return;
    }
}

bool SecureChannel::processChunk(UA_Byte *chunk, size_t length) {
    char type[4] = {static_cast<char>(chunk[0]), static_cast<char>(chunk[1]), static_cast<char>(chunk[2]), 0};
    const char flag = static_cast<char>(chunk[3]);
    const std::string t(type);
    UA_ByteString body{length - kHeaderLen, chunk + kHeaderLen};
    if (t == "HEL" || t == "ACK" || t == "ERR" || t == "RHE") {
        if (flag != 'F') {
            closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Transport message that is not final");
            return false;
        }
        if (t == "HEL") return processHello(body);
        if (t == "ACK") return processAck(body);
        if (t == "ERR") return processError(body);
        closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Reverse hello is not supported");
        return false;
    }
    const bool negotiated = role_ == ChannelRole::Client
                                ? state_ >= UA_SECURECHANNELSTATE_ACK_RECEIVED && state_ <= UA_SECURECHANNELSTATE_OPEN
                                : state_ == UA_SECURECHANNELSTATE_ACK_SENT || state_ == UA_SECURECHANNELSTATE_OPEN;
    if (!negotiated) {
        closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Message before the transport handshake");
        return false;
    }
    if (t == "OPN") {
        if (flag != 'F') {
            closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Chunked OpenSecureChannel message");
            return false;
        }
        return processOpn(chunk, length);
    }
    if (t == "MSG" || t == "CLO") {
        if (state_ != UA_SECURECHANNELSTATE_OPEN) {
            closeWithError(UA_STATUSCODE_BADSECURECHANNELCLOSED, "Message before the channel is open");
            return false;
        }
        if (flag != 'F' && flag != 'C' && flag != 'A') {
            closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Unknown chunk type");
            return false;
        }
        return processSymmetric(chunk, length, t == "MSG" ? "MSG" : "CLO", flag == 'F', flag == 'A');
    }
    closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Unknown message type");
    return false;
}

bool SecureChannel::processHello(const UA_ByteString &body) {
    if (role_ != ChannelRole::Server || state_ != UA_SECURECHANNELSTATE_CONNECTED) {
        closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Unexpected Hello");
        return false;
    }
    if (body.length < 20) {
        closeWithError(UA_STATUSCODE_BADTCPINTERNALERROR, "Hello too short");
        return false;
    }
    const UA_Byte *b = body.data;
    const UA_UInt32 helRecv = getU32(b + 4), helSend = getU32(b + 8), helMaxMsg = getU32(b + 12),
                    helMaxChunks = getU32(b + 16);
    size_t pos = 20;
    UA_ByteString url;
    if (!getByteString(body.data, body.length, pos, url) || pos != body.length || url.length > 4096) {
        closeWithError(UA_STATUSCODE_BADTCPENDPOINTURLINVALID, "Hello with an invalid endpoint URL");
        return false;
    }
    if (helRecv < kMinBufferSize || helSend < kMinBufferSize) {
        closeWithError(UA_STATUSCODE_BADTCPINTERNALERROR, "Buffer sizes below 8192 bytes");
        return false;
    }
    config_.endpointUrl.assign(
        reinterpret_cast<const char *>(url.data ? url.data : reinterpret_cast<const UA_Byte *>("")),
        url.data ? url.length : 0);
    UA_ConnectionConfig &l = config_.limits;
    l.recvBufferSize = std::min(l.recvBufferSize, helSend);
    l.sendBufferSize = std::min(l.sendBufferSize, helRecv);
    l.remoteMaxMessageSize = helMaxMsg;
    l.remoteMaxChunkCount = helMaxChunks;
    setState(UA_SECURECHANNELSTATE_HEL_RECEIVED);
    std::vector<UA_Byte> ack(20);
    putU32(ack.data(), 0);
    putU32(ack.data() + 4, l.recvBufferSize);
    putU32(ack.data() + 8, l.sendBufferSize);
    putU32(ack.data() + 12, l.localMaxMessageSize);
    putU32(ack.data() + 16, l.localMaxChunkCount);
    UA_ByteString a{ack.size(), ack.data()};
    if (sendRaw("ACK", a) != UA_STATUSCODE_GOOD) {
        close(UA_STATUSCODE_BADCONNECTIONCLOSED);
        return false;
    }
    setState(UA_SECURECHANNELSTATE_ACK_SENT);
    return true;
}

bool SecureChannel::processAck(const UA_ByteString &body) {
    if (role_ != ChannelRole::Client || state_ != UA_SECURECHANNELSTATE_HEL_SENT) {
        closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Unexpected Acknowledge");
        return false;
    }
    if (body.length != 20) {
        close(UA_STATUSCODE_BADTCPINTERNALERROR);
        return false;
    }
    const UA_Byte *b = body.data;
    const UA_UInt32 ackRecv = getU32(b + 4), ackSend = getU32(b + 8);
    if (ackRecv < kMinBufferSize || ackSend < kMinBufferSize) {
        close(UA_STATUSCODE_BADTCPINTERNALERROR);
        return false;
    }
    UA_ConnectionConfig &l = config_.limits;
    l.sendBufferSize = std::min(l.sendBufferSize, ackRecv);
    l.recvBufferSize = std::min(l.recvBufferSize, ackSend);
    l.remoteMaxMessageSize = getU32(b + 12);
    l.remoteMaxChunkCount = getU32(b + 16);
    setState(UA_SECURECHANNELSTATE_ACK_RECEIVED);
    UA_StatusCode res = sendOpn(UA_SECURITYTOKENREQUESTTYPE_ISSUE);
    if (res != UA_STATUSCODE_GOOD) {
        close(res);
        return false;
    }
    setState(UA_SECURECHANNELSTATE_OPN_SENT);
    return true;
}

bool SecureChannel::processError(const UA_ByteString &body) {
    UA_StatusCode status = UA_STATUSCODE_BADCONNECTIONCLOSED;
    if (body.length >= 4) status = getU32(body.data);
    if (status == UA_STATUSCODE_GOOD) status = UA_STATUSCODE_BADCONNECTIONCLOSED;
    size_t pos = 4;
    UA_ByteString reason = UA_BYTESTRING_NULL;
    if (body.length >= 4) getByteString(body.data, body.length, pos, reason);
    log(UA_LOGLEVEL_WARNING, "The peer sent an error: 0x%08x %.*s", static_cast<unsigned>(status),
        static_cast<int>(reason.data ? std::min<size_t>(reason.length, 512) : 0),
        reason.data ? reinterpret_cast<const char *>(reason.data) : "");
    close(status);
    return false;
}

bool SecureChannel::checkSequenceNumber(UA_UInt32 seq) {
    if (!recvSequenceKnown_) {
        recvSequenceKnown_ = true;
        recvSequence_ = seq;
        return true;
    }
    const UA_UInt32 expected = recvSequence_ + 1;
    if (seq == expected || (recvSequence_ > 4294966271u && seq < 1024)) {
        recvSequence_ = seq;
        return true;
    }
    return false;
}

// An OPN chunk: header, channel id, asymmetric security header, then the protected part.
bool SecureChannel::processOpn(UA_Byte *chunk, size_t length) {
    size_t pos = kHeaderLen;
    if (length < pos + 4) {
        closeWithError(UA_STATUSCODE_BADDECODINGERROR, "OpenSecureChannel too short");
        return false;
    }
    const UA_UInt32 channelId = getU32(chunk + pos);
    pos += 4;
    UA_ByteString uri, senderCert, thumbprint;
    if (!getByteString(chunk, length, pos, uri) || !getByteString(chunk, length, pos, senderCert) ||
        !getByteString(chunk, length, pos, thumbprint)) {
        closeWithError(UA_STATUSCODE_BADDECODINGERROR, "Malformed asymmetric security header");
        return false;
    }
    const size_t securityHeaderEnd = pos;

    if (role_ == ChannelRole::Server) {
        if (state_ == UA_SECURECHANNELSTATE_ACK_SENT) {
            UA_SecurityPolicy *p = findPolicy(uri);
            if (!p) {
                closeWithError(UA_STATUSCODE_BADSECURITYPOLICYREJECTED, "Security policy not offered");
                return false;
            }
            policy_ = p;
            if (!isNonePolicy(p)) {
                UA_StatusCode res = verifyPeerCertificate(senderCert);
                if (res != UA_STATUSCODE_GOOD) {
                    closeWithError(res, "Client certificate rejected");
                    return false;
                }
                if (p->asymmetricModule.compareCertificateThumbprint(p, &thumbprint) != UA_STATUSCODE_GOOD) {
                    closeWithError(UA_STATUSCODE_BADCERTIFICATEINVALID, "Thumbprint of another certificate");
                    return false;
                }
                UA_ByteString_clear(&remoteCertificate_);
                UA_ByteString_copy(&senderCert, &remoteCertificate_);
            }
            void *ctx = nullptr;
            UA_StatusCode res = p->channelModule.newContext(p, &remoteCertificate_, &ctx);
            if (res != UA_STATUSCODE_GOOD) {
                closeWithError(res, "Cannot create the channel context");
                return false;
            }
            current_.context = ctx;
        } else {
            // A renewal: same policy, same channel, same certificate.
            if (!policy_ || !UA_String_equal(&uri, &policy_->policyUri) || channelId != current_.token.channelId) {
                closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Renewal with another policy or channel");
                return false;
            }
            if (!isNonePolicy(policy_) &&
                policy_->channelModule.compareCertificate(current_.context, &senderCert) != UA_STATUSCODE_GOOD) {
                closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Renewal with another certificate");
                return false;
            }
        }
    } else {
        if (!opnPending_ || !policy_ || !UA_String_equal(&uri, &policy_->policyUri)) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Unexpected OpenSecureChannel response");
            return false;
        }
        if (!isNonePolicy(policy_)) {
            if (remoteCertificate_.length > 0 && !UA_ByteString_equal(&senderCert, &remoteCertificate_)) {
                closeWithError(UA_STATUSCODE_BADCERTIFICATEINVALID, "The server presented another certificate");
                return false;
            }
            if (policy_->asymmetricModule.compareCertificateThumbprint(policy_, &thumbprint) != UA_STATUSCODE_GOOD) {
                closeWithError(UA_STATUSCODE_BADCERTIFICATEINVALID, "Thumbprint of another certificate");
                return false;
            }
        }
    }

    // Decrypt and verify (asymmetric, whenever the policy is not None).
    UA_SecurityPolicy *p = policy_;
    void *ctx = current_.context;
    size_t end = length;
    if (!isNonePolicy(p)) {
        UA_ByteString enc{length - securityHeaderEnd, chunk + securityHeaderEnd};
        UA_StatusCode res = p->asymmetricModule.encryptionAlgorithm.decrypt(p, ctx, &enc);
        if (res != UA_STATUSCODE_GOOD) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Cannot decrypt OpenSecureChannel");
            return false;
        }
        end = securityHeaderEnd + enc.length;
        const size_t sigSize = p->asymmetricModule.signatureAlgorithm.getRemoteSignatureSize(p, ctx);
        if (end < securityHeaderEnd + kSequenceHeaderLen + sigSize + 1) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "OpenSecureChannel too short");
            return false;
        }
        // The chunk's size field names the encrypted length; the signature covers the decrypted bytes.
        UA_ByteString signedPart{end - sigSize, chunk};
        UA_ByteString sig{sigSize, chunk + end - sigSize};
        if (p->asymmetricModule.signatureAlgorithm.verify(p, ctx, &signedPart, &sig) != UA_STATUSCODE_GOOD) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Invalid OpenSecureChannel signature");
            return false;
        }
        end -= sigSize;
        const bool extra = p->asymmetricModule.encryptionAlgorithm.getLocalKeyLength(p, ctx) > 256;
        size_t padding = chunk[end - 1];
        size_t padBytes = 1;
        if (extra) {
            if (end < 2) {
                closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Invalid padding");
                return false;
            }
            padding = (static_cast<size_t>(chunk[end - 1]) << 8) | chunk[end - 2];
            padBytes = 2;
        }
        if (end < securityHeaderEnd + kSequenceHeaderLen + padding + padBytes) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Invalid padding");
            return false;
        }
        end -= padding + padBytes;
    }
    if (end < securityHeaderEnd + kSequenceHeaderLen) {
        closeWithError(UA_STATUSCODE_BADDECODINGERROR, "OpenSecureChannel too short");
        return false;
    }
    const UA_UInt32 seq = getU32(chunk + securityHeaderEnd);
    const UA_UInt32 requestId = getU32(chunk + securityHeaderEnd + 4);
    if (!checkSequenceNumber(seq)) {
        closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Sequence number out of order");
        return false;
    }
    const size_t bodyStart = securityHeaderEnd + kSequenceHeaderLen;
    UA_ByteString body{end - bodyStart, chunk + bodyStart};
    deliverOpn(requestId, body);
    return state_ != UA_SECURECHANNELSTATE_CLOSING && state_ != UA_SECURECHANNELSTATE_CLOSED;
}

void SecureChannel::deliverOpn(UA_UInt32 requestId, const UA_ByteString &body) {
    if (role_ == ChannelRole::Server) {
        UA_OpenSecureChannelRequest req;
        if (decodeTyped(body, &req, &UA_TYPES[UA_TYPES_OPENSECURECHANNELREQUEST]) != UA_STATUSCODE_GOOD) {
            closeWithError(UA_STATUSCODE_BADDECODINGERROR, "Malformed OpenSecureChannel request");
            return;
        }
        handleOpnRequest(requestId, req);
        UA_OpenSecureChannelRequest_clear(&req);
    } else {
        UA_OpenSecureChannelResponse resp;
        UA_StatusCode res = decodeTyped(body, &resp, &UA_TYPES[UA_TYPES_OPENSECURECHANNELRESPONSE]);
        if (res != UA_STATUSCODE_GOOD) {
            // A service fault instead of the response
            UA_ServiceFault fault;
            if (decodeTyped(body, &fault, &UA_TYPES[UA_TYPES_SERVICEFAULT]) == UA_STATUSCODE_GOOD) {
                UA_StatusCode s = fault.responseHeader.serviceResult;
                UA_ServiceFault_clear(&fault);
                close(s != UA_STATUSCODE_GOOD ? s : UA_STATUSCODE_BADSECURITYCHECKSFAILED);
                return;
            }
            closeWithError(UA_STATUSCODE_BADDECODINGERROR, "Malformed OpenSecureChannel response");
            return;
        }
        if (requestId != opnRequestId_) {
            UA_OpenSecureChannelResponse_clear(&resp);
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "OpenSecureChannel response to another request");
            return;
        }
        handleOpnResponse(resp);
        UA_OpenSecureChannelResponse_clear(&resp);
    }
}

void SecureChannel::handleOpnRequest(UA_UInt32 requestId, const UA_OpenSecureChannelRequest &req) {
    const bool issue = req.requestType == UA_SECURITYTOKENREQUESTTYPE_ISSUE;
    if (issue != (state_ == UA_SECURECHANNELSTATE_ACK_SENT)) {
        closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, issue ? "Second issue request" : "Renewal before issue");
        return;
    }
    const UA_MessageSecurityMode mode = req.securityMode;
    const bool none = isNonePolicy(policy_);
    if ((none && mode != UA_MESSAGESECURITYMODE_NONE) ||
        (!none && mode != UA_MESSAGESECURITYMODE_SIGN && mode != UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) ||
        (!issue && mode != mode_)) {
        closeWithError(UA_STATUSCODE_BADSECURITYMODEREJECTED, "Security mode does not fit the policy");
        return;
    }
    if (issue && config_.acceptSecurity) {
        UA_StatusCode res = config_.acceptSecurity(policy_, mode);
        if (res != UA_STATUSCODE_GOOD) {
            closeWithError(res, "Security policy and mode not offered");
            return;
        }
    }
    const size_t nonceLen = policy_->symmetricModule.secureChannelNonceLength;
    if (!none && req.clientNonce.length != nonceLen) {
        closeWithError(UA_STATUSCODE_BADNONCEINVALID, "Client nonce of the wrong length");
        return;
    }
    if (none && req.clientNonce.length > 128) {
        closeWithError(UA_STATUSCODE_BADNONCEINVALID, "Client nonce too long");
        return;
    }
    mode_ = mode;

    TokenState fresh;
    fresh.context = issue ? current_.context : nullptr;
    if (!issue) {
        UA_StatusCode res = policy_->channelModule.newContext(policy_, &remoteCertificate_, &fresh.context);
        if (res != UA_STATUSCODE_GOOD) {
            closeWithError(res, "Cannot create the channel context");
            return;
        }
    }
    wipe(remoteNonce_);
    UA_ByteString_copy(&req.clientNonce, &remoteNonce_);
    wipe(localNonce_);
    if (!none && nonceLen > 0) {
        UA_ByteString_allocBuffer(&localNonce_, nonceLen);
        policy_->symmetricModule.generateNonce(policy_, fresh.context, &localNonce_);
    }
    UA_UInt32 lifetime = req.requestedLifetime;
    if (lifetime == 0 || lifetime > config_.maxTokenLifetime) lifetime = config_.maxTokenLifetime;
    if (lifetime < config_.minTokenLifetime) lifetime = config_.minTokenLifetime;
    fresh.token.channelId = issue ? newChannelId() : current_.token.channelId;
    fresh.token.tokenId = nextTokenId_++;
    fresh.token.createdAt = UA_DateTime_now();
    fresh.token.revisedLifetime = lifetime;
    fresh.expiresAt = el_->dateTime_nowMonotonic(el_) + static_cast<UA_DateTime>(lifetime) * kMsec * 5 / 4;
    UA_StatusCode res = deriveKeys(fresh);
    if (res != UA_STATUSCODE_GOOD) {
        if (!issue) policy_->channelModule.deleteContext(policy_, fresh.context);
        closeWithError(res, "Key derivation failed");
        return;
    }

    UA_OpenSecureChannelResponse resp;
    UA_OpenSecureChannelResponse_init(&resp);
    resp.responseHeader.timestamp = UA_DateTime_now();
    resp.responseHeader.requestHandle = req.requestHeader.requestHandle;
    resp.serverProtocolVersion = 0;
    resp.securityToken = fresh.token;
    resp.serverNonce = localNonce_;
    if (issue) {
        current_ = fresh;
    } else {
        releaseToken(next_);
        next_ = fresh;
    }
    res = encodeAndSend("OPN", requestId, &resp, &UA_TYPES[UA_TYPES_OPENSECURECHANNELRESPONSE], true);
    resp.serverNonce = UA_BYTESTRING_NULL;
    if (res != UA_STATUSCODE_GOOD) {
        close(res);
        return;
    }
    // Expiry watch: the newest token plus a grace of a quarter of its lifetime.
    expiryAt_ = fresh.expiresAt;
    scheduleTimer(expiryAt_);
    if (issue) setState(UA_SECURECHANNELSTATE_OPEN);
}

void SecureChannel::handleOpnResponse(const UA_OpenSecureChannelResponse &resp) {
    opnPending_ = false;
    if (resp.responseHeader.serviceResult != UA_STATUSCODE_GOOD && (resp.responseHeader.serviceResult & 0x80000000u)) {
        close(resp.responseHeader.serviceResult);
        return;
    }
    const bool issue = state_ != UA_SECURECHANNELSTATE_OPEN;
    if (!issue && resp.securityToken.channelId != current_.token.channelId) {
        closeWithError(UA_STATUSCODE_BADSECURECHANNELIDINVALID, "Renewal answered for another channel");
        return;
    }
    if (resp.securityToken.channelId == 0 || resp.securityToken.revisedLifetime == 0) {
        closeWithError(UA_STATUSCODE_BADSECURECHANNELIDINVALID, "Invalid security token");
        return;
    }
    const bool none = isNonePolicy(policy_);
    if (!none && resp.serverNonce.length != policy_->symmetricModule.secureChannelNonceLength) {
        closeWithError(UA_STATUSCODE_BADNONCEINVALID, "Server nonce of the wrong length");
        return;
    }
    wipe(remoteNonce_);
    UA_ByteString_copy(&resp.serverNonce, &remoteNonce_);
    TokenState fresh = next_; // the context that generated our nonce
    next_ = TokenState{};
    fresh.token = resp.securityToken;
    fresh.expiresAt =
        el_->dateTime_nowMonotonic(el_) + static_cast<UA_DateTime>(resp.securityToken.revisedLifetime) * kMsec;
    UA_StatusCode res = deriveKeys(fresh);
    if (res != UA_STATUSCODE_GOOD) {
        releaseToken(fresh);
        close(res);
        return;
    }
    releaseToken(previous_);
    previous_ = current_;
    current_ = fresh;
    renewAt_ =
        el_->dateTime_nowMonotonic(el_) + static_cast<UA_DateTime>(resp.securityToken.revisedLifetime) * kMsec * 3 / 4;
    scheduleTimer(renewAt_);
    if (issue) setState(UA_SECURECHANNELSTATE_OPEN);
    if (onTokenRenewed) onTokenRenewed();
}

bool SecureChannel::processSymmetric(UA_Byte *chunk, size_t length, const char *type, bool isFinal, bool isAbort) {
    if (length < kHeaderLen + 8 + kSequenceHeaderLen) {
        closeWithError(UA_STATUSCODE_BADDECODINGERROR, "Chunk too short");
        return false;
    }
    const UA_UInt32 channelId = getU32(chunk + 8);
    const UA_UInt32 tokenId = getU32(chunk + 12);
    if (channelId != current_.token.channelId) {
        closeWithError(UA_STATUSCODE_BADSECURECHANNELIDINVALID, "Chunk for another channel");
        return false;
    }
    TokenState *ts = nullptr;
    const UA_DateTime now = el_->dateTime_nowMonotonic(el_);
    if (tokenId == current_.token.tokenId) {
        ts = &current_;
    } else if (role_ == ChannelRole::Server && next_.context && tokenId == next_.token.tokenId) {
        // The client switched to the renewed token: so do we.
        releaseToken(previous_);
        previous_ = current_;
        current_ = next_;
        next_ = TokenState{};
        ts = &current_;
    } else if (previous_.context && tokenId == previous_.token.tokenId && now <= previous_.expiresAt) {
        ts = &previous_;
    } else {
        closeWithError(UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN, "Unknown or expired security token");
        return false;
    }
    size_t end = length;
    const size_t secHeaderEnd = kHeaderLen + 8;
    UA_SecurityPolicy *p = policy_;
    if (mode_ == UA_MESSAGESECURITYMODE_SIGN || mode_ == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) {
        if (mode_ == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) {
            UA_ByteString enc{length - secHeaderEnd, chunk + secHeaderEnd};
            if (p->symmetricModule.encryptionAlgorithm.decrypt(p, ts->context, &enc) != UA_STATUSCODE_GOOD) {
                closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Cannot decrypt the chunk");
                return false;
            }
            end = secHeaderEnd + enc.length;
        }
        const size_t sigSize = p->symmetricModule.signatureAlgorithm.getRemoteSignatureSize(p, ts->context);
        if (end < secHeaderEnd + kSequenceHeaderLen + sigSize) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Chunk too short for its signature");
            return false;
        }
        UA_ByteString signedPart{end - sigSize, chunk};
        UA_ByteString sig{sigSize, chunk + end - sigSize};
        if (p->symmetricModule.signatureAlgorithm.verify(p, ts->context, &signedPart, &sig) != UA_STATUSCODE_GOOD) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Invalid chunk signature");
            return false;
        }
        end -= sigSize;
        if (mode_ == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) {
            const size_t padding = chunk[end - 1];
            if (end < secHeaderEnd + kSequenceHeaderLen + padding + 1) {
                closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Invalid padding");
                return false;
            }
            end -= padding + 1;
        }
    }
    const UA_UInt32 seq = getU32(chunk + secHeaderEnd);
    const UA_UInt32 requestId = getU32(chunk + secHeaderEnd + 4);
    if (!checkSequenceNumber(seq)) {
        closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Sequence number out of order");
        return false;
    }
    const UA_Byte *body = chunk + secHeaderEnd + kSequenceHeaderLen;
    const size_t bodyLen = end - secHeaderEnd - kSequenceHeaderLen;

    if (std::strcmp(type, "CLO") == 0) {
        if (role_ == ChannelRole::Server)
            close(UA_STATUSCODE_GOOD);
        else
            close(UA_STATUSCODE_BADSECURECHANNELCLOSED);
        return false;
    }

    if (incoming_.active && incoming_.requestId != requestId) {
        // A new message before the last one was finished: the peer broke the chunk sequence.
        closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Interleaved chunks of two messages");
        return false;
    }
    if (isAbort) {
        UA_StatusCode status = UA_STATUSCODE_BADREQUESTINTERRUPTED;
        if (bodyLen >= 4) status = getU32(body);
        incoming_ = Incoming{};
        if (onAbort) onAbort(requestId, status);
        return true;
    }
    if (!incoming_.active) {
        incoming_.active = true;
        incoming_.requestId = requestId;
        incoming_.chunks = 0;
        incoming_.discarding = false;
        incoming_.body.clear();
    }
    incoming_.chunks++;
    UA_UInt32 maxSize = config_.limits.localMaxMessageSize;
    if (maxSize == 0 || maxSize > UA_TRANSPORT_MAXMESSAGESIZE_CAP) maxSize = UA_TRANSPORT_MAXMESSAGESIZE_CAP;
    const UA_UInt32 maxChunks = config_.limits.localMaxChunkCount;
    if (!incoming_.discarding &&
        (incoming_.body.size() + bodyLen > maxSize || (maxChunks > 0 && incoming_.chunks > maxChunks))) {
        if (role_ == ChannelRole::Server) {
            // The client ignored the limits of our ACK: free what arrived, answer with ERR and close.
            incoming_ = Incoming{};
            closeWithError(UA_STATUSCODE_BADTCPMESSAGETOOLARGE,
                           "Message exceeds the message size or chunk count limit");
            return false;
        }
        incoming_.discarding = true;
        incoming_.body.clear();
        incoming_.body.shrink_to_fit();
        log(UA_LOGLEVEL_WARNING, "Message %u exceeds the message size or chunk count limit",
            static_cast<unsigned>(requestId));
    }
    if (!incoming_.discarding) incoming_.body.insert(incoming_.body.end(), body, body + bodyLen);
    if (!isFinal) return true;
    Incoming done = std::move(incoming_);
    incoming_ = Incoming{};
    if (done.discarding) {
        if (onAbort)
            onAbort(requestId, role_ == ChannelRole::Client ? UA_STATUSCODE_BADRESPONSETOOLARGE
                                                            : UA_STATUSCODE_BADREQUESTTOOLARGE);
        return true;
    }
    if (onMessage) {
        UA_ByteString b{done.body.size(), done.body.data()};
        onMessage(requestId, b);
    }
    return true;
}

// -------------------------------------------------------------------------------------------------
// Sending

UA_StatusCode SecureChannel::sendRaw(const char *type, const UA_ByteString &body) {
    if (!cm_ || !connected_) return UA_STATUSCODE_BADCONNECTIONCLOSED;
    UA_ByteString buf = UA_BYTESTRING_NULL;
    const size_t total = kHeaderLen + body.length;
    UA_StatusCode res = cm_->allocNetworkBuffer(cm_, connectionId_, &buf, total);
    if (res != UA_STATUSCODE_GOOD) return res;
    std::memcpy(buf.data, type, 3);
    buf.data[3] = 'F';
    putU32(buf.data + 4, static_cast<UA_UInt32>(total));
    if (body.length > 0) std::memcpy(buf.data + kHeaderLen, body.data, body.length);
    buf.length = total;
    return cm_->sendWithConnection(cm_, connectionId_, &UA_KEYVALUEMAP_NULL, &buf);
}

UA_StatusCode SecureChannel::sendHello() {
    std::vector<UA_Byte> body(20);
    const UA_ConnectionConfig &l = config_.limits;
    putU32(body.data(), 0);
    putU32(body.data() + 4, l.recvBufferSize);
    putU32(body.data() + 8, l.sendBufferSize);
    putU32(body.data() + 12, l.localMaxMessageSize);
    putU32(body.data() + 16, l.localMaxChunkCount);
    UA_ByteString url{config_.endpointUrl.size(), reinterpret_cast<UA_Byte *>(config_.endpointUrl.data())};
    putByteString(body, url);
    UA_ByteString b{body.size(), body.data()};
    return sendRaw("HEL", b);
}

UA_StatusCode SecureChannel::sendOpn(UA_SecurityTokenRequestType type) {
    if (!policy_) return UA_STATUSCODE_BADSECURITYPOLICYREJECTED;
    const bool none = isNonePolicy(policy_);
    if (none != (mode_ == UA_MESSAGESECURITYMODE_NONE)) return UA_STATUSCODE_BADSECURITYMODEREJECTED;
    // Client: the server's certificate must be trusted before anything is encrypted for it.
    if (role_ == ChannelRole::Client && !none && type == UA_SECURITYTOKENREQUESTTYPE_ISSUE) {
        UA_StatusCode verified = verifyPeerCertificate(remoteCertificate_);
        if (verified != UA_STATUSCODE_GOOD) return verified;
    }
    // A fresh context for the token to come (it generates our nonce).
    releaseToken(next_);
    UA_StatusCode res = policy_->channelModule.newContext(policy_, &remoteCertificate_, &next_.context);
    if (res != UA_STATUSCODE_GOOD) return res;
    if (!current_.context) {
        // The OPN itself is protected asymmetrically; any context of the peer's certificate will do.
        res = policy_->channelModule.newContext(policy_, &remoteCertificate_, &current_.context);
        if (res != UA_STATUSCODE_GOOD) return res;
    }
    wipe(localNonce_);
    const size_t nonceLen = policy_->symmetricModule.secureChannelNonceLength;
    if (nonceLen > 0) {
        res = UA_ByteString_allocBuffer(&localNonce_, nonceLen);
        if (res == UA_STATUSCODE_GOOD)
            res = policy_->symmetricModule.generateNonce(policy_, next_.context, &localNonce_);
        if (res != UA_STATUSCODE_GOOD) return res;
    }
    UA_OpenSecureChannelRequest req;
    UA_OpenSecureChannelRequest_init(&req);
    req.requestHeader.timestamp = UA_DateTime_now();
    req.requestHeader.timeoutHint = 10000;
    req.clientProtocolVersion = 0;
    req.requestType = type;
    req.securityMode = mode_;
    req.clientNonce = localNonce_;
    req.requestedLifetime = config_.requestedLifetime;
    opnRequestId_ = nextRequestId();
    req.requestHeader.requestHandle = opnRequestId_;
    opnPending_ = true;
    res = encodeAndSend("OPN", opnRequestId_, &req, &UA_TYPES[UA_TYPES_OPENSECURECHANNELREQUEST], true);
    req.clientNonce = UA_BYTESTRING_NULL;
    return res;
}

UA_StatusCode SecureChannel::renew() {
    if (role_ != ChannelRole::Client || state_ != UA_SECURECHANNELSTATE_OPEN)
        return UA_STATUSCODE_BADSECURECHANNELCLOSED;
    if (opnPending_) return UA_STATUSCODE_GOOD;
    UA_StatusCode res = sendOpn(UA_SECURITYTOKENREQUESTTYPE_RENEW);
    if (res != UA_STATUSCODE_GOOD) opnPending_ = false;
    return res;
}

UA_StatusCode SecureChannel::encodeAndSend(const char *type, UA_UInt32 requestId, const void *message,
                                           const UA_DataType *dataType, bool asymmetric) {
    UA_ByteString body = UA_BYTESTRING_NULL;
    UA_StatusCode res = encodeWithTypeId(message, dataType, body);
    if (res != UA_STATUSCODE_GOOD) return res;
    res = sendChunks(type, requestId, body, asymmetric);
    UA_ByteString_clear(&body);
    return res;
}

UA_StatusCode SecureChannel::sendMessage(UA_UInt32 requestId, const void *message, const UA_DataType *type) {
    if (state_ != UA_SECURECHANNELSTATE_OPEN || !connected_) return UA_STATUSCODE_BADSECURECHANNELCLOSED;
    return encodeAndSend("MSG", requestId, message, type, false);
}

UA_StatusCode SecureChannel::sendMessageBody(UA_UInt32 requestId, const UA_ByteString &body) {
    if (state_ != UA_SECURECHANNELSTATE_OPEN || !connected_) return UA_STATUSCODE_BADSECURECHANNELCLOSED;
    return sendChunks("MSG", requestId, body, false);
}

size_t SecureChannel::maxBodyPerChunk(bool asymmetric, size_t securityHeaderLength) const {
    UA_SecurityPolicy *p = policy_;
    const void *ctx = current_.context;
    const size_t buf = config_.limits.sendBufferSize;
    const size_t overhead = kHeaderLen + 4 + securityHeaderLength;
    if (buf <= overhead + kSequenceHeaderLen + 64) return 0;
    const bool sign = asymmetric ? !isNonePolicy(p) : mode_ != UA_MESSAGESECURITYMODE_NONE;
    const bool encrypt = asymmetric ? !isNonePolicy(p) : mode_ == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;
    if (!sign) return buf - overhead - kSequenceHeaderLen;
    const UA_SecurityPolicySignatureAlgorithm &sa =
        asymmetric ? p->asymmetricModule.signatureAlgorithm : p->symmetricModule.signatureAlgorithm;
    const size_t sigSize = sa.getLocalSignatureSize(p, ctx);
    if (!encrypt) return buf - overhead - kSequenceHeaderLen - sigSize;
    const UA_SecurityPolicyEncryptionAlgorithm &ea =
        asymmetric ? p->asymmetricModule.encryptionAlgorithm : p->symmetricModule.encryptionAlgorithm;
    const size_t cipherBlock = ea.getRemoteBlockSize(p, ctx);
    const size_t plainBlock = ea.getRemotePlainTextBlockSize(p, ctx);
    if (cipherBlock == 0 || plainBlock == 0) return 0;
    const size_t padBytes = asymmetric && ea.getRemoteKeyLength(p, ctx) > 256 ? 2 : 1;
    const size_t maxPlain = ((buf - overhead) / cipherBlock) * plainBlock;
    if (maxPlain <= kSequenceHeaderLen + sigSize + padBytes) return 0;
    return maxPlain - kSequenceHeaderLen - sigSize - padBytes;
}

UA_StatusCode SecureChannel::sendChunks(const char *type, UA_UInt32 requestId, const UA_ByteString &body,
                                        bool asymmetric) {
    size_t secHeaderLen = 4; // token id
    if (asymmetric) {
        const bool none = isNonePolicy(policy_);
        secHeaderLen =
            4 + policy_->policyUri.length + 4 + (none ? 0 : policy_->localCertificate.length) + 4 + (none ? 0 : 20);
    }
    const size_t maxBody = maxBodyPerChunk(asymmetric, secHeaderLen);
    if (maxBody == 0) return UA_STATUSCODE_BADINTERNALERROR;
    const size_t chunks = body.length == 0 ? 1 : (body.length + maxBody - 1) / maxBody;
    const bool tooLarge =
        (config_.limits.remoteMaxMessageSize > 0 && body.length > config_.limits.remoteMaxMessageSize) ||
        (config_.limits.remoteMaxChunkCount > 0 && chunks > config_.limits.remoteMaxChunkCount);
    if (tooLarge)
        return role_ == ChannelRole::Client ? UA_STATUSCODE_BADREQUESTTOOLARGE : UA_STATUSCODE_BADRESPONSETOOLARGE;
    if (asymmetric && chunks > 1) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    size_t offset = 0;
    for (size_t i = 0; i < chunks; ++i) {
        const size_t len = std::min(maxBody, body.length - offset);
        const char flag = i + 1 == chunks ? 'F' : 'C';
        UA_StatusCode res = sendChunk(type, flag, requestId, body.data + offset, len, asymmetric);
        if (res != UA_STATUSCODE_GOOD) return res;
        offset += len;
    }
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode SecureChannel::sendChunk(const char *type, char flag, UA_UInt32 requestId, const UA_Byte *body,
                                       size_t bodyLen, bool asymmetric) {
    if (!cm_ || !connected_) return UA_STATUSCODE_BADCONNECTIONCLOSED;
    UA_SecurityPolicy *p = policy_;
    void *ctx = current_.context;
    const bool none = isNonePolicy(p);
    const bool sign = asymmetric ? !none : mode_ != UA_MESSAGESECURITYMODE_NONE;
    const bool encrypt = asymmetric ? !none : mode_ == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT;

    // Header and security header
    std::vector<UA_Byte> head(12);
    std::memcpy(head.data(), type, 3);
    head[3] = static_cast<UA_Byte>(flag);
    putU32(head.data() + 8, current_.token.channelId);
    if (asymmetric) {
        putByteString(head, p->policyUri);
        if (none) {
            putByteString(head, UA_BYTESTRING_NULL);
            putByteString(head, UA_BYTESTRING_NULL);
        } else {
            putByteString(head, p->localCertificate);
            UA_Byte tp[20];
            UA_ByteString thumb{20, tp};
            UA_StatusCode res = p->asymmetricModule.makeCertificateThumbprint(p, &remoteCertificate_, &thumb);
            if (res != UA_STATUSCODE_GOOD) return res;
            putByteString(head, thumb);
        }
    } else {
        UA_Byte tok[4];
        putU32(tok, current_.token.tokenId);
        head.insert(head.end(), tok, tok + 4);
    }
    const size_t secHeaderEnd = head.size();

    size_t sigSize = 0, padding = 0, padBytes = 0, cipherBlock = 1, plainBlock = 1;
    const UA_SecurityPolicySignatureAlgorithm *sa = nullptr;
    const UA_SecurityPolicyEncryptionAlgorithm *ea = nullptr;
    if (sign) {
        sa = asymmetric ? &p->asymmetricModule.signatureAlgorithm : &p->symmetricModule.signatureAlgorithm;
        sigSize = sa->getLocalSignatureSize(p, ctx);
    }
    if (encrypt) {
        ea = asymmetric ? &p->asymmetricModule.encryptionAlgorithm : &p->symmetricModule.encryptionAlgorithm;
        cipherBlock = ea->getRemoteBlockSize(p, ctx);
        plainBlock = ea->getRemotePlainTextBlockSize(p, ctx);
        padBytes = asymmetric && ea->getRemoteKeyLength(p, ctx) > 256 ? 2 : 1;
        const size_t plain = kSequenceHeaderLen + bodyLen + padBytes + sigSize;
        padding = (plainBlock - plain % plainBlock) % plainBlock;
    }
    const size_t plainLen = kSequenceHeaderLen + bodyLen + padding + padBytes + sigSize;
    const size_t cipherLen = encrypt ? plainLen / plainBlock * cipherBlock : plainLen;
    const size_t total = secHeaderEnd + cipherLen;
    if (total > config_.limits.sendBufferSize && !asymmetric) return UA_STATUSCODE_BADINTERNALERROR;

    UA_ByteString buf = UA_BYTESTRING_NULL;
    UA_StatusCode res = cm_->allocNetworkBuffer(cm_, connectionId_, &buf, std::max(total, secHeaderEnd + plainLen));
    if (res != UA_STATUSCODE_GOOD) return res;
    UA_Byte *out = buf.data;
    std::memcpy(out, head.data(), secHeaderEnd);
    putU32(out + 4, static_cast<UA_UInt32>(total));
    UA_Byte *pos = out + secHeaderEnd;
    if (++sendSequence_ == 0) sendSequence_ = 1;
    putU32(pos, sendSequence_);
    putU32(pos + 4, requestId);
    pos += kSequenceHeaderLen;
    if (bodyLen > 0) std::memcpy(pos, body, bodyLen);
    pos += bodyLen;
    if (encrypt) {
        const UA_Byte low = static_cast<UA_Byte>(padding & 0xFF);
        *pos++ = low;
        for (size_t i = 0; i < padding; ++i) *pos++ = low;
        if (padBytes == 2) *pos++ = static_cast<UA_Byte>(padding >> 8);
    }
    if (sign) {
        UA_ByteString signedPart{static_cast<size_t>(pos - out), out};
        UA_ByteString sig{sigSize, pos};
        res = sa->sign(p, ctx, &signedPart, &sig);
        if (res != UA_STATUSCODE_GOOD) {
            cm_->freeNetworkBuffer(cm_, connectionId_, &buf);
            return res;
        }
        pos += sigSize;
    }
    if (encrypt) {
        UA_ByteString plain{plainLen, out + secHeaderEnd};
        UA_ByteString cipher{cipherLen, out + secHeaderEnd};
        if (cipherLen != plainLen) {
            // Encrypt into a separate buffer when the ciphertext is longer (asymmetric)
            std::vector<UA_Byte> tmp(out + secHeaderEnd, out + secHeaderEnd + plainLen);
            UA_ByteString plainCopy{tmp.size(), tmp.data()};
            res = ea->encrypt(p, ctx, &plainCopy, &cipher);
        } else {
            res = ea->encrypt(p, ctx, &plain, &cipher);
        }
        if (res != UA_STATUSCODE_GOOD) {
            cm_->freeNetworkBuffer(cm_, connectionId_, &buf);
            return res;
        }
    }
    buf.length = total;
    return cm_->sendWithConnection(cm_, connectionId_, &UA_KEYVALUEMAP_NULL, &buf);
}

// -------------------------------------------------------------------------------------------------
// Keys, tokens, timers

UA_StatusCode SecureChannel::deriveKeys(TokenState &ts) {
    UA_SecurityPolicy *p = policy_;
    if (mode_ == UA_MESSAGESECURITYMODE_NONE || isNonePolicy(p)) return UA_STATUSCODE_GOOD;
    const size_t signLen = p->symmetricModule.signatureAlgorithm.getLocalKeyLength(p, ts.context);
    const size_t encLen = p->symmetricModule.encryptionAlgorithm.getLocalKeyLength(p, ts.context);
    const size_t ivLen = p->symmetricModule.encryptionAlgorithm.getRemoteBlockSize(p, ts.context);
    const size_t total = signLen + encLen + ivLen;
    UA_ByteString local = UA_BYTESTRING_NULL, remote = UA_BYTESTRING_NULL;
    UA_StatusCode res = UA_ByteString_allocBuffer(&local, total);
    if (res == UA_STATUSCODE_GOOD) res = UA_ByteString_allocBuffer(&remote, total);
    if (res == UA_STATUSCODE_GOOD)
        res = p->symmetricModule.generateKey(p, ts.context, &remoteNonce_, &localNonce_, &local);
    if (res == UA_STATUSCODE_GOOD)
        res = p->symmetricModule.generateKey(p, ts.context, &localNonce_, &remoteNonce_, &remote);
    if (res == UA_STATUSCODE_GOOD) {
        UA_ByteString s{signLen, local.data}, e{encLen, local.data + signLen}, iv{ivLen, local.data + signLen + encLen};
        UA_ByteString rs{signLen, remote.data}, re{encLen, remote.data + signLen},
            riv{ivLen, remote.data + signLen + encLen};
        const UA_SecurityPolicyChannelModule &cmod = p->channelModule;
        res = cmod.setLocalSymSigningKey(ts.context, &s);
        res |= cmod.setLocalSymEncryptingKey(ts.context, &e);
        res |= cmod.setLocalSymIv(ts.context, &iv);
        res |= cmod.setRemoteSymSigningKey(ts.context, &rs);
        res |= cmod.setRemoteSymEncryptingKey(ts.context, &re);
        res |= cmod.setRemoteSymIv(ts.context, &riv);
        if (res != UA_STATUSCODE_GOOD) res = UA_STATUSCODE_BADSECURITYCHECKSFAILED;
    }
    wipe(local);
    wipe(remote);
    return res;
}

void SecureChannel::releaseToken(TokenState &ts) {
    if (ts.context && policy_ && policy_->channelModule.deleteContext)
        policy_->channelModule.deleteContext(policy_, ts.context);
    ts = TokenState{};
}

UA_SecurityPolicy *SecureChannel::findPolicy(const UA_String &uri) const {
    for (size_t i = 0; i < config_.policiesSize; ++i) {
        if (UA_String_equal(&config_.policies[i].policyUri, &uri)) return &config_.policies[i];
    }
    return nullptr;
}

UA_StatusCode SecureChannel::verifyPeerCertificate(const UA_ByteString &certificate) {
    if (certificate.length == 0) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    UA_CertificateGroup *g = config_.certificateVerification;
    if (!g || !g->verifyCertificate) return UA_STATUSCODE_BADCERTIFICATEUNTRUSTED;
    return g->verifyCertificate(g, &certificate);
}

void SecureChannel::scheduleTimer(UA_DateTime at) {
    if (timerId_) {
        el_->removeTimer(el_, timerId_);
        timerId_ = 0;
    }
    const UA_DateTime now = el_->dateTime_nowMonotonic(el_);
    double ms = at > now ? static_cast<double>(at - now) / kMsec : 0.0;
    el_->addTimer(el_, &SecureChannel::timerCallback, this, nullptr, ms, nullptr, UA_TIMERPOLICY_ONCE, &timerId_);
}

void SecureChannel::timerCallback(void *application, void *) { static_cast<SecureChannel *>(application)->onTimer(); }

void SecureChannel::onTimer() {
    timerId_ = 0;
    if (state_ != UA_SECURECHANNELSTATE_OPEN) return;
    if (role_ == ChannelRole::Client) {
        renewAt_ = 0;
        UA_StatusCode res = renew();
        if (res != UA_STATUSCODE_GOOD) close(res);
        return;
    }
    // Server: the newest token expired without a renewal.
    closeWithError(UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN, "The security token expired");
}

} // namespace ua
