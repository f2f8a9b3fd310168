// SecureChannel handshakes: HEL/ACK/ERR, and OpenSecureChannel (issue and renew) in both roles,
// with the asymmetric security header.
#include "channel/SecureChannelInternal.hpp"

#include <algorithm>
#include <cstring>

namespace ua {

using namespace channel_detail;

// Takes a connected transport to an open channel and later replaces its tokens, one message at a
// time. The server answers HEL with ACK and OPN with a token; the client sends HEL, answers ACK
// with its first OPN and takes the token from the response. Both cut their buffer sizes to what
// the peer can handle. processOpn unwraps the asymmetric protection before deliverOpn decodes the
// body and hands it to the handler for the role. state_ decides which message is acceptable next,
// so it changes only after each step has succeeded. A false result means the channel is closing.
bool SecureChannel::processHello(const UA_ByteString &body) {
    if (role_ != ChannelRole::Server || state_ != UA_SECURECHANNELSTATE_CONNECTED) {
        closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Unexpected Hello");
        return false;
    }
    // Five 32-bit fields come before the URL. The first, the protocol version at offset 0, is not
    // read.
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
    // A null URL has no data pointer that could be given to assign, so it is stored with length 0.
    config_.endpointUrl.assign(
        reinterpret_cast<const char *>(url.data ? url.data : reinterpret_cast<const UA_Byte *>("")),
        url.data ? url.length : 0);
    UA_ConnectionConfig &l = config_.limits;
    // The sizes cross over: what we receive is limited by what the peer sends, and the reverse.
    // With our default of 65535 and a client send buffer of 8192, our receive buffer becomes 8192.
    // The result is never larger than our own setting.
    l.recvBufferSize = std::min(l.recvBufferSize, helSend);
    l.sendBufferSize = std::min(l.sendBufferSize, helRecv);
    l.remoteMaxMessageSize = helMaxMsg;
    l.remoteMaxChunkCount = helMaxChunks;
    setState(UA_SECURECHANNELSTATE_HEL_RECEIVED);
    std::vector<UA_Byte> ack(20);
    putU32(ack.data(), 0);
    // The ACK carries the sizes after the cut, so both sides go on with the same values.
    putU32(ack.data() + 4, l.recvBufferSize);
    putU32(ack.data() + 8, l.sendBufferSize);
    putU32(ack.data() + 12, l.localMaxMessageSize);
    putU32(ack.data() + 16, l.localMaxChunkCount);
    UA_ByteString a{ack.size(), ack.data()};
    if (sendRaw("ACK", a) != UA_STATUSCODE_GOOD) {
        close(UA_STATUSCODE_BADCONNECTIONCLOSED);
        return false;
    }
    // processOpn and handleOpnRequest recognise the first OPN by this state.
    setState(UA_SECURECHANNELSTATE_ACK_SENT);
    return true;
}

// The client's counterpart of processHello. A malformed ACK is closed without sending ERR, while
// one that comes at the wrong time is answered with it.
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
    // The same crossing as in processHello: the server's receive size limits what we send, and its
    // send size limits what we receive.
    l.sendBufferSize = std::min(l.sendBufferSize, ackRecv);
    l.recvBufferSize = std::min(l.recvBufferSize, ackSend);
    l.remoteMaxMessageSize = getU32(b + 12);
    l.remoteMaxChunkCount = getU32(b + 16);
    setState(UA_SECURECHANNELSTATE_ACK_RECEIVED);
    // The negotiated limits are stored first, so they already hold when the OPN is sent.
    UA_StatusCode res = sendOpn(UA_SECURITYTOKENREQUESTTYPE_ISSUE);
    if (res != UA_STATUSCODE_GOOD) {
        close(res);
        return false;
    }
    setState(UA_SECURECHANNELSTATE_OPN_SENT);
    return true;
}

