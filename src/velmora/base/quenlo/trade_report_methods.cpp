// TradeReport's behaviour beyond its fields: the JSON form, id resets, the
// conversion to brivet's TransactionData, equality by ids, the repr and the
// C-level table (whose Python-callable entries run a subclass's override).
#include <iterator>
#include <utility>

#include "base/quenlo/dealkit_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/keyword_call.h"
#include "pyapi/method.h"
#include "pyapi/override.h"
#include "pyapi/pickling.h"
#include "pyapi/signature.h"
#include "base/quenlo/trade_report_methods.h"

namespace dealkit {

namespace {

using py::Ref;

TradeReportObject *as_report(PyObject *self) { return reinterpret_cast<TradeReportObject *>(self); }

// ---- JSON ----

// Readers of the values the class's own properties give.
PyObject *read_timestamp(const md_variant *h) { return PyFloat_FromDouble(h->meta.timestamp); }
PyObject *read_price(const md_variant *h) { return PyFloat_FromDouble(h->trade_report.price); }
PyObject *read_volume(const md_variant *h) { return PyFloat_FromDouble(h->trade_report.volume); }
PyObject *read_side(const md_variant *h) { return PyLong_FromLong(h->trade_report.side); }
PyObject *read_notional(const md_variant *h) { return PyFloat_FromDouble(h->trade_report.notional); }
PyObject *read_multiplier(const md_variant *h) { return PyFloat_FromDouble(h->trade_report.multiplier); }
PyObject *read_fee(const md_variant *h) { return PyFloat_FromDouble(h->trade_report.fee); }
PyObject *read_order_id(const md_variant *h) { return state().get_long_id(&h->trade_report.order_id); }
PyObject *read_trade_id(const md_variant *h) { return state().get_long_id(&h->trade_report.trade_id); }

constexpr JsonField kJsonFields[] = {
    json_field(&Names::ticker),
    json_field(&Names::timestamp, nullptr, read_timestamp),
    json_field(&Names::price, nullptr, read_price),
    json_field(&Names::volume, nullptr, read_volume),
    json_field(&Names::side, &Names::side_int, read_side),
    json_field(&Names::notional, nullptr, read_notional),
    json_field(&Names::multiplier, nullptr, read_multiplier),
    json_field(&Names::fee, nullptr, read_fee),
    json_field(&Names::order_id, nullptr, read_order_id),
    json_field(&Names::trade_id, nullptr, read_trade_id),
};
constexpr JsonForm report_form = json_form(kJsonFields, &State::report_json_keys);

// The header of an object of the exact class, read directly; null (and no
// error) for a subclass, whose properties may be overridden.
const md_variant *exact_report_header(PyObject *self) {
    if (Py_TYPE(self) != &TradeReport_Type) return nullptr;
    return reinterpret_cast<const md_variant *>(report_header(self));
}

PyObject *c_to_json(TradeReportObject *self) {
    PyObject *object = as_object(self);
    const md_variant *exact = exact_report_header(object);
    if (exact == nullptr && PyErr_Occurred()) return nullptr;
    return json_dict_from_attributes(object, report_form, exact);
}

PyObject *to_json_dict(PyObject *self) { return c_to_json(as_report(self)); }

// Slot 6: the required keys by subscription, the others with their defaults
// (a missing notional is 0.0, not NaN, and a missing trade id None, not a
// fresh one), handed to the constructor as keywords.
constexpr Name kJsonRequired[] = {&Names::ticker, &Names::timestamp, &Names::price, &Names::volume, &Names::side};
constexpr JsonDefault kJsonDefaults[] = {
    {&Names::notional, JsonDefault::Kind::real, 0.0}, {&Names::multiplier, JsonDefault::Kind::real, 1.0},
    {&Names::fee, JsonDefault::Kind::real, 0.0},      {&Names::order_id, JsonDefault::Kind::none, 0.0},
    {&Names::trade_id, JsonDefault::Kind::none, 0.0},
};
constexpr JsonFromForm report_from_form = json_from_form(&TradeReport_Type, kJsonRequired, kJsonDefaults);

PyObject *c_from_json(PyObject *json_dict) { return object_from_json(report_from_form, json_dict); }

PyObject *to_json_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return to_json_call(self, args, nargs, kwnames, to_json_dict);
}

PyObject *from_json_method(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return from_json_call(args, nargs, kwnames, c_from_json);
}

// ---- ids ----

// `value` (null: none given) or a fresh uuid4 when it asks for one.
Ref id_or_fresh(PyObject *value, bool none_takes_fresh) {
    if (value == nullptr || value == state().no_default || (none_takes_fresh && value == Py_None)) return fresh_uuid();
    return Ref::borrow(value);
}

PyObject *reset_id(PyObject *self, PyObject *value, bool trade_id) {
    // The new id and its conversion into an id record may run Python code
    // (uuid4, a UUID subclass's `bytes`, an int subclass's operators) that
    // re-initialises this report: both come before the header is read.
    Ref id = id_or_fresh(value, trade_id);
    if (!id) return nullptr;
    long_md_id converted;
    if (!store_id(&converted, id.get())) return nullptr;
    md_trade_report *report = report_header(self);
    if (report == nullptr) return nullptr;
    (trade_id ? report->trade_id : report->order_id) = converted;
    return Py_NewRef(self);
}

PyObject *reset_order_id_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"order_id"};
    static constexpr py::Signature kSignature{.function = "reset_order_id", .names = kNames};
    PyObject *order_id;
    if (!py::bind(kSignature, args, nargs, kwnames, &order_id)) {
        return nullptr;
    }
    return reset_id(self, order_id, false);
}

