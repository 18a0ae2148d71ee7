/*
 * Lets extension modules share C entry points through the interpreter. capi_publish wraps each
 * address in a capsule named by its type text and stores it in the module's __capi__ dict.
 * capi_import fetches one back and refuses it unless the capsule name equals the importer's type
 * text exactly. Classes go the same way: vtable_publish puts a method-table capsule, with its byte
 * size as context, into the type's dict under __vtable__, and class_import checks the instance
 * size and that the table is at least as large as the importer expects. Failures set a Python
 * exception and return false or null.
 */
#include "pyapi/capi_table.h"

#include "pyapi/arg_errors.h"
#include "pyapi/import_into.h"
#include "pyapi/ref.h"

#include <cstdint>
#include <cstring>

namespace py {

namespace {

constexpr const char *kCapiAttribute = "__capi__";
constexpr const char *kVtableKey = "__vtable__";

// The pointer in `capsule` when its name is `type_text`; ImportError otherwise.
void *checked_capsule_pointer(PyObject *capsule, const char *owner, const char *name, const char *type_text) {
    if (!PyCapsule_CheckExact(capsule)) {
        PyErr_Format(PyExc_ImportError, "%.200s entry %.200s is not a capsule", owner, name);
        return nullptr;
    }
    const char *found = PyCapsule_GetName(capsule);
    // The capsule name acts as a signature: only an exact string match passes, so differing
    // declaration text on either side is refused.
    if (found == nullptr || std::strcmp(found, type_text) != 0) {
        PyErr_Format(PyExc_ImportError, "%.200s entry %.200s has wrong signature (expected %.500s, got %.500s)",
                     owner, name, type_text, found ? found : "<unnamed>");
        return nullptr;
    }
    // Passing the capsule's own name back makes GetPointer's name comparison succeed.
    return PyCapsule_GetPointer(capsule, found);
}

} // namespace

bool capi_publish(PyObject *module, const CapiEntry *entries, size_t count) {
    // Publishing again reuses the existing table, so entries from several calls accumulate; any
    // error other than AttributeError is passed on unchanged.
    Ref table = Ref::steal(PyObject_GetAttrString(module, kCapiAttribute));
    if (!table) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        table = Ref::steal(PyDict_New());
        if (!table || PyObject_SetAttrString(module, kCapiAttribute, table.get()) < 0) return false;
    }
    for (size_t i = 0; i < count; ++i) {
        Ref capsule = Ref::steal(PyCapsule_New(entries[i].address, entries[i].type_text, nullptr));
        // A name given twice keeps its last entry, because the dict overwrites it; on failure, the
        // entries stored before it stay published.
        if (!capsule || PyDict_SetItemString(table.get(), entries[i].name, capsule.get()) < 0) return false;
    }
    return true;
}

void *capi_import(const char *module_name, const char *name, const char *type_text) {
    bool imported = false;
    Ref table = import_attr(module_name, kCapiAttribute, &imported);
    if (!imported) return nullptr;
    // A missing or non-dict table replaces whatever error is pending with one ImportError naming
    // the module.
    if (!table || !PyDict_Check(table.get())) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "%.200s does not export C entries", module_name);
        return nullptr;
    }
    // Returns null both for a missing key and for a lookup error, so either case is reported as a
    // missing entry.
    PyObject *capsule = PyDict_GetItemString(table.get(), name); // borrowed
    if (capsule == nullptr) {
        PyErr_Format(PyExc_ImportError, "%.200s does not export expected C entry %.200s", module_name, name);
        return nullptr;
    }
    return checked_capsule_pointer(capsule, module_name, name, type_text);
}

namespace capi_detail {

bool vtable_publish(PyTypeObject *type, void *table, size_t table_size, const char *type_text) {
    Ref capsule = Ref::steal(PyCapsule_New(table, type_text, nullptr));
    if (!capsule) return false;
    // The size rides in the capsule's context: the pointer stays the table's
    // own address, which is what every importer reads.
    if (PyCapsule_SetContext(capsule.get(), reinterpret_cast<void *>(static_cast<uintptr_t>(table_size))) < 0 ||
        PyDict_SetItemString(type->tp_dict, kVtableKey, capsule.get()) < 0) {
        return false;
    }
    // The type's dict was changed directly, so the type must be marked modified, or cached
    // attribute lookups could miss the new entry.
    PyType_Modified(type);
    return true;
}

PyTypeObject *class_import(const char *module_name, const char *class_name, Py_ssize_t expected_size,
                           const char *vtable_text, size_t table_size, void **vtable_out) {
    Ref cls = Ref::steal(reinterpret_cast<PyObject *>(py::class_import(module_name, class_name, expected_size)));
    if (!cls) return nullptr;
    auto *type = reinterpret_cast<PyTypeObject *>(cls.get());
    PyObject *capsule = PyDict_GetItemString(type->tp_dict, kVtableKey); // borrowed
    if (capsule == nullptr) {
        PyErr_Format(PyExc_ImportError, "%.200s.%.200s has no C-level method table", module_name, class_name);
        return nullptr;
    }
    void *table = checked_capsule_pointer(capsule, class_name, kVtableKey, vtable_text);
    if (table == nullptr) return nullptr;
    // A table published without a size counts as empty: nothing of it is known to be there.
    const auto published = reinterpret_cast<uintptr_t>(PyCapsule_GetContext(capsule));
    // Only a shorter table is refused, since an importer expecting fewer bytes reads a prefix of a
    // larger one. For example, published 48 against expected 40 passes, while 32 fails.
    if (published < table_size) {
        PyErr_Format(PyExc_ImportError,
                     "%.200s.%.200s C-level method table is smaller than expected, may indicate binary "
                     "incompatibility. Expected at least %zu bytes from C header, got %zu from the capsule",
                     module_name, class_name, table_size, static_cast<size_t>(published));
        return nullptr;
    }
    *vtable_out = table;
    // The reference taken from py::class_import passes to the caller.
    return reinterpret_cast<PyTypeObject *>(cls.release());
}

} // namespace capi_detail

PyTypeObject *class_import(const char *module_name, const char *class_name, Py_ssize_t expected_size) {
    Ref cls = import_attr(module_name, class_name);
    if (!cls) return nullptr;
    if (!PyType_Check(cls.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", module_name, class_name);
        return nullptr;
    }
    auto *type = reinterpret_cast<PyTypeObject *>(cls.get());
    // The instance size must match exactly, unlike the method table, which may be larger than
    // expected.
    if (type->tp_basicsize != expected_size) {
        PyErr_Format(PyExc_ImportError,
                     "%.200s.%.200s size changed, may indicate binary incompatibility. "
                     "Expected %zd from C header, got %zd from PyObject",
                     module_name, class_name, expected_size, type->tp_basicsize);
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject *>(cls.release());
}

bool add_type(PyObject *module, PyTypeObject *type) {
    if (PyType_Ready(type) < 0) return false;
    Ref cls = Ref::borrow(reinterpret_cast<PyObject *>(type));
    // The type is registered under its short name, so a static type's module path stays out of the
    // attribute name.
    return PyModule_AddObjectRef(module, short_type_name(type), cls.get()) == 0;
}

} // namespace py
