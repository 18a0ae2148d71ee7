// Applying trade reports to an instruction. `fill` is the guarded path: it
// ignores reports of another order and reports it has seen (with a
// warning), refuses a contradicting multiplier and an overfill, and only
// then adds the report to the sums, moves the state and keeps the report.
// `add_trade` applies a report without those checks. Both refuse, before
// changing anything, a report whose volume, price, notional or fee is NaN
// or infinite: added to the sums it would leave the order unfillable.
//
// Both change the state only through table entry 9, so a subclass's
// `set_order_state` sees every move. Warnings, reprs and that entry may run
// Python code that re-initialises or drops either object's header, so the
// headers are read again after every such call.
#include "base/quenlo/dealkit_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/override.h"
#include "pyapi/signature.h"
#include "base/quenlo/trade_instruction_methods.h"
#include "trades/instruction_fill.h"

namespace dealkit {

namespace {

using py::Ref;
using velmora::trades::FillProgress;
using velmora::trades::MultiplierCheck;

TradeInstructionObject *as_self(PyObject *self) { return reinterpret_cast<TradeInstructionObject *>(self); }

Ref text_of(PyObject *object) { return Ref::steal(PyObject_Repr(object)); }

// "Order ID mismatch! Instruction: <id>, Report: <id>"
bool warn_order_mismatch(PyObject *self, PyObject *report) {
    Ref mine = get_attribute(self, state().names.order_id);
    Ref theirs = mine ? get_attribute(report, state().names.order_id) : Ref();
    Ref text = theirs ? Ref::steal(PyUnicode_FromFormat("Order ID mismatch! Instruction: %S, Report: %S", mine.get(),
                                                        theirs.get()))
                      : Ref();
    return text && log_warning(text.get());
}

bool warn_duplicate(PyObject *self, PyObject *report) {
    Ref instruction_text = text_of(self);
    Ref report_text = instruction_text ? text_of(report) : Ref();
    Ref text = report_text ? Ref::steal(PyUnicode_FromFormat("Duplicated trade received!\nInstruction %U.\nReport %U.",
                                                             instruction_text.get(), report_text.get()))
                           : Ref();
    return text && log_warning(text.get());
}

// ValueError "Multiplier not match for order <instruction> and report <report>."
void raise_multiplier_conflict(PyObject *self, PyObject *report) {
    Ref instruction_text = text_of(self);
    Ref report_text = instruction_text ? text_of(report) : Ref();
    if (!report_text) return;
    PyErr_Format(PyExc_ValueError, "Multiplier not match for order %U and report %U.", instruction_text.get(),
                 report_text.get());
}

// The reports held, each as its repr, joined with "\n\t", then
// "\n\t<new> " and the new report's repr.
Ref held_and_new_text(PyObject *trades, PyObject *report) {
    Ref held = Ref::steal(PyDict_Values(trades));
    if (!held) return {};
    const Py_ssize_t count = PyList_GET_SIZE(held.get());
    Ref texts = Ref::steal(PyList_New(count));
    if (!texts) return {};
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *text = PyObject_Repr(PyList_GET_ITEM(held.get(), i));
        if (text == nullptr) return {};
        PyList_SET_ITEM(texts.get(), i, text); // the list takes the reference
    }
    Ref separator = Ref::steal(PyUnicode_FromString("\n\t"));
    Ref joined = separator ? Ref::steal(PyUnicode_Join(separator.get(), texts.get())) : Ref();
    Ref report_text = joined ? text_of(report) : Ref();
    return report_text ? Ref::steal(PyUnicode_FromFormat("%U\n\t<new> %U", joined.get(), report_text.get())) : Ref();
}

// Warns with the instruction and every report (held and new), then raises.
void refuse_overfill(PyObject *self, PyObject *trades, PyObject *report) {
    Ref instruction_text = text_of(self);
    Ref reports_text = instruction_text ? held_and_new_text(trades, report) : Ref();
    Ref template_text =
        reports_text ? Ref::steal(PyUnicode_FromString("Fatal error!\nTradeInstruction: \n\t{}\nTradeReport:\n\t{}"))
                     : Ref();
    Ref format = template_text ? get_attribute(template_text.get(), state().names.format) : Ref();
    Ref message = format ? Ref::steal(PyObject_CallFunctionObjArgs(format.get(), instruction_text.get(),
                                                                   reports_text.get(), nullptr))
                         : Ref();
    if (!message || !log_warning(message.get())) return;
    PyErr_SetString(PyExc_ValueError, "Fatal error! trade reports filled volume exceed order volume!");
}

// ValueError naming the report's first amount that is NaN or infinite;
// false when every amount is finite.
bool refuse_non_finite_amount(const md_trade_report &report) {
    const auto amount = velmora::trades::first_non_finite_amount(report);
    if (!amount) return false;
    Ref value = Ref::steal(PyFloat_FromDouble(amount->value));
    if (value) PyErr_Format(PyExc_ValueError, "Trade report %s must be finite, got %R.", amount->field, value.get());
    return true;
}

// Moves the state after the sums changed: filled at the report's time when
// the filled volume reaches the volume, else part-filled (now, no stamp)
// once something is filled. Returns false with the exception set.
bool move_state_after_fill(PyObject *self, PyObject *report, bool restamp_finished) {
    md_trade_instruction *order = instruction_header(self);
    md_trade_report *report_body = order != nullptr ? report_header(report) : nullptr;
    if (report_body == nullptr) return false;
    const double report_time = report_body->meta.timestamp;
    switch (velmora::trades::fill_progress(*order)) {
    case FillProgress::complete: {
        Ref moved = Ref::steal(trade_instruction_vtable.set_order_state(as_self(self), STATE_FILLED, report_time));
        if (!moved) return false;
        if (restamp_finished) {
            // The filled stamp is the report's own time, whatever entry 9 wrote.
            order = instruction_header(self);
            if (order == nullptr) return false;
            order->finished_ts = report_time;
        }
        return true;
    }
    case FillProgress::partial:
        return static_cast<bool>(Ref::steal(trade_instruction_vtable.set_order_state(as_self(self), STATE_PARTFILLED, kNaN)));
    case FillProgress::none:
        return true;
    }
    return true;
}

// trades[trade_id] = report, on the dict the instruction holds now (a
// state hook may have replaced it); a report held under the same id is
// replaced.
bool keep_report(PyObject *self, PyObject *trade_id, PyObject *report) {
    Ref trades = Ref::borrow(as_self(self)->trades);
    if (!trades || trades.get() == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return false;
    }
    return PyObject_SetItem(trades.get(), trade_id, report) == 0;
}

PyObject *fill(PyObject *self, PyObject *report) {
    md_trade_instruction *order = instruction_header(self);
    md_trade_report *report_body = order != nullptr ? report_header(report) : nullptr;
    if (report_body == nullptr) return nullptr;

    if (!velmora::trades::report_matches_order(*order, *report_body)) {
        return warn_order_mismatch(self, report) ? Py_NewRef(self) : nullptr;
    }
    Ref trade_id = Ref::steal(state().get_long_id(&report_body->trade_id));
    if (!trade_id) return nullptr;
    Ref trades = Ref::borrow(as_self(self)->trades);
    if (!trades || !PyDict_Check(trades.get())) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not iterable",
                     trades ? Py_TYPE(trades.get())->tp_name : "NoneType");
        return nullptr;
    }
    const int seen = PyDict_Contains(trades.get(), trade_id.get());
    if (seen < 0) return nullptr;
    if (seen) return warn_duplicate(self, report) ? Py_NewRef(self) : nullptr;

    // Hashing the trade id may have run Python code: read the headers again.
    order = instruction_header(self);
    report_body = order != nullptr ? report_header(report) : nullptr;
    if (report_body == nullptr) return nullptr;
    if (velmora::trades::compare_multiplier(*order, *report_body) == MultiplierCheck::conflict) {
        raise_multiplier_conflict(self, report);
        return nullptr;
    }
    // Refused before the multiplier is taken, so the order stays as it was.
    if (refuse_non_finite_amount(*report_body)) return nullptr;
    velmora::trades::reconcile_multiplier(*order, *report_body);
    if (velmora::trades::would_overfill(*order, *report_body)) {
        refuse_overfill(self, trades.get(), report);
        return nullptr;
    }
    velmora::trades::add_to_sums(*order, *report_body);
    if (!move_state_after_fill(self, report, true)) return nullptr;
    return keep_report(self, trade_id.get(), report) ? Py_NewRef(self) : nullptr;
}

