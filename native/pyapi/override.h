// Dispatch to Python overrides of methods that are callable from C and from
// Python.
//
// A C-level table entry first asks whether the object's class overrides the
// method in Python; if so it calls the override, otherwise it runs the C code:
//
//     static PyObject *Monitor_on_data(PyObject *self, PyObject *const *args, Py_ssize_t n);
//     ...
//     py::Ref override = py::find_override(self, &Monitor_Type, "on_data", (void *)Monitor_on_data);
//     if (override) return PyObject_CallOneArg(override.get(), data);
//     if (PyErr_Occurred()) return nullptr;
//     ... C implementation ...
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

namespace py {

// The bound override of `name` when `self`'s class is a Python subclass of
// `base` whose attribute is not the base's own C method `base_impl`; empty
// otherwise (and on error, with the exception set).
inline Ref find_override(PyObject *self, PyTypeObject *base, const char *name, void *base_impl) {
    PyTypeObject *type = Py_TYPE(self);
    // Only classes made by Python code can hold Python overrides.
    if (type == base || !(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) return {};
    Ref attr = Ref::steal(PyObject_GetAttrString(self, name));
    if (!attr) return {};
    if (PyCFunction_Check(attr.get()) &&
        reinterpret_cast<void *>(PyCFunction_GET_FUNCTION(attr.get())) == base_impl) {
        return {};
    }
    return attr;
}

} // namespace py
