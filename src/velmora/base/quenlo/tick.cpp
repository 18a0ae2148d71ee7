// TickData: a full tick (data type 32) over MarketData: the light-tick
// fields, four more totals, and a bid and an ask OrderBook whose buffers the
// header points at, so C readers walk the depth without Python objects.
#include "alloc/ap_owned.h"
#include "base/quenlo/quotebook_internal.h"
#include "base/quenlo/tick_fields.h"
#include "pyapi/capi_table.h"
#include "pyapi/constructor_args.h"
#include "pyapi/method.h"
#include "pyapi/override.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"
#include "records/md_side.h"

namespace quotebook {

namespace {

using py::number_or;
using py::Ref;

// The twelve names fix the twelve slots of `v` in tick_init, looked up by name through
// kTickSignature.slot. The first three are required and none is positional, so every argument
// comes by keyword.
constexpr const char *kTickKeywords[] = {
    "ticker",           "timestamp",          "last_price",         "open_price",          "prev_close",
    "total_traded_volume", "total_traded_notional", "total_trade_count", "total_bid_volume", "total_ask_volume",
    "weighted_bid_price", "weighted_ask_price",
};
// Undeclared keywords are depth levels (or land in __dict__), so they are kept.
constexpr py::Signature kTickSignature{.function = "TickData.__init__", .names = kTickKeywords, .required = 3,
                                       .positional = 0, .var_keywords = true};

// The constructor's arguments, converted before anything changes.
struct TickArguments {
    const char *ticker = nullptr;
    double timestamp = 0.0;
    LiteFields lite{};
    double total_bid_volume = 0.0, total_ask_volume = 0.0, weighted_bid_price = 0.0, weighted_ask_price = 0.0;
};

// Stops at the first failed conversion, with its exception set. An absent keyword takes its
// default: 0.0 for the volumes and totals, NaN for open_price, prev_close and both weighted
// prices. For example, TickData(ticker="X", timestamp=1.0, last_price=2.0) gives open_price NaN
// and total_traded_volume 0.0. total_trade_count is converted as a uint64_t.
bool convert_arguments(PyObject *const *v, TickArguments *a) {
    return py::ticker_text(v[kTickSignature.slot("ticker")], py::TickerType::any_str, &a->ticker) &&
           number_or(v[kTickSignature.slot("timestamp")], 0.0, &a->timestamp) &&
           number_or(v[kTickSignature.slot("last_price")], 0.0, &a->lite.last_price) &&
           number_or(v[kTickSignature.slot("open_price")], kNaN, &a->lite.open_price) &&
           number_or(v[kTickSignature.slot("prev_close")], kNaN, &a->lite.prev_close) &&
           number_or(v[kTickSignature.slot("total_traded_volume")], 0.0, &a->lite.total_traded_volume) &&
           number_or(v[kTickSignature.slot("total_traded_notional")], 0.0, &a->lite.total_traded_notional) &&
           number_or(v[kTickSignature.slot("total_trade_count")], 0, &a->lite.total_trade_count, "uint64_t") &&
           number_or(v[kTickSignature.slot("total_bid_volume")], 0.0, &a->total_bid_volume) &&
           number_or(v[kTickSignature.slot("total_ask_volume")], 0.0, &a->total_ask_volume) &&
           number_or(v[kTickSignature.slot("weighted_bid_price")], kNaN, &a->weighted_bid_price) &&
           number_or(v[kTickSignature.slot("weighted_ask_price")], kNaN, &a->weighted_ask_price);
}

// float(kwargs[key]), NaN when the key is absent.
bool level_one(PyObject *kwargs, const char *key, double *out) {
    // An absent key gives null with no exception, which number_or turns into NaN.
    PyObject *value = PyDict_GetItemString(kwargs, key); // borrowed; str keys only
    return number_or(value, kNaN, out);
}

// A header not yet given to the object: released unless handed over.
using PendingHeader = ApOwned<md_variant>;

// MarketData's tp_new makes the object. Its vtable is then pointed at the MarketData part of
// tick_data_vtable, so C-level calls through the base's table reach the slots ready_tick set.
PyObject *tick_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    PyObject *self = state().market_data->tp_new(type, args, kwds);
    if (self != nullptr) as_record(self)->vtable = &tick_data_vtable.market_data;
    return self;
}

// `parse` as the object has it (a Python subclass's override runs).
bool run_parse(PyObject *self, PyObject *kwargs) {
    // Returns false with the exception set, whether the override or the C parse failed.
    py::Override override(self, &TickData_Type, "parse", tick_parse_method);
    if (!override.absent()) return static_cast<bool>(override.call(kwargs));
    tick_c_parse(as_tick(self), kwargs);
    return !PyErr_Occurred();
}

// The order is: bind and convert all arguments, refuse a held header, release the old header and
// books, make and keep the new header, fill it, make the books, attach everything, then parse the
// leftover keywords. A failure before the refusal check leaves an already initialised tick
// unchanged.
int tick_init(PyObject *self, PyObject *args, PyObject *kwds) {
    // One slot per name in kTickKeywords.
    PyObject *v[12];
    Ref kwargs;
    TickArguments a;
    // Every conversion (which may run Python code) happens before anything
    // changes; the best quotes come from the level-1 keywords, which stay in
    // kwargs for the books.
    if (!py::bind_tuple(kTickSignature, args, kwds, v, &kwargs) || !convert_arguments(v, &a) ||
        !level_one(kwargs.get(), "bid_price_1", &a.lite.bid_price) ||
        !level_one(kwargs.get(), "bid_volume_1", &a.lite.bid_volume) ||
        !level_one(kwargs.get(), "ask_price_1", &a.lite.ask_price) ||
        !level_one(kwargs.get(), "ask_volume_1", &a.lite.ask_volume)) {
        return -1;
    }

    // A tick initialised before lets go of its header and books first (its
    // keeper may be the last to keep the header): not while a simulator
    // holds the header.
    TickDataObject *tick = as_tick(self);
    // The check must come before release_tick_header, which may free the header through the tick's
    // keeper.
    if (state().refuse_held_record(self, as_record(self)->header) < 0) return -1;
    release_tick_header(tick);

    // init_buffer can return a header and still set an error, so both cases are checked.
    // PendingHeader frees the header on either early return.
    PendingHeader header(state().init_buffer(DTYPE_TICK, a.ticker, a.timestamp));
    if (header.get() == nullptr || PyErr_Occurred()) return -1;
    md_variant *made = header.get();
    // If the keeper cannot be made, the header stays with PendingHeader, which frees it when
    // tick_init returns.
    Ref keeper = Ref::steal(keep_header(made));
    if (!keeper) return -1;
    // From here the keeper alone frees the header; releasing earlier would leak it if keep_header
    // failed.
    static_cast<void>(header.release()); // the keeper frees it from now on
    write_lite_fields(made, a.lite);
    md_tick &body = made->tick;
    body.total_bid_volume = a.total_bid_volume;
    body.total_ask_volume = a.total_ask_volume;
    body.weighted_bid_price = a.weighted_bid_price;
    body.weighted_ask_price = a.weighted_ask_price;

    // The bid book is made with DIRECTION_LONG and the ask book with DIRECTION_SHORT. The ask book
    // is made only when the bid book exists, so the single check below covers both failures, and
    // the Refs drop whichever book was made.
    Ref bid = Ref::steal(reinterpret_cast<PyObject *>(new_empty_book(DIRECTION_LONG)));
    Ref ask = bid ? Ref::steal(reinterpret_cast<PyObject *>(new_empty_book(DIRECTION_SHORT))) : Ref();
    if (!ask) return -1;
    // The header points straight at the book objects' buffers, so C readers see the depth.
    // release_tick_books nulls these pointers, because the header can outlive the books.
    body.bid_book = as_book(bid.get())->header;
    body.ask_book = as_book(ask.get())->header;
    // The header and keeper are attached before the book fields are set, and only after every step
    // that can fail. A failure above therefore leaves the tick with no header, rather than one
    // pointing at freed books.
    attach_kept_header(self, keeper.release());
    py::replace_field(tick->bid, bid.get());
    py::replace_field(tick->ask, ask.get());

    // The level-1 keywords were only read and are still in kwargs, so the books get level 1 as
    // well. For example, bid_price_1=10.0, bid_volume_1=5 sets bid_price 10.0 in the header, and
    // parse then receives both keys. With no keywords left, parse never runs.
    if (PyDict_GET_SIZE(kwargs.get()) != 0 && !run_parse(self, kwargs.get())) return -1;
    return 0;
}

// Visits the three references this class adds, then lets MarketData visit its own.
int tick_traverse(PyObject *self, visitproc visit, void *arg) {
    TickDataObject *tick = as_tick(self);
    Py_VISIT(tick->bid);
    Py_VISIT(tick->ask);
    Py_VISIT(tick->keeper);
    return state().market_data->tp_traverse(self, visit, arg);
}

// The book fields become None rather than null, so `bid` and `ask` read as None after a clear. The
// base then clears its own references.
int tick_clear(PyObject *self) {
    release_tick_books(as_tick(self), Py_None);
    return state().market_data->tp_clear(self);
}

// Untracks the object first, so the collector never walks it while its header, keeper and books
// are being let go.
void tick_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    release_tick_header(as_tick(self));
    state().market_data->tp_dealloc(self);
}

