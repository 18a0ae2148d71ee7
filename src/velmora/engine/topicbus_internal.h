// What the binding files of `velmora.engine.topicbus` share.
#pragma once

#include "engine/topicbus_capi.h"
#include "engine/topicbus_state.h"
#include "pulvane/pulvane_capi.h"
#include "quenlo/quenlo_capi.h"

namespace topicbus {

// Binds what the state holds of the other modules; false with the exception
// of the first binding that failed.
bool bind_outside();

extern PyTypeObject TopicSet_Type;
extern TopicSetVtable topic_set_vtable;

bool ready_topic_set(PyObject *module);

// The C implementations behind the Python methods (no override dispatch).
PyObject *push_record(TopicSetObject *self, PyObject *market_data);
PyObject *parse_topic(TopicSetObject *self, PyObject *topic);

// The topic matcher: the matching core with Python's `re` as the pattern
// test, taking the interpreter lock around each call into `re`.
evt_topic_match *c_match_topics(const evt_topic *template_topic, const evt_topic *topic);
void match_results_free(evt_topic_match *steps);

inline const evt_topic *record_of(PyObject *topic) { return reinterpret_cast<TopicObject *>(topic)->record; }

} // namespace topicbus
