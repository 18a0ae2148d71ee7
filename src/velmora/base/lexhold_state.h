// The state of velmora.base.lexhold: its four C-level variables, published
// in its capsule table by address (so other modules read the current value
// at each use). PyInit_lexhold (lexhold.cpp) fills it; it then lives as long
// as the process, since the module is initialised once (single phase). A
// failed import clears it again.
#pragma once

#include <Python.h>

#include "istr/istr_map.h"

namespace lexhold {

struct State {
    // The string maps: one in shared memory, one on the heap free list. A
    // map lives as long as the process (its pool object never frees it).
    istr_map *C_POOL = nullptr;
    istr_map *C_INTRA_POOL = nullptr;
    // The base package's InternStringPool over each map; None until the
    // import has made it.
    PyObject *POOL = nullptr;
    PyObject *INTRA_POOL = nullptr;
};

// The module's state (every object field a strong reference, or null).
State &state();

// Drops every reference the state holds and puts it back as it was before
// the import (the pool variables read null); a pending exception is kept.
void clear_state();

} // namespace lexhold
