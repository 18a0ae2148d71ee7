// Logging through a module's LOGGER.
//
// A module imports its package's LOGGER into its own namespace at start-up;
// Python code may rebind that global later, so it is looked up at each call:
//
//     if (!py::log(module_dict, "warning", text.get())) return false;
#pragma once

#include <Python.h>

#include "pyapi/module_global.h"
#include "pyapi/ref.h"

namespace py {

// Calls LOGGER.<level>(text) with the LOGGER bound in `globals` (a module's
// dict). False with the error set (NameError when there is no LOGGER, or
// what the call raised); a null `text` is a failure that already set one.
inline bool log(PyObject *globals, const char *level, PyObject *text) {
    if (text == nullptr) return false;
    Ref logger = module_global(globals, "LOGGER"); // held: the call may rebind the global
    if (!logger) return false;
    Ref method = Ref::steal(PyObject_GetAttrString(logger.get(), level));
    if (!method) return false;
    return static_cast<bool>(Ref::steal(PyObject_CallOneArg(method.get(), text)));
}

} // namespace py
