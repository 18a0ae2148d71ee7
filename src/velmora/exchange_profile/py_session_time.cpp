// SessionTime: a session_time_t with its wall-clock fields, the trading
// seconds the active profile counts up to that moment and its session phase.
#include "exchange_profile/venuecal_internal.h"

#include <cmath>
#include <cstdlib>

#include "calendar/elapsed_trading.h"
#include "venuecore/exchange_profile.h"
#include "calendar/session_time.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/method.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

using py::Ref;

namespace venuecal {

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Reinterprets any instance, subclasses included (the type allows subclassing), as the
// SessionTimeObject layout.
SessionTimeObject *as_time(PyObject *self) { return reinterpret_cast<SessionTimeObject *>(self); }

// The record of `self`, or null with the no-record ValueError.
session_time_t *record_of(PyObject *self) {
    // The header is null in a shell made with no_alloc=True, and every property getter goes
    // through here, so reading a shell raises the no-record ValueError instead of dereferencing
    // null.
    session_time_t *record = as_time(self)->header;
    if (record == nullptr) raise_no_record(self);
    return record;
}

// Example: 09:30:15 with 500,000,000 ns gives (9*60+30)*60+15 = 34215 whole seconds plus 0.5, so
// 34215.5.
double seconds_of_day(const session_time_t &t) {
    return static_cast<double>((t.hour * 60u + t.minute) * 60u + t.second) + t.nanosecond / 1e9;
}

// A new record holding the wall clock as the constructor fills it.
session_time_t *new_record(uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanosecond) {
    // On allocation failure this returns null without setting a Python error; each caller raises
    // the allocation error itself.
    auto *record = static_cast<session_time_t *>(std::calloc(1, sizeof(session_time_t)));
    if (record != nullptr) *record = session_time_at(hour, minute, second, nanosecond);
    return record;
}

// An object of `type` without a record.
PyObject *alloc_shell(PyTypeObject *type) {
    // Only the vtable is set here; header, owner and keeper keep the zeroed state from tp_alloc
    // until attach runs.
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    as_time(self)->vtable = &session_time_vtable;
    return self;
}

// Gives a shell its record, sharing `keeper` (borrowed; null for a record
// kept alive elsewhere).
void attach(PyObject *self, session_time_t *header, int owner, PyObject *keeper) {
    // Unlike the SessionDateTime attach, this builds no views, so it cannot fail.
    SessionTimeObject *t = as_time(self);
    t->header = header;
    t->owner = owner;
    py::replace_field(t->keeper, keeper);
}

// keep_record makes the keeper for an owned record (owner 1) before the shell exists, so the
// keeper, not the object, decides when the record is released.
PyObject *c_from_header(session_time_t *header, int owner) {
    Ref keeper;
    if (!keep_record(header, owner, keeper)) return nullptr;
    PyObject *self = alloc_shell(&SessionTime_Type);
    if (self != nullptr) attach(self, header, owner, keeper.get());
    return self; // on failure the keeper frees an owned record
}

// A new owning SessionTime (exactly this class) for the wall clock.
PyObject *new_owning(uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanosecond) {
    // Reached from session_time_of_pytime, so from_pytime, fromisoformat, subtraction and
    // comparison with a datetime.time all make records this way.
    session_time_t *record = new_record(hour, minute, second, nanosecond);
    if (record == nullptr) return raise_alloc_failed(&SessionTime_Type);
    return c_from_header(record, 1);
}

// A new owning SessionTime filled from seconds of the day, which the caller
// has checked to lie in [0, 86400).
PyObject *from_seconds_of_day(double seconds) {
    // No keeper exists yet, so a failed conversion frees the record directly; after c_from_header
    // the keeper holds it.
    auto *record = static_cast<session_time_t *>(std::calloc(1, sizeof(session_time_t)));
    if (record == nullptr) return raise_alloc_failed(&SessionTime_Type);
    const int status = c_ex_profile_session_time_from_seconds(seconds, record);
    if (status != 0) {
        std::free(record);
        return raise_routine_failed("c_ex_profile_session_time_from_seconds", status);
    }
    return c_from_header(record, 1);
}

// ---- construction and destruction ----

PyObject *session_time_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    // With four positional slots, no_alloc can only be passed by keyword; any argument left out
    // keeps its zero default below.
    static constexpr const char *kNames[] = {"hour", "minute", "second", "nanosecond", "no_alloc"};
    static constexpr py::Signature kSignature{.function = "SessionTime", .names = kNames, .positional = 4};
    PyObject *values[5];
    if (!py::bind_tuple(kSignature, args, kwds, values)) return nullptr;
    PyObject *hour_obj = values[kSignature.slot("hour")], *minute_obj = values[kSignature.slot("minute")];
    PyObject *second_obj = values[kSignature.slot("second")];
    PyObject *nanosecond_obj = values[kSignature.slot("nanosecond")];
    PyObject *no_alloc_obj = values[kSignature.slot("no_alloc")];
    uint8_t hour = 0, minute = 0, second = 0;
    uint32_t nanosecond = 0;
    // Each supplied value is converted in order, and the first conversion that fails returns with
    // its error already set.
    if ((hour_obj && !py::to_c_int(hour_obj, &hour, "uint8_t")) ||
        (minute_obj && !py::to_c_int(minute_obj, &minute, "uint8_t")) ||
        (second_obj && !py::to_c_int(second_obj, &second, "uint8_t")) ||
        (nanosecond_obj && !py::to_c_int(nanosecond_obj, &nanosecond, "uint32_t"))) {
        return nullptr;
    }
    // PyObject_IsTrue gives -1 when truth testing raises, which is passed on as a failure.
    const int no_alloc = no_alloc_obj ? PyObject_IsTrue(no_alloc_obj) : 0;
    if (no_alloc < 0) return nullptr;

