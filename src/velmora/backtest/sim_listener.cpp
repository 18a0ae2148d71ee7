// The object's listener on its matching context, and the host hooks through
// which the core holds order objects, publishes on a C engine and waits for
// another thread's operation.
#include "backtest/fillwright_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/override.h"
#include "pyapi/unraisable.h"

namespace fillwright {

using py::Ref;

namespace {

// The context under which the listener reports an error of its own steps
// (mirroring into working / history / trades); the methods it calls report
// theirs under their own names.
constexpr const char *kListenerContext = "velmora.backtest.fillwright.fillwright_callback";

// self.on_order(order=value) / self.on_report(report=value). Unless the
// object's class overrides the method, what the method does runs here
// without a call (put_update); an override is called as any caller would.
// Only a Python subclass can override: for SimMatchEx itself nothing is
// looked up. Nobody can be handed what it raises, so it is reported here as
// "<class>.<method> for <value>" (a KeyboardInterrupt is owed to the
// caller of the operation, see the listener); false ends the listener's call.
bool call_update(SimMatchExObject *self, Update update, PyObject *value) {
    const bool order = update == Update::order;
    const char *method_text = order ? "on_order" : "on_report";
    py::Override override = order ? py::Override(self, &SimMatchEx_Type, "on_order", sim_on_order)
                                  : py::Override(self, &SimMatchEx_Type, "on_report", sim_on_report);
    Ref done;
    if (override.absent()) {
        done = Ref::steal(put_update(self, update, value));
    } else {
        const State &s = state();
        PyObject *args[] = {value};
        done = override.vectorcall(args, 0, order ? s.order_keyword : s.report_keyword);
    }
    if (done) return true;
    char where[256];
    PyOS_snprintf(where, sizeof where, "%.200s.%s", py::short_type_name(Py_TYPE(as_object(self))), method_text);
    py::report_unraisable(where, value);
    return false;
}

bool call_on_order(SimMatchExObject *self, PyObject *order) { return call_update(self, Update::order, order); }

bool call_on_report(SimMatchExObject *self, PyObject *report) { return call_update(self, Update::report, report); }

// map.pop(key, None) for the dict the object holds (None raises).
bool discard(PyObject *map, PyObject *key) {
    Ref held = Ref::borrow(map);
    if (!PyDict_Check(held.get())) {
        return static_cast<bool>(Ref::steal(PyObject_CallMethod(held.get(), "pop", "OO", key, Py_None)));
    }
    if (PyDict_DelItem(held.get(), key) == 0) return true;
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return false;
    PyErr_Clear();
    return true;
}

bool store(PyObject *map, PyObject *key, PyObject *value) {
    Ref held = Ref::borrow(map);
    return PyObject_SetItem(held.get(), key, value) == 0;
}

PyObject *trades_of(PyObject *order) {
    return reinterpret_cast<TradeInstructionObject *>(order)->trades;
}

// How often a step of the bookkeeping is tried while interrupts cut it short.
constexpr int kInterruptedTries = 16;

// Runs one step of the listener's bookkeeping (making an id, a store into
// or a removal from `working`, `history` or `trades`) so that a Ctrl-C does
// not leave the core's change half mirrored: the Python code a step runs (a
// key's __hash__ or __eq__, a dict subclass, an id class) is where a
// KeyboardInterrupt lands. One that ends the step is kept, owed to the
// caller of the operation once it is done (unraisable.h), and the step runs
// again: each step can (the same store, the same removal, a new id). Any
// other error ends the step, and the listener's call with it.
template <class Step>
bool uninterrupted(Step &&step) {
    for (int tries = 1;; ++tries) {
        if (step()) return true;
        if (tries == kInterruptedTries || !PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) return false;
        PyErr_Clear();
        py::InterruptDeferral::owe();
    }
}

bool stored(PyObject *map, PyObject *key, PyObject *value) {
    return uninterrupted([&] { return store(map, key, value); });
}

// working -> history under `id`.
bool moved_to_history(SimMatchExObject *self, PyObject *id, PyObject *order) {
    return uninterrupted([&] { return discard(self->working, id); }) && stored(self->history, id, order);
}

bool on_placed(SimMatchExObject *self, PyObject *order, PyObject *id, bool wired_in_c) {
    if (!stored(self->working, id, order)) return false;
    return wired_in_c || call_on_order(self, order);
}

bool on_fill(SimMatchExObject *self, const sim_order_node *node, void *data, PyObject *order, PyObject *id,
             bool wired_in_c) {
    // Kept: the next fill rewrites the scratch report.
    Ref report = owned_report_copy(static_cast<const md_trade_report *>(data), false);
    if (!report) return false;
    // The copy is a plain TradeReport (made by the decoder), so its trade_id
    // is what the id mapping gives for its header's id. Nobody else has the
    // copy, so its header stays as it is whatever Python code runs.
    const md_variant *copied = reinterpret_cast<MarketDataObject *>(report.get())->header;
    if (copied == nullptr) return false;
    Ref trade_id;
    const bool id_made = uninterrupted([&] {
        trade_id = Ref::steal(state().get_long_id(&copied->trade_report.trade_id));
        return static_cast<bool>(trade_id);
    });
    if (!id_made || !stored(trades_of(order), trade_id.get(), report.get())) return false;
    if (node->header->order_state == STATE_FILLED && !moved_to_history(self, id, order)) return false;
    if (wired_in_c) return true;
    return call_on_report(self, report.get()) &&
           call_on_order(self, order);
}

bool on_canceled(SimMatchExObject *self, PyObject *order, PyObject *id, bool wired_in_c) {
    if (!moved_to_history(self, id, order)) return false;
    return wired_in_c || call_on_order(self, order);
}

// A thread that waits for another thread's operation on the context lets
// go of the interpreter lock meanwhile: the holder needs it to finish.
void *release_interpreter() { return PyEval_SaveThread(); }
void reacquire_interpreter(void *state) { PyEval_RestoreThread(static_cast<PyThreadState *>(state)); }

// Asked every few milliseconds of such a wait: the waiter takes the lock
// back and runs the signal handlers that are due (only the main thread
// runs them), as a wait for a lock does. A handler that raises (Ctrl-C's
// KeyboardInterrupt) ends the wait, and with it the call that waited,
// before the call has changed anything: the lock is kept and the exception
// stays set. Otherwise the lock is let go again.
int run_signal_handlers(void *state) {
    reacquire_interpreter(state);
    if (PyErr_CheckSignals() < 0) return 1;
    release_interpreter();
    return 0;
}

int publish_order(sim_match_ctx *ctx, void *order) {
    const sim_registration *reg = ctx->registration;
    return publish_on_bus(ctx, reg->on_order_topic, static_cast<PyObject *>(reg->on_order_topic_object), "order",
                          static_cast<PyObject *>(order));
}

} // namespace

Ref owned_report_copy(const md_trade_report *report, bool as_image) {
    // dealkit's decoder, which it writes into quenlo's variable at import: a
    // TradeReport made without __init__ that owns the copy.
    const c_from_header_func decode = *state().report_decoder;
    if (decode == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "no decoder for trade reports is registered");
        return {};
    }
    md_variant *copy = state().copy_header(reinterpret_cast<const md_variant *>(report), as_image ? 1 : 0);
    if (copy == nullptr) return {};
    Ref record = Ref::steal(decode(copy, 1));
    if (!record) c_ap_free(copy); // the decoder did not take it
    return record;
}

