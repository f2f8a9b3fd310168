// Shared helpers of the stack tests (alloc_hooks.cpp).
#pragma once

// Heap blocks the process holds; a loop that leaks makes the count grow.
long heapBlocksInUse();
// Let the next n allocations succeed and fail every one after them, until stopped.
void failAllocationsAfter(long n);
void stopFailingAllocations();
// Heap allocations (malloc, calloc, realloc) of the process so far; 0 where the hooks are off.
long heapAllocations();
