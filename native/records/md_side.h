// Side codes of trades and orders. A side code is an offset plus a
// direction: its two low bits are the `md_direction`, the rest says what the
// trade does (0 cancel, 4 resting order, 8 open, 16 close).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t md_side;
typedef int32_t md_direction;

enum {
    DIRECTION_SHORT = 0,   // ask book
    DIRECTION_UNKNOWN = 1, // no direction (an empty book shell)
    DIRECTION_LONG = 2,    // bid book
};

enum {
    OFFSET_CANCEL = 0,
    OFFSET_ORDER = 4,
    OFFSET_OPEN = 8,
    OFFSET_CLOSE = 16,
};

enum {
    SIDE_CANCEL_ASK = 0,
    SIDE_CANCEL = 1,
    SIDE_CANCEL_BID = 2,
    SIDE_ASK = 4,
    SIDE_BID = 6,
    SIDE_SHORT = 8,
    SIDE_BUY = 10,
    SIDE_OPEN = 11,
    SIDE_SELL = 16,
    SIDE_COVER = 18,
    SIDE_CLOSE = 19,
};

// Sign with which a trade of a side moves the position, indexed by the side
// code's two low bits: {-1, 0, +1, 0}.
extern const int8_t md_side_sign[4];

// The sign of any side code, negative codes included (by their low bits).
static inline int md_side_sign_of(md_side side) {
    return md_side_sign[(uint32_t)side & 3u];
}

// Display name of a side ("buy", "cancel ask", ...); "unknown" for any code
// not in the table. Never null.
const char *md_side_name(md_side side);

#ifdef __cplusplus
}
#endif
