// Importing a name into a module's namespace at start-up, as the module's
// Python source would with an import statement:
//
//     py::import_into(module, "typing", "Any")        // from typing import Any
//     py::import_into(module, "uuid")                  // import uuid
//     py::import_into(module, "random", nullptr, "py_random")   // import random as py_random
//
// The module's code then looks the name up in its namespace at each use
// (pyapi/module_global.h), so rebinding the global takes effect.
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

namespace py {

// Binds `name` of the module `source` (`source` itself when `name` is null)
// as the attribute `as` of `module` (by default `name`, or `source`, which
// is then a top-level module). The object bound; empty with the exception
// set when the import, the lookup (AttributeError) or the binding failed.
inline Ref import_into(PyObject *module, const char *source, const char *name = nullptr,
                       const char *as = nullptr) {
    Ref imported = Ref::steal(PyImport_ImportModule(source));
    Ref value = imported && name != nullptr ? Ref::steal(PyObject_GetAttrString(imported.get(), name)) : imported;
    const char *attribute = as != nullptr ? as : name != nullptr ? name : source;
    if (!value || PyModule_AddObjectRef(module, attribute, value.get()) < 0) return {};
    return value;
}

} // namespace py
