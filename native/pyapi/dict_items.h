// Walking a dict that the loop body may call back into Python for.
//
// A monitor or listener called from the loop may add or remove entries; the
// walk then stops with the interpreter's own RuntimeError instead of reading
// a resized table. Each key and value is held for the length of its step:
//
//     bool ok = py::for_each_item(monitors, [&](PyObject *key, PyObject *value) {
//         return feed_one(value, market_data);      // false: stop, error set
//     });
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

namespace py {

// Calls `step(key, value)` (both borrowed, but kept alive during the step)
// for each item; stops and returns false when a step returns false or the
// dict changes size under the walk.
template <typename Step>
bool for_each_item(PyObject *dict, Step &&step) {
    Ref held = Ref::borrow(dict);
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    Py_ssize_t position = 0;
    PyObject *key = nullptr;
    PyObject *value = nullptr;
    while (true) {
        if (PyDict_GET_SIZE(dict) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return false;
        }
        if (!PyDict_Next(dict, &position, &key, &value)) return true;
        Ref held_key = Ref::borrow(key), held_value = Ref::borrow(value);
        if (!step(key, value)) return false;
    }
}

} // namespace py
