// Minimal stand-in for the market-data allocator module. At import it makes
// one heap free-list allocator per heap protocol and one shared-memory
// allocator, and publishes three live protocol headers:
//   MD_DEFAULT_ALLOCATOR  heap free list, locking (record headers and books,
//                         whose buffers may be released on another thread)
//   MD_HEAP_ALLOCATOR     heap free list, locking
//   MD_SHM_ALLOCATOR      named shared-memory pages, locking
// The records live as long as the process. The shared-memory context is made
// here, at import, so every process forked afterwards shares it; its pages
// together are bounded by its address window, 16 GiB unless the environment
// variable VELMORA_SHM_WINDOW_MIB gives another size in MiB. The last process
// sharing it removes its pages' names when it exits normally or when its
// interpreter finalizes (also before an unhandled KeyboardInterrupt ends it
// by SIGINT).
#include "pelrin/pelrin_capi.h"
#include "pelrin/pelrin_state.h"

#include <cerrno>
#include <cstdlib>

#include "alloc/makers/allocator_makers.h"
#include "alloc/shm_window.h"
#include "platform/shared_memory.h"
#include "pyapi/capi_table.h"
#include "pyapi/module_init.h"
#include "pyapi/ref.h"

namespace {

using py::Ref;

constexpr size_t kMinPageSize = 1 << 20;
constexpr size_t kMaxPageSize = 1 << 27;
constexpr size_t kPageAlign = 4096;
constexpr const char *kShmNamePrefix = "velmora_md";
constexpr const char *kWindowVariable = AP_SHM_WINDOW_VARIABLE;
constexpr unsigned long long kMaxWindowMib = 1ull << 26; // 64 TiB: well inside the address space

allocator_protocol *make_heap_protocol() {
    heap_allocator *heap = c_heap_allocator_new(kMinPageSize, kPageAlign, kMaxPageSize);
    return heap ? c_ap_root_heap(heap, 1) : nullptr;
}

// Bytes of the shared context's window: the default, or the MiB the
// environment asks for. False with ValueError set for a value that is not a
// whole number from 1 to kMaxWindowMib.
bool window_size(size_t *size) {
    const char *text = std::getenv(kWindowVariable);
    if (text == nullptr || text[0] == '\0') {
        *size = AP_SHM_DEFAULT_WINDOW_SIZE;
        return true;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long mib = text[0] >= '0' && text[0] <= '9' ? std::strtoull(text, &end, 10) : 0;
    if (errno != 0 || end == nullptr || *end != '\0' || mib == 0 || mib > kMaxWindowMib) {
        PyErr_Format(PyExc_ValueError, "%s must be a whole number of MiB from 1 to %llu, not '%.200s'",
                     kWindowVariable, kMaxWindowMib, text);
        return false;
    }
    *size = static_cast<size_t>(mib) << 20;
    return true;
}

// Whether leave_shared_contexts is on the interpreter's list of exit
// functions. Process data outside the State: a failed import must not
// register it twice, and the interpreter empties the list when it runs it,
// so an interpreter started again in the same process registers it anew.
bool leaving_at_finalize = false;

// Run by the interpreter at the very end of its finalization, when no Python
// code runs any more (so no Python API here). A process whose interpreter
// ends by an unhandled KeyboardInterrupt kills itself by SIGINT right after,
// and the C library's exit handler, which leaves the shared contexts at
// every other normal exit, never runs: leave them here, removing the pages'
// names when no other process shares them. Leaving is done once, so the exit
// handler finds nothing more to do afterwards.
void leave_shared_contexts() {
    leaving_at_finalize = false;
    c_shm_leave_all();
}

bool leave_at_finalize() {
    if (leaving_at_finalize) return true;
    if (Py_AtExit(leave_shared_contexts) != 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "cannot register the removal of the shared-memory pages at interpreter exit: "
                        "the interpreter's list of exit functions is full");
        return false;
    }
    leaving_at_finalize = true;
    return true;
}

// MemoryError for a shared-memory protocol that could not be made: the
// context's own reason where it has one (every name of the first page is
// taken), or errno's.
void shm_protocol_refused() {
    char text[1024];
    if (c_shm_refusal(nullptr, text, sizeof text)) {
        PyErr_SetString(PyExc_MemoryError, text);
    } else {
        PyErr_SetFromErrno(PyExc_MemoryError);
    }
}

// The shared-memory protocol, or null with the Python error set. Its page
// sizes are mapped at fixed places of the context's window and must fill
// whole system pages: a context that cannot is refused by its maker, which
// is told apart here from running out of memory.
allocator_protocol *make_shm_protocol(size_t window) {
    shm_allocator_ctx *ctx =
        c_shm_allocator_ctx_new_window(kShmNamePrefix, kMinPageSize, kMaxPageSize, kPageAlign, window);
    if (ctx == nullptr && errno == EINVAL) {
        PyErr_Format(PyExc_ValueError,
                     "MD_SHM_ALLOCATOR: shared-memory page sizes of %zu to %zu bytes aligned to %zu bytes are "
                     "not whole system pages of %zu bytes",
                     kMinPageSize, kMaxPageSize, kPageAlign, platform_system_page_size());
        return nullptr;
    }
    shm_allocator *handle = ctx != nullptr ? c_shm_allocator_new(ctx) : nullptr;
    allocator_protocol *root = handle != nullptr ? c_ap_root_shm(handle, 1) : nullptr;
    if (root == nullptr) shm_protocol_refused();
    return root;
}

bool set_address_attribute(PyObject *module, const char *name, allocator_protocol *protocol) {
    Ref address = Ref::steal(PyLong_FromVoidPtr(protocol));
    return address && PyModule_AddObjectRef(module, name, address.get()) == 0;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, PELRIN_MODULE, "Minimal stand-in market-data allocator module.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool start_up(PyObject *module) {
    pelrin::State &s = pelrin::state();
    size_t window = 0;
    if (!window_size(&window) || !leave_at_finalize()) return false;
    s.MD_DEFAULT_ALLOCATOR = make_heap_protocol();
    s.MD_HEAP_ALLOCATOR = s.MD_DEFAULT_ALLOCATOR ? make_heap_protocol() : nullptr;
    if (!s.MD_DEFAULT_ALLOCATOR || !s.MD_HEAP_ALLOCATOR) {
        PyErr_SetFromErrno(PyExc_MemoryError);
        return false;
    }
    s.MD_SHM_ALLOCATOR = make_shm_protocol(window);
    if (!s.MD_SHM_ALLOCATOR) return false;

    const py::CapiEntry exports[] = {
        {"MD_DEFAULT_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT, &s.MD_DEFAULT_ALLOCATOR},
        {"MD_HEAP_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT, &s.MD_HEAP_ALLOCATOR},
        {"MD_SHM_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT, &s.MD_SHM_ALLOCATOR},
    };
    return py::capi_publish(module, exports) &&
           set_address_attribute(module, "MD_DEFAULT_ALLOCATOR", s.MD_DEFAULT_ALLOCATOR) &&
           set_address_attribute(module, "MD_HEAP_ALLOCATOR", s.MD_HEAP_ALLOCATOR) &&
           set_address_attribute(module, "MD_SHM_ALLOCATOR", s.MD_SHM_ALLOCATOR);
}

} // namespace

PyMODINIT_FUNC PyInit_pelrin() noexcept { return py::init_module(module_def, start_up, pelrin::clear_state); }