// ---- properties ----

// `bid` or `ask`.
PyObject *get_book(PyObject *self, void *bid_side) {
    TickDataObject *tick = as_tick(self);
    // Only the `bid` entry passes a closure (&kBidSide); `ask` passes null.
    PyObject *field = bid_side != nullptr ? tick->bid : tick->ask;
    if (field == nullptr) Py_RETURN_NONE;
    return Py_NewRef(field);
}

// `owner`: 1 when the tick owns its header, through its keeper or (a header
// given through MarketData's own paths) as the base's owner.
PyObject *get_owner(PyObject *self, void *) {
    // A tick whose header is owned elsewhere, such as a decoder's owner-0 object, reads as 0.
    const bool owns = tick_header_keeper(as_tick(self)) != nullptr || as_record(self)->owner != 0;
    return PyLong_FromLong(owns ? 1 : 0);
}

// Level 0 of one side's book, read without sorting and without looking at
// `size`; a missing book or one without level slots reads as empty (zeros).
PyObject *get_best(PyObject *self, bool bid, bool volume) {
    // Only a code-32 header passes; a light or missing header raises ValueError here.
    md_variant *header = tick_header(self, false);
    if (header == nullptr) return nullptr;
    const md_orderbook *book = bid ? header->tick.bid_book : header->tick.ask_book;
    if (book == nullptr || book->capacity == 0) return PyFloat_FromDouble(0.0);
    // Slot 0 is read even when the book holds no filled level, so an empty book gives whatever its
    // zeroed buffer has there.
    return PyFloat_FromDouble(volume ? book->entries[0].volume : book->entries[0].price);
}

