// SessionDateEx: a session_date_t as an object of its own. Everything it
// reports is read from the record at the moment of the call, so views and
// forks see each other's changes; in-place addition is the only operation
// that changes a record.
#include "session_date_ex.h"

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

// These casts hold because SessionDateExObject begins with PyObject_HEAD, so the object pointer
// and the struct pointer are the same address.
SessionDateExObject *as_ex(PyObject *self) { return reinterpret_cast<SessionDateExObject *>(self); }
PyObject *as_object(SessionDateExObject *self) { return reinterpret_cast<PyObject *>(self); }
PyTypeObject *as_type(PyObject *cls) { return reinterpret_cast<PyTypeObject *>(cls); }

// PyObject_TypeCheck also accepts subclasses, so every check below treats a Python subclass
// instance as a SessionDateEx.
bool is_date_ex(PyObject *obj) { return PyObject_TypeCheck(obj, &SessionDateEx_Type); }

// What keeps this object's record alive, for a new view of it: the object
// itself when it owns the record, else the owner it was tied to. A view tied
// to nothing is its own holder: whoever stored it keeps it valid.
PyObject *record_holder(SessionDateExObject *self) {
    // An owner is returned even if it also has a base, so a view always ties itself to the object
    // that frees the record.
    if (self->owner) return as_object(self);
    // This keeps view chains one level deep. A view V1 of owner O has base O, and a fork of V1
    // gets base O as well, not V1, so V1 can be collected while the second view lives.
    return self->base != nullptr ? self->base : as_object(self);
}

// The record, or null with the no-record error for a shell.
session_date_t *record_of(PyObject *self) {
    // Only a no_alloc shell has a null header. Getters, to_pydate, repr and deepcopy go through
    // here, so a shell gives an error instead of reading memory.
    session_date_t *record = as_ex(self)->header;
    if (record == nullptr) venuecal::raise_no_record(self);
    return record;
}

// An object of `type` without a record.
PyObject *alloc_shell(PyTypeObject *type) {
    // tp_alloc zero-fills the object, so a fresh shell has header null, owner 0 and base null
    // until attach or a caller sets them.
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) as_ex(self)->vtable = &session_date_ex_vtable;
    return self;
}

// Gives `self` the record, replacing (and freeing) one it owned before.
void attach(PyObject *self, session_date_t *header, int owner) {
    SessionDateExObject *date = as_ex(self);
    // The pointer comparison keeps re-attaching the same record from freeing it. An owned record
    // from a subclass constructor that ignored no_alloc is freed here before the adopted one
    // replaces it.
    if (date->owner && date->header != nullptr && date->header != header) std::free(date->header);
    // The vtable is set again because a shell built through a subclass constructor may not have
    // passed through alloc_shell.
    date->vtable = &session_date_ex_vtable;
    date->header = header;
    date->owner = owner;
}

// ---- C-level table ----

PyObject *c_from_header(session_date_t *header, int owner) {
    // The result is always the exact SessionDateEx type, never a subclass, whatever the caller's
    // class is.
    PyObject *self = alloc_shell(&SessionDateEx_Type);
    if (self == nullptr) {
        // A failure must still free the record, because slot 0's contract is that callers never
        // free it after the call.
        if (owner) std::free(header); // handed over: freed once, here
        return nullptr;
    }
    attach(self, header, owner);
    return self;
}

// The record must come from calloc or malloc, because the object later releases it with std::free.
PyObject *adopt(session_date_t *record) { return c_from_header(record, 1); }

PyObject *fork_here(SessionDateExObject *self) {
    // The view shares the pointer itself, so in-place addition on either object moves the day that
    // both report.
    PyObject *view = c_from_header(self->header, 0);
    // The holder is the owning object, or the owner this view was already tied to, so the record
    // outlives the new view.
    if (view != nullptr) as_ex(view)->base = Py_NewRef(record_holder(self));
    return view;
}

// This is the C function registered as `fork`; find_override compares against this address to tell
// a Python override from the built-in method.
PyObject *SessionDateEx_fork(PyObject *self, PyObject *) { return fork_here(as_ex(self)); }

PyObject *c_fork(SessionDateExObject *self) {
    // When a Python subclass defines its own `fork`, that method runs instead, so copy, zero-day
    // addition and zero-day subtraction all honour it.
    Ref override = py::find_override(as_object(self), &SessionDateEx_Type, "fork",
                                     reinterpret_cast<void *>(SessionDateEx_fork));
    if (override) return PyObject_CallNoArgs(override.get());
    // An empty result with an error set means the lookup itself failed. An empty result without an
    // error falls back to the C fork.
    if (PyErr_Occurred()) return nullptr;
    return fork_here(self);
}

