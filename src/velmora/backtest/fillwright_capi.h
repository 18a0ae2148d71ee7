// The simulator module `velmora.backtest.fillwright` as other modules bind
// it: the object layout of `SimMatchEx` and its one-slot C-level method
// table (published under `__vtable__` in the class's dict with the type text
// below).
//
//     SimMatchExVtable *table = nullptr;
//     PyTypeObject *sim_type = py::class_import(FILLWRIGHT_MODULE, "SimMatchEx", sizeof(SimMatchExObject),
//                                               SIM_MATCH_EX_VTABLE_TEXT, &table);
//     table->c_on_market_data(sim, header);
//
// Include roots: velmora/ (this file is "backtest/fillwright_capi.h") and
// native/ (the matching core).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "matching/sim_match.h"
#include "records/md_variant.h"

#define FILLWRIGHT_MODULE "velmora.backtest.fillwright"

struct SimMatchExObject;

struct SimMatchExVtable {
    // Slot 0: feeds one market-data header to the object's matching context;
    // the core's result (0, or a negative code).
    int (*c_on_market_data)(SimMatchExObject *self, const md_variant *header);
};

#define SIM_MATCH_EX_VTABLE_TEXT "struct SimMatchExVtable *"

struct SimMatchExObject {
    PyObject_HEAD
    SimMatchExVtable *vtable;
    sim_match_ctx *context; // null only when construction failed
    int owner;              // 1: the object frees the context
    uintptr_t listener_id;  // `id` of the object's listener in the context
    PyObject *ticker;       // str or None
    PyObject *pulvane;      // the event engine
    PyObject *topic_set;    // the topics to use
    PyObject *working;      // dict or None: order id -> TradeInstruction still working
    PyObject *history;      // dict or None: order id -> TradeInstruction filled or canceled
    PyObject *random;       // random.Random made with `seed`, for user code
    uint64_t seed;
    // What the last Python wiring registered, so that unregistering undoes
    // exactly that: the engine (null when not wired through Python) and a
    // list of (topic, handler) pairs in registration order.
    PyObject *wired_engine;
    PyObject *wired_handlers;
    vectorcallfunc vectorcall; // calling the object without building a keyword dict
};

static_assert(offsetof(SimMatchExObject, vtable) == 16, "SimMatchEx: the table follows the object head");
static_assert(offsetof(SimMatchExObject, context) == 24, "SimMatchEx.context");
static_assert(offsetof(SimMatchExObject, listener_id) == 40, "SimMatchEx.listener_id");
static_assert(offsetof(SimMatchExObject, seed) == 96, "SimMatchEx.seed");