PyObject *get_best_bid_price(PyObject *self, void *) { return get_best(self, true, false); }
PyObject *get_best_bid_volume(PyObject *self, void *) { return get_best(self, true, true); }
PyObject *get_best_ask_price(PyObject *self, void *) { return get_best(self, false, false); }
PyObject *get_best_ask_volume(PyObject *self, void *) { return get_best(self, false, true); }

// The flag is_count marks the one field read as an integer, total_trade_count.
TickFieldSpec tick_field(size_t offset, bool is_count = false) { return {offset, is_count, false}; }

TickFieldSpec kBidPrice = tick_field(offsetof(md_tick, bid_price));
TickFieldSpec kBidVolume = tick_field(offsetof(md_tick, bid_volume));
TickFieldSpec kAskPrice = tick_field(offsetof(md_tick, ask_price));
TickFieldSpec kAskVolume = tick_field(offsetof(md_tick, ask_volume));
TickFieldSpec kLastPrice = tick_field(offsetof(md_tick, last_price));
TickFieldSpec kOpenPrice = tick_field(offsetof(md_tick, open_price));
TickFieldSpec kPrevClose = tick_field(offsetof(md_tick, prev_close));
TickFieldSpec kTradedVolume = tick_field(offsetof(md_tick, total_traded_volume));
TickFieldSpec kTradedNotional = tick_field(offsetof(md_tick, total_traded_notional));
TickFieldSpec kTradeCount = tick_field(offsetof(md_tick, total_trade_count), true);
TickFieldSpec kTotalBidVolume = tick_field(offsetof(md_tick, total_bid_volume));
TickFieldSpec kTotalAskVolume = tick_field(offsetof(md_tick, total_ask_volume));
TickFieldSpec kWeightedBidPrice = tick_field(offsetof(md_tick, weighted_bid_price));
TickFieldSpec kWeightedAskPrice = tick_field(offsetof(md_tick, weighted_ask_price));
// Only its address matters: a non-null closure selects the bid side in get_book.
int kBidSide = 1;

