// The state of velmora.base.quenlo.tavish: what its import binds from the
// base module. PyInit_tavish (tavish_module.cpp) fills it before any record
// can be made; it then lives as long as the process, since the module is
// initialised once (single phase) and InternalData is a static type. A
// failed import clears it again.
#pragma once

#include <Python.h>

#include "quenlo/record_base.h"

namespace quenlo::tavish {

struct State {
    // MarketData, its table and the base module's functions
    // (quenlo::records::base_api() is this).
    records::BaseApi base;
};

// The module's state (every object field a strong reference, or null).
State &state();

// Drops every reference the state holds and puts it back as it was before
// the import; a pending exception is kept.
void clear_state();

} // namespace quenlo::tavish