// ---- construction and destruction ----

// A shell of `cls` as its constructor makes it from 0, 0, 0 and
// no_alloc=True, checked to be a SessionDateEx.
PyObject *shell_of(PyObject *cls) {
    // The exact class skips the constructor call. Subclasses go through cls(...) so that their own
    // __new__ and __init__ run.
    if (as_type(cls) == &SessionDateEx_Type) return alloc_shell(&SessionDateEx_Type);
    // The three zeros are only there to satisfy the required year, month and day parameters;
    // no_alloc=True makes SessionDateEx_new ignore them after conversion.
    Ref args = Ref::steal(Py_BuildValue("(iii)", 0, 0, 0));
    Ref kwargs = Ref::steal(Py_BuildValue("{s:O}", "no_alloc", Py_True));
    if (!args || !kwargs) return nullptr;
    Ref shell = Ref::steal(PyObject_Call(cls, args.get(), kwargs.get()));
    if (!shell) return nullptr;
    // A subclass constructor could return any object, and attach writes into the SessionDateEx
    // layout, so the type is checked before that happens.
    if (!is_date_ex(shell.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s() did not return a SessionDateEx (got %.200s)", as_type(cls)->tp_name,
                     Py_TYPE(shell.get())->tp_name);
        return nullptr;
    }
    return shell.release();
}

// An instance of `cls` owning `record`; the record is freed on failure.
PyObject *adopt_into(PyObject *cls, session_date_t *record) {
    // shell_of cannot take the record, so the record is freed here on its failure. This keeps the
    // rule that callers lose the record either way.
    PyObject *shell = shell_of(cls);
    if (shell == nullptr) {
        std::free(record);
        return nullptr;
    }
    // Owner 1 makes the new instance free the record in dealloc.
    attach(shell, record, 1);
    return shell;
}

// A new owning object of `type` for the day, its session type resolved.
PyObject *new_owning(PyTypeObject *type, uint16_t year, uint8_t month, uint8_t day) {
    // The shell is held in a Ref, so it is released if record creation fails below.
    Ref self = Ref::steal(alloc_shell(type));
    if (!self) return nullptr;
    // The returned record is owned by the object from here on and freed with std::free.
    session_date_t *record = c_ex_profile_session_date_new(year, month, day);
    if (record == nullptr) return venuecal::raise_alloc_failed(type);
    attach(self.get(), record, 1);
    return self.release();
}

// Year, month and day are converted and range-checked even with no_alloc set. For example,
// SessionDateEx(70000, 1, 1, no_alloc=True) still fails because 70000 does not fit uint16_t.
PyObject *SessionDateEx_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"year", "month", "day", "no_alloc", nullptr};
    PyObject *year_obj = nullptr, *month_obj = nullptr, *day_obj = nullptr, *no_alloc_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO|$O:SessionDateEx", const_cast<char **>(keywords), &year_obj,
                                     &month_obj, &day_obj, &no_alloc_obj)) {
        return nullptr;
    }
    uint16_t year = 0;
    uint8_t month = 0, day = 0;
    if (!py::to_c_int(year_obj, &year, "uint16_t") || !py::to_c_int(month_obj, &month, "uint8_t") ||
        !py::to_c_int(day_obj, &day, "uint8_t")) {
        return nullptr;
    }
    // PyObject_IsTrue returns -1 when the object's truth test raises, and that error passes
    // through.
    const int no_alloc = no_alloc_obj ? PyObject_IsTrue(no_alloc_obj) : 0;
    if (no_alloc < 0) return nullptr;
    // The shell has no record, so property reads on it raise the no-record error until something
    // attaches one.
    if (no_alloc) return alloc_shell(type);
    return new_owning(type, year, month, day);
}

// Only base is a Python reference. The header is plain C memory and is invisible to the collector.
int SessionDateEx_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(as_ex(self)->base);
    return 0;
}

// The object is untracked first, so the collector cannot traverse it while it is half torn down.
void SessionDateEx_dealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    SessionDateExObject *date = as_ex(self);
    // A view never frees its record; only the owner, whose lifetime the view's base extends, does.
    if (date->owner && date->header != nullptr) std::free(date->header);
    date->header = nullptr;
    // The Ref drops the reference only when the function returns, after tp_free, so the owner of a
    // view's record is released after the view's memory.
    Ref base = Ref::steal(date->base); // the view's record owner goes last
    date->base = nullptr;
    Py_TYPE(self)->tp_free(self);
}

// ---- class and static methods ----

