// MarketDataService: the front door of the market-data engine. This file
// holds the class itself: construction and destruction, the Python methods,
// properties and protocols, and the C-level table whose "both" entries run a
// Python subclass's overrides. The record path is in
// market_data_service_feed.cpp, the monitor registry in
// market_data_service_monitors.cpp.
#include <cmath>
#include <limits>

#include "engine/feedhub_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/method.h"
#include "pyapi/override.h"
#include "pyapi/pending_error.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"
#include "pyapi/unraisable.h"

namespace feedhub {

namespace {

using py::Ref;

// The name under which service_finalize reports an error raised by the service's clear as
// unraisable, so the report reads as coming from the destructor.
constexpr const char *kDeallocName = "velmora.engine.feedhub.MarketDataService.__dealloc__";

// Turns a body's bool into the Python return convention: false returns null and keeps the
// exception the body set, true returns a new reference to None.
PyObject *none_or_null(bool ok) {
    if (!ok) return nullptr;
    Py_RETURN_NONE;
}

// ---- Python methods (the C bodies, without dispatch) ----

constexpr const char *kMarketData[] = {"market_data"};

// Binds exactly one argument, market_data, given by position or keyword, and leaves every type
// check to service_feed_record. It is also handed to py::Override as the base method of
// on_market_data, next to table_on_market_data.
PyObject *py_on_market_data(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSig{.function = "on_market_data", .names = kMarketData, .required = 1};
    PyObject *market_data;
    if (!py::bind(kSig, args, nargs, kwnames, &market_data)) return nullptr;
    return none_or_null(service_feed_record(as_service(self), market_data));
}

// The same as py_on_market_data for on_internal_data, with the checks left to
// service_feed_internal.
PyObject *py_on_internal_data(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"internal_data"};
    static constexpr py::Signature kSig{.function = "on_internal_data", .names = kNames, .required = 1};
    PyObject *internal_data;
    if (!py::bind(kSig, args, nargs, kwnames, &internal_data)) return nullptr;
    return none_or_null(service_feed_internal(as_service(self), internal_data));
}

// NaN alone is a valid result for a ticker without a price, so only NaN together with a pending
// exception counts as an error. An unknown ticker therefore returns float('nan') to Python, not an
// exception.
PyObject *py_get_market_price(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"ticker"};
    static constexpr py::Signature kSig{.function = "get_market_price", .names = kNames, .required = 1};
    PyObject *ticker;
    if (!py::bind(kSig, args, nargs, kwnames, &ticker)) return nullptr;
    const double price = service_market_price_of(as_service(self), ticker);
    if (std::isnan(price) && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(price);
}

// Binds the single manager argument and leaves all checking and moving of monitors to
// service_set_manager.
PyObject *py_set_manager(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"manager"};
    static constexpr py::Signature kSig{.function = "set_manager", .names = kNames, .required = 1};
    PyObject *manager;
    if (!py::bind(kSig, args, nargs, kwnames, &manager)) return nullptr;
    return none_or_null(service_set_manager(as_service(self), manager));
}

PyObject *py_add_monitor(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"monitor"};
    static constexpr py::Signature kSig{.function = "add_monitor", .names = kNames, .required = 1};
    PyObject *monitor;
    if (!py::bind(kSig, args, nargs, kwnames, &monitor)) return nullptr;
    return none_or_null(service_add_monitor(as_service(self), monitor));
}

// No argument is required here, so monitor, monitor_id and monitor_name may each be left out. Each
// value is read through kSig.slot(name), so the order of kNames decides where bind stores it.
PyObject *py_pop_monitor(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"monitor", "monitor_id", "monitor_name"};
    static constexpr py::Signature kSig{.function = "pop_monitor", .names = kNames};
    PyObject *values[3];
    if (!py::bind(kSig, args, nargs, kwnames, values)) return nullptr;
    return none_or_null(service_pop_monitor(as_service(self), values[kSig.slot("monitor")],
                                            values[kSig.slot("monitor_id")], values[kSig.slot("monitor_name")]));
}

// METH_NOARGS entry for clear; the same body runs when table_clear finds no override.
PyObject *py_clear(PyObject *self, PyObject * /*unused*/) { return none_or_null(service_clear(as_service(self))); }

