// The state of velmora.backtest.fillwright: what its import binds from the
// modules it is built against, its namespace, the interned names the order
// and fill paths look attributes, keywords and globals up by, the keyword
// tuples of the calls they make and the payload constants of the bus
// coupling. PyInit_fillwright (fillwright.cpp) fills it before any method
// can run; it then lives as long as the process, since the module is
// initialised once (single phase) and SimMatchEx is a static type that
// other modules bind by layout. A failed import clears it again.
#pragma once

#include <Python.h>

#include "exchange_profile/venuecal_capi.h"
#include "pulvane/pulvane_capi.h"
#include "quenlo/quenlo_capi.h"

namespace fillwright {

// The interned names (pyapi/interned_names.h), each field named as its text.
struct Names {
    // Attributes of an order, read for every launch and call.
    PyObject *order_id, *limit_price, *order_type_int, *transaction_count_at_placement;
    // The keywords of bus messages and of the Python wiring's calls ("topic"
    // is also the key every payload's topic_kwargs gets), the engine's put
    // and the topic set's update topics.
    PyObject *topic, *order, *report, *market_data, *put, *on_order, *on_report;
    // The module global that holds the standard random module.
    PyObject *py_random;
};

struct State {
    // quenlo's MarketData and its table (slot 0 attaches headers), dealkit's
    // TradeReport and TradeInstruction, the bus package's Topic, EventHook
    // and C engine with its table, and topicbus's TopicSet.
    PyTypeObject *market_data = nullptr;
    MarketDataVtable *market_data_table = nullptr;
    PyTypeObject *trade_report = nullptr;
    PyTypeObject *trade_instruction = nullptr;
    PyTypeObject *topic = nullptr;
    PyTypeObject *event_hook = nullptr;
    PyTypeObject *pulvane = nullptr;
    PulvaneVtable *engine_table = nullptr;
    PyTypeObject *topic_set = nullptr;
    // venuecal's classes and profile variables: market_time follows the
    // active profile (PROFILE, read at each use).
    VenuecalImports venuecal;
    // topicbus's TOPIC and PULVANE, the constructor's defaults, read at each
    // use.
    PyObject **default_topic_set = nullptr;
    PyObject **default_engine = nullptr;
    // quenlo's id mapping, holds on headers and one-step header copies.
    c_get_long_id_func get_long_id = nullptr;
    HoldEntries holds;
    c_copy_header_func copy_header = nullptr;
    // quenlo's trade-report decoder variable (dealkit writes its decoder
    // there at import), read at each use.
    c_from_header_func *report_decoder = nullptr;

    // The module's namespace, where LOGGER and py_random are looked up at
    // each use (so replacing one takes effect).
    PyObject *module_dict = nullptr;
    Names names{};
    // Keyword names of vectorcalls, tuples of the interned names: the
    // engine's put() recognises its `topic` keyword by identity, so a tuple
    // made afresh per call would send every message down its slow path.
    PyObject *order_keyword = nullptr;        // ("order",)
    PyObject *report_keyword = nullptr;       // ("report",)
    PyObject *topic_order_keywords = nullptr;  // ("topic", "order")
    PyObject *topic_report_keywords = nullptr; // ("topic", "report")

    // The empty argument tuple and keyword dict every message payload
    // carries (the payload's args, and its kwargs when it has none), made at
    // import so that making a payload cannot fail for want of them; the
    // payload's topic keyword is names.topic.
    PyObject *empty_args = nullptr;
    PyObject *empty_kwargs = nullptr;
};

namespace state_detail {
extern State the_state; // fillwright_state.cpp
} // namespace state_detail

// The module's state (every object field a strong reference, or null).
// Inline: the fill path reads it for every fill and message, and a read is
// then a plain global access.
inline State &state() { return state_detail::the_state; }

// The module's dict, the interned names and the keyword tuples: the import's
// first step; false with the exception set.
bool init_state(PyObject *module);

// Drops every reference the state holds and puts it back as it was before
// the import; a pending exception is kept.
void clear_state();

} // namespace fillwright
