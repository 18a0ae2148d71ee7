#include "pyapi/capi_table.h"

#include "pyapi/ref.h"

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
    if (found == nullptr || std::strcmp(found, type_text) != 0) {
        PyErr_Format(PyExc_ImportError, "%.200s entry %.200s has wrong signature (expected %.500s, got %.500s)",
                     owner, name, type_text, found ? found : "<unnamed>");
        return nullptr;
    }
    return PyCapsule_GetPointer(capsule, found);
}

} // namespace

bool capi_publish(PyObject *module, const CapiEntry *entries, size_t count) {
    Ref table = Ref::steal(PyObject_GetAttrString(module, kCapiAttribute));
    if (!table) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        table = Ref::steal(PyDict_New());
        if (!table || PyObject_SetAttrString(module, kCapiAttribute, table.get()) < 0) return false;
    }
    for (size_t i = 0; i < count; ++i) {
        Ref capsule = Ref::steal(PyCapsule_New(entries[i].address, entries[i].type_text, nullptr));
        if (!capsule || PyDict_SetItemString(table.get(), entries[i].name, capsule.get()) < 0) return false;
    }
    return true;
}

void *capi_import(const char *module_name, const char *name, const char *type_text) {
    Ref module = Ref::steal(PyImport_ImportModule(module_name));
    if (!module) return nullptr;
    Ref table = Ref::steal(PyObject_GetAttrString(module.get(), kCapiAttribute));
    if (!table || !PyDict_Check(table.get())) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "%.200s does not export C entries", module_name);
        return nullptr;
    }
    PyObject *capsule = PyDict_GetItemString(table.get(), name); // borrowed
    if (capsule == nullptr) {
        PyErr_Format(PyExc_ImportError, "%.200s does not export expected C entry %.200s", module_name, name);
        return nullptr;
    }
    return checked_capsule_pointer(capsule, module_name, name, type_text);
}

bool vtable_publish(PyTypeObject *type, void *table, const char *type_text) {
    Ref capsule = Ref::steal(PyCapsule_New(table, type_text, nullptr));
    if (!capsule || PyDict_SetItemString(type->tp_dict, kVtableKey, capsule.get()) < 0) return false;
    PyType_Modified(type);
    return true;
}

PyTypeObject *class_import(const char *module_name, const char *class_name, Py_ssize_t expected_size,
                           const char *vtable_text, void **vtable_out) {
    Ref module = Ref::steal(PyImport_ImportModule(module_name));
    if (!module) return nullptr;
    Ref cls = Ref::steal(PyObject_GetAttrString(module.get(), class_name));
    if (!cls) return nullptr;
    if (!PyType_Check(cls.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", module_name, class_name);
        return nullptr;
    }
    auto *type = reinterpret_cast<PyTypeObject *>(cls.get());
    if (type->tp_basicsize != expected_size) {
        PyErr_Format(PyExc_ImportError,
                     "%.200s.%.200s size changed, may indicate binary incompatibility. "
                     "Expected %zd from C header, got %zd from PyObject",
                     module_name, class_name, expected_size, type->tp_basicsize);
        return nullptr;
    }
    if (vtable_out != nullptr) {
        PyObject *capsule = PyDict_GetItemString(type->tp_dict, kVtableKey); // borrowed
        if (capsule == nullptr) {
            PyErr_Format(PyExc_ImportError, "%.200s.%.200s has no C-level method table", module_name, class_name);
            return nullptr;
        }
        *vtable_out = checked_capsule_pointer(capsule, class_name, kVtableKey, vtable_text);
        if (*vtable_out == nullptr) return nullptr;
    }
    return reinterpret_cast<PyTypeObject *>(cls.release());
}

bool add_type(PyObject *module, PyTypeObject *type, void *table, const char *table_text) {
    if (PyType_Ready(type) < 0) return false;
    if (table != nullptr && !vtable_publish(type, table, table_text)) return false;
    const char *dot = std::strrchr(type->tp_name, '.');
    const char *short_name = dot ? dot + 1 : type->tp_name;
    Ref cls = Ref::borrow(reinterpret_cast<PyObject *>(type));
    return PyModule_AddObjectRef(module, short_name, cls.get()) == 0;
}

} // namespace py
