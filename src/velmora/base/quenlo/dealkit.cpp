// velmora.base.quenlo.dealkit: trade reports and trade instructions. Start-up
// makes the module's state (its namespace, NO_DEFAULT and interned names),
// binds MarketData and readies the two classes, binds the C-level entries of
// the modules it is built against, imports the Python names it keeps in its
// namespace, makes OrderState, and hands the two decoders to the market-data
// base module, from then on turning code-50 and code-51 headers into these
// classes.
#include "base/quenlo/dealkit_internal.h"
#include "pyapi/module_init.h"
#include "pyapi/ref.h"

namespace {

using py::Ref;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, DEALKIT_MODULE, "Trade reports and trade instructions (data types 50 and 51).", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool start_up(PyObject *module) {
    using namespace dealkit;
    if (!init_state(module)) return false;
    if (!bind_market_data() || !ready_trade_report(module) || !ready_trade_instruction(module)) return false;
    if (!bind_outside_c_level() || !import_python_names(module)) return false;
    if (!define_order_state(module)) return false;
    Ref test = Ref::steal(PyDict_New());
    if (!test || PyModule_AddObjectRef(module, "__test__", test.get()) < 0) return false;
    register_decoders();
    return true;
}

} // namespace

PyMODINIT_FUNC PyInit_dealkit() noexcept { return py::init_module(module_def, start_up, dealkit::clear_state); }
