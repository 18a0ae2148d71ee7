// SessionDate: a datetime.date that also holds a session_date_t, with
// trading-calendar subtraction, day stepping, unix and ordinal conversions
// and a pickled form that re-resolves the session type when loaded.
//
// The date base and the record agree when the object is made. An object that
// the date type made on its own (date.replace, for one) has no record until
// a method that needs one binds it (c_sync).
#include "session_date.h"

#include "session_date_common.h"
#include "session_date_range.h"
#include "venuecal_args.h"
#include "venuecal_state.h"

#include "calendar/date_compare.h"
#include "calendar/date_ordinal.h"
#include "calendar/date_rules.h"
#include "calendar/session_date.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/override.h"
#include "pyapi/ref.h"

#include <cstdio>
#include <cstdlib>

using py::Ref;
namespace dates = venuecal::dates;

namespace {

// Reinterprets a Python object as the SessionDate struct with no type check, so callers must
// already know `self` is a SessionDate or a subclass of it.
SessionDateObject *as_date(PyObject *self) { return reinterpret_cast<SessionDateObject *>(self); }
PyObject *as_object(SessionDateObject *self) { return reinterpret_cast<PyObject *>(self); }

// Subclasses count as well, so `SessionDate_subtract` and `SessionDate_richcompare` use this to
// decide which operand can be bound to a record.
bool is_session_date(PyObject *obj) { return PyObject_TypeCheck(obj, &SessionDate_Type); }

// What keeps this object's record alive, for a new view of it: the object
// itself when it owns the record, else the owner it was tied to. A view tied
// to nothing is its own holder: whoever stored it keeps it valid.
PyObject *record_holder(SessionDateObject *self) {
    // An owning object holds the record itself, so a view made from it keeps it alive by
    // referencing it. For example, forking an owning date gives a view whose `base` is that date.
    if (self->owner) return as_object(self);
    // A view passes on its own holder, so forking a view tied to X gives another view tied to X
    // rather than a chain of views.
    return self->base != nullptr ? self->base : as_object(self);
}

// Only sets the record fields; `base` is left alone, so `session_date_view` sets it after this has
// run.
void attach(SessionDateObject *self, session_date_t *header, int owner) {
    self->vtable = &session_date_vtable;
    self->header = header;
    self->owner = owner;
}

// ---- C-level table ----

PyObject *c_from_header(session_date_t *header, int owner) {
    // A null record is refused before anything is allocated, so there is nothing to free on this
    // path.
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "SessionDate needs a record");
        return nullptr;
    }
    // The date base is built from the record's fields, so the date type's own range checks run
    // here; a record holding an impossible day fails at this point.
    PyObject *self = PyDateTimeAPI->Date_FromDate(header->year, header->month, header->day, &SessionDate_Type);
    if (self == nullptr) {
        if (owner) std::free(header); // handed over: freed once, here
        return nullptr;
    }
    attach(as_date(self), header, owner);
    return self;
}

// A new owning SessionDate over a new record (freed if the object cannot be
// made).
PyObject *adopt(session_date_t *record) { return c_from_header(record, 1); }

// Reads the day from the date base, not from the record. An object made by the date type alone
// (header null) gets a new owning record here, so every method that calls this binds the object as
// a side effect.
session_date_t *c_sync(SessionDateObject *self) {
    const session_date_t day = dates::day_of_pydate(as_object(self));
    if (self->header != nullptr) {
        // An existing record has its day set again from the date base before each use.
        velmora::calendar::set_day(*self->header, day);
        return self->header;
    }
    session_date_t *record = c_ex_profile_session_date_new(day.year, day.month, day.day);
    if (record == nullptr) {
        venuecal::raise_alloc_failed(Py_TYPE(self));
        return nullptr;
    }
    // Owner 1: from now on the dealloc frees this record.
    attach(self, record, 1);
    return record;
}

// `c_sync` runs first so that an unbound object is given a record the view can share.
PyObject *fork_here(SessionDateObject *self) {
    session_date_t *record = c_sync(self);
    if (record == nullptr) return nullptr;
    // The result does not copy the record: it is a non-owning object over the same record, kept
    // alive through `record_holder`.
    return venuecal::session_date_view(record, record_holder(self));
}

PyObject *SessionDate_fork(PyObject *self, PyObject *) { return fork_here(as_date(self)); }

