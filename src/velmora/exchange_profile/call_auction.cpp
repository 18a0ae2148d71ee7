// CallAuction: the stages of one call auction of a profile, each read from
// the profile library's record when asked.
#include "exchange_profile/venuecal_internal.h"

#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"

namespace venuecal {

namespace {

using py::Ref;

// Reinterprets the object as the CallAuction layout. Subclass instances share it, because
// call_auction_new allocates whatever type it is given through that type's tp_alloc.
CallAuctionObject *as_auction(PyObject *self) { return reinterpret_cast<CallAuctionObject *>(self); }

// A bare object of `type` with its table set and no record.
PyObject *alloc_shell(PyTypeObject *type) {
    PyObject *self = type->tp_alloc(type, 0);
    // The table is set even on a shell, so a bare object still carries c_from_header. The header
    // stays null from tp_alloc's zero fill until a record is bound.
    if (self != nullptr) as_auction(self)->vtable = &call_auction_vtable;
    return self;
}

// Always makes an exact CallAuction, never a subclass. The record is only pointed at: dealloc
// leaves it alone and the profile library keeps it.
PyObject *c_from_header(call_auction_t *header) {
    PyObject *self = alloc_shell(&CallAuction_Type);
    if (self != nullptr) as_auction(self)->header = header;
    return self;
}

// Arguments are ignored. An object made from Python has no record, so every getter raises the
// no-record ValueError and repr shows "(no record)".
PyObject *call_auction_new(PyTypeObject *type, PyObject *, PyObject *) { return alloc_shell(type); }

// Frees only the object's memory; the record belongs to the profile library and is not released
// here.
void call_auction_dealloc(PyObject *self) { Py_TYPE(self)->tp_free(self); }

// The record, or null with the no-record ValueError (bare allocation).
call_auction_t *record_of(PyObject *self) {
    call_auction_t *record = as_auction(self)->header;
    if (record == nullptr) raise_no_record(self);
    return record;
}

// The profile library keeps its records for the life of the process, so the
// views need no owner to keep alive.
PyObject *time_view(session_time_t *record) { return session_time_view(record, nullptr); }

// A stage the record lacks is null and reads as None. The 0 keeps the stage record out of the
// view's ownership, unlike the 1 c_trade_calendar passes for a range it hands over.
PyObject *stage_view(session_time_range_t *stage) {
    if (stage == nullptr) Py_RETURN_NONE;
    return session_time_range_vtable.c_from_header(stage, 0);
}

// Each getter reads the record first. On a bare object it returns null with the ValueError that
// record_of has already set.
PyObject *get_auction_start(PyObject *self, void *) {
    call_auction_t *record = record_of(self);
    return record ? time_view(&record->auction_start) : nullptr;
}

PyObject *get_uncross(PyObject *self, void *) {
    call_auction_t *record = record_of(self);
    return record ? time_view(&record->uncross) : nullptr;
}

PyObject *get_auction_end(PyObject *self, void *) {
    call_auction_t *record = record_of(self);
    return record ? time_view(&record->auction_end) : nullptr;
}

// active, no_cancel and frozen may be null in the record and then read None. The three times above
// always give a SessionTime view once a record exists.
PyObject *get_active(PyObject *self, void *) {
    call_auction_t *record = record_of(self);
    return record ? stage_view(record->active) : nullptr;
}

PyObject *get_no_cancel(PyObject *self, void *) {
    call_auction_t *record = record_of(self);
    return record ? stage_view(record->no_cancel) : nullptr;
}

PyObject *get_frozen(PyObject *self, void *) {
    call_auction_t *record = record_of(self);
    return record ? stage_view(record->frozen) : nullptr;
}

// "<CallAuction>(start=09:15:00, uncross=09:25:00, end=09:25:00)": when the
// auction opens, uncrosses and ends. An object made by bare allocation shows
// "(no record)" rather than failing, so it can still be printed.
PyObject *call_auction_repr(PyObject *self) {
    const call_auction_t *record = as_auction(self)->header;
    if (record == nullptr) return PyUnicode_FromFormat("<%s>(no record)", py::short_type_name(Py_TYPE(self)));
    // Each converted time is held by a Ref, so returning early after a later conversion fails
    // releases the ones already made.
    Ref start = Ref::steal(pytime_of(record->auction_start));
    if (!start) return nullptr;
    Ref uncross = Ref::steal(pytime_of(record->uncross));
    if (!uncross) return nullptr;
    Ref end = Ref::steal(pytime_of(record->auction_end));
    if (!end) return nullptr;
    return PyUnicode_FromFormat("<%s>(start=%S, uncross=%S, end=%S)", py::short_type_name(Py_TYPE(self)),
                                start.get(), uncross.get(), end.get());
}

PyMethodDef call_auction_methods[] = {
    {"__reduce__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_NOARGS, "CallAuction.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_O, "CallAuction.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// No setters are given, so assigning any of these attributes from Python raises AttributeError.
PyGetSetDef call_auction_getset[] = {
    {"auction_start", get_auction_start, nullptr, "SessionTime when the auction opens.", nullptr},
    {"active", get_active, nullptr, "SessionTimeRange of the stage where orders may be cancelled, or None.",
     nullptr},
    {"no_cancel", get_no_cancel, nullptr, "SessionTimeRange of the stage without cancellation, or None.", nullptr},
    {"frozen", get_frozen, nullptr, "SessionTimeRange of the frozen stage, or None.", nullptr},
    {"uncross", get_uncross, nullptr, "SessionTime of the uncrossing.", nullptr},
    {"auction_end", get_auction_end, nullptr, "SessionTime when the auction ends.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// The C table published alongside the type. auction_view in exchange_profile_bind.cpp reaches
// c_from_header through it to wrap a profile's open and close auctions.
CallAuctionVtable call_auction_vtable = {c_from_header};

// BASETYPE allows Python subclasses; their instances still get this table and a null header from
// call_auction_new.
PyTypeObject CallAuction_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.CallAuction",
    .tp_basicsize = sizeof(CallAuctionObject),
    .tp_dealloc = call_auction_dealloc,
    .tp_repr = call_auction_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "A call auction of an exchange profile (made only by the profile).",
    .tp_methods = call_auction_methods,
    .tp_getset = call_auction_getset,
    .tp_init = refuse_python_init,
    .tp_new = call_auction_new,
};

// Adds the type to the module together with its table under CALL_AUCTION_VTABLE_TEXT, returning
// add_type's result unchanged.
bool ready_call_auction(PyObject *module) {
    return py::add_type(module, &CallAuction_Type, &call_auction_vtable, CALL_AUCTION_VTABLE_TEXT);
}

} // namespace venuecal
