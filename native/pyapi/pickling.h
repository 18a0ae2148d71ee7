// Refusing to pickle an object.
//
// Classes whose objects cannot be rebuilt from a pickle list one function as
// both their __reduce__ (METH_NOARGS) and their __setstate__ (METH_O); it
// raises TypeError with the class's refusal text:
//
//     {"__reduce__", py::refuse_pickling<py::kNoDefaultReduce>, METH_NOARGS, "Owner.__reduce__(self)"},
//     {"__setstate__", py::refuse_pickling<py::kNoDefaultReduce>, METH_O, "Owner.__setstate__(self, state)"},
//
// The two texts are the ones callers already match on; each is written here
// only.
#pragma once

#include <Python.h>

namespace py {

// A class whose constructor does more than fill fields (it wires objects
// together, takes a profile, ...), so no default pickled form exists.
inline constexpr char kNoDefaultReduce[] = "no default __reduce__ due to non-trivial __cinit__";

// A class over a raw record pointer (`header`): process memory has no
// pickled form.
inline constexpr char kHeaderNotPicklable[] = "self.header cannot be converted to a Python object for pickling";

template <const char *Text>
PyObject *refuse_pickling(PyObject * /*self*/, PyObject * /*unused_or_state*/) {
    PyErr_SetString(PyExc_TypeError, Text);
    return nullptr;
}

} // namespace py
