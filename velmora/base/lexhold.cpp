// velmora.base.lexhold: the process-wide interned-string pools.
//
// At import it makes two string maps through the allocator protocol, one in
// shared memory (C_POOL) and one on the heap free list (C_INTRA_POOL), wraps
// each in the base package's InternStringPool and publishes all four.
#include "istr/istr_map.h"
#include "ostrin/intern_string/intern_string_pool.h"
#include "pelrin/pelrin_capi.h"
#include "pyapi/capi_table.h"
#include "pyapi/ref.h"

namespace {

using py::Ref;

constexpr const char *kPoolModule = "ostrin.intern_string.lexhold";
constexpr const char *kMapTypeText = "istr_map *";
constexpr const char *kPoolTypeText = "struct InternStringPoolObject *";

istr_map *C_POOL = nullptr;
istr_map *C_INTRA_POOL = nullptr;
PyObject *POOL = Py_None;
PyObject *INTRA_POOL = Py_None;

// A map on `protocol` wrapped in a pool object; the map address and the pool
// are stored in the C variables and set as module attributes.
bool make_pool(PyObject *module, allocator_protocol *protocol, InternStringPoolVtable *pool_table,
               const char *map_name, istr_map *&map, const char *pool_name, PyObject *&pool) {
    map = c_istr_map_new(protocol);
    if (map == nullptr) {
        PyErr_Format(PyExc_MemoryError, "cannot allocate the string map %s", map_name);
        return false;
    }
    Ref address = Ref::steal(PyLong_FromVoidPtr(map));
    if (!address || PyModule_AddObjectRef(module, map_name, address.get()) < 0) return false;

    const int with_lock = 1;
    Ref made = Ref::steal(pool_table->c_from_map(map, &with_lock));
    if (!made) return false;
    py::assign(pool, made.get());
    return PyModule_AddObjectRef(module, pool_name, pool) == 0;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "velmora.base.lexhold", "The process-wide interned-string pools.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit_lexhold() noexcept {
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;

    Py_INCREF(Py_None); // POOL and INTRA_POOL each own a reference, None until made
    Py_INCREF(Py_None);
    static const py::CapiEntry exports[] = {
        {"C_INTRA_POOL", kMapTypeText, &C_INTRA_POOL},
        {"C_POOL", kMapTypeText, &C_POOL},
        {"INTRA_POOL", kPoolTypeText, &INTRA_POOL},
        {"POOL", kPoolTypeText, &POOL},
    };
    if (!py::capi_publish(module.get(), exports)) return nullptr;

    auto **shm_protocol =
        static_cast<allocator_protocol **>(py::capi_import(PELRIN_MODULE, "MD_SHM_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT));
    if (shm_protocol == nullptr) return nullptr;
    auto **heap_protocol =
        static_cast<allocator_protocol **>(py::capi_import(PELRIN_MODULE, "MD_HEAP_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT));
    if (heap_protocol == nullptr) return nullptr;
    Ref string_type = Ref::steal(reinterpret_cast<PyObject *>(
        py::class_import(kPoolModule, "InternString", sizeof(InternStringObject))));
    if (!string_type) return nullptr;
    InternStringPoolVtable *pool_table = nullptr;
    Ref pool_type = Ref::steal(reinterpret_cast<PyObject *>(py::class_import(
        kPoolModule, "InternStringPool", sizeof(InternStringPoolObject), INTERN_STRING_POOL_VTABLE_TEXT, &pool_table)));
    if (!pool_type) return nullptr;

    if (!make_pool(module.get(), *shm_protocol, pool_table, "C_POOL", C_POOL, "POOL", POOL) ||
        !make_pool(module.get(), *heap_protocol, pool_table, "C_INTRA_POOL", C_INTRA_POOL, "INTRA_POOL", INTRA_POOL)) {
        return nullptr;
    }

    Ref no_tests = Ref::steal(PyDict_New());
    if (!no_tests || PyModule_AddObjectRef(module.get(), "InternString", string_type.get()) < 0 ||
        PyModule_AddObjectRef(module.get(), "InternStringPool", pool_type.get()) < 0 ||
        PyModule_AddObjectRef(module.get(), "__test__", no_tests.get()) < 0) {
        return nullptr;
    }
    return module.release();
}
