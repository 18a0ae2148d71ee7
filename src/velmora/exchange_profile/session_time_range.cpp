// SessionTimeRange: two session times copied into one record, with the
// trading seconds between them.
#include "exchange_profile/venuecal_internal.h"

#include <cstdlib>

#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

using py::Ref;

namespace venuecal {

namespace {

// This is a plain cast, valid because every object of these types starts with a
// SessionTimeRangeObject.
SessionTimeRangeObject *as_range(PyObject *self) { return reinterpret_cast<SessionTimeRangeObject *>(self); }

// An object of `type` without a record, its views None.
PyObject *alloc_shell(PyTypeObject *type) {
    // The inherited allocator zero-fills the object, so header, owner and keeper start null or
    // zero.
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    SessionTimeRangeObject *range = as_range(self);
    range->vtable = &session_time_range_vtable;
    range->start_time = Py_NewRef(Py_None);
    range->end_time = Py_NewRef(Py_None);
    return self;
}

// Attaches `header` with its keeper (borrowed; null for a record kept alive
// elsewhere) and builds the two views, which share the keeper. On failure
// the record stays with the range.
bool attach(PyObject *self, session_time_range_t *header, int owner, PyObject *keeper) {
    SessionTimeRangeObject *range = as_range(self);
    // header and owner are set before either view is made, so if a view fails, the range still
    // reaches its record and the keeper it holds.
    range->header = header;
    range->owner = owner;
    py::replace_field(range->keeper, keeper);
    Ref start = Ref::steal(session_time_view(&header->start_time, keeper));
    if (!start) return false;
    Ref end = Ref::steal(session_time_view(&header->end_time, keeper));
    if (!end) return false;
    // The fields change only after both views exist, so a failure leaves them at None.
    py::replace_field(range->start_time, start.get());
    py::replace_field(range->end_time, end.get());
    return true;
}

// A new range of `type` over `header`, handed over when `owner` is 1.
PyObject *range_over(PyTypeObject *type, session_time_range_t *header, int owner) {
    Ref keeper;
    if (!keep_record(header, owner, keeper)) return nullptr;
    Ref self = Ref::steal(alloc_shell(type));
    if (!self || !attach(self.get(), header, owner, keeper.get())) return nullptr;
    return self.release();
}

PyObject *c_from_header(session_time_range_t *header, int owner) {
    // This always builds the base type and passes header to range_over unchecked.
    return range_over(&SessionTimeRange_Type, header, owner);
}

// The record of a SessionTime argument, or null with an error: the argument
// must be a SessionTime (None refused) holding a record.
const session_time_t *time_record(PyObject *obj, const char *name) {
    // Passing false refuses None as well as any other type.
    if (!py::check_arg_type(obj, &SessionTime_Type, name, false)) return nullptr;
    // The cast is valid only because the type check above passed.
    const session_time_t *record = reinterpret_cast<SessionTimeObject *>(obj)->header;
    if (record == nullptr) raise_no_record(obj);
    return record;
}

// A new record spanning `start` to `end`, or null with an error.
session_time_range_t *new_record(PyTypeObject *type, PyObject *start, PyObject *end) {
    const session_time_t *start_record = time_record(start, "start_time");
    if (start_record == nullptr) return nullptr;
    const session_time_t *end_record = time_record(end, "end_time");
    if (end_record == nullptr) return nullptr;
    // calloc zero-fills the record, so every field not copied below starts at zero.
    auto *record = static_cast<session_time_range_t *>(std::calloc(1, sizeof(session_time_range_t)));
    if (record == nullptr) {
        raise_alloc_failed(type);
        return nullptr;
    }
    // The whole start and end records are copied, so the new range does not depend on the argument
    // objects once built.
    record->start_time = *start_record;
    record->end_time = *end_record;
    // The span is signed. With a start at 3600 and an end at 5400 it is 1800, and an end before
    // the start gives a negative count.
    record->elapsed_seconds = end_record->elapsed_seconds - start_record->elapsed_seconds;
    return record;
}

PyObject *make_range(PyTypeObject *type, PyObject *start, PyObject *end) {
    session_time_range_t *record = new_record(type, start, end);
    // With owner set to 1, the range takes over the record new_record allocated.
    return record ? range_over(type, record, 1) : nullptr;
}

PyObject *session_time_range_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {"start_time", "end_time", "no_alloc"};
    static constexpr py::Signature kSignature{.function = "SessionTimeRange", .names = kNames, .required = 2,
                                              .positional = 2};
    PyObject *values[3];
    if (!py::bind_tuple(kSignature, args, kwds, values)) return nullptr;
    PyObject *start = values[kSignature.slot("start_time")], *end = values[kSignature.slot("end_time")];
    PyObject *no_alloc_obj = values[kSignature.slot("no_alloc")];
    const int no_alloc = no_alloc_obj ? PyObject_IsTrue(no_alloc_obj) : 0;
    if (no_alloc < 0) return nullptr;
    if (no_alloc) {
        // Without a record the ends are not read, but they keep their types.
        if (!py::check_arg_type(start, &SessionTime_Type, "start_time", true) ||
            !py::check_arg_type(end, &SessionTime_Type, "end_time", true)) {
            return nullptr;
        }
        return alloc_shell(type);
    }
    // Without no_alloc, both ends must be SessionTime objects holding records.
    return make_range(type, start, end);
}

int session_time_range_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(as_range(self)->start_time);
    Py_VISIT(as_range(self)->end_time);
    // The keeper is visited so the collector sees any cycle running through it.
    Py_VISIT(as_range(self)->keeper);
    return 0;
}

