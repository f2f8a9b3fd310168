// Wire constants and small helpers shared by the binary encoder and decoder; internal.
#pragma once

#include <ua/encoding_binary.h>

#include "types/layout.hpp"
#include "types/runtime_walk.hpp"

namespace ua::binary_detail {

using ua::detail::isArrayData;

constexpr UA_Byte kNodeIdTwoByte = 0, kNodeIdFourByte = 1, kNodeIdNumeric = 2, kNodeIdString = 3, kNodeIdGuid = 4,
                  kNodeIdByteString = 5;
constexpr UA_Byte kExpandedServerIndex = 0x40, kExpandedNamespaceUri = 0x80;
constexpr UA_Byte kVariantDimensions = 0x40, kVariantArray = 0x80;
constexpr int kMaxEncodeDepth = UA_DECODEBINARY_MAXDEPTH;

inline const UA_DataType *builtinType(UA_Byte id) { return &UA_TYPES[id - 1]; }

inline UA_Byte variantTypeId(const UA_DataType *t) { return static_cast<UA_Byte>(ua::detail::variantTypeId(t)); }

inline bool isStructured(const UA_DataType *t) {
    return t->typeKind >= UA_DATATYPEKIND_STRUCTURE && t->typeKind <= UA_DATATYPEKIND_UNION;
}

inline bool stringPresent(const UA_String &s) { return s.data != nullptr; }

// The first and the largest allocation of a one-pass encoding into a growing buffer.
constexpr size_t kGrowMin = 1024;
constexpr size_t kGrowMax = static_cast<size_t>(UA_INT32_MAX);

// Encodes the values one after another in one pass into a buffer that doubles as needed; on success out
// holds the encoding (free with UA_ByteString_clear). keep: the caller keeps the buffer, so the room the
// doubling left over is given back; a buffer used once and freed skips that. Fails as UA_encodeBinary does.
UA_StatusCode encodeBinaryGrowing(const void *const *values, const UA_DataType *const *types, size_t count,
                                  UA_ByteString *out, bool keep);

} // namespace ua::binary_detail
