// The per-thread cache of small freed blocks.
#include "types/blocks.hpp"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>

#ifdef ZO_BLOCKS_POISONED
#include <sanitizer/lsan_interface.h>
#endif

namespace ua::detail {

namespace {

// Frees a thread's kept blocks at its exit. A key rather than a thread_local with a destructor: registering
// one of those allocates in the middle of the thread's first free.
pthread_key_t closerKey;
bool closerReady = false;
pthread_once_t closerOnce = PTHREAD_ONCE_INIT;

} // namespace

bool BlockCache::keep(void *p) {
    State &s = state;
    if (s.closed) return false;
    const size_t usable = malloc_usable_size(p);
    if (usable < classBytes(0) || usable >= classBytes(kClasses)) return false;
#ifdef ZO_BLOCKS_POISONED
    if (__asan_address_is_poisoned(static_cast<char *>(p) + sizeof(void *))) {
        std::fprintf(stderr, "free of a block already freed: %p\n", p);
        std::abort();
    }
#endif
    // The largest class the block holds: blocks of other allocations are kept too, but never handed out
    // for more than they hold.
    const size_t k = (usable - classBytes(0)) / 16;
    if (s.bytes + classBytes(k) > kMaxKeptBytes) return false;
    if (!s.started) {
        pthread_once(&closerOnce, [] { closerReady = pthread_key_create(&closerKey, closeThread) == 0; });
        // Without the key a thread's blocks would outlive it: none are kept.
        if (!closerReady || pthread_setspecific(closerKey, &s) != 0) {
            s.closed = true;
            return false;
        }
        s.started = true;
#ifdef ZO_BLOCKS_POISONED
        // The leak checker does not look into a thread's own storage for pointers into the heap.
        __lsan_register_root_region(&s, sizeof s);
#endif
    }
    *static_cast<void **>(p) = s.heads[k];
    s.heads[k] = p;
    s.bytes += classBytes(k);
#ifdef ZO_BLOCKS_POISONED
    // All but the link, which the leak checker follows.
    ASAN_POISON_MEMORY_REGION(static_cast<char *>(p) + sizeof(void *), usable - sizeof(void *));
#endif
    return true;
}

void BlockCache::closeThread(void *) {
    state.closed = true;
    releaseKept();
#ifdef ZO_BLOCKS_POISONED
    __lsan_unregister_root_region(&state, sizeof state);
#endif
}

void BlockCache::releaseKept() {
    State &s = state;
    for (void *&head : s.heads) {
        while (head) {
#ifdef ZO_BLOCKS_POISONED
            ASAN_UNPOISON_MEMORY_REGION(head, sizeof(void *));
#endif
            void *next = *static_cast<void **>(head);
            std::free(head);
            head = next;
        }
    }
    s.bytes = 0;
}

} // namespace ua::detail
