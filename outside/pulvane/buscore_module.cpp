// pulvane.buscore: the engines.
#include "alloc/makers/allocator_makers.h"
#include "pulvane/buscore_internal.h"
#include "pyapi/import_into.h"
#include "pyapi/interned_names.h"

namespace buscore {

PyTypeObject *topic_type = nullptr;
PyTypeObject *event_hook_type = nullptr;
EventHookVtable *event_hook_table = nullptr;
allocator_protocol *engine_protocol = nullptr;
PyObject *module_globals = nullptr;
Names names{};

} // namespace buscore

namespace {

using py::Ref;

constexpr size_t kMinPageSize = 1 << 20;
constexpr size_t kMaxPageSize = 1 << 27;
constexpr size_t kPageAlign = 4096;

PyMethodDef module_methods[] = {
    {"_stop_consumers", buscore::stop_consumers, METH_NOARGS,
     "_stop_consumers() -> None\n\nStops every running consumer thread (run at interpreter exit)."},
    {"_forget_parent_consumers", buscore::forget_parent_consumers, METH_NOARGS,
     "_forget_parent_consumers() -> None\n\nIn a child of fork(): lets go of the consumer threads of the parent, "
     "which the child does not have, leaving their engines stopped (run after os.fork())."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, PULVANE_BUSCORE_MODULE, "Event engines (minimal stand-in).", -1,
    module_methods, nullptr, nullptr, nullptr, nullptr,
};

bool bind_classes() {
    using namespace buscore;
    if (topic_type != nullptr) return true;
    TopicVtable *topic_table = nullptr;
    topic_type = py::class_import(PULVANE_ORLET_MODULE, "Topic", sizeof(TopicObject), PULVANE_TOPIC_VTABLE_TEXT,
                                  &topic_table);
    if (topic_type == nullptr) return false;
    event_hook_type = py::class_import(PULVANE_NIMBEL_MODULE, "EventHook", sizeof(EventHookObject),
                                       PULVANE_EVENT_HOOK_VTABLE_TEXT, &event_hook_table);
    return event_hook_type != nullptr;
}

constexpr py::InternedName<buscore::Names> kNames[] = {{"topic", &buscore::Names::topic}};

// Made once (an import after a failed one finds them made); a failure
// leaves none made.
bool make_names() {
    static bool made = false;
    if (made) return true;
    made = py::intern_names(buscore::names, kNames);
    if (!made) py::clear_names(buscore::names, kNames);
    return made;
}

bool make_protocol() {
    if (buscore::engine_protocol != nullptr) return true;
    heap_allocator *heap = c_heap_allocator_new(kMinPageSize, kPageAlign, kMaxPageSize);
    buscore::engine_protocol = heap != nullptr ? c_ap_root_heap(heap, 1) : nullptr;
    if (buscore::engine_protocol == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

// The package's LOGGER, as this module's global (warnings about dropped
// messages go there); the module's dict is kept for looking it up later.
bool import_logger(PyObject *module) {
    if (!py::import_into(module, "pulvane", "LOGGER")) return false;
    if (buscore::module_globals == nullptr) buscore::module_globals = Py_NewRef(PyModule_GetDict(module));
    return true;
}

} // namespace

PyMODINIT_FUNC PyInit_buscore() noexcept {
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    if (!bind_classes() || !make_names() || !make_protocol() || !import_logger(module.get()) ||
        !buscore::ready_engines(module.get()) || !buscore::register_exit_stop(module.get()) ||
        !buscore::register_fork_handlers(module.get())) {
        return nullptr;
    }
    return module.release();
}
