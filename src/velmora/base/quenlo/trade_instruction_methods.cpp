// TradeInstruction's behaviour beyond its fields and fills: the JSON form,
// reset and id reset, the state moves, equality by order id, the repr and
// the C-level table (whose Python-callable entries run a subclass's
// override).
#include <cmath>
#include <iterator>
#include <utility>

#include "base/quenlo/dealkit_internal.h"
#include "pyapi/method.h"
#include "pyapi/override.h"
#include "pyapi/pickling.h"
#include "pyapi/signature.h"
#include "base/quenlo/trade_instruction_methods.h"
#include "pyapi/arg_errors.h"
#include "trades/instruction_state.h"

namespace dealkit {

namespace {

using py::Ref;

TradeInstructionObject *as_self(PyObject *self) { return reinterpret_cast<TradeInstructionObject *>(self); }

PyObject *new_self(PyObject *self) { return Py_NewRef(self); }

// ---- JSON ----

// Readers of the values the class's own properties give.
PyObject *read_timestamp(const md_variant *h) { return PyFloat_FromDouble(h->meta.timestamp); }
PyObject *read_side(const md_variant *h) { return PyLong_FromLong(h->trade_instruction.side); }
PyObject *read_volume(const md_variant *h) { return PyFloat_FromDouble(h->trade_instruction.volume); }
PyObject *read_order_type(const md_variant *h) { return PyLong_FromLong(h->trade_instruction.order_type); }
PyObject *read_limit_price(const md_variant *h) { return PyFloat_FromDouble(h->trade_instruction.limit_price); }
PyObject *read_multiplier(const md_variant *h) { return PyFloat_FromDouble(h->trade_instruction.multiplier); }
PyObject *read_order_id(const md_variant *h) { return state().get_long_id(&h->trade_instruction.order_id); }

constexpr JsonField kJsonFields[] = {
    json_field(&Names::ticker),
    json_field(&Names::timestamp, nullptr, read_timestamp),
    json_field(&Names::side, &Names::side_int, read_side),
    json_field(&Names::volume, nullptr, read_volume),
    json_field(&Names::order_type, &Names::order_type_int, read_order_type),
    json_field(&Names::limit_price, nullptr, read_limit_price),
    json_field(&Names::multiplier, nullptr, read_multiplier),
    json_field(&Names::order_id, nullptr, read_order_id),
};
constexpr JsonForm instruction_form = json_form(kJsonFields, &State::instruction_json_keys);

PyObject *c_to_json(TradeInstructionObject *self) {
    PyObject *object = as_object(self);
    // An object of the exact class is read from its header directly; a
    // subclass through its attributes, which it may override.
    const md_variant *exact = nullptr;
    if (Py_TYPE(object) == &TradeInstruction_Type) {
        exact = reinterpret_cast<const md_variant *>(instruction_header(object));
        if (exact == nullptr) return nullptr;
    }
    return json_dict_from_attributes(object, instruction_form, exact);
}

PyObject *to_json_dict(PyObject *self) { return c_to_json(as_self(self)); }

// Slot 6: the required keys (order_id among them) by subscription, the
// others with their defaults, handed to the constructor as keywords.
constexpr Name kJsonRequired[] = {&Names::ticker, &Names::timestamp, &Names::side, &Names::volume, &Names::order_id};
constexpr JsonDefault kJsonDefaults[] = {
    {&Names::order_type, JsonDefault::Kind::integer, ORDER_GENERIC},
    {&Names::limit_price, JsonDefault::Kind::real, kNaN},
    {&Names::multiplier, JsonDefault::Kind::real, 1.0},
};
constexpr JsonFromForm instruction_from_form = json_from_form(&TradeInstruction_Type, kJsonRequired, kJsonDefaults);

PyObject *c_from_json(PyObject *json_dict) { return object_from_json(instruction_from_form, json_dict); }

PyObject *to_json_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return to_json_call(self, args, nargs, kwnames, to_json_dict);
}

PyObject *from_json_method(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    return from_json_call(args, nargs, kwnames, c_from_json);
}

// ---- reset ----

PyObject *reset(PyObject *self) {
    if (instruction_header(self) == nullptr) return nullptr;
    // The same dict object stays; an instruction without one (decoded)
    // fails as `None.clear()` does.
    Ref trades = Ref::borrow(as_self(self)->trades);
    if (trades && PyDict_CheckExact(trades.get())) {
        PyDict_Clear(trades.get());
    } else {
        Ref clear = get_attribute(trades ? trades.get() : Py_None, state().names.clear);
        if (!clear || !Ref::steal(PyObject_CallNoArgs(clear.get()))) return nullptr;
    }
    // Releasing the reports may have run Python code: read the header again.
    md_trade_instruction *order = instruction_header(self);
    if (order == nullptr) return nullptr;
    velmora::trades::reset_progress(*order);
    return new_self(self);
}

PyObject *reset_method(PyObject *self, PyObject *) { return reset(self); }

// The reports held in `trades`, as a list taken before any id is written
// (None fails as `None.values()` does).
Ref held_reports(PyObject *self) {
    PyObject *trades = as_self(self)->trades != nullptr ? as_self(self)->trades : Py_None;
    if (PyDict_Check(trades)) return Ref::steal(PyDict_Values(trades));
    Ref values_method = get_attribute(trades, state().names.values);
    Ref values = values_method ? Ref::steal(PyObject_CallNoArgs(values_method.get())) : Ref();
    return values ? Ref::steal(PySequence_List(values.get())) : Ref();
}

PyObject *reset_order_id(PyObject *self, PyObject *order_id) {
    // Everything that may run Python code comes first: a new id, its
    // conversion into an id record and the list of reports.
    Ref id = order_id == nullptr || order_id == state().no_default ? fresh_uuid() : Ref::borrow(order_id);
    if (!id) return nullptr;
    long_md_id converted;
    if (!store_id(&converted, id.get())) return nullptr;
    Ref reports = held_reports(self);
    if (!reports) return nullptr;
    // A simulator files a working order under its id (and writes that id
    // into each report): the id stays while it holds the order. Asked with
    // the header read now, just before it is rewritten.
    md_trade_instruction *order = instruction_header(self);
    if (order == nullptr) return nullptr;
    if (state().refuse_held_record(self, reinterpret_cast<md_variant *>(order)) < 0) return nullptr;
    // No Python code runs from here on. All or nothing: every value is
    // checked (a report, with a header of its kind) before any id is written,
    // so a value that is no report leaves the order and every report as they
    // were. The list holds the reports, and nothing between the two passes
    // can release or rewrite them.
    const Py_ssize_t count = PyList_GET_SIZE(reports.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *report = PyList_GET_ITEM(reports.get(), i); // borrowed; the list holds it
        if (!py::check_converts(report, &TradeReport_Type, false, py::TypeNames::full, py::TypeNames::short_names)) {
            return nullptr;
        }
        if (report_header(report) == nullptr) return nullptr;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        report_header(PyList_GET_ITEM(reports.get(), i))->order_id = converted; // checked above
    }
    order->order_id = converted;
    return new_self(self);
}

PyObject *reset_order_id_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"order_id"};
    static constexpr py::Signature kSignature{.function = "reset_order_id", .names = kNames};
    PyObject *order_id;
    if (!py::bind(kSignature, args, nargs, kwnames, &order_id)) {
        return nullptr;
    }
    return reset_order_id(self, order_id);
}

