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
    // Accumulate with headroom: only whether number - 1 fits in 64 bits matters.
    constexpr unsigned __int128 kLimit = static_cast<unsigned __int128>(UINT64_MAX) + 1;
    unsigned __int128 value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return key;
        if (value <= kLimit) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0) {
        key.kind = LevelKeyKind::level_zero;
        return key;
    }
    if (value > kLimit) {
        key.kind = LevelKeyKind::level_too_large;
        return key;
    }
    key.kind = LevelKeyKind::level;
    key.index = static_cast<uint64_t>(value - 1);
    key.side = side_named(whole.substr(0, first));
    key.field = field_named(whole.substr(first + 1, second - first - 1));
    return key;
}

} // namespace orderbook
