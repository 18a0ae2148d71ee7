// The fill step: turns an offer into a trade for one working order.
#include <cmath>

#include "matching/sim_internal.h"
#include "matching/sim_rng.h"

namespace {

// The lag settings hold an order back until it has existed long enough, in
// seconds of the simulated clock and in transactions seen since launch.
bool held_back_by_lag(const sim_match_ctx *ctx, const sim_order_node *node) {
    if (ctx->lag_ts <= 0.0 && ctx->lag_n_transaction == 0) return false;
    // The order's own timestamp counts, not its placement time; a NaN
    // difference does not hold it back.
    if (ctx->lag_ts > 0.0 && ctx->lag_ts > ctx->timestamp - node->header->meta.timestamp) return true;
    if (ctx->lag_n_transaction > 0 &&
        ctx->transaction_count - node->transaction_count_at_placement < ctx->lag_n_transaction) {
        return true;
    }
    return false;
}

// Draws only when the probability is below 1 (or NaN, which never hits), so
// the random sequence depends only on which offers get past the lags.
bool misses(sim_match_ctx *ctx) {
    if (ctx->hit_prob >= 1.0) return false;
    const double draw = c_sim_uniform(&ctx->rng_state);
    return !(ctx->hit_prob > draw);
}

// Slippage moves the price against the order; then the limit caps it.
double execution_price(const sim_match_ctx *ctx, const md_trade_instruction *order, double offer_price) {
    const double limit = order->limit_price;
    if (std::isnan(offer_price)) return limit; // no price offered: the limit, unslipped
    const int sign = md_side_sign_of(order->side);
    double price = offer_price;
    if (sign > 0) {
        price = offer_price + offer_price * ctx->slippery_rate;
        if (price > limit) price = limit;
    } else if (sign < 0) {
        price = offer_price - offer_price * ctx->slippery_rate;
        if (price < limit) price = limit;
    }
    return price;
}

} // namespace

namespace velmora::sim {

void fill_order(sim_match_ctx *ctx, sim_order_node *node, double volume, double price) {
    if (node == nullptr || node->header == nullptr) return;
    md_trade_instruction *const order = node->header;

    if (held_back_by_lag(ctx, node)) return;
    if (misses(ctx)) return;

    const double remaining = order->volume - order->filled_volume;
    const bool takes_rest = std::isnan(volume) || !(volume < remaining);
    const double fill_volume = takes_rest ? remaining : volume;
    const double fill_price = execution_price(ctx, order, price);
    // Nothing is booked without a positive volume and a real price (a market
    // order meeting an offer without a price, NaN data).
    if (!(fill_volume > 0.0) || std::isnan(fill_price)) return;

    write_report(ctx, order, fill_volume, fill_price);
    // A fill of everything that remained completes the order exactly, even
    // where volume - filled + filled does not round back to volume.
    order->filled_volume = takes_rest ? order->volume : order->filled_volume + fill_volume;
    order->filled_notional += std::fabs(ctx->report.notional);
    order->fee += ctx->report.fee;
    if (order->filled_volume == order->volume) {
        order->order_state = STATE_FILLED;
        order->finished_ts = ctx->timestamp;
    } else if (order->filled_volume > 0.0) {
        order->order_state = STATE_PARTFILLED;
    }

    notify_listeners(ctx, SIM_EVENT_FILL, node, &ctx->report);
    publish_report(ctx);
    publish_order(ctx, node->order);

    // A complete order leaves the list after everyone has seen the fill. A
    // node that is not in the list is not the context's to free.
    if (order->order_state == STATE_FILLED && unlink_node(ctx, node)) {
        ++ctx->n_finished;
        destroy_node(ctx, node);
    }
}

} // namespace velmora::sim

using namespace velmora::sim;

extern "C" void c_sim_fill(sim_match_ctx *ctx, sim_order_node *node, double volume, double price) {
    if (ctx == nullptr || node == nullptr || node->header == nullptr) return;
    // From inside a running operation (a listener) a fill does nothing.
    ContextClaim claim(ctx);
    if (claim.refused()) return;
    fill_order(ctx, node, volume, price);
}
