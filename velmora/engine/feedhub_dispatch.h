// Table entries that are callable from C and from Python: through the table,
// a Python subclass's override of the method runs instead of the C body.
//
//     void table_clear(MonitorManagerObject *self) {
//         py::Ref result;
//         if (run_override(self, &MonitorManager_Type, "clear", py_clear, result) == Dispatch::base)
//             clear_impl(self);
//     }
//
// The Python-level methods call the C bodies directly: their lookup has
// already found the right method.
#pragma once

#include <Python.h>

#include "pyapi/override.h"
#include "pyapi/ref.h"

namespace feedhub {

enum class Dispatch {
    base,        // no override: run the C body
    overridden,  // the override ran; its result is in `result`
    failed,      // the lookup or the override raised
};

// Calls the override of `name` with `args` (positional) when `self`'s class
// has one; `base_impl` is the C function behind the base class's method.
template <class Self, class Impl, class... Args>
Dispatch run_override(Self *self, PyTypeObject *base, const char *name, Impl *base_impl, py::Ref &result,
                      Args... args) {
    auto *object = reinterpret_cast<PyObject *>(self);
    py::Ref override = py::find_override(object, base, name, reinterpret_cast<void *>(base_impl));
    if (!override) return PyErr_Occurred() ? Dispatch::failed : Dispatch::base;
    PyObject *argv[] = {nullptr, args...};
    const size_t nargs = sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    result = py::Ref::steal(PyObject_Vectorcall(override.get(), argv + 1, nargs, nullptr));
    return result ? Dispatch::overridden : Dispatch::failed;
}

} // namespace feedhub
