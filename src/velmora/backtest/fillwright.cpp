// velmora.backtest.fillwright: the simulated matching engine of back-tests,
// `SimMatchEx`. Start-up binds what the module uses from the other modules,
// readies the class with its C-level table, and takes the standard `random`
// module (as `py_random`) and the package's LOGGER as module attributes.
// Nothing is started.
#include "backtest/fillwright_internal.h"

namespace {

using py::Ref;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, FILLWRIGHT_MODULE, "Simulated order matching for back-tests.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool add_imported(PyObject *module, const char *attribute, const char *module_name, const char *name) {
    Ref source = Ref::steal(PyImport_ImportModule(module_name));
    if (!source) return false;
    Ref value = name != nullptr ? Ref::steal(PyObject_GetAttrString(source.get(), name)) : source;
    return value && PyModule_AddObjectRef(module, attribute, value.get()) == 0;
}

bool start_up(PyObject *module) {
    fillwright::keep_module_namespace(module);
    if (!fillwright::bind_outside() || !fillwright::ready_sim_match_ex(module)) return false;
    if (!add_imported(module, "py_random", "random", nullptr)) return false;
    if (!add_imported(module, "LOGGER", "velmora.backtest", "LOGGER")) return false;
    Ref test = Ref::steal(PyDict_New());
    return test && PyModule_AddObjectRef(module, "__test__", test.get()) == 0;
}

} // namespace

PyMODINIT_FUNC PyInit_fillwright() noexcept {
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module || !start_up(module.get())) return nullptr;
    return module.release();
}
