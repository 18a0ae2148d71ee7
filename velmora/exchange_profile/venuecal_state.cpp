#include "venuecal_state.h"

#include "pyapi/ref.h"

#include <cmath>

namespace venuecal {

using py::Ref;

PyDateTime_CAPI *datetime_api = nullptr;
PyObject *PROFILE = nullptr;
PyObject *PROFILE_DEFAULT = nullptr;
PyObject *PROFILE_CN = nullptr;
PyObject *timezone_class = nullptr;
PyObject *enum_module = nullptr;
PyObject *logger = nullptr;

IntEnumClass SESSION_TYPE;
IntEnumClass SESSION_PHASE;
IntEnumClass AUCTION_PHASE;

PyObject *enum_member(const IntEnumClass &e, long code) {
    Ref value = Ref::steal(PyLong_FromLong(code));
    if (!value) return nullptr;
    PyObject *member = PyDict_GetItemWithError(e.members_by_value, value.get()); // borrowed
    if (member != nullptr) return Ref::borrow(member).release();
    if (PyErr_Occurred()) return nullptr;
    // Not a member: the enum's own lookup raises its ValueError.
    return PyObject_CallOneArg(e.cls, value.get());
}

PyObject *raise_routine_failed(const char *routine, int code) {
    PyErr_Format(PyExc_RuntimeError, "%s failed with err code: %d", routine, code);
    return nullptr;
}

PyObject *raise_alloc_failed(PyTypeObject *cls) {
    Ref name = Ref::steal(PyType_GetName(cls));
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

PyObject *raise_not_picklable(PyObject *, PyObject *) {
    PyErr_SetString(PyExc_TypeError, "no default __reduce__ due to non-trivial __cinit__");
    return nullptr;
}

namespace {

// A fixed-offset zone for `offset` seconds east of UTC (new reference).
PyObject *fixed_offset_zone(double offset) {
    if (offset == 0.0) return Ref::borrow(datetime_api->TimeZone_UTC).release();
    if (!std::isfinite(offset) || std::fabs(offset) >= 86400.0) {
        PyErr_Format(PyExc_ValueError, "active profile UTC offset out of range: %R",
                     Ref::steal(PyFloat_FromDouble(offset)).get());
        return nullptr;
    }
    const double whole = std::floor(offset);
    const int microseconds = static_cast<int>(std::lround((offset - whole) * 1e6));
    Ref delta = Ref::steal(
        datetime_api->Delta_FromDelta(0, static_cast<int>(whole), microseconds, 1, datetime_api->DeltaType));
    if (!delta) return nullptr;
    return datetime_api->TimeZone_FromTimeZone(delta.get(), nullptr);
}

} // namespace

PyObject *active_time_zone() {
    // TODO(profile binding): return PROFILE.time_zone once ExchangeProfile
    // exists; until then a fixed-offset zone of the active core profile.
    static double cached_offset = 0.0;
    static PyObject *cached_zone = nullptr; // owned; lives with the module
    const double offset = venuecal::active_tz_offset();
    if (cached_zone != nullptr && offset == cached_offset) return Ref::borrow(cached_zone).release();
    PyObject *zone = fixed_offset_zone(offset);
    if (zone == nullptr) return nullptr;
    py::assign(cached_zone, zone);
    Ref made = Ref::steal(zone);
    cached_offset = offset;
    return made.release();
}

} // namespace venuecal
