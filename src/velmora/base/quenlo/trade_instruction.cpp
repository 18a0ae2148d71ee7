// TradeInstruction: one of our own orders (data type 51) over MarketData:
// what to trade, its life-cycle state with time stamps, the running sums of
// what has been filled, read from the header at every access, and the
// reports that filled it in `trades`.
#include <cstddef>

#include "base/quenlo/dealkit_internal.h"
#include "pyapi/signature.h"
#include "base/quenlo/trade_instruction_methods.h"
#include "pyapi/capi_table.h"
#include "pyapi/constructor_args.h"
#include "trades/instruction_state.h"

namespace dealkit {

namespace {

using py::Ref;

// Keyword order: the required ones first, in the order they are reported.
constexpr const char *kInstructionKeywords[] = {
    "ticker", "timestamp", "side", "volume", "order_type", "limit_price", "multiplier", "order_id",
};
// Four names are required: ticker, timestamp, side and volume. order_type, limit_price, multiplier
// and order_id are optional, and undeclared keywords go to `extra`.
constexpr py::Signature kInstructionSignature{.function = "TradeInstruction.__init__", .names = kInstructionKeywords,
                                              .required = 4, .positional = 0, .var_keywords = true};

// The constructor's arguments, converted before anything is allocated.
struct InstructionArguments {
    // The text is borrowed from the bound Python str, so it is valid only while that object lives,
    // which the borrow at 659 ensures.
    const char *ticker = nullptr;
    // These initial values are always overwritten on success. The defaults a caller sees come from
    // number_or: NaN for limit_price and 1.0 for multiplier.
    double timestamp = 0.0, volume = 0.0, limit_price = 0.0, multiplier = 0.0;
    int32_t side = 0, order_type = 0;
};

// The && chain stops at the first failed conversion, with its exception set. The ticker must be an
// exact str here, and side and order_type must fit in int32_t.
bool convert_arguments(PyObject *const *v, InstructionArguments *a) {
    using py::number_or;
    return py::ticker_text(v[kInstructionSignature.slot("ticker")], py::TickerType::exact_str, &a->ticker) &&
           number_or(v[kInstructionSignature.slot("timestamp")], 0.0, &a->timestamp) &&
           number_or(v[kInstructionSignature.slot("side")], 0, &a->side, "int32_t") &&
           number_or(v[kInstructionSignature.slot("volume")], 0.0, &a->volume) &&
           number_or(v[kInstructionSignature.slot("order_type")], ORDER_GENERIC, &a->order_type, "int32_t") &&
           number_or(v[kInstructionSignature.slot("limit_price")], kNaN, &a->limit_price) &&
           number_or(v[kInstructionSignature.slot("multiplier")], 1.0, &a->multiplier);
}

// Each object points at the instruction's own copy of MarketData's table, which is filled by
// ready_trade_instruction. trades starts as None, so the field holds an object even before
// __init__.
PyObject *instruction_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PyObject *self = state().market_data->tp_new(type, args, kwds);
    if (self == nullptr) return nullptr;
    as_record(self)->vtable = &trade_instruction_vtable.market_data;
    as_instruction(self)->trades = Py_NewRef(Py_None);
    return self;
}

// Writes a new header from the bound arguments (`v` as the signature binds
// them, `extra` the undeclared keywords or null); -1 with the exception set.
int init_from_arguments(PyObject *self, PyObject *(&v)[8], PyObject *extra) {
    const Ref ticker = Ref::borrow(v[kInstructionSignature.slot("ticker")]); // keeps the ticker text alive below
    InstructionArguments a;
    if (!convert_arguments(v, &a)) return -1;
    // Checked before any header is requested, so a rejected volume allocates nothing.
    if (!velmora::trades::instruction_volume_acceptable(a.volume)) {
        PyErr_SetString(PyExc_ValueError, "Volume must be positive");
        return -1;
    }
    // The header stays in PendingHeader until install_header takes it at 684.
    PendingHeader header(request_header(DTYPE_TRADE_INSTRUCTION, a.ticker, a.timestamp));
    if (header.get() == nullptr) return -1;
    md_trade_instruction &body = header.get()->trade_instruction;
    body.side = a.side;
    body.limit_price = a.limit_price;
    body.multiplier = a.multiplier;
    body.volume = a.volume;
    body.order_type = a.order_type;
    PyObject *given_order_id = v[kInstructionSignature.slot("order_id")];
    // An order_id that is left out, or given as the module's no_default marker, draws a fresh
    // UUID. Any other object, None included, goes to store_id, which may refuse it.
    const bool fresh_order_id = given_order_id == nullptr || given_order_id == state().no_default;
    const Ref order_id = fresh_order_id ? fresh_uuid() : Ref::borrow(given_order_id);
    if (!order_id || !store_id(&body.order_id, order_id.get())) return -1;
    velmora::trades::reset_progress(body);
    // The dict is made before the header is installed, so a failure here leaves the old header and
    // the old trades in place.
    Ref trades = Ref::steal(PyDict_New());
    if (!trades) return -1;
    // A second __init__ rewrites (or releases) the header the object owns:
    // refused while a simulator holds it, since it filed the order by the
    // id, side and limit written there.
    if (!install_header(self, header.release(), sizeof(md_trade_instruction))) return -1;
    // A second __init__ starts with an empty trades dict. Reports filed under the previous header
    // are dropped from the object.
    py::replace_field(as_instruction(self)->trades, trades.get());
    return py::store_extra_keywords(self, extra) ? 0 : -1;
}

int instruction_init(PyObject *self, PyObject *args, PyObject *kwds) {
    PyObject *v[8];
    Ref extra;
    // Binds the tuple and dict the interpreter built. instruction_vectorcall binds its own
    // argument array and shares the rest of the work.
    if (!py::bind_tuple(kInstructionSignature, args, kwds, v, &extra)) return -1;
    return init_from_arguments(self, v, extra.get());
}

// TradeInstruction(...) itself, what calling the type does (new, then
// __init__) without the argument tuple and keyword dict the interpreter
// would build for it: strategies make an order at every fill. Only the class
// itself is called this way (a subclass does not inherit it), so a subclass's
// own __new__ and __init__ run as always; a new object owns no header yet, so
// there is nothing held to refuse.
PyObject *instruction_vectorcall(PyObject *type, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    // New, as for any call of the type, and no argument tuple is passed. If binding or __init__
    // fails below, the Ref drops the half-made object.
    Ref self = Ref::steal(instruction_new(reinterpret_cast<PyTypeObject *>(type), nullptr, nullptr));
    if (!self) return nullptr;
    PyObject *v[8];
    Ref extra;
    if (!py::bind(kInstructionSignature, args, static_cast<Py_ssize_t>(nargsf), kwnames, v, &extra)) return nullptr;
    return init_from_arguments(self.get(), v, extra.get()) == 0 ? self.release() : nullptr;
}

// ---- garbage collection and destruction ----

int instruction_traverse(PyObject *self, visitproc visit, void *arg) {
    // trades is the only reference this type adds, and the base type visits everything else.
    Py_VISIT(as_instruction(self)->trades);
    return state().market_data->tp_traverse(self, visit, arg);
}

int instruction_clear(PyObject *self) {
    // Sets trades to None rather than null, so get_trades and any later code still find an object
    // there until dealloc.
    py::replace_field(as_instruction(self)->trades, Py_None);
    return state().market_data->tp_clear(self);
}

void instruction_dealloc(PyObject *self) {
    // Stops the collector from visiting the object during teardown, as in TickDataLite.
    PyObject_GC_UnTrack(self);
    // The field is emptied before the dict goes, so nothing reads it half-released.
    py::replace_field(as_instruction(self)->trades, nullptr);
    state().market_data->tp_dealloc(self);
}

// ---- properties ----

PyObject *get_double(PyObject *self, void *offset) {
    // The closure is a byte offset into the instruction body, packed by field(); every getter
    // passes on null when instruction_header gives null.
    const md_trade_instruction *order = instruction_header(self);
    if (order == nullptr) return nullptr;
    const auto *bytes = reinterpret_cast<const char *>(order) + reinterpret_cast<size_t>(offset);
    return PyFloat_FromDouble(*reinterpret_cast<const double *>(bytes));
}

// A stamp as a datetime at the active profile, None while it is 0.0.
PyObject *get_stamp_time(PyObject *self, void *offset) {
    const md_trade_instruction *order = instruction_header(self);
    if (order == nullptr) return nullptr;
    const auto *bytes = reinterpret_cast<const char *>(order) + reinterpret_cast<size_t>(offset);
    const double stamp = *reinterpret_cast<const double *>(bytes);
    // A stamp of 0.0 means the event has not happened, so placed_ts 0.0 reads as placed_time None.
    if (stamp == 0.0) Py_RETURN_NONE;
    return profile_datetime(stamp);
}

// Packs an offset into the closure pointer; get_double and get_stamp_time unpack it with the
// reverse cast.
void *field(size_t offset) { return reinterpret_cast<void *>(offset); }

// The state sets, by their md_order_state mask.
PyObject *get_in_state_set(PyObject *self, void *set_mask) {
    const md_trade_instruction *order = instruction_header(self);
    if (order == nullptr) return nullptr;
    // The closure carries the state-set mask packed by state_set(), and md_state_in tests the
    // current order_state against it.
    return PyBool_FromLong(md_state_in(order->order_state, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(set_mask))));
}

