// The state of velmora.engine.topicbus: its two C-level variables, what its
// import binds from the modules it is built against, and the constants its
// topic methods call with. PyInit_topicbus (topicbus.cpp) fills it before any
// class method can run; it then lives as long as the process, since the
// module is initialised once (single phase) and TopicSet is a static type
// that other modules bind by layout. A failed import clears it again.
#pragma once

#include <Python.h>

#include "exchange_profile/venuecal_capi.h"
#include "pulvane/pulvane_capi.h"
#include "quenlo/quenlo_capi.h"

namespace topicbus {

// The interned names (pyapi/interned_names.h): the method TopicSet.push
// calls on its realtime topic.
struct Names {
    PyObject *format; // "format"
};

struct State {
    // The module's C-level variables, published in its capsule table by
    // address (so other modules read the current object at each use): the
    // bus topics (a TopicSet) and the bus engine (a PulvaneEx), None until
    // the import has made them.
    PyObject *TOPIC = nullptr;
    PyObject *PULVANE = nullptr;

    // The bus package's Topic and PulvaneEx, quenlo's MarketData with its
    // table, and venuecal's classes and profile variables, as this module
    // was built against them.
    PyTypeObject *topic = nullptr;
    PyTypeObject *pulvane_ex = nullptr;
    PyTypeObject *market_data = nullptr;
    MarketDataVtable *market_data_table = nullptr;
    VenuecalImports venuecal;

    // realtime.format(ticker=..., dtype=...) in TopicSet.push: the method's
    // name and the keyword names of the call.
    Names names{};
    PyObject *ticker_dtype_keywords = nullptr; // ("ticker", "dtype")
    // "": the format text of a topic's text form (format(topic, "")).
    PyObject *empty_text = nullptr;
};

// The module's state (every object field a strong reference, or null).
State &state();

// TOPIC and PULVANE as None, and the constants: the import's first step;
// false with the exception set.
bool init_state();

// Drops every reference the state holds and puts it back as it was before
// the import (TOPIC and PULVANE read null); a pending exception is kept.
void clear_state();

} // namespace topicbus
