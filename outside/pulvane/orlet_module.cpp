// pulvane.orlet: bus topics.
#include "alloc/makers/allocator_makers.h"
#include "pulvane/orlet_internal.h"
#include "pyapi/ref.h"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, PULVANE_ORLET_MODULE, "Bus topics (minimal stand-in).", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit_orlet() noexcept {
    py::Ref module = py::Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    if (orlet::topic_protocol == nullptr) {
        orlet::topic_protocol = c_ap_root_calloc(1);
        if (orlet::topic_protocol == nullptr) return PyErr_NoMemory();
    }
    if (!orlet::ready_topic(module.get())) return nullptr;
    return module.release();
}
