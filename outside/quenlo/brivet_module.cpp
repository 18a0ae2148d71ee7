// Minimal stand-in for the record module `velmora.base.quenlo.brivet`: the
// side, direction, offset and order-type enumerations, and the record
// classes of transactions (20), orders (30) and bars (40), whose decoders it
// writes into the base module's decoder variables at import.
#include "pyapi/ref.h"
#include "quenlo/brivet_internal.h"
#include "quenlo/record_base.h"

namespace {

using py::Ref;
using namespace quenlo::brivet;

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "velmora.base.quenlo.brivet", "Minimal stand-in record module (transactions, orders, bars).",
    -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

PyMODINIT_FUNC PyInit_brivet() noexcept {
    Ref module = Ref::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    namespace records = quenlo::records;
    if (!records::bind_base() || !add_enums(module.get()) ||
        !records::add_record_class(module.get(), &TransactionData_Type) ||
        !records::add_record_class(module.get(), &TradeData_Type, &TransactionData_Type) ||
        !records::add_record_class(module.get(), &OrderData_Type) ||
        !records::add_record_class(module.get(), &BarData_Type)) {
        return nullptr;
    }
    if (!records::register_decoder("transaction_from_header", transaction_from_header) ||
        !records::register_decoder("order_from_header", order_from_header) ||
        !records::register_decoder("bar_from_header", bar_from_header)) {
        return nullptr;
    }
    return module.release();
}