PyObject *reset_trade_id_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"trade_id"};
    static constexpr py::Signature kSignature{.function = "reset_trade_id", .names = kNames};
    PyObject *trade_id;
    if (!py::bind(kSignature, args, nargs, kwnames, &trade_id)) {
        return nullptr;
    }
    return reset_id(self, trade_id, true);
}

// ---- TransactionData ----

constexpr JsonField kTradeFields[] = {
    json_field(&Names::ticker),
    json_field(&Names::timestamp),
    json_field(&Names::price),
    json_field(&Names::volume),
    json_field(&Names::notional),
    json_field(&Names::side, &Names::side_int),
    json_field(&Names::transaction_id, &Names::trade_id),
    json_field(&Names::multiplier),
};
constexpr JsonForm trade_form = json_form(kTradeFields, &State::trade_json_keys);

PyObject *to_trade(PyObject *self) {
    Ref kwargs = Ref::steal(json_dict_from_attributes(self, trade_form, nullptr));
    return kwargs ? py::call_with_keywords(state().transaction_data, kwargs.get()).release() : nullptr;
}

PyObject *to_trade_method(PyObject *self, PyObject *) { return to_trade(self); }

// ---- C-level table entries 7 to 9 ----

PyTypeObject *transaction_data_type() { return reinterpret_cast<PyTypeObject *>(state().transaction_data); }

// reset_order_id and reset_trade_id (a null id: the argument not given). An
// override's result must be None or a TradeReport, as the C body's.
PyObject *table_reset_id(TradeReportObject *self, PyObject *optional_id, bool trade_id, const char *name,
                         PyObject *(*method)(PyObject *, PyObject *const *, Py_ssize_t, PyObject *)) {
    py::Override override(self, &TradeReport_Type, name, method);
    if (override.absent()) return reset_id(as_object(self), optional_id, trade_id);
    PyObject *args[] = {optional_id};
    Ref result = override.vectorcall(args, optional_id != nullptr ? 1 : 0);
    return py::checked_result(std::move(result), &TradeReport_Type, /*none_ok=*/true).release();
}

PyObject *table_reset_order_id(TradeReportObject *self, PyObject *optional_order_id) {
    return table_reset_id(self, optional_order_id, false, "reset_order_id", reset_order_id_method);
}

