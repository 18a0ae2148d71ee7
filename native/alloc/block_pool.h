// The steps both pooled back ends share: block capacities, reuse from the
// size-class free lists, carving from the newest page and the page size that
// growth asks for. Callers hold whatever lock the request runs under. The
// per-request steps are inline: they are the whole cost of a request.
#pragma once

#include <cstdint>
#include <cstring>

#include "alloc/allocator_protocol.h"
#include "alloc/checked_size.h"
#include "alloc/size_class.h"

namespace velmora::alloc {

// Capacity of a block for `n` requested bytes: n rounded up to 8. False when
// the rounding wraps.
inline bool block_capacity(uint64_t n, uint64_t *capacity) { return checked_round_up(n, 8, capacity); }

// First fit on one list of large blocks; the other blocks keep their order.
ap_block_header *take_first_fit(ap_block_header **list, uint64_t capacity);

inline ap_block_header *pop_head(ap_block_header **list) {
    ap_block_header *block = *list;
    if (block != nullptr) *list = block->next_free;
    return block;
}

// Takes a free block of at least `capacity` bytes from `lists`, or null.
// Capacities up to 64 KiB pop the head of their own class or of the next two
// exact classes (a block at most 16 bytes larger beats carving a new one);
// larger ones take the first block that fits on their own list only.
inline ap_block_header *take_free_block(ap_block_header **lists, uint64_t capacity) {
    const size_t size_class = size_class_of(capacity);
    ap_block_header *block;
    if (size_class > AP_EXACT_CLASS_MAX) {
        block = take_first_fit(&lists[size_class], capacity);
    } else {
        block = pop_head(&lists[size_class]);
        if (block == nullptr && size_class + 1 <= AP_EXACT_CLASS_MAX) block = pop_head(&lists[size_class + 1]);
        if (block == nullptr && size_class + 2 <= AP_EXACT_CLASS_MAX) block = pop_head(&lists[size_class + 2]);
    }
    if (block != nullptr) block->next_free = nullptr;
    return block;
}

// Puts a released block on the list of its capacity's class (LIFO).
inline void push_free_block(ap_block_header **lists, ap_block_header *block) {
    ap_block_header **list = &lists[size_class_of(block->capacity)];
    block->size = 0;
    block->next_free = *list;
    *list = block;
}

// Whether a page with `used` of `size` bytes carved has room for a block of
// `capacity` payload bytes and its block header.
inline bool page_has_room(uint64_t used, uint64_t size, uint64_t capacity) {
    uint64_t end;
    return checked_add(used, capacity, &end) && checked_add(end, AP_BLOCK_HEADER_SIZE, &end) && end <= size;
}

// Carves a block at `page_base` + `*used` and advances the page's bookkeeping.
inline ap_block_header *carve_block(void *page_base, uint64_t *used, ap_block_header **last_block, void *page,
                                    uint64_t capacity, uint64_t n) {
    auto *block = reinterpret_cast<ap_block_header *>(static_cast<char *>(page_base) + *used);
    block->capacity = capacity;
    block->size = n;
    block->next_free = nullptr;
    block->prev_block = *last_block;
    block->page = page;
    *used += capacity + AP_BLOCK_HEADER_SIZE;
    *last_block = block;
    return block;
}

// Zeroes the block's first `capacity` payload bytes and returns the payload.
inline void *hand_out_block(ap_block_header *block, uint64_t capacity) {
    void *payload = block + 1;
    std::memset(payload, 0, capacity);
    return payload;
}

// Size of the next page: the minimum for the first page (or after a page
// smaller than the minimum), else twice the newest page up to the growth
// limit; then doubled until the block, its header and the page header fit.
// False for a minimum of 0 or when the size would wrap.
bool growth_page_size(const uint64_t *newest_page_size, uint64_t min_page_size, uint64_t capacity,
                      uint64_t page_header_size, uint64_t *page_size);

} // namespace velmora::alloc
