// Records of the system's own trading: a trade instruction (an order, kind
// 51) and a trade report (one execution against it, kind 50). Both sit behind
// `md_meta`, may live in shared memory, are imaged byte for byte and are
// updated in place by the matching core, so every offset and padding byte is
// fixed.
#pragma once

#include <stdint.h>

#include "records/layout_check.h"
#include "records/long_md_id.h"
#include "records/md_meta.h"
#include "records/md_order_state.h"
#include "records/md_order_type.h"
#include "records/md_side.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kind 50. The first body field is the price the market-price rule reads.
typedef struct md_trade_report {
    md_meta meta;
    double price;        // execution price
    double volume;       // executed quantity
    md_side side;        // side of the execution
    uint8_t padding[4];  // never written here
    double multiplier;   // contract multiplier
    double notional;     // traded value
    double fee;          // fee charged for this execution
    long_md_id order_id; // the instruction that was filled
    long_md_id trade_id; // this execution
} md_trade_report;

// Kind 51. `meta.timestamp` is the time given at construction.
typedef struct md_trade_instruction {
    md_meta meta;
    double limit_price;    // NaN = no limit: executes at market
    double volume;         // ordered quantity
    md_side side;
    long_md_id order_id;
    md_order_type order_type;
    double multiplier;     // NaN = not set yet
    md_order_state order_state;
    uint8_t padding[4];    // never written here
    // One block that construction and reset set to 0.0 together.
    double filled_volume;   // sum of the applied reports' volumes
    double filled_notional; // sum of their absolute notionals
    double fee;             // sum of their fees
    double placed_ts;       // when the state became placed; 0.0 = not yet
    double canceled_ts;     // when the state became canceled; 0.0 = not yet
    double finished_ts;     // when the state became filled; 0.0 = not yet
} md_trade_instruction;

// Bytes of each body after the head (the byte image copies exactly these).
#define MD_TRADE_REPORT_BODY_BYTES 320
#define MD_TRADE_INSTRUCTION_BODY_BYTES 224

MD_CHECK_SIZE(md_trade_report, 392);
MD_CHECK_OFFSET(md_trade_report, meta, 0);
MD_CHECK_OFFSET(md_trade_report, price, 72);
MD_CHECK_OFFSET(md_trade_report, volume, 80);
MD_CHECK_OFFSET(md_trade_report, side, 88);
MD_CHECK_OFFSET(md_trade_report, padding, 92);
MD_CHECK_OFFSET(md_trade_report, multiplier, 96);
MD_CHECK_OFFSET(md_trade_report, notional, 104);
MD_CHECK_OFFSET(md_trade_report, fee, 112);
MD_CHECK_OFFSET(md_trade_report, order_id, 120);
MD_CHECK_OFFSET(md_trade_report, trade_id, 256);
MD_LAYOUT_CHECK(sizeof(md_trade_report) - sizeof(md_meta) == MD_TRADE_REPORT_BODY_BYTES, "report body bytes");

MD_CHECK_SIZE(md_trade_instruction, 296);
MD_CHECK_OFFSET(md_trade_instruction, meta, 0);
MD_CHECK_OFFSET(md_trade_instruction, limit_price, 72);
MD_CHECK_OFFSET(md_trade_instruction, volume, 80);
MD_CHECK_OFFSET(md_trade_instruction, side, 88);
MD_CHECK_OFFSET(md_trade_instruction, order_id, 92);
MD_CHECK_OFFSET(md_trade_instruction, order_type, 228);
MD_CHECK_OFFSET(md_trade_instruction, multiplier, 232);
MD_CHECK_OFFSET(md_trade_instruction, order_state, 240);
MD_CHECK_OFFSET(md_trade_instruction, padding, 244);
MD_CHECK_OFFSET(md_trade_instruction, filled_volume, 248);
MD_CHECK_OFFSET(md_trade_instruction, filled_notional, 256);
MD_CHECK_OFFSET(md_trade_instruction, fee, 264);
MD_CHECK_OFFSET(md_trade_instruction, placed_ts, 272);
MD_CHECK_OFFSET(md_trade_instruction, canceled_ts, 280);
MD_CHECK_OFFSET(md_trade_instruction, finished_ts, 288);
MD_LAYOUT_CHECK(sizeof(md_trade_instruction) - sizeof(md_meta) == MD_TRADE_INSTRUCTION_BODY_BYTES,
                "instruction body bytes");

#ifdef __cplusplus
}
#endif
