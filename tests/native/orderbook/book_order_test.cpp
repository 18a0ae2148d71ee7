/*
 * Tests c_book_sort and c_book_sort_within, which reorder a book's levels in place and set its
 * sorted flag. Filled levels come best first (bids from high to low, asks from low to high), NaN
 * prices come after numeric ones, and levels with no orders come last. Fixed cases check orderings
 * per direction, and other tests check when a call leaves the book alone, the refusal of an
 * unknown direction, the bounds the sort keeps to, and random books against a reference key.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "book_fixture.h"
#include "orderbook/book_order.h"
#include "records/md_side.h"

namespace {

const double kNaN = std::nan("");

struct SortCase {
    const char *name;
    int32_t direction;
    std::vector<Level> levels;
    // Only the first `size` prices are compared, through TestBook::prices.
    std::vector<double> expected_prices; // NaN stands for "a NaN price"
};

// GoogleTest prints a case by its name (in test lists and failures), not
// as the bytes of the struct, which hold pointers.
void PrintTo(const SortCase &c, std::ostream *os) { *os << c.name; }

class BookSortCases : public ::testing::TestWithParam<SortCase> {};

TEST_P(BookSortCases, PutsFilledLevelsBestFirst) {
    const SortCase &c = GetParam();
    // Levels are written one by one with set, so the size ends one past the last filled level; in
    // "empty_level_last" the empty level at index 0 still lies within the size of 3 and must move
    // to index 2.
    TestBook book(8, c.direction);
    for (size_t i = 0; i < c.levels.size(); ++i) book.set(i, c.levels[i]);
    // 0 means sorted; nonzero returns appear below for an unknown direction.
    ASSERT_EQ(c_book_sort(book.book()), 0);
    EXPECT_EQ(book.book()->sorted, 1);
    std::vector<double> got = book.prices();
    ASSERT_EQ(got.size(), c.expected_prices.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // NaN never compares equal, so NaN positions are checked with isnan.
        if (std::isnan(c.expected_prices[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << "level " << i;
        } else {
            EXPECT_EQ(got[i], c.expected_prices[i]) << "level " << i;
        }
    }
}

// The last argument names each instance after the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Directions, BookSortCases,
    ::testing::Values(
        SortCase{"bid_descending", DIRECTION_LONG, {{10.0, 1, 1}, {10.2, 2, 1}, {10.1, 3, 1}}, {10.2, 10.1, 10.0}},
        SortCase{"ask_ascending", DIRECTION_SHORT, {{10.0, 1, 1}, {10.2, 2, 1}, {10.1, 3, 1}}, {10.0, 10.1, 10.2}},
        // An empty level inside the filled range moves behind the filled ones.
        SortCase{"empty_level_last", DIRECTION_LONG, {{0, 0, 0}, {9.0, 1, 4}, {9.5, 1, 1}}, {9.5, 9.0, 0.0}},
        SortCase{"nan_after_numbers_bid", DIRECTION_LONG, {{kNaN, 1, 1}, {9.0, 1, 1}, {9.5, 1, 1}},
                 {9.5, 9.0, kNaN}},
        SortCase{"nan_after_numbers_ask", DIRECTION_SHORT, {{kNaN, 1, 1}, {9.5, 1, 1}, {9.0, 1, 1}},
                 {9.0, 9.5, kNaN}}),
    [](const ::testing::TestParamInfo<SortCase> &test_info) { return test_info.param.name; });

// A null book returns 0.
TEST(BookSort, LeavesSortedEmptyAndNullBooksAlone) {
    EXPECT_EQ(c_book_sort(nullptr), 0);

    // Prices 1.0 then 2.0 are worst-first for a bid side, yet they stay put: a set sorted flag
    // alone makes the call skip the reorder.
    TestBook flagged(4, DIRECTION_LONG, {{1.0, 1, 1}, {2.0, 1, 1}});
    flagged.book()->sorted = 1;
    EXPECT_EQ(c_book_sort(flagged.book()), 0);
    EXPECT_EQ(flagged.prices(), (std::vector<double>{1.0, 2.0}));

    // With no levels the call returns 0 and leaves the flag unset.
    TestBook empty(4, 7); // a bad direction does not matter when there is nothing to sort
    EXPECT_EQ(c_book_sort(empty.book()), 0);
    EXPECT_EQ(empty.book()->sorted, 0);
}

// An unknown direction gives -1 with the order and the flag as they were.
TEST(BookSort, RefusesUnknownDirectionWithoutChangingAnything) {
    TestBook book(4, DIRECTION_UNKNOWN, {{1.0, 1, 1}, {2.0, 1, 1}});
    EXPECT_EQ(c_book_sort(book.book()), -1);
    EXPECT_EQ(book.book()->sorted, 0);
    EXPECT_EQ(book.prices(), (std::vector<double>{1.0, 2.0}));
}

// A size of 1000 on capacity 4 is clamped to 4, and the four asks end as 1, 2, 3, 4.
TEST(BookSort, NeverTouchesLevelsBeyondCapacityOrSlots) {
    TestBook book(4, DIRECTION_SHORT, {{4, 1, 1}, {3, 1, 1}, {2, 1, 1}, {1, 1, 1}});
    book.book()->size = 1000; // damaged: sorting must stop at the capacity
    ASSERT_EQ(c_book_sort(book.book()), 0);
    for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(book.book()->entries[i].price, static_cast<double>(i + 1));

    TestBook limited(4, DIRECTION_SHORT, {{4, 1, 1}, {3, 1, 1}, {2, 1, 1}, {1, 1, 1}});
    // Only the first two slots are sorted, 4 and 3 becoming 3 and 4, and entry 2 keeps its 2.0.
    ASSERT_EQ(c_book_sort_within(limited.book(), 2), 0); // memory holds two levels only
    EXPECT_EQ(limited.book()->entries[0].price, 3.0);
    EXPECT_EQ(limited.book()->entries[1].price, 4.0);
    EXPECT_EQ(limited.book()->entries[2].price, 2.0);
}

// The fixed seed makes every round repeat; prices on a 0.5 grid from 100 to 110 give many ties,
// one price in ten is NaN and about a quarter of the levels have no orders.
TEST(BookSort, RandomBooksMatchAReferenceOrdering) {
    std::mt19937_64 rng(20240105);
    std::uniform_int_distribution<int> tick(0, 20), orders(0, 3), coin(0, 9);
    for (int round = 0; round < 500; ++round) {
        const int32_t direction = coin(rng) < 5 ? DIRECTION_LONG : DIRECTION_SHORT;
        TestBook book(12, direction);
        std::vector<md_orderbook_entry> levels;
        for (uint64_t i = 0; i < 12; ++i) {
            const double price = coin(rng) == 0 ? kNaN : 100.0 + tick(rng) * 0.5;
            md_orderbook_entry level{price, static_cast<double>(i), static_cast<uint64_t>(orders(rng))};
            book.book()->entries[i] = level;
            levels.push_back(level);
        }
        book.book()->size = 12;
        ASSERT_EQ(c_book_sort(book.book()), 0);

        // The key puts empty levels last, then NaN prices after numeric ones, and negates bid
        // prices so that an ascending key means best first; empty and NaN levels get price 0, so
        // their order among themselves is not checked.
        auto key = [&](const md_orderbook_entry &e) {
            const bool filled = e.n_orders != 0;
            const bool nan = std::isnan(e.price);
            const double price = nan || !filled ? 0.0 : (direction == DIRECTION_LONG ? -e.price : e.price);
            return std::make_tuple(!filled, filled && nan, price);
        };
        std::vector<md_orderbook_entry> got(book.book()->entries, book.book()->entries + 12);
        // All 12 entries are checked, not only the size, which stays 12.
        for (size_t i = 1; i < got.size(); ++i) EXPECT_LE(key(got[i - 1]), key(got[i])) << "round " << round;
        // The same levels, only moved: volumes are unique labels.
        std::vector<double> before, after;
        // Each volume is the level's index, so the sorted volume lists match only if the levels
        // were moved and none was lost or copied.
        for (auto &e : levels) before.push_back(e.volume);
        for (auto &e : got) after.push_back(e.volume);
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(before, after);
    }
}

} // namespace
