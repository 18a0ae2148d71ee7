// The classes of `velmora.base.quenlo.dealkit` as other modules bind them:
// the object layouts of `TradeReport` and `TradeInstruction` and their
// C-level method tables (each published under `__vtable__` in its class's
// dict with the type text below).
//
//     TradeInstructionVtable *methods = nullptr;
//     PyTypeObject *instruction_type = py::class_import(
//         DEALKIT_MODULE, "TradeInstruction", sizeof(TradeInstructionObject), TRADE_INSTRUCTION_VTABLE_TEXT, &methods);
//     PyObject *same = methods->fill(instruction, report);   // runs a Python override of `fill`
//
// Entries return a new reference, or null with a Python exception set. The
// entries that are also Python methods run a Python subclass's override of
// the same name; its result must be None (returned as None) or of the
// entry's result class, else TypeError.
//
// Include roots: velmora/ (this file is "base/quenlo/dealkit_capi.h"),
// outside/ (quenlo_capi.h) and native/ (the record layouts).
#pragma once

#include <Python.h>

#include <stddef.h>

#include "quenlo/quenlo_capi.h"
#include "records/md_order_state.h"

#define DEALKIT_MODULE "velmora.base.quenlo.dealkit"

// A TradeReport adds no field to MarketData: its header is an
// md_trade_report (data type 50).
struct TradeReportObject {
    MarketDataObject base_object;
};

// A TradeInstruction's header is an md_trade_instruction (data type 51).
struct TradeInstructionObject {
    MarketDataObject base_object;
    // dict: trade id -> the TradeReport applied under it, in the order
    // applied; None for an object made without __init__ (a decoded header
    // does not carry its reports). The matching simulator writes into it.
    PyObject *trades;
};

static_assert(sizeof(TradeReportObject) == sizeof(MarketDataObject), "TradeReport adds no field");
static_assert(offsetof(TradeInstructionObject, trades) == sizeof(MarketDataObject),
              "TradeInstruction.trades follows MarketData's fields");

// TradeReport's table: MarketData's five slots unchanged, then its own.
struct TradeReportVtable {
    MarketDataVtable market_data;
    // Slot 5: the JSON form as a new dict (ticker, timestamp, price, volume,
    // side, notional, multiplier, fee, order_id, trade_id).
    PyObject *(*c_to_json)(TradeReportObject *self);
    // Slot 6 (static): a new TradeReport built from a JSON dict.
    PyObject *(*c_from_json)(PyObject *json_dict);
    // Slots 7, 8: store the id (null: a fresh uuid4; for the trade id None
    // also takes a fresh one) and return self.
    PyObject *(*reset_order_id)(TradeReportObject *self, PyObject *optional_order_id);
    PyObject *(*reset_trade_id)(TradeReportObject *self, PyObject *optional_trade_id);
    // Slot 9: the report as brivet's TransactionData.
    PyObject *(*to_trade)(TradeReportObject *self);
};

#define TRADE_REPORT_VTABLE_TEXT "struct TradeReportVtable *"

// TradeInstruction's table: MarketData's five slots unchanged, then its own.
// Timestamps are Unix seconds; NaN means now (time.time()).
struct TradeInstructionVtable {
    MarketDataVtable market_data;
    // Slot 5: the JSON form as a new dict (ticker, timestamp, side, volume,
    // order_type, limit_price, multiplier, order_id).
    PyObject *(*c_to_json)(TradeInstructionObject *self);
    // Slot 6 (static): a new TradeInstruction built from a JSON dict.
    PyObject *(*c_from_json)(PyObject *json_dict);
    // Slot 7: pending and unfilled again, `trades` emptied; returns self.
    PyObject *(*reset)(TradeInstructionObject *self);
    // Slot 8: stores the id (null: a fresh uuid4) into the instruction and
    // every report it holds; returns self.
    PyObject *(*reset_order_id)(TradeInstructionObject *self, PyObject *optional_order_id);
    // Slot 9: writes the state and, for placed / filled / canceled, its
    // stamp; returns self. fill, add_trade, cancel_order and canceled change
    // the state only through this slot.
    PyObject *(*set_order_state)(TradeInstructionObject *self, md_order_state order_state, double timestamp);
    // Slots 10, 11: apply a report, guarded (fill) or not (add_trade).
    PyObject *(*fill)(TradeInstructionObject *self, TradeReportObject *trade_report);
    PyObject *(*add_trade)(TradeInstructionObject *self, TradeReportObject *trade_report);
    // Slots 12, 13: state canceling (no stamp) / canceled (canceled_ts).
    PyObject *(*cancel_order)(TradeInstructionObject *self, double timestamp);
    PyObject *(*canceled)(TradeInstructionObject *self, double timestamp);
};

#define TRADE_INSTRUCTION_VTABLE_TEXT "struct TradeInstructionVtable *"
