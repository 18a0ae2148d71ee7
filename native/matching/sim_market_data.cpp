// The entry of market data: every header moves the clock and the last
// price, then offers its liquidity by the rule of its kind.
#include "matching/sim_internal.h"

using namespace velmora::sim;

extern "C" int c_sim_on_market_data(sim_match_ctx *ctx, const md_variant *header) {
    if (ctx == nullptr) return SIM_ERR_NULL;
    ContextClaim claim(ctx);
    if (claim.refused()) return claim.error();
    return c_sim_on_market_data_claimed(ctx, header);
}

extern "C" int c_sim_on_market_data_claimed(sim_match_ctx *ctx, const md_variant *header) {
    if (ctx == nullptr || header == nullptr) return SIM_ERR_NULL;
    if (ctx->allocator == nullptr) adopt_allocator(ctx, header);

    // Every kind moves the clock and the price, unknown kinds included.
    ctx->timestamp = header->meta.timestamp;
    ctx->last_price = c_md_get_price(header);

    switch (header->meta.dtype) {
    case DTYPE_TRANSACTION:
        ++ctx->transaction_count; // counted before matching, for the lag gate
        match_transaction(ctx, &header->transaction);
        break;
    case DTYPE_ORDER:
        if (ctx->incremental_order_volume) match_order_record(ctx, &header->order);
        break;
    case DTYPE_TICK_LITE:
        match_tick_lite(ctx, &header->tick_lite);
        break;
    case DTYPE_TICK:
        match_book(ctx, header);
        break;
    case DTYPE_BAR:
        match_bar(ctx, &header->bar);
        break;
    default:
        break;
    }
    return SIM_OK;
}
