// What the files of `pulvane.buscore` share.
#pragma once

#include "pulvane/buscore_state.h"
#include "pulvane/pulvane_capi.h"
#include "pyapi/capi_table.h"
#include "pyapi/ref.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace buscore {

// What the import binds and makes is the module's State (buscore_state.h).

// Root of every map and payload the engines make (heap free lists, locking:
// payloads are released on the consumer thread). Lives as long as the process.
extern allocator_protocol *engine_protocol;

extern PyTypeObject Pulvane_Type;
extern PyTypeObject PulvaneEx_Type;
extern PulvaneVtable pulvane_vtable;

bool ready_engines(PyObject *module);

inline PulvaneObject *as_engine(PyObject *self) { return reinterpret_cast<PulvaneObject *>(self); }

struct ConsumerRun; // one consumer thread's life (engine_consumer.cpp)

// ---- Routes (engine_routes.cpp) ----

// The hooks a message of one topic goes to, worked out from the two maps and
// remembered until either map changes. Hook pointers are borrowed: the maps
// hold them for as long as the route is current.
struct HookRoute {
    static constexpr uint32_t kMaxGeneric = 8;

    const evt_topic *topic = nullptr; // the record the route was worked out for
    uint64_t serial = 0;              // its serial; 0 marks an empty slot
    uint64_t generation = 0;          // the maps' generation it belongs to
    bool usable = false;              // false: dispatch matches afresh (pattern parts, many hooks)
    PyObject *exact = nullptr;        // the hook filed under the key, or null
    uint32_t n_generic = 0;
    PyObject *generic[kMaxGeneric];   // the matching generic hooks, in filing order
};

struct RouteCache {
    static constexpr size_t kSlots = 64;

    HookRoute slots[kSlots];
    uint64_t generation = 1; // bumped by every change of either hook map
    byte_map_listener exact_listener{};
    byte_map_listener generic_listener{};
};

// What an engine keeps beside its records, made and freed with it. Read and
// written only with the interpreter lock held.
struct EngineRuntime {
    std::shared_ptr<ConsumerRun> consumer; // the consumer thread, null when none runs
    uint64_t drops_reported = 0;           // the queue's `dropped` as of the last warning
    bool drops_ever_reported = false;
    std::chrono::steady_clock::time_point last_drop_report{};
    RouteCache routes;
};

// Starts and stops following the engine's two maps; the runtime must stop
// following before it is freed.
void follow_hook_maps(PulvaneObject *self);
void unfollow_hook_maps(PulvaneObject *self);
// The current route of `topic` (a record with a key), worked out now when the
// remembered one is stale. Null when the topic cannot be remembered (a record
// without a serial). The result stays valid until the next map change or the
// next call.
const HookRoute *route_of(PulvaneObject *self, const evt_topic *topic);
// Whether the hook's template topic matches `topic` (a pattern part asks
// Python's `re`).
bool template_matches(PyObject *hook, const evt_topic *topic);

inline EngineRuntime *runtime_of(const PulvaneObject *self) { return static_cast<EngineRuntime *>(self->runtime); }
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

PyObject *engine_register_handler(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *engine_unregister_handler(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *engine_register_hook(PyObject *self, PyObject *hook);
PyObject *engine_unregister_hook(PyObject *self, PyObject *topic);
PyObject *engine_get_hook(PyObject *self, PyObject *topic);

// ---- Messages (engine_messages.cpp, engine_dispatch.cpp) ----

int engine_c_put(PulvaneObject *self, PyObject *topic, PyObject *kwargs);
int engine_c_put_one(PulvaneObject *self, PyObject *topic, PyObject *key, PyObject *value);
// For a message that no hook was handed: when its dicts are ones this module
// made for it and parked (so that nothing else could ever reach them), they
// are emptied and kept for later messages instead of being freed. The
// payload's `free` still runs after.
void recycle_unread_dicts(evt_message_payload *payload);
PyObject *engine_put(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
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
// Module function: stops every running consumer (registered with atexit).
PyObject *stop_consumers(PyObject *module, PyObject *unused);
bool register_exit_stop(PyObject *module);
// Module function: in a child of fork(), lets go of the parent's consumer
// runs (registered with os.register_at_fork; engine_consumer.cpp).
PyObject *forget_parent_consumers(PyObject *module, PyObject *unused);
// The fork handlers of the engines' queues (once per process) and that
// module function's registration.
bool register_fork_handlers(PyObject *module);

// ---- Dropped messages (engine_drops.cpp) ----

enum class DropReport {
    when_due,     // rate-limited, unless the queue has emptied
    now,          // whatever has not been reported yet
};
// Logs through LOGGER the drops counted since the last report. Interpreter
// lock held, no exception pending.
void report_drops(PulvaneObject *self, DropReport when);

} // namespace buscore