    // Held in a Ref so that any later failure releases the shell.
    Ref self = Ref::steal(alloc_shell(type));
    if (!self) return nullptr;
    // A shell from no_alloc has no record: its getters raise the no-record error and comparisons
    // sort it before any real time.
    if (no_alloc) return self.release();
    session_time_t *record = new_record(hour, minute, second, nanosecond);
    if (record == nullptr) return raise_alloc_failed(type);
    Ref keeper;
    if (!keep_record(record, 1, keeper)) return nullptr;
    attach(self.get(), record, 1, keeper.get());
    return self.release();
}

// The record goes with the last holder of its keeper, this object or a view.
void session_time_dealloc(PyObject *self) {
    // The header is cleared before the keeper is dropped, since dropping the keeper may free the
    // record it points to. The type lacks the GC flag, so there is nothing to untrack.
    SessionTimeObject *t = as_time(self);
    t->header = nullptr;
    py::replace_field(t->keeper, nullptr);
    Py_TYPE(self)->tp_free(self);
}

// ---- class methods ----

PyObject *session_time_from_pytime(PyObject *, PyObject *t) {
    // The class argument is ignored, so a subclass calling this still gets a plain SessionTime.
    if (!py::check_arg_type(t, PyDateTimeAPI->TimeType, "t", false)) return nullptr;
    return session_time_of_pytime(t);
}

PyObject *session_time_from_ts(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"ts"};
    static constexpr py::Signature kSignature{.function = "from_ts", .names = kNames, .required = 1};
    double ts = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &ts)) return nullptr;
    // NaN fails both tests and is refused with the range error.
    if (!(ts >= 0.0 && ts < kSecondsPerDay)) {
        // The value is boxed so that %R can show it in the message.
        Ref text = Ref::steal(PyFloat_FromDouble(ts));
        if (!text) return nullptr;
        PyErr_Format(PyExc_ValueError, "Timestamp out of range for a single day: %R", text.get());
        return nullptr;
    }
    // Example: ts = 34215.5 gives 09:30:15 with 500,000,000 ns.
    return from_seconds_of_day(ts);
}

