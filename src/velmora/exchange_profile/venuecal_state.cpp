#include "exchange_profile/venuecal_state.h"

#include "pyapi/pending_error.h"

namespace venuecal {

namespace {

State the_state;

void clear_enum(IntEnumClass &e) {
    py::replace_field(e.cls, nullptr);
    py::replace_field(e.members_by_value, nullptr);
}

} // namespace

State &state() { return the_state; }

void clear_state() {
    // Releasing a profile runs its destructor, which must not see the
    // import's error as its own.
    py::PendingError aside;
    State &s = the_state;
    py::replace_field(s.PROFILE, nullptr);
    py::replace_field(s.PROFILE_DEFAULT, nullptr);
    py::replace_field(s.PROFILE_CN, nullptr);
    clear_enum(s.session_type);
    clear_enum(s.session_phase);
    clear_enum(s.auction_phase);
    py::replace_field(s.enum_module, nullptr);
    py::replace_field(s.module_dict, nullptr);
    s.checks_enabled = true;
}

} // namespace venuecal
