// SimMatchEx: one simulated instrument. The object creates and owns a
// matching context with its settings and seed, is the context's listener,
// and mirrors what the core does into `working` and `history`. This file
// holds construction, destruction, garbage collection and the class.
#include <cmath>
#include <utility>

#include "backtest/fillwright_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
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
    double fee_rate = 0.0;
    bool instant_fill = false;
    double lag_ts = 0.0;
    uint64_t lag_n_transaction = 0;
    double hit_prob = 1.0;
    double slippery_rate = 0.0001;
    bool incremental_order_volume = false;
};

PyObject *keyword(PyObject *extra, const char *name) {
    return extra != nullptr ? PyDict_GetItemString(extra, name) : nullptr; // borrowed
}

bool read_float(PyObject *extra, const char *name, double *out) {
    PyObject *value = keyword(extra, name);
    if (value == nullptr) return true;
    *out = PyFloat_AsDouble(value);
    return !(*out == -1.0 && PyErr_Occurred());
}

bool read_truth(PyObject *extra, const char *name, bool *out) {
    PyObject *value = keyword(extra, name);
    if (value == nullptr) return true;
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return false;
    *out = truth != 0;
    return true;
}

bool read_settings(PyObject *extra, Settings *s) {
    PyObject *lag_n = keyword(extra, "lag_n_transaction");
    return read_float(extra, "fee_rate", &s->fee_rate) && read_truth(extra, "instant_fill", &s->instant_fill) &&
           read_float(extra, "lag_ts", &s->lag_ts) &&
           (lag_n == nullptr || py::to_c_int(lag_n, &s->lag_n_transaction, "uint64_t")) &&
           read_float(extra, "hit_prob", &s->hit_prob) && read_float(extra, "slippery_rate", &s->slippery_rate) &&
           read_truth(extra, "incremental_order_volume", &s->incremental_order_volume);
}

void set_fields_to_none(SimMatchExObject *self) {
    for (PyObject **field : {&self->ticker, &self->pulvane, &self->topic_set, &self->working, &self->history,
                             &self->random}) {
        *field = Ref::borrow(Py_None).release();
    }
}

// Steps 3 and 4 of construction: the context and the object's listener.
bool make_context(SimMatchExObject *self, const Settings &s) {
    self->context = c_sim_init(s.fee_rate, s.instant_fill, s.lag_ts, s.lag_n_transaction, s.hit_prob,
                               s.slippery_rate, s.incremental_order_volume, 0);
    if (self->context == nullptr) {
        Ref name = class_name(as_object(self));
        if (name) PyErr_Format(PyExc_MemoryError, "Failed to allocate %U context", name.get());
        return false;
    }
    self->context->host = &sim_bus_host;
    // The listener does not count as a reference: the object outlives it.
    sim_listener *listener = c_sim_add_listener(self->context, fillwright_callback, self);
    if (listener == nullptr) {
        Ref name = class_name(as_object(self));
        if (name) {
            PyErr_Format(PyExc_RuntimeError, "Failed to register callback for %U, error code %d", name.get(),
                         SIM_ERR_ALLOC);
        }
        return false;
    }
    self->listener_id = reinterpret_cast<uintptr_t>(listener->id);
    return true;
}

