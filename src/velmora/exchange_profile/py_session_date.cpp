// SessionDate: a datetime.date that also holds a session_date_t, with
// trading-calendar subtraction, day stepping, unix and ordinal conversions
// and a pickled form that re-resolves the session type when loaded.
//
// The date base and the record agree when the object is made. An object that
// the date type made on its own (date.replace, for one) has no record until
// a method that needs one binds it (c_sync).
#include "exchange_profile/session_date_common.h"

#include <climits>
#include <cstdio>

#include "calendar/date_compare.h"
#include "calendar/session_date.h"
#include "dates/civil_day.h"
#include "dates/date_ordinal.h"
#include "dates/date_rules.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/method.h"
#include "pyapi/override.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

using py::Ref;

namespace venuecal {

namespace {

SessionDateObject *as_date(PyObject *self) { return reinterpret_cast<SessionDateObject *>(self); }
PyObject *as_object(SessionDateObject *self) { return reinterpret_cast<PyObject *>(self); }

bool is_session_date(PyObject *obj) { return PyObject_TypeCheck(obj, &SessionDate_Type); }

void attach(SessionDateObject *self, session_date_t *header, int owner, PyObject *keeper) {
    self->vtable = &session_date_vtable;
    attach_record(self, header, owner, keeper);
}

// Gives `self` a record of its own, handed over here (null: none could be
// had, the error is set); false with the error set, the record freed.
bool adopt_record(SessionDateObject *self, session_date_t *record) {
    Ref keeper;
    if (record == nullptr || !keep_record(record, 1, keeper)) return false;
    attach(self, record, 1, keeper.get());
    return true;
}

// A new SessionDate (exactly this class) over `header`, sharing `keeper`.
PyObject *over_record(session_date_t *header, int owner, PyObject *keeper) {
    PyObject *self = PyDateTimeAPI->Date_FromDate(header->year, header->month, header->day, &SessionDate_Type);
    if (self != nullptr) attach(as_date(self), header, owner, keeper);
    return self;
}

// ---- C-level table ----

PyObject *c_from_header(session_date_t *header, int owner) {
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "SessionDate needs a record");
        return nullptr;
    }
    Ref keeper;
    if (!keep_record(header, owner, keeper)) return nullptr;
    return over_record(header, owner, keeper.get()); // on failure the keeper frees an owned record
}

// A new owning SessionDate over a new record (freed if the object cannot be
// made).
PyObject *adopt(session_date_t *record) { return c_from_header(record, 1); }

session_date_t *c_sync(SessionDateObject *self) {
    const session_date_t day = day_of_pydate(as_object(self));
    if (self->header != nullptr) {
        velmora::calendar::set_day(*self->header, day);
        return self->header;
    }
    return adopt_record(self, new_resolved_record(Py_TYPE(self), day)) ? self->header : nullptr;
}

PyObject *fork_here(SessionDateObject *self) {
    session_date_t *record = c_sync(self);
    if (record == nullptr) return nullptr;
    return session_date_view(record, self->keeper);
}

PyObject *session_date_fork(PyObject *self, PyObject *) { return fork_here(as_date(self)); }

PyObject *c_fork(SessionDateObject *self) {
    py::Override override(self, &SessionDate_Type, "fork", session_date_fork);
    if (override.absent()) return fork_here(self);
    return override.call().release();
}

PyTypeObject *as_type(PyObject *cls) { return reinterpret_cast<PyTypeObject *>(cls); }

// ---- construction and destruction ----

// A new bound `type` for a day the date type accepts (its ValueError
// otherwise), with an owned record of the session type the active profile
// resolves: what SessionDate(year, month, day) makes. The date base is made
// as the date type's constructor makes it, without parsing arguments.
PyObject *new_bound(PyTypeObject *type, int year, int month, int day) {
    Ref self = Ref::steal(PyDateTimeAPI->Date_FromDate(year, month, day, type));
    if (!self) return nullptr;
    if (!adopt_record(as_date(self.get()), new_resolved_record(type, day_of_pydate(self.get())))) {
        return nullptr;
    }
    return self.release();
}

