// Order entry and exit: launch (with the optional instant fill), cancel and
// end of day.
#include <cmath>
#include <cstdlib>

#include "matching/sim_internal.h"

namespace velmora::sim {

namespace {

// Launch with instant fill trades at once against the last market price,
// unless a lag or a missing price forbids it.
void try_instant_fill(sim_match_ctx *ctx, sim_order_node *node) {
    const md_trade_instruction *const header = node->header;
    const double limit = header->limit_price;
    const bool market_order = std::isnan(limit);
    if (market_order && std::isnan(ctx->last_price)) return;
    if (!ctx->instant_fill) return;
    if (ctx->lag_ts != 0.0 || ctx->lag_n_transaction != 0) return; // a NaN lag_ts also stops here
    double price = ctx->last_price;
    if (!market_order) {
        // fmax / fmin ignore a NaN last price, so a limit order trades at its
        // limit then; the fill step caps the price at the limit anyway.
        price = md_side_sign_of(header->side) > 0 ? std::fmax(limit, price) : std::fmin(limit, price);
    }
    fill_order(ctx, node, NAN, price);
}

} // namespace

void cancel_node(sim_match_ctx *ctx, sim_order_node *node) {
    void *const order = node->order;
    retain_order(ctx, order); // the object must outlive the node for publishing
    md_trade_instruction *const header = node->header;
    if (header != nullptr && header->order_state != STATE_FILLED) {
        header->order_state = STATE_CANCELED;
        header->canceled_ts = ctx->timestamp;
    }
    notify_listeners(ctx, SIM_EVENT_CANCEL, node, nullptr);
    if (unlink_node(ctx, node)) ++ctx->n_finished;
    destroy_node(ctx, node);
    publish_order(ctx, order);
    release_order(ctx, order);
}

} // namespace velmora::sim

using namespace velmora::sim;

extern "C" {

int c_sim_launch(sim_match_ctx *ctx, md_trade_instruction *header, void *order) {
    if (ctx == nullptr) return SIM_ERR_NULL;
    ContextClaim claim(ctx);
    if (claim.refused()) return claim.error();
    return c_sim_launch_claimed(ctx, header, order);
}

int c_sim_launch_claimed(sim_match_ctx *ctx, md_trade_instruction *header, void *order) {
    if (ctx == nullptr || header == nullptr) return SIM_ERR_NULL;
    // Anything but an instruction is smaller than one: writing order fields
    // into it would run past the record.
    if (header->meta.dtype != DTYPE_TRADE_INSTRUCTION) return SIM_ERR_NULL;
    if (c_sim_find_order(ctx, &header->order_id) != nullptr) return SIM_ERR_DUPLICATE;
    adopt_allocator(ctx, header);

    // The node comes first, so a failed launch leaves the order untouched
    // instead of showing it placed while it is not working.
    auto *node = static_cast<sim_order_node *>(std::calloc(1, sizeof(sim_order_node)));
    if (node == nullptr) return SIM_ERR_ALLOC;
    node->order_id = header->order_id;
    node->header = header;
    node->order = order;
    node->transaction_count_at_placement = ctx->transaction_count;
    if (!push_node(ctx, node)) {
        std::free(node);
        return SIM_ERR_ALLOC;
    }
    retain_order(ctx, order);
    header->order_state = STATE_PLACED;
    header->placed_ts = ctx->timestamp;

    notify_listeners(ctx, SIM_EVENT_PLACED, node, nullptr);
    publish_order(ctx, order);
    try_instant_fill(ctx, node);
    return SIM_OK;
}

int c_sim_cancel(sim_match_ctx *ctx, const long_md_id *id) {
    if (ctx == nullptr) return SIM_ERR_NULL;
    ContextClaim claim(ctx);
    if (claim.refused()) return claim.error();
    return c_sim_cancel_claimed(ctx, id);
}

int c_sim_cancel_claimed(sim_match_ctx *ctx, const long_md_id *id) {
    if (ctx == nullptr || id == nullptr) return SIM_ERR_NULL;
    sim_order_node *const node = c_sim_find_order(ctx, id);
    if (node == nullptr) return SIM_ERR_NOT_WORKING;
    cancel_node(ctx, node);
    return SIM_OK;
}

int c_sim_eod(sim_match_ctx *ctx) {
    if (ctx == nullptr) return SIM_ERR_NULL;
    ContextClaim claim(ctx);
    if (claim.refused()) return claim.error();
    // Newest first; ids in the list are unique, so each node is the one its
    // own id finds.
    sim_order_node *node = ctx->orders;
    while (node != nullptr) {
        sim_order_node *const next = node->next;
        cancel_node(ctx, node);
        node = next;
    }
    return SIM_OK;
}

} // extern "C"
