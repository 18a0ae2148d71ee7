// The matching core of the back-test simulator: one context per simulated
// instrument holds the working orders, a clock, the last market price, the
// matching settings and a private random generator. Orders enter through
// launch; market-data headers move the clock and offer liquidity to the
// working orders; a fill writes the context's scratch trade report, updates
// the order's header in place and tells the listeners.
//
// Calling order: c_sim_init, attach listeners (and a host), then any sequence
// of launch, cancel, market data and end of day; c_sim_clear at will;
// c_sim_release before c_ap_free of the context.
//
// Listeners and publishers run synchronously inside the operation that
// caused them, on its thread. Each operation claims the context from start
// to end (sim_claim.h): started again on the same thread while one runs,
// launch, cancel, end of day, market data, clear and release refuse with
// SIM_ERR_BUSY (fill and the book rule do nothing), since the running
// operation still holds pointers into the working list; started on another
// thread, they wait for the running one to finish. Where this file names
// SIM_ERR_BUSY as a result, the other failures of a claim (a wait that
// would deadlock or was interrupted, a context a fork cut off: sim_claim.h)
// can come instead, with nothing changed.
#pragma once

#include "matching/sim_claim.h"
#include "matching/sim_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Context lifecycle ----

// A zeroed context (an allocator-protocol buffer without a protocol) with the
// given settings, seeded with `seed`; null when it cannot be allocated.
sim_match_ctx *c_sim_init(double fee_rate, int instant_fill, double lag_ts, uint64_t lag_n_transaction,
                          double hit_prob, double slippery_rate, int incremental_order_volume, uint64_t seed);
// Stores `seed` and restarts the generator from it (seed 0: from the clock
// and the process id).
void c_sim_reseed(sim_match_ctx *ctx, uint64_t seed);
// Drops every working order (no listener calls, no order changes) and resets
// clock, price and counters; settings, seed, listeners, registration, host
// and allocator stay, and the generator restarts from the seed.
int c_sim_clear(sim_match_ctx *ctx);
// Frees every working node (dropping its order reference) and every
// listener, unregisters from the bus and releases the context's own
// protocol. The context itself stays the caller's to free.
int c_sim_release(sim_match_ctx *ctx);

// ---- Listeners ----

// Appends a listener; returns it (its `id` is the removal handle) or null.
sim_listener *c_sim_add_listener(sim_match_ctx *ctx, sim_listener_fn fn, void *user);
// Unlinks and frees the listener with that id: 0, SIM_ERR_NULL when there is
// none, SIM_ERR_BUSY when called from inside a running operation by anything
// but the listener being called (a listener may remove itself).
int c_sim_remove_listener(sim_match_ctx *ctx, void *id);
// Calls each listener in list order (a listener may call it again).
void c_sim_notify(sim_match_ctx *ctx, int event, sim_order_node *node, void *data);

// ---- Orders ----

// Places an order whose header is an instruction record (kind 51); `order`
// is its opaque object or null. 0, SIM_ERR_NULL, SIM_ERR_DUPLICATE,
// SIM_ERR_ALLOC (nothing changed), SIM_ERR_BUSY. The header's side and
// limit price are read here to file the order by them: they decide which
// market data reaches it, and must not change while it works (its state
// may).
int c_sim_launch(sim_match_ctx *ctx, md_trade_instruction *header, void *order);
// Cancels the working order with that id: 0, SIM_ERR_NULL, SIM_ERR_NOT_WORKING, SIM_ERR_BUSY.
int c_sim_cancel(sim_match_ctx *ctx, const long_md_id *id);
// c_sim_launch, c_sim_cancel and c_sim_on_market_data for a caller that
// holds the context's claim already (c_sim_claim): a host that must read
// the operation's arguments from its own objects claims first, reads, then
// runs the operation inside its claim. Never SIM_ERR_BUSY; the caller gives
// the claim back.
int c_sim_launch_claimed(sim_match_ctx *ctx, md_trade_instruction *header, void *order);
int c_sim_cancel_claimed(sim_match_ctx *ctx, const long_md_id *id);
int c_sim_on_market_data_claimed(sim_match_ctx *ctx, const md_variant *header);
// Cancels every working order, newest first: 0, SIM_ERR_NULL, SIM_ERR_BUSY.
int c_sim_eod(sim_match_ctx *ctx);
// The first working node whose id equals `id`, or null.
sim_order_node *c_sim_find_order(sim_match_ctx *ctx, const long_md_id *id);

// ---- Matching ----

// Feeds one market-data header: moves the clock and the last price, then
// offers its liquidity to the working orders by the rule of its kind.
// 0, SIM_ERR_NULL, SIM_ERR_BUSY.
int c_sim_on_market_data(sim_match_ctx *ctx, const md_variant *header);
// Tries to fill the node's order with an offer of at most `volume` (NaN = no
// cap) at `price` (NaN = at the order's limit), through the lag gates, the
// hit probability, slippage and the limit cap.
void c_sim_fill(sim_match_ctx *ctx, sim_order_node *node, double volume, double price);
// The depth-book rule for a tick with books (kind 32).
void c_sim_match_book(sim_match_ctx *ctx, const md_variant *header);

#ifdef __cplusplus
}
#endif