PyObject *add_trade(PyObject *self, PyObject *report) {
    md_trade_instruction *order = instruction_header(self);
    md_trade_report *report_body = order != nullptr ? report_header(report) : nullptr;
    if (report_body == nullptr) return nullptr;
    Ref trade_id = Ref::steal(state().get_long_id(&report_body->trade_id));
    if (!trade_id) return nullptr;
    order = instruction_header(self);
    report_body = order != nullptr ? report_header(report) : nullptr;
    if (report_body == nullptr || refuse_non_finite_amount(*report_body)) return nullptr;
    velmora::trades::add_to_sums(*order, *report_body);
    if (!move_state_after_fill(self, report, false)) return nullptr;
    // Without a dict the sums and the state have changed already.
    return keep_report(self, trade_id.get(), report) ? Py_NewRef(self) : nullptr;
}

constexpr const char *kTradeReportName[] = {"trade_report"};

// The one argument `trade_report` of a call bound to `signature` (whose
// names are kTradeReportName), a TradeReport (None refused).
bool report_argument(const py::Signature<1> &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     PyObject **report) {
    return py::bind(signature, args, nargs, kwnames, report) &&
           py::check_arg_type_short(*report, &TradeReport_Type, "trade_report", false);
}

} // namespace

PyObject *instruction_fill_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "fill", .names = kTradeReportName, .required = 1};
    PyObject *report;
    if (!report_argument(kSignature, args, nargs, kwnames, &report)) return nullptr;
    return fill(self, report);
}