PyObject *call_from_pydate(PyObject *cls, PyObject *date) {
    // This takes a new reference, which the Ref releases. A null argument means the datetime call
    // already raised, and that error is passed on.
    if (date == nullptr) return nullptr;
    Ref owned = Ref::steal(date);
    // The call goes through cls.from_pydate rather than C, so a subclass override of from_pydate
    // also shapes today, fromisoformat and fromisocalendar.
    return PyObject_CallMethod(cls, "from_pydate", "O", owned.get());
}

// This needs the datetime C API to have been imported before any call, because PyDateTimeAPI is
// read directly.
PyObject *date_type() { return reinterpret_cast<PyObject *>(PyDateTimeAPI->DateType); }

// This accepts exactly one float-like argument, positionally or as unix_ts=, and passes it to the
// C routine as a double.
PyObject *SessionDateEx_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    double unix_ts = 0.0;
    if (!venuecal::single_double_arg("from_unix", "unix_ts", args, nargs, kwnames, &unix_ts)) return nullptr;
    // calloc zeroes the record, so any field the routine leaves unset reads as 0.
    auto *record = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    if (record == nullptr) return venuecal::raise_alloc_failed(as_type(cls));
    const int status = c_ex_profile_session_date_from_unix(unix_ts, record);
    if (status != 0) {
        std::free(record);
        return venuecal::raise_routine_failed("c_ex_profile_session_date_from_unix", status);
    }
    // Ownership moves to adopt_into, which frees the record if the instance cannot be made.
    return adopt_into(cls, record);
}

PyObject *SessionDateEx_from_ordinal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *ordinal_obj = venuecal::single_arg("from_ordinal", "ordinal", args, nargs, kwnames);
    uint32_t ordinal = 0;
    // Values outside 0..4294967295 fail the uint32_t conversion before any allocation is made.
    if (ordinal_obj == nullptr || !py::to_c_int(ordinal_obj, &ordinal, "uint32_t")) return nullptr;
    auto *record = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    if (record == nullptr) return venuecal::raise_alloc_failed(as_type(cls));
    const int status = c_ex_profile_date_from_ordinal(ordinal, record);
    if (status != 0) {
        std::free(record);
        return venuecal::raise_routine_failed("c_ex_profile_date_from_ordinal", status);
    }
    return adopt_into(cls, record);
}

PyObject *SessionDateEx_from_pydate(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *dt = venuecal::single_arg("from_pydate", "dt", args, nargs, kwnames);
    // The type check is against datetime.date, and a datetime.datetime passes because it is a date
    // subclass.
    if (dt == nullptr || !py::check_arg_type(dt, PyDateTimeAPI->DateType, "dt", false)) return nullptr;
    const session_date_t day = dates::day_of_pydate(dt);
    // Only the calendar day is taken from dt. new_owning then builds a fresh record, which gets
    // its own session type.
    if (as_type(cls) == &SessionDateEx_Type) return new_owning(&SessionDateEx_Type, day.year, day.month, day.day);
    // Subclasses are built by calling cls(year, month, day); the uint8_t and uint16_t fields are
    // widened to int to match the "iii" format.
    return PyObject_CallFunction(cls, "iii", int{day.year}, int{day.month}, int{day.day});
}

PyObject *SessionDateEx_today(PyObject *cls, PyObject *) {
    // date.today() gives the current local date, which then goes through cls.from_pydate.
    return call_from_pydate(cls, PyObject_CallMethod(date_type(), "today", nullptr));
}

PyObject *SessionDateEx_fromisoformat(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *date_str = venuecal::single_arg("fromisoformat", "date_str", args, nargs, kwnames);
    // Only str is accepted here. date.fromisoformat does the parsing and raises on bad text.
    if (date_str == nullptr || !py::check_arg_type(date_str, &PyUnicode_Type, "date_str", false)) return nullptr;
    return call_from_pydate(cls, PyObject_CallMethod(date_type(), "fromisoformat", "O", date_str));
}

PyObject *SessionDateEx_fromisocalendar(PyObject *cls, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"year", "week", "weekday", nullptr};
    int year = 0, week = 0, weekday = 0;
    // The three values are parsed as C ints only; date.fromisocalendar checks their ranges and
    // raises ValueError.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "iii:fromisocalendar", const_cast<char **>(keywords), &year, &week,
                                     &weekday)) {
        return nullptr;
    }
    return call_from_pydate(cls, PyObject_CallMethod(date_type(), "fromisocalendar", "iii", year, week, weekday));
}

