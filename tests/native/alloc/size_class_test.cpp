#include <gtest/gtest.h>

#include "alloc/allocator_protocol.h"

namespace {

struct ClassCase {
    size_t capacity;
    size_t expected;
};

TEST(SizeClass, MapsCapacitiesToTheirLists) {
    const ClassCase cases[] = {
        {8, 1},
        {104, 13},
        {65528, 8191},
        {65536, 8192},                   // last exact class
        {65544, 8193},                   // first power-of-two class
        {131072, 8193},                  // a power of two stays in its own class
        {131080, 8194},
        {16777216, 8200},
        {16777224, 8201},
        {4294967296ull, 8201},           // capped at the last list
        {UINT64_MAX - 7, 8201},          // the logarithm of the full 64-bit value
    };
    for (const ClassCase &c : cases) {
        EXPECT_EQ(c_ap_size_class(c.capacity), c.expected) << "capacity " << c.capacity;
    }
}

TEST(SizeClass, EveryClassIsAValidListIndex) {
    for (size_t shift = 3; shift < 64; ++shift) {
        const size_t capacity = size_t{1} << shift;
        EXPECT_LT(c_ap_size_class(capacity), size_t{AP_SIZE_CLASS_COUNT});
        EXPECT_LT(c_ap_size_class(capacity + 8), size_t{AP_SIZE_CLASS_COUNT});
    }
}

} // namespace
