// SessionDateTime: one instant over a session_datetime_t, with a SessionTime
// view of its time and a SessionDateEx view of its date.
//
// Other modules bind the class by its instance size and its C-level method
// table (published under `__vtable__` as SESSION_DATETIME_VTABLE_TEXT).
#pragma once

#include <Python.h>

#include "calendar/session_records.h"

struct SessionDateTimeVtable {
    // Slot 0 (static): a new SessionDateTime (always of this class) over
    // `header`, which must not be null. `optional_owner` follows the
    // optional-argument convention: null means "not given" (owner 0, a view);
    // otherwise it points to the flag. Owner 1 hands the record over: it is
    // freed with free() once the object and every view taken from it are
    // gone, or right away when the object cannot be made, so callers never
    // free it after the call. Owner 0 makes a view of a record the caller
    // keeps alive.
    PyObject *(*c_from_header)(session_datetime_t *header, const int *optional_owner);
};

#define SESSION_DATETIME_VTABLE_TEXT "struct SessionDateTimeVtable *"

struct SessionDateTimeObject {
    PyObject_HEAD
    SessionDateTimeVtable *vtable;
    session_datetime_t *header; // null in a bare object (made by calling the class)
    int owner;                  // 1: the object brought the record (its keeper frees it); 0: view
    PyObject *time;             // SessionTime view of header->time, or None
    PyObject *date;             // SessionDateEx view of header->date, or None
    PyObject *keeper;           // holds the record for the object, its views and forks (record_keeper.h)
};

extern PyTypeObject SessionDateTime_Type;
extern SessionDateTimeVtable session_datetime_vtable;

// Readies the class, publishes its table and adds it to the module.
bool venuecal_ready_session_datetime(PyObject *module);
