// TickDataLite: a light tick (data type 31) over MarketData: best bid and
// ask, last price and the session's running totals, read from the header at
// every access. A view made by TickData.lite(copy=False) reads a code-32
// header in place and holds that header's keeper.

#include "base/quenlo/quotebook_internal.h"
#include "base/quenlo/tick_fields.h"
#include "pyapi/capi_table.h"
#include "pyapi/constructor_args.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace quotebook {

namespace {

using py::number_or;
using py::Ref;

// Keyword order: the required ones first, in the order they are reported.
constexpr const char *kLiteKeywords[] = {
    "ticker",     "timestamp",           "last_price",            "bid_price",        "bid_volume",
    "ask_price",  "ask_volume",          "open_price",            "prev_close",       "total_traded_volume",
    "total_traded_notional", "total_trade_count",
};
// The signature takes no positional arguments and requires the first seven names, ticker through
// ask_volume; any other keyword is collected in `extra` and not rejected.
constexpr py::Signature kLiteSignature{.function = "TickDataLite.__init__", .names = kLiteKeywords, .required = 7,
                                       .positional = 0, .var_keywords = true};

// Converts all twelve arguments before anything is allocated, so a bad value leaves the current
// header untouched. open_price and prev_close default to NaN, and the totals default to zero. Only
// after that does it build a fresh code-31 header, attach it as owned and drop any keeper left
// from a view.
int lite_init(PyObject *self, PyObject *args, PyObject *kwds) {
    // One slot per name in kLiteKeywords, filled by bind_tuple in that order; a slot the caller
    // did not give is passed to number_or, which supplies the default.
    PyObject *v[12];
    Ref extra;
    if (!py::bind_tuple(kLiteSignature, args, kwds, v, &extra)) return -1;
    const char *ticker = nullptr;
    double timestamp;
    LiteFields f{};
    if (!py::ticker_text(v[kLiteSignature.slot("ticker")], py::TickerType::any_str, &ticker) ||
        !number_or(v[kLiteSignature.slot("timestamp")], 0.0, &timestamp) ||
        !number_or(v[kLiteSignature.slot("last_price")], 0.0, &f.last_price) ||
        !number_or(v[kLiteSignature.slot("bid_price")], 0.0, &f.bid_price) ||
        !number_or(v[kLiteSignature.slot("bid_volume")], 0.0, &f.bid_volume) ||
        !number_or(v[kLiteSignature.slot("ask_price")], 0.0, &f.ask_price) ||
        !number_or(v[kLiteSignature.slot("ask_volume")], 0.0, &f.ask_volume) ||
        !number_or(v[kLiteSignature.slot("open_price")], kNaN, &f.open_price) ||
        !number_or(v[kLiteSignature.slot("prev_close")], kNaN, &f.prev_close) ||
        !number_or(v[kLiteSignature.slot("total_traded_volume")], 0.0, &f.total_traded_volume) ||
        !number_or(v[kLiteSignature.slot("total_traded_notional")], 0.0, &f.total_traded_notional) ||
        !number_or(v[kLiteSignature.slot("total_trade_count")], 0, &f.total_trade_count, "uint64_t")) {
        return -1;
    }
    // init_buffer can hand back a header and still leave an exception set. Both cases count as
    // failure, and a header that was returned is freed so that it does not leak.
    md_variant *header = state().init_buffer(DTYPE_TICK_LITE, ticker, timestamp);
    if (header == nullptr || PyErr_Occurred()) {
        if (header != nullptr) c_ap_free(header);
        return -1;
    }
    write_lite_fields(header, f);
    // A header owned before is released here; a view lets go of the keeper
    // of the header it showed, which may be the last to keep it: neither
    // while a simulator holds that header.
    if (state().refuse_held_record(self, as_record(self)->header) < 0 || attach_header(self, header, 1) < 0) {
        c_ap_free(header);
        return -1;
    }
    // The keeper goes only after the owned header is attached. Dropping it earlier could free a
    // header the object was still showing without owning it.
    py::replace_field(as_tick_lite(self)->keeper, nullptr);
    // Undeclared keywords are stored last. A failure here returns -1 with the new header already
    // attached.
    return py::store_extra_keywords(self, extra.get()) ? 0 : -1;
}

// The keeper is the only reference this type adds, and the base type visits everything else.
int lite_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(as_tick_lite(self)->keeper);
    return state().market_data->tp_traverse(self, visit, arg);
}

// A view that lets go of its header's keeper stops reading the header first.
void drop_view_keeper(PyObject *self) {
    // Nothing to do for an object that never held a view keeper, which is the case after __init__.
    TickDataLiteObject *lite = as_tick_lite(self);
    if (lite->keeper == nullptr) return;
    // With owner 0 the header belongs to the keeper, so it is detached before the reference that
    // may free it goes. A header the object owns is left for the base type to release.
    if (as_record(self)->owner == 0) attach_header(self, nullptr, 0);
    py::replace_field(lite->keeper, nullptr);
}