PyObject *SessionDateEx_unix_to_ordinal(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    double unix_ts = 0.0;
    if (!venuecal::single_double_arg("unix_to_ordinal", "unix_ts", args, nargs, kwnames, &unix_ts)) return nullptr;
    bool is_nan = false;
    // The NaN flag is written but not reported, so a NaN timestamp and day 0 both return 0.
    return PyLong_FromUnsignedLong(dates::unix_to_ordinal(unix_ts, &is_nan)); // NaN gives 0
}

PyObject *SessionDateEx_is_leap_year(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *year_obj = venuecal::single_arg("is_leap_year", "year", args, nargs, kwnames);
    uint16_t year = 0;
    // The year must fit uint16_t (0..65535); anything larger raises before the C routine runs.
    if (year_obj == nullptr || !py::to_c_int(year_obj, &year, "uint16_t")) return nullptr;
    return PyBool_FromLong(c_ex_profile_is_leap_year(year));
}

PyObject *SessionDateEx_days_in_month(PyObject *, PyObject *args, PyObject *kwds) {
    static const char *keywords[] = {"year", "month", nullptr};
    PyObject *year_obj = nullptr, *month_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO:days_in_month", const_cast<char **>(keywords), &year_obj,
                                     &month_obj)) {
        return nullptr;
    }
    uint16_t year = 0;
    uint8_t month = 0;
    if (!py::to_c_int(year_obj, &year, "uint16_t") || !py::to_c_int(month_obj, &month, "uint8_t")) return nullptr;
    // Year and month are range-checked only as uint16_t and uint8_t. Any month value in 0..255
    // reaches the C routine, and its return value is passed through as it is.
    return PyLong_FromLong(c_ex_profile_days_in_month(year, month));
}

// ---- properties ----

PyObject *get_year(PyObject *self, void *) {
    // Each read goes to the shared record, so a view reports the new year right after its owner is
    // moved by +=.
    const session_date_t *record = record_of(self);
    return record ? PyLong_FromLong(record->year) : nullptr;
}

PyObject *get_month(PyObject *self, void *) {
    const session_date_t *record = record_of(self);
    return record ? PyLong_FromLong(record->month) : nullptr;
}

PyObject *get_day(PyObject *self, void *) {
    const session_date_t *record = record_of(self);
    return record ? PyLong_FromLong(record->day) : nullptr;
}

PyObject *get_session_type(PyObject *self, void *) {
    const session_date_t *record = record_of(self);
    // The stored numeric session type is mapped to a member of the SESSION_TYPE enum at every
    // read, rather than cached.
    return record ? venuecal::enum_member(venuecal::SESSION_TYPE, record->session_type) : nullptr;
}

// ---- methods on the record ----

PyObject *to_pydate(PyObject *self) {
    // A new datetime.date is built on every call. It is a copy, so it does not follow later
    // in-place moves.
    const session_date_t *record = record_of(self);
    return record ? dates::pydate_of(*record) : nullptr;
}

PyObject *SessionDateEx_to_pydate(PyObject *self, PyObject *) { return to_pydate(self); }

PyObject *SessionDateEx_to_ordinal(PyObject *self, PyObject *) {
    return PyLong_FromUnsignedLong(c_ex_profile_date_to_ordinal(as_ex(self)->header));
}

PyObject *SessionDateEx_is_valid(PyObject *self, PyObject *) {
    return PyBool_FromLong(c_ex_profile_date_is_valid(as_ex(self)->header));
}

PyObject *SessionDateEx_is_weekend(PyObject *self, PyObject *) {
    // Weekend status is worked out from the ordinal of the record's day, not from the session type
    // field.
    return PyBool_FromLong(dates::ordinal_is_weekend(c_ex_profile_date_to_ordinal(as_ex(self)->header)));
}

PyObject *SessionDateEx_timestamp(PyObject *self, PyObject *) {
    return PyFloat_FromDouble(c_ex_profile_session_date_to_unix(as_ex(self)->header));
}

// This always returns the exact SessionDateEx type that owns a new record, even when self is a
// subclass or a view.
PyObject *SessionDateEx_add_days(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *days_obj = venuecal::single_arg("add_days", "days", args, nargs, kwnames);
    int64_t days = 0;
    if (days_obj == nullptr || !py::to_c_int(days_obj, &days, "int64_t")) return nullptr;
    auto *result = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    if (result == nullptr) return venuecal::raise_alloc_failed(Py_TYPE(self));
    // Zero days steps backwards by nothing: a new owning copy, not a view.
    const bool forward = days >= 1;
    // Both routines take a non-negative count. For days = -3, forward is false and days_before
    // gets magnitude 3; for days = 5, days_after gets 5.
    const int status = forward ? c_ex_profile_days_after(as_ex(self)->header, dates::magnitude(days), result)
                               : c_ex_profile_days_before(as_ex(self)->header, dates::magnitude(days), result);
    if (status != 0) {
        std::free(result);
        return venuecal::raise_routine_failed(forward ? "c_ex_profile_days_after" : "c_ex_profile_days_before",
                                              status);
    }
    // Whichever branch ran, the result has its own record, so the source and its views are not
    // touched.
    return adopt(result);
}

