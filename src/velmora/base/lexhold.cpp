// velmora.base.lexhold: the process-wide interned-string pools.
//
// At import it makes two string maps through the allocator protocol, one in
// shared memory (C_POOL) and one on the heap free list (C_INTRA_POOL), wraps
// each in the base package's InternStringPool and publishes all four (the
// module's state). A failed import clears the state.
#include "base/lexhold_state.h"
#include "ostrin/intern_string/intern_string_pool.h"
#include "pelrin/pelrin_capi.h"
#include "pyapi/capi_table.h"
#include "pyapi/module_init.h"
#include "pyapi/ref.h"

namespace {

using py::Ref;
using lexhold::State;
using lexhold::state;

constexpr const char *kPoolModule = "ostrin.intern_string.lexhold";
constexpr const char *kMapTypeText = "istr_map *";
constexpr const char *kPoolTypeText = "struct InternStringPoolObject *";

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
    py::replace_field(pool, made.get());
    return PyModule_AddObjectRef(module, pool_name, pool) == 0;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "velmora.base.lexhold", "The process-wide interned-string pools.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool start_up(PyObject *module) {
    State &s = state();
    py::replace_field(s.POOL, Py_None); // None until made
    py::replace_field(s.INTRA_POOL, Py_None);
    const py::CapiEntry exports[] = {
        {"C_INTRA_POOL", kMapTypeText, &s.C_INTRA_POOL},
        {"C_POOL", kMapTypeText, &s.C_POOL},
        {"INTRA_POOL", kPoolTypeText, &s.INTRA_POOL},
        {"POOL", kPoolTypeText, &s.POOL},
    };
    if (!py::capi_publish(module, exports)) return false;

    auto **shm_protocol =
        static_cast<allocator_protocol **>(py::capi_import(PELRIN_MODULE, "MD_SHM_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT));
    if (shm_protocol == nullptr) return false;
    auto **heap_protocol =
        static_cast<allocator_protocol **>(py::capi_import(PELRIN_MODULE, "MD_HEAP_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT));
    if (heap_protocol == nullptr) return false;
    Ref string_type = Ref::steal(reinterpret_cast<PyObject *>(
        py::class_import(kPoolModule, "InternString", sizeof(InternStringObject))));
    if (!string_type) return false;
    InternStringPoolVtable *pool_table = nullptr;
    Ref pool_type = Ref::steal(reinterpret_cast<PyObject *>(py::class_import(
        kPoolModule, "InternStringPool", sizeof(InternStringPoolObject), INTERN_STRING_POOL_VTABLE_TEXT, &pool_table)));
    if (!pool_type) return false;

    if (!make_pool(module, *shm_protocol, pool_table, "C_POOL", s.C_POOL, "POOL", s.POOL) ||
        !make_pool(module, *heap_protocol, pool_table, "C_INTRA_POOL", s.C_INTRA_POOL, "INTRA_POOL", s.INTRA_POOL)) {
        return false;
    }

    Ref no_tests = Ref::steal(PyDict_New());
    return no_tests && PyModule_AddObjectRef(module, "InternString", string_type.get()) == 0 &&
           PyModule_AddObjectRef(module, "InternStringPool", pool_type.get()) == 0 &&
           PyModule_AddObjectRef(module, "__test__", no_tests.get()) == 0;
}

} // namespace

PyMODINIT_FUNC PyInit_lexhold() noexcept { return py::init_module(module_def, start_up, lexhold::clear_state); }
