// The market-data base module `velmora.base.quenlo.quenlo` as other modules
// bind it: the object layout of `MarketData`, its five-slot C-level method
// table, the decoder type, and the names and C type texts of the entries the
// module publishes in its `__capi__` dict.
//
//     auto init_buffer = reinterpret_cast<c_init_buffer_func>(py::capi_import(
//         QUENLO_MODULE, "c_init_buffer", QUENLO_INIT_BUFFER_TYPE_TEXT));
//     auto *slot = static_cast<c_from_header_func *>(py::capi_import(
//         QUENLO_MODULE, "tick_from_header", QUENLO_DECODER_TYPE_TEXT));
//     *slot = my_tick_decoder;   // from now on code-32 headers decode to my class
#pragma once

#include <Python.h>

#include <stddef.h>
#include <stdint.h>

#include "records/hold_counts.h"
#include "records/long_md_id.h"
#include "records/md_data_type.h"
#include "records/md_variant.h"

#define QUENLO_MODULE "velmora.base.quenlo.quenlo"

// A decoder wraps an existing header of its kind in a new record object made
// without `__init__`, setting `header`, `owner` (1: the object frees the
// header when it dies; 0: a view that never frees it) and `data_addr`.
// Returns a new reference, or null with an exception set; on failure the
// header stays with the caller.
typedef PyObject *(*c_from_header_func)(md_variant *header, int owner);

// New zeroed header of kind `dtype` with `dtype`, `ticker`, `timestamp` and
// `session_datetime` (the calendar view of `timestamp` at the active profile)
// set; the caller writes the body. The ticker text only needs to live during
// the call: the base keeps its own copy for the life of the process. Null
// with a Python exception set on failure (an unknown kind: ValueError).
typedef md_variant *(*c_init_buffer_func)(md_data_type dtype, const char *ticker, double timestamp);

// The Python object of an id record (a new reference), or null with an
// exception set. Ids written through c_set_long_id come back equal.
typedef PyObject *(*c_get_long_id_func)(const long_md_id *id);

// Stores a Python id (None, int, str, bytes, uuid.UUID) into an id record.
// 0 on success; -1 with an exception set (the record is then unchanged).
typedef int (*c_set_long_id_func)(long_md_id *id, PyObject *value);

// Holds on headers. While a simulator works on a record by address (a
// working order, and the order or market data of the operation it runs),
// the header must be neither released nor rewritten under it: the
// simulator holds the header (one hold per working order node and per
// operation, counted across simulators) and every call that would release
// or rewrite a header asks whether it is held at the moment it would do
// so, after whatever Python code it runs first. Holds are counted per
// address and touched only with the interpreter lock held.
//
// c_hold_record: one more hold; 0, or -1 when memory ran out (no exception
// set: the caller runs inside a core operation and refuses the launch).
typedef int (*c_hold_record_func)(const md_variant *header);
// c_release_record: one hold less (nothing for a header that is not held),
// wherever it was taken (c_hold_record or the stack below).
typedef void (*c_release_record_func)(const md_variant *header);
// c_call_holds (a variable): the stack of the holds of running operations,
// which count as holds like c_hold_record's. An operation pushes its record
// there and pops it when it ends, inline: HeaderHold below does both.

// A new header (of the default allocator, owned by the caller: release it
// with c_ap_free) holding a copy of `source`, or null with an exception set.
// With `as_image` 0 it is the copy MarketData.__copy__ makes (every byte, a
// tick keeping the source's book pointers); with `as_image` 1 it is the
// header MarketData.from_bytes rebuilds from the source's byte image (only
// what the image carries; a null ticker comes back empty; a ticker that is
// not UTF-8 raises as from_bytes does), made without the image where the
// kind allows.
typedef md_variant *(*c_copy_header_func)(const md_variant *source, int as_image);

// c_refuse_held_record: 0 when `header` (may be null) is not held; -1 with
// RuntimeError naming `record` (its class and, for an order, its id) when
// it is. Callers pass the header a call would release or rewrite.
typedef int (*c_refuse_held_record_func)(PyObject *record, const md_variant *header);

struct MarketDataObject;

// The C-level method table of `MarketData`. Every subclass's table begins
// with these five slots, unchanged, and appends its own.
struct MarketDataVtable {
    // Slot 0 (static): a new record object of the class registered for the
    // header's kind (see c_from_header_func), with `data_addr` equal to the
    // header; None when the kind has no decoder, in which case the header
    // stays with the caller.
    PyObject *(*c_from_header)(md_variant *header, int owner);
    // Slot 1: gives `self` the header: `header` and `data_addr` point at it,
    // `owner` is set; a different header `self` owned before is released
    // first. Returns 0; -1 with the RuntimeError of c_refuse_held_record
    // when that header is held (nothing changes: `header` stays with the
    // caller).
    int (*c_attach_header)(MarketDataObject *self, md_variant *header, int owner);
    // Slot 2: the record's data-type name as a str ("TickData", ...).
    PyObject *(*c_dtype_name)(MarketDataObject *self);
    // Slot 3: what `__copy__` returns (a Python subclass's override runs).
    PyObject *(*c_copy)(MarketDataObject *self);
    // Slot 4: the flat byte image of the header as bytes, the form
    // `MarketData.from_bytes` reads (a Python subclass's override of
    // `to_bytes` runs).
    PyObject *(*c_to_bytes)(MarketDataObject *self);
};

