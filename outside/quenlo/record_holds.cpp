// Holds on headers: which headers a simulator keeps by address while it works
// on them (the headers of its working orders, and the records of the
// operation it runs), so that the calls that would release or rewrite one
// refuse instead. One count per address, over every simulator of the
// process: the same order may work in two of them. Every simulator
// operation takes and gives back a hold: the modules that hold for an
// operation push it on the stack of operations' holds (published as
// `c_call_holds`) and pop it inline, and what they cannot pop (a hold given
// back out of order, or taken through c_hold_record when the stack was
// full) they give back through c_release_record.
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"
#include "quenlo/quenlo_internal.h"
#include "records/hold_counts.h"

namespace quenlo {

namespace {

using py::Ref;

// Made at first use and never destroyed: a simulator released late in the
// interpreter's shutdown still finds it, and the stack's address, published
// at import, stays good (process-lifetime C data, outside the State: a
// failed import must not free it). Touched only with the interpreter lock
// held (simulators run their core operations holding it).
velmora::records::RecordHolds &record_holds() {
    static auto *holds = new velmora::records::RecordHolds();
    return *holds;
}

} // namespace

int c_hold_record(const md_variant *header) {
    if (header == nullptr) return -1;
    return record_holds().add(header) ? 0 : -1;
}

void c_release_record(const md_variant *header) { record_holds().remove(header); }

velmora::records::CallHolds *call_holds() { return &record_holds().calls; }

int c_refuse_held_record(PyObject *record, const md_variant *header) {
    if (!record_holds().contains(header)) return 0;
    const char *name = py::short_type_name(Py_TYPE(record));
    if (header->meta.dtype != DTYPE_TRADE_INSTRUCTION) {
        PyErr_Format(PyExc_RuntimeError,
                     "%s record is in use by a call that reads it by address (a simulator's or a market-data "
                     "service's); it cannot be released or rewritten until that call returns",
                     name);
        return -1;
    }
    Ref id = Ref::steal(c_get_long_id(&header->trade_instruction.order_id));
    if (!id) return -1;
    PyErr_Format(PyExc_RuntimeError,
                 "%s %R is working in a simulator; its record cannot be released or rewritten until it leaves the "
                 "simulator (filled, canceled, eod or clear)",
                 name, id.get());
    return -1;
}

} // namespace quenlo