// This runs c_fork, so copy.copy gives a view that shares the record, and a later += on either
// object shows in both.
PyObject *SessionDateEx_copy(PyObject *self, PyObject *) { return c_fork(as_ex(self)); }

PyObject *SessionDateEx_deepcopy(PyObject *self, PyObject *) {
    const session_date_t *record = record_of(self);
    if (record == nullptr) return nullptr;
    // The copy has a record of its own, so later in-place addition on the original does not reach
    // it.
    auto *copy = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    if (copy == nullptr) return venuecal::raise_alloc_failed(Py_TYPE(self));
    *copy = *record;
    return adopt(copy);
}

PyObject *SessionDateEx_reduce(PyObject *self, PyObject *) {
    // The pickle carries only the calendar day. Loading calls type(self).from_pydate, so the
    // session type is rebuilt by that path rather than read back from this record.
    Ref loader = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(self)), "from_pydate"));
    if (!loader) return nullptr;
    Ref plain = Ref::steal(to_pydate(self));
    if (!plain) return nullptr;
    // The "(O(O))" format builds (from_pydate, (date,)), the callable-and-arguments pair that
    // pickle expects from __reduce__.
    return Py_BuildValue("(O(O))", loader.get(), plain.get());
}

// ---- methods delegated to the plain date ----

// `name` of to_pydate() called with the given arguments.
PyObject *delegate(PyObject *self, const char *name, PyObject *args, PyObject *kwargs) {
    // Every delegated call builds a fresh datetime.date from the record at that moment.
    Ref plain = Ref::steal(to_pydate(self));
    if (!plain) return nullptr;
    Ref method = Ref::steal(PyObject_GetAttrString(plain.get(), name));
    if (!method) return nullptr;
    // A null args selects the no-argument call, used by ctime, isocalendar and weekday.
    if (args == nullptr) return PyObject_CallNoArgs(method.get());
    return PyObject_Call(method.get(), args, kwargs);
}

PyObject *SessionDateEx_ctime(PyObject *self, PyObject *) { return delegate(self, "ctime", nullptr, nullptr); }

PyObject *SessionDateEx_isocalendar(PyObject *self, PyObject *) {
    return delegate(self, "isocalendar", nullptr, nullptr);
}

PyObject *SessionDateEx_weekday(PyObject *self, PyObject *) { return delegate(self, "weekday", nullptr, nullptr); }

PyObject *SessionDateEx_isoformat(PyObject *self, PyObject *args, PyObject *kwargs) {
    return delegate(self, "isoformat", args, kwargs);
}

PyObject *SessionDateEx_strftime(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *format = venuecal::single_arg("strftime", "format", args, nargs, kwnames);
    if (format == nullptr) return nullptr;
    // The single argument is packed into a one-item tuple, because delegate forwards a tuple with
    // PyObject_Call.
    Ref call_args = Ref::steal(PyTuple_Pack(1, format));
    if (!call_args) return nullptr;
    return delegate(self, "strftime", call_args.get(), nullptr);
}

PyObject *SessionDateEx_format(PyObject *self, PyObject *format_spec) {
    // __format__ receives the spec itself as its one argument, and non-str specs are refused
    // before any date is built.
    if (!py::check_arg_type(format_spec, &PyUnicode_Type, "format_spec", false)) return nullptr;
    Ref call_args = Ref::steal(PyTuple_Pack(1, format_spec));
    if (!call_args) return nullptr;
    return delegate(self, "__format__", call_args.get(), nullptr);
}

// ---- operators ----

// The calendar day of another date as a key record (session type 0).
bool other_day(PyObject *other, session_date_t *key, const session_date_t **record) {
    // For a SessionDateEx the other object's own record pointer is borrowed, and it may be null
    // for a shell.
    if (is_date_ex(other)) {
        *record = as_ex(other)->header;
        return true;
    }
    // A datetime.datetime also passes PyDate_Check, and only its calendar day is kept.
    if (PyDate_Check(other)) {
        *key = dates::day_of_pydate(other);
        *record = key;
        return true;
    }
    return false;
}

