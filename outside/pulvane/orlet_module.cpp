// pulvane.orlet: bus topics.
#include "alloc/makers/allocator_makers.h"
#include "pulvane/orlet_internal.h"
#include "pyapi/module_init.h"

namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, PULVANE_ORLET_MODULE, "Bus topics (minimal stand-in).", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The topics' allocator root is made once per process: an import after a
// failed one takes the root made then.
bool start_up(PyObject *module) {
    if (orlet::topic_protocol == nullptr) {
        orlet::topic_protocol = c_ap_root_calloc(1);
        if (orlet::topic_protocol == nullptr) {
            PyErr_NoMemory();
            return false;
        }
    }
    return orlet::ready_topic(module);
}

// The module keeps no Python object of its own: Topic is a static type, and
// what stays (the allocator root, the records' serial counter) is C data
// that lives as long as the process, since topic records point at the root
// and an engine tells records apart by serial (topic_type.cpp). A failed
// import has nothing to let go of.
void clear_state() {}

} // namespace

PyMODINIT_FUNC PyInit_orlet() noexcept { return py::init_module(module_def, start_up, clear_state); }
