#include "base/lexhold_state.h"

#include "pyapi/pending_error.h"

namespace lexhold {

namespace {

State the_state;

} // namespace

State &state() { return the_state; }

void clear_state() {
    py::PendingError aside;
    State &s = the_state;
    py::replace_field(s.POOL, nullptr);
    py::replace_field(s.INTRA_POOL, nullptr);
    // A map made before the import failed stays (nothing frees a map); the
    // variables no longer point at it.
    s.C_POOL = nullptr;
    s.C_INTRA_POOL = nullptr;
}

} // namespace lexhold
