// What `quotebook` binds at import from the modules it is built against:
// the datetime C API, venuecal's session classes (size-checked) and profile
// variables, pelrin's MD_DEFAULT_ALLOCATOR, quenlo's MarketData with its
// table, functions and variables, and brivet's enumerations. A missing
// module, name or layout makes the import fail.

#include "pyapi/datetime_api.h" // first: the shared headers below read the API too

#include "base/quenlo/quotebook_internal.h"
#include "exchange_profile/venuecal_capi.h"
#include "pelrin/pelrin_capi.h"
#include "pyapi/capi_table.h"
#include "pyapi/ref.h"

namespace quotebook {

Outside outside;

namespace {

using py::Ref;

constexpr const char *kPackage = "velmora.base.quenlo";
// venuecal's classes and profile variables, kept for the life of the
// process, as the module was built against them.
VenuecalImports venuecal;

bool bind_quenlo() {
    outside.market_data = py::class_import(QUENLO_MODULE, "MarketData", sizeof(MarketDataObject),
                                           QUENLO_VTABLE_TYPE_TEXT, &outside.market_data_table);
    if (outside.market_data == nullptr) return false;
    outside.market_data_copy = PyObject_GetAttrString(reinterpret_cast<PyObject *>(outside.market_data), "__copy__");
    if (outside.market_data_copy == nullptr) return false;
    outside.init_buffer = reinterpret_cast<c_init_buffer_func>(
        py::capi_import(QUENLO_MODULE, "c_init_buffer", QUENLO_INIT_BUFFER_TYPE_TEXT));
    outside.book_size =
        static_cast<const size_t *>(py::capi_import(QUENLO_MODULE, "MD_CFG_BOOK_SIZE", QUENLO_BOOK_SIZE_TYPE_TEXT));
    if (outside.init_buffer == nullptr || outside.book_size == nullptr) return false;
    // All eight decoder variables must be there; this module writes two.
    const char *const decoders[] = {"tick_lite_from_header",   "tick_from_header",        "report_from_header",
                                    "instruction_from_header", "transaction_from_header", "order_from_header",
                                    "internal_from_header",    "bar_from_header"};
    for (const char *name : decoders) {
        if (py::capi_import(QUENLO_MODULE, name, QUENLO_DECODER_TYPE_TEXT) == nullptr) return false;
    }
    return true;
}

} // namespace

bool bind_outside() {
    if (!py::import_datetime()) return false;
    outside.default_allocator = static_cast<allocator_protocol **>(
        py::capi_import(PELRIN_MODULE, "MD_DEFAULT_ALLOCATOR", PELRIN_ALLOCATOR_TYPE_TEXT));
    return outside.default_allocator != nullptr && venuecal_import(venuecal) && bind_quenlo();
}

bool bind_record_enums() {
    // `from .brivet import ...`: brivet is the sibling record module of this package.
    Ref names = Ref::steal(Py_BuildValue("[sss]", "TransactionDirection", "TransactionOffset", "TransactionSide"));
    Ref scope = names ? Ref::steal(Py_BuildValue("{s:s}", "__package__", kPackage)) : Ref();
    if (!scope) return false;
    Ref brivet = Ref::steal(PyImport_ImportModuleLevel("brivet", scope.get(), nullptr, names.get(), 1));
    if (!brivet) return false;
    outside.transaction_direction = PyObject_GetAttrString(brivet.get(), "TransactionDirection");
    outside.transaction_offset = PyObject_GetAttrString(brivet.get(), "TransactionOffset");
    outside.transaction_side = PyObject_GetAttrString(brivet.get(), "TransactionSide");
    return outside.transaction_direction != nullptr && outside.transaction_offset != nullptr &&
           outside.transaction_side != nullptr;
}

bool register_decoders() {
    auto *lite = static_cast<c_from_header_func *>(
        py::capi_import(QUENLO_MODULE, "tick_lite_from_header", QUENLO_DECODER_TYPE_TEXT));
    auto *tick = static_cast<c_from_header_func *>(
        py::capi_import(QUENLO_MODULE, "tick_from_header", QUENLO_DECODER_TYPE_TEXT));
    if (lite == nullptr || tick == nullptr) return false;
    *lite = tick_lite_from_header;
    *tick = tick_from_header;
    return true;
}

} // namespace quotebook
