// Routing one message: the hook filed under the message topic's key in the
// exact map, then every hook of the generic map (in filing order) whose
// template matches the message topic; finally the payload is released with
// its own `free`. Which hooks those are is remembered per topic until a map
// changes (engine_routes.cpp). All of it holds the interpreter lock, which is also what
// keeps the maps and handler arrays still while they are read: writers
// (registration here or in other modules) hold it too.
#include <vector>

#include "pulvane/buscore_internal.h"
#include "pyapi/import_into.h"
#include "pyapi/unraisable.h"

namespace buscore {

using py::Ref;

namespace {

void fire(PyObject *hook, evt_message_payload *payload) {
    if (!PyObject_TypeCheck(hook, state().event_hook_type)) return;
    state().event_hook_table->c_fire(reinterpret_cast<EventHookObject *>(hook), payload);
}

// The generic hooks as dispatch finds them when no route is at hand: a
// snapshot of the map (handlers may file or pop hooks, and so rehash it),
// each template matched just before its hook fires.
void fire_generic_afresh(PulvaneObject *self, const evt_topic *topic, evt_message_payload *payload) {
    std::vector<Ref> generic;
    if (!hooks_in_order(self->generic_hooks, generic)) {
        py::report_unraisable(reinterpret_cast<PyObject *>(self));
        return;
    }
    for (const Ref &hook : generic) {
        if (template_matches(hook.get(), topic)) fire(hook.get(), payload);
    }
}

// The route's generic hooks, each held for the walk: a handler may pop any of
// them from the map.
void fire_generic_of(const HookRoute &route, evt_message_payload *payload) {
    Ref held[HookRoute::kMaxGeneric];
    for (uint32_t i = 0; i < route.n_generic; ++i) held[i] = Ref::borrow(route.generic[i]);
    for (uint32_t i = 0; i < route.n_generic; ++i) fire(held[i].get(), payload);
}

// `remembered` is the topic's route as route_of gave it just before (null
// when it has none).
void route_message(PulvaneObject *self, const evt_topic *topic, const HookRoute *remembered,
                   evt_message_payload *payload) {
    if (remembered == nullptr || !remembered->usable) {
        if (PyObject *exact = filed_hook(self->exact_hooks, topic)) {
            Ref hook = Ref::borrow(exact); // a handler may pop it from the map
            fire(hook.get(), payload);
        }
        fire_generic_afresh(self, topic, payload);
        return;
    }
    // A copy: handlers may dispatch other messages, which reuse route slots.
    const HookRoute route = *remembered;
    if (route.exact != nullptr) {
        Ref hook = Ref::borrow(route.exact);
        fire(hook.get(), payload);
    }
    // The exact hook's handlers may have changed the maps: then the generic
    // hooks are found as they are now.
    if (runtime_of(self)->routes.generation == route.generation) {
        fire_generic_of(route, payload);
    } else {
        fire_generic_afresh(self, topic, payload);
    }
}

} // namespace

int search_pattern(const char *expression, const char *text, size_t length, void * /*user*/) {
    Ref compile = py::import_attr("re", "compile");
    Ref compiled = compile ? Ref::steal(PyObject_CallFunction(compile.get(), "s", expression)) : Ref();
    Ref subject = compiled ? Ref::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), nullptr)) : Ref();
    Ref found = subject ? Ref::steal(PyObject_CallMethod(compiled.get(), "search", "O", subject.get())) : Ref();
    if (!found) {
        PyErr_Clear();
        return 0;
    }
    return found.get() != Py_None;
}

void engine_c_dispatch(PulvaneObject *self, evt_message_payload *payload) {
    if (payload == nullptr) return;
    Ref keep_engine = Ref::borrow(reinterpret_cast<PyObject *>(self));
    const evt_topic *topic = payload->topic;
    const bool routable = topic != nullptr && topic->key != nullptr && topic->key_len != 0;
    const HookRoute *route = routable ? route_of(self, topic) : nullptr;
    if (!routable || (route != nullptr && route->usable && route->exact == nullptr && route->n_generic == 0)) {
        // No hook is filed for the topic: nobody is handed the message.
        recycle_unread_dicts(payload);
    } else {
        evt_payload_unpark(payload); // handlers may keep the dicts: the collector sees them again
        route_message(self, topic, route, payload);
    }
    if (payload->free != nullptr) payload->free(payload);
}

} // namespace buscore
