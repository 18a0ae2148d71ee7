// Remembered routes: which hooks a message topic goes to. Working that out
// hashes the key into the exact map and matches the topic against every
// generic template; a back-test puts the same few topics again and again, so
// the engine keeps the answer per topic record until either map changes.
//
// Staleness. Both maps tell the engine of every change (set, pop, rehash)
// through their listeners, whoever makes it (other modules file hooks with
// their own copy of the map code, which notifies too): each change starts a
// new generation, and a route of an older one is worked out again. A route
// is found by record address and the record's serial, so a record freed and
// another made at the same address never finds the old route.
//
// Routes that involve a pattern part are not remembered: matching one calls
// Python's `re`, which dispatch keeps doing at the moment it fires.
#include "pulvane/buscore_internal.h"
#include "topics/topic_match.h"

namespace buscore {

namespace {

void on_map_change(int /*event*/, const char * /*key*/, uint64_t /*key_len*/, void * /*value*/,
                   uint64_t /*value_size*/, uintptr_t /*zero*/, void *user) {
    static_cast<RouteCache *>(user)->generation += 1;
}

// Pattern test used while working a route out: it calls nothing, marks the
// route as one to match afresh, and answers "no match".
int note_pattern(const char * /*expression*/, const char * /*text*/, size_t /*length*/, void *user) {
    *static_cast<bool *>(user) = true;
    return 0;
}

bool is_event_hook_with_topic(PyObject *hook) {
    if (!PyObject_TypeCheck(hook, state().event_hook_type)) return false;
    PyObject *template_topic = reinterpret_cast<EventHookObject *>(hook)->topic;
    return template_topic != nullptr && PyObject_TypeCheck(template_topic, state().topic_type);
}

PyObject *hook_in(const byte_map_entry *entry) {
    void *value = byte_map_entry_value(const_cast<byte_map_entry *>(entry));
    return reinterpret_cast<PyObject *>(*static_cast<uintptr_t *>(value));
}

// Fills `route` for the maps as they are now. Runs no Python code.
void work_out(PulvaneObject *self, const evt_topic *topic, HookRoute &route) {
    route.exact = filed_hook(self->exact_hooks, topic);
    route.n_generic = 0;
    route.usable = true;
    if (self->generic_hooks == nullptr) return;
    for (const byte_map_entry *entry = self->generic_hooks->head; entry != nullptr; entry = entry->next) {
        PyObject *hook = hook_in(entry);
        if (!is_event_hook_with_topic(hook)) continue;
        bool pattern_met = false;
        const evt_topic *template_record = record_of(reinterpret_cast<EventHookObject *>(hook)->topic);
        const bool matches = c_topic_matches(template_record, topic, note_pattern, &pattern_met) != 0;
        if (pattern_met || (matches && route.n_generic == HookRoute::kMaxGeneric)) {
            route.usable = false;
            return;
        }
        if (matches) route.generic[route.n_generic++] = hook;
    }
}

} // namespace

bool template_matches(PyObject *hook, const evt_topic *topic) {
    if (!is_event_hook_with_topic(hook)) return false;
    PyObject *template_topic = reinterpret_cast<EventHookObject *>(hook)->topic;
    return c_topic_matches(record_of(template_topic), topic, search_pattern, nullptr) != 0;
}

void follow_hook_maps(PulvaneObject *self) {
    RouteCache &cache = runtime_of(self)->routes;
    cache.exact_listener = byte_map_listener{on_map_change, &cache, 0, nullptr};
    cache.generic_listener = byte_map_listener{on_map_change, &cache, 0, nullptr};
    c_byte_map_add_listener(self->exact_hooks, &cache.exact_listener);
    c_byte_map_add_listener(self->generic_hooks, &cache.generic_listener);
}

void unfollow_hook_maps(PulvaneObject *self) {
    EngineRuntime *runtime = runtime_of(self);
    if (runtime == nullptr) return;
    c_byte_map_remove_listener(self->exact_hooks, &runtime->routes.exact_listener);
    c_byte_map_remove_listener(self->generic_hooks, &runtime->routes.generic_listener);
    runtime->routes.generation += 1;
}

const HookRoute *route_of(PulvaneObject *self, const evt_topic *topic) {
    EngineRuntime *runtime = runtime_of(self);
    if (runtime == nullptr || topic->serial == 0) return nullptr;
    RouteCache &cache = runtime->routes;
    HookRoute &route = cache.slots[topic->serial % RouteCache::kSlots];
    if (route.serial != topic->serial || route.topic != topic || route.generation != cache.generation) {
        route.topic = topic;
        route.serial = topic->serial;
        route.generation = cache.generation;
        work_out(self, topic, route);
    }
    return &route;
}

} // namespace buscore
