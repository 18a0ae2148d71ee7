/*
 * Keeps the module's single State: init_state interns the kNames texts, and clear_state drops
 * every reference, then resets the struct, keeping a pending exception aside.
 */
#include "quenlo/quenlo_state.h"

#include <initializer_list>

#include "pyapi/interned_names.h"
#include "pyapi/pending_error.h"
#include "pyapi/ref.h"

namespace quenlo {

namespace state_detail {
State the_state;
} // namespace state_detail

namespace {

constexpr py::InternedName<Names> kNames[] = {
    {"int", &Names::int_},
    {"is_safe", &Names::is_safe},
    {"big", &Names::big},
};

} // namespace

bool init_state() { return py::intern_names(state().names, kNames); }

void clear_state() {
    py::PendingError aside;
    State &s = state();
    py::clear_names(s.names, kNames);
    for (PyObject **field : {&s.uuid.cls, &s.uuid.unknown_safety, &s.uuid.int_from_bytes, &s.uuid.int_keyword}) {
        py::replace_field(*field, nullptr);
    }
    // The references are released first, since assigning State{} only overwrites the pointers.
    s = State{}; // pelrin's variable, uuid's slot offsets and venuecal's function
}

} // namespace quenlo
