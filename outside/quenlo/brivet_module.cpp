// Minimal stand-in for the record module `velmora.base.quenlo.brivet`: the
// side, direction, offset and order-type enumerations, and the record
// classes of transactions (20), orders (30) and bars (40), whose decoders it
// writes into the base module's decoder variables at import.
#include "pyapi/module_init.h"
#include "quenlo/brivet_internal.h"
#include "quenlo/record_base.h"

namespace {

using namespace quenlo::brivet;
namespace records = quenlo::records;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "velmora.base.quenlo.brivet", "Minimal stand-in record module (transactions, orders, bars).",
    -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool start_up(PyObject *module) {
    return records::bind_base() && add_enums(module) && records::add_record_class(module, &TransactionData_Type) &&
           records::add_record_class(module, &TradeData_Type, &TransactionData_Type) &&
           records::add_record_class(module, &OrderData_Type) && records::add_record_class(module, &BarData_Type) &&
           records::register_decoder("transaction_from_header", transaction_from_header) &&
           records::register_decoder("order_from_header", order_from_header) &&
           records::register_decoder("bar_from_header", bar_from_header);
}

} // namespace

PyMODINIT_FUNC PyInit_brivet() noexcept {
    return py::init_module(module_def, start_up, quenlo::brivet::clear_state);
}
