// SessionDateTime: a unix timestamp resolved into the exchange day at the
// active profile, movable in place to another instant.
#include "exchange_profile/venuecal_internal.h"

#include <cstdio>
#include <cstdlib>

#include "calendar/session_date.h"
#include "calendar/session_datetime.h"
#include "calendar/session_datetime_update.h"
#include "dates/date_ordinal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/method.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

using py::Ref;

namespace venuecal {

namespace {

SessionDateTimeObject *as_datetime(PyObject *self) { return reinterpret_cast<SessionDateTimeObject *>(self); }

// The record of `self`, or null with the no-record ValueError.
session_datetime_t *record_of(PyObject *self) {
    session_datetime_t *record = as_datetime(self)->header;
    if (record == nullptr) raise_no_record(self);
    return record;
}

// ---- construction and destruction ----

// A bare object of `type`: no record, views None.
PyObject *alloc_bare(PyTypeObject *type) {
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    SessionDateTimeObject *dt = as_datetime(self);
    dt->vtable = &session_datetime_vtable;
    dt->time = Py_NewRef(Py_None);
    dt->date = Py_NewRef(Py_None);
    return self;
}

// Attaches `header` with its keeper (borrowed; null for a record kept alive
// elsewhere) and builds the two stored views, which share the keeper. On
// failure the record stays with the object.
bool attach(PyObject *self, session_datetime_t *header, int owner, PyObject *keeper) {
    SessionDateTimeObject *dt = as_datetime(self);
    dt->header = header;
    dt->owner = owner;
    py::replace_field(dt->keeper, keeper);
    Ref time = Ref::steal(session_time_view(&header->time, keeper));
    if (!time) return false;
    Ref date = Ref::steal(session_date_ex_view(&header->date, keeper));
    if (!date) return false;
    py::replace_field(dt->time, time.get());
    py::replace_field(dt->date, date.get());
    return true;
}

// A new object of exactly this class over `header`, sharing `keeper`.
PyObject *over_record(session_datetime_t *header, int owner, PyObject *keeper) {
    Ref self = Ref::steal(alloc_bare(&SessionDateTime_Type));
    if (!self || !attach(self.get(), header, owner, keeper)) return nullptr;
    return self.release();
}

PyObject *c_from_header(session_datetime_t *header, const int *optional_owner) {
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "SessionDateTime needs a record");
        return nullptr;
    }
    const int owner = optional_owner ? *optional_owner : 0;
    Ref keeper;
    if (!keep_record(header, owner, keeper)) return nullptr;
    return over_record(header, owner, keeper.get()); // on failure the keeper frees an owned record
}

// A new owning object over a new record (freed if the object cannot be made).
PyObject *adopt(session_datetime_t *record) {
    const int owner = 1;
    return c_from_header(record, &owner);
}

session_datetime_t *alloc_record(PyObject *cls) {
    auto *record = static_cast<session_datetime_t *>(std::calloc(1, sizeof(session_datetime_t)));
    if (record == nullptr) PyErr_Format(PyExc_MemoryError, "Failed to allocate buffer for %S", cls);
    return record;
}

// Calling the class gives a bare object; the class has no initialiser of its
// own and ignores the call's arguments.
PyObject *session_datetime_new(PyTypeObject *type, PyObject *, PyObject *) { return alloc_bare(type); }

int session_datetime_traverse(PyObject *self, visitproc visit, void *arg) {
    SessionDateTimeObject *dt = as_datetime(self);
    Py_VISIT(dt->time);
    Py_VISIT(dt->date);
    Py_VISIT(dt->keeper);
    return 0;
}

// The views go; the keeper stays until the object does, since the object
// still reads its record.
int session_datetime_clear(PyObject *self) {
    py::replace_field(as_datetime(self)->time, Py_None);
    py::replace_field(as_datetime(self)->date, Py_None);
    return 0;
}

// The record goes with the last holder of its keeper: the object, a view or
// a fork.
void session_datetime_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    SessionDateTimeObject *dt = as_datetime(self);
    py::replace_field(dt->time, nullptr);
    py::replace_field(dt->date, nullptr);
    dt->header = nullptr;
    py::replace_field(dt->keeper, nullptr);
    Py_TYPE(self)->tp_free(self);
}