PyObject *session_time_from_timestamp(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"unix_ts"};
    static constexpr py::Signature kSignature{.function = "from_timestamp", .names = kNames, .required = 1};
    double unix_ts = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &unix_ts)) return nullptr;
    // isfinite rejects NaN, infinities and a sum that overflows to infinity.
    const double local = active_tz_offset() + unix_ts;
    if (!std::isfinite(local)) {
        Ref text = Ref::steal(PyFloat_FromDouble(unix_ts));
        if (!text) return nullptr;
        PyErr_Format(PyExc_ValueError, "Invalid timestamp: %R", text.get());
        return nullptr;
    }
    // The exact remainder, so a moment before 1970 gets the time of its own
    // day; a remainder a rounding error below a full day is the next midnight.
    double seconds = std::fmod(local, kSecondsPerDay);
    // fmod keeps the sign of the dividend. Example: local = -3600 gives -3600, and adding 86400
    // gives 82800, which is 23:00 of the previous day.
    if (seconds < 0.0) seconds += kSecondsPerDay;
    // A tiny negative remainder such as -1e-12 rounds to 86400.0 when 86400 is added, which
    // from_seconds_of_day would refuse.
    if (seconds >= kSecondsPerDay) seconds = 0.0;
    return from_seconds_of_day(seconds);
}

PyObject *session_time_fromisoformat(PyObject *, PyObject *time_str) {
    // Parsing is left to datetime.time.fromisoformat; only its clock fields are kept, so any
    // offset in the text is dropped.
    if (!py::check_arg_type(time_str, &PyUnicode_Type, "time_str", false)) return nullptr;
    Ref parsed = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject *>(PyDateTimeAPI->TimeType),
                                                "fromisoformat", "O", time_str));
    if (!parsed) return nullptr;
    return session_time_of_pytime(parsed.get());
}

// ---- methods ----

PyObject *to_pytime(PyObject *self) {
    // The nanoseconds are cut to whole microseconds, so 1,999 ns becomes 1 µs.
    session_time_t *t = record_of(self);
    return t ? pytime_of(*t) : nullptr;
}

PyObject *session_time_to_pytime(PyObject *self, PyObject *) { return to_pytime(self); }

// Arguments go straight to datetime.time.isoformat, so timespec and the other options behave as
// they do there.
PyObject *session_time_isoformat(PyObject *self, PyObject *args, PyObject *kwargs) {
    Ref time = Ref::steal(to_pytime(self));
    if (!time) return nullptr;
    Ref method = Ref::steal(PyObject_GetAttrString(time.get(), "isoformat"));
    if (!method) return nullptr;
    return PyObject_Call(method.get(), args, kwargs);
}

// ---- properties ----

PyObject *get_hour(PyObject *self, void *) {
    session_time_t *t = record_of(self);
    return t ? PyLong_FromLong(t->hour) : nullptr;
}

PyObject *get_minute(PyObject *self, void *) {
    session_time_t *t = record_of(self);
    return t ? PyLong_FromLong(t->minute) : nullptr;
}

PyObject *get_second(PyObject *self, void *) {
    session_time_t *t = record_of(self);
    return t ? PyLong_FromLong(t->second) : nullptr;
}

PyObject *get_microsecond(PyObject *self, void *) {
    session_time_t *t = record_of(self);
    // Integer division: 123,456,789 ns reads as 123456 µs.
    return t ? PyLong_FromUnsignedLong(t->nanosecond / 1000u) : nullptr;
}

PyObject *get_nanosecond(PyObject *self, void *) {
    session_time_t *t = record_of(self);
    return t ? PyLong_FromUnsignedLong(t->nanosecond) : nullptr;
}

PyObject *get_elapsed_seconds(PyObject *self, void *) {
    session_time_t *t = record_of(self);
    // This value was computed when the record was made; a later change of profile does not alter
    // it.
    return t ? PyFloat_FromDouble(t->elapsed_seconds) : nullptr;
}

PyObject *get_ts(PyObject *self, void *) {
    session_time_t *t = record_of(self);
    // Recomputed from the wall-clock fields on each read, unlike elapsed_seconds.
    return t ? PyFloat_FromDouble(seconds_of_day(*t)) : nullptr;
}

PyObject *get_session_phase(PyObject *self, void *) {
    session_time_t *t = record_of(self);
    // Maps the stored phase code to the matching member of the module's SessionPhase enum.
    return t ? enum_member(state().session_phase, t->session_phase) : nullptr;
}

// ---- operators ----

