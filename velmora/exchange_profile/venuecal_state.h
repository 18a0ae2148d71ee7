// Module-wide state of velmora.exchange_profile.venuecal, shared by the
// binding files of its classes: the three IntEnums, the objects imported at
// start-up, and the messages several classes raise. The datetime C API comes
// from pyapi/datetime_api.h, bound at start-up.
//
// Everything here is bound once by PyInit_venuecal (venuecal.cpp) before any
// class method can run, and lives as long as the process.
//
// The records of the value classes and their views: record_keeper.h.
#pragma once

#include <Python.h>

#include "pyapi/datetime_api.h"

#include "calendar/exchange_profile.h"

#include <cstdint>

namespace venuecal {

inline constexpr const char *kModuleName = "velmora.exchange_profile.venuecal";

// The module's profile variables, published in its capsule table as
// addresses: each holds an ExchangeProfile object (a strong reference), None
// until the import has made it.
extern PyObject *PROFILE;
extern PyObject *PROFILE_DEFAULT;
extern PyObject *PROFILE_CN;

// Standard objects bound at import (strong references held for the process).
extern PyObject *timezone_class; // datetime.timezone
extern PyObject *enum_module;    // enum
extern PyObject *logger;         // velmora.exchange_profile.LOGGER
// The module's namespace, where the profile listener looks LOGGER up at each
// call (a strong reference).
extern PyObject *module_dict;

// The interpreter's __debug__ as the import saw it: whether the query
// methods check their preconditions (AssertionError when one fails).
extern bool checks_enabled;

// One of the module's IntEnum classes with its value -> member map, so that
// turning a stored code into a member is a dict lookup.
struct IntEnumClass {
    PyObject *cls = nullptr;              // the enum class
    PyObject *members_by_value = nullptr; // dict int -> member
};

extern IntEnumClass SESSION_TYPE;  // SessionType
extern IntEnumClass SESSION_PHASE; // SessionPhase
extern IntEnumClass AUCTION_PHASE; // AuctionPhase

// The member of `e` whose value is `code` (new reference); for a code that is
// no member, the enum's own ValueError.
PyObject *enum_member(const IntEnumClass &e, long code);

// ---- shared messages ----

// RuntimeError "<routine> failed with err code: <code>".
PyObject *raise_routine_failed(const char *routine, int code);
// MemoryError "Failed to allocate memory for <class name>".
PyObject *raise_alloc_failed(PyTypeObject *cls);
// TypeError "Can not <verb> <class of self> with <class of other>"
// (verb "compare" or "subtract").
PyObject *raise_cannot(const char *verb, PyObject *self, PyObject *other);
// ValueError "<class name> object holds no record": reading a record field of
// an object made with no_alloc=True (or by calling a class without an
// initialiser) and never given one.
PyObject *raise_no_record(PyObject *self);
// TypeError "no default __reduce__ due to non-trivial __cinit__", the refusal
// of the classes over raw records to be pickled.
PyObject *raise_not_picklable(PyObject *self, PyObject *unused);

// ---- the active profile, as the classes read it ----

// Seconds added to unix time for the exchange's local time (0 without a profile).
inline double active_tz_offset() {
    const exchange_profile_t *profile = EX_PROFILE;
    return profile != nullptr ? profile->tz_offset_seconds : 0.0;
}

// The SessionType code the active profile gives a day (NORMINAL without one).
inline uint16_t active_session_type(uint16_t year, uint8_t month, uint8_t day) {
    const exchange_profile_t *profile = EX_PROFILE;
    return profile != nullptr ? profile->resolve_session_type(year, month, day)
                              : static_cast<uint16_t>(SESSION_TYPE_NORMINAL);
}

// The low 8 bits of the active profile's SessionPhase code for seconds of the
// day, as session-time records keep it (UNKNOWN without a profile).
inline uint8_t active_session_phase(double seconds_of_day) {
    const exchange_profile_t *profile = EX_PROFILE;
    return profile != nullptr ? static_cast<uint8_t>(profile->resolve_session_phase(seconds_of_day))
                              : static_cast<uint8_t>(SESSION_PHASE_UNKNOWN);
}

// ---- time zone of the active profile ----

// The tzinfo that datetimes made at the active profile carry (new
// reference): the `time_zone` of the module's PROFILE object, which follows
// the active profile: None when the active offset is the machine's own,
// else a fixed-offset datetime.timezone. None until the import has made
// PROFILE.
PyObject *active_time_zone();

} // namespace venuecal
