// What the JSON and XML encodings share: status shorthands and the status check, built-in types by
// id, integer text, the bounds of their encoders and decoders, and their entry points' frames.
#pragma once

#include <ua/types.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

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

// p as a T of the same constness.
template <class T, class V>
auto typedAt(V *p) {
    if constexpr (std::is_const_v<V>)
        return static_cast<const T *>(p);
    else
        return static_cast<T *>(p);
}

// Calls f with p as a pointer to the integer type that t's kind names; false, without calling f, for any other
// kind. V is void or const void.
template <class V, class F>
bool visitInteger(const UA_DataType *t, V *p, F &&f) {
    switch (t->typeKind) {
    case UA_DATATYPEKIND_SBYTE: f(typedAt<UA_SByte>(p)); return true;
    case UA_DATATYPEKIND_BYTE: f(typedAt<UA_Byte>(p)); return true;
    case UA_DATATYPEKIND_INT16: f(typedAt<UA_Int16>(p)); return true;
    case UA_DATATYPEKIND_UINT16: f(typedAt<UA_UInt16>(p)); return true;
    case UA_DATATYPEKIND_INT32: f(typedAt<UA_Int32>(p)); return true;
    case UA_DATATYPEKIND_UINT32: f(typedAt<UA_UInt32>(p)); return true;
    case UA_DATATYPEKIND_INT64: f(typedAt<UA_Int64>(p)); return true;
    case UA_DATATYPEKIND_UINT64: f(typedAt<UA_UInt64>(p)); return true;
    default: return false;
    }
}

// A Variant holding a decoded ExtensionObject holds the value it carries instead.
inline void unwrapExtensionObject(UA_Variant *v) {
    if (!v->type || v->type->typeKind != UA_DATATYPEKIND_EXTENSIONOBJECT || !v->data) return;
    auto *eo = static_cast<UA_ExtensionObject *>(v->data);
    if (eo->encoding != UA_EXTENSIONOBJECT_DECODED || !eo->content.decoded.type || !eo->content.decoded.data) return;
    v->type = eo->content.decoded.type;
    v->data = eo->content.decoded.data;
    std::free(eo);
}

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
    UA_StatusCode leave() {
        --depth;
        return kGood;
    }
};

// The bounds of a decoder: nesting as for encoders, and heap bytes that take() counts down.
template <int kDefaultMaxDepth, size_t kDefaultMaxAllocation>
struct DecoderBase {
    const UA_DataTypeArray *custom = nullptr;
    int depth = 0;
    int maxDepth = kDefaultMaxDepth;
    size_t budget = kDefaultMaxAllocation;

    UA_StatusCode enter() { return ++depth > maxDepth ? kDecErr : kGood; }
    UA_StatusCode leave() {
        --depth;
        return kGood;
    }
    // n elements of size bytes; fails when they exceed what is left.
    UA_StatusCode take(size_t n, size_t size) {
        if (size != 0 && n > budget / size) return kDecErr;
        budget -= n * size;
        return kGood;
    }
    // A new zeroed value of type t in *out, counted against the budget.
    UA_StatusCode newValue(const UA_DataType *t, void **out) {
        CHECK(take(1, t->memSize));
        *out = UA_new(t);
        return *out ? kGood : UA_STATUSCODE_BADOUTOFMEMORY;
    }
    // A new zeroed inner DiagnosticInfo that d owns from now on.
    UA_StatusCode newInnerDiagnosticInfo(UA_DiagnosticInfo *d, const UA_DataType *t, UA_DiagnosticInfo **inner) {
        void *p = nullptr;
        CHECK(newValue(t, &p));
        *inner = static_cast<UA_DiagnosticInfo *>(p);
        d->innerDiagnosticInfo = *inner;
        d->hasInnerDiagnosticInfo = true;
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

// Defines UA_encode<Name> and UA_calcSize<Name> of the C interface over the file's Encoder.
#define UA_TEXTCODEC_ENCODE_FUNCTIONS(Name)                                                                            \
    UA_StatusCode UA_encode##Name(const void *src, const UA_DataType *type, UA_ByteString *outBuf,                     \
                                  const UA_Encode##Name##Options *options) {                                           \
        return ua::textcodec::encodeToBuffer<Encoder>(src, type, outBuf, options);                                     \
    }                                                                                                                  \
    size_t UA_calcSize##Name(const void *src, const UA_DataType *type, const UA_Encode##Name##Options *options) {      \
        return ua::textcodec::encodedSize<Encoder>(src, type, options);                                                \
    }