PyObject *session_time_subtract(PyObject *a, PyObject *b) {
    // No reflected form: only a SessionTime on the left answers.
    if (!PyObject_TypeCheck(a, &SessionTime_Type)) Py_RETURN_NOTIMPLEMENTED;
    // In a - b, b is the start and a the end, so later - earlier gives the range from the earlier
    // time to the later one.
    if (PyObject_TypeCheck(b, &SessionTime_Type)) return session_time_range_between(b, a);
    // A datetime.time on the right is first turned into an owning SessionTime, and its tzinfo is
    // ignored.
    if (PyTime_Check(b)) {
        Ref start = Ref::steal(session_time_of_pytime(b));
        if (!start) return nullptr;
        return session_time_range_between(start.get(), a);
    }
    // Other types raise here instead of returning NotImplemented, so the right operand's reflected
    // subtraction is never tried.
    return raise_cannot("subtract", a, b);
}

// Orders two records by wall clock; a missing record sorts first.
int compare_records(const session_time_t *a, const session_time_t *b) {
    // The same pointer, including two null headers, counts as equal, so two shells compare equal.
    if (a == b) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    // Fields are compared from hour down to nanosecond, so 09:59 sorts before 10:00 whatever the
    // seconds.
    if (a->hour != b->hour) return a->hour < b->hour ? -1 : 1;
    if (a->minute != b->minute) return a->minute < b->minute ? -1 : 1;
    if (a->second != b->second) return a->second < b->second ? -1 : 1;
    if (a->nanosecond != b->nanosecond) return a->nanosecond < b->nanosecond ? -1 : 1;
    return 0;
}

// Any type other than SessionTime or datetime.time raises, so even == against an int or None
// raises instead of giving False.
PyObject *session_time_richcompare(PyObject *self, PyObject *other, int op) {
    Ref converted;
    const session_time_t *theirs = nullptr;
    if (PyObject_TypeCheck(other, &SessionTime_Type)) {
        theirs = as_time(other)->header;
    } else if (PyTime_Check(other)) {
        // The converted object is held in a Ref so its record stays valid until the comparison
        // below ends.
        converted = Ref::steal(session_time_of_pytime(other));
        if (!converted) return nullptr;
        theirs = as_time(converted.get())->header;
    } else {
        return raise_cannot("compare", self, other);
    }
    // Compares the -1/0/1 order against 0 under op: an order of -1 with Py_LT gives True.
    const int order = compare_records(as_time(self)->header, theirs);
    Py_RETURN_RICHCOMPARE(order, 0, op);
}

PyObject *session_time_repr(PyObject *self) {
    // Built on to_pytime, so the repr of a shell raises the no-record ValueError.
    Ref time = Ref::steal(to_pytime(self));
    if (!time) return nullptr;
    return PyUnicode_FromFormat("<%s>(%S)", py::short_type_name(Py_TYPE(self)), time.get());
}

// ---- type ----

