// The state of velmora.base.quenlo.pelrin: its three C-level variables,
// published in its capsule table by address (so other modules read the
// current protocol at each use). PyInit_pelrin (pelrin.cpp) fills it; it
// then lives as long as the process, since the module is initialised once
// (single phase). A failed import clears it again.
#pragma once

#include "alloc/allocator_protocol.h"

namespace pelrin {

struct State {
    // The live protocol headers the import makes: two heap free lists and
    // the shared-memory pages. A protocol lives as long as the process
    // (records requested through it point at it for their lives).
    allocator_protocol *MD_DEFAULT_ALLOCATOR = nullptr;
    allocator_protocol *MD_HEAP_ALLOCATOR = nullptr;
    allocator_protocol *MD_SHM_ALLOCATOR = nullptr;
};

// The module's state.
State &state();

// Puts the state back as it was before the import (the variables read
// null); a pending exception is kept.
void clear_state();

} // namespace pelrin
