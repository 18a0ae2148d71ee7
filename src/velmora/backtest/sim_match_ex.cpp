// SimMatchEx: one simulated instrument. The object creates and owns a
// matching context with its settings and seed, is the context's listener,
// and mirrors what the core does into `working` and `history`. This file
// holds construction, destruction, garbage collection and the class.
#include <cmath>

#include "backtest/fillwright_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/method.h"
#include "pyapi/pickling.h"
#include "pyapi/signature.h"

namespace fillwright {

using py::Ref;

namespace {

// The settings come as further keywords (read_settings); others are ignored.
constexpr const char *kConstructorNames[] = {"ticker", "pulvane", "topic_set", "seed"};
constexpr py::Signature kConstructor{.function = "SimMatchEx", .names = kConstructorNames, .required = 1,
                                     .var_keywords = true};

// The matching settings, read from the constructor's further keywords.
struct Settings {
    double fee_rate;
    bool instant_fill;
    double lag_ts;
    uint64_t lag_n_transaction;
    double hit_prob;
    double slippery_rate;
    bool incremental_order_volume;
};

PyObject *keyword(PyObject *extra, const char *name) {
    return extra != nullptr ? PyDict_GetItemString(extra, name) : nullptr; // borrowed
}

// The keyword's truth value, or `fallback` where it is absent.
bool truth_or(PyObject *value, bool fallback, bool *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return false;
    *out = truth != 0;
    return true;
}

// Each setting with its default, in the order the keywords are read.
bool read_settings(PyObject *extra, Settings *s) {
    return py::number_or(keyword(extra, "fee_rate"), 0.0, &s->fee_rate) &&
           truth_or(keyword(extra, "instant_fill"), false, &s->instant_fill) &&
           py::number_or(keyword(extra, "lag_ts"), 0.0, &s->lag_ts) &&
           py::number_or<uint64_t>(keyword(extra, "lag_n_transaction"), 0, &s->lag_n_transaction, "uint64_t") &&
           py::number_or(keyword(extra, "hit_prob"), 1.0, &s->hit_prob) &&
           py::number_or(keyword(extra, "slippery_rate"), 0.0001, &s->slippery_rate) &&
           truth_or(keyword(extra, "incremental_order_volume"), false, &s->incremental_order_volume);
}

void set_fields_to_none(SimMatchExObject *self) {
    for (PyObject **field : {&self->ticker, &self->pulvane, &self->topic_set, &self->working, &self->history,
                             &self->random}) {
        *field = Py_NewRef(Py_None);
    }
}

// The object's matching context with its settings, and the object as the
// context's listener.
bool make_context(SimMatchExObject *self, const Settings &s) {
    self->context = c_sim_init(s.fee_rate, s.instant_fill, s.lag_ts, s.lag_n_transaction, s.hit_prob,
                               s.slippery_rate, s.incremental_order_volume, 0);
    if (self->context == nullptr) {
        PyErr_Format(PyExc_MemoryError, "Failed to allocate %s context", py::short_type_name(Py_TYPE(self)));
        return false;
    }
    self->context->host = &sim_bus_host;
    // The listener does not count as a reference: the object outlives it.
    sim_listener *listener = c_sim_add_listener(self->context, fillwright_callback, self);
    if (listener == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "Failed to register callback for %s, error code %d",
                     py::short_type_name(Py_TYPE(self)), SIM_ERR_ALLOC);
        return false;
    }
    self->listener_id = reinterpret_cast<uintptr_t>(listener->id);
    return true;
}

// A Python subclass that keeps the class's __call__ is called as fast as
// the class itself: the interpreter lets such a subclass inherit the
// vectorcall flag from 3.12 on, 3.11 does not, so it is given here when the
// subclass's first instance is made (the offset of the object's vectorcall
// field is inherited either way). A subclass with a __call__ of its own is
// called the interpreter's way; one assigned after the flag was given is
// found by sim_vectorcall.
void give_subclass_fast_call(PyTypeObject *type) {
    if (type->tp_call == sim_call && !PyType_HasFeature(type, Py_TPFLAGS_HAVE_VECTORCALL)) {
        type->tp_flags |= Py_TPFLAGS_HAVE_VECTORCALL;
    }
}

PyObject *sim_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PyObject *v[4];
    Ref extra;
    if (!py::bind_tuple(kConstructor, args, kwds, v, &extra)) return nullptr;
    PyObject *ticker = v[kConstructor.slot("ticker")];
    if (!py::check_arg_type(ticker, &PyUnicode_Type, "ticker", /*none_ok=*/true)) return nullptr;
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    SimMatchExObject *sim = as_sim(self.get());
    sim->vtable = &sim_match_ex_vtable;
    sim->vectorcall = sim_vectorcall;
    if (type != &SimMatchEx_Type) give_subclass_fast_call(type);
    set_fields_to_none(sim);
    sim->owner = 1;

