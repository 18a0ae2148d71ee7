// pulvane.nimbel: event hooks.
#include "pulvane/nimbel_internal.h"
#include "pyapi/ref.h"

namespace nimbel {

PyTypeObject *topic_type = nullptr;

} // namespace nimbel

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, PULVANE_NIMBEL_MODULE, "Event hooks (minimal stand-in).", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit_nimbel() noexcept {
    py::Ref module = py::Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    if (nimbel::topic_type == nullptr) {
        TopicVtable *table = nullptr;
        nimbel::topic_type = py::class_import(PULVANE_ORLET_MODULE, "Topic", sizeof(TopicObject),
                                              PULVANE_TOPIC_VTABLE_TEXT, &table);
        if (nimbel::topic_type == nullptr) return nullptr;
    }
    if (!nimbel::ready_event_hook(module.get())) return nullptr;
    return module.release();
}
