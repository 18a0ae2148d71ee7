// Importing a module's attribute, and importing a name into a module's
// namespace at start-up, as the module's Python source would with an import
// statement:
//
//     py::import_attr("re", "compile")                 // re.compile, bound nowhere
//     py::import_relative_attr(module, "brivet", "TransactionSide")
//                                    // from .brivet import TransactionSide
//     py::import_into(module, "typing", "Any")        // from typing import Any
//     py::import_into(module, "uuid")                  // import uuid
//     py::import_into(module, "random", nullptr, "py_random")   // import random as py_random
//
// Every import but the relative one goes through the interpreter's import
// function with the module's full (absolute) name. The module's code then
// looks an imported global up in its namespace at each use
// (pyapi/module_global.h), so rebinding the global takes effect.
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

// The attribute `name` of the module `source` of the package `importer`
// belongs to, imported now as `from .source import name` in the importer's
// own code imports it: level 1, resolved by the import system against the
// package part of the importer's name (what its `__package__` will be).
// Empty with the exception set when the import or the lookup failed; an
// importer that is no package's module fails as such an import does
// ("attempted relative import with no known parent package").
inline Ref import_relative_attr(PyObject *importer, const char *source, const char *name) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(importer));
    if (!module_name) return {};
    const Py_ssize_t dot = PyUnicode_FindChar(module_name.get(), '.', 0, PyUnicode_GET_LENGTH(module_name.get()), -1);
    if (dot == -2) return {};
    Ref package = Ref::steal(PyUnicode_Substring(module_name.get(), 0, dot < 0 ? 0 : dot));
    Ref globals = package ? Ref::steal(PyDict_New()) : Ref();
    if (!globals || PyDict_SetItemString(globals.get(), "__package__", package.get()) < 0) return {};
    Ref fromlist = Ref::steal(Py_BuildValue("(s)", name));
    if (!fromlist) return {};
    Ref module = Ref::steal(PyImport_ImportModuleLevel(source, globals.get(), nullptr, fromlist.get(), 1));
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
