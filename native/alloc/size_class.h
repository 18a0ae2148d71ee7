// The size-class rule, inline for the request and release paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "alloc/allocator_protocol.h"

namespace velmora::alloc {

inline size_t size_class_of(uint64_t capacity) {
    // One class per 8-byte step up to 64 KiB, so small requests are exact pops.
    if (capacity <= AP_EXACT_CAPACITY_MAX) return static_cast<size_t>(capacity >> 3);
    // Above that one class per power of two: the class of capacity c holds
    // capacities in (2^(k-1), 2^k] with k = ceil(log2 c).
    const size_t floor_log2 = 63 - static_cast<size_t>(__builtin_clzll(capacity));
    const size_t ceil_log2 = floor_log2 + ((capacity & (capacity - 1)) != 0 ? 1 : 0);
    const size_t size_class = 8176 + ceil_log2;
    return size_class < AP_SIZE_CLASS_COUNT - 1 ? size_class : AP_SIZE_CLASS_COUNT - 1;
}

} // namespace velmora::alloc
