/*
 * Reads and writes the fixed fields of tick headers for the Python tick types. Each getter first
 * resolves the object's header through tick_header, which sets ValueError for a missing header or
 * a non-tick data type. The getter then reads a double or a u64 at a byte offset, or derives mid
 * price and spread from the best quotes. tick_repr builds its text through ordinary attribute
 * lookup, so a subclass's properties take part in it. write_lite_fields fills the light-tick body
 * that code-31 and code-32 headers share.
 */
#include "base/quenlo/tick_fields.h"

#include "base/quenlo/quotebook_internal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"

namespace quotebook {

using py::Ref;

// Accepts a code-32 header always and a code-31 header only when allow_lite is set. Otherwise it
// returns null with ValueError set, so every getter below just passes that null on.
md_variant *tick_header(PyObject *self, bool allow_lite) {
    md_variant *header = as_record(self)->header;
    if (header == nullptr) {
        PyErr_Format(PyExc_ValueError, "%s object has no header", py::short_type_name(Py_TYPE(self)));
        return nullptr;
    }
    const md_data_type dtype = header->meta.dtype;
    if (dtype == DTYPE_TICK || (allow_lite && dtype == DTYPE_TICK_LITE)) return header;
    PyErr_Format(PyExc_ValueError, "%s object holds a header of data type %d, not a tick",
                 py::short_type_name(Py_TYPE(self)), static_cast<int>(dtype));
    return nullptr;
}

PyObject *get_tick_field(PyObject *self, void *closure) {
    const auto *field = static_cast<const TickFieldSpec *>(closure);
    md_variant *header = tick_header(self, field->lite_ok);
    if (header == nullptr) return nullptr;
    // The spec's offset is added to the header's own address, and is_count picks whether the bytes
    // are read as a u64 or as a double.
    const auto *bytes = reinterpret_cast<const unsigned char *>(header) + field->offset;
    if (field->is_count) return PyLong_FromUnsignedLongLong(*reinterpret_cast<const uint64_t *>(bytes));
    return PyFloat_FromDouble(*reinterpret_cast<const double *>(bytes));
}

PyObject *get_mid_price(PyObject *self, void *lite_ok) {
    md_variant *header = tick_header(self, lite_ok != nullptr);
    if (header == nullptr) return nullptr;
    // Both quotes are read through the light layout, for code-31 and code-32 headers alike; for
    // example, bid 10.0 and ask 10.2 give 10.1.
    return PyFloat_FromDouble((header->tick_lite.ask_price + header->tick_lite.bid_price) * 0.5);
}

PyObject *get_spread(PyObject *self, void *lite_ok) {
    md_variant *header = tick_header(self, lite_ok != nullptr);
    if (header == nullptr) return nullptr;
    // No order of the quotes is enforced: bid 10.0 and ask 10.2 give about 0.2, and a crossed book
    // gives a negative spread.
    return PyFloat_FromDouble(header->tick_lite.ask_price - header->tick_lite.bid_price);
}

PyObject *tick_repr(PyObject *self) {
    if (as_record(self)->header == nullptr) {
        return PyUnicode_FromFormat("<%s>(Uninitialized)", py::short_type_name(Py_TYPE(self)));
    }
    // Each lookup runs only if the one before it succeeded, so the first failure leaves its
    // exception set and reaches the null return at 139.
    Ref time = Ref::steal(PyObject_GetAttrString(self, "market_time"));
    Ref stamp = time ? Ref::steal(PyObject_CallMethod(time.get(), "strftime", "s", "%Y-%m-%d %H:%M:%S")) : Ref();
    Ref ticker = stamp ? Ref::steal(PyObject_GetAttrString(self, "ticker")) : Ref();
    Ref bid = ticker ? Ref::steal(PyObject_GetAttrString(self, "bid_price")) : Ref();
    Ref ask = bid ? Ref::steal(PyObject_GetAttrString(self, "ask_price")) : Ref();
    if (!ask) return nullptr;
    // The name is read last: the properties above may be a subclass's code.
    return PyUnicode_FromFormat("<%s>([%S] %S, bid=%S, ask=%S)", py::short_type_name(Py_TYPE(self)), stamp.get(),
                                ticker.get(), bid.get(), ask.get());
}

// Writes through the light layout whatever the data type, so the caller must pass a code-31 or
// code-32 header; the meta part is left as it was.
void write_lite_fields(md_variant *header, const LiteFields &fields) {
    md_tick_lite &body = header->tick_lite; // a code-32 body starts with the same fields
    body.bid_price = fields.bid_price;
    body.bid_volume = fields.bid_volume;
    body.ask_price = fields.ask_price;
    body.ask_volume = fields.ask_volume;
    body.last_price = fields.last_price;
    body.open_price = fields.open_price;
    body.prev_close = fields.prev_close;
    body.total_traded_volume = fields.total_traded_volume;
    body.total_traded_notional = fields.total_traded_notional;
    body.total_trade_count = fields.total_trade_count;
}

} // namespace quotebook