// `__call__`: the record path run directly (an override of on_market_data
// is not consulted).
PyObject *service_call(PyObject *self, PyObject *args, PyObject *kwds) {
    // tp_call receives an args tuple and a kwargs dict, so it binds with bind_tuple. It shares
    // kMarketData with on_market_data, so service(md) and service(market_data=md) both work.
    static constexpr py::Signature kSig{.function = "__call__", .names = kMarketData, .required = 1};
    PyObject *market_data;
    if (!py::bind_tuple(kSig, args, kwds, &market_data)) return nullptr;
    return none_or_null(service_feed_record(as_service(self), market_data));
}

// Besides the methods, both __reduce__ and __setstate__ are routed to refuse_pickling, so a
// service can be neither pickled nor restored from pickled state.
PyMethodDef service_methods[] = {
    py::method<METH_FASTCALL | METH_KEYWORDS>("on_market_data", py_on_market_data,
        "MarketDataService.on_market_data(self, MarketData market_data) -> void"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("on_internal_data", py_on_internal_data,
        "MarketDataService.on_internal_data(self, InternalData internal_data) -> void"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("get_market_price", py_get_market_price,
        "MarketDataService.get_market_price(self, str ticker) -> double"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("set_manager", py_set_manager,
        "MarketDataService.set_manager(self, MonitorManager manager) -> void"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("add_monitor", py_add_monitor,
        "MarketDataService.add_monitor(self, monitor) -> void"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("pop_monitor", py_pop_monitor,
        "MarketDataService.pop_monitor(self, monitor=None, monitor_id=None, str monitor_name=None) -> void"),
    {"clear", py_clear, METH_NOARGS, "MarketDataService.clear(self) -> void"},
    {"__reduce__", py::refuse_pickling<py::kNoDefaultReduce>, METH_NOARGS, "MarketDataService.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kNoDefaultReduce>, METH_O, "MarketDataService.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- properties ----

PyObject *field_or_none(PyObject *field) { return Py_NewRef(field != nullptr ? field : Py_None); }

// Each getter hands out the field itself, not a copy. A field that service_clear_references has
// nulled reads as None.
PyObject *get_subscriptions(PyObject *self, void *) { return field_or_none(as_service(self)->subscriptions); }
PyObject *get_profile(PyObject *self, void *) { return field_or_none(as_service(self)->profile); }
PyObject *get_monitor(PyObject *self, void *) { return field_or_none(as_service(self)->monitor); }
PyObject *get_monitor_manager(PyObject *self, void *) { return field_or_none(as_service(self)->monitor_manager); }
// NaN until the first record is accepted and again after clear.
PyObject *get_timestamp(PyObject *self, void *) { return PyFloat_FromDouble(as_service(self)->timestamp); }
PyObject *get_n_subscribed(PyObject *self, void *) { return PyLong_FromSize_t(as_service(self)->n_subscribed); }
// Builds a new dict on every read through service_market_prices.
PyObject *get_market_price(PyObject *self, void *) { return service_market_prices(as_service(self)); }

// A NaN clock returns None before the profile is examined, so a service with no records never
// raises here. Otherwise the profile must still be an ExchangeProfile, since it is null after
// tp_clear. It is kept in a Ref while its C table converts the seconds to a datetime.
PyObject *get_market_time(PyObject *self, void *) {
    MarketDataServiceObject *service = as_service(self);
    if (std::isnan(service->timestamp)) Py_RETURN_NONE;
    if (service->profile == nullptr || !PyObject_TypeCheck(service->profile, state().venuecal.ExchangeProfile)) {
        PyErr_SetString(PyExc_RuntimeError, "MarketDataService has no exchange profile");
        return nullptr;
    }
    Ref profile = Ref::borrow(service->profile);
    auto *held = reinterpret_cast<ExchangeProfileObject *>(profile.get());
    return held->vtable->c_timestamp_to_datetime(held, service->timestamp);
}

// Passes null or None straight through; otherwise calls the datetime's date(), so the date follows
// the profile's time zone, not UTC.
PyObject *get_market_date(PyObject *self, void *) {
    Ref market_time = Ref::steal(get_market_time(self, nullptr));
    if (!market_time || market_time.get() == Py_None) return market_time.release();
    return PyObject_CallMethod(market_time.get(), "date", nullptr);
}

PyGetSetDef service_getset[] = {
    {"subscriptions", get_subscriptions, nullptr,
     "MarketDataService.subscriptions -> dict: ticker -> index of its subscription (the map itself)", nullptr},
    {"profile", get_profile, nullptr, "MarketDataService.profile -> ExchangeProfile", nullptr},
    {"timestamp", get_timestamp, nullptr,
     "MarketDataService.timestamp -> float: unix seconds of the last record; NaN before the first", nullptr},
    {"n_subscribed", get_n_subscribed, nullptr, "MarketDataService.n_subscribed -> int: tickers seen", nullptr},
    {"monitor", get_monitor, nullptr, "MarketDataService.monitor -> dict: monitor id -> monitor (the registry itself)",
     nullptr},
    {"monitor_manager", get_monitor_manager, nullptr, "MarketDataService.monitor_manager -> MonitorManager", nullptr},
    {"market_price", get_market_price, nullptr,
     "MarketDataService.market_price -> dict: ticker -> last market price, for every ticker with a record", nullptr},
    {"market_time", get_market_time, nullptr,
     "MarketDataService.market_time -> datetime | None: the clock at the profile's time zone", nullptr},
    {"market_date", get_market_date, nullptr, "MarketDataService.market_date -> date | None: the clock's date",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- protocols: the monitor registry by id, the length as tickers seen ----

Py_ssize_t service_length(PyObject *self) { return static_cast<Py_ssize_t>(as_service(self)->n_subscribed); }

// service[monitor_id] reads the monitor registry, not the subscriptions. The registry is null only
// after the GC cleared the service, and that case gives RuntimeError.
PyObject *service_subscript(PyObject *self, PyObject *monitor_id) {
    PyObject *registry = as_service(self)->monitor;
    if (registry == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "MarketDataService has no monitor registry");
        return nullptr;
    }
    return PyObject_GetItem(registry, monitor_id); // KeyError(monitor_id) when absent
}

// The sequence form turns an integer index into a Python int key. So service[3] looks up monitor
// id 3 in the registry, not the fourth monitor.
PyObject *service_item(PyObject *self, Py_ssize_t index) {
    Ref monitor_id = Ref::steal(PyLong_FromSsize_t(index));
    return monitor_id ? service_subscript(self, monitor_id.get()) : nullptr;
}

// Both protocols report the length as n_subscribed, the count of tickers seen, while their items
// come from the monitor registry.
PyMappingMethods service_as_mapping = {
    .mp_length = service_length,
    .mp_subscript = service_subscript,
};

PySequenceMethods service_as_sequence = {
    .sq_length = service_length,
    .sq_item = service_item,
};

// ---- lifecycle ----

// The profile a service takes when none is given: venuecal's PROFILE now.
PyObject *active_profile() {
    // PROFILE is a pointer to venuecal's variable and is read on each call, so a later profile
    // switch affects every service made afterwards. A null or non-ExchangeProfile value raises
    // RuntimeError.
    PyObject *profile = *state().venuecal.PROFILE;
    if (profile == nullptr || !PyObject_TypeCheck(profile, state().venuecal.ExchangeProfile)) {
        PyErr_SetString(PyExc_RuntimeError, "venuecal.PROFILE is not an ExchangeProfile");
        return nullptr;
    }
    return Py_NewRef(profile);
}

// Builds a complete object before __init__ runs, so a subclass that never calls the base __init__
// still has dicts, a profile and a manager.
PyObject *service_new(PyTypeObject *type, PyObject * /*args*/, PyObject * /*kwds*/) {
    // A complete service over PROFILE; __init__ picks the profile. Arguments
    // are left to __init__, so subclasses may take their own.
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    MarketDataServiceObject *service = as_service(self.get());
    // The table is set first: if a later step fails, dropping self runs the finalizer, which calls
    // clear through this table.
    service->vtable = &market_data_service_vtable;
    service->timestamp = std::numeric_limits<double>::quiet_NaN();
    service->subscriptions = PyDict_New();
    service->monitor = PyDict_New();
    service->profile = active_profile();
    // Every service gets its own fresh MonitorManager, made by calling the type with no arguments.
    service->monitor_manager = PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&MonitorManager_Type));
    // All four allocations are tried before this check. On failure the exception of the step that
    // failed stays set, and the partly filled object is released through the Ref.
    if (service->subscriptions == nullptr || service->monitor == nullptr || service->profile == nullptr ||
        service->monitor_manager == nullptr) {
        return nullptr;
    }
    return self.release();
}

// Replaces the profile that __new__ chose. MarketDataService() and MarketDataService(None) take
// PROFILE as it is at this call, while MarketDataService(p) keeps p once it passes the
// ExchangeProfile check.
int service_init(PyObject *self, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {"profile"};
    static constexpr py::Signature kSig{.function = "MarketDataService", .names = kNames};
    PyObject *profile;
    if (!py::bind_tuple(kSig, args, kwds, &profile)) return -1;
    if (profile == nullptr) profile = Py_None;
    if (!py::check_arg_type(profile, state().venuecal.ExchangeProfile, "profile", /*none_ok=*/true)) return -1;
    Ref chosen = profile == Py_None ? Ref::steal(active_profile()) : Ref::borrow(profile);
    if (!chosen) return -1;
    py::replace_field(as_service(self)->profile, chosen.get());
    return 0;
}

// Only the four object fields take part in GC; the subscription buffer is plain calloc'd memory
// and is not visited.
int service_traverse(PyObject *self, visitproc visit, void *arg) {
    MarketDataServiceObject *service = as_service(self);
    Py_VISIT(service->subscriptions);
    Py_VISIT(service->profile);
    Py_VISIT(service->monitor);
    Py_VISIT(service->monitor_manager);
    return 0;
}

// GC's clear nulls the object fields but leaves the buffer for dealloc. Afterwards the getters
// read None, while service[...] and market_time raise RuntimeError.
int service_clear_references(PyObject *self) {
    MarketDataServiceObject *service = as_service(self);
    py::replace_field(service->subscriptions, nullptr);
    py::replace_field(service->profile, nullptr);
    py::replace_field(service->monitor, nullptr);
    py::replace_field(service->monitor_manager, nullptr);
    return 0;
}

// Destruction first runs the service's clear through the table, so a
// subclass's override runs; this is the finalizer, which the interpreter runs
// once with the object still whole (also when a cycle is collected) and
// which may resurrect it (a traceback of a failing override holds it).
void service_finalize(PyObject *self) {
    // Sets aside an exception that is already pending when finalization starts, so the check below
    // sees only what clear raised.
    py::PendingError aside;
    MarketDataServiceObject *service = as_service(self);
    // Dispatching through the table runs a Python subclass's clear override, not only the C body.
    service->vtable->clear(service);
    // An error of the clear is printed with its traceback and reported as
    // unraisable under the destructor's name.
    if (PyErr_Occurred()) py::report_unraisable(kDeallocName, nullptr, py::Echo::printed_first);
}

void service_dealloc(PyObject *self) {
    // A negative result means the finalizer resurrected the object, for example through a
    // traceback that references it, so teardown stops and the object lives on.
    if (PyObject_CallFinalizerFromDealloc(self) < 0) return; // resurrected
    // Untracked before any field is released, so the collector never visits an object that is half
    // torn down.
    PyObject_GC_UnTrack(self);
    MarketDataServiceObject *service = as_service(self);
    // An override of clear that did not call the base's leaves the buffer.
    subscriptions::release(service->subscription_buffer, service->subscription_capacity, service->n_subscribed);
    // Drops whatever object references tp_clear or clear left; the type's tp_free then returns the
    // memory.
    service_clear_references(self);
    Py_TYPE(self)->tp_free(self);
}

// ---- the table entries ----

// An override's result is dropped; what it raised stays set for the caller.

void table_on_internal_data(MarketDataServiceObject *self, PyObject *internal_data) {
    // When the instance's class defines its own on_internal_data, that override is called with the
    // record. Otherwise the C body runs directly, without binding arguments again.
    py::Override override(self, &MarketDataService_Type, "on_internal_data", py_on_internal_data);
    if (!override.absent()) override.call(internal_data);
    else service_feed_internal(self, internal_data);
}

void table_on_market_data(MarketDataServiceObject *self, PyObject *market_data) {
    py::Override override(self, &MarketDataService_Type, "on_market_data", py_on_market_data);
    if (!override.absent()) override.call(market_data);
    else service_feed_record(self, market_data);
}

// An override's result is converted with PyFloat_AsDouble. A return of 2 gives 2.0, while a return
// of "x" gives -1.0 with TypeError set, and this entry returns NaN with that TypeError still
// pending, as slot 6 promises.
double table_get_market_price(MarketDataServiceObject *self, PyObject *ticker) {
    py::Override override(self, &MarketDataService_Type, "get_market_price", py_get_market_price);
    if (override.absent()) return service_market_price_of(self, ticker);
    Ref result = override.call(ticker);
    if (!result) return std::numeric_limits<double>::quiet_NaN();
    const double price = PyFloat_AsDouble(result.get());
    return price == -1.0 && PyErr_Occurred() ? std::numeric_limits<double>::quiet_NaN() : price;
}

void table_set_manager(MarketDataServiceObject *self, PyObject *manager) {
    py::Override override(self, &MarketDataService_Type, "set_manager", py_set_manager);
    if (!override.absent()) override.call(manager);
    else service_set_manager(self, manager);
}

void table_add_monitor(MarketDataServiceObject *self, PyObject *monitor) {
    py::Override override(self, &MarketDataService_Type, "add_monitor", py_add_monitor);
    if (!override.absent()) override.call(monitor);
    else service_add_monitor(self, monitor);
}

// C callers may pass null for an argument they leave out. The given array maps it to None, so the
// override and the body both receive Python values only.
void table_pop_monitor(MarketDataServiceObject *self, PyObject *monitor, PyObject *monitor_id,
                       PyObject *monitor_name) {
    // Null stands for an argument not given, which is None.
    PyObject *given[] = {monitor ? monitor : Py_None, monitor_id ? monitor_id : Py_None,
                         monitor_name ? monitor_name : Py_None};
    py::Override override(self, &MarketDataService_Type, "pop_monitor", py_pop_monitor);
    if (!override.absent()) override.call(given[0], given[1], given[2]);
    else service_pop_monitor(self, given[0], given[1], given[2]);
}

// The finalizer reaches this entry, so a clear override runs during destruction too.
void table_clear(MarketDataServiceObject *self) {
    py::Override override(self, &MarketDataService_Type, "clear", py_clear);
    if (!override.absent()) override.call();
    else service_clear(self);
}

} // namespace

// Slots follow MarketDataServiceVtable's order. Entries 0 to 3 are the feed file's C bodies with
// no dispatch, and 4 to 10 are the dispatchers above.
MarketDataServiceVtable market_data_service_vtable = {
    .c_subscription_buffer_extend = service_c_subscription_buffer_extend,
    .c_update_subscription = service_c_update_subscription,
    .c_on_internal_data = service_c_on_internal_data,
    .c_on_market_data = service_c_on_market_data,
    .on_internal_data = table_on_internal_data,
    .on_market_data = table_on_market_data,
    .get_market_price = table_get_market_price,
    .set_manager = table_set_manager,
    .add_monitor = table_add_monitor,
    .pop_monitor = table_pop_monitor,
    .clear = table_clear,
};

// BASETYPE allows Python subclasses, whose overrides the table entries look up. HAVE_GC pairs with
// tp_traverse and tp_clear, and tp_finalize runs clear before service_dealloc.
PyTypeObject MarketDataService_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.engine.feedhub.MarketDataService",
    .tp_basicsize = sizeof(MarketDataServiceObject),
    .tp_dealloc = service_dealloc,
    .tp_as_sequence = &service_as_sequence,
    .tp_as_mapping = &service_as_mapping,
    .tp_call = service_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "MarketDataService(ExchangeProfile profile=None)\n\n"
              "Tracks every subscribed ticker's last price and time and feeds each record to the enabled monitors "
              "of its MonitorManager. Without a profile it follows the active one (PROFILE).",
    .tp_traverse = service_traverse,
    .tp_clear = service_clear_references,
    .tp_methods = service_methods,
    .tp_getset = service_getset,
    .tp_init = service_init,
    .tp_new = service_new,
    .tp_finalize = service_finalize,
};

// Readies the type, publishes the table under the text declared in feedhub_capi.h, and adds the
// class to the module. It returns false with the exception set on any failure.
bool ready_market_data_service(PyObject *module) {
    return py::add_type(module, &MarketDataService_Type, &market_data_service_vtable, MARKET_DATA_SERVICE_VTABLE_TEXT);
}

} // namespace feedhub