PyObject *c_fork(SessionDateObject *self) {
    // Looks for a `fork` that differs from this C function; a Python subclass that defines `fork`
    // is called instead, so `copy` and `add_days(0)` follow the subclass.
    Ref override = py::find_override(as_object(self), &SessionDate_Type, "fork",
                                     reinterpret_cast<void *>(SessionDate_fork));
    if (override) return PyObject_CallNoArgs(override.get());
    // An empty Ref with an error pending means the lookup itself failed; without this check the
    // error would be lost behind a fresh fork.
    if (PyErr_Occurred()) return nullptr;
    return fork_here(self);
}

// A new zeroed record, or null with MemoryError naming `cls`.
session_date_t *new_zeroed_record(PyTypeObject *cls) {
    // calloc leaves every field zero, including session_type, until the calendar routine or copy
    // fills it.
    auto *record = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    if (record == nullptr) venuecal::raise_alloc_failed(cls);
    return record;
}

PyTypeObject *as_type(PyObject *cls) { return reinterpret_cast<PyTypeObject *>(cls); }

// ---- construction and destruction ----

PyObject *SessionDate_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    // The date base first, with the date type's own checks and errors.
    Ref self = Ref::steal(PyDateTimeAPI->DateType->tp_new(type, args, kwds));
    // The date type's `tp_new` has already checked the arguments, so an invalid day such as month
    // 13 raises the date type's error here, before any record exists.
    if (!self) return nullptr;
    static const char *keywords[] = {"year", "month", "day", nullptr};
    PyObject *year_obj = nullptr, *month_obj = nullptr, *day_obj = nullptr;
    // The same arguments are parsed again only to get the three objects. "OOO" needs exactly
    // three, which the date base also required.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO:SessionDate", const_cast<char **>(keywords), &year_obj,
                                     &month_obj, &day_obj)) {
        return nullptr;
    }
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
    // Each value is range-checked into its C field. Because the date base accepted it first, year
    // is already at most 9999 and fits uint16_t.
    if (!py::to_c_int(year_obj, &year, "uint16_t") || !py::to_c_int(month_obj, &month, "uint8_t") ||
        !py::to_c_int(day_obj, &day, "uint8_t")) {
        return nullptr;
    }
    session_date_t *record = c_ex_profile_session_date_new(year, month, day);
    // On failure `self` is dropped by the Ref. Its header is still null, so the dealloc frees
    // nothing.
    if (record == nullptr) return venuecal::raise_alloc_failed(type);
    attach(as_date(self.get()), record, 1);
    return self.release();
}

int SessionDate_traverse(PyObject *self, visitproc visit, void *arg) {
    // Only `base` is a Python reference; the record is plain C memory and is not visited.
    Py_VISIT(as_date(self)->base);
    return 0;
}

void SessionDate_dealloc(PyObject *self) {
    // Untracked first so the collector cannot traverse the object while it is torn down.
    PyObject_GC_UnTrack(self);
    SessionDateObject *date = as_date(self);
    // A view (owner 0) never frees its record; the holder in `base` does.
    if (date->owner && date->header != nullptr) std::free(date->header);
    date->header = nullptr;
    // Released only when this Ref leaves scope, after `tp_free`, so the record's holder outlives
    // every use of `header`.
    Ref base = Ref::steal(date->base); // the view's record owner goes last
    date->base = nullptr;
    Py_TYPE(self)->tp_free(self);
}

// ---- properties ----

PyObject *get_year(PyObject *self, void *) {
    // The day getters need no binding. They read the record when there is one and otherwise the
    // date base, so an unbound object stays unbound.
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
    // Unlike the day getters, this binds the object, because the session type exists only in the
    // record.
    const session_date_t *record = c_sync(as_date(self));
    return record ? venuecal::enum_member(venuecal::SESSION_TYPE, record->session_type) : nullptr;
}

PyObject *get_addr(PyObject *self, void *) {
    // Room for "0x", two hex digits per pointer byte and the terminator. A null header prints
    // "0x0".
    char text[2 + 2 * sizeof(void *) + 1];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(as_date(self)->header)));
    return PyUnicode_FromString(text);
}

// ---- methods ----

