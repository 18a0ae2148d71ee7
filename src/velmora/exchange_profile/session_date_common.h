// What SessionDate and SessionDateEx share: making, copying and stepping
// records, day numbers of unix times at the active offset, the trading days
// between two records, the lifetime of their objects and the messages these
// raise (session_date_common.cpp); and the Python methods both classes list
// in their tables, each under its own signature lines (session_date_methods.cpp).
#pragma once

#include <Python.h>

#include <cstdint>

#include "exchange_profile/venuecal_internal.h"
#include "pyapi/signature.h"

namespace venuecal {

inline constexpr uint32_t kNoOrdinal = 4294967295u; // -1 in unsigned 32 bits

// ---- records ----

// Year, month and day arguments in their C widths (16, 8 and 8 bits
// unsigned), with the standard OverflowError for values outside them.
bool day_from_args(PyObject *year, PyObject *month, PyObject *day, session_date_t *out);

// A new zeroed record, or null with MemoryError naming `cls`.
session_date_t *new_zeroed_record(PyTypeObject *cls);

// A new record of the day with the session type the active profile
// resolves, or null with MemoryError naming `cls`.
session_date_t *new_resolved_record(PyTypeObject *cls, const session_date_t &day);

// A new record holding a copy of the whole `source` (session type included),
// or null with MemoryError naming `cls`.
session_date_t *copy_of(PyTypeObject *cls, const session_date_t &source);

// The record a `from_unix(unix_ts)` class method wraps: the day of the unix
// time at the active offset, its session type resolved.
session_date_t *record_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// The record a `from_ordinal(ordinal)` class method wraps: the day only, so
// its session type stays 0 (NON_TRADING).
session_date_t *record_from_ordinal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// The one parameter of the methods that take a datetime.date.
inline constexpr const char *kDateArgName[] = {"dt"};

// The datetime.date argument `dt` of a call bound to `signature`, whose
// names are kDateArgName (borrowed), or null with TypeError (None refused).
PyObject *date_arg(const py::Signature<1> &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// ---- day numbers ----

// The local day number of a unix time at the active offset, computed in
// floating point so that no out-of-range value is ever converted to an
// integer: kNoOrdinal outside 1..3652059 (infinities included). NaN is
// reported through `is_nan` and gives 0.
uint32_t unix_to_ordinal(double unix_ts, bool *is_nan);

// Saturday or Sunday for a day number (ordinal 1 is a Monday); false for 0.
bool ordinal_is_weekend(uint32_t ordinal);

// ---- stepping ----

// Steps `source` forward by `days` (backward when negative) into `out`; the
// calendar routine's status.
int step_days(const session_date_t *source, int64_t days, session_date_t *out);

// The record of `add_days(days)`: a new record `days` from `source`, by
// c_ex_profile_days_after for days >= 1 and c_ex_profile_days_before by
// -days otherwise; null with MemoryError naming `cls`, or RuntimeError
// "<routine> failed with err code: <status>" when the step fails.
session_date_t *record_days_from(PyTypeObject *cls, const session_date_t *source, int64_t days);

// ValueError "Resulting date out of range for <class> <sign> timedelta: <delta>".
PyObject *raise_step_out_of_range(PyObject *self, const char *sign, PyObject *delta);

// The record of `self <sign> delta`: steps `source` by `days` into `result`,
// a new zeroed record handed over here (null when none could be had), and
// gives it back; else frees it and returns null with the out-of-range
// ValueError.
session_date_t *step_for_delta(session_date_t *result, const session_date_t *source, int64_t days, PyObject *self,
                               const char *sign, PyObject *delta);

// ---- ranges and text ----

// The SessionDateRange of the trading days from `start` to `end` (the
// calendar days without a cached calendar), or None when the calendar
// routine gives no range.
PyObject *range_between(const session_date_t *start, const session_date_t *end);

// "<class name>(YYYY-MM-DD)" of the record's day, the bound text form.
PyObject *repr_of(PyObject *self, const session_date_t &record);

// ---- objects ----
// Both classes lay out `header`, `owner` and `keeper`.

// Gives `self` its record with the keeper it lies in (borrowed; null for a
// record kept alive elsewhere), dropping a keeper it held before.
void attach_record(SessionDateObject *self, session_date_t *header, int owner, PyObject *keeper);
void attach_record(SessionDateExObject *self, session_date_t *header, int owner, PyObject *keeper);

// Lets go of the record: the object reads none from here, and the record
// goes with the last holder of its keeper.
void release_record(SessionDateObject *self);
void release_record(SessionDateExObject *self);

// ---- Python methods of both classes (session_date_methods.cpp) ----
// The calendar rules as static methods, the class methods that build
// through `cls.from_pydate`, and the pickled form.

// is_leap_year(year): the Gregorian rule, false outside 1..9999.
PyObject *date_is_leap_year(PyObject *unused, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
// days_in_month(year, month): 0 for a year or month out of range.
PyObject *date_days_in_month(PyObject *unused, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
// today(): from_pydate of the date type's today.
PyObject *date_today(PyObject *cls, PyObject *unused);
// fromisoformat(date_str): from_pydate of the date type's parse of a str.
PyObject *date_fromisoformat(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
// fromisocalendar(year, week, weekday): from_pydate of the date type's.
PyObject *date_fromisocalendar(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

// The pickled form (type(self).from_pydate, (plain,)), given the object's
// day as a new plain date (null: its error stands). Loading resolves the
// session type again, at the profile active then.
PyObject *reduce_to_pydate(PyObject *self, PyObject *plain);

} // namespace venuecal