// Closes with the status the peer gave. A body too short to hold a status, or one that says Good,
// is turned into BadConnectionClosed, so an ERR is never reported as an orderly close. The result
// is always false.
bool SecureChannel::processError(const UA_ByteString &body) {
    UA_StatusCode status = UA_STATUSCODE_BADCONNECTIONCLOSED;
    if (body.length >= 4) status = getU32(body.data);
    if (status == UA_STATUSCODE_GOOD) status = UA_STATUSCODE_BADCONNECTIONCLOSED;
    size_t pos = 4;
    UA_ByteString reason = UA_BYTESTRING_NULL;
    if (body.length >= 4) getByteString(body.data, body.length, pos, reason);
    // The reason is not null-terminated, so its length is passed along. The log shows at most 512
    // bytes, while errorReason_ keeps up to kMaxErrorReasonBytes.
    log(UA_LOGLEVEL_WARNING, "The peer sent an error: 0x%08x %.*s", static_cast<unsigned>(status),
        static_cast<int>(reason.data ? std::min<size_t>(reason.length, 512) : 0),
        reason.data ? reinterpret_cast<const char *>(reason.data) : "");
    // Stored before close(), whose callbacks may already ask for errorReason().
    if (reason.data)
        errorReason_.assign(reinterpret_cast<const char *>(reason.data), std::min(reason.length, kMaxErrorReasonBytes));
    close(status);
    return false;
}

