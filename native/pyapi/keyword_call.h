// A call with keyword arguments only, `f(**kwargs)`, through the vectorcall
// protocol: no empty argument tuple is made, and a callable without
// vectorcall gets the dict itself, as PyObject_Call would hand it on.
//
//     Ref kwargs = Ref::steal(Py_BuildValue("{s:O}", "ticker", ticker));
//     Ref topic = kwargs ? py::call_with_keywords(template_topic, kwargs.get()) : Ref();
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

namespace py {

// callable(**kwargs); `kwargs` is a dict or null (no keywords). The result;
// empty with the exception set when the call raised.
inline Ref call_with_keywords(PyObject *callable, PyObject *kwargs) {
    return Ref::steal(PyObject_VectorcallDict(callable, nullptr, 0, kwargs));
}

} // namespace py