// Three positional exact ints that fit a C int, as the date type's
// constructor reads them (its fast form); false for any other call.
bool three_plain_ints(PyObject *args, PyObject *kwds, int values[3]) {
    if ((kwds != nullptr && PyDict_GET_SIZE(kwds) != 0) || PyTuple_GET_SIZE(args) != 3) return false;
    for (Py_ssize_t i = 0; i < 3; ++i) {
        PyObject *item = PyTuple_GET_ITEM(args, i);
        if (!PyLong_CheckExact(item)) return false;
        int overflow = 0;
        const long value = PyLong_AsLongAndOverflow(item, &overflow);
        if (overflow != 0 || value < INT_MIN || value > INT_MAX) return false;
        values[i] = static_cast<int>(value);
    }
    return true;
}

PyObject *session_date_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    // The common call SessionDate(2024, 1, 5), also the one the date base's
    // arithmetic makes for a subclass: a day the date type accepts always
    // fits the record's widths, so one check serves both.
    int plain[3];
    if (three_plain_ints(args, kwds, plain)) return new_bound(type, plain[0], plain[1], plain[2]);

    // The date base first, with the date type's own checks and errors.
    Ref self = Ref::steal(PyDateTimeAPI->DateType->tp_new(type, args, kwds));
    if (!self) return nullptr;
    static constexpr const char *kNames[] = {"year", "month", "day"};
    static constexpr py::Signature kSignature{.function = "SessionDate", .names = kNames, .required = 3};
    PyObject *values[3];
    if (!py::bind_tuple(kSignature, args, kwds, values)) return nullptr;
    session_date_t day{};
    if (!day_from_args(values[kSignature.slot("year")], values[kSignature.slot("month")],
                       values[kSignature.slot("day")], &day)) {
        return nullptr;
    }
    if (!adopt_record(as_date(self.get()), new_resolved_record(type, day))) return nullptr;
    return self.release();
}

int session_date_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(as_date(self)->keeper);
    return 0;
}

// A cleared object is unbound: a later use binds a new record of its own.
int session_date_clear(PyObject *self) {
    release_record(as_date(self));
    return 0;
}

void session_date_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    release_record(as_date(self));
    Py_TYPE(self)->tp_free(self);
}

// ---- properties ----

PyObject *get_year(PyObject *self, void *) {
    const session_date_t *record = as_date(self)->header;
    return PyLong_FromLong(record ? record->year : PyDateTime_GET_YEAR(self));
}

PyObject *get_month(PyObject *self, void *) {
    const session_date_t *record = as_date(self)->header;
    return PyLong_FromLong(record ? record->month : PyDateTime_GET_MONTH(self));
}

PyObject *get_day(PyObject *self, void *) {
    const session_date_t *record = as_date(self)->header;
    return PyLong_FromLong(record ? record->day : PyDateTime_GET_DAY(self));
}

PyObject *get_session_type(PyObject *self, void *) {
    const session_date_t *record = c_sync(as_date(self));
    return record ? enum_member(state().session_type, record->session_type) : nullptr;
}

PyObject *get_addr(PyObject *self, void *) {
    char text[2 + 2 * sizeof(void *) + 1];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(as_date(self)->header)));
    return PyUnicode_FromString(text);
}

// ---- methods ----

PyObject *to_pydate(PyObject *self) {
    const session_date_t *record = c_sync(as_date(self));
    return record ? pydate_of(*record) : nullptr;
}

PyObject *session_date_copy(PyObject *self, PyObject *) { return c_fork(as_date(self)); }

PyObject *session_date_deepcopy(PyObject *self, PyObject *) {
    const session_date_t *record = c_sync(as_date(self));
    if (record == nullptr) return nullptr;
    session_date_t *copy = copy_of(Py_TYPE(self), *record);
    return copy ? adopt(copy) : nullptr;
}

PyObject *session_date_reduce(PyObject *self, PyObject *) { return reduce_to_pydate(self, to_pydate(self)); }

PyObject *session_date_unix_to_ordinal(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"unix_ts"};
    static constexpr py::Signature kSignature{.function = "unix_to_ordinal", .names = kNames, .required = 1};
    double unix_ts = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &unix_ts)) return nullptr;
    bool is_nan = false;
    const uint32_t ordinal = unix_to_ordinal(unix_ts, &is_nan);
    if (is_nan) {
        Ref text = Ref::steal(PyFloat_FromDouble(unix_ts));
        if (!text) return nullptr;
        PyErr_Format(PyExc_ValueError, "Invalid timestamp: %R", text.get());
        return nullptr;
    }
    return PyLong_FromUnsignedLong(ordinal);
}