// Drops the keeper before the base clear runs, using the same order as dealloc.
int lite_clear(PyObject *self) {
    drop_view_keeper(self);
    return state().market_data->tp_clear(self);
}

// Untracking first keeps the collector from visiting the object while its fields are being torn
// down.
void lite_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    drop_view_keeper(self);
    state().market_data->tp_dealloc(self);
}

// Every spec made here accepts code-31 headers; is_count is set only for the trade count.
TickFieldSpec lite_field(size_t offset, bool is_count = false) { return {offset, is_count, true}; }

TickFieldSpec kBidPrice = lite_field(offsetof(md_tick_lite, bid_price));
TickFieldSpec kBidVolume = lite_field(offsetof(md_tick_lite, bid_volume));
TickFieldSpec kAskPrice = lite_field(offsetof(md_tick_lite, ask_price));
TickFieldSpec kAskVolume = lite_field(offsetof(md_tick_lite, ask_volume));
TickFieldSpec kLastPrice = lite_field(offsetof(md_tick_lite, last_price));
TickFieldSpec kOpenPrice = lite_field(offsetof(md_tick_lite, open_price));
TickFieldSpec kPrevClose = lite_field(offsetof(md_tick_lite, prev_close));
TickFieldSpec kTradedVolume = lite_field(offsetof(md_tick_lite, total_traded_volume));
TickFieldSpec kTradedNotional = lite_field(offsetof(md_tick_lite, total_traded_notional));
// The only integer field, returned through PyLong_FromUnsignedLongLong so that counts above the
// signed range stay positive.
TickFieldSpec kTradeCount = lite_field(offsetof(md_tick_lite, total_trade_count), true);
// Only its address matters: the mid_price and spread getters test the closure for non-null, and
// the value 1 is never read.
int kReadsLite = 1;

PyGetSetDef lite_getset[] = {
    {"last_price", get_tick_field, nullptr, "TickDataLite.last_price -> float", &kLastPrice},
    {"bid_price", get_tick_field, nullptr, "TickDataLite.bid_price -> float", &kBidPrice},
    {"bid_volume", get_tick_field, nullptr, "TickDataLite.bid_volume -> float", &kBidVolume},
    {"ask_price", get_tick_field, nullptr, "TickDataLite.ask_price -> float", &kAskPrice},
    {"ask_volume", get_tick_field, nullptr, "TickDataLite.ask_volume -> float", &kAskVolume},
    {"open_price", get_tick_field, nullptr, "TickDataLite.open_price -> float", &kOpenPrice},
    {"prev_close", get_tick_field, nullptr, "TickDataLite.prev_close -> float", &kPrevClose},
    {"total_traded_volume", get_tick_field, nullptr, "TickDataLite.total_traded_volume -> float", &kTradedVolume},
    {"total_traded_notional", get_tick_field, nullptr, "TickDataLite.total_traded_notional -> float",
     &kTradedNotional},
    {"total_trade_count", get_tick_field, nullptr, "TickDataLite.total_trade_count -> int", &kTradeCount},
    {"mid_price", get_mid_price, nullptr, "TickDataLite.mid_price -> float: (ask_price + bid_price) * 0.5",
     &kReadsLite},
    {"spread", get_spread, nullptr, "TickDataLite.spread -> float: ask_price - bid_price", &kReadsLite},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// __copy__ is the one method this type adds; every other method comes from the base type set at
// 352.
PyMethodDef lite_methods[] = {
    {"__copy__", tick_lite_copy_method, METH_NOARGS, "TickDataLite.__copy__(self) -> MarketData"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// There is no tp_new, so objects are allocated by the base type's tp_new. The GC flag is needed
// because the keeper field can take part in cycles.
PyTypeObject TickDataLite_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.quotebook.TickDataLite",
    .tp_basicsize = sizeof(TickDataLiteObject),
    .tp_dealloc = lite_dealloc,
    .tp_repr = tick_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "TickDataLite(*, str ticker, double timestamp, double last_price, double bid_price, double bid_volume, "
              "double ask_price, double ask_volume, double open_price=nan, double prev_close=nan, "
              "double total_traded_volume=0.0, double total_traded_notional=0.0, uint64_t total_trade_count=0, "
              "**kwargs)\n\nA light tick: best bid and ask, last price and the session's running totals.",
    .tp_traverse = lite_traverse,
    .tp_clear = lite_clear,
    .tp_methods = lite_methods,
    .tp_getset = lite_getset,
    .tp_init = lite_init,
};

// Must run before the type is used. The base is taken from module state at this point, so it
// cannot be written into the static initializer above. The type is then registered together with
// MarketData's table.
bool ready_tick_lite(PyObject *module) {
    TickDataLite_Type.tp_base = state().market_data;
    return py::add_type(module, &TickDataLite_Type, state().market_data_table, QUENLO_VTABLE_TYPE_TEXT);
}

} // namespace quotebook