    Settings settings;
    if (!read_settings(extra.get(), &settings) || !make_context(sim, settings)) return nullptr;

    PyObject *engine = v[kConstructor.slot("pulvane")];
    PyObject *topics = v[kConstructor.slot("topic_set")];
    engine = engine != nullptr && engine != Py_None ? engine : *state().default_engine;
    topics = topics != nullptr && topics != Py_None ? topics : *state().default_topic_set;
    py::replace_field(sim->ticker, ticker);
    py::replace_field(sim->pulvane, engine != nullptr ? engine : Py_None);
    py::replace_field(sim->topic_set, topics != nullptr ? topics : Py_None);
    for (PyObject **map : {&sim->working, &sim->history}) {
        Ref fresh = Ref::steal(PyDict_New());
        if (!fresh) return nullptr;
        py::replace_field(*map, fresh.get());
    }
    PyObject *seed = v[kConstructor.slot("seed")];
    if (!apply_seed(sim, seed != nullptr ? seed : Py_None)) return nullptr;
    return self.release();
}

int sim_traverse(PyObject *self, visitproc visit, void *arg) {
    SimMatchExObject *sim = as_sim(self);
    Py_VISIT(sim->pulvane);
    Py_VISIT(sim->topic_set);
    Py_VISIT(sim->working);
    Py_VISIT(sim->history);
    Py_VISIT(sim->random);
    if (sim->context != nullptr) {
        // The working nodes hold one reference to each order object.
        for (sim_order_node *node = sim->context->orders; node != nullptr; node = node->next) {
            Py_VISIT(static_cast<PyObject *>(node->order));
        }
    }
    return traverse_registration(sim, visit, arg);
}

int sim_clear_references(PyObject *self) {
    SimMatchExObject *sim = as_sim(self);
    for (PyObject **field : {&sim->pulvane, &sim->topic_set, &sim->working, &sim->history, &sim->random}) {
        py::replace_field(*field, Py_None);
    }
    drop_python_wiring(sim);
    if (sim->context != nullptr && c_sim_is_cut_off(sim->context)) {
        abandon_cut_off(sim->context);
    } else if (sim->context != nullptr && !c_sim_is_busy(sim->context)) {
        unregister_from_bus(sim->context);
        c_sim_clear(sim->context); // drops the working nodes' order references
    }
    return 0;
}

// What destruction releases: the listener, the bus registration, the
// context and its orders, the wirings and the fields.
void release_everything(SimMatchExObject *sim) {
    if (sim_match_ctx *ctx = sim->context; ctx != nullptr && c_sim_is_cut_off(ctx)) {
        abandon_cut_off(ctx);
        sim->context = nullptr;
    } else if (ctx != nullptr) {
        c_sim_remove_listener(ctx, reinterpret_cast<void *>(sim->listener_id));
        // Off the bus before anything is released: releasing an order may run
        // code that drains the engine, whose messages must not reach a
        // context that is going away.
        unregister_from_bus(ctx);
        // A context still running an operation (never the case for an object
        // nobody references) is left alone rather than freed under it.
        if (c_sim_release(ctx) == SIM_OK && sim->owner != 0) c_ap_free(ctx);
        sim->context = nullptr;
    }
    drop_python_wiring(sim);
    for (PyObject **field : {&sim->ticker, &sim->pulvane, &sim->topic_set, &sim->working, &sim->history,
                             &sim->random}) {
        py::replace_field(*field, nullptr);
    }
}

void sim_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    {
        // Destruction may run while an exception propagates: it is kept, and
        // whatever releasing raises is dropped.
        py::PendingError aside;
        release_everything(as_sim(self));
    }
    Py_TYPE(self)->tp_free(self);
}

int table_on_market_data(SimMatchExObject *self, const md_variant *header) {
    // A KeyboardInterrupt that a callback swallowed is raised after this call.
    py::InterruptDeferral deferral;
    // Held from here, while the caller's pointer is good, through the wait
    // for another thread's operation and every listener.
    RecordHold hold(header);
    if (!hold.taken()) {
        PyErr_Clear(); // the table reports it by its result
        return SIM_ERR_ALLOC;
    }
    OperationClaim claim(self->context, "c_on_market_data()");
    if (claim.result() != SIM_OK) {
        // The table reports a refusal by its result. A wait that a signal
        // handler ended left its exception: reported as this entry's, and a
        // KeyboardInterrupt is raised again once the call returns.
        py::report_unraisable("SimMatchEx.c_on_market_data", nullptr);
        return claim.result();
    }
    OperationClaim::core_starts(self->context);
    OperationRecord noted(self->context, header);
    return c_sim_on_market_data_claimed(self->context, header);
}

