// velmora.engine.feedhub: market-data monitors, the monitor manager and the
// market-data service with its singleton MDS over the active profile.
//
// Start-up, in order: the state is made (MDS None, the module's dict, the
// names the monitor loop reads) and MDS published in the capsule table; the
// two extension classes are readied with their tables; the classes and
// variables of venuecal, quenlo, tavish and quotebook are bound; abc, uuid,
// Any and the parent package's LOGGER are imported; MarketDataMonitor comes
// from the package's _monitor_base.py; MDS is made. Any failure fails the
// import and clears the state.
#include "engine/feedhub_internal.h"
#include "pyapi/capi_table.h"
#include "pyapi/module_init.h"
#include "pyapi/ref.h"

namespace {

using py::Ref;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, FEEDHUB_MODULE,
    "Market-data monitors, their manager and the market-data service (MDS).", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool start_up(PyObject *module) {
    using namespace feedhub;
    if (!init_state(module)) return false;
    const py::CapiEntry exports[] = {
        {"MDS", FEEDHUB_MDS_TYPE_TEXT, &state().MDS},
    };
    if (!py::capi_publish(module, exports)) return false;
    if (!ready_monitor_manager(module) || !ready_market_data_service(module)) return false;
    if (!bind_outside() || !import_names(module) || !define_monitor_base(module)) return false;
    Ref service = Ref::steal(PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&MarketDataService_Type)));
    if (!service) return false;
    py::replace_field(state().MDS, service.get()); // lives as long as the process
    return PyModule_AddObjectRef(module, "MDS", service.get()) == 0;
}

} // namespace

PyMODINIT_FUNC PyInit_feedhub() noexcept { return py::init_module(module_def, start_up, feedhub::clear_state); }
