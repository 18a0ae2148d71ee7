// What `feedhub` binds at import, into its state: venuecal's classes and
// profile variables, quenlo's MarketData with its table, tavish's
// InternalData and quotebook's TickData and OrderBook (size-checked); then
// the standard names and the parent package's LOGGER, into its namespace. A
// missing module, name or layout fails the import.
#include "engine/feedhub_internal.h"
#include "exchange_profile/venuecal_capi.h"
#include "pyapi/capi_table.h"
#include "pyapi/import_into.h"
#include "pyapi/ref.h"

namespace feedhub {

namespace {

using py::Ref;

constexpr const char *kTavishModule = "velmora.base.quenlo.tavish";
constexpr const char *kParentPackage = "velmora.engine";

bool bind_records() {
    State &s = state();
    s.market_data = py::class_import(QUENLO_MODULE, "MarketData", sizeof(MarketDataObject), QUENLO_VTABLE_TYPE_TEXT,
                                     &s.market_data_table);
    if (s.market_data == nullptr) return false;
    MarketDataVtable *internal_table = nullptr;
    s.internal_data = py::class_import(kTavishModule, "InternalData", sizeof(MarketDataObject),
                                       QUENLO_VTABLE_TYPE_TEXT, &internal_table);
    if (s.internal_data == nullptr) return false;
    s.tick_data = py::class_import(QUOTEBOOK_MODULE, "TickData", sizeof(TickDataObject));
    if (s.tick_data == nullptr) return false;
    s.order_book = py::class_import(QUOTEBOOK_MODULE, "OrderBook", sizeof(OrderBookObject));
    if (s.order_book == nullptr) return false;
    s.holds.calls = static_cast<velmora::records::CallHolds *>(
        py::capi_import(QUENLO_MODULE, "c_call_holds", QUENLO_CALL_HOLDS_TYPE_TEXT));
    s.holds.hold = reinterpret_cast<c_hold_record_func>(
        py::capi_import(QUENLO_MODULE, "c_hold_record", QUENLO_HOLD_RECORD_TYPE_TEXT));
    s.holds.release = reinterpret_cast<c_release_record_func>(
        py::capi_import(QUENLO_MODULE, "c_release_record", QUENLO_RELEASE_RECORD_TYPE_TEXT));
    return s.holds.calls != nullptr && s.holds.hold != nullptr && s.holds.release != nullptr;
}

} // namespace

bool bind_outside() { return venuecal_import(state().venuecal) && bind_records(); }

bool import_names(PyObject *module) {
    return py::import_into(module, "abc") && py::import_into(module, "uuid") &&
           py::import_into(module, "typing", "Any") && py::import_into(module, kParentPackage, "LOGGER");
}

} // namespace feedhub