PyMethodDef session_time_methods[] = {
    {"from_pytime", session_time_from_pytime, METH_O | METH_CLASS,
     "SessionTime.from_pytime(type cls, time t) -> SessionTime"},
    py::method<METH_FASTCALL | METH_KEYWORDS | METH_CLASS>("from_ts", session_time_from_ts,
        "SessionTime.from_ts(type cls, double ts) -> SessionTime"),
    py::method<METH_FASTCALL | METH_KEYWORDS | METH_CLASS>("from_timestamp", session_time_from_timestamp,
        "SessionTime.from_timestamp(type cls, double unix_ts) -> SessionTime"),
    {"to_pytime", session_time_to_pytime, METH_NOARGS, "SessionTime.to_pytime(self) -> time"},
    py::method<METH_VARARGS | METH_KEYWORDS>("isoformat", session_time_isoformat,
        "SessionTime.isoformat(self, *args, **kwargs) -> str"),
    {"fromisoformat", session_time_fromisoformat, METH_O | METH_CLASS,
     "SessionTime.fromisoformat(type cls, str time_str) -> SessionTime"},
    {"__reduce__", py::refuse_pickling<py::kNoDefaultReduce>, METH_NOARGS, "SessionTime.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kNoDefaultReduce>, METH_O, "SessionTime.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// Every entry has a null setter, so all attributes are read-only from Python.
PyGetSetDef session_time_getset[] = {
    {"hour", get_hour, nullptr, "Hour of the exchange day.", nullptr},
    {"minute", get_minute, nullptr, "Minute.", nullptr},
    {"second", get_second, nullptr, "Second.", nullptr},
    {"microsecond", get_microsecond, nullptr, "Microseconds within the second (nanosecond // 1000).", nullptr},
    {"nanosecond", get_nanosecond, nullptr, "Nanoseconds within the second.", nullptr},
    {"elapsed_seconds", get_elapsed_seconds, nullptr,
     "Trading seconds since the session start, net of breaks, as computed when made.", nullptr},
    {"ts", get_ts, nullptr, "Seconds of the day of the wall clock.", nullptr},
    {"session_phase", get_session_phase, nullptr, "SessionPhase of the moment, as resolved when made.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyNumberMethods session_time_as_number = {
    .nb_subtract = session_time_subtract,
};

} // namespace

// The table reached through each instance's vtable field, which alloc_shell sets; its one entry is
// c_from_header.
SessionTimeVtable session_time_vtable = {c_from_header};

// tp_hash is PyObject_HashNotImplemented, so instances cannot be dict keys or set members. Without
// the GC flag the keeper is never traversed.
PyTypeObject SessionTime_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.SessionTime",
    .tp_basicsize = sizeof(SessionTimeObject),
    .tp_dealloc = session_time_dealloc,
    .tp_repr = session_time_repr,
    .tp_as_number = &session_time_as_number,
    .tp_hash = PyObject_HashNotImplemented,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "SessionTime(hour=0, minute=0, second=0, nanosecond=0, *, no_alloc=False)\n"
              "One moment of the exchange day with its trading seconds and session phase.",
    .tp_richcompare = session_time_richcompare,
    .tp_methods = session_time_methods,
    .tp_getset = session_time_getset,
    .tp_new = session_time_new,
};

bool ready_session_time(PyObject *module) {
    return py::add_type(module, &SessionTime_Type, &session_time_vtable, SESSION_TIME_VTABLE_TEXT);
}

// Fills the wall-clock fields, then derives elapsed trading seconds and the session phase from the
// same seconds of the day. SessionDateTime.from_pydatetime also builds its time part this way.
session_time_t session_time_at(uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanosecond) {
    session_time_t record{};
    record.hour = hour;
    record.minute = minute;
    record.second = second;
    record.nanosecond = nanosecond;
    const double x = seconds_of_day(record);
    // The trading count and phase depend on whichever profile is active at this call; later
    // profile changes do not touch the record.
    if (EX_PROFILE != nullptr) {
        record.elapsed_seconds = c_ex_profile_elapsed_trading_seconds(x);
        record.session_phase = active_session_phase(x);
    } else {
        // Without a profile the constructor counts the wall clock itself.
        record.elapsed_seconds = x;
        record.session_phase = SESSION_PHASE_UNKNOWN;
    }
    return record;
}

// A non-owning view (owner 0) over a record held elsewhere; it shares the keeper, so the record
// outlives the parent while the view lives.
PyObject *session_time_view(session_time_t *record, PyObject *keeper) {
    PyObject *view = alloc_shell(&SessionTime_Type);
    if (view != nullptr) attach(view, record, 0, keeper);
    return view;
}

PyObject *session_time_of_pytime(PyObject *time) {
    // The datetime.time field getters read the stored values directly; hour, minute and second all
    // fit uint8_t.
    const auto hour = static_cast<uint8_t>(PyDateTime_TIME_GET_HOUR(time));
    const auto minute = static_cast<uint8_t>(PyDateTime_TIME_GET_MINUTE(time));
    const auto second = static_cast<uint8_t>(PyDateTime_TIME_GET_SECOND(time));
    const auto microsecond = static_cast<uint32_t>(PyDateTime_TIME_GET_MICROSECOND(time));
    // The largest microsecond, 999,999, becomes 999,999,000 ns, which still fits uint32_t.
    return new_owning(hour, minute, second, microsecond * 1000u);
}

PyObject *pytime_of(const session_time_t &t) {
    // With tzinfo None the result is naive, unlike SessionDateTime.to_pydatetime, which attaches
    // the active zone.
    return PyDateTimeAPI->Time_FromTime(t.hour, t.minute, t.second, static_cast<int>(t.nanosecond / 1000u), Py_None,
                                        PyDateTimeAPI->TimeType);
}

} // namespace venuecal
