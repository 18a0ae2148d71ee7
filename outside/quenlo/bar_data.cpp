// `BarData` (code 40): a bar, so that bars can be made from Python and reach
// monitors and the simulator.
#include <cmath>

#include "pyapi/constructor_args.h"
#include "pyapi/ref.h"
#include "quenlo/brivet_internal.h"
#include "quenlo/brivet_layouts.h"
#include "quenlo/record_base.h"
#include "quenlo/record_arguments.h"

namespace quenlo::brivet {

namespace {

using py::number_or;
using py::Ref;
using records::FieldSpec;
using records::FieldType;

// Each spec pairs the bar code with a byte offset and a value type for records::get_field. Open
// price, span and trade count use the slots brivet_layouts.h assigns, and the other fields use
// md_bar's own members.
const FieldSpec kOpen{DTYPE_BAR, kBarOpenPrice, FieldType::f64};
const FieldSpec kHigh{DTYPE_BAR, offsetof(md_bar, high_price), FieldType::f64};
const FieldSpec kLow{DTYPE_BAR, offsetof(md_bar, low_price), FieldType::f64};
const FieldSpec kSpan{DTYPE_BAR, kBarSpan, FieldType::f64};
const FieldSpec kClose{DTYPE_BAR, offsetof(md_bar, close_price), FieldType::f64};
const FieldSpec kVolume{DTYPE_BAR, offsetof(md_bar, volume), FieldType::f64};
const FieldSpec kNotional{DTYPE_BAR, offsetof(md_bar, notional), FieldType::f64};
const FieldSpec kTradeCount{DTYPE_BAR, kBarTradeCount, FieldType::u64};

// Converts every number before begin_record is called, so a bad value fails the init before any
// record is started. It then writes the body and keeps the remaining keywords as attributes; it
// returns 0, or -1 with an error set.
int bar_init(PyObject *self, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {
        "ticker", "timestamp", "high_price", "low_price", "close_price", "open_price", "volume", "notional",
        "bar_span", "trade_count",
    };
    // Each name in kNames has one slot, found through py::slot by name, so only the order of
    // kNames sets a value's position.
    PyObject *v[10];
    Ref extra;
    // The docstring lists the five required values as ticker, timestamp, high, low and close; the
    // rest are optional.
    if (!py::bind_tuple(record_signature(self, kNames, /*required=*/5), args, kwds, v, &extra)) return -1;
    double high, low, close, open, volume, notional, span;
    uint64_t trade_count;
    // Missing prices, volume and notional become 0.0, while open_price and bar_span become NaN,
    // meaning unknown. trade_count becomes 0 and is converted as a uint64_t, so a negative or
    // too-large int fails here.
    if (!number_or(v[py::slot(kNames, "high_price")], 0.0, &high) ||
        !number_or(v[py::slot(kNames, "low_price")], 0.0, &low) ||
        !number_or(v[py::slot(kNames, "close_price")], 0.0, &close) ||
        !number_or(v[py::slot(kNames, "open_price")], NAN, &open) ||
        !number_or(v[py::slot(kNames, "volume")], 0.0, &volume) ||
        !number_or(v[py::slot(kNames, "notional")], 0.0, &notional) ||
        !number_or(v[py::slot(kNames, "bar_span")], NAN, &span) ||
        !number_or(v[py::slot(kNames, "trade_count")], 0, &trade_count, "uint64_t")) {
        return -1;
    }
    // Returns the header to fill, or null with an error set.
    md_variant *header =
        records::begin_record(self, DTYPE_BAR, v[py::slot(kNames, "ticker")], v[py::slot(kNames, "timestamp")]);
    if (header == nullptr) return -1;
    // The three fields brivet owns are written by byte offset through write_at, and the shared
    // fields are assigned through the md_bar view.
    records::write_at(header, kBarOpenPrice, open);
    header->bar.high_price = high;
    header->bar.low_price = low;
    records::write_at(header, kBarSpan, span);
    header->bar.close_price = close;
    header->bar.volume = volume;
    header->bar.notional = notional;
    records::write_at(header, kBarTradeCount, trade_count);
    // Keywords beyond kNames, collected in extra, are stored as attributes; if this step fails,
    // the init fails even though the record is already written.
    return py::store_extra_keywords(self, extra.get()) ? 0 : -1;
}

// Every entry has a getter and no setter, so a bar's fields are read-only once bar_init has
// written them.
PyGetSetDef bar_getset[] = {
    {"open_price", records::get_field, nullptr, "First price of the bar (float; NaN when unknown).", records::field_closure(kOpen)},
    {"high_price", records::get_field, nullptr, "Highest price of the bar (float).", records::field_closure(kHigh)},
    {"low_price", records::get_field, nullptr, "Lowest price of the bar (float).", records::field_closure(kLow)},
    {"close_price", records::get_field, nullptr, "Last price of the bar (float).", records::field_closure(kClose)},
    {"volume", records::get_field, nullptr, "Traded quantity in the bar (float).", records::field_closure(kVolume)},
    {"notional", records::get_field, nullptr, "Traded value in the bar (float).", records::field_closure(kNotional)},
    {"bar_span", records::get_field, nullptr, "Seconds the bar covers (float; NaN when unknown).", records::field_closure(kSpan)},
    {"trade_count", records::get_field, nullptr, "Number of trades in the bar (int).", records::field_closure(kTradeCount)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

PyTypeObject BarData_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.brivet.BarData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "BarData(*, str ticker, double timestamp, double high_price, double low_price, double close_price, "
              "double open_price=nan, double volume=0.0, double notional=0.0, double bar_span=nan, "
              "int trade_count=0, **kwargs)\n\n"
              "A bar (data type 40); other keywords become attributes.",
    .tp_getset = bar_getset,
    .tp_init = bar_init,
};

// Registered as bar_from_header when brivet is imported. It wraps an existing header in a BarData,
// passing `owner` through to decode_into unchanged.
PyObject *bar_from_header(md_variant *header, int owner) {
    return records::decode_into(&BarData_Type, header, owner);
}

} // namespace quenlo::brivet
