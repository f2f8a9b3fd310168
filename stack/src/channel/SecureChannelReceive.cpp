// SecureChannel receiving: chunk framing and reassembly, sequence numbers, and symmetric chunks
// (verify, decrypt, collect the chunks of a message and deliver it).
#include "channel/SecureChannelInternal.hpp"

#include <algorithm>
#include <cstring>

namespace ua {

using namespace channel_detail;

// Takes bytes as they arrive from the stream, where chunk borders need not match the borders of
// data. Whole chunks go straight to processChunk; a rest stays in inbuf_ for the next call. Once
// inbuf_ holds anything, new bytes must be appended behind it to keep the stream order, so the
// fast path is skipped. A false from processChunk ends the loop and the bytes behind that chunk
// are not handled.
void SecureChannel::receive(const UA_ByteString &data) {
    if (state_ == UA_SECURECHANNELSTATE_CLOSING || state_ == UA_SECURECHANNELSTATE_CLOSED) return;
    // Bytes that go on with a chunk or a message still arriving.
    if (!inbuf_.empty() || incoming_.active) lastUnfinishedReceived_ = lastReceived_;
    const UA_Byte *p = data.data;
    size_t n = data.length;
    // Fast path: nothing buffered, whole chunks in the data.
    if (inbuf_.empty()) {
        while (n >= kHeaderLen) {
            const UA_UInt32 size = getU32(p + 4);
            // An incomplete chunk leaves the loop before its size is checked against the limit;
            // the loop over inbuf_ does that check for it.
            if (size > n) break;
            // processChunk works in place (decryption), so each chunk is copied into a scratch buffer first.
            std::vector<UA_Byte> scratch(p, p + (size >= kHeaderLen ? size : kHeaderLen));
            if (size < kHeaderLen) {
                closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Chunk shorter than its header");
                return;
            }
            // Worked out anew for each chunk because handling a HEL or ACK can change state_.
            // Before that the limit is 8192 + 64 = 8256 bytes, afterwards recvBufferSize.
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
            // A true result does not prove the channel is still open: a callback run for the chunk
            // may have begun closing it.
            if (state_ == UA_SECURECHANNELSTATE_CLOSING || state_ == UA_SECURECHANNELSTATE_CLOSED) return;
            p += size;
            n -= size;
        }
    }
    inbuf_.insert(inbuf_.end(), p, p + n);
    if (!inbuf_.empty()) lastUnfinishedReceived_ = lastReceived_; // the start of a chunk still arriving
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
        // Checked before waiting for the rest, so an oversized chunk is refused as soon as its 8
        // header bytes are here and inbuf_ never collects its announced size.
        if (size > limit) {
            closeWithError(UA_STATUSCODE_BADTCPMESSAGETOOLARGE, "Chunk larger than the receive buffer");
            return;
        }
        // With a header that says 100 and 60 bytes buffered, nothing is consumed; the next call
        // appends and tries again.
        if (inbuf_.size() < size) return;
        std::vector<UA_Byte> chunk(inbuf_.begin(), inbuf_.begin() + size);
        // The chunk leaves inbuf_ before it is handled, so inbuf_ already begins at the next
        // header whatever the handling does.
        inbuf_.erase(inbuf_.begin(), inbuf_.begin() + size);
        if (!processChunk(chunk.data(), size)) return;
        if (state_ == UA_SECURECHANNELSTATE_CLOSING || state_ == UA_SECURECHANNELSTATE_CLOSED) return;
    }
}

