// A global of a module's namespace, looked up at each use as Python code
// would find it, so that rebinding it (a test's patch, a user's
// replacement) takes effect:
//
//     Ref zone_class = py::module_global(state().module_dict, "timezone");
//     Ref json = py::module_global(state().module_dict, state().names.json);
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

namespace py {

// The value bound to `name` in `globals` (a module's dict; null before the
// module kept it); empty with NameError "name 'x' is not defined" when there
// is none, or with the lookup's own error.
inline Ref module_global(PyObject *globals, PyObject *name) {
    PyObject *value = globals != nullptr ? PyDict_GetItemWithError(globals, name) : nullptr; // borrowed
    if (value != nullptr) return Ref::borrow(value);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    return {};
}

inline Ref module_global(PyObject *globals, const char *name) {
    Ref key = Ref::steal(PyUnicode_FromString(name));
    return key ? module_global(globals, key.get()) : Ref();
}

} // namespace py