// Each field entry passes the offset of its md_tick member as the closure for get_tick_field.
PyGetSetDef tick_getset[] = {
    {"last_price", get_tick_field, nullptr, "TickData.last_price -> float", &kLastPrice},
    {"bid_price", get_tick_field, nullptr, "TickData.bid_price -> float", &kBidPrice},
    {"bid_volume", get_tick_field, nullptr, "TickData.bid_volume -> float", &kBidVolume},
    {"ask_price", get_tick_field, nullptr, "TickData.ask_price -> float", &kAskPrice},
    {"ask_volume", get_tick_field, nullptr, "TickData.ask_volume -> float", &kAskVolume},
    {"open_price", get_tick_field, nullptr, "TickData.open_price -> float", &kOpenPrice},
    {"prev_close", get_tick_field, nullptr, "TickData.prev_close -> float", &kPrevClose},
    {"total_traded_volume", get_tick_field, nullptr, "TickData.total_traded_volume -> float", &kTradedVolume},
    {"total_traded_notional", get_tick_field, nullptr, "TickData.total_traded_notional -> float", &kTradedNotional},
    {"total_trade_count", get_tick_field, nullptr, "TickData.total_trade_count -> int", &kTradeCount},
    {"total_bid_volume", get_tick_field, nullptr, "TickData.total_bid_volume -> float", &kTotalBidVolume},
    {"total_ask_volume", get_tick_field, nullptr, "TickData.total_ask_volume -> float", &kTotalAskVolume},
    {"weighted_bid_price", get_tick_field, nullptr, "TickData.weighted_bid_price -> float", &kWeightedBidPrice},
    {"weighted_ask_price", get_tick_field, nullptr, "TickData.weighted_ask_price -> float", &kWeightedAskPrice},
    {"mid_price", get_mid_price, nullptr, "TickData.mid_price -> float: (ask_price + bid_price) * 0.5", nullptr},
    {"spread", get_spread, nullptr, "TickData.spread -> float: ask_price - bid_price", nullptr},
    {"best_bid_price", get_best_bid_price, nullptr, "TickData.best_bid_price -> float: price of bid level 0", nullptr},
    {"best_bid_volume", get_best_bid_volume, nullptr, "TickData.best_bid_volume -> float: volume of bid level 0",
     nullptr},
    {"best_ask_price", get_best_ask_price, nullptr, "TickData.best_ask_price -> float: price of ask level 0", nullptr},
    {"best_ask_volume", get_best_ask_volume, nullptr, "TickData.best_ask_volume -> float: volume of ask level 0",
     nullptr},
    {"owner", get_owner, nullptr, "1 when the object frees its header when it dies (shared with its views).",
     nullptr},
    {"bid", get_book, nullptr, "TickData.bid -> OrderBook | None: the bid book", &kBidSide},
    {"ask", get_book, nullptr, "TickData.ask -> OrderBook | None: the ask book", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// `parse` and `lite` take vectorcall arguments; `__copy__` takes none.
PyMethodDef tick_methods[] = {
    py::method<METH_FASTCALL | METH_KEYWORDS>("parse", tick_parse_method, "TickData.parse(self, dict kwargs) -> None"),
    py::method<METH_FASTCALL | METH_KEYWORDS>("lite", tick_lite_method,
        "TickData.lite(self, bint copy=True) -> TickDataLite"),
    {"__copy__", tick_copy_method, METH_NOARGS, "TickData.__copy__(self) -> TickData"},
    {nullptr, nullptr, 0, nullptr},
};

// Slot 5 as the table runs it: a Python subclass's override of `parse` first.
void table_parse(TickDataObject *self, PyObject *kwargs) {
    // The table slot returns nothing, so a failure is reported only through the exception left
    // set.
    run_parse(reinterpret_cast<PyObject *>(self), kwargs);
}

} // namespace

// Stays zeroed until ready_tick fills it; tick_new points each object at it.
TickDataVtable tick_data_vtable = {}; // MarketData's slots are copied in at import

// GC support is needed because each tick holds two books and a keeper. Py_TPFLAGS_BASETYPE allows
// the Python subclasses whose `parse` override run_parse honours.
PyTypeObject TickData_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.quotebook.TickData",
    .tp_basicsize = sizeof(TickDataObject),
    .tp_dealloc = tick_dealloc,
    .tp_repr = tick_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "TickData(*, str ticker, double timestamp, double last_price, double open_price=nan, "
              "double prev_close=nan, double total_traded_volume=0.0, double total_traded_notional=0.0, "
              "uint64_t total_trade_count=0, double total_bid_volume=0.0, double total_ask_volume=0.0, "
              "double weighted_bid_price=nan, double weighted_ask_price=nan, **kwargs)\n\n"
              "A full tick: the light-tick fields, four more totals and a bid and an ask OrderBook. Depth levels "
              "arrive as keywords such as bid_price_1, ask_volume_2, bid_orders_3.",
    .tp_traverse = tick_traverse,
    .tp_clear = tick_clear,
    .tp_methods = tick_methods,
    .tp_getset = tick_getset,
    .tp_init = tick_init,
    .tp_new = tick_new,
};

// Must run after bind_outside, since it copies the base's table from the state. The base's slots
// are copied first, then `parse` and `lite` are overridden, and tp_base is set before add_type
// readies the type.
bool ready_tick(PyObject *module) {
    tick_data_vtable.market_data = *state().market_data_table;
    tick_data_vtable.parse = table_parse;
    tick_data_vtable.lite = tick_c_lite;
    TickData_Type.tp_base = state().market_data;
    return py::add_type(module, &TickData_Type, &tick_data_vtable, TICK_DATA_VTABLE_TEXT);
}

} // namespace quotebook
