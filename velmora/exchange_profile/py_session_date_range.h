// SessionDateRange: a run of days over a session_date_range_t, shown as a
// read-only sequence of SessionDate views of its entries.
//
// Other modules bind the class by its instance size and its C-level method
// table (published under `__vtable__` as SESSION_DATE_RANGE_VTABLE_TEXT).
#pragma once

#include <Python.h>

#include "calendar/session_records.h"

struct SessionDateRangeObject;

struct SessionDateRangeVtable {
    // Slot 0 (static): a new SessionDateRange (always of this class) over
    // `header`, which must not be null, with its SessionDate views built.
    // Owner 1 hands the record over: it is freed exactly once, when the
    // range and every view taken from it are gone, or right away when the
    // range cannot be made; callers never free it after the call. Owner 0
    // leaves the record with the caller, who keeps it alive while the range
    // (and its views) live.
    PyObject *(*c_from_header)(session_date_range_t *header, int owner);
    // Slot 1: a new list of one datetime.date per entry; runs a Python
    // subclass's override of `to_list`.
    PyObject *(*to_list)(SessionDateRangeObject *self);
};

#define SESSION_DATE_RANGE_VTABLE_TEXT "struct SessionDateRangeVtable *"

struct SessionDateRangeObject {
    PyObject_HEAD
    SessionDateRangeVtable *vtable;
    session_date_range_t *header; // null only in a shell (no_alloc=True)
    int owner;                    // 1: the range brought the record (its keeper frees it); 0: owned elsewhere
    PyObject *start_date;         // SessionDate view of header->start_date, or None
    PyObject *end_date;           // SessionDate view of header->end_date, or None
    PyObject *dates;              // tuple of SessionDate views of header->dates, or None
    PyObject *keeper;             // holds the record for the range and its views (record_keeper.h); null if kept elsewhere
};

extern PyTypeObject SessionDateRange_Type;
extern SessionDateRangeVtable session_date_range_vtable;

// Readies the class, publishes its table and adds it to the module.
bool venuecal_ready_session_date_range(PyObject *module);
