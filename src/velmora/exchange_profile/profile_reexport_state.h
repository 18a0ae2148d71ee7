// The state of a re-export module (velmora.exchange_profile.venueanchor or
// .venueswitch, both built from profile_reexport.cpp): what its import binds
// from venuecal. The module's init fills it; it then lives as long as the
// process, since the module is initialised once (single phase). A failed
// import clears it again.
#pragma once

#include <Python.h>

#include "exchange_profile/venuecal_capi.h"

namespace profile_reexport {

struct State {
    // venuecal's classes and profile variables, bound as every module built
    // against venuecal binds them, though only the re-exported name is used.
    VenuecalImports venuecal;
};

// The module's state (every object field a strong reference, or null).
State &state();

// Drops every reference the state holds and puts it back as it was before
// the import; a pending exception is kept.
void clear_state();

} // namespace profile_reexport
