// What the binding files of `velmora.backtest.fillwright` share with each
// other (other modules include fillwright_capi.h only).
#pragma once

#include <Python.h>

#include "backtest/fillwright_capi.h"
#include "base/quenlo/dealkit_capi.h"
#include "busbridge/sim_registration.h"
#include "pulvane/pulvane_capi.h"
#include "pyapi/ref.h"
#include "quenlo/quenlo_capi.h"

namespace fillwright {

// What the module binds at import; kept for the life of the process.
struct Outside {
    PyTypeObject *market_data = nullptr;           // quenlo.MarketData
    MarketDataVtable *market_data_table = nullptr; // its C-level table
    PyTypeObject *trade_report = nullptr;          // dealkit.TradeReport
    PyTypeObject *trade_instruction = nullptr;     // dealkit.TradeInstruction
    PyTypeObject *topic = nullptr;                 // pulvane.orlet.Topic
    PyTypeObject *event_hook = nullptr;            // pulvane.nimbel.EventHook
    PyTypeObject *pulvane = nullptr;               // pulvane.buscore.Pulvane (the C engine)
    PyTypeObject *topic_set = nullptr;             // topicbus.TopicSet
    PyTypeObject *exchange_profile = nullptr;      // venuecal.ExchangeProfile
    PyObject **profile = nullptr;                  // venuecal's PROFILE, read at each use
    PyObject **default_topic_set = nullptr;        // topicbus's TOPIC, read at each use
    PyObject **default_engine = nullptr;           // topicbus's PULVANE, read at each use
    c_get_long_id_func get_long_id = nullptr;      // quenlo's id mapping
};

extern Outside outside;

extern PyTypeObject SimMatchEx_Type;
extern SimMatchExVtable sim_match_ex_vtable;

inline SimMatchExObject *as_sim(PyObject *self) { return reinterpret_cast<SimMatchExObject *>(self); }
inline PyObject *as_object(SimMatchExObject *self) { return reinterpret_cast<PyObject *>(self); }

// ---- start-up (fillwright.cpp, fillwright_imports.cpp) ----

// Binds the classes, variables and functions of the other modules.
bool bind_outside();
// Readies SimMatchEx, publishes its table and adds it to the module.
bool ready_sim_match_ex(PyObject *module);
// Keeps the module's namespace for module_global.
void keep_module_namespace(PyObject *module);
// A module attribute looked up at each use (LOGGER, py_random), so that
// replacing it takes effect: a new reference, or empty with NameError.
py::Ref module_global(const char *name);

// ---- arguments (sim_arguments.cpp) ----

// A Python-visible signature: names in order, the first `required` of them
// required; with `var_keywords`, undeclared keywords are collected instead
// of refused.
struct Signature {
    const char *function; // "launch_order", for messages
    const char *const *names;
    Py_ssize_t count;
    Py_ssize_t required;
    bool var_keywords;
};

// Vectorcall arguments into `values` (borrowed, null where absent) and, for
// var_keywords signatures when `extra` is given, a new dict of the
// undeclared keywords. The interpreter's standard TypeErrors otherwise.
bool parse_arguments(const Signature &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     PyObject **values, py::Ref *extra);
// The same from a tuple and a dict (tp_new, tp_call).
bool parse_tuple_arguments(const Signature &signature, PyObject *args, PyObject *kwds, PyObject **values,
                           py::Ref *extra);

// `__name__` of the object's class (the subclass for a subclass).
py::Ref class_name(PyObject *self);

// TypeError "Cannot convert U to T" unless `obj` is a `type`.
bool check_converts(PyObject *obj, PyTypeObject *type);
// The standard argument TypeError ("Argument 'name' has incorrect type
// (expected T, got U)", short class names) unless `obj` is a `type`; None
// passes only when `none_ok`.
bool check_argument(PyObject *obj, PyTypeObject *type, const char *name, bool none_ok);
// format(obj, format_text) as a new reference.
py::Ref format_object(PyObject *obj, const char *format_text = "");
// LOGGER.<level>(text) with LOGGER looked up at each use; false when the
// logger raised (the error propagates).
bool log_text(const char *level, PyObject *text);
// An interned str made at first use and kept for the life of the process
// (`cache` is a static of the caller); null with the exception set.
PyObject *interned(const char *text, PyObject *&cache);

// The header of a TradeInstruction that carries an instruction header, or
// null (no exception) for anything else: the bus and the working map are
// never trusted with raw addresses.
md_trade_instruction *instruction_header_of(PyObject *obj);
// The header of a MarketData record, or null (no exception).
const md_variant *market_data_header_of(PyObject *obj);

// RuntimeError when this thread runs an operation on the object's context
// already: an operation started from a listener or an overridden on_order /
// on_report of the same object would free the orders the running operation
// still uses. An operation of another thread is not refused: the core call
// waits for it.
bool ensure_not_busy(SimMatchExObject *self, const char *method);
// Maps a core result of SIM_ERR_BUSY to that RuntimeError; true otherwise.
bool check_not_busy_result(SimMatchExObject *self, int rc, const char *method);

// ---- construction and properties (sim_match_ex.cpp, sim_properties.cpp) ----

extern PyGetSetDef sim_getset[];
// Steps 7 and 8 of construction: seed from `value` (None draws one), the
// context reseeded, `random` remade.
bool apply_seed(SimMatchExObject *self, PyObject *value);
// random.Random(seed) of the module's py_random.
py::Ref new_random(uint64_t seed);

// ---- order flow (sim_order_flow.cpp, sim_prices.cpp) ----

PyObject *sim_launch_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *sim_cancel_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *sim_eod(PyObject *self, PyObject *unused);
PyObject *sim_clear(PyObject *self, PyObject *unused);
PyObject *sim_on_order(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *sim_on_report(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
// Calling the object, through tp_call and through the vectorcall protocol.
PyObject *sim_call(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *sim_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames);
PyObject *sim_best_price(PyObject *unused, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *sim_worst_price(PyObject *unused, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// ---- the listener (sim_listener.cpp) ----

// The context listener of every object: mirrors placements, fills and
// cancels into `working` / `history` and, unless wired in C, calls
// on_order / on_report. Never leaves an exception set.
void fillwright_callback(sim_match_ctx *ctx, int event, sim_order_node *node, void *data, void *user);
// What the core needs from its host: order references, publishing, unregistering.
extern const sim_host sim_bus_host;

// ---- registration (sim_registration.cpp) ----

PyObject *sim_register(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *sim_unregister(PyObject *self, PyObject *unused);
// Undoes whatever the object registered (C or Python wiring); false with an
// exception when a Python engine's unregister_handler raised.
bool undo_registration(SimMatchExObject *self);
// Visits / drops the references of the object's wirings (garbage collection).
int traverse_registration(SimMatchExObject *self, visitproc visit, void *arg);
void drop_python_wiring(SimMatchExObject *self);

// Registers the context on a C engine from a filled record (copied); 0, -1,
// -2 or -6 (everything undone); -4 from inside an operation on the context.
// Both wait for an operation of another thread to finish first.
int c_sim_register(sim_match_ctx *ctx, const sim_registration *record);
// 0, or -1 for a null or unregistered context; -4 from inside an operation.
int c_sim_unregister(sim_match_ctx *ctx);
// c_sim_unregister for a caller that holds the context's claim (release).
int unregister_claimed(sim_match_ctx *ctx);

// ---- bus coupling (sim_bus_bridge.cpp) ----

// The kind-12 handler of the simulator's hooks (user = the context).
void c_sim_hook_callback(evt_message_payload *payload, void *user);
// A payload for `topic` with the keywords `kwargs` (a dict, None or null),
// requested through `allocator`; null with an exception set.
evt_message_payload *c_evt_pypayload_new(PyObject *topic, PyObject *kwargs, allocator_protocol *allocator);
// Drops the payload's references and releases its buffer (interpreter lock held).
void c_evt_pypayload_free(evt_message_payload *payload);
// Publishes {key: value} on a topic into the registration's queue: 0, -1, -6.
int c_sim_publish(sim_match_ctx *ctx, const evt_topic *topic_record, PyObject *topic, const char *key,
                  PyObject *value);
// Publishes a copy of the report, rebuilt from its byte image: 0, -1, -6.
int c_sim_publish_report(sim_match_ctx *ctx, const md_trade_report *report);

} // namespace fillwright
