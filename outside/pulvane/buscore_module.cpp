// pulvane.buscore: the engines.
#include "alloc/makers/allocator_makers.h"
#include "pulvane/buscore_internal.h"
#include "pyapi/import_into.h"
#include "pyapi/module_init.h"

namespace buscore {

// Null until make_protocol succeeds; clear_state never resets it, so an import after a failed one
// reuses this root instead of making a second.
allocator_protocol *engine_protocol = nullptr;

} // namespace buscore

namespace {

// Page sizes from 1 MiB to 128 MiB aligned to 4096 bytes, passed to c_heap_allocator_new as
// minimum, alignment, maximum.
constexpr size_t kMinPageSize = 1 << 20;
constexpr size_t kMaxPageSize = 1 << 27;
constexpr size_t kPageAlign = 4096;

// register_fork_handlers looks up _forget_parent_consumers on the module by name, so it must stay
// listed here.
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

// Topic's table is read into a local and dropped; only EventHook's is kept. A type bound before a
// failure is released by clear_state.
bool bind_classes() {
    buscore::State &s = buscore::state();
    TopicVtable *topic_table = nullptr;
    s.topic_type = py::class_import(PULVANE_ORLET_MODULE, "Topic", sizeof(TopicObject), PULVANE_TOPIC_VTABLE_TEXT,
                                    &topic_table);
    if (s.topic_type == nullptr) return false;
    s.event_hook_type = py::class_import(PULVANE_NIMBEL_MODULE, "EventHook", sizeof(EventHookObject),
                                         PULVANE_EVENT_HOOK_VTABLE_TEXT, &s.event_hook_table);
    return s.event_hook_type != nullptr;
}

// Made once per process: an import after a failed one takes the root made
// then (see buscore_state.h).
bool make_protocol() {
    // A second import after a failed one gets here with the root already made and keeps it.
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
    PyObject *dict = PyModule_GetDict(module); // borrowed
    if (dict == nullptr) return false;
    buscore::state().module_dict = Py_NewRef(dict);
    return true;
}

// Each step needs those before it; the first false ends the import with its exception set, and
// init_module then runs clear_state.
bool start_up(PyObject *module) {
    return bind_classes() && buscore::init_state() && make_protocol() && import_logger(module) &&
           buscore::ready_engines(module) && buscore::register_exit_stop(module) &&
           buscore::register_fork_handlers(module);
}

} // namespace

PyMODINIT_FUNC PyInit_buscore() noexcept { return py::init_module(module_def, start_up, buscore::clear_state); }
