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
//
// A table capsule also carries the table's size in bytes (as the capsule's
// context), taken from the table's type so it cannot be given wrong. Slots
// are only ever appended to a table, so an importer accepts a table at least
// as large as the one it was compiled against and refuses a smaller one:
// calling a slot the exporter does not have would read past its table.
//
//     // exporter:   py::add_type(module, &SessionTime_Type, &session_time_vtable, SESSION_TIME_VTABLE_TEXT);
//     // importer:   SessionTimeVtable *table = nullptr;
//     //             py::class_import(VENUECAL_MODULE, "SessionTime", sizeof(SessionTimeObject),
//     //                              SESSION_TIME_VTABLE_TEXT, &table);
#pragma once

#include <Python.h>

#include <cstddef>
#include <type_traits>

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

namespace capi_detail {

bool vtable_publish(PyTypeObject *type, void *table, size_t table_size, const char *type_text);
PyTypeObject *class_import(const char *module_name, const char *class_name, Py_ssize_t expected_size,
                           const char *vtable_text, size_t table_size, void **vtable_out);

template <class Table>
void *table_address(const Table *table) {
    static_assert(!std::is_void_v<Table>, "a method table is published through its own type, for its size");
    return const_cast<Table *>(table); // the capsule's pointer is untyped; importers never write through it
}

} // namespace capi_detail

// Publishes `table` and its size under `__vtable__` in the type's dict
// (after PyType_Ready).
template <class Table>
bool vtable_publish(PyTypeObject *type, const Table *table, const char *type_text) {
    return capi_detail::vtable_publish(type, capi_detail::table_address(table), sizeof(Table), type_text);
}

// Imports `class_name` from `module_name` and checks that its instances have
// the size this module was compiled against. Returns a new reference, or
// null with an exception set.
PyTypeObject *class_import(const char *module_name, const char *class_name, Py_ssize_t expected_size);

// The same, and fetches the class's C-level method table into `*table_out`,
// checked against `vtable_text` and refused (ImportError) when the published
// table is smaller than `Table`.
template <class Table>
PyTypeObject *class_import(const char *module_name, const char *class_name, Py_ssize_t expected_size,
                           const char *vtable_text, Table **table_out) {
    static_assert(!std::is_void_v<Table>, "a method table is imported as its own type, for its size");
    void *found = nullptr;
    PyTypeObject *type =
        capi_detail::class_import(module_name, class_name, expected_size, vtable_text, sizeof(Table), &found);
    if (type != nullptr) *table_out = static_cast<Table *>(found);
    return type;
}

// Readies a static type and sets the class as a module attribute.
bool add_type(PyObject *module, PyTypeObject *type);

// The same, publishing the class's method table with its size in between.
template <class Table>
bool add_type(PyObject *module, PyTypeObject *type, const Table *table, const char *table_text) {
    if (PyType_Ready(type) < 0 || !vtable_publish(type, table, table_text)) return false;
    return add_type(module, type);
}

} // namespace py
