// Wire helpers and constants shared by the SecureChannel source files; internal to the channel.
#pragma once

#include "channel/SecureChannel.hpp"
#include "encoding/binary_common.hpp"

#include <cstring>

namespace ua::channel_detail {

constexpr size_t kHeaderLen = 8;         // message type, chunk flag, size
constexpr size_t kSequenceHeaderLen = 8; // sequence number, request id
constexpr size_t kMinBufferSize = 8192;
constexpr size_t kMaxHelloSize = 8192 + 64;    // before negotiation: HEL/ACK/ERR only
constexpr UA_UInt32 kOpnTimeoutHintMs = 10000; // timeout hint of our OpenSecureChannel requests
constexpr UA_DateTime kMsec = 10000;           // DateTime ticks per millisecond
constexpr size_t kMaxRetiredTokens = 64;       // client: tokens older than the previous one kept for answers

// A fresh channel id, never 0; thread-safe.
UA_UInt32 newChannelId();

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
inline void putByteString(std::vector<UA_Byte> &out, const UA_ByteString &s) {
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
inline bool getByteString(const UA_Byte *buf, size_t len, size_t &pos, UA_ByteString &out) {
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

// The type id and the message in one pass; the body is chunked and freed right after, so it keeps its room.
inline UA_StatusCode encodeWithTypeId(const void *message, const UA_DataType *type, UA_ByteString &out) {
    const void *values[] = {&type->binaryEncodingId, message};
    const UA_DataType *types[] = {&UA_TYPES[UA_TYPES_NODEID], type};
    return ua::binary_detail::encodeBinaryGrowing(values, types, 2, &out, false);
}

// Decodes a body that must hold the given type (type id first).
inline UA_StatusCode decodeTyped(const UA_ByteString &body, void *dst, const UA_DataType *type) {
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

inline void wipe(UA_ByteString &bs) {
    if (bs.data && bs.length > 0) {
        volatile UA_Byte *p = bs.data;
        for (size_t i = 0; i < bs.length; ++i) p[i] = 0;
    }
    UA_ByteString_clear(&bs);
}

inline bool isNonePolicy(const UA_SecurityPolicy *p) {
    static const UA_String none = UA_STRING_STATIC(UA_SECURITY_POLICY_NONE_URI);
    return p && UA_String_equal(&p->policyUri, &none);
}

} // namespace ua::channel_detail
