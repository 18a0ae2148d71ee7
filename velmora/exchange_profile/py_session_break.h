// SessionBreak: a read-only view of one break of the trading session
// (session_break_t) of an exchange profile. The record belongs to the profile
// library and lives as long as the process; the view never frees it.
//
// Other modules bind the class by its instance size and its C-level method
// table (published under `__vtable__` as SESSION_BREAK_VTABLE_TEXT).
#pragma once

#include <Python.h>

#include "calendar/exchange_profile.h"

struct SessionBreakVtable {
    // Slot 0 (static): a new SessionBreak (always of this class, __init__ not
    // run) viewing `header`, which is not checked.
    PyObject *(*c_from_header)(session_break_t *header);
};

#define SESSION_BREAK_VTABLE_TEXT "struct SessionBreakVtable *"

struct SessionBreakObject {
    PyObject_HEAD
    SessionBreakVtable *vtable;
    session_break_t *header; // borrowed; null only in an object made by bare allocation
};

extern PyTypeObject SessionBreak_Type;
extern SessionBreakVtable session_break_vtable;

// Readies the class, publishes its table and adds it to the module.
bool venuecal_ready_session_break(PyObject *module);