PyObject *to_pydate(PyObject *self) {
    // The result is a plain datetime.date, never a SessionDate.
    const session_date_t *record = c_sync(as_date(self));
    return record ? dates::pydate_of(*record) : nullptr;
}

// The shallow copy shares the record through a view (or whatever an overriding `fork` returns).
PyObject *SessionDate_copy(PyObject *self, PyObject *) { return c_fork(as_date(self)); }

PyObject *SessionDate_deepcopy(PyObject *self, PyObject *) {
    const session_date_t *record = c_sync(as_date(self));
    if (record == nullptr) return nullptr;
    // The record struct is copied by value, so the new owning object keeps the session type as
    // resolved for the original and shares nothing with it.
    session_date_t *copy = new_zeroed_record(Py_TYPE(self));
    if (copy == nullptr) return nullptr;
    *copy = *record;
    return adopt(copy);
}

PyObject *SessionDate_reduce(PyObject *self, PyObject *) {
    // The loader is looked up on the object's type, so a subclass's `from_pydate` rebuilds the
    // object and makes a new record on load.
    Ref loader = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(self)), "from_pydate"));
    if (!loader) return nullptr;
    Ref plain = Ref::steal(to_pydate(self));
    if (!plain) return nullptr;
    // Gives (cls.from_pydate, (plain_date,)); the plain date keeps the pickle free of record
    // memory.
    return Py_BuildValue("(O(O))", loader.get(), plain.get());
}

PyObject *SessionDate_is_leap_year(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // `single_arg` accepts the one argument by position or as the keyword "year"; it gives null
    // with an error set otherwise.
    PyObject *year_obj = venuecal::single_arg("is_leap_year", "year", args, nargs, kwnames);
    uint16_t year = 0;
    if (year_obj == nullptr || !py::to_c_int(year_obj, &year, "uint16_t")) return nullptr;
    return PyBool_FromLong(c_ex_profile_is_leap_year(year));
}

PyObject *SessionDate_days_in_month(PyObject *, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"year", "month", nullptr};
    PyObject *year_obj = nullptr, *month_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO:days_in_month", const_cast<char **>(keywords), &year_obj,
                                     &month_obj)) {
        return nullptr;
    }
    uint16_t year = 0;
    uint8_t month = 0;
    if (!py::to_c_int(year_obj, &year, "uint16_t") || !py::to_c_int(month_obj, &month, "uint8_t")) return nullptr;
    return PyLong_FromLong(c_ex_profile_days_in_month(year, month));
}

// cls.from_pydate(date), so that subclasses may adapt the loading.
PyObject *call_from_pydate(PyObject *cls, PyObject *date) {
    // The new reference is stolen. A null `date` means the date type's call already raised, and
    // that error is passed through.
    if (date == nullptr) return nullptr;
    Ref owned = Ref::steal(date);
    // Routed through `from_pydate` by name so that a subclass override also applies to `today`,
    // `fromisocalendar` and `fromisoformat`.
    return PyObject_CallMethod(cls, "from_pydate", "O", owned.get());
}

PyObject *SessionDate_today(PyObject *cls, PyObject *) {
    return call_from_pydate(cls, PyObject_CallMethod(reinterpret_cast<PyObject *>(PyDateTimeAPI->DateType),
                                                     "today", nullptr));
}

PyObject *SessionDate_unix_to_ordinal(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    double unix_ts = 0.0;
    if (!venuecal::single_double_arg("unix_to_ordinal", "unix_ts", args, nargs, kwnames, &unix_ts)) return nullptr;
    bool is_nan = false;
    // A timestamp outside the day range is not an error: it comes back as 4294967295. Only NaN
    // raises below.
    const uint32_t ordinal = dates::unix_to_ordinal(unix_ts, &is_nan);
    if (is_nan) {
        // The float is rebuilt only to format it with %R, which gives for example "Invalid
        // timestamp: nan".
        Ref text = Ref::steal(PyFloat_FromDouble(unix_ts));
        if (!text) return nullptr;
        PyErr_Format(PyExc_ValueError, "Invalid timestamp: %R", text.get());
        return nullptr;
    }
    return PyLong_FromUnsignedLong(ordinal);
}

