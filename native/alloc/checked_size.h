// Size arithmetic that reports wrap-around instead of producing a small size.
#pragma once

#include <cstdint>

namespace velmora::alloc {

inline bool is_power_of_two(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

// *out = a + b; false when the sum does not fit.
inline bool checked_add(uint64_t a, uint64_t b, uint64_t *out) { return !__builtin_add_overflow(a, b, out); }

// *out = value rounded up to a multiple of `align` (a power of two); false
// when the result does not fit.
inline bool checked_round_up(uint64_t value, uint64_t align, uint64_t *out) {
    uint64_t bumped;
    if (!checked_add(value, align - 1, &bumped)) return false;
    *out = bumped & ~(align - 1);
    return true;
}

} // namespace velmora::alloc
