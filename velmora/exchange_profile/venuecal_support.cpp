// What the classes of venuecal share: keeping records, the active profile as
// they read it, enum members, table calls a subclass may override, and the
// messages several classes raise (declared in venuecal_internal.h).
#include "exchange_profile/venuecal_internal.h"

#include <cstdlib>

#include "calendar/exchange_profile.h"
#include "pyapi/keeper.h"
#include "pyapi/override.h"
#include "pyapi/signature.h"

namespace venuecal {

using py::Ref;

namespace {

// Deleter given to each keeper; records are released with std::free, so a record handed to
// keep_record must come from the C allocation functions.
void free_record(void *record) { std::free(record); }

} // namespace

// ---- records ----

bool keep_record(void *record, int owner, Ref &keeper) {
    // A caller that does not own the record (owner zero) leaves keeper untouched and succeeds.
    if (!owner) return true;
    // The keeper takes the record and frees it when the keeper itself is released; if the keeper
    // cannot be made, keeper is empty and the call returns false.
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
    // An unset PROFILE, or one that is not an ExchangeProfile, reads as None rather than raising.
    if (profile == nullptr || !PyObject_TypeCheck(profile, &ExchangeProfile_Type)) Py_RETURN_NONE;
    PyObject *zone = reinterpret_cast<ExchangeProfileObject *>(profile)->time_zone;
    // A profile whose time_zone is still null also reads as None.
    return Py_NewRef(zone != nullptr ? zone : Py_None);
}

// ---- enums and overridable table entries ----

PyObject *enum_member(const IntEnumClass &e, long code) {
    Ref value = Ref::steal(PyLong_FromLong(code));
    if (!value) return nullptr;
    // A null result with no error set means the code is not a key; a found member is borrowed, so
    // a new reference is taken before returning it.
    PyObject *member = PyDict_GetItemWithError(e.members_by_value, value.get()); // borrowed
    if (member != nullptr) return Ref::borrow(member).release();
    if (PyErr_Occurred()) return nullptr;
    // Not a member: the enum's own lookup raises its ValueError.
    return PyObject_CallOneArg(e.cls, value.get());
}

PyObject *call_overridable(PyObject *self, PyTypeObject *type, const char *name, PyCFunction impl) {
    // A subclass method overriding `name` is called with no arguments; otherwise the C
    // implementation runs directly with a null argument.
    Ref override = py::find_override(self, type, name, reinterpret_cast<void *>(impl));
    if (override) return PyObject_CallNoArgs(override.get());
    // A failed override lookup passes its error on instead of falling back to impl.
    if (PyErr_Occurred()) return nullptr;
    return impl(self, nullptr);
}

// ---- messages ----

PyObject *raise_routine_failed(const char *routine, int code) {
    PyErr_Format(PyExc_RuntimeError, "%s failed with err code: %d", routine, code);
    return nullptr;
}

PyObject *raise_alloc_failed(PyTypeObject *cls) {
    Ref name = Ref::steal(PyType_GetName(cls));
    // If the class name cannot be fetched, that error is left standing instead of the MemoryError.
    if (!name) return nullptr;
    PyErr_Format(PyExc_MemoryError, "Failed to allocate memory for %U", name.get());
    return nullptr;
}

PyObject *raise_cannot(const char *verb, PyObject *self, PyObject *other) {
    Ref self_name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!self_name) return nullptr;
    Ref other_name = Ref::steal(PyType_GetName(Py_TYPE(other)));
    if (!other_name) return nullptr;
    PyErr_Format(PyExc_TypeError, "Can not %s %U with %U", verb, self_name.get(), other_name.get());
    return nullptr;
}

PyObject *raise_no_record(PyObject *self) {
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) return nullptr;
    PyErr_Format(PyExc_ValueError, "%U object holds no record", name.get());
    return nullptr;
}

// Both arguments are ignored; every call raises the same TypeError.
PyObject *raise_not_picklable(PyObject *, PyObject *) {
    PyErr_SetString(PyExc_TypeError, "no default __reduce__ due to non-trivial __cinit__");
    return nullptr;
}

// ---- views of the profile library's records ----

int refuse_python_init(PyObject *self, PyObject *args, PyObject *kwds) {
    // An argument-binding error stands as raised; otherwise NotImplementedError follows, so every
    // path returns -1.
    if (!py::bind_none_tuple("__init__", args, kwds)) return -1;
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) return -1;
    PyErr_Format(PyExc_NotImplementedError, "%U should not be initialized from python interface.", name.get());
    return -1;
}

PyObject *refuse_header_pickling(PyObject *, PyObject *) {
    PyErr_SetString(PyExc_TypeError, "self.header cannot be converted to a Python object for pickling");
    return nullptr;
}

} // namespace venuecal