PyObject *sim_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PyObject *v[4];
    Ref extra;
    if (!py::bind_tuple(kConstructor, args, kwds, v, &extra)) return nullptr;
    PyObject *ticker = v[0];
    if (!py::check_arg_type(ticker, &PyUnicode_Type, "ticker", /*none_ok=*/true)) return nullptr;
    Ref self = Ref::steal(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    SimMatchExObject *sim = as_sim(self.get());
    sim->vtable = &sim_match_ex_vtable;
    sim->vectorcall = sim_vectorcall;
    set_fields_to_none(sim);
    sim->owner = 1;

    Settings settings;
    if (!read_settings(extra.get(), &settings) || !make_context(sim, settings)) return nullptr;

    PyObject *engine = v[1] != nullptr && v[1] != Py_None ? v[1] : *outside.default_engine;
    PyObject *topics = v[2] != nullptr && v[2] != Py_None ? v[2] : *outside.default_topic_set;
    py::assign(sim->ticker, ticker);
    py::assign(sim->pulvane, engine != nullptr ? engine : Py_None);
    py::assign(sim->topic_set, topics != nullptr ? topics : Py_None);
    for (PyObject **map : {&sim->working, &sim->history}) {
        Ref fresh = Ref::steal(PyDict_New());
        if (!fresh) return nullptr;
        py::assign(*map, fresh.get());
    }
    if (!apply_seed(sim, v[3] != nullptr ? v[3] : Py_None)) return nullptr;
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
        py::assign(*field, Py_None);
    }
    drop_python_wiring(sim);
    if (sim->context != nullptr && !c_sim_is_busy(sim->context)) {
        unregister_from_bus(sim->context);
        c_sim_clear(sim->context); // drops the working nodes' order references
    }
    return 0;
}

// What destruction releases: the listener, the bus registration, the
// context and its orders, the wirings and the fields.
void release_everything(SimMatchExObject *sim) {
    if (sim_match_ctx *ctx = sim->context) {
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
        Ref::steal(std::exchange(*field, nullptr)).reset();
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

PyObject *refuse_pickling(PyObject * /*self*/, PyObject * /*unused*/) {
    PyErr_SetString(PyExc_TypeError, "no default __reduce__ due to non-trivial __cinit__");
    return nullptr;
}

int table_on_market_data(SimMatchExObject *self, const md_variant *header) {
    // A KeyboardInterrupt that a callback swallowed is raised after this call.
    py::InterruptDeferral deferral;
    return c_sim_on_market_data(self->context, header);
}

template <class F> PyCFunction as_method(F *function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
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
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) return nullptr;
    Ref working = Ref::steal(order_count(sim->working));
    if (!working) return nullptr;
    Ref history = Ref::steal(order_count(sim->history));
    if (!history) return nullptr;
    Ref seed = Ref::steal(PyLong_FromUnsignedLongLong(sim->seed));
    if (!seed) return nullptr;
    return PyUnicode_FromFormat("<%U>(ticker=%S, working=%S, history=%S, seed=%S)", name.get(),
                                sim->ticker != nullptr ? sim->ticker : Py_None, working.get(), history.get(),
                                seed.get());
}

PyMethodDef sim_methods[] = {
    {"register", as_method(sim_register), METH_FASTCALL | METH_KEYWORDS,
     "SimMatchEx.register(self, topic_set=None, pulvane=None) -> None"},
    {"unregister", sim_unregister, METH_NOARGS, "SimMatchEx.unregister(self) -> None"},
    {"launch_order", as_method(sim_launch_order), METH_FASTCALL | METH_KEYWORDS,
     "SimMatchEx.launch_order(self, TradeInstruction order, **kwargs) -> None"},
    {"cancel_order", as_method(sim_cancel_order), METH_FASTCALL | METH_KEYWORDS,
     "SimMatchEx.cancel_order(self, TradeInstruction order=None, order_id=None, **kwargs) -> None"},
    {"eod", sim_eod, METH_NOARGS, "SimMatchEx.eod(self) -> None"},
    {"clear", sim_clear, METH_NOARGS, "SimMatchEx.clear(self) -> None"},
    {"on_order", as_method(sim_on_order), METH_FASTCALL | METH_KEYWORDS,
     "SimMatchEx.on_order(self, order, **kwargs) -> None"},
    {"on_report", as_method(sim_on_report), METH_FASTCALL | METH_KEYWORDS,
     "SimMatchEx.on_report(self, report, **kwargs) -> None"},
    {"best_price", as_method(sim_best_price), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "SimMatchEx.best_price(*prices, side) -> float"},
    {"worst_price", as_method(sim_worst_price), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "SimMatchEx.worst_price(*prices, side) -> float"},
    {"__reduce__", refuse_pickling, METH_NOARGS, "SimMatchEx.__reduce__(self)"},
    {"__setstate__", refuse_pickling, METH_O, "SimMatchEx.__setstate__(self, state)"},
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
