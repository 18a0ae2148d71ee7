// SessionBreak: one break of a profile's trading session, read from the
// profile library's record when asked.
#include "exchange_profile/venuecal_internal.h"

#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"

namespace venuecal {

namespace {

using py::Ref;

// Reinterprets a Python object as the SessionBreak layout; it is applied only to objects this
// type's own slots receive.
SessionBreakObject *as_break(PyObject *self) { return reinterpret_cast<SessionBreakObject *>(self); }

// A bare object of `type` with its table set and no record.
PyObject *alloc_shell(PyTypeObject *type) {
    // The default tp_alloc zero-fills the object, so `header` starts null and every getter raises
    // the no-record error until c_from_header sets it.
    PyObject *self = type->tp_alloc(type, 0);
    // The table pointer is set on bare objects too, so it is set on every path that makes a
    // SessionBreak.
    if (self != nullptr) as_break(self)->vtable = &session_break_vtable;
    return self;
}

// Wraps a library record in a new object of exactly SessionBreak_Type, never a subclass; the
// record is borrowed, and dealloc never frees it.
PyObject *c_from_header(session_break_t *header) {
    PyObject *self = alloc_shell(&SessionBreak_Type);
    if (self != nullptr) as_break(self)->header = header;
    return self;
}

// Python construction yields only a bare object: the arguments are ignored here and tp_init
// refuses Python-side initialisation, so only C code can attach a record.
PyObject *session_break_new(PyTypeObject *type, PyObject *, PyObject *) { return alloc_shell(type); }

// Only the object's memory is released; the record stays with the profile library.
void session_break_dealloc(PyObject *self) { Py_TYPE(self)->tp_free(self); }

// The record, or null with the no-record ValueError (bare allocation).
session_break_t *record_of(PyObject *self) {
    session_break_t *record = as_break(self)->header;
    // The error is set here; each getter passes the null straight back to Python.
    if (record == nullptr) raise_no_record(self);
    return record;
}

// The profile library keeps its records for the life of the process, so the
// views need no owner to keep alive.
PyObject *get_break_start(PyObject *self, void *) {
    session_break_t *record = record_of(self);
    // A null record means the error is already set, so null is returned without building a view.
    return record ? session_time_view(&record->break_start, nullptr) : nullptr;
}

PyObject *get_break_end(PyObject *self, void *) {
    session_break_t *record = record_of(self);
    return record ? session_time_view(&record->break_end, nullptr) : nullptr;
}

PyObject *get_break_start_ts(PyObject *self, void *) {
    session_break_t *record = record_of(self);
    return record ? PyFloat_FromDouble(record->break_start_ts) : nullptr;
}

PyObject *get_break_end_ts(PyObject *self, void *) {
    session_break_t *record = record_of(self);
    return record ? PyFloat_FromDouble(record->break_end_ts) : nullptr;
}

PyObject *get_break_length_seconds(PyObject *self, void *) {
    session_break_t *record = record_of(self);
    return record ? PyFloat_FromDouble(record->break_length_seconds) : nullptr;
}

// Steps one link along the library's chain of breaks; each call makes a fresh wrapper, so two
// reads of next_break give distinct objects over the same record.
PyObject *get_next_break(PyObject *self, void *) {
    session_break_t *record = record_of(self);
    if (record == nullptr) return nullptr;
    // The end of the chain is None, not an error.
    if (record->next_break == nullptr) Py_RETURN_NONE;
    return c_from_header(record->next_break);
}

// "<SessionBreak>(start=11:30:00, end=13:00:00)": when trading pauses and
// resumes. An object made by bare allocation shows "(no record)" rather than
// failing, so it can still be printed.
PyObject *session_break_repr(PyObject *self) {
    // Reads `header` directly rather than through record_of, so a bare object prints instead of
    // raising.
    const session_break_t *record = as_break(self)->header;
    if (record == nullptr) return PyUnicode_FromFormat("<%s>(no record)", py::short_type_name(Py_TYPE(self)));
    // Ref::steal owns each new time object and drops it on every return, so the early returns leak
    // nothing.
    Ref start = Ref::steal(pytime_of(record->break_start));
    if (!start) return nullptr;
    Ref end = Ref::steal(pytime_of(record->break_end));
    if (!end) return nullptr;
    // %S inserts str() of each time object.
    return PyUnicode_FromFormat("<%s>(start=%S, end=%S)", py::short_type_name(Py_TYPE(self)), start.get(), end.get());
}

// Pickling and unpickling both raise through refuse_pickling: a break holds only a pointer to a
// library record.
PyMethodDef session_break_methods[] = {
    {"__reduce__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_NOARGS, "SessionBreak.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_O, "SessionBreak.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// All attributes are read-only (no setters), and each reads the record at the moment of access.
PyGetSetDef session_break_getset[] = {
    {"break_start", get_break_start, nullptr, "SessionTime when the break begins.", nullptr},
    {"break_end", get_break_end, nullptr, "SessionTime when trading resumes.", nullptr},
    {"break_start_ts", get_break_start_ts, nullptr, "Start of the break in seconds of the day.", nullptr},
    {"break_end_ts", get_break_end_ts, nullptr, "End of the break in seconds of the day.", nullptr},
    {"break_length_seconds", get_break_length_seconds, nullptr, "Length of the break in seconds.", nullptr},
    {"next_break", get_next_break, nullptr, "The following break of the day, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// The C table other modules reach holds a single entry, the constructor from a library record.
SessionBreakVtable session_break_vtable = {c_from_header};

// Py_TPFLAGS_BASETYPE allows subclassing, but c_from_header and next_break always build base-class
// objects.
PyTypeObject SessionBreak_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.SessionBreak",
    .tp_basicsize = sizeof(SessionBreakObject),
    .tp_dealloc = session_break_dealloc,
    .tp_repr = session_break_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "A break of an exchange profile's trading session (made only by the profile).",
    .tp_methods = session_break_methods,
    .tp_getset = session_break_getset,
    .tp_init = refuse_python_init,
    .tp_new = session_break_new,
};

// Adds SessionBreak_Type and its C table to the module under SESSION_BREAK_VTABLE_TEXT; the result
// of py::add_type is passed on unchanged.
bool ready_session_break(PyObject *module) {
    return py::add_type(module, &SessionBreak_Type, &session_break_vtable, SESSION_BREAK_VTABLE_TEXT);
}

} // namespace venuecal