PyObject *SessionDate_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    double unix_ts = 0.0;
    if (!venuecal::single_double_arg("from_unix", "unix_ts", args, nargs, kwnames, &unix_ts)) return nullptr;
    session_date_t *record = new_zeroed_record(as_type(cls));
    if (record == nullptr) return nullptr;
    // A nonzero status means the routine failed. The record is freed here because no object has
    // taken it over yet.
    const int status = c_ex_profile_session_date_from_unix(unix_ts, record);
    if (status != 0) {
        std::free(record);
        return venuecal::raise_routine_failed("c_ex_profile_session_date_from_unix", status);
    }
    return adopt(record);
}

PyObject *SessionDate_from_ordinal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *ordinal_obj = venuecal::single_arg("from_ordinal", "ordinal", args, nargs, kwnames);
    uint32_t ordinal = 0;
    // `to_c_int` rejects negatives and values above 4294967295 before the calendar routine sees
    // them.
    if (ordinal_obj == nullptr || !py::to_c_int(ordinal_obj, &ordinal, "uint32_t")) return nullptr;
    session_date_t *record = new_zeroed_record(as_type(cls));
    if (record == nullptr) return nullptr;
    const int status = c_ex_profile_date_from_ordinal(ordinal, record);
    if (status != 0) {
        std::free(record);
        return venuecal::raise_routine_failed("c_ex_profile_date_from_ordinal", status);
    }
    return adopt(record);
}

PyObject *SessionDate_from_pydate(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *dt = venuecal::single_arg("from_pydate", "dt", args, nargs, kwnames);
    if (dt == nullptr || !py::check_arg_type(dt, PyDateTimeAPI->DateType, "dt", false)) return nullptr;
    // The day the argument's date part holds (a SessionDate's date base, a
    // datetime's date).
    const session_date_t day = dates::day_of_pydate(dt);
    // Any record fields other than the three copied from `day` are left to
    // `c_ex_profile_session_date_new` to set.
    session_date_t *record = c_ex_profile_session_date_new(day.year, day.month, day.day);
    if (record == nullptr) return venuecal::raise_alloc_failed(as_type(cls));
    return adopt(record);
}

PyObject *SessionDate_override(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *dt = venuecal::single_arg("override", "dt", args, nargs, kwnames);
    if (dt == nullptr || !py::check_arg_type(dt, PyDateTimeAPI->DateType, "dt", false)) return nullptr;
    // The record is bound first, so an unbound object gets one before it is re-initialised.
    session_date_t *record = c_sync(as_date(self));
    if (record == nullptr) return nullptr;
    const session_date_t day = dates::day_of_pydate(dt);
    // Re-initialises this object's record in place with dt's day. `self` is returned so calls can
    // be chained.
    const int status = c_ex_profile_session_date_init(record, day.year, day.month, day.day);
    if (status != 0) return venuecal::raise_routine_failed("c_ex_profile_session_date_init", status);
    return Py_NewRef(self);
}

PyObject *SessionDate_to_pydate(PyObject *self, PyObject *) { return to_pydate(self); }

PyObject *SessionDate_to_ordinal(PyObject *self, PyObject *) {
    const session_date_t *record = c_sync(as_date(self));
    return record ? PyLong_FromUnsignedLong(c_ex_profile_date_to_ordinal(record)) : nullptr;
}

PyObject *SessionDate_add_days(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *days_obj = venuecal::single_arg("add_days", "days", args, nargs, kwnames);
    Py_ssize_t days = 0;
    if (days_obj == nullptr || !py::to_c_int(days_obj, &days, "Py_ssize_t")) return nullptr;
    const session_date_t *record = c_sync(as_date(self));
    if (record == nullptr) return nullptr;
    // Zero days needs no stepping: it gives the same result as `copy`, a view over this record (or
    // an overriding `fork`'s result).
    if (days == 0) return c_fork(as_date(self));
    session_date_t *result = new_zeroed_record(Py_TYPE(self));
    if (result == nullptr) return nullptr;
    // Positive counts step forward with `c_ex_profile_days_after`, negative ones backward through
    // the magnitude. The error below names whichever routine the sign chose.
    const int status = dates::step_days(record, days, result);
    if (status != 0) {
        std::free(result);
        return venuecal::raise_routine_failed(days > 0 ? "c_ex_profile_days_after" : "c_ex_profile_days_before",
                                              status);
    }
    return adopt(result);
}