// The class methods below always make a SessionDate, whatever class they
// are called on (`cls` only names the class in a MemoryError).

PyObject *session_date_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    session_date_t *record = record_from_unix(cls, args, nargs, kwnames);
    return record ? adopt(record) : nullptr;
}

PyObject *session_date_from_ordinal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    session_date_t *record = record_from_ordinal(cls, args, nargs, kwnames);
    return record ? adopt(record) : nullptr;
}

PyObject *session_date_from_pydate(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "from_pydate", .names = kDateArgName, .required = 1};
    PyObject *dt = date_arg(kSignature, args, nargs, kwnames);
    if (dt == nullptr) return nullptr;
    // The day the argument's date part holds (a SessionDate's date base, a
    // datetime's date).
    session_date_t *record = new_resolved_record(as_type(cls), day_of_pydate(dt));
    return record ? adopt(record) : nullptr;
}

PyObject *session_date_override(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "override", .names = kDateArgName, .required = 1};
    PyObject *dt = date_arg(kSignature, args, nargs, kwnames);
    if (dt == nullptr) return nullptr;
    session_date_t *record = c_sync(as_date(self));
    if (record == nullptr) return nullptr;
    const session_date_t day = day_of_pydate(dt);
    const int status = c_ex_profile_session_date_init(record, day.year, day.month, day.day);
    if (status != 0) return raise_routine_failed("c_ex_profile_session_date_init", status);
    return Py_NewRef(self);
}

PyObject *session_date_to_pydate(PyObject *self, PyObject *) { return to_pydate(self); }

PyObject *session_date_to_ordinal(PyObject *self, PyObject *) {
    const session_date_t *record = c_sync(as_date(self));
    return record ? PyLong_FromUnsignedLong(c_ex_profile_date_to_ordinal(record)) : nullptr;
}

PyObject *session_date_add_days(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"days"};
    static constexpr py::Signature kSignature{.function = "add_days", .names = kNames, .required = 1};
    PyObject *days_obj;
    Py_ssize_t days = 0;
    if (!py::bind(kSignature, args, nargs, kwnames, &days_obj) || !py::to_c_int(days_obj, &days, "Py_ssize_t")) {
        return nullptr;
    }
    const session_date_t *record = c_sync(as_date(self));
    if (record == nullptr) return nullptr;
    if (days == 0) return c_fork(as_date(self));
    session_date_t *result = record_days_from(Py_TYPE(self), record, days);
    return result ? adopt(result) : nullptr;
}

PyObject *session_date_is_valid(PyObject *self, PyObject *) {
    const session_date_t *record = c_sync(as_date(self));
    return record ? PyBool_FromLong(c_ex_profile_date_is_valid(record)) : nullptr;
}

PyObject *session_date_is_weekend(PyObject *self, PyObject *) {
    const session_date_t *record = c_sync(as_date(self));
    return record ? PyBool_FromLong(ordinal_is_weekend(c_ex_profile_date_to_ordinal(record))) : nullptr;
}

PyObject *session_date_timestamp(PyObject *self, PyObject *) {
    const session_date_t *record = c_sync(as_date(self));
    return record ? PyFloat_FromDouble(c_ex_profile_session_date_to_unix(record)) : nullptr;
}

// ---- operators ----

// a - b with the SessionDate a on the left.
PyObject *subtract(PyObject *a, PyObject *b) {
    const session_date_t *mine = c_sync(as_date(a));
    if (mine == nullptr) return nullptr;
    if (is_session_date(b)) {
        const session_date_t *theirs = c_sync(as_date(b));
        if (theirs == nullptr) return nullptr;
        return range_between(theirs, mine);
    }
    if (PyDate_Check(b)) {
        const session_date_t start = day_of_pydate(b);
        return range_between(&start, mine);
    }
    if (PyDelta_Check(b)) {
        // Whole days only: seconds and microseconds are ignored.
        const int days = PyDateTime_DELTA_GET_DAYS(b);
        if (days == 0) return c_fork(as_date(a));
        session_date_t *result = new_zeroed_record(Py_TYPE(a));
        if (result == nullptr) return nullptr;
        result = step_for_delta(result, mine, -static_cast<int64_t>(days), a, "-", b);
        return result ? adopt(result) : nullptr;
    }
    return raise_cannot("subtract", a, b);
}

