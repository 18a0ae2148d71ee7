/*
 * Sets up and tears down heap allocator records. Init validates the arguments, clears the record
 * and creates its lock. The new function is init on calloc'd memory. Release_pages frees the page
 * chain and destroys the lock, and delete adds freeing the record. Release or delete must come
 * after the last request, since both destroy the lock.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "alloc/makers/allocator_makers.h"

namespace {

// The minimum must be at least 1, or page doubling would never grow. The alignment must be a
// nonzero power of two.
bool valid_page_sizes(size_t min_page_size, size_t page_align) {
    return min_page_size >= 1 && page_align != 0 && (page_align & (page_align - 1)) == 0;
}

} // namespace

extern "C" {

int c_heap_allocator_init(heap_allocator *heap, size_t min_page_size, size_t page_align, size_t max_page_size) {
    if (heap == nullptr || !valid_page_sizes(min_page_size, page_align)) {
        errno = EINVAL;
        return -1;
    }
    // Clearing the record leaves no pages, empty free lists and a page count of 0.
    std::memset(static_cast<void *>(heap), 0, sizeof *heap);
    InitializeCriticalSection(&heap->lock);
    heap->min_page_size = min_page_size;
    heap->max_page_size = max_page_size;
    heap->page_align = page_align;
    return 0;
}

heap_allocator *c_heap_allocator_new(size_t min_page_size, size_t page_align, size_t max_page_size) {
    if (!valid_page_sizes(min_page_size, page_align)) {
        errno = EINVAL;
        return nullptr;
    }
    auto *heap = static_cast<heap_allocator *>(std::calloc(1, sizeof(heap_allocator)));
    if (heap == nullptr) return nullptr;
    // The arguments were validated above, so init cannot fail here and its result is not checked.
    c_heap_allocator_init(heap, min_page_size, page_align, max_page_size);
    return heap;
}

void c_heap_allocator_release_pages(heap_allocator *heap) {
    if (heap == nullptr) return;
    // Walks from newest to oldest through prev. Prev is read before free because the page holding
    // it is about to go.
    for (heap_page *page = heap->newest_page; page != nullptr;) {
        heap_page *prev = page->prev;
        std::free(page);
        page = prev;
    }
    // The lists pointed into the pages just freed.
    std::memset(heap->free_lists, 0, sizeof heap->free_lists);
    heap->newest_page = nullptr;
    heap->page_count = 0;
    // The lock is destroyed, so the record needs init again before any reuse.
    DeleteCriticalSection(&heap->lock);
}

void c_heap_allocator_delete(heap_allocator *heap) {
    if (heap == nullptr) return;
    c_heap_allocator_release_pages(heap);
    std::free(heap);
}

} // extern "C"
