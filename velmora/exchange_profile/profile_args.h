// Argument parsing for METH_FASTCALL | METH_KEYWORDS methods with a few
// named parameters, each positional or by keyword, the trailing ones
// optional. Errors are the interpreter's usual TypeErrors for wrong counts,
// unknown keywords and arguments given twice.
//
//     static const char *const names[] = {"market_date", "days"};
//     PyObject *values[2] = {};
//     if (!venuecal::parse_args("trading_days_before", names, 2, args, nargs, kwnames, values)) return nullptr;
#pragma once

#include <Python.h>

#include <cstddef>

namespace venuecal {

// Fills values[i] (borrowed) for each given parameter; the caller presets
// the optional ones (values[n_required..]) to their defaults or to null.
template <size_t N>
bool parse_args(const char *function, const char *const (&names)[N], size_t n_required, PyObject *const *args,
                Py_ssize_t nargs, PyObject *kwnames, PyObject *(&values)[N]) {
    if (nargs > static_cast<Py_ssize_t>(N)) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu argument%s (%zd given)", function, N,
                     N == 1 ? "" : "s", nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, k);
        size_t slot = N;
        for (size_t i = 0; i < N; ++i) {
            if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) {
                slot = i;
                break;
            }
        }
        if (slot == N) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
            return false;
        }
        if (static_cast<Py_ssize_t>(slot) < nargs) {
            PyErr_Format(PyExc_TypeError, "argument for %s() given by name ('%s') and position (%zu)", function,
                         names[slot], slot + 1);
            return false;
        }
        values[slot] = args[nargs + k];
    }
    for (size_t i = 0; i < n_required; ++i) {
        if (values[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function, names[i], i + 1);
            return false;
        }
    }
    return true;
}

} // namespace venuecal
