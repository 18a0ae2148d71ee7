// What the binding files of `velmora.engine.feedhub` share with each other
// (other modules include feedhub_capi.h only).
#pragma once

#include <Python.h>

#include "base/quenlo/quotebook_capi.h"
#include "engine/feedhub_capi.h"
#include "engine/feedhub_state.h"
#include "exchange_profile/venuecal_capi.h"
#include "pyapi/arg_errors.h"
#include "quenlo/quenlo_capi.h"

namespace feedhub {

extern PyTypeObject MonitorManager_Type;
extern PyTypeObject MarketDataService_Type;
extern MonitorManagerVtable monitor_manager_vtable;
extern MarketDataServiceVtable market_data_service_vtable;

// ---- start-up (feedhub_imports.cpp, monitor_base.cpp) ----

// Binds what the state holds of venuecal, quenlo, tavish and quotebook;
// false with the exception of the first binding that failed.
bool bind_outside();
// Imports abc, uuid, typing.Any and the parent package's LOGGER into the
// module.
bool import_names(PyObject *module);
// Imports MarketDataMonitor (the package's _monitor_base.py) into the module.
bool define_monitor_base(PyObject *module);

// ---- MonitorManager (monitor_manager.cpp, monitor_feed.cpp) ----

inline MonitorManagerObject *as_manager(PyObject *self) { return reinterpret_cast<MonitorManagerObject *>(self); }

// The manager's monitor dict (borrowed), or null with RuntimeError once the
// garbage collector has cleared it.
PyObject *monitors_of(MonitorManagerObject *self);

// Feeds `market_data` to every monitor through table slot 0, refusing size
// changes of the registry while it runs; false with the error that stopped it.
bool feed_all(MonitorManagerObject *self, PyObject *market_data);
// Slot 1: wraps the header in a view, feeds it, detaches it if still held.
void manager_c_on_market_data(MonitorManagerObject *self, md_variant *header);
// The merge of every monitor's `value` (get_values and `values`).
PyObject *merged_values(MonitorManagerObject *self);

// TypeError "Argument '<name>' has incorrect type ..." unless `obj` is a
// MarketData or None.
bool check_record_or_none(PyObject *obj, const char *name);

// ---- MarketDataService (market_data_service*.cpp) ----

// The standard TypeError unless `obj` is exactly a str (or None, which the
// callers let through to fail or count as "not given" later).
inline bool check_str_or_none(PyObject *obj, const char *name) {
    return py::check_arg_type(obj, &PyUnicode_Type, name, /*none_ok=*/true, /*exact=*/true);
}

inline MarketDataServiceObject *as_service(PyObject *self) {
    return reinterpret_cast<MarketDataServiceObject *>(self);
}

// The record's header, or null with ValueError when it has none.
md_variant *header_of_record(PyObject *record);

// The C entries behind the service's table (feed side).
void service_c_subscription_buffer_extend(MarketDataServiceObject *self);
void service_c_update_subscription(MarketDataServiceObject *self, md_variant *header);
void service_c_on_internal_data(MarketDataServiceObject *self, md_variant *header);
void service_c_on_market_data(MarketDataServiceObject *self, md_variant *header);
// The Python-level bodies: argument checks, then the C entry on the header.
bool service_feed_record(MarketDataServiceObject *self, PyObject *market_data);
bool service_feed_internal(MarketDataServiceObject *self, PyObject *internal_data);
// The ticker's price, NaN when unknown; NaN with an exception on error.
double service_market_price_of(MarketDataServiceObject *self, PyObject *ticker);
// market_price: ticker -> last price for every ticker that has a record.
PyObject *service_market_prices(MarketDataServiceObject *self);

// The bodies behind the registry and reset entries (market_data_service_monitors.cpp).
bool service_add_monitor(MarketDataServiceObject *self, PyObject *monitor);
bool service_pop_monitor(MarketDataServiceObject *self, PyObject *monitor, PyObject *monitor_id,
                         PyObject *monitor_name);
bool service_set_manager(MarketDataServiceObject *self, PyObject *manager);
bool service_clear(MarketDataServiceObject *self);

// The service's manager (a new reference), or null with RuntimeError once the
// garbage collector has cleared it. Callers hold it while they call into it:
// a monitor may replace the service's manager during a feed.
MonitorManagerObject *manager_of(MarketDataServiceObject *self);

// Readying each class (after the state is bound): readies it, publishes its
// table and adds it to the module.
bool ready_monitor_manager(PyObject *module);
bool ready_market_data_service(PyObject *module);

} // namespace feedhub