// ---- class methods ----

PyObject *session_datetime_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"unix_ts"};
    static constexpr py::Signature kSignature{.function = "from_unix", .names = kNames, .required = 1};
    double unix_ts = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &unix_ts)) return nullptr;
    session_datetime_t *record = alloc_record(cls);
    if (record == nullptr) return nullptr;
    const int status = c_ex_profile_session_datetime_from_unix(unix_ts, record);
    if (status != 0) {
        std::free(record);
        return raise_routine_failed("c_ex_profile_session_datetime_from_unix", status);
    }
    return adopt(record);
}

PyObject *session_datetime_from_pydatetime(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                                          PyObject *kwnames) {
    static constexpr const char *kNames[] = {"t"};
    static constexpr py::Signature kSignature{.function = "from_pydatetime", .names = kNames, .required = 1};
    PyObject *t;
    if (!py::bind(kSignature, args, nargs, kwnames, &t)) return nullptr;
    if (!py::check_arg_type(t, PyDateTimeAPI->DateTimeType, "t", false)) return nullptr;
    session_datetime_t *record = alloc_record(cls);
    if (record == nullptr) return nullptr;

    // The wall clock of `t` (its tzinfo ignored), resolved like a SessionTime
    // and a SessionDateEx made from its two parts.
    const auto microsecond = static_cast<uint32_t>(PyDateTime_DATE_GET_MICROSECOND(t));
    record->time = session_time_at(static_cast<uint8_t>(PyDateTime_DATE_GET_HOUR(t)),
                                             static_cast<uint8_t>(PyDateTime_DATE_GET_MINUTE(t)),
                                             static_cast<uint8_t>(PyDateTime_DATE_GET_SECOND(t)),
                                             microsecond * 1000u);
    c_ex_profile_session_date_init(&record->date, static_cast<uint16_t>(PyDateTime_GET_YEAR(t)),
                                   static_cast<uint8_t>(PyDateTime_GET_MONTH(t)),
                                   static_cast<uint8_t>(PyDateTime_GET_DAY(t)));
    // The instant that wall clock names at the active offset, so that the
    // record reads as if made by from_unix and an update within the same day
    // keeps its date. Whole seconds first (exact), the fraction last.
    record->ordinal = c_ex_profile_date_to_ordinal(&record->date);
    const int64_t days_since_epoch = int64_t{record->ordinal} - int64_t{SESSION_ORDINAL_UNIX_EPOCH};
    const int64_t whole_seconds = (record->time.hour * 60 + record->time.minute) * 60 + record->time.second;
    record->ts = static_cast<double>(whole_seconds) + microsecond / 1e6;
    record->timestamp = (static_cast<double>(days_since_epoch * 86400 + whole_seconds) - active_tz_offset()) +
                        microsecond / 1e6;
    return adopt(record);
}

// ---- methods ----

PyObject *session_datetime_to_pydatetime(PyObject *self, PyObject *) {
    const session_datetime_t *r = record_of(self);
    if (r == nullptr) return nullptr;
    Ref zone = Ref::steal(active_time_zone());
    if (!zone) return nullptr;
    return PyDateTimeAPI->DateTime_FromDateAndTime(r->date.year, r->date.month, r->date.day, r->time.hour,
                                                   r->time.minute, r->time.second,
                                                   static_cast<int>(r->time.nanosecond / 1000u), zone.get(),
                                                   PyDateTimeAPI->DateTimeType);
}

PyObject *session_datetime_fork(PyObject *self, PyObject *) {
    session_datetime_t *record = record_of(self);
    if (record == nullptr) return nullptr;
    // The fork reads this object's record and holds its keeper.
    return over_record(record, 0, as_datetime(self)->keeper);
}

PyObject *session_datetime_update(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"unix_ts"};
    static constexpr py::Signature kSignature{.function = "update", .names = kNames, .required = 1};
    double unix_ts = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &unix_ts)) return nullptr;
    session_datetime_t *record = record_of(self);
    if (record == nullptr) return nullptr;
    const int status = c_ex_profile_session_datetime_update(record, unix_ts);
    if (status != 0) return raise_routine_failed("c_ex_profile_session_datetime_update", status);
    return Py_NewRef(self);
}

