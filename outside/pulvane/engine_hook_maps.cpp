// The engine's two hook maps: key -> EventHook address, the map holding one
// reference to each hook it stores. Other modules file and pop hooks in the
// same maps with their own copy of the map code, so the engine keeps no
// copy of the contents: every lookup goes to the map.
#include <new>
#include <string>
#include <utility>

#include "pulvane/buscore_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/signature.h"

namespace buscore {

using py::Ref;

namespace {

PyObject *hook_of(const byte_map_entry *entry) {
    void *value = byte_map_entry_value(const_cast<byte_map_entry *>(entry));
    return reinterpret_cast<PyObject *>(*static_cast<uintptr_t *>(value));
}

bool check_key(const evt_topic *topic) {
    if (topic->key == nullptr || topic->key_len == 0) {
        PyErr_SetString(PyExc_ValueError, "the empty topic cannot have hooks");
        return false;
    }
    return true;
}

// Files `hook` under the topic's key, releasing the hook filed there before.
bool file_hook(byte_map *map, const evt_topic *topic, PyObject *hook) {
    byte_map_entry *existing = c_byte_map_find(map, topic->key, topic->key_len);
    Ref replaced = existing != nullptr ? Ref::steal(hook_of(existing)) : Ref(); // the map's reference
    uintptr_t address = reinterpret_cast<uintptr_t>(hook);
    if (c_byte_map_set(map, topic->key, topic->key_len, &address) != BYTE_MAP_OK) {
        static_cast<void>(replaced.release()); // still filed: the map keeps its reference
        PyErr_NoMemory();
        return false;
    }
    py::retain_object(hook); // the map's reference
    return true;
}

// The hook filed under the key, taken out of the map with the map's reference.
Ref pop_hook(byte_map *map, const evt_topic *topic) {
    uintptr_t address = 0;
    if (c_byte_map_pop(map, topic->key, topic->key_len, &address) != BYTE_MAP_OK) return {};
    return Ref::steal(reinterpret_cast<PyObject *>(address));
}

// A filed hook, refused unless it is an EventHook (other modules file hooks
// in the same maps).
Ref checked_hook(PyObject *filed) {
    if (!PyObject_TypeCheck(filed, state().event_hook_type)) {
        PyErr_Format(PyExc_TypeError, "the hook filed for this topic is a %.200s, not an EventHook",
                     Py_TYPE(filed)->tp_name);
        return {};
    }
    return Ref::borrow(filed);
}

// The hook to add a handler to: the one filed under the key, or a new one
// made with the engine as owner and filed.
Ref hook_for_handlers(PulvaneObject *self, PyObject *topic) {
    const evt_topic *record = record_of(topic);
    byte_map *map = map_for(self, record);
    if (PyObject *filed = filed_hook(map, record)) return checked_hook(filed);
    PyObject *owner = self->owner != nullptr ? self->owner : reinterpret_cast<PyObject *>(self);
    Ref hook = Ref::steal(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(state().event_hook_type), topic,
                                                       owner, nullptr));
    if (!hook) return {};
    // Making the hook ran Python code: file it only if nobody filed one meanwhile.
    if (PyObject *filed = filed_hook(map, record)) return checked_hook(filed);
    if (!file_hook(map, record, hook.get())) return {};
    return hook;
}

// Binds (topic, handler) of register_handler / unregister_handler; the topic
// must be a Topic with a key.
constexpr const char *kTopicAndHandler[] = {"topic", "handler"};

bool bind_topic_and_handler(const py::Signature<2> &signature, PyObject *const *args, Py_ssize_t nargs,
                            PyObject *kwnames, PyObject **topic, PyObject **handler) {
    PyObject *values[2];
    if (!py::bind(signature, args, nargs, kwnames, values)) return false;
    *topic = values[py::slot(kTopicAndHandler, "topic")];
    *handler = values[py::slot(kTopicAndHandler, "handler")];
    return py::check_arg_type(*topic, state().topic_type, "topic", false) && check_key(record_of(*topic));
}

} // namespace

PyObject *filed_hook(const byte_map *map, const evt_topic *topic) {
    if (map == nullptr || topic->key == nullptr || topic->key_len == 0) return nullptr;
    byte_map_entry *entry = c_byte_map_find(map, topic->key, topic->key_len);
    return entry != nullptr ? hook_of(entry) : nullptr;
}