// How many orders `orders` (`working` or `history`) holds, or None when the
// field was set to None.
PyObject *order_count(PyObject *orders) {
    if (orders == nullptr || orders == Py_None) Py_RETURN_NONE;
    const Py_ssize_t count = PyObject_Size(orders);
    return count < 0 ? nullptr : PyLong_FromSsize_t(count);
}

// "<SimMatchEx>(ticker=600000.SH, working=1, history=2, seed=7)": the
// instrument, the orders still working and done, and the seed that repeats
// the run.
PyObject *sim_repr(PyObject *self) {
    SimMatchExObject *sim = as_sim(self);
    Ref working = Ref::steal(order_count(sim->working));
    if (!working) return nullptr;
    Ref history = Ref::steal(order_count(sim->history));
    if (!history) return nullptr;
    Ref seed = Ref::steal(PyLong_FromUnsignedLongLong(sim->seed));
    if (!seed) return nullptr;
    // The class name is read last: counting the orders may run Python code.
    return PyUnicode_FromFormat("<%s>(ticker=%S, working=%S, history=%S, seed=%S)", py::short_type_name(Py_TYPE(self)),
                                sim->ticker != nullptr ? sim->ticker : Py_None, working.get(), history.get(),
                                seed.get());
}

constexpr int kFastKeywords = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef sim_methods[] = {
    py::method<kFastKeywords>("register", sim_register,
                              "SimMatchEx.register(self, topic_set=None, pulvane=None) -> None"),
    {"unregister", sim_unregister, METH_NOARGS, "SimMatchEx.unregister(self) -> None"},
    py::method<kFastKeywords>("launch_order", sim_launch_order,
                              "SimMatchEx.launch_order(self, TradeInstruction order, **kwargs) -> None"),
    py::method<kFastKeywords>(
        "cancel_order", sim_cancel_order,
        "SimMatchEx.cancel_order(self, TradeInstruction order=None, order_id=None, **kwargs) -> None"),
    {"eod", sim_eod, METH_NOARGS, "SimMatchEx.eod(self) -> None"},
    {"clear", sim_clear, METH_NOARGS, "SimMatchEx.clear(self) -> None"},
    py::method<kFastKeywords>("on_order", sim_on_order, "SimMatchEx.on_order(self, order, **kwargs) -> None"),
    py::method<kFastKeywords>("on_report", sim_on_report, "SimMatchEx.on_report(self, report, **kwargs) -> None"),
    py::method<kFastKeywords | METH_STATIC>("best_price", sim_best_price,
                                            "SimMatchEx.best_price(*prices, side) -> float"),
    py::method<kFastKeywords | METH_STATIC>("worst_price", sim_worst_price,
                                            "SimMatchEx.worst_price(*prices, side) -> float"),
    {"__reduce__", py::refuse_pickling<py::kNoDefaultReduce>, METH_NOARGS, "SimMatchEx.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kNoDefaultReduce>, METH_O, "SimMatchEx.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

SimMatchExVtable sim_match_ex_vtable = {table_on_market_data};

PyTypeObject SimMatchEx_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.backtest.fillwright.SimMatchEx",
    .tp_basicsize = sizeof(SimMatchExObject),
    .tp_dealloc = sim_dealloc,
    .tp_vectorcall_offset = offsetof(SimMatchExObject, vectorcall),
    .tp_repr = sim_repr,
    .tp_call = sim_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL,
    .tp_doc = "SimMatchEx(ticker, pulvane=None, topic_set=None, seed=None, **kwargs)\n\n"
              "The simulated matching engine of one instrument in a back-test. Keywords: fee_rate, "
              "instant_fill, lag_ts, lag_n_transaction, hit_prob, slippery_rate, incremental_order_volume.",
    .tp_traverse = sim_traverse,
    .tp_clear = sim_clear_references,
    .tp_methods = sim_methods,
    .tp_getset = sim_getset,
    .tp_new = sim_new,
};

bool ready_sim_match_ex(PyObject *module) {
    return py::add_type(module, &SimMatchEx_Type, &sim_match_ex_vtable, SIM_MATCH_EX_VTABLE_TEXT);
}

} // namespace fillwright
