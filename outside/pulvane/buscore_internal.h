// What the files of `pulvane.buscore` share.
#pragma once

#include "pulvane/pulvane_capi.h"
#include "pyapi/capi_table.h"
#include "pyapi/ref.h"

#include <vector>

namespace buscore {

// Bound at import.
extern PyTypeObject *topic_type;            // orlet.Topic
extern PyTypeObject *event_hook_type;       // nimbel.EventHook
extern EventHookVtable *event_hook_table;
// Root of every map and payload the engines make (heap free lists, locking:
// payloads are released on the consumer thread). Lives as long as the process.
extern allocator_protocol *engine_protocol;

extern PyTypeObject Pulvane_Type;
extern PyTypeObject PulvaneEx_Type;
extern PulvaneVtable pulvane_vtable;

bool ready_engines(PyObject *module);

inline PulvaneObject *as_engine(PyObject *self) { return reinterpret_cast<PulvaneObject *>(self); }
inline const evt_topic *record_of(PyObject *topic) { return reinterpret_cast<TopicObject *>(topic)->record; }

// ---- Hook maps (engine_hook_maps.cpp) ----

// The map a topic's hooks are filed in.
inline byte_map *map_for(PulvaneObject *self, const evt_topic *topic) {
    return topic->exact ? self->exact_hooks : self->generic_hooks;
}
// The hook object filed under the topic's key (borrowed), or null.
PyObject *filed_hook(const byte_map *map, const evt_topic *topic);
// Every hook object of the map, in filing order (new references).
bool hooks_in_order(const byte_map *map, std::vector<py::Ref> &out);
// Pops every entry, then releases the references the map held.
void release_hooks(byte_map *map);

PyObject *engine_register_handler(PyObject *self, PyObject *args, PyObject *kwargs);
PyObject *engine_unregister_handler(PyObject *self, PyObject *args, PyObject *kwargs);
PyObject *engine_register_hook(PyObject *self, PyObject *hook);
PyObject *engine_unregister_hook(PyObject *self, PyObject *topic);
PyObject *engine_get_hook(PyObject *self, PyObject *topic);

// ---- Messages (engine_messages.cpp, engine_dispatch.cpp) ----

int engine_c_put(PulvaneObject *self, PyObject *topic, PyObject *kwargs);
PyObject *engine_put(PyObject *self, PyObject *args, PyObject *kwargs);
void engine_c_dispatch(PulvaneObject *self, evt_message_payload *payload);

// Pattern test for pattern parts: Python's `re` searched in (text, length);
// errors count as no match and are cleared. Interpreter lock held.
int search_pattern(const char *expression, const char *text, size_t length, void *user);

// ---- The consumer (engine_consumer.cpp) ----

PyObject *engine_start(PyObject *self, PyObject *unused);
PyObject *engine_stop(PyObject *self, PyObject *unused);
PyObject *engine_run_once(PyObject *self, PyObject *unused);
PyObject *engine_drain(PyObject *self, PyObject *unused);
bool engine_is_running(const PulvaneObject *self);
// Stops a running consumer from the engine's own tear-down.
void engine_stop_for_dealloc(PulvaneObject *self);
// Module function: stops every running consumer (registered with atexit).
PyObject *stop_consumers(PyObject *module, PyObject *unused);
bool init_consumer_registry(PyObject *module);

} // namespace buscore