PyObject *table_reset_trade_id(TradeReportObject *self, PyObject *optional_trade_id) {
    return table_reset_id(self, optional_trade_id, true, "reset_trade_id", reset_trade_id_method);
}

PyObject *table_to_trade(TradeReportObject *self) {
    py::Override override(self, &TradeReport_Type, "to_trade", to_trade_method);
    if (override.absent()) return to_trade(as_object(self));
    return py::checked_result(override.call(), transaction_data_type(), /*none_ok=*/true).release();
}

} // namespace

TradeReportVtable trade_report_vtable = {
    .market_data = {}, // MarketData's five slots, copied when the class is readied
    .c_to_json = c_to_json,
    .c_from_json = c_from_json,
    .reset_order_id = table_reset_order_id,
    .reset_trade_id = table_reset_trade_id,
    .to_trade = table_to_trade,
};

// ---- comparison and text ----

PyObject *report_richcompare(PyObject *self, PyObject *other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    if (!py::check_arg_type_short(other, &TradeReport_Type, "other", true)) return nullptr;
    bool equal = false;
    for (PyObject *id_name : {state().names.order_id, state().names.trade_id}) {
        Ref mine = get_attribute(self, id_name);
        Ref theirs = mine ? get_attribute(other, id_name) : Ref();
        if (!theirs) return nullptr;
        const int same = PyObject_RichCompareBool(mine.get(), theirs.get(), Py_EQ);
        if (same < 0) return nullptr;
        equal = same != 0;
        if (!equal) break; // trade ids are compared only for the same order
    }
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// <TradeReport id=…>([2024-01-02 09:30:00] X buy 100.0 at 10.5)
PyObject *report_repr(PyObject *self) {
    if (as_record(self)->header == nullptr) return uninitialized_repr(self);
    const md_trade_report *report = report_header(self);
    if (report == nullptr) return nullptr;
    // Everything read from the header is taken before any Python code runs.
    const char *side_name = md_side_name(report->side);
    Ref volume = float_text(report->volume);
    Ref price = float_text(report->price);
    Ref trade_id = Ref::steal(state().get_long_id(&report->trade_id));
    if (!volume || !price || !trade_id) return nullptr;
    const Names &n = state().names;
    Ref market_time = get_attribute(self, n.market_time);
    Ref strftime = market_time ? get_attribute(market_time.get(), n.strftime) : Ref();
    Ref stamp = strftime ? Ref::steal(PyObject_CallFunction(strftime.get(), "s", "%Y-%m-%d %H:%M:%S")) : Ref();
    Ref ticker = stamp ? get_attribute(self, n.ticker) : Ref();
    if (!ticker) return nullptr;
    return PyUnicode_FromFormat("<%s id=%S>([%S] %S %s %U at %U)", py::short_type_name(Py_TYPE(self)),
                                trade_id.get(), stamp.get(), ticker.get(), side_name, volume.get(), price.get());
}

PyMethodDef report_methods[] = {
    py::method<METH_FASTCALL | METH_KEYWORDS>("to_json", to_json_method,
        "TradeReport.to_json(self, str fmt='str', **kwargs)"),
    py::method<METH_FASTCALL | METH_KEYWORDS | METH_CLASS>("from_json", from_json_method,
        "TradeReport.from_json(cls, json_data) -> TradeReport"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("reset_order_id", reset_order_id_method,
        "TradeReport.reset_order_id(self, order_id=NO_DEFAULT) -> TradeReport"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("reset_trade_id", reset_trade_id_method,
        "TradeReport.reset_trade_id(self, trade_id=NO_DEFAULT) -> TradeReport"),
    {"to_trade", to_trade_method, METH_NOARGS, "TradeReport.to_trade(self) -> TransactionData"},
    {"__reduce__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_NOARGS, "TradeReport.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_O, "TradeReport.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace dealkit
