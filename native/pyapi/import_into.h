// Importing a module's attribute, and importing a name into a module's
// namespace at start-up, as the module's Python source would with an import
// statement:
//
//     py::import_attr("re", "compile")                 // re.compile, bound nowhere
//     py::import_into(module, "typing", "Any")        // from typing import Any
//     py::import_into(module, "uuid")                  // import uuid
//     py::import_into(module, "random", nullptr, "py_random")   // import random as py_random
//
// Every import goes through the interpreter's import function with the
// module's full (absolute) name. The module's code then looks an imported
// global up in its namespace at each use (pyapi/module_global.h), so
// rebinding the global takes effect.
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

namespace py {

// The attribute `name` of the module `source`, imported now. Empty with the
// exception set when the import or the lookup (AttributeError) failed;
// `*imported`, when given, says which: true when the module was imported
// and the lookup failed.
inline Ref import_attr(const char *source, const char *name, bool *imported = nullptr) {
    Ref module = Ref::steal(PyImport_ImportModule(source));
    if (imported != nullptr) *imported = static_cast<bool>(module);
    return module ? Ref::steal(PyObject_GetAttrString(module.get(), name)) : Ref();
}

// Binds `name` of the module `source` (`source` itself when `name` is null)
// as the attribute `as` of `module` (by default `name`, or `source`, which
// is then a top-level module). The object bound; empty with the exception
// set when the import, the lookup (AttributeError) or the binding failed.
inline Ref import_into(PyObject *module, const char *source, const char *name = nullptr,
                       const char *as = nullptr) {
    Ref value = name != nullptr ? import_attr(source, name) : Ref::steal(PyImport_ImportModule(source));
    const char *attribute = as != nullptr ? as : name != nullptr ? name : source;
    if (!value || PyModule_AddObjectRef(module, attribute, value.get()) < 0) return {};
    return value;
}

} // namespace py
