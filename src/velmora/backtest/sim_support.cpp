// Small pieces the simulator's files share: conversion checks, headers
// taken only from objects of the right class, holds on working orders'
// headers, and the refusal of operations started inside a running one.
#include "backtest/fillwright_internal.h"
#include "pyapi/arg_errors.h"

namespace fillwright {

using py::Ref;

Ref format_object(PyObject *obj, const char *format_text) {
    Ref format_text_object = Ref::steal(PyUnicode_FromString(format_text));
    return format_text_object ? Ref::steal(PyObject_Format(obj, format_text_object.get())) : Ref();
}

md_trade_instruction *instruction_header_of(PyObject *obj) {
    if (obj == nullptr || !PyObject_TypeCheck(obj, state().trade_instruction)) return nullptr;
    md_variant *header = reinterpret_cast<MarketDataObject *>(obj)->header;
    if (header == nullptr || header->meta.dtype != DTYPE_TRADE_INSTRUCTION) return nullptr;
    return &header->trade_instruction;
}

const md_variant *market_data_header_of(PyObject *obj) {
    if (obj == nullptr || !PyObject_TypeCheck(obj, state().market_data)) return nullptr;
    return reinterpret_cast<MarketDataObject *>(obj)->header;
}

int hold_order_header(const md_trade_instruction *header) {
    return state().hold_record(reinterpret_cast<const md_variant *>(header));
}

void release_order_header(const md_trade_instruction *header) {
    state().release_record(reinterpret_cast<const md_variant *>(header));
}

OperationClaim::OperationClaim(sim_match_ctx *ctx)
    : ctx_(ctx), result_(c_sim_claim(ctx, SIM_REENTRY_REFUSE)), held_(result_ == SIM_OK) {}

void OperationClaim::release() {
    if (held_) c_sim_unclaim(ctx_);
    held_ = false;
}

int market_data_held(sim_match_ctx *ctx, const md_variant *header) {
    RecordHold hold(header);
    if (!hold.taken()) return SIM_ERR_ALLOC;
    return c_sim_on_market_data_claimed(ctx, header);
}

namespace {

bool raise_busy(SimMatchExObject *self, const char *method) {
    PyErr_Format(PyExc_RuntimeError, "%s.%s() cannot run while the simulator notifies its listeners or publishes",
                 py::short_type_name(Py_TYPE(as_object(self))), method);
    return false;
}

} // namespace

bool ensure_not_busy(SimMatchExObject *self, const char *method) {
    if (self->context == nullptr || !c_sim_is_busy_here(self->context)) return true;
    return raise_busy(self, method);
}

bool check_not_busy_result(SimMatchExObject *self, int rc, const char *method) {
    return rc != SIM_ERR_BUSY || raise_busy(self, method);
}

} // namespace fillwright
