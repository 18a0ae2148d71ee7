// velmora.base.quenlo.quotebook: order books and ticks. Start-up binds what
// the module is built against, makes the three classes, binds the record
// enumerations and hands the tick decoders to the market-data base module,
// from then on turning code-31 and code-32 headers into these classes.
#include "base/quenlo/quotebook_internal.h"
#include "pyapi/module_init.h"
#include "pyapi/ref.h"

namespace {

using py::Ref;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, QUOTEBOOK_MODULE, "Order books and ticks (data types 31 and 32).", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool start_up(PyObject *module) {
    using namespace quotebook;
    if (!bind_outside()) return false;
    if (!ready_tick_lite(module) || !ready_order_book(module) || !ready_tick(module)) return false;
    if (!bind_record_enums(module)) return false;
    Ref test = Ref::steal(PyDict_New());
    if (!test || PyModule_AddObjectRef(module, "__test__", test.get()) < 0) return false;
    register_decoders();
    return true;
}

} // namespace

PyMODINIT_FUNC PyInit_quotebook() noexcept { return py::init_module(module_def, start_up, quotebook::clear_state); }