// ---- properties and text form ----

PyObject *get_timestamp(PyObject *self, void *) {
    const session_datetime_t *r = record_of(self);
    return r ? PyFloat_FromDouble(r->timestamp) : nullptr;
}

PyObject *get_ts(PyObject *self, void *) {
    const session_datetime_t *r = record_of(self);
    return r ? PyFloat_FromDouble(r->ts) : nullptr;
}

PyObject *get_ordinal(PyObject *self, void *) {
    const session_datetime_t *r = record_of(self);
    return r ? PyLong_FromUnsignedLong(r->ordinal) : nullptr;
}

PyObject *get_time(PyObject *self, void *) {
    PyObject *view = as_datetime(self)->time;
    return Py_NewRef(view ? view : Py_None);
}

PyObject *get_date(PyObject *self, void *) {
    PyObject *view = as_datetime(self)->date;
    return Py_NewRef(view ? view : Py_None);
}

PyObject *session_datetime_repr(PyObject *self) {
    const session_datetime_t *r = record_of(self);
    if (r == nullptr) return nullptr;
    char text[64];
    int length = std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{r->date.year},
                               unsigned{r->date.month}, unsigned{r->date.day}, unsigned{r->time.hour},
                               unsigned{r->time.minute}, unsigned{r->time.second});
    if (r->time.nanosecond != 0) {
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length), ".%06u", r->time.nanosecond / 1000u);
    }
    return PyUnicode_FromFormat("<%s>(%s)", py::short_type_name(Py_TYPE(self)), text);
}

PyMethodDef session_datetime_methods[] = {
    py::method<METH_FASTCALL | METH_KEYWORDS | METH_CLASS>("from_unix", session_datetime_from_unix,
        "SessionDateTime.from_unix(type cls, double unix_ts) -> SessionDateTime"),
    py::method<METH_FASTCALL | METH_KEYWORDS | METH_CLASS>("from_pydatetime", session_datetime_from_pydatetime,
        "SessionDateTime.from_pydatetime(type cls, datetime t) -> SessionDateTime"),
    {"to_pydatetime", session_datetime_to_pydatetime, METH_NOARGS, "SessionDateTime.to_pydatetime(self) -> datetime"},
    {"fork", session_datetime_fork, METH_NOARGS, "SessionDateTime.fork(self) -> SessionDateTime"},
    py::method<METH_FASTCALL | METH_KEYWORDS>("update", session_datetime_update,
        "SessionDateTime.update(self, double unix_ts) -> SessionDateTime"),
    {"__reduce__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_NOARGS, "SessionDateTime.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_O, "SessionDateTime.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef session_datetime_getset[] = {
    {"timestamp", get_timestamp, nullptr, "The unix seconds of the instant.", nullptr},
    {"ts", get_ts, nullptr, "Seconds of the day at the active offset.", nullptr},
    {"ordinal", get_ordinal, nullptr, "Day number of the date (0001-01-01 is 1).", nullptr},
    {"time", get_time, nullptr, "SessionTime view of the time of day (None in a bare object).", nullptr},
    {"date", get_date, nullptr, "SessionDateEx view of the date (None in a bare object).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

SessionDateTimeVtable session_datetime_vtable = {c_from_header};

PyTypeObject SessionDateTime_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.SessionDateTime",
    .tp_basicsize = sizeof(SessionDateTimeObject),
    .tp_dealloc = session_datetime_dealloc,
    .tp_repr = session_datetime_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "One instant resolved into the exchange day at the active profile.",
    .tp_traverse = session_datetime_traverse,
    .tp_clear = session_datetime_clear,
    .tp_methods = session_datetime_methods,
    .tp_getset = session_datetime_getset,
    .tp_new = session_datetime_new,
};

bool ready_session_datetime(PyObject *module) {
    return py::add_type(module, &SessionDateTime_Type, &session_datetime_vtable, SESSION_DATETIME_VTABLE_TEXT);
}

} // namespace venuecal
