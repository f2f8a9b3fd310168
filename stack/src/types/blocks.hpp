// Small heap blocks for decoded values, kept per thread between one value's release and the next decoding.
// Every block is a malloc block: whoever gets one may free it with free() or the stack's clear functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZO_BLOCKS_POISONED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZO_BLOCKS_POISONED)
#define ZO_BLOCKS_POISONED 1
#endif
#ifdef ZO_BLOCKS_POISONED
#include <sanitizer/asan_interface.h>
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
// GCC's address sanitizer runtime has the function, but no header declares it.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *p);
#endif
#endif

namespace ua::detail {

// Blocks freed through freeBlock are kept, up to kMaxKeptBytes a thread, in classes of usable size
// 24, 40, ... kMaxClassBytes, and handed out again by allocBlock; a thread's kept blocks are freed at its
// exit. The stack takes every small block it allocates through allocBlock or allocZeroedBlock, as it gives every
// block it frees to freeBlock: by one rule, so that a thread's cache holds what it asks for again rather than
// filling with blocks of one kind that only come back (a response's own block, a copy's). Without this, a message of many small values has the allocator merge and split its freed blocks
// again each time a large block (the message's array) comes and goes. Under the address sanitizer kept blocks
// are poisoned, so that a use after the free and a second free are still reported.
class BlockCache {
public:
    static constexpr size_t kClasses = 16;
    static constexpr size_t kMaxClassBytes = 24 + 16 * (kClasses - 1);
    static constexpr size_t kMaxKeptBytes = 256 * 1024;

    // malloc(n): a kept block of n's class when there is one.
    static void *alloc(size_t n) {
        if (n <= kMaxClassBytes) {
            State &s = state;
            const size_t k = n <= 24 ? 0 : (n - 9) / 16;
            if (void *p = s.heads[k]) {
#ifdef ZO_BLOCKS_POISONED
                ASAN_UNPOISON_MEMORY_REGION(p, __sanitizer_get_allocated_size(p));
#endif
                s.heads[k] = *static_cast<void **>(p);
                s.bytes -= classBytes(k);
                return p;
            }
            return std::malloc(classBytes(k));
        }
        return std::malloc(n);
    }

    // free(p), or p kept for alloc.
    static void free(void *p) {
        if (p && keep(p)) return;
        std::free(p);
    }

    // Frees the blocks this thread keeps (counting heap blocks, for one).
    static void releaseKept();

private:
    static constexpr size_t classBytes(size_t k) { return 24 + 16 * k; }
    struct State {
        void *heads[kClasses];
        size_t bytes;
        bool started;
        bool closed; // the thread is exiting: blocks are freed at once
    };
    static bool keep(void *p);
    static void closeThread(void *);
    static inline thread_local State state{};
};

inline void *allocBlock(size_t n) { return BlockCache::alloc(n); }
inline void freeBlock(void *p) { BlockCache::free(p); }
// calloc(1, n) by the same rule.
inline void *allocZeroedBlock(size_t n) {
    if (n > BlockCache::kMaxClassBytes) return std::calloc(1, n);
    void *p = BlockCache::alloc(n);
    if (p) __builtin_memset(p, 0, n);
    return p;
}

} // namespace ua::detail
