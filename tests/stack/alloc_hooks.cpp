// Counts the heap blocks the test process holds and can make allocations fail, so tests can check
// that an operation frees what it allocates, also when an allocation fails half-way. Under
// AddressSanitizer (which owns malloc) the hooks are off: the count stays 0 and leaks are its job.
#include <atomic>
#include <cstddef>

#include "test_util.hpp"
#include "types/blocks.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZO_ALLOC_HOOKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZO_ALLOC_HOOKS 0
#endif
#endif
#ifndef ZO_ALLOC_HOOKS
#define ZO_ALLOC_HOOKS 1
#endif

namespace {
std::atomic<long> liveBlocks{0};
std::atomic<long> allocations{0};
std::atomic<long> allocationsLeft{-1}; // -1: never fail
} // namespace

// Blocks the stack keeps for its next values are freed first: they are no longer the caller's, and the
// allocations counted next are real ones.
long heapBlocksInUse() {
    ua::detail::BlockCache::releaseKept();
    return liveBlocks.load();
}
void failAllocationsAfter(long n) {
    ua::detail::BlockCache::releaseKept();
    allocationsLeft.store(ZO_ALLOC_HOOKS ? n : -1);
}
void stopFailingAllocations() { allocationsLeft.store(-1); }
long heapAllocations() { return allocations.load(); }

#if ZO_ALLOC_HOOKS

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
bool shouldFail() {
    long left = allocationsLeft.load(std::memory_order_relaxed);
    if (left < 0)
        return false;
    if (left == 0)
        return true;
    allocationsLeft.store(left - 1, std::memory_order_relaxed);
    return false;
}
} // namespace

extern "C" {

void *malloc(size_t n) {
    if (shouldFail())
        return nullptr;
    void *p = __libc_malloc(n);
    if (p) {
        ++liveBlocks;
        ++allocations;
    }
    return p;
}

void *calloc(size_t n, size_t size) {
    if (shouldFail())
        return nullptr;
    void *p = __libc_calloc(n, size);
    if (p) {
        ++liveBlocks;
        ++allocations;
    }
    return p;
}

void *realloc(void *p, size_t n) {
    if (n > 0 && shouldFail())
        return nullptr;
    void *q = __libc_realloc(p, n);
    if (q)
        ++allocations;
    if (!p && q)
        ++liveBlocks;
    else if (p && n == 0 && !q)
        --liveBlocks;
    return q;
}

void free(void *p) {
    if (p)
        --liveBlocks;
    __libc_free(p);
}

} // extern "C"

#endif
