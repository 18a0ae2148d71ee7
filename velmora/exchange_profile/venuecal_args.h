// Argument helpers for METH_FASTCALL | METH_KEYWORDS entry points that take
// one required argument (positional or by keyword), with the interpreter's
// usual TypeError texts for wrong counts and unknown keywords.
#pragma once

#include <Python.h>

#include <cstring>

namespace venuecal {

// The single argument `name` of `function` (borrowed), or null with TypeError.
inline PyObject *single_arg(const char *function, const char *name, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames) {
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nargs + nkw != 1) {
        if (nargs + nkw == 0) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos 1)", function, name);
        } else {
            PyErr_Format(PyExc_TypeError, "%s() takes exactly one argument (%zd given)", function, nargs + nkw);
        }
        return nullptr;
    }
    if (nkw == 1) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, 0);
        const char *text = PyUnicode_AsUTF8(key);
        if (text == nullptr) return nullptr;
        if (std::strcmp(text, name) != 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
            return nullptr;
        }
    }
    return args[0];
}

// The argument converted to a double as a C `double` parameter takes it
// (floats, ints and objects with __float__ or __index__); false with the
// conversion's TypeError.
inline bool as_double(PyObject *obj, double *out) {
    if (PyFloat_CheckExact(obj)) {
        *out = PyFloat_AS_DOUBLE(obj);
        return true;
    }
    const double value = PyFloat_AsDouble(obj);
    if (value == -1.0 && PyErr_Occurred()) return false;
    *out = value;
    return true;
}

// A float argument `name` of `function`; false with TypeError.
inline bool single_double_arg(const char *function, const char *name, PyObject *const *args, Py_ssize_t nargs,
                              PyObject *kwnames, double *out) {
    PyObject *obj = single_arg(function, name, args, nargs, kwnames);
    return obj != nullptr && as_double(obj, out);
}

} // namespace venuecal