void *state_set(uint32_t mask) { return reinterpret_cast<void *>(static_cast<uintptr_t>(mask)); }

PyObject *get_side(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    // The raw side value is turned into a TransactionSide member; side_int and side_sign below
    // read the same field.
    return order != nullptr ? transaction_side_member(order->side) : nullptr;
}

PyObject *get_side_int(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    return order != nullptr ? PyLong_FromLong(order->side) : nullptr;
}

PyObject *get_side_sign(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    return order != nullptr ? PyLong_FromLong(md_side_sign_of(order->side)) : nullptr;
}

PyObject *get_order_type(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    return order != nullptr ? order_type_member(order->order_type) : nullptr;
}

PyObject *get_order_type_int(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    return order != nullptr ? PyLong_FromLong(order->order_type) : nullptr;
}

PyObject *get_order_state(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    return order != nullptr ? order_state_member(order->order_state) : nullptr;
}

PyObject *get_order_state_int(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    return order != nullptr ? PyLong_FromLong(order->order_state) : nullptr;
}

PyObject *get_working_volume(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    return order != nullptr ? PyFloat_FromDouble(velmora::trades::working_volume(*order)) : nullptr;
}

PyObject *get_order_id(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    // The stored id is turned back into a Python object by the module state.
    return order != nullptr ? state().get_long_id(&order->order_id) : nullptr;
}

