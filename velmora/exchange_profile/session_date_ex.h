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
    // `header`. Owner 1 hands the record over: it is freed with free() when
    // the object goes, and also when the object cannot be made, so callers
    // never free it after the call. Owner 0 makes a view; tie it to the
    // record's owner (its `base`) when that owner is a Python object.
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
    int owner;              // 1: frees `header` on destruction; 0: view
    PyObject *base;         // a view's record owner, kept alive; null otherwise
};

extern PyTypeObject SessionDateEx_Type;
extern SessionDateExVtable session_date_ex_vtable;

// Readies the class, publishes its table and adds it to the module.
bool venuecal_ready_session_date_ex(PyObject *module);

namespace venuecal {

// A SessionDateEx view of `record`, which stays valid while `base` lives
// (null `base`: a record owned outside Python, or by a parent that ties its
// stored views when it goes).
PyObject *session_date_ex_view(session_date_t *record, PyObject *base);

} // namespace venuecal
