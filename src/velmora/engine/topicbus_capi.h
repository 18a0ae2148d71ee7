// The topic-set module `velmora.engine.topicbus` as other modules bind it:
// the object layout of `TopicSet` (the simulator reads its topics straight
// from the fields, so their order is fixed), its two-slot C-level method
// table, and the names and C type texts of the module's `__capi__` entries.
//
//     auto topic = static_cast<PyObject **>(py::capi_import(TOPICBUS_MODULE, "TOPIC", TOPICBUS_TOPIC_TYPE_TEXT));
//     PyObject *on_order = reinterpret_cast<TopicSetObject *>(*topic)->on_order;   // read at each use
#pragma once

#include <Python.h>

#include <cstddef>

#include "topics/topic_records.h"

#define TOPICBUS_MODULE "velmora.engine.topicbus"

struct TopicSetObject;

// Both entries run a Python subclass's override of the same name.
struct TopicSetVtable {
    // Slot 0: the realtime topic of a MarketData record (cached per ticker
    // and data type), or null with an exception set.
    PyObject *(*push)(TopicSetObject *self, PyObject *market_data);
    // Slot 1: the placeholder values of an exact realtime topic as a dict,
    // or null with an exception set.
    PyObject *(*parse)(TopicSetObject *self, PyObject *topic);
};

struct TopicSetObject {
    PyObject_HEAD
    TopicSetVtable *vtable;
    PyObject *dict; // __dict__
    // The standard topics (Topic objects; None once cleared for garbage collection).
    PyObject *on_order;
    PyObject *on_report;
    PyObject *eod;
    PyObject *eod_done;
    PyObject *bod;
    PyObject *bod_done;
    PyObject *launch_order;
    PyObject *cancel_order;
    PyObject *realtime;
    PyObject *push_topic_map; // dict: ticker -> dict of data-type code -> Topic
};

static_assert(offsetof(TopicSetObject, vtable) == 16, "TopicSet: the table follows the object head");
static_assert(offsetof(TopicSetObject, dict) == 24, "TopicSet.__dict__");
static_assert(offsetof(TopicSetObject, on_order) == 32, "TopicSet.on_order");
static_assert(offsetof(TopicSetObject, realtime) == 96, "TopicSet.realtime");
static_assert(offsetof(TopicSetObject, push_topic_map) == 104, "TopicSet.push_topic_map");
static_assert(sizeof(TopicSetObject) == 112, "TopicSet instances are 112 bytes");

// Capsule names (C type texts).
#define TOPICBUS_VTABLE_TYPE_TEXT "struct TopicSetVtable *"
// Variable entries hold the address of the variable (None until import ends).
#define TOPICBUS_TOPIC_TYPE_TEXT "struct TopicSetObject *"
#define TOPICBUS_PULVANE_TYPE_TEXT "struct PulvaneObject *"
// Function entries: the topic matcher and its release routine.
#define TOPICBUS_MATCH_TOPICS_TYPE_TEXT "evt_topic_match *(const evt_topic *, const evt_topic *)"
#define TOPICBUS_MATCH_RESULTS_FREE_TYPE_TEXT "void (evt_topic_match *)"