PyObject *get_average_price(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    return order != nullptr ? PyFloat_FromDouble(velmora::trades::average_price(*order)) : nullptr;
}

PyObject *get_start_time(PyObject *self, void *) {
    const md_trade_instruction *order = instruction_header(self);
    // Unlike the stamps above, the start time has no zero case and always converts meta.timestamp.
    return order != nullptr ? profile_datetime(order->meta.timestamp) : nullptr;
}

PyObject *get_trades(PyObject *self, void *) {
    PyObject *trades = as_instruction(self)->trades;
    // Returns the object's own dict rather than a copy, so changes made through it change the
    // instruction's trades. A null field reads as None.
    return Py_NewRef(trades != nullptr ? trades : Py_None);
}

// placed_ts and placed_time read the same field, the first as a raw float and the second as a
// datetime or None; the canceled and finished pairs work the same way.
PyGetSetDef instruction_getset[] = {
    {"is_working", get_in_state_set, nullptr,
     "TradeInstruction.is_working -> bool: sent, placed, part-filled or canceling", state_set(MD_STATES_WORKING)},
    {"is_placed", get_in_state_set, nullptr, "TradeInstruction.is_placed -> bool: placed, part-filled or canceling",
     state_set(MD_STATES_PLACED)},
    {"is_done", get_in_state_set, nullptr, "TradeInstruction.is_done -> bool: rejected, invalid, filled or canceled",
     state_set(MD_STATES_DONE)},
    {"limit_price", get_double, nullptr, "TradeInstruction.limit_price -> float: NaN for none",
     field(offsetof(md_trade_instruction, limit_price))},
    {"volume", get_double, nullptr, "TradeInstruction.volume -> float: ordered quantity",
     field(offsetof(md_trade_instruction, volume))},
    {"side", get_side, nullptr, "TradeInstruction.side -> TransactionSide", nullptr},
    {"side_int", get_side_int, nullptr, "TradeInstruction.side_int -> int", nullptr},
    {"side_sign", get_side_sign, nullptr, "TradeInstruction.side_sign -> int: -1, 0 or +1", nullptr},
    {"order_type", get_order_type, nullptr, "TradeInstruction.order_type -> OrderType", nullptr},
    {"order_type_int", get_order_type_int, nullptr, "TradeInstruction.order_type_int -> int", nullptr},
    {"order_state", get_order_state, nullptr, "TradeInstruction.order_state -> OrderState", nullptr},
    {"order_state_int", get_order_state_int, nullptr, "TradeInstruction.order_state_int -> int", nullptr},
    {"multiplier", get_double, nullptr, "TradeInstruction.multiplier -> float: NaN until the first fill sets it",
     field(offsetof(md_trade_instruction, multiplier))},
    {"filled_volume", get_double, nullptr, "TradeInstruction.filled_volume -> float",
     field(offsetof(md_trade_instruction, filled_volume))},
    {"working_volume", get_working_volume, nullptr, "TradeInstruction.working_volume -> float: volume - filled",
     nullptr},
    {"filled_notional", get_double, nullptr, "TradeInstruction.filled_notional -> float",
     field(offsetof(md_trade_instruction, filled_notional))},
    {"fee", get_double, nullptr, "TradeInstruction.fee -> float", field(offsetof(md_trade_instruction, fee))},
    {"order_id", get_order_id, nullptr, "TradeInstruction.order_id -> object", nullptr},
    {"average_price", get_average_price, nullptr,
     "TradeInstruction.average_price -> float: filled_notional / filled_volume / multiplier, or NaN", nullptr},
    {"start_time", get_start_time, nullptr, "TradeInstruction.start_time -> datetime: the timestamp at PROFILE",
     nullptr},
    {"placed_ts", get_double, nullptr, "TradeInstruction.placed_ts -> float: 0.0 until placed",
     field(offsetof(md_trade_instruction, placed_ts))},
    {"canceled_ts", get_double, nullptr, "TradeInstruction.canceled_ts -> float: 0.0 until canceled",
     field(offsetof(md_trade_instruction, canceled_ts))},
    {"finished_ts", get_double, nullptr, "TradeInstruction.finished_ts -> float: 0.0 until filled",
     field(offsetof(md_trade_instruction, finished_ts))},
    {"placed_time", get_stamp_time, nullptr, "TradeInstruction.placed_time -> datetime or None",
     field(offsetof(md_trade_instruction, placed_ts))},
    {"canceled_time", get_stamp_time, nullptr, "TradeInstruction.canceled_time -> datetime or None",
     field(offsetof(md_trade_instruction, canceled_ts))},
    {"finished_time", get_stamp_time, nullptr, "TradeInstruction.finished_time -> datetime or None",
     field(offsetof(md_trade_instruction, finished_ts))},
    {"trades", get_trades, nullptr, "TradeInstruction.trades -> dict: trade id -> TradeReport (the dict itself)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// With tp_hash set to PyObject_HashNotImplemented, instructions are unhashable alongside their own
// rich compare. tp_new is given here, so subclasses inherit instruction_new with its vtable and
// trades setup, while tp_vectorcall serves only calls on this class itself.
PyTypeObject TradeInstruction_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.dealkit.TradeInstruction",
    .tp_basicsize = sizeof(TradeInstructionObject),
    .tp_dealloc = instruction_dealloc,
    .tp_repr = instruction_repr,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "TradeInstruction(*, str ticker, double timestamp, md_side side, double volume, "
              "md_order_type order_type=0, double limit_price=nan, double multiplier=1.0, order_id=<uuid4>, "
              "**kwargs)\n\nOne of our own orders: what to trade, its state, what has been filled and the reports "
              "that filled it. Other keywords become attributes.",
    .tp_traverse = instruction_traverse,
    .tp_clear = instruction_clear,
    .tp_richcompare = instruction_richcompare,
    .tp_methods = instruction_methods,
    .tp_getset = instruction_getset,
    .tp_init = instruction_init,
    .tp_new = instruction_new,
    .tp_vectorcall = instruction_vectorcall,
};

// Copies MarketData's table into trade_instruction_vtable at ready time. instruction_new points
// every object at that copy, so this must run before any instruction is made.
bool ready_trade_instruction(PyObject *module) {
    TradeInstruction_Type.tp_base = state().market_data;
    trade_instruction_vtable.market_data = *state().market_data_table;
    return py::add_type(module, &TradeInstruction_Type, &trade_instruction_vtable, TRADE_INSTRUCTION_VTABLE_TEXT);
}

} // namespace dealkit
