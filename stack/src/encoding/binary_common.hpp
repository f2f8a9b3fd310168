// Wire constants and small helpers shared by the binary encoder and decoder; internal.
#pragma once

#include <ua/encoding_binary.h>

#include "types/layout.hpp"
#include "types/runtime_walk.hpp"

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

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

// Blocks for a decoded value that is freed as a whole: allocations are carved from growing chunks, 8-byte
// aligned, and reset() gives them all back at once, keeping the first chunk for the next value. Not
// thread-safe.
class BumpArena {
public:
    static constexpr size_t kFirstChunk = 16 * 1024;
    static constexpr size_t kKeptChunk = 1024 * 1024; // a larger first chunk is not kept

    // n bytes, or null when out of memory.
    void *alloc(size_t n) {
        n = (n + 7) & ~static_cast<size_t>(7);
        if (chunks_.empty() || chunks_.back().size - used_ < n) {
            if (!addChunk(n)) return nullptr;
        }
        void *p = chunks_.back().data.get() + used_;
        used_ += n;
        return p;
    }
    void reset() {
        if (chunks_.size() > 1 || (!chunks_.empty() && chunks_[0].size > kKeptChunk)) {
            if (chunks_[0].size > kKeptChunk)
                chunks_.clear();
            else
                chunks_.resize(1);
        }
        used_ = 0;
    }

private:
    struct Chunk {
        std::unique_ptr<std::byte[]> data;
        size_t size = 0;
    };
    bool addChunk(size_t n) {
        size_t size = chunks_.empty() ? kFirstChunk : chunks_.back().size * 2;
        if (size < n) size = n;
        Chunk c;
        c.data.reset(new (std::nothrow) std::byte[size]);
        if (!c.data) return false;
        c.size = size;
        try {
            chunks_.push_back(std::move(c));
        } catch (const std::bad_alloc &) {
            return false;
        }
        used_ = 0;
        return true;
    }
    std::vector<Chunk> chunks_;
    size_t used_ = 0; // bytes taken from the last chunk
};

// Decodes like UA_decodeBinary, but every block of the value comes from the arena: the value must not be
// cleared or freed (it holds no heap blocks of its own), only the arena reset once it is no longer used.
// On failure *p is zeroed.
UA_StatusCode decodeBinaryInArena(const UA_ByteString *src, void *p, const UA_DataType *type,
                                  const UA_DecodeBinaryOptions *options, BumpArena &arena);

} // namespace ua::binary_detail
