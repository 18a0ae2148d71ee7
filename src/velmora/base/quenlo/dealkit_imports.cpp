// What `dealkit` binds at import from the modules it is built against, into
// its state: quenlo's MarketData with its table, functions and variables,
// venuecal's classes (size-checked) and profile variables, pelrin's
// allocators (checked), and the Python names the module keeps in its
// namespace. A missing module, name, layout or signature makes the import
// fail.
#include "base/quenlo/dealkit_internal.h"
#include "pelrin/pelrin_capi.h"
#include "pyapi/capi_table.h"
#include "pyapi/import_into.h"

namespace dealkit {

namespace {

using py::Ref;

constexpr const char *kBrivetModule = "velmora.base.quenlo.brivet";

// pelrin's allocators, as this module was built against them (its headers
// come from quenlo's c_init_buffer and go back through their own protocol).
bool check_allocators() {
    for (const char *name : {"MD_DEFAULT_ALLOCATOR", "MD_HEAP_ALLOCATOR", "MD_SHM_ALLOCATOR"}) {
        if (py::capi_import(PELRIN_MODULE, name, PELRIN_ALLOCATOR_TYPE_TEXT) == nullptr) return false;
    }
    return true;
}

bool bind_quenlo_entries() {
    State &s = state();
    s.init_buffer = reinterpret_cast<c_init_buffer_func>(
        py::capi_import(QUENLO_MODULE, "c_init_buffer", QUENLO_INIT_BUFFER_TYPE_TEXT));
    s.get_long_id = reinterpret_cast<c_get_long_id_func>(
        py::capi_import(QUENLO_MODULE, "c_get_long_id", QUENLO_GET_LONG_ID_TYPE_TEXT));
    s.set_long_id = reinterpret_cast<c_set_long_id_func>(
        py::capi_import(QUENLO_MODULE, "c_set_long_id", QUENLO_SET_LONG_ID_TYPE_TEXT));
    s.refuse_held_record = reinterpret_cast<c_refuse_held_record_func>(
        py::capi_import(QUENLO_MODULE, "c_refuse_held_record", QUENLO_REFUSE_HELD_RECORD_TYPE_TEXT));
    if (s.init_buffer == nullptr || s.get_long_id == nullptr || s.set_long_id == nullptr ||
        s.refuse_held_record == nullptr) {
        return false;
    }
    if (py::capi_import(QUENLO_MODULE, "MD_CFG_BOOK_SIZE", QUENLO_BOOK_SIZE_TYPE_TEXT) == nullptr) return false;
    // All eight decoder variables must be there; this module writes two.
    const char *const decoders[] = {"tick_lite_from_header",   "tick_from_header",        "report_from_header",
                                    "instruction_from_header", "transaction_from_header", "order_from_header",
                                    "internal_from_header",    "bar_from_header"};
    for (const char *name : decoders) {
        auto *variable = static_cast<c_from_header_func *>(py::capi_import(QUENLO_MODULE, name, QUENLO_DECODER_TYPE_TEXT));
        if (variable == nullptr) return false;
        if (name == decoders[2]) s.report_decoder = variable;
        if (name == decoders[3]) s.instruction_decoder = variable;
    }
    return true;
}

// `from .brivet import OrderType, TransactionSide` (brivet is the sibling
// record module of this package), and its TransactionData into the state.
bool import_brivet_names(PyObject *module) {
    for (const char *name : {"OrderType", "TransactionSide"}) {
        if (!py::import_into(module, kBrivetModule, name)) return false;
    }
    Ref transaction_data = py::import_attr(kBrivetModule, "TransactionData");
    if (!transaction_data) return false;
    if (!PyType_Check(transaction_data.get())) {
        PyErr_SetString(PyExc_TypeError, "brivet.TransactionData is not a class");
        return false;
    }
    state().transaction_data = transaction_data.release();
    return true;
}

} // namespace

bool bind_market_data() {
    State &s = state();
    s.market_data = py::class_import(QUENLO_MODULE, "MarketData", sizeof(MarketDataObject), QUENLO_VTABLE_TYPE_TEXT,
                                     &s.market_data_table);
    return s.market_data != nullptr;
}

bool bind_outside_c_level() {
    return venuecal_import(state().venuecal) && check_allocators() && bind_quenlo_entries();
}

bool import_python_names(PyObject *module) {
    for (const char *name : {"enum", "json", "time", "uuid"}) {
        if (!py::import_into(module, name)) return false;
    }
    return py::import_into(module, "velmora.base", "LOGGER") && import_brivet_names(module);
}

} // namespace dealkit
