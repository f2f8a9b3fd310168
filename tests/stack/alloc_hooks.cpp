// Counts the heap blocks the test process holds and can make allocations fail, so tests can check
// that an operation frees what it allocates, also when an allocation fails half-way.
#include <atomic>
#include <cstddef>

#include "test_util.hpp"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<long> liveBlocks{0};
std::atomic<long> allocationsLeft{-1}; // -1: never fail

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

long heapBlocksInUse() { return liveBlocks.load(); }
void failAllocationsAfter(long n) { allocationsLeft.store(n); }
void stopFailingAllocations() { allocationsLeft.store(-1); }

extern "C" {

void *malloc(size_t n) {
    if (shouldFail())
        return nullptr;
    void *p = __libc_malloc(n);
    if (p)
        ++liveBlocks;
    return p;
}

void *calloc(size_t n, size_t size) {
    if (shouldFail())
        return nullptr;
    void *p = __libc_calloc(n, size);
    if (p)
        ++liveBlocks;
    return p;
}

void *realloc(void *p, size_t n) {
    if (n > 0 && shouldFail())
        return nullptr;
    void *q = __libc_realloc(p, n);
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
