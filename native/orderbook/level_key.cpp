#include "orderbook/level_key.h"

#include <string_view>

namespace orderbook {

namespace {

BookSide side_named(std::string_view part) {
    if (part == "bid") return BookSide::bid;
    if (part == "ask") return BookSide::ask;
    return BookSide::other;
}

LevelField field_named(std::string_view part) {
    if (part == "price") return LevelField::price;
    if (part == "volume") return LevelField::volume;
    // "n_orders" is listed for completeness: it holds an '_' itself, so a
    // three-part keyword never carries it.
    if (part == "orders" || part == "n_orders") return LevelField::n_orders;
    return LevelField::other;
}

} // namespace

LevelKey parse_level_key(const char *text, size_t length) {
    LevelKey key;
    const std::string_view whole(text, length);
    const size_t first = whole.find('_');
    if (first == std::string_view::npos) return key;
    const size_t second = whole.find('_', first + 1);
    if (second == std::string_view::npos || whole.find('_', second + 1) != std::string_view::npos) return key;

    const std::string_view number = whole.substr(second + 1);
    if (number.empty()) return key;
    // The level number may be any run of digits; only whether number - 1
    // fits in 64 bits matters, so the accumulation stops counting once the
    // number is past 2^64 (every later digit only makes it larger).
    uint64_t index = 0;  // number - 1 while the number is at least 1
    bool positive = false;
    bool too_large = false;
    for (char c : number) {
        if (c < '0' || c > '9') return key;
        if (too_large) continue;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // number' = number * 10 + digit, so index' = index * 10 + 9 + digit
        // once the number is positive, and digit - 1 before.
        if (!positive) {
            positive = digit != 0;
            index = digit != 0 ? digit - 1 : 0;
        } else if (index > (UINT64_MAX - 9 - digit) / 10) {
            too_large = true;
        } else {
            index = index * 10 + 9 + digit;
        }
    }
    if (!positive) {
        key.kind = LevelKeyKind::level_zero;
        return key;
    }
    if (too_large) {
        key.kind = LevelKeyKind::level_too_large;
        return key;
    }
    key.kind = LevelKeyKind::level;
    key.index = index;
    key.side = side_named(whole.substr(0, first));
    key.field = field_named(whole.substr(first + 1, second - first - 1));
    return key;
}

} // namespace orderbook
