/*
 * Maps an order state code to the fixed display text shown for it, using one switch over the ten
 * enum codes.
 */
#include "records/md_order_state.h"

extern "C" const char *md_order_state_name(md_order_state state) {
    switch (state) {
    case STATE_UNKNOWN:
        return "unknown";
    case STATE_REJECTED:
        return "rejected";
    case STATE_INVALID:
        return "invalid";
    case STATE_PENDING:
        return "pending";
    case STATE_SENT:
        return "sent";
    case STATE_PLACED:
        return "placed";
    case STATE_PARTFILLED:
        return "part-filled";
    case STATE_FILLED:
        return "filled";
    case STATE_CANCELING:
        return "canceling";
    case STATE_CANCELED:
        return "canceled";
    // Any other code, negatives included, gets the same text as STATE_UNKNOWN, so the name alone
    // cannot tell state 0 from a stray code.
    default:
        return "unknown";
    }
}
