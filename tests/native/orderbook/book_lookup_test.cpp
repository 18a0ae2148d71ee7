/*
 * Tests depth-book lookups bounded by a caller-given count of slots that the memory holds,
 * alongside the book's own capacity and size: clamped counts, indexes that may count back from the
 * end, price search and volume summed over a price range. TestBook sets the size to one past the
 * last filled level it is given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "book_fixture.h"
#include "orderbook/book_lookup.h"
#include "records/md_side.h"

namespace {

// Capacity is clamped to the slots, and size to both capacity and slots, so a size of UINT64_MAX
// on a capacity-5 book reads as 5; a null book gives 0.
TEST(BookLookup, BoundsFollowSizeCapacityAndSlots) {
    TestBook book(5, DIRECTION_LONG, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}});
    EXPECT_EQ(book_capacity_within(book.book(), 100), 5u);
    EXPECT_EQ(book_capacity_within(book.book(), 2), 2u);
    EXPECT_EQ(book_size_within(book.book(), 100), 3u);
    EXPECT_EQ(book_size_within(book.book(), 2), 2u);
    book.book()->size = UINT64_MAX;
    EXPECT_EQ(book_size_within(book.book(), 100), 5u);
    EXPECT_EQ(book_size_within(nullptr, 100), 0u);
    EXPECT_EQ(book_capacity_within(nullptr, 100), 0u);
}

// With size 3, -1 maps to 2 and -3 to 0, while -4 and 3 fall outside and give -1; the extreme
// int64 values also give -1.
TEST(BookLookup, LevelIndexCountsBackFromSize) {
    TestBook book(5, DIRECTION_LONG, {{1, 1, 1}, {2, 1, 1}, {3, 1, 1}});
    struct {
        int64_t idx;
        int64_t expected;
    } cases[] = {{0, 0}, {2, 2}, {3, -1}, {-1, 2}, {-3, 0}, {-4, -1}, {INT64_MIN, -1}, {INT64_MAX, -1}};
    for (auto c : cases) EXPECT_EQ(book_level_index(book.book(), 5, c.idx), c.expected) << c.idx;
    EXPECT_EQ(book_level_index(nullptr, 5, 0), -1);
    EXPECT_EQ(book_level_index(nullptr, 5, -1), -1);
}

// Level 3 at 9.0 lies past the size of 3 and is never searched; the duplicate 10.1 gives its first
// index, 1, and NaN matches nothing.
TEST(BookLookup, FindPriceScansFilledLevelsInStorageOrder) {
    TestBook book(5, DIRECTION_LONG, {{10.0, 1, 1}, {10.1, 2, 1}, {10.1, 3, 1}, {9.0, 4, 0}});
    book.book()->size = 3;
    EXPECT_EQ(book_find_price(book.book(), 5, 10.1), 1);
    EXPECT_EQ(book_find_price(book.book(), 5, 10.0), 0);
    EXPECT_EQ(book_find_price(book.book(), 5, 9.0), -1); // beyond size
    EXPECT_EQ(book_find_price(book.book(), 5, std::nan("")), -1);
    EXPECT_EQ(book_find_price(book.book(), 1, 10.1), -1); // beyond the known slots
}

// The lower bound is included and the upper excluded: 10.0 counts, 10.2 does not, so 2 + 4 = 6.
// The walk ends at the first level with no orders, so 9.8 is never added: 1 + 2 + 4 = 7.
TEST(BookLookup, LocVolumeSumsTheHalfOpenRangeUntilAnEmptyLevel) {
    TestBook book(6, DIRECTION_LONG, {{10.2, 1, 1}, {10.1, 2, 1}, {10.0, 4, 1}, {9.9, 8, 0}, {9.8, 16, 1}});
    EXPECT_DOUBLE_EQ(book_loc_volume(book.book(), 6, 10.0, 10.2), 6.0); // 10.1 and 10.0, not 10.2
    EXPECT_DOUBLE_EQ(book_loc_volume(book.book(), 6, 0.0, 100.0), 7.0); // stops at the empty level
    EXPECT_DOUBLE_EQ(book_loc_volume(book.book(), 2, 0.0, 100.0), 3.0);  // bounded by the slots
    // No sort order is assumed: the NaN level and 50.0 are skipped without ending the walk,
    // leaving the volumes 1 + 3 = 4 of 11.0 and 12.0.
    TestBook gaps(4, DIRECTION_SHORT, {{std::nan(""), 5, 1}, {11.0, 1, 1}, {50.0, 2, 1}, {12.0, 3, 1}});
    EXPECT_DOUBLE_EQ(book_loc_volume(gaps.book(), 4, 10.0, 20.0), 4.0); // the walk goes past 50.0
    EXPECT_DOUBLE_EQ(book_loc_volume(nullptr, 4, 0.0, 1.0), 0.0);
}

} // namespace
