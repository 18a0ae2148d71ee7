// The state of velmora.engine.feedhub: what its import binds from the modules
// it is built against, its namespace, the service singleton MDS and the
// names the monitor loop looks up. PyInit_feedhub (feedhub.cpp) fills it
// before any class method can run; it then lives as long as the process,
// since the module is initialised once (single phase) and its classes are
// static types that other modules bind by layout. A failed import clears it
// again.
#pragma once

#include <Python.h>

#include "exchange_profile/venuecal_capi.h"
#include "quenlo/quenlo_capi.h"

namespace feedhub {

// The interned names (pyapi/interned_names.h), read for every monitor of
// every record.
struct Names {
    PyObject *enabled; // "enabled"
    PyObject *call;    // "__call__"
};

struct State {
    // The module's C-level variable, published in its capsule table by
    // address (so other modules read the current object at each use): the
    // service singleton, None until the import has made it.
    PyObject *MDS = nullptr;

    // quenlo's MarketData and its table (slot 0 wraps headers), tavish's
    // InternalData, and quotebook's TickData and OrderBook (a decoded tick
    // shows its header's books through OrderBook views, which the manager
    // detaches after a feed as it does the tick itself).
    PyTypeObject *market_data = nullptr;
    MarketDataVtable *market_data_table = nullptr;
    PyTypeObject *internal_data = nullptr;
    PyTypeObject *tick_data = nullptr;
    PyTypeObject *order_book = nullptr;
    // quenlo's holds: a record fed through a Python entry is held for the
    // feed (the logger and the monitors run Python code meanwhile).
    HoldEntries holds;
    // venuecal's classes and profile variables: the service follows the
    // active profile (PROFILE, read at each use).
    VenuecalImports venuecal;

    // The module's namespace, where LOGGER and uuid are looked up at each
    // use.
    PyObject *module_dict = nullptr;

    Names names{};
};

// The module's state (every object field a strong reference, or null).
State &state();

// MDS as None, the module's dict and the interned names: the import's first
// step; false with the exception set.
bool init_state(PyObject *module);

// Drops every reference the state holds and puts it back as it was before
// the import (MDS reads null); a pending exception is kept.
void clear_state();

} // namespace feedhub
