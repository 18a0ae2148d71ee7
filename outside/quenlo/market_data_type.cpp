// `MarketData`: the base class of every record class. An object holds a
// pointer to one header; with `owner` set it releases the header when it
// dies. Objects made without `__init__` hold no header, and everything but
// allocation refuses to work on them rather than read through null.
#include <cstring>
#include <initializer_list>

#include "pyapi/arg_errors.h"
#include "pyapi/constructor_args.h"
#include "pyapi/override.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"
#include "quenlo/quenlo_internal.h"
#include "quenlo/record_arguments.h"
#include "quenlo/ticker_table.h"
#include "records/md_image.h"

namespace quenlo {

namespace {

using py::Ref;

MarketDataObject *as_record(PyObject *self) { return reinterpret_cast<MarketDataObject *>(self); }

// The header of `self`, or null with ValueError.
md_variant *header_of(PyObject *self) {
    md_variant *header = as_record(self)->header;
    if (header == nullptr) raise_no_header(self);
    return header;
}

// A Py_buffer released when it goes out of scope.
class BufferView {
public:
    bool acquire(PyObject *source) {
        held_ = PyObject_GetBuffer(source, &view_, PyBUF_SIMPLE) == 0;
        return held_;
    }
    ~BufferView() {
        if (held_) PyBuffer_Release(&view_);
    }
    const uint8_t *data() const { return static_cast<const uint8_t *>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// ---- allocation, construction, destruction ----

PyObject *market_data_new(PyTypeObject *type, PyObject * /*args*/, PyObject * /*kwds*/) {
    // Allocation takes no arguments of its own, so subclasses' constructor
    // keywords pass through, and decoders can make objects with none.
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    as_record(self)->vtable = &market_data_vtable; // the rest is zeroed: no dict, no header
    return self;
}

int market_data_init(PyObject *self, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {"ticker", "timestamp"};
    PyObject *values[2];
    Ref extra;
    if (!py::bind_tuple(record_signature(self, kNames, /*required=*/2), args, kwds, values, &extra)) return -1;
    const char *ticker = nullptr;
    double timestamp = 0.0;
    if (!py::ticker_text(values[py::slot(kNames, "ticker")], py::TickerType::any_str, &ticker) ||
        !py::number_or(values[py::slot(kNames, "timestamp")], 0.0, &timestamp)) {
        return -1;
    }
    md_variant *header = c_init_buffer(DTYPE_GENERIC, ticker, timestamp);
    if (header == nullptr) return -1;
    if (attach_header(as_record(self), header, 1) < 0) {
        c_ap_free(header);
        return -1;
    }
    return py::store_extra_keywords(self, extra.get()) ? 0 : -1;
}

void release_header(MarketDataObject *self) {
    md_variant *header = self->header;
    bool owned = self->owner != 0;
    self->header = nullptr;
    self->owner = 0;
    self->data_addr = 0;
    if (header != nullptr && owned) c_ap_free(header);
}

int market_data_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(as_record(self)->dict);
    return 0;
}

int market_data_clear(PyObject *self) {
    py::replace_field(as_record(self)->dict, nullptr);
    return 0;
}

void market_data_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    market_data_clear(self);
    release_header(as_record(self));
    Py_TYPE(self)->tp_free(self);
}

// ---- Python methods ----

PyObject *copy_record(PyObject *self) {
    md_variant *header = header_of(self);
    if (header == nullptr) return nullptr;
    // Always a fresh header: the source may be a buffer the caller reuses
    // (a matching context's scratch report) or not a protocol buffer at all.
    md_variant *copy = duplicate_header(header);
    if (copy == nullptr) return nullptr;
    return wrap_owned_header(copy, Py_TYPE(self), true);
}

PyObject *market_data_copy(PyObject *self, PyObject * /*unused*/) { return copy_record(self); }

PyObject *image_of(PyObject *self) {
    md_variant *header = header_of(self);
    if (header == nullptr) return nullptr;
    const uint64_t size = c_md_image_size(header);
    Ref bytes = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!bytes) return nullptr;
    c_md_to_bytes(header, reinterpret_cast<uint8_t *>(PyBytes_AS_STRING(bytes.get())));
    return bytes.release();
}

PyObject *market_data_to_bytes(PyObject *self, PyObject * /*unused*/) { return image_of(self); }

PyObject *market_data_from_bytes(PyObject * /*cls*/, PyObject *data) {
    BufferView buffer;
    if (!buffer.acquire(data)) return nullptr;
    md_image_view image;
    if (const char *error = c_md_image_parse(buffer.data(), buffer.size(), &image)) {
        PyErr_SetString(PyExc_ValueError, error);
        return nullptr;
    }
    // The ticker must read back as a str (UnicodeDecodeError otherwise).
    if (!ticker_reads_as_text(image.ticker, image.ticker_length)) return nullptr;
    md_variant *header = header_from_image(image);
    if (header == nullptr) return nullptr;
    // A kind without a decoder comes back as a plain MarketData: the class
    // this was called on may read a body the header does not have.
    return wrap_owned_header(header, &MarketData_Type, false);
}

// ---- C-level table ----

PyObject *table_dtype_name(MarketDataObject *self) {
    md_variant *header = header_of(reinterpret_cast<PyObject *>(self));
    if (header == nullptr) return nullptr;
    const char *name = md_dtype_name(header->meta.dtype);
    if (name == nullptr) return PyUnicode_FromFormat("%d", static_cast<int>(header->meta.dtype));
    return PyUnicode_FromString(name);
}

PyObject *table_copy(MarketDataObject *self) {
    py::Override override(self, &MarketData_Type, "__copy__", market_data_copy);
    if (override.absent()) return copy_record(reinterpret_cast<PyObject *>(self));
    return override.call().release();
}

PyObject *table_to_bytes(MarketDataObject *self) {
    py::Override override(self, &MarketData_Type, "to_bytes", market_data_to_bytes);
    if (override.absent()) return image_of(reinterpret_cast<PyObject *>(self));
    return override.call().release();
}

// ---- attributes ----

PyObject *get_ticker(PyObject *self, void *) {
    md_variant *header = header_of(self);
    if (header == nullptr) return nullptr;
    if (header->meta.ticker == nullptr) Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(header->meta.ticker, static_cast<Py_ssize_t>(std::strlen(header->meta.ticker)),
                                "strict");
}

PyObject *get_timestamp(PyObject *self, void *) {
    md_variant *header = header_of(self);
    return header != nullptr ? PyFloat_FromDouble(header->meta.timestamp) : nullptr;
}

PyObject *get_market_time(PyObject *self, void *) {
    md_variant *header = header_of(self);
    return header != nullptr ? header_market_time(header) : nullptr;
}

PyObject *get_dtype(PyObject *self, void *) {
    md_variant *header = header_of(self);
    return header != nullptr ? PyLong_FromLong(header->meta.dtype) : nullptr;
}

PyObject *get_data_addr(PyObject *self, void *) { return PyLong_FromUnsignedLongLong(as_record(self)->data_addr); }

PyObject *get_owner(PyObject *self, void *) { return PyLong_FromLong(as_record(self)->owner); }

PyMethodDef market_data_methods[] = {
    {"__copy__", market_data_copy, METH_NOARGS, "MarketData.__copy__(self) -> MarketData"},
    {"to_bytes", market_data_to_bytes, METH_NOARGS, "MarketData.to_bytes(self) -> bytes"},
    {"from_bytes", market_data_from_bytes, METH_O | METH_CLASS, "MarketData.from_bytes(cls, data) -> MarketData"},
    {"__reduce__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_NOARGS, "MarketData.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_O, "MarketData.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef market_data_getset[] = {
    {"ticker", get_ticker, nullptr, "Instrument code (str; None for a header without one).", nullptr},
    {"timestamp", get_timestamp, nullptr, "Unix seconds of the event (float).", nullptr},
    {"market_time", get_market_time, nullptr, "The timestamp as a datetime at the active profile.", nullptr},
    {"dtype", get_dtype, nullptr, "Data-type code of the header (int).", nullptr},
    {"data_addr", get_data_addr, nullptr, "Address of the header (int; 0 without one).", nullptr},
    {"owner", get_owner, nullptr, "1 when the object frees its header when it dies.", nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, "Per-object attributes.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

md_variant *header_from_image(const md_image_view &image) {
    const char *ticker = intern_ticker(reinterpret_cast<const char *>(image.ticker), image.ticker_length);
    if (ticker == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    md_variant *header = new_header(image.dtype, ticker, image.timestamp);
    if (header == nullptr) return nullptr;
    auto *bytes = reinterpret_cast<uint8_t *>(header);
    std::memcpy(&header->meta.session_datetime, image.session_datetime, sizeof(session_datetime_t));
    std::memcpy(bytes + sizeof(md_meta), image.body, image.body_bytes);
    if (image.dtype == DTYPE_TICK) {
        for (bool bid : {true, false}) {
            const md_image_book &book = bid ? image.bid_book : image.ask_book;
            if (book.present && !attach_book_from_levels(header, bid, book.capacity, book.size, book.direction,
                                                         book.sorted, book.levels)) {
                c_ap_free(header);
                return nullptr;
            }
        }
    }
    return header;
}

bool ticker_reads_as_text(const uint8_t *ticker, uint32_t length) {
    // ASCII is UTF-8: only other bytes need the decoder's verdict.
    bool ascii = true;
    for (uint32_t i = 0; i < length && ascii; ++i) ascii = ticker[i] < 0x80;
    if (ascii) return true;
    return static_cast<bool>(
        Ref::steal(PyUnicode_DecodeUTF8(reinterpret_cast<const char *>(ticker), length, "strict")));
}

MarketDataVtable market_data_vtable = {
    c_from_header, attach_header, table_dtype_name, table_copy, table_to_bytes,
};

int attach_header(MarketDataObject *self, md_variant *header, int owner) {
    if (self->header != header) {
        // A header a simulator holds is not freed under it (a view that owns
        // nothing leaves its header alone). Asked here, where it would be
        // released: the caller's conversions, which may run Python code
        // that launches the record, are behind it.
        if (self->owner != 0 && c_refuse_held_record(reinterpret_cast<PyObject *>(self), self->header) < 0) {
            return -1;
        }
        release_header(self);
    }
    self->header = header;
    self->data_addr = reinterpret_cast<uintptr_t>(header);
    self->owner = owner != 0 ? 1 : 0;
    return 0;
}

PyObject *raise_no_header(PyObject *self) {
    PyErr_Format(PyExc_ValueError, "%s object has no header", py::short_type_name(Py_TYPE(self)));
    return nullptr;
}

PyTypeObject MarketData_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.base.quenlo.quenlo.MarketData",
    .tp_basicsize = sizeof(MarketDataObject),
    .tp_dealloc = market_data_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "MarketData(*, str ticker, double timestamp, **kwargs)\n\n"
              "Base class of the market-data records: a thin object over one header. "
              "Called directly it makes a generic record (data type 0).",
    .tp_traverse = market_data_traverse,
    .tp_clear = market_data_clear,
    .tp_methods = market_data_methods,
    .tp_getset = market_data_getset,
    .tp_dictoffset = offsetof(MarketDataObject, dict),
    .tp_init = market_data_init,
    .tp_new = market_data_new,
};

} // namespace quenlo
