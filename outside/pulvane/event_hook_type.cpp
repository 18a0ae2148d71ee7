// `EventHook`: the hook of one topic on an engine, over its `evt_hook`
// record. It keeps its Topic (and so the topic record that maps and
// registrations borrow) and its owner alive.
#include <cstdlib>

#include "bus/evt_hook_handlers.h"
#include "pulvane/nimbel_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace nimbel {

namespace {

using py::Ref;

// A plain cast: valid only for objects of EventHook_Type or a subclass of it.
EventHookObject *as_hook(PyObject *self) { return reinterpret_cast<EventHookObject *>(self); }

// Both arguments are required. `topic` must be a Topic, while `owner` may be any object. The
// record is allocated before the object, and freed again if tp_alloc fails, so no hook exists
// without a record.
PyObject *hook_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {"topic", "owner"};
    static constexpr py::Signature kSig{.function = "EventHook", .names = kNames, .required = 2};
    PyObject *values[2];
    if (!py::bind_tuple(kSig, args, kwds, values)) return nullptr;
    PyObject *topic = values[kSig.slot("topic")];
    PyObject *owner = values[kSig.slot("owner")];
    if (!py::check_arg_type(topic, state().topic_type, "topic", false)) return nullptr;
    // calloc leaves the record with no handlers (n_handlers is 0).
    auto *record = static_cast<evt_hook *>(std::calloc(1, sizeof(evt_hook)));
    if (record == nullptr) return PyErr_NoMemory();
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        std::free(record);
        return nullptr;
    }
    EventHookObject *hook = as_hook(self);
    hook->vtable = &event_hook_vtable;
    hook->record = record;
    hook->topic = Py_NewRef(topic);
    hook->owner = Py_NewRef(owner);
    return self;
}

// Visits topic, owner and each Python handler's callable. A C handler's `user` is skipped, since
// it is not known to be a Python object.
int hook_traverse(PyObject *self, visitproc visit, void *arg) {
    EventHookObject *hook = as_hook(self);
    Py_VISIT(hook->topic);
    Py_VISIT(hook->owner);
    if (hook->record != nullptr) {
        for (uint64_t i = 0; i < hook->record->n_handlers; ++i) {
            if (hook->record->handlers[i].kind == EVT_HANDLER_PYTHON) {
                Py_VISIT(static_cast<PyObject *>(hook->record->handlers[i].user));
            }
        }
    }
    return 0;
}

// Drops the Python handlers and the owner, which are the references that can close a cycle back to
// the engine.
int hook_clear(PyObject *self) {
    EventHookObject *hook = as_hook(self);
    if (hook->record != nullptr) hook_drop_python_handlers(hook);
    py::replace_field(hook->owner, nullptr);
    // The topic stays until the hook goes: a map or a registration may still
    // read its record through the hook.
    return 0;
}

// Untracks first, then drops the Python handlers before the record is released and freed; the
// topic is dropped last, after nothing reads its record any more.
void hook_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    EventHookObject *hook = as_hook(self);
    if (hook->record != nullptr) {
        hook_drop_python_handlers(hook);
        c_evt_hook_release(hook->record);
        std::free(hook->record);
        hook->record = nullptr;
    }
    py::replace_field(hook->owner, nullptr);
    py::replace_field(hook->topic, nullptr);
    Py_TYPE(self)->tp_free(self);
}

PyObject *hook_add_handler_py(PyObject *self, PyObject *handler) {
    if (!PyCallable_Check(handler)) {
        PyErr_Format(PyExc_TypeError, "handler must be callable, not %.200s", Py_TYPE(handler)->tp_name);
        return nullptr;
    }
    if (hook_add_handler(as_hook(self), handler) < 0) return nullptr;
    Py_RETURN_NONE;
}

// A negative result is an error already set; otherwise 0 or 1 tells whether a handler was removed.
PyObject *hook_remove_handler_py(PyObject *self, PyObject *handler) {
    int removed = hook_remove_handler(as_hook(self), handler);
    if (removed < 0) return nullptr;
    return PyBool_FromLong(removed);
}

PyObject *hook_get_topic(PyObject *self, void *) { return Py_NewRef(as_hook(self)->topic); }

PyObject *hook_get_owner(PyObject *self, void *) {
    PyObject *owner = as_hook(self)->owner;
    // The owner is null after hook_clear, and then reads as None.
    return Py_NewRef(owner != nullptr ? owner : Py_None);
}

// Lists only the Python handlers, so its length can be smaller than n_handlers when C handlers are
// present.
PyObject *hook_get_handlers(PyObject *self, void *) {
    const evt_hook *record = as_hook(self)->record;
    Ref handlers = Ref::steal(PyList_New(0));
    if (!handlers) return nullptr;
    for (uint64_t i = 0; i < record->n_handlers; ++i) {
        if (record->handlers[i].kind != EVT_HANDLER_PYTHON) continue;
        if (PyList_Append(handlers.get(), static_cast<PyObject *>(record->handlers[i].user)) < 0) return nullptr;
    }
    return handlers.release();
}

PyObject *hook_get_n_handlers(PyObject *self, void *) {
    return PyLong_FromUnsignedLongLong(as_hook(self)->record->n_handlers);
}

PyMethodDef hook_methods[] = {
    {"add_handler", hook_add_handler_py, METH_O, "EventHook.add_handler(self, handler) -> None"},
    {"remove_handler", hook_remove_handler_py, METH_O, "EventHook.remove_handler(self, handler) -> bool"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef hook_getset[] = {
    {"topic", hook_get_topic, nullptr, "EventHook.topic: Topic", nullptr},
    {"owner", hook_get_owner, nullptr, "EventHook.owner: object (the engine that made the hook)", nullptr},
    {"handlers", hook_get_handlers, nullptr, "EventHook.handlers: list (the Python handlers, in order)", nullptr},
    {"n_handlers", hook_get_n_handlers, nullptr, "EventHook.n_handlers: int (every entry, C ones included)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// Order is add, remove, fire; other modules call these through the hook's vtable field set in
// hook_new.
EventHookVtable event_hook_vtable = {hook_add_handler, hook_remove_handler, hook_fire};

PyTypeObject EventHook_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "pulvane.nimbel.EventHook",
    .tp_basicsize = sizeof(EventHookObject),
    .tp_dealloc = hook_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "EventHook(Topic topic, owner)\n\nThe handlers of one topic on an engine.",
    .tp_traverse = hook_traverse,
    .tp_clear = hook_clear,
    .tp_methods = hook_methods,
    .tp_getset = hook_getset,
    .tp_new = hook_new,
};

bool ready_event_hook(PyObject *module) {
    return py::add_type(module, &EventHook_Type, &event_hook_vtable, PULVANE_EVENT_HOOK_VTABLE_TEXT);
}

} // namespace nimbel
