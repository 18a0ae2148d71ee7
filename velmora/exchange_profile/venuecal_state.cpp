#include "exchange_profile/venuecal_state.h"

#include "pyapi/pending_error.h"

namespace venuecal {

namespace {

State the_state;

void clear_enum(IntEnumClass &e) {
    Py_CLEAR(e.cls);
    Py_CLEAR(e.members_by_value);
}

} // namespace

State &state() { return the_state; }

void clear_state() {
    // Releasing a profile runs its destructor, which must not see the
    // import's error as its own.
    py::PendingError aside;
    State &s = the_state;
    Py_CLEAR(s.PROFILE);
    Py_CLEAR(s.PROFILE_DEFAULT);
    Py_CLEAR(s.PROFILE_CN);
    clear_enum(s.session_type);
    clear_enum(s.session_phase);
    clear_enum(s.auction_phase);
    Py_CLEAR(s.enum_module);
    Py_CLEAR(s.module_dict);
    s.checks_enabled = true;
}

} // namespace venuecal
