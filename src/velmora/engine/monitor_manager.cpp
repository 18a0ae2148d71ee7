// MonitorManager: holds monitors by id in registration order, feeds records
// to the enabled ones and merges their values. Its C-level table runs a
// Python subclass's overrides; the feeding loop and the raw-header entry are
// in monitor_feed.cpp.
#include "engine/feedhub_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/dict_items.h"
#include "pyapi/method.h"
#include "pyapi/override.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace feedhub {

namespace {

using py::Ref;

// ---- the C bodies ----

// Calls `monitor` with the record when its `enabled` is true.
bool feed_one(PyObject *monitor, PyObject *market_data) {
    // `enabled` is read afresh on each call, so a monitor can switch itself off or on between
    // records.
    const State &s = state();
    Ref enabled = Ref::steal(PyObject_GetAttr(monitor, s.names.enabled));
    if (!enabled) return false;
    const int truth = PyObject_IsTrue(enabled.get());
    // PyObject_IsTrue gives 1, 0 or -1. A result of 0 skips the monitor and counts as success; -1
    // is a failed truth test and returns false with its error set.
    if (truth <= 0) return truth == 0;
    // monitor.__call__(market_data), without making a bound method when
    // __call__ is a plain method of the monitor's class. The slot in front
    // of the arguments is the callee's to use (PY_VECTORCALL_ARGUMENTS_OFFSET).
    PyObject *args[] = {nullptr, monitor, market_data};
    Ref result =
        Ref::steal(PyObject_VectorcallMethod(s.names.call, args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    // The monitor's return value is dropped; only whether the call raised matters.
    return static_cast<bool>(result);
}

bool feed_monitor_impl(MonitorManagerObject *self, PyObject *monitor_id, PyObject *market_data) {
    PyObject *monitors = monitors_of(self);
    if (monitors == nullptr) return false;
    Ref monitor = Ref::borrow(PyDict_GetItemWithError(monitors, monitor_id));
    // An unknown id is not an error: nothing is fed and true is returned. The exception is when
    // the lookup itself raised, for example on an unhashable id.
    if (!monitor) return !PyErr_Occurred();
    return feed_one(monitor.get(), market_data);
}

bool add_monitor_impl(MonitorManagerObject *self, PyObject *monitor) {
    PyObject *monitors = monitors_of(self);
    if (monitors == nullptr) return false;
    Ref monitor_id = Ref::steal(PyObject_GetAttrString(monitor, "monitor_id"));
    // There is no duplicate check here. An id that is already present keeps its place in the
    // dict's order, and its monitor is replaced.
    return monitor_id && PyDict_SetItem(monitors, monitor_id.get(), monitor) == 0;
}

bool pop_monitor_impl(MonitorManagerObject *self, PyObject *monitor_id) {
    PyObject *monitors = monitors_of(self);
    return monitors != nullptr && PyDict_DelItem(monitors, monitor_id) == 0; // KeyError(monitor_id) when absent
}

bool clear_impl(MonitorManagerObject *self) {
    PyObject *monitors = monitors_of(self);
    if (monitors == nullptr) return false;
    // Emptying the dict drops the registry's references to the monitors, while the dict object
    // itself stays in place.
    PyDict_Clear(monitors);
    return true;
}

// ---- Python methods (the C bodies, without dispatch) ----

PyObject *none_or_null(bool ok) {
    // Turns a C result into the Python one: None on success, or null when an error is already set.
    if (!ok) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_feed_monitor(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"monitor_id", "market_data"};
    static constexpr py::Signature kSig{.function = "feed_monitor", .names = kNames, .required = 2};
    PyObject *values[2];
    if (!py::bind(kSig, args, nargs, kwnames, values)) return nullptr;
    PyObject *monitor_id = values[kSig.slot("monitor_id")], *market_data = values[kSig.slot("market_data")];
    // None passes this check and is fed to the monitor as it is.
    if (!check_record_or_none(market_data, "market_data")) return nullptr;
    return none_or_null(feed_monitor_impl(as_manager(self), monitor_id, market_data));
}

constexpr const char *kMarketData[] = {"market_data"};

PyObject *py_on_market_data(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSig{.function = "on_market_data", .names = kMarketData, .required = 1};
    PyObject *market_data;
    if (!py::bind(kSig, args, nargs, kwnames, &market_data)) return nullptr;
    if (!check_record_or_none(market_data, "market_data")) return nullptr;
    // Feeds every monitor directly. This method is itself what a subclass would override, so no
    // table lookup happens here.
    return none_or_null(feed_all(as_manager(self), market_data));
}

PyObject *py_add_monitor(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"monitor"};
    static constexpr py::Signature kSig{.function = "add_monitor", .names = kNames, .required = 1};
    PyObject *monitor;
    if (!py::bind(kSig, args, nargs, kwnames, &monitor)) return nullptr;
    return none_or_null(add_monitor_impl(as_manager(self), monitor));
}

PyObject *py_pop_monitor(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"monitor_id"};
    static constexpr py::Signature kSig{.function = "pop_monitor", .names = kNames, .required = 1};
    PyObject *monitor_id;
    if (!py::bind(kSig, args, nargs, kwnames, &monitor_id)) return nullptr;
    return none_or_null(pop_monitor_impl(as_manager(self), monitor_id));
}

// clear_monitors and clear share one body but are separate table entries, so a subclass may
// override either one alone.
PyObject *py_clear_monitors(PyObject *self, PyObject * /*unused*/) { return none_or_null(clear_impl(as_manager(self))); }
PyObject *py_clear(PyObject *self, PyObject * /*unused*/) { return none_or_null(clear_impl(as_manager(self))); }
// start and stop do nothing on the base class. They exist to be overridden, and __enter__ and
// __exit__ reach them through the table.
PyObject *py_start(PyObject * /*self*/, PyObject * /*unused*/) { Py_RETURN_NONE; }
PyObject *py_stop(PyObject * /*self*/, PyObject * /*unused*/) { Py_RETURN_NONE; }
PyObject *py_get_values(PyObject *self, PyObject * /*unused*/) { return merged_values(as_manager(self)); }

// This goes through the table, so a subclass's start override runs. The manager itself is what the
// with-statement binds.
PyObject *py_enter(PyObject *self, PyObject * /*unused*/) {
    MonitorManagerObject *manager = as_manager(self);
    manager->vtable->start(manager);
    if (PyErr_Occurred()) return nullptr;
    return Py_NewRef(self);
}

PyObject *py_exit(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"exc_type", "exc_val", "exc_tb"};
    static constexpr py::Signature kSig{.function = "__exit__", .names = kNames, .required = 3};
    PyObject *values[3];
    // All three arguments are required, so __exit__ fails on a call that passes fewer.
    if (!py::bind(kSig, args, nargs, kwnames, values)) return nullptr;
    MonitorManagerObject *manager = as_manager(self);
    manager->vtable->stop(manager);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE; // a falsy result: an exception from the body propagates
}

