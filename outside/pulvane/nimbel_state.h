// The state of pulvane.nimbel: the class its import binds from orlet.
// PyInit_nimbel (nimbel_module.cpp) fills it before any hook can be made; it
// then lives as long as the process, since the module is initialised once
// (single phase) and EventHook is a static type that other modules bind by
// layout. A failed import clears it again.
#pragma once

#include <Python.h>

namespace nimbel {

struct State {
    // orlet's Topic: what a hook is made for.
    PyTypeObject *topic_type = nullptr;
};

// The module's state (every object field a strong reference, or null).
State &state();

// Drops every reference the state holds and puts it back as it was before
// the import; a pending exception is kept.
void clear_state();

} // namespace nimbel