PyObject *SessionDate_is_valid(PyObject *self, PyObject *) {
    const session_date_t *record = c_sync(as_date(self));
    return record ? PyBool_FromLong(c_ex_profile_date_is_valid(record)) : nullptr;
}

PyObject *SessionDate_is_weekend(PyObject *self, PyObject *) {
    const session_date_t *record = c_sync(as_date(self));
    // Day numbers count from a Monday at 1, so for example ordinal 6 gives (6-1)%7 = 5, a
    // Saturday.
    return record ? PyBool_FromLong(dates::ordinal_is_weekend(c_ex_profile_date_to_ordinal(record))) : nullptr;
}

PyObject *SessionDate_fromisocalendar(PyObject *cls, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"year", "week", "weekday", nullptr};
    int year = 0, week = 0, weekday = 0;
    // The "i" format takes plain C ints; the date type's `fromisocalendar` then checks week and
    // weekday and raises its own errors.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "iii:fromisocalendar", const_cast<char **>(keywords), &year, &week,
                                     &weekday)) {
        return nullptr;
    }
    return call_from_pydate(cls, PyObject_CallMethod(reinterpret_cast<PyObject *>(PyDateTimeAPI->DateType),
                                                     "fromisocalendar", "iii", year, week, weekday));
}

PyObject *SessionDate_fromisoformat(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *date_str = venuecal::single_arg("fromisoformat", "date_str", args, nargs, kwnames);
    // Only str is accepted here, before the date type parses the text.
    if (date_str == nullptr || !py::check_arg_type(date_str, &PyUnicode_Type, "date_str", false)) return nullptr;
    return call_from_pydate(cls, PyObject_CallMethod(reinterpret_cast<PyObject *>(PyDateTimeAPI->DateType),
                                                     "fromisoformat", "O", date_str));
}

PyObject *SessionDate_timestamp(PyObject *self, PyObject *) {
    const session_date_t *record = c_sync(as_date(self));
    return record ? PyFloat_FromDouble(c_ex_profile_session_date_to_unix(record)) : nullptr;
}

// ---- operators ----

// a - b with the SessionDate a on the left.
PyObject *subtract(PyObject *a, PyObject *b) {
    // The left operand is bound first, so it has a record even when the right operand turns out to
    // be unsupported and an error is raised.
    const session_date_t *mine = c_sync(as_date(a));
    if (mine == nullptr) return nullptr;
    if (is_session_date(b)) {
        const session_date_t *theirs = c_sync(as_date(b));
        if (theirs == nullptr) return nullptr;
        // a - b gives the range from b to a: the right operand is always the start.
        return dates::range_between(theirs, mine);
    }
    if (PyDate_Check(b)) {
        const session_date_t start = dates::day_of_pydate(b);
        return dates::range_between(&start, mine);
    }
    if (PyDelta_Check(b)) {
        // Whole days only: seconds and microseconds are ignored.
        const int days = PyDateTime_DELTA_GET_DAYS(b);
        if (days == 0) return c_fork(as_date(a));
        session_date_t *result = new_zeroed_record(Py_TYPE(a));
        if (result == nullptr) return nullptr;
        // The days are widened to int64_t before negating, then stepped through `step_days`.
        if (dates::step_days(mine, -static_cast<int64_t>(days), result) != 0) {
            std::free(result);
            return dates::raise_step_out_of_range(a, "-", b);
        }
        return adopt(result);
    }
    return venuecal::raise_cannot("subtract", a, b);
}

// b - a with the SessionDate a on the right and b not a SessionDate.
PyObject *subtract_from(PyObject *a, PyObject *b) {
    const session_date_t *mine = c_sync(as_date(a));
    if (mine == nullptr) return nullptr;
    if (PyDate_Check(b)) {
        const session_date_t end = dates::day_of_pydate(b);
        // b - a with a plain date b gives the range from a to b, again from the right operand to
        // the left.
        return dates::range_between(mine, &end);
    }
    return venuecal::raise_cannot("subtract", a, b);
}

// A SessionDate on the left answers; otherwise one on the right does, ahead
// of the date base's own subtraction (so date - SessionDate is a range).
PyObject *SessionDate_subtract(PyObject *left, PyObject *right) {
    // `nb_subtract` is called whichever side the SessionDate is on. A SessionDate on the left
    // answers first, so SessionDate - SessionDate always uses `subtract`.
    if (is_session_date(left)) return subtract(left, right);
    if (is_session_date(right)) return subtract_from(right, left);
    Py_RETURN_NOTIMPLEMENTED;
}