// Three-way order of two records: the same record is equal to itself, a
// missing record sorts before any other, else by year, month and day.
int compare_records(const session_date_t *a, const session_date_t *b) {
    // Pointer equality comes first. A view and its owner share a record and compare equal without
    // reading it, and two shells are equal to each other.
    if (a == b) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    // Only year, month and day take part in the ordering, so two records for the same day with
    // different session types compare equal.
    return velmora::calendar::compare_days(*a, *b);
}

PyObject *SessionDateEx_richcompare(PyObject *self, PyObject *other, int op) {
    // This is the key that other_day fills when the other operand is a plain date.
    session_date_t key{};
    const session_date_t *theirs = nullptr;
    if (!other_day(other, &key, &theirs)) return venuecal::raise_cannot("compare", self, other);
    // self is always on the left, because Python swaps operands and reflects op for a reflected
    // comparison.
    const int order = compare_records(as_ex(self)->header, theirs);
    // The three-way order is compared with 0 under op; for example, a negative order gives True
    // for <, <= and !=.
    Py_RETURN_RICHCOMPARE(order, 0, op);
}

Py_hash_t SessionDateEx_hash(PyObject *self) {
    // The hash is the day's ordinal, so equal days hash alike across owners, views and independent
    // copies.
    return static_cast<Py_hash_t>(c_ex_profile_date_to_ordinal(as_ex(self)->header));
}

// A new record `days` away from the object's record into a new owning
// SessionDateEx; `sign` and `delta` name the operation in the error.
PyObject *stepped(PyObject *self, int64_t days, const char *sign, PyObject *delta) {
    auto *result = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    // A failed calloc and a failed step both end in the out-of-range error, and std::free on a
    // null result does nothing.
    if (result == nullptr || dates::step_days(as_ex(self)->header, days, result) != 0) {
        std::free(result);
        return dates::raise_step_out_of_range(self, sign, delta);
    }
    return adopt(result);
}

PyObject *raise_add_needs_timedelta(PyObject *self, PyObject *other) {
    Ref self_name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!self_name) return nullptr;
    Ref other_name = Ref::steal(PyType_GetName(Py_TYPE(other)));
    if (!other_name) return nullptr;
    // The %U format takes the str objects from PyType_GetName. For example, date + 5 raises "Can
    // only add timedelta to SessionDateEx, not int".
    PyErr_Format(PyExc_TypeError, "Can only add timedelta to %U, not %U", self_name.get(), other_name.get());
    return nullptr;
}

// No reflected addition: timedelta + SessionDateEx is left unsupported.
PyObject *SessionDateEx_add(PyObject *self, PyObject *other) {
    // nb_add is also tried when only the right operand is a SessionDateEx. Returning
    // NotImplemented then lets timedelta + SessionDateEx fail as unsupported.
    if (!is_date_ex(self)) Py_RETURN_NOTIMPLEMENTED;
    if (!PyDelta_Check(other)) return raise_add_needs_timedelta(self, other);
    // Days come from the normalized timedelta, so timedelta(hours=-1), which is days=-1 with
    // seconds=82800, steps back one whole day.
    const int days = PyDateTime_DELTA_GET_DAYS(other); // seconds and microseconds are ignored
    // A zero-day addition returns a view that shares the record, unlike add_days(0), which makes
    // an owning copy.
    if (days == 0) return c_fork(as_ex(self));
    auto *result = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    if (result == nullptr) return venuecal::raise_alloc_failed(Py_TYPE(self));
    // For a nonzero count the result always owns a new record of the exact SessionDateEx type.
    if (dates::step_days(as_ex(self)->header, days, result) != 0) {
        std::free(result);
        return dates::raise_step_out_of_range(self, "+", other);
    }
    return adopt(result);
}

PyObject *SessionDateEx_inplace_add(PyObject *self, PyObject *other) {
    // Python's += on a SessionDateEx reaches here, and a non-timedelta operand raises instead of
    // falling back to nb_add.
    if (!is_date_ex(self)) Py_RETURN_NOTIMPLEMENTED;
    if (!PyDelta_Check(other)) return raise_add_needs_timedelta(self, other);
    const int days = PyDateTime_DELTA_GET_DAYS(other);
    if (days != 0) {
        // The record moves in place, with every view of it; on failure it
        // stays as it was.
        session_date_t *record = as_ex(self)->header;
        // The record is both the input and the output of the step, so every object sharing the
        // pointer sees the new day.
        if (dates::step_days(record, days, record) != 0) return dates::raise_step_out_of_range(self, "+", other);
    }
    // The same object is returned, so name binding is unchanged. A zero-day delta leaves the
    // record untouched.
    return Py_NewRef(self);
}

