// Holds on headers: which headers a simulator keeps by address while it works
// on them (the headers of its working orders), so that the calls that would
// release or rewrite one refuse instead. One count per address, over every
// simulator of the process: the same order may work in two of them.
#include <cstdint>
#include <new>
#include <unordered_map>

#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"
#include "quenlo/quenlo_internal.h"

namespace quenlo {

namespace {

using py::Ref;

using HoldCounts = std::unordered_map<const md_variant *, uint64_t>;

// Made at first use and never destroyed: a simulator released late in the
// interpreter's shutdown still finds it. Touched only with the interpreter
// lock held (simulators run their core operations holding it).
HoldCounts &hold_counts() {
    static HoldCounts *counts = new HoldCounts();
    return *counts;
}

bool is_held(const md_variant *header) {
    if (header == nullptr) return false;
    const HoldCounts &counts = hold_counts();
    return !counts.empty() && counts.find(header) != counts.end();
}

} // namespace

int c_hold_record(const md_variant *header) {
    if (header == nullptr) return -1;
    try {
        ++hold_counts()[header];
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return 0;
}

void c_release_record(const md_variant *header) {
    HoldCounts &counts = hold_counts();
    auto found = counts.find(header);
    if (found == counts.end()) return;
    if (--found->second == 0) counts.erase(found);
}

int c_refuse_held_record(PyObject *record, const md_variant *header) {
    if (!is_held(header)) return 0;
    const char *name = py::short_type_name(Py_TYPE(record));
    if (header->meta.dtype != DTYPE_TRADE_INSTRUCTION) {
        PyErr_Format(PyExc_RuntimeError,
                     "%s record is held by a simulator; it cannot be released or rewritten while it is held", name);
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
