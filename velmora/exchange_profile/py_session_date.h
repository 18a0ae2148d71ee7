// SessionDate: a datetime.date subclass that also carries a session_date_t,
// the same day with the session type the active profile resolved for it.
//
// Other modules bind the class by its instance size and its C-level method
// table (published under `__vtable__` as SESSION_DATE_VTABLE_TEXT).
#pragma once

#include <Python.h>

#include "pyapi/datetime_api.h"

#include "calendar/session_records.h"

struct SessionDateObject;

struct SessionDateVtable {
    // Slot 0 (static): a new SessionDate (always of this class) whose date
    // base is made from the record's year, month and day, over `header`.
    // Owner 1 hands the record over: it is freed with free() once the object
    // and every view of it are gone, and also when the object cannot be made
    // (the date base refuses an invalid day with ValueError), so callers
    // never free it after the call. Owner 0 makes a view of a record the
    // caller keeps alive.
    PyObject *(*c_from_header)(session_date_t *header, int owner);
    // Slot 1: binds the object (copies the date base's year, month and day
    // into the record, or makes an owned record for an unbound object) and
    // returns the record; null with an exception set.
    session_date_t *(*c_sync)(SessionDateObject *self);
    // Slot 2: a new view of the object's record; runs a Python subclass's
    // override of `fork`.
    PyObject *(*fork)(SessionDateObject *self);
};

#define SESSION_DATE_VTABLE_TEXT "struct SessionDateVtable *"

struct SessionDateObject {
    PyDateTime_Date date;     // the date base: year, month, day as datetime.date holds them
    SessionDateVtable *vtable; // null in an object the date type made alone, until it is bound
    session_date_t *header;   // null while unbound
    int owner;                // 1: the object brought the record (its keeper frees it); 0: view
    PyObject *keeper;         // holds the record for the owner and its views (record_keeper.h); null if kept elsewhere
};

extern PyTypeObject SessionDate_Type;
extern SessionDateVtable session_date_vtable;

// Sets `date_base` (datetime.date) as the base class, readies the class,
// publishes its table and adds it to the module.
bool venuecal_ready_session_date(PyObject *module, PyTypeObject *date_base);

namespace venuecal {

// A SessionDate view of `record`, holding `keeper` (the keeper of the record
// it lies in; null for a record kept alive outside Python).
PyObject *session_date_view(session_date_t *record, PyObject *keeper);

// The record of a SessionDate, binding it first; null with an exception set.
session_date_t *session_date_record(PyObject *session_date);

} // namespace venuecal
