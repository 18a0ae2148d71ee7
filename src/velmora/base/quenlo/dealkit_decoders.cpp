// The decoders through which the market-data base module turns existing
// code-50 and code-51 headers into objects (written into its decoder
// variables at import). A decoded object is made without __init__, so a
// decoded TradeInstruction has no `trades` dict (a header does not carry its
// reports); it holds the header with the owner flag it is given and carries
// the header's address in `data_addr`.
#include "base/quenlo/dealkit_internal.h"
#include "pyapi/arg_errors.h"

namespace dealkit {

namespace {

using py::Ref;

PyObject *decode(PyTypeObject *type, md_data_type dtype, md_variant *header, int owner) {
    if (header == nullptr || header->meta.dtype != dtype) {
        PyErr_Format(PyExc_ValueError, "%s needs a header of data type %d", type->tp_name, static_cast<int>(dtype));
        return nullptr;
    }
    Ref record = bare_object(type);
    if (!record) return nullptr; // the header stays with the caller
    if (!py::check_converts(record.get(), type)) return nullptr;
    state().market_data_table->c_attach_header(as_record(record.get()), header, owner);
    return record.release();
}

} // namespace

PyObject *report_from_header(md_variant *header, int owner) {
    return decode(&TradeReport_Type, DTYPE_TRADE_REPORT, header, owner);
}

PyObject *instruction_from_header(md_variant *header, int owner) {
    return decode(&TradeInstruction_Type, DTYPE_TRADE_INSTRUCTION, header, owner);
}

void register_decoders() {
    *state().report_decoder = report_from_header;
    *state().instruction_decoder = instruction_from_header;
}

} // namespace dealkit
