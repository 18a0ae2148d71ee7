// Heap free-list back end: blocks carved from calloc'd pages that are never
// given back; released blocks wait on their size class's list. The request
// is inline so that protocol requests reach the free lists without a call.
#pragma once

#include <cerrno>

#include "alloc/allocator_protocol.h"
#include "alloc/block_pool.h"
#include "alloc/optional_lock.h"

namespace velmora::alloc {

// Adds a page big enough for a block of `capacity` bytes and makes it the one
// carved from; null with errno set on failure. `outer` is the lock the
// request holds (may be null): the allocator's own lock nests inside it when
// it is some other lock.
heap_page *grow_heap(heap_allocator *heap, uint64_t capacity, CRITICAL_SECTION *outer);

inline void *request_heap_block(heap_allocator *heap, size_t n, CRITICAL_SECTION *lock) {
    uint64_t capacity;
    if (heap == nullptr || n == 0 || !block_capacity(n, &capacity)) {
        errno = EINVAL;
        return nullptr;
    }
    OptionalLock guard(lock);
    ap_block_header *block = take_free_block(heap->free_lists, capacity);
    if (block != nullptr) {
        block->size = n;
    } else {
        heap_page *page = heap->newest_page;
        if (page == nullptr || !page_has_room(page->used, page->size, capacity)) {
            page = grow_heap(heap, capacity, lock);
            if (page == nullptr) return nullptr;
        }
        block = carve_block(page, &page->used, &page->last_block, page, capacity, n);
    }
    guard.release();
    return hand_out_block(block, capacity);
}

} // namespace velmora::alloc