PyObject *SessionDate_richcompare(PyObject *self, PyObject *other, int op) {
    const session_date_t *mine = c_sync(as_date(self));
    if (mine == nullptr) return nullptr;
    // `key` holds the day of a plain date so that both sides compare as records; it is only read
    // when `other` is not a SessionDate.
    session_date_t key{};
    const session_date_t *theirs = nullptr;
    if (is_session_date(other)) {
        theirs = c_sync(as_date(other));
        if (theirs == nullptr) return nullptr;
    } else if (PyDate_Check(other)) {
        key = dates::day_of_pydate(other);
        theirs = &key;
    } else {
        // Any other operand raises here instead of returning NotImplemented.
        return venuecal::raise_cannot("compare", self, other);
    }
    // `compare_days` gives a negative, zero or positive order, which `Py_RETURN_RICHCOMPARE` tests
    // against 0 for the requested operator.
    const int order = velmora::calendar::compare_days(*mine, *theirs);
    Py_RETURN_RICHCOMPARE(order, 0, op);
}

Py_hash_t SessionDate_hash(PyObject *self) {
    const session_date_t *record = as_date(self)->header;
    // The hash reads the record without binding: the ordinal of a bound record, else the date
    // type's own hash of the date base.
    if (record == nullptr) return PyDateTimeAPI->DateType->tp_hash(self);
    return static_cast<Py_hash_t>(c_ex_profile_date_to_ordinal(record));
}

PyObject *SessionDate_repr(PyObject *self) {
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) return nullptr;
    const session_date_t *record = as_date(self)->header;
    if (record == nullptr) {
        // An unbound object stays unbound: the day text comes from the date type's `isoformat`,
        // and "Unbound" is added to the name.
        Ref iso = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject *>(PyDateTimeAPI->DateType), "isoformat",
                                                 "O", self));
        if (!iso) return nullptr;
        return PyUnicode_FromFormat("<%U Unbound>(%S)", name.get(), iso.get());
    }
    char day[32];
    // %04u and %02u zero-pad, so year 7 prints as "0007".
    std::snprintf(day, sizeof day, "%04u-%02u-%02u", unsigned{record->year}, unsigned{record->month},
                  unsigned{record->day});
    return PyUnicode_FromFormat("<%U>(%s)", name.get(), day);
}

// ---- type ----

