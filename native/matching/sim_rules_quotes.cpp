// Rules for quotes: the best bid and ask of a light tick, and the depth
// books of a tick.
#include <cmath>

#include "matching/sim_internal.h"

namespace velmora::sim {

void match_tick_lite(sim_match_ctx *ctx, const md_tick_lite *tick) {
    // Buy limits at or above the ask, sell limits at or below the bid, each
    // only while that side shows volume.
    const OfferReach reach{tick->ask_volume > 0.0 ? tick->ask_price : NAN, false,
                           tick->bid_volume > 0.0 ? tick->bid_price : NAN, false};
    for_each_offered(ctx, tick->meta.timestamp, reach, [&](sim_order_node *node, const md_trade_instruction *order) {
        const int sign = md_side_sign_of(order->side);
        const double limit = order->limit_price;
        const bool market_order = std::isnan(limit);
        if (sign > 0) {
            if (tick->ask_volume > 0.0 && (market_order || limit >= tick->ask_price)) {
                fill_order(ctx, node, tick->ask_volume, tick->ask_price);
            }
        } else if (sign < 0) {
            if (tick->bid_volume > 0.0 && (market_order || limit <= tick->bid_price)) {
                fill_order(ctx, node, tick->bid_volume, tick->bid_price);
            }
        }
    });
}

namespace {

// Walks the book best level first and sums what the order can take: at most
// its remaining volume, and for a limit order only levels within the limit.
// Returns the quantity taken and its value.
struct BookTake {
    double quantity = 0.0;
    double value = 0.0;
};

BookTake take_from_book(const md_orderbook *book, const md_trade_instruction *order, int sign) {
    BookTake take;
    const double limit = order->limit_price;
    const bool limit_order = !std::isnan(limit);
    const double remaining = order->volume - order->filled_volume;
    // A size beyond the capacity would index past the buffer.
    const uint64_t levels = book->size < book->capacity ? book->size : book->capacity;
    for (uint64_t i = 0; i < levels; ++i) {
        const md_orderbook_entry &level = book->entries[i];
        if (limit_order) {
            const bool within = sign > 0 ? level.price <= limit : level.price >= limit; // NaN fails
            if (!within) break;
        }
        if (!(take.quantity < remaining)) break;
        // Levels without a positive volume (empty, negative or NaN) add nothing.
        if (!(level.volume > 0.0)) continue;
        const double room = remaining - take.quantity;
        const double k = level.volume < room ? level.volume : room;
        take.quantity += k;
        take.value += k * level.price;
    }
    return take;
}

// The price of a book's first level; NaN for a missing or empty book.
double top_price(const md_orderbook *book) {
    if (book == nullptr || book->size == 0 || book->capacity == 0) return NAN;
    return book->entries[0].price;
}

// A limit order first needs the top of the book within its limit.
bool top_within_limit(const md_orderbook *book, double limit, int sign) {
    if (book->size == 0 || book->capacity == 0) return false;
    const double best = book->entries[0].price;
    if (sign > 0) return limit >= best;
    if (sign < 0) return best >= limit;
    return false;
}

} // namespace

void match_book(sim_match_ctx *ctx, const md_variant *header) {
    if (header->meta.dtype != DTYPE_TICK) return;
    const md_tick *const tick = &header->tick;
    // Buy limits at or above the best ask, sell limits at or below the best bid.
    const OfferReach reach{top_price(tick->ask_book), false, top_price(tick->bid_book), false};
    for_each_offered(ctx, tick->meta.timestamp, reach, [&](sim_order_node *node, const md_trade_instruction *order) {
        const int sign = md_side_sign_of(order->side);
        // Buyers take the asks; everyone else (sellers, and a market order
        // without a direction) the bids.
        const md_orderbook *const book = sign > 0 ? tick->ask_book : tick->bid_book;
        if (book == nullptr) return;
        const double limit = order->limit_price;
        if (!std::isnan(limit) && !top_within_limit(book, limit, sign)) return;
        const BookTake take = take_from_book(book, order, sign);
        if (take.quantity > 0.0) fill_order(ctx, node, take.quantity, take.value / take.quantity);
    });
}

} // namespace velmora::sim

using namespace velmora::sim;

extern "C" void c_sim_match_book(sim_match_ctx *ctx, const md_variant *header) {
    if (ctx == nullptr || header == nullptr) return;
    ContextClaim claim(ctx);
    if (claim.refused()) return; // called from inside a running operation
    match_book(ctx, header);
}