PyObject *instruction_add_trade_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "add_trade", .names = kTradeReportName, .required = 1};
    PyObject *report;
    if (!report_argument(kSignature, args, nargs, kwnames, &report)) return nullptr;
    return add_trade(self, report);
}

namespace {

PyObject *table_apply(TradeInstructionObject *self, TradeReportObject *trade_report, const char *name,
                      PyObject *(*method)(PyObject *, PyObject *const *, Py_ssize_t, PyObject *),
                      PyObject *(*apply)(PyObject *, PyObject *)) {
    PyObject *object = as_object(self);
    PyObject *report = as_object(trade_report);
    if (report == nullptr) {
        PyErr_SetString(PyExc_TypeError, "trade_report must be a TradeReport, not NULL");
        return nullptr;
    }
    if (!py::check_arg_type_short(report, &TradeReport_Type, "trade_report", false)) return nullptr;
    py::Override override(self, &TradeInstruction_Type, name, method);
    if (override.absent()) return apply(object, report);
    // None or a TradeInstruction, as the C body gives.
    return py::checked_result(override.call(report), &TradeInstruction_Type, /*none_ok=*/true).release();
}

} // namespace

PyObject *instruction_table_fill(TradeInstructionObject *self, TradeReportObject *trade_report) {
    return table_apply(self, trade_report, "fill", instruction_fill_method, fill);
}

PyObject *instruction_table_add_trade(TradeInstructionObject *self, TradeReportObject *trade_report) {
    return table_apply(self, trade_report, "add_trade", instruction_add_trade_method, add_trade);
}

} // namespace dealkit
