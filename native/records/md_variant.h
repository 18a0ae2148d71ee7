// The market-data header: a union of every record kind, each beginning with
// `md_meta`. Code reads `meta.dtype` first and then only the member it names.
#pragma once

#include "records/layout_check.h"
#include "records/md_market_bodies.h"
#include "records/md_trade_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef union md_variant {
    md_meta meta;
    md_generic generic;
    md_internal internal;
    md_transaction transaction;
    md_order order;
    md_tick_lite tick_lite;
    md_tick tick;
    md_bar bar;
    md_trade_report trade_report;
    md_trade_instruction trade_instruction;
} md_variant;

MD_CHECK_SIZE(md_variant, 392);

// The market price of any header: the transaction's or order record's
// price, a tick's last price, a bar's close, the first body field of a trade
// report (fill price) or instruction (limit price, NaN for none); 0.0 for
// every other kind. Reads nothing else and never fails; a null header has
// no price (0.0).
double c_md_get_price(const md_variant *header);

#ifdef __cplusplus
}
#endif
