// What the binding files of `velmora.base.quenlo.quenlo` share with each
// other (not with other modules: those include quenlo_capi.h).
#pragma once

#include <Python.h>

#include "alloc/allocator_protocol.h"
#include "quenlo/quenlo_capi.h"
#include "quenlo/quenlo_state.h"
#include "records/md_image.h"

namespace quenlo {

extern PyTypeObject MarketData_Type;
extern MarketDataVtable market_data_vtable;

// ---- headers (header_factory.cpp) ----

// Every header is requested through the protocol stored in pelrin's
// MD_DEFAULT_ALLOCATOR at that time (State::default_allocator).

// `c_init_buffer` as published.
md_variant *c_init_buffer(md_data_type dtype, const char *ticker, double timestamp);

// A zeroed header of kind `dtype` with `ticker` (already kept by the ticker
// table, or null) and `timestamp`; `session_datetime` is left zero. Null with
// an exception set.
md_variant *new_header(md_data_type dtype, const char *kept_ticker, double timestamp);

// A fresh header holding a copy of every byte of `source` (a code-32 copy
// keeps the source's book pointers). Null with an exception set.
md_variant *duplicate_header(const md_variant *source);

// `c_copy_header` as published (record_copies.cpp).
md_variant *c_copy_header(const md_variant *source, int as_image);

// Points a code-32 header at its own copies of the books it points at now,
// which it then owns: they are released with the header. Returns false with
// an exception set (the header keeps what it had).
bool take_own_book_copies(md_variant *tick_header);

// Gives a code-32 header a book copied out of an image, owned by the header.
// `bid` picks the side. Returns false with an exception set.
bool attach_book_from_levels(md_variant *tick_header, bool bid, uint64_t capacity, uint64_t size,
                             uint8_t direction, uint8_t sorted, const uint8_t *levels);

// ---- decoders (decoders.cpp) ----

// Slot 0: see MarketDataVtable::c_from_header.
PyObject *c_from_header(md_variant *header, int owner);

// Wraps a header that the caller owns in an owning object: through the
// kind's decoder, or, when there is none, in a new object of `fallback` made
// without `__init__` (a code-32 header then first takes copies of its books
// when `fallback_copies_books`, since no tick object keeps them). On failure
// the header is released and null returned.
PyObject *wrap_owned_header(md_variant *header, PyTypeObject *fallback, bool fallback_copies_books);

// Registers the decoder variables in the module's `__capi__`.
bool publish_decoder_variables(PyObject *module);

// ---- ids (long_id_mapping.cpp) ----

PyObject *c_get_long_id(const long_md_id *id);
int c_set_long_id(long_md_id *id, PyObject *value);

// ---- holds on headers (record_holds.cpp; see quenlo_capi.h) ----

int c_hold_record(const md_variant *header);
void c_release_record(const md_variant *header);
int c_refuse_held_record(PyObject *record, const md_variant *header);
// The stack of operations' holds, published as `c_call_holds`.
velmora::records::CallHolds *call_holds();

// ---- market time (market_time.cpp) ----

// The datetime of a header's timestamp at the active profile (new reference).
PyObject *header_market_time(const md_variant *header);

// ---- MarketData (market_data_type.cpp) ----

int attach_header(MarketDataObject *self, md_variant *header, int owner);

// The header an image describes (checked by c_md_image_parse, its ticker
// known to be UTF-8): what from_bytes rebuilds. Null with an exception set.
md_variant *header_from_image(const md_image_view &image);
// Raises what from_bytes raises for a ticker that does not read as UTF-8;
// false then.
bool ticker_reads_as_text(const uint8_t *ticker, uint32_t length);

// ValueError saying that `self` has no header; returns null.
PyObject *raise_no_header(PyObject *self);

} // namespace quenlo
