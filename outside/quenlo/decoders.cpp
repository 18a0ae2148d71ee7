// The eight decoder variables and the dispatch of slot 0 through them. The
// record modules write their decoders into these variables at import
// through the addresses published in `__capi__`; a kind whose variable is
// still null has no decoder.
#include "pyapi/capi_table.h"
#include "pyapi/ref.h"
#include "quenlo/quenlo_internal.h"

namespace quenlo {

namespace {

using py::Ref;

c_from_header_func tick_lite_from_header = nullptr;   // 31
c_from_header_func tick_from_header = nullptr;        // 32
c_from_header_func report_from_header = nullptr;      // 50
c_from_header_func instruction_from_header = nullptr; // 51
c_from_header_func transaction_from_header = nullptr; // 20
c_from_header_func order_from_header = nullptr;       // 30
c_from_header_func internal_from_header = nullptr;    // 1
c_from_header_func bar_from_header = nullptr;         // 40

c_from_header_func decoder_for(md_data_type dtype) {
    switch (dtype) {
    case DTYPE_TICK_LITE:
        return tick_lite_from_header;
    case DTYPE_TICK:
        return tick_from_header;
    case DTYPE_TRADE_REPORT:
        return report_from_header;
    case DTYPE_TRADE_INSTRUCTION:
        return instruction_from_header;
    case DTYPE_TRANSACTION:
        return transaction_from_header;
    case DTYPE_ORDER:
        return order_from_header;
    case DTYPE_INTERNAL:
        return internal_from_header;
    case DTYPE_BAR:
        return bar_from_header;
    default:
        return nullptr;
    }
}

} // namespace

PyObject *c_from_header(md_variant *header, int owner) {
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "c_from_header needs a header");
        return nullptr;
    }
    c_from_header_func decoder = decoder_for(header->meta.dtype);
    if (decoder == nullptr) Py_RETURN_NONE;
    Ref record = Ref::steal(decoder(header, owner));
    if (!record) return nullptr;
    if (!PyObject_TypeCheck(record.get(), &MarketData_Type)) {
        PyErr_Format(PyExc_TypeError, "decoder of data type %d returned %.200s, not a MarketData",
                     static_cast<int>(header->meta.dtype), Py_TYPE(record.get())->tp_name);
        return nullptr;
    }
    // Whoever made the object, it carries its header's address: the bus
    // coupling finds a record's header through `data_addr`.
    reinterpret_cast<MarketDataObject *>(record.get())->data_addr = reinterpret_cast<uintptr_t>(header);
    return record.release();
}

PyObject *wrap_owned_header(md_variant *header, PyTypeObject *fallback, bool fallback_copies_books) {
    Ref record = Ref::steal(c_from_header(header, 1));
    if (!record) {
        c_ap_free(header);
        return nullptr;
    }
    if (record.get() != Py_None) return record.release();

    // No tick class keeps this header's books alive: the header takes its
    // own, before any object is made (making one may run the collector,
    // whose Python code may free the books the header still points at).
    // They go with the header if what follows fails.
    if (fallback_copies_books && header->meta.dtype == DTYPE_TICK && !take_own_book_copies(header)) {
        c_ap_free(header);
        return nullptr;
    }
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (no_args) record = Ref::steal(fallback->tp_new(fallback, no_args.get(), nullptr));
    if (!no_args || !record) {
        c_ap_free(header);
        return nullptr;
    }
    if (!PyObject_TypeCheck(record.get(), &MarketData_Type)) {
        c_ap_free(header);
        PyErr_Format(PyExc_TypeError, "%.200s() did not make a MarketData", fallback->tp_name);
        return nullptr;
    }
    attach_header(reinterpret_cast<MarketDataObject *>(record.get()), header, 1);
    return record.release();
}

bool publish_decoder_variables(PyObject *module) {
    static const py::CapiEntry entries[] = {
        {"tick_lite_from_header", QUENLO_DECODER_TYPE_TEXT, &tick_lite_from_header},
        {"tick_from_header", QUENLO_DECODER_TYPE_TEXT, &tick_from_header},
        {"report_from_header", QUENLO_DECODER_TYPE_TEXT, &report_from_header},
        {"instruction_from_header", QUENLO_DECODER_TYPE_TEXT, &instruction_from_header},
        {"transaction_from_header", QUENLO_DECODER_TYPE_TEXT, &transaction_from_header},
        {"order_from_header", QUENLO_DECODER_TYPE_TEXT, &order_from_header},
        {"internal_from_header", QUENLO_DECODER_TYPE_TEXT, &internal_from_header},
        {"bar_from_header", QUENLO_DECODER_TYPE_TEXT, &bar_from_header},
    };
    return py::capi_publish(module, entries);
}

} // namespace quenlo
