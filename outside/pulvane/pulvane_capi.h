// The event-bus package `pulvane` as other modules bind it: the object
// layouts of `Topic` (orlet), `EventHook` (nimbel) and the engines `Pulvane`
// / `PulvaneEx` (buscore), their C-level method tables and the type texts
// the tables are published under. Each object's first data field, after its
// table, is its C record (records in topics/topic_records.h and
// bus/evt_bus.h; the hook maps in bytemap/byte_map.h).
//
//     TopicVtable *table = nullptr;
//     PyTypeObject *topic_type = py::class_import(PULVANE_ORLET_MODULE, "Topic", sizeof(TopicObject),
//                                                 PULVANE_TOPIC_VTABLE_TEXT, &table);
//     const evt_topic *record = reinterpret_cast<TopicObject *>(obj)->record;
#pragma once

#include <Python.h>

#include <cstddef>
#include <initializer_list>

#include "alloc/allocator_protocol.h"
#include "bus/evt_bus.h"
#include "bytemap/byte_map.h"
#include "topics/topic_records.h"

#define PULVANE_ORLET_MODULE "pulvane.orlet"
#define PULVANE_NIMBEL_MODULE "pulvane.nimbel"
#define PULVANE_BUSCORE_MODULE "pulvane.buscore"

// ---- orlet.Topic ----

struct TopicObject;

struct TopicVtable {
    // Slot 0: a new Topic with the placeholders named in `kwargs` (a dict of
    // name -> value, each value taken as str(value)) filled; null with an
    // exception set.
    PyObject *(*c_format)(TopicObject *self, PyObject *kwargs);
};

struct TopicObject {
    PyObject_HEAD
    TopicVtable *vtable;
    evt_topic *record; // one protocol buffer, released with the object
    PyObject *text;    // the topic text as a str (the record's key)
};

#define PULVANE_TOPIC_VTABLE_TEXT "struct TopicVtable *"

static_assert(offsetof(TopicObject, vtable) == 16, "Topic: the table follows the object head");
static_assert(offsetof(TopicObject, record) == 24, "Topic: the record is the first data field");

// ---- nimbel.EventHook ----

struct EventHookObject;

struct EventHookVtable {
    // Slot 0: appends a Python handler (a callable) unless it is there
    // already (compared with ==). 0, or -1 with an exception set.
    int (*c_add_handler)(EventHookObject *self, PyObject *handler);
    // Slot 1: removes the first Python handler equal to `handler`. 1 when
    // one was removed, 0 when there was none, -1 with an exception set.
    int (*c_remove_handler)(EventHookObject *self, PyObject *handler);
    // Slot 2: calls every handler with the message, interpreter lock held:
    // C entries as fn(payload, user), Python ones with the message's
    // keywords and `topic`. Walks a snapshot of the handler array and skips
    // entries removed meanwhile. Handler exceptions are reported as
    // unraisable; none is left set.
    void (*c_fire)(EventHookObject *self, evt_message_payload *payload);
};

struct EventHookObject {
    PyObject_HEAD
    EventHookVtable *vtable;
    evt_hook *record; // handler array from malloc/realloc, released with free()
    PyObject *topic;  // the Topic the hook was made for (kept alive with it)
    PyObject *owner;  // the engine that made it
};

#define PULVANE_EVENT_HOOK_VTABLE_TEXT "struct EventHookVtable *"

static_assert(offsetof(EventHookObject, vtable) == 16, "EventHook: the table follows the object head");
static_assert(offsetof(EventHookObject, record) == 24, "EventHook: the record is the first data field");

// ---- buscore.Pulvane and PulvaneEx ----

struct PulvaneObject;

struct PulvaneVtable {
    // Slot 0: queues a message for `topic` (a Topic) with the keywords in
    // `kwargs` (a dict or null). 0, or -1 with an exception set
    // (RuntimeError when the queue is full; such a refusal is the caller's
    // to handle and is not counted as a drop).
    int (*c_put)(PulvaneObject *self, PyObject *topic, PyObject *kwargs);
    // Slot 1: dispatches one payload now (exact hook, then every matching
    // generic hook) and releases it with its `free`. Interpreter lock held.
    void (*c_dispatch)(PulvaneObject *self, evt_message_payload *payload);
    // Slot 2: what put(topic=topic, <key>=value) does, without a call: `key`
    // is a str other than "topic". A Python subclass's override of `put`
    // runs instead, called with those two keywords. 0, or -1 with an
    // exception set (the texts put() raises).
    int (*c_put_one)(PulvaneObject *self, PyObject *topic, PyObject *key, PyObject *value);
};

struct PulvaneObject {
    PyObject_HEAD
    PulvaneVtable *vtable;
    evt_engine *engine;        // the message queue
    byte_map *exact_hooks;     // key -> EventHook address, one reference each
    byte_map *generic_hooks;   // the same for topics with placeholders
    void *runtime;             // the engine's own bookkeeping (consumer thread, drop reports)
    allocator_protocol *payload_protocol; // where put() requests its payloads
    PyObject *owner;           // what hooks are made with: the engine itself (not a reference)
};

#define PULVANE_ENGINE_VTABLE_TEXT "struct PulvaneVtable *"

// ---- Queued messages and the garbage collector ----

// A message may wait in the queue for long (a simulator that is not drained
// after each record queues thousands of updates), and its two keyword dicts
// (made for it, held by nothing else) would meanwhile be examined and moved
// into older generations at every collection, and make full collections
// come sooner. So a producer of such messages hands their dicts to
// evt_payload_park as it queues them, and dispatch hands them back to the
// collector (evt_payload_unpark) before any handler sees them. Meanwhile
// the engine that queues the message visits what its dicts hold as its own
// references, so a cycle through a queued message is still collected; and
// what an untracked dict holds is never freed under it (the collector takes
// its references for outside ones). Interpreter lock held.
inline void evt_payload_park(evt_message_payload *payload) {
    if (payload == nullptr || payload->args == nullptr) return;
    for (PyObject *dict : {payload->args->kwargs, payload->args->topic_kwargs}) {
        if (dict != nullptr && PyObject_GC_IsTracked(dict)) PyObject_GC_UnTrack(dict);
    }
}

inline void evt_payload_unpark(evt_message_payload *payload) {
    if (payload == nullptr || payload->args == nullptr) return;
    for (PyObject *dict : {payload->args->kwargs, payload->args->topic_kwargs}) {
        if (dict != nullptr && PyDict_Check(dict) && !PyObject_GC_IsTracked(dict)) PyObject_GC_Track(dict);
    }
}

static_assert(offsetof(PulvaneObject, vtable) == 16, "Pulvane: the table follows the object head");
static_assert(offsetof(PulvaneObject, engine) == 24, "Pulvane.engine");
static_assert(offsetof(PulvaneObject, exact_hooks) == 32, "Pulvane.exact_hooks");
static_assert(offsetof(PulvaneObject, generic_hooks) == 40, "Pulvane.generic_hooks");
static_assert(offsetof(PulvaneObject, owner) == 64, "Pulvane.owner follows two further words");
