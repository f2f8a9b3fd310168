// SecureChannel sending: encoding service messages, cutting them into chunks within the negotiated
// limits, and protecting each chunk (sign, encrypt).
#include "channel/SecureChannelInternal.hpp"

#include <algorithm>
#include <cstring>

namespace ua {

using namespace channel_detail;

// Builds outgoing chunks and hands each to the connection manager as one network buffer. sendRaw
// frames a body with only the message header. The service path runs from encodeAndSend or
// sendMessageBody through sendChunks, which splits the body by the size from maxBodyPerChunk, to
// sendChunk, which lays out headers, body, padding and signature and then encrypts.
// maxBodyPerChunk and sendChunk must compute the same overhead, or full chunks outgrow the send
// buffer. The asymmetric flag selects the policy module and security header; otherwise the
// channel's security mode decides about signing and encryption.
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

// Owns the encoded body for the length of the call. sendChunk copies the bytes into network
// buffers, so the body can be cleared whatever status the send returned.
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
    // Only a client records which token a request goes out under. It is stored before sending, and
    // current_ may hold another token by the time the entry is read.
    if (role_ == ChannelRole::Client) requestTokens_[requestId] = current_.token.tokenId;
    return encodeAndSend("MSG", requestId, message, type, false);
}

// Takes a body that is already encoded and adds no type id in front of it, unlike the path through
// encodeAndSend. The caller keeps ownership.
UA_StatusCode SecureChannel::sendMessageBody(UA_UInt32 requestId, const UA_ByteString &body) {
    if (state_ != UA_SECURECHANNELSTATE_OPEN || !connected_) return UA_STATUSCODE_BADSECURECHANNELCLOSED;
    if (role_ == ChannelRole::Client) requestTokens_[requestId] = current_.token.tokenId;
    return sendChunks("MSG", requestId, body, false);
}

// Works out how many body bytes fit in one chunk by subtracting headers, signature and padding
// fields from the send buffer size. Zero means no usable chunk is possible, and sendChunks turns
// that into an error.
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
    // Block sizes come from the remote side because encryption uses the receiver's key, while the
    // signature size is the local one.
    const size_t cipherBlock = ea.getRemoteBlockSize(p, ctx);
    const size_t plainBlock = ea.getRemotePlainTextBlockSize(p, ctx);
    if (cipherBlock == 0 || plainBlock == 0) return 0;
    const size_t padBytes = asymmetric && ea.getRemoteKeyLength(p, ctx) > 256 ? 2 : 1;
    // Only whole cipher blocks count. With 8180 bytes left and 16-byte blocks, 511 blocks give
    // 8176 plain bytes; an 8-byte sequence header, a 32-byte signature and one padding size byte
    // leave 8135 for the body.
    const size_t maxPlain = ((buf - overhead) / cipherBlock) * plainBlock;
    if (maxPlain <= kSequenceHeaderLen + sigSize + padBytes) return 0;
    return maxPlain - kSequenceHeaderLen - sigSize - padBytes;
}

