// What TickDataLite and TickData share: table-driven getters of header
// fields, the repr and the light-tick fields their constructors write.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "records/md_variant.h"

namespace quotebook {

// ---- header fields ----

// A header field for a getter closure: its offset and whether it is a u64
// (else f64); `lite_ok` also accepts code-31 headers (TickDataLite).
struct TickFieldSpec {
    size_t offset;
    bool is_count;
    bool lite_ok;
};

PyObject *get_tick_field(PyObject *self, void *field);
// mid_price and spread from the best quotes; the closure is a non-null
// pointer for objects that also read code-31 headers.
PyObject *get_mid_price(PyObject *self, void *lite_ok);
PyObject *get_spread(PyObject *self, void *lite_ok);

// "<Class>([%Y-%m-%d %H:%M:%S] ticker, bid=..., ask=...)", read through
// attribute lookup; "<Class>(Uninitialized)" without a header.
PyObject *tick_repr(PyObject *self);

// Writes the ten light-tick fields, in header order, from `values`.
struct LiteFields {
    double bid_price, bid_volume, ask_price, ask_volume, last_price, open_price, prev_close;
    double total_traded_volume, total_traded_notional;
    uint64_t total_trade_count;
};
void write_lite_fields(md_variant *header, const LiteFields &fields);

} // namespace quotebook