// ---- state moves ----

PyObject *set_order_state(PyObject *self, md_order_state state, double timestamp) {
    // The clock is read for every state, also for those that record no stamp.
    if (std::isnan(timestamp) && !time_now(&timestamp)) return nullptr;
    md_trade_instruction *order = instruction_header(self);
    if (order == nullptr) return nullptr;
    velmora::trades::apply_state(*order, state, timestamp);
    return new_self(self);
}

PyObject *set_order_state_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"order_state", "timestamp"};
    static constexpr py::Signature kSignature{.function = "set_order_state", .names = kNames, .required = 1};
    PyObject *v[2];
    if (!py::bind(kSignature, args, nargs, kwnames, v)) return nullptr;
    int32_t state;
    double timestamp;
    if (!py::to_c_int(v[kSignature.slot("order_state")], &state, "int32_t") ||
        !py::number_or(v[kSignature.slot("timestamp")], kNaN, &timestamp)) {
        return nullptr;
    }
    return set_order_state(self, state, timestamp);
}

// Moves the state through table entry 9, so that a subclass's
// `set_order_state` sees the change.
PyObject *move_state(PyObject *self, md_order_state state, double timestamp) {
    Ref moved = Ref::steal(trade_instruction_vtable.set_order_state(as_self(self), state, timestamp));
    return moved ? new_self(self) : nullptr;
}

