// Headers of the market's own data: generic and internal records,
// transactions, order records, light ticks, ticks with depth books and bars.
// Each begins with `md_meta`. Where only some body fields are read by this
// system, the remaining bytes are produced outside it; they still belong to
// the record and are copied whole wherever a header is copied or imaged.
#pragma once

#include <stdint.h>

#include "records/layout_check.h"
#include "records/md_meta.h"
#include "records/md_orderbook.h"
#include "records/md_side.h"

#ifdef __cplusplus
extern "C" {
#endif

// Codes 0 and 10: the head alone.
typedef struct md_generic {
    md_meta meta;
} md_generic;

// Code 1: one 64-bit word that only outside code writes and reads.
typedef struct md_internal {
    md_meta meta;
    uint64_t word;
} md_internal;

// Code 20: a trade printed by the market.
typedef struct md_transaction {
    md_meta meta;
    double price;
    double volume;
    md_side side; // the aggressor's side
    uint8_t outside[92];
} md_transaction;

// Code 30: an order seen in the market.
typedef struct md_order {
    md_meta meta;
    double price;
    double volume;
    md_side side; // the side of the resting order the record shows
    uint8_t outside[28];
} md_order;

// The light-tick fields, in order. A code-32 header starts its body with the
// same fields, so it can be read as a code-31 one.
#define MD_TICK_LITE_FIELDS        \
    double bid_price;              \
    double bid_volume;             \
    double ask_price;              \
    double ask_volume;             \
    double last_price;             \
    double open_price; /* NaN when unknown */ \
    double prev_close; /* NaN when unknown */ \
    double total_traded_volume;    \
    double total_traded_notional;  \
    uint64_t total_trade_count;

// Code 31: best bid/ask and session totals.
typedef struct md_tick_lite {
    md_meta meta;
    MD_TICK_LITE_FIELDS
} md_tick_lite;

// Code 32: the light tick, four more totals and the two books. The header
// does not own its books.
typedef struct md_tick {
    md_meta meta;
    MD_TICK_LITE_FIELDS
    double total_bid_volume;
    double total_ask_volume;
    double weighted_bid_price; // NaN when unknown
    double weighted_ask_price; // NaN when unknown
    md_orderbook *bid_book;    // direction 2; null = no book
    md_orderbook *ask_book;    // direction 0; null = no book
} md_tick;

#undef MD_TICK_LITE_FIELDS

// Code 40: a bar; three of its eight fields are produced outside.
typedef struct md_bar {
    md_meta meta;
    uint64_t outside_0;
    double high_price;
    double low_price;
    uint64_t outside_1;
    double close_price;
    double volume;
    double notional;
    uint64_t outside_2;
} md_bar;

MD_CHECK_SIZE(md_generic, 72);

MD_CHECK_SIZE(md_internal, 80);
MD_CHECK_OFFSET(md_internal, word, 72);

MD_CHECK_SIZE(md_transaction, 184);
MD_CHECK_OFFSET(md_transaction, price, 72);
MD_CHECK_OFFSET(md_transaction, volume, 80);
MD_CHECK_OFFSET(md_transaction, side, 88);
MD_CHECK_OFFSET(md_transaction, outside, 92);

MD_CHECK_SIZE(md_order, 120);
MD_CHECK_OFFSET(md_order, price, 72);
MD_CHECK_OFFSET(md_order, volume, 80);
MD_CHECK_OFFSET(md_order, side, 88);
MD_CHECK_OFFSET(md_order, outside, 92);

MD_CHECK_SIZE(md_tick_lite, 152);
MD_CHECK_OFFSET(md_tick_lite, bid_price, 72);
MD_CHECK_OFFSET(md_tick_lite, bid_volume, 80);
MD_CHECK_OFFSET(md_tick_lite, ask_price, 88);
MD_CHECK_OFFSET(md_tick_lite, ask_volume, 96);
MD_CHECK_OFFSET(md_tick_lite, last_price, 104);
MD_CHECK_OFFSET(md_tick_lite, open_price, 112);
MD_CHECK_OFFSET(md_tick_lite, prev_close, 120);
MD_CHECK_OFFSET(md_tick_lite, total_traded_volume, 128);
MD_CHECK_OFFSET(md_tick_lite, total_traded_notional, 136);
MD_CHECK_OFFSET(md_tick_lite, total_trade_count, 144);

MD_CHECK_SIZE(md_tick, 200);
MD_CHECK_OFFSET(md_tick, bid_price, 72);
MD_CHECK_OFFSET(md_tick, bid_volume, 80);
MD_CHECK_OFFSET(md_tick, ask_price, 88);
MD_CHECK_OFFSET(md_tick, ask_volume, 96);
MD_CHECK_OFFSET(md_tick, last_price, 104);
MD_CHECK_OFFSET(md_tick, open_price, 112);
MD_CHECK_OFFSET(md_tick, prev_close, 120);
MD_CHECK_OFFSET(md_tick, total_traded_volume, 128);
MD_CHECK_OFFSET(md_tick, total_traded_notional, 136);
MD_CHECK_OFFSET(md_tick, total_trade_count, 144);
MD_CHECK_OFFSET(md_tick, total_bid_volume, 152);
MD_CHECK_OFFSET(md_tick, total_ask_volume, 160);
MD_CHECK_OFFSET(md_tick, weighted_bid_price, 168);
MD_CHECK_OFFSET(md_tick, weighted_ask_price, 176);
MD_CHECK_OFFSET(md_tick, bid_book, 184);
MD_CHECK_OFFSET(md_tick, ask_book, 192);

MD_CHECK_SIZE(md_bar, 136);
MD_CHECK_OFFSET(md_bar, outside_0, 72);
MD_CHECK_OFFSET(md_bar, high_price, 80);
MD_CHECK_OFFSET(md_bar, low_price, 88);
MD_CHECK_OFFSET(md_bar, outside_1, 96);
MD_CHECK_OFFSET(md_bar, close_price, 104);
MD_CHECK_OFFSET(md_bar, volume, 112);
MD_CHECK_OFFSET(md_bar, notional, 120);
MD_CHECK_OFFSET(md_bar, outside_2, 128);

#ifdef __cplusplus
}
#endif