// An OPN chunk: header, channel id, asymmetric security header, then the protected part.
bool SecureChannel::processOpn(UA_Byte *chunk, size_t length) {
    size_t pos = kHeaderLen;
    if (length < pos + 4) {
        closeWithError(UA_STATUSCODE_BADDECODINGERROR, "OpenSecureChannel too short");
        return false;
    }
    // Compared only when a server handles a renewal. The first OPN has no channel id to match yet,
    // and the client checks the id inside the decoded token instead.
    const UA_UInt32 channelId = getU32(chunk + pos);
    pos += 4;
    UA_ByteString uri, senderCert, thumbprint;
    if (!getByteString(chunk, length, pos, uri) || !getByteString(chunk, length, pos, senderCert) ||
        !getByteString(chunk, length, pos, thumbprint)) {
        closeWithError(UA_STATUSCODE_BADDECODINGERROR, "Malformed asymmetric security header");
        return false;
    }
    // The bytes up to here are plain text. Encryption starts at this offset, while the signature
    // covers the chunk from its very first byte.
    const size_t securityHeaderEnd = pos;

    if (role_ == ChannelRole::Server) {
        // In ACK_SENT this is the channel's first OPN, which settles the policy and the peer's
        // certificate. In other states it has to be a renewal that fits what was settled.
        if (state_ == UA_SECURECHANNELSTATE_ACK_SENT) {
            UA_SecurityPolicy *p = findPolicy(uri);
            if (!p) {
                closeWithError(UA_STATUSCODE_BADSECURITYPOLICYREJECTED, "Security policy not offered");
                return false;
            }
            policy_ = p;
            if (!isNonePolicy(p)) {
                // The certificate has to be accepted before a context is built from it and before
                // its key is used to verify the signature.
                UA_StatusCode res = verifyPeerCertificate(senderCert);
                if (res != UA_STATUSCODE_GOOD) {
                    closeWithError(res, "Client certificate rejected");
                    return false;
                }
                // The thumbprint names the certificate the sender encrypted for, so it must be our
                // own.
                if (p->asymmetricModule.compareCertificateThumbprint(p, &thumbprint) != UA_STATUSCODE_GOOD) {
                    closeWithError(UA_STATUSCODE_BADCERTIFICATEINVALID, "Thumbprint of another certificate");
                    return false;
                }
                // A copy is kept because senderCert refers to the received chunk, and each renewal
                // builds a new context from the certificate.
                UA_ByteString_clear(&remoteCertificate_);
                UA_ByteString_copy(&senderCert, &remoteCertificate_);
            }
            void *ctx = nullptr;
            UA_StatusCode res = p->channelModule.newContext(p, &remoteCertificate_, &ctx);
            if (res != UA_STATUSCODE_GOOD) {
                closeWithError(res, "Cannot create the channel context");
                return false;
            }
            // Stored without a token for now, since the decryption below needs a context.
            // handleOpnRequest adds the token.
            current_.context = ctx;
        } else {
            // A renewal: same policy, same channel, same certificate.
            if (!policy_ || !UA_String_equal(&uri, &policy_->policyUri) || channelId != current_.token.channelId) {
                closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Renewal with another policy or channel");
                return false;
            }
            // The certificate is compared with the one inside the current context, so a channel
            // keeps its peer for its whole life.
            if (!isNonePolicy(policy_) &&
                policy_->channelModule.compareCertificate(current_.context, &senderCert) != UA_STATUSCODE_GOOD) {
                closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Renewal with another certificate");
                return false;
            }
        }
    } else {
        // A response is accepted only while a request of ours is out. This also covers renewals,
        // since opnPending_ is set for both request types.
        if (!opnPending_ || !policy_ || !UA_String_equal(&uri, &policy_->policyUri)) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Unexpected OpenSecureChannel response");
            return false;
        }
        if (!isNonePolicy(policy_)) {
            // The server must present byte for byte the certificate that sendOpn verified and
            // encrypted for.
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
    // For a renewal this is still the context of the token in use. The asymmetric steps depend on
    // the peer's certificate and not on the token.
    void *ctx = current_.context;
    size_t end = length;
    if (!isNonePolicy(p)) {
        // Decryption works in place and shortens enc.length, from which the new end follows. If
        // the security header ends at 1000 and 512 encrypted bytes shrink to 428, end becomes
        // 1428.
        UA_ByteString enc{length - securityHeaderEnd, chunk + securityHeaderEnd};
        UA_StatusCode res = p->asymmetricModule.encryptionAlgorithm.decrypt(p, ctx, &enc);
        if (res != UA_STATUSCODE_GOOD) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Cannot decrypt OpenSecureChannel");
            return false;
        }
        end = securityHeaderEnd + enc.length;
        const size_t sigSize = p->asymmetricModule.signatureAlgorithm.getRemoteSignatureSize(p, ctx);
        // There must be room for the sequence header, the signature and at least one padding size
        // byte. Without this check the subtraction of sigSize and the read of the last byte could
        // go outside the protected part.
        if (end < securityHeaderEnd + kSequenceHeaderLen + sigSize + 1) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "OpenSecureChannel too short");
            return false;
        }
        // The chunk's size field names the encrypted length; the signature covers the decrypted bytes.
        UA_ByteString signedPart{end - sigSize, chunk};
        UA_ByteString sig{sigSize, chunk + end - sigSize};
        // Verified before the padding, the sequence number or the body is interpreted, so those
        // are read only from data the peer has signed.
        if (p->asymmetricModule.signatureAlgorithm.verify(p, ctx, &signedPart, &sig) != UA_STATUSCODE_GOOD) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Invalid OpenSecureChannel signature");
            return false;
        }
        end -= sigSize;
        // Keys longer than 2048 bits, which is 256 bytes, use a second byte for the padding size.
        const bool extra = p->asymmetricModule.encryptionAlgorithm.getLocalKeyLength(p, ctx) > 256;
        // Every padding byte repeats the low byte of the size, so the last byte before the
        // signature gives the size even though the size field itself stands in front of the
        // padding.
        size_t padding = chunk[end - 1];
        size_t padBytes = 1;
        if (extra) {
            if (end < 2) {
                closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Invalid padding");
                return false;
            }
            // The high byte comes last and the byte before it holds the low one. With 0x2C
            // followed by 0x01 the padding is 300 bytes, and 302 are removed with the two size
            // bytes.
            padding = (static_cast<size_t>(chunk[end - 1]) << 8) | chunk[end - 2];
            padBytes = 2;
        }
        // Compared by adding on the right side, because subtracting an oversized padding from end
        // would wrap around.
        if (end < securityHeaderEnd + kSequenceHeaderLen + padding + padBytes) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Invalid padding");
            return false;
        }
        end -= padding + padBytes;
    }
    // Without encryption none of the length checks above has run, so this one protects the reads
    // of the sequence header.
    if (end < securityHeaderEnd + kSequenceHeaderLen) {
        closeWithError(UA_STATUSCODE_BADDECODINGERROR, "OpenSecureChannel too short");
        return false;
    }
    // The sequence header holds two 32-bit values, the sequence number and then the request id.
    // The body starts 8 bytes after the security header.
    const UA_UInt32 seq = getU32(chunk + securityHeaderEnd);
    const UA_UInt32 requestId = getU32(chunk + securityHeaderEnd + 4);
    if (!checkSequenceNumber(seq)) {
        closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Sequence number out of order");
        return false;
    }
    const size_t bodyStart = securityHeaderEnd + kSequenceHeaderLen;
    UA_ByteString body{end - bodyStart, chunk + bodyStart};
    deliverOpn(requestId, body);
    // deliverOpn returns nothing, so a failure in the handlers shows only in the state.
    return state_ != UA_SECURECHANNELSTATE_CLOSING && state_ != UA_SECURECHANNELSTATE_CLOSED;
}

