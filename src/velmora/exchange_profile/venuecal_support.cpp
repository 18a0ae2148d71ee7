// What the classes of venuecal share: keeping records, the active profile as
// they read it, enum members, and the messages several classes raise
// (declared in venuecal_internal.h).
#include "exchange_profile/venuecal_internal.h"

#include <cstdlib>

#include "venuecore/exchange_profile.h"
#include "pyapi/arg_errors.h"
#include "pyapi/keeper.h"
#include "pyapi/signature.h"

namespace venuecal {

using py::Ref;

namespace {

void free_record(void *record) { std::free(record); }

} // namespace

// ---- records ----

bool keep_record(void *record, int owner, Ref &keeper) {
    if (!owner) return true;
    keeper = Ref::steal(py::keeper_new(record, free_record));
    return static_cast<bool>(keeper);
}

// ---- the active profile ----

double active_tz_offset() {
    const exchange_profile_t *profile = EX_PROFILE;
    return profile != nullptr ? profile->tz_offset_seconds : 0.0;
}

uint8_t active_session_phase(double seconds_of_day) {
    const exchange_profile_t *profile = EX_PROFILE;
    return profile != nullptr ? static_cast<uint8_t>(profile->resolve_session_phase(seconds_of_day))
                              : static_cast<uint8_t>(SESSION_PHASE_UNKNOWN);
}

PyObject *active_time_zone() {
    // PROFILE's listener rebinds it on every activation, time_zone included.
    PyObject *profile = state().PROFILE;
    if (profile == nullptr || !PyObject_TypeCheck(profile, &ExchangeProfile_Type)) Py_RETURN_NONE;
    PyObject *zone = reinterpret_cast<ExchangeProfileObject *>(profile)->time_zone;
    return Py_NewRef(zone != nullptr ? zone : Py_None);
}

// ---- enums and overridable table entries ----

PyObject *enum_member(const IntEnumClass &e, long code) {
    Ref value = Ref::steal(PyLong_FromLong(code));
    if (!value) return nullptr;
    PyObject *member = PyDict_GetItemWithError(e.members_by_value, value.get()); // borrowed
    if (member != nullptr) return Py_NewRef(member);
    if (PyErr_Occurred()) return nullptr;
    // Not a member: the enum's own lookup raises its ValueError.
    return PyObject_CallOneArg(e.cls, value.get());
}

// ---- messages ----

PyObject *raise_routine_failed(const char *routine, int code) {
    PyErr_Format(PyExc_RuntimeError, "%s failed with err code: %d", routine, code);
    return nullptr;
}

PyObject *raise_alloc_failed(PyTypeObject *cls) {
    PyErr_Format(PyExc_MemoryError, "Failed to allocate memory for %s", py::short_type_name(cls));
    return nullptr;
}

PyObject *raise_cannot(const char *verb, PyObject *self, PyObject *other) {
    PyErr_Format(PyExc_TypeError, "Can not %s %s with %s", verb, py::short_type_name(Py_TYPE(self)),
                 py::short_type_name(Py_TYPE(other)));
    return nullptr;
}

PyObject *raise_no_record(PyObject *self) {
    PyErr_Format(PyExc_ValueError, "%s object holds no record", py::short_type_name(Py_TYPE(self)));
    return nullptr;
}

// ---- views of the profile library's records ----

int refuse_python_init(PyObject *self, PyObject *args, PyObject *kwds) {
    if (!py::bind_none_tuple("__init__", args, kwds)) return -1;
    PyErr_Format(PyExc_NotImplementedError, "%s should not be initialized from python interface.",
                 py::short_type_name(Py_TYPE(self)));
    return -1;
}

} // namespace venuecal
