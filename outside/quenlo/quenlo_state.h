// The state of velmora.base.quenlo.quenlo: what its import binds from pelrin,
// the interned names the id mapping reads uuid.UUID objects with, and what
// it binds at a first use (uuid's class, venuecal's datetime function).
// PyInit_quenlo (quenlo_module.cpp) fills it before any method can run; it
// then lives as long as the process, since the module is initialised once
// (single phase) and MarketData is a static type that other modules bind by
// layout. A failed import clears it again.
//
// Process-lifetime C data stays outside it, since no import's failure may
// free it: the ticker texts that headers point at (ticker_table.cpp: a
// header may outlive the interpreter's shutdown), the holds on headers
// (record_holds.cpp: a simulator released late in shutdown still finds
// them), and the C-level variables published by address in the capsule
// table, MD_CFG_BOOK_SIZE and the decoder variables the record modules
// write into (quenlo_module.cpp, decoders.cpp), which hold no Python object.
#pragma once

#include <Python.h>

#include "alloc/allocator_protocol.h"

namespace quenlo {

// The interned names (pyapi/interned_names.h): the two attributes every
// uuid.UUID holds and the byte order int.from_bytes reads an id's 16 bytes
// in. Each field is named as its text (`int` is a keyword, hence `int_`).
struct Names {
    PyObject *int_;    // "int"
    PyObject *is_safe; // "is_safe"
    PyObject *big;     // "big"
};

// What a uuid.UUID is made of, imported at first use (an id of that kind):
// the class and the `is_safe` value of a UUID made from bytes or an int
// (SafeUUID.unknown).
struct UuidParts {
    PyObject *cls = nullptr;
    PyObject *unknown_safety = nullptr;
    PyObject *int_from_bytes = nullptr; // int.from_bytes, which reads the 16 bytes as they are
    // ("int",): the keyword a class that object.__new__ cannot make whole
    // is called with, as uuid.UUID(int=...); null for one that it can.
    PyObject *int_keyword = nullptr;
    // Where the class keeps `int` and `is_safe` in an instance, when both
    // are plain object slots (its __slots__); 0 otherwise.
    Py_ssize_t int_offset = 0;
    Py_ssize_t is_safe_offset = 0;
    // The standard library's own class, whose instances hold an int and the
    // SafeUUID member in those two slots and nothing else (no __dict__, and
    // it refuses attribute assignment): no reference cycle can pass through
    // one, so the ids made here are not tracked by the collector (a fill
    // makes one, and every full pass would walk them all again).
    bool untracked = false;
};

// How market_time reaches venuecal, bound at first use: venuecal's
// `unix_to_datetime`, or the header's own session view where venuecal is
// not installed.
enum class VenuecalBinding { not_tried, bound, module_absent };
using UnixToDatetime = PyObject *(*)(double unix_seconds);

struct State {
    // The address of pelrin's MD_DEFAULT_ALLOCATOR variable: every header is
    // requested through the protocol stored there at that time.
    allocator_protocol **default_allocator = nullptr;
    Names names{};
    // Complete once `uuid.unknown_safety` is set (long_id_mapping.cpp).
    UuidParts uuid{};
    VenuecalBinding venuecal = VenuecalBinding::not_tried;
    UnixToDatetime unix_to_datetime = nullptr;
};

namespace state_detail {
extern State the_state; // quenlo_state.cpp
} // namespace state_detail

// The module's state (every object field a strong reference, or null).
// Inline: every header made and every id read goes through it, and a read
// is then a plain global access.
inline State &state() { return state_detail::the_state; }

// The interned names: a step of the import; false with the exception set.
bool init_state();

// Drops every reference the state holds and puts it back as it was before
// the import; a pending exception is kept.
void clear_state();

} // namespace quenlo