struct MarketDataObject {
    PyObject_HEAD
    MarketDataVtable *vtable;
    PyObject *dict;     // `__dict__`; extra constructor keywords land here
    uint64_t data_addr; // the header's address (0 without a header)
    int owner;          // 1: the object frees its header when it dies
    md_variant *header; // null for an object made without `__init__`
};

static_assert(offsetof(MarketDataObject, vtable) == 16, "MarketData: the table follows the object head");
static_assert(offsetof(MarketDataObject, dict) == 24, "MarketData.__dict__");
static_assert(offsetof(MarketDataObject, data_addr) == 32, "MarketData.data_addr");
static_assert(offsetof(MarketDataObject, owner) == 40, "MarketData.owner");
static_assert(offsetof(MarketDataObject, header) == 48, "MarketData.header");
static_assert(sizeof(MarketDataObject) == 56, "MarketData instances are 56 bytes");

// Capsule names (C type texts). The table is published under `__vtable__`
// in the type dict of `MarketData` and of every record class that keeps it
// unchanged.
#define QUENLO_VTABLE_TYPE_TEXT "struct MarketDataVtable *"
// Variable entries hold the address of the variable.
#define QUENLO_DECODER_TYPE_TEXT "PyObject *(*)(md_variant *, int)"
#define QUENLO_BOOK_SIZE_TYPE_TEXT "size_t"
// Function entries hold the function's address.
#define QUENLO_INIT_BUFFER_TYPE_TEXT "md_variant *(md_data_type, const char *, double)"
#define QUENLO_GET_LONG_ID_TYPE_TEXT "PyObject *(const long_md_id *)"
#define QUENLO_SET_LONG_ID_TYPE_TEXT "int (long_md_id *, PyObject *)"
#define QUENLO_HOLD_RECORD_TYPE_TEXT "int (const md_variant *)"
#define QUENLO_RELEASE_RECORD_TYPE_TEXT "void (const md_variant *)"
#define QUENLO_REFUSE_HELD_RECORD_TYPE_TEXT "int (PyObject *, const md_variant *)"
#define QUENLO_CALL_HOLDS_TYPE_TEXT "velmora::records::CallHolds"
#define QUENLO_COPY_HEADER_TYPE_TEXT "md_variant *(const md_variant *, int)"

// Names of the eight decoder variables, by kind:
//   31 tick_lite_from_header   32 tick_from_header
//   50 report_from_header      51 instruction_from_header
//   20 transaction_from_header 30 order_from_header
//    1 internal_from_header    40 bar_from_header
// and of `MD_CFG_BOOK_SIZE` (size_t, capacity of each order book built by a
// constructor, read at each use), `c_init_buffer`, `c_get_long_id`,
// `c_set_long_id`, `c_copy_header`, and of the holds `c_hold_record`,
// `c_release_record`, `c_refuse_held_record`, `c_call_holds`.

// The hold entries a module imports, kept together in its state.
struct HoldEntries {
    velmora::records::CallHolds *calls = nullptr; // c_call_holds
    c_hold_record_func hold = nullptr;            // c_hold_record
    c_release_record_func release = nullptr;      // c_release_record
};

// One hold on a header for the length of a scope, through the entries the
// module imported: pushed on the stack of operations' holds, or through
// c_hold_record when the stack is full; popped at the end of the scope, or
// given back through c_release_record when it is no longer the newest
// (another thread's operation held a record meanwhile). The entries are
// read again when the scope ends: pass the module state's own (in a hot
// path they are then reloaded, not kept aside). Read the header after the
// last point where Python code runs, then hold it at once; the calls that
// would release or rewrite it refuse until the scope ends:
//
//     HeaderHold hold(header, state().holds);
//     if (!hold.taken()) return nullptr;   // MemoryError
class HeaderHold {
public:
    HeaderHold(const void *header, const HoldEntries &entries)
        : header_(static_cast<const md_variant *>(header)), entries_(entries),
          held_(header_ != nullptr && (entries.calls->push(header_) || entries.hold(header_) == 0)) {
        if (!taken()) PyErr_NoMemory();
    }
    ~HeaderHold() {
        if (held_ && !entries_.calls->pop(header_)) entries_.release(header_);
    }
    HeaderHold(const HeaderHold &) = delete;
    HeaderHold &operator=(const HeaderHold &) = delete;

    // False with MemoryError when the hold could not be taken; true for a
    // null header (nothing to hold).
    bool taken() const { return header_ == nullptr || held_; }

private:
    const md_variant *header_;
    const HoldEntries &entries_;
    bool held_;
};
