// The state of velmora.base.quenlo.dealkit: what its import binds from the
// modules it is built against, its namespace, its private NO_DEFAULT and the
// interned names it looks attributes, keys and globals up by. PyInit_dealkit
// (dealkit.cpp) fills it before any class method can run; it then lives as
// long as the process, since the module is initialised once (single phase)
// and its classes are static types that other modules bind by layout. A
// failed import clears it again.
#pragma once

#include <Python.h>

#include "exchange_profile/venuecal_capi.h"
#include "quenlo/quenlo_capi.h"

namespace dealkit {

// The interned names (pyapi/interned_names.h: each a str made once at
// import, so that attribute and dict lookups with it hit the interpreter's
// caches), each field named as its text.
struct Names {
    // Globals looked up in the module's namespace at each use, and the
    // methods called on them.
    PyObject *json, *dumps, *loads;
    PyObject *time, *uuid, *uuid4;
    PyObject *OrderState, *OrderType, *TransactionSide;
    // Attributes, JSON keys and constructor keywords of the trade classes
    // (transaction_id: of TransactionData), and the attributes their reprs
    // read.
    PyObject *ticker, *timestamp, *side, *side_int, *volume, *price, *notional, *multiplier, *fee;
    PyObject *order_id, *trade_id, *transaction_id, *order_type, *order_type_int, *limit_price;
    PyObject *market_time, *state_name;
    // Methods of other objects: a mapping's get, clear and values, a time's
    // strftime, a text's format.
    PyObject *get, *clear, *values, *strftime, *format;
};

// One of the names, for tables that name fields before the import has made
// the strs (a JSON form's keys).
using Name = PyObject *Names::*;

struct State {
    // quenlo's MarketData (the base of both classes), its C-level table, its
    // functions, and the two decoder variables where this module hands over
    // its decoders.
    PyTypeObject *market_data = nullptr;
    MarketDataVtable *market_data_table = nullptr;
    c_init_buffer_func init_buffer = nullptr;
    c_get_long_id_func get_long_id = nullptr;
    c_set_long_id_func set_long_id = nullptr;
    c_refuse_held_record_func refuse_held_record = nullptr; // RuntimeError for a header a simulator holds
    c_from_header_func *report_decoder = nullptr;
    c_from_header_func *instruction_decoder = nullptr;
    // brivet's TransactionData, which TradeReport.to_trade makes.
    PyObject *transaction_data = nullptr;
    // venuecal's classes and profile variables: the trade and order times
    // are converted by the active profile (PROFILE, read at each use).
    VenuecalImports venuecal;

    // The module's namespace, where LOGGER, json, time, uuid and the
    // enumerations are looked up at each use (so replacing one takes
    // effect).
    PyObject *module_dict = nullptr;
    // The sentinel default of the id parameters ("no id given"); not a
    // module attribute.
    PyObject *no_default = nullptr;
    Names names{};

    // The keys of each JSON form with None values, made at their first use:
    // each dict of that form starts as a copy, sized for all keys at once.
    PyObject *report_json_keys = nullptr;
    PyObject *instruction_json_keys = nullptr;
    PyObject *trade_json_keys = nullptr;
};

// The module's state (every object field a strong reference, or null).
State &state();

// Keeps the module's dict, makes NO_DEFAULT and the interned names: the
// import's first step; false with the exception set.
bool init_state(PyObject *module);

// Drops every reference the state holds and puts it back as it was before
// the import; a pending exception is kept.
void clear_state();

} // namespace dealkit
