/*
 * Holds the two block-pool steps that are not inline. One finds a large block on a single free
 * list and unlinks it. The other picks the size of the next page when the newest page has no room
 * left. Both only read and write what their callers pass in, so the caller's lock covers them.
 */
#include "alloc/block_pool.h"

namespace velmora::alloc {

ap_block_header *take_first_fit(ap_block_header **list, uint64_t capacity) {
    // Stepping through the link fields removes the head and inner blocks the same way. The blocks
    // before and after the one taken keep their order.
    for (ap_block_header **link = list; *link != nullptr; link = &(*link)->next_free) {
        ap_block_header *block = *link;
        if (block->capacity >= capacity) {
            *link = block->next_free;
            return block;
        }
    }
    // Null when the list is empty or no block is large enough.
    return nullptr;
}

bool growth_page_size(const uint64_t *newest_page_size, uint64_t min_page_size, uint64_t capacity,
                      uint64_t page_header_size, uint64_t *page_size) {
    if (min_page_size == 0) return false; // doubling 0 never ends
    uint64_t size;
    // With no page yet, or a newest page below the minimum, growth restarts at the minimum. For
    // example, with no newest page and a minimum of 4096, size starts at 4096.
    if (newest_page_size == nullptr || *newest_page_size < min_page_size) {
        size = min_page_size;
    } else if (*newest_page_size >= AP_PAGE_GROWTH_LIMIT / 2) {
        size = AP_PAGE_GROWTH_LIMIT; // twice the newest would reach the limit
    } else {
        size = *newest_page_size * 2;
    }
    uint64_t needed;
    if (!checked_add(capacity, AP_BLOCK_HEADER_SIZE, &needed) || !checked_add(needed, page_header_size, &needed)) {
        return false;
    }
    while (size < needed) {
        // Doubling anything above half of UINT64_MAX would wrap to a small size, so this fails
        // instead. Continuing the example, if the block plus both headers needs 5000 bytes, the
        // loop doubles once to 8192.
        if (size > UINT64_MAX / 2) return false;
        size *= 2;
    }
    *page_size = size;
    return true;
}

} // namespace velmora::alloc