void fillwright_callback(sim_match_ctx *ctx, int event, sim_order_node *node, void *data, void *user) {
    if (node == nullptr || node->order == nullptr || user == nullptr) return;
    auto *order_object = static_cast<PyObject *>(node->order);
    // Only orders of the right class reach the core from this module; an
    // order launched from C with another object is not mirrored.
    if (!PyObject_TypeCheck(order_object, state().trade_instruction)) return;

    // Neither the core nor whoever drove it sees an error of the listener;
    // each is reported as unraisable instead, and an exception pending when
    // it starts is kept. A KeyboardInterrupt it swallows is not lost: it is
    // set pending again once the simulator's method or bus handler that
    // started the operation returns (each defers it to its end), so that it
    // cuts into neither the next callback of the same operation nor the
    // method's own remaining steps. Reached from an operation that no such
    // method started, the listener sets it pending as it returns.
    py::InterruptDeferral deferral;
    with_pending_error_aside([&] {
        Ref self = Ref::borrow(static_cast<PyObject *>(user));
        Ref order = Ref::borrow(order_object);
        Ref id;
        const bool id_made = uninterrupted([&] {
            id = Ref::steal(state().get_long_id(&node->order_id));
            return static_cast<bool>(id);
        });
        SimMatchExObject *sim = as_sim(self.get());
        const bool wired_in_c = ctx->registration != nullptr;
        if (id_made) {
            switch (event) {
            case SIM_EVENT_PLACED: on_placed(sim, order.get(), id.get(), wired_in_c); break;
            case SIM_EVENT_FILL: on_fill(sim, node, data, order.get(), id.get(), wired_in_c); break;
            default: on_canceled(sim, order.get(), id.get(), wired_in_c); break;
            }
        }
        py::report_unraisable(kListenerContext, order.get()); // before the references go
    });
}

const sim_host sim_bus_host = {
    .retain = py::retain_object,
    .release = py::release_object,
    .publish_order = publish_order,
    .publish_report = publish_report_on_bus,
    .unregister = unregister_claimed,
    .begin_wait = release_interpreter,
    .end_wait = reacquire_interpreter,
    .wait_interrupted = run_signal_handlers,
    .hold_record = hold_order_header,
    .release_record = release_order_header,
};

} // namespace fillwright