// a - b with the session date a on the left.
PyObject *subtract(PyObject *a, PyObject *b) {
    session_date_t key{};
    const session_date_t *start = nullptr;
    // A - B with B a date or SessionDateEx gives the range from B to A, with B as the start.
    if (other_day(b, &key, &start)) return dates::range_between(start, as_ex(a)->header);
    if (PyDelta_Check(b)) {
        const int days = PyDateTime_DELTA_GET_DAYS(b);
        if (days == 0) return c_fork(as_ex(a));
        // The days are widened to int64_t before negation. For example, timedelta(days=2) becomes
        // a step of -2, a new record two days earlier.
        return stepped(a, -static_cast<int64_t>(days), "-", b);
    }
    return venuecal::raise_cannot("subtract", a, b);
}

// b - a with the session date a on the right: the range from a to b.
PyObject *subtract_from(PyObject *a, PyObject *b) {
    session_date_t key{};
    const session_date_t *end = nullptr;
    // Here the session date is the start: date(2024,1,5) - d gives the range from d to 2024-01-05.
    if (other_day(b, &key, &end)) return dates::range_between(as_ex(a)->header, end);
    return venuecal::raise_cannot("subtract", a, b);
}

PyObject *SessionDateEx_subtract(PyObject *left, PyObject *right) {
    // The left operand is checked first, so when both sides are SessionDateEx the left one's
    // subtract runs with the right as the start.
    if (is_date_ex(left)) return subtract(left, right);
    // The operands are swapped so that subtract_from always receives the session date first.
    if (is_date_ex(right)) return subtract_from(right, left);
    Py_RETURN_NOTIMPLEMENTED;
}

PyObject *SessionDateEx_repr(PyObject *self) {
    const session_date_t *record = record_of(self);
    if (record == nullptr) return nullptr;
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) return nullptr;
    // Zero-padding gives fixed widths. Year 2024, month 3 and day 7 print as 2024-03-07, so the
    // repr reads <SessionDateEx>(2024-03-07).
    char day[32];
    std::snprintf(day, sizeof day, "%04u-%02u-%02u", unsigned{record->year}, unsigned{record->month},
                  unsigned{record->day});
    return PyUnicode_FromFormat("<%U>(%s)", name.get(), day);
}

// ---- type ----

