// The state of velmora.base.quenlo.quotebook: what its import binds from the
// modules it is built against, and NumPy's names once an export needs them.
// PyInit_quotebook (quotebook.cpp) fills it before any class method can run;
// it then lives as long as the process, since the module is initialised once
// (single phase) and its classes are static types that other modules bind by
// layout. A failed import clears it again.
#pragma once

#include <Python.h>

#include <cstddef>

#include "alloc/allocator_protocol.h"
#include "exchange_profile/venuecal_capi.h"
#include "quenlo/quenlo_capi.h"

namespace quotebook {

struct State {
    // quenlo's MarketData (the base of both tick classes), its C-level table
    // and its own __copy__, which the tick copies start from.
    PyTypeObject *market_data = nullptr;
    MarketDataVtable *market_data_table = nullptr;
    PyObject *market_data_copy = nullptr;
    // quenlo's functions and variables: headers are made by c_init_buffer;
    // MD_CFG_BOOK_SIZE is read at each use; the two decoder variables are
    // where this module hands over its tick decoders.
    c_init_buffer_func init_buffer = nullptr;
    // RuntimeError for a header a simulator holds: a tick lets go of its
    // header (owned, kept or shown) only when it is not held.
    c_refuse_held_record_func refuse_held_record = nullptr;
    const size_t *book_size = nullptr;
    c_from_header_func *tick_lite_decoder = nullptr;
    c_from_header_func *tick_decoder = nullptr;
    // pelrin's MD_DEFAULT_ALLOCATOR (read at each use): book buffers.
    allocator_protocol **default_allocator = nullptr;
    // brivet's enumerations, which OrderBook's direction and side answer in.
    PyObject *transaction_direction = nullptr;
    PyObject *transaction_offset = nullptr;
    PyObject *transaction_side = nullptr;
    // venuecal's classes and profile variables, as this module was built
    // against them.
    VenuecalImports venuecal;

    // numpy.ndarray and the level dtype: imported by the first to_numpy(),
    // so that importing the module does not import NumPy.
    PyObject *ndarray_type = nullptr;
    PyObject *level_dtype = nullptr;
};

// The module's state (every object field a strong reference, or null).
State &state();

// Drops every reference the state holds and puts it back as it was before
// the import; a pending exception is kept.
void clear_state();

} // namespace quotebook
