// The engines `Pulvane` and its subclass `PulvaneEx`: a bounded message
// queue and two hook maps (exact topics, topics with placeholders), made
// with the object and torn down with it. Other modules read the first
// fields straight from the object (see pulvane_capi.h).
#include <cstdlib>
#include <new>

#include "bus/evt_queue.h"
#include "pulvane/buscore_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/method.h"
#include "pyapi/signature.h"

namespace buscore {

using py::Ref;

namespace {

// Number of queue slots handed to py::number_or as the fallback when the call gives no usable
// capacity; it matches the "capacity=65536" in the type's doc string.
constexpr uint64_t kDefaultCapacity = 65536;

// Checks the one optional argument, then builds the engine in a fixed order: object, runtime,
// queue, the two hook maps, and last the map listeners. Any failure after tp_alloc returns while
// `self` still holds the new object, so engine_dealloc may meet a partly built engine whose later
// fields are still null. That is why dealloc checks the runtime and the queue pointer before
// touching them.
PyObject *engine_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {"capacity"};
    static constexpr py::Signature kSig{.function = "Pulvane", .names = kNames};
    PyObject *capacity_arg;
    // The signature names no required count, so `capacity` may be left out.
    if (!py::bind_tuple(kSig, args, kwds, &capacity_arg)) return nullptr;
    uint64_t capacity;
    // Converts to uint64_t, falling back to kDefaultCapacity; a value that does not fit the type
    // is reported as an error here.
    if (!py::number_or(capacity_arg, kDefaultCapacity, &capacity, "uint64_t")) return nullptr;
    // A queue with no slots could hold no message, so zero is refused before anything is
    // allocated.
    if (capacity == 0) {
        PyErr_SetString(PyExc_ValueError, "capacity must be at least 1");
        return nullptr;
    }
    if (capacity > EVT_QUEUE_MAX_CAPACITY) {
        // Its slot array could not even be asked for.
        PyErr_Format(PyExc_ValueError, "capacity must be at most %llu",
                     static_cast<unsigned long long>(EVT_QUEUE_MAX_CAPACITY));
        return nullptr;
    }
    // The Ref owns the new reference from here, so every early return below drops the half-built
    // object.
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    PulvaneObject *engine = as_engine(self.get());
    engine->vtable = &pulvane_vtable;
    engine->owner = self.get(); // hooks are owned by the engine itself
    engine->payload_protocol = engine_protocol;
    // The nothrow form makes an allocation failure a null pointer, reported as MemoryError, rather
    // than a C++ exception thrown through the Python call.
    engine->runtime = new (std::nothrow) EngineRuntime();
    if (engine->runtime == nullptr) return PyErr_NoMemory();
    // calloc hands c_evt_engine_init a zeroed struct.
    engine->engine = static_cast<evt_engine *>(std::calloc(1, sizeof(evt_engine)));
    if (engine->engine == nullptr) return PyErr_NoMemory();
    // On a failed init the struct is freed and the pointer nulled, so engine_dealloc skips
    // c_evt_engine_destroy on a queue that was never set up.
    if (c_evt_engine_init(engine->engine, capacity) != EVT_QUEUE_OK) {
        std::free(engine->engine);
        engine->engine = nullptr;
        return PyErr_NoMemory();
    }
    // Word-valued maps: each entry's value is one word holding the hook's PyObject pointer, which
    // is how visit_hooks and the route code read it back.
    engine->exact_hooks = c_byte_map_new(engine_protocol, 0, 0, BYTE_MAP_WORD_VALUE);
    engine->generic_hooks = c_byte_map_new(engine_protocol, 0, 0, BYTE_MAP_WORD_VALUE);
    if (engine->exact_hooks == nullptr || engine->generic_hooks == nullptr) return PyErr_NoMemory();
    // Runs only once both maps exist, because it adds a listener to each; the listeners live in
    // the runtime made above.
    follow_hook_maps(engine);
    return self.release();
}

// Visits the hook in every entry of one map. A null map, as on a partly built engine, visits
// nothing; the first non-zero result from Py_VISIT is returned at once.
int visit_hooks(const byte_map *map, visitproc visit, void *arg) {
    if (map == nullptr) return 0;
    for (const byte_map_entry *entry = map->head; entry != nullptr; entry = entry->next) {
        auto *hook = reinterpret_cast<PyObject *>(
            *static_cast<uintptr_t *>(byte_map_entry_value(const_cast<byte_map_entry *>(entry))));
        Py_VISIT(hook);
    }
    return 0;
}

// A queued message's dict may be parked (evt_payload_park: out of the
// collector's sight, held by the message alone), so what it holds is
// visited as the engine's own: a cycle through a queued message is still
// found. A dict the collector tracks is visited itself.
int visit_message_dict(PyObject *dict, visitproc visit, void *arg) {
    if (!PyDict_Check(dict) || PyObject_GC_IsTracked(dict)) return visit(dict, arg);
    Py_ssize_t at = 0;
    PyObject *key = nullptr, *value = nullptr;
    // PyDict_Next yields borrowed key and value pairs; the first non-zero visit result ends the
    // walk and is returned.
    while (PyDict_Next(dict, &at, &key, &value)) {
        if (int rc = visit(key, arg)) return rc;
        if (int rc = visit(value, arg)) return rc;
    }
    return 0;
}

// Queued messages hold references too (a message may carry a handler that
// holds the engine). Nobody waits for the interpreter lock while holding
// the queue lock, so taking it here cannot deadlock.
int visit_queued(evt_engine *queue, visitproc visit, void *arg) {
    if (queue == nullptr) return 0;
    EnterCriticalSection(&queue->lock);
    int rc = 0;
    for (uint64_t i = 0; i < queue->count && rc == 0; ++i) {
        // The queue is a ring, so the i-th queued message sits at (head + i) mod capacity; with
        // capacity 8, head 6 and count 4, the slots visited are 6, 7, 0 and 1.
        const evt_message_payload *payload = queue->slots[(queue->head + i) % queue->capacity];
        const evt_pypayload *block = payload != nullptr ? payload->args : nullptr;
        if (block == nullptr) continue;
        // Topic and positional args are plain references, visited as they are; the two dicts go
        // through visit_message_dict, since they may be parked.
        for (struct _object *held : {block->topic, block->args}) {
            if (held != nullptr && rc == 0) rc = visit(held, arg);
        }
        for (struct _object *dict : {block->kwargs, block->topic_kwargs}) {
            if (dict != nullptr && rc == 0) rc = visit_message_dict(dict, visit, arg);
        }
    }
    LeaveCriticalSection(&queue->lock);
    return rc;
}

// Releases every queued message with its own `free`.
void release_queued(evt_engine *queue) {
    if (queue == nullptr) return;
    // Pops until the queue reports empty; a payload whose `free` is null is taken off the queue
    // without being released.
    while (evt_message_payload *payload = c_evt_engine_pop(queue)) {
        if (payload->free != nullptr) payload->free(payload);
    }
}

// Visits exact hooks, then generic hooks, then queued messages, stopping at the first non-zero
// result.
int engine_traverse(PyObject *self, visitproc visit, void *arg) {
    PulvaneObject *engine = as_engine(self);
    if (int rc = visit_hooks(engine->exact_hooks, visit, arg)) return rc;
    if (int rc = visit_hooks(engine->generic_hooks, visit, arg)) return rc;
    return visit_queued(engine->engine, visit, arg);
}

// Breaks cycles by releasing queued messages and the hooks of both maps; the maps and the queue
// storage stay allocated for engine_dealloc to free.
int engine_clear(PyObject *self) {
    PulvaneObject *engine = as_engine(self);
    release_queued(engine->engine);
    release_hooks(engine->exact_hooks);
    release_hooks(engine->generic_hooks);
    return 0;
}

// A running consumer holds a reference to its engine, so no consumer runs
// here.
void engine_dealloc(PyObject *self) {
    // Untracked first, so the collector never traverses the engine while its fields are being torn
    // down.
    PyObject_GC_UnTrack(self);
    PulvaneObject *engine = as_engine(self);
    // Drops are reported only when no exception is already pending.
    if (!PyErr_Occurred()) report_drops(engine, DropReport::now);
    unfollow_hook_maps(engine); // the listeners live in the runtime
    // Deleted only after unfollow_hook_maps; freeing it first would leave both maps holding
    // listeners inside freed memory.
    delete runtime_of(engine);
    engine->runtime = nullptr;
    release_queued(engine->engine); // never dispatched, still released by their own `free`
    release_hooks(engine->exact_hooks);
    release_hooks(engine->generic_hooks);
    // The maps are freed only after release_hooks has run on them.
    c_byte_map_free(engine->exact_hooks);
    c_byte_map_free(engine->generic_hooks);
    engine->exact_hooks = engine->generic_hooks = nullptr;
    // Null when engine_new failed before or during queue setup.
    if (engine->engine != nullptr) {
        c_evt_engine_destroy(engine->engine);
        std::free(engine->engine);
        engine->engine = nullptr;
    }
    // Freed through the object's own type, so a subclass instance is freed by its subclass's
    // tp_free.
    Py_TYPE(self)->tp_free(self);
}

// Read straight from the queue struct; it does not change after engine_new.
PyObject *engine_get_capacity(PyObject *self, void *) {
    return PyLong_FromUnsignedLongLong(as_engine(self)->engine->capacity);
}

PyObject *engine_get_pending(PyObject *self, void *) {
    return PyLong_FromUnsignedLongLong(c_evt_engine_pending(as_engine(self)->engine));
}

PyObject *engine_get_dropped(PyObject *self, void *) {
    return PyLong_FromUnsignedLongLong(c_evt_engine_dropped(as_engine(self)->engine));
}

PyObject *engine_get_is_running(PyObject *self, void *) { return PyBool_FromLong(engine_is_running(as_engine(self))); }

PyMethodDef engine_methods[] = {
    py::method<METH_FASTCALL | METH_KEYWORDS>("put", engine_put, "Pulvane.put(self, *, Topic topic, **kwargs) -> None"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("register_handler", engine_register_handler,
                                              "Pulvane.register_handler(self, Topic topic, handler) -> None"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("unregister_handler", engine_unregister_handler,
                                              "Pulvane.unregister_handler(self, Topic topic, handler) -> None"),
    {"register_hook", engine_register_hook, METH_O, "Pulvane.register_hook(self, EventHook hook) -> None"},
    {"unregister_hook", engine_unregister_hook, METH_O, "Pulvane.unregister_hook(self, Topic topic) -> EventHook"},
    {"get_hook", engine_get_hook, METH_O, "Pulvane.get_hook(self, Topic topic) -> EventHook"},
    {"start", engine_start, METH_NOARGS, "Pulvane.start(self) -> None"},
    {"stop", engine_stop, METH_NOARGS, "Pulvane.stop(self) -> None"},
    {"run_once", engine_run_once, METH_NOARGS, "Pulvane.run_once(self) -> bool"},
    {"drain", engine_drain, METH_NOARGS, "Pulvane.drain(self) -> int"},
    {nullptr, nullptr, 0, nullptr},
};

// Every entry has a null setter, so all four attributes are read-only.
PyGetSetDef engine_getset[] = {
    {"capacity", engine_get_capacity, nullptr, "Pulvane.capacity: int (queue slots)", nullptr},
    {"pending", engine_get_pending, nullptr, "Pulvane.pending: int (messages queued)", nullptr},
    {"dropped", engine_get_dropped, nullptr,
     "Pulvane.dropped: int (messages lost because the queue was full; each is also logged as a warning)", nullptr},
    {"is_running", engine_get_is_running, nullptr, "Pulvane.is_running: bool (a consumer thread runs)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// One table shared by Pulvane and PulvaneEx: put, dispatch and put_one, in that order, as
// ready_engines registers it for both types.
PulvaneVtable pulvane_vtable = {engine_c_put, engine_c_dispatch, engine_c_put_one};

// Has GC support, so the collector reaches hooks and queued messages through engine_traverse and
// breaks cycles with engine_clear; Py_TPFLAGS_BASETYPE allows Python subclasses.
PyTypeObject Pulvane_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "pulvane.buscore.Pulvane",
    .tp_basicsize = sizeof(PulvaneObject),
    .tp_dealloc = engine_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "Pulvane(capacity=65536)\n\nAn event engine: a bounded message queue and the hooks of its topics. "
              "Messages are dispatched by a consumer thread between start() and stop(), or by run_once() / "
              "drain() on the calling thread.\n\n"
              "A started engine is kept alive by its consumer thread until stop() is called, even when "
              "nothing else refers to it: call stop() when done with it (at interpreter exit every running "
              "consumer is stopped). stop() waits for the consumer to finish its current message; called from "
              "a handler, it returns at once and the consumer ends after that message.\n\n"
              "A process made by fork() has none of its parent's consumer threads: there every engine is "
              "stopped, with the queue, hooks and counters the parent left, and may be started again.\n\n"
              "A full queue never waits: put() raises RuntimeError, while producers that cannot wait (a "
              "simulator publishing its updates) lose the message; those losses are counted in `dropped` "
              "and logged as warnings through the package's LOGGER.",
    .tp_traverse = engine_traverse,
    .tp_clear = engine_clear,
    .tp_methods = engine_methods,
    .tp_getset = engine_getset,
    .tp_new = engine_new,
};

// Defines no tp_new, tp_dealloc, methods or getters of its own; with tp_base set to Pulvane_Type,
// it takes them from Pulvane when the type is readied.
PyTypeObject PulvaneEx_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "pulvane.buscore.PulvaneEx",
    .tp_basicsize = sizeof(PulvaneObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "PulvaneEx(capacity=65536)\n\nThe default engine: a Pulvane.",
    .tp_traverse = engine_traverse,
    .tp_clear = engine_clear,
};

bool ready_engines(PyObject *module) {
    // Must be set before PulvaneEx_Type is added, so it inherits from Pulvane; Pulvane is added
    // first for the same reason.
    PulvaneEx_Type.tp_base = &Pulvane_Type;
    return py::add_type(module, &Pulvane_Type, &pulvane_vtable, PULVANE_ENGINE_VTABLE_TEXT) &&
           py::add_type(module, &PulvaneEx_Type, &pulvane_vtable, PULVANE_ENGINE_VTABLE_TEXT);
}

} // namespace buscore