PyObject *cancel_order_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"timestamp"};
    static constexpr py::Signature kSignature{.function = "cancel_order", .names = kNames};
    PyObject *value;
    double timestamp;
    if (!py::bind(kSignature, args, nargs, kwnames, &value) ||
        !py::number_or(value, kNaN, &timestamp)) {
        return nullptr;
    }
    return move_state(self, STATE_CANCELING, timestamp);
}

PyObject *canceled_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"timestamp"};
    static constexpr py::Signature kSignature{.function = "canceled", .names = kNames};
    PyObject *value;
    double timestamp;
    if (!py::bind(kSignature, args, nargs, kwnames, &value) ||
        !py::number_or(value, kNaN, &timestamp)) {
        return nullptr;
    }
    return move_state(self, STATE_CANCELED, timestamp);
}

// ---- C-level table entries 7 to 13 ----

// An override's result must be None or a TradeInstruction, as the C body's.
PyObject *instruction_result(Ref result) {
    return py::checked_result(std::move(result), &TradeInstruction_Type, /*none_ok=*/true).release();
}

PyObject *table_reset(TradeInstructionObject *self) {
    py::Override override(self, &TradeInstruction_Type, "reset", reset_method);
    if (override.absent()) return reset(as_object(self));
    return instruction_result(override.call());
}

PyObject *table_reset_order_id(TradeInstructionObject *self, PyObject *optional_order_id) {
    py::Override override(self, &TradeInstruction_Type, "reset_order_id", reset_order_id_method);
    if (override.absent()) return reset_order_id(as_object(self), optional_order_id);
    PyObject *args[] = {optional_order_id};
    return instruction_result(override.vectorcall(args, optional_order_id != nullptr ? 1 : 0));
}

PyObject *table_set_order_state(TradeInstructionObject *self, md_order_state state, double timestamp) {
    py::Override override(self, &TradeInstruction_Type, "set_order_state", set_order_state_method);
    if (override.absent()) return set_order_state(as_object(self), state, timestamp);
    if (override.failed()) return nullptr;
    Ref state_arg = Ref::steal(PyLong_FromLong(state));
    Ref timestamp_arg = state_arg ? Ref::steal(PyFloat_FromDouble(timestamp)) : Ref();
    if (!timestamp_arg) return nullptr;
    return instruction_result(override.call(state_arg.get(), timestamp_arg.get()));
}

// cancel_order and canceled: the state move with its time stamp.
PyObject *table_move_state(TradeInstructionObject *self, md_order_state state, double timestamp, const char *name,
                           PyObject *(*method)(PyObject *, PyObject *const *, Py_ssize_t, PyObject *)) {
    py::Override override(self, &TradeInstruction_Type, name, method);
    if (override.absent()) return move_state(as_object(self), state, timestamp);
    if (override.failed()) return nullptr;
    Ref timestamp_arg = Ref::steal(PyFloat_FromDouble(timestamp));
    return timestamp_arg ? instruction_result(override.call(timestamp_arg.get())) : nullptr;
}

PyObject *table_cancel_order(TradeInstructionObject *self, double timestamp) {
    return table_move_state(self, STATE_CANCELING, timestamp, "cancel_order", cancel_order_method);
}

PyObject *table_canceled(TradeInstructionObject *self, double timestamp) {
    return table_move_state(self, STATE_CANCELED, timestamp, "canceled", canceled_method);
}

} // namespace

TradeInstructionVtable trade_instruction_vtable = {
    .market_data = {}, // MarketData's five slots, copied when the class is readied
    .c_to_json = c_to_json,
    .c_from_json = c_from_json,
    .reset = table_reset,
    .reset_order_id = table_reset_order_id,
    .set_order_state = table_set_order_state,
    .fill = instruction_table_fill,
    .add_trade = instruction_table_add_trade,
    .cancel_order = table_cancel_order,
    .canceled = table_canceled,
};

