// Single-phase initialisation of a module that keeps a state.
//
//     PyMODINIT_FUNC PyInit_quotebook() noexcept {
//         return py::init_module(module_def, start_up, quotebook::clear_state);
//     }
//
// `start_up` fills the new module and the module's state, and returns false
// with an exception set when a step fails. The module is then dropped, and
// `clear_state` lets go of everything the state had taken by then (keeping
// the exception), so that nothing of the failed import stays bound and a
// later import starts clean.
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

namespace py {

inline PyObject *init_module(PyModuleDef &definition, bool (*start_up)(PyObject *module),
                             void (*clear_state)()) noexcept {
    Ref module = Ref::steal(PyModule_Create(&definition));
    if (module && start_up(module.get())) return module.release();
    module.reset();
    clear_state();
    return nullptr;
}

} // namespace py