bool hooks_in_order(const byte_map *map, std::vector<Ref> &out) {
    if (map == nullptr) return true;
    try {
        for (const byte_map_entry *entry = map->head; entry != nullptr; entry = entry->next) {
            out.push_back(Ref::borrow(hook_of(entry)));
        }
        return true;
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return false;
    }
}

void release_hooks(byte_map *map) {
    if (map == nullptr) return;
    // Everything leaves the map before any hook is released: releasing one
    // may run code that looks at the map.
    std::vector<Ref> held;
    try {
        held.reserve(map->size);
        while (map->head != nullptr) {
            byte_map_entry *entry = map->head;
            PyObject *hook = hook_of(entry);
            // Popped by a copy of the key: the map releases its own copy
            // before it tells its listeners which key went.
            std::string key(entry->key, entry->key_len);
            if (c_byte_map_pop(map, key.data(), key.size(), nullptr) != BYTE_MAP_OK) break;
            held.push_back(Ref::steal(hook));
        }
    } catch (const std::bad_alloc &) {
        // Entries left in the map keep their references (leaked, never freed twice).
    }
}

PyObject *engine_register_handler(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSig{.function = "register_handler", .names = kTopicAndHandler, .required = 2};
    PyObject *topic = nullptr;
    PyObject *handler = nullptr;
    if (!bind_topic_and_handler(kSig, args, nargs, kwnames, &topic, &handler)) return nullptr;
    if (!PyCallable_Check(handler)) {
        PyErr_Format(PyExc_TypeError, "handler must be callable, not %.200s", Py_TYPE(handler)->tp_name);
        return nullptr;
    }
    Ref hook = hook_for_handlers(as_engine(self), topic);
    if (!hook) return nullptr;
    if (state().event_hook_table->c_add_handler(reinterpret_cast<EventHookObject *>(hook.get()), handler) < 0) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *engine_unregister_handler(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSig{.function = "unregister_handler", .names = kTopicAndHandler, .required = 2};
    PyObject *topic = nullptr;
    PyObject *handler = nullptr;
    if (!bind_topic_and_handler(kSig, args, nargs, kwnames, &topic, &handler)) return nullptr;
    const evt_topic *record = record_of(topic);
    byte_map *map = map_for(as_engine(self), record);
    Ref hook = Ref::borrow(filed_hook(map, record));
    if (!hook || !PyObject_TypeCheck(hook.get(), state().event_hook_type)) Py_RETURN_NONE;
    auto *event_hook = reinterpret_cast<EventHookObject *>(hook.get());
    if (state().event_hook_table->c_remove_handler(event_hook, handler) < 0) return nullptr;
    // A hook left without handlers leaves the map (if it is still the one filed).
    if (event_hook->record->n_handlers == 0 && filed_hook(map, record) == hook.get()) {
        Ref popped = pop_hook(map, record);
    }
    Py_RETURN_NONE;
}

PyObject *engine_register_hook(PyObject *self, PyObject *hook) {
    if (!py::check_arg_type(hook, state().event_hook_type, "hook", false)) return nullptr;
    PyObject *topic = reinterpret_cast<EventHookObject *>(hook)->topic;
    if (topic == nullptr || !PyObject_TypeCheck(topic, state().topic_type)) {
        PyErr_SetString(PyExc_ValueError, "the hook has no topic");
        return nullptr;
    }
    const evt_topic *record = record_of(topic);
    if (!check_key(record) || !file_hook(map_for(as_engine(self), record), record, hook)) return nullptr;
    Py_RETURN_NONE;
}

PyObject *engine_unregister_hook(PyObject *self, PyObject *topic) {
    if (!py::check_arg_type(topic, state().topic_type, "topic", false)) return nullptr;
    const evt_topic *record = record_of(topic);
    if (record->key_len == 0) Py_RETURN_NONE;
    Ref popped = pop_hook(map_for(as_engine(self), record), record);
    return popped ? popped.release() : Py_NewRef(Py_None);
}

PyObject *engine_get_hook(PyObject *self, PyObject *topic) {
    if (!py::check_arg_type(topic, state().topic_type, "topic", false)) return nullptr;
    const evt_topic *record = record_of(topic);
    PyObject *hook = filed_hook(map_for(as_engine(self), record), record);
    return Py_NewRef(hook != nullptr ? hook : Py_None);
}

} // namespace buscore