// b - a with the SessionDate a on the right and b not a SessionDate.
PyObject *subtract_from(PyObject *a, PyObject *b) {
    const session_date_t *mine = c_sync(as_date(a));
    if (mine == nullptr) return nullptr;
    if (PyDate_Check(b)) {
        const session_date_t end = day_of_pydate(b);
        return range_between(mine, &end);
    }
    return raise_cannot("subtract", a, b);
}

// The date base's day moved by the delta's whole days, as a new bound
// SessionDate: what the date base's addition makes for this class through
// SessionDate(year, month, day), with the same OverflowError out of range.
PyObject *add_delta(PyObject *date, PyObject *delta) {
    const session_date_t base = day_of_pydate(date); // always a valid day
    const int64_t ordinal =
        int64_t{velmora::calendar::ordinal_of(base.year, base.month, base.day)} + PyDateTime_DELTA_GET_DAYS(delta);
    if (ordinal < SESSION_ORDINAL_MIN || ordinal > SESSION_ORDINAL_MAX) {
        PyErr_SetString(PyExc_OverflowError, "date value out of range");
        return nullptr;
    }
    session_date_t day{};
    velmora::calendar::set_civil_day(static_cast<uint32_t>(ordinal), day);
    return new_bound(&SessionDate_Type, day.year, day.month, day.day);
}

// Addition is the date base's own: a timedelta on either side moves the date
// base's day and builds the result through the object's class. This class's
// own construction is done directly; a subclass, whose constructor may do
// more, and every other operand take the date base's route.
PyObject *session_date_add(PyObject *left, PyObject *right) {
    if (Py_IS_TYPE(left, &SessionDate_Type) && PyDelta_Check(right)) return add_delta(left, right);
    if (Py_IS_TYPE(right, &SessionDate_Type) && PyDelta_Check(left)) return add_delta(right, left);
    return SessionDate_Type.tp_base->tp_as_number->nb_add(left, right);
}

// A SessionDate on the left answers; otherwise one on the right does, ahead
// of the date base's own subtraction (so date - SessionDate is a range).
PyObject *session_date_subtract(PyObject *left, PyObject *right) {
    if (is_session_date(left)) return subtract(left, right);
    if (is_session_date(right)) return subtract_from(right, left);
    Py_RETURN_NOTIMPLEMENTED;
}

PyObject *session_date_richcompare(PyObject *self, PyObject *other, int op) {
    const session_date_t *mine = c_sync(as_date(self));
    if (mine == nullptr) return nullptr;
    session_date_t key{};
    const session_date_t *theirs = nullptr;
    if (is_session_date(other)) {
        theirs = c_sync(as_date(other));
        if (theirs == nullptr) return nullptr;
    } else if (PyDate_Check(other)) {
        key = day_of_pydate(other);
        theirs = &key;
    } else {
        return raise_cannot("compare", self, other);
    }
    const int order = velmora::calendar::compare_days(*mine, *theirs);
    Py_RETURN_RICHCOMPARE(order, 0, op);
}

Py_hash_t session_date_hash(PyObject *self) {
    const session_date_t *record = as_date(self)->header;
    if (record == nullptr) return PyDateTimeAPI->DateType->tp_hash(self);
    return static_cast<Py_hash_t>(c_ex_profile_date_to_ordinal(record));
}

PyObject *session_date_repr(PyObject *self) {
    const session_date_t *record = as_date(self)->header;
    if (record == nullptr) {
        Ref iso = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject *>(PyDateTimeAPI->DateType), "isoformat",
                                                 "O", self));
        if (!iso) return nullptr;
        return PyUnicode_FromFormat("<%s Unbound>(%S)", py::short_type_name(Py_TYPE(self)), iso.get());
    }
    return repr_of(self, *record);
}

