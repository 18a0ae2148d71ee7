// What `quotebook` binds at import from the modules it is built against,
// into its state: the datetime C API, venuecal's session classes
// (size-checked) and profile variables, pelrin's MD_DEFAULT_ALLOCATOR,
// quenlo's MarketData with its table, functions and variables, and brivet's
// enumerations. A missing module, name or layout makes the import fail.

#include "pyapi/datetime_api.h" // first: the shared headers below read the API too

#include "base/quenlo/quotebook_internal.h"
#include "exchange_profile/venuecal_capi.h"
#include "pelrin/pelrin_capi.h"
#include "pyapi/capi_table.h"
#include "pyapi/import_into.h"
#include "pyapi/ref.h"

namespace quotebook {

namespace {

using py::Ref;

bool bind_quenlo() {
    State &s = state();
    s.market_data = py::class_import(QUENLO_MODULE, "MarketData", sizeof(MarketDataObject), QUENLO_VTABLE_TYPE_TEXT,
                                     &s.market_data_table);
    if (s.market_data == nullptr) return false;
    s.market_data_copy = PyObject_GetAttrString(reinterpret_cast<PyObject *>(s.market_data), "__copy__");
    if (s.market_data_copy == nullptr) return false;
    s.init_buffer = reinterpret_cast<c_init_buffer_func>(
        py::capi_import(QUENLO_MODULE, "c_init_buffer", QUENLO_INIT_BUFFER_TYPE_TEXT));
    s.book_size =
        static_cast<const size_t *>(py::capi_import(QUENLO_MODULE, "MD_CFG_BOOK_SIZE", QUENLO_BOOK_SIZE_TYPE_TEXT));
    s.refuse_held_record = reinterpret_cast<c_refuse_held_record_func>(
        py::capi_import(QUENLO_MODULE, "c_refuse_held_record", QUENLO_REFUSE_HELD_RECORD_TYPE_TEXT));
    if (s.init_buffer == nullptr || s.book_size == nullptr || s.refuse_held_record == nullptr) return false;
    // All eight decoder variables must be there; this module writes two.
    const char *const decoders[] = {"tick_lite_from_header",   "tick_from_header",        "report_from_header",
                                    "instruction_from_header", "transaction_from_header", "order_from_header",
                                    "internal_from_header",    "bar_from_header"};
    for (const char *name : decoders) {
        auto *variable =
            static_cast<c_from_header_func *>(py::capi_import(QUENLO_MODULE, name, QUENLO_DECODER_TYPE_TEXT));
        if (variable == nullptr) return false;
        if (name == decoders[0]) s.tick_lite_decoder = variable;
        if (name == decoders[1]) s.tick_decoder = variable;
    }
    return true;
}

} // namespace

bool bind_outside() {
    if (!py::import_datetime()) return false;
    State &s = state();
    s.default_allocator = static_cast<allocator_protocol **>(
        py::capi_import(PELRIN_MODULE, "MD_DEFAULT_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT));
    return s.default_allocator != nullptr && venuecal_import(s.venuecal) && bind_quenlo();
}

bool bind_record_enums(PyObject *module) {
    // `from .brivet import ...`: brivet is the sibling record module of this
    // package, imported relatively to it.
    State &s = state();
    s.transaction_direction = py::import_relative_attr(module, "brivet", "TransactionDirection").release();
    if (s.transaction_direction == nullptr) return false;
    s.transaction_offset = py::import_relative_attr(module, "brivet", "TransactionOffset").release();
    if (s.transaction_offset == nullptr) return false;
    s.transaction_side = py::import_relative_attr(module, "brivet", "TransactionSide").release();
    return s.transaction_side != nullptr;
}

void register_decoders() {
    *state().tick_lite_decoder = tick_lite_from_header;
    *state().tick_decoder = tick_from_header;
}

} // namespace quotebook
