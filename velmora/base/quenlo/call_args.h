// Argument binding for METH_FASTCALL | METH_KEYWORDS methods whose
// parameters may be given by position or by name, with the interpreter's
// usual TypeError texts for wrong counts, unknown and doubled keywords.
//
//     static const char *const kNames[] = {"p0", "p1"};
//     PyObject *values[2];
//     if (!quotebook::bind_args("OrderBook.loc_volume", kNames, 2, args, nargs, kwnames, values)) return nullptr;
#pragma once

#include <Python.h>

#include <cstring>

namespace quotebook {

// Fills `out` (borrowed references; null where an optional one is absent)
// from the call. The first `required` names must be given.
template <Py_ssize_t N>
bool bind_args(const char *function, const char *const (&names)[N], Py_ssize_t required, PyObject *const *args,
               Py_ssize_t nargs, PyObject *kwnames, PyObject **out) {
    if (nargs > N) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd positional argument%s (%zd given)", function, N,
                     N == 1 ? "" : "s", nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < N; ++i) out[i] = i < nargs ? args[i] : nullptr;
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t slot = -1;
        for (Py_ssize_t i = 0; i < N && slot < 0; ++i) {
            if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) slot = i;
        }
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
            return false;
        }
        if (out[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zd)", function,
                         names[slot], slot + 1);
            return false;
        }
        out[slot] = args[nargs + k];
    }
    for (Py_ssize_t i = 0; i < required; ++i) {
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zd)", function, names[i], i + 1);
            return false;
        }
    }
    return true;
}

// A float argument as a C double parameter takes it (floats, ints, objects
// with __float__ or __index__); false with the conversion's TypeError.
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

} // namespace quotebook
