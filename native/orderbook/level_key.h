// Depth-level keywords of a tick: "<side>_<field>_<level>", such as
// "bid_price_1" (levels count from 1). The checks run in this order, so that
// the caller raises or stores the keyword at the same point whatever else is
// wrong with it:
//   - split at every '_': anything but three parts is no level keyword;
//   - the third part must be digits only, else no level keyword;
//   - level index = number - 1 as an unsigned 64-bit size: level 0 and
//     numbers above 2**64 cannot be converted (whatever the side);
//   - then the side ("bid", "ask", other) and the field ("price", "volume",
//     "orders" or "n_orders", other) are named for the caller to act on.
// Interpreter-free; the text is ASCII (the caller handles other keys).
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace orderbook {

enum class LevelKeyKind {
    not_level,       // not three parts, or no digits: no level keyword
    level_zero,      // number 0, index -1
    level_too_large, // number - 1 does not fit in 64 bits
    level,           // parsed; see side, field, index
};

enum class BookSide { bid, ask, other };
enum class LevelField { price, volume, n_orders, other };

struct LevelKey {
    LevelKeyKind kind = LevelKeyKind::not_level;
    BookSide side = BookSide::other;
    LevelField field = LevelField::other;
    uint64_t index = 0; // level number - 1
};

LevelKey parse_level_key(const char *text, size_t length);

} // namespace orderbook
