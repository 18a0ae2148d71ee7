// SessionTimeRange: the span between two session times over a
// session_time_range_t, with SessionTime views of its two ends.
//
// Other modules bind the class by its instance size and its C-level method
// table (published under `__vtable__` as SESSION_TIME_RANGE_VTABLE_TEXT).
#pragma once

#include <Python.h>

#include "calendar/session_records.h"

struct SessionTimeRangeVtable {
    // Slot 0 (static): a new SessionTimeRange over `header` whose start_time
    // and end_time are views of the record's two times. Owner 1 hands the
    // record over: it is freed with free() once the range and every view
    // taken from it are gone, or right away when the range cannot be made,
    // so callers never free it after the call. Owner 0 makes a view of a
    // record the caller keeps alive.
    PyObject *(*c_from_header)(session_time_range_t *header, int owner);
};

#define SESSION_TIME_RANGE_VTABLE_TEXT "struct SessionTimeRangeVtable *"

struct SessionTimeRangeObject {
    PyObject_HEAD
    SessionTimeRangeVtable *vtable;
    session_time_range_t *header; // null until a record is attached (no_alloc=True)
    int owner;                    // 1: the range brought the record (its keeper frees it); 0: view
    PyObject *start_time;         // SessionTime view of header->start_time, or None
    PyObject *end_time;           // SessionTime view of header->end_time, or None
    PyObject *keeper;             // holds the record for the range and its views (record_keeper.h); null if kept elsewhere
};

extern PyTypeObject SessionTimeRange_Type;
extern SessionTimeRangeVtable session_time_range_vtable;

// Readies the class, publishes its table and adds it to the module.
bool venuecal_ready_session_time_range(PyObject *module);

namespace venuecal {

// SessionTimeRange(start, end) for two SessionTime objects.
PyObject *session_time_range_between(PyObject *start, PyObject *end);

} // namespace venuecal
