// Shared-memory back end: blocks carved from named shared pages; released
// blocks wait on the context's size-class lists. The lists and pages are
// shared with other processes, which may have added pages since this one last
// looked: those are mapped before anything is taken from the lists.
#include <cerrno>

#include "alloc/allocator_protocol.h"
#include "alloc/block_pool.h"
#include "alloc/checked_size.h"
#include "alloc/optional_lock.h"
#include "alloc/shm_window.h"

using namespace velmora::alloc;

namespace {

// Adds a shared page big enough for a block of `capacity` bytes. `outer` is
// the lock the request holds (may be null): the context's own lock nests
// inside it for the page creation when it is some other lock.
shm_page_node *grow_shared(shm_allocator *allocator, uint64_t capacity, CRITICAL_SECTION *outer) {
    shm_allocator_ctx *ctx = allocator->ctx;
    const shm_page_node *newest = allocator->newest_node;
    uint64_t page_size;
    if (!growth_page_size(newest != nullptr ? &newest->page->size : nullptr, ctx->min_page_size, capacity,
                          AP_SHM_PAGE_HEADER_SIZE, &page_size)) {
        errno = EINVAL;
        return nullptr;
    }
    CRITICAL_SECTION *inner = outer != nullptr && outer != &ctx->lock ? &ctx->lock : nullptr;
    return c_shm_extend(allocator, page_size, inner);
}

} // namespace

extern "C" void *c_shm_request(shm_allocator *allocator, size_t n, CRITICAL_SECTION *lock) {
    uint64_t capacity;
    if (allocator == nullptr || allocator->ctx == nullptr || n == 0 || !block_capacity(n, &capacity)) {
        errno = EINVAL;
        return nullptr;
    }
    OptionalLock guard(lock);
    if (!handle_is_current(allocator) && !shm_sync_handle(allocator)) return nullptr;
    ap_block_header *block = take_free_block(allocator->ctx->free_lists, capacity);
    if (block != nullptr) {
        block->size = n;
    } else {
        shm_page_node *node = allocator->newest_node;
        if (node == nullptr || !page_has_room(node->page->used, node->page->size, capacity)) {
            node = grow_shared(allocator, capacity, lock);
            if (node == nullptr) return nullptr;
        }
        shm_page *page = node->page;
        block = carve_block(node->base, &page->used, &page->last_block, page, capacity, n);
    }
    guard.release();
    return hand_out_block(block, capacity);
}