template <typename F>
PyCFunction as_method(F *function) {
    // The cast goes through a plain function pointer to reach PyCFunction; the METH_* flags in
    // each table entry tell Python the real signature.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Vectorcall entries that take positional arguments as an array and keyword names as a tuple.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// METH_STATIC entries take no class, METH_CLASS entries get the class so subclasses build their
// own type, and `__deepcopy__` takes the memo as its single argument without using it.
PyMethodDef SessionDate_methods[] = {
    {"__copy__", SessionDate_copy, METH_NOARGS, "SessionDate.__copy__(self) -> SessionDate"},
    {"__deepcopy__", SessionDate_deepcopy, METH_O, "SessionDate.__deepcopy__(self, memo) -> SessionDate"},
    {"__reduce__", SessionDate_reduce, METH_NOARGS, "SessionDate.__reduce__(self) -> tuple"},
    {"is_leap_year", as_method(SessionDate_is_leap_year), kFast | METH_STATIC,
     "SessionDate.is_leap_year(uint16_t year) -> bool"},
    {"days_in_month", as_method(SessionDate_days_in_month), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "SessionDate.days_in_month(uint16_t year, uint8_t month) -> int"},
    {"today", SessionDate_today, METH_NOARGS | METH_CLASS, "SessionDate.today(type cls) -> SessionDate"},
    {"unix_to_ordinal", as_method(SessionDate_unix_to_ordinal), kFast | METH_CLASS,
     "SessionDate.unix_to_ordinal(type cls, double unix_ts) -> int"},
    {"from_unix", as_method(SessionDate_from_unix), kFast | METH_CLASS,
     "SessionDate.from_unix(type cls, double unix_ts) -> SessionDate"},
    {"from_ordinal", as_method(SessionDate_from_ordinal), kFast | METH_CLASS,
     "SessionDate.from_ordinal(type cls, uint32_t ordinal) -> SessionDate"},
    {"from_pydate", as_method(SessionDate_from_pydate), kFast | METH_CLASS,
     "SessionDate.from_pydate(type cls, date dt) -> SessionDate"},
    {"override", as_method(SessionDate_override), kFast, "SessionDate.override(self, date dt) -> SessionDate"},
    {"to_pydate", SessionDate_to_pydate, METH_NOARGS, "SessionDate.to_pydate(self) -> date"},
    {"to_ordinal", SessionDate_to_ordinal, METH_NOARGS, "SessionDate.to_ordinal(self) -> int"},
    {"add_days", as_method(SessionDate_add_days), kFast, "SessionDate.add_days(self, Py_ssize_t days) -> SessionDate"},
    {"is_valid", SessionDate_is_valid, METH_NOARGS, "SessionDate.is_valid(self) -> bool"},
    {"is_weekend", SessionDate_is_weekend, METH_NOARGS, "SessionDate.is_weekend(self) -> bool"},
    {"fork", SessionDate_fork, METH_NOARGS, "SessionDate.fork(self) -> SessionDate"},
    {"fromisocalendar", as_method(SessionDate_fromisocalendar), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "SessionDate.fromisocalendar(type cls, int year, int week, int weekday) -> SessionDate"},
    {"fromisoformat", as_method(SessionDate_fromisoformat), kFast | METH_CLASS,
     "SessionDate.fromisoformat(type cls, str date_str) -> SessionDate"},
    {"timestamp", SessionDate_timestamp, METH_NOARGS, "SessionDate.timestamp(self) -> float"},
    {nullptr, nullptr, 0, nullptr},
};

// No setters: all five attributes are read-only.
PyGetSetDef SessionDate_getset[] = {
    {"year", get_year, nullptr, "Year of the record when bound, else of the date base.", nullptr},
    {"month", get_month, nullptr, "Month of the record when bound, else of the date base.", nullptr},
    {"day", get_day, nullptr, "Day of the record when bound, else of the date base.", nullptr},
    {"session_type", get_session_type, nullptr, "SessionType of the day, as resolved when the record was made.",
     nullptr},
    {"addr", get_addr, nullptr, "Address of the record (0x0 while unbound).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only subtraction is defined at this level.
PyNumberMethods SessionDate_as_number = {
    .nb_subtract = SessionDate_subtract,
};

} // namespace

// The C-level entry points, exported with the type through `py::add_type`.
SessionDateVtable session_date_vtable = {c_from_header, c_sync, c_fork};

// A view holds its record owner through `base`; a Python subclass may store
// views on their owner, hence GC.
PyTypeObject SessionDate_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.SessionDate",
    .tp_basicsize = sizeof(SessionDateObject),
    .tp_dealloc = SessionDate_dealloc,
    .tp_repr = SessionDate_repr,
    .tp_as_number = &SessionDate_as_number,
    .tp_hash = SessionDate_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "SessionDate(year, month, day)\n"
              "A datetime.date that also carries the day's session type as the active profile resolved it.",
    .tp_traverse = SessionDate_traverse,
    .tp_richcompare = SessionDate_richcompare,
    .tp_methods = SessionDate_methods,
    .tp_getset = SessionDate_getset,
    .tp_new = SessionDate_new,
    .tp_free = PyObject_GC_Del,
};

bool venuecal_ready_session_date(PyObject *module, PyTypeObject *date_base) {
    // The base is only known at run time (the date type from the datetime C API), so it is set
    // here before `py::add_type` registers the type.
    SessionDate_Type.tp_base = date_base;
    return py::add_type(module, &SessionDate_Type, &session_date_vtable, SESSION_DATE_VTABLE_TEXT);
}

namespace venuecal {

PyObject *session_date_view(session_date_t *record, PyObject *base) {
    // Owner 0: this object never frees the record, so `base` must keep it alive for as long as the
    // view lives. A null `base` is stored as null.
    PyObject *view = c_from_header(record, 0);
    if (view != nullptr) as_date(view)->base = Py_XNewRef(base);
    return view;
}

// Binds the object if it has no record yet; null with an error set on allocation failure.
session_date_t *session_date_record(PyObject *session_date) { return c_sync(as_date(session_date)); }

} // namespace venuecal