// `__call__`: the loop of on_market_data, run directly (an override of
// on_market_data is not consulted; one of feed_monitor is).
PyObject *manager_call(PyObject *self, PyObject *args, PyObject *kwds) {
    // tp_call receives a tuple and a dict of arguments, which is why this uses bind_tuple instead
    // of bind.
    static constexpr py::Signature kSig{.function = "__call__", .names = kMarketData, .required = 1};
    PyObject *market_data;
    if (!py::bind_tuple(kSig, args, kwds, &market_data)) return nullptr;
    if (!check_record_or_none(market_data, "market_data")) return nullptr;
    return none_or_null(feed_all(as_manager(self), market_data));
}

// Every method here is the base class's own body; the table entries further down decide whether a
// subclass override runs instead. Pickling is refused outright.
PyMethodDef manager_methods[] = {
    py::method<METH_FASTCALL | METH_KEYWORDS>("feed_monitor", py_feed_monitor,
        "MonitorManager.feed_monitor(self, monitor_id, MarketData market_data) -> void"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("on_market_data", py_on_market_data,
        "MonitorManager.on_market_data(self, MarketData market_data) -> void"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("add_monitor", py_add_monitor,
        "MonitorManager.add_monitor(self, monitor) -> void"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("pop_monitor", py_pop_monitor,
        "MonitorManager.pop_monitor(self, monitor_id) -> void"),
    {"clear_monitors", py_clear_monitors, METH_NOARGS, "MonitorManager.clear_monitors(self) -> void"},
    {"start", py_start, METH_NOARGS, "MonitorManager.start(self) -> void"},
    {"stop", py_stop, METH_NOARGS, "MonitorManager.stop(self) -> void"},
    {"clear", py_clear, METH_NOARGS, "MonitorManager.clear(self) -> void"},
    {"get_values", py_get_values, METH_NOARGS, "MonitorManager.get_values(self) -> dict"},
    {"__enter__", py_enter, METH_NOARGS, "MonitorManager.__enter__(self)"},
    py::method<METH_FASTCALL | METH_KEYWORDS>("__exit__", py_exit,
        "MonitorManager.__exit__(self, exc_type, exc_val, exc_tb)"),
    {"__reduce__", py::refuse_pickling<py::kNoDefaultReduce>, METH_NOARGS, "MonitorManager.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kNoDefaultReduce>, METH_O, "MonitorManager.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// ---- properties and protocols ----

PyObject *get_monitor(PyObject *self, void * /*closure*/) {
    // Returns the live registry dict, not a copy, so changes made through it change what gets fed.
    // It returns None once tp_clear has dropped the registry.
    PyObject *monitors = as_manager(self)->monitor;
    return Py_NewRef(monitors != nullptr ? monitors : Py_None);
}

// Calls merged_values directly, so this property never consults a get_values override.
PyObject *get_values_property(PyObject *self, void * /*closure*/) { return merged_values(as_manager(self)); }

PyGetSetDef manager_getset[] = {
    {"monitor", get_monitor, nullptr, "MonitorManager.monitor -> dict: monitor id -> monitor (the registry itself)",
     nullptr},
    {"values", get_values_property, nullptr, "MonitorManager.values -> dict: the merged values of every monitor",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int manager_contains(PyObject *self, PyObject *monitor_id) {
    PyObject *monitors = monitors_of(as_manager(self));
    // -1 with RuntimeError is the sq_contains failure value, so `id in manager` raises when the
    // registry is gone.
    return monitors != nullptr ? PyDict_Contains(monitors, monitor_id) : -1;
}

PySequenceMethods manager_as_sequence = {
    .sq_contains = manager_contains,
};

// ---- lifecycle ----

PyObject *manager_new(PyTypeObject *type, PyObject * /*args*/, PyObject * /*kwds*/) {
    // Arguments are ignored: subclasses may take their own in __init__.
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    MonitorManagerObject *manager = as_manager(self.get());
    // These are set here in tp_new rather than in __init__, so a subclass whose __init__ skips the
    // base's still has its table and registry.
    manager->vtable = &monitor_manager_vtable;
    manager->monitor = PyDict_New();
    if (manager->monitor == nullptr) return nullptr;
    return self.release();
}

// Only the registry is visited, because it is the one Python reference the object owns.
int manager_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(as_manager(self)->monitor);
    return 0;
}

int manager_clear_references(PyObject *self) {
    py::replace_field(as_manager(self)->monitor, nullptr);
    return 0;
}

void manager_dealloc(PyObject *self) {
    // The object is untracked first so the collector cannot visit it while its registry is being
    // dropped.
    PyObject_GC_UnTrack(self);
    manager_clear_references(self);
    Py_TYPE(self)->tp_free(self);
}

// ---- the table entries ----

// An override's result is dropped; what it raised stays set for the caller.

void table_feed_monitor(MonitorManagerObject *self, PyObject *monitor_id, PyObject *market_data) {
    // Every table entry follows this pattern: when Override finds a Python override, it is called
    // with the same arguments; otherwise the C body runs directly.
    py::Override override(self, &MonitorManager_Type, "feed_monitor", py_feed_monitor);
    if (!override.absent()) override.call(monitor_id, market_data);
    else feed_monitor_impl(self, monitor_id, market_data);
}

void table_on_market_data(MonitorManagerObject *self, PyObject *market_data) {
    py::Override override(self, &MonitorManager_Type, "on_market_data", py_on_market_data);
    // The C path checks the record itself, because py_on_market_data's check is skipped when no
    // override exists.
    if (!override.absent()) override.call(market_data);
    else if (check_record_or_none(market_data, "market_data")) feed_all(self, market_data);
}

void table_add_monitor(MonitorManagerObject *self, PyObject *monitor) {
    py::Override override(self, &MonitorManager_Type, "add_monitor", py_add_monitor);
    if (!override.absent()) override.call(monitor);
    else add_monitor_impl(self, monitor);
}

void table_pop_monitor(MonitorManagerObject *self, PyObject *monitor_id) {
    py::Override override(self, &MonitorManager_Type, "pop_monitor", py_pop_monitor);
    if (!override.absent()) override.call(monitor_id);
    else pop_monitor_impl(self, monitor_id);
}

void table_clear_monitors(MonitorManagerObject *self) {
    py::Override override(self, &MonitorManager_Type, "clear_monitors", py_clear_monitors);
    if (!override.absent()) override.call();
    else clear_impl(self);
}

// The base's start and stop do nothing.
void table_start(MonitorManagerObject *self) {
    py::Override(self, &MonitorManager_Type, "start", py_start).call();
}

void table_stop(MonitorManagerObject *self) {
    py::Override(self, &MonitorManager_Type, "stop", py_stop).call();
}

void table_clear(MonitorManagerObject *self) {
    py::Override override(self, &MonitorManager_Type, "clear", py_clear);
    if (!override.absent()) override.call();
    else clear_impl(self);
}

PyObject *table_get_values(MonitorManagerObject *self) {
    py::Override override(self, &MonitorManager_Type, "get_values", py_get_values);
    if (override.absent()) return merged_values(self);
    Ref result = override.call();
    if (!result) return nullptr;
    // An override may return a dict or None. Anything else raises TypeError; a list, for instance,
    // gives "Expected dict, got list".
    if (!PyDict_Check(result.get()) && result.get() != Py_None) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", "dict", Py_TYPE(result.get())->tp_name);
        return nullptr;
    }
    return result.release();
}

} // namespace

// c_on_market_data is the only entry without an Override wrapper, so the raw-header feed in
// monitor_feed.cpp cannot be replaced from Python.
MonitorManagerVtable monitor_manager_vtable = {
    .feed_monitor = table_feed_monitor,
    .c_on_market_data = manager_c_on_market_data,
    .on_market_data = table_on_market_data,
    .add_monitor = table_add_monitor,
    .pop_monitor = table_pop_monitor,
    .clear_monitors = table_clear_monitors,
    .start = table_start,
    .stop = table_stop,
    .clear = table_clear,
    .get_values = table_get_values,
};

// BASETYPE lets Python subclass the type. HAVE_GC, with traverse and clear, lets cycles through
// the registry, such as a monitor holding its manager, be collected.
PyTypeObject MonitorManager_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.engine.feedhub.MonitorManager",
    .tp_basicsize = sizeof(MonitorManagerObject),
    .tp_dealloc = manager_dealloc,
    .tp_as_sequence = &manager_as_sequence,
    .tp_call = manager_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "MonitorManager()\n\n"
              "Holds market-data monitors by id and feeds every record to the enabled ones, in registration order.",
    .tp_traverse = manager_traverse,
    .tp_clear = manager_clear_references,
    .tp_methods = manager_methods,
    .tp_getset = manager_getset,
    .tp_new = manager_new,
};

PyObject *monitors_of(MonitorManagerObject *self) {
    // Returns a borrowed reference; it is null with RuntimeError after tp_clear has emptied the
    // field.
    if (self->monitor == nullptr) PyErr_SetString(PyExc_RuntimeError, "MonitorManager has no monitor registry");
    return self->monitor;
}

bool check_record_or_none(PyObject *obj, const char *name) {
    // None is accepted, so every path that uses this check may feed None to the monitors.
    return py::check_arg_type(obj, state().market_data, name, /*none_ok=*/true);
}

bool feed_all(MonitorManagerObject *self, PyObject *market_data) {
    // Held for the loop: a monitor may drop the last other reference to the
    // manager (a service's set_manager) while it is being fed.
    Ref keep_self = Ref::borrow(reinterpret_cast<PyObject *>(self));
    // The dict is held as well, so replacing or dropping the registry during the feed does not
    // free the dict being walked.
    Ref monitors = Ref::borrow(monitors_of(self));
    if (!monitors) return false;
    // On the base class, entry 0 would look each id up again and find the
    // monitor this walk already holds (nothing runs in between); feeding it
    // directly saves hashing every id (a Python-level __hash__ for UUIDs).
    const bool through_table = Py_TYPE(self) != &MonitorManager_Type || self->vtable != &monitor_manager_vtable;
    return py::for_each_item(monitors.get(), [&](PyObject *monitor_id, PyObject *monitor) {
        if (!through_table) return feed_one(monitor, market_data);
        self->vtable->feed_monitor(self, monitor_id, market_data);
        // The table entry returns nothing, so failure is read from the error indicator.
        return !PyErr_Occurred();
    });
}

PyObject *merged_values(MonitorManagerObject *self) {
    Ref monitors = Ref::borrow(monitors_of(self));
    Ref merged = monitors ? Ref::steal(PyDict_New()) : Ref();
    if (!merged) return nullptr;
    // Monitors are merged in registry order with override on, so a later key wins. For example,
    // A's value {"x": 1} followed by B's {"x": 2} gives {"x": 2}.
    const bool ok = py::for_each_item(monitors.get(), [&](PyObject * /*monitor_id*/, PyObject *monitor) {
        // Each monitor's `value` is read at call time, and a monitor without one fails the whole
        // call.
        Ref monitor_value = Ref::steal(PyObject_GetAttrString(monitor, "value"));
        if (!monitor_value) return false;
        // dict.update: a mapping (anything with keys()) merges its items,
        // anything else must be an iterable of key/value pairs.
        int merged_ok;
        if (PyDict_CheckExact(monitor_value.get())) {
            merged_ok = PyDict_Merge(merged.get(), monitor_value.get(), 1);
        } else {
            Ref keys = Ref::steal(PyObject_GetAttrString(monitor_value.get(), "keys"));
            if (!keys) {
                // Only a missing `keys` selects the pair path; any other error from the lookup
                // ends the merge. A list such as [("y", 3)] therefore adds y: 3.
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
                PyErr_Clear();
                merged_ok = PyDict_MergeFromSeq2(merged.get(), monitor_value.get(), 1);
            } else {
                merged_ok = PyDict_Merge(merged.get(), monitor_value.get(), 1);
            }
        }
        return merged_ok == 0;
    });
    return ok ? merged.release() : nullptr;
}

bool ready_monitor_manager(PyObject *module) {
    return py::add_type(module, &MonitorManager_Type, &monitor_manager_vtable, MONITOR_MANAGER_VTABLE_TEXT);
}

} // namespace feedhub
