// Minimal stand-in for the market-data allocator module. At import it makes
// one heap free-list allocator per heap protocol and one shared-memory
// allocator, and publishes three live protocol headers:
//   MD_DEFAULT_ALLOCATOR  heap free list, locking (record headers and books,
//                         whose buffers may be released on another thread)
//   MD_HEAP_ALLOCATOR     heap free list, locking
//   MD_SHM_ALLOCATOR      named shared-memory pages, locking
// The records live as long as the process.
#include "pelrin/pelrin_capi.h"

#include "alloc/makers/allocator_makers.h"
#include "pyapi/capi_table.h"
#include "pyapi/ref.h"

namespace {

using py::Ref;

constexpr size_t kMinPageSize = 1 << 20;
constexpr size_t kMaxPageSize = 1 << 27;
constexpr size_t kPageAlign = 4096;
constexpr const char *kShmNamePrefix = "velmora_md";

allocator_protocol *MD_DEFAULT_ALLOCATOR = nullptr;
allocator_protocol *MD_HEAP_ALLOCATOR = nullptr;
allocator_protocol *MD_SHM_ALLOCATOR = nullptr;

allocator_protocol *make_heap_protocol() {
    heap_allocator *heap = c_heap_allocator_new(kMinPageSize, kPageAlign, kMaxPageSize);
    return heap ? c_ap_root_heap(heap, 1) : nullptr;
}

allocator_protocol *make_shm_protocol() {
    shm_allocator_ctx *ctx = c_shm_allocator_ctx_new(kShmNamePrefix, kMinPageSize, kMaxPageSize, kPageAlign);
    if (ctx == nullptr) return nullptr;
    shm_allocator *handle = c_shm_allocator_new(ctx);
    return handle ? c_ap_root_shm(handle, 1) : nullptr;
}

bool set_address_attribute(PyObject *module, const char *name, allocator_protocol *protocol) {
    Ref address = Ref::steal(PyLong_FromVoidPtr(protocol));
    return address && PyModule_AddObjectRef(module, name, address.get()) == 0;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, PELRIN_MODULE, "Minimal stand-in market-data allocator module.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit_pelrin() noexcept {
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;

    MD_DEFAULT_ALLOCATOR = make_heap_protocol();
    MD_HEAP_ALLOCATOR = make_heap_protocol();
    MD_SHM_ALLOCATOR = make_shm_protocol();
    if (!MD_DEFAULT_ALLOCATOR || !MD_HEAP_ALLOCATOR || !MD_SHM_ALLOCATOR) {
        PyErr_SetFromErrno(PyExc_MemoryError);
        return nullptr;
    }

    static const py::CapiEntry exports[] = {
        {"MD_DEFAULT_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT, &MD_DEFAULT_ALLOCATOR},
        {"MD_HEAP_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT, &MD_HEAP_ALLOCATOR},
        {"MD_SHM_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT, &MD_SHM_ALLOCATOR},
    };
    if (!py::capi_publish(module.get(), exports) ||
        !set_address_attribute(module.get(), "MD_DEFAULT_ALLOCATOR", MD_DEFAULT_ALLOCATOR) ||
        !set_address_attribute(module.get(), "MD_HEAP_ALLOCATOR", MD_HEAP_ALLOCATOR) ||
        !set_address_attribute(module.get(), "MD_SHM_ALLOCATOR", MD_SHM_ALLOCATOR)) {
        return nullptr;
    }
    return module.release();
}