template <typename F>
PyCFunction as_method(F *function) {
    // The cast goes through void(*)() so that fastcall and keyword signatures convert to
    // PyCFunction without a direct cast between incompatible function types.
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// METH_FASTCALL with METH_KEYWORDS selects the (self, args, nargs, kwnames) signature that
// venuecal::single_arg parses.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// METH_CLASS entries receive the class as their first argument, which lets subclasses reach
// shell_of and adopt_into. METH_STATIC entries receive no class.
PyMethodDef SessionDateEx_methods[] = {
    {"from_unix", as_method(SessionDateEx_from_unix), kFast | METH_CLASS,
     "SessionDateEx.from_unix(type cls, double unix_ts) -> SessionDateEx"},
    {"from_ordinal", as_method(SessionDateEx_from_ordinal), kFast | METH_CLASS,
     "SessionDateEx.from_ordinal(type cls, uint32_t ordinal) -> SessionDateEx"},
    {"from_pydate", as_method(SessionDateEx_from_pydate), kFast | METH_CLASS,
     "SessionDateEx.from_pydate(type cls, date dt) -> SessionDateEx"},
    {"today", SessionDateEx_today, METH_NOARGS | METH_CLASS, "SessionDateEx.today(type cls) -> SessionDateEx"},
    {"fromisoformat", as_method(SessionDateEx_fromisoformat), kFast | METH_CLASS,
     "SessionDateEx.fromisoformat(type cls, str date_str) -> SessionDateEx"},
    {"fromisocalendar", as_method(SessionDateEx_fromisocalendar), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "SessionDateEx.fromisocalendar(type cls, int year, int week, int weekday) -> SessionDateEx"},
    {"unix_to_ordinal", as_method(SessionDateEx_unix_to_ordinal), kFast | METH_CLASS,
     "SessionDateEx.unix_to_ordinal(type cls, double unix_ts) -> int"},
    {"is_leap_year", as_method(SessionDateEx_is_leap_year), kFast | METH_STATIC,
     "SessionDateEx.is_leap_year(uint16_t year) -> bool"},
    {"days_in_month", as_method(SessionDateEx_days_in_month), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "SessionDateEx.days_in_month(uint16_t year, uint8_t month) -> int"},
    {"fork", SessionDateEx_fork, METH_NOARGS, "SessionDateEx.fork(self) -> SessionDateEx"},
    {"__copy__", SessionDateEx_copy, METH_NOARGS, "SessionDateEx.__copy__(self) -> SessionDateEx"},
    {"__deepcopy__", SessionDateEx_deepcopy, METH_O, "SessionDateEx.__deepcopy__(self, memo) -> SessionDateEx"},
    {"__reduce__", SessionDateEx_reduce, METH_NOARGS, "SessionDateEx.__reduce__(self) -> tuple"},
    {"to_pydate", SessionDateEx_to_pydate, METH_NOARGS, "SessionDateEx.to_pydate(self) -> date"},
    {"to_ordinal", SessionDateEx_to_ordinal, METH_NOARGS, "SessionDateEx.to_ordinal(self) -> int"},
    {"is_valid", SessionDateEx_is_valid, METH_NOARGS, "SessionDateEx.is_valid(self) -> bool"},
    {"is_weekend", SessionDateEx_is_weekend, METH_NOARGS, "SessionDateEx.is_weekend(self) -> bool"},
    {"timestamp", SessionDateEx_timestamp, METH_NOARGS, "SessionDateEx.timestamp(self) -> float"},
    {"add_days", as_method(SessionDateEx_add_days), kFast,
     "SessionDateEx.add_days(self, int64_t days) -> SessionDateEx"},
    {"ctime", SessionDateEx_ctime, METH_NOARGS, "SessionDateEx.ctime(self) -> str"},
    {"isocalendar", SessionDateEx_isocalendar, METH_NOARGS, "SessionDateEx.isocalendar(self) -> tuple"},
    {"isoformat", as_method(SessionDateEx_isoformat), METH_VARARGS | METH_KEYWORDS,
     "SessionDateEx.isoformat(self, *args, **kwargs) -> str"},
    {"strftime", as_method(SessionDateEx_strftime), kFast, "SessionDateEx.strftime(self, format) -> str"},
    {"weekday", SessionDateEx_weekday, METH_NOARGS, "SessionDateEx.weekday(self) -> int"},
    {"__format__", SessionDateEx_format, METH_O, "SessionDateEx.__format__(self, str format_spec) -> str"},
    {nullptr, nullptr, 0, nullptr},
};

// Every entry has a null setter, so assigning year, month, day or session_type raises
// AttributeError. The record changes only through +=.
PyGetSetDef SessionDateEx_getset[] = {
    {"year", get_year, nullptr, "Year of the record.", nullptr},
    {"month", get_month, nullptr, "Month of the record.", nullptr},
    {"day", get_day, nullptr, "Day of the record.", nullptr},
    {"session_type", get_session_type, nullptr, "SessionType of the record.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no in-place subtraction slot, so d -= delta falls back to subtraction and rebinds d to
// a new object, while d += delta moves the shared record.
PyNumberMethods SessionDateEx_as_number = {
    .nb_add = SessionDateEx_add,
    .nb_subtract = SessionDateEx_subtract,
    .nb_inplace_add = SessionDateEx_inplace_add,
};

} // namespace

// The slot order must match SessionDateExVtable, because importing modules call through the fields
// of the fetched table.
SessionDateExVtable session_date_ex_vtable = {c_from_header, c_fork};

// A view holds its record owner through `base`, which makes a cycle with an
// owner that stores its views (SessionDateTime): hence GC.
PyTypeObject SessionDateEx_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.SessionDateEx",
    .tp_basicsize = sizeof(SessionDateExObject),
    .tp_dealloc = SessionDateEx_dealloc,
    .tp_repr = SessionDateEx_repr,
    .tp_as_number = &SessionDateEx_as_number,
    .tp_hash = SessionDateEx_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "SessionDateEx(year, month, day, *, no_alloc=False)\n"
              "A calendar day with its session type, with timedelta arithmetic and the date-like methods.",
    .tp_traverse = SessionDateEx_traverse,
    .tp_richcompare = SessionDateEx_richcompare,
    .tp_methods = SessionDateEx_methods,
    .tp_getset = SessionDateEx_getset,
    .tp_new = SessionDateEx_new,
};

// The table is published under the same type text that class_import checks on the importing side,
// so a changed text makes binding fail.
bool venuecal_ready_session_date_ex(PyObject *module) {
    return py::add_type(module, &SessionDateEx_Type, &session_date_ex_vtable, SESSION_DATE_EX_VTABLE_TEXT);
}

namespace venuecal {

PyObject *session_date_ex_view(session_date_t *record, PyObject *base) {
    PyObject *view = c_from_header(record, 0);
    // Unlike fork_here, a null base is allowed here; the view is then its own record holder, so
    // its forks take the view itself as their base.
    if (view != nullptr) as_ex(view)->base = Py_XNewRef(base);
    return view;
}

} // namespace venuecal
