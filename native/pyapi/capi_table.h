// Publishing and binding the C-level exports of extension modules.
//
// A module's C variables and functions are published under one attribute,
// `__capi__`: a dict from entry name to a capsule whose name is the entry's
// declared C type text. A variable entry holds the address of the variable,
// so an importer reads the object stored there at each use, not at bind time.
//
//     // exporter, in module init:
//     static const py::CapiEntry kExports[] = {
//         {"PROFILE", "struct ExchangeProfileObject *", &PROFILE},
//     };
//     if (!py::capi_publish(module, kExports)) return nullptr;
//
//     // importer:
//     auto profile = static_cast<ExchangeProfileObject **>(py::capi_import(
//         "velmora.exchange_profile.venuecal", "PROFILE", "struct ExchangeProfileObject *"));
//
// A class publishes its C-level method table as the capsule `__vtable__` in
// its type dict; an importer binds a class with `class_import`, which checks
// the instance size it was compiled against and fetches the table.
#pragma once

#include <Python.h>

#include <cstddef>

namespace py {

struct CapiEntry {
    const char *name;
    const char *type_text; // must outlive the process (a string literal)
    void *address;
};

// Adds the entries to the module's `__capi__` dict (created on first use).
bool capi_publish(PyObject *module, const CapiEntry *entries, size_t count);

template <size_t N>
bool capi_publish(PyObject *module, const CapiEntry (&entries)[N]) {
    return capi_publish(module, entries, N);
}

// The address published under `name` by `module_name`, or null with
// ImportError when the module, the entry or its type text does not match.
void *capi_import(const char *module_name, const char *name, const char *type_text);

// Publishes `table` under `__vtable__` in the type's dict (after PyType_Ready).
bool vtable_publish(PyTypeObject *type, void *table, const char *type_text);

// Imports `class_name` from `module_name`, checks that its instances have the
// size this module was compiled against and, when `vtable_out` is given,
// fetches its C-level method table checked against `vtable_text`. Returns a
// new reference, or null with an exception set.
PyTypeObject *class_import(const char *module_name, const char *class_name, Py_ssize_t expected_size,
                           const char *vtable_text = nullptr, void **vtable_out = nullptr);

// Readies a static type, publishes its method table (when given) and sets the
// class as a module attribute.
bool add_type(PyObject *module, PyTypeObject *type, void *table = nullptr, const char *table_text = nullptr);

} // namespace py
