/*
 * Adds calloc'd pages to a heap allocator and exposes the inline request to C. Pages form a
 * newest-first chain through prev, and a block is carved only from the newest page.
 */
#include "alloc/heap_back_end.h"

#include <cstdlib>

#include "alloc/checked_size.h"

namespace velmora::alloc {

heap_page *grow_heap(heap_allocator *heap, uint64_t capacity, CRITICAL_SECTION *outer) {
    // No second lock is taken when the request already holds the heap's own lock or holds no lock
    // at all.
    OptionalLock inner(outer != nullptr && outer != &heap->lock ? &heap->lock : nullptr);
    heap_page *newest = heap->newest_page;
    uint64_t page_size;
    // checked_round_up only rounds correctly for a power-of-two alignment, so the alignment is
    // checked here before it is used.
    if (!is_power_of_two(heap->page_align) ||
        !growth_page_size(newest != nullptr ? &newest->size : nullptr, heap->min_page_size, capacity,
                          AP_HEAP_PAGE_HEADER_SIZE, &page_size) ||
        !checked_round_up(page_size, heap->page_align, &page_size)) {
        errno = EINVAL;
        return nullptr;
    }
    // A failed calloc returns null with errno left as calloc set it. The zeroed page leaves every
    // byte after the header cleared until blocks are carved.
    auto *page = static_cast<heap_page *>(std::calloc(1, page_size));
    if (page == nullptr) return nullptr;
    page->size = page_size;
    // Blocks are carved starting just past the page header.
    page->used = AP_HEAP_PAGE_HEADER_SIZE;
    page->allocator = heap;
    page->prev = newest;
    page->last_block = nullptr;
    heap->page_count += 1;
    heap->newest_page = page;
    return page;
}

} // namespace velmora::alloc

// The lock may be null for an unlocked request.
extern "C" void *c_heap_request(heap_allocator *heap, size_t n, CRITICAL_SECTION *lock) {
    return velmora::alloc::request_heap_block(heap, n, lock);
}
