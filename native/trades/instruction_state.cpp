/*
 * Keeps an instruction's state, time stamps and sums, and derives its average price and working
 * volume from them; each function touches only the record it is given.
 */
#include "trades/instruction_state.h"

#include <limits>

namespace velmora::trades {

void reset_progress(md_trade_instruction &order) {
    order.order_state = STATE_PENDING;
    order.filled_volume = 0.0;
    order.filled_notional = 0.0;
    order.fee = 0.0;
    // The stamps go back to 0.0 as well, so no earlier placement, cancel or finish time survives a
    // reset.
    order.placed_ts = 0.0;
    order.canceled_ts = 0.0;
    order.finished_ts = 0.0;
}

void apply_state(md_trade_instruction &order, md_order_state state, double timestamp) {
    order.order_state = state;
    switch (state) {
    case STATE_PLACED:
        order.placed_ts = timestamp;
        break;
    case STATE_FILLED:
        order.finished_ts = timestamp;
        break;
    case STATE_CANCELED:
        order.canceled_ts = timestamp;
        break;
    default:
        break;
    }
}

double average_price(const md_trade_instruction &order) {
    if (order.filled_volume != 0.0 && order.multiplier != 0.0) {
        // Stored notionals already include the multiplier, so dividing by it gives a unit price:
        // notional 1000 over volume 5 and multiplier 10 is 20.
        return order.filled_notional / order.filled_volume / order.multiplier;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

double working_volume(const md_trade_instruction &order) { return order.volume - order.filled_volume; }

bool instruction_volume_acceptable(double volume) { return !(volume <= 0.0); }

} // namespace velmora::trades
