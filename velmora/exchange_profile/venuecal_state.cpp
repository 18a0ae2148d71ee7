#include "venuecal_state.h"

#include "py_exchange_profile.h"

#include "pyapi/ref.h"

namespace venuecal {

using py::Ref;

PyObject *PROFILE = nullptr;
PyObject *PROFILE_DEFAULT = nullptr;
PyObject *PROFILE_CN = nullptr;
PyObject *timezone_class = nullptr;
PyObject *enum_module = nullptr;
PyObject *logger = nullptr;
PyObject *module_dict = nullptr;
bool checks_enabled = true;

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

PyObject *active_time_zone() {
    // PROFILE's listener rebinds it on every activation, time_zone included.
    PyObject *profile = PROFILE;
    if (profile == nullptr || !PyObject_TypeCheck(profile, &ExchangeProfile_Type)) Py_RETURN_NONE;
    PyObject *zone = reinterpret_cast<ExchangeProfileObject *>(profile)->time_zone;
    return Py_NewRef(zone != nullptr ? zone : Py_None);
}

} // namespace venuecal
