#include "base/quenlo/quotebook_state.h"

#include "pyapi/pending_error.h"

namespace quotebook {

namespace {

State the_state;

} // namespace

State &state() { return the_state; }

void clear_state() {
    py::PendingError aside;
    State &s = the_state;
    Py_CLEAR(s.market_data);
    Py_CLEAR(s.market_data_copy);
    Py_CLEAR(s.transaction_direction);
    Py_CLEAR(s.transaction_offset);
    Py_CLEAR(s.transaction_side);
    venuecal_release(s.venuecal);
    Py_CLEAR(s.ndarray_type);
    Py_CLEAR(s.level_dtype);
    s = State{}; // the tables and the addresses of quenlo's and pelrin's variables
}

} // namespace quotebook
