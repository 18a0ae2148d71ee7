// The service's own monitor registry and its reset: monitors join and leave
// the service and its manager together (the manager through its table, so a
// MonitorManager subclass's overrides run), move to another manager, and are
// forgotten with every subscription by clear.
#include <limits>

#include "engine/feedhub_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/logger.h"
#include "pyapi/ref.h"

namespace feedhub {

namespace {

using py::Ref;

// Returns a borrowed reference, not a new one. It is null with RuntimeError once the registry is
// gone, so every caller tests for null before using it.
PyObject *registry_of(MarketDataServiceObject *self) {
    if (self->monitor == nullptr) PyErr_SetString(PyExc_RuntimeError, "MarketDataService has no monitor registry");
    return self->monitor;
}

// LOGGER.error(text); a null text is a failure that already set its error.
bool log_error(PyObject *text) { return py::log(state().module_dict, "error", text); }

// The id of the last registered monitor whose `name` equals `monitor_name`,
// found on a snapshot of the registry; empty (no error) when none matches.
bool id_by_name(MarketDataServiceObject *self, PyObject *monitor_name, Ref &monitor_id) {
    // The values list is a snapshot that holds its own references. The `name` lookups and `==`
    // comparisons can run Python code that adds or pops monitors, so they never walk the live
    // dict.
    PyObject *registry = registry_of(self);
    Ref snapshot = registry ? Ref::steal(PyDict_Values(registry)) : Ref();
    if (!snapshot) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(snapshot.get()); ++i) {
        PyObject *monitor = PyList_GET_ITEM(snapshot.get(), i); // borrowed; the snapshot holds it
        Ref name = Ref::steal(PyObject_GetAttrString(monitor, "name"));
        if (!name) return false;
        const int equal = PyObject_RichCompareBool(name.get(), monitor_name, Py_EQ);
        if (equal < 0) return false;
        // There is no break, so a later match overwrites an earlier one: with A and then B both
        // named "x", B's id is returned.
        if (equal) {
            monitor_id = Ref::steal(PyObject_GetAttrString(monitor, "monitor_id"));
            if (!monitor_id) return false;
        }
    }
    return true;
}

} // namespace

// Returns a new reference, which callers steal into a Ref. The manager therefore stays alive
// across monitor code even if the service's field is replaced meanwhile.
MonitorManagerObject *manager_of(MarketDataServiceObject *self) {
    if (self->monitor_manager == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "MarketDataService has no monitor manager");
        return nullptr;
    }
    return as_manager(Py_NewRef(self->monitor_manager));
}

bool service_add_monitor(MarketDataServiceObject *self, PyObject *monitor) {
    Ref registry = Ref::borrow(registry_of(self));
    Ref monitor_id = registry ? Ref::steal(PyObject_GetAttrString(monitor, "monitor_id")) : Ref();
    if (!monitor_id) return false;
    const int known = PyDict_Contains(registry.get(), monitor_id.get());
    if (known < 0) return false;
    // A duplicate id is refused before the manager is touched, and the KeyError text uses str(id).
    // If building that text fails, its MemoryError is the error that stays set.
    if (known) {
        Ref message = Ref::steal(PyUnicode_FromFormat("monitor_id %S already exists.", monitor_id.get()));
        if (message) PyErr_SetObject(PyExc_KeyError, message.get());
        return false;
    }
    Ref manager = Ref::steal(reinterpret_cast<PyObject *>(manager_of(self)));
    if (!manager) return false;
    // This goes through the manager's table, so a subclass's add_monitor override runs. The
    // service's own registry is written only after the manager has accepted the monitor.
    as_manager(manager.get())->vtable->add_monitor(as_manager(manager.get()), monitor);
    if (PyErr_Occurred()) return false;
    return PyDict_SetItem(registry.get(), monitor_id.get(), monitor) == 0;
}

