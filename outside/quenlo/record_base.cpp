/*
 * Ties a record module to the base module. bind_base fills base_api() with the MarketData class,
 * its C-level table and three imported functions, and every other routine here reads through that
 * binding, so bind_base must succeed first. Constructors call begin_record and then write body
 * bytes with write_at or write_compact_id. Decoders call decode_into. Getters reach the header
 * through header_of_kind, which checks its kind before any offset is read.
 */
#include "quenlo/record_base.h"

#include "alloc/allocator_protocol.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/constructor_args.h"
#include "pyapi/ref.h"

namespace quenlo::records {

using py::Ref;

bool bind_base() {
    BaseApi &base = base_api();
    base.market_data = py::class_import(QUENLO_MODULE, "MarketData", sizeof(MarketDataObject),
                                        QUENLO_VTABLE_TYPE_TEXT, &base.vtable);
    if (base.market_data == nullptr) return false;
    base.init_buffer = reinterpret_cast<c_init_buffer_func>(
        py::capi_import(QUENLO_MODULE, "c_init_buffer", QUENLO_INIT_BUFFER_TYPE_TEXT));
    base.get_long_id = reinterpret_cast<c_get_long_id_func>(
        py::capi_import(QUENLO_MODULE, "c_get_long_id", QUENLO_GET_LONG_ID_TYPE_TEXT));
    base.set_long_id = reinterpret_cast<c_set_long_id_func>(
        py::capi_import(QUENLO_MODULE, "c_set_long_id", QUENLO_SET_LONG_ID_TYPE_TEXT));
    // The three function pointers are checked together after all the imports, so any one of them
    // missing still makes the bind return false.
    return base.init_buffer != nullptr && base.get_long_id != nullptr && base.set_long_id != nullptr;
}

bool add_record_class(PyObject *module, PyTypeObject *type, PyTypeObject *base_type) {
    // tp_base is set before add_type, so the class is readied over its base.
    type->tp_base = base_type != nullptr ? base_type : base_api().market_data;
    return py::add_type(module, type, base_api().vtable, QUENLO_VTABLE_TYPE_TEXT);
}

bool register_decoder(const char *name, c_from_header_func decoder) {
    // The name resolves to the address of the base's decoder variable rather than to a function,
    // and the decoder pointer is stored through it.
    auto *variable = static_cast<c_from_header_func *>(py::capi_import(QUENLO_MODULE, name, QUENLO_DECODER_TYPE_TEXT));
    if (variable == nullptr) return false;
    *variable = decoder;
    return true;
}

md_variant *begin_record(PyObject *self, md_data_type dtype, PyObject *ticker, PyObject *timestamp) {
    const char *text = nullptr;
    double seconds = 0.0;
    // Ticker and timestamp are converted before any header exists, so a bad value allocates
    // nothing. 0.0 is the fallback passed for an absent timestamp.
    if (!py::ticker_text(ticker, py::TickerType::any_str, &text) || !py::number_or(timestamp, 0.0, &seconds)) {
        return nullptr;
    }
    md_variant *header = base_api().init_buffer(dtype, text, seconds);
    if (header == nullptr) return nullptr;
    if (base_api().vtable->c_attach_header(reinterpret_cast<MarketDataObject *>(self), header, 1) < 0) {
        c_ap_free(header); // refused: the object keeps the header a simulator holds
        return nullptr;
    }
    return header;
}

// tp_new gets an empty tuple and no keywords, and tp_init never runs. So no arguments are parsed
// and no header is built before the given one is attached.
PyObject *decode_into(PyTypeObject *type, md_variant *header, int owner) {
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "a decoder needs a header");
        return nullptr;
    }
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!no_args) return nullptr;
    Ref record = Ref::steal(type->tp_new(type, no_args.get(), nullptr));
    if (!record) return nullptr;
    // The cast below needs MarketData's layout, so an object of any other type is refused with
    // TypeError.
    if (!PyObject_TypeCheck(record.get(), base_api().market_data)) {
        PyErr_Format(PyExc_TypeError, "%.200s() did not make a MarketData", type->tp_name);
        return nullptr;
    }
    base_api().vtable->c_attach_header(reinterpret_cast<MarketDataObject *>(record.get()), header, owner);
    return record.release();
}

md_variant *header_of_kind(PyObject *self, md_data_type dtype) {
    md_variant *header = reinterpret_cast<MarketDataObject *>(self)->header;
    if (header == nullptr) {
        PyErr_Format(PyExc_ValueError, "%s object has no header", py::short_type_name(Py_TYPE(self)));
        return nullptr;
    }
    // For example, an InternalData record (code 1) read through a code-20 getter fails with "holds
    // a header of data type 1, not 20".
    if (header->meta.dtype != dtype) {
        PyErr_Format(PyExc_ValueError, "%s object holds a header of data type %d, not %d",
                     py::short_type_name(Py_TYPE(self)), static_cast<int>(header->meta.dtype),
                     static_cast<int>(dtype));
        return nullptr;
    }
    return header;
}

PyObject *get_field(PyObject *self, void *field_spec) {
    const auto *field = static_cast<const FieldSpec *>(field_spec);
    md_variant *header = header_of_kind(self, field->dtype);
    if (header == nullptr) return nullptr;
    switch (field->type) {
    case FieldType::f64:
        return PyFloat_FromDouble(read_at<double>(header, field->offset));
    case FieldType::i32:
        return PyLong_FromLong(read_at<int32_t>(header, field->offset));
    case FieldType::u64:
        return PyLong_FromUnsignedLongLong(read_at<uint64_t>(header, field->offset));
    }
    Py_RETURN_NONE;
}

bool prepare_compact_id(PyObject *value, size_t data_bytes, const char *what, long_md_id *out) {
    if (base_api().set_long_id(out, value != nullptr ? value : Py_None) < 0) return false;
    // Only the first data_bytes id bytes are kept, so every byte after them must be zero. With
    // data_bytes 8, a nonzero byte at index 9 is refused before the caller allocates a header.
    for (size_t i = data_bytes; i < LONG_ID_DATA_SIZE; ++i) {
        if (out->id_data[i] != 0) {
            PyErr_Format(PyExc_ValueError, "%s is too long to be kept in the record (at most %zu id bytes)", what,
                         data_bytes);
            return false;
        }
    }
    return true;
}

void write_compact_id(md_variant *header, size_t offset, size_t data_bytes, const long_md_id &id) {
    // The layout at offset is the int32 kind followed immediately by data_bytes id bytes.
    write_at<int32_t>(header, offset, id.id_type);
    std::memcpy(reinterpret_cast<uint8_t *>(header) + offset + sizeof(int32_t), id.id_data, data_bytes);
}

PyObject *read_compact_id(const md_variant *header, size_t offset, size_t data_bytes) {
    long_md_id full;
    // Zeroing first restores the trailing bytes that prepare_compact_id required to be zero, so
    // get_long_id sees the same full id that was written.
    std::memset(&full, 0, sizeof full);
    full.id_type = read_at<int32_t>(header, offset);
    std::memcpy(full.id_data, reinterpret_cast<const uint8_t *>(header) + offset + sizeof(int32_t), data_bytes);
    return base_api().get_long_id(&full);
}

} // namespace quenlo::records