// Routes one complete chunk by its three-letter type and checks that state_ allows it. Needs
// length >= kHeaderLen, which receive ensures; otherwise the body length below would wrap around.
// Returns false when receive must stop.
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
    // The client test is a range over the enum, so it depends on the order of the states: a state
    // added between ACK_RECEIVED and OPEN would be let through as well.
    const bool negotiated = role_ == ChannelRole::Client
                                ? state_ >= UA_SECURECHANNELSTATE_ACK_RECEIVED && state_ <= UA_SECURECHANNELSTATE_OPEN
                                : state_ == UA_SECURECHANNELSTATE_ACK_SENT || state_ == UA_SECURECHANNELSTATE_OPEN;
    if (!negotiated) {
        closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Message before the transport handshake");
        return false;
    }
    // Accepted in the OPEN state too, so that a token can be renewed on a running channel.
    if (t == "OPN") {
        if (flag != 'F') {
            closeWithError(UA_STATUSCODE_BADTCPMESSAGETYPEINVALID, "Chunked OpenSecureChannel message");
            return false;
        }
        return processOpn(chunk, length);
    }
    if (t == "MSG" || t == "CLO") {
        // The negotiated test also lets through states before OPEN, such as ACK_SENT, but those
        // have no use for symmetric chunks yet.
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

// Accepts the first number as it comes, then only the successor of the last one. A refused number
// leaves recvSequence_ unchanged.
bool SecureChannel::checkSequenceNumber(UA_UInt32 seq) {
    if (!recvSequenceKnown_) {
        recvSequenceKnown_ = true;
        recvSequence_ = seq;
        return true;
    }
    const UA_UInt32 expected = recvSequence_ + 1;
    // Numbers may restart near the top of the 32-bit range: once the last one is within the final
    // 1024 values, any number below 1024 is taken. So 4294967290 may be followed by 5, but 5 may
    // not be followed by 7.
    if (seq == expected || (recvSequence_ > 4294966271u && seq < 1024)) {
        recvSequence_ = seq;
        return true;
    }
    return false;
}

// Handles a MSG or CLO chunk in a fixed order: find the token, decrypt in place, verify, strip
// signature and padding, check the sequence number, and only then act on the content. Layout:
// bytes 0-7 header, 8-11 channel id, 12-15 token id, 16-23 sequence header, then body, padding and
// signature as the mode requires. Returns false when receive must stop.
bool SecureChannel::processSymmetric(UA_Byte *chunk, size_t length, const char *type, bool isFinal, bool isAbort) {
    // At least 8 + 8 + 8 = 24 bytes, so the fixed-offset reads of ids and sequence header stay
    // inside the chunk.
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
    } else if (previous_.context && tokenId == previous_.token.tokenId &&
               (role_ == ChannelRole::Client || now <= previous_.expiresAt)) {
        // A client holds the previous token's keys until the next renewal.
        ts = &previous_;
    } else if (auto rt = std::find_if(retired_.begin(), retired_.end(),
                                      [tokenId](const TokenState &t) { return t.token.tokenId == tokenId; });
               rt != retired_.end()) {
        ts = &*rt; // an answer to a request sent under an older token
    } else {
        closeWithError(UA_STATUSCODE_BADSECURECHANNELTOKENUNKNOWN, "Unknown or expired security token");
        return false;
    }
    // Marks the end of the useful bytes and moves down as signature and padding are removed;
    // without security it stays at length.
    size_t end = length;
    const size_t secHeaderEnd = kHeaderLen + 8;
    UA_SecurityPolicy *p = policy_;
    if (mode_ == UA_MESSAGESECURITYMODE_SIGN || mode_ == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) {
        // Decryption comes first because the signature lies inside the encrypted part. Channel and
        // token id stay in clear, since the token id is needed to pick the keys.
        if (mode_ == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) {
            UA_ByteString enc{length - secHeaderEnd, chunk + secHeaderEnd};
            if (p->symmetricModule.encryptionAlgorithm.decrypt(p, ts->context, &enc) != UA_STATUSCODE_GOOD) {
                closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Cannot decrypt the chunk");
                return false;
            }
            end = secHeaderEnd + enc.length;
        }
        const size_t sigSize = p->symmetricModule.signatureAlgorithm.getRemoteSignatureSize(p, ts->context);
        // Keeps the subtractions below from wrapping: with a 32-byte signature, end must be at
        // least 16 + 8 + 32 = 56.
        if (end < secHeaderEnd + kSequenceHeaderLen + sigSize) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Chunk too short for its signature");
            return false;
        }
        // Starts at the chunk's first byte, so the clear headers are covered by the signature too,
        // and runs up to the signature, padding included.
        UA_ByteString signedPart{end - sigSize, chunk};
        UA_ByteString sig{sigSize, chunk + end - sigSize};
        if (p->symmetricModule.signatureAlgorithm.verify(p, ts->context, &signedPart, &sig) != UA_STATUSCODE_GOOD) {
            closeWithError(UA_STATUSCODE_BADSECURITYCHECKSFAILED, "Invalid chunk signature");
            return false;
        }
        end -= sigSize;
        if (mode_ == UA_MESSAGESECURITYMODE_SIGNANDENCRYPT) {
            // The last byte before the signature counts the padding bytes but not itself. With end
            // at 80 and a value of 7, end becomes 72 and the body is 72 - 24 = 48 bytes.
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
    // Must follow the signature check, or a forged chunk could move recvSequence_ and make the
    // peer's next genuine chunk fail.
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
    // Drops whatever was collected for the request. The reason is the status in the first 4 body
    // bytes, or the default if the body is shorter. incoming_ is reset before the callback runs.
    if (isAbort) {
        UA_StatusCode status = UA_STATUSCODE_BADREQUESTINTERRUPTED;
        if (bodyLen >= 4) status = getU32(body);
        incoming_ = Incoming{};
        requestAnswered(requestId);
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
    // A configured 0 means no own limit, yet the cap still applies; larger values are cut down to
    // it.
    if (maxSize == 0 || maxSize > UA_TRANSPORT_MAXMESSAGESIZE_CAP) maxSize = UA_TRANSPORT_MAXMESSAGESIZE_CAP;
    const UA_UInt32 maxChunks = config_.limits.localMaxChunkCount;
    // Reaching a limit exactly is allowed: with maxChunks 3, the fourth chunk trips it. A
    // maxChunks of 0 turns the chunk limit off.
    if (!incoming_.discarding &&
        (incoming_.body.size() + bodyLen > maxSize || (maxChunks > 0 && incoming_.chunks > maxChunks))) {
        if (role_ == ChannelRole::Server) {
            // The client ignored the limits of our ACK: free what arrived, answer with ERR and close.
            incoming_ = Incoming{};
            closeWithError(UA_STATUSCODE_BADTCPMESSAGETOOLARGE,
                           "Message exceeds the message size or chunk count limit");
            return false;
        }
        // A client keeps the channel open. incoming_ stays active so the remaining chunks are
        // still matched and swallowed, and onAbort reports the failure at the final one.
        incoming_.discarding = true;
        incoming_.body.clear();
        // clear alone would keep the vector's memory allocated.
        incoming_.body.shrink_to_fit();
        log(UA_LOGLEVEL_WARNING, "Message %u exceeds the message size or chunk count limit",
            static_cast<unsigned>(requestId));
    }
    if (!incoming_.discarding) incoming_.body.insert(incoming_.body.end(), body, body + bodyLen);
    if (!isFinal) return true;
    // Moved to a local first, so incoming_ is ready for a new message before any callback runs.
    Incoming done = std::move(incoming_);
    incoming_ = Incoming{};
    requestAnswered(requestId); // before the owner, which may destroy the channel
    if (done.discarding) {
        if (onAbort)
            onAbort(requestId, role_ == ChannelRole::Client ? UA_STATUSCODE_BADRESPONSETOOLARGE
                                                            : UA_STATUSCODE_BADREQUESTTOOLARGE);
        return true;
    }
    if (onMessage) {
        // A view into done, which is freed when this method returns; a receiver that needs the
        // bytes longer must copy them.
        UA_ByteString b{done.body.size(), done.body.data()};
        onMessage(requestId, b);
    }
    return true;
}

} // namespace ua
