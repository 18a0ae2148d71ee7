/*
 * Holds the re-export module's one State for the process, and clears its venuecal bindings while
 * setting aside any pending exception.
 */
#include "exchange_profile/profile_reexport_state.h"

#include "pyapi/pending_error.h"

namespace profile_reexport {

namespace {

State the_state;

} // namespace

State &state() { return the_state; }

void clear_state() {
    py::PendingError aside;
    venuecal_release(the_state.venuecal);
}

} // namespace profile_reexport
