// Pieces shared by the matching core's sources; not part of its interface.
#pragma once

#include <cstdint>

#include "matching/sim_claim.h"
#include "matching/sim_match.h"
#include "matching/sim_order_index.h"

namespace velmora::sim {

// ---- Host hooks (all optional) ----
void retain_order(const sim_match_ctx *ctx, void *order);
void release_order(const sim_match_ctx *ctx, void *order);
// Holds on a working order's header; hold_record is false when the host
// cannot hold it.
bool hold_record(const sim_match_ctx *ctx, const md_trade_instruction *header);
void release_record(const sim_match_ctx *ctx, const md_trade_instruction *header);
// Publish only while registered; results are ignored by every caller.
void publish_order(sim_match_ctx *ctx, void *order);
void publish_report(sim_match_ctx *ctx);

// Takes the protocol for message payloads on first use: a small buffer of
// the context's own on the back end of `record` (a live protocol buffer).
void adopt_allocator(sim_match_ctx *ctx, const void *record);
// Releases the context's own protocol buffer.
void release_allocator(sim_match_ctx *ctx);

// ---- Working list ----
// Links the node at the head, files it in the order index and holds its
// header; false when memory ran out (nothing changed then).
bool push_node(sim_match_ctx *ctx, sim_order_node *node);
// Unlinks the node when it is in the list; true when it was.
bool unlink_node(sim_match_ctx *ctx, sim_order_node *node);
// Lets go of the node's header, drops its order reference and frees it.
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

// Whether the market data of time `data_ts` may offer anything to an order:
// it has a header in a working state and was not made after the data (a NaN
// on either side does not skip).
inline bool matchable(const md_trade_instruction *header, double data_ts) {
    return header != nullptr && md_state_is_working(header->order_state) && !(header->meta.timestamp > data_ts);
}

// Working lists up to this length are walked whenever a record may reach
// any of their orders.
constexpr uint64_t kShortWorkingList = 16;

// Calls visit(node, header) for the matchable working orders that a record
// of time `data_ts` with this reach may offer something to, newest first.
// The orders left out are ones the rule would offer nothing
// (sim_order_index.h), so the offers are those of a walk of the whole list,
// made in the same order. A visit may complete and free the current node,
// no other (every other operation is refused while this one runs).
template <typename Visit>
inline void for_each_offered(sim_match_ctx *ctx, double data_ts, const OfferReach &reach, Visit &&visit) {
    // Checked here, without a call, since most records reach nobody.
    if (ctx->index == nullptr || !may_reach_any(*ctx->index, reach)) return;
    // A short list is walked at once: searching the index costs more.
    const Candidates candidates =
        ctx->n_working <= kShortWorkingList ? Candidates{nullptr, 0, true} : index_candidates(ctx, reach);
    if (candidates.walk_list) {
        sim_order_node *node = ctx->orders;
        while (node != nullptr) {
            sim_order_node *const next = node->next; // read before the visit
            if (matchable(node->header, data_ts)) visit(node, node->header);
            node = next;
        }
        return;
    }
    for (size_t i = 0; i < candidates.count; ++i) {
        sim_order_node *const node = candidates.list[i].node;
        if (matchable(node->header, data_ts)) visit(node, node->header);
    }
}

} // namespace velmora::sim
