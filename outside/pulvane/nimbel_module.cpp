// pulvane.nimbel: event hooks.
#include "pulvane/nimbel_internal.h"
#include "pyapi/module_init.h"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, PULVANE_NIMBEL_MODULE, "Event hooks (minimal stand-in).", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Binds orlet's Topic class into the state before EventHook is readied.
bool start_up(PyObject *module) {
    TopicVtable *table = nullptr;
    // The Topic method table is written into `table`, but nimbel keeps only the type.
    nimbel::state().topic_type = py::class_import(PULVANE_ORLET_MODULE, "Topic", sizeof(TopicObject),
                                                  PULVANE_TOPIC_VTABLE_TEXT, &table);
    // Short-circuits, so EventHook is readied only once Topic has been bound, since a hook is made
    // for a Topic.
    return nimbel::state().topic_type != nullptr && nimbel::ready_event_hook(module);
}

} // namespace

PyMODINIT_FUNC PyInit_nimbel() noexcept { return py::init_module(module_def, start_up, nimbel::clear_state); }