// Decodes the body and owns the decoded structure. The handlers just borrow it, so whatever they
// want to keep has to be copied.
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
                // The result is read before the fault is cleared. A fault that claims Good still
                // fails the exchange, with BadSecurityChecksFailed in its place.
                UA_StatusCode s = fault.responseHeader.serviceResult;
                UA_ServiceFault_clear(&fault);
                close(s != UA_STATUSCODE_GOOD ? s : UA_STATUSCODE_BADSECURITYCHECKSFAILED);
                return;
            }
            closeWithError(UA_STATUSCODE_BADDECODINGERROR, "Malformed OpenSecureChannel response");
            return;
        }
        // Ties the response to the latest OPN, whose id sendOpn recorded before sending.
        if (requestId != opnRequestId_) {
            UA_OpenSecureChannelResponse_clear(&resp);
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "OpenSecureChannel response to another request");
            return;
        }
        handleOpnResponse(resp);
        UA_OpenSecureChannelResponse_clear(&resp);
    }
}

// Checks everything in the request before it changes the channel, then builds the new token and
// answers. An issue fills current_ and opens the channel. A renewal leaves current_ in use and
// puts the new token into next_.
void SecureChannel::handleOpnRequest(UA_UInt32 requestId, const UA_OpenSecureChannelRequest &req) {
    const bool issue = req.requestType == UA_SECURITYTOKENREQUESTTYPE_ISSUE;
    // An issue belongs to ACK_SENT and a renewal to every later state, so the two conditions must
    // agree. An issue on an open channel fails just as a renewal before the first token does.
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
    // Asked only for the issue, since a renewal can change neither the policy nor the mode.
    if (issue && config_.acceptSecurity) {
        UA_StatusCode res = config_.acceptSecurity(policy_, mode);
        if (res != UA_STATUSCODE_GOOD) {
            closeWithError(res, "Security policy and mode not offered");
            return;
        }
    }
    const size_t nonceLen = policy_->symmetricModule.secureChannelNonceLength;
    // The nonce goes into the key derivation, so its length must be the one the policy prescribes.
    // Without security it is not used for keys and only its size is capped, at 128 bytes.
    if (!none && req.clientNonce.length != nonceLen) {
        closeWithError(UA_STATUSCODE_BADNONCEINVALID, "Client nonce of the wrong length");
        return;
    }
    if (none && req.clientNonce.length > 128) {
        closeWithError(UA_STATUSCODE_BADNONCEINVALID, "Client nonce too long");
        return;
    }
    // Set before deriveKeys, which reads it.
    mode_ = mode;

    TokenState fresh;
    // The first token takes over the context processOpn created. A renewal gets its own, so
    // setting its keys leaves those of the current token untouched.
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
    // Zero means no wish and gets the maximum. With the default limits, 0 becomes 3600000 ms, 5000
    // becomes 10000, and 600000 stays. The minimum is applied last, so it wins should the two
    // limits contradict each other.
    if (lifetime == 0 || lifetime > config_.maxTokenLifetime) lifetime = config_.maxTokenLifetime;
    if (lifetime < config_.minTokenLifetime) lifetime = config_.minTokenLifetime;
    // The channel id stays the same through all renewals; only the token id goes up.
    fresh.token.channelId = issue ? newChannelId() : current_.token.channelId;
    fresh.token.tokenId = nextTokenId_++;
    fresh.token.createdAt = UA_DateTime_now();
    fresh.token.revisedLifetime = lifetime;
    // A quarter is added to the lifetime, so a token of 600 s expires after 750 s. The monotonic
    // clock keeps changes of the system time from moving the expiry.
    fresh.expiresAt = el_->dateTime_nowMonotonic(el_) + static_cast<UA_DateTime>(lifetime) * kMsec * 5 / 4;
    UA_StatusCode res = deriveKeys(fresh);
    if (res != UA_STATUSCODE_GOOD) {
        // On an issue current_ still holds the same context and will release it. On a renewal only
        // fresh knows it, so it has to be deleted here.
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
    // Borrowed from the channel, not copied. It is taken out again after encoding, so that resp
    // never counts as the owner of the nonce.
    resp.serverNonce = localNonce_;
    if (issue) {
        current_ = fresh;
    } else {
        // A token from an earlier renewal that is still waiting in next_ is dropped, so only the
        // newest one waits there.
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
    // Replaces the timer of the token before, so each renewal pushes the expiry back.
    scheduleTimer(expiryAt_);
    if (issue) setState(UA_SECURECHANNELSTATE_OPEN);
}

// Turns the context prepared by sendOpn into the current token. The checks come first, and the
// tokens are moved only once the new keys are in place.
void SecureChannel::handleOpnResponse(const UA_OpenSecureChannelResponse &resp) {
    opnPending_ = false;
    // Only codes with the top bit set are Bad. An Uncertain result, which has it clear, lets the
    // exchange go on.
    if (resp.responseHeader.serviceResult != UA_STATUSCODE_GOOD && (resp.responseHeader.serviceResult & 0x80000000u)) {
        close(resp.responseHeader.serviceResult);
        return;
    }
    const bool issue = state_ != UA_SECURECHANNELSTATE_OPEN;
    if (!issue && resp.securityToken.channelId != current_.token.channelId) {
        closeWithError(UA_STATUSCODE_BADSECURECHANNELIDINVALID, "Renewal answered for another channel");
        return;
    }
    // A lifetime of zero would put the renewal at the present moment and make the client renew
    // without pause.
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
    // The context now belongs to fresh, so next_ is emptied without a release.
    next_ = TokenState{};
    fresh.token = resp.securityToken;
    // Messages under a token are accepted for a quarter of its lifetime beyond it: the server answers requests
    // sent before a renewal with the token they came under.
    fresh.expiresAt =
        el_->dateTime_nowMonotonic(el_) + static_cast<UA_DateTime>(resp.securityToken.revisedLifetime) * kMsec * 5 / 4;
    UA_StatusCode res = deriveKeys(fresh);
    if (res != UA_STATUSCODE_GOOD) {
        releaseToken(fresh);
        close(res);
        return;
    }
    // Has to run before previous_ is overwritten, or its context would be lost. After the first
    // issue, previous_ takes the context sendOpn made just to protect the OPN, which has no token.
    retirePrevious();
    previous_ = current_;
    current_ = fresh;
    // Three quarters of the lifetime: for 600 s the renewal starts after 450 s, which leaves 150 s
    // for the exchange and another 150 s before expiresAt.
    renewAt_ =
        el_->dateTime_nowMonotonic(el_) + static_cast<UA_DateTime>(resp.securityToken.revisedLifetime) * kMsec * 3 / 4;
    scheduleTimer(renewAt_);
    if (issue) setState(UA_SECURECHANNELSTATE_OPEN);
    if (onTokenRenewed) onTokenRenewed();
}

// Offers our own limits, which processAck later cuts to the server's. The URL is appended after
// the 20 fixed bytes, so the body grows with it. The caller sets HEL_SENT when this succeeds.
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
    // Either both the policy and the mode are None or neither is. A mismatch is found here, before
    // anything is sent.
    if (none != (mode_ == UA_MESSAGESECURITYMODE_NONE)) return UA_STATUSCODE_BADSECURITYMODEREJECTED;
    // Client: the server's certificate must be trusted before anything is encrypted for it.
    if (role_ == ChannelRole::Client && !none && type == UA_SECURITYTOKENREQUESTTYPE_ISSUE) {
        UA_StatusCode verified = verifyPeerCertificate(remoteCertificate_);
        if (verified != UA_STATUSCODE_GOOD) return verified;
    }
    // A fresh context for the token to come (it generates our nonce).
    releaseToken(next_);
    // Kept in next_ until the answer comes, so the current token goes on working during a renewal.
    UA_StatusCode res = policy_->channelModule.newContext(policy_, &remoteCertificate_, &next_.context);
    if (res != UA_STATUSCODE_GOOD) return res;
    if (!current_.context) {
        // The OPN itself is protected asymmetrically; any context of the peer's certificate will do.
        res = policy_->channelModule.newContext(policy_, &remoteCertificate_, &current_.context);
        if (res != UA_STATUSCODE_GOOD) return res;
    }
    // The old nonce can go, because the keys of the current token were derived from it earlier.
    // From here until the response, localNonce_ belongs to the token to come.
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
    req.requestHeader.timeoutHint = kOpnTimeoutHintMs;
    req.clientProtocolVersion = 0;
    req.requestType = type;
    req.securityMode = mode_;
    // Lent to the request for encoding and taken out again afterwards, since the channel still
    // needs it for deriveKeys.
    req.clientNonce = localNonce_;
    req.requestedLifetime = config_.requestedLifetime;
    opnRequestId_ = nextRequestId();
    req.requestHeader.requestHandle = opnRequestId_;
    // Set before sending, because processOpn rejects a response while no request is marked as
    // pending.
    opnPending_ = true;
    res = encodeAndSend("OPN", opnRequestId_, &req, &UA_TYPES[UA_TYPES_OPENSECURECHANNELREQUEST], true);
    req.clientNonce = UA_BYTESTRING_NULL;
    return res;
}

// Starts a renewal and returns without waiting; Good means that the request is out. The new token
// arrives through handleOpnResponse, which then calls onTokenRenewed.
UA_StatusCode SecureChannel::renew() {
    if (role_ != ChannelRole::Client || state_ != UA_SECURECHANNELSTATE_OPEN)
        return UA_STATUSCODE_BADSECURECHANNELCLOSED;
    // A second request would replace the context in next_ and the nonce, and the answer to the
    // first could no longer be turned into matching keys.
    if (opnPending_) return UA_STATUSCODE_GOOD;
    UA_StatusCode res = sendOpn(UA_SECURITYTOKENREQUESTTYPE_RENEW);
    // Otherwise the flag would stay set, and later calls would return Good without sending
    // anything.
    if (res != UA_STATUSCODE_GOOD) opnPending_ = false;
    return res;
}

} // namespace ua