// The views go; the keeper stays until the range does, since the range
// still reads its record.
int session_time_range_clear(PyObject *self) {
    // The fields become None, not null, so the getters still return a valid object after a clear.
    py::replace_field(as_range(self)->start_time, Py_None);
    py::replace_field(as_range(self)->end_time, Py_None);
    return 0;
}

// The record goes with the last holder of its keeper: the range or a view
// someone kept.
void session_time_range_dealloc(PyObject *self) {
    // The object is untracked before its fields are released so the collector cannot reach it half
    // torn down.
    PyObject_GC_UnTrack(self);
    SessionTimeRangeObject *range = as_range(self);
    py::replace_field(range->start_time, nullptr);
    py::replace_field(range->end_time, nullptr);
    // header is cleared before the keeper goes, since releasing the keeper may free the record.
    range->header = nullptr;
    py::replace_field(range->keeper, nullptr);
    Py_TYPE(self)->tp_free(self);
}

PyObject *get_elapsed_seconds(PyObject *self, void *) {
    const session_time_range_t *record = as_range(self)->header;
    // Unlike the two views, which give None, a shell raises here.
    if (record == nullptr) return raise_no_record(self);
    return PyFloat_FromDouble(record->elapsed_seconds);
}

PyObject *get_start_time(PyObject *self, void *) {
    PyObject *view = as_range(self)->start_time;
    return Py_NewRef(view ? view : Py_None);
}

PyObject *get_end_time(PyObject *self, void *) {
    PyObject *view = as_range(self)->end_time;
    return Py_NewRef(view ? view : Py_None);
}

// The str of a session time's wall clock.
PyObject *time_text(const session_time_t &record) {
    // This reads the record's own copy of the time, not a view object, so it still works after a
    // clear has set the views to None.
    Ref time = Ref::steal(pytime_of(record));
    if (!time) return nullptr;
    return PyObject_Str(time.get());
}

PyObject *session_time_range_repr(PyObject *self) {
    SessionTimeRangeObject *range = as_range(self);
    // A shell's repr raises the no-record error instead of producing text.
    if (range->header == nullptr) return raise_no_record(self);
    Ref elapsed = Ref::steal(PyFloat_FromDouble(range->header->elapsed_seconds));
    if (!elapsed) return nullptr;
    // The ",.3f" spec groups thousands and keeps three decimals, so 1800.0 shows as "1,800.000".
    Ref grouped = Ref::steal(PyUnicode_FromString(",.3f"));
    if (!grouped) return nullptr;
    Ref elapsed_text = Ref::steal(PyObject_Format(elapsed.get(), grouped.get()));
    if (!elapsed_text) return nullptr;
    Ref start = Ref::steal(time_text(range->header->start_time));
    if (!start) return nullptr;
    Ref end = Ref::steal(time_text(range->header->end_time));
    if (!end) return nullptr;
    return PyUnicode_FromFormat("<%s>(elapsed_seconds=%U, start=%U, end=%U)", py::short_type_name(Py_TYPE(self)),
                                elapsed_text.get(), start.get(), end.get());
}

// Both pickling hooks refuse, so instances cannot be pickled or restored.
PyMethodDef session_time_range_methods[] = {
    {"__reduce__", py::refuse_pickling<py::kNoDefaultReduce>, METH_NOARGS, "SessionTimeRange.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kNoDefaultReduce>, METH_O, "SessionTimeRange.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef session_time_range_getset[] = {
    {"elapsed_seconds", get_elapsed_seconds, nullptr, "Trading seconds from the start time to the end time.",
     nullptr},
    {"start_time", get_start_time, nullptr, "SessionTime view of the start (None without a record).", nullptr},
    {"end_time", get_end_time, nullptr, "SessionTime view of the end (None without a record).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// The single entry is the C-level constructor that callers reach through each instance.
SessionTimeRangeVtable session_time_range_vtable = {c_from_header};

PyTypeObject SessionTimeRange_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.SessionTimeRange",
    .tp_basicsize = sizeof(SessionTimeRangeObject),
    .tp_dealloc = session_time_range_dealloc,
    .tp_repr = session_time_range_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "SessionTimeRange(start_time, end_time, *, no_alloc=False)\n"
              "The span between two session times and the trading seconds between them.",
    .tp_traverse = session_time_range_traverse,
    .tp_clear = session_time_range_clear,
    .tp_methods = session_time_range_methods,
    .tp_getset = session_time_range_getset,
    .tp_new = session_time_range_new,
};

bool ready_session_time_range(PyObject *module) {
    // This publishes the type on the module together with its C-level table and returns false on
    // failure.
    return py::add_type(module, &SessionTimeRange_Type, &session_time_range_vtable, SESSION_TIME_RANGE_VTABLE_TEXT);
}

PyObject *session_time_range_between(PyObject *start, PyObject *end) {
    // This is the C entry point for building a range from two SessionTime objects. It always makes
    // the base type, and fails with an error set under the same rules as the constructor without
    // no_alloc.
    return make_range(&SessionTimeRange_Type, start, end);
}

} // namespace venuecal
