/*
 * Holds the sign table read by md_side_sign_of and the display name of each side code.
 */
#include "records/md_side.h"

extern "C" {

// Indexed by side & 3. For example, SIDE_SELL 16 & 3 = 0 gives -1, SIDE_COVER 18 & 3 = 2 gives +1,
// and SIDE_OPEN 11 & 3 = 3 gives 0.
const int8_t md_side_sign[4] = {-1, 0, 1, 0};

const char *md_side_name(md_side side) {
    switch (side) {
    case SIDE_CANCEL_ASK:
        return "cancel ask";
    case SIDE_CANCEL:
        return "cancel";
    case SIDE_CANCEL_BID:
        return "cancel bid";
    case SIDE_ASK:
        return "ask";
    case SIDE_BID:
        return "bid";
    case SIDE_SHORT:
        return "short";
    case SIDE_BUY:
        return "buy";
    case SIDE_OPEN:
        return "open";
    case SIDE_SELL:
        return "sell";
    case SIDE_COVER:
        return "cover";
    case SIDE_CLOSE:
        return "close";
    default:
        return "unknown";
    }
}

} // extern "C"
