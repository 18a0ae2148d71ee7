/*
 * Holds the single State of pulvane.buscore: init_state interns the names and makes the empty
 * argument tuple, and clear_state drops each reference and resets it.
 */
#include "pulvane/buscore_state.h"

#include "pyapi/interned_names.h"
#include "pyapi/pending_error.h"

namespace buscore {

namespace state_detail {
State the_state;
} // namespace state_detail

namespace {

constexpr py::InternedName<Names> kNames[] = {{"topic", &Names::topic}};

} // namespace

bool init_state() {
    State &s = state();
    if (!py::intern_names(s.names, kNames)) return false;
    s.empty_args = PyTuple_New(0);
    return s.empty_args != nullptr;
}

void clear_state() {
    // Kept aside because releasing references may run Python code that could clobber the pending
    // exception.
    py::PendingError aside;
    State &s = state();
    py::replace_field(s.topic_type, nullptr);
    py::replace_field(s.event_hook_type, nullptr);
    py::replace_field(s.module_dict, nullptr);
    py::clear_names(s.names, kNames);
    py::replace_field(s.empty_args, nullptr);
    s.message_dicts.clear();
    s = State{}; // EventHook's table
}

} // namespace buscore
