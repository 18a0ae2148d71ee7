// SessionTime: one moment of the exchange day over a session_time_t.
//
// Other modules bind the class by its instance size and its C-level method
// table (published under `__vtable__` as SESSION_TIME_VTABLE_TEXT).
#pragma once

#include <Python.h>

#include "calendar/session_records.h"

struct SessionTimeVtable {
    // Slot 0 (static): a new SessionTime (always of this class) over `header`.
    // Owner 1 hands the record over: it is freed with free() once the object
    // and every view of it are gone, and also when the object cannot be
    // made, so callers never free it after the call. Owner 0 makes a view of
    // a record the caller keeps alive.
    PyObject *(*c_from_header)(session_time_t *header, int owner);
};

#define SESSION_TIME_VTABLE_TEXT "struct SessionTimeVtable *"

struct SessionTimeObject {
    PyObject_HEAD
    SessionTimeVtable *vtable;
    session_time_t *header; // null until a record is attached (no_alloc=True)
    int owner;              // 1: the object brought the record (its keeper frees it); 0: view
    PyObject *keeper;       // holds the record for the owner and its views (record_keeper.h); null if kept elsewhere
};

extern PyTypeObject SessionTime_Type;
extern SessionTimeVtable session_time_vtable;

// Readies the class, publishes its table and adds it to the module.
bool venuecal_ready_session_time(PyObject *module);

namespace venuecal {

// A SessionTime view of `record`, holding `keeper` (the keeper of the record
// it lies in; null for a record kept alive outside Python).
PyObject *session_time_view(session_time_t *record, PyObject *keeper);

// A record of the wall clock as the constructor fills it: the trading
// seconds and phase of the active profile (the seconds of the day and phase 0
// while no profile is active). Fields are stored unchecked.
session_time_t session_time_at(uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanosecond);

// A new owning SessionTime for a datetime.time (its tzinfo and fold ignored).
PyObject *session_time_from_pytime(PyObject *time);

// datetime.time(hour, minute, second, nanosecond // 1000) of a record, with
// the time type's ValueError for fields out of range.
PyObject *pytime_of(const session_time_t &record);

} // namespace venuecal
