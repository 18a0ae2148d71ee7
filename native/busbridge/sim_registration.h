// A matching context's registration on a C event engine, and the filing of
// its three hooks (launch, cancel, realtime) in the engine's hook maps with a
// C handler entry on each.
//
// The maps hold one reference to each hook object filed in them; the
// registration holds its own references to its hooks, their topics and the
// engine object, so the records it borrows (queue, maps, topic and hook
// records) live as long as it does. Objects are opaque here: references are
// taken and dropped through `sim_bridge_refs`.
//
//     sim_registration *reg = ...;   // filled by the binding
//     if (c_sim_wire_hooks(reg, handler, ctx, &refs) != SIM_WIRE_OK) { ... nothing changed ... }
//     ...
//     c_sim_unwire_hooks(reg, handler, ctx, &refs);
#pragma once

#include <stdint.h>

#include "bus/evt_bus.h"
#include "bytemap/byte_map.h"
#include "matching/sim_types.h"
#include "topics/topic_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_WIRE_OK 0
#define SIM_WIRE_FAILED (-6) // a filing or a handler entry failed; everything was undone

// The three hooks of a registration, in the order they are filed.
enum { SIM_HOOK_LAUNCH = 0, SIM_HOOK_CANCEL = 1, SIM_HOOK_REALTIME = 2, SIM_HOOK_COUNT = 3 };

// One calloc block, freed with free(). Every field is pointer-sized.
struct sim_registration {
    evt_engine *engine;        // the engine's queue (borrowed; kept alive by engine_object)
    byte_map *exact_hooks;     // the engine's map of hooks for exact topics
    byte_map *generic_hooks;   // the engine's map of hooks for topics with placeholders
    const evt_topic *launch_topic;
    evt_hook *launch_hook;
    void *launch_hook_object;  // EventHook, one reference of the registration's own
    const evt_topic *cancel_topic;
    evt_hook *cancel_hook;
    void *cancel_hook_object;
    const evt_topic *realtime_topic;
    evt_hook *realtime_hook;
    void *realtime_hook_object;
    const evt_topic *on_order_topic;  // where order updates are published
    void *on_order_topic_object;      // one reference
    const evt_topic *on_report_topic; // where trade reports are published
    void *on_report_topic_object;     // one reference
    void *market_data_class;          // what rebuilds a report from its image; one reference
    // What keeps the borrowed records above alive:
    void *engine_object;         // the engine (owner of queue and maps); one reference
    void *launch_topic_object;   // the Topic objects of the three hooks; one reference each
    void *cancel_topic_object;
    void *realtime_topic_object;
    void *simulator;             // the object that owns the context (borrowed: it outlives the registration)
};

// How the wiring takes and drops references to the hook objects it files.
typedef struct sim_bridge_refs {
    void (*retain)(void *object);
    void (*release)(void *object);
} sim_bridge_refs;

// The fields of one hook of the registration.
typedef struct sim_hook_view {
    const evt_topic *topic;
    evt_hook *hook;
    void *hook_object;
} sim_hook_view;

// Hook `which` (SIM_HOOK_*) of the registration.
sim_hook_view c_sim_hook_view(const sim_registration *reg, int which);

// The map the topic's hooks are filed in: exact or generic.
byte_map *c_sim_map_for(const sim_registration *reg, const evt_topic *topic);

// Whether two topic records carry the same key (same length, same bytes).
int c_sim_same_key(const evt_topic *a, const evt_topic *b);

// Files launch, cancel and realtime hook objects, in that order, under their
// topics' keys (the map takes a reference; a hook object it replaces loses
// the map's reference), then appends {12, fn, user} to each hook. Fails when
// a filing fails or a hook already holds that entry or its handler array
// cannot grow; then every filing and entry of this call is undone (replaced
// hooks filed again) and SIM_WIRE_FAILED is returned.
int c_sim_wire_hooks(sim_registration *reg, evt_handler_fn fn, void *user, const sim_bridge_refs *refs);

// Removes the first {12, fn, user} entry of each hook, then pops each key
// whose filed hook is this registration's own (a hook filed by someone else
// meanwhile stays), dropping the map's reference.
void c_sim_unwire_hooks(sim_registration *reg, evt_handler_fn fn, void *user, const sim_bridge_refs *refs);

#ifdef __cplusplus
}
#endif
