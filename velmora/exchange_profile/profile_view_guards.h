// What CallAuction, SessionBreak and ExchangeProfile share as views of the
// exchange-profile library's records: objects are made only from C (their
// factories, or another object's property), so Python may neither
// initialise nor pickle them.
#pragma once

#include <Python.h>

#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace venuecal {

// tp_init: calling the class from Python makes the object and then refuses
// it here. Arguments are refused first with the interpreter's own TypeError;
// otherwise NotImplementedError "<class name> should not be initialized from
// python interface." The caller releases the half-made object.
inline int refuse_python_init(PyObject *self, PyObject *args, PyObject *kwds) {
    if (!py::bind_none_tuple("__init__", args, kwds)) return -1;
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) return -1;
    PyErr_Format(PyExc_NotImplementedError, "%U should not be initialized from python interface.", name.get());
    return -1;
}

// __reduce__ and __setstate__: the record is process memory of the profile
// library and has no pickled form.
inline PyObject *refuse_header_pickling(PyObject *, PyObject *) {
    PyErr_SetString(PyExc_TypeError, "self.header cannot be converted to a Python object for pickling");
    return nullptr;
}

} // namespace venuecal
