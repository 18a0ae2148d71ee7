// Pieces shared by the matching core's sources; not part of its interface.
#pragma once

#include <cstdint>

#include "matching/sim_claim.h"
#include "matching/sim_match.h"

namespace velmora::sim {

// ---- Host hooks (all optional) ----
void retain_order(const sim_match_ctx *ctx, void *order);
void release_order(const sim_match_ctx *ctx, void *order);
// Publish only while registered; results are ignored by every caller.
void publish_order(sim_match_ctx *ctx, void *order);
void publish_report(sim_match_ctx *ctx);

// Takes the protocol for message payloads on first use: a small buffer of
// the context's own on the back end of `record` (a live protocol buffer).
void adopt_allocator(sim_match_ctx *ctx, const void *record);
// Releases the context's own protocol buffer.
void release_allocator(sim_match_ctx *ctx);

// ---- Working list ----
void push_node(sim_match_ctx *ctx, sim_order_node *node);
// Unlinks the node when it is in the list; true when it was.
bool unlink_node(sim_match_ctx *ctx, sim_order_node *node);
// Drops the node's order reference and frees it.
void destroy_node(const sim_match_ctx *ctx, sim_order_node *node);
// Frees every node without notifying anyone or touching the orders.
void drop_all_nodes(sim_match_ctx *ctx);
// Cancel steps shared by c_sim_cancel and c_sim_eod.
void cancel_node(sim_match_ctx *ctx, sim_order_node *node);

// ---- Steps of an operation (the caller holds the context's claim) ----
// What c_sim_notify, c_sim_fill and c_sim_match_book do, for operations
// that run them inside their own claim.
void notify_listeners(sim_match_ctx *ctx, int event, sim_order_node *node, void *data);
void fill_order(sim_match_ctx *ctx, sim_order_node *node, double volume, double price);
void match_book(sim_match_ctx *ctx, const md_variant *header);

// ---- Fills ----
// Writes the scratch report of one fill of `order`.
void write_report(sim_match_ctx *ctx, const md_trade_instruction *order, double volume, double price);
// A fresh trade id of kind 7 from two generator steps.
void make_trade_id(uint64_t *rng_state, long_md_id *out);

// ---- Rules by market-data kind ----
void match_transaction(sim_match_ctx *ctx, const md_transaction *trade);
void match_order_record(sim_match_ctx *ctx, const md_order *record);
void match_tick_lite(sim_match_ctx *ctx, const md_tick_lite *tick);
void match_bar(sim_match_ctx *ctx, const md_bar *bar);

// Calls visit(node, header) for every working order that the market data of
// time `data_ts` may offer to: it has a header in a working state and was not
// made after the data (a NaN on either side does not skip). The next node is
// read before the visit, which may complete and free the current one.
template <typename Visit> inline void for_each_matchable(sim_match_ctx *ctx, double data_ts, Visit &&visit) {
    sim_order_node *node = ctx->orders;
    while (node != nullptr) {
        sim_order_node *const next = node->next;
        md_trade_instruction *const header = node->header;
        if (header != nullptr && md_state_is_working(header->order_state) && !(header->meta.timestamp > data_ts)) {
            visit(node, header);
        }
        node = next;
    }
}

} // namespace velmora::sim
