// velmora.backtest.fillwright: the simulated matching engine of back-tests,
// `SimMatchEx`.
//
// Start-up, in order: the state is made (the module's dict, the interned
// names and keyword tuples); what the module uses from the other modules is
// bound; the class is readied with its C-level table; the standard `random`
// module (as `py_random`) and the package's LOGGER are imported as module
// attributes. Nothing is started. Any failure fails the import and clears
// the state.
#include "backtest/fillwright_internal.h"
#include "pyapi/module_init.h"

namespace {

using py::Ref;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, FILLWRIGHT_MODULE, "Simulated order matching for back-tests.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool start_up(PyObject *module) {
    using namespace fillwright;
    if (!init_state(module)) return false;
    if (!bind_outside() || !ready_sim_match_ex(module) || !import_names(module)) return false;
    Ref test = Ref::steal(PyDict_New());
    return test && PyModule_AddObjectRef(module, "__test__", test.get()) == 0;
}

} // namespace

PyMODINIT_FUNC PyInit_fillwright() noexcept {
    return py::init_module(module_def, start_up, fillwright::clear_state);
}
