// The classes of `velmora.engine.feedhub` as other modules bind them: the
// object layouts of `MonitorManager` and `MarketDataService`, their C-level
// method tables in slot order (each published under `__vtable__` in its
// class's dict with the type text below), and the module's one C export,
// the service singleton `MDS`, published in `__capi__`.
//
//     auto *mds = static_cast<PyObject **>(py::capi_import(FEEDHUB_MODULE, "MDS", FEEDHUB_MDS_TYPE_TEXT));
//     auto *service = reinterpret_cast<MarketDataServiceObject *>(*mds);   // read at each use
//     service->vtable->c_on_market_data(service, header);
//     if (PyErr_Occurred()) ...
//
// Include roots: velmora/ (this file is "engine/feedhub_capi.h"), native/.
#pragma once

#include <Python.h>

#include <stddef.h>

#include "records/md_variant.h"
#include "subscriptions/subscription_table.h"

#define FEEDHUB_MODULE "velmora.engine.feedhub"

struct MonitorManagerObject;
struct MarketDataServiceObject;

// C-level methods of MonitorManager, in slot order. Entries that return
// nothing leave a Python exception set on failure; callers test for one right
// after the call. Every entry but slot 1 runs a Python subclass's override of
// the method of the same name when the instance has one.
struct MonitorManagerVtable {
    // 0: feeds the record (a MarketData or None) to the monitor registered
    // under `monitor_id` when it is enabled; nothing when none is.
    void (*feed_monitor)(MonitorManagerObject *self, PyObject *monitor_id, PyObject *market_data);
    // 1: feeds every monitor a view of `header` (owner flag 0). The header
    // stays the caller's and must be valid during the call; a view a monitor
    // still holds afterwards is detached from it (reads then raise).
    void (*c_on_market_data)(MonitorManagerObject *self, md_variant *header);
    // 2: feeds every monitor the record object (a MarketData or None).
    void (*on_market_data)(MonitorManagerObject *self, PyObject *market_data);
    // 3: registers the monitor under its `monitor_id`, replacing one there.
    void (*add_monitor)(MonitorManagerObject *self, PyObject *monitor);
    // 4: removes the monitor of `monitor_id`; KeyError(monitor_id) when none.
    void (*pop_monitor)(MonitorManagerObject *self, PyObject *monitor_id);
    // 5: removes every monitor.
    void (*clear_monitors)(MonitorManagerObject *self);
    // 6, 7: hooks run on entering and leaving a `with` block; no-ops here.
    void (*start)(MonitorManagerObject *self);
    void (*stop)(MonitorManagerObject *self);
    // 8: removes every monitor (overridden apart from clear_monitors).
    void (*clear)(MonitorManagerObject *self);
    // 9: a new dict merging every monitor's `value`; null on error.
    PyObject *(*get_values)(MonitorManagerObject *self);
};

#define MONITOR_MANAGER_VTABLE_TEXT "struct MonitorManagerVtable *"

struct MonitorManagerObject {
    PyObject_HEAD
    MonitorManagerVtable *vtable;
    PyObject *monitor; // dict: monitor id -> monitor, in registration order
};

// C-level methods of MarketDataService, in slot order, with the same
// conventions. Slots 0 to 3 are C only; slots 4 to 10 run a Python
// subclass's override of the method of the same name.
struct MarketDataServiceVtable {
    // 0: grows the subscription buffer (MemoryError "Failed to extend
    // mds_subscription buffer"; the old buffer stays).
    void (*c_subscription_buffer_extend)(MarketDataServiceObject *self);
    // 1: registers the header's ticker when it is new and counts the record
    // in its entry; ValueError for a data type that has no subscription flag.
    void (*c_update_subscription)(MarketDataServiceObject *self, md_variant *header);
    // 2: feeds the header to the manager's monitors; nothing else.
    void (*c_on_internal_data)(MarketDataServiceObject *self, md_variant *header);
    // 3: counts the record, moves the clock, feeds the monitors.
    void (*c_on_market_data)(MarketDataServiceObject *self, md_variant *header);
    // 4, 5: the same for record objects (their `header`).
    void (*on_internal_data)(MarketDataServiceObject *self, PyObject *internal_data);
    void (*on_market_data)(MarketDataServiceObject *self, PyObject *market_data);
    // 6: the ticker's last market price, NaN when it has none; on error NaN
    // with an exception set.
    double (*get_market_price)(MarketDataServiceObject *self, PyObject *ticker);
    // 7: moves every registered monitor to `manager` (a MonitorManager).
    void (*set_manager)(MarketDataServiceObject *self, PyObject *manager);
    // 8: registers a monitor with the service and its manager.
    void (*add_monitor)(MarketDataServiceObject *self, PyObject *monitor);
    // 9: unregisters one monitor, chosen by id, else by name, else by object
    // (each argument may be None or null for "not given").
    void (*pop_monitor)(MarketDataServiceObject *self, PyObject *monitor, PyObject *monitor_id,
                        PyObject *monitor_name);
    // 10: forgets every subscription and monitor; the clock becomes NaN.
    void (*clear)(MarketDataServiceObject *self);
};

#define MARKET_DATA_SERVICE_VTABLE_TEXT "struct MarketDataServiceVtable *"

struct MarketDataServiceObject {
    PyObject_HEAD
    MarketDataServiceVtable *vtable;
    size_t subscription_capacity;          // entries the buffer holds; 0 without one
    PyObject *subscriptions;               // dict: ticker -> index of its entry
    mds_subscription *subscription_buffer; // calloc'd, owned; null without one
    PyObject *profile;                     // ExchangeProfile
    double timestamp;                      // unix seconds of the last accepted record; NaN before
    size_t n_subscribed;                   // entries in use
    PyObject *monitor;                     // dict: monitor id -> monitor
    PyObject *monitor_manager;             // MonitorManager
};

// The `__capi__` entry "MDS": the address of the C variable that holds the
// service singleton.
#define FEEDHUB_MDS_TYPE_TEXT "struct MarketDataServiceObject *"

static_assert(offsetof(MonitorManagerObject, vtable) == 16, "MonitorManager: the table follows the object head");
static_assert(offsetof(MonitorManagerObject, monitor) == 24, "MonitorManager.monitor");
static_assert(offsetof(MarketDataServiceObject, subscription_capacity) == 24, "MarketDataService field order");
static_assert(offsetof(MarketDataServiceObject, monitor_manager) == 80, "MarketDataService field order");
