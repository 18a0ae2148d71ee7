// SessionDateEx: a calendar day with its session type over a session_date_t,
// as an object of its own (no datetime.date base), with timedelta
// arithmetic and the date-like methods.
//
// Other modules bind the class by its instance size and its C-level method
// table (published under `__vtable__` as SESSION_DATE_EX_VTABLE_TEXT).
#pragma once

#include <Python.h>

#include "calendar/session_records.h"

struct SessionDateExObject;

struct SessionDateExVtable {
    // Slot 0 (static): a new SessionDateEx (always of this class) over
    // `header`. Owner 1 hands the record over: it is freed with free() once
    // the object and every view of it are gone, and also when the object
    // cannot be made, so callers never free it after the call. Owner 0 makes
    // a view of a record the caller keeps alive.
    PyObject *(*c_from_header)(session_date_t *header, int owner);
    // Slot 1: a new view sharing the object's record; runs a Python
    // subclass's override of `fork`.
    PyObject *(*fork)(SessionDateExObject *self);
};

#define SESSION_DATE_EX_VTABLE_TEXT "struct SessionDateExVtable *"

struct SessionDateExObject {
    PyObject_HEAD
    SessionDateExVtable *vtable;
    session_date_t *header; // null only in a shell (no_alloc=True)
    int owner;              // 1: the object brought the record (its keeper frees it); 0: view
    PyObject *keeper;       // holds the record for the owner and its views (record_keeper.h); null if kept elsewhere
};

extern PyTypeObject SessionDateEx_Type;
extern SessionDateExVtable session_date_ex_vtable;

// Readies the class, publishes its table and adds it to the module.
bool venuecal_ready_session_date_ex(PyObject *module);

namespace venuecal {

// A SessionDateEx view of `record`, holding `keeper` (the keeper of the
// record it lies in; null for a record kept alive outside Python).
PyObject *session_date_ex_view(session_date_t *record, PyObject *keeper);

} // namespace venuecal