UA_StatusCode SecureChannel::sendChunks(const char *type, UA_UInt32 requestId, const UA_ByteString &body,
                                        bool asymmetric) {
    size_t secHeaderLen = 4; // token id
    if (asymmetric) {
        const bool none = isNonePolicy(policy_);
        // Must equal what sendChunk writes: policy URI, certificate and 20-byte thumbprint, each
        // behind a 4-byte length. Without security the last two are null strings, so just their
        // lengths remain.
        secHeaderLen =
            4 + policy_->policyUri.length + 4 + (none ? 0 : policy_->localCertificate.length) + 4 + (none ? 0 : 20);
    }
    const size_t maxBody = maxBodyPerChunk(asymmetric, secHeaderLen);
    if (maxBody == 0) return UA_STATUSCODE_BADINTERNALERROR;
    // Rounds up: 2500 bytes at 1000 per chunk make (2500 + 999) / 1000 = 3 chunks of 1000, 1000
    // and 500. An empty body still needs one chunk to carry the headers.
    const size_t chunks = body.length == 0 ? 1 : (body.length + maxBody - 1) / maxBody;
    // A remote limit of zero means unlimited. The check comes before the first chunk, so an
    // oversized message is refused without sending part of it.
    const bool tooLarge =
        (config_.limits.remoteMaxMessageSize > 0 && body.length > config_.limits.remoteMaxMessageSize) ||
        (config_.limits.remoteMaxChunkCount > 0 && chunks > config_.limits.remoteMaxChunkCount);
    if (tooLarge)
        return role_ == ChannelRole::Client ? UA_STATUSCODE_BADREQUESTTOOLARGE : UA_STATUSCODE_BADRESPONSETOOLARGE;
    // Asymmetrically protected messages have to fit into a single chunk.
    if (asymmetric && chunks > 1) return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    size_t offset = 0;
    for (size_t i = 0; i < chunks; ++i) {
        const size_t len = std::min(maxBody, body.length - offset);
        // 'F' marks the final chunk and 'C' an intermediate one; the receiver joins the bodies up
        // to the final one.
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
    // Bytes 4 to 7 stay zero for now; the chunk size goes there once the encrypted length is
    // known.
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
            // The thumbprint names the receiver's certificate, so that it can tell which of its
            // keys the chunk was encrypted for.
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
        // Fills the last plain block. If plain is 51 and the block 16, 51 % 16 = 3 gives 13
        // padding bytes and a plainLen of 64; an exact multiple gets none.
        padding = (plainBlock - plain % plainBlock) % plainBlock;
    }
    const size_t plainLen = kSequenceHeaderLen + bodyLen + padding + padBytes + sigSize;
    // Asymmetric ciphertext can be longer than its input: 428 plain bytes in blocks of 214 become
    // two cipher blocks of 256, so 512 bytes.
    const size_t cipherLen = encrypt ? plainLen / plainBlock * cipherBlock : plainLen;
    const size_t total = secHeaderEnd + cipherLen;
    if (total > config_.limits.sendBufferSize && !asymmetric) return UA_STATUSCODE_BADINTERNALERROR;

    UA_ByteString buf = UA_BYTESTRING_NULL;
    // The plaintext is assembled in this same buffer before encryption, so it must hold the longer
    // of the two forms.
    UA_StatusCode res = cm_->allocNetworkBuffer(cm_, connectionId_, &buf, std::max(total, secHeaderEnd + plainLen));
    if (res != UA_STATUSCODE_GOOD) return res;
    UA_Byte *out = buf.data;
    std::memcpy(out, head.data(), secHeaderEnd);
    // The final encrypted size has to be in place before signing, because the signature covers the
    // header too.
    putU32(out + 4, static_cast<UA_UInt32>(total));
    UA_Byte *pos = out + secHeaderEnd;
    // Sequence numbers skip zero when the 32-bit counter wraps.
    if (++sendSequence_ == 0) sendSequence_ = 1;
    putU32(pos, sendSequence_);
    putU32(pos + 4, requestId);
    pos += kSequenceHeaderLen;
    if (bodyLen > 0) std::memcpy(pos, body, bodyLen);
    pos += bodyLen;
    if (encrypt) {
        // The size's low byte comes first and is repeated as the padding itself. With a two-byte
        // size the high byte follows the padding: 300 is written as 44, then 300 times 44, then 1.
        const UA_Byte low = static_cast<UA_Byte>(padding & 0xFF);
        *pos++ = low;
        for (size_t i = 0; i < padding; ++i) *pos++ = low;
        if (padBytes == 2) *pos++ = static_cast<UA_Byte>(padding >> 8);
    }
    if (sign) {
        // Signs everything from the message header through the padding, still in plaintext. The
        // signature is then encrypted along with the rest.
        UA_ByteString signedPart{static_cast<size_t>(pos - out), out};
        UA_ByteString sig{sigSize, pos};
        res = sa->sign(p, ctx, &signedPart, &sig);
        if (res != UA_STATUSCODE_GOOD) {
            // Until sendWithConnection takes the buffer, failure exits must give it back here.
            cm_->freeNetworkBuffer(cm_, connectionId_, &buf);
            return res;
        }
        pos += sigSize;
    }
    if (encrypt) {
        UA_ByteString plain{plainLen, out + secHeaderEnd};
        // Encryption starts at the sequence header; the message and security headers stay
        // readable, as the receiver needs them to find the keys.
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

} // namespace ua
