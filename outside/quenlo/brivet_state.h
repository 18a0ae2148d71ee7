// The state of velmora.base.quenlo.brivet: what its import binds from the
// base module and the two enumerations its record classes answer in.
// PyInit_brivet (brivet_module.cpp) fills it before any record can be made;
// it then lives as long as the process, since the module is initialised once
// (single phase) and its record classes are static types that other modules
// bind by layout. A failed import clears it again.
#pragma once

#include <Python.h>

#include "quenlo/record_base.h"

namespace quenlo::brivet {

struct State {
    // MarketData, its table and the base module's functions
    // (quenlo::records::base_api() is this).
    records::BaseApi base;
    // The enumerations of _brivet_enums.py that the records' `side` and
    // `order_type` are members of.
    PyObject *TransactionSide = nullptr;
    PyObject *OrderType = nullptr;
};

// The module's state (every object field a strong reference, or null).
State &state();

// Drops every reference the state holds and puts it back as it was before
// the import; a pending exception is kept.
void clear_state();

} // namespace quenlo::brivet
