// CallAuction: a read-only view of one call auction (call_auction_t) of an
// exchange profile. The record belongs to the profile library and lives as
// long as the process; the view never frees it.
//
// Other modules bind the class by its instance size and its C-level method
// table (published under `__vtable__` as CALL_AUCTION_VTABLE_TEXT).
#pragma once

#include <Python.h>

#include "calendar/exchange_profile.h"

struct CallAuctionVtable {
    // Slot 0 (static): a new CallAuction (always of this class, __init__ not
    // run) viewing `header`, which is not checked.
    PyObject *(*c_from_header)(call_auction_t *header);
};

#define CALL_AUCTION_VTABLE_TEXT "struct CallAuctionVtable *"

struct CallAuctionObject {
    PyObject_HEAD
    CallAuctionVtable *vtable;
    call_auction_t *header; // borrowed; null only in an object made by bare allocation
};

extern PyTypeObject CallAuction_Type;
extern CallAuctionVtable call_auction_vtable;

// Readies the class, publishes its table and adds it to the module.
bool venuecal_ready_call_auction(PyObject *module);
