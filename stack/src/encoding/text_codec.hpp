// What the JSON and XML encodings share: status shorthands and the status check, built-in types by
// id, integer text, the bounds of their encoders and decoders, and their entry points' frames.
#pragma once

#include <ua/types.h>

#include <charconv>
#include <cstring>
#include <new>
#include <string>

#include "types/text.hpp"

namespace ua::textcodec {

constexpr UA_StatusCode kGood = UA_STATUSCODE_GOOD;
constexpr UA_StatusCode kEncErr = UA_STATUSCODE_BADENCODINGERROR;
constexpr UA_StatusCode kDecErr = UA_STATUSCODE_BADDECODINGERROR;

#define CHECK(expr)                                                                                                    \
    do {                                                                                                               \
        UA_StatusCode res_ = (expr);                                                                                   \
        if (res_ != UA_STATUSCODE_GOOD) return res_;                                                                   \
    } while (0)

inline const UA_DataType *builtin(unsigned id) { return &UA_TYPES[id - 1]; }

template <class T>
void appendInt(std::string &out, T v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// The text of an enumeration value: "Name_Value", or the bare number when no member has that value.
inline std::string enumText(const void *p, const UA_DataType *t) {
    UA_Int32 v = *static_cast<const UA_Int32 *>(p);
    std::string text;
    for (UA_UInt32 i = 0; i < t->membersSize; ++i) {
        if (t->members[i].value == v && t->members[i].memberName && *t->members[i].memberName) {
            text = t->members[i].memberName;
            text += '_';
            break;
        }
    }
    appendInt(text, v);
    return text;
}

// The text of an encoder and its nesting: enter() fails past maxDepth levels (the caller leaves a
// level with --depth).
template <int kDefaultMaxDepth>
struct EncoderBase {
    std::string out;
    int depth = 0;
    int maxDepth = kDefaultMaxDepth;

    UA_StatusCode enter() { return ++depth > maxDepth ? kEncErr : kGood; }
};

// The bounds of a decoder: nesting as for encoders, and heap bytes that take() counts down.
template <int kDefaultMaxDepth, size_t kDefaultMaxAllocation>
struct DecoderBase {
    const UA_DataTypeArray *custom = nullptr;
    int depth = 0;
    int maxDepth = kDefaultMaxDepth;
    size_t budget = kDefaultMaxAllocation;

    UA_StatusCode enter() { return ++depth > maxDepth ? kDecErr : kGood; }
    // n elements of size bytes; fails when they exceed what is left.
    UA_StatusCode take(size_t n, size_t size) {
        if (size != 0 && n > budget / size) return kDecErr;
        budget -= n * size;
        return kGood;
    }
};

// Runs enc.root(src, type) on a fresh Encoder bounded by the options; its text goes to *out.
template <class Encoder, class Options>
UA_StatusCode encodeToString(const void *src, const UA_DataType *type, const Options *options, std::string *out) {
    if (!src || !type) return UA_STATUSCODE_BADINVALIDARGUMENT;
    Encoder enc;
    if (options && options->maxDepth) enc.maxDepth = options->maxDepth;
    try {
        CHECK(enc.root(src, type));
        *out = std::move(enc.out);
    } catch (const std::bad_alloc &) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    return kGood;
}

// The encoding of src into a new or given buffer, as the encode functions of the C interface give it.
template <class Encoder, class Options>
UA_StatusCode encodeToBuffer(const void *src, const UA_DataType *type, UA_ByteString *outBuf, const Options *options) {
    if (!outBuf) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::string text;
    UA_StatusCode res = encodeToString<Encoder>(src, type, options, &text);
    if (res != kGood) return res;
    return ua::detail::setOutput(outBuf, text);
}

// The length of the encoding of src; 0 when it cannot be encoded.
template <class Encoder, class Options>
size_t encodedSize(const void *src, const UA_DataType *type, const Options *options) {
    std::string text;
    return encodeToString<Encoder>(src, type, options, &text) == kGood ? text.size() : 0;
}

// Runs decode(dec) on a fresh Decoder bounded by the options into the zeroed *dst, which is
// cleared again when decoding fails.
template <class Decoder, class Options, class Decode>
UA_StatusCode decodeFromText(const UA_ByteString *src, void *dst, const UA_DataType *type, const Options *options,
                             Decode decode) {
    if (!src || !dst || !type) return UA_STATUSCODE_BADINVALIDARGUMENT;
    std::memset(dst, 0, type->memSize);
    Decoder dec;
    if (options) {
        dec.custom = options->customTypes;
        if (options->maxDepth) dec.maxDepth = options->maxDepth;
        if (options->maxAllocation) dec.budget = options->maxAllocation;
    }
    UA_StatusCode res;
    try {
        res = decode(dec);
    } catch (const std::bad_alloc &) {
        res = UA_STATUSCODE_BADOUTOFMEMORY;
    }
    if (res != kGood) UA_clear(dst, type);
    return res;
}

} // namespace ua::textcodec
