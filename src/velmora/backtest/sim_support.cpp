// Small pieces the simulator's files share: conversion checks, headers
// taken only from objects of the right class, holds on working orders'
// headers, and the refusal of operations started inside a running one.
#include "backtest/fillwright_internal.h"
#include "pyapi/arg_errors.h"

namespace fillwright {

using py::Ref;

// Gives format(obj, format_text) as a new reference. If the format text object cannot be made, the
// result is empty and the exception from PyUnicode_FromString stays set.
Ref format_object(PyObject *obj, const char *format_text) {
    Ref format_text_object = Ref::steal(PyUnicode_FromString(format_text));
    return format_text_object ? Ref::steal(PyObject_Format(obj, format_text_object.get())) : Ref();
}

// Returns null without setting an exception in three cases: obj is null, obj is not an instance
// (or subclass instance) of the trade-instruction class, or its header is missing or of another
// data type.
md_trade_instruction *instruction_header_of(PyObject *obj) {
    if (obj == nullptr || !PyObject_TypeCheck(obj, state().trade_instruction)) return nullptr;
    md_variant *header = reinterpret_cast<MarketDataObject *>(obj)->header;
    if (header == nullptr || header->meta.dtype != DTYPE_TRADE_INSTRUCTION) return nullptr;
    return &header->trade_instruction;
}

// Only the class is checked. An object of the right class can still give null when it has no
// header, and any data type is returned as it is.
const md_variant *market_data_header_of(PyObject *obj) {
    if (obj == nullptr || !PyObject_TypeCheck(obj, state().market_data)) return nullptr;
    return reinterpret_cast<MarketDataObject *>(obj)->header;
}

// Casts the instruction header to md_variant for the shared holds table and passes back that
// table's result unchanged. Pair each hold with release_order_header on the same header.
int hold_order_header(const md_trade_instruction *header) {
    return state().holds.hold(reinterpret_cast<const md_variant *>(header));
}

void release_order_header(const md_trade_instruction *header) {
    state().holds.release(reinterpret_cast<const md_variant *>(header));
}

// Walks the listener list and returns the user pointer of the first listener whose callback is
// fillwright_callback. No reference is taken, and the result is null when no such listener exists.
PyObject *simulator_of(const sim_match_ctx *ctx) {
    for (const sim_listener *listener = ctx->listeners; listener != nullptr; listener = listener->next) {
        if (listener->fn == fillwright_callback) return static_cast<PyObject *>(listener->user);
    }
    return nullptr;
}

namespace {

// repr() of the simulator of `ctx`, or "a matching context at <address>"
// for a context no simulator listens to.
Ref describe(const sim_match_ctx *ctx) {
    PyObject *simulator = simulator_of(ctx);
    if (simulator == nullptr) return Ref::steal(PyUnicode_FromFormat("a matching context at %p", ctx));
    // Holds a reference while repr() runs, because repr can run Python code that may drop the
    // simulator's last other reference.
    Ref held = Ref::borrow(simulator);
    return Ref::steal(PyObject_Repr(held.get()));
}

} // namespace

Ref busy_situation(const sim_match_ctx *ctx) {
    // When host_reading names the simulator method that is reading its arguments, that reason is
    // given instead of the generic notification text.
    if (const char *reader = ctx->host_reading) {
        return Ref::steal(PyUnicode_FromFormat(
            "while the simulator's %s reads its arguments on this thread (it was started by Python code that "
            "reading runs, such as a property of the order or a log handler)",
            reader));
    }
    return Ref::steal(PyUnicode_FromString("while the simulator notifies its listeners or publishes"));
}

// Returns an empty Ref for any code other than the three failure codes. It is also empty when
// building the text failed.
Ref claim_failure_text(const sim_match_ctx *ctx, int rc) {
    switch (rc) {
    case SIM_ERR_BUSY: {
        Ref situation = busy_situation(ctx);
        return situation ? Ref::steal(PyUnicode_FromFormat("cannot run %U", situation.get())) : Ref();
    }
    case SIM_ERR_DEADLOCK: {
        const sim_match_ctx *mine = c_sim_deadlock_context();
        Ref wanted = describe(ctx);
        // The context this thread holds is only described after the wanted one was described, and
        // only when one is reported.
        Ref held = wanted && mine != nullptr ? describe(mine) : Ref();
        if (!held) return {};
        return Ref::steal(PyUnicode_FromFormat(
            "would wait for ever: %U is in use by an operation of another thread that waits, directly or through "
            "other threads, for %U, which an operation of this thread is using (deadlock)",
            wanted.get(), held.get()));
    }
    case SIM_ERR_CUT_OFF:
        return Ref::steal(PyUnicode_FromString(
            "cannot run: this process was forked while another thread ran an operation on the simulator, and that "
            "operation can never finish here; use the simulator in the process that forked, or make a new one"));
    default:
        return {};
    }
}

// Returns true for any code that is not a claim failure, so the caller proceeds. On false the
// caller must return its error. For example, SIM_ERR_BUSY in method "fill" with no reader gives
// RuntimeError "<Type>.fill() cannot run while the simulator notifies its listeners or publishes".
bool check_claim_other(SimMatchExObject *self, int rc, const char *method) {
    if (rc == SIM_ERR_INTERRUPTED) return false; // the signal handler's exception is set
    if (rc != SIM_ERR_BUSY && rc != SIM_ERR_DEADLOCK && rc != SIM_ERR_CUT_OFF) return true;
    Ref why = claim_failure_text(self->context, rc);
    if (why) {
        PyErr_Format(PyExc_RuntimeError, "%s.%s() %U", py::short_type_name(Py_TYPE(as_object(self))), method,
                     why.get());
    }
    return false;
}

bool ensure_not_busy(SimMatchExObject *self, const char *method) {
    // A simulator with no context, or whose context is not busy on this thread, passes.
    if (self->context == nullptr || !c_sim_is_busy_here(self->context)) return true;
    return check_claim_other(self, SIM_ERR_BUSY, method);
}

void abandon_cut_off(sim_match_ctx *ctx) {
    // Does nothing for a context that has no registration.
    if (ctx->registration != nullptr) unregister_claimed(ctx);
}

} // namespace fillwright
