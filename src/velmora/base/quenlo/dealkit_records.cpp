// Record plumbing both trade classes share: reaching their headers safely,
// handing a constructor's header to the object, ids and the float texts of
// their reprs.
#include <cstring>

#include "base/quenlo/dealkit_internal.h"
#include "pyapi/arg_errors.h"

namespace dealkit {

using py::Ref;

namespace {

// The header when it is of kind `dtype`; ValueError otherwise.
md_variant *header_of_kind(PyObject *self, md_data_type dtype) {
    // A null header means the object has none attached, such as one made through bare_object whose
    // constructor never ran.
    md_variant *header = as_record(self)->header;
    if (header == nullptr) {
        PyErr_Format(PyExc_ValueError, "%s object has no header", py::short_type_name(Py_TYPE(self)));
        return nullptr;
    }
    // A header of another kind is refused, so the typed union member that report_header and
    // instruction_header return always matches the header's dtype.
    if (header->meta.dtype != dtype) {
        PyErr_Format(PyExc_ValueError, "%s object holds a header of data type %d, not %d",
                     py::short_type_name(Py_TYPE(self)), static_cast<int>(header->meta.dtype),
                     static_cast<int>(dtype));
        return nullptr;
    }
    return header;
}

} // namespace

// Null with ValueError set when the object holds no trade-report header; instruction_header below
// works the same way for instructions.
md_trade_report *report_header(PyObject *self) {
    md_variant *header = header_of_kind(self, DTYPE_TRADE_REPORT);
    return header != nullptr ? &header->trade_report : nullptr;
}

md_trade_instruction *instruction_header(PyObject *self) {
    md_variant *header = header_of_kind(self, DTYPE_TRADE_INSTRUCTION);
    return header != nullptr ? &header->trade_instruction : nullptr;
}

// Calls tp_new directly with an empty tuple, so the type's __init__ never runs and the object
// comes back without a header.
Ref bare_object(PyTypeObject *type) {
    Ref no_args = Ref::steal(PyTuple_New(0));
    return no_args ? Ref::steal(type->tp_new(type, no_args.get(), nullptr)) : Ref();
}

bool install_header(PyObject *self, md_variant *fresh, size_t record_bytes) {
    MarketDataObject *record = as_record(self);
    // owned is only the header the object owns, and only when it differs from the fresh one, so a
    // header is never copied onto itself or freed while still in use.
    md_variant *owned = record->owner != 0 && record->header != fresh ? record->header : nullptr;
    // Asked here, after every conversion (the caller's Python code may have
    // launched the record meanwhile), not before.
    if (owned != nullptr && state().refuse_held_record(self, owned) < 0) {
        c_ap_free(fresh);
        return false;
    }
    // Same kind: the fresh bytes are copied into the buffer already held and the fresh one is
    // freed, so the held header keeps its address; record_bytes must fit both buffers.
    if (owned != nullptr && owned->meta.dtype == fresh->meta.dtype) {
        std::memcpy(owned, fresh, record_bytes);
        c_ap_free(fresh);
        return true;
    }
    // Otherwise the object takes the fresh header with ownership flag 1.
    state().market_data_table->c_attach_header(record, fresh, 1); // nothing held to refuse
    return true;
}

md_variant *request_header(md_data_type dtype, const char *ticker, double timestamp) {
    md_variant *header = state().init_buffer(dtype, ticker, timestamp);
    // init_buffer can return a buffer and also raise; the buffer is then freed, so a non-null
    // result always comes with no exception pending.
    if (header != nullptr && PyErr_Occurred()) {
        c_ap_free(header);
        return nullptr;
    }
    // A null result always comes with an exception: MemoryError when init_buffer set none.
    if (header == nullptr && !PyErr_Occurred()) PyErr_NoMemory();
    return header;
}

bool store_id(long_md_id *id, PyObject *value) { return state().set_long_id(id, value) == 0; }

namespace {

Ref double_text(double value, char format_code, int precision, int flags) {
    char *text = PyOS_double_to_string(value, format_code, precision, flags, nullptr);
    if (text == nullptr) return {};
    Ref result = Ref::steal(PyUnicode_FromString(text));
    PyMem_Free(text);
    return result;
}

} // namespace

// Shortest round-trip text with ".0" added to whole numbers, so 3.0 gives "3.0", not "3".
Ref float_text(double value) { return double_text(value, 'r', 0, Py_DTSF_ADD_DOT_0); }

// Two fixed decimals: 2.5 gives "2.50".
Ref fixed2_text(double value) { return double_text(value, 'f', 2, 0); }

PyObject *uninitialized_repr(PyObject *self) {
    return PyUnicode_FromFormat("<%s>(Uninitialized)", py::short_type_name(Py_TYPE(self)));
}

} // namespace dealkit