// ---- comparison and text ----

PyObject *instruction_richcompare(PyObject *self, PyObject *other, int op) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    if (!py::check_arg_type_short(other, &TradeInstruction_Type, "other", true)) return nullptr;
    Ref mine = get_attribute(self, state().names.order_id);
    Ref theirs = mine ? get_attribute(other, state().names.order_id) : Ref();
    if (!theirs) return nullptr;
    // `==` hands back what the ids' own comparison gives.
    Ref equal = Ref::steal(PyObject_RichCompare(mine.get(), theirs.get(), Py_EQ));
    if (!equal || op == Py_EQ) return equal.release();
    const int truth = PyObject_IsTrue(equal.get());
    return truth < 0 ? nullptr : PyBool_FromLong(!truth);
}

// <TradeInstruction id=…>(X limit sell 5.0 limit 10.50; filled 5.00 @ 10.50 now filled)
PyObject *instruction_repr(PyObject *self) {
    if (as_record(self)->header == nullptr) return uninitialized_repr(self);
    const md_trade_instruction *order = instruction_header(self);
    if (order == nullptr) return nullptr;
    // Everything read from the header is taken before any Python code runs.
    const bool shows_limit = !std::isnan(order->limit_price) && order->order_type != ORDER_MARKET;
    const char *order_type_name = md_order_type_name(order->order_type);
    const char *side_name = md_side_name(order->side);
    const md_order_state order_state = order->order_state;
    Ref volume = float_text(order->volume);
    Ref limit = fixed2_text(order->limit_price);
    Ref filled = fixed2_text(order->filled_volume);
    Ref average = fixed2_text(velmora::trades::average_price(*order));
    Ref order_id = Ref::steal(state().get_long_id(&order->order_id));
    if (!volume || !limit || !filled || !average || !order_id) return nullptr;
    Ref ticker = get_attribute(self, state().names.ticker);
    Ref member = ticker ? Ref::steal(order_state_member(order_state)) : Ref();
    Ref state_name = member ? get_attribute(member.get(), state().names.state_name) : Ref();
    if (!state_name) return nullptr;
    Ref limit_part = Ref::steal(shows_limit ? PyUnicode_FromFormat(" limit %U", limit.get()) : PyUnicode_New(0, 0));
    if (!limit_part) return nullptr;
    return PyUnicode_FromFormat("<%s id=%S>(%S %s %s %U%U; filled %U @ %U now %S)", py::short_type_name(Py_TYPE(self)),
                                order_id.get(), ticker.get(), order_type_name, side_name, volume.get(),
                                limit_part.get(), filled.get(), average.get(), state_name.get());
}

namespace {

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

} // namespace

PyMethodDef instruction_methods[] = {
    py::method<kFast>("to_json", to_json_method, "TradeInstruction.to_json(self, str fmt='str', **kwargs)"),
    py::method<kFast | METH_CLASS>("from_json", from_json_method,
        "TradeInstruction.from_json(cls, json_data) -> TradeInstruction"),
    {"reset", reset_method, METH_NOARGS, "TradeInstruction.reset(self) -> TradeInstruction"},
    py::method<kFast>("reset_order_id", reset_order_id_method,
        "TradeInstruction.reset_order_id(self, order_id=NO_DEFAULT) -> TradeInstruction"),
    py::method<kFast>("set_order_state", set_order_state_method,
        "TradeInstruction.set_order_state(self, md_order_state order_state, double timestamp=nan) -> TradeInstruction"),
    py::method<kFast>("fill", instruction_fill_method,
        "TradeInstruction.fill(self, TradeReport trade_report) -> TradeInstruction"),
    py::method<kFast>("add_trade", instruction_add_trade_method,
        "TradeInstruction.add_trade(self, TradeReport trade_report) -> TradeInstruction"),
    py::method<kFast>("cancel_order", cancel_order_method,
        "TradeInstruction.cancel_order(self, double timestamp=nan) -> TradeInstruction"),
    py::method<kFast>("canceled", canceled_method,
        "TradeInstruction.canceled(self, double timestamp=nan) -> TradeInstruction"),
    {"__reduce__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_NOARGS, "TradeInstruction.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_O,
     "TradeInstruction.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace dealkit