// ---- type ----

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef session_date_methods[] = {
    {"__copy__", session_date_copy, METH_NOARGS, "SessionDate.__copy__(self) -> SessionDate"},
    {"__deepcopy__", session_date_deepcopy, METH_O, "SessionDate.__deepcopy__(self, memo) -> SessionDate"},
    {"__reduce__", session_date_reduce, METH_NOARGS, "SessionDate.__reduce__(self) -> tuple"},
    py::method<kFast | METH_STATIC>("is_leap_year", date_is_leap_year,
        "SessionDate.is_leap_year(uint16_t year) -> bool"),
    py::method<kFast | METH_STATIC>("days_in_month", date_days_in_month,
        "SessionDate.days_in_month(uint16_t year, uint8_t month) -> int"),
    {"today", date_today, METH_NOARGS | METH_CLASS, "SessionDate.today(type cls) -> SessionDate"},
    py::method<kFast | METH_CLASS>("unix_to_ordinal", session_date_unix_to_ordinal,
        "SessionDate.unix_to_ordinal(type cls, double unix_ts) -> int"),
    py::method<kFast | METH_CLASS>("from_unix", session_date_from_unix,
        "SessionDate.from_unix(type cls, double unix_ts) -> SessionDate"),
    py::method<kFast | METH_CLASS>("from_ordinal", session_date_from_ordinal,
        "SessionDate.from_ordinal(type cls, uint32_t ordinal) -> SessionDate"),
    py::method<kFast | METH_CLASS>("from_pydate", session_date_from_pydate,
        "SessionDate.from_pydate(type cls, date dt) -> SessionDate"),
    py::method<kFast>("override", session_date_override, "SessionDate.override(self, date dt) -> SessionDate"),
    {"to_pydate", session_date_to_pydate, METH_NOARGS, "SessionDate.to_pydate(self) -> date"},
    {"to_ordinal", session_date_to_ordinal, METH_NOARGS, "SessionDate.to_ordinal(self) -> int"},
    py::method<kFast>("add_days", session_date_add_days, "SessionDate.add_days(self, Py_ssize_t days) -> SessionDate"),
    {"is_valid", session_date_is_valid, METH_NOARGS, "SessionDate.is_valid(self) -> bool"},
    {"is_weekend", session_date_is_weekend, METH_NOARGS, "SessionDate.is_weekend(self) -> bool"},
    {"fork", session_date_fork, METH_NOARGS, "SessionDate.fork(self) -> SessionDate"},
    py::method<kFast | METH_CLASS>("fromisocalendar", date_fromisocalendar,
        "SessionDate.fromisocalendar(type cls, int year, int week, int weekday) -> SessionDate"),
    py::method<kFast | METH_CLASS>("fromisoformat", date_fromisoformat,
        "SessionDate.fromisoformat(type cls, str date_str) -> SessionDate"),
    {"timestamp", session_date_timestamp, METH_NOARGS, "SessionDate.timestamp(self) -> float"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef session_date_getset[] = {
    {"year", get_year, nullptr, "Year of the record when bound, else of the date base.", nullptr},
    {"month", get_month, nullptr, "Month of the record when bound, else of the date base.", nullptr},
    {"day", get_day, nullptr, "Day of the record when bound, else of the date base.", nullptr},
    {"session_type", get_session_type, nullptr, "SessionType of the day, as resolved when the record was made.",
     nullptr},
    {"addr", get_addr, nullptr, "Address of the record (0x0 while unbound).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyNumberMethods session_date_as_number = {
    .nb_add = session_date_add,
    .nb_subtract = session_date_subtract,
};

} // namespace

SessionDateVtable session_date_vtable = {c_from_header, c_sync, c_fork};

// A GC type: traversal visits the record's keeper (through which no cycle can
// pass, see pyapi/keeper.h), and clearing lets go of the record.
PyTypeObject SessionDate_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.SessionDate",
    .tp_basicsize = sizeof(SessionDateObject),
    .tp_dealloc = session_date_dealloc,
    .tp_repr = session_date_repr,
    .tp_as_number = &session_date_as_number,
    .tp_hash = session_date_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "SessionDate(year, month, day)\n"
              "A datetime.date that also carries the day's session type as the active profile resolved it.",
    .tp_traverse = session_date_traverse,
    .tp_clear = session_date_clear,
    .tp_richcompare = session_date_richcompare,
    .tp_methods = session_date_methods,
    .tp_getset = session_date_getset,
    .tp_new = session_date_new,
    .tp_free = PyObject_GC_Del,
};

bool ready_session_date(PyObject *module, PyTypeObject *date_base) {
    SessionDate_Type.tp_base = date_base;
    return py::add_type(module, &SessionDate_Type, &session_date_vtable, SESSION_DATE_VTABLE_TEXT);
}

PyObject *session_date_view(session_date_t *record, PyObject *keeper) { return over_record(record, 0, keeper); }

session_date_t *session_date_record(PyObject *session_date) { return c_sync(as_date(session_date)); }

} // namespace venuecal
