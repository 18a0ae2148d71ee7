// The state of velmora.exchange_profile.venuecal: what its import makes and
// binds, in one place. PyInit_venuecal (venuecal.cpp) fills it before any
// class method can run; it then lives as long as the process, since the
// module is initialised once (single phase) and its classes are static types
// that other modules bind by layout. A failed import clears it again.
#pragma once

#include <Python.h>

namespace venuecal {

// One of the module's IntEnum classes with its value -> member map, so that
// turning a stored code into a member is a dict lookup.
struct IntEnumClass {
    PyObject *cls = nullptr;              // the enum class
    PyObject *members_by_value = nullptr; // dict int -> member
};

struct State {
    // The module's C-level variables, published in its capsule table by
    // address (so other modules read the current object at each use): each
    // holds an ExchangeProfile object, None until the import has made it.
    PyObject *PROFILE = nullptr;
    PyObject *PROFILE_DEFAULT = nullptr;
    PyObject *PROFILE_CN = nullptr;

    PyObject *enum_module = nullptr; // enum
    // The module's namespace, where the profile listener looks LOGGER up and
    // the profiles look `timezone` up at each call.
    PyObject *module_dict = nullptr;

    IntEnumClass session_type;  // SessionType
    IntEnumClass session_phase; // SessionPhase
    IntEnumClass auction_phase; // AuctionPhase

    // The interpreter's __debug__ as the import saw it: whether the query
    // methods check their preconditions (AssertionError when one fails).
    bool checks_enabled = true;
};

// The module's state (every object field a strong reference, or null).
State &state();

// Drops every reference the state holds and puts it back as it was before
// the import (the profile variables read null); a pending exception is kept.
void clear_state();

} // namespace venuecal
