// The bar rule: a bar offers an order its whole remaining volume. A limit
// trades at the limit when the bar's range reaches it and at the bar's
// extreme on the order's side when the whole bar lies beyond it; a market
// order trades at the bar's average price.
#include <cmath>

#include "matching/sim_internal.h"

namespace velmora::sim {

namespace {

// Whether a bar offers an order anything, and at which price. Comparisons
// with a NaN operand are false, so NaN limits and ranges offer nothing; a
// market order is offered the average price whenever the bar traded, even
// when that price is NaN (the fill step then books nothing).
bool bar_offer(const md_bar *bar, const md_trade_instruction *order, int sign, double *price) {
    const double high = bar->high_price;
    const double low = bar->low_price;
    const double limit = order->limit_price;
    if (std::isnan(limit)) {
        if (!(bar->volume > 0.0)) return false;
        *price = bar->notional / bar->volume;
        return true;
    }
    if (sign > 0) {
        *price = limit > high ? high : limit;
        return limit > high || limit > low;
    }
    *price = limit < low ? low : limit;
    return limit < low || limit < high;
}

} // namespace

void match_bar(sim_match_ctx *ctx, const md_bar *bar) {
    // A buy limit above the high or the low is above the lower of the two,
    // a sell limit below either is below the higher; a NaN one of the two
    // does not count (both NaN: nothing is reached).
    const double high = bar->high_price;
    const double low = bar->low_price;
    const double lower = std::isnan(high) || low < high ? low : high;
    const double higher = std::isnan(high) || low > high ? low : high;
    const OfferReach reach{lower, true, higher, true};
    for_each_offered(ctx, bar->meta.timestamp, reach, [&](sim_order_node *node, const md_trade_instruction *order) {
        const int sign = md_side_sign_of(order->side);
        if (sign == 0) return;
        double price = NAN;
        if (bar_offer(bar, order, sign, &price)) fill_order(ctx, node, NAN, price);
    });
}

} // namespace velmora::sim