bool service_pop_monitor(MarketDataServiceObject *self, PyObject *monitor, PyObject *monitor_id,
                         PyObject *monitor_name) {
    // Missing arguments count as None. The id is chosen in this order: monitor_id, then
    // monitor_name, then the monitor's own monitor_id. monitor_name is type-checked even when it
    // is not used.
    if (monitor == nullptr) monitor = Py_None;
    if (monitor_id == nullptr) monitor_id = Py_None;
    if (monitor_name == nullptr) monitor_name = Py_None;
    if (!check_str_or_none(monitor_name, "monitor_name")) return false;

    Ref chosen;
    if (monitor_id != Py_None) {
        chosen = Ref::borrow(monitor_id);
    } else if (monitor_name == Py_None) {
        if (monitor == Py_None) {
            Ref text = Ref::steal(PyUnicode_FromString("must assign a monitor, or monitor_id, or monitor_name to pop."));
            // Nothing is raised here. The error is logged and the logger's success is returned, so
            // a call with no argument at all succeeds.
            return log_error(text.get());
        }
        chosen = Ref::steal(PyObject_GetAttrString(monitor, "monitor_id"));
        if (!chosen) return false;
    } else {
        if (!id_by_name(self, monitor_name, chosen)) return false;
        if (!chosen) {
            Ref text = Ref::steal(PyUnicode_FromFormat("monitor_name %U not registered.", monitor_name));
            return log_error(text.get());
        }
    }

    PyObject *registry = registry_of(self);
    // The service registry is changed first, so an unknown id raises KeyError there and the
    // manager is never asked to pop it.
    if (registry == nullptr || PyDict_DelItem(registry, chosen.get()) < 0) return false; // KeyError(id)
    Ref manager = Ref::steal(reinterpret_cast<PyObject *>(manager_of(self)));
    if (!manager) return false;
    as_manager(manager.get())->vtable->pop_monitor(as_manager(manager.get()), chosen.get());
    return !PyErr_Occurred();
}

bool service_set_manager(MarketDataServiceObject *self, PyObject *manager) {
    if (!py::check_arg_type(manager, &MonitorManager_Type, "manager", /*none_ok=*/false)) return false;
    PyObject *registry = registry_of(self);
    // The items list keeps each id and monitor alive after pop_monitor drops the registry's
    // reference, so the second loop can still add them back.
    Ref pairs = registry ? Ref::steal(PyDict_Items(registry)) : Ref();
    if (!pairs) return false;
    const Py_ssize_t count = PyList_GET_SIZE(pairs.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *monitor_id = PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.get(), i), 0); // borrowed; pairs hold it
        // This goes through the service's own table, so a subclass's pop_monitor and add_monitor
        // overrides run for every monitor that is moved.
        self->vtable->pop_monitor(self, Py_None, monitor_id, Py_None);
        if (PyErr_Occurred()) return false;
    }
    // The field is swapped between the two loops. manager_of reads it on each call, so the pops
    // above reach the old manager and the adds below reach the new one.
    py::replace_field(self->monitor_manager, manager);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *monitor = PyTuple_GET_ITEM(PyList_GET_ITEM(pairs.get(), i), 1); // borrowed
        self->vtable->add_monitor(self, monitor);
        if (PyErr_Occurred()) return false;
    }
    return true;
}

bool service_clear(MarketDataServiceObject *self) {
    subscriptions::release(self->subscription_buffer, self->subscription_capacity, self->n_subscribed);
    if (self->subscriptions != nullptr) PyDict_Clear(self->subscriptions);
    if (self->monitor != nullptr) PyDict_Clear(self->monitor);
    if (self->monitor_manager != nullptr) {
        Ref manager = Ref::borrow(self->monitor_manager);
        // The manager's reference is held while its clear runs, because that call may run a
        // subclass override in Python. When it raises, false is returned before the timestamp is
        // reset.
        as_manager(manager.get())->vtable->clear(as_manager(manager.get()));
        if (PyErr_Occurred()) return false;
    }
    self->timestamp = std::numeric_limits<double>::quiet_NaN();
    return true;
}

} // namespace feedhub
