// Rules for printed trades (transactions) and order records: an order is
// offered the record's whole volume at its price when the print crosses its
// limit, or, for a market order, when the flow went its way.
#include <cmath>

#include "matching/sim_internal.h"

namespace velmora::sim {

void match_transaction(sim_match_ctx *ctx, const md_transaction *trade) {
    const double price = trade->price;
    const double volume = trade->volume; // the fill step caps it (NaN: no cap)
    const int aggressor = md_side_sign_of(trade->side);
    // Limits strictly through the price.
    const OfferReach reach{price, true, price, true};
    for_each_offered(ctx, trade->meta.timestamp, reach, [&](sim_order_node *node, const md_trade_instruction *order) {
        const int sign = md_side_sign_of(order->side);
        const double limit = order->limit_price;
        bool offered = false;
        if (std::isnan(limit)) {
            offered = sign * aggressor > 0; // market order: the trade went its way
        } else if (sign > 0) {
            offered = limit > price; // strictly through the limit
        } else if (sign < 0) {
            offered = limit < price;
        }
        if (offered) fill_order(ctx, node, volume, price);
    });
}

void match_order_record(sim_match_ctx *ctx, const md_order *record) {
    const double price = record->price;
    const double volume = record->volume;
    if (!(volume > 0.0)) return;
    const int resting = md_side_sign_of(record->side);
    const OfferReach reach{price, false, price, false};
    for_each_offered(ctx, record->meta.timestamp, reach, [&](sim_order_node *node, const md_trade_instruction *order) {
        const int sign = md_side_sign_of(order->side);
        const double limit = order->limit_price;
        bool offered = false;
        if (std::isnan(limit)) {
            // A market order meets new orders of the other side.
            offered = (sign > 0 && resting < 0) || (sign < 0 && resting > 0);
        } else if (sign > 0) {
            offered = limit >= price;
        } else if (sign < 0) {
            offered = limit <= price;
        }
        if (offered) fill_order(ctx, node, volume, price);
    });
}

} // namespace velmora::sim
