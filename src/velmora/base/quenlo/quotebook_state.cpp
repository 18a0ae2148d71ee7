/*
 * Holds the single State behind state(), and clear_state, which sets each object field to null
 * through replace_field, releases venuecal's imports, then resets every field to its default.
 */
#include "base/quenlo/quotebook_state.h"

#include "pyapi/pending_error.h"

namespace quotebook {

namespace {

State the_state;

} // namespace

State &state() { return the_state; }

void clear_state() {
    // Keeps a pending exception aside while the references are dropped, since dropping one may run
    // Python code.
    py::PendingError aside;
    State &s = the_state;
    py::replace_field(s.market_data, nullptr);
    py::replace_field(s.market_data_copy, nullptr);
    py::replace_field(s.transaction_direction, nullptr);
    py::replace_field(s.transaction_offset, nullptr);
    py::replace_field(s.transaction_side, nullptr);
    venuecal_release(s.venuecal);
    py::replace_field(s.ndarray_type, nullptr);
    py::replace_field(s.level_dtype, nullptr);
    s = State{}; // the tables and the addresses of quenlo's and pelrin's variables
}

} // namespace quotebook
