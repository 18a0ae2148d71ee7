/*
 * Tests orderbook::parse_level_key, which reads a key of the form side_field_number within a
 * length given by the caller. It sorts the key into one of four kinds: a level with side, field
 * and a zero-based index, a level number of zero, a number too large, or no level key. The cases
 * show the three-part split with a digits-only last part is checked first, the number converted
 * next, and side and field read last, where unknown words become other instead of failing the key.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "orderbook/level_key.h"

namespace {

using orderbook::BookSide;
using orderbook::LevelField;
using orderbook::LevelKeyKind;
using orderbook::parse_level_key;

// Side, field and index are checked only for the level kind.
struct KeyCase {
    const char *key;
    LevelKeyKind kind;
    BookSide side;
    LevelField field;
    uint64_t index;
};

// The level number n gives index n - 1, and leading zeros are allowed, so "007" is 6; 2**64 + 1 is
// too large. "bid_n_orders_1" has four parts, so the field word is "orders". A trailing space or a
// minus sign fails the digits-only check, and "foo_bar_000" is level zero whatever its side.
TEST(LevelKey, ChecksRunInOrder) {
    const KeyCase cases[] = {
        {"bid_price_1", LevelKeyKind::level, BookSide::bid, LevelField::price, 0},
        {"ask_volume_10", LevelKeyKind::level, BookSide::ask, LevelField::volume, 9},
        {"bid_orders_2", LevelKeyKind::level, BookSide::bid, LevelField::n_orders, 1},
        {"ask_price_007", LevelKeyKind::level, BookSide::ask, LevelField::price, 6},
        {"foo_bar_1", LevelKeyKind::level, BookSide::other, LevelField::other, 0},
        {"bid__3", LevelKeyKind::level, BookSide::bid, LevelField::other, 2},
        {"_price_3", LevelKeyKind::level, BookSide::other, LevelField::price, 2},
        // Level 0 and too-large numbers fail the conversion whatever the side.
        {"bid_price_0", LevelKeyKind::level_zero, BookSide::other, LevelField::other, 0},
        {"foo_bar_000", LevelKeyKind::level_zero, BookSide::other, LevelField::other, 0},
        {"bid_price_18446744073709551617", LevelKeyKind::level_too_large, BookSide::other, LevelField::other, 0},
        {"bid_price_99999999999999999999999999999999999999999999", LevelKeyKind::level_too_large,
         BookSide::other, LevelField::other, 0},
        // 2**64 - 1 is still a size.
        {"bid_price_18446744073709551616", LevelKeyKind::level, BookSide::bid, LevelField::price,
         18446744073709551615ull},
        // Not three parts, or no digits: no level keyword.
        {"bid_price", LevelKeyKind::not_level, BookSide::other, LevelField::other, 0},
        {"total_bid_price_x", LevelKeyKind::not_level, BookSide::other, LevelField::other, 0},
        {"bid_n_orders_1", LevelKeyKind::not_level, BookSide::other, LevelField::other, 0},
        {"bid_price_x", LevelKeyKind::not_level, BookSide::other, LevelField::other, 0},
        {"bid_price_", LevelKeyKind::not_level, BookSide::other, LevelField::other, 0},
        {"bid_price_-1", LevelKeyKind::not_level, BookSide::other, LevelField::other, 0},
        {"bid_price_1 ", LevelKeyKind::not_level, BookSide::other, LevelField::other, 0},
        {"mid_quote", LevelKeyKind::not_level, BookSide::other, LevelField::other, 0},
        {"", LevelKeyKind::not_level, BookSide::other, LevelField::other, 0},
    };
    for (const KeyCase &c : cases) {
        // strlen passes the length without the terminator, as the parser reads by length.
        const auto key = parse_level_key(c.key, std::strlen(c.key));
        EXPECT_EQ(key.kind, c.kind) << c.key;
        if (c.kind != LevelKeyKind::level) continue;
        EXPECT_EQ(key.side, c.side) << c.key;
        EXPECT_EQ(key.field, c.field) << c.key;
        EXPECT_EQ(key.index, c.index) << c.key;
    }
}

// The bytes after the first 12 are never read, so "_extra" does not make a fourth part, and level
// 12 gives index 11.
TEST(LevelKey, ReadsOnlyTheGivenLength) {
    const char text[] = "bid_price_12_extra";
    const auto key = parse_level_key(text, 12); // "bid_price_12"
    EXPECT_EQ(key.kind, LevelKeyKind::level);
    EXPECT_EQ(key.index, 11u);
}

} // namespace
